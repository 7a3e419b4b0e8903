// Test-only control of the library's allocations.
#pragma once

#include <cstdint>

// The n-th allocation from now fails (1: the next one); 0 turns it off.
void AP_FailAllocationForTesting(int32_t n);
