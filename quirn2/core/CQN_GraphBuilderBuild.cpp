/* CQN_GraphBuilder: the session object and its build: the job read in order, the outputs checked. */
#include "CQN_GraphBuilderParts.h"

// Turns a job into a connected filter graph with its encoders and holds what a later run needs.
// build wraps buildSteps, which reads the job in a fixed order: input, clock, prefilters,
// audiences, outputs, pass mode and clip texts. Each step leaves its result in members that later
// steps read, so the order matters, and the first failure ends the sequence. Messages for the user
// gather in m_errors while the return code tells the outcome. The constructor takes references on
// its collaborators; the destructor ends a run still going before it gives them back.
CQN_GraphBuilder::CQN_GraphBuilder(IFK_ComponentFactory* factory, IFK_SamplePool* pool,
                                   CQN_NamedObjectTable* namedObjects, ICAP_CaptureSource* captureSource,
                                   CQN_EncoderCapabilities* capabilities, IFK_ErrorList* errors,
                                   CQN_CaptureDeviceCache* cache)
    : m_factory(factory), m_pool(pool), m_namedObjects(namedObjects), m_captureSource(captureSource),
      m_capabilities(capabilities), m_errors(errors), m_cache(cache)
{
    // A null collaborator is accepted and skipped. Each reference taken here is given back in the
    // destructor; cache gets no AddRef here and no release there.
    if (m_factory)
        m_factory->AddRef();
    if (m_pool)
        m_pool->AddRef();
    if (m_namedObjects)
        m_namedObjects->AddRef();
    if (m_captureSource)
        m_captureSource->AddRef();
    if (m_capabilities)
        m_capabilities->AddRef();
    if (m_errors)
        m_errors->AddRef();
}

CQN_GraphBuilder::~CQN_GraphBuilder()
{
    // The run is ended before the releases below, so that stopping still finds the graph, the
    // clock and the streams in place.
    if (m_state == QN_SESSION_PREVIEW)
        stopPreviewRun();
    else if (m_state == QN_SESSION_RUNNING)
        stop();
    /* A run that never reached its end keeps no file. */
    settleFileOutput(false);
    detachPreviews();

    m_statisticsNames.clear();
    m_picturePeriods.clear();
    for (IFK_Unknown* encoder : m_videoEncoders) {
        // buildAudiences pointed this encoder's preview output at an input of m_filteredSwitch.
        // The link is cut by hand because the release below need not be the last one: the graph
        // the encoder was connected in is let go further down.
        if (IFK_PreviewSource* preview = queryAs<IFK_PreviewSource>(encoder, IID_IFK_PreviewSource)) {
            preview->SetPreviewOutput(nullptr);
            preview->Release();
        }
        encoder->Release();
    }
    m_videoEncoders.clear();
    for (IFK_Unknown* encoder : m_audioEncoders)
        encoder->Release();
    m_audioEncoders.clear();
    m_audioGroupTable.clear();
    // buildAudiences took a reference of its own on each settings bag before it stored it; this
    // gives that reference back.
    for (IFK_Properties* bag : m_audioSettings)
        bag->Release();
    m_audioSettings.clear();

    FK_SafeRelease(m_graph);
    FK_SafeRelease(m_clock);
    FK_SafeRelease(m_videoStream);
    FK_SafeRelease(m_audioStream);
    FK_SafeRelease(m_videoPause);
    FK_SafeRelease(m_audioPause);
    FK_SafeRelease(m_videoChainEnd);
    FK_SafeRelease(m_audioChainEnd);
    FK_SafeRelease(m_partnerHook);
    FK_SafeRelease(m_referenceTime);
    releaseFileStreams();
    FK_SafeRelease(m_fileSession);
    FK_SafeRelease(m_sdpSession);
    FK_SafeRelease(m_broadcastSession);
    if (m_inputSwitch)
        m_inputSwitch->Release();
    if (m_filteredSwitch)
        m_filteredSwitch->Release();
    FK_SafeRelease(m_inputVideoPreview);
    FK_SafeRelease(m_filteredVideoPreview);
    FK_SafeRelease(m_inputAudioPreview);
    FK_SafeRelease(m_filteredAudioPreview);
    FK_SafeRelease(m_capabilities);
    FK_SafeRelease(m_captureSource);
    if (m_namedObjects) {
        // publishStatistics put the encoders' statistics objects in this table. The table came
        // from outside and may have other holders, so it is emptied and not just let go.
        m_namedObjects->removeAll();
        FK_SafeRelease(m_namedObjects);
    }
    FK_SafeRelease(m_pool);
    FK_SafeRelease(m_factory);
    FK_SafeRelease(m_job);
    // Last of the references, so the error list is there for as long as the other members are
    // being let go.
    FK_SafeRelease(m_errors);
}

OS_Error CQN_GraphBuilder::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    // IUnknown is answered through the IQN_Session base, so two queries for it give the same
    // pointer, which is how COM-style callers compare identity.
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IQN_Session)) {
        *out = static_cast<IQN_Session*>(this);
        AddRef();
        return 0;
    }
    // The cast matters: this second base can lie at another address in the object than the first,
    // so the plain this pointer would not do.
    if (FK_IsEqualGUID(iid, IID_IQN_InputShape)) {
        *out = static_cast<IQN_InputShape*>(this);
        AddRef();
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CQN_GraphBuilder::AddRef() { return ++m_refCount; }

int32_t CQN_GraphBuilder::Release()
{
    // The count is copied to a local because the member must not be read once delete this has run.
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error CQN_GraphBuilder::makeBag(IFK_Properties** bag)
{
    // *bag is written on both paths, null on failure, so a caller never sees an old pointer in it.
    // A session without a factory answers OS_ERR_NULL_POINTER.
    void* object = nullptr;
    const OS_Error err = m_factory ? m_factory->createInstance(CLSID_CFK_Properties, &object) : OS_ERR_NULL_POINTER;
    *bag = err == 0 ? static_cast<IFK_Properties*>(object) : nullptr;
    return err;
}

OS_Error CQN_GraphBuilder::makeLayeredBag(IFK_Properties** bag, IFK_Properties* under, IFK_Properties* over)
{
    OS_Error err = makeBag(bag);
    if (err == 0) {
        // The order of the two copies decides which value stays for a key that both bags hold:
        // over is written after under.
        under->copyTo(*bag);
        over->copyTo(*bag);
    }
    return err;
}

/* ---- build ---- */

OS_Error CQN_GraphBuilder::build(IQN_Job* job)
{
    // The state moves to built and the previews are attached whatever buildSteps returned, so a
    // caller learns of a failed build from the result and not from the state.
    OS_Error result = buildSteps(job);
    m_state = QN_SESSION_BUILT;
    attachPreviews();
    // A code outside the family can come straight from the factory, the graph or the job, with no
    // message recorded on the way. It gets this general text so that the list is not left without
    // one.
    if (result != 0 && !inFamily(result)) {
        char text[64];
        // The cast prints a negative code as its bit pattern: -1 would show as 0xffffffff.
        snprintf(text, sizeof text, "Unknown error: 0x%x", static_cast<unsigned>(result));
        m_errors->addError(text);
    }
    return result;
}

OS_Error CQN_GraphBuilder::buildSteps(IQN_Job* job)
{
    /* 1 */
    m_compatibleBrands.clear();
    m_inputChoice.clear();
    CQN_JobChecker checker(m_factory, m_errors);
    // Single pass stands until step 18, which can choose two passes only once the encoders are
    // known.
    m_passMode = FK_PASS_SINGLE;
    m_captureDuration = -1;
    if (!job) {
        OS_Assert(__FILE__, __LINE__, "job");
        return OS_ERR_NULL_POINTER;
    }
    // The new job is referenced before the old one is released. If the same job is passed again,
    // releasing first could destroy it while it is still needed.
    job->AddRef();
    FK_SafeRelease(m_job);
    m_job = job;

    /* 2 */
    int32_t capture = 0;
    OS_Error err = job->isCapture(&capture);
    if (err != 0)
        return err;
    Bag attributes;
    // The tests are chained with short circuit: the job is asked to fill the bag only once the bag
    // exists. The same pattern returns in the steps below.
    if ((err = makeBag(&attributes.p)) != 0 || (err = job->getJobAttributes(attributes)) != 0)
        return err;
    // buildAudiences compares this text without a null test, so a job without it is refused here.
    // The pointer is used until step 14, and the bag it came from stays in scope until then.
    const char* exportType = attributes->getStringDefault("exportType", nullptr);
    if (!exportType)
        return OS_ERR_INTERNAL;

    /* 3 */
    void* object = nullptr;
    if ((err = m_factory->createInstance(CLSID_CFK_FilterGraph, &object)) != 0)
        return err;
    // The old graph is released only after the new one was made, so a failed creation leaves the
    // member as it was.
    FK_SafeRelease(m_graph);
    m_graph = static_cast<IFK_FilterGraph*>(object);
    Bag input, encoding, exportSettings;
    if ((err = makeBag(&input.p)) != 0)
        return err;
    job->getInput(input);
    if ((err = makeBag(&encoding.p)) != 0)
        return err;
    job->getEncodingParameters(encoding);
    if ((err = makeBag(&exportSettings.p)) != 0)
        return err;
    job->getExportSettings(exportSettings);
    // Both settings count as on when missing, so the refusal below needs a job that turns both
    // off. The values are brought to 0 or 1.
    const int32_t encodeAudio = encoding->getBoolDefault("encodeAudio", 1) ? 1 : 0;
    const int32_t encodeVideo = encoding->getBoolDefault("encodeVideo", 1) ? 1 : 0;
    OS_LogInfo("GB", __FILE__, __LINE__, "doAudio = %d", encodeAudio);
    OS_LogInfo("GB", __FILE__, __LINE__, "doVideo = %d", encodeVideo);
    if (!encodeAudio && !encodeVideo) {
        m_errors->addError("Invalid job file.");
        return QN_ERR_INVALID_JOB_FILE;
    }

    /* 4 */
    if (!m_inputSwitch) {
        m_inputSwitch = new (std::nothrow) PreviewSwitch(m_factory);
        if (!m_inputSwitch)
            return OS_ERR_OUT_OF_MEMORY;
        m_inputSwitch->AddRef();
        m_inputSwitch->SetAllocator(m_pool);
    }
    if (!m_filteredSwitch) {
        m_filteredSwitch = new (std::nothrow) PreviewSwitch(m_factory);
        if (!m_filteredSwitch)
            return OS_ERR_OUT_OF_MEMORY;
        m_filteredSwitch->AddRef();
        m_filteredSwitch->SetAllocator(m_pool);
    }
    // Provisional: these say what the job asks for. Step 8 lowers them to the streams that the
    // input really gave.
    m_hasVideo = encodeVideo;
    m_hasAudio = encodeAudio;

    /* 5 */
    m_isCapture = capture == 1 ? 1 : 0;
    if ((err = buildInput(input, encodeVideo, encodeAudio)) != 0)
        return err;

    /* 6 */
    if (m_videoStream) {
        int32_t index = 0;
        PreviewInput* in = nullptr;
        if ((err = m_inputSwitch->addInput(&index, &in)) != 0)
            return err;
        // Connecting the input's own pictures to the switch is also how their size and rate become
        // known. Step 11 overwrites the three values with those found after the prefilters.
        err = m_graph->connect(m_videoStream, static_cast<IFK_OutputStream*>(in));
        if (err == 0)
            in->getVideoInfo(&m_videoWidth, &m_videoHeight, &m_videoFrameRate);
        in->Release();
        if (err != 0)
            return err;
    }

    /* 7 */
    FK_SafeRelease(m_clock);
    // The clock must exist before step 10, which hands it to the timestamp cleaners. A capture
    // source supplies its own, so that the cleaners and the capture go by the same clock.
    if (m_captureSource) {
        if ((err = m_captureSource->getClock(&m_clock)) != 0)
            return err;
    } else {
        object = nullptr;
        if ((err = m_factory->createInstance(CLSID_CFK_Clock, &object)) != 0)
            return err;
        m_clock = static_cast<IFK_Clock*>(object);
    }

    /* 8 */
    m_hasVideo = encodeVideo && m_videoStream ? 1 : 0;
    m_hasAudio = encodeAudio && m_audioStream ? 1 : 0;
    /* Pictures too small to code are refused as any picture size the
     * encoders cannot take, not passed over as a stream that was lost. */
    if (!m_isCapture && encodeVideo && !m_hasVideo && m_videoPicturesTooSmall) {
        // This comes before the test for no stream at all and does not look at the sound, so an
        // input with usable sound and pictures that are too small is refused as well.
        m_errors->addError("Couldn't import input file.(Input/Output tab)");
        m_errors->addInfo(kPicturesTooSmall);
        return QN_ERR_INPUT_IMPORT;
    }
    if (!m_hasVideo && !m_hasAudio) {
        // The message names what the job asked for: an audio-only job given a silent video file is
        // told about the missing audio track, not that there is no media.
        if (encodeVideo && encodeAudio)
            m_errors->addError("No input media to encode.");
        else if (encodeVideo)
            m_errors->addError("Input does not have an video track.");
        else
            m_errors->addError("Input does not have an audio track.");
        if (encodeAudio && !m_audioScratchCause.empty())
            m_errors->addInfo(m_audioScratchCause.c_str());
        return QN_ERR_INVALID_JOB_FILE;
    }
    /* A damaged file can lose a stream that other players still find:
     * the job goes on with what was read, and says what it left out. */
    if (!m_isCapture && encodeVideo && encodeAudio && m_hasVideo != m_hasAudio) {
        const char* lost = !m_endedBeforeStart.empty() ? m_endedBeforeStart.c_str()
                           : m_hasVideo ? "No audio stream could be read from the input: the output holds video only."
                                        : "No video stream could be read from the input: the output holds audio only.";
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", lost);
        m_errors->addWarning(lost);
        if (!m_hasAudio && !m_audioScratchCause.empty())
            m_errors->addWarning(m_audioScratchCause.c_str());
    }
    /* Said once the run went through: beside a failure it would read as
     * one of its reasons. */
    m_inputChoice = takenAndLeftAside();
    if (!m_inputChoice.empty())
        OS_LogInfo("GB", __FILE__, __LINE__, "%s", m_inputChoice.c_str());

    /* 9 */
    const bool clean = m_isCapture && OS_ConfigGetBool8ByName("cleanTimestamps", 1);
    if (clean) {
        object = nullptr;
        // One cell serves both prefilter chains below, together with the same m_clock, so that
        // sound and pictures are corrected against one reference.
        if ((err = m_factory->createInstance(CLSID_CQN_ReferenceTimeCell, &object)) != 0)
            return err;
        FK_SafeRelease(m_referenceTime);
        m_referenceTime = static_cast<IFK_Unknown*>(object);
    }

    /* 10 */
    if (m_hasVideo) {
        Bag pre;
        if ((err = makeBag(&pre.p)) != 0)
            return err;
        job->getVideoPreFilters(pre);
        if (clean) {
            if ((err = pre->setBool("enableTimestampCleaner", 1)) != 0 ||
                (err = pre->setPointer("timestampCleanerReferenceTime", m_referenceTime)) != 0 ||
                (err = pre->setPointer("timestampCleanerClock", m_clock)) != 0)
                return err;
        }
        /* Values that do not fit the input's pictures are refused before a
         * filter clamps them into a picture nobody asked for. */
        const std::string refused = prefilterValueRefused(pre);
        // A refused value keeps buildVideoPrefilters from running at all. Both cases end in the
        // same error and code, but only the refused value adds a line with its reason.
        if (!refused.empty() || buildVideoPrefilters(m_graph, pre, m_videoStream, &m_videoChainEnd) != 0) {
            m_errors->addError("Video prefilters configuration error.");
            if (!refused.empty())
                m_errors->addInfo(refused.c_str());
            return QN_ERR_VIDEO_PREFILTERS;
        }
    }
    if (m_hasAudio) {
        Bag pre;
        if ((err = makeBag(&pre.p)) != 0)
            return err;
        job->getAudioPreFilters(pre);
        if (clean) {
            if ((err = pre->setBool("enableTimestampCleaner", 1)) != 0 ||
                (err = pre->setPointer("timestampCleanerReferenceTime", m_referenceTime)) != 0 ||
                (err = pre->setPointer("timestampCleanerClock", m_clock)) != 0)
                return err;
        }
        if (buildAudioPrefilters(m_graph, pre, m_audioStream, &m_audioChainEnd) != 0) {
            m_errors->addError("Unknown error ");
            return QN_ERR_AUDIO_PREFILTERS;
        }
    }

    /* 11 */
    if (m_videoChainEnd) {
        int32_t index = 0;
        PreviewInput* in = nullptr;
        if ((err = m_inputSwitch->addInput(&index, &in)) != 0)
            return err;
        err = m_graph->connect(m_videoChainEnd, static_cast<IFK_OutputStream*>(in));
        // From here the size and rate are those that leave the prefilters, which the checks of
        // step 12 and the encoder limits work with.
        if (err == 0)
            in->getVideoInfo(&m_videoWidth, &m_videoHeight, &m_videoFrameRate);
        in->Release();
        if (err != 0)
            return err;
        if ((err = m_filteredSwitch->addInput(&index, &in)) != 0)
            return err;
        err = m_graph->connect(m_videoChainEnd, static_cast<IFK_OutputStream*>(in));
        in->Release();
        if (err != 0)
            return err;
    }

    /* 12 */
    if ((err = checker.checkEncoding(job, m_videoWidth, m_videoHeight, m_videoFrameRate)) != 0)
        return err;
    if ((err = checker.checkInputs(job, m_videoWidth, m_videoHeight)) != 0)
        return err;

    /* 13 */
    m_audienceCount = 0;
    if ((err = job->getAudienceCount(&m_audienceCount)) != 0)
        return err;
    if (m_audienceCount <= 0) {
        /* A missing setting is the whole cause of the failure: an error, so
         * that each front end says "Error:" once for it, as for any cause,
         * and prints the reasons under a cause plain. */
        m_errors->addError("Add an audience to the job.(Audio/Video Streams tab)");
        return QN_ERR_NO_AUDIENCE;
    }

    /* 14 */
    if ((err = buildAudiences(encoding, exportSettings, exportType)) != 0)
        return err;

    /* 15 - 17 */
    if ((err = checkOutputs()) != 0)
        return err;

    /* 18 */
    int32_t broadcast = 0;
    job->hasBroadcastOutput(&broadcast);
    // Two passes need an input that can be read again, which a capture cannot be, and an output
    // that is not going out live. So a file job with numberOfPass 2 starts with the first pass,
    // while the same setting on a capture or a broadcast gives a single one, as does a value other
    // than 2.
    m_passMode = m_hasVideo && encoding->getIntDefault("numberOfPass", 1) == 2 && !m_isCapture && !broadcast
                     ? FK_PASS_FIRST
                     : FK_PASS_SINGLE;

    /* 19 */
    Bag clip;
    if ((err = makeBag(&clip.p)) != 0 || (err = job->getClipInformation(clip)) != 0)
        return err;
    static const struct
    {
        const char* key;
        size_t limit;
        const char* message;
    } clipLimits[] = {
        {"title", 255, "Maximum length for Title parameter is 255 characters."},
        {"author", 255, "Maximum length for Author parameter is 255 characters."},
        {"copyright", 255, "Maximum length for Copyright parameter is 255 characters."},
        {"mediaKeywords", 255, "Maximum length for Keywords parameter is 255 characters."},
        {"description", 1023, "Maximum length for Description parameter is 1023 characters."},
    };
    for (const auto& c : clipLimits) {
        const char* text = clip->getStringDefault(c.key, "");
        // A text of exactly the limit passes: 255 bytes of title are taken, 256 refused. A missing
        // key reads as empty, and the first text that is too long ends the build.
        if (strlen(text) > c.limit) {
            m_errors->addError(c.message);
            return QN_ERR_CLIP_INFO_TOO_LONG;
        }
    }
    return 0;
}

void CQN_GraphBuilder::addSystemReason(const char* path, int code)
{
    if (code == 0)
        return;
    // The line is added as information under the error before it, so callers add their error
    // first. For EACCES it reads like "out.mp4: Permission denied"; a code of 0 adds nothing.
    const std::string reason = std::string(path) + ": " + strerror(code);
    OS_LogError("GB", __FILE__, __LINE__, "%s", reason.c_str());
    m_errors->addInfo(reason.c_str());
}

OS_Error CQN_GraphBuilder::checkOutputs()
{
    OS_Error err = 0;
    int32_t file = 0, broadcast = 0;
    // Needs m_job and m_isCapture from buildSteps. The file is checked first, then the broadcast
    // settings, then whether the job has an output its kind of input can go to; the first fault
    // found is the one reported.
    m_job->hasFileOutput(&file);
    m_job->hasBroadcastOutput(&broadcast);
    if (file) {
        Bag out;
        if ((err = makeBag(&out.p)) != 0)
            return err;
        m_job->getFileOutput(out);
        const char* name = out->getStringDefault("fileName", "");
        if (!*name) {
            m_errors->addError("Specify an output file name.(Input/Output tab)");
            return QN_ERR_OUTPUT_CONFIG;
        }
        /* Both failures end the job in either front end (the code is not one
         * a run goes on with): they are errors, not warnings. */
        struct stat st;
        if (stat(name, &st) != 0) {
            /* Probe that the path can be created, then leave no trace. A
             * dangling link's file is made where the link points: that
             * place is probed, and named when it fails. */
            const int looped = errno == ELOOP ? ELOOP : 0;
            // The result is an allocated string or null. Null means that name itself is probed;
            // otherwise the text is copied and freed.
            char* end = OS_OutputFileLinkEnd(name);
            const std::string probe = end ? end : name;
            free(end);
            // O_EXCL lets the probe succeed only if it made the file itself, so the unlink below
            // cannot remove a file that was there before.
            const int fd = looped ? -1 : open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0) {
                const int reason = looped ? looped : errno;
                OS_LogError("GB", __FILE__, __LINE__, "Cannot create output file with this path[%s / utf8]", name);
                m_errors->addError("Cannot create output file with this path.");
                addSystemReason(probe.c_str(), reason);
                return QN_ERR_OUTPUT_CONFIG;
            }
            close(fd);
            unlink(probe.c_str());
        } else if (S_ISDIR(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                   access(name, W_OK) != 0) {
            // A file without a single write bit is refused even where access would allow the
            // write, as it does for root. For mode 0444 under root access returns 0 and sets no
            // errno, so EACCES is given as the reason.
            const int reason = S_ISDIR(st.st_mode) ? EISDIR : (access(name, W_OK) != 0 ? errno : EACCES);
            OS_LogError("GB", __FILE__, __LINE__, "Output file path [%s] is a directory or read-only", name);
            m_errors->addError("The output path is a directory or read-only.");
            addSystemReason(name, reason);
            return QN_ERR_OUTPUT_CONFIG;
        }
    }
    if (broadcast) {
        Bag out;
        if ((err = makeBag(&out.p)) != 0)
            return err;
        m_job->getBroadcastOutput(out);
        const char* kind = out->getStringDefault("broadcastOutput", "");
        struct Check
        {
            const char* key;
            const char* message;
        };
        static const Check rtp[] = {{"sdpFileName", "Specify a broadcast SDP file.(Input/Output tab)"},
                                    {"destinationAddress", "Specify a server address.(Input/Output tab)"},
                                    {nullptr, nullptr}};
        static const Check account[] = {{"address", "Specify a server name.(Input/Output tab)"},
                                        {"port", "Specify an HTTP port.(Input/Output tab)"},
                                        {"streamname", "Specify a stream name.(Input/Output tab)"},
                                        {nullptr, nullptr}};
        static const Check password[] = {{"address", "Specify a server name.(Input/Output tab)"},
                                         {"streamname", "Specify a stream name.(Input/Output tab)"},
                                         {nullptr, nullptr}};
        static const Check multicast[] = {{"multicastAddress", "Specify a multicast address.(Input/Output tab)"},
                                          {"streamname", "Specify a stream name.(Input/Output tab)"},
                                          {nullptr, nullptr}};
        static const Check pull[] = {{"streamname", "Specify a stream name.(Input/Output tab)"}, {nullptr, nullptr}};
        const Check* checks = nullptr;
        if (strcmp(kind, "rtp") == 0)
            checks = rtp;
        else if (strcmp(kind, "pushServerAccountBased") == 0)
            checks = account;
        else if (strcmp(kind, "pushServerPasswordOnly") == 0)
            checks = password;
        else if (strcmp(kind, "pushServerMulticast") == 0)
            checks = multicast;
        else if (strcmp(kind, "pullServer") == 0)
            checks = pull;
        // The null key ends each table. A kind that matched no name leaves checks null and the
        // loop does not run.
        for (const Check* c = checks; c && c->key; ++c) {
            // The port is a number, so 0 stands for missing; the other keys are texts and count as
            // missing when empty.
            const bool missing = strcmp(c->key, "port") == 0 ? out->getIntDefault("port", 0) == 0
                                                              : !*out->getStringDefault(c->key, "");
            if (missing) {
                m_errors->addError(c->message);
                return QN_ERR_OUTPUT_CONFIG;
            }
        }
    }
    if (m_isCapture && !file && !broadcast) {
        m_errors->addError("Select an output file or broadcast settings.(Input/Output tab)");
        return QN_ERR_OUTPUT_CONFIG;
    }
    // A file input needs an output file even when it is broadcast too, while a capture may go to a
    // broadcast alone.
    if (!m_isCapture && !file) {
        m_errors->addError("Specify an output file name.(Input/Output tab)");
        return QN_ERR_OUTPUT_CONFIG;
    }
    return 0;
}
