// 16-byte aligned zeroed blocks. The raw allocation's address is kept in the
// 8 bytes just before the block so that AP_FreeAligned can find it; a 64-bit
// address needs the full 8 bytes, hence the 24 bytes of slack.
#include <cstdlib>
#include <cstring>

#include "ap_internal.h"

void* AP_CallocAligned(int32_t bytes)
{
    if (bytes < 0)
        return nullptr;
    auto* raw = static_cast<unsigned char*>(AP_Calloc(static_cast<size_t>(bytes) + 24, 1));
    if (!raw)
        return nullptr;
    uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + 8 + 15) & ~static_cast<uintptr_t>(15);
    auto* block = reinterpret_cast<unsigned char*>(at);
    std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
    return block;
}

void AP_FreeAligned(void* block)
{
    if (!block)
        return;
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<unsigned char*>(block) - sizeof(void*), sizeof(void*));
    if (raw)
        std::free(raw);
}

void AP_FreeAndClear(void** slot)
{
    if (!slot || !*slot)
        return;
    std::free(*slot);
    *slot = nullptr;
}
