// The three tonality-correction tools: noise-floor estimator,
// inverse-filtering detector and missing-harmonics detector.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ap_internal.h"

namespace {

// ---- Noise floor ----

const int32_t kZeroOffsets[5] = {0, 0, 0, 0, 0};

// Quota rows of `count` estimates, every entry `value`.
struct Quotas {
    std::vector<float> store;
    std::vector<float*> rows;
    explicit Quotas(int count = 5, float value = 0.0f) : store(count * 64, value), rows(count)
    {
        for (int e = 0; e < count; ++e)
            rows[e] = &store[e * 64];
    }
};

struct Signs {
    std::vector<int32_t> store;
    std::vector<int32_t*> rows;
    explicit Signs(int count = 5) : store(count * 64, 1), rows(count)
    {
        for (int e = 0; e < count; ++e)
            rows[e] = &store[e * 64];
    }
};

std::vector<int32_t> Identity()
{
    std::vector<int32_t> s(64);
    for (int k = 0; k < 64; ++k)
        s[k] = k;
    return s;
}

TEST(SbrNoiseFloor, BandTable)
{
    // kx 8, k2 32, 12 low bands of 2: two bands per octave give N = 4 with
    // indices 0, 3, 6, 9, 12.
    int32_t low[13];
    for (int i = 0; i <= 12; ++i)
        low[i] = 8 + 2 * i;
    AP_NoiseFloorEstimator* est = nullptr;
    ASSERT_EQ(nullptr, AP_CreateNoiseFloorEstimator(&est, 6, low, 12, 2, kZeroOffsets, 16, 0));
    EXPECT_EQ(4, est->noiseBandCount);
    EXPECT_EQ(std::vector<int>({8, 14, 20, 26, 32}), std::vector<int>(est->noiseBandTable, est->noiseBandTable + 5));
    EXPECT_FLOAT_EQ(4.0f, est->levelCap);
    EXPECT_FLOAT_EQ(0.25f, est->ratioWeight);
    EXPECT_EQ(2, est->modeLimit);
    EXPECT_EQ(4, est->smoothRows);
    AP_FreeNoiseFloorEstimator(est);

    // bs_noise_bands 0: one band.
    est = nullptr;
    ASSERT_EQ(nullptr, AP_CreateNoiseFloorEstimator(&est, 6, low, 12, 0, kZeroOffsets, 16, 1));
    EXPECT_EQ(1, est->noiseBandCount);
    EXPECT_FLOAT_EQ(1.0f, est->ratioWeight);
    EXPECT_EQ(1, est->modeLimit);
    AP_FreeNoiseFloorEstimator(est);

    // kx 8, k2 64: 6 bands at two per octave, more than the syntax and the
    // offsets allow.
    int32_t wide[29];
    for (int i = 0; i <= 28; ++i)
        wide[i] = 8 + 2 * i;
    est = reinterpret_cast<AP_NoiseFloorEstimator*>(wide);
    EXPECT_NE(nullptr, AP_CreateNoiseFloorEstimator(&est, 6, wide, 28, 2, kZeroOffsets, 16, 0));
    EXPECT_EQ(reinterpret_cast<AP_NoiseFloorEstimator*>(wide), est);  // *out untouched
    // No low bands.
    EXPECT_NE(nullptr, AP_CreateNoiseFloorEstimator(&est, 6, low, 0, 2, kZeroOffsets, 16, 0));
}

struct NoiseFixture {
    int32_t low[13];
    AP_NoiseFloorEstimator* est = nullptr;
    AP_SbrFrameInfo info{};
    NoiseFixture(int noiseBands = 2)
    {
        for (int i = 0; i <= 12; ++i)
            low[i] = 8 + 2 * i;
        EXPECT_EQ(nullptr, AP_CreateNoiseFloorEstimator(&est, 6, low, 12, noiseBands, kZeroOffsets, 16, 0));
        info.envCount = 1;
        info.borders[1] = 16;
        info.noiseEnvCount = 1;
        info.noiseBorders[1] = 16;
    }
    ~NoiseFixture() { AP_FreeNoiseFloorEstimator(est); }
    std::vector<float> Run(const Quotas& q, const std::vector<int32_t>& source, int transient, int invf = 3,
                           int missing = 0)
    {
        std::vector<float> levels(10, -1.0f);
        std::vector<int32_t> invfLevels(10, invf);
        AP_EstimateNoiseFloor(est, &info, levels.data(), q.rows.data(), source.data(), missing, 0, 2, 5, transient,
                              invfLevels.data(), 0);
        return levels;
    }
};

double Log2(double x)
{
    return std::log(x) * 1.4426950216293335;
}

TEST(SbrNoiseFloor, Levels)
{
    NoiseFixture f;
    const auto id = Identity();
    // Silence: mIn = mSbr = 101.593666, level 1 / 101.593666.
    auto levels = f.Run(Quotas(5, 0.0f), id, 1);
    EXPECT_NEAR(6.0 - Log2(1.0 / 101.593666), levels[0], 1e-4);

    // A patch as tonal as the input: ratio 1, level 1 / mIn.
    levels = f.Run(Quotas(5, 10.0f), id, 1);
    EXPECT_NEAR(6.0 + Log2(10.0), levels[0], 1e-4);

    // Noise band 1 (QMF 14..19) copied from a far more tonal QMF band 2:
    // ratio mSbr x 0.25 / mIn.
    Quotas q(5, 10.0f);
    std::vector<int32_t> source = id;
    for (int k = 14; k < 32; ++k)
        source[k] = 2;
    for (int e = 0; e < 5; ++e)
        q.rows[e][2] = 100.0f;
    levels = f.Run(q, source, 1);
    EXPECT_NEAR(6.0 - Log2(2.5 / 10.0), levels[1], 1e-4);
    // ... unless the inverse filtering already handles it (mode <= 2).
    levels = f.Run(q, source, 1, 2);
    EXPECT_NEAR(6.0 + Log2(10.0), levels[1], 1e-4);
    // ... and missing harmonics take the band maxima and no ratio.
    levels = f.Run(q, source, 1, 3, 1);
    EXPECT_NEAR(6.0 + Log2(10.0), levels[1], 1e-4);

    // A noisy input under a tonal patch: the level is capped at 4.
    Quotas noisy(5, 0.5f);
    for (int e = 0; e < 5; ++e)
        noisy.rows[e][2] = 100.0f;
    levels = f.Run(noisy, source, 1);
    EXPECT_NEAR(6.0 - 2.0, levels[1], 1e-5);
    for (int b = 0; b < f.est->noiseBandCount; ++b) {
        EXPECT_GE(levels[b], 6.0f - 2.0f - 1e-5f);
    }
}

TEST(SbrNoiseFloor, SmoothingAndTransientRestart)
{
    NoiseFixture f;
    const auto id = Identity();
    f.Run(Quotas(5, 10.0f), id, 1);  // every row 0.1
    // Without transient the newest row takes 1 / 20 and the weights mix them.
    auto levels = f.Run(Quotas(5, 20.0f), id, 0);
    const double mixed = (0.058578644 + 0.2 + 0.341421366) * 0.1 + 0.4 * 0.05;
    EXPECT_NEAR(6.0 - Log2(mixed), levels[0], 1e-4);
    // A transient fills every row with the new value.
    levels = f.Run(Quotas(5, 20.0f), id, 1);
    EXPECT_NEAR(6.0 + Log2(20.0), levels[0], 1e-4);
    for (int r = 1; r < 4; ++r)
        for (int b = 0; b < f.est->noiseBandCount; ++b)
            EXPECT_EQ(f.est->levelHistory[0][b], f.est->levelHistory[r][b]);

    // Two noise envelopes: one estimate each, written envelope after envelope.
    f.info.noiseEnvCount = 2;
    Quotas q(5, 10.0f);
    for (int k = 0; k < 64; ++k)
        q.rows[1][k] = 40.0f;
    levels = f.Run(q, id, 1);
    const int n = f.est->noiseBandCount;
    EXPECT_NEAR(6.0 + Log2(10.0), levels[0], 1e-4);
    EXPECT_NEAR(6.0 + Log2(40.0), levels[n], 1e-4);
}

// ---- Inverse filtering ----

struct InvFilt {
    AP_InvFiltDetector* det = nullptr;
    explicit InvFilt(int speech = 0)
    {
        const int32_t table[] = {14, 24, 47};
        EXPECT_EQ(nullptr, AP_CreateInvFiltDetector(&det, 0, table, 2, speech));
    }
    ~InvFilt() { AP_FreeInvFiltDetector(det); }
    // Sets the smoothed values for the wanted qSbr, qIn and en and decides.
    int Decide(double qSbr, double qIn, double en, int transient = 0, int band = 0)
    {
        AP_InvFiltBandValues& v = det->bands[band];
        v.smoothSbr = static_cast<float>(std::pow(2.0, qSbr / 3.0));
        v.smoothInput = static_cast<float>(std::pow(2.0, qIn / 3.0));
        v.meanEnergy = static_cast<float>(std::pow(2.0, en / 1.5));
        return AP_InvFiltDecide(det, band, transient);
    }
};

TEST(SbrInvFilt, TablesAsPrinted)
{
    const int speech[5][5] = {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}};
    const int general[5][5] = {{2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}};
    const int generalTransient[5][5] = {
        {1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}};
    for (int l = 0; l < 5; ++l)
        for (int t = 0; t < 5; ++t) {
            EXPECT_EQ(speech[l][t], AP_INVF_PARAMS_SPEECH.table[l][t]);
            EXPECT_EQ(speech[l][t], AP_INVF_PARAMS_SPEECH.transientTable[l][t]);
            EXPECT_EQ(general[l][t], AP_INVF_PARAMS_GENERAL.table[l][t]);
            EXPECT_EQ(generalTransient[l][t], AP_INVF_PARAMS_GENERAL.transientTable[l][t]);
        }
    EXPECT_EQ(0.125f, AP_INVF_SMOOTHING[2][0]);
    EXPECT_EQ(0.375f, AP_INVF_SMOOTHING[2][1]);
    EXPECT_EQ(0.5f, AP_INVF_SMOOTHING[2][2]);

    // Mid regions (qSbr 12, qIn 5: row 2, column 2) show the table choice.
    InvFilt general0(0), speech1(1);
    EXPECT_EQ(1, general0.Decide(12, 5, 0));
    EXPECT_EQ(2, speech1.Decide(12, 5, 0));
    InvFilt generalT(0);
    EXPECT_EQ(2, generalT.Decide(12, 5, 0, 1));
}

TEST(SbrInvFilt, Decisions)
{
    struct Case {
        double qSbr, qIn, en;
        int expected;
    } cases[] = {
        {0.0, 11.0, 0.0, 0},    // tonal input over a noisy patch
        {20.0, -1.0, -4.0, 3},  // noisy input over a tonal patch
        {20.0, 12.0, 0.0, 0},   // as tonal as the input
        {20.0, -1.0, -25.0, 0}, // quiet band: 3 - 4, floored at 0
        {20.0, -1.0, -12.0, 1}, // en region 2: offset -2
    };
    for (const Case& c : cases) {
        InvFilt f;
        EXPECT_EQ(c.expected, f.Decide(c.qSbr, c.qIn, c.en)) << c.qSbr << " " << c.qIn << " " << c.en;
    }
}

TEST(SbrInvFilt, Hysteresis)
{
    InvFilt f;
    f.Decide(5.0, 5.0, 0.0);
    EXPECT_EQ(1, f.det->lastPatchRegion[0]);
    f.Decide(10.5, 5.0, 0.0);  // border 10 raised to 11: stays in region 1
    EXPECT_EQ(1, f.det->lastPatchRegion[0]);
    f.Decide(9.5, 5.0, 0.0);
    EXPECT_EQ(1, f.det->lastPatchRegion[0]);
    f.Decide(11.5, 5.0, 0.0);
    EXPECT_EQ(2, f.det->lastPatchRegion[0]);
    f.Decide(9.5, 5.0, 0.0);  // border 10 lowered to 9: stays in region 2
    EXPECT_EQ(2, f.det->lastPatchRegion[0]);
    f.Decide(8.5, 5.0, 0.0);
    EXPECT_EQ(1, f.det->lastPatchRegion[0]);
    // The input quota has its own hysteresis.
    f.Decide(8.5, 7.5, 0.0);  // border 7 raised to 8 from region 2
    EXPECT_EQ(2, f.det->lastInputRegion[0]);
}

TEST(SbrInvFilt, SmoothedDetectorValues)
{
    InvFilt f;
    const auto id = Identity();
    const float energies[5] = {4.0f, 8.0f, 100.0f, 100.0f, 100.0f};
    const float values[3] = {8.0f, 16.0f, 32.0f};
    int32_t levels[2];
    for (float v : values) {
        Quotas q(5, v);
        AP_DetectInvFilt(f.det, q.rows.data(), energies, id.data(), 0, 2, 0, levels, 0);
    }
    EXPECT_FLOAT_EQ(0.125f * 8 + 0.375f * 16 + 0.5f * 32, f.det->bands[0].smoothInput);
    EXPECT_FLOAT_EQ(f.det->bands[0].smoothInput, f.det->bands[1].smoothSbr);
    EXPECT_FLOAT_EQ(6.0f, f.det->bands[0].meanEnergy);

    AP_InvFiltDetector* det = nullptr;
    const int32_t table[] = {14, 24, 47};
    EXPECT_NE(nullptr, AP_CreateInvFiltDetector(&det, 1, table, 2, 0));
    EXPECT_EQ(nullptr, det);
    AP_FreeInvFiltDetector(nullptr);
}

// ---- Missing harmonics ----

// 44100 Hz high table of the worked example and its patches.
const int32_t kHigh[] = {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47};
constexpr int kHighBands = 16;

struct Harmonics {
    AP_MissingHarmonicsDetector* det = nullptr;
    std::vector<int32_t> source = Identity();
    Quotas q;
    Signs s;
    std::vector<float> energies = std::vector<float>(64, 0.0f);
    int32_t add[48] = {};
    int32_t comp[48] = {};
    int32_t flag = 0;
    AP_SbrFrameInfo info{};
    explicit Harmonics(int rate = 44100)
    {
        EXPECT_EQ(nullptr, AP_CreateMissingHarmonicsDetector(&det, 2048, rate, kHigh, kHighBands, 64, 5, 3, 2, 0));
        // Patches 2..13 -> 14..25, 4..13 -> 26..35, 2..12 -> 36..46.
        for (int k = 14; k < 26; ++k)
            source[k] = k - 12;
        for (int k = 26; k < 36; ++k)
            source[k] = k - 22;
        for (int k = 36; k < 47; ++k)
            source[k] = k - 34;
        info.envCount = 1;
        info.borders[1] = 16;
    }
    ~Harmonics() { AP_FreeMissingHarmonicsDetector(det); }
    void Tone(int k, float quota)
    {
        for (int e = 0; e < 5; ++e)
            q.rows[e][k] = quota;
    }
    void Frame(int position, int transientFlag)
    {
        const int32_t transient[2] = {position, transientFlag};
        AP_DetectMissingHarmonics(det, q.rows.data(), s.rows.data(), source.data(), &info, transient, &flag, add,
                                  kHigh, kHighBands, comp, energies.data());
    }
};

TEST(SbrMissingHarmonics, Creation)
{
    Harmonics h44(44100), h32(32000);
    EXPECT_FLOAT_EQ(20.0f, h44.det->diffLimit);
    EXPECT_FLOAT_EQ(0.995f, h44.det->lowPassDrop);
    EXPECT_FLOAT_EQ(25.0f, h32.det->diffLimit);
    EXPECT_FLOAT_EQ(0.998f, h32.det->lowPassDrop);
    EXPECT_FLOAT_EQ(0.998f, h32.det->lowPassBelow);
    EXPECT_EQ(50, h44.det->maxCompensation);
    EXPECT_EQ(9, h44.det->transientWindow);
    AP_MissingHarmonicsDetector* det = nullptr;
    EXPECT_NE(nullptr, AP_CreateMissingHarmonicsDetector(&det, 2048, 44100, kHigh, 16, 64, 5, 3, 2, 1));
    EXPECT_EQ(nullptr, det);
    AP_FreeMissingHarmonicsDetector(nullptr);
}

TEST(SbrMissingHarmonics, ToneMissingFromThePatchIsFound)
{
    Harmonics h;
    h.Tone(40, 1000.0f);  // band 14 (39..42), source 6 quiet
    h.Frame(0, 1);        // a transient in this frame allows new detections
    EXPECT_EQ(1, h.flag);
    EXPECT_EQ(1, h.add[14]);
    for (int b = 0; b < kHighBands; ++b)
        EXPECT_EQ(b == 14 ? 1 : 0, h.add[b]) << b;
    // Kept in the next frame without transient, through its guide.
    h.Frame(0, 0);
    EXPECT_EQ(1, h.add[14]);

    // The same tone in the patch source: small tonal difference, not found.
    Harmonics both;
    both.Tone(40, 1000.0f);
    both.Tone(6, 1000.0f);
    both.Frame(0, 1);
    EXPECT_EQ(0, both.flag);
    EXPECT_EQ(0, both.add[14]);
}

TEST(SbrMissingHarmonics, NoNewHarmonicDuringAnUnhandledTransient)
{
    Harmonics h;
    h.Tone(40, 1000.0f);
    h.Frame(12, 1);  // 12 + 4 reaches the frame's last border: not handled
    EXPECT_EQ(0, h.flag);
    EXPECT_EQ(0, h.add[14]);
}

TEST(SbrMissingHarmonics, NeighbourDetectionsKeepThePreviousBand)
{
    // Frame 1 finds QMF 32 (band 11, 30..32); frame 2 also finds QMF 33
    // (band 12, 33..35), one QMF band away: band 11 stays, band 12 goes.
    Harmonics h;
    h.Tone(32, 1000.0f);
    h.Frame(0, 1);
    ASSERT_EQ(1, h.add[11]);
    h.Tone(33, 2000.0f);
    h.Frame(0, 1);
    EXPECT_EQ(1, h.add[11]);
    EXPECT_EQ(0, h.add[12]);
}

TEST(SbrMissingHarmonics, LowPassEdgeIsNoHarmonic)
{
    // Energy falls by 99.99 % from QMF 30 to 32 and is flat on both sides.
    Harmonics h;
    for (int k = 0; k < 64; ++k)
        h.energies[k] = k <= 30 ? 1.0f : 1e-4f;
    h.Tone(30, 1000.0f);  // band 11 holds the edge
    h.Frame(0, 1);
    EXPECT_EQ(0, h.add[11]);

    // A gentle slope is no edge: the tone stays.
    Harmonics slope;
    for (int k = 0; k < 64; ++k)
        slope.energies[k] = static_cast<float>(std::pow(0.8, k));
    slope.Tone(30, 1000.0f);
    slope.Frame(0, 1);
    EXPECT_EQ(1, slope.add[11]);
}

TEST(SbrMissingHarmonics, CompensationIsCapped)
{
    Harmonics h;
    // Band 5 (QMF 19) set, its peak at its lowest QMF band with sign -1 and
    // the band below at sign +1: band 4 (QMF 18) is compensated.
    int32_t add[48] = {};
    add[5] = 1;
    add[8] = 1;
    h.Tone(19, 1000.0f);
    h.s.rows[2][19] = -1;
    h.s.rows[2][18] = 1;
    for (int e = 0; e < 5; ++e)
        h.q.rows[e][18] = 1e18f;  // |log2| about 60
    h.q.rows[2][19] = 2000.0f;
    // Band 8 (QMF 24, 25): peak at its highest band, neighbour QMF 26 (band 9) quota 2^10.
    h.Tone(25, 500.0f);
    h.s.rows[0][25] = 1;
    h.s.rows[0][26] = -1;
    h.q.rows[0][26] = 1024.0f;
    h.q.rows[0][25] = 600.0f;
    int32_t comp[48];
    AP_MhCompensation(h.det, 1, h.q.rows.data(), h.s.rows.data(), add, kHigh, kHighBands, comp);
    EXPECT_EQ(50, comp[4]);
    EXPECT_EQ(10, comp[9]);
    EXPECT_EQ(0, comp[5]);
    // Without new detections allowed, compensation appears only where it was.
    h.det->lastCompensation[4] = 0;
    h.det->lastCompensation[9] = 7;
    AP_MhCompensation(h.det, 0, h.q.rows.data(), h.s.rows.data(), add, kHigh, kHighBands, comp);
    EXPECT_EQ(0, comp[4]);
    EXPECT_EQ(10, comp[9]);
}

}  // namespace
