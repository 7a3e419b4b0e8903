/* The published status of one engine's status link: a lock, a status bag
 * and eight (audio, video) stream bag pairs, replaced as a whole by each
 * publish and read by the server thread's reply. */
#ifndef CQN_STATUSTABLE_H
#define CQN_STATUSTABLE_H

#include <atomic>

#include "IFK_ComponentFactory.h"
#include "IFK_Clock.h"
#include "IFK_Properties.h"
#include "UT_OutputStream.h"

/* {C4CE1F4C-FBFA-4E5F-B728-AFDD9C0C57E4} */
FK_DEFINE_GUID(IID_CQN_StatusTable, 0xC4CE1F4C, 0xFBFA, 0x4E5F, 0xB7, 0x28, 0xAF, 0xDD, 0x9C, 0x0C, 0x57, 0xE4);

#define QN_STATUS_STREAMS 8
#define QN_STATUS_FIELDS 142

/* What "streamTable" points at: the engine's (audio, video) pairs. */
typedef IFK_Properties* QN_StatusStreamBags[QN_STATUS_STREAMS][2];

class CQN_StatusTable : public IFK_Unknown
{
public:
    /* Count 0; the lock and bags come from the factory (*result is the
     * first failure). */
    CQN_StatusTable(IFK_ComponentFactory* factory, OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    /* Copies the status bag and its "streamCount" (clamped to 0..8) stream
     * pairs; 0. */
    virtual OS_Error publish(IFK_Properties* status);
    /* Prints the published input, load and stream codecs on stdout. */
    virtual OS_Error dump();
    virtual ~CQN_StatusTable();

    /* The reply text of the published status into out (size bytes, at
     * least 1), terminated; returns its length. */
    int32_t buildReply(char* out, int32_t size);

    CQN_StatusTable(const CQN_StatusTable&) = delete;
    CQN_StatusTable& operator=(const CQN_StatusTable&) = delete;

private:
    std::atomic<int32_t> m_refCount{0};
    IFK_ComponentFactory* m_factory = nullptr;
    IFK_Lock* m_lock = nullptr; /* guards the published bags */
    IFK_Properties* m_status = nullptr;
    IFK_Properties* m_streams[QN_STATUS_STREAMS][2] = {};
};

/* The reply builder of the engine's server: owner is the CQN_Engine whose
 * status table is read. Returns the text length. */
int32_t QN_BuildStatusReply(const char* request, char* out, void* owner);
/* The text between double quotes, each '"' inside written as '\'' so that
 * the agent's field split stays aligned; one piece (left out whole when it
 * does not fit). A null text is written as empty. */
void QN_WriteQuoted(const char* text, UT_OutputStream* stream);
/* Quality index of a PSNR value: 0 up to 25 dB, then 3.5 per dB, at most
 * 100. */
int32_t QN_QualityIndex(double psnr);

#endif /* CQN_STATUSTABLE_H */
