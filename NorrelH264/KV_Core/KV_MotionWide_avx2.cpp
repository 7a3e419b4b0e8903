// The motion searches with the AVX2 SAD forms. Only this file is compiled
// for AVX2, and KV_Motion calls into it only where the processor has AVX2;
// everything it includes before the AVX2 region keeps the plain x86-64 code,
// so no shared inline function is ever emitted in an AVX2 form.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "KV_Motion.h"

#pragma GCC push_options
#pragma GCC target("avx2")

#include "KV_MotionSearch.h"
#include "KV_SadSearch_avx2.h"

void KV_Motion::PMVFastAndRefineAvx2(Search& s, int mode) { PMVFastAndRefineWith<kv_sad_avx2::Avx2Forms>(s, mode); }

// Test forms: one SAD of each shape, as the searches measure it.
int KV_sadSearchAvx2(int w, int h, const uint8_t* block, const uint8_t* picture, int pitch, int limit) {
    return sadBelowOfShape<kv_sad_avx2::Avx2Forms>(w, h, block, picture, pitch, limit);
}

#pragma GCC pop_options
