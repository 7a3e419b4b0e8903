// Byte-level edits of MPEG transport streams (188-byte packets) and program
// streams (packs of PES packets), as damaged recordings show them: a packet
// of a PID that no table announces, and one PES time stamp moved off its
// stream's clock. The edits keep every other byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qmtest {

constexpr size_t kTsPacket = 188;
constexpr int64_t kMpegClockTicks = int64_t(1) << 33;  // the 90 kHz clock's range

// The 33-bit time stamp of the five bytes at p (PTS or DTS field).
inline int64_t readMpegTime(const unsigned char* p)
{
    return (int64_t((p[0] >> 1) & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
           (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
}

// Writes t (mod 2^33) into the five bytes at p, keeping their prefix bits.
inline void writeMpegTime(unsigned char* p, int64_t t)
{
    t = ((t % kMpegClockTicks) + kMpegClockTicks) % kMpegClockTicks;
    p[0] = static_cast<unsigned char>((p[0] & 0xF0) | ((t >> 29) & 0x0E) | 1);
    p[1] = static_cast<unsigned char>(t >> 22);
    p[2] = static_cast<unsigned char>(((t >> 14) & 0xFE) | 1);
    p[3] = static_cast<unsigned char>(t >> 7);
    p[4] = static_cast<unsigned char>(((t << 1) & 0xFE) | 1);
}

// The stream id of a PES packet belongs to the kind: 'v' video (0xE0..0xEF),
// 'a' audio (MPEG audio 0xC0..0xDF, or private stream 1 that carries AC-3).
inline bool pesOfKind(unsigned char streamId, char kind)
{
    if (kind == 'v')
        return streamId >= 0xE0 && streamId <= 0xEF;
    return (streamId >= 0xC0 && streamId <= 0xDF) || streamId == 0xBD;
}

// Adds offset ticks to the PTS (and DTS) of the PES header at p (the bytes
// 00 00 01 id ...) when it carries one; false when it carries none or the
// header does not fit in size bytes.
inline bool shiftPesTime(unsigned char* p, size_t size, int64_t offset)
{
    if (size < 14 || (p[6] & 0xC0) != 0x80)
        return false;
    const int flags = p[7] >> 6;
    if (flags < 2 || size < 9u + p[8] || p[8] < (flags == 3 ? 10 : 5))
        return false;
    writeMpegTime(p + 9, readMpegTime(p + 9) + offset);
    if (flags == 3)
        writeMpegTime(p + 14, readMpegTime(p + 14) + offset);
    return true;
}

// Where the PES header of a transport packet begins (its payload start), or
// 0 when the packet starts none.
inline size_t tsPesStart(const std::string& ts, size_t at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ts.data()) + at;
    if (p[0] != 0x47 || !(p[1] & 0x40))
        return 0;
    const int control = (p[3] >> 4) & 3;
    if (!(control & 1))
        return 0;
    const size_t start = 4 + ((control & 2) ? 1u + p[4] : 0u);
    if (start + 14 > kTsPacket || p[start] != 0 || p[start + 1] != 0 || p[start + 2] != 1)
        return 0;
    return at + start;
}

// Moves the time stamp of the first PES of the kind that starts at or after
// the fraction of the file (a transport stream when it begins with 0x47 and
// its length is a multiple of 188 bytes, else a program stream) by offset
// ticks. False when no such PES carries a time stamp.
inline bool damageMpegTime(std::string& file, char kind, double fraction, int64_t offset)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&file[0]);
    const size_t from = static_cast<size_t>(static_cast<double>(file.size()) * fraction);
    if (!file.empty() && bytes[0] == 0x47 && file.size() % kTsPacket == 0) {
        for (size_t at = from / kTsPacket * kTsPacket; at + kTsPacket <= file.size(); at += kTsPacket) {
            const size_t pes = tsPesStart(file, at);
            if (pes && pesOfKind(bytes[pes + 3], kind) &&
                shiftPesTime(bytes + pes, at + kTsPacket - pes, offset))
                return true;
        }
        return false;
    }
    for (size_t at = from; at + 14 <= file.size(); ++at) {
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1 || !pesOfKind(bytes[at + 3], kind))
            continue;
        if (shiftPesTime(bytes + at, file.size() - at, offset))
            return true;
    }
    return false;
}

// Inserts, at the packet boundary nearest the fraction of a transport
// stream, one packet of a PID that no table announces (0x0777) starting a
// video PES of stream id 0xE1 with a time stamp and stuffing.
inline void insertUnannouncedPes(std::string& ts, double fraction)
{
    std::string packet(kTsPacket, static_cast<char>(0xFF));
    const unsigned char head[] = {0x47, 0x47, 0x77, 0x10, 0, 0, 1, 0xE1, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    packet.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
    writeMpegTime(reinterpret_cast<unsigned char*>(&packet[13]), 90000 * 3);
    const size_t packets = ts.size() / kTsPacket;
    const size_t at = static_cast<size_t>(static_cast<double>(packets) * fraction + 0.5) * kTsPacket;
    ts.insert(std::min(at, ts.size()), packet);
}

}  // namespace qmtest
