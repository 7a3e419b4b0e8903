/*
 * Turns a set of export properties into an inner output session (live RTP, SDP file, hinted or
 * plain MP4, raw files), opens it behind a synchronized session and makes the streams that feed
 * it. Except for live and description-only outputs, coded units wait in their streams until the
 * other running media have got as far, so that a stopped run can be cut at one common time.
 * Closing writes what is still held, then sets profiles and duration, closes the streams and
 * closes the synchronized session last. m_holdMutex guards the hold state and m_clockMutex the
 * clock. A finished file may stay under a temporary name until GetProperties hands it over;
 * otherwise the destructor discards it.
 */
#include "CFK_SimpleOutputSession.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>

#include "AU_MMFOutputSession.h"
#include "AU_MP4HintedOutputSession.h"
#include "AU_RTPAddress.h"
#include "AU_RTPOutputSession.h"
#include "AU_SDPOutputSession.h"
#include "AU_SynchronizedOutputSession.h"
#include "CFK_OutputStream.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "OS_OutputFile.h"
#include "OS_Socket.h"
#include "OS_WriteError.h"
#include "UT_CodecConfig.h"
#include "UT_Tokenizer.h"

namespace {

// The constructor's result both for an unknown export type and for a known one, other than RTP,
// whose "type" is not "file".
const OS_Error kUnsupportedOutput = 0xF0013;
// No bound on the held units a stream writes or drops.
const double kNoLimit = std::numeric_limits<double>::infinity();

// The default maker. Allocation does not throw: a null return, also given for a kind outside the
// switch, becomes OS_ERR_OUT_OF_MEMORY in the constructor. The two MP4 kinds ignore `name`;
// configureFileSession gives them their file name later.
AU_OutputSession* makeInnerSession(CFK_InnerSessionKind kind, const char* name)
{
    switch (kind) {
    case CFK_SESSION_RTP: return new (std::nothrow) AU_RTPOutputSession(name);
    case CFK_SESSION_SDP_FILE: return new (std::nothrow) AU_SDPFileOutputSession(name);
    case CFK_SESSION_MP4_HINTED: return new (std::nothrow) AU_MP4HintedOutputSession();
    case CFK_SESSION_MP4: return new (std::nothrow) AU_MP4OutputSession();
    case CFK_SESSION_RAW_FILES: {
        AU_MMFOutputSession* s = new (std::nothrow) AU_MMFOutputSession(name);
        if (s)
            s->setRawMode(true);
        return s;
    }
    }
    return nullptr;
}

// Read once by each session's constructor, so a change touches only sessions made afterwards.
CFK_InnerSessionMaker g_maker = makeInnerSession;

// Compares without regard to case. A null text matches nothing, so an absent property simply falls
// through every choice made with it.
bool isAny(const char* text, std::initializer_list<const char*> words)
{
    if (!text)
        return false;
    for (const char* w : words) {
        if (strcasecmp(text, w) == 0)
            return true;
    }
    return false;
}

// ObjectDescriptorUpdate with the visual (ID 20) and audio (ID 10) objects,
// each pointing at an 'mpod' reference of the object descriptor track.
const uint8_t kOdBoth[] = {0x01, 0x10, 0x11, 0x06, 0x05, 0x1F, 0x0F, 0x02, 0x00, 0x01,
                           0x11, 0x06, 0x02, 0x9F, 0x0F, 0x02, 0x00, 0x02};
// Has to stay as long as kOdBoth: addSystemsStream takes the size of kOdBoth for either of the
// two.
const uint8_t kOdBothAudioFirst[] = {0x01, 0x10, 0x11, 0x06, 0x05, 0x1F, 0x0F, 0x02, 0x00, 0x02,
                                     0x11, 0x06, 0x02, 0x9F, 0x0F, 0x02, 0x00, 0x01};
const uint8_t kOdVisual[] = {0x01, 0x08, 0x11, 0x06, 0x05, 0x1F, 0x0F, 0x02, 0x00, 0x01};
const uint8_t kOdAudio[] = {0x01, 0x08, 0x11, 0x06, 0x02, 0x9F, 0x0F, 0x02, 0x00, 0x01};
// Scene replacement commands for the same objects.
const uint8_t kSceneBoth[] = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x6D, 0x26, 0x10, 0x41, 0xFC,
                              0x00, 0x00, 0x01, 0xFC, 0x00, 0x00, 0x04, 0x42, 0x82, 0x28, 0x29, 0xF8};
const uint8_t kSceneVisual[] = {0xC0, 0x10, 0x12, 0x61, 0x04, 0x1F, 0xC0, 0x00, 0x00, 0x1F,
                                0xC0, 0x00, 0x00, 0x44, 0x28, 0x22, 0x82, 0x9F, 0x80};
const uint8_t kSceneAudio[] = {0xC0, 0x10, 0x12, 0x81, 0x30, 0x2A, 0x05, 0x7C};
// Goes out as the scene stream's decoder specific information, not as an access unit.
const uint8_t kSceneConfig[] = {0x00, 0x00, 0x40};

}  // namespace

// Null brings the default maker back. A maker must return an object of the class that
// makeInnerSession returns for that kind, because the constructor casts it statically, and it must
// come from plain new, because the session deletes it.
void CFK_SetInnerSessionMaker(CFK_InnerSessionMaker maker)
{
    g_maker = maker ? maker : makeInnerSession;
}

// Reports failure through `result` (which may be null) and m_status. After an error the object
// still exists and can be destroyed: m_opened stays false, so Close does nothing, and the
// destructor frees whatever had been made by then.
CFK_SimpleOutputSession::CFK_SimpleOutputSession(IFK_ComponentFactory* owner, IFK_Properties* properties,
                                                 IFK_Clock* clock, OS_Error* result)
    : m_owner(owner), m_properties(properties), m_clockMutex(OS_MutexCreate())
{
    /* A reason left from an earlier session is not this one's. */
    OS_TakeWriteError();
    if (m_owner)
        m_owner->AddRef();
    if (m_properties)
        m_properties->AddRef();
    if (clock) {
        clock->AddRef();
        m_clock = clock;
    }
    OS_Error status = OS_ERR_NONE;
    // Nothing below works without properties, and the clock calls need the mutex. With properties
    // present, only the mutex can have failed, hence out of memory.
    if (!m_properties || !m_clockMutex) {
        status = m_properties ? OS_ERR_OUT_OF_MEMORY : OS_ERR_NULL_POINTER;
        m_status = status;
        if (result)
            *result = status;
        return;
    }
    IFK_Properties* p = m_properties;
    const char* exportType = p->getStringDefault("exportType", nullptr);
    const char* brand = p->getStringDefault("brand", nullptr);
    // Either property can set these flags, while the kind of session below follows exportType
    // alone. An "sdp" export with the brand "3gppv5", for example, makes an SDP file session with
    // m_is3gpp set.
    m_isIsma = isAny(exportType, {"isma", "mp4"}) || isAny(brand, {"isma", "mp4"});
    m_is3gpp = isAny(exportType, {"3gppv6mr", "3gppv6sr", "3gppv5"}) || isAny(brand, {"3gppv6mr", "3gppv6sr", "3gppv5"});
    m_is3gpp2 = isAny(exportType, {"3gpp2"}) || isAny(brand, {"3gpp2"});
    m_hinted = p->getBoolDefault("hinted", 0) != 0;
    m_nextPort = uint32_t(p->getIntDefault("destinationPort", 5050));
    m_descriptionOnly = isAny(exportType, {"sdp"});

    const bool fileType = p->equalsStringNoCase("type", "file") != 0;
    const bool mp4Type = isAny(exportType, {"mp4", "3gppv5", "3gppv6sr", "3gppv6mr", "3gpp2"});
    bool made = true;
    // RTP is tested before the file check, so it needs no "type" of "file"; every other export
    // does. m_rtpSession, m_sdpSession and m_fileSession are only typed views of m_inner and own
    // nothing.
    if (isAny(exportType, {"rtp"})) {
        m_inner = g_maker(CFK_SESSION_RTP, p->getStringDefault("destinationAddress", nullptr));
        m_rtpSession = static_cast<AU_RTPOutputSession*>(m_inner);
        made = m_inner != nullptr;
        if (made)
            status = configureRTPSession(p);
    } else if (!fileType) {
        status = kUnsupportedOutput;
    } else if (isAny(exportType, {"sdp"})) {
        m_inner = g_maker(CFK_SESSION_SDP_FILE, p->getStringDefault("sdpFileName", nullptr));
        m_sdpSession = static_cast<AU_SDPOutputSession*>(m_inner);
        m_fileSession = m_sdpSession;
        made = m_inner != nullptr;
        if (made) {
            const char* destination = p->getStringDefault("destinationAddress", "235.1.1.1");
            m_sdpSession->setDestinationAddress(destination);
            m_sdpSession->setTTL(uint32_t(p->getIntDefault("TTL", 1)));
            const char* interfaceText = p->getStringDefault("interface", nullptr);
            char* found = nullptr;
            // The lookup runs only when no interface was given. `found` then backs interfaceText,
            // so it may be freed only after setOriginAddress. If the lookup fails, both stay null
            // and free does nothing.
            if (!interfaceText && getDefaultInterface(destination, &found) == OS_ERR_NONE)
                interfaceText = found;
            m_sdpSession->setOriginAddress(interfaceText);
            m_sdpSession->setRtcpFeedback(p->getBoolDefault("rtcpFeedback", 1) != 0);
            m_sdpSession->setBufferDelay(p->getDoubleDefault("xBufferDelay", 0.0));
            m_sdpSession->setSessionName(p->getStringDefault("sessionName", "PellorSession"));
            free(found);
            status = configureSdpSession(p);
        }
    } else if (mp4Type && m_hinted) {
        m_inner = g_maker(CFK_SESSION_MP4_HINTED, nullptr);
        m_sdpSession = static_cast<AU_SDPOutputSession*>(m_inner);
        m_fileSession = m_sdpSession;
        made = m_inner != nullptr;
        if (made)
            status = configureHintedSession(p);
    } else if (mp4Type) {
        m_inner = g_maker(CFK_SESSION_MP4, nullptr);
        m_fileSession = static_cast<AU_MP4OutputSession*>(m_inner);
        made = m_inner != nullptr;
        if (made)
            status = configureFileSession(p);
    } else if (isAny(exportType, {"qcp", "amr", "mp3"})) {
        // m_fileSession stays null here, so no file settings are made. m_perStreamFile later keeps
        // closeOutputs from adding object descriptor and scene streams.
        m_inner = g_maker(CFK_SESSION_RAW_FILES, p->getStringDefault("fileName", nullptr));
        made = m_inner != nullptr;
        m_perStreamFile = true;
    } else {
        OS_LogInfo("output", __FILE__, __LINE__, "UnknownOutputFormatErr !");
        status = kUnsupportedOutput;
    }
    if (!made)
        status = OS_ERR_OUT_OF_MEMORY;

    // Live streams go out as they come; a description has no units.
    m_holdBack = m_inner && !m_rtp && !m_descriptionOnly;
    // A bound that cannot be read does not fail the session: m_maxHeld keeps its value, and the
    // message is kept in m_boundRefusal for GetProperties to report as well as being logged.
    if (m_holdBack) {
        const char* text = OS_ConfigGetByName("output.maxHeldBytes", nullptr);
        size_t bound = 0;
        if (text && readHeldBound(text, &bound)) {
            m_maxHeld = bound;
        } else if (text) {
            char line[320];
            snprintf(line, sizeof line,
                     "The configuration's output.maxHeldBytes of \"%.100s\" is not a size (a whole number of "
                     "bytes from 1 on, or of KiB, MiB or GiB with K, M or G after it): the bound of %zu MiB holds.",
                     text, m_maxHeld >> 20);
            OS_LogWarning("output", __FILE__, __LINE__, "%s", line);
            m_boundRefusal = line;
        }
    }
    // The owner decides when the run is over whether its file is kept: the
    // writers' finished file waits for that under its temporary name.
    if (status == OS_ERR_NONE && m_inner && fileType && !m_descriptionOnly && p->getBoolDefault("holdOutput", 0)) {
        // The hold is taken before the session opens. A filled m_heldName means that a hold is in
        // force and must be given back, which releaseOutput does once.
        const char* fileName = p->getStringDefault("fileName", nullptr);
        if (fileName && *fileName) {
            m_heldName = fileName;
            OS_OutputFileHold(fileName);
        }
    }
    if (status == OS_ERR_NONE && m_inner) {
        // Starting values for the media stream ids, clear of 1 and 2, which addSystemsStream uses
        // for its own streams.
        m_nextVisualEsId = 201;
        m_nextAudioEsId = 101;
        m_session = new (std::nothrow) AU_SynchronizedOutputSession();
        if (!m_session) {
            status = OS_ERR_OUT_OF_MEMORY;
        } else {
            // From here on the synchronized session owns m_inner. Had its allocation failed, the
            // destructor would delete m_inner directly.
            m_session->setSession(m_inner);
            status = m_session->open();
            // Set only after a successful open; Close relies on it to know that there is something
            // to close.
            if (status == OS_ERR_NONE)
                m_opened = true;
        }
    }
    m_status = status;
    if (result)
        *result = status;
}

// The order matters: Close needs the streams alive, and the streams are released before the
// session that owns their inner streams is deleted.
CFK_SimpleOutputSession::~CFK_SimpleOutputSession()
{
    Close();
    // Does its work for a session that took a hold but never opened, since Close returned early
    // there. After a real Close the hold is already given back.
    releaseOutput(false);
    // Nobody collected the file: the run that made it did not end well.
    if (!m_waitingFile.empty())
        OS_OutputFileDiscard(m_waitingFile.c_str());
    // Gives back the list's own reference from CreateOutputStream; a caller that still has one
    // keeps its stream alive.
    for (int i = 0; i < m_streams.size(); ++i)
        static_cast<CFK_OutputStream*>(m_streams.getAt(i))->Release();
    for (int i = 0; i < m_groups.size(); ++i)
        delete static_cast<GroupRecord*>(m_groups.getAt(i));
    if (m_session)
        delete m_session;  // closes and destroys the inner session
    else
        delete m_inner;
    FK_SafeRelease(m_clock);
    if (m_clockMutex)
        OS_MutexDestroy(m_clockMutex);
    FK_SafeRelease(m_owner);
    FK_SafeRelease(m_properties);
}

// A successful query takes a reference that the caller must release. `out` must not be null, as it
// is written either way.
OS_Error CFK_SimpleOutputSession::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_OutputSession)) {
        AddRef();
        *out = static_cast<IFK_OutputSession*>(this);
        return OS_ERR_NONE;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CFK_SimpleOutputSession::AddRef()
{
    return ++m_refCount;
}

int32_t CFK_SimpleOutputSession::Release()
{
    // The count is copied first, because the member is gone once the object has deleted itself.
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

// Maps the brand to the writers' compatibility mode: "3gpp2" gives 2, both release 6 brands 5,
// "3gppv5" 1, and the rest 0, including an absent brand, which counts as "isma". "3gppv6mr" also
// switches multi-rate on, but only where a file session exists; for RTP there is none.
uint32_t CFK_SimpleOutputSession::brandMode(IFK_Properties* p)
{
    const char* brand = p->getStringDefault("brand", "isma");
    if (isAny(brand, {"3gpp2"}))
        return 2;
    if (isAny(brand, {"3gppv6mr"})) {
        if (m_fileSession)
            m_fileSession->setMultiRate(true);
        return 5;
    }
    if (isAny(brand, {"3gppv6sr"}))
        return 5;
    if (isAny(brand, {"3gppv5"}))
        return 1;
    return 0;
}

// Sets up the live session before it is opened. It also sets m_rtp, which the constructor reads
// afterwards to turn holding off and closeOutputs reads to leave out the systems streams.
OS_Error CFK_SimpleOutputSession::configureRTPSession(IFK_Properties* p)
{
    // Hands out the address of a member, which stays valid long enough: the destructor's body
    // destroys the inner session before the members go. GetProperties reads the text.
    m_rtpSession->setSendFailureCopy(&m_sendFailure);
    m_rtpSession->setCompatibilityMode(brandMode(p));
    m_rtp = true;
    uint32_t address = 0;
    const char* interfaceText = p->getStringDefault("interface", nullptr);
    // An interface that is missing or cannot be parsed is no error; it becomes address 0.
    if (!interfaceText || OS_StringToAddress(interfaceText, &address) != OS_ERR_NONE)
        address = 0;
    m_rtpSession->setInterface(address);
    m_rtpSession->setMTU(uint32_t(p->getIntDefault("MTUSize", 1496)));
    m_rtpSession->setBufferDelay(p->getDoubleDefault("xBufferDelay", 1.0));
    m_rtpSession->setTTL(uint32_t(p->getIntDefault("TTL", 1)));
    // The configuration wins here: the "smoothed" property is only the default for when the
    // configuration says nothing.
    m_rtpSession->setSmooth(OS_ConfigGetBool8ByName("smooth", p->getBoolDefault("smoothed", 1) != 0) != 0);
    // The session passes itself as the clock, so the RTP side reads time through getClockTime and
    // SetClock can exchange the real clock at any moment.
    m_rtpSession->setClock(this);
    return OS_ERR_NONE;
}

// Valid only for the hinted kind, as the cast depends on it. The set-up is a chain: hint settings
// here, then configureSdpSession, then configureFileSession, whose result comes back.
OS_Error CFK_SimpleOutputSession::configureHintedSession(IFK_Properties* p)
{
    AU_MP4HintedOutputSession* hinted = static_cast<AU_MP4HintedOutputSession*>(m_sdpSession);
    hinted->setMTU(uint32_t(p->getIntDefault("MTUSize", 1448)));
    hinted->setSmooth(OS_ConfigGetBool8ByName("smooth", 1) != 0);
    return configureSdpSession(p);
}

OS_Error CFK_SimpleOutputSession::configureSdpSession(IFK_Properties* p)
{
    const char* exportType = p->getStringDefault("exportType", nullptr);
    m_sdpSession->setIsma(m_isIsma);
    const bool sdp = isAny(exportType, {"sdp"});
    // A pure description gets no initial object descriptor. A hinted MP4 gets one when the ISMA
    // flag is set: export type "mp4" sets that flag, while "3gpp2" has it only if the brand asks
    // for it. "3gppv5" gets one regardless, just below.
    bool iod = sdp ? false : m_isIsma;
    if (isAny(exportType, {"3gppv5"})) {
        iod = true;
        m_hasBifs = true;
    }
    m_sdpSession->setIODFlag(iod);
    m_sdpSession->setSystemsInline(iod);
    m_sdpSession->setMTU(uint32_t(p->getIntDefault("MTUSize", 1448)));
    return configureFileSession(p);
}

// The last step for every output with a file session. It picks the compatibility mode, whether an
// initial object descriptor is written and whether closeOutputs must add systems streams
// (m_hasBifs). m_fileSession must already be set.
OS_Error CFK_SimpleOutputSession::configureFileSession(IFK_Properties* p)
{
    const char* exportType = p->getStringDefault("exportType", "isma");
    const bool rel6 = isAny(exportType, {"3gppv6mr", "3gppv6sr"});
    uint32_t mode = 0;
    if (isAny(exportType, {"3gpp2"})) {
        mode = 2, m_fileSession->setWriteIOD(true), m_hasBifs = false;
    } else if (isAny(exportType, {"mp4"})) {
        mode = 0, m_fileSession->setWriteIOD(true), m_hasBifs = true;
    } else if (rel6) {
        // For release 6, hinting goes before progressive download: a hinted file gets 5 even if
        // "progressiveDownload" is set, an unhinted one 7 with it and 4 without.
        mode = m_hinted ? 5 : (p->getBoolDefault("progressiveDownload", 0) ? 7 : 4);
        m_fileSession->setWriteIOD(false);
        m_hasBifs = false;
        if (isAny(exportType, {"3gppv6mr"}))
            m_fileSession->setMultiRate(true);
    } else if (isAny(exportType, {"3gppv5"})) {
        mode = 1, m_fileSession->setWriteIOD(true), m_hasBifs = true;
    } else if (isAny(exportType, {"sdp"})) {
        mode = brandMode(p);
        m_fileSession->setWriteIOD(false);
        m_hasBifs = false;
    } else {
        OS_LogInfo("output", __FILE__, __LINE__, "CFK_SimpleOutputSession Brand Setting Partialy implemented !\n");
        return OS_ERR_NOT_IMPLEMENTED;
    }
    m_fileSession->setCompatibilityMode(mode);
    const bool sdp = isAny(exportType, {"sdp"});
    // Extra brands are taken only for release 6 files. Unlike isAny, the comparison minds the
    // case, and unknown words are skipped without an error. A list with 3gp5 and avc1 adds the
    // brands 1 and 8.
    if (p->equalsStringNoCase("type", "file") && !sdp && (mode == 4 || mode == 5 || mode == 7)) {
        UT_Tokenizer words;
        if (words.setText(p->getStringDefault("compatibleBrand", ""))) {
            for (const char* w = words.nextWord(false); w; w = words.nextWord(false)) {
                if (strcmp(w, "3gp5") == 0)
                    m_fileSession->addCompatibleBrand(1);
                else if (strcmp(w, "3gp6") == 0)
                    m_fileSession->addCompatibleBrand(4);
                else if (strcmp(w, "avc1") == 0)
                    m_fileSession->addCompatibleBrand(8);
            }
        }
    }
    // A description received its name from "sdpFileName" when it was made, so "fileName" must not
    // replace it here.
    if (!sdp) {
        const char* fileName = p->getStringDefault("fileName", nullptr);
        m_fileSession->setFileName(fileName);
        m_fileSession->setProgressiveDownload(fileName && p->getBoolDefault("progressiveDownload", 0));
    }
    // Plain means that none of the three families applies. Export type "mp4" sets the ISMA flag,
    // so such a file is not plain in this sense.
    m_fileSession->setPlainMP4(!m_isIsma && !m_is3gpp && !m_is3gpp2);
    // The same 90 kHz in which closeOutputs computes the movie's duration; the two have to change
    // together.
    m_fileSession->setTimeScale(90000);
    if (isAny(exportType, {"3gppv6mr", "3gppv6sr", "3gpp2", "mp4", "3gppv5"})) {
        const bool threeGpp = isAny(exportType, {"3gppv6mr", "3gppv6sr", "3gppv5"});
        struct Entry {
            const char* key;
            uint32_t type;
            bool threeGppOnly;
        } entries[] = {{"title", AU_FourCC("titl"), false},       {"copyright", AU_FourCC("cprt"), false},
                       {"author", AU_FourCC("auth"), false},      {"description", AU_FourCC("dscp"), true},
                       {"mediaRating", AU_FourCC("rtng"), true}, {"mediaKeywords", AU_FourCC("kywd"), true}};
        for (const Entry& e : entries) {
            if (e.threeGppOnly && !threeGpp)
                continue;
            const char* text = p->getStringDefault(e.key, nullptr);
            if (text && *text) {
                // Text that cannot be stored fails the whole configuration, and with it the
                // constructor.
                const OS_Error err = m_fileSession->addUserData(e.type, text);
                if (err)
                    return err;
            }
        }
    }
    return OS_ERR_NONE;
}

// Makes a stream with two references, one for m_streams and one for the caller. The streams' order
// in the list counts later: closeOutputs works out from it whether audio came first.
OS_Error CFK_SimpleOutputSession::CreateOutputStream(IFK_Properties* streamProperties, IFK_OutputStream** stream)
{
    if (!streamProperties || !stream)
        return OS_ERR_NULL_POINTER;
    // Has to happen before the stream is constructed, since the stream sees only its own
    // properties and not the session's.
    if (m_descriptionOnly)
        streamProperties->setString("exportType", "sdp");
    CFK_OutputStream* s = new (std::nothrow) CFK_OutputStream(streamProperties);
    if (!s || !s->getRecord()) {
        // No reference has been taken yet, so a plain delete is right; a null `s` is harmless.
        delete s;
        return OS_ERR_OUT_OF_MEMORY;
    }
    s->AddRef();
    const OS_Error err = m_streams.add(s);
    if (err) {
        // Gives back the only reference, the one meant for the list that did not take the stream.
        s->Release();
        return err;
    }
    s->AddRef();
    AU_ESRecord* record = s->getRecord();
    record->inIOD = uint16_t(streamProperties->getBoolDefault("inIOD", 0) != 0);
    record->compatibilityVersionTag = uint32_t(streamProperties->getIntDefault("compatibilityVersionTag", 0));
    record->maxDuration = 0;
    record->protectionList = nullptr;
    s->setOwner(this);
    *stream = s;
    return OS_ERR_NONE;
}

// Steps by two to leave room for the usual RTP and RTCP pair: starting from 5050, the streams get
// 5050, 5052, 5054 and so on.
uint32_t CFK_SimpleOutputSession::takeDestinationPort()
{
    const uint32_t port = m_nextPort;
    m_nextPort += 2;
    return port;
}

// Pairs two streams that are alternatives of each other. The first call for a group stores
// firstEsId, the next fills secondEsId: (7, 101) and then (7, 102) give the pair 101 and 102. A
// third call would replace the second id; a group with one stream keeps 0 there. closeOutputs
// passes the pairs on for hinted files.
OS_Error CFK_SimpleOutputSession::registerGroup(int32_t groupId, uint32_t esId)
{
    for (int i = 0; i < m_groups.size(); ++i) {
        GroupRecord* g = static_cast<GroupRecord*>(m_groups.getAt(i));
        if (g->groupId == groupId) {
            g->secondEsId = esId;
            return OS_ERR_NONE;
        }
    }
    GroupRecord* g = new (std::nothrow) GroupRecord{groupId, esId, 0};
    if (!g)
        return OS_ERR_OUT_OF_MEMORY;
    const OS_Error err = m_groups.add(g);
    if (err)
        delete g;
    return err;
}

// Adds an object descriptor stream or, with `scene`, a scene stream that consists of one
// ready-made unit chosen by the media present. Needs an open m_session and runs while the output
// is being closed.
OS_Error CFK_SimpleOutputSession::addSystemsStream(bool scene, bool visual, bool audio, bool audioFirst)
{
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!scene) {
        if (visual && audio)
            bytes = audioFirst ? kOdBothAudioFirst : kOdBoth, size = sizeof kOdBoth;
        else if (visual)
            bytes = kOdVisual, size = sizeof kOdVisual;
        else if (audio)
            bytes = kOdAudio, size = sizeof kOdAudio;
    } else {
        if (visual && audio)
            bytes = kSceneBoth, size = sizeof kSceneBoth;
        else if (visual)
            bytes = kSceneVisual, size = sizeof kSceneVisual;
        else if (audio)
            bytes = kSceneAudio, size = sizeof kSceneAudio;
    }
    // With neither video nor audio there is no table to write, and the close fails with this
    // error.
    if (!bytes)
        return OS_ERR_INTERNAL;
    AU_DecoderInfo info{};
    info.timeScale = 90000;
    info.objectTypeIndication = scene ? 2 : 1;
    info.streamType = scene ? 3 : 1;
    info.bufferSizeDB = scene ? 32 : 200;
    if (scene) {
        info.decoderSpecificInfo = kSceneConfig;
        info.decoderSpecificInfoLength = sizeof kSceneConfig;
    }
    AU_ESRecord record{};
    // The descriptor stream is number 1 and the scene stream number 2, which names stream 1 as its
    // clock reference.
    record.esId = scene ? 2 : 1;
    record.ocrEsId = scene ? 1 : 0;
    record.inIOD = 1;
    record.decoderInfo = &info;
    AU_OutputStream* stream = nullptr;
    OS_Error err = m_session->createStream(&record, &stream);
    if (err)
        return err;
    err = stream->open(&info);
    if (err)
        return err;
    // One sync unit at time 0 is the stream's whole content.
    AU_AccessUnit au{0, 0, AU_FLAG_SYNC, bytes, size};
    return stream->writeAU(&au);
}

// Stores the unit first and releases afterwards, because its arrival may move this stream's reach
// on and so free units that wait in the others. Releasing goes ahead even if the unit could not be
// held; the hold error is then the one returned.
OS_Error CFK_SimpleOutputSession::holdUnit(CFK_OutputStream* stream, const AU_AccessUnit& unit)
{
    std::lock_guard<std::mutex> g(m_holdMutex);
    const OS_Error held = stream->hold(unit);
    const OS_Error written = releaseHeld();
    return held ? held : written;
}

// An ended stream no longer holds the others back, so its end can free their units at once. The
// mark records whether the stop came first, which decides later whether this stream's end cuts the
// others.
OS_Error CFK_SimpleOutputSession::streamEnded(CFK_OutputStream* stream)
{
    std::lock_guard<std::mutex> g(m_holdMutex);
    stream->markEnded(m_stopped);
    return m_holdBack ? releaseHeld() : OS_ERR_NONE;
}

// A stop that comes before the stream's own end counts for the whole session and is not taken
// back; one that comes after it changes nothing.
void CFK_SimpleOutputSession::streamStopped(CFK_OutputStream* stream)
{
    std::lock_guard<std::mutex> g(m_holdMutex);
    if (!stream->ended())
        m_stopped = true;
}

OS_Error CFK_SimpleOutputSession::releaseHeld()
{
    size_t held = 0;
    for (int i = 0; i < m_streams.size(); ++i)
        held += static_cast<CFK_OutputStream*>(m_streams.getAt(i))->heldBytes();
    // The bound covers all streams together, and a total equal to it still waits. Beyond it the
    // limits stay infinite, so everything held that dropFrom does not cut is written. The total is
    // counted afresh on each call, so waiting resumes with later units.
    const bool wait = held <= m_maxHeld;
    // Must come before the writes below, which empty the queues it compares. The stored text also
    // keeps the warning to one per session.
    if (!wait && m_boundWarning.empty())
        noteBoundPassed(held);
    OS_Error first = OS_ERR_NONE;
    for (int i = 0; i < m_streams.size(); ++i) {
        CFK_OutputStream* s = static_cast<CFK_OutputStream*>(m_streams.getAt(i));
        if (!s->isMedia())
            continue;
        double upTo = kNoLimit, dropFrom = kNoLimit;
        for (int j = 0; j < m_streams.size(); ++j) {
            CFK_OutputStream* other = static_cast<CFK_OutputStream*>(m_streams.getAt(j));
            if (other == s || !other->isMedia())
                continue;
            if (other->ended()) {
                // The run was stopped and the other stream ended here:
                // nothing from its end on stays in the file.
                if (m_stopped && !other->endedBeforeStop())
                    dropFrom = std::min(dropFrom, other->inputEnd());
            } else if (wait) {
                // Waits only for streams still running; the one that has got least far sets the
                // limit.
                upTo = std::min(upTo, other->reached());
            }
        }
        // An error in one stream does not keep the others from writing; the first one is returned
        // at the end.
        const OS_Error err = s->writeHeld(upTo, dropFrom);
        if (err && !first)
            first = err;
    }
    return first;
}

// Reads a size such as "64M", "64 MiB" or "67108864", which all give 67108864. Blanks may stand
// before the number, before the unit letter and at the end. "64MB", "0", "-1" and an empty text
// are refused, and *bytes is written only on success.
bool CFK_SimpleOutputSession::readHeldBound(const char* text, size_t* bytes)
{
    if (!text)
        return false;
    const char* c = text;
    while (*c == ' ' || *c == '\t')
        ++c;
    if (*c < '0' || *c > '9')
        return false;
    /* Counted by hand: strtoull would take a sign, a leading blank or a
     * hexadecimal form, and wrap a negative number. */
    uint64_t value = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const unsigned digit = static_cast<unsigned>(*c - '0');
        // Tests before multiplying, so the value cannot wrap: 18446744073709551615 still passes,
        // and one more is refused at its last digit.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    while (*c == ' ' || *c == '\t')
        ++c;
    unsigned shift = 0;
    switch (*c) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: break;
    }
    if (shift) {
        ++c;
        // "iB" counts only after a unit letter. c[1] is read only when c[0] is an i, so the test
        // never goes past the end of the text.
        if ((c[0] == 'i' || c[0] == 'I') && (c[1] == 'B' || c[1] == 'b'))
            c += 2;
    }
    while (*c == ' ' || *c == '\t')
        ++c;
    // Refuses leftover text, zero and a number that the shift would push out of 64 bits; with G,
    // the largest that passes is 17179869183.
    if (*c || value == 0 || value > (std::numeric_limits<uint64_t>::max() >> shift))
        return false;
    value <<= shift;
    // Matters where size_t is narrower than 64 bits.
    if (value > std::numeric_limits<size_t>::max())
        return false;
    *bytes = static_cast<size_t>(value);
    return true;
}

// Builds the one warning for passing the bound, with m_holdMutex held by the caller. It names the
// two streams only when their kinds differ; otherwise a general text goes out.
void CFK_SimpleOutputSession::noteBoundPassed(size_t held)
{
    // The stream that is ahead holds the most; it waits for the running
    // stream that has got least far.
    const CFK_OutputStream* ahead = nullptr;
    for (int i = 0; i < m_streams.size(); ++i) {
        const CFK_OutputStream* s = static_cast<const CFK_OutputStream*>(m_streams.getAt(i));
        if (s->isMedia() && (!ahead || s->heldBytes() > ahead->heldBytes()))
            ahead = s;
    }
    const CFK_OutputStream* behind = nullptr;
    // Units of a primed coder can start before 0, and a stream without units has no start at all;
    // both count as 0 s here.
    auto reachOf = [](const CFK_OutputStream* s) { return s->hasUnits() ? std::max(0.0, s->reached()) : 0.0; };
    for (int i = 0; i < m_streams.size(); ++i) {
        const CFK_OutputStream* s = static_cast<const CFK_OutputStream*>(m_streams.getAt(i));
        // Ended streams are left out, as nothing waits for them. With equal reach, the earlier
        // stream in the list stays chosen.
        if (s != ahead && s->isMedia() && !s->ended() && (!behind || reachOf(s) < reachOf(behind)))
            behind = s;
    }
    auto kind = [](const CFK_OutputStream* s) {
        const AU_DecoderInfo* info = s ? s->getDecoderInfo() : nullptr;
        return info && info->streamType == 5 ? "audio" : info && info->streamType == 4 ? "video" : "stream";
    };
    char bound[32];
    // Whole MiB, rounded down: a bound of 1572864 bytes reads as 1 MiB.
    if (m_maxHeld >= (size_t(1) << 20))
        snprintf(bound, sizeof bound, "%zu MiB", m_maxHeld >> 20);
    else
        snprintf(bound, sizeof bound, "%zu bytes", m_maxHeld);
    char text[400];
    if (ahead && behind && ahead != behind && strcmp(kind(ahead), kind(behind)) != 0) {
        const double lead = reachOf(ahead);
        // `ahead` was chosen by bytes held and not by time, so its reach can be the smaller one;
        // the limit keeps the printed lead from going below zero.
        const double lag = std::min(lead, reachOf(behind));
        snprintf(text, sizeof text,
                 "The output's %s ran %.1f s ahead of its %s (at %.1f s against %.1f s): more than %s of "
                 "coded units waited for the %s and were written without waiting, so a stop from then on can "
                 "leave the %s longer than the %s.",
                 kind(ahead), lead - lag, kind(behind), lead, lag, bound, kind(behind), kind(ahead),
                 kind(behind));
    } else {
        snprintf(text, sizeof text,
                 "One of the output's streams ran far ahead of the others: more than %s of coded units waited "
                 "and were written without waiting, so a stop from then on can leave the streams of unequal "
                 "length.",
                 bound);
    }
    // GetProperties hands this text to the owner; the exact byte count goes only to the log.
    m_boundWarning = text;
    OS_LogWarning("output", __FILE__, __LINE__, "%s (%zu bytes held)", text, held);
}

// Needs m_holdMutex held; -1 means that there is no media stream. With video running at 12.0 s and
// audio ended at 8.0 s the result is 12.0; with audio running at 8.0 s instead, it is 8.0.
double CFK_SimpleOutputSession::commonReach() const
{
    // A stream that has ended holds no other back, at a stop or now: the
    // reach is where the running streams have all got, and once every
    // stream has ended, the end of the longest.
    double running = -1, ended = -1;
    bool any = false;
    for (int i = 0; i < m_streams.size(); ++i) {
        const CFK_OutputStream* s = static_cast<const CFK_OutputStream*>(m_streams.getAt(i));
        if (!s->isMedia())
            continue;
        any = true;
        if (s->ended()) {
            ended = std::max(ended, std::max(0.0, s->inputEnd()));
            continue;
        }
        const double own = s->hasUnits() ? std::max(0.0, s->reached()) : 0.0;
        // `own` is never negative, so a negative `running` can only mean that no running stream
        // has been seen yet.
        running = running < 0 ? own : std::min(running, own);
    }
    if (!any)
        return -1;
    return running >= 0 ? running : std::max(0.0, ended);
}

// Needs m_holdMutex held. If a stop leaves audio ending at 9.8 s and video at 10.0 s, the cut is
// 9.8, and held video units that start at 9.8 s or later are dropped. Without a stop, `cut` stays
// at -1 and everything is written.
OS_Error CFK_SimpleOutputSession::closeHeld()
{
    // A stopped run: every stream ends where the first of them ended (a
    // stream that had ended by itself before the stop does not count). A
    // stream stopped before its first unit ends at the start: nothing of
    // the others may then stay, or the file would hold one medium alone.
    double cut = -1;
    if (m_stopped) {
        for (int i = 0; i < m_streams.size(); ++i) {
            CFK_OutputStream* s = static_cast<CFK_OutputStream*>(m_streams.getAt(i));
            if (!s->isMedia() || (s->ended() && s->endedBeforeStop()))
                continue;
            // An end of -1 means not known and must not become the cut; the test below leaves such
            // a stream out.
            const double end = s->hasUnits() ? s->inputEnd() : 0.0;
            if (end >= 0 && (cut < 0 || end < cut))
                cut = end;
        }
    }
    OS_Error first = OS_ERR_NONE;
    for (int i = 0; i < m_streams.size(); ++i) {
        CFK_OutputStream* s = static_cast<CFK_OutputStream*>(m_streams.getAt(i));
        if (!s->isMedia())
            continue;
        // The held units have to be written before closeAt ends the stream. "No cut" is written
        // differently for the two calls: infinity here, a negative value there.
        const OS_Error written = s->writeHeld(kNoLimit, cut >= 0 ? cut : kNoLimit);
        if (written && !first)
            first = written;
        const OS_Error err = s->closeAt(cut);
        if (err && !first)
            first = err;
    }
    return first;
}

OS_Error CFK_SimpleOutputSession::Close()
{
    if (!m_opened)
        return OS_ERR_NONE;
    // Cleared before the work, so a second Close, such as the destructor's, does nothing and
    // returns no error, even if the first one failed.
    m_opened = false;
    const OS_Error err = closeOutputs();
    // A write that failed during the run (a full disk) leaves a file that
    // lacks that part, however well it closed.
    releaseOutput(err == OS_ERR_NONE && m_status.load() == OS_ERR_NONE);
    return err;
}

// Ends the hold on the output's name and remembers a file that waits under its temporary name.
// Clearing m_heldName makes later calls skip that part.
void CFK_SimpleOutputSession::releaseOutput(bool keep)
{
    if (!m_heldName.empty()) {
        char* temporary = nullptr;
        char* target = nullptr;
        const int waiting = OS_OutputFileRelease(m_heldName.c_str(), &temporary, &target);
        // Any positive result means that a file is waiting, but only 1 means a whole one. The two
        // names are copied here and the originals freed below.
        if (waiting > 0) {
            m_waitingFile = temporary;
            m_waitingTarget = target;
            m_waitingWhole = waiting == 1;
        }
        free(temporary);
        free(target);
        m_heldName.clear();
    }
    // `keep` can take the mark of a whole file away but never give it back.
    m_waitingWhole = m_waitingWhole && keep;
}

// Runs once, from Close. The order is fixed: held units go in first, systems streams, profiles and
// duration are set while the session is still open, and the session closes after its streams.
OS_Error CFK_SimpleOutputSession::closeOutputs()
{
    // What the streams still hold goes into the file first; a unit that
    // cannot be written fails the close, after the file is complete.
    OS_Error heldError = OS_ERR_NONE;
    if (m_holdBack) {
        std::lock_guard<std::mutex> g(m_holdMutex);
        heldError = closeHeld();
    }

    int64_t duration = 0;
    // 0xFF stays where no stream supplies a value; 0xFE marks a medium that is present but gets no
    // profile of its own here.
    uint8_t od = 0xFF, scene = 0xFF, audio = 0xFF, visual = 0xFF, graphics = 0xFF;
    bool hasOd = false, hasScene = false, audioFirst = false;
    int visualCount = 0, audioCount = 0;
    for (int i = 0; i < m_streams.size(); ++i) {
        CFK_OutputStream* s = static_cast<CFK_OutputStream*>(m_streams.getAt(i));
        const AU_DecoderInfo* info = s->getDecoderInfo();
        if (!info)
            continue;
        // Skipping a zero time scale avoids a division by zero. Ends are converted to 90 kHz:
        // 480000 ticks at 48000 per second give 900000, or 10 s. A mediaEnd of -1 cannot lower the
        // duration, which starts at 0.
        if (info->timeScale) {
            /* In 128 bits: a track an edit list placed centuries on ends
             * past what 90 kHz can count in 64; the movie then lasts as
             * long as it can be counted. */
            const __int128 end = static_cast<__int128>(s->mediaEnd()) * 90000 / int64_t(info->timeScale);
            duration = std::max<int64_t>(duration, end > INT64_MAX ? INT64_MAX : static_cast<int64_t>(end));
        }
        switch (info->streamType) {
        case 1: hasOd = true; break;
        case 3: hasScene = true; break;
        case 4:
            // Only this object type carries a configuration from which the profile can be read.
            // With several visual streams the last one decides, as with audio below.
            if (info->objectTypeIndication == 32) {
                uint8_t pl = 0xFF;
                if (!UT_MPEG4VideoGetProfileLevel(info->decoderSpecificInfo, info->decoderSpecificInfoLength, &pl))
                    pl = 0xFF;
                visual = pl;
            } else {
                visual = 0xFE;
            }
            ++visualCount;
            break;
        case 5:
            audio = info->objectTypeIndication == 64 ? 0x0F : 0xFE;
            ++audioCount;
            // True when an audio stream stands in the list before any visual one; it selects the
            // object descriptor table.
            if (visualCount == 0)
                audioFirst = true;
            break;
        default: break;
        }
    }
    m_duration = duration;

    OS_Error err = OS_ERR_NONE;
    // A stream the caller supplied itself is not added again. Per-stream files and live sessions
    // get none of these.
    if (!m_perStreamFile && !m_rtp && m_hasBifs) {
        if (!hasOd)
            err = addSystemsStream(false, visualCount > 0, audioCount > 0, audioFirst);
        if (!err && !hasScene)
            err = addSystemsStream(true, visualCount > 0, audioCount > 0, audioFirst);
        if (err)
            return err;
    }
    err = m_session->setProfiles(od, scene, audio, visual, graphics);
    if (err)
        return err;
    if (m_properties->equalsStringNoCase("type", "file") && m_hinted && m_sdpSession) {
        for (int i = 0; i < m_groups.size(); ++i) {
            const GroupRecord* g = static_cast<GroupRecord*>(m_groups.getAt(i));
            m_sdpSession->addAlternativePair(g->firstEsId, g->secondEsId);
        }
        const char* name = nullptr;
        if (m_properties->getString("sessionname", &name))
            m_sdpSession->setSessionName(name);
    }
    err = m_session->setDuration(duration);
    if (err)
        return err;
    // Every stream is closed even after one has failed. The first error is returned, and the
    // synchronized session is closed only when all of them closed well.
    OS_Error first = OS_ERR_NONE;
    for (int i = 0; i < m_streams.size(); ++i) {
        const OS_Error e = static_cast<CFK_OutputStream*>(m_streams.getAt(i))->close();
        if (e && !first)
            first = e;
    }
    if (first)
        return first;
    const OS_Error closed = m_session->close();
    return closed ? closed : heldError;
}

// The new clock is referenced before the old one is released, so setting the same clock again
// cannot destroy it. The release happens outside the lock, so a clock's destruction never runs
// under it. Null removes the clock.
OS_Error CFK_SimpleOutputSession::SetClock(IFK_Clock* clock)
{
    OS_MutexLock(m_clockMutex);
    if (clock)
        clock->AddRef();
    IFK_Clock* previous = m_clock;
    m_clock = clock;
    OS_MutexUnlock(m_clockMutex);
    if (previous)
        previous->Release();
    return OS_ERR_NONE;
}

// Reads the time under the lock, so SetClock cannot drop the clock in the middle of the call.
// Without a clock the time is 0.
int64_t CFK_SimpleOutputSession::getClockTime()
{
    OS_MutexLock(m_clockMutex);
    const int64_t t = m_clock ? m_clock->getTime() : 0;
    OS_MutexUnlock(m_clockMutex);
    return t;
}

// Fills the caller's properties, which must not be null, and stops at the first one that cannot be
// set. It is no pure query: it also hands over the waiting file.
OS_Error CFK_SimpleOutputSession::GetProperties(IFK_Properties* properties)
{
    OS_Error err;
    /* Why a write failed, asked on its own (the waiting file stays for
     * the reader that places it): the writers' result codes do not say. */
    if (!m_writeError)
        m_writeError = OS_TakeWriteError();
    if (properties->getBoolDefault("askWriteError", 0))
        return properties->setInt("writeError", m_writeError);
    if ((err = properties->setBool("is3gpp", m_is3gpp)))
        return err;
    if ((err = properties->setBool("is3gpp2", m_is3gpp2)))
        return err;
    if ((err = properties->setBool("isIsma", m_isIsma)))
        return err;
    if ((err = properties->setBool("hasBifs", m_hasBifs)))
        return err;
    // Only lent: the session still deletes this object in its destructor.
    if ((err = properties->setPointer("authsession", static_cast<AU_OutputSession*>(m_session))))
        return err;
    /* A file output: how far (seconds of input) every audio and video
     * stream has got, which a stop now would leave in the file at least. */
    if (m_holdBack) {
        std::lock_guard<std::mutex> g(m_holdMutex);
        // Without a media stream the result is negative and "reached" is left unset.
        const double reached = commonReach();
        if (reached >= 0 && (err = properties->setDouble("reached", reached)))
            return err;
        if (!m_boundWarning.empty() && (err = properties->setString("heldBoundWarning", m_boundWarning.c_str())))
            return err;
        if (!m_boundRefusal.empty() && (err = properties->setString("heldBoundRefused", m_boundRefusal.c_str())))
            return err;
    }
    /* The closed file that waits for its owner's word: whoever reads it
     * here places it (OS_OutputFilePlace) when whole, or removes it. */
    if (!m_waitingFile.empty()) {
        if ((err = properties->setString("waitingFile", m_waitingFile.c_str())) ||
            (err = properties->setString("waitingTarget", m_waitingTarget.c_str())) ||
            (err = properties->setBool("waitingWhole", m_waitingWhole)))
            return err;
        // From here on the reader is responsible for the file, and the destructor no longer
        // discards it. If one of the three properties could not be set, the names stay and so does
        // the responsibility.
        m_waitingFile.clear();
        m_waitingTarget.clear();
    }
    /* After a live session closed with a stream that sent nothing: why,
     * for the operator. */
    if (!m_sendFailure.empty() && (err = properties->setString("sendFailure", m_sendFailure.c_str())))
        return err;
    return properties->setBool("isHinted", m_hinted);
}

#if AU_RTP_IPV4
// The text belongs to the caller, who frees it as the constructor does. On failure *text is left
// untouched, so the constructor's null pointer stays null.
OS_Error CFK_SimpleOutputSession::getDefaultInterface(const char* destination, char** text)
{
    uint32_t address = 0;
    OS_Error err = OS_SocketResolveHostName(destination, &address);
    if (err)
        return err;
    char* dotted = nullptr;
    err = OS_AddressToString(address, &dotted);
    if (err)
        return err;
    *text = dotted;
    return OS_ERR_NONE;
}
#else
// The same contract in builds without AU_RTP_IPV4: the constructor frees the text either way.
OS_Error CFK_SimpleOutputSession::getDefaultInterface(const char* destination, char** text)
{
    return AU_getDefaultInterfaceText(destination, text);
}
#endif
