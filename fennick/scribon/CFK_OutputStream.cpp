#include "CFK_OutputStream.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "CFK_SimpleOutputSession.h"
#include "IFK_MediaSample.h"
#include "IFK_MediaType.h"
#include "OS_Log.h"
#include "UT_CodecConfig.h"
#include "UT_PictureSteps.h"

namespace {

const char* const kCategory = "output";

}  // namespace

CFK_OutputStream::CFK_OutputStream(IFK_Properties* properties)
    : m_record(static_cast<AU_ESRecord*>(calloc(1, sizeof(AU_ESRecord)))), m_properties(properties)
{
    if (m_properties) {
        m_properties->AddRef();
        m_descriptionOnly = m_properties->equalsStringNoCase("exportType", "sdp") != 0;
    }
}

CFK_OutputStream::~CFK_OutputStream()
{
    free(m_dsi);
    free(m_info);
    free(m_record);
    FK_SafeRelease(m_format);
    FK_SafeRelease(m_properties);
}

OS_Error CFK_OutputStream::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_OutputStream) ||
        FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
        AddRef();
        *out = static_cast<IFK_OutputStream*>(this);
        return OS_ERR_NONE;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CFK_OutputStream::AddRef()
{
    return ++m_refCount;
}

int32_t CFK_OutputStream::Release()
{
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error CFK_OutputStream::GetInfo(IFK_Properties* info)
{
    OS_Error err = info->setString("filterName", "outputStream");
    if (err)
        return err;
    if ((err = info->setString("filterDescription", "Output stream")))
        return err;
    // The session tells an output that holds no sample of this stream from
    // one that does.
    if ((err = info->setInt("sampleCount", m_samplesWritten.load())))
        return err;
    // Once the session is closed: where the stream's media ends (seconds of
    // its input).
    if (m_heldEnd >= 0)
        return info->setDouble("endTime", m_heldEnd);
    return OS_ERR_NONE;
}

OS_Error CFK_OutputStream::Stop()
{
    if (m_owner)
        m_owner->streamStopped(this);
    return OS_ERR_NONE;
}

OS_Error CFK_OutputStream::Start(int32_t passMode)
{
    m_passMode = passMode;
    return OS_ERR_NONE;
}

OS_Error CFK_OutputStream::WriteFormat(IFK_MediaType* format)
{
    if (!m_record) {
        OS_Assert(__FILE__, __LINE__, "m_config");
        return OS_ERR_OUT_OF_MEMORY;
    }
    if (!format || !m_owner || !m_properties)
        return OS_ERR_NULL_POINTER;
    free(m_info);
    m_info = static_cast<AU_DecoderInfo*>(calloc(1, sizeof(AU_DecoderInfo)));
    if (!m_info)
        return OS_ERR_OUT_OF_MEMORY;

    IFK_MediaType* clone = nullptr;
    OS_Error err = format->clone(&clone);
    if (err)
        return err;
    FK_SafeRelease(m_format);
    err = clone->QueryInterface(IID_IFK_StreamMediaType, reinterpret_cast<void**>(&m_format));
    clone->Release();
    if (err)
        return err;

    m_owner->GetProperties(m_properties);
    const bool isIsma = m_properties->getBoolDefault("isIsma", 0) != 0;
    const bool is3gpp = m_properties->getBoolDefault("is3gpp", 0) != 0;
    const bool is3gpp2 = m_properties->getBoolDefault("is3gpp2", 0) != 0;
    const bool hasBifs = m_properties->getBoolDefault("hasBifs", 0) != 0;
    const bool shortHeader = m_format->getExtra16() != 0;
    const void* dsi = nullptr;
    uint32_t dsiLength = 0;
    m_format->getDecoderInfo(&dsi, &dsiLength);
    if (!dsi)
        dsiLength = 0;
    const int32_t ocrMaster = m_properties->getIntDefault("ocrmaster", 0);
    const int32_t groupId = m_properties->getIntDefault("currentgroupID", -1);
    void* sessionPointer = nullptr;
    if (!m_properties->getPointer("authsession", &sessionPointer))
        return OS_ERR_INTERNAL;

    const uint32_t streamType = uint32_t(m_format->getStreamType());
    uint32_t oti = uint32_t(m_format->getObjectType());
    m_info->objectTypeIndication = oti;
    m_record->ocrEsId = ocrMaster ? (hasBifs ? 1 : 0) : 101;
    m_record->slConfigPreset = streamType == 4 ? 1004 : streamType == 5 ? 1003 : (isIsma ? 0 : 1001);

    const bool threeGpp = is3gpp || is3gpp2;
    uint32_t payloadFormat;
    if (streamType == 4)
        payloadFormat = oti == 33 ? 12 : oti == 108 ? 4 : oti == 198 ? 8 : 2;
    else if (streamType == 5)
        payloadFormat = (!threeGpp || oti < 64 || oti > 225) ? 1
                        : oti == 64                         ? 5
                        : (oti == 199 || oti == 200)        ? 6
                        : oti == 225                        ? 7
                                                            : 1;
    else
        payloadFormat = isIsma ? 0 : 4;
    m_record->payloadFormat = payloadFormat;
    m_record->destinationPort = m_owner->takeDestinationPort();

    uint8_t* replaced = nullptr;
    uint32_t replacedLength = 0;
    if (streamType == 4) {
        m_record->esId = m_owner->takeVisualEsId();
        m_record->frameRate = m_format->getFrameRate();
        m_record->width = uint32_t(m_format->getWidth());
        m_record->height = uint32_t(m_format->getHeight());
        m_record->rtpPayloadType = 96;
        if (shortHeader && threeGpp) {
            m_record->payloadFormat = 8;
            oti = 198;
            m_info->objectTypeIndication = 198;
            const char* level = nullptr;
            if (!m_properties->getString("level", &level))
                return OS_ERR_INTERNAL;
            err = UT_MakeCompatibilityVersionTag(static_cast<const uint8_t*>(dsi), dsiLength, &replaced,
                                                 &replacedLength, level);
            if (err)
                return err;
        }
    } else if (streamType == 5) {
        m_record->esId = m_owner->takeAudioEsId();
        m_record->rtpPayloadType = 97;
    } else {
        m_record->esId = 0;
    }

    free(m_dsi);
    m_dsi = nullptr;
    if (replaced) {
        m_dsi = replaced;
        dsiLength = replacedLength;
    } else if (dsiLength) {
        m_dsi = static_cast<uint8_t*>(malloc(dsiLength));
        if (!m_dsi)
            return OS_ERR_OUT_OF_MEMORY;
        memcpy(m_dsi, dsi, dsiLength);
    }
    m_info->timeScale = m_format->getTimeScale();
    m_info->streamType = streamType;
    m_info->bufferSizeDB = m_format->getBufferSize();
    m_info->maxBitrate = m_format->getMaxBitrate();
    m_info->avgBitrate = m_format->getAvgBitrate();
    m_info->upStream = 0;
    m_info->decoderSpecificInfo = m_dsi;
    m_info->decoderSpecificInfoLength = m_dsi ? dsiLength : 0;

    m_record->decoderInfo = m_info;
    m_record->switchGroupId = uint32_t(m_properties->getIntDefault("switchGroupId", 0));
    m_record->samplingRate = uint32_t(m_properties->getIntDefault("samplingRate", 0));
    m_record->frameSize = uint32_t(m_properties->getIntDefault("frameSize", 0));

    AU_OutputSession* session = static_cast<AU_OutputSession*>(sessionPointer);
    if (!session) {
        OS_Assert(__FILE__, __LINE__, "authSession");
        return OS_ERR_INTERNAL;
    }
    AU_OutputStream* stream = nullptr;
    err = session->createStream(m_record, &stream);
    if (err)
        return err;
    err = stream->open(m_info);
    m_stream = stream;
    if (err)
        return err;
    // Announced before the first unit: a file may need room for it.
    if (streamType == 5 && m_format->getEncoderDelay() > 0) {
        err = stream->setPresentation(int64_t(m_format->getEncoderDelay()), 0);
        if (err)
            return err;
    }
    m_owner->registerGroup(groupId, m_record->esId);
    return OS_ERR_NONE;
}

OS_Error CFK_OutputStream::WriteSample(IFK_MediaSample* sample)
{
    if (m_descriptionOnly || m_passMode == 1)
        return OS_ERR_NONE;
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        m_endTime = sample->getTime();
        // A primed coder's stream ends at its input's end: the file plays
        // that much of the media after skipping the priming.
        const uint32_t delay = m_format ? m_format->getEncoderDelay() : 0;
        OS_Error err = OS_ERR_NONE;
        if (delay > 0 && m_stream && m_endTime > 0) {
            err = m_stream->setPresentation(int64_t(delay), m_endTime);
            if (err && m_owner)
                m_owner->reportError(err);
        }
        if (m_owner && m_stream) {
            const OS_Error released = m_owner->streamEnded(this);
            if (!err)
                err = released;
        }
        return err;
    }
    if (!m_stream) {
        // No format arrived (or it failed): there is nowhere to write.
        if (!m_noStreamLogged) {
            m_noStreamLogged = true;
            OS_LogError(kCategory, __FILE__, __LINE__, "Output stream: sample without an opened stream");
        }
        if (m_owner)
            m_owner->reportError(OS_ERR_INTERNAL);
        return OS_ERR_INTERNAL;
    }
    AU_AccessUnit au;
    au.dts = sample->getTime();
    au.cts = au.dts + int32_t(sample->getAttribute(1));
    au.flags = uint16_t((sample->testFlags(1) ? AU_FLAG_SYNC : 0) | (sample->testFlags(2) ? AU_FLAG_FRAGMENT : 0));
    au.data = static_cast<const uint8_t*>(sample->getData());
    au.size = sample->getSize();
    if (m_owner && m_owner->holdsUnits() && isMedia())
        return m_owner->holdUnit(this, au);
    if (isMedia())
        noteLatest(unitTime(au.dts, au.cts));
    return writeUnit(au);
}

OS_Error CFK_OutputStream::writeUnit(const AU_AccessUnit& au)
{
    const OS_Error err = m_stream->writeAU(&au);
    if (err && m_owner)
        m_owner->reportError(err);
    if (!err && m_samplesWritten.load() < INT32_MAX)
        ++m_samplesWritten;
    return err;
}

bool CFK_OutputStream::isMedia() const
{
    return m_stream && m_info && m_info->timeScale > 0 && (m_info->streamType == 4 || m_info->streamType == 5);
}

double CFK_OutputStream::unitTime(int64_t dts, int64_t cts) const
{
    const double scale = double(m_info->timeScale);
    // Pictures by their presentation; a primed coder's units run its delay
    // behind their input.
    if (m_info->streamType == 4)
        return double(cts) / scale;
    const uint32_t delay = m_format ? m_format->getEncoderDelay() : 0;
    return double(dts - int64_t(delay)) / scale;
}

void CFK_OutputStream::noteLatest(double start)
{
    // A primed coder's first units start before 0: the first unit is told
    // by m_anyUnit, not by the time. Pictures may come out of presentation
    // order (a P picture before the B pictures it follows): the step is the
    // one between the latest start and the latest start before it, so that
    // the last picture lasts its own interval, not the distance between two
    // P pictures.
    if (!m_anyUnit) {
        m_lastStart = start;
        m_anyUnit = true;
        return;
    }
    if (start > m_lastStart) {
        // The step to the picture before is settled once a later one comes
        // (its B pictures have come by then).
        if (m_lastStep > 0 && (m_usualStep <= 0 || !UT_IsTimeJump(m_lastStep, m_usualStep)))
            m_usualStep = m_lastStep;
        m_beforeLastStart = m_lastStart;
        m_haveBeforeLast = true;
        m_lastStart = start;
    } else if (start < m_lastStart && (!m_haveBeforeLast || start > m_beforeLastStart)) {
        m_beforeLastStart = start;
        m_haveBeforeLast = true;
    }
    if (m_haveBeforeLast)
        m_lastStep = m_lastStart - m_beforeLastStart;
}

double CFK_OutputStream::lastStep() const
{
    // A picture held across a hole in the input, then one more picture (a
    // hole just before the end): the step to that last picture is the hole's
    // length, not that picture's own interval, which is the usual step.
    if (m_usualStep > 0 && UT_IsTimeJump(m_lastStep, m_usualStep))
        return m_usualStep;
    return m_lastStep;
}

OS_Error CFK_OutputStream::hold(const AU_AccessUnit& au)
{
    HeldUnit unit;
    unit.dts = au.dts;
    unit.cts = au.cts;
    unit.flags = au.flags;
    if (au.data && au.size) {
        try {
            unit.data.assign(au.data, au.data + au.size);
        } catch (const std::bad_alloc&) {
            return OS_ERR_OUT_OF_MEMORY;
        }
    }
    const double start = unitTime(au.dts, au.cts);
    // A picture stream has got as far as its decoding order: a later unit
    // may still show an earlier picture.
    const double got = m_info->streamType == 4 ? double(au.dts) / double(m_info->timeScale) : start;
    m_reached = std::max(m_reached, got);
    noteLatest(start);
    const size_t bytes = unit.data.size();
    try {
        m_held.push_back(std::move(unit));
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    m_heldBytes += bytes;
    return OS_ERR_NONE;
}

OS_Error CFK_OutputStream::writeHeld(double upTo, double dropFrom)
{
    OS_Error first = OS_ERR_NONE;
    while (!m_held.empty()) {
        const HeldUnit& unit = m_held.front();
        const double start = unitTime(unit.dts, unit.cts);
        if (start >= dropFrom) {
            m_held.clear();
            m_heldBytes = 0;
            break;
        }
        if (start > upTo)
            break;
        AU_AccessUnit au;
        au.dts = unit.dts;
        au.cts = unit.cts;
        au.flags = unit.flags;
        au.data = unit.data.empty() ? nullptr : unit.data.data();
        au.size = uint32_t(unit.data.size());
        const OS_Error err = writeUnit(au);
        m_heldBytes -= unit.data.size();
        m_held.pop_front();
        if (err && !first)
            first = err;
    }
    return first;
}

void CFK_OutputStream::markEnded(bool stopped)
{
    m_ended = true;
    m_endedBeforeStop = !stopped;
}

double CFK_OutputStream::inputEnd() const
{
    // A single picture has no successor to measure its interval by: it is
    // shown for one picture period.
    double step = lastStep();
    if (step <= 0 && m_info->streamType == 4 && m_format && m_format->getFrameRate() > 0)
        step = 1.0 / m_format->getFrameRate();
    const double lastEnd = m_anyUnit ? m_lastStart + step : -1;
    if (!m_ended || m_endTime < 0)
        return lastEnd;
    // A picture stream's end of stream may carry its last picture's start:
    // that picture is still shown for its own interval.
    const double end = double(m_endTime) / double(m_info->timeScale);
    return m_info->streamType == 4 ? std::max(end, lastEnd) : end;
}

OS_Error CFK_OutputStream::closeAt(double end)
{
    const bool cut = end >= 0;
    m_cut = cut;
    const double own = inputEnd();
    m_heldEnd = own < 0 ? (cut ? end : -1) : cut ? std::min(own, end) : own;
    if (!cut || m_heldEnd < 0)
        return OS_ERR_NONE;
    const int64_t ticks = int64_t(std::llround(m_heldEnd * double(m_info->timeScale)));
    if (m_endTime < 0 || ticks < m_endTime)
        m_endTime = ticks;
    // A primed coder's media plays up to the cut, not to the end of its
    // last unit.
    const uint32_t delay = m_format ? m_format->getEncoderDelay() : 0;
    if (delay > 0 && ticks > 0) {
        const OS_Error err = m_stream->setPresentation(int64_t(delay), ticks);
        if (err && m_owner)
            m_owner->reportError(err);
        return err;
    }
    return OS_ERR_NONE;
}

int64_t CFK_OutputStream::mediaEnd() const
{
    if (!isMedia() || m_endTime < 0)
        return m_endTime;
    // A picture stream's end of stream may carry its last picture's start
    // (the DirectShow file source's does): that picture is still shown for
    // its own interval, unless a cut ended the stream.
    const double step = lastStep();
    if (m_info->streamType == 4 && !m_cut && m_lastStart >= 0 && step > 0)
        return std::max(m_endTime, int64_t(std::llround((m_lastStart + step) * double(m_info->timeScale))));
    return m_endTime;
}

OS_Error CFK_OutputStream::close()
{
    if (!m_stream)
        return OS_ERR_NONE;
    // The stream ends at its own end, not at the end of the session's
    // longest stream: its last unit lasts one coded frame, or as long as
    // its picture is shown. A primed coder's media runs its delay longer.
    const int64_t end = mediaEnd();
    if (isMedia() && end > 0) {
        const uint32_t delay = m_format ? m_format->getEncoderDelay() : 0;
        const OS_Error err = m_stream->setEnd(end + int64_t(delay));
        if (err && m_owner)
            m_owner->reportError(err);
    }
    return m_stream->close();
}
