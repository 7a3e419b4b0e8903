/* Job and audience documents that try to read files, reach the network,
 * expand entities without bound or nest their elements a million deep:
 * every reader refuses them at once, reads nothing and stays usable. */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "CQN_Audience.h"
#include "IFK_ErrorList.h"
#include "IQN_Engine.h"
#include "QN_JobTestSupport.h"
#include "QN_Results.h"
#include "QM_HostileXml.h"

namespace {

using qmtest::entityBomb;
using qmtest::LoopbackListener;

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Hostile
{
    const char* name;
    std::string declaration; /* the DOCTYPE, with "ROOT" for the root's name */
    std::string reference;   /* put where a setting's text goes */
};

std::vector<Hostile> hostileCases(const std::string& secretFile, int port)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    return {
        { "external file entity", "<!DOCTYPE ROOT [<!ENTITY x SYSTEM \"file://" + secretFile + "\">]>", "&x;" },
        { "external http entity", "<!DOCTYPE ROOT [<!ENTITY x SYSTEM \"" + url + "/x\">]>", "&x;" },
        { "external DTD", "<!DOCTYPE ROOT SYSTEM \"" + url + "/job.dtd\">", "text" },
        { "entity bomb", "<!DOCTYPE ROOT [" + entityBomb() + "]>", "&a9;" },
    };
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string jobText(const Hostile& c)
{
    return "<?xml version=\"1.0\"?>\n" + replaced(c.declaration, "ROOT", "job") +
           "\n<job xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" exportType=\"3gppv5\">"
           "<clipInformation><title>" +
           c.reference + "</title></clipInformation></job>\n";
}

std::string audienceText(const Hostile& c)
{
    return "<?xml version=\"1.0\"?>\n" + replaced(c.declaration, "ROOT", "audience") +
           "\n<audience xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><audienceName>" + c.reference +
           "</audienceName></audience>\n";
}

class HostileDocuments : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
        m_secret = m_folder.file("secret.txt");
        writeFile(m_secret, "the secret\n");
    }
    void TearDown() override { m_engine->Release(); }

    /* Runs load, which must refuse the document as an invalid job file with
     * a message that names the reason (by default the DOCTYPE), within the
     * bound of processor time (which others' load hardly changes) and
     * 100 MB, and without a connection to the listener. */
    void expectRefused(const std::string& what, const std::function<OS_Error(std::string*)>& load,
                       const std::string& reason = "DOCTYPE", double bound = 1.0)
    {
        const long before = peakKilobytes();
        const std::clock_t start = std::clock();
        std::string message;
        testing::internal::CaptureStdout();
        const OS_Error result = load(&message);
        const std::string printed = testing::internal::GetCapturedStdout();
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, result) << what;
        /* The handler's line in the parser's own form, with the position
         * and the reason; the job keeps it as its last parse message. */
        EXPECT_NE(std::string::npos, printed.find("Fatal error at file \"")) << what << ": " << printed;
        EXPECT_NE(std::string::npos, printed.find(reason)) << what << ": " << printed;
        EXPECT_TRUE(message.empty() || message.find(reason) != std::string::npos) << what << ": " << message;
        EXPECT_EQ(std::string::npos, message.find("the secret")) << what;
        EXPECT_LT(seconds, bound) << what;
        EXPECT_LT(peakKilobytes() - before, 100 * 1024) << what;
        EXPECT_EQ(0, m_listener.takeConnections()) << what;
    }

    IQN_Engine* m_engine = nullptr;
    TempFolder m_folder;
    std::string m_secret;
    LoopbackListener m_listener;
};

TEST_F(HostileDocuments, EveryReaderRefusesADoctypeAndReadsNothing)
{
    IQN_Job* job = nullptr;
    ASSERT_EQ(0u, m_engine->loadJob(&job, nullptr));
    /* As the editor's audience templates load theirs. */
    CQN_Audience* audience = new CQN_Audience();
    audience->AddRef();
    for (const Hostile& c : hostileCases(m_secret, m_listener.port())) {
        const std::string jobFile = m_folder.file("job.xml");
        writeFile(jobFile, jobText(c));
        const std::string audienceFile = m_folder.file("audience.xml");
        writeFile(audienceFile, audienceText(c));
        const std::string name = c.name;

        /* The console program's -info and runs, and the graphical program's
         * job loading, all load through the engine. */
        expectRefused(name + ", engine", [&](std::string* message) {
            IFK_ErrorList* errors = nullptr;
            EXPECT_EQ(0u, m_engine->createErrorList(&errors));
            IQN_Job* loaded = nullptr;
            const OS_Error r = m_engine->loadJob(&loaded, jobFile.c_str(), errors);
            if (loaded) {
                *message = loaded->getLastParseMessage() ? loaded->getLastParseMessage() : "";
                loaded->Release();
            }
            char text[1024] = "";
            int32_t kind = 0;
            EXPECT_EQ(0u, errors->getEntry(0, text, sizeof(text), &kind));
            EXPECT_STREQ("Invalid job file.", text);
            errors->Release();
            return r;
        });
        expectRefused(name + ", job file", [&](std::string* message) {
            const OS_Error r = job->loadFromFile(jobFile.c_str());
            *message = job->getLastParseMessage();
            return r;
        });
        expectRefused(name + ", job text", [&](std::string* message) {
            const OS_Error r = job->loadFromBuffer(jobText(c).c_str());
            *message = job->getLastParseMessage();
            return r;
        });
        /* The audience reader keeps no message: the handler prints it. */
        expectRefused(name + ", audience file",
                      [&](std::string*) { return audience->loadFromFile(audienceFile.c_str()); });
    }
    /* The refusals leave the parser as good as new. */
    const std::string good = programDirectory() + "defaults/3gppr5.xml";
    EXPECT_EQ(0u, job->loadFromFile(good.c_str())) << job->getLastParseMessage();
    audience->Release();
    job->Release();
}

/* A million elements nested in an audience's information, where the schema
 * allows only text, or nested from the root: each reader stops at the
 * first element deeper than any job or audience nests. */
TEST_F(HostileDocuments, EveryReaderRefusesAMillionNestedElementsWhileReading)
{
    const std::string nested = qmtest::nestedElements(1000000);
    const std::string plainJob = qmtest::readFile(programDirectory() + "defaults/3gppr5.xml");
    ASSERT_NE(std::string::npos, plainJob.find("<information/>"));
    const std::string audienceHead = "<audience xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    const struct
    {
        const char* name;
        std::string job;
        std::string audience;
    } cases[] = {
        { "in the information", replaced(plainJob, "<information/>", "<information>" + nested + "</information>"),
          audienceHead + "<information>" + nested + "</information></audience>" },
        { "from the root", qmtest::nestedElements(1000000, "job"), qmtest::nestedElements(1000000, "audience") },
    };
    IQN_Job* job = nullptr;
    ASSERT_EQ(0u, m_engine->loadJob(&job, nullptr));
    CQN_Audience* audience = new CQN_Audience();
    audience->AddRef();
    const std::string reason = "Elements are nested more than 16 deep";
    const double bound = 2.0 * qmtest::kTimeFactor;
    for (const auto& c : cases) {
        const std::string jobFile = m_folder.file("nested_job.xml");
        writeFile(jobFile, c.job);
        const std::string audienceFile = m_folder.file("nested_audience.xml");
        writeFile(audienceFile, c.audience);
        const std::string name = c.name;
        expectRefused(
            name + ", engine",
            [&](std::string* message) {
                IQN_Job* loaded = nullptr;
                const OS_Error r = m_engine->loadJob(&loaded, jobFile.c_str());
                if (loaded) {
                    *message = loaded->getLastParseMessage() ? loaded->getLastParseMessage() : "";
                    loaded->Release();
                }
                return r;
            },
            reason, bound);
        expectRefused(
            name + ", job file",
            [&](std::string* message) {
                const OS_Error r = job->loadFromFile(jobFile.c_str());
                *message = job->getLastParseMessage();
                return r;
            },
            reason, bound);
        expectRefused(
            name + ", job text",
            [&](std::string* message) {
                const OS_Error r = job->loadFromBuffer(c.job.c_str());
                *message = job->getLastParseMessage();
                return r;
            },
            reason, bound);
        expectRefused(
            name + ", audience file", [&](std::string*) { return audience->loadFromFile(audienceFile.c_str()); },
            reason, bound);
    }
    /* Sixteen levels (the information is the fifth) are read to the end,
     * and refused by the schema. */
    const std::string sixteen =
        replaced(plainJob, "<information/>", "<information>" + qmtest::nestedElements(11) + "</information>");
    testing::internal::CaptureStdout();
    EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, job->loadFromBuffer(sixteen.c_str()));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, printed.find(reason)) << printed;
    EXPECT_NE(std::string::npos, printed.find("simple type")) << printed;
    const std::string good = programDirectory() + "defaults/3gppr5.xml";
    EXPECT_EQ(0u, job->loadFromFile(good.c_str())) << job->getLastParseMessage();
    audience->Release();
    job->Release();
}

TEST_F(HostileDocuments, AJobLoadsAgainAfterAnyFailedLoad)
{
    /* A program keeps its job objects: whatever a failed load left in the
     * parser, the next good file loads. */
    IQN_Job* job = nullptr;
    ASSERT_EQ(0u, m_engine->loadJob(&job, nullptr));
    const std::string good = programDirectory() + "defaults/3gppr5.xml";
    const std::string bad = m_folder.file("bad.xml");
    testing::internal::CaptureStdout();
    const OS_Error first = job->loadFromFile(good.c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0u, first) << job->getLastParseMessage() << printed;
    const char* const texts[] = { "", "<job><inputs>", "<job/>", "<audience/>", "\xff\xfe<", "<job><bogus/></job>" };
    for (const char* text : texts) {
        writeFile(bad, text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, job->loadFromFile(bad.c_str())) << text;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(0u, job->loadFromFile(good.c_str())) << "after \"" << text << "\": " << job->getLastParseMessage();
    }
    job->Release();
}

TEST_F(HostileDocuments, ASchemaNamedByTheDocumentIsNeverFetched)
{
    /* The program's own schema validates every job: a location the file
     * gives is not looked up, and the job still loads. */
    std::string text = qmtest::readFile(programDirectory() + "defaults/3gppr5.xml");
    const std::string hint = " xsi:noNamespaceSchemaLocation=\"http://127.0.0.1:" +
                             std::to_string(m_listener.port()) + "/job3.xsd\"";
    text.insert(text.find("exportType="), hint + " ");
    const std::string file = m_folder.file("hinted.xml");
    writeFile(file, text);
    IQN_Job* job = nullptr;
    EXPECT_EQ(0u, m_engine->loadJob(&job, file.c_str())) << (job ? job->getLastParseMessage() : "");
    if (job)
        job->Release();
    EXPECT_EQ(0, m_listener.takeConnections());
}

} // namespace
