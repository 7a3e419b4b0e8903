#ifndef AU_SYNCHRONIZEDOUTPUTSESSION_H
#define AU_SYNCHRONIZEDOUTPUTSESSION_H

#include "AU_OutputSession.h"
#include "OS_Thread.h"
#include "UT_Vector.h"

class AU_SynchronizedOutputStream;

// Serialises every call into one inner session and its streams with one
// recursive mutex per session, so encoder threads may write different
// streams at the same time.
class AU_SynchronizedOutputSession : public AU_OutputSession {
public:
    AU_SynchronizedOutputSession() = default;
    ~AU_SynchronizedOutputSession() override;

    OS_Error open() override;
    OS_Error createStream(const AU_ESRecord* record, AU_OutputStream** stream) override;
    OS_Error setProfiles(uint8_t od, uint8_t scene, uint8_t audio, uint8_t visual, uint8_t graphics) override;
    OS_Error setDuration(int64_t duration) override;
    // Destroys the wrappers, then closes and destroys the inner session.
    OS_Error close() override;
    OS_Error getStatus() override;
    // Takes ownership of the inner session.
    virtual void setSession(AU_OutputSession* session);

    AU_OutputSession* getSession() const { return m_session; }

private:
    OS_Mutex* m_mutex = nullptr;           // guards m_session and its streams
    AU_OutputSession* m_session = nullptr;
    UT_Vector m_wrappers;
};

class AU_SynchronizedOutputStream : public AU_OutputStream {
public:
    explicit AU_SynchronizedOutputStream(OS_Mutex* mutex) : m_mutex(mutex) {}
    // Closes the inner stream under the mutex; the inner session destroys it.
    ~AU_SynchronizedOutputStream() override;
    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics* statistics) override;
    OS_Error setStreamInfo(const AU_DecoderInfo* info) override;
    OS_Error setPresentation(int64_t skip, int64_t duration) override;
    OS_Error setEnd(int64_t end) override;

    void setStream(AU_OutputStream* stream) { m_stream = stream; }
    AU_OutputStream* getStream() const { return m_stream; }

private:
    OS_Mutex* m_mutex;
    AU_OutputStream* m_stream = nullptr;
};

#endif
