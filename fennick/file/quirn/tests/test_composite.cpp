/* Composite importer: description files, raw YUV headers and their audio. */
#include <gtest/gtest.h>

#include "FI_CompositeImporter.h"
#include "FI_TestFakes.h"

namespace {

class CompositeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> g(g_fakes.mutex);
        g_fakes.made.clear();
        g_fakes.opened.clear();
    }
    void TearDown() override { factory->Release(); }
    std::vector<std::string> opened()
    {
        std::lock_guard<std::mutex> g(g_fakes.mutex);
        return g_fakes.opened;
    }
    /* The source over a description; its result and stream count. */
    OS_Error run(const std::string& description, int32_t* streams)
    {
        IFK_Properties* bag = makeBag(description.c_str(), "composite");
        OS_Error err = 0;
        FI_QuirnFileSource* source = new FI_QuirnFileSource(factory, bag, &err);
        source->AddRef();
        *streams = 0;
        source->GetStreamCount(FK_STREAM_ANY, streams);
        source->Release();
        bag->Release();
        return err;
    }

    IFK_ComponentFactory* factory = makeFactory();
    qmtest::TempDir dir{"composite"};
};

TEST_F(CompositeTest, BareNamesOpenInTheDescriptionsFolder)
{
    // The registrations of the real importers first, then the fakes over them.
    ASSERT_EQ(0u, FI_RegisterFileSources());
    registerFakeImporters();
    ASSERT_TRUE(qmtest::writeFile(dir.file("job.txt"), "videoFile = movie.avi\naudioFile = \"sound.wav\"\n"));
    int32_t streams = 0;
    EXPECT_EQ(0u, run(dir.file("job.txt"), &streams));
    EXPECT_EQ(2, streams);
    const std::vector<std::string> expected = {"DirectShowVideo:" + dir.file("movie.avi"),
                                               "DirectShowAudio:" + dir.file("sound.wav")};
    EXPECT_EQ(expected, opened());

    // A name that opens as given stands; an absolute one is kept.
    ASSERT_TRUE(qmtest::writeFile(dir.file("local.avi"), "x"));
    ASSERT_TRUE(qmtest::writeFile(dir.file("job2.txt"),
                                  "VIDEOFILE = " + dir.file("local.avi") + "\naudioFile = /nowhere/a.wav\n"));
    SetUp();
    EXPECT_EQ(0u, run(dir.file("job2.txt"), &streams));
    const std::vector<std::string> expected2 = {"DirectShowVideo:" + dir.file("local.avi"),
                                                "DirectShowAudio:/nowhere/a.wav"};
    EXPECT_EQ(expected2, opened());
}

TEST_F(CompositeTest, OnlyAudioFileFailsTheSource)
{
    // The registrations of the real importers first, then the fakes over them.
    ASSERT_EQ(0u, FI_RegisterFileSources());
    registerFakeImporters();
    ASSERT_TRUE(qmtest::writeFile(dir.file("job.txt"), "audioFile = sound.wav\n"));
    int32_t streams = 0;
    EXPECT_EQ(1000u, run(dir.file("job.txt"), &streams));
    const std::vector<std::string> expected = {"DirectShowVideo:(null)", "DirectShowAudio:" + dir.file("sound.wav")};
    EXPECT_EQ(expected, opened());
}

TEST_F(CompositeTest, UnreadableOrEmptyDescription)
{
    // The registrations of the real importers first, then the fakes over them.
    ASSERT_EQ(0u, FI_RegisterFileSources());
    registerFakeImporters();
    ASSERT_TRUE(qmtest::writeFile(dir.file("empty.txt"), ""));
    int32_t streams = 0;
    EXPECT_EQ(1000u, run(dir.file("empty.txt"), &streams));
    EXPECT_EQ(1000u, run(dir.file("missing.txt"), &streams));
    EXPECT_TRUE(opened().empty());
}

TEST_F(CompositeTest, RawYuvHeaderWithItsAudio)
{
    // The registrations of the real importers first, then the fakes over them.
    ASSERT_EQ(0u, FI_RegisterFileSources());
    registerFakeImporters();
    ASSERT_TRUE(writeYuvClip(dir.path(), "clip", 32, 32, 4, 25));
    int32_t streams = 0;
    EXPECT_EQ(0u, run(dir.file("clip.hdr"), &streams));
    EXPECT_EQ(2, streams);
    EXPECT_EQ(std::vector<std::string>{"VideoForWindowsAudio:" + dir.file("clip.wav")}, opened());

    ASSERT_TRUE(writeYuvClip(dir.path(), "named", 32, 32, 4, 25, "% Audio Name\nvoice.wav\n"));
    SetUp();
    EXPECT_EQ(0u, run(dir.file("named.hdr"), &streams));
    EXPECT_EQ(std::vector<std::string>{"VideoForWindowsAudio:" + dir.file("voice.wav")}, opened());

    // The composite itself: its tracks and its description.
    FI_CompositeImporter* composite = new FI_CompositeImporter();
    ASSERT_EQ(0u, composite->open(dir.file("clip.hdr").c_str()));
    EXPECT_EQ(0u, composite->open(dir.file("clip.hdr").c_str()));
    char16_t info[256];
    composite->getInfoText(info, 256);
    EXPECT_EQ(std::u16string(u"Video:YUV Importer\nno information\nAudio:VideoForWindowsAudio"), std::u16string(info));
    EXPECT_TRUE(composite->isSeekable());
    EXPECT_EQ(1000, composite->getTimeScale());
    EXPECT_EQ(QN_FRAME_YUV420, composite->getVideoTrack()->getPixelFormat());
    ASSERT_EQ(0u, composite->seek(40, FI_seekVideo));
    QN_Frame* frame = nullptr;
    ASSERT_EQ(0u, composite->getVideoTrack()->readNext(&frame, -1));
    EXPECT_EQ(40, frame->time);
    EXPECT_EQ(40, composite->getCurrentTime());
    composite->getVideoTrack()->releaseFrame(frame);
    composite->close();
    composite->close();
    composite->release();
}

TEST_F(CompositeTest, UnusableHeaderFailsTheOpen)
{
    ASSERT_EQ(0u, FI_RegisterFileSources());
    ASSERT_TRUE(qmtest::writeFile(dir.file("bad.hdr"), "% Color Format\nYUV420\n"));
    FI_CompositeImporter* composite = new FI_CompositeImporter();
    EXPECT_EQ(1u, composite->open(dir.file("bad.hdr").c_str()));
    EXPECT_EQ(1u, composite->open(nullptr));
    composite->release();
}

TEST_F(CompositeTest, MissingImportersReadAsNoTrack)
{
    // No importer behind "DirectShow".
    ASSERT_EQ(0u, FI_RegisterFileSources());
    ASSERT_EQ(0u, FI_RegisterImporter("DirectShow", nullptr, nullptr));
    ASSERT_TRUE(qmtest::writeFile(dir.file("job.txt"), "videoFile = movie.avi\n"));
    FI_CompositeImporter* composite = new FI_CompositeImporter();
    ASSERT_EQ(0u, composite->open(dir.file("job.txt").c_str()));
    FI_FormatRequest request = {1, nullptr};
    EXPECT_EQ(14u, composite->getFormat(&request));
    request.video = 0;
    EXPECT_EQ(14u, composite->getFormat(&request));
    QN_Frame* frame = nullptr;
    EXPECT_EQ(1u, composite->getVideoTrack()->readNext(&frame, -1));
    EXPECT_TRUE(composite->getAudioTrack()->isFinished());
    EXPECT_EQ(-1, composite->getVideoTrack()->getPixelFormat());
    EXPECT_FALSE(composite->getVideoTrack()->setOption(true));
    int32_t out = 0;
    EXPECT_EQ(1u, composite->getAudioTrack()->transcode(0, 0, &out));
    EXPECT_EQ(1, composite->getTimeScale());
    EXPECT_FALSE(composite->isSeekable());
    composite->release();
    int32_t streams = 0;
    EXPECT_EQ(1000u, run(dir.file("job.txt"), &streams));

    // The composite always shows both tracks: without an audio importer the
    // audio stream has no format, and the source fails as a whole.
    ASSERT_TRUE(writeYuvClip(dir.path(), "clip", 32, 32, 4, 25));
    EXPECT_EQ(1000u, run(dir.file("clip.hdr"), &streams));
}

} // namespace
