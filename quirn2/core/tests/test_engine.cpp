/* The engine: job loading, creation and checking with operator messages,
 * and the operations that answer before their subsystems exist. */
#include <gtest/gtest.h>

#include <string>

#include <xercesc/util/PlatformUtils.hpp>

#include "IQN_Engine.h"
#include "QN_JobTestSupport.h"
#include "QN_Results.h"

namespace {

using qmtest::readFile;

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

/* Every entry of a list as "kind:text" lines. */
std::string entriesOf(IFK_ErrorList* list)
{
    std::string out;
    int32_t count = 0;
    list->getCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        char text[1024];
        int32_t kind = 0;
        list->getEntry(i, text, sizeof(text), &kind);
        out += std::to_string(kind) + ":" + text + "\n";
    }
    return out;
}

std::string exportTypeOf(IQN_Engine* engine, IQN_Job* job)
{
    IFK_Properties* bag = nullptr;
    EXPECT_EQ(0u, engine->createProperties(&bag));
    job->getJobAttributes(bag);
    std::string type = bag->getStringDefault("exportType", "");
    bag->Release();
    return type;
}

class Engine : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
        ASSERT_EQ(0u, m_engine->getErrors(&m_errors));
        ASSERT_NE(nullptr, m_errors);
        m_default = readFile(programDirectory() + "defaults/3gppr5.xml");
        ASSERT_FALSE(m_default.empty());
    }
    void TearDown() override { m_engine->Release(); }

    IQN_Engine* m_engine = nullptr;
    IFK_ErrorList* m_errors = nullptr;
    std::string m_default;
    TempFolder m_folder;
};

TEST_F(Engine, AnswersItsInterfaceAndHandsOutItsOwnObjects)
{
    void* out = nullptr;
    ASSERT_EQ(0u, m_engine->QueryInterface(IID_IQN_Engine, &out));
    EXPECT_EQ(1, static_cast<IQN_Engine*>(out)->Release()) << "the query added a reference";
    EXPECT_EQ(FK_E_NOINTERFACE, m_engine->QueryInterface(IID_IQN_Job, &out));
    EXPECT_EQ(nullptr, out);

    CQN_ExportTypeList* types = nullptr;
    ASSERT_EQ(0u, m_engine->getExportTypes(&types));
    ASSERT_NE(nullptr, types);
    EXPECT_EQ(QN_EXPORT_TYPE_COUNT, types->getList()->size());
    CQN_NamedObjectTable* table = nullptr;
    EXPECT_EQ(0u, m_engine->getNamedObjectTable(&table));
    EXPECT_NE(nullptr, table);
    CQN_EncoderCapabilities* capabilities = nullptr;
    EXPECT_EQ(0u, m_engine->getEncoderCapabilities(&capabilities));
    ASSERT_NE(nullptr, capabilities);
    EXPECT_EQ(QN_ENCODER_CAPABILITY_COUNT, capabilities->getEntries()->size());

    IFK_ErrorList* own = nullptr;
    ASSERT_EQ(0u, m_engine->createErrorList(&own));
    EXPECT_NE(m_errors, own);
    EXPECT_EQ(0, own->Release());
}

TEST_F(Engine, AJobOfAnUnknownExportTypeIsRefusedButHandedOut)
{
    const std::string path = m_folder.file("unknown.xml");
    writeFile(path, replaced(m_default, "exportType=\"3gppv5\"", "exportType=\"nonsense\""));
    IQN_Job* job = nullptr;
    EXPECT_EQ(QN_ERR_EXPORT_TYPE_UNKNOWN, m_engine->loadJob(&job, path.c_str()));
    ASSERT_NE(nullptr, job);
    EXPECT_EQ("nonsense", exportTypeOf(m_engine, job));
    EXPECT_EQ("4:Export type unknown.\n", entriesOf(m_errors));
    EXPECT_EQ(0, job->Release());
}

TEST_F(Engine, AFileFailingTheSchemaIsAnInvalidJobFile)
{
    const std::string path = m_folder.file("bad.xml");
    writeFile(path, "<job><nonsense/></job>");
    IQN_Job* job = nullptr;
    testing::internal::CaptureStdout(); /* the parser reports on standard output */
    const OS_Error result = m_engine->loadJob(&job, path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, result);
    EXPECT_EQ("4:Invalid job file.\n", entriesOf(m_errors));
    ASSERT_NE(nullptr, job);
    job->Release();
}

TEST_F(Engine, LoadingForms)
{
    /* No path: the default job of export type 0, no message. */
    IQN_Job* job = nullptr;
    ASSERT_EQ(0u, m_engine->loadJob(&job, nullptr));
    ASSERT_NE(nullptr, job);
    EXPECT_EQ("3gppv5", exportTypeOf(m_engine, job));
    job->Release();

    /* Texts load as files do. */
    job = nullptr;
    ASSERT_EQ(0u, m_engine->loadJobFromBuffer(&job, m_default.c_str()));
    EXPECT_EQ("3gppv5", exportTypeOf(m_engine, job));
    job->Release();

    /* The long forms put their messages into the caller's list only. */
    IFK_ErrorList* own = nullptr;
    ASSERT_EQ(0u, m_engine->createErrorList(&own));
    const std::string unknown = replaced(m_default, "exportType=\"3gppv5\"", "exportType=\"x\"");
    job = nullptr;
    EXPECT_EQ(QN_ERR_EXPORT_TYPE_UNKNOWN, m_engine->loadJobFromBuffer(&job, unknown.c_str(), own));
    job->Release();
    const std::string path = m_folder.file("unknown.xml");
    writeFile(path, unknown);
    job = nullptr;
    EXPECT_EQ(QN_ERR_EXPORT_TYPE_UNKNOWN, m_engine->loadJob(&job, path.c_str(), own));
    job->Release();
    EXPECT_EQ("4:Export type unknown.\n4:Export type unknown.\n", entriesOf(own));
    EXPECT_EQ("", entriesOf(m_errors));
    own->Release();

    /* loadJobFromText always reports into the engine's list. */
    job = nullptr;
    EXPECT_EQ(QN_ERR_EXPORT_TYPE_UNKNOWN, m_engine->loadJobFromText(&job, unknown.c_str()));
    job->Release();
    EXPECT_EQ("4:Export type unknown.\n", entriesOf(m_errors));
}

TEST_F(Engine, CreateJobMakesTheDefaultJobOfTheExportType)
{
    IQN_Job* job = nullptr;
    IFK_Properties* clip = nullptr;
    ASSERT_EQ(0u, m_engine->createProperties(&clip));
    clip->setString("title", "Made here");
    ASSERT_EQ(0u, m_engine->createJob(&job, 8, nullptr, nullptr, nullptr, clip));
    ASSERT_NE(nullptr, job);
    EXPECT_EQ("bexaMedia", exportTypeOf(m_engine, job));
    IFK_Properties* bag = nullptr;
    m_engine->createProperties(&bag);
    job->getClipInformation(bag);
    EXPECT_TRUE(bag->equalsString("title", "Made here"));
    bag->Release();
    clip->Release();
    EXPECT_EQ(0, job->Release());

    job = nullptr;
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->createJob(&job, QN_EXPORT_TYPE_COUNT, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, job) << "stored only on success";
}

TEST_F(Engine, OperationsWhoseSubsystemsComeLater)
{
    EXPECT_EQ(OS_ERR_NOT_IMPLEMENTED, m_engine->reserved(nullptr));
    EXPECT_EQ(OS_ERR_NOT_IMPLEMENTED, m_engine->reserved(this));

    int32_t width = 7, height = 7;
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, m_engine->getInputPreviewSize(&width, &height));
    EXPECT_EQ(0, width);
    EXPECT_EQ(0, height);
    width = height = 7;
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, m_engine->getFilterPreviewSize(&width, &height));
    EXPECT_EQ(0, width + height);
    /* Without a window the filters make their own once a format arrives;
     * until then they have no picture size. */
    EXPECT_EQ(0u, m_engine->createInputPreview(nullptr));
    width = height = 7;
    EXPECT_EQ(0u, m_engine->getInputPreviewSize(&width, &height));
    EXPECT_EQ(0, width + height);
    EXPECT_EQ(0u, m_engine->createFilterPreview(nullptr));
    EXPECT_EQ(0u, m_engine->getFilterPreviewSize(&width, &height));
    EXPECT_EQ(0, width + height);

    IQN_Job* job = nullptr;
    ASSERT_EQ(0u, m_engine->loadJob(&job, nullptr));
    IQN_Session* session = nullptr;
    /* The default job names no input file: the session asks for one and
     * is not kept. */
    EXPECT_EQ(QN_ERR_NO_INPUT_FILE, m_engine->setupJob(job, &session));
    EXPECT_EQ(nullptr, session);
    job->Release();

    EXPECT_EQ(OS_ERR_INTERNAL, m_engine->startStatusLink());
    EXPECT_EQ(0u, m_engine->setStatus(5));
    EXPECT_EQ(0u, m_engine->stopStatusLink());

    /* The engine's capture source answers the device operations after
     * their own argument checks; no machine has 99 devices of a kind. */
    UT_KeyValueList* list = nullptr;
    EXPECT_EQ(0u, m_engine->listCaptureDevices(QN_DEVICE_VIDEO, &list));
    EXPECT_NE(nullptr, list);
    list = nullptr;
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->listDeviceDialogs(QN_DEVICE_VIDEO, -1, &list));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->listDeviceDialogs(QN_DEVICE_VIDEO, 99, &list));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->showDeviceDialog(QN_DEVICE_AUDIO, -1, 0));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->showDeviceDialog(QN_DEVICE_AUDIO, 99, 0));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->getVideoDeviceSize(QN_DEVICE_AUDIO, 0, &width, &height));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->getVideoDeviceSize(QN_DEVICE_VIDEO, 99, &width, &height));
    EXPECT_EQ(nullptr, list);
}

/* Xerces counts initialisations: each engine initialises and terminates it
 * once, and the parser stays usable until the last engine is gone. */
TEST(EngineLifetime, TwoEnginesShareTheXmlParser)
{
    using XERCES_CPP_NAMESPACE::XMLPlatformUtils;
    ASSERT_EQ(nullptr, XMLPlatformUtils::fgMemoryManager) << "nothing else initialises the parser here";
    IQN_Engine* first = nullptr;
    IQN_Engine* second = nullptr;
    ASSERT_EQ(0u, QN_CreateEngine(&first));
    ASSERT_EQ(0u, QN_CreateEngine(&second));
    IQN_Job* job = nullptr;
    ASSERT_EQ(0u, first->loadJob(&job, nullptr));
    job->Release();
    EXPECT_EQ(0, first->Release());
    EXPECT_NE(nullptr, XMLPlatformUtils::fgMemoryManager);

    const std::string text = readFile(programDirectory() + "defaults/amr.xml");
    job = nullptr;
    ASSERT_EQ(0u, second->loadJobFromBuffer(&job, text.c_str()));
    EXPECT_EQ("amr", exportTypeOf(second, job));
    job->Release();
    EXPECT_EQ(0, second->Release());
    EXPECT_EQ(nullptr, XMLPlatformUtils::fgMemoryManager) << "terminated as often as initialised";
}

} // namespace
