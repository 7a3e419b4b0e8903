/* CQN_GraphBuilder: output sessions: files, broadcasts, the partner format, stream groups. */
#include "CQN_GraphBuilderParts.h"

/* ---- output sessions ---- */

namespace {
OS_Error createSession(IFK_ComponentFactory* factory, IFK_Properties* bag, IFK_OutputSession** session)
{
    void* object = nullptr;
    OS_Error err = factory->createComponent(CLSID_OutputSession, bag, &object);
    if (err != 0)
        return err;
    IFK_Unknown* made = static_cast<IFK_Unknown*>(object);
    IFK_OutputSession* s = queryAs<IFK_OutputSession>(made, IID_IFK_OutputSession, &err);
    made->Release();
    if (!s)
        return err;
    FK_SafeRelease(*session);
    *session = s;
    return 0;
}
} // namespace

OS_Error CQN_GraphBuilder::openLayeredSession(IFK_Properties* under, IFK_Properties* over,
                                              std::initializer_list<std::pair<const char*, const char*>> keys,
                                              IFK_OutputSession** session)
{
    Bag bag;
    if (OS_Error err = makeLayeredBag(&bag.p, under, over))
        return err;
    for (const auto& key : keys)
        if (key.second)
            bag->setString(key.first, key.second);
    return createSession(m_factory, bag, session);
}

OS_Error CQN_GraphBuilder::createOutputSession(IFK_Properties* settings, IFK_Properties* exportSettings)
{
    return openLayeredSession(exportSettings, settings, {}, &m_fileSession);
}

OS_Error CQN_GraphBuilder::buildFileOutput(IFK_Properties* broadcast, IFK_Properties* exportSettings)
{
    return openLayeredSession(exportSettings, broadcast,
                              {{"type", "file"},
                               {"exportType", "sdp"},
                               {"interface", OS_ConfigGetByName("rtp.interface", nullptr)},
                               {"sessionName", "PellorSession"}},
                              &m_sdpSession);
}

OS_Error CQN_GraphBuilder::buildBroadcastOutput(IFK_Properties* broadcast, IFK_Properties* exportSettings)
{
    broadcast->setString("type", "broadcast");
    return openLayeredSession(exportSettings, broadcast,
                              {{"exportType", "rtp"}, {"interface", OS_ConfigGetByName("rtp.interface", nullptr)}},
                              &m_broadcastSession);
}

OS_Error CQN_GraphBuilder::buildBexaMediaOutput(IFK_Properties* broadcast, IFK_Properties* exportSettings)
{
    return openLayeredSession(exportSettings, broadcast, {{"exportType", "bexaMedia"}}, &m_broadcastSession);
}

OS_Error CQN_GraphBuilder::addPartnerKeys(IFK_Properties* settings, IFK_Properties* exportSettings)
{
    if (!m_partnerHook) {
        void* made = nullptr;
        OS_Error err = m_factory->createInstance(CLSID_QN_BexaMediaSinkEncoder, &made);
        if (err != 0)
            return err;
        m_partnerHook = static_cast<IFK_Unknown*>(made);
    }
    if (exportSettings)
        exportSettings->copyTo(settings);
    settings->setPointer("bexaEncoderHook", m_partnerHook);
    return settings->setBool("isRealTime", m_isCapture);
}

void CQN_GraphBuilder::setPartnerOutputKeys(IFK_Properties* settings)
{
    settings->setPointer("bexaEncoderHook", m_partnerHook);
    settings->setString("exportType", "bexaMedia");
    settings->setBool("isRealTime", m_isCapture);
}

OS_Error CQN_GraphBuilder::buildStreamGroups(IFK_FilterGraph* graph, IFK_Unknown* videoEncoder,
                                             IFK_Unknown* audioEncoder, IFK_OutputSession* session,
                                             int32_t audienceIndex, int32_t groupId, const char* videoLevel,
                                             int32_t samplingRate, int32_t frameSize)
{
    OS_Error err = 0;
    if (videoEncoder) {
        Bag bag;
        if ((err = makeBag(&bag.p)) != 0)
            return err;
        double duration = -1;
        getDuration(&duration);
        bag->setInt("streamID", m_nextVideoStreamId++);
        bag->setInt("currentgroupID", audienceIndex);
        bag->setDouble("mediaduration", duration);
        bag->setInt("compatibilityVersionTag", kCompatibilityVersionTag);
        bag->setString("level", videoLevel ? videoLevel : "Automatic");
        IFK_OutputStream* stream = nullptr;
        if ((err = session->CreateOutputStream(bag, &stream)) != 0)
            return err;
        keepFileStream(session, stream, false);
        err = graph->connect(videoEncoder, stream);
        stream->Release();
        if (err != 0)
            return err;
    }
    if (audioEncoder) {
        Bag bag;
        if ((err = makeBag(&bag.p)) != 0)
            return err;
        bag->setInt("streamID", m_nextAudioStreamId++);
        bag->setInt("currentgroupID", audienceIndex);
        bag->setInt("switchGroupId", groupId);
        bag->setInt("compatibilityVersionTag", kCompatibilityVersionTag);
        bag->setInt("samplingRate", samplingRate);
        bag->setInt("frameSize", frameSize);
        IFK_OutputStream* stream = nullptr;
        if ((err = session->CreateOutputStream(bag, &stream)) != 0)
            return err;
        keepFileStream(session, stream, true);
        err = graph->connect(audioEncoder, stream);
        stream->Release();
    }
    return err;
}

void CQN_GraphBuilder::keepFileStream(IFK_OutputSession* session, IFK_OutputStream* stream, bool audio)
{
    /* The partner SDK writes its own file from what it is pushed. */
    if (session != m_fileSession || !stream || m_partnerHook)
        return;
    stream->AddRef();
    m_fileStreams.push_back(FileStream{stream, audio});
}

void CQN_GraphBuilder::releaseFileStreams()
{
    for (FileStream& s : m_fileStreams)
        s.stream->Release();
    m_fileStreams.clear();
}

int32_t CQN_GraphBuilder::emptyFileStreams()
{
    int32_t empty = 0;
    for (const FileStream& s : m_fileStreams) {
        Bag info;
        if (makeBag(&info.p) != 0 || s.stream->GetInfo(info) != 0)
            continue;
        /* Outputs that do not count their samples are not judged. */
        if (info->getIntDefault("sampleCount", -1) == 0)
            empty |= s.audio ? kAudioMedium : kVideoMedium;
    }
    return empty;
}

std::string CQN_GraphBuilder::fileOutputName()
{
    int32_t file = 0;
    if (!m_job || m_job->hasFileOutput(&file) != 0 || !file)
        return std::string();
    Bag out;
    if (makeBag(&out.p) != 0)
        return std::string();
    m_job->getFileOutput(out);
    return out->getStringDefault("fileName", "");
}

bool CQN_GraphBuilder::removeFileOutput()
{
    const std::string name = fileOutputName();
    if (name.empty())
        return false;
    /* This run's own file still waits under its temporary name: dropping
     * it leaves the name as it was before the run. */
    if (!m_waitingFile.empty() || !m_partnerHook) {
        settleFileOutput(false);
        OS_LogInfo("GB", __FILE__, __LINE__, "Output file [%s] holds no media: not written%s", name.c_str(),
                   m_fileOutputWasThere ? "; the file that was there before is kept as it was" : "");
        return true;
    }
    /* A file that was there before (an earlier result, or another name of
     * something else) is not this run's to remove. */
    if (m_fileOutputWasThere) {
        OS_LogInfo("GB", __FILE__, __LINE__, "Output file [%s] holds no media; it was there before the run: kept",
                   name.c_str());
        return false;
    }
    if (unlink(name.c_str()) != 0)
        return false;
    OS_LogInfo("GB", __FILE__, __LINE__, "Removed output file [%s]: it holds no media", name.c_str());
    return true;
}

OS_Error CQN_GraphBuilder::settleFileOutput(bool keep)
{
    if (m_waitingFile.empty())
        return 0;
    const std::string file = m_waitingFile, target = m_waitingTarget;
    m_waitingFile.clear();
    m_waitingTarget.clear();
    if (!keep) {
        OS_OutputFileDiscard(file.c_str());
        OS_LogInfo("GB", __FILE__, __LINE__, "Output file [%s]: the run failed, its file was not kept", target.c_str());
        return 0;
    }
    int reason = 0;
    if (!m_waitingWhole) {
        /* The writers did not finish it: never in place, whatever the
         * run's end says. */
        OS_OutputFileDiscard(file.c_str());
        reason = EIO;
    } else if (OS_OutputFilePlace(file.c_str(), target.c_str()) != 0) {
        reason = errno;
        OS_LogError("GB", __FILE__, __LINE__, "Output file [%s] could not be put in place: %s", target.c_str(),
                    strerror(reason));
    } else {
        return 0;
    }
    const OS_Error reported = reportCloseFailure(QN_ERR_STREAM_CLOSE);
    addSystemReason(fileOutputName().c_str(), reason);
    return reported;
}

void CQN_GraphBuilder::addFileOutputReason()
{
    const std::string name = fileOutputName();
    if (name.empty())
        return;
    const int reason = m_fileOutputReason >= 0 ? m_fileOutputReason : fileOutputReason();
    m_fileOutputReason = -1;
    addSystemReason(name.c_str(), reason);
}

int CQN_GraphBuilder::fileOutputReason()
{
    const std::string name = fileOutputName();
    if (name.empty())
        return 0;
    /* The writers below the output session report that a write failed, not
     * why: a file written beside the output asks the system again, and its
     * answer (a full disk, a folder gone, a permission taken away) is the
     * reason given. A folder that takes the probe gives no reason. */
    const size_t slash = name.find_last_of('/');
    std::string probe = (slash == std::string::npos ? std::string(".") : name.substr(0, slash)) + "/.qmkcli-XXXXXX";
    std::vector<char> path(probe.begin(), probe.end());
    path.push_back('\0');
    int reason = 0;
    int fd = mkstemp(path.data());
    /* An earlier file in a folder that takes no new file is written in the
     * temporary folder: that is where a write failed. */
    struct stat st;
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) && stat(name.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && access(name.c_str(), W_OK) == 0) {
        const char* folder = getenv("TMPDIR");
        probe = std::string(folder && *folder ? folder : "/tmp") + "/.qmkcli-XXXXXX";
        path.assign(probe.begin(), probe.end());
        path.push_back('\0');
        fd = mkstemp(path.data());
    }
    if (fd < 0) {
        reason = errno;
    } else {
        static const char kZeros[4096] = {};
        for (int i = 0; i < 16 && reason == 0; ++i) {
            errno = 0;
            ssize_t written = write(fd, kZeros, sizeof kZeros);
            /* A short write is the last that fits: the next one says why
             * (a full disk, or a file-size limit reached). */
            if (written >= 0 && written != static_cast<ssize_t>(sizeof kZeros)) {
                errno = 0;
                written = write(fd, kZeros, sizeof kZeros - static_cast<size_t>(written));
            }
            if (written < 0 || written == 0)
                reason = written < 0 && errno != 0 ? errno : ENOSPC;
        }
        if (reason == 0 && fsync(fd) != 0)
            reason = errno;
        close(fd);
        unlink(path.data());
    }
    /* Where the system has nothing to say now, the failed write itself
     * tells: a file-size limit (EFBIG) leaves room on the disk, and a file
     * removed on its failure (a progressive download's parts) gives its
     * room back. */
    if (reason == 0 && m_fileSession) {
        Bag asked;
        if (makeBag(&asked.p) == 0 && asked->setBool("askWriteError", 1) == 0 &&
            m_fileSession->GetProperties(asked) == 0)
            reason = asked->getIntDefault("writeError", 0);
    }
    return reason;
}

OS_Error CQN_GraphBuilder::createOutputs(const char* exportType)
{
    OS_Error err = 0;
    int32_t file = 0, broadcast = 0;
    m_job->hasFileOutput(&file);
    m_job->hasBroadcastOutput(&broadcast);
    Bag exportSettings;
    if ((err = makeBag(&exportSettings.p)) != 0)
        return err;
    m_job->getExportSettings(exportSettings);
    if (file) {
        Bag settings;
        if ((err = makeBag(&settings.p)) != 0)
            return err;
        m_job->getClipInformation(settings);
        m_job->getFileOutput(settings);
        if (strcmp(exportType, "3gppv6mr") == 0 && m_videoEncoders.size() < 2 && m_audioEncoders.size() < 2) {
            OS_LogInfo("GB", __FILE__, __LINE__, "3GPPv6 single rate");
            settings->setString("exportType", "3gppv6sr");
        } else {
            OS_LogInfo("GB", __FILE__, __LINE__, "Export type=%s", exportType);
            settings->setString("exportType", exportType);
        }
        if (!settings->equalsStringNoCase("type", "file"))
            settings->setString("type", "file");
        if (m_partnerHook)
            setPartnerOutputKeys(settings);
        else
            settings->setString("compatibleBrand", m_compatibleBrands.c_str());
        /* lstat: a symbolic link counts as there, wherever it leads. */
        struct stat status;
        m_fileOutputWasThere = lstat(settings->getStringDefault("fileName", ""), &status) == 0;
        /* The output's file takes its name only when the run's end says it
         * is whole: a failed run leaves the name as it was. */
        settleFileOutput(false);
        m_heldBoundWarning.clear();
        m_fileOutputReason = -1;
        settings->setBool("holdOutput", 1);
        err = createOutputSession(settings, exportSettings);
        OS_LogInfo("GB", __FILE__, __LINE__, "createOutputSession returned %d", static_cast<int>(err));
        if (err != 0)
            return err;
        m_fileSession->SetClock(m_clock);
    }
    if (broadcast) {
        Bag settings;
        if ((err = makeBag(&settings.p)) != 0)
            return err;
        m_job->getBroadcastOutput(settings);
        settings->setString("exportType", exportType);
        settings->setString("type", "broadcast");
        if (settings->equalsString("broadcastOutput", "rtp")) {
            settings->setString("brand", exportType);
            if ((err = buildFileOutput(settings, exportSettings)) != 0)
                return err;
            if ((err = buildBroadcastOutput(settings, exportSettings)) != 0)
                return err;
            m_broadcastSession->SetClock(m_clock);
        } else {
            if (m_partnerHook)
                setPartnerOutputKeys(settings);
            if ((err = buildBexaMediaOutput(settings, exportSettings)) != 0)
                return err;
        }
    }
    return 0;
}
