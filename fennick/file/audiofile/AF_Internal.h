/* The handle record and the container parsers of the audio file library. */
#ifndef AF_INTERNAL_H
#define AF_INTERNAL_H

#include <stdio.h>
#include <atomic>
#include <string>

#include "AF_AudioFile.h"
#include "AVIFile.h"
#include "QT_Movie.h"

struct AF_WavRecord
{
    int32_t formatTag = 0;
    int32_t byteRate = 0;
    int32_t blockAlign = 0;
    int32_t bitsPerSample = 0;
    int64_t riffSizeOffset = 0;
    int64_t dataSizeOffset = 0;
    int64_t dataSize = 0;
    int64_t dataStart = 0;
};

struct AF_AuRecord
{
    int64_t headerSize = 0;
    int64_t dataSize = 0;
    int32_t encoding = 0;
    int64_t dataSizeOffset = 8;
};

struct AF_AviRecord
{
    PAVIFILE file = nullptr;
    PAVISTREAM streams[50] = {};
    int32_t streamCount = 0;
    PAVISTREAM audio = nullptr;
    WAVEFORMATEX format{};
    int64_t blocks = 0;
};

struct AF_FileRecord
{
    std::string name;
    int32_t channels = 0;
    uint64_t channelLayout = 0; /* speaker mask, 0 when unnamed */
    int32_t sampleRate = 0;
    int64_t length = 0;
    int32_t bytesPerSample = 2;
    int32_t kind = AF_KIND_UNKNOWN;
    int32_t mode = 1;
    FILE* file = nullptr;
    int64_t fileLength = 0;
    char description[101] = {0};
    AF_WavRecord wav;
    AF_AuRecord au;
    AF_AviRecord avi;
    /* Exported movies: the two scratch files (the information export and
     * the full export) by descriptor and by the descriptor's path, the one
     * now read, and the movie. */
    int tempFds[2] = {-1, -1};
    std::string tempNames[2];
    int32_t currentTemp = -1;
    QT_Movie movie = nullptr;
    bool transcodePending = false;
    /* errno of the last export's failed write of its scratch file. */
    int scratchWriteError = 0;
    /* Set from another thread (AF_Cancel): exports end at once. */
    std::atomic<bool> cancelled{false};
};

/* Parsers: 0 or the error; the handle's file is open at offset 0. */
int32_t AF_ParseWav(AF_FileRecord* f);
int32_t AF_ParseAu(AF_FileRecord* f);
int32_t AF_OpenAvi(AF_FileRecord* f);
void AF_CloseAvi(AF_FileRecord* f);
/* Reads 16-bit values of the container; *got samples. */
int32_t AF_ReadSamples(AF_FileRecord* f, float* buffer, int64_t position, int64_t count, int64_t* got);

#endif /* AF_INTERNAL_H */
