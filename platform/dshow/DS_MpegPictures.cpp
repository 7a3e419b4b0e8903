/* The pictures of an MPEG-2 or H.264 stream (DS_MpegPictures.h). */
#include "DS_MpegPictures.h"

#include <algorithm>
#include <cstring>

namespace ds {

namespace {

/* The bytes of a unit's header kept to read it: an H.264 sequence
 * parameter set with its scaling lists fits, a slice header does with
 * room to spare. */
constexpr size_t kSpsBytes = 1024;
constexpr size_t kSliceBytes = 64;

/* Bits of an H.264 NAL unit's payload (its emulation prevention bytes
 * taken out); reading past the end fails the reader, not the caller. */
class Bits {
public:
    Bits(const uint8_t* p, size_t n)
    {
        m_data.reserve(n);
        int zeros = 0;
        for (size_t i = 0; i < n; ++i) {
            if (zeros >= 2 && p[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = p[i] == 0 ? zeros + 1 : 0;
            m_data.push_back(p[i]);
        }
    }
    bool ok() const { return m_ok; }
    uint32_t u(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (m_at >= m_data.size() * 8) {
                m_ok = false;
                return 0;
            }
            v = (v << 1) | ((m_data[m_at >> 3] >> (7 - (m_at & 7))) & 1);
            ++m_at;
        }
        return v;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (m_ok && u(1) == 0)
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        if (!m_ok)
            return 0;
        return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + u(zeros));
    }
    int32_t se()
    {
        const uint32_t k = ue();
        return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }

private:
    std::vector<uint8_t> m_data;
    size_t m_at = 0;
    bool m_ok = true;
};

bool highProfile(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

} // namespace

void DS_PictureReader::feed(const uint8_t* data, size_t size, int64_t unit)
{
    size_t i = 0;
    while (i < size) {
        const uint8_t b = data[i];
        if (m_afterPrefix) {
            m_afterPrefix = false;
            m_zeros = 0;
            startCode(b, unit);
            ++i;
            continue;
        }
        /* A unit's first bytes are kept (the next unit's prefix may end
         * them: its headers are read from their start); and the first two
         * bytes of these may end a prefix begun in the bytes before. */
        const bool keep = m_open && m_bytes.size() < m_want;
        if (keep || i < 2) {
            if (keep)
                m_bytes.push_back(b);
            if (b == 1 && m_zeros >= 2)
                m_afterPrefix = true;
            m_zeros = b == 0 ? std::min(m_zeros + 1, 2) : 0;
            ++i;
            continue;
        }
        /* Nothing to keep: on to the next byte 1 that ends a prefix (two
         * zeros before it). Coded pictures hold a byte 1 about every 256:
         * memchr's wide compares find it at the speed of reading memory. */
        size_t j = i;
        for (;;) {
            const uint8_t* one = static_cast<const uint8_t*>(memchr(data + j, 1, size - j));
            if (!one) {
                j = size;
                break;
            }
            j = static_cast<size_t>(one - data);
            if (data[j - 1] == 0 && data[j - 2] == 0)
                break;
            ++j;
        }
        if (j >= size) {
            m_zeros = data[size - 1] != 0 ? 0 : data[size - 2] != 0 ? 1 : 2;
            return;
        }
        m_afterPrefix = true;
        m_zeros = 0;
        i = j + 1;
    }
}

void DS_PictureReader::finish()
{
    unitEnds();
    m_afterPrefix = false;
    m_zeros = 0;
}

void DS_PictureReader::startCode(uint8_t code, int64_t unit)
{
    unitEnds();
    if (m_coding == Unknown) {
        /* Only a sequence's own header decides: MPEG-4 Part 2 shares
         * MPEG-2's small start codes, HEVC's NAL headers H.264's. */
        if (code == 0xB3)
            m_coding = Mpeg2;
        else if ((code & 0x9F) == 0x07 && (code & 0x60) != 0)
            m_coding = H264;
        else
            return;
    }
    size_t want = 0;
    if (m_coding == Mpeg2) {
        if (code == 0x00)
            want = 2;
        else if (code == 0xB8) {
            ++m_period;
            m_lastReference = -1; /* a group begins with a picture, never a second field */
        }
        else if (code == 0xB3 && m_period < 0)
            m_period = 0;
    } else {
        const int type = code & 0x1F;
        if (code & 0x80)
            return;
        want = type == 7 ? kSpsBytes : type == 8 ? 16 : (type == 1 || type == 5) ? kSliceBytes : 0;
    }
    if (want == 0)
        return;
    m_open = true;
    m_code = code;
    m_unit = unit;
    m_want = want;
    m_bytes.clear();
}

void DS_PictureReader::unitEnds()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_coding == Mpeg2)
        mpeg2Unit();
    else
        h264Unit();
}

void DS_PictureReader::emit(int32_t period, int32_t order)
{
    if (m_found)
        m_found(m_unit, DS_MpegPicture{period, order});
}

/* ISO/IEC 13818-2 6.2.3: a picture header's temporal reference (10 bits)
 * and coding type. Both fields of a frame carry its temporal reference:
 * the second is no picture of its own. */
void DS_PictureReader::mpeg2Unit()
{
    if (m_code != 0x00 || m_bytes.size() < 2)
        return;
    const int reference = (m_bytes[0] << 2) | (m_bytes[1] >> 6);
    if (reference == m_lastReference)
        return;
    m_lastReference = reference;
    emit(m_period, reference);
}

/* ITU-T H.264 7.3.2.1 (sequence parameter set), 7.3.2.2 (picture
 * parameter set), 7.3.3 (slice header) and 8.2.1 (picture order count). */
void DS_PictureReader::h264Unit()
{
    const int type = m_code & 0x1F;
    Bits b(m_bytes.data(), m_bytes.size());
    if (type == 7) {
        const uint32_t profile = b.u(8);
        b.u(16);
        const uint32_t id = b.ue();
        Sps s;
        if (highProfile(profile)) {
            const uint32_t chroma = b.ue();
            if (chroma == 3)
                s.separateColourPlane = b.u(1);
            b.ue();
            b.ue();
            b.u(1);
            if (b.u(1)) {
                for (int i = 0; i < (chroma == 3 ? 12 : 8) && b.ok(); ++i) {
                    if (!b.u(1))
                        continue;
                    int last = 8, next = 8;
                    for (int j = 0; j < (i < 6 ? 16 : 64) && b.ok(); ++j) {
                        if (next != 0)
                            next = (last + b.se() + 256) % 256;
                        last = next == 0 ? last : next;
                    }
                }
            }
        }
        const uint32_t frameNum = b.ue();
        s.pocType = static_cast<int>(b.ue());
        if (s.pocType == 0) {
            const uint32_t lsb = b.ue();
            if (lsb > 12)
                return;
            s.log2MaxPocLsb = static_cast<int>(lsb) + 4;
        } else if (s.pocType == 1) {
            b.u(1);
            b.se();
            b.se();
            const uint32_t cycle = b.ue();
            if (cycle > 255)
                return;
            for (uint32_t i = 0; i < cycle && b.ok(); ++i)
                b.se();
        } else if (s.pocType != 2) {
            return;
        }
        b.ue();
        b.u(1);
        b.ue();
        b.ue();
        s.frameMbsOnly = b.u(1);
        if (!b.ok() || id > 31 || frameNum > 12)
            return;
        s.log2MaxFrameNum = static_cast<int>(frameNum) + 4;
        m_sps[static_cast<int>(id)] = s;
        return;
    }
    if (type == 8) {
        const uint32_t pps = b.ue(), sps = b.ue();
        if (b.ok() && pps <= 255 && sps <= 31)
            m_pps[static_cast<int>(pps)] = static_cast<int>(sps);
        return;
    }
    /* A slice: a picture begins with its first macroblock. */
    if (b.ue() != 0 || !b.ok())
        return;
    b.ue();
    const auto pps = m_pps.find(static_cast<int>(b.ue()));
    const auto sps = pps == m_pps.end() ? m_sps.end() : m_sps.find(pps->second);
    if (!b.ok() || sps == m_sps.end()) {
        emit(-1, 0);
        return;
    }
    const Sps& s = sps->second;
    if (s.separateColourPlane)
        b.u(2);
    const int frameNum = static_cast<int>(b.u(s.log2MaxFrameNum));
    bool field = false, bottom = false;
    if (!s.frameMbsOnly) {
        field = b.u(1);
        if (field)
            bottom = b.u(1);
    }
    const bool idr = type == 5;
    if (idr)
        b.ue();
    int64_t lsb = 0;
    if (s.pocType == 0)
        lsb = b.u(s.log2MaxPocLsb);
    if (!b.ok()) {
        emit(-1, 0);
        return;
    }
    /* The second field of a pair is part of the first's picture. */
    const bool second = field && m_lastField && !m_lastSecond && frameNum == m_lastFrameNum && bottom != m_lastBottom;
    m_lastField = field;
    m_lastBottom = bottom;
    m_lastSecond = second;
    m_lastFrameNum = frameNum;
    if (idr) {
        ++m_period;
        m_prevPocMsb = m_prevPocLsb = 0;
        m_decoded = 0;
    }
    if (second)
        return;
    const bool reference = (m_code & 0x60) != 0;
    if (m_period < 0) {
        emit(-1, 0); /* before the first IDR picture, its order counts from nothing seen */
        return;
    }
    if (s.pocType == 0) {
        const int64_t max = int64_t(1) << s.log2MaxPocLsb;
        int64_t msb = m_prevPocMsb;
        if (lsb < m_prevPocLsb && m_prevPocLsb - lsb >= max / 2)
            msb += max;
        else if (lsb > m_prevPocLsb && lsb - m_prevPocLsb > max / 2)
            msb -= max;
        if (reference) {
            m_prevPocMsb = msb;
            m_prevPocLsb = lsb;
        }
        emit(m_period, static_cast<int32_t>(msb + lsb));
    } else if (s.pocType == 2) {
        emit(m_period, m_decoded++); /* presented in decoding order */
    } else {
        emit(-1, 0);
    }
}

} // namespace ds
