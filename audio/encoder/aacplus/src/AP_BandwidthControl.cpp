// Cut-off adaptation: a cut-off line that follows a linear rule in the frame
// analysis's control value, moves only by more than a hysteresis and always
// lands on one of the caller's allowed frequencies.
#include <algorithm>
#include <cmath>

#include "ap_internal.h"

namespace {

struct CutoffRow {
    int32_t bitRateFrom;
    int32_t bitRateTo;  // inclusive
    int32_t key;
    float maxFrequency;
    int32_t hysteresisUp;
    int32_t hysteresisDown;
    float offsetFrequency;
    float slopeDivisor;
};

constexpr CutoffRow kRows[] = {
    {16001, 19000, 1, 6000.0f, 4, 4, 3500.0f, 900.0f},
    {19001, 21000, 1, 6750.0f, 5, 5, 3700.0f, 500.0f},
};

}  // namespace

int32_t AP_InitBandwidthControl(AP_BandwidthControl* control, float sampleRate, int32_t bitRate, int32_t mode,
                                float cutoff, const float* frequencies, int32_t* frequencyCount)
{
    const CutoffRow* row = nullptr;
    for (const auto& r : kRows)
        if (bitRate >= r.bitRateFrom && bitRate <= r.bitRateTo && mode == r.key)
            row = &r;
    // A refused set-up keeps no list, so a stray adaptation has nothing to read.
    control->frequencies = nullptr;
    control->frequencyCount = nullptr;
    if (row == nullptr)
        return 1;
    if (frequencies == nullptr || frequencyCount == nullptr)
        return 2;
    if (*frequencyCount < 1)
        return 3;

    const float fs = sampleRate;
    const float h = fs / 2.1f;
    control->minLine = static_cast<int32_t>(std::min(h, cutoff) * 256.0f / fs);
    control->maxLine = static_cast<int32_t>(std::min(row->maxFrequency, h) * 256.0f / fs);
    control->startLine = control->minLine + (control->maxLine - control->minLine) / 2;

    const int32_t v = static_cast<int32_t>(row->maxFrequency * 256.0f / fs);
    const int32_t w = static_cast<int32_t>(cutoff * 256.0f / fs);
    control->slope = static_cast<float>(v - w) / row->slopeDivisor;
    control->offset = static_cast<float>(w + v) * 0.5f + row->offsetFrequency * control->slope;

    control->hysteresisUp = row->hysteresisUp;
    control->hysteresisDown = row->hysteresisDown;
    control->lineWidth = fs * 0.5f / 128.0f;
    control->chosenFrequency = 0.0f;
    control->frequencies = frequencies;
    control->frequencyCount = frequencyCount;
    return 0;
}

void AP_AdaptBandwidth(AP_BandwidthControl* control, float controlValue, int32_t longToShort, int32_t allLong,
                       int32_t* longCutoffLine, int32_t* shortCutoffLine)
{
    if (control->frequencies == nullptr || control->frequencyCount == nullptr || *control->frequencyCount < 1) {
        // Not set up: the cut-off stays where it is.
        *longCutoffLine = longToShort * *shortCutoffLine;
        return;
    }

    float target;
    if (control->startLine != 0) {
        target = static_cast<float>(control->startLine) * control->lineWidth;
        control->startLine = 0;
    } else {
        const int32_t cur = *shortCutoffLine;
        int32_t r = allLong != 0 ? static_cast<int32_t>(control->offset - control->slope * controlValue) : cur;
        if (r < cur && r + control->hysteresisDown >= cur)
            r = cur;
        if (r > cur && cur >= r - control->hysteresisUp)
            r = cur;
        r = std::min(r, control->maxLine);
        target = control->lineWidth * static_cast<float>(std::max(control->minLine, r));
    }

    // Nearest entry of the ascending list; an equal distance moves on.
    const float* list = control->frequencies;
    const int32_t count = *control->frequencyCount;
    int32_t i = 0;
    while (i + 1 < count && std::fabs(list[i + 1] - target) <= std::fabs(list[i] - target))
        ++i;
    control->chosenFrequency = list[i];

    *shortCutoffLine = static_cast<int32_t>(control->chosenFrequency / control->lineWidth + 0.5f);
    *longCutoffLine = longToShort * *shortCutoffLine;
}
