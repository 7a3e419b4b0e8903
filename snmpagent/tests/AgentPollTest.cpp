// Discovery and polling: the agent's port and "client_port", the reply
// parser, asking producers played on loopback sockets, the registered-port
// reader, and start-up and shutdown through the exports.
#include "AgentTestSupport.h"

#include <chrono>
#include <fstream>

#include "OS_NamedMutex.h"

using namespace agenttest;
using Clock = std::chrono::steady_clock;

namespace {

// A registry value is a file named after it in the key's directory, so the tests can check it
// without going through the registry calls.
std::string readValue(const std::string& keyPath, const char* name)
{
    return qmtest::readFile(keyPath + "/" + name);
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// ---- The parser ----

TEST(ParseReply, AWellFormedTextFillsEveryField)
{
    Agent_ValueRecord v;
    // Filled with a pattern first, so that a field the parser leaves alone cannot pass for a
    // parsed or cleared one.
    memset(&v, 0x55, sizeof v);
    const std::string text = statusText(37, {"/media/in 'x'.avi", " ", " ", "player", "a,b", "/out.3gp", "none",
                                             "none", "00:01:02", "10:11:12"},
                                         4096, 384000, 1);
    Agent_ParseReply(text.c_str(), &v);
    EXPECT_EQ(37u, v.cpuUsage);
    EXPECT_STREQ("/media/in 'x'.avi", v.inputFile);
    EXPECT_STREQ(" ", v.audioDevice);
    EXPECT_STREQ("player", v.targetPlayer);
    EXPECT_STREQ("a,b", v.compatiblePlayers);
    EXPECT_STREQ("/out.3gp", v.outputFile);
    EXPECT_STREQ("none", v.outputSdpFile);
    EXPECT_STREQ("00:01:02", v.clipDuration);
    EXPECT_STREQ("10:11:12", v.timeStamp);
    EXPECT_EQ(4096u, v.clipSize);
    EXPECT_EQ(384000u, v.totalBitRate);
    EXPECT_EQ(1u, v.streamCount);
    // The text gives a stream count of 1, yet all eight streams are expected: the count is just
    // another value and does not limit the parser.
    for (int s = 0; s < AGENT_STREAM_COUNT; ++s) {
        const Agent_StreamValues& st = v.streams[s];
        const std::string n = std::to_string(s);
        EXPECT_EQ("aname" + n, std::string(st.audioCodecName));
        EXPECT_EQ("aid" + n, std::string(st.audioCodecID));
        // The numbers differ by stream and by field. Stream 3 has 3010 as its first audio number
        // and 3027 as its last video number, so a value stored in the wrong place shows.
        EXPECT_EQ(1000u * s + 10, st.audioBitRate);
        EXPECT_EQ(1000u * s + 13, st.audioCPU);
        EXPECT_EQ("vname" + n, std::string(st.videoCodecName));
        EXPECT_EQ("vid" + n, std::string(st.videoCodecID));
        EXPECT_EQ(1000u * s + 20, st.videoTargetBitRate);
        EXPECT_EQ(1000u * s + 27, st.videoFpsMin);
    }
}

TEST(ParseReply, MalformedTextsAreReadAsFarAsTheyGo)
{
    Agent_ValueRecord v;
    // Cut after streamCount: every stream field 0 or empty.
    memset(&v, 0x55, sizeof v);
    // The last argument leaves the stream fields out of the text, so it ends right after the
    // stream count of 4.
    Agent_ParseReply(statusText(1, {"in"}, 2, 3, 4, false).c_str(), &v);
    EXPECT_EQ(4u, v.streamCount);
    for (const Agent_StreamValues& s : v.streams) {
        EXPECT_STREQ("", s.audioCodecName);
        EXPECT_STREQ("", s.videoCodecID);
        EXPECT_EQ(0u, s.audioBitRate);
        EXPECT_EQ(0u, s.videoFpsMin);
    }
    // Nothing at all.
    memset(&v, 0x55, sizeof v);
    Agent_ParseReply("", &v);
    EXPECT_EQ(0u, v.cpuUsage);
    EXPECT_STREQ("", v.inputFile);
    EXPECT_EQ(0u, v.streams[7].videoFpsMin);
    // A null text is accepted and read like an empty one.
    Agent_ParseReply(nullptr, &v);
    EXPECT_EQ(0u, v.cpuUsage);
    // A text ending inside a quoted field.
    Agent_ParseReply("12:\"/media/cut", &v);
    EXPECT_EQ(12u, v.cpuUsage);
    // The closing quotation mark is missing, but the characters read up to the end of the text are
    // kept.
    EXPECT_STREQ("/media/cut", v.inputFile);
    EXPECT_STREQ("", v.audioDevice);
    // Numbers beyond 32 bits saturate; a sign or letters end a number.
    Agent_ParseReply(("99999999999:" + statusText(0, {}, 0, 0, 0).substr(2)).c_str(), &v);
    // substr(2) removes the text's own "0:", so the eleven digits stand in its place. The fields
    // after them still line up, which shows that the whole number was consumed.
    EXPECT_EQ(4294967295u, v.cpuUsage);
    EXPECT_STREQ("", v.inputFile);
    EXPECT_STREQ("aname0", v.streams[0].audioCodecName);
    // One above the 32-bit limit, which would wrap to 0 without saturation; the next call passes
    // the limit itself.
    Agent_ParseReply("4294967296:", &v);
    EXPECT_EQ(4294967295u, v.cpuUsage);
    Agent_ParseReply("4294967295:", &v);
    EXPECT_EQ(4294967295u, v.cpuUsage);
    // A quotation mark inside a text ends it and shifts the later fields.
    Agent_ParseReply("1:\"a\"b\":\"c\":", &v);
    EXPECT_STREQ("a", v.inputFile);
    EXPECT_STREQ(":", v.audioDevice) << "after skipping '\"b', the next text opens at the quote before ':'";
}

TEST(ParseReply, ALongTextIsCutTo511CharactersAndLaterFieldsStayRight)
{
    // With "END" the name has 603 characters. The parser keeps 511 and must still skip the other
    // 92 up to the closing quotation mark, or audioDevice would start inside the name.
    const std::string longName(600, 'x');
    const std::string text = statusText(9, {longName + "END", "audio"}, 77, 0, 0);
    Agent_ValueRecord v;
    Agent_ParseReply(text.c_str(), &v);
    EXPECT_EQ(std::string(511, 'x'), std::string(v.inputFile));
    EXPECT_STREQ("audio", v.audioDevice);
    EXPECT_EQ(77u, v.clipSize);
    EXPECT_STREQ("vname7", v.streams[7].videoCodecName);
}

// ---- The registered ports ----

TEST_F(AgentTest, OnlyWholeDecimalPortsOfTheProducersRangeAreRead)
{
    // The port comes from the data, not from the name: "server.d" yields 5447. The rows try both
    // ends of the range, signs, letters, blanks, overlong digit strings and names that do not
    // start with the exact prefix.
    const struct {
        const char* name;
        const char* data;
    } values[] = {
        {"server.5446", "5446"},     {"server.x", "x"},        {"server.a", "5446abc"}, {"server.b", "70000"},
        {"server.c", "0"},           {"server.d", " 5447\n"},  {"server.e", "-5448"},   {"server.f", "5445"},
        {"server.g", "10000"},       {"server.h", "10001"},    {"server.i", "00000005449"},
        {"server.j", "0000000005450"}, {"client_port", "5345"}, {"Server.5451", "5451"}, {"serverx5452", "5452"},
        {"server.", "5453"},         {"server.k", ""},         {"server.l", "99999999999"}, {"server.m", "54 46"},
    };
    for (const auto& v : values)
        registerValue(v.name, v.data);
    uint32_t ports[AGENT_MAX_PORTS];
    const int count = Agent_ReadProducerPorts(ports);
    // Agent_SortPorts works in place, so the order of reading is copied before the call.
    std::vector<uint32_t> got(ports, ports + count);
    Agent_SortPorts(ports, count);
    std::vector<uint32_t> sorted(ports, ports + count);
    // In name order: "server." (5453), "server.5446", "server.d", "server.g",
    // "server.i" (11 characters still read).
    EXPECT_EQ((std::vector<uint32_t>{5453, 5446, 5447, 10000, 5449}), got);
    EXPECT_EQ((std::vector<uint32_t>{5446, 5447, 5449, 5453, 10000}), sorted);
}

TEST_F(AgentTest, AtMost100PortsAreReadAndAMissingKeyGivesNone)
{
    uint32_t ports[AGENT_MAX_PORTS];
    // Nothing is registered yet, so the key is missing and the count is 0 rather than an error.
    EXPECT_EQ(0, Agent_ReadProducerPorts(ports));
    // These are 130 registrations. Their names have equal length, so name order is number order,
    // and the ports from 6100 to 6129 are the ones left out.
    for (int p = 6000; p < 6130; ++p)
        registerProducer(p);
    ASSERT_EQ(100, Agent_ReadProducerPorts(ports));
    EXPECT_EQ(6000u, ports[0]);
    EXPECT_EQ(6099u, ports[99]);
}

// ---- Asking producers ----

class Ask : public AgentTest
{
protected:
    void SetUp() override
    {
        AgentTest::SetUp();
        uint32_t port = 0;
        // Agent_AskProducer sends from the agent's socket, so a port must be found and bound
        // before a test asks anybody.
        ASSERT_EQ(1, Agent_FindFreePort(&port, AGENT_LAST_CLIENT_PORT));
        ASSERT_EQ(1, Agent_BindSocket());
    }
    // A producer record for a port, values built and cleared.
    Agent_Producer* record(int port)
    {
        // The node is not linked into the ring; the tests hand it to Agent_AskProducer directly.
        // m_records owns it through a pointer, so the returned address stays valid when the vector
        // grows.
        auto p = std::make_unique<Agent_Producer>();
        p->port = static_cast<uint32_t>(port);
        EXPECT_EQ(1, Agent_BuildVariableTable(p.get()));
        m_records.push_back(std::move(p));
        return m_records.back().get();
    }
    void TearDown() override
    {
        // This frees the value record and the variables; the nodes themselves go with m_records.
        for (auto& p : m_records)
            Agent_FreeProducerNode(p.get());
        AgentTest::TearDown();
    }
    std::vector<std::unique_ptr<Agent_Producer>> m_records;
};

TEST_F(Ask, AnAnswerOfExactly5000BytesIsReadWholeAndALongerOneIsNot)
{
    std::string exact = statusText(3, {"in"}, 0, 0, 1);
    exact += std::string(5000 - exact.size() - 2, ' ') + "9:";  // trailing bytes after the last field
    ASSERT_EQ(5000u, exact.size());
    // The last field placed at the very end: inputFile padded to fill.
    std::string full = "3:\"" + std::string(4000, 'p') + "\":";
    // Five characters are dropped, "0:" and the empty inputFile with its colon, so the rest starts
    // at audioDevice and can follow any first two fields.
    const std::string rest = statusText(0, {}, 0, 0, 0).substr(2 + 3);
    full += rest;
    // The digits go in before the last two digits and the colon, inside the last number. The text
    // grows to 5000 bytes while its final byte still belongs to the last field, and the number
    // becomes large enough to saturate.
    full.insert(full.size() - 3, std::string(5000 - full.size(), '1'));  // widen the last number
    ASSERT_EQ(5000u, full.size());
    // 6000 bytes, well-formed up to its end.
    std::string big = "4:\"" + std::string(600, 'i') + "\":" + rest;
    // The padding goes inside a quoted codec name, so the text stays well-formed and its length is
    // the one reason to refuse it.
    big.insert(big.find("vname6"), std::string(6000 - big.size(), 'v'));
    ASSERT_EQ(6000u, big.size());
    // The first request gets the text of 5000 bytes, later ones the text of 6000.
    PlayedProducer producer(AGENT_FIRST_PRODUCER_PORT, [&](int n) { return n == 0 ? full : big; });
    ASSERT_TRUE(producer.ok());
    Agent_Producer* p = record(producer.port());
    ASSERT_EQ(1, Agent_AskProducer(p));
    EXPECT_EQ(3u, p->values->cpuUsage);
    EXPECT_EQ(4294967295u, p->values->streams[7].videoFpsMin) << "the last digits were read";
    EXPECT_EQ(std::string(511, 'p'), std::string(p->values->inputFile));
    EXPECT_EQ(0, Agent_AskProducer(p)) << "6000 bytes: a receive error, the producer counts as silent";
}

TEST_F(Ask, OnlyTheAskedProducersOwnAnswerCounts)
{
    Udp stranger;
    ASSERT_TRUE(stranger.ok());
    std::atomic<int> phase{0};
    // A answers its first request 1.2 s late, B 0.5 s late: A's late answer
    // reaches the agent while it waits for B.
    PlayedProducer a(AGENT_FIRST_PRODUCER_PORT, [&](int n) {
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            return statusText(11, {"from A"}, 0, 0, 0);
        }
        return statusText(12, {"from A again"}, 0, 0, 0);
    });
    ASSERT_TRUE(a.ok());
    PlayedProducer b(a.port() + 1, [&](int) {
        // Another sender gets in first.
        stranger.sendTo(static_cast<int>(Agent_SocketPort()), statusText(66, {"stranger"}, 0, 0, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return statusText(22, {"from B"}, 0, 0, 0);
    });
    ASSERT_TRUE(b.ok());
    Agent_Producer* pa = record(a.port());
    Agent_Producer* pb = record(b.port());
    const auto start = Clock::now();
    // The wait for A ends after 1 s. B is asked next: the stranger's text comes at once, A's late
    // one about 0.2 s into that wait and B's own at 0.5 s. The first two must be dropped without
    // ending the wait.
    EXPECT_EQ(0, Agent_AskProducer(pa));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(1, Agent_AskProducer(pb));
    EXPECT_EQ(22u, pb->values->cpuUsage);
    EXPECT_STREQ("from B", pb->values->inputFile);
    // Had A's late text stayed in the socket's queue, this call would take it and store "from A".
    EXPECT_EQ(1, Agent_AskProducer(pa));
    EXPECT_STREQ("from A again", pa->values->inputFile) << "nothing stale left queued";
    (void)phase;
}

TEST_F(Ask, ATextWithZeroBytesEndsAtTheFirstOne)
{
    std::string reply = "5:\"ab";
    // The zero is added as a single character, because appending a C string would stop at it.
    reply += '\0';
    reply += "cd\":\"x\":";
    PlayedProducer producer(AGENT_FIRST_PRODUCER_PORT, [&](int) { return reply; });
    ASSERT_TRUE(producer.ok());
    Agent_Producer* p = record(producer.port());
    // An old value is planted here: an empty audioDevice afterwards proves that the field was
    // cleared, not merely left alone.
    strcpy(p->values->audioDevice, "stale");
    ASSERT_EQ(1, Agent_AskProducer(p));
    EXPECT_EQ(5u, p->values->cpuUsage);
    EXPECT_STREQ("ab", p->values->inputFile);
    EXPECT_STREQ("", p->values->audioDevice);
}

// ---- Start-up and shutdown through the exports ----

TEST_F(AgentTest, StartUpTakesTheNextFreePortAndShutdownRemovesItsValue)
{
    Udp held(static_cast<int>(AGENT_FIRST_CLIENT_PORT));  // may already be held by someone else
    int expected = 0;
    // Looks for the port that start-up should choose. The search begins at 5346 since 5345 is
    // taken either by this test or by someone else, and each probe is closed at the end of its
    // round, so the port found is free again.
    for (int p = AGENT_FIRST_CLIENT_PORT + 1; p <= static_cast<int>(AGENT_LAST_CLIENT_PORT) && !expected; ++p) {
        Udp probe(p);
        if (probe.ok())
            expected = p;
    }
    HANDLE trap = nullptr;
    AsnObjectIdentifier view{};
    ASSERT_EQ(TRUE, SnmpExtensionInit(0, &trap, &view));
    EXPECT_NE(nullptr, trap);
    EXPECT_EQ(viewArcs(), arcsOf(view));
    uid_t owner = 0;
    EXPECT_EQ(0, OS_NamedMutexProbe(AGENT_MUTEX_NAME, &owner)) << "producers see the agent";
    // FALSE tells the SNMP service that the agent has no further view to register.
    EXPECT_EQ(FALSE, SnmpExtensionInitEx(nullptr));
    EXPECT_EQ(static_cast<uint32_t>(expected), Agent_SocketPort());
    EXPECT_EQ(std::to_string(expected), readValue(keyPath, "client_port"));
    if (held.ok()) {
        EXPECT_EQ(std::to_string(AGENT_FIRST_CLIENT_PORT + 1), readValue(keyPath, "client_port"))
            << "only when 5346 was free";
    }
    SnmpExtensionClose();
    EXPECT_FALSE(exists(keyPath + "/client_port"));
    EXPECT_EQ(0u, Agent_SocketPort());
    EXPECT_EQ(0, OS_NamedMutexProbe(AGENT_MUTEX_NAME, nullptr)) << "the mutex stays until the process ends";
}

TEST_F(AgentTest, WithoutAFreePortNoClientPortIsWritten)
{
    // Every port of the agent's range taken (those already taken by others
    // count too).
    std::vector<std::unique_ptr<Udp>> taken;
    // The sockets that could be bound are kept in the vector, which holds their ports until the
    // test ends.
    for (int p = AGENT_FIRST_CLIENT_PORT; p <= static_cast<int>(AGENT_LAST_CLIENT_PORT); ++p) {
        auto s = std::make_unique<Udp>(p);
        if (s->ok())
            taken.push_back(std::move(s));
    }
    registerValue("client_port", "7777");  // another agent's, left alone
    // Start-up still succeeds without a port, and both output pointers may be null.
    ASSERT_EQ(TRUE, SnmpExtensionInit(0, nullptr, nullptr));
    SnmpExtensionInitEx(nullptr);
    EXPECT_EQ(0u, Agent_SocketPort());
    EXPECT_EQ("7777", readValue(keyPath, "client_port"));
    SnmpExtensionClose();
    // Shutdown removes client_port only if this agent wrote it, so the planted value must survive.
    EXPECT_EQ("7777", readValue(keyPath, "client_port"));
}

// Waits for a condition checked under the agent's lock; the bound is
// generous for a loaded machine (the poll period here is 100 ms, a silent
// producer costs 1 s).
template <typename F>
bool eventually(F condition)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        // Conditions that call gaugeOf run a query, which takes this lock again on the same
        // thread, so the lock has to allow nested entry.
        Agent_Lock();
        const bool ok = condition();
        Agent_Unlock();
        if (ok)
            return true;
        // The pause comes after the lock is released; the poll thread needs the lock to store what
        // the condition waits for.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Reads one value through a GET. A failed query gives the marker 0xDEAD, because 0 is a real
// result: the value of a listed but silent producer.
uint32_t gaugeOf(UINT column, UINT port, AsnInteger32* status = nullptr)
{
    Bindings b({variableArcs(column, port)});
    const QueryResult r = query(SNMP_PDU_GET, b);
    if (status)
        *status = r.status;
    return r.status == 0 ? b[0].value.asnValue.gauge : 0xDEADu;
}

TEST_F(AgentTest, ThePollThreadFollowsRegistrationsAndAnswers)
{
    Agent_SetPeriodForTest(100);
    // Atomic because the producer's answers are made on another thread while the test changes
    // these.
    std::atomic<int> cpuA{37};
    std::atomic<bool> silentA{false};
    PlayedProducer a(AGENT_FIRST_PRODUCER_PORT, [&](int) {
        // An empty string makes the played producer send no answer.
        return silentA ? std::string() : statusText(cpuA, {"/media/in.avi"}, 0, 0, 0);
    });
    ASSERT_TRUE(a.ok());
    PlayedProducer b(a.port() + 1, [&](int) { return statusText(5, {"b"}, 0, 0, 0); });
    ASSERT_TRUE(b.ok());
    const UINT pa = static_cast<UINT>(a.port());
    const UINT pb = static_cast<UINT>(b.port());
    registerProducer(a.port());
    ASSERT_EQ(TRUE, SnmpExtensionInit(0, nullptr, nullptr));
    SnmpExtensionInitEx(nullptr);
    EXPECT_TRUE(eventually([&] { return gaugeOf(1, pa) == 37; }));
    // B is running and would answer, but without a registry value the agent must not list it.
    EXPECT_EQ(0xDEADu, gaugeOf(1, pb)) << "not registered yet";
    registerProducer(b.port());
    EXPECT_TRUE(eventually([&] { return gaugeOf(1, pb) == 5; }));
    silentA = true;
    EXPECT_TRUE(eventually([&] { return gaugeOf(1, pa) == 0; })) << "a silent producer's values are cleared";
    AsnInteger32 status = -1;
    gaugeOf(1, pa, &status);
    EXPECT_EQ(0, status) << "and it stays listed";
    silentA = false;
    cpuA = 38;
    EXPECT_TRUE(eventually([&] { return gaugeOf(1, pa) == 38; }));
    // A still runs and holds its port, so the removed registration alone must make its row
    // disappear.
    unregisterProducer(a.port());
    EXPECT_TRUE(eventually([&] {
        AsnInteger32 s = 0;
        gaugeOf(1, pa, &s);
        return s == SNMP_ERRORSTATUS_NOSUCHNAME;
    }));
    EXPECT_EQ(5u, gaugeOf(1, pb));
    SnmpExtensionClose();
    EXPECT_EQ(nullptr, Agent_Head()) << "shutdown frees the remaining producers";
}

// Twenty registrations left by producers that were killed (their ports
// held by nobody) around one live producer: the live row still changes
// with every cycle of the standard period, and the dead ones are not
// listed while their registry values stay.
TEST_F(AgentTest, RegistrationsOfEndedProducersDoNotDelayTheLiveRows)
{
    Agent_SetPeriodForTest(0);
    std::atomic<int> answers{0};
    // Starting 100 ports up leaves room for stale ports below. Each answer is one higher than the
    // last and never 0, so every new answer shows as a change.
    PlayedProducer live(AGENT_FIRST_PRODUCER_PORT + 100, [&](int n) {
        ++answers;
        return statusText(static_cast<uint32_t>(n + 1), {"/media/live.avi"}, 0, 0, 0);
    });
    ASSERT_TRUE(live.ok());
    std::vector<int> stale;
    // The temporary socket is closed at once, which leaves a port that is registered but held by
    // nobody. Up to ten lie below the live port and the rest above, so dead entries come both
    // before and after it in port order.
    for (int p = live.port() - 1; p >= static_cast<int>(AGENT_FIRST_PRODUCER_PORT) && stale.size() < 10; --p)
        if (Udp(p).ok())
            stale.push_back(p);
    for (int p = live.port() + 1; p <= static_cast<int>(AGENT_LAST_PRODUCER_PORT) && stale.size() < 20; ++p)
        if (Udp(p).ok())
            stale.push_back(p);
    ASSERT_EQ(20u, stale.size());
    for (int p : stale) {
        registerProducer(p);
        EXPECT_EQ(0, Agent_ProducerPortHeld(static_cast<uint32_t>(p))) << p;
    }
    EXPECT_EQ(1, Agent_ProducerPortHeld(static_cast<uint32_t>(live.port())));
    registerProducer(live.port());

    ASSERT_EQ(TRUE, SnmpExtensionInit(0, nullptr, nullptr));
    SnmpExtensionInitEx(nullptr);
    // Each change of the live row's value, timed, over about six cycles.
    const UINT port = static_cast<UINT>(live.port());
    const auto start = Clock::now();
    std::vector<Clock::time_point> changes;
    uint32_t last = 0;
    // Were each of the 20 dead ports given its full 1 s wait, one cycle would take over 20 s and
    // this loop would see too few changes.
    while (Clock::now() - start < std::chrono::milliseconds(6500)) {
        const uint32_t value = gaugeOf(1, port);
        // Skips repeated readings, the marker for a row not listed yet, and 0 for a row without an
        // answer.
        if (value != last && value != 0xDEADu && value != 0) {
            changes.push_back(Clock::now());
            last = value;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One period of 1 s plus half a second of slack, scaled by kTimeFactor; the first answer gets
    // a further second for start-up.
    const auto bound = std::chrono::duration<double>(1.5 * qmtest::kTimeFactor);
    ASSERT_GE(changes.size(), 3u) << answers.load() << " answers in 6.5 s";
    EXPECT_LT(changes.front() - start, bound + std::chrono::seconds(1)) << "the first answer";
    for (size_t i = 1; i < changes.size(); ++i)
        EXPECT_LT(changes[i] - changes[i - 1], bound)
            << "change " << i << " came "
            << std::chrono::duration<double>(changes[i] - changes[i - 1]).count() << " s after the one before";
    for (int p : stale) {
        AsnInteger32 status = 0;
        gaugeOf(1, static_cast<UINT>(p), &status);
        EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, status) << "the row of ended producer " << p;
        EXPECT_EQ(std::to_string(p), readValue(keyPath, ("server." + std::to_string(p)).c_str()))
            << "its registration stays";
    }
    SnmpExtensionClose();
}

TEST_F(AgentTest, CloseDuringACycleWithASilentProducerReturnsPromptly)
{
    PlayedProducer silent(AGENT_FIRST_PRODUCER_PORT, [](int) { return std::string(); });
    ASSERT_TRUE(silent.ok());
    registerProducer(silent.port());
    ASSERT_EQ(TRUE, SnmpExtensionInit(0, nullptr, nullptr));
    SnmpExtensionInitEx(nullptr);
    // Without this wait the shutdown could come before any request was sent, and the case of
    // closing in mid-cycle would not be tested.
    ASSERT_TRUE(eventually([&] { return silent.requests() > 0; }));  // the cycle waits for its answer
    const auto start = Clock::now();
    SnmpExtensionClose();
    // An answer is awaited for at most 1 s, so 3 s leaves room for the cycle to end and its thread
    // to stop.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(exists(keyPath + "/client_port"));
}

}  // namespace
