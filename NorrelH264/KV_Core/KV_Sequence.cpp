#include "KV_Sequence.h"

#include <cstdlib>
#include <new>

#include "KV_Bitstream.h"
#include "KV_SeiMessageNalu.h"
#include "OS_Log.h"

// Level requests 0..14 index the table; 15 asks for the lowest level that fits.
static_assert(KV_LEVEL_COUNT == 15, "one row per level request below automatic");

namespace {

constexpr int kParameterSetBufferSize = 100;
constexpr int kProfileIdc[3] = {66, 77, 88};

}  // namespace

KV_Sequence::KV_Sequence() = default;

KV_Sequence::~KV_Sequence() { delete m_seiWriter; }

void KV_Sequence::checkProfileCompabilities(const KV_EncodingParams& params) {
    const bool cavlc = params.entropyCodingMode != 0;
    constrained_set1_flag = 1;
    constrained_set2_flag = cavlc ? 1 : 0;
    constrained_set0_flag = cavlc && params.interlaceType == 0 ? 1 : 0;
}

int KV_Sequence::checkProfile(const KV_EncodingParams& params) {
    checkProfileCompabilities(params);
    switch (params.profileRequest) {
        case 0:
            m_profileIndex = 0;
            return constrained_set0_flag ? 0 : 40;
        case 1:
            m_profileIndex = 1;
            return 0;
        case 2:
            m_profileIndex = 2;
            return constrained_set2_flag ? 0 : 40;
        case 3:
            m_profileIndex = constrained_set0_flag ? 0 : constrained_set2_flag ? 2 : 1;
            return 0;
        default:
            m_profileIndex = 3;  // refused by checkLevel
            return 0;
    }
}

int KV_Sequence::checkLevel(const KV_EncodingParams& params) {
    const int64_t w = params.width / 16;
    const int64_t h = params.height / 16;
    const int64_t frameSize = w * h;
    const int64_t rate = static_cast<int64_t>(params.frameRate) * frameSize;

    // Constant quality states no rate: only the pictures choose the level.
    const bool rated = params.rateControlMode != 0;
    const int64_t bitRate = rated ? params.bitRate : 0;
    const int64_t cpbSize = rated ? params.vbvSize : 0;

    int level = params.levelRequest <= 15 ? static_cast<int>(params.levelRequest) : 15;
    if (level == 15) {
        // The sides count too: chosen by rate and frame size alone, a long
        // thin picture (1920x32) would get a level whose side bound refuses
        // it, though a higher level takes it. So do the bit rate and the
        // buffer: a small picture at a high rate breaks the low levels'
        // MaxBR and MaxCPB.
        while (level > 0 && KV_levelTable[level - 1].maxMacroblocksPerSecond >= rate &&
               KV_levelTable[level - 1].maxFrameSize >= frameSize && KV_LevelSideFits(&KV_levelTable[level - 1], w) &&
               KV_LevelSideFits(&KV_levelTable[level - 1], h) &&
               KV_LevelHoldsRate(&KV_levelTable[level - 1], bitRate, cpbSize)) {
            --level;
        }
        if (level == 15) return 40;
    }
    m_levelIndex = level;
    const KV_LevelLimits& limits = KV_levelTable[level];
    const bool interlaced = params.interlaceType != 0;
    if (params.frameRate > KV_MAX_FRAME_RATE || rate > limits.maxMacroblocksPerSecond ||
        frameSize > limits.maxFrameSize || !KV_LevelSideFits(&limits, w) || !KV_LevelSideFits(&limits, h) ||
        !KV_LevelHoldsRate(&limits, bitRate, cpbSize) ||
        params.searchRange > static_cast<uint32_t>(limits.searchRangeLimit) || params.searchRange > 2048 ||
        m_profileIndex == 3 || (interlaced && (m_profileIndex == 0 || level <= 4 || level >= 12))) {
        return 40;
    }
    m_maxSubMbLimit = (m_profileIndex == 0 || m_profileIndex == 2) && level <= 7 ? 576 : 0;
    return 0;
}

int KV_Sequence::checkProfileAndLevel(const KV_EncodingParams& params) {
    if (checkProfile(params) != 0 || checkLevel(params) != 0) {
        OS_LogError("KV_ENGINE", __FILE__, __LINE__,
                    "No profile or level fits %ux%u at %.2f frames/s, %u bit/s with a %u-bit buffer (profile "
                    "request %u, level request %u)",
                    params.width, params.height, static_cast<double>(params.frameRate),
                    params.rateControlMode != 0 ? params.bitRate : 0u, params.rateControlMode != 0 ? params.vbvSize : 0u,
                    params.profileRequest, params.levelRequest);
        return 40;
    }
    profile_idc = m_profileIndex < 3 ? kProfileIdc[m_profileIndex] : 0;
    level_idc = KV_levelTable[m_levelIndex].level_idc;
    return 0;
}

void KV_Sequence::FillSpsParameterSetStructuresVuiAspecRatio(const KV_EncodingParams& params) {
    vui_seq_parameters_t& vui = m_sps.vui_seq_parameters;
    vui.aspect_ratio_info_present_flag = params.aspectRatioIdc != 0;
    vui.aspect_ratio_idc = params.aspectRatioIdc;
    vui.sar_width = params.sarWidth;
    vui.sar_height = params.sarHeight;
}

void KV_Sequence::FillSpsParameterSetStructuresVuiSei(const KV_EncodingParams& params) {
    vui_seq_parameters_t& vui = m_sps.vui_seq_parameters;
    vui.timing_info_present_flag = m_sei ? 1 : 0;
    vui.num_units_in_tick = m_clockTick;
    vui.time_scale = params.timeScale;
    vui.fixed_frame_rate_flag = 0;
    vui.nal_hrd_parameters_present_flag = m_sei ? 1 : 0;
    hrd_parameters_t& hrd = vui.nal_hrd_parameters;
    hrd.cpb_cnt_minus1 = 0;
    hrd.bit_rate_scale = 0;  // units of 2^6 bit/s
    hrd.cpb_size_scale = 6;  // units of 2^10 bits
    hrd.bit_rate_value_minus1 = m_bitRateValueMinus1;
    hrd.cpb_size_value_minus1 = m_cpbSizeValueMinus1;
    hrd.cbr_flag = m_cbrFlag;
    hrd.initial_cpb_removal_delay_length_minus1 = 21;
    hrd.cpb_removal_delay_length_minus1 = 14;
    hrd.dpb_output_delay_length_minus1 = 0;
    hrd.time_offset_length = 0;
}

void KV_Sequence::FillSpsParameterSetStructuresVui() {
    vui_seq_parameters_t& vui = m_sps.vui_seq_parameters;
    vui.overscan_info_present_flag = 0;
    vui.video_signal_type_present_flag = 0;
    vui.chroma_loc_info_present_flag = 0;
    vui.vcl_hrd_parameters_present_flag = 0;
    vui.low_delay_hrd_flag = 0;
    vui.pic_struct_present_flag = 0;
    vui.bitstream_restriction_flag = 0;
    m_sps.vui_parameters_present_flag =
        vui.aspect_ratio_info_present_flag || vui.overscan_info_present_flag || vui.video_signal_type_present_flag ||
        vui.chroma_loc_info_present_flag || vui.timing_info_present_flag || vui.nal_hrd_parameters_present_flag ||
        vui.vcl_hrd_parameters_present_flag || vui.pic_struct_present_flag || vui.bitstream_restriction_flag;
}

void KV_Sequence::FillSpsParameterStructureCropping(const KV_EncodingParams& params) {
    m_sps.frame_cropping_flag = params.useCropping != 0;
    m_sps.frame_cropping_rect_left_offset = params.cropLeft;
    m_sps.frame_cropping_rect_right_offset = params.cropRight;
    m_sps.frame_cropping_rect_top_offset = params.cropTop;
    m_sps.frame_cropping_rect_bottom_offset = params.cropBottom;
}

void KV_Sequence::FillSpsParameterStructure(const KV_EncodingParams& params, int deltaPocFlag) {
    seq_parameter_set_rbsp_t& s = m_sps;
    s.profile_idc = static_cast<unsigned>(profile_idc);
    s.constrained_set0_flag = static_cast<unsigned>(constrained_set0_flag);
    s.constrained_set1_flag = static_cast<unsigned>(constrained_set1_flag);
    s.constrained_set2_flag = static_cast<unsigned>(constrained_set2_flag);
    s.level_idc = static_cast<unsigned>(level_idc);
    s.seq_parameter_set_id = 0;
    s.log2_max_frame_num_minus4 = 4;  // 8-bit frame_num
    s.pic_order_cnt_type = params.picOrderCountType;
    s.log2_max_pic_order_cnt_lsb_minus4 = 4;
    s.delta_pic_order_always_zero_flag = deltaPocFlag ? 1 : 0;
    s.offset_for_non_ref_pic = 0;
    s.offset_for_top_to_bottom_field = 0;
    s.num_ref_frames_in_pic_order_cnt_cycle = 1;
    s.offset_for_ref_frame[0] = 2;
    s.num_ref_frames = params.numRefFrames;
    s.gaps_in_frame_num_value_allowed_flag = 0;
    s.pic_width_in_mbs_minus1 = params.width / 16 - 1;
    s.frame_mbs_only_flag = params.interlaceType == 0 ? 1 : 0;
    s.pic_height_in_map_units_minus1 = (params.height / 16) / (2 - s.frame_mbs_only_flag) - 1;
    s.mb_adaptive_frame_field_flag = params.interlaceType >= 3 ? 1 : 0;
    s.direct_8x8_inference_flag = 1;
}

void KV_Sequence::FillPpsParameterSetStructures(const KV_EncodingParams& params) {
    pic_parameter_set_rbsp_t& p = m_pps;
    p = pic_parameter_set_rbsp_t{};
    p.entropy_coding_mode_flag = params.entropyCodingMode == 0 ? 1 : 0;
    p.deblocking_filter_control_present_flag = params.loopFilterMode != 0;
}

int KV_Sequence::initEncoderParams(const KV_EncodingParams& params, int deltaPocFlag, int seiFlag) {
    m_sei = seiFlag != 0;
    if (checkProfileAndLevel(params) != 0) return 40;

    m_clockTick = params.frameDuration % 1001 == 0 ? 1001 : 1000;
    m_bitRateValueMinus1 = static_cast<unsigned>((uint64_t{params.bitRate} + 63) / 64 - 1);
    m_cpbSizeValueMinus1 = static_cast<unsigned>((uint64_t{params.vbvSize} + 1023) / 1024 - 1);
    m_cbrFlag = params.rateControlMode == 1 ? 1 : 0;

    FillSpsParameterSetStructuresVuiAspecRatio(params);
    FillSpsParameterSetStructuresVuiSei(params);
    FillSpsParameterSetStructuresVui();
    FillSpsParameterStructureCropping(params);
    FillSpsParameterStructure(params, deltaPocFlag);
    FillPpsParameterSetStructures(params);

    if (m_sei) {
        if (!m_seiWriter) {
            m_seiWriter = new (std::nothrow) KV_SeiMessageNalu();
            if (!m_seiWriter || !m_seiWriter->isValid()) {
                delete m_seiWriter;
                m_seiWriter = nullptr;
                OS_LogError("KV_ENGINE", __FILE__, __LINE__, "Out of memory for the SEI writer");
                return 1001;
            }
        }
        const hrd_parameters_t& hrd = m_sps.vui_seq_parameters.nal_hrd_parameters;
        m_seiWriter->initSeiParameters(static_cast<int>(params.width), static_cast<int>(params.height),
                                       static_cast<int>(params.panScanMode), 0,
                                       static_cast<int>(hrd.cpb_removal_delay_length_minus1),
                                       static_cast<int>(hrd.dpb_output_delay_length_minus1),
                                       static_cast<int>(hrd.initial_cpb_removal_delay_length_minus1));
    }
    return 0;
}

void KV_Sequence::GenerateHDR_parameter_set_rbsp(const hrd_parameters_t& hrd) {
    KV_Bitstream* b = m_bitstream;
    KV_Bitstream__ue_v(b, hrd.cpb_cnt_minus1);
    KV_Bitstream__u_v(b, 4, hrd.bit_rate_scale);
    KV_Bitstream__u_v(b, 4, hrd.cpb_size_scale);
    KV_Bitstream__ue_v_big(b, hrd.bit_rate_value_minus1);
    KV_Bitstream__ue_v_big(b, hrd.cpb_size_value_minus1);
    KV_Bitstream__u_1(b, hrd.cbr_flag);
    KV_Bitstream__u_v(b, 5, hrd.initial_cpb_removal_delay_length_minus1);
    KV_Bitstream__u_v(b, 5, hrd.cpb_removal_delay_length_minus1);
    KV_Bitstream__u_v(b, 5, hrd.dpb_output_delay_length_minus1);
    KV_Bitstream__u_v(b, 5, hrd.time_offset_length);
}

void KV_Sequence::GenerateVUI_parameter_set_rbsp() {
    KV_Bitstream* b = m_bitstream;
    const vui_seq_parameters_t& vui = m_sps.vui_seq_parameters;
    KV_Bitstream__u_1(b, vui.aspect_ratio_info_present_flag);
    if (vui.aspect_ratio_info_present_flag) {
        KV_Bitstream__u_v(b, 8, vui.aspect_ratio_idc);
        if (vui.aspect_ratio_idc == 255) {  // Extended_SAR
            KV_Bitstream__u_v(b, 16, vui.sar_width);
            KV_Bitstream__u_v(b, 16, vui.sar_height);
        }
    }
    KV_Bitstream__u_1(b, vui.overscan_info_present_flag);
    KV_Bitstream__u_1(b, vui.video_signal_type_present_flag);
    KV_Bitstream__u_1(b, vui.chroma_loc_info_present_flag);
    KV_Bitstream__u_1(b, vui.timing_info_present_flag);
    if (vui.timing_info_present_flag) {
        KV_Bitstream__u_v(b, 32, vui.num_units_in_tick);
        KV_Bitstream__u_v(b, 32, vui.time_scale);
        KV_Bitstream__u_1(b, vui.fixed_frame_rate_flag);
    }
    KV_Bitstream__u_1(b, vui.nal_hrd_parameters_present_flag);
    if (vui.nal_hrd_parameters_present_flag) GenerateHDR_parameter_set_rbsp(vui.nal_hrd_parameters);
    KV_Bitstream__u_1(b, vui.vcl_hrd_parameters_present_flag);
    if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) {
        KV_Bitstream__u_1(b, vui.low_delay_hrd_flag);
    }
    KV_Bitstream__u_1(b, vui.pic_struct_present_flag);
    KV_Bitstream__u_1(b, vui.bitstream_restriction_flag);
}

int KV_Sequence::GenerateSeq_parameter_set_rbsp() {
    KV_Bitstream* b = m_bitstream;
    const seq_parameter_set_rbsp_t& s = m_sps;
    KV_Bitstream__u_v(b, 8, s.profile_idc);
    KV_Bitstream__u_1(b, s.constrained_set0_flag);
    KV_Bitstream__u_1(b, s.constrained_set1_flag);
    KV_Bitstream__u_1(b, s.constrained_set2_flag);
    KV_Bitstream__u_v(b, 5, 0);  // reserved_zero_5bits
    KV_Bitstream__u_v(b, 8, s.level_idc);
    KV_Bitstream__ue_v(b, s.seq_parameter_set_id);
    KV_Bitstream__ue_v(b, s.log2_max_frame_num_minus4);
    KV_Bitstream__ue_v(b, s.pic_order_cnt_type);
    if (s.pic_order_cnt_type == 0) {
        KV_Bitstream__ue_v(b, s.log2_max_pic_order_cnt_lsb_minus4);
    } else if (s.pic_order_cnt_type == 1) {
        KV_Bitstream__u_1(b, s.delta_pic_order_always_zero_flag);
        KV_Bitstream__se_v(b, s.offset_for_non_ref_pic);
        KV_Bitstream__se_v(b, s.offset_for_top_to_bottom_field);
        KV_Bitstream__ue_v(b, s.num_ref_frames_in_pic_order_cnt_cycle);
        for (unsigned i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i) {
            KV_Bitstream__se_v(b, s.offset_for_ref_frame[i]);
        }
    }
    KV_Bitstream__ue_v(b, s.num_ref_frames);
    KV_Bitstream__u_1(b, s.gaps_in_frame_num_value_allowed_flag);
    KV_Bitstream__ue_v(b, s.pic_width_in_mbs_minus1);
    KV_Bitstream__ue_v(b, s.pic_height_in_map_units_minus1);
    KV_Bitstream__u_1(b, s.frame_mbs_only_flag);
    if (!s.frame_mbs_only_flag) KV_Bitstream__u_1(b, s.mb_adaptive_frame_field_flag);
    KV_Bitstream__u_1(b, s.direct_8x8_inference_flag);
    KV_Bitstream__u_1(b, s.frame_cropping_flag);
    if (s.frame_cropping_flag) {
        KV_Bitstream__ue_v(b, s.frame_cropping_rect_left_offset);
        KV_Bitstream__ue_v(b, s.frame_cropping_rect_right_offset);
        KV_Bitstream__ue_v(b, s.frame_cropping_rect_top_offset);
        KV_Bitstream__ue_v(b, s.frame_cropping_rect_bottom_offset);
    }
    KV_Bitstream__u_1(b, s.vui_parameters_present_flag);
    if (s.vui_parameters_present_flag) GenerateVUI_parameter_set_rbsp();
    KV_Bitstream__SODBtoRBSP(b);
    return KV_Bitstream__getBytePos(b);
}

int KV_Sequence::GeneratePic_parameter_set_rbsp() {
    KV_Bitstream* b = m_bitstream;
    const pic_parameter_set_rbsp_t& p = m_pps;
    KV_Bitstream__ue_v(b, p.pic_parameter_set_id);
    KV_Bitstream__ue_v(b, p.seq_parameter_set_id);
    KV_Bitstream__u_1(b, p.entropy_coding_mode_flag);
    KV_Bitstream__u_1(b, p.pic_order_present_flag);
    KV_Bitstream__ue_v(b, p.num_slice_groups_minus1);
    KV_Bitstream__ue_v(b, p.num_ref_idx_l0_active_minus1);
    KV_Bitstream__ue_v(b, p.num_ref_idx_l1_active_minus1);
    KV_Bitstream__u_1(b, p.weighted_pred_flag);
    KV_Bitstream__u_v(b, 2, p.weighted_bipred_idc);
    KV_Bitstream__se_v(b, p.pic_init_qp_minus26);
    KV_Bitstream__se_v(b, p.pic_init_qs_minus26);
    KV_Bitstream__se_v(b, p.chroma_qp_index_offset);
    KV_Bitstream__u_1(b, p.deblocking_filter_control_present_flag);
    KV_Bitstream__u_1(b, p.constrained_intra_pred_flag);
    KV_Bitstream__u_1(b, p.redundant_pic_cnt_present_flag);
    KV_Bitstream__SODBtoRBSP(b);
    return KV_Bitstream__getBytePos(b);
}

NALU_t* KV_Sequence::generateParameterSetNalu(bool sequence) {
    auto* buffer = static_cast<uint8_t*>(std::calloc(kParameterSetBufferSize, 1));
    m_bitstream = buffer ? KV_Bitstream__create(kParameterSetBufferSize, buffer) : nullptr;
    if (!m_bitstream) {
        std::free(buffer);
        OS_LogError("KV_ENGINE", __FILE__, __LINE__, "Out of memory for a parameter set");
        return nullptr;
    }
    const int length = sequence ? GenerateSeq_parameter_set_rbsp() : GeneratePic_parameter_set_rbsp();
    NALU_t* unit = nullptr;
    if (KV_Bitstream__hasOverflowed(m_bitstream)) {
        OS_LogError("KV_ENGINE", __FILE__, __LINE__, "Parameter set does not fit %d bytes", kParameterSetBufferSize);
    } else {
        unit = RBSPtoNALU(buffer, length, sequence ? 7 : 8, 3, 0, true);
    }
    KV_Bitstream__delete(m_bitstream);
    m_bitstream = nullptr;
    std::free(buffer);
    return unit;
}

NALU_t* KV_Sequence::GenerateSeq_parameter_set_NALU() { return generateParameterSetNalu(true); }

NALU_t* KV_Sequence::GeneratePic_parameter_set_NALU() { return generateParameterSetNalu(false); }

NALU_t* KV_Sequence::GenerateSei_Messages_NALU(bool idr, int initialDelay, int delayOffset, int cpbRemovalDelay,
                                               int dpbOutputDelay) {
    if (!m_seiWriter) return nullptr;
    return m_seiWriter->GenerateSei_Messages_NALU(idr, initialDelay, delayOffset, cpbRemovalDelay, dpbOutputDelay);
}
