/* A cut's stop time inside a stretch without pictures, on scripted tracks:
 * the last picture before the stretch is delivered again, at the pictures'
 * rate, up to the stop, and the stream ends at the stop. */
#include <gtest/gtest.h>

#include "FI_TestFakes.h"

namespace {

struct Case
{
    const char* name;
    std::vector<int64_t> pictures; /* ms; the fake reports 25 a second */
    double start, stop;            /* s; stop < 0: none */
    size_t repeats;                /* pictures delivered again before the stop */
    int64_t firstRepeat;           /* ms, when there are any */
    int64_t end;                   /* the end of stream, ms */
};

/* Pictures every 40 ms from from to to (both included). */
std::vector<int64_t> run(int64_t from, int64_t to)
{
    std::vector<int64_t> t;
    for (int64_t x = from; x <= to; x += 40)
        t.push_back(x);
    return t;
}

std::vector<int64_t> join(std::vector<int64_t> a, const std::vector<int64_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> list = {
        /* Paused after 1.96 s, on again at 10 s: the stop at 5 s gets the
         * picture of 1.96 s every 40 ms from 5 s back, the last a picture
         * before it. */
        {"stop_inside_pause", join(run(0, 1960), run(10000, 11000)), 0, 5.0, 75, 2000, 5000},
        /* The stop not on the pictures' grid (times exact in binary, as
         * the stop is taken in whole milliseconds): still a picture before
         * it. */
        {"stop_off_the_grid", join(run(0, 1960), run(10000, 11000)), 0, 5.015625, 75, 2015, 5015},
        /* Over a picture and a half after the last one: one more. */
        {"stop_just_after_pause_begins", join(run(0, 1960), run(10000, 11000)), 0, 2.046875, 1, 2006, 2046},
        /* Within a picture and a half: the last picture reaches the stop. */
        {"stop_within_the_last_picture", join(run(0, 1960), run(10000, 11000)), 0, 2.015625, 0, 0, 2015},
        /* Pictures throughout: nothing is delivered twice. */
        {"stop_among_pictures", run(0, 4000), 0, 2.0, 0, 0, 2000},
        /* The track ends before the stop: it ends there, nothing to hold. */
        {"track_ends_before_stop", run(0, 1960), 0, 5.0, 0, 0, 2000},
        /* A run without a stop shows the picture until the next one. */
        {"no_stop", join(run(0, 1960), run(10000, 10040)), 0, -1, 0, 0, 10080},
    };
    return list;
}

class ReaderStopFill : public testing::TestWithParam<Case>
{
protected:
    void SetUp() override { registerFakeImporters(); }
    void TearDown() override { factory->Release(); }
    IFK_ComponentFactory* factory = makeFactory();
};

TEST_P(ReaderStopFill, HoldsTheLastPictureToTheStop)
{
    const Case& c = GetParam();
    FakeImporter* fake = new FakeImporter("mp4");
    fake->audio.present = false;
    fake->video.times = c.pictures;
    g_nextFake = fake;
    IFK_Properties* bag = makeBag("x.mp4", "mp4", c.start, c.stop);
    OS_Error err = 0;
    FI_QuirnFileSource* source = new FI_QuirnFileSource(factory, bag, &err);
    source->AddRef();
    bag->Release();
    ASSERT_EQ(0u, err);
    IFK_SourceStream* video = nullptr;
    ASSERT_EQ(0u, source->GetStream(FK_STREAM_VIDEO, 0, &video));
    RecordingReceiver* r = new RecordingReceiver();
    r->AddRef();
    video->SetOutput(r);
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_TRUE(waitFor([&] { return r->ended(); }));
    video->Stop();
    const auto seen = r->snapshot();

    std::vector<int64_t> own;
    for (int64_t t : c.pictures)
        if (c.stop < 0 || t < static_cast<int64_t>(c.stop * 1000))
            own.push_back(t);
    ASSERT_EQ(own.size() + c.repeats + 1, seen.size());
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(own[i], seen[i].time) << i;
    for (size_t k = 0; k < c.repeats; ++k) {
        const auto& s = seen[own.size() + k];
        EXPECT_EQ(c.firstRepeat + static_cast<int64_t>(k) * 40, s.time) << k;
        /* The same picture as the last one read, lent as every picture is. */
        EXPECT_EQ(seen[own.size() - 1].data, s.data) << k;
        EXPECT_EQ(seen[own.size() - 1].size, s.size) << k;
        EXPECT_TRUE(s.lent) << k;
        EXPECT_FALSE(s.endOfStream) << k;
    }
    EXPECT_TRUE(seen.back().endOfStream);
    EXPECT_EQ(c.end, seen.back().time);
    video->Release();
    /* Every frame went back to the track, the one held for the fill too
     * (the importer goes with the source). */
    EXPECT_EQ(0, fake->outstanding.load());
    source->Release();
    r->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderStopFill, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

/* A receiver that refuses a picture of the fill ends the stream there, with
 * no end of stream, as a refused picture does; the held one goes back. */
TEST(ReaderStopFillRefused, EndsWithoutEndOfStream)
{
    registerFakeImporters();
    IFK_ComponentFactory* factory = makeFactory();
    FakeImporter* fake = new FakeImporter("mp4");
    fake->audio.present = false;
    fake->video.times = join(run(0, 400), run(10000, 10400));
    g_nextFake = fake;
    IFK_Properties* bag = makeBag("x.mp4", "mp4", 0, 5.0);
    OS_Error err = 0;
    FI_QuirnFileSource* source = new FI_QuirnFileSource(factory, bag, &err);
    source->AddRef();
    bag->Release();
    ASSERT_EQ(0u, err);
    IFK_SourceStream* video = nullptr;
    ASSERT_EQ(0u, source->GetStream(FK_STREAM_VIDEO, 0, &video));
    RecordingReceiver* r = new RecordingReceiver();
    r->AddRef();
    r->refuseAfter = 14; /* 11 pictures, then 3 of the fill */
    video->SetOutput(r);
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_TRUE(waitFor([&] { return r->snapshot().size() >= 15; }));
    video->Stop();
    const auto seen = r->snapshot();
    ASSERT_EQ(15u, seen.size());
    EXPECT_FALSE(seen.back().endOfStream);
    video->Release();
    EXPECT_EQ(0, fake->outstanding.load());
    source->Release();
    r->Release();
    factory->Release();
}

} // namespace
