/* Job checks before encoding. */
#include "CQN_JobChecker.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include "CQN_ExportTypeList.h"
#include "ENC_VideoLimits.h"
#include "OS_Config.h"
#include "QN_BexaMediaSinkEncoder.h"
#include "QN_FileIdentity.h"
#include "QN_Results.h"

int64_t QN_VideoRoom(bool cbr, int64_t average, int64_t maximum, int64_t audioRate)
{
    return (cbr ? average : maximum) - audioRate;
}

namespace {

/* The bags of one check, made together and released at the end. */
class BagSet
{
public:
    ~BagSet()
    {
        for (IFK_Properties*& bag : m_bags)
            FK_SafeRelease(bag);
    }
    /* 0, or the first failure of the factory (1013 without one). */
    OS_Error create(IFK_ComponentFactory* factory)
    {
        if (!factory)
            return OS_ERR_NULL_POINTER;
        for (IFK_Properties*& bag : m_bags) {
            void* object = nullptr;
            const OS_Error result = factory->createInstance(CLSID_CFK_Properties, &object);
            bag = static_cast<IFK_Properties*>(object);
            if (result != 0)
                return result;
        }
        return 0;
    }
    IFK_Properties* slot(int i) { return m_bags[i]; }

private:
    IFK_Properties* m_bags[7] = {};
};

/* The text under key of a bag ("" when absent). */
std::string textOf(IFK_Properties* bag, const char* key)
{
    const char* text = nullptr;
    return bag->getString(key, &text) && text ? text : "";
}

bool isSize(int32_t width, int32_t height, int32_t w, int32_t h) { return width == w && height == h; }

/* True when the audience leaves its H.264 coder room (as the session
 * reckons it) and the coder takes its video rate (the audience's average
 * rate less the audio's, what the coder is given) and the buffer of its
 * "vbvSizeInMs"; otherwise false with the reason. */
bool h264RateFits(bool audio, bool cbr, IQN_Audience* audience, IFK_Properties* audioBag, IFK_Properties* settings,
                  IFK_Properties* videoBag, std::string* reason)
{
    audience->getProperties(settings);
    int64_t audioRate = 0, partnerAudioRate = 0;
    if (audio) {
        audience->getAudioEncoder(audioBag);
        audioRate = audioBag->getIntDefault("bitRate", 0);
        if (strcasecmp(audioBag->getStringDefault("audioEncoder", ""), "bexaAudio") == 0) {
            int32_t flavourRate = 0;
            QN_GetBexaAudioFlavour(audioBag->getStringDefault("codecFlavor", QN_BEXA_DEFAULT_AUDIO_FLAVOUR), nullptr,
                                   nullptr, nullptr, &flavourRate, nullptr);
            partnerAudioRate = flavourRate;
        }
    }
    const int64_t average = settings->getIntDefault("audienceAvgBitRate", 100000);
    const int64_t maximum = settings->getIntDefault("audienceMaxBitRate", 100000);
    if (QN_VideoRoom(cbr, average, maximum, audioRate + partnerAudioRate) < QN_MIN_VIDEO_ROOM) {
        *reason = "Video bit rate must be 8000 bps or more (Audio/Video Streams tab)";
        return false;
    }
    const int64_t videoRate = average - audioRate;
    const int64_t buffer = videoBag->getIntDefault("vbvSizeInMs", 1000) * videoRate / 1000;
    return ENC_CheckVideoBitRate(ENC_CODER_H264, videoRate, buffer ? buffer : videoRate, reason) == 0;
}

/* A live RTP broadcast sends each stream to the destination port and the
 * port after it (RTCP), the next stream two ports higher: the highest first
 * port that leaves room for an audio and a video stream is 65532, as the
 * editor's port field allows. */
const int64_t kLowestDestinationPort = 1;
const int64_t kHighestDestinationPort = 65532;

/* The RTP broadcast's destination port: 0 when the job has none or its
 * port is in range (a port not given at all is the output's default),
 * else 0x100078 with the output message and the reason. */
OS_Error checkDestinationPort(IFK_ComponentFactory* factory, IFK_ErrorList* errors, IQN_Job* job)
{
    int32_t broadcast = 0;
    OS_Error result = job->hasBroadcastOutput(&broadcast);
    if (result != 0 || !broadcast)
        return result;
    BagSet bags;
    if ((result = bags.create(factory)) != 0)
        return result;
    IFK_Properties* output = bags.slot(0);
    job->getBroadcastOutput(output);
    if (!output->equalsString("broadcastOutput", "rtp"))
        return 0;
    const char* text = nullptr;
    int32_t i32 = 0;
    int64_t port = 0;
    std::string shown;
    if (output->getString("destinationPort", &text) && text) {
        /* The number as the job file holds it: digits with an optional sign
         * and blanks around, nothing else. */
        shown = text;
        char* end = nullptr;
        errno = 0;
        const long long value = strtoll(text, &end, 10);
        bool number = end != text && errno == 0;
        for (const char* p = end; number && *p; ++p)
            number = isspace(static_cast<unsigned char>(*p)) != 0;
        port = number ? value : 0;
    } else if (output->getInt("destinationPort", &i32)) {
        port = i32;
        shown = std::to_string(i32);
    } else if (!output->getInt64("destinationPort", &port)) {
        return 0;
    } else {
        shown = std::to_string(port);
    }
    if (port >= kLowestDestinationPort && port <= kHighestDestinationPort)
        return 0;
    char reason[256];
    if (shown.find_first_not_of(" \t\r\n") == std::string::npos)
        snprintf(reason, sizeof(reason),
                 "Specify a destination port from %d to %d: a broadcast also takes the three ports after "
                 "it.(Input/Output tab)",
                 static_cast<int>(kLowestDestinationPort), static_cast<int>(kHighestDestinationPort));
    else
        snprintf(reason, sizeof(reason),
                 "Destination port \"%.40s\" is out of range: a broadcast also takes the three ports after it, "
                 "so the port must be from %d to %d.(Input/Output tab)",
                 shown.c_str(), static_cast<int>(kLowestDestinationPort), static_cast<int>(kHighestDestinationPort));
    if (errors) {
        errors->addError(QN_GetResultText(QN_ERR_OUTPUT_CONFIG));
        errors->addInfo(reason);
    }
    return QN_ERR_OUTPUT_CONFIG;
}

} // namespace

CQN_JobChecker::CQN_JobChecker(IFK_ComponentFactory* factory, IFK_ErrorList* errors)
    : m_factory(factory), m_errors(errors)
{
    if (m_factory)
        m_factory->AddRef();
    if (m_errors)
        m_errors->AddRef();
}

CQN_JobChecker::~CQN_JobChecker()
{
    FK_SafeRelease(m_errors);
    FK_SafeRelease(m_factory);
}

OS_Error CQN_JobChecker::check(IQN_Job* job)
{
    if (!job)
        return OS_ERR_NULL_POINTER;
    BagSet bags;
    const OS_Error made = bags.create(m_factory);
    if (made != 0)
        return made;
    IFK_Properties* attributes = bags.slot(0);
    IFK_Properties* encoding = bags.slot(1);
    job->getJobAttributes(attributes);
    /* A name no export type has. */
    const std::string exportType = attributes->getStringDefault("exportType", "jojoLapin");

    OS_Error listResult = 0;
    CQN_ExportTypeList* list = new (std::nothrow) CQN_ExportTypeList(&listResult);
    if (!list)
        return OS_ERR_OUT_OF_MEMORY;
    list->AddRef();
    const CQN_ExportTypeDescriptor* type = nullptr;
    UT_Vector* rows = list->getList();
    for (int i = 0; i < rows->size() && !type; ++i) {
        auto* row = static_cast<const CQN_ExportTypeDescriptor*>(rows->getAt(i));
        if (exportType == row->getIdentifier())
            type = row;
    }
    OS_Error result = 0;
    if (!type) {
        result = QN_ERR_EXPORT_TYPE_UNKNOWN;
    } else {
        job->getEncodingParameters(encoding);
        /* Without the keys the export type's own flags are the defaults. */
        const bool video = encoding->getBoolDefault("encodeVideo", type->getVideoAllowed()) != 0;
        const bool audio = encoding->getBoolDefault("encodeAudio", type->getAudioAllowed()) != 0;
        if (audio && !type->getAudioAllowed())
            result = QN_ERR_AUDIO_NOT_POSSIBLE;
        else if (video && !type->getVideoAllowed())
            result = QN_ERR_VIDEO_NOT_POSSIBLE;
        int32_t count = 0;
        if (result == 0)
            result = job->getAudienceCount(&count);
        std::string lastAudio, lastVideo;
        for (int32_t i = 0; result == 0 && i < count; ++i) {
            IQN_Audience* audience = nullptr;
            result = job->getAudience(i, &audience);
            if (result != 0)
                break;
            IFK_Properties* audioBag = bags.slot(2);
            IFK_Properties* videoBag = bags.slot(3);
            audioBag->clear();
            videoBag->clear();
            if (audio) {
                audience->getAudioEncoder(audioBag);
                lastAudio = textOf(audioBag, "audioEncoder");
                if (!QN_TextListContains(type->getAudioCodecs(), lastAudio.c_str()))
                    result = QN_ERR_AUDIO_ENCODER_NOT_ALLOWED;
            }
            if (result == 0 && video) {
                audience->getVideoEncoder(videoBag);
                lastVideo = textOf(videoBag, "videoEncoder");
                if (!QN_TextListContains(type->getVideoCodecs(), lastVideo.c_str()))
                    result = QN_ERR_VIDEO_ENCODER_NOT_ALLOWED;
            }
        }
        for (int32_t i = 0; result == 0 && i + 1 < count; ++i) {
            IQN_Audience* audience = nullptr;
            result = job->getAudience(i, &audience);
            if (result != 0)
                break;
            IFK_Properties* audioBag = bags.slot(4);
            IFK_Properties* videoBag = bags.slot(5);
            audioBag->clear();
            videoBag->clear();
            if (audio) {
                audience->getAudioEncoder(audioBag);
                if (textOf(audioBag, "audioEncoder") != lastAudio)
                    result = QN_ERR_SEVERAL_AUDIO_CODECS;
            }
            if (result == 0 && video) {
                audience->getVideoEncoder(videoBag);
                if (textOf(videoBag, "videoEncoder") != lastVideo)
                    result = QN_ERR_SEVERAL_VIDEO_CODECS;
            }
        }
    }
    list->Release();
    return result;
}

OS_Error CQN_JobChecker::checkInputs(IQN_Job* job, int32_t, int32_t)
{
    if (!job)
        return OS_ERR_NULL_POINTER;
    const OS_Error port = checkDestinationPort(m_factory, m_errors, job);
    if (port != 0)
        return port;
    const char* fileToBroadcast = OS_ConfigGetByName("fileToBroadcast", "false");
    if (!fileToBroadcast || strcmp(fileToBroadcast, "false") != 0)
        return 0;
    int32_t capture = 0;
    int32_t broadcast = 0;
    OS_Error result = job->isCapture(&capture);
    if (result == 0)
        result = job->hasBroadcastOutput(&broadcast);
    if (result != 0)
        return result;
    if (!capture && broadcast) {
        if (m_errors)
            m_errors->addError(QN_GetResultText(QN_ERR_FILE_TO_BROADCAST));
        return QN_ERR_FILE_TO_BROADCAST;
    }
    return 0;
}

OS_Error CQN_JobChecker::checkEncoding(IQN_Job* job, int32_t width, int32_t height, double)
{
    if (!job)
        return OS_ERR_NULL_POINTER;
    BagSet bags;
    const OS_Error made = bags.create(m_factory);
    if (made != 0)
        return made;
    auto fail = [this](OS_Error code, const char* text) {
        if (m_errors)
            m_errors->addError(text);
        return code;
    };
    IFK_Properties* attributes = bags.slot(0);
    job->getJobAttributes(attributes);

    int32_t capture = 0;
    int32_t fileOutput = 0;
    OS_Error result = job->isCapture(&capture);
    if (result == 0)
        result = job->hasFileOutput(&fileOutput);
    if (result != 0)
        return result;
    if (!capture && fileOutput) {
        IFK_Properties* input = bags.slot(1);
        IFK_Properties* output = bags.slot(2);
        job->getInput(input);
        job->getFileOutput(output);
        const char* inputName = nullptr;
        const char* outputName = nullptr;
        if (input->getString("fileName", &inputName) && inputName && *inputName &&
            output->getString("fileName", &outputName) && outputName) {
            /* Names equal but for letter case are refused as on a system
             * with one spelling per file; here any spelling, a symbolic or
             * a hard link reaches the same file too. The reason follows on
             * a line of its own. */
            std::string reason;
            const bool same = QN_SameFile(inputName, outputName, &reason);
            if (!same && strcasecmp(inputName, outputName) == 0)
                reason = std::string("The output ") + outputName +
                         " differs from the input file's name only in letter case.";
            if (same || !reason.empty()) {
                fail(QN_ERR_SAME_INPUT_OUTPUT, QN_GetResultText(QN_ERR_SAME_INPUT_OUTPUT));
                if (m_errors)
                    m_errors->addInfo(reason.c_str());
                return QN_ERR_SAME_INPUT_OUTPUT;
            }
        }
    }

    IFK_Properties* encoding = bags.slot(3);
    job->getEncodingParameters(encoding);
    const bool audio = encoding->getBoolDefault("encodeAudio", 1) != 0;
    const bool video = encoding->getBoolDefault("encodeVideo", 1) != 0;
    const bool cbr = strcmp(encoding->getStringDefault("rateControlMode", ""), "cbr") == 0;
    if (!video || width == 0)
        return 0;

    int32_t count = 0;
    result = job->getAudienceCount(&count);
    if (result != 0)
        return result;
    char message[256];
    for (int32_t i = 0; i < count; ++i) {
        IQN_Audience* audience = nullptr;
        result = job->getAudience(i, &audience);
        if (result != 0)
            return result;
        IFK_Properties* videoBag = bags.slot(4);
        IFK_Properties* audioBag = bags.slot(5);
        IFK_Properties* settings = bags.slot(6);
        videoBag->clear();
        audioBag->clear();
        settings->clear();
        audience->getVideoEncoder(videoBag);
        const std::string codec = textOf(videoBag, "videoEncoder");
        /* The rate left for video once the audio rate is taken. */
        auto videoRateTooHigh = [&]() {
            int32_t audioRate = 0;
            if (audio) {
                audience->getAudioEncoder(audioBag);
                audioRate = audioBag->getIntDefault("bitRate", 0);
            }
            audience->getProperties(settings);
            const int64_t average = settings->getIntDefault("audienceAvgBitRate", 100000);
            const int64_t maximum = settings->getIntDefault("audienceMaxBitRate", 100000);
            return average - audioRate > QN_MAX_VIDEO_BIT_RATE || maximum - audioRate > QN_MAX_VIDEO_BIT_RATE;
        };
        if (codec == "h263") {
            if (videoBag->getDoubleDefault("maxFrameRate", 30.0) > 30.0)
                return fail(QN_ERR_H263_FRAME_RATE,
                            "Video encoding framerate must be 30fps or less when using H.263. (Audio/Video Streams tab)");
            if (videoRateTooHigh()) {
                snprintf(message, sizeof(message),
                         "Video bit rate must be %d bps or less when using H.263. (Audio/Video Streams tab)",
                         QN_MAX_VIDEO_BIT_RATE);
                return fail(QN_ERR_H263_BIT_RATE, message);
            }
            if (i == 0 && !isSize(width, height, 352, 288) && !isSize(width, height, 176, 144) &&
                !isSize(width, height, 128, 96))
                return fail(QN_ERR_H263_SIZE, QN_GetResultText(QN_ERR_H263_SIZE));
        } else if (codec == "h264") {
            if (width % 16 != 0 || height % 16 != 0)
                return fail(QN_ERR_H264_SIZE, QN_GetResultText(QN_ERR_H264_SIZE));
            /* The coder takes the level that holds its rate and buffer: a
             * rate no level holds is refused before anything runs. */
            std::string reason;
            if (!h264RateFits(audio, cbr, audience, audioBag, settings, videoBag, &reason))
                return fail(QN_ERR_VIDEO_BIT_RATE, reason.c_str());
        } else if (codec == "mpeg4sp") {
            if (videoRateTooHigh()) {
                snprintf(message, sizeof(message),
                         "Video bit rate must be %d bps or less when using MPEG4 video encoder. (Audio/Video "
                         "Streams tab)",
                         QN_MAX_VIDEO_BIT_RATE);
                return fail(QN_ERR_MPEG4_BIT_RATE, message);
            }
            if (width % 2 != 0 || height % 2 != 0)
                return fail(QN_ERR_MPEG4_SIZE, QN_GetResultText(QN_ERR_MPEG4_SIZE));
        } else if (codec == "bexaVideo8" || codec == "bexaVideo9" || codec == "bexaVideo10") {
            if (width % 4 != 0 || height % 4 != 0)
                return fail(QN_ERR_BEXA_SIZE, QN_GetResultText(QN_ERR_BEXA_SIZE));
        }
    }
    return 0;
}
