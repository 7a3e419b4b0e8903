// The output-session component over recording inner sessions.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "AU_RTPAddress.h"
#include "AU_TestLog.h"
#include "CFK_MediaSample.h"
#include "CFK_OutputStream.h"
#include "OS_Config.h"
#include "QM_TestSupport.h"
#include "ScribonTestSessions.h"

namespace {

using Bag = std::vector<std::pair<std::string, std::string>>;
using sctest::recording;

class Component : public ::testing::Test {
protected:
    void SetUp() override { sctest::install(); }
    void TearDown() override
    {
        for (IFK_OutputStream* s : streams)
            s->Release();
        if (session)
            session->Release();
        if (bag)
            bag->Release();
        sctest::uninstall();
    }

    OS_Error make(const Bag& entries)
    {
        bag = sctest::makeBag(entries);
        OS_Error status = 77;
        session = new CFK_SimpleOutputSession(nullptr, bag, nullptr, &status);
        session->AddRef();
        EXPECT_EQ(session->GetError(), status);
        return status;
    }

    // A stream with its format delivered; returns WriteFormat's result.
    OS_Error addStream(int streamType, int oti, uint32_t scale, const std::string& dsi = "",
                       const Bag& streamEntries = {})
    {
        CFK_Properties* props = sctest::makeBag(streamEntries);
        IFK_OutputStream* s = nullptr;
        EXPECT_EQ(session->CreateOutputStream(props, &s), 0u);
        props->Release();
        streams.push_back(s);
        s->Start(0);
        CFK_StreamMediaType* f = sctest::streamFormat(streamType, oti, scale, dsi);
        const OS_Error err = s->WriteFormat(f);
        f->Release();
        return err;
    }

    void endOfStream(size_t index, int64_t time)
    {
        CFK_MediaSample* sample = CFK_MediaSample::Create(0);
        sample->AddRef();
        sample->setTime(time);
        sample->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
        EXPECT_EQ(streams[index]->WriteSample(sample), 0u);
        sample->Release();
    }

    CFK_Properties* bag = nullptr;
    CFK_SimpleOutputSession* session = nullptr;
    std::vector<IFK_OutputStream*> streams;
};

TEST_F(Component, SelectionTable)
{
    struct Row {
        Bag bag;
        OS_Error status;
        int kind;  // -1: no inner session
    } rows[] = {
        {{{"exportType", "rtp"}, {"destinationAddress", "127.0.0.1"}}, 0, CFK_SESSION_RTP},
        {{{"exportType", "mp4"}}, 0xF0013, -1},
        {{{"exportType", "mp4"}, {"type", "stream"}}, 0xF0013, -1},
        {{{"exportType", "sdp"}, {"type", "file"}, {"sdpFileName", "a.sdp"}}, 0, CFK_SESSION_SDP_FILE},
        {{{"exportType", "mp4"}, {"type", "file"}, {"hinted", "true"}}, 0, CFK_SESSION_MP4_HINTED},
        {{{"exportType", "3GPPv6sr"}, {"type", "FILE"}, {"hinted", "true"}}, 0, CFK_SESSION_MP4_HINTED},
        {{{"exportType", "3gpp2"}, {"type", "file"}, {"hinted", "false"}}, 0, CFK_SESSION_MP4},
        {{{"exportType", "3gppv5"}, {"type", "file"}}, 0, CFK_SESSION_MP4},
        {{{"exportType", "amr"}, {"type", "file"}, {"fileName", "x.amr"}}, 0, CFK_SESSION_RAW_FILES},
        {{{"exportType", "qcp"}, {"type", "file"}, {"fileName", "x.qcp"}}, 0, CFK_SESSION_RAW_FILES},
        {{{"exportType", "isma"}, {"type", "file"}}, 0xF0013, -1},
    };
    for (const Row& row : rows) {
        sctest::install();
        const int infoLines = autest::countLogged("UnknownOutputFormatErr !");
        CFK_Properties* b = sctest::makeBag(row.bag);
        OS_Error status = 77;
        CFK_SimpleOutputSession* s = new CFK_SimpleOutputSession(nullptr, b, nullptr, &status);
        s->AddRef();
        EXPECT_EQ(status, row.status) << row.bag[0].second;
        EXPECT_EQ(s->isOpen(), row.status == 0);
        if (row.kind < 0)
            EXPECT_EQ(recording().made, 0);
        else
            EXPECT_EQ(int(recording().kind), row.kind);
        const bool unknown = row.bag[0].second == "isma";
        EXPECT_EQ(autest::countLogged("UnknownOutputFormatErr !"), infoLines + (unknown ? 1 : 0));
        s->Release();
        b->Release();
    }
}

TEST_F(Component, RtpAndSdpDefaults)
{
    ASSERT_EQ(make({{"exportType", "rtp"}, {"destinationAddress", "127.0.0.1"}}), 0u);
    auto* rtp = static_cast<AU_RTPOutputSession*>(recording().session);
    EXPECT_EQ(rtp->getDestination(), "127.0.0.1");
    EXPECT_EQ(rtp->getMTU(), 1496u);
    EXPECT_EQ(rtp->getBufferDelay(), 1.0);
    EXPECT_EQ(rtp->getTTL(), 1u);
    EXPECT_TRUE(rtp->getSmooth());
    EXPECT_EQ(rtp->getInterface(), 0u);
    EXPECT_EQ(rtp->getCompatibilityMode(), 0u);
    EXPECT_EQ(rtp->getClock(), static_cast<AU_Clock*>(session));
    session->Release();
    bag->Release();

    ASSERT_EQ(make({{"exportType", "rtp"}, {"destinationAddress", "127.0.0.1"}, {"brand", "3gppv5"},
                    {"interface", "10.1.2.3"}, {"MTUSize", "1000"}, {"TTL", "7"}, {"smoothed", "false"}}),
              0u);
    rtp = static_cast<AU_RTPOutputSession*>(recording().session);
    EXPECT_EQ(rtp->getCompatibilityMode(), 1u);
    EXPECT_EQ(rtp->getInterface(), 0x0A010203u);
    EXPECT_EQ(rtp->getMTU(), 1000u);
    EXPECT_EQ(rtp->getTTL(), 7u);
    EXPECT_FALSE(rtp->getSmooth());
    session->Release();
    bag->Release();

    ASSERT_EQ(make({{"exportType", "sdp"}, {"type", "file"}, {"sdpFileName", "x.sdp"}}), 0u);
    auto* sdp = static_cast<AU_SDPFileOutputSession*>(recording().session);
    EXPECT_EQ(sdp->getSdpFileName(), "x.sdp");
    EXPECT_EQ(sdp->getDestinationAddress(), "235.1.1.1");
    EXPECT_EQ(sdp->getTTL(), 1u);
    EXPECT_TRUE(sdp->getRtcpFeedback());
    EXPECT_EQ(sdp->getBufferDelay(), 0.0);
    EXPECT_EQ(sdp->getSessionName(), "PellorSession");
    EXPECT_EQ(sdp->getMTU(), 1448u);
    EXPECT_FALSE(sdp->getIODFlag());
    EXPECT_FALSE(sdp->getWriteIOD());
    char* local = nullptr;
    if (AU_getDefaultInterfaceText("235.1.1.1", &local) == 0) {
        EXPECT_EQ(sdp->getOriginAddress(), local);
        free(local);
    }
    EXPECT_FALSE(sdp->hasFileName());
}

TEST_F(Component, FileSessionModesBrandsAndUserData)
{
    struct Row {
        Bag bag;
        uint32_t mode;
        bool writeIOD;
        bool hasBifs;
        std::vector<uint32_t> brands;
        std::vector<std::string> userData;
    } rows[] = {
        {{{"exportType", "3gppv6sr"}, {"hinted", "true"}, {"compatibleBrand", "3gp5 avc1 xyz 3GP6"}},
         5, false, false, {1, 8}, {"titl", "cprt", "auth", "dscp", "rtng", "kywd"}},
        {{{"exportType", "3gppv6mr"}, {"progressiveDownload", "true"}, {"compatibleBrand", "3gp6"}},
         7, false, false, {4}, {"titl", "cprt", "auth", "dscp", "rtng", "kywd"}},
        {{{"exportType", "3gppv6sr"}}, 4, false, false, {}, {"titl", "cprt", "auth", "dscp", "rtng", "kywd"}},
        {{{"exportType", "3gpp2"}, {"compatibleBrand", "3gp5"}}, 2, true, false, {}, {"titl", "cprt", "auth"}},
        {{{"exportType", "mp4"}}, 0, true, true, {}, {"titl", "cprt", "auth"}},
        {{{"exportType", "3gppv5"}}, 1, true, true, {}, {"titl", "cprt", "auth", "dscp", "rtng", "kywd"}},
    };
    for (Row& row : rows) {
        sctest::install();
        Bag entries = row.bag;
        for (const char* k : {"title", "copyright", "author", "description", "mediaRating", "mediaKeywords"})
            entries.push_back({k, std::string("v-") + k});
        entries.push_back({"type", "file"});
        entries.push_back({"fileName", "out.3gp"});
        CFK_Properties* b = sctest::makeBag(entries);
        OS_Error status = 77;
        CFK_SimpleOutputSession* s = new CFK_SimpleOutputSession(nullptr, b, nullptr, &status);
        s->AddRef();
        ASSERT_EQ(status, 0u);
        auto* mp4 = static_cast<AU_MP4OutputSession*>(recording().session);
        EXPECT_EQ(mp4->getCompatibilityMode(), row.mode) << row.bag[0].second;
        EXPECT_EQ(mp4->getWriteIOD(), row.writeIOD);
        EXPECT_EQ(mp4->getCompatibleBrands(), row.brands) << row.bag[0].second;
        EXPECT_EQ(mp4->getFileName(), "out.3gp");
        EXPECT_EQ(mp4->getTimeScale(), 90000u);
        EXPECT_EQ(mp4->getPlainMP4(), false);
        EXPECT_EQ(mp4->getMultiRate(), row.bag[0].second == "3gppv6mr");
        EXPECT_EQ(mp4->getProgressiveDownload(), row.mode == 7);
        std::vector<std::string> types;
        for (const auto& u : mp4->getUserData()) {
            const char t[5] = {char(u.first >> 24), char(u.first >> 16), char(u.first >> 8), char(u.first), 0};
            types.push_back(t);
        }
        EXPECT_EQ(types, row.userData) << row.bag[0].second;
        IFK_Properties* flags = sctest::makeBag({});
        ASSERT_EQ(s->GetProperties(flags), 0u);
        EXPECT_EQ(flags->getBoolDefault("hasBifs", 7), row.hasBifs ? 1 : 0);
        void* pointer = nullptr;
        EXPECT_TRUE(flags->getPointer("authsession", &pointer));
        EXPECT_NE(pointer, nullptr);
        flags->Release();

        // The export type alone decides: anything else is not implemented.
        CFK_Properties* other = sctest::makeBag({{"exportType", "isma"}});
        const int before = autest::countLogged("CFK_SimpleOutputSession Brand Setting Partialy implemented !");
        EXPECT_EQ(s->configureFileSession(other), 1004u);
        EXPECT_EQ(autest::countLogged("CFK_SimpleOutputSession Brand Setting Partialy implemented !"), before + 1);
        other->Release();
        s->Release();
        b->Release();
    }
}

TEST_F(Component, TheMp4SessionWritesItsFile)
{
    sctest::uninstall();
    qmtest::TempDir dir("scr_mp4");
    const std::string name = dir.file("x.mp4");
    EXPECT_EQ(make({{"exportType", "3gppv6sr"}, {"type", "file"}, {"fileName", name.c_str()}}), 0u);
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(session->Close(), 0u);
    const std::string file = qmtest::readFile(name);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(4, 4), "ftyp");
    EXPECT_NE(file.find("moov"), std::string::npos);
}

TEST_F(Component, QueryInterfaceAnswersTheSessionOnly)
{
    ASSERT_EQ(make({{"exportType", "mp4"}, {"type", "file"}}), 0u);
    void* out = nullptr;
    EXPECT_EQ(session->QueryInterface(IID_IUnknown, &out), 0u);
    EXPECT_EQ(out, static_cast<IFK_OutputSession*>(session));
    EXPECT_EQ(session->QueryInterface(IID_IFK_OutputSession, &out), 0u);
    EXPECT_EQ(session->Release(), 2);
    EXPECT_EQ(session->Release(), 1);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(session->QueryInterface(IID_IFK_OutputStream, &out), FK_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

// Visual MPEG-4 configuration with profile_and_level_indication 0xF5.
const std::string kVisualDsi("\x00\x00\x01\xB0\xF5\x00\x00\x01\x20\x08", 10);
const std::string kAac("\x12\x10", 2);

TEST_F(Component, CloseAddsObjectDescriptorAndSceneStreams)
{
    struct Row {
        std::vector<int> kinds;  // 4 visual, 5 audio, in creation order
        std::string od;
        std::string scene;
        uint8_t audio, visual;
    } rows[] = {
        {{4, 5},
         std::string("\x01\x10\x11\x06\x05\x1F\x0F\x02\x00\x01\x11\x06\x02\x9F\x0F\x02\x00\x02", 18),
         std::string("\xC0\x10\x12\x81\x30\x2A\x05\x6D\x26\x10\x41\xFC\x00\x00\x01\xFC\x00\x00\x04\x42\x82\x28\x29\xF8", 24),
         0x0F, 0xF5},
        {{5, 4},
         std::string("\x01\x10\x11\x06\x05\x1F\x0F\x02\x00\x02\x11\x06\x02\x9F\x0F\x02\x00\x01", 18),
         std::string("\xC0\x10\x12\x81\x30\x2A\x05\x6D\x26\x10\x41\xFC\x00\x00\x01\xFC\x00\x00\x04\x42\x82\x28\x29\xF8", 24),
         0x0F, 0xF5},
        {{4},
         std::string("\x01\x08\x11\x06\x05\x1F\x0F\x02\x00\x01", 10),
         std::string("\xC0\x10\x12\x61\x04\x1F\xC0\x00\x00\x1F\xC0\x00\x00\x44\x28\x22\x82\x9F\x80", 19),
         0xFF, 0xF5},
        {{5},
         std::string("\x01\x08\x11\x06\x02\x9F\x0F\x02\x00\x01", 10),
         std::string("\xC0\x10\x12\x81\x30\x2A\x05\x7C", 8),
         0x0F, 0xFF},
    };
    for (const Row& row : rows) {
        for (IFK_OutputStream* s : streams)
            s->Release();
        streams.clear();
        if (session)
            session->Release(), bag->Release();
        sctest::install();
        ASSERT_EQ(make({{"exportType", "mp4"}, {"type", "file"}}), 0u);
        for (int kind : row.kinds)
            ASSERT_EQ(kind == 4 ? addStream(4, 32, 90000, kVisualDsi) : addStream(5, 64, 44100, kAac), 0u);
        for (size_t i = 0; i < row.kinds.size(); ++i)
            endOfStream(i, row.kinds[i] == 4 ? 180000 : 3 * 44100);
        ASSERT_EQ(session->Close(), 0u);
        const auto& rec = recording();
        ASSERT_EQ(rec.streams.size(), row.kinds.size() + 2);
        const sctest::RecordedStream& od = rec.streams[row.kinds.size()];
        const sctest::RecordedStream& scene = rec.streams[row.kinds.size() + 1];
        EXPECT_EQ(od.record.esId, 1u);
        EXPECT_EQ(od.record.inIOD, 1u);
        EXPECT_EQ(od.info.streamType, 1u);
        EXPECT_EQ(od.info.bufferSizeDB, 200u);
        ASSERT_EQ(od.units.size(), 1u);
        EXPECT_EQ(od.units[0].bytes, row.od);
        EXPECT_EQ(od.units[0].flags, 1u);
        EXPECT_EQ(scene.record.esId, 2u);
        EXPECT_EQ(scene.record.ocrEsId, 1u);
        EXPECT_EQ(scene.info.objectTypeIndication, 2u);
        EXPECT_EQ(scene.dsi, std::string("\x00\x00\x40", 3));
        ASSERT_EQ(scene.units.size(), 1u);
        EXPECT_EQ(scene.units[0].bytes, row.scene);
        const uint8_t profiles[5] = {0xFF, 0xFF, row.audio, row.visual, 0xFF};
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.profiles), 5),
                  std::string(reinterpret_cast<const char*>(profiles), 5));
        EXPECT_EQ(rec.duration, row.kinds.size() == 1 && row.kinds[0] == 4 ? 180000 : 270000);
        EXPECT_TRUE(rec.closed);
        EXPECT_EQ(session->Close(), 0u);
    }
}

TEST_F(Component, CloseWithoutMediaStreamsOrEndTimes)
{
    ASSERT_EQ(make({{"exportType", "mp4"}, {"type", "file"}}), 0u);
    EXPECT_EQ(session->Close(), 1000u);
    EXPECT_EQ(session->Close(), 0u);
    session->Release(), bag->Release();

    sctest::install();
    ASSERT_EQ(make({{"exportType", "3gppv6sr"}, {"type", "file"}}), 0u);
    ASSERT_EQ(addStream(4, 33, 90000), 0u);
    ASSERT_EQ(addStream(5, 199, 8000), 0u);
    ASSERT_EQ(session->Close(), 0u);
    // No systems streams without BIFS; no end of stream: duration 0.
    EXPECT_EQ(recording().streams.size(), 2u);
    EXPECT_EQ(recording().duration, 0);
    EXPECT_EQ(recording().profiles[2], 0xFE);
    EXPECT_EQ(recording().profiles[3], 0xFE);
}

TEST_F(Component, HintedFilesGetAlternativePairsAndSessionName)
{
    ASSERT_EQ(make({{"exportType", "3gppv6sr"}, {"type", "file"}, {"hinted", "true"}}), 0u);
    ASSERT_EQ(addStream(5, 199, 8000, "", {{"currentgroupID", "3"}}), 0u);
    ASSERT_EQ(addStream(5, 200, 16000, "", {{"currentgroupID", "3"}}), 0u);
    bag->setString("sessionname", "Evening news");
    ASSERT_EQ(session->Close(), 0u);
    ASSERT_EQ(recording().pairs.size(), 1u);
    EXPECT_EQ(recording().pairs[0], std::make_pair(101u, 102u));
    EXPECT_EQ(recording().sessionName, "Evening news");
}

// The configured bound of held units: whole bytes, or KiB, MiB and GiB
// with their letter, up to 64 bits; anything else is no size.
TEST(HeldBound, IsReadWithItsUnitOrRefused)
{
    const struct {
        const char* text;
        bool read;
        uint64_t bytes;
    } rows[] = {
        {"1", true, 1},
        {"67108864", true, uint64_t(64) << 20},
        {"64M", true, uint64_t(64) << 20},
        {"64m", true, uint64_t(64) << 20},
        {"64 MiB", true, uint64_t(64) << 20},
        {"512K", true, uint64_t(512) << 10},
        {"512KiB", true, uint64_t(512) << 10},
        {"2G", true, uint64_t(2) << 30},
        {" 3 g ", true, uint64_t(3) << 30},
        {"4294967296", true, uint64_t(1) << 32},
        {"4294967297", true, (uint64_t(1) << 32) + 1},
        {"16G", true, uint64_t(16) << 30},
        {"18446744073709551615", true, UINT64_MAX},
        {"", false, 0},
        {"0", false, 0},
        {"0M", false, 0},
        {"-1", false, 0},
        {"+64", false, 0},
        {"64X", false, 0},
        {"64MB", false, 0},
        {"64 M M", false, 0},
        {"M", false, 0},
        {"1.5M", false, 0},
        {"0x40", false, 0},
        {"sixty-four", false, 0},
        {"18446744073709551616", false, 0},
        {"17179869184G", false, 0},
    };
    for (const auto& row : rows) {
        size_t bytes = 12345;
        const bool fits = row.bytes <= std::numeric_limits<size_t>::max();
        EXPECT_EQ(row.read && fits, CFK_SimpleOutputSession::readHeldBound(row.text, &bytes)) << '"' << row.text << '"';
        EXPECT_EQ(row.read && fits ? static_cast<size_t>(row.bytes) : size_t(12345), bytes) << '"' << row.text << '"';
    }
}

// A file session takes a configured bound it can read without a word, and
// refuses one it cannot with a line naming the key and the value.
TEST_F(Component, AConfiguredBoundThatIsNoSizeIsRefusedWithALine)
{
    for (const char* text : {"64M", "4294967296", "64X", "0"}) {
        ASSERT_EQ(OS_ConfigSet("output.maxHeldBytes", text), 1);
        ASSERT_EQ(make({{"exportType", "mp4"}, {"type", "file"}}), 0u);
        IFK_Properties* properties = sctest::makeBag({});
        ASSERT_EQ(session->GetProperties(properties), 0u);
        const std::string refused = properties->getStringDefault("heldBoundRefused", "");
        properties->Release();
        if (std::string(text) == "64M" || std::string(text) == "4294967296") {
            EXPECT_EQ("", refused) << text;
        } else {
            EXPECT_EQ("The configuration's output.maxHeldBytes of \"" + std::string(text) +
                          "\" is not a size (a whole number of bytes from 1 on, or of KiB, MiB or GiB with K, M or G "
                          "after it): the bound of 64 MiB holds.",
                      refused);
        }
        session->Release();
        session = nullptr;
        bag->Release();
        bag = nullptr;
    }
    OS_ConfigSet("output.maxHeldBytes", nullptr);
}

}  // namespace
