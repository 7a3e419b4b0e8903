// Binding of the SIMD kernels. Both builds of the library link this: the
// bound kernels need SSE2 in either (x86-64 has it as baseline).
#include "KV_Interpolate.h"
#include "KV_IntraPred.h"
#include "KV_KernelBinding.h"
#include "KV_PixelCopy.h"
#include "KV_Quant.h"
#include "KV_RunLevel.h"
#include "KV_Sad.h"
#include "KV_Satd.h"
#include "KV_Transform.h"

extern const KV_KernelTable KV_boundKernels = {
    setm7_mmx,
    itrans16_mmx,
    itrans16_dc_c,
    quantize_mmx,
    dequantize_mmx,
    reconst16_mmx,
    reconst16DC_sse2,
    hadamard16_sse,
    transDC2x2_c,
    invtransDC2x2_c,

    KV_sad4x4_sse,
    sad4x4dc_sse,
    KV_sad8x8_sse,
    sad16x16minusdc_sse,
    sumabs16_16x16_sse,
    set_mpr_mmx,
    intra4x4Predictions_sse2,
    intra16x16Satd_sse2,
    forwardQuantize4x4_sse2,
    planepredict16x16_sse2,
    planepredict8x8_sse2,

    KV_sad16x16_sse2,
    KV_sad16x8_sse2,
    KV_sad8x16_stride16_sse,
    KV_sad8x8_stride16_sse,
    KV_sad8x4_stride16_sse,
    KV_sad4x8_stride16_sse,
    KV_sad4x4_stride16_sse,

    copy16x16_8to8_mmx,
    KV_emms_mmx,

    vlc_sse,
    vlc_mbaff_sse,

    interpolateQuarter_sse2,
    interpolateHalfpelH_noextraline_c,
    interpolateHalfpelH_withField_c,
    interpolateHalfpelV_lessmemcpy_c,
    interpolateHalfpelHV_noextraline_horizontal_c,
    interpolateUV4x4,
    interpolateUV2x2,
};
