// latrace --size WxH -i IN.yuv [options]: pushes every picture of a raw I420
// file into the look-ahead, pops and flushes, and prints one line per popped
// picture. Each picture is fed back as coded at the mean rate with the
// buffer half full.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LA_Filter.h"

namespace {

const char* kUsage =
    "usage: latrace --size WxH -i IN.yuv [--fps F] [--frames N] [--depth N] [--la-me 0|1]\n"
    "               [--factors WxH] [--sub-blocks 1|2|4] [--search-range N] [--key-frame-period K]\n"
    "               [--idr-period M] [--min-idr D] [--bitrate BPS] [--vbv BITS] [--qp MIN:MAX]\n"
    "               [--interlaced] [--trend 0|1]\n";

int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "latrace: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 1;
}

bool parseLong(const char* text, long lo, long hi, long* out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parsePair(const char* text, char sep, long lo, long hi, long* a, long* b) {
    if (!text) return false;
    const char* at = std::strchr(text, sep);
    if (!at) return false;
    const std::string first(text, at);
    return parseLong(first.c_str(), lo, hi, a) && parseLong(at + 1, lo, hi, b);
}

int failed(const char* operation, int code) {
    std::fprintf(stderr, "latrace: %s returned %d\n", operation, code);
    return 3;
}

void print(const LA_FieldImage* p) {
    std::printf("n=%d type=%s idr=%d cut=%d qp=%d target=%d intra=%d cpxIntra=%d frameCoding=%d\n", p->m_frameNumber,
                p->m_imgType == LA_IFrame ? "I" : "P", p->m_isIdr ? 1 : 0, p->m_isCut ? 1 : 0, p->m_qp,
                p->m_targetSize, p->m_nbIntraBlocks, p->m_cpxIntra, p->m_frameCoding);
}

}  // namespace

int main(int argc, char** argv) {
    long width = 0, height = 0, frames = -1, depth = 1, me = 0, fw = 2, fh = 2, sub = 2, range = -1;
    long keyPeriod = -1, idrPeriod = -1, minIdr = 1, bitRate = 0, vbv = 1, qpMin = 15, qpMax = 45, trend = 1;
    double fps = 15.0;
    bool interlaced = false;
    const char* input = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--interlaced") {
            interlaced = true;
            continue;
        }
        if (!v) return usage(("missing value after " + a).c_str());
        if (a == "--size") ok = parsePair(v, 'x', 16, 8192, &width, &height);
        else if (a == "-i") input = v;
        else if (a == "--fps") {
            char* end = nullptr;
            fps = std::strtod(v, &end);
            ok = *end == '\0' && fps > 0.0 && fps <= 1000.0;
        } else if (a == "--frames") ok = parseLong(v, 1, 100000000, &frames);
        else if (a == "--depth") ok = parseLong(v, 0, 48, &depth);
        else if (a == "--la-me") ok = parseLong(v, 0, 1, &me);
        else if (a == "--factors") ok = parsePair(v, 'x', 1, 16, &fw, &fh);
        else if (a == "--sub-blocks") ok = parseLong(v, 1, 4, &sub) && sub != 3;
        else if (a == "--search-range") ok = parseLong(v, 1, 256, &range);
        else if (a == "--key-frame-period") ok = parseLong(v, 0, 65535, &keyPeriod);
        else if (a == "--idr-period") ok = parseLong(v, 0, 65535, &idrPeriod);
        else if (a == "--min-idr") ok = parseLong(v, 0, 65535, &minIdr);
        else if (a == "--bitrate") ok = parseLong(v, 0, 0x7FFFFFFF, &bitRate);
        else if (a == "--vbv") ok = parseLong(v, 0, 0x7FFFFFFF, &vbv);
        else if (a == "--qp") ok = parsePair(v, ':', 1, 51, &qpMin, &qpMax) && qpMin < qpMax;
        else if (a == "--trend") ok = parseLong(v, 0, 1, &trend);
        else return usage(("unknown option " + a).c_str());
        if (!ok) return usage(("bad value for " + a + ": " + v).c_str());
        ++i;
    }
    if (!width || !input) return usage("--size and -i are required");
    if (width % 16 != 0 || height % 16 != 0) return usage("width and height must be multiples of 16");
    if (range < 0) range = width * height < 101377 ? 64 : 128;
    const long period = static_cast<long>(10.0 * fps);
    if (keyPeriod < 0) keyPeriod = period;
    if (idrPeriod < 0) idrPeriod = period;

    FILE* in = std::fopen(input, "rb");
    if (!in) {
        std::fprintf(stderr, "latrace: cannot open %s: %s\n", input, std::strerror(errno));
        return 1;
    }
    _LA_MotionFilterParameter p;
    std::memset(&p, 0, sizeof p);
    p.mLookAhead = true;
    p.mMotionEstimation = me != 0;
    p.mUseMotionVectors = true;
    p.mRateControl = true;
    p.mCutDetection = true;
    p.mWidth = static_cast<uint32_t>(width);
    p.mHeight = static_cast<uint32_t>(height);
    p.mFrameRate = static_cast<float>(fps);
    p.mSearchRange = static_cast<int>(range);
    p.mNbSubBlock = static_cast<int>(sub);
    p.mDownSamplingWidth = static_cast<int>(fw);
    p.mDownSamplingHeight = static_cast<int>(fh);
    p.mTimeScale = 1000;
    p.mNbRefFrames = 1;
    p.mNbRCSamples = static_cast<int>(depth);
    p.mVbvSize = static_cast<uint32_t>(vbv);
    p.mBitRate = static_cast<uint32_t>(bitRate);
    p.mKeyFramePeriod = static_cast<int>(keyPeriod);
    p.mIdrPeriod = static_cast<int>(idrPeriod);
    p.mMinIdrDistance = static_cast<int>(minIdr);
    p.mConstantQStep = 25;
    p.mMaxQStep = static_cast<int>(qpMax);
    p.mMinQStep = static_cast<int>(qpMin);
    p.mFillTrendControl = static_cast<int>(trend);
    p.mProgressive = !interlaced;

    LA_Filter filter;
    LA_Error err = filter.init(&p);
    if (err != LA_NoErr) {
        std::fclose(in);
        return failed("init", err);
    }
    const size_t lumaSize = static_cast<size_t>(width) * height;
    std::vector<uint8_t> picture(lumaSize * 3 / 2);
    const unsigned long codedBytes = static_cast<unsigned long>(bitRate / fps / 8.0);
    auto emit = [&](LA_Frame* frame) {
        const LA_FieldImage* img = frame->m_image;
        print(img);
        filter.update(static_cast<unsigned long>(img->m_imgType), codedBytes, 50, static_cast<unsigned long>(img->m_qp),
                      static_cast<unsigned long>(img->m_complexity), 0, static_cast<unsigned long>(img->m_imgType),
                      img->m_isIdr ? 1 : 0);
        filter.releaseFrame(&frame);
    };
    long pushed = 0;
    int status = 0;
    while (frames < 0 || pushed < frames) {
        const size_t got = std::fread(picture.data(), 1, picture.size(), in);
        if (got == 0) break;
        if (got != picture.size()) {
            std::fprintf(stderr, "latrace: %s ends inside picture %ld; the partial picture is ignored\n", input, pushed);
            break;
        }
        const int64_t stamp = static_cast<int64_t>(pushed * 1000.0 / fps);
        err = filter.pushFrame(picture.data(), picture.data() + lumaSize, picture.data() + lumaSize * 5 / 4,
                               static_cast<unsigned long>(width), static_cast<unsigned long>(width / 2), stamp, -1, -1);
        if (err != LA_NoErr) {
            status = failed("pushFrame", err);
            break;
        }
        ++pushed;
        LA_Frame* frame = nullptr;
        err = filter.popFrame(&frame, LA_PopNext);
        if (err == LA_NeedMoreFramesErr) continue;
        if (err != LA_NoErr) {
            status = failed("popFrame", err);
            break;
        }
        emit(frame);
    }
    std::fclose(in);
    while (status == 0) {
        filter.pushFrame(nullptr, nullptr, nullptr, 0, 0, 0, -1, -1);
        LA_Frame* frame = nullptr;
        err = filter.popFrame(&frame, LA_PopNext);
        if (err == LA_EmptyStackErr) break;
        if (err != LA_NoErr) {
            status = failed("popFrame", err);
            break;
        }
        emit(frame);
    }
    std::fflush(stdout);
    return status;
}
