// RTP payload formats: selection, header sizes, splitting and payload bytes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "AU_RTPPayload.h"
#include "AU_TestLog.h"

namespace {

struct Packet {
    std::string payload;
    uint32_t header;
    bool marker;
    bool first;
    bool last;
    int32_t increment;
};

class Recorder : public AU_RTPPieceSink {
public:
    std::vector<Packet> packets;
    OS_Error onPiece(const AU_RTPPiece& p) override
    {
        packets.push_back({std::string(reinterpret_cast<const char*>(p.payload), p.length), p.headerLength, p.marker,
                           p.firstPiece, p.lastPiece, p.timestampIncrement});
        return 0;
    }
};

std::string hex(const std::string& s, size_t n = 64)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < s.size() && i < n; ++i) {
        snprintf(b, sizeof b, "%02X ", unsigned(uint8_t(s[i])));
        out += b;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

AU_DecoderInfo decoderInfo(uint32_t streamType, uint32_t oti, const std::string& dsi = std::string())
{
    AU_DecoderInfo i{};
    i.timeScale = 90000;
    i.streamType = streamType;
    i.objectTypeIndication = oti;
    i.decoderSpecificInfo = dsi.empty() ? nullptr : reinterpret_cast<const uint8_t*>(dsi.data());
    i.decoderSpecificInfoLength = uint32_t(dsi.size());
    return i;
}

AU_AccessUnit au(const std::string& bytes, int64_t cts, int64_t dts, uint16_t flags = 1)
{
    return AU_AccessUnit{cts, dts, flags, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())};
}

// String literals outlive the unit; temporaries would not.
AU_AccessUnit au(const char* literal, int64_t cts, int64_t dts, uint16_t flags = 1)
{
    return AU_AccessUnit{cts, dts, flags, reinterpret_cast<const uint8_t*>(literal), uint32_t(strlen(literal))};
}

std::string filled(size_t n, char c) { return std::string(n, c); }

TEST(RTPPayload, SelectionTable)
{
    const std::string aacLc("\x12\x10", 2);
    const std::string celp("\x42\x10", 2);  // audio object type 8
    struct Case {
        uint32_t st, oti;
        std::string dsi;
        bool latm, encrypted;
        AU_PayloadFormat expected;
    } cases[] = {
        {1, 1, "", false, false, 4}, {3, 2, "", true, false, 4},
        {4, 32, "", false, false, 2}, {4, 33, "", false, false, 12}, {4, 198, "", false, false, 8},
        {4, 108, "", false, false, 1000}, {4, 32, "", false, true, 10},
        {5, 64, aacLc, false, false, 1}, {5, 202, aacLc, false, false, 1}, {5, 103, "", false, false, 1},
        {5, 64, celp, false, false, 11}, {5, 64, celp, true, false, 5}, {5, 64, aacLc, true, false, 5},
        {5, 199, "", false, false, 6}, {5, 200, "", true, false, 6}, {5, 225, "", false, false, 7},
        {5, 105, "", false, false, 0}, {5, 63, "", false, false, 0}, {5, 226, "", false, false, 0},
        {5, 199, "", false, true, 9}, {2, 0, "", false, false, 0}, {9, 0, "", false, false, 0},
    };
    for (const Case& c : cases) {
        AU_DecoderInfo i = decoderInfo(c.st, c.oti, c.dsi);
        EXPECT_EQ(AU_selectPayloadFormat(&i, c.latm, c.encrypted), c.expected) << c.st << "/" << c.oti;
    }
}

TEST(RTPPayload, HeaderSizesAndAggregationLimits)
{
    const uint32_t sizes[][2] = {{1, 4}, {2, 0}, {4, 6}, {6, 1}, {7, 1}, {8, 2}, {12, 2},
                                 {9, 9}, {10, 5}, {11, 3}, {0, 0}, {1000, 0}};
    for (const auto& s : sizes)
        EXPECT_EQ(AU_getPayloadHeaderSize(s[0], 1, 1448), s[1]) << s[0];
    EXPECT_EQ(AU_getPayloadHeaderSize(5, 3, 1448), 3u + (1448u + 242u) / 255u + 1u);
    EXPECT_EQ(AU_getPayloadHeaderSize(5, 0, 1448), 1u + 6u + 1u);

    EXPECT_EQ(AU_getMaxAUsPerPacket(6, 199, 1448, 8000, 160, 12200), 10u);
    EXPECT_EQ(AU_getMaxAUsPerPacket(6, 200, 1448, 16000, 320, 23850), 10u);
    EXPECT_EQ(AU_getMaxAUsPerPacket(7, 225, 1448, 8000, 160, 14000), 10u);
    EXPECT_EQ(AU_getMaxAUsPerPacket(11, 64, 1448, 8000, 160, 8000), 10u);
    EXPECT_EQ(AU_getMaxAUsPerPacket(6, 199, 300, 8000, 160, 12200), 8u);
    EXPECT_EQ(AU_getMaxAUsPerPacket(1, 64, 1448, 44100, 1024, 128000), 1u);
    // LATM: r = 43, b = 128000 / 43 = 2976 bits; min(8, 5744 / 2976 = 1).
    EXPECT_EQ(AU_getMaxAUsPerPacket(5, 64, 1448, 44100, 1024, 128000), 1u);
    EXPECT_EQ(AU_getMaxAUsPerPacket(5, 64, 1448, 44100, 1024, 32000), 7u);
    // Zero frame size, rate or bit rate must not divide by zero.
    EXPECT_EQ(AU_getMaxAUsPerPacket(5, 64, 1448, 44100, 0, 0), 5744u);
    EXPECT_EQ(AU_getMaxAUsPerPacket(5, 64, 1448, 0, 1024, 64000), 1u);
    EXPECT_EQ(AU_getMaxAUsPerPacket(5, 64, 1448, 8000, 160, 0), 10u);
}

TEST(RTPPayload, PiecesShareTheRemainderEvenly)
{
    // MP4V-ES without a VOL header: no payload header, B = MTU - 12.
    for (const auto& c : std::vector<std::pair<size_t, std::vector<size_t>>>{
             {600, {200, 200, 200}}, {601, {200, 200, 201}}, {250, {250}}, {251, {125, 126}}}) {
        AU_RTPPacketizer p;
        AU_DecoderInfo i = decoderInfo(4, 32);
        ASSERT_EQ(p.configure(2, 262, &i, 0, 0), 0u);
        ASSERT_EQ(p.getBudget(), 250u);
        Recorder r;
        const std::string data = filled(c.first, 'v');
        AU_AccessUnit a = au(data, 0, 0);
        ASSERT_EQ(p.writeAU(&a, &r), 0u);
        std::vector<size_t> lengths;
        for (const Packet& k : r.packets)
            lengths.push_back(k.payload.size());
        EXPECT_EQ(lengths, c.second) << c.first;
        EXPECT_TRUE(r.packets.back().marker);
        EXPECT_FALSE(r.packets.front().marker && r.packets.size() > 1);
    }
}

TEST(RTPPayload, AacHbrHeadersAndLongUnitsInPieces)
{
    AU_RTPPacketizer p;
    const std::string asc("\x12\x10", 2);
    AU_DecoderInfo i = decoderInfo(5, 64, asc);
    ASSERT_EQ(p.configure(1, 1448, &i, 44100, 1024), 0u);
    ASSERT_EQ(p.getHeaderSize(), 4u);
    const uint32_t b = p.getBudget();
    Recorder r;
    const std::string hundred = filled(100, 'a');
    AU_AccessUnit a = au(hundred, 0, 0);
    ASSERT_EQ(p.writeAU(&a, &r), 0u);
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(hex(r.packets[0].payload, 4), "00 10 03 20");
    EXPECT_EQ(r.packets[0].payload.size(), 104u);

    r.packets.clear();
    const std::string exact = filled(b, 'b');
    AU_AccessUnit e = au(exact, 1024, 1024);
    ASSERT_EQ(p.writeAU(&e, &r), 0u);
    EXPECT_EQ(r.packets.size(), 1u);

    // One byte more: two packets, each repeating the whole AU's size.
    r.packets.clear();
    const std::string longer = filled(b + 1, 'c');
    AU_AccessUnit l = au(longer, 2048, 2048);
    ASSERT_EQ(p.writeAU(&l, &r), 0u);
    ASSERT_EQ(r.packets.size(), 2u);
    const uint32_t field = (b + 1) << 3;
    for (const Packet& k : r.packets) {
        EXPECT_EQ(uint8_t(k.payload[2]), uint8_t(field >> 8));
        EXPECT_EQ(uint8_t(k.payload[3]), uint8_t(field));
    }
    EXPECT_FALSE(r.packets[0].marker);
    EXPECT_TRUE(r.packets[1].marker);
    EXPECT_EQ(r.packets[0].increment, 1024);
    EXPECT_EQ(r.packets[1].increment, 0);
}

TEST(RTPPayload, LatmSystemsAndAdts)
{
    {
        AU_RTPPacketizer p;
        AU_DecoderInfo i = decoderInfo(5, 64, std::string("\x12\x10", 2));
        i.maxBitrate = 128000;
        ASSERT_EQ(p.configure(5, 1448, &i, 44100, 1024), 0u);
        EXPECT_FALSE(p.isAggregating());
        Recorder r;
        const std::string data = filled(600, 'l');
        AU_AccessUnit a = au(data, 0, 0);
        ASSERT_EQ(p.writeAU(&a, &r), 0u);
        ASSERT_EQ(r.packets.size(), 1u);
        EXPECT_EQ(hex(r.packets[0].payload, 3), "FF FF 5A");
        EXPECT_EQ(r.packets[0].payload.size(), 603u);
    }
    {
        AU_RTPPacketizer p;
        AU_DecoderInfo i = decoderInfo(3, 2);
        ASSERT_EQ(p.configure(4, 1448, &i, 0, 0), 0u);
        Recorder r;
        AU_AccessUnit same = au("scene", 0, 0, 1);
        AU_AccessUnit differs = au("scene", 3003, 0, 0);
        ASSERT_EQ(p.writeAU(&same, &r), 0u);
        ASSERT_EQ(p.writeAU(&differs, &r), 0u);
        ASSERT_EQ(r.packets.size(), 2u);
        EXPECT_EQ(hex(r.packets[0].payload, 3), "00 08 40");
        EXPECT_EQ(r.packets[0].header, 3u);
        EXPECT_EQ(r.packets[1].header, 6u);
        // DTS flag, delta 3003, RAP 0, stream state 1, one zero bit.
        const uint32_t word = (1u << 31) | (3003u << 8) | (1u << 1);
        EXPECT_EQ(hex(r.packets[1].payload, 6), hex(std::string("\x00\x1F", 2) + char(word >> 24) +
                                                     char(word >> 16) + char(word >> 8) + char(word)));
    }
    for (const auto& c : std::vector<std::pair<uint8_t, size_t>>{{0xF1, 7}, {0xF0, 9}}) {
        AU_RTPPacketizer p;
        AU_DecoderInfo i = decoderInfo(5, 202);
        ASSERT_EQ(p.configure(1, 1448, &i, 44100, 1024), 0u);
        EXPECT_TRUE(p.stripsAdts());
        Recorder r;
        std::string adts = filled(20, 'x');
        adts[0] = char(0xFF);
        adts[1] = char(c.first);
        AU_AccessUnit a = au(adts, 0, 0);
        ASSERT_EQ(p.writeAU(&a, &r), 0u);
        ASSERT_EQ(r.packets.size(), 1u);
        EXPECT_EQ(r.packets[0].payload.size(), 4 + 20 - c.second);
        const std::string shortUnit(c.second - 1, char(c.first));
        AU_AccessUnit s = au(shortUnit, 1, 1);
        EXPECT_EQ(p.writeAU(&s, &r), 1000u);
    }
}

TEST(RTPPayload, AmrAggregatesWithoutMarker)
{
    AU_RTPPacketizer p;
    AU_DecoderInfo i = decoderInfo(5, 199);
    i.timeScale = 8000;
    ASSERT_EQ(p.configure(6, 1448, &i, 8000, 160), 0u);
    ASSERT_TRUE(p.isAggregating());
    ASSERT_EQ(p.getMaxAUs(), 10u);
    Recorder r;
    std::vector<std::string> frames;
    for (int k = 0; k < 3; ++k)
        frames.push_back("\x3C" + filled(31, char('a' + k)));
    for (int k = 0; k < 3; ++k) {
        AU_AccessUnit a = au(frames[k], 160 * k, 160 * k);
        ASSERT_EQ(p.writeAU(&a, &r), 0u);
    }
    EXPECT_TRUE(r.packets.empty());
    ASSERT_EQ(p.flush(&r), 0u);
    ASSERT_EQ(r.packets.size(), 1u);
    const std::string& pl = r.packets[0].payload;
    EXPECT_EQ(hex(pl, 4), "F0 BC BC 3C");
    EXPECT_EQ(pl.size(), 4u + 3u * 31u);
    EXPECT_EQ(pl.substr(4, 31), filled(31, 'a'));
    EXPECT_EQ(pl.substr(66, 31), filled(31, 'c'));
    EXPECT_FALSE(r.packets[0].marker);

    // Ten frames fill the packet and send it at once.
    r.packets.clear();
    for (int k = 0; k < 10; ++k) {
        AU_AccessUnit a = au(frames[0], 480 + 160 * k, 480 + 160 * k);
        ASSERT_EQ(p.writeAU(&a, &r), 0u);
    }
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.packets[0].increment, 480);
}

TEST(RTPPayload, CelpVbrDropsUnitsItCannotDescribe)
{
    AU_RTPPacketizer p;
    AU_DecoderInfo i = decoderInfo(5, 64, std::string("\x42\x10", 2));
    ASSERT_EQ(p.configure(11, 1448, &i, 8000, 160), 0u);
    Recorder r;
    const std::string big = filled(64, 'c');
    AU_AccessUnit a = au(big, 0, 0);
    EXPECT_EQ(p.writeAU(&a, &r), 0u);
    EXPECT_GE(autest::countLogged("CELP access unit of 64 bytes dropped"), 1);
    const std::string small = filled(20, 'd');
    AU_AccessUnit b = au(small, 160, 160);
    AU_AccessUnit c = au(small, 320, 320);
    ASSERT_EQ(p.writeAU(&b, &r), 0u);
    ASSERT_EQ(p.writeAU(&c, &r), 0u);
    ASSERT_EQ(p.flush(&r), 0u);
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(hex(r.packets[0].payload, 4), "00 10 50 50");
    EXPECT_TRUE(r.packets[0].marker);
}

TEST(RTPPayload, H263FirstPieceDropsThePictureStartCodeZeros)
{
    AU_RTPPacketizer p;
    AU_DecoderInfo i = decoderInfo(4, 198);
    ASSERT_EQ(p.configure(8, 214, &i, 0, 0), 0u);
    ASSERT_EQ(p.getBudget(), 200u);
    Recorder r;
    const std::string pic = std::string("\x00\x00\x80\x02", 4) + filled(396, 'h');
    AU_AccessUnit a = au(pic, 0, 0);
    ASSERT_EQ(p.writeAU(&a, &r), 0u);
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(hex(r.packets[0].payload, 4), "04 00 80 02");
    EXPECT_EQ(r.packets[0].payload.size(), 2u + 198u);
    EXPECT_EQ(hex(r.packets[1].payload, 2), "00 00");
    EXPECT_EQ(r.packets[1].payload.size(), 2u + 200u);
}

TEST(RTPPayload, H264SingleAndFragmentationUnits)
{
    AU_RTPPacketizer p;
    AU_DecoderInfo i = decoderInfo(4, 33);
    ASSERT_EQ(p.configure(12, 114, &i, 0, 0), 0u);
    ASSERT_EQ(p.getBudget(), 100u);
    const std::string sc4("\x00\x00\x00\x01", 4), sc3("\x00\x00\x01", 3);
    const std::string nal1 = "\x09\xF0";
    const std::string nal2 = "\x65" + filled(145, 'i');  // unit with start code: 150 bytes
    const std::string nal3 = "\x41" + filled(20, 'p');
    const std::string access = sc4 + nal1 + sc4 + nal2 + sc3 + nal3;
    Recorder r;
    AU_AccessUnit a = au(access, 3000, 3000);
    ASSERT_EQ(p.writeAU(&a, &r), 0u);
    ASSERT_EQ(r.packets.size(), 4u);
    EXPECT_EQ(r.packets[0].payload, nal1);
    EXPECT_EQ(hex(r.packets[1].payload, 2), "7C 85");
    EXPECT_EQ(r.packets[1].payload.substr(2), nal2.substr(1, 70));
    EXPECT_EQ(hex(r.packets[2].payload, 2), "7C 45");
    EXPECT_EQ(r.packets[2].payload.substr(2), nal2.substr(71));
    EXPECT_EQ(r.packets[3].payload, nal3);
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(r.packets[k].marker) << k;
    EXPECT_TRUE(r.packets[3].marker);
    EXPECT_EQ(r.packets[0].increment, 3000);
    EXPECT_EQ(r.packets[1].increment, 0);

    uint32_t s = 0, e = 0, l = 0;
    AU_findH264NalUnit(reinterpret_cast<const uint8_t*>(access.data()), uint32_t(access.size()), 6, &s, &e, &l);
    EXPECT_EQ(s, 6u);
    EXPECT_EQ(l, 4u);
    EXPECT_EQ(e, 6u + 150u);
}

TEST(RTPPayload, Mpeg4ResyncSplittingAndHelpers)
{
    const std::string vol("\x00\x00\x01\xB0\x08\x00\x00\x01\x20\x08", 10);
    const std::string noVol("\x00\x00\x01\xB0\x08", 5);
    EXPECT_EQ(AU_findMpeg4VOLHeader(reinterpret_cast<const uint8_t*>(vol.data()), 10), 0);
    EXPECT_EQ(AU_findMpeg4VOLHeader(reinterpret_cast<const uint8_t*>(noVol.data()), 5), 1);
    EXPECT_EQ(AU_findMpeg4VOLHeader(nullptr, 0), 1);
    const std::string bvop("\x00\x00\x01\xB6\x80", 5), pvop("\x00\x00\x01\xB6\x40", 5);
    EXPECT_TRUE(AU_isMpeg4BVop(reinterpret_cast<const uint8_t*>(bvop.data()), 5));
    EXPECT_FALSE(AU_isMpeg4BVop(reinterpret_cast<const uint8_t*>(pvop.data()), 5));

    // VOP with one resync marker (00 00 8x) at offset 40.
    std::string vop = std::string("\x00\x00\x01\xB6\x10", 5) + filled(35, 'q') + std::string("\x00\x00\x81", 3) +
                      filled(20, 'r');
    EXPECT_EQ(AU_findNextH263StartCode(reinterpret_cast<const uint8_t*>(vop.data()), uint32_t(vop.size())), 40u);
    for (const std::string* dsi : {&vol, &noVol}) {
        AU_RTPPacketizer p;
        AU_DecoderInfo i = decoderInfo(4, 32, *dsi);
        ASSERT_EQ(p.configure(2, 1448, &i, 0, 0), 0u);
        Recorder r;
        AU_AccessUnit a = au(vop, 0, 0);
        ASSERT_EQ(p.writeAU(&a, &r), 0u);
        EXPECT_EQ(r.packets.size(), dsi == &vol ? 2u : 1u);
    }
}

TEST(RTPPayload, EmptyUnitSendsNothingButMovesThePreviousCts)
{
    AU_RTPPacketizer p;
    AU_DecoderInfo i = decoderInfo(4, 32);
    ASSERT_EQ(p.configure(2, 1448, &i, 0, 0), 0u);
    Recorder r;
    AU_AccessUnit a = au("abc", 3000, 3000);
    AU_AccessUnit empty = au("", 6000, 6000);
    AU_AccessUnit c = au("def", 9000, 9000);
    ASSERT_EQ(p.writeAU(&a, &r), 0u);
    ASSERT_EQ(p.writeAU(&empty, &r), 0u);
    EXPECT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(p.getPreviousCts(), 6000);
    ASSERT_EQ(p.writeAU(&c, &r), 0u);
    ASSERT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(r.packets[1].increment, 3000);

    AU_RTPPacketizer none;
    AU_DecoderInfo v = decoderInfo(4, 108);
    ASSERT_EQ(none.configure(1000, 1448, &v, 0, 0), 0u);
    EXPECT_EQ(none.writeAU(&a, &r), 1000u);
}

TEST(RTPPayload, PacketBufferCapacity)
{
    AU_RTPPacketBuffer b(100, 7, 1, 10);
    const std::string d = filled(40, 'q');
    AU_AccessUnit a = au(d, 0, 0);
    // Each unit takes its size plus the per-unit overhead; 12 bytes stay
    // for the RTP header.
    EXPECT_EQ(b.add(&a), 0u);
    EXPECT_EQ(b.add(&a), 0u);
    EXPECT_EQ(b.add(&a), 1015u);
    EXPECT_EQ(b.getCount(), 2u);
    ASSERT_EQ(b.build(), 0u);
    EXPECT_EQ(b.getLength(), 81u);
    AU_RTPPacketBuffer wrong(100, 2, 0, 10);
    EXPECT_EQ(wrong.build(), 1004u);
}

}  // namespace
