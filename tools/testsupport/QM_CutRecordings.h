// The containers that are recorded as they go, whose files a crash or an
// unfinished copy leaves cut short: each recorded whole from the same moving
// picture and tone, for the tests that cut them.
#pragma once

#include <cstddef>
#include <string>

#include "QM_ShellQuote.h"
#include "QM_TestSupport.h"

namespace qmtest {

struct CutContainer {
    const char* name;       // a test name's part
    const char* extension;
    const char* arguments;  // ffmpeg's, after the inputs
    bool live;              // muxed into a pipe, as a live recording is; else into a file
    size_t sampleBytes;     // a WAVE file's sample frame (sound only); 0 for the others
};

inline const CutContainer kCutContainers[] = {
    {"FragmentedMp4", "mp4", "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -movflags frag_keyframe+empty_moov -f mp4",
     true, 0},
    {"Mp4IndexInFront", "mp4", "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -movflags faststart -f mp4", false, 0},
    {"MatroskaLive", "mkv", "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -f matroska", true, 0},
    {"WebmLive", "webm", "-c:v libvpx -b:v 300k -g 25 -c:a libopus -f webm", true, 0},
    {"FlvLive", "flv", "-c:v flv1 -c:a libmp3lame -ar 44100 -f flv", true, 0},
    {"Wave24", "wav", "-vn -ac 2 -c:a pcm_s24le -f wav", false, 6},
};

// Four seconds of it recorded whole to path. Muxed into a pipe, nothing goes
// back to write a length or an index; a WAVE file's header and an MP4 index
// moved in front need a file (whose ffmpeg messages the result then holds).
inline CommandResult recordForCut(const CutContainer& c, const std::string& path)
{
    const std::string sources = "-f lavfi -i testsrc2=s=176x144:r=25:d=4 -f lavfi -i sine=f=440:r=48000:d=4 ";
    return run("ffmpeg -nostdin -v error -y " + sources + c.arguments + (c.live ? " - 2>/dev/null > " : " ") +
               qm_test::shellQuoted(path) + (c.live ? "" : " 2>&1"));
}

// A cut of length bytes, moved on a byte where it would fall between a WAVE
// file's sample frames: it goes through one.
inline size_t throughSampleFrame(const CutContainer& c, size_t length)
{
    return c.sampleBytes > 0 && (length - 44) % c.sampleBytes == 0 ? length + 1 : length;
}

} // namespace qmtest
