/* The status link's UDP server. The port is bound once and that very
 * socket serves: a port probed, closed and bound again later could be
 * taken in between by another process, which would then read the status. */
#include "snmpInterface.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "OS_Log.h"
#include "OS_NamedMutex.h"
#include "OS_Registry.h"
#include "OS_Time.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

/* A whole decimal number 1..65535, else 0. */
int32_t parsePort(const char* text)
{
    if (!text || !*text)
        return 0;
    int32_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + (*p - '0');
        if (value > 65535)
            return 0;
    }
    return value;
}

} // namespace

snmpInterface::snmpInterface(QN_StatusReplyBuilder builder, void* owner) : m_owner(owner), m_builder(builder) {}

snmpInterface::~snmpInterface()
{
    if (m_running.load() || m_thread)
        stop();
    if (m_socket)
        OS_SocketClose(m_socket);
}

OS_Error snmpInterface::start()
{
    /* 1 */
    uid_t owner = 0;
    const int probe = OS_NamedMutexProbe(QN_AGENT_MUTEX, &owner);
    if (probe != 0) {
        OS_LogWarning("snmpInterface", __FILE__, __LINE__, "snmpInterface, No SNMP Agent, interface not started \n");
        OS_LogWarning("snmpInterface", __FILE__, __LINE__, "OpenMutex error: %d\n", probe);
        return OS_ERR_INTERNAL;
    }
    m_agentOwner = owner;
    m_agentFound = true;
    /* 2 */
    if (findFreePort(&m_serverPort, QN_STATUS_PORT_LIMIT) != 0) {
        OS_LogWarning("snmpInterface", __FILE__, __LINE__, "snmpInterface, no free port from %d to %d\n",
                      QN_STATUS_FIRST_PORT, QN_STATUS_PORT_LIMIT);
        return OS_ERR_INTERNAL;
    }
    /* 3 */
    registerServer();
    /* 4 */
    m_running.store(true);
    m_thread = OS_ThreadCreate(threadMain, this, OS_THREAD_PRIORITY_NORMAL);
    if (!m_thread) {
        m_running.store(false);
        unregisterServer();
        OS_SocketClose(m_socket);
        m_socket = nullptr;
        return OS_ERR_INTERNAL;
    }
    return 0;
}

OS_Error snmpInterface::stop()
{
    m_running.store(false);
    m_agentFound = false;
    unregisterServer();
    if (!m_thread)
        return OS_ERR_INTERNAL;
    OS_ThreadDestroy(m_thread); /* joins: the thread ends after its current wait */
    m_thread = nullptr;
    if (m_socket) {
        OS_SocketClose(m_socket);
        m_socket = nullptr;
    }
    return 0;
}

OS_Error snmpInterface::findFreePort(int32_t* port, int32_t limit)
{
    if (m_socket) {
        OS_SocketClose(m_socket);
        m_socket = nullptr;
    }
    for (int32_t p = *port; p <= limit; ++p) {
        OS_Socket* sock = nullptr;
        if (OS_SocketOpen(0, kLoopback, static_cast<uint16_t>(p), 0, &sock) == 0) {
            m_socket = sock;
            *port = p;
            return 0;
        }
    }
    return OS_ERR_INTERNAL;
}

OS_Error snmpInterface::registerServer()
{
    char name[32], value[16];
    snprintf(name, sizeof name, "server.%d", m_serverPort);
    snprintf(value, sizeof value, "%d", m_serverPort);
    OS_Error err = OS_RegistryCreateKey(QN_AGENT_KEY);
    if (err == 0)
        err = OS_RegistrySetString(QN_AGENT_KEY, name, value);
    m_registered = err == 0;
    return err;
}

OS_Error snmpInterface::unregisterServer()
{
    if (!m_registered)
        return 0;
    m_registered = false;
    char name[32];
    snprintf(name, sizeof name, "server.%d", m_serverPort);
    return OS_RegistryDeleteValue(QN_AGENT_KEY, name);
}

OS_Error snmpInterface::readClientPort()
{
    char text[32];
    uid_t owner = 0;
    const OS_Error err = OS_RegistryGetString(QN_AGENT_KEY, "client_port", text, sizeof text, &owner);
    if (err != 0)
        return err;
    /* In a key every account may write, any account could point the
     * replies at itself: only the agent's own value counts. */
    if (!m_agentFound || owner != m_agentOwner)
        return OS_ERR_BAD_PARAMETER;
    const int32_t port = parsePort(text);
    if (port == 0)
        return OS_ERR_BAD_PARAMETER;
    m_clientPort = port;
    return 0;
}

OS_Error snmpInterface::openSocket()
{
    if (m_socket) {
        OS_SocketClose(m_socket);
        m_socket = nullptr;
    }
    OS_Socket* sock = nullptr;
    const OS_Error err = OS_SocketOpen(0, kLoopback, static_cast<uint16_t>(m_serverPort), 1, &sock);
    if (err == 0)
        m_socket = sock;
    return err;
}

OS_Error snmpInterface::serveOnce()
{
    if (!m_socket)
        return OS_ERR_NOT_READY;
    /* 1 */
    Bool8 ready = 0;
    OS_Error err = OS_SocketWaitReadable(m_socket, 1000, &ready);
    if (err != 0)
        return err;
    if (!ready)
        return 0;
    /* 2 */
    std::vector<char> request(QN_STATUS_REPLY_SIZE + 1, 0);
    uint32_t received = 0;
    err = OS_SocketReceiveFrom(m_socket, request.data(), QN_STATUS_REPLY_SIZE, &received, nullptr, nullptr, nullptr);
    if (err == OS_ERR_SOCKET_WOULD_BLOCK)
        return 0;
    if (err != 0)
        return err;
    request[received] = 0;
    /* 3 */
    std::vector<char> reply(QN_STATUS_REPLY_SIZE, 0);
    const int32_t length = m_builder ? m_builder(request.data(), reply.data(), m_owner) : 0;
    /* 4 */
    readClientPort();
    /* 5 */
    if (m_clientPort > 0 && length > 0)
        OS_SocketSendTo(m_socket, kLoopback, static_cast<uint16_t>(m_clientPort), reply.data(),
                        static_cast<uint32_t>(length), nullptr);
    return 0;
}

int snmpInterface::threadMain(void* self)
{
    snmpInterface* server = static_cast<snmpInterface*>(self);
    if (!server->m_socket)
        server->openSocket();
    while (server->m_running.load()) {
        if (server->serveOnce() != 0) {
            OS_Sleep(10);
            server->openSocket();
        }
    }
    return 0;
}
