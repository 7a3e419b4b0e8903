// i^(4/3) for every quantised magnitude up to 8191, with the exponent as the
// single-precision value of 4/3 (1.3333333730697632).
#include <cmath>
#include <mutex>

#include "ap_internal.h"

float AP_pow43Table[8192];

void AP_InitPow43Table()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const double e = static_cast<double>(4.0f / 3.0f);
        for (int32_t i = 0; i < 8192; ++i)
            AP_pow43Table[i] = static_cast<float>(std::pow(static_cast<double>(i), e));
    });
}
