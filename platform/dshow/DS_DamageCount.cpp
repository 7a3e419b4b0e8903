#include "DS_DamageCount.h"

#include <algorithm>

namespace ds {

void DS_DamageCount::startRun()
{
    m_counted = 0;
    m_resettle = true;
}

void DS_DamageCount::packet(int64_t pos, const std::function<bool(int64_t, int64_t)>& broken)
{
    if (m_resettle.exchange(false)) {
        settle(-1, -1);
        m_lastPos = -1;
    }
    if (pos < 0)
        return;
    if (m_lastPos >= 0) {
        const int64_t from = std::min(m_lastPos, pos), to = std::max(m_lastPos, pos);
        if (broken(from, to))
            settle(from, to);
    }
    m_lastPos = pos;
}

void DS_DamageCount::refused(int64_t pos)
{
    if (m_video && m_refusing)
        return;
    m_refusing = true;
    damaged(pos);
}

void DS_DamageCount::damaged(int64_t pos)
{
    if (!m_settling && !(pos >= 0 && pos >= m_breakFrom && pos <= m_breakTo))
        ++m_held;
}

void DS_DamageCount::clean(int64_t pos)
{
    if (m_settling && pos >= 0 && pos <= m_breakTo)
        return;
    m_settling = false;
    m_counted += m_held;
    m_held = 0;
}

void DS_DamageCount::settle(int64_t from, int64_t to)
{
    m_settling = true;
    m_breakFrom = from;
    m_breakTo = to;
    m_held = 0;
    m_refusing = false;
}

} // namespace ds
