// Our RTP layer: argument checks, and the socket calls a session makes
// (recorded through the socket seam, so multicast needs no network).
#include <gtest/gtest.h>

#include <errno.h>

#include <string>
#include <vector>

#include "AU_RTPOutputStream.h"
#include "RTPTestSupport.h"
#include "RTP_Session.h"

namespace {

std::vector<std::string> g_calls;
int g_nextFd = 900;

int fakeSocket(int, int, int) { return g_nextFd++; }
int fakeBind(int, const sockaddr*, socklen_t) { g_calls.push_back("bind"); return 0; }
int fakeSetsockopt(int, int level, int name, const void* value, socklen_t)
{
    if (level == IPPROTO_IP && name == IP_MULTICAST_TTL)
        g_calls.push_back("ttl " + std::to_string(*static_cast<const unsigned char*>(value)));
    else if (level == IPPROTO_IP && name == IP_ADD_MEMBERSHIP)
        g_calls.push_back("join");
    else if (level == IPPROTO_IPV6 && name == IPV6_MULTICAST_HOPS)
        g_calls.push_back("hops " + std::to_string(*static_cast<const int*>(value)));
    else if (level == IPPROTO_IPV6 && name == IPV6_JOIN_GROUP)
        g_calls.push_back("join6");
    return 0;
}
ssize_t fakeSendto(int, const void*, size_t length, int, const sockaddr* to, socklen_t)
{
    char text[64] = "?";
    if (to->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(to)->sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(to)->sin6_addr, text, sizeof text);
    const uint16_t port = ntohs(reinterpret_cast<const sockaddr_in*>(to)->sin_port);
    g_calls.push_back("send " + std::string(text) + ":" + std::to_string(port) + " " + std::to_string(length));
    return ssize_t(length);
}
ssize_t fakeRecvfrom(int, void*, size_t, int, sockaddr*, socklen_t*) { return -1; }
int fakeClose(int) { return 0; }
const RTP_SocketOps kRecording = {fakeSocket, fakeBind, fakeSetsockopt, fakeSendto, fakeRecvfrom, fakeClose};

class Recorded : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        RTP_SetSocketOps(&kRecording);
    }
    void TearDown() override { RTP_SetSocketOps(nullptr); }
};

TEST_F(Recorded, ArgumentChecks)
{
    RTP_Session s;
    RTP_SessionParams p;
    p.portBase = 5001;
    EXPECT_EQ(s.create(p, nullptr), RTP_ERR_PORTBASE_NOT_EVEN);
    p.portBase = 5000;
    p.maximumPacketSize = 599;
    EXPECT_EQ(s.create(p, nullptr), RTP_ERR_SIZE_TOO_SMALL);
    p.maximumPacketSize = 65536;
    EXPECT_EQ(s.create(p, nullptr), RTP_ERR_SIZE_TOO_LARGE);
    EXPECT_EQ(s.sendPacket("x", 1, 96, false, 0), RTP_ERR_NOT_CREATED);
    EXPECT_EQ(s.poll(), RTP_ERR_NOT_CREATED);
    p.maximumPacketSize = 600;
    ASSERT_EQ(s.create(p, nullptr), 0);
    EXPECT_EQ(s.create(p, nullptr), RTP_ERR_ALREADY_CREATED);
    EXPECT_EQ(s.setMaximumPacketSize(299), RTP_ERR_SIZE_TOO_SMALL);
    EXPECT_EQ(s.setMaximumPacketSize(65536), RTP_ERR_SIZE_TOO_LARGE);
    EXPECT_EQ(s.setMaximumPacketSize(300), 0);
    const std::string payload(289, 'p');
    EXPECT_EQ(s.sendPacket(payload.data(), payload.size(), 96, false, 0), RTP_ERR_PACKET_TOO_LARGE);
    EXPECT_EQ(s.sendPacket(payload.data(), 288, 96, false, 0), 0);
}

TEST_F(Recorded, MulticastSetsTtlAndJoinsBeforeTheDestination)
{
    struct Case {
        const char* destination;
        std::vector<std::string> expected;
    } cases[] = {
        {"239.1.2.3", {"bind", "bind", "ttl 5", "ttl 5", "join", "join", "send 239.1.2.3:6000 62",
                       "send 239.1.2.3:6001 "}},
        {"127.0.0.1", {"bind", "bind", "send 127.0.0.1:6000 62", "send 127.0.0.1:6001 "}},
        {"ff15::1234", {"bind", "bind", "hops 5", "hops 5", "join6", "join6", "send ff15::1234:6000 62",
                        "send ff15::1234:6001 "}},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        rtptest::TestClock clock;
        AU_ESRecord record{};
        record.esId = 7;
        record.destinationPort = 6000;
        record.rtpPayloadType = 96;
        AU_RTPOutputStream::Settings settings{nullptr, &clock, 0, c.destination, 0, 5, 1448, 1.0, false};
        AU_RTPOutputStream s(settings, &record);
        AU_DecoderInfo info{};
        info.timeScale = 90000;
        info.streamType = 4;
        info.objectTypeIndication = 32;
        info.avgBitrate = 64000;
        ASSERT_EQ(s.open(&info), 0u) << c.destination;
        const std::string data(50, 'm');
        AU_AccessUnit au{0, 0, 1, reinterpret_cast<const uint8_t*>(data.data()), 50};
        ASSERT_EQ(s.writeAU(&au), 0u);
        ASSERT_EQ(g_calls.size(), c.expected.size()) << c.destination;
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_EQ(g_calls[k].substr(0, c.expected[k].size()), c.expected[k]) << c.destination << " " << k;
    }
}

TEST_F(Recorded, DestroySendsBye)
{
    RTP_Session s;
    RTP_SessionParams p;
    p.portBase = 7000;
    ASSERT_EQ(s.create(p, nullptr), 0);
    sockaddr_in d{};
    d.sin_family = AF_INET;
    d.sin_port = htons(8000);
    d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_storage destination{};
    memcpy(&destination, &d, sizeof d);
    ASSERT_EQ(s.addDestination(destination), 0);
    g_calls.clear();
    s.destroy();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].substr(0, 20), "send 127.0.0.1:8001 ");
    EXPECT_FALSE(s.isCreated());
}

// Only destinations that all refuse a packet fail it: one that takes it is
// enough, as a multi-destination session needs.
int g_refusals = 0;  // the next sends that fail with EACCES
ssize_t refusingSendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength)
{
    if (g_refusals > 0) {
        --g_refusals;
        errno = EACCES;
        return -1;
    }
    return fakeSendto(fd, data, length, flags, to, toLength);
}
const RTP_SocketOps kRefusing = {fakeSocket, fakeBind, fakeSetsockopt, refusingSendto, fakeRecvfrom, fakeClose};

TEST_F(Recorded, APacketNoDestinationTookIsAnErrorAndNotCounted)
{
    RTP_SetSocketOps(&kRefusing);
    RTP_Session s;
    RTP_SessionParams p;
    p.portBase = 5000;
    ASSERT_EQ(s.create(p, nullptr), 0);
    sockaddr_storage d{};
    auto& d4 = reinterpret_cast<sockaddr_in&>(d);
    d4.sin_family = AF_INET;
    d4.sin_port = htons(6000);
    inet_pton(AF_INET, "127.0.0.1", &d4.sin_addr);
    ASSERT_EQ(s.addDestination(d), 0);
    EXPECT_EQ(s.getLastSendError(), 0);

    g_refusals = 1;
    const uint16_t sequence = s.getSequenceNumber();
    EXPECT_EQ(s.sendPacket("x", 1, 96, false, 10), RTP_ERR_CANT_SEND);
    EXPECT_EQ(s.getLastSendError(), EACCES);
    EXPECT_EQ(s.getPacketCount(), 0u);
    // The stream's numbering goes on: a receiver sees the loss.
    EXPECT_EQ(s.getSequenceNumber(), uint16_t(sequence + 1));

    inet_pton(AF_INET, "127.0.0.2", &d4.sin_addr);
    ASSERT_EQ(s.addDestination(d), 0);
    g_refusals = 1;
    EXPECT_EQ(s.sendPacket("x", 1, 96, false, 10), 0);
    EXPECT_EQ(s.getPacketCount(), 1u);
    g_refusals = 2;
    EXPECT_EQ(s.sendPacket("x", 1, 96, false, 10), RTP_ERR_CANT_SEND);
    EXPECT_EQ(s.getPacketCount(), 1u);
    g_refusals = 0;
    s.destroy();
}

}  // namespace
