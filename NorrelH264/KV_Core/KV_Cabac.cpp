#include "KV_Cabac.h"

#include <cstdlib>

#include "KV_CabacTables.h"

KV_Cabac::KV_Cabac() {
    MotionInfoContexts =
        static_cast<KV_BiContextType*>(std::calloc(KV_MOTION_CONTEXT_COUNT, sizeof(KV_BiContextType)));
    TextureInfoContexts =
        static_cast<KV_BiContextType*>(std::calloc(KV_TEXTURE_CONTEXT_COUNT, sizeof(KV_BiContextType)));
}

KV_Cabac::~KV_Cabac() {
    std::free(MotionInfoContexts);
    std::free(TextureInfoContexts);
}

void KV_Cabac::biari_init_context(KV_BiContextType* context, const KV_CabacInit& mn) const {
    int pre = ((mn.m * sliceQp) >> 4) + mn.n;
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    if (pre <= 63) {
        context->state = static_cast<uint16_t>(63 - pre);
        context->MPS = 0;
    } else {
        context->state = static_cast<uint16_t>(pre - 64);
        context->MPS = 1;
    }
}

void KV_Cabac::init_contexts(int type, int qp) {
    modelNumber = 0;
    sliceType = type;
    sliceQp = qp;
    const int column = type == 0 ? 0 : 1 + modelNumber;
    const KV_CabacInit* motion = KV_motionInfoInit(column);
    const KV_CabacInit* texture = KV_textureInfoInit(column);
    for (int i = 0; i < KV_MOTION_CONTEXT_COUNT; ++i) biari_init_context(&MotionInfoContexts[i], motion[i]);
    for (int i = 0; i < KV_TEXTURE_CONTEXT_COUNT; ++i) biari_init_context(&TextureInfoContexts[i], texture[i]);
}
