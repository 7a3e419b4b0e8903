// Plain members of the interpolation family (ITU-T H.264 clause 8.4.2.2).
#include <cstring>
#include <vector>

#include "KV_ClipTables.h"
#include "KV_Interpolate.h"

namespace {

inline int tap6(int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; }
inline int at(int x, int n) { return x < 0 ? 0 : (x >= n ? n - 1 : x); }

}  // namespace

void interpolateHalfpelH_one_line_c(uint8_t* dst, const uint8_t* src, int n) {
    for (int x = 0; x < n; ++x) {
        const int s = tap6(src[at(x - 2, n)], src[at(x - 1, n)], src[x], src[at(x + 1, n)], src[at(x + 2, n)],
                           src[at(x + 3, n)]);
        dst[x] = clip1((s + 16) >> 5);
    }
}

void interpolateHalfpelH_one_line_demo_c(uint8_t* dst, const uint8_t* src, int n) {
    // Inside the padding every tap reads the edge sample, so the edge sample
    // is the filter's own answer there.
    for (int x = 0; x < 4; ++x) dst[x] = src[0];
    int x = 4;
    for (; x + 4 <= n - 4; x += 4) {
        const uint8_t* s = src + x;
        dst[x] = clip1((tap6(s[-2], s[-1], s[0], s[1], s[2], s[3]) + 16) >> 5);
        dst[x + 1] = clip1((tap6(s[-1], s[0], s[1], s[2], s[3], s[4]) + 16) >> 5);
        dst[x + 2] = clip1((tap6(s[0], s[1], s[2], s[3], s[4], s[5]) + 16) >> 5);
        dst[x + 3] = clip1((tap6(s[1], s[2], s[3], s[4], s[5], s[6]) + 16) >> 5);
    }
    for (; x < n - 4; ++x) dst[x] = clip1((tap6(src[x - 2], src[x - 1], src[x], src[x + 1], src[x + 2], src[x + 3]) + 16) >> 5);
    for (; x < n; ++x) dst[x] = src[n - 1];
}

void interpolateHalfpelH_one_line_withField_c(uint8_t* dst, uint8_t* fieldDst, const uint8_t* src, int n) {
    interpolateHalfpelH_one_line_c(dst, src, n);
    std::memcpy(fieldDst, dst, static_cast<size_t>(n));
}

void interpolateHalfpelH_noextraline_c(uint8_t* dst, const uint8_t* src, int pitch, int n, int rows) {
    for (int r = 0; r < rows; ++r) interpolateHalfpelH_one_line_sse(dst + r * pitch, src + r * pitch, n);
}

void interpolateHalfpelH_withField_c(uint8_t* dst, uint8_t* topDst, uint8_t* bottomDst, const uint8_t* src,
                                     int pitch, int n, int rows) {
    for (int r = 0; r + 1 < rows; r += 2) {
        interpolateHalfpelH_one_line_withField_sse(dst + r * pitch, topDst + (r / 2) * pitch, src + r * pitch, n);
        interpolateHalfpelH_one_line_withField_sse(dst + (r + 1) * pitch, bottomDst + (r / 2) * pitch,
                                                   src + (r + 1) * pitch, n);
    }
}

void interpolateHalfpelH_c(uint8_t* dst, int16_t* sums, const uint8_t* src, int pitch, int n, int rows) {
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * pitch;
        for (int x = 0; x < n; ++x) {
            const int v = tap6(s[at(x - 2, n)], s[at(x - 1, n)], s[x], s[at(x + 1, n)], s[at(x + 2, n)], s[at(x + 3, n)]);
            sums[r * n + x] = static_cast<int16_t>(v);
            dst[r * pitch + x] = clip1((v + 16) >> 5);
        }
    }
}

void interpolateHalfpelV_one_line_c(uint8_t* dst, int16_t* sums, const uint8_t* const taps[6], int n) {
    for (int x = 0; x < n; ++x) {
        const int v = tap6(taps[0][x], taps[1][x], taps[2][x], taps[3][x], taps[4][x], taps[5][x]);
        sums[x] = static_cast<int16_t>(v);
        dst[x] = clip1((v + 16) >> 5);
    }
}

void interpolateHalfpelV_continuousBuffer_c(uint8_t* dst, int dstPitch, int16_t* sums, const uint8_t* src,
                                            int pitch, int n, int rows) {
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = src + r * pitch;
        const uint8_t* taps[6] = {row - 2 * pitch, row - pitch, row, row + pitch, row + 2 * pitch, row + 3 * pitch};
        interpolateHalfpelV_one_line_c(dst + r * dstPitch, sums + r * n, taps, n);
    }
}

void interpolateHalfpelV_lessmemcpy_c(uint8_t* dst, int dstPitch, int16_t* sums, KV_RowSource rowAt,
                                      const void* context, int firstRow, int n, int rows) {
    int r = 0;
    while (r < rows) {
        const int y = firstRow + r;
        const uint8_t* taps[6];
        for (int k = 0; k < 6; ++k) taps[k] = rowAt(context, y - 2 + k);
        // Rows whose six taps are evenly spaced rows of one buffer run
        // through the continuous kernel together.
        const std::ptrdiff_t step = taps[1] - taps[0];
        bool even = step != 0;
        for (int k = 2; k < 6 && even; ++k) even = taps[k] - taps[k - 1] == step;
        if (even) {
            int run = 1;
            while (r + run < rows) {
                const int yy = y + run;
                if (rowAt(context, yy - 2) != taps[0] + run * step || rowAt(context, yy + 3) != taps[5] + run * step)
                    break;
                ++run;
            }
            interpolateHalfpelV_continuousBuffer_mmx(dst + r * dstPitch, dstPitch, sums + r * n, taps[2],
                                                     static_cast<int>(step), n, run);
            r += run;
        } else {
            interpolateHalfpelV_one_line_sse2(dst + r * dstPitch, sums + r * n, taps, n);
            ++r;
        }
    }
}

namespace {

// A row whose six taps are the same replicated row: h is that row, its sums 32 times it.
bool copyReplicatedRow(uint8_t* dst, int16_t* sums, const uint8_t* const taps[6], int n) {
    for (int k = 1; k < 6; ++k)
        if (taps[k] != taps[0]) return false;
    std::memcpy(dst, taps[0], static_cast<size_t>(n));
    for (int x = 0; x < n; ++x) sums[x] = static_cast<int16_t>(32 * taps[0][x]);
    return true;
}

}  // namespace

void interpolateHalfpelV_lessmemcpy_c64_c(uint8_t* dst, int dstPitch, int16_t* sums, KV_RowSource rowAt,
                                          const void* context, int firstRow, int n, int rows) {
    // Six gathered rows, each rounded up to whole 64-byte blocks.
    const int blockPitch = (n + 63) & ~63;
    std::vector<uint8_t> gathered(static_cast<size_t>(blockPitch) * 6);
    for (int r = 0; r < rows; ++r) {
        const int y = firstRow + r;
        const uint8_t* taps[6];
        for (int k = 0; k < 6; ++k) taps[k] = rowAt(context, y - 2 + k);
        if (copyReplicatedRow(dst + r * dstPitch, sums + r * n, taps, n)) continue;
        for (int k = 0; k < 6; ++k) {
            uint8_t* to = gathered.data() + k * blockPitch;
            int x = 0;
            for (; x + 64 <= n; x += 64) std::memcpy(to + x, taps[k] + x, 64);
            if (x < n) std::memcpy(to + x, taps[k] + x, static_cast<size_t>(n - x));
        }
        interpolateHalfpelV_continuousBuffer_mmx(dst + r * dstPitch, dstPitch, sums + r * n,
                                                 gathered.data() + 2 * blockPitch, blockPitch, n, 1);
    }
}

void interpolateHalfpelV_noextraline_c(uint8_t* dst, int dstPitch, int16_t* sums, KV_RowSource rowAt,
                                       const void* context, int firstRow, int n, int rows) {
    for (int r = 0; r < rows; ++r) {
        const int y = firstRow + r;
        const uint8_t* taps[6];
        for (int k = 0; k < 6; ++k) taps[k] = rowAt(context, y - 2 + k);
        if (!copyReplicatedRow(dst + r * dstPitch, sums + r * n, taps, n))
            interpolateHalfpelV_one_line_c(dst + r * dstPitch, sums + r * n, taps, n);
    }
}

void interpolateHalfpelV_c(uint8_t* dst, int dstPitch, int16_t* sums, const uint8_t* src, int pitch, int n,
                           int rows) {
    for (int r = 0; r < rows; ++r) {
        const uint8_t* taps[6];
        for (int k = 0; k < 6; ++k) taps[k] = src + at(r - 2 + k, rows) * pitch;
        interpolateHalfpelV_one_line_c(dst + r * dstPitch, sums + r * n, taps, n);
    }
}

void interpolateHalfpelHV_c(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows, const int* rowClip) {
    for (int r = 0; r < rows; ++r) {
        const int16_t* t[6];
        for (int k = 0; k < 6; ++k) t[k] = sums + rowClip[r - 2 + k] * n;
        for (int x = 0; x < n; ++x)
            dst[r * pitch + x] = clip1((tap6(t[0][x], t[1][x], t[2][x], t[3][x], t[4][x], t[5][x]) + 512) >> 10);
    }
}

void interpolateHalfpelHV_opt_c(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows, const int* rowClip) {
    for (int r = 0; r < rows; ++r) {
        // Interior rows: the six rows follow each other; only the first
        // two and last three rows go through the clip table.
        const bool inside = r >= 2 && r + 3 < rows;
        const int16_t* t[6];
        for (int k = 0; k < 6; ++k) t[k] = sums + (inside ? r - 2 + k : rowClip[r - 2 + k]) * n;
        uint8_t* d = dst + r * pitch;
        for (int x = 0; x < n; ++x) {
            const int v = (t[0][x] + t[5][x]) - 5 * (t[1][x] + t[4][x]) + 20 * (t[2][x] + t[3][x]);
            d[x] = clip1((v + 512) >> 10);
        }
    }
}

void interpolateHalfpelHV_horizontal_one_line_c(uint8_t* dst, const int16_t* s, int n) {
    for (int x = 0; x < n; ++x) {
        const int v = tap6(s[at(x - 2, n)], s[at(x - 1, n)], s[x], s[at(x + 1, n)], s[at(x + 2, n)], s[at(x + 3, n)]);
        dst[x] = clip1((v + 512) >> 10);
    }
}

void interpolateHalfpelHV_noextraline_horizontal_c(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows) {
    for (int r = 0; r < rows; ++r) interpolateHalfpelHV_horizontal_one_line_mmx(dst + r * pitch, sums + r * n, n);
}

void interpolate_c(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n) {
    for (int x = 0; x < n; ++x) dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
}

void interpolateQuarter_example_c(uint8_t* planeSet, int planeSize, int pitch, int n, int rows) {
    auto plane = [&](int k) { return planeSet + static_cast<std::ptrdiff_t>(k) * planeSize; };
    const uint8_t *G = plane(0), *B = plane(2), *H = plane(8), *J = plane(10);
    for (int r = 0; r < rows; ++r) {
        const int o = r * pitch;
        const int next = (r + 1 < rows ? r + 1 : r) * pitch;
        for (int x = 0; x < n; ++x) {
            const int x1 = x + 1 < n ? x + 1 : x;
            auto avg = [](int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); };
            plane(1)[o + x] = avg(G[o + x], B[o + x]);
            plane(3)[o + x] = avg(G[o + x1], B[o + x]);
            plane(4)[o + x] = avg(G[o + x], H[o + x]);
            plane(12)[o + x] = avg(G[next + x], H[o + x]);
            plane(5)[o + x] = avg(B[o + x], H[o + x]);
            plane(7)[o + x] = avg(B[o + x], H[o + x1]);
            plane(13)[o + x] = avg(H[o + x], B[next + x]);
            plane(15)[o + x] = avg(H[o + x1], B[next + x]);
            plane(6)[o + x] = avg(B[o + x], J[o + x]);
            plane(9)[o + x] = avg(H[o + x], J[o + x]);
            plane(11)[o + x] = avg(J[o + x], H[o + x1]);
            plane(14)[o + x] = avg(J[o + x], B[next + x]);
        }
    }
}

void interpolateQuarter_oldcode(uint8_t* planeSet, int planeSize, int pitch, int n, int rows) {
    auto plane = [&](int k) { return planeSet + static_cast<std::ptrdiff_t>(k) * planeSize; };
    // The next-column averages share one shifted-row piece; its last sample
    // repeats the row's last column.
    uint8_t shiftedG[4096 + 1], shiftedH[4096 + 1];
    if (n > 4096) return;
    for (int r = 0; r < rows; ++r) {
        const int o = r * pitch;
        const int next = (r + 1 < rows ? r + 1 : r) * pitch;
        std::memcpy(shiftedG, plane(0) + o + 1, static_cast<size_t>(n - 1));
        shiftedG[n - 1] = plane(0)[o + n - 1];
        std::memcpy(shiftedH, plane(8) + o + 1, static_cast<size_t>(n - 1));
        shiftedH[n - 1] = plane(8)[o + n - 1];
        interpolate_c(plane(1) + o, plane(0) + o, plane(2) + o, n);
        interpolate_c(plane(3) + o, shiftedG, plane(2) + o, n);
        interpolate_c(plane(4) + o, plane(0) + o, plane(8) + o, n);
        interpolate_c(plane(12) + o, plane(0) + next, plane(8) + o, n);
        interpolate_c(plane(5) + o, plane(2) + o, plane(8) + o, n);
        interpolate_c(plane(7) + o, plane(2) + o, shiftedH, n);
        interpolate_c(plane(13) + o, plane(8) + o, plane(2) + next, n);
        interpolate_c(plane(15) + o, shiftedH, plane(2) + next, n);
        interpolate_c(plane(6) + o, plane(2) + o, plane(10) + o, n);
        interpolate_c(plane(9) + o, plane(8) + o, plane(10) + o, n);
        interpolate_c(plane(11) + o, plane(10) + o, shiftedH, n);
        interpolate_c(plane(14) + o, plane(10) + o, plane(2) + next, n);
    }
}

// --- Chroma ------------------------------------------------------------------

namespace {

template <int Size>
void chromaHV(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF, int yF) {
    const int a = (8 - xF) * (8 - yF), b = xF * (8 - yF), c = (8 - xF) * yF, d = xF * yF;
    for (int y = 0; y < Size; ++y) {
        const uint8_t* r0 = ref + y * refPitch;
        const uint8_t* r1 = r0 + refPitch;
        for (int x = 0; x < Size; ++x)
            dst[y * dstPitch + x] = static_cast<uint8_t>((a * r0[x] + b * r0[x + 1] + c * r1[x] + d * r1[x + 1] + 32) >> 6);
    }
}

template <int Size>
void chromaH(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF) {
    for (int y = 0; y < Size; ++y) {
        const uint8_t* r0 = ref + y * refPitch;
        for (int x = 0; x < Size; ++x)
            dst[y * dstPitch + x] = static_cast<uint8_t>(((8 - xF) * 8 * r0[x] + xF * 8 * r0[x + 1] + 32) >> 6);
    }
}

template <int Size>
void chromaV(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int yF) {
    for (int y = 0; y < Size; ++y) {
        const uint8_t* r0 = ref + y * refPitch;
        const uint8_t* r1 = r0 + refPitch;
        for (int x = 0; x < Size; ++x)
            dst[y * dstPitch + x] = static_cast<uint8_t>(((8 - yF) * 8 * r0[x] + yF * 8 * r1[x] + 32) >> 6);
    }
}

template <int Size>
void chromaCopy(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch) {
    for (int y = 0; y < Size; ++y) std::memcpy(dst + y * dstPitch, ref + y * refPitch, Size);
}

}  // namespace

void interpolateUV4x4_HV_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF, int yF) {
    chromaHV<4>(dst, dstPitch, ref, refPitch, xF, yF);
}
void interpolateUV4x4_H_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF) {
    chromaH<4>(dst, dstPitch, ref, refPitch, xF);
}
void interpolateUV4x4_V_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int yF) {
    chromaV<4>(dst, dstPitch, ref, refPitch, yF);
}
void interpolateUV2x2_HV_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF, int yF) {
    chromaHV<2>(dst, dstPitch, ref, refPitch, xF, yF);
}
void interpolateUV2x2_H_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int xF) {
    chromaH<2>(dst, dstPitch, ref, refPitch, xF);
}
void interpolateUV2x2_V_c(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int yF) {
    chromaV<2>(dst, dstPitch, ref, refPitch, yF);
}

void interpolateUV4x4(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int mvx, int mvy) {
    ref += (mvy >> 3) * refPitch + (mvx >> 3);
    const int xF = mvx & 7, yF = mvy & 7;
    if (xF == 0 && yF == 0)
        chromaCopy<4>(dst, dstPitch, ref, refPitch);
    else if (xF == 0)
        interpolateUV4x4_V_c(dst, dstPitch, ref, refPitch, yF);
    else if (yF == 0)
        interpolateUV4x4_H_c(dst, dstPitch, ref, refPitch, xF);
    else
        interpolateUV4x4_HV_c(dst, dstPitch, ref, refPitch, xF, yF);
}

void interpolateUV2x2(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int mvx, int mvy) {
    ref += (mvy >> 3) * refPitch + (mvx >> 3);
    const int xF = mvx & 7, yF = mvy & 7;
    if (xF == 0 && yF == 0)
        chromaCopy<2>(dst, dstPitch, ref, refPitch);
    else if (xF == 0)
        interpolateUV2x2_V_c(dst, dstPitch, ref, refPitch, yF);
    else if (yF == 0)
        interpolateUV2x2_H_c(dst, dstPitch, ref, refPitch, xF);
    else
        interpolateUV2x2_HV_c(dst, dstPitch, ref, refPitch, xF, yF);
}

void interpolateClipUV(uint8_t* dst, int dstPitch, const uint8_t* plane, int refPitch, const int* rowClip, int x,
                       int y, int rowStep, int mvx, int mvy) {
    const int xF = mvx & 7, yF = mvy & 7;
    const int x0 = x + (mvx >> 3), y0 = y + (mvy >> 3) * rowStep;
    const int a = (8 - xF) * (8 - yF), b = xF * (8 - yF), c = (8 - xF) * yF, d = xF * yF;
    for (int j = 0; j < 2; ++j) {
        const uint8_t* r0 = plane + rowClip[y0 + j * rowStep] * refPitch + x0;
        const uint8_t* r1 = plane + rowClip[y0 + (j + 1) * rowStep] * refPitch + x0;
        for (int i = 0; i < 2; ++i)
            dst[j * dstPitch + i] = static_cast<uint8_t>((a * r0[i] + b * r0[i + 1] + c * r1[i] + d * r1[i + 1] + 32) >> 6);
    }
}
