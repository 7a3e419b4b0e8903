/* Broadcast and DVD recordings whose streams go on in a shape the plain
 * reading of them loses, through a shipped job, generated over the family
 * of their shapes. A row names the container, the codings (H.264 or MPEG-2
 * video with B pictures; MP2, AC-3 or AAC sound) and the shape; the
 * generator turns a row into the input's bytes by editing a recording that
 * ffmpeg made from a marker clip (a white picture and a 1 kHz beep at the
 * same instants, on moving content).
 *
 * Shapes and what every row of them must give:
 * - moved: a transport stream's sound or pictures move to another PID in
 *   the middle, announced by a new version of the program's map as a
 *   re-multiplexer does (ffprobe sees the new PID as a stream of the same
 *   coding): the stream goes on there, the tracks last the clip's length,
 *   no warning, and the new PID is not named as left aside;
 * - repeated: a transport stream with about 5 % of its packets sent again:
 *   the information line names no stream the input does not hold as
 *   ffprobe reads it (with one video and one sound stream: no line at
 *   all), at most the one warning of repeated packets;
 * - recoded: the pictures' PID changes its coding in the middle (MPEG-2 to
 *   H.264, a new version of the map): the pictures that cannot be read
 *   are told, one warning that the video ended early, the sound whole;
 * - long: a DVD-like program stream (MPEG-2 video, AC-3 or MP2 sound) of a
 *   minute with markers every 10 s: every sound frame once and at its own
 *   time, each marker within 10 ms of the clip's own offset, no warning.
 * Every row checks each track's length within one coded picture and the
 * markers (within 20 ms, 10 ms for the long ones).
 *
 * The whole family runs with QM_FOLLOW_FULL=1 (the program started from
 * the build's bin folder); otherwise each shape runs rows that cover every
 * value of every dimension once. QM_FOLLOW_ROWS, an extended regular
 * expression, keeps the rows whose line it matches. Every row prints one
 * line: its verdict, lengths, markers' lags and words. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "QM_JobFiles.h"
#include "QM_Markers.h"
#include "QM_MpegRows.h"
#include "QM_MpegStreams.h"
#include "QM_TestSupport.h"
#include "QM_TsRemux.h"

namespace {

const char* const kJob = "3gppr6_singlerate";
constexpr double kPicture = 1.0 / 15;  // the job codes 15 pictures a second
/* ffmpeg's transport stream muxer puts the first program's pictures and
 * sound on these PIDs; a re-multiplexer moves them to these. */
constexpr int kVideoPid = 0x100, kAudioPid = 0x101;
constexpr int kMovedVideoPid = 0x140, kMovedAudioPid = 0x141;

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

/* A marker clip: its length and markers (on the 15/s grid of the job and
 * the 25/s of the input), and how close each marker must play to where
 * the clip holds it. */
struct Clip {
    const char* name;
    double seconds;
    std::vector<double> markers;
    double tolerance;
};

const Clip kShort = {"short", 8, {1.2, 2.8, 5.2, 6.8}, 0.020};
const Clip kMinute = {"minute", 60, {5, 15, 25, 35, 45, 55}, 0.010};

struct Codecs : qmtest::MpegCodings {
    /* ffmpeg's arguments that code the clip as a recorder (or a DVD
     * authoring tool) writes it. */
    std::string args() const
    {
        return codingArgs() + (ts ? " -muxdelay 0 -f mpegts -output_ts_offset 1.4" : " -f vob");
    }
    std::string extension() const { return ts ? ".ts" : ".vob"; }
};

struct Row {
    std::string shape;
    Codecs codecs{true, "h264", "mp2"};
    const Clip* clip = &kShort;
    char moved = 0;  // 'a' or 'v': the stream that moves to another PID
    qmtest::RowDims dims;

    std::string label() const { return qmtest::rowLabel(shape, dims); }
    std::string fileName() const { return qmtest::rowFileName(label()); }
};

Row baseRow(const std::string& shape, const Codecs& c) { return qmtest::shapeRow<Row>(shape, c); }

std::vector<Codecs> transportCodings()
{
    std::vector<Codecs> list;
    for (const char* video : {"h264", "mpeg2"})
        for (const char* audio : {"mp2", "ac3", "aac"})
            list.push_back({true, video, audio});
    return list;
}

std::vector<Row> movedRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : transportCodings())
        for (char moved : {'a', 'v'}) {
            Row r = baseRow("moved", c);
            r.moved = moved;
            r.dims.push_back({"moved", moved == 'a' ? "audio" : "video"});
            rows.push_back(r);
        }
    return rows;
}

std::vector<Row> repeatedRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : transportCodings())
        rows.push_back(baseRow("repeated", c));
    return rows;
}

std::vector<Row> recodedRows()
{
    Row r = baseRow("recoded", {true, "mpeg2", "mp2"});
    r.dims.push_back({"then", "h264"});
    return {r};
}

std::vector<Row> longRows()
{
    std::vector<Row> rows;
    for (const char* audio : {"ac3", "mp2"}) {
        Row r = baseRow("long", {false, "mpeg2", audio});
        r.clip = &kMinute;
        r.dims.push_back({"seconds", "60"});
        rows.push_back(r);
    }
    return rows;
}

/* ---- Selection ----------------------------------------------------------- */

bool fullFamily()
{
    const char* full = std::getenv("QM_FOLLOW_FULL");
    return full && *full && std::string(full) != "0";
}

/* Greedily the row that covers the most values not yet covered, until
 * every value of every dimension is. */
std::vector<Row> select(const std::vector<Row>& all)
{
    std::vector<Row> rows = fullFamily() ? all : qmtest::coverGreedily(all, {}, [](const Row&) { return true; });
    qmtest::keepRowsMatching(rows, "QM_FOLLOW_ROWS");
    return rows;
}

/* ---- Inputs -------------------------------------------------------------- */

/* The clip's lossless source, and its markers as it holds them: what every
 * recording of it carries. */
struct Source {
    std::string path;
    std::vector<double> lags;
    std::string why;
};

const Source& source(const Clip& clip)
{
    static std::map<std::string, std::unique_ptr<Source>> made;
    std::unique_ptr<Source>& s = made[clip.name];
    if (!s) {
        s = std::make_unique<Source>();
        s->path = at(std::string("source_") + clip.name + ".mkv");
        qmtest::run(qmtest::markerSourceCommand(s->path, clip.seconds, clip.markers) + " 2>&1");
        s->lags = qmtest::markerLags(s->path, clip.markers.size(), &s->why);
    }
    return *s;
}

std::string recording(const Codecs& c, const Clip& clip)
{
    static std::map<std::string, std::string> made;
    const std::string key = c.name() + "_" + clip.name;
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const std::string path = at("rec_" + key + c.extension());
    qmtest::run("ffmpeg -v error -nostdin -y -i '" + source(clip).path + "' " + c.args() + " '" + path + "' 2>&1");
    made[key] = qmtest::readFile(path);
    return made[key];
}

/* A stream as ffprobe reads it from the input. */
struct Probed {
    int pid = 0;
    std::string kind, codec;
};

std::vector<Probed> probe(const std::string& file)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -show_entries stream=id,codec_type,codec_name "
                                                "-of compact=p=0 '" + file + "'");
    /* Each stream once (a transport stream's programs list them again). */
    std::vector<Probed> list;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        Probed p;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '|');) {
            const size_t eq = x.find('=');
            const std::string key = x.substr(0, eq), value = eq == std::string::npos ? "" : x.substr(eq + 1);
            if (key == "codec_name")
                p.codec = value;
            else if (key == "codec_type")
                p.kind = value;
            else if (key == "id")
                p.pid = static_cast<int>(std::strtol(value.c_str(), nullptr, 0));
        }
        if (p.pid > 0 && std::none_of(list.begin(), list.end(), [&](const Probed& q) { return q.pid == p.pid; }))
            list.push_back(p);
    }
    return list;
}

/* ---- A row's run and its verdict ----------------------------------------- */

struct Verdict {
    std::vector<std::string> problems;
    std::string line;
    std::string out;
};

std::string fixed(double x, int digits = 3)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", digits, x);
    return text;
}

std::vector<std::string> linesHolding(const std::string& out, const std::string& what)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos)
            lines.push_back(line.substr(line.find(what) + (what == "Warning: " ? what.size() : 0)));
    return lines;
}

/* The PIDs a line names ("PID 0x101"). */
std::vector<int> pidsNamed(const std::string& line)
{
    static const std::regex pid("PID 0x([0-9A-Fa-f]+)");
    std::vector<int> list;
    for (auto m = std::sregex_iterator(line.begin(), line.end(), pid); m != std::sregex_iterator(); ++m)
        list.push_back(static_cast<int>(std::strtol((*m)[1].str().c_str(), nullptr, 16)));
    return list;
}

Verdict runRow(const Row& r)
{
    Verdict v;
    const Clip& clip = *r.clip;
    const Source& src = source(clip);
    std::string bytes = recording(r.codecs, clip);
    if (bytes.empty() || src.lags.size() != clip.markers.size()) {
        v.problems.push_back("no recording of the clip, or its markers did not measure: " + src.why);
        return v;
    }
    const int from = r.moved == 'v' ? kVideoPid : kAudioPid, to = r.moved == 'v' ? kMovedVideoPid : kMovedAudioPid;
    if (r.shape == "moved" && qmtest::moveTsStream(bytes, from, to, bytes.size() / 2) == 0)
        v.problems.push_back("the recording has no program map or stream to move");
    if (r.shape == "repeated")
        bytes = qmtest::repeatTsPackets(bytes, 0.05, 1);
    if (r.shape == "recoded") {
        /* The clip's second half in H.264 on the same PIDs, its clock going
         * on, its tables in the next version, put after the first half. */
        const std::string half = at("recoded_second.ts");
        const std::string first = at("recoded_first.ts");
        qmtest::run("ffmpeg -v error -nostdin -y -t " + fixed(clip.seconds / 2) + " -i '" + src.path + "' " +
                    r.codecs.args() + " '" + first + "' 2>&1");
        qmtest::run("ffmpeg -v error -nostdin -y -ss " + fixed(clip.seconds / 2) + " -i '" + src.path +
                    "' -c:v libx264 -preset veryfast -bf 2 -g 25 -c:a mp2 -b:a 192k -muxdelay 0 -f mpegts "
                    "-tables_version 1 -output_ts_offset " + fixed(1.4 + clip.seconds / 2) + " '" + half + "' 2>&1");
        bytes = qmtest::readFile(first) + qmtest::readFile(half);
    }
    const std::string input = at(r.fileName() + r.codecs.extension());
    const std::string output = input + ".3gp";
    if (!qmtest::writeFile(input, bytes))
        v.problems.push_back("cannot write " + input);
    if (!v.problems.empty())
        return v;

    /* The oracle's reading of the input: the moved stream is a stream of
     * the same coding on the new PID; with repeats, the two streams. */
    const std::vector<Probed> streams = probe(input);
    std::set<int> held;
    for (const Probed& p : streams)
        held.insert(p.pid);
    if (r.shape == "recoded") {
        if (held != std::set<int>{kVideoPid, kAudioPid})
            v.problems.push_back("ffprobe does not see the two PIDs");
    } else if (r.shape == "moved") {
        const auto onPid = [&](int pid) {
            return std::find_if(streams.begin(), streams.end(), [&](const Probed& p) { return p.pid == pid; });
        };
        if (onPid(from) == streams.end() || onPid(to) == streams.end() || onPid(from)->codec != onPid(to)->codec)
            v.problems.push_back("ffprobe does not see the stream on both PIDs in one coding");
    } else if (streams.size() != 2) {
        v.problems.push_back("ffprobe sees " + std::to_string(streams.size()) + " streams, want 2");
    }

    const double bound = (60 + 4 * clip.seconds) * qmtest::kTimeFactor;
    const qmtest::JobRun run = qmtest::runShippedJob(kJob, input, output, bound);
    v.out = run.result.out;
    const double video = qmtest::streamDuration(output, 'v'), audio = qmtest::streamDuration(output, 'a');
    std::string why;
    const std::vector<double> lags = qmtest::markerLags(output, clip.markers.size(), &why);
    const std::vector<std::string> warnings = linesHolding(run.result.out, "Warning: ");
    const std::vector<std::string> info = linesHolding(run.result.out, "Taken from the input");

    std::string lagText;
    for (size_t i = 0; i < lags.size(); ++i)
        lagText += (i ? " " : "") + fixed((lags[i] - src.lags[i]) * 1000, 0);
    v.line = r.label() + ": video " + fixed(video) + ", audio " + fixed(audio) + ", markers off by ms " +
             (lagText.empty() ? why : lagText) + ", " + std::to_string(warnings.size()) + " warnings";
    for (const std::string& w : warnings)
        v.line += " | " + w.substr(0, 90);
    for (const std::string& i : info)
        v.line += " | " + i.substr(0, 160);

    if (run.result.signalled || run.result.exitCode != 0) {
        v.problems.push_back("exit " + std::to_string(run.result.exitCode) + " after " + fixed(run.seconds, 1) + " s");
        return v;
    }
    /* Recoded: the pictures up to the new coding, which is told. */
    const double pictures = r.shape == "recoded" ? clip.seconds / 2 : clip.seconds;
    if (std::fabs(video - pictures) > kPicture + 0.001)
        v.problems.push_back("video " + fixed(video) + " s, want " + fixed(pictures) + " s");
    if (std::fabs(audio - clip.seconds) > kPicture + 0.001)
        v.problems.push_back("audio " + fixed(audio) + " s, want " + fixed(clip.seconds) + " s");
    if (r.shape == "recoded") {
        /* The second half is a recording of its own put after the first,
         * so a join may be told beside the early end; nothing else. */
        const long early = std::count_if(warnings.begin(), warnings.end(), [](const std::string& w) {
            return w.find("video ended early") != std::string::npos;
        });
        const long joined = std::count_if(warnings.begin(), warnings.end(), [](const std::string& w) {
            return w.find("recordings joined end to end") != std::string::npos;
        });
        if (early != 1 || static_cast<long>(warnings.size()) != early + joined || joined > 1)
            v.problems.push_back("want the one warning that the video ended early (and at most the join's)");
    } else if (lags.size() != clip.markers.size()) {
        v.problems.push_back("markers: " + why);
    } else {
        for (size_t i = 0; i < lags.size(); ++i)
            if (std::fabs(lags[i] - src.lags[i]) > clip.tolerance)
                v.problems.push_back("marker at " + fixed(clip.markers[i], 1) + " s lags " + fixed(lags[i]) +
                                     " s, the clip " + fixed(src.lags[i]) + " s");
    }
    /* Words: a repeat is told at most once; nothing else is. */
    const long repeats = std::count_if(warnings.begin(), warnings.end(),
                                       [](const std::string& w) { return w.find("repeated") != std::string::npos; });
    const long allowed = r.shape == "repeated" ? std::min<long>(repeats, 1) : 0;
    if (r.shape != "recoded" && (repeats > 1 || static_cast<long>(warnings.size()) != allowed))
        v.problems.push_back("want " + std::string(r.shape == "repeated" ? "at most the one warning of repeats"
                                                                          : "no warning"));
    /* The information line names only streams the input holds, and none
     * of the one program's two streams (moved or not) as left aside. */
    for (const std::string& i : info) {
        for (int pid : pidsNamed(i))
            if (!held.count(pid))
                v.problems.push_back("the information line names PID " + std::to_string(pid) +
                                     ", which ffprobe does not see");
        if (i.find("left aside") != std::string::npos)
            v.problems.push_back("something left aside from an input of one program's pictures and sound: " + i);
    }
    return v;
}

void runRows(const std::string& shape, const std::vector<Row>& all)
{
    const std::vector<Row> rows = select(all);
    std::printf("%s: %zu of %zu rows\n", shape.c_str(), rows.size(), all.size());
    int failed = 0;
    for (const Row& r : rows) {
        const Verdict v = runRow(r);
        std::printf("%s %s\n", v.problems.empty() ? "ok  " : "FAIL", v.line.empty() ? r.label().c_str() : v.line.c_str());
        std::fflush(stdout);
        if (v.problems.empty())
            continue;
        ++failed;
        std::string text;
        for (const std::string& p : v.problems)
            text += "\n  " + p;
        ADD_FAILURE() << r.label() << ":" << text << "\n  run's output:\n" << v.out.substr(0, 2000);
    }
    std::printf("%s summary: %zu rows, %d failed\n", shape.c_str(), rows.size(), failed);
}

class MpegFollowed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_mpeg_followed");
        ASSERT_FALSE(g_dir->path().empty());
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

TEST_F(MpegFollowed, StreamsMovedToAnotherPidGoOn) { runRows("moved", movedRows()); }

TEST_F(MpegFollowed, RepeatedPacketsNameNoStreamTheInputLacks) { runRows("repeated", repeatedRows()); }

TEST_F(MpegFollowed, ACodingChangeOnOnePidIsTold) { runRows("recoded", recodedRows()); }

TEST_F(MpegFollowed, ProgramStreamSoundKeepsItsTimeOverAMinute) { runRows("long", longRows()); }

} // namespace
