// The IPv4-only build of the output-session component (AU_RTP_IPV4): the
// default interface of SDP files is the destination's own address.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>
#include <vector>

#include "CFK_OutputStream.h"
#include "OS_Socket.h"
#include "QM_TestSupport.h"
#include "ScribonTestSessions.h"

#if !AU_RTP_IPV4
#error "these tests are for the IPv4-only build"
#endif

namespace {

using Bag = std::vector<std::pair<std::string, std::string>>;

TEST(Scribon4, DefaultInterfaceIsTheDestinationsAddress)
{
    const struct {
        const char* destination;
        const char* expected;  // null: an error and no text
    } cases[] = {
        {"235.1.1.1", "235.1.1.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"localhost", "127.0.0.1"},
        {"no-such-host.invalid", nullptr},
        {"::1", nullptr},  // this build resolves IPv4 only
    };
    for (const auto& c : cases) {
        char* text = nullptr;
        const OS_Error err = CFK_SimpleOutputSession::getDefaultInterface(c.destination, &text);
        if (c.expected) {
            EXPECT_EQ(err, 0u) << c.destination;
            ASSERT_NE(text, nullptr) << c.destination;
            EXPECT_STREQ(text, c.expected);
        } else {
            uint32_t address = 0;
            EXPECT_EQ(err, OS_SocketResolveHostName(c.destination, &address)) << c.destination;
            EXPECT_NE(err, 0u) << c.destination;
            EXPECT_EQ(text, nullptr) << c.destination;
        }
        free(text);
    }
}

TEST(Scribon4, SdpSessionGetsTheDestinationAsOrigin)
{
    const struct {
        Bag extra;
        const char* origin;  // "": the SDP session keeps its own default
    } cases[] = {
        {{}, "235.1.1.1"},
        {{{"destinationAddress", "127.0.0.1"}}, "127.0.0.1"},
        {{{"interface", "10.0.0.5"}}, "10.0.0.5"},
        {{{"destinationAddress", "no-such-host.invalid"}}, ""},
    };
    for (const auto& c : cases) {
        sctest::install();
        Bag entries = {{"exportType", "sdp"}, {"type", "file"}, {"sdpFileName", "x.sdp"}};
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        CFK_Properties* bag = sctest::makeBag(entries);
        OS_Error status = 77;
        CFK_SimpleOutputSession* session = new CFK_SimpleOutputSession(nullptr, bag, nullptr, &status);
        session->AddRef();
        EXPECT_EQ(status, 0u);
        auto* sdp = static_cast<AU_SDPFileOutputSession*>(sctest::recording().session);
        ASSERT_NE(sdp, nullptr);
        EXPECT_EQ(sdp->getOriginAddress(), c.origin) << c.origin;
        session->Release();
        bag->Release();
        sctest::uninstall();
    }
}

TEST(Scribon4, SdpFileOriginLine)
{
    qmtest::TempDir dir("scr4_sdp");
    const std::string name = dir.file("live.sdp");
    CFK_Properties* bag = sctest::makeBag({{"exportType", "sdp"},
                                           {"type", "file"},
                                           {"sdpFileName", name},
                                           {"destinationAddress", "235.1.1.1"},
                                           {"sessionName", "v4"}});
    OS_Error status = 77;
    CFK_SimpleOutputSession* session = new CFK_SimpleOutputSession(nullptr, bag, nullptr, &status);
    session->AddRef();
    ASSERT_EQ(status, 0u);
    CFK_Properties* streamBag = sctest::makeBag({});
    IFK_OutputStream* stream = nullptr;
    ASSERT_EQ(session->CreateOutputStream(streamBag, &stream), 0u);
    stream->Start(0);
    const std::string damr = {'q', 'm', 'k', 'r', 0, char(0x81), char(0xFF), 0, 1};
    CFK_StreamMediaType* format = sctest::streamFormat(5, 199, 8000, damr);
    EXPECT_EQ(stream->WriteFormat(format), 0u);
    format->Release();
    EXPECT_EQ(session->Close(), 0u);
    stream->Release();
    streamBag->Release();
    session->Release();
    bag->Release();

    const std::string text = qmtest::readFile(name);
    const size_t o = text.find("\r\no=- ");
    ASSERT_NE(o, std::string::npos) << text;
    const std::string line = text.substr(o + 2, text.find("\r\n", o + 2) - o - 2);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(o=- \d+ \d+ IN IP4 235\.1\.1\.1)"))) << line;
    EXPECT_NE(text.find("\r\nc=IN IP4 235.1.1.1/1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nm=audio 5050 RTP/AVP "), std::string::npos) << text;
}

}  // namespace
