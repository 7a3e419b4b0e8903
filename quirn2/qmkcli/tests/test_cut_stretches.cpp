/* Cuts around stretches where a stream has nothing, through whole jobs of
 * the console program in "-batch" mode with start and end times (-st, -et),
 * in every container the importers read (transport and program streams,
 * Matroska, WebM, MP4). ffmpeg makes each input once from a lossless marker
 * clip (a white picture and a 1 kHz beep at the same instants) in three
 * shapes: a sound that ends at 4 s of the 12 s of pictures, a sound without
 * the stretch from 5 to 8 s, and a recording paused at 7 s, both streams
 * 12.8 s later from there on. Each is cut before, across, inside and after
 * its stretch, inside the pause, and in its last second. For every cut,
 * measured with ffmpeg and ffprobe:
 * - the job succeeds, and each track lasts what the input holds of the
 *   range as a run of the whole file gives it: the pictures the whole
 *   range, the sound too where a gap or a pause is silence, up to its end
 *   where it ends, and no sound track at all where it ended before the
 *   start time, within one output picture;
 * - every marker of the range is in the output where it lies after the
 *   start time, within one output picture, with its beep within 20 ms of
 *   its picture as in the input, where the input has it;
 * - the run says exactly the words the cut calls for: a sound ended before
 *   the start time is told, and a pause or a gap wholly inside the range,
 *   and nothing else (no early end, no unread rest).
 * CI runs a seeded selection that covers every container and every cut
 * (QM_CUT_STRETCHES_SEED sets the seed); QM_CUT_STRETCHES_FULL=1 runs them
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

constexpr double kSeconds = 12;
const std::vector<double> kMarkers = {1.2, 2.6, 4.4, 6.4, 8.6, 10.8};
constexpr double kPicture = 1.0 / 15;  // the release 6 job codes 15 pictures a second
constexpr double kTolerance = 0.020;   // a beep against its picture, as in the input
constexpr double kMeasureStep = 0.002; // the beeps' onsets are found in 2 ms steps

/* The stretches: where the sound ends, the gap without sound, the pause. */
constexpr double kSoundEnd = 4.0;
constexpr double kGapFrom = 5.0, kGapTo = 8.0;
constexpr double kPauseAt = 7.0, kPause = 12.8;

enum class Shape { SoundEnds, SoundGap, Pause };

const char* shapeName(Shape s)
{
    return s == Shape::SoundEnds ? "sound_ends" : s == Shape::SoundGap ? "sound_gap" : "pause";
}

struct Container {
    const char* ext;
    const char* args; // ffmpeg's output options
};

const Container kContainers[] = {
    {"ts", "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -b:a 192k -f mpegts"},
    {"mpg", "-c:v mpeg2video -q:v 4 -bf 2 -g 12 -c:a mp2 -b:a 192k -f vob"},
    {"mkv", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 128k"},
    {"webm", "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 600k -g 25 -c:a libopus -b:a 96k"},
    {"mp4", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 128k"},
};

/* Whether the input has the clip's sound at t of the clip. */
bool soundAt(Shape shape, double t)
{
    if (shape == Shape::SoundEnds)
        return t < kSoundEnd;
    if (shape == Shape::SoundGap)
        return t < kGapFrom || t >= kGapTo;
    return true;
}

struct Cut {
    const char* name;
    Shape shape;
    double start, end; // end < 0: to the input's end
    double sound;      // the sound's length in the output; 0: no sound track
    /* The warnings the run gives, by a part of each. */
    std::vector<const char*> words;
};

const char kEndedBefore[] = "before the start time";
const char kAudioJumps[] = "The input's audio jumps in time";
const char kVideoJumps[] = "The input's video jumps in time";

const std::vector<Cut>& cuts()
{
    static const std::vector<Cut> list = {
        {"before_sound_end", Shape::SoundEnds, 1.0, 3.5, 2.5, {}},
        {"across_sound_end", Shape::SoundEnds, 2.0, 7.0, kSoundEnd - 2.0, {}},
        {"after_sound_end", Shape::SoundEnds, 6.0, 9.0, 0, {kEndedBefore}},
        {"last_second_after_sound_end", Shape::SoundEnds, 11.2, -1, 0, {kEndedBefore}},
        {"before_gap", Shape::SoundGap, 1.0, 4.0, 3.0, {}},
        {"inside_gap", Shape::SoundGap, 5.5, 7.5, 2.0, {}},
        {"into_gap", Shape::SoundGap, 3.0, 6.0, 3.0, {}},
        {"out_of_gap", Shape::SoundGap, 6.5, 10.0, 3.5, {}},
        {"across_gap", Shape::SoundGap, 3.0, 10.0, 7.0, {kAudioJumps}},
        {"last_second_after_gap", Shape::SoundGap, 11.0, -1, 1.0, {}},
        {"ends_inside_pause", Shape::Pause, 4.2, 8.79, 4.59, {}},
        {"inside_pause", Shape::Pause, 8.0, 12.0, 4.0, {}},
        {"across_pause", Shape::Pause, 4.2, 22.0, 17.8, {kAudioJumps, kVideoJumps}},
    };
    return list;
}

struct Row {
    const Container* container;
    const Cut* cut;
    std::string label() const { return std::string(container->ext) + "_" + cut->name; }
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.label(); }

/* Every row with QM_CUT_STRETCHES_FULL=1; else, in a seeded order, the rows
 * that cover a container or a cut not yet covered. */
std::vector<Row> rows()
{
    std::vector<Row> all;
    for (const Container& c : kContainers)
        for (const Cut& cut : cuts())
            all.push_back({&c, &cut});
    return qmtest::seededEachValueOnce(all, "QM_CUT_STRETCHES_FULL", "QM_CUT_STRETCHES_SEED",
                                       [](const Row& r) { return std::string(r.container->ext); },
                                       [](const Row& r) { return std::string(r.cut->name); });
}

class CutStretches : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { s_dir = new qmtest::TempDir("qm_cut_stretches"); }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    /* The input of the shape in the container, made once. */
    static std::string input(const Container& c, Shape shape)
    {
        const std::string source = s_dir->file("source.mkv");
        if (!s_made.count(source)) {
            if (!qmtest::sh(qmtest::markerSourceCommand(source, kSeconds, kMarkers)))
                return std::string();
            s_made.insert(source);
        }
        const std::string path = s_dir->file(std::string(shapeName(shape)) + "." + c.ext);
        if (s_made.count(path))
            return path;
        std::string filters;
        if (shape == Shape::SoundEnds)
            filters = "-af atrim=end=" + std::to_string(kSoundEnd);
        else if (shape == Shape::SoundGap)
            filters = "-af \"aselect='not(between(t," + std::to_string(kGapFrom) + "," + std::to_string(kGapTo) +
                      "))'\"";
        else
            filters = "-vf \"setpts='PTS+gte(T," + std::to_string(kPauseAt) + ")*" + std::to_string(kPause) +
                      "/TB'\" -af \"asetpts='PTS+gte(T," + std::to_string(kPauseAt) + ")*" +
                      std::to_string(kPause) + "/TB'\" -fps_mode passthrough";
        if (!qmtest::sh("ffmpeg -v error -nostdin -y -i '" + source + "' " + filters + " " + c.args + " '" + path +
                        "'"))
            return std::string();
        s_made.insert(path);
        return path;
    }
    static qmtest::TempDir* s_dir;
    static std::set<std::string> s_made;
};

qmtest::TempDir* CutStretches::s_dir = nullptr;
std::set<std::string> CutStretches::s_made;

TEST_P(CutStretches, GiveWhatTheRangeHolds)
{
    const Row& row = GetParam();
    const Cut& cut = *row.cut;
    ASSERT_FALSE(s_dir->path().empty());
    const std::string in = input(*row.container, cut.shape);
    ASSERT_FALSE(in.empty()) << "the input could not be made";
    std::vector<double> inWhite = qmtest::whitePictures(in), inBeeps = qmtest::beepOnsets(in);
    ASSERT_EQ(kMarkers.size(), inWhite.size()) << in;
    /* ffmpeg's program closes up a jump of a transport stream's clock: the
     * markers after the pause lie where the input's own times put them. */
    for (size_t i = 0; i < kMarkers.size() && cut.shape == Shape::Pause; ++i) {
        if (kMarkers[i] < kPauseAt || inWhite[i] > kMarkers[i] + kPause / 2)
            continue;
        for (double& b : inBeeps)
            if (std::fabs(b - inWhite[i]) < 0.1)
                b += kPause;
        inWhite[i] += kPause;
    }

    char range[64];
    if (cut.end > 0)
        std::snprintf(range, sizeof range, "-st %.2f -et %.2f", cut.start, cut.end);
    else
        std::snprintf(range, sizeof range, "-st %.2f", cut.start);
    const std::string output = s_dir->file(row.label() + ".3gp");
    const qmtest::CommandResult run =
        qmtest::run("timeout -s KILL " + std::to_string(kJobLimit) + " ./qmkcli -batch -j defaults/3gppr6_singlerate.xml -i '" +
                    in + "' -o '" + output + "' " + range + " 2>&1");
    ASSERT_EQ(0, run.exitCode) << range << "\n" << run.out;

    /* The words: each one the cut calls for, once, and no other warning. */
    size_t warnings = 0;
    for (const char* w : cut.words) {
        EXPECT_EQ(1u, qmtest::countOf(run.out, w)) << w << "\n" << run.out;
        warnings += qmtest::countOf(run.out, w);
    }
    EXPECT_EQ(warnings, qmtest::countOf(run.out, "Warning:")) << run.out;
    EXPECT_EQ(0u, qmtest::countOf(run.out, "ended early")) << run.out;
    if (cut.sound == 0) {
        EXPECT_EQ(1u, qmtest::countOf(run.out, "The input's audio ends at")) << run.out;
        EXPECT_EQ(1u, qmtest::countOf(run.out, "the output holds video only")) << run.out;
    }

    /* The lengths. */
    const double end = cut.end > 0 ? cut.end : kSeconds;
    const double pictures = qmtest::streamDuration(output, 'v'), sound = qmtest::streamDuration(output, 'a');
    EXPECT_NEAR(end - cut.start, pictures, kPicture + 0.005) << "the pictures";
    if (cut.sound > 0) {
        EXPECT_NEAR(cut.sound, sound, kPicture + 0.005) << "the sound";
    } else {
        EXPECT_EQ("", qmtest::run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" +
                                  output + "'").out)
            << "a sound track";
    }

    /* The markers of the range, and the beeps of those that have sound. */
    const std::vector<double> outWhite = qmtest::whitePictures(output);
    const std::vector<double> outBeeps = cut.sound > 0 ? qmtest::beepOnsets(output) : std::vector<double>();
    std::vector<size_t> inRange;
    for (size_t i = 0; i < kMarkers.size(); ++i)
        if (inWhite[i] > cut.start + 0.1 && inWhite[i] + qmtest::kMarkerLength < end - 0.1)
            inRange.push_back(i);
    ASSERT_EQ(inRange.size(), outWhite.size()) << "white pictures";
    size_t beeps = 0;
    double worst = 0;
    for (size_t k = 0; k < inRange.size(); ++k) {
        const size_t i = inRange[k];
        EXPECT_NEAR(inWhite[i] - cut.start, outWhite[k], kPicture) << "marker " << i << "'s picture";
        if (!soundAt(cut.shape, kMarkers[i]) || cut.sound <= 0)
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
    /* No beep where the input has none (a gap filled with silence); the
     * onsets are found against the loudest beep, so a range without one
     * finds them in the noise. */
    if (beeps > 0) {
        EXPECT_EQ(beeps, outBeeps.size()) << "beeps";
    }
    std::printf("%s %s: pictures %.3f s, sound %.3f s, %zu markers, beeps within %.0f ms\n", row.label().c_str(), range,
                pictures, sound, inRange.size(), worst * 1000);
}

INSTANTIATE_TEST_SUITE_P(Selection, CutStretches, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.label(); });

} // namespace
