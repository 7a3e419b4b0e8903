#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "WB_Interface.h"

TEST(AmrWbSmoke, EncodesAllModes)
{
    for (int mode = 0; mode < 9; ++mode) {
        amrwb::WbInterfaceState* st = amrwb::WbInterface_create();
        ASSERT_NE(st, nullptr);
        uint8_t if2[100];
        for (int f = 0; f < 20; ++f) {
            int16_t pcm[320];
            for (int i = 0; i < 320; ++i)
                pcm[i] = static_cast<int16_t>(3000 * std::sin(0.08 * (f * 320 + i)));
            EXPECT_EQ(amrwb::WbInterface_encode(st, mode, pcm, if2, 0), amrwb::kIf2FrameBytes[mode]);
        }
        amrwb::WbInterface_release(st);
    }
}
