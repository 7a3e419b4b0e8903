/* A transport or program stream's clocks as its bytes say (DS_MpegScan.h). */
#include "DS_MpegScan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace ds {

namespace {

constexpr int64_t kClockRange = int64_t(1) << 33;
/* A clock reading further from the last than this (back) or that (ahead)
 * is a step: a transport sends a PCR at least every tenth of a second, a
 * program stream an SCR every 0.7 s. */
constexpr int64_t kClockBack = 9000, kClockAhead = 90000;
/* The readings kept of a clock that runs on. */
constexpr int64_t kClockKeepEvery = 9000;
/* The largest unit either stream needs whole: a PES packet of a program
 * stream (its 16-bit length and header). */
constexpr size_t kLargestUnit = 65536 + 16;
constexpr size_t kBlock = 4u << 20;
/* How far from a clock's step a stream's counter starting again is taken
 * for the join of two recordings: the new one's first packet of each PID
 * follows its first clock reading within well under a second. */
constexpr int64_t kJoinReach = 4 << 20;
constexpr size_t kProbe = 64u << 10;

int64_t wrapped(int64_t t)
{
    t %= kClockRange;
    return t < 0 ? t + kClockRange : t;
}

/* The 33-bit difference a - b as the nearest signed step. */
int64_t nearest(int64_t a, int64_t b)
{
    int64_t d = wrapped(a - b);
    return d >= kClockRange / 2 ? d - kClockRange : d;
}

/* A PTS or DTS field (ISO/IEC 13818-1 2.4.3.7: 4 bits, then 3, 15 and 15
 * bits each followed by a marker bit). */
bool readTime(const uint8_t* p, int64_t* t)
{
    if (!(p[0] & 1) || !(p[2] & 1) || !(p[4] & 1))
        return false;
    *t = (int64_t((p[0] >> 1) & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
         (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
    return true;
}

bool timedStream(uint8_t id)
{
    return (id >= 0xC0 && id <= 0xEF) || id == 0xBD;
}

/* The time stamps of the PES header at p (00 00 01 id ...), size bytes of
 * it at hand, and where its payload begins; false when it is no header of
 * a stream that carries sound or pictures, or it does not fit. MPEG-1
 * headers (stuffing, buffer size, then the times) as well as MPEG-2's. */
bool readPesHeader(const uint8_t* p, size_t size, int64_t* pts, int64_t* dts, size_t* payload)
{
    if (size < 9 || p[0] || p[1] || p[2] != 1 || !timedStream(p[3]))
        return false;
    *pts = *dts = -1;
    if ((p[6] & 0xC0) == 0x80) {
        const int flags = p[7] >> 6;
        const size_t end = 9u + p[8];
        if (end > size)
            return false;
        if (flags >= 2 && p[8] >= 5 && !readTime(p + 9, pts))
            *pts = -1;
        if (flags == 3 && p[8] >= 10 && *pts >= 0 && !readTime(p + 14, dts))
            *dts = -1;
        *payload = end;
        return true;
    }
    size_t at = 6;
    while (at < size && at < 6 + 16 && p[at] == 0xFF)
        ++at;
    if (at < size && (p[at] & 0xC0) == 0x40)
        at += 2;
    if (at >= size)
        return false;
    if ((p[at] & 0xF0) == 0x20 && at + 5 <= size) {
        if (!readTime(p + at, pts))
            *pts = -1;
        at += 5;
    } else if ((p[at] & 0xF0) == 0x30 && at + 10 <= size) {
        if (!readTime(p + at, pts) || !readTime(p + at + 5, dts))
            *pts = *dts = -1;
        at += 10;
    } else if (p[at] == 0x0F) {
        at += 1;
    } else {
        return false;
    }
    *payload = at;
    return true;
}

class Scanner {
public:
    Scanner(DS_MpegScan* out, bool packed) : m_out(out), m_packEarly(packed), m_current(kKeys, -1) {}

    void clock(int64_t pos, int64_t value, int key)
    {
        ClockState& c = m_clocks[key];
        const DS_MpegClock reading{pos, value, key};
        c.stepped = false;
        if (!c.any) {
            keep(c, reading);
        } else {
            const int64_t step = nearest(value, c.last.value);
            if (step < -kClockBack || step > kClockAhead) {
                c.stepped = true;
                m_steps.push_back(pos);
                if (c.pending)
                    keep(c, c.last);
                keep(c, reading);
            } else if (nearest(value, c.kept) >= kClockKeepEvery) {
                keep(c, reading);
            } else {
                c.pending = true;
            }
        }
        c.any = true;
        c.last = reading;
    }

    /* The stream's bytes at pos were lost, marked in error or cut: its
     * current PES is damaged. */
    void damaged(int key, int64_t pos)
    {
        DS_MpegDamage d;
        d.pos = pos;
        d.key = key;
        d.pes = m_serial[static_cast<size_t>(key)];
        m_out->damage.push_back(d);
    }

    /* Whether the clock's last reading stepped from the one before. */
    bool stepped(int key) { return m_clocks[key].stepped; }

    /* A PES of the stream begins at pos: the one before it has ended. A
     * PES without a time stamp goes on from the last timed one. */
    void begin(int key, uint8_t id, int64_t pos, int64_t pts, int64_t dts)
    {
        end(key);
        ++m_serial[static_cast<size_t>(key)];
        if (id >= 0xE0 && id <= 0xEF && !m_pictures.count(key))
            m_pictures[key] = std::make_unique<DS_PictureReader>([this, key](int64_t at, const DS_MpegPicture& picture) {
                DS_MpegPes* e = record(key, at);
                if (e)
                    m_out->addPicture(*e, picture);
            });
        Open& o = m_open[static_cast<size_t>(key)];
        if (pts < 0)
            return;
        o.timed = true;
        o.pts = pts;
        o.dts = dts;
        o.before = m_current[static_cast<size_t>(key)];
        Kept& kept = m_kept[static_cast<size_t>(key)];
        o.index = kept.first + static_cast<int64_t>(kept.size());
        m_current[static_cast<size_t>(key)] = o.index;
        DS_MpegPes p;
        p.pos = pos;
        p.pts = pts;
        p.dts = dts;
        p.key = key;
        kept.pending.push_back(p);
        if (m_packEarly && kept.size() >= kPending)
            settle(key, settled(key));
    }

    /* Payload of the stream's current PES, in the unit of the file at
     * unit (a transport packet; a program stream's PES). */
    void payload(int key, int64_t unit, const uint8_t* data, size_t size)
    {
        const int64_t at = m_current[static_cast<size_t>(key)];
        if (DS_MpegPes* e = record(key, at))
            e->bytes += static_cast<int64_t>(size);
        const auto pictures = m_pictures.find(key);
        if (pictures != m_pictures.end())
            pictures->second->feed(data, size, at);
        Open& o = m_open[static_cast<size_t>(key)];
        if (!o.timed)
            return;
        if (o.units.empty() || o.units.back() != unit)
            o.units.push_back(unit);
        o.bytes += static_cast<int64_t>(size);
        o.hash = hashOn(o.hash, data, size);
    }

    /* The stream's current PES is whole: when it repeats the one before
     * (its times and bytes), a decoder reads it once, and it is left out. */
    void end(int key)
    {
        Open& o = m_open[static_cast<size_t>(key)];
        Last& last = m_last[static_cast<size_t>(key)];
        if (o.timed) {
            if (last.timed && last.pts == o.pts && last.dts == o.dts && last.bytes == o.bytes && last.hash == o.hash) {
                if (DS_MpegPes* e = record(key, o.index))
                    e->key = -1;
                m_current[static_cast<size_t>(key)] = o.before;
                m_out->repeats.insert(m_out->repeats.end(), o.units.begin(), o.units.end());
            } else {
                last.timed = true;
                last.pts = o.pts;
                last.dts = o.dts;
                last.bytes = o.bytes;
                last.hash = o.hash;
            }
        }
        o = Open();
    }

    /* The file has ended: every PES is whole, and those left out go; each
     * clock's last reading is kept. */
    void finish()
    {
        for (auto& [key, c] : m_clocks)
            if (c.pending)
                keep(c, c.last);
        std::stable_sort(m_out->clocks.begin(), m_out->clocks.end(),
                         [](const DS_MpegClock& a, const DS_MpegClock& b) { return a.pos < b.pos; });
        for (size_t key = 0; key < kKeys; ++key)
            if (m_open[key].timed)
                end(static_cast<int>(key));
        for (auto& [key, reader] : m_pictures)
            reader->finish();
        for (size_t key = 0; key < kKeys; ++key)
            settle(static_cast<int>(key), INT64_MAX);
        std::sort(m_out->repeats.begin(), m_out->repeats.end());
        leaveOutJoins();
    }

    /* PIDs, and a program stream's 0x100 + stream id or sub-stream ids. */
    static constexpr size_t kKeys = 8192;

private:
    /* Each stream's PES that may still change: from the first of them
     * (by the stream's count of timed PES) on, in order. */
    struct Kept {
        int64_t first = 0;
        size_t head = 0; /* pending's first that may still change; those before it go at the next room made */
        std::vector<DS_MpegPes> pending;
        size_t size() const { return pending.size() - head; }
    };
    /* How many a stream holds back before those that can no longer change
     * are packed. */
    static constexpr size_t kPending = 32;

    DS_MpegPes* record(int key, int64_t index)
    {
        Kept& kept = m_kept[static_cast<size_t>(key)];
        if (index < kept.first || index >= kept.first + static_cast<int64_t>(kept.size()))
            return nullptr;
        return &kept.pending[kept.head + static_cast<size_t>(index - kept.first)];
    }

    /* The stream's first PES that may still change: its current one takes
     * the payload that follows, the one before it does again when the
     * current one turns out to repeat it, and the one where the picture
     * being read began takes that picture. */
    int64_t settled(int key) const
    {
        int64_t first = INT64_MAX;
        const auto least = [&](int64_t index) {
            if (index >= 0)
                first = std::min(first, index);
        };
        least(m_current[static_cast<size_t>(key)]);
        const Open& o = m_open[static_cast<size_t>(key)];
        if (o.timed)
            least(o.before);
        const auto reader = m_pictures.find(key);
        if (reader != m_pictures.end())
            least(reader->second->openUnit());
        return first;
    }

    /* The stream's PES before index go where the scan keeps them; those
     * left out as repeats go. */
    void settle(int key, int64_t index)
    {
        Kept& kept = m_kept[static_cast<size_t>(key)];
        const size_t n =
            static_cast<size_t>(std::clamp<int64_t>(index - kept.first, 0, static_cast<int64_t>(kept.size())));
        if (n == 0)
            return;
        DS_MpegPesLog* log = nullptr;
        for (size_t k = kept.head; k < kept.head + n; ++k) {
            const DS_MpegPes& e = kept.pending[k];
            if (e.key < 0) {
                if (e.pictureCount > 1)
                    m_out->pictures.erase(e.pos);
                continue;
            }
            if (!log)
                log = &m_out->packed.try_emplace(key, key).first->second;
            log->append(e);
        }
        kept.head += n;
        kept.first += static_cast<int64_t>(n);
        if (kept.head * 2 >= kept.pending.size()) {
            kept.pending.erase(kept.pending.begin(), kept.pending.begin() + static_cast<std::ptrdiff_t>(kept.head));
            kept.head = 0;
        }
        if (kept.pending.empty())
            std::vector<DS_MpegPes>().swap(kept.pending);
    }

    struct ClockState {
        bool any = false, pending = false, stepped = false;
        int64_t kept = 0;
        DS_MpegClock last;
    };
    void keep(ClockState& c, const DS_MpegClock& reading)
    {
        m_out->clocks.push_back(reading);
        c.kept = reading.value;
        c.pending = false;
    }

    /* Every payload byte goes through it: four lanes of 8 bytes each
     * keep the multiplier busy instead of waiting on one chain, and they
     * fold into one value at the end of a call. */
    static uint64_t hashOn(uint64_t h, const uint8_t* p, size_t n)
    {
        constexpr uint64_t kPrime = 0x100000001b3ull;
        size_t i = 0;
        if (n >= 32) {
            uint64_t lane[4] = {h, h ^ 0x9e3779b97f4a7c15ull, h ^ 0xc2b2ae3d27d4eb4full, h ^ 0x165667b19e3779f9ull};
            for (; i + 32 <= n; i += 32)
                for (int k = 0; k < 4; ++k) {
                    uint64_t w;
                    memcpy(&w, p + i + 8 * k, 8);
                    lane[k] = (lane[k] ^ w) * kPrime;
                    lane[k] ^= lane[k] >> 29;
                }
            h = ((lane[0] * kPrime ^ lane[1]) * kPrime ^ lane[2]) * kPrime ^ lane[3];
        }
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            h = (h ^ w) * kPrime;
            h ^= h >> 29;
        }
        for (; i < n; ++i)
            h = (h ^ p[i]) * kPrime;
        return h;
    }

    /* A stream's PES being read, and the last whole one. */
    struct Open {
        bool timed = false;
        int64_t pts = 0, dts = 0, bytes = 0, index = -1, before = -1;
        uint64_t hash = 0xcbf29ce484222325ull;
        std::vector<int64_t> units;
    };
    struct Last {
        bool timed = false;
        int64_t pts = 0, dts = 0, bytes = 0;
        uint64_t hash = 0;
    };

    /* Every stream's counter starts again where recordings were joined:
     * at each step of a clock, the skip of each stream nearest to it is
     * the join's. */
    void leaveOutJoins()
    {
        std::vector<DS_MpegDamage>& damage = m_out->damage;
        if (damage.empty() || m_steps.empty())
            return;
        std::vector<bool> joined(damage.size(), false);
        const auto byPos = [](const DS_MpegDamage& d, int64_t pos) { return d.pos < pos; };
        for (const int64_t step : m_steps) {
            std::map<int, size_t> nearestOf; /* by key: the index of its damage nearest to the step */
            for (auto d = std::lower_bound(damage.begin(), damage.end(), step - kJoinReach, byPos);
                 d != damage.end() && d->pos <= step + kJoinReach; ++d) {
                const size_t i = static_cast<size_t>(d - damage.begin());
                const auto n = nearestOf.find(d->key);
                if (n == nearestOf.end() || std::llabs(d->pos - step) < std::llabs(damage[n->second].pos - step))
                    nearestOf[d->key] = i;
            }
            for (const auto& [key, i] : nearestOf)
                joined[i] = true;
        }
        size_t kept = 0;
        for (size_t i = 0; i < damage.size(); ++i)
            if (!joined[i])
                damage[kept++] = damage[i];
        damage.resize(kept);
    }

    DS_MpegScan* m_out;
    bool m_packEarly = false; /* packed as soon as they can no longer change, else at the end */
    std::vector<Kept> m_kept = std::vector<Kept>(kKeys);
    std::vector<int64_t> m_steps; /* where a clock stepped */
    std::vector<int64_t> m_serial = std::vector<int64_t>(kKeys, 0); /* by key: the PES begun */
    std::map<int, ClockState> m_clocks;
    std::map<int, std::unique_ptr<DS_PictureReader>> m_pictures; /* by key: a video stream's */
    std::vector<int64_t> m_current; /* by key: the index of its last timed PES (Kept), or -1 */
    std::vector<Open> m_open = std::vector<Open>(kKeys);
    std::vector<Last> m_last = std::vector<Last>(kKeys);
};

/* The PES of the stream keyed from go on as those of into: the two in
 * file order under into. */
void joinPes(DS_MpegScan& scan, int from, int into)
{
    const auto moved = scan.packed.find(from);
    if (from == into || moved == scan.packed.end())
        return;
    std::vector<DS_MpegPes> a, b;
    scan.eachPes(into, [&](const DS_MpegPes& e) {
        a.push_back(e);
        return true;
    });
    moved->second.each([&](const DS_MpegPes& e) {
        b.push_back(e);
        return true;
    });
    scan.packed.erase(moved);
    DS_MpegPesLog joined(into);
    std::vector<DS_MpegPes> all(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), all.begin(),
               [](const DS_MpegPes& x, const DS_MpegPes& y) { return x.pos < y.pos; });
    for (const DS_MpegPes& e : all)
        joined.append(e);
    scan.packed.insert_or_assign(into, std::move(joined));
}

/* Transport stream (ISO/IEC 13818-1 2.4.3.2): packets of 188 bytes, or
 * 192 with a 4-byte time code ahead of each (BDAV, AVCHD). */
class TransportReader {
public:
    TransportReader(DS_MpegScan* out, int packetSize, bool packed) : m_out(out), m_scan(out, packed), m_size(packetSize), m_pids(8192)
    {
        m_tables.setPidUsed([this](int pid) { return m_pids[static_cast<size_t>(pid)].seen; });
    }

    /* The packet whose unit begins at data (its sync byte m_size - 188 in). */
    void packet(const uint8_t* unit, int64_t pos)
    {
        const int64_t syncPos = pos + (m_size - 188);
        const uint8_t* p = unit + (m_size - 188);
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (p[1] & 0x80) {
            /* The transport's own error flag: nothing in it holds, and the
             * PES its PID names (when that is one) lost these bytes. */
            m_out->flagged.push_back(pos);
            if (m_pids[pid].pes)
                m_scan.damaged(pid, syncPos);
            return;
        }
        if (pid == 0x1FFF)
            return;
        if (pid == 0 && (p[1] & 0x40))
            m_lastTables = pos;
        const int control = (p[3] >> 4) & 3;
        const int counter = p[3] & 15;
        size_t start = 4;
        bool discontinuity = false, hasPcr = false;
        int64_t pcr = 0;
        if (control & 2) {
            const size_t length = p[4];
            if (length > 183)
                return;
            if (length > 0) {
                discontinuity = p[5] & 0x80;
                if ((p[5] & 0x10) && length >= 7) {
                    hasPcr = true;
                    pcr = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) | (int64_t(p[9]) << 1) |
                          (p[10] >> 7);
                }
            }
            start = 5 + length;
        }
        const bool payload = (control & 1) && start < 188;
        Pid& state = m_pids[pid];
        /* Only a stream's repeat reaches its decoder: a table's section sent
         * again (as every recording joined on begins its tables with the
         * same counter) is read as the tables say. */
        if (payload && (p[1] & 0x40) && start + 3 <= 188)
            state.pes = p[start] == 0 && p[start + 1] == 0 && p[start + 2] == 1;
        const bool repeated = payload && state.seen && counter == state.counter && sameAsLast(state, p, start);
        /* A table sent again with its counter where the transport begins
         * again (a recording joined on whose tables' counters begin as the
         * last ones before it stood) does not follow either. */
        const bool follows = !state.seen || (!discontinuity && (!payload || counter == ((state.counter + 1) & 15)));
        const bool broke = !repeated && !follows;
        opening(pid, pos, state.pes, payload && (p[1] & 0x40), !follows);
        if (repeated) {
            if (state.pes)
                m_out->repeats.push_back(syncPos);
            return;
        }
        if (broke) {
            m_out->restarts.push_back(pos);
            if (!discontinuity && state.pes)
                m_scan.damaged(pid, syncPos);
            if (payload && !(p[1] & 0x40) && state.pes && !discontinuity)
                m_out->losses.push_back(pos);
        }
        if (payload) {
            state.seen = true;
            state.counter = counter;
            state.start = start;
            memcpy(state.bytes, p, 188);
        }
        /* A stream a new version of its program's map moved to another PID
         * goes on as the stream it was: its times, clock and pictures, and
         * for libavformat its PID and continuity counter (DS_MpegFileView),
         * so that the PES it leaves unfinished on the old PID ends where the
         * first on the new one begins, not at the end of the file. */
        const int key = m_tables.key(pid);
        if (payload) {
            if (key != pid && !m_out->counterShifts.count(pid))
                m_out->counterShifts[pid] = m_shown[key] < 0 ? 0 : (m_shown[key] + 1 - counter) & 15;
            const auto shift = key != pid ? m_out->counterShifts.find(pid) : m_out->counterShifts.end();
            m_shown[key] = shift != m_out->counterShifts.end() ? (counter + shift->second) & 15 : counter;
            std::vector<DS_MpegHandover>& stretches = m_stretches[pid];
            if (stretches.empty() || stretches.back().root != key)
                stretches.push_back({syncPos, key, shift != m_out->counterShifts.end() ? shift->second : 0});
            if (state.pes) {
                Carried& c = m_carried[static_cast<size_t>(pid)];
                if (c.first < 0) {
                    c.first = syncPos;
                    c.firstUnit = pos;
                    c.firstCounter = counter;
                }
                c.last = syncPos;
                c.lastShown = m_shown[key];
            }
        }
        if (hasPcr) {
            /* A program's clock stays on its PID when another stream
             * takes the PID over (a recording's sound on the pictures' PID
             * of the one before). */
            const auto clockMoved = m_tables.clockFollows().find(pid);
            const int clockKey = clockMoved != m_tables.clockFollows().end() ? clockMoved->second
                                 : m_tables.firstClockPid(pid)              ? pid
                                                                            : key;
            m_scan.clock(pos, pcr, clockKey);
            m_carried[static_cast<size_t>(pid)].clockKey = clockKey;
        }
        if (!payload)
            return;
        const uint8_t* data = p + start;
        const size_t size = 188 - start;
        if (!state.pes)
            m_tables.packet(pid, data, size, p[1] & 0x40);
        int64_t pts = -1, dts = -1;
        size_t at = 0;
        if (p[1] & 0x40) {
            if (!readPesHeader(data, size, &pts, &dts, &at)) {
                m_scan.end(key); /* a table's section, or a PES of no sound or pictures */
                return;
            }
            if (m_lastTables >= 0 && !m_out->announced.count(pid))
                m_out->announced[pid] = m_lastTables;
            /* A stream of a new coding on a PID of its own is announced
             * with the maps that name it. */
            if (m_lastTables >= 0 && !m_out->announced.count(key))
                m_out->announced[key] = m_lastTables;
            m_scan.begin(key, data[3], pos, pts, dts);
            Carried& c = m_carried[static_cast<size_t>(pid)];
            if (!c.coding && pts >= 0)
                c.coding = pesCoding(data[3], data + at, size - at);
        }
        m_scan.payload(key, syncPos, data + at, size - at);
    }

    void finish()
    {
        m_scan.finish();
        m_out->follows = m_tables.follows();
        m_out->clockFollows = m_tables.clockFollows();
        followUnmappedMoves();
        /* A PID whose stream changed is read stretch by stretch, as is
         * one whose only stream is read on a PID of its own. */
        for (auto& [pid, stretches] : m_stretches)
            if (stretches.size() > 1 ||
                (stretches.size() == 1 && stretches[0].root != pid && !m_out->follows.count(pid))) {
                m_out->follows.erase(pid);
                m_out->counterShifts.erase(pid);
                m_out->handovers[pid] = std::move(stretches);
            }
        if (!m_tables.renames().empty()) {
            m_out->renames = m_tables.renames();
            m_out->mapPids = m_tables.mapPids();
        }
    }

private:
    /* What a PID of PES carried: where its first and last packets lie,
     * the first one's counter, the last one's as libavformat is to read
     * it, the coding of its first timed PES (pesCoding), and the key of
     * its last clock reading (-1 for none). */
    struct Carried {
        int64_t first = -1, firstUnit = -1, last = -1;
        int firstCounter = 0, lastShown = -1, coding = 0, clockKey = -1;
    };

    /* A kind of stream told from its PES's stream id and the first bytes
     * of its payload: MPEG-2 or H.264 pictures, MPEG audio of a layer,
     * AAC in ADTS, AC-3 or E-AC-3; 0 where they do not tell. */
    static int pesCoding(uint8_t id, const uint8_t* p, size_t size)
    {
        if (id >= 0xE0 && id <= 0xEF) {
            for (size_t i = 0; i + 3 < size; ++i) {
                if (p[i] || p[i + 1] || p[i + 2] != 1)
                    continue;
                const uint8_t code = p[i + 3];
                if (code == 0xB3 || code == 0xB8 || code == 0xB5 || code == 0x00)
                    return 1; /* MPEG-1/2: a sequence, GOP, extension or picture start */
                if (!(code & 0x80) && ((code & 0x1F) == 9 || (code & 0x1F) == 7))
                    return 2; /* H.264: an access unit delimiter or a sequence parameter set */
                return 0;
            }
            return 0;
        }
        if (id >= 0xC0 && id <= 0xDF && size >= 2 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0)
            return 10 + ((p[1] >> 1) & 3); /* layer 0 is AAC's ADTS */
        if (id == 0xBD && size >= 6 && p[0] == 0x0B && p[1] == 0x77)
            return (p[5] >> 3) > 10 ? 21 : 20; /* by bsid: E-AC-3 or AC-3 */
        return 0;
    }

    /* A stream moved to another PID with no map that says so (the
     * recording after the move carries no tables, or the file none at
     * all): a PID no map named whose first PES, of a coding told, comes
     * after the last packet of a PID of that coding goes on as that PID's
     * stream, its clock with it, and begins again there as a recording
     * joined on does. Of several such, the one that ended last. */
    void followUnmappedMoves()
    {
        std::vector<int> carriers, news; /* PIDs of a coding told; those no map named, by where they begin */
        for (int pid = 0; pid < static_cast<int>(m_carried.size()); ++pid) {
            const Carried& c = m_carried[static_cast<size_t>(pid)];
            if (!c.coding || c.first < 0)
                continue;
            carriers.push_back(pid);
            const auto stretches = m_stretches.find(pid);
            if (!m_tables.named(pid) && !m_out->follows.count(pid) && stretches != m_stretches.end() &&
                stretches->second.size() == 1 && stretches->second[0].root == pid)
                news.push_back(pid);
        }
        if (news.empty())
            return;
        const auto carried = [this](int pid) -> Carried& { return m_carried[static_cast<size_t>(pid)]; };
        std::sort(news.begin(), news.end(), [&](int a, int b) { return carried(a).first < carried(b).first; });
        std::set<int> taken;
        std::map<int, int> shifts; /* by PID moved here: what its counters add */
        std::map<int, int> keys, clockKeys; /* what the moved PIDs' PES and clock readings are keyed by instead */
        for (const int pid : news) {
            const Carried& n = carried(pid);
            int from = -1;
            for (const int old : carriers) {
                const Carried& c = carried(old);
                if (old != pid && c.coding == n.coding && c.last < n.first && !taken.count(old) &&
                    (from < 0 || c.last > carried(from).last))
                    from = old;
            }
            if (from < 0)
                continue;
            taken.insert(from);
            const Carried& o = carried(from);
            const auto moved = m_out->follows.find(from);
            const int root = moved != m_out->follows.end() ? moved->second : m_stretches[from].back().root;
            const auto shifted = shifts.find(from);
            const int lastShown = shifted != shifts.end() ? (o.lastShown + shifted->second) & 15 : o.lastShown;
            const int shift = lastShown < 0 ? 0 : (lastShown + 1 - n.firstCounter) & 15;
            shifts[pid] = shift;
            m_out->follows[pid] = root;
            m_out->counterShifts[pid] = shift;
            keys[pid] = root;
            if (o.clockKey >= 0 && n.clockKey >= 0) {
                const auto before = clockKeys.find(o.clockKey);
                clockKeys[n.clockKey] = before != clockKeys.end() ? before->second : o.clockKey;
            }
            m_out->restarts.insert(std::upper_bound(m_out->restarts.begin(), m_out->restarts.end(), n.firstUnit),
                                   n.firstUnit);
        }
        const auto rekey = [](const std::map<int, int>& by, int& key) {
            const auto to = by.find(key);
            if (to != by.end())
                key = to->second;
        };
        for (const auto& [pid, root] : keys)
            joinPes(*m_out, pid, root);
        for (DS_MpegDamage& d : m_out->damage)
            rekey(keys, d.key);
        if (!clockKeys.empty())
            for (DS_MpegClock& k : m_out->clocks)
                rekey(clockKeys, k.key);
    }

    /* Notes where the transport begins again with its tables
     * (DS_MpegScan::recordingStarts): a packet of pid at pos, of an
     * elementary stream or not, that begins a unit, whose counter does
     * not follow its PID's last. */
    void opening(int pid, int64_t pos, bool elementary, bool unitStart, bool broke)
    {
        if (!elementary) {
            if (m_tablesRun.from < 0)
                m_tablesRun.from = pos;
            m_tablesRun.broke |= broke;
            m_tablesRun.association |= unitStart && pid == 0;
            m_tablesRun.map |= unitStart && m_tables.mapPid(pid);
            return;
        }
        const TablesRun& r = m_tablesRun;
        if (unitStart && r.from >= 0 && r.association && r.map && r.broke)
            m_out->recordingStarts.push_back(r.from);
        m_tablesRun = TablesRun();
    }

    /* The table packets since the last of an elementary stream. */
    struct TablesRun {
        int64_t from = -1;
        bool broke = false, association = false, map = false;
    };

    struct Pid {
        bool seen = false, pes = false;
        int counter = 0;
        size_t start = 0;
        uint8_t bytes[188];
    };
    /* A repeat carries the same header and payload; its adaptation field
     * may carry another PCR. */
    static bool sameAsLast(const Pid& last, const uint8_t* p, size_t start)
    {
        return last.start == start && memcmp(last.bytes, p, 4) == 0 &&
               memcmp(last.bytes + start, p + start, 188 - start) == 0;
    }

    DS_MpegScan* m_out;
    Scanner m_scan;
    DS_MpegTables m_tables;
    int m_size;
    std::vector<Pid> m_pids;                     /* by PID */
    std::vector<int> m_shown = std::vector<int>(8192, -1); /* by key: its last counter as libavformat is to read it */
    int64_t m_lastTables = -1; /* the last packet that began a program association table */
    TablesRun m_tablesRun;
    std::map<int, std::vector<DS_MpegHandover>> m_stretches; /* by PID: each stream it carried in turn */
    std::vector<Carried> m_carried = std::vector<Carried>(8192); /* by PID */
};

/* Program stream (ISO/IEC 13818-1 2.5.3, ISO/IEC 11172-1 2.4.3): packs
 * with their SCR, system headers and PES packets, each with its length. */
class ProgramReader {
public:
    ProgramReader(DS_MpegScan* out, bool packed) : m_out(out), m_scan(out, packed) {}

    /* The unit at p (size bytes at hand, all of it at the file's end):
     * how many bytes it takes, or 0 when more must be read first. */
    size_t unit(const uint8_t* p, size_t size, int64_t pos, bool end)
    {
        if (size < 4)
            return end ? size : 0;
        if (p[0] || p[1] || p[2] != 1) {
            lostStep(pos);
            const uint8_t* next = find(p + 1, size - 1);
            return next ? static_cast<size_t>(next - p) : (end ? size : size - 3);
        }
        const uint8_t code = p[3];
        if (code == 0xBA)
            return pack(p, size, pos, end);
        if (code == 0xB9)
            return 4;
        if (code < 0xBB) {
            lostStep(pos);
            return 3; /* not a system start code: resynchronise after it */
        }
        if (size < 6)
            return end ? size : 0;
        const size_t length = 6u + ((size_t(p[4]) << 8) | p[5]);
        if (length > size)
            return end ? size : 0;
        if (code == 0xBB) {
            if (m_packStepped) {
                m_out->restarts.push_back(m_packPos);
                m_restart = m_packPos;
                m_goneOn.clear();
            }
            m_packStepped = false;
        } else if (timedStream(code)) {
            int64_t pts = -1, dts = -1;
            size_t at = 0;
            if (readPesHeader(p, length, &pts, &dts, &at)) {
                int key = 0x100 | code;
                size_t header = 0;
                if (code == 0xBD) {
                    if (at >= length)
                        return length;
                    key = p[at];
                    /* A private stream's sub-stream header ahead of the
                     * sound: its id, frame count and first frame's place
                     * for AC-3 and DTS, three bytes more for LPCM. */
                    header = key >= 0x80 && key <= 0x8F ? 4 : key >= 0xA0 && key <= 0xAF ? 7 : 1;
                }
                const size_t from = std::min(length, at + header);
                wentOn(key, code, pts, p + at, length - at);
                m_scan.begin(key, code, pos, pts, dts);
                m_scan.payload(key, pos, p + from, length - from);
                m_scan.end(key);
                m_lastPes = key;
            }
        }
        return length;
    }

private:
    size_t pack(const uint8_t* p, size_t size, int64_t pos, bool end)
    {
        if (size < 12)
            return end ? size : 0;
        int64_t scr = 0;
        size_t length = 0;
        if ((p[4] & 0xC0) == 0x40) {
            if (size < 14)
                return end ? size : 0;
            scr = (int64_t((p[4] >> 3) & 7) << 30) | (int64_t(p[4] & 3) << 28) | (int64_t(p[5]) << 20) |
                  (int64_t(p[6] >> 3) << 15) | (int64_t(p[6] & 3) << 13) | (int64_t(p[7]) << 5) | (p[8] >> 3);
            length = 14u + (p[13] & 7);
        } else if ((p[4] & 0xF0) == 0x20) {
            if (!readTime(p + 4, &scr))
                return 4;
            length = 12;
        } else {
            return 4;
        }
        m_scan.clock(pos, scr, 0);
        m_packPos = pos;
        m_packStepped = m_scan.stepped(0);
        if (m_packStepped)
            m_restart = -1;
        return std::min(length, size);
    }

    /* After a pack that steps and carries a system header, each stream's
     * first PES says whether a recording begins there: a recording begins
     * every stream with a timed PES whose payload begins a picture or a
     * sound frame, where a stream that lost bytes while its clock ran on
     * goes on with one begun before. One such stream makes the restart a
     * loss. (The payload here is a private stream's with its sub-stream
     * header.) */
    void wentOn(int key, uint8_t code, int64_t pts, const uint8_t* payload, size_t size)
    {
        const bool known = !m_seen.insert(key).second;
        if (m_restart < 0 || !known || !m_goneOn.insert(key).second)
            return;
        if (!beginsUnit(code, pts, payload, size)) {
            m_out->losses.push_back(m_restart);
            m_restart = -1;
        } else if (m_goneOn.size() == m_seen.size()) {
            m_restart = -1;
        }
    }

    /* Whether the PES's payload begins a unit of its coding; true where its
     * coding does not tell. */
    static bool beginsUnit(uint8_t code, int64_t pts, const uint8_t* p, size_t size)
    {
        if (pts < 0)
            return false;
        if (code >= 0xE0) /* a start code: 00 00 01, or H.264's 00 00 00 01 */
            return size >= 4 && !p[0] && !p[1] && (p[2] == 1 || (!p[2] && p[3] == 1));
        if (code >= 0xC0) /* an MPEG audio frame's sync word */
            return size >= 2 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0;
        /* AC-3 and DTS sub-streams: the first frame's place, counted from
         * the pointer's last byte, is the first byte after the header. */
        if (size >= 4 && p[0] >= 0x80 && p[0] <= 0x8F)
            return ((p[2] << 8) | p[3]) == 1;
        return true;
    }

    static const uint8_t* find(const uint8_t* p, size_t size)
    {
        for (const uint8_t* end = p + size; size >= 3;) {
            const uint8_t* z = static_cast<const uint8_t*>(memchr(p, 0, size - 2));
            if (!z)
                return nullptr;
            if (z[1] == 0 && z[2] == 1)
                return z;
            p = z + 1;
            size = static_cast<size_t>(end - p);
        }
        return nullptr;
    }

public:
    void finish() { m_scan.finish(); }

private:
    /* Bytes at pos begin no unit: the PES read last lost its end, or what
     * followed it was cut (once until the next PES). */
    void lostStep(int64_t pos)
    {
        if (m_lastPes >= 0)
            m_scan.damaged(m_lastPes, pos);
        m_lastPes = -1;
    }

    DS_MpegScan* m_out;
    Scanner m_scan;
    int64_t m_packPos = 0;
    bool m_packStepped = false;
    int m_lastPes = -1; /* the key of the last PES read, until a step is lost after it */
    /* The last restart whose streams' first PES after it are being read,
     * until one goes on or all begin anew; -1 for none. */
    int64_t m_restart = -1;
    std::set<int> m_seen;   /* the streams read so far */
    std::set<int> m_goneOn; /* those read since m_restart */
};

/* The packet size of a transport stream whose sync bytes begin at the
 * start (or within its first packet, after bytes of another kind), and
 * where its first unit begins; 0 when it is none. */
int transportPacketSize(const uint8_t* p, size_t size, size_t* first)
{
    for (int packet : {188, 192}) {
        const size_t prefix = static_cast<size_t>(packet - 188);
        for (size_t at = 0; at < 188; ++at) {
            int found = 0;
            for (size_t k = 0; k < 5 && at + prefix + k * packet < size; ++k, ++found)
                if (p[at + prefix + k * packet] != 0x47)
                    break;
            const size_t whole = (size - at) / static_cast<size_t>(packet);
            if (found >= 5 || (found > 0 && static_cast<size_t>(found) >= whole && whole > 0)) {
                *first = at;
                return packet;
            }
        }
    }
    return 0;
}

bool programStream(const uint8_t* p, size_t size)
{
    return size >= 14 && !p[0] && !p[1] && p[2] == 1 && p[3] == 0xBA &&
           ((p[4] & 0xC0) == 0x40 || (p[4] & 0xF0) == 0x20);
}

} // namespace

DS_MpegScan DS_ScanMpeg(const std::function<size_t(uint8_t*, size_t)>& read, bool packed)
{
    DS_MpegScan out;
    std::vector<uint8_t> buffer(kBlock);
    size_t filled = 0, at = 0;
    int64_t base = 0; /* the file position of buffer[0] */
    bool end = false;
    /* Keeps what is not yet used and reads until limit bytes are at hand. */
    auto refill = [&](size_t limit) {
        if (at > 0) {
            memmove(buffer.data(), buffer.data() + at, filled - at);
            base += static_cast<int64_t>(at);
            filled -= at;
            at = 0;
        }
        while (!end && filled < limit) {
            const size_t got = read(buffer.data() + filled, limit - filled);
            if (got == 0)
                end = true;
            filled += got;
        }
    };
    /* What a file is shows in its first bytes: most files read no more. */
    refill(kProbe);
    size_t first = 0;
    const int packet = transportPacketSize(buffer.data(), filled, &first);
    if (packet) {
        out.kind = DS_MpegScan::Transport;
        out.packetSize = packet;
        out.firstPacket = static_cast<int64_t>(first);
        TransportReader reader(&out, packet, packed);
        const size_t size = static_cast<size_t>(packet), prefix = size - 188;
        at = first;
        for (;;) {
            if (filled - at < size * 3 && !end)
                refill(buffer.size());
            if (filled - at < size)
                break;
            if (buffer[at + prefix] == 0x47) {
                reader.packet(buffer.data() + at, base + static_cast<int64_t>(at));
                at += size;
                continue;
            }
            /* Lost sync: on at the next byte from which three packets
             * follow. */
            size_t next = at + 1;
            while (next + prefix + 2 * size < filled &&
                   (buffer[next + prefix] != 0x47 || buffer[next + prefix + size] != 0x47 ||
                    buffer[next + prefix + 2 * size] != 0x47))
                ++next;
            at = next;
            if (next + prefix + 2 * size >= filled) {
                if (end)
                    break;
                refill(buffer.size());
            }
        }
        reader.finish();
        if (!packed)
            out.unpack();
        return out;
    }
    if (!programStream(buffer.data(), filled))
        return out;
    out.kind = DS_MpegScan::Program;
    ProgramReader reader(&out, packed);
    for (;;) {
        if (filled - at < kLargestUnit && !end)
            refill(buffer.size());
        if (at >= filled)
            break;
        const size_t used = reader.unit(buffer.data() + at, filled - at, base + static_cast<int64_t>(at), end);
        if (used == 0) {
            if (end)
                break;
            refill(buffer.size());
            continue;
        }
        at += used;
    }
    reader.finish();
    if (!packed)
        out.unpack();
    return out;
}

namespace {

uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

} // namespace

void DS_MpegPesLog::put(uint64_t v)
{
    constexpr size_t kBlockBytes = 64 << 10;
    do {
        if (m_blocks.empty() || m_blocks.back().size() == kBlockBytes) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(kBlockBytes);
        }
        m_blocks.back().push_back(static_cast<uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
        v >>= 7;
    } while (v);
}

void DS_MpegPesLog::append(const DS_MpegPes& e)
{
    put(zigzag(e.pos - m_last.pos));
    put(zigzag(e.pts - m_last.pts));
    put(e.dts < 0 ? 0 : 1 + zigzag(e.dts - e.pts));
    put(zigzag(e.bytes));
    put(static_cast<uint64_t>(e.pictureCount));
    if (e.pictureCount > 0) {
        put(zigzag(int64_t(e.firstPicture.period) - m_last.firstPicture.period));
        put(zigzag(e.firstPicture.order));
    }
    m_last = e;
    ++m_count;
}

void DS_MpegPesLog::each(const std::function<bool(const DS_MpegPes&)>& f) const
{
    size_t block = 0, at = 0;
    const auto get = [&]() -> uint64_t {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            while (at == m_blocks[block].size()) {
                ++block;
                at = 0;
            }
            const uint8_t b = m_blocks[block][at++];
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
    };
    DS_MpegPes e;
    e.key = m_key;
    for (size_t k = 0; k < m_count; ++k) {
        e.pos += unzigzag(get());
        e.pts = e.pts + unzigzag(get());
        const uint64_t dts = get();
        e.dts = dts == 0 ? -1 : e.pts + unzigzag(dts - 1);
        e.bytes = unzigzag(get());
        e.pictureCount = static_cast<int64_t>(get());
        const int32_t period = e.firstPicture.period;
        e.firstPicture = DS_MpegPicture();
        if (e.pictureCount > 0) {
            e.firstPicture.period = static_cast<int32_t>(period + unzigzag(get()));
            e.firstPicture.order = static_cast<int32_t>(unzigzag(get()));
        }
        if (!f(e))
            return;
    }
}

size_t DS_MpegScan::pesCount() const
{
    size_t n = pes.size();
    for (const auto& [key, log] : packed)
        n += log.size();
    return n;
}

size_t DS_MpegScan::pesCount(int key) const
{
    const auto log = packed.find(key);
    return (log != packed.end() ? log->second.size() : 0) +
           static_cast<size_t>(std::count_if(pes.begin(), pes.end(), [&](const DS_MpegPes& e) { return e.key == key; }));
}

void DS_MpegScan::eachPes(int key, const std::function<bool(const DS_MpegPes&)>& f) const
{
    const auto log = packed.find(key);
    if (log != packed.end()) {
        bool more = true;
        log->second.each([&](const DS_MpegPes& e) { return more = f(e); });
        if (!more)
            return;
    }
    for (const DS_MpegPes& e : pes)
        if (e.key == key && !f(e))
            return;
}

bool DS_MpegScan::firstPes(DS_MpegPes* first) const
{
    bool any = false;
    const auto take = [&](const DS_MpegPes& e) {
        if (!any || e.pos < first->pos)
            *first = e;
        any = true;
        return false;
    };
    if (!pes.empty())
        take(pes.front());
    for (const auto& [key, log] : packed)
        log.each(take);
    return any;
}

void DS_MpegScan::unpack()
{
    /* Each stream's are in file order already: the streams' interleave
     * by position. */
    pes.reserve(pes.size() + pesCount());
    for (const auto& [key, log] : packed)
        log.each([this](const DS_MpegPes& e) {
            pes.push_back(e);
            return true;
        });
    packed.clear();
    std::stable_sort(pes.begin(), pes.end(), [](const DS_MpegPes& a, const DS_MpegPes& b) { return a.pos < b.pos; });
}

void DS_MpegScan::addPicture(DS_MpegPes& e, const DS_MpegPicture& picture)
{
    constexpr int64_t kMostPictures = (int64_t(1) << 28) - 1; /* what its count holds */
    if (e.pictureCount == kMostPictures)
        return;
    if (e.pictureCount == 0) {
        e.firstPicture = picture;
    } else {
        std::vector<DS_MpegPicture>& all = pictures[e.pos];
        if (all.empty())
            all.push_back(e.firstPicture);
        all.push_back(picture);
    }
    e.pictureCount = e.pictureCount + 1;
}

std::span<const DS_MpegPicture> DS_MpegScan::picturesOf(const DS_MpegPes& e) const
{
    if (e.pictureCount <= 1)
        return {&e.firstPicture, static_cast<size_t>(e.pictureCount)};
    const auto all = pictures.find(e.pos);
    if (all == pictures.end())
        return {&e.firstPicture, 1};
    return all->second;
}

int64_t DS_CountMpegDamage(const std::vector<DS_MpegDamage>& damage, int key, int64_t from, int64_t to)
{
    int64_t count = 0, last = -1;
    const auto first = std::lower_bound(damage.begin(), damage.end(), from,
                                        [](const DS_MpegDamage& d, int64_t pos) { return d.pos < pos; });
    for (auto d = first; d != damage.end() && d->pos <= to; ++d)
        if (d->key == key && d->pes != last) {
            ++count;
            last = d->pes;
        }
    return count;
}

DS_MpegScan DS_ScanMpegFile(const char* path, bool packed)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return DS_MpegScan();
    /* Read once from start to end: the kernel may read far ahead. */
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    DS_MpegScan scan = DS_ScanMpeg([fd](uint8_t* buffer, size_t size) -> size_t {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, size);
            if (got >= 0)
                return static_cast<size_t>(got);
            if (errno != EINTR)
                return 0;
        }
    }, packed);
    ::close(fd);
    return scan;
}

/* ---- the file as libavformat reads it ---- */

DS_MpegFileView::~DS_MpegFileView()
{
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DS_MpegFileView::open(const char* path, const DS_MpegScan& scan)
{
    m_transport = scan.kind == DS_MpegScan::Transport;
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return false;
    m_size = st.st_size;
    m_repeats = scan.repeats;
    if (m_transport) {
        m_packetSize = scan.packetSize;
        m_firstPacket = scan.firstPacket;
        for (const auto& [pid, root] : scan.follows) {
            const auto shift = scan.counterShifts.find(pid);
            m_moved[pid] = {root, shift != scan.counterShifts.end() ? shift->second : 0};
        }
        m_handovers = scan.handovers;
        m_renames = scan.renames;
        m_mapPids = scan.mapPids;
    }
    m_counted.assign(m_repeats.size(), false);
    constexpr int kBuffer = 1 << 16;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    if (!buffer)
        return false;
    m_io = avio_alloc_context(buffer, kBuffer, 0, this, &DS_MpegFileView::read, nullptr, &DS_MpegFileView::seek);
    if (!m_io) {
        av_free(buffer);
        return false;
    }
    return true;
}

void DS_MpegFileView::reset()
{
    m_counted.assign(m_repeats.size(), false);
    m_leftOut = 0;
}

int DS_MpegFileView::read(void* opaque, uint8_t* buffer, int size)
{
    DS_MpegFileView* v = static_cast<DS_MpegFileView*>(opaque);
    ssize_t got;
    do {
        got = pread(v->m_fd, buffer, static_cast<size_t>(size), v->m_at);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return got == 0 ? AVERROR_EOF : AVERROR(EIO);
    const int64_t from = v->m_at, to = v->m_at + got;
    if (!v->m_moved.empty() || !v->m_handovers.empty())
        v->follow(buffer, from, to);
    /* A null packet in a transport packet's place (its PID's two bytes,
     * with the flags that share the first: a repeat kept as the start of
     * a unit would be taken for a stream no table names), padding in a PES
     * packet's (its stream id), wherever they fall in this read. */
    for (auto r = std::lower_bound(v->m_repeats.begin(), v->m_repeats.end(), from - 3);
         r != v->m_repeats.end() && *r < to; ++r) {
        bool touched = false;
        if (v->m_transport) {
            if (*r + 1 >= from && *r + 1 < to) {
                buffer[*r + 1 - from] = 0x1F;
                touched = true;
            }
            if (*r + 2 >= from && *r + 2 < to) {
                buffer[*r + 2 - from] = 0xFF;
                touched = true;
            }
        } else if (*r + 3 >= from && *r + 3 < to) {
            buffer[*r + 3 - from] = 0xBE;
            touched = true;
        }
        const size_t index = static_cast<size_t>(r - v->m_repeats.begin());
        if (touched && !v->m_counted[index]) {
            v->m_counted[index] = true;
            ++v->m_leftOut;
        }
    }
    v->m_at = to;
    return static_cast<int>(got);
}

void DS_MpegFileView::follow(uint8_t* buffer, int64_t from, int64_t to)
{
    const int64_t size = m_packetSize, prefix = size - 188;
    if (size <= 0)
        return;
    /* Every packet whose header lies in the read, in whole or in part. */
    int64_t k = (from - 3 - prefix - m_firstPacket) / size;
    for (int64_t sync = m_firstPacket + std::max<int64_t>(k, 0) * size + prefix; sync < to; sync += size) {
        if (sync + 3 < from)
            continue;
        uint8_t head[4];
        bool whole = true;
        for (int i = 0; i < 4; ++i) {
            if (sync + i >= from && sync + i < to)
                head[i] = buffer[sync + i - from];
            else
                whole = false;
        }
        if (!whole) {
            ssize_t got;
            do {
                got = pread(m_fd, head, sizeof head, sync);
            } while (got < 0 && errno == EINTR);
            if (got != static_cast<ssize_t>(sizeof head))
                continue;
        }
        if (head[0] != 0x47)
            continue; /* the file lost its packets' rhythm here: read as it is */
        const int pid = ((head[1] & 0x1F) << 8) | head[2];
        if (!m_renames.empty() && m_mapPids.count(pid)) {
            renameInMaps(buffer, from, to, sync);
            continue;
        }
        Moved as;
        const auto moved = m_moved.find(pid);
        if (moved != m_moved.end()) {
            as = moved->second;
        } else {
            const auto handed = m_handovers.find(pid);
            if (handed == m_handovers.end())
                continue;
            /* The stretch the packet lies in. */
            const auto next = std::upper_bound(handed->second.begin(), handed->second.end(), sync,
                                               [](int64_t at, const DS_MpegHandover& h) { return at < h.from; });
            if (next == handed->second.begin())
                continue;
            as = {std::prev(next)->root, std::prev(next)->shift};
            if (as.root == pid && as.shift == 0)
                continue;
        }
        const uint8_t shown[3] = {static_cast<uint8_t>((head[1] & 0xE0) | ((as.root >> 8) & 0x1F)),
                                  static_cast<uint8_t>(as.root & 0xFF),
                                  static_cast<uint8_t>((head[3] & 0xF0) | ((head[3] + as.shift) & 15))};
        for (int i = 1; i < 4; ++i)
            if (sync + i >= from && sync + i < to)
                buffer[sync + i - from] = shown[i - 1];
    }
}

void DS_MpegFileView::renameInMaps(uint8_t* buffer, int64_t from, int64_t to, int64_t sync)
{
    uint8_t p[188];
    ssize_t got;
    do {
        got = pread(m_fd, p, sizeof p, sync);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof p) || !(p[1] & 0x40) || !(p[3] & 0x10))
        return;
    size_t at = 4;
    if (p[3] & 0x20)
        at += 1u + p[4];
    if (at >= sizeof p)
        return;
    at += 1u + p[at]; /* the pointer field */
    bool changed = false;
    /* Each map section whole in the packet, as a multiplexer writes a
     * map of a few streams; one that goes on in the next packet is read
     * as it is. */
    while (at + 3 <= sizeof p && p[at] != 0xFF) {
        const size_t whole = 3u + ((size_t(p[at + 1] & 0x0F) << 8) | p[at + 2]);
        if (at + whole > sizeof p)
            break;
        if (p[at] == 0x02 && whole >= 16 && DS_MpegSectionCrc(p + at, whole) == 0) {
            bool renamed = false;
            const size_t end = at + whole - 4;
            for (size_t e = at + 12 + ((size_t(p[at + 10] & 0x0F) << 8) | p[at + 11]); e + 5 <= end;
                 e += 5 + ((size_t(p[e + 3] & 0x0F) << 8) | p[e + 4])) {
                const auto own = m_renames.find({((p[e + 1] & 0x1F) << 8) | p[e + 2], p[e]});
                if (own == m_renames.end())
                    continue;
                p[e + 1] = static_cast<uint8_t>((p[e + 1] & 0xE0) | ((own->second >> 8) & 0x1F));
                p[e + 2] = static_cast<uint8_t>(own->second & 0xFF);
                renamed = true;
            }
            if (renamed) {
                const uint32_t crc = DS_MpegSectionCrc(p + at, whole - 4);
                for (int i = 0; i < 4; ++i)
                    p[end + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
                changed = true;
            }
        }
        at += whole;
    }
    if (!changed)
        return;
    for (int64_t i = std::max<int64_t>(sync, from); i < std::min<int64_t>(sync + 188, to); ++i)
        buffer[i - from] = p[i - sync];
}

int64_t DS_MpegFileView::seek(void* opaque, int64_t offset, int whence)
{
    DS_MpegFileView* v = static_cast<DS_MpegFileView*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return v->m_size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += v->m_at;
        break;
    case SEEK_END:
        offset += v->m_size;
        break;
    default:
        return -1;
    }
    if (offset < 0)
        return -1;
    v->m_at = offset;
    return offset;
}

} // namespace ds
