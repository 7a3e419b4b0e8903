/* The MPEG-4 video encoder filter over the linked-in encoder: the record
 * from the bag, logged refusals, the level byte, passes, and pictures to
 * access units that ffmpeg decodes. */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "ENC_KVStubAccess.h"
#include "ENC_Mpeg4VideoEncoder.h"
#include "QM_TestSupport.h"

namespace {

using Bag = std::vector<std::pair<const char*, const char*>>;

class EncMpeg4Test : public ::testing::Test
{
protected:
    void SetUp() override { factory = encMakeFactory(); }
    void TearDown() override
    {
        FK_SafeRelease(format);
        FK_SafeRelease(filter);
        FK_SafeRelease(bag);
        factory->Release();
    }
    /* A filter for the bag (the two keys every audience has unless
     * `plain`), negotiated for the format; the log it wrote in *log. */
    OS_Error negotiate(const Bag& entries, int32_t w = 176, int32_t h = 144, int32_t bw = 176, int32_t bh = 144,
                       double fps = 15.0, int32_t pixel = 5, bool plain = false, std::string* log = nullptr)
    {
        FK_SafeRelease(format);
        FK_SafeRelease(filter);
        FK_SafeRelease(bag);
        bag = encMakeBag({});
        if (!plain) {
            bag->setText("encodingComplexity", "medium");
            bag->setText("videoMode", "normal");
        }
        for (const auto& e : entries)
            bag->setText(e.first, e.second);
        OS_Error result = 0;
        filter = static_cast<IFK_Filter*>(ENC_Mpeg4VideoEncoder::create(factory, bag, &result));
        filter->AddRef();
        IFK_VideoMediaType* input = makeVideoFormat(w, h, bw, bh, fps, pixel);
        IFK_MediaType* out = nullptr;
        testing::internal::CaptureStdout();
        OS_Error err = filter->TransformFormat(input, &out);
        const std::string text = testing::internal::GetCapturedStdout();
        if (log)
            *log = text;
        input->Release();
        if (out) {
            out->QueryInterface(IID_IFK_StreamMediaType, reinterpret_cast<void**>(&format));
            out->Release();
        }
        return err;
    }
    ENC_Mpeg4VideoEncoder& mpeg4() { return *static_cast<ENC_Mpeg4VideoEncoder*>(filter); }
    /* The decoder configuration, then the bytes of the coded units (end of
     * stream left out): the elementary stream ffmpeg reads, written to path. */
    void writeStream(const std::vector<Delivered>& units, const std::string& path)
    {
        std::string stream;
        const void* dsi = nullptr;
        uint32_t length = 0;
        format->getDecoderInfo(&dsi, &length);
        stream.assign(static_cast<const char*>(dsi), length);
        for (const Delivered& u : units)
            if (!(u.flags & FK_SAMPLE_END_OF_STREAM))
                stream.append(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size());
        qmtest::writeFile(path, stream);
    }
    /* The ffmpeg command writing `count` pictures of a scrolling test
     * picture, 176x144 I420 at 25 a second, to path. */
    static std::string scrollingSource(const std::string& path, int count)
    {
        return "ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25 -vf \"scroll=h=0.01:v=0.005\" -frames:v " +
               std::to_string(count) + " -pix_fmt yuv420p -f rawvideo '" + path + "'";
    }
    /* The presentation times of the coded units (end of stream left out),
     * in order; decoding times must rise and none come after its unit's
     * presentation. *largestOffset: the largest composition offset. */
    static std::vector<int64_t> presentations(const std::vector<Delivered>& units, int64_t* largestOffset = nullptr)
    {
        std::vector<int64_t> presented;
        int64_t lastDts = -1, largest = 0;
        for (const Delivered& u : units) {
            if (u.flags & FK_SAMPLE_END_OF_STREAM)
                continue;
            const int64_t cts = u.time + u.attributes[1];
            EXPECT_GT(u.time, lastDts) << "decoding times rise";
            EXPECT_LE(u.time, cts) << "decoded before it is shown";
            lastDts = u.time;
            largest = std::max(largest, cts - u.time);
            presented.push_back(cts);
        }
        std::sort(presented.begin(), presented.end());
        if (largestOffset)
            *largestOffset = largest;
        return presented;
    }
    uint8_t levelByte()
    {
        const void* data = nullptr;
        uint32_t length = 0;
        format->getDecoderInfo(&data, &length);
        return length > 4 ? static_cast<const uint8_t*>(data)[4] : 0;
    }
    IFK_ComponentFactory* factory = nullptr;
    IFK_Properties* bag = nullptr;
    IFK_Filter* filter = nullptr;
    IFK_StreamMediaType* format = nullptr;
};

} // namespace

TEST_F(EncMpeg4Test, LoggedRefusals)
{
    struct Case {
        Bag bag;
        int32_t w, bw;
        int32_t pixel;
        bool plain;
        OS_Error result;
        const char* log;
    } cases[] = {
        {{{"keyFramePeriodInMs", "30001"}}, 176, 176, 5, false, 0xF0006, "Invalid keyFrame period (30001)"},
        {{{"rateControlMode", "qc"}, {"qualityFactor", "101"}}, 176, 176, 5, false, 0xF0007,
         "Invalid constant quality field, missing ?"},
        {{{"rateControlMode", "abr"}}, 176, 176, 5, false, 0xF0006, "Invalid rate control (abr)"},
        {{{"numberOfPass", "3"}}, 176, 176, 5, false, 0xF0006, "Invalid number of passes (3)"},
        {{{"motionEstimationMethod", "slow"}}, 176, 176, 5, false, 0xF0006, "Invalid motion estimation method (slow)"},
        {{{"sourceNature", "cartoon"}}, 176, 176, 5, false, 0xF0006, "Invalid source type value (cartoon)"},
        {{}, 176, 176, 5, true, 0xF001D, "Complexity not set"},
        {{{"encodingComplexity", "medium"}}, 176, 176, 5, true, 0xF001D, "Video Mode not set"},
        {{{"searchRange", "48"}}, 176, 176, 5, false, 0xF0006, "search range value is not correct (48)"},
        {{}, 176, 184, 5, false, 0xF0004, nullptr},
        {{}, 176, 176, 3, false, 0xF0008, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log ? c.log : "format");
        std::string log;
        EXPECT_EQ(c.result, negotiate(c.bag, c.w, 144, c.bw, 144, 15.0, c.pixel, c.plain, &log));
        if (c.log)
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
}

/* MPEG-4 Visual takes any picture in a buffer of whole macroblocks up to
 * 15 columns and rows larger, and at least 32 visible samples. */
TEST_F(EncMpeg4Test, PictureLayout)
{
    struct Case {
        int32_t w, h, bw, bh;
        double fps;
        OS_Error result;
    } const cases[] = {
        {176, 144, 176, 144, 15, 0},         {174, 142, 176, 144, 15, 0},         {162, 130, 176, 144, 15, 0},
        {176, 144, 178, 144, 15, 0xF0004},   {176, 144, 160, 144, 15, 0xF0004},  {176, 144, 192, 144, 15, 0xF0004},
        {176, 144, 176, 150, 15, 0xF0005},   {176, 128, 176, 144, 15, 0xF0005},  {20, 144, 32, 144, 15, 0xF0004},
        {176, 20, 176, 32, 15, 0xF0005},     {176, 144, 176, 144, 0.00001, 0xF0010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh);
        EXPECT_EQ(c.result, negotiate({}, c.w, c.h, c.bw, c.bh, c.fps));
    }
}

TEST_F(EncMpeg4Test, RecordFromTheBag)
{
    ASSERT_EQ(0u, negotiate({{"bitRate", "500000"}}, 352, 288, 352, 288, 25.0));
    const JQ_EncodingParams& r = mpeg4().params();
    EXPECT_EQ(r.Size, 172);
    EXPECT_EQ(r.RCType, 1); /* no rate-control mode: constant bit rate without stuffing */
    EXPECT_EQ(r.MaxQ, 25);  /* P 5.0688, candidate 12.6032, raised to 25 */
    EXPECT_EQ(r.MinQ, 2);
    EXPECT_EQ(r.VBV, 500000);
    EXPECT_EQ(r.SearchRange, 64);
    EXPECT_EQ(r.MotEst, 1);
    EXPECT_EQ(r.KVP, 250);
    EXPECT_EQ(r.TimeResolution, 25000);
    EXPECT_EQ(r.VOPTimeIcrement, 1000);
    EXPECT_EQ(r.ExternalTS, 1);
    EXPECT_EQ(r.Spare1, 50);
    ASSERT_NE(r.VideoSignalType, nullptr);
    EXPECT_EQ(r.VideoSignalType[6], 1);
    EXPECT_EQ(format->getStreamType(), 4);
    EXPECT_EQ(format->getObjectType(), 32);
    EXPECT_EQ(format->getMaxBitrate(), 500000u);
    EXPECT_EQ(mpeg4().resultSlots(), 1u);

    ASSERT_EQ(0u, negotiate({{"videoEncoder", "H263"}, {"useBFrame", "true"}, {"iBbetweenP", "2"},
                             {"useQuarterPel", "true"}, {"useGMC", "true"}, {"useVideoPacket", "true"},
                             {"encodingComplexity", "high"}, {"bitRate", "64000"}}));
    const JQ_EncodingParams& h = mpeg4().params();
    EXPECT_TRUE(mpeg4().h263());
    EXPECT_EQ(h.ShortHeader, 1);
    EXPECT_EQ(h.NbOfB, 0);
    EXPECT_EQ(h.MotEst, 1);
    EXPECT_EQ(h.SearchRange, 16);
    EXPECT_EQ(h.QuarterPel + h.GMC + h.VideoPacket + h.DataPartition + h.Interlaced, 0);
    EXPECT_EQ(format->getExtra16(), 1);

    ASSERT_EQ(0u, negotiate({{"useBFrame", "true"}, {"iBbetweenP", "2"}}));
    EXPECT_EQ(mpeg4().params().NbOfB, 2);
    EXPECT_EQ(mpeg4().resultSlots(), 3u);
    EXPECT_EQ(format->getMaxBitrate(), 1000000u);

    ASSERT_EQ(0u, negotiate({{"rateControlMode", "vbr"}, {"averageBitRate", "300000"}, {"maxBitRate", "600000"}}));
    EXPECT_EQ(mpeg4().params().RCType, 3);
    EXPECT_EQ(format->getMaxBitrate(), 600000u);
    ASSERT_EQ(0u, negotiate({{"aspect_ratio_par_width", "12"}, {"aspect_ratio_par_height", "11"}}));
    EXPECT_EQ(mpeg4().params().PAR, 15);
    EXPECT_EQ(mpeg4().params().W_PAR, 12);
}

TEST_F(EncMpeg4Test, LevelInTheDecoderConfiguration)
{
    ASSERT_EQ(0u, negotiate({{"bitRate", "96000"}}, 176, 144, 176, 144, 15.0));
    EXPECT_EQ(levelByte(), 9);
    ASSERT_EQ(0u, negotiate({{"bitRate", "96000"}}, 176, 144, 176, 144, 15.001));
    EXPECT_NE(levelByte(), 9);
    ASSERT_EQ(0u, negotiate({{"bitRate", "96000"}}, 176, 160, 176, 160, 15.0));
    EXPECT_NE(levelByte(), 9);
    ASSERT_EQ(0u, negotiate({{"bitRate", "96000"}, {"level", "0b"}}, 176, 144, 176, 144, 25.0));
    EXPECT_EQ(levelByte(), 9);
    ASSERT_EQ(0u, negotiate({{"bitRate", "64000"}, {"level", "45"}, {"videoEncoder", "h263"}}));
    EXPECT_EQ(levelByte(), 2);
    /* Level texts compare exactly. */
    std::vector<uint8_t> dsi = {0, 0, 1, 0xB0, 3, 0, 0, 1, 0xB0, 3};
    ENC_Mpeg4VideoEncoder::rewriteLevel(dsi, "0", false, true, 0, 0, 25, 352, 288, false);
    EXPECT_EQ(dsi[4], 8);
    EXPECT_EQ(dsi[9], 3);
    ENC_Mpeg4VideoEncoder::rewriteLevel(dsi, "0B", false, true, 0, 0, 25, 352, 288, false);
    EXPECT_EQ(dsi[4], 8);
}

TEST_F(EncMpeg4Test, AdvancedSimpleToolsKeepTheEncodersProfile)
{
    /* QCIF at 15 a second and 96 kbit/s, where "Automatic" gives Simple
     * Profile level 0b: B-VOPs, quarter samples or GMC keep the encoder's
     * Advanced Simple byte (0xF0 to 0xF7) whatever level is asked, and a
     * Simple level asked explicitly is said not to apply. */
    struct Case
    {
        const char* name;
        Bag tools;
        bool advanced;
    };
    const Case cases[] = {
        {"simple", {}, false},
        {"advanced settings, every tool off",
         {{"SpecificASProfileSettings", "true"}, {"useQuarterPel", "false"}, {"useGMC", "false"}, {"iBbetweenP", "0"}},
         false},
        {"one B picture", {{"useBFrame", "true"}, {"iBbetweenP", "1"}}, true},
        {"two B pictures",
         {{"SpecificASProfileSettings", "true"}, {"useQuarterPel", "false"}, {"useGMC", "false"}, {"iBbetweenP", "2"}},
         true},
        {"quarter samples", {{"useQuarterPel", "true"}}, true},
        {"two B pictures, quarter samples and GMC", {{"SpecificASProfileSettings", "true"}, {"iBbetweenP", "2"}}, true},
    };
    for (const Case& c : cases)
        for (const char* level : {"Automatic", "0b", "1"}) {
            SCOPED_TRACE(std::string(c.name) + ", level " + level);
            Bag bag = c.tools;
            bag.push_back({"bitRate", "96000"});
            bag.push_back({"level", level});
            std::string log;
            ASSERT_EQ(0u, negotiate(bag, 176, 144, 176, 144, 15.0, 5, false, &log));
            const bool warned = log.find("does not apply") != std::string::npos;
            if (!c.advanced) {
                EXPECT_EQ(levelByte(), std::string(level) == "1" ? 1 : 9);
                EXPECT_FALSE(warned) << log;
                continue;
            }
            EXPECT_GE(levelByte(), 0xF0);
            EXPECT_LE(levelByte(), 0xF7);
            EXPECT_EQ(warned, std::string(level) != "Automatic") << log;
        }
}

TEST_F(EncMpeg4Test, BPicturesArePresentedAtTheirOwnTimes)
{
    /* Fifteen pictures at 25 a second (40 ms, 3600 ticks at 90 kHz) with
     * one or two B-VOPs between anchors: every picture is presented at its
     * input time, each once; decoding times rise and none comes after its
     * picture's presentation. */
    qmtest::TempDir dir("encmpeg4times");
    const std::string src = dir.file("src.yuv");
    const int count = 15;
    ASSERT_EQ(0, qmtest::run(scrollingSource(src, count)).exitCode);
    const std::string pictures = qmtest::readFile(src);
    const size_t bytes = 176 * 144 * 3 / 2;
    ASSERT_EQ(pictures.size(), static_cast<size_t>(count) * bytes);
    for (const char* b : {"1", "2"}) {
        SCOPED_TRACE(std::string(b) + " B pictures");
        ASSERT_EQ(0u, negotiate({{"bitRate", "256000"}, {"useBFrame", "true"}, {"iBbetweenP", b}}, 176, 144, 176,
                                144, 25.0));
        RecordingReceiver* out = new RecordingReceiver();
        out->AddRef();
        filter->SetOutput(out);
        ASSERT_EQ(0u, filter->Start(0));
        for (int i = 0; i < count; ++i) {
            IFK_MediaSample* s = encMakeSample(pictures.data() + static_cast<size_t>(i) * bytes, bytes, i * 40);
            ASSERT_EQ(0u, filter->ProcessSample(s)) << i;
            s->Release();
        }
        IFK_MediaSample* end = encMakeSample(nullptr, 0, count * 40, FK_SAMPLE_END_OF_STREAM);
        ASSERT_EQ(0u, filter->ProcessSample(end));
        end->Release();
        filter->Stop();
        const std::vector<int64_t> presented = presentations(out->samples());
        ASSERT_EQ(presented.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(presented[static_cast<size_t>(i)], i * 3600) << "picture " << i;
        out->Release();
    }
}

TEST_F(EncMpeg4Test, BPicturesKeepTheirTimesAtAnyStepAndAcrossJumps)
{
    /* A 25 a second job fed pictures whose steps are not its own: 7 and
     * 23.976 a second, a capture's uneven steps, and pauses of 30 s to
     * 12 hours in the middle. With one, two and
     * three B-VOPs: every picture presented at its input time, decoding
     * times rising and never after the presentation, composition offsets
     * within the picture's own group, and an elementary stream ffmpeg
     * decodes whole. */
    qmtest::TempDir dir("encmpeg4steps");
    const std::string src = dir.file("src.yuv");
    const int count = 24;
    ASSERT_EQ(0, qmtest::run(scrollingSource(src, count)).exitCode);
    const std::string pictures = qmtest::readFile(src);
    const size_t bytes = 176 * 144 * 3 / 2;
    ASSERT_EQ(pictures.size(), static_cast<size_t>(count) * bytes);
    struct Case
    {
        const char* name;
        std::vector<int64_t> times; /* ms */
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto timeOf) {
        Case c{name, {}};
        for (int i = 0; i < count; ++i)
            c.times.push_back(timeOf(i));
        cases.push_back(c);
    };
    add("7 a second", [](int i) { return (i * 1000 + 3) / 7; });
    add("23.976 a second", [](int i) { return (i * 1001 + 12) / 24; });
    static const int uneven[] = {40, 33, 47, 40, 62, 18, 40, 55, 25, 120, 40, 80, 20, 40};
    add("uneven capture steps", [](int i) {
        int64_t t = 0;
        for (int k = 0; k < i; ++k)
            t += uneven[k % 14];
        return t;
    });
    /* 12 hours: the longest a job holds a picture before it gives it again. */
    for (const int64_t pause : {30, 3000, 30000, 43200})
        add(pause == 30 ? "pause of 30 s" : pause == 3000 ? "pause of 3000 s" : pause == 30000 ? "pause of 30000 s"
                                                                                                  : "pause of 12 hours",
            [pause](int i) { return i * 40 + (i >= 13 ? pause * 1000 : 0); });

    for (const char* b : {"1", "2", "3"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(b) + " B pictures, " + c.name);
            ASSERT_EQ(0u, negotiate({{"bitRate", "256000"}, {"useBFrame", "true"}, {"iBbetweenP", b}}, 176, 144, 176,
                                    144, 25.0));
            RecordingReceiver* out = new RecordingReceiver();
            out->AddRef();
            filter->SetOutput(out);
            ASSERT_EQ(0u, filter->Start(0));
            int64_t longestStep = 0;
            for (int i = 0; i < count; ++i) {
                IFK_MediaSample* s = encMakeSample(pictures.data() + static_cast<size_t>(i) * bytes, bytes,
                                                   c.times[static_cast<size_t>(i)]);
                EXPECT_EQ(0u, filter->ProcessSample(s)) << i;
                s->Release();
                if (i > 0 && c.times[static_cast<size_t>(i)] - c.times[static_cast<size_t>(i) - 1] < 1000)
                    longestStep = std::max(longestStep, c.times[static_cast<size_t>(i)] - c.times[static_cast<size_t>(i) - 1]);
            }
            IFK_MediaSample* end = encMakeSample(nullptr, 0, c.times.back() + 40, FK_SAMPLE_END_OF_STREAM);
            EXPECT_EQ(0u, filter->ProcessSample(end));
            end->Release();
            filter->Stop();
            int64_t largestOffset = 0;
            const std::vector<int64_t> presented = presentations(out->samples(), &largestOffset);
            ASSERT_EQ(presented.size(), static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(presented[static_cast<size_t>(i)], c.times[static_cast<size_t>(i)] * 90) << "picture " << i;
            /* An anchor waits for its own group's pictures only. */
            EXPECT_LE(largestOffset, (std::atoi(b) + 1) * longestStep * 90);
            writeStream(out->samples(), dir.file("out.m4v"));
            /* Decoded whole and without a word from the decoder. The bare
             * stream's times are ffmpeg's guess from the VOP times: across
             * a pause they do not rise, which its muxer says. */
            const std::string m4v = dir.file("out.m4v");
            const qmtest::CommandResult decoded =
                qmtest::run("ffmpeg -v error -f m4v -i '" + m4v + "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - "
                            "2>'" + m4v + ".log' | wc -c; grep -v -e 'non monotonically increasing dts' -e "
                            "'Last message repeated' '" + m4v + ".log'");
            std::istringstream lines(decoded.out);
            std::string decodedBytes, decoderSaid;
            std::getline(lines, decodedBytes);
            std::getline(lines, decoderSaid, '\0');
            EXPECT_EQ(std::stol(decodedBytes), static_cast<long>(count) * static_cast<long>(bytes));
            EXPECT_EQ(decoderSaid, "");
            out->Release();
        }
}

TEST_F(EncMpeg4Test, PicturesBecomeDecodableUnitsAndPreviews)
{
    ASSERT_EQ(0u, negotiate({{"bitRate", "256000"}, {"useBFrame", "true"}, {"iBbetweenP", "1"}}, 176, 144, 176, 144,
                            25.0));
    RecordingReceiver* out = new RecordingReceiver();
    RecordingReceiver* preview = new RecordingReceiver();
    out->AddRef();
    preview->AddRef();
    filter->SetOutput(out);
    IFK_PreviewSource* ps = nullptr;
    filter->QueryInterface(IID_IFK_PreviewSource, reinterpret_cast<void**>(&ps));
    ps->SetPreviewOutput(preview);
    ps->Release();
    ASSERT_EQ(0u, filter->Start(0));
    qmtest::TempDir dir("encmpeg4");
    const std::string src = dir.file("src.yuv");
    ASSERT_EQ(0, qmtest::run("ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 9 -pix_fmt yuv420p -f "
                             "rawvideo '" + src + "'").exitCode);
    const std::string pictures = qmtest::readFile(src);
    ASSERT_EQ(pictures.size(), 9u * 176 * 144 * 3 / 2);
    for (int i = 0; i < 9; ++i) {
        IFK_MediaSample* s = encMakeSample(pictures.data() + static_cast<size_t>(i) * 176 * 144 * 3 / 2,
                                           176 * 144 * 3 / 2, i * 40);
        ASSERT_EQ(0u, filter->ProcessSample(s));
        s->Release();
    }
    const std::vector<Delivered> units = out->samples();
    ASSERT_EQ(units.size(), 9u);
    EXPECT_EQ(units[0].flags & 1u, 1u);
    EXPECT_EQ(units[1].flags & 1u, 0u);
    writeStream(units, dir.file("out.m4v"));
    const qmtest::CommandResult probe = qmtest::run("ffmpeg -v error -f m4v -i '" + dir.file("out.m4v") +
                                                    "' -f rawvideo -pix_fmt yuv420p - 2>&1 | wc -c");
    EXPECT_EQ(std::stol(probe.out), 9L * 176 * 144 * 3 / 2);
    /* B pictures: the P after a held picture carries a composition offset. */
    EXPECT_GT(units[1].attributes[1], 0);
    EXPECT_EQ(preview->samples().size(), 5u);
    EXPECT_EQ(preview->samples()[0].size, 176u * 144 * 3 / 2);
    filter->Stop();
    out->Release();
    preview->Release();
}

TEST_F(EncMpeg4Test, FirstPassWithoutPicturesSkipsThePassSwitch)
{
    ASSERT_EQ(0u, negotiate({{"numberOfPass", "2"}}));
    EXPECT_EQ(mpeg4().params().EncodingMode, 1);
    ASSERT_EQ(0u, filter->Start(1));
    filter->Stop();
    EXPECT_EQ(0u, filter->Start(2));
    filter->Stop();
}

TEST_F(EncMpeg4Test, TwoPassAdvancedProfileWithGlobalMotionDecodes)
{
    /* Advanced Simple settings turn GMC on by default: S-VOPs in both passes. */
    ASSERT_EQ(0u, negotiate({{"bitRate", "256000"}, {"numberOfPass", "2"}, {"SpecificASProfileSettings", "true"},
                             {"useQuarterPel", "false"}},
                            176, 144, 176, 144, 25.0));
    ASSERT_EQ(mpeg4().params().GMC, 1);
    qmtest::TempDir dir("encmpeg4gmc");
    const std::string src = dir.file("src.yuv");
    ASSERT_EQ(0, qmtest::run(scrollingSource(src, 12)).exitCode);
    const std::string pictures = qmtest::readFile(src);
    const size_t bytes = 176 * 144 * 3 / 2;
    ASSERT_EQ(pictures.size(), 12u * bytes);
    RecordingReceiver* out = new RecordingReceiver();
    out->AddRef();
    filter->SetOutput(out);
    for (int32_t pass : {1, 2}) {
        ASSERT_EQ(0u, filter->Start(pass)) << pass;
        for (int i = 0; i < 12; ++i) {
            IFK_MediaSample* s = encMakeSample(pictures.data() + static_cast<size_t>(i) * bytes, bytes, i * 40);
            ASSERT_EQ(0u, filter->ProcessSample(s)) << pass << " " << i;
            s->Release();
        }
        filter->Stop();
    }
    const std::vector<Delivered> units = out->samples();
    ASSERT_EQ(units.size(), 12u);
    writeStream(units, dir.file("out.m4v"));
    const qmtest::CommandResult types = qmtest::run("ffprobe -v error -show_frames -show_entries frame=pict_type -of csv=p=0 '" +
                                                    dir.file("out.m4v") + "' | sort | uniq -c | tr -s ' ' | tr '\\n' ','");
    EXPECT_NE(types.out.find("S"), std::string::npos) << types.out;
    const qmtest::CommandResult errors = qmtest::run("ffmpeg -v error -f m4v -i '" + dir.file("out.m4v") +
                                                     "' -f null - 2>&1");
    EXPECT_EQ(errors.out, "");
    out->Release();
}

TEST_F(EncMpeg4Test, HeldBPicturesAreCodedAtTheEndOfStream)
{
    /* Nine pictures with two B-VOPs between anchors: the last two are held
     * back when the input ends, in one pass and in both passes of two. */
    qmtest::TempDir dir("encmpeg4end");
    const std::string src = dir.file("src.yuv");
    ASSERT_EQ(0, qmtest::run(scrollingSource(src, 9)).exitCode);
    const std::string pictures = qmtest::readFile(src);
    const size_t bytes = 176 * 144 * 3 / 2;
    ASSERT_EQ(pictures.size(), 9u * bytes);
    for (const char* passes : {"1", "2"}) {
        SCOPED_TRACE(passes);
        ASSERT_EQ(0u, negotiate({{"bitRate", "256000"}, {"numberOfPass", passes}, {"useBFrame", "true"},
                                 {"iBbetweenP", "2"}},
                                176, 144, 176, 144, 25.0));
        RecordingReceiver* out = new RecordingReceiver();
        out->AddRef();
        filter->SetOutput(out);
        const std::vector<int32_t> modes = std::string(passes) == "2" ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{0};
        for (int32_t pass : modes) {
            ASSERT_EQ(0u, filter->Start(pass)) << pass;
            for (int i = 0; i < 9; ++i) {
                IFK_MediaSample* s = encMakeSample(pictures.data() + static_cast<size_t>(i) * bytes, bytes, i * 40);
                ASSERT_EQ(0u, filter->ProcessSample(s)) << pass << " " << i;
                s->Release();
            }
            IFK_MediaSample* end = encMakeSample(nullptr, 0, 9 * 40, FK_SAMPLE_END_OF_STREAM);
            ASSERT_EQ(0u, filter->ProcessSample(end)) << pass;
            end->Release();
            filter->Stop();
        }
        const std::vector<Delivered> delivered = out->samples();
        ASSERT_FALSE(delivered.empty());
        EXPECT_NE(delivered.back().flags & FK_SAMPLE_END_OF_STREAM, 0u);
        const size_t units = static_cast<size_t>(std::count_if(
            delivered.begin(), delivered.end(), [](const Delivered& u) { return !(u.flags & FK_SAMPLE_END_OF_STREAM); }));
        EXPECT_EQ(units, 9u);
        writeStream(delivered, dir.file("out.m4v"));
        const qmtest::CommandResult decoded = qmtest::run("ffmpeg -v error -f m4v -i '" + dir.file("out.m4v") +
                                                          "' -f rawvideo -pix_fmt yuv420p - 2>/dev/null | wc -c");
        EXPECT_EQ(std::stol(decoded.out), 9L * static_cast<long>(bytes));
        const qmtest::CommandResult errors = qmtest::run("ffmpeg -v error -f m4v -i '" + dir.file("out.m4v") +
                                                         "' -f null - 2>&1");
        EXPECT_EQ(errors.out, "");
        out->Release();
    }
}
