// Per-slice work area of the macroblock coder: the quantiser state of the
// current QP, prediction and residual buffers, the run-level arrays the
// macroblock writer reads, the luma and chroma intra decisions, and the
// forward transform, quantisation, scan, dequantisation and reconstruction
// of every coded block (ITU-T H.264 clauses 8.3, 8.5).
#pragma once
#include <cstdint>

#include "KV_Macroblock.h"

class KV_Tmpbuff {
public:
    // With CAVLC every quantised level is limited to +/-kMaxCavlcLevel so that
    // its level code fits the prefix-15 escape of the Baseline profile.
    static constexpr int kMaxCavlcLevel = 2063;

    KV_Tmpbuff(int width, bool cavlc);

    void init_qp(int qp, int pictureType);
    void setNewQuantizer(int qp) { init_qp(qp, m_type); }
    void init_mb(KV_Macroblock* mb);
    void init_mb_MBAFF(int field, int top, KV_Macroblock* mb);
    // Run-level set 1 (frame macroblocks, MBAFF top) or 2 (MBAFF bottom).
    void useCoefficientSet(int set) { m_set = set; }
    KV_LevelRun (*get_mem_ACcoeff(int set))[4] { return m_ac[set]; }
    KV_LevelRun* get_mem_DCcoeff(int set) { return m_dc[set]; }

    // Luma intra 4x4: cbp; *cost = cost24 + sum of the 16 block costs. Stops
    // early, with *cost above bound, once the sum passes bound: the caller
    // takes intra 4x4 only at *cost <= bound.
    int Mode_Decision_for_Intra4x4Macroblock(KV_Macroblock* mb, int cost24, int cost2, int* cost, int bound,
                                             const uint8_t* src, uint8_t* rec);
    void intrapred_luma_16x16(const uint8_t* rec, bool leftAvailable, bool upAvailable);
    // Intra 16x16 mode and its cost (halved Hadamard measure). The caller
    // takes it only below bound: a result at or above bound says no more than
    // that (mode and value are then of no use).
    int find_sad_16x16(int* mode, const uint8_t* src, bool leftAvailable, bool upAvailable,
                       int bound = 0x7FFFFFFF);
    // Cheaper estimate of the same choice: block sums plus the SAD around the mean difference.
    int find_sad_16x16_fast(int* mode, const uint8_t* src, bool leftAvailable, bool upAvailable);
    int dct_luma_16x16(int mode, const uint8_t* src, uint8_t* rec);
    void intrapred_luma_16x16_overscan(uint8_t* rec, bool leftAvailable, bool upAvailable, int mode);
    void predictions_chroma(bool up, bool left, const uint8_t* rec, int component);
    void predictions_chroma_overscan(bool up, bool left, uint8_t* rec, int mode);
    int setDiff_cr(const uint8_t* srcU, const uint8_t* srcV, int mode) const;
    // Inter luma 4x4 block against the 16x16 prediction buffer; nonzero with coefficients.
    int preQuantifDequantif(const uint8_t* src, int x, int y, int* cost, int ignored, uint8_t* rec);
    // Chroma residual of one component against mpr (pitch 16): the chroma cbp.
    int setM7imgUV(uint8_t* rec, const uint8_t* src, int* chromaCbp, int component);
    // Copies the chosen intra chroma prediction of a component into mpr.
    void useChromaIntraPrediction(int component, int mode);

    uint8_t* mpr() { return m_mpr; }
    int qp() const { return m_qp; }
    int chromaPitch() const { return m_chromaPitch; }
    int lumaPitch() const { return m_lumaPitch; }
    void setChromaInputPitch(int pitch) { m_chromaInputPitch = pitch; }
    void setLumaPitch(int pitch) { m_lumaPitch = pitch; }

private:
    int intrapred_luma(int block, uint8_t* rec, const uint8_t* src, int leftMode, int upMode, int upRight,
                       int modeCost, int* cbp);
    // Transform, quantisation, scan, dequantisation and reconstruction of a
    // 4x4 luma block (source pitch 16, prediction in mpr); 1 with coefficients.
    int dct_luma(int x, int y, const uint8_t* src, uint8_t* rec, int* cost);
    void clampLevels(int16_t* levels) const;

    int m_width;
    bool m_cavlc;
    int m_lumaPitch;
    int m_chromaPitch;
    int m_chromaInputPitch;
    int m_type = 0;
    int m_qp = 0, m_qpDiv6 = 0, m_qpMod6 = 0, m_qbits = 15, m_f = 0;
    int m_qpc = 0, m_qpcDiv6 = 0, m_qpcMod6 = 0, m_qbitsC = 15, m_fC = 0;
    int m_set = 0;
    bool m_fieldScan = false;  // field macroblocks of MBAFF pairs scan by columns first
    KV_Macroblock* m_mb = nullptr;
    alignas(16) KV_LevelRun m_ac[2][6][4];
    alignas(16) KV_LevelRun m_dc[2][3];
    alignas(16) uint8_t m_mpr[256];
    alignas(16) uint8_t m_i16Pred[4][256];
    alignas(16) uint8_t m_chromaPred[2][4][64];
    bool m_i16Available[4] = {};
    bool m_chromaAvailable[4] = {};
};
