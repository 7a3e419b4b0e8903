/* The monitoring agent's inside: the variable table over the producers'
 * value records, the producer ring, the polling context and the functions
 * of the extension agent and of its link to the producers. Agent functions
 * answer SNMP error statuses or the counts their comments name. */
#ifndef AGENT_H
#define AGENT_H

#include <stdint.h>

#include "Agent_Poll.h"
#include "SnmpApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The makers' private enterprise number, one constant of the build: RFC
 * 5612's number reserved for documentation. */
#define AGENT_ENTERPRISE 32473u

#define AGENT_COLUMN_COUNT 142u
/* Arcs of an identifier: enterprise root (1.3.6.1.4.1.<enterprise>), view
 * (root.3), a variable (view.1.1.<column>.<port>). */
#define AGENT_ROOT_ARCS 7u
#define AGENT_VIEW_ARCS 8u
#define AGENT_OWN_ARCS 4u
#define AGENT_VARIABLE_ARCS 12u

/* Access of a variable entry. */
#define AGENT_ACCESS_READ_ONLY 0
#define AGENT_ACCESS_WRITE_ONLY 1
#define AGENT_ACCESS_READ_WRITE 2
#define AGENT_ACCESS_NOT_ACCESSIBLE 3

typedef struct Agent_Variable {
    AsnObjectIdentifier identifier; /* its own four arcs: 1, 1, column, port */
    void* value;                    /* the field of the value record it shows */
    BYTE asnType;                   /* ASN_OCTETSTRING or ASN_GAUGE32 here */
    uint64_t minimum;
    uint64_t maximum;               /* of the value, or of a text's length */
    int access;
    uint32_t column;                /* 1..142 */
    struct Agent_Variable* next;    /* next in identifier order over all producers */
} Agent_Variable;

typedef struct Agent_Producer {
    uint32_t port;
    Agent_ValueRecord* values;
    Agent_Variable* variables; /* AGENT_COLUMN_COUNT entries in column order */
    uint32_t variableCount;
    struct Agent_Producer* previous; /* circular, ascending port order */
    struct Agent_Producer* next;
} Agent_Producer;

/* What the poll thread runs with; the operations are replaceable so that
 * a cycle can run against scripted producers. */
typedef struct Agent_PollContext {
    AsnObjectIdentifier view;
    AsnObjectIdentifier pastView;
    int (*readProducerPorts)(uint32_t* ports);       /* count, at most AGENT_MAX_PORTS */
    int (*producerPortHeld)(uint32_t port);          /* 0 when no socket holds it */
    int (*buildVariableTable)(Agent_Producer* producer);
    int (*askProducer)(Agent_Producer* producer);    /* 1 answered, 0 silent */
    void (*clearProducer)(Agent_Producer* producer);
    void (*freeProducerNode)(Agent_Producer* producer);
    uint32_t periodMs;
} Agent_PollContext;

/* ---- The variable table (Agent_Table.cpp) ---- */

/* The view, the past-view identifier and the enterprise root; static. */
const AsnObjectIdentifier* Agent_View(void);
const AsnObjectIdentifier* Agent_PastView(void);
/* The declared type, range and record field of a column (1..142); 0 for
 * another column, else 1. */
int Agent_ColumnInfo(uint32_t column, BYTE* asnType, uint64_t* maximum, size_t* offset);
/* Fills one entry, copying the identifier: 1, or 0 when the copy fails. */
int Agent_InitVariable(Agent_Variable* entry, const AsnObjectIdentifier* own, void* value, BYTE asnType,
                       uint64_t minimum, uint64_t maximum, int access, uint32_t column, Agent_Variable* next);
/* Value record and 142 entries, values cleared: 1, or 0 when memory runs
 * out (nothing is left allocated). */
int Agent_BuildVariableTable(Agent_Producer* producer);
/* Frees the entries' identifiers, the entries and the value record. */
void Agent_FreeProducerNode(Agent_Producer* producer);
/* Puts node between previous and next in the ring and re-links the chain of
 * variables around it. The ring's head must already be what it will be. */
void Agent_LinkProducerNode(Agent_Producer* node, Agent_Producer* previous, Agent_Producer* next);

/* ---- Queries (Agent_Query.cpp) ---- */

BOOL Agent_Query(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus, AsnInteger32* errorIndex);
AsnInteger32 Agent_FindVariable(BYTE requestType, SnmpVarBind* binding);
AsnInteger32 Agent_HandleVarBind(BYTE requestType, Agent_Variable* entry, SnmpVarBind* binding);
AsnInteger32 Agent_AccessOctetString(BYTE requestType, Agent_Variable* entry, SnmpVarBind* binding);
AsnInteger32 Agent_AccessInteger(BYTE requestType, Agent_Variable* entry, SnmpVarBind* binding);
AsnInteger32 Agent_AccessUnsigned(BYTE requestType, Agent_Variable* entry, SnmpVarBind* binding);
AsnInteger32 Agent_AccessCounter64(BYTE requestType, Agent_Variable* entry, SnmpVarBind* binding);

/* ---- Discovery and polling (Agent_Poll.cpp) ---- */

/* Binds the agent's socket to the first free loopback port from 5345 up to
 * limit and keeps it: 1 and the port, or 0 (port left 5345, no socket). */
int Agent_FindFreePort(uint32_t* port, uint32_t limit);
/* 1, or 0 when the key cannot be made or the value not written. */
int Agent_WriteClientPort(uint32_t port);
/* 1, or 0 (also when there was no value). */
int Agent_DeleteClientPort(void);
/* 1 when the agent's socket is bound (and non-blocking), else 0. */
int Agent_BindSocket(void);
void Agent_CloseSocket(void);
/* The bound port, 0 without a socket. */
uint32_t Agent_SocketPort(void);
int Agent_StartPollThread(Agent_PollContext* context);
void Agent_StopPollThread(Agent_PollContext* context);
int Agent_PollThread(void* context);
/* One cycle's discovery: reads and sorts the registered ports, leaves out
 * those no socket holds, and merges the rest into the ring (under the
 * lock). */
void Agent_MergeProducers(Agent_PollContext* context);
/* Merge, then every producer asked in port order (silent ones cleared);
 * with stopWhenStopping, a shutdown in progress ends the cycle early. */
void Agent_PollCycle(Agent_PollContext* context, int stopWhenStopping);
/* 1 while the poll thread exists. */
int Agent_PollThreadRunning(void);
/* The registered producer ports (at most AGENT_MAX_PORTS): count. */
int Agent_ReadProducerPorts(uint32_t* ports);
/* 0 when no socket of this machine holds the port on the loopback
 * interface (its producer has ended), else 1 (also when that cannot be
 * told). */
int Agent_ProducerPortHeld(uint32_t port);
void Agent_SortPorts(uint32_t* ports, int count);
int Agent_AskProducer(Agent_Producer* producer);
void Agent_ClearProducer(Agent_Producer* producer);
/* Removes every producer (shutdown). */
void Agent_FreeAllProducers(Agent_PollContext* context);
/* The context the start-up uses: the view, the past view, the real
 * operations and the period. */
void Agent_FillPollContext(Agent_PollContext* context);

/* ---- Agent state (Agent_Exports.cpp) ---- */

/* The ring's head (lowest port), null while empty. Read and changed under
 * the producer-list lock. */
Agent_Producer* Agent_Head(void);
void Agent_SetHead(Agent_Producer* head);
/* The producer-list lock; lock and unlock do nothing before it exists. */
void Agent_Lock(void);
void Agent_Unlock(void);
/* Creates the lock when it does not exist yet: 1, or 0. */
int Agent_CreateLock(void);
/* Deletes the lock. */
void Agent_DestroyLock(void);
/* The library's unload: releases the named mutex, the trap event and the
 * lock, which otherwise live as long as the process. */
void Agent_ReleaseProcessResources(void);

/* Test-only: the period a later start-up uses (0: the standard 1000 ms). */
void Agent_SetPeriodForTest(uint32_t periodMs);
uint32_t Agent_PeriodMs(void);

/* The five exports (stdcall on the original platform). */
#define AGENT_EXPORT __attribute__((visibility("default")))
AGENT_EXPORT BOOL SnmpExtensionInit(DWORD uptimeReference, HANDLE* trapEvent, AsnObjectIdentifier* firstView);
AGENT_EXPORT BOOL SnmpExtensionInitEx(AsnObjectIdentifier* nextView);
AGENT_EXPORT BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus,
                                     AsnInteger32* errorIndex);
AGENT_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* genericTrap,
                                    AsnInteger32* specificTrap, AsnTimeticks* timeStamp, SnmpVarBindList* bindings);
AGENT_EXPORT void SnmpExtensionClose(void);

#ifdef __cplusplus
}
#endif

#endif /* AGENT_H */
