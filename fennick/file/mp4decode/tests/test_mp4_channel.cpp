// MP4 decode channel: the H.263 configuration, the average frame duration,
// the stop time and the access units.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DL_MP4Channel.h"
#include "QM_TestSupport.h"

namespace {

MP4Handle words(const std::vector<uint32_t>& values)
{
    MP4Handle h = nullptr;
    MP4Handle_new(static_cast<uint32_t>(values.size() * 4), &h);
    for (size_t i = 0; i < values.size(); ++i) {
        uint8_t* p = reinterpret_cast<uint8_t*>(*h) + i * 4;
        p[0] = static_cast<uint8_t>(values[i] >> 24);
        p[1] = static_cast<uint8_t>(values[i] >> 16);
        p[2] = static_cast<uint8_t>(values[i] >> 8);
        p[3] = static_cast<uint8_t>(values[i]);
    }
    return h;
}

/* A visual track of one-byte samples with the given durations. */
void writeMovie(const std::string& path, uint32_t timeScale, const std::vector<uint32_t>& durations)
{
    MP4Movie movie = nullptr;
    ASSERT_EQ(0, MP4Movie_new(&movie, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
    MP4Track track = nullptr;
    MP4Media media = nullptr;
    ASSERT_EQ(0, MP4Movie_newTrack(movie, MP4NewTrackIsVisualFlag, 1, &track));
    ASSERT_EQ(0, MP4Track_newMedia(track, &media, 0x76696465u, timeScale, nullptr));
    MP4Handle description = nullptr, dsi = nullptr, data = nullptr;
    MP4Handle_new(0, &description);
    MP4Handle_new(3, &dsi);
    /* A decoder-specific information descriptor of one byte. */
    (*dsi)[0] = 0x05;
    (*dsi)[1] = 0x01;
    MP4Handle_new(static_cast<uint32_t>(durations.size()), &data);
    ASSERT_EQ(0, MP4Track_newSampleDescription(track, description, 1, 0x20, 4, 0, 0, 0, dsi));
    MP4Handle d = words(durations), s = words({1});
    ASSERT_EQ(0, MP4Media_beginEdits(media));
    ASSERT_EQ(0, MP4Media_addSamples(media, data, static_cast<uint32_t>(durations.size()), d, s, description, nullptr,
                                     nullptr));
    ASSERT_EQ(0, MP4Media_endEdits(media));
    ASSERT_EQ(0, MP4Movie_flattenToFile(movie, 0, 0, path.c_str()));
    for (MP4Handle h : {description, dsi, data, d, s})
        MP4Handle_dispose(h);
    MP4Movie_dispose(movie);
}

struct Opened
{
    MP4Movie movie = nullptr;
    MP4Track track = nullptr;
    MP4Err err = 0;
    explicit Opened(const std::string& path)
    {
        err = MP4Movie_openFromFile(&movie, path.c_str(), 0);
        if (err == 0)
            err = MP4Movie_getIndTrack(movie, 1, &track);
        else
            movie = nullptr;
    }
    ~Opened()
    {
        if (movie)
            MP4Movie_dispose(movie);
    }
};

TEST(MP4Channel, AverageFrameDurationIgnoresOddFrames)
{
    qmtest::TempDir dir("channel");
    writeMovie(dir.file("d.mp4"), 90000, {3000, 3000, 1000, 3003, 3000});
    Opened m(dir.file("d.mp4"));
    ASSERT_NE(nullptr, m.track) << m.err;
    DL_MP4Channel channel(m.track);
    ASSERT_EQ(0u, channel.init());
    EXPECT_DOUBLE_EQ(3000.75 / 90000, channel.getAverageFrameDuration());
    EXPECT_EQ(4, channel.getStreamType());
    EXPECT_EQ(90000u, channel.getTimeScale());
    char name[16];
    channel.getName(name, sizeof(name));
    EXPECT_STREQ("track 1", name);
    channel.uninit();
}

TEST(MP4Channel, StopTimeEndsTheChannel)
{
    qmtest::TempDir dir("channel");
    writeMovie(dir.file("s.mp4"), 1000, {1000, 1000, 1000, 1000});
    Opened m(dir.file("s.mp4"));
    DL_MP4Channel channel(m.track);
    ASSERT_EQ(0u, channel.init());
    DL_AccessUnit* unit = nullptr;
    EXPECT_EQ(1003u, channel.getAccessUnit(&unit));
    double start = -1, stop = 0;
    ASSERT_EQ(0u, channel.play(0, 2.0, 1.0f, &start, &stop));
    EXPECT_EQ(0.0, start);
    EXPECT_EQ(2.0, stop);
    std::vector<int64_t> times;
    OS_Error err;
    while ((err = channel.getAccessUnit(&unit)) == 0) {
        times.push_back(unit->decodingTime);
        EXPECT_EQ(1, unit->sync);
        channel.releaseAccessUnit();
    }
    EXPECT_EQ(1002u, err);
    EXPECT_EQ((std::vector<int64_t>{0, 1000}), times);
    int64_t next = 0;
    channel.getNextTime(&next, nullptr);
    EXPECT_EQ(-1, next);
    channel.stop();
    channel.uninit();
}

TEST(MP4Channel, H263ConfigurationFromTheLevel)
{
    qmtest::TempDir dir("channel");
    const std::string clip = dir.file("h263.3gp");
    ASSERT_EQ(0, qmtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 0.5 -c:v h263 '" + clip +
                             "'")
                     .exitCode);
    const std::string original = qmtest::readFile(clip);
    const size_t at = original.find("d263");
    ASSERT_NE(std::string::npos, at);
    struct Case
    {
        uint8_t level;
        uint8_t profile;
        int pli; /* -1: the channel is refused */
    } cases[] = {{10, 0, 8}, {20, 0, 2}, {30, 0, 3}, {45, 0, 2}, {40, 0, -1}, {10, 1, -1}};
    for (const Case& c : cases) {
        std::string bytes = original;
        bytes[at + 4 + 5] = static_cast<char>(c.level);
        bytes[at + 4 + 6] = static_cast<char>(c.profile);
        const std::string path = dir.file("patched.3gp");
        ASSERT_TRUE(qmtest::writeFile(path, bytes));
        Opened m(path);
        ASSERT_NE(nullptr, m.track);
        DL_MP4Channel channel(m.track);
        const OS_Error err = channel.init();
        if (c.pli < 0) {
            EXPECT_EQ(1000u, err) << int(c.level) << "/" << int(c.profile);
            continue;
        }
        ASSERT_EQ(0u, err);
        EXPECT_EQ(198u, channel.getObjectType());
        const uint8_t* config = nullptr;
        uint32_t length = 0;
        channel.getDecoderConfig(&config, &length);
        const uint8_t want[14] = {0, 0, 1, 0xB0, static_cast<uint8_t>(c.pli), 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0};
        ASSERT_EQ(14u, length);
        EXPECT_EQ(0, memcmp(want, config, 14)) << int(c.level);
        EXPECT_NEAR(1.0 / 15, channel.getAverageFrameDuration(), 1e-9);
        channel.uninit();
    }
}

} // namespace
