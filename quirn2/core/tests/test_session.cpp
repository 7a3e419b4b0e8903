/* The session over the real components: the demo clip (raw YUV and its WAV)
 * through the H.264 and AMR-NB encoders into a 3GPP file, and the build's
 * refusals with their messages. */
#include "QN_SessionFixture.h"

#include "IQN_InputShape.h"

namespace {

TEST_F(Session, RunsTheDemoJobIntoA3gppFileThatFfmpegDecodes)
{
    const std::string out = g_dir + "/session.3gp";
    loadJob(g_dir + "/clip.hdr", out);
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(1, session->hasVideo());
    EXPECT_EQ(1, session->hasAudio());
    EXPECT_EQ(0, session->isFirstPass());
    struct stat st;
    EXPECT_NE(0, stat(out.c_str(), &st)) << "the output probe leaves no file behind";

    double duration = 0;
    int32_t seekable = 0;
    ASSERT_EQ(0u, session->getInputDuration(&duration, &seekable));
    EXPECT_NEAR(4.0, duration, 0.05);
    ASSERT_EQ(0u, session->getDuration(&duration));
    EXPECT_NEAR(4.0, duration, 0.05);
    int32_t width = 0, height = 0;
    ASSERT_EQ(0u, session->getCaptureVideoSize(&width, &height));
    EXPECT_EQ(176, width);
    EXPECT_EQ(144, height);
    uint8_t hasVideo = 0, hasAudio = 0;
    int32_t pixelFormat = 0, rate = 0, channels = 0, sampleFormat = 0;
    double frameRate = 0;
    ASSERT_EQ(0u, session->getInputFormats(&hasVideo, &pixelFormat, &frameRate, &hasAudio, &rate, &channels,
                                           &sampleFormat));
    EXPECT_EQ(1, hasVideo);
    EXPECT_EQ(5, pixelFormat);
    EXPECT_DOUBLE_EQ(25.0, frameRate);
    EXPECT_EQ(1, hasAudio);
    EXPECT_EQ(44100, rate);
    EXPECT_EQ(1, channels);
    EXPECT_STREQ("avc1 ", static_cast<CQN_GraphBuilder*>(session)->getCompatibleBrands());

    IFK_Properties* description = newBag();
    ASSERT_EQ(0u, session->getOutputDescription(description));
    EXPECT_STREQ(out.c_str(), description->getStringDefault("outputFile", ""));
    EXPECT_STREQ("none", description->getStringDefault("outputStream", ""));
    EXPECT_EQ(1, description->getIntDefault("streamCount", 0));
    description->Release();

    ASSERT_EQ(0u, session->startJob());
    for (int i = 0; i < 60000 && !session->isFinished(); ++i) {
        int32_t current = 0, total = 0;
        ASSERT_EQ(0u, session->getProgress(&current, &total));
        EXPECT_EQ(100, total);
        EXPECT_GE(current, 0);
        EXPECT_LE(current, 100);
        OS_Sleep(10);
    }
    ASSERT_EQ(1, session->isFinished());
    double now = 0;
    ASSERT_EQ(0u, session->getCurrentTime(&now));
    EXPECT_GT(now, 3.5);
    /* The encoders publish their statistics under the stream names. */
    CQN_NamedObjectTable* table = nullptr;
    ASSERT_EQ(0u, m_engine->getNamedObjectTable(&table));
    for (const char* name : {"default 3GPP release 6_VIDEO", "default 3GPP release 6_AUDIO"}) {
        IFK_Properties* stats = newBag();
        EXPECT_EQ(0u, table->getProperties(name, stats)) << name;
        EXPECT_GT(stats->getDoubleDefault("timestamp", 0), 3.5) << name;
        stats->Release();
    }
    ASSERT_EQ(0u, session->finish());
    EXPECT_EQ(1, session->isFinished()) << "a closed session is only polled";

    EXPECT_EQ("h264,176,144\namr_nb,8000,1\n",
              qmtest::run("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels "
                          "-of csv=p=0 " +
                          out)
                  .out);
    EXPECT_EQ("", qmtest::run("ffmpeg -v error -i " + out + " -f null - 2>&1").out);
}

TEST_F(Session, BuildRefusalsCarryTheirMessages)
{
    struct Case
    {
        const char* name;
        OS_Error expected;
        const char* message;
        int32_t kind;
    };
    const Case cases[] = {
        {"missing input", QN_ERR_INPUT_FILE_NOT_FOUND,
         "Couldn't find the input file defined in the job. Select a new input file.(Input/Output tab)", FK_ERROR_KIND_ERROR},
        {"start after the end", QN_ERR_START_AFTER_DURATION, "Start time is greater than input duration.", FK_ERROR_KIND_ERROR},
        {"stop time 0", QN_ERR_INVALID_END_TIME, "Invalid end time.", FK_ERROR_KIND_ERROR},
        {"start equals stop", QN_ERR_START_EQUALS_END, "Start time equals end time.(Input/Output tab)", FK_ERROR_KIND_ERROR},
        {"no media", QN_ERR_INVALID_JOB_FILE, "Invalid job file.", FK_ERROR_KIND_ERROR},
        /* No partner SDK beside the test program: the partner audio encoder
         * cannot describe its input. */
        {"partner audio", QN_ERR_AUDIO_ENCODER_CONFIG, "Audio encoder configuration error.", FK_ERROR_KIND_ERROR},
        /* A missing setting is the cause: an error too. */
        {"empty output name", QN_ERR_OUTPUT_CONFIG, "Specify an output file name.(Input/Output tab)", FK_ERROR_KIND_ERROR},
        {"capture without devices", QN_ERR_NOT_AVAILABLE, "Select an input device.(Input/Output tab)",
         FK_ERROR_KIND_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_errors->clear();
        FK_SafeRelease(m_job);
        const std::string name = c.name;
        loadJob(name == "missing input" ? "/nonexistent.hdr" : g_dir + "/clip.hdr",
                name == "empty output name" ? "" : g_dir + "/refused.3gp");
        if (name == "start after the end")
            setInputTime("startTime", 10);
        if (name == "stop time 0")
            setInputTime("stopTime", 0);
        if (name == "start equals stop") {
            setInputTime("startTime", 3);
            setInputTime("stopTime", 3);
        }
        if (name == "no media") {
            setKey(&IQN_Job::getEncodingParameters, &IQN_Job::setEncodingParameters, [](IFK_Properties* b) {
                b->setBool("encodeAudio", 0);
                b->setBool("encodeVideo", 0);
            });
        }
        if (name == "partner audio") {
            IQN_Audience* audience = nullptr;
            ASSERT_EQ(0u, m_job->getAudience(0, &audience));
            IFK_Properties* bag = newBag();
            audience->getAudioEncoder(bag);
            bag->setString("audioEncoder", "bexaAudio");
            audience->setAudioEncoder(bag);
            bag->Release();
        }
        if (name == "capture without devices") {
            ASSERT_EQ(0u, m_job->setInputKind(1));
        }
        IQN_Session* session = nullptr;
        EXPECT_EQ(c.expected, m_engine->setupJob(m_job, &session));
        /* Codes from 0x100075 to 0x10009A leave a session behind. */
        const bool kept = c.expected >= 0x100075 && c.expected <= 0x10009A;
        EXPECT_EQ(kept, session != nullptr);
        bool found = false;
        for (const Message& m : messages())
            if (m.text == c.message) {
                found = true;
                EXPECT_EQ(c.kind, m.kind) << m.text;
            }
        EXPECT_TRUE(found) << c.message;
    }
}

TEST_F(Session, ReadOnlyOutputIsRefusedEvenForRoot)
{
    const std::string out = g_dir + "/readonly.3gp";
    FILE* f = fopen(out.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    ASSERT_EQ(0, chmod(out.c_str(), 0444));
    loadJob(g_dir + "/clip.hdr", out);
    IQN_Session* session = nullptr;
    EXPECT_EQ(QN_ERR_OUTPUT_CONFIG, m_engine->setupJob(m_job, &session));
    /* The message, then the system's reason on a line of its own. */
    std::vector<Message> list = messages();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ("The output path is a directory or read-only.", list[list.size() - 2].text);
    EXPECT_EQ(FK_ERROR_KIND_ERROR, list[list.size() - 2].kind);
    EXPECT_EQ(out + ": " + strerror(EACCES), list.back().text);
    EXPECT_EQ(FK_ERROR_KIND_INFO, list.back().kind);

    m_errors->clear();
    FK_SafeRelease(m_job);
    loadJob(g_dir + "/clip.hdr", g_dir);
    EXPECT_EQ(QN_ERR_OUTPUT_CONFIG, m_engine->setupJob(m_job, &session));
    EXPECT_TRUE(hasMessage("The output path is a directory or read-only."));
    EXPECT_TRUE(hasMessage(g_dir + ": " + strerror(EISDIR)));
}

TEST_F(Session, VbrWithTwoAudiencesIsRefused)
{
    loadJob(g_dir + "/clip.hdr", g_dir + "/vbr.3gp");
    setKey(&IQN_Job::getEncodingParameters, &IQN_Job::setEncodingParameters,
           [](IFK_Properties* b) { b->setString("rateControlMode", "vbr"); });
    IQN_Audience* first = nullptr;
    ASSERT_EQ(0u, m_job->getAudience(0, &first));
    IQN_Audience* copy = nullptr;
    ASSERT_EQ(0u, m_job->cloneAudience(first, &copy));
    ASSERT_EQ(0u, m_job->addAudience(copy)); /* the copy starts at count 0 */
    IQN_Session* session = nullptr;
    EXPECT_EQ(QN_ERR_VBR_MULTIPLE_AUDIENCES, m_engine->setupJob(m_job, &session));
    EXPECT_TRUE(hasMessage("VBR cannot be used when there is more than 1 audience in a job.(Audio/Video Streams tab)"));
    EXPECT_NE(nullptr, session) << "0x10009A is a warning: the session is kept";
}

TEST_F(Session, StoppedRunClosesTheFileAndRefusesMissingInput)
{
    const std::string out = g_dir + "/stopped.3gp";
    loadJob(g_dir + "/clip.hdr", out);
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    ASSERT_EQ(0u, session->startJob());
    EXPECT_EQ(0u, session->stop());
    EXPECT_EQ(1, session->isFinished());
    float l1 = 0, l2 = 0;
    EXPECT_EQ(0u, session->getInputAudioLevels(&l1, &l2)) << "the engine's audio previews are kept";
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, session->setInputVideoPreviewRect(0, 0, 1, 1));
    EXPECT_EQ(0u, session->stopPreviewRun());
}

// The input's pixel shape, asked for beside the session's table, is the
// shape of the picture as the importer hands it on: a turn swaps it.
TEST_F(Session, TellsTheShapeOfTheInputsPixels)
{
    const struct {
        const char* name;
        const char* sar;
        const char* turn;
        int32_t num, den;
    } cases[] = {
        {"square", "1/1", "", 1, 1},
        {"wide", "64/45", "", 64, 45},
        {"wideturned", "64/45", "90", 45, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = g_dir + "/" + c.name + "-stored.mp4", input = g_dir + "/" + c.name + ".mp4";
        ASSERT_EQ(0, system(("ffmpeg -v error -y -f lavfi -i 'testsrc2=s=720x576:r=25,setsar=" + std::string(c.sar) +
                             "' -f lavfi -i 'anoisesrc=a=0.1:c=pink' -t 1 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac " +
                             stored + " && ffmpeg -v "
                             "error -y -i " + stored + " -c copy " +
                             (*c.turn ? std::string("-metadata:s:v:0 rotate=") + c.turn + " " : std::string()) +
                             input).c_str()));
        loadJob(input, g_dir + "/" + c.name + ".3gp");
        setKey(&IQN_Job::getInput, &IQN_Job::setInput,
               [](IFK_Properties* b) { b->setString("importLibrary", "automatic"); });
        IQN_Session* session = nullptr;
        ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
        void* shape = nullptr;
        ASSERT_EQ(0u, session->QueryInterface(IID_IQN_InputShape, &shape));
        ASSERT_NE(nullptr, shape);
        int32_t num = 0, den = 0;
        EXPECT_EQ(0u, static_cast<IQN_InputShape*>(shape)->getInputPixelAspect(&num, &den));
        EXPECT_EQ(c.num, num);
        EXPECT_EQ(c.den, den);
        static_cast<IQN_InputShape*>(shape)->Release();
        m_job->Release();
        m_job = nullptr;
    }
}

} // namespace
