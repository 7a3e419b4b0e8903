#ifndef CFK_SIMPLEOUTPUTSESSION_H
#define CFK_SIMPLEOUTPUTSESSION_H

#include <atomic>
#include <mutex>
#include <string>

#include "AU_Clock.h"
#include "AU_OutputSession.h"
#include "IFK_ComponentFactory.h"
#include "IFK_OutputSession.h"
#include "OS_Thread.h"
#include "UT_Vector.h"

class AU_SynchronizedOutputSession;
class AU_MP4OutputSession;
class AU_SDPOutputSession;
class AU_RTPOutputSession;
class CFK_OutputStream;

// Inner session kinds the component chooses from its property bag.
enum CFK_InnerSessionKind {
    CFK_SESSION_RTP,
    CFK_SESSION_SDP_FILE,
    CFK_SESSION_MP4_HINTED,
    CFK_SESSION_MP4,
    CFK_SESSION_RAW_FILES
};

// Makes the inner session of a kind: AU_RTPOutputSession, AU_SDPFileOutputSession,
// AU_MP4HintedOutputSession, AU_MP4OutputSession or AU_MMFOutputSession (or
// a subclass), name = destination, SDP file or file name. Null: memory.
typedef AU_OutputSession* (*CFK_InnerSessionMaker)(CFK_InnerSessionKind kind, const char* name);
// Replaces the maker (null restores the library's own); for tests that
// record what the component asks of its session.
void CFK_SetInnerSessionMaker(CFK_InnerSessionMaker maker);

// The output session behind createScribonV6: picks, configures and opens
// one inner authoring session, hands out stream adapters and, at Close, adds
// the object descriptor and scene streams, profiles and duration.
class CFK_SimpleOutputSession : public IFK_OutputSession, public AU_Clock {
public:
    CFK_SimpleOutputSession(IFK_ComponentFactory* owner, IFK_Properties* properties, IFK_Clock* clock,
                            OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error CreateOutputStream(IFK_Properties* streamProperties, IFK_OutputStream** stream) override;
    OS_Error Close() override;
    OS_Error SetClock(IFK_Clock* clock) override;
    OS_Error GetProperties(IFK_Properties* properties) override;
    OS_Error GetError() override { return m_status.load(); }
    ~CFK_SimpleOutputSession() override;

    virtual OS_Error configureHintedSession(IFK_Properties* properties);
    virtual OS_Error configureSdpSession(IFK_Properties* properties);
    virtual OS_Error configureFileSession(IFK_Properties* properties);
    virtual OS_Error configureRTPSession(IFK_Properties* properties);

    int64_t getClockTime() override;

    // Used by the stream adapters.
    uint32_t takeDestinationPort();
    uint32_t takeVisualEsId() { return m_nextVisualEsId++; }
    uint32_t takeAudioEsId() { return m_nextAudioEsId++; }
    OS_Error registerGroup(int32_t groupId, uint32_t esId);
    void reportError(OS_Error error) { m_status.store(error); }
    // A file output holds each audio or video unit until every other such
    // stream has got as far, and writes it then: a stopped run ends with
    // the stream that is ahead cut where the other ended.
    bool holdsUnits() const { return m_holdBack; }
    OS_Error holdUnit(CFK_OutputStream* stream, const AU_AccessUnit& unit);
    OS_Error streamEnded(CFK_OutputStream* stream);
    // A stream stopped before its end of stream: the run is being stopped.
    void streamStopped(CFK_OutputStream* stream);
    // The streams hold their units while all they hold together stays
    // within this many bytes, however far one runs ahead of another (an
    // hour's pause whose silence is coded while the pictures wait at its
    // end): so a stop never leaves units past the other streams' end in
    // the file. Past it the held units are written, so that a stream that
    // delivers nothing cannot keep the others in memory without end.
    // The configuration key "output.maxHeldBytes" sets another bound (a
    // machine with little memory). Passing it is said once, in a warning.
    static constexpr size_t kMaxHeldBytes = size_t(64) << 20;
    // A held bound as the configuration writes it: a whole number of
    // bytes, or of KiB, MiB or GiB with a K, M or G after it ("64M", also
    // "64 MiB"). True with the bytes; false for a text that is no such
    // size, for 0 and for a size past what memory can hold.
    static bool readHeldBound(const char* text, size_t* bytes);

    // The interface text of an SDP file without an `interface` property, as
    // new text (free()): the IPv4-only build (AU_RTP_IPV4) answers the
    // destination's own address, the other build the local address that
    // reaches the destination's family. 0, or the error and no text.
    static OS_Error getDefaultInterface(const char* destination, char** text);

    bool isOpen() const { return m_opened; }
    int64_t getDuration() const { return m_duration; }
    AU_OutputSession* getInnerSession() const { return m_inner; }

private:
    uint32_t brandMode(IFK_Properties* properties);
    OS_Error addSystemsStream(bool scene, bool visual, bool audio, bool audioFirst);
    OS_Error closeOutputs();
    // Ends the hold on the output's name: what waits under its temporary
    // name is kept for the owner to collect (GetProperties), whole only
    // when `keep` says the session's writing went well.
    void releaseOutput(bool keep);
    // Under m_holdMutex.
    OS_Error releaseHeld();
    // The held units passed the bound: which stream ran how far ahead.
    void noteBoundPassed(size_t held);
    OS_Error closeHeld();
    // Where the running audio and video streams have all got (seconds of
    // input; one without units at 0), the end of the longest once all have
    // ended; -1 without such streams.
    double commonReach() const;

    std::atomic<int32_t> m_refCount{0};
    IFK_ComponentFactory* m_owner;
    IFK_Properties* m_properties;
    AU_OutputSession* m_inner = nullptr;            // owned by m_session once set
    AU_SynchronizedOutputSession* m_session = nullptr;
    AU_MP4OutputSession* m_fileSession = nullptr;   // m_inner for file kinds
    AU_SDPOutputSession* m_sdpSession = nullptr;    // m_inner for SDP and hinted kinds
    AU_RTPOutputSession* m_rtpSession = nullptr;    // m_inner for "rtp"
    // Why a live stream sent nothing, kept past the close that deletes
    // m_inner; empty when every stream sent.
    std::string m_sendFailure;
    bool m_opened = false;
    UT_Vector m_streams;
    struct GroupRecord {
        int32_t groupId;
        uint32_t firstEsId;
        uint32_t secondEsId;
    };
    UT_Vector m_groups;
    bool m_is3gpp = false;
    bool m_is3gpp2 = false;
    bool m_isIsma = false;
    bool m_hasBifs = false;
    bool m_hinted = false;
    bool m_descriptionOnly = false;
    bool m_perStreamFile = false;
    bool m_rtp = false;
    int64_t m_duration = 0;
    IFK_Clock* m_clock = nullptr;     // guarded by m_clockMutex
    OS_Mutex* m_clockMutex;
    uint32_t m_nextPort = 5050;
    uint32_t m_nextVisualEsId = 0;
    uint32_t m_nextAudioEsId = 0;
    std::atomic<OS_Error> m_status{0};
    bool m_holdBack = false;
    mutable std::mutex m_holdMutex;  // the held units, their streams' times, m_stopped
    bool m_stopped = false;
    size_t m_maxHeld = kMaxHeldBytes;
    // Why the held units were written before the others had got as far,
    // once it happened (under m_holdMutex); empty before.
    std::string m_boundWarning;
    // The configured bound that could not be read, as the operator's line;
    // empty when there is none or it was read.
    std::string m_boundRefusal;
    // With "holdOutput": the file name held (OS_OutputFileHold) while the
    // session writes, then the finished file that waits for its owner's
    // word under a temporary name, until GetProperties hands it over.
    std::string m_heldName;
    std::string m_waitingFile;
    std::string m_waitingTarget;
    bool m_waitingWhole = false;
    /* The system's reason for this session's last failed write (errno),
     * 0 while none failed. */
    int m_writeError = 0;
};

#endif
