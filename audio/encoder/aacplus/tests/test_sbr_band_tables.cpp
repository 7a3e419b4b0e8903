// SBR frequency band tables against the figures worked out by hand and
// against a decoder-side derivation of the tables (ISO/IEC 14496-3, SBR
// frequency band tables) written independently here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ap_internal.h"

namespace {

// ---- Decoder-side derivation (the oracle) ----

int Nint(double x)
{
    return static_cast<int>(std::floor(x + 0.5));
}

int DecoderK0(int fs, int startFreq)
{
    static const int kOffsets[6][16] = {
        {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},
        {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},
        {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
        {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
        {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},
        {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24},
    };
    int startMin;
    if (fs < 32000)
        startMin = Nint(3000.0 * 128 / fs);
    else if (fs < 64000)
        startMin = Nint(4000.0 * 128 / fs);
    else
        startMin = Nint(5000.0 * 128 / fs);
    int row;
    if (fs == 16000)
        row = 0;
    else if (fs == 22050)
        row = 1;
    else if (fs == 24000)
        row = 2;
    else if (fs == 32000)
        row = 3;
    else if (fs >= 44100 && fs <= 64000)
        row = 4;
    else
        row = 5;
    return startMin + kOffsets[row][startFreq];
}

int DecoderK2(int fs, int stopFreq, int k0)
{
    if (stopFreq == 14)
        return std::min(64, 2 * k0);
    if (stopFreq == 15)
        return std::min(64, 3 * k0);
    int stopMin;
    if (fs < 32000)
        stopMin = Nint(6000.0 * 128 / fs);
    else if (fs < 64000)
        stopMin = Nint(8000.0 * 128 / fs);
    else
        stopMin = Nint(10000.0 * 128 / fs);
    std::vector<int> dk;
    for (int k = 0; k < 13; ++k)
        dk.push_back(Nint(stopMin * std::pow(64.0 / stopMin, (k + 1) / 13.0)) -
                     Nint(stopMin * std::pow(64.0 / stopMin, k / 13.0)));
    std::sort(dk.begin(), dk.end());
    int k2 = stopMin;
    for (int k = 0; k < stopFreq; ++k)
        k2 += dk[k];
    return std::min(64, k2);
}

std::vector<int> LogBandWidths(int a, int b, int numBands)
{
    std::vector<int> dk(numBands);
    for (int k = 0; k < numBands; ++k)
        dk[k] = Nint(a * std::pow(static_cast<double>(b) / a, (k + 1.0) / numBands)) -
                Nint(a * std::pow(static_cast<double>(b) / a, static_cast<double>(k) / numBands));
    std::sort(dk.begin(), dk.end());
    return dk;
}

// The master table (empty when the decoder would find it invalid).
std::vector<int> DecoderMaster(int k0, int k2, int freqScale, int alterScale)
{
    std::vector<int> f;
    if (freqScale == 0) {
        int dk = alterScale ? 2 : 1;
        int numBands = alterScale ? 2 * Nint((k2 - k0) / 4.0) : 2 * ((k2 - k0) / 2);
        if (numBands < 1)
            return {};
        std::vector<int> widths(numBands, dk);
        int k2Achieved = k0 + numBands * dk;
        int k2Diff = k2 - k2Achieved;
        if (k2Diff < 0)
            for (int k = 0; k2Diff != 0; ++k, ++k2Diff)
                widths[k] -= 1;
        else
            for (int k = numBands - 1; k2Diff != 0; --k, --k2Diff)
                widths[k] += 1;
        f.push_back(k0);
        for (int w : widths)
            f.push_back(f.back() + w);
        return f;
    }
    const double bands = freqScale == 1 ? 12 : (freqScale == 2 ? 10 : 8);
    const double warp = alterScale ? 1.3 : 1.0;
    const bool twoRegions = static_cast<float>(k2) / k0 > 2.2449f;
    const int k1 = twoRegions ? 2 * k0 : k2;
    const int numBands0 = 2 * Nint(bands * std::log(static_cast<double>(k1) / k0) / (2.0 * std::log(2.0)));
    if (numBands0 < 1)
        return {};
    std::vector<int> dk0 = LogBandWidths(k0, k1, numBands0);
    if (dk0.front() <= 0)
        return {};
    f.push_back(k0);
    for (int w : dk0)
        f.push_back(f.back() + w);
    if (twoRegions) {
        const int numBands1 =
            2 * Nint(bands * std::log(static_cast<double>(k2) / k1) / (2.0 * std::log(2.0) * warp));
        std::vector<int> dk1 = LogBandWidths(k1, k2, numBands1);
        if (numBands1 > 0 && dk1.front() < dk0.back()) {
            const int change = std::min(dk0.back() - dk1.front(), (dk1.back() - dk1.front()) / 2);
            dk1.front() += change;
            dk1.back() -= change;
            std::sort(dk1.begin(), dk1.end());
        }
        for (int w : dk1)
            f.push_back(f.back() + w);
    }
    return f;
}

struct Tables {
    std::vector<int> master, high, low;
};

Tables EncoderTables(int rate, int startFreq, int stopFreq, int freqScale, int alterScale, int dualRate, bool* ok)
{
    Tables t;
    int32_t k0 = 0, k2 = 0;
    *ok = AP_SbrStartStopBands(rate, startFreq, stopFreq, dualRate, &k0, &k2, 0) == nullptr;
    if (!*ok)
        return t;
    int32_t master[AP_SBR_MASTER_MAX], high[AP_SBR_MASTER_MAX], low[AP_SBR_LOW_MAX];
    int32_t masterCount = 0, highCount = 0, lowCount = 0, crossover = 0;
    *ok = AP_SbrMasterTable(master, &masterCount, k0, k2, freqScale, alterScale) == nullptr;
    if (!*ok)
        return t;
    EXPECT_EQ(nullptr, AP_SbrHighResTable(high, &highCount, master, masterCount, &crossover, dualRate));
    AP_SbrLowResTable(low, &lowCount, high, highCount);
    t.master.assign(master, master + masterCount + 1);
    t.high.assign(high, high + highCount + 1);
    t.low.assign(low, low + lowCount + 1);
    return t;
}

std::vector<int> Vec(std::initializer_list<int> v)
{
    return std::vector<int>(v);
}

TEST(SbrBandTables, WorkedExample44100)
{
    EXPECT_EQ(14, AP_SbrStartBand(44100, 5, 0));
    bool ok = false;
    const Tables t = EncoderTables(44100, 5, 9, 2, 1, 1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Vec({14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47}), t.master);
    EXPECT_EQ(t.master, t.high);  // crossover band 0: N_high 16
    EXPECT_EQ(Vec({14, 16, 18, 20, 24, 28, 33, 39, 47}), t.low);
    // stopMin 23 plus the sorted differences 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5.
    const int32_t expectedK2[14] = {23, 25, 27, 29, 31, 34, 37, 40, 43, 47, 51, 55, 59, 64};
    for (int32_t stop = 0; stop <= 13; ++stop) {
        int32_t k0 = 0, k2 = 0;
        AP_SbrStartStopBands(44100, 5, stop, 1, &k0, &k2, 0);
        EXPECT_EQ(expectedK2[stop], k2) << stop;
    }
    EXPECT_EQ(4823, AP_SbrStartFreqHz(5, 44100, 0));
    EXPECT_EQ(16192, AP_SbrStopFreqHz(9, 44100));
}

TEST(SbrBandTables, WorkedExample32000AndTuningRow)
{
    bool ok = false;
    const Tables t = EncoderTables(32000, 5, 9, 2, 1, 1, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Vec({17, 18, 19, 20, 22, 24, 26, 28, 30, 32, 34, 38, 42, 47, 52}), t.master);

    // Row 62 of the tuning table: start 12, stop 9 at 44100 Hz.
    int32_t k0 = 0, k2 = 0;
    ASSERT_EQ(nullptr, AP_SbrStartStopBands(44100, 12, 9, 1, &k0, &k2, 0));
    EXPECT_EQ(23, k0);
    EXPECT_EQ(47, k2);
    EXPECT_EQ(12, AP_CONFIG_ROWS[62].startFreq);
    EXPECT_EQ(9, AP_CONFIG_ROWS[62].stopFreq);
}

TEST(SbrBandTables, ConversionsOutsideTheIndexRange)
{
    EXPECT_EQ(-1, AP_SbrStopFreqHz(14, 44100));
    EXPECT_EQ(-1, AP_SbrStopFreqHz(15, 44100));
    EXPECT_EQ(-1, AP_SbrStartFreqHz(16, 44100, 0));
    EXPECT_EQ(-1, AP_SbrStartFreqHz(-1, 44100, 0));
    EXPECT_EQ(-1, AP_SbrStartBand(44100, 16, 0));
    // The forced last row of offsets.
    EXPECT_EQ(12 + 33, AP_SbrStartBand(44100, 15, 1));
}

TEST(SbrBandTables, StopIndex14And15)
{
    // k0 = 18 at 44100 Hz is bs_start_freq 9 (startMin 12, offset 6).
    int32_t k0 = 0, k2 = 0;
    ASSERT_EQ(nullptr, AP_SbrStartStopBands(44100, 9, 14, 1, &k0, &k2, 0));
    EXPECT_EQ(18, k0);
    EXPECT_EQ(36, k2);  // distance 18 passes
    ASSERT_EQ(nullptr, AP_SbrStartStopBands(44100, 5, 15, 1, &k0, &k2, 0));
    EXPECT_EQ(42, k2);  // 3 x 14
}

TEST(SbrBandTables, StartStopErrors)
{
    int32_t k0 = 0, k2 = 0;
    // Dual rate: k0 at most 32. 22050 Hz with the forced last row: startMin 17,
    // offsets 13 and 16 give k0 30 and 33.
    EXPECT_EQ(nullptr, AP_SbrStartStopBands(22050, 10, 14, 1, &k0, &k2, 1));
    EXPECT_EQ(30, k0);
    EXPECT_NE(nullptr, AP_SbrStartStopBands(22050, 11, 15, 1, &k0, &k2, 1));
    EXPECT_EQ(33, k0);
    // 44100 Hz: stop 13 gives k2 64; start 14 gives k0 28, a distance of 36.
    EXPECT_NE(nullptr, AP_SbrStartStopBands(44100, 14, 13, 0, &k0, &k2, 0));
    EXPECT_EQ(28, k0);
    EXPECT_EQ(64, k2);  // both written before the check
    EXPECT_EQ(nullptr, AP_SbrStartStopBands(44100, 15, 13, 0, &k0, &k2, 0));
    EXPECT_EQ(32, k2 - k0);
    // 48000 Hz: start 15 gives k0 31 and a distance of 33.
    EXPECT_NE(nullptr, AP_SbrStartStopBands(48000, 15, 13, 0, &k0, &k2, 0));
    EXPECT_EQ(33, k2 - k0);
    // A stop band at or below the start band.
    EXPECT_NE(nullptr, AP_SbrStartStopBands(44100, 15, 0, 0, &k0, &k2, 0));
}

TEST(SbrBandTables, MasterTableErrors)
{
    int32_t master[AP_SBR_MASTER_MAX];
    int32_t count = 7;
    // Linear table with one band's worth of range and no band.
    EXPECT_NE(nullptr, AP_SbrMasterTable(master, &count, 20, 21, 0, 0));
    EXPECT_NE(nullptr, AP_SbrMasterTable(master, &count, 20, 40, 4, 0));
    // A log table too narrow for a band.
    EXPECT_NE(nullptr, AP_SbrMasterTable(master, &count, 20, 21, 3, 0));
    // Linear tables stretch their widths to reach k2.
    ASSERT_EQ(nullptr, AP_SbrMasterTable(master, &count, 10, 21, 0, 0));
    EXPECT_EQ(10, count);
    EXPECT_EQ(21, master[count]);
    ASSERT_EQ(nullptr, AP_SbrMasterTable(master, &count, 10, 21, 0, 1));
    EXPECT_EQ(21, master[count]);
}

TEST(SbrBandTables, HighTableCrossoverAndOddLowTable)
{
    const int32_t master[] = {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47};
    int32_t high[AP_SBR_MASTER_MAX], low[AP_SBR_LOW_MAX];
    int32_t highCount = 0, lowCount = 0;
    // Crossover band 12 (33) lies above 32 in dual rate: recomputed as the
    // first i whose next border reaches 32, i = 10 (28, next 30)... next is
    // f[11] = 30 < 32, f[12] = 33 >= 32 so i = 11.
    int32_t crossover = 12;
    EXPECT_EQ(nullptr, AP_SbrHighResTable(high, &highCount, master, 16, &crossover, 1));
    EXPECT_EQ(11, crossover);
    EXPECT_EQ(5, highCount);
    EXPECT_EQ(30, high[0]);
    // Beyond the table: recomputed as well; single rate keeps an in-range band.
    crossover = 17;
    AP_SbrHighResTable(high, &highCount, master, 16, &crossover, 1);
    EXPECT_EQ(11, crossover);
    crossover = 12;
    AP_SbrHighResTable(high, &highCount, master, 16, &crossover, 0);
    EXPECT_EQ(12, crossover);
    EXPECT_EQ(4, highCount);
    // Odd N_high: first border, then every second from index 1.
    crossover = 11;
    AP_SbrHighResTable(high, &highCount, master, 16, &crossover, 0);
    ASSERT_EQ(5, highCount);
    AP_SbrLowResTable(low, &lowCount, high, highCount);
    EXPECT_EQ(3, lowCount);
    EXPECT_EQ(Vec({30, 33, 39, 47}), std::vector<int>(low, low + lowCount + 1));
}

// Every start and stop index the encoder accepts at the three SBR rates gives
// the decoder's master, high and low tables.
TEST(SbrBandTables, AgreeWithDecoderDerivation)
{
    int compared = 0;
    for (int rate : {32000, 44100, 48000})
        for (int start = 0; start <= 15; ++start)
            for (int stop = 0; stop <= 15; ++stop)
                for (int freqScale = 0; freqScale <= 3; ++freqScale)
                    for (int alter = 0; alter <= 1; ++alter) {
                        bool ok = false;
                        const Tables t = EncoderTables(rate, start, stop, freqScale, alter, 1, &ok);
                        if (!ok)
                            continue;
                        SCOPED_TRACE(testing::Message() << rate << " start " << start << " stop " << stop
                                                        << " scale " << freqScale << " alter " << alter);
                        const int k0 = DecoderK0(rate, start);
                        const int k2 = DecoderK2(rate, stop, k0);
                        const std::vector<int> master = DecoderMaster(k0, k2, freqScale, alter);
                        ASSERT_EQ(master, t.master);
                        // Crossover band 0: f_TableHigh is the master table (k0 <= 32).
                        ASSERT_EQ(master, t.high);
                        const int nHigh = static_cast<int>(master.size()) - 1;
                        std::vector<int> low;
                        if (nHigh % 2 == 0) {
                            for (int k = 0; k <= nHigh / 2; ++k)
                                low.push_back(master[2 * k]);
                        } else {
                            low.push_back(master[0]);
                            for (int k = 1; k <= (nHigh + 1) / 2; ++k)
                                low.push_back(master[2 * k - 1]);
                        }
                        ASSERT_EQ(low, t.low);
                        ++compared;
                    }
    EXPECT_GT(compared, 1000);
}

}  // namespace
