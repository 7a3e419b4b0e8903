// Made-up transport stream recordings for the clock policy's tests:
// pictures at 25/s with B pictures (anchors carry a PTS and a DTS, B
// pictures a PTS alone) and sound at 24 ms a PES, in file order as a
// multiplexer writes them, with the program clock read at every picture;
// as the scan of a file gives them, and as the bytes of one. In the layout
// of a program stream's packs, the second B picture after each anchor
// begins in the PES of the one before and has no time stamp of its own,
// and the scan tells each PES's pictures and their order.
#pragma once

#include "DS_MpegScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace dstest {

using ds::DS_MpegClock;
using ds::DS_MpegPes;
using ds::DS_MpegScan;

constexpr int64_t kSecond = 90000;
constexpr int64_t kPicture = 3600, kSound = 2160;
constexpr int64_t kRange = int64_t(1) << 33;
constexpr int kVideoPid = 0x100, kAudioPid = 0x101;

inline int64_t wrapped(int64_t t) { return ((t % kRange) + kRange) % kRange; }

/* The sound's frames: 24 ms of 576 bytes. */
constexpr int64_t kFrameBytes = 576;

/* One recording of about the given seconds whose clock starts at start
 * (ticks), its bytes from pos on: an I picture, then a P picture every
 * third with two B pictures between; the sound in PES of soundBytes, a
 * frame each as a transport stream carries it, or more that split their
 * frames as a program stream's packs do (each PES then timed by the first
 * frame that starts in it). The sound may begin soundLead frames ahead of
 * the pictures and end as many after them, as a coder's priming does.
 * shared: the pictures in the layout of a program stream's packs. */
inline DS_MpegScan recording(int64_t start, double seconds, int64_t pos = 0, int64_t soundBytes = kFrameBytes,
                             int soundLead = 0, bool shared = false)
{
    DS_MpegScan scan;
    scan.kind = DS_MpegScan::Transport;
    const int pictures = static_cast<int>(seconds * 25) / 3 * 3 + 1;
    const int sounds =
        static_cast<int>((seconds * kSecond / kSound + 2 * soundLead) * static_cast<double>(kFrameBytes) / soundBytes);
    const int64_t soundStart = start - soundLead * kSound;
    int v = 0, a = 0;
    size_t lastVideo = 0;
    while (v < pictures || a < sounds) {
        /* Decoding order I0 P3 B1 B2 P6 B4 B5 ...: the n-th decoded picture
         * is decoded one picture ahead of the grid. */
        const int64_t dts = start - kPicture + v * kPicture;
        const int64_t firstFrame = (a * soundBytes + kFrameBytes - 1) / kFrameBytes;
        if (v < pictures && (a >= sounds || dts <= soundStart + firstFrame * kSound)) {
            const bool anchor = v == 0 || (v - 1) % 3 == 0;
            const int display = v == 0 ? 0 : (anchor ? v + 2 : v - 1);
            /* The order a stream gives its pictures: H.264's picture order
             * count, two for each frame. */
            const ds::DS_MpegPicture picture{0, 2 * display};
            if (shared && !anchor && (v - 1) % 3 == 2) {
                DS_MpegPes& before = scan.pes[lastVideo];
                scan.addPicture(before, picture);
                before.bytes += 1500;
                pos += 188 * 9;
                ++v;
                continue;
            }
            DS_MpegPes p;
            p.pos = pos;
            p.key = kVideoPid;
            p.pts = wrapped(start + display * kPicture);
            p.dts = anchor ? wrapped(dts) : -1; /* a B picture's is its PTS */
            p.bytes = anchor ? 4000 : 1500;
            if (shared)
                scan.addPicture(p, picture);
            scan.clocks.push_back({pos, wrapped(dts), kVideoPid});
            lastVideo = scan.pes.size();
            scan.pes.push_back(p);
            pos += 188 * ((p.bytes + 183) / 184);
            ++v;
        } else {
            DS_MpegPes p;
            p.pos = pos;
            p.key = kAudioPid;
            p.pts = wrapped(soundStart + firstFrame * kSound);
            p.bytes = soundBytes;
            scan.pes.push_back(p);
            pos += 188 * ((p.bytes + 183) / 184 + 1);
            ++a;
        }
    }
    return scan;
}

/* The recordings end to end, as cat joins their files: every PID begins
 * its counters again, which the transport says where the second begins,
 * and each recording begins with its tables. */
inline DS_MpegScan joined(const std::vector<int64_t>& starts, double seconds, int soundLead = 0)
{
    DS_MpegScan all;
    all.kind = DS_MpegScan::Transport;
    int64_t pos = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const DS_MpegScan one = recording(starts[i], seconds, pos, kFrameBytes, soundLead);
        if (i > 0) {
            all.restarts.push_back(pos);
            all.recordingStarts.push_back(pos);
        }
        all.pes.insert(all.pes.end(), one.pes.begin(), one.pes.end());
        all.clocks.insert(all.clocks.end(), one.clocks.begin(), one.clocks.end());
        pos = one.pes.back().pos + 4 * 188;
    }
    return all;
}



inline void putTime(std::string& b, size_t at, int prefix, int64_t t)
{
    b[at] = static_cast<char>((prefix << 4) | ((t >> 29) & 0x0E) | 1);
    b[at + 1] = static_cast<char>(t >> 22);
    b[at + 2] = static_cast<char>(((t >> 14) & 0xFE) | 1);
    b[at + 3] = static_cast<char>(t >> 7);
    b[at + 4] = static_cast<char>(((t << 1) & 0xFE) | 1);
}

inline std::string pesHeader(uint8_t id, int64_t pts, int64_t dts)
{
    std::string h = {0, 0, 1, static_cast<char>(id), 0, 0, static_cast<char>(0x80),
                     static_cast<char>(dts >= 0 ? 0xC0 : 0x80), static_cast<char>(dts >= 0 ? 10 : 5)};
    h.resize(9 + (dts >= 0 ? 10 : 5));
    putTime(h, 9, dts >= 0 ? 3 : 2, pts);
    if (dts >= 0)
        putTime(h, 14, 1, dts);
    return h;
}

/* The recording as a transport stream: each PES in packets of its PID,
 * the first of a picture's with the program clock read there; the
 * counters begin again where the scan says a recording does, every
 * repeatEvery-th packet is sent twice, and PES repeatPes is sent twice
 * (its packets' counters going on). */
inline std::string transportOf(const DS_MpegScan& scan, std::vector<int64_t>* pos, size_t repeatEvery, size_t* repeated,
                               size_t repeatPes = SIZE_MAX)
{
    std::string ts;
    int counter[2] = {0, 0};
    size_t packets = 0;
    *repeated = 0;
    std::vector<size_t> order;
    for (size_t i = 0; i < scan.pes.size(); ++i)
        order.insert(order.end(), i == repeatPes ? 2 : 1, i);
    for (size_t w = 0; w < order.size(); ++w) {
        const DS_MpegPes& p = scan.pes[order[w]];
        const bool again = w > 0 && order[w - 1] == order[w];
        const int pid = p.key;
        if (!again && std::find(scan.restarts.begin(), scan.restarts.end(), p.pos) != scan.restarts.end())
            for (int& c : counter)
                c = (c + 8) & 15;
        if (!again)
            pos->push_back(static_cast<int64_t>(ts.size()));
        std::string payload = pesHeader(pid == kVideoPid ? 0xE0 : 0xC0, p.pts, p.dts);
        payload.append(static_cast<size_t>(p.bytes), static_cast<char>(0x55));
        for (size_t at = 0, n = 0; at < payload.size(); ++n) {
            std::string packet(188, static_cast<char>(0xFF));
            packet[0] = 0x47;
            packet[1] = static_cast<char>((n == 0 ? 0x40 : 0) | (pid >> 8));
            packet[2] = static_cast<char>(pid & 0xFF);
            const size_t rest = payload.size() - at;
            const bool pcr = n == 0 && pid == kVideoPid;
            size_t take = 0, length = 0;
            bool adaptation = true;
            if (pcr) {
                take = std::min<size_t>(176, rest);
                length = 7 + (176 - take);
            } else if (rest >= 184) {
                take = 184;
                adaptation = false;
            } else {
                take = rest;
                length = 184 - take - 1;
            }
            int& cc = counter[pid - kVideoPid];
            packet[3] = static_cast<char>((adaptation ? 0x30 : 0x10) | cc);
            size_t start = 4;
            if (adaptation) {
                packet[4] = static_cast<char>(length);
                if (length > 0)
                    packet[5] = static_cast<char>(pcr ? 0x10 : 0);
                if (pcr) {
                    int64_t clock = 0;
                    for (const DS_MpegClock& c : scan.clocks)
                        if (c.pos == p.pos)
                            clock = c.value;
                    packet[6] = static_cast<char>(clock >> 25);
                    packet[7] = static_cast<char>(clock >> 17);
                    packet[8] = static_cast<char>(clock >> 9);
                    packet[9] = static_cast<char>(clock >> 1);
                    packet[10] = static_cast<char>(((clock & 1) << 7) | 0x7E);
                    packet[11] = 0;
                }
                start = 5 + length;
            }
            packet.replace(start, take, payload, at, take);
            at += take;
            cc = (cc + 1) & 15;
            ts += packet;
            if (repeatEvery && ++packets % repeatEvery == 0) {
                ts += packet;
                ++*repeated;
            }
        }
    }
    return ts;
}

/* The PES the scan packs as it reads (for a file source) are those it
 * lists when it keeps them all to the end, each stream's in the same
 * order, pictures and all. */
inline testing::AssertionResult packedAsListed(const DS_MpegScan& listed, const DS_MpegScan& packed)
{
    if (!packed.pes.empty() || !listed.packed.empty())
        return testing::AssertionFailure() << "a scan holds its PES in the other form";
    if (packed.pesCount() != listed.pes.size())
        return testing::AssertionFailure() << packed.pesCount() << " PES packed, " << listed.pes.size() << " listed";
    std::set<int> keys;
    for (const DS_MpegPes& e : listed.pes)
        keys.insert(static_cast<int>(e.key));
    for (const int key : keys) {
        std::vector<DS_MpegPes> a;
        std::vector<std::vector<ds::DS_MpegPicture>> pa;
        for (const DS_MpegPes& e : listed.pes)
            if (e.key == key) {
                a.push_back(e);
                const auto all = listed.picturesOf(e);
                pa.emplace_back(all.begin(), all.end());
            }
        size_t k = 0;
        std::string wrong;
        packed.eachPes(key, [&](const DS_MpegPes& e) {
            const auto all = packed.picturesOf(e);
            if (k >= a.size() || e.pos != a[k].pos || e.pts != a[k].pts || e.dts != a[k].dts ||
                e.bytes != a[k].bytes || e.pictureCount != a[k].pictureCount ||
                std::vector<ds::DS_MpegPicture>(all.begin(), all.end()) != pa[k])
                wrong = "key " + std::to_string(key) + " PES " + std::to_string(k) + " differs";
            ++k;
            return wrong.empty();
        });
        if (wrong.empty() && k != a.size())
            wrong = "key " + std::to_string(key) + ": " + std::to_string(k) + " PES packed of " + std::to_string(a.size());
        if (!wrong.empty())
            return testing::AssertionFailure() << wrong;
    }
    DS_MpegPes first;
    if (!listed.pes.empty() && (!packed.firstPes(&first) || first.pos != listed.pes.front().pos))
        return testing::AssertionFailure() << "another first PES";
    return testing::AssertionSuccess();
}

/* The scan of the bytes, its PES listed; packed as read, they are the
 * same. */
inline DS_MpegScan scanOf(const std::string& bytes)
{
    DS_MpegScan scans[2];
    for (const bool packed : {false, true}) {
        size_t at = 0;
        scans[packed] = ds::DS_ScanMpeg(
            [&](uint8_t* buffer, size_t size) {
                const size_t n = std::min(size, bytes.size() - at);
                memcpy(buffer, bytes.data() + at, n);
                at += n;
                return n;
            },
            packed);
    }
    EXPECT_TRUE(packedAsListed(scans[0], scans[1]));
    return std::move(scans[0]);
}

/* The same of a file. */
inline DS_MpegScan scanFileOf(const std::string& path)
{
    DS_MpegScan listed = ds::DS_ScanMpegFile(path.c_str());
    EXPECT_TRUE(packedAsListed(listed, ds::DS_ScanMpegFile(path.c_str(), true))) << path;
    return listed;
}

} // namespace dstest
