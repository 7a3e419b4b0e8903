/* Simple encoding-job document: reading, writing, saving and the factory. */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "CFK_EncodingJob.h"
#include "FK_TestFactory.h"
#include "QM_HostileXml.h"
#include "QM_TestSupport.h"

namespace fs = std::filesystem;

namespace {

class EncodingJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, FK_RegisterEncodingJob());
        m_factory = makeFactory();
        void* object = nullptr;
        ASSERT_EQ(0u, m_factory->createInstance(CLSID_CFK_EncodingJob, &object));
        m_job = static_cast<IFK_EncodingJob*>(object);
        m_dir = fs::temp_directory_path() /
                ("encjob_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        if (m_job)
            m_job->Release();
        if (m_factory)
            m_factory->Release();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    OS_Error parse(const std::string& text) { return m_job->parse(text.data(), static_cast<uint32_t>(text.size())); }

    std::string written()
    {
        std::string buffer(1 << 16, '\0');
        uint32_t length = 0;
        EXPECT_EQ(0u, m_job->write(buffer.data(), static_cast<uint32_t>(buffer.size()), &length));
        buffer.resize(length);
        return buffer;
    }

    static std::string readFile(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    /* The independent well-formedness check. */
    static bool xmllintAccepts(const fs::path& path)
    {
        std::string command = "xmllint --noout '" + path.string() + "' 2>/dev/null";
        return system(command.c_str()) == 0;
    }

    std::string inputValue(int index, const char* key)
    {
        IFK_Properties* bag = nullptr;
        if (!m_job->getInput(index, &bag))
            return "<no input>";
        std::string value = bag->getStringDefault(key, "<missing>");
        bag->Release();
        return value;
    }

    IFK_ComponentFactory* m_factory = nullptr;
    IFK_EncodingJob* m_job = nullptr;
    fs::path m_dir;
};

const char* kTwoGroupLists = "<?xml version=\"1.0\"?>\n"
                             "<job>\n"
                             "  <input><parameter id=\"fileName\" value=\"in.avi\"/>"
                             "<parameter id=\"start\" value=\"0\"/></input>\n"
                             "  <output><parameter id=\"fileName\" value=\"out.3gp\"/></output>\n"
                             "  <output><parameter id=\"fileName\" value=\"out2.3gp\"/></output>\n"
                             "  <parameters><video><parameter id=\"bitRate\" value=\"64000\"/></video>\n"
                             "    <Audio><parameter id=\"codec\" value=\"aac\"/></Audio></parameters>\n"
                             "  <parameters><extra><parameter id=\"k\" value=\"v\"/></extra></parameters>\n"
                             "</job>\n";

TEST_F(EncodingJobTest, ReadsInputsOutputsAndGroupLists)
{
    ASSERT_EQ(0u, parse(kTwoGroupLists));
    EXPECT_EQ(1, m_job->getInputCount());
    EXPECT_EQ(2, m_job->getOutputCount());
    EXPECT_EQ(2, m_job->getGroupListCount());
    EXPECT_EQ(1, m_job->getChainCount());
    EXPECT_EQ("in.avi", inputValue(0, "fileName"));
    EXPECT_EQ("0", inputValue(0, "start"));

    IFK_Properties* bag = nullptr;
    ASSERT_EQ(1, m_job->getOutput(1, &bag));
    EXPECT_STREQ("out2.3gp", bag->getStringDefault("fileName", ""));
    bag->Release();
    bag = nullptr;
    EXPECT_EQ(0, m_job->getOutput(2, &bag));
    EXPECT_EQ(0, m_job->getInput(-1, &bag));
    EXPECT_EQ(nullptr, bag);

    struct Case
    {
        int list;
        const char* name;
        OS_Error expected;
    };
    const Case cases[] = {
        { 0, "video", 1 }, { 0, "Audio", 1 }, { 0, "audio", 0 }, /* names compare with case */
        { 0, "extra", 0 }, { 1, "extra", 1 }, { 2, "video", OS_ERR_BAD_PARAMETER },
        { -1, "video", OS_ERR_BAD_PARAMETER },
    };
    for (const auto& c : cases) {
        IFK_Properties* group = nullptr;
        EXPECT_EQ(c.expected, m_job->findGroup(c.list, c.name, &group)) << c.list << ' ' << c.name;
        EXPECT_EQ(c.expected == 1, group != nullptr);
        if (group)
            group->Release();
    }

    void* a = this;
    void* b = this;
    void* c = this;
    EXPECT_EQ(1, m_job->getChainLink(0, &a, &b, &c));
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(nullptr, c);
}

TEST_F(EncodingJobTest, WritesAllGroupListsIntoOneParametersElement)
{
    ASSERT_EQ(0u, parse(kTwoGroupLists));
    const std::string text = written();
    EXPECT_EQ("<job>\n"
              "<input>\n"
              "<parameter id=\"fileName\" value=\"in.avi\"/>\n"
              "<parameter id=\"start\" value=\"0\"/>\n"
              "</input>\n"
              "<output>\n<parameter id=\"fileName\" value=\"out.3gp\"/>\n</output>\n"
              "<output>\n<parameter id=\"fileName\" value=\"out2.3gp\"/>\n</output>\n"
              "<parameters>\n"
              "<video>\n<parameter id=\"bitRate\" value=\"64000\"/>\n</video>\n"
              "<Audio>\n<parameter id=\"codec\" value=\"aac\"/>\n</Audio>\n"
              "<extra>\n<parameter id=\"k\" value=\"v\"/>\n</extra>\n"
              "</parameters>\n"
              "</job>\n",
              text);
    ASSERT_EQ(0u, parse(text));
    EXPECT_EQ(1, m_job->getGroupListCount());
    IFK_Properties* group = nullptr;
    ASSERT_EQ(1u, m_job->findGroup(0, "extra", &group));
    EXPECT_STREQ("v", group->getStringDefault("k", ""));
    group->Release();
}

TEST_F(EncodingJobTest, StructureErrorsGive1000AndKeepWhatWasComplete)
{
    struct Case
    {
        const char* text;
        int inputs; /* complete before the error */
    };
    const Case cases[] = {
        { "<job><parameter id=\"a\" value=\"b\"/></job>", 0 },
        { "<jobs/>", 0 },
        { "<job><input><parameter id=\"a\"/></input></job>", 0 },
        { "<job><input><parameter value=\"a\"/></input></job>", 0 },
        { "<job><input><param id=\"a\" value=\"b\"/></input></job>", 0 },
        { "<job><input/><other/><input/></job>", 1 },
        { "<job><input/><parameters><g><parameter ID=\"a\" value=\"b\"/></g></parameters></job>", 1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OS_ERR_INTERNAL, parse(c.text)) << c.text;
        EXPECT_EQ(c.inputs, m_job->getInputCount()) << c.text;
    }
    /* A later good parse replaces everything. */
    ASSERT_EQ(0u, parse("<job><output/></job>"));
    EXPECT_EQ(0, m_job->getInputCount());
    EXPECT_EQ(1, m_job->getOutputCount());
}

TEST_F(EncodingJobTest, SyntaxErrorIsLoggedWithLineAndGives1000)
{
    testing::internal::CaptureStdout();
    OS_Error err = parse("<job>\n<input>\n<parameter id=\"a\" value=\"b\">\n</input>\n</job>\n");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(OS_ERR_INTERNAL, err);
    EXPECT_NE(std::string::npos, log.find("XML parse error: mismatched tag at line 4")) << log;

    testing::internal::CaptureStdout();
    EXPECT_EQ(OS_ERR_INTERNAL, m_job->parse(nullptr, 10));
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("XML parse error: ")) << log;
}

TEST_F(EncodingJobTest, ADocumentTypeDeclarationIsRefusedBeforeItsEntities)
{
    const std::string secret = (m_dir / "secret.txt").string();
    {
        std::ofstream out(secret);
        out << "the secret";
    }
    const std::string bomb = qmtest::entityBomb();
    const struct
    {
        const char* name;
        std::string doctype;
        const char* reference;
    } cases[] = {
        { "external file entity", "<!DOCTYPE job [<!ENTITY x SYSTEM \"file://" + secret + "\">]>", "&x;" },
        { "external DTD", "<!DOCTYPE job SYSTEM \"file://" + secret + "\">", "v" },
        { "entity bomb", "<!DOCTYPE job [" + bomb + "]>", "&a9;" },
    };
    for (const auto& c : cases) {
        const std::string text = "<?xml version=\"1.0\"?>\n" + c.doctype +
                                 "\n<job><input><parameter id=\"k\" value=\"" + c.reference +
                                 "\"/></input></job>\n";
        const fs::path file = m_dir / "job.xml";
        {
            std::ofstream out(file, std::ios::binary);
            out << text;
        }
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        EXPECT_EQ(OS_ERR_INTERNAL, m_job->loadFile(file.c_str())) << c.name;
        const std::string log = testing::internal::GetCapturedStdout();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.0 * qmtest::kTimeFactor) << c.name;
        EXPECT_NE(std::string::npos, log.find("XML parse error: ")) << c.name << ": " << log;
        EXPECT_NE(std::string::npos, log.find("DOCTYPE")) << c.name << ": " << log;
        EXPECT_EQ(0, m_job->getInputCount()) << c.name;
    }
    EXPECT_EQ(0u, parse(kTwoGroupLists));
    EXPECT_EQ("in.avi", inputValue(0, "fileName"));
}

/* The process's peak resident size so far, in kilobytes. */
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(EncodingJobTest, AMillionNestedElementsAreRefusedWhileReading)
{
    const std::string nested = qmtest::nestedElements(1000000);
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        { "in the job", "<job>" + nested + "</job>" },
        { "in a group", "<job><parameters><video>" + nested + "</video></parameters></job>" },
        { "as the document", qmtest::nestedElements(1000000, "job") },
    };
    for (const auto& c : cases) {
        /* Processor time: others' load hardly changes it. */
        const long before = peakKilobytes();
        const std::clock_t start = std::clock();
        testing::internal::CaptureStdout();
        EXPECT_EQ(OS_ERR_INTERNAL, parse(c.text)) << c.name;
        const std::string log = testing::internal::GetCapturedStdout();
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_LT(seconds, 2.0 * qmtest::kTimeFactor) << c.name;
        EXPECT_LT(peakKilobytes() - before, 100 * 1024) << c.name;
        EXPECT_NE(std::string::npos, log.find("XML parse error: ")) << c.name << ": " << log;
        EXPECT_NE(std::string::npos, log.find("nested more than 16 deep")) << c.name << ": " << log;
        EXPECT_EQ(std::string::npos, log.find("DOCTYPE")) << c.name << ": " << log;
    }
    /* Sixteen levels are read to the end (and refused for their structure),
     * seventeen are not. */
    for (const int levels : { 16, 17 }) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(OS_ERR_INTERNAL,
                  parse("<job><parameters><video>" + qmtest::nestedElements(levels - 3) + "</video></parameters></job>"));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(levels > 16, log.find("nested more than 16 deep") != std::string::npos) << levels << ": " << log;
    }
    EXPECT_EQ(0u, parse(kTwoGroupLists));
    EXPECT_EQ("in.avi", inputValue(0, "fileName"));
}

/* A document of exactly the given length: one input whose value pads it. */
std::string documentOfLength(size_t length)
{
    const std::string head = "<job>\n<input>\n<parameter id=\"k\" value=\"";
    const std::string tail = "\"/>\n</input>\n<parameters>\n</parameters>\n</job>\n";
    EXPECT_GE(length, head.size() + tail.size());
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

TEST_F(EncodingJobTest, SavesDocumentsOfEveryLengthComplete)
{
    for (size_t length : { 127u, 128u, 129u, 255u, 256u, 5000u }) {
        SCOPED_TRACE(length);
        const std::string document = documentOfLength(length);
        ASSERT_EQ(0u, parse(document));
        ASSERT_EQ(document, written());
        const fs::path path = m_dir / ("doc" + std::to_string(length) + ".xml");
        ASSERT_EQ(0u, m_job->saveFile(path.c_str()));
        EXPECT_EQ(document, readFile(path));
        EXPECT_TRUE(xmllintAccepts(path));
    }
}

TEST_F(EncodingJobTest, MarkupInValuesRoundTripsThroughAWellFormedFile)
{
    // Line ends and tabs too: a reader turns them into spaces unless they
    // are written as character references.
    const std::string value = "a&b<c>d\"e'f &amp;\nline\r\n\tcol";
    IFK_Properties* bag = nullptr;
    ASSERT_EQ(0u, parse("<job><input><parameter id=\"x&amp;y\" value=\"\"/></input>"
                        "<parameters><g/></parameters></job>"));
    ASSERT_EQ(1, m_job->getInput(0, &bag));
    ASSERT_EQ(0u, bag->setString("x&y", value.c_str()));
    ASSERT_EQ(0u, bag->setString("q\"<", "1"));
    bag->Release();

    const fs::path path = m_dir / "markup.xml";
    ASSERT_EQ(0u, m_job->saveFile(path.c_str()));
    EXPECT_TRUE(xmllintAccepts(path)) << readFile(path);

    ASSERT_EQ(0u, parse("<job/>"));
    ASSERT_EQ(0, m_job->getInputCount());
    ASSERT_EQ(0u, m_job->loadFile(path.c_str()));
    EXPECT_EQ(value, inputValue(0, "x&y"));
    EXPECT_EQ("1", inputValue(0, "q\"<"));
    IFK_Properties* group = nullptr;
    EXPECT_EQ(1u, m_job->findGroup(0, "g", &group));
    if (group)
        group->Release();
}

TEST_F(EncodingJobTest, FileErrors)
{
    EXPECT_NE(0u, m_job->loadFile((m_dir / "missing.xml").c_str()));
    EXPECT_EQ(OS_ERR_IO, m_job->saveFile((m_dir / "no" / "such" / "dir.xml").c_str()));
}

TEST_F(EncodingJobTest, WriteIntoASmallBufferReportsWhatFits)
{
    ASSERT_EQ(0u, parse(kTwoGroupLists));
    const std::string full = written();
    std::string small(40, '\0');
    uint32_t length = 0;
    EXPECT_EQ(0u, m_job->write(small.data(), static_cast<uint32_t>(small.size()), &length));
    EXPECT_LE(length, small.size());
    EXPECT_EQ(full.substr(0, length), small.substr(0, length));
}

TEST_F(EncodingJobTest, AnswersItsInterface)
{
    void* out = nullptr;
    ASSERT_EQ(0u, m_job->QueryInterface(CLSID_CFK_EncodingJob, &out));
    EXPECT_EQ(m_job, out);
    m_job->Release();
    EXPECT_EQ(FK_E_NOINTERFACE, m_job->QueryInterface(IID_IFK_Properties, &out));
    EXPECT_EQ(nullptr, out);
}

} // namespace
