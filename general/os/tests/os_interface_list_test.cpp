// The interface filter on made-up system replies, and the kept list.
#include "OS_Socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <vector>

namespace {

OS_InterfaceEntry ipv4(const char* dotted, uint32_t flags = IFF_UP)
{
    OS_InterfaceEntry e{};
    e.flags = flags;
    e.family = AF_INET;
    inet_pton(AF_INET, dotted, &e.address);
    return e;
}

TEST(InterfaceFilter, KeepsUpNonZeroIPv4AddressesOnceInHostOrder)
{
    OS_InterfaceEntry v6{};
    v6.flags = IFF_UP;
    v6.family = AF_INET6;
    v6.address = 0x01020304;
    const std::vector<OS_InterfaceEntry> reply = {
        ipv4("127.0.0.1", IFF_UP | IFF_LOOPBACK),
        ipv4("10.0.0.7"),
        ipv4("192.168.1.5", 0),  // down
        ipv4("0.0.0.0"),
        v6,
        ipv4("10.0.0.7"),  // a second alias of the same address
        ipv4("172.16.0.1", IFF_UP | IFF_RUNNING),
    };
    uint32_t list[OS_INTERFACE_LIST_CAPACITY] = {};
    uint32_t count = 0;
    ASSERT_EQ(0u, OS_SocketFilterInterfaces(reply.data(), static_cast<uint32_t>(reply.size()), list, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(0x7F000001u, list[0]);  // the filter keeps loopback; the editor drops it
    EXPECT_EQ(0x0A000007u, list[1]);
    EXPECT_EQ(0xAC100001u, list[2]);
}

TEST(InterfaceFilter, MoreThan63IPv4EntriesIsTheInternalError)
{
    for (uint32_t entries : {63u, 64u}) {
        std::vector<OS_InterfaceEntry> reply(entries, ipv4("10.1.1.1"));
        uint32_t list[OS_INTERFACE_LIST_CAPACITY] = {};
        uint32_t count = 0;
        OS_Error err = OS_SocketFilterInterfaces(reply.data(), entries, list, &count);
        if (entries == 63) {
            EXPECT_EQ(0u, err);
            EXPECT_EQ(1u, count);
        } else {
            EXPECT_EQ(OS_ERR_SOCKET_INTERNAL, err);
        }
    }
}

TEST(InterfaceList, TwoCallsGiveTheSameStorageAndCount)
{
    const uint32_t* first = nullptr;
    uint32_t firstCount = 12345;
    ASSERT_EQ(0u, OS_SocketGetInterfaceList(&first, &firstCount));
    ASSERT_NE(nullptr, first);
    EXPECT_LT(firstCount, 64u);
    const uint32_t* second = nullptr;
    uint32_t secondCount = 0;
    ASSERT_EQ(0u, OS_SocketGetInterfaceList(&second, &secondCount));
    EXPECT_EQ(first, second);
    EXPECT_EQ(firstCount, secondCount);
    // Either output may be left out.
    EXPECT_EQ(0u, OS_SocketGetInterfaceList(nullptr, &secondCount));
    EXPECT_EQ(0u, OS_SocketGetInterfaceList(&second, nullptr));
    for (uint32_t i = 0; i < firstCount; ++i) {
        EXPECT_NE(0u, first[i]);
        for (uint32_t j = i + 1; j < firstCount; ++j)
            EXPECT_NE(first[i], first[j]);
    }
}

}  // namespace
