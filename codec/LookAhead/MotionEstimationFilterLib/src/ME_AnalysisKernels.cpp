#include "ME_AnalysisKernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "LA_FieldImage.h"

namespace {

template <int N>
int sadN(const uint8_t* a, const uint8_t* b, int pitch) {
    int sum = 0;
    for (int r = 0; r < N; ++r, a += pitch, b += pitch)
        for (int c = 0; c < N; ++c) sum += std::abs(a[c] - b[c]);
    return sum * (256 / (N * N));
}

template <int N>
int deviationN(const uint8_t* p, int pitch) {
    int sum = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) sum += p[r * pitch + c];
    const int mean = sum / (N * N);
    int dev = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) dev += std::abs(p[r * pitch + c] - mean);
    return dev * (256 / (N * N));
}

template <int N>
int deviationTempN(const uint8_t* a, const uint8_t* b, int pitch) {
    int d[N * N];
    int sum = 0;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) sum += d[r * N + c] = std::abs(a[r * pitch + c] - b[r * pitch + c]);
    const int mean = sum / (N * N);
    int dev = 0;
    for (int i = 0; i < N * N; ++i) dev += std::abs(d[i] - mean);
    return dev * (256 / (N * N));
}

inline int avg(int a, int b) { return (a + b + 1) >> 1; }

}  // namespace

int sad4x4_c(const uint8_t* cur, const uint8_t* ref, int pitch) { return sadN<4>(cur, ref, pitch); }
int sad8x8_c(const uint8_t* cur, const uint8_t* ref, int pitch) { return sadN<8>(cur, ref, pitch); }
int sad16x16_c(const uint8_t* cur, const uint8_t* ref, int pitch) { return sadN<16>(cur, ref, pitch); }

int deviation16_16(const uint8_t* block, int pitch) { return deviationN<16>(block, pitch); }
int deviation8_8(const uint8_t* block, int pitch) { return deviationN<8>(block, pitch); }
int deviation4_4(const uint8_t* block, int pitch) { return deviationN<4>(block, pitch); }

int deviation(const uint8_t* block, int pitch, int size) {
    switch (size) {
        case 16: return deviation16_16(block, pitch);
        case 8: return deviation8_8(block, pitch);
        case 4: return deviation4_4(block, pitch);
        default: return 0;
    }
}

int deviationTemp16_16(const uint8_t* a, const uint8_t* b, int pitch) { return deviationTempN<16>(a, b, pitch); }
int deviationTemp8_8(const uint8_t* a, const uint8_t* b, int pitch) { return deviationTempN<8>(a, b, pitch); }
int deviationTemp4_4(const uint8_t* a, const uint8_t* b, int pitch) { return deviationTempN<4>(a, b, pitch); }

void moyRow(const uint8_t* samples, int width, int rows, uint16_t* out) {
    for (int r = 0; r < rows; ++r) {
        int sum = 0;
        for (int c = 0; c < width; ++c) sum += samples[r * width + c];
        out[r] = static_cast<uint16_t>((sum + width / 2) / width);
    }
}

int moyCut(const uint16_t* a, const uint16_t* b, int n) {
    if (n < 8) return 0;
    const int lo = n * 14 / 100, hi = n * 86 / 100;
    auto bandMean = [](const uint16_t* p, int from, int to) {
        const int count = to - from;
        if (count <= 0) return 0;
        int sum = 0;
        for (int i = from; i < to; ++i) sum += p[i];
        return (sum + count / 2) / count;
    };
    auto hasBands = [&](const uint16_t* p) {
        const int top = bandMean(p, 0, lo), mid = bandMean(p, lo, hi), bottom = bandMean(p, hi, n);
        return mid - top >= 17 && mid - bottom >= 17;
    };
    const bool bands = hasBands(a) && hasBands(b);
    const int from = bands ? lo : 0, to = bands ? hi : n;
    const int offset = bandMean(a, lo, hi) - bandMean(b, lo, hi);
    const int count = to - from;
    int sum = 0;
    for (int i = from; i < to; ++i) sum += std::abs(a[i] - offset - b[i]);
    return (sum + count / 2) / count;
}

int compute4x4mean_c(const uint8_t* block, int pitch) {
    int m[4];
    for (int j = 0; j < 4; ++j)
        m[j] = avg(avg(block[j], block[pitch + j]), avg(block[2 * pitch + j], block[3 * pitch + j]));
    return avg(avg(m[0], m[1]), avg(m[2], m[3]));
}

void computeDCMinMax_c(const uint8_t* luma, uint8_t* maxMap, uint8_t* minMap, int width, int height) {
    const int entries = (width / 4) * (height / 4) / 4;
    std::memset(maxMap, 0, static_cast<size_t>(entries));
    std::memset(minMap, 255, static_cast<size_t>(entries));
    for (int br = 0; br < height / 4; ++br)
        for (int bc = 0; bc < width / 4; ++bc) {
            const int mean = compute4x4mean_c(luma + br * 4 * width + bc * 4, width);
            const int e = (br / 4) * (width / 4) + bc;
            if (mean > maxMap[e]) maxMap[e] = static_cast<uint8_t>(mean);
            if (mean < minMap[e]) minMap[e] = static_cast<uint8_t>(mean);
        }
}

void intraPredChoice_c(const uint8_t* minMap, const uint8_t* maxMap, uint8_t* out, int threshold, int mbCols,
                       int mbRows) {
    for (int e = 0; e < mbCols * mbRows; ++e) {
        int mx = 0, mn = 255;
        for (int k = 0; k < 4; ++k) {
            if (maxMap[4 * e + k] > mx) mx = maxMap[4 * e + k];
            if (minMap[4 * e + k] < mn) mn = minMap[4 * e + k];
        }
        out[e] = mx - mn > threshold ? 0xFF : 0;
    }
}

void intra4x4Or16c16Choice_c(const uint8_t* luma, int width, int height, uint8_t* out, int threshold,
                             uint8_t* minMap, uint8_t* maxMap) {
    computeDCMinMax_c(luma, maxMap, minMap, width, height);
    intraPredChoice_c(minMap, maxMap, out, threshold, width >> 4, height >> 4);
}

void computeHisto_c(const uint8_t* luma, int width, int height, int pitch, int* hist) {
    std::memset(hist, 0, 256 * sizeof(int));
    for (int r = 0; r <= height - 2; ++r)
        for (int c = 1; c <= width - 2; ++c) ++hist[luma[r * pitch + c]];
}

void computePredHisto_c(const uint8_t* luma, int width, int height, int pitch, int* hist) {
    std::memset(hist, 0, 256 * sizeof(int));
    for (int r = 0; r <= height - 2; ++r) {
        const uint8_t* p = luma + r * pitch;
        const uint8_t* q = p + pitch;
        for (int c = 1; c <= width - 2; ++c) {
            const int pred = avg(avg(p[c - 1], q[c - 1]), avg(p[c], q[c]));
            ++hist[std::abs(q[c] - pred)];
        }
    }
}

int computeDCCoeff_c(const uint8_t* block, int pitch) {
    int sum = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) sum += block[r * pitch + c];
    return (sum + 8) >> 4;
}

void computeACCoeff_c(const uint8_t* block, int* hist, int dc, int pitch) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) ++hist[std::abs(block[r * pitch + c] - dc)];
}

void computeHisto_DC_AC_c(const uint8_t* luma, int width, int height, int pitch, int* dcHist, int* acHist) {
    std::memset(dcHist, 0, 256 * sizeof(int));
    std::memset(acHist, 0, 256 * sizeof(int));
    // Each block row starts at the left edge; the blocks stay inside the
    // picture.
    for (int br = 0; br < height / 4 - 1; ++br)
        for (int bc = 0; bc < width / 4 - 2; ++bc) {
            const uint8_t* block = luma + br * 4 * pitch + bc * 4;
            const int dc = computeDCCoeff_c(block, pitch);
            ++dcHist[dc];
            computeACCoeff_c(block, acHist, dc, pitch);
        }
}

double computeEntropy(const LA_FieldImage* picture, double n) {
    int hist[256];
    computePredHisto_c(picture->m_Ydata, static_cast<int>(picture->m_width), static_cast<int>(picture->m_height),
                       static_cast<int>(picture->m_pitchE), hist);
    double total = 0, s = 0;
    for (int h : hist) {
        total += h;
        if (h > 0) s += h * std::log(static_cast<double>(h));
    }
    return (total * std::log(n) - s) / (693.0 * n / 1000.0);
}

double getEntropy256(const LA_FieldImage* picture) {
    const unsigned area = picture->m_width * picture->m_height;
    return 256.0 * computeEntropy(picture, static_cast<double>(area));
}

void MulFloat(const LA_FieldImage* src, LA_FieldImage* dst, float f) {
    for (uint32_t r = 0; r < dst->m_height; ++r) {
        const uint8_t* s = src->m_Ydata + static_cast<size_t>(r) * src->m_pitchE;
        uint8_t* d = dst->m_Ydata + static_cast<size_t>(r) * dst->m_pitchE;
        for (uint32_t c = 0; c < dst->m_width; ++c)
            d[c] = static_cast<uint8_t>(static_cast<unsigned>(static_cast<int>(s[c] * f + 0.5f)) & 0xFF);
    }
}
