// Period counter: says in which frames data repeated at a fixed interval in
// time (SBR header, LATM stream mux configuration) is due.
#include <cstdlib>

#include "ap_internal.h"

AP_Counter* AP_CounterCreate()
{
    return static_cast<AP_Counter*>(AP_Calloc(1, sizeof(AP_Counter)));
}

void AP_CounterDestroy(AP_Counter** slot)
{
    if (!slot || !*slot)
        return;
    AP_Counter* counter = *slot;
    *slot = nullptr;
    std::free(counter);
}

int32_t AP_CounterSetup(AP_Counter* counter, float periodSeconds, float offsetSeconds, int32_t sampleRate,
                        int32_t frameLength)
{
    if (!counter)
        return -1;
    // Products in double precision: exact for every rate and period in use.
    if (periodSeconds <= 0.0f) {
        counter->period = 1;
        counter->value = 0;
        counter->step = 0;
    } else {
        int32_t period = static_cast<int32_t>(static_cast<double>(periodSeconds) * sampleRate + 0.5);
        counter->period = period < frameLength ? frameLength : period;
        counter->step = frameLength;
    }
    const int32_t period = counter->period;
    int32_t g;
    if (offsetSeconds >= 0.0f) {
        g = static_cast<int32_t>(static_cast<double>(offsetSeconds) * sampleRate + 0.5) % period;
    } else {
        int32_t shift = static_cast<int32_t>(static_cast<double>(offsetSeconds) * sampleRate - 0.5);
        g = period - ((frameLength - shift - 1) % period);
    }
    counter->value = g < period / 3 ? g + period : g;
    counter->due = 1;
    counter->started = 1;
    return 0;
}

int32_t AP_CounterIsDue(const AP_Counter* counter)
{
    return counter->due;
}

int32_t AP_CounterStep(AP_Counter* counter)
{
    int32_t a = counter->value;
    if (a <= 0)
        a += counter->period;
    counter->value = a - counter->step;
    counter->due = counter->value <= 0 ? 1 : 0;
    return 0;
}
