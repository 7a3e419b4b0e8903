#include "KV_Motion.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <x86intrin.h>

#include "KV_KernelBinding.h"
#include "KV_MotionSearch.h"
#include "KV_SadSearch_sse2.h"
#include "LA_FieldImage.h"

namespace {

// Block width and height in 4x4 blocks by mode.
constexpr int kModeW[8] = {4, 4, 4, 2, 2, 2, 1, 1};
constexpr int kModeH[8] = {4, 4, 2, 4, 2, 1, 2, 1};

inline int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int median3(int a, int b, int c) {
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return c < lo ? lo : (c > hi ? hi : c);
}

thread_local bool failNextInit = false;
std::atomic<int> searchFormsLimit{-1};

using Sse2 = kv_sad::Sse2Forms;

}  // namespace

void KV_Motion::failNextInitForTesting() { failNextInit = true; }

int KV_Motion::widestSearchForms() {
    static const int widest = __builtin_cpu_supports("avx2") ? kSearchAvx2 : kSearchSse2;
    return widest;
}

void KV_Motion::limitSearchFormsForTesting(int forms) { searchFormsLimit.store(forms); }

KV_Motion::KV_Motion(int width, int bandHeight, signed char** refIdxRows, int16_t** mvRows)
    : m_width(width), m_bandHeight(bandHeight), m_sliceRefIdx(refIdxRows), m_sliceMv(mvRows) {
    const int limit = searchFormsLimit.load();
    m_searchForms = limit < 0 ? widestSearchForms() : std::min(limit, widestSearchForms());
    for (auto& row : m_nbRef)
        for (auto& r : row) r = -1;
}

bool KV_Motion::init(int sliceIndex, int sliceCount, int searchRange, int numRefFrames, KV_FrameBuffer* frameBuffer,
                     int framePlaneSize, int subpelShift, int rowsAbove, int rowsBelow, int maxSubMbRectSize,
                     int speed, int, int fieldPlaneSize) {
    m_fieldPlaneSize = fieldPlaneSize;
    if (failNextInit) {
        failNextInit = false;
        return false;
    }
    m_sliceIndex = sliceIndex;
    m_sliceCount = sliceCount;
    m_searchRange = searchRange > 0 ? searchRange : 16;
    m_numRefFrames = numRefFrames > 0 ? numRefFrames : 1;
    m_frameBuffer = frameBuffer;
    m_framePlaneSize = framePlaneSize;
    m_subpelShift = subpelShift ? 1 : 0;
    m_rowsAbove = rowsAbove;
    m_rowsBelow = rowsBelow;
    m_maxSubMbRectSize = maxSubMbRectSize;
    m_speed = speed;
    try {
        const size_t pairs = static_cast<size_t>(m_numRefFrames) * 8 * 16 * 2;
        m_mvStore.assign(2 * pairs, 0);
        m_allMv = reinterpret_cast<KV_MotionVectorSet>(m_mvStore.data());
        m_predMv = reinterpret_cast<KV_MotionVectorSet>(m_mvStore.data() + pairs);
        // se(v) lengths over every difference two vectors of the window can
        // have: c = ceil(log2(8R + 13)), indices -(2^(c+1) - 1) .. 2^(c+1) - 1,
        // and the entry below the negative end.
        const int c = static_cast<int>(std::ceil(std::log2(8.0 * m_searchRange + 13) + 1e-10));
        m_maxMvd = (1 << (c + 1)) - 1;
        m_mvBitsStore.assign(2 * static_cast<size_t>(m_maxMvd) + 2, 0);
        int* centre = m_mvBitsStore.data() + m_maxMvd + 1;
        centre[0] = 1;
        for (int v = 1; v <= m_maxMvd; ++v) {
            int m = 0;
            while ((1 << m) <= v) ++m;  // 2^(m-1) <= v < 2^m
            centre[v] = centre[-v] = 2 * m + 1;
        }
        centre[-m_maxMvd - 1] = 2 * c + 3;
        m_mvBits = centre;
        m_lambdaCost.assign(1024, 0);
        m_windowCentreX.assign(static_cast<size_t>(m_numRefFrames), 0);
        m_windowCentreY.assign(static_cast<size_t>(m_numRefFrames), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_laRecords = nullptr;
    return true;
}

void KV_Motion::init_frame(int frameType, int numActiveRefs, int lambda, int) {
    m_frameType = frameType;
    m_numActiveRefs = clampInt(numActiveRefs, 1, m_numRefFrames);
    m_lambda = lambda;
    for (int i = 0; i < 1024; ++i) m_lambdaCost[i] = static_cast<uint16_t>(i * lambda);
    // Two bit counts of the window's vector differences add up to at most
    // 2 x mvBits[-maxMvd - 1]; the table must not wrap below that.
    const int largest = 2 * m_mvBits[-m_maxMvd - 1];
    m_lambdaCostRises = lambda >= 0 && largest < 1024 && largest * lambda <= 0xFFFF;
}

void KV_Motion::setCacheCell(int row, int col, int ref, int x, int y) {
    m_nbRef[row + 1][col + 1] = static_cast<signed char>(ref);
    m_nbMvX[row + 1][col + 1] = static_cast<int16_t>(x);
    m_nbMvY[row + 1][col + 1] = static_cast<int16_t>(y);
}

void KV_Motion::setWindow() {
    // Field macroblocks count field lines: half the range, the band and its neighbours.
    const int f = m_field, R = m_searchRange >> f, y = m_mbPixY;
    if (m_sliceIndex == 0) {
        m_vMin = -R;
    } else {
        const int reach = std::min((m_rowsAbove >> f) - 3, 32 >> f);
        m_vMin = std::max(-R, -(y + reach));
    }
    if (m_sliceIndex == m_sliceCount - 1) {
        m_vMax = R;
    } else {
        const int L = (m_bandHeight >> f) + std::min((m_rowsBelow >> f) - 3, 32 >> f);
        m_vMax = std::min(R, L - y - 16);
    }
}

void KV_Motion::init_local(int mbX, int mbY, int mbPixX, int mbPixY, int blockX, int blockY, int) {
    m_mbaff = false;
    m_field = 0;
    m_topMb = 1;
    m_mbX = mbX;
    m_mbY = mbY;
    m_mbPixX = mbPixX;
    m_mbPixY = mbPixY;
    m_blockX = blockX;
    m_blockY = blockY;
    m_blockPixX = mbPixX;
    m_blockPixY = mbPixY;
    m_leftAvailable = mbX > 0;
    m_aboveAvailable = mbY > 0;
    m_aboveRightAvailable = mbY > 0 && mbX < m_width / 16 - 1;
    setWindow();
    auto fromSlice = [&](int row, int col, int by, int bx) {
        const int16_t* mv = m_sliceMv[by] + 2 * bx;
        setCacheCell(row, col, m_sliceRefIdx[by][bx], mv[0], mv[1]);
    };
    for (int r = 0; r < 4; ++r) {
        if (mbX > 0)
            fromSlice(r, -1, blockY + r, blockX - 1);
        else
            setCacheCell(r, -1, -1, 0, 0);
    }
    if (mbY == 0) {
        for (int c = -1; c <= 4; ++c) setCacheCell(-1, c, -1, 0, 0);
    } else {
        for (int c = 0; c < 4; ++c) fromSlice(-1, c, blockY - 1, blockX + c);
        if (mbX > 0)
            fromSlice(-1, -1, blockY - 1, blockX - 1);
        else
            setCacheCell(-1, -1, -1, 0, 0);
        if (mbX < m_width / 16 - 1)
            fromSlice(-1, 4, blockY - 1, blockX + 4);
        else
            setCacheCell(-1, 4, -1, 0, 0);
    }
}

bool KV_Motion::mbaffNeighbour(int xN, int yN, int* row, int* col, bool* field) const {
    const int W = m_width / 16, pairRow = m_mbY >> 1;
    const bool curFrame = m_field == 0, top = m_topMb != 0;
    int pairCol = m_mbX, pRow = pairRow, bottom = 0, yM = yN;
    // Pairs of the band coded before this macroblock (the own pair's top too).
    auto available = [&](int c, int r) { return c >= 0 && c < W && r >= 0 && (r < pairRow || c <= m_mbX); };
    auto fieldPair = [&](int c, int r) { return m_pairFieldMap[r * W + c] != 0; };
    if (xN < 0 && yN < 0) {  // D
        if (curFrame && top) {
            pairCol = m_mbX - 1, pRow = pairRow - 1, bottom = 1;
        } else if (curFrame) {
            // Line 15 of the left pair: in a field pair the middle of its bottom field.
            pairCol = m_mbX - 1;
            if (!available(pairCol, pRow)) return false;
            if (fieldPair(pairCol, pRow)) bottom = 1, yM = (yN + 16) >> 1;
        } else {
            pairCol = m_mbX - 1, pRow = pairRow - 1;
            if (!available(pairCol, pRow)) return false;
            if (top && !fieldPair(pairCol, pRow))
                bottom = 1, yM = 2 * yN;
            else
                bottom = top ? 0 : 1;
        }
    } else if (xN < 0) {  // A
        pairCol = m_mbX - 1;
        if (!available(pairCol, pRow)) return false;
        const bool aField = fieldPair(pairCol, pRow);
        if (curFrame) {
            if (!aField)
                bottom = top ? 0 : 1;
            else
                bottom = yN & 1, yM = top ? yN >> 1 : (yN + 16) >> 1;
        } else if (aField) {
            bottom = top ? 0 : 1;
        } else {
            const int line = 2 * yN + (top ? 0 : 1);  // the pair line of field line yN
            bottom = line >= 16 ? 1 : 0, yM = line & 15;
        }
    } else if (xN < 16) {  // B
        if (curFrame && !top) {
            bottom = 0;  // the own pair's top macroblock
        } else {
            pRow = pairRow - 1;
            if (!available(pairCol, pRow)) return false;
            if (!curFrame && top && !fieldPair(pairCol, pRow))
                bottom = 1, yM = 2 * yN;
            else
                bottom = (!curFrame && top) ? 0 : 1;
        }
    } else {  // C
        if (curFrame && !top) return false;
        pairCol = m_mbX + 1, pRow = pairRow - 1;
        if (!available(pairCol, pRow) || pRow == pairRow) return false;
        if (!curFrame && top && !fieldPair(pairCol, pRow))
            bottom = 1, yM = 2 * yN;
        else
            bottom = (!curFrame && top) ? 0 : 1;
    }
    if (!available(pairCol, pRow)) return false;
    *row = 4 * (2 * pRow + bottom) + (((yM + 16) & 15) >> 2);
    *col = 4 * pairCol + (((xN + 16) & 15) >> 2);
    *field = fieldPair(pairCol, pRow);
    return true;
}

void KV_Motion::mbaffCacheCell(int row, int col, int xN, int yN) {
    int r = 0, c = 0;
    bool field = false;
    if (!mbaffNeighbour(xN, yN, &r, &c, &field)) {
        setCacheCell(row, col, -1, 0, 0);
        return;
    }
    int ref = m_sliceRefIdx[r][c];
    int x = m_sliceMv[r][2 * c], y = m_sliceMv[r][2 * c + 1];
    // Clause 8.4.1.3.1: vertical components and reference indices seen
    // across a frame/field boundary.
    if (m_field && !field) {
        y /= 2;  // truncates toward zero
        if (ref > 0) ref *= 2;
    } else if (!m_field && field) {
        y *= 2;
        if (ref > 0) ref >>= 1;
    }
    setCacheCell(row, col, ref, x, y);
}

void KV_Motion::init_local_MBAFF(int mbX, int mbY, int mbPixX, int mbPixY, int blockX, int blockY, int fieldMb,
                                 int topMb, const uint8_t* pairFieldMap) {
    m_mbaff = true;
    m_field = fieldMb ? 1 : 0;
    m_topMb = topMb ? 1 : 0;
    m_pairFieldMap = pairFieldMap;
    m_mbX = mbX;
    m_mbY = mbY;
    m_mbPixX = mbPixX;
    m_mbPixY = mbPixY >> m_field;
    m_blockX = blockX;
    m_blockY = blockY;
    m_blockPixX = m_mbPixX;
    m_blockPixY = m_mbPixY;
    setWindow();
    int r = 0, c = 0;
    bool f = false;
    m_leftAvailable = mbaffNeighbour(-1, 0, &r, &c, &f);
    m_aboveAvailable = mbaffNeighbour(0, -1, &r, &c, &f);
    m_aboveRightAvailable = mbaffNeighbour(16, -1, &r, &c, &f);
    for (int k = 0; k < 4; ++k) mbaffCacheCell(k, -1, -1, 4 * k);
    for (int k = -1; k <= 4; ++k) mbaffCacheCell(-1, k, 4 * k, -1);
    m_mbaffLeftAboveRef[0] = m_nbRef[0][0];
    m_mbaffLeftAboveMv[0][0] = m_nbMvX[0][0];
    m_mbaffLeftAboveMv[0][1] = m_nbMvY[0][0];
    for (int k = 1; k < 4; ++k) {
        // Borrow cell (-1, -1) to scale the above-left of row k, then restore it.
        const signed char saveRef = m_nbRef[0][0];
        const int16_t saveX = m_nbMvX[0][0], saveY = m_nbMvY[0][0];
        mbaffCacheCell(-1, -1, -1, 4 * k - 1);
        m_mbaffLeftAboveRef[k] = m_nbRef[0][0];
        m_mbaffLeftAboveMv[k][0] = m_nbMvX[0][0];
        m_mbaffLeftAboveMv[k][1] = m_nbMvY[0][0];
        setCacheCell(-1, -1, saveRef, saveX, saveY);
    }
}

void KV_Motion::SetMotionVectorPredictor(int* pmvX, int* pmvY, int ref, int bx, int by, int bw, int bh,
                                         int16_t (*candidates)[2]) {
    auto cell = [&](int row, int col, int* r, int* x, int* y) {
        *r = m_nbRef[row + 1][col + 1];
        *x = m_nbMvX[row + 1][col + 1];
        *y = m_nbMvY[row + 1][col + 1];
    };
    int ra, ax, ay, rb, bxv, byv, rc, cx, cy;
    cell(by, bx - 1, &ra, &ax, &ay);
    cell(by - 1, bx, &rb, &bxv, &byv);
    const int right = bx + bw;
    // The cache marks an unavailable neighbour like an intra one (-1, (0, 0));
    // only C's replacement by D tells them apart, so C's availability is
    // decided from the position.
    const bool cUnavailable = (by != 0 && right == 4) || ((by == 1 || by == 3) && right == 2) ||
                              (by == 0 && right == 4 && !m_aboveRightAvailable);
    if (cUnavailable && m_mbaff && bx == 0 && by > 0) {
        rc = m_mbaffLeftAboveRef[by];
        cx = m_mbaffLeftAboveMv[by][0];
        cy = m_mbaffLeftAboveMv[by][1];
    } else if (cUnavailable) {
        cell(by - 1, bx - 1, &rc, &cx, &cy);
    } else
        cell(by - 1, right, &rc, &cx, &cy);

    int px, py;
    if (bw == 4 && bh == 2 && by == 0 && rb == ref) {
        px = bxv, py = byv;
    } else if (bw == 4 && bh == 2 && by == 2 && ra == ref) {
        px = ax, py = ay;
    } else if (bw == 2 && bh == 4 && bx == 0 && ra == ref) {
        px = ax, py = ay;
    } else if (bw == 2 && bh == 4 && bx == 2 && rc == ref) {
        px = cx, py = cy;
    } else if (by == 0 && !m_aboveAvailable && (bx > 0 || m_leftAvailable)) {
        // B and C lie above the slice: both take A (clause 8.4.1.3.1).
        px = ax, py = ay;
    } else {
        const int matches = (ra == ref) + (rb == ref) + (rc == ref);
        if (matches == 1) {
            px = ra == ref ? ax : (rb == ref ? bxv : cx);
            py = ra == ref ? ay : (rb == ref ? byv : cy);
        } else {
            px = median3(ax, bxv, cx);
            py = median3(ay, byv, cy);
        }
    }
    *pmvX = px;
    *pmvY = py;
    if (candidates) {
        if (ra == ref) candidates[0][0] = static_cast<int16_t>(ax), candidates[0][1] = static_cast<int16_t>(ay);
        if (rb == ref) candidates[1][0] = static_cast<int16_t>(bxv), candidates[1][1] = static_cast<int16_t>(byv);
        if (rc == ref) candidates[2][0] = static_cast<int16_t>(cx), candidates[2][1] = static_cast<int16_t>(cy);
    }
}

void KV_Motion::FindSkipModeMotionVector() {
    int x = m_predMv[0][1][0][0][0], y = m_predMv[0][1][0][0][1];
    const bool aZero = m_nbRef[1][0] == 0 && m_nbMvX[1][0] == 0 && m_nbMvY[1][0] == 0;
    const bool bZero = m_nbRef[0][1] == 0 && m_nbMvX[0][1] == 0 && m_nbMvY[0][1] == 0;
    if (!m_aboveAvailable || !m_leftAvailable || aZero || bZero) x = y = 0;
    storeVector(m_allMv, 0, 0, 0, 0, 4, 4, x, y);
}

int KV_Motion::projectVectorFullPelHorizontal(int x, int w) const {
    return clampInt(x, -m_blockPixX - 16, m_width - m_blockPixX - 4 * w + 16);
}

int KV_Motion::projectVectorFullPelVertical(int y, int h) const {
    const int f = m_field;
    if (m_sliceIndex == 0 && y < -((32 >> f) + m_blockPixY)) y = -((32 >> f) + m_blockPixY);
    if (m_sliceIndex == m_sliceCount - 1 && y > ((m_bandHeight + 32) >> f) - m_blockPixY - 4 * h)
        y = ((m_bandHeight + 32) >> f) - m_blockPixY - 4 * h;
    return y;
}

void KV_Motion::projectVectorFullPel(int* x, int* y, int w, int h) const {
    *x = projectVectorFullPelHorizontal(*x, w);
    *y = projectVectorFullPelVertical(*y, h);
}

void KV_Motion::projectVectorQuarPel(int* x, int* y, int* plane, int w, int h) const {
    const int s = m_subpelShift;
    *plane = ((*x & 3) >> s) + ((*y & 3) << (2 - 2 * s));
    *x >>= 2;
    *y >>= 2;
    projectVectorFullPel(x, y, w, h);
}

bool KV_Motion::isVectorProjectionNeededArroundFullPel(int x, int y, int w, int h, int d) const {
    return projectVectorFullPelHorizontal(x - d, w) != x - d || projectVectorFullPelHorizontal(x + d, w) != x + d ||
           projectVectorFullPelVertical(y - d, h) != y - d || projectVectorFullPelVertical(y + d, h) != y + d;
}

const uint8_t* KV_Motion::lumaBase(int ref) const {
    if (!m_field) return m_frameBuffer->lumaRef(ref);
    if (!m_frameBuffer->lumaRef(ref)) return nullptr;
    // Field plane sets start at band position (-16, -16).
    const Frame* f = m_frameBuffer->slot(ref);
    const uint8_t* set = m_topMb ? f->topField : f->bottomField;
    return set ? set + 16 * (m_width + 32) + 16 : nullptr;
}

const uint8_t* KV_Motion::plane(int ref, int k) const {
    return lumaBase(ref) + static_cast<std::ptrdiff_t>(k) * planeSize();
}

int KV_Motion::GetSkipCostMB(const uint8_t* source) const {
    const int x = m_allMv[0][0][0][0][0], y = m_allMv[0][0][0][0][1];
    if (((x | y) & m_subpelShift) || !inWindow(x, y) || !lumaBase(0)) return kUnusableSkip;
    int px = x, py = y, k = 0;
    projectVectorQuarPel(&px, &py, &k, 4, 4);
    const int S = m_width + 32;
    return KV_boundKernels.sad16x16(source, plane(0, k) + (m_blockPixY + py) * S + m_blockPixX + px, S);
}

void KV_Motion::setRefAndMotionVectors(int quadrant, int mode, int ref) {
    const int bx0 = 2 * (quadrant & 1), by0 = 2 * (quadrant >> 1);
    for (int y = by0; y < by0 + 2; ++y)
        for (int x = bx0; x < bx0 + 2; ++x)
            setCacheCell(y, x, codedRef(ref), m_allMv[ref][mode][y][x][0], m_allMv[ref][mode][y][x][1]);
}

void KV_Motion::storeVector(int16_t (*mem)[8][4][4][2], int ref, int mode, int bx, int by, int bw, int bh, int x,
                            int y) {
    for (int j = by; j < by + bh; ++j)
        for (int i = bx; i < bx + bw; ++i) {
            mem[ref][mode][j][i][0] = static_cast<int16_t>(x);
            mem[ref][mode][j][i][1] = static_cast<int16_t>(y);
        }
}

// --- Candidate costs -----------------------------------------------------------
//
// The searches run as one instance per partition shape (W x H samples) so
// that the SAD of every candidate is inline. The full-sample projection of
// a candidate (clamping into the padded plane) reads bounds fixed for the
// block before its search starts.

void KV_Motion::setProjectionBounds(Search& s) const {
    const int f = m_field;
    s.pitch = m_width + 32;
    s.xLo = -m_blockPixX - 16;
    s.xHi = m_width - m_blockPixX - 4 * s.bw + 16;
    s.yLo = m_sliceIndex == 0 ? -((32 >> f) + m_blockPixY) : INT_MIN;
    s.yHi = m_sliceIndex == m_sliceCount - 1 ? ((m_bandHeight + 32) >> f) - m_blockPixY - 4 * s.bh : INT_MAX;
}

int KV_Motion::integerCost(Search& s, int x, int y, int* mvCost) const {
    switch (s.bw * 8 + s.bh) {
    case 4 * 8 + 4: return integerCostT<Sse2, 16, 16>(s, x, y, mvCost);
    case 4 * 8 + 2: return integerCostT<Sse2, 16, 8>(s, x, y, mvCost);
    case 2 * 8 + 4: return integerCostT<Sse2, 8, 16>(s, x, y, mvCost);
    case 2 * 8 + 2: return integerCostT<Sse2, 8, 8>(s, x, y, mvCost);
    case 2 * 8 + 1: return integerCostT<Sse2, 8, 4>(s, x, y, mvCost);
    case 1 * 8 + 2: return integerCostT<Sse2, 4, 8>(s, x, y, mvCost);
    default: return integerCostT<Sse2, 4, 4>(s, x, y, mvCost);
    }
}

void KV_Motion::PMVFastAndRefine(Search& s, int mode) {
    if (m_searchForms == kSearchAvx2)
        PMVFastAndRefineAvx2(s, mode);
    else
        PMVFastAndRefineWith<Sse2>(s, mode);
}

int KV_sadSearchSse2(int w, int h, const uint8_t* block, const uint8_t* picture, int pitch, int limit) {
    return sadBelowOfShape<Sse2>(w, h, block, picture, pitch, limit);
}

// --- Block searches ------------------------------------------------------------

int KV_Motion::BlockMotionSearch16x16(int ref, const uint8_t* source) {
    Search s;
    start16x16(s, ref, source);
    m_hasExtraSeed = false;
    if (m_laRecords) {
        const auto* rec = static_cast<const LA_FieldMacroBlock*>(m_laRecords) + m_mbY * (m_width / 16) + m_mbX;
        m_extraSeedX = rec->mv[0];
        m_extraSeedY = rec->mv[1];
        m_hasExtraSeed = true;
    }
    PMVFastAndRefine(s, 1);
    if (m_frameType == 1 && ref == 0) {
        FindSkipModeMotionVector();
        const int skipCost = GetSkipCostMB(source);
        if (skipCost != kUnusableSkip) {
            const int sx = m_allMv[0][0][0][0][0], sy = m_allMv[0][0][0][0][1];
            const int mvCost = m_lambdaCost[m_mvBits[sx - s.predX] + m_mvBits[sy - s.predY]];
            if (skipCost + mvCost < s.bestCost) {
                s.bestX = sx, s.bestY = sy, s.bestCost = skipCost + mvCost, s.bestMvCost = mvCost;
            }
        }
    }
    storeVector(m_allMv, ref, 1, 0, 0, 4, 4, s.bestX, s.bestY);
    m_lastX = s.bestX;
    m_lastY = s.bestY;
    return s.bestCost;
}

int KV_Motion::BlockMotionSearch(int ref, int bx, int by, int bw, int bh, int mode, const uint8_t* source) {
    const int S = m_width + 32;
    m_blockPixX = m_mbPixX + 4 * bx;
    m_blockPixY = m_mbPixY + 4 * by;
    Search s{};
    s.source = source + 4 * by * 16 + 4 * bx;
    s.ref0 = lumaBase(ref) + m_blockPixY * S + m_blockPixX;
    s.ref = ref;
    s.bw = bw;
    s.bh = bh;
    std::memset(m_candidates, 0, sizeof m_candidates);
    SetMotionVectorPredictor(&s.predX, &s.predY, codedRef(ref), bx, by, bw, bh, m_candidates);
    storeVector(m_predMv, ref, mode, bx, by, bw, bh, s.predX, s.predY);
    setProjectionBounds(s);
    // The vector found for the next larger shape at this position.
    static const int kLarger[8] = {0, 0, 1, 1, 2, 4, 4, 5};
    m_extraSeedX = m_allMv[ref][kLarger[mode]][by][bx][0];
    m_extraSeedY = m_allMv[ref][kLarger[mode]][by][bx][1];
    m_hasExtraSeed = true;
    PMVFastAndRefine(s, mode);
    storeVector(m_allMv, ref, mode, bx, by, bw, bh, s.bestX, s.bestY);
    m_lastX = s.bestX;
    m_lastY = s.bestY;
    return s.bestCost;
}

int KV_Motion::PartitionMotionSearchLarge16x16(const uint8_t* source) {
    int best = kNoInterCost, bestRef = 0;
    for (int r = 0; r < m_numActiveRefs; ++r) {
        const int j = BlockMotionSearch16x16(r, source) + getRefIndexCost(r);
        if (j < best) best = j, bestRef = r;
    }
    for (int q = 0; q < 4; ++q) m_bestRef[1][q] = static_cast<int8_t>(bestRef);
    return best;
}

int KV_Motion::PartitionMotionSearchLarge(int mode, const uint8_t* source) {
    const int bw = kModeW[mode], bh = kModeH[mode];
    int total = 0;
    for (int part = 0; part < 2; ++part) {
        const int bx = mode == 3 ? 2 * part : 0, by = mode == 2 ? 2 * part : 0;
        int best = kNoInterCost, bestRef = 0;
        for (int r = 0; r < m_numActiveRefs; ++r) {
            const int j = BlockMotionSearch(r, bx, by, bw, bh, mode, source) + getRefIndexCost(r);
            if (j < best) best = j, bestRef = r;
        }
        const int qa = mode == 2 ? 2 * part : part, qb = mode == 2 ? qa + 1 : qa + 2;
        m_bestRef[mode][qa] = m_bestRef[mode][qb] = static_cast<int8_t>(bestRef);
        if (part == 0) {
            setRefAndMotionVectors(qa, mode, bestRef);
            setRefAndMotionVectors(qb, mode, bestRef);
        }
        total += best;
    }
    return total;
}

int KV_Motion::PartitionMotionSearchSmall(int quadrant, int sm, const uint8_t* source, int* bestRefOut) {
    const int bw = kModeW[sm], bh = kModeH[sm];
    const int qx = 2 * (quadrant & 1), qy = 2 * (quadrant >> 1);
    int best = kNoInterCost, bestRef = 0;
    for (int r = 0; r < m_numActiveRefs; ++r) {
        int sum = 0;
        int xmin = 1 << 30, xmax = -(1 << 30), ymin = 1 << 30, ymax = -(1 << 30);
        for (int by = qy; by < qy + 2; by += bh) {
            for (int bx = qx; bx < qx + 2; bx += bw) {
                sum += BlockMotionSearch(r, bx, by, bw, bh, sm, source) + getRefIndexCost(r);
                const int vx = m_allMv[r][sm][by][bx][0], vy = m_allMv[r][sm][by][bx][1];
                if (sm > 4)
                    for (int j = by; j < by + bh; ++j)
                        for (int i = bx; i < bx + bw; ++i) setCacheCell(j, i, codedRef(r), vx, vy);
                const int x0 = m_mbPixX + 4 * bx + (vx >> 2), y0 = m_mbPixY + 4 * by + (vy >> 2);
                xmin = std::min(xmin, x0);
                ymin = std::min(ymin, y0);
                xmax = std::max(xmax, x0 + 4 * bw - 1);
                ymax = std::max(ymax, y0 + 4 * bh - 1);
            }
        }
        // Reference area limit of Annex A for sub-macroblock partitions
        // (the 6-tap filter widens the area by 5 samples).
        if (sm > 4 && m_maxSubMbRectSize > 0 && (xmax - xmin + 6) * (ymax - ymin + 6) > m_maxSubMbRectSize)
            sum = kNoInterCost;
        if (sum < best) best = sum, bestRef = r;
    }
    *bestRefOut = bestRef;
    return best;
}

int KV_Motion::getBestPredictionCostForSmallPartitions(int quadrant, const int* enabled, const int* subModeCost,
                                                       const uint8_t* source) {
    int best = kNoInterCost;
    for (int sm = 4; sm <= 7; ++sm) {
        if (!enabled[sm]) continue;
        int ref = 0;
        const int search = PartitionMotionSearchSmall(quadrant, sm, source, &ref);
        const int j = search >= kNoInterCost ? kNoInterCost : subModeCost[sm - 4] + search;
        if (j < best) {
            best = j;
            m_subMode[quadrant] = static_cast<int8_t>(sm);
            m_bestRef[8][quadrant] = static_cast<int8_t>(ref);
        }
    }
    return best;
}

int KV_Motion::getCostForSmallPartitions(const int* enabled, const int* modeCost, const int* subModeCost, int best,
                                         const uint8_t* source) {
    int sum = modeCost[3];
    for (int q = 0; q < 4; ++q) {
        const int j = getBestPredictionCostForSmallPartitions(q, enabled, subModeCost, source);
        sum = j >= kNoInterCost ? kNoInterCost : sum + j;
        if (sum > best) return sum;
        if (q < 3) setRefAndMotionVectors(q, m_subMode[q], m_bestRef[8][q]);
    }
    return sum;
}

int KV_Motion::motionSearch(const int* enabled, const int* modeCost, const int* subModeCost, int16_t* lastVector,
                            int* bestMode, const uint8_t* source) {
    if (!lumaBase(0)) {
        lastVector[0] = lastVector[1] = 0;
        return kNoInterCost;
    }
    int best = kNoInterCost;
    if (enabled[1]) {
        const int j = modeCost[0] + PartitionMotionSearchLarge16x16(source);
        if (j < best) best = j, *bestMode = 1;
    }
    for (int mode = 2; mode <= 3; ++mode) {
        if (!enabled[mode]) continue;
        const int j = modeCost[mode - 1] + PartitionMotionSearchLarge(mode, source);
        if (j < best) best = j, *bestMode = mode;
    }
    const int T = m_lambdaCost[m_mvBits[clampInt(4 * m_lastX, -m_maxMvd, m_maxMvd)] +
                               m_mvBits[clampInt(4 * m_lastY, -m_maxMvd, m_maxMvd)]];
    if (enabled[8] && best > T) {
        const int j = getCostForSmallPartitions(enabled, modeCost, subModeCost, best, source);
        if (j < best) best = j, *bestMode = 8;
    }
    if (!enabled[1]) {
        std::memset(m_candidates, 0, sizeof m_candidates);
        int px = 0, py = 0;
        SetMotionVectorPredictor(&px, &py, 0, 0, 0, 4, 4, nullptr);
        storeVector(m_predMv, 0, 1, 0, 0, 4, 4, px, py);
        FindSkipModeMotionVector();
    }
    lastVector[0] = static_cast<int16_t>(m_lastX);
    lastVector[1] = static_cast<int16_t>(m_lastY);
    return best;
}

void KV_Motion::start16x16(Search& s, int ref, const uint8_t* source) {
    const int S = m_width + 32;
    m_blockPixX = m_mbPixX;
    m_blockPixY = m_mbPixY;
    s = Search{};
    s.source = source;
    s.ref0 = lumaBase(ref) + m_blockPixY * S + m_blockPixX;
    s.ref = ref;
    s.bw = s.bh = 4;
    std::memset(m_candidates, 0, sizeof m_candidates);
    SetMotionVectorPredictor(&s.predX, &s.predY, codedRef(ref), 0, 0, 4, 4, m_candidates);
    storeVector(m_predMv, ref, 1, 0, 0, 4, 4, s.predX, s.predY);
    const int Rr = 4 * m_searchRange;
    m_windowCentreX[ref] = clampInt(s.predX, -Rr, Rr);
    m_windowCentreY[ref] = clampInt(s.predY, -Rr, Rr);
    setProjectionBounds(s);
}

int KV_Motion::motionSearchWithMerge(const int*, const int* modeCost, const int* subModeCost, int16_t* lastVector,
                                     int* bestMode, const uint8_t* source) {
    lastVector[0] = lastVector[1] = 0;
    if (!lumaBase(0)) return kNoInterCost;
    Search s16;
    start16x16(s16, 0, source);
    int sum = modeCost[3];
    for (int q = 0; q < 4; ++q) {
        const int bx = 2 * (q & 1), by = 2 * (q >> 1);
        sum += subModeCost[0] + BlockMotionSearch(0, bx, by, 2, 2, 4, source) + getRefIndexCost(0);
        m_subMode[q] = 4;
        m_bestRef[8][q] = 0;
        if (q < 3) setRefAndMotionVectors(q, 4, 0);
    }
    const auto vx = [&](int q) { return m_allMv[0][4][2 * (q >> 1)][2 * (q & 1)][0]; };
    const auto vy = [&](int q) { return m_allMv[0][4][2 * (q >> 1)][2 * (q & 1)][1]; };
    auto same = [&](int a, int b) { return vx(a) == vx(b) && vy(a) == vy(b); };
    int best = sum, mode = 8, mx = 0, my = 0;
    if (same(0, 1) && same(2, 3) && same(0, 2) && same(1, 3)) {
        mode = 1, mx = vx(0), my = vy(0);
    } else {
        // The quadrant searches moved the block position that the 16x16
        // candidates are projected from; they keep it.
        setProjectionBounds(s16);
        for (int q = 0; q < 4; ++q) {
            int c = 0;
            const int j = modeCost[0] + getRefIndexCost(0) + integerCost(s16, vx(q), vy(q), &c);
            if (j < best) best = j, mode = 1, mx = vx(q), my = vy(q);
        }
    }
    if (mode == 1) {
        storeVector(m_allMv, 0, 1, 0, 0, 4, 4, mx, my);
        for (int q = 0; q < 4; ++q) m_bestRef[1][q] = 0;
    }
    *bestMode = mode;
    FindSkipModeMotionVector();
    lastVector[0] = static_cast<int16_t>(m_lastX);
    lastVector[1] = static_cast<int16_t>(m_lastY);
    return best;
}

void KV_Motion::addSeed(int x, int y) {
    if ((x == 0 && y == 0) || m_numSeeds >= kMaxSeeds) return;
    for (int i = 0; i < m_numSeeds; ++i)
        if (m_seedX[i] == x && m_seedY[i] == y) return;
    m_seedX[m_numSeeds] = static_cast<int16_t>(x);
    m_seedY[m_numSeeds] = static_cast<int16_t>(y);
    ++m_numSeeds;
}

int KV_Motion::PMVFastWithSeeds(int ref, const uint8_t* source, int16_t* vector, int* mvCost) {
    vector[0] = vector[1] = 0;
    *mvCost = 0;
    if (!lumaBase(ref)) return kNoInterCost;
    Search s;
    start16x16(s, ref, source);
    s.bestX = s.bestY = 0;
    s.bestCost = integerCost(s, 0, 0, &s.bestMvCost);
    for (int i = 0; i < m_numSeeds; ++i)
        if (inWindow(m_seedX[i], m_seedY[i])) tryIntegerT<Sse2, 16, 16>(s, m_seedX[i], m_seedY[i]);
    diamondSearchT<Sse2, 16, 16>(s, 1);
    vector[0] = static_cast<int16_t>(s.bestX);
    vector[1] = static_cast<int16_t>(s.bestY);
    *mvCost = s.bestMvCost;
    return s.bestCost;
}

int KV_Motion::FullSearchFullPel(int ref, const uint8_t* source, int16_t* vector) {
    vector[0] = vector[1] = 0;
    if (!lumaBase(ref)) return kUnusableSkip;
    Search s;
    start16x16(s, ref, source);
    s.bestX = s.bestY = 0;
    s.bestCost = kUnusableSkip;
    s.bestMvCost = 0;
    for (int y = m_vMin; y < m_vMax; ++y)
        for (int x = -m_searchRange; x < m_searchRange; ++x) tryIntegerT<Sse2, 16, 16>(s, 4 * x, 4 * y);
    vector[0] = static_cast<int16_t>(s.bestX);
    vector[1] = static_cast<int16_t>(s.bestY);
    return s.bestCost;
}

uint64_t KV_Motion::readTSC() { return __rdtsc(); }

void KV_Motion::PartitionMotionSearch_overscan(int16_t* vector) {
    vector[0] = vector[1] = 0;
    int px = 0, py = 0;
    SetMotionVectorPredictor(&px, &py, 0, 0, 0, 4, 4, nullptr);
    storeVector(m_predMv, 0, 1, 0, 0, 4, 4, px, py);
    FindSkipModeMotionVector();
    storeVector(m_allMv, 0, 1, 0, 0, 4, 4, 0, 0);
    for (int q = 0; q < 4; ++q) m_bestRef[1][q] = 0;
}

void KV_Motion::SetFinalModeAndParams(KV_Macroblock* mb, int mode, int blockX, int blockY) {
    mb->mbType = mode;
    if (mode == 9 || mode == 10) {
        const bool intra = mode == 9 || mode == 10;
        for (int i = 0; i < 4; ++i) {
            mb->subMbType[i] = static_cast<int8_t>(intra ? 0 : mode);
            mb->predDir[i] = static_cast<int16_t>(intra ? -1 : 0);
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                m_sliceRefIdx[blockY + y][blockX + x] = static_cast<signed char>(intra ? -1 : 0);
                m_sliceMv[blockY + y][2 * (blockX + x)] = 0;
                m_sliceMv[blockY + y][2 * (blockX + x) + 1] = 0;
            }
        return;
    }
    for (int q = 0; q < 4; ++q) {
        mb->subMbType[q] = static_cast<int8_t>(mode == 8 ? m_subMode[q] : mode);
        mb->predDir[q] = 0;
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int q = (y / 2) * 2 + x / 2;
            const int ref = (m_numActiveRefs == 1 || mode == 0) ? 0 : m_bestRef[mode][q];
            int vx, vy;
            if (mode <= 1) {
                vx = m_allMv[ref][mode][0][0][0];
                vy = m_allMv[ref][mode][0][0][1];
            } else {
                const int k = mode == 8 ? m_subMode[q] : mode;
                vx = m_allMv[ref][k][y][x][0];
                vy = m_allMv[ref][k][y][x][1];
            }
            m_sliceRefIdx[blockY + y][blockX + x] = static_cast<signed char>(codedRef(ref));
            m_sliceMv[blockY + y][2 * (blockX + x)] = static_cast<int16_t>(vx);
            m_sliceMv[blockY + y][2 * (blockX + x) + 1] = static_cast<int16_t>(vy);
        }
    }
}

void KV_Motion::getLumaPredictionNxN(uint8_t* dst, int dstStride, int bx, int by, int size) const {
    const int gy = m_blockY + by, gx = m_blockX + bx;
    const int ref = frameRef(m_sliceRefIdx[gy][gx]);
    int x = m_sliceMv[gy][2 * gx], y = m_sliceMv[gy][2 * gx + 1], k = 0;
    auto* self = const_cast<KV_Motion*>(this);
    self->m_blockPixX = m_mbPixX + 4 * bx;
    self->m_blockPixY = m_mbPixY + 4 * by;
    projectVectorQuarPel(&x, &y, &k, size, size);
    const int S = m_width + 32;
    const uint8_t* p = plane(ref, k) + (m_blockPixY + y) * S + m_blockPixX + x;
    for (int r = 0; r < 4 * size; ++r) std::memcpy(dst + r * dstStride, p + r * S, static_cast<size_t>(4 * size));
}
