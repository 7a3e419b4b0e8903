// Helpers of the agent's tests: a private registry root, identifiers and
// binding lists built from dotted text, a scripted polling context (ports
// and answers given by the test) and producers played on loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Agent.h"
#include "OS_Registry.h"
#include "QM_TestSupport.h"

namespace agenttest {

inline AsnObjectIdentifier oid(const std::vector<UINT>& arcs)
{
    AsnObjectIdentifier id{static_cast<UINT>(arcs.size()), nullptr};
    if (!arcs.empty()) {
        id.ids = static_cast<UINT*>(SnmpUtilMemReAlloc(nullptr, static_cast<UINT>(arcs.size() * sizeof(UINT))));
        std::memcpy(id.ids, arcs.data(), arcs.size() * sizeof(UINT));
    }
    return id;
}

inline std::vector<UINT> arcsOf(const AsnObjectIdentifier& id)
{
    return std::vector<UINT>(id.ids, id.ids + id.idLength);
}

inline std::string dotted(const AsnObjectIdentifier& id)
{
    std::string s;
    for (UINT i = 0; i < id.idLength; ++i)
        s += "." + std::to_string(id.ids[i]);
    return s;
}

// view.1.1.column.port, and prefixes of it.
inline std::vector<UINT> variableArcs(UINT column, UINT port)
{
    return {1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3, 1, 1, column, port};
}

inline std::vector<UINT> viewArcs()
{
    return {1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 3};
}

inline std::vector<UINT> pastViewArcs()
{
    return {1, 3, 6, 1, 4, 1, AGENT_ENTERPRISE, 4};
}

// A request's binding list; frees what the agent left, as the service does.
class Bindings
{
public:
    explicit Bindings(const std::vector<std::vector<UINT>>& names)
    {
        m_list.len = static_cast<UINT>(names.size());
        m_list.list = static_cast<SnmpVarBind*>(calloc(names.size() ? names.size() : 1, sizeof(SnmpVarBind)));
        for (size_t i = 0; i < names.size(); ++i) {
            m_list.list[i].name = oid(names[i]);
            m_list.list[i].value.asnType = ASN_NULL;
        }
    }
    ~Bindings()
    {
        for (UINT i = 0; i < m_list.len; ++i) {
            SnmpVarBind& b = m_list.list[i];
            SnmpUtilOidFree(&b.name);
            if (b.value.asnType == ASN_OCTETSTRING && b.value.asnValue.string.dynamic)
                SnmpUtilMemFree(b.value.asnValue.string.stream);
        }
        free(m_list.list);
    }
    SnmpVarBindList* list() { return &m_list; }
    SnmpVarBind& operator[](size_t i) { return m_list.list[i]; }
    std::string text(size_t i)
    {
        const AsnOctetString& s = m_list.list[i].value.asnValue.string;
        return std::string(reinterpret_cast<const char*>(s.stream), s.length);
    }

    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;

private:
    SnmpVarBindList m_list{};
};

struct QueryResult {
    BOOL result = FALSE;
    AsnInteger32 status = -1;
    AsnInteger32 index = -1;
};

inline QueryResult query(BYTE type, Bindings& b)
{
    QueryResult r;
    r.result = SnmpExtensionQuery(type, b.list(), &r.status, &r.index);
    return r;
}

// Scripted producers: the ports a cycle reads and the answer each gives
// (absent: silent). One instance at a time (the operations are plain
// function pointers).
class ScriptedProducers
{
public:
    ScriptedProducers()
    {
        s_current = this;
        Agent_FillPollContext(&m_context);
        m_context.readProducerPorts = [](uint32_t* ports) {
            int n = 0;
            for (uint32_t p : s_current->ports)
                if (n < AGENT_MAX_PORTS)
                    ports[n++] = p;
            return n;
        };
        /* Scripted ports have no socket behind them. */
        m_context.producerPortHeld = [](uint32_t) { return 1; };
        m_context.askProducer = [](Agent_Producer* producer) {
            auto it = s_current->answers.find(producer->port);
            if (it == s_current->answers.end())
                return 0;
            Agent_ParseReply(it->second.c_str(), producer->values);
            return 1;
        };
    }
    ~ScriptedProducers()
    {
        Agent_FreeAllProducers(&m_context);
        s_current = nullptr;
    }
    void cycle() { Agent_PollCycle(&m_context, 0); }
    Agent_PollContext* context() { return &m_context; }

    std::vector<uint32_t> ports;
    std::map<uint32_t, std::string> answers;

private:
    Agent_PollContext m_context{};
    static inline ScriptedProducers* s_current = nullptr;
};

// The ports of the ring from its head.
inline std::vector<uint32_t> ringPorts()
{
    std::vector<uint32_t> out;
    Agent_Producer* head = Agent_Head();
    if (!head)
        return out;
    Agent_Producer* p = head;
    do {
        out.push_back(p->port);
        p = p->next;
    } while (p != head && out.size() < 1000);
    return out;
}

inline Agent_Producer* producerOf(uint32_t port)
{
    Agent_Producer* head = Agent_Head();
    if (!head)
        return nullptr;
    Agent_Producer* p = head;
    do {
        if (p->port == port)
            return p;
        p = p->next;
    } while (p != head);
    return nullptr;
}

// A status text as the producer writes it: numbers and quoted texts, each
// followed by ':'. Fields in record order; a stream's fields follow.
inline std::string statusText(uint32_t cpu, const std::vector<std::string>& texts, uint32_t clipSize,
                              uint32_t totalBitRate, uint32_t streamCount, bool withStreams = true)
{
    std::string s = std::to_string(cpu) + ":";
    for (size_t i = 0; i < 10; ++i)
        s += "\"" + (i < texts.size() ? texts[i] : std::string()) + "\":";
    s += std::to_string(clipSize) + ":" + std::to_string(totalBitRate) + ":" + std::to_string(streamCount) + ":";
    if (!withStreams)
        return s;
    for (int stream = 0; stream < AGENT_STREAM_COUNT; ++stream) {
        const std::string n = std::to_string(stream);
        s += "\"aname" + n + "\":\"aid" + n + "\":";
        for (int k = 0; k < 4; ++k)
            s += std::to_string(1000 * stream + 10 + k) + ":";
        s += "\"vname" + n + "\":\"vid" + n + "\":";
        for (int k = 0; k < 8; ++k)
            s += std::to_string(1000 * stream + 20 + k) + ":";
    }
    return s;
}

// A UDP socket on 127.0.0.1: at a given port, or one the system picks (0).
class Udp
{
public:
    explicit Udp(int port = 0)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Udp()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    int port() const { return m_port; }
    int fd() const { return m_fd; }
    void sendTo(int to, const std::string& bytes)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(to));
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within timeoutMs and its sender's port; false after
    // the time.
    bool receive(std::string* bytes, int* from, int timeoutMs)
    {
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[70000];
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0)
            return false;
        if (bytes)
            bytes->assign(buffer, static_cast<size_t>(n));
        if (from)
            *from = ntohs(a.sin_port);
        return true;
    }

    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

private:
    int m_fd = -1;
    int m_port = 0;
};

// A producer played on a socket of its own port: each request is answered
// by the reply function's result (empty: no answer), sent from that port to
// the agent's port.
class PlayedProducer
{
public:
    using Reply = std::function<std::string(int requestNumber)>;

    // Binds the first free port from `from` up.
    PlayedProducer(int from, Reply reply) : m_reply(std::move(reply))
    {
        for (int p = from; p <= static_cast<int>(AGENT_LAST_PRODUCER_PORT) && !m_socket; ++p) {
            auto s = std::make_unique<Udp>(p);
            if (s->ok())
                m_socket = std::move(s);
        }
        if (m_socket)
            m_thread = std::thread([this] { serve(); });
    }
    ~PlayedProducer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool ok() const { return m_socket != nullptr; }
    int port() const { return m_socket ? m_socket->port() : 0; }
    int requests() const { return m_requests.load(); }
    Udp& socket() { return *m_socket; }

private:
    void serve()
    {
        while (!m_stop) {
            std::string request;
            if (!m_socket->receive(&request, nullptr, 50))
                continue;
            const int n = m_requests++;
            const std::string answer = m_reply(n);
            const uint32_t agentPort = Agent_SocketPort();
            if (!answer.empty() && agentPort)
                m_socket->sendTo(static_cast<int>(agentPort), answer);
        }
    }

    Reply m_reply;
    std::unique_ptr<Udp> m_socket;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
};

// Each test in its own registry root; the agent's socket and producers are
// cleaned up whatever the test did.
class AgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = std::make_unique<qmtest::TempDir>("qn_agent");
        ASSERT_FALSE(m_root->path().empty());
        OS_RegistrySetRootForTest(m_root->path().c_str());
        keyPath = m_root->path() + "/SOFTWARE/Tessaro/QN_Agent/CurrentVersion";
        Agent_CreateLock();
    }
    void TearDown() override
    {
        SnmpExtensionClose();
        Agent_CloseSocket();
        OS_RegistrySetRootForTest(nullptr);
        m_root.reset();
    }
    void registerValue(const std::string& name, const std::string& data)
    {
        ASSERT_EQ(0u, OS_RegistryCreateKey(AGENT_KEY));
        ASSERT_EQ(0u, OS_RegistrySetString(AGENT_KEY, name.c_str(), data.c_str()));
    }
    void registerProducer(int port) { registerValue("server." + std::to_string(port), std::to_string(port)); }
    void unregisterProducer(int port) { OS_RegistryDeleteValue(AGENT_KEY, ("server." + std::to_string(port)).c_str()); }

    std::unique_ptr<qmtest::TempDir> m_root;
    std::string keyPath;
};

}  // namespace agenttest
