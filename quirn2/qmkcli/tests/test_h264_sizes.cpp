/* H.264 jobs at the sizes the library's level table allows: 2560x1440 and
 * 3840x2160 at 8 Mbit/s code every picture, at levels 5 and 5.1 as ffprobe
 * reads them; the level also holds the job's bit rate, and a rate no level
 * holds is refused; pictures the encoder leaves out are told, as many as the
 * file lacks. A picture too large for the job's whole buffer at the highest
 * quantiser is dropped with every later one, and the job says so; a picture
 * past level 5.1 is refused with the limit named. The clips are photographs
 * panned and zoomed with a hard cut, with speech, and short: ultra-HD
 * pictures are slow to code. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"

namespace {

const std::string kJob = QM_SOURCE_DIR "/quirn2/core/data/defaults/3gppr6_singlerate.xml";
constexpr int kRate = 15;
constexpr int kPictures = 10;
constexpr double kSeconds = static_cast<double>(kPictures) / kRate;
qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

/* Two "photographs", detailed and coloured, and speech. */
void makeSources()
{
    ffmpeg("-f lavfi -i \"mandelbrot=size=1920x1080:start_x=-0.743643887:start_y=0.131825904:start_scale=0.02:"
           "maxiter=300:inner=mincol,gblur=sigma=1\" -frames:v 1 " + shellQuoted(at("photo1.png")));
    ffmpeg("-f lavfi -i \"mandelbrot=size=1920x1080:start_scale=2.5:maxiter=200:inner=period,gblur=sigma=1\" "
           "-frames:v 1 " + shellQuoted(at("photo2.png")));
    const qmtest::CommandResult speech =
        qmtest::run("espeak-ng -w " + shellQuoted(at("speech.wav")) +
                    " \"Pictures as large as the level table allows are coded.\" 2>&1");
    ASSERT_EQ(0, speech.exitCode) << speech.out;
}

/* A clip of the given size and number of pictures at 15 a second: each
 * photograph panned and zoomed for half of it, the second after a hard cut,
 * over speech. */
std::string clipOf(int width, int height, int pictures)
{
    const std::string path = at(sizeText(width, height) + ".mp4");
    const std::string size = sizeText(width, height), n = std::to_string(pictures / 2);
    const std::string half = std::to_string(static_cast<double>(pictures / 2) / kRate);
    ffmpeg("-loop 1 -framerate 15 -t " + half + " -i " + shellQuoted(at("photo1.png")) + " -loop 1 -framerate 15 -t " +
           half + " -i " + shellQuoted(at("photo2.png")) + " -i " + shellQuoted(at("speech.wav")) +
           " -filter_complex \"[0]zoompan=z='1.1+0.02*on':x='(iw-iw/zoom)*on/" + n +
           "':y='(ih-ih/zoom)/2':d=1:s=" + size + ":fps=15[a];[1]zoompan=z='1.3-0.02*on':x='(iw-iw/zoom)*(1-on/" + n +
           ")':y='(ih-ih/zoom)*on/" + n + "':d=1:s=" + size +
           ":fps=15[b];[a][b]concat=n=2:v=1:a=0,setsar=1,format=yuv420p[v]\" -map \"[v]\" -map 2:a -c:v libx264 "
           "-preset ultrafast -crf 16 -c:a aac -b:a 64k -t " + std::to_string(static_cast<double>(pictures) / kRate) +
           " " + shellQuoted(path));
    return path;
}

/* The H.264 default job coding the input's own size with an audience of
 * bitRate bit/s (its sound included). */
std::string jobAt(int bitRate, const std::string& base = kJob)
{
    std::string text = qmtest::readFile(base);
    const size_t begin = text.find("<videoPreFilters>");
    const size_t end = text.find("</videoPreFilters>");
    if (begin == std::string::npos || end == std::string::npos)
        return std::string();
    text.replace(begin, end + std::string("</videoPreFilters>").size() - begin, "<videoPreFilters/>");
    for (const std::string key : {"<audienceAvgBitRate>", "<audienceMaxBitRate>"}) {
        const size_t from = text.find(key);
        const size_t to = text.find('<', from + key.size());
        if (from == std::string::npos || to == std::string::npos)
            return std::string();
        text.replace(from + key.size(), to - from - key.size(), std::to_string(bitRate));
    }
    const std::string name = base.substr(base.rfind('/') + 1);
    const std::string path = at(name.substr(0, name.size() - 4) + "_" + std::to_string(bitRate) + ".xml");
    qmtest::writeFile(path, text);
    return path;
}

struct Probe
{
    int width = 0, height = 0, level = 0, pictures = 0;
    double videoSeconds = 0, audioSeconds = 0;
};

Probe probe(const std::string& path)
{
    Probe p;
    const qmtest::CommandResult video = qmtest::run(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=width,height,level,nb_read_frames,duration -of csv=p=0 " + shellQuoted(path));
    sscanf(video.out.c_str(), "%d,%d,%d,%lf,%d", &p.width, &p.height, &p.level, &p.videoSeconds, &p.pictures);
    const qmtest::CommandResult audio = qmtest::run(
        "ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 " + shellQuoted(path));
    sscanf(audio.out.c_str(), "%lf", &p.audioSeconds);
    return p;
}

/* PSNR-Y of each coded picture against the clip's picture at its time
 * (both on the clip's picture grid: the file's times are whole
 * milliseconds); what the decoder said goes to *errors. */
std::vector<double> psnrAgainst(const std::string& output, const std::string& clip, std::string* errors)
{
    const std::string stats = output + ".psnr";
    *errors = qmtest::run("ffmpeg -nostdin -v error -i " + shellQuoted(output) + " -i " + shellQuoted(clip) +
                          " -lavfi \"[0:v]settb=1/15,setpts=round(PTS)[a];[1:v]settb=1/15,setpts=round(PTS)[b];"
                          "[a][b]psnr=stats_file=" + shellQuoted(stats) + "\" -f null - 2>&1")
                  .out;
    std::vector<double> values;
    for (const std::string& line : linesOf(qmtest::readFile(stats))) {
        const size_t y = line.find("psnr_y:");
        if (y != std::string::npos)
            values.push_back(atof(line.c_str() + y + 7));
    }
    return values;
}

class H264Sizes : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_h264sizes");
        ASSERT_FALSE(g_dir->path().empty());
        makeSources();
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

struct LevelFiveSize
{
    int width, height, level;
};

class H264LevelFiveSizes : public H264Sizes, public testing::WithParamInterface<LevelFiveSize>
{
};

TEST_P(H264LevelFiveSizes, CodeEveryPicture)
{
    const LevelFiveSize c = GetParam();
    const std::string job = jobAt(8000000);
    ASSERT_FALSE(job.empty());
    const std::string where = sizeText(c.width, c.height);
    const std::string clip = clipOf(c.width, c.height, kPictures);
    const std::string output = at(where + ".3gp");
    const ConsoleResult r = runConsole({"-batch", "-j", job, "-i", clip, "-o", output});
    ASSERT_EQ(0, r.status) << where << "\n" << r.out;
    const Probe p = probe(output);
    std::string decodeErrors;
    const std::vector<double> psnr = psnrAgainst(output, clip, &decodeErrors);
    std::cout << "  " << where << ": " << p.width << "x" << p.height << " level " << p.level << ", " << p.pictures
              << " pictures, video " << p.videoSeconds << " s, audio " << p.audioSeconds << " s, PSNR-Y";
    for (double v : psnr)
        std::cout << " " << v;
    std::cout << " dB\n";
    EXPECT_EQ(c.width, p.width);
    EXPECT_EQ(c.height, p.height);
    EXPECT_EQ(c.level, p.level);
    EXPECT_EQ(kPictures, p.pictures);
    EXPECT_NEAR(kSeconds, p.videoSeconds, 0.1);
    EXPECT_NEAR(kSeconds, p.audioSeconds, 0.1);
    EXPECT_EQ("", decodeErrors);
    /* Every picture shows its own photograph (the other one gives about
     * 11 dB); most are coded ones (about 27 dB): while the buffer is full a
     * picture is sent as a repeat of the one before, which the pan leaves
     * at 15 to 17 dB. */
    ASSERT_EQ(static_cast<size_t>(kPictures), psnr.size());
    int coded = 0;
    for (double v : psnr) {
        EXPECT_GT(v, 13.0);
        coded += v > 25.0;
    }
    EXPECT_GE(coded * 4, kPictures * 3);
}

INSTANTIATE_TEST_SUITE_P(At8Mbits, H264LevelFiveSizes,
                         testing::Values(LevelFiveSize{2560, 1440, 50}, LevelFiveSize{3840, 2160, 51}),
                         [](const testing::TestParamInfo<LevelFiveSize>& info) {
                             return "Level" + std::to_string(info.param.level) + "_" +
                                    sizeText(info.param.width, info.param.height);
                         });

TEST_F(H264Sizes, PicturesNoBufferHoldsAndSizesPastTheTableAreNamed)
{
    const struct
    {
        int width, height, pictures, bitRate;
        const char* line;
    } cases[] = {
        /* Taken, but no intra picture of this size fits the job's buffer
         * (one second at this rate) even at its highest quantiser. */
        {1920, 1088, 4, 100000,
         "[batch]error=Error: The video encoder coded none of the pictures it was given: 1920x1088 pictures need a "
         "higher video bit rate (Audio/Video Streams tab) or a smaller video size (Filters tab)."},
        /* 256 x 145 macroblocks, one row more than level 5.1 holds. */
        {4096, 2320, 2, 8000000,
         "[batch]error=Error: Video dimensions must be 36864 macroblocks or less, such as 4096x2304, when using H.264 "
         "(the picture is 4096x2320).(Filters tab)"},
    };
    for (const auto& c : cases) {
        const std::string where = sizeText(c.width, c.height) + " at " + std::to_string(c.bitRate) + " bit/s";
        const std::string job = jobAt(c.bitRate);
        ASSERT_FALSE(job.empty());
        const std::string output = at("refused_" + sizeText(c.width, c.height) + ".3gp");
        const ConsoleResult r =
            runConsole({"-batch", "-j", job, "-i", clipOf(c.width, c.height, c.pictures), "-o", output});
        EXPECT_EQ(1, r.status) << where << "\n" << r.out;
        EXPECT_TRUE(hasLineStartingWith(r.out, c.line)) << where << "\n" << r.out;
        EXPECT_FALSE(exists(output)) << where;
    }
}

/* ITU-T H.264 Table A-1, levels 1 to 5.1 without 1b: the lowest level
 * whose picture limits hold n macroblocks a picture at the rate and whose
 * MaxBR and MaxCPB, in units of 1200 bits for the Baseline profile the job
 * codes (Table A-2's cpbBrNalFactor), hold the bit rate and a buffer of one
 * second of it. 0 when none does. */
int lowestLevel(int width, int height, int rate, long long bitRate)
{
    const struct
    {
        int idc;
        long long maxMbps, maxFs, maxBr, maxCpb;
    } levels[] = {
        {10, 1485, 99, 64, 175},           {11, 3000, 396, 192, 500},         {12, 6000, 396, 384, 1000},
        {13, 11880, 396, 768, 2000},       {20, 11880, 396, 2000, 2000},      {21, 19800, 792, 4000, 4000},
        {22, 20250, 1620, 4000, 4000},     {30, 40500, 1620, 10000, 10000},   {31, 108000, 3600, 14000, 14000},
        {32, 216000, 5120, 20000, 20000},  {40, 245760, 8192, 20000, 25000},  {41, 245760, 8192, 50000, 62500},
        {42, 522240, 8704, 50000, 62500},  {50, 589824, 22080, 135000, 135000}, {51, 983040, 36864, 240000, 240000},
    };
    const long long frame = static_cast<long long>(width / 16) * (height / 16);
    for (const auto& l : levels)
        if (frame <= l.maxFs && frame * rate <= l.maxMbps && bitRate <= 1200 * l.maxBr && bitRate <= 1200 * l.maxCpb)
            return l.idc;
    return 0;
}

/* The level the stream is labelled with holds its pictures and its bit
 * rate: a small picture at a high rate gets the level of its rate. The
 * job's audio takes 32 kbit/s of the audience's rate. */
TEST_F(H264Sizes, LevelHoldsTheBitRate)
{
    const struct
    {
        int width, height;
        long long videoRate;
        int level; /* as worked out by hand from the table */
    } cases[] = {
        {320, 176, 128000, 12},  {320, 176, 2000000, 20},  {320, 176, 20000000, 32},
        {1280, 720, 128000, 31}, {1280, 720, 2000000, 31}, {1280, 720, 20000000, 32},
    };
    for (const auto& c : cases) {
        const std::string where = sizeText(c.width, c.height) + " at " + std::to_string(c.videoRate) + " bit/s";
        ASSERT_EQ(c.level, lowestLevel(c.width, c.height, kRate, c.videoRate)) << where;
        const std::string job = jobAt(static_cast<int>(c.videoRate + 32000));
        ASSERT_FALSE(job.empty());
        const std::string output = at("rate_" + sizeText(c.width, c.height) + "_" + std::to_string(c.videoRate) + ".3gp");
        const ConsoleResult r = runConsole({"-batch", "-j", job, "-i", clipOf(c.width, c.height, kPictures), "-o", output});
        ASSERT_EQ(0, r.status) << where << "\n" << r.out;
        const Probe p = probe(output);
        std::cout << "  " << where << ": level " << p.level << ", " << p.pictures << " pictures\n";
        EXPECT_EQ(c.level, p.level) << where;
        /* 720p at 128 kbit/s may leave a picture out. */
        EXPECT_GT(p.pictures, 0) << where;
    }
}

/* An audience rate that leaves the video a rate no level holds, or none,
 * is refused before anything runs, with the limit named. */
TEST_F(H264Sizes, RatesNoLevelHoldsAreRefused)
{
    const struct
    {
        int audienceRate;
        const char* line;
    } cases[] = {
        {2147483647,
         "[batch]error=Error: Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is "
         "2147451647 bps).(Audio/Video Streams tab)"},
        {288032001,
         "[batch]error=Error: Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is "
         "288000001 bps).(Audio/Video Streams tab)"},
        {-2147483647, "[batch]error=Error: Video bit rate must be 8000 bps or more (Audio/Video Streams tab)"},
        {-1, "[batch]error=Error: Video bit rate must be 8000 bps or more (Audio/Video Streams tab)"},
        {0, "[batch]error=Error: Video bit rate must be 8000 bps or more (Audio/Video Streams tab)"},
    };
    const std::string clip = clipOf(320, 176, 2);
    for (const auto& c : cases) {
        const std::string where = "audience rate " + std::to_string(c.audienceRate);
        const std::string job = jobAt(c.audienceRate);
        ASSERT_FALSE(job.empty());
        const std::string output = at("refused_rate.3gp");
        const ConsoleResult r = runConsole({"-batch", "-j", job, "-i", clip, "-o", output});
        EXPECT_EQ(1, r.status) << where << "\n" << r.out;
        EXPECT_TRUE(hasLineStartingWith(r.out, c.line)) << where << "\n" << r.out;
        EXPECT_FALSE(exists(output)) << where;
    }
    /* A rate that is no number is refused with the job file. */
    std::string text = qmtest::readFile(jobAt(256000));
    const size_t at = text.find("256000");
    ASSERT_NE(std::string::npos, at);
    text.replace(at, 6, "fast");
    const std::string job = g_dir->file("fast.xml");
    qmtest::writeFile(job, text);
    const std::string output = g_dir->file("refused_fast.3gp");
    const ConsoleResult r = runConsole({"-batch", "-j", job, "-i", clip, "-o", output});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("'fast'")) << r.out;
    EXPECT_TRUE(hasLineStartingWith(r.out, "[batch]error=Error: Invalid job file.")) << r.out;
    EXPECT_FALSE(exists(output));
}

/* Pictures the encoder leaves out (its rate control finds no room for
 * them) are told once, with their number: the pictures the file lacks. The
 * clip's pictures come at the job's rate, so that none is thinned out on
 * the way to the encoder. */
/* The room an audience leaves its video is judged as the session gives it:
 * under vbr the audience's maximum less the audio, under cbr its average
 * less the audio. At 8000 bit/s of room the job runs and codes its
 * pictures; a bit/s less is refused before anything runs. */
TEST_F(H264Sizes, VideoRoomIsJudgedAsTheSessionGivesIt)
{
    const struct
    {
        const char* mode;
        int average, maximum;
        bool runs;
    } cases[] = {
        {"vbr", 38000, 200000, true}, {"vbr", 38000, 40000, true}, {"vbr", 200000, 39999, false},
        {"cbr", 40000, 200000, true}, {"cbr", 39999, 200000, false},
    };
    /* Two seconds of QCIF: at 6000 bit/s (the vbr audiences' average less
     * the audio) the encoder still codes most pictures. */
    constexpr int kRoomPictures = 30;
    const std::string clip = clipOf(176, 144, kRoomPictures);
    for (const auto& c : cases) {
        const std::string where = std::string(c.mode) + " average " + std::to_string(c.average) + " maximum " +
                                  std::to_string(c.maximum);
        std::string text = qmtest::readFile(jobAt(c.average));
        const std::string cbr = "<rateControlMode>cbr</rateControlMode>";
        const std::string maximum = "<audienceMaxBitRate>" + std::to_string(c.average) + "<";
        ASSERT_NE(std::string::npos, text.find(cbr));
        ASSERT_NE(std::string::npos, text.find(maximum));
        text.replace(text.find(cbr), cbr.size(), "<rateControlMode>" + std::string(c.mode) + "</rateControlMode>");
        text.replace(text.find(maximum), maximum.size(), "<audienceMaxBitRate>" + std::to_string(c.maximum) + "<");
        const std::string job = at("room.xml");
        qmtest::writeFile(job, text);
        const std::string output = at("room.3gp");
        unlink(output.c_str());
        const ConsoleResult r = runConsole({"-batch", "-j", job, "-i", clip, "-o", output});
        if (!c.runs) {
            EXPECT_EQ(1, r.status) << where << "\n" << r.out;
            EXPECT_TRUE(hasLineStartingWith(
                r.out, "[batch]error=Error: Video bit rate must be 8000 bps or more (Audio/Video Streams tab)"))
                << where << "\n" << r.out;
            EXPECT_FALSE(exists(output)) << where;
            continue;
        }
        ASSERT_EQ(0, r.status) << where << "\n" << r.out;
        const Probe p = probe(output);
        std::cout << "  " << where << ": " << p.pictures << " pictures, video " << p.videoSeconds << " s, audio "
                  << p.audioSeconds << " s\n";
        EXPECT_GT(p.pictures, kRoomPictures / 2) << where;
        EXPECT_NEAR(static_cast<double>(kRoomPictures) / kRate, p.audioSeconds, 0.1) << where;
    }
}

TEST_F(H264Sizes, PicturesLeftOutAreTold)
{
    const struct
    {
        const char* job;
        int audienceRate;
        bool leavesOut;
    } cases[] = {
        {"3gppr6_singlerate", 128000, true},
        {"3gppr5", 300000, true},
        {"3gppr6_singlerate", 400000, false},
    };
    constexpr int kGiven = 60;
    const std::string clip = clipOf(1280, 720, kGiven);
    for (const auto& c : cases) {
        const std::string where = std::string(c.job) + " at " + std::to_string(c.audienceRate) + " bit/s";
        const std::string job = jobAt(c.audienceRate, QM_SOURCE_DIR "/quirn2/core/data/defaults/" + std::string(c.job) + ".xml");
        ASSERT_FALSE(job.empty());
        const std::string output = at(std::string("left_out_") + c.job + "_" + std::to_string(c.audienceRate) + ".3gp");
        const ConsoleResult r = runConsole({"-batch", "-j", job, "-i", clip, "-o", output});
        ASSERT_EQ(0, r.status) << where << "\n" << r.out;
        const Probe p = probe(output);
        int lines = 0, leftOut = 0, given = 0;
        for (const std::string& line : linesOf(r.out)) {
            int n = 0, m = 0;
            if (!qmtest::leftOutCounts(line, &n, &m))
                continue;
            ++lines;
            leftOut = n;
            given = m;
            EXPECT_EQ(0u, line.find("[batch]error=Warning: The video encoder left out ")) << line;
        }
        std::cout << "  " << where << ": " << p.pictures << " of " << kGiven << " pictures in the file, " << leftOut
                  << " told as left out\n";
        if (!c.leavesOut) {
            EXPECT_EQ(0, lines) << where << "\n" << r.out;
            EXPECT_EQ(kGiven, p.pictures) << where;
            continue;
        }
        EXPECT_EQ(1, lines) << where << "\n" << r.out;
        EXPECT_EQ(kGiven, given) << where;
        EXPECT_GT(leftOut, 0) << where;
        EXPECT_EQ(kGiven - p.pictures, leftOut) << where;
    }
}

} // namespace
