/* A transport stream's programs as its tables describe them over time
 * (ISO/IEC 13818-1 2.4.4: the program association table on PID 0 names
 * each program's map table; a map table lists the program's elementary
 * streams). A re-multiplexer that moves a stream to another PID says so
 * with a new version of the map: the stream goes on on the new PID, and
 * what is read of the new PID belongs to the stream it continues. A
 * recording joined on, written by its own multiplexer, begins its tables
 * again on PIDs of its own, at any version, or on other services than
 * the ones before: its streams go on from those before in the same way. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace ds {

/* The CRC_32 of a section's bytes (ISO/IEC 13818-1 Annex A): 0 over a
 * whole section, its CRC included, that arrived intact. */
uint32_t DS_MpegSectionCrc(const uint8_t* p, size_t size);

class DS_MpegTables {
public:
    /* The payload of a transport packet of pid (after its adaptation
     * field); unitStart: the packet's payload unit start indicator. */
    void packet(int pid, const uint8_t* payload, size_t size, bool unitStart);
    /* Each PID that took over from another with a new map of its program
     * (or of the service switched to), the stream of the same coding it
     * left out, mapped to
     * the PID the stream began on (the first of a chain of moves). */
    const std::map<int, int>& follows() const { return m_follows; }
    /* Each PID that a program's map named as its clock (PCR_PID) after
     * another, mapped to the program's first clock PID: a recording joined
     * on without pictures carries the program's clock on its sound's PID,
     * and the clock goes on there. */
    const std::map<int, int>& clockFollows() const { return m_clockFollows; }
    /* Whether a program's first map named pid as its clock. */
    bool firstClockPid(int pid) const;
    /* Whether the association table named pid as a program's map. */
    bool mapPid(int pid) const { return m_mapPids.count(pid) > 0; }
    /* Whether a map named pid as one of its program's streams. */
    bool named(int pid) const { return m_namedPids.count(pid) > 0; }
    /* Every PID the association table named as a program's map. */
    std::set<int> mapPids() const;
    /* A PID that a map gave pictures after it began with sound, or sound
     * after it began with pictures (radio's sound, then a television's
     * pictures on its PID), that go on no stream before, mapped to the
     * PID that stream is to be read on: libavformat knows a PID by the
     * coding its first map gave it, so the new stream needs one no map of
     * the file named. Only while the PID carries it. */
    const std::map<int, int>& renamed() const { return m_renamed; }
    /* Every such PID and coding (stream_type) with the PID it is read on,
     * over the whole file: the same stream back on the PID is read there
     * again. */
    const std::map<std::pair<int, int>, int>& renames() const { return m_renames; }
    /* The key a packet of pid is read under: the PID its stream began on
     * (follows), the PID of its own a new coding is read on (renamed), or
     * pid. */
    int key(int pid) const;
    /* What tells whether a PID carried packets so far: a PID chosen for a
     * stream of a new coding is one no map named and no packet used. */
    void setPidUsed(std::function<bool(int)> used) { m_pidUsed = std::move(used); }

private:
    struct Elementary {
        int pid = 0;
        int type = 0; /* stream_type */
    };
    struct Program {
        int version = -1;
        std::vector<Elementary> streams;
    };
    /* A section being gathered from the packets of a PID. */
    struct Pending {
        std::vector<uint8_t> bytes;
        bool open = false;
    };
    void readSections(int pid, Pending& pending);
    void section(int pid, const uint8_t* p, size_t size);
    void programMap(int pid, const uint8_t* p, size_t size);
    void association(const std::vector<int>& programs);
    /* The PID a stream of that coding, new on pid, is read on; 0 when
     * none is free. */
    int renameFor(int pid, int type);

    std::map<int, std::set<int>> m_mapPids; /* PMT PID -> program numbers */
    std::map<int, Program> m_programs; /* by program number */
    std::map<int, Pending> m_pending;  /* by PID */
    std::map<int, int> m_follows;
    std::map<int, int> m_firstClockPid; /* by program number */
    std::map<int, int> m_clockFollows;
    std::vector<int> m_programsNamed; /* by the last association table */
    /* Each service switched to, mapped to the first of those it goes on
     * from. */
    std::map<int, int> m_continues;
    /* Programs a stream could not be followed in, a stream of another
     * coding having taken its PID. */
    std::set<int> m_tangled;
    /* By key: the coding (stream_type) its first map gave it. */
    std::map<int, int> m_keyType;
    std::set<int> m_namedPids; /* every elementary PID a map named */
    std::map<int, int> m_renamed;
    std::map<std::pair<int, int>, int> m_renames;
    std::function<bool(int)> m_pidUsed;
};

} // namespace ds
