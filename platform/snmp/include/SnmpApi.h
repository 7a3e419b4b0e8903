/* The SNMP service's extension-agent interface and utility functions as an
 * extension agent and its host use them: object identifiers as a count of
 * 32-bit arcs, values tagged with their ASN type, variable bindings, the
 * request and error numbers, and the five entry points an agent exports.
 * Plain C: the agent library and the host meet through these records. */
#ifndef SNMP_API_H
#define SNMP_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint32_t UINT;
typedef uint32_t DWORD;
typedef void* HANDLE;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef int32_t AsnInteger32;
typedef uint32_t AsnUnsigned32;
typedef uint32_t AsnCounter32;
typedef uint32_t AsnGauge32;
typedef uint32_t AsnTimeticks;
typedef uint64_t AsnCounter64;

typedef struct {
    UINT idLength; /* number of arcs */
    UINT* ids;     /* the arcs; null when idLength is 0 */
} AsnObjectIdentifier;
typedef AsnObjectIdentifier AsnObjectName;

typedef struct {
    BYTE* stream;  /* not zero-terminated */
    UINT length;
    BOOL dynamic;  /* TRUE: stream came from SnmpUtilMemReAlloc and the
                      receiver of the binding frees it */
} AsnOctetString;

typedef struct {
    BYTE asnType;
    union {
        AsnInteger32 number;
        AsnUnsigned32 unsigned32;
        AsnCounter64 counter64;
        AsnOctetString string;
        AsnObjectIdentifier object;
        AsnCounter32 counter;
        AsnGauge32 gauge;
        AsnTimeticks ticks;
    } asnValue;
} AsnAny;
typedef AsnAny AsnObjectSyntax;

typedef struct {
    AsnObjectName name;
    AsnObjectSyntax value;
} SnmpVarBind;

typedef struct {
    SnmpVarBind* list;
    UINT len;
} SnmpVarBindList;

/* ASN.1 universal and SNMP application type codes (RFC 2578). */
#define ASN_INTEGER 0x02
#define ASN_OCTETSTRING 0x04
#define ASN_NULL 0x05
#define ASN_OBJECTIDENTIFIER 0x06
#define ASN_IPADDRESS 0x40
#define ASN_COUNTER32 0x41
#define ASN_GAUGE32 0x42
#define ASN_TIMETICKS 0x43
#define ASN_OPAQUE 0x44
#define ASN_COUNTER64 0x46
#define ASN_UNSIGNED32 0x47

/* Request types (PDU tags, RFC 3416). */
#define SNMP_PDU_GET 0xA0
#define SNMP_PDU_GETNEXT 0xA1
#define SNMP_PDU_RESPONSE 0xA2
#define SNMP_PDU_SET 0xA3

/* Error statuses (RFC 3416). */
#define SNMP_ERRORSTATUS_NOERROR 0
#define SNMP_ERRORSTATUS_TOOBIG 1
#define SNMP_ERRORSTATUS_NOSUCHNAME 2
#define SNMP_ERRORSTATUS_BADVALUE 3
#define SNMP_ERRORSTATUS_READONLY 4
#define SNMP_ERRORSTATUS_GENERR 5

/* Results of the identifier functions. */
#define SNMPAPI_NOERROR 1
#define SNMPAPI_ERROR 0

/* The most arcs an identifier may have (RFC 2578: at most 128
 * sub-identifiers). */
#define SNMP_MAX_OID_LEN 128

/* Copies src into dst (dst's previous arcs are not freed): SNMPAPI_NOERROR,
 * or SNMPAPI_ERROR with dst empty when memory runs out or src is longer
 * than SNMP_MAX_OID_LEN. */
int SnmpUtilOidCpy(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src);
/* Appends src's arcs to dst: SNMPAPI_NOERROR, or SNMPAPI_ERROR with dst
 * unchanged when memory runs out or the result would pass
 * SNMP_MAX_OID_LEN. */
int SnmpUtilOidAppend(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src);
/* Lexicographic by arcs, a proper prefix first: negative, 0 or positive. */
int SnmpUtilOidCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b);
/* Frees the arcs and leaves the identifier empty. */
void SnmpUtilOidFree(AsnObjectIdentifier* oid);
/* Resizes a buffer that the receiver frees with SnmpUtilMemFree (null
 * pointer: a new one); size 0 still gives a valid buffer. Null when
 * memory runs out, the old buffer then untouched. */
void* SnmpUtilMemReAlloc(void* pointer, UINT size);
void SnmpUtilMemFree(void* pointer);

/* Test-only: the allocator fails once `successes` more allocations have
 * succeeded (negative: never fails again). Covers SnmpUtilMemReAlloc and
 * the identifier functions. */
void SnmpUtilFailAllocationsForTest(int successes);

/* The five entry points of an extension agent, in the order the service
 * binds them by name. Each agent call is made from one thread at a time;
 * the service frees what the agent left in a binding. */
typedef BOOL (*SnmpExtensionInitProc)(DWORD uptimeReference, HANDLE* trapEvent,
                                      AsnObjectIdentifier* firstView);
typedef BOOL (*SnmpExtensionInitExProc)(AsnObjectIdentifier* nextView);
typedef BOOL (*SnmpExtensionQueryProc)(BYTE requestType, SnmpVarBindList* bindings,
                                       AsnInteger32* errorStatus, AsnInteger32* errorIndex);
typedef BOOL (*SnmpExtensionTrapProc)(AsnObjectIdentifier* enterprise, AsnInteger32* genericTrap,
                                      AsnInteger32* specificTrap, AsnTimeticks* timeStamp,
                                      SnmpVarBindList* bindings);
typedef void (*SnmpExtensionCloseProc)(void);

#ifdef __cplusplus
}
#endif

#endif /* SNMP_API_H */
