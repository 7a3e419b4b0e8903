// The authout driver end to end: files checked byte for byte and by
// ffprobe, live RTP received by ffmpeg from an SDP written by hand.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>

#include "QM_TestSupport.h"

namespace {

using qmtest::run;

std::string amrSpeech(int frames)
{
    std::mt19937 rng(11);
    std::string s = "#!AMR\n";
    for (int i = 0; i < frames; ++i) {
        s += '\x3C';
        for (int k = 0; k < 31; ++k)
            s += char(rng() & 0xFF);
    }
    return s;
}

std::string sdp(const std::string& media)
{
    return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=t\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

// An even UDP port whose next three ports are free as well (RTP and RTCP of
// two streams), so the case does not meet other programs on fixed ports.
int freePortQuad()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (probe >= 0)
                close(probe);
            continue;
        }
        close(probe);
        const int base = ntohs(a.sin_port) & ~1;
        bool free = base > 1024 && base < 65530;
        for (int k = 0; free && k < 4; ++k) {
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in b{};
            b.sin_family = AF_INET;
            b.sin_addr.s_addr = htonl(INADDR_ANY);
            b.sin_port = htons(uint16_t(base + k));
            free = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
            if (s >= 0)
                close(s);
        }
        if (free)
            return base;
    }
    return 0;
}

// Starts the receiver in the background and waits until it has bound its
// port (a loaded machine may take seconds to start it), then runs the
// sender.
std::string receiveWhile(int port, const std::string& receiver, const std::string& sender)
{
    char bound[8];
    snprintf(bound, sizeof bound, ":%04X ", unsigned(port));
    return "(" + receiver + "; echo rc=$?) & for i in $(seq 300); do grep -qi '" + bound +
           "' /proc/net/udp && break; sleep 0.1; done; " + sender + "; wait";
}

// A live broadcast as ffmpeg plays it from an SDP file: the receiver listens
// with the description the "sdp" export writes for the same streams, and the
// sender, which writes its own, starts once the receiver has bound the port.
std::string describeListenAndSend(const std::string& describe, int port, const std::string& receiver,
                                  const std::string& sender)
{
    return describe + " >/dev/null 2>&1 && " + receiveWhile(port, receiver, sender);
}

// A session description without its origin line, which names the session.
std::string withoutOrigin(const std::string& sdpText)
{
    std::string kept;
    for (size_t at = 0; at < sdpText.size();) {
        size_t end = sdpText.find('\n', at);
        end = end == std::string::npos ? sdpText.size() : end + 1;
        if (sdpText.compare(at, 2, "o=") != 0)
            kept += sdpText.substr(at, end - at);
        at = end;
    }
    return kept;
}

class Authout : public ::testing::Test {
protected:
    qmtest::TempDir dir{"authout"};
    const std::string authout = "./authout";
};

TEST_F(Authout, AmrExportCopiesTheFile)
{
    const std::string in = dir.file("speech.amr");
    ASSERT_TRUE(qmtest::writeFile(in, amrSpeech(250)));
    const qmtest::CommandResult r = run(authout + " --export amr -o " + dir.file("o.amr") + " " + in + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "stream 1 " + in + " oti=199 aus=250\nauthout: done\n");
    EXPECT_EQ(qmtest::readFile(dir.file("o.amr")), qmtest::readFile(in));
}

TEST_F(Authout, Mp3ExportKeepsEveryPacket)
{
    const std::string in = dir.file("tone.mp3");
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame -b:a 64k " + in).exitCode,
              0);
    const qmtest::CommandResult r = run(authout + " --export mp3 -o " + dir.file("o.mp3") + " " + in + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string probe = "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 ";
    const std::string expected = run(probe + in).out;
    EXPECT_EQ(run(probe + dir.file("o.mp3")).out, expected);
    EXPECT_EQ(expected.substr(0, 4), "mp3,");
}

TEST_F(Authout, UsageBadInputAndLibraryFailures)
{
    EXPECT_EQ(run(authout + " 2>&1").exitCode, 1);
    EXPECT_EQ(run(authout + " --export amr --fps 0 x.amr 2>&1").exitCode, 1);
    const std::string bad = dir.file("bad.amr");
    ASSERT_TRUE(qmtest::writeFile(bad, "#!AMR\n\x4C"));
    qmtest::CommandResult r = run(authout + " --export amr -o " + dir.file("o.amr") + " " + bad + " 2>&1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("bad frame at byte 6"), std::string::npos) << r.out;
    const std::string in = dir.file("speech.amr");
    ASSERT_TRUE(qmtest::writeFile(in, amrSpeech(5)));
    r = run(authout + " --export wav -o " + dir.file("o.wav") + " " + in + " 2>&1");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find("authout: createComponent returned 983059: "), std::string::npos) << r.out;
}

TEST_F(Authout, LiveAmrReachesAReceiver)
{
    const std::string in = dir.file("speech.amr");
    ASSERT_TRUE(qmtest::writeFile(in, amrSpeech(100)));
    const int port = freePortQuad();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(qmtest::writeFile(dir.file("a.sdp"), sdp("m=audio " + std::to_string(port) +
                                                         " RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n"
                                                         "a=fmtp:97 octet-align=1\r\n")));
    const std::string receiver = "timeout 60 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -i " +
                                 dir.file("a.sdp") + " -c copy -frames:a 10 -f amr " + dir.file("rx.amr");
    const qmtest::CommandResult r =
        run(receiveWhile(port, receiver, authout + " --export rtp --set destinationAddress=127.0.0.1 "
                                                   "--set destinationPort=" + std::to_string(port) + " " + in));
    EXPECT_NE(r.out.find("stream 1 " + in + " oti=199 aus=100\nauthout: done\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out;
    EXPECT_EQ(qmtest::readFile(dir.file("rx.amr")), qmtest::readFile(in));
}

TEST_F(Authout, LiveH264InFragmentsDecodesToTheSamePictures)
{
    const std::string in = dir.file("clip.264");
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 25 -c:v libx264 -bf 0 "
                  "-x264-params aud=1 -f h264 " + in).exitCode,
              0);
    const std::string hashes = " | grep -v '^#' | awk -F, '{print $NF}'";
    const std::string reference = run("ffmpeg -v error -i " + in + " -f framemd5 -" + hashes).out;
    ASSERT_FALSE(reference.empty());
    const int port = freePortQuad();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(qmtest::writeFile(dir.file("v.sdp"), sdp("m=video " + std::to_string(port) +
                                                         " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                                         "a=fmtp:96 packetization-mode=1\r\n")));
    const std::string receiver = "timeout 60 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -i " +
                                 dir.file("v.sdp") + " -threads 1 -frames:v 25 -f framemd5 " + dir.file("rx.md5");
    const qmtest::CommandResult r =
        run(receiveWhile(port, receiver, authout + " --export rtp --fps 25 --set destinationAddress=127.0.0.1 "
                                                   "--set destinationPort=" + std::to_string(port) + " " + in));
    EXPECT_NE(r.out.find("oti=33 aus=25"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out;
    EXPECT_EQ(run("cat " + dir.file("rx.md5") + hashes).out, reference);
}

// Each payload format decoded by ffmpeg gives the pictures or sound of the
// input file itself.
TEST_F(Authout, LivePayloadFormatsDecodeLikeTheirInputs)
{
    struct Case {
        const char* file;
        const char* make;    // ffmpeg arguments after the generated input
        const char* options; // authout options
        const char* media;   // m= and attribute lines; PORT becomes the port, CONFIG the decoder configuration
        const char* frames;  // receiver frame limit
    } cases[] = {
        {"clip.263", "-frames:v 30 -c:v h263 -f h263", "--set brand=3gppv5",
         "m=video PORT RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\n", "-frames:v 30"},
        {"clip.m4v", "-frames:v 30 -c:v mpeg4 -bf 0 -f m4v", "",
         "m=video PORT RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1;config=CONFIG\r\n",
         "-frames:v 30"},
        {"tone.aac", "-t 2 -c:a aac -b:a 64k -f adts", "",
         "m=audio PORT RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/44100/1\r\na=fmtp:97 streamtype=5;"
         "profile-level-id=15;mode=AAC-hbr;config=1208;sizeLength=13;indexLength=3;indexDeltaLength=3\r\n",
         "-frames:a 88"},
    };
    for (const Case& c : cases) {
        const std::string in = dir.file(c.file);
        const bool audio = std::string(c.file).find(".aac") != std::string::npos;
        const std::string source = audio ? "sine=frequency=440:sample_rate=44100" : "testsrc=size=176x144:rate=15";
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i " + source + " " + c.make + " " + in).exitCode, 0);
        const int port = freePortQuad();
        ASSERT_NE(port, 0);
        std::string media = c.media;
        media.replace(media.find("PORT"), 4, std::to_string(port));
        const size_t at = media.find("CONFIG");
        if (at != std::string::npos) {
            const std::string bytes = qmtest::readFile(in);
            const size_t vop = bytes.find(std::string("\x00\x00\x01\xB6", 4));
            ASSERT_NE(vop, std::string::npos);
            std::string hexText;
            char b[3];
            for (size_t i = 0; i < vop; ++i) {
                snprintf(b, sizeof b, "%02x", unsigned(uint8_t(bytes[i])));
                hexText += b;
            }
            media.replace(at, 6, hexText);
        }
        ASSERT_TRUE(qmtest::writeFile(dir.file("m.sdp"), sdp(media)));
        // The hash of each decoded frame (sixth field of a framemd5 line).
        const std::string hashes = " | grep -v '^#' | awk -F, '{print $6}'";
        const std::string reference = run("ffmpeg -v error -i " + in + " -f framemd5 -" + hashes).out;
        ASSERT_FALSE(reference.empty());
        const std::string receiver = "timeout 60 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -i " +
                                     dir.file("m.sdp") + " -threads 1 " + c.frames + " -f framemd5 " +
                                     dir.file("rx.md5");
        const qmtest::CommandResult r = run(receiveWhile(
            port, receiver, authout + " --export rtp " + c.options + " --set destinationAddress=127.0.0.1 "
                                      "--set destinationPort=" + std::to_string(port) + " " + in));
        EXPECT_NE(r.out.find("authout: done"), std::string::npos) << c.file << r.out;
        EXPECT_NE(r.out.find("rc=0"), std::string::npos) << c.file << r.out;
        EXPECT_EQ(run("cat " + dir.file("rx.md5") + hashes).out, reference) << c.file;
    }
}

// File exports read back by ffprobe/ffmpeg and the MP4 library's mp4info:
// the pictures decode like the input, the brands and the box order follow
// the export.
TEST_F(Authout, FileExportsDecodeLikeTheirInputs)
{
    struct Case {
        const char* file;
        const char* make;     // ffmpeg arguments after the generated input
        const char* options;  // authout options
        const char* codec;    // ffprobe codec name of the first stream
        const char* brand;    // major brand
        const char* boxes;    // top-level box order
    } cases[] = {
        {"clip.264", "-frames:v 25 -c:v libx264 -bf 0 -x264-params aud=1 -f h264", "--export mp4 --fps 15", "h264",
         "mp42", "ftyp mdat moov "},
        {"clip.263", "-frames:v 30 -c:v h263 -f h263", "--export 3gppv5", "h263", "3gp5", "ftyp mdat moov "},
        {"clip.m4v", "-frames:v 30 -c:v mpeg4 -bf 0 -g 15 -f m4v", "--export 3gppv6sr --set progressiveDownload=true",
         "mpeg4", "3gr6", "ftyp moov mdat "},
    };
    for (const Case& c : cases) {
        const std::string in = dir.file(c.file);
        const std::string out = dir.file(std::string(c.file) + ".3gp");
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 " + std::string(c.make) + " " + in)
                      .exitCode,
                  0);
        const qmtest::CommandResult r =
            run(authout + " " + c.options + " --size 176x144 -o " + out + " " + in + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << c.file << r.out;
        EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 " + out).out,
                  std::string(c.codec) + "\n");
        EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=major_brand -of csv=p=0 " + out).out,
                  std::string(c.brand) + "\n");
        const std::string hashes = " | grep -v '^#' | awk -F, '{print $6}'";
        const std::string reference = run("ffmpeg -v error -i " + in + " -f framemd5 -" + hashes).out;
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(run("ffmpeg -v error -i " + out + " -map 0:v -f framemd5 -" + hashes).out, reference) << c.file;
        const std::string file = qmtest::readFile(out);
        std::string boxes;
        for (size_t at = 0; at + 8 <= file.size();) {
            const uint32_t size = uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
                                  uint32_t(uint8_t(file[at + 2])) << 8 | uint32_t(uint8_t(file[at + 3]));
            if (size < 8)
                break;
            const std::string type = file.substr(at + 4, 4);
            if (type != "free" && type != "skip")
                boxes += type + " ";
            at += size;
        }
        EXPECT_EQ(boxes, c.boxes) << c.file;
        // No side file is left beside the output.
        EXPECT_EQ(run("ls " + dir.path() + " | grep -c mmf").out, "0\n") << c.file;
    }
}

TEST_F(Authout, IsmaFileHasSystemsTracks)
{
    const std::string v = dir.file("clip.m4v"), a = dir.file("tone.aac"), out = dir.file("isma.mp4");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 30 -c:v mpeg4 -bf 0 "
                  "-f m4v " + v).exitCode, 0);
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:a aac -b:a 64k "
                  "-f adts " + a).exitCode, 0);
    const qmtest::CommandResult r = run(authout + " --export mp4 --size 176x144 -o " + out + " " + v + " " + a + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string info = run("./mp4info " + out).out;
    EXPECT_NE(info.find("id=201 handler=vide timescale=90000 samples=30"), std::string::npos) << info;
    EXPECT_NE(info.find("id=101 handler=soun"), std::string::npos) << info;
    EXPECT_NE(info.find("id=1 handler=odsm timescale=90000 samples=1"), std::string::npos) << info;
    EXPECT_NE(info.find("id=2 handler=sdsm timescale=90000 samples=1"), std::string::npos) << info;
    EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=compatible_brands -of csv=p=0 " + out).out,
              "mp42mp41isom\n");
    EXPECT_EQ(run("ffmpeg -v error -i " + out + " -f null - 2>&1; echo rc=$?").out, "rc=0\n");
}

// A hinted release-6 file: both media streams decode, each has an RTP hint
// track that ffprobe lists as a data stream and mp4info after its media.
TEST_F(Authout, HintedFileHasAHintTrackPerStream)
{
    const std::string v = dir.file("clip.m4v"), a = dir.file("speech.amr"), out = dir.file("hinted.3gp");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 4 -c:v mpeg4 -bf 0 -g 15 " + v)
                  .exitCode,
              0);
    ASSERT_TRUE(qmtest::writeFile(a, amrSpeech(250)));
    const qmtest::CommandResult r = run(authout + " --export 3gppv6sr --size 176x144 --set hinted=true -o " + out +
                                        " " + v + " " + a + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=major_brand -of default=nw=1 " + out).out,
              "TAG:major_brand=3gs6\n");
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_type,codec_tag_string -of csv=p=0 " + out).out,
              "video,mp4v\ndata,rtp \naudio,samr\ndata,rtp \n");
    EXPECT_EQ(run("ffmpeg -v error -i " + out + " -map 0:v -map 0:a -f null - 2>&1; echo rc=$?").out, "rc=0\n");
    const std::string info = run("./mp4info " + out).out;
    for (const char* line : {"track 1 id=201 handler=vide timescale=90000 samples=60",
                             "track 2 id=65335 handler=hint timescale=90000 samples=60",
                             "track 3 id=101 handler=soun timescale=8000 samples=250",
                             "track 4 id=65435 handler=hint timescale=8000 samples=25"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
}

// ISMA with the systems streams inline in the SDP's object descriptor: only
// the audio and visual streams are hinted.
TEST_F(Authout, HintedIsmaFileHintsOnlyMediaStreams)
{
    const std::string v = dir.file("clip.m4v"), a = dir.file("tone.aac"), out = dir.file("isma.mp4");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 30 -c:v mpeg4 -bf 0 "
                  "-f m4v " + v).exitCode, 0);
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:a aac -b:a 64k "
                  "-f adts " + a).exitCode, 0);
    const qmtest::CommandResult r =
        run(authout + " --export mp4 --size 176x144 --set hinted=true -o " + out + " " + v + " " + a + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string info = run("./mp4info " + out).out;
    EXPECT_NE(info.find("id=65335 handler=hint timescale=90000 samples=30"), std::string::npos) << info;
    EXPECT_NE(info.find("id=65435 handler=hint"), std::string::npos) << info;
    EXPECT_NE(info.find("id=1 handler=odsm"), std::string::npos) << info;
    EXPECT_NE(info.find("id=2 handler=sdsm"), std::string::npos) << info;
    EXPECT_EQ(info.find("id=65535 "), std::string::npos) << info;
    EXPECT_EQ(info.find("id=65534 "), std::string::npos) << info;
    const std::string file = qmtest::readFile(out);
    EXPECT_NE(file.find("a=mpeg4-iod:"), std::string::npos);
    EXPECT_EQ(run("ffmpeg -v error -i " + out + " -map 0:v -map 0:a -f null - 2>&1; echo rc=$?").out, "rc=0\n");
}

// The Done-when demonstration as a user runs it: the sender writes its own
// SDP file, ffmpeg receives the broadcast with that description (written
// the same by the "sdp" export beforehand, so that ffmpeg listens before the
// first packet), and what it gets equals the inputs (AMR frames byte for
// byte, every decoded picture's hash).
TEST_F(Authout, LiveBroadcastPlaysWithItsOwnSdp)
{
    const std::string clip = dir.file("clip.m4v"), speech = dir.file("speech.amr"), sdpFile = dir.file("live.sdp");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 4 -c:v mpeg4 -bf 0 -g 15 "
                  "-f m4v " + clip).exitCode, 0);
    ASSERT_TRUE(qmtest::writeFile(speech, amrSpeech(250)));
    const int port = freePortQuad();
    ASSERT_NE(port, 0);
    const std::string hashes = " | grep -v '^#' | awk -F, '{print $6}'";
    const std::string reference = run("ffmpeg -v error -i " + clip + " -f framemd5 -" + hashes).out;
    ASSERT_FALSE(reference.empty());
    const std::string streams = " --size 176x144 --set destinationAddress=127.0.0.1 --set destinationPort=" +
                                std::to_string(port) + " " + clip + " " + speech;
    const std::string listen = dir.file("listen.sdp");
    const std::string receiver = "timeout 60 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -threads 1 -i " +
                                 listen + " -map 0:v -frames:v 60 -f framemd5 " + dir.file("rx.md5") +
                                 " -map 0:a -c copy -frames:a 25 -f amr " + dir.file("rx.amr");
    const qmtest::CommandResult r = run(describeListenAndSend(authout + " --export sdp -o " + listen + streams, port,
                                                             receiver, authout + " --export rtp --sdp " + sdpFile +
                                                                           " --start-delay 0.5" + streams));
    EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("authout: done"), std::string::npos) << r.out;
    EXPECT_EQ(qmtest::readFile(dir.file("rx.amr")), qmtest::readFile(speech));
    EXPECT_EQ(run("cat " + dir.file("rx.md5") + hashes).out, reference);
    const std::string text = qmtest::readFile(sdpFile);
    EXPECT_EQ(withoutOrigin(text), withoutOrigin(qmtest::readFile(listen))) << "the sender's own description";
    for (const std::string& line :
         {"m=video " + std::to_string(port) + " RTP/AVP 96", std::string("a=rtpmap:96 MP4V-ES/90000"),
          "m=audio " + std::to_string(port + 2) + " RTP/AVP 97", std::string("a=rtpmap:97 AMR/8000"),
          std::string("a=fmtp:97 octet-align=1"), std::string("c=IN IP4 127.0.0.1")})
        EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << line << "\n" << text;
}

// The "sdp" export alone describes the streams without sending anything.
TEST_F(Authout, SdpExportDescribesTheStreams)
{
    const std::string speech = dir.file("speech.amr"), sdpFile = dir.file("x.sdp");
    ASSERT_TRUE(qmtest::writeFile(speech, amrSpeech(10)));
    const qmtest::CommandResult r = run(authout + " --export sdp -o " + sdpFile + " " + speech + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string text = qmtest::readFile(sdpFile);
    EXPECT_EQ(text.substr(0, 5), "v=0\r\n");
    for (const char* line : {"s=PellorSession\r\n", "c=IN IP4 235.1.1.1/1\r\n", "t=0 0\r\n",
                             "m=audio 5050 RTP/AVP 97\r\n", "a=rtpmap:97 AMR/8000\r\n", "a=mpeg4-esid:101\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// An MP4 file named .m4v (what ffmpeg writes for that name unless told
// "-f m4v") is read through its visual track: its configuration, not its
// file header, describes the stream. Other bytes without a start code at
// the front are refused.
TEST_F(Authout, ContainerNamedLikeAnElementaryStreamIsReadThroughItsTrack)
{
    const std::string clip = dir.file("boxed.m4v");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 5 -c:v mpeg4 -f mp4 " +
                  clip).exitCode, 0);
    qmtest::CommandResult r = run(authout + " --export sdp -o " + dir.file("x.sdp") + " " + clip + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("oti=32 aus=5"), std::string::npos) << r.out;
    EXPECT_NE(qmtest::readFile(dir.file("x.sdp")).find("; config=000001B0"), std::string::npos);
    const std::string junk = dir.file("junk.m4v");
    ASSERT_TRUE(qmtest::writeFile(junk, "junk" + std::string("\x00\x00\x01\xB6\x10\x20", 6)));
    r = run(authout + " --export sdp -o " + dir.file("y.sdp") + " " + junk + " 2>&1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("not an MPEG-4 Visual elementary stream"), std::string::npos) << r.out;
}

// H.264 and AAC-hbr described by the sender's own SDP (parameter sets,
// AAC configuration): ffmpeg decodes what it receives like the inputs.
TEST_F(Authout, LiveH264AndAacPlayWithTheirOwnSdp)
{
    const std::string clip = dir.file("clip.264"), tone = dir.file("tone.aac"), sdpFile = dir.file("live.sdp");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -frames:v 30 -c:v libx264 -bf 0 "
                  "-pix_fmt yuv420p -x264-params aud=1 -f h264 " + clip).exitCode, 0);
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:a aac -b:a 64k "
                  "-f adts " + tone).exitCode, 0);
    const int port = freePortQuad();
    ASSERT_NE(port, 0);
    const std::string hashes = " | grep -v '^#' | awk -F, '{print $6}'";
    const std::string video = run("ffmpeg -v error -i " + clip + " -f framemd5 -" + hashes).out;
    const std::string audio = run("ffmpeg -v error -i " + tone + " -frames:a 80 -f framemd5 -" + hashes).out;
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    const std::string streams = " --fps 15 --set destinationAddress=127.0.0.1 --set destinationPort=" +
                                std::to_string(port) + " " + clip + " " + tone;
    const std::string listen = dir.file("listen.sdp");
    const std::string receiver = "timeout 60 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -threads 1 -i " +
                                 listen + " -map 0:v -frames:v 30 -f framemd5 " + dir.file("rxv.md5") +
                                 " -map 0:a -frames:a 80 -f framemd5 " + dir.file("rxa.md5");
    const qmtest::CommandResult r = run(describeListenAndSend(authout + " --export sdp -o " + listen + streams, port,
                                                             receiver, authout + " --export rtp --sdp " + sdpFile +
                                                                           " --start-delay 0.5" + streams));
    EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out;
    const std::string text = qmtest::readFile(sdpFile);
    EXPECT_EQ(withoutOrigin(text), withoutOrigin(qmtest::readFile(listen))) << "the sender's own description";
    EXPECT_NE(text.find("a=rtpmap:96 H264/90000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("; sprop-parameter-sets="), std::string::npos) << text;
    EXPECT_NE(text.find("a=rtpmap:97 mpeg4-generic/44100/1\r\n"), std::string::npos) << text;
    EXPECT_EQ(run("cat " + dir.file("rxv.md5") + hashes).out, video) << text;
    EXPECT_EQ(run("cat " + dir.file("rxa.md5") + hashes).out, audio) << text;
}

// The IPv4-only library, chosen by "jrtp2.6": ffmpeg receives the broadcast
// with the sender's SDP, whose origin is the destination's own address.
TEST_F(Authout, Ipv4BuildBroadcastPlaysWithItsOwnSdp)
{
    const std::string clip = dir.file("clip.m4v"), speech = dir.file("speech.amr"), sdpFile = dir.file("v4.sdp");
    const std::string config = dir.file("v4.cfg"), log = dir.file("v4.log");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -t 4 -c:v mpeg4 -bf 0 -g 15 "
                  "-f m4v " + clip).exitCode, 0);
    ASSERT_TRUE(qmtest::writeFile(speech, amrSpeech(250)));
    ASSERT_TRUE(qmtest::writeFile(config, "jrtp2.6=true\ninfo.output=stderr\n"));
    const int port = freePortQuad();
    ASSERT_NE(port, 0);
    const std::string hashes = " | grep -v '^#' | awk -F, '{print $6}'";
    const std::string reference = run("ffmpeg -v error -i " + clip + " -f framemd5 -" + hashes).out;
    ASSERT_FALSE(reference.empty());
    const std::string v4 = "MPEG4_CONFIG=" + config + " " + authout;
    const std::string streams = " --size 176x144 --set destinationAddress=127.0.0.1 --set destinationPort=" +
                                std::to_string(port) + " " + clip + " " + speech;
    const std::string listen = dir.file("listen.sdp");
    const std::string receiver = "timeout 60 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -threads 1 -i " +
                                 listen + " -map 0:v -frames:v 60 -f framemd5 " + dir.file("rx.md5") +
                                 " -map 0:a -c copy -frames:a 25 -f amr " + dir.file("rx.amr");
    const qmtest::CommandResult r = run(describeListenAndSend(
        v4 + " --export sdp -o " + listen + streams, port, receiver,
        v4 + " --export rtp --sdp " + sdpFile + " --start-delay 0.5" + streams + " 2>" + log));
    EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out;
    EXPECT_EQ(qmtest::readFile(dir.file("rx.amr")), qmtest::readFile(speech));
    EXPECT_EQ(run("cat " + dir.file("rx.md5") + hashes).out, reference);
    EXPECT_NE(r.out.find("authout: done"), std::string::npos) << r.out;
    const std::string logged = qmtest::readFile(log);
    EXPECT_NE(logged.find("AUTH_IPV4 - JRTP 2.6 !!!"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("AUTH_IPV6"), std::string::npos) << logged;
    const std::string text = qmtest::readFile(sdpFile);
    EXPECT_EQ(withoutOrigin(text), withoutOrigin(qmtest::readFile(listen))) << "the sender's own description";
    EXPECT_NE(text.find(" IN IP4 127.0.0.1\r\ns="), std::string::npos) << text;  // the origin line
    EXPECT_NE(text.find("m=video " + std::to_string(port) + " RTP/AVP 96\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("m=audio " + std::to_string(port + 2) + " RTP/AVP 97\r\n"), std::string::npos) << text;
}

}  // namespace
