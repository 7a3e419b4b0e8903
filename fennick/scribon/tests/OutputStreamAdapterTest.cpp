// The stream adapter: stream descriptions, access units and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AU_TestLog.h"
#include "CFK_MediaSample.h"
#include "CFK_OutputStream.h"
#include "ScribonTestSessions.h"

namespace {

using Bag = std::vector<std::pair<std::string, std::string>>;
using sctest::recording;

class Adapter : public ::testing::Test {
protected:
    void SetUp() override { sctest::install(); }
    void TearDown() override
    {
        for (IFK_OutputStream* s : streams)
            s->Release();
        if (session)
            session->Release();
        if (bag)
            bag->Release();
        sctest::uninstall();
    }

    OS_Error make(const Bag& entries)
    {
        bag = sctest::makeBag(entries);
        OS_Error status = 77;
        session = new CFK_SimpleOutputSession(nullptr, bag, nullptr, &status);
        session->AddRef();
        return status;
    }

    IFK_OutputStream* create(const Bag& streamEntries = {})
    {
        CFK_Properties* props = sctest::makeBag(streamEntries);
        IFK_OutputStream* s = nullptr;
        EXPECT_EQ(session->CreateOutputStream(props, &s), 0u);
        props->Release();
        streams.push_back(s);
        return s;
    }

    OS_Error format(IFK_OutputStream* s, int streamType, int oti, uint32_t scale, const std::string& dsi = "",
                    uint16_t shortHeader = 0)
    {
        CFK_StreamMediaType* f = sctest::streamFormat(streamType, oti, scale, dsi);
        f->setExtra16(shortHeader);
        f->setWidth(176);
        f->setHeight(144);
        f->setFrameRate(15.0);
        const OS_Error err = s->WriteFormat(f);
        f->Release();
        return err;
    }

    OS_Error sample(IFK_OutputStream* s, int64_t time, int32_t offset, uint32_t flags, const std::string& bytes)
    {
        CFK_MediaSample* m = CFK_MediaSample::Create(uint32_t(bytes.size()));
        m->AddRef();
        if (!bytes.empty())
            memcpy(m->getData(), bytes.data(), bytes.size());
        m->setTime(time);
        m->setAttribute(1, offset);
        if (flags)
            m->setFlags(flags, 1);
        const OS_Error err = s->WriteSample(m);
        m->Release();
        return err;
    }

    CFK_Properties* bag = nullptr;
    CFK_SimpleOutputSession* session = nullptr;
    std::vector<IFK_OutputStream*> streams;
};

TEST_F(Adapter, EsIdsPortsAndPayloadTypesInCreationOrder)
{
    ASSERT_EQ(make({{"exportType", "mp4"}, {"type", "file"}}), 0u);
    const int kinds[] = {5, 4, 5, 4, 3};
    for (int k : kinds)
        ASSERT_EQ(format(create({{"samplingRate", "8000"}, {"frameSize", "160"}, {"switchGroupId", "4"}}), k,
                         k == 4 ? 32 : k == 5 ? 64 : 2, 90000),
                  0u);
    const auto& r = recording().streams;
    ASSERT_EQ(r.size(), 5u);
    const uint32_t esIds[] = {101, 201, 102, 202, 0};
    const uint32_t types[] = {97, 96, 97, 96, 0};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].record.esId, esIds[i]) << i;
        EXPECT_EQ(r[i].record.destinationPort, 5050u + 2 * i) << i;
        EXPECT_EQ(r[i].record.rtpPayloadType, types[i]) << i;
        EXPECT_EQ(r[i].record.ocrEsId, 101u);
        EXPECT_EQ(r[i].record.samplingRate, 8000u);
        EXPECT_EQ(r[i].record.frameSize, 160u);
        EXPECT_EQ(r[i].record.switchGroupId, 4u);
    }
    EXPECT_EQ(r[0].record.slConfigPreset, 1003u);
    EXPECT_EQ(r[1].record.slConfigPreset, 1004u);
    EXPECT_EQ(r[4].record.slConfigPreset, 0u);  // ISMA
    EXPECT_EQ(r[1].record.width, 176u);
    EXPECT_EQ(r[1].record.frameRate, 15.0);
    EXPECT_EQ(r[0].info.timeScale, 90000u);
    EXPECT_EQ(r[0].info.avgBitrate, 32000u);
    EXPECT_EQ(r[0].info.bufferSizeDB, 4000u);
}

TEST_F(Adapter, PayloadFormatTable)
{
    struct Row {
        const char* exportType;
        int streamType, oti;
        uint32_t expected;
    } rows[] = {
        {"mp4", 4, 33, 12}, {"mp4", 4, 108, 4}, {"mp4", 4, 198, 8}, {"mp4", 4, 32, 2}, {"mp4", 4, 1, 2},
        {"mp4", 5, 64, 1},  {"mp4", 5, 199, 1}, {"3gppv5", 5, 64, 5}, {"3gppv5", 5, 199, 6},
        {"3gpp2", 5, 200, 6}, {"3gpp2", 5, 225, 7}, {"3gppv5", 5, 105, 1}, {"3gppv5", 5, 63, 1},
        {"3gppv5", 5, 226, 1}, {"mp4", 3, 2, 0}, {"3gppv6sr", 3, 2, 4},
    };
    for (const Row& row : rows) {
        for (IFK_OutputStream* s : streams)
            s->Release();
        streams.clear();
        if (session)
            session->Release(), bag->Release();
        sctest::install();
        ASSERT_EQ(make({{"exportType", row.exportType}, {"type", "file"}}), 0u);
        ASSERT_EQ(format(create(), row.streamType, row.oti, 90000), 0u);
        EXPECT_EQ(recording().streams[0].record.payloadFormat, row.expected)
            << row.exportType << " " << row.streamType << "/" << row.oti;
    }
}

TEST_F(Adapter, SamplesBecomeAccessUnits)
{
    ASSERT_EQ(make({{"exportType", "mp4"}, {"type", "file"}}), 0u);
    IFK_OutputStream* s = create();
    ASSERT_EQ(s->Start(0), 0u);
    ASSERT_EQ(format(s, 4, 32, 90000), 0u);
    ASSERT_EQ(sample(s, 9000, -3000, FK_SAMPLE_SYNC, "vop"), 0u);
    ASSERT_EQ(sample(s, 12000, 0, 2, "frag"), 0u);
    ASSERT_EQ(sample(s, 15000, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    const auto& units = recording().streams[0].units;
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].cts, 6000);
    EXPECT_EQ(units[0].dts, 9000);
    EXPECT_EQ(units[0].flags, 1u);
    EXPECT_EQ(units[0].bytes, "vop");
    EXPECT_EQ(units[1].flags, 2u);
    EXPECT_EQ(static_cast<CFK_OutputStream*>(s)->getEndTime(), 15000);

    // First pass: nothing reaches the session, not even the end time.
    IFK_OutputStream* first = create();
    ASSERT_EQ(first->Start(1), 0u);
    ASSERT_EQ(format(first, 5, 64, 44100), 0u);
    ASSERT_EQ(sample(first, 100, 0, FK_SAMPLE_SYNC, "a"), 0u);
    ASSERT_EQ(sample(first, 200, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    EXPECT_TRUE(recording().streams[1].units.empty());
    EXPECT_EQ(static_cast<CFK_OutputStream*>(first)->getEndTime(), -1);
}

TEST_F(Adapter, PrimedAudioTellsItsPresentation)
{
    ASSERT_EQ(make({{"exportType", "3gppv6sr"}, {"type", "file"}}), 0u);
    IFK_OutputStream* audio = create();
    ASSERT_EQ(audio->Start(0), 0u);
    CFK_StreamMediaType* f = sctest::streamFormat(5, 64, 24000);
    f->setEncoderDelay(1704);
    ASSERT_EQ(audio->WriteFormat(f), 0u);
    f->Release();
    ASSERT_EQ(sample(audio, 0, 0, FK_SAMPLE_SYNC, "a"), 0u);
    ASSERT_EQ(sample(audio, 1024, 0, FK_SAMPLE_SYNC, "b"), 0u);
    ASSERT_EQ(sample(audio, 1500, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    // Announced before the first unit, then with the input's length.
    const auto& rec = recording().streams[0];
    EXPECT_EQ(rec.presentations, (std::vector<std::pair<int64_t, int64_t>>{{1704, 0}, {1704, 1500}}));
    EXPECT_EQ(rec.unitsBeforePresentation, (std::vector<size_t>{0, 2}));

    // Without priming (video, AMR) nothing is said.
    IFK_OutputStream* video = create();
    ASSERT_EQ(video->Start(0), 0u);
    ASSERT_EQ(format(video, 4, 33, 90000), 0u);
    ASSERT_EQ(sample(video, 0, 0, FK_SAMPLE_SYNC, "v"), 0u);
    ASSERT_EQ(sample(video, 6000, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    EXPECT_TRUE(recording().streams[1].presentations.empty());
}

/* A file output with a video stream (90 kHz) and an AAC stream (48 kHz,
 * 1024 samples a unit): the audio runs ahead of the video, as it does
 * ahead of a video coder. */
class HeldUnits : public Adapter {
protected:
    void SetUp() override
    {
        Adapter::SetUp();
        ASSERT_EQ(make({{"exportType", "3gppv6sr"}, {"type", "file"}}), 0u);
        video = create();
        audio = create();
        ASSERT_EQ(video->Start(0), 0u);
        ASSERT_EQ(audio->Start(0), 0u);
        ASSERT_EQ(format(video, 4, 33, 90000), 0u);
        CFK_StreamMediaType* f = sctest::streamFormat(5, 64, 48000);
        f->setEncoderDelay(kDelay);
        ASSERT_EQ(audio->WriteFormat(f), 0u);
        f->Release();
    }
    // Audio units whose input covers [from, to) seconds.
    void audioUnits(double from, double to)
    {
        for (; m_nextAudio * 1024 < int64_t(to * 48000); ++m_nextAudio)
            if (m_nextAudio * 1024 >= int64_t(from * 48000))
                ASSERT_EQ(sample(audio, m_nextAudio * 1024 + kDelay, 0, FK_SAMPLE_SYNC, "a"), 0u);
    }
    // Pictures (25 a second) that begin before `to`.
    void pictures(double to)
    {
        for (; m_nextPicture * 3600 < int64_t(to * 90000); ++m_nextPicture)
            ASSERT_EQ(sample(video, m_nextPicture * 3600, 0, FK_SAMPLE_SYNC, "v"), 0u);
    }
    // Input start (seconds) of the last audio unit written.
    static double lastAudioStart()
    {
        const auto& units = recording().streams[1].units;
        return units.empty() ? -1 : double(units.back().dts - kDelay) / 48000;
    }

    static constexpr int64_t kDelay = 2048;
    IFK_OutputStream* video = nullptr;
    IFK_OutputStream* audio = nullptr;
    int64_t m_nextAudio = 0;
    int64_t m_nextPicture = 0;
};

TEST_F(HeldUnits, UnitsWaitForTheOtherStreamAndARunToTheEndKeepsThemAll)
{
    audioUnits(0, 5);
    pictures(2);
    // Written as far as the pictures got, the rest held.
    EXPECT_EQ(recording().streams[0].units.size(), 50u);
    EXPECT_LE(lastAudioStart(), 1.96);
    EXPECT_GT(lastAudioStart(), 1.9);
    pictures(6);
    audioUnits(5, 6);
    ASSERT_EQ(sample(video, 150 * 3600, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(sample(audio, 6 * 48000, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(session->Close(), 0u);
    // A run that was not stopped writes every unit, in order.
    const auto& units = recording().streams[1].units;
    ASSERT_EQ(units.size(), size_t((6 * 48000 + 1023) / 1024));
    for (size_t i = 1; i < units.size(); ++i)
        ASSERT_EQ(units[i].dts - units[i - 1].dts, 1024) << i;
    EXPECT_EQ(recording().streams[1].presentations.back(), (std::pair<int64_t, int64_t>(kDelay, 6 * 48000)));
}

TEST_F(HeldUnits, AStopCutsTheStreamAheadWhereTheOtherEnded)
{
    audioUnits(0, 5);
    pictures(2);
    // The session is told first, then the sources end where they got. The
    // pictures' end of stream carries the last picture's start (a frame-rate
    // converter's does): that picture is still shown for its interval.
    ASSERT_EQ(video->Stop(), 0u);
    ASSERT_EQ(audio->Stop(), 0u);
    ASSERT_EQ(sample(video, 49 * 3600, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(sample(audio, 5 * 48000, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(session->Close(), 0u);
    EXPECT_EQ(recording().streams[0].units.size(), 50u);
    // No audio unit begins at or after the last picture's end; the edit
    // plays the audio up to it exactly.
    EXPECT_LT(lastAudioStart(), 2.0);
    EXPECT_GT(lastAudioStart(), 2.0 - 1024.0 / 48000 - 1e-9);
    EXPECT_EQ(recording().streams[1].presentations.back(), (std::pair<int64_t, int64_t>(kDelay, 2 * 48000)));
    // What the file holds, for the progress shown after the stop.
    for (IFK_OutputStream* s : {video, audio}) {
        CFK_Properties* info = sctest::makeBag({});
        ASSERT_EQ(s->GetInfo(info), 0u);
        EXPECT_NEAR(info->getDoubleDefault("endTime", -1), 2.0, 1e-9);
        info->Release();
    }
    EXPECT_EQ(recording().duration, 2 * 90000);
}

TEST_F(HeldUnits, TheReachShownWhileRunningIsNoMoreThanAStopKeeps)
{
    // The audio runs ahead; the pictures are where the file is whole. After
    // the stop each stream ends at least where the running session said
    // they had all got.
    const auto reached = [this] {
        CFK_Properties* info = sctest::makeBag({});
        EXPECT_EQ(session->GetProperties(info), 0u);
        const double r = info->getDoubleDefault("reached", -1);
        info->Release();
        return r;
    };
    EXPECT_EQ(reached(), 0.0);
    audioUnits(0, 3);
    EXPECT_EQ(reached(), 0.0);
    pictures(1.5);
    const double running = reached();
    EXPECT_NEAR(running, 37 * 0.04, 1e-9);
    ASSERT_EQ(video->Stop(), 0u);
    ASSERT_EQ(audio->Stop(), 0u);
    ASSERT_EQ(session->Close(), 0u);
    for (IFK_OutputStream* s : {video, audio}) {
        CFK_Properties* info = sctest::makeBag({});
        ASSERT_EQ(s->GetInfo(info), 0u);
        EXPECT_GE(info->getDoubleDefault("endTime", -1), running);
        info->Release();
    }
}

TEST_F(HeldUnits, AStopWithoutEndsOfStreamCutsAtTheLastPicturesOwnEnd)
{
    // A source that stops without ends of stream (the DirectShow file
    // source): each stream ends with its last unit.
    audioUnits(0, 4);
    pictures(1.5);
    ASSERT_EQ(video->Stop(), 0u);
    ASSERT_EQ(audio->Stop(), 0u);
    ASSERT_EQ(session->Close(), 0u);
    EXPECT_EQ(recording().streams[0].units.size(), 38u);
    const double videoEnd = 38 * 0.04;
    EXPECT_LT(lastAudioStart(), videoEnd);
    EXPECT_GT(lastAudioStart(), videoEnd - 1024.0 / 48000);
    EXPECT_EQ(recording().streams[1].presentations.back(),
              (std::pair<int64_t, int64_t>(kDelay, int64_t(std::llround(videoEnd * 48000)))));
}

TEST_F(HeldUnits, AStopCutsPicturesPastTheAudiosEnd)
{
    // Here the pictures are ahead: none is kept past the audio's end.
    pictures(3);
    audioUnits(0, 1);
    ASSERT_EQ(video->Stop(), 0u);
    ASSERT_EQ(sample(audio, 48000, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(sample(video, 75 * 3600, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(session->Close(), 0u);
    const auto& units = recording().streams[0].units;
    ASSERT_EQ(units.size(), 25u);
    EXPECT_EQ(units.back().cts, 24 * 3600);
}

// Where each stream's media ends once the session is closed (seconds).
std::vector<double> endTimes(const std::vector<IFK_OutputStream*>& streams)
{
    std::vector<double> ends;
    for (IFK_OutputStream* s : streams) {
        CFK_Properties* info = sctest::makeBag({});
        EXPECT_EQ(s->GetInfo(info), 0u);
        ends.push_back(info->getDoubleDefault("endTime", -1));
        info->Release();
    }
    return ends;
}

// The pictures are still on their way to the coder when the run is
// stopped; the audio has a second. Their ends of stream come from the
// source's stop (true), or never (false: a source that stops without).
class StopBeforeThePictures : public HeldUnits, public ::testing::WithParamInterface<bool> {
};

TEST_P(StopBeforeThePictures, EveryStreamEndsAtTheStart)
{
    audioUnits(0, 1);
    ASSERT_EQ(video->Stop(), 0u);
    ASSERT_EQ(audio->Stop(), 0u);
    if (GetParam()) {
        ASSERT_EQ(sample(video, 0, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
        ASSERT_EQ(sample(audio, 48000, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    }
    ASSERT_EQ(session->Close(), 0u);
    // Nothing of the audio past the start: a file of sound alone is not
    // what was asked for, and the session says that it holds nothing.
    EXPECT_EQ(endTimes({video, audio}), (std::vector<double>{0.0, 0.0}));
    EXPECT_LE(lastAudioStart(), 0.0);
    EXPECT_EQ(recording().duration, 0);
}

INSTANTIATE_TEST_SUITE_P(EndsOfStream, StopBeforeThePictures, ::testing::Bool());

TEST_F(HeldUnits, AStopAfterOnePictureKeepsThatPictureForItsPeriod)
{
    // One picture coded, the audio a second ahead: the picture lasts one
    // period of the stream's rate (15 a second), and so does the audio.
    audioUnits(0, 1);
    pictures(0.01);
    ASSERT_EQ(video->Stop(), 0u);
    ASSERT_EQ(audio->Stop(), 0u);
    ASSERT_EQ(sample(video, 0, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(sample(audio, 48000, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(session->Close(), 0u);
    const std::vector<double> ends = endTimes({video, audio});
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_NEAR(ends[0], 1.0 / 15, 1e-9);
    EXPECT_NEAR(ends[1], 1.0 / 15, 1e-4);
    EXPECT_EQ(recording().streams[0].units.size(), 1u);
    EXPECT_LT(lastAudioStart(), 1.0 / 15);
    EXPECT_EQ(recording().streams[1].presentations.back(), (std::pair<int64_t, int64_t>(kDelay, 3200)));
}

TEST_F(HeldUnits, PicturesOutOfOrderLastOnePeriodAfterTheLastPicture)
{
    // B pictures: each P picture comes before the two it follows (decoding
    // order I0 P3 B1 B2 P6 B4 B5 P8 B7 at 25 a second), and the end of stream
    // carries the last picture's start. The pictures end one period after
    // the last of them, not a P-to-P distance later.
    audioUnits(0, 1);
    const int order[] = {0, 3, 1, 2, 6, 4, 5, 8, 7};
    const int64_t decoding[] = {0, 1800, 3600, 7200, 10800, 14400, 18000, 21600, 25200};
    for (size_t i = 0; i < 9; ++i) {
        const int64_t cts = order[i] * 3600;
        ASSERT_EQ(sample(video, decoding[i], int32_t(cts - decoding[i]), i == 0 ? FK_SAMPLE_SYNC : 0, "v"), 0u);
    }
    ASSERT_EQ(sample(video, 8 * 3600, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(sample(audio, 48000, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(session->Close(), 0u);
    EXPECT_EQ(recording().streams[0].units.size(), 9u);
    const std::vector<double> ends = endTimes({video, audio});
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_NEAR(ends[0], 9 * 0.04, 1e-9);
}

// Pictures at 25 a second given by their presentation times (in periods,
// decoding order), the end of stream carrying the last picture's start as
// the file source's does; where the pictures end, in periods.
struct LastPictureCase {
    const char* name;
    std::vector<int> pictures;
    int end;
};

void PrintTo(const LastPictureCase& c, std::ostream* os) { *os << c.name; }

class LastPicture : public HeldUnits, public ::testing::WithParamInterface<LastPictureCase> {
};

TEST_P(LastPicture, LastsItsOwnInterval)
{
    const LastPictureCase& c = GetParam();
    audioUnits(0, c.end * 0.04 + 1);
    for (size_t i = 0; i < c.pictures.size(); ++i) {
        const int64_t dts = int64_t(i) * 900;
        const int64_t cts = int64_t(c.pictures[i]) * 3600;
        ASSERT_EQ(sample(video, dts, int32_t(cts - dts), i == 0 ? FK_SAMPLE_SYNC : 0, "v"), 0u);
    }
    ASSERT_EQ(sample(video, int64_t(c.pictures.back()) * 3600, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(sample(audio, (m_nextAudio + 1) * 1024 + kDelay, 0, FK_SAMPLE_END_OF_STREAM, ""), 0u);
    ASSERT_EQ(session->Close(), 0u);
    EXPECT_EQ(recording().streams[0].units.size(), c.pictures.size());
    EXPECT_EQ(recording().streams[0].end, int64_t(c.end) * 3600);
    EXPECT_NEAR(endTimes({video, audio})[0], c.end * 0.04, 1e-9);
}

std::vector<int> picturesFromTo(int from, int to, std::vector<int> before = {})
{
    for (int p = from; p < to; ++p)
        before.push_back(p);
    return before;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LastPicture,
    ::testing::Values(
        // A hole just before the end: the picture before it is held across
        // it, and the one picture after it lasts one period, not the hole.
        LastPictureCase{"HoleThenOnePicture", picturesFromTo(75, 76, picturesFromTo(0, 25)), 76},
        LastPictureCase{"BPicturesHoleThenOnePicture", {0, 3, 1, 2, 6, 4, 5, 60}, 61},
        LastPictureCase{"HoleThenPictures", picturesFromTo(75, 80, picturesFromTo(0, 25)), 80},
        // Stills seconds apart, or two pictures alone: nothing tells the
        // last step from the usual one, and the last picture lasts it.
        LastPictureCase{"StillsSecondsApart", {0, 75, 150}, 225},
        LastPictureCase{"TwoPicturesAHoleApart", {0, 50}, 100}),
    [](const ::testing::TestParamInfo<LastPictureCase>& info) { return std::string(info.param.name); });

TEST_F(HeldUnits, AStopCutsAStreamFarAheadWithNothingOfItPastTheOtherWritten)
{
    // An hour's pause: the audio's silence is coded while the pictures wait
    // at its end, a minute and more ahead of them when the run is stopped.
    pictures(1);
    audioUnits(0, 90);
    EXPECT_LT(lastAudioStart(), 1.0);
    ASSERT_EQ(video->Stop(), 0u);
    ASSERT_EQ(audio->Stop(), 0u);
    ASSERT_EQ(session->Close(), 0u);
    EXPECT_EQ(recording().streams[0].units.size(), 25u);
    EXPECT_LT(lastAudioStart(), 1.0);
    EXPECT_GT(lastAudioStart(), 1.0 - 1024.0 / 48000 - 1e-9);
}

TEST_F(HeldUnits, AStreamThatDeliversNothingHoldsTheOtherOnlyWithinTheMemoryBound)
{
    // Units of 1 MiB from the second on (the first starts where the
    // pictures stand): the ones that fit in the bound wait; the one past it
    // sends them all to the file.
    const std::string unit(size_t(1) << 20, 'a');
    const size_t fit = CFK_SimpleOutputSession::kMaxHeldBytes / unit.size();
    for (size_t i = 1; i <= fit; ++i)
        ASSERT_EQ(sample(audio, int64_t(i) * 1024 + kDelay, 0, FK_SAMPLE_SYNC, unit), 0u);
    EXPECT_TRUE(recording().streams[1].units.empty());
    ASSERT_EQ(sample(audio, int64_t(fit + 1) * 1024 + kDelay, 0, FK_SAMPLE_SYNC, unit), 0u);
    EXPECT_EQ(recording().streams[1].units.size(), fit + 1);
}

TEST_F(Adapter, LiveStreamsHoldNothing)
{
    ASSERT_EQ(make({{"exportType", "rtp"}, {"type", "broadcast"}, {"destinationAddress", "127.0.0.1"}}), 0u);
    IFK_OutputStream* video = create();
    IFK_OutputStream* audio = create();
    ASSERT_EQ(format(video, 4, 33, 90000), 0u);
    ASSERT_EQ(format(audio, 5, 64, 48000), 0u);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(sample(audio, i * 1024, 0, FK_SAMPLE_SYNC, "a"), 0u);
    EXPECT_EQ(recording().streams[1].units.size(), 10u);
}

TEST_F(Adapter, DescriptionOnlyDropsEverySample)
{
    ASSERT_EQ(make({{"exportType", "sdp"}, {"type", "file"}, {"sdpFileName", "x.sdp"}}), 0u);
    IFK_OutputStream* s = create();
    ASSERT_EQ(format(s, 5, 199, 8000), 0u);
    ASSERT_EQ(sample(s, 0, 0, FK_SAMPLE_SYNC, "amr"), 0u);
    EXPECT_TRUE(recording().streams[0].units.empty());
}

TEST_F(Adapter, H263In3gppNeedsALevel)
{
    const std::string dsi("\x00\x00\x01\xB0\x08\x00\x00\x01\x20\x08", 10);
    ASSERT_EQ(make({{"exportType", "3gppv6sr"}, {"type", "file"}}), 0u);
    EXPECT_EQ(format(create(), 4, 32, 90000, dsi, 1), 1000u);
    ASSERT_EQ(format(create({{"level", "'10"}}), 4, 32, 90000, dsi, 1), 0u);
    const auto& r = recording().streams.back();
    EXPECT_EQ(r.record.payloadFormat, 8u);
    EXPECT_EQ(r.info.objectTypeIndication, 198u);
    EXPECT_EQ(r.dsi.size(), 7u);
    EXPECT_EQ(r.dsi.substr(0, 4), "TaTa");
    // Outside 3GPP the short header changes nothing.
    session->Release(), bag->Release(), session = nullptr;
    sctest::install();
    ASSERT_EQ(make({{"exportType", "mp4"}, {"type", "file"}}), 0u);
    ASSERT_EQ(format(create(), 4, 32, 90000, dsi, 1), 0u);
    EXPECT_EQ(recording().streams.back().info.objectTypeIndication, 32u);
    EXPECT_EQ(recording().streams.back().dsi, dsi);
}

TEST_F(Adapter, ErrorsReachTheComponent)
{
    ASSERT_EQ(make({{"exportType", "mp4"}, {"type", "file"}}), 0u);
    IFK_OutputStream* s = create();
    ASSERT_EQ(format(s, 5, 64, 44100), 0u);
    recording().writeResult = 1005;
    EXPECT_EQ(sample(s, 0, 0, FK_SAMPLE_SYNC, "x"), 1005u);
    EXPECT_EQ(session->GetError(), 1005u);

    // A sample before any format: refused, logged once, stored as the status.
    IFK_OutputStream* early = create();
    const int before = autest::countLogged("sample without an opened stream");
    EXPECT_EQ(sample(early, 0, 0, FK_SAMPLE_SYNC, "x"), 1000u);
    EXPECT_EQ(sample(early, 1, 0, FK_SAMPLE_SYNC, "x"), 1000u);
    EXPECT_EQ(autest::countLogged("sample without an opened stream"), before + 1);
    EXPECT_EQ(session->GetError(), 1000u);
}

TEST_F(Adapter, WithoutAnAuthoringSessionTheFormatFails)
{
    // A component that did not open hands out no session pointer.
    EXPECT_EQ(make({{"exportType", "mp4"}, {"type", "none"}}), 0xF0013u);
    IFK_OutputStream* s = create();
    EXPECT_EQ(format(s, 5, 64, 44100), 1000u);
    void* out = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IFK_GraphElement, &out), 0u);
    s->Release();
    EXPECT_EQ(s->QueryInterface(IID_IFK_OutputSession, &out), FK_E_NOINTERFACE);
    CFK_Properties* info = sctest::makeBag({});
    ASSERT_EQ(s->GetInfo(info), 0u);
    EXPECT_STREQ(info->getStringDefault("filterName", ""), "outputStream");
    EXPECT_STREQ(info->getStringDefault("filterDescription", ""), "Output stream");
    info->Release();
}

}  // namespace
