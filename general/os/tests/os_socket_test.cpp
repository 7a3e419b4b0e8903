// Socket layer on the loopback interface only.
#include "OS_Socket.h"
#include "os_sys_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A plain listening socket on 127.0.0.1 with a port chosen by the system.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(kLoopback);
        socklen_t len = sizeof sa;
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            port = ntohs(sa.sin_port);
    }
    ~Listener() { close(fd); }
};

TEST(Socket, NonBlockingConnectToLoopbackListener)
{
    Listener listener;
    ASSERT_NE(listener.port, 0);
    OS_Socket* sock = nullptr;
    ASSERT_EQ(OS_SocketOpenAnyAddress(OS_SOCKET_STREAM, 0, &sock), 0u);
    ASSERT_NE(sock, nullptr);
    EXPECT_NE(sock->handle, OS_INVALID_SOCKET);
    EXPECT_EQ(OS_SocketConnect(sock, kLoopback, listener.port), 0u);
    EXPECT_EQ(sock->remoteAddress, htonl(kLoopback));
    EXPECT_EQ(sock->remotePort, htons(listener.port));

    // The connection completes and the listener accepts it.
    pollfd p{listener.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    int accepted = accept(listener.fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    close(accepted);

    uint32_t local = 0;
    EXPECT_EQ(OS_SocketGetLocalAddress(sock, &local), 0u);
    EXPECT_EQ(local, kLoopback);
    EXPECT_EQ(OS_SocketClose(sock), 0u);
}

TEST(Socket, ConnectToHostByNameAndDottedText)
{
    Listener listener;
    ASSERT_NE(listener.port, 0);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        OS_Socket* sock = nullptr;
        ASSERT_EQ(OS_SocketOpenAnyAddress(OS_SOCKET_STREAM, 0, &sock), 0u);
        EXPECT_EQ(OS_SocketConnectToHost(sock, host, listener.port), 0u) << host;
        EXPECT_EQ(sock->remoteAddress, htonl(kLoopback)) << host;
        OS_SocketClose(sock);
    }
}

TEST(Socket, DatagramBoundToLoopbackRecordsItsAddress)
{
    OS_Socket* sock = nullptr;
    ASSERT_EQ(OS_SocketOpen(2, kLoopback, 0, 1, &sock), 0u);
    EXPECT_EQ(sock->localAddress, htonl(kLoopback));
    int type = 0;
    socklen_t len = sizeof type;
    ASSERT_EQ(getsockopt(sock->handle, SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_DGRAM);
    int reuse = 0;
    len = sizeof reuse;
    ASSERT_EQ(getsockopt(sock->handle, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
    EXPECT_NE(reuse, 0);
    OS_SocketClose(sock);
}

TEST(Socket, UnspecifiedRemoteIsRefusedAndLogged)
{
    os_test::LogWatcher log;
    OS_Socket* sock = nullptr;
    ASSERT_EQ(OS_SocketOpenAnyAddress(OS_SOCKET_STREAM, 0, &sock), 0u);
    EXPECT_EQ(OS_SocketConnect(sock, 0, 80), 1000u);
    EXPECT_EQ(OS_SocketConnectToHost(sock, nullptr, 80), 1000u);
    OS_SocketClose(sock);
    const std::string text = log.newText();
    const std::string line = "[error:OS_Socket] Try to connect socket to unspecified remote Host !!!\n";
    size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(line, first + 1), std::string::npos) << "both refusals log";
}

TEST(Socket, PortInUseGivesItsCodeAndWarning)
{
    Listener listener;
    ASSERT_NE(listener.port, 0);
    os_test::LogWatcher log;
    OS_Socket* sock = nullptr;
    EXPECT_EQ(OS_SocketOpen(OS_SOCKET_STREAM, kLoopback, listener.port, 0, &sock), 0xA0005u);
    EXPECT_EQ(sock, nullptr);
    EXPECT_TRUE(log.contains("[warning:?] bind() failed: 10048\n")) << log.newText();
}

// A datagram port counts as held whether its socket was bound plainly, with
// the reuse options (as a status link reopens its port), or on every
// address; a free port does not; nothing is logged either way.
TEST(Socket, DatagramPortHeldTellsABoundPortFromAFreeOne)
{
    os_test::LogWatcher log;
    for (const Bool8 reuse : {Bool8(0), Bool8(1)}) {
        for (const uint32_t address : {kLoopback, 0u}) {
            OS_Socket* sock = nullptr;
            ASSERT_EQ(OS_SocketOpen(2, address, 0, reuse, &sock), 0u);
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            ASSERT_EQ(getsockname(sock->handle, reinterpret_cast<sockaddr*>(&bound), &length), 0);
            const uint16_t port = ntohs(bound.sin_port);
            ASSERT_NE(port, 0);
            Bool8 held = 0;
            EXPECT_EQ(OS_SocketDatagramPortHeld(kLoopback, port, &held), 0u);
            EXPECT_EQ(held, 1) << "reuse " << int(reuse) << ", address " << address;
            OS_SocketClose(sock);
            EXPECT_EQ(OS_SocketDatagramPortHeld(kLoopback, port, &held), 0u);
            EXPECT_EQ(held, 0) << "after the close";
        }
    }
    EXPECT_EQ(log.newText(), "");
}

TEST(SocketAddress, TextsBothWays)
{
    char* text = nullptr;
    ASSERT_EQ(OS_AddressToString(kLoopback, &text), 0u);
    EXPECT_STREQ(text, "127.0.0.1");
    std::free(text);
    text = nullptr;
    ASSERT_EQ(OS_AddressToString(0xEFFFFFFF, &text), 0u);
    EXPECT_STREQ(text, "239.255.255.255");
    std::free(text);
    EXPECT_EQ(OS_AddressToString(kLoopback, nullptr), 1013u);

    const struct {
        const char* text;
        uint32_t address;
    } cases[] = {{"127.0.0.1", kLoopback}, {"10.1.2.3", 0x0A010203}, {"not an address", 0xFFFFFFFF}};
    for (const auto& c : cases) {
        uint32_t a = 0;
        EXPECT_EQ(OS_StringToAddress(c.text, &a), 0u) << c.text;
        EXPECT_EQ(a, c.address) << c.text;
    }
    uint32_t a = 0;
    EXPECT_EQ(OS_StringToAddress(nullptr, &a), 1013u);
    EXPECT_EQ(OS_SocketResolveHostName("10.1.2.3", &a), 0u);
    EXPECT_EQ(a, 0x0A010203u);
}

TEST(SocketAddress, FailedLookupIsHostNotFound)
{
    os_test::LogWatcher log;
    uint32_t a = 0x12345678;
    // The empty name fails inside the resolver without asking the network.
    EXPECT_EQ(OS_SocketResolveHostName("", &a), 0xA000Eu);
    EXPECT_EQ(a, 0x12345678u);
    EXPECT_TRUE(log.contains("[warning:?] gethostbyname(\"\") failed: 11001\n")) << log.newText();
}

TEST(SocketAddress, MulticastRange)
{
    const struct {
        const char* text;
        bool multicast;
    } cases[] = {{"224.0.0.0", true},        {"239.255.255.255", true}, {"240.0.0.0", false},
                 {"223.255.255.255", false}, {"127.0.0.1", false},      {"ff02::1", true},
                 {"ffzz", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(OS_IsMulticastAddressString(c.text) != 0, c.multicast) << c.text;
        if (c.text[0] != 'f') {
            EXPECT_EQ(OS_IsMulticastAddress(ntohl(inet_addr(c.text))) != 0, c.multicast) << c.text;
        }
    }
}

TEST(SocketErrors, ErrnoReachesTheSocketCodes)
{
    const struct {
        int err;
        int wsa;
        OS_Error code;
    } cases[] = {
        {EAGAIN, 10035, 0xA0002},       {EINPROGRESS, 10035, 0xA0002},
        {EMSGSIZE, 10040, 0xA0003},     {EALREADY, 10037, 0xA0004},
        {EADDRINUSE, 10048, 0xA0005},   {ENETDOWN, 10050, 0xA0006},
        {ENETUNREACH, 10051, 0xA0007},  {ENETRESET, 10052, 0xA0008},
        {ECONNRESET, 10054, 0xA0009},   {ENOTCONN, 10057, 0xA000A},
        {ETIMEDOUT, 10060, 0xA000B},    {ECONNREFUSED, 10061, 0xA000C},
        {ENOBUFS, 10055, 0xA000D},      {EADDRNOTAVAIL, 10049, 0xA000F},
        {EMFILE, 10024, 0xA0010},       {EACCES, 10013, 0xA0201},
        {EINVAL, 10022, 0xA01F4 + 22},  {EHOSTUNREACH, 10065, 0xA01F4 + 65},
        // No socket meaning: outside the Winsock range, "internal".
        {ENOENT, -1, 0xA0001},          {0, -1, 0xA0001},
    };
    for (const auto& c : cases) {
        int wsa = OS_SocketErrnoToWSAError(c.err);
        EXPECT_EQ(wsa, c.wsa) << "errno " << c.err;
        EXPECT_EQ(socket_errFromWSAError(wsa), c.code) << "errno " << c.err;
    }
    EXPECT_EQ(socket_errFromWSAError(OS_SocketGaiErrorToWSAError(EAI_NONAME)), 0xA000Eu);
}

}  // namespace
