/* The MP4 importer: MP4 and 3GP files through the MP4 library and the
 * player's decoder libraries. */
#include "FI_Mp4Importer.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "OS_Log.h"
#include "PIC_Conversions.h"
#include "UT_DisplayTurn.h"

namespace {

const char kCategory[] = "FI_MP4";
constexpr OS_Error kMovieTracksFailed = 5;
constexpr OS_Error kDecoderSetupFailed = 31;
constexpr OS_Error kDecoderFailed = 34;
constexpr OS_Error kNotPlaying = 1003;
constexpr OS_Error kChannelEnd = 1002;
constexpr uint32_t kHintHandler = 0x68696E74; /* 'hint' */

constexpr uint32_t kParamOutputModeValue = 7;

bool check(bool condition, const char* text)
{
    if (!condition)
        OS_Assert(__FILE__, __LINE__, text);
    return condition;
}

/* The width and height of a visual sample entry (ISO/IEC 14496-12: 8
 * bytes of box header, 8 of sample entry, 16 of reserved and pre-defined
 * fields), for decoders whose stream shows its size only in its first
 * picture. */
void visualSampleEntrySize(MP4Track track, uint32_t* width, uint32_t* height)
{
    *width = *height = 0;
    MP4Media media = nullptr;
    MP4Handle description = nullptr;
    uint32_t size = 0;
    if (MP4Track_getMedia(track, &media) != 0 || MP4Handle_new(0, &description) != 0)
        return;
    if (MP4Media_getSampleDescription(media, 1, description, nullptr) == 0 &&
        MP4Handle_getSize(description, &size) == 0 && size >= 36) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(*description);
        *width = static_cast<uint32_t>(b[32]) << 8 | b[33];
        *height = static_cast<uint32_t>(b[34]) << 8 | b[35];
    }
    MP4Handle_dispose(description);
}

/* Shape of a stored pixel that the visual sample entry's 'pasp' box gives
 * (hSpacing:vSpacing, ISO/IEC 14496-12); false without one. The entry's
 * own fields end 86 bytes in; its boxes follow. */
bool sampleEntryPixelAspect(MP4Track track, uint32_t* num, uint32_t* den)
{
    MP4Media media = nullptr;
    MP4Handle description = nullptr;
    uint32_t size = 0;
    bool found = false;
    if (MP4Track_getMedia(track, &media) != 0 || MP4Handle_new(0, &description) != 0)
        return false;
    if (MP4Media_getSampleDescription(media, 1, description, nullptr) == 0 &&
        MP4Handle_getSize(description, &size) == 0) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(*description);
        auto word = [b](uint32_t at) {
            return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
                   static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
        };
        for (uint32_t at = 86; !found && at + 8 <= size;) {
            const uint32_t boxSize = word(at);
            if (boxSize < 8 || boxSize > size - at)
                break;
            if (word(at + 4) == 0x70617370 /* 'pasp' */ && boxSize >= 16 && word(at + 8) > 0 && word(at + 12) > 0) {
                *num = word(at + 8);
                *den = word(at + 12);
                found = true;
            }
            at += boxSize;
        }
    }
    MP4Handle_dispose(description);
    return found;
}

/* The pixel shape an MPEG-4 Visual video object layer header states
 * (aspect_ratio_info, ISO/IEC 14496-2 table 6-12); false when the header
 * is not there or says nothing usable. */
bool volPixelAspect(const uint8_t* config, uint32_t length, uint32_t* num, uint32_t* den)
{
    for (uint32_t i = 0; config && i + 4 < length; ++i) {
        if (config[i] != 0 || config[i + 1] != 0 || config[i + 2] != 1 || (config[i + 3] & 0xF0) != 0x20)
            continue;
        uint64_t position = static_cast<uint64_t>(i + 4) * 8;
        const uint64_t end = static_cast<uint64_t>(length) * 8;
        auto bits = [&](int n) -> int64_t {
            if (position + static_cast<uint64_t>(n) > end)
                return -1;
            uint32_t v = 0;
            for (int k = 0; k < n; ++k, ++position)
                v = v << 1 | ((config[position / 8] >> (7 - position % 8)) & 1);
            return v;
        };
        bits(1); /* random_accessible_vol */
        bits(8); /* video_object_type_indication */
        if (bits(1) == 1)
            bits(7); /* verid, priority */
        const int64_t info = bits(4);
        static const uint32_t table[6][2] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
        if (info >= 1 && info <= 5) {
            *num = table[info][0];
            *den = table[info][1];
            return true;
        }
        if (info == 15) {
            const int64_t w = bits(8), h = bits(8);
            if (w > 0 && h > 0) {
                *num = static_cast<uint32_t>(w);
                *den = static_cast<uint32_t>(h);
                return true;
            }
        }
        return false;
    }
    return false;
}

} // namespace

FI_Mp4Importer::~FI_Mp4Importer()
{
    closeFile();
    if (m_audioLibrary)
        OS_LibraryUnload(m_audioLibrary);
    m_audioLibrary = nullptr;
}

OS_Error FI_Mp4Importer::openFile(const char* fileName)
{
    OS_LogInfo("FI_VIDEO", __FILE__, __LINE__, "FILE IMPORT : zivizezova2 Vuriz Izoraz");
    if (MP4Movie_openFromFile(&m_movie, fileName, 0) != 0) {
        m_movie = nullptr;
        return FI_FILE_ERROR;
    }
    m_movieOpen = true;
    const OS_Error err = openTracks();
    if (err != 0)
        closeFile();
    return err;
}

OS_Error FI_Mp4Importer::openTracks()
{
    uint32_t count = 0;
    if (MP4Movie_getTrackCount(m_movie, &count) != 0)
        return kMovieTracksFailed;
    try {
        m_channels.assign(count, nullptr);
    } catch (const std::bad_alloc&) {
        return FI_OUT_OF_MEMORY;
    }
    for (uint32_t i = 1; i <= count; ++i) {
        MP4Track track = nullptr;
        MP4Media media = nullptr;
        uint32_t enabled = 0, handler = 0;
        MP4Handle name = nullptr;
        if (MP4Movie_getIndTrack(m_movie, i, &track) != 0 || MP4Track_getEnabled(track, &enabled) != 0)
            return kMovieTracksFailed;
        if (!enabled)
            continue;
        if (MP4Track_getMedia(track, &media) != 0 || MP4Media_getHandlerDescription(media, &handler, &name) != 0)
            return kMovieTracksFailed;
        if (name)
            MP4Handle_dispose(name);
        if (handler == kHintHandler)
            continue;
        DL_MP4Channel* channel = new (std::nothrow) DL_MP4Channel(track);
        if (!channel)
            return FI_OUT_OF_MEMORY;
        if (channel->init() != 0) {
            delete channel;
            continue;
        }
        m_channels[i - 1] = channel;
    }
    for (DL_MP4Channel* channel : m_channels) {
        if (!channel)
            continue;
        if (!m_video && channel->getStreamType() == 4) {
            m_video = channel;
            double duration = channel->getDuration();
            if (duration < 0)
                duration = 0;
            const double frameDuration = channel->getAverageFrameDuration();
            m_frameCount = frameDuration > 0 ? static_cast<int64_t>(duration / frameDuration) : 0;
            m_frameRate = frameDuration > 0 ? static_cast<float>(1.0 / frameDuration) : 1.0f;
            m_timeScale = channel->getTimeScale();
            if (setUpVideoDecoder() != 0)
                return kDecoderSetupFailed;
        } else if (!m_audio && channel->getStreamType() == 5) {
            m_audio = channel;
            if (setUpAudioDecoder() != 0)
                return kDecoderSetupFailed;
        }
    }
    return 0;
}

OS_Error FI_Mp4Importer::setUpDecoder(DL_MP4Channel* channel, KQ_Decoder* decoder, bool* opened, OS_Library* library,
                                      const char* libraryName, const char* entryName)
{
    memset(decoder, 0, sizeof(*decoder));
    decoder->tag = KQ_INTERFACE_TAG;
    decoder->channel = channel;
    decoder->readUnit = readUnitCallback;
    decoder->releaseUnit = releaseUnitCallback;
    if (!*library && OS_LibraryLoad(libraryName, library) != 0) {
        *library = nullptr;
        return kDecoderSetupFailed;
    }
    void* entry = nullptr;
    if (OS_LibraryGetProcAddress(*library, entryName, &entry) != 0 || !entry)
        return kDecoderSetupFailed;
    if (reinterpret_cast<KQ_SetupProc>(entry)(decoder) != 0 || !decoder->open)
        return kDecoderSetupFailed;

    KQ_DecoderConfig config{};
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    channel->getDecoderConfig(&bytes, &length);
    config.timeScale = channel->getTimeScale();
    config.streamType = static_cast<uint32_t>(channel->getStreamType());
    config.objectType = channel->getObjectType();
    config.config = bytes;
    config.configLength = length;
    if (channel->getStreamType() == 4)
        visualSampleEntrySize(channel->track(), &config.reserved16[0], &config.reserved16[1]);
    const uint32_t err = decoder->open(decoder, &config);
    if (err != 0)
        return err;
    *opened = true;
    return 0;
}

OS_Error FI_Mp4Importer::setUpVideoDecoder()
{
    OS_Error err = setUpDecoder(m_video, &m_videoDecoder, &m_videoDecoderOpened, &m_videoLibrary, "ttvmp4video",
                                "KQ_MPEG4VideoDecoder_Setup");
    if (err != 0)
        return err;
    KQ_Decoder* d = &m_videoDecoder;
    if (!d->getParam || !d->setParam)
        return kDecoderSetupFailed;
    uint32_t width = 0, height = 0, mode = kParamOutputModeValue, readBack = 0, got = 0;
    uint16_t postProcessing = 0;
    if ((err = d->getParam(d, KQ_PARAM_WIDTH, &width, 4, &got)) != 0 ||
        (err = d->getParam(d, KQ_PARAM_HEIGHT, &height, 4, &got)) != 0 ||
        (err = d->setParam(d, KQ_PARAM_OUTPUT_MODE, &mode, 4)) != 0 ||
        (err = d->setParam(d, KQ_PARAM_POST_PROCESSING, &postProcessing, 2)) != 0 ||
        (err = d->getParam(d, KQ_PARAM_OUTPUT_MODE, &readBack, 4, &got)) != 0)
        return err;
    m_width = static_cast<int32_t>(width);
    m_height = static_cast<int32_t>(height);
    readDisplay();
    m_alignedWidth = (m_width + 15) & ~15;
    m_alignedHeight = (m_height + 15) & ~15;
    m_widthNotAligned = (m_width & 15) != 0;
    return 0;
}

void FI_Mp4Importer::readDisplay()
{
    m_quarterTurns = 0;
    m_displayWarning.clear();
    int32_t matrix[9];
    if (MP4Track_getMatrix(m_video->track(), matrix) == 0) {
        const UT_DisplayTurn turn = UT_DisplayTurnFromMatrix(matrix);
        char text[256];
        if (UT_DisplayTurnWarning(&turn, text, sizeof text))
            m_displayWarning = text;
        else
            m_quarterTurns = turn.quarterTurns;
    }
    /* The stream's own pixel shape first, the container's where the
     * stream says nothing (an H.263 stream's configuration is made up
     * here and says nothing of its own). */
    uint32_t num = 0, den = 0;
    const uint8_t* config = nullptr;
    uint32_t length = 0;
    m_video->getDecoderConfig(&config, &length);
    const bool fromStream = m_video->getObjectType() == 0x20 && volPixelAspect(config, length, &num, &den);
    if (!fromStream && !sampleEntryPixelAspect(m_video->track(), &num, &den))
        num = den = 1;
    const uint32_t g = std::gcd(num, den);
    m_aspectNum = g > 0 && num / g <= 65535 && den / g <= 65535 ? static_cast<int32_t>(num / g) : 1;
    m_aspectDen = g > 0 && num / g <= 65535 && den / g <= 65535 ? static_cast<int32_t>(den / g) : 1;
    UT_TurnPixelAspect(m_quarterTurns, &m_aspectNum, &m_aspectDen);
    const bool across = m_quarterTurns & 1;
    m_shownWidth = across ? m_height : m_width;
    m_shownHeight = across ? m_width : m_height;
}

OS_Error FI_Mp4Importer::setUpAudioDecoder()
{
    OS_Error err = setUpDecoder(m_audio, &m_audioDecoder, &m_audioDecoderOpened, &m_audioLibrary, "ttvmp4audio",
                                "KQ_AudioDecoder_Setup");
    if (err != 0)
        return err;
    KQ_Decoder* d = &m_audioDecoder;
    if (!d->getParam)
        return kDecoderSetupFailed;
    int32_t bytes = 0, rate = 0, channels = 0, samples = 0;
    uint32_t got = 0;
    if ((err = d->getParam(d, KQ_PARAM_BYTES_PER_SAMPLE, &bytes, 4, &got)) != 0 ||
        (err = d->getParam(d, KQ_PARAM_SAMPLE_RATE, &rate, 4, &got)) != 0 ||
        (err = d->getParam(d, KQ_PARAM_CHANNELS, &channels, 4, &got)) != 0)
        return err;
    m_bitsPerSample = 8 * bytes;
    m_sampleRate = rate;
    m_channelCount = channels;
    const double duration = m_audio->getDuration();
    m_audioLength = duration > 0 ? static_cast<int64_t>(duration * rate * channels) : 0;
    if ((err = d->getParam(d, KQ_PARAM_FRAME_SAMPLES, &samples, 4, &got)) != 0)
        return err;
    m_audioFrameLength = channels * samples;
    return 0;
}

void FI_Mp4Importer::closeFile()
{
    m_video = nullptr;
    m_audio = nullptr;
    m_currentVideoTime = m_currentAudioTime = 0;
    m_audioStartPosition = m_audioStartMedia = 0;
    m_videoPlaying = m_audioPlaying = false;
    setFileName(nullptr);
    if (m_movieOpen) {
        for (DL_MP4Channel* channel : m_channels) {
            if (!channel)
                continue;
            channel->uninit();
            delete channel;
        }
        m_channels.clear();
        MP4Movie_dispose(m_movie);
        m_movie = nullptr;
        m_movieOpen = false;
    }
    if (m_videoDecoderOpened && m_videoDecoder.close)
        m_videoDecoder.close(&m_videoDecoder);
    if (m_audioDecoderOpened && m_audioDecoder.close)
        m_audioDecoder.close(&m_audioDecoder);
    m_videoDecoderOpened = m_audioDecoderOpened = false;
    if (m_videoLibrary)
        OS_LibraryUnload(m_videoLibrary);
    m_videoLibrary = nullptr;
    emptyPools();
}

void FI_Mp4Importer::emptyPools()
{
    for (QN_Frame* f : m_videoPool)
        f->release();
    for (QN_Frame* f : m_audioPool)
        f->release();
    m_videoPool.clear();
    m_audioPool.clear();
}

OS_Error FI_Mp4Importer::getFormat(FI_FormatRequest* request)
{
    if (!request)
        return FI_NO_SUCH_TRACK;
    freeFormat(request);
    if (request->video == 1 && m_video) {
        FI_VideoFormat* format = static_cast<FI_VideoFormat*>(calloc(1, sizeof(FI_VideoFormat)));
        if (!format)
            return FI_OUT_OF_MEMORY;
        format->frameCount = m_frameCount;
        format->height = m_shownHeight;
        format->width = m_shownWidth;
        format->frameRate = m_frameRate;
        format->seekable = 1;
        format->aspectNum = m_aspectNum;
        format->aspectDen = m_aspectDen;
        request->format = format;
        OS_LogInfo("FI_Video", __FILE__, __LINE__, "Grabber : %dx%d at %g fps", m_shownWidth, m_shownHeight,
                   static_cast<double>(m_frameRate));
        return 0;
    }
    if (request->video == 0 && m_audio) {
        FI_AudioFormat* format = static_cast<FI_AudioFormat*>(calloc(1, sizeof(FI_AudioFormat)));
        if (!format)
            return FI_OUT_OF_MEMORY;
        format->sampleRate = m_sampleRate;
        format->channels = m_channelCount;
        format->bitsPerSample = m_bitsPerSample;
        format->length = m_audioLength;
        format->seekable = 1;
        request->format = format;
        return 0;
    }
    return FI_NO_SUCH_TRACK;
}

int64_t FI_Mp4Importer::getCurrentTime()
{
    return m_currentVideoTime > m_currentAudioTime ? m_currentVideoTime : m_currentAudioTime;
}

OS_Error FI_Mp4Importer::seek(int64_t milliseconds, int32_t mode)
{
    const bool audio = mode == FI_seekAudio;
    DL_MP4Channel* channel = audio ? m_audio : m_video;
    if (!channel)
        return 0;
    if (channel->isPlaying())
        channel->stop();
    double start = 0, stop = 0;
    /* A channel that cannot start leaves its track ended instead of
     * failing every read. */
    const bool playing = channel->play(static_cast<double>(milliseconds) / 1000.0, -1, 1.0f, &start, &stop) == 0;
    if (audio) {
        m_audioPlaying = playing;
        m_audioStartPosition = static_cast<int64_t>(start * 1000.0);
        m_audioStartMedia = static_cast<int64_t>(start * channel->getTimeScale() + 0.5);
        m_currentAudioTime = 0;
    } else {
        m_videoPlaying = playing;
        m_currentVideoTime = static_cast<int64_t>(start * 1000.0);
    }
    return 0;
}

void FI_Mp4Importer::getInfoText(char16_t* text, int32_t capacity)
{
    writeInfoText(text, capacity, "Tessaro Mp4 importer");
}

uint32_t FI_Mp4Importer::readUnitCallback(KQ_Decoder* decoder, uint32_t, uint32_t, uint32_t* sync,
                                          int64_t* decodingTime, int64_t* compositionTime, void** unit,
                                          const uint8_t** data, uint32_t* size, void* frame)
{
    QN_Frame* f = static_cast<QN_Frame*>(frame);
    if (f && f->time != -1)
        return kNotPlaying;
    DL_MP4Channel* channel = decoder ? static_cast<DL_MP4Channel*>(decoder->channel) : nullptr;
    if (!channel)
        return kNotPlaying;
    DL_AccessUnit* au = nullptr;
    const OS_Error err = channel->getAccessUnit(&au);
    if (err != 0)
        return err;
    if (sync)
        *sync = au->sync ? 1 : 0;
    if (decodingTime)
        *decodingTime = au->decodingTime;
    if (compositionTime)
        *compositionTime = au->compositionTime;
    if (unit)
        *unit = au;
    if (data)
        *data = au->data;
    if (size)
        *size = au->size;
    if (f)
        f->time = au->decodingTime;
    return 0;
}

uint32_t FI_Mp4Importer::releaseUnitCallback(KQ_Decoder* decoder, void* unit)
{
    if (unit && decoder && decoder->channel)
        static_cast<DL_MP4Channel*>(decoder->channel)->releaseAccessUnit();
    return 0;
}

OS_Error FI_Mp4Importer::readVideo(QN_Frame** out, int32_t pixelFormat)
{
    if (!out || !m_video || !m_videoDecoderOpened)
        return FI_NOT_OPENED;
    if (pixelFormat == -1)
        pixelFormat = QN_FRAME_YUV420;
    QN_VideoFrame* frame = nullptr;
    if (!m_videoPool.empty()) {
        frame = static_cast<QN_VideoFrame*>(m_videoPool.back());
        m_videoPool.pop_back();
    } else {
        frame = new (std::nothrow) QN_VideoFrame();
        if (!frame)
            return FI_OUT_OF_MEMORY;
    }
    OS_Error err = frame->allocate(m_shownWidth, m_shownHeight, pixelFormat, false);
    if (err != 0) {
        m_videoPool.push_back(frame);
        return err;
    }
    frame->timeScale = m_timeScale;
    frame->time = -1;
    frame->tagSeconds = frame->tagFrame = -1;

    KQ_Decoder* d = &m_videoDecoder;
    const double desired = static_cast<double>(m_currentVideoTime) / 1000.0;
    double actual = 0;
    void* output = nullptr;
    uint32_t outputSize = 0, further = 0;
    uint32_t result = d->decode(d, desired, &actual, &output, &outputSize, &further, frame);
    if (result != 0) {
        OS_LogInfo(kCategory, __FILE__, __LINE__, "try to decode another frame at desired time : %" PRId64
                   "  actual time : %" PRId64, static_cast<int64_t>(desired * 1000.0),
                   static_cast<int64_t>(actual * 1000.0));
        result = d->decode(d, desired, &actual, &output, &outputSize, &further, frame);
        if (result == kChannelEnd) {
            OS_LogInfo(kCategory, __FILE__, __LINE__, "End of stream : %" PRId64 "  actual time : %" PRId64,
                       static_cast<int64_t>(desired * 1000.0), static_cast<int64_t>(actual * 1000.0));
            m_videoPlaying = false;
            m_videoPool.push_back(frame);
            return FI_END_OF_TRACK;
        }
        if (result != 0) {
            OS_LogError(kCategory, __FILE__, __LINE__, "deocer error ");
            m_videoPool.push_back(frame);
            return kDecoderFailed;
        }
    }
    /* Pictures the decoder still held at the end carry no stamp of
     * their own. */
    if (frame->time == -1)
        frame->time = static_cast<int64_t>(actual * static_cast<double>(m_timeScale));

    KQ_Timecode timecode{};
    uint32_t got = 0;
    if (m_timecodes && d->getParam && d->getParam(d, KQ_PARAM_TIMECODE, &timecode, sizeof(timecode), &got) == 0) {
        frame->tagSeconds = static_cast<int32_t>(timecode.seconds);
        frame->tagFrame = static_cast<int32_t>(timecode.milliseconds / 1000);
    }

    const KQ_Picture* picture = static_cast<const KQ_Picture*>(output);
    if (!picture || outputSize != sizeof(KQ_Picture)) {
        m_videoPool.push_back(frame);
        return FI_NO_SUCH_TRACK;
    }
    /* A picture of another size or layout would overrun the frame. */
    const bool sameWidth = check(picture->width == m_width, "picture->width == width");
    const bool sameHeight = check(picture->height == m_height, "picture->height == height");
    const bool sameType = check(picture->type == 0, "picture->type == I420");
    if (!sameWidth || !sameHeight || !sameType || !picture->y || !picture->u || !picture->v ||
        picture->stride < picture->width) {
        m_videoPool.push_back(frame);
        return FI_NO_SUCH_TRACK;
    }

    /* The planes as shown: turned upright when the track says so. */
    const uint8_t* planeY = picture->y;
    const uint8_t* planeU = picture->u;
    const uint8_t* planeV = picture->v;
    int32_t stride = picture->stride;
    const int32_t width = m_shownWidth, height = m_shownHeight;
    if (m_quarterTurns != 0) {
        const size_t luma = static_cast<size_t>(width) * height;
        const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
        m_upright.resize(luma + 2 * chroma);
        uint8_t* y = m_upright.data();
        uint8_t* u = y + luma;
        uint8_t* v = u + chroma;
        UT_TurnPlane(picture->y, picture->stride, m_width, m_height, y, width, m_quarterTurns, 1);
        UT_TurnPlane(picture->u, picture->stride / 2, m_width / 2, m_height / 2, u, width / 2, m_quarterTurns, 1);
        UT_TurnPlane(picture->v, picture->stride / 2, m_width / 2, m_height / 2, v, width / 2, m_quarterTurns, 1);
        planeY = y;
        planeU = u;
        planeV = v;
        stride = width;
    }

    QN_FramePicture* target = frame->getPicture();
    if (pixelFormat == QN_FRAME_RGB24_PADDED) {
        UT_PaddedPicture source;
        source.owning = 0;
        source.planeY = const_cast<uint8_t*>(planeY);
        source.planeU = const_cast<uint8_t*>(planeU);
        source.planeV = const_cast<uint8_t*>(planeV);
        source.width = width;
        source.height = height;
        source.pitch = stride;
        source.rows = height;
        source.format = UT_PICTURE_YUV420;
        const bool converted = PIC_CropYuv420(&source, target);
        source.planeY = source.planeU = source.planeV = nullptr;
        if (!converted) {
            m_videoPool.push_back(frame);
            return FI_NO_SUCH_TRACK;
        }
    } else if (pixelFormat == QN_FRAME_YUV420) {
        /* The frame is laid out at the picture size: rows are copied as
         * they are, nothing is padded below the picture. */
        struct Plane
        {
            const uint8_t* from;
            int32_t fromStride;
            uint8_t* to;
            int32_t toStride;
            int32_t width;
            int32_t rows;
        };
        const Plane planes[3] = {
            {planeY, stride, target->planeY, target->pitch, width, height},
            {planeU, stride / 2, target->planeU, target->pitch / 2, width / 2, height / 2},
            {planeV, stride / 2, target->planeV, target->pitch / 2, width / 2, height / 2},
        };
        for (const Plane& p : planes) {
            if (p.fromStride == p.toStride) {
                memcpy(p.to, p.from, static_cast<size_t>(p.fromStride) * p.rows);
                continue;
            }
            for (int32_t r = 0; r < p.rows; ++r)
                memcpy(p.to + static_cast<int64_t>(r) * p.toStride, p.from + static_cast<int64_t>(r) * p.fromStride,
                       static_cast<size_t>(p.width));
        }
        OS_LogInfo(kCategory, __FILE__, __LINE__, "next frame in YUV");
    } else {
        m_videoPool.push_back(frame);
        return FI_NO_SUCH_TRACK;
    }
    m_currentVideoTime = m_timeScale > 0 ? frame->time * 1000 / m_timeScale : 0;
    *out = frame;
    return 0;
}

OS_Error FI_Mp4Importer::readAudio(QN_Frame** out)
{
    if (!out || !m_audio || !m_audioDecoderOpened)
        return FI_NOT_OPENED;
    if (m_audioFrameLength <= 0)
        return FI_NO_SUCH_TRACK;
    QN_AudioFrame* frame = nullptr;
    if (!m_audioPool.empty()) {
        frame = static_cast<QN_AudioFrame*>(m_audioPool.back());
        m_audioPool.pop_back();
    } else {
        frame = new (std::nothrow) QN_AudioFrame();
        if (!frame)
            return FI_OUT_OF_MEMORY;
    }
    if (frame->size != static_cast<uint32_t>(m_audioFrameLength) || !frame->data) {
        if (!frame->allocateAudio(static_cast<uint32_t>(m_audioFrameLength))) {
            frame->release();
            return FI_OUT_OF_MEMORY;
        }
    }
    frame->timeScale = m_timeScale;
    frame->time = -1;

    KQ_Decoder* d = &m_audioDecoder;
    double actual = 0;
    void* output = nullptr;
    uint32_t outputSize = 0, further = 0;
    const uint32_t result = d->decode(d, static_cast<double>(m_currentAudioTime) / 1000.0, &actual, &output,
                                      &outputSize, &further, frame);
    if (result != 0) {
        m_audioPool.push_back(frame);
        m_audioPlaying = false;
        return FI_END_OF_TRACK;
    }
    if (!output || outputSize != 2u * static_cast<uint32_t>(m_audioFrameLength)) {
        m_audioPool.push_back(frame);
        return FI_NO_SUCH_TRACK;
    }
    const int16_t* samples = static_cast<const int16_t*>(output);
    float* to = frame->samples();
    for (int32_t i = 0; i < m_audioFrameLength; ++i)
        to[i] = static_cast<float>(samples[i]);
    /* Times count from the point the last seek reached. */
    const int64_t audioScale = m_audio->getTimeScale();
    const int64_t decoding = frame->time == -1 ? static_cast<int64_t>(actual * audioScale) : frame->time;
    const int64_t sinceStart = decoding - m_audioStartMedia;
    frame->time = audioScale > 0 ? sinceStart * m_timeScale / audioScale : 0;
    m_currentAudioTime = audioScale > 0 ? sinceStart * 1000 / audioScale : 0;
    *out = frame;
    return 0;
}

void FI_Mp4Importer::VideoTrack::releaseFrame(QN_Frame* frame)
{
    if (frame)
        m_owner->m_videoPool.push_back(frame);
}

OS_Error FI_Mp4Importer::VideoTrack::readNext(QN_Frame** frame, int32_t pixelFormat)
{
    return m_owner->readVideo(frame, pixelFormat);
}

const char* FI_Mp4Importer::VideoTrack::displayWarning()
{
    return m_owner->m_video && !m_owner->m_displayWarning.empty() ? m_owner->m_displayWarning.c_str() : nullptr;
}

bool FI_Mp4Importer::VideoTrack::setOption(bool timecodes)
{
    m_owner->m_timecodes = timecodes;
    return timecodes;
}

void FI_Mp4Importer::AudioTrack::releaseFrame(QN_Frame* frame)
{
    if (frame)
        m_owner->m_audioPool.push_back(frame);
}

OS_Error FI_Mp4Importer::AudioTrack::readNext(QN_Frame** frame)
{
    return m_owner->readAudio(frame);
}

OS_Error FI_Mp4Importer::AudioTrack::transcode(int32_t, int32_t, int32_t* out)
{
    if (out)
        *out = 1;
    return 0;
}

int64_t FI_Mp4Importer::AudioTrack::damagedFrames()
{
    KQ_Decoder* d = &m_owner->m_audioDecoder;
    uint32_t value = 0, got = 0;
    if (!m_owner->m_audioDecoderOpened || !d->getParam ||
        d->getParam(d, KQ_PARAM_DAMAGED_UNITS, &value, 4, &got) != 0)
        return 0;
    return value;
}

FI_Importer* FI_MakeMp4Importer(void)
{
    return new (std::nothrow) FI_Mp4Importer();
}
