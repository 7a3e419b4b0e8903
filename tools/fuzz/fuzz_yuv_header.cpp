/* Raw YUV ".hdr" headers: the bytes are the header of a clip whose data
 * file holds three 64x64 pictures; when the importer opens, its format,
 * a seek and the frames are read. */
#include <stdint.h>

#include <vector>

#include "FI_YuvVideoImporter.h"
#include "FZ_Scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string pictures = [] {
        std::vector<uint8_t> bytes(3 * 64 * 64 * 3 / 2);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        return FZ_WriteScratchFile("clip.yuv", bytes.data(), bytes.size());
    }();
    (void)pictures;
    const std::string header = FZ_WriteScratchFile("clip.hdr", data, size);
    if (header.empty())
        return 0;
    FI_YuvVideoImporter* importer = new FI_YuvVideoImporter();
    if (importer->open(header.c_str()) == 0) {
        FI_FormatRequest request{1, nullptr};
        if (importer->getFormat(&request) == 0)
            importer->freeFormat(&request);
        char16_t info[128];
        importer->getInfoText(info, 128);
        FI_VideoTrack* track = importer->getVideoTrack();
        if (importer->seek(0, FI_seekVideo) == 0) {
            for (int i = 0; i < 4; ++i) {
                QN_Frame* frame = nullptr;
                if (track->readNext(&frame, -1) != 0)
                    break;
                track->releaseFrame(frame);
            }
        }
        importer->close();
    }
    importer->release();
    FZ_RemoveScratchFile(header);
    return 0;
}
