/* Which PES a sound frame of a transport or program stream begins in, as
 * the PES' own times tell it. A PES's time stamp is that of the first frame
 * that begins in it (ISO/IEC 13818-1 2.4.3.7), so from one PES's time to the
 * next's its frames follow one another. libavformat's frame parser learns
 * where a frame begins only once it has the frame's header whole: a frame
 * that begins in the last bytes of a PES (a DVD's AC-3 behind its
 * sub-stream header, split anywhere) takes the next PES's time, as does the
 * frame that really begins there, and the sound would play a frame late
 * and then twice at one time. The file source puts such a frame back where
 * its own PES's frames go on. */
#pragma once

#include "DS_PacketTimeLine.h"
#include "DS_MpegScan.h"

#include <cstdint>
#include <vector>

struct AVPacket;

namespace ds {

class DS_SoundFrameStarts {
public:
    /* The sound streams (by libavformat's stream index) whose frames last
     * alike (DS_PacketTimeLine::Stream::frameTicks) and the scan's PES of
     * them. */
    void learn(const DS_MpegScan& scan, const std::vector<DS_PacketTimeLine::Stream>& streams);
    /* After a seek: the reading starts again. */
    void reset();
    /* A packet as libavformat hands it out, its times as written (before
     * the time line moves them): a frame that took the next PES's time
     * goes back to its own PES's. */
    void place(AVPacket* pkt);

private:
    /* Kept for the whole reading, for every PES of each sound: two words. */
    struct Pes {
        int64_t pos = 0;
        int64_t pts : 56 = 0;   /* 33 bits */
        /* Frames that begin in it (64 at most), as the next PES's time
         * says; 0 when it does not tell. */
        int64_t frames : 8 = 0;
    };
    struct Stream {
        double frameTicks = 0;
        std::vector<Pes> pes; /* by position */
        /* Reading: the PES whose frames are being handed out, and how many
         * of them have been. */
        long current = -1;
        int handed = 0;
    };
    std::vector<Stream> m_streams; /* by stream index; empty pes for the others */
};

} // namespace ds
