/* What a transport or program stream's own bytes say of its clocks, read
 * by the file source before libavformat reads the file: libavformat hands
 * out neither the program clock (PCR, SCR) nor a PES's time stamps as they
 * were written, and takes a repeated transport packet for data. */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "DS_MpegPictures.h"

struct AVIOContext;

namespace ds {

/* One PES packet that carries a time stamp. */
struct DS_MpegPes {
    /* Where libavformat's packets of it say they come from: the transport
     * packet that starts it (a 192-byte packet's time code included), or
     * its start code in a program stream. */
    int64_t pos = 0;
    int64_t pts = 0;  /* 33 bits, 90 kHz */
    int64_t dts = -1; /* 33 bits, or -1 when the PES carries none */
    /* Its payload's bytes, with those of the PES packets after it that
     * carry no time stamp: the length of sound they hold at a constant
     * rate. */
    int64_t bytes = 0;
    /* Its stream as libavformat's AVStream::id names it: the PID, or in a
     * program stream 0x100 + the stream id (a private stream 1's
     * sub-stream id alone). */
    int key = 0;
    /* A video stream's pictures that begin in its payload and in the
     * untimed PES after it, in decoding order (the first is the one its
     * times are of); empty where the stream's coding is not read. */
    std::vector<DS_MpegPicture> pictures;
};

/* A reading of a program clock: a transport packet's PCR (its 33-bit base)
 * or a pack's SCR, 90 kHz. */
struct DS_MpegClock {
    int64_t pos = 0;
    int64_t value = 0;
    int key = 0; /* the PID that carries it; 0 for a program stream's packs */
};

struct DS_MpegScan {
    enum Kind { None, Transport, Program };
    Kind kind = None;
    int packetSize = 0; /* a transport stream's: 188, or 192 with a time code ahead of each packet */
    std::vector<DS_MpegPes> pes;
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
     * a reception dropout (a recording begins each PID with a PES). */
    std::vector<int64_t> losses;
    /* What repeats what was read just before and a decoder reads once, in
     * file order: transport packets that repeat their PID's last one (its
     * counter and bytes), by their sync bytes, and PES that repeat their
     * stream's last (its times and payload), by the transport packets that
     * carry them or a program stream's PES start code. They are not in
     * pes. */
    std::vector<int64_t> repeats;
};

/* Reads the bytes a reader hands out (size bytes into buffer, 0 at the
 * end) in file order. kind None when they are neither a transport stream
 * (188 or 192-byte packets) nor a program stream (MPEG-1 or MPEG-2 packs). */
DS_MpegScan DS_ScanMpeg(const std::function<size_t(uint8_t* buffer, size_t size)>& read);
/* The file's; kind None as above or when it cannot be read. */
DS_MpegScan DS_ScanMpegFile(const char* path);

/* The file as libavformat is to read it: what repeats what was read just
 * before left out, a transport packet turned into a null packet (PID
 * 0x1FFF), a program stream's PES into padding (stream id 0xBE), every
 * byte in its place so that positions stay the file's. */
class DS_MpegFileView {
public:
    DS_MpegFileView() = default;
    ~DS_MpegFileView();
    DS_MpegFileView(const DS_MpegFileView&) = delete;
    DS_MpegFileView& operator=(const DS_MpegFileView&) = delete;

    /* What the scan of the file found to repeat. False when the file
     * cannot be read. */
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

    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_at = 0;
    bool m_transport = true;
    std::vector<int64_t> m_repeats; /* sorted */
    std::vector<bool> m_counted;    /* by m_repeats' index, since the last reset */
    std::atomic<int64_t> m_leftOut{0};
    AVIOContext* m_io = nullptr;
};

} // namespace ds
