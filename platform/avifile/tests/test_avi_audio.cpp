// AVI sound timing from the format chunk and the chunks present, on AVIs
// that ffmpeg makes here, then damaged in their audio stream header: a
// header that agrees with its format is left to the demuxer, one whose
// rate is 0 or contradicts the format is found out, and the sound's end
// comes from what its chunks hold, not from the header.
#include "AV_AviAudio.h"

#include <gtest/gtest.h>

#include <string>

#include "QM_TestSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct Case
{
    const char* name;
    const char* codec;  // ffmpeg's audio encoder and its rate
    int rate;
    int field;          // byte offset in the 'strh' body (20 dwScale, 24 dwRate, 32 dwLength); -1: none
    uint32_t value;
    bool broken;
};

class AviAudioTiming : public testing::TestWithParam<Case>
{
};

void putLe32(std::string* bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

/* The timing of the file's audio stream, opened as the importers open it. */
bool timingOf(const std::string& path, AV_AviAudioTiming* timing, int* audio)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return false;
    bool got = false;
    *audio = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        *audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        got = *audio >= 0 && AV_GetAviAudioTiming(format, *audio, path.c_str(), timing);
    }
    avformat_close_input(&format);
    return got;
}

TEST_P(AviAudioTiming, ComesFromTheFormatAndTheChunks)
{
    const Case& c = GetParam();
    qmtest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string made = dir.file("made.avi");
    const qmtest::CommandResult r = qmtest::run(
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=64x48:r=25:d=3 -f lavfi -i "
        "'aevalsrc=0.3*sin(2*PI*(200+300*t)*t):s=" + std::to_string(c.rate) + ":d=3' -c:v mpeg4 -c:a " + c.codec +
        " '" + made + "' 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    std::string bytes = qmtest::readFile(made);
    size_t header = std::string::npos;
    for (size_t at = bytes.find("strh"); at != std::string::npos; at = bytes.find("strh", at + 4))
        if (at + 56 <= bytes.size() && bytes.compare(at + 8, 4, "auds") == 0)
            header = at + 8;
    ASSERT_NE(std::string::npos, header);
    if (c.field >= 0)
        putLe32(&bytes, header + static_cast<size_t>(c.field), c.value);
    const std::string input = dir.file("input.avi");
    ASSERT_TRUE(qmtest::writeFile(input, bytes));

    AV_AviAudioTiming timing;
    int audio = -1;
    ASSERT_TRUE(timingOf(input, &timing, &audio));
    EXPECT_EQ(c.broken, timing.headerBroken);
    // Three seconds of sound, whatever the header says of its length (an
    // MP3 coder's last frame is padded: up to 1152 samples more).
    EXPECT_NEAR(3.0, timing.end, 0.03 + 1152.0 / c.rate);
    if (c.field == 24) {
        EXPECT_EQ(c.value, timing.headerRate);
    } else if (c.field == 20) {
        EXPECT_EQ(c.value, timing.headerScale);
    }

    // Without its index the file cannot tell how much its chunks hold.
    const std::string cut = dir.file("cut.avi");
    ASSERT_TRUE(qmtest::writeFile(cut, bytes.substr(0, bytes.size() * 2 / 3)));
    AV_AviAudioTiming unindexed;
    ASSERT_TRUE(timingOf(cut, &unindexed, &audio));
    EXPECT_EQ(c.broken, unindexed.headerBroken);
    EXPECT_LT(unindexed.end, 0);
}

const Case kCases[] = {
    {"pcm", "pcm_s16le", 22050, -1, 0, false},
    {"pcm_rate0", "pcm_s16le", 22050, 24, 0, true},
    {"pcm_scale524289", "pcm_s16le", 22050, 20, 524289, true},
    {"pcm_length_claims_hours", "pcm_s16le", 22050, 32, 0x7FFFFFFF, false},
    {"mp3", "libmp3lame", 44100, -1, 0, false},
    {"mp3_rate0", "libmp3lame", 44100, 24, 0, true},
    {"mp3_scale524289", "libmp3lame", 44100, 20, 524289, true},
};

INSTANTIATE_TEST_SUITE_P(Table, AviAudioTiming, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(AviAudioTiming, OtherFilesAreNotAvi)
{
    qmtest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string wav = dir.file("sound.wav");
    const qmtest::CommandResult r =
        qmtest::run("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=d=1' '" + wav + "' 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    AV_AviAudioTiming timing;
    int audio = -1;
    EXPECT_FALSE(timingOf(wav, &timing, &audio));
    EXPECT_EQ(0, audio);
}

} // namespace
