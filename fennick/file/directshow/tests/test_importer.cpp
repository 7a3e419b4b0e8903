// The DirectShow importer over real files and through its callbacks:
// formats, pictures and samples against ffmpeg's decode, float conversion
// and audio timing, queue bounds and the counted seek and stop.
#include "DS_TestFixtures.h"
#include "FI_DSVideoImporter.h"
#include "OS_Time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <thread>

using dstest::fixtures;

namespace {

std::string fixture(const char* name, const char* args)
{
    auto& f = const_cast<dstest::Fixtures&>(fixtures());
    f.make(name, args);
    return f(name);
}

std::string ffmpegDecode(const std::string& file, const std::string& map)
{
    return qmtest::run("ffmpeg -v error -i " + file + " " + map + " -").out;
}

struct Played {
    std::string pictures; /* rows without padding, top-down */
    std::vector<int64_t> times;
    std::vector<float> samples;
    std::vector<int64_t> audioTimes;
};

/* Reads both tracks to their ends, one after the other. */
Played playAll(FI_DSVideoImporter* imp, int width, int height)
{
    Played p;
    EXPECT_EQ(0u, imp->seek(0, 0));
    if (imp->getAudioTrack()) {
        EXPECT_EQ(0u, imp->seek(0, 1)); /* joins the running graph */
    }
    const size_t row = static_cast<size_t>((width * 3 + 3) & ~3);
    std::thread audio([&] {
        FI_AudioTrack* t = imp->getAudioTrack();
        QN_Frame* f = nullptr;
        while (t && t->readNext(&f) == 0) {
            p.audioTimes.push_back(f->time);
            const float* s = reinterpret_cast<const float*>(f->data);
            p.samples.insert(p.samples.end(), s, s + f->size);
            t->releaseFrame(f);
        }
    });
    FI_VideoTrack* v = imp->getVideoTrack();
    QN_Frame* f = nullptr;
    while (v && v->readNext(&f, -1) == 0) {
        p.times.push_back(f->time);
        for (int r = 0; r < height; ++r)
            p.pictures.append(reinterpret_cast<const char*>(f->data) + row * r, static_cast<size_t>(width) * 3);
        v->releaseFrame(f);
    }
    audio.join();
    if (v)
        v->stop();
    if (imp->getAudioTrack())
        imp->getAudioTrack()->stop();
    return p;
}

} // namespace

TEST(DSImporterTest, OneGraphDeliversFfmpegsDecode)
{
    const std::string file = fixtures()("clip.mp4");
    FI_DSVideoImporter* imp = new FI_DSVideoImporter();
    ASSERT_EQ(0u, imp->open(file.c_str()));
    EXPECT_EQ(0u, imp->open(file.c_str())); /* counted */
    FI_FormatRequest vr{1, nullptr}, ar{0, nullptr};
    ASSERT_EQ(0u, imp->getFormat(&vr));
    const FI_VideoFormat* vf = static_cast<FI_VideoFormat*>(vr.format);
    EXPECT_EQ(176, vf->width);
    EXPECT_EQ(144, vf->height);
    EXPECT_FLOAT_EQ(25.0f, vf->frameRate);
    EXPECT_EQ(1, vf->seekable);
    imp->freeFormat(&vr);
    ASSERT_EQ(0u, imp->getFormat(&ar));
    const FI_AudioFormat* af = static_cast<FI_AudioFormat*>(ar.format);
    EXPECT_EQ(44100, af->sampleRate);
    EXPECT_EQ(2, af->channels);
    EXPECT_EQ(16, af->bitsPerSample);
    imp->freeFormat(&ar);
    EXPECT_EQ(10000000, imp->getTimeScale());
    EXPECT_EQ(QN_FRAME_RGB24_PADDED, imp->getVideoTrack()->getPixelFormat());

    const Played p = playAll(imp, 176, 144);
    ASSERT_EQ(25u, p.times.size());
    EXPECT_EQ(0, p.times[0]);
    EXPECT_EQ(9600000, p.times.back());
    EXPECT_TRUE(p.pictures == ffmpegDecode(file, "-map 0:v:0 -fps_mode passthrough -vf scale=in_color_matrix=bt709 -f rawvideo -pix_fmt bgr24"));
    const std::string pcm = ffmpegDecode(file, "-map 0:a:0 -f s16le");
    ASSERT_GE(p.samples.size(), pcm.size() / 2);
    bool same = true;
    for (size_t i = 0; i < pcm.size() / 2 && same; ++i) {
        int16_t v;
        memcpy(&v, &pcm[2 * i], 2);
        same = p.samples[i] == static_cast<float>(v);
    }
    EXPECT_TRUE(same);
    for (size_t i = pcm.size() / 2; i < p.samples.size(); ++i)
        ASSERT_EQ(0.0f, p.samples[i]);
    EXPECT_LT(p.samples.size() - pcm.size() / 2, 1024u);
    /* 1024 float samples a frame: 512 stereo sample frames each. */
    ASSERT_GE(p.audioTimes.size(), 2u);
    EXPECT_EQ(512 * 10000000LL / 44100, p.audioTimes[1]);
    imp->close();
    imp->close();
    imp->release();
}

TEST(DSImporterTest, EightBitAndOddWidths)
{
    /* pcm_u8 becomes (b - 128) x 256; 101 pixels wide gives rows of 304 bytes. */
    const std::string file =
        fixture("odd.avi", "-f lavfi -i testsrc=size=101x76:rate=25 -f lavfi -i sine=frequency=500:sample_rate=8000 "
                           "-t 1 -c:v mjpeg -pix_fmt yuvj420p -c:a pcm_u8");
    FI_DSVideoImporter* imp = new FI_DSVideoImporter();
    ASSERT_EQ(0u, imp->open(file.c_str()));
    const Played p = playAll(imp, 101, 76);
    EXPECT_EQ(25u, p.times.size());
    EXPECT_TRUE(p.pictures == ffmpegDecode(file, "-map 0:v:0 -fps_mode passthrough -vf scale=in_color_matrix=bt709 -f rawvideo -pix_fmt bgr24"));
    const std::string u8 = ffmpegDecode(file, "-map 0:a:0 -f u8");
    ASSERT_GE(p.samples.size(), u8.size());
    bool same = true;
    for (size_t i = 0; i < u8.size() && same; ++i)
        same = p.samples[i] == static_cast<float>((static_cast<unsigned char>(u8[i]) - 128) * 256);
    EXPECT_TRUE(same);
    imp->close();
    imp->release();

    /* The conversion itself, through the callback. */
    FI_DSVideoImporter* a = new FI_DSAudioOnlyImporter();
    ASSERT_EQ(0u, a->open(file.c_str()));
    EXPECT_EQ(nullptr, a->getVideoTrack());
    const uint8_t bytes[2] = {0x80, 0xFF};
    a->getAudioTrack()->setFrameLength(2);
    EXPECT_EQ(2, FI_DSVideoImporter::pushAudioFrame(a, 0, bytes, 2, -1, -1, 0));
    QN_Frame* f = nullptr;
    ASSERT_EQ(0u, a->getAudioTrack()->readNext(&f));
    EXPECT_EQ(0.0f, reinterpret_cast<float*>(f->data)[0]);
    EXPECT_EQ(32512.0f, reinterpret_cast<float*>(f->data)[1]);
    a->getAudioTrack()->releaseFrame(f);
    a->close();
    a->release();
}

TEST(DSImporterTest, AudioFramesAreTimedBySamplesDelivered)
{
    const std::string wav =
        fixture("s48.wav", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a pcm_s16le");
    FI_DSVideoImporter* a = new FI_DSAudioOnlyImporter();
    ASSERT_EQ(0u, a->open(wav.c_str()));
    FI_FormatRequest ar{0, nullptr};
    ASSERT_EQ(0u, a->getFormat(&ar));
    a->freeFormat(&ar);
    std::vector<int16_t> pcm(1024 + 500 + 548, 7);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    auto push = [&](size_t from, size_t values) {
        return FI_DSVideoImporter::pushAudioFrame(a, 0, bytes + 2 * from, static_cast<long>(2 * values), -1, -1, 0);
    };
    EXPECT_EQ(2048, push(0, 1024));   /* one chunk: one frame */
    push(1024, 500);                  /* two chunks fill the next frame ... */
    push(1524, 548);                  /* ... and leave 24 values for a third */
    FI_DSVideoImporter::pushAudioFrame(a, 0, nullptr, 0, -1, -1, 0);
    std::vector<int64_t> times;
    std::vector<std::vector<float>> frames;
    QN_Frame* f = nullptr;
    while (a->getAudioTrack()->readNext(&f) == 0) {
        times.push_back(f->time);
        const float* s = reinterpret_cast<const float*>(f->data);
        frames.emplace_back(s, s + f->size);
        a->getAudioTrack()->releaseFrame(f);
    }
    ASSERT_EQ(3u, times.size());
    EXPECT_EQ(0, times[0]);
    EXPECT_EQ(106666, times[1]);
    EXPECT_EQ(106666 + 52083 + 54583, times[2]);
    EXPECT_EQ(7.0f, frames[2][23]);
    EXPECT_EQ(0.0f, frames[2][24]);
    EXPECT_EQ(0.0f, frames[2][1023]);
    a->close();
    a->release();
}

TEST(DSImporterTest, SoundWithoutGapsGetsNoSilenceOverALongRun)
{
    // One sample a buffer at 44,100 Hz: each piece's rounded-down share
    // leaves the frames' running time 0.76 units behind, more than the
    // 10 ms gap tolerance after 132,000 samples. Buffers stamped with their
    // exact times are contiguous sound and must come out sample for sample.
    const std::string wav =
        fixture("m44.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 1 -c:a pcm_s16le");
    FI_DSVideoImporter* a = new FI_DSAudioOnlyImporter();
    ASSERT_EQ(0u, a->open(wav.c_str()));
    FI_FormatRequest ar{0, nullptr};
    ASSERT_EQ(0u, a->getFormat(&ar));
    a->freeFormat(&ar);
    constexpr int64_t kSamples = 180000;
    for (int64_t i = 0; i < kSamples; ++i) {
        const int16_t value = static_cast<int16_t>(1 + i % 1000);
        ASSERT_EQ(2, FI_DSVideoImporter::pushAudioFrame(a, i * 10000000 / 44100,
                                                        reinterpret_cast<const uint8_t*>(&value), 2, -1, -1, 0));
    }
    FI_DSVideoImporter::pushAudioFrame(a, 0, nullptr, 0, -1, -1, 0);
    int64_t delivered = 0;
    int64_t mismatches = 0;
    QN_Frame* f = nullptr;
    while (a->getAudioTrack()->readNext(&f) == 0) {
        const float* s = reinterpret_cast<const float*>(f->data);
        for (uint32_t j = 0; j < f->size && delivered < kSamples; ++j, ++delivered)
            if (s[j] != static_cast<float>(1 + delivered % 1000))
                ++mismatches;
        a->getAudioTrack()->releaseFrame(f);
    }
    EXPECT_EQ(kSamples, delivered);
    EXPECT_EQ(0, mismatches) << "silence was put into sound without a gap";
    a->close();
    a->release();
}

TEST(DSImporterTest, QueuesAreBoundedAndLatePicturesDropped)
{
    const std::string file = fixtures()("clip.mp4");
    FI_DSVideoImporter* imp = new FI_DSVideoImporter();
    ASSERT_EQ(0u, imp->open(file.c_str()));
    std::vector<uint8_t> picture(528 * 144, 1);
    EXPECT_EQ(0, FI_DSVideoImporter::pushVideoFrame(imp, 0, picture.data(), 100, -1, -1, 1));
    EXPECT_EQ(0, imp->queuedVideo());
    std::vector<float> dummy;
    std::vector<int16_t> block(1024, 3);
    std::thread producer([&] {
        for (int i = 0; i < 25; ++i)
            FI_DSVideoImporter::pushVideoFrame(imp, i * 400000, picture.data(), static_cast<long>(picture.size()), -1, -1, 0);
    });
    std::thread audio([&] {
        for (int i = 0; i < 210; ++i)
            if (FI_DSVideoImporter::pushAudioFrame(imp, 0, reinterpret_cast<uint8_t*>(block.data()), 2048, -1, -1, 0) < 0)
                break;
    });
    for (int i = 0; i < 500 && (imp->queuedVideo() < 20 || imp->queuedAudio() < 201); ++i)
        OS_Sleep(10);
    OS_Sleep(100);
    EXPECT_EQ(20, imp->queuedVideo());
    EXPECT_EQ(201, imp->queuedAudio());
    imp->close(); /* stopping lets the producers go */
    producer.join();
    audio.join();
    imp->release();

    /* A video no longer than one frame period is refused. */
    const std::string one = fixture("one.avi", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 1 -c:v mjpeg");
    FI_DSVideoImporter* v = new FI_DSVideoOnlyImporter();
    ASSERT_EQ(0u, v->open(one.c_str()));
    FI_FormatRequest vr{1, nullptr};
    EXPECT_EQ(37u, v->getFormat(&vr));
    v->close();
    v->release();
}

TEST(DSImporterTest, CountedSeekAndStop)
{
    FI_DSVideoImporter* imp = new FI_DSVideoImporter();
    FI_FormatRequest vr{1, nullptr};
    EXPECT_EQ(1u, imp->getFormat(&vr));
    ASSERT_EQ(0u, imp->open(fixtures()("clip.mp4").c_str()));
    ASSERT_EQ(0u, imp->seek(0, 0));
    ASSERT_EQ(0u, imp->seek(0, 1));
    bool abnormal = false;
    EXPECT_TRUE(imp->grabber()->isPlaying(&abnormal));
    imp->getVideoTrack()->stop();
    EXPECT_TRUE(imp->grabber()->isPlaying(&abnormal)); /* the audio track still reads */
    imp->getAudioTrack()->stop();
    EXPECT_FALSE(imp->grabber()->isPlaying(&abnormal)); /* paused */
    /* Playing again from 0.5 s: the first picture is the one shown there. */
    ASSERT_EQ(0u, imp->seek(500, 0));
    QN_Frame* f = nullptr;
    ASSERT_EQ(0u, imp->getVideoTrack()->readNext(&f, -1));
    EXPECT_EQ(4800000, f->time); /* shown from 0.48 s to 0.52 s */
    imp->getVideoTrack()->releaseFrame(f);
    imp->getVideoTrack()->stop();
    imp->close();
    EXPECT_EQ(1u, imp->getFormat(&vr));
    imp->release();

    FI_DSVideoImporter* bad = new FI_DSVideoImporter();
    EXPECT_EQ(5u, bad->open("/nonexistent.mkv"));
    qmtest::TempDir dir;
    ASSERT_EQ(0, mkfifo(dir.file("pipe.mkv").c_str(), 0600));
    EXPECT_EQ(5u, bad->open(dir.file("pipe.mkv").c_str())); /* cannot seek: refused, never waits */
    bad->release();
}

TEST(DSImporterTest, Mpeg2TimecodesTagThePictures)
{
    const std::string tc = fixture("tc.mpg", "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg2video "
                                             "-g 12 -timecode 01:23:45:12");
    for (bool on : {true, false}) {
        FI_DSVideoImporter* imp = new FI_DSVideoOnlyImporter();
        ASSERT_EQ(0u, imp->open(tc.c_str()));
        EXPECT_EQ(on, imp->getVideoTrack()->setOption(on));
        ASSERT_EQ(0u, imp->seek(0, 0));
        int i = 0;
        QN_Frame* f = nullptr;
        while (imp->getVideoTrack()->readNext(&f, -1) == 0) {
            const QN_VideoFrame* v = static_cast<QN_VideoFrame*>(f);
            if (on) {
                EXPECT_EQ(5025 + (12 + i) / 25, v->tagSeconds) << i;
                EXPECT_EQ((12 + i) % 25, v->tagFrame) << i;
            } else {
                EXPECT_EQ(-1, v->tagSeconds);
                EXPECT_EQ(-1, v->tagFrame);
            }
            imp->getVideoTrack()->releaseFrame(f);
            ++i;
        }
        EXPECT_EQ(50, i);
        /* Taken out again, the decoder is fed directly. */
        EXPECT_FALSE(imp->getVideoTrack()->setOption(false));
        ds::DS_Filter* left = nullptr;
        EXPECT_NE(ds::S_OK, imp->grabber()->graph()->FindFilterByName("Tessaro MPEG-2 Timecode Filter", &left));
        imp->getVideoTrack()->stop();
        imp->close();
        imp->release();
    }
    FI_DSVideoImporter* other = new FI_DSVideoOnlyImporter();
    ASSERT_EQ(0u, other->open(fixtures()("clip.mp4").c_str()));
    EXPECT_FALSE(other->getVideoTrack()->setOption(true));
    other->close();
    other->release();
}
