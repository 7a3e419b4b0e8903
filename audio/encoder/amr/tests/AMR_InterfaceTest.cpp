// Encoder interface: IF2 frame sizes, homing, SID / no-data schedule.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AMR_Interface.h"
#include "QM_SpeechFixture.h"
#include "AMR_Tables.h"

using namespace amrnb;

namespace {

struct EncoderHandle {
    explicit EncoderHandle(int dtx) : st(Encoder_Interface_init(dtx)) {}
    ~EncoderHandle() { Encoder_Interface_release(st); }
    EncoderHandle(const EncoderHandle&) = delete;
    EncoderHandle& operator=(const EncoderHandle&) = delete;
    enc_interface_State* st;
};

std::vector<int16_t> fixtureFrame(const std::vector<float>& s, int frame)
{
    std::vector<int16_t> out(160);
    for (int i = 0; i < 160; ++i)
        out[static_cast<size_t>(i)] = static_cast<int16_t>(s[static_cast<size_t>(frame * 160 + i)]);
    return out;
}

// Reads the parameter vector back out of an IF2 frame through the bit order.
std::vector<int16_t> unpackIf2(const uint8_t* frame, int mode)
{
    std::vector<int16_t> params(static_cast<size_t>(kParamCount[mode]), 0);
    const AmrBitOrderEntry* order = amrBitOrder(mode);
    for (int i = 0; i < kModeBits[mode]; ++i) {
        const int p = i + 4;
        if ((frame[p >> 3] >> (p & 7)) & 1)
            params[static_cast<size_t>(order[i].param)] |= order[i].mask;
    }
    return params;
}

int encodeFrame(enc_interface_State* st, int mode, std::vector<int16_t> in, uint8_t* out)
{
    return Encoder_Interface_encode(st, static_cast<AmrMode>(mode), in.data(), out, 0);
}

}  // namespace

TEST(AmrInterface, SpeechFramesHaveTheIf2SizeOfTheirMode)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(1.0);
    for (int mode = 0; mode < 8; ++mode) {
        EncoderHandle enc(0);
        ASSERT_NE(enc.st, nullptr);
        std::vector<uint8_t> used(32, 0);
        for (int f = 0; f < 50; ++f) {
            uint8_t frame[32];
            const int n = encodeFrame(enc.st, mode, fixtureFrame(speech, f), frame);
            ASSERT_EQ(n, kIf2FrameBytes[mode]) << "mode " << mode;
            ASSERT_EQ(frame[0] & 0x0F, mode);
            for (int i = 0; i < n; ++i)
                used[static_cast<size_t>(i)] |= frame[i];
        }
        // Every frame bit position is reached (mode 4 and the others fill
        // their bytes except for the padding of the last one).
        const int bits = 4 + kModeBits[mode];
        for (int p = 4; p < bits; ++p)
            EXPECT_TRUE((used[static_cast<size_t>(p >> 3)] >> (p & 7)) & 1) << "mode " << mode << " bit " << p;
        for (int p = bits; p < 8 * kIf2FrameBytes[mode]; ++p)
            EXPECT_FALSE((used[static_cast<size_t>(p >> 3)] >> (p & 7)) & 1) << "padding " << p;
        if (mode == 4) {
            EXPECT_EQ(bits, 152);
        }
    }
}

TEST(AmrInterface, HomingFrameAnswersWithHomingParametersAndResets)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(1.0);
    const std::vector<int16_t> homing(160, 8);
    for (int mode = 0; mode < 8; ++mode) {
        EncoderHandle used(0), fresh(0);
        uint8_t frame[32], expect[32];
        for (int f = 10; f < 20; ++f)
            encodeFrame(used.st, mode, fixtureFrame(speech, f), frame);

        ASSERT_EQ(encodeFrame(used.st, mode, homing, frame), kIf2FrameBytes[mode]);
        const std::vector<int16_t> params = unpackIf2(frame, mode);
        const int16_t* lead = amrHomingParams(mode);
        for (int i = 0; i < kParamCount[mode]; ++i) {
            const int16_t want = i < kHomingParamCount[mode] ? lead[i] : 0;
            EXPECT_EQ(params[static_cast<size_t>(i)], want) << "mode " << mode << " param " << i;
        }

        // After the homing frame the encoder codes like a fresh one.
        for (int f = 20; f < 24; ++f) {
            const int n = encodeFrame(used.st, mode, fixtureFrame(speech, f), frame);
            ASSERT_EQ(encodeFrame(fresh.st, mode, fixtureFrame(speech, f), expect), n);
            EXPECT_EQ(std::memcmp(frame, expect, static_cast<size_t>(n)), 0) << "mode " << mode;
        }
    }
}

TEST(AmrInterface, AlmostHomingFrameIsCodedNormally)
{
    std::vector<int16_t> nearly(160, 8);
    nearly[97] = 9;
    EncoderHandle enc(0), homed(0);
    uint8_t a[32], b[32];
    const int n = encodeFrame(enc.st, 7, nearly, a);
    encodeFrame(homed.st, 7, std::vector<int16_t>(160, 8), b);
    ASSERT_EQ(n, 31);
    EXPECT_NE(std::memcmp(a, b, 31), 0);
    // Coded as speech: the LSF indices are those of a real analysis, not the
    // homing values.
    const std::vector<int16_t> params = unpackIf2(a, 7);
    const int16_t* lead = amrHomingParams(7);
    bool differs = false;
    for (int i = 0; i < kHomingParamCount[7]; ++i)
        differs |= params[static_cast<size_t>(i)] != lead[i];
    EXPECT_TRUE(differs);
}

TEST(AmrInterface, DtxScheduleOnSilence)
{
    EncoderHandle enc(1);
    std::vector<int> sizes;
    for (int f = 0; f < 100; ++f) {
        uint8_t frame[32];
        const int n = encodeFrame(enc.st, 7, std::vector<int16_t>(160, 0), frame);
        sizes.push_back(n);
        const int frameNo = f + 1;
        if (frameNo <= 7) {
            ASSERT_EQ(n, 31) << frameNo;
            EXPECT_EQ(frame[0] & 0x0F, 7);
        } else if (frameNo == 8 || (frameNo >= 11 && (frameNo - 11) % 8 == 0)) {
            ASSERT_EQ(n, 6) << frameNo;
            EXPECT_EQ(frame[0] & 0x0F, 8);
            EXPECT_EQ(frame[5], 7);  // requested mode
            EXPECT_EQ((frame[4] >> 7) & 1, frameNo == 8 ? 0 : 1) << "SID type of frame " << frameNo;
        } else {
            ASSERT_EQ(n, 1) << frameNo;
            EXPECT_EQ(frame[0], 0x0F);
        }
    }
}

TEST(AmrInterface, WithoutDtxEveryFrameIsSpeech)
{
    EncoderHandle enc(0);
    for (int f = 0; f < 40; ++f) {
        uint8_t frame[32];
        ASSERT_EQ(encodeFrame(enc.st, 2, std::vector<int16_t>(160, 0), frame), 16);
        ASSERT_EQ(frame[0] & 0x0F, 2);
    }
}

TEST(AmrInterface, SingleActiveFrameInSilenceRestartsTheSidCycle)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(1.0);
    EncoderHandle enc(1);
    uint8_t frame[32];
    for (int f = 0; f < 30; ++f)
        encodeFrame(enc.st, 7, std::vector<int16_t>(160, 0), frame);
    // One loud frame re-arms the DTX hangover (7); with the elapsed count
    // just reset by the SID frames the hangover frames are already comfort
    // noise, so the schedule restarts with SID_FIRST as soon as the detector
    // (whose band sums reach 40 samples back) turns inactive.
    ASSERT_EQ(encodeFrame(enc.st, 7, fixtureFrame(speech, 12), frame), 31);
    std::vector<int> sizes, sidType;
    for (int f = 0; f < 13; ++f) {
        const int n = encodeFrame(enc.st, 7, std::vector<int16_t>(160, 0), frame);
        sizes.push_back(n);
        sidType.push_back(n == 6 ? (frame[4] >> 7) & 1 : -1);
    }
    EXPECT_EQ(sizes, (std::vector<int>{31, 6, 1, 1, 6, 1, 1, 1, 1, 1, 1, 1, 6}));
    EXPECT_EQ(sidType, (std::vector<int>{-1, 0, -1, -1, 1, -1, -1, -1, -1, -1, -1, -1, 1}));
}
