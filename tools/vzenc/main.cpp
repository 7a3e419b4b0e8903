// vzenc: encodes a 16-bit PCM WAV file with one of the audio library's
// coders and writes the units in the codec's usual file format.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "OutputFormats.h"
#include "WavReader.h"
#include "vz_audio.h"

namespace {

const char* const kUsage =
    "usage: vzenc --codec aac|aac-he|aac-ps|amrnb|amrwb|celp|mp3|qcelp [--bitrate BPS] [--dtx 0|1]\n"
    "             [--ms 0|1] [--sbr-signalling 0|1|2] [--transport-switch] [--tns 0|1] [--pns 0|1]\n"
    "             [--half-rate] [--variable-rate] [--quality Q] [--bandwidth HZ]\n"
    "             [--own] [--intensity 0|1] [--constant-rate]\n"
    "             [--dsi FILE] [--raw] IN.wav OUT\n";

struct Options {
    std::string codec;
    long bitRate = -1;
    long dtx = 1;
    long ms = 1;
    long sbrSignalling = 1;
    bool transportSwitch = false;
    long tns = 0;
    long pns = 0;
    bool own = false;
    long intensity = 0;
    bool constantRate = false;
    bool halfRate = false;
    bool variableRate = false;
    bool haveQuality = false;
    double quality = 0.0;
    double bandwidth = -1.0;
    std::string dsiFile;
    bool raw = false;
    std::string input;
    std::string output;
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "vzenc: %s\n", message.c_str());
    return 1;
}

bool parseLong(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool parseDouble(const char* text, double& value)
{
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != 0)
        return false;
    value = v;
    return true;
}

// Returns an empty string, or what was wrong.
std::string parseOptions(int argc, char** argv, Options& o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto longValue = [&](long low, long high, long& out) {
            if (!hasValue || !parseLong(argv[++i], low, high, out))
                return "bad value for " + arg;
            return std::string();
        };
        std::string problem;
        if (arg == "--codec") {
            if (!hasValue)
                return "missing value for --codec";
            o.codec = argv[++i];
        } else if (arg == "--bitrate") {
            problem = longValue(1, 100000000, o.bitRate);
        } else if (arg == "--dtx") {
            problem = longValue(0, 1, o.dtx);
        } else if (arg == "--ms") {
            problem = longValue(0, 1, o.ms);
        } else if (arg == "--sbr-signalling") {
            problem = longValue(0, 2, o.sbrSignalling);
        } else if (arg == "--transport-switch") {
            o.transportSwitch = true;
        } else if (arg == "--tns") {
            problem = longValue(0, 1, o.tns);
        } else if (arg == "--pns") {
            problem = longValue(0, 1, o.pns);
        } else if (arg == "--own") {
            o.own = true;
        } else if (arg == "--intensity") {
            problem = longValue(0, 1, o.intensity);
        } else if (arg == "--constant-rate") {
            o.constantRate = true;
        } else if (arg == "--half-rate") {
            o.halfRate = true;
        } else if (arg == "--variable-rate") {
            o.variableRate = true;
        } else if (arg == "--quality") {
            if (!hasValue || !parseDouble(argv[++i], o.quality))
                return "bad value for --quality";
            o.haveQuality = true;
        } else if (arg == "--bandwidth") {
            if (!hasValue || !parseDouble(argv[++i], o.bandwidth))
                return "bad value for --bandwidth";
        } else if (arg == "--dsi") {
            if (!hasValue)
                return "missing value for --dsi";
            o.dsiFile = argv[++i];
        } else if (arg == "--raw") {
            o.raw = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + arg;
        } else {
            positional.push_back(arg);
        }
        if (!problem.empty())
            return problem;
    }
    if (o.codec.empty())
        return "--codec is required";
    if (positional.size() != 2)
        return "expected IN.wav and OUT";
    // The library's own coders have SBR but no parametric stereo.
    if (o.own && o.codec == "aac-ps")
        return "--own has no parametric stereo (aac-ps)";
    o.input = positional[0];
    o.output = positional[1];
    return {};
}

// The only rates of the own HE-AAC coder: 24 kbit/s mono, 48 kbit/s stereo.
constexpr int32_t kOwnSbrMonoRate = 24000;
constexpr int32_t kOwnSbrStereoRate = 48000;

bool isAac(const std::string& codec)
{
    return codec == "aac" || codec == "aac-he" || codec == "aac-ps";
}

// Fills the configuration as the engine's binding does for the setting.
// Returns an empty string, or what was wrong.
std::string buildConfig(const Options& o, const WavAudio& wav, VZ_AudioConfig& config)
{
    config = VZ_AudioConfig{};
    config.bitsPerSample = 16;
    config.sampleRate = wav.sampleRate;
    config.channels = static_cast<uint8_t>(wav.channels);
    int32_t fixedRate = 0;  // speech codecs take one rate, mono
    if (isAac(o.codec)) {
        config.codecFamily = VZ_FAMILY_AAC;
        config.frameSize = 1024;
        // Parametric stereo codes a mono core, so its rates stop at 48 kbit/s;
        // the own SBR coder takes one rate per layout.
        int32_t defaultRate = o.codec == "aac-ps" ? 32000 : 64000;
        if (o.own && o.codec == "aac-he")
            defaultRate = wav.channels == 1 ? kOwnSbrMonoRate : kOwnSbrStereoRate;
        config.bitRate = o.bitRate > 0 ? static_cast<int32_t>(o.bitRate) : defaultRate;
        config.primaryOption = static_cast<uint8_t>(o.ms);
        config.bandwidthParamA = static_cast<uint8_t>(o.pns);
        config.bandwidthParamB = static_cast<uint8_t>(o.tns);
        config.useSbr = o.codec != "aac";
        config.useParametricStereo = o.codec == "aac-ps";
        // --own: the audio library's own AAC-LC or SBR coder instead of the
        // HE-AAC library.
        config.useAacPlusLibrary = o.own ? 0 : 1;
        config.secondaryOption = static_cast<uint8_t>(o.intensity);
        config.aacConstantRate = o.constantRate ? 1 : 0;
        config.transportSwitch = o.transportSwitch;
        config.transportParam = static_cast<int32_t>(o.sbrSignalling);
        config.aacPeakFactor = 2.0f;
        config.bandwidth = static_cast<float>(o.bandwidth);
    } else if (o.codec == "mp3") {
        config.codecFamily = VZ_FAMILY_MP3;
        config.frameSize = 1152;
        config.bitRate = o.bitRate > 0 ? static_cast<int32_t>(o.bitRate) : 128000;
        config.primaryOption = o.haveQuality ? 0 : 1;
        VZ_setMp3QualityOrBandwidth(&config, static_cast<float>(o.haveQuality ? o.quality : o.bandwidth));
    } else if (o.codec == "amrnb") {
        config.codecFamily = VZ_FAMILY_AMR_NB;
        config.frameSize = 160;
        config.bitRate = o.bitRate > 0 ? static_cast<int32_t>(o.bitRate) : 12200;
        config.primaryOption = static_cast<uint8_t>(o.dtx);
        fixedRate = 8000;
    } else if (o.codec == "amrwb") {
        config.codecFamily = VZ_FAMILY_AMR_WB;
        config.frameSize = 320;
        config.bitRate = o.bitRate > 0 ? static_cast<int32_t>(o.bitRate) : 23850;
        config.primaryOption = static_cast<uint8_t>(o.dtx);
        fixedRate = 16000;
    } else if (o.codec == "celp") {
        // 8000 Hz (multipulse) or 16000 Hz (regular pulse), mono; the coder
        // sets the frame size.
        if ((wav.sampleRate != 8000 && wav.sampleRate != 16000) || wav.channels != 1) {
            return "celp needs 8000 or 16000 Hz mono input (" + o.input + " is " + std::to_string(wav.sampleRate) +
                   " Hz, " + std::to_string(wav.channels) + " channels)";
        }
        config.codecFamily = VZ_FAMILY_CELP;
        config.bitRate = o.bitRate > 0 ? static_cast<int32_t>(o.bitRate) : (wav.sampleRate == 8000 ? 6200 : 16000);
    } else if (o.codec == "qcelp") {
        config.codecFamily = VZ_FAMILY_QCELP;
        config.frameSize = 160;
        config.bitRate = o.bitRate > 0 ? static_cast<int32_t>(o.bitRate) : (o.halfRate ? 6800 : 14000);
        config.primaryOption = o.halfRate || config.bitRate == 6800;
        config.secondaryOption = o.variableRate ? 0 : 1;
        fixedRate = 8000;
    } else {
        return "unknown codec " + o.codec;
    }
    if (fixedRate != 0) {
        if (wav.sampleRate != fixedRate || wav.channels != 1) {
            return o.codec + " needs " + std::to_string(fixedRate) + " Hz mono input (" + o.input + " is " +
                   std::to_string(wav.sampleRate) + " Hz, " + std::to_string(wav.channels) + " channels)";
        }
    }
    return {};
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // An empty output may come with a null pointer, which fwrite must not get.
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    const std::string problem = parseOptions(argc, argv, o);
    if (!problem.empty()) {
        std::fprintf(stderr, "vzenc: %s\n%s", problem.c_str(), kUsage);
        return 1;
    }
    WavAudio wav;
    std::string error;
    if (!readWav(o.input, wav, error))
        return fail(error);
    VZ_AudioConfig config;
    error = buildConfig(o, wav, config);
    if (!error.empty())
        return fail(error);

    VZ_Handle handle = nullptr;
    int result = VZ_create(&handle);
    if (result != 0)
        return fail("VZ_create failed (" + std::to_string(result) + ")");
    uint8_t version[3];
    VZ_getVersion(&version[0], &version[1], &version[2]);
    result = VZ_configure(handle, &config);
    if (result != 0) {
        VZ_destroy(&handle);
        return fail("VZ_configure failed (" + std::to_string(result) + ")");
    }
    ENC_DecoderConfigInfo info{};
    result = VZ_getDecoderConfig(handle, &info);
    if (result != 0) {
        VZ_destroy(&handle);
        return fail("VZ_getDecoderConfig failed (" + std::to_string(result) + ")");
    }
    const std::vector<uint8_t> dsi(info.decoderSpecificInfo,
                                   info.decoderSpecificInfo + info.decoderSpecificInfoLength);
    VZ_freeDecoderConfig(handle, &info);
    if (!o.dsiFile.empty() && !writeFile(o.dsiFile, dsi.data(), dsi.size())) {
        VZ_destroy(&handle);
        return fail("cannot write " + o.dsiFile);
    }

    const bool adts = isAac(o.codec) && !o.raw && !o.transportSwitch;
    AdtsParams adtsParams;
    if (adts && !parseAudioSpecificConfig(dsi.data(), dsi.size(), adtsParams)) {
        VZ_destroy(&handle);
        return fail("the stream's AudioSpecificConfig cannot be carried in ADTS");
    }

    const size_t frameSize = config.frameSize;
    const size_t channels = static_cast<size_t>(wav.channels);
    const size_t frameValues = frameSize * channels;
    std::vector<float> frame(frameValues);
    std::vector<uint8_t> unitBuffer(frameValues * 4);
    std::vector<uint8_t> payload;
    const size_t totalFrames = wav.samples.size() / channels;
    const size_t units = (totalFrames + frameSize - 1) / frameSize;
    for (size_t u = 0; u < units; ++u) {
        // The last frame is zero-padded.
        const size_t first = u * frameValues;
        const size_t available = wav.samples.size() - first < frameValues ? wav.samples.size() - first : frameValues;
        for (size_t i = 0; i < frameValues; ++i)
            frame[i] = i < available ? static_cast<float>(wav.samples[first + i]) : 0.0f;
        VZ_OutputUnit unit{};
        unit.data = unitBuffer.data();
        result = VZ_encode(handle, frame.data(), &unit);
        if (result != 0) {
            VZ_destroy(&handle);
            return fail("VZ_encode failed (" + std::to_string(result) + ") at unit " + std::to_string(u));
        }
        if (unit.size < 0 || static_cast<size_t>(unit.size) > unitBuffer.size()) {
            VZ_destroy(&handle);
            return fail("bad unit size at unit " + std::to_string(u));
        }
        if (adts && unit.size > 0 && !appendAdtsHeader(adtsParams, static_cast<size_t>(unit.size), payload)) {
            VZ_destroy(&handle);
            return fail("unit " + std::to_string(u) + " is too long for ADTS");
        }
        payload.insert(payload.end(), unitBuffer.begin(), unitBuffer.begin() + unit.size);
    }
    VZ_destroy(&handle);

    std::vector<uint8_t> file;
    if (o.raw) {
        file = std::move(payload);
    } else if (o.codec == "amrnb" || o.codec == "amrwb") {
        const std::string magic = o.codec == "amrnb" ? "#!AMR\n" : "#!AMR-WB\n";
        file.assign(magic.begin(), magic.end());
        file.insert(file.end(), payload.begin(), payload.end());
    } else if (o.codec == "qcelp") {
        file = buildQcpFile(dsi.data(), dsi.size(), o.variableRate, static_cast<uint32_t>(units), payload);
        if (file.empty())
            return fail("the coder's format chunk is malformed");
    } else {
        file = std::move(payload);
    }
    if (!writeFile(o.output, file.data(), file.size()))
        return fail("cannot write " + o.output);
    std::printf("codec=%s rate=%d channels=%d frameSize=%zu units=%zu bytes=%zu\n", o.codec.c_str(),
                config.sampleRate, static_cast<int>(config.channels), frameSize, units, file.size());
    return 0;
}
