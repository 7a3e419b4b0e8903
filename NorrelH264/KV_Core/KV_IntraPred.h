// H.264 intra prediction kernels (8.3.1.2 4x4 luma, 8.3.3 16x16 plane,
// 8.3.4 chroma plane). Neighbours are read around `rec`, the top-left sample
// of the current block in the reconstruction: the row above at
// rec[-recPitch + x] (x = 0..7 with up-right), the left column at
// rec[y * recPitch - 1], the corner at rec[-recPitch - 1].
#pragma once
#include <cstdint>

// Fused kernels: build the prediction and return its SAD against the 4x4
// source block (rows srcPitch apart). The DC kernels also return the DC value.
int VertPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int HorPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int DCPredict_SAD_LA_UA_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int* dc);
int DCPredict_SAD_LA_UNA_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int* dc);
int DCPredict_SAD_LNA_UA_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int* dc);
int DCPredict_SAD_LNA_UNA_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch, int* dc);
int DDLPredict_URA_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int DDLPredict_URNA_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int DDRPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int VRPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int HDPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int VLPredict_URA_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int VLPredict_URNA_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);
int HUPredict_SAD_c(const uint8_t* src, const uint8_t* rec, int srcPitch, int recPitch);

// The whole 4x4 luma search at once: for every mode the neighbours allow
// (vertical, diagonal down-left and vertical-left need the row above;
// horizontal and horizontal-up the left column; diagonal down-right,
// vertical-right and horizontal-down both; DC always), pred[mode] receives
// the 16-byte prediction at pitch 4 and sad[mode] its SAD against the source
// block. Entries of the other modes are left alone. upRight: p[4..7,-1] may
// be read (otherwise p[3,-1] stands in). Returns the DC value.
int intra4x4Predictions_c(const uint8_t* src, int srcPitch, const uint8_t* rec, int recPitch, int up, int left,
                          int upRight, uint8_t (*pred)[16], int* sad);
int intra4x4Predictions_sse2(const uint8_t* src, int srcPitch, const uint8_t* rec, int recPitch, int up, int left,
                             int upRight, uint8_t (*pred)[16], int* sad);

// Prediction-only kernels: 16-byte 4x4 output at pitch 4.
void vertpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch);
void horpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch);
void ddrpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch);
void ddlpredict_upright_available_c(uint8_t* pred, const uint8_t* rec, int recPitch);
// Up-right samples replaced by p[3,-1].
void ddlpredict_upright_notavail_c(uint8_t* pred, const uint8_t* rec, int recPitch);
void vrpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch);
void vlpredict_upright_available_c(uint8_t* pred, const uint8_t* rec, int recPitch);
void vlpredict_upright_notavail_c(uint8_t* pred, const uint8_t* rec, int recPitch);
void hupredict_c(uint8_t* pred, const uint8_t* rec, int recPitch);
void hdpredict_c(uint8_t* pred, const uint8_t* rec, int recPitch);
// DC value: both sides (8 sums + 4) >> 3, one side (4 sums + 2) >> 2, none 128.
int setdcpredict_c(int upAvailable, int leftAvailable, const uint8_t* rec, int recPitch);
// Fills the 16-byte 4x4 block with value.
void dcpredict_c(uint8_t* pred, int value);

// Sample (x, y) = Clip1((a + b(x - 7) + c(y - 7) + 16) >> 5), pitch 16.
void planepredict16x16_c(uint8_t* dst, int a, int b, int c);
void planepredict16x16_sse2(uint8_t* dst, int a, int b, int c);
// Sample (x, y) = Clip1((a + b(x - 3) + c(y - 3) + 16) >> 5), pitch 8.
void planepredict8x8_c(uint8_t* dst, int a, int b, int c);
void planepredict8x8_sse2(uint8_t* dst, int a, int b, int c);
