/* The shipped default jobs suit phones: on a 1280x720 30 fps and a 720x576
 * 25 fps clip of photographs panned and zoomed, every job with video writes
 * a frame that fits its target and keeps the input's shape, keeps most of
 * its pictures, and shows the input: its decoded pictures are compared
 * with ffmpeg's own cut and scale of the clip. A job without the resize
 * refuses a picture its encoder cannot take and names the limit. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
constexpr double kSeconds = 3.0;
qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct Clip
{
    const char* name;
    int width, height, rate;
};
const Clip kClips[] = {{"wide.mp4", 1280, 720, 30}, {"pal.mp4", 720, 576, 25}};

/* The frame each job aims at and the multiple its encoder codes. */
struct Job
{
    const char* file;
    int boxWidth, boxHeight, multiple;
    double maxFrameRate;
    bool needsQcelp;
};
const Job kJobs[] = {
    {"3gppr5.xml", 176, 144, 2, 15, false},
    {"3gpp2.xml", 176, 144, 2, 15, true},
    {"3gppr6_singlerate.xml", 320, 240, 16, 15, false},
    {"3gppr6_multirate.xml", 320, 240, 16, 15, false},
    {"isma.xml", 320, 240, 2, 15, false},
};

/* Two "photographs": detailed, coloured, with smooth and busy parts, and
 * a lens's softness. */
void makeClips()
{
    ffmpeg("-f lavfi -i \"mandelbrot=size=960x540:start_x=-0.743643887:start_y=0.131825904:start_scale=0.02:"
           "maxiter=300:inner=mincol,gblur=sigma=1.5\" -frames:v 1 " + shellQuoted(at("photo1.png")));
    ffmpeg("-f lavfi -i \"mandelbrot=size=960x540:start_scale=2.5:maxiter=200:inner=period,gblur=sigma=1.5\" "
           "-frames:v 1 " + shellQuoted(at("photo2.png")));
    const std::string half = std::to_string(kSeconds / 2);
    for (const Clip& c : kClips) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string r = std::to_string(c.rate);
        const std::string n = std::to_string(static_cast<int>(c.rate * kSeconds / 2));
        ffmpeg("-loop 1 -framerate " + r + " -t " + half + " -i " + shellQuoted(at("photo1.png")) + " -loop 1 -framerate " +
               r + " -t " + half + " -i " + shellQuoted(at("photo2.png")) +
               " -f lavfi -i \"anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=" +
               std::to_string(kSeconds) +
               "\" -filter_complex \"[0]zoompan=z='1.1+0.1*on/" + n + "':x='(iw-iw/zoom)*on/" + n +
               "':y='(ih-ih/zoom)/2':d=1:s=" + size + ":fps=" + r + "[a];[1]zoompan=z='1.3-0.1*on/" + n +
               "':x='(iw-iw/zoom)*(1-on/" + n + ")':y='(ih-ih/zoom)*on/" + n + "':d=1:s=" + size + ":fps=" + r +
               "[b];[a][b]concat=n=2:v=1:a=0,setsar=1,format=yuv420p[v]\" -map \"[v]\" -map 2:a -c:v libx264 "
               "-preset veryfast -crf 14 -g " + r + " -c:a aac -b:a 96k -shortest " + shellQuoted(at(c.name)));
    }
}

struct Probe
{
    int width = 0, height = 0, pictures = 0;
};

Probe probeVideo(const std::string& path)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                                "stream=width,height,nb_read_frames -of csv=p=0 " +
                                                shellQuoted(path));
    Probe p;
    sscanf(r.out.c_str(), "%d,%d,%d", &p.width, &p.height, &p.pictures);
    return p;
}

/* PSNR-Y of the coded pictures against the clip cut to the frame's shape
 * around its centre and scaled to the frame by ffmpeg, picture for picture
 * at the coded pictures' times. */
double psnrAgainstScaledClip(const std::string& output, const Clip& c, int width, int height)
{
    int cutWidth = c.width, cutHeight = c.height;
    if (static_cast<long>(c.width) * height > static_cast<long>(c.height) * width)
        cutWidth = static_cast<int>(std::lround(static_cast<double>(c.height) * width / height));
    else
        cutHeight = static_cast<int>(std::lround(static_cast<double>(c.width) * height / width));
    const std::string reference = "crop=" + std::to_string(cutWidth) + ":" + std::to_string(cutHeight) + ",scale=" +
                                  std::to_string(width) + ":" + std::to_string(height) + ":flags=area";
    const qmtest::CommandResult r = qmtest::run(
        "ffmpeg -nostdin -hide_banner -i " + shellQuoted(output) + " -i " + shellQuoted(at(c.name)) +
        " -lavfi \"[0:v]setpts=PTS-STARTPTS[a];[1:v]" + reference + ",setpts=PTS-STARTPTS[b];[a][b]psnr\" -f null - 2>&1");
    const size_t y = r.out.rfind("PSNR y:");
    return y == std::string::npos ? 0 : atof(r.out.c_str() + y + 7);
}

class DefaultJobs : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_defjobs");
        ASSERT_FALSE(g_dir->path().empty());
        makeClips();
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

TEST_F(DefaultJobs, FramesFitThePhonesAndKeepTheShapeAndThePictures)
{
    const bool qcelp = exists(programDirectory() + "libQpl.so");
    for (const Job& job : kJobs) {
        if (job.needsQcelp && !qcelp) {
            std::cout << "[ SKIPPED  ] " << job.file << ": no libQpl.so beside the program\n";
            continue;
        }
        for (const Clip& clip : kClips) {
            const std::string where = std::string(job.file) + " on " + clip.name;
            const std::string output = at(std::string(job.file) + "." + clip.name + ".3gp");
            const ConsoleResult r = runConsole({"-batch", "-j", kDefaults + job.file, "-i", at(clip.name), "-o", output});
            ASSERT_EQ(0, r.status) << where << "\n" << r.out;
            const Probe p = probeVideo(output);
            const double shape = static_cast<double>(p.width) / p.height;
            const double input = static_cast<double>(clip.width) / clip.height;
            const double rate = std::min(job.maxFrameRate, static_cast<double>(clip.rate));
            const double psnr = psnrAgainstScaledClip(output, clip, p.width, p.height);
            std::cout << "  " << where << ": " << p.width << "x" << p.height << ", " << p.pictures << " pictures ("
                      << p.pictures / kSeconds << "/s), PSNR-Y " << psnr << " dB\n";
            /* Inside the job's frame, never enlarged, whole multiples. */
            EXPECT_LE(p.width, job.boxWidth) << where;
            EXPECT_LE(p.height, job.boxHeight) << where;
            EXPECT_GE(p.width * 2, job.boxWidth) << where;
            EXPECT_EQ(0, p.width % job.multiple) << where;
            EXPECT_EQ(0, p.height % job.multiple) << where;
            /* Whole macroblocks may cut up to 1/32 of a side: 16:9 in
             * 320x240 is 320x176. */
            EXPECT_NEAR(1.0, shape / input, 1.0 / 32 + 0.005) << where << ": " << p.width << "x" << p.height;
            EXPECT_GE(p.pictures, 0.8 * rate * kSeconds) << where;
            /* Pictures upside down, of another part of the clip or of no
             * picture at all fall far below this; the exact cut and scale
             * are the scale filter's own tests. */
            EXPECT_GT(psnr, 21.0) << where;
        }
    }
}

/* Variants of the default jobs are written into the test's folder. */
std::string variantPath(const std::string& job) { return at("variant_" + job); }

/* A default job with its resize taken out. */
std::string withoutResize(const std::string& job)
{
    std::string text = qmtest::readFile(exists(variantPath(job)) ? variantPath(job) : kDefaults + job);
    const size_t begin = text.find("<videoPreFilters>");
    const size_t end = text.find("</videoPreFilters>");
    if (begin == std::string::npos || end == std::string::npos)
        return std::string();
    text.replace(begin, end + strlen("</videoPreFilters>") - begin, "<videoPreFilters/>");
    const std::string path = at("plain_" + job);
    qmtest::writeFile(path, text);
    return path;
}

TEST_F(DefaultJobs, PicturesAnEncoderCannotTakeNameItsLimit)
{
    ffmpeg("-f lavfi -i \"testsrc2=size=3840x2160:rate=15:duration=0.2\" -c:v libx264 -preset ultrafast " +
           shellQuoted(at("uhd.mp4")));
    ffmpeg("-f lavfi -i \"testsrc2=size=18x14:rate=15:duration=1\" -c:v mpeg4 " + shellQuoted(at("tiny.avi")));
    ffmpeg("-f lavfi -i \"testsrc2=size=640x480:rate=15:duration=0.4\" -c:v libx264 -preset ultrafast " +
           shellQuoted(at("vga.mp4")));
    const struct
    {
        const char* job;
        const char* input;
        const char* line;
    } cases[] = {
        {"3gppr5.xml", "uhd.mp4",
         "[batch]error=Error: Video dimensions must be 2048x2048 or less when using MPEG4 video encoder (the picture "
         "is 3840x2160).(Filters tab)"},
        {"isma.xml", "tiny.avi",
         "[batch]error=Error: Video dimensions must be at least 32x32 when using MPEG4 video encoder (the picture is "
         "18x14).(Filters tab)"},
        /* Taken, but at 20 kbit/s no picture fits the encoder's buffer. */
        {"3gppr5_20k.xml", "vga.mp4",
         "[batch]error=Error: The video encoder coded none of the pictures it was given: 640x480 pictures need a "
         "higher video bit rate (Audio/Video Streams tab) or a smaller video size (Filters tab)."},
    };
    {
        std::string text = qmtest::readFile(kDefaults + "3gppr5.xml");
        for (const char* key : {"audienceAvgBitRate>", "audienceMaxBitRate>"})
            for (size_t at = text.find(std::string(key) + "128000"); at != std::string::npos;
                 at = text.find(std::string(key) + "128000"))
                text.replace(at + strlen(key), 6, "20000");
        qmtest::writeFile(variantPath("3gppr5_20k.xml"), text);
    }
    for (const auto& c : cases) {
        const std::string job = withoutResize(c.job);
        ASSERT_FALSE(job.empty()) << c.job;
        const std::string output = at(std::string("refused_") + c.job + ".3gp");
        const ConsoleResult r = runConsole({"-batch", "-j", job, "-i", at(c.input), "-o", output});
        const std::string where = std::string(c.job) + " on " + c.input + "\n" + r.out;
        EXPECT_EQ(1, r.status) << where;
        EXPECT_TRUE(hasLineStartingWith(r.out, c.line)) << where;
        EXPECT_FALSE(hasLineStartingWith(r.out, "[batch]error=Error: Unknown error")) << where;
        EXPECT_FALSE(hasLineStartingWith(r.out, "[batch]error=Error: Couldn't import input file")) << where;
        EXPECT_FALSE(exists(output)) << where;
    }
}

} // namespace
