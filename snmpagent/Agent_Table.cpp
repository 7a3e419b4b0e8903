/* The variable table: 142 columns over one producer's value record, and
 * the one chain of variables through every producer in identifier order
 * (column-major: column c of every producer by port, then column c + 1). */
#include "Agent.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The eight arcs of the view every variable lies under. An entry stores just its own four arcs
// after these, so a full identifier has twelve.
UINT g_viewArcs[AGENT_VIEW_ARCS] = {1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3};
// The next sibling of the view: its last arc is 4 instead of 3, so it sorts after every variable.
// A GETNEXT that runs off the table is answered with it.
UINT g_pastViewArcs[AGENT_VIEW_ARCS] = {1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 4};
const AsnObjectIdentifier g_view = {AGENT_VIEW_ARCS, g_viewArcs};
const AsnObjectIdentifier g_pastView = {AGENT_VIEW_ARCS, g_pastViewArcs};

/* Declared maxima: Gauge32 columns stop at 2^31 - 1 except the three frame
 * rates of each stream; a text's length at its buffer size. */
constexpr uint64_t kGaugeMax = 2147483647u;
constexpr uint64_t kWideGaugeMax = 4294967295u;
constexpr uint64_t kTextMax = AGENT_TEXT_SIZE;

// Columns 1 to 14 hold the producer's own fields. Field k of stream s, both from 0, is column 15 +
// 16 * s + k, so stream 7 ends at column 142.
constexpr uint32_t kStreamFirstColumn = 15;
constexpr uint32_t kStreamColumns = 16;

// One column of a stream; the offset counts from the start of Agent_StreamValues, not from the
// whole record.
struct StreamField {
    BYTE type;
    size_t offset;
    uint64_t maximum;
};

// The position in this array is the column's place within its stream, so moving a row renumbers
// that column in all eight streams.
const StreamField kStreamFields[kStreamColumns] = {
    {ASN_OCTETSTRING, offsetof(Agent_StreamValues, audioCodecName), kTextMax},
    {ASN_OCTETSTRING, offsetof(Agent_StreamValues, audioCodecID), kTextMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, audioBitRate), kGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, audioFrequency), kGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, audioLatency), kGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, audioCPU), kGaugeMax},
    {ASN_OCTETSTRING, offsetof(Agent_StreamValues, videoCodecName), kTextMax},
    {ASN_OCTETSTRING, offsetof(Agent_StreamValues, videoCodecID), kTextMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, videoTargetBitRate), kGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, videoBitRate), kGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, videoLatency), kGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, videoCPU), kGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, videoQualityIndex), kGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, videoFpsAverage), kWideGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, videoFpsMax), kWideGaugeMax},
    {ASN_GAUGE32, offsetof(Agent_StreamValues, videoFpsMin), kWideGaugeMax},
};

// Agent_ColumnInfo steps through neighbouring fields by their size alone, so padding or an extra
// field would send columns to the wrong bytes. These checks stop the build instead.
static_assert(sizeof(Agent_StreamValues) == 4 * AGENT_TEXT_SIZE + 12 * 4, "stream record layout");
static_assert(sizeof(Agent_ValueRecord) == 4 + 10 * AGENT_TEXT_SIZE + 3 * 4 + 8 * sizeof(Agent_StreamValues),
              "value record layout");
static_assert(kStreamFirstColumn + AGENT_STREAM_COUNT * kStreamColumns - 1 == AGENT_COLUMN_COUNT,
              "every field of the record is one column");

// Columns count from 1 and the array from 0. There is no range check: the column must be 1 to 142.
Agent_Variable* entryOf(Agent_Producer* producer, uint32_t column)
{
    return &producer->variables[column - 1];
}

} // namespace

extern "C" {

// The identifier is static and shared by all callers, who copy it with SnmpUtilOidCpy and must not
// free it.
const AsnObjectIdentifier* Agent_View(void)
{
    return &g_view;
}

const AsnObjectIdentifier* Agent_PastView(void)
{
    return &g_pastView;
}

// Works out a column's type, maximum and byte offset in Agent_ValueRecord. A column outside 1 to
// 142 gives 0 and leaves the outputs untouched; any output pointer may be null.
int Agent_ColumnInfo(uint32_t column, BYTE* asnType, uint64_t* maximum, size_t* offset)
{
    if (column < 1 || column > AGENT_COLUMN_COUNT)
        return 0;
    BYTE type;
    uint64_t max;
    size_t at;
    if (column == 1) {
        type = ASN_GAUGE32;
        max = kGaugeMax;
        at = offsetof(Agent_ValueRecord, cpuUsage);
    } else if (column <= 11) {
        type = ASN_OCTETSTRING;
        max = kTextMax;
        // Ten texts lie back to back from inputFile: column 11 is 9 * 512 = 4608 bytes further on,
        // at timeStamp.
        at = offsetof(Agent_ValueRecord, inputFile) + (column - 2) * AGENT_TEXT_SIZE;
    } else if (column < kStreamFirstColumn) {
        type = ASN_GAUGE32;
        max = kGaugeMax;
        at = offsetof(Agent_ValueRecord, clipSize) + (column - 12) * sizeof(uint32_t);
    } else {
        // Column 40 is 25 past the first stream column: 25 / 16 gives stream 1 and the remainder 9
        // gives videoBitRate.
        const uint32_t s = (column - kStreamFirstColumn) / kStreamColumns;
        const uint32_t k = (column - kStreamFirstColumn) % kStreamColumns;
        type = kStreamFields[k].type;
        max = kStreamFields[k].maximum;
        at = offsetof(Agent_ValueRecord, streams) + s * sizeof(Agent_StreamValues) + kStreamFields[k].offset;
    }
    if (asnType)
        *asnType = type;
    if (maximum)
        *maximum = max;
    if (offset)
        *offset = at;
    return 1;
}

// The identifier is copied, so own may live on the caller's stack, while value is kept as a
// pointer and must outlive the entry. If the copy fails the result is 0 and the other fields stay
// as they were.
int Agent_InitVariable(Agent_Variable* entry, const AsnObjectIdentifier* own, void* value, BYTE asnType,
                       uint64_t minimum, uint64_t maximum, int access, uint32_t column, Agent_Variable* next)
{
    if (SnmpUtilOidCpy(&entry->identifier, own) != SNMPAPI_NOERROR)
        return 0;
    entry->value = value;
    entry->asnType = asnType;
    entry->minimum = minimum;
    entry->maximum = maximum;
    entry->access = access;
    entry->column = column;
    entry->next = next;
    return 1;
}

// Needs producer->port to be set, since the port is the last arc of each identifier. On failure
// everything allocated here is released and the producer is not changed; on success it owns both
// blocks.
int Agent_BuildVariableTable(Agent_Producer* producer)
{
    Agent_ValueRecord* values = static_cast<Agent_ValueRecord*>(calloc(1, sizeof(Agent_ValueRecord)));
    Agent_Variable* entries = static_cast<Agent_Variable*>(calloc(AGENT_COLUMN_COUNT, sizeof(Agent_Variable)));
    if (!values || !entries) {
        free(values);
        free(entries);
        return 0;
    }
    for (uint32_t n = 1; n <= AGENT_COLUMN_COUNT; ++n) {
        UINT arcs[AGENT_OWN_ARCS] = {1, 1, n, producer->port};
        const AsnObjectIdentifier own = {AGENT_OWN_ARCS, arcs};
        BYTE type = 0;
        uint64_t maximum = 0;
        size_t offset = 0;
        Agent_ColumnInfo(n, &type, &maximum, &offset);
        // Chains the columns of this producer alone; Agent_LinkProducerNode rewires them once the
        // node joins the ring.
        Agent_Variable* next = n < AGENT_COLUMN_COUNT ? &entries[n] : nullptr;
        if (!Agent_InitVariable(&entries[n - 1], &own, reinterpret_cast<char*>(values) + offset, type, 0, maximum,
                                AGENT_ACCESS_READ_ONLY, n, next)) {
            // When column n fails, the n - 1 entries before it own identifier copies; for n = 1
            // there are none.
            for (uint32_t i = 0; i + 1 < n; ++i)
                SnmpUtilOidFree(&entries[i].identifier);
            free(entries);
            free(values);
            return 0;
        }
    }
    Agent_ClearValues(values);
    producer->values = values;
    producer->variables = entries;
    producer->variableCount = AGENT_COLUMN_COUNT;
    return 1;
}

// Releases the tables but neither the node itself nor its place in the ring. The fields are reset,
// so a second call does nothing.
void Agent_FreeProducerNode(Agent_Producer* producer)
{
    if (producer->variables) {
        for (uint32_t i = 0; i < producer->variableCount; ++i)
            SnmpUtilOidFree(&producer->variables[i].identifier);
        free(producer->variables);
    }
    free(producer->values);
    producer->variables = nullptr;
    producer->values = nullptr;
    producer->variableCount = 0;
}

// Agent_Head() must already name the head the ring has with node in it, because the column
// handover is decided by it. A first producer is passed as its own previous and next.
void Agent_LinkProducerNode(Agent_Producer* node, Agent_Producer* previous, Agent_Producer* next)
{
    node->previous = previous;
    node->next = next;
    previous->next = node;
    next->previous = node;
    Agent_Producer* const head = Agent_Head();
    /* The last producer of the ring hands each column over to the head's
     * next column; its last column ends the whole chain. */
    if (previous != node) {
        // With ports 5446 and 5447 listed and 5448 added last, column 1 of 5447 used to lead to
        // column 2 of 5446 and now leads to column 1 of 5448.
        for (uint32_t c = 1; c <= AGENT_COLUMN_COUNT; ++c) {
            if (node != head)
                entryOf(previous, c)->next = entryOf(node, c);
            else
                entryOf(previous, c)->next = c < AGENT_COLUMN_COUNT ? entryOf(node, c + 1) : nullptr;
        }
    }
    // In that example column 1 of 5448 leads to column 2 of 5446, and its column 142 to null. A
    // lone producer is its own next and the head, so its column c leads to its own c + 1.
    for (uint32_t c = 1; c <= AGENT_COLUMN_COUNT; ++c) {
        if (next != head)
            entryOf(node, c)->next = entryOf(next, c);
        else
            entryOf(node, c)->next = c < AGENT_COLUMN_COUNT ? entryOf(next, c + 1) : nullptr;
    }
}

} // extern "C"
