// Byte-level edits of MPEG transport streams as a re-multiplexer leaves
// them: an elementary stream moved to another PID from a point on, the
// program map table announcing it in a new version. Every other byte stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QM_MpegStreams.h"

namespace qmtest {

// CRC-32 of MPEG-2 sections (ISO/IEC 13818-1 annex A: polynomial
// 0x04C11DB7, no reflection, initial value all ones, no final xor).
inline uint32_t mpegSectionCrc(const unsigned char* p, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline int tsPid(const std::string& ts, size_t at)
{
    return (static_cast<unsigned char>(ts[at + 1]) & 0x1F) << 8 | static_cast<unsigned char>(ts[at + 2]);
}

inline void setTsPid(std::string& ts, size_t at, int pid)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(&ts[at]);
    p[1] = static_cast<unsigned char>((p[1] & 0xE0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<unsigned char>(pid & 0xFF);
}

// Where the section a transport packet starts begins (after its pointer
// field), or 0 when it starts none.
inline size_t tsSectionStart(const std::string& ts, size_t at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ts.data()) + at;
    if (p[0] != 0x47 || !(p[1] & 0x40) || !(p[3] & 0x10))
        return 0;
    size_t start = 4 + ((p[3] & 0x20) ? 1u + p[4] : 0u);
    if (start >= kTsPacket)
        return 0;
    start += 1u + p[start];
    return start + 3 <= kTsPacket ? at + start : 0;
}

// The PID of the first program map table the program association table
// names; -1 when there is none.
inline int tsPmtPid(const std::string& ts)
{
    for (size_t at = 0; at + kTsPacket <= ts.size(); at += kTsPacket) {
        const size_t s = tsPid(ts, at) == 0 ? tsSectionStart(ts, at) : 0;
        if (!s || static_cast<unsigned char>(ts[s]) != 0x00)
            continue;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(ts.data()) + s;
        const size_t length = (size_t(p[1] & 0x0F) << 8) | p[2];
        for (size_t e = 8; e + 4 <= 3 + length - 4 && s + e + 4 <= at + kTsPacket; e += 4) {
            const int program = p[e] << 8 | p[e + 1];
            if (program != 0)
                return (p[e + 2] & 0x1F) << 8 | p[e + 3];
        }
    }
    return -1;
}

// Rewrites the program map section at s (within one packet): the
// elementary stream on PID from goes to PID to (and the program clock with
// it when it rode there), the table's version one higher. False when the
// section does not name from or does not fit in its packet.
inline bool remapPmtSection(std::string& ts, size_t s, size_t packetEnd, int from, int to)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(&ts[s]);
    if (p[0] != 0x02)
        return false;
    const size_t length = (size_t(p[1] & 0x0F) << 8) | p[2];
    if (s + 3 + length > packetEnd || length < 13)
        return false;
    const size_t crcAt = 3 + length - 4;
    bool named = false;
    p[5] = static_cast<unsigned char>((p[5] & 0xC1) | ((((p[5] >> 1) & 0x1F) + 1) & 0x1F) << 1);
    if (((p[8] & 0x1F) << 8 | p[9]) == from) {
        p[8] = static_cast<unsigned char>((p[8] & 0xE0) | ((to >> 8) & 0x1F));
        p[9] = static_cast<unsigned char>(to & 0xFF);
    }
    size_t e = 12 + ((size_t(p[10] & 0x0F) << 8) | p[11]);
    while (e + 5 <= crcAt) {
        if (((p[e + 1] & 0x1F) << 8 | p[e + 2]) == from) {
            p[e + 1] = static_cast<unsigned char>((p[e + 1] & 0xE0) | ((to >> 8) & 0x1F));
            p[e + 2] = static_cast<unsigned char>(to & 0xFF);
            named = true;
        }
        e += 5 + ((size_t(p[e + 3] & 0x0F) << 8) | p[e + 4]);
    }
    const uint32_t crc = mpegSectionCrc(p, crcAt);
    for (int i = 0; i < 4; ++i)
        p[crcAt + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    return named;
}

// The elementary stream on PID from goes on on PID to from the first of
// its PES that starts after the first program map table at or after byte
// at: that table and every later one announce it there in a new version,
// as a re-multiplexer does. The packets keep their continuity counters.
// The byte where the change takes effect, or 0 when the file has no such
// table or stream.
inline size_t moveTsStream(std::string& ts, int from, int to, size_t at)
{
    const int pmt = tsPmtPid(ts);
    if (pmt < 0 || !isTransportStream(ts))
        return 0;
    size_t table = 0;
    for (size_t p = at / kTsPacket * kTsPacket; p + kTsPacket <= ts.size(); p += kTsPacket) {
        const size_t s = tsPid(ts, p) == pmt ? tsSectionStart(ts, p) : 0;
        if (!s)
            continue;
        if (!remapPmtSection(ts, s, p + kTsPacket, from, to))
            return 0;
        if (!table)
            table = p;
    }
    if (!table)
        return 0;
    size_t first = 0;
    for (size_t p = table; p + kTsPacket <= ts.size(); p += kTsPacket) {
        if (tsPid(ts, p) != from)
            continue;
        if (!first && !(static_cast<unsigned char>(ts[p + 1]) & 0x40))
            continue;
        if (!first)
            first = p;
        setTsPid(ts, p, to);
    }
    return first;
}

}  // namespace qmtest
