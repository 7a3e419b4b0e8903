/* How the channels of a source are mixed into the one or two channels an
 * encoder takes. Channel layouts are channel masks as the audio media type
 * carries them (bits in the WAVE format's speaker order, shared by FFmpeg).
 *
 * Stereo follows the usual downmix of ITU-R BS.775: the front pair stays on
 * its side at full level, the centre goes into both sides and each
 * surround into its own side at -3 dB (0.7071); a back centre is split over
 * both sides. The LFE channel is left out, as FFmpeg's downmix does. Every
 * surround keeps its gain however many a side has (7.1's side and back
 * pairs, 6.1's back centre beside its sides), as the usual downmix through
 * 5.1 gives them; the mixer's limiter guards their sum. Where a layout has
 * several front channels on a side (a wide or left-of-centre pair), they
 * share the front gain. Mono is the mean of the stereo downmix,
 * which keeps stereo-to-mono at (left + right) / 2. */
#ifndef TX_CHANNELMIX_H
#define TX_CHANNELMIX_H

#include <cstdint>
#include <vector>

/* FFmpeg's default layout for a channel count: mono, stereo, 2.1, 4.0,
 * 5.0, 5.1, 6.1, 7.1; 0 for other counts. */
uint64_t TX_DefaultChannelLayout(int32_t channels);

/* The layout the channels are taken to have: mask when it names exactly
 * channels speakers, else the default for the count (0 when there is
 * none: the first two channels are then taken as left and right and the
 * rest as centre-like). */
uint64_t TX_EffectiveChannelLayout(uint64_t mask, int32_t channels);

/* Gains from channels inputs in layout mask to outputChannels (1 or 2)
 * outputs: gains[out * channels + in]. One input channel into two outputs
 * is copied to both. */
std::vector<float> TX_DownmixMatrix(uint64_t mask, int32_t channels, int32_t outputChannels);

#endif /* TX_CHANNELMIX_H */
