/*
 * Finds one motion vector per block of a reduced picture by a rate-weighted diamond search and
 * decides which blocks count as intra. motionEstimation walks the blocks in raster order:
 * PredictMV forms a predictor from vectors already stored, ME turns it into a start point and
 * ME_DiamondSearch_SAD refines it. The order matters because stored results feed later predictors.
 * m_sadMap marks positions a search has seen and must be all -1 when the next one starts. Vectors
 * are stored in half samples, while the search moves in full samples.
 */
#include "ME_IppMvfast.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "OS_Log.h"
#include "PI_Image.h"

namespace {

constexpr const char* kFile = "codec/LookAhead/MotionEstimationFilterLib/src/ME_IppMvfast";

// motion_code lengths, index 0..32 (the variable-length table of motion
// vector differences in MPEG-4 Visual).
constexpr int kMotionCodeLength[33] = {1,  2,  3,  4,  6,  7,  7,  7,  9,  9,  9,  10, 10, 10, 10, 10, 10,
                                       10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12};

constexpr int kLargeDiamond[8][2] = {{-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}};
constexpr int kSmallDiamond[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};

inline int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
inline int sext16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

}  // namespace

// The magnitude is divided by 2^(f-1), rounded up, to index the table; the added f pays for the
// sign and f-1 residual bits. With f = 2 a value of 3 gives index (3 + 1) >> 1 = 2, so 3 + 2 = 5
// bits. Indices past 32 are held at the last entry.
int mvBits2(int value, int f) {
    if (value == 0) return 1;
    const int a = std::abs(value);
    const int idx = std::min((a + (1 << (f - 1)) - 1) >> (f - 1), 32);
    return kMotionCodeLength[idx] + f;
}

int calcDelta162(int dx, int dy, int f) { return 2 * (mvBits2(dx, f) + mvBits2(dy, f)); }

int estimateMbaffInterlacement16x16(const uint8_t* p, int pitch, int threshold) {
    const int t = threshold & 0xFF;
    int count = 0;
    for (int r = 1; r <= 14; ++r)
        for (int c = 0; c < 16; ++c) {
            const int a = p[(r - 1) * pitch + c], b = p[r * pitch + c], d = p[(r + 1) * pitch + c];
            // Distance by which a sample lies outside the range of its upper and lower neighbours:
            // 40 between 10 and 12 has the median 12 and counts as 28.
            if (std::abs(b - median3(a, b, d)) > t) ++count;
        }
    return count;
}

int estimMbaffInterlace_c(const uint8_t* p, int pitch, int threshold) {
    // The halves are counted apart, so rows 0, 15, 16 and 31 of the pair are never the middle row;
    // the result is at most 2 x 14 x 16 = 448.
    return estimateMbaffInterlacement16x16(p, pitch, threshold) +
           estimateMbaffInterlacement16x16(p + 16 * pitch, pitch, threshold);
}

ME_IppMvfast::~ME_IppMvfast() { ME_IppMvfast::deinit(); }

LA_Error ME_IppMvfast::init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) {
    const LA_Error d = deinit();
    if (d != LA_NoErr) return d;
    const LA_Error err = ME_MotionEstimationFilter::init(p, pool);
    if (err != LA_NoErr) return err;
    if (param.mAlgorithm != 1 || param.mAlgorithmOption != 0) return LA_ParamErr;
    const long side = 2L * param.mSearchRange + 1;
    m_windowSize = static_cast<int>(side * side);
    m_sadMap = PI_Malloc_32s(static_cast<size_t>(m_windowSize));
    if (!m_sadMap) return LA_MemErr;
    PI_Set_32s(-1, m_sadMap, static_cast<size_t>(m_windowSize));
    // Every slot of the window at most once per search: no growth while
    // searching.
    m_touched.clear();
    m_touched.reserve(static_cast<size_t>(m_windowSize));
    return err;
}

LA_Error ME_IppMvfast::deinit() {
    PI_Free(m_sadMap);
    m_sadMap = nullptr;
    m_touched = std::vector<int32_t>();
    return ME_MotionEstimationFilter::deinit();
}

// Reads vectors already stored in blocks, so the left and upper neighbours must be finished. In
// the top row only the left one counts; in the first and last column the missing neighbour enters
// the median as 0. Upper vectors 4 and 6 in the first column give median(0, 4, 6) = 4.
void ME_IppMvfast::PredictMV(const LA_FieldMacroBlock* blocks, int by, int bx, int perRow, int, int* pred) {
    const LA_FieldMacroBlock* self = blocks + by * perRow + bx;
    if (by == 0) {
        if (bx == 0) {
            pred[0] = pred[1] = 0;
        } else {
            pred[0] = sext16(self[-1].mv[0]);
            pred[1] = sext16(self[-1].mv[1]);
        }
        return;
    }
    const LA_FieldMacroBlock* up = self - perRow;
    for (int k = 0; k < 2; ++k) {
        const int b = sext16(up->mv[k]);
        const int c = bx + 1 < perRow ? sext16(up[1].mv[k]) : 0;  // a one-column grid has no upper right
        if (bx == 0) pred[k] = median3(0, b, c);
        else if (bx == perRow - 1) pred[k] = median3(sext16(self[-1].mv[k]), b, 0);
        else pred[k] = median3(sext16(self[-1].mv[k]), b, c);
        pred[k] = sext16(pred[k]);
    }
}

// On entry *x and *y hold the start point, which must lie inside the window. The zero vector is
// tried first, then the start, and either ends the search if its cost is at most the threshold.
// Otherwise the large diamond moves until its centre stays best, and the small one refines once.
void ME_IppMvfast::ME_DiamondSearch_SAD(const uint8_t* cur, const uint8_t* ref, int pitch, int minDx, int maxDx,
                                        int minDy, int maxDy, int* x, int* y, int* cost, int* zeroMvSad,
                                        int32_t* map, int qx, int qy) {
    const int t = m_stopThreshold;
    // A vector equal to the predictor still costs 8 x (1 + 1) = 16, so with a threshold of 64 a
    // SAD of up to 48 stops the search.
    auto rate = [&](int u, int v) { return 8 * (mvBits2(u - qx, 2) + mvBits2(v - qy, 2)); };
    auto sadAt = [&](int u, int v) { return m_sad(cur, ref + v * pitch + u, pitch); };
    const int s0 = sadAt(0, 0);
    *zeroMvSad = s0;
    const int c0 = s0 + rate(0, 0);
    if (c0 <= t) {
        *x = *y = 0;
        *cost = c0;
        return;
    }
    int cx = *x, cy = *y;
    const int cs = sadAt(cx, cy) + rate(cx, cy);
    if (cs <= t) {
        *cost = cs;
        return;
    }
    const int mapWidth = maxDx - minDx + 1;
    // The filter's own map is kept all -1 between searches: only the slots a
    // search wrote are put back, where clearing the whole window (up to
    // (2 x range + 1)^2 entries for every block) cost more than the search.
    // A map from elsewhere is cleared as a whole.
    const bool ownMap = map == m_sadMap && m_touched.capacity() >= static_cast<size_t>(m_windowSize);
    if (!ownMap) PI_Set_32s(-1, map, static_cast<size_t>(mapWidth) * (maxDy - minDy + 1));
    ++m_mapResets;
    // Done in a destructor because the search has several exits past this point, and a slot left
    // holding a cost would look visited to the next block.
    struct Restore {
        int32_t* map;
        std::vector<int32_t>* touched;
        ~Restore() {
            if (!touched) return;
            for (const int32_t at : *touched) map[at] = -1;
            touched->clear();
        }
    } restore{map, ownMap ? &m_touched : nullptr};
    // Map rows follow the block's own window, which is narrower at picture edges. With minDx = -3,
    // maxDx = 4 and minDy = -2, offset (1, 0) lands at 2 x 8 + 4 = 20.
    auto index = [&](int u, int v) { return (v - minDy) * mapWidth + (u - minDx); };
    // -1 can mean unvisited because a SAD plus a positive rate is never negative.
    auto visited = [&](int u, int v) { return map[index(u, v)] != -1; };
    // Only unvisited slots are written, each once per search.
    auto mark = [&](int u, int v, int cost) {
        const int32_t at = index(u, v);
        if (ownMap) m_touched.push_back(at);
        map[at] = cost;
    };
    mark(cx, cy, cs);
    int best = cs;
    // One pass over a pattern around the centre; true when it found a lower
    // cost (the offset is then in moveX/moveY), or a cost at the threshold.
    auto pass = [&](const int (*offsets)[2], int n, int& moveX, int& moveY, bool& stop) {
        bool improved = false;
        const int centreRate = rate(cx, cy);
        for (int i = 0; i < n; ++i) {
            const int u = cx + offsets[i][0], v = cy + offsets[i][1];
            if (u < minDx || u > maxDx || v < minDy || v > maxDy) continue;
            if (visited(u, v)) continue;
            const int c = sadAt(u, v) + centreRate;  // the centre's rate term, as the search defines it
            if (c <= t) {
                *x = u;
                *y = v;
                *cost = c;
                stop = true;
                return false;
            }
            mark(u, v, c);
            // Ties keep the centre. Since best must fall on each move, the large-diamond loop has
            // to end.
            if (c < best) {
                best = c;
                moveX = offsets[i][0];
                moveY = offsets[i][1];
                improved = true;
            }
        }
        return improved;
    };
    bool stop = false;
    for (;;) {
        int mx = 0, my = 0;
        const bool improved = pass(kLargeDiamond, 8, mx, my, stop);
        // Test stop before improved: a stopping pass returns false as well, and going on would
        // overwrite the result it has stored.
        if (stop) return;
        if (!improved) break;
        cx += mx;
        cy += my;
    }
    int mx = 0, my = 0;
    const bool improved = pass(kSmallDiamond, 4, mx, my, stop);
    if (stop) return;
    if (improved) {
        cx += mx;
        cy += my;
    }
    *x = cx;
    *y = cy;
    *cost = best;
}

void ME_IppMvfast::ME(const uint8_t* cur, const uint8_t* ref, int pitch, int minDx, int maxDx, int minDy, int maxDy,
                      int* cost, int* zeroMvSad, int* mv, int algorithm, int algorithmOption, int32_t* sadMap,
                      int px, int py) {
    if (algorithm == 0) return;
    const int qx = px >> 1, qy = py >> 1;
    int x = 0, y = 0;
    // A predictor outside the window cannot be a start point. The search then begins at zero, but
    // rates are still measured from the predictor.
    if (qx >= minDx && qx <= maxDx && qy >= minDy && qy <= maxDy) {
        x = qx;
        y = qy;
    }
    ME_DiamondSearch_SAD(cur, ref, pitch, minDx, maxDx, minDy, maxDy, &x, &y, cost, zeroMvSad, sadMap, qx, qy);
    if (algorithmOption != 0 && *cost > m_stopThreshold) return;
    mv[0] = sext16(2 * x);
    mv[1] = sext16(2 * y);
}

void ME_IppMvfast::motionEstimation(LA_FieldImage* cur, LA_FieldImage* ref) {
    const int step = static_cast<int>(cur->m_pitchE);
    if (static_cast<int>(ref->m_pitchE) != step) {
        OS_Assert(kFile, __LINE__, "stepLuma == pRefImage->m_pitchE");
        return;
    }
    const int bw = static_cast<int>(cur->m_blockWidth);
    const int sr = param.mSearchRange;
    const int perRow = static_cast<int>(cur->m_nbBlocksPerRow), perCol = static_cast<int>(cur->m_nbBlocksPerCol);
    const int width = static_cast<int>(cur->m_width), height = static_cast<int>(cur->m_height);
    int sumCpx = 0, sumMv = 0;
    for (int by = 0; by < perCol; ++by)
        for (int bx = 0; bx < perRow; ++bx) {
            LA_FieldMacroBlock& b = cur->m_blocks[by * perRow + bx];
            const int x = bx * bw, y = by * bw;
            int pred[2];
            PredictMV(cur->m_blocks, by, bx, perRow, perCol, pred);
            // Keeps the displaced block inside the plane. At width 180 with 8-sample blocks and
            // range 16, block 20 may move from -16 to 180 - 168 = 12. The last column and row may
            // not move right or down.
            const int minDx = -std::min(x, sr);
            const int maxDx = bx == perRow - 1 ? 0 : std::min(std::max(width - (bx + 1) * bw, 0), sr);
            const int minDy = -std::min(y, sr);
            const int maxDy = by == perCol - 1 ? 0 : std::min(std::max(height - (by + 1) * bw, 0), sr);
            const uint8_t* c = cur->m_Ydata + y * step + x;
            const uint8_t* r = ref->m_Ydata + y * step + x;
            int cost = 0;
            ME(c, r, step, minDx, maxDx, minDy, maxDy, &cost, &b.zeroMvSad, b.mv, param.mAlgorithm,
               param.mAlgorithmOption, m_sadMap, pred[0], pred[1]);
            const int mvx = b.mv[0], mvy = b.mv[1];
            const int mvCost = 8 * (mvBits2((mvx >> 1) - (pred[0] >> 1), 2) + mvBits2((mvy >> 1) - (pred[1] >> 1), 2));
            b.mcSad = cost - mvCost;
            int d[2] = {sext16(mvx - pred[0]), sext16(mvy - pred[1])};
            // One wrap by 64 is tried: a difference of 40 becomes -24, while 100 only gets to 36
            // and so forces the block to intra below.
            for (int& v : d) {
                if (v < -32) v += 64;
                if (v > 31) v -= 64;
            }
            b.cpx = m_deviation(c, step);
            sumCpx += b.cpx;
            b.temporalCpx = m_deviationTemp(c, r + (mvy >> 1) * step + (mvx >> 1), step);
            // Inter is given up when its cost exceeds cpx by more than 150: with cpx 400, a cost
            // of 551 is intra and 550 is not.
            const bool intra = b.cpx < cost - 150 || d[0] < -32 || d[0] > 31 || d[1] < -32 || d[1] > 31;
            if (intra) {
                // Later blocks read this vector through PredictMV, so an intra neighbour brings
                // zero motion into their median.
                b.mv[0] = b.mv[1] = 0;
                b.mcSad = m_sad(c, r, step);
                b.isIntra = true;
                b.mvCost = 0;
            } else {
                b.isIntra = false;
                b.mvCost = mvCost;
            }
            // For an inter block this is the predictor, shifted by 64 if the difference was
            // wrapped, so that mv - mvPred stays within -32..31.
            b.mvPred[0] = b.mv[0] - d[0];
            b.mvPred[1] = b.mv[1] - d[1];
            // Adds the vector the search found, so intra blocks count here although their stored
            // vector is now zero.
            sumMv += std::abs(mvx) + std::abs(mvy);
        }
    cur->m_sumCpx = sumCpx;
    cur->m_sumMv = sumMv;
}
