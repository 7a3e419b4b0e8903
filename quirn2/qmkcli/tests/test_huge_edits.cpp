/* MP4 files whose tracks start after an empty edit of 2^40 or 2^63 - 1
 * ticks, through the console program in batch mode: its progress lines stay
 * percentages from 0 to 100 that never go back, and no undefined behaviour
 * is reported (the sanitizer build stops at the first). The inputs are a
 * moving picture with speech made by ffmpeg, whose edit lists are rewritten
 * here; a job that fills such a start does not end soon, so it is ended
 * once it has printed a few hundred progress lines. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QM_StopRig.h"
#include "QM_TestSupport.h"

namespace {

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

using qmtest::be32;
using qmtest::put32;
using qmtest::put64;

/* The boxes from begin to end with every edit list rewritten in version 1
 * (64-bit times): an empty edit (media time -1) of the tracks chosen (by
 * their order, from 0) lasts `empty` ticks of the movie. Boxes holding
 * boxes are rebuilt around what they hold; the media data keeps its place
 * when the movie box comes after it. */
std::string rewriteEdits(const std::string& b, size_t begin, size_t end, uint64_t empty, int onlyTrack, int* track)
{
    std::string out;
    for (size_t at = begin; at + 8 <= end;) {
        const uint32_t size = be32(b, at);
        const std::string type = b.substr(at + 4, 4);
        if (size < 8 || at + size > end)
            return std::string();
        if (type == "moov" || type == "trak" || type == "edts") {
            const std::string inner = rewriteEdits(b, at + 8, at + size, empty, onlyTrack, track);
            out += put32(static_cast<uint32_t>(8 + inner.size())) + type + inner;
            if (type == "trak")
                ++*track;
        } else if (type == "elst" && b[at + 8] == 0) {
            const uint32_t count = be32(b, at + 12);
            std::string body = std::string("\x01\x00\x00\x00", 4) + put32(count);
            for (uint32_t i = 0; i < count; ++i) {
                const size_t entry = at + 16 + 12 * static_cast<size_t>(i);
                uint64_t duration = be32(b, entry);
                const int64_t mediaTime = static_cast<int32_t>(be32(b, entry + 4));
                if (mediaTime == -1 && (onlyTrack < 0 || onlyTrack == *track))
                    duration = empty;
                body += put64(duration) + put64(static_cast<uint64_t>(mediaTime)) + b.substr(entry + 8, 4);
            }
            out += put32(static_cast<uint32_t>(8 + body.size())) + type + body;
        } else {
            out += b.substr(at, size);
        }
        at += size;
    }
    return out;
}

/* The "[batch]progress=" values of a log, in order. */
std::vector<int> progressValues(const std::string& log)
{
    std::vector<int> values;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[batch]progress=", 0) == 0)
            values.push_back(atoi(line.c_str() + 16));
    return values;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class HugeEmptyEdits : public testing::TestWithParam<std::tuple<uint64_t, int>>
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_edits");
        const std::string made = qmtest::makeMovingClip(g_dir->path(), 4, 320, 240);
        ASSERT_TRUE(made.empty()) << made;
        /* Both tracks a second late: an empty edit at the start of each,
         * the index after the media. */
        const qmtest::CommandResult late = qmtest::run("ffmpeg -v error -nostdin -y -i '" + at("clip.mp4") +
                                                       "' -c copy -output_ts_offset 1 '" + at("late.mp4") + "' 2>&1");
        ASSERT_EQ(0, late.exitCode) << late.out;
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
    /* late.mp4 with the empty edits rewritten, as name.mp4; empty when it
     * could not be made. */
    static std::string editedInput(uint64_t empty, int onlyTrack, const std::string& name)
    {
        const std::string bytes = qmtest::readFile(at("late.mp4"));
        int track = 0;
        const std::string edited = rewriteEdits(bytes, 0, bytes.size(), empty, onlyTrack, &track);
        const std::string input = at(name + ".mp4");
        return !edited.empty() && qmtest::writeFile(input, edited) ? input : std::string();
    }
};

TEST_P(HugeEmptyEdits, KeepTheProgressAPercentageThatNeverGoesBack)
{
    const uint64_t empty = std::get<0>(GetParam());
    const int onlyTrack = std::get<1>(GetParam());
    const std::string name = std::to_string(empty) + "_" + std::to_string(onlyTrack);
    const std::string input = editedInput(empty, onlyTrack, name);
    ASSERT_FALSE(input.empty());
    /* ffprobe reads the pictures as starting ages in (2^40 ms are 35
     * years). */
    const qmtest::CommandResult start = qmtest::run("ffprobe -v error -select_streams v:0 -show_entries "
                                                    "stream=start_time -of csv=p=0 '" + input + "'");
    ASSERT_GT(atof(start.out.c_str()), 1e9) << start.out;

    const auto enough = [](const std::string& log) { return count(log, "[batch]progress=") >= 400; };
    const qmtest::SignalledRun run = qmtest::runSignalledWhen(
        {"./qmkcli", "-batch", "-j", "defaults/3gppr6_singlerate.xml", "-i", input, "-o", at(name + ".3gp")},
        at(name + ".log"), enough, 0, SIGKILL, 300);
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    EXPECT_EQ(std::string::npos, run.log.find("runtime error")) << run.log.substr(0, 4000);
    EXPECT_EQ(std::string::npos, run.log.find("Sanitizer")) << run.log.substr(0, 4000);
    if (!run.sent) {
        EXPECT_TRUE(WIFEXITED(run.status)) << run.log.substr(0, 4000);
    }
    const std::vector<int> values = progressValues(run.log);
    ASSERT_FALSE(values.empty()) << run.log.substr(0, 4000);
    int previous = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_GE(values[i], previous) << "line " << i << " of the progress";
        ASSERT_LE(values[i], 100) << "line " << i << " of the progress";
        previous = values[i];
    }
    std::printf("empty edit of %llu ticks, %s: %zu progress lines, last %d%s\n",
                static_cast<unsigned long long>(empty), onlyTrack < 0 ? "both tracks" : "the pictures",
                values.size(), values.back(), run.sent ? ", ended by the test" : "");
}

/* Pictures placed decades after the sound are reached by a repeat of the
 * picture before them every twelve hours: thousands of pictures to code.
 * A stop at a random moment of that, beside a busy processor, ends the
 * run at once with a file that decodes, or none. */
class HugeEmptyEditsBeforeThePictures : public HugeEmptyEdits
{
};

TEST_P(HugeEmptyEditsBeforeThePictures, StopAtOnceWhileTheGapIsFilled)
{
    const uint64_t empty = std::get<0>(GetParam());
    const int onlyTrack = std::get<1>(GetParam());
    const std::string name = "stop_" + std::to_string(empty);
    const std::string input = editedInput(empty, onlyTrack, name);
    ASSERT_FALSE(input.empty());
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const size_t lines = std::uniform_int_distribution<size_t>(20, 300)(random);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", stopped after " << lines << " progress lines");
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    const auto reached = [lines](const std::string& log) { return count(log, "[batch]progress=") >= lines; };
    const std::string out = at(name + ".3gp");
    const std::string temporary = at(name + "_tmp");
    ASSERT_EQ(0, mkdir(temporary.c_str(), 0700));
    const qmtest::SignalledRun run = qmtest::runSignalledWhen(
        {"/usr/bin/env", "TMPDIR=" + temporary, "/usr/bin/taskset", "-c", std::to_string(busy.cpu()), "./qmkcli",
         "-batch", "-j", "defaults/3gppr6_singlerate.xml", "-i", input, "-o", out},
        at(name + ".log"), reached, 0, SIGTERM, 300);
    ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.log.substr(0, 4000);
    ASSERT_TRUE(run.sent) << run.log.substr(0, 4000);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log.substr(0, 4000);
    EXPECT_EQ(0, WEXITSTATUS(run.status));
    EXPECT_NE(std::string::npos, run.log.find("Encoding stopped.")) << run.log.substr(run.log.size() - 2000);
    EXPECT_LT(run.exitSeconds, 2.0 * qmtest::kTimeFactor);
    EXPECT_EQ("", qmtest::run("ls -A '" + temporary + "'").out) << "temporary files left in " << temporary;
    if (qmtest::readFile(out).empty()) {
        EXPECT_NE(std::string::npos, run.log.find("no output file was written"));
    } else {
        const qmtest::CommandResult decode = qmtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1");
        EXPECT_EQ(0, decode.exitCode) << decode.out;
        EXPECT_EQ("", decode.out);
    }
    std::printf("empty edit of %llu ticks before the pictures: exit %.3f s after the signal\n",
                static_cast<unsigned long long>(empty), run.exitSeconds);
}

INSTANTIATE_TEST_SUITE_P(Table, HugeEmptyEdits,
                         testing::Combine(testing::Values(uint64_t{1} << 40, uint64_t{INT64_MAX}),
                                          testing::Values(-1, 0)),
                         [](const testing::TestParamInfo<std::tuple<uint64_t, int>>& info) {
                             return std::string(std::get<0>(info.param) == uint64_t{INT64_MAX} ? "max" : "2_40") +
                                    (std::get<1>(info.param) < 0 ? "_both" : "_pictures");
                         });

INSTANTIATE_TEST_SUITE_P(Table, HugeEmptyEditsBeforeThePictures,
                         testing::Combine(testing::Values(uint64_t{1} << 40, uint64_t{INT64_MAX}), testing::Values(0)),
                         [](const testing::TestParamInfo<std::tuple<uint64_t, int>>& info) {
                             return std::string(std::get<0>(info.param) == uint64_t{INT64_MAX} ? "max" : "2_40");
                         });

}  // namespace
