// Code tables of the context-adaptive VLC residual coding (ITU-T H.264
// clause 9.2) and the coded_block_pattern mapping, as (length, code) pairs.
#pragma once
#include <cstdint>

struct KV_VlcCode {
    uint32_t length;
    uint32_t code;
};

// Table 9-5, coeff_token by [TotalCoeff][TrailingOnes]; columns 0 <= nC < 2,
// 2 <= nC < 4, 4 <= nC < 8, 8 <= nC (6-bit fixed-length codes), nC = -1.
extern const KV_VlcCode KV_coeffTokenTable[5][17][4];
// Column of KV_coeffTokenTable by nC + 1 (nC = -1..16).
extern const uint8_t KV_coeffTokenColumnByNc[18];
// Tables 9-7 and 9-8 (4x4 blocks), by [TotalCoeff - 1][total_zeros].
extern const KV_VlcCode KV_totalZerosTable[15][16];
// Table 9-9 (chroma DC 2x2, chroma_format_idc 1), by [TotalCoeff - 1][total_zeros].
extern const KV_VlcCode KV_totalZerosChromaDcTable[3][4];
// Table 9-10, run_before by [min(zerosLeft, 7) - 1][run_before].
extern const KV_VlcCode KV_runBeforeTable[7][15];
// Inverse of Table 9-4 (chroma_format_idc 1): code number by coded_block_pattern.
extern const uint8_t KV_cbpCodeIntra[48];
extern const uint8_t KV_cbpCodeInter[48];
// A level whose magnitude exceeds the threshold of the current suffix length
// raises the suffix length (clause 9.2.2.1).
extern const int KV_suffixLengthThreshold[7];
