// kvenc: drives the H.264 library through its twelve exports as a host does:
// loads it by name, sets it up from a constant-quality job record (options
// and --set change fields), writes SPS + PPS and then every delivered access
// unit as an Annex B byte stream.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KV_PC.h"
#include "KvencRecordFields.h"
#include "OS_Library.h"

namespace {

struct Api {
    int (*create)(KV_Instance*);
    int (*destroy)(KV_Instance);
    int (*setEncodingParams)(KV_Instance, KV_EncodingParams*);
    int (*createMMFHeader)(KV_Instance, KV_MMFHeader*);
    int (*deleteMMFHeader)(KV_Instance, KV_MMFHeader*);
    int (*setEncodingMode)(KV_Instance, int);
    int (*setPreviewMode)(KV_Instance, int);
    int (*encodeFrame)(KV_Instance, KV_InputFrame*, KV_OutputParams*);
    int (*getBitstream)(KV_Instance, KV_OutputParams*);
    int (*getReconstructed)(KV_Instance, KV_ReconstructedYuv*);
    const char* (*getErrorMessage)(int);
    const char* (*getVersion)(void);
};

const char* kUsage =
    "usage: kvenc --size WxH -o OUT.264 [-i IN.yuv] [--recon RECON.yuv] [--fps F] [--frames N]\n"
    "             [--lib KV_DLL|KV_DLL_SSE] [--time-scale T] [--rc 0..3] [--qp N] [--bitrate BPS]\n"
    "             [--vbv BITS] [--cavlc|--cabac] [--profile 0..3] [--level 0..15]\n"
    "             [--key-frame-period N] [--idr-period N] [--refs N] [--speed 0..2]\n"
    "             [--search-range N] [--slices N] [--la-depth N] [--la-rc 0|1] [--sei]\n"
    "             [--set FIELD=VALUE]... [--dsi-only] [--show-record] [--version] [-h|--help]\n";

int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "kvenc: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 1;
}

bool parseUnsigned(const char* text, unsigned long long limit, unsigned long long* out) {
    if (!text || !*text || *text == '-') return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (*end != '\0' || v > limit) return false;
    *out = v;
    return true;
}

struct Options {
    unsigned width = 0, height = 0;
    std::string output, input, recon, lib = "KV_DLL";
    double fps = 15;
    unsigned long long frames = ~0ull;
    unsigned timeScale = 30000;
    std::vector<std::pair<std::string, unsigned long long>> numeric;  // applied in order after the defaults
    int entropy = -1;
    bool sei = false, dsiOnly = false, showRecord = false, version = false, help = false;
    std::vector<std::string> sets;
};

// The record a host writes for a constant-quality job (buffer = picture).
KV_EncodingParams jobRecord(const Options& o) {
    KV_EncodingParams p;
    std::memset(&p, 0, sizeof p);
    p.width = o.width;
    p.height = o.height;
    p.frameRate = static_cast<float>(o.fps);
    p.timeScale = o.timeScale;
    p.frameDuration = static_cast<uint32_t>(o.timeScale / o.fps + 0.5);
    p.rateControlMode = 0;
    p.vbvSize = 1;
    p.qcStep = 30;
    p.recodeAsSkip = 1;
    p.maxQuantizer = 45;
    p.minQuantizer = 10;
    p.keyFramePeriod = static_cast<uint16_t>(10 * o.fps);
    const uint8_t switches[11] = {0, 1, 1, 0, 1, 0, 2, 2, 2, 1, 0};
    std::memcpy(&p.sliceBorderQp, switches, sizeof switches);
    p.searchRange = uint64_t{o.width} * o.height < 101377 ? 64 : 128;
    p.useInterSearch16x16 = p.useInterSearch16x8 = p.useInterSearch8x16 = 1;
    p.useInterSearch8x8 = p.useInterSearch8x4 = p.useInterSearch4x8 = 1;
    p.numRefFrames = 1;
    p.entropyCodingMode = 1;
    p.sliceMode = 1;
    p.numSlices = 1;
    p.forceTimestamps = 1;
    p.loopFilterMode = 2;
    p.sarWidth = 1;
    p.sarHeight = 1;
    p.maxIdrPeriod = p.keyFramePeriod;
    p.minIdrPeriod = 1;
    p.profileRequest = 3;
    p.levelRequest = 15;
    p.lookAheadVbvMode = 1;
    return p;
}

int parse(int argc, char** argv, Options* o) {
    struct Numeric { const char* option; const char* field; unsigned long long limit; };
    const Numeric numeric[] = {
        {"--rc", "rateControlMode", 3},          {"--qp", "qcStep", 51},
        {"--bitrate", "bitRate", 0xFFFFFFFF},    {"--vbv", "vbvSize", 0xFFFFFFFF},
        {"--profile", "profileRequest", 3},      {"--level", "levelRequest", 15},
        {"--key-frame-period", "keyFramePeriod", 0xFFFF}, {"--idr-period", "maxIdrPeriod", 0xFFFF},
        {"--refs", "numRefFrames", 255},         {"--speed", "encodingSpeed", 2},
        {"--search-range", "searchRange", 0xFFFFFFFF}, {"--slices", "numSlices", 255},
        {"--la-depth", "lookAheadRcSamples", 255}, {"--la-rc", "lookAheadRateControl", 1},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool handled = false;
        for (const Numeric& n : numeric) {
            if (a != n.option) continue;
            unsigned long long v = 0;
            if (!parseUnsigned(value, n.limit, &v)) return usage(("bad value for " + a).c_str());
            o->numeric.emplace_back(n.field, v);
            ++i;
            handled = true;
        }
        if (handled) continue;
        // Asked for, the usage is the answer: nothing else on the line counts.
        if (a == "-h" || a == "--help") {
            o->help = true;
            return 0;
        }
        if (a == "--size") {
            if (!value || std::sscanf(value, "%ux%u", &o->width, &o->height) != 2 || !o->width || !o->height)
                return usage("bad --size");
            ++i;
        } else if (a == "-o" || a == "-i" || a == "--recon" || a == "--lib" || a == "--set") {
            if (!value) return usage(("missing value for " + a).c_str());
            if (a == "-o") o->output = value;
            if (a == "-i") o->input = value;
            if (a == "--recon") o->recon = value;
            if (a == "--lib") o->lib = value;
            if (a == "--set") o->sets.emplace_back(value);
            ++i;
        } else if (a == "--fps") {
            char* end = nullptr;
            o->fps = value ? std::strtod(value, &end) : 0;
            if (!value || *end != '\0' || !(o->fps >= 1) || o->fps > 1000) return usage("bad --fps");
            ++i;
        } else if (a == "--frames") {
            if (!parseUnsigned(value, ~0ull, &o->frames)) return usage("bad --frames");
            ++i;
        } else if (a == "--time-scale") {
            unsigned long long v = 0;
            if (!parseUnsigned(value, 0xFFFFFFFF, &v) || v == 0) return usage("bad --time-scale");
            o->timeScale = static_cast<unsigned>(v);
            ++i;
        } else if (a == "--cavlc" || a == "--cabac") {
            o->entropy = a == "--cavlc" ? 1 : 0;
        } else if (a == "--sei") {
            o->sei = true;
        } else if (a == "--dsi-only") {
            o->dsiOnly = true;
        } else if (a == "--show-record") {
            o->showRecord = true;
        } else if (a == "--version") {
            o->version = true;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (o->version) return 0;
    if (!o->width || !o->height) return usage("--size is required");
    if (o->output.empty()) return usage("-o is required");
    if (o->input.empty() && !o->dsiOnly) return usage("-i is required unless --dsi-only");
    return 0;
}

bool bindAll(OS_Library lib, Api* api) {
    struct Entry { const char* name; void** slot; };
    const Entry entries[] = {
        {"KV_PC_create", reinterpret_cast<void**>(&api->create)},
        {"KV_PC_destroy", reinterpret_cast<void**>(&api->destroy)},
        {"KV_PC_getReconstructed", reinterpret_cast<void**>(&api->getReconstructed)},
        {"KV_PC_setPreviewMode", reinterpret_cast<void**>(&api->setPreviewMode)},
        {"KV_PC_setEncodingMode", reinterpret_cast<void**>(&api->setEncodingMode)},
        {"KV_PC_setEncodingParams", reinterpret_cast<void**>(&api->setEncodingParams)},
        {"KV_PC_encodeFrame", reinterpret_cast<void**>(&api->encodeFrame)},
        {"KV_PC_createMMFHeader", reinterpret_cast<void**>(&api->createMMFHeader)},
        {"KV_PC_deleteMMFHeader", reinterpret_cast<void**>(&api->deleteMMFHeader)},
        {"KV_PC_getErrorMessage", reinterpret_cast<void**>(&api->getErrorMessage)},
        {"KV_PC_getVersion", reinterpret_cast<void**>(&api->getVersion)},
        {"KV_PC_getBitstream", reinterpret_cast<void**>(&api->getBitstream)},
    };
    bool all = true;
    for (const Entry& e : entries) {
        if (OS_LibraryGetProcAddress(lib, e.name, e.slot) != 0 || !*e.slot) {
            std::fprintf(stderr, "kvenc: entry point %s missing\n", e.name);
            all = false;
        }
    }
    return all;
}

// Reads the input one picture ahead on its own thread, so that reading the
// next picture overlaps the coding of this one.
class PictureReader {
public:
    PictureReader(FILE* in, size_t size) : in_(in), size_(size) {
        for (auto& b : buffers_) b.resize(size);
        thread_ = std::thread([this] { run(); });
    }
    ~PictureReader() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stop_ = true;
        }
        signal_.notify_all();
        thread_.join();
    }
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;

    // The next picture's bytes (valid until the next call) and how many the
    // input held of it: size, fewer at its end, 0 past it.
    const uint8_t* next(size_t* got) {
        std::unique_lock<std::mutex> lock(lock_);
        signal_.wait(lock, [this] { return read_ > taken_; });
        const size_t slot = taken_++ % 2;
        *got = got_[slot];
        // The buffer handed out before is free again for the reader.
        signal_.notify_all();
        return buffers_[slot].data();
    }

private:
    void run() {
        for (size_t n = 0;; ++n) {
            {
                std::unique_lock<std::mutex> lock(lock_);
                // Picture n goes where picture n - 2 was, handed out before the last one.
                signal_.wait(lock, [&] { return stop_ || n <= taken_; });
                if (stop_) return;
            }
            const size_t got = std::fread(buffers_[n % 2].data(), 1, size_, in_);
            {
                std::lock_guard<std::mutex> lock(lock_);
                got_[n % 2] = got;
                read_ = n + 1;
            }
            signal_.notify_all();
            if (got != size_) return;
        }
    }

    FILE* in_;
    size_t size_;
    std::vector<uint8_t> buffers_[2];
    size_t got_[2] = {};
    std::mutex lock_;
    std::condition_variable signal_;
    size_t read_ = 0;   // pictures read
    size_t taken_ = 0;  // pictures handed out; all but the last are done with
    bool stop_ = false;
    std::thread thread_;
};

class Session {
public:
    Session(const Api& api, const Options& o) : api_(api), o_(o) {}
    ~Session() {
        if (header_.decoderSpecificInfo) api_.deleteMMFHeader(handle_, &header_);
        if (handle_) api_.destroy(handle_);
        if (out_) std::fclose(out_);
        if (in_) std::fclose(in_);
        if (recon_) std::fclose(recon_);
    }
    int run();

private:
    int failed(const char* function, int code) {
        std::fprintf(stderr, "kvenc: %s returned %d: %s\n", function, code, api_.getErrorMessage(code));
        return 3;
    }
    int deliver();
    // Whether the command line gave the buffer size (--vbv or --set vbvSize=).
    bool bufferNamed() const {
        for (const auto& [field, value] : o_.numeric)
            if (field == "vbvSize") return true;
        for (const std::string& s : o_.sets)
            if (s.rfind("vbvSize=", 0) == 0) return true;
        return false;
    }

    const Api& api_;
    const Options& o_;
    KV_Instance handle_ = nullptr;
    KV_EncodingParams params_{};
    KV_MMFHeader header_{};
    KV_AUParams units_[1] = {};
    KV_OutputParams output_{};
    std::vector<KV_ReconstructedPlane> planes_;
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    FILE* recon_ = nullptr;
    unsigned long long unitsWritten_ = 0;
};

int Session::deliver() {
    const int r = api_.getBitstream(handle_, &output_);
    if (r != 0) return failed("KV_PC_getBitstream", r);
    for (uint32_t i = 0; i < output_.nbAUs && i < 1; ++i) {
        if (!units_[i].data || !units_[i].dataLength) continue;
        ++unitsWritten_;
        if (std::fwrite(units_[i].data, 1, units_[i].dataLength, out_) != units_[i].dataLength) {
            std::fprintf(stderr, "kvenc: cannot write %s\n", o_.output.c_str());
            return 1;
        }
    }
    if (recon_ && output_.nbAUs > 0) {
        KV_ReconstructedYuv rec{static_cast<uint32_t>(planes_.size()), planes_.data()};
        const int g = api_.getReconstructed(handle_, &rec);
        if (g != 0) return failed("KV_PC_getReconstructed", g);
        for (int plane = 0; plane < 3; ++plane) {
            for (uint32_t s = 0; s < rec.sliceCount && s < planes_.size(); ++s) {
                const KV_ReconstructedPlane& e = planes_[s];
                const uint8_t* base = plane == 0 ? e.y : plane == 1 ? e.cb : e.cr;
                const uint32_t rows = plane == 0 ? e.height : e.height / 2;
                const uint32_t width = plane == 0 ? e.width : e.width / 2;
                const uint32_t stride = plane == 0 ? e.stride : e.stride / 2;
                for (uint32_t row = 0; row < rows; ++row) std::fwrite(base + size_t{row} * stride, 1, width, recon_);
            }
        }
    }
    return 0;
}

int Session::run() {
    params_ = jobRecord(o_);
    for (const auto& [field, value] : o_.numeric) kvencSetField(&params_, field, std::to_string(value));
    if (o_.entropy >= 0) params_.entropyCodingMode = static_cast<uint32_t>(o_.entropy);
    if (o_.sei) params_.useSeiMessage = 1;
    for (const std::string& s : o_.sets) {
        const size_t eq = s.find('=');
        if (eq == std::string::npos || !kvencSetField(&params_, s.substr(0, eq), s.substr(eq + 1))) {
            return usage(("bad --set " + s).c_str());
        }
    }
    // The buffer-bound modes (constant and maximum bit rate) without --vbv
    // get the job files' buffer, one second of the bit rate: the record's
    // buffer of 1 bit would drop every picture.
    const bool bufferBound = params_.rateControlMode == 1 || params_.rateControlMode == 3;
    if (bufferBound && !bufferNamed()) params_.vbvSize = params_.bitRate;
    int r = api_.create(&handle_);
    if (r != 0 || !handle_) return failed("KV_PC_create", r != 0 ? r : 2);
    r = api_.setEncodingParams(handle_, &params_);
    if (r != 0) return failed("KV_PC_setEncodingParams", r);
    r = api_.createMMFHeader(handle_, &header_);
    if (r != 0) return failed("KV_PC_createMMFHeader", r);

    out_ = std::fopen(o_.output.c_str(), "wb");
    if (!out_) {
        std::fprintf(stderr, "kvenc: cannot open %s\n", o_.output.c_str());
        return 1;
    }
    if (header_.decoderSpecificInfoLength &&
        std::fwrite(header_.decoderSpecificInfo, 1, header_.decoderSpecificInfoLength, out_) !=
            header_.decoderSpecificInfoLength) {
        std::fprintf(stderr, "kvenc: cannot write %s\n", o_.output.c_str());
        return 1;
    }
    if (o_.showRecord) {
        size_t count = 0;
        const KvencField* fields = kvencFields(&count);
        for (size_t i = 0; i < count; ++i) std::printf("%s=%s\n", fields[i].name, kvencFieldValue(params_, fields[i]).c_str());
        std::printf("mmf.timeScale=%u\nmmf.objectTypeIndication=%u\nmmf.streamType=%u\nmmf.bufferSizeDB=%u\n"
                    "mmf.maxBitrate=%u\nmmf.avgBitrate=%u\nmmf.decoderSpecificInfoLength=%u\n",
                    header_.timeScale, header_.objectTypeIndication, header_.streamType, header_.bufferSizeDB,
                    header_.maxBitrate, header_.avgBitrate, header_.decoderSpecificInfoLength);
    }
    r = api_.setEncodingMode(handle_, 0);
    if (r != 0) return failed("KV_PC_setEncodingMode", r);
    if (o_.dsiOnly) return 0;

    in_ = std::fopen(o_.input.c_str(), "rb");
    if (!in_) {
        std::fprintf(stderr, "kvenc: cannot open %s\n", o_.input.c_str());
        return 1;
    }
    if (!o_.recon.empty()) {
        recon_ = std::fopen(o_.recon.c_str(), "wb");
        if (!recon_) {
            std::fprintf(stderr, "kvenc: cannot open %s\n", o_.recon.c_str());
            return 1;
        }
    }
    planes_.resize(params_.numSlices > 0 ? params_.numSlices : 1);
    output_.auParams = units_;
    const size_t frameSize = size_t{params_.width} * params_.height * 3 / 2;
    PictureReader reader(in_, frameSize);
    unsigned long long pictures = 0;
    for (unsigned long long n = 0; n < o_.frames; ++n) {
        size_t got = 0;
        const uint8_t* picture = reader.next(&got);
        if (got == 0) break;
        ++pictures;
        if (got != frameSize) {
            std::fprintf(stderr, "kvenc: %s ends with a partial frame\n", o_.input.c_str());
            return 1;
        }
        KV_InputFrame frame{static_cast<uint32_t>(n * params_.frameDuration), const_cast<uint8_t*>(picture)};
        r = api_.encodeFrame(handle_, &frame, &output_);
        if (r == 9) continue;
        if (r != 0) return failed("KV_PC_encodeFrame", r);
        if ((r = deliver()) != 0) return r;
    }
    // Flush: calls without data until nothing is left.
    for (;;) {
        KV_InputFrame frame{0, nullptr};
        r = api_.encodeFrame(handle_, &frame, &output_);
        if (r == 3) break;
        if (r == 9) continue;
        if (r != 0) return failed("KV_PC_encodeFrame", r);
        if ((r = deliver()) != 0) return r;
    }
    // Pictures went in and none came out: the buffer dropped them all.
    if (pictures > 0 && unitsWritten_ == 0) {
        std::fprintf(stderr,
                     "kvenc: no picture was coded: each of the %llu pictures overflowed the buffer of %u bits "
                     "(--vbv) at %u bit/s; %s holds the parameter sets only\n",
                     pictures, static_cast<unsigned>(params_.vbvSize), static_cast<unsigned>(params_.bitRate),
                     o_.output.c_str());
        return 4;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (parse(argc, argv, &o) != 0) return 1;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    OS_Library lib = nullptr;
    const std::string name = o.lib + ".dll";
    if (OS_LibraryLoad(name.c_str(), &lib) != 0 || !lib) {
        std::fprintf(stderr, "kvenc: cannot load %s\n", name.c_str());
        return 2;
    }
    Api api{};
    if (!bindAll(lib, &api)) return 2;
    if (o.version) {
        std::printf("%s\n", api.getVersion());
        return 0;
    }
    Session session(api, o);
    return session.run();
}
