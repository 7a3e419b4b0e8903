/* Broadcast and camcorder recordings through the default jobs, as their
 * recorders leave them: a 33-bit clock that wraps during the recording, a
 * PID no table announces appearing late, one damaged time stamp, and a
 * paused recording. ffmpeg makes the inputs from a lossless marker clip
 * (a white picture and a 1 kHz beep at the same instants), and measures
 * input and output: every marker must be found in the output with the
 * beep within 20 ms of its picture as in the input, both tracks last as
 * long as the input within one coded picture, and the run tells only what
 * is true. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "QM_JobFiles.h"
#include "QM_Markers.h"
#include "QM_MpegStreams.h"
#include "QM_TestSupport.h"

namespace {

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

/* On the 15/s grid of the shipped jobs and the 25/s of the inputs. */
const std::vector<double> kMarkers = {1.2, 3.6, 7.2, 9.6};
constexpr double kSeconds = 12;
constexpr double kShortSeconds = 6;
const std::vector<double> kShortMarkers = {1.2, 4.2};
constexpr double kPicture = 1.0 / 15;  // the shipped jobs code 15 pictures a second
constexpr double kTolerance = 0.020;
/* The 90 kHz clock's wrap, s. */
const double kWrap = std::ldexp(1.0, 33) / 90000.0;

std::string sh(const std::string& command)
{
    const qmtest::CommandResult r = qmtest::run(command + " 2>&1");
    EXPECT_EQ(0, r.exitCode) << command << "\n" << r.out;
    return r.out;
}

std::string source(bool shortClip)
{
    const std::string path = at(shortClip ? "short.mkv" : "source.mkv");
    if (qmtest::readFile(path).empty())
        sh(qmtest::markerSourceCommand(path, shortClip ? kShortSeconds : kSeconds,
                                       shortClip ? kShortMarkers : kMarkers));
    return path;
}

/* The source coded as a recorder writes it, once per folder. */
std::string recording(const std::string& name, bool shortClip, const std::string& args)
{
    const std::string path = at(name);
    if (qmtest::readFile(path).empty())
        sh("ffmpeg -v error -nostdin -y -i '" + source(shortClip) + "' " + args + " '" + path + "'");
    return path;
}

const char* const kTsMp2 = "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -b:a 192k -muxdelay 0 -f mpegts";
const char* const kTsAc3 = "-c:v libx264 -preset ultrafast -g 25 -c:a ac3 -b:a 192k -muxdelay 0 -f mpegts";
const char* const kPsMp2 = "-c:v mpeg2video -q:v 3 -c:a mp2 -b:a 192k -muxdelay 0.5 -f vob";

std::string offsetArg(double seconds) { return " -output_ts_offset " + std::to_string(seconds); }

using qmtest::JobRun;

/* A shipped job on the input; the run is stopped after the bound (s). */
JobRun encode(const std::string& job, const std::string& input, const std::string& output, int bound = 600)
{
    return qmtest::runShippedJob(job, input, output, bound);
}

/* How late each beep plays after its picture (s); empty unless every
 * marker was found once in both. An input's are measured once. */
std::map<std::string, std::vector<double>> g_inputOffsets;

std::vector<double> offsets(const std::string& file, size_t markers)
{
    std::string why;
    const std::vector<double> lags = qmtest::markerLags(file, markers, &why);
    if (lags.empty())
        ADD_FAILURE() << file << ": " << why;
    return lags;
}

/* Every marker in the output as in the input, both tracks as long. */
void expectWhole(const std::string& input, const std::string& output, double seconds, size_t markers)
{
    std::vector<double>& own = g_inputOffsets[input];
    if (own.empty())
        own = offsets(input, markers);
    const std::vector<double> got = offsets(output, markers);
    ASSERT_EQ(own.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(own[i], got[i], kTolerance) << output << " marker " << i;
    EXPECT_NEAR(seconds, qmtest::streamDuration(output, 'v'), kPicture + 0.001) << output;
    EXPECT_NEAR(seconds, qmtest::streamDuration(output, 'a'), kPicture + 0.001) << output;
}

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class MpegClocks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_mpeg_clocks");
        ASSERT_FALSE(g_dir->path().empty());
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

struct Wrapped {
    const char* name;
    const char* codecs;
    double wrapsAt;  // s into the recording
};

const Wrapped kWrapped[] = {
    {"ts_h264_mp2_wraps_5s.ts", kTsMp2, 5},
    {"ts_h264_ac3_wraps_1s.ts", kTsAc3, 1},
    {"ps_mpeg2_mp2_wraps_8s.mpg", kPsMp2, 8},
};

/* Some of the markers lie before the wrap, the rest after it. */
TEST_F(MpegClocks, AWrappedClockKeepsTheWholeRecordingInStep)
{
    for (const Wrapped& w : kWrapped) {
        const std::string input = recording(w.name, false, w.codecs + offsetArg(kWrap - w.wrapsAt));
        for (const char* job : {"3gppr6_singlerate", "3gppr5"}) {
            const std::string output = at(std::string(w.name) + "." + job + ".3gp");
            const JobRun r = encode(job, input, output);
            ASSERT_EQ(0, r.result.exitCode) << w.name << " " << job << "\n" << r.result.out;
            EXPECT_EQ(std::string::npos, r.result.out.find("Warning")) << w.name << " " << job << "\n" << r.result.out;
            expectWhole(input, output, kSeconds, kMarkers.size());
        }
    }
}

/* One packet of an unannounced PID 30, 60 and 90 % into a recording. */
TEST_F(MpegClocks, AStreamThatAppearsLateLeavesTheRestWhole)
{
    const std::string clean = recording("ts_short.ts", true, kTsMp2 + offsetArg(1.4));
    for (double fraction : {0.3, 0.6, 0.9}) {
        std::string bytes = qmtest::readFile(clean);
        qmtest::insertUnannouncedPes(bytes, fraction);
        const std::string input = at("late_" + std::to_string(fraction) + ".ts");
        ASSERT_TRUE(qmtest::writeFile(input, bytes));
        const std::string output = input + ".3gp";
        const JobRun r = encode("3gppr6_singlerate", input, output);
        ASSERT_EQ(0, r.result.exitCode) << fraction << "\n" << r.result.out;
        EXPECT_FALSE(r.result.signalled);
        expectWhole(clean, output, kShortSeconds, kShortMarkers.size());
    }
}

struct Damage {
    bool transport;
    char kind;
    int64_t offset;  // 90 kHz ticks
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << (d.transport ? "TS " : "PS ") << (d.kind == 'a' ? "sound " : "pictures ") << d.offset;
}

constexpr int64_t k14Hours = int64_t(14) * 3600 * 90000, k2To32 = int64_t(1) << 32;
const Damage kDamages[] = {
    {true, 'a', k14Hours}, {true, 'a', -k2To32}, {true, 'v', -k14Hours}, {true, 'v', k2To32},
    {false, 'a', -k14Hours}, {false, 'a', k2To32}, {false, 'v', k14Hours}, {false, 'v', -k2To32},
};

class DamagedTime : public MpegClocks, public ::testing::WithParamInterface<Damage> {
};

/* The job takes about as long as on the undamaged file (bounded at ten
 * times that and a minute: it used to fill the 14 hours), keeps every
 * marker and says once that one time stamp was left out. */
TEST_P(DamagedTime, IsLeftOutAndCountedOnce)
{
    const Damage d = GetParam();
    const std::string clean = d.transport ? recording("ts_short.ts", true, kTsMp2 + offsetArg(1.4))
                                          : recording("ps_short.mpg", true, kPsMp2);
    /* The undamaged file's run, once for each. */
    static std::map<std::string, JobRun> references;
    if (!references.count(clean))
        references[clean] = encode("3gppr6_singlerate", clean, clean + ".3gp");
    const JobRun& reference = references[clean];
    ASSERT_EQ(0, reference.result.exitCode) << reference.result.out;
    EXPECT_EQ(0, countOf(reference.result.out, "damaged timestamps")) << reference.result.out;

    std::string bytes = qmtest::readFile(clean);
    ASSERT_TRUE(qmtest::damageMpegTime(bytes, d.kind, 0.5, d.offset));
    const std::string input = at("damaged_" + std::string(d.transport ? "ts_" : "ps_") + d.kind + "_" +
                                 std::to_string(d.offset) + (d.transport ? ".ts" : ".mpg"));
    ASSERT_TRUE(qmtest::writeFile(input, bytes));
    const std::string output = input + ".3gp";
    const JobRun r = encode("3gppr6_singlerate", input, output, static_cast<int>(reference.seconds * 10) + 60);
    ASSERT_EQ(0, r.result.exitCode) << r.result.out;
    std::printf("%s: %.1f s, undamaged %.1f s\n", input.c_str(), r.seconds, reference.seconds);
    EXPECT_EQ(1, countOf(r.result.out, "1 damaged timestamps were left out")) << r.result.out;
    EXPECT_EQ(1, countOf(r.result.out, "damaged timestamps")) << r.result.out;
    EXPECT_EQ(std::string::npos, r.result.out.find("jumps in time")) << r.result.out;
    expectWhole(clean, output, kShortSeconds, kShortMarkers.size());
}

INSTANTIATE_TEST_SUITE_P(OneTimeStamp, DamagedTime, ::testing::ValuesIn(kDamages));

/* Both streams jump a minute on: the pause stays in the output, and no
 * time stamp is taken for damaged. */
TEST_F(MpegClocks, APauseOfBothStreamsIsKept)
{
    const std::string input = at("paused.ts");
    if (qmtest::readFile(input).empty())
        sh("ffmpeg -v error -nostdin -y -i '" + source(true) +
           "' -filter_complex \"[0:v]setpts='PTS+gte(T,3)*60/TB'[v];[0:a]asetpts='PTS+gte(T,3)*60/TB'[a]\" -map '[v]' "
           "-map '[a]' -fps_mode passthrough " + kTsMp2 + offsetArg(1.4) + " '" + input + "'");
    const std::string output = input + ".3gp";
    const JobRun r = encode("3gppr6_singlerate", input, output);
    ASSERT_EQ(0, r.result.exitCode) << r.result.out;
    EXPECT_EQ(std::string::npos, r.result.out.find("damaged timestamps")) << r.result.out;
    EXPECT_NEAR(kShortSeconds + 60, qmtest::streamDuration(output, 'v'), 1.0) << r.result.out;
}

} // namespace
