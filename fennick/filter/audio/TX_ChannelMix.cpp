/* The downmix matrix; see TX_ChannelMix.h for the rules. */
#include "TX_ChannelMix.h"

#include <bit>
#include <cstddef>

namespace {

constexpr float kMinus3dB = 0.70710678f;

/* Kinds of speaker: each kind has one nominal gain per side. The front
 * and centre channels of a side share it (a wide or left-of-centre pair
 * beside the front pair); each surround keeps it whole, as the usual
 * 7.1 to 5.1 to stereo downmix gives every surround -3 dB, so a film's
 * effects are as loud from its 7.1 version as from its 5.1 version. */
enum Kind
{
    kFront,
    kCentre,
    kSurround,
    kLowFrequency,
    kKindCount
};

constexpr float kNominal[kKindCount] = {1.0f, kMinus3dB, kMinus3dB, 0.0f};

struct Position
{
    float left;
    float right;
    Kind kind;
};

/* By bit of the channel mask (FFmpeg's AV_CH_* numbering). Height and wide
 * speakers count with the floor speakers of their side. */
Position positionOf(int bit)
{
    switch (bit) {
    case 0:  /* front left */
    case 6:  /* front left of centre */
    case 12: /* top front left */
    case 29: /* stereo downmix left */
    case 31: /* wide left */
    case 39: /* bottom front left */
        return {1.0f, 0.0f, kFront};
    case 1:
    case 7:
    case 14:
    case 30:
    case 32:
    case 40:
        return {0.0f, 1.0f, kFront};
    case 4:  /* back left */
    case 9:  /* side left */
    case 15: /* top back left */
    case 33: /* surround direct left */
    case 36: /* top side left */
        return {kMinus3dB, 0.0f, kSurround};
    case 5:
    case 10:
    case 17:
    case 34:
    case 37:
        return {0.0f, kMinus3dB, kSurround};
    case 8:  /* back centre: a surround split over both sides */
    case 16: /* top back centre */
        return {0.5f, 0.5f, kSurround};
    case 3:  /* LFE */
    case 35: /* LFE 2 */
        return {0.0f, 0.0f, kLowFrequency};
    default: /* front centre, top centre, top front centre, bottom front centre, unnamed */
        return {kMinus3dB, kMinus3dB, kCentre};
    }
}

} // namespace

uint64_t TX_DefaultChannelLayout(int32_t channels)
{
    switch (channels) {
    case 1: return 0x4;   /* FC */
    case 2: return 0x3;   /* FL FR */
    case 3: return 0xB;   /* 2.1: FL FR LFE */
    case 4: return 0x107; /* 4.0: FL FR FC BC */
    case 5: return 0x37;  /* 5.0: FL FR FC BL BR */
    case 6: return 0x3F;  /* 5.1: FL FR FC LFE BL BR */
    case 7: return 0x70F; /* 6.1: FL FR FC LFE BC SL SR */
    case 8: return 0x63F; /* 7.1: FL FR FC LFE BL BR SL SR */
    default: return 0;
    }
}

uint64_t TX_EffectiveChannelLayout(uint64_t mask, int32_t channels)
{
    if (mask != 0 && std::popcount(mask) == channels)
        return mask;
    return TX_DefaultChannelLayout(channels);
}

std::vector<float> TX_DownmixMatrix(uint64_t mask, int32_t channels, int32_t outputChannels)
{
    if (channels <= 0 || outputChannels < 1 || outputChannels > 2)
        return {};
    std::vector<float> gains(static_cast<std::size_t>(outputChannels * channels), 0.0f);
    if (channels == 1) {
        for (int32_t out = 0; out < outputChannels; ++out)
            gains[static_cast<std::size_t>(out)] = 1.0f;
        return gains;
    }

    /* Stereo rows first, one position per channel in the order of the bits. */
    std::vector<Position> positions;
    const uint64_t layout = TX_EffectiveChannelLayout(mask, channels);
    if (layout != 0) {
        for (int bit = 0; bit < 64; ++bit)
            if (layout & (uint64_t{1} << bit))
                positions.push_back(positionOf(bit));
    } else {
        positions.push_back(positionOf(0));
        positions.push_back(positionOf(1));
        while (static_cast<int32_t>(positions.size()) < channels)
            positions.push_back(positionOf(2));
    }

    float shared[2][kKindCount] = {};
    for (const Position& p : positions) {
        if (p.kind == kSurround)
            continue;
        shared[0][p.kind] += p.left;
        shared[1][p.kind] += p.right;
    }
    std::vector<float> left(static_cast<std::size_t>(channels)), right(static_cast<std::size_t>(channels));
    for (int32_t in = 0; in < channels; ++in) {
        const Position& p = positions[static_cast<std::size_t>(in)];
        const float leftSum = shared[0][p.kind], rightSum = shared[1][p.kind];
        left[static_cast<std::size_t>(in)] =
            leftSum > kNominal[p.kind] ? p.left * kNominal[p.kind] / leftSum : p.left;
        right[static_cast<std::size_t>(in)] =
            rightSum > kNominal[p.kind] ? p.right * kNominal[p.kind] / rightSum : p.right;
    }

    for (int32_t in = 0; in < channels; ++in) {
        const std::size_t i = static_cast<std::size_t>(in);
        if (outputChannels == 2) {
            gains[i] = left[i];
            gains[static_cast<std::size_t>(channels) + i] = right[i];
        } else {
            gains[i] = (left[i] + right[i]) * 0.5f;
        }
    }
    return gains;
}
