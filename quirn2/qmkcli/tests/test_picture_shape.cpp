/* Pictures come out with the shape a player shows of the input and fill
 * the job's frame: HD clips wide and upright through every default job with
 * video, SD clips of wide and narrow pixels, and H.263 jobs, which code
 * only CIF, QCIF and SQCIF. The clips are photographs panned and zoomed
 * with a cut, with speech, and a white disc fixed at their centre as a
 * player shows them: the disc's shape in the decoded output is the shape
 * the output shows, and the pictures are compared with ffmpeg's own cut of
 * the clip's centre scaled to the output's frame. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
constexpr double kSeconds = 2.0;
constexpr int kRate = 25;
qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool haveQcelp() { return exists(programDirectory() + "libQpl.so"); }

/* A clip: stored size and the shape of its pixels. */
struct Clip
{
    const char* name;
    int width, height, num, den;
    int shownWidth() const { return num > den ? 2 * static_cast<int>(std::lround(width * num / (2.0 * den))) : width; }
    int shownHeight() const
    {
        return num < den ? 2 * static_cast<int>(std::lround(height * den / (2.0 * num))) : height;
    }
    double shape() const { return static_cast<double>(width) * num / (static_cast<double>(height) * den); }
};

/* Two photographs at the clip's displayed shape, panned and zoomed with a
 * cut between them, darkened below the disc's white; the disc is drawn in
 * the displayed picture, which is then stored at the clip's size with its
 * pixel shape. */
void makeClip(const Clip& c)
{
    const int w = c.shownWidth(), h = c.shownHeight();
    const std::string photoSize = std::to_string(w / 2) + "x" + std::to_string(h / 2);
    const std::string tag = std::string(c.name);
    ffmpeg("-f lavfi -i \"mandelbrot=size=" + photoSize +
           ":start_x=-0.743643887:start_y=0.131825904:start_scale=0.02:maxiter=300:inner=mincol,gblur=sigma=1.5\" "
           "-frames:v 1 " + shellQuoted(at(tag + ".1.png")));
    ffmpeg("-f lavfi -i \"mandelbrot=size=" + photoSize + ":start_scale=2.5:maxiter=200:inner=period,gblur=sigma=1.5\" "
           "-frames:v 1 " + shellQuoted(at(tag + ".2.png")));
    /* An edge drawn with its coverage, so that the disc is round to a
     * fraction of a pixel. */
    const std::string radius = std::to_string(0.3 * std::min(w, h));
    ffmpeg("-f lavfi -i \"color=c=white:s=" + std::to_string(w) + "x" + std::to_string(h) +
           ":d=0.04,format=rgba,geq=r=255:g=255:b=255:a='255*clip(" + radius +
           "+0.5-hypot(X+0.5-W/2,Y+0.5-H/2),0,1)'\" -frames:v 1 " + shellQuoted(at(tag + ".disc.png")));
    const std::string half = std::to_string(kSeconds / 2);
    const std::string n = std::to_string(static_cast<int>(kRate * kSeconds / 2));
    const std::string r = std::to_string(kRate);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ffmpeg("-loop 1 -framerate " + r + " -t " + half + " -i " + shellQuoted(at(tag + ".1.png")) + " -loop 1 -framerate " +
           r + " -t " + half + " -i " + shellQuoted(at(tag + ".2.png")) + " -loop 1 -framerate " + r + " -i " +
           shellQuoted(at(tag + ".disc.png")) + " -i " + shellQuoted(at("speech.wav")) +
           " -filter_complex \"[0]zoompan=z='1.1+0.1*on/" + n + "':x='(iw-iw/zoom)*on/" + n +
           "':y='(ih-ih/zoom)/2':d=1:s=" + size + ":fps=" + r + "[a];[1]zoompan=z='1.3-0.1*on/" + n +
           "':x='(iw-iw/zoom)*(1-on/" + n + ")':y='(ih-ih/zoom)*on/" + n + "':d=1:s=" + size + ":fps=" + r +
           "[b];[a][b]concat=n=2:v=1:a=0,format=yuv420p,lutyuv=y=val*0.5[back];[back][2]overlay=shortest=1,"
           "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":flags=lanczos,setsar=" +
           std::to_string(c.num) + "/" + std::to_string(c.den) + ",format=yuv420p[v];[3]apad[s]\" -map \"[v]\" "
           "-map \"[s]\" -t " + std::to_string(kSeconds) + " -c:v libx264 -preset veryfast -crf 16 -g " + r +
           " -c:a aac -b:a 64k " + shellQuoted(at(c.name)));
}

struct Probe
{
    int width = 0, height = 0, pictures = 0;
    int sarNum = 1, sarDen = 1; /* 1:1 when the stream says nothing */
    double shownShape() const { return static_cast<double>(width) * sarNum / (static_cast<double>(height) * sarDen); }
};

Probe probeVideo(const std::string& path)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                                "stream=width,height,nb_read_frames,sample_aspect_ratio -of "
                                                "default=nw=1 " + shellQuoted(path));
    Probe p;
    for (const std::string& line : linesOf(r.out)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width")
            p.width = atoi(value.c_str());
        else if (key == "height")
            p.height = atoi(value.c_str());
        else if (key == "nb_read_frames")
            p.pictures = atoi(value.c_str());
        else if (key == "sample_aspect_ratio") {
            int num = 0, den = 0;
            if (sscanf(value.c_str(), "%d:%d", &num, &den) == 2 && num > 0 && den > 0) {
                p.sarNum = num;
                p.sarDen = den;
            }
        }
    }
    return p;
}

/* The disc's width over its height as the output shows it: from the second
 * moments of the white in every decoded picture (the darkened photographs
 * stay far below the threshold), times the stream's pixel shape. */
double shownDiscShape(const std::string& output, const Probe& p)
{
    const qmtest::CommandResult raw =
        qmtest::run("ffmpeg -v error -i " + shellQuoted(output) + " -map 0:v:0 -pix_fmt gray -f rawvideo -");
    const size_t size = static_cast<size_t>(p.width) * p.height;
    if (raw.exitCode != 0 || size == 0 || raw.out.size() < size)
        return 0;
    double xx = 0, yy = 0;
    for (size_t picture = 0; picture + size <= raw.out.size(); picture += size) {
        const unsigned char* y = reinterpret_cast<const unsigned char*>(raw.out.data()) + picture;
        double sum = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
        for (int row = 0; row < p.height; ++row)
            for (int col = 0; col < p.width; ++col) {
                const double weight = std::clamp((y[static_cast<size_t>(row) * p.width + col] - 170.0) / 50.0, 0.0, 1.0);
                sum += weight;
                sx += weight * col;
                sy += weight * row;
                sxx += weight * col * col;
                syy += weight * row * row;
            }
        if (sum <= 0)
            return 0;
        xx += sxx / sum - (sx / sum) * (sx / sum);
        yy += syy / sum - (sy / sum) * (sy / sum);
    }
    return yy > 0 ? std::sqrt(xx / yy) * p.sarNum / p.sarDen : 0;
}

/* PSNR-Y of the output against the clip, as ffmpeg makes it: the filter
 * turns the clip into the reference frame of width x height. */
double psnrAgainst(const std::string& output, const Clip& c, const std::string& reference)
{
    const qmtest::CommandResult r = qmtest::run(
        "ffmpeg -nostdin -hide_banner -i " + shellQuoted(output) + " -i " + shellQuoted(at(c.name)) +
        " -lavfi \"[0:v]setpts=PTS-STARTPTS[a];[1:v]" + reference + ",setpts=PTS-STARTPTS[b];[a][b]psnr\" -f null - 2>&1");
    const size_t y = r.out.rfind("PSNR y:");
    return y == std::string::npos ? 0 : atof(r.out.c_str() + y + 7);
}

/* The clip shown with square pixels, its centre cut to the shape the
 * frame shows and scaled to it: what the output should be. */
std::string centreOf(const Clip& c, const Probe& p)
{
    const int w = c.shownWidth(), h = c.shownHeight();
    int cutWidth = w, cutHeight = h;
    if (w / static_cast<double>(h) > p.shownShape())
        cutWidth = static_cast<int>(std::lround(h * p.shownShape()));
    else
        cutHeight = static_cast<int>(std::lround(w / p.shownShape()));
    return "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=lanczos,crop=" + std::to_string(cutWidth) +
           ":" + std::to_string(cutHeight) + ",scale=" + std::to_string(p.width) + ":" + std::to_string(p.height) +
           ":flags=area";
}

/* The whole clip pressed into the frame: a stretched output. */
std::string stretchedInto(const Probe& p)
{
    return "scale=" + std::to_string(p.width) + ":" + std::to_string(p.height) + ":flags=area";
}

/* The largest frame of exactly the clip's displayed shape inside the box. */
double largestTrueArea(const Clip& c, int boxWidth, int boxHeight)
{
    const double width = std::min({static_cast<double>(boxWidth), boxHeight * c.shape(),
                                    static_cast<double>(c.shownWidth()), c.shownHeight() * c.shape()});
    return width * width / c.shape();
}

/* A default job with texts replaced, written into the test's folder. */
std::string variant(const std::string& job, const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& replacements)
{
    std::string text = qmtest::readFile(kDefaults + job);
    for (const auto& r : replacements)
        for (size_t i = r.first.empty() ? std::string::npos : text.find(r.first); i != std::string::npos;
             i = text.find(r.first, i + r.second.size()))
            text.replace(i, r.first.size(), r.second);
    const std::string path = at(name);
    qmtest::writeFile(path, text);
    return path;
}

/* The 3GPP2 job codes its sound with the partner's QCELP library; where it
 * is missing its pictures are still coded, the sound left out. */
std::string job3gpp2(const std::string& name, std::vector<std::pair<std::string, std::string>> replacements = {})
{
    if (!haveQcelp())
        replacements.push_back({"<encodeAudio>true</encodeAudio>", "<encodeAudio>false</encodeAudio>"});
    return variant("3gpp2.xml", name, replacements);
}

/* The MPEG-4 encoder of a default job replaced by H.263 with the settings
 * the streams tab gives it. */
std::pair<std::string, std::string> mpeg4ToH263(const std::string& job)
{
    const std::string text = qmtest::readFile(kDefaults + job);
    const size_t begin = text.find("<videoEncoder xsi:type=\"mpeg4sp\">");
    const size_t end = text.find("</videoEncoder>", begin);
    if (begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no MPEG-4 encoder in " << job;
        return {};
    }
    return {text.substr(begin, end - begin),
            "<videoEncoder xsi:type=\"h263\"><keyFramePeriodInMs>10000</keyFramePeriodInMs>"
            "<maxFrameRate>15</maxFrameRate><level>Automatic</level><videoMode>normal</videoMode>"
            "<encodingComplexity>medium</encodingComplexity><motionEstimationMethod>normal</motionEstimationMethod>"
            "<multiThreadedOptimization>1</multiThreadedOptimization><allowBitRateUnderflow>true"
            "</allowBitRateUnderflow><limitMaxBitRate>true</limitMaxBitRate><ViVBRperiodInSeconds>60"
            "</ViVBRperiodInSeconds><qualityFactor>50</qualityFactor><useSpatialFilter>false</useSpatialFilter>"
            "<spatialFilterThreshold>1</spatialFilterThreshold>"};
}

class PictureShape : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_shape");
        ASSERT_FALSE(g_dir->path().empty());
        const qmtest::CommandResult speech =
            qmtest::run("espeak-ng -w " + shellQuoted(at("speech.wav")) +
                        " \"The pictures keep the shape of the scene, wide or upright, and fill the screen.\" 2>&1");
        ASSERT_EQ(0, speech.exitCode) << speech.out;
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }

    /* Runs the job; the output's probe, or width 0 after a failure. */
    static Probe encode(const std::string& job, const Clip& c, const std::string& output, std::string* where)
    {
        const ConsoleResult r = runConsole({"-batch", "-j", job, "-i", at(c.name), "-o", output});
        *where += "\n" + r.out;
        EXPECT_EQ(0, r.status) << *where;
        EXPECT_FALSE(hasLineStartingWith(r.out, "[batch]error=")) << *where;
        return r.status == 0 ? probeVideo(output) : Probe();
    }
};

/* Each default job with video: its box and the multiple its encoder
 * codes; the shipped jobs that run elsewhere (BexaMedia, over the partner's
 * SDK) are checked where that SDK's stand-in runs. */
struct Job
{
    const char* file;
    int boxWidth, boxHeight, multiple;
};
const Job kJobs[] = {
    {"3gppr5.xml", 176, 144, 2},
    {"3gpp2.xml", 176, 144, 2},
    {"3gppr6_singlerate.xml", 320, 240, 16},
    {"3gppr6_multirate.xml", 320, 240, 16},
    {"isma.xml", 320, 240, 2},
};

std::string jobPath(const Job& job)
{
    return std::string(job.file) == "3gpp2.xml" ? job3gpp2("shown_3gpp2.xml") : kDefaults + job.file;
}

TEST_F(PictureShape, WideAndUprightHdFillEveryDefaultJobsBox)
{
    const Clip clips[] = {{"wide_hd.mp4", 1920, 1080, 1, 1}, {"upright_hd.mp4", 1080, 1920, 1, 1}};
    for (const Clip& c : clips)
        makeClip(c);
    for (const Job& job : kJobs)
        for (const Clip& c : clips) {
            std::string where = std::string(job.file) + " on " + c.name;
            const std::string output = at(std::string(job.file) + "." + c.name + ".3gp");
            const Probe p = encode(jobPath(job), c, output, &where);
            if (p.width == 0)
                continue;
            const double area = static_cast<double>(p.width) * p.height * p.sarNum / p.sarDen;
            const double best = largestTrueArea(c, job.boxWidth, job.boxHeight);
            const double disc = shownDiscShape(output, p);
            const double psnr = psnrAgainst(output, c, centreOf(c, p));
            std::cout << "  " << where.substr(0, where.find('\n')) << ": " << p.width << "x" << p.height << " (SAR "
                      << p.sarNum << ":" << p.sarDen << "), " << 100 * area / best << " % of the box's "
                      << "frame, disc " << disc << ", PSNR-Y " << psnr << " dB, " << p.pictures << " pictures\n";
            EXPECT_LE(p.width, job.boxWidth) << where;
            EXPECT_LE(p.height, job.boxHeight) << where;
            EXPECT_EQ(0, p.width % job.multiple) << where;
            EXPECT_EQ(0, p.height % job.multiple) << where;
            EXPECT_GE(area, 0.85 * best) << where;
            EXPECT_NEAR(1.0, disc, 0.02) << where;
            EXPECT_GT(psnr, 21.0) << where;
            EXPECT_GE(p.pictures, 0.8 * 15 * kSeconds) << where;
        }
}

/* 720x576 of 64:45 pixels shows 16:9, of 16:15 pixels 4:3: the output
 * shows the same, with square pixels; pressing the stored pictures into
 * the frame instead would squeeze a 16:9 scene by 29 %. */
TEST_F(PictureShape, WideAndNarrowPixelsShowTheirShape)
{
    const Clip clips[] = {{"pal_wide.mp4", 720, 576, 64, 45}, {"pal_narrow.mp4", 720, 576, 16, 15}};
    for (const Clip& c : clips) {
        makeClip(c);
        const Probe in = probeVideo(at(c.name));
        ASSERT_EQ(c.num * in.sarDen, c.den * in.sarNum) << c.name << " is stored without its pixel shape";
    }
    for (const char* job : {"3gppr5.xml", "isma.xml", "3gppr6_singlerate.xml"})
        for (const Clip& c : clips) {
            std::string where = std::string(job) + " on " + c.name;
            const std::string output = at(std::string(job) + "." + c.name + ".3gp");
            const Probe p = encode(kDefaults + job, c, output, &where);
            if (p.width == 0)
                continue;
            const double disc = shownDiscShape(output, p);
            const double psnr = psnrAgainst(output, c, centreOf(c, p));
            /* The stored pictures' centre of the frame's shape, pixels taken
             * as square. */
            const double storedShape = static_cast<double>(c.width) / c.height;
            const std::string stored =
                p.shownShape() > storedShape
                    ? "crop=" + std::to_string(c.width) + ":" +
                          std::to_string(static_cast<int>(std::lround(c.width / p.shownShape()))) + "," + stretchedInto(p)
                    : "crop=" + std::to_string(static_cast<int>(std::lround(c.height * p.shownShape()))) + ":" +
                          std::to_string(c.height) + "," + stretchedInto(p);
            const double psnrStored = psnrAgainst(output, c, stored);
            std::cout << "  " << where.substr(0, where.find('\n')) << ": " << p.width << "x" << p.height << " (SAR "
                      << p.sarNum << ":" << p.sarDen << ", shows " << p.shownShape() << " for " << c.shape()
                      << "), disc " << disc << ", PSNR-Y " << psnr << " dB, as stored " << psnrStored << " dB\n";
            EXPECT_NEAR(1.0, disc, 0.02) << where;
            /* The frame may cut up to 1/32 of a side to hold whole
             * macroblocks. */
            EXPECT_NEAR(1.0, p.shownShape() / c.shape(), 1.0 / 32 + 0.005) << where;
            EXPECT_GE(static_cast<double>(p.width) * p.height,
                      0.85 * largestTrueArea(c, std::string(job) == "3gppr5.xml" ? 176 : 320,
                                             std::string(job) == "3gppr5.xml" ? 144 : 240))
                << where;
            EXPECT_GT(psnr, 21.0) << where;
            EXPECT_GE(p.pictures, 0.8 * 15 * kSeconds) << where;
            if (c.num != c.den) {
                EXPECT_GT(psnr, psnrStored + 1.0) << where;
            }
        }
}

/* H.263 codes CIF, QCIF and SQCIF only, of 12:11 pixels as decoders show
 * them: the 3GPP jobs' 176x144 box gives QCIF whatever the input's shape,
 * the input's centre cut to the 4:3 that QCIF shows and not stretched. */
TEST_F(PictureShape, H263CodesTheLargestFormatInTheBoxWithTheShapeKept)
{
    const Clip clips[] = {{"hd_169.mp4", 1280, 720, 1, 1},
                          {"pal_54.mp4", 720, 576, 1, 1},
                          {"vga_43.mp4", 640, 480, 1, 1},
                          {"cif_119.mp4", 352, 288, 1, 1}};
    for (const Clip& c : clips)
        makeClip(c);
    const std::string jobs[] = {variant("3gppr5.xml", "h263_3gppr5.xml", {mpeg4ToH263("3gppr5.xml")}),
                                job3gpp2("h263_3gpp2.xml", {mpeg4ToH263("3gpp2.xml")})};
    for (const std::string& job : jobs)
        for (const Clip& c : clips) {
            std::string where = job.substr(job.rfind('/') + 1) + " on " + c.name;
            const std::string output = at(job.substr(job.rfind('/') + 1) + "." + c.name + ".3gp");
            const Probe p = encode(job, c, output, &where);
            if (p.width == 0)
                continue;
            const double disc = shownDiscShape(output, p);
            const double psnr = psnrAgainst(output, c, centreOf(c, p));
            const double psnrStretched = psnrAgainst(output, c, stretchedInto(p));
            std::cout << "  " << where.substr(0, where.find('\n')) << ": " << p.width << "x" << p.height << " (SAR "
                      << p.sarNum << ":" << p.sarDen << "), disc " << disc << ", PSNR-Y " << psnr
                      << " dB, stretched " << psnrStretched << " dB, " << p.pictures << " pictures\n";
            EXPECT_EQ(176, p.width) << where;
            EXPECT_EQ(144, p.height) << where;
            EXPECT_NEAR(1.0, disc, 0.02) << where;
            EXPECT_GT(psnr, 21.0) << where;
            /* A clip of the shape QCIF shows needs no cut. */
            if (std::fabs(c.shape() / p.shownShape() - 1.0) > 0.01) {
                EXPECT_GT(psnr, psnrStretched + 1.0) << where;
            }
            EXPECT_GE(p.pictures, 0.8 * 15 * kSeconds) << where;
        }
}

} // namespace
