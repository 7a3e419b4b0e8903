/* Cuts that start inside a long stretch where the sound has nothing (its
 * packets stop at 4 s and come again at 24 s of the 30 s of pictures),
 * through whole jobs of the console program in "-batch" mode, in the
 * containers the file source reads by their clock or their index
 * (transport and program streams, Matroska). The run cannot wait for the
 * sound's next packet, which lies far past the end of some of the cuts:
 * the sound is silence from the start time for as long as it has nothing.
 * ffmpeg makes each input once from a lossless marker clip (a white
 * picture and a 1 kHz beep at the same instants). For every cut, measured
 * with ffmpeg and ffprobe:
 * - the job succeeds, the pictures and the sound each last the range,
 *   within one output picture;
 * - every marker of the range is in the output where it lies after the
 *   start time, within one output picture; the markers in the gap have no
 *   beep, and those after it have theirs within 20 ms of their picture;
 * - the run gives no warning and does not end early: the time before the
 *   sound comes again is its late start, not a jump in its times.
 * CI runs a seeded selection that covers every container and every cut
 * (QM_CUT_LONG_GAP_SEED sets the seed); QM_CUT_LONG_GAP_FULL=1 runs them
 * all. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QM_Checked.h"
#include "QM_Markers.h"
#include "QM_MpegRows.h"
#include "QM_TestSupport.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kJobLimit = 300;
#else
constexpr int kJobLimit = 120;
#endif

constexpr double kSeconds = 30;
constexpr double kGapFrom = 4.0, kGapTo = 24.0;
const std::vector<double> kMarkers = {1.2, 2.6, 10.8, 13.4, 17.6, 21.0, 25.6, 27.4};
constexpr double kPicture = 1.0 / 15;  // the release 6 job codes 15 pictures a second
constexpr double kTolerance = 0.020;   // a beep against its picture, as in the input
constexpr double kMeasureStep = 0.002; // the beeps' onsets are found in 2 ms steps

bool soundAt(double t) { return t < kGapFrom || t >= kGapTo; }

struct Container {
    const char* ext;
    const char* args; // ffmpeg's output options
};

const Container kContainers[] = {
    {"ts", "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -b:a 192k -f mpegts"},
    {"mpg", "-c:v mpeg2video -q:v 4 -bf 2 -g 12 -c:a mp2 -b:a 192k -f vob"},
    {"mkv", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 128k"},
};

struct Cut {
    const char* name;
    double start, end;
};

/* Far inside the gap (the job ends 10 s before the sound comes again), up
 * to half a second before its end, and out of it (the sound comes again
 * 14 s after the start time). */
const Cut kCuts[] = {
    {"far_inside_gap", 10.0, 14.0},
    {"to_the_gap_end", 16.0, 23.5},
    {"out_of_long_gap", 10.0, 28.0},
};

struct Row {
    const Container* container;
    const Cut* cut;
    std::string label() const { return std::string(container->ext) + "_" + cut->name; }
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.label(); }

/* Every row with QM_CUT_LONG_GAP_FULL=1; else, in a seeded order, the rows
 * that cover a container or a cut not yet covered. */
std::vector<Row> rows()
{
    std::vector<Row> all;
    for (const Container& c : kContainers)
        for (const Cut& cut : kCuts)
            all.push_back({&c, &cut});
    return qmtest::seededEachValueOnce(all, "QM_CUT_LONG_GAP_FULL", "QM_CUT_LONG_GAP_SEED",
                                       [](const Row& r) { return std::string(r.container->ext); },
                                       [](const Row& r) { return std::string(r.cut->name); });
}

struct Markers {
    std::vector<double> white, beeps;
};

class CutLongGap : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { s_dir = new qmtest::TempDir("qm_cut_long_gap"); }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    /* The input in the container, made once: the marker clip with the
     * sound's frames of the gap left out. */
    static std::string input(const Container& c)
    {
        const std::string source = s_dir->file("source.mkv");
        if (!s_made.count(source)) {
            if (!qmtest::sh(qmtest::markerSourceCommand(source, kSeconds, kMarkers)))
                return std::string();
            s_made.insert(source);
        }
        const std::string path = s_dir->file(std::string("long_gap.") + c.ext);
        if (s_made.count(path))
            return path;
        const std::string gap = "-af \"aselect='not(between(t," + std::to_string(kGapFrom) + "," +
                                std::to_string(kGapTo) + "))'\"";
        if (!qmtest::sh("ffmpeg -v error -nostdin -y -i '" + source + "' " + gap + " " + c.args + " '" + path + "'"))
            return std::string();
        s_made.insert(path);
        return path;
    }
    /* The input's white pictures and beeps, measured once. ffmpeg's
     * program takes a jump of more than 10 s in a transport or program
     * stream's times for a broken clock and closes it up, which would move
     * the sound after the gap onto the gap's start: it is read with the
     * times as they are. */
    static const Markers& inputMarkers(const std::string& path)
    {
        auto found = s_markers.find(path);
        if (found != s_markers.end())
            return found->second;
        Markers m;
        m.white = qmtest::whitePictures(path);
        const std::string raw = path + ".beeps.f32";
        qmtest::run("ffmpeg -v error -nostdin -y -dts_delta_threshold 100000 -i '" + path +
                    "' -vn -af aresample=async=1:first_pts=0 -ac 1 -ar " + std::to_string(qmtest::kBeepRate) +
                    " -f f32le '" + raw + "' 2>&1");
        m.beeps = qmtest::beepOnsetsIn(qm_test::readFloats(raw));
        std::remove(raw.c_str());
        return s_markers[path] = m;
    }
    static qmtest::TempDir* s_dir;
    static std::set<std::string> s_made;
    static std::map<std::string, Markers> s_markers;
};

qmtest::TempDir* CutLongGap::s_dir = nullptr;
std::set<std::string> CutLongGap::s_made;
std::map<std::string, Markers> CutLongGap::s_markers;

TEST_P(CutLongGap, TheSoundIsSilenceUntilItComesAgain)
{
    const Row& row = GetParam();
    const Cut& cut = *row.cut;
    ASSERT_FALSE(s_dir->path().empty());
    const std::string in = input(*row.container);
    ASSERT_FALSE(in.empty()) << "the input could not be made";
    const Markers& marked = inputMarkers(in);
    const std::vector<double>& inWhite = marked.white;
    const std::vector<double>& inBeeps = marked.beeps;
    ASSERT_EQ(kMarkers.size(), inWhite.size()) << in;

    char range[64];
    std::snprintf(range, sizeof range, "-st %.2f -et %.2f", cut.start, cut.end);
    const std::string output = s_dir->file(row.label() + ".3gp");
    const qmtest::CommandResult run =
        qmtest::run("timeout -s KILL " + std::to_string(kJobLimit) +
                    " ./qmkcli -batch -j defaults/3gppr6_singlerate.xml -i '" + in + "' -o '" + output + "' " + range +
                    " 2>&1");
    ASSERT_EQ(0, run.exitCode) << range << "\n" << run.out;
    EXPECT_EQ(0u, qmtest::countOf(run.out, "Warning:")) << run.out;
    EXPECT_EQ(0u, qmtest::countOf(run.out, "ended early")) << run.out;

    const double pictures = qmtest::streamDuration(output, 'v'), sound = qmtest::streamDuration(output, 'a');
    EXPECT_NEAR(cut.end - cut.start, pictures, kPicture + 0.005) << "the pictures";
    EXPECT_NEAR(cut.end - cut.start, sound, kPicture + 0.005) << "the sound";

    const std::vector<double> outWhite = qmtest::whitePictures(output), outBeeps = qmtest::beepOnsets(output);
    std::vector<size_t> inRange;
    for (size_t i = 0; i < kMarkers.size(); ++i)
        if (inWhite[i] > cut.start + 0.1 && inWhite[i] + qmtest::kMarkerLength < cut.end - 0.1)
            inRange.push_back(i);
    ASSERT_FALSE(inRange.empty());
    ASSERT_EQ(inRange.size(), outWhite.size()) << "white pictures";
    size_t beeps = 0;
    double worst = 0;
    for (size_t k = 0; k < inRange.size(); ++k) {
        const size_t i = inRange[k];
        EXPECT_NEAR(inWhite[i] - cut.start, outWhite[k], kPicture) << "marker " << i << "'s picture";
        if (!soundAt(kMarkers[i]))
            continue;
        ++beeps;
        const double inBeep = qmtest::nearestOnset(inBeeps, inWhite[i]),
                     outBeep = qmtest::nearestOnset(outBeeps, outWhite[k]);
        ASSERT_LT(inBeep, 1e8) << "marker " << i << "'s beep in the input";
        ASSERT_LT(outBeep, 1e8) << "marker " << i << "'s beep";
        const double offsetError = (outBeep - outWhite[k]) - (inBeep - inWhite[i]);
        EXPECT_LE(std::fabs(offsetError), kTolerance + kMeasureStep) << "marker " << i;
        worst = std::max(worst, std::fabs(offsetError));
    }
    /* No beep in the gap's silence; the onsets are found against the
     * loudest beep, so a range without one finds them in the noise. */
    if (beeps > 0) {
        EXPECT_EQ(beeps, outBeeps.size()) << "beeps";
    }
    std::printf("%s %s: pictures %.3f s, sound %.3f s, %zu markers, %zu beeps within %.0f ms\n",
                row.label().c_str(), range, pictures, sound, inRange.size(), beeps, worst * 1000);
}

INSTANTIATE_TEST_SUITE_P(Selection, CutLongGap, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.label(); });

} // namespace
