/* One elementary stream of an MP4 file for the importer's decoders. */
#include "DL_MP4Channel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "OS_Config.h"
#include "OS_Log.h"

namespace {

const char kCategory[] = "DL_MP4Channel";
constexpr OS_Error kNoMemory = 1001;
constexpr OS_Error kEnd = 1002;
constexpr OS_Error kNotPlaying = 1003;
constexpr OS_Error kBadInformation = 1000;
constexpr uint32_t kAccessUnitRecordSize = 136;
constexpr int kAverageWindow = 99;

/* The user-data item that carries the compatibility value. */
const uint8_t kCompatUuid[16] = {0xF7, 0x8C, 0xAA, 0x0C, 0x36, 0xBE, 0x4C, 0xE9,
                                 0x87, 0xD2, 0x03, 0xC2, 0x56, 0xDA, 0xBE, 0xB2};

bool check(bool condition, const char* text)
{
    if (!condition)
        OS_Assert(__FILE__, __LINE__, text);
    return condition;
}

} // namespace

DL_MP4Channel::DL_MP4Channel(MP4Track track) : m_track(track)
{
    memset(m_inlineConfig, 0, sizeof(m_inlineConfig));
}

DL_MP4Channel::~DL_MP4Channel()
{
    check(!m_initialized, "!m_initialized");
    if (m_initialized)
        uninit();
    if (m_config != m_inlineConfig)
        free(m_config);
}

OS_Error DL_MP4Channel::setConfig(const uint8_t* data, uint32_t length)
{
    if (m_config != m_inlineConfig)
        free(m_config);
    m_config = m_inlineConfig;
    m_configLength = 0;
    m_inlineConfig[0] = 0;
    if (length + 1 > sizeof(m_inlineConfig)) {
        uint8_t* heap = static_cast<uint8_t*>(malloc(length + 1));
        if (!heap)
            return kNoMemory;
        m_config = heap;
    }
    if (length)
        memcpy(m_config, data, length);
    m_config[length] = 0;
    m_configLength = length;
    return 0;
}

OS_Error DL_MP4Channel::init()
{
    if (!check(!m_initialized, "!m_initialized"))
        return 0;
    MP4Media media = nullptr;
    MP4Err e = MP4Track_getID(m_track, &m_trackID);
    if (e == 0)
        e = MP4Track_getMedia(m_track, &media);
    if (e == 0)
        e = MP4Media_getTimeScale(media, &m_timeScale);
    if (e != 0)
        return MP4_toOSError(e);
    if (MP4Handle_new(20, &m_data) != 0 || !(m_unit = static_cast<DL_AccessUnit*>(calloc(1, kAccessUnitRecordSize)))) {
        uninit();
        return kNoMemory;
    }

    m_compat = 0;
    MP4UserData userData = nullptr;
    uint32_t items = 0;
    const char* compatOn = OS_ConfigGetByName("compat.on", "true");
    if (MP4Track_getUserData(m_track, &userData) == 0 && userData &&
        MP4UserData_getEntryCount(userData, kCompatUuid, &items) == 0 && items > 0 && compatOn &&
        strcasecmp(compatOn, "true") == 0) {
        MP4Handle item = nullptr;
        uint32_t size = 0;
        if (MP4Handle_new(0, &item) == 0) {
            if (MP4UserData_getItem(userData, item, kCompatUuid, 1) == 0 && MP4Handle_getSize(item, &size) == 0 &&
                size >= 4) {
                const uint8_t* b = reinterpret_cast<const uint8_t*>(*item);
                m_compat = static_cast<uint32_t>(b[1]) << 16 | b[2] << 8 | b[3];
            }
            MP4Handle_dispose(item);
        }
    }

    uint32_t objectType = 0, streamType = 0, bufferSize = 0, upstream = 0, maxRate = 0, avgRate = 0, size = 0;
    MP4Handle specific = nullptr;
    e = MP4Handle_new(0, &specific);
    if (e == 0)
        e = MP4Media_getSampleDescriptionDecoderInfo(media, 1, &objectType, &streamType, &bufferSize, &upstream,
                                                     &maxRate, &avgRate, specific);
    if (e == 0)
        e = MP4Handle_getSize(specific, &size);
    if (e != 0) {
        if (specific)
            MP4Handle_dispose(specific);
        uninit();
        return MP4_toOSError(e);
    }
    m_objectType = objectType;
    m_streamType = static_cast<int32_t>(streamType);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(*specific);
    OS_Error err = 0;
    if (streamType == 4 && objectType == 198) {
        /* H.263: the decoders take an MPEG-4 Visual configuration whose
         * profile-and-level follows the H.263 level. */
        int pli = -1;
        if (size >= 7 && bytes[6] == 0) {
            switch (bytes[5]) {
            case 10:
                pli = 8;
                break;
            case 20:
            case 45:
                pli = 2;
                break;
            case 30:
                pli = 3;
                break;
            default:
                break;
            }
        }
        if (pli < 0) {
            err = kBadInformation;
        } else {
            const uint8_t config[14] = {0x00, 0x00, 0x01, 0xB0, static_cast<uint8_t>(pli), 0x00, 0x00,
                                        0x01, 0xB5, 0x09,  0x00, 0x00, 0x01, 0x00};
            err = setConfig(config, sizeof(config));
        }
    } else {
        err = setConfig(bytes, size);
    }
    MP4Handle_dispose(specific);
    if (err == 0) {
        e = MP4TrackReader_create(m_track, &m_reader);
        err = e != 0 ? MP4_toOSError(e) : computeAverageFrameDuration();
    }
    if (err != 0) {
        uninit();
        return err;
    }
    m_initialized = true;
    return 0;
}

/* The typical frame duration: the reference follows a shorter duration only
 * after three of them, so occasional short frames do not move it; then the
 * durations near the reference are averaged. */
OS_Error DL_MP4Channel::computeAverageFrameDuration()
{
    m_averageFrameDuration = 0;
    uint64_t durations[kAverageWindow];
    int n = 0;
    MP4TrackReader reader = nullptr;
    if (MP4TrackReader_create(m_track, &reader) != 0)
        return 0;
    for (; n < kAverageWindow; ++n) {
        uint32_t size = 0, flags = 0;
        uint64_t cts = 0, dts = 0, duration = 0;
        if (MP4TrackReader_getNextAccessUnit(reader, m_data, &size, &flags, &cts, &dts, &duration) != 0)
            break;
        durations[n] = duration;
    }
    MP4TrackReader_dispose(reader);
    if (n == 0)
        return 0;
    uint64_t reference = durations[0];
    int misses = 0;
    for (int i = 0; i < n; ++i) {
        if (durations[i] < reference && ++misses == 3) {
            reference = durations[i];
            misses = 0;
        }
    }
    uint64_t sum = 0;
    int counted = 0;
    for (int i = 0; i < n; ++i) {
        if (durations[i] >= reference / 2 && durations[i] <= reference * 3 / 2) {
            sum += durations[i];
            ++counted;
        }
    }
    if (counted > 0 && m_timeScale > 0)
        m_averageFrameDuration = static_cast<double>(sum) / counted / m_timeScale;
    return 0;
}

OS_Error DL_MP4Channel::uninit()
{
    if (m_initialized && m_playing)
        stop();
    if (m_reader)
        MP4TrackReader_dispose(m_reader);
    m_reader = nullptr;
    free(m_unit);
    m_unit = nullptr;
    if (m_data)
        MP4Handle_dispose(m_data);
    m_data = nullptr;
    m_initialized = false;
    return 0;
}

OS_Error DL_MP4Channel::play(double start, double stop, float rate, double* actualStart, double* actualStop)
{
    if (!check(m_initialized, "m_initialized") || !check(!m_playing, "!m_playing"))
        return kNotPlaying;
    uint64_t reached = 0;
    const uint64_t target = static_cast<uint64_t>(start > 0 ? start * m_timeScale : 0);
    const MP4Err e = MP4TrackReader_seek(m_reader, target, -1, &reached);
    if (e != 0)
        return MP4_toOSError(e);
    m_start = start;
    m_stop = stop;
    m_rate = rate;
    if (actualStart)
        *actualStart = m_timeScale ? static_cast<double>(reached) / m_timeScale : 0;
    if (actualStop)
        *actualStop = stop;
    m_accessUnits = 0;
    m_bytes = 0;
    m_lastTime = -1;
    m_nextTime = static_cast<int64_t>(reached);
    m_ended = false;
    m_playing = true;
    return 0;
}

OS_Error DL_MP4Channel::stop()
{
    if (!check(m_playing, "m_playing"))
        return 0;
    m_ended = true;
    m_playing = false;
    return 0;
}

OS_Error DL_MP4Channel::attach(uint32_t size)
{
    if (!check(!m_attached, "!m_attached"))
        return 0;
    if (m_data)
        MP4Handle_setSize(m_data, size);
    m_attached = true;
    return 0;
}

OS_Error DL_MP4Channel::detach()
{
    check(m_attached, "m_attached");
    m_attached = false;
    return 0;
}

OS_Error DL_MP4Channel::getAccessUnit(DL_AccessUnit** out)
{
    if (!check(!m_auInUse, "!m_auInUse"))
        return kNotPlaying;
    if (!m_playing)
        return kNotPlaying;
    if (m_ended)
        return kEnd;
    uint32_t size = 0, flags = 0;
    uint64_t cts = 0, dts = 0, duration = 0;
    const MP4Err e = MP4TrackReader_getNextAccessUnit(m_reader, m_data, &size, &flags, &cts, &dts, &duration);
    if (e == MP4EOF) {
        m_ended = true;
        return kEnd;
    }
    if (e != 0)
        return MP4_toOSError(e);
    const int64_t decoding = static_cast<int64_t>(dts);
    if (m_lastTime >= 0 && decoding <= m_lastTime)
        OS_LogWarning(kCategory, __FILE__, __LINE__, "es %d: DTS <= lastDTS (%d <= %d)", m_trackID,
                      static_cast<int32_t>(decoding), static_cast<int32_t>(m_lastTime));
    if (m_stop >= 0 && static_cast<double>(m_timeScale) * m_stop <= static_cast<double>(decoding)) {
        m_ended = true;
        return kEnd;
    }
    m_accessUnits++;
    m_bytes += size;
    memset(m_unit, 0, kAccessUnitRecordSize);
    m_unit->data = reinterpret_cast<const uint8_t*>(*m_data);
    m_unit->size = size;
    m_unit->decodingTime = decoding;
    m_unit->compositionTime = static_cast<int64_t>(cts);
    m_unit->sync = (flags & 1) ? 0 : 1;
    m_unit->timeScale = m_timeScale;
    m_unit->duration = static_cast<int64_t>(duration);
    m_lastTime = decoding;
    m_nextTime = decoding + static_cast<int64_t>(duration);
    m_nextComposition = static_cast<int64_t>(cts + duration);
    m_auInUse = true;
    if (out)
        *out = m_unit;
    return 0;
}

OS_Error DL_MP4Channel::releaseAccessUnit()
{
    check(m_auInUse, "m_auInUse");
    m_auInUse = false;
    return 0;
}

OS_Error DL_MP4Channel::getNextTime(int64_t* decoding, int64_t* composition)
{
    if (decoding)
        *decoding = m_ended ? -1 : m_nextTime;
    if (composition)
        *composition = m_ended ? -1 : m_nextComposition;
    return 0;
}

OS_Error DL_MP4Channel::skipTo(int64_t time, int64_t* reached)
{
    if (reached)
        *reached = -1;
    if (!m_reader || time <= m_nextTime)
        return 0;
    uint64_t got = 0;
    const MP4Err e = MP4TrackReader_seek(m_reader, static_cast<uint64_t>(time), -1, &got);
    if (e != 0)
        return MP4_toOSError(e);
    if (static_cast<int64_t>(got) > m_lastTime) {
        m_nextTime = static_cast<int64_t>(got);
        if (reached)
            *reached = m_nextTime;
        return 0;
    }
    /* The seek went back before what was delivered: read forward again. */
    for (;;) {
        uint32_t size = 0, flags = 0;
        uint64_t cts = 0, dts = 0, duration = 0;
        const MP4Err r = MP4TrackReader_getNextAccessUnit(m_reader, m_data, &size, &flags, &cts, &dts, &duration);
        if (r != 0)
            return r == MP4EOF ? 0 : MP4_toOSError(r);
        if (static_cast<int64_t>(dts) >= m_lastTime && duration != 0)
            return 0;
    }
}

double DL_MP4Channel::getDuration() const
{
    MP4Movie movie = nullptr;
    uint64_t duration = 0;
    uint32_t scale = 0;
    if (MP4Track_getDuration(m_track, &duration) != 0 || MP4Track_getMovie(m_track, &movie) != 0 ||
        MP4Movie_getTimeScale(movie, &scale) != 0 || scale == 0)
        return -1;
    return static_cast<double>(duration) / scale;
}

int64_t DL_MP4Channel::toMediaTime(int64_t milliseconds) const
{
    double ms = static_cast<double>(milliseconds);
    if (m_rate < 0.999f || m_rate > 1.001f)
        ms *= m_rate;
    int64_t t = static_cast<int64_t>(ms * m_timeScale / 1000.0 + m_start * m_timeScale);
    const int64_t start = static_cast<int64_t>(m_start * m_timeScale);
    if (t < start)
        t = start;
    if (m_stop >= 0 && t > static_cast<int64_t>(m_stop * m_timeScale))
        t = static_cast<int64_t>(m_stop * m_timeScale);
    return t;
}

void DL_MP4Channel::fillStatistics(DL_ChannelStatistics* s) const
{
    if (!s)
        return;
    s->framesDecoded = -1;
    s->framesDropped = -1;
    s->bytes = m_bytes;
    s->accessUnits = m_accessUnits;
    s->scale = 1.0;
    s->rateScale = 1.0;
    s->firstTime = -1.0;
    s->lastTime = -1.0;
}

void DL_MP4Channel::getName(char* buffer, int32_t capacity) const
{
    if (buffer && capacity > 0)
        snprintf(buffer, static_cast<size_t>(capacity), "track %u", m_trackID);
}

void DL_MP4Channel::getDecoderConfig(const uint8_t** data, uint32_t* length) const
{
    if (data)
        *data = m_config;
    if (length)
        *length = m_configLength;
}
