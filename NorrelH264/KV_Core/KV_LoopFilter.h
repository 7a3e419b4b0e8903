// In-loop deblocking filter (ITU-T H.264 clause 8.7) of one slice band,
// with the slice-border variants that read the rows, vectors and records of
// the band above from that band's own buffers.
#pragma once
#include <cstdint>

#include "KV_Macroblock.h"

// Sixteen luma lines across one edge whose samples lie side by side (a
// horizontal edge): line x has q0..q3 at q[x + k * qStep] and p0..p3 at
// p[x + k * pStep]; bS[x / 4] is its strength, indexA, alpha and beta the
// edge's (alpha and beta not zero). Only p2..q2 are written.
void deblockLumaLines16_c(uint8_t* q, int qStep, uint8_t* p, int pStep, const int bS[4], int indexA, int alpha,
                          int beta);
void deblockLumaLines16_sse2(uint8_t* q, int qStep, uint8_t* p, int pStep, const int bS[4], int indexA, int alpha,
                             int beta);
// The same across a vertical edge: line x has q0..q3 at q[x * pitch + k] and
// p0..p3 at q[x * pitch - 1 - k].
void deblockLumaColumns16_c(uint8_t* q, int pitch, const int bS[4], int indexA, int alpha, int beta);
void deblockLumaColumns16_sse2(uint8_t* q, int pitch, const int bS[4], int indexA, int alpha, int beta);

class KV_LoopFilter {
public:
    // The slice's own filter: no slice above.
    KV_LoopFilter(int width, int height, signed char** refIdxRows, int16_t** mvRows, KV_Macroblock* records,
                  int interlace);
    // The picture coder's filter; everything is set per slice by init_slice_LF0.
    explicit KV_LoopFilter(int width);

    void set_slice_params(int idc, int filterOffsetA, int filterOffsetB);
    void init_slice(uint8_t* y, uint8_t* u, uint8_t* v);
    void init_slice_LF0(int interlace, int height, uint8_t* y, uint8_t* u, uint8_t* v, signed char** refIdxRows,
                        int16_t** mvRows, KV_Macroblock* records, int aboveHeight, uint8_t* aboveY, uint8_t* aboveU,
                        uint8_t* aboveV, signed char** aboveRefIdxRows, int16_t** aboveMvRows,
                        KV_Macroblock* aboveRecords);
    void deblockSlice(KV_FrameType type);
    // Macroblock rows [first, end) of a frame-coded band, in coding order;
    // rows above first must be filtered already.
    void deblockRows(int first, int end, KV_FrameType type);

    // Boundary strengths of the four segments of an edge between blocks of
    // macroblocks p and q; exposed for tests.
    static void inferBoundaryStrength(bool intraEdge, bool mbEdge, uint32_t maskP, uint32_t maskQ, const int* blocksP,
                                      const int* blocksQ, const signed char* refP, const signed char* refQ,
                                      const int16_t* const* mvP, const int16_t* const* mvQ, int bS[4]);

private:
    // One 4x4 block beside an edge of an MBAFF picture.
    struct BlockSide {
        const KV_Macroblock* mb;
        int pairRow, col, bottom;
        int blockRow, blockCol;
    };
    void deblockMacroblock(int row, int col, KV_FrameType type);
    void deblockPairMember(int pairRow, int col, int bottom, KV_FrameType type);
    int pairStrength(const BlockSide& p, const BlockSide& q, bool mbEdge, bool vertical, KV_FrameType type) const;
    uint8_t* lumaLine(int line) const;
    uint8_t* chromaLine(int plane, int line) const;
    const KV_Macroblock* pairMember(int pairRow, int col, int bottom) const;
    // Filter thresholds of an edge (8.7.2.2), from its average QP.
    struct EdgeThresholds {
        int indexA, alpha, beta;
    };
    EdgeThresholds thresholds(int qpAv) const;
    // One line of samples across an edge: q0 and p0 with their steps away from it.
    void filterLine(uint8_t* q, int qStep, uint8_t* p, int pStep, int strength, int qpAv, bool chroma) const;
    void filterEdge(uint8_t* q0, int qStep, uint8_t* p0, int pStep, int along, int count, const int bS[4],
                    int qpAv, bool chroma);

    int m_width;
    int m_lumaPitch;
    int m_chromaPitch;
    int m_height = 0;
    int m_interlace = 0;
    uint8_t *m_y = nullptr, *m_u = nullptr, *m_v = nullptr;
    signed char** m_refIdxRows = nullptr;
    int16_t** m_mvRows = nullptr;
    KV_Macroblock* m_records = nullptr;
    int m_aboveHeight = 0;
    uint8_t *m_aboveY = nullptr, *m_aboveU = nullptr, *m_aboveV = nullptr;
    signed char** m_aboveRefIdxRows = nullptr;
    int16_t** m_aboveMvRows = nullptr;
    KV_Macroblock* m_aboveRecords = nullptr;
    int m_idc = 0;
    int m_offsetA = 0;
    int m_offsetB = 0;
};
