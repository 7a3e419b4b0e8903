// kvenc end to end against both library builds: exact parameter sets, the
// record it hands over, exit codes and messages, and ffmpeg's reading of the
// headers it writes. Runs in the binary folder (where kvenc and the
// libraries are).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KvencRecordFields.h"
#include "QM_TestSupport.h"

namespace {

// Result of one kvenc run as the tests check it. Both output streams share one string, so a single
// search finds a record line or an error message, whichever stream it went to.
struct KvencRun {
    int exitCode;
    std::string out;  // stdout and stderr
};

// The arguments are pasted into a command line unquoted, so spaces in them separate options. The
// relative program path makes the current folder matter.
KvencRun run(const std::string& args) {
    qmtest::CommandResult r = qmtest::run("./kvenc " + args + " 2>&1");
    return KvencRun{r.exitCode, std::move(r.out)};
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary folder object and the short file names used here can repeat between tests.
class KvencTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running. With an empty path, file("x")
        // would become "/x" and the outputs would go to the root folder.
        ASSERT_FALSE(tmp.path().empty());
        dir = tmp.path();
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    static std::string hexOf(const std::string& path) {
        std::string s;
        const std::string bytes = qmtest::readFile(path);
        // Two hex digits and the terminating zero.
        char t[3];
        // The unsigned type matters: a signed char of 0x80 would be widened to ffffff80 and cut to
        // "ff" by the buffer, instead of giving "80".
        for (unsigned char c : bytes) {
            snprintf(t, sizeof t, "%02x", c);
            s += t;
        }
        return s;
    }
    qmtest::TempDir tmp{"kvenc_test"};
    std::string dir;
};

TEST_F(KvencTest, DefaultParameterSetsFromBothBuilds) {
    // The library name also serves as the output name, so the second run can't be checked against
    // a file left by the first.
    for (const char* lib : {"KV_DLL", "KV_DLL_SSE"}) {
        const KvencRun r = run(std::string("--size 176x144 --fps 15 --dsi-only --lib ") + lib + " -o " + file(lib));
        ASSERT_EQ(r.exitCode, 0) << r.out;
        // The 42 hex digits are 21 bytes, the same length that RecordAfterSetUp expects in
        // mmf.decoderSpecificInfoLength.
        EXPECT_EQ(hexOf(file(lib)), "000000016742e00a96541627200000000168ce3c80") << lib;
    }
}

TEST_F(KvencTest, RecordAfterSetUp) {
    // No mpeg4.cfg beside the program here: the configuration defaults apply.
    if (access("mpeg4.cfg", F_OK) == 0) GTEST_SKIP() << "an mpeg4.cfg beside the program changes the bounds";
    const KvencRun r = run("--size 176x144 --dsi-only --show-record -o " + file("h.264"));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The newline closing each entry makes the value match to its end: "vbvSize=1" alone would
    // also be found in "vbvSize=1000".
    for (const char* line : {"timeScale=1000\n", "vbvSize=1\n", "maxQuantizer=45\n", "minQuantizer=15\n",
                             "frameDuration=2000\n", "keyFramePeriod=150\n", "searchRange=64\n", "lookAhead=1\n",
                             "mmf.objectTypeIndication=33\n", "mmf.streamType=4\n", "mmf.decoderSpecificInfoLength=21\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    }
    // Record order: every named field once, in the table's order.
    size_t count = 0, previous = 0;
    const KvencField* fields = kvencFields(&count);
    for (size_t i = 0; i < count; ++i) {
        // The leading newline ties the name to the start of a line, so a name that is the tail of
        // a longer one is not taken for it.
        const size_t at = r.out.find(std::string("\n") + fields[i].name + "=");
        // The first field may open the output with no newline before it, so it is searched for
        // without one.
        const size_t pos = i == 0 ? r.out.find(std::string(fields[i].name) + "=") : at;
        ASSERT_NE(pos, std::string::npos) << fields[i].name;
        // Equality has to be allowed because the first field can sit at position 0, where previous
        // also starts.
        EXPECT_GE(pos, previous) << fields[i].name;
        previous = pos;
    }
}

TEST_F(KvencTest, ExitCodesAndMessages) {
    const std::string yuv = file("q.yuv");
    // One 4:2:0 picture of 176x144 takes 176 * 144 * 3 / 2 = 38016 bytes, so this clip holds
    // exactly two pictures, 76032 bytes.
    qmtest::writeFile(yuv, std::string(176 * 144 * 3 / 2 * 2, '\x80'));
    const std::string partial = file("p.yuv");
    // 1000 bytes are less than the 38016 of one picture, so the input ends inside the first.
    qmtest::writeFile(partial, std::string(1000, '\x80'));
    struct Case { std::string args; int exitCode; std::string message; };
    // The expected codes tell the stages apart: 1 for a bad option or input, 2 for a library that
    // can't be loaded, 3 for parameters the library call refuses. numRefFrames shows the border:
    // 256 is turned down as a bad --set with code 1, while 0 gets through to the library and comes
    // back with code 3. The --cabac case also leaves q.264 behind for the checks after the loop.
    const Case cases[] = {
        {"--version", 0, "1.0.0_SSE"},
        {"--size 180x144 --dsi-only -o " + file("x.264"), 3, "kvenc: KV_PC_setEncodingParams returned 8: Invalid parameter"},
        {"--size 176x144 --cabac -i " + yuv + " -o " + file("q.264"), 0, ""},
        {"--size 176x144 -i " + partial + " -o " + file("p.264"), 1, "partial frame"},
        {"--size 176x144 -o " + file("n.264"), 1, "-i is required"},
        {"--size 176 --dsi-only -o " + file("n.264"), 1, "bad --size"},
        {"--size 176x144 --dsi-only --rc 4 -o " + file("n.264"), 1, "bad value for --rc"},
        {"--size 176x144 --dsi-only --set nosuch=1 -o " + file("n.264"), 1, "bad --set"},
        {"--size 176x144 --dsi-only --set numRefFrames=256 -o " + file("n.264"), 1, "bad --set"},
        {"--size 176x144 --dsi-only --lib KV_NOPE -o " + file("n.264"), 2, "cannot load"},
        {"--size 176x144 --dsi-only --set numRefFrames=0 -o " + file("n.264"), 3, "returned 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const KvencRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        // An empty message is found at position 0 of any output, so the --cabac case checks only
        // its exit code here.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    // The CABAC stream starts with its parameter sets and decodes to both pictures.
    EXPECT_EQ(hexOf(file("q.264")).substr(0, 10), "0000000167");
    if (qmtest::run("ffmpeg -hide_banner -version > /dev/null 2>&1").exitCode == 0) {
        // ffmpeg's error text goes into the same pipe as the pictures, so a reported decoding
        // error changes the byte count as well.
        const qmtest::CommandResult d = qmtest::run("ffmpeg -v error -f h264 -i " + file("q.264") +
                                                    " -f rawvideo -pix_fmt yuv420p - 2>&1 | wc -c");
        // Two decoded pictures make 76032 bytes. std::stol skips leading blanks and stops at the
        // newline, so the padding some wc versions print does no harm.
        EXPECT_EQ(std::stol(d.out), 176 * 144 * 3 / 2 * 2) << d.out;
    }
}

// Asked for, the usage goes to the standard output and the run succeeds,
// whatever else the line holds, and no file is written.
TEST_F(KvencTest, HelpPrintsTheUsage) {
    const std::string lines[] = {"-h", "--help", "--size 176x144 -o " + file("h.264") + " --help"};
    for (const std::string& args : lines) {
        SCOPED_TRACE(args);
        // The error stream goes to a file of its own, unlike in run(), so r.out proves that the
        // usage came on the standard output.
        const qmtest::CommandResult r = qmtest::run("./kvenc " + args + " 2>" + file("err.txt"));
        EXPECT_EQ(r.exitCode, 0) << r.out;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(r.out.rfind("usage: kvenc --size WxH -o OUT.264", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("[-h|--help]"), std::string::npos) << r.out;
        EXPECT_EQ(qmtest::readFile(file("err.txt")), "");
        // A nonzero result means that the file named by -o in the third command line does not
        // exist.
        EXPECT_NE(access(file("h.264").c_str(), F_OK), 0);
    }
}

// The shell also returns a nonzero code when it can't find the program, so a missing ffmpeg simply
// gives false.
bool haveFfmpeg() { return qmtest::run("ffmpeg -hide_banner -version > /dev/null 2>&1").exitCode == 0; }

// Collects the header fields ffmpeg reports for a stream, by name, keeping the first value seen
// for each. The full output is appended to log, so the caller can show it when a check fails.
std::map<std::string, long long> trace(const std::string& path, std::string* log) {
    std::map<std::string, long long> fields;
    // The stream is copied, not decoded; the trace_headers filter logs the syntax elements on the
    // error stream, hence the redirection.
    const qmtest::CommandResult r =
        qmtest::run("ffmpeg -hide_banner -f h264 -i " + path + " -c copy -bsf:v trace_headers -f null - 2>&1");
    *log += r.out;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t eol = r.out.find('\n', at);
        // A last line without a newline runs to the end of the text; at then passes the size and
        // the loop ends.
        if (eol == std::string::npos) eol = r.out.size();
        const std::string line = r.out.substr(at, eol - at);
        at = eol + 1;
        // The first "] " closes ffmpeg's log prefix. Later brackets, as in cbr_flag[0], belong to
        // the field name and are left for the scan.
        const char* close = std::strstr(line.c_str(), "] ");
        if (!close || line.find("trace_headers") == std::string::npos) continue;
        // The widths 127 and 95 in the scan format leave one byte in each array for the
        // terminator; change them together.
        char name[128], bits[96];
        long long bit, value;
        // A line such as "[trace_headers @ 0x1] 24 level_idc 00001010 = 10" gives bit 24, the
        // name, the bit pattern and the value 10. Lines of another shape yield fewer than four
        // items and are passed over.
        if (std::sscanf(close + 2, "%lld %127s %95s = %lld", &bit, name, bits, &value) == 4 && !fields.count(name))
            fields[name] = value;
    }
    return fields;
}

TEST_F(KvencTest, FfmpegReadsTheHeaders) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    struct Case { const char* name; std::string args; std::map<std::string, long long> expected; };
    // Only the listed fields are compared. Sizes count macroblocks less one: 176 / 16 - 1 = 10 and
    // 288 / 16 - 1 = 17. H.264 timing counts fields, so 15 pictures per second appear as 30000 /
    // 1000 = 30.
    const Case cases[] = {
        {"QCIF", "--size 176x144 --fps 15", {{"profile_idc", 66}, {"level_idc", 10}, {"pic_width_in_mbs_minus1", 10}}},
        {"CBR + SEI", "--size 176x144 --fps 15 --rc 1 --bitrate 64000 --vbv 64000 --sei",
         {{"profile_idc", 66}, {"level_idc", 10}, {"num_units_in_tick", 1000}, {"time_scale", 30000},
          {"bit_rate_value_minus1[0]", 999}, {"cpb_size_value_minus1[0]", 62}, {"cbr_flag[0]", 1}}},
        {"CABAC", "--size 176x144 --cabac", {{"profile_idc", 77}, {"entropy_coding_mode_flag", 1}}},
        {"CIF", "--size 352x288 --fps 25", {{"level_idc", 13}, {"pic_height_in_map_units_minus1", 17}}},
        {"720x576 interlaced", "--size 720x576 --fps 25 --cabac --set interlaceType=3",
         {{"profile_idc", 77}, {"level_idc", 30}, {"frame_mbs_only_flag", 0}, {"mb_adaptive_frame_field_flag", 1}}},
        {"aspect 255", "--size 176x144 --set aspectRatioIdc=255 --set sarWidth=12 --set sarHeight=11",
         {{"aspect_ratio_idc", 255}, {"sar_width", 12}, {"sar_height", 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KvencRun a = run(c.args + " --dsi-only -o " + file("a.264"));
        const KvencRun b = run(c.args + " --dsi-only --lib KV_DLL_SSE -o " + file("b.264"));
        ASSERT_EQ(a.exitCode, 0) << a.out;
        ASSERT_EQ(b.exitCode, 0) << b.out;
        EXPECT_EQ(hexOf(file("a.264")), hexOf(file("b.264"))) << "both builds write the same bytes";
        std::string log;
        const auto fields = trace(file("a.264"), &log);
        for (const auto& [name, value] : c.expected) {
            const auto it = fields.find(name);
            // This must be fatal, since the next check reads through the iterator.
            ASSERT_NE(it, fields.end()) << name << "\n" << log;
            EXPECT_EQ(it->second, value) << name;
        }
        // trace() does not check ffmpeg's exit code, so a header it could not parse is caught here
        // by its message.
        EXPECT_EQ(log.find("Failed to read"), std::string::npos) << log;
    }
}

// The buffer-bound modes without --vbv code every picture with a buffer of
// one second; a buffer that lets no picture through ends in an error with
// the reason, never in a stream of parameter sets alone.
TEST_F(KvencTest, BufferBoundModesWithoutABufferCodeEveryPicture) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const std::string src = file("pan.yuv");
    qmtest::CommandResult made = qmtest::run(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=15 -vf \"zoompan=z='1+0.004*on':x='on':y='on/2':"
        "d=1:s=176x144:fps=15\" -frames:v 20 -pix_fmt yuv420p -f rawvideo " + src + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    // Returns the count as ffprobe prints it, newline included, which is why the comparison below
    // is with "20\n". Its error messages are dropped.
    auto framesOf = [](const std::string& stream) {
        return qmtest::run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + stream +
                           " 2>/dev/null").out;
    };
    for (const char* rc : {"1", "3"}) {
        SCOPED_TRACE(std::string("--rc ") + rc);
        const std::string args = std::string("--size 176x144 --fps 15 --bitrate 384000 --rc ") + rc;
        const KvencRun shown = run(args + " --dsi-only --show-record -o " + file("dsi.264"));
        ASSERT_EQ(shown.exitCode, 0) << shown.out;
        // One second at 384000 bit/s is 384000 bits. The newlines on both sides make the whole
        // line match.
        EXPECT_NE(shown.out.find("\nvbvSize=384000\n"), std::string::npos) << shown.out;
        const KvencRun coded = run(args + " -i " + src + " -o " + file("out.264"));
        ASSERT_EQ(coded.exitCode, 0) << coded.out;
        EXPECT_EQ(framesOf(file("out.264")), "20\n");
        // At this log level ffmpeg prints only errors, so empty output means that it reported
        // none.
        const qmtest::CommandResult errors = qmtest::run("ffmpeg -v error -i " + file("out.264") + " -f null - 2>&1");
        EXPECT_EQ(errors.out, "");
        // A named buffer stays as given: 8000 bits let some pictures through,
        // 1000 bits none.
        const KvencRun some = run(args + " --vbv 8000 -i " + src + " -o " + file("some.264"));
        EXPECT_EQ(some.exitCode, 0) << some.out;
        // The exact number of pictures is left open; it is enough that ffprobe reports something
        // for the stream.
        EXPECT_NE(framesOf(file("some.264")), "") << some.out;
        // At 384000 bit/s and 15 pictures per second the average share is 25600 bits a picture,
        // far above this buffer.
        const KvencRun none = run(args + " --vbv 1000 -i " + src + " -o " + file("none.264"));
        EXPECT_EQ(none.exitCode, 4) << none.out;
        EXPECT_NE(none.out.find("kvenc: no picture was coded: each of the 20 pictures overflowed the buffer of 1000 "
                                "bits (--vbv) at 384000 bit/s"),
                  std::string::npos)
            << none.out;
    }
    // Variable bit rate keeps the record's buffer.
    const KvencRun vbr = run("--size 176x144 --fps 15 --bitrate 384000 --rc 2 --dsi-only --show-record -o " +
                             file("dsi.264"));
    EXPECT_NE(vbr.out.find("\nvbvSize=1\n"), std::string::npos) << vbr.out;
}

TEST(KvencRecordFieldsTest, SetAndShow) {
    KV_EncodingParams p{};
    struct Case { const char* name; const char* text; bool ok; const char* shown; };
    // The pairs probe the ends of the accepted ranges: 255 passes and 256 fails for numSlices, and
    // bitRate takes 4294967295 but not -1. Trailing text, a reserved name and a value that is not
    // a number are refused too.
    const Case cases[] = {
        {"frameRate", "29.97", true, "29.97"}, {"numSlices", "255", true, "255"}, {"numSlices", "256", false, nullptr},
        {"keyFramePeriod", "65535", true, "65535"}, {"bitRate", "4294967295", true, "4294967295"},
        {"bitRate", "-1", false, nullptr}, {"qcStep", "3x", false, nullptr}, {"reserved25", "1", false, nullptr},
        {"frameRate", "nan", false, nullptr},
    };
    size_t count = 0;
    const KvencField* fields = kvencFields(&count);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        EXPECT_EQ(kvencSetField(&p, c.name, c.text), c.ok);
        // Refused cases have a null shown text, so they must not reach the comparison below.
        if (!c.ok) continue;
        for (size_t i = 0; i < count; ++i) {
            if (std::string(fields[i].name) == c.name) {
                EXPECT_EQ(kvencFieldValue(p, fields[i]), c.shown);
            }
        }
    }
}

}  // namespace
