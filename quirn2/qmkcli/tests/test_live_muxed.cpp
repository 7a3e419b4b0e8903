/* Matroska and WebM files as live muxers and recorders leave them, through
 * the release 6 job: muxed into a pipe (no Duration, no Cues), with
 * clusters of unknown size as a browser's recorder writes them, and
 * finished files whose Duration was lost. H.264 with AAC, VP8 with Vorbis
 * and VP9 with Opus, made by ffmpeg from a lossless marker clip (a white
 * picture and a 1 kHz beep at the same instants). Every file is read
 * whole: both tracks last as long as the clip, every marker is in its
 * place with its beep in step as in the clip, and the run says nothing.
 * A file cut short is told as ended early, whether it declares its length
 * (here by its tracks' tags) or not, and is read to where it ends. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "QM_Checked.h"
#include "QM_Markers.h"
#include "QM_TestSupport.h"

namespace {

constexpr double kSeconds = 3.2;
/* On the 15/s grid of the shipped job and the 25/s of the input. */
const std::vector<double> kMarkers = {0.8, 2.0};
constexpr double kPicture = 1.0 / 15;  // the job codes 15 pictures a second
constexpr double kInStep = 0.020;      // beep against picture, s, as against the input's

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

/* ---- Matroska's elements (EBML): an ID, a size, the body ---- */

/* The length of the variable-size number at p (its leading zeros), 0 when
 * it is none. */
size_t numberLength(const std::string& b, size_t p)
{
    if (p >= b.size())
        return 0;
    const unsigned first = static_cast<uint8_t>(b[p]);
    for (size_t n = 1; n <= 8; ++n)
        if (first & (0x80u >> (n - 1)))
            return p + n <= b.size() ? n : 0;
    return 0;
}

struct Element
{
    uint32_t id = 0;
    size_t sizeAt = 0, sizeLength = 0;
    uint64_t size = 0;  // the body's; all ones: unknown
    size_t body = 0;
};

bool readElement(const std::string& b, size_t p, Element* e)
{
    const size_t idLength = numberLength(b, p);
    if (idLength == 0 || idLength > 4)
        return false;
    e->id = 0;
    for (size_t i = 0; i < idLength; ++i)
        e->id = e->id << 8 | static_cast<uint8_t>(b[p + i]);
    e->sizeAt = p + idLength;
    e->sizeLength = numberLength(b, e->sizeAt);
    if (e->sizeLength == 0)
        return false;
    e->size = static_cast<uint8_t>(b[e->sizeAt]) & (0xFFu >> e->sizeLength);
    for (size_t i = 1; i < e->sizeLength; ++i)
        e->size = e->size << 8 | static_cast<uint8_t>(b[e->sizeAt + i]);
    e->body = e->sizeAt + e->sizeLength;
    return true;
}

bool unknownSize(const Element& e) { return e.size == (uint64_t(1) << (7 * e.sizeLength)) - 1; }

constexpr uint32_t kSegment = 0x18538067, kInfo = 0x1549A966, kDuration = 0x4489, kCluster = 0x1F43B675;

/* Calls visit on each child of the segment (the file's top level). */
template <class Visit> void eachTopElement(std::string& b, Visit visit)
{
    Element header, segment;
    if (!readElement(b, 0, &header) || !readElement(b, header.body + header.size, &segment) || segment.id != kSegment)
        return;
    for (size_t p = segment.body; p < b.size();) {
        Element e;
        if (!readElement(b, p, &e))
            return;
        visit(e);
        if (unknownSize(e))
            return;
        p = e.body + e.size;
    }
}

/* Every cluster's size made unknown (all ones in its own length), as a
 * recorder that writes each cluster as it goes leaves them. */
int unknownClusterSizes(std::string& b)
{
    int clusters = 0;
    eachTopElement(b, [&](const Element& e) {
        if (e.id != kCluster)
            return;
        b[e.sizeAt] = static_cast<char>(0xFFu >> (e.sizeLength - 1));
        for (size_t i = 1; i < e.sizeLength; ++i)
            b[e.sizeAt + i] = '\xFF';
        ++clusters;
    });
    return clusters;
}

/* The segment's Duration replaced by a Void element of its bytes. */
bool voidDuration(std::string& b)
{
    bool voided = false;
    eachTopElement(b, [&](const Element& info) {
        if (info.id != kInfo)
            return;
        for (size_t p = info.body; p < info.body + info.size;) {
            Element e;
            if (!readElement(b, p, &e))
                return;
            if (e.id == kDuration && e.sizeLength == 1) {
                // ID 0x4489 and a 1-byte size become ID 0xEC and a 2-byte size.
                const std::string head = {'\xEC', static_cast<char>(0x40), static_cast<char>(e.size)};
                b.replace(p, 3, head);
                b.replace(e.body, e.size, std::string(e.size, '\0'));
                voided = true;
            }
            p = e.body + e.size;
        }
    });
    return voided;
}

/* ---- the inputs ---- */

struct Codecs
{
    const char* name;
    const char* format;  // ffmpeg's muxer
    const char* args;
};

/* libvpx on one thread: its threads spin for ten times the work on
 * pictures this small. */
const Codecs kCodecs[] = {
    {"h264_aac.mkv", "matroska", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 96k"},
    {"vp8_vorbis.webm", "webm", "-c:v libvpx -deadline realtime -cpu-used 8 -threads 1 -g 25 -c:a libvorbis"},
    {"vp9_opus.webm", "webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -threads 1 -g 25 -c:a libopus"},
};

enum class Missing { Pipe, UnknownClusters, Voided };

const char* missingName(Missing m)
{
    return m == Missing::Pipe ? "pipe" : m == Missing::UnknownClusters ? "unknown_clusters" : "duration_voided";
}

std::string source()
{
    const std::string path = at("source.mkv");
    if (qmtest::readFile(path).empty())
        qmtest::sh(qmtest::markerSourceCommand(path, kSeconds, kMarkers));
    return path;
}

/* The source coded and muxed as the row says, once per folder. Into a
 * pipe the muxer writes no Duration only when the input has none, as a
 * live source: the source is read through a filter graph. */
std::string recording(const Codecs& c, Missing m)
{
    const std::string path = at(std::string(missingName(m)) + "_" + c.name);
    if (!qmtest::readFile(path).empty())
        return path;
    if (m == Missing::Voided) {
        qmtest::sh("ffmpeg -v error -nostdin -y -i '" + source() + "' " + c.args + " -f " + c.format + " '" + path +
                   "'");
        std::string bytes = qmtest::readFile(path);
        EXPECT_TRUE(voidDuration(bytes)) << path;
        EXPECT_TRUE(qmtest::writeFile(path, bytes));
    } else if (m == Missing::Pipe) {
        qmtest::sh("ffmpeg -v error -nostdin -f lavfi -i \"movie='" + source() + "':s=dv+da[out0][out1]\" " + c.args +
                   " -f " + c.format + " - > '" + path + "'");
    } else {
        std::string bytes = qmtest::readFile(recording(c, Missing::Pipe));
        EXPECT_GT(unknownClusterSizes(bytes), 2) << path;
        EXPECT_TRUE(qmtest::writeFile(path, bytes));
    }
    /* No length declared. */
    std::string bytes = qmtest::readFile(path);
    EXPECT_FALSE(voidDuration(bytes)) << path;
    return path;
}

qmtest::CommandResult encode(const std::string& input, const std::string& output)
{
    return qmtest::run("timeout -s KILL 120 ./qmkcli -j defaults/3gppr6_singlerate.xml -i '" + input + "' -o '" +
                       output + "' -batch 2>&1");
}

/* Where the packets of a file's first stream of a kind end, s. */
double heldEnd(const std::string& file, char kind)
{
    std::string out;
    qmtest::sh("ffprobe -v error -select_streams " + std::string(1, kind) +
                   ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file + "'",
               &out);
    double end = -1;
    for (size_t p = 0; p < out.size();) {
        double t = 0, d = 0;
        if (sscanf(out.c_str() + p, "%lf,%lf", &t, &d) == 2)
            end = std::max(end, t + d);
        const size_t next = out.find('\n', p);
        p = next == std::string::npos ? out.size() : next + 1;
    }
    return end;
}

/* Every marker of the lossless source in the output, in place and in step
 * as in the source, and both tracks as long as the source's: the sound
 * within a frame of its coding, the pictures within one of the job's. */
void expectWhole(const std::string& output, double* pictures, double* sound)
{
    static const std::vector<double> sourcePictures = qmtest::whitePictures(source());
    static const std::vector<double> sourceBeeps = qmtest::beepOnsets(source());
    ASSERT_EQ(kMarkers.size(), sourcePictures.size());
    ASSERT_EQ(kMarkers.size(), sourceBeeps.size());
    const std::vector<double> outPictures = qmtest::whitePictures(output), outBeeps = qmtest::beepOnsets(output);
    ASSERT_EQ(kMarkers.size(), outPictures.size()) << output;
    ASSERT_EQ(kMarkers.size(), outBeeps.size()) << output;
    for (size_t i = 0; i < kMarkers.size(); ++i) {
        EXPECT_NEAR(sourcePictures[i], outPictures[i], kPicture + 0.001) << "marker " << i;
        EXPECT_NEAR(sourceBeeps[i] - sourcePictures[i], outBeeps[i] - outPictures[i], kInStep) << "marker " << i;
    }
    *pictures = qmtest::streamDuration(output, 'v');
    *sound = qmtest::streamDuration(output, 'a');
    EXPECT_NEAR(kSeconds, *pictures, kPicture + 0.001);
    EXPECT_NEAR(kSeconds, *sound, kPicture + 0.001);
}

class LiveMuxed : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_live_muxed");
        ASSERT_FALSE(g_dir->path().empty());
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

TEST_F(LiveMuxed, FilesWithoutADurationAreReadWholeAndSayNothing)
{
    for (const Codecs& c : kCodecs) {
        for (Missing m : {Missing::Pipe, Missing::UnknownClusters, Missing::Voided}) {
            const std::string input = recording(c, m);
            SCOPED_TRACE(input);
            const std::string output = input + ".3gp";
            const qmtest::CommandResult r = encode(input, output);
            ASSERT_EQ(0, r.exitCode) << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("Warning")) << r.out;
            double pictures = 0, sound = 0;
            expectWhole(output, &pictures, &sound);
            std::printf("%-32s pictures %.3f s, sound %.3f s of %.3f s\n", input.c_str() + g_dir->path().size() + 1,
                        pictures, sound, kSeconds);
        }
    }
}

/* Muxed into a pipe with the sound ending a second before the pictures:
 * each track is judged by its own end, neither is told as ended early. */
TEST_F(LiveMuxed, EachTrackKeepsItsOwnEnd)
{
    const std::string input = at("pipe_short_sound.mkv");
    qmtest::sh("ffmpeg -v error -nostdin -f lavfi -i \"movie='" + source() +
               "':s=dv+da[out0][a];[a]atrim=duration=" + std::to_string(kSeconds - 1) + "[out1]\" " + kCodecs[0].args +
               " -f matroska - > '" + input + "'");
    const double picturesEnd = heldEnd(input, 'v'), soundEnd = heldEnd(input, 'a');
    ASSERT_LT(soundEnd, picturesEnd - 0.9);
    const qmtest::CommandResult r = encode(input, input + ".3gp");
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Warning")) << r.out;
    EXPECT_NEAR(picturesEnd, qmtest::streamDuration(input + ".3gp", 'v'), kPicture + 0.001);
    EXPECT_NEAR(soundEnd, qmtest::streamDuration(input + ".3gp", 'a'), kPicture + 0.001);
}

/* Cut at 60 % of its bytes: a finished file whose tracks' tags still give
 * their lengths and a file muxed into a pipe, which declares nothing, both
 * tell both tracks as ended early; what they hold is read to its end. */
TEST_F(LiveMuxed, AFileCutShortIsToldWhetherItDeclaredItsLengthOrNot)
{
    for (const auto& [codecs, missing] :
         {std::pair{kCodecs[0], Missing::Voided}, std::pair{kCodecs[2], Missing::Pipe}}) {
        const std::string whole = recording(codecs, missing);
        const std::string bytes = qmtest::readFile(whole);
        const std::string input = at(std::string("cut_") + missingName(missing) + "_" + codecs.name);
        ASSERT_TRUE(qmtest::writeFile(input, bytes.substr(0, bytes.size() * 60 / 100)));
        SCOPED_TRACE(input);
        const std::string output = input + ".3gp";
        const qmtest::CommandResult r = encode(input, output);
        ASSERT_EQ(0, r.exitCode) << r.out;
        EXPECT_EQ(1u, qmtest::countOf(r.out, "The input's video ended early")) << r.out;
        EXPECT_EQ(1u, qmtest::countOf(r.out, "The input's audio ended early")) << r.out;
        EXPECT_NEAR(heldEnd(input, 'v'), qmtest::streamDuration(output, 'v'), kPicture + 0.05);
        EXPECT_NEAR(heldEnd(input, 'a'), qmtest::streamDuration(output, 'a'), kPicture + 0.05);
    }
}

} // namespace
