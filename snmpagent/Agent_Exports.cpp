/* The five functions the SNMP service calls, and the agent's state shared
 * by the service's thread and the poll thread. */
#include "Agent.h"

#include "OS_NamedMutex.h"
#include "OS_Registry.h"
#include "OS_Thread.h"

namespace {

OS_Mutex* g_lock = nullptr;            /* the producer-list lock */
Agent_Producer* g_head = nullptr;      /* guarded by g_lock */
/* Held until the process ends: its existence tells producers that an agent
 * runs, and their replies go only to the account holding it. */
OS_NamedMutex* g_agentMutex = nullptr;
OS_Condition* g_trapEvent = nullptr;   /* handed to the service, never signalled */
Agent_PollContext g_context = {};
uint32_t g_periodMs = 0;               /* test-only override, 0: standard */

} // namespace

extern "C" {

Agent_Producer* Agent_Head(void)
{
    return g_head;
}

void Agent_SetHead(Agent_Producer* head)
{
    g_head = head;
}

int Agent_CreateLock(void)
{
    if (!g_lock)
        g_lock = OS_MutexCreate();
    return g_lock ? 1 : 0;
}

void Agent_DestroyLock(void)
{
    if (g_lock)
        OS_MutexDestroy(g_lock);
    g_lock = nullptr;
}

void Agent_ReleaseProcessResources(void)
{
    /* Unloaded, the library no longer answers: producers must not go on
     * seeing an agent, and nothing of it stays allocated. */
    if (g_agentMutex)
        OS_NamedMutexRelease(g_agentMutex);
    g_agentMutex = nullptr;
    if (g_trapEvent)
        OS_ConditionDestroy(g_trapEvent);
    g_trapEvent = nullptr;
    Agent_DestroyLock();
}

void Agent_Lock(void)
{
    if (g_lock)
        OS_MutexLock(g_lock);
}

void Agent_Unlock(void)
{
    if (g_lock)
        OS_MutexUnlock(g_lock);
}

void Agent_SetPeriodForTest(uint32_t periodMs)
{
    g_periodMs = periodMs;
}

uint32_t Agent_PeriodMs(void)
{
    return g_periodMs ? g_periodMs : AGENT_PERIOD_MS;
}

BOOL SnmpExtensionInit(DWORD, HANDLE* trapEvent, AsnObjectIdentifier* firstView)
{
    Agent_CreateLock();
    if (!g_trapEvent)
        g_trapEvent = OS_ConditionCreate();
    if (trapEvent)
        *trapEvent = g_trapEvent;
    if (firstView)
        *firstView = *Agent_View(); /* static: the service does not free it */
    if (!g_agentMutex) {
        /* The lock file lies in the registry root, which may not exist yet
         * on a fresh machine; making the key makes the root. */
        OS_RegistryCreateKey(AGENT_KEY);
        OS_Error err = 0;
        g_agentMutex = OS_NamedMutexHold(AGENT_MUTEX_NAME, &err);
    }
    return g_agentMutex ? TRUE : FALSE;
}

BOOL SnmpExtensionInitEx(AsnObjectIdentifier*)
{
    if (Agent_PollThreadRunning())
        return FALSE;
    Agent_CreateLock();
    uint32_t port = AGENT_FIRST_CLIENT_PORT;
    if (Agent_FindFreePort(&port, AGENT_LAST_CLIENT_PORT))
        Agent_WriteClientPort(port);
    Agent_BindSocket();
    Agent_FillPollContext(&g_context);
    Agent_StartPollThread(&g_context);
    return FALSE;
}

BOOL SnmpExtensionQuery(BYTE requestType, SnmpVarBindList* bindings, AsnInteger32* errorStatus,
                        AsnInteger32* errorIndex)
{
    return Agent_Query(requestType, bindings, errorStatus, errorIndex);
}

BOOL SnmpExtensionTrap(AsnObjectIdentifier*, AsnInteger32*, AsnInteger32*, AsnTimeticks*, SnmpVarBindList*)
{
    return FALSE;
}

void SnmpExtensionClose(void)
{
    Agent_StopPollThread(&g_context);
    Agent_CloseSocket();
    Agent_DeleteClientPort();
    if (g_context.freeProducerNode)
        Agent_FreeAllProducers(&g_context);
}

} // extern "C"
