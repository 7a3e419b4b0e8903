/* What the console program says about its input, in batch mode: a run
 * that takes some of the input's streams names them and the streams it
 * left aside (another program of a transport stream, a second video
 * track, a timecode or subtitle track) on one information line, with the
 * output unchanged by what was left aside; an input it cannot take is
 * refused with its cause in the file's own terms under the error; and MP4
 * files with damaged edit lists are read wherever ffmpeg decodes them, a
 * track whose list shows nothing as it is stored. The inputs are small
 * clips made here with ffmpeg, each by the test that needs it; the outputs
 * are read back with ffprobe. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_TestSupport.h"

namespace {

const std::string kJob = QM_SOURCE_DIR "/quirn2/core/data/defaults/3gppr6_singlerate.xml";
/* 8 KB of a program stream whose sequence header announces pictures of
 * 4160x12336 samples, more than any coding's levels hold, beside a sound. */
const std::string kHugePictures = QM_SOURCE_DIR "/tools/fuzz/corpus/fuzz_dshow_source/pictures_4160x12336.mpg";
const std::string kImportError = "[batch]error=Error: Couldn't import input file.(Input/Output tab)";
qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

ConsoleResult runJob(const std::string& input, const std::string& output, bool batch = true)
{
    std::vector<std::string> arguments = {"-j", kJob, "-i", input, "-o", output};
    if (batch)
        arguments.insert(arguments.begin(), "-batch");
    return runConsole(arguments);
}

/* A run's lines but its progress. */
std::vector<std::string> messages(const std::string& out)
{
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(out))
        if (line.rfind("[batch]progress=", 0) != 0 && line.rfind("Encoding: ", 0) != 0 &&
            line.find("\rEncoding: ") == std::string::npos)
            lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

/* One line per stream ffprobe reads in the file: kind, decoded frames
 * (0 for none) and duration. */
struct Stream
{
    std::string kind;
    long frames = 0;
    double duration = 0;
};

std::vector<Stream> streamsOf(const std::string& path, bool ignoreEditLists = false)
{
    const qmtest::CommandResult r =
        qmtest::run(std::string("ffprobe -v error") + (ignoreEditLists ? " -ignore_editlist 1" : "") +
                    " -count_frames -show_entries stream=codec_type,nb_read_frames,duration -of csv=p=0 " +
                    shellQuoted(path));
    std::vector<Stream> streams;
    for (const std::string& line : linesOf(r.out)) {
        const size_t first = line.find(',');
        if (first == std::string::npos)
            continue;
        const size_t second = line.find(',', first + 1);
        Stream s;
        s.kind = line.substr(0, first);
        s.duration = atof(line.substr(first + 1, second - first - 1).c_str());
        s.frames = second == std::string::npos ? 0 : atol(line.c_str() + second + 1);
        streams.push_back(s);
    }
    return streams;
}

long framesOf(const std::vector<Stream>& streams, const std::string& kind)
{
    long frames = 0;
    for (const Stream& s : streams)
        if (s.kind == kind)
            frames += s.frames;
    return frames;
}

bool holds(const std::vector<Stream>& streams, const std::string& kind)
{
    for (const Stream& s : streams)
        if (s.kind == kind)
            return true;
    return false;
}

/* ---- MP4 edit lists rewritten ---- */

using qmtest::be32;
using qmtest::put32;
using qmtest::put64;

struct Edit
{
    uint64_t duration;
    int64_t mediaTime;
    uint32_t rate;
};

/* An edit list's body after its box header: version and flags, the entry
 * count (the entries' own unless given) and the entries. */
std::string editListBody(int version, const std::vector<Edit>& edits, int64_t count = -1)
{
    std::string body = std::string(1, static_cast<char>(version)) + std::string(3, '\0') +
                       put32(static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(edits.size()) : count));
    for (const Edit& e : edits)
        body += (version == 1 ? put64(e.duration) + put64(static_cast<uint64_t>(e.mediaTime))
                              : put32(static_cast<uint32_t>(e.duration)) + put32(static_cast<uint32_t>(e.mediaTime))) +
                put32(e.rate);
    return body;
}

/* The boxes from begin to end with the edit list of each track that
 * `changed` takes (by the tracks' order, from 0) replaced by what `body`
 * makes of its entries. The media data keeps its place: ffmpeg writes the
 * movie box after it. */
std::string rewriteEditLists(const std::string& b, size_t begin, size_t end, const std::vector<int>& changed,
                             const std::function<std::string(const std::vector<Edit>&)>& body, int* track)
{
    std::string out;
    for (size_t at = begin; at + 8 <= end;) {
        const uint32_t size = be32(b, at);
        const std::string type = b.substr(at + 4, 4);
        if (size < 8 || at + size > end)
            return std::string();
        if (type == "moov" || type == "trak" || type == "edts") {
            const std::string inner = rewriteEditLists(b, at + 8, at + size, changed, body, track);
            out += put32(static_cast<uint32_t>(8 + inner.size())) + type + inner;
            if (type == "trak")
                ++*track;
        } else if (type == "elst" && b[at + 8] == 0 &&
                   std::find(changed.begin(), changed.end(), *track) != changed.end()) {
            std::vector<Edit> edits;
            for (uint32_t i = 0; i < be32(b, at + 12); ++i) {
                const size_t entry = at + 16 + 12 * static_cast<size_t>(i);
                edits.push_back(Edit{be32(b, entry), static_cast<int32_t>(be32(b, entry + 4)), be32(b, entry + 8)});
            }
            const std::string inner = body(edits);
            out += put32(static_cast<uint32_t>(8 + inner.size())) + type + inner;
        } else {
            out += b.substr(at, size);
        }
        at += size;
    }
    return out;
}

class InputWords : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_input_words");
        ASSERT_FALSE(g_dir->path().empty());
        ASSERT_TRUE(qmtest::writeFile(at("words.srt"), "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n"));
    }
    /* Each test makes its own inputs (ctest runs each in a process of its
     * own); the clips are small. */
    static const std::string& picture()
    {
        static const std::string text = "-f lavfi -i testsrc2=s=176x144:r=25:d=2 ";
        return text;
    }
    static const std::string& h264()
    {
        static const std::string text = " libx264 -pix_fmt yuv420p ";
        return text;
    }
    /* Files with streams beside the ones a run takes, and each with only
     * those (ffmpeg's copy, "alone_" in front of the name). */
    static void makeFilesWithMore()
    {
        const std::string other = "-f lavfi -i testsrc=s=160x120:r=25:d=2 ";
        const std::string tone = "-f lavfi -i sine=f=440:d=2:r=48000 ";
        /* Two services: MPEG-2 video with 5.1 AC-3, and H.264 with stereo
         * MPEG audio. */
        ffmpeg(picture() + tone + other + "-f lavfi -i sine=f=880:d=2:r=48000 -map 0:v -map 1:a -map 2:v -map 3:a "
               "-c:v:0 mpeg2video -c:a:0 ac3 -ac:a:0 6 -c:v:1" + h264() + "-c:a:1 mp2 -ac:a:1 2 "
               "-program title=News:st=0:st=1 -program title=Sport:st=2:st=3 " + shellQuoted(at("two.ts")));
        ffmpeg("-i " + shellQuoted(at("two.ts")) + " -map 0:0 -map 0:1 -c copy " + shellQuoted(at("alone_two.ts")));
        ffmpeg(picture() + other + tone + "-map 0:v -map 1:v -map 2:a -c:v" + h264() + "-c:a aac " +
               shellQuoted(at("two_videos.mp4")));
        ffmpeg("-i " + shellQuoted(at("two_videos.mp4")) + " -map 0:0 -map 0:2 -c copy " +
               shellQuoted(at("alone_two_videos.mp4")));
        ffmpeg(picture() + tone + "-c:v" + h264() + "-c:a aac -timecode 10:00:00:00 " + shellQuoted(at("timecode.mov")));
        ffmpeg("-i " + shellQuoted(at("timecode.mov")) + " -map 0:v -map 0:a -c copy -write_tmcd 0 " +
               shellQuoted(at("alone_timecode.mov")));
        ffmpeg(picture() + tone + "-i " + shellQuoted(at("words.srt")) + " -map 0 -map 1 -map 2 -c:v" + h264() +
               "-c:a aac -c:s srt -metadata:s:s:0 language=fre " + shellQuoted(at("subtitles.mkv")));
        ffmpeg("-i " + shellQuoted(at("subtitles.mkv")) + " -map 0:v -map 0:a -c copy " +
               shellQuoted(at("alone_subtitles.mkv")));
    }
    /* The refused: nothing, text, an index that was never written, a
     * Matroska header cut off, no picture or sound, an unknown coding,
     * pictures too small to code. */
    static void makeRefusedFiles()
    {
        ASSERT_TRUE(qmtest::writeFile(at("empty.mp4"), ""));
        ASSERT_TRUE(qmtest::writeFile(at("text.mp4"), "no media here\n"));
        ASSERT_TRUE(qmtest::writeFile(at("text.ts"), "no media here\n"));
        ffmpeg(picture() + "-t 1 -c:v" + h264() + "-timecode 10:00:00:00 " + shellQuoted(at("video.mov")));
        const std::string movie = qmtest::readFile(at("video.mov"));
        const size_t moov = movie.find("moov");
        ASSERT_NE(std::string::npos, moov);
        ASSERT_TRUE(qmtest::writeFile(at("no_index.mp4"), movie.substr(0, moov - 4)));
        ffmpeg("-i " + shellQuoted(at("video.mov")) + " -map 0:v -c copy -write_tmcd 0 " + shellQuoted(at("video.mp4")));
        std::string unknown = qmtest::readFile(at("video.mp4"));
        for (size_t p = unknown.find("avc1"); p != std::string::npos; p = unknown.find("avc1", p))
            unknown.replace(p, 4, "zzzz");
        ASSERT_TRUE(qmtest::writeFile(at("unknown.mp4"), unknown));
        ffmpeg("-i " + shellQuoted(at("video.mov")) + " -map 0:d -c copy " + shellQuoted(at("only_timecode.mov")));
        ffmpeg("-i " + shellQuoted(at("words.srt")) + " -c:s srt -metadata:s:s:0 language=fre " +
               shellQuoted(at("only_words.mkv")));
        ASSERT_TRUE(qmtest::writeFile(at("cut_header.mkv"), qmtest::readFile(at("only_words.mkv")).substr(0, 200)));
        ffmpeg("-f lavfi -i testsrc2=s=16x16:r=15:d=1 -c:v" + h264() + shellQuoted(at("tiny.mp4")));
        ffmpeg("-i " + shellQuoted(kHugePictures) + " -an -c copy -f mpeg " + shellQuoted(at("huge.mpg")));
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

/* Each input through the job beside the same file holding only the
 * streams it takes (ffmpeg's copy): the run names what it took and what it
 * left aside on one information line before its last line, no warning,
 * and writes what the file of those streams alone gives, track for track:
 * kind, pictures or sound frames, duration. The file alone says nothing
 * of the kind. */
TEST_F(InputWords, WhatIsLeftAsideIsNamedAndChangesNothing)
{
    struct Case
    {
        const char* input;
        std::string line;
    };
    const Case cases[] = {
        {"two.ts",
         "Taken from the input: program 1 \"News\" with video stream 1 (PID 0x100, MPEG-2 video, 176x144) and audio "
         "stream 2 (PID 0x101, AC-3, 6 channels); left aside: program 2 \"Sport\" with video stream 3 (PID 0x102, "
         "H.264, 160x120) and audio stream 4 (PID 0x103, MPEG audio layer 2, 2 channels)."},
        {"two_videos.mp4",
         "Taken from the input: video track 1 (H.264, 176x144) and audio track 3 (AAC, 1 channel); left aside: video "
         "track 2 (H.264, 160x120)."},
        {"timecode.mov",
         "Taken from the input: video track 1 (H.264, 176x144) and audio track 2 (AAC, 1 channel); left aside: "
         "timecode track 3."},
        {"subtitles.mkv",
         "Taken from the input: video track 1 (H.264, 176x144) and audio track 2 (AAC, 1 channel); left aside: "
         "subtitle track 3 (SubRip, language fre)."},
    };
    ASSERT_NO_FATAL_FAILURE(makeFilesWithMore());
    for (const Case& c : cases) {
        const std::string output = at(std::string(c.input) + ".3gp");
        const std::string aloneOutput = at(std::string("alone_") + c.input + ".3gp");
        const ConsoleResult r = runJob(at(c.input), output);
        const ConsoleResult alone = runJob(at(std::string("alone_") + c.input), aloneOutput);
        const std::string where = std::string(c.input) + "\n" + r.out + "alone:\n" + alone.out;
        EXPECT_EQ(0, r.status) << where;
        EXPECT_EQ(0, alone.status) << where;
        EXPECT_EQ("Reading the input file...\nEncoding started...\n[batch]info=" + c.line + "\nEncoding done.\n",
                  joined(messages(r.out)))
            << where;
        EXPECT_EQ("Reading the input file...\nEncoding started...\nEncoding done.\n", joined(messages(alone.out)))
            << where;
        const std::vector<Stream> got = streamsOf(output);
        const std::vector<Stream> expected = streamsOf(aloneOutput);
        ASSERT_EQ(2u, expected.size()) << where;
        ASSERT_EQ(expected.size(), got.size()) << where;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(expected[i].kind, got[i].kind) << where;
            EXPECT_EQ(expected[i].frames, got[i].frames) << where << expected[i].kind;
            EXPECT_NEAR(expected[i].duration, got[i].duration, 0.02) << where << expected[i].kind;
        }
    }
    /* Without batch mode the line is printed plain, before the last one. */
    const ConsoleResult plain = runJob(at("two_videos.mp4"), at("plain.3gp"), false);
    const std::vector<std::string> lines = messages(plain.out);
    ASSERT_GE(lines.size(), 2u) << plain.out;
    EXPECT_EQ("Encoding done.", lines.back()) << plain.out;
    EXPECT_EQ(cases[1].line, lines[lines.size() - 2]) << plain.out;
}

/* Each kind of input that no reader takes: the error, and under it the
 * cause in the file's own terms; no output is left. */
TEST_F(InputWords, EachRefusalNamesItsCause)
{
    struct Case
    {
        const char* input;
        std::string reason;
    };
    const Case cases[] = {
        {"empty.mp4", "The input file is empty."},
        {"text.mp4", "The input file is in no media format that can be read."},
        {"text.ts", "The input file is in no media format that can be read."},
        {"no_index.mp4",
         "The file has no 'moov' box, the index of its media: it was cut short or its index was never written."},
        {"cut_header.mkv", "The file's header is damaged: it cannot be read as Matroska / WebM."},
        {"only_words.mkv", "The input holds no video or audio stream, only subtitle track 1 (SubRip, language fre)."},
        {"only_timecode.mov", "The input holds no video or audio stream, only timecode track 1."},
        {"unknown.mp4", "None of the input's video and audio streams can be decoded: video track 1 ('zzzz', 176x144)."},
        {"tiny.mp4",
         "The input's video pictures are narrower or lower than 32 samples, the smallest side the video encoders code."},
        {"huge.mpg", "The input's video pictures of 4160x12336 samples are larger than 139264 macroblocks, the most any "
                     "coding's levels hold (8192x4352)."},
    };
    ASSERT_NO_FATAL_FAILURE(makeRefusedFiles());
    for (const Case& c : cases) {
        const std::string output = at(std::string("refused_") + c.input + ".3gp");
        const ConsoleResult r = runJob(at(c.input), output);
        const std::string where = std::string(c.input) + "\n" + r.out;
        EXPECT_EQ(1, r.status) << where;
        EXPECT_NE(std::string::npos, r.out.find(kImportError + "\n[batch]error=" + c.reason + "\n")) << where;
        EXPECT_FALSE(exists(output)) << where;
    }
}

/* Pictures larger than any coding's levels hold beside a sound: the run
 * takes the sound and names the pictures' size and why they were left
 * aside; the output holds the sound alone. */
TEST_F(InputWords, PicturesTooLargeAreNamedBesideTheSound)
{
    const std::string output = at("huge_with_sound.3gp");
    const ConsoleResult r = runJob(kHugePictures, output);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("Reading the input file...\nEncoding started...\n"
              "[batch]error=Warning: No video stream could be read from the input: the output holds audio only.\n"
              "[batch]info=Taken from the input: audio stream 2 (MPEG audio layer 2, 1 channel); left aside: video "
              "stream 1 (MPEG-2 video, 4160x12336: its pictures are larger than 139264 macroblocks, such as "
              "8192x4352).\nEncoding done.\n",
              joined(messages(r.out)))
        << r.out;
    const std::vector<Stream> got = streamsOf(output);
    ASSERT_EQ(1u, got.size()) << r.out;
    EXPECT_EQ("audio", got[0].kind);
    EXPECT_GT(got[0].frames, 0);
}

/* Edit lists damaged in every way a header can be, each on the pictures'
 * track, the sound's or both (the test's parameter): every file that
 * ffmpeg decodes anything of runs, and holds each track that ffmpeg
 * decodes, a track whose list shows none of its samples as stored; a file
 * that does not run says why under its error. */
class DamagedEditLists : public InputWords, public testing::WithParamInterface<int>
{
};

TEST_P(DamagedEditLists, AreReadWhereverTheMediaCanBe)
{
    /* Edit lists on both tracks (the pictures' delay, the sound's
     * priming), the index after the media. */
    ffmpeg("-f lavfi -i testsrc2=s=176x144:r=15:d=1 -f lavfi -i sine=f=440:d=1:r=16000 -c:v" + h264() +
           "-c:a aac -shortest " + shellQuoted(at("edits.mp4")));
    const std::string base = qmtest::readFile(at("edits.mp4"));
    ASSERT_FALSE(base.empty());
    /* The samples as stored are the same in every damaged copy. */
    const std::vector<Stream> stored = streamsOf(at("edits.mp4"), true);
    const uint32_t one = 0x10000;
    using Change = std::function<Edit(const Edit&)>;
    auto each = [](const Change& change) {
        return [change](const std::vector<Edit>& edits) {
            std::vector<Edit> out;
            for (const Edit& e : edits)
                out.push_back(change(e));
            return editListBody(0, out);
        };
    };
    using Body = std::function<std::string(const std::vector<Edit>&)>;
    const struct
    {
        const char* name;
        Body body;
    } cases[] = {
        {"segments of length 0", each([](const Edit& x) { return Edit{0, x.mediaTime, x.rate}; })},
        {"every edit empty", each([](const Edit& x) { return Edit{x.duration, -1, x.rate}; })},
        {"media time 2^31 - 1", each([](const Edit& x) { return Edit{x.duration, 0x7FFFFFFF, x.rate}; })},
        {"media time past the media", each([](const Edit& x) { return Edit{x.duration, x.mediaTime + 1000000, x.rate}; })},
        {"segments of 2^32 - 1", each([](const Edit& x) { return Edit{0xFFFFFFFF, x.mediaTime, x.rate}; })},
        {"media time -2", each([](const Edit& x) { return Edit{x.duration, -2, x.rate}; })},
        {"rate 0", each([](const Edit& x) { return Edit{x.duration, x.mediaTime, 0}; })},
        {"rate -1", each([](const Edit& x) { return Edit{x.duration, x.mediaTime, 0xFFFF0000}; })},
        {"rate 2", each([](const Edit& x) { return Edit{x.duration, x.mediaTime, 2 * one}; })},
        {"segments of one tick", each([](const Edit& x) { return Edit{1, x.mediaTime, x.rate}; })},
        {"every field 0", each([](const Edit&) { return Edit{0, 0, 0}; })},
        {"no entries", [](const std::vector<Edit>&) { return editListBody(0, {}); }},
        {"more entries than the box holds", [](const std::vector<Edit>& e) { return editListBody(0, e, 1000); }},
        {"version 2", [](const std::vector<Edit>& e) { return editListBody(2, e); }},
        {"a box cut after its count", [](const std::vector<Edit>&) { return std::string(4, '\0') + put32(5); }},
        {"media time 2^40",
         [](const std::vector<Edit>& e) {
             std::vector<Edit> out;
             for (const Edit& x : e)
                 out.push_back(Edit{x.duration, int64_t{1} << 40, x.rate});
             return editListBody(1, out);
         }},
        {"a segment of length 0 before the edits",
         [=](const std::vector<Edit>& e) {
             std::vector<Edit> edits = {{0, e.empty() ? 0 : e.front().mediaTime, one}};
             edits.insert(edits.end(), e.begin(), e.end());
             return editListBody(0, edits);
         }},
        {"an empty edit of no length after an empty one",
         [=](const std::vector<Edit>&) { return editListBody(0, {{1000, -1, one}, {0, -1, one}}); }},
        {"500 segments of one tick",
         [=](const std::vector<Edit>& e) {
             std::vector<Edit> edits;
             for (int64_t i = 0; i < 500; ++i)
                 for (const Edit& x : e)
                     edits.push_back(Edit{1, x.mediaTime + i, one});
             return editListBody(0, edits);
         }},
        {"halves in reverse order",
         [](const std::vector<Edit>& e) {
             std::vector<Edit> edits;
             for (const Edit& x : e)
                 edits.push_back(Edit{x.duration / 2, x.mediaTime + 10000, x.rate});
             for (const Edit& x : e)
                 edits.push_back(Edit{x.duration / 2, x.mediaTime, x.rate});
             return editListBody(0, edits);
         }},
    };
    /* The pictures' track comes first, the sound's second. */
    const std::vector<int> tracks[] = {{0}, {1}, {0, 1}};
    const char* const on[] = {"the pictures' track", "the sound's track", "both tracks"};
    const int scope = GetParam();
    int ran = 0, refused = 0, index = 0;
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + " on " + on[scope];
        int track = 0;
        const std::string bytes = rewriteEditLists(base, 0, base.size(), tracks[scope], c.body, &track);
        ASSERT_FALSE(bytes.empty()) << what;
        const std::string input = at("edit" + std::to_string(index) + ".mp4");
        const std::string output = at("edit" + std::to_string(index++) + ".3gp");
        ASSERT_TRUE(qmtest::writeFile(input, bytes)) << what;
        const std::vector<Stream> shown = streamsOf(input);
        const ConsoleResult r = runJob(input, output);
        const std::string where = what + "\n" + r.out;
        (r.status == 0 ? ran : refused)++;
        if (framesOf(shown, "video") + framesOf(shown, "audio") > 0) {
            EXPECT_EQ(0, r.status) << where;
        }
        if (r.status != 0) {
            const std::vector<std::string> lines = messages(r.out);
            const auto error = std::find(lines.begin(), lines.end(), kImportError);
            ASSERT_NE(lines.end(), error) << where;
            ASSERT_NE(lines.end(), error + 1) << where;
            EXPECT_EQ(0u, (error + 1)->rfind("[batch]error=", 0)) << where;
            EXPECT_NE(0u, (error + 1)->rfind("[batch]error=Warning: ", 0)) << where;
            EXPECT_NE(0u, (error + 1)->rfind("[batch]error=Error: ", 0)) << where;
            continue;
        }
        /* A track whose list shows nothing plays as stored; a single
         * picture is no video the job takes. */
        const long pictures = framesOf(shown, "video") > 0 ? framesOf(shown, "video") : framesOf(stored, "video");
        const long sound = framesOf(shown, "audio") > 0 ? framesOf(shown, "audio") : framesOf(stored, "audio");
        const std::vector<Stream> written = streamsOf(output);
        EXPECT_EQ(pictures >= 2, holds(written, "video")) << where;
        EXPECT_EQ(sound >= 1, holds(written, "audio")) << where;
    }
    std::printf("damaged edit lists on %s: %d ran, %d refused\n", on[scope], ran, refused);
}

INSTANTIATE_TEST_SUITE_P(OnEachTrackAndBoth, DamagedEditLists, testing::Values(0, 1, 2));

} // namespace
