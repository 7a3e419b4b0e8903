// H.264 intra prediction kernels: the nine 4x4 luma modes of clause 8.3.1.2
// (alone and fused with the SAD against the source) and the plane
// predictions of clauses 8.3.3.4 and 8.3.4.4.
#include "KV_IntraPred.h"

#include "KV_ClipTables.h"
#include "KV_Sad.h"

namespace {

// Neighbours of a 4x4 block: top[0..7] = p[x,-1] (up-right in 4..7),
// left[0..3] = p[-1,y], corner = p[-1,-1].
struct Neighbours {
    // Holds ints rather than bytes, so the weighted sums in avg2 and avg3 are formed without
    // narrowing. Entries a mode does not load stay zero.
    int top[8];
    int left[4];
    int corner;
};

// Only the samples a mode may read are loaded, so a missing neighbour is
// never touched.
Neighbours readUp(const uint8_t* rec, int recPitch, bool upRight, Neighbours n = {}) {
    const uint8_t* up = rec - recPitch;
    for (int x = 0; x < 4; ++x) n.top[x] = up[x];
    for (int x = 4; x < 8; ++x) n.top[x] = upRight ? up[x] : up[3];  // 8.3.1.2: p[3,-1] stands in
    return n;
}

// Takes n by value and returns it with left[] filled, so it can follow readUp without losing the
// top row.
Neighbours readLeft(const uint8_t* rec, int recPitch, Neighbours n = {}) {
    for (int y = 0; y < 4; ++y) n.left[y] = rec[y * recPitch - 1];
    return n;
}

// Top row, left column and corner, for the modes that read all three (none
// of them reads the up-right samples).
Neighbours readNeighbours(const uint8_t* rec, int recPitch) {
    // Passing false limits readUp to four samples. top[4..7] then repeat top[3], which edgeOf
    // ignores.
    Neighbours n = readLeft(rec, recPitch, readUp(rec, recPitch, false));
    // The corner lies in the row above and the column to the left, so a caller must have both
    // neighbours, as intra4x4Predictions_c checks.
    n.corner = rec[-recPitch - 1];
    return n;
}

// Halves round up: avg2(1, 2) = 4 >> 1 = 2. Two bytes give at most 511 >> 1 = 255, so the cast
// loses nothing.
inline uint8_t avg2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
// The middle sample counts double: avg3(10, 20, 40) = (10 + 40 + 40 + 2) >> 2 = 23. The largest
// result is 1022 >> 2 = 255.
inline uint8_t avg3(int a, int b, int c) { return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2); }

// Samples with equal x + y share one value, filtered from t[x + y] onwards. The last one, x + y =
// 6, would need t[8], past the array, so t[7] is used again: with t[6] = 10 and t[7] = 20 it
// becomes (10 + 40 + 20 + 2) >> 2 = 18.
void predictDiagonalDownLeft(uint8_t* pred, const Neighbours& n) {
    const int* t = n.top;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            pred[4 * y + x] = (x == 3 && y == 3) ? avg3(t[6], t[7], t[7]) : avg3(t[x + y], t[x + y + 1], t[x + y + 2]);
}

// The left column, corner and top row as one edge: e[3 - y] = left[y],
// e[4] = corner, e[5 + x] = top[x]. The down-right diagonals run along it.
void edgeOf(const Neighbours& n, int* e) {
    // Reversing the column puts left[0], corner and top[0] side by side in e[3..5], so a filter
    // can cross the corner like any other position. e must have room for nine entries.
    for (int y = 0; y < 4; ++y) e[3 - y] = n.left[y];
    e[4] = n.corner;
    for (int x = 0; x < 4; ++x) e[5 + x] = n.top[x];
}

void predictDiagonalDownRight(uint8_t* pred, const Neighbours& n) {
    int e[9];
    edgeOf(n, e);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // k runs from 1 (x = 0, y = 3) to 7 (x = 3, y = 0), so the three taps stay inside
            // e[0..8]. The main diagonal has k = 4 and mixes left[0], corner and top[0].
            const int k = 4 + x - y;
            pred[4 * y + x] = avg3(e[k - 1], e[k], e[k + 1]);
        }
}

void predictVerticalRight(uint8_t* pred, const Neighbours& n) {
    int e[9];
    edgeOf(n, e);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // z selects the filter: even values from 0 up use two taps, odd positive ones three,
            // and negative ones turn the corner into the left column. Sample (2, 1) has z = 3 and
            // k = 7, so it averages e[5..7] = top[0..2].
            const int z = 2 * x - y;
            uint8_t v;
            if (z >= 0 && (z & 1) == 0) {
                const int k = 5 + x - (y >> 1);  // e index of top[x - (y >> 1)]
                v = avg2(e[k - 1], e[k]);
            } else if (z > 0) {
                const int k = 5 + x - (y >> 1);
                v = avg3(e[k - 2], e[k - 1], e[k]);
            } else if (z == -1) {
                // Reached by (0, 1) and (1, 3), where the filter is centred on the corner.
                v = avg3(e[3], e[4], e[5]);
            } else {
                // z = -2, -3: down the left column, e[3 - (y - 1)] = left[y - 1].
                v = avg3(e[4 - y], e[5 - y], e[6 - y]);
            }
            pred[4 * y + x] = v;
        }
}

void predictHorizontalDown(uint8_t* pred, const Neighbours& n) {
    int e[9];
    edgeOf(n, e);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Same scheme as predictVerticalRight with x and y exchanged, so k moves down the left
            // column and the taps run backwards through e. Sample (0, 2) has z = 4 and k = 1,
            // giving avg2(e[2], e[1]) = avg2(left[1], left[2]).
            const int z = 2 * y - x;
            uint8_t v;
            if (z >= 0 && (z & 1) == 0) {
                const int k = 3 - (y - (x >> 1));  // e index of left[y - (x >> 1)]
                v = avg2(e[k + 1], e[k]);
            } else if (z > 0) {
                const int k = 3 - (y - (x >> 1));
                v = avg3(e[k + 2], e[k + 1], e[k]);
            } else if (z == -1) {
                v = avg3(e[3], e[4], e[5]);
            } else {
                // z = -2, -3: along the top row, e[5 + (x - 1)] = top[x - 1].
                v = avg3(e[4 + x], e[3 + x], e[2 + x]);
            }
            pred[4 * y + x] = v;
        }
}

void predictVerticalLeft(uint8_t* pred, const Neighbours& n) {
    const int* t = n.top;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Every second row shifts one sample to the right. i is at most 4, so the furthest
            // read is t[6].
            const int i = x + (y >> 1);
            pred[4 * y + x] = (y & 1) ? avg3(t[i], t[i + 1], t[i + 2]) : avg2(t[i], t[i + 1]);
        }
}

void predictHorizontalUp(uint8_t* pred, const Neighbours& n) {
    const int* l = n.left;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // z grows down the left column. At x = 1, y = 1 it is 3 and i is 1, so the taps end
            // exactly at l[3]. From z = 5 on the column has run out: l[3] is repeated once in the
            // filter, and beyond that the block is flat.
            const int z = x + 2 * y;
            const int i = y + (x >> 1);
            uint8_t v;
            if (z > 5)
                v = static_cast<uint8_t>(l[3]);
            else if (z == 5)
                v = avg3(l[2], l[3], l[3]);
            else if (z & 1)
                v = avg3(l[i], l[i + 1], l[i + 2]);
            else
                v = avg2(l[i], l[i + 1]);
            pred[4 * y + x] = v;
        }
}

// Scores the DC mode without building a block, since sad4x4dc_sse takes the single value. dc may
// be null when only the SAD is wanted.
int dcSadAndValue(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int up, int left, int* dc) {
    const int value = setdcpredict_c(up, left, rec, recPitch);
    if (dc) *dc = value;
    return sad4x4dc_sse(value, src, srcPitch);
}

template <void (*Predict)(uint8_t*, const uint8_t*, int)>
int predictionSad(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    // Scratch block at pitch 4. It is dropped on return, so a caller that picks this mode has to
    // build the prediction again.
    uint8_t pred[16];
    Predict(pred, rec, recPitch);
    return KV_sad4x4_sse(pred, src, srcPitch);
}

// Shared body of the plane predictions: the plane is linear, so its extreme
// values sit at the corners; when all four corners lie in 0..255 no sample
// needs clipping.
void planePredict(uint8_t* dst, int size, int a, int b, int c) {
    // 7 for size 16 and 3 for size 8: the row and column where the b and c terms vanish.
    const int centre = size / 2 - 1;
    auto sample = [&](int x, int y) { return (a + b * (x - centre) + c * (y - centre) + 16) >> 5; };
    const int last = size - 1;
    // For size 8 with a = 8160, b = 10 and c = 0, the left corners give (8160 - 30 + 16) >> 5 =
    // 254 but the right ones (8160 + 40 + 16) >> 5 = 256, so the clipping loop is taken.
    const int corners[4] = {sample(0, 0), sample(last, 0), sample(0, last), sample(last, last)};
    bool inRange = true;
    for (int v : corners) inRange = inRange && v >= 0 && v <= 255;
    for (int y = 0; y < size; ++y) {
        // Starts each row at the unshifted value for x = 0. Adding b per column gives the same sum
        // as sample(x, y) without a multiplication, and as the shift is not stored back, no
        // rounding error builds up.
        int acc = a + b * (0 - centre) + c * (y - centre) + 16;
        uint8_t* row = dst + y * size;
        if (inRange) {
            for (int x = 0; x < size; ++x, acc += b) row[x] = static_cast<uint8_t>(acc >> 5);
        } else {
            for (int x = 0; x < size; ++x, acc += b) row[x] = clip1(acc >> 5);
        }
    }
}

}  // namespace

void vertpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    const uint8_t* up = rec - recPitch;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) pred[4 * y + x] = up[x];
}

void horpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    for (int y = 0; y < 4; ++y) {
        // One left sample fills its whole row, so the row above need not exist.
        const uint8_t v = rec[y * recPitch - 1];
        for (int x = 0; x < 4; ++x) pred[4 * y + x] = v;
    }
}

void ddrpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    predictDiagonalDownRight(pred, readNeighbours(rec, recPitch));
}

// The row above must be readable up to rec[-recPitch + 7].
void ddlpredict_upright_available_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    predictDiagonalDownLeft(pred, readUp(rec, recPitch, true));
}

void ddlpredict_upright_notavail_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    predictDiagonalDownLeft(pred, readUp(rec, recPitch, false));
}

void vrpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    predictVerticalRight(pred, readNeighbours(rec, recPitch));
}

// Eight samples are loaded from the row above, although the filters stop at the seventh.
void vlpredict_upright_available_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    predictVerticalLeft(pred, readUp(rec, recPitch, true));
}

void vlpredict_upright_notavail_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    predictVerticalLeft(pred, readUp(rec, recPitch, false));
}

// Depends on the left column alone, so it also works for blocks with nothing above them.
void hupredict_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    predictHorizontalUp(pred, readLeft(rec, recPitch));
}

void hdpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch) {
    predictHorizontalDown(pred, readNeighbours(rec, recPitch));
}

// Each side is read only when its flag is set. With four samples of 100 above and four of 50 at
// the left, the result is (400 + 200 + 4) >> 3 = 75; with the upper row alone it is (400 + 2) >> 2
// = 100.
int setdcpredict_c(int upAvailable, int leftAvailable, const uint8_t* rec, int recPitch) {
    int sumUp = 0, sumLeft = 0;
    if (upAvailable)
        for (int x = 0; x < 4; ++x) sumUp += rec[x - recPitch];
    if (leftAvailable)
        for (int y = 0; y < 4; ++y) sumLeft += rec[y * recPitch - 1];
    if (upAvailable && leftAvailable) return (sumUp + sumLeft + 4) >> 3;
    if (upAvailable) return (sumUp + 2) >> 2;
    if (leftAvailable) return (sumLeft + 2) >> 2;
    // Middle of the 8-bit range; rec has not been dereferenced on this path.
    return 128;
}

void dcpredict_c(uint8_t* pred, int value) {
    for (int i = 0; i < 16; ++i) pred[i] = static_cast<uint8_t>(value);
}

int VertPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<vertpredict_c>(src, rec, srcPitch, recPitch);
}
int HorPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<horpredict_c>(src, rec, srcPitch, recPitch);
}
// The flags go in as up, then left, the reverse of their order in the function name.
int DCPredict_SAD_LA_UA_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int* dc) {
    return dcSadAndValue(src, rec, srcPitch, recPitch, 1, 1, dc);
}
// up = 0, left = 1: the row above is not touched.
int DCPredict_SAD_LA_UNA_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int* dc) {
    return dcSadAndValue(src, rec, srcPitch, recPitch, 0, 1, dc);
}
int DCPredict_SAD_LNA_UA_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int* dc) {
    return dcSadAndValue(src, rec, srcPitch, recPitch, 1, 0, dc);
}
// With both flags 0 the source is scored against a flat 128.
int DCPredict_SAD_LNA_UNA_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int* dc) {
    return dcSadAndValue(src, rec, srcPitch, recPitch, 0, 0, dc);
}
int DDLPredict_URA_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<ddlpredict_upright_available_c>(src, rec, srcPitch, recPitch);
}
int DDLPredict_URNA_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<ddlpredict_upright_notavail_c>(src, rec, srcPitch, recPitch);
}
int DDRPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<ddrpredict_c>(src, rec, srcPitch, recPitch);
}
int VRPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<vrpredict_c>(src, rec, srcPitch, recPitch);
}
int HDPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<hdpredict_c>(src, rec, srcPitch, recPitch);
}
int VLPredict_URA_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<vlpredict_upright_available_c>(src, rec, srcPitch, recPitch);
}
int VLPredict_URNA_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<vlpredict_upright_notavail_c>(src, rec, srcPitch, recPitch);
}
int HUPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch) {
    return predictionSad<hupredict_c>(src, rec, srcPitch, recPitch);
}

void planepredict16x16_c(uint8_t* dst, int a, int b, int c) { planePredict(dst, 16, a, b, c); }
void planepredict8x8_c(uint8_t* dst, int a, int b, int c) { planePredict(dst, 8, a, b, c); }

int intra4x4Predictions_c(const uint8_t* src, int srcPitch, const uint8_t* rec, int recPitch, int up, int left,
                          int upRight, uint8_t (*pred)[16], int* sad) {
    // DC can be formed with any set of neighbours, so it is computed unconditionally and also
    // serves as the return value.
    const int dc = setdcpredict_c(up, left, rec, recPitch);
    // Builds one mode and scores it. The mode number indexes both outputs, so pred and sad need
    // nine entries, 0 to 8.
    auto take = [&](int mode, void (*predict)(uint8_t*, const uint8_t*, int)) {
        predict(pred[mode], rec, recPitch);
        sad[mode] = KV_sad4x4_c(pred[mode], src, srcPitch);
    };
    dcpredict_c(pred[2], dc);
    sad[2] = KV_sad4x4_c(pred[2], src, srcPitch);
    if (up) {
        take(0, vertpredict_c);
        // upRight has an effect only here and on the next line, so its value does not matter when
        // up is 0.
        take(3, upRight ? ddlpredict_upright_available_c : ddlpredict_upright_notavail_c);
        take(7, upRight ? vlpredict_upright_available_c : vlpredict_upright_notavail_c);
    }
    if (left) {
        take(1, horpredict_c);
        take(8, hupredict_c);
    }
    // These modes filter across the corner sample, so having just one of the two sides is not
    // enough.
    if (up && left) {
        take(4, ddrpredict_c);
        take(5, vrpredict_c);
        take(6, hdpredict_c);
    }
    return dc;
}
