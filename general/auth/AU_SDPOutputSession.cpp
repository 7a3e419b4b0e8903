#include "AU_SDPOutputSession.h"

#include <new>

OS_Error AU_SDPOutputSession::addAlternativePair(uint32_t first, uint32_t second)
{
    try {
        m_pairs.emplace_back(first, second);
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    return OS_ERR_NONE;
}
