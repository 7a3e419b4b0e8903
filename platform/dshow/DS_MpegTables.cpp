/* A transport stream's program tables over time (DS_MpegTables.h). */
#include "DS_MpegTables.h"

#include <algorithm>

namespace ds {

namespace {
/* A section's header (table id and length) and its CRC. */
constexpr size_t kSectionHead = 3, kCrc = 4;
/* The longest section ISO/IEC 13818-1 allows for these tables. */
constexpr size_t kLongestSection = 1024;

/* Whether a map's stream_type is of pictures (ISO/IEC 13818-1 Table 2-34:
 * MPEG-1, MPEG-2, MPEG-4 part 2, H.264 and its MVC, HEVC; CAVS, Dirac and
 * VC-1 as registered). */
bool pictureType(int type)
{
    switch (type) {
    case 0x01: case 0x02: case 0x10: case 0x1B: case 0x20: case 0x24: case 0x42: case 0xD1: case 0xEA:
        return true;
    default:
        return false;
    }
}

} // namespace

uint32_t DS_MpegSectionCrc(const uint8_t* p, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void DS_MpegTables::packet(int pid, const uint8_t* payload, size_t size, bool unitStart)
{
    if (pid != 0 && !m_mapPids.count(pid))
        return;
    Pending& pending = m_pending[pid];
    if (unitStart) {
        /* The pointer field says where the next section begins; the bytes
         * before it end the one being gathered. */
        const size_t pointer = size >= 1 ? payload[0] : 0;
        if (size < 1 || 1 + pointer > size) {
            pending = Pending();
            return;
        }
        if (pending.open) {
            pending.bytes.insert(pending.bytes.end(), payload + 1, payload + 1 + pointer);
            readSections(pid, pending);
        }
        pending = Pending();
        pending.bytes.assign(payload + 1 + pointer, payload + size);
        pending.open = true;
    } else if (pending.open) {
        pending.bytes.insert(pending.bytes.end(), payload, payload + size);
    }
    readSections(pid, pending);
}

void DS_MpegTables::readSections(int pid, Pending& pending)
{
    /* Every section complete in what was gathered is read at once: a
     * packet may hold several, one after another, the rest of it stuffing
     * once a section begins with 0xFF. */
    size_t at = 0;
    while (pending.open) {
        const size_t left = pending.bytes.size() - at;
        if (left >= 1 && pending.bytes[at] == 0xFF) {
            pending = Pending();
            return;
        }
        if (left < kSectionHead)
            break;
        const size_t whole = kSectionHead + ((size_t(pending.bytes[at + 1] & 0x0F) << 8) | pending.bytes[at + 2]);
        if (whole > kLongestSection + kSectionHead) {
            pending = Pending();
            return;
        }
        if (left < whole)
            break;
        section(pid, pending.bytes.data() + at, whole);
        at += whole;
    }
    pending.bytes.erase(pending.bytes.begin(), pending.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    /* A section that ends with the packet's payload: the next begins in a
     * packet that says where. */
    if (pending.bytes.empty())
        pending.open = false;
}

void DS_MpegTables::section(int pid, const uint8_t* p, size_t size)
{
    if (size < kSectionHead)
        return;
    const size_t whole = kSectionHead + ((size_t(p[1] & 0x0F) << 8) | p[2]);
    /* Sections whose syntax carries a version, whole and undamaged, and
     * current (not the next to apply). */
    if (whole > size || whole < 8 + kCrc || !(p[1] & 0x80) || !(p[5] & 1) || DS_MpegSectionCrc(p, whole) != 0)
        return;
    if (pid == 0 && p[0] == 0x00) {
        std::vector<int> programs;
        for (size_t e = 8; e + 4 <= whole - kCrc; e += 4) {
            const int program = p[e] << 8 | p[e + 1];
            if (program != 0) {
                m_mapPids[(p[e + 2] & 0x1F) << 8 | p[e + 3]].insert(program);
                programs.push_back(program);
            }
        }
        association(programs);
    } else if (p[0] == 0x02) {
        programMap(pid, p, whole);
    }
}

std::set<int> DS_MpegTables::mapPids() const
{
    std::set<int> pids;
    for (const auto& [pid, programs] : m_mapPids)
        pids.insert(pid);
    return pids;
}

int DS_MpegTables::key(int pid) const
{
    const auto moved = m_follows.find(pid);
    if (moved != m_follows.end())
        return moved->second;
    const auto renamed = m_renamed.find(pid);
    return renamed != m_renamed.end() ? renamed->second : pid;
}

int DS_MpegTables::renameFor(int pid, int type)
{
    const auto known = m_renames.find({pid, type});
    if (known != m_renames.end())
        return known->second;
    /* From the top of the PIDs a multiplexer gives its streams, below
     * those ATSC and DVB keep for their own tables: multiplexers number
     * their streams from the bottom, so a PID free so far stays free (one
     * the file took later would be read as both). */
    for (int candidate = 0x1FEF; candidate >= 0x20; --candidate) {
        if (m_mapPids.count(candidate) || m_namedPids.count(candidate) || m_keyType.count(candidate) ||
            (m_pidUsed && m_pidUsed(candidate)))
            continue;
        m_renames[{pid, type}] = candidate;
        return candidate;
    }
    return 0;
}

bool DS_MpegTables::firstClockPid(int pid) const
{
    return std::any_of(m_firstClockPid.begin(), m_firstClockPid.end(),
                       [&](const std::pair<const int, int>& c) { return c.second == pid; });
}

void DS_MpegTables::association(const std::vector<int>& programs)
{
    if (programs.empty())
        return;
    /* A switch to other services (a recording of another channel joined
     * on, or the channel changed while recording) names none of the ones
     * before: each new one goes on from one that ended, in their order. */
    const bool switched = !m_programsNamed.empty() &&
                          std::none_of(programs.begin(), programs.end(), [&](int n) {
                              return std::find(m_programsNamed.begin(), m_programsNamed.end(), n) != m_programsNamed.end();
                          });
    if (switched)
        for (size_t i = 0; i < programs.size() && i < m_programsNamed.size(); ++i) {
            const auto root = m_continues.find(m_programsNamed[i]);
            m_continues[programs[i]] = root != m_continues.end() ? root->second : m_programsNamed[i];
        }
    m_programsNamed = programs;
}

void DS_MpegTables::programMap(int pid, const uint8_t* p, size_t size)
{
    if (size < 12 + kCrc)
        return;
    const int number = p[3] << 8 | p[4];
    /* Several programs may share one map PID, each its own section. */
    const auto named = m_mapPids.find(pid);
    if (named == m_mapPids.end() || !named->second.count(number))
        return;
    /* Read from every map, whatever its version: a recording put on the
     * end of another begins its tables again, often at the same version. */
    const int clockPid = (p[8] & 0x1F) << 8 | p[9];
    /* A service switched to goes on as the one it took over from: its
     * streams continue those of the same coding, its clock that one's. */
    const auto taken = m_continues.find(number);
    if (taken != m_continues.end() && !m_programs.count(number)) {
        const auto before = m_programs.find(taken->second);
        if (before != m_programs.end())
            m_programs[number] = before->second;
        const auto clock = m_firstClockPid.find(taken->second);
        if (clock != m_firstClockPid.end())
            m_firstClockPid.emplace(number, clock->second);
    }
    if (clockPid != 0x1FFF) {
        const auto first = m_firstClockPid.emplace(number, clockPid).first->second;
        if (clockPid != first)
            m_clockFollows.emplace(clockPid, first);
    }
    const int version = (p[5] >> 1) & 0x1F;
    Program& program = m_programs[number];
    std::vector<Elementary> streams;
    size_t e = 12 + ((size_t(p[10] & 0x0F) << 8) | p[11]);
    while (e + 5 <= size - kCrc) {
        streams.push_back({(p[e + 1] & 0x1F) << 8 | p[e + 2], p[e]});
        e += 5 + ((size_t(p[e + 3] & 0x0F) << 8) | p[e + 4]);
    }
    for (const Elementary& s : streams)
        m_namedPids.insert(s.pid);
    /* A recording joined on begins its map again at the version it likes,
     * often the one before it had: a map that names other PIDs at the
     * same version is a new one all the same. */
    const auto samePids = [&] {
        return streams.size() == program.streams.size() &&
               std::equal(streams.begin(), streams.end(), program.streams.begin(),
                          [](const Elementary& a, const Elementary& b) { return a.pid == b.pid && a.type == b.type; });
    };
    if (version == program.version && samePids())
        return;
    /* The streams a new version leaves out and those it brings, paired in
     * their order by coding: a stream of a coding moved to a new PID goes
     * on there. A coding that changes on one PID is another stream: the
     * one it had goes, and the PID may take over another (PIDs rotated,
     * sound put on the pictures' PID of the recording before). */
    if (program.version >= 0) {
        std::vector<Elementary> gone, come;
        const auto kept = [](const std::vector<Elementary>& list, const Elementary& e) {
            return std::any_of(list.begin(), list.end(),
                               [&](const Elementary& s) { return s.pid == e.pid && s.type == e.type; });
        };
        for (const Elementary& old : program.streams)
            if (!kept(streams, old))
                gone.push_back(old);
        for (const Elementary& s : streams)
            if (!kept(program.streams, s))
                come.push_back(s);
        const std::map<int, int> before = m_follows;
        for (const Elementary& s : come) {
            const auto from = std::find_if(gone.begin(), gone.end(), [&](const Elementary& g) { return g.type == s.type; });
            const bool recoded = std::any_of(gone.begin(), gone.end(), [&](const Elementary& g) { return g.pid == s.pid; });
            if (recoded && m_tangled.count(number))
                continue;
            m_renamed.erase(s.pid);
            if (from == gone.end()) {
                /* A stream of a new coding on a PID that carried another
                 * is its own: on a PID of its own where the PID began
                 * with sound and now carries pictures, or the other way
                 * round (radio's sound, then a television's pictures).
                 * Pictures of another coding on the pictures' PID stay
                 * that stream's, told as pictures it cannot read. */
                if (recoded)
                    m_follows.erase(s.pid);
                const auto began = m_keyType.find(s.pid);
                if (began != m_keyType.end() && pictureType(began->second) != pictureType(s.type)) {
                    const int own = renameFor(s.pid, s.type);
                    if (own)
                        m_renamed[s.pid] = own;
                }
                continue;
            }
            const auto root = before.find(from->pid);
            m_follows[s.pid] = root != before.end() ? root->second : from->pid;
            /* A stream that comes back to a PID it left is its own again. */
            if (m_follows[s.pid] == s.pid)
                m_follows.erase(s.pid);
            gone.erase(from);
        }
        /* A stream is not put on a PID that now carries another of its own
         * (a recording's pictures on the PID the sound began on): both
         * would be read as one. */
        for (const Elementary& s : come) {
            const auto moved = m_follows.find(s.pid);
            if (moved == m_follows.end())
                continue;
            const bool taken = std::any_of(streams.begin(), streams.end(), [&](const Elementary& t) {
                return t.pid == moved->second && t.pid != s.pid && key(t.pid) == t.pid;
            });
            if (!taken)
                continue;
            const auto was = before.find(s.pid);
            if (was != before.end())
                moved->second = was->second;
            else
                m_follows.erase(moved);
            /* Its streams no longer line up with those it began with: a
             * PID that changes its coding later is left as it is. */
            m_tangled.insert(number);
        }
    }
    for (const Elementary& s : streams)
        m_keyType.emplace(key(s.pid), s.type);
    program.version = version;
    program.streams = std::move(streams);
}

} // namespace ds
