/* A test-only agent library with the five entry points over a fixed table
 * below the status view, so that the host's protocol can be tested without
 * the real agent. It records every call in the file named by
 * SNMP_FAKE_AGENT_LOG and writes noise to stdout and stderr, which the
 * host must keep away from snmpd. SNMP_FAKE_AGENT_FAIL_INIT makes its
 * start-up fail. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "SnmpApi.h"

// A request enters at SnmpExtensionQuery and goes binding by binding to handle, which rebuilds
// each table row's full name under g_viewArcs, compares it with the name asked for and lets answer
// fill in the value. The scan stops at the first row that fits, so the table's order decides what
// a GETNEXT finds. Names and texts left in a binding come from the SnmpUtil allocator because the
// receiver frees them, while the view given at start-up is static memory.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Eight arcs; the literal 8 in fullName, handle and SnmpExtensionInit must change with this
// length.
UINT g_viewArcs[] = {1, 3, 6, 1, 4, 1, 32473, 3};
// The view with its last arc raised from 3 to 4, so it sorts after every table name and lies
// outside the view.
UINT g_pastArcs[] = {1, 3, 6, 1, 4, 1, 32473, 4};
int g_trapEvent;

struct Variable {
    std::vector<UINT> arcs; // below the view
    BYTE type;
    UINT number;
    std::string text;
};

// In identifier order.
const std::vector<Variable>& table()
{
    // The texts exercise both of the host's string forms: a newline, tab, 0x7F or NUL forces hex,
    // while bytes from 0x80 up stay plain. The last text needs its explicit length of 7, as a
    // plain literal would end at the NUL after 3 characters.
    static const std::vector<Variable> variables = {
        {{1, 1, 1, 5446}, ASN_GAUGE32, 37, ""},
        {{1, 1, 1, 5447}, ASN_GAUGE32, 4294967295u, ""},
        {{1, 1, 2, 5446}, ASN_OCTETSTRING, 0, "/media/in.avi"},
        {{1, 1, 2, 5447}, ASN_OCTETSTRING, 0, ""},
        {{1, 1, 3, 5446}, ASN_OCTETSTRING, 0, "two\nlines"},
        {{1, 1, 3, 5447}, ASN_OCTETSTRING, 0, "tab\there"},
        {{1, 1, 4, 5446}, ASN_OCTETSTRING, 0, "del\x7f"},
        {{1, 1, 4, 5447}, ASN_OCTETSTRING, 0, "caf\xc3\xa9 say \"hi\""},
        {{1, 1, 5, 5446}, ASN_OCTETSTRING, 0, std::string("nul\0end", 7)},
    };
    return variables;
}

void record(const std::string& line)
{
    const char* name = getenv("SNMP_FAKE_AGENT_LOG");
    if (!name)
        return;
    // Opening in append mode and closing for each record gets every line out at once, even if the
    // process is killed later.
    if (FILE* file = fopen(name, "a")) {
        fprintf(file, "%s\n", line.c_str());
        fclose(file);
    }
}

std::string dotted(const AsnObjectIdentifier& oid)
{
    std::string text;
    for (UINT i = 0; i < oid.idLength; ++i)
        text += "." + std::to_string(oid.ids[i]);
    return text;
}

// On success the caller owns the arcs in out. The view's 8 arcs plus a row's 4 give 12.
bool fullName(const Variable& v, AsnObjectIdentifier& out)
{
    const AsnObjectIdentifier view = {8, g_viewArcs};
    const AsnObjectIdentifier own = {static_cast<UINT>(v.arcs.size()), const_cast<UINT*>(v.arcs.data())};
    return SnmpUtilOidCpy(&out, &view) == SNMPAPI_NOERROR && SnmpUtilOidAppend(&out, &own) == SNMPAPI_NOERROR;
}

AsnInteger32 answer(const Variable& v, SnmpVarBind& binding)
{
    binding.value.asnType = v.type;
    if (v.type == ASN_GAUGE32) {
        binding.value.asnValue.gauge = v.number;
        return SNMP_ERRORSTATUS_NOERROR;
    }
    // The empty text asks for size 0 and still gets a buffer, so null here means only a failed
    // allocation.
    void* buffer = SnmpUtilMemReAlloc(nullptr, static_cast<UINT>(v.text.size()));
    if (!buffer)
        return SNMP_ERRORSTATUS_GENERR;
    memcpy(buffer, v.text.data(), v.text.size());
    binding.value.asnValue.string.stream = static_cast<BYTE*>(buffer);
    binding.value.asnValue.string.length = static_cast<UINT>(v.text.size());
    binding.value.asnValue.string.dynamic = TRUE;
    return SNMP_ERRORSTATUS_NOERROR;
}

AsnInteger32 handle(BYTE type, SnmpVarBind& binding)
{
    // A name below ...3.9 is answered with itself: a broken agent whose
    // walk would not move forward.
    if (type == SNMP_PDU_GETNEXT && binding.name.idLength > 8 && binding.name.ids[8] == 9) {
        binding.value.asnType = ASN_GAUGE32;
        binding.value.asnValue.gauge = 1;
        return SNMP_ERRORSTATUS_NOERROR;
    }
    for (const Variable& v : table()) {
        AsnObjectIdentifier name = {0, nullptr};
        if (!fullName(v, name))
            return SNMP_ERRORSTATUS_GENERR;
        const int order = SnmpUtilOidCmp(&binding.name, &name);
        if (order == 0 && type == SNMP_PDU_GET) {
            SnmpUtilOidFree(&name);
            return answer(v, binding);
        }
        if (order == 0 && type == SNMP_PDU_SET) {
            SnmpUtilOidFree(&name);
            return SNMP_ERRORSTATUS_READONLY;
        }
        // As rows ascend, the first name greater than the one asked is its successor: asking for
        // the row ending 1.1.1.5446 gives order 0 there, then -1 at 1.1.1.5447, which is answered.
        if (order < 0 && type == SNMP_PDU_GETNEXT) {
            SnmpUtilOidFree(&binding.name);
            // The binding takes over name's arcs, so they must not be freed here.
            binding.name = name;
            return answer(v, binding);
        }
        SnmpUtilOidFree(&name);
    }
    if (type == SNMP_PDU_GETNEXT) {
        // Copied because the receiver frees the binding's name, which must not be static memory.
        const AsnObjectIdentifier past = {8, g_pastArcs};
        SnmpUtilOidFree(&binding.name);
        SnmpUtilOidCpy(&binding.name, &past);
        return SNMP_ERRORSTATUS_NOERROR;
    }
    return SNMP_ERRORSTATUS_NOSUCHNAME;
}

} // namespace

FAKE_EXPORT BOOL SnmpExtensionInit(DWORD uptimeReference, HANDLE* trapEvent, AsnObjectIdentifier* firstView)
{
    const char* config = getenv("MPEG4_CONFIG");
    record("init " + std::to_string(uptimeReference) + " config=" + (config ? config : "-"));
    printf("noise on stdout\n");
    fflush(stdout);
    fprintf(stderr, "noise on stderr\n");
    // Checked after the record and the noise, so a failed start is still logged.
    if (getenv("SNMP_FAKE_AGENT_FAIL_INIT"))
        return FALSE;
    *trapEvent = &g_trapEvent;
    // Lent, not copied: the host keeps this pointer and compares GETNEXT answers with it for as
    // long as it runs.
    firstView->idLength = 8;
    firstView->ids = g_viewArcs;
    return TRUE;
}

FAKE_EXPORT BOOL SnmpExtensionInitEx(AsnObjectIdentifier*)
{
    record("initex");
    return FALSE;
}

FAKE_EXPORT BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus,
                                    AsnInteger32* errorIndex)
{
    record("query " + std::to_string(requestType) + " " + dotted(bindings->list[0].name));
    *errorStatus = SNMP_ERRORSTATUS_NOERROR;
    *errorIndex = 0;
    for (UINT i = 0; i < bindings->len; ++i) {
        AsnInteger32 status = SNMP_ERRORSTATUS_GENERR;
        if (requestType == SNMP_PDU_GET || requestType == SNMP_PDU_GETNEXT || requestType == SNMP_PDU_SET)
            status = handle(requestType, bindings->list[i]);
        // The first failure ends the loop, and the index counts from 1: a failure at i = 1 reports
        // 2.
        if (status != SNMP_ERRORSTATUS_NOERROR) {
            *errorStatus = status;
            *errorIndex = static_cast<AsnInteger32>(i + 1);
            break;
        }
    }
    return TRUE;
}

FAKE_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier*, AsnInteger32*, AsnInteger32*, AsnTimeticks*, SnmpVarBindList*)
{
    return FALSE;
}

FAKE_EXPORT void SnmpExtensionClose(void)
{
    record("close");
}
