/* AMR-NB and AMR-WB storage files: the bytes are opened as an AMR file and
 * every frame is read, then the stream seeks and reads again. */
#include <stdint.h>

#include "FZ_Scratch.h"
#include "UT_AMRInputStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FZ_WriteScratchFile("speech.amr", data, size);
    if (path.empty())
        return 0;
    UT_AMRInputStream* stream = new UT_AMRInputStream(path.c_str());
    UT_AUStreamFormat format{};
    if (stream->open(&format) == 0) {
        UT_AccessUnit unit{};
        int64_t duration = 0;
        stream->getDuration(&duration);
        int64_t last = 0;
        while (stream->readAU(&unit) == 0)
            last = unit.decodingTime;
        int64_t reached = 0;
        if (stream->seek(last / 2, &reached) == 0)
            stream->readAU(&unit);
        stream->seek(-1, &reached);
        stream->close();
    }
    delete stream;
    FZ_RemoveScratchFile(path);
    return 0;
}
