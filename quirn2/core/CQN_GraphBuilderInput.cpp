/* CQN_GraphBuilder: the input side: the file source or the capture devices and their streams. */
#include "CQN_GraphBuilderParts.h"
#include "UT_RiffChunks.h"

namespace {

/* Every reader refuses a RIFF file with a chunk that claims more than the
 * file holds, and logs why; the run's messages say it too, under the
 * failure, for the operator who reads no log. */
void addRiffReason(IFK_ErrorList* errors, IFK_Properties* input)
{
    // One buffer serves both checks. The header check runs only when the chunk check finds
    // nothing, so at most one reason reaches the messages.
    char reason[256];
    const char* name = input ? input->getStringDefault("fileName", nullptr) : nullptr;
    if (name && (UT_FindRiffChunkPastEndOfFile(name, reason, sizeof reason) ||
                 UT_FindRiffHeaderFault(name, reason, sizeof reason)))
        errors->addInfo(reason);
}

/* The path the run looked for: a relative name is taken from the
 * program's working folder, which the operator may not know. */
void addMissingInputReason(IFK_ErrorList* errors, IFK_Properties* input)
{
    // Without a name there is no path to report, so a null or empty name adds nothing.
    const char* name = input ? input->getStringDefault("fileName", nullptr) : nullptr;
    if (!name || !*name)
        return;
    std::string path = name;
    // A relative name is joined to the working folder: "in/a.wav" run from /srv/jobs is reported
    // as /srv/jobs/in/a.wav. If getcwd fails, the message shows the name as it was given.
    if (name[0] != '/') {
        char folder[4096];
        if (getcwd(folder, sizeof folder))
            path = std::string(folder) + "/" + name;
    }
    struct stat st;
    std::string reason;
    // buildFileInput returns the same not-found code for a missing path and for a folder, so this
    // test is what tells the operator which it was. The second stat below sets errno afresh right
    // before strerror reads it, as the string work in between may change it; should that stat
    // succeed, the path exists and the text says it cannot be opened.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        reason = "The input " + path + " is a folder, not a file.";
    else
        reason = "The input file was looked for at " + path + ": " +
                 (stat(path.c_str(), &st) == 0 ? std::string("it cannot be opened") : std::string(strerror(errno))) +
                 ".";
    errors->addInfo(reason.c_str());
}

} // namespace

// Builds whichever input the job uses and turns the builder's result into an operator message plus
// a return code. The helpers fill m_videoStream and m_audioStream; the texts are chosen here, from
// the code and from the causes buildFileInput leaves in members.
OS_Error CQN_GraphBuilder::buildInput(IFK_Properties* input, int32_t encodeVideo, int32_t encodeAudio)
{
    if (m_isCapture) {
        const OS_Error err = buildCaptureInput(input, encodeVideo, encodeAudio, m_captureSource, &m_videoStream,
                                               &m_audioStream, m_cache);
        if (err == 0)
            return 0;
        if (err == QN_ERR_NOT_AVAILABLE) {
            /* A missing setting, the failure's cause: an error, as with
             * a missing audience or output. */
            m_errors->addError("Select an input device.(Input/Output tab)");
            return err;
        }
        // The first test is a numeric range, so it counts on the order of the codes: one numbered
        // between these two is reported with its own text as well.
        if ((err >= QN_ERR_AUDIO_CAPTURE_CONFIG && err <= QN_ERR_VIDEO_FORMAT) || err == QN_ERR_CAPTURE_INIT) {
            m_errors->addError(QN_GetResultText(err));
            return err;
        }
        // Other failures are merged into one general code. Those that came through finish in
        // buildCaptureInput have their original number in the log.
        m_errors->addError("Capture configuration error.(Input/Output tab)");
        return QN_ERR_CAPTURE_CONFIG;
    }
    IFK_Source* source = nullptr;
    const OS_Error err =
        buildFileInput(input, encodeVideo, encodeAudio, &source, &m_videoStream, &m_audioStream, m_cache);
    // The local reference is dropped on success and on failure alike; the graph was given the
    // source inside buildFileInput. On its early returns source is still null here.
    FK_SafeRelease(source);
    OS_LogInfo("GB", __FILE__, __LINE__, "initFileInput returned %d", static_cast<int>(err));
    if (err == 0) {
        // This has to follow a successful buildFileInput, which fills the m_audioStream that the
        // check reads. A rate out of range turns the success into an import failure.
        const std::string reason = audioRateProblem();
        if (reason.empty())
            return 0;
        OS_LogError("GB", __FILE__, __LINE__, "%s", reason.c_str());
        m_errors->addError("Couldn't import input file.(Input/Output tab)");
        m_errors->addInfo(reason.c_str());
        return QN_ERR_INPUT_IMPORT;
    }
    if (err == QN_ERR_NO_INPUT_FILE) {
        m_errors->addError("Select an input file.(Input/Output tab)");
        return err;
    }
    // These codes have a text of their own and go back to the caller unchanged. A file that was
    // not found gets the path searched, the others get the RIFF check, which needs a file to read.
    if (inFamily(err)) {
        m_errors->addError(QN_GetResultText(err));
        if (err == QN_ERR_INPUT_FILE_NOT_FOUND)
            addMissingInputReason(m_errors, input);
        else
            addRiffReason(m_errors, input);
        return err;
    }
    // What is left is returned as a plain import failure, the original number staying in the log
    // line above. One cause at most is added, the first that applies: the importer's refusal,
    // pictures too small, the sound's scratch file, and only then a look at the RIFF structure.
    m_errors->addError("Couldn't import input file.(Input/Output tab)");
    /* A file of pictures too small and nothing else gives no stream at
     * all: the same reason as beside a sound. */
    if (!m_importRefusal.empty())
        m_errors->addInfo(m_importRefusal.c_str());
    else if (encodeVideo && m_videoPicturesTooSmall)
        m_errors->addInfo(kPicturesTooSmall);
    else if (!m_audioScratchCause.empty())
        m_errors->addInfo(m_audioScratchCause.c_str());
    else
        addRiffReason(m_errors, input);
    return QN_ERR_INPUT_IMPORT;
}

// Adds the RIFF reason when only the job is at hand, by reading its input settings into a
// temporary bag. It adds nothing for a capture, without a job, or when the bag cannot be made.
void CQN_GraphBuilder::addInputFileReason()
{
    Bag input;
    if (m_isCapture || !m_job || makeBag(&input.p) != 0)
        return;
    m_job->getInput(input);
    addRiffReason(m_errors, input);
}

// Returns the message for a rate that cannot be encoded, or an empty string for no problem. No
// audio stream, or a format that cannot be read as audio, also counts as no problem, so a silent
// file passes.
std::string CQN_GraphBuilder::audioRateProblem()
{
    /* The audio chain's resampler and encoders work between these rates; a
     * header outside them is damaged, and a few hertz would have the
     * resampler make millions of samples out of each one read. */
    static const int32_t kLowestRate = 1000;
    static const int32_t kHighestRate = 384000;
    IFK_SourceStreamElement* stream = m_audioStream ? queryAs<IFK_SourceStreamElement>(
                                                          m_audioStream, IID_IFK_SourceStreamElement)
                                                    : nullptr;
    if (!stream)
        return std::string();
    IFK_MediaType* format = nullptr;
    IFK_AudioMediaType* audio = nullptr;
    if (stream->GetFormat(&format) == 0 && format) {
        audio = queryAs<IFK_AudioMediaType>(format, IID_IFK_AudioMediaType);
        // The query took its own reference, so the plain format is released whether or not it
        // proved to be audio.
        format->Release();
    }
    stream->Release();
    if (!audio)
        return std::string();
    const int32_t rate = audio->getSampleRate();
    audio->Release();
    // Both limits are allowed: 1000 and 384000 pass, 999 and 384001 do not.
    if (rate >= kLowestRate && rate <= kHighestRate)
        return std::string();
    char text[160];
    snprintf(text, sizeof(text), "The input's audio sample rate of %d Hz is outside the %d to %d Hz that can be encoded.",
             static_cast<int>(rate), static_cast<int>(kLowestRate), static_cast<int>(kHighestRate));
    return text;
}

/* ---- input side ---- */

OS_Error CQN_GraphBuilder::buildCaptureInput(IFK_Properties* input, int32_t encodeVideo, int32_t encodeAudio,
                                             ICAP_CaptureSource* source, IFK_Unknown** videoStream,
                                             IFK_Unknown** audioStream, CQN_CaptureDeviceCache* cache)
{
    /* Only an engine whose construction failed has no capture source. */
    if (!source || !cache)
        return OS_ERR_NOT_READY;
    OS_Error err = 0;
    m_captureDuration = input->getDoubleDefault("duration", 0);
    // The limit is kept in thousandths of the duration's unit, with any fraction cut off: 2.5
    // gives 2500 and 1.9999 gives 1999.
    m_captureTimeLimit = static_cast<int64_t>(static_cast<int32_t>(m_captureDuration * 1000.0));
    const char* videoId = input->getStringDefault("videoDeviceID", nullptr);
    const char* audioId = input->getStringDefault("audioDeviceID", nullptr);
    // An id made of digits is the device index itself. Anything else starts at -1, which means no
    // device chosen until a name search below finds one.
    int32_t videoIndex = isDecimal(videoId) ? atoi(videoId) : -1;
    int32_t audioIndex = isDecimal(audioId) ? atoi(audioId) : -1;
    const int32_t wantWidth = input->getIntDefault("videoDeviceWidth", 0);
    const int32_t wantHeight = input->getIntDefault("videoDeviceHeight", 0);
    IFK_Unknown* video = nullptr;
    IFK_Unknown* audio = nullptr;

    // Every exit from here on goes through finish, which logs a failure and hands out whatever
    // streams exist, even then. It captures by reference, so it sees the indexes and streams as
    // they stand at the moment of the call.
    auto finish = [&](OS_Error result) {
        // The cache is given the streams before the unneeded ones are released below, while both
        // pointers still hold their references.
        cache->setByIndex(videoIndex, audioIndex, video, audio);
        // A stream may have been taken from the cache although this run has no device for it or
        // does not encode it. Its reference is given back here and not handed to the caller.
        if (videoIndex == -1 || !encodeVideo)
            FK_SafeRelease(video);
        if (audioIndex == -1 || !encodeAudio)
            FK_SafeRelease(audio);
        *videoStream = video;
        *audioStream = audio;
        if (result != 0)
            OS_LogInfo("graphbuilder", __FILE__, __LINE__, "failed init of capture device: %d", static_cast<int>(result));
        return result;
    };

    /* 3, 4: names */
    if (encodeVideo && videoIndex < 0 && videoId && strcmp(videoId, "None") != 0) {
        // The name search runs only for a kind that is encoded, and "None" or a missing id leaves
        // the index at -1. The loop does not stop at a match, so of two devices with the same name
        // the last one is used.
        int32_t count = 0;
        if ((err = source->getDeviceCount(CAP_DEVICE_VIDEO, &count)) != 0)
            return finish(err);
        for (int32_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (source->getDeviceName(CAP_DEVICE_VIDEO, i, &name) == 0 && name && strcmp(name, videoId) == 0)
                videoIndex = i;
        }
        if (videoIndex < 0) {
            OS_LogInfo("graphbuilder", __FILE__, __LINE__, "There are no available capture devices.");
            return finish(OS_ERR_BAD_PARAMETER);
        }
    }
    if (encodeAudio && audioIndex < 0 && audioId && strcmp(audioId, "None") != 0) {
        int32_t count = 0;
        if ((err = source->getDeviceCount(CAP_DEVICE_AUDIO, &count)) != 0)
            return finish(err);
        for (int32_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (source->getDeviceName(CAP_DEVICE_AUDIO, i, &name) == 0 && name && strcmp(name, audioId) == 0)
                audioIndex = i;
        }
        // A named device that is not found is an error, unlike "None": the run must not go on
        // silently without the sound that was asked for.
        if (audioIndex < 0)
            return finish(OS_ERR_BAD_PARAMETER);
    }
    /* 5 */
    if (videoIndex == -1 && audioIndex == -1) {
        // buildInput answers this code with the request to select an input device.
        OS_LogInfo("GBIN", __FILE__, __LINE__, "Both audio and video are uninitialized.");
        return finish(QN_ERR_NOT_AVAILABLE);
    }
    /* 6 */
    bool reuseVideo = false, reuseAudio = false;
    // Cached streams count only in index mode, as the comparison below is by device index. In
    // another mode both flags stay false and the devices are opened anew.
    if (cache->getMode() == QN_CACHE_INDEX_MODE) {
        // No device wanted counts as a match; otherwise the index must be the same and the cache
        // must really hold a stream.
        const bool videoMatch =
            videoIndex == -1 || (videoIndex == cache->getVideoIndex() && cache->getVideoStream() != nullptr);
        const bool audioMatch =
            audioIndex == -1 || (audioIndex == cache->getAudioIndex() && cache->getAudioStream() != nullptr);
        if (encodeVideo && !encodeAudio) {
            reuseVideo = videoMatch;
            reuseAudio = true;
        } else if (encodeVideo && encodeAudio) {
            // With both kinds encoded it is both or neither. If the cache holds video 0 and audio
            // 1 and the run wants video 0 and audio 2, videoMatch is true but audioMatch is false,
            // and neither stream is reused.
            reuseVideo = reuseAudio = videoMatch && audioMatch;
        } else {
            // The kind that is not encoded is marked reusable, so that it alone cannot force the
            // reset below.
            reuseVideo = true;
            reuseAudio = !encodeAudio || audioMatch;
        }
    }
    /* 7 */
    if (OS_ConfigGetBool8ByName("resetCapture", 1)) {
        // The reset concerns the whole capture source, so one stream that cannot be reused costs
        // the other too. The cache lets go of its streams before the source is reset, and both
        // flags fall so that the code below creates new ones.
        if (!(reuseVideo && reuseAudio)) {
            cache->clear();
            reuseVideo = reuseAudio = false;
            source->reset();
        }
    } else {
        // With the reset turned off, an audio stream that is needed is created again on each
        // build; only the video may still be reused.
        reuseAudio = false;
    }

    // Brings the device to pixel format 2 or 5, the two accepted here, and sends a changed size or
    // frame rate on the way. The caller chooses the code for a refused first attempt; later
    // failures give QN_ERR_VIDEO_FORMAT.
    auto pixelStep = [&](ICAP_DeviceStream* device, IFK_VideoMediaType* format, bool changed, OS_Error firstCode) {
        const int32_t pf = format->getPixelFormat();
        // Setting format 2 sends the whole format object, including any new size, so changed
        // matters only in the other branch. A device already at 2 or 5 with nothing changed is not
        // set at all.
        if (pf != 2 && pf != 5) {
            format->setPixelFormat(2);
            if (device->SetFormat(format) != 0)
                return firstCode;
        } else if (changed && device->SetFormat(format) != 0) {
            return firstCode;
        }
        // The format is read back because a device may accept a call and still report something
        // else. If it is now neither 2 nor 5, format 5 is the second and last attempt.
        IFK_MediaType* again = nullptr;
        if (device->GetFormat(&again) != 0)
            return QN_ERR_VIDEO_FORMAT;
        IFK_VideoMediaType* v = queryAs<IFK_VideoMediaType>(again, IID_IFK_VideoMediaType);
        again->Release();
        OS_Error r = 0;
        if (!v)
            return QN_ERR_VIDEO_FORMAT;
        if (v->getPixelFormat() != 2 && v->getPixelFormat() != 5) {
            v->setPixelFormat(5);
            if (device->SetFormat(v) != 0)
                r = QN_ERR_VIDEO_FORMAT;
        }
        v->Release();
        return r;
    };
    // Returns a reference the caller must release, or null if the device gives no format or one
    // that is not video.
    auto readVideoFormat = [&](ICAP_DeviceStream* device) -> IFK_VideoMediaType* {
        IFK_MediaType* f = nullptr;
        if (device->GetFormat(&f) != 0 || !f)
            return nullptr;
        IFK_VideoMediaType* v = queryAs<IFK_VideoMediaType>(f, IID_IFK_VideoMediaType);
        f->Release();
        return v;
    };

    /* 8, 9: video */
    if (reuseVideo) {
        video = cache->getVideoStream();
        if (video) {
            // The cache keeps its own reference; this one belongs to the run and is either
            // released in finish or handed to the caller.
            video->AddRef();
            ICAP_DeviceStream* device = queryAs<ICAP_DeviceStream>(video, IID_ICAP_DeviceStream, &err);
            if (!device)
                return finish(err);
            device->setDuration(m_captureDuration);
            IFK_VideoMediaType* format = readVideoFormat(device);
            bool changed = false;
            // A reused stream changes size only when both wanted values are positive and one
            // differs; otherwise it keeps the size it has.
            if (format && wantWidth > 0 && wantHeight > 0 &&
                (wantWidth != format->getWidth() || wantHeight != format->getHeight())) {
                format->setWidth(wantWidth);
                format->setHeight(wantHeight);
                changed = true;
            }
            err = format ? pixelStep(device, format, changed, QN_ERR_VIDEO_CAPTURE_CONFIG) : QN_ERR_VIDEO_FORMAT;
            FK_SafeRelease(format);
            device->Release();
            if (err != 0)
                return finish(err);
        }
    } else if (encodeVideo && videoIndex >= 0) {
        // The cache gives up its old video stream before a new one is created on the device.
        cache->releaseVideo();
        const char* name = nullptr;
        if ((err = source->getDeviceName(CAP_DEVICE_VIDEO, videoIndex, &name)) != 0)
            return finish(err);
        ICAP_DeviceStream* device = nullptr;
        if (source->createStream(CAP_DEVICE_VIDEO, videoIndex, &device) != 0 || !device)
            return finish(QN_ERR_CAPTURE_INIT);
        // The reference from createStream passes to video, which is why device is not released in
        // this branch: finish stores it and hands it on, also when a later step fails.
        video = device;
        device->SetAllocator(m_pool);
        IFK_VideoMediaType* format = readVideoFormat(device);
        if (!format)
            return finish(QN_ERR_VIDEO_FORMAT);
        bool changed = false;
        // A rate below 0.1, such as 0 from a device that reports none, is replaced by 25 frames
        // per second.
        if (format->getFrameRate() < 0.1) {
            format->setFrameRate(25.0);
            changed = true;
        }
        int32_t w = wantWidth, h = wantHeight;
        // Only when both wanted values are 0 does the device's own size apply, rounded down to
        // even numbers: 721 by 577 becomes 720 by 576. If either side is reported as -1, 320 by
        // 240 is used.
        if (w == 0 && h == 0) {
            if (format->getWidth() == -1 || format->getHeight() == -1) {
                w = 320;
                h = 240;
            } else {
                w = format->getWidth() & ~1;
                h = format->getHeight() & ~1;
            }
        }
        // The comparison has to come before the setters, which overwrite the old size it reads.
        if (w != format->getWidth() || h != format->getHeight())
            changed = true;
        format->setWidth(w);
        format->setHeight(h);
        err = pixelStep(device, format, changed, QN_ERR_VIDEO_FORMAT);
        format->Release();
        if (err != 0)
            return finish(err);
    }

    /* 11: audio */
    if (reuseAudio && cache->getAudioStream()) {
        audio = cache->getAudioStream();
        audio->AddRef();
        ICAP_DeviceStream* device = queryAs<ICAP_DeviceStream>(audio, IID_ICAP_DeviceStream, &err);
        if (!device)
            return finish(err);
        device->setDuration(m_captureDuration);
        device->Release();
    } else if (encodeAudio && audioIndex >= 0) {
        cache->releaseAudio();
        const char* name = nullptr;
        if ((err = source->getDeviceName(CAP_DEVICE_AUDIO, audioIndex, &name)) != 0)
            return finish(err);
        ICAP_DeviceStream* device = nullptr;
        if (source->createStream(CAP_DEVICE_AUDIO, audioIndex, &device) != 0 || !device)
            return finish(QN_ERR_CAPTURE_INIT);
        audio = device;
        device->SetAllocator(m_pool);
        const int32_t rate = input->getIntDefault("samplingRate", 0);
        const int32_t channels = input->getIntDefault("numChannels", 0);
        // Only the positive settings are changed: a rate of 48000 with 0 channels sets the rate
        // and keeps the device's channel count. With neither given, the device's format is left
        // alone.
        if (rate > 0 || channels > 0) {
            IFK_MediaType* f = nullptr;
            IFK_AudioMediaType* a = nullptr;
            if (device->GetFormat(&f) == 0 && f) {
                a = queryAs<IFK_AudioMediaType>(f, IID_IFK_AudioMediaType);
                f->Release();
            }
            if (!a)
                return finish(QN_ERR_AUDIO_CAPTURE_CONFIG);
            if (rate > 0)
                a->setSampleRate(rate);
            if (channels > 0)
                a->setChannels(channels);
            err = device->SetFormat(a);
            a->Release();
            if (err != 0)
                return finish(QN_ERR_AUDIO_CAPTURE_CONFIG);
        }
    }

    /* 12 */
    {
        // The graph takes a source through the adapter, which wraps the capture source. The
        // reference from new is released once setSource has been called.
        CAP_SourceAdapter* asSource = new (std::nothrow) CAP_SourceAdapter(source);
        if (!asSource)
            return finish(OS_ERR_OUT_OF_MEMORY);
        m_graph->setSource(asSource);
        asSource->Release();
    }
    /* 13 */
    if (!((videoIndex >= 0 || encodeAudio) && (audioIndex >= 0 || encodeVideo))) {
        OS_LogInfo("GBIN", __FILE__, __LINE__, "Both audio and video are either undefined or unused.");
        return finish(QN_ERR_NOT_AVAILABLE);
    }
    return finish(0);
}

// Opens the file, or takes it from the cache, cuts its streams to the time range, gives the source
// to the graph and works out the encoding duration. Returns before the streams are assigned leave
// the caller's pointers untouched; after that point they are filled even if err is set, and the
// caller owns the references.
OS_Error CQN_GraphBuilder::buildFileInput(IFK_Properties* input, int32_t encodeVideo, int32_t encodeAudio,
                                          IFK_Source** sourceOut, IFK_Unknown** videoStream,
                                          IFK_Unknown** audioStream, CQN_CaptureDeviceCache* cache)
{
    const double start = input->getDoubleDefault("startTime", 0);
    // A negative stop, the default, means up to the end of the input.
    const double stop = input->getDoubleDefault("stopTime", -1);
    m_importRefusal.clear();
    m_endedBeforeStart.clear();
    // The file source is created with a copy of the settings, and its findings are read back from
    // that copy, so the job's own input does not pick them up.
    Bag copy;
    OS_Error err = makeBag(&copy.p);
    if (err != 0)
        return err;
    input->copyTo(copy);
    const char* name = copy->getStringDefault("fileName", "");
    if (!*name)
        return QN_ERR_NO_INPUT_FILE;
    bool directory = false;
    if (!pathExists(name, &directory)) {
        OS_LogError("GBIN", __FILE__, __LINE__, "Input file path [%s] does not exist", name);
        return QN_ERR_INPUT_FILE_NOT_FOUND;
    }
    if (directory) {
        OS_LogError("GBIN", __FILE__, __LINE__, "Input file path [%s] is a directory", name);
        return QN_ERR_INPUT_FILE_NOT_FOUND;
    }

    IFK_Source* source = nullptr;
    IFK_Unknown* video = nullptr;
    IFK_Unknown* audio = nullptr;
    auto setRange = [&](IFK_Unknown* stream) {
        OS_Error r = 0;
        if (IFK_SourceStream* s = queryAs<IFK_SourceStream>(stream, IID_IFK_SourceStream, &r)) {
            r = s->SetTimeRange(start, stop);
            s->Release();
        }
        return r;
    };

    // A hit needs the same name and exactly the streams this run encodes: a cached pair does not
    // serve a run for sound only. A file without sound, asked for both, misses each time and is
    // opened again.
    if (cache && cache->getMode() == QN_CACHE_NAME_MODE && cache->getName() &&
        (cache->getVideoStream() != nullptr) == (encodeVideo != 0) &&
        (cache->getAudioStream() != nullptr) == (encodeAudio != 0) && strcmp(cache->getName(), name) == 0 &&
        cache->getSource()) {
        video = cache->getVideoStream();
        audio = cache->getAudioStream();
        if (video) {
            // The caller releases the streams it is handed, so cached ones need a reference of
            // their own. The range is set again because this run's cut may differ from the last.
            video->AddRef();
            setRange(video);
        }
        if (audio) {
            audio->AddRef();
            setRange(audio);
        }
        source = queryAs<IFK_Source>(cache->getSource(), IID_IFK_Source);
    } else {
        if (cache)
            cache->clear();
        m_previewPosition = 0;
        void* object = nullptr;
        err = m_factory->createComponent(CLSID_FileSource, copy, &object);
        // The findings are read before err is tested, since buildInput needs them most when the
        // creation has failed.
        m_importRefusal = copy->getStringDefault("importRefusal", "");
        m_videoPicturesTooSmall = copy->getIntDefault("videoPicturesTooSmall", 0) != 0;
        m_audioScratchCause = encodeAudio ? scratchSoundCause(copy->getIntDefault("audioScratchWriteError", 0),
                                                              copy->getStringDefault("audioScratchFolder", ""))
                                          : std::string();
        if (err != 0)
            return err;
        IFK_Unknown* made = static_cast<IFK_Unknown*>(object);
        source = queryAs<IFK_Source>(made, IID_IFK_Source, &err);
        made->Release();
        if (!source)
            return err;
        int32_t videoCount = 0, audioCount = 0;
        source->GetStreamCount(FK_STREAM_VIDEO, &videoCount);
        source->GetStreamCount(FK_STREAM_AUDIO, &audioCount);
        // A kind the file does not contain is no error here: its pointer just stays null.
        if (encodeVideo && videoCount > 0) {
            IFK_SourceStream* s = nullptr;
            if ((err = source->GetStream(FK_STREAM_VIDEO, 0, &s)) == 0) {
                // The reference from GetStream passes to video, so s is not released. If the range
                // is then refused, the audio step is skipped.
                video = s;
                s->SetAllocator(m_pool);
                err = s->SetTimeRange(start, stop);
            }
        }
        if (err == 0 && encodeAudio && audioCount > 0) {
            IFK_SourceStream* s = nullptr;
            if ((err = source->GetStream(FK_STREAM_AUDIO, 0, &s)) == 0) {
                audio = s;
                s->SetAllocator(m_pool);
                err = s->SetTimeRange(start, stop);
            }
        }
    }
    *videoStream = video;
    *audioStream = audio;
    *sourceOut = source;

    if (err == 0 && source) {
        err = m_graph->setSource(source);
        if (err == 0) {
            double d = -1;
            int32_t seekable = 0;
            err = getInputDuration(&d, &seekable);
            if (err == 0) {
                // The order decides which message wins. For an input of 10 seconds: start 12 is
                // after the duration, stop 12 is past the end, stop 0 is invalid, 4 to 4 is empty,
                // and 6 to 4 is reversed.
                if (start > 0 && start > d)
                    err = QN_ERR_START_AFTER_DURATION;
                else if (d < stop)
                    err = QN_ERR_END_AFTER_DURATION;
                else if (stop == 0)
                    err = QN_ERR_INVALID_END_TIME;
                else if (start == stop)
                    err = QN_ERR_START_EQUALS_END;
                else if (stop > 0 && start > stop)
                    err = QN_ERR_START_AFTER_END;
                else {
                    // With a duration of 10, start 2 and no stop give 8 to encode, ending at 10;
                    // start 2 and stop 6 give 4, ending at 6.
                    m_encodingDuration = (stop < 0 ? d : stop) - start;
                    m_encodingEnd = stop < 0 ? d : stop;
                }
            }
        }
    }
    // The cache is filled before a stream may be left out below, so it gets both. A later run of
    // the same file with an earlier start can then still match it and have its sound and pictures.
    if (cache)
        cache->setByName(name, source, video, audio);
    if (err == 0 && start > 0 && video && audio)
        leaveOutStreamEndedBeforeStart(start, videoStream, audioStream);
    return err;
}

void CQN_GraphBuilder::leaveOutStreamEndedBeforeStart(double start, IFK_Unknown** videoStream,
                                                     IFK_Unknown** audioStream)
{
    /* A cut that starts after one stream's end holds nothing of it, as a
     * run of the whole file holds nothing of it past its end (a sound
     * shorter than the pictures stops where it stops): the output holds the
     * other stream, which the run tells, rather than none. */
    auto ends = [this](IFK_Unknown* stream) {
        // The duration stays -1 when it cannot be learned. The tests below ask for a value above
        // 0, so a stream of unknown length is not taken for one that has ended.
        double d = -1;
        if (IFK_SourceStream* s = queryAs<IFK_SourceStream>(stream, IID_IFK_SourceStream)) {
            Bag bag;
            if (makeBag(&bag.p) == 0 && s->GetInfo(bag) == 0)
                d = bag->getDoubleDefault("duration", -1);
            s->Release();
        }
        return d;
    };
    const double video = ends(*videoStream), audio = ends(*audioStream);
    // One stream is dropped only if the other goes on past the start. With a start of 8, audio of
    // 5 and video of 10, the audio goes; if both end by 8, neither does. An end exactly at the
    // start counts as ended.
    const bool audioGone = audio > 0 && audio <= start && video > start;
    if (!audioGone && !(video > 0 && video <= start && audio > start))
        return;
    char text[200];
    snprintf(text, sizeof text,
             "The input's %s ends at %.3f s, before the start time (%.3f s): the output holds %s only.",
             audioGone ? "audio" : "video", audioGone ? audio : video, start, audioGone ? "video" : "audio");
    OS_LogInfo("GBIN", __FILE__, __LINE__, "%s", text);
    m_endedBeforeStart = text;
    // This gives up the caller's reference, the one buildFileInput has just handed out, so the
    // rest of the build works with the remaining stream alone.
    FK_SafeRelease(*(audioGone ? audioStream : videoStream));
}
