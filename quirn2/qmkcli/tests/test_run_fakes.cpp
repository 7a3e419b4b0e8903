/* The console's job run in process over the demo clip, with recording
 * encoders and the scripted authoring library: what the encoders and the
 * output session are given, and what the console prints. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "CLI_Options.h"
#include "CLI_Requests.h"
#include "IQN_Engine.h"
#include "QM_ConsoleRunner.h"
#include "QM_TestSupport.h"
#include "fakes/QN_FakeFilters.h"
#include "fakes/QN_FakeScribon.h"

namespace {

const std::string kJob = QM_SOURCE_DIR "/tools/demo/e2e_h264_amrnb.xml";
// Shared by the whole suite: the clip is made once into this directory, and each test writes its
// output there under its own name.
qmtest::TempDir* g_temp = nullptr;
std::string g_dir;

// The clip and the scripted library last for the suite, while each test gets a new engine and
// freshly reset fakes.
class InProcessRun : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_temp = new qmtest::TempDir("qm_cli_fakes");
        g_dir = g_temp->path();
        ASSERT_EQ(0, system((std::string(QM_SOURCE_DIR "/tools/demo/make_clip.sh ") + g_dir).c_str()));
        QN_FakeScribonInstall();
    }
    static void TearDownTestSuite()
    {
        delete g_temp;
        g_temp = nullptr;
    }
    void SetUp() override
    {
        QN_FakeScribonReset();
        QN_FakeFiltersReset();
        ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
        /* The engine registered the real encoders. */
        QN_FakeEncodersInstall();
    }
    void TearDown() override
    {
        // The engine goes before the live counts are read, so objects it still holds are not
        // counted as leaks.
        FK_SafeRelease(m_engine);
        QN_FakeFiltersUninstall();
        CLI_ResetSettings();
        EXPECT_EQ(0, QN_FakeFiltersLive());
        EXPECT_EQ(0, QN_FakeScribonLiveObjects());
    }

    /* Parses the words as the program does and runs the job; standard
     * output is collected. */
    OS_Error run(std::vector<std::string> words, std::string* out)
    {
        // The words are taken by value because argv points into these strings: they must outlive
        // the job, and the insertion must come before any pointer is taken.
        words.insert(words.begin(), "qmkcli");
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        CLI_BuildOptionTable();
        CLI_ResetSettings();
        EXPECT_EQ(0u, CLI_ParseArguments(static_cast<int>(argv.size()), argv.data()));
        // The two displays exclude each other: with -batch the job prints "[batch]progress="
        // lines, without it the line redrawn in place.
        CLI_CurrentSettings.progress = !CLI_CurrentSettings.batch;
        // Text still buffered from before would otherwise end up in the capture and shift the
        // lines the tests compare.
        fflush(stdout);
        testing::internal::CaptureStdout();
        const OS_Error result = CLI_RunJob(m_engine, CLI_CurrentSettings.jobPath);
        fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        return result;
    }

    IQN_Engine* m_engine = nullptr;
};

TEST_F(InProcessRun, BatchRunFeedsTheEncodersAndTheSessionWhatTheJobSays)
{
    const std::string out = g_dir + "/fake.3gp";
    std::string printed;
    ASSERT_EQ(0u, run({"-j", kJob, "-i", g_dir + "/clip.hdr", "-o", out, "-batch"}, &printed));

    const std::vector<std::string> lines = linesOf(printed);
    ASSERT_GE(lines.size(), 3u) << printed;
    EXPECT_EQ("Reading the input file...", lines[0]);
    EXPECT_EQ("Encoding started...", lines[1]);
    EXPECT_EQ("Encoding done.", lines.back());
    EXPECT_GE(lines.size(), 4u) << "at least one progress line";
    int previous = 0;
    // Skips the two opening lines and the closing one: with four lines only index 2 is checked.
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(0u, lines[i].find("[batch]progress=")) << lines[i];
        // The prefix "[batch]progress=" is 16 characters long, so the number starts right after
        // it. A percentage may repeat but not fall.
        const int percent = atoi(lines[i].c_str() + 16);
        EXPECT_GE(percent, previous) << lines[i];
        EXPECT_LE(percent, 100) << lines[i];
        previous = percent;
    }

    const auto sessions = QN_FakeScribonSessions();
    ASSERT_EQ(1u, sessions.size());
    const QN_FakeSessionRecord& s = *sessions[0];
    EXPECT_EQ("3gppv6sr", s.exportType);
    EXPECT_EQ("file", s.type);
    EXPECT_EQ("avc1 ", s.compatibleBrand);
    EXPECT_EQ(out, s.fileName);
    EXPECT_EQ(1, s.closes);

    auto video = QN_FakeFilterRecords("H264VideoEncoder");
    ASSERT_EQ(1u, video.size());
    const QN_FakeFilterRecord& v = *video[0];
    EXPECT_STREQ("H264VideoEncoder", v.bag->getStringDefault("transformType", ""));
    /* The audience's 384000 less the speech codec's 12200. */
    EXPECT_EQ(371800, v.bag->getIntDefault("bitRate", 0));
    EXPECT_EQ(FK_MEDIA_VIDEO, v.formatKind);
    EXPECT_EQ(176, v.width);
    EXPECT_EQ(144, v.height);
    EXPECT_EQ(5, v.pixelFormat);
    // Comparing the whole lists catches a dropped, doubled or reordered picture. The expected
    // times run from 0 to 3960 ms in steps of 40, which is 100 pictures over 4 s; the
    // end-of-stream record is left out.
    std::vector<int64_t> times, expected;
    for (const QN_FakeSampleRecord& r : v.samples) {
        if (!r.endOfStream)
            times.push_back(r.timeMs);
    }
    for (int64_t t = 0; t < 4000; t += 40)
        expected.push_back(t);
    EXPECT_EQ(expected, times);
    auto picture = s.stream(201);
    ASSERT_NE(nullptr, picture);
    // Empty samples are counted in the stream's total, so they are taken off before comparing with
    // the 100 pictures.
    EXPECT_EQ(100, picture->samples.load() - picture->emptySamples.load());

    auto audio = QN_FakeFilterRecords("audioEncoder");
    ASSERT_EQ(1u, audio.size());
    const QN_FakeFilterRecord& a = *audio[0];
    EXPECT_EQ(FK_MEDIA_AUDIO, a.formatKind);
    EXPECT_EQ(1, a.channels);
    EXPECT_EQ(FK_SAMPLE_FLOAT, a.sampleFormat);
    EXPECT_EQ(8000, a.sampleRate);
    /* The clip's 176400 samples at 44100 Hz, resampled to 8000 Hz. */
    EXPECT_NEAR(176400.0 * 8000 / 44100, static_cast<double>(a.audioFrames), 64);
    auto speech = s.stream(101);
    ASSERT_NE(nullptr, speech);
    EXPECT_EQ(8000, speech->samplingRate);
    // 160 samples at 8000 Hz make a 20 ms frame, so the clip's 4 s, about 32000 samples, come to
    // some 200 frames.
    EXPECT_EQ(160, speech->frameSize);
    // Compared with what the encoder itself recorded rather than a fixed count, since the
    // resampled length may vary a little.
    EXPECT_EQ(static_cast<int32_t>(a.mediaSamples()), speech->samples.load() - speech->emptySamples.load());
}

TEST_F(InProcessRun, ProgressDisplayEndsAtTheFullDuration)
{
    std::string printed;
    ASSERT_EQ(0u, run({"-j", kJob, "-i", g_dir + "/clip.hdr", "-o", g_dir + "/shown.3gp"}, &printed));
    EXPECT_EQ(0u, printed.find("Reading the input file...\nEncoding started...\n")) << printed;
    // The carriage return redraws the line in place, and the spaces before the newline are part of
    // the expected text. Only the tail is compared, so the number of earlier redraws does not
    // matter.
    const std::string end = "\rEncoding: 00:00:04 / 00:00:04 (100%)   \nEncoding done.\n";
    // Without this check a shorter output would make the unsigned subtraction below wrap and
    // substr throw.
    ASSERT_GE(printed.size(), end.size());
    EXPECT_EQ(end, printed.substr(printed.size() - end.size())) << printed;
}

} // namespace
