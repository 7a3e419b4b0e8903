// Picture and slice coding: slice layout, Lagrange constants, the reference
// store, macroblock record helpers, the per-slice QP dither, deblocking
// decisions and sample filtering, and the access units of the picture coder
// (NAL headers, start codes, sizes, idr_pic_id and frame_num, filler data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CabacTestDecoder.h"
#include "KV_Cabac.h"
#include "KV_EncodingEnvironment.h"
#include "KV_Encoder.h"
#include "KV_Frame.h"
#include "KV_FrameBuffer.h"
#include "KV_LoopFilter.h"
#include "KV_LoopFilterTables.h"
#include "KV_Macroblock.h"
#include "KV_Motion.h"
#include "KV_Slice.h"
#include "KV_Tmpbuff.h"
#include "H264HeaderReader.h"
#include "KV_Vbv.h"
#include "KernelTestSupport.h"
#include "LA_FieldImage.h"
#include "QM_TestSupport.h"

namespace {

// Checks the split of macroblock rows among slices against literal heights. The heights of a case
// add up to its row count, so no row is lost or coded twice: 7 + 7 + 7 + 7 + 8 = 36 and 5 + 4 + 4
// + 5 = 18. The larger slices are not always at the end, so a change to the rounding shows up
// here.
TEST(SliceLayoutTest, RowsAreSharedOutAsTheCoderCutsThem) {
    // With pairs set, the expected heights are even: 36 rows in 5 slices become 8, 8, 6, 6, 8
    // instead of 7, 7, 7, 7, 8, so that no slice border cuts through a pair of macroblock rows.
    struct Case { int rows, count; bool pairs; std::vector<int> heights; };
    const Case cases[] = {
        {36, 3, false, {12, 12, 12}},
        {36, 5, false, {7, 7, 7, 7, 8}},
        {36, 5, true, {8, 8, 6, 6, 8}},
        {9, 1, false, {9}},
        {18, 4, false, {5, 4, 4, 5}},
    };
    for (const Case& c : cases) {
        int heights[8] = {};
        KV_Frame::layoutSlices(c.rows, c.count, c.pairs, heights);
        // Compares the first count entries and ignores the rest of the array, so a case may have
        // at most eight slices.
        EXPECT_EQ(std::vector<int>(heights, heights + c.count), c.heights) << c.rows << "/" << c.count;
    }
}

// The expected values fit 2^((qp - 12) / 6), rounded and held at 1 from below: QP 28 gives
// 2^(16/6) = 6.35, so 6, and QP 51 gives 2^6.5 = 90.5, so 91.
TEST(SliceLagrangeTest, LambdaByQp) {
    for (int qp = 0; qp <= 12; ++qp) EXPECT_EQ(KV_Slice::lambdaOf(qp), 1) << qp;
    EXPECT_EQ(KV_Slice::lambdaOf(28), 6);
    EXPECT_EQ(KV_Slice::lambdaOf(51), 91);
}

// Walks the store through its cycle for each picture: setFrames, updateReferences for the planes
// to write, the writing itself, then add_frame. The marker values 11 and 22 in the first luma
// sample tell which picture a reference holds.
TEST(FrameBufferTest, SlidingWindowOfOneReference) {
    // The sizes include margins: 16 luma rows plus 64 of margin at 64 bytes a row, and 8 chroma
    // rows plus 34, which is 17 above and 17 below, at 32 bytes a row.
    KV_FrameBuffer store(1, 32, 16, (16 + 64) * 64, 0, (8 + 34) * 32, 1, 0, nullptr);
    ASSERT_TRUE(store.isValid());
    // One reference needs two slots: the reference itself and the picture being written.
    EXPECT_EQ(store.slotCount(), 2);
    uint8_t *y, *u, *v;
    store.setFrames();
    store.updateReferences(&y, &u, &v);
    y[0] = 11;
    store.add_frame(0, true, true, 0);
    EXPECT_EQ(store.shortTermCount(), 1);
    EXPECT_EQ(store.lumaRef(0)[0], 11) << "the reconstruction became reference 0";
    store.setFrames();
    // The plane pointers have to be fetched again for each picture. The ones from before now lead
    // to reference 0, and writing through them would destroy what the next picture is predicted
    // from.
    store.updateReferences(&y, &u, &v);
    EXPECT_NE(y, store.lumaRef(0));
    y[0] = 22;
    store.add_frame(1, true, true, 0);
    // Two short-term pictures stand here although one reference is allowed: add_frame does not
    // drop the old one, the next setFrames does. A count taken between the two calls is therefore
    // one higher.
    EXPECT_EQ(store.shortTermCount(), 2);
    store.setFrames();  // the next picture starts: the older reference is dropped
    EXPECT_EQ(store.shortTermCount(), 1);
    EXPECT_EQ(store.slot(0)->pictureNumber, 1);
    // After the old picture is dropped, setReferences brings the reference list in line with the
    // slots, so index 0 leads to the picture marked 22.
    store.setReferences();
    EXPECT_EQ(store.lumaRef(0)[0], 22);
    store.add_frame(1, true, true, 0);  // same number again: no duplicate remains
    // Counts over all slots and not just the current references, so a stale slot that still
    // carried number 1 would be noticed too.
    int withOne = 0;
    for (int i = 0; i < store.slotCount(); ++i) withOne += store.slot(i)->pictureNumber == 1 ? 1 : 0;
    EXPECT_EQ(withOne, 1);
}

TEST(MacroblockTest, RecordHelpers) {
    KV_Macroblock mb;
    signed char coded[16] = {};
    // The record is given the coded array here, and setIntraPredMode writes its results there. The
    // array has to outlive the record's use.
    ASSERT_TRUE(mb.init(1, nullptr, coded));
    mb.set_parameters(26, 0, 0, 1, 0);
    // The low four bits of cbp are the luma part and the bits above them the chroma part, 0 to 2.
    // The offset runs from 1 to 24: cbp 47 with mode 3 gives 1 + 3 + 4 * 2 + 12 = 24.
    for (int cbp : {0, 15, 16, 31, 32, 47}) {
        for (int mode = 0; mode < 4; ++mode) {
            mb.cbp = cbp;
            mb.setI16Offset(mode);
            EXPECT_EQ(mb.i16Offset, 1 + mode + 4 * (cbp >> 4) + ((cbp & 15) ? 12 : 0));
        }
    }
    // The arguments are block, chosen mode and predicted mode. Equal modes are stored as -1, a
    // mode below the prediction as it is, and one above it less 1, since the predicted value
    // itself can't occur there: 7 against 4 is stored as 6.
    mb.setIntraPredMode(0, 2, 2);
    EXPECT_EQ(coded[0], -1);
    mb.setIntraPredMode(1, 1, 4);
    EXPECT_EQ(coded[1], 1);
    mb.setIntraPredMode(2, 7, 4);
    EXPECT_EQ(coded[2], 6);
    // The argument tells an intra slice (0) from a P slice (1). For the intra types 9 and 10 the P
    // value is six higher: 0 becomes 6 and 13 becomes 19. Type 10 takes its value from i16Offset,
    // which has to be set first.
    mb.mbType = 9;
    EXPECT_EQ(mb.MBType2Value(0), 0);
    EXPECT_EQ(mb.MBType2Value(1), 6);
    mb.mbType = 10;
    mb.i16Offset = 13;
    EXPECT_EQ(mb.MBType2Value(0), 13);
    EXPECT_EQ(mb.MBType2Value(1), 19);
    mb.mbType = 8;
    EXPECT_EQ(mb.MBType2Value(1), 4);
    mb.resetIntraPredModes();
    // Mode 2 is DC, the mode H.264 assumes for a 4x4 block whose neighbour gives no mode of its
    // own.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mb.intraPredModes[i], 2);
}

KV_SliceParameters sliceParameters(uint8_t* buffer, int index) {
    KV_SliceParameters p;
    // Clearing the whole structure first gives the fields not named below a value of zero instead
    // of whatever was on the stack.
    std::memset(&p, 0, sizeof p);
    p.width = 32;
    p.height = 32;
    p.numRef = 1;
    p.sliceIndex = index;
    p.sliceCount = 2;
    p.entropyMode = 1;
    p.halfPelOnly = 1;
    p.interlace = 3;
    p.borderQpOption = 1;
    // Only the pointer is stored, so the caller keeps the buffer alive as long as the slice uses
    // it. The dither test declares its vectors ahead of the slices, which are then destroyed
    // first.
    p.bitstreamBuffer = buffer;
    return p;
}

// The sequence has to depend on the slice index and not on the object or on a generator shared by
// slices: two slices of index 0 must agree value for value, while index 1 has to differ somewhere
// in the 32 draws. The three are drawn from in turn, so shared state would upset the match.
TEST(SliceDitherTest, EverySliceRepeatsItsOwnSequence) {
    std::vector<uint8_t> a(4 * 32 * 32), b(4 * 32 * 32), c(4 * 32 * 32);
    KV_Slice first(sliceParameters(a.data(), 0)), again(sliceParameters(b.data(), 0)), other(sliceParameters(c.data(), 1));
    ASSERT_TRUE(first.isValid() && again.isValid() && other.isValid());
    std::vector<int> s1, s2, s3;
    for (int i = 0; i < 32; ++i) {
        // Slice QP 0 before any picture: values within -3..3 around it.
        s1.push_back(first.Dequant(0));
        s2.push_back(again.Dequant(0));
        s3.push_back(other.Dequant(0));
    }
    EXPECT_EQ(s1, s2);
    EXPECT_NE(s1, s3);
}

// Two 16x16 macroblocks side by side, luma 100 | 100 + step, chroma 60 | 70.
struct EdgePicture {
    // Rows are 64 bytes for luma and 32 for chroma, with the picture starting at byte 16 and byte
    // 8. There are no margin rows above or below, so a filter that left the picture vertically
    // would leave the vector.
    std::vector<uint8_t> y = std::vector<uint8_t>(16 * 64, 0);
    std::vector<uint8_t> u = std::vector<uint8_t>(8 * 32, 0);
    std::vector<uint8_t> v = std::vector<uint8_t>(8 * 32, 0);
    signed char refs[4][8] = {};
    // These rows, like mvRows, point into the arrays of this same object. It has to stay where it
    // was built, since a copy would go on reading the arrays of the first one.
    signed char* refRows[4];
    // One row per row of 4x4 blocks: eight blocks across the two macroblocks, x and y for each, so
    // the x component of block column c is at 2 * c.
    int16_t mvs[4][16] = {};
    int16_t* mvRows[4];
    KV_Macroblock mbs[2];
    signed char coded[16] = {};
    EdgePicture(int qpLeft, int qpRight, int type, int step = 10, int chromaStep = 10) {
        // The step lies on the border between the two macroblocks and the samples are flat
        // elsewhere. Whatever strength the inner edges get, filtering them changes nothing, so a
        // changed sample has to come from the middle edge.
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 32; ++x) y[r * 64 + 16 + x] = static_cast<uint8_t>(x < 16 ? 100 : 100 + step);
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 16; ++x)
                u[r * 32 + 8 + x] = v[r * 32 + 8 + x] = static_cast<uint8_t>(x < 8 ? 60 : 60 + chromaStep);
        for (int i = 0; i < 4; ++i) refRows[i] = refs[i], mvRows[i] = mvs[i];
        for (int i = 0; i < 2; ++i) {
            mbs[i].init(1, nullptr, coded);
            // Each macroblock gets its own QP, which lets a test check the averaging across their
            // common edge.
            mbs[i].set_parameters(i == 0 ? qpLeft : qpRight, 0, 0, 1, 0);
            mbs[i].mbType = type;
        }
    }
    // Filters the planes in place and returns a copy of luma. A second call on the same object
    // would filter samples that are already filtered, which is why the tests build a new picture
    // for each call. The filter gets its planes and slice parameters before deblockSlice runs.
    std::vector<uint8_t> filtered(int idc) {
        KV_LoopFilter f(32, 16, refRows, mvRows, mbs, 0);
        f.init_slice(y.data() + 16, u.data() + 8, v.data() + 8);
        f.set_slice_params(idc, 0, 0);
        f.deblockSlice(1);
        return y;
    }
    std::vector<uint8_t> filteredU() {
        // The luma result is thrown away here. The call is made because it filters all three
        // planes, and u is read afterwards.
        filtered(0);
        return u;
    }
};

TEST(LoopFilterTest, WhatIsFilteredAndWhatIsNot) {
    const std::vector<uint8_t> original = EdgePicture(30, 30, 9).y;
    EXPECT_EQ(EdgePicture(30, 30, 9).filtered(1), original) << "idc 1 filters nothing";
    EXPECT_EQ(EdgePicture(15, 15, 9).filtered(0), original) << "indexA below 16: alpha 0";
    const std::vector<uint8_t> strong = EdgePicture(30, 30, 9).filtered(0);
    EXPECT_NE(strong, original);
    // Intra edge, bS 4; |p0 - q0| = 10 is not below (alpha >> 2) + 2 = 8 at
    // indexA 30: p0 = (2p1 + p0 + q1 + 2) >> 2.
    EXPECT_EQ(strong[16 + 15], (200 + 100 + 110 + 2) >> 2);
    // Byte 16 is the picture's first sample. There is no macroblock to the left, only zero margin
    // bytes, and filtering against those would darken the column.
    EXPECT_EQ(strong[16 + 0], 100) << "the picture's left edge is not filtered";
    // A step of 7 takes the strong filter at indexA 30 (alpha 25) but not at
    // 28 (alpha 20): 28 beside 31 averages to 30.
    const std::vector<uint8_t> at30 = EdgePicture(30, 30, 9, 7).filtered(0);
    // The strong filter applies because 7 is below (25 >> 2) + 2 = 8. Its p0 is (p2 + 2p1 + 2p0 +
    // 2q0 + q1 + 4) >> 3, here 825 >> 3 = 103.
    EXPECT_EQ(at30[16 + 15], (100 + 200 + 200 + 214 + 107 + 4) >> 3);
    // The edge QP is (28 + 31 + 1) >> 1 = 30. The whole planes can be compared because the inner
    // edges, filtered at 28 or 31, lie in flat samples.
    EXPECT_EQ(EdgePicture(28, 31, 9, 7).filtered(0), at30);
    // At 28 the limit is (20 >> 2) + 2 = 7 and a step of 7 is not below it, so the three-tap form
    // gives p0 = (200 + 100 + 107 + 2) >> 2 = 102 instead of 103.
    EXPECT_NE(EdgePicture(28, 28, 9, 7).filtered(0), at30);
}

// Inner edges of inter macroblocks: none is filtered when every block has
// the same vector and reference and no coded luma; a vector step of four
// quarter samples or one coded block brings the edge back.
TEST(LoopFilterTest, InnerEdgesOfInterMacroblocks) {
    auto picture = [](int mvStep, bool codedBlock) {
        // Built on the heap so that the object never moves: its row pointers lead into itself.
        auto p = std::make_unique<EdgePicture>(30, 30, 1);
        // The step now lies at column 4, the first inner block edge of the left macroblock, and
        // the border between the macroblocks is flat.
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 32; ++x) p->y[r * 64 + 16 + x] = static_cast<uint8_t>(x < 4 ? 100 : 110);
        // Block columns 1 to 3 get the vector and column 0 keeps zero, so the vectors differ
        // exactly at the sample step. They differ again at the macroblock border, but the samples
        // there are flat and nothing shows.
        for (int r = 0; r < 4; ++r)
            for (int c = 1; c < 4; ++c) p->mvs[r][2 * c] = static_cast<int16_t>(mvStep);
        if (codedBlock) p->mbs[0].codedLumaMask = 1u << 1;  // block (1, 0), right of the edge
        return p;
    };
    auto still = picture(0, false);
    // Taken before filtered() runs, since that changes the planes in place. The later pictures
    // have the same samples, so this copy serves for all of them.
    const std::vector<uint8_t> original = still->y;
    EXPECT_EQ(still->filtered(0), original);
    EXPECT_EQ(picture(3, false)->filtered(0), original) << "vectors 3 quarter samples apart: bS 0";
    const std::vector<uint8_t> moved = picture(4, false)->filtered(0);
    EXPECT_NE(moved, original) << "vectors 4 apart: bS 1";
    EXPECT_GT(moved[16 + 3], original[16 + 3]) << "p0 left of the edge pulled up";
    EXPECT_LT(moved[16 + 4], original[16 + 4]) << "q0 right of the edge pulled down";
    EXPECT_NE(picture(0, true)->filtered(0), original) << "coded block: bS 2";
}

// Thresholds and boundary strengths of one random edge, as the filter meets
// them: false when the thresholds turn the filter off.
bool randomEdge(kvtest::Rng& rng, int* indexA, int* alpha, int* beta, int bS[4]) {
    *indexA = rng.range(16, 51);
    // Drawn apart from indexA, so that unequal alpha and beta thresholds are met as well.
    const int indexB = rng.range(16, 51);
    *alpha = KV_alphaTable[*indexA];
    *beta = KV_betaTable[indexB];
    // bS is not filled in on this path, so a caller has to skip the round and must not read it.
    if (*alpha == 0 || *beta == 0) return false;
    // One edge in four is strong throughout. The others draw 0 to 3 for each of the four segments,
    // so filtered and untouched segments lie side by side.
    const bool edge4 = rng.range(0, 3) == 0;
    for (int i = 0; i < 4; ++i) bS[i] = edge4 ? 4 : rng.range(0, 3);
    // One round in ten puts a 4 into a random segment. Next to weaker strengths this makes a
    // kernel choose between the two filters segment by segment.
    if (rng.range(0, 9) == 0) bS[rng.range(0, 3)] = 4;
    return true;
}

// The sixteen-line luma kernel against the plain line filter: smooth and
// stepped lines (every branch of both filters), every indexA with nonzero
// thresholds, strengths mixed per segment, p rows in a separate buffer (the
// slice-border case) or above q; rows p3, q3 and everything around must stay.
TEST(LoopFilterTest, SimdLumaLinesEqualPlainLines) {
    KV_SEED_TRACE();
    // The number added to the seed differs between the random tests, so each draws its own
    // sequence from the common seed.
    kvtest::Rng rng(kvtest::testSeed() + 41);
    for (int round = 0; round < kvtest::testRounds(3000) && !HasFailure(); ++round) {
        // Pitches run from 16 to 48. At 16 the rows of sixteen samples follow each other without a
        // gap, so a write beyond the sixteenth line lands in the next row and shows in the
        // comparison.
        const int pitch = 16 + 8 * rng.range(0, 4);
        std::vector<uint8_t> qBuf(pitch * 6), pBuf(pitch * 6);
        // One round in four takes noise over the full range, which mostly exceeds the thresholds.
        // The others stay within 12 of the base, where the filters have a chance to act.
        const int base = rng.range(0, 255), spread = rng.range(0, 3) == 0 ? 255 : rng.range(0, 12);
        auto sample = [&](int offset) { return static_cast<uint8_t>(std::clamp(base + offset + rng.range(-spread, spread), 0, 255)); };
        const int step = rng.range(-40, 40);
        for (size_t i = 0; i < qBuf.size(); ++i) qBuf[i] = sample(step);
        for (size_t i = 0; i < pBuf.size(); ++i) pBuf[i] = sample(0);
        const bool separate = rng.range(0, 1) == 1;
        std::vector<uint8_t> one = qBuf, two = qBuf, pOne = pBuf, pTwo = pBuf;
        // q0 at row 1 of the q buffer; p0 at row 4 of the p buffer, or at row 0 of q (rows above in the same buffer).
        int indexA = 0, alpha = 0, beta = 0, bS[4];
        if (!randomEdge(rng, &indexA, &alpha, &beta, bS)) continue;
        if (separate) {
            // q0 is at row 1 and runs down, p0 is at row 4 and runs up, hence the negative pitch.
            // With four rows on each side, rows 0 and 5 of both buffers stay free to catch stray
            // writes.
            deblockLumaLines16_c(one.data() + pitch + 4, pitch, pOne.data() + 4 * pitch + 4, -pitch, bS, indexA, alpha, beta);
            deblockLumaLines16_sse2(two.data() + pitch + 4, pitch, pTwo.data() + 4 * pitch + 4, -pitch, bS, indexA, alpha,
                                    beta);
        } else {
            // Here both sides share one buffer of ten rows: p0 is row 4, q0 is row 5, and the step
            // in the samples starts with row 5. Rows 0 and 9 lie outside the eight rows around the
            // edge.
            std::vector<uint8_t> a(pitch * 10), b;
            for (size_t i = 0; i < a.size(); ++i) a[i] = i < static_cast<size_t>(pitch) * 5 ? sample(0) : sample(step);
            b = a;
            deblockLumaLines16_c(a.data() + 5 * pitch + 4, pitch, a.data() + 4 * pitch + 4, -pitch, bS, indexA, alpha, beta);
            deblockLumaLines16_sse2(b.data() + 5 * pitch + 4, pitch, b.data() + 4 * pitch + 4, -pitch, bS, indexA, alpha,
                                    beta);
            ASSERT_EQ(a, b) << "round " << round;
            // The separate buffers were not filtered in this branch, so comparing them below would
            // prove nothing.
            continue;
        }
        // Whole buffers are compared, not just the filtered rows, so a stray write by either
        // kernel fails the round as well.
        ASSERT_EQ(one, two) << "round " << round;
        ASSERT_EQ(pOne, pTwo) << "round " << round;
    }
}

// The same across a vertical edge (the transposed kernel): only p2..q2 of
// each line may change, whatever lies around.
TEST(LoopFilterTest, SimdLumaColumnsEqualPlainColumns) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed() + 43);
    for (int round = 0; round < kvtest::testRounds(3000) && !HasFailure(); ++round) {
        const int pitch = 16 + 8 * rng.range(0, 4);
        const int base = rng.range(0, 255), spread = rng.range(0, 3) == 0 ? 255 : rng.range(0, 12);
        const int step = rng.range(-40, 40);
        // Sixteen lines are filtered from row 1 on, which leaves rows 0 and 17 as guards. The edge
        // lies before column 8, where the step is added.
        std::vector<uint8_t> a(pitch * 18);
        for (size_t i = 0; i < a.size(); ++i) {
            const int x = static_cast<int>(i % pitch);
            a[i] = static_cast<uint8_t>(std::clamp(base + (x >= 8 ? step : 0) + rng.range(-spread, spread), 0, 255));
        }
        std::vector<uint8_t> b = a;
        int indexA = 0, alpha = 0, beta = 0, bS[4];
        if (!randomEdge(rng, &indexA, &alpha, &beta, bS)) continue;
        deblockLumaColumns16_c(a.data() + pitch + 8, pitch, bS, indexA, alpha, beta);
        deblockLumaColumns16_sse2(b.data() + pitch + 8, pitch, bS, indexA, alpha, beta);
        ASSERT_EQ(a, b) << "round " << round;
    }
}

TEST(LoopFilterTest, ChromaEdgesAverageTheChromaQps) {
    // Chroma step 23: filtered below alpha 25 (indexA 30), kept at alpha 22
    // (indexA 29). QP 28 beside 31 gives (QPc 28 + QPc 30 + 1) >> 1 = 29 for
    // chroma (luma: 30); both at 31 give QPc 30.
    const std::vector<uint8_t> original = EdgePicture(28, 31, 9, 10, 23).u;
    EXPECT_EQ(EdgePicture(28, 31, 9, 10, 23).filteredU(), original);
    // Both sides have chroma QP 29, where alpha is 22. The step of 23 is not below it, so the edge
    // stays as it was.
    EXPECT_EQ(EdgePicture(29, 29, 9, 10, 23).filteredU(), original);
    const std::vector<uint8_t> at30 = EdgePicture(31, 31, 9, 10, 23).filteredU();
    EXPECT_NE(at30, original);
    // The index is row 1, past the margin of 8, at column 7, the last sample left of the edge. The
    // value is 265 >> 2 = 66.
    EXPECT_EQ(at30[32 + 8 + 7], (2 * 60 + 60 + 83 + 2) >> 2) << "three-tap chroma filter, bS 4";
}

// Calls the strength rule directly with hand-made block data. The arguments are intra, macroblock
// edge, then the coded masks, block numbers, references and vectors of the two sides. A result is
// written for each of the four segments.
TEST(LoopFilterTest, BoundaryStrength) {
    // Numbers of the four blocks along a vertical edge, one per block row. They also serve as bit
    // positions in the coded masks.
    const int blocks[4] = {0, 4, 8, 12};
    const signed char ref0[4] = {0, 0, 0, 0}, ref1[4] = {1, 0, 0, 0};
    // The last vector differs by -4 in y alone, so the rule has to look at both components and at
    // the size of the difference, not its sign.
    const int16_t a[2] = {0, 0}, three[2] = {3, 0}, four[2] = {0, -4};
    const int16_t* mvA[4] = {a, a, a, a};
    const int16_t* mv3[4] = {three, three, three, three};
    const int16_t* mv4[4] = {four, four, four, four};
    int bS[4];
    KV_LoopFilter::inferBoundaryStrength(false, true, 0, 0, blocks, blocks, ref0, ref0, mvA, mv3, bS);
    EXPECT_EQ(bS[0], 0);
    KV_LoopFilter::inferBoundaryStrength(false, true, 0, 0, blocks, blocks, ref0, ref0, mvA, mv4, bS);
    EXPECT_EQ(bS[0], 1);
    // Only the first block has another reference, so segment 0 gets 1 and segment 1 stays at 0:
    // one segment must not affect its neighbour.
    KV_LoopFilter::inferBoundaryStrength(false, true, 0, 0, blocks, blocks, ref1, ref0, mvA, mvA, bS);
    EXPECT_EQ(bS[0], 1);
    EXPECT_EQ(bS[1], 0);
    // Bit 4 is the block of segment 1 on one side, so that segment gets 2 and segment 0 nothing.
    KV_LoopFilter::inferBoundaryStrength(false, false, 1u << 4, 0, blocks, blocks, ref0, ref0, mvA, mvA, bS);
    EXPECT_EQ(bS[0], 0);
    EXPECT_EQ(bS[1], 2) << "a coded block on either side";
    KV_LoopFilter::inferBoundaryStrength(true, true, 0, 0, blocks, blocks, ref0, ref0, mvA, mvA, bS);
    EXPECT_EQ(bS[0], 4);
    // Intra gives 4 on a macroblock edge, as above, but 3 on an edge inside the macroblock.
    KV_LoopFilter::inferBoundaryStrength(true, false, 0, 0, blocks, blocks, ref0, ref0, mvA, mvA, bS);
    EXPECT_EQ(bS[0], 3);
}

// QCIF at 15 pictures per second, QP 28, 64 kbit/s, one reference.
KV_EncodingParams qcifParams(int slices, int loopFilterMode, int entropyMode) {
    KV_EncodingParams p;
    std::memset(&p, 0, sizeof p);
    p.width = 176;
    p.height = 144;
    p.frameRate = 15.0f;
    p.timeScale = 1000;
    // One picture lasts 1000 / 15 = 66.7 ticks of the time scale, rounded to 67.
    p.frameDuration = 67;
    p.qcStep = 28;
    p.vbvSize = 64000;
    p.bitRate = 64000;
    p.numRefFrames = 1;
    // In these tests 1 selects CAVLC, whose slices carry mb_skip_run, and 0 selects CABAC. Coder
    // uses 1 unless told otherwise.
    p.entropyCodingMode = static_cast<uint32_t>(entropyMode);
    p.searchRange = 16;
    p.loopFilterMode = static_cast<uint8_t>(loopFilterMode);
    p.profileRequest = 3;
    p.levelRequest = 15;
    p.numSlices = static_cast<uint8_t>(slices);
    return p;
}

// The picture coder over a look-ahead picture, without the look-ahead.
struct Coder {
    KV_Encoder encoder;
    LA_FieldImage picture;
    // There is room for a single access unit, and each coded picture fills the same entry again.
    KV_AUParams units[1] = {};
    KV_OutputParams output{};
    std::vector<uint8_t> last;
    explicit Coder(int slices, bool sei = false, int loopFilterMode = 0, bool psnr = false, int entropyMode = 1) {
        KV_EncodingParams p = qcifParams(slices, loopFilterMode, entropyMode);
        p.useSeiMessage = sei ? 1 : 0;
        p.computePSNR = psnr ? 1 : 0;
        // The VBV is created before initParams, the order kept by every encoder set up here.
        EXPECT_EQ(encoder.createVbv(8000, 0, 0, 555, 0, 1000, 555, 1), 0);
        EXPECT_EQ(encoder.initParams(p), 0);
        EXPECT_EQ(picture.init(176, 144, 16, 32, false), LA_NoErr);
        // A slanted ramp that wraps at 256: the last sample, 175 + 2 * 143 = 461, becomes 205. The
        // wraps give the picture sharp edges besides the smooth slope.
        for (uint32_t r = 0; r < 144; ++r)
            for (uint32_t x = 0; x < 176; ++x) picture.m_Ydata[r * picture.m_pitchE + x] = static_cast<uint8_t>(x + 2 * r);
        for (uint32_t r = 0; r < 72; ++r)
            for (uint32_t x = 0; x < 88; ++x) {
                picture.m_Udata[r * picture.m_pitchE / 2 + x] = static_cast<uint8_t>(100 + x);
                picture.m_Vdata[r * picture.m_pitchE / 2 + x] = static_cast<uint8_t>(150 - r);
            }
        picture.m_useCutDetection = true;
        // output points into this object, so a Coder must not be copied or moved once it is built.
        output.auParams = units;
    }
    // Codes the same source again as one picture, in the order encode, getbitstream,
    // writebitstream. Type 0 is an intra picture and 1 a P picture. Returns the size of the access
    // unit and leaves its bytes in last.
    int code(int type, bool idr) {
        picture.m_imgType = type;
        picture.m_isIdr = idr;
        EXPECT_EQ(encoder.encode(&picture, units), 0);
        EXPECT_EQ(encoder.getbitstream(), 0);
        int count = 0;
        output.nbAUs = 0;
        EXPECT_EQ(encoder.writebitstream(&count, &picture, &output), 0);
        // Copied out because units[0] is filled again by the next picture, while the tests still
        // look at the bytes.
        last.assign(units[0].data, units[0].data + units[0].dataLength);
        return static_cast<int>(units[0].dataLength);
    }
};

// Offsets of the start codes (at the 00 00 01) in an access unit.
std::vector<size_t> startCodes(const std::vector<uint8_t>& au) {
    std::vector<size_t> at;
    // Writing the bound as i + 2 < size keeps it right for units shorter than three bytes, where
    // size - 2 would wrap around. A four-byte start code is reported at its second byte.
    for (size_t i = 0; i + 2 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) at.push_back(i);
    return at;
}

TEST(PictureCoderTest, IdrPicIdAndFrameNum) {
    Coder c(1);
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) {
        c.code(0, true);
        ids.push_back(c.encoder.frame()->idrPicId());
        EXPECT_EQ(c.encoder.frame()->frameNum(), 0);
        // Byte 4 is the NAL header after a four-byte start code. 0x65 is nal_ref_idc 3 with type
        // 5, an IDR slice; 0x41 further down is nal_ref_idc 2 with type 1.
        EXPECT_EQ(c.last[4], 0x65);
    }
    // H.264 demands different idr_pic_id values in IDR pictures that follow each other directly.
    // The count goes 0, 1, 2 and then back to 1, so 0 appears for the first picture only.
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 1, 2}));
    c.code(1, false);
    EXPECT_EQ(c.encoder.frame()->frameNum(), 1);
    EXPECT_EQ(c.last[4], 0x41);
    int bytes = 0;
    // Coded again: the picture keeps its frame_num; after a drop the next reuses it.
    c.encoder.frame()->encode_one_frame(28, 1, 0, false, 0, false, &c.picture, &bytes, c.units, true, false, false);
    EXPECT_EQ(c.encoder.frame()->frameNum(), 1);
    // The sixth argument is raised here and the tenth, which marked the recoding above, is not.
    // frame_num still stays at 1, and the next call, with both false, moves it to 2.
    c.encoder.frame()->encode_one_frame(28, 1, 0, false, 0, true, &c.picture, &bytes, c.units, false, false, false);
    EXPECT_EQ(c.encoder.frame()->frameNum(), 1);
    c.encoder.frame()->encode_one_frame(28, 1, 0, false, 0, false, &c.picture, &bytes, c.units, false, false, false);
    EXPECT_EQ(c.encoder.frame()->frameNum(), 2);
}

TEST(PictureCoderTest, StartCodesHeadersAndSize) {
    Coder c(3);
    c.code(0, true);
    std::vector<size_t> at = startCodes(c.last);
    ASSERT_EQ(at.size(), 3u);
    for (size_t i : at) {
        EXPECT_EQ(c.last[i - 1], 0) << "IDR slices carry four-byte start codes";
        EXPECT_EQ(c.last[i + 3], 0x65);
    }
    const int pSize = c.code(1, false);
    at = startCodes(c.last);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[0], 1u) << "the first unit has a four-byte start code";
    // A NAL unit does not end in a zero byte, so a zero before a later start code could only be
    // the fourth byte of that start code.
    EXPECT_NE(c.last[at[1] - 1], 0) << "later non-IDR slices have three";
    int sliceBytes = 0;
    for (int i = 0; i < 3; ++i) sliceBytes += KV_Bitstream__getBytePos(c.encoder.frame()->slice(i)->getBitstream());
    // Each slice adds three start code bytes and one header byte, and the extra 1 is the leading
    // zero of the first unit. The slice's own stream therefore counts neither its start code nor
    // its header.
    EXPECT_EQ(pSize, 1 + 4 * 3 + sliceBytes);
    int reported = 0;
    c.encoder.frame()->getbitstream(&reported);
    EXPECT_EQ(reported, pSize);
}

TEST(PictureCoderTest, SliceHeaderFieldsReadBack) {
    // Loop filter mode 2 has to come out as disable_deblocking_filter_idc 2 in the header.
    Coder c(2, false, 2);
    c.code(0, true);
    c.code(1, false);
    c.code(1, false);
    const std::vector<size_t> at = startCodes(c.last);
    ASSERT_EQ(at.size(), 2u);
    // The second slice is parsed, since its first_mb_in_slice is not zero. The 3 skips the start
    // code, so parsing begins at the NAL header.
    const h264read::Nal nal = h264read::parseNal(c.last.data() + at[1] + 3, c.last.size() - at[1] - 3);
    EXPECT_EQ(nal.refIdc, 2);
    EXPECT_EQ(nal.type, 1);
    h264read::BitReader r(nal.rbsp);
    // The first slice has 4 of the 9 macroblock rows, so the second starts at 4 * 11 = 44.
    EXPECT_EQ(r.ue(), static_cast<uint32_t>(c.encoder.frame()->slice(0)->height() / 16 * 11));  // first_mb_in_slice
    EXPECT_EQ(r.ue(), 5u);   // slice_type P (all slices of the picture)
    EXPECT_EQ(r.ue(), 0u);   // pic_parameter_set_id
    EXPECT_EQ(r.u(8), 2u);   // frame_num
    EXPECT_EQ(r.u(8), 4u);   // pic_order_cnt_lsb = 2 x frame_num
    EXPECT_EQ(r.u(1), 1u);   // num_ref_idx_active_override_flag
    EXPECT_EQ(r.ue(), 0u);   // num_ref_idx_l0_active_minus1
    EXPECT_EQ(r.u(1), 0u);   // ref_pic_list_reordering_flag_l0
    EXPECT_EQ(r.u(1), 0u);   // adaptive_ref_pic_marking_mode_flag
    EXPECT_EQ(r.se(), 28 - 26);  // slice_qp_delta
    // The two offsets that follow are present in the syntax only because this value is not 1.
    EXPECT_EQ(r.ue(), 2u);   // disable_deblocking_filter_idc
    EXPECT_EQ(r.se(), 0);    // slice_alpha_c0_offset_div2
    EXPECT_EQ(r.se(), 0);    // slice_beta_offset_div2
    // A skip run is read here because the slice is CAVLC. Zero means that the first macroblock is
    // coded and not skipped.
    EXPECT_EQ(r.ue(), 0u) << "mb_skip_run before the first macroblock";
}

TEST(PictureCoderTest, SeiFirstAndFillerLast) {
    Coder c(1, true);
    c.code(0, true);
    ASSERT_GE(c.last.size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(c.last.begin(), c.last.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x06}));
    KV_Vbv vbv;
    vbv.init(8000, 0, 0, 555, 0, 1000, 555, 1);
    // Set after init, and five is exactly what the smallest filler unit takes: three start code
    // bytes, the header 0x0C for type 12 and the trailing bits 0x80. No filler payload byte is
    // left to write.
    vbv.m_stuffing = 5;
    int bytes = 0;
    KV_Frame* f = c.encoder.frame();
    f->encode_one_frame(28, 1, 0, false, 0, false, &c.picture, &bytes, c.units, false, false, false);
    int size = 0;
    // The slices are gathered by getbitstream before writebitstream puts the access unit together,
    // the same order as in Coder::code.
    f->getbitstream(&size);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(f->writebitstream(&vbv, &data, &length), 0);
    ASSERT_GE(length, 5u);
    EXPECT_EQ(std::vector<uint8_t>(data + length - 5, data + length), (std::vector<uint8_t>{0, 0, 1, 0x0C, 0x80}));
}

// The picture timing message counts clock ticks since the last IDR picture;
// a host whose time stamps step back must not make it wrap to a huge count.
TEST(PictureCoderTest, PictureTimingDelayDoesNotWrapWhenTimeStepsBack) {
    Coder c(1, true);
    // Takes the first unit of the last picture, which has to be the SEI, and reads the delay from
    // its picture timing message. It returns a value, so a fatal ASSERT can't be used; failures
    // are recorded and give -1.
    auto cpbRemovalDelay = [&c]() -> int {
        const std::vector<size_t> at = startCodes(c.last);
        EXPECT_GE(at.size(), 2u);
        if (at.size() < 2) return -1;
        // The unit ends where the next start code begins. Zero bytes just before that belong to a
        // four-byte start code and not to the message, so they are taken off.
        size_t end = at[1];
        while (end > at[0] + 3 && c.last[end - 1] == 0) --end;
        const h264read::Nal nal = h264read::parseNal(c.last.data() + at[0] + 3, end - at[0] - 3);
        EXPECT_EQ(nal.type, 6);
        bool ok = false;
        for (const auto& m : h264read::parseSei(nal.rbsp, &ok))
            if (m.type == 1) {
                h264read::BitReader r(m.payload);
                // The delay is the first field of the payload and takes 14 + 1 = 15 bits.
                return static_cast<int>(r.u(15));  // cpb_removal_delay_length_minus1 is 14
            }
        ADD_FAILURE() << "no picture timing message";
        return -1;
    };
    const uint32_t t0 = 900000;
    // The time stamp has to be set before its picture is coded. The IDR picture at t0 is the zero
    // point for the delays that follow.
    c.encoder.setDtsForFrame(t0);
    c.code(0, true);
    c.encoder.setDtsForFrame(t0 + 5000);
    c.code(1, false);
    const int forward = cpbRemovalDelay();
    EXPECT_GT(forward, 0);
    c.encoder.setDtsForFrame(t0 + 10000);
    c.code(1, false);
    // Twice the distance from the IDR picture gives twice the delay, which shows that it counts
    // from the IDR picture and not from the previous one. The tolerance of 1 allows for rounding
    // to whole ticks.
    EXPECT_NEAR(cpbRemovalDelay(), 2 * forward, 1);
    c.encoder.setDtsForFrame(t0 - 100000);  // before the IDR picture
    c.code(1, false);
    // A time before the IDR picture is held at zero. Taken as an unsigned difference, it would
    // fill the 15 bits with a large count.
    EXPECT_EQ(cpbRemovalDelay(), 0);
}

TEST(PictureCoderTest, AllSkipPictureCopiesReferenceZero) {
    Coder c(2);
    c.code(0, true);
    std::vector<uint8_t> reference;
    for (int s = 0; s < 2; ++s) {
        KV_Slice* slice = c.encoder.frame()->slice(s);
        // Luma rows are 208 bytes apart, 176 samples plus 32 of margin, and only the 176 are
        // compared.
        for (int r = 0; r < slice->height(); ++r)
            reference.insert(reference.end(), slice->recY() + r * 208, slice->recY() + r * 208 + 176);
    }
    int bytes = 0;
    KV_Frame* f = c.encoder.frame();
    f->encode_one_frame(28, 1, 0, false, 0, false, &c.picture, &bytes, c.units, false, false, true);
    // The eleventh argument makes the whole picture skipped. The result has to match the IDR
    // picture gathered above, even though another P picture was coded in between.
    f->encode_one_frame(28, 1, 0, false, 0, true, &c.picture, &bytes, c.units, true, true, false);
    std::vector<uint8_t> skipped;
    for (int s = 0; s < 2; ++s) {
        KV_Slice* slice = f->slice(s);
        for (int r = 0; r < slice->height(); ++r)
            skipped.insert(skipped.end(), slice->recY() + r * 208, slice->recY() + r * 208 + 176);
    }
    EXPECT_EQ(skipped, reference);
    // A slice of 44 skipped macroblocks: header, ue(44), trailing bits.
    EXPECT_LT(KV_Bitstream__getBytePos(f->slice(0)->getBitstream()), 12);
}

// A CABAC P slice: the header carries cabac_init_idc 0 before slice_qp_delta;
// an all-skip band codes one mb_skip_flag 1 per macroblock, each with the
// context of a macroblock without coded neighbours (ctxIdx 11), and
// end_of_slice_flag 1 only after the last one.
TEST(CabacSliceTest, AllSkipBandEndsWithEndOfSliceFlag) {
    // The last argument, 0, selects CABAC.
    Coder c(2, false, 0, false, 0);
    c.code(0, true);
    KV_Frame* f = c.encoder.frame();
    int bytes = 0;
    f->encode_one_frame(28, 1, 0, false, 0, false, &c.picture, &bytes, c.units, false, false, true);
    f->encode_one_frame(28, 1, 0, false, 0, true, &c.picture, &bytes, c.units, true, true, false);
    KV_Slice* slice = f->slice(0);
    KV_Bitstream* b = slice->getBitstream();
    // Emulation prevention bytes have to come out before the bits are read. The slice's stream has
    // no start code or NAL header, so reading begins with first_mb_in_slice.
    const std::vector<uint8_t> rbsp =
        CabacTestUnescape(KV_Bitstream__getStreamBuffer(b), static_cast<size_t>(KV_Bitstream__getBytePos(b)));
    h264read::BitReader r(rbsp);
    EXPECT_EQ(r.ue(), 0u);   // first_mb_in_slice
    EXPECT_EQ(r.ue(), 5u);   // slice_type P
    r.ue();                  // pic_parameter_set_id
    r.u(8);                  // frame_num
    r.u(8);                  // pic_order_cnt_lsb
    EXPECT_EQ(r.u(1), 1u);   // num_ref_idx_active_override_flag
    EXPECT_EQ(r.ue(), 0u);   // num_ref_idx_l0_active_minus1
    EXPECT_EQ(r.u(1), 0u);   // ref_pic_list_reordering_flag_l0
    EXPECT_EQ(r.u(1), 0u);   // adaptive_ref_pic_marking_mode_flag
    EXPECT_EQ(r.ue(), 0u);   // cabac_init_idc
    EXPECT_EQ(r.se(), 28 - 26);
    while (!r.byteAligned()) EXPECT_EQ(r.u(1), 1u) << "cabac_alignment_one_bit";
    KV_Cabac contexts;
    // The contexts have to start out as they did in the coder, from the slice QP of 28. With
    // another QP the arithmetic decoder would drift away from the stream.
    contexts.init_contexts(1, 28);
    // The division is exact because the alignment bits have been read; the CABAC data starts on a
    // whole byte.
    CabacTestDecoder d(rbsp.data(), rbsp.size(), r.bitPos() / 8);
    const int count = slice->codedMacroblocks();
    // At least two macroblocks are needed to see an end_of_slice_flag of 0 before the final 1.
    ASSERT_GT(count, 1);
    for (int i = 0; i < count; ++i) {
        // Each decision adapts the context just as it did while coding, so the macroblocks have to
        // be decoded in order, each skip flag followed by its end flag.
        ASSERT_EQ(d.decision(&contexts.MotionInfoContexts[0]), 1) << i;
        ASSERT_EQ(d.terminate(), i == count - 1 ? 1 : 0) << i;
    }
}

TEST(CabacSetupTest, CoderAllocationFailureFailsSetUp) {
    const KV_EncodingParams p = qcifParams(2, 0, 0);
    {
        KV_Encoder encoder;
        EXPECT_EQ(encoder.createVbv(8000, 0, 0, 555, 0, 1000, 555, 1), 0);
        // Armed right before initParams, so that the failure hits that call. The encoder is then
        // destroyed half set up, which its destructor has to bear.
        KV_EncodingEnvironment__failNextCreateForTesting();
        EXPECT_EQ(encoder.initParams(p), 1001);
    }
    KV_Encoder encoder;
    EXPECT_EQ(encoder.createVbv(8000, 0, 0, 555, 0, 1000, 555, 1), 0);
    EXPECT_EQ(encoder.initParams(p), 0) << "the hook fires once";
}

TEST(MotionSetupTest, MotionAllocationFailureFailsSetUp) {
    const KV_EncodingParams p = qcifParams(2, 0, 0);
    {
        KV_Encoder encoder;
        EXPECT_EQ(encoder.createVbv(8000, 0, 0, 555, 0, 1000, 555, 1), 0);
        // The same pattern for the motion search: set-up must report 1001, and the next encoder
        // must come up normally.
        KV_Motion::failNextInitForTesting();
        EXPECT_EQ(encoder.initParams(p), 1001);
    }
    KV_Encoder encoder;
    EXPECT_EQ(encoder.createVbv(8000, 0, 0, 555, 0, 1000, 555, 1), 0);
    EXPECT_EQ(encoder.initParams(p), 0) << "the hook fires once";
}

// Luma, then U and V, of the reconstruction of every slice, as one picture.
std::string reconstruction(KV_Encoder& encoder, int width) {
    // There is room for eight slices; a caller with more would need a larger array.
    KV_ReconstructedPlane planes[8];
    KV_ReconstructedYuv rec{0, planes};
    EXPECT_EQ(encoder.getReconstructed(&rec), 0);
    // Each band brings its own luma and chroma rows, so the planes are collected apart and joined
    // at the end. The result is a planar 4:2:0 picture without margins.
    std::string y, u, v;
    for (uint32_t s = 0; s < rec.sliceCount; ++s) {
        const KV_ReconstructedPlane& pl = planes[s];
        for (uint32_t r = 0; r < pl.height; ++r) y.append(reinterpret_cast<const char*>(pl.y + r * pl.stride), width);
        for (uint32_t r = 0; r < pl.height / 2; ++r) {
            u.append(reinterpret_cast<const char*>(pl.cb + r * (pl.stride / 2)), width / 2);
            v.append(reinterpret_cast<const char*>(pl.cr + r * (pl.stride / 2)), width / 2);
        }
    }
    return y + u + v;
}

std::string sourceOf(const LA_FieldImage& picture, int width, int height) {
    std::string out;
    for (int r = 0; r < height; ++r) out.append(reinterpret_cast<const char*>(picture.m_Ydata + r * picture.m_pitchE), width);
    // U before V, matching reconstruction() and the yuv420p layout that ffmpeg is told to expect.
    for (const uint8_t* plane : {picture.m_Udata, picture.m_Vdata})
        for (int r = 0; r < height / 2; ++r)
            out.append(reinterpret_cast<const char*>(plane + r * (picture.m_pitchE / 2)), width / 2);
    return out;
}

TEST(EncoderTest, PsnrAgreesWithFfmpeg) {
    Coder c(2, false, 0, true);
    c.code(0, true);
    c.code(1, false);
    // The values and the reconstruction both belong to the second, P picture, the last one coded.
    const KV_AUParams& au = c.units[0];
    qmtest::TempDir dir("kv_psnr");
    const std::string rec = dir.path() + "/rec.yuv", src = dir.path() + "/src.yuv";
    ASSERT_TRUE(qmtest::writeFile(rec, reconstruction(c.encoder, 176)));
    ASSERT_TRUE(qmtest::writeFile(src, sourceOf(c.picture, 176, 144)));
    const qmtest::CommandResult r =
        qmtest::run("ffmpeg -hide_banner -f rawvideo -pix_fmt yuv420p -s 176x144 -i " + rec +
                    " -f rawvideo -pix_fmt yuv420p -s 176x144 -i " + src + " -lavfi psnr -f null - 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Reads the number after the first occurrence of key in ffmpeg's output, which includes stderr
    // because of the 2>&1. The blank in " u:" and " v:" ties the key to a field of its own. A
    // missing key records a failure and gives -1.
    auto value = [&](const char* key) {
        const size_t at = r.out.find(key);
        EXPECT_NE(at, std::string::npos) << key << " in " << r.out;
        return at == std::string::npos ? -1.0 : std::atof(r.out.c_str() + at + std::strlen(key));
    };
    EXPECT_GT(au.psnrY, 20.0);
    EXPECT_NEAR(au.psnrY, value("PSNR y:"), 0.01);
    EXPECT_NEAR(au.psnrU, value(" u:"), 0.01);
    EXPECT_NEAR(au.psnrV, value(" v:"), 0.01);
}

// Linux lists one directory per thread of the process under /proc/self/task, so counting the
// entries counts the threads.
int threadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(WorkerTest, DestroyingAnIdleEncoderEndsEveryWorker) {
    // Other threads of the test process are in this count too, so only the difference from it
    // matters.
    const int before = threadCount();
    {
        auto c = std::make_unique<Coder>(4);
        EXPECT_EQ(threadCount(), before + 4) << "one worker per slice";
        // One picture is coded so that the workers have been through a job and are waiting again
        // when they are told to end.
        c->code(0, true);
    }
    // Counted as soon as the coder is gone, so its destructor has to wait for the threads and not
    // just signal them.
    EXPECT_EQ(threadCount(), before);
}

TEST(SliceCoderTest, ChromaMarginsForInterpolation) {
    // Two bands of 4 and 5 rows; after the second picture's interpolation
    // pass reference 0 is the first picture, with 17 chroma rows of margin.
    Coder c(2);
    c.code(0, true);
    c.code(1, false);
    KV_Slice* top = c.encoder.frame()->slice(0);
    KV_Slice* bottom = c.encoder.frame()->slice(1);
    // A chroma row is 88 samples plus 8 of margin on each side, 104 bytes.
    const int pitch = 176 / 2 + 16, topRows = top->height() / 2, bottomRows = bottom->height() / 2;
    ASSERT_EQ(topRows, 32);
    for (int plane = 0; plane < 2; ++plane) {
        // Stepping back 8 samples reaches the start of the stored row, so each comparison covers
        // the side margins as well as the picture.
        const uint8_t* a = (plane ? top->frameBuffer()->vRef(0) : top->frameBuffer()->uRef(0)) - 8;
        const uint8_t* b = (plane ? bottom->frameBuffer()->vRef(0) : bottom->frameBuffer()->uRef(0)) - 8;
        for (int r = 1; r <= 17; ++r) {
            EXPECT_EQ(std::memcmp(a - r * pitch, a, pitch), 0) << "picture top: first row repeated";
            // With 32 rows in the upper band, row 31 + r lies r rows past its last and must equal
            // row r - 1 of the lower band. In the other direction, the row r above the lower band
            // equals row 32 - r of the upper one.
            EXPECT_EQ(std::memcmp(a + (topRows - 1 + r) * pitch, b + (r - 1) * pitch, pitch), 0)
                << "rows of the band below";
            EXPECT_EQ(std::memcmp(b - r * pitch, a + (topRows - r) * pitch, pitch), 0) << "rows of the band above";
            EXPECT_EQ(std::memcmp(b + (bottomRows - 1 + r) * pitch, b + (bottomRows - 1) * pitch, pitch), 0)
                << "picture bottom: last row repeated";
        }
    }
}

TEST(TmpbuffTest, Fast16x16CostIsBlockSumsPlusSadAroundTheMean) {
    // Neighbours of a 16x16 macroblock at (16, 16) of a 48-pitch plane.
    std::vector<uint8_t> rec(48 * 48, 0);
    // The row above holds 76 to 91 over the macroblock and the left column 138 to 183, far enough
    // apart that vertical, horizontal and DC prediction give clearly different costs.
    for (int i = 0; i < 48; ++i) rec[15 * 48 + i] = static_cast<uint8_t>(60 + i);  // the row above
    for (int r = 16; r < 32; ++r) rec[r * 48 + 15] = static_cast<uint8_t>(90 + 3 * r);  // the column to the left
    alignas(16) uint8_t src[256];
    for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(70 + (i * 37) % 51);
    KV_Tmpbuff t(16, true);
    t.setLumaPitch(48);
    // Bit 0 is the left neighbour and bit 1 the upper one, so the loop covers all four cases.
    for (int avail = 0; avail < 4; ++avail) {
        const bool left = avail & 1, up = avail & 2;
        // Prepares the predictions from the neighbours. It has to run before the search and with
        // the same availability.
        t.intrapred_luma_16x16(&rec[16 * 48 + 16], left, up);
        // The predictions, rebuilt here: V, H, DC (plane left out when both are there, compared by choice only).
        int best = 999999, bestMode = 2;
        for (int m = 0; m < 3; ++m) {
            if ((m == 0 && !up) || (m == 1 && !left)) continue;
            int sumUp = 0, sumLeft = 0;
            for (int i = 0; i < 16; ++i) sumUp += rec[15 * 48 + 16 + i], sumLeft += rec[(16 + i) * 48 + 15];
            // DC averages the neighbours that exist. With sums of 1336 above and 2568 to the left,
            // both give 3920 >> 5 = 122, the row alone 1344 >> 4 = 84, the column alone 2576 >> 4
            // = 161, and neither gives 128.
            const int dc = up && left ? (sumUp + sumLeft + 16) >> 5 : up ? (sumUp + 8) >> 4 : left ? (sumLeft + 8) >> 4 : 128;
            auto pred = [&](int x, int y) {
                return m == 0 ? rec[15 * 48 + 16 + x] : m == 1 ? rec[(16 + y) * 48 + 15] : dc;
            };
            int cost = 0, total = 0;
            for (int by = 0; by < 4; ++by)
                for (int bx = 0; bx < 4; ++bx) {
                    int sum = 0;
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x) sum += src[(4 * by + y) * 16 + 4 * bx + x] - pred(4 * bx + x, 4 * by + y);
                    // The first part of the cost adds the absolute sums of the sixteen 4x4 blocks,
                    // so errors cancel within a block but not between blocks.
                    cost += std::abs(sum);
                    total += sum;
                }
            // The mean error over the 256 samples, rounded. The second part of the cost measures
            // what is left once this mean is taken away.
            const int mean = (total + 128) >> 8;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) cost += std::abs(src[y * 16 + x] - mean - pred(x, y));
            // The strict comparison leaves a tie with the lower mode number.
            if (cost < best) best = cost, bestMode = m;
        }
        int mode = -1;
        const int got = t.find_sad_16x16_fast(&mode, src, left, up);
        if (!(up && left)) {
            // The search reports half of the cost rebuilt here. Without both neighbours the plane
            // mode is out, and both cost and mode have to match exactly.
            EXPECT_EQ(got, best / 2) << "availability " << avail;
            EXPECT_EQ(mode, bestMode);
        } else {
            EXPECT_LE(got, best / 2) << "the plane mode may only do better";
        }
    }
}

// The decision only uses the 16x16 cost below the caller's bound: there the
// bounded search must give the unbounded mode and cost, at or above it only
// a cost at or above the bound.
TEST(TmpbuffTest, Bounded16x16SearchAgreesBelowTheBound) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed() + 29);
    std::vector<uint8_t> rec(48 * 48);
    alignas(16) uint8_t src[256];
    KV_Tmpbuff t(16, true);
    t.setLumaPitch(48);
    for (int round = 0; round < kvtest::testRounds(200) && !HasFailure(); ++round) {
        rng.fill(rec.data(), rec.size());
        rng.fill(src, sizeof src);
        if (round % 4 == 1)  // a source close to one of the predictions
            for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(rec[15 * 48 + 16 + i % 16] ^ (rng.range(0, 3)));
        const bool left = round & 1, up = round & 2;
        t.intrapred_luma_16x16(&rec[16 * 48 + 16], left, up);
        int fullMode = -1;
        const int full = t.find_sad_16x16(&fullMode, src, left, up);
        // The bounds surround the true cost: full + 1 is the lowest that must still give the exact
        // result, full itself already allows any cost from the bound up, and 0x7FFFFFFF is in
        // effect no bound.
        for (const int bound : {-5, 0, full / 2, full, full + 1, rng.range(0, 2 * full + 2), 0x7FFFFFFF}) {
            int mode = -1;
            const int got = t.find_sad_16x16(&mode, src, left, up, bound);
            if (full < bound) {
                ASSERT_EQ(got, full) << "bound " << bound;
                ASSERT_EQ(mode, fullMode) << "bound " << bound;
            } else {
                // The mode is left unchecked here, since a search that ends at the bound need not
                // have a valid one.
                ASSERT_GE(got, bound) << "bound " << bound;
            }
        }
    }
}

// Checks where the field flag of a macroblock pair comes from: interlace type 4 makes every pair a
// field pair, while type 3 decides by a map, either the look-ahead's or one the slice computes.
TEST(SliceCoderTest, MbaffFieldMapOfTheSlice) {
    // 64x64: the left half combed (lines alternate 40 / 200), the right half flat.
    for (int interlace : {3, 4}) {
        for (bool external : {false, true}) {
            KV_Encoder encoder;
            KV_EncodingParams p;
            std::memset(&p, 0, sizeof p);
            p.width = 64;
            p.height = 64;
            p.frameRate = 25.0f;
            p.timeScale = 1000;
            p.frameDuration = 40;
            p.qcStep = 28;
            p.vbvSize = 64000;
            p.bitRate = 64000;
            p.numRefFrames = 1;
            p.entropyCodingMode = 1;
            p.searchRange = 16;
            p.profileRequest = 1;
            p.levelRequest = 5;
            p.numSlices = 1;
            p.interlaceType = static_cast<uint8_t>(interlace);
            ASSERT_EQ(encoder.createVbv(8000, 0, 0, 555, 0, 1000, 555, 1), 0);
            ASSERT_EQ(encoder.initParams(p), 0);
            LA_FieldImage picture;
            ASSERT_EQ(picture.init(64, 64, 16, 32, false), LA_NoErr);
            for (uint32_t r = 0; r < 64; ++r)
                for (uint32_t x = 0; x < 64; ++x)
                    picture.m_Ydata[r * picture.m_pitchE + x] = static_cast<uint8_t>(x < 32 ? (r % 2 ? 200 : 40) : 120);
            for (uint32_t r = 0; r < 32; ++r)
                for (uint32_t x = 0; x < 32; ++x)
                    picture.m_Udata[r * picture.m_pitchE / 2 + x] = picture.m_Vdata[r * picture.m_pitchE / 2 + x] = 128;
            // Without the look-ahead's map the slice computes its own.
            uint8_t* lookAheadMap = picture.m_fieldMap;
            // With the map left in place the slice must follow it. The test never fills it, and
            // frame pairs are expected even over the combed half.
            if (!external) picture.m_fieldMap = nullptr;
            picture.m_imgType = 0;
            picture.m_isIdr = true;
            KV_AUParams units[1] = {};
            EXPECT_EQ(encoder.encode(&picture, units), 0);
            // The pointer is put back before the picture goes out of scope, so that it ends with
            // the map it was set up with.
            picture.m_fieldMap = lookAheadMap;
            const KV_Macroblock* records = encoder.frame()->slice(0)->getMbBuffer();
            // 64x64 is four macroblocks by four, so eight pairs, four to a row; pairs 0, 1, 4 and
            // 5 lie in the combed left half. The two records of a pair are neighbours in the
            // buffer and carry the same flag.
            for (int pair = 0; pair < 8; ++pair) {
                const int expected = interlace == 4 ? 1 : external ? 0 : (pair % 4 < 2 ? 1 : 0);
                EXPECT_EQ(records[2 * pair].fieldMb, expected) << "interlace " << interlace << " pair " << pair;
                EXPECT_EQ(records[2 * pair + 1].fieldMb, expected);
            }
        }
    }
}

TEST(EncoderTest, AdaptiveFilterThresholds) {
    // QP 26 and luma threshold 3 * 26 - 72 = 6: a step of 5 is smoothed, one of 6 is kept.
    for (int step : {5, 6}) {
        std::vector<uint8_t> plane(16 * 16, 100);
        for (int y = 0; y < 16; ++y)
            for (int x = 8; x < 16; ++x) plane[y * 16 + x] = static_cast<uint8_t>(100 + step);
        // Source and destination are the same plane, so the filter also has to work in place. The
        // sample checked is the first one right of the step, so the 7x5 window around it holds
        // samples of both levels.
        adaptiveSpatialFilter_7x5(plane.data(), plane.data(), 16, 16, 7, 5, 3 * 26 - 72);
        if (step == 5)
            EXPECT_NE(plane[8 * 16 + 8], 100 + step);
        else
            EXPECT_EQ(plane[8 * 16 + 8], 100 + step);
    }
}

}  // namespace
