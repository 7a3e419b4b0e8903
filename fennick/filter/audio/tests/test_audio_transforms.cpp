// Audio conversion, sample-rate converter and audio filter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "TX_AudioTransforms.h"
#include "TX_ChannelMix.h"
#include "TX_TestFakes.h"
#include "UT_Resampler.h"

namespace {

// Runs the callable while gtest holds stdout back and returns what was printed, which is how the
// tests see the filters' log lines. Captures must not nest. A failing ASSERT inside the lambda
// leaves only the lambda, so the test goes on after it.
std::string capture(const std::function<void()>& run)
{
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

/* A filter wired to a recording pool and receiver. */
template <class Filter> struct Rig
{
    // The bag gets no AddRef in the constructor although the destructor releases it, so the
    // reference that makeBag hands over is the rig's own. The three objects made with new each get
    // one explicitly.
    CFK_Properties* bag = makeBag();
    RecordingPool* pool = new RecordingPool();
    RecordingReceiver* receiver = new RecordingReceiver();
    Filter* filter;

    Rig()
    {
        pool->AddRef();
        receiver->AddRef();
        // The filter is built with the bag before a test has put anything into it. Tests set their
        // values on the bag afterwards and before negotiate, since TransformFormat is where the
        // settings are read.
        filter = new Filter(nullptr, bag);
        filter->AddRef();
        filter->SetAllocator(pool);
        filter->SetOutput(receiver);
    }
    ~Rig()
    {
        // The filter goes first, while the rig still holds the pool, the receiver and the bag it
        // was wired to.
        filter->Release();
        receiver->Release();
        pool->Release();
        bag->Release();
    }
    /* Negotiates the format; the output must be the very input object. */
    OS_Error negotiate(int32_t rate, int32_t channels, int32_t format, IFK_AudioMediaType** kept = nullptr,
                       uint64_t layout = 0)
    {
        IFK_AudioMediaType* in = makeAudioType(rate, channels, format);
        // Layout 0 names no speakers; the converter then takes the default for the channel count.
        in->setChannelLayout(layout);
        IFK_MediaType* out = nullptr;
        OS_Error err = filter->TransformFormat(in, &out);
        if (err == 0) {
            // Input and output are one object, but a successful call hands out a reference of its
            // own, so out is released here in addition to the reference held through in.
            EXPECT_EQ(static_cast<IFK_MediaType*>(in), out);
            out->Release();
        }
        // With kept the caller takes over the input's reference and must release it, also when the
        // negotiation failed, because the pointer is stored whatever err is.
        if (kept)
            *kept = in;
        else
            in->Release();
        return err;
    }
};

// Makes a sample holding the values as raw 32-bit floats, four bytes each. The caller owns the
// returned reference and releases it after ProcessSample.
CountingSample* floatSample(const std::vector<float>& v, int64_t time = 0)
{
    CountingSample* s = makeSample(static_cast<uint32_t>(v.size() * 4), time);
    memcpy(s->getData(), v.data(), v.size() * 4);
    return s;
}

// Reads a delivered block back as floats. Copying the bytes avoids any alignment demand on the
// recorded buffer, and up to three trailing bytes that do not fill a float are dropped.
std::vector<float> floats(const Delivered& d)
{
    std::vector<float> v(d.bytes.size() / 4);
    memcpy(v.data(), d.bytes.data(), v.size() * 4);
    return v;
}

} // namespace

TEST(TxAudioFilterTest, GainLawAndClamp)
{
    // The amplitude ratio of 20 dB is 10 and of 40 dB 100. Three percent per step away from 1
    // gives 100 - 3 * 9 = 73 for the cut and 100 + 3 * 99 = 397 for the boost; 0 dB has ratio 1
    // and stays at 100.
    EXPECT_NEAR(73.0f, TX_GainPercent(-20), 1e-3);
    EXPECT_NEAR(397.0f, TX_GainPercent(40), 1e-3);
    EXPECT_FLOAT_EQ(100.0f, TX_GainPercent(0));

    Rig<TX_AudioFilter> rig;
    rig.bag->setInt("audioGain", -20);
    const std::string log = capture([&] { ASSERT_EQ(0u, rig.negotiate(48000, 1, FK_SAMPLE_FLOAT)); });
    EXPECT_NE(std::string::npos, log.find("[info:QNAV] Volume changed by -20 dB")) << log;
    CountingSample* s = floatSample({10000.0f, -5000.0f, 0.0f}, 77);
    // Two lending flags that must not survive the filter, plus a timecode flag and its value in
    // attribute 2 that must.
    s->setAttribute(0, FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY | FK_SAMPLE_TIMECODE);
    s->setAttribute(2, 3600);
    EXPECT_EQ(0u, rig.filter->ProcessSample(s));
    EXPECT_EQ(0, s->testFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY)); // cleared on the input
    EXPECT_EQ(1, s->testFlags(FK_SAMPLE_TIMECODE));
    auto got = rig.receiver->samples();
    ASSERT_EQ(1u, got.size());
    // A gain other than 0 dB writes into a different sample, so time and attributes have to be
    // carried over to it. The values are scaled by 73 %: 10000 becomes 7300 and -5000 becomes
    // -3650.
    EXPECT_NE(static_cast<IFK_MediaSample*>(s), got[0].object);
    EXPECT_EQ(77, got[0].time);
    EXPECT_EQ(3600, got[0].attributes[2]);
    const std::vector<float> v = floats(got[0]);
    EXPECT_NEAR(7300.0f, v[0], 0.01f);
    EXPECT_NEAR(-3650.0f, v[1], 0.01f);
    EXPECT_EQ(0.0f, v[2]);
    s->Release();

    Rig<TX_AudioFilter> loud;
    loud.bag->setInt("audioGain", 40);
    capture([&] { ASSERT_EQ(0u, loud.negotiate(48000, 2, FK_SAMPLE_FLOAT)); });
    // At 397 % the first pair would reach 39700 and -39700 and lands on the two unequal ends of
    // the 16-bit range; the second pair stays inside it and shows the plain factor.
    s = floatSample({10000.0f, -10000.0f, 100.0f, -100.0f});
    loud.filter->ProcessSample(s);
    s->Release();
    got = loud.receiver->samples();
    ASSERT_EQ(1u, got.size());
    const std::vector<float> w = floats(got[0]);
    EXPECT_EQ(32767.0f, w[0]);
    EXPECT_EQ(-32768.0f, w[1]);
    EXPECT_NEAR(397.0f, w[2], 0.01f);
    EXPECT_NEAR(-397.0f, w[3], 0.01f);
}

TEST(TxAudioFilterTest, Balance)
{
    const struct
    {
        // The sign picks the side and the size the cut: 100 silences the left, -50 halves the
        // right, and 25 leaves the left at 1 - 0.25, so 1000 becomes 750. The other side keeps its
        // level exactly.
        int32_t balance;
        float left, right;
    } cases[] = {{100, 0.0f, 1000.0f}, {-50, 1000.0f, 500.0f}, {25, 750.0f, 1000.0f}};
    for (const auto& c : cases) {
        Rig<TX_AudioFilter> rig;
        rig.bag->setInt("audioBalance", c.balance);
        capture([&] { ASSERT_EQ(0u, rig.negotiate(44100, 2, FK_SAMPLE_FLOAT)); });
        CountingSample* s = floatSample({1000.0f, 1000.0f, 1000.0f, 1000.0f});
        rig.filter->ProcessSample(s);
        s->Release();
        auto got = rig.receiver->samples();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ((std::vector<float>{c.left, c.right, c.left, c.right}), floats(got[0])) << c.balance;
    }
    std::vector<float> one = {1.0f, 2.0f};
    // A frame count of 0 is an error even with a valid balance, and the buffer must come back
    // unchanged.
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, TX_BalanceKernel(one.data(), 0, 50));
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f}), one);
}

TEST(TxAudioFilterTest, MonoBalanceIsIgnoredAndIdentityPasses)
{
    Rig<TX_AudioFilter> rig;
    rig.bag->setInt("audioBalance", 40);
    // A balance on mono input is no failure: negotiation succeeds, a warning is logged, and the
    // setting has no effect on the samples.
    const std::string log = capture([&] { ASSERT_EQ(0u, rig.negotiate(48000, 1, FK_SAMPLE_FLOAT)); });
    EXPECT_NE(std::string::npos, log.find("[warning:QNA] Balance filter ignored for mono encoding")) << log;
    CountingSample* s = floatSample({5.0f});
    s->setAttribute(0, FK_SAMPLE_LENT);
    rig.filter->ProcessSample(s);
    auto got = rig.receiver->samples();
    ASSERT_EQ(1u, got.size());
    // With no gain set and the balance ignored there is nothing to compute, so the input object
    // itself goes on. It keeps its lent flag, unlike in the scaling path, and no sample is taken
    // from the pool.
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), got[0].object); // the same object
    EXPECT_EQ(1, s->testFlags(FK_SAMPLE_LENT));
    EXPECT_EQ(0, rig.pool->made.load());
    s->Release();

    // End of stream passes unchanged whatever the settings.
    Rig<TX_AudioFilter> gain;
    // The gain of 6 dB makes this filter one that would normally write a new sample. The empty
    // end-of-stream sample must still arrive as the same object, or the receiver could miss the
    // flag.
    gain.bag->setInt("audioGain", 6);
    capture([&] { ASSERT_EQ(0u, gain.negotiate(48000, 2, FK_SAMPLE_FLOAT)); });
    s = makeSample(0, 0);
    s->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
    gain.filter->ProcessSample(s);
    ASSERT_EQ(1u, gain.receiver->samples().size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), gain.receiver->samples()[0].object);
    s->Release();
}

TEST(TxAudioFilterTest, OutOfRangeSettingsFail)
{
    const struct
    {
        const char* key;
        int32_t value;
        const char* line;
    } cases[] = {
        {"audioGain", 41, "[error:QNAV] Invalid parameter (volumeInDB = 41 !)"},
        {"audioGain", -21, "[error:QNAV] Invalid parameter (volumeInDB = -21 !)"},
        {"audioBalance", 101, "[error:QNA] Invalid parameter (balance = 101 !)"},
        {"audioBalance", -101, "[error:QNA] Invalid parameter (balance = -101 !)"},
    };
    // Each value lies one step outside its range, -20 to 40 for the gain and -100 to 100 for the
    // balance, so a check that is off by one at either end shows up.
    for (const auto& c : cases) {
        Rig<TX_AudioFilter> rig;
        rig.bag->setInt(c.key, c.value);
        IFK_AudioMediaType* in = makeAudioType(48000, 2, FK_SAMPLE_FLOAT);
        // A marker that is neither null nor a real object: finding it again after the call proves
        // that a failed negotiation does not write to the output pointer. It must never be
        // dereferenced or released. This is also why the test calls TransformFormat itself, as
        // negotiate keeps its out pointer private.
        IFK_MediaType* out = reinterpret_cast<IFK_MediaType*>(0x1);
        OS_Error err = 0;
        const std::string log = capture([&] { err = rig.filter->TransformFormat(in, &out); });
        EXPECT_EQ(1015u, err) << c.key << " " << c.value;
        EXPECT_EQ(reinterpret_cast<IFK_MediaType*>(0x1), out);
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        in->Release();
    }
}

TEST(TxConvertAudioFilterTest, IntegerPcmToFloat)
{
    Rig<TX_ConvertAudioFilter> eight;
    IFK_AudioMediaType* format = nullptr;
    ASSERT_EQ(0u, eight.negotiate(8000, 1, FK_SAMPLE_U8, &format));
    EXPECT_EQ(FK_SAMPLE_FLOAT, format->getSampleFormat()); // changed in place
    format->Release();
    CountingSample* s = makeSample(4, 5);
    // Unsigned 8-bit PCM has its zero at 128, and one step is 256 on the 16-bit scale. So 0 gives
    // -128 * 256 = -32768, 255 gives 127 * 256 = 32512 and 1 gives -32512; the positive end does
    // not reach 32767.
    const uint8_t bytes[4] = {0, 255, 128, 1};
    memcpy(s->getData(), bytes, 4);
    s->setAttribute(0, FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY);
    eight.filter->ProcessSample(s);
    EXPECT_EQ(0, s->testFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY));
    s->Release();
    auto got = eight.receiver->samples();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(5, got[0].time);
    EXPECT_EQ((std::vector<float>{-32768.0f, 32512.0f, 0.0f, -32512.0f}), floats(got[0]));

    Rig<TX_ConvertAudioFilter> sixteen;
    ASSERT_EQ(0u, sixteen.negotiate(8000, 2, FK_SAMPLE_S16));
    // 16-bit words keep their numeric value as floats, with no scaling to 1.0, because the filters
    // further on work on the 16-bit scale.
    const int16_t words[4] = {-32768, 32767, 0, -1};
    s = makeSample(8, 0);
    memcpy(s->getData(), words, 8);
    sixteen.filter->ProcessSample(s);
    s->Release();
    got = sixteen.receiver->samples();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ((std::vector<float>{-32768.0f, 32767.0f, 0.0f, -1.0f}), floats(got[0]));
}

TEST(TxConvertAudioFilterTest, FloatPassesAndOtherFormatsFail)
{
    Rig<TX_ConvertAudioFilter> rig;
    ASSERT_EQ(0u, rig.negotiate(8000, 1, FK_SAMPLE_FLOAT));
    CountingSample* s = floatSample({1.0f});
    rig.filter->ProcessSample(s);
    ASSERT_EQ(1u, rig.receiver->samples().size());
    // Input that is already float needs no conversion, so the sample is handed on without a copy.
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), rig.receiver->samples()[0].object);
    s->Release();

    // The values just below and just above the accepted formats 1 to 3.
    for (int32_t bad : {0, 4}) {
        Rig<TX_ConvertAudioFilter> other;
        EXPECT_EQ(FK_ERR_SAMPLE_FORMAT, other.negotiate(8000, 1, bad)) << bad;
    }
    // A pool that fails drops the block silently.
    Rig<TX_ConvertAudioFilter> starved;
    ASSERT_EQ(0u, starved.negotiate(8000, 1, FK_SAMPLE_S16));
    starved.pool->failWith = OS_ERR_OUT_OF_MEMORY;
    s = makeSample(8, 0);
    // The result is 0 although nothing is delivered: a caller cannot tell a dropped block from the
    // return value, only from the missing sample.
    EXPECT_EQ(0u, starved.filter->ProcessSample(s));
    EXPECT_TRUE(starved.receiver->samples().empty());
    s->Release();
}

TEST(TxSampleRateConverterTest, EqualRatesPassTheSameObjects)
{
    Rig<TX_SampleRateConverter> rig; // no samplingRate: the input's rate
    ASSERT_EQ(0u, rig.negotiate(44100, 2, FK_SAMPLE_FLOAT));
    CountingSample* s = floatSample({1, 2, 3, 4});
    rig.filter->ProcessSample(s);
    ASSERT_EQ(1u, rig.receiver->samples().size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), rig.receiver->samples()[0].object);
    s->Release();
}

TEST(TxSampleRateConverterTest, ChannelsMatchTheResamplerAcrossBlocks)
{
    const struct
    {
        // The ratios cover a whole-number reduction by 6, a fractional increase by 5.5125, a
        // doubling and a fractional reduction.
        int32_t in, out;
    } cases[] = {{48000, 8000}, {8000, 44100}, {8000, 16000}, {44100, 32000}};
    for (const auto& c : cases) {
        Rig<TX_SampleRateConverter> rig;
        rig.bag->setInt("samplingRate", c.out);
        IFK_AudioMediaType* format = nullptr;
        ASSERT_EQ(0u, rig.negotiate(c.in, 2, FK_SAMPLE_FLOAT, &format));
        EXPECT_EQ(c.out, format->getSampleRate()); // set on the input object
        format->Release();

        // Left a sine, right a ramp; blocks of 480 and 4800 frames.
        UT_Resampler left, right;
        // One reference resampler per channel, fed the same planes in the same block sizes as the
        // filter. Both live across all three blocks, so the outputs agree only if the filter also
        // keeps its resampler state between calls instead of starting afresh.
        left.init(static_cast<float>(c.in), static_cast<float>(c.out));
        right.init(static_cast<float>(c.in), static_cast<float>(c.out));
        std::vector<float> expectLeft, expectRight, gotLeft, gotRight;
        // Counts the frames sent so far, which keeps the sine and the ramp continuous over block
        // borders and gives each block its start time in milliseconds.
        int64_t frameAt = 0;
        for (int frames : {480, 4800, 480}) {
            std::vector<float> interleaved, l, r;
            for (int i = 0; i < frames; ++i) {
                const double t = static_cast<double>(frameAt + i);
                l.push_back(static_cast<float>(8000.0 * sin(2 * M_PI * 1000.0 * t / c.in)));
                r.push_back(static_cast<float>((frameAt + i) % 1000));
                interleaved.push_back(l.back());
                interleaved.push_back(r.back());
            }
            // The buffer is sized for the most frames the block can yield; process returns how
            // many it really wrote, and only those are appended.
            std::vector<float> y(static_cast<size_t>(left.maxOutputCount(frames)));
            int n = left.process(l.data(), frames, y.data());
            expectLeft.insert(expectLeft.end(), y.begin(), y.begin() + n);
            n = right.process(r.data(), frames, y.data());
            expectRight.insert(expectRight.end(), y.begin(), y.begin() + n);

            CountingSample* s = floatSample(interleaved, frameAt * 1000 / c.in);
            // The flag must be gone after the call because the resampled data goes out in another
            // sample.
            s->setAttribute(0, FK_SAMPLE_LENT);
            rig.filter->ProcessSample(s);
            EXPECT_EQ(0, s->testFlags(FK_SAMPLE_LENT));
            s->Release();
            frameAt += frames;
        }
        auto got = rig.receiver->samples();
        ASSERT_EQ(3u, got.size());
        EXPECT_EQ(480 * 1000 / c.in, got[1].time); // the input's time
        for (const Delivered& d : got) {
            const std::vector<float> v = floats(d);
            for (size_t i = 0; i + 1 < v.size(); i += 2) {
                gotLeft.push_back(v[i]);
                gotRight.push_back(v[i + 1]);
            }
        }
        // Exact equality is meant, as both sides run the same resampler on the same floats. A sine
        // on one side and a ramp on the other make swapped or mixed channels fail.
        EXPECT_EQ(expectLeft, gotLeft) << c.in << "->" << c.out;
        EXPECT_EQ(expectRight, gotRight) << c.in << "->" << c.out;
        // Every input frame was consumed: the total trails only by the look-ahead.
        const double ideal = static_cast<double>(frameAt) * c.out / c.in;
        // For 48000 to 8000 the 5760 input frames ideally give 960. The allowance is 16 / 6 + 2,
        // about 4.7, so at least 956 frames must have come out.
        EXPECT_GE(static_cast<double>(gotLeft.size()), ideal - 16.0 * c.out / c.in - 2) << c.in << "->" << c.out;
    }
}

TEST(TxSampleRateConverterTest, NumChannelsMapsTheSourceToTheEncodersCount)
{
    // Mono duplicated to both channels, stereo mixed to (left + right) / 2,
    // at the same rate and through a resampler; 5.1 refused towards 6.
    const struct
    {
        int32_t inRate, outRate, inChannels, outChannels;
    } cases[] = {{16000, 16000, 1, 2}, {16000, 24000, 1, 2}, {48000, 48000, 2, 1}, {48000, 8000, 2, 1}};
    for (const auto& c : cases) {
        Rig<TX_SampleRateConverter> rig;
        rig.bag->setInt("samplingRate", c.outRate);
        rig.bag->setInt("numChannels", c.outChannels);
        IFK_AudioMediaType* format = nullptr;
        ASSERT_EQ(0u, rig.negotiate(c.inRate, c.inChannels, FK_SAMPLE_FLOAT, &format));
        EXPECT_EQ(c.outChannels, format->getChannels());
        EXPECT_EQ(c.outRate, format->getSampleRate());
        format->Release();

        // What each output channel must carry, through a resampler of its own.
        UT_Resampler reference;
        // A single reference is enough, since in these cases every output channel carries the same
        // signal. It runs for equal rates too, so there the filter's output must match the
        // resampler's as well.
        reference.init(static_cast<float>(c.inRate), static_cast<float>(c.outRate));
        const int frames = 2400;
        std::vector<float> interleaved, mixed;
        for (int i = 0; i < frames; ++i) {
            const float left = static_cast<float>(8000.0 * sin(2 * M_PI * 440.0 * i / c.inRate));
            const float right = static_cast<float>(i % 500);
            interleaved.push_back(left);
            if (c.inChannels == 2)
                interleaved.push_back(right);
            // The comparison below is exact, so the mean has to come out of the filter bit for bit
            // as this float expression does.
            mixed.push_back(c.inChannels == 2 ? (left + right) * 0.5f : left);
        }
        std::vector<float> expected(static_cast<size_t>(reference.maxOutputCount(frames)));
        // process fills the buffer first, then the resize trims it to the frames written.
        expected.resize(static_cast<size_t>(reference.process(mixed.data(), frames, expected.data())));

        CountingSample* s = floatSample(interleaved);
        rig.filter->ProcessSample(s);
        s->Release();
        ASSERT_EQ(1u, rig.receiver->samples().size());
        const std::vector<float> v = floats(rig.receiver->samples()[0]);
        // Checked before the loop because the loop indexes v by frame and channel without a bound
        // of its own.
        ASSERT_EQ(expected.size() * static_cast<size_t>(c.outChannels), v.size());
        for (size_t i = 0; i < expected.size(); ++i)
            for (int32_t ch = 0; ch < c.outChannels; ++ch)
                ASSERT_EQ(expected[i], v[i * static_cast<size_t>(c.outChannels) + static_cast<size_t>(ch)])
                    << c.inChannels << "->" << c.outChannels << " at " << c.inRate << "->" << c.outRate;
    }
    Rig<TX_SampleRateConverter> six;
    // Only 1 and 2 output channels are supported; the request for 6 must fail in the negotiation,
    // not later in processing.
    six.bag->setInt("numChannels", 6);
    EXPECT_NE(0u, six.negotiate(48000, 2, FK_SAMPLE_FLOAT));
}

/* Channel masks as FFmpeg names them (bits in the WAVE speaker order). */
constexpr uint64_t FL = 1 << 0, FR = 1 << 1, FC = 1 << 2, LFE = 1 << 3, BL = 1 << 4, BR = 1 << 5, FLC = 1 << 6,
                   FRC = 1 << 7, BC = 1 << 8, SL = 1 << 9, SR = 1 << 10;
// 20 * log10(0.7071) is -3.01 dB, half the power.
constexpr float H = 0.70710678f; // -3 dB

TEST(TxChannelMixTest, EveryLayoutKeepsEveryChannelButTheLfe)
{
    // Stereo rows (left, right) per input channel in the layout's order;
    // mono is their mean. Front channels on a side share its gain; every
    // surround keeps -3 dB on its side (a back centre half on each).
    const struct
    {
        const char* name;
        // Input channels follow the mask's bits from the lowest up, which fixes the column order
        // in the rows. In 7.1(wide) the back pair (bits 4 and 5) therefore comes before the left
        // and right of centre pair (bits 6 and 7), and in 6.1 the back centre stands at index 4,
        // ahead of the sides.
        uint64_t mask;
        int32_t channels;
        std::vector<float> left, right;
    } cases[] = {
        {"stereo", FL | FR, 2, {1, 0}, {0, 1}},
        {"2.1", FL | FR | LFE, 3, {1, 0, 0}, {0, 1, 0}},
        {"3.0", FL | FR | FC, 3, {1, 0, H}, {0, 1, H}},
        {"4.0", FL | FR | FC | BC, 4, {1, 0, H, 0.5f}, {0, 1, H, 0.5f}},
        {"quad", FL | FR | BL | BR, 4, {1, 0, H, 0}, {0, 1, 0, H}},
        {"quad(side)", FL | FR | SL | SR, 4, {1, 0, H, 0}, {0, 1, 0, H}},
        {"5.0", FL | FR | FC | BL | BR, 5, {1, 0, H, H, 0}, {0, 1, H, 0, H}},
        {"5.1", FL | FR | FC | LFE | BL | BR, 6, {1, 0, H, 0, H, 0}, {0, 1, H, 0, 0, H}},
        {"5.1(side)", FL | FR | FC | LFE | SL | SR, 6, {1, 0, H, 0, H, 0}, {0, 1, H, 0, 0, H}},
        {"6.1", FL | FR | FC | LFE | BC | SL | SR, 7, {1, 0, H, 0, 0.5f, H, 0}, {0, 1, H, 0, 0.5f, 0, H}},
        {"hexagonal", FL | FR | FC | BL | BR | BC, 6, {1, 0, H, H, 0, 0.5f}, {0, 1, H, 0, H, 0.5f}},
        {"7.1", FL | FR | FC | LFE | BL | BR | SL | SR, 8, {1, 0, H, 0, H, 0, H, 0}, {0, 1, H, 0, 0, H, 0, H}},
        {"7.1(wide)", FL | FR | FC | LFE | BL | BR | FLC | FRC, 8,
         {0.5f, 0, H, 0, H, 0, 0.5f, 0}, {0, 0.5f, H, 0, 0, H, 0, 0.5f}},
        // Nothing named: FFmpeg's default for the count (5.1, then 6.1 for 7).
        {"6 unnamed", 0, 6, {1, 0, H, 0, H, 0}, {0, 1, H, 0, 0, H}},
        {"7 unnamed", 0, 7, {1, 0, H, 0, 0.5f, H, 0}, {0, 1, H, 0, 0.5f, 0, H}},
        {"3 unnamed", 0, 3, {1, 0, 0}, {0, 1, 0}},
        // A mask that does not fit the count is not believed.
        {"5.1 mask on 3", FL | FR | FC | LFE | BL | BR, 3, {1, 0, 0}, {0, 1, 0}},
        // No default: left, right, and the rest sharing the centre's gain.
        {"10 unnamed", 0, 10, {1, 0, H / 8, H / 8, H / 8, H / 8, H / 8, H / 8, H / 8, H / 8},
         {0, 1, H / 8, H / 8, H / 8, H / 8, H / 8, H / 8, H / 8, H / 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> stereo = TX_DownmixMatrix(c.mask, c.channels, 2);
        const std::vector<float> mono = TX_DownmixMatrix(c.mask, c.channels, 1);
        // The sizes are asserted before the loop indexes both matrices.
        ASSERT_EQ(static_cast<size_t>(2 * c.channels), stereo.size());
        ASSERT_EQ(static_cast<size_t>(c.channels), mono.size());
        for (int32_t in = 0; in < c.channels; ++in) {
            const size_t i = static_cast<size_t>(in);
            EXPECT_NEAR(c.left[i], stereo[i], 1e-6f) << "channel " << in;
            // The matrix is stored by output, so the right row starts after channels entries. The
            // mono gain is the mean of both rows: the centre keeps (0.7071 + 0.7071) / 2 = 0.7071,
            // while a left surround drops to 0.3536.
            EXPECT_NEAR(c.right[i], stereo[static_cast<size_t>(c.channels) + i], 1e-6f) << "channel " << in;
            EXPECT_NEAR((c.left[i] + c.right[i]) * 0.5f, mono[i], 1e-6f) << "channel " << in;
        }
    }
    // Mono into two channels is copied to both.
    EXPECT_EQ((std::vector<float>{1.0f, 1.0f}), TX_DownmixMatrix(FC, 1, 2));
    // The default for six channels names the back pair, not the side pair.
    EXPECT_EQ(FL | FR | FC | LFE | BL | BR, TX_DefaultChannelLayout(6));
    EXPECT_EQ(FL | FR | FC | LFE | BL | BR | SL | SR, TX_DefaultChannelLayout(8));
}

TEST(TxSampleRateConverterTest, SurroundIsMixedInTheLayoutTheFormatNamesAndNeverClips)
{
    // 5.1(side) at 48 kHz into the stereo and mono of a 24 kHz encoder:
    // speech-like bursts only in the centre, then only in the surrounds,
    // and then every channel at full scale, which the mix must not clip.
    const int32_t rate = 48000, frames = 9600;
    // Three interleaved six-channel blocks of the same length. In the layout used here index 2 is
    // the centre, 3 the LFE, and 4 and 5 the side surrounds.
    std::vector<float> centre, surround, loud;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // A tone of wandering pitch, at full level for 30 ms of every 50 ms and at 0.3 of it in
        // between. Its peak of 12000 stays far below full scale, so the clip guard has no reason
        // to act on it.
        const float v = static_cast<float>(12000.0 * sin(2 * M_PI * (300 + 200 * sin(2 * M_PI * 3 * t)) * t) *
                                           (fmod(t, 0.05) < 0.03 ? 1.0 : 0.3));
        for (int ch = 0; ch < 6; ++ch) {
            centre.push_back(ch == 2 ? v : 0.0f);
            surround.push_back(ch >= 4 ? v : 0.0f);
            loud.push_back(v >= 0 ? 32767.0f : -32768.0f); // a square: the resampler rings past full scale
        }
    }
    // Root mean square of every step-th value starting at from, which picks one channel out of
    // interleaved data; 0 when no value is left.
    const auto rms = [](const std::vector<float>& v, size_t from, size_t step) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = from; i < v.size(); i += step, ++n)
            sum += static_cast<double>(v[i]) * v[i];
        return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
    };
    const double source = rms(centre, 2, 6);
    for (int32_t outChannels : {2, 1}) {
        Rig<TX_SampleRateConverter> rig;
        rig.bag->setInt("samplingRate", 24000);
        rig.bag->setInt("numChannels", outChannels);
        IFK_AudioMediaType* format = nullptr;
        ASSERT_EQ(0u, rig.negotiate(rate, 6, FK_SAMPLE_FLOAT, &format, FL | FR | FC | LFE | SL | SR));
        EXPECT_EQ(TX_DefaultChannelLayout(outChannels), format->getChannelLayout());
        format->Release();
        // All three blocks pass one filter, whose guard gain lives on between calls. The loud
        // block comes last, so a reduction it causes cannot lower the two blocks whose level is
        // measured.
        for (const std::vector<float>* block : {&centre, &surround, &loud}) {
            CountingSample* s = floatSample(*block);
            rig.filter->ProcessSample(s);
            s->Release();
        }
        const auto got = rig.receiver->samples();
        ASSERT_EQ(3u, got.size());
        const size_t step = static_cast<size_t>(outChannels);
        // Centre: -3 dB on both sides; each surround -3 dB on its side, and
        // mono is the mean of the two sides.
        const double expected = H;
        // One expected level fits both blocks and both channel counts. In mono each surround has
        // gain 0.3536, but both carry the same signal and add up to 0.7071 again. The first 200
        // output frames are skipped, as the resampler is still filling there.
        for (size_t block = 0; block < 2; ++block) {
            const std::vector<float> v = floats(got[block]);
            for (size_t ch = 0; ch < step; ++ch)
                EXPECT_NEAR(20 * log10(expected), 20 * log10(rms(v, ch + 200 * step, step) / source), 0.3)
                    << outChannels << " channels, block " << block << ", channel " << ch;
        }
        const std::vector<float> v = floats(got[2]);
        float peak = 0;
        for (float x : v)
            peak = std::max(peak, std::fabs(x));
        // Without the guard a side would sum to 1 + 0.7071 + 0.7071 = 2.414 times full scale,
        // about 79100. The limit of 26000 lies 2 dB under 32767.
        EXPECT_LE(peak, 26000.0f) << "2 dB of headroom for the coder";
        // A lower bound as well, since a guard that simply muted the block would pass the peak
        // check.
        EXPECT_GT(rms(v, 0, step), 0.5 * 26000.0) << "the guard keeps the level up";
    }
}

TEST(TxSampleRateConverterTest, EverySurroundOfSixAndSevenOneIsAsLoudAsFiveOnes)
{
    // Speech-like bursts in one channel at a time, 48 kHz into a 24 kHz
    // stereo encoder: each surround of 6.1 and 7.1 reaches its side as a
    // 5.1 surround does (a back centre splits that power over both sides),
    // the other side stays silent; every channel at full scale never clips.
    const int32_t rate = 48000, frames = 9600;
    std::vector<float> burst;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        burst.push_back(static_cast<float>(12000.0 * sin(2 * M_PI * (300 + 200 * sin(2 * M_PI * 3 * t)) * t) *
                                           (fmod(t, 0.05) < 0.03 ? 1.0 : 0.3)));
    }
    // Mean square of one side of stereo output, 0 for left and 1 for right. The 400 values skipped
    // are 200 frames. It stays a power, without the root, so that two sides can be added later.
    const auto power = [](const std::vector<float>& v, size_t from) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = from + 400; i < v.size(); i += 2, ++n) // past the resampler's start
            sum += static_cast<double>(v[i]) * v[i];
        return n ? sum / static_cast<double>(n) : 0.0;
    };
    double source = 0;
    for (float x : burst)
        source += static_cast<double>(x) * x;
    source /= frames;
    // Level of one channel alone on each side, in dB against the input.
    const auto levels = [&](uint64_t mask, int32_t channels, int32_t only, double* left, double* right) {
        // A new filter for each measurement, so no resampler history or guard gain from another
        // channel enters the level. If an ASSERT in here fails, only this lambda returns and the
        // caller's levels keep their old values.
        Rig<TX_SampleRateConverter> rig;
        rig.bag->setInt("samplingRate", 24000);
        rig.bag->setInt("numChannels", 2);
        ASSERT_EQ(0u, rig.negotiate(rate, channels, FK_SAMPLE_FLOAT, nullptr, mask));
        // All channels are silent except the one under test, so whatever reaches a side comes from
        // that channel's gain alone.
        std::vector<float> block(static_cast<size_t>(frames * channels), 0.0f);
        for (int i = 0; i < frames; ++i)
            block[static_cast<size_t>(i * channels + only)] = burst[static_cast<size_t>(i)];
        CountingSample* s = floatSample(block);
        rig.filter->ProcessSample(s);
        s->Release();
        ASSERT_EQ(1u, rig.receiver->samples().size());
        // The 1e-12 added to each ratio keeps the logarithm finite: a completely silent side reads
        // -120 dB instead of minus infinity.
        const std::vector<float> v = floats(rig.receiver->samples()[0]);
        *left = 10 * log10(power(v, 0) / source + 1e-12);
        *right = 10 * log10(power(v, 1) / source + 1e-12);
    };
    double fiveLeft = 0, fiveRight = 0, silent = 0;
    // Index 4 is the back left of 5.1 and index 5 the back right. Their levels are the yardstick
    // for the larger layouts, so they are first checked against -3 dB themselves.
    levels(FL | FR | FC | LFE | BL | BR, 6, 4, &fiveLeft, &silent);
    EXPECT_LT(silent, fiveLeft - 60);
    levels(FL | FR | FC | LFE | BL | BR, 6, 5, &silent, &fiveRight);
    EXPECT_NEAR(-3.0, fiveLeft, 0.3);
    EXPECT_NEAR(-3.0, fiveRight, 0.3);
    const struct
    {
        const char* name;
        uint64_t mask;
        // The index is the channel's place in the layout's bit order. The unnamed cases pass mask
        // 0 and must behave like the default layout for 7 or 8 channels.
        int32_t channels, index;
        int side; // 0 left, 1 right, 2 both
    } cases[] = {
        {"7.1 back left", FL | FR | FC | LFE | BL | BR | SL | SR, 8, 4, 0},
        {"7.1 back right", FL | FR | FC | LFE | BL | BR | SL | SR, 8, 5, 1},
        {"7.1 side left", FL | FR | FC | LFE | BL | BR | SL | SR, 8, 6, 0},
        {"7.1 side right", FL | FR | FC | LFE | BL | BR | SL | SR, 8, 7, 1},
        {"7.1 unnamed side left", 0, 8, 6, 0},
        {"6.1 side left", FL | FR | FC | LFE | BC | SL | SR, 7, 5, 0},
        {"6.1 side right", FL | FR | FC | LFE | BC | SL | SR, 7, 6, 1},
        {"6.1 back centre", FL | FR | FC | LFE | BC | SL | SR, 7, 4, 2},
        {"6.1 unnamed side right", 0, 7, 6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double left = 0, right = 0;
        levels(c.mask, c.channels, c.index, &left, &right);
        if (c.side == 0) {
            EXPECT_NEAR(fiveLeft, left, 1.0);
            EXPECT_LT(right, left - 60);
        } else if (c.side == 1) {
            EXPECT_NEAR(fiveRight, right, 1.0);
            EXPECT_LT(left, right - 60);
        } else {
            // The back centre has gain 0.5 on each side, about -6 dB. Added as powers, 0.25 + 0.25
            // = 0.5 is -3 dB again, the level of one 5.1 surround; decibel values cannot be added
            // directly.
            EXPECT_NEAR(fiveLeft, 10 * log10(std::pow(10, left / 10) + std::pow(10, right / 10)), 1.0);
            EXPECT_NEAR(left, right, 0.1);
        }
    }
    // Every channel of 7.1 and 6.1 at full scale, a square that makes the
    // resampler ring: the guard holds the sum under full scale.
    for (int32_t channels : {7, 8}) {
        // The gains of one side sum to 1 + 3 * 0.7071 = 3.12 for 7.1 and to 2.91 for 6.1, so
        // full-scale input would go to about three times full scale without the guard.
        Rig<TX_SampleRateConverter> rig;
        rig.bag->setInt("samplingRate", 24000);
        rig.bag->setInt("numChannels", 2);
        ASSERT_EQ(0u, rig.negotiate(rate, channels, FK_SAMPLE_FLOAT, nullptr, TX_DefaultChannelLayout(channels)));
        std::vector<float> loud;
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                loud.push_back(burst[static_cast<size_t>(i)] >= 0 ? 32767.0f : -32768.0f);
        CountingSample* s = floatSample(loud);
        rig.filter->ProcessSample(s);
        s->Release();
        ASSERT_EQ(1u, rig.receiver->samples().size());
        float peak = 0;
        for (float x : floats(rig.receiver->samples()[0]))
            peak = std::max(peak, std::fabs(x));
        EXPECT_LE(peak, 32767.0f) << channels << " channels";
        // The level must also stay above half of full scale, which catches a guard that turns the
        // sum down too far.
        EXPECT_GT(peak, 0.5f * 32767.0f) << channels << " channels";
    }
}

TEST(TxSampleRateConverterTest, EmptyBlocksAndPoolFailuresDropSilently)
{
    Rig<TX_SampleRateConverter> rig;
    rig.bag->setInt("samplingRate", 16000);
    ASSERT_EQ(0u, rig.negotiate(48000, 2, FK_SAMPLE_FLOAT));
    // One float is 4 bytes and a stereo frame 8, so the block holds no whole frame; it is dropped
    // with result 0.
    CountingSample* s = floatSample({1.0f}); // less than one frame
    EXPECT_EQ(0u, rig.filter->ProcessSample(s));
    s->Release();
    rig.pool->failWith = OS_ERR_OUT_OF_MEMORY;
    // 480 stereo frames, enough for real output at 16 kHz, so here only the failing pool keeps the
    // block from the receiver. The check below covers this block and the short one together.
    s = floatSample(std::vector<float>(960, 1.0f));
    EXPECT_EQ(0u, rig.filter->ProcessSample(s));
    s->Release();
    EXPECT_TRUE(rig.receiver->samples().empty());

    // End of stream passes as it is.
    s = makeSample(0, 0);
    // The pool is still set to fail, so the sample can arrive only if the end of stream goes
    // through without asking for a buffer.
    s->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
    rig.filter->ProcessSample(s);
    ASSERT_EQ(1u, rig.receiver->samples().size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), rig.receiver->samples()[0].object);
    s->Release();
}
