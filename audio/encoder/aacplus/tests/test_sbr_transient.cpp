// Transient detector and frame splitter on synthetic QMF energy rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ap_internal.h"

namespace {

constexpr int kBands = 64;

struct Detector {
    AP_SbrTransientDetector* d = nullptr;
    explicit Detector(int qmfSlots = 32, int stopBand = 64)
    {
        EXPECT_EQ(nullptr, AP_CreateSbrTransientDetector(&d, qmfSlots * 64, 44100, 1.0f, 6000.0f, stopBand, 0.0f,
                                                         qmfSlots, kBands, 8, 2 * qmfSlots));
    }
    ~Detector() { AP_FreeSbrTransientDetector(d); }
};

// Energy rows of one frame call: rows frame x 32 + r of a signal given as a
// function of the absolute row and band.
struct Rows {
    std::vector<float> store;
    std::vector<float*> rows;
    Rows(int frame, int qmfSlots, const std::function<float(int, int)>& energy)
        : store(static_cast<size_t>(2 * qmfSlots) * kBands), rows(2 * qmfSlots)
    {
        for (int r = 0; r < 2 * qmfSlots; ++r) {
            rows[r] = &store[static_cast<size_t>(r) * kBands];
            for (int b = 0; b < kBands; ++b)
                rows[r][b] = energy(frame * qmfSlots + r, b);
        }
    }
};

std::vector<int> Detect(Detector& det, int frames, const std::function<float(int, int)>& energy)
{
    std::vector<int> positions;  // -1: no transient in that frame
    for (int f = 0; f < frames; ++f) {
        Rows rows(f, 32, energy);
        int32_t info[2] = {0, 0};
        AP_DetectTransient(rows.rows.data(), det.d, info, 2, 0);
        positions.push_back(info[1] ? info[0] : -1);
    }
    return positions;
}

TEST(SbrTransient, ConstantEnergyGivesNothing)
{
    Detector det;
    const auto positions = Detect(det, 3, [](int, int) { return 0.25f; });
    EXPECT_EQ(std::vector<int>({-1, -1, -1}), positions);
    for (int i = 0; i < 3 * 32; ++i)
        ASSERT_EQ(0.0f, det.d->candidates[i]);

    // The splitter sees no change between the halves: D = 0, no split.
    const int32_t high[] = {14, 16, 18, 20, 24, 28, 33, 39, 47};
    Rows rows(0, 32, [](int, int) { return 0.25f; });
    int32_t info[2] = {0, 0};
    AP_SplitFrame(rows.rows.data(), det.d, high, 8, 2, 32, info, 0);
    EXPECT_EQ(0, info[0]);
    // Mean tile energy: 16 slots x 2 rows x 33 bands x 0.25 over 8 bands x 16 slots.
    EXPECT_NEAR(16 * 2 * 33 * 0.25 / (8 * 16), det.d->meanHighEnergy, 1e-4);
}

TEST(SbrTransient, SharpRiseIsReportedOnceAfterItsPeak)
{
    // Loud from absolute row 52 on: frame 1 scans rows 40..73, the rise sits
    // at scan slot 52 - 1 - 40 = 11, reported at (11 + 1) / 2 = 6.
    Detector det;
    const auto positions = Detect(det, 4, [](int row, int) { return row >= 52 ? 1.0f : 1e-6f; });
    EXPECT_EQ(std::vector<int>({-1, 6, -1, -1}), positions);
    EXPECT_EQ(0, det.d->pending);
}

TEST(SbrTransient, RiseAtTheEndOfTheScanIsReportedNextFrame)
{
    // Rise at absolute row 32 + 40: candidates at frame 1's last two scan
    // slots, so frame 1 cannot see the peak has passed.
    Detector det;
    const auto positions = Detect(det, 3, [](int row, int) { return row >= 72 ? 1.0f : 1e-6f; });
    EXPECT_EQ(-1, positions[0]);
    EXPECT_EQ(-1, positions[1]);
    EXPECT_EQ(0, positions[2]);
}

TEST(SbrTransient, StartThreshold)
{
    // One band rising: the candidate is about level / 1.19e-4 - 1. Below
    // T / bandLimit = 93.75 nothing starts, above it a transient follows.
    struct Case {
        float level;
        bool reported;
    } cases[] = {{80.0f * 1.1920929e-4f, false}, {93.0f * 1.1920929e-4f, false}, {120.0f * 1.1920929e-4f, true}};
    for (const Case& c : cases) {
        Detector det;
        const float level = c.level;
        const auto positions =
            Detect(det, 3, [level](int row, int band) { return band == 3 && row >= 52 ? level : 0.0f; });
        EXPECT_EQ(c.reported, positions[1] >= 0) << c.level;
        EXPECT_EQ(-1, positions[0]);
    }
}

// D / sqrt(norm) of the splitter, computed here from the definition.
double SplitMeasure(const std::vector<float*>& rows, const int32_t* high, int bands, int qmfSlots,
                    double previousLow)
{
    const int S = qmfSlots / 2;
    const int g = (S + 1) / 2;
    const double bias = 1e6 / 1073741824.0;
    double low = 1.0 / 1073741824.0;
    for (int t = 0; t < qmfSlots; ++t)
        for (int k = 0; k < high[0]; ++k)
            low += rows[qmfSlots / 2 + t][k];
    double highSum = 1.0 / 1073741824.0;
    double D = 0.0;
    for (int b = 0; b < bands; ++b) {
        double A = g * bias, B = (S - g) * bias;
        for (int s = 0; s < S; ++s)
            for (int i = 0; i < 2; ++i)
                for (int k = high[b]; k < high[b + 1]; ++k) {
                    const double e = rows[s * 2 + i][k];
                    highSum += e;
                    (s < g ? A : B) += e;
                }
        D += std::fabs(std::log(B / A * g / (S - g))) * std::sqrt(A + B);
    }
    return D / std::sqrt((low + previousLow) / 2.0 + highSum);
}

TEST(SbrTransient, SplitterFollowsTheEnvelopeChange)
{
    const int32_t high[] = {14, 16, 18, 20, 24, 28, 33, 39, 47};
    // Second half: the upper bands fade.
    auto energy = [](int row, int band) {
        const bool late = row >= 16;
        return band >= 28 && late ? 0.01f : 1.0f;
    };
    Detector det;
    Rows rows(0, 32, energy);
    int32_t info[2] = {0, 0};
    AP_SplitFrame(rows.rows.data(), det.d, high, 8, 2, 32, info, 0);
    EXPECT_EQ(1, info[0]);
    // A transient leaves the splitter out.
    int32_t transient[2] = {5, 1};
    AP_SplitFrame(rows.rows.data(), det.d, high, 8, 2, 32, transient, 0);
    EXPECT_EQ(5, transient[0]);
}

TEST(SbrTransient, SplitterWeightForFifteenSlots)
{
    // S = 15: halves of 8 and 7 slots, weight 1 - 4 (0.5 - 8/15)^2 = 0.99555...
    const double weight = 1.0 - 4.0 * (0.5 - 8.0 / 15.0) * (0.5 - 8.0 / 15.0);
    EXPECT_NEAR(0.99555, weight, 1e-5);
    const int32_t high[] = {14, 16, 18, 20, 24, 28, 33, 39, 47};
    auto energy = [](int row, int band) { return band >= 28 && row >= 14 ? 0.05f : 1.0f; };
    for (double factor : {0.9954, 0.9957}) {
        Detector det(30);
        Rows rows(0, 30, energy);
        const double measure = SplitMeasure(rows.rows, high, 8, 30, 0.0);
        det.d->splitThreshold = static_cast<float>(measure * factor);
        int32_t info[2] = {0, 0};
        AP_SplitFrame(rows.rows.data(), det.d, high, 8, 2, 30, info, 0);
        EXPECT_EQ(factor < weight ? 1 : 0, info[0]) << factor;
    }
}

}  // namespace
