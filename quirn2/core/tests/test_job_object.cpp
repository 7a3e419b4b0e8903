/* The job object: new audiences, input kinds, default jobs and clones. */
#include "CQN_Audience.h"
#include "QN_JobTestSupport.h"
#include "QN_Results.h"

namespace {

using JobObject = JobTest;

TEST_F(JobObject, NewAudienceHasTheDefaultSettings)
{
    ASSERT_EQ(0, m_job->reset());
    IQN_Audience* audience = nullptr;
    ASSERT_EQ(0, m_job->newAudience(&audience));
    EXPECT_EQ(1, audience->AddRef()) << "handed out with count 0: the caller takes the first reference";
    IFK_Properties* bag = newBag();
    audience->getProperties(bag);
    EXPECT_TRUE(bag->equalsString("audienceName", "default"));
    EXPECT_TRUE(bag->equalsString("version", "11.1.1"));
    EXPECT_TRUE(bag->equalsString("information", ""));
    EXPECT_TRUE(bag->equalsInt("audienceAvgBitRate", 192000));
    EXPECT_TRUE(bag->equalsInt("audienceMaxBitRate", 256000));
    int32_t count = -1;
    m_job->getAudienceCount(&count);
    EXPECT_EQ(0, count) << "not added";
    EXPECT_EQ(0, audience->Release()) << "the caller held the only reference";
    bag->Release();
}

TEST_F(JobObject, InputKinds)
{
    ASSERT_EQ(0, m_job->reset());
    int32_t capture = -1;
    EXPECT_EQ(0, m_job->setInputKind(1));
    m_job->isCapture(&capture);
    EXPECT_EQ(1, capture);
    EXPECT_EQ(0, m_job->setInputKind(0));
    m_job->isCapture(&capture);
    EXPECT_EQ(0, capture);
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_job->setInputKind(2));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_job->setInputKind(-1));
}

TEST_F(JobObject, DefaultJobsKeepTheShippedFileAndApplyTheCallersParts)
{
    const char* const identifiers[] = { "3gppv5", "3gpp2", "3gppv6sr", "3gppv6mr", "mp4", "amr", "qcp", "mp3", "bexaMedia" };
    const char* const extensions[] = { "3gp", "3g2", "3gp", "3gp", "mp4", "amr", "qcp", "mp3", "xb" };
    for (int i = 0; i < QN_EXPORT_TYPE_COUNT; ++i) {
        SCOPED_TRACE(identifiers[i]);
        IFK_Properties* input = newBag();
        input->setString("fileName", "/media/in.avi");
        IFK_Properties* output = newBag();
        output->setString("fileName", "/out.d/clip.avi");
        IFK_Properties* clip = newBag();
        clip->setString("title", "Title");
        clip->setString("rating", "not copied");
        ASSERT_EQ(0, m_job->createDefault(i, input, output, nullptr, clip));

        IFK_Properties* bag = newBag();
        m_job->getJobAttributes(bag);
        EXPECT_TRUE(bag->equalsString("exportType", identifiers[i]));
        EXPECT_TRUE(bag->equalsString("version", "11.1.1"));
        bag->clear();
        m_job->getInput(bag);
        EXPECT_TRUE(bag->equalsString("fileName", "/media/in.avi"));
        bag->clear();
        m_job->getFileOutput(bag);
        const std::string expected = std::string("/out.d/clip.") + extensions[i];
        EXPECT_TRUE(bag->equalsString("fileName", expected.c_str())) << bag->getStringDefault("fileName", "");
        EXPECT_TRUE(output->equalsString("fileName", expected.c_str())) << "the caller's bag is changed";
        bag->clear();
        m_job->getClipInformation(bag);
        EXPECT_EQ((std::map<std::string, std::string>{ { "title", "Title" } }), entriesOf(bag));
        /* The shipped file's audience is kept: a rebuilt default job has none. */
        int32_t count = 0;
        m_job->getAudienceCount(&count);
        EXPECT_EQ(1, count);
        int32_t capture = -1;
        m_job->isCapture(&capture);
        EXPECT_EQ(0, capture);

        OS_Error result = 0;
        const std::string saved = saveJob(m_job, &result);
        EXPECT_EQ(0, result);
        std::string report;
        EXPECT_TRUE(validatesWithXmllint(saved, &report)) << report;
        for (IFK_Properties* b : { input, output, clip, bag })
            b->Release();
    }
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_job->createDefault(QN_EXPORT_TYPE_COUNT, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_job->createDefault(-1, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(JobObject, CaptureInputMakesACaptureJobWhereTheTypeAllowsIt)
{
    for (int i = 0; i < QN_EXPORT_TYPE_COUNT; ++i) {
        const auto* type = static_cast<const CQN_ExportTypeDescriptor*>(m_types->getList()->getAt(i));
        SCOPED_TRACE(type->getIdentifier());
        IFK_Properties* input = newBag();
        input->setString("videoDeviceID", "camera");
        IFK_Properties* broadcast = newBag();
        broadcast->setString("broadcastOutput", "RTP");
        ASSERT_EQ(0, m_job->createDefault(i, input, nullptr, broadcast, nullptr));
        int32_t capture = -1;
        m_job->isCapture(&capture);
        const bool expectCapture = std::string(type->getIdentifier()) != "3gppv6mr";
        EXPECT_EQ(expectCapture ? 1 : 0, capture);
        int32_t broadcastOn = -1;
        m_job->hasBroadcastOutput(&broadcastOn);
        EXPECT_EQ(0, broadcastOn) << "kinds compare with their case";
        int32_t fileOn = -1;
        m_job->hasFileOutput(&fileOn);
        EXPECT_EQ(1, fileOn);
        input->Release();
        broadcast->Release();
    }
}

TEST_F(JobObject, CloneCopiesEveryElementAndLoadsWithAParserOfItsOwn)
{
    ASSERT_EQ(0, m_job->loadFromFile((programDirectory() + "defaults/3gppr6_singlerate.xml").c_str()));
    IFK_Properties* pre = newBag();
    pre->setBool("enableResize", 1);
    m_job->setVideoPreFilters(pre);
    m_job->setBroadcastOutputEnabled(1);
    auto references = [](IFK_Unknown* object) {
        object->AddRef();
        return object->Release();
    };
    const auto typesBefore = references(m_types);
    const auto factoryBefore = references(m_factory);
    IQN_Job* copy = m_job->clone();
    ASSERT_NE(nullptr, copy);
    copy->AddRef();
    EXPECT_EQ(typesBefore + 1, references(m_types)) << "the clone shares the export-type list";
    /* The clone and each of its elements hold the same factory. */
    EXPECT_GT(references(m_factory), factoryBefore + 1) << "the clone shares the factory";
    OS_Error result = 0;
    const std::string original = saveJob(m_job, &result);
    ASSERT_EQ(0, result);
    /* The clone is independent of the original. */
    IQN_Audience* audience = nullptr;
    ASSERT_EQ(0, copy->getAudience(0, &audience));
    IQN_Audience* mine = nullptr;
    m_job->getAudience(0, &mine);
    EXPECT_NE(audience, mine);
    m_job->removeAudience(0);
    int32_t flag = 0;
    copy->hasBroadcastOutput(&flag);
    EXPECT_EQ(1, flag);
    copy->setBroadcastOutputEnabled(0);
    m_job->setBroadcastOutputEnabled(0);
    EXPECT_EQ(nullptr, copy->getLastParseMessage()) << "a clone starts without a parser";
    IFK_Properties* bag = newBag();
    copy->getVideoPreFilters(bag);
    EXPECT_TRUE(bag->equalsBool("enableResize", 1));
    bag->clear();
    audience->getAudioEncoder(bag);
    EXPECT_TRUE(bag->equalsString("audioEncoder", "aac"));
    EXPECT_EQ(0, copy->loadFromFile((programDirectory() + "defaults/amr.xml").c_str()));
    EXPECT_STREQ("", copy->getLastParseMessage());
    bag->Release();
    pre->Release();
    copy->Release();
    (void)original;
}

} // namespace
