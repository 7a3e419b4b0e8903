// Elementary-stream files read by the authout driver, split into access
// units with the decoder information an encoder would have delivered.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct AO_Unit {
    int64_t dts;
    int64_t cts;
    bool sync;
    std::string bytes;
};

struct AO_Stream {
    std::string path;
    int streamType = 0;     // 4 visual, 5 audio
    int oti = 0;
    uint32_t timeScale = 0;
    std::string dsi;
    bool shortHeader = false;
    std::string level;      // H.263: the "level" stream property
    uint32_t sampleRate = 0;
    uint32_t frameSize = 0; // samples per access unit
    int width = 0, height = 0;
    double frameRate = 0;
    std::vector<AO_Unit> units;
    int64_t endTime = 0;    // dts after the last unit
    uint32_t bufferSize = 0;
    uint32_t bitRate = 0;
};

// Reads the file by its extension (.264 .m4v .263 .amr .awb .aac .adts .mp3).
// False with a message for an unknown kind or a file that does not parse.
bool AO_ReadInput(const std::string& path, double fps, int width, int height, AO_Stream* stream,
                  std::string* error);
