#include "KV_Motion.h"

KV_Motion::KV_Motion(int width, int, signed char** refIdxRows, int16_t** mvRows)
    : m_width(width), m_refIdxRows(refIdxRows), m_mvRows(mvRows) {}

int KV_Motion::motionSearch(int, const int*, const int*, int16_t* vector, int* mode, const uint8_t*) const {
    vector[0] = 0;
    vector[1] = 0;
    *mode = 1;
    return kNoInterCost;
}

void KV_Motion::SetFinalModeAndParams(KV_Macroblock* mb, int type, int blockX, int blockY) {
    const bool intra = type == 9 || type == 10;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            m_refIdxRows[blockY + y][blockX + x] = intra ? -1 : 0;
            m_mvRows[blockY + y][2 * (blockX + x)] = 0;
            m_mvRows[blockY + y][2 * (blockX + x) + 1] = 0;
        }
    }
    if (!intra)
        for (int i = 0; i < 4; ++i) mb->subMbType[i] = static_cast<int8_t>(type == 8 ? 4 : type);
}
