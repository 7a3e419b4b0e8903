/* The frame-rate converter's grid on time lines of every shape: each slot
 * of the output grid shows the picture the input shows at that slot's time,
 * whether pictures last several output periods, less than one, or come at
 * irregular times; the number of pictures is that of the slots up to the
 * end. The expected pictures are worked out here from the time line alone:
 * a slot shows the last picture that began by its time. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TX_FrameRateFilters.h"
#include "TX_TestHelpers.h"

namespace {

struct Line
{
    std::string name;
    double inputRate;  // what the format says
    double outputRate;
    std::vector<int64_t> times;  // ms
    int64_t end = 0;             // ms, the end of stream's time
};

/* How long after a slot a picture may begin and still be shown at it (ms):
 * half an input period, never half an output period. */
double halfInput(const Line& line)
{
    return std::min(1000.0 / line.inputRate, 1000.0 / line.outputRate) / 2;
}

/* The slots' pictures: for each slot before the end, the first picture that
 * begins from the slot's time to less than half an input period after it
 * (the nearest to it), else the last that began before it (a time rounded
 * to the millisecond counts as the exact one). The time lines keep every
 * picture either on a slot or more than three milliseconds from a slot and
 * from half an input period after one, and the end too: a slot less than
 * half an input period before the end is left out. */
std::vector<std::pair<int64_t, int>> expectedSlots(const Line& line)
{
    std::vector<std::pair<int64_t, int>> slots;
    const double period = 1000.0 / line.outputRate;
    const double late = halfInput(line);
    for (int64_t k = 0;; ++k) {
        const double exact = static_cast<double>(k) * period;
        if (exact + late >= static_cast<double>(line.end))
            break;
        /* The first picture from the slot to half an input period after it
         * goes out at once and keeps it. */
        int near = -1, shown = 0;
        for (size_t i = 0; i < line.times.size(); ++i) {
            const double t = static_cast<double>(line.times[i]);
            if (near < 0 && t >= exact - 1 && t < exact + late)
                near = static_cast<int>(i);
            if (t < exact)
                shown = static_cast<int>(i);
        }
        if (near >= 0)
            shown = near;
        slots.emplace_back(std::llround(exact), shown);
    }
    return slots;
}

/* Moves a time off the slots' neighbourhood (more than 3 ms from any, and
 * from the last moment a picture still counts at one) or onto the slot
 * itself, as a recorder's times would be either. */
int64_t placed(double t, double period, double late, bool onSlot)
{
    const double k = std::round(t / period);
    const double slot = k * period;
    if (onSlot)
        return std::llround(slot);
    if (std::fabs(t - slot) <= 4)
        t = slot + (t < slot ? -5 : 5);
    const double border = std::floor(t / period) * period + late;
    if (std::fabs(t - border) <= 4)
        t = border + 5;
    return std::llround(t);
}

/* A time line: the first two pictures a period of the input apart (so that
 * the grid runs from 0), then steps drawn from [shortest, longest] ms, a
 * quarter of the pictures on a slot. */
Line generated(const std::string& name, double in, double out, unsigned seed, double shortest, double longest,
               int pictures)
{
    Line line{name, in, out, {}, 0};
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> step(shortest, longest);
    std::uniform_int_distribution<int> quarter(0, 3);
    const double period = 1000.0 / out;
    const double late = halfInput(line);
    line.times = {0, std::llround(1000.0 / in)};
    double t = static_cast<double>(line.times.back());
    while (static_cast<int>(line.times.size()) < pictures) {
        t += step(random);
        const int64_t at = placed(t, period, late, quarter(random) == 0);
        if (at > line.times.back())
            line.times.push_back(at);
    }
    do {
        t += step(random);
        line.end = placed(t, period, late, quarter(random) == 0);
    } while (line.end <= line.times.back() + 4);
    return line;
}

/* The pictures of a 30 a second recorder that holds one picture 100 ms
 * (two pictures left out after it), at each offset on the 15 a second grid:
 * the held picture begins on a slot, between two, or just after one. */
Line heldPicture(int firstHeld, int frames)
{
    Line line{"held from picture " + std::to_string(firstHeld), 30, 15, {}, 0};
    for (int i = 0; i < frames; ++i)
        if (i != firstHeld + 1 && i != firstHeld + 2)
            line.times.push_back(std::llround(i * 1000.0 / 30));
    line.end = std::llround(frames * 1000.0 / 30);
    return line;
}

std::vector<Line> lines()
{
    std::vector<Line> all;
    /* The report's clip: 40 s at 30 a second, the white picture at 38.5 s
     * for 100 ms, at 15 a second. */
    Line white = heldPicture(1155, 1200);
    white.name = "white picture at 38.5 s";
    all.push_back(white);
    for (int first : {30, 31, 32, 33})
        all.push_back(heldPicture(first, 90));
    /* Pictures of several periods (a slide show within a 30 a second
     * stream, steps of 1 to 6 output periods), of less than one, and
     * irregular (a phone dropping pictures in low light). */
    const unsigned seeds[] = {1, 2, 3};
    for (unsigned seed : seeds) {
        const std::string s = " seed " + std::to_string(seed);
        all.push_back(generated("several periods 30 to 15" + s, 30, 15, seed, 67, 400, 200));
        all.push_back(generated("several periods 25 to 10" + s, 25, 10, seed, 100, 600, 150));
        all.push_back(generated("less than one period 60 to 15" + s, 60, 15, seed, 5, 60, 600));
        all.push_back(generated("less than one period 30 to 10" + s, 30, 10, seed, 10, 95, 400));
        all.push_back(generated("irregular 30 to 15" + s, 30, 15, seed, 5, 250, 400));
        all.push_back(generated("irregular 25 to 24" + s, 25, 24, seed, 20, 120, 400));
        all.push_back(generated("irregular 50 to 15" + s, 50, 15, seed, 3, 300, 400));
    }
    return all;
}

struct Got
{
    std::vector<std::pair<int64_t, int>> pictures;  // time and picture index
    bool ended = false;
};

Got run(const Line& line, bool mayModify, bool lent, int pass)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setBool("canModifySamples", mayModify ? 1 : 0);
    bag->setDouble("framerateConverterFramerate", line.outputRate);
    txtest::Rig<TX_FrameRateConverter> rig(new TX_FrameRateConverter(bag));
    bag->Release();
    Got got;
    EXPECT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, line.inputRate)));
    for (int p = 0; p <= pass; ++p) {
        rig.out.got.clear();
        EXPECT_EQ(0u, rig.filter->Start(p));
        for (size_t i = 0; i < line.times.size(); ++i) {
            /* The picture's index in its first two bytes. */
            std::vector<uint8_t> bytes(24, 0);
            bytes[0] = static_cast<uint8_t>(i & 0xFF);
            bytes[1] = static_cast<uint8_t>(i >> 8);
            CFK_MediaSample* s = txtest::sample(bytes, line.times[i]);
            if (lent)
                s->setFlags(FK_SAMPLE_LENT, 1);
            EXPECT_EQ(0u, rig.filter->ProcessSample(s));
            /* A lent picture's buffer is refilled once the call returns. */
            if (lent)
                memset(s->getData(), 0xDD, s->getSize());
            s->Release();
        }
        EXPECT_EQ(0u, rig.push({}, line.end, FK_SAMPLE_END_OF_STREAM));
    }
    for (const auto& g : rig.out.got) {
        if (g.flags & FK_SAMPLE_END_OF_STREAM) {
            got.ended = true;
            continue;
        }
        got.pictures.emplace_back(g.time, g.data.size() >= 2 ? g.data[0] | (g.data[1] << 8) : -1);
    }
    return got;
}

TEST(FrameRateConverterSlots, EverySlotShowsThePictureInForceAtItsTime)
{
    for (const Line& line : lines()) {
        const auto want = expectedSlots(line);
        for (const bool mayModify : {false, true}) {
            for (const bool lent : {false, true}) {
                const int pass = lent ? 1 : 0;  // a second pass repeats the first
                SCOPED_TRACE(testing::Message() << line.name << (mayModify ? ", may modify" : "")
                                                << (lent ? ", lent, second pass" : ""));
                const Got got = run(line, mayModify, lent, pass);
                EXPECT_TRUE(got.ended);
                ASSERT_EQ(want.size(), got.pictures.size());
                for (size_t k = 0; k < want.size(); ++k) {
                    EXPECT_EQ(want[k].first, got.pictures[k].first) << "slot " << k;
                    ASSERT_EQ(want[k].second, got.pictures[k].second)
                        << "slot " << k << " at " << want[k].first << " ms";
                }
            }
        }
    }
}

TEST(FrameRateConverterSlots, TheHeldWhitePictureIsShown)
{
    /* The 40 s clip: 600 slots at 15 a second, the slot at 38.533 s shows
     * the picture that began at 38.5 s. */
    const Line white = heldPicture(1155, 1200);
    const Got got = run(white, true, true, 0);
    ASSERT_EQ(600u, got.pictures.size());
    EXPECT_EQ(38533, got.pictures[578].first);
    EXPECT_EQ(1155, got.pictures[578].second);
    EXPECT_EQ(38467, got.pictures[577].first);
    EXPECT_EQ(1154, got.pictures[577].second);
    EXPECT_EQ(38600, got.pictures[579].first);
    EXPECT_EQ(1156, got.pictures[579].second);  // the picture of 38.6 s, two left out before it
}

} // namespace
