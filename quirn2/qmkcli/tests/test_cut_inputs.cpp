/* Files cut short, as a recording stopped by a crash or a copy that did not
 * finish leaves them, in the containers that are recorded as they go:
 * fragmented MP4, MP4 with its index in front, Matroska and WebM muxed
 * live (no Duration), FLV muxed live, 24-bit WAVE. Each is cut at a family
 * of points through its media (a cut lands inside a fragment, a cluster, a
 * tag or a sample). The run tells every stream the cut ends, once, with the
 * time it kept of it, which ffprobe finds in the output; the whole file
 * says nothing of an early end.
 *
 * CI runs one cut point per container, drawn with a seed that is printed
 * (QM_CUT_SEED sets it); QM_CUT_FULL=1 runs every cut point. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_CutRecordings.h"
#include "QM_TestSupport.h"

namespace {

const std::string kJob = QM_SOURCE_DIR "/quirn2/core/data/defaults/3gppr6_singlerate.xml";

/* Where the file is cut, as a share of its bytes. */
const double kCuts[] = {0.3, 0.45, 0.6, 0.75, 0.9};

bool fullFamily()
{
    const char* full = std::getenv("QM_CUT_FULL");
    return full && std::string(full) == "1";
}

class CutInputs : public testing::TestWithParam<size_t>
{
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }
    std::string at(const std::string& name) const { return m_dir.file(name); }

private:
    qmtest::TempDir m_dir{"qm_cut_inputs"};
};

TEST_P(CutInputs, EveryStreamCutIsToldWithTheTimeKept)
{
    const qmtest::CutContainer& c = qmtest::kCutContainers[GetParam()];
    const bool hasVideo = c.sampleBytes == 0;
    const std::string whole = at(std::string("whole.") + c.extension);
    const qmtest::CommandResult made = qmtest::recordForCut(c, whole);
    ASSERT_EQ(0, made.exitCode) << c.name << "\n" << made.out;
    const std::string bytes = qmtest::readFile(whole);
    ASSERT_GT(bytes.size(), 1000u);

    const ConsoleResult full = runConsole({"-batch", "-j", kJob, "-i", whole, "-o", at("whole.3gp")});
    EXPECT_EQ(0, full.status) << c.name << "\n" << full.out;
    EXPECT_EQ(std::string::npos, full.out.find("ended early")) << c.name << " whole\n" << full.out;

    std::vector<double> cuts;
    if (fullFamily()) {
        cuts.assign(std::begin(kCuts), std::end(kCuts));
    } else {
        const char* seedText = std::getenv("QM_CUT_SEED");
        const uint64_t seed = seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : 20261217;
        std::mt19937_64 draw(seed + GetParam());
        cuts.push_back(kCuts[draw() % (sizeof(kCuts) / sizeof(kCuts[0]))]);
        std::printf("%s: seed %llu, cut at %.2f of the file\n", c.name, static_cast<unsigned long long>(seed),
                    cuts.front());
    }
    int index = 0;
    for (double share : cuts) {
        const size_t length =
            qmtest::throughSampleFrame(c, static_cast<size_t>(static_cast<double>(bytes.size()) * share));
        const std::string input = at("cut" + std::to_string(index) + "." + c.extension);
        const std::string output = at("cut" + std::to_string(index++) + ".3gp");
        ASSERT_TRUE(qmtest::writeFile(input, bytes.substr(0, length)));
        const ConsoleResult r = runConsole({"-batch", "-j", kJob, "-i", input, "-o", output});
        char where[128];
        std::snprintf(where, sizeof where, "%s cut at %.2f (%zu bytes)", c.name, share, length);
        EXPECT_EQ(0, r.status) << where << "\n" << r.out;
        /* The output's sound ends with its last coded frame, a few
         * milliseconds past the samples; its pictures with the last one
         * shown for a picture's time of the job's rate. */
        const double audio = durationOf(output, "audio");
        const double told = toldEnd(r.out, "audio");
        ASSERT_GT(audio, 0) << where << "\n" << r.out;
        EXPECT_GE(told, 0) << where << ": the audio's end is told once\n" << r.out;
        EXPECT_NEAR(audio, told, 0.08) << where << "\n" << r.out;
        if (hasVideo) {
            const double video = durationOf(output, "video");
            const double toldVideo = toldEnd(r.out, "video");
            ASSERT_GT(video, 0) << where << "\n" << r.out;
            EXPECT_GE(toldVideo, 0) << where << ": the video's end is told once\n" << r.out;
            EXPECT_NEAR(video, toldVideo, 0.15) << where << "\n" << r.out;
        } else {
            EXPECT_EQ(-1, toldEnd(r.out, "video")) << where << "\n" << r.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachContainer, CutInputs,
                         testing::Range<size_t>(0, std::size(qmtest::kCutContainers)),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(qmtest::kCutContainers[info.param].name);
                         });

} // namespace
