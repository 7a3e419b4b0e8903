/* CQN_GraphBuilder: running the job: start, poll, finish, stop, progress and status. */
#include "CQN_GraphBuilderParts.h"

#include <climits>

/* ---- running ---- */

OS_Error CQN_GraphBuilder::reportStartFailure(OS_Error code)
{
    struct Mapping
    {
        OS_Error code;
        const char* text;
        OS_Error result;
    };
    static const Mapping table[] = {
        {1020, "The hostname has not been found.", QN_ERR_HOST_NOT_FOUND},
        {0xF0018, "Pellor error.", QN_ERR_PELLOR},
        {0xF0019, "File output error.", QN_ERR_PELLOR},
        {0xF001A, "Broadcast output error.", QN_ERR_PELLOR},
        {0xF001B, "Authentication failure.", QN_ERR_PELLOR},
    };
    for (const Mapping& m : table) {
        if (m.code == code) {
            m_errors->addError(m.text);
            return m.result;
        }
    }
    if (inFamily(code)) {
        m_errors->addError(QN_GetResultText(code));
        return code;
    }
    char text[64];
    snprintf(text, sizeof text, "Internal encoding error (#%x)", static_cast<unsigned>(code));
    m_errors->addError(text);
    OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Failed: %x", static_cast<unsigned>(code));
    OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Error message: %s", OS_ErrorToString(code));
    addFileOutputReason();
    return code;
}

OS_Error CQN_GraphBuilder::startJob()
{
    OS_LogInfo("gb", __FILE__, __LINE__, "startJob (job=%x)",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_job)));
    if (!m_job) {
        OS_Assert(__FILE__, __LINE__, "m_job");
        return OS_ERR_NULL_POINTER;
    }
    OS_Error err = 0;
    if (m_passMode != FK_PASS_SECOND) {
        Bag attributes;
        if ((err = makeBag(&attributes.p)) != 0)
            return reportStartFailure(err);
        m_job->getJobAttributes(attributes);
        const char* exportType = attributes->getStringDefault("exportType", nullptr);
        if (!exportType) {
            OS_LogInfo("gb", __FILE__, __LINE__, "no defined parameter FK_PROP_EXPORT_TYPE=%s", "exportType");
            return reportStartFailure(OS_ERR_INTERNAL);
        }
        if ((err = createOutputs(exportType)) != 0)
            return reportStartFailure(err);
        if (m_state == QN_SESSION_BUILT) {
            const size_t nv = m_videoEncoders.size(), na = m_audioEncoders.size();
            if (!(nv == na || nv == 0 || na == 0))
                OS_Assert(__FILE__, __LINE__,
                          "(m_videoEncoders.size() == m_audioEncoders.size()) ||(m_videoEncoders.size() == 0) || "
                          "(m_audioEncoders.size() == 0)");
            /* Every encoder gets its stream, also where one medium has fewer
             * encoders than the other. */
            const size_t count = std::max(nv, na);
            for (size_t i = 0; i < count && err == 0; ++i) {
                IFK_Unknown* v = i < nv ? m_videoEncoders[i] : nullptr;
                IFK_Unknown* a = i < na ? m_audioEncoders[i] : nullptr;
                const int32_t group = i < m_audioGroups.size() ? m_audioGroups[i] : 1;
                const char* level = i < m_videoLevels.size() ? m_videoLevels[i].c_str() : "Automatic";
                int32_t rate = 44100, frame = 2048;
                if (i < m_audioSettings.size()) {
                    rate = m_audioSettings[i]->getIntDefault("samplingRate", 0);
                    frame = m_audioSettings[i]->getIntDefault("frameSize", 0);
                }
                if (m_fileSession &&
                    (err = buildStreamGroups(m_graph, v, a, m_fileSession, static_cast<int32_t>(i), group, level,
                                             rate, frame)) != 0)
                    return reportStartFailure(err);
                if (m_sdpSession &&
                    (err = buildStreamGroups(m_graph, v, a, m_sdpSession, static_cast<int32_t>(i), group, level,
                                             rate, frame)) != 0)
                    return reportStartFailure(err);
                if (m_broadcastSession &&
                    (err = buildStreamGroups(m_graph, v, a, m_broadcastSession, static_cast<int32_t>(i), group,
                                             level, rate, frame)) != 0)
                    return reportStartFailure(inFamily(err) ? err : QN_ERR_OUTPUT_CONFIG);
            }
            if (m_sdpSession && m_sdpSession->Close() != 0)
                return reportStartFailure(QN_ERR_SDP_FILE);
            if (m_isCapture && m_captureDuration > 0) {
                for (IFK_Unknown* s : {m_videoStream, m_audioStream}) {
                    if (ICAP_DeviceStream* d = queryAs<ICAP_DeviceStream>(s, IID_ICAP_DeviceStream)) {
                        d->setDuration(m_captureDuration);
                        d->Release();
                    }
                }
            }
        }
    }
    /* 9 */
    /* A file job's preview refresh froze its panes on the first picture and
     * stopped them: the running job's pictures are shown again. */
    for (DD_WindowFilter* p : {m_inputVideoPreview, m_filteredVideoPreview}) {
        if (p) {
            p->setDisplayMode(0, 0);
            p->Start(m_passMode);
        }
    }
    for (QN_AudioPreviewFilter* p : {m_inputAudioPreview, m_filteredAudioPreview}) {
        if (p) {
            p->setReceived(0);
            p->setStopAfterFirst(0);
        }
    }
    m_stoppedAt = -1;
    m_inputSwitch->Start(m_passMode);
    m_filteredSwitch->Start(m_passMode);
    err = m_graph->start(m_passMode);
    OS_LogInfo("gb", __FILE__, __LINE__, "Graph started (ret=%d)", static_cast<int>(err));
    if (err != 0) {
        m_graph->stop();
        return reportStartFailure(err);
    }
    if (m_clock && m_captureTimeLimit > 0)
        m_captureStartTime = m_clock->getTime();
    m_state = QN_SESSION_RUNNING;
    OS_LogInfo("graphbuilder", __FILE__, __LINE__, "OK");
    return 0;
}

int32_t CQN_GraphBuilder::isFinished()
{
    if (!m_graph)
        return 1;
    /* The device streams end a timed capture themselves, each once it has
     * delivered the duration (the graph then reports the end below). The
     * clock only backs them up, for a device that stops delivering: pulled
     * towards the media times but running on at the wall clock's pace
     * between them, it passes the limit while a duration's last buffers are
     * still on their way when they come late, as under load. */
    if (m_clock && m_captureTimeLimit > 0 &&
        m_clock->getTime() - m_captureStartTime >= m_captureTimeLimit + kCaptureEndGraceMs)
        return 1;
    if (m_partnerHook) {
        /* The partner job ended or failed: its sample pushes are refused. */
        if (static_cast<IQN_BexaMediaSinkEncoder*>(m_partnerHook)->hasError())
            return 1;
    } else if (m_fileSession && m_fileSession->GetError() != 0) {
        return 1;
    }
    return m_graph->isFinished() ? 1 : 0;
}

OS_Error CQN_GraphBuilder::closeSession()
{
    OS_Error result = 0;
    m_state = QN_SESSION_BUILT;
    m_closeReason.clear();
    if (m_clock)
        m_clock->stop();
    bool stopped = true;
    if (m_graph) {
        m_inputSwitch->Stop();
        m_filteredSwitch->Stop();
        OS_Error err = m_graph->stop();
        if (err == 0xF001C)
            err = QN_ERR_SERVER_CONNECT;
        if (err != 0) {
            result = err;
            stopped = false;
        }
    }
    if (stopped) {
        if (m_fileSession) {
            /* A sample that could not be written (a full disk) ended the
             * run early; the file may still close, but it lacks that part. */
            const OS_Error writeError = m_fileSession->GetError();
            result = m_fileSession->Close();
            if (result == 0)
                result = writeError;
            /* Asked now, while what was written still fills the disk: the
             * failed file goes with the session. */
            if (result != 0)
                m_fileOutputReason = fileOutputReason();
        }
    }
    /* The closed file waits under its temporary name for the run's end;
     * one that is not whole keeps its room on the disk until the failure's
     * reason has been looked for. */
    if (m_fileSession) {
        Bag waiting;
        if (makeBag(&waiting.p) == 0 && m_fileSession->GetProperties(waiting) == 0) {
            m_heldBoundWarning = waiting->getStringDefault("heldBoundWarning", "");
            m_heldBoundRefused = waiting->getStringDefault("heldBoundRefused", "");
            const char* file = waiting->getStringDefault("waitingFile", "");
            if (*file) {
                settleFileOutput(false);
                m_waitingFile = file;
                m_waitingTarget = waiting->getStringDefault("waitingTarget", "");
                m_waitingWhole = waiting->getBoolDefault("waitingWhole", 0) != 0;
            }
        }
    }
    if (stopped) {
        if (result == 0 && m_broadcastSession) {
            result = m_broadcastSession->Close();
            Bag reason;
            if (result != 0 && makeBag(&reason.p) == 0 && m_broadcastSession->GetProperties(reason) == 0)
                m_closeReason = reason->getStringDefault("sendFailure", "");
        }
    }
    FK_SafeRelease(m_fileSession);
    FK_SafeRelease(m_broadcastSession);
    FK_SafeRelease(m_sdpSession);
    if (m_graph)
        m_graph->removeAll();
    FK_SafeRelease(m_graph);
    FK_SafeRelease(m_clock);
    FK_SafeRelease(m_videoStream);
    FK_SafeRelease(m_audioStream);
    return result;
}

OS_Error CQN_GraphBuilder::reportCloseFailure(OS_Error code)
{
    OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Failed: %x", static_cast<unsigned>(code));
    OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Error message: %s", OS_ErrorToString(code));
    const OS_Error reported = inFamily(code) ? code : QN_ERR_STREAM_CLOSE;
    m_errors->addError(QN_GetResultText(reported));
    if (!m_closeReason.empty())
        m_errors->addInfo(m_closeReason.c_str());
    return reported;
}

bool CQN_GraphBuilder::inputFileMissing()
{
    const char* name = m_cache ? m_cache->getName() : nullptr;
    if (!name || !*name)
        return false;
    bool directory = false;
    return !pathExists(name, &directory) || directory;
}

OS_Error CQN_GraphBuilder::finish()
{
    const bool lastPass = m_passMode != FK_PASS_FIRST;
    OS_Error result = 0;
    int32_t empty = 0;
    bool uncoded = false;
    std::string scratchCause;
    std::vector<std::string> early;
    if (m_passMode == FK_PASS_FIRST) {
        if (m_clock)
            m_clock->stop();
        result = m_graph ? m_graph->stop() : OS_ERR_NOT_READY;
        if (result == 0) {
            m_passMode = FK_PASS_SECOND;
            result = startJob();
        }
    } else {
        const bool running = m_state == QN_SESSION_RUNNING;
        if (running) {
            Holes holes;
            early = earlyEnds(&holes);
            const std::string jump = timeJumpWarning(holes);
            if (!jump.empty())
                early.push_back(jump);
        }
        const bool fileJob = !m_fileStreams.empty() && !m_isCapture;
        /* Asked while the input's streams are still held. */
        scratchCause = scratchSoundCause();
        result = closeSession();
        /* The source's end may still be on its way through a queue when the
         * input is done: the encoders' figures are final once the graph has
         * stopped, which hands them every picture it held. */
        if (running)
            for (const std::string& dropped : droppedPicturesWarnings())
                early.push_back(dropped);
        empty = emptyFileStreams();
        releaseFileStreams();
        /* The encoders may write frames of their own at the end (priming,
         * padding) when nothing reached them: what counts is also what the
         * input gave, at the head of each chain. */
        /* Pictures that reached the video encoder and never came out of it
         * were read: the encoder could code none of them. */
        uncoded = fileJob && m_hasVideo && (empty & kVideoMedium) && m_videoPause &&
                  m_videoPause->receivedSamples() > 0;
        if (fileJob && m_hasVideo && m_videoPause && m_videoPause->receivedSamples() == 0)
            empty |= kVideoMedium;
        if (fileJob && m_hasAudio && m_audioPause && m_audioPause->receivedSamples() == 0)
            empty |= kAudioMedium;
        /* A file that holds no sample of a stream the job encodes is of no
         * use to anyone: the job fails and leaves no such file. */
        if (result == 0 && empty != 0)
            result = QN_ERR_INPUT_IMPORT;
    }
    if (result == 0 && inputFileMissing())
        result = QN_ERR_INPUT_FILE_NOT_FOUND;
    if (result == QN_ERR_INPUT_IMPORT && uncoded && empty == kVideoMedium) {
        char reason[256];
        snprintf(reason, sizeof reason,
                 "The video encoder coded none of the pictures it was given: %dx%d pictures need a higher video bit "
                 "rate (Audio/Video Streams tab) or a smaller video size (Filters tab).",
                 m_videoWidth, m_videoHeight);
        OS_LogError("GB", __FILE__, __LINE__, "%s", reason);
        m_errors->addError(reason);
        removeFileOutput();
        return result;
    }
    /* The run's file takes the output's name once the run has succeeded;
     * a failed run leaves the name as it was. An input moved away once
     * read (a pulled stick, a watch folder, a recorder renaming its file)
     * took nothing from the closed outputs: they are whole and take their
     * names before the input's absence is reported. */
    if ((result == 0 || result == QN_ERR_INPUT_FILE_NOT_FOUND) && lastPass) {
        if (const OS_Error placed = settleFileOutput(true))
            return placed;
    }
    if (result != 0) {
        const bool closeFailed = empty == 0 && result != QN_ERR_INPUT_FILE_NOT_FOUND;
        result = reportCloseFailure(result);
        if (closeFailed)
            addFileOutputReason();
        settleFileOutput(false);
        if (empty != 0) {
            const char* reason = "Nothing could be read from the input file.";
            if (empty != (kAudioMedium | kVideoMedium) && m_hasAudio && m_hasVideo)
                reason = (empty & kAudioMedium) ? "No audio could be read from the input file."
                                                : "No video could be read from the input file.";
            OS_LogError("GB", __FILE__, __LINE__, "%s", reason);
            m_errors->addInfo(reason);
            if ((empty & kAudioMedium) && !scratchCause.empty()) {
                OS_LogError("GB", __FILE__, __LINE__, "%s", scratchCause.c_str());
                m_errors->addInfo(scratchCause.c_str());
            }
            removeFileOutput();
        }
        return result;
    }
    if (lastPass && !m_inputChoice.empty())
        m_errors->addInfo(m_inputChoice.c_str());
    if (lastPass && !m_heldBoundRefused.empty())
        early.push_back(m_heldBoundRefused);
    if (lastPass && !m_heldBoundWarning.empty())
        early.push_back(m_heldBoundWarning);
    for (const std::string& text : early)
        m_errors->addWarning(text.c_str());
    return 0;
}

OS_Error CQN_GraphBuilder::stop()
{
    /* The file output learns first that the run is being stopped: it then
     * cuts the stream that is ahead where the other one ends. */
    const bool running = m_state == QN_SESSION_RUNNING;
    if (running)
        for (FileStream& s : m_fileStreams)
            s.stream->Stop();
    const OS_Error result = closeSession();
    /* From now on the progress is what the file holds. */
    bool ends = false;
    for (const FileStream& s : m_fileStreams) {
        Bag info;
        double end = -1;
        if (makeBag(&info.p) == 0 && s.stream->GetInfo(info) == 0 && info->getDouble("endTime", &end)) {
            m_stoppedAt = std::max(m_stoppedAt, end);
            ends = true;
        }
    }
    releaseFileStreams();
    if (result != 0) {
        const OS_Error reported = reportCloseFailure(result);
        settleFileOutput(false);
        return reported;
    }
    /* Stopped before a stream had its first unit coded: the output cut
     * every stream at the start, and a file of headers (or of one medium's
     * first frames) would pass for a result. The stop itself succeeded. A
     * first pass writes no media at all and has its own message. */
    if (running && ends && m_stoppedAt <= 0 && m_passMode != FK_PASS_FIRST) {
        m_stoppedAt = 0;
        const char* text = removeFileOutput()
                               ? "Encoding was stopped before anything was encoded: no output file was written."
                               : "Encoding was stopped before anything was encoded: the output file holds no media.";
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
        m_errors->addWarning(text);
    }
    /* Moved away after it was read: the stopped run's file is still whole
     * and takes its name, and the input's absence is reported. */
    if (inputFileMissing()) {
        if (const OS_Error placed = settleFileOutput(m_passMode != FK_PASS_FIRST))
            return placed;
        return QN_ERR_INPUT_FILE_NOT_FOUND;
    }
    if (!m_heldBoundRefused.empty())
        m_errors->addWarning(m_heldBoundRefused.c_str());
    if (!m_heldBoundWarning.empty())
        m_errors->addWarning(m_heldBoundWarning.c_str());
    /* A stopped run's file is whole: it takes the output's name. A first
     * pass writes no media: its file is no result. */
    if (const OS_Error placed = settleFileOutput(m_passMode != FK_PASS_FIRST))
        return placed;
    if (running && !m_inputChoice.empty())
        m_errors->addInfo(m_inputChoice.c_str());
    const char* name = m_cache ? m_cache->getName() : nullptr;
    if (!name || !*name)
        OS_LogInfo("graphbuilder", __FILE__, __LINE__, "OK");
    return 0;
}

OS_Error CQN_GraphBuilder::getCurrentTime(double* time)
{
    if (!time)
        return OS_ERR_NULL_POINTER;
    if (m_stoppedAt >= 0) {
        *time = m_stoppedAt;
        return 0;
    }
    /* A file job's coding pass shows what its file holds so far: where all
     * its streams have got. A stop keeps at least that much, so the
     * progress never goes back when the run is stopped (the encoders' own
     * places run ahead of the file by their delays, and the sound by what
     * it fills while the pictures wait at a pause). */
    if (m_fileSession && !m_isCapture && m_passMode != FK_PASS_FIRST) {
        Bag bag;
        double reached = -1;
        if (makeBag(&bag.p) == 0 && m_fileSession->GetProperties(bag) == 0 && bag->getDouble("reached", &reached) &&
            reached >= 0) {
            *time = reached;
            return 0;
        }
    }
    if (m_statisticsNames.empty()) {
        *time = 0;
        return 0;
    }
    double sum = 0;
    for (const std::string& name : m_statisticsNames) {
        Bag bag;
        OS_Error err = makeBag(&bag.p);
        if (err == 0)
            err = m_namedObjects->getProperties(name.c_str(), bag);
        if (err != 0)
            return err;
        double t = 0;
        if (bag->getDouble("timestamp", &t))
            sum += t;
    }
    *time = sum / static_cast<double>(m_statisticsNames.size());
    return 0;
}

OS_Error CQN_GraphBuilder::getDuration(double* duration)
{
    if (!duration)
        return OS_ERR_NULL_POINTER;
    *duration = m_isCapture ? m_captureDuration : m_encodingDuration;
    return 0;
}

/* A progress count as the int it travels in: a time far past the
 * duration (a stream that an edit list starts ages in), before its start
 * or no number at all stays within 0 and the int's largest value. */
static int32_t progressCount(double value)
{
    if (!(value > 0))
        return 0;
    return value < static_cast<double>(INT32_MAX) ? static_cast<int32_t>(value) : INT32_MAX;
}

OS_Error CQN_GraphBuilder::getProgress(int32_t* current, int32_t* total)
{
    if (!current || !total)
        return OS_ERR_NULL_POINTER;
    double now = 0, duration = -1;
    const OS_Error result = getCurrentTime(&now);
    getDuration(&duration);
    if (m_isCapture && duration <= 0) {
        *current = progressCount(now * 5);
        *total = static_cast<int32_t>(duration);
    } else {
        *current = progressCount(100.0 * now / duration);
        *total = 100;
    }
    if (!m_isCapture && m_passMode == FK_PASS_FIRST)
        *current = progressCount(50.0 * now / duration);
    else if (!m_isCapture && m_passMode == FK_PASS_SECOND)
        *current = progressCount(50.0 + 50.0 * now / duration);
    /* A file job never reads more than its input holds: a stream whose
     * content runs past the length its file declares (a header that
     * undercounts, a coder's last padded frame) does not take the progress
     * past the end of its pass. */
    if (!m_isCapture)
        *current = std::min(*current, m_passMode == FK_PASS_FIRST ? 50 : 100);
    return result;
}

OS_Error CQN_GraphBuilder::getOutputDescription(IFK_Properties* description)
{
    if (!description)
        return OS_ERR_NULL_POINTER;
    int32_t file = 0, broadcast = 0, audiences = 0;
    if (m_job) {
        m_job->hasFileOutput(&file);
        m_job->hasBroadcastOutput(&broadcast);
        m_job->getAudienceCount(&audiences);
    }
    std::string outputFile = "none";
    if (file) {
        Bag out;
        if (makeBag(&out.p) == 0) {
            m_job->getFileOutput(out);
            const char* name = out->getStringDefault("fileName", "");
            if (*name)
                outputFile = name;
        }
    }
    description->setString("outputFile", outputFile.c_str());
    if (broadcast) {
        Bag out;
        if (makeBag(&out.p) == 0) {
            m_job->getBroadcastOutput(out);
            const char* kind = out->getStringDefault("broadcastOutput", "");
            char text[1024];
            if (strcmp(kind, "rtp") == 0) {
                const int32_t port = out->getIntDefault("destinationPort", 0);
                snprintf(text, sizeof text, "%s : %i-%i, ttl : %i", out->getStringDefault("destinationAddress", " "),
                         port, m_hasAudio && m_hasVideo ? port + 4 : port, out->getIntDefault("TTL", 0));
                description->setString("outputStream", text);
                description->setString("outputSdpFile", out->getStringDefault("sdpFileName", "none"));
            } else if (strcmp(kind, "pushServerAccountBased") == 0 || strcmp(kind, "pushServerPasswordOnly") == 0 ||
                       strcmp(kind, "pushServerMulticast") == 0 || strcmp(kind, "pullServer") == 0) {
                const bool pull = strcmp(kind, "pullServer") == 0;
                const char* address = strcmp(kind, "pushServerMulticast") == 0
                                          ? out->getStringDefault("multicastAddress", " ")
                                          : pull ? out->getStringDefault("listenAddress", "Automatic")
                                                 : out->getStringDefault("address", " ");
                const int32_t port = pull ? out->getIntDefault("listenPort", 0) : out->getIntDefault("port", 0);
                const char* path = nullptr;
                if (out->getString("path", &path))
                    snprintf(text, sizeof text, "%s : %i/%s/%s", address, port, path,
                             out->getStringDefault("streamname", ""));
                else
                    snprintf(text, sizeof text, "%s : %i/%s", address, port, out->getStringDefault("streamname", ""));
                description->setString("outputStream", text);
            }
        }
    } else {
        description->setString("outputStream", "none");
        description->setString("outputSdpFile", "none");
    }
    double duration = -1;
    getDuration(&duration);
    if (duration != -1)
        description->setDouble("clipDuration", duration);
    description->setInt("streamCount", audiences);
    description->setBool("doAudio", m_hasAudio);
    description->setBool("doVideo", m_hasVideo);
    return 0;
}

/* ---- input questions and previews ---- */

OS_Error CQN_GraphBuilder::getInputFormats(uint8_t* hasVideo, int32_t* pixelFormat, double* frameRate,
                                           uint8_t* hasAudio, int32_t* sampleRate, int32_t* channels,
                                           int32_t* sampleFormat)
{
    if (!hasVideo || !pixelFormat || !frameRate || !hasAudio || !sampleRate || !channels || !sampleFormat)
        return OS_ERR_NULL_POINTER;
    *hasVideo = 0;
    *hasAudio = 0;
    if (m_videoStream) {
        IFK_MediaType* f = streamFormat(m_videoStream);
        IFK_VideoMediaType* v = f ? queryAs<IFK_VideoMediaType>(f, IID_IFK_VideoMediaType) : nullptr;
        FK_SafeRelease(f);
        if (!v)
            return OS_ERR_BAD_PARAMETER;
        *hasVideo = 1;
        *pixelFormat = v->getPixelFormat();
        *frameRate = v->getFrameRate();
        v->Release();
    }
    if (m_audioStream) {
        IFK_MediaType* f = streamFormat(m_audioStream);
        IFK_AudioMediaType* a = f ? queryAs<IFK_AudioMediaType>(f, IID_IFK_AudioMediaType) : nullptr;
        FK_SafeRelease(f);
        if (!a)
            return OS_ERR_BAD_PARAMETER;
        *hasAudio = 1;
        *sampleRate = a->getSampleRate();
        *channels = a->getChannels();
        *sampleFormat = a->getSampleFormat();
        a->Release();
    }
    return 0;
}

OS_Error CQN_GraphBuilder::getInputPixelAspect(int32_t* num, int32_t* den)
{
    if (!num || !den)
        return OS_ERR_NULL_POINTER;
    *num = *den = 1;
    IFK_MediaType* f = m_videoStream ? streamFormat(m_videoStream) : nullptr;
    IFK_VideoMediaType* v = f ? queryAs<IFK_VideoMediaType>(f, IID_IFK_VideoMediaType) : nullptr;
    FK_SafeRelease(f);
    if (!v)
        return QN_ERR_NOT_AVAILABLE;
    int32_t n = 1, d = 1;
    v->getPixelAspect(&n, &d);
    v->Release();
    if (n > 0 && d > 0) {
        *num = n;
        *den = d;
    }
    return 0;
}

OS_Error CQN_GraphBuilder::getInputDuration(double* duration, int32_t* seekable)
{
    if (!duration || !seekable)
        return OS_ERR_NULL_POINTER;
    *duration = -1;
    *seekable = 0;
    Bag bag;
    OS_Error err = makeBag(&bag.p);
    if (err != 0)
        return err;
    double d[2] = {-1, -1};
    int32_t s[2] = {0, 0};
    IFK_Unknown* streams[2] = {m_hasVideo ? m_videoStream : nullptr, m_hasAudio ? m_audioStream : nullptr};
    for (int i = 0; i < 2; ++i) {
        if (!streams[i])
            continue;
        bag->clear();
        if (IFK_SourceStream* ss = queryAs<IFK_SourceStream>(streams[i], IID_IFK_SourceStream)) {
            err = ss->GetInfo(bag);
            ss->Release();
        } else if (ICAP_DeviceStream* ds = queryAs<ICAP_DeviceStream>(streams[i], IID_ICAP_DeviceStream)) {
            err = ds->GetInfo(bag);
            ds->Release();
        }
        if (err != 0)
            return err;
        d[i] = bag->getDoubleDefault("duration", -1);
        s[i] = bag->getBoolDefault("seekable", 0) ? 1 : 0;
    }
    if (streams[0] && streams[1]) {
        *duration = std::max(d[0], d[1]);
        *seekable = s[0] && s[1];
    } else if (streams[1]) {
        *duration = d[1];
        *seekable = s[1];
    } else if (streams[0]) {
        *duration = d[0];
        *seekable = s[0];
    }
    return 0;
}

OS_Error CQN_GraphBuilder::getJobElement(int32_t index, IQN_Audience** audience)
{
    if (!m_job)
        return OS_ERR_NOT_READY;
    return m_job->getAudience(index, audience);
}
