#include "AU_MP4OutputSession.h"

#include <string.h>

#include <new>

OS_Error AU_MP4OutputSession::setProfiles(uint8_t od, uint8_t scene, uint8_t audio, uint8_t visual, uint8_t graphics)
{
    const uint8_t p[5] = {od, scene, audio, visual, graphics};
    memcpy(m_profiles, p, 5);
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputSession::setDuration(int64_t duration)
{
    m_duration = duration;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputSession::addUserData(uint32_t type, const char* text)
{
    try {
        m_userData.emplace_back(type, text ? text : "");
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    return OS_ERR_NONE;
}
