#include "AU_RTPAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

#include "OS_Socket.h"

namespace {

const int kMaxLocalAddresses = 16;
char g_local[kMaxLocalAddresses][64];
const char* g_localTable[kMaxLocalAddresses];
int g_localCount = -1;
std::once_flag g_localOnce;

void buildLocalTable()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;  // left at -1: not retried
    // Interfaces with a real link-layer address.
    std::set<std::string> linked;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        bool allZero = true, allOnes = true;
        for (int i = 0; i < ll->sll_halen; ++i) {
            allZero &= ll->sll_addr[i] == 0x00;
            allOnes &= ll->sll_addr[i] == 0xFF;
        }
        if (ll->sll_halen > 0 && !allZero && !allOnes)
            linked.insert(a->ifa_name);
    }
    int count = 0;
    for (ifaddrs* a = list; a && count < kMaxLocalAddresses; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || (a->ifa_flags & IFF_LOOPBACK) ||
            !linked.count(a->ifa_name))
            continue;
        const sockaddr_in6* s = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        if (IN6_IS_ADDR_UNSPECIFIED(&s->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&s->sin6_addr))
            continue;
        const uint8_t* b = s->sin6_addr.s6_addr;
        snprintf(g_local[count], sizeof g_local[count],
                 "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x%%%u", b[0], b[1], b[2],
                 b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15],
                 unsigned(s->sin6_scope_id));
        g_localTable[count] = g_local[count];
        ++count;
    }
    freeifaddrs(list);
    g_localCount = count;
}

}  // namespace

int AU_getLocalIPv6Addresses(const char* const** table)
{
    std::call_once(g_localOnce, buildLocalTable);
    if (table)
        *table = g_localTable;
    return g_localCount;
}

OS_Error AU_getAddressFamily(const char* text, int* family)
{
    if (!text)
        return OS_ERR_OUT_OF_MEMORY;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &result) != 0 || !result)
        return OS_ERR_OUT_OF_MEMORY;
    const int f = result->ai_family;
    freeaddrinfo(result);
    if (f == AF_INET6)
        *family = 6;
    else if (f == AF_INET)
        *family = 4;
    else
        return OS_ERR_INTERNAL;
    return OS_ERR_NONE;
}

OS_Error AU_resolveAddress(const char* host, const char* port, int family, sockaddr_storage* out)
{
    std::string name;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_family = family == 6 ? AF_INET6 : AF_INET;
    hints.ai_flags = AI_PASSIVE;
    if (host) {
        name = host;
    } else if (family == 4) {
        char buffer[256] = {};
        if (gethostname(buffer, sizeof buffer - 1) != 0)
            return OS_ERR_OUT_OF_MEMORY;
        name = buffer;
    } else {
        const char* const* table = nullptr;
        const int n = AU_getLocalIPv6Addresses(&table);
        if (n < 0)
            return OS_ERR_INTERNAL;
        if (n == 0)
            return OS_ERR_OUT_OF_MEMORY;
        name = table[0];
        // The scope is written in decimal for the resolver.
        hints.ai_flags |= AI_NUMERICHOST;
    }
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), port, &hints, &result) != 0 || !result)
        return OS_ERR_OUT_OF_MEMORY;
    memset(out, 0, sizeof *out);
    memcpy(out, result->ai_addr, result->ai_addrlen <= sizeof *out ? result->ai_addrlen : sizeof *out);
    freeaddrinfo(result);
    return OS_ERR_NONE;
}

bool AU_isIPv6Multicast(const char* text)
{
    sockaddr_storage a;
    if (!text || AU_resolveAddress(text, nullptr, 6, &a) != OS_ERR_NONE)
        return false;
    return reinterpret_cast<sockaddr_in6&>(a).sin6_addr.s6_addr[0] == 0xFF;
}

OS_Error AU_getDefaultInterfaceText(const char* destination, char** text)
{
    int family = 0;
    OS_Error err = AU_getAddressFamily(destination, &family);
    if (err)
        return err;
    sockaddr_storage local;
    err = AU_resolveAddress(nullptr, nullptr, family, &local);
    if (err)
        return err;
    if (family == 6) {
        const uint8_t* b = reinterpret_cast<sockaddr_in6&>(local).sin6_addr.s6_addr;
        char* t = static_cast<char*>(malloc(65));
        if (!t)
            return OS_ERR_OUT_OF_MEMORY;
        snprintf(t, 65, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", b[0], b[1], b[2],
                 b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        *text = t;
        return OS_ERR_NONE;
    }
    char* dotted = nullptr;
    err = OS_AddressToString(ntohl(reinterpret_cast<sockaddr_in&>(local).sin_addr.s_addr), &dotted);
    if (err)
        return err;
    *text = dotted;
    return OS_ERR_NONE;
}
