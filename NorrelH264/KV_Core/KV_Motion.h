// Motion set-up, vector prediction (ITU-T H.264 clause 8.4.1.3), P_Skip
// (clause 8.4.1.1) and the predictive motion search of one slice band.
// Vectors are in quarter samples. The vector memories, the neighbour cache,
// the vector bit-count and cost tables all belong to the object: several
// encoders in one process never share them.
//
// MBAFF pictures: a field macroblock searches the field of its own parity
// in each reference frame r. Its reference index is the standard's field
// index of that field, 2r (clause 8.4.2.1), in the band's reference array,
// the neighbour cache and the written ref_idx; the vector memories stay
// indexed by the frame r. Vectors of field macroblocks count field lines.
#pragma once
#include <cstdint>
#include <vector>

#include "KV_FrameBuffer.h"
#include "KV_Macroblock.h"
#include "KV_MotionCost.h"

class KV_Motion {
public:
    static constexpr int kNoInterCost = 0x40000000;
    static constexpr int kUnusableSkip = 0x100000;

    KV_Motion(int width, int bandHeight, signed char** refIdxRows, int16_t** mvRows);

    // Once after construction; false when a table or memory cannot be
    // allocated (nothing is then used).
    bool init(int sliceIndex, int sliceCount, int searchRange, int numRefFrames, KV_FrameBuffer* frameBuffer,
              int framePlaneSize, int subpelShift, int rowsAbove, int rowsBelow, int maxSubMbRectSize, int speed,
              int interlaceType, int fieldPlaneSize = 0);
    // Test hook: the next init on this thread fails as if memory were short.
    static void failNextInitForTesting();
    void init_slice() {
        m_mbaff = false;
        m_field = 0;
    }
    // Look-ahead macroblock records (or null): their vectors seed the 16x16 search.
    void init_img(const void* lookAheadRecords) { m_laRecords = lookAheadRecords; }
    void init_frame(int frameType, int numActiveRefs, int lambda, int unused);
    void init_local(int mbX, int mbY, int mbPixX, int mbPixY, int blockX, int blockY, int index);
    // One macroblock of an MBAFF pair: mbY is the record row (2 x pair row +
    // bottom), mbPixY the frame line of its first line; pairFieldMap holds
    // the coding of every pair of the band (1 = field), those coded so far
    // included.
    void init_local_MBAFF(int mbX, int mbY, int mbPixX, int mbPixY, int blockX, int blockY, int fieldMb, int topMb,
                          const uint8_t* pairFieldMap);

    // Best inter cost of the macroblock (kNoInterCost when nothing usable);
    // enabled[mode] for modes 1..8, modeCost for modes 1, 2, 3, P8x8,
    // subModeCost for sub-modes 4..7. lastVector gets the vector of the last
    // block searched, bestMode 1, 2, 3 or 8.
    int motionSearch(const int* enabled, const int* modeCost, const int* subModeCost, int16_t* lastVector,
                     int* bestMode, const uint8_t* source);
    // Reference 0 only: the four 8x8 quadrants are searched, and merged into
    // one 16x16 vector when they agree or when one of their vectors is
    // cheaper as a 16x16 vector; bestMode becomes 1 or 8.
    int motionSearchWithMerge(const int* enabled, const int* modeCost, const int* subModeCost, int16_t* lastVector,
                              int* bestMode, const uint8_t* source);
    // Seed list (at most kMaxSeeds vectors, never (0, 0), no repeats).
    static constexpr int kMaxSeeds = 32;
    void addSeed(int x, int y);
    int numSeeds() const { return m_numSeeds; }
    void clearSeeds() { m_numSeeds = 0; }
    // 16x16 block of the current macroblock on reference ref against its
    // 16x16 predictor: the zero vector, every seed in the window, then the
    // one-sample diamond descent. Returns the cost; vector gets the best
    // vector (not rounded), mvCost its vector cost.
    int PMVFastWithSeeds(int ref, const uint8_t* source, int16_t* vector, int* mvCost);
    // Exhaustive whole-sample search of the 16x16 block over the window
    // (rows outer, columns inner; the earliest of equal costs wins). Returns
    // the cost, 0x100000 with (0, 0) for an empty window.
    int FullSearchFullPel(int ref, const uint8_t* source, int16_t* vector);
    // The processor's time-stamp counter.
    static uint64_t readTSC();
    // Writes the decision into the record and the band's reference indices
    // (-1 for intra) and vectors.
    void SetFinalModeAndParams(KV_Macroblock* mb, int mode, int blockX, int blockY);
    // Overscan macroblock: vector (0, 0) on reference 0; the P_Skip vector is prepared too.
    void PartitionMotionSearch_overscan(int16_t* vector);
    void pSkipVector(int16_t* vector) const {
        vector[0] = m_allMv[0][0][0][0][0];
        vector[1] = m_allMv[0][0][0][0][1];
    }
    // Luma prediction of one block (size in 4x4 blocks: 4, 2 or 1) at its
    // stored vector and reference.
    void getLumaPredictionNxN(uint8_t* dst, int dstStride, int blockX, int blockY, int size) const;

    KV_MotionVectorSet vectors() { return m_allMv; }
    // int16 values in each of vectors() and predictions().
    int vectorSetSize() const { return m_numRefFrames * 8 * 16 * 2; }
    KV_MotionVectorSet predictions() { return m_predMv; }

    // --- Set-up and prediction pieces (also used by the tests) ---
    void SetMotionVectorPredictor(int* pmvX, int* pmvY, int ref, int blockX, int blockY, int blockWidth,
                                  int blockHeight, int16_t (*candidates)[2]);
    void FindSkipModeMotionVector();
    int GetSkipCostMB(const uint8_t* source) const;
    void setRefAndMotionVectors(int quadrant, int mode, int ref);
    int getRefIndexCost(int ref) const { return ref == 0 ? 0 : 2 * m_lambda; }
    // Reference index of frame r as coded for the current macroblock (field
    // macroblocks: the same-parity field, 2r) and back.
    int codedRef(int r) const { return r << m_field; }
    int frameRef(int coded) const { return coded < 0 ? 0 : coded >> m_field; }
    bool fieldMb() const { return m_field != 0; }
    int mvBits(int d) const { return m_mvBits[d]; }
    int maxMvd() const { return m_maxMvd; }
    int vMin() const { return m_vMin; }
    int vMax() const { return m_vMax; }
    int lambdaCost(int bits) const { return m_lambdaCost[bits]; }
    const int* mvBitsTable() const { return m_mvBits; }
    const uint16_t* lambdaCostTable() const { return m_lambdaCost.data(); }
    // Neighbour cache cell (row -1..3, column -1..4).
    void setCacheCell(int row, int col, int ref, int x, int y);
    int cacheRef(int row, int col) const { return m_nbRef[row + 1][col + 1]; }
    int cacheMvY(int row, int col) const { return m_nbMvY[row + 1][col + 1]; }
    int bestRef(int mode, int quadrant) const { return m_bestRef[mode][quadrant]; }
    int subMode(int quadrant) const { return m_subMode[quadrant]; }
    // Sub-sample refinements run so far, and the hexagon radii (samples) of
    // the last hexagon search, six bits each, first radius highest.
    int subpelStagesRun() const { return m_subpelRuns; }
    int hexagonRadiusLog() const { return m_hexRadii; }
    // Block searches (any shape) run so far.
    int blockSearchesRun() const { return m_blockSearches; }

    int projectVectorFullPelHorizontal(int x, int blockWidth) const;
    int projectVectorFullPelVertical(int y, int blockHeight) const;
    void projectVectorFullPel(int* x, int* y, int blockWidth, int blockHeight) const;
    // Plane index and full-sample position of a quarter-sample vector.
    void projectVectorQuarPel(int* x, int* y, int* plane, int blockWidth, int blockHeight) const;
    bool isVectorProjectionNeededArroundFullPel(int x, int y, int w, int h, int d) const;

    // SAD forms of the searches: SSE2, or AVX2 where the processor has it.
    // Every form measures the same sums, so the decisions are the same.
    enum SearchForms { kSearchSse2 = 0, kSearchAvx2 = 1 };
    // The widest forms this processor runs.
    static int widestSearchForms();
    // Test hook: estimators constructed afterwards use at most these forms
    // (-1: the widest the processor runs).
    static void limitSearchFormsForTesting(int forms);
    int searchForms() const { return m_searchForms; }

    // The search window in quarter samples: lower bounds inclusive, upper exclusive.
    bool inWindow(int x, int y) const {
        return x >= -4 * m_searchRange && x < 4 * m_searchRange && y >= 4 * m_vMin && y < 4 * m_vMax;
    }

private:
    struct Search;  // one block being searched
    void setWindow();
    int planeSize() const { return m_field ? m_fieldPlaneSize : m_framePlaneSize; }
    const uint8_t* plane(int ref, int k) const;
    // Integer plane of frame reference r for the current macroblock (its
    // field of the same parity for a field macroblock), at band (0, 0).
    const uint8_t* lumaBase(int ref) const;
    // ITU-T H.264 clause 6.4.12.2 (Table 6-4): the 4x4 block of the band's
    // arrays that holds luma location (xN, yN) of the current MBAFF
    // macroblock, and whether its pair is a field pair; false when not available.
    bool mbaffNeighbour(int xN, int yN, int* row, int* col, bool* field) const;
    void mbaffCacheCell(int row, int col, int xN, int yN);
    void setProjectionBounds(Search& s) const;
    int integerCost(Search& s, int x, int y, int* mvCost) const;
    // The integer search of one block (seeds, cross, hexagon, diamond) and
    // its sub-sample refinement, one instance per shape of W x H samples.
    void PMVFastAndRefine(Search& s, int mode);
    template <class K>
    void PMVFastAndRefineWith(Search& s, int mode);
    // The searches with the AVX2 forms (their own translation unit).
    void PMVFastAndRefineAvx2(Search& s, int mode);
    template <class K, int W, int H>
    int integerCostT(const Search& s, int x, int y, int* mvCost) const;
    template <class K, int W, int H>
    bool tryIntegerT(Search& s, int x, int y) const;
    template <class K, int W, int H>
    bool trySubpelT(Search& s, int x, int y) const;
    template <class K, int W, int H>
    void seedSearchT(Search& s) const;
    template <class K, int W, int H>
    int lineSearchT(Search& s, int x0, int y0, int dx, int dy, int n) const;
    template <class K, int W, int H, int Count>
    int patternSearchT(Search& s, const int* offX, const int* offY, int step) const;
    template <class K, int W, int H, int Count, typename Skip>
    int pointByPointT(Search& s, const int* offX, const int* offY, int step, Skip skip) const;
    template <class K, int W, int H>
    void crossSearchT(Search& s, int step) const;
    template <class K, int W, int H>
    void hexagonSearchT(Search& s, int size);
    template <class K, int W, int H>
    void diamondSearchT(Search& s, int size) const;
    template <class K, int W, int H>
    void blockSearchT(Search& s, int mode);
    template <class K, int W, int H>
    void fullSubPelT(Search& s, int mode);
    template <class K, int W, int H>
    void fastSubPelT(Search& s);
    int BlockMotionSearch16x16(int ref, const uint8_t* source);
    int BlockMotionSearch(int ref, int blockX, int blockY, int width, int height, int mode, const uint8_t* source);
    int PartitionMotionSearchLarge16x16(const uint8_t* source);
    // A 16x16 search of the current macroblock on ref: predictor, candidates
    // and window centre set up as the 16x16 search does.
    void start16x16(Search& s, int ref, const uint8_t* source);
    int PartitionMotionSearchLarge(int mode, const uint8_t* source);
    int PartitionMotionSearchSmall(int quadrant, int subMode, const uint8_t* source, int* bestRefOut);
    int getBestPredictionCostForSmallPartitions(int quadrant, const int* enabled, const int* subModeCost,
                                                const uint8_t* source);
    int getCostForSmallPartitions(const int* enabled, const int* modeCost, const int* subModeCost, int best,
                                  const uint8_t* source);
    void storeVector(int16_t (*mem)[8][4][4][2], int ref, int mode, int bx, int by, int bw, int bh, int x, int y);

    int m_width, m_bandHeight;
    signed char** m_sliceRefIdx;
    int16_t** m_sliceMv;
    KV_FrameBuffer* m_frameBuffer = nullptr;
    int m_framePlaneSize = 0;
    int m_sliceIndex = 0, m_sliceCount = 1;
    int m_searchRange = 16, m_numRefFrames = 1, m_subpelShift = 0;
    int m_rowsAbove = 0, m_rowsBelow = 0, m_maxSubMbRectSize = 0, m_speed = 0;
    int m_frameType = 0, m_numActiveRefs = 1, m_lambda = 1;
    bool m_mbaff = false;
    int m_field = 0, m_topMb = 1;  // field macroblock of an MBAFF pair; top macroblock of its pair
    int m_fieldPlaneSize = 0;
    const uint8_t* m_pairFieldMap = nullptr;
    bool m_leftAvailable = false, m_aboveAvailable = false, m_aboveRightAvailable = false;
    // D of the left-column blocks of rows 1..3 (MBAFF: not the left cell of the row above).
    int16_t m_mbaffLeftAboveMv[4][2] = {};
    signed char m_mbaffLeftAboveRef[4] = {-1, -1, -1, -1};
    const void* m_laRecords = nullptr;

    int m_mbX = 0, m_mbY = 0, m_mbPixX = 0, m_mbPixY = 0, m_blockX = 0, m_blockY = 0;
    int m_blockPixX = 0, m_blockPixY = 0;
    int m_vMin = 0, m_vMax = 0;

    std::vector<int16_t> m_mvStore;  // allMv then predMv: numRefFrames x 8 x 16 pairs each
    KV_MotionVectorSet m_allMv = nullptr;
    KV_MotionVectorSet m_predMv = nullptr;
    std::vector<int> m_mvBitsStore;
    const int* m_mvBits = nullptr;
    int m_maxMvd = 0;
    std::vector<uint16_t> m_lambdaCost;
    bool m_lambdaCostRises = false;  // m_lambdaCost never falls over the indices a vector cost uses
    std::vector<int> m_windowCentreX, m_windowCentreY;
    int16_t m_nbMvX[5][6] = {}, m_nbMvY[5][6] = {};
    signed char m_nbRef[5][6] = {};
    int16_t m_candidates[4][2] = {};
    int m_subpelThreshold[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    int m_extraSeedX = 0, m_extraSeedY = 0;
    bool m_hasExtraSeed = false;
    int8_t m_subMode[4] = {4, 4, 4, 4};
    int8_t m_bestRef[9][4] = {};
    int m_lastX = 0, m_lastY = 0;
    int m_subpelRuns = 0;
    int m_blockSearches = 0;
    int m_numSeeds = 0;
    int16_t m_seedX[kMaxSeeds] = {}, m_seedY[kMaxSeeds] = {};
    int m_hexRadii = 0;
    int m_searchForms = kSearchSse2;
};

// One SAD of a search shape (w x h samples; working block at pitch 16), as
// the searches measure it with their SSE2 and AVX2 forms: exact below
// limit, otherwise some value not below it. The AVX2 form needs a
// processor with AVX2. For the tests.
int KV_sadSearchSse2(int w, int h, const uint8_t* block, const uint8_t* picture, int pitch, int limit);
int KV_sadSearchAvx2(int w, int h, const uint8_t* block, const uint8_t* picture, int pitch, int limit);
