// Video for Windows and QuickTime importers: frame times, seeking and the
// composite importer's WAV reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FI_QtAudioImporter.h"
#include "FI_QtVideoImporter.h"
#include "FI_VfwAudioImporter.h"
#include "FI_VfwVideoImporter.h"
#include "QM_TestSupport.h"

namespace {

void make(const std::string& args)
{
    qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y " + args);
    ASSERT_EQ(0, r.exitCode) << args << r.out;
}

TEST(VfwAudioImporter, StereoSeekStartsAtThePositionOnTheFileTimeLine)
{
    qmtest::TempDir dir("vfw");
    const std::string wav = dir.file("stereo.wav");
    make("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a pcm_s16le '" + wav + "'");
    FI_VfwAudioImporter importer;
    ASSERT_EQ(0u, importer.open(wav.c_str()));
    FI_FormatRequest request{0, nullptr};
    ASSERT_EQ(0u, importer.getFormat(&request));
    const FI_AudioFormat* format = static_cast<const FI_AudioFormat*>(request.format);
    EXPECT_EQ(44100, format->sampleRate);
    EXPECT_EQ(2, format->channels);
    EXPECT_EQ(16, format->bitsPerSample);
    EXPECT_EQ(264600, format->length);
    importer.freeFormat(&request);
    FI_FormatRequest video{1, nullptr};
    EXPECT_EQ(14u, importer.getFormat(&video));

    ASSERT_EQ(0u, importer.seek(1000, FI_seekAudio));
    EXPECT_EQ(88200, importer.readPosition());
    FI_AudioTrack* track = importer.getAudioTrack();
    QN_Frame* frame = nullptr;
    ASSERT_EQ(0u, track->readNext(&frame));
    // The same time line as the video importers': the file source bounds
    // both tracks with one stop time.
    EXPECT_EQ(1000, frame->time);
    EXPECT_EQ(1000, frame->timeScale);
    EXPECT_EQ(1024u, frame->size);
    track->releaseFrame(frame);
    ASSERT_EQ(0u, track->readNext(&frame));
    EXPECT_EQ(1000 * (88200 + 1024) / 88200, frame->time);
    track->releaseFrame(frame);
    int frames = 2;
    uint32_t lastSize = 0;
    while (track->readNext(&frame) == 0) {
        lastSize = frame->size;
        track->releaseFrame(frame);
        ++frames;
    }
    // The sound's last part is a frame of its own length.
    EXPECT_EQ((264600 - 88200 + 1023) / 1024, frames);
    EXPECT_EQ(static_cast<uint32_t>((264600 - 88200) % 1024), lastSize);
    EXPECT_TRUE(track->isFinished());
}

TEST(VfwAudioImporter, ShortFileAndMissingFile)
{
    qmtest::TempDir dir("vfw");
    const std::string wav = dir.file("short.wav");
    make("-f lavfi -i sine=sample_rate=8000:duration=0.05 -c:a pcm_s16le '" + wav + "'");
    FI_VfwAudioImporter importer;
    ASSERT_EQ(0u, importer.open(wav.c_str()));
    ASSERT_EQ(0u, importer.seek(0, FI_seekAudio));
    // Shorter than one import frame: one frame of the whole sound.
    QN_Frame* frame = nullptr;
    ASSERT_EQ(0u, importer.getAudioTrack()->readNext(&frame));
    EXPECT_EQ(400u, frame->size);
    EXPECT_EQ(0, frame->time);
    importer.getAudioTrack()->releaseFrame(frame);
    EXPECT_EQ(2u, importer.getAudioTrack()->readNext(&frame));
    EXPECT_EQ(23u, importer.open(dir.file("none.wav").c_str()));
    EXPECT_EQ(1u, importer.open(nullptr));
}

TEST(QtAudioImporter, MovieSoundThroughExport)
{
    qmtest::TempDir dir("qt");
    const std::string mov = dir.file("clip.mov");
    make("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:v mpeg4 "
         "-c:a aac '" +
         mov + "'");
    FI_QtAudioImporter importer;
    ASSERT_EQ(0u, importer.open(mov.c_str()));
    FI_FormatRequest request{0, nullptr};
    ASSERT_EQ(0u, importer.getFormat(&request));
    EXPECT_EQ(88200, static_cast<const FI_AudioFormat*>(request.format)->length);
    EXPECT_EQ(1, static_cast<const FI_AudioFormat*>(request.format)->seekable);
    importer.freeFormat(&request);
    int32_t flag = 0;
    EXPECT_EQ(0u, importer.getAudioTrack()->transcode(0, 0, &flag));
    ASSERT_EQ(0u, importer.seek(0, FI_seekAudio));
    QN_Frame* frame = nullptr;
    int frames = 0;
    while (importer.getAudioTrack()->readNext(&frame) == 0) {
        importer.getAudioTrack()->releaseFrame(frame);
        ++frames;
    }
    EXPECT_GE(frames, 86);
}

struct SoundEnd
{
    const char* name;
    bool movie;    // the QuickTime importer over a MOV, else Video for Windows over a WAV
    int rate;
    int channels;
    int samples;   // per channel
};

class SoundEnds : public testing::TestWithParam<SoundEnd>
{
};

// Every sample of the sound comes out once, in frames of 1024 values but
// the last, which holds what is left; the times follow the samples; the
// track then stays at its end.
TEST_P(SoundEnds, DeliverTheLastPartialFrame)
{
    const SoundEnd& c = GetParam();
    qmtest::TempDir dir("soundend");
    const std::string file = dir.file(c.movie ? "sound.mov" : "sound.wav");
    make("-f lavfi -i anoisesrc=sample_rate=" + std::to_string(c.rate) + ":amplitude=0.3 -af atrim=end_sample=" +
         std::to_string(c.samples) + " -ac " + std::to_string(c.channels) + " -c:a pcm_s16le '" + file + "'");
    FI_VfwAudioImporter vfw;
    FI_QtAudioImporter qt;
    FI_VfwAudioImporter& importer = c.movie ? qt : vfw;
    ASSERT_EQ(0u, importer.open(file.c_str()));
    FI_AudioTrack* track = importer.getAudioTrack();
    int32_t flag = 0;
    ASSERT_EQ(0u, track->transcode(0, 0, &flag));
    ASSERT_EQ(0u, importer.seek(0, FI_seekAudio));
    const int64_t values = static_cast<int64_t>(c.samples) * c.channels;
    int64_t position = 0;
    std::vector<uint32_t> sizes;
    QN_Frame* frame = nullptr;
    while (track->readNext(&frame) == 0) {
        EXPECT_EQ(1000 * position / (static_cast<int64_t>(c.rate) * c.channels), frame->time) << sizes.size();
        position += frame->size;
        sizes.push_back(frame->size);
        track->releaseFrame(frame);
        ASSERT_LE(sizes.size(), 1000u);
    }
    EXPECT_EQ(values, position) << "every sample once";
    const size_t whole = static_cast<size_t>(values / 1024);
    ASSERT_EQ(whole + (values % 1024 ? 1 : 0), sizes.size());
    for (size_t i = 0; i < whole; ++i)
        EXPECT_EQ(1024u, sizes[i]) << i;
    if (values % 1024)
        EXPECT_EQ(static_cast<uint32_t>(values % 1024), sizes.back());
    EXPECT_TRUE(track->isFinished());
    EXPECT_EQ(2u, track->readNext(&frame));
}

const SoundEnd kSoundEnds[] = {
    {"wav_mono_452_left", false, 8000, 1, 2500},  {"wav_mono_whole", false, 8000, 1, 4096},
    {"wav_stereo_880_left", false, 44100, 2, 3000}, {"mov_mono_452_left", true, 8000, 1, 2500},
    {"mov_stereo_880_left", true, 44100, 2, 3000},
};

INSTANTIATE_TEST_SUITE_P(Table, SoundEnds, testing::ValuesIn(kSoundEnds),
                         [](const testing::TestParamInfo<SoundEnd>& info) { return std::string(info.param.name); });

TEST(VideoImporters, EveryFrameAtItsTime)
{
    qmtest::TempDir dir("vfwvideo");
    const std::string avi = dir.file("clip.avi");
    // 500 pictures: 201 / 25 s and others are inexact in binary, and a time
    // truncated a millisecond short of its grid position loses the picture.
    make("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 500 -c:v mpeg4 '" + avi + "'");
    FI_VfwVideoImporter vfw;
    FI_QtVideoImporter qt;
    for (FI_VfwVideoImporter* importer : {&vfw, static_cast<FI_VfwVideoImporter*>(&qt)}) {
        ASSERT_EQ(0u, importer->open(avi.c_str()));
        FI_FormatRequest request{1, nullptr};
        ASSERT_EQ(0u, importer->getFormat(&request));
        EXPECT_EQ(500, static_cast<const FI_VideoFormat*>(request.format)->frameCount);
        EXPECT_FLOAT_EQ(25.0f, static_cast<const FI_VideoFormat*>(request.format)->frameRate);
        importer->freeFormat(&request);
        EXPECT_EQ(QN_FRAME_RGB24_PADDED, importer->getVideoTrack()->getPixelFormat());
        EXPECT_FALSE(importer->getVideoTrack()->setOption(true));
        ASSERT_EQ(0u, importer->seek(0, FI_seekVideo));
        int64_t index = 0;
        QN_Frame* frame = nullptr;
        while (importer->getVideoTrack()->readNext(&frame, -1) == 0) {
            EXPECT_EQ(index * 40, frame->time);
            importer->getVideoTrack()->releaseFrame(frame);
            ++index;
        }
        EXPECT_EQ(500, index);
        EXPECT_TRUE(importer->getVideoTrack()->isFinished());
        // Seeking past the end: Video for Windows only stops; QuickTime
        // clamps to the last frame.
        ASSERT_EQ(0u, importer->seek(8040, FI_seekVideo));
        EXPECT_EQ(201, importer->frameIndex());
        ASSERT_EQ(0u, importer->seek(30000, FI_seekVideo));
        EXPECT_EQ(importer == &vfw ? 750 : 499, importer->frameIndex());
    }

    const std::string one = dir.file("one.avi");
    make("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 1 -c:v mpeg4 '" + one + "'");
    EXPECT_EQ(37u, vfw.open(one.c_str()));
    const std::string small = dir.file("small.avi");
    make("-f lavfi -i testsrc=size=16x16:rate=25 -frames:v 5 -c:v mpeg4 '" + small + "'");
    EXPECT_EQ(39u, vfw.open(small.c_str()));
    EXPECT_EQ(22u, vfw.open(dir.file("missing.avi").c_str()));
}

} // namespace
