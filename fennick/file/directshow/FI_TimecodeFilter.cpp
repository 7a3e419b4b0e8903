/* MPEG-2 group-of-pictures timecodes (ISO/IEC 13818-2, 6.2.2.6). */
#include "FI_TimecodeFilter.h"

#include "OS_Log.h"

namespace {
const char kSourceFile[] = "fennick\\file\\directshow\\FI_TimecodeFilter";
}

void FI_TimecodeFilter::resetTimecode()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_anchorTime = -1;
    m_pictureCounter = 0;
    m_count = 0;
    m_delivered = 0;
}

void FI_TimecodeFilter::setFrameRate(double rate)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_rate = rate;
}

int FI_TimecodeFilter::queued()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_count;
}

void FI_TimecodeFilter::parse(const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        switch (m_state) {
        case 0:
        case 1:
            m_state = b == 0 ? m_state + 1 : 0;
            break;
        case 2:
            m_state = b == 1 ? 3 : (b == 0 ? 2 : 0);
            break;
        case 3:
            if (b == 0xB8) {
                m_state = 4;
            } else {
                m_state = 0;
                if (b == 0) {
                    std::lock_guard<std::mutex> g(m_lock);
                    ++m_pictureCounter; /* picture start code */
                }
            }
            break;
        default: /* 4..7: the four bytes after the group start code */
            m_header[m_state - 4] = b;
            if (++m_state == 8) {
                decodeHeader();
                m_state = 0;
            }
            break;
        }
    }
}

void FI_TimecodeFilter::decodeHeader()
{
    std::lock_guard<std::mutex> g(m_lock);
    const int h0 = m_header[0], h1 = m_header[1], h2 = m_header[2], h3 = m_header[3];
    const int hours = (h0 >> 2) & 0x1F;
    const int minutes = ((h0 & 0x3) << 4) | ((h1 >> 4) & 0xF);
    const int secs = ((h1 & 0x7) << 3) | ((h2 >> 5) & 0x7);
    const int pics = ((h2 & 0x1F) << 1) | ((h3 >> 7) & 0x1);
    int S = secs + 60 * (minutes + 60 * hours);
    int P = pics;
    if (m_count >= kQueueSize)
        return;
    if ((h0 & 0x80) && m_rate > 29.95 && m_rate <= 29.985) {
        int e = 30 * S + P;
        if (e % 1800 <= 1 && e % 18000 > 1)
            OS_LogWarning("TC", kSourceFile, __LINE__, "Timecode %d:%02d is forbidden in drop frame mode!", S, P);
        e = e % 2592000;
        const int f = e - 2 * (e / 1800 - e / 18000);
        S = f / 30;
        P = f % 30;
    }
    m_position[m_count] = m_pictureCounter;
    m_seconds[m_count] = S;
    m_pictures[m_count] = P;
    ++m_count;
}

bool FI_TimecodeFilter::getTimecode(int64_t ms, int* seconds, int* picture)
{
    std::lock_guard<std::mutex> g(m_lock);
    bool ok = false;
    if (m_count > 0 && m_delivered == m_position[0]) {
        m_anchorTime = ms;
        m_anchorSeconds = m_seconds[0];
        m_anchorPicture = m_pictures[0];
        *seconds = m_anchorSeconds;
        *picture = m_anchorPicture;
        for (int i = 1; i < m_count; ++i) {
            m_position[i - 1] = m_position[i];
            m_seconds[i - 1] = m_seconds[i];
            m_pictures[i - 1] = m_pictures[i];
        }
        --m_count;
        ok = true;
    } else if (m_anchorTime >= 0 && ms >= m_anchorTime && m_rate > 0) {
        const double x = m_anchorSeconds * m_rate + m_anchorPicture + static_cast<double>(ms - m_anchorTime) * m_rate * 0.001;
        const int s = static_cast<int>((x + 0.5) / m_rate);
        *seconds = s;
        *picture = static_cast<int>((x - s * m_rate) + 0.5);
        ok = true;
    }
    ++m_delivered;
    return ok;
}
