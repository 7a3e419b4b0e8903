/* Answering GET, GETNEXT and SET from the variable table. The whole request
 * runs under the producer-list lock, so it sees one ring and whole values.
 * The chain is in identifier order, so the entry a binding names (or the
 * first after it) is found by bisection over (column, producer) positions
 * instead of a walk that would form every identifier on the way. */
#include "Agent.h"

#include <string.h>

namespace {

/* The ring from its head, in port order; at most AGENT_MAX_PORTS plus a
 * margin (only the poll thread grows it, from one cycle's port list). */
constexpr int kMaxRing = AGENT_MAX_PORTS + 1;

int ringInOrder(Agent_Producer** out)
{
    Agent_Producer* const head = Agent_Head();
    int count = 0;
    if (!head)
        return 0;
    Agent_Producer* p = head;
    do {
        out[count++] = p;
        p = p->next;
    } while (p != head && count < kMaxRing);
    return count;
}

/* The requested identifier against view.1.1.column.port, arc by arc, a
 * proper prefix first (as SnmpUtilOidCmp orders). */
int compareWithEntry(const AsnObjectIdentifier* requested, uint32_t column, uint32_t port)
{
    const AsnObjectIdentifier* view = Agent_View();
    UINT arcs[AGENT_VARIABLE_ARCS];
    memcpy(arcs, view->ids, AGENT_VIEW_ARCS * sizeof(UINT));
    arcs[8] = 1;
    arcs[9] = 1;
    arcs[10] = column;
    arcs[11] = port;
    const UINT n = requested->idLength < AGENT_VARIABLE_ARCS ? requested->idLength : AGENT_VARIABLE_ARCS;
    for (UINT i = 0; i < n; ++i) {
        if (requested->ids[i] != arcs[i])
            return requested->ids[i] < arcs[i] ? -1 : 1;
    }
    if (requested->idLength == AGENT_VARIABLE_ARCS)
        return 0;
    return requested->idLength < AGENT_VARIABLE_ARCS ? -1 : 1;
}

/* The binding's identifier becomes the entry's full identifier. */
bool nameBinding(SnmpVarBind* binding, const Agent_Variable* entry)
{
    SnmpUtilOidFree(&binding->name);
    if (SnmpUtilOidCpy(&binding->name, Agent_View()) != SNMPAPI_NOERROR)
        return false;
    return SnmpUtilOidAppend(&binding->name, &entry->identifier) == SNMPAPI_NOERROR;
}

/* Drops a buffer the binding's value owns before another value replaces it. */
void releaseValue(AsnAny* value)
{
    if (value->asnType == ASN_OCTETSTRING || value->asnType == ASN_IPADDRESS || value->asnType == ASN_OPAQUE) {
        if (value->asnValue.string.dynamic && value->asnValue.string.stream)
            SnmpUtilMemFree(value->asnValue.string.stream);
    } else if (value->asnType == ASN_OBJECTIDENTIFIER) {
        SnmpUtilOidFree(&value->asnValue.object);
    }
    memset(&value->asnValue, 0, sizeof value->asnValue);
}

AsnInteger32 setText(const Agent_Variable* entry, SnmpVarBind* binding)
{
    const char* text = static_cast<const char*>(entry->value);
    const size_t length = strnlen(text, AGENT_TEXT_SIZE - 1);
    AsnAny* value = &binding->value;
    /* Only a buffer the binding owns as a text can be resized; any other
     * value is released and the text gets a buffer of its own. */
    void* buffer = nullptr;
    if (value->asnType == ASN_OCTETSTRING && value->asnValue.string.dynamic)
        buffer = value->asnValue.string.stream;
    else
        releaseValue(value);
    BYTE* stream = static_cast<BYTE*>(SnmpUtilMemReAlloc(buffer, static_cast<UINT>(length)));
    if (!stream)
        return SNMP_ERRORSTATUS_GENERR;
    memcpy(stream, text, length);
    value->asnType = ASN_OCTETSTRING;
    value->asnValue.string.stream = stream;
    value->asnValue.string.length = static_cast<UINT>(length);
    value->asnValue.string.dynamic = TRUE;
    return SNMP_ERRORSTATUS_NOERROR;
}

AsnInteger32 readEntry(Agent_Variable* entry, SnmpVarBind* binding)
{
    if (entry->access == AGENT_ACCESS_WRITE_ONLY || entry->access == AGENT_ACCESS_NOT_ACCESSIBLE)
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    AsnInteger32 status;
    switch (entry->asnType) {
    case ASN_OCTETSTRING:
        status = Agent_AccessOctetString(SNMP_PDU_GET, entry, binding);
        break;
    case ASN_INTEGER:
        status = Agent_AccessInteger(SNMP_PDU_GET, entry, binding);
        break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
        status = Agent_AccessUnsigned(SNMP_PDU_GET, entry, binding);
        break;
    case ASN_COUNTER64:
        status = Agent_AccessCounter64(SNMP_PDU_GET, entry, binding);
        break;
    default:
        return SNMP_ERRORSTATUS_GENERR;
    }
    if (status != SNMP_ERRORSTATUS_NOERROR)
        return status;
    if (entry->asnType == ASN_OCTETSTRING)
        return setText(entry, binding);
    releaseValue(&binding->value);
    binding->value.asnType = entry->asnType;
    if (entry->asnType == ASN_COUNTER64)
        binding->value.asnValue.counter64 = *static_cast<const uint64_t*>(entry->value);
    else
        binding->value.asnValue.unsigned32 = *static_cast<const uint32_t*>(entry->value);
    return SNMP_ERRORSTATUS_NOERROR;
}

AsnInteger32 acceptRead(BYTE requestType)
{
    return requestType == SNMP_PDU_GET ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_GENERR;
}

} // namespace

extern "C" {

AsnInteger32 Agent_AccessOctetString(BYTE requestType, Agent_Variable*, SnmpVarBind*)
{
    return acceptRead(requestType);
}

AsnInteger32 Agent_AccessInteger(BYTE requestType, Agent_Variable*, SnmpVarBind*)
{
    return acceptRead(requestType);
}

AsnInteger32 Agent_AccessUnsigned(BYTE requestType, Agent_Variable*, SnmpVarBind*)
{
    return acceptRead(requestType);
}

AsnInteger32 Agent_AccessCounter64(BYTE requestType, Agent_Variable*, SnmpVarBind*)
{
    return acceptRead(requestType);
}

AsnInteger32 Agent_HandleVarBind(BYTE requestType, Agent_Variable* entry, SnmpVarBind* binding)
{
    switch (requestType) {
    case SNMP_PDU_GET:
        return readEntry(entry, binding);
    case SNMP_PDU_GETNEXT: {
        Agent_Variable* follower = entry->next;
        if (!follower || follower->access == AGENT_ACCESS_NOT_ACCESSIBLE)
            return SNMP_ERRORSTATUS_NOSUCHNAME;
        if (!nameBinding(binding, follower))
            return SNMP_ERRORSTATUS_GENERR;
        return readEntry(follower, binding);
    }
    case SNMP_PDU_SET:
        /* No column of this table is writable. */
        return SNMP_ERRORSTATUS_READONLY;
    default:
        return SNMP_ERRORSTATUS_GENERR;
    }
}

AsnInteger32 Agent_FindVariable(BYTE requestType, SnmpVarBind* binding)
{
    if (requestType != SNMP_PDU_GET && requestType != SNMP_PDU_GETNEXT && requestType != SNMP_PDU_SET)
        return SNMP_ERRORSTATUS_GENERR;
    const AsnObjectIdentifier* requested = &binding->name;
    if (requested->idLength > 0 && !requested->ids)
        return SNMP_ERRORSTATUS_GENERR;
    Agent_Producer* ring[kMaxRing];
    const int count = ringInOrder(ring);
    if (count == 0)
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    /* The first position whose identifier is not below the requested one. */
    size_t low = 0;
    size_t high = static_cast<size_t>(count) * AGENT_COLUMN_COUNT;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        const uint32_t column = static_cast<uint32_t>(mid / static_cast<size_t>(count)) + 1;
        if (compareWithEntry(requested, column, ring[mid % static_cast<size_t>(count)]->port) > 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == static_cast<size_t>(count) * AGENT_COLUMN_COUNT)
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    const uint32_t column = static_cast<uint32_t>(low / static_cast<size_t>(count)) + 1;
    Agent_Producer* producer = ring[low % static_cast<size_t>(count)];
    Agent_Variable* entry = &producer->variables[column - 1];
    if (compareWithEntry(requested, column, producer->port) == 0)
        return Agent_HandleVarBind(requestType, entry, binding);
    if (requestType != SNMP_PDU_GETNEXT)
        return SNMP_ERRORSTATUS_NOSUCHNAME;
    if (!nameBinding(binding, entry))
        return SNMP_ERRORSTATUS_GENERR;
    return Agent_HandleVarBind(SNMP_PDU_GET, entry, binding);
}

BOOL Agent_Query(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus, AsnInteger32* errorIndex)
{
    AsnInteger32 status = SNMP_ERRORSTATUS_NOERROR;
    AsnInteger32 index = 0;
    Agent_Lock();
    const UINT count = bindings && bindings->list ? bindings->len : 0;
    for (UINT i = 0; i < count; ++i) {
        SnmpVarBind* binding = &bindings->list[i];
        status = Agent_FindVariable(requestType, binding);
        if (status == SNMP_ERRORSTATUS_NOSUCHNAME && requestType == SNMP_PDU_GETNEXT) {
            /* Past the last variable: the service moves on to the next view. */
            SnmpUtilOidFree(&binding->name);
            status = SnmpUtilOidCpy(&binding->name, Agent_PastView()) == SNMPAPI_NOERROR ? SNMP_ERRORSTATUS_NOERROR
                                                                                       : SNMP_ERRORSTATUS_GENERR;
        }
        if (status != SNMP_ERRORSTATUS_NOERROR) {
            index = static_cast<AsnInteger32>(i + 1);
            break;
        }
    }
    Agent_Unlock();
    if (errorStatus)
        *errorStatus = status;
    if (errorIndex)
        *errorIndex = index;
    return TRUE;
}

} // extern "C"
