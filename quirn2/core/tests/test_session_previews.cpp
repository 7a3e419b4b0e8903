/* The session's previews on the demo clip with the real encoders, drawn
 * into the scripted presenter: a refresh run that fills all four and
 * stops, source selection beyond the last input, the rectangle setters
 * without a display filter, and an attachment that fails. */
#include "QN_SessionFixture.h"

#include "CQN_Engine.h"
#include "DDP_ScriptedDevice.h"

namespace {

class Previews : public Session
{
protected:
    void SetUp() override
    {
        Session::SetUp();
        DDP_SetDeviceFactoryForTest(&m_device);
    }
    void TearDown() override
    {
        Session::TearDown();
        DDP_SetDeviceFactoryForTest(nullptr);
    }
    static size_t count(const std::string& log, const std::string& text)
    {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    DDP_ScriptedFactory m_device;
};

TEST_F(Previews, RefreshFillsAllFourAndStops)
{
    ASSERT_EQ(0u, m_engine->createInputPreview(reinterpret_cast<void*>(0x11)));
    ASSERT_EQ(0u, m_engine->createFilterPreview(reinterpret_cast<void*>(0x22)));
    loadJob(g_dir + "/clip.hdr", g_dir + "/previews.3gp");
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    EXPECT_EQ(0, session->isInputVideoPreviewConnected()) << "a new switch has no active input";
    EXPECT_EQ(1, session->isInputAudioPreviewConnected());
    EXPECT_EQ(1, session->isFilteredAudioPreviewConnected());
    ASSERT_EQ(0u, session->setPreviewPosition(1.0));
    ASSERT_EQ(0u, session->selectInputPreviewSource(0));
    ASSERT_EQ(0u, session->selectFilteredPreviewSource(0));
    EXPECT_EQ(1, session->isInputVideoPreviewConnected());
    EXPECT_EQ(1, session->isFilteredVideoPreviewConnected());

    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, session->refreshPreviews());
    const std::string log = testing::internal::GetCapturedStdout();
    for (const char* line : {"Refreshed input video preview", "Refreshed input audio preview",
                             "Refreshed filtered video preview", "Refreshed filtered audio preview",
                             "Stopped previews.", "OK"})
        EXPECT_EQ(1u, count(log, line)) << line;
    EXPECT_EQ(QN_SESSION_BUILT, static_cast<CQN_GraphBuilder*>(session)->getState());

    EXPECT_EQ(0u, session->setInputVideoPreviewRect(0, 0, 320, 240));
    EXPECT_EQ(0u, session->setFilteredVideoPreviewRect(0, 0, 320, 240));
    EXPECT_EQ(2u, m_device.presentCount()) << "each preview draws its first picture";
    int32_t w = 0, h = 0;
    EXPECT_EQ(0u, m_engine->getInputPreviewSize(&w, &h));
    EXPECT_EQ(176, w);
    EXPECT_EQ(144, h);
    float l1 = 1, l2 = 1;
    EXPECT_EQ(0u, session->getInputAudioLevels(&l1, &l2));
    EXPECT_LE(l1, 0.0f);
    EXPECT_GE(l1, -30.0f);

    /* The job still runs to its end afterwards. */
    ASSERT_EQ(0u, session->startJob());
    EXPECT_EQ(0u, session->stop());
}

TEST_F(Previews, FilteredSourceBeyondTheLastSelectsTheLastAudience)
{
    ASSERT_EQ(0u, m_engine->createFilterPreview(reinterpret_cast<void*>(0x22)));
    loadJob(g_dir + "/clip.hdr", g_dir + "/two.3gp");
    IQN_Audience* first = nullptr;
    ASSERT_EQ(0u, m_job->getAudience(0, &first));
    IQN_Audience* copy = nullptr;
    ASSERT_EQ(0u, m_job->cloneAudience(first, &copy));
    ASSERT_EQ(0u, m_job->addAudience(copy));
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    ASSERT_EQ(0u, session->selectFilteredPreviewSource(5));
    PreviewSwitch* filtered = static_cast<CQN_GraphBuilder*>(session)->getFilteredSwitch();
    EXPECT_EQ(2, filtered->activeInput()) << "chain end, then one input per audience";
    EXPECT_EQ(1, session->isFilteredVideoPreviewConnected());
    ASSERT_EQ(0u, session->selectFilteredPreviewSource(1));
    EXPECT_EQ(1, filtered->activeInput());
}

TEST_F(Previews, WithoutDisplayFiltersTheRectangleSettersAnswerNotAvailable)
{
    loadJob(g_dir + "/clip.hdr", g_dir + "/none.3gp");
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, session->setInputVideoPreviewRect(0, 0, 1, 1));
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, session->setFilteredVideoPreviewRect(0, 0, 1, 1));
    EXPECT_EQ(0u, session->selectInputPreviewSource(0));
    EXPECT_EQ(0, session->isInputVideoPreviewConnected());
}

/* Without a window and without a display the display filter cannot take
 * a format: the attachment logs its error, stays unconnected, and the
 * session is kept. */
TEST_F(Previews, FailingAttachmentIsLoggedAndTheSessionKept)
{
    DDP_SetDeviceFactoryForTest(nullptr);
    const char* display = getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    ASSERT_EQ(0u, m_engine->createInputPreview(nullptr));
    ASSERT_EQ(0u, m_engine->createFilterPreview(nullptr));
    loadJob(g_dir + "/clip.hdr", g_dir + "/failing.3gp");
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    ASSERT_NE(nullptr, session);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, session->selectInputPreviewSource(0));
    EXPECT_EQ(0u, session->selectFilteredPreviewSource(0));
    const std::string log = testing::internal::GetCapturedStdout();
    if (!saved.empty())
        setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(0, session->isInputVideoPreviewConnected());
    EXPECT_EQ(0, session->isFilteredVideoPreviewConnected());
    EXPECT_NE(std::string::npos, log.find("graphbuilder")) << log;
    EXPECT_NE(std::string::npos, log.find("GBPR")) << log;
    EXPECT_EQ(2u, count(log, "error: 1000")) << log;
}

} // namespace
