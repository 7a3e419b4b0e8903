// Test-only setter of the allocation countdown; compiled into the test build only.
#include "ap_test_alloc.h"

#include "ap_internal.h"

void AP_FailAllocationForTesting(int32_t n)
{
    AP_allocFailCountdown = n > 0 ? n : 0;
}
