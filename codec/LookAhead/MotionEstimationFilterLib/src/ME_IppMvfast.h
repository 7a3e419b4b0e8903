// The pre-analysis filter the look-ahead creates: a diamond search with a
// rate term and early stop on the reduced pictures, one vector (in half
// samples of the reduced picture) per analysis block. Also the interlace
// estimate of a macroblock pair and the vector bit counts.
#pragma once
#include <cstdint>
#include <vector>

#include "ME_MotionEstimationFilter.h"

class ME_IppMvfast : public ME_MotionEstimationFilter {
public:
    ME_IppMvfast() = default;
    ~ME_IppMvfast() override;
    // LA_ParamErr unless mAlgorithm is 1 and mAlgorithmOption 0; LA_MemErr
    // when the window map cannot be allocated.
    LA_Error init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) override;
    LA_Error deinit() override;

    // Median predictor of the left, upper and upper-right vectors.
    static void PredictMV(const LA_FieldMacroBlock* blocks, int by, int bx, int blocksPerRow, int blocksPerCol,
                          int* predictor);
    // One block; the vector is stored in half samples.
    void ME(const uint8_t* cur, const uint8_t* ref, int pitch, int minDx, int maxDx, int minDy, int maxDy,
            int* cost, int* zeroMvSad, int* mv, int algorithm, int algorithmOption, int32_t* sadMap, int px,
            int py);
    void ME_DiamondSearch_SAD(const uint8_t* cur, const uint8_t* ref, int pitch, int minDx, int maxDx, int minDy,
                              int maxDy, int* x, int* y, int* cost, int* zeroMvSad, int32_t* sadMap, int qx,
                              int qy);
    int stopThreshold() const { return m_stopThreshold; }
    // Fills every block of the reduced current picture.
    void motionEstimation(LA_FieldImage* cur, LA_FieldImage* ref) override;

    // Number of window positions the last block search evaluated (the map
    // is reset only for blocks past the two early tests).
    int lastMapResets() const { return m_mapResets; }

private:
    int32_t* m_sadMap = nullptr;
    std::vector<int32_t> m_touched;  // slots of m_sadMap written by the running search
    int m_windowSize = 0;
    int m_mapResets = 0;
};

// Bits of one vector-difference component coded as a motion_code with
// f_code f.
int mvBits2(int value, int f);
int calcDelta162(int dx, int dy, int f);
// Comb count of a 16x16 block (rows 1..14 against their vertical neighbours)
// and of a macroblock pair (p and p + 16 rows).
int estimateMbaffInterlacement16x16(const uint8_t* p, int pitch, int threshold);
int estimMbaffInterlace_c(const uint8_t* p, int pitch, int threshold);
