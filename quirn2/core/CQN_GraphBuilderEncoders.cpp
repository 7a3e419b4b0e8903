/* CQN_GraphBuilder: audiences and their encoder chains. */
#include "CQN_GraphBuilderParts.h"

#include "ENC_VideoLimits.h"

namespace {

/* A rate held in the 32 bits the settings keep, at the nearer end when
 * it does not fit. */
int32_t saturated(int64_t rate)
{
    // The type is spelled out so that rate and both int limits are compared in 64 bits. An average
    // of -2147483648 less 64000 for sound would be -2147547648 and is held at -2147483648.
    return static_cast<int32_t>(std::clamp<int64_t>(rate, INT32_MIN, INT32_MAX));
}

/* The partner SDK's video coders, which take every picture as it comes. */
bool isPartnerVideoCodec(const char* codec)
{
    // Names are compared without regard to case. A match makes buildVideoEncoderChain leave out
    // the frame-rate converter, and buildAudiences then counts the input's full picture rate.
    return strcasecmp(codec, "bexaVideo8") == 0 || strcasecmp(codec, "bexaVideo9") == 0 ||
           strcasecmp(codec, "bexaVideo10") == 0;
}

/* The line under an MP3 job's refusal: the input's rate and channels, and
 * the rates the advisor takes at the job's bit rate. Its table takes the
 * lowest standard rate itself and rates nearer the next one, so the rates
 * are found by asking it rather than restated here. */
std::string mp3Refusal(CQN_Mp3FormatAdvisor* advisor, int32_t bitRate, int32_t inChannels, int32_t inRate)
{
    // The upper end of the search. The three loops below share one climb in steps of 1 Hz, so the
    // advisor is asked about 384000 times at worst, and only for a job that was already refused.
    constexpr int32_t kHighest = 384000;
    // Two channels are asked for because the caller mixes wider sound to stereo before it asks.
    // Only the result code counts here; the chosen format is dropped.
    const auto takes = [&](int32_t rate) {
        int32_t channels = 0, chosen = 0;
        return advisor->chooseMp3Format(bitRate, 2, rate, &channels, &chosen) == 0;
    };
    int32_t lowest = 1;
    while (lowest <= kHighest && !takes(lowest))
        ++lowest;
    // Finds the gap after the first run of accepted rates. If the advisor took 32000 alone and
    // then nothing below 40000, the first loop would stop at 32001 and the second at 40000.
    int32_t resumed = lowest + 1;
    while (resumed <= kHighest && takes(resumed))
        ++resumed;
    while (resumed <= kHighest && !takes(resumed))
        ++resumed;
    char channels[32];
    if (inChannels == 1 || inChannels == 2)
        snprintf(channels, sizeof channels, "%s", inChannels == 1 ? "mono" : "stereo");
    else
        snprintf(channels, sizeof channels, "%d channels", static_cast<int>(inChannels));
    char rates[96];
    // The piece is set into the middle of the sentence below, which is why two of the forms end in
    // a comma: "takes sound of 32000 Hz, or of 40000 Hz and more, mono or stereo". When no rate
    // was accepted, both loops above were skipped and the first form is used.
    if (lowest > kHighest)
        snprintf(rates, sizeof rates, "no sound at %d bit/s", static_cast<int>(bitRate));
    else if (resumed <= kHighest)
        snprintf(rates, sizeof rates, "sound of %d Hz, or of %d Hz and more,", static_cast<int>(lowest),
                 static_cast<int>(resumed));
    else
        snprintf(rates, sizeof rates, "sound of %d Hz and more,", static_cast<int>(lowest));
    char text[256];
    snprintf(text, sizeof text,
             "The input's sound is %d Hz %s; the MP3 job takes %s mono or stereo (more channels are mixed to "
             "stereo).",
             static_cast<int>(inRate), channels, rates);
    return text;
}

} // namespace

/* ---- encoder chains ---- */

OS_Error CQN_GraphBuilder::publishStatistics(IFK_Unknown* encoder, const std::string& name, bool* published)
{
    OS_Error err = 0;
    *published = false;
    // An encoder without this interface comes back with the query's error and *published false.
    // The caller decides whether that matters: buildAudiences ends the build for a video encoder
    // but lets FK_E_NOINTERFACE pass for an audio one.
    IFK_EncoderStatistics* stats = queryAs<IFK_EncoderStatistics>(encoder, IID_IFK_EncoderStatistics, &err);
    if (!stats)
        return err;
    err = m_namedObjects->registerObject(name.c_str(), stats);
    // The object is registered under its name before the encoder is given the table's handle, so
    // the entry exists by the time the encoder can report to it.
    if (err == 0)
        err = stats->SetStatisticsTarget(m_namedObjects->getHandle());
    stats->Release();
    if (err == 0) {
        // The name is kept only when both steps went through, so m_statisticsNames lists no
        // encoder whose statistics were not set up.
        m_statisticsNames.push_back(name);
        *published = true;
    }
    return err;
}

std::string CQN_GraphBuilder::videoLimitBroken(IFK_Properties* video)
{
    // An empty answer means that no broken limit was found, which includes a coder that the lookup
    // does not know; coder is read only after the lookup succeeded.
    ENC_VideoCoder coder;
    if (!ENC_VideoCoderOf(video->getStringDefault("videoEncoder", ""), &coder))
        return std::string();
    /* The pictures the encoder is given: H.264 codes them padded to whole
     * macroblocks, at the frame-rate converter's rate. */
    int32_t width = m_videoWidth, height = m_videoHeight;
    if (coder == ENC_CODER_H264) {
        // Adding 15 and clearing the low four bits rounds up to a multiple of 16: 1080 becomes
        // 1088, while 1920 stays 1920.
        width = (width + 15) & ~15;
        height = (height + 15) & ~15;
    }
    double rate = video->getDoubleDefault("maxFrameRate", 30.0);
    // The lower of the two rates reaches the encoder: input at 25 pictures a second under a
    // maximum of 30 counts as 25. An input rate of 0 is unknown and leaves the maximum.
    if (m_videoFrameRate > 0 && m_videoFrameRate < rate)
        rate = m_videoFrameRate;
    std::string message;
    // The bit rate is looked at only when size and picture rate are within the limits, so the
    // message names the first limit broken.
    if (ENC_CheckVideoLimits(coder, width, height, rate, &message) == 0) {
        /* The rate and buffer the encoder is given. */
        const int64_t bitRate = video->getIntDefault("bitRate", 0);
        // Milliseconds times bits a second, over 1000, gives bits: 500 ms at 2000000 bit/s is
        // 1000000. bitRate is 64 bits wide, so the product does not overflow before the division.
        const int64_t buffer = video->getIntDefault("vbvSizeInMs", 1000) * bitRate / 1000;
        // A buffer that comes to 0 is taken as one second's worth, the bit rate itself.
        ENC_CheckVideoBitRate(coder, bitRate, buffer ? buffer : bitRate, &message);
    }
    return message;
}

OS_Error CQN_GraphBuilder::buildAudiences(IFK_Properties* encoding, IFK_Properties* exportSettings,
                                          const char* exportType)
{
    OS_Error err = 0;
    // What an earlier build left is released and forgotten first, so that building again does not
    // add its encoders to the old ones.
    for (IFK_Unknown* e : m_videoEncoders)
        e->Release();
    for (IFK_Unknown* e : m_audioEncoders)
        e->Release();
    for (IFK_Properties* b : m_audioSettings)
        b->Release();
    m_videoEncoders.clear();
    m_audioEncoders.clear();
    m_audioSettings.clear();
    m_videoLevels.clear();
    m_audioGroups.clear();
    m_audioGroupTable.clear();
    m_lastAudioGroup = 0;
    // These flags are only ever switched on by the audiences below, so one fitting audience is
    // enough; they decide the brands at the end.
    m_r5Audio = m_r5Video = m_h264 = false;

    /* Audiences sorted by audio rate, equal rates in job order. */
    std::list<std::pair<int32_t, IQN_Audience*>> order;
    for (int32_t i = 0; i < m_audienceCount; ++i) {
        IQN_Audience* audience = nullptr;
        if ((err = m_job->getAudience(i, &audience)) != 0)
            break;
        Bag audio;
        int32_t rate = 0;
        if (makeBag(&audio.p) == 0) {
            audience->getAudioEncoder(audio);
            rate = audio->getIntDefault("bitRate", 0);
        }
        // The walk goes past equal rates, which keeps those in job order: 64000, 32000 and another
        // 64000 become 32000, the first 64000, the second. The rising order matters to
        // chooseAudioFormat, which tries each audience on the format chosen before it.
        auto it = order.begin();
        while (it != order.end() && it->first <= rate)
            ++it;
        order.insert(it, {rate, audience});
    }
    /* The job keeps the audiences: getAudience hands them out without a
     * reference. */
    if (err != 0)
        return err;

    const char* rateControl = encoding->getStringDefault("rateControlMode", "");
    const bool cbr = strcmp(rateControl, "cbr") == 0;
    int32_t partnerAudioRate = 0;
    for (auto& entry : order) {
        IQN_Audience* audience = entry.second;
        Bag props, video, audio;
        if ((err = makeBag(&props.p)) != 0)
            break;
        audience->getProperties(props);
        const std::string audienceName = props->getStringDefault("audienceName", "");
        if ((err = makeBag(&video.p)) != 0)
            break;
        audience->getVideoEncoder(video);
        // The audience's own properties join the encoder's settings in one bag, which then serves
        // the chain, the limit check and the preview rate below.
        props->copyTo(video);
        video->setInt("numberOfPass", encoding->getIntDefault("numberOfPass", 1));
        // With several audiences the same pictures from m_videoChainEnd feed several chains. A
        // filter that changed them in place would spoil them for the others, so this is allowed
        // for a lone audience only.
        video->setBool("canModifySamples", m_audienceCount == 1);
        if (strcmp(rateControl, "vbr") == 0 && m_audienceCount > 1) {
            m_errors->addError("VBR cannot be used when there is more than 1 audience in a job.(Audio/Video Streams tab)");
            err = QN_ERR_VBR_MULTIPLE_AUDIENCES;
            break;
        }
        video->setString("rateControlMode", rateControl);
        /* The job file's schema lets the rate be an empty text: no rate
         * given, so the default rate (its other values it bounds itself). */
        if (m_hasVideo && !jobNumber(video, "maxFrameRate").given)
            video->setDouble("maxFrameRate", 30.0);
        if ((err = makeBag(&audio.p)) != 0)
            break;
        audience->getAudioEncoder(audio);
        // The prefilter settings go into the same bag because buildAudioEncoderChain reads
        // audioGain and audioBalance from it.
        m_job->getAudioPreFilters(audio);
        props->copyTo(audio);

        int32_t audioRate = 0;
        if (m_hasAudio) {
            const char* codec = audio->getStringDefault("audioEncoder", "");
            if (strcasecmp(codec, "bexaAudio") == 0)
                QN_GetBexaAudioFlavour(audio->getStringDefault("codecFlavor", QN_BEXA_DEFAULT_AUDIO_FLAVOUR), nullptr,
                                       nullptr, nullptr, &partnerAudioRate, nullptr);
            if (strcasecmp(codec, "aac") == 0 || strcasecmp(codec, "amrnb") == 0 || strcasecmp(codec, "amrwb") == 0)
                m_r5Audio = true;
            audioRate = audio->getIntDefault("bitRate", 0);
        } else {
            // A stream that is absent does not stand in the way of the 3gp5 brand, so no sound
            // counts like a fitting codec. The branch without video does the same for m_r5Video.
            m_r5Audio = true;
        }
        const char* videoCodec = video->getStringDefault("videoEncoder", "");
        // This switches video off for the session, not just for this audience: the audiences after
        // it in the sorted order and the pass mode in buildSteps see the cleared flag too.
        if (strcasecmp(videoCodec, "noVideo") == 0)
            m_hasVideo = 0;
        const int32_t avg = props->getIntDefault("audienceAvgBitRate", 100000);
        const int32_t max = props->getIntDefault("audienceMaxBitRate", 100000);
        const std::string videoName = audienceName + "_VIDEO";
        const std::string audioName = audienceName + "_AUDIO";
        if (m_hasVideo) {
            /* Reckoned in 64 bits, then read as the unsigned 32-bit number
             * it always was (a negative budget passes here): audience rates
             * near the ends of their range overflow 32 bits. */
            const uint32_t budget =
                static_cast<uint32_t>(QN_VideoRoom(cbr, avg, max, int64_t{audioRate} + partnerAudioRate));
            // A room of 7999 is refused if the minimum is the 8000 that the message names, while
            // -1 reads as 4294967295 and passes on to the audio rate test further down.
            if (budget < QN_MIN_VIDEO_ROOM) {
                m_errors->addError("Video bit rate must be 8000 bps or more (Audio/Video Streams tab)");
                err = QN_ERR_VIDEO_BIT_RATE;
                break;
            }
            if (strcasecmp(videoCodec, "mpeg4sp") == 0 || strcasecmp(videoCodec, "h263") == 0)
                m_r5Video = true;
            else if (strcasecmp(videoCodec, "h264") == 0)
                m_h264 = true;
            // What is left of the audience's rate once the sound has its share: 100000 with 32000
            // of sound gives 68000 for video. The same figure goes under several keys;
            // videoLimitBroken, for one, reads bitRate.
            const int32_t videoAvg = saturated(int64_t{avg} - audioRate);
            const int32_t videoMax = saturated(int64_t{max} - audioRate);
            video->setInt("audienceAvgBitRate", videoAvg);
            video->setInt("bitRate", videoAvg);
            video->setInt("averageBitRate", videoAvg);
            video->setInt("audienceMaxBitRate", videoMax);
            video->setInt("maxBitRate", videoMax);
            if (strcasecmp(videoCodec, "mpeg4sp") == 0 || strcasecmp(videoCodec, "h263") == 0) {
                video->setString("transformType", "mpeg4VideoEncoder");
            } else if (strcasecmp(videoCodec, "h264") == 0) {
                video->setString("transformType", "H264VideoEncoder");
            } else if (isPartnerVideoCodec(videoCodec)) {
                video->setString("transformType", "bexaVideoEncoder");
                if ((err = addPartnerKeys(video, exportSettings)) != 0)
                    break;
            } else {
                // An unknown name is only logged here. transformType is left as it was, and
                // building the chain decides the outcome.
                OS_LogWarning("GB", __FILE__, __LINE__, "Unknown Video encoder type = [%s]", videoCodec);
            }
            IFK_Unknown* encoder = nullptr;
            // Cleared beforehand so that what addMissingLibrary finds after a failure belongs to
            // this chain and not to an earlier one.
            OS_LibraryClearFailure();
            err = buildVideoEncoderChain(m_graph, video, m_videoChainEnd, &encoder);
            OS_LogInfo("GB", __FILE__, __LINE__, "initVideoEncoder returned %d", static_cast<int>(err));
            if (err != 0) {
                // For H.263 a bad parameter is put down to the picture size, as that coder takes a
                // few fixed sizes only. Other failures are explained by the limit check below.
                if (strcasecmp(videoCodec, "h263") == 0 && err == OS_ERR_BAD_PARAMETER) {
                    err = QN_ERR_H263_RESIZE;
                    m_errors->addError(
                        "Video resize must be one of CIF, QCIF, or SQCIF when using H.263.(Filters tab)");
                } else {
                    err = QN_ERR_VIDEO_BIT_RATE;
                    // The chain's code does not say which setting was at fault, so the settings
                    // are held against the coder's limits afterwards. A limit found becomes the
                    // message itself; otherwise the input file is looked to for a reason.
                    const std::string limit = videoLimitBroken(video);
                    m_errors->addError(limit.empty() ? "Unknown error " : limit.c_str());
                    /* A damaged header can make the input's pictures
                     * unusable for the chain; it is then the reason. */
                    if (limit.empty())
                        addInputFileReason();
                    addMissingLibrary(m_errors);
                }
                break;
            }
            // The list takes over the reference that the chain handed out. It is stored before
            // anything else can fail, so a later break does not lose it, and the level is stored
            // at the same index.
            m_videoEncoders.push_back(encoder);
            m_videoLevels.push_back(video->getStringDefault("level", "Automatic"));
            IFK_PreviewSource* preview = queryAs<IFK_PreviewSource>(encoder, IID_IFK_PreviewSource, &err);
            if (!preview)
                break;
            int32_t index = 0;
            PreviewInput* in = nullptr;
            IFK_MediaType* format = nullptr;
            // Each step runs only if the one before it succeeded, and control still reaches the
            // releases below. The input is told the format before the encoder gets it as its
            // output, so that it knows what the first picture looks like.
            err = m_filteredSwitch->addInput(&index, &in);
            if (err == 0)
                err = preview->GetPreviewFormat(&format);
            if (err == 0)
                err = in->WriteFormat(format);
            if (err == 0)
                err = preview->SetPreviewOutput(static_cast<IFK_SampleReceiver*>(in));
            FK_SafeRelease(format);
            if (in)
                in->Release();
            preview->Release();
            if (err != 0)
                break;
            bool published = false;
            if ((err = publishStatistics(encoder, videoName, &published)) != 0)
                break;
            /* The frame-rate converter hands the encoder at most maxFrameRate
             * pictures a second, the partner encoders take every picture. */
            double rate = m_videoFrameRate;
            const double most = video->getDoubleDefault("maxFrameRate", 30.0);
            // With input at 30 and a maximum of 15 the rate is 15, or 30 for a partner encoder. An
            // unknown input rate takes the maximum.
            if (!isPartnerVideoCodec(videoCodec) && most > 0 && (rate <= 0 || most < rate))
                rate = most;
            // The time of one picture in seconds, kept under the statistics name: 25 pictures a
            // second give 0.04. Without a known rate there is no entry.
            if (published && rate > 0)
                m_picturePeriods[videoName] = 1.0 / rate;
        } else {
            m_r5Video = true;
        }
        /* 8 */
        if (QN_VideoRoom(cbr, avg, max, std::max(audioRate, partnerAudioRate)) < 0) {
            m_errors->addError("Audio encoder bit rate is greater than audience bit rate");
            err = QN_ERR_VIDEO_BIT_RATE;
            break;
        }
        /* 9 */
        if (m_hasAudio) {
            const char* codec = audio->getStringDefault("audioEncoder", "");
            static const char* const family[] = {"aac", "aacPlus", "enhancedAacPlus", "mp3", "amrnb", "amrwb", "qcelp"};
            bool known = false;
            for (const char* c : family)
                known = known || strcasecmp(codec, c) == 0;
            if (known) {
                audio->setString("transformType", "audioEncoder");
            } else if (strcasecmp(codec, "bexaAudio") == 0) {
                audio->setString("transformType", "bexaAudioEncoder");
                if ((err = addPartnerKeys(audio, exportSettings)) != 0)
                    break;
            } else {
                OS_LogWarning("GB", __FILE__, __LINE__, "Unknown Audio encoder type = [%s]", codec);
            }
            IFK_Unknown* encoder = nullptr;
            int32_t group = 1;
            OS_LibraryClearFailure();
            // Emptied so that a reason left by an earlier audience is not shown for this one. The
            // MP3 branch of the chain fills it.
            m_audioRefusal.clear();
            err = buildAudioEncoderChain(m_graph, audio, m_audioChainEnd, &encoder, &group);
            if (err != 0) {
                // A code of the family has a text of its own and is passed on as it is. Others
                // become the general configuration error, with a missing library named if there
                // was one.
                if (inFamily(err)) {
                    m_errors->addError(QN_GetResultText(err));
                    if (!m_audioRefusal.empty())
                        m_errors->addInfo(m_audioRefusal.c_str());
                } else {
                    m_errors->addError("Audio encoder configuration error.");
                    addMissingLibrary(m_errors);
                    err = QN_ERR_AUDIO_ENCODER_CONFIG;
                }
                break;
            }
            m_audioEncoders.push_back(encoder);
            // The local bag lets go of its reference at the end of the round, so the list needs
            // one of its own. The bag now holds what the chain settled: sampling rate, channel
            // mode and frame size. Encoder, settings and group share one index.
            audio->AddRef();
            m_audioSettings.push_back(audio.p);
            m_audioGroups.push_back(group);
            bool published = false;
            OS_Error r = publishStatistics(encoder, audioName, &published);
            // Statistics are optional for an audio encoder: one that does not offer them is kept,
            // while a failed registration ends the build.
            if (r != 0 && r != FK_E_NOINTERFACE) {
                err = r;
                break;
            }
        }
    }
    // Encoders made before the failure stay in the lists; the next call or the destructor releases
    // them.
    if (err != 0)
        return err;

    // Each brand is written with a space after it. AAC with H.263 in a hinted file gives "3gp5
    // 3gp6 ", while AAC with H.264 in every audience and progressive download gives "3gp6 avc1 ".
    if (strcmp(exportType, "3gppv6sr") == 0 || strcmp(exportType, "3gppv6mr") == 0) {
        if (m_r5Audio && m_r5Video)
            m_compatibleBrands += "3gp5 ";
        if (exportSettings->getBoolDefault("progressiveDownload", 0) ||
            exportSettings->getBoolDefault("hinted", 0))
            m_compatibleBrands += "3gp6 ";
        if (m_h264)
            m_compatibleBrands += "avc1 ";
    }
    return 0;
}

OS_Error CQN_GraphBuilder::buildVideoEncoderChain(IFK_FilterGraph* graph, IFK_Properties* settings,
                                                  IFK_Unknown* upstream, IFK_Unknown** encoder)
{
    OS_Error err = 0;
    IFK_Unknown* up = upstream;
    // addFilter is given the address of up to move it on to the filter it adds. up therefore owns
    // a reference from the start, and the one release at the end fits whichever filter it then
    // points to.
    up->AddRef();
    const char* codec = settings->getStringDefault("videoEncoder", "");
    const bool partner = isPartnerVideoCodec(codec);
    IFK_Unknown* queue = nullptr;
    IFK_Unknown* made = nullptr;
    // The loop runs once; break is the way out to the common releases below from any step that
    // fails.
    do {
        if (!partner) {
            Bag keys;
            if ((err = makeBag(&keys.p)) != 0)
                break;
            keys->setString("transformType", "frameRateConverter");
            // Holds the pictures to the audience's maximum before they reach the encoder, which is
            // the rate videoLimitBroken and m_picturePeriods reckon with.
            keys->setDouble("framerateConverterFramerate", settings->getDoubleDefault("maxFrameRate", 30.0));
            keys->setBool("canModifySamples", settings->getBoolDefault("canModifySamples", 0));
            if ((err = addFilter(graph, keys, true, &up)) != 0)
                break;
        }
        {
            Bag keys;
            if ((err = makeBag(&keys.p)) != 0)
                break;
            keys->setString("transformType", "sampleQueue");
            keys->setBool("waitWhenFull", 1);
            keys->setInt("queueLength", 20);
            if ((err = createTransform(keys, &queue)) != 0 || (err = setFilterAllocator(queue, m_pool)) != 0)
                break;
        }
        if (m_computePSNR)
            settings->setBool("computePSNR", 1);
        Bag copy;
        if ((err = makeBag(&copy.p)) != 0)
            break;
        // The encoder is made from a copy, so what happens to that bag does not reach settings,
        // which buildAudiences goes on reading for the level and the frame rate. The PSNR switch
        // must be set before the copy to be part of it.
        settings->copyTo(copy);
        if ((err = createTransform(copy, &made)) != 0 || (err = setFilterAllocator(made, m_pool)) != 0)
            break;
        // With the setting on, the queue stands between the last filter and the encoder. By
        // default the two are connected directly and the queue is released below.
        if (OS_ConfigGetBool8ByName("samplequeue", 0)) {
            if ((err = graph->connect(up, queue)) != 0 || (err = graph->connect(queue, made)) != 0)
                break;
        } else if ((err = graph->connect(up, made)) != 0) {
            break;
        }
    } while (false);
    FK_SafeRelease(up);
    FK_SafeRelease(queue);
    // *encoder is written on success only, so the caller must set its pointer to null beforehand.
    if (err != 0) {
        FK_SafeRelease(made);
        return err;
    }
    *encoder = made;
    return 0;
}

OS_Error CQN_GraphBuilder::chooseAudioFormat(int32_t aacKind, IFK_Properties* settings, int32_t inputChannels,
                                             int32_t inputSampleRate, int32_t* channels, int32_t* sampleRate,
                                             int32_t* groupId)
{
    // Numbers start at 1 and follow the table's size, which only grows until buildAudiences clears
    // it whole, so none is given twice. That leaves 0 in m_lastAudioGroup to mean that there is no
    // group yet.
    auto newGroup = [&](int32_t c, int32_t r) {
        const int32_t id = static_cast<int32_t>(m_audioGroupTable.size()) + 1;
        m_audioGroupTable[id] = AudioGroup{id, c, r};
        m_lastAudioGroup = id;
        *groupId = id;
    };
    // A channel count set by the job fixes the format, and the capabilities are not asked. Two
    // audiences both set to stereo at 44100 Hz meet in the same group; a new pair opens another.
    if (*channels != 0) {
        for (const auto& g : m_audioGroupTable) {
            if (g.second.channels == *channels && g.second.sampleRate == *sampleRate) {
                *groupId = g.first;
                return 0;
            }
        }
        newGroup(*channels, *sampleRate);
        return 0;
    }
    const int32_t bitRate = settings->getIntDefault("bitRate", 64000);
    if (!m_capabilities)
        return OS_ERR_NULL_POINTER;
    auto last = m_audioGroupTable.find(m_lastAudioGroup);
    if (m_lastAudioGroup != 0 && last != m_audioGroupTable.end()) {
        *channels = last->second.channels;
        *sampleRate = last->second.sampleRate;
        // channels and sampleRate go in as the format of the last group and come out as the one
        // chosen, so audiences settle on a common format where their bit rates allow it.
        if (m_capabilities->choose(aacKind, bitRate, inputChannels, inputSampleRate, channels, sampleRate) != 0) {
            *channels = 0;
            *sampleRate = 0;
            // The last group's format was refused, so the question is put again with both values
            // at 0, which leaves the choice open.
            const OS_Error err =
                m_capabilities->choose(aacKind, bitRate, inputChannels, inputSampleRate, channels, sampleRate);
            if (err != 0)
                return err;
        }
        // Either try may end at the last group's format, and the audience then shares that group.
        // If an audience at 64000 bit/s keeps the format that one at 32000 chose as group 1, both
        // carry id 1.
        if (*channels == last->second.channels && *sampleRate == last->second.sampleRate) {
            *groupId = last->first;
            return 0;
        }
        newGroup(*channels, *sampleRate);
        return 0;
    }
    // No group exists yet: this audience, the one with the lowest rate of those left to choose
    // freely, sets the format that the next ones try first.
    const OS_Error err = m_capabilities->choose(aacKind, bitRate, inputChannels, inputSampleRate, channels, sampleRate);
    if (err != 0)
        return err;
    newGroup(*channels, *sampleRate);
    return 0;
}

OS_Error CQN_GraphBuilder::buildAudioEncoderChain(IFK_FilterGraph* graph, IFK_Properties* settings,
                                                  IFK_Unknown* upstream, IFK_Unknown** encoder, int32_t* groupId)
{
    OS_Error err = 0;
    // The job gives the rate in kHz: 44.1 becomes 44100. Without the setting the rate is 0, which
    // means not yet chosen.
    int32_t rate = static_cast<int32_t>(settings->getDoubleDefault("samplingRate", 0) * 1000.0);
    int32_t channels = 0;
    *groupId = 1;

    /* Probe the format reaching the encoder. */
    int32_t inChannels = 0, inRate = 0;
    {
        // A filter is hung on the chain for a moment just to learn what sound arrives there. It is
        // taken out of the graph again even if connecting failed, so it does not stay behind as a
        // second receiver.
        QN_AudioPreviewFilter* probe = new (std::nothrow) QN_AudioPreviewFilter(m_factory);
        if (!probe)
            return OS_ERR_OUT_OF_MEMORY;
        probe->AddRef();
        err = graph->connect(upstream, static_cast<IFK_OutputStream*>(probe));
        if (err == 0)
            probe->getFormat(&inChannels, &inRate);
        graph->remove(static_cast<IFK_OutputStream*>(probe));
        probe->Release();
        if (err != 0)
            return err;
    }
    // Another value, or none, leaves channels at 0, which lets chooseAudioFormat pick the count.
    if (settings->equalsString("channelMode", "mono"))
        channels = 1;
    else if (settings->equalsString("channelMode", "stereo"))
        channels = 2;

    const char* codec = settings->getStringDefault("audioEncoder", "none");
    int32_t frameSize = 0;
    bool forceMono = false;
    if (strcasecmp(codec, "aac") == 0) {
        err = chooseAudioFormat(0, settings, inChannels, inRate, &channels, &rate, groupId);
        // The samples per channel in one coded frame: 1024 for plain AAC and twice that for the
        // two kinds below, whose band replication doubles the output rate.
        frameSize = 1024;
    } else if (strcasecmp(codec, "aac-he") == 0 || strcasecmp(codec, "aacPlus") == 0) {
        err = chooseAudioFormat(1, settings, inChannels, inRate, &channels, &rate, groupId);
        frameSize = 2048;
    } else if (strcasecmp(codec, "enhancedAacPlus") == 0) {
        err = chooseAudioFormat(2, settings, inChannels, inRate, &channels, &rate, groupId);
        frameSize = 2048;
    } else if (strcasecmp(codec, "amrnb") == 0 || strcasecmp(codec, "qcelp") == 0) {
        // This speech format has one fixed form, so the job's own channel mode and rate are
        // overridden. 160 samples at 8000 Hz are 20 ms, as are the 320 at 16000 Hz below. No group
        // is looked up and *groupId stays 1.
        channels = 1;
        rate = 8000;
        frameSize = 160;
        forceMono = true;
    } else if (strcasecmp(codec, "amrwb") == 0) {
        channels = 1;
        rate = 16000;
        frameSize = 320;
        forceMono = true;
    } else if (strcasecmp(codec, "mp3") == 0) {
        void* object = nullptr;
        if ((err = m_factory->createInstance(CLSID_CQN_Mp3FormatAdvisor, &object)) != 0)
            return err;
        // The void pointer is read as IFK_Unknown first and narrowed from there, since the
        // compiler may have to adjust the address between the two types.
        CQN_Mp3FormatAdvisor* advisor = static_cast<CQN_Mp3FormatAdvisor*>(static_cast<IFK_Unknown*>(object));
        /* The encoder codes mono or stereo: a sound of more channels is
         * mixed to stereo by the converter below, as for the other
         * encoders, and the format is chosen for that stereo. */
        const int32_t bitRate = settings->getIntDefault("bitRate", 128000);
        // Six channels are asked for as 2; mono stays 1.
        const int32_t mixedChannels = inChannels > 2 ? 2 : inChannels;
        const OS_Error r = advisor->chooseMp3Format(bitRate, mixedChannels, inRate, &channels, &rate);
        if (r != 0)
            m_audioRefusal = mp3Refusal(advisor, bitRate, inChannels, inRate);
        // Released only after mp3Refusal, which puts its questions to the same advisor.
        // buildAudiences shows the text under the error for the code returned here.
        advisor->Release();
        if (r != 0)
            return QN_ERR_AUDIO_INPUT_INCOMPATIBLE;
        frameSize = 1152;
    }
    // A codec without a branch above, such as bexaAudio, arrives here with no error, a frame size
    // of 0 and the job's own rate and channels.
    if (err != 0)
        return err;
    settings->setString("channelMode", channels == 1 || forceMono ? "mono" : "stereo");
    settings->setBool("useAutomaticBandwidth", 0);
    settings->setInt("manualBandwidth", rate);
    settings->setInt("frameSize", frameSize);

    IFK_Unknown* queue = nullptr;
    IFK_Unknown* converter = nullptr;
    IFK_Unknown* level = nullptr;
    IFK_Unknown* made = nullptr;
    do {
        Bag q, c, copy;
        if ((err = makeBag(&q.p)) != 0 || (err = makeBag(&c.p)) != 0 || (err = makeBag(&copy.p)) != 0)
            break;
        q->setString("transformType", "sampleQueue");
        q->setBool("waitWhenFull", 1);
        q->setInt("queueLength", 20);
        c->setString("transformType", "sampleRateConverter");
        if (rate != 0) {
            // From here on the bag holds the rate in Hz, not in the kHz read at the top. The same
            // bag must not go through this method twice: 44100 would be read as 44100000. A rate
            // of 0 is not written, which leaves the converter without a target.
            settings->setInt("samplingRate", rate);
            c->setInt("samplingRate", rate);
        }
        /* The encoders take exactly the channel count they are set up for
         * (mono speech is the commonest source of a stereo job): the
         * converter maps the source's channels to it. */
        const int32_t encoderChannels = forceMono ? 1 : channels;
        // Mono sound for a stereo encoder sets 2 here. Equal counts need no mapping, and a count
        // still at 0, as for a partner codec without a channel mode, is not passed on.
        if ((encoderChannels == 1 || encoderChannels == 2) && inChannels > 0 && encoderChannels != inChannels)
            c->setInt("numChannels", encoderChannels);
        // The copy comes after the last change to settings, since the encoder is set up from it
        // and would otherwise lack the rate, the channel mode or the frame size.
        settings->copyTo(copy);
        if ((err = createTransform(q, &queue)) != 0 || (err = setFilterAllocator(queue, m_pool)) != 0 ||
            (err = createTransform(c, &converter)) != 0 || (err = setFilterAllocator(converter, m_pool)) != 0 ||
            (err = createTransform(copy, &made)) != 0 || (err = setFilterAllocator(made, m_pool)) != 0)
            break;
        // In this chain the queue stands before the converter, directly behind the shared
        // prefilters; by default the converter is connected to them itself.
        if (OS_ConfigGetBool8ByName("samplequeue", 0)) {
            if ((err = graph->connect(upstream, queue)) != 0 || (err = graph->connect(queue, converter)) != 0)
                break;
        } else if ((err = graph->connect(upstream, converter)) != 0) {
            break;
        }
        const int32_t gain = settings->getIntDefault("audioGain", 0);
        const int32_t balance = settings->getIntDefault("audioBalance", 0);
        // The level filter is added only if there is something to change. It stands after the
        // converter and so works on the sound in the encoder's own rate and channels.
        if (gain != 0 || balance != 0) {
            Bag l;
            if ((err = makeBag(&l.p)) != 0)
                break;
            l->setString("transformType", "audioFilter");
            l->setInt("audioGain", gain);
            l->setInt("audioBalance", balance);
            if ((err = createTransform(l, &level)) != 0 || (err = setFilterAllocator(level, m_pool)) != 0 ||
                (err = graph->connect(converter, level)) != 0 || (err = graph->connect(level, made)) != 0)
                break;
        } else if ((err = graph->connect(converter, made)) != 0) {
            break;
        }
    } while (false);
    FK_SafeRelease(queue);
    FK_SafeRelease(converter);
    FK_SafeRelease(level);
    // As in the video chain, the caller receives the encoder's reference on success only; after a
    // failure it is released here and *encoder is left untouched.
    if (err != 0) {
        FK_SafeRelease(made);
        return err;
    }
    *encoder = made;
    return 0;
}
