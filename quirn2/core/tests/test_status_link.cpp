/* The status link, producer side: the registry stand-in and the agent's
 * mutex; an engine without the agent; with a stand-in agent (its lock held,
 * its client port, a UDP socket) the registered port, replies leaving from
 * it, the reply's fields and defaults, the processor split and the
 * statistics of a real session; and the faults built soundly. */
#include "QN_SessionFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

#include "CQN_Engine.h"
#include "CQN_PlayerTable.h"
#include "CQN_StatusTable.h"
#include "OS_NamedMutex.h"
#include "OS_Registry.h"
#include "QN_CpuMeter.h"
#include "snmpInterface.h"

namespace {

/* The reply split into its fields; quoted texts keep their colons. */
std::vector<std::string> fields(const std::string& reply)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < reply.size()) {
        std::string f;
        if (reply[i] == '"') {
            const size_t end = reply.find('"', i + 1);
            if (end == std::string::npos)
                break;
            f = reply.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            const size_t end = reply.find(':', i);
            if (end == std::string::npos)
                break;
            f = reply.substr(i, end - i);
            i = end;
        }
        if (i >= reply.size() || reply[i] != ':')
            break;
        ++i;
        out.push_back(f);
    }
    return out;
}

std::string replyOf(IQN_Engine* engine)
{
    std::vector<char> out(QN_STATUS_REPLY_SIZE);
    const int32_t n = QN_BuildStatusReply("anything", out.data(), static_cast<CQN_Engine*>(engine));
    return std::string(out.data(), static_cast<size_t>(n));
}

/* A UDP socket on the loopback interface at a port the system picks. */
struct Udp
{
    Udp()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Udp() { close(fd); }
    void sendTo(int to, const std::string& text)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(to));
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    /* The next datagram and its sender's port; empty after the timeout. */
    std::string receive(int* from = nullptr)
    {
        char buffer[6000];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n <= 0)
            return std::string();
        if (from)
            *from = ntohs(a.sin_port);
        return std::string(buffer, static_cast<size_t>(n));
    }
    int fd;
    int port = 0;
};

const char* const kKey = QN_AGENT_KEY;

class StatusLink : public Session
{
protected:
    void SetUp() override
    {
        m_root = new qmtest::TempDir("qn_status");
        OS_RegistrySetRootForTest(m_root->path().c_str());
        m_keyPath = m_root->path() + "/SOFTWARE/Tessaro/QN_Agent/CurrentVersion";
        QN_CpuMeter::setStatPathForTest((m_root->path() + "/stat").c_str());
        writeStat(1000, 500);
    }
    void TearDown() override
    {
        Session::TearDown();
        OS_NamedMutexRelease(m_agent);
        OS_RegistrySetRootForTest(nullptr);
        QN_CpuMeter::setStatPathForTest(nullptr);
        delete m_root;
    }
    /* The stand-in agent: its lock held and its client port written. */
    void startAgent(int clientPort)
    {
        OS_Error err = 1;
        m_agent = OS_NamedMutexHold("QN_Agent_dll", &err);
        ASSERT_EQ(0u, err);
        ASSERT_EQ(0u, OS_RegistryCreateKey(kKey));
        ASSERT_EQ(0u, OS_RegistrySetString(kKey, "client_port", std::to_string(clientPort).c_str()));
    }
    void writeStat(unsigned long long total, unsigned long long idle)
    {
        std::ofstream f(m_root->path() + "/stat");
        f << "cpu  " << (total - idle) << " 0 0 " << idle << " 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
    }
    std::vector<std::string> values()
    {
        std::vector<std::string> names;
        char name[256];
        for (int i = 0; OS_RegistryEnumValue(kKey, i, name, sizeof name) == 0; ++i)
            names.push_back(name);
        return names;
    }
    CQN_Engine* core() { return static_cast<CQN_Engine*>(m_engine); }

    qmtest::TempDir* m_root = nullptr;
    std::string m_keyPath;
    OS_NamedMutex* m_agent = nullptr;
};

TEST(Registry, ValuesAreFilesOfTheKeyFolder)
{
    qmtest::TempDir root("qn_registry");
    OS_RegistrySetRootForTest(root.path().c_str());
    ASSERT_EQ(0u, OS_RegistryCreateKey("SOFTWARE\\A\\B"));
    EXPECT_EQ(0u, OS_RegistrySetString("SOFTWARE\\A\\B", "zeta", "1"));
    EXPECT_EQ(0u, OS_RegistrySetString("SOFTWARE\\A\\B", "alpha", "two"));
    EXPECT_EQ("two", qmtest::readFile(root.path() + "/SOFTWARE/A/B/alpha"));
    char text[8];
    uid_t owner = 12345;
    EXPECT_EQ(0u, OS_RegistryGetString("SOFTWARE\\A\\B", "alpha", text, sizeof text, &owner));
    EXPECT_STREQ("two", text);
    EXPECT_EQ(getuid(), owner);
    char name[32];
    EXPECT_EQ(0u, OS_RegistryEnumValue("SOFTWARE\\A\\B", 0, name, sizeof name));
    EXPECT_STREQ("alpha", name);
    EXPECT_EQ(0u, OS_RegistryEnumValue("SOFTWARE\\A\\B", 1, name, sizeof name));
    EXPECT_STREQ("zeta", name);
    EXPECT_EQ(OS_ERR_INDEX_OUT_OF_BOUND, OS_RegistryEnumValue("SOFTWARE\\A\\B", 2, name, sizeof name));
    for (const char* bad : {"a/b", "..", "x..y", ""})
        EXPECT_EQ(OS_ERR_BAD_PARAMETER, OS_RegistrySetString("SOFTWARE\\A\\B", bad, "v")) << bad;
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, OS_RegistryCreateKey("SOFTWARE\\..\\x"));
    EXPECT_EQ(0u, OS_RegistryDeleteValue("SOFTWARE\\A\\B", "zeta"));
    EXPECT_EQ(OS_ERR_FILE_NOT_FOUND, OS_RegistryDeleteValue("SOFTWARE\\A\\B", "zeta"));
    EXPECT_EQ(OS_ERR_FILE_NOT_FOUND, OS_RegistryGetString("SOFTWARE\\A\\B", "zeta", text, sizeof text, nullptr));
    /* A link planted in the key is not followed. */
    ASSERT_EQ(0, symlink("/etc/passwd", (root.path() + "/SOFTWARE/A/B/linked").c_str()));
    EXPECT_NE(0u, OS_RegistryGetString("SOFTWARE\\A\\B", "linked", text, sizeof text, nullptr));
    OS_RegistrySetRootForTest(nullptr);
}

TEST(NamedMutex, ProbeSeesOnlyAHeldMutex)
{
    qmtest::TempDir root("qn_mutex");
    OS_RegistrySetRootForTest(root.path().c_str());
    EXPECT_EQ(2, OS_NamedMutexProbe("QN_Agent_dll", nullptr)) << "no lock file";
    OS_Error err = 1;
    OS_NamedMutex* held = OS_NamedMutexHold("QN_Agent_dll", &err);
    ASSERT_NE(nullptr, held);
    uid_t owner = 12345;
    EXPECT_EQ(0, OS_NamedMutexProbe("QN_Agent_dll", &owner));
    EXPECT_EQ(getuid(), owner);
    OS_NamedMutexRelease(held);
    EXPECT_EQ(2, OS_NamedMutexProbe("QN_Agent_dll", nullptr)) << "a file nobody holds";
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, OS_NamedMutexPath("../x", nullptr, 0));
    OS_RegistrySetRootForTest(nullptr);
}

TEST_F(StatusLink, WithoutTheAgentNothingIsRegistered)
{
    testing::internal::CaptureStdout();
    IQN_Engine* engine = nullptr;
    ASSERT_EQ(0u, QN_CreateEngine(&engine));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("snmpInterface, No SNMP Agent, interface not started"));
    EXPECT_NE(std::string::npos, log.find("OpenMutex error: 2"));
    EXPECT_NE(std::string::npos, log.find("Unable to start snmpInterface : QN_Agent not running"));
    EXPECT_EQ(nullptr, static_cast<CQN_Engine*>(engine)->getStatusTable());
    EXPECT_EQ(0u, engine->setStatus(5));
    EXPECT_EQ(OS_ERR_INTERNAL, engine->startStatusLink());
    engine->Release();
    struct stat st;
    EXPECT_NE(0, stat(m_keyPath.c_str(), &st)) << "no key, no value";

    /* Another producer's value is left alone by a link that did not
     * start. */
    ASSERT_EQ(0u, OS_RegistryCreateKey(kKey));
    ASSERT_EQ(0u, OS_RegistrySetString(kKey, "server.5446", "5446"));
    ASSERT_EQ(0u, QN_CreateEngine(&engine));
    engine->Release();
    EXPECT_EQ(std::vector<std::string>{"server.5446"}, values());
}

TEST_F(StatusLink, RepliesLeaveFromTheRegisteredPortToTheClientPort)
{
    Udp agent;
    startAgent(agent.port);
    ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
    snmpInterface* server = core()->getStatusServer();
    ASSERT_NE(nullptr, server);
    const int port = server->getServerPort();
    EXPECT_GE(port, QN_STATUS_FIRST_PORT);
    const std::string name = "server." + std::to_string(port);
    EXPECT_EQ(std::to_string(port), qmtest::readFile(m_keyPath + "/" + name));

    IFK_Properties* status = newBag();
    status->setText("cpuUsage", "37");
    status->setText("inputFile", "/media/in \"x\".avi");
    core()->getStatusTable()->publish(status);
    status->Release();
    agent.sendTo(port, "?");
    int from = 0;
    const std::string reply = agent.receive(&from);
    EXPECT_EQ(port, from);
    std::string expected = "37:\"/media/in 'x'.avi\":\" \":\" \":\"\":\"\":\"none\":\"none\":\"none\":"
                           "\"00:00:00\":\"00:00:00\":0:0:0:";
    for (int i = 0; i < 8; ++i)
        expected += "\"\":\"\":0:0:0:0:\"\":\"\":0:0:0:0:0:0:0:0:";
    EXPECT_EQ(expected, reply);
    EXPECT_EQ(static_cast<size_t>(QN_STATUS_FIELDS), fields(reply).size());

    FK_SafeRelease(m_engine);
    struct stat st;
    EXPECT_NE(0, stat((m_keyPath + "/" + name).c_str(), &st)) << "the value goes with the link";
}

TEST_F(StatusLink, NextPortWhenTakenAndNoneFreeFails)
{
    Udp agent;
    startAgent(agent.port);
    /* Take the port the next engine would get. */
    snmpInterface probe(nullptr, nullptr);
    int32_t port = QN_STATUS_FIRST_PORT;
    ASSERT_EQ(0u, probe.findFreePort(&port, QN_STATUS_PORT_LIMIT));
    ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
    const int32_t taken = port;
    const int32_t got = core()->getStatusServer()->getServerPort();
    EXPECT_GT(got, taken);
    EXPECT_EQ(std::to_string(got), qmtest::readFile(m_keyPath + "/server." + std::to_string(got)));
    struct stat st;
    EXPECT_NE(0, stat((m_keyPath + "/server." + std::to_string(taken)).c_str(), &st));
    /* With no free port in the range the server does not start. */
    snmpInterface none(nullptr, nullptr);
    int32_t only = taken;
    EXPECT_EQ(OS_ERR_INTERNAL, none.findFreePort(&only, taken));
}

TEST_F(StatusLink, TwoEnginesServeTheirOwnStatus)
{
    Udp agent;
    startAgent(agent.port);
    ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
    IQN_Engine* second = nullptr;
    ASSERT_EQ(0u, QN_CreateEngine(&second));
    CQN_Engine* a = core();
    CQN_Engine* b = static_cast<CQN_Engine*>(second);
    ASSERT_NE(a->getStatusServer()->getServerPort(), b->getStatusServer()->getServerPort());
    IFK_Properties* status = newBag();
    status->setInt("cpuUsage", 11);
    a->getStatusTable()->publish(status);
    status->setInt("cpuUsage", 22);
    b->getStatusTable()->publish(status);
    status->Release();
    agent.sendTo(b->getStatusServer()->getServerPort(), "x");
    EXPECT_EQ("22", fields(agent.receive())[0]);
    second->Release();
    agent.sendTo(a->getStatusServer()->getServerPort(), "x");
    EXPECT_EQ("11", fields(agent.receive())[0]) << "the first engine's status outlives the second";
}

TEST_F(StatusLink, ClientPortMustBeAWholePortOfTheAgentsAccount)
{
    Udp agent;
    startAgent(agent.port);
    ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
    const int port = core()->getStatusServer()->getServerPort();
    for (const char* bad : {"0", "70000", "12ab", ""}) {
        ASSERT_EQ(0u, OS_RegistrySetString(kKey, "client_port", bad));
        agent.sendTo(port, "?");
        OS_Sleep(50);
    }
    EXPECT_EQ(0, core()->getStatusServer()->getClientPort()) << "nothing was sent before a port was read";
    ASSERT_EQ(0u, OS_RegistrySetString(kKey, "client_port", std::to_string(agent.port).c_str()));
    agent.sendTo(port, "?");
    EXPECT_FALSE(agent.receive().empty());
    if (getuid() != 0)
        return; /* only root can hand the value to another account */
    ASSERT_EQ(0, chown((m_keyPath + "/client_port").c_str(), 4242, 4242));
    Udp other;
    ASSERT_EQ(0u, OS_RegistrySetString(kKey, "client_port", std::to_string(other.port).c_str()));
    ASSERT_EQ(0, chown((m_keyPath + "/client_port").c_str(), 4242, 4242));
    agent.sendTo(port, "?");
    EXPECT_TRUE(other.receive().empty()) << "another account's client port gets nothing";
}

TEST_F(StatusLink, ReplyTimesQuotesNumbersAndStreamSlots)
{
    startAgent(9);
    ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
    IFK_Properties* status = newBag();
    QN_StatusStreamBags streams = {};
    for (auto& pair : streams)
        for (IFK_Properties*& bag : pair)
            bag = newBag();
    status->setDouble("clipDuration", 3725.9);
    status->setDouble("timeStamp", 90061);
    status->setInt("streamCount", 12); /* more than the slots */
    status->setPointer("streamTable", &streams);
    streams[0][1]->setInt("videoTargetBitRate", -5000);
    streams[7][0]->setString("audioCodecName", "last");
    core()->getStatusTable()->publish(status);
    const std::vector<std::string> f = fields(replyOf(m_engine));
    ASSERT_EQ(static_cast<size_t>(QN_STATUS_FIELDS), f.size());
    EXPECT_EQ("01:02:05", f[9]);
    EXPECT_EQ("01:01:01", f[10]);
    EXPECT_EQ("12", f[13]);
    EXPECT_EQ("0", f[14 + 8]) << "a negative number is written as 0";
    EXPECT_EQ("last", f[14 + 7 * 16]);
    status->Release();
    for (auto& pair : streams)
        for (IFK_Properties* bag : pair)
            bag->Release();
}

TEST(StatusHelpers, PlayersQualityIndexAndProcessorLoad)
{
    CQN_PlayerTable players;
    std::string target, compatible;
    players.select(true, true, "aac", "h263", &target, &compatible);
    EXPECT_EQ("3gp5", target);
    EXPECT_EQ("3gp5, isma", compatible);
    players.select(true, true, "amrnb", "h264", &target, &compatible);
    EXPECT_EQ("", target);
    EXPECT_EQ("", compatible);
    players.select(true, false, "bexaAudio", " ", &target, &compatible);
    EXPECT_EQ("bq7, bq8, b1, bq10", compatible);
    players.select(false, true, " ", "bx9", &target, &compatible);
    EXPECT_EQ("b1", target);

    EXPECT_EQ(52, QN_QualityIndex(40));
    EXPECT_EQ(100, QN_QualityIndex(60));
    EXPECT_EQ(0, QN_QualityIndex(20));

    qmtest::TempDir dir("qn_cpu");
    const std::string stat = dir.path() + "/stat";
    auto write = [&](unsigned long long user, unsigned long long idle, unsigned long long iowait) {
        std::ofstream f(stat);
        f << "cpu  " << user << " 0 0 " << idle << " " << iowait << " 0 0 0 0 0\n";
    };
    QN_CpuMeter::setStatPathForTest(stat.c_str());
    QN_CpuMeter meter;
    QN_CpuMeter::setStatPathForTest(nullptr);
    write(1000, 4000, 0);
    double load = -1;
    EXPECT_TRUE(meter.measureAt(0, &load));
    EXPECT_EQ(0.0, load) << "the first reading";
    write(1750, 4200, 50); /* total +1000, idle and iowait +250 */
    EXPECT_TRUE(meter.measureAt(1000, &load));
    EXPECT_EQ(75, static_cast<int>(load));
    write(9000, 4200, 50);
    EXPECT_TRUE(meter.measureAt(1998, &load));
    EXPECT_EQ(75, static_cast<int>(load)) << "within 999 ms the last value";
}

/* Two audiences of the demo job encoding (state 5) with a load of 50 %:
 * each stream gets 50 / 10 / 2 and 50 * 9 / 10 / 2. */
TEST_F(StatusLink, ProcessorSplitAndNamesOfARunningSession)
{
    startAgent(9);
    ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
    loadJob(g_dir + "/clip.hdr", g_dir + "/status.3gp");
    IQN_Audience* first = nullptr;
    ASSERT_EQ(0u, m_job->getAudience(0, &first));
    IQN_Audience* copy = nullptr;
    ASSERT_EQ(0u, m_job->cloneAudience(first, &copy));
    ASSERT_EQ(0u, m_job->addAudience(copy));
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    ASSERT_EQ(0u, session->startJob());
    writeStat(10000, 5000);
    EXPECT_EQ(0u, m_engine->setStatus(5));
    writeStat(11000, 5505); /* total +1000, idle +505: 50 % */
    OS_Sleep(1050);
    EXPECT_EQ(0u, m_engine->setStatus(5));
    const std::vector<std::string> f = fields(replyOf(m_engine));
    ASSERT_EQ(static_cast<size_t>(QN_STATUS_FIELDS), f.size());
    EXPECT_EQ("50", f[0]);
    EXPECT_EQ("2", f[13]);
    for (int s = 0; s < 2; ++s) {
        const size_t b = 14 + s * 16;
        EXPECT_EQ("12.2 kbps AMR Narrow Band ", f[b]);
        EXPECT_EQ("amrnb", f[b + 1]);
        EXPECT_EQ("12200", f[b + 2]);
        EXPECT_EQ("2", f[b + 5]) << "audioCPU";
        EXPECT_EQ("H.264", f[b + 6]);
        EXPECT_EQ("h264", f[b + 7]);
        EXPECT_EQ("371800", f[b + 8]);
        EXPECT_EQ("22", f[b + 11]) << "videoCPU";
    }
    EXPECT_EQ("", f[14 + 2 * 16]) << "slots beyond the count stay empty";
    EXPECT_EQ("", f[4]) << "H.264 has no compatible player";
    session->stop();
    EXPECT_EQ(0u, m_engine->setStatus(3));
    EXPECT_EQ("0", fields(replyOf(m_engine))[12]) << "inactive: no total bit rate";
}

} // namespace
