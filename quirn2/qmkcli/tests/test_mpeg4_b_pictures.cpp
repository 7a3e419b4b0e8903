/* MPEG-4 Visual with B pictures through whole jobs: the shipped 3GPP job
 * (15 pictures a second, AMR-NB) with the advanced simple profile settings,
 * one or two B pictures, with and without quarter samples and global motion
 * compensation, on a moving 15 a second clip with two white flashes and a
 * beep under each. ffprobe and ffmpeg read the output: every picture on its
 * own slot of the 15 a second grid, the video track ending one period after
 * its last picture and within a period of the sound's end, the flashes
 * against the beeps as in the input, and the profile and level the stream's
 * tools need. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_ProbeTimes.h"
#include "QM_TestSupport.h"

namespace {

constexpr double kRate = 15;        // the input's and the job's picture rate
constexpr int kPictures = 30;       // 2 s
constexpr int kFlashes[] = {9, 21};  // pictures shown white, a beep starting with each
constexpr double kTimeTolerance = 0.002;  // s: the encoder's millisecond clock and the file's rounding
constexpr double kMarkerTolerance = 0.010;  // s, of the input's sound against its pictures
constexpr int kAudioRate = 8000;            // the rate the sound is measured at
constexpr double kBeepHz = 1000;

using qmtest::numbers;
using qmtest::pictureTimes;
using qmtest::sh;

std::string g_dir;

/* testsrc2 zoomed and panned, white at the flash pictures; pink noise with a
 * 1 kHz beep of 80 ms from each flash's time. */
bool makeInput(const std::string& path)
{
    std::string flash, beep;
    for (int f : kFlashes) {
        flash += std::string(flash.empty() ? "" : "+") + "eq(N\\," + std::to_string(f) + ")";
        const std::string at = std::to_string(f / kRate);
        beep += std::string(beep.empty() ? "" : "+") + "between(t\\," + at + "\\," + at + "+0.08)";
    }
    return sh("ffmpeg -v error -nostdin -y"
              " -f lavfi -i \"testsrc2=size=640x480:rate=15:duration=2,zoompan=z='1.2+0.01*on':x='on*4':y='on*2':d=1:"
              "s=320x240:fps=15\""
              " -f lavfi -i \"aevalsrc='0.6*sin(2*PI*" + std::to_string(kBeepHz) + "*t)*(" + beep + ")':s=48000:d=2\""
              " -f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=0.05:duration=2"
              " -filter_complex \"[0]format=yuv420p,geq=lum='if(" + flash + ",235,lum(X,Y))':cb='if(" + flash +
              ",128,cb(X,Y))':cr='if(" + flash + ",128,cr(X,Y))'[v];[1][2]amix=inputs=2:normalize=0[a]\""
              " -map '[v]' -map '[a]' -c:v libx264 -preset veryfast -c:a aac -b:a 128k '" + path + "'");
}

class Mpeg4BPictures : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new qmtest::TempDir("mpeg4b");
        if (!s_dir->path().empty() && makeInput(s_dir->file("in.mp4")))
            g_dir = s_dir->path();
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
        g_dir.clear();
    }
    static qmtest::TempDir* s_dir;
};

qmtest::TempDir* Mpeg4BPictures::s_dir = nullptr;

/* The shipped job with the advanced simple profile settings and the level
 * asked. */
std::string jobFile(const std::string& path, int bPictures, bool quarterAndGmc, const std::string& level)
{
    std::string text = qmtest::readFile("defaults/3gppr5.xml");
    const std::string tools = quarterAndGmc ? "true" : "false";
    const std::string settings = "<SpecificASProfileSettings><useQuarterPel>" + tools + "</useQuarterPel><useGMC>" +
                                 tools + "</useGMC><GMCTransformModel>3</GMCTransformModel><iBbetweenP>" +
                                 std::to_string(bPictures) +
                                 "</iBbetweenP><useInterlaced>false</useInterlaced></SpecificASProfileSettings>";
    const size_t end = text.find("</videoEncoder>");
    const size_t levelAt = text.find("<level>Automatic</level>");
    EXPECT_NE(std::string::npos, end);
    EXPECT_NE(std::string::npos, levelAt);
    if (end == std::string::npos || levelAt == std::string::npos)
        return "";
    text.insert(end, settings);
    text.replace(levelAt, std::string("<level>Automatic</level>").size(), "<level>" + level + "</level>");
    /* ffmpeg does not decode AMR's comfort-noise frames, which the quiet
     * noise between the beeps would get. */
    const size_t dtx = text.find("<useDTX>true</useDTX>");
    EXPECT_NE(std::string::npos, dtx);
    if (dtx != std::string::npos)
        text.replace(dtx, std::string("<useDTX>true</useDTX>").size(), "<useDTX>false</useDTX>");
    EXPECT_TRUE(qmtest::writeFile(path, text));
    return path;
}

std::string streamEntry(const std::string& file, const char* stream, const char* entry)
{
    std::string out;
    sh(std::string("ffprobe -v error -select_streams ") + stream + " -show_entries stream=" + entry +
       " -of default=nw=1:nk=1 '" + file + "'", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

/* End of the sound: the latest end of an audio packet. */
double soundEnd(const std::string& file)
{
    std::string out;
    sh("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file + "'",
       &out);
    double end = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        double pts = 0, duration = 0;
        if (sscanf(line.c_str(), "%lf,%lf", &pts, &duration) == 2)
            end = std::max(end, pts + duration);
    }
    return end;
}

/* Times of the pictures that are nearly white. */
std::vector<double> flashTimes(const std::string& file)
{
    const std::vector<double> times = pictureTimes(file);
    const qmtest::CommandResult raw = qmtest::run("ffmpeg -v error -i '" + file +
                                                  "' -map 0:v:0 -fps_mode passthrough -s 16x16 -pix_fmt gray "
                                                  "-f rawvideo -");
    EXPECT_EQ(0, raw.exitCode);
    EXPECT_EQ(times.size() * 256, raw.out.size()) << file;
    std::vector<double> found;
    for (size_t i = 0; i < times.size() && (i + 1) * 256 <= raw.out.size(); ++i) {
        double sum = 0;
        for (size_t p = 0; p < 256; ++p)
            sum += static_cast<unsigned char>(raw.out[i * 256 + p]);
        if (sum / 256 > 200)
            found.push_back(times[i]);
    }
    return found;
}

struct Setting
{
    const char* name;
    int bPictures;
    bool quarterAndGmc;
    const char* level;
};

TEST_F(Mpeg4BPictures, PicturesOnTheirSlotsTrackEndsAfterTheLastAndProfileMatchesTheTools)
{
    ASSERT_FALSE(g_dir.empty()) << "the input could not be made";
    const std::string input = g_dir + "/in.mp4";
    const std::vector<double> inFlashes = flashTimes(input), inBeeps = qmtest::beepTimes(input, kAudioRate, kBeepHz);
    ASSERT_EQ(2u, inFlashes.size());
    ASSERT_EQ(2u, inBeeps.size());

    /* Level "Automatic" asks Simple Profile level 0b of this job (QCIF, 15 a
     * second, 128 kbit/s); "0b" asks it by name. */
    const Setting settings[] = {
        {"1 B", 1, false, "Automatic"},
        {"2 B", 2, false, "Automatic"},
        {"1 B, quarter samples and GMC", 1, true, "Automatic"},
        {"2 B, quarter samples and GMC", 2, true, "Automatic"},
        {"2 B, level 0b asked", 2, false, "0b"},
    };
    std::printf("%-32s %8s %10s %10s %10s %16s %24s\n", "setting", "pictures", "last (s)", "track (s)", "sound (s)",
                "A/V - input (ms)", "profile, level");
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        const std::string job = jobFile(g_dir + "/job.xml", s.bPictures, s.quarterAndGmc, s.level);
        ASSERT_FALSE(job.empty());
        const std::string output = g_dir + "/out.3gp";
        const qmtest::CommandResult run =
            qmtest::run("./qmkcli -j '" + job + "' -i '" + input + "' -o '" + output + "' -batch 2>&1");
        ASSERT_EQ(0, run.exitCode) << run.out;
        std::string errors;
        sh("ffmpeg -v error -i '" + output + "' -map 0:v:0 -f null -", &errors);
        EXPECT_EQ("", errors);

        // Every slot of the grid from 0, once, in order.
        const std::vector<double> times = pictureTimes(output);
        ASSERT_EQ(static_cast<size_t>(kPictures), times.size());
        for (int i = 0; i < kPictures; ++i)
            EXPECT_NEAR(i / kRate, times[static_cast<size_t>(i)], kTimeTolerance) << "picture " << i;

        // The track ends one period after its last picture, within a period
        // of the sound's end.
        const double last = times.back();
        const double track = atof(streamEntry(output, "v:0", "duration").c_str());
        const double sound = soundEnd(output);
        EXPECT_NEAR(last + 1 / kRate, track, kTimeTolerance);
        EXPECT_LE(std::abs(track - sound), 1 / kRate + 1e-6);

        // The flashes against the beeps as in the input.
        const std::vector<double> flashes = flashTimes(output), beeps = qmtest::beepTimes(output, kAudioRate, kBeepHz);
        ASSERT_EQ(2u, flashes.size());
        ASSERT_EQ(2u, beeps.size());
        std::string offsets;
        for (size_t m = 0; m < 2; ++m) {
            const double shift = (beeps[m] - flashes[m]) - (inBeeps[m] - inFlashes[m]);
            EXPECT_NEAR(0, shift, kMarkerTolerance) << "marker " << m;
            EXPECT_NEAR(kFlashes[m] / kRate, flashes[m], kTimeTolerance) << "marker " << m;
            char text[32];
            std::snprintf(text, sizeof text, "%s%.1f", m ? " " : "", shift * 1000);
            offsets += text;
        }

        // B-VOPs (and quarter samples, GMC) are Advanced Simple tools: the
        // stream says so.
        const std::string profile = streamEntry(output, "v:0", "profile");
        const std::string level = streamEntry(output, "v:0", "level");
        EXPECT_EQ("Advanced Simple Profile", profile);
        EXPECT_EQ("0", level) << "Advanced Simple level 0 holds QCIF at 15 a second and 128 kbit/s";
        std::printf("%-32s %8zu %10.3f %10.3f %10.3f %16s %24s\n", s.name, times.size(), last, track, sound,
                    offsets.c_str(), (profile + ", " + level).c_str());
    }
}

} // namespace
