/* MP4/3GPP movies: opened from memory through the read callback, then every
 * track, its media, sample descriptions, samples (by index and through the
 * track reader) and the movie's and tracks' user data are read. */
#include <stdint.h>
#include <string.h>

#include "MP4.h"

namespace {

struct MemoryFile {
    const uint8_t* data;
    uint64_t size;
};

int readMemory(void* value, uint32_t positionLow, uint32_t positionHigh, uint32_t count, char* buffer)
{
    const MemoryFile* file = static_cast<const MemoryFile*>(value);
    const uint64_t position = static_cast<uint64_t>(positionHigh) << 32 | positionLow;
    if (position > file->size || count > file->size - position)
        return 0;
    if (count > 0)
        memcpy(buffer, file->data + position, count);
    return 1;
}

/* A table may claim far more samples than a small input can back (a fixed
 * sample size needs no bytes per sample); reading is bounded so that one
 * input stays well under a second. */
constexpr uint32_t kMaxSamplesRead = 20000;

/* The item kind the media readers look for, and one more for variety. */
const uint8_t kUuids[2][16] = {
    {0xF7, 0x8C, 0xAA, 0x0C, 0x36, 0xBE, 0x4C, 0xE9, 0x87, 0xD2, 0x03, 0xC2, 0x56, 0xDA, 0xBE, 0xB2},
    {0},
};

void readUserData(MP4UserData userData, MP4Handle item)
{
    if (!userData)
        return;
    for (const uint8_t* uuid : kUuids) {
        uint32_t count = 0;
        if (MP4UserData_getEntryCount(userData, uuid, &count) != 0)
            continue;
        for (uint32_t i = 1; i <= count && i <= 64; ++i)
            MP4UserData_getItem(userData, item, uuid, i);
    }
}

void readMedia(MP4Media media, MP4Handle buffer)
{
    uint32_t timeScale = 0, sampleCount = 0, handlerType = 0;
    uint64_t duration = 0;
    MP4Media_getTimeScale(media, &timeScale);
    MP4Media_getDuration(media, &duration);
    MP4Handle name = nullptr;
    if (MP4Media_getHandlerDescription(media, &handlerType, &name) == 0 && name)
        MP4Handle_dispose(name);
    MP4Media_checkDataReferences(media);
    for (uint32_t index = 1; index <= 4; ++index) {
        uint32_t reference = 0;
        if (MP4Media_getSampleDescription(media, index, buffer, &reference) != 0)
            break;
        uint32_t objectType = 0, streamType = 0, bufferSize = 0, upstream = 0, maxRate = 0, avgRate = 0;
        MP4Media_getSampleDescriptionDecoderInfo(media, index, &objectType, &streamType, &bufferSize, &upstream,
                                                 &maxRate, &avgRate, buffer);
    }
    if (MP4Media_getSampleCount(media, &sampleCount) != 0)
        return;
    for (uint32_t n = 1; n <= sampleCount && n <= kMaxSamplesRead; ++n) {
        uint32_t size = 0, flags = 0, description = 0;
        uint64_t dts = 0, sampleDuration = 0, cts = 0;
        int32_t offset = 0;
        if (MP4Media_getIndSample(media, n, buffer, &size, &dts, &offset, &sampleDuration, &flags, &description) != 0)
            break;
        MP4Media_getSampleTimes(media, n, &cts, &dts, &sampleDuration);
    }
    uint32_t atTime = 0;
    int64_t start = 0, startMinusOffset = 0, found = 0, foundDuration = 0;
    uint32_t at = 0;
    MP4Media_getSampleAtTime(media, duration / 2, &atTime, &start, &startMinusOffset, &at);
    MP4Media_getSampleDescriptionIndexAtTime(media, duration / 2, &at);
    MP4Media_findSampleTime(media, 0x8, duration / 2, 0, &found, &foundDuration);
    MP4Media_findSampleTime(media, 0x18, duration / 2, 1, &found, &foundDuration);
}

void readTrack(MP4Track track, MP4Handle buffer)
{
    uint32_t id = 0, enabled = 0;
    uint64_t duration = 0;
    MP4Track_getID(track, &id);
    MP4Track_getEnabled(track, &enabled);
    MP4Track_getDuration(track, &duration);
    MP4UserData userData = nullptr;
    if (MP4Track_getUserData(track, &userData) == 0)
        readUserData(userData, buffer);
    MP4Media media = nullptr;
    if (MP4Track_getMedia(track, &media) == 0 && media)
        readMedia(media, buffer);

    MP4TrackReader reader = nullptr;
    if (MP4TrackReader_create(track, &reader) != 0 || !reader)
        return;
    for (uint32_t n = 0; n < kMaxSamplesRead; ++n) {
        uint32_t size = 0, flags = 0;
        uint64_t cts = 0, dts = 0, unitDuration = 0;
        if (MP4TrackReader_getNextAccessUnit(reader, buffer, &size, &flags, &cts, &dts, &unitDuration) != 0)
            break;
    }
    uint64_t reached = 0;
    MP4TrackReader_seek(reader, duration / 2, 0, &reached);
    MP4TrackReader_dispose(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFile file{data, size};
    MP4Movie movie = nullptr;
    if (MP4Movie_openFromCallback(&movie, &file, readMemory, static_cast<uint32_t>(size),
                                  static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32), 0) != 0 ||
        !movie)
        return 0;
    MP4Handle buffer = nullptr;
    if (MP4Handle_new(0, &buffer) == 0) {
        uint32_t timeScale = 0, trackCount = 0;
        MP4Movie_getTimeScale(movie, &timeScale);
        MP4UserData userData = nullptr;
        if (MP4Movie_getUserData(movie, &userData) == 0)
            readUserData(userData, buffer);
        if (MP4Movie_getTrackCount(movie, &trackCount) == 0) {
            for (uint32_t i = 1; i <= trackCount && i <= 64; ++i) {
                MP4Track track = nullptr;
                if (MP4Movie_getIndTrack(movie, i, &track) == 0 && track)
                    readTrack(track, buffer);
            }
        }
        MP4Handle_dispose(buffer);
    }
    MP4Movie_dispose(movie);
    return 0;
}
