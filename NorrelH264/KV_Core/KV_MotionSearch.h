// The integer and sub-sample searches of KV_Motion, one instance per
// partition shape and per set of SAD forms K. K gives sad<W, H> and
// sadBelow<W, H> (working block at pitch 16 against a picture block) and
// Block<W, H>, the working block held for the candidates of one line or
// pattern. The encoder core instantiates them with its SSE2 forms, the
// wide-vector translation unit with its own: each form measures exactly the
// same sums, so the decisions and their order are the same.
//
// Included by the translation units that instantiate the searches only.
#pragma once
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "KV_Motion.h"

// One block being searched: source, reference, predictor, shape kernels and
// the best candidate so far.
struct KV_Motion::Search {
    const uint8_t* source;  // working block, pitch 16
    const uint8_t* ref0;    // integer plane of the reference at the block position
    int ref;
    int bw, bh;             // 4x4 blocks
    int predX, predY;
    int pitch;                     // of the reference planes
    int xLo, xHi, yLo, yHi;        // full-sample projection bounds of the block
    int bestX, bestY, bestCost, bestMvCost;
    // The cross search's horizontal line (quarter samples): every point of
    // row lineY a nonzero multiple of lineStep (0: none) from column lineX,
    // inside the window and needing no projection, has been measured; the
    // point (lineX, lineY) too when lineCentre is set (the best the cross
    // started from may lie between samples).
    int lineX = 0, lineY = 0, lineStep = 0;
    bool lineCentre = false;
};

namespace {

template <typename S>
inline int projectX(const S& s, int x) {
    return x < s.xLo ? s.xLo : (x > s.xHi ? s.xHi : x);
}

template <typename S>
inline int projectY(const S& s, int y) {
    if (y < s.yLo) y = s.yLo;
    if (y > s.yHi) y = s.yHi;
    return y;
}

// Whether every full-sample point within d of (x, y) needs no projection.
template <typename S>
inline bool noProjectionAround(const S& s, int x, int y, int d) {
    return x - d >= s.xLo && x + d <= s.xHi && y - d >= s.yLo && y + d <= s.yHi;
}

// Only a strictly lower cost replaces the best: of equal candidates the one
// tried first stays.
template <typename S>
__attribute__((always_inline)) inline bool takeIfBetter(S& s, int x, int y, int cost, int mvCost) {
    if (cost >= s.bestCost) return false;
    s.bestX = x;
    s.bestY = y;
    s.bestCost = cost;
    s.bestMvCost = mvCost;
    return true;
}

// Point patterns of the sub-sample refinement, in the order tried.
constexpr int kHalfX[8] = {-2, 0, 2, -2, 2, -2, 0, 2};
constexpr int kHalfY[8] = {-2, -2, -2, 0, 0, 2, 2, 2};
constexpr int kQuarterX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int kQuarterY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

// The diamond and hexagon patterns of the motion-cost kernels, as constants
// the search loops can fold.
constexpr int kDiamondX[4] = {0, -4, 4, 0};
constexpr int kDiamondY[4] = {-4, 0, 0, 4};
constexpr int kHexagonX[6] = {8, 4, -4, -8, -4, 4};
constexpr int kHexagonY[6] = {0, -8, -8, 0, 8, 8};
// One SAD of each shape by the forms K, as the searches measure it (the
// forms' tests compare them).
template <class K>
int sadBelowOfShape(int w, int h, const uint8_t* block, const uint8_t* picture, int pitch, int limit) {
    switch (w * 32 + h) {
    case 16 * 32 + 16: return K::template sadBelow<16, 16>(block, picture, pitch, limit);
    case 16 * 32 + 8: return K::template sadBelow<16, 8>(block, picture, pitch, limit);
    case 8 * 32 + 16: return K::template sadBelow<8, 16>(block, picture, pitch, limit);
    case 8 * 32 + 8: return K::template sadBelow<8, 8>(block, picture, pitch, limit);
    case 8 * 32 + 4: return K::template sadBelow<8, 4>(block, picture, pitch, limit);
    case 4 * 32 + 8: return K::template sadBelow<4, 8>(block, picture, pitch, limit);
    default: return K::template sadBelow<4, 4>(block, picture, pitch, limit);
    }
}

// The hexagon without its two points on the centre's row, and their indices.
constexpr int kHexagonSideX[4] = {4, -4, -4, 4};
constexpr int kHexagonSideY[4] = {-8, -8, 8, 8};
constexpr int kHexagonSide[4] = {1, 2, 4, 5};
}  // namespace

template <class K, int W, int H>
int KV_Motion::integerCostT(const Search& s, int x, int y, int* mvCost) const {
    const int fx = projectX(s, x >> 2), fy = projectY(s, y >> 2);
    *mvCost = m_lambdaCost[m_mvBits[x - s.predX] + m_mvBits[y - s.predY]];
    return K::template sad<W, H>(s.source, s.ref0 + fy * s.pitch + fx, s.pitch) + *mvCost;
}

// A candidate whose vector alone costs the best total cannot win: its SAD is
// not needed, and the SAD may stop once the candidate cannot win.
template <class K, int W, int H>
__attribute__((always_inline)) inline bool KV_Motion::tryIntegerT(Search& s, int x, int y) const {
    const int c = m_lambdaCost[m_mvBits[x - s.predX] + m_mvBits[y - s.predY]];
    if (c >= s.bestCost) return false;
    const int fx = projectX(s, x >> 2), fy = projectY(s, y >> 2);
    const int d = K::template sad<W, H>(s.source, s.ref0 + fy * s.pitch + fx, s.pitch);
    return takeIfBetter(s, x, y, d + c, c);
}

// Sub-sample candidate: the same test with the interpolated plane.
template <class K, int W, int H>
inline bool KV_Motion::trySubpelT(Search& s, int x, int y) const {
    const int c = m_lambdaCost[m_mvBits[x - s.predX] + m_mvBits[y - s.predY]];
    if (c >= s.bestCost) return false;
    const int sh = m_subpelShift;
    const int k = ((x & 3) >> sh) + ((y & 3) << (2 - 2 * sh));
    const int fx = projectX(s, x >> 2), fy = projectY(s, y >> 2);
    const uint8_t* p = s.ref0 + static_cast<std::ptrdiff_t>(k) * planeSize() + fy * s.pitch + fx;
    const int d = K::template sadBelow<W, H>(s.source, p, s.pitch, s.bestCost - c);
    return takeIfBetter(s, x, y, d + c, c);
}

// --- Integer search ----------------------------------------------------------

template <class K, int W, int H>
void KV_Motion::seedSearchT(Search& s) const {
    s.bestX = s.bestY = 0;
    s.bestCost = integerCostT<K, W, H>(s, 0, 0, &s.bestMvCost);
    auto seed = [&](int x, int y) {
        if ((x != 0 || y != 0) && inWindow(x, y)) tryIntegerT<K, W, H>(s, x, y);
    };
    if (m_hasExtraSeed) seed(m_extraSeedX, m_extraSeedY);
    for (int i = 0; i < 4; ++i) seed(m_candidates[i][0], m_candidates[i][1]);
    seed(m_windowCentreX[s.ref], m_windowCentreY[s.ref]);
}

// Candidates (x0 + i dx, y0 + i dy), i < n (quarter samples, whole-sample
// points, one of dx and dy 0), taken in order as tryIntegerT takes them: the
// best moves only to a strictly cheaper candidate. Every SAD is measured and
// the choice is made without branches; a candidate that tryIntegerT skips
// for its vector cost is never strictly cheaper, so the outcome is the same.
//
// The points of a line beyond the plane's edge all project to the same
// block as the first of them; once past the predictor their vector costs no
// longer fall (when the cost table rises with the bit count), so none after
// that first one can be strictly cheaper, and the line ends there.
// Returns the index of the candidate that holds the best at the end, or -1.
template <class K, int W, int H>
int KV_Motion::lineSearchT(Search& s, int x0, int y0, int dx, int dy, int n) const {
    if (m_lambdaCostRises && n > 0) {
        // First point (index e) whose projection is pinned to the edge the line runs towards.
        int e = n;
        const int rx0 = x0 >> 2, ry0 = y0 >> 2, step = (dx | dy) < 0 ? -(dx + dy) >> 2 : (dx + dy) >> 2;
        if (dx < 0)
            e = rx0 < s.xLo ? 0 : (rx0 - s.xLo) / step + 1;
        else if (dx > 0)
            e = rx0 > s.xHi && rx0 >= s.xLo ? 0 : (std::max(s.xHi, s.xLo - 1) - rx0) / step + 1;
        else if (dy < 0)
            e = ry0 < s.yLo ? 0 : (s.yLo == INT_MIN ? n : (ry0 - s.yLo) / step + 1);
        else
            e = ry0 > s.yHi ? 0 : (s.yHi == INT_MAX ? n : (s.yHi - ry0) / step + 1);
        if (e < n - 1) {
            const int x = x0 + e * dx, y = y0 + e * dy;
            const bool away = dx < 0 ? x <= s.predX : dx > 0 ? x >= s.predX : dy < 0 ? y <= s.predY : y >= s.predY;
            if (away) n = e + 1;
        }
    }
    int best = s.bestCost, bestMv = s.bestMvCost, at = -1;
    const uint16_t* lambdaCost = m_lambdaCost.data();
    // One component is fixed along the line: its bit count and projection
    // are taken once. The moving component needs no projection on the
    // points [inA, inB), which sit inside the plane's bounds.
    const bool horizontal = dy == 0;
    const int d = horizontal ? dx : dy, step = (d < 0 ? -d : d) >> 2;
    const long long r0 = (horizontal ? x0 : y0) >> 2;
    const long long lo = horizontal ? s.xLo : s.yLo, hi = horizontal ? s.xHi : s.yHi;
    long long inA, inB;
    if (d < 0) {
        inA = r0 > hi ? (r0 - hi + step - 1) / step : 0;
        inB = r0 >= lo ? (r0 - lo) / step + 1 : 0;
    } else {
        inA = r0 < lo ? (lo - r0 + step - 1) / step : 0;
        inB = r0 <= hi ? (hi - r0) / step + 1 : 0;
    }
    const int a = static_cast<int>(std::clamp<long long>(inA, 0, n));
    const int b = std::max(a, static_cast<int>(std::clamp<long long>(inB, 0, n)));
    const typename K::template Block<W, H> block(s.source);
    auto takeSad = [&](int i, int c, int sad) __attribute__((always_inline)) {
        const int j = sad + c;
        const bool win = j < best;
        best = win ? j : best;
        bestMv = win ? c : bestMv;
        at = win ? i : at;
    };
    auto take = [&](int i, int c, const uint8_t* p)
                    __attribute__((always_inline)) { takeSad(i, c, block.sad(p, s.pitch)); };
    if (horizontal) {
        const int fixedBits = m_mvBits[y0 - s.predY];
        const uint8_t* row = s.ref0 + projectY(s, y0 >> 2) * s.pitch;
        const int* bitsX = m_mvBits - s.predX;
        auto point = [&](int i, bool project) __attribute__((always_inline)) {
            const int x = x0 + i * dx;
            take(i, lambdaCost[fixedBits + bitsX[x]], row + (project ? projectX(s, x >> 2) : x >> 2));
        };
        for (int i = 0; i < a; ++i) point(i, true);
        for (int i = a; i < b; ++i) point(i, false);
        for (int i = b; i < n; ++i) point(i, true);
    } else {
        const int fixedBits = m_mvBits[x0 - s.predX];
        const uint8_t* column = s.ref0 + projectX(s, x0 >> 2);
        const int* bitsY = m_mvBits - s.predY;
        auto point = [&](int i, bool project) __attribute__((always_inline)) {
            const int y = y0 + i * dy;
            take(i, lambdaCost[fixedBits + bitsY[y]], column + (project ? projectY(s, y >> 2) : y >> 2) * s.pitch);
        };
        for (int i = 0; i < a; ++i) point(i, true);
        for (int i = a; i < b; ++i) point(i, false);
        for (int i = b; i < n; ++i) point(i, true);
    }
    if (at >= 0) {
        s.bestX = x0 + at * dx;
        s.bestY = y0 + at * dy;
        s.bestCost = best;
        s.bestMvCost = bestMv;
    }
    return at;
}

// The points (x0 + offX[i] step, y0 + offY[i] step) of a pattern around
// the best, all inside the window and needing no projection, taken in order
// as lineSearchT takes a line. Returns the index of the point that holds the
// best at the end, or -1.
template <class K, int W, int H, int Count>
int KV_Motion::patternSearchT(Search& s, const int* offX, const int* offY, int step) const {
    const int x0 = s.bestX, y0 = s.bestY;
    int best = s.bestCost, bestMv = s.bestMvCost, at = -1;
    const uint16_t* lambdaCost = m_lambdaCost.data();
    const typename K::template Block<W, H> block(s.source);
#pragma GCC unroll 6
    for (int i = 0; i < Count; ++i) {
        const int x = x0 + offX[i] * step, y = y0 + offY[i] * step;
        const int c = lambdaCost[m_mvBits[x - s.predX] + m_mvBits[y - s.predY]];
        const int j = block.sad(s.ref0 + (y >> 2) * s.pitch + (x >> 2), s.pitch) + c;
        const bool win = j < best;
        best = win ? j : best;
        bestMv = win ? c : bestMv;
        at = win ? i : at;
    }
    if (at >= 0) {
        s.bestX = x0 + offX[at] * step;
        s.bestY = y0 + offY[at] * step;
        s.bestCost = best;
        s.bestMvCost = bestMv;
    }
    return at;
}

// Near the window's or the plane's edges the points of a pattern around the
// best are tried one by one, in order, each inside the window (the zero
// vector was measured first of all); skip(i) leaves out the points the last
// move left behind. Returns the index of the last point that became the
// best, or -1.
template <class K, int W, int H, int Count, typename Skip>
int KV_Motion::pointByPointT(Search& s, const int* offX, const int* offY, int step, Skip skip) const {
    const int x0 = s.bestX, y0 = s.bestY;
    int moved = -1;
    for (int i = 0; i < Count; ++i) {
        if (skip(i)) continue;
        const int x = x0 + offX[i] * step, y = y0 + offY[i] * step;
        if ((x == 0 && y == 0) || !inWindow(x, y)) continue;
        if (tryIntegerT<K, W, H>(s, x, y)) moved = i;
    }
    return moved;
}

template <class K, int W, int H>
void KV_Motion::crossSearchT(Search& s, int step) const {
    const int cx = s.bestX >> 2, cy = s.bestY >> 2, R = m_searchRange, q = 4 * step;
    s.lineCentre = s.bestX == 4 * cx && s.bestY == 4 * cy;
    lineSearchT<K, W, H>(s, 4 * (cx - step), 4 * cy, -q, 0, (cx + R) / step);
    lineSearchT<K, W, H>(s, 4 * (cx + step), 4 * cy, q, 0, (R - cx - 1) / step);
    // A horizontal line ends early only past the plane's edge, where a
    // point needs projection.
    s.lineX = 4 * cx;
    s.lineY = 4 * cy;
    s.lineStep = q;
    lineSearchT<K, W, H>(s, 4 * cx, 4 * (cy - step), 0, -q, (cy - m_vMin) / step);
    lineSearchT<K, W, H>(s, 4 * cx, 4 * (cy + step), 0, q, (m_vMax - cy - 1) / step);
}

// Inside the window and away from the plane's edges every point of the
// pattern is tried on each round; near them the points are checked one by
// one and, after the first round, the three that the last move left behind
// are skipped.
template <class K, int W, int H>
void KV_Motion::hexagonSearchT(Search& s, int size) {
    const int R = m_searchRange;
    m_hexRadii = 0;
    for (int step = size / 2; step >= 1; step /= 2) {
        m_hexRadii = m_hexRadii * 64 + 2 * step;
        bool first = true;
        int last = 0;
        for (;;) {
            const int cx = s.bestX >> 2, cy = s.bestY >> 2, d = 2 * step;
            const int x0 = s.bestX, y0 = s.bestY;
            int moved = -1;
            if (cx - d >= -R && cx + d < R && cy - d >= m_vMin && cy + d < m_vMax && noProjectionAround(s, cx, cy, d)) {
                // With the centre on the cross search's line (a whole-sample
                // point of it; a seed may sit between samples, with other
                // vector costs) its two points on the row were measured
                // already: their cost is at least the best, so they cannot
                // win, and only the other four are measured.
                if (s.lineStep != 0 && y0 == s.lineY && (x0 - s.lineX) % s.lineStep == 0 &&
                    (4 * d) % s.lineStep == 0 &&
                    (s.lineCentre || (x0 - 4 * d != s.lineX && x0 + 4 * d != s.lineX))) {
                    moved = patternSearchT<K, W, H, 4>(s, kHexagonSideX, kHexagonSideY, step);
                    if (moved >= 0) moved = kHexagonSide[moved];
                } else {
                    moved = patternSearchT<K, W, H, 6>(s, kHexagonX, kHexagonY, step);
                }
            } else {
                moved = pointByPointT<K, W, H, 6>(s, kHexagonX, kHexagonY, step, [&](int i) {
                    return !first && (i == (last + 2) % 6 || i == (last + 3) % 6 || i == (last + 4) % 6);
                });
            }
            if (moved < 0) break;
            last = moved;
            first = false;
        }
    }
}

template <class K, int W, int H>
void KV_Motion::diamondSearchT(Search& s, int size) const {
    const int R = m_searchRange;
    for (int step = size; step >= 1; step /= 2) {
        bool first = true;
        int last = 0;
        for (;;) {
            const int cx = s.bestX >> 2, cy = s.bestY >> 2;
            int moved = -1;
            if (cx - step >= -R && cx + step < R && cy - step >= m_vMin && cy + step < m_vMax &&
                noProjectionAround(s, cx, cy, step)) {
                moved = patternSearchT<K, W, H, 4>(s, kDiamondX, kDiamondY, step);
            } else {
                moved = pointByPointT<K, W, H, 4>(s, kDiamondX, kDiamondY, step,
                                                  [&](int i) { return !first && i == 3 - last; });
            }
            if (moved < 0) break;
            last = moved;
            first = false;
        }
    }
}

template <class K, int W, int H>
void KV_Motion::blockSearchT(Search& s, int mode) {
    ++m_blockSearches;
    s.lineStep = 0;
    seedSearchT<K, W, H>(s);
    if (m_speed == 0) {
        if (mode <= 4) crossSearchT<K, W, H>(s, 2);
        hexagonSearchT<K, W, H>(s, 32);
        diamondSearchT<K, W, H>(s, 1);
    } else {
        diamondSearchT<K, W, H>(s, mode == 1 ? 32 : 1);
    }
    s.bestX &= ~3;
    s.bestY &= ~3;
    if (s.bestCost - s.bestMvCost < m_subpelThreshold[mode]) return;
    if (mode <= 3)
        fullSubPelT<K, W, H>(s, mode);
    else
        fastSubPelT<K, W, H>(s);
}


// --- Sub-sample refinement ---------------------------------------------------

template <class K, int W, int H>
void KV_Motion::fullSubPelT(Search& s, int mode) {
    ++m_subpelRuns;
    // The eight points in order, as trySubpelT takes them, stopping after a
    // move to a point whose SAD is under the threshold. Every point is
    // measured (its projection keeps the read inside the padded plane) and
    // the choice is made without branches.
    const int threshold = m_subpelThreshold[mode], sh = m_subpelShift;
    const uint16_t* lambdaCost = m_lambdaCost.data();
    const std::ptrdiff_t planeBytes = planeSize();
    auto square = [&](const int* dx, const int* dy) {
        const int x0 = s.bestX, y0 = s.bestY;
        int best = s.bestCost, bestMv = s.bestMvCost, at = -1;
        bool stop = false;
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const int x = x0 + dx[i], y = y0 + dy[i];
            const int c = lambdaCost[m_mvBits[x - s.predX] + m_mvBits[y - s.predY]];
            const int k = ((x & 3) >> sh) + ((y & 3) << (2 - 2 * sh));
            const int fx = projectX(s, x >> 2), fy = projectY(s, y >> 2);
            const uint8_t* p = s.ref0 + k * planeBytes + fy * s.pitch + fx;
            const int j = K::template sad<W, H>(s.source, p, s.pitch) + c;
            const bool win = !stop && inWindow(x, y) && j < best;
            best = win ? j : best;
            bestMv = win ? c : bestMv;
            at = win ? i : at;
            stop = stop || (win && j - c < threshold);
        }
        if (at >= 0) s.bestX = x0 + dx[at], s.bestY = y0 + dy[at], s.bestCost = best, s.bestMvCost = bestMv;
        return stop;
    };
    if (square(kHalfX, kHalfY)) return;
    if (m_subpelShift || (s.bestX == 0 && s.bestY == 0)) return;
    square(kQuarterX, kQuarterY);
}

template <class K, int W, int H>
void KV_Motion::fastSubPelT(Search& s) {
    const int x = s.bestX + ((s.predX - s.bestX) & 3), y = s.bestY + ((s.predY - s.bestY) & 3);
    if ((x == s.bestX && y == s.bestY) || !inWindow(x, y) || ((x | y) & m_subpelShift)) return;
    trySubpelT<K, W, H>(s, x, y);
}

template <class K>
void KV_Motion::PMVFastAndRefineWith(Search& s, int mode) {
    switch (mode) {
    case 1: return blockSearchT<K, 16, 16>(s, mode);
    case 2: return blockSearchT<K, 16, 8>(s, mode);
    case 3: return blockSearchT<K, 8, 16>(s, mode);
    case 4: return blockSearchT<K, 8, 8>(s, mode);
    case 5: return blockSearchT<K, 8, 4>(s, mode);
    case 6: return blockSearchT<K, 4, 8>(s, mode);
    default: return blockSearchT<K, 4, 4>(s, mode);
    }
}
