/* Discovery and polling of the producers. The agent's socket is bound once
 * and kept: a port probed, closed and bound again later could meanwhile be
 * taken by another process, which would then receive every producer's
 * status. An answer counts only when it comes from the asked producer's
 * own port on the loopback interface; whatever else arrives (a late answer
 * of another producer, a stranger's datagram) is read and dropped. */
#include "Agent.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "OS_Registry.h"
#include "OS_Socket.h"
#include "OS_Thread.h"
#include "OS_Time.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;
/* A "server." value's data: at most 11 characters, as the original 12-byte
 * buffer held; the buffer here is one larger to tell a longer value. */
constexpr size_t kPortDataMax = 11;
constexpr uint32_t kWaitSliceMs = 100;

OS_Socket* g_socket = nullptr; /* the poll thread's once it runs */
std::atomic<uint32_t> g_socketPort{0}; /* also read by other threads */
bool g_clientPortWritten = false;

OS_Thread* g_thread = nullptr;
OS_Condition* g_wake = nullptr;       /* cuts the sleep short at shutdown */
std::atomic<int> g_running{0};
std::atomic<int> g_stopping{0};       /* also cuts an answer's wait short */
Agent_PollContext* g_pollContext = nullptr;

/* A whole decimal with optional surrounding white space, else -1. */
long wholeNumber(const char* text)
{
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return -1;
    long value = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + (*p - '0');
        if (value > 100000000L)
            return -1;
        ++p;
    }
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    return *p ? -1 : value;
}

void drainSocket()
{
    char scrap[64];
    uint32_t received = 0;
    while (OS_SocketReceiveFrom(g_socket, scrap, sizeof scrap, &received, nullptr, nullptr, nullptr) == 0) {
    }
}

int ringCount(Agent_Producer* head, Agent_Producer** out, int capacity)
{
    int count = 0;
    if (!head)
        return 0;
    Agent_Producer* p = head;
    do {
        if (count < capacity)
            out[count] = p;
        ++count;
        p = p->next;
    } while (p != head);
    return count;
}

void removeProducer(Agent_PollContext* context, Agent_Producer* node)
{
    if (node->next == node) {
        Agent_SetHead(nullptr);
    } else {
        Agent_Producer* previous = node->previous;
        Agent_Producer* successor = node->next;
        if (Agent_Head() == node)
            Agent_SetHead(successor);
        if (previous == successor)
            Agent_LinkProducerNode(successor, successor, successor);
        else
            Agent_LinkProducerNode(successor, previous, successor->next);
    }
    context->freeProducerNode(node);
    node->port = 0;
    node->previous = nullptr;
    node->next = nullptr;
    free(node);
}

Agent_Producer* createProducer(Agent_PollContext* context, uint32_t port)
{
    Agent_Producer* node = static_cast<Agent_Producer*>(calloc(1, sizeof(Agent_Producer)));
    if (!node)
        return nullptr;
    node->port = port;
    if (!context->buildVariableTable(node)) {
        free(node);
        return nullptr;
    }
    return node;
}

} // namespace

extern "C" {

int Agent_FindFreePort(uint32_t* port, uint32_t limit)
{
    *port = AGENT_FIRST_CLIENT_PORT;
    if (g_socket)
        Agent_CloseSocket();
    for (uint32_t p = AGENT_FIRST_CLIENT_PORT; p <= limit && p <= 65535; ++p) {
        OS_Socket* sock = nullptr;
        if (OS_SocketOpen(0, kLoopback, static_cast<uint16_t>(p), 0, &sock) == 0) {
            g_socket = sock;
            g_socketPort.store(p);
            *port = p;
            return 1;
        }
    }
    return 0;
}

int Agent_WriteClientPort(uint32_t port)
{
    char text[16];
    snprintf(text, sizeof text, "%u", port);
    if (OS_RegistryCreateKey(AGENT_KEY) != 0 || OS_RegistrySetString(AGENT_KEY, AGENT_CLIENT_PORT_VALUE, text) != 0)
        return 0;
    g_clientPortWritten = true;
    return 1;
}

int Agent_DeleteClientPort(void)
{
    /* Only the value this agent wrote: without a bound port it wrote none,
     * and the value may be another agent's. */
    if (!g_clientPortWritten)
        return 0;
    g_clientPortWritten = false;
    return OS_RegistryDeleteValue(AGENT_KEY, AGENT_CLIENT_PORT_VALUE) == 0 ? 1 : 0;
}

int Agent_BindSocket(void)
{
    /* The socket layer's datagram sockets are non-blocking already. */
    return g_socket ? 1 : 0;
}

void Agent_CloseSocket(void)
{
    if (g_socket)
        OS_SocketClose(g_socket);
    g_socket = nullptr;
    g_socketPort.store(0);
}

uint32_t Agent_SocketPort(void)
{
    return g_socketPort.load();
}

void Agent_SortPorts(uint32_t* ports, int count)
{
    if (ports && count > 1)
        std::sort(ports, ports + count);
}

int Agent_ReadProducerPorts(uint32_t* ports)
{
    int count = 0;
    char name[1000];
    for (int index = 0; count < AGENT_MAX_PORTS; ++index) {
        if (OS_RegistryEnumValue(AGENT_KEY, index, name, sizeof name) != 0)
            break;
        if (strncmp(name, AGENT_SERVER_PREFIX, strlen(AGENT_SERVER_PREFIX)) != 0)
            continue;
        char data[kPortDataMax + 2];
        if (OS_RegistryGetString(AGENT_KEY, name, data, sizeof data, nullptr) != 0)
            continue; /* gone since the enumeration */
        if (strlen(data) > kPortDataMax)
            continue;
        const long port = wholeNumber(data);
        if (port < static_cast<long>(AGENT_FIRST_PRODUCER_PORT) || port > static_cast<long>(AGENT_LAST_PRODUCER_PORT))
            continue;
        ports[count++] = static_cast<uint32_t>(port);
    }
    return count;
}

int Agent_ProducerPortHeld(uint32_t port)
{
    if (port == 0 || port > 65535)
        return 1;
    Bool8 held = 1;
    if (OS_SocketDatagramPortHeld(kLoopback, static_cast<uint16_t>(port), &held) != 0)
        return 1;
    return held ? 1 : 0;
}

int Agent_AskProducer(Agent_Producer* producer)
{
    if (!g_socket || producer->port == 0 || producer->port > 65535)
        return 0;
    const uint16_t port = static_cast<uint16_t>(producer->port);
    drainSocket();
    if (OS_SocketSendTo(g_socket, kLoopback, port, "inf", 3, nullptr) != 0)
        return 0;
    std::vector<char> text(AGENT_REPLY_SIZE + 1);
    const SInt64 deadline = OS_GetCurrentTime() + AGENT_ANSWER_WAIT_MS;
    for (;;) {
        const SInt64 left = deadline - OS_GetCurrentTime();
        if (left <= 0 || g_stopping.load())
            return 0;
        Bool8 ready = 0;
        const uint32_t slice = static_cast<uint32_t>(left < kWaitSliceMs ? left : kWaitSliceMs);
        if (OS_SocketWaitReadable(g_socket, slice, &ready) != 0)
            return 0;
        if (!ready)
            continue;
        uint32_t received = 0;
        uint32_t from = 0;
        uint16_t fromPort = 0;
        Bool8 truncated = 0;
        const OS_Error err =
            OS_SocketReceiveFrom(g_socket, text.data(), AGENT_REPLY_SIZE, &received, &from, &fromPort, &truncated);
        if (err == OS_ERR_SOCKET_WOULD_BLOCK)
            continue;
        if (err != 0)
            return 0;
        if (from != kLoopback || fromPort != port)
            continue;
        /* A datagram beyond the 5000 bytes a producer may send does not fit
         * the buffer: a receive error, as the original socket layer reports
         * it, so the producer counts as silent. */
        if (truncated)
            return 0;
        text[received] = 0;
        Agent_Lock();
        Agent_ParseReply(text.data(), producer->values);
        Agent_Unlock();
        return 1;
    }
}

void Agent_ClearProducer(Agent_Producer* producer)
{
    if (producer->values)
        Agent_ClearValues(producer->values);
}

void Agent_MergeProducers(Agent_PollContext* context)
{
    uint32_t ports[AGENT_MAX_PORTS];
    int count = context->readProducerPorts(ports);
    if (count < 0)
        count = 0;
    if (count > AGENT_MAX_PORTS)
        count = AGENT_MAX_PORTS;
    if (count > 0)
        Agent_SortPorts(ports, count);
    /* A producer that was killed or crashed never deleted its "server."
     * value. Nothing can answer on a port that no socket holds, and asking
     * would cost the whole wait for an answer in every cycle: with twenty
     * such values a cycle took 21 s, and the live producers' rows were
     * that old. Such a port is left out as an unregistered one is, so its
     * row goes. The value itself stays: it is the producer's, and a new
     * producer on the same port writes the same name again (deleting it
     * could race with that). Asking a silent producer only every tenth
     * cycle would not do: that cycle would still wait for all of them. */
    if (context->producerPortHeld) {
        int held = 0;
        for (int i = 0; i < count; ++i)
            if (context->producerPortHeld(ports[i]))
                ports[held++] = ports[i];
        count = held;
    }
    Agent_Lock();
    Agent_Producer* existing[AGENT_MAX_PORTS + 1];
    const int known = std::min(ringCount(Agent_Head(), existing, AGENT_MAX_PORTS + 1), AGENT_MAX_PORTS + 1);
    int j = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t port = ports[i];
        if (i > 0 && port == ports[i - 1])
            continue; /* two values naming one port make one producer */
        while (j < known && existing[j]->port < port)
            removeProducer(context, existing[j++]);
        if (j < known && existing[j]->port == port) {
            ++j;
            continue;
        }
        Agent_Producer* node = createProducer(context, port);
        if (!node)
            continue; /* tried again next cycle */
        Agent_Producer* head = Agent_Head();
        if (!head) {
            Agent_SetHead(node);
            Agent_LinkProducerNode(node, node, node);
        } else if (j < known) {
            Agent_Producer* before = existing[j];
            if (before == head)
                Agent_SetHead(node);
            Agent_LinkProducerNode(node, before->previous, before);
        } else {
            Agent_LinkProducerNode(node, head->previous, head);
        }
    }
    while (j < known)
        removeProducer(context, existing[j++]);
    Agent_Unlock();
}

void Agent_PollCycle(Agent_PollContext* context, int stopWhenStopping)
{
    Agent_MergeProducers(context);
    /* Only this thread changes the ring, so it is walked without the lock. */
    Agent_Producer* const head = Agent_Head();
    if (!head)
        return;
    Agent_Producer* p = head;
    do {
        if (stopWhenStopping && g_stopping.load())
            return;
        if (!context->askProducer(p)) {
            Agent_Lock();
            context->clearProducer(p);
            Agent_Unlock();
        }
        p = p->next;
    } while (p != head);
}

void Agent_FreeAllProducers(Agent_PollContext* context)
{
    Agent_Lock();
    while (Agent_Producer* head = Agent_Head())
        removeProducer(context, head);
    Agent_Unlock();
}

int Agent_PollThread(void* arg)
{
    Agent_PollContext* context = static_cast<Agent_PollContext*>(arg);
    while (g_running.load()) {
        Agent_PollCycle(context, 1);
        if (!g_running.load())
            break;
        OS_ConditionWaitUntil(g_wake, static_cast<float>(context->periodMs) / 1000.0f);
    }
    return 0;
}

int Agent_StartPollThread(Agent_PollContext* context)
{
    if (g_thread)
        return 1;
    g_wake = OS_ConditionCreate();
    if (!g_wake)
        return 0;
    g_stopping.store(0);
    g_running.store(1);
    g_pollContext = context;
    g_thread = OS_ThreadCreate(Agent_PollThread, context, OS_THREAD_PRIORITY_NORMAL);
    if (!g_thread) {
        g_running.store(0);
        g_pollContext = nullptr;
        OS_ConditionDestroy(g_wake);
        g_wake = nullptr;
        return 0;
    }
    return 1;
}

void Agent_StopPollThread(Agent_PollContext*)
{
    g_running.store(0);
    g_stopping.store(1);
    if (g_thread) {
        OS_ConditionNotify(g_wake);
        OS_ThreadDestroy(g_thread); /* joins */
        g_thread = nullptr;
    }
    if (g_wake)
        OS_ConditionDestroy(g_wake);
    g_wake = nullptr;
    g_pollContext = nullptr;
    g_stopping.store(0);
}

int Agent_PollThreadRunning(void)
{
    return g_thread ? 1 : 0;
}

void Agent_FillPollContext(Agent_PollContext* context)
{
    context->view = *Agent_View();
    context->pastView = *Agent_PastView();
    context->readProducerPorts = Agent_ReadProducerPorts;
    context->producerPortHeld = Agent_ProducerPortHeld;
    context->buildVariableTable = Agent_BuildVariableTable;
    context->askProducer = Agent_AskProducer;
    context->clearProducer = Agent_ClearProducer;
    context->freeProducerNode = Agent_FreeProducerNode;
    context->periodMs = Agent_PeriodMs();
}

} // extern "C"
