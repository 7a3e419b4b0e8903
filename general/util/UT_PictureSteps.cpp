/* Steps between pictures. */
#include "UT_PictureSteps.h"

#include <algorithm>
#include <vector>

bool UT_IsTimeJump(double step, double usualStep)
{
    return step > UT_kShortestJump && (usualStep <= 0 || step > UT_kJumpSteps * usualStep);
}

double UT_MeanPictureStep(const int64_t* times, size_t count, double unitsPerSecond, size_t* jumps)
{
    if (jumps)
        *jumps = 0;
    if (!times || count < 2 || !(unitsPerSecond > 0))
        return 0;
    std::vector<int64_t> steps(count - 1);
    for (size_t i = 1; i < count; ++i)
        steps[i - 1] = times[i] - times[i - 1];
    /* The median: half the steps are at most this long, so a jump, however
     * long, never moves it, and at least half the steps always count. */
    std::vector<int64_t> sorted(steps);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double usual = static_cast<double>(sorted[sorted.size() / 2]) / unitsPerSecond;
    double sum = 0;
    size_t kept = 0;
    for (int64_t step : steps) {
        if (UT_IsTimeJump(static_cast<double>(step) / unitsPerSecond, usual)) {
            if (jumps)
                ++*jumps;
            continue;
        }
        sum += static_cast<double>(step);
        ++kept;
    }
    return kept > 0 ? sum / static_cast<double>(kept) : 0;
}
