#include <gtest/gtest.h>

#include <vector>

#include "UT_PictureSteps.h"

namespace {

/* count pictures every step units from start. */
std::vector<int64_t> run(int64_t start, int64_t step, int count)
{
    std::vector<int64_t> t;
    for (int i = 0; i < count; ++i)
        t.push_back(start + step * i);
    return t;
}

std::vector<int64_t> join(std::vector<int64_t> a, const std::vector<int64_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct StepCase
{
    const char* name;
    std::vector<int64_t> times;
    double unitsPerSecond;
    double mean;
    size_t jumps;
};

TEST(PictureSteps, TheMeanStepLeavesOutOnlyTheJumps)
{
    const StepCase cases[] = {
        {"constant 25 a second at 90 kHz", run(0, 3600, 50), 90000, 3600, 0},
        // A phone in low light: steps of one, two and three 30th of a second.
        {"irregular steps", {0, 33, 100, 133, 233, 266, 300, 400}, 1000, 400.0 / 7, 0},
        {"a jump of 30 s", join(run(0, 40, 100), run(34000, 40, 100)), 1000, 40, 1},
        {"two jumps of 300 s", join(join(run(0, 40, 10), run(300400, 40, 10)), run(601000, 40, 10)), 1000, 40, 2},
        // Longer than five steps but under a second: a pause a player
        // hardly shows, part of the rate.
        {"0.9 s gap", join(run(0, 40, 10), run(1260, 40, 10)), 1000, 1620.0 / 19, 0},
        // Over a second but within five of the slide show's own steps.
        {"slide show with a 4 s slide", {0, 1000, 2000, 6000, 7000, 8000}, 1000, 1600, 0},
        {"slide show with a 6 s gap", {0, 1000, 2000, 8000, 9000, 10000}, 1000, 1000, 1},
        {"two pictures 10 s apart", {0, 10000}, 1000, 10000, 0},
        {"one picture", {5}, 1000, 0, 0},
    };
    for (const StepCase& c : cases) {
        size_t jumps = 99;
        EXPECT_DOUBLE_EQ(c.mean, UT_MeanPictureStep(c.times.data(), c.times.size(), c.unitsPerSecond, &jumps))
            << c.name;
        EXPECT_EQ(c.jumps, jumps) << c.name;
    }
    EXPECT_EQ(0, UT_MeanPictureStep(nullptr, 0, 1000, nullptr));
}

TEST(PictureSteps, AJumpIsLongerThanASecondAndThanFiveUsualSteps)
{
    struct Case
    {
        double step, usual;
        bool jump;
    } cases[] = {
        {1.0, 0.04, false}, {1.001, 0.04, true}, {0.5, 0.04, false}, {30, 0.04, true},
        {5.0, 1.0, false},  {5.001, 1.0, true},  {2.0, 0, true},     {0.9, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.jump, UT_IsTimeJump(c.step, c.usual)) << c.step << " s after " << c.usual << " s";
}

} // namespace
