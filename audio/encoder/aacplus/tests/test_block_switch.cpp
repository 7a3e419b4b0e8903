// Block switching: attack detection, window sequences, grouping and pair
// synchronisation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ap_internal.h"

namespace {

constexpr int32_t kGroupingRows[8][4] = {
    {1, 3, 3, 1}, {1, 1, 3, 3}, {2, 1, 3, 2}, {3, 1, 3, 1}, {3, 1, 1, 3}, {3, 2, 1, 2}, {3, 3, 1, 1}, {3, 3, 1, 1},
};

// A channel fed frame by frame with a quiet noise floor and optional bursts.
struct Channel {
    explicit Channel(int32_t bitRate = 64000, int32_t channels = 1) { AP_InitBlockSwitch(&state, bitRate, channels); }

    // Quiet noise, with a loud burst over window `burst` (none when -1);
    // silent when `silent`.
    int32_t Frame(int burst = -1, bool silent = false)
    {
        frame.assign(1024, 0.0f);
        if (!silent)
            for (int n = 0; n < 1024; ++n)
                frame[n] = 0.01f * Noise();
        if (burst >= 0)
            for (int n = 0; n < 128; ++n)
                frame[128 * burst + n] = 0.5f * Noise();
        state.timeSignal = frame.data();
        EXPECT_EQ(AP_BlockSwitch(&state, 0), 1);
        return state.windowSequence;
    }

    float Noise()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }

    AP_BlockSwitchState state{};
    std::vector<float> frame;
    uint32_t seed = 7;
};

TEST(BlockSwitch, AttackRatioByRateAndChannels)
{
    struct Case {
        int32_t bitRate;
        int32_t channels;
        float ratio;
    };
    const Case cases[] = {{24001, 1, 10.0f}, {24000, 1, 18.0f}, {32002, 2, 10.0f},
                          {32000, 2, 18.0f}, {48003, 3, 10.0f}, {16001, 1, 18.0f}};
    for (const Case& c : cases) {
        AP_BlockSwitchState s{};
        EXPECT_EQ(AP_InitBlockSwitch(&s, c.bitRate, c.channels), 1);
        EXPECT_EQ(s.attackRatio, c.ratio) << c.bitRate << " " << c.channels;
        EXPECT_EQ(s.windowSequence, 0);
        EXPECT_EQ(s.nextWindowSequence, 0);
    }
}

TEST(BlockSwitch, SilenceNeverAttacks)
{
    Channel ch;
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(ch.Frame(-1, true), 0);
    // A click far below the energy floor after silence: no attack either.
    ch.frame.assign(1024, 0.0f);
    ch.frame[300] = 0.01f;
    ch.state.timeSignal = ch.frame.data();
    AP_BlockSwitch(&ch.state, 0);
    EXPECT_EQ(ch.state.attack, 0);
    EXPECT_EQ(ch.state.windowSequence, 0);
}

TEST(BlockSwitch, AttackGivesStartShortStopLong)
{
    Channel ch;
    // The very first frame meets an empty running mean; let it settle.
    for (int f = 0; f < 4; ++f)
        ch.Frame();
    for (int f = 0; f < 3; ++f)
        ASSERT_EQ(ch.Frame(), 0);
    EXPECT_EQ(ch.Frame(3), 1);
    EXPECT_EQ(ch.state.attack, 1);
    EXPECT_EQ(ch.state.lastAttackIndex, 3);
    EXPECT_EQ(ch.Frame(), 2);
    EXPECT_EQ(ch.Frame(), 3);
    EXPECT_EQ(ch.Frame(), 0);
}

TEST(BlockSwitch, AttackInTheLastWindowKeepsOneMoreShortFrame)
{
    Channel ch;
    for (int f = 0; f < 4; ++f)
        ch.Frame(-1, true);
    // A burst inside window 7, then silence.
    ch.frame.assign(1024, 0.0f);
    for (int n = 0; n < 64; ++n)
        ch.frame[896 + 32 + n] = 0.5f * ch.Noise();
    ch.state.timeSignal = ch.frame.data();
    AP_BlockSwitch(&ch.state, 0);
    EXPECT_EQ(ch.state.windowSequence, 1);
    EXPECT_EQ(ch.state.lastAttackIndex, 7);
    EXPECT_EQ(ch.Frame(-1, true), 2);
    EXPECT_EQ(ch.state.attack, 1);  // carried over
    EXPECT_EQ(ch.Frame(-1, true), 2);
    EXPECT_EQ(ch.Frame(-1, true), 3);
    EXPECT_EQ(ch.Frame(-1, true), 0);

    // The same burst in window 3 gives one short frame only.
    Channel other;
    for (int f = 0; f < 4; ++f)
        other.Frame(-1, true);
    EXPECT_EQ(other.Frame(3), 1);
    EXPECT_EQ(other.Frame(-1, true), 2);
    EXPECT_EQ(other.Frame(-1, true), 3);
}

TEST(BlockSwitch, StopFrameWithANewAttackBecomesShortGrouped332)
{
    Channel ch;
    for (int f = 0; f < 4; ++f)
        ch.Frame();
    ASSERT_EQ(ch.Frame(2), 1);
    ASSERT_EQ(ch.Frame(), 2);
    ASSERT_EQ(ch.state.nextWindowSequence, 3);
    EXPECT_EQ(ch.Frame(5), 2);
    EXPECT_EQ(ch.state.groupCount, 3);
    EXPECT_EQ(ch.state.groupLengths[0], 3);
    EXPECT_EQ(ch.state.groupLengths[1], 3);
    EXPECT_EQ(ch.state.groupLengths[2], 2);
}

TEST(BlockSwitch, GroupingRowFollowsTheAttackWindow)
{
    for (int w = 0; w < 8; ++w) {
        SCOPED_TRACE(w);
        Channel ch;
        for (int f = 0; f < 4; ++f)
            ch.Frame();
        ASSERT_EQ(ch.Frame(w), 1);
        ASSERT_EQ(ch.state.lastAttackIndex, w);
        ASSERT_EQ(ch.Frame(), 2);
        EXPECT_EQ(ch.state.attackIndex, w);
        EXPECT_EQ(ch.state.groupCount, 4);
        for (int g = 0; g < 4; ++g)
            EXPECT_EQ(ch.state.groupLengths[g], kGroupingRows[w][g]);
    }
}

TEST(BlockSwitch, LfeStaysLong)
{
    Channel ch;
    ch.state.groupCount = 4;
    ch.frame.assign(1024, 0.0f);
    ch.state.timeSignal = ch.frame.data();
    ch.state.windowSequence = 2;
    EXPECT_EQ(AP_BlockSwitch(&ch.state, 1), 0);
    EXPECT_EQ(ch.state.windowSequence, 0);
    EXPECT_EQ(ch.state.groupCount, 1);
    EXPECT_EQ(ch.state.groupLengths[0], 1);

    AP_BlockSwitchState a{}, b{};
    a.windowSequence = 2;
    b.windowSequence = 0;
    EXPECT_EQ(AP_SyncBlockSwitch(&a, &b, 2, 1, 1), 0);
    EXPECT_EQ(a.windowSequence, 2);
    EXPECT_EQ(b.windowSequence, 0);
}

AP_BlockSwitchState WithGroups(int32_t sequence, int32_t count, std::initializer_list<int32_t> lengths, float maxEnergy)
{
    AP_BlockSwitchState s{};
    s.windowSequence = sequence;
    s.groupCount = count;
    int i = 0;
    for (int32_t l : lengths)
        s.groupLengths[i++] = l;
    s.maxWindowEnergy = maxEnergy;
    return s;
}

TEST(BlockSwitch, PairSynchronisation)
{
    const int32_t table[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            auto a = WithGroups(x, 4, {1, 3, 3, 1}, 1.0f);
            auto b = WithGroups(y, 4, {3, 3, 1, 1}, 2.0f);
            EXPECT_EQ(AP_SyncBlockSwitch(&a, &b, 2, 1, 0), 1);
            EXPECT_EQ(a.windowSequence, table[x][y]);
            EXPECT_EQ(b.windowSequence, table[x][y]);
            if (table[x][y] != 2) {
                EXPECT_EQ(a.groupCount, 1);
                EXPECT_EQ(b.groupCount, 1);
                EXPECT_EQ(a.groupLengths[0], 1);
                EXPECT_EQ(a.groupLengths[1], 0);
            } else {
                // The louder second channel's grouping.
                EXPECT_EQ(a.groupLengths[0], 3);
                EXPECT_EQ(a.groupLengths[2], 1);
            }
        }
    }

    // Equal maximum energies: the second channel's grouping wins.
    auto a = WithGroups(2, 3, {3, 3, 2}, 5.0f);
    auto b = WithGroups(2, 4, {1, 3, 3, 1}, 5.0f);
    AP_SyncBlockSwitch(&a, &b, 2, 1, 0);
    EXPECT_EQ(a.groupCount, 4);
    EXPECT_EQ(a.groupLengths[0], 1);
    // Strictly larger first energy: the first channel's.
    a = WithGroups(2, 3, {3, 3, 2}, 6.0f);
    b = WithGroups(1, 4, {1, 3, 3, 1}, 5.0f);
    AP_SyncBlockSwitch(&a, &b, 2, 1, 0);
    EXPECT_EQ(b.windowSequence, 2);
    EXPECT_EQ(b.groupCount, 3);
    EXPECT_EQ(b.groupLengths[2], 2);

    // Flag clear: each channel keeps its sequence; non-short ones get one group.
    a = WithGroups(2, 3, {3, 3, 2}, 1.0f);
    b = WithGroups(1, 4, {1, 3, 3, 1}, 5.0f);
    AP_SyncBlockSwitch(&a, &b, 2, 0, 0);
    EXPECT_EQ(a.windowSequence, 2);
    EXPECT_EQ(a.groupCount, 3);
    EXPECT_EQ(b.windowSequence, 1);
    EXPECT_EQ(b.groupCount, 1);
    EXPECT_EQ(b.groupLengths[0], 1);
    EXPECT_EQ(b.groupLengths[1], 0);

    // One channel.
    a = WithGroups(3, 4, {1, 3, 3, 1}, 1.0f);
    AP_SyncBlockSwitch(&a, nullptr, 1, 1, 0);
    EXPECT_EQ(a.groupCount, 1);
    EXPECT_EQ(a.groupLengths[3], 0);
}

}  // namespace
