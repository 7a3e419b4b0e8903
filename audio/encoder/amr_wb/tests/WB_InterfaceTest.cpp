// Encoder interface: homing frames, parameter lists, DTX hangover and SID
// schedule at the parameter level.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QM_SpeechFixture.h"
#include "WB_Interface.h"
#include "WB_SpeechEncoder.h"
#include "WB_Tables.h"

namespace {

std::vector<int16_t> speech16k(double seconds)
{
    const std::vector<float> f = qm_test::SpeechFixture::generate(seconds, 16000);
    std::vector<int16_t> s(f.size());
    for (size_t i = 0; i < f.size(); ++i)
        s[i] = static_cast<int16_t>(f[i]);
    return s;
}

// The IF2 frame of a parameter list, to compare against the packer.
std::vector<uint8_t> encodeFrames(amrwb::WbInterfaceState* st, int mode, const int16_t* pcm, int frames)
{
    std::vector<uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        int16_t frame[320];
        std::memcpy(frame, pcm + 320 * f, sizeof frame);
        uint8_t if2[100];
        const int n = amrwb::WbInterface_encode(st, mode, frame, if2, 0);
        out.insert(out.end(), if2, if2 + n);
    }
    return out;
}

}  // namespace

TEST(AmrWbInterface, HomingFrameGivesHomingParametersAndResets)
{
    const std::vector<int16_t> speech = speech16k(0.4);
    for (int mode = 0; mode < amrwb::kModeCount; ++mode) {
        SCOPED_TRACE(mode);
        amrwb::WbInterfaceState* st = amrwb::WbInterface_create();
        encodeFrames(st, mode, speech.data(), 10);
        int16_t homing[320];
        for (int16_t& v : homing)
            v = 8;
        uint8_t if2[100], expected[100];
        const int n = amrwb::WbInterface_encode(st, mode, homing, if2, 0);
        ASSERT_EQ(amrwb::WbInterface_packSpeech(mode, amrwb::kModeLayouts[mode].homing, expected), n);
        EXPECT_EQ(std::memcmp(if2, expected, static_cast<size_t>(n)), 0);
        // The next frames equal those of a fresh encoder.
        amrwb::WbInterfaceState* fresh = amrwb::WbInterface_create();
        EXPECT_EQ(encodeFrames(st, mode, speech.data(), 6), encodeFrames(fresh, mode, speech.data(), 6));
        // 319 eights and one 9 are coded normally.
        homing[200] = 9;
        amrwb::WbInterface_encode(st, mode, homing, if2, 0);
        EXPECT_NE(std::memcmp(if2, expected, static_cast<size_t>(n)), 0);
        amrwb::WbInterface_release(fresh);
        amrwb::WbInterface_release(st);
    }
}

TEST(AmrWbInterface, ParameterCountsAndVadFlagFirst)
{
    const int counts[9] = {18, 32, 36, 36, 36, 52, 52, 52, 56};
    const int bits[9] = {132, 177, 253, 285, 317, 365, 397, 461, 477};
    const std::vector<int16_t> speech = speech16k(0.3);
    for (int mode = 0; mode < 9; ++mode) {
        EXPECT_EQ(amrwb::WbParameterCount(mode), counts[mode]);
        EXPECT_EQ(amrwb::kModeLayouts[mode].params, counts[mode]);
        EXPECT_EQ(amrwb::kModeLayouts[mode].bits, bits[mode]);
        amrwb::WbEncoderState* st = nullptr;
        ASSERT_EQ(amrwb::WbSpeechEncoder_init(&st), 0);
        for (int f = 0; f < 15; ++f) {
            int16_t prm[64];
            for (int16_t& p : prm)
                p = -7;
            int16_t* at = prm;
            int m = mode;
            amrwb::WbSpeechEncoder_encode(&m, speech.data() + 320 * f, &at, st, 0);
            ASSERT_EQ(m, mode);
            ASSERT_EQ(at - prm, counts[mode]);
            EXPECT_TRUE(prm[0] == 0 || prm[0] == 1);
            for (int i = 0; i < counts[mode]; ++i) {
                EXPECT_GE(prm[i], 0) << mode << "/" << i;
                EXPECT_LT(prm[i], 1 << amrwb::kModeLayouts[mode].widths[i]) << mode << "/" << i;
            }
            // Silence at the start gives VAD 0, speech later 1.
            if (f == 0)
                EXPECT_EQ(prm[0], 0);
        }
        amrwb::WbSpeechEncoder_close(st);
    }
    EXPECT_EQ(amrwb::WbParameterCount(amrwb::kModeComfortNoise), 7);
}

TEST(AmrWbInterface, PitchIndexWidths)
{
    struct Case {
        int mode;
        int widths[4];
        bool ltp;
    };
    const Case cases[] = {{0, {8, 5, 5, 5}, false}, {1, {8, 5, 8, 5}, false}, {2, {9, 6, 9, 6}, true},
                          {8, {9, 6, 9, 6}, true}};
    for (const Case& c : cases) {
        const amrwb::ModeLayout& m = amrwb::kModeLayouts[c.mode];
        const int isf = c.mode == 0 ? 5 : 7;
        const int perSubframe = (m.params - 1 - isf) / 4;
        for (int k = 0; k < 4; ++k) {
            const int at = 1 + isf + k * perSubframe;
            EXPECT_EQ(m.widths[at], c.widths[k]) << c.mode << "/" << k;
            if (c.ltp)
                EXPECT_EQ(m.widths[at + 1], 1);
            EXPECT_EQ(m.widths[at + perSubframe - (c.mode == 8 ? 2 : 1)], c.mode <= 1 ? 6 : 7);
        }
    }
}

TEST(AmrWbInterface, FullResetEqualsFreshEncoder)
{
    const std::vector<int16_t> speech = speech16k(0.6);
    amrwb::WbEncoderState* used = nullptr;
    amrwb::WbEncoderState* fresh = nullptr;
    ASSERT_EQ(amrwb::WbSpeechEncoder_init(&used), 0);
    ASSERT_EQ(amrwb::WbSpeechEncoder_init(&fresh), 0);
    for (int f = 0; f < 10; ++f) {
        int16_t prm[64];
        int16_t* at = prm;
        int m = 8;
        amrwb::WbSpeechEncoder_encode(&m, speech.data() + 320 * f, &at, used, 1);
    }
    amrwb::WbSpeechEncoder_reset(used, 1);
    for (int f = 10; f < 30; ++f) {
        int16_t a[64], b[64];
        int16_t* pa = a;
        int16_t* pb = b;
        int ma = 8, mb = 8;
        amrwb::WbSpeechEncoder_encode(&ma, speech.data() + 320 * f, &pa, used, 1);
        amrwb::WbSpeechEncoder_encode(&mb, speech.data() + 320 * f, &pb, fresh, 1);
        ASSERT_EQ(ma, mb);
        ASSERT_EQ(pa - a, pb - b);
        EXPECT_EQ(std::memcmp(a, b, static_cast<size_t>(pa - a) * sizeof(int16_t)), 0) << f;
    }
    amrwb::WbSpeechEncoder_close(used);
    amrwb::WbSpeechEncoder_close(fresh);
}

TEST(AmrWbInterface, ComfortNoiseAfterHangover)
{
    amrwb::WbEncoderState* st = nullptr;
    ASSERT_EQ(amrwb::WbSpeechEncoder_init(&st), 0);
    const int16_t silence[320] = {};
    const std::vector<int16_t> speech = speech16k(1.2);
    auto frame = [&](const int16_t* pcm) {
        int16_t prm[64];
        int16_t* at = prm;
        int m = 8;
        amrwb::WbSpeechEncoder_encode(&m, pcm, &at, st, 1);
        if (m == amrwb::kModeComfortNoise)
            EXPECT_EQ(at - prm, 7);
        return m;
    };
    for (int f = 1; f <= 7; ++f) {
        EXPECT_EQ(frame(silence), 8) << f;
        EXPECT_EQ(st->dtx->hangoverCount, 7 - f);
    }
    EXPECT_EQ(frame(silence), amrwb::kModeComfortNoise);
    EXPECT_EQ(st->dtx->elapsedCount, 0);
    amrwb::WbSpeechEncoder_close(st);
}
