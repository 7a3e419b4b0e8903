/* The engine's side of the status link: starting and stopping the server,
 * and the status refresh that the front ends call every 10 ms. */
#include "CQN_Engine.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <string>

#include "OS_File.h"
#include "OS_Log.h"
#include "QN_BexaAudioFlavour.h"

namespace {

struct CodecName
{
    const char* encoder;
    const char* id;
    const char* name;
};

const CodecName kAudioCodecs[] = {
    {"aac", "aac", "AAC Low Complexity"}, {"aacPlus", "aacPlus", "AACPlus"},
    {"enhancedAacPlus", "enhancedAacPlus", "Enhanced AACPlus"}, {"mp3", "mp3", "MP3"},
    {"amrnb", "amrnb", nullptr}, {"amrwb", "amrwb", nullptr}, {"qcelp", "qcep", nullptr},
    {"bexaAudio", "bexaAudio", nullptr},
};

const CodecName kVideoCodecs[] = {
    {"mpeg4sp", "mp4sp", "MPEG4 4 SVP"}, {"h263", "h263", "H.263 Profile 0"}, {"h264", "h264", "H.264"},
    {"bexaVideo8", "bx8", "Bexa Video 8"}, {"bexaVideo9", "bx9", "Bexa Video 9"},
    {"bexaVideo10", "bx10", "Bexa Video 10"},
};

struct RateName
{
    int32_t rate;
    const char* name;
};

const RateName kAmrNb[] = {{4750, "4.75 kbps AMR Narrow Band "}, {5150, "5.15 kbps AMR Narrow Band "},
                           {5900, "5.9 kbps AMR Narrow Band "},  {6700, "6.7 kbps AMR Narrow Band "},
                           {7400, "7.4 kbps AMR Narrow Band "},  {7950, "7.95 kbps AMR Narrow Band "},
                           {10200, "10.2 kbps AMR Narrow Band "}, {12200, "12.2 kbps AMR Narrow Band "}};

const RateName kAmrWb[] = {{6600, "6.6 kbps AMR Wide Band "},   {8850, "8.85 kbps AMR Wide Band "},
                           {12650, "12.65 kbps AMR Wide Band "}, {14250, "14.25 kbps AMR Wide Band "},
                           {15850, "15.85 kbps AMR Wide Band "}, {18250, "18.25 kbps AMR Wide Band "},
                           {19850, "19.85 kbps AMR Wide Band "}, {23050, "23.05 kbps AMR Wide Band "},
                           {23850, "23.85 kbps AMR Wide Band "}};

template <size_t N> const char* rateName(const RateName (&table)[N], int32_t rate, const char* other)
{
    for (const RateName& r : table)
        if (r.rate == rate)
            return r.name;
    return other;
}

/* Temporary bag of the refresh, released at the end of its scope. */
struct TempBag
{
    explicit TempBag(IFK_ComponentFactory* factory)
    {
        void* object = nullptr;
        if (factory && factory->createInstance(CLSID_CFK_Properties, &object) == 0) {
            p = static_cast<IFK_Properties*>(object);
        }
    }
    ~TempBag() { FK_SafeRelease(p); }
    TempBag(const TempBag&) = delete;
    TempBag& operator=(const TempBag&) = delete;
    IFK_Properties* p = nullptr;
};

} // namespace

/* Quality index of a PSNR: 0 up to 25 dB, then 3.5 per dB, at most 100. */
int32_t QN_QualityIndex(double psnr)
{
    if (psnr <= 25)
        return 0;
    const double q = (psnr - 25) * 3.5;
    return q >= 100 ? 100 : static_cast<int32_t>(q);
}

OS_Error CQN_Engine::startStatusLink()
{
    if (m_statusTable)
        return 0;
    if (!m_factory)
        return OS_ERR_NOT_READY;
    /* 1 */
    void* object = nullptr;
    OS_Error err = m_factory->createInstance(CLSID_CFK_Properties, &object);
    if (err != 0)
        return err;
    m_statusBag = static_cast<IFK_Properties*>(object);
    m_statusTable = new (std::nothrow) CQN_StatusTable(m_factory, &err);
    if (!m_statusTable) {
        stopStatusLink();
        return OS_ERR_OUT_OF_MEMORY;
    }
    m_statusTable->AddRef();
    for (auto& pair : m_streamBags)
        for (IFK_Properties*& bag : pair) {
            object = nullptr;
            if (err == 0 && (err = m_factory->createInstance(CLSID_CFK_Properties, &object)) == 0) {
                bag = static_cast<IFK_Properties*>(object);
            }
        }
    m_playerTable = new (std::nothrow) CQN_PlayerTable();
    if (err != 0 || !m_playerTable) {
        stopStatusLink();
        return err != 0 ? err : OS_ERR_OUT_OF_MEMORY;
    }
    clearStatus();
    /* 2 */
    m_statusServer = new (std::nothrow) snmpInterface(QN_BuildStatusReply, this);
    OS_Error result = m_statusServer ? m_statusServer->start() : OS_ERR_OUT_OF_MEMORY;
    if (result != 0) {
        stopStatusLink();
        OS_LogWarning("SnmpInterface", __FILE__, __LINE__, "Unable to start snmpInterface : QN_Agent not running\n");
        result = OS_ERR_INTERNAL;
    }
    /* 3 */
    m_statusState = 0;
    m_inactive = 0;
    m_completed = 0;
    return result;
}

OS_Error CQN_Engine::stopStatusLink()
{
    if (!m_statusTable) {
        /* A partly made link is taken down all the same. */
        FK_SafeRelease(m_statusBag);
        for (auto& pair : m_streamBags)
            for (IFK_Properties*& bag : pair)
                FK_SafeRelease(bag);
        delete m_playerTable;
        m_playerTable = nullptr;
        delete m_statusServer;
        m_statusServer = nullptr;
        return 0;
    }
    for (auto& pair : m_streamBags)
        for (IFK_Properties*& bag : pair)
            FK_SafeRelease(bag);
    delete m_playerTable;
    m_playerTable = nullptr;
    delete m_cpuMeter;
    m_cpuMeter = nullptr;
    OS_Error result = 0;
    if (m_statusServer) {
        result = m_statusServer->stop();
        delete m_statusServer;
        m_statusServer = nullptr;
    }
    FK_SafeRelease(m_statusTable);
    FK_SafeRelease(m_statusBag);
    return result;
}

void CQN_Engine::clearStatus()
{
    if (m_statusBag)
        m_statusBag->clear();
    for (auto& pair : m_streamBags)
        for (IFK_Properties* bag : pair)
            if (bag)
                bag->clear();
    if (m_statusBag)
        m_statusBag->setPointer("streamTable", &m_streamBags);
}

void CQN_Engine::fillStream(int32_t index, bool doAudio, bool doVideo, int32_t audioCpu, int32_t videoCpu,
                            int64_t* total)
{
    IFK_Properties* audioBag = m_streamBags[index][0];
    IFK_Properties* videoBag = m_streamBags[index][1];
    audioBag->clear();
    videoBag->clear();
    audioBag->setInt("audioCPU", audioCpu);
    videoBag->setInt("videoCPU", videoCpu);
    IQN_Audience* audience = nullptr;
    if (!m_session || m_session->getJobElement(index, &audience) != 0 || !audience)
        return;
    TempBag settings(m_factory), audio(m_factory), video(m_factory), stats(m_factory);
    if (!settings.p || !audio.p || !video.p || !stats.p)
        return;
    audience->getProperties(settings.p);
    audience->getAudioEncoder(audio.p);
    audience->getVideoEncoder(video.p);
    const std::string name = settings.p->getStringDefault("audienceName", "");

    int32_t partnerRate = 0, audioRate = 0;
    if (doAudio) {
        audioRate = audio.p->getIntDefault("bitRate", 0);
        audioBag->setInt("audioBitRate", audioRate);
        const char* encoder = audio.p->getStringDefault("audioEncoder", "");
        int32_t sampleRate = 0;
        for (const CodecName& c : kAudioCodecs) {
            if (strcasecmp(encoder, c.encoder) != 0)
                continue;
            audioBag->setString("audioCodecID", c.id);
            if (c.name) {
                audioBag->setString("audioCodecName", c.name);
            } else if (strcmp(c.id, "amrnb") == 0) {
                audioBag->setString("audioCodecName", rateName(kAmrNb, audioRate, "AMR Narrow Band"));
            } else if (strcmp(c.id, "amrwb") == 0) {
                audioBag->setString("audioCodecName", rateName(kAmrWb, audioRate, "AMR Wide Band "));
            } else if (strcmp(c.id, "qcep") == 0) {
                audioBag->setString("audioCodecName", audioRate == 6800 ? "QCELP half-rate" : "QCELP full-rate");
            } else {
                const char* flavour = audio.p->getStringDefault("codecFlavor", QN_DefaultBexaAudioFlavour());
                const char* codec = nullptr;
                int32_t number = 0;
                if (QN_LookupBexaAudioFlavour(flavour, &codec, &number, &partnerRate, &sampleRate)) {
                    char text[160];
                    snprintf(text, sizeof text, "%s %d", codec ? codec : "", number);
                    audioBag->setString("audioCodecName", text);
                    audioBag->setInt("audioBitRate", partnerRate);
                }
            }
            break;
        }
        stats.p->clear();
        if (m_namedObjects)
            m_namedObjects->getProperties((name + "_AUDIO").c_str(), stats.p);
        audioBag->setInt("audioFrequency",
                         sampleRate ? sampleRate : static_cast<int32_t>(stats.p->getDoubleDefault("audioFrequency",
                                                     stats.p->getIntDefault("audioFrequency", 0))));
        audioBag->setInt("audioLatency", m_inactive ? 0 : stats.p->getIntDefault("audioLatency", 0));
        *total += std::max(partnerRate, audioRate);
    } else {
        audioBag->clear();
    }

    if (doVideo) {
        const char* encoder = video.p->getStringDefault("videoEncoder", "");
        for (const CodecName& c : kVideoCodecs)
            if (strcasecmp(encoder, c.encoder) == 0) {
                videoBag->setString("videoCodecID", c.id);
                videoBag->setString("videoCodecName", c.name);
                break;
            }
        const int32_t target = settings.p->getIntDefault("audienceAvgBitRate", 0) - std::max(partnerRate, audioRate);
        videoBag->setInt("videoTargetBitRate", target);
        *total += target;
        stats.p->clear();
        if (m_namedObjects)
            m_namedObjects->getProperties((name + "_VIDEO").c_str(), stats.p);
        videoBag->setInt("videoBitRate", m_inactive ? 0 : target);
        videoBag->setInt("videoLatency", m_inactive ? 0 : stats.p->getIntDefault("videoLatency", 0));
        if (!m_completed) {
            auto statNumber = [&](const char* key) {
                return static_cast<int32_t>(stats.p->getDoubleDefault(key, stats.p->getIntDefault(key, 0)));
            };
            videoBag->setInt("videoFpsAverage", statNumber("fps"));
            videoBag->setInt("videoFpsMax", statNumber("maxFps"));
            videoBag->setInt("videoFpsMin", statNumber("minFps"));
            const double psnr = stats.p->getDoubleDefault("videoPSNR", 0);
            videoBag->setInt("videoQualityIndex",
                             psnr == 0 ? statNumber("videoframeQuality") : QN_QualityIndex(psnr));
        } else {
            for (const char* key : {"videoFpsAverage", "videoFpsMax", "videoFpsMin", "videoQualityIndex"})
                videoBag->setInt(key, 0);
        }
    } else {
        videoBag->clear();
    }
}

OS_Error CQN_Engine::setStatus(int32_t state)
{
    if (!m_statusTable)
        return 0;
    /* 1 */
    if (state != 9)
        m_statusState = state;
    switch (state) {
    case 0:
    case 1:
    case 3:
        m_inactive = 1;
        m_completed = 0;
        break;
    case 5:
        m_inactive = 0;
        m_completed = 0;
        break;
    case 6:
    case 7:
        m_completed = 1;
        break;
    default:
        break;
    }
    /* 2 */
    if (!m_cpuMeter)
        m_cpuMeter = new (std::nothrow) QN_CpuMeter();
    double measured = 0;
    if (!m_cpuMeter || !m_cpuMeter->measure(&measured))
        measured = 0;
    const int32_t load = static_cast<int32_t>(measured);

    /* 3 */
    if (m_session) {
        m_session->getOutputDescription(m_statusBag);
        const bool doAudio = m_statusBag->getBoolDefault("doAudio", 0) != 0;
        const bool doVideo = m_statusBag->getBoolDefault("doVideo", 0) != 0;
        std::string target, compatible;
        m_playerTable->select(doAudio, doVideo, m_streamBags[0][0]->getStringDefault("audioCodecID", " "),
                              m_streamBags[0][1]->getStringDefault("videoCodecID", " "), &target, &compatible);
        m_statusBag->setString("targetPlayer", target.c_str());
        m_statusBag->setString("compatiblePlayers", compatible.c_str());
        int32_t n = m_statusBag->getIntDefault("streamCount", 1);
        /* Eight slots exist whatever the job says. */
        n = n < 0 ? 0 : n > QN_STATUS_STREAMS ? QN_STATUS_STREAMS : n;
        int32_t audioCpu = 0, videoCpu = 0;
        if (m_statusState == 5 && n > 0) {
            if (doAudio && doVideo) {
                audioCpu = load / 10 / n;
                videoCpu = load * 9 / 10 / n;
            } else if (doAudio) {
                audioCpu = load / n;
            } else if (doVideo) {
                videoCpu = load / n;
            }
        }
        int64_t total = 0;
        for (int32_t i = 0; i < n; ++i)
            fillStream(i, doAudio, doVideo, audioCpu, videoCpu, &total);
        const char* output = m_statusBag->getStringDefault("outputFile", nullptr);
        const bool hasOutput = output && strcmp(output, "none") != 0;
        if (m_statusState == 1 || m_statusState == 5) {
            double t = 0;
            if (m_session->getCurrentTime(&t) != 0) {
                m_statusBag->setDouble("timeStamp", 0);
            } else {
                m_statusBag->setDouble("timeStamp", t);
                const int64_t whole = static_cast<int64_t>(t);
                m_statusBag->setInt64("clipSize", hasOutput ? whole * total / 8 : 0);
            }
        } else if (m_statusState == 3) {
            m_statusBag->setDouble("timeStamp", 0);
            m_statusBag->setInt64("clipSize", 0);
        } else if (m_completed && hasOutput) {
            uint64_t length = 0;
            if (OS_FileGetLength64(output, &length) == 0)
                m_statusBag->setInt64("clipSize", static_cast<int64_t>(length));
        }
        if (m_inactive) {
            m_statusBag->setInt64("totalBitRate", 0);
            m_statusBag->setInt64("clipSize", 0);
        } else {
            m_statusBag->setInt64("totalBitRate", total);
        }
    } else {
        /* 4 */
        clearStatus();
    }
    /* 5 */
    m_statusBag->setInt("cpuUsage", load);
    const char* input = m_deviceCache ? m_deviceCache->getName() : nullptr;
    m_statusBag->setString("inputFile", input ? input : "none");
    const char* audioDevice = "none";
    const char* videoDevice = "none";
    void* value = nullptr;
    if (m_deviceCache && m_deviceCache->getAudioIndex() >= 0 &&
        m_audioDeviceNames.find(reinterpret_cast<void*>(static_cast<intptr_t>(m_deviceCache->getAudioIndex())),
                                &value) && value)
        audioDevice = static_cast<const char*>(value);
    value = nullptr;
    if (m_deviceCache && m_deviceCache->getVideoIndex() >= 0 &&
        m_videoDeviceNames.find(reinterpret_cast<void*>(static_cast<intptr_t>(m_deviceCache->getVideoIndex())),
                                &value) && value)
        videoDevice = static_cast<const char*>(value);
    m_statusBag->setString("audioDevice", audioDevice);
    m_statusBag->setString("videoDevice", videoDevice);
    /* 6 */
    m_statusTable->publish(m_statusBag);
    return 0;
}
