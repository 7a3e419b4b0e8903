// The variable table of one producer and the chain of variables through
// several: columns, types, ranges, access, identifiers and walk order.
#include "AgentTestSupport.h"

using namespace agenttest;

namespace {

TEST_F(AgentTest, TableHas142ReadOnlyColumnsOfTheDeclaredTypesAndRanges)
{
    Agent_Producer producer{};
    producer.port = 5446;
    ASSERT_EQ(1, Agent_BuildVariableTable(&producer));
    ASSERT_EQ(AGENT_COLUMN_COUNT, producer.variableCount);
    char* const record = reinterpret_cast<char*>(producer.values);
    const Agent_ValueRecord& v = *producer.values;
    for (UINT c = 1; c <= AGENT_COLUMN_COUNT; ++c) {
        const Agent_Variable& e = producer.variables[c - 1];
        SCOPED_TRACE("column " + std::to_string(c));
        EXPECT_EQ(c, e.column);
        EXPECT_EQ((std::vector<UINT>{1, 1, c, 5446}), arcsOf(e.identifier));
        EXPECT_EQ(AGENT_ACCESS_READ_ONLY, e.access);
        EXPECT_EQ(0u, e.minimum);
        bool text;
        uint64_t maximum;
        if (c == 1 || (c >= 12 && c <= 14)) {
            text = false;
            maximum = 2147483647u;
        } else if (c <= 11) {
            text = true;
            maximum = 512;
        } else {
            const UINT k = (c - 15) % 16;
            text = k == 0 || k == 1 || k == 6 || k == 7;
            maximum = text ? 512 : (k >= 13 ? 4294967295u : 2147483647u);
        }
        EXPECT_EQ(text ? ASN_OCTETSTRING : ASN_GAUGE32, e.asnType);
        EXPECT_EQ(maximum, e.maximum);
        EXPECT_EQ(c < AGENT_COLUMN_COUNT ? &producer.variables[c] : nullptr, e.next);
        // The value points inside the record, texts at a 512-byte field, and
        // nothing is set before the first answer.
        const char* at = static_cast<const char*>(e.value);
        ASSERT_GE(at, record);
        ASSERT_LE(at + (text ? 512 : 4), record + sizeof(Agent_ValueRecord));
        if (text)
            EXPECT_STREQ("", at);
        else
            EXPECT_EQ(0u, *reinterpret_cast<const uint32_t*>(at));
    }
    // Columns meet the fields the Part names: 1, 2, 7, 14, 15 + 16 s + k.
    EXPECT_EQ(&v.cpuUsage, producer.variables[0].value);
    EXPECT_EQ(v.inputFile, producer.variables[1].value);
    EXPECT_EQ(v.outputFile, producer.variables[6].value);
    EXPECT_EQ(v.timeStamp, producer.variables[10].value);
    EXPECT_EQ(&v.clipSize, producer.variables[11].value);
    EXPECT_EQ(&v.streamCount, producer.variables[13].value);
    EXPECT_EQ(v.streams[0].audioCodecName, producer.variables[14].value);
    EXPECT_EQ(&v.streams[0].videoFpsMin, producer.variables[29].value);
    EXPECT_EQ(&v.streams[3].audioBitRate, producer.variables[15 + 16 * 3 + 2 - 1].value);
    EXPECT_EQ(v.streams[7].videoCodecID, producer.variables[15 + 16 * 7 + 7 - 1].value);
    EXPECT_EQ(&v.streams[7].videoFpsMin, producer.variables[141].value);
    Agent_FreeProducerNode(&producer);
}

// The chain over the whole ring, followed from column 1 of the head.
std::vector<std::pair<UINT, UINT>> chain()
{
    std::vector<std::pair<UINT, UINT>> out;
    Agent_Producer* head = Agent_Head();
    for (Agent_Variable* e = head ? &head->variables[0] : nullptr; e && out.size() < 100000; e = e->next)
        out.emplace_back(e->column, e->identifier.ids[3]);
    return out;
}

std::vector<std::pair<UINT, UINT>> columnMajor(const std::vector<uint32_t>& ports)
{
    std::vector<std::pair<UINT, UINT>> out;
    for (UINT c = 1; c <= AGENT_COLUMN_COUNT; ++c)
        for (uint32_t p : ports)
            out.emplace_back(c, p);
    return out;
}

TEST_F(AgentTest, RingAndChainFollowTheRegisteredPortsThroughEveryChange)
{
    ScriptedProducers producers;
    const struct {
        std::vector<uint32_t> registered;
        std::vector<uint32_t> ring;
    } steps[] = {
        {{5447}, {5447}},                                  // one producer links to itself
        {{5448, 5446, 5447}, {5446, 5447, 5448}},          // lower port becomes the head, higher one the tail
        {{5446, 5448}, {5446, 5448}},                      // one in the middle leaves
        {{5448, 5500, 5460, 5450}, {5448, 5450, 5460, 5500}},  // head leaves while others arrive
        {{5450, 5450, 5460, 5500}, {5450, 5460, 5500}},    // two values of one port: one producer
        {{5450}, {5450}},                                  // every later producer leaves
        {{}, {}},                                          // all gone at once
        {{9000, 5446}, {5446, 9000}},
    };
    for (const auto& step : steps) {
        producers.ports = step.registered;
        producers.cycle();
        EXPECT_EQ(step.ring, ringPorts());
        EXPECT_EQ(columnMajor(step.ring), chain());
        // The ring is circular both ways.
        for (uint32_t port : step.ring) {
            Agent_Producer* p = producerOf(port);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(p, p->next->previous);
            EXPECT_EQ(p, p->previous->next);
        }
    }
}

TEST_F(AgentTest, AProducerThatCannotBeBuiltIsSkippedForTheCycle)
{
    ScriptedProducers producers;
    producers.ports = {5446, 5447};
    // Allocations of the second producer's identifiers fail part-way.
    SnmpUtilFailAllocationsForTest(AGENT_COLUMN_COUNT + 5);
    producers.cycle();
    SnmpUtilFailAllocationsForTest(-1);
    EXPECT_EQ((std::vector<uint32_t>{5446}), ringPorts());
    producers.cycle();
    EXPECT_EQ((std::vector<uint32_t>{5446, 5447}), ringPorts());
    EXPECT_EQ(columnMajor({5446, 5447}), chain());
}

}  // namespace
