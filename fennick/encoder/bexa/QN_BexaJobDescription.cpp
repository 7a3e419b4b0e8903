/* The wrapper's operations that describe the job before it starts: inputs,
 * destinations, clip information, audiences and streams, event receivers. */
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "OS_File.h"
#include "QN_BexaMediaSinkEncoderImpl.h"

namespace {

#define CHECK(expr)                                                                                                    \
    do {                                                                                                               \
        PSDK_Result checked_ = (expr);                                                                                 \
        if (PSDK_FAILED(checked_))                                                                                     \
            return static_cast<OS_Error>(checked_);                                                                    \
    } while (0)

const char* text(IFK_Properties* p, const char* key, const char* def)
{
    return p ? p->getStringDefault(key, def) : def;
}

int32_t integer(IFK_Properties* p, const char* key, int32_t def)
{
    return p ? p->getIntDefault(key, def) : def;
}

int32_t boolean(IFK_Properties* p, const char* key, int32_t def)
{
    return p ? (p->getBoolDefault(key, def) ? 1 : 0) : def;
}

/* "Automatic" in any case is the SDK's "listen on every address". */
const char* listenAddress(IFK_Properties* p)
{
    const char* address = text(p, "listenAddress", "0");
    return strcasecmp(address, "Automatic") == 0 ? "0" : address;
}

/* UTF-8 to 7-bit text; null when the text is not UTF-8. */
char* toAscii(const char* utf8)
{
    char16_t* wide = OS_StrDupUTF8ToUCS2(utf8);
    if (!wide)
        return nullptr;
    char* ascii = OS_StrDupUCS2ToAscii(wide);
    std::free(wide);
    return ascii;
}

int32_t ratingNumber(const char* rating)
{
    static const char* const kRatings[7][2] = {{"0", "Not rated"},     {"1", "All ages"},
                                               {"2", "Older children"}, {"3", "Younger teens"},
                                               {"4", "Older teens"},    {"5", "Adult supervision"},
                                               {"6", "Adults only"}};
    if (!rating)
        return 0;
    for (int32_t i = 0; i < 7; ++i)
        if (std::strcmp(rating, kRatings[i][0]) == 0 || std::strcmp(rating, kRatings[i][1]) == 0)
            return i;
    return 0;
}

} // namespace

OS_Error QN_BexaMediaSinkEncoder::makeBag(QN_SdkRef<PSDK_Bag>& bag)
{
    PSDK_Result r = SDK_CALL(m_factory.get(), createProperties, bag.out());
    if (!PSDK_FAILED(r) && !bag)
        r = PSDK_E_FAIL;
    return PSDK_FAILED(r) ? static_cast<OS_Error>(r) : 0;
}

OS_Error QN_BexaMediaSinkEncoder::firstOutput(PSDK_Output** output)
{
    *output = nullptr;
    if (!m_job)
        return QN_BEXA_E_FAIL;
    PSDK_Result r = SDK_CALL(m_job.get(), getOutput, 0, output);
    if (!PSDK_FAILED(r) && !*output)
        r = PSDK_E_FAIL;
    return PSDK_FAILED(r) ? static_cast<OS_Error>(r) : 0;
}

OS_Error QN_BexaMediaSinkEncoder::audienceList(PSDK_AudienceList** list)
{
    *list = nullptr;
    QN_SdkRef<PSDK_Output> output;
    OS_Error e = firstOutput(output.out());
    if (e != 0)
        return e;
    PSDK_Result r = SDK_CALL(output.get(), getAudienceList, list);
    if (!PSDK_FAILED(r) && !*list)
        r = PSDK_E_FAIL;
    return PSDK_FAILED(r) ? static_cast<OS_Error>(r) : 0;
}

OS_Error QN_BexaMediaSinkEncoder::createAudioInput(int32_t sampleRate, int32_t channels, int32_t* created)
{
    if (!ready() || !created)
        return QN_BEXA_E_FAIL;
    if (m_audioCreated) {
        *created = 0;
        return 0;
    }
    /* The pushes divide by rate x channels. */
    if (sampleRate <= 0 || channels <= 0)
        return QN_BEXA_E_INVALIDARG;
    *created = 1;
    m_audioCreated = true;
    m_audioSettingsWritten = false;
    m_sampleRate = sampleRate;
    m_channels = channels;
    CHECK(SDK_CALL(m_input.get(), getPin, "audioInputPin", m_audioPin.out()));
    if (!m_audioPin)
        return QN_BEXA_E_FAIL;
    CHECK(SDK_CALL(m_audioPin.get(), setEnable, 1));
    CHECK(SDK_CALL(m_audioPin.get(), setAudioFormat, sampleRate, PSDK_AUDIO_FORMAT_PCM16,
                   channels == 1 ? PSDK_CHANNELS_MONO : PSDK_CHANNELS_STEREO));
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::createVideoInput(int32_t width, int32_t height, int32_t rowStride,
                                                   int32_t bufferHeight, double frameRate, int32_t* created)
{
    if (!ready() || !created)
        return QN_BEXA_E_FAIL;
    if (m_videoCreated) {
        *created = 0;
        return 0;
    }
    if (width <= 0 || height <= 0 || rowStride < width || bufferHeight < height)
        return QN_BEXA_E_INVALIDARG;
    *created = 1;
    m_videoCreated = true;
    m_videoSettingsWritten = false;
    m_width = width;
    m_height = height;
    m_rowStride = rowStride;
    m_bufferHeight = bufferHeight;
    m_frameRate = frameRate;
    CHECK(SDK_CALL(m_input.get(), getPin, "videoInputPin", m_videoPin.out()));
    if (!m_videoPin)
        return QN_BEXA_E_FAIL;
    CHECK(SDK_CALL(m_videoPin.get(), setEnable, 1));
    CHECK(SDK_CALL(m_videoPin.get(), setVideoFormat, width, height, PSDK_VIDEO_FORMAT_I420, frameRate));
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::setFileDestinationDefault()
{
    return setFileDestination(nullptr);
}

OS_Error QN_BexaMediaSinkEncoder::setFileDestination(IFK_Properties* properties)
{
    if (!ready())
        return QN_BEXA_E_FAIL;
    if (m_fileSet)
        return 0;
    m_fileSet = true;
    const char* fileName = text(properties, "fileName", nullptr);
    const char* tempDir = text(properties, "bexaTempDir", nullptr);
    QN_SdkRef<PSDK_Output> output;
    OS_Error e = firstOutput(output.out());
    if (e != 0)
        return e;
    QN_SdkRef<PSDK_Bag> bag;
    if ((e = makeBag(bag)) != 0)
        return e;
    CHECK(SDK_CALL(bag.get(), setText, "pluginType", "fileDestination"));
    CHECK(SDK_CALL(bag.get(), setText, "pluginName", "qz-file-bexamedia"));
    CHECK(SDK_CALL(bag.get(), setText, "filename", fileName ? fileName : ""));
    if (tempDir && *tempDir)
        CHECK(SDK_CALL(bag.get(), setText, "tempDir", tempDir));
    QN_SdkRef<PSDK_Destination> destination;
    CHECK(SDK_CALL(m_factory.get(), createObject, PSDK_KIND_DESTINATION, bag.get(),
                   reinterpret_cast<PSDK_Object**>(destination.out())));
    if (!destination)
        return QN_BEXA_E_FAIL;
    CHECK(SDK_CALL(output.get(), addDestination, destination.get()));
    m_fileDestination.assign(destination.get());
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::setServerDestination(IFK_Properties* p)
{
    if (!ready())
        return QN_BEXA_E_FAIL;
    if (m_serverSet)
        return 0;
    m_serverSet = true;
    QN_SdkRef<PSDK_Bag> bag;
    if (makeBag(bag) != 0)
        return 0;
    PSDK_Bag* b = bag.get();
    const std::string kind = text(p, "broadcastOutput", "");
    const bool udp = std::strcmp(text(p, "transport", "udp"), "udp") == 0;
    bool known = true;
    auto run = [&]() -> PSDK_Result {
        PSDK_Result r = SDK_CALL(b, setText, "pluginName", "qz-server-qsv");
#define STEP(call)                                                                                                     \
    if (!PSDK_FAILED(r))                                                                                               \
    r = (call)
        auto push = [&]() {
            STEP(SDK_CALL(b, setText, "pluginType", "pushServer"));
            STEP(SDK_CALL(b, setText, "streamname", text(p, "streamname", "live.xb")));
            STEP(SDK_CALL(b, setText, "password", text(p, "password", "")));
            STEP(SDK_CALL(b, setBool, "savePassword", boolean(p, "savePassword", 0)));
        };
        auto connection = [&]() {
            STEP(SDK_CALL(b, setText, "address", text(p, "address", "none")));
            STEP(SDK_CALL(b, setText, "transport", udp ? "udp/unicast" : "tcp"));
            STEP(SDK_CALL(b, setBool, "allowResends", boolean(p, "allowResends", 1)));
            STEP(SDK_CALL(b, setText, "listenAddress", listenAddress(p)));
            STEP(SDK_CALL(b, setBool, "enableTCPReconnect", boolean(p, "enableTCPReconnect", 1)));
            STEP(SDK_CALL(b, setInt, "TCPReconnectInterval", integer(p, "TCPReconnectInterval", 30)));
        };
        auto fec = [&]() {
            STEP(SDK_CALL(b, setInt, "fecPercent", integer(p, "fecPercent", 0)));
            STEP(SDK_CALL(b, setInt, "fecOffset", integer(p, "fecOffset", 0)));
        };
        if (kind == "pullServer") {
            STEP(SDK_CALL(b, setText, "pluginType", "pullServer"));
            STEP(SDK_CALL(b, setText, "listenAddress", listenAddress(p)));
            STEP(SDK_CALL(b, setInt, "listenPort", integer(p, "listenPort", 3031)));
            STEP(SDK_CALL(b, setText, "streamname", text(p, "streamname", "live.xb")));
            STEP(SDK_CALL(b, setText, "password", text(p, "password", "")));
            STEP(SDK_CALL(b, setBool, "savePassword", boolean(p, "savePassword", 0)));
            STEP(SDK_CALL(b, setInt, "serverTimeout", integer(p, "serverTimeout", 30)));
        } else if (kind == "pushServerAccountBased") {
            push();
            connection();
            fec();
            STEP(SDK_CALL(b, setText, "authType", "account-based"));
            STEP(SDK_CALL(b, setInt, "port", integer(p, "port", 80)));
            STEP(SDK_CALL(b, setText, "username", text(p, "username", "")));
        } else if (kind == "pushServerPasswordOnly") {
            push();
            connection();
            fec();
            STEP(SDK_CALL(b, setText, "authType", "single-password"));
            STEP(SDK_CALL(b, setInt, "port", integer(p, "port", 3020)));
            STEP(SDK_CALL(b, setInt, "endPort", integer(p, "endPort", 3050)));
        } else if (kind == "pushServerMulticast") {
            push();
            fec();
            STEP(SDK_CALL(b, setText, "authType", "single-password"));
            STEP(SDK_CALL(b, setInt, "port", integer(p, "port", 3020)));
            STEP(SDK_CALL(b, setInt, "endPort", integer(p, "endPort", 3050)));
            STEP(SDK_CALL(b, setText, "multicastAddress", text(p, "multicastAddress", "none")));
            /* Job files and the job editor store the operator's value as
             * "multicastTTL"; "TTL" is what older documents carry. */
            int32_t ttl = integer(p, "TTL", 3);
            ttl = integer(p, "multicastTTL", ttl);
            STEP(SDK_CALL(b, setInt, "multicastTTL", ttl));
            STEP(SDK_CALL(b, setText, "transport", udp ? "udp/multicast" : "tcp"));
            STEP(SDK_CALL(b, setInt, "metadataResendInterval", integer(p, "metadataResendInterval", 3)));
        } else {
            known = false;
        }
        if (known)
            STEP(SDK_CALL(b, setText, "name", "ObjectName"));
#undef STEP
        return r;
    };
    if (PSDK_FAILED(run()))
        return 0;
    QN_SdkRef<PSDK_Destination> destination;
    QN_SdkRef<PSDK_Output> output;
    if (PSDK_FAILED(SDK_CALL(m_factory.get(), createObject, PSDK_KIND_DESTINATION, b,
                             reinterpret_cast<PSDK_Object**>(destination.out()))) ||
        !destination)
        return 0;
    if (firstOutput(output.out()) != 0)
        return 0;
    if (!PSDK_FAILED(SDK_CALL(output.get(), addDestination, destination.get())))
        m_serverDestination.assign(destination.get());
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::setClipInfo(IFK_Properties* p)
{
    if (!ready())
        return QN_BEXA_E_FAIL;
    if (m_clipSet)
        return 0;
    m_clipSet = true;
    QN_SdkRef<PSDK_Bag> clip;
    CHECK(SDK_CALL(m_job.get(), getClipInfo, clip.out()));
    if (!clip)
        return QN_BEXA_E_FAIL;
    static const char* const kKeys[6] = {"title", "description", "copyright", "author", "mediaKeywords", "mediaRating"};
    char* values[6] = {};
    bool converted = true;
    for (int i = 0; i < 6 && converted; ++i) {
        const char* value = text(p, kKeys[i], nullptr);
        if (value) {
            values[i] = toAscii(value);
            converted = values[i] != nullptr;
        }
    }
    PSDK_Result r = PSDK_S_OK;
    if (converted) {
        /* Title, Author, Copyright, Keywords, Description, then the rating. */
        static const int kOrder[5] = {0, 3, 2, 4, 1};
        static const char* const kNames[5] = {"Title", "Author", "Copyright", "Keywords", "Description"};
        for (int i = 0; i < 5 && !PSDK_FAILED(r); ++i)
            if (values[kOrder[i]])
                r = SDK_CALL(clip.get(), setText, kNames[i], values[kOrder[i]]);
        if (!PSDK_FAILED(r))
            r = SDK_CALL(clip.get(), setInt, "Content Rating", ratingNumber(values[5]));
    }
    for (char* v : values)
        std::free(v);
    return PSDK_FAILED(r) ? static_cast<OS_Error>(r) : 0;
}

OS_Error QN_BexaMediaSinkEncoder::findAudience(const char* name, PSDK_Audience** audience)
{
    if (!ready() || !audience || !name)
        return QN_BEXA_E_FAIL;
    *audience = nullptr;
    QN_SdkRef<PSDK_AudienceList> list;
    OS_Error e = audienceList(list.out());
    if (e != 0)
        return e;
    int32_t count = 0;
    CHECK(SDK_CALL(list.get(), getCount, &count));
    for (int32_t i = 0; i < count; ++i) {
        QN_SdkRef<PSDK_Audience> item;
        CHECK(SDK_CALL(list.get(), getItem, i, item.out()));
        if (!item)
            continue;
        QN_SdkRef<PSDK_Bag> props;
        CHECK(SDK_CALL(item.get(), getProperties, props.out()));
        char found[512] = {};
        if (props && !PSDK_FAILED(SDK_CALL(props.get(), getText, "name", found, sizeof found)) &&
            std::strcmp(found, name) == 0) {
            *audience = item.detach();
            return 0;
        }
    }
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::addAudience(const char* name, PSDK_Audience** audience, int32_t avgBitRate,
                                              int32_t maxBitRate)
{
    if (!ready() || !audience)
        return QN_BEXA_E_FAIL;
    *audience = nullptr;
    QN_SdkRef<PSDK_AudienceList> list;
    OS_Error e = audienceList(list.out());
    if (e != 0)
        return e;
    QN_SdkRef<PSDK_Bag> bag;
    if ((e = makeBag(bag)) != 0)
        return e;
    CHECK(SDK_CALL(bag.get(), setText, "name", name ? name : ""));
    CHECK(SDK_CALL(bag.get(), setInt, "avgBitrate", avgBitRate));
    CHECK(SDK_CALL(bag.get(), setInt, "maxBitrate", maxBitRate));
    QN_SdkRef<PSDK_Audience> made;
    CHECK(SDK_CALL(m_factory.get(), createObject, PSDK_KIND_AUDIENCE, bag.get(),
                   reinterpret_cast<PSDK_Object**>(made.out())));
    if (!made)
        return QN_BEXA_E_FAIL;
    CHECK(SDK_CALL(list.get(), add, made.get()));
    *audience = made.detach();
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::setAudioStreamSettings(PSDK_Audience* audience, const char* codecName,
                                                         int32_t flavour, int32_t voice, int32_t latencyMode,
                                                         int32_t maxPacketSize)
{
    if (!ready() || !audience)
        return QN_BEXA_E_FAIL;
    m_audioConfigured = true;
    if (!m_audioSettingsWritten) {
        m_audioSettingsWritten = true;
        QN_SdkRef<PSDK_AudienceList> list;
        QN_SdkRef<PSDK_Bag> settings;
        OS_Error e = audienceList(list.out());
        if (e != 0)
            return e;
        CHECK(SDK_CALL(list.get(), getSettings, settings.out()));
        if (!settings)
            return QN_BEXA_E_FAIL;
        CHECK(SDK_CALL(settings.get(), setText, "audioMode", voice ? "voice" : "music"));
        CHECK(SDK_CALL(settings.get(), setInt, "latencyMode", latencyMode));
        CHECK(SDK_CALL(settings.get(), setInt, "maxPacketSize", maxPacketSize));
    }
    QN_SdkRef<PSDK_Bag> bag;
    OS_Error e = makeBag(bag);
    if (e != 0)
        return e;
    CHECK(SDK_CALL(bag.get(), setText, "pluginType", "audioStream"));
    CHECK(SDK_CALL(bag.get(), setText, "pluginName", "qz-audiocodec-bexaaudio"));
    CHECK(SDK_CALL(bag.get(), setText, "codecName", codecName ? codecName : ""));
    CHECK(SDK_CALL(bag.get(), setInt, "codecFlavor", flavour));
    QN_SdkRef<PSDK_Stream> stream;
    CHECK(SDK_CALL(m_factory.get(), createObject, PSDK_KIND_STREAM, bag.get(),
                   reinterpret_cast<PSDK_Object**>(stream.out())));
    if (!stream)
        return QN_BEXA_E_FAIL;
    CHECK(SDK_CALL(audience, addStream, stream.get()));
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::setVideoStreamSettings(PSDK_Audience* audience, int32_t passes,
                                                         const char* videoMode, const char* encodingType,
                                                         const char* codecName, const char* complexity,
                                                         int32_t quality, int32_t latencyMode, int32_t lossProtection,
                                                         double maxFrameRate, double maxKeyFrameInterval,
                                                         int32_t maxPacketSize, double maxStartupLatency,
                                                         int32_t* index)
{
    if (!ready() || !audience)
        return QN_BEXA_E_FAIL;
    m_videoConfigured = true;
    m_twoPass = !m_live && passes == 2;
    if (!m_videoSettingsWritten) {
        m_videoSettingsWritten = true;
        QN_SdkRef<PSDK_AudienceList> list;
        QN_SdkRef<PSDK_Bag> settings;
        OS_Error e = audienceList(list.out());
        if (e != 0)
            return e;
        CHECK(SDK_CALL(list.get(), getSettings, settings.out()));
        if (!settings)
            return QN_BEXA_E_FAIL;
        CHECK(SDK_CALL(settings.get(), setText, "videoMode", videoMode ? videoMode : ""));
        CHECK(SDK_CALL(settings.get(), setInt, "latencyMode", latencyMode));
        CHECK(SDK_CALL(settings.get(), setInt, "maxPacketSize", maxPacketSize));
    }
    QN_SdkRef<PSDK_Bag> bag;
    OS_Error e = makeBag(bag);
    if (e != 0)
        return e;
    PSDK_Bag* b = bag.get();
    CHECK(SDK_CALL(b, setText, "pluginType", "videoStream"));
    CHECK(SDK_CALL(b, setText, "pluginName", "qz-videocodec-bexavideo"));
    CHECK(SDK_CALL(b, setText, "codecName", codecName ? codecName : ""));
    CHECK(SDK_CALL(b, setText, "encodingComplexity", complexity ? complexity : ""));
    CHECK(SDK_CALL(b, setText, "encodingType", encodingType ? encodingType : ""));
    CHECK(SDK_CALL(b, setInt, "quality", quality));
    CHECK(SDK_CALL(b, setBool, "enableLossProtection", lossProtection ? 1 : 0));
    CHECK(SDK_CALL(b, setDouble, "maxFrameRate", maxFrameRate));
    CHECK(SDK_CALL(b, setDouble, "maxKeyFrameInterval", maxKeyFrameInterval));
    CHECK(SDK_CALL(b, setDouble, "maxStartupLatency", maxStartupLatency));
    QN_SdkRef<PSDK_Stream> stream;
    CHECK(SDK_CALL(m_factory.get(), createObject, PSDK_KIND_STREAM, b,
                   reinterpret_cast<PSDK_Object**>(stream.out())));
    if (!stream)
        return QN_BEXA_E_FAIL;
    CHECK(SDK_CALL(audience, addStream, stream.get()));
    if (index)
        *index = m_videoStreams;
    ++m_videoStreams;
    return 0;
}

int32_t QN_BexaMediaSinkEncoder::findStream(PSDK_Audience* audience, const char* kind, PSDK_Stream** stream)
{
    if (!ready() || !audience || !kind || !stream)
        return 0;
    *stream = nullptr;
    int32_t outputs = 0;
    if (PSDK_FAILED(SDK_CALL(m_job.get(), getOutputCount, &outputs)) || outputs < 1)
        return 0;
    QN_SdkRef<PSDK_Bag> inputProps;
    int32_t hasAudio = 0, hasVideo = 0, disableAudio = 0, disableVideo = 0;
    if (!PSDK_FAILED(SDK_CALL(m_job.get(), getInputProperties, inputProps.out())) && inputProps) {
        SDK_CALL(inputProps.get(), getBool, "hasAudio", &hasAudio);
        SDK_CALL(inputProps.get(), getBool, "hasVideo", &hasVideo);
    }
    QN_SdkRef<PSDK_AudienceList> list;
    QN_SdkRef<PSDK_Bag> settings;
    if (audienceList(list.out()) == 0 && !PSDK_FAILED(SDK_CALL(list.get(), getSettings, settings.out())) &&
        settings) {
        SDK_CALL(settings.get(), getBool, "disableAudio", &disableAudio);
        SDK_CALL(settings.get(), getBool, "disableVideo", &disableVideo);
    }
    const bool searchAudio = hasAudio && !disableAudio && std::strcmp(kind, "audioStream") == 0;
    const bool searchVideo = hasVideo && !disableVideo && std::strcmp(kind, "videoStream") == 0;
    if (!searchAudio && !searchVideo)
        return 0;
    int32_t count = 0;
    if (PSDK_FAILED(SDK_CALL(audience, getStreamCount, &count)))
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        QN_SdkRef<PSDK_Stream> item;
        QN_SdkRef<PSDK_Bag> props;
        if (PSDK_FAILED(SDK_CALL(audience, getStream, i, item.out())) || !item)
            continue;
        if (PSDK_FAILED(SDK_CALL(item.get(), getProperties, props.out())) || !props)
            continue;
        char type[64] = {};
        if (!PSDK_FAILED(SDK_CALL(props.get(), getText, "pluginType", type, sizeof type)) &&
            std::strcmp(type, kind) == 0) {
            *stream = item.detach();
            return 1;
        }
    }
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::createSdkProperties(PSDK_Bag** bag)
{
    if (!ready() || !bag)
        return QN_BEXA_E_FAIL;
    *bag = nullptr;
    CHECK(SDK_CALL(m_factory.get(), createProperties, bag));
    return *bag ? 0 : QN_BEXA_E_FAIL;
}

OS_Error QN_BexaMediaSinkEncoder::addEventReceiver(PSDK_EventReceiver* receiver)
{
    if (!ready() || !receiver || !m_eventSource)
        return QN_BEXA_E_FAIL;
    CHECK(SDK_CALL(m_eventSource.get(), advise, receiver));
    receiver->ops->addRef(receiver);
    m_receivers.push_back(receiver);
    return 0;
}
