/* WAV and AU files: the bytes are opened by the audio file library as a
 * ".wav" file and as a ".au" file, and every sample is read. */
#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "AF_AudioFile.h"
#include "FZ_Scratch.h"

namespace {

/* Generous for the corpus, bounded so that a header claiming hours of sound
 * over a few bytes stays quick. */
constexpr int64_t kMaxSamplesRead = 1 << 20;

void readAll(const std::string& path)
{
    AF_File file = nullptr;
    if (AF_Open(path.c_str(), &file, 1) != AF_OK || !file)
        return;
    AF_GetChannels(&file);
    AF_GetSampleRate(&file);
    AF_GetBytesPerSample(&file);
    AF_GetKind(&file);
    AF_GetDescription(&file);
    const int64_t length = AF_GetLength(&file);
    std::vector<float> buffer(4096);
    for (int64_t position = 0; position < length && position < kMaxSamplesRead;
         position += static_cast<int64_t>(buffer.size())) {
        int64_t read = 0;
        if (AF_Read(buffer.data(), position, static_cast<int64_t>(buffer.size()), &read, &file) != AF_OK)
            break;
    }
    /* Past the end and before the start. */
    int64_t read = 0;
    AF_Read(buffer.data(), length, 16, &read, &file);
    AF_Read(buffer.data(), -1, 16, &read, &file);
    AF_Close(&file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* name : {"sound.wav", "sound.au"}) {
        const std::string path = FZ_WriteScratchFile(name, data, size);
        if (path.empty())
            continue;
        readAll(path);
        FZ_RemoveScratchFile(path);
    }
    return 0;
}
