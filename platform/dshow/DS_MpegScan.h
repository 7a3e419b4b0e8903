/* What a transport or program stream's own bytes say of its clocks, read
 * by the file source before libavformat reads the file: libavformat hands
 * out neither the program clock (PCR, SCR) nor a PES's time stamps as they
 * were written, and takes a repeated transport packet for data. */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "DS_MpegPictures.h"
#include "DS_MpegTables.h"

struct AVIOContext;

namespace ds {

/* One PES packet that carries a time stamp. A long recording holds
 * hundreds of thousands of them for each of its streams, those left aside
 * among them: each takes five words. */
struct DS_MpegPes {
    /* Where libavformat's packets of it say they come from: the transport
     * packet that starts it (a 192-byte packet's time code included), or
     * its start code in a program stream. */
    int64_t pos = 0;
    /* Its payload's bytes, with those of the PES packets after it that
     * carry no time stamp: the length of sound they hold at a constant
     * rate. */
    int64_t bytes = 0;
    int64_t pts : 34 = 0; /* 33 bits, 90 kHz */
    /* Its stream as libavformat's AVStream::id names it: the PID (the
     * first one of a stream that moved to others, DS_MpegScan::follows),
     * or in a program stream 0x100 + the stream id (a private stream 1's
     * sub-stream id alone). */
    int64_t key : 30 = 0;
    int64_t dts : 35 = -1; /* 33 bits, or -1 when the PES carries none */
    /* A video stream's pictures that begin in its payload and in the
     * untimed PES after it, in decoding order (the first is the one its
     * times are of); none where the stream's coding is not read. The
     * first is here, all of them in DS_MpegScan::pictures when there are
     * more (DS_MpegScan::picturesOf). */
    int64_t pictureCount : 29 = 0;
    DS_MpegPicture firstPicture;
};
static_assert(sizeof(DS_MpegPes) == 40);

/* One stream's PES, packed in file order: each its fields' steps from
 * the one before, in a few bytes (a DVD's sound PES in nine), in blocks
 * that never grow by copying. */
class DS_MpegPesLog {
public:
    explicit DS_MpegPesLog(int key = 0) : m_key(key) {}
    void append(const DS_MpegPes& e);
    size_t size() const { return m_count; }
    /* Each in order, until f returns false. */
    void each(const std::function<bool(const DS_MpegPes&)>& f) const;

private:
    void put(uint64_t v);
    int m_key = 0;
    size_t m_count = 0;
    std::vector<std::vector<uint8_t>> m_blocks;
    DS_MpegPes m_last;
};

/* A reading of a program clock: a transport packet's PCR (its 33-bit base)
 * or a pack's SCR, 90 kHz. */
struct DS_MpegClock {
    int64_t pos = 0;
    int64_t value = 0;
    int key = 0; /* the PID that carries it (as DS_MpegPes::key); 0 for a program stream's packs */
};

/* Where a stream's bytes were lost, marked in error or cut: a transport
 * packet of a PES stream whose continuity counter skips, without a
 * discontinuity flag, or that carries the transport's error flag; in a
 * program stream, bytes after a PES that begin no unit (its end cut, or
 * what followed it). */
struct DS_MpegDamage {
    int64_t pos = 0; /* the transport packet's sync byte, or where the program stream lost its step */
    int key = 0;     /* as DS_MpegPes::key */
    /* The stream's PES it damaged, counted from its first: a skip in the
     * packet that begins a PES lost the end of the one before. */
    int64_t pes = 0;
};

/* A stretch of a transport stream's PID that carries one stream: from
 * where it begins (the sync byte of its first packet), the PID that
 * stream began on and what its continuity counters add to go on from that
 * one's. */
struct DS_MpegHandover {
    int64_t from = 0;
    int root = 0;
    int shift = 0;
};

struct DS_MpegScan {
    enum Kind { None, Transport, Program };
    Kind kind = None;
    int packetSize = 0; /* a transport stream's: 188, or 192 with a time code ahead of each packet */
    /* In file order. Empty where the scan was asked to keep them
     * packed. */
    std::vector<DS_MpegPes> pes;
    /* Where the scan was asked to pack them (a long recording holds
     * hundreds of thousands for each of its streams, those left aside
     * among them): by key, each stream's. */
    std::map<int, DS_MpegPesLog> packed;
    /* The PES of pes and packed; those of the stream. */
    size_t pesCount() const;
    size_t pesCount(int key) const;
    /* The stream's PES in file order, from pes or packed, until f returns
     * false. */
    void eachPes(int key, const std::function<bool(const DS_MpegPes&)>& f) const;
    /* The first of every stream's in file order; false when there is
     * none. */
    bool firstPes(DS_MpegPes* e) const;
    /* The packed PES into pes, in file order. */
    void unpack();
    /* By DS_MpegPes::pos: every picture of a PES that holds more than
     * one. */
    std::map<int64_t, std::vector<DS_MpegPicture>> pictures;
    /* A picture that begins in the PES (one of pes), after those before. */
    void addPicture(DS_MpegPes& e, const DS_MpegPicture& picture);
    /* The PES's pictures, in decoding order: its first where it holds one
     * (valid as long as the PES is), those of pictures where more. */
    std::span<const DS_MpegPicture> picturesOf(const DS_MpegPes& e) const;
    /* A reading every tenth of a second of each clock, and those on both
     * sides of every step. */
    std::vector<DS_MpegClock> clocks;
    /* Where the stream says it begins again: a transport packet whose
     * continuity counter does not follow its PID's last one or that flags a
     * discontinuity; a pack whose SCR steps and that carries a system
     * header, as a program stream's first pack does. */
    std::vector<int64_t> restarts;
    /* Those of them where the transport lost packets rather than began
     * again: a transport packet whose counter does not follow its PID's
     * last one and whose payload goes on with a PES begun before, as after
     * a reception dropout (a recording begins each PID with a PES); a
     * program stream's pack after which a stream's first PES goes on with
     * a picture or a sound frame begun before (a recording begins each
     * stream with one). */
    std::vector<int64_t> losses;
    /* Where a transport stream begins again as a recording does, which a
     * dropout of reception never does: a run of table packets that holds
     * the program association table and a program's map, some of them
     * with their counters broken, straight before the next elementary
     * stream's packet, which begins a PES. By the run's first packet. A
     * dropout's transport goes on where the lost packets end, its counters
     * skipped, and carries no such start. */
    std::vector<int64_t> recordingStarts;
    /* What repeats what was read just before and a decoder reads once, in
     * file order: transport packets that repeat their PID's last one (its
     * counter and bytes), by their sync bytes, and PES that repeat their
     * stream's last (its times and payload), by the transport packets that
     * carry them or a program stream's PES start code. They are not in
     * pes. */
    std::vector<int64_t> repeats;
    /* A transport stream's packets that carry its error flag, by where
     * they begin (their time code included), in file order: a PES that
     * begins in one has a header whose times cannot be trusted. */
    std::vector<int64_t> flagged;
    /* In file order. Where recordings were joined end to end (a clock
     * steps as every PID's counter starts again) is no damage. */
    std::vector<DS_MpegDamage> damage;
    /* A transport stream's PIDs that a new version of their program's map
     * gave a stream that was on another PID before (DS_MpegTables), or
     * that no map named and began after the last packet of a PID of their
     * coding (a move with no map), each mapped to the PID that stream
     * began on: their PES and clock readings are keyed by that one. */
    std::map<int, int> follows;
    /* Each PID a later map named as its program's clock (PCR_PID), mapped
     * to the program's first clock PID: its readings are kept under that
     * one (DS_MpegTables::clockFollows). */
    std::map<int, int> clockFollows;
    /* For each PID of follows: what its continuity counters add to go on
     * from the last of the stream before it. */
    std::map<int, int> counterShifts;
    /* The PIDs that carry one stream and then another (PIDs rotated, a
     * recording's sound on the PID of the pictures of the one before),
     * not in follows: their stretches in file order. */
    std::map<int, std::vector<DS_MpegHandover>> handovers;
    /* A PID that a map gave a stream of a new coding after one of another
     * (DS_MpegTables::renames): by the PID and coding (stream_type) the
     * maps name, the PID its packets are read on, as its stretches of
     * handovers say; the maps libavformat reads name that PID instead. */
    std::map<std::pair<int, int>, int> renames;
    /* The PIDs of the programs' maps, where there are renames. */
    std::set<int> mapPids;
    /* A transport stream's first packet: where it begins (its time code
     * included). */
    int64_t firstPacket = 0;
    /* By PID: where the tables that announce its first PES begin, the
     * packet (its time code included) of the program association table
     * read last before that PES. A stream a joined recording brings, or
     * a new version of the map, begins there: read from there, the tables
     * name it at once. */
    std::map<int, int64_t> announced;
};

/* The PES of the stream of that key that damage touched at positions from
 * to to (both included), each counted once. */
int64_t DS_CountMpegDamage(const std::vector<DS_MpegDamage>& damage, int key, int64_t from, int64_t to);

/* Reads the bytes a reader hands out (size bytes into buffer, 0 at the
 * end) in file order. kind None when they are neither a transport stream
 * (188 or 192-byte packets) nor a program stream (MPEG-1 or MPEG-2 packs).
 * The PES go into pes, or packed as they are read when asked. */
DS_MpegScan DS_ScanMpeg(const std::function<size_t(uint8_t* buffer, size_t size)>& read, bool packed = false);
/* The file's; kind None as above or when it cannot be read. */
DS_MpegScan DS_ScanMpegFile(const char* path, bool packed = false);

/* The file as libavformat is to read it: what repeats what was read just
 * before left out, a transport packet turned into a null packet (PID
 * 0x1FFF), a program stream's PES into padding (stream id 0xBE); a stream
 * moved to another PID on the PID it began on, its counters going on
 * (DS_MpegScan::follows); a stream of a new coding on a PID that carried
 * another on the PID of its own the maps then name (DS_MpegScan::renames);
 * every byte in its place so that positions stay the file's. */
class DS_MpegFileView {
public:
    DS_MpegFileView() = default;
    ~DS_MpegFileView();
    DS_MpegFileView(const DS_MpegFileView&) = delete;
    DS_MpegFileView& operator=(const DS_MpegFileView&) = delete;

    /* What the scan of the file found to repeat and to have moved. False
     * when the file cannot be read. */
    bool open(const char* path, const DS_MpegScan& scan);
    /* The reader to give libavformat (AVFMT_FLAG_CUSTOM_IO); owned here,
     * valid until this closes. */
    AVIOContext* io() { return m_io; }
    /* Repeated packets the reader has left out since the last reset. */
    int64_t leftOut() const { return m_leftOut; }
    void reset();

private:
    static int read(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    /* The packets of moved streams in the read of [from, to) shown on the
     * PID their stream began on. */
    void follow(uint8_t* buffer, int64_t from, int64_t to);
    /* The map sections of the packet whose sync byte is at sync, with
     * each renamed stream's PID put in (DS_MpegScan::renames), into the
     * part of the read [from, to) the packet shares. */
    void renameInMaps(uint8_t* buffer, int64_t from, int64_t to, int64_t sync);

    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_at = 0;
    bool m_transport = true;
    std::vector<int64_t> m_repeats; /* sorted */
    std::vector<bool> m_counted;    /* by m_repeats' index, since the last reset */
    struct Moved {
        int root = 0, shift = 0;
    };
    std::map<int, Moved> m_moved; /* by PID: a transport stream's moved streams */
    std::map<int, std::vector<DS_MpegHandover>> m_handovers; /* DS_MpegScan::handovers */
    std::map<std::pair<int, int>, int> m_renames;            /* DS_MpegScan::renames */
    std::set<int> m_mapPids;                                 /* DS_MpegScan::mapPids */
    int m_packetSize = 0;
    int64_t m_firstPacket = 0;
    std::atomic<int64_t> m_leftOut{0};
    AVIOContext* m_io = nullptr;
};

} // namespace ds
