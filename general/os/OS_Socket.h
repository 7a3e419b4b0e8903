/* Thin IPv4 socket layer: non-blocking stream and datagram sockets.
 * Addresses and ports cross this interface in host byte order; the record
 * keeps them in network order. Failures are socket codes of OS_Error.h. */
#ifndef OS_SOCKET_H
#define OS_SOCKET_H

#include <stdint.h>

#include "OS_Types.h"
#include "OS_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OS_SOCKET_STREAM 1 /* any other type opens a datagram socket */
#define OS_INVALID_SOCKET (-1)

typedef struct OS_Socket {
    int handle;              /* descriptor, OS_INVALID_SOCKET when none */
    uint32_t remoteAddress;  /* network order */
    uint16_t remotePort;     /* network order */
    uint32_t localAddress;   /* network order */
    uint16_t localPort;      /* network order */
} OS_Socket;

/* Create, optionally set address reuse, bind. *sockp must be null.
 * Returns 0 and the record, or the error (nothing left open). */
OS_Error OS_SocketOpen(int type, uint32_t localAddress, uint16_t localPort, Bool8 reuse,
                       OS_Socket** sockp);
/* OS_SocketOpen on any local address, without reuse. */
OS_Error OS_SocketOpenAnyAddress(int type, uint16_t localPort, OS_Socket** sockp);
/* Returns 0 and records the local address and port, or the error. */
OS_Error OS_SocketBind(OS_Socket* sock, uint32_t address, uint16_t port);
/* Returns 0 (also while a non-blocking connect is in progress), 1000 for
 * address 0, or the error. */
OS_Error OS_SocketConnect(OS_Socket* sock, uint32_t address, uint16_t port);
/* Resolves host (name or dotted text) and connects; 1000 for a null host. */
OS_Error OS_SocketConnectToHost(OS_Socket* sock, const char* host, uint16_t port);
/* Closes the descriptor and frees the record; returns 0. */
OS_Error OS_SocketClose(OS_Socket* sock);
/* Returns 0 and the bound local IPv4 address, or the error. */
OS_Error OS_SocketGetLocalAddress(OS_Socket* sock, uint32_t* address);
/* Dotted text taken as it is, else resolved (first IPv4 address). */
OS_Error OS_SocketResolveHostName(const char* name, uint32_t* address);
/* New dotted text (caller frees); 1013 for a null out pointer, 1001. */
OS_Error OS_AddressToString(uint32_t address, char** str);
/* 0 and the address (0xFFFFFFFF for text that is no address); 1013 for null. */
OS_Error OS_StringToAddress(const char* str, uint32_t* address);
/* 224.0.0.0 to 239.255.255.255. */
Bool8 OS_IsMulticastAddress(uint32_t address);
/* Text beginning with "ff" (IPv6 multicast), else the IPv4 test. */
Bool8 OS_IsMulticastAddressString(const char* str);
/* When flag is set: SO_REUSEADDR (a failure is logged) and SO_REUSEPORT
 * (result ignored). */
void OS_SocketSetReuseAddress(OS_Socket* sock, Bool8 flag);
/* Whether a datagram socket of this machine holds the port on the address
 * (or on every address): a bind without the reuse options is tried and
 * undone at once. 0 and *held, or the error when the answer is not known
 * (no socket to try with, a bind refused for another reason). Logs
 * nothing: a held port is an answer, not a failure. */
OS_Error OS_SocketDatagramPortHeld(uint32_t address, uint16_t port, Bool8* held);

/* Datagrams. SendTo: 0 and *sent, or the error. ReceiveFrom: 0 and the
 * datagram's length (cut to size; *truncated set when it was longer) and
 * its sender (host order; each out pointer but received may be null);
 * OS_ERR_SOCKET_WOULD_BLOCK when nothing waits or the call was
 * interrupted; else the error. */
OS_Error OS_SocketSendTo(OS_Socket* sock, uint32_t address, uint16_t port, const void* data, uint32_t length,
                         uint32_t* sent);
OS_Error OS_SocketReceiveFrom(OS_Socket* sock, void* buffer, uint32_t size, uint32_t* received,
                              uint32_t* address, uint16_t* port, Bool8* truncated);
/* Waits up to timeoutMs for the socket to become readable: 0 and *ready
 * (0 after the time or an interruption), or the error. */
OS_Error OS_SocketWaitReadable(OS_Socket* sock, uint32_t timeoutMs, Bool8* ready);

/* The Winsock number of the same meaning as an errno value (EAGAIN 10035,
 * ECONNREFUSED 10061, ...); an errno without equivalent gives a number
 * outside 10000-11499. Feed the result to socket_errFromWSAError. */
int OS_SocketErrnoToWSAError(int err);
/* Winsock number of a failed getaddrinfo result (EAI_NONAME -> 11001). */
int OS_SocketGaiErrorToWSAError(int gaiError);

/* The machine's IPv4 interface addresses (host order), asked once per
 * process: interfaces that are up, address not 0, duplicates dropped. Each
 * out pointer may be null. The list stays owned by the function. Returns 0,
 * 0xA0001 for more than 63 addresses, or the error of the system query; a
 * failure leaves both outputs untouched and the next call asks again. */
OS_Error OS_SocketGetInterfaceList(const uint32_t** list, uint32_t* count);

/* One interface as the system reports it, for OS_SocketFilterInterfaces. */
typedef struct OS_InterfaceEntry {
    uint32_t flags;    /* IFF_ bits; IFF_UP marks an interface that is up */
    int family;        /* AF_INET for IPv4 */
    uint32_t address;  /* network order */
} OS_InterfaceEntry;

#define OS_INTERFACE_LIST_CAPACITY 64

/* Appends to list (capacity OS_INTERFACE_LIST_CAPACITY) the host-order
 * address of each entry that is up, IPv4 and not 0, unless list holds it
 * already; *count is the number held before and after. Returns 0, or
 * 0xA0001 when more than 63 entries were offered (list then unusable). */
OS_Error OS_SocketFilterInterfaces(const OS_InterfaceEntry* entries, uint32_t entryCount, uint32_t* list,
                                   uint32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* OS_SOCKET_H */
