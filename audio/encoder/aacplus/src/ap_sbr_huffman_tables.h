// SBR and parametric-stereo Huffman codebooks of ISO/IEC 14496-3, indexed by
// value + offset.
#pragma once

#include <cstdint>

#include "ap_aac_shared.h"  // AP_HuffmanCodebook, f_huffman_env_3_0dB

// SBR (offsets: level 60 at 1.5 dB, 31 at 3.0 dB; balance 24 or 12; noise
// level 31, noise balance 12).
extern const AP_HuffmanCodebook t_huffman_env_1_5dB;
extern const AP_HuffmanCodebook f_huffman_env_1_5dB;
extern const AP_HuffmanCodebook t_huffman_env_bal_1_5dB;
extern const AP_HuffmanCodebook f_huffman_env_bal_1_5dB;
extern const AP_HuffmanCodebook t_huffman_env_3_0dB;
extern const AP_HuffmanCodebook t_huffman_env_bal_3_0dB;
extern const AP_HuffmanCodebook f_huffman_env_bal_3_0dB;
extern const AP_HuffmanCodebook t_huffman_noise_3_0dB;
extern const AP_HuffmanCodebook t_huffman_noise_bal_3_0dB;

// Parametric stereo (offsets: IID 14, fine IID 30, ICC 7).
extern const AP_HuffmanCodebook AP_PS_IID_FINE_DF;
extern const AP_HuffmanCodebook AP_PS_IID_FINE_DT;
extern const AP_HuffmanCodebook AP_PS_IID_DF;
extern const AP_HuffmanCodebook AP_PS_IID_DT;
extern const AP_HuffmanCodebook AP_PS_ICC_DF;
extern const AP_HuffmanCodebook AP_PS_ICC_DT;
