// 23.85 kbit/s high band of TS 26.190 clause 5.11: the 16 quantised gains of
// the 6.4-7 kHz band and the 31-tap 6-7 kHz band-pass at 16 kHz (symmetric,
// centre tap 0.675).
#include "WB_Tables.h"

namespace amrwb {

const float kHighBandGains[16] = {
    0.2212f, 0.2852f, 0.3416f, 0.3954f, 0.4532f, 0.5114f, 0.5691f, 0.6265f,
    0.6842f, 0.745f,  0.8173f, 0.906f,  1.0236f, 1.1996f, 1.4825f, 1.9976f,
};

const float kHighBandPass[31] = {
    -0.001005f, 0.001428f, 0.000965f, -0.000863f, -0.011296f, 0.034231f, -0.043397f, 0.0f,
    0.115906f, -0.271028f, 0.376868f, -0.335243f, 0.108276f, 0.237003f, -0.549363f, 0.675f,
    -0.549363f, 0.237003f, 0.108276f, -0.335243f, 0.376868f, -0.271028f, 0.115906f, 0.0f,
    -0.043397f, 0.034231f, -0.011296f, -0.000863f, 0.000965f, 0.001428f, -0.001005f,
};

}  // namespace amrwb
