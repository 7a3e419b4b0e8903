// Thin IPv4 socket layer over BSD sockets. Every failing call logs its
// warning with the Winsock number of the failure and returns the socket
// code of that number, so callers see the same codes on every platform.
#include "OS_Socket.h"

#include "OS_Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(OS_Socket) == 20, "OS_Socket keeps its five fields in natural alignment");

namespace {

constexpr int kWouldBlock = 10035;  // WSAEWOULDBLOCK
constexpr uint32_t kFirstMulticast = 0xE0000000u;  // 224.0.0.0
constexpr uint32_t kLastMulticast = 0xEFFFFFFFu;   // 239.255.255.255

// The common failure pattern: Winsock number of errno, a warning with it,
// its socket code.
OS_Error failWithErrno(int line, const char* format)
{
    int wsa = OS_SocketErrnoToWSAError(errno);
    OS_LogWarning(nullptr, __FILE__, line, format, wsa);
    return socket_errFromWSAError(wsa);
}

OS_Error socket_new(OS_Socket** sockp)
{
    if (*sockp != nullptr) {
        OS_Assert(__FILE__, __LINE__, "*sockp == NULL");
        return OS_ERR_INTERNAL;
    }
    auto* sock = static_cast<OS_Socket*>(std::malloc(sizeof(OS_Socket)));
    if (!sock)
        return OS_ERR_OUT_OF_MEMORY;
    sock->handle = OS_INVALID_SOCKET;
    sock->remoteAddress = 0;
    sock->remotePort = 0;
    sock->localAddress = 0;
    sock->localPort = 0;
    *sockp = sock;
    return 0;
}

OS_Error socket_open(int type, OS_Socket** sockp)
{
    OS_Error err = socket_new(sockp);
    if (err)
        return err;
    OS_Socket* sock = *sockp;
    sock->handle = socket(AF_INET, type == OS_SOCKET_STREAM ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (sock->handle < 0) {
        sock->handle = OS_INVALID_SOCKET;
        err = failWithErrno(__LINE__, "socket() failed: %d");
    } else {
        int flags = fcntl(sock->handle, F_GETFL, 0);
        if (flags < 0 || fcntl(sock->handle, F_SETFL, flags | O_NONBLOCK) < 0)
            err = failWithErrno(__LINE__, "ioctl() failed to make socket non-blocking: %d");
    }
    if (err) {
        OS_SocketClose(sock);
        *sockp = nullptr;
    }
    return err;
}

sockaddr_in makeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

}  // namespace

extern "C" {

OS_Error OS_SocketOpen(int type, uint32_t localAddress, uint16_t localPort, Bool8 reuse,
                       OS_Socket** sockp)
{
    if (!sockp) {
        OS_Assert(__FILE__, __LINE__, "sockp != NULL");
        return OS_ERR_NULL_POINTER;
    }
    OS_Error err = socket_open(type, sockp);
    if (err)
        return err;
    if (reuse)
        OS_SocketSetReuseAddress(*sockp, reuse);
    err = OS_SocketBind(*sockp, localAddress, localPort);
    if (err) {
        OS_SocketClose(*sockp);
        *sockp = nullptr;
    }
    return err;
}

OS_Error OS_SocketOpenAnyAddress(int type, uint16_t localPort, OS_Socket** sockp)
{
    return OS_SocketOpen(type, 0, localPort, 0, sockp);
}

OS_Error OS_SocketBind(OS_Socket* sock, uint32_t address, uint16_t port)
{
    if (!sock) {
        OS_Assert(__FILE__, __LINE__, "sock != NULL");
        return OS_ERR_NULL_POINTER;
    }
    sockaddr_in sa = makeAddress(address, port);
    if (bind(sock->handle, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return failWithErrno(__LINE__, "bind() failed: %d");
    sock->localAddress = sa.sin_addr.s_addr;
    sock->localPort = sa.sin_port;
    return 0;
}

OS_Error OS_SocketConnect(OS_Socket* sock, uint32_t address, uint16_t port)
{
    if (!sock) {
        OS_Assert(__FILE__, __LINE__, "sock != NULL");
        return OS_ERR_NULL_POINTER;
    }
    sockaddr_in sa = makeAddress(address, port);
    sock->remoteAddress = sa.sin_addr.s_addr;
    sock->remotePort = sa.sin_port;
    if (address == 0) {
        OS_LogError("OS_Socket", __FILE__, __LINE__,
                    "Try to connect socket to unspecified remote Host !!!");
        return OS_ERR_INTERNAL;
    }
    if (connect(sock->handle, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (OS_SocketErrnoToWSAError(errno) == kWouldBlock)
            return 0;  // a non-blocking connect still in progress
        return failWithErrno(__LINE__, "connect() failed: %d");
    }
    return 0;
}

OS_Error OS_SocketConnectToHost(OS_Socket* sock, const char* host, uint16_t port)
{
    if (!host) {
        OS_LogError("OS_Socket", __FILE__, __LINE__,
                    "Try to connect socket to unspecified remote Host !!!");
        return OS_ERR_INTERNAL;
    }
    uint32_t address = 0;
    OS_Error err = OS_SocketResolveHostName(host, &address);
    if (err)
        return err;
    return OS_SocketConnect(sock, address, port);
}

OS_Error OS_SocketClose(OS_Socket* sock)
{
    if (!sock) {
        OS_Assert(__FILE__, __LINE__, "sock != NULL");
        return OS_ERR_NULL_POINTER;
    }
    if (sock->handle != OS_INVALID_SOCKET && close(sock->handle) != 0) {
        int wsa = OS_SocketErrnoToWSAError(errno);
        if (wsa != kWouldBlock)
            OS_LogWarning(nullptr, __FILE__, __LINE__, "socket close failed: %d", wsa);
    }
    std::free(sock);
    return 0;
}

OS_Error OS_SocketGetLocalAddress(OS_Socket* sock, uint32_t* address)
{
    if (!sock) {
        OS_Assert(__FILE__, __LINE__, "sock != NULL");
        return OS_ERR_NULL_POINTER;
    }
    if (!address) {
        OS_Assert(__FILE__, __LINE__, "addrp != NULL");
        return OS_ERR_NULL_POINTER;
    }
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (getsockname(sock->handle, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return failWithErrno(__LINE__, "getsockname() failed: %d");
    *address = ntohl(sa.sin_addr.s_addr);
    return 0;
}

OS_Error OS_SocketResolveHostName(const char* name, uint32_t* address)
{
    if (!name) {
        OS_Assert(__FILE__, __LINE__, "hostname != NULL");
        return OS_ERR_NULL_POINTER;
    }
    if (!address) {
        OS_Assert(__FILE__, __LINE__, "addrp != NULL");
        return OS_ERR_NULL_POINTER;
    }
    in_addr dotted;
    if (inet_aton(name, &dotted)) {
        *address = ntohl(dotted.s_addr);
        return 0;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    int gai = getaddrinfo(name, nullptr, &hints, &result);
    if (gai != 0 || !result) {
        int wsa = gai != 0 ? OS_SocketGaiErrorToWSAError(gai) : 11001;
        OS_LogWarning(nullptr, __FILE__, __LINE__, "gethostbyname(\"%s\") failed: %d", name, wsa);
        return socket_errFromWSAError(wsa);
    }
    *address = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
    return 0;
}

OS_Error OS_AddressToString(uint32_t address, char** str)
{
    if (!str)
        return OS_ERR_NULL_POINTER;
    if (*str != nullptr)
        OS_Assert(__FILE__, __LINE__, "*str == NULL");
    char* text = static_cast<char*>(std::malloc(16));
    if (!text)
        return OS_ERR_OUT_OF_MEMORY;
    std::snprintf(text, 16, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    *str = text;
    return 0;
}

OS_Error OS_StringToAddress(const char* str, uint32_t* address)
{
    if (!str || !address)
        return OS_ERR_NULL_POINTER;
    *address = ntohl(inet_addr(str));
    return 0;
}

Bool8 OS_IsMulticastAddress(uint32_t address)
{
    return address >= kFirstMulticast && address <= kLastMulticast;
}

Bool8 OS_IsMulticastAddressString(const char* str)
{
    if (!str)
        return 0;
    if (std::strncmp(str, "ff", 2) == 0)
        return 1;
    return OS_IsMulticastAddress(ntohl(inet_addr(str)));
}

void OS_SocketSetReuseAddress(OS_Socket* sock, Bool8 flag)
{
    if (!sock) {
        OS_Assert(__FILE__, __LINE__, "sock != NULL");
        return;
    }
    if (!flag)
        return;
    int on = 1;
    if (setsockopt(sock->handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        int wsa = OS_SocketErrnoToWSAError(errno);
        OS_LogWarning(nullptr, __FILE__, __LINE__, "setsockopt() to set reuse address: %d", wsa);
    }
    // The reuse-port option of the socket level; not every system has it.
    (void)setsockopt(sock->handle, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
}

OS_Error OS_SocketDatagramPortHeld(uint32_t address, uint16_t port, Bool8* held)
{
    if (!held) {
        OS_Assert(__FILE__, __LINE__, "held != NULL");
        return OS_ERR_NULL_POINTER;
    }
    *held = 0;
    const int handle = socket(AF_INET, SOCK_DGRAM, 0);
    if (handle < 0)
        return socket_errFromWSAError(OS_SocketErrnoToWSAError(errno));
    sockaddr_in sa = makeAddress(address, port);
    OS_Error err = 0;
    if (bind(handle, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno == EADDRINUSE)
            *held = 1;
        else
            err = socket_errFromWSAError(OS_SocketErrnoToWSAError(errno));
    }
    close(handle);
    return err;
}

}  // extern "C"

extern "C" {

OS_Error OS_SocketSendTo(OS_Socket* sock, uint32_t address, uint16_t port, const void* data, uint32_t length,
                         uint32_t* sent)
{
    if (!sock || (!data && length)) {
        OS_Assert(__FILE__, __LINE__, "sock != NULL");
        return OS_ERR_NULL_POINTER;
    }
    sockaddr_in sa = makeAddress(address, port);
    const ssize_t n = sendto(sock->handle, data, length, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n < 0)
        return failWithErrno(__LINE__, "sendto() failed: %d");
    if (sent)
        *sent = static_cast<uint32_t>(n);
    return 0;
}

OS_Error OS_SocketReceiveFrom(OS_Socket* sock, void* buffer, uint32_t size, uint32_t* received,
                              uint32_t* address, uint16_t* port, Bool8* truncated)
{
    if (!sock || !buffer || !received) {
        OS_Assert(__FILE__, __LINE__, "sock != NULL");
        return OS_ERR_NULL_POINTER;
    }
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    std::memset(&sa, 0, sizeof sa);
    /* MSG_TRUNC makes the call answer the datagram's whole length. */
    const ssize_t n = recvfrom(sock->handle, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return OS_ERR_SOCKET_WOULD_BLOCK;
        return failWithErrno(__LINE__, "recvfrom() failed: %d");
    }
    *received = static_cast<uint32_t>(n) > size ? size : static_cast<uint32_t>(n);
    if (truncated)
        *truncated = static_cast<uint32_t>(n) > size ? 1 : 0;
    if (address)
        *address = ntohl(sa.sin_addr.s_addr);
    if (port)
        *port = ntohs(sa.sin_port);
    return 0;
}

OS_Error OS_SocketWaitReadable(OS_Socket* sock, uint32_t timeoutMs, Bool8* ready)
{
    if (!sock || !ready) {
        OS_Assert(__FILE__, __LINE__, "sock != NULL");
        return OS_ERR_NULL_POINTER;
    }
    *ready = 0;
    pollfd p;
    p.fd = sock->handle;
    p.events = POLLIN;
    p.revents = 0;
    const int n = poll(&p, 1, static_cast<int>(timeoutMs));
    if (n < 0) {
        if (errno == EINTR)
            return 0;
        return failWithErrno(__LINE__, "select() failed: %d");
    }
    if (n > 0 && (p.revents & POLLNVAL))
        return socket_errFromWSAError(10038); /* not a socket */
    *ready = n > 0 ? 1 : 0;
    return 0;
}

}  // extern "C"

