/* Audio importers over the audio file library. */
#include "FI_VfwAudioImporter.h"

#include <algorithm>
#include <new>

#include "OS_Log.h"

namespace {

constexpr OS_Error kCannotOpen = 23;
constexpr OS_Error kTranscodeFailed = 26;

} // namespace

FI_VfwAudioImporter::~FI_VfwAudioImporter()
{
    close();
}

OS_Error FI_VfwAudioImporter::open(const char* fileName)
{
    close();
    if (!fileName)
        return FI_NOT_OPENED;
    if (!setFileName(fileName))
        return FI_OUT_OF_MEMORY;
    OS_LogInfo("FI_VIDEO", __FILE__, __LINE__, m_quickTime ? "QT FILE IMPORT" : "VFW FILE IMPORT");
    m_openWriteError = 0;
    if (AF_Open(fileName, &m_file, m_quickTime ? 0 : 1) != 0) {
        m_openWriteError = AF_GetScratchWriteError(nullptr);
        OS_LogError("FI_VIDEO", __FILE__, __LINE__, "Error : Couldn't open the input file %s !", fileName);
        return kCannotOpen;
    }
    m_sampleRate = AF_GetSampleRate(&m_file);
    m_channels = static_cast<int16_t>(AF_GetChannels(&m_file));
    m_channelLayout = AF_GetChannelLayout(&m_file);
    m_bitsPerSample = 8 * AF_GetBytesPerSample(&m_file);
    m_length = AF_GetLength(&m_file);
    m_position = 0;
    m_currentTime = 0;
    m_startOffset = 0;
    m_playing = true;
    return 0;
}

OS_Error FI_VfwAudioImporter::close()
{
    if (m_file)
        AF_Close(&m_file);
    for (QN_Frame* f : m_pool)
        f->release();
    m_pool.clear();
    setFileName(nullptr);
    m_playing = false;
    return 0;
}

OS_Error FI_VfwAudioImporter::getFormat(FI_FormatRequest* request)
{
    if (!request)
        return FI_NO_SUCH_TRACK;
    freeFormat(request);
    if (request->video == 1 || !m_file)
        return FI_NO_SUCH_TRACK;
    FI_AudioFormat* format = static_cast<FI_AudioFormat*>(calloc(1, sizeof(FI_AudioFormat)));
    if (!format)
        return FI_OUT_OF_MEMORY;
    format->sampleRate = m_sampleRate;
    format->channels = m_channels;
    format->channelLayout = m_channelLayout <= UINT32_MAX ? static_cast<uint32_t>(m_channelLayout) : 0;
    format->bitsPerSample = m_bitsPerSample;
    format->length = m_length;
    format->seekable = m_quickTime ? 1 : 0;
    request->format = format;
    return 0;
}

OS_Error FI_VfwAudioImporter::seek(int64_t milliseconds, int32_t)
{
    m_playing = true;
    /* A run starts here: a stop of the run before no longer holds. */
    if (m_file)
        AF_Cancel(&m_file, 0);
    if (m_sampleRate <= 0 || m_channels <= 0)
        return FI_NOT_OPENED;
    /* Whole sample frames, so that a multi-channel stream keeps its channel
     * order after any seek; positions are 64-bit throughout. */
    m_position = static_cast<int64_t>(m_sampleRate) * milliseconds / 1000 * m_channels;
    m_startOffset = 1000 * m_position / (static_cast<int64_t>(m_sampleRate) * m_channels);
    /* Frame times stay on the file's time line, as the video importers'
     * do: the stop time and the reader threads' pacing compare the two. */
    m_currentTime = m_startOffset;
    return 0;
}

OS_Error FI_VfwAudioImporter::readNext(QN_Frame** out)
{
    if (!out)
        return FI_NOT_OPENED;
    if (!m_file)
        return FI_NOT_OPENED;
    QN_AudioFrame* frame = nullptr;
    if (!m_pool.empty()) {
        frame = static_cast<QN_AudioFrame*>(m_pool.back());
        m_pool.pop_back();
    } else {
        frame = new (std::nothrow) QN_AudioFrame();
    }
    if (!frame)
        return FI_OUT_OF_MEMORY;
    /* Whole sample frames only: a frame that ended inside one would hand
     * the rest of it to nobody, and several channels (2.1, 5.1) would lose
     * that much sound per frame. */
    const int32_t length = m_channels > 0 ? std::max<int32_t>(m_channels, m_frameLength - m_frameLength % m_channels)
                                          : m_frameLength;
    if ((frame->size != static_cast<uint32_t>(length) || !frame->data) &&
        !frame->allocateAudio(static_cast<uint32_t>(length))) {
        frame->release();
        return FI_OUT_OF_MEMORY;
    }
    frame->timeScale = 1000;
    if (!m_playing) {
        m_pool.push_back(frame);
        return FI_END_OF_TRACK;
    }
    int64_t got = 0;
    const int32_t err = AF_Read(frame->samples(), m_position, length, &got, &m_file);
    /* A short read is the end of the sound, and what it did read is the
     * sound's last part: it goes out as a frame of its own length, whole
     * sample frames only, and the track ends after it. */
    const int64_t last = err == AF_ERR_SHORT ? (m_channels > 0 ? got - got % m_channels : got) : 0;
    if (err != 0 && last <= 0) {
        if (err != AF_ERR_SHORT && err != AF_ERR_CANCELLED)
            OS_LogError("FIA", __FILE__, __LINE__, "AF_Read returned err=%d\n", err);
        m_playing = false;
        m_pool.push_back(frame);
        return FI_END_OF_TRACK;
    }
    if (err != 0) {
        frame->size = static_cast<uint32_t>(last);
        m_playing = false;
    }
    frame->time = m_currentTime;
    m_position += err != 0 ? last : length;
    m_currentTime = 1000 * m_position / (static_cast<int64_t>(m_sampleRate) * m_channels);
    *out = frame;
    return 0;
}

void FI_VfwAudioImporter::getInfoText(char16_t* text, int32_t capacity)
{
    writeInfoText(text, capacity, "Video For Windows Importer\nno information");
}

void FI_VfwAudioImporter::AudioTrack::releaseFrame(QN_Frame* frame)
{
    if (frame)
        m_owner->m_pool.push_back(frame);
}

void FI_VfwAudioImporter::AudioTrack::setFrameLength(int32_t samples)
{
    if (samples > 0)
        m_owner->m_frameLength = samples;
}

void FI_VfwAudioImporter::AudioTrack::stop()
{
    if (m_owner->m_file)
        AF_Cancel(&m_owner->m_file, 1);
}

OS_Error FI_VfwAudioImporter::AudioTrack::transcode(int32_t, int32_t, int32_t* flag)
{
    /* The progress procedure and its user value cannot travel in the two
     * 32-bit arguments of this operation; the export runs without them. */
    const int32_t err = AF_Transcode(nullptr, nullptr, &m_owner->m_file);
    if (err != 0 && flag && *flag == 0) {
        OS_LogError("FI_VIDEO", __FILE__, __LINE__, "\n**** ERROR : AF_Transcode returned err=%d\n", err);
        return kTranscodeFailed;
    }
    m_owner->m_length = AF_GetLength(&m_owner->m_file);
    m_owner->m_position = 0;
    return 0;
}

FI_Importer* FI_MakeVfwAudioImporter(void)
{
    return new (std::nothrow) FI_VfwAudioImporter();
}
