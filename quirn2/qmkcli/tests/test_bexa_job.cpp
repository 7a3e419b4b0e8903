/* A BexaMedia job through the console in process, over the recording
 * stand-in of the partner SDK: what the SDK is given from the demo clip,
 * two passes, and the failures the console reports. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BexaTestSupport.h"
#include "CLI_Options.h"
#include "CLI_Requests.h"
#include "IFK_ErrorList.h"
#include "IQN_Engine.h"
#include "OS_Config.h"

using namespace bexatest;

namespace {

const std::string kJob = QM_SOURCE_DIR "/tools/demo/e2e_bexamedia.xml";
qmtest::TempDir* g_temp = nullptr;
std::string g_dir;

class BexaJobRun : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_temp = new qmtest::TempDir("qm_bexa_job");
        g_dir = g_temp->path();
        ASSERT_EQ(0, system((std::string(QM_SOURCE_DIR "/tools/demo/make_clip.sh ") + g_dir + " >/dev/null").c_str()));
    }
    static void TearDownTestSuite()
    {
        delete g_temp;
        g_temp = nullptr;
    }
    void SetUp() override
    {
        logPath();
        psdk_reset();
        m_live = psdk_live_objects();
        m_sdk = new SdkFolder();
        ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
    }
    void TearDown() override
    {
        FK_SafeRelease(m_engine);
        CLI_ResetSettings();
        delete m_sdk;
        psdk_drain();
        EXPECT_EQ(m_live, psdk_live_objects());
    }
    OS_Error run(std::vector<std::string> words, std::string* out)
    {
        words.insert(words.begin(), "qmkcli");
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        CLI_BuildOptionTable();
        CLI_ResetSettings();
        EXPECT_EQ(0u, CLI_ParseArguments(static_cast<int>(argv.size()), argv.data()));
        CLI_CurrentSettings.progress = !CLI_CurrentSettings.batch;
        fflush(stdout);
        fflush(stderr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const OS_Error result = CLI_RunJob(m_engine, CLI_CurrentSettings.jobPath);
        fflush(stdout);
        fflush(stderr);
        *out = testing::internal::GetCapturedStdout();
        /* Errors go to standard error. */
        *out += testing::internal::GetCapturedStderr();
        return result;
    }
    /* Start times of the pushes on a pin (end-of-stream samples apart). */
    static std::vector<int64_t> starts(const char* pin, int64_t* lastStop = nullptr)
    {
        std::vector<int64_t> times;
        for (const std::string& l : recorded(pin)) {
            if (l.find(" eos") != std::string::npos)
                continue;
            long long start = 0, stop = 0;
            sscanf(l.c_str() + strlen(pin), " %lld %lld", &start, &stop);
            times.push_back(start);
            if (lastStop)
                *lastStop = stop;
        }
        return times;
    }

    IQN_Engine* m_engine = nullptr;
    SdkFolder* m_sdk = nullptr;
    int32_t m_live = 0;
};

TEST_F(BexaJobRun, DemoClipReachesTheSdk)
{
    const std::string out = g_dir + "/out.xb";
    std::string printed;
    ASSERT_EQ(0u, run({"-j", kJob, "-i", g_dir + "/clip.hdr", "-o", out, "-batch"}, &printed)) << printed;
    EXPECT_NE(std::string::npos, printed.find("Encoding done.")) << printed;

    EXPECT_EQ(1u, recorded("factory.createObject DESTINATION {pluginType=s:fileDestination, "
                           "pluginName=s:qz-file-bexamedia, filename=s:" + out + "}")
                      .size())
        << psdk_record();
    EXPECT_EQ(1u, recorded("videoPin.setVideoFormat 176 144 24 25 => 0x0").size());
    EXPECT_EQ(1u, recorded("factory.createObject STREAM {pluginType=s:videoStream").size());
    EXPECT_EQ(1u, recorded("factory.createObject STREAM {pluginType=s:audioStream, "
                           "pluginName=s:qz-audiocodec-bexaaudio, codecName=s:BXMA, codecFlavor=i:20}")
                      .size());
    EXPECT_EQ(1u, recorded("job.start => 0x0").size());
    std::vector<int64_t> expected;
    for (int64_t t = 0; t < 4000; t += 40)
        expected.push_back(t);
    EXPECT_EQ(expected, starts("videoPin.encodeSample"));
    int64_t audioEnd = 0;
    EXPECT_FALSE(starts("audioPin.encodeSample", &audioEnd).empty());
    EXPECT_NEAR(4000.0, static_cast<double>(audioEnd), 100.0);
    EXPECT_EQ(1, countRecorded("videoPin.encodeSample 3970 3970 0 eos"));
    EXPECT_EQ(1, countRecorded("audioPin.encodeSample " + std::to_string(audioEnd) + " " +
                               std::to_string(audioEnd) + " 0 eos"));
}

TEST_F(BexaJobRun, TwoPassesPushThePicturesTwice)
{
    /* The job with two passes, written beside the clip. */
    std::string text = qmtest::readFile(kJob);
    const std::string one = "<numberOfPass>1</numberOfPass>";
    ASSERT_NE(std::string::npos, text.find(one));
    text.replace(text.find(one), one.size(), "<numberOfPass>2</numberOfPass>");
    const std::string job = g_dir + "/two_pass.xml";
    ASSERT_TRUE(qmtest::writeFile(job, text));
    std::string printed;
    ASSERT_EQ(0u, run({"-j", job, "-i", g_dir + "/clip.hdr", "-o", g_dir + "/two.xb", "-batch"}, &printed))
        << printed;
    EXPECT_EQ(1u, recorded("job.setEnableTwoPass 1").size());
    EXPECT_EQ(200u, starts("videoPin.encodeSample").size());
    int64_t audioEnd = 0;
    const std::vector<int64_t> audio = starts("audioPin.encodeSample", &audioEnd);
    ASSERT_FALSE(audio.empty());
    EXPECT_NEAR(4000.0, static_cast<double>(audioEnd), 100.0);
    EXPECT_EQ(0, audio.front());
}

/* The shipped BexaMedia job fits HD pictures, wide and upright, into its
 * 320x240 box in multiples of 4 with the input's shape and at least 85 % of
 * the largest frame of that shape the box holds. */
TEST_F(BexaJobRun, DefaultJobFillsItsBoxWithHdPictures)
{
    const struct
    {
        const char* name;
        int width, height;
    } clips[] = {{"wide_hd.mp4", 1920, 1080}, {"upright_hd.mp4", 1080, 1920}};
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string clip = g_dir + "/" + c.name;
        ASSERT_EQ(0, system(("ffmpeg -nostdin -v error -y -f lavfi -i \"testsrc2=size=" + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + ":rate=25:duration=0.6\" -f lavfi -i "
                             "\"sine=frequency=330:sample_rate=44100:duration=0.6\" -c:v libx264 -preset ultrafast "
                             "-c:a aac " + clip).c_str()));
        psdk_reset();
        std::string printed;
        ASSERT_EQ(0u, run({"-j", QM_SOURCE_DIR "/quirn2/core/data/defaults/bexamedia.xml", "-i", clip, "-o",
                           g_dir + "/hd.xb", "-batch"},
                          &printed))
            << printed;
        const std::vector<std::string> format = recorded("videoPin.setVideoFormat ");
        ASSERT_EQ(1u, format.size()) << psdk_record();
        int width = 0, height = 0;
        ASSERT_EQ(2, sscanf(format[0].c_str(), "videoPin.setVideoFormat %d %d", &width, &height)) << format[0];
        std::cout << "  " << c.name << ": " << width << "x" << height << "\n";
        const double shape = static_cast<double>(c.width) / c.height;
        const double trueWidth = std::min(320.0, 240.0 * shape);
        EXPECT_LE(width, 320) << format[0];
        EXPECT_LE(height, 240) << format[0];
        EXPECT_EQ(0, width % 4) << format[0];
        EXPECT_EQ(0, height % 4) << format[0];
        EXPECT_GE(static_cast<double>(width) * height, 0.85 * trueWidth * trueWidth / shape) << format[0];
        EXPECT_NEAR(1.0, static_cast<double>(width) / height / shape, 1.0 / 32) << format[0];
    }
}

TEST_F(BexaJobRun, FailedStartsReachTheErrorList)
{
    const struct {
        const char* script;
        const char* message;
    } cases[] = {{"L65280:Authentication failed;E1", "Authentication failure."},
                 {"E123@file", "File output error."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        psdk_reset();
        psdk_script("start", c.script);
        std::string printed;
        EXPECT_EQ(0x1000B1u, run({"-j", kJob, "-i", g_dir + "/clip.hdr", "-o", g_dir + "/failed.xb", "-batch"},
                                 &printed));
        IFK_ErrorList* errors = nullptr;
        /* The engine keeps the list: no reference handed out. */
        ASSERT_EQ(0u, m_engine->getErrors(&errors));
        int32_t count = 0;
        errors->getCount(&count);
        std::vector<std::string> entries;
        for (int32_t i = 0; i < count; ++i) {
            char text[256] = {};
            int32_t kind = 0;
            errors->getEntry(i, text, sizeof text, &kind);
            entries.push_back(text);
        }
        EXPECT_NE(entries.end(), std::find(entries.begin(), entries.end(), c.message)) << printed;
    }
}

} // namespace
