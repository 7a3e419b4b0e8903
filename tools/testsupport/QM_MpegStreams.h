// Byte-level edits of MPEG transport streams (188-byte packets) and program
// streams (packs of PES packets), as damaged recordings show them: a packet
// of a PID that no table announces, PES time stamps moved off their
// stream's clock, a clock that steps from a point on, packets and PES sent
// again. The edits keep every other byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// A transport stream begins with a sync byte and is whole 188-byte packets;
// anything else is taken for a program stream.
inline bool isTransportStream(const std::string& file)
{
    return !file.empty() && static_cast<unsigned char>(file[0]) == 0x47 && file.size() % kTsPacket == 0;
}

// One PES packet that carries a time stamp.
struct PesStamp {
    size_t header = 0;  // where its header (00 00 01 id) begins
    size_t unit = 0;    // the transport packet that starts it; the header in a program stream
    size_t end = 0;     // where a program stream's PES ends (the header in a transport stream)
    int pid = 0;        // the transport PID, or the stream id in a program stream
    char kind = 0;      // 'v' or 'a'
    bool hasDts = false;
    int64_t pts = 0, dts = 0;
};

// The PES header at p when it carries a PTS that fits in size bytes.
inline bool readPesStamp(const unsigned char* p, size_t size, PesStamp& s)
{
    if (size < 14 || (p[6] & 0xC0) != 0x80 || (p[7] >> 6) < 2 || size < 9u + p[8])
        return false;
    s.hasDts = (p[7] >> 6) == 3 && p[8] >= 10;
    s.pts = readMpegTime(p + 9);
    s.dts = s.hasDts ? readMpegTime(p + 14) : s.pts;
    return true;
}

// Walks a program stream's packs, system headers and PES packets by their
// lengths (a start code found by scanning only where the structure is
// lost), calling visit(offset, id, length) for each PES packet.
template <class Visit>
void forEachProgramStreamPes(const std::string& file, Visit visit)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(file.data());
    size_t at = 0;
    while (at + 6 <= file.size()) {
        if (b[at] != 0 || b[at + 1] != 0 || b[at + 2] != 1) {
            ++at;
            continue;
        }
        const unsigned char id = b[at + 3];
        if (id == 0xBA) {
            at += (b[at + 4] & 0xC0) == 0x40 ? 14u + (at + 13 < file.size() ? (b[at + 13] & 7) : 0) : 12u;
        } else if (id == 0xB9) {
            at += 4;
        } else if (id >= 0xBB) {
            const size_t length = 6u + (size_t(b[at + 4]) << 8 | b[at + 5]);
            if (id != 0xBB)
                visit(at, id, length);
            at += length;
        } else {
            ++at;
        }
    }
}

// The widest gap between times in order (at least two of them): the index
// of the time before it, and the median step between them all.
struct WidestGap {
    size_t before = 0;
    int64_t medianStep = 0;
};

inline WidestGap widestGap(const std::vector<int64_t>& t)
{
    WidestGap gap;
    std::vector<int64_t> steps;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        steps.push_back(t[i + 1] - t[i]);
        if (t[i + 1] - t[i] > t[gap.before + 1] - t[gap.before])
            gap.before = i;
    }
    if (steps.empty())
        return gap;
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    gap.medianStep = steps[steps.size() / 2];
    return gap;
}

// Every PES packet of a transport or program stream that carries a time
// stamp, video and audio, in file order.
inline std::vector<PesStamp> pesStamps(const std::string& file)
{
    std::vector<PesStamp> list;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(file.data());
    if (isTransportStream(file)) {
        for (size_t at = 0; at + kTsPacket <= file.size(); at += kTsPacket) {
            const size_t pes = tsPesStart(file, at);
            PesStamp s;
            if (!pes || !readPesStamp(b + pes, at + kTsPacket - pes, s))
                continue;
            s.kind = pesOfKind(b[pes + 3], 'v') ? 'v' : pesOfKind(b[pes + 3], 'a') ? 'a' : 0;
            if (!s.kind)
                continue;
            s.header = pes;
            s.unit = s.end = at;
            s.pid = (b[at + 1] & 0x1F) << 8 | b[at + 2];
            list.push_back(s);
        }
        return list;
    }
    forEachProgramStreamPes(file, [&](size_t at, unsigned char id, size_t length) {
        PesStamp s;
        s.kind = pesOfKind(id, 'v') ? 'v' : pesOfKind(id, 'a') ? 'a' : 0;
        if (!s.kind || at + length > file.size() || !readPesStamp(b + at, length, s))
            return;
        s.header = s.unit = at;
        s.end = at + length;
        s.pid = id;
        list.push_back(s);
    });
    return list;
}

// Which of a PES header's time stamps an edit moves.
constexpr int kPtsField = 1, kDtsField = 2;

// Moves the fields (kPtsField, kDtsField) of the PES by offset ticks; a DTS
// the PES does not carry stays absent.
inline void movePesStamp(std::string& file, const PesStamp& s, int fields, int64_t offset)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(&file[0]) + s.header;
    if (fields & kPtsField)
        writeMpegTime(p + 9, readMpegTime(p + 9) + offset);
    if ((fields & kDtsField) && s.hasDts)
        writeMpegTime(p + 14, readMpegTime(p + 14) + offset);
}

// Moves the program clock references of the transport packets (the 33-bit
// base of their adaptation fields) or the system clock references of the
// packs at or after byte from by offset ticks.
inline void moveReferenceClock(std::string& file, size_t from, int64_t offset)
{
    unsigned char* b = reinterpret_cast<unsigned char*>(&file[0]);
    if (isTransportStream(file)) {
        for (size_t at = from / kTsPacket * kTsPacket; at + kTsPacket <= file.size(); at += kTsPacket) {
            unsigned char* p = b + at;
            if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
                continue;
            int64_t base = int64_t(p[6]) << 25 | int64_t(p[7]) << 17 | int64_t(p[8]) << 9 | int64_t(p[9]) << 1 |
                           p[10] >> 7;
            base = ((base + offset) % kMpegClockTicks + kMpegClockTicks) % kMpegClockTicks;
            p[6] = static_cast<unsigned char>(base >> 25);
            p[7] = static_cast<unsigned char>(base >> 17);
            p[8] = static_cast<unsigned char>(base >> 9);
            p[9] = static_cast<unsigned char>(base >> 1);
            p[10] = static_cast<unsigned char>((p[10] & 0x7F) | ((base & 1) << 7));
        }
        return;
    }
    for (size_t at = from; at + 14 <= file.size(); ++at) {
        unsigned char* p = b + at;
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA || (p[4] & 0xC4) != 0x44)
            continue;
        int64_t scr = int64_t((p[4] >> 3) & 7) << 30 | int64_t(p[4] & 3) << 28 | int64_t(p[5]) << 20 |
                      int64_t(p[6] >> 3) << 15 | int64_t(p[6] & 3) << 13 | int64_t(p[7]) << 5 | (p[8] >> 3);
        scr = ((scr + offset) % kMpegClockTicks + kMpegClockTicks) % kMpegClockTicks;
        p[4] = static_cast<unsigned char>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 3));
        p[5] = static_cast<unsigned char>(scr >> 20);
        p[6] = static_cast<unsigned char>((((scr >> 15) & 0x1F) << 3) | 4 | ((scr >> 13) & 3));
        p[7] = static_cast<unsigned char>(scr >> 5);
        p[8] = static_cast<unsigned char>(((scr & 0x1F) << 3) | 4 | (p[8] & 3));
        at += 13;
    }
}

// The clock of the kinds ("a", "v" or "av") steps by offset ticks at byte
// from: every time stamp of theirs from there on moves; when both step the
// reference clock steps with them, as a recorder's whole clock does.
inline void stepMpegClock(std::string& file, size_t from, const std::string& kinds, int64_t offset)
{
    for (const PesStamp& s : pesStamps(file))
        if (s.unit >= from && kinds.find(s.kind) != std::string::npos)
            movePesStamp(file, s, kPtsField | kDtsField, offset);
    if (kinds.find('a') != std::string::npos && kinds.find('v') != std::string::npos)
        moveReferenceClock(file, from, offset);
}

// A transport stream with about share of its packets sent again right after
// themselves, one in four of those twice again; the same seed picks the
// same packets.
inline std::string repeatTsPackets(const std::string& ts, double share, uint32_t seed)
{
    std::string out;
    out.reserve(ts.size() + static_cast<size_t>(static_cast<double>(ts.size()) * share * 1.5));
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t at = 0; at + kTsPacket <= ts.size(); at += kTsPacket) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double draw = static_cast<double>(state >> 11) / 9007199254740992.0;
        const int copies = draw < share ? (draw < share / 4 ? 3 : 2) : 1;
        for (int i = 0; i < copies; ++i)
            out.append(ts, at, kTsPacket);
    }
    return out;
}

// Sends the PES again right after itself. In a transport stream its packets
// are copied and the continuity counters of its PID count on through the
// copies, so that only the PES, not the transport, repeats.
inline void repeatPes(std::string& file, const PesStamp& s)
{
    if (!isTransportStream(file)) {
        file.insert(s.end, file.substr(s.header, s.end - s.header));
        return;
    }
    const auto pidOf = [&](size_t at) {
        return (static_cast<unsigned char>(file[at + 1]) & 0x1F) << 8 | static_cast<unsigned char>(file[at + 2]);
    };
    std::string copy;
    size_t after = s.unit;
    for (size_t at = s.unit; at + kTsPacket <= file.size(); at += kTsPacket) {
        if (pidOf(at) != s.pid)
            continue;
        if (at != s.unit && (static_cast<unsigned char>(file[at + 1]) & 0x40))
            break;
        copy.append(file, at, kTsPacket);
        after = at + kTsPacket;
    }
    file.insert(after, copy);
    int cc = -1;
    for (size_t at = s.unit; at + kTsPacket <= file.size(); at += kTsPacket) {
        unsigned char* p = reinterpret_cast<unsigned char*>(&file[at]);
        if (pidOf(at) != s.pid || !(p[3] & 0x10))
            continue;
        cc = cc < 0 ? (p[3] & 15) : (cc + 1) & 15;
        p[3] = static_cast<unsigned char>((p[3] & 0xF0) | cc);
    }
}

}  // namespace qmtest
