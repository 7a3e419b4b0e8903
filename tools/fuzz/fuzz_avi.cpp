/* AVI files: the bytes are opened by the audio file library, whose AVI
 * audio reader reads every sample, and by the video file library's AVI
 * reader, which decodes the first pictures to rows and to YUV. */
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "AF_AudioFile.h"
#include "FZ_Scratch.h"
#include "VF_Readers.h"

namespace {

constexpr int64_t kMaxSamplesRead = 1 << 20;
constexpr int64_t kMaxPictures = 4;

void readSound(const std::string& path)
{
    AF_File file = nullptr;
    if (AF_Open(path.c_str(), &file, 1) != AF_OK || !file)
        return;
    const int64_t length = AF_GetLength(&file);
    std::vector<float> buffer(4096);
    for (int64_t position = 0; position < length && position < kMaxSamplesRead;
         position += static_cast<int64_t>(buffer.size())) {
        int64_t read = 0;
        if (AF_Read(buffer.data(), position, static_cast<int64_t>(buffer.size()), &read, &file) != AF_OK)
            break;
    }
    AF_Close(&file);
}

void readPictures(const std::string& path)
{
    VF_Reader* reader = VF_Open(path.c_str(), VF_modeRead, 1);
    if (!reader)
        return;
    if (reader->isOpen()) {
        uint8_t* yuv = nullptr;
        int64_t capacity = 0;
        for (int64_t i = 0; i < reader->frameCount() && i < kMaxPictures; ++i) {
            uint8_t* rows = nullptr;
            int64_t rowBytes = 0;
            reader->readFrame(&rows, &rowBytes, i);
            reader->readFrameYuv(&yuv, &capacity, i);
        }
        reader->readNext(&yuv, &capacity);
        free(yuv);
    }
    delete reader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FZ_WriteScratchFile("movie.avi", data, size);
    if (path.empty())
        return 0;
    readSound(path);
    readPictures(path);
    FZ_RemoveScratchFile(path);
    return 0;
}
