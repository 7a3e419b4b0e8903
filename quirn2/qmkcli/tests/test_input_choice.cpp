/* Which tracks a run takes of a movie that holds several of a kind: the
 * one a player plays (the enabled track, of those that can be played; the
 * first when none is marked), the others named on the information line,
 * with why where nothing of one could be played; and the cause a still
 * picture is refused with. The tracks of a kind differ in length, so that
 * the output's track lengths, read with ffprobe, show which one was
 * taken. Broadcast services, DVD titles and Matroska files go through
 * another reader: the sound a viewer hears is told by its tone. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_TestSupport.h"
#include "QM_TrackChoiceInputs.h"

namespace {

const std::string kJob = QM_SOURCE_DIR "/quirn2/core/data/defaults/3gppr6_singlerate.xml";
const std::string kImportError = "[batch]error=Error: Couldn't import input file.(Input/Output tab)";

using qmtest::be32;

/* The lengths (s) of the tracks of a kind, by their order in the file. */
constexpr double kVideoLengths[2] = {2.0, 1.2};
constexpr double kAudioLengths[2] = {1.6, 2.4};

/* The byte offsets of the track headers ('tkhd') of an ISO media file, in
 * the tracks' order. */
std::vector<size_t> trackHeaders(const std::string& b, size_t begin, size_t end)
{
    std::vector<size_t> found;
    for (size_t at = begin; at + 8 <= end;) {
        const uint32_t size = be32(b, at);
        if (size < 8 || at + size > end)
            break;
        const std::string type = b.substr(at + 4, 4);
        if (type == "moov" || type == "trak") {
            const std::vector<size_t> inner = trackHeaders(b, at + 8, at + size);
            found.insert(found.end(), inner.begin(), inner.end());
        } else if (type == "tkhd") {
            found.push_back(at);
        }
        at += size;
    }
    return found;
}

/* The movie with each track's enabled flag (bit 0 of the track header's
 * flags) as `enabled` says, by the tracks' order. */
std::string withEnabled(const std::string& movie, const std::vector<bool>& enabled)
{
    std::string b = movie;
    const std::vector<size_t> headers = trackHeaders(b, 0, b.size());
    if (headers.size() != enabled.size())
        return std::string();
    for (size_t i = 0; i < headers.size(); ++i) {
        char& flags = b[headers[i] + 11];
        flags = static_cast<char>(enabled[i] ? (flags | 1) : (flags & ~1));
    }
    return b;
}

/* The H.264 track's sequence parameter set, in its 'avcC' box, replaced by
 * that of a 16x16 picture, padded to the same length: the header says
 * 16x16, the pictures are larger. Empty when it does not fit. */
std::string withDamagedParameterSets(const std::string& movie, const std::string& small)
{
    const size_t at = movie.find("avcC");
    const size_t from = small.find("avcC");
    if (at == std::string::npos || from == std::string::npos)
        return std::string();
    /* After the type: version, profile, compatibility, level, length size,
     * SPS count, then each SPS as a 16-bit length and its bytes. */
    auto length = [](const std::string& b, size_t box) {
        return static_cast<size_t>(static_cast<unsigned char>(b[box + 10]) << 8 |
                                   static_cast<unsigned char>(b[box + 11]));
    };
    const size_t have = length(movie, at), smaller = length(small, from);
    if (smaller > have)
        return std::string();
    std::string b = movie;
    b.replace(at + 12, have, small.substr(from + 12, smaller) + std::string(have - smaller, '\0'));
    return b;
}

struct Stream
{
    std::string kind;
    double duration = 0;
};

std::vector<Stream> streamsOf(const std::string& path)
{
    const qmtest::CommandResult r =
        qmtest::run("ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 " + shellQuoted(path));
    std::vector<Stream> streams;
    for (const std::string& line : linesOf(r.out)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos)
            streams.push_back(Stream{line.substr(0, comma), atof(line.c_str() + comma + 1)});
    }
    return streams;
}

double durationOf(const std::vector<Stream>& streams, const std::string& kind)
{
    for (const Stream& s : streams)
        if (s.kind == kind)
            return s.duration;
    return -1;
}

/* A run's lines but its progress. */
std::vector<std::string> messages(const std::string& out)
{
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(out))
        if (line.rfind("[batch]progress=", 0) != 0 && line != "Reading the input file...")
            lines.push_back(line);
    return lines;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class InputChoice : public testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }
    std::string at(const std::string& name) const { return m_dir.file(name); }
    ConsoleResult runJob(const std::string& input, const std::string& output) const
    {
        return runConsole({"-batch", "-j", kJob, "-i", input, "-o", output});
    }
    /* Two video tracks (the first `first`, "h264", "small" for 16x16
     * H.264, or "mpeg4"; the second MPEG-4 Visual), each of its own
     * length, and two stereo AAC tracks ("fra", "eng"), each of its own
     * length and tone. */
    void makeMovie(const std::string& name, const std::string& first)
    {
        const std::string firstSize = first == "small" ? "16x16" : "176x144";
        const std::string firstCoding = first == "mpeg4" ? "mpeg4" : "libx264 -pix_fmt yuv420p -x264-params level=1.3";
        ffmpeg("-f lavfi -i testsrc2=s=" + firstSize + ":r=25:d=" + std::to_string(kVideoLengths[0]) +
               " -f lavfi -i testsrc=s=176x144:r=25:d=" + std::to_string(kVideoLengths[1]) +
               " -f lavfi -i sine=f=440:r=48000:d=" + std::to_string(kAudioLengths[0]) +
               " -f lavfi -i sine=f=880:r=48000:d=" + std::to_string(kAudioLengths[1]) +
               " -map 0 -map 1 -map 2 -map 3 -c:v:0 " + firstCoding +
               " -c:v:1 mpeg4 -c:a aac -ac 2 -metadata:s:a:0 language=fra -metadata:s:a:1 language=eng " +
               shellQuoted(at(name)));
    }

private:
    qmtest::TempDir m_dir{"qm_input_choice"};
};

/* Movies with two tracks of each kind, enabled or not, the first video
 * track damaged, too small or in a coding nobody decodes: the run takes
 * the track a player plays, names it and the rest on the information
 * line, and the output's tracks last as long as the ones taken. */
TEST_F(InputChoice, TheTrackAPlayerPlaysIsTaken)
{
    ASSERT_NO_FATAL_FAILURE(makeMovie("h264.mp4", "h264"));
    ASSERT_NO_FATAL_FAILURE(makeMovie("small.mp4", "small"));
    ASSERT_NO_FATAL_FAILURE(makeMovie("mpeg4.mp4", "mpeg4"));
    ffmpeg("-f lavfi -i testsrc2=s=16x16:r=25:d=1 -c:v libx264 -pix_fmt yuv420p -x264-params level=1.3 " +
           shellQuoted(at("tiny.mp4")));
    const std::string h264 = qmtest::readFile(at("h264.mp4"));
    const std::string small = qmtest::readFile(at("small.mp4"));
    std::string unknown = h264;
    for (size_t p = unknown.find("avc1"); p != std::string::npos; p = unknown.find("avc1", p))
        unknown.replace(p, 4, "zzzz");
    const std::string damaged = withDamagedParameterSets(h264, qmtest::readFile(at("tiny.mp4")));
    ASSERT_FALSE(damaged.empty());

    /* The tracks as the information line names them: the first video
     * track's name tells how it was made. */
    const std::string video1 = "video track 1 (H.264, 176x144)";
    const std::string tooSmall = "video track 1 (H.264, 16x16: its pictures are narrower or lower than 32 samples)";
    const std::string undecodable = "video track 1 ('zzzz', 176x144: its coding cannot be decoded)";
    const std::string video2 = "video track 2 (MPEG-4 Visual, 176x144)";
    const std::string sounds[2] = {"audio track 3 (AAC, 2 channels, language fra)",
                                   "audio track 4 (AAC, 2 channels, language eng)"};
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<bool> enabled; /* by the tracks' order */
        int video, audio;          /* which of each kind is taken, from 0 */
        std::string firstVideo;
    };
    const Case cases[] = {
        {"the second sound enabled", h264, {true, true, false, true}, 0, 1, video1},
        {"every track enabled", h264, {true, true, true, true}, 0, 0, video1},
        {"no track enabled", h264, {false, false, false, false}, 0, 0, video1},
        {"the second of each enabled", h264, {false, true, false, true}, 1, 1, video1},
        {"the first pictures too small", small, {true, true, true, true}, 1, 0, tooSmall},
        {"the first parameter sets damaged", damaged, {true, true, true, true}, 1, 0, tooSmall},
        {"the first coding unknown", unknown, {true, true, true, true}, 1, 0, undecodable},
        {"the enabled track too small", small, {true, false, true, false}, 1, 0, tooSmall},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string input = at("choice" + std::to_string(index) + ".mp4");
        const std::string output = at("choice" + std::to_string(index++) + ".3gp");
        const std::string bytes = withEnabled(c.bytes, c.enabled);
        ASSERT_FALSE(bytes.empty()) << c.name;
        ASSERT_TRUE(qmtest::writeFile(input, bytes)) << c.name;
        const ConsoleResult r = runJob(input, output);
        const std::string where = std::string(c.name) + "\n" + r.out;
        EXPECT_EQ(0, r.status) << where;
        /* The taken ones, then the other video track and the other sound. */
        const std::string videos[2] = {c.firstVideo, video2};
        const std::string line = "Taken from the input: " + videos[c.video] + " and " + sounds[c.audio] +
                                 "; left aside: " + videos[1 - c.video] + ", " + sounds[1 - c.audio] + ".";
        const std::vector<std::string> lines = messages(r.out);
        ASSERT_EQ(3u, lines.size()) << where;
        EXPECT_EQ("[batch]info=" + line, lines[1]) << where;
        /* The output's tracks last as long as the ones taken (the job's
         * picture rate and the coded sound's last frame round them). */
        const std::vector<Stream> got = streamsOf(output);
        EXPECT_NEAR(kVideoLengths[c.video], durationOf(got, "video"), 0.15) << where;
        EXPECT_NEAR(kAudioLengths[c.audio], durationOf(got, "audio"), 0.1) << where;
    }
}

/* The movie reader's choice with the mpeg4 track first: nothing to leave
 * aside for being unplayable, and the enabled sound wins as above. */
TEST_F(InputChoice, TheEnabledSoundIsTakenWhateverItsPlace)
{
    ASSERT_NO_FATAL_FAILURE(makeMovie("mpeg4.mp4", "mpeg4"));
    const std::string bytes = withEnabled(qmtest::readFile(at("mpeg4.mp4")), {true, false, false, true});
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(qmtest::writeFile(at("fra_off.mp4"), bytes));
    const ConsoleResult r = runJob(at("fra_off.mp4"), at("fra_off.3gp"));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("[batch]info=Taken from the input: video track 1 (MPEG-4 Visual, 176x144) and audio track 4 "
                         "(AAC, 2 channels, language eng); left aside: video track 2 (MPEG-4 Visual, 176x144), audio "
                         "track 3 (AAC, 2 channels, language fra).\n"))
        << r.out;
    const std::vector<Stream> got = streamsOf(at("fra_off.3gp"));
    EXPECT_NEAR(kAudioLengths[1], durationOf(got, "audio"), 0.1) << r.out;
}

struct Probed
{
    std::string coding;
    double start = 0, duration = 0; /* s */
};

/* Each stream of a file as ffprobe finds it, by its order. */
std::vector<Probed> probedStreams(const std::string& path)
{
    const qmtest::CommandResult r = qmtest::run(
        "ffprobe -v error -show_entries stream=codec_name,start_time,duration -of csv=p=0 " + shellQuoted(path));
    std::vector<Probed> streams;
    for (const std::string& line : linesOf(r.out)) {
        /* The pictures' side data follows their line, empty. */
        const size_t comma = line.find(',');
        if (comma == std::string::npos || comma == 0)
            continue;
        const char* start = line.c_str() + comma + 1;
        const char* duration = strchr(start, ',');
        streams.push_back(Probed{line.substr(0, comma), atof(start), duration ? atof(duration + 1) : 0});
    }
    return streams;
}

/* The information line's name of a DVD title's stream. */
std::string dvdStreamName(const std::string& coding, size_t index)
{
    const std::string n = std::to_string(index + 1);
    if (coding == "mpeg2video")
        return "video stream " + n + " (MPEG-2 video, 352x288)";
    if (coding == "ac3")
        return "audio stream " + n + " (AC-3, 6 channels)";
    if (coding == "mp2")
        return "audio stream " + n + " (MPEG audio layer 2, 2 channels)";
    if (coding == "pcm_dvd")
        return "audio stream " + n + " (PCM, 2 channels)";
    return coding;
}

/* Whole runs of services, DVD parts and Matroska and MP4 files whose first
 * video track cannot be played: the sound a viewer hears (its tone) and
 * the pictures a player shows (their length) are the output's, the
 * information line names them, and what was left aside with why; the
 * output's tracks end together. */
TEST_F(InputChoice, TheSoundAViewerHearsAndThePicturesAPlayerShowsAreTaken)
{
    ASSERT_TRUE(qmtest::makeService(at("described_first.ts"), {{440, "eng", true}, {880, "eng", false}}));
    ASSERT_TRUE(qmtest::makeService(at("languages.ts"),
                                    {{440, "deu", true}, {660, "deu", false}, {880, "eng", false}}));
    const std::string parts[3] = {at("VTS_01_1.VOB"), at("VTS_01_2.VOB"), at("VTS_01_3.VOB")};
    ASSERT_TRUE(qmtest::makeDvdTitle(at("title.vob"), parts));
    ASSERT_TRUE(qmtest::makeMovie(at("small.mkv"), true, false));
    ASSERT_TRUE(qmtest::makeMovie(at("mpeg4.mkv"), false, false));
    /* A Matroska track of a coding nobody knows: its codec ID renamed. */
    std::string unknown = qmtest::readFile(at("mpeg4.mkv"));
    const size_t codecId = unknown.find("V_MPEG4/ISO/AVC");
    ASSERT_NE(std::string::npos, codecId);
    ASSERT_TRUE(qmtest::writeFile(at("unknown.mkv"), unknown.replace(codecId, 15, "V_QQQQQ/ISO/AVC")));
    ASSERT_TRUE(qmtest::makeMovie(at("h264.mp4"), false, true));
    ASSERT_TRUE(qmtest::makeMovie(at("h264.mkv"), false, true));
    for (const char* ext : {"mp4", "mkv"}) {
        const std::string damaged =
            qmtest::withFirstParameterSetZeroed(qmtest::readFile(at(std::string("h264.") + ext)));
        ASSERT_FALSE(damaged.empty()) << ext;
        ASSERT_TRUE(qmtest::writeFile(at(std::string("damaged.") + ext), damaged));
    }

    struct Row
    {
        std::string file;
        int tone;
        std::string line; /* the information line, after "[batch]info=" */
        double video;     /* the lengths (s) of the pictures and the sound taken */
        double audio;
    };
    const std::string mp2 = "MPEG audio layer 2, 1 channel, language ";
    const std::string mpeg2 = "video stream 1 (PID 0x100, MPEG-2 video, 320x240)";
    std::vector<Row> rows = {
        {"described_first.ts", 880,
         "Taken from the input: " + mpeg2 + " and audio stream 3 (PID 0x102, " + mp2 +
             "eng); left aside: audio stream 2 (PID 0x101, " + mp2 + "eng, audio description).",
         4.0, 4.0},
        {"languages.ts", 660,
         "Taken from the input: " + mpeg2 + " and audio stream 3 (PID 0x102, " + mp2 +
             "deu); left aside: audio stream 2 (PID 0x101, " + mp2 + "deu, audio description), audio stream 4 (PID "
             "0x103, " + mp2 + "eng).",
         4.0, 4.0},
        {"small.mkv", 440,
         "Taken from the input: video track 2 (MPEG-4 Visual, 176x144) and audio track 3 (AAC, 1 channel); left "
         "aside: video track 1 (H.264, 16x16: its pictures are narrower or lower than 32 samples).",
         qmtest::kMovieVideoLengths[1], 1.6},
        {"unknown.mkv", 440,
         "Taken from the input: video track 2 (MPEG-4 Visual, 176x144) and audio track 3 (AAC, 1 channel); left "
         "aside: video track 1 (176x144: its coding cannot be decoded).",
         qmtest::kMovieVideoLengths[1], 1.6},
    };
    for (const char* ext : {"mp4", "mkv"})
        rows.push_back({std::string("damaged.") + ext, 440,
                        "Taken from the input: video track 2 (H.264, 176x144) and audio track 3 (AAC, 1 channel); "
                        "left aside: video track 1 (H.264, 176x144: its pictures cannot be decoded).",
                        qmtest::kMovieVideoLengths[1], 1.6});
    /* A part's sound lasts as long as the part holds of it (the muxer put
     * the sound of a part's last moments in the next); its pictures run
     * from where the part's first stream begins, held until the first
     * of them comes, to their end. */
    for (const std::string& path : {at("title.vob"), parts[0], parts[1], parts[2]}) {
        const std::vector<Probed> streams = probedStreams(path);
        Row row{path.substr(path.rfind('/') + 1), qmtest::kDvdMainTone, "", 0, 0};
        std::string video, ac3;
        std::vector<std::string> others;
        double first = 1e9;
        for (const Probed& p : streams)
            first = std::min(first, p.start);
        for (size_t i = 0; i < streams.size(); ++i) {
            const std::string name = dvdStreamName(streams[i].coding, i);
            if (streams[i].coding == "mpeg2video") {
                video = name;
                row.video = streams[i].start + streams[i].duration - first;
            } else if (streams[i].coding == "ac3") {
                ac3 = name;
                row.audio = streams[i].duration;
            } else {
                others.push_back(name);
            }
        }
        ASSERT_EQ(2u, others.size()) << path;
        row.line = "Taken from the input: " + video + " and " + ac3 + "; left aside: " + others[0] + ", " +
                   others[1] + ".";
        rows.push_back(row);
    }
    int index = 0;
    for (const Row& row : rows) {
        const std::string output = at("sound" + std::to_string(index++) + ".3gp");
        const ConsoleResult r = runJob(at(row.file), output);
        const std::string where = row.file + "\n" + r.out;
        EXPECT_EQ(0, r.status) << where;
        EXPECT_NE(std::string::npos, r.out.find("\n[batch]info=" + row.line + "\n")) << where;
        EXPECT_EQ(row.tone, qmtest::dominantTone(output, "0:a:0")) << where;
        const std::vector<Stream> got = streamsOf(output);
        /* The job's picture rate and the coded sound's last frame round
         * the lengths. */
        EXPECT_NEAR(row.video, durationOf(got, "video"), 0.15) << where;
        EXPECT_NEAR(row.audio, durationOf(got, "audio"), 0.3) << where;
    }
}

/* Still pictures, small and large, in the formats a camera or a drawing
 * program writes: refused with one line that names the cause, and no
 * output. */
TEST_F(InputChoice, AStillPictureIsRefusedWithItsCause)
{
    struct Case
    {
        const char* name;
        const char* size;
        const char* coding;
        const char* described;
    };
    const Case cases[] = {
        {"small.png", "8x8", "png", "video stream 1 (PNG, 8x8)"},
        {"large.png", "1920x1080", "png", "video stream 1 (PNG, 1920x1080)"},
        {"photo.jpg", "640x480", "mjpeg", "video stream 1 (Motion JPEG, 640x480)"},
        {"drawing.bmp", "320x240", "bmp", "video stream 1 (BMP, 320x240)"},
    };
    for (const Case& c : cases) {
        ffmpeg(std::string("-f lavfi -i testsrc2=s=") + c.size + ":d=1 -frames:v 1 -c:v " + c.coding +
               (std::string(c.coding) == "mjpeg" ? " -pix_fmt yuvj420p " : " ") + shellQuoted(at(c.name)));
        const std::string output = at(std::string(c.name) + ".3gp");
        const ConsoleResult r = runJob(at(c.name), output);
        const std::string where = std::string(c.name) + "\n" + r.out;
        EXPECT_EQ(1, r.status) << where;
        EXPECT_NE(std::string::npos,
                  r.out.find(kImportError + "\n[batch]error=The input is a single still picture, " + c.described +
                             ", and no sound: a job codes moving pictures or sound.\n"))
            << where;
        EXPECT_FALSE(exists(output)) << where;
    }
}

} // namespace
