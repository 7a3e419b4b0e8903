// Sequence and picture parameter sets with VUI and HRD (ITU-T H.264 clauses
// 7.3.2.1, 7.3.2.2, E.1.1, E.1.2), the choice of profile and level from the
// encoding parameters, and the SEI writer's set-up.
#pragma once
#include <cstdint>

#include "KV_Levels.h"
#include "KV_Nal.h"
#include "KV_PC.h"

struct KV_Bitstream;
class KV_SeiMessageNalu;

struct hrd_parameters_t {
    unsigned cpb_cnt_minus1;
    unsigned bit_rate_scale;
    unsigned cpb_size_scale;
    unsigned bit_rate_value_minus1;
    unsigned cpb_size_value_minus1;
    unsigned cbr_flag;
    unsigned initial_cpb_removal_delay_length_minus1;
    unsigned cpb_removal_delay_length_minus1;
    unsigned dpb_output_delay_length_minus1;
    unsigned time_offset_length;
};

struct vui_seq_parameters_t {
    unsigned aspect_ratio_info_present_flag;
    unsigned aspect_ratio_idc;
    unsigned sar_width;
    unsigned sar_height;
    unsigned overscan_info_present_flag;
    unsigned video_signal_type_present_flag;
    unsigned chroma_loc_info_present_flag;
    unsigned timing_info_present_flag;
    unsigned num_units_in_tick;
    unsigned time_scale;
    unsigned fixed_frame_rate_flag;
    unsigned nal_hrd_parameters_present_flag;
    hrd_parameters_t nal_hrd_parameters;
    unsigned vcl_hrd_parameters_present_flag;
    unsigned low_delay_hrd_flag;
    unsigned pic_struct_present_flag;
    unsigned bitstream_restriction_flag;
};

struct seq_parameter_set_rbsp_t {
    unsigned profile_idc;
    unsigned constrained_set0_flag;
    unsigned constrained_set1_flag;
    unsigned constrained_set2_flag;
    unsigned level_idc;
    unsigned seq_parameter_set_id;
    unsigned log2_max_frame_num_minus4;
    unsigned pic_order_cnt_type;
    unsigned log2_max_pic_order_cnt_lsb_minus4;
    unsigned delta_pic_order_always_zero_flag;
    int offset_for_non_ref_pic;
    int offset_for_top_to_bottom_field;
    unsigned num_ref_frames_in_pic_order_cnt_cycle;
    int offset_for_ref_frame[1];
    unsigned num_ref_frames;
    unsigned gaps_in_frame_num_value_allowed_flag;
    unsigned pic_width_in_mbs_minus1;
    unsigned pic_height_in_map_units_minus1;
    unsigned frame_mbs_only_flag;
    unsigned mb_adaptive_frame_field_flag;
    unsigned direct_8x8_inference_flag;
    unsigned frame_cropping_flag;
    unsigned frame_cropping_rect_left_offset;
    unsigned frame_cropping_rect_right_offset;
    unsigned frame_cropping_rect_top_offset;
    unsigned frame_cropping_rect_bottom_offset;
    unsigned vui_parameters_present_flag;
    vui_seq_parameters_t vui_seq_parameters;
};

struct pic_parameter_set_rbsp_t {
    unsigned pic_parameter_set_id;
    unsigned seq_parameter_set_id;
    unsigned entropy_coding_mode_flag;
    unsigned pic_order_present_flag;
    unsigned num_slice_groups_minus1;
    unsigned num_ref_idx_l0_active_minus1;
    unsigned num_ref_idx_l1_active_minus1;
    unsigned weighted_pred_flag;
    unsigned weighted_bipred_idc;
    int pic_init_qp_minus26;
    int pic_init_qs_minus26;
    int chroma_qp_index_offset;
    unsigned deblocking_filter_control_present_flag;
    unsigned constrained_intra_pred_flag;
    unsigned redundant_pic_cnt_present_flag;
};

class KV_Sequence {
public:
    KV_Sequence();
    ~KV_Sequence();
    KV_Sequence(const KV_Sequence&) = delete;
    KV_Sequence& operator=(const KV_Sequence&) = delete;

    // 0, 40 when no profile or level fits, 1001 when the SEI writer cannot be
    // allocated.
    int initEncoderParams(const KV_EncodingParams& params, int deltaPocFlag, int seiFlag);

    // Parameter set units (nal_ref_idc 3, four-byte start code); the caller
    // frees them. Null on failure (logged).
    NALU_t* GenerateSeq_parameter_set_NALU();
    NALU_t* GeneratePic_parameter_set_NALU();
    NALU_t* GenerateSei_Messages_NALU(bool idr, int initialDelay, int delayOffset, int cpbRemovalDelay,
                                      int dpbOutputDelay);

    // RBSP writers into m_bitstream; RBSP length in bytes.
    int GenerateSeq_parameter_set_rbsp();
    int GeneratePic_parameter_set_rbsp();

    int profile_idc = 0;
    int level_idc = 0;
    int m_profileIndex = 3;  // 0 baseline, 1 main, 2 extended, 3 none
    int m_levelIndex = 15;
    int constrained_set0_flag = 0;
    int constrained_set1_flag = 0;
    int constrained_set2_flag = 0;
    int m_maxSubMbLimit = 0;  // 576 or 0, handed to the slices
    pic_parameter_set_rbsp_t m_pps{};
    seq_parameter_set_rbsp_t m_sps{};
    bool m_sei = false;
    KV_SeiMessageNalu* m_seiWriter = nullptr;

private:
    int checkProfileAndLevel(const KV_EncodingParams& params);
    void checkProfileCompabilities(const KV_EncodingParams& params);
    int checkProfile(const KV_EncodingParams& params);
    int checkLevel(const KV_EncodingParams& params);
    void FillSpsParameterSetStructuresVuiAspecRatio(const KV_EncodingParams& params);
    void FillSpsParameterSetStructuresVuiSei(const KV_EncodingParams& params);
    void FillSpsParameterSetStructuresVui();
    void FillSpsParameterStructureCropping(const KV_EncodingParams& params);
    void FillSpsParameterStructure(const KV_EncodingParams& params, int deltaPocFlag);
    void FillPpsParameterSetStructures(const KV_EncodingParams& params);
    void GenerateVUI_parameter_set_rbsp();
    void GenerateHDR_parameter_set_rbsp(const hrd_parameters_t& hrd);
    NALU_t* generateParameterSetNalu(bool sequence);

    KV_Bitstream* m_bitstream = nullptr;  // temporary writer of the RBSP writers
    unsigned m_clockTick = 1000;
    unsigned m_bitRateValueMinus1 = 0;
    unsigned m_cpbSizeValueMinus1 = 0;
    unsigned m_cbrFlag = 0;
};
