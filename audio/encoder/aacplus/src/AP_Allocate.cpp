// The library's one way to the C allocator. A test can make a chosen
// allocation fail, which is the only way to reach the creators' clean-up paths.
#include <cstdlib>

#include "ap_internal.h"

thread_local int32_t AP_allocFailCountdown = 0;

namespace {

bool ThisOneFails()
{
    if (AP_allocFailCountdown <= 0)
        return false;
    return --AP_allocFailCountdown == 0;
}

}  // namespace

void* AP_Calloc(size_t count, size_t size)
{
    if (ThisOneFails())
        return nullptr;
    return std::calloc(count, size);
}

void* AP_Malloc(size_t bytes)
{
    if (ThisOneFails())
        return nullptr;
    return std::malloc(bytes);
}

void* AP_Realloc(void* block, size_t bytes)
{
    if (ThisOneFails())
        return nullptr;
    return std::realloc(block, bytes);
}
