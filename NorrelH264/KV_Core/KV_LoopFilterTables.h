// Deblocking tables of ITU-T H.264 clause 8.7.
#pragma once
#include <cstdint>

extern const uint8_t KV_alphaTable[52];   // Table 8-16, alpha' by indexA
extern const uint8_t KV_betaTable[52];    // Table 8-16, beta' by indexB
extern const uint8_t KV_tc0Table[52][3];  // Table 8-17, tC0' by indexA and bS 1..3
extern const uint8_t KV_chromaQpTable[52];  // Table 8-15, QPc by qPI (chroma_qp_index_offset 0)
