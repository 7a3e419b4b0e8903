/* The producer side of the status link: a UDP server on the loopback
 * interface whose port is registered for the monitoring agent, answering
 * every datagram with the owner's status text. */
#ifndef SNMPINTERFACE_H
#define SNMPINTERFACE_H

#include <sys/types.h>

#include <atomic>

#include "OS_Socket.h"
#include "OS_Thread.h"

/* The agent's key, its mutex and the port range of the servers. */
#define QN_AGENT_KEY "SOFTWARE\\Tessaro\\QN_Agent\\CurrentVersion"
#define QN_AGENT_MUTEX "QN_Agent_dll"
#define QN_STATUS_FIRST_PORT 5446
#define QN_STATUS_PORT_LIMIT 10000
#define QN_STATUS_REPLY_SIZE 5000

/* Builds the reply to a request into out (QN_STATUS_REPLY_SIZE bytes) for
 * the owner; returns its length. */
typedef int32_t (*QN_StatusReplyBuilder)(const char* request, char* out, void* owner);

class snmpInterface
{
public:
    snmpInterface(QN_StatusReplyBuilder builder, void* owner);
    ~snmpInterface();

    /* 0 once the server runs; 1000 without the agent, without a free port
     * or without a thread. */
    OS_Error start();
    /* 0, or 1000 when no thread ran. */
    OS_Error stop();
    /* Binds the server socket to the first free loopback port from *port
     * up to limit and keeps it: 0 and the port, or 1000 when none is free. */
    OS_Error findFreePort(int32_t* port, int32_t limit);
    OS_Error registerServer();
    OS_Error unregisterServer();
    /* The agent's "client_port" when it is a whole number 1..65535 in a
     * value owned by the agent's account; else the previous one stays. */
    OS_Error readClientPort();
    /* Opens the server socket again on its port. */
    OS_Error openSocket();
    /* One wait of up to a second and, when a datagram came, its answer;
     * non-zero when the socket must be reopened. */
    OS_Error serveOnce();
    static int threadMain(void* self);

    int32_t getServerPort() const { return m_serverPort; }
    int32_t getClientPort() const { return m_clientPort; }
    bool isRunning() const { return m_running.load(); }

    snmpInterface(const snmpInterface&) = delete;
    snmpInterface& operator=(const snmpInterface&) = delete;

private:
    OS_Thread* m_thread = nullptr;
    /* The agent's account, learnt from its mutex: only a client port it
     * wrote is served. */
    uid_t m_agentOwner = 0;
    bool m_agentFound = false;
    /* Only the value this server wrote is deleted: another producer may
     * own a value of the same port after a failed start. */
    bool m_registered = false;
    std::atomic<bool> m_running{false};
    int32_t m_serverPort = QN_STATUS_FIRST_PORT;
    int32_t m_clientPort = 0; /* 0: none read yet, nothing is sent */
    void* m_owner;
    QN_StatusReplyBuilder m_builder;
    OS_Socket* m_socket = nullptr; /* used by the server thread once it runs */
};

#endif /* SNMPINTERFACE_H */
