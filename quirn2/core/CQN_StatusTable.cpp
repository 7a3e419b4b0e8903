/* Published status and the status reply. Each table owns its published
 * state, so two engines of one process serve their own status on their
 * own ports. */
#include "CQN_StatusTable.h"

#include <stdio.h>
#include <stdint.h>

#include <string>

#include "CQN_Engine.h"
#include "snmpInterface.h"
#include "QN_LockScope.h"
#include "UT_PaddedPicture.h"

namespace {

IFK_Properties* newBag(IFK_ComponentFactory* factory, OS_Error* result)
{
    void* object = nullptr;
    const OS_Error err = factory ? factory->createInstance(CLSID_CFK_Properties, &object) : OS_ERR_NULL_POINTER;
    if (err != 0) {
        if (*result == 0)
            *result = err;
        return nullptr;
    }
    return static_cast<IFK_Properties*>(object); /* the factory's reference */
}

/* An unsigned 32-bit field: negatives are 0, larger values saturate. */
uint32_t numberOf(IFK_Properties* bag, const char* key)
{
    if (!bag)
        return 0;
    int64_t v64 = 0;
    int32_t v32 = 0;
    double d = 0;
    int64_t value = 0;
    if (bag->getInt64(key, &v64))
        value = v64;
    else if (bag->getInt(key, &v32))
        value = v32;
    else if (bag->getDouble(key, &d))
        value = static_cast<int64_t>(d);
    if (value < 0)
        return 0;
    return value > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

void writeNumber(UT_OutputStream* s, uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%u:", value);
    s->writeString(text);
}

void writeText(UT_OutputStream* s, IFK_Properties* bag, const char* key, const char* fallback)
{
    const char* text = bag ? bag->getStringDefault(key, fallback) : fallback;
    QN_WriteQuoted(text, s);
    s->writeString(":");
}

void writeTime(UT_OutputStream* s, IFK_Properties* bag, const char* key)
{
    double seconds = bag ? bag->getDoubleDefault(key, 0) : 0;
    if (!(seconds > 0))
        seconds = 0;
    if (seconds > 4294967295.0)
        seconds = 4294967295.0;
    char text[16];
    UT_TimeSpan(static_cast<uint32_t>(seconds)).format(text);
    text[8] = 0;
    QN_WriteQuoted(text, s);
    s->writeString(":");
}

} // namespace

void QN_WriteQuoted(const char* text, UT_OutputStream* stream)
{
    if (!stream)
        return;
    std::string piece = "\"";
    for (const char* p = text ? text : ""; *p; ++p)
        piece += *p == '"' ? '\'' : *p;
    piece += '"';
    stream->writeString(piece.c_str());
}

CQN_StatusTable::CQN_StatusTable(IFK_ComponentFactory* factory, OS_Error* result) : m_factory(factory)
{
    OS_Error err = 0;
    if (m_factory)
        m_factory->AddRef();
    void* lock = nullptr;
    err = m_factory ? m_factory->createInstance(CLSID_CFK_Lock, &lock) : OS_ERR_NULL_POINTER;
    if (err == 0) {
        m_lock = static_cast<IFK_Lock*>(lock);
        m_status = newBag(m_factory, &err);
        for (auto& pair : m_streams)
            for (IFK_Properties*& bag : pair)
                bag = newBag(m_factory, &err);
    }
    if (result)
        *result = err;
}

CQN_StatusTable::~CQN_StatusTable()
{
    {
        QN_LockScope guard(m_lock);
        if (m_status)
            m_status->clear();
        for (auto& pair : m_streams)
            for (IFK_Properties* bag : pair)
                if (bag)
                    bag->clear();
    }
    FK_SafeRelease(m_status);
    for (auto& pair : m_streams)
        for (IFK_Properties*& bag : pair)
            FK_SafeRelease(bag);
    FK_SafeRelease(m_lock);
    FK_SafeRelease(m_factory);
}

OS_Error CQN_StatusTable::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_CQN_StatusTable)) {
        AddRef();
        *out = static_cast<IFK_Unknown*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CQN_StatusTable::AddRef() { return ++m_refCount; }

int32_t CQN_StatusTable::Release()
{
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error CQN_StatusTable::publish(IFK_Properties* status)
{
    QN_LockScope guard(m_lock);
    if (m_status)
        m_status->clear();
    for (auto& pair : m_streams)
        for (IFK_Properties* bag : pair)
            if (bag)
                bag->clear();
    if (!status || !m_status)
        return 0;
    status->copyTo(m_status);
    int32_t n = status->getIntDefault("streamCount", 0);
    /* Only eight slots exist, whatever the count says. */
    n = n < 0 ? 0 : n > QN_STATUS_STREAMS ? QN_STATUS_STREAMS : n;
    void* table = nullptr;
    if (status->getPointer("streamTable", &table) && table) {
        QN_StatusStreamBags& source = *static_cast<QN_StatusStreamBags*>(table);
        for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < 2; ++k)
                if (source[i][k] && m_streams[i][k])
                    source[i][k]->copyTo(m_streams[i][k]);
    }
    return 0;
}

OS_Error CQN_StatusTable::dump()
{
    QN_LockScope guard(m_lock);
    if (!m_status)
        return 0;
    printf("value for CPU : %d\n", m_status->getIntDefault("cpuUsage", 0));
    printf("File input : %s\n", m_status->getStringDefault("inputFile", ""));
    const int32_t n = m_status->getIntDefault("streamCount", 0);
    for (int32_t i = 0; i < n && i < QN_STATUS_STREAMS; ++i) {
        printf("Audio codec name : %s\n", m_streams[i][0]->getStringDefault("audioCodecName", ""));
        printf("Audio codec ID : %s\n", m_streams[i][0]->getStringDefault("audioCodecID", ""));
    }
    return 0;
}

int32_t CQN_StatusTable::buildReply(char* out, int32_t size)
{
    if (!out || size <= 0)
        return 0;
    QN_LockScope guard(m_lock);
    UT_OutputStream s(reinterpret_cast<uint8_t*>(out), static_cast<size_t>(size - 1));
    IFK_Properties* st = m_status;
    writeNumber(&s, numberOf(st, "cpuUsage"));
    writeText(&s, st, "inputFile", " ");
    writeText(&s, st, "audioDevice", " ");
    writeText(&s, st, "videoDevice", " ");
    writeText(&s, st, "targetPlayer", "");
    writeText(&s, st, "compatiblePlayers", "");
    writeText(&s, st, "outputFile", "none");
    writeText(&s, st, "outputStream", "none");
    writeText(&s, st, "outputSdpFile", "none");
    writeTime(&s, st, "clipDuration");
    writeTime(&s, st, "timeStamp");
    writeNumber(&s, numberOf(st, "clipSize"));
    writeNumber(&s, numberOf(st, "totalBitRate"));
    writeNumber(&s, numberOf(st, "streamCount"));
    for (auto& pair : m_streams) {
        IFK_Properties* a = pair[0];
        IFK_Properties* v = pair[1];
        writeText(&s, a, "audioCodecName", "");
        writeText(&s, a, "audioCodecID", "");
        for (const char* key : {"audioBitRate", "audioFrequency", "audioLatency", "audioCPU"})
            writeNumber(&s, numberOf(a, key));
        writeText(&s, v, "videoCodecName", "");
        writeText(&s, v, "videoCodecID", "");
        for (const char* key : {"videoTargetBitRate", "videoBitRate", "videoLatency", "videoCPU", "videoQualityIndex",
                                "videoFpsAverage", "videoFpsMax", "videoFpsMin"})
            writeNumber(&s, numberOf(v, key));
    }
    const size_t length = s.getLength();
    out[length] = 0;
    return static_cast<int32_t>(length);
}

int32_t QN_BuildStatusReply(const char*, char* out, void* owner)
{
    if (!out)
        return 0;
    out[0] = 0;
    CQN_StatusTable* table = owner ? static_cast<CQN_Engine*>(owner)->getStatusTable() : nullptr;
    return table ? table->buildReply(out, QN_STATUS_REPLY_SIZE) : 0;
}
