// The library's one allocation entry point. Tests use the countdown to make
// a chosen allocation fail and so reach every clean-up path of a creator.
#include <atomic>
#include <cstdlib>

#include "ap_internal.h"

namespace {

// Allocations left before the failing one; 0 means none fails.
std::atomic<int32_t> failCountdown{0};

bool FailThisOne()
{
    int32_t left = failCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}

}  // namespace

void AP_FailAllocationForTesting(int32_t n)
{
    failCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

void* AP_Calloc(size_t count, size_t size)
{
    if (FailThisOne())
        return nullptr;
    return std::calloc(count, size);
}

void* AP_Realloc(void* block, size_t size)
{
    if (FailThisOne())
        return nullptr;
    return std::realloc(block, size);
}
