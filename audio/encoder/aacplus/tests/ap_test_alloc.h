// Test-only control of the library's allocations.
#pragma once

#include <cstdint>

// The n-th allocation from now on this thread fails (n = 1: the next one);
// 0 turns the countdown off. Test builds only.
void AP_FailAllocationForTesting(int32_t n);
