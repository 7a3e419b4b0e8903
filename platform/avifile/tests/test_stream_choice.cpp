/* The stream of each kind a player plays, over files that hold several:
 * broadcast services with a description of the pictures beside the main
 * sound, in either order and in several languages; a DVD title and each of
 * its parts, whose packets begin with another stream's each time; movies
 * and Matroska files whose first video track is too small, damaged or in a
 * coding nobody decodes. The sound taken is told by its tone, decoded by
 * ffmpeg from the stream chosen; the names are the information line's. */
#include "AV_StreamReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QM_TestSupport.h"
#include "QM_TrackChoiceInputs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

/* A file opened and read for its streams as the readers open it. */
class Opened
{
public:
    explicit Opened(const std::string& path)
    {
        if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0)
            m_format = nullptr;
        else if (avformat_find_stream_info(m_format, nullptr) < 0)
            avformat_close_input(&m_format);
    }
    ~Opened() { avformat_close_input(&m_format); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    const AVFormatContext* get() const { return m_format; }

private:
    AVFormatContext* m_format = nullptr;
};

class StreamChoice : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        /* The damaged files' decoding errors are expected. */
        av_log_set_level(AV_LOG_QUIET);
    }
    std::string at(const std::string& name) const { return m_dir.path() + "/" + name; }

private:
    qmtest::TempDir m_dir{"qm_stream_choice"};
};

struct SoundRow
{
    const char* name;
    std::vector<qmtest::ServiceSound> sounds;
    int tone;              /* of the sound taken */
    std::string taken;     /* as named */
    std::string leftAside; /* as named */
};

/* A receiver plays the main sound, whichever of the service's sounds comes
 * first, and the description only when the service has nothing else. */
TEST_F(StreamChoice, AServiceIsHeardWithItsMainSound)
{
    const std::string mp2 = "MPEG audio layer 2, 1 channel, language ";
    const SoundRow rows[] = {
        {"description first",
         {{440, "eng", true}, {880, "eng", false}},
         880,
         "audio stream 3 (PID 0x102, " + mp2 + "eng)",
         "audio stream 2 (PID 0x101, " + mp2 + "eng, audio description)"},
        {"main sound first",
         {{880, "eng", false}, {440, "eng", true}},
         880,
         "audio stream 2 (PID 0x101, " + mp2 + "eng)",
         "audio stream 3 (PID 0x102, " + mp2 + "eng, audio description)"},
        {"two languages, the first described",
         {{440, "deu", true}, {660, "deu", false}, {880, "eng", false}},
         660,
         "audio stream 3 (PID 0x102, " + mp2 + "deu)",
         "audio stream 2 (PID 0x101, " + mp2 + "deu, audio description), audio stream 4 (PID 0x103, " + mp2 +
             "eng)"},
        {"two languages, each with its description",
         {{440, "fra", true}, {1100, "eng", true}, {660, "fra", false}, {880, "eng", false}},
         660,
         "audio stream 4 (PID 0x103, " + mp2 + "fra)",
         "audio stream 2 (PID 0x101, " + mp2 + "fra, audio description), audio stream 3 (PID 0x102, " + mp2 +
             "eng, audio description), audio stream 5 (PID 0x104, " + mp2 + "eng)"},
        {"a description alone",
         {{440, "eng", true}},
         440,
         "audio stream 2 (PID 0x101, " + mp2 + "eng, audio description)",
         ""},
    };
    int n = 0;
    for (const SoundRow& row : rows) {
        const std::string path = at("service" + std::to_string(n++) + ".ts");
        ASSERT_TRUE(qmtest::makeService(path, row.sounds)) << row.name;
        const Opened file(path);
        ASSERT_NE(nullptr, file.get()) << row.name;
        const int audio = AV_ChooseStream(file.get(), false);
        const int video = AV_ChooseStream(file.get(), true);
        ASSERT_GE(audio, 0) << row.name;
        EXPECT_EQ(row.tone, qmtest::dominantTone(path, "0:" + std::to_string(audio))) << row.name;
        EXPECT_EQ(row.taken, AV_DescribeStream(file.get(), audio)) << row.name;
        EXPECT_EQ("video stream 1 (PID 0x100, MPEG-2 video, 320x240)", AV_DescribeStream(file.get(), video))
            << row.name;
        EXPECT_EQ(row.leftAside, AV_StreamsLeftAside(file.get(), video, audio)) << row.name;
    }
}

/* The title and each of its parts take the same sound, the AC-3 of stream
 * number 0, though each part begins with another stream's packets. */
TEST_F(StreamChoice, EveryPartOfATitleTakesTheSameSound)
{
    const std::string parts[3] = {at("VTS_01_1.VOB"), at("VTS_01_2.VOB"), at("VTS_01_3.VOB")};
    ASSERT_TRUE(qmtest::makeDvdTitle(at("title.vob"), parts));
    bool orders[2] = {false, false}; /* a part whose first sound is not the AC-3, one whose is */
    for (const std::string& path : {at("title.vob"), parts[0], parts[1], parts[2]}) {
        const Opened file(path);
        ASSERT_NE(nullptr, file.get()) << path;
        const AVFormatContext* f = file.get();
        const int audio = AV_ChooseStream(f, false);
        ASSERT_GE(audio, 0) << path;
        EXPECT_EQ(0x80, f->streams[audio]->id) << path;
        EXPECT_EQ(qmtest::kDvdMainTone, qmtest::dominantTone(path, "0:" + std::to_string(audio))) << path;
        EXPECT_EQ("audio stream " + std::to_string(audio + 1) + " (AC-3, 6 channels)", AV_DescribeStream(f, audio))
            << path;
        for (unsigned i = 0; i < f->nb_streams; ++i)
            if (f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                orders[f->streams[i]->id == 0x80] = true;
                break;
            }
    }
    /* The cuts made the test: some part begins with another sound. */
    EXPECT_TRUE(orders[0] && orders[1]);
}

/* Program streams as a DVD player orders their sound, whatever the order
 * the streams were found in: audio stream numbers 0 to 7 (AC-3, DTS, LPCM
 * at one number in that order), then MPEG audio. */
TEST(StreamChoiceOrder, AProgramStreamsSoundGoesByItsStreamNumber)
{
    struct Sound
    {
        int id;
        AVCodecID coding;
    };
    struct Row
    {
        std::vector<Sound> found; /* in the order the file shows them */
        int taken;                /* id */
    };
    const Row rows[] = {
        {{{0xA0, AV_CODEC_ID_PCM_DVD}, {0x80, AV_CODEC_ID_AC3}, {0x1C0, AV_CODEC_ID_MP2}}, 0x80},
        {{{0x1C0, AV_CODEC_ID_MP2}, {0xA0, AV_CODEC_ID_PCM_DVD}}, 0xA0},
        {{{0x81, AV_CODEC_ID_AC3}, {0xA0, AV_CODEC_ID_PCM_DVD}}, 0xA0},
        {{{0x89, AV_CODEC_ID_DTS}, {0x81, AV_CODEC_ID_AC3}}, 0x81},
        {{{0x88, AV_CODEC_ID_DTS}, {0x81, AV_CODEC_ID_AC3}}, 0x88},
        {{{0x1C1, AV_CODEC_ID_MP2}, {0x1C0, AV_CODEC_ID_MP2}}, 0x1C0},
        {{{0x1C0, AV_CODEC_ID_MP2}, {0x87, AV_CODEC_ID_AC3}}, 0x87},
    };
    for (const char* container : {"mpeg", "mpegts"})
        for (const Row& row : rows) {
            AVFormatContext* f = avformat_alloc_context();
            ASSERT_NE(nullptr, f);
            f->iformat = av_find_input_format(container);
            ASSERT_NE(nullptr, f->iformat);
            AVStream* video = avformat_new_stream(f, nullptr);
            video->id = 0x1E0;
            video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            video->codecpar->codec_id = AV_CODEC_ID_MPEG2VIDEO;
            std::string found;
            for (const Sound& s : row.found) {
                AVStream* st = avformat_new_stream(f, nullptr);
                st->id = s.id;
                st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
                st->codecpar->codec_id = s.coding;
                found += " " + std::to_string(s.id);
            }
            const int audio = AV_ChooseStream(f, false);
            /* A transport stream has no stream numbers: its first sound. */
            const int expected = std::string(container) == "mpeg" ? row.taken : row.found.front().id;
            EXPECT_EQ(expected, audio >= 0 ? f->streams[audio]->id : -1) << container << ":" << found;
            EXPECT_EQ(0, AV_ChooseStream(f, true)) << container << ":" << found;
            avformat_free_context(f);
        }
}

/* Movies and Matroska files whose first video track cannot be played: the
 * next one is taken, the first named with why. */
TEST_F(StreamChoice, AnUnplayableFirstVideoTrackIsPassedOver)
{
    ASSERT_TRUE(qmtest::makeMovie(at("small.mkv"), true, false));
    ASSERT_TRUE(qmtest::makeMovie(at("small.mp4"), true, false));
    ASSERT_TRUE(qmtest::makeMovie(at("h264.mkv"), false, true));
    ASSERT_TRUE(qmtest::makeMovie(at("h264.mp4"), false, true));
    ASSERT_TRUE(qmtest::makeMovie(at("mpeg4.mkv"), false, false));
    for (const char* ext : {"mkv", "mp4"}) {
        const std::string damaged =
            qmtest::withFirstParameterSetZeroed(qmtest::readFile(at(std::string("h264.") + ext)));
        ASSERT_FALSE(damaged.empty()) << ext;
        ASSERT_TRUE(qmtest::writeFile(at(std::string("damaged.") + ext), damaged));
    }
    /* A Matroska track of a coding nobody knows: its codec ID renamed. */
    std::string unknown = qmtest::readFile(at("mpeg4.mkv"));
    const size_t id = unknown.find("V_MPEG4/ISO/AVC");
    ASSERT_NE(std::string::npos, id);
    unknown.replace(id, 15, "V_QQQQQ/ISO/AVC");
    ASSERT_TRUE(qmtest::writeFile(at("unknown.mkv"), unknown));

    struct Row
    {
        const char* file;
        std::string taken;
        std::string leftAside;
    };
    const std::string mpeg4 = "video track 2 (MPEG-4 Visual, 176x144)";
    const std::string h264 = "video track 2 (H.264, 176x144)";
    const std::string small = "video track 1 (H.264, 16x16: its pictures are narrower or lower than 32 samples)";
    const std::string damaged = "video track 1 (H.264, 176x144: its pictures cannot be decoded)";
    const Row rows[] = {
        {"small.mkv", mpeg4, small},
        {"small.mp4", mpeg4, small},
        {"damaged.mkv", h264, damaged},
        {"damaged.mp4", h264, damaged},
        {"unknown.mkv", mpeg4, "video track 1 (176x144: its coding cannot be decoded)"},
        {"h264.mkv", "video track 1 (H.264, 176x144)", h264},
    };
    for (const Row& row : rows) {
        const Opened file(at(row.file));
        ASSERT_NE(nullptr, file.get()) << row.file;
        const int video = AV_ChooseStream(file.get(), true);
        const int audio = AV_ChooseStream(file.get(), false);
        EXPECT_EQ(row.taken, AV_DescribeStream(file.get(), video)) << row.file;
        EXPECT_EQ("audio track 3 (AAC, 1 channel)", AV_DescribeStream(file.get(), audio)) << row.file;
        EXPECT_EQ(row.leftAside, AV_StreamsLeftAside(file.get(), video, audio)) << row.file;
    }
    /* With only the too-small pictures, they are still the file's video:
     * the job refuses them with their cause. */
    ASSERT_EQ(0, qmtest::run("ffmpeg -nostdin -v error -y -i " + at("small.mkv") +
                             " -map 0:0 -map 0:2 -c copy " + at("only_small.mkv"))
                     .exitCode);
    const Opened alone(at("only_small.mkv"));
    ASSERT_NE(nullptr, alone.get());
    EXPECT_EQ(0, AV_ChooseStream(alone.get(), true));
}

} // namespace
