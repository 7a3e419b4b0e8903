// The live RTP stream: rates and pacing, the scheduler's timing, port
// search, RTCP timestamps, and what arrives at a loopback receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AU_RTPOutputSession.h"
#include "AU_RTPOutputStream.h"
#include "AU_RTPScheduler.h"
#include "AU_TestLog.h"
#include "OS_Config.h"
#include "RTPTestSupport.h"

namespace {

using rtptest::be16;
using rtptest::be32;

// The loopback receivers' port pair, one the system found free: other
// programs on the machine may hold any fixed one.
const uint16_t kPort = rtptest::freePortBase(2);

AU_DecoderInfo info(uint32_t oti, uint32_t streamType, uint32_t scale, uint32_t buffer, uint32_t maxRate,
                    uint32_t avgRate)
{
    AU_DecoderInfo i{};
    i.timeScale = scale;
    i.objectTypeIndication = oti;
    i.streamType = streamType;
    i.bufferSizeDB = buffer;
    i.maxBitrate = maxRate;
    i.avgBitrate = avgRate;
    return i;
}

// A session's MPEG-4 video stream (90 kHz) to port, opened; null when the
// session refused it.
AU_OutputStream* openVideoStream(AU_RTPOutputSession& session, uint32_t esId, uint16_t port, uint8_t payloadType)
{
    AU_ESRecord record{};
    record.esId = esId;
    record.destinationPort = port;
    record.rtpPayloadType = payloadType;
    AU_OutputStream* stream = nullptr;
    if (session.createStream(&record, &stream) != 0 || !stream)
        return nullptr;
    AU_DecoderInfo i = info(32, 4, 90000, 0, 0, 64000);
    return stream->open(&i) == 0 ? stream : nullptr;
}

struct StreamFixture {
    rtptest::TestClock clock;
    AU_RTPScheduler scheduler{&clock};
    AU_ESRecord record{};
    AU_RTPOutputStream::Settings settings{};

    explicit StreamFixture(uint32_t esId, bool withScheduler = true, bool smooth = false, uint32_t mtu = 1448,
                           const char* destination = "127.0.0.1")
    {
        record.esId = esId;
        record.destinationPort = kPort;
        record.rtpPayloadType = 96;
        settings = AU_RTPOutputStream::Settings{withScheduler ? &scheduler : nullptr, &clock, 0, destination, 0, 1,
                                                mtu, 1.0, smooth};
    }
};

TEST(RTPOutput, TransmissionRateAndWindow)
{
    StreamFixture f(501);
    AU_RTPOutputStream s(f.settings, &f.record);
    AU_DecoderInfo i = info(32, 4, 90000, 0, 128000, 0);
    ASSERT_EQ(s.open(&i), 0u);
    EXPECT_EQ(s.getTransmissionRate(), 128000u);
    EXPECT_EQ(autest::countLogged("ES 501: Average bit rate is zero, setting transmission rate to 128000 bits/s"), 1);
    AU_DecoderInfo none = info(32, 4, 90000, 0, 0, 0);
    ASSERT_EQ(s.setStreamInfo(&none), 0u);
    EXPECT_EQ(s.getTransmissionRate(), 64000u);
    AU_DecoderInfo buffer = info(32, 4, 90000, 1000, 0, 0);
    ASSERT_EQ(s.setStreamInfo(&buffer), 0u);
    EXPECT_EQ(s.getTransmissionRate(), 8000u);

    StreamFixture g(502, true, true);
    AU_RTPOutputStream smooth(g.settings, &g.record);
    AU_DecoderInfo j = info(32, 4, 90000, 8000, 0, 64000);
    ASSERT_EQ(smooth.open(&j), 0u);
    EXPECT_EQ(smooth.getWindow(), 9000000);
    EXPECT_EQ(g.scheduler.getTimeOffset(), 1000);
}

TEST(RTPOutput, WithoutSmoothingEveryPieceIsDueAtTheUnitsDts)
{
    StreamFixture f(503, true, false, 600);
    AU_RTPOutputStream s(f.settings, &f.record);
    AU_DecoderInfo i = info(32, 4, 90000, 0, 0, 64000);
    ASSERT_EQ(s.open(&i), 0u);
    const std::string big(1500, 'v');  // budget 588: three pieces
    AU_AccessUnit au{180000, 180000, 1, reinterpret_cast<const uint8_t*>(big.data()), uint32_t(big.size())};
    const int before = autest::countLogged("ES 503: buffer overflow!");
    ASSERT_EQ(s.writeAU(&au), 0u);
    EXPECT_EQ(s.getQueuedDueTimes(), (std::vector<int64_t>{2000, 2000, 2000}));
    EXPECT_EQ(autest::countLogged("ES 503: buffer overflow!"), before + 2);
    EXPECT_EQ(f.scheduler.getElementCount(), 1);
}

TEST(RTPOutput, SchedulerSendsUpToFiveMillisecondsEarlyAndReportsLateness)
{
    rtptest::Receiver receiver(4, kPort);
    ASSERT_TRUE(receiver.ok);
    StreamFixture f(504);
    AU_RTPOutputStream s(f.settings, &f.record);
    AU_DecoderInfo i = info(32, 4, 90000, 0, 0, 64000);
    ASSERT_EQ(s.open(&i), 0u);
    const std::string data(100, 'a');
    AU_AccessUnit au{90000, 90000, 1, reinterpret_cast<const uint8_t*>(data.data()), 100};
    ASSERT_EQ(s.writeAU(&au), 0u);
    ASSERT_EQ(s.getQueuedDueTimes(), std::vector<int64_t>{1000});
    f.scheduler.runOnce(994);
    EXPECT_EQ(s.getQueuedPackets(), 1);
    f.scheduler.runOnce(995);
    EXPECT_EQ(s.getQueuedPackets(), 0);
    EXPECT_EQ(f.scheduler.getElementCount(), 0);
    EXPECT_EQ(receiver.receive(0, 1).size(), 1u);

    const int late = autest::countLogged("Late by");
    AU_AccessUnit next{180000, 180000, 1, reinterpret_cast<const uint8_t*>(data.data()), 100};
    ASSERT_EQ(s.writeAU(&next), 0u);
    f.scheduler.runOnce(2049);
    EXPECT_EQ(autest::countLogged("Late by"), late);
    AU_AccessUnit third{270000, 270000, 1, reinterpret_cast<const uint8_t*>(data.data()), 100};
    ASSERT_EQ(s.writeAU(&third), 0u);
    f.scheduler.runOnce(3055);
    EXPECT_EQ(autest::countLogged("Late by 55 ms"), 1);
    EXPECT_EQ(s.getQueuedPackets(), 0);
}

TEST(RTPOutput, PortSearchAndTooSmallPackets)
{
    // Two held pairs from a base the system found free: the search moves
    // past both. Other programs may hold the default base, so it is not used.
    const uint16_t base = rtptest::freePortBase(6);
    ASSERT_NE(base, 0);
    rtptest::Receiver held1(4, base), held2(4, uint16_t(base + 2));  // holds base to base + 3 on loopback
    ASSERT_TRUE(held1.ok && held2.ok);
    StreamFixture f(505, false);
    AU_RTPOutputStream s(f.settings, &f.record);
    EXPECT_EQ(s.getPortBase(), AU_RTP_FIRST_PORT_BASE);
    s.setPortBase(base);
    AU_DecoderInfo i = info(32, 4, 90000, 0, 0, 64000);
    ASSERT_EQ(s.open(&i), 0u);
    EXPECT_EQ(s.getPortBase(), base + 4);
    EXPECT_EQ(s.getRtpSession()->getLocalPortBase(), base + 4);

    // A packet size the library refuses fails every one of the 1024 bases,
    // from the default first base on, whatever holds the ports.
    StreamFixture small(506, false, false, 599);
    AU_RTPOutputStream t(small.settings, &small.record);
    EXPECT_EQ(t.open(&i), 0xE000Du);
    EXPECT_EQ(t.getPortBase(), 12490u);
}

TEST(RTPOutput, RtcpTimestampFollowsTheClockLessTheOffset)
{
    StreamFixture f(507);
    f.clock.now = 5000;
    f.scheduler.setTimeOffset(1000);
    AU_RTPOutputStream s(f.settings, &f.record);
    EXPECT_EQ(s.getRtcpTimestamp(0, 1.0 / 90000.0), htonl(360000));
    EXPECT_EQ(s.getRtcpTimestamp(100, 1.0 / 90000.0), htonl(360100));
    OS_ConfigSet("rtp.oldRtcpOffset", "true");
    AU_RTPOutputStream old(f.settings, &f.record);
    OS_ConfigSet("rtp.oldRtcpOffset", nullptr);
    EXPECT_EQ(old.getRtcpTimestamp(0, 1.0 / 90000.0), htonl(450000));
}

TEST(RTPOutput, PacketsOnTheWire)
{
    rtptest::Receiver receiver(4, kPort);
    ASSERT_TRUE(receiver.ok);
    StreamFixture f(508, false);
    f.clock.now = 2000;
    AU_RTPOutputStream s(f.settings, &f.record);
    AU_DecoderInfo i = info(32, 4, 90000, 0, 0, 64000);
    ASSERT_EQ(s.open(&i), 0u);
    const std::string a(100, 'a'), b(3000, 'b'), c(50, 'c');
    AU_AccessUnit units[] = {{3000, 3000, 1, reinterpret_cast<const uint8_t*>(a.data()), 100},
                             {6000, 6000, 0, reinterpret_cast<const uint8_t*>(b.data()), 3000},
                             {12000, 12000, 0, reinterpret_cast<const uint8_t*>(c.data()), 50}};
    for (const AU_AccessUnit& u : units)
        ASSERT_EQ(s.writeAU(&u), 0u);
    const std::vector<std::string> packets = receiver.receive(0, 5);
    ASSERT_EQ(packets.size(), 5u);
    const uint32_t ssrc = be32(packets[0], 8);
    const uint32_t ts0 = be32(packets[0], 4);
    // 100 | 1000 + 1000 + 1000 | 50 bytes: timestamps step by cts differences.
    const uint32_t expectedTs[] = {0, 3000, 3000, 3000, 9000};
    const bool markers[] = {true, false, false, true, true};
    for (size_t k = 0; k < packets.size(); ++k) {
        const std::string& p = packets[k];
        EXPECT_EQ(uint8_t(p[0]) >> 6, 2);
        EXPECT_EQ(uint8_t(p[0]) & 0x3F, 0);  // no padding, extension or CSRC
        EXPECT_EQ(uint8_t(p[1]) & 0x7F, 96);
        EXPECT_EQ(be16(p, 2), uint16_t(be16(packets[0], 2) + k));
        EXPECT_EQ(be32(p, 8), ssrc);
        EXPECT_EQ(be32(p, 4) - ts0, expectedTs[k]) << k;
        EXPECT_EQ((uint8_t(p[1]) & 0x80) != 0, markers[k]) << k;
    }
    EXPECT_EQ(packets[4].size(), 12u + 50u);
    // The first packet brings a sender report to port + 1 with the clock's timestamp.
    const std::vector<std::string> rtcp = receiver.receive(1, 1);
    ASSERT_EQ(rtcp.size(), 1u);
    EXPECT_EQ(uint8_t(rtcp[0][1]), 200);
    EXPECT_EQ(be32(rtcp[0], 4), ssrc);
    RTP_Session* session = s.getRtpSession();
    EXPECT_EQ(be32(rtcp[0], 16), session->getInitialTimestamp() + 180000u);
    EXPECT_EQ(uint8_t(rtcp[0][29]), 202);  // SDES follows

    // A packet the RTP layer refuses is logged; the stream goes on.
    ASSERT_EQ(session->setMaximumPacketSize(300), 0);
    const std::string big(1000, 'x');
    AU_AccessUnit tooBig{15000, 15000, 1, reinterpret_cast<const uint8_t*>(big.data()), 1000};
    ASSERT_EQ(s.writeAU(&tooBig), 0u);
    EXPECT_GE(autest::countLogged("ES 508: error occurred while sending packet: Data won't fit"), 1);
    AU_AccessUnit after{18000, 18000, 1, reinterpret_cast<const uint8_t*>(c.data()), 50};
    ASSERT_EQ(s.writeAU(&after), 0u);
    EXPECT_EQ(receiver.receive(0, 1).size(), 1u);
    AU_StreamStatistics st;
    ASSERT_EQ(s.getStatistics(&st), 0u);
    EXPECT_EQ(st.accessUnits, 4u);
    EXPECT_EQ(st.timeScale, 90000u);
}

TEST(RTPOutput, Ipv6Loopback)
{
    rtptest::Receiver receiver(6, kPort);
    if (!receiver.ok)
        GTEST_SKIP() << "no IPv6 loopback here";
    StreamFixture f(509, false, false, 1448, "::1");
    AU_RTPOutputStream s(f.settings, &f.record);
    AU_DecoderInfo i = info(199, 5, 8000, 0, 0, 12200);
    ASSERT_EQ(s.open(&i), 0u);
    const std::string frame = "\x3C" + std::string(31, 'n');
    for (int k = 0; k < 10; ++k) {
        AU_AccessUnit au{160 * k, 160 * k, 1, reinterpret_cast<const uint8_t*>(frame.data()), 32};
        ASSERT_EQ(s.writeAU(&au), 0u);
    }
    const std::vector<std::string> packets = receiver.receive(0, 1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), 12u + 1u + 10u + 10u * 31u);
    EXPECT_EQ(uint8_t(packets[0][12]), 0xF0);
}

TEST(RTPOutput, SessionRunsItsSchedulerOnTheClock)
{
    rtptest::Receiver receiver(4, kPort);
    ASSERT_TRUE(receiver.ok);
    rtptest::TestClock clock;
    AU_RTPOutputSession session("127.0.0.1");
    session.setClock(&clock);
    session.setSmooth(false);
    ASSERT_EQ(session.open(), 0u);
    AU_OutputStream* stream = openVideoStream(session, 510, kPort, 97);
    ASSERT_NE(stream, nullptr);
    const std::string data(10, 'd');
    AU_AccessUnit au{45000, 45000, 1, reinterpret_cast<const uint8_t*>(data.data()), 10};
    ASSERT_EQ(stream->writeAU(&au), 0u);
    EXPECT_TRUE(receiver.receive(0, 1, 100).empty());  // due at 500 ms, the clock shows 0
    clock.now = 500;
    EXPECT_EQ(receiver.receive(0, 1).size(), 1u);
    EXPECT_EQ(session.close(), 0u);
}

// A destination that takes no packet of a stream fails the close, which
// says where and why. Both refuse on this machine, sending nothing: the
// loopback network's broadcast address (no broadcast permission) and port 0.
TEST(RTPOutput, AStreamWhoseEveryPacketIsRefusedFailsTheClose)
{
    const struct {
        const char* destination;
        uint16_t port;
        const char* reason;
    } cases[] = {
        {"127.255.255.255", kPort, "Permission denied"},
        {"127.0.0.1", 0, "Invalid argument"},
    };
    for (const auto& c : cases) {
        rtptest::TestClock clock;
        AU_RTPOutputSession session(c.destination);
        session.setClock(&clock);
        session.setSmooth(false);
        ASSERT_EQ(session.open(), 0u);
        AU_OutputStream* stream = openVideoStream(session, 520, c.port, 96);
        ASSERT_NE(stream, nullptr) << c.destination;
        const std::string data(100, 'p');
        for (int k = 0; k < 5; ++k) {
            AU_AccessUnit au{3600 * k, 3600 * k, 1, reinterpret_cast<const uint8_t*>(data.data()), 100};
            ASSERT_EQ(stream->writeAU(&au), 0u);
        }
        // The engine's clock has stopped (0): the close sends the queue on
        // its own pacing. As the output session closes: streams, then itself.
        ASSERT_EQ(stream->close(), 0u);
        EXPECT_EQ(session.close(), OS_ERR_IO) << c.destination;
        const std::string failure = session.getSendFailure();
        EXPECT_NE(failure.find(std::string(c.destination) + " port " + std::to_string(c.port)), std::string::npos)
            << failure;
        EXPECT_NE(failure.find(" refused)"), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    }
}

// The engine stops its clock (which then reads 0) before the outputs close:
// what is still queued goes out at close, on the same pacing, then BYE.
TEST(RTPOutput, CloseSendsTheWholeQueuePacedAfterTheClockStops)
{
    const uint16_t port = rtptest::freePortBase(2);
    ASSERT_NE(port, 0);
    rtptest::Receiver receiver(4, port);
    ASSERT_TRUE(receiver.ok);
    rtptest::TestClock clock;
    AU_RTPOutputSession session("127.0.0.1");
    session.setClock(&clock);
    session.setSmooth(false);
    ASSERT_EQ(session.open(), 0u);
    AU_OutputStream* stream = openVideoStream(session, 511, port, 96);
    ASSERT_NE(stream, nullptr);
    // 25 pictures of 40 ms, due from 0 to 960 ms.
    const std::string data(100, 'p');
    for (int k = 0; k < 25; ++k) {
        AU_AccessUnit au{3600 * k, 3600 * k, 1, reinterpret_cast<const uint8_t*>(data.data()), 100};
        ASSERT_EQ(stream->writeAU(&au), 0u);
    }
    clock.now = 200;
    std::vector<std::string> packets = receiver.receive(0, 6);
    ASSERT_EQ(packets.size(), 6u);
    clock.now = 0;  // stopped
    EXPECT_TRUE(receiver.receive(0, 1, 100).empty());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.close(), 0u);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The rest was due over 760 ms, from the last pass before the stop on.
    EXPECT_GE(took.count(), 400);
    // Paced, not sent at the pace of the clock that stopped: bounded with
    // room for a loaded machine.
    EXPECT_LT(took.count(), 15000);
    const std::vector<std::string> rest = receiver.receive(0, 25, 500);
    packets.insert(packets.end(), rest.begin(), rest.end());
    ASSERT_EQ(packets.size(), 25u);
    for (size_t k = 1; k < packets.size(); ++k) {
        EXPECT_EQ(be16(packets[k], 2), uint16_t(be16(packets[k - 1], 2) + 1)) << k;
        EXPECT_EQ(be32(packets[k], 4) - be32(packets[k - 1], 4), 3600u) << k;
    }
    // Sender reports, then the BYE after the last packet.
    bool bye = false;
    for (const std::string& r : receiver.receive(1, 20, 300)) {
        for (size_t at = 0; at + 4 <= r.size(); at += 4 * (size_t(be16(r, at + 2)) + 1))
            bye |= uint8_t(r[at + 1]) == 203;
    }
    EXPECT_TRUE(bye);
}

// Every stream may lead its dts by the largest window of the session (the
// delay the scheduler adds to all): the first pieces of a video stream with
// a large buffer and an audio stream with a small one are due together.
TEST(RTPOutput, StreamsShareTheLargestWindowAndStartTogether)
{
    StreamFixture f(512, true, true);
    AU_RTPOutputStream video(f.settings, &f.record);
    AU_RTPOutputStream audio(f.settings, &f.record);
    AU_DecoderInfo vi = info(32, 4, 90000, 8000, 0, 64000);  // window 1 s
    AU_DecoderInfo ai = info(199, 5, 8000, 100, 0, 12200);   // window 65 ms
    ASSERT_EQ(audio.open(&ai), 0u);
    ASSERT_EQ(video.open(&vi), 0u);
    EXPECT_EQ(f.scheduler.getTimeOffset(), 1000);
    // 4.75 kbit/s frames: a packet of ten takes less than its 200 ms to send.
    const std::string picture(500, 'v'), frame = "\x04" + std::string(12, 'n');
    AU_AccessUnit p0{0, 0, 1, reinterpret_cast<const uint8_t*>(picture.data()), 500};
    ASSERT_EQ(video.writeAU(&p0), 0u);
    for (int k = 0; k < 60; ++k) {
        AU_AccessUnit au{160 * k, 160 * k, 1, reinterpret_cast<const uint8_t*>(frame.data()), 13};
        ASSERT_EQ(audio.writeAU(&au), 0u);
    }
    ASSERT_EQ(video.getQueuedDueTimes(), std::vector<int64_t>{-1000});
    // Ten frames a packet: dts 0, 200 ms, ... each due a second ahead.
    const std::vector<int64_t> due = audio.getQueuedDueTimes();
    ASSERT_EQ(due.size(), 6u);
    for (size_t k = 0; k < due.size(); ++k)
        EXPECT_EQ(due[k], int64_t(k) * 200 - 1000) << k;
}

}  // namespace
