// The context models of the CABAC writer and their initialisation (ITU-T
// H.264 clause 9.3.1.1). Two sets in the writer's own layout:
//
//   Motion  0..10  mb_type (I: ctxIdx 0..10) / mb_skip_flag + mb_type (P: 11, 12, 13, -, 14..20)
//          11..14  sub_mb_type (P: 21, 22, 23, -)
//          15..21  mvd horizontal (40..46)    22..28  mvd vertical (47..53)
//          29..34  ref_idx (54..59)           35..38  mb_qp_delta (60..63)
//          39..41  mb_field_decoding_flag (70..72)
//   Texture 0..1   prev/rem intra 4x4 mode (68, 69)   2..5  intra_chroma_pred_mode (64..67)
//           6..17  coded_block_pattern (73..84)      18..37 coded_block_flag (85..104)
//          38..112 significant_coeff_flag, frame, 15 per block category
//         113..187 last_significant_coeff_flag, frame
//         188..212 coeff_abs_level_minus1 first bin, 5 per category
//         213..237 coeff_abs_level_minus1 other bins, 5 per category
//         238..312 / 313..387 significance and last flags of field macroblocks
#pragma once
#include "KV_CabacTables.h"
#include "KV_EncodingEnvironment.h"

class KV_Cabac {
public:
    static constexpr int kMotionOffsetMbType = 0;
    static constexpr int kMotionOffsetSubMbType = 11;
    static constexpr int kMotionOffsetMvd = 15;  // + 7 * component
    static constexpr int kMotionOffsetRefIdx = 29;
    static constexpr int kMotionOffsetDquant = 35;
    static constexpr int kMotionOffsetFieldFlag = 39;
    static constexpr int kTextureOffsetIntraMode = 0;
    static constexpr int kTextureOffsetChromaMode = 2;
    static constexpr int kTextureOffsetCbp = 6;
    static constexpr int kTextureOffsetCodedBlockFlag = 18;
    static constexpr int kTextureOffsetSignificant = 38;
    static constexpr int kTextureOffsetLast = 113;
    static constexpr int kTextureOffsetLevelFirst = 188;
    static constexpr int kTextureOffsetLevelOther = 213;
    static constexpr int kTextureOffsetSignificantField = 238;
    static constexpr int kTextureOffsetLastField = 313;

    // Allocates both sets zeroed; isValid() is false when memory is short.
    KV_Cabac();
    ~KV_Cabac();
    KV_Cabac(const KV_Cabac&) = delete;
    KV_Cabac& operator=(const KV_Cabac&) = delete;
    bool isValid() const { return MotionInfoContexts && TextureInfoContexts; }

    // I table for sliceType 0, else the P table of modelNumber (always 0).
    void init_contexts(int sliceType, int qp);
    // pStateIdx and valMPS of one context from (m, n) at the QP of the last
    // init_contexts.
    void biari_init_context(KV_BiContextType* context, const KV_CabacInit& mn) const;

    int modelNumber = 0;
    KV_BiContextType* MotionInfoContexts = nullptr;
    KV_BiContextType* TextureInfoContexts = nullptr;
    int sliceType = 0;
    int sliceQp = 0;
};
