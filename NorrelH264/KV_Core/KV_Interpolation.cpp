#include "KV_Interpolation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "KV_Interpolate.h"
#include "KV_KernelBinding.h"

namespace {

// Where the integer rows of one pass come from: the band's own lines, the
// neighbouring bands' lines of the same parity, or the picture's edge line
// repeated. Every pointer is at column -16 of a padded row.
struct RowSource {
    const uint8_t* source;  // pass line 0, column -16
    int sourcePitch;        // pitch of the pass's lines
    int pitch;              // frame line pitch
    int lines;              // lines of the band in this pass
    int field, parity;
    const uint8_t* high;    // band above: frame line -1 at high - pitch; null at the top of the picture
    const uint8_t* low;     // band below: its frame line 0; null at the bottom
    int aboveHeight, belowHeight;
};

const uint8_t* rowAt(const void* context, int y) {
    const RowSource& s = *static_cast<const RowSource*>(context);
    if (y >= 0 && y < s.lines) return s.source + static_cast<std::ptrdiff_t>(y) * s.sourcePitch;
    const int step = s.field ? 2 : 1;
    if (y < 0) {
        if (!s.high || s.aboveHeight <= 0) return s.source;
        int line = (y << s.field) + s.parity;  // frame line relative to the band's first line
        while (line < -s.aboveHeight) line += step;
        if (line >= 0) return s.source;
        return s.high + static_cast<std::ptrdiff_t>(line) * s.pitch;
    }
    const uint8_t* last = s.source + static_cast<std::ptrdiff_t>(s.lines - 1) * s.sourcePitch;
    if (!s.low || s.belowHeight <= 0) return last;
    int below = ((y - s.lines) << s.field) + s.parity;  // line of the band below, same parity as the pass
    while (below >= s.belowHeight) below -= step;
    if (below < 0) return last;
    return s.low + static_cast<std::ptrdiff_t>(below) * s.pitch;
}

}  // namespace

KV_Interpolation::~KV_Interpolation() { std::free(m_intermediate); }

bool KV_Interpolation::init(int width, int sliceHeight, int sliceIndex, int sliceCount, KV_FrameBuffer* frameBuffer,
                            int framePlaneSize, int fieldPlaneSize, int subpelShift, int aboveHeight,
                            int belowHeight) {
    m_width = width;
    m_sliceHeight = sliceHeight;
    m_sliceIndex = sliceIndex;
    m_sliceCount = sliceCount;
    m_frameBuffer = frameBuffer;
    m_framePlaneSize = framePlaneSize;
    m_fieldPlaneSize = fieldPlaneSize;
    m_subpelShift = subpelShift;
    m_aboveHeight = aboveHeight;
    m_belowHeight = belowHeight;
    std::free(m_intermediate);
    m_intermediate = static_cast<int16_t*>(std::malloc(2 * static_cast<size_t>(framePlaneSize)));
    return m_intermediate != nullptr;
}

uint8_t* KV_Interpolation::planeSet(int field, int topField) const {
    const Frame* f = m_target ? m_target : m_frameBuffer->slot(0);
    if (!f) return nullptr;
    return field ? (topField ? f->topField : f->bottomField) : f->luma;
}

int KV_Interpolation::passRows(int field) const {
    const int f = field ? 1 : 0;
    return (m_sliceHeight >> f) + 2 * (32 >> f) + (m_subpelShift ? 0 : (2 >> f));
}

void KV_Interpolation::run(const uint8_t* source, int field, int topField, int) {
    if (!planeSet(field, topField) || !source) return;
    runRows(source, field, topField, 0, passRows(field));
    runQuarter(field, topField);
}

void KV_Interpolation::runRows(const uint8_t* source, int field, int topField, int first, int end) {
    uint8_t* base = planeSet(field, topField);
    if (!base || !source || first >= end) return;
    const int f = field ? 1 : 0;
    const int S = m_width + 32;
    const int pad = 32 >> f;
    const int lines = m_sliceHeight >> f;
    const int P = f ? m_fieldPlaneSize : m_framePlaneSize;
    const int s = m_subpelShift;
    RowSource src{source - 16, S << f, S, lines, f, (f && !topField) ? 1 : 0,
                  m_sliceIndex > 0 ? m_highRows : nullptr, m_sliceIndex < m_sliceCount - 1 ? m_lowRows : nullptr,
                  m_aboveHeight, m_belowHeight};
    // Plane 0: the pass's integer rows, margins included. The frame pass
    // finds its band rows already in place (the reconstruction is plane 0).
    for (int r = first; r < end; ++r) {
        uint8_t* dst = base + static_cast<std::ptrdiff_t>(r) * S;
        const uint8_t* from = rowAt(&src, r - pad);
        if (dst != from) std::memcpy(dst, from, static_cast<size_t>(S));
    }
    // Every half-sample row depends on its own row of the pass only (the
    // vertical taps read the band's lines, never plane 0's margins), so
    // row ranges may be built at the same time.
    const KV_KernelTable& k = KV_boundKernels;
    uint8_t* hPlane = base + static_cast<std::ptrdiff_t>(s ? 2 : 8) * P;
    uint8_t* bPlane = base + static_cast<std::ptrdiff_t>(s ? 1 : 2) * P;
    uint8_t* jPlane = base + static_cast<std::ptrdiff_t>(s ? 3 : 10) * P;
    auto build = [&](int a, int b) {
        if (a >= b) return;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(a) * S;
        k.interpolateHalfpelV(hPlane + at, S, m_intermediate + at, rowAt, &src, a - pad, S, b - a);
        k.interpolateHalfpelH(bPlane + at, base + at, S, S, b - a);
        k.interpolateHalfpelHV(jPlane + at, S, m_intermediate + at, S, b - a);
    };
    // The margin rows whose six taps all read the edge line are alike: one
    // of them is built, the others are copies of it.
    auto alike = [&](int a, int b) {
        if (a >= b) return;
        build(a, a + 1);
        for (uint8_t* plane : {hPlane, bPlane, jPlane}) repeatRow(plane, S, a, a + 1, b);
    };
    int top = 0, bottom = 0;
    alikeRows(field, &top, &bottom);
    const int topEnd = std::min(end, top), bottomStart = std::max(first, bottom);
    alike(first, topEnd);
    build(std::max(first, topEnd), std::min(end, bottomStart));
    alike(std::max(first, bottomStart), end);
}

void KV_Interpolation::alikeRows(int field, int* top, int* bottom) const {
    const int f = field ? 1 : 0;
    const int pad = 32 >> f, lines = m_sliceHeight >> f;
    // Pass row r holds the half samples between lines r - pad and r - pad + 1,
    // read from lines r - pad - 2 .. r - pad + 3; beyond a band's edge with no
    // band there, every line read is the edge line.
    const bool above = m_sliceIndex > 0 && m_highRows && m_aboveHeight > 0;
    const bool below = m_sliceIndex < m_sliceCount - 1 && m_lowRows && m_belowHeight > 0;
    *top = above ? 0 : std::max(0, pad - 2);
    *bottom = below ? passRows(field) : std::min(passRows(field), lines + 1 + pad);
}

void KV_Interpolation::repeatRow(uint8_t* plane, int pitch, int from, int first, int end) {
    const uint8_t* row = plane + static_cast<std::ptrdiff_t>(from) * pitch;
    for (int r = first; r < end; ++r)
        std::memcpy(plane + static_cast<std::ptrdiff_t>(r) * pitch, row, static_cast<size_t>(pitch));
}

void KV_Interpolation::runQuarterRows(int field, int topField, int first, int end) {
    uint8_t* base = planeSet(field, topField);
    if (!base || m_subpelShift || first >= end) return;
    const int P = field ? m_fieldPlaneSize : m_framePlaneSize;
    const int S = m_width + 32;
    auto build = [&](int a, int b) {
        if (a < b) KV_boundKernels.interpolateQuarter(base + static_cast<std::ptrdiff_t>(a) * S, P, S, S, b - a);
    };
    // A quarter row reads its own row and the row below: among the alike
    // margin rows one is built (the row below it is the same as its own,
    // which the kernel reads for a range's last row) and the others copy it.
    // The pass's last row reads past its end and is always built.
    static constexpr int kQuarterPlanes[] = {1, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15};
    auto copy = [&](int from, int a, int b) {
        for (int k : kQuarterPlanes) repeatRow(base + static_cast<std::ptrdiff_t>(k) * P, S, from, a, b);
    };
    int top = 0, bottom = 0;
    alikeRows(field, &top, &bottom);
    const int last = passRows(field) - 1;
    // Rows [first, topEnd) and [bottomStart, bottomEnd) with the row below alike too.
    const int topEnd = std::min(end, top - 1);
    if (topEnd - first >= 2) {
        build(first, first + 1);
        copy(first, first + 1, topEnd);
        first = topEnd;
    }
    const int bottomStart = std::max(first, bottom), bottomEnd = std::min(end, last);
    if (bottomEnd - bottomStart >= 2) {
        // The row above the alike rows reads the first of them, built in the same run.
        build(first, bottomStart + 1);
        copy(bottomStart, bottomStart + 1, bottomEnd);
        first = bottomEnd;
    }
    build(first, end);
}

void KV_Interpolation::finishQuarterRow(int field, int topField, int row) {
    uint8_t* base = planeSet(field, topField);
    if (!base || m_subpelShift || row + 1 >= passRows(field)) return;
    const int P = field ? m_fieldPlaneSize : m_framePlaneSize;
    const int S = m_width + 32, n = S;
    auto plane = [&](int k) { return base + static_cast<std::ptrdiff_t>(k) * P + static_cast<std::ptrdiff_t>(row) * S; };
    auto avg = [](int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); };
    const uint8_t *H = plane(8), *J = plane(10), *Gn = plane(0) + S, *Bn = plane(2) + S;
    uint8_t *p12 = plane(12), *p13 = plane(13), *p14 = plane(14), *p15 = plane(15);
    for (int x = 0; x < n; ++x) {
        const int x1 = x + 1 < n ? x + 1 : x;
        p12[x] = avg(Gn[x], H[x]);
        p13[x] = avg(H[x], Bn[x]);
        p14[x] = avg(J[x], Bn[x]);
        p15[x] = avg(H[x1], Bn[x]);
    }
}

void KV_Interpolation::runQuarter(int field, int topField) { runQuarterRows(field, topField, 0, passRows(field)); }
