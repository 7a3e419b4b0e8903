/* Capture jobs run by the console in process: the real capture source on
 * the stand-in's virtual devices, recording encoders and the scripted
 * authoring library. */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CLI_Options.h"
#include "CLI_Requests.h"
#include "DS_Capture.h"
#include "IQN_Engine.h"
#include "OS_Config.h"
#include "QM_TestSupport.h"
#include "fakes/QN_FakeFilters.h"
#include "fakes/QN_FakeScribon.h"

namespace {

const std::string kJob = QM_SOURCE_DIR "/tools/demo/e2e_capture.xml";

std::string logPath()
{
    static const std::string path = "/tmp/capture_job_test_" + std::to_string(getpid()) + ".log";
    return path;
}

/* Before main: the logger reads its settings on the first line logged. */
const int g_installed = [] {
    unlink(logPath().c_str());
    OS_ConfigSet("log.output", logPath().c_str());
    OS_ConfigSet("capture.testDevices", "true");
    return atexit([] { unlink(logPath().c_str()); });
}();

std::vector<std::string> loggedLines(const std::string& containing)
{
    (void)g_installed;
    std::vector<std::string> lines;
    std::istringstream in(qmtest::readFile(logPath()));
    for (std::string line; std::getline(in, line);)
        if (line.find(containing) != std::string::npos)
            lines.push_back(line);
    return lines;
}

class CaptureJob : public testing::Test
{
protected:
    static void SetUpTestSuite() { QN_FakeScribonInstall(); }
    void SetUp() override
    {
        ds::DS_CaptureTestReset();
        QN_FakeScribonReset();
        QN_FakeFiltersReset();
        ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
        QN_FakeEncodersInstall();
        m_dir = new qmtest::TempDir("qm_capture_job");
    }
    void TearDown() override
    {
        FK_SafeRelease(m_engine);
        QN_FakeFiltersUninstall();
        CLI_ResetSettings();
        ds::DS_CaptureTestReset();
        EXPECT_EQ(0, QN_FakeFiltersLive());
        EXPECT_EQ(0, QN_FakeScribonLiveObjects());
        delete m_dir;
    }

    OS_Error run(std::vector<std::string> words, std::string* out, int stopAfterMs = -1)
    {
        if (stopAfterMs < 0)
            return run(std::move(words), out, std::function<bool()>());
        const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopAfterMs);
        return run(std::move(words), out, [stopAt] { return std::chrono::steady_clock::now() >= stopAt; });
    }
    /* Asks for the stop once stopWhen holds (checked every 10 ms; a minute at
     * most, so a broken condition cannot hang the suite). */
    OS_Error run(std::vector<std::string> words, std::string* out, std::function<bool()> stopWhen)
    {
        words.insert(words.begin(), "qmkcli");
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        CLI_BuildOptionTable();
        CLI_ResetSettings();
        EXPECT_EQ(0u, CLI_ParseArguments(static_cast<int>(argv.size()), argv.data()));
        CLI_CurrentSettings.progress = 0;
        std::thread stopper;
        if (stopWhen)
            stopper = std::thread([stopWhen] {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                while (!stopWhen() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                CLI_CurrentSettings.stopRequested = 1;
            });
        fflush(stdout);
        testing::internal::CaptureStdout();
        const OS_Error result = CLI_RunJob(m_engine, CLI_CurrentSettings.jobPath);
        fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        if (stopper.joinable())
            stopper.join();
        return result;
    }
    std::string errorsOf()
    {
        std::string all;
        IFK_ErrorList* errors = nullptr;
        int32_t count = 0;
        if (m_engine->getErrors(&errors) == 0 && errors)
            errors->getCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            char text[1024];
            int32_t kind = 0;
            if (errors->getEntry(i, text, sizeof text, &kind) == 0)
                all += std::string(text) + "\n";
        }
        return all;
    }

    IQN_Engine* m_engine = nullptr;
    qmtest::TempDir* m_dir = nullptr;
};

TEST_F(CaptureJob, TwoSecondsOfTheTestDevices)
{
    std::string printed;
    ASSERT_EQ(0u, run({"-j", kJob, "-d", "2", "-o", m_dir->file("cap.3gp")}, &printed)) << errorsOf();
    EXPECT_NE(std::string::npos, printed.find("Encoding started...\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("Encoding done.\n")) << printed;

    auto video = QN_FakeFilterRecords("H264VideoEncoder");
    ASSERT_EQ(1u, video.size());
    EXPECT_EQ(176, video[0]->width);
    EXPECT_EQ(144, video[0]->height);
    /* 25 pictures a second from a real-time source: a loaded machine makes
     * the graph drop live pictures, never add any. */
    EXPECT_GE(video[0]->mediaSamples(), 40);
    EXPECT_LE(video[0]->mediaSamples(), 51);
    auto audio = QN_FakeFilterRecords("audioEncoder");
    ASSERT_EQ(1u, audio.size());
    EXPECT_EQ(8000, audio[0]->sampleRate);
    /* 2 s at 8000 Hz: the buffers still in flight when the time is up are
     * waited for, so the track covers the duration to within one coded
     * frame (20 ms of AMR-NB, 160 samples), and never more than one capture
     * buffer (1024 samples at 48 kHz) beyond it. */
    const int64_t frames = audio[0]->audioFrames;
    RecordProperty("audioFrames", static_cast<int>(frames));
    EXPECT_GE(frames, 16000 - 160) << frames << " sample frames";
    EXPECT_LE(static_cast<double>(frames), 16000.0 + 1024.0 * 8000 / 48000 + 1) << frames << " sample frames";
    auto sessions = QN_FakeScribonSessions();
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ(1, sessions[0]->closes);
}

TEST_F(CaptureJob, TheStopFlagEndsAnUnlimitedCapture)
{
    std::string printed;
    /* The stop comes once the encoder has had pictures: on a loaded machine
     * the set-up alone may take longer than any fixed delay. */
    const auto encoderHasPictures = [] {
        const auto video = QN_FakeFilterRecords("H264VideoEncoder");
        return !video.empty() && video[0]->mediaSamples() > 10;
    };
    ASSERT_EQ(0u, run({"-j", kJob, "-o", m_dir->file("stop.3gp")}, &printed, encoderHasPictures)) << errorsOf();
    EXPECT_NE(std::string::npos, printed.find("Encoding stopped.\n")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("Encoding done.")) << printed;
    auto video = QN_FakeFilterRecords("H264VideoEncoder");
    ASSERT_EQ(1u, video.size());
    const size_t pictures = video[0]->mediaSamples();
    EXPECT_GT(pictures, 10u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pictures, video[0]->mediaSamples()) << "nothing arrives after the stop";
}

TEST_F(CaptureJob, ADeviceThatCannotOpenFailsTheJobWithItsReason)
{
    struct Case
    {
        int err;
        const char* text;
    } cases[] = {{EBUSY, "Device or resource busy"}, {ENOENT, "No such file or directory"}};
    for (const Case& c : cases) {
        ds::DS_CaptureTestReset();
        ds::DS_CaptureTestSetOpenError("Test Video Source", c.err);
        const size_t before = loggedLines(c.text).size();
        std::string printed;
        EXPECT_NE(0u, run({"-j", kJob, "-d", "2", "-o", m_dir->file("busy.3gp")}, &printed));
        EXPECT_NE(std::string::npos, errorsOf().find("Failed to initialize capture device.")) << errorsOf();
        const std::vector<std::string> lines = loggedLines(c.text);
        std::string shown;
        for (const std::string& l : lines)
            shown += l + "\n";
        ASSERT_EQ(before + 1, lines.size()) << "one error line for the device:\n" << shown;
        EXPECT_NE(std::string::npos, lines.back().find("Test Video Source")) << lines.back();
    }
}

} // namespace
