// The local IPv4 interface list behind the listen-address choices of the
// job editor. The system is asked once per process; the list is kept in
// storage of this file so that callers can read it without freeing.
#include "OS_Socket.h"

#include "OS_Log.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Room for 64 addresses; a reply of 64 or more entries counted as a
// possibly truncated one, so at most 63 are ever taken.
uint32_t g_interfaceList[OS_INTERFACE_LIST_CAPACITY];
uint32_t g_interfaceCount = 0;
bool g_interfaceListMade = false;  // main thread only, no lock

}  // namespace

OS_Error OS_SocketFilterInterfaces(const OS_InterfaceEntry* entries, uint32_t entryCount, uint32_t* list,
                                   uint32_t* count)
{
    uint32_t ipv4 = 0;
    for (uint32_t i = 0; i < entryCount; ++i)
        if (entries[i].family == AF_INET)
            ++ipv4;
    if (ipv4 >= OS_INTERFACE_LIST_CAPACITY)
        return OS_ERR_SOCKET_INTERNAL;
    uint32_t n = *count;
    for (uint32_t i = 0; i < entryCount; ++i) {
        const OS_InterfaceEntry& e = entries[i];
        if (!(e.flags & IFF_UP) || e.family != AF_INET || e.address == 0)
            continue;
        uint32_t host = ntohl(e.address);
        bool known = false;
        for (uint32_t j = 0; j < n && !known; ++j)
            known = list[j] == host;
        if (!known && n < OS_INTERFACE_LIST_CAPACITY)
            list[n++] = host;
    }
    *count = n;
    return 0;
}

OS_Error OS_SocketGetInterfaceList(const uint32_t** list, uint32_t* count)
{
    if (!g_interfaceListMade) {
        struct ifaddrs* head = nullptr;
        if (getifaddrs(&head) != 0) {
            int err = errno;
            int wsa = OS_SocketErrnoToWSAError(err);
            OS_LogWarning(nullptr, __FILE__, __LINE__, "getifaddrs() failed: %d (errno %d)", wsa, err);
            return socket_errFromWSAError(wsa);
        }
        std::vector<OS_InterfaceEntry> entries;
        for (struct ifaddrs* it = head; it; it = it->ifa_next) {
            if (!it->ifa_addr)
                continue;
            OS_InterfaceEntry e{};
            e.flags = it->ifa_flags;
            e.family = it->ifa_addr->sa_family;
            if (e.family == AF_INET)
                e.address = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
            entries.push_back(e);
        }
        freeifaddrs(head);
        uint32_t n = 0;
        OS_Error err = OS_SocketFilterInterfaces(entries.data(), static_cast<uint32_t>(entries.size()),
                                                 g_interfaceList, &n);
        if (err != 0) {
            OS_LogWarning(nullptr, __FILE__, __LINE__, "interface list: more than %d IPv4 entries",
                          OS_INTERFACE_LIST_CAPACITY - 1);
            return err;
        }
        g_interfaceCount = n;
        g_interfaceListMade = true;
    }
    if (list)
        *list = g_interfaceList;
    if (count)
        *count = g_interfaceCount;
    return 0;
}
