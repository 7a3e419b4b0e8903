/* Files cut short: the bytes are read as any media file a user brings is
 * when it is opened, for the streams its end cuts and what each holds. */
#include <stdint.h>

#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "AV_CutShort.h"
#include "FZ_Scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* FFmpeg's complaints of damaged bytes would slow the fuzzing down. */
    av_log_set_level(AV_LOG_QUIET);
    /* No extension: libavformat tells the container by its bytes. */
    const std::string path = FZ_WriteScratchFile("movie", data, size);
    if (path.empty())
        return 0;
    const std::vector<AV_CutStream> cut = AV_FindCutStreams(path.c_str());
    for (const AV_CutStream& c : cut) {
        AV_CutStreamKept(cut, c.stream.c_str(), c.video, false);
        AV_CutStreamKept(cut, nullptr, c.video, true);
    }
    FZ_RemoveScratchFile(path);
    return 0;
}
