// Video for Windows and QuickTime importers: frame times, seeking and the
// composite importer's WAV reader.
#include <gtest/gtest.h>

#include <string>

#include "FI_QtAudioImporter.h"
#include "FI_VfwAudioImporter.h"
#include "QM_TestSupport.h"

namespace {

void make(const std::string& args)
{
    qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y " + args);
    ASSERT_EQ(0, r.exitCode) << args << r.out;
}

TEST(VfwAudioImporter, StereoSeekStartsAtThePositionWithTimeZero)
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
    EXPECT_EQ(0, frame->time);
    EXPECT_EQ(1000, frame->timeScale);
    EXPECT_EQ(1024u, frame->size);
    track->releaseFrame(frame);
    ASSERT_EQ(0u, track->readNext(&frame));
    EXPECT_EQ(1000 * (88200 + 1024) / 88200 - 1000, frame->time);
    track->releaseFrame(frame);
    int frames = 2;
    while (track->readNext(&frame) == 0) {
        track->releaseFrame(frame);
        ++frames;
    }
    EXPECT_EQ((264600 - 88200) / 1024, frames);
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
    QN_Frame* frame = nullptr;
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

} // namespace
