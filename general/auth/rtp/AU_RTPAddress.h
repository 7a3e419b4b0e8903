#ifndef AU_RTPADDRESS_H
#define AU_RTPADDRESS_H

#include <sys/socket.h>

#include "OS_Error.h"

// Name-service helpers of the live RTP output (IPv4 and IPv6).

// 4 or 6 for the text's first address; 1001 unresolvable, 1000 another family.
OS_Error AU_getAddressFamily(const char* text, int* family);
// host null: the local address of the family (the host name's for 4, the
// first local IPv6 address for 6). 0; 1001 when resolution fails; 1000
// when the local IPv6 addresses cannot be enumerated.
OS_Error AU_resolveAddress(const char* host, const char* port, int family, struct sockaddr_storage* out);
// True when the text resolves as IPv6 with first byte FF.
bool AU_isIPv6Multicast(const char* text);
// The local IPv6 unicast addresses (not :: or ::1, not on loopback or
// link-less interfaces) as "xxxx:...:xxxx%scope" texts, at most 16, built
// once per process. Returns the count, or -1 when enumeration failed.
int AU_getLocalIPv6Addresses(const char* const** table);
// The local address that reaches the destination's family, as new text
// (free()): 16 hex pairs for IPv6, dotted for IPv4. 0, 1001 or 1000.
OS_Error AU_getDefaultInterfaceText(const char* destination, char** text);

#endif
