/* Recordings looped as a muxer joins copies of one file, its clock and
 * stamps going on (ffmpeg -stream_loop N -c copy): each copy's first sound
 * frame begins before the last one of the copy before it ends, by what the
 * copy's sound runs past its pictures (16 ms of an AC-3 or E-AC-3 frame
 * on this clip, a part of an AAC frame; an MP2 copy ends with its
 * pictures). A row names the container (program stream as a DVD writes
 * it, MPEG-2 pictures; transport stream as a camera writes it, H.264), the
 * sound (AC-3 and MP2 in both; E-AC-3 and AAC in transport streams only,
 * as a DVD's program stream has no place for them) and how many joins (1
 * to 30). The clip carries markers, a white picture and a 1 kHz beep at
 * the same instants, over moving content.
 *
 * Every row must end with status 0, each track lasting the joined input's
 * pictures (as ffprobe reads them) within one coded picture, and every
 * marker of every copy found once with its beep as late after its white
 * picture as ffmpeg plays it from a single copy, within 20 ms: what
 * overlaps is played once, so the sound stays on the pictures' time at
 * each join.
 *
 * QM_SOUNDJOIN_FULL=1 runs every row; otherwise a seeded selection takes
 * each coding and each number of joins at least once (QM_SOUNDJOIN_SEED
 * sets the seed, printed). QM_SOUNDJOIN_ROWS (an extended regular
 * expression) keeps the rows whose line it matches.
 *
 * QM_SOUNDJOIN_HOUR=1 also runs an hour of transport stream (H.264 and
 * MP2) with 1 % of its packets lost at random (the seed printed,
 * QM_SOUNDJOIN_SEED sets it): each track an hour long within one coded
 * picture, and the beeps of each tenth of the hour within 20 ms of where
 * the clean input plays them (their median: a beep whose first frames
 * were lost begins after their silence), on the pictures' time line
 * (ffmpeg's reading of the input adds its MP2 decoder's 10 ms). It takes
 * many minutes, so it is not part of the usual run. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QM_JobFiles.h"
#include "QM_Markers.h"
#include "QM_MpegRows.h"
#include "QM_TestSupport.h"

namespace {

const char* const kJob = "3gppr6_singlerate";
/* The clip: one copy's seconds and its markers (one just after the join
 * the copy begins with), on the grid of both the input's 25 pictures a
 * second and the job's 15. */
constexpr double kClip = 1.2;
const std::vector<double> kMarkers = {0.2, 0.8};
constexpr double kPicture = 1.0 / 15;  // the job codes 15 pictures a second
constexpr double kTolerance = 0.020;

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

struct Coding {
    bool ts;
    const char* audio;  // "ac3", "eac3", "mp2" or "aac"

    std::string name() const { return std::string(ts ? "ts" : "ps") + "_" + audio; }
    std::string extension() const { return ts ? ".ts" : ".vob"; }
    std::string args() const
    {
        const std::string a = audio;
        std::string r = ts ? "-c:v libx264 -preset veryfast -bf 2 -g 25" : "-c:v mpeg2video -q:v 3 -bf 2 -g 12";
        r += a == "aac" ? " -c:a aac -b:a 128k" : " -c:a " + a + " -b:a 192k";
        r += ts ? " -muxdelay 0 -f mpegts" : " -muxdelay 0.5 -f vob";
        return r;
    }
    std::string joinedFormat() const { return ts ? "mpegts" : "dvd"; }
};

const std::vector<Coding> kCodings = {{false, "ac3"}, {false, "mp2"}, {true, "ac3"},
                                      {true, "eac3"},  {true, "mp2"},  {true, "aac"}};
const std::vector<int> kJoins = {1, 2, 3, 5, 10, 20, 30};

struct Row {
    Coding coding{false, "ac3"};
    int joins = 1;
    qmtest::RowDims dims;

    std::string label() const { return qmtest::rowLabel("loop", dims); }
};

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    for (const Coding& c : kCodings)
        for (int joins : kJoins) {
            Row r;
            r.coding = c;
            r.joins = joins;
            r.dims = {{"container", c.ts ? "ts" : "ps"}, {"audio", c.audio}, {"joins", std::to_string(joins)}};
            rows.push_back(r);
        }
    return rows;
}

std::string fixed(double v, int places = 3)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, v);
    return text;
}

const char* seedText()
{
    const char* s = std::getenv("QM_SOUNDJOIN_SEED");
    return s && *s ? s : "20261217";
}

/* The beep's lag after its white picture for each white picture, the beep
 * being the nearest onset within a tenth of a second (1e9 where none is:
 * a beep lost or moved away from its picture). */
std::vector<double> lagsOf(const std::vector<double>& whites, const std::vector<double>& beeps)
{
    std::vector<double> lags;
    for (double w : whites) {
        const double b = qmtest::nearestOnset(beeps, w);
        lags.push_back(b > 1e8 ? 1e9 : b - w);
    }
    return lags;
}

class SoundJoins : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_sound_joins");
        ASSERT_FALSE(g_dir->path().empty());
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

TEST_F(SoundJoins, LoopedRecordingsKeepTheSoundOnThePicturesAtEveryJoin)
{
    std::vector<Row> rows = qmtest::seededEachValueOnce(
        allRows(), "QM_SOUNDJOIN_FULL", "QM_SOUNDJOIN_SEED", [](const Row& r) { return r.coding.name(); },
        [](const Row& r) { return std::to_string(r.joins); });
    qmtest::keepRowsMatching(rows, "QM_SOUNDJOIN_ROWS");
    std::printf("seed %s (QM_SOUNDJOIN_SEED), %zu rows\n", seedText(), rows.size());

    const std::string source = at("source.mkv");
    ASSERT_EQ(0, qmtest::run(qmtest::markerSourceCommand(source, kClip, kMarkers) + " 2>&1").exitCode);
    const std::vector<double> clipLags = lagsOf(qmtest::whitePictures(source), qmtest::beepOnsets(source));
    ASSERT_EQ(kMarkers.size(), clipLags.size());
    int failed = 0;
    for (const Row& r : rows) {
        const Coding& c = r.coding;
        const std::string one = at("one_" + c.name() + c.extension());
        if (qmtest::readFile(one).empty()) {
            ASSERT_EQ(0, qmtest::run("ffmpeg -v error -nostdin -y -i '" + source + "' " + c.args() + " '" + one +
                                     "' 2>&1")
                             .exitCode)
                << c.name();
        }
        const std::string input = at("loop_" + c.name() + "_" + std::to_string(r.joins) + c.extension());
        const std::string output = input + ".3gp";
        ASSERT_EQ(0, qmtest::run("ffmpeg -v quiet -nostdin -y -stream_loop " + std::to_string(r.joins) + " -i '" +
                                 one + "' -c copy -f " + c.joinedFormat() + " '" + input + "' 2>&1")
                         .exitCode)
            << r.label();
        /* The input's own markers: its white pictures as ffmpeg reads the
         * joined file (the pictures' stamps go on through the joins), each
         * beep as late after its picture as in a single copy. (ffmpeg's
         * reading of the joined file's sound lays what overlaps end to end
         * too, its resampler mending a drift only past 0.1 s.) */
        const size_t markers = kMarkers.size() * static_cast<size_t>(r.joins + 1);
        const std::vector<double> copyLags = lagsOf(qmtest::whitePictures(one), qmtest::beepOnsets(one));
        const std::vector<double> inWhites = qmtest::whitePictures(input);
        const double seconds = qmtest::streamDuration(input, 'v');

        const qmtest::JobRun run = qmtest::runShippedJob(kJob, input, output, 600);
        const double video = qmtest::streamDuration(output, 'v'), audio = qmtest::streamDuration(output, 'a');
        const std::vector<double> whites = qmtest::whitePictures(output), beeps = qmtest::beepOnsets(output);

        std::vector<std::string> faults;
        if (run.result.exitCode != 0)
            faults.push_back("status " + std::to_string(run.result.exitCode));
        if (std::fabs(video - seconds) > kPicture)
            faults.push_back("video " + fixed(video) + " s");
        if (std::fabs(audio - seconds) > kPicture)
            faults.push_back("audio " + fixed(audio) + " s");
        if (copyLags.size() != kMarkers.size() || inWhites.size() != markers)
            faults.push_back("ffmpeg finds " + std::to_string(copyLags.size()) + " markers in a copy and " +
                             std::to_string(inWhites.size()) + " white pictures in the input");
        if (whites.size() != markers || beeps.size() != markers)
            faults.push_back(std::to_string(whites.size()) + " white pictures and " + std::to_string(beeps.size()) +
                             " beeps");
        /* Each beep where the input plays it, from the first marker on; each
         * white picture within the job's picture of the input's (the job
         * gives pictures on its own grid of 15 a second, which a copy of a
         * length off that grid does not keep); the first copy's beeps as
         * late after their pictures as in the clip, both on the grid (ffmpeg's
         * reading of a copy adds its sound decoder's delay, which the
         * stream does not record: 22 ms for AAC). */
        std::string lagText;
        if (copyLags.size() == kMarkers.size() && inWhites.size() == markers && whites.size() == markers &&
            beeps.size() == markers) {
            for (size_t i = 0; i < markers; ++i) {
                const double inBeep = inWhites[i] - inWhites[0] + copyLags[i % kMarkers.size()] - copyLags[0];
                const double drift = beeps[i] - beeps[0] - inBeep;
                lagText += (i ? " " : "") + fixed(drift * 1000, 0);
                if (std::fabs(drift) > kTolerance)
                    faults.push_back("beep " + std::to_string(i) + " at " + fixed(beeps[i]) + " s, " +
                                     fixed(drift * 1000, 0) + " ms off");
                if (std::fabs(whites[i] - whites[0] - (inWhites[i] - inWhites[0])) > kPicture + 0.002)
                    faults.push_back("white picture " + std::to_string(i) + " at " + fixed(whites[i]) + " s");
                if (i < kMarkers.size() && std::fabs(beeps[i] - whites[i] - clipLags[i]) > kTolerance)
                    faults.push_back("beep " + std::to_string(i) + " " + fixed((beeps[i] - whites[i]) * 1000, 0) +
                                     " ms after its picture, the clip's " + fixed(clipLags[i] * 1000, 0) + " ms");
            }
        }
        std::printf("%s %s (%.1f s): video %s s, audio %s s of %s; beeps off (ms) %s%s%s\n",
                    faults.empty() ? "ok  " : "FAIL", r.label().c_str(), run.seconds, fixed(video).c_str(),
                    fixed(audio).c_str(), fixed(seconds).c_str(), lagText.c_str(), faults.empty() ? "" : "; ",
                    faults.empty() ? "" : faults.front().c_str());
        std::fflush(stdout);
        if (!faults.empty()) {
            ++failed;
            ADD_FAILURE() << r.label() << ": " << faults.size() << " faults, first " << faults.front()
                          << "\n" << run.result.out.substr(0, 2000);
        }
        std::remove(input.c_str());
        std::remove(output.c_str());
    }
    std::printf("loop summary: %zu rows, %d failed\n", rows.size(), failed);
}

/* An hour of a transport stream with 1 % of its packets lost: sound frames
 * lost are silence of their length, so every marker the loss left whole
 * stays within 20 ms of the clean input's. */
TEST_F(SoundJoins, AnHourWithOnePercentLossKeepsTheSoundOnThePictures)
{
    const char* hour = std::getenv("QM_SOUNDJOIN_HOUR");
    if (!hour || !*hour || std::string(hour) == "0")
        GTEST_SKIP() << "an hour's run: QM_SOUNDJOIN_HOUR=1";
    constexpr double kHour = 3600;
    const std::string e = "lt(mod(t,10),0.079)*gte(t,1)";
    const std::string clean = at("hour.ts"), lossy = at("hour_loss.ts"), output = lossy + ".3gp";
    ASSERT_EQ(0, qmtest::run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=25:d=3600"
                             " -f lavfi -i anoisesrc=color=pink:seed=20261217:sample_rate=48000:amplitude=0.04:d=3600"
                             " -filter_complex \"[0:v]drawbox=c=white:t=fill:enable='" + e +
                             "',format=yuv420p[v];aevalsrc='0.1*sin(2*PI*220*t)+0.5*sin(2*PI*1000*t)*(" + e +
                             ")':s=48000:d=3600[b];[1:a][b]amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=c0[a]\""
                             " -map '[v]' -map '[a]' -c:v libx264 -preset veryfast -bf 2 -g 25 -c:a mp2 -b:a 192k"
                             " -muxdelay 0 -f mpegts '" + clean + "' 2>&1")
                     .exitCode);
    /* 1 % of the packets of every PID but the tables', drawn from the seed. */
    const std::string bytes = qmtest::readFile(clean);
    uint64_t state = std::strtoull(seedText(), nullptr, 10) ^ 0x5DEECE66Dull;
    std::string kept;
    kept.reserve(bytes.size());
    size_t lost = 0;
    for (size_t i = 0; i + 188 <= bytes.size(); i += 188) {
        const int pid = ((static_cast<unsigned char>(bytes[i + 1]) & 0x1F) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        if (pid != 0 && pid != 0x11 && pid != 0x1000 && qmtest::nextRandom(state) % 100 == 0) {
            ++lost;
            continue;
        }
        kept.append(bytes, i, 188);
    }
    ASSERT_TRUE(qmtest::writeFile(lossy, kept));
    std::printf("seed %s (QM_SOUNDJOIN_SEED): %zu packets lost\n", seedText(), lost);

    const std::vector<double> inWhites = qmtest::whitePictures(clean), inBeeps = qmtest::beepOnsets(clean);
    const qmtest::JobRun run = qmtest::runShippedJob(kJob, lossy, output, 4 * kHour);
    ASSERT_EQ(0, run.result.exitCode) << run.result.out;
    const double video = qmtest::streamDuration(output, 'v'), audio = qmtest::streamDuration(output, 'a');
    std::printf("hour (%.0f s): video %s s, audio %s s\n", run.seconds, fixed(video).c_str(), fixed(audio).c_str());
    EXPECT_NEAR(kHour, video, kPicture);
    EXPECT_NEAR(kHour, audio, kPicture);
    ASSERT_FALSE(inWhites.empty());
    ASSERT_EQ(inWhites.size(), inBeeps.size());
    /* The output's pictures against the input's: the white pictures the
     * loss left whole, each within the job's picture of the input's; the
     * median of their offsets places the input's beeps on the output's
     * time line (a white picture the loss garbled shows a picture late,
     * which says nothing of the sound). */
    const std::vector<double> whites = qmtest::whitePictures(output), beeps = qmtest::beepOnsets(output);
    std::vector<double> offsets;
    for (double w : inWhites)
        for (double o : whites)
            if (std::fabs(o - w) <= 2 * kPicture)
                offsets.push_back(o - w);
    ASSERT_GE(offsets.size() * 10, inWhites.size() * 9);
    std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
    const double shift = offsets[offsets.size() / 2];
    /* A beep whose first frames the loss took begins after their silence,
     * a frame or two late, and says nothing of the rest: a slip moves every
     * beep after it. So the median of each tenth of the hour stays within
     * 20 ms of where the input plays its beeps. */
    std::vector<std::vector<double>> tenths(10);
    size_t found = 0, late = 0;
    for (size_t i = 0; i < inBeeps.size(); ++i) {
        const double want = inBeeps[i] + shift, got = qmtest::nearestOnset(beeps, want);
        if (got > 1e8)
            continue;
        ++found;
        tenths[std::min<size_t>(9, static_cast<size_t>(want / (kHour / 10)))].push_back(got - want);
        if (std::fabs(got - want) > kTolerance) {
            ++late;
            std::printf("beep at %s s: %s ms from the input's\n", fixed(got).c_str(), fixed((got - want) * 1000, 0).c_str());
        }
    }
    std::printf("hour: pictures %s ms from the input's, %zu beeps found of %zu, %zu of them off alone\n",
                fixed(shift * 1000, 0).c_str(), found, inBeeps.size(), late);
    /* A beep the loss garbled may be missing; most are whole. */
    EXPECT_GE(found * 10, inBeeps.size() * 9);
    for (size_t t = 0; t < tenths.size(); ++t) {
        std::vector<double>& d = tenths[t];
        ASSERT_FALSE(d.empty()) << "tenth " << t;
        std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
        const double median = d[d.size() / 2];
        std::printf("tenth %zu: beeps %s ms from the input's (median of %zu)\n", t, fixed(median * 1000, 0).c_str(),
                    d.size());
        EXPECT_LE(std::fabs(median), kTolerance) << "tenth " << t;
    }
}

} // namespace
