/* A phone clip stored on its side, with a display matrix that turns it
 * upright, comes out of the default jobs upright: its decoded pictures
 * match ffmpeg's own turned decode of the clip, cut to the output's shape
 * and scaled to it, far better than the clip as stored. A matrix that
 * mirrors leaves the pictures as stored and the run says so once. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>

#include "QM_ConsoleRunner.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

void ffmpeg(const std::string& args)
{
    const qmtest::CommandResult r = qmtest::run("ffmpeg -nostdin -v error -y " + args + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << args << "\n" << r.out;
}

/* Two "photographs" panned and zoomed with a hard cut between them, 1280
 * x 720 as a phone stores its pictures, over speech; then copied with a
 * display matrix of a quarter, a half and three quarters of a turn
 * (players show the quarter turns 720 x 1280). */
void makeClips()
{
    ffmpeg("-f lavfi -i \"mandelbrot=size=1280x720:start_x=-0.745:start_y=0.112:start_scale=0.02:maxiter=300:"
           "inner=mincol,gblur=sigma=1.5\" -frames:v 1 " + shellQuoted(at("photo1.png")));
    ffmpeg("-f lavfi -i \"testsrc2=size=1280x720,gblur=sigma=1\" -frames:v 1 " + shellQuoted(at("photo2.png")));
    const qmtest::CommandResult speech =
        qmtest::run("espeak-ng -w " + shellQuoted(at("speech.wav")) +
                    " \"A phone clip comes out upright, as the phone showed it, and not on its side.\" 2>&1");
    ASSERT_EQ(0, speech.exitCode) << speech.out;
    ffmpeg("-loop 1 -framerate 25 -t 1 -i " + shellQuoted(at("photo1.png")) + " -loop 1 -framerate 25 -t 1 -i " +
           shellQuoted(at("photo2.png")) + " -i " + shellQuoted(at("speech.wav")) +
           " -filter_complex \"[0]zoompan=z='1.1+0.2*on/25':x='(iw-iw/zoom)*on/25':y='(ih-ih/zoom)/3':d=1:"
           "s=1280x720:fps=25[a];[1]zoompan=z='1.3-0.2*on/25':x='(iw-iw/zoom)/2':y='(ih-ih/zoom)*on/25':d=1:"
           "s=1280x720:fps=25[b];[a][b]concat=n=2:v=1:a=0,format=yuv420p[v]\" -map \"[v]\" -map 2:a -t 2 -c:v "
           "libx264 -preset veryfast -crf 16 -c:a aac -b:a 64k " + shellQuoted(at("stored.mp4")));
    for (const char* turn : {"90", "180", "270"})
        ffmpeg("-i " + shellQuoted(at("stored.mp4")) + " -c copy -metadata:s:v:0 rotate=" + turn + " " +
               shellQuoted(at(std::string("turned") + turn + ".mp4")));
    // A mirroring matrix, written over the video track header's: x becomes
    // -x (version 0 header: the matrix starts 44 bytes after its type).
    std::string bytes = qmtest::readFile(at("stored.mp4"));
    const size_t header = bytes.find("tkhd");
    ASSERT_NE(std::string::npos, header);
    ASSERT_EQ(0, bytes[header + 4]);
    const char mirrored[4] = {'\xFF', '\xFF', 0, 0};
    bytes.replace(header + 44, 4, mirrored, 4);
    ASSERT_TRUE(qmtest::writeFile(at("mirrored.mp4"), bytes));
    // ffprobe gives the matrix's turn counter-clockwise, in -180..180.
    for (const auto& [turn, shown] : {std::pair{"90", -90}, {"180", 180}, {"270", 90}}) {
        const qmtest::CommandResult probe =
            qmtest::run("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 " +
                        shellQuoted(at(std::string("turned") + turn + ".mp4")));
        const int got = atoi(probe.out.c_str());
        ASSERT_TRUE(got == shown || got == -shown) << "ffprobe does not show the turn " << turn << ": " << probe.out;
    }
}

struct Shape
{
    int width = 0, height = 0, pictures = 0;
};

Shape probeVideo(const std::string& path)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                                "stream=width,height,nb_read_frames -of csv=p=0 " +
                                                shellQuoted(path));
    Shape s;
    sscanf(r.out.c_str(), "%d,%d,%d", &s.width, &s.height, &s.pictures);
    return s;
}

/* PSNR-Y of the output against the clip as ffmpeg shows it (turned, or as
 * stored with -noautorotate), its centre cut to the output's shape and
 * scaled to its size, picture for picture at the output's times. */
double psnrAgainstClip(const std::string& output, const std::string& clip, bool turned, bool across, int width,
                       int height)
{
    const int clipWidth = turned && across ? 720 : 1280, clipHeight = turned && across ? 1280 : 720;
    int cutWidth = clipWidth, cutHeight = clipHeight;
    if (static_cast<long>(clipWidth) * height > static_cast<long>(clipHeight) * width)
        cutWidth = static_cast<int>(std::lround(static_cast<double>(clipHeight) * width / height));
    else
        cutHeight = static_cast<int>(std::lround(static_cast<double>(clipWidth) * height / width));
    const std::string reference = "crop=" + std::to_string(cutWidth) + ":" + std::to_string(cutHeight) + ",scale=" +
                                  std::to_string(width) + ":" + std::to_string(height) + ":flags=area";
    const qmtest::CommandResult r =
        qmtest::run("ffmpeg -nostdin -hide_banner -i " + shellQuoted(output) + (turned ? "" : " -noautorotate") +
                    " -i " + shellQuoted(clip) + " -lavfi \"[0:v]setpts=PTS-STARTPTS[a];[1:v]" + reference +
                    ",setpts=PTS-STARTPTS[b];[a][b]psnr\" -f null - 2>&1");
    const size_t y = r.out.rfind("PSNR y:");
    return y == std::string::npos ? 0 : atof(r.out.c_str() + y + 7);
}

qmtest::CommandResult encode(const char* job, const std::string& input, const std::string& output)
{
    return qmtest::run(shellQuoted(consoleProgram()) + " -j " + shellQuoted(kDefaults + job) + " -i " +
                       shellQuoted(input) + " -o " + shellQuoted(output) + " -batch 2>&1");
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class UprightJobs : public testing::TestWithParam<std::tuple<const char*, int>>
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_upright");
        ASSERT_FALSE(g_dir->path().empty());
        makeClips();
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

TEST_P(UprightJobs, TurnedPhoneClipComesOutUpright)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::string job = std::get<0>(GetParam());
    const int turn = std::get<1>(GetParam());
    const bool across = turn != 180;
    const std::string clip = at("turned" + std::to_string(turn) + ".mp4");
    const std::string output =
        at(job.substr(0, job.find('.')) + std::to_string(turn) + (job == "isma.xml" ? ".mp4" : ".3gp"));
    const qmtest::CommandResult run = encode(job.c_str(), clip, output);
    ASSERT_EQ(0, run.exitCode) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("kept as stored")) << run.out;
    const Shape s = probeVideo(output);
    ASSERT_GT(s.width, 0) << job;
    // The shape the clip is shown in (9:16 or 16:9), the frame cutting at
    // most 1/32 of a side to hold whole macroblocks (H.264 codes 16:9 in
    // 320 x 176: its centre cut, not stretched, as the PSNR shows).
    const double shown = across ? 9.0 / 16.0 : 16.0 / 9.0;
    EXPECT_EQ(across, s.width < s.height) << job << ": " << s.width << "x" << s.height;
    EXPECT_NEAR(1.0, static_cast<double>(s.width) / s.height / shown, 1.0 / 32 + 0.005)
        << job << ": " << s.width << "x" << s.height;
    EXPECT_GE(s.pictures, 20) << job;
    const double upright = psnrAgainstClip(output, clip, true, across, s.width, s.height);
    const double stored = psnrAgainstClip(output, clip, false, across, s.width, s.height);
    std::printf("%s, turned %d: %dx%d, %d pictures, PSNR-Y %.2f dB against the clip as shown, %.2f dB as stored\n",
                job.c_str(), turn, s.width, s.height, s.pictures, upright, stored);
    EXPECT_GT(upright, 20.0) << job;
    EXPECT_GT(upright, stored + 8.0) << job;
}

INSTANTIATE_TEST_SUITE_P(DefaultJobs, UprightJobs,
                         testing::Combine(testing::Values("3gppr6_singlerate.xml", "isma.xml", "3gppr5.xml"),
                                          testing::Values(90, 180, 270)),
                         [](const testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             std::string name = std::get<0>(info.param);
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '_')
                                     c = 'U';
                             return name + "Turned" + std::to_string(std::get<1>(info.param));
                         });

TEST_F(UprightJobs, MirroringMatrixLeavesThePicturesAsStoredAndSaysSoOnce)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::string output = at("mirrored.3gp");
    const qmtest::CommandResult run = encode("3gppr6_singlerate.xml", at("mirrored.mp4"), output);
    ASSERT_EQ(0, run.exitCode) << run.out;
    EXPECT_EQ(1u, count(run.out, "The input's display matrix mirrors its pictures")) << run.out;
    const Shape s = probeVideo(output);
    EXPECT_GT(s.width, s.height) << s.width << "x" << s.height;
    const double stored = psnrAgainstClip(output, at("stored.mp4"), false, false, s.width, s.height);
    EXPECT_GT(stored, 20.0);
}

} // namespace
