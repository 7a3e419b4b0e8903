// GET, GETNEXT and SET through SnmpExtensionQuery over scripted producers.
#include "AgentTestSupport.h"

using namespace agenttest;

namespace {

// Sends binding lists through SnmpExtensionQuery and compares the returned status, index,
// identifiers and values with what the scripted producers hold. A test first fills the producers'
// answers, then calls run(), whose poll cycle builds the ring and parses the answers into each
// producer's record; the queries afterwards read those records. Answers therefore have to be set
// before run(). The allocation limit is process-wide state, so teardown resets it as well as the
// producers.
class Query : public AgentTest
{
protected:
    void SetUp() override
    {
        // The base comes first: it sets the private registry root and creates the agent's lock
        // before a polling context exists.
        AgentTest::SetUp();
        m_producers = std::make_unique<ScriptedProducers>();
    }
    void TearDown() override
    {
        // The producers' destructor frees the ring through its own context, so it runs before the
        // base closes the agent and drops the registry root.
        m_producers.reset();
        // Lifts the allocation limit even when a test left early with it set.
        SnmpUtilFailAllocationsForTest(-1);
        AgentTest::TearDown();
    }
    void run(const std::vector<uint32_t>& ports)
    {
        m_producers->ports = ports;
        m_producers->cycle();
    }
    std::unique_ptr<ScriptedProducers> m_producers;
};

TEST_F(Query, WithoutProducersAWalkEndsAtOnceAndGetFindsNothing)
{
    run({});
    Bindings next({viewArcs()});
    QueryResult r = query(SNMP_PDU_GETNEXT, next);
    EXPECT_EQ(TRUE, r.result);
    EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, r.status);
    // The end of a walk is not an error: the name moves to the view's last arc plus one (3 becomes
    // 4), outside the view.
    EXPECT_EQ(pastViewArcs(), arcsOf(next[0].name));
    EXPECT_EQ(ASN_NULL, next[0].value.asnType) << "the value is left as it came";

    Bindings get({variableArcs(1, 5446)});
    r = query(SNMP_PDU_GET, get);
    EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, r.status);
    EXPECT_EQ(1, r.index);
    EXPECT_EQ(FALSE, SnmpExtensionTrap(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Query, AWalkOfThreeProducersIsColumnMajorAndAlwaysIncreasing)
{
    // The six texts fill columns 2 to 7, so "/out/x.3gp" lands in column 7; 1234, 384000 and 1 go
    // to columns 12, 13 and 14.
    m_producers->answers[5447] = statusText(37, {"/media/in.avi", "", "", "", "", "/out/x.3gp"}, 1234, 384000, 1);
    // Ports are given out of order on purpose; the walk must still visit 5446, 5447, 5448.
    run({5448, 5446, 5447});
    std::vector<UINT> name = viewArcs();
    std::vector<std::pair<UINT, UINT>> seen;
    // 426 answers and one closing step are expected, so 1000 only bounds a walk that fails to end.
    for (int step = 0; step < 1000; ++step) {
        Bindings b({name});
        const QueryResult r = query(SNMP_PDU_GETNEXT, b);
        ASSERT_EQ(SNMP_ERRORSTATUS_NOERROR, r.status);
        const std::vector<UINT> answer = arcsOf(b[0].name);
        AsnObjectIdentifier asked{static_cast<UINT>(name.size()), name.data()};
        // Each name must be greater than the one asked, or a manager repeating GETNEXT could go
        // round for ever.
        ASSERT_GT(SnmpUtilOidCmp(&b[0].name, &asked), 0) << dotted(b[0].name);
        if (answer == pastViewArcs())
            break;
        ASSERT_EQ(12u, answer.size());
        // Ten arcs lead up to and include the table's entry (indexes 0 to 9), so index 10 is the
        // column and 11 the port.
        const UINT column = answer[10];
        const UINT port = answer[11];
        seen.emplace_back(column, port);
        BYTE type = 0;
        Agent_ColumnInfo(column, &type, nullptr, nullptr);
        ASSERT_EQ(type, b[0].value.asnType) << column;
        if (port == 5447 && column == 1) {
            EXPECT_EQ(37u, b[0].value.asnValue.gauge);
        }
        if (port == 5447 && column == 2) {
            EXPECT_EQ("/media/in.avi", b.text(0));
        }
        if (port == 5447 && column == 12) {
            EXPECT_EQ(1234u, b[0].value.asnValue.gauge);
        }
        if (port == 5447 && column == 15) {
            EXPECT_EQ("aname0", b.text(0));
        }
        // Column 142 is 15 + 16 * 7 + 15, the last number of stream 7, which statusText writes as
        // 1000 * 7 + 20 + 7 = 7027.
        if (port == 5447 && column == 142) {
            EXPECT_EQ(7027u, b[0].value.asnValue.gauge);
        }
        if (port != 5447 && type == ASN_OCTETSTRING) {
            EXPECT_EQ(0u, b[0].value.asnValue.string.length) << "not answered yet: empty";
        }
        if (port != 5447 && type == ASN_GAUGE32) {
            EXPECT_EQ(0u, b[0].value.asnValue.gauge);
        }
        name = answer;
    }
    // 142 columns times 3 ports.
    ASSERT_EQ(426u, seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        // The column advances once every three answers: i = 4 gives column 2 and port 5447.
        EXPECT_EQ(i / 3 + 1, seen[i].first);
        EXPECT_EQ(5446 + i % 3, seen[i].second);
    }
}

TEST_F(Query, GetNextBetweenVariablesAnswersTheFirstOneAfter)
{
    run({5446, 5447});
    // The asked name need not exist. With column 5, a missing port or 100 sorts before 5446, a
    // trailing 0 after 5446 sorts before 5447, and 6000 lies past the last port, so column 6
    // follows.
    const struct {
        std::vector<UINT> asked;
        std::vector<UINT> answer;
    } cases[] = {
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 5}, variableArcs(5, 5446)},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 5, 5446, 0}, variableArcs(5, 5447)},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 5, 5447}, variableArcs(6, 5446)},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 5, 6000}, variableArcs(6, 5446)},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 5, 100}, variableArcs(5, 5446)},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE}, variableArcs(1, 5446)},
        {{1, 3}, variableArcs(1, 5446)},
        {{}, variableArcs(1, 5446)},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 142, 5447}, pastViewArcs()},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 2}, pastViewArcs()},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 4294967295u}, pastViewArcs()},
    };
    for (const auto& c : cases) {
        Bindings b({c.asked});
        const QueryResult r = query(SNMP_PDU_GETNEXT, b);
        EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, r.status);
        EXPECT_EQ(c.answer, arcsOf(b[0].name)) << dotted(b[0].name);
    }
}

TEST_F(Query, GetAnswersOnlyExactIdentifiers)
{
    m_producers->answers[5446] = statusText(5, {"in"}, 1, 2, 3);
    run({5446});
    // Columns 0 and 143 lie just outside the table, and a name one arc short or one arc too long
    // must not match its neighbour.
    const struct {
        std::vector<UINT> asked;
        AsnInteger32 status;
    } cases[] = {
        {variableArcs(1, 5446), SNMP_ERRORSTATUS_NOERROR},
        {variableArcs(142, 5446), SNMP_ERRORSTATUS_NOERROR},
        {variableArcs(143, 5446), SNMP_ERRORSTATUS_NOSUCHNAME},
        {variableArcs(0, 5446), SNMP_ERRORSTATUS_NOSUCHNAME},
        {variableArcs(1, 9999), SNMP_ERRORSTATUS_NOSUCHNAME},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 1}, SNMP_ERRORSTATUS_NOSUCHNAME},
        {{1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, 1, 5446, 0}, SNMP_ERRORSTATUS_NOSUCHNAME},
        {viewArcs(), SNMP_ERRORSTATUS_NOSUCHNAME},
    };
    for (const auto& c : cases) {
        Bindings b({c.asked});
        const QueryResult r = query(SNMP_PDU_GET, b);
        EXPECT_EQ(c.status, r.status) << dotted(b[0].name);
        // The index counts from 1 and stays 0 on success.
        EXPECT_EQ(c.status ? 1 : 0, r.index);
        EXPECT_EQ(c.asked, arcsOf(b[0].name)) << "GET keeps the identifier";
    }
    Bindings text({variableArcs(2, 5446)});
    query(SNMP_PDU_GET, text);
    EXPECT_EQ("in", text.text(0));
    // The dynamic flag hands the buffer to the caller; the destructor of Bindings frees it only
    // when this is set.
    EXPECT_EQ(TRUE, text[0].value.asnValue.string.dynamic);
    // Only one text was scripted, so column 3 is empty: it answers as a string of length 0, not as
    // an error.
    Bindings empty({variableArcs(3, 5446)});
    EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, query(SNMP_PDU_GET, empty).status);
    EXPECT_EQ(ASN_OCTETSTRING, empty[0].value.asnType);
    EXPECT_EQ(0u, empty[0].value.asnValue.string.length);
}

TEST_F(Query, SetIsRefusedAsReadOnlyAndChangesNothing)
{
    m_producers->answers[5446] = statusText(37, {"in"}, 0, 0, 0);
    run({5446});
    Bindings set({variableArcs(2, 5446), variableArcs(1, 5446)});
    set[1].value.asnType = ASN_GAUGE32;
    set[1].value.asnValue.gauge = 5;
    QueryResult r = query(SNMP_PDU_SET, set);
    EXPECT_EQ(SNMP_ERRORSTATUS_READONLY, r.status);
    EXPECT_EQ(1, r.index);
    // A name that doesn't exist is reported as such, ahead of the read-only refusal.
    Bindings unknown({variableArcs(1, 5999)});
    r = query(SNMP_PDU_SET, unknown);
    EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, r.status);
    EXPECT_EQ(1, r.index);
    Bindings get({variableArcs(1, 5446)});
    query(SNMP_PDU_GET, get);
    EXPECT_EQ(37u, get[0].value.asnValue.gauge);
    // Checks the record itself too, not just what GET reports.
    EXPECT_EQ(37u, producerOf(5446)->values->cpuUsage);
}

TEST_F(Query, TheFirstFailingBindingEndsTheRequest)
{
    m_producers->answers[5446] = statusText(37, {"in"}, 0, 0, 0);
    run({5446});
    // Port 4000 is not in the ring, so the middle binding fails: index 2, with the first answer
    // kept and the third binding untouched.
    Bindings b({variableArcs(1, 5446), variableArcs(1, 4000), variableArcs(2, 5446)});
    const QueryResult r = query(SNMP_PDU_GET, b);
    EXPECT_EQ(SNMP_ERRORSTATUS_NOSUCHNAME, r.status);
    EXPECT_EQ(2, r.index);
    EXPECT_EQ(ASN_GAUGE32, b[0].value.asnType);
    EXPECT_EQ(37u, b[0].value.asnValue.gauge);
    EXPECT_EQ(ASN_NULL, b[2].value.asnType) << "not answered";
}

TEST_F(Query, OtherRequestTypesAndAFailingAllocatorAnswerGenErr)
{
    m_producers->answers[5446] = statusText(37, {"in"}, 0, 0, 0);
    run({5446});
    // The binding names an existing variable, so the request type alone causes the error.
    for (BYTE type : {BYTE(SNMP_PDU_RESPONSE), BYTE(0xA4), BYTE(0x00)}) {
        Bindings b({variableArcs(1, 5446)});
        const QueryResult r = query(type, b);
        EXPECT_EQ(SNMP_ERRORSTATUS_GENERR, r.status) << int(type);
        EXPECT_EQ(1, r.index);
    }
    // A text's buffer cannot be had.
    Bindings text({variableArcs(2, 5446)});
    // 0 makes the very next allocation fail. The list is built beforehand because oid() uses the
    // same allocator, and the limit is lifted before the next list is built.
    SnmpUtilFailAllocationsForTest(0);
    QueryResult r = query(SNMP_PDU_GET, text);
    SnmpUtilFailAllocationsForTest(-1);
    EXPECT_EQ(SNMP_ERRORSTATUS_GENERR, r.status);
    EXPECT_EQ(1, r.index);
    // GETNEXT's new identifier cannot be had.
    Bindings next({variableArcs(1, 5446)});
    SnmpUtilFailAllocationsForTest(0);
    r = query(SNMP_PDU_GETNEXT, next);
    SnmpUtilFailAllocationsForTest(-1);
    EXPECT_EQ(SNMP_ERRORSTATUS_GENERR, r.status);
    EXPECT_EQ(1, r.index);
}

TEST_F(Query, ATextAnswerReusesTheBindingsBufferOrReplacesItsValue)
{
    m_producers->answers[5446] = statusText(1, {"/a/b.avi"}, 0, 0, 0);
    run({5446});
    // Both bindings ask for the same text but arrive with different old values: an owned 100-byte
    // buffer and an object identifier.
    Bindings b({variableArcs(2, 5446), variableArcs(2, 5446)});
    b[0].value.asnType = ASN_OCTETSTRING;
    // Taken from the agent's own allocator, since the agent may resize or free it.
    b[0].value.asnValue.string.stream = static_cast<BYTE*>(SnmpUtilMemReAlloc(nullptr, 100));
    b[0].value.asnValue.string.length = 100;
    b[0].value.asnValue.string.dynamic = TRUE;
    b[1].value.asnType = ASN_OBJECTIDENTIFIER;
    b[1].value.asnValue.object = oid({1, 2, 3});
    EXPECT_EQ(SNMP_ERRORSTATUS_NOERROR, query(SNMP_PDU_GET, b).status);
    // text() reads by length, so the 8-byte path also proves that the old length of 100 was
    // replaced.
    EXPECT_EQ("/a/b.avi", b.text(0));
    EXPECT_EQ("/a/b.avi", b.text(1));
}

}  // namespace
