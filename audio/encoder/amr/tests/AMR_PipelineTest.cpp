// Speech encoder frame pipeline: parameter vectors, input masking,
// pre-processing state, open-loop lags.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AMR_SpeechEncoder.h"
#include "QM_SpeechFixture.h"
#include "AMR_Tables.h"

using namespace amrnb;

namespace {

constexpr int16_t kSentinel = -32768;

struct SpeechEncoder {
    explicit SpeechEncoder(int dtx) : st(Speech_Encode_Frame_init(dtx)) {}
    ~SpeechEncoder() { Speech_Encode_Frame_release(&st); }
    SpeechEncoder(const SpeechEncoder&) = delete;
    SpeechEncoder& operator=(const SpeechEncoder&) = delete;
    Speech_Encode_FrameState* st;
};

std::vector<int16_t> frameOf(const std::vector<float>& s, int frame)
{
    std::vector<int16_t> out(160);
    for (int i = 0; i < 160; ++i)
        out[static_cast<size_t>(i)] = static_cast<int16_t>(s[static_cast<size_t>(frame * 160 + i)]);
    return out;
}

}  // namespace

TEST(AmrPipeline, ParameterVectorLengthPerMode)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(0.5);
    const int expected[8] = {17, 19, 19, 19, 19, 23, 39, 57};
    for (int mode = 0; mode < 8; ++mode) {
        SpeechEncoder enc(0);
        for (int f = 0; f < 20; ++f) {
            std::vector<int16_t> in = frameOf(speech, f);
            int16_t params[64];
            std::fill(std::begin(params), std::end(params), kSentinel);
            int used = 0;
            Speech_Encode_Frame(enc.st, static_cast<AmrMode>(mode), in.data(), params, &used);
            EXPECT_EQ(used, mode);
            int written = 0;
            while (written < 64 && params[written] != kSentinel)
                ++written;
            ASSERT_EQ(written, expected[mode]) << "mode " << mode << " frame " << f;
            // Every value fits the bit width its frame slot gives it.
            const uint8_t* widths = amrParamWidths(mode);
            for (int i = 0; i < written; ++i) {
                ASSERT_GE(params[i], 0);
                ASSERT_LT(params[i], 1 << widths[i]) << "mode " << mode << " param " << i;
            }
            if (mode == kMode475) {
                // The joint gain index of subframes 1-2 sits in position 7
                // (an 8-bit value), filled after the second subframe.
                EXPECT_LT(params[6], 256);
                EXPECT_LT(params[15], 256);
            }
        }
    }
}

TEST(AmrPipeline, LowThreeBitsAreIgnoredAndClearedInPlace)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(0.5);
    SpeechEncoder a(0), b(0);
    for (int f = 0; f < 20; ++f) {
        std::vector<int16_t> noisy = frameOf(speech, f);
        std::vector<int16_t> clean = noisy;
        for (size_t i = 0; i < 160; ++i) {
            clean[i] = static_cast<int16_t>(clean[i] & 0xfff8);
            noisy[i] = static_cast<int16_t>(clean[i] | static_cast<int16_t>((i * 5 + f) & 7));
        }
        int16_t pa[57], pb[57];
        int ua = 0, ub = 0;
        Speech_Encode_Frame(a.st, kMode122, noisy.data(), pa, &ua);
        Speech_Encode_Frame(b.st, kMode122, clean.data(), pb, &ub);
        ASSERT_EQ(std::memcmp(pa, pb, sizeof(pa)), 0) << "frame " << f;
        ASSERT_EQ(noisy, clean);
    }
}

TEST(AmrPipeline, PreProcessingOfZerosAndOfDc)
{
    AmrPreProcessState* pre = nullptr;
    ASSERT_EQ(Pre_Process_init(&pre), 0);
    std::vector<int16_t> zeros(160, 0);
    float out[160];
    for (int f = 0; f < 3; ++f)
        Pre_Process(pre, zeros.data(), out);
    EXPECT_EQ(pre->y1, 0.0f);
    EXPECT_EQ(pre->y2, 0.0f);
    EXPECT_EQ(pre->x0, 0.0f);
    EXPECT_EQ(pre->x1, 0.0f);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    // A constant input decays: the filter has a zero at DC.
    std::vector<int16_t> dc(160, 4000);
    for (int f = 0; f < 25; ++f)
        Pre_Process(pre, dc.data(), out);
    EXPECT_LT(std::fabs(out[159]), 1.0f);
    EXPECT_EQ(Pre_Process_reset(pre), 0);
    EXPECT_EQ(pre->y1, 0.0f);
    Pre_Process_exit(&pre);
    EXPECT_EQ(pre, nullptr);
    EXPECT_EQ(Pre_Process_init(nullptr), -1);
    EXPECT_EQ(Pre_Process_reset(nullptr), -1);
    EXPECT_EQ(Speech_Encode_Frame_reset(nullptr, 0), -1);
}

TEST(AmrPipeline, OneLagPerFrameModesGiveEqualHalves)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(1.0);
    for (AmrMode mode : {kMode475, kMode515, kMode74}) {
        AmrCoderState* st = new AmrCoderState;
        coderStateReset(st, 0);
        int differing = 0;
        for (int f = 0; f < 40; ++f) {
            // Shift in a new frame at half scale, as the pre-processing gives.
            std::memmove(st->oldSpeech, st->oldSpeech + 160, 160 * sizeof(float));
            for (int i = 0; i < 160; ++i)
                st->oldSpeech[160 + i] = 0.5f * speech[static_cast<size_t>(f * 160 + i)];
            float aLp[44] = {}, aUnq[44], aQ[44], lspNew[10];
            int16_t params[8];
            lpAnalysis(mode, st->oldSpeech, aLp);
            lspStep(&st->lsp, mode, mode, aLp, aUnq, aQ, lspNew, params);
            int32_t lags[2] = {0, 0};
            openLoopStage(st, mode, aUnq, lags);
            for (int32_t lag : lags) {
                EXPECT_GE(lag, 20);
                EXPECT_LE(lag, 143);
            }
            if (mode == kMode74) {
                differing += lags[0] != lags[1];
            } else {
                EXPECT_EQ(lags[0], lags[1]) << "mode " << mode << " frame " << f;
            }
            std::memmove(st->oldWsp, st->oldWsp + 160, 143 * sizeof(float));
        }
        if (mode == kMode74) {
            EXPECT_GT(differing, 0);  // two searches per frame do differ
        }
        delete st;
    }
}

TEST(AmrPipeline, FreshStateHoldsTheInitialValues)
{
    AmrCoderState* st = new AmrCoderState;
    std::memset(st, 0x7f, sizeof(*st));
    coderStateReset(st, 1);
    for (int32_t lag : st->oldLags)
        EXPECT_EQ(lag, 40);
    EXPECT_EQ(st->olWeight.medianLag, 40);
    EXPECT_EQ(st->olWeight.adaptiveWeight, 0.0f);
    EXPECT_EQ(st->lsp.lspOld[0], 0.9595f);
    EXPECT_EQ(st->lsp.lspOldQ[9], -0.9595f);
    for (int16_t p : st->gain.past)
        EXPECT_EQ(p, 783);
    EXPECT_EQ(st->dtx, 1);
    EXPECT_EQ(st->sharp, 0.0f);
    for (float v : st->oldExc)
        ASSERT_EQ(v, 0.0f);
    delete st;
}

TEST(AmrPipeline, SidFrameClearsTheExcitationMemories)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(1.0);
    SpeechEncoder enc(1);
    int16_t params[57];
    for (int f = 0; f < 30; ++f) {
        std::vector<int16_t> in = frameOf(speech, f);
        int used = 0;
        Speech_Encode_Frame(enc.st, kMode122, in.data(), params, &used);
    }
    int used = 0;
    int f = 0;
    for (; f < 40 && used != kModeSid; ++f) {
        std::vector<int16_t> silence(160, 0);
        used = 0;
        Speech_Encode_Frame(enc.st, kMode122, silence.data(), params, &used);
    }
    ASSERT_EQ(used, kModeSid);
    const AmrCoderState* st = enc.st->cod;
    for (float v : st->oldExc)
        ASSERT_EQ(v, 0.0f);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(st->memW0[i], 0.0f);
        EXPECT_EQ(st->memErr[i], 0.0f);
        EXPECT_EQ(st->lsp.pastResidual[i], 0.0f);
        EXPECT_EQ(st->lsp.lspOld[i], st->lsp.lspOldQ[i]);
    }
    EXPECT_EQ(st->prevLag, 0);
    EXPECT_EQ(st->sharp, 0.0f);
    // Comfort noise sets the gain predictor to the SID energy.
    for (int16_t p : st->gain.past) {
        EXPECT_GE(p, 736);
        EXPECT_LE(p, 782);
    }
}
