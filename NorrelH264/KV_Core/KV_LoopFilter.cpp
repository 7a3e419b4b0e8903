/*
 * Smooths the 4x4 block edges of a reconstructed slice in place. Parameters come from
 * set_slice_params and sample planes from init_slice or init_slice_LF0, before deblockSlice or
 * deblockRows walks the macroblocks. deblockMacroblock, or deblockPairMember for MBAFF pictures,
 * takes vertical edges before horizontal ones and derives a strength of 0 to 4 from macroblock
 * records and motion tables. The strength and an averaged QP go to filterEdge or filterLine, which
 * look up thresholds and end in filterSamples or a 16-sample SSE2 kernel. Order matters, because
 * later edges read samples that earlier ones changed.
 */
#include "KV_LoopFilter.h"

#include <cstdlib>

#include "KV_ClipTables.h"
#include "KV_LoopFilterTables.h"

namespace {

// Types 9 and 10 are the ones that raise an edge to strength 3 or 4, whatever the coefficients or
// vectors say.
inline bool isIntra(const KV_Macroblock* m) { return m->mbType == 9 || m->mbType == 10; }

}  // namespace

// The pitches follow from the width alone: 32 extra bytes per luma row and 16 per chroma row, so
// the planes passed later must be laid out that way. Tables and records are kept as pointers, not
// copied, and must stay valid while filtering runs.
KV_LoopFilter::KV_LoopFilter(int width, int height, signed char** refIdxRows, int16_t** mvRows,
                             KV_Macroblock* records, int interlace)
    : m_width(width), m_lumaPitch(width + 32), m_chromaPitch(width / 2 + 16), m_height(height),
      m_interlace(interlace), m_refIdxRows(refIdxRows), m_mvRows(mvRows), m_records(records) {}

// Sets just the geometry that depends on the width. Height, interlace mode, tables and records
// then have to come from init_slice_LF0, since init_slice supplies planes only.
KV_LoopFilter::KV_LoopFilter(int width) : m_width(width), m_lumaPitch(width + 32), m_chromaPitch(width / 2 + 16) {}

// An idc of 1 turns filtering off, 0 also filters the border to the slice above, and other values
// leave that border alone. The offsets are added to the average QP as they are, without scaling.
void KV_LoopFilter::set_slice_params(int idc, int filterOffsetA, int filterOffsetB) {
    m_idc = idc;
    m_offsetA = filterOffsetA;
    m_offsetB = filterOffsetB;
}

void KV_LoopFilter::init_slice(uint8_t* y, uint8_t* u, uint8_t* v) {
    m_y = y;
    m_u = u;
    m_v = v;
    // Zero marks the slice above as absent, so the top macroblock row keeps its upper edge
    // unfiltered.
    m_aboveHeight = 0;
}

void KV_LoopFilter::init_slice_LF0(int interlace, int height, uint8_t* y, uint8_t* u, uint8_t* v,
                                   signed char** refIdxRows, int16_t** mvRows, KV_Macroblock* records,
                                   int aboveHeight, uint8_t* aboveY, uint8_t* aboveU, uint8_t* aboveV,
                                   signed char** aboveRefIdxRows, int16_t** aboveMvRows,
                                   KV_Macroblock* aboveRecords) {
    m_interlace = interlace;
    m_height = height;
    m_y = y;
    m_u = u;
    m_v = v;
    m_refIdxRows = refIdxRows;
    m_mvRows = mvRows;
    m_records = records;
    m_aboveHeight = aboveHeight;
    if (aboveHeight > 0) {
        // The sample pointers move to just past the end of the upper slice, so negative line
        // numbers count back from its bottom: line -1 is its last line.
        m_aboveY = aboveY + aboveHeight * m_lumaPitch;
        m_aboveU = aboveU + (aboveHeight / 2) * m_chromaPitch;
        m_aboveV = aboveV + (aboveHeight / 2) * m_chromaPitch;
        // The motion tables are not advanced like the planes. Their users compute the row from
        // m_aboveHeight instead.
        m_aboveRefIdxRows = aboveRefIdxRows;
        m_aboveMvRows = aboveMvRows;
        // Also one past the end. With a width of 320 and an upper height of 48 this skips 3 * 20 =
        // 60 records, and going back 20 reaches the first one of the last row.
        m_aboveRecords = aboveRecords + (aboveHeight / 16) * (m_width / 16);
    } else {
        m_aboveY = aboveY;
        m_aboveU = aboveU;
        m_aboveV = aboveV;
        m_aboveRefIdxRows = aboveRefIdxRows;
        m_aboveMvRows = aboveMvRows;
        m_aboveRecords = aboveRecords;
    }
}

// Gives one strength for each quarter of an edge. The tests run from strongest to weakest, so an
// intra edge needs neither masks nor vectors, and a coded block on either side settles the result
// before motion is compared.
void KV_LoopFilter::inferBoundaryStrength(bool intraEdge, bool mbEdge, uint32_t maskP, uint32_t maskQ,
                                          const int* blocksP, const int* blocksQ, const signed char* refP,
                                          const signed char* refQ, const int16_t* const* mvP,
                                          const int16_t* const* mvQ, int bS[4]) {
    for (int s = 0; s < 4; ++s) {
        if (intraEdge) {
            bS[s] = mbEdge ? 4 : 3;
            continue;
        }
        // Bit 4 * row + column of a mask stands for one 4x4 block, the same numbering as blocksP
        // and blocksQ.
        const bool coded = (maskP >> blocksP[s] & 1u) || (maskQ >> blocksQ[s] & 1u);
        if (coded) {
            bS[s] = 2;
            continue;
        }
        // Vectors are in quarter samples, so the limit of 4 is one full sample: x components 5 and
        // 1 give strength 1, while 5 and 2 differ by 3 and give 0.
        const bool differ = refP[s] != refQ[s] || std::abs(mvP[s][0] - mvQ[s][0]) >= 4 ||
                            std::abs(mvP[s][1] - mvQ[s][1]) >= 4;
        bS[s] = differ ? 1 : 0;
    }
}

// Each offset has its own index, and both are held to 0..51 to stay inside the tables: QP 50 with
// offset 6 gives 56, clipped to 51. indexA is returned too because filterSamples needs it for the
// tc0 table.
KV_LoopFilter::EdgeThresholds KV_LoopFilter::thresholds(int qpAv) const {
    const int indexA = clip3(0, 51, qpAv + m_offsetA);
    const int indexB = clip3(0, 51, qpAv + m_offsetB);
    return {indexA, KV_alphaTable[indexA], KV_betaTable[indexB]};
}

namespace {

// One line across an edge, strength 1..4, thresholds not zero.
inline void filterSamples(uint8_t* q, int qStep, uint8_t* p, int pStep, int strength, int indexA, int alpha, int beta,
                          bool chroma) {
    // p and q point at the samples touching the edge, and their steps lead away from it. The
    // originals are copied first, as the later formulas need values that have already been
    // overwritten in the picture.
    const int P0 = p[0], P1 = p[pStep], Q0 = q[0], Q1 = q[qStep];
    // A large step across the edge, or uneven samples beside it, is taken as picture detail and
    // left untouched. The comparisons are strict, so a difference equal to the threshold stops the
    // filter.
    if (!(std::abs(P0 - Q0) < alpha && std::abs(P1 - P0) < beta && std::abs(Q1 - Q0) < beta)) return;
    if (strength < 4) {
        const int tc0 = KV_tc0Table[indexA][strength - 1];
        if (chroma) {
            const int tc = tc0 + 1;
            // With P1 = P0 = 60, Q0 = Q1 = 68 and tc0 = 1, the raw delta is (32 - 8 + 4) >> 3 = 3,
            // limited to tc = 2, so the edge samples become 62 and 66.
            const int delta = clip3(-tc, tc, (((Q0 - P0) << 2) + (P1 - Q1) + 4) >> 3);
            p[0] = clip1(P0 + delta);
            q[0] = clip1(Q0 - delta);
        } else {
            const int P2 = p[2 * pStep], Q2 = q[2 * qStep];
            const int ap = std::abs(P2 - P0), aq = std::abs(Q2 - Q0);
            // Each side that is smooth up to its third sample widens the limit by one, so flat
            // areas are corrected more than textured ones.
            const int tc = tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
            const int delta = clip3(-tc, tc, (((Q0 - P0) << 2) + (P1 - Q1) + 4) >> 3);
            p[0] = clip1(P0 + delta);
            q[0] = clip1(Q0 - delta);
            // The second sample is limited by tc0, not the widened tc. No byte clipping is needed:
            // the result lies between P1 and half the sum of P2 and the rounded P0/Q0 mean, both
            // within 0..255.
            if (ap < beta) p[pStep] = static_cast<uint8_t>(P1 + clip3(-tc0, tc0, (P2 + ((P0 + Q0 + 1) >> 1) - (P1 << 1)) >> 1));
            if (aq < beta) q[qStep] = static_cast<uint8_t>(Q1 + clip3(-tc0, tc0, (Q2 + ((P0 + Q0 + 1) >> 1) - (Q1 << 1)) >> 1));
        }
    } else if (chroma) {
        // Strength 4 in chroma replaces just the two edge samples. For 60, 60 | 68, 68 they become
        // 250 >> 2 = 62 and 266 >> 2 = 66.
        p[0] = static_cast<uint8_t>((2 * P1 + P0 + Q1 + 2) >> 2);
        q[0] = static_cast<uint8_t>((2 * Q1 + Q0 + P1 + 2) >> 2);
    } else {
        const int P2 = p[2 * pStep], Q2 = q[2 * qStep], P3 = p[3 * pStep], Q3 = q[3 * qStep];
        const int ap = std::abs(P2 - P0), aq = std::abs(Q2 - Q0);
        // The long filter also requires a small step over the edge: with alpha = 40 the difference
        // must be below 12.
        const bool small = std::abs(P0 - Q0) < ((alpha >> 2) + 2);
        // The long filter rewrites three samples and reads a fourth. Each side decides for itself,
        // so one can get it while the other gets the short form below.
        if (ap < beta && small) {
            p[0] = static_cast<uint8_t>((P2 + 2 * P1 + 2 * P0 + 2 * Q0 + Q1 + 4) >> 3);
            p[pStep] = static_cast<uint8_t>((P2 + P1 + P0 + Q0 + 2) >> 2);
            p[2 * pStep] = static_cast<uint8_t>((2 * P3 + 3 * P2 + P1 + P0 + Q0 + 4) >> 3);
        } else {
            p[0] = static_cast<uint8_t>((2 * P1 + P0 + Q1 + 2) >> 2);
        }
        if (aq < beta && small) {
            q[0] = static_cast<uint8_t>((P1 + 2 * P0 + 2 * Q0 + 2 * Q1 + Q2 + 4) >> 3);
            q[qStep] = static_cast<uint8_t>((P0 + Q0 + Q1 + Q2 + 2) >> 2);
            q[2 * qStep] = static_cast<uint8_t>((2 * Q3 + 3 * Q2 + Q1 + Q0 + P0 + 4) >> 3);
        } else {
            q[0] = static_cast<uint8_t>((2 * Q1 + Q0 + P1 + 2) >> 2);
        }
    }
}

}  // namespace

// Handles a vertical edge: x counts rows here, and p is the sample directly left of q. Each
// strength covers four rows, and a zero skips them.
void deblockLumaColumns16_c(uint8_t* q, int pitch, const int bS[4], int indexA, int alpha, int beta) {
    for (int x = 0; x < 16; ++x)
        if (bS[x / 4] != 0) filterSamples(q + x * pitch, 1, q + x * pitch - 1, -1, bS[x / 4], indexA, alpha, beta, false);
}

// Handles a horizontal edge. p is passed separately because the line above may lie in another
// buffer, that of the upper slice.
void deblockLumaLines16_c(uint8_t* q, int qStep, uint8_t* p, int pStep, const int bS[4], int indexA, int alpha,
                          int beta) {
    for (int x = 0; x < 16; ++x)
        if (bS[x / 4] != 0) filterSamples(q + x, qStep, p + x, pStep, bS[x / 4], indexA, alpha, beta, false);
}

// Looks up the thresholds on every call, which suits MBAFF edges, where the neighbouring
// macroblock and its QP can change from line to line.
void KV_LoopFilter::filterLine(uint8_t* q, int qStep, uint8_t* p, int pStep, int strength, int qpAv,
                              bool chroma) const {
    const EdgeThresholds t = thresholds(qpAv);
    if (t.alpha == 0 || t.beta == 0 || strength == 0) return;
    filterSamples(q, qStep, p, pStep, strength, t.indexA, t.alpha, t.beta, chroma);
}

void KV_LoopFilter::filterEdge(uint8_t* q0, int qStep, uint8_t* p0, int pStep, int along, int count,
                               const int bS[4], int qpAv, bool chroma) {
    // The thresholds depend on the edge only: looked up once for its lines.
    const EdgeThresholds t = thresholds(qpAv);
    // A zero threshold can never be undercut by an absolute difference, so the whole edge is
    // skipped.
    if (t.alpha == 0 || t.beta == 0) return;
    // A step of 1 along the edge means a horizontal luma edge, with q and p lines contiguous in
    // memory.
    if (!chroma && along == 1 && count == 16) {
        deblockLumaLines16_sse2(q0, qStep, p0, pStep, bS, t.indexA, t.alpha, t.beta);
        return;
    }
    // For a vertical luma edge, along is the row pitch. The kernel derives p from q, hence the
    // check that the two are adjacent.
    if (!chroma && qStep == 1 && pStep == -1 && p0 == q0 - 1 && count == 16) {
        deblockLumaColumns16_sse2(q0, along, bS, t.indexA, t.alpha, t.beta);
        return;
    }
    // A chroma edge has 8 samples for the same four strengths, so each covers 2 instead of 4.
    const int perStrength = chroma ? 2 : 4;
    for (int i = 0; i < count; ++i) {
        const int strength = bS[i / perStrength];
        if (strength != 0)
            filterSamples(q0 + i * along, qStep, p0 + i * along, pStep, strength, t.indexA, t.alpha, t.beta, chroma);
    }
}

void KV_LoopFilter::deblockMacroblock(int row, int col, KV_FrameType type) {
    const int widthMbs = m_width / 16;
    // Records are in coding order: rows, or MBAFF pairs (top, then bottom).
    const bool mbaff = m_interlace >= 3;
    // In pair order with 20 macroblocks per row, row 3 and column 5 give 2 * (1 * 20 + 5) + 1 =
    // 51.
    KV_Macroblock* mb = mbaff ? m_records + 2 * ((row / 2) * widthMbs + col) + (row & 1)
                              : m_records + row * widthMbs + col;
    const KV_Macroblock* left = col > 0 ? (mbaff ? mb - 2 : mb - 1) : nullptr;
    const KV_Macroblock* up = nullptr;
    bool border = false;
    if (row > 0) {
        // In pair order a bottom macroblock has its upper neighbour one record back, while a top
        // one needs the bottom member of the pair above.
        up = !mbaff ? mb - widthMbs : ((row & 1) ? mb - 1 : mb - 2 * widthMbs + 1);
    } else if (m_idc == 0 && m_aboveHeight > 0) {
        // m_aboveRecords points past the last record, so this counts back to the last row, or to
        // the bottom members of the last pair row.
        up = mbaff ? m_aboveRecords - 2 * widthMbs + 2 * col + 1 : m_aboveRecords - widthMbs + col;
        border = true;
    }
    const bool intraQ = type == 0 || isIntra(mb);
    const int bx0 = col * 4, by0 = row * 4;
    uint8_t* y = m_y + row * 16 * m_lumaPitch + col * 16;
    uint8_t* planesC[2] = {m_u + row * 8 * m_chromaPitch + col * 8, m_v + row * 8 * m_chromaPitch + col * 8};
    uint8_t* abovePlanesC[2] = {m_aboveU, m_aboveV};

    // An inter macroblock without coded luma whose sixteen blocks share one
    // reference and one vector (a skipped or single-partition macroblock)
    // has strength 0 on every inner edge.
    bool quietInside = !intraQ && m_refIdxRows && m_mvRows && mb->codedLumaMask == 0;
    for (int by = 0; by < 4 && quietInside; ++by) {
        const signed char* refs = m_refIdxRows[by0 + by] + bx0;
        const int16_t* mvs = m_mvRows[by0 + by] + 2 * bx0;
        const signed char* firstRef = m_refIdxRows[by0] + bx0;
        const int16_t* firstMv = m_mvRows[by0] + 2 * bx0;
        for (int bx = 0; bx < 4; ++bx)
            if (refs[bx] != firstRef[0] || mvs[2 * bx] != firstMv[0] || mvs[2 * bx + 1] != firstMv[1])
                quietInside = false;
    }

    // Vertical edges come first because the horizontal pass must work on their filtered output;
    // swapping the passes changes the picture.
    for (int dir = 0; dir < 2; ++dir) {  // 0: vertical edges, 1: horizontal edges
        const KV_Macroblock* neighbour = dir == 0 ? left : up;
        for (int e = 0; e < 4; ++e) {
            // No neighbour means a picture edge or a slice border that is not to be filtered.
            if (e == 0 && !neighbour) continue;
            if (e > 0 && quietInside) continue;
            const KV_Macroblock* p = e == 0 ? neighbour : mb;
            const bool intraEdge = intraQ || (type == 0) || isIntra(p);
            int blocksQ[4], blocksP[4];
            signed char refP[4] = {}, refQ[4] = {};
            const int16_t* mvP[4] = {};
            const int16_t* mvQ[4] = {};
            // Stands in where no vector is looked up. With both sides on it and equal references,
            // the motion test yields 0, leaving just intra and coded blocks to raise the strength.
            static const int16_t kZero[2] = {0, 0};
            for (int s = 0; s < 4; ++s) {
                // e selects the edge and s the quarter along it. For the left edge (dir 0, e 0) at
                // s = 2, the Q block is 8 and the P block is 11, the last column of the left
                // neighbour.
                const int qx = dir == 0 ? e : s, qy = dir == 0 ? s : e;
                blocksQ[s] = qy * 4 + qx;
                const int px = dir == 0 ? (e == 0 ? 3 : e - 1) : s;
                const int py = dir == 0 ? s : (e == 0 ? 3 : e - 1);
                blocksP[s] = py * 4 + px;
                if (!intraEdge && m_refIdxRows && m_mvRows) {
                    refQ[s] = m_refIdxRows[by0 + qy][bx0 + qx];
                    mvQ[s] = &m_mvRows[by0 + qy][2 * (bx0 + qx)];
                    if (border && dir == 1 && e == 0) {
                        // The upper slice has its own tables, with one row per four lines: a
                        // height of 48 puts its last row at index 11.
                        const int lastRow = m_aboveHeight / 4 - 1;
                        refP[s] = m_aboveRefIdxRows ? m_aboveRefIdxRows[lastRow][bx0 + px] : 0;
                        mvP[s] = m_aboveMvRows ? &m_aboveMvRows[lastRow][2 * (bx0 + px)] : kZero;
                    } else {
                        // An offset of -1 steps into the neighbouring macroblock, which works
                        // because the tables span the whole slice rather than one macroblock.
                        // Vectors are x, y pairs, hence the factor 2.
                        const int pbx = dir == 0 ? bx0 + (e == 0 ? -1 : e - 1) : bx0 + px;
                        const int pby = dir == 1 ? by0 + (e == 0 ? -1 : e - 1) : by0 + py;
                        refP[s] = m_refIdxRows[pby][pbx];
                        mvP[s] = &m_mvRows[pby][2 * pbx];
                    }
                } else {
                    mvP[s] = mvQ[s] = kZero;
                }
            }
            int bS[4];
            inferBoundaryStrength(intraEdge, e == 0, p->codedLumaMask, mb->codedLumaMask, blocksP, blocksQ, refP,
                                  refQ, mvP, mvQ, bS);
            if (bS[0] == 0 && bS[1] == 0 && bS[2] == 0 && bS[3] == 0) continue;
            // On a macroblock edge the two QPs are averaged with rounding up: 30 and 33 give 32.
            const int qpL = e == 0 ? (mb->qp + p->qp + 1) >> 1 : mb->qp;
            // For chroma each QP is mapped through the table first and then averaged. The table
            // need not be linear, so the order can change the result.
            const int qpC = e == 0 ? (KV_chromaQpTable[mb->qp] + KV_chromaQpTable[p->qp] + 1) >> 1
                                   : KV_chromaQpTable[mb->qp];
            if (dir == 0) {
                uint8_t* q0 = y + 4 * e;
                filterEdge(q0, 1, q0 - 1, -1, m_lumaPitch, 16, bS, qpL, false);
                // An 8x8 chroma block has edges at samples 0 and 4, which correspond to luma edges
                // 0 and 2.
                if (e % 2 == 0) {
                    for (int c = 0; c < 2; ++c) {
                        uint8_t* cq = planesC[c] + 2 * e;
                        filterEdge(cq, 1, cq - 1, -1, m_chromaPitch, 8, bS, qpC, true);
                    }
                }
            } else {
                uint8_t* q0 = y + 4 * e * m_lumaPitch;
                // At a slice border the p line is the last one of the upper slice's plane;
                // elsewhere it is the previous line of the same plane.
                uint8_t* p0 = (border && e == 0) ? m_aboveY - m_lumaPitch + col * 16 : q0 - m_lumaPitch;
                filterEdge(q0, m_lumaPitch, p0, -m_lumaPitch, 1, 16, bS, qpL, false);
                if (e % 2 == 0) {
                    for (int c = 0; c < 2; ++c) {
                        uint8_t* cq = planesC[c] + 2 * e * m_chromaPitch;
                        uint8_t* cp = (border && e == 0) ? abovePlanesC[c] - m_chromaPitch + col * 8
                                                         : cq - m_chromaPitch;
                        filterEdge(cq, m_chromaPitch, cp, -m_chromaPitch, 1, 8, bS, qpC, true);
                    }
                }
            }
        }
    }
}

void KV_LoopFilter::deblockSlice(KV_FrameType type) {
    if (m_idc == 1) return;
    // Types other than 0 and 1 leave the slice unfiltered.
    if (type != 0 && type != 1) return;
    if (m_height < 16) return;
    const int rows = m_height / 16, cols = m_width / 16;
    if (m_interlace >= 3) {
        // Coding order of MBAFF pictures: pair rows, pairs, top then bottom.
        for (int pairRow = 0; pairRow < rows / 2; ++pairRow)
            for (int col = 0; col < cols; ++col)
                for (int bottom = 0; bottom < 2; ++bottom) deblockPairMember(pairRow, col, bottom, type);
        return;
    }
    // deblockPairMember handles pairs; this path walks single macroblock rows.
    deblockRows(0, rows, type);
}

// Filters the rows from first up to but excluding end. Bands must run from top to bottom: a row's
// upper edge reads the filtered row above it and can change up to three of its luma lines.
void KV_LoopFilter::deblockRows(int first, int end, KV_FrameType type) {
    if (m_idc == 1) return;
    if (type != 0 && type != 1) return;
    if (m_height < 16) return;
    const int cols = m_width / 16;
    for (int row = first; row < end; ++row)
        for (int col = 0; col < cols; ++col) deblockMacroblock(row, col, type);
}

// --- MBAFF pictures (ITU-T H.264 clause 8.7 with field macroblock pairs) -------
//
// Pair rows are counted in the band; pair row -1 is the last pair row of the
// slice above (slice-border filtering). A field macroblock's line k is line
// 2k (top) or 2k + 1 (bottom) of its pair, and its edges are filtered along
// those lines. Line and block positions of the records follow the coding
// order: record row 2 x pair row + bottom, whatever the pair's kind.

uint8_t* KV_LoopFilter::lumaLine(int line) const {
    // m_aboveY sits just past the upper slice, so adding a negative offset lands on its last
    // lines.
    return line >= 0 ? m_y + line * m_lumaPitch : m_aboveY + line * m_lumaPitch;
}

uint8_t* KV_LoopFilter::chromaLine(int plane, int line) const {
    uint8_t* base = plane == 0 ? (line >= 0 ? m_u : m_aboveU) : (line >= 0 ? m_v : m_aboveV);
    return base + line * m_chromaPitch;
}

// A negative pairRow is taken as -1 whatever its value: the records are counted back by one pair
// row, 2 * widthMbs, from the end.
const KV_Macroblock* KV_LoopFilter::pairMember(int pairRow, int col, int bottom) const {
    const int widthMbs = m_width / 16;
    if (pairRow >= 0) return m_records + 2 * (pairRow * widthMbs + col) + bottom;
    return m_aboveRecords - 2 * widthMbs + 2 * col + bottom;
}

// Pair version of inferBoundaryStrength for a single line or column. It has to know the edge
// direction and the frame or field kind of both sides, as these alter both the intra strength and
// the motion test.
int KV_LoopFilter::pairStrength(const BlockSide& p, const BlockSide& q, bool mbEdge, bool vertical,
                                KV_FrameType type) const {
    const bool pField = p.mb->fieldMb != 0, qField = q.mb->fieldMb != 0;
    const bool mixed = mbEdge && pField != qField;
    // Strength 4 on a horizontal macroblock edge requires frame macroblocks on both sides. If
    // either is a field macroblock, 3 is used, which changes at most two luma samples per side.
    if (type == 0 || isIntra(p.mb) || isIntra(q.mb)) return (mbEdge && (vertical || (!pField && !qField))) ? 4 : 3;
    if ((p.mb->codedLumaMask >> (4 * p.blockRow + p.blockCol) & 1u) ||
        (q.mb->codedLumaMask >> (4 * q.blockRow + q.blockCol) & 1u))
        return 2;
    // Vectors of a frame and a field macroblock use different vertical units, so they are not
    // compared and the edge gets 1.
    if (mixed) return 1;
    if (!m_refIdxRows || !m_mvRows) return 0;
    signed char refs[2];
    const int16_t* mvs[2];
    const BlockSide* sides[2] = {&p, &q};
    for (int i = 0; i < 2; ++i) {
        const BlockSide& b = *sides[i];
        const int column = 4 * b.col + b.blockCol;
        if (b.pairRow >= 0 || !m_aboveRefIdxRows || !m_aboveMvRows) {
            const int row = 4 * (2 * b.pairRow + b.bottom) + b.blockRow;
            // Row numbers are negative for the pair above. This is reached when the upper slice
            // came without motion tables, and the edge is then left unfiltered.
            if (row < 0) return 0;
            refs[i] = m_refIdxRows[row][column];
            mvs[i] = &m_mvRows[row][2 * column];
        } else {
            // The last pair covers the final eight block rows. With an upper height of 64, bottom
            // = 1 and blockRow = 3 give 16 - 8 + 4 + 3 = 15, the last row.
            const int row = m_aboveHeight / 4 - 8 + 4 * b.bottom + b.blockRow;
            refs[i] = m_aboveRefIdxRows[row][column];
            mvs[i] = &m_aboveMvRows[row][2 * column];
        }
    }
    // Field vectors count field lines: 4 quarter frame lines are 2 quarter field lines.
    const int verticalLimit = qField ? 2 : 4;
    // The kind of q decides for both sides, since a mixed macroblock edge has already returned and
    // an inner edge has one macroblock on both sides.
    if (refs[0] != refs[1] || std::abs(mvs[0][0] - mvs[1][0]) >= 4 || std::abs(mvs[0][1] - mvs[1][1]) >= verticalLimit)
        return 1;
    return 0;
}

void KV_LoopFilter::deblockPairMember(int pairRow, int col, int bottom, KV_FrameType type) {
    const KV_Macroblock* q = pairMember(pairRow, col, bottom);
    const bool field = q->fieldMb != 0;
    const int pairTop = 32 * pairRow, pairTopC = 16 * pairRow;
    const int firstLine = field ? pairTop + bottom : pairTop + 16 * bottom;
    const int firstLineC = field ? pairTopC + bottom : pairTopC + 8 * bottom;
    const int lineStep = field ? 2 : 1;
    const int lumaStep = lineStep * m_lumaPitch, chromaStep = lineStep * m_chromaPitch;
    uint8_t* y = lumaLine(firstLine) + 16 * col;
    uint8_t* c[2] = {chromaLine(0, firstLineC) + 8 * col, chromaLine(1, firstLineC) + 8 * col};
    auto chromaQp = [](int qp) { return static_cast<int>(KV_chromaQpTable[qp]); };

    // Vertical edges. Every line of the macroblock meets, across its left
    // edge, the same line of the picture in the left pair.
    int lineStrength[16];
    // Kept per line because the left neighbour can change within the edge; the chroma loop needs
    // its QP again.
    const KV_Macroblock* lineNeighbour[16];
    for (int e = 0; e < 4; ++e) {
        if (e == 0 && col == 0) continue;
        for (int k = 0; k < 16; ++k) {
            const BlockSide qs{q, pairRow, col, bottom, k / 4, e};
            BlockSide ps{q, pairRow, col, bottom, k / 4, e - 1};
            if (e == 0) {
                const int pairLine = firstLine - pairTop + lineStep * k;
                const KV_Macroblock* leftTop = pairMember(pairRow, col - 1, 0);
                const int pb = leftTop->fieldMb ? (pairLine & 1) : (pairLine >= 16 ? 1 : 0);
                const int pLine = leftTop->fieldMb ? (pairLine >> 1) : (pairLine & 15);
                ps = BlockSide{pairMember(pairRow, col - 1, pb), pairRow, col - 1, pb, pLine / 4, 3};
            }
            lineStrength[k] = pairStrength(ps, qs, e == 0, true, type);
            lineNeighbour[k] = ps.mb;
            if (lineStrength[k] == 0) continue;
            uint8_t* at = y + k * lumaStep + 4 * e;
            filterLine(at, 1, at - 1, -1, lineStrength[k], (q->qp + ps.mb->qp + 1) >> 1, false);
        }
        if (e % 2) continue;
        for (int k = 0; k < 8; ++k) {
            // The luma line of the same field as chroma line k.
            const int lk = field ? 2 * k : ((k & 1) ? 2 * k - 1 : 2 * k);
            if (lineStrength[lk] == 0) continue;
            const int qpAv = (chromaQp(q->qp) + chromaQp(lineNeighbour[lk]->qp) + 1) >> 1;
            for (int plane = 0; plane < 2; ++plane) {
                uint8_t* at = c[plane] + k * chromaStep + 2 * e;
                filterLine(at, 1, at - 1, -1, lineStrength[lk], qpAv, true);
            }
        }
    }

    // Horizontal edges. The top edge of a frame macroblock under a field pair
    // is filtered once per field: its even lines against the top field
    // macroblock, its odd lines against the bottom one.
    const bool abovePair = pairRow > 0 || (m_idc == 0 && m_aboveHeight > 0);
    struct TopPass {
        const KV_Macroblock* p;
        int pBottom;
        int qLine, pLine, step;  // first q and p lines (band lines), line step away from the edge
    } passes[2];
    int passCount = 0;
    if (!field && bottom) {
        // The bottom frame macroblock borders the top one of its own pair, so this edge does not
        // depend on a pair above.
        passes[passCount++] = {pairMember(pairRow, col, 0), 0, firstLine, firstLine - 1, 1};
    } else if (abovePair) {
        const KV_Macroblock* aboveTop = pairMember(pairRow - 1, col, 0);
        if (!field && aboveTop->fieldMb) {
            for (int f = 0; f < 2; ++f)
                passes[passCount++] = {pairMember(pairRow - 1, col, f), f, pairTop + f, pairTop - 2 + f, 2};
        } else if (!field) {
            passes[passCount++] = {pairMember(pairRow - 1, col, 1), 1, pairTop, pairTop - 1, 1};
        } else {
            // A field macroblock under a field pair meets the member of the same parity. Under a
            // frame pair both members meet the bottom macroblock, whose lines are then taken two
            // apart.
            const int pb = aboveTop->fieldMb ? bottom : 1;
            passes[passCount++] = {pairMember(pairRow - 1, col, pb), pb, pairTop + bottom, pairTop - 2 + bottom, 2};
        }
    }
    for (int i = 0; i < passCount; ++i) {
        const TopPass& t = passes[i];
        const int pPairRow = (!field && bottom) ? pairRow : pairRow - 1;
        int columnStrength[16];
        for (int x = 0; x < 16; ++x) {
            const BlockSide qs{q, pairRow, col, bottom, 0, x / 4};
            const BlockSide ps{t.p, pPairRow, col, t.pBottom, 3, x / 4};
            columnStrength[x] = pairStrength(ps, qs, true, false, type);
        }
        // lumaLine picks the buffer from the sign of the line, so p may lie in the upper slice
        // while q lies in this one.
        uint8_t* q0 = lumaLine(t.qLine) + 16 * col;
        uint8_t* p0 = lumaLine(t.pLine) + 16 * col;
        const int qpL = (q->qp + t.p->qp + 1) >> 1;
        for (int x = 0; x < 16; ++x)
            filterLine(q0 + x, t.step * m_lumaPitch, p0 + x, -t.step * m_lumaPitch, columnStrength[x], qpL, false);
        // Chroma lines of the same fields: 2 chroma lines above per pair line step.
        const int qLineC = t.step == 2 ? pairTopC + (t.qLine - pairTop) : firstLineC;
        const int pLineC = t.step == 2 ? pairTopC - 2 + (t.qLine - pairTop) : firstLineC - 1;
        const int qpC = (chromaQp(q->qp) + chromaQp(t.p->qp) + 1) >> 1;
        for (int plane = 0; plane < 2; ++plane) {
            uint8_t* cq = chromaLine(plane, qLineC) + 8 * col;
            uint8_t* cp = chromaLine(plane, pLineC) + 8 * col;
            // Chroma column x uses the strength of luma column 2 * x, so each 4-column strength
            // covers two chroma columns.
            for (int x = 0; x < 8; ++x)
                filterLine(cq + x, t.step * m_chromaPitch, cp + x, -t.step * m_chromaPitch, columnStrength[2 * x],
                           qpC, true);
        }
    }
    // Both sides belong to the same macroblock from here on, so its own QP is used without
    // averaging and the line step stays that of its kind.
    for (int e = 1; e < 4; ++e) {
        int columnStrength[16];
        for (int x = 0; x < 16; ++x) {
            const BlockSide qs{q, pairRow, col, bottom, e, x / 4};
            const BlockSide ps{q, pairRow, col, bottom, e - 1, x / 4};
            columnStrength[x] = pairStrength(ps, qs, false, false, type);
        }
        uint8_t* q0 = y + 4 * e * lumaStep;
        for (int x = 0; x < 16; ++x) filterLine(q0 + x, lumaStep, q0 + x - lumaStep, -lumaStep, columnStrength[x], q->qp, false);
        if (e != 2) continue;
        for (int plane = 0; plane < 2; ++plane) {
            uint8_t* cq = c[plane] + 4 * chromaStep;
            for (int x = 0; x < 8; ++x)
                filterLine(cq + x, chromaStep, cq + x - chromaStep, -chromaStep, columnStrength[2 * x],
                           chromaQp(q->qp), true);
        }
    }
}
