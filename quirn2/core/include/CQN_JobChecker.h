/* Checks of a job before it is encoded: export type, media and codecs,
 * file-to-broadcast, identical input and output, and per-codec video
 * limits. */
#ifndef CQN_JOBCHECKER_H
#define CQN_JOBCHECKER_H

#include "IFK_ComponentFactory.h"
#include "IFK_ErrorList.h"
#include "IQN_Job.h"

/* Highest video rate (audience rate less audio rate) of the H.263 and
 * MPEG-4 encoders, bit/s. */
#define QN_MAX_VIDEO_BIT_RATE 384000

/* Least room an audience must leave its video, bit/s. */
#define QN_MIN_VIDEO_ROOM 8000

/* The room an audience leaves its video, bit/s: under constant-rate
 * control its average rate, otherwise its maximum (what the video's peaks
 * may take), less the rate of its sound. The job check and the session
 * judge the floor by it alike. */
int64_t QN_VideoRoom(bool cbr, int64_t average, int64_t maximum, int64_t audioRate);

class CQN_JobChecker
{
public:
    /* Keeps both with a reference. */
    CQN_JobChecker(IFK_ComponentFactory* factory, IFK_ErrorList* errors);
    /* Export type, media and codecs; adds no message. 0 or a code. */
    virtual OS_Error check(IQN_Job* job);
    /* The RTP broadcast's destination port (1 to 65532, else 0x100078 with
     * its message and the reason), then file-to-broadcast: 0, 0x100087
     * (with its message) or the job's error. */
    virtual OS_Error checkInputs(IQN_Job* job, int32_t width, int32_t height);
    virtual ~CQN_JobChecker();
    /* Identical files and per-codec limits at the encoding size; the first
     * failure adds its message. The frame rate is not used. */
    virtual OS_Error checkEncoding(IQN_Job* job, int32_t width, int32_t height, double frameRate);

    CQN_JobChecker(const CQN_JobChecker&) = delete;
    CQN_JobChecker& operator=(const CQN_JobChecker&) = delete;

private:
    IFK_ComponentFactory* m_factory;
    IFK_ErrorList* m_errors;
};

#endif /* CQN_JOBCHECKER_H */
