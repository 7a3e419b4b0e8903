/* Damaged, joined and repeated broadcast recordings through a shipped job,
 * generated over the family of their shapes. A row names the container
 * (transport or program stream), the codings (H.264 or MPEG-2 video with B
 * pictures; MP2, AC-3 or AAC sound, AAC in transport streams only: a
 * program stream has no place for it) and the shape; the generator turns
 * a row into the bytes of the input by editing a clean recording that
 * ffmpeg made from a marker clip (a white picture and a 1 kHz beep at the
 * same instants, on moving content), so a new shape is a new row.
 *
 * Shapes and what every row of them must give:
 * - damaged time stamps: the PTS, the DTS or both of video PES (the first
 *   one an anchor picture with both), the PTS of sound PES, or a burst in
 *   both streams moved by the same or by different offsets; the first PES,
 *   one in the middle or one in the last second; one PES or a run of three
 *   of each stream; moved by +-1 s, +-10 s, +-14 h or 2^32 ticks (-2^32 is
 *   the same 33-bit time). The job takes at most three times as long as on
 *   the clean recording (and some seconds for the load), each track lasts
 *   the content's length within one coded picture, every marker plays as
 *   the clip holds it within 20 ms, and one warning says "N damaged timestamps
 *   were left out." where N counts the damaged PES: each PES whose time
 *   stamps were moved counts once, its PTS and DTS together;
 * - joined recordings (two or three recordings put end to end as cat does,
 *   each clock starting again higher or lower) and clocks that step back in
 *   one stream or in both (across the clock's zero too): the whole content
 *   in step, back to back, told by one warning line that holds kJoined;
 * - pauses (both streams jump on together): kept as pauses, nothing said of
 *   damage or joins;
 * - repeated transport packets (about 5 %, some sent three times) and a
 *   repeated PES: the lengths and markers of the clean recording, at most
 *   one warning line holding kRepeated (and, where a repeated program
 *   stream PES cut a frame, the one of damaged frames);
 * - cuts that start at 0.1 s steps around a damaged PES and end some
 *   seconds later: the same lengths and markers as the cut of the clean
 *   recording, and at most the one damaged time stamp told.
 *
 * The whole cross product of every shape is thousands of runs: it runs
 * with QM_DAMAGE_FULL=1, the program started from the build's bin folder
 * (QM_DAMAGE_FULL=1 QM_DAMAGE_JOBS=4 ./test_qmkcli_mpeg_damage; the test's
 * own timeout is for the selection). QM_DAMAGE_JOBS=n runs n rows at a
 * time, for a machine of its own. Otherwise each shape runs a selection
 * drawn with a seed that covers every value of every dimension at least
 * once, and QM_DAMAGE_EXTRA more rows at random; the seed is printed and
 * QM_DAMAGE_SEED sets it. QM_DAMAGE_ROWS, a regular expression, keeps the
 * rows whose line it matches (with QM_DAMAGE_FULL=1 and
 * "container=ts video=h264 audio=aac": every shape of that coding). Every
 * row prints one line (its verdict, time, lengths, markers' lags and
 * warnings) and each shape a summary of its failures. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QM_JobFiles.h"
#include "QM_Markers.h"
#include "QM_MpegRows.h"
#include "QM_MpegStreams.h"
#include "QM_TestSupport.h"
#include "QM_TsRemux.h"

namespace {

/* What the one warning line of a joined recording or a clock that steps
 * back holds, and that of repeated packets. */
const char* const kJoined = "joined";
const char* const kRepeated = "repeated";

const char* const kJob = "3gppr6_singlerate";
/* The clip, its markers on the 15/s grid of the job and the 25/s of the
 * input, and where the middle of a recording is. */
constexpr double kSeconds = 4;
const std::vector<double> kMarkers = {1.2, 2.8};
constexpr double kPicture = 1.0 / 15;  // the job codes 15 pictures a second
constexpr double kTolerance = 0.020;
/* Seconds a loaded machine may add to a bound of three clean runs. */
constexpr double kLoadSeconds = 8;
constexpr int64_t kSecond = 90000;  // ticks of the 90 kHz clock
constexpr double kTransportStart = 1.4;  // where the clean transport streams' clocks start (s)

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

/* ---- Rows ---------------------------------------------------------------- */

using Codecs = qmtest::MpegCodings;
const std::vector<Codecs>& kCodecs = qmtest::mpegRecordingCodings();

struct Row {
    std::string shape;
    Codecs codecs{true, "h264", "mp2"};
    /* The dimensions and their values: what a selection covers and what a
     * row's line names. */
    qmtest::RowDims dims;
    /* Damaged time stamps: the streams ("a", "v", "av"), the video fields
     * moved, where ('f' first, 'm' middle, 'l' last second), how many PES
     * of each stream, the offsets (ticks). */
    std::string streams;
    int fields = 0;
    char where = 0;
    int run = 1;
    int64_t offset = 0, audioOffset = 0;
    /* Joined recordings: each one's clock start (s). */
    std::vector<double> starts;
    /* Steps and pauses: the step (ticks) of the streams' clocks at the middle. */
    int64_t step = 0;
    /* Repeats: 't' transport packets, 'a' or 'v' one PES of the stream. */
    char repeat = 0;
    /* Cuts: where the cut starts, in tenths of a second from the damaged PES. */
    int cutStep = 0;
    /* Dropouts of every PID: each PID's lost stretch begins and ends where
     * a PES (a section) of it begins, so no counter breaks inside one. */
    bool atPesStarts = false;
    /* Dropouts of a program stream: the hole ends at the first pack after
     * it that carries a system header, as a recording's first pack does. */
    bool toSystemHeader = false;
    /* Holes drawn anywhere (transport streams, every PID): where the
     * lost stretch begins and ends (s into the recording it cuts), where
     * its end falls ('k' a packet drawn near it, 'p' a picture's PES
     * start, 't' just before the tables that follow), and whether it cuts
     * the second of two recordings joined end to end. */
    double holeAt = -1, holeEnd = -1;
    char ends = 0;
    bool inSecond = false;
    int endPackets = 0; /* 'k': packets after the picture's PES start, below zero before it */
    /* What was drawn from the seed, named after the dimensions (they are
     * what a selection covers). */
    std::string drawn;
    /* Pieces: each recording's muxer's own PIDs, its first elementary PID
     * (its sound's alone, where it has no pictures), its map PID, its
     * service number and, where not the one after the pictures', its
     * sound's PID; and whether it keeps its tables (a recorder that keeps
     * only the streams' PIDs writes none). */
    struct Muxer {
        int firstPid = 0x100, mapPid = 0x1000, service = 1, soundPid = 0;
        bool tables = true;
    };
    std::vector<Muxer> muxers;

    std::string label() const { return qmtest::rowLabel(shape, dims) + drawn; }
    std::string fileName() const { return qmtest::rowFileName(label(), "-+"); }
};

Row baseRow(const std::string& shape, const Codecs& c) { return qmtest::shapeRow<Row>(shape, c); }

std::string ticksName(int64_t t)
{
    if (t == int64_t(1) << 32)
        return "2^32";
    const int64_t a = t < 0 ? -t : t;
    const std::string sign = t < 0 ? "-" : "+";
    if (a % (3600 * kSecond) == 0)
        return sign + std::to_string(a / (3600 * kSecond)) + "h";
    return sign + std::to_string(a / kSecond) + "s";
}

/* -2^32 is the same 33-bit time as +2^32. */
const std::vector<int64_t> kOffsets = {kSecond,      -kSecond,      10 * kSecond, -10 * kSecond,
                                       14 * 3600 * kSecond, -14 * 3600 * kSecond, int64_t(1) << 32};

std::vector<Row> damageRows()
{
    struct Target {
        const char* streams;
        int fields;
        bool equal;
        const char* name;
    };
    const Target targets[] = {
        {"a", qmtest::kPtsField, true, "audio-pts"},
        {"v", qmtest::kPtsField, true, "video-pts"},
        {"v", qmtest::kDtsField, true, "video-dts"},
        {"v", qmtest::kPtsField | qmtest::kDtsField, true, "video-both"},
        {"av", qmtest::kPtsField, true, "burst-equal-pts"},
        {"av", qmtest::kDtsField, true, "burst-equal-dts"},
        {"av", qmtest::kPtsField | qmtest::kDtsField, true, "burst-equal-both"},
        {"av", qmtest::kPtsField, false, "burst-apart-pts"},
        {"av", qmtest::kDtsField, false, "burst-apart-dts"},
        {"av", qmtest::kPtsField | qmtest::kDtsField, false, "burst-apart-both"},
    };
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (const Target& t : targets)
            for (char where : {'f', 'm', 'l'})
                for (int run : {1, 3})
                    for (int64_t offset : kOffsets) {
                        Row r = baseRow("damage", c);
                        r.streams = t.streams;
                        r.fields = t.fields;
                        r.where = where;
                        r.run = run;
                        r.offset = offset;
                        r.audioOffset = t.equal ? offset : offset / 2;
                        r.dims.push_back({"target", t.name});
                        r.dims.push_back({"where", where == 'f' ? "first" : where == 'm' ? "middle" : "last"});
                        r.dims.push_back({"run", std::to_string(run)});
                        r.dims.push_back({"offset", ticksName(offset)});
                        rows.push_back(r);
                    }
    return rows;
}

/* Two or three recordings end to end, each clock starting again: at the
 * same value, an hour higher, an hour lower, and both ways in three. */
std::vector<Row> joinRows()
{
    const std::vector<std::pair<const char*, std::vector<double>>> joins = {
        {"2-same", {kTransportStart, kTransportStart}},
        {"2-higher", {kTransportStart, 3600 + kTransportStart}},
        {"2-lower", {3600 + kTransportStart, kTransportStart}},
        {"3-higher-lower", {kTransportStart, 7200 + kTransportStart, 60 + kTransportStart}},
        {"3-lower-higher", {7200 + kTransportStart, kTransportStart, 3600 + kTransportStart}},
    };
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (const auto& [name, starts] : joins) {
            Row r = baseRow("join", c);
            r.starts = starts;
            r.dims.push_back({"join", name});
            rows.push_back(r);
        }
    return rows;
}

/* The clock of one stream or of both steps back 2 s in the middle, or back
 * past the clock's zero. */
std::vector<Row> stepRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (const char* streams : {"a", "v", "av"})
            for (bool acrossZero : {false, true}) {
                Row r = baseRow("step", c);
                r.streams = streams;
                /* Past the start of the clock (1.4 s, or the program
                 * stream's 0.5 s) from the middle, and a second more. */
                r.step = acrossZero ? -static_cast<int64_t>((kSeconds / 2 + kTransportStart + 1) * kSecond)
                                    : -2 * kSecond;
                r.dims.push_back({"streams", streams});
                r.dims.push_back({"step", acrossZero ? "across-zero" : "-2s"});
                rows.push_back(r);
            }
    return rows;
}

std::vector<Row> pauseRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (int seconds : {2, 20}) {
            Row r = baseRow("pause", c);
            r.streams = "av";
            r.step = seconds * kSecond;
            r.dims.push_back({"pause", "+" + std::to_string(seconds) + "s"});
            rows.push_back(r);
        }
    return rows;
}

std::vector<Row> repeatRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (char repeat : {'t', 'a', 'v'}) {
            if (repeat == 't' && !c.ts)
                continue;
            Row r = baseRow("repeat", c);
            r.repeat = repeat;
            r.dims.push_back({"repeat", repeat == 't' ? "ts-packets" : repeat == 'a' ? "audio-pes" : "video-pes"});
            rows.push_back(r);
        }
    return rows;
}

std::vector<Row> cutRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (const char* streams : {"a", "v"})
            for (int64_t offset : kOffsets)
                for (int step = -3; step <= 2; ++step) {
                    Row r = baseRow("cut", c);
                    r.streams = streams;
                    r.fields = qmtest::kPtsField | qmtest::kDtsField;
                    r.where = 'm';
                    r.offset = r.audioOffset = offset;
                    r.cutStep = step;
                    r.dims.push_back({"damaged", streams});
                    r.dims.push_back({"offset", ticksName(offset)});
                    r.dims.push_back({"start", (step < 0 ? "-0." : "+0.") + std::to_string(std::abs(step)) + "s"});
                    rows.push_back(r);
                }
    return rows;
}

std::vector<Row> cleanRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        rows.push_back(baseRow("clean", c));
    return rows;
}

/* ---- Selection ----------------------------------------------------------- */

uint64_t g_seed = 0;
bool g_full = false;

void readSettings()
{
    const char* full = std::getenv("QM_DAMAGE_FULL");
    g_full = full && *full && std::string(full) != "0";
    const char* seed = std::getenv("QM_DAMAGE_SEED");
    g_seed = seed && *seed ? std::strtoull(seed, nullptr, 10) : 20240611;
}

int envNumber(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

using qmtest::nextRandom;

/* The rows in a seeded order, then greedily: the row that covers the most
 * values not yet covered, ties going to codings already chosen (each new
 * coding costs a clean recording and its run), until every value of every
 * dimension is covered; then QM_DAMAGE_EXTRA rows more. */
std::vector<Row> selectCovering(std::vector<Row> all);

/* QM_DAMAGE_ROWS (an extended regular expression) keeps only the rows whose
 * line matches: one row again, or the cross product of one coding. */
std::vector<Row> select(const std::vector<Row>& all)
{
    std::vector<Row> rows = g_full ? all : selectCovering(all);
    qmtest::keepRowsMatching(rows, "QM_DAMAGE_ROWS");
    return rows;
}

std::vector<Row> selectCovering(std::vector<Row> all)
{
    uint64_t state = g_seed ^ 0x5DEECE66Dull;
    qmtest::seededShuffle(all, state);
    std::set<std::pair<std::string, std::string>> open;
    for (const Row& r : all)
        open.insert(r.dims.begin(), r.dims.end());
    std::set<std::string> codings;
    std::vector<Row> chosen;
    std::vector<bool> taken(all.size(), false);
    while (!open.empty()) {
        size_t best = all.size();
        std::pair<size_t, bool> bestScore{0, false};
        for (size_t i = 0; i < all.size(); ++i) {
            if (taken[i])
                continue;
            size_t n = 0;
            for (const auto& d : all[i].dims)
                n += open.count(d);
            const std::pair<size_t, bool> score{n, codings.count(all[i].codecs.name()) > 0};
            if (score > bestScore) {
                bestScore = score;
                best = i;
            }
        }
        if (best == all.size())
            break;
        taken[best] = true;
        chosen.push_back(all[best]);
        codings.insert(all[best].codecs.name());
        for (const auto& d : all[best].dims)
            open.erase(d);
    }
    for (int extra = envNumber("QM_DAMAGE_EXTRA", 0); extra > 0; --extra) {
        std::vector<size_t> left;
        for (size_t i = 0; i < all.size(); ++i)
            if (!taken[i])
                left.push_back(i);
        if (left.empty())
            break;
        const size_t pick = left[nextRandom(state) % left.size()];
        taken[pick] = true;
        chosen.push_back(all[pick]);
    }
    return chosen;
}

/* ---- Inputs and references, made once per run of the program ------------- */

/* A value made once for its key, however many rows ask for it at once. */
template <class T>
class Once {
public:
    T get(const std::string& key, const std::function<T()>& make)
    {
        std::promise<T> promise;
        std::shared_future<T> value;
        bool mine = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_values.find(key);
            if (it == m_values.end()) {
                value = promise.get_future().share();
                m_values.emplace(key, value);
                mine = true;
            } else {
                value = it->second;
            }
        }
        if (mine)
            promise.set_value(make());
        return value.get();
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_future<T>> m_values;
};

/* What a file's tracks and markers measure. */
struct Measure {
    double video = -1, audio = -1;
    std::vector<double> lags;
    std::string why;  // why the markers were not all found
};

/* markers: how many the file holds (a cut holds those it spans). */
Measure measure(const std::string& file, size_t markers = kMarkers.size())
{
    Measure m;
    m.video = qmtest::streamDuration(file, 'v');
    m.audio = qmtest::streamDuration(file, 'a');
    m.lags = qmtest::markerLags(file, markers, &m.why);
    return m;
}

std::string source()
{
    static Once<std::string> once;
    return once.get("source", [] {
        const std::string path = at("source.mkv");
        qmtest::run(qmtest::markerSourceCommand(path, kSeconds, kMarkers) + " 2>&1");
        return path;
    });
}

/* The markers as the clip holds them: what every recording of it carries.
 * (ffmpeg's own read of a recording puts each beep late by its audio
 * decoder's delay, which a transport or program stream does not record:
 * about 10 ms for MP2, 6 ms for AC-3 and 22 ms for AAC.) */
const Measure& content()
{
    static Once<std::shared_ptr<Measure>> once;
    return *once.get("content", [] { return std::make_shared<Measure>(measure(source())); });
}

/* A clean recording of the clip, its clock starting at start s (negative:
 * where the muxer starts it), as its bytes; and the job's run on it, for
 * the recording each shape edits (the parts of a joined one need none). */
struct Clean {
    std::string path, bytes;
    double seconds = 0;  // the job's time on it
    Measure output;
    std::string runText;
    int exitCode = -1;
};

const Clean& clean(const Codecs& c, double start = -2, bool runJob = true)
{
    static Once<std::shared_ptr<Clean>> once;
    if (start == -2)
        start = c.ts ? kTransportStart : -1;
    const std::string name = std::string(runJob ? "clean_" : "part_") + c.name() + "_" +
                             std::to_string(static_cast<int64_t>(start * 1000));
    return *once.get(name, [&] {
        auto k = std::make_shared<Clean>();
        k->path = at(name + c.recordingExtension());
        qmtest::run("ffmpeg -v error -nostdin -y -i '" + source() + "' " + c.recordingArgs(start) + " '" + k->path +
                    "' 2>&1");
        k->bytes = qmtest::readFile(k->path);
        if (!runJob)
            return k;
        const qmtest::JobRun r = qmtest::runShippedJob(kJob, k->path, k->path + ".3gp", 600);
        k->seconds = r.seconds;
        k->exitCode = r.result.exitCode;
        k->runText = r.result.out;
        return k;
    });
}

/* ---- The generator: a row's input ---------------------------------------- */

/* The PES of the kind at the row's place and the run after it: for video
 * the first one an anchor picture (it carries a DTS), and with only DTS
 * moved each one such. */
std::vector<qmtest::PesStamp> chosenPes(const std::vector<qmtest::PesStamp>& all, char kind, int fields, char where,
                                        int run)
{
    std::vector<qmtest::PesStamp> list;
    int64_t first = -1;
    for (const qmtest::PesStamp& s : all) {
        if (s.kind != kind)
            continue;
        const int64_t t = kind == 'v' ? s.dts : s.pts;
        if (first < 0)
            first = t;
        const double into = static_cast<double>(t - first) / kSecond;
        if (list.empty()) {
            const bool place = where == 'f' || (where == 'm' && into >= kSeconds / 2) ||
                               (where == 'l' && into >= kSeconds - 0.6);
            if (!place || (kind == 'v' && !s.hasDts))
                continue;
        } else if (kind == 'v' && fields == qmtest::kDtsField && !s.hasDts) {
            continue;
        }
        list.push_back(s);
        if (static_cast<int>(list.size()) == run)
            break;
    }
    return list;
}

/* The time of the PES (s) into its recording, from the earliest time stamp. */
double secondsInto(const std::vector<qmtest::PesStamp>& all, const qmtest::PesStamp& s)
{
    int64_t first = INT64_MAX;
    for (const qmtest::PesStamp& p : all)
        first = std::min(first, p.dts);
    return static_cast<double>(s.pts - first) / kSecond;
}

/* The damaged time stamps of a damage or cut row, and how many PES they
 * are. */
int damage(std::string& bytes, const Row& r)
{
    const std::vector<qmtest::PesStamp> all = qmtest::pesStamps(bytes);
    int count = 0;
    for (char kind : r.streams) {
        const int fields = kind == 'a' ? qmtest::kPtsField : r.fields;
        for (const qmtest::PesStamp& s : chosenPes(all, kind, fields, r.where, r.run)) {
            qmtest::movePesStamp(bytes, s, fields, kind == 'a' ? r.audioOffset : r.offset);
            ++count;
        }
    }
    return count;
}

/* The first PES of the stream (or the video, for both) in the middle. */
size_t middle(const std::string& bytes, char kind)
{
    const std::vector<qmtest::PesStamp> all = qmtest::pesStamps(bytes);
    const std::vector<qmtest::PesStamp> m = chosenPes(all, kind, qmtest::kPtsField, 'm', 1);
    return m.empty() ? bytes.size() : m[0].unit;
}

/* The row's input file, and what its run must give. */
struct Input {
    std::string path;
    std::string problem;  // the generator could not make the shape
    int damaged = 0;      // damaged PES
    double video = kSeconds, audio = kSeconds;
    std::vector<double> lags;
    double bound = 0;     // s
    std::string cut;      // the cut's -st and -et
    /* Where the white pictures and beeps must play (s), where a row checks
     * them one by one rather than by their lags. */
    std::vector<double> flashes, beeps;
    /* Where the input holds nothing (s on its time line), as its own time
     * stamps say; -1 where it holds something all along. */
    double holeFrom = -1, holeTo = -1;
    /* Dropouts: the seconds of the recording lost. */
    double lost = 0;
};

/* The markers a cut spans whole. */
size_t markersIn(const std::string& cut)
{
    double start = 0, end = 0;
    std::sscanf(cut.c_str(), "-st %lf -et %lf", &start, &end);
    return static_cast<size_t>(std::count_if(kMarkers.begin(), kMarkers.end(), [&](double m) {
        return m >= start && m + qmtest::kMarkerLength <= end;
    }));
}

std::string cutArgs(const Row& r, const std::string& bytes)
{
    const std::vector<qmtest::PesStamp> all = qmtest::pesStamps(bytes);
    const std::vector<qmtest::PesStamp> d = chosenPes(all, r.streams[0], r.fields, 'm', 1);
    if (d.empty())
        return std::string();
    const double start = std::round((secondsInto(all, d[0]) + 0.1 * r.cutStep) * 1000) / 1000;
    char text[80];
    std::snprintf(text, sizeof text, "-st %.3f -et %.3f", start, start + 1.5);
    return text;
}

/* The clean recording's cut, run once for each cut. */
const Clean& cleanCut(const Codecs& c, const std::string& cut)
{
    static Once<std::shared_ptr<Clean>> once;
    const Clean& whole = clean(c);
    std::string key = c.name() + cut;
    return *once.get(key, [&] {
        auto k = std::make_shared<Clean>();
        std::string name;
        for (char ch : key)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        const std::string output = at("cleancut_" + name + ".3gp");
        const qmtest::JobRun r = qmtest::runShippedJob(kJob, whole.path, output, 600, cut);
        k->seconds = r.seconds;
        k->exitCode = r.result.exitCode;
        k->runText = r.result.out;
        k->output = measure(output, markersIn(cut));
        return k;
    });
}

bool isGapShape(const std::string& shape);
void generateGapShape(const Row& r, Input& in, std::string& bytes, double& cleanSeconds);

Input generate(const Row& r)
{
    Input in;
    in.path = at(r.fileName() + r.codecs.recordingExtension());
    const Clean& base = clean(r.codecs);
    if (base.exitCode != 0 || base.bytes.empty() || content().lags.empty()) {
        in.problem = "the clean recording " + base.path + " did not run or the clip did not measure: " +
                     content().why + "\n" + base.runText.substr(0, 1000);
        return in;
    }
    std::string bytes = base.bytes;
    in.lags = content().lags;
    double cleanSeconds = base.seconds;
    if (r.shape == "damage") {
        in.damaged = damage(bytes, r);
        const int want = r.run * static_cast<int>(r.streams.size());
        if (in.damaged != want)
            in.problem = "only " + std::to_string(in.damaged) + " of " + std::to_string(want) + " PES found";
    } else if (r.shape == "join") {
        bytes.clear();
        in.lags.clear();
        for (double start : r.starts) {
            const Clean& part = clean(r.codecs, start, false);
            bytes += part.bytes;
            in.lags.insert(in.lags.end(), content().lags.begin(), content().lags.end());
        }
        cleanSeconds *= static_cast<double>(r.starts.size());
        in.video = in.audio = kSeconds * static_cast<double>(r.starts.size());
    } else if (r.shape == "step" || r.shape == "pause") {
        qmtest::stepMpegClock(bytes, middle(bytes, r.streams == "a" ? 'a' : 'v'), r.streams, r.step);
        if (r.shape == "pause") {
            const double pause = static_cast<double>(r.step) / kSecond;
            in.video = in.audio = kSeconds + pause;
            cleanSeconds *= in.video / kSeconds;
        }
    } else if (r.shape == "repeat") {
        if (r.repeat == 't') {
            bytes = qmtest::repeatTsPackets(bytes, 0.05, 1);
        } else {
            const std::vector<qmtest::PesStamp> all = qmtest::pesStamps(bytes);
            const std::vector<qmtest::PesStamp> m = chosenPes(all, r.repeat, qmtest::kPtsField, 'm', 1);
            if (m.empty())
                in.problem = "no PES to repeat";
            else
                qmtest::repeatPes(bytes, m[0]);
        }
    } else if (r.shape == "cut") {
        in.cut = cutArgs(r, bytes);
        in.damaged = damage(bytes, r);
        const Clean& ref = cleanCut(r.codecs, in.cut);
        if (in.cut.empty() || in.damaged != 1 || ref.exitCode != 0 || ref.output.lags.size() != markersIn(in.cut))
            in.problem = "no cut of the clean recording to compare with: " + ref.output.why;
        in.video = ref.output.video;
        in.audio = ref.output.audio;
        in.lags = ref.output.lags;
        cleanSeconds = ref.seconds;
    } else if (isGapShape(r.shape)) {
        generateGapShape(r, in, bytes, cleanSeconds);
    }
    in.bound = (3 * cleanSeconds + kLoadSeconds) * qmtest::kTimeFactor;
    if (!qmtest::writeFile(in.path, bytes))
        in.problem = "cannot write " + in.path;
    return in;
}

/* ---- A row's run and its verdict ----------------------------------------- */

struct Verdict {
    std::string label;
    std::vector<std::string> problems;  // empty: the row holds
    std::vector<std::string> kinds;     // the kinds of problems, for the summary
    double seconds = 0, bound = 0, video = -1, audio = -1;
    std::vector<std::string> warnings;
    std::string out;
    std::string lags;  // the markers' lags, the output's against the input's (ms)
};

std::vector<std::string> warningLines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find("Warning: ") != std::string::npos)
            lines.push_back(line.substr(line.find("Warning: ") + 9));
    return lines;
}

void fail(Verdict& v, const std::string& kind, const std::string& text)
{
    v.problems.push_back(text);
    if (std::find(v.kinds.begin(), v.kinds.end(), kind) == v.kinds.end())
        v.kinds.push_back(kind);
}

std::string fixed(double x, int digits = 3)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", digits, x);
    return text;
}

/* ---- Recordings without a stream, small steps back, dropouts ------------- */

/* Shapes of this section and what every row of them must give:
 * - lacking: two to four recordings end to end, one of them (the first, a
 *   middle or the last) without pictures or without sound, the clocks all
 *   alike or far apart: each recording's streams in step where it begins
 *   on the joined line (every white picture and beep within 20 ms of
 *   where the input puts it), a missing stream's stretch as long as its
 *   recording, and one warning line holding kJoined that counts them all;
 * - stepback: two or three recordings, each clock starting 0.05 to 0.5 s
 *   below the end of the one before: the same;
 * - dropout: a 12 s recording that lost 0.5 to 6 s of every packet (a
 *   program stream: of its packs, the hole ending at the pack of a picture
 *   or at one that carries a system header, as a recording begins; a
 *   transport stream: also each PID's from one of its PES starts to
 *   another, so that every PID goes on with a whole PES and no counter
 *   breaks inside one), or of one PID (transport streams),
 *   while the clock ran on: the input's own time line kept (the lengths of
 *   the clean recording, every marker where the input holds it), nothing
 *   said of joins or damaged time stamps. A hole of every stream is told
 *   by one line saying where the input holds nothing, within 0.1 s of
 *   where the input's own time stamps show neither stream; a hole in one
 *   PID is that stream's own jump (held picture or silence), told at most
 *   as such, and is no hole of the input. A transport stream whose first
 *   recording has no pictures, or no AAC sound, announces that stream late:
 *   it is taken all the same, held over the first recording. Holes of
 *   every PID of a transport stream are also drawn from the seed anywhere:
 *   in the first or the second half, ending 0.1 to 1 s before the end, just
 *   after the join of two such recordings or inside the second of them;
 *   ending at a packet drawn near a picture's PES start, at that start or
 *   just before the tables that follow it. The same holds of them (the
 *   markers the hole took whole aside), and a join is told once, as two
 *   recordings. A picture or a sound frame the hole cut in two may be told
 *   as damaged.
 * - pieces: two to five recordings of transport streams, each written by
 *   its own multiplexer on PIDs of its own (tables starting again at
 *   version 0), some of them on another service with its own map PID (a
 *   channel switch), some without pictures or sound: what lacking rows
 *   give, every recording on the line one after the other. */
const char* const kHolds = "The input holds nothing from ";
constexpr double kLongSeconds = 12;
const std::vector<double> kLongMarkers = {1.2, 2.8, 10.2, 11.0};
constexpr double kDropoutAt = 3.5;  // where a dropout begins, s into the recording

bool isGapShape(const std::string& shape)
{
    return shape == "lacking" || shape == "stepback" || shape == "dropout" || shape == "pieces";
}

/* Whether the row's recordings may lack a stream each, their markers
 * then checked one by one. */
bool isLackingShape(const std::string& shape) { return shape == "lacking" || shape == "pieces"; }

std::vector<Row> lackingRows()
{
    const std::vector<double> apart = {3600 + kTransportStart, kTransportStart, 7200, 50};
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (size_t n : {2, 3, 4})
            for (const char* missing : {"first", "middle", "last"})
                for (char stream : {'v', 'a'})
                    for (bool same : {true, false}) {
                        if (n == 2 && std::string(missing) == "middle")
                            continue;
                        Row r = baseRow("lacking", c);
                        r.starts = same ? std::vector<double>(n, kTransportStart)
                                        : std::vector<double>(apart.begin(), apart.begin() + static_cast<long>(n));
                        const size_t i = std::string(missing) == "first" ? 0 : std::string(missing) == "last" ? n - 1 : 1;
                        r.streams = std::string(n, '-');
                        r.streams[i] = stream;
                        r.dims.push_back({"recordings", std::to_string(n)});
                        r.dims.push_back({"missing", missing});
                        r.dims.push_back({"lacks", stream == 'v' ? "video" : "audio"});
                        r.dims.push_back({"clocks", same ? "same" : "apart"});
                        rows.push_back(r);
                    }
    return rows;
}

/* Recordings by multiplexers of their own: on other PIDs, a channel
 * switch (another service, map PID and clock), radio between television
 * and television between radio (sound alone on a PID of its own, or on
 * the PID of the pictures before, as a take cut from a camera's recording
 * without its pictures, or radio before and after television on the PID
 * the television's pictures take), streams moved to other PIDs by a
 * recording without tables (after one with them, or none with any), PIDs
 * rotated (the pictures to a new PID, the
 * sound onto the pictures' one), four services one after another, and
 * five pieces that come back to PIDs used before; the clocks all alike or
 * far apart. */
std::vector<Row> piecesRows()
{
    using M = Row::Muxer;
    struct Layout {
        const char* name;
        std::vector<M> muxers;
        std::string lacks;
    };
    const std::vector<Layout> layouts = {
        {"2-other-pids", {{0x100, 0x1000, 1}, {0x200, 0x1000, 1}}, "--"},
        {"2-channel-switch", {{0x100, 0x1000, 1}, {0x200, 0x1100, 7}}, "--"},
        {"3-radio-tv-radio", {{0x150, 0x1000, 1}, {0x100, 0x1000, 1}, {0x150, 0x1000, 1}}, "v-v"},
        {"3-tv-radio-tv", {{0x100, 0x1000, 1}, {0x150, 0x1000, 1}, {0x100, 0x1000, 1}}, "-v-"},
        {"2-tv-radio-on-video-pid", {{0x100, 0x1000, 1}, {0x100, 0x1000, 1}}, "-v"},
        {"2-radio-on-video-pid-tv", {{0x100, 0x1000, 1}, {0x100, 0x1000, 1}}, "v-"},
        {"3-radio-on-video-pid-tv-radio", {{0x100, 0x1000, 1}, {0x100, 0x1000, 1}, {0x100, 0x1000, 1}}, "v-v"},
        {"3-takes-sound-on-video-pid", {{0x100, 0x1000, 1}, {0x100, 0x1000, 1}, {0x100, 0x1000, 1}}, "-v-"},
        {"2-rotated", {{0x100, 0x1000, 1}, {0x102, 0x1000, 1, 0x100}}, "--"},
        {"4-services", {{0x100, 0x1000, 1}, {0x200, 0x1100, 2}, {0x300, 0x1200, 3}, {0x400, 0x1300, 4}}, "--a-"},
        {"2-moved-no-map", {{0x100, 0x1000, 1}, {0x200, 0x1000, 1, 0, false}}, "--"},
        {"3-no-maps-moved",
         {{0x100, 0x1000, 1, 0, false}, {0x200, 0x1000, 1, 0, false}, {0x300, 0x1000, 1, 0, false}},
         "---"},
        {"5-pids-again",
         {{0x100, 0x1000, 1}, {0x200, 0x1000, 1}, {0x100, 0x1000, 1}, {0x300, 0x1000, 1}, {0x200, 0x1000, 1}},
         "---a-"},
    };
    const std::vector<double> apart = {3600 + kTransportStart, kTransportStart, 7200, 50, 600};
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (const Layout& l : layouts)
            for (bool same : {true, false}) {
                if (!c.ts)
                    continue;  // a program stream has no PIDs
                Row r = baseRow("pieces", c);
                const size_t n = l.muxers.size();
                r.muxers = l.muxers;
                r.streams = l.lacks;
                r.starts = same ? std::vector<double>(n, kTransportStart)
                                : std::vector<double>(apart.begin(), apart.begin() + static_cast<long>(n));
                r.dims.push_back({"pieces", l.name});
                r.dims.push_back({"clocks", same ? "same" : "apart"});
                rows.push_back(r);
            }
    return rows;
}

std::vector<Row> stepbackRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (int hundredths : {5, 10, 20, 30, 40, 50})
            for (size_t n : {2, 3}) {
                Row r = baseRow("stepback", c);
                r.step = -hundredths * kSecond / 100;
                r.starts.assign(n, 0);
                r.dims.push_back({"back", "-0." + std::string(hundredths < 10 ? "0" : "") + std::to_string(hundredths) +
                                              "s"});
                r.dims.push_back({"recordings", std::to_string(n)});
                rows.push_back(r);
            }
    return rows;
}

std::vector<Row> dropoutRows()
{
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs)
        for (int tenths : {5, 10, 20, 37, 60})
            for (const char* lost : {"b", "v", "a"})
                for (bool toSystemHeader : {false, true}) {
                    if (!c.ts && std::string(lost) != "b")
                        continue;  // a program stream has no PIDs to lose alone
                    if (c.ts && toSystemHeader)
                        continue;  // nor has a transport stream system headers
                    /* The first system header after a 6 s hole lies past
                     * the marker at 10.2 s, which the input then lacks. */
                    if (toSystemHeader && tenths > 37)
                        continue;
                    Row r = baseRow("dropout", c);
                    r.step = tenths * kSecond / 10;
                    r.streams = lost;
                    r.toSystemHeader = toSystemHeader;
                    r.dims.push_back({"hole", std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "s"});
                    r.dims.push_back(
                        {"lost", lost[0] == 'b' ? "every-stream" : lost[0] == 'v' ? "video-pid" : "audio-pid"});
                    if (!c.ts)
                        r.dims.push_back({"ends", toSystemHeader ? "system-header" : "picture"});
                    rows.push_back(r);
                    /* Every PID goes on with a whole PES: no counter breaks
                     * inside one, yet nothing begins a new recording. */
                    if (c.ts && lost[0] == 'b') {
                        r.atPesStarts = true;
                        r.dims.back().second = "every-stream-at-pes-starts";
                        rows.push_back(r);
                    }
                }
    return rows;
}

/* Where a drawn hole may begin and end: not within a marker or next to
 * it, so that each marker is lost whole or kept whole. */
bool clearOfMarkers(double t)
{
    for (double m : kLongMarkers)
        if (t > m - 0.3 && t < m + qmtest::kMarkerLength + 0.3)
            return false;
    return true;
}

/* Holes of every PID of a transport stream drawn anywhere from the seed:
 * in the first or the second half of a 12 s recording, ending 0.1 to 1 s
 * before its end, just after the join of two such recordings or inside
 * the second of them; the hole ends at a packet drawn near a picture's
 * PES start, at that start, or just before the tables that follow it. */
std::vector<Row> placedHoleRows()
{
    uint64_t state = g_seed ^ 0x486F6C6573ull;
    auto uniform = [&](double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(nextRandom(state) % 1000000) / 1e6;
    };
    std::vector<Row> rows;
    for (const Codecs& c : kCodecs) {
        if (!c.ts)
            continue;
        for (const char* at : {"first-half", "second-half", "near-end", "after-join", "in-second"})
            for (char ends : {'k', 'p', 't'}) {
                Row r = baseRow("dropout", c);
                r.streams = "b";
                r.ends = ends;
                r.inSecond = std::string(at) == "after-join" || std::string(at) == "in-second";
                const std::string where = at;
                for (int tries = 0; tries < 1000; ++tries) {
                    if (where == "first-half") {
                        r.holeAt = uniform(3.2, 5.8);
                        r.holeEnd = r.holeAt + uniform(0.5, 4);
                    } else if (where == "second-half") {
                        r.holeAt = uniform(6.2, 9.5);
                        r.holeEnd = uniform(r.holeAt + 0.5, 11.5);
                    } else if (where == "near-end") {
                        r.holeEnd = kLongSeconds - uniform(0.1, 1);
                        r.holeAt = r.holeEnd - uniform(0.4, 2.5);
                    } else if (where == "after-join") {
                        r.holeAt = uniform(0.1, 0.6);
                        r.holeEnd = r.holeAt + uniform(0.4, 2.5);
                    } else {
                        r.holeAt = uniform(3.2, 8);
                        r.holeEnd = r.holeAt + uniform(0.5, 3);
                    }
                    if (clearOfMarkers(r.holeAt) && clearOfMarkers(r.holeEnd) && r.holeEnd < kLongSeconds - 0.05)
                        break;
                }
                r.endPackets = static_cast<int>(nextRandom(state) % 41) - 20;
                r.step = static_cast<int64_t>((r.holeEnd - r.holeAt) * kSecond);
                r.dims.push_back({"lost", "every-stream"});
                r.dims.push_back({"at", at});
                r.dims.push_back({"ends", ends == 'k' ? "packet" : ends == 'p' ? "pes-start" : "before-tables"});
                r.drawn = " hole=" + fixed(r.holeAt, 2) + "-" + fixed(r.holeEnd, 2) + "s" +
                          (ends == 'k' ? " packets=" + std::to_string(r.endPackets) : "");
                rows.push_back(r);
            }
    }
    return rows;
}

/* A recording of the clip without one of its streams ('v', 'a'). */
const Clean& partLacking(const Codecs& c, double start, char lacks)
{
    static Once<std::shared_ptr<Clean>> once;
    const std::string name = "lacking_" + c.name() + "_" + std::to_string(static_cast<int64_t>(start * 1000)) + "_" + lacks;
    return *once.get(name, [&] {
        auto k = std::make_shared<Clean>();
        k->path = at(name + c.recordingExtension());
        /* Sound alone keeps the PID it has beside the pictures. */
        qmtest::run("ffmpeg -v error -nostdin -y -i '" + source() + "' " + c.recordingArgs(start) +
                    (lacks == 'v' ? std::string(" -vn") + (c.ts ? " -streamid 0:257" : "") : std::string(" -an")) +
                    " '" + k->path + "' 2>&1");
        k->bytes = qmtest::readFile(k->path);
        return k;
    });
}

/* A recording of the clip by a multiplexer of its own (Row::Muxer),
 * without one of its streams ('v', 'a') or with both ('-'). */
const Clean& piece(const Codecs& c, double start, char lacks, const Row::Muxer& m)
{
    static Once<std::shared_ptr<Clean>> once;
    const std::string name = "piece_" + c.name() + "_" + std::to_string(static_cast<int64_t>(start * 1000)) + "_" +
                             lacks + "_" + std::to_string(m.firstPid) + "_" + std::to_string(m.mapPid) + "_" +
                             std::to_string(m.service) + "_" + std::to_string(m.soundPid) + (m.tables ? "" : "_bare");
    return *once.get(name, [&] {
        auto k = std::make_shared<Clean>();
        k->path = at(name + c.recordingExtension());
        qmtest::run("ffmpeg -v error -nostdin -y -i '" + source() + "' " + c.recordingArgs(start) +
                    (lacks == 'v' ? " -vn" : lacks == 'a' ? " -an" : "") +
                    " -mpegts_start_pid " + std::to_string(m.firstPid) + " -mpegts_pmt_start_pid " +
                    std::to_string(m.mapPid) + " -mpegts_service_id " + std::to_string(m.service) +
                    (m.soundPid && lacks == '-'
                         ? " -streamid 0:" + std::to_string(m.firstPid) + " -streamid 1:" + std::to_string(m.soundPid)
                         : std::string()) +
                    " '" + k->path + "' 2>&1");
        k->bytes = qmtest::readFile(k->path);
        if (!m.tables) {
            /* The streams' PIDs alone: no association table, map or
             * service description. */
            std::string kept;
            for (size_t p = 0; p + qmtest::kTsPacket <= k->bytes.size(); p += qmtest::kTsPacket) {
                const int pid = qmtest::tsPid(k->bytes, p);
                if (pid != 0 && pid != 0x11 && pid != m.mapPid)
                    kept.append(k->bytes, p, qmtest::kTsPacket);
            }
            k->bytes = kept;
        }
        return k;
    });
}

std::string longSource()
{
    static Once<std::string> once;
    return once.get("long", [] {
        const std::string path = at("long.mkv");
        qmtest::run(qmtest::markerSourceCommand(path, kLongSeconds, kLongMarkers) + " 2>&1");
        return path;
    });
}

/* The 12 s clip's clean recording and the job's run on it. */
const Clean& longClean(const Codecs& c)
{
    static Once<std::shared_ptr<Clean>> once;
    return *once.get(c.name(), [&] {
        auto k = std::make_shared<Clean>();
        k->path = at("long_" + c.name() + c.recordingExtension());
        qmtest::run("ffmpeg -v error -nostdin -y -i '" + longSource() + "' " +
                    c.recordingArgs(c.ts ? kTransportStart : -1) + " '" + k->path + "' 2>&1");
        k->bytes = qmtest::readFile(k->path);
        const qmtest::JobRun r = qmtest::runShippedJob(kJob, k->path, k->path + ".3gp", 600);
        k->seconds = r.seconds;
        k->exitCode = r.result.exitCode;
        k->runText = r.result.out;
        k->output = measure(k->path + ".3gp", kLongMarkers.size());
        return k;
    });
}

/* Where the markers of a file lie (s on its time line): white pictures and
 * beeps. */
struct MarkerTimes {
    std::vector<double> flashes, beeps;
};

MarkerTimes markerTimes(const std::string& file)
{
    return {qmtest::whitePictures(file), qmtest::beepOnsets(file)};
}

/* A clip's, measured once: rows at a time would share its measuring
 * files. */
const MarkerTimes& clipMarkers(const std::string& clip)
{
    static Once<std::shared_ptr<MarkerTimes>> once;
    return *once.get(clip, [&] { return std::make_shared<MarkerTimes>(markerTimes(clip)); });
}

/* How much later the job's run on a clean recording puts the clip's white
 * pictures and beeps than the clip holds them (the codecs' delays). */
std::pair<double, double> markerBias(const std::string& clip, const std::string& output)
{
    static Once<std::shared_ptr<std::pair<double, double>>> once;
    return *once.get(output, [&] {
        const MarkerTimes& a = clipMarkers(clip);
        const MarkerTimes b = markerTimes(output);
        auto p = std::make_shared<std::pair<double, double>>(0.0, 0.0);
        if (!a.flashes.empty() && !b.flashes.empty())
            p->first = b.flashes[0] - a.flashes[0];
        if (!a.beeps.empty() && !b.beeps.empty())
            p->second = b.beeps[0] - a.beeps[0];
        return p;
    });
}

/* The first PES of the kind at or after `seconds` into the recording (for
 * pictures, an anchor with a DTS); null when none. */
const qmtest::PesStamp* pesAt(const std::vector<qmtest::PesStamp>& all, char kind, double seconds)
{
    int64_t first = INT64_MAX;
    for (const qmtest::PesStamp& s : all)
        first = std::min(first, s.dts);
    for (const qmtest::PesStamp& s : all)
        if (s.kind == kind && (kind != 'v' || s.hasDts) &&
            static_cast<double>(s.dts - first) / kSecond >= seconds)
            return &s;
    return nullptr;
}

/* The pack that holds byte at: where its pack header begins. */
size_t packOf(const std::string& ps, size_t at)
{
    for (size_t p = std::min(at, ps.size() - 4); p > 0; --p)
        if (ps[p] == 0 && ps[p + 1] == 0 && ps[p + 2] == 1 && static_cast<unsigned char>(ps[p + 3]) == 0xBA)
            return p;
    return 0;
}

/* Loses the row's stretch of the recording: from a few packets into the
 * anchor picture at kDropoutAt to a packet into the one at the hole's end,
 * every packet or those of one PID, or of each PID from a unit's start to
 * a unit's start (atPesStarts); a program stream's packs between. */
std::string dropOut(const std::string& bytes, const Row& r, std::string* problem, double* lost)
{
    const std::vector<qmtest::PesStamp> all = qmtest::pesStamps(bytes);
    const double hole = static_cast<double>(r.step) / kSecond;
    const char kind = r.streams == "a" ? 'a' : 'v';
    const qmtest::PesStamp* a = pesAt(all, kind, kDropoutAt);
    const qmtest::PesStamp* b = pesAt(all, kind, kDropoutAt + hole);
    if (!a || !b) {
        *problem = "no PES at the hole's ends";
        return bytes;
    }
    *lost = static_cast<double>(b->dts - a->dts) / kSecond;
    if (!qmtest::isTransportStream(bytes)) {
        const size_t from = packOf(bytes, a->unit);
        size_t to = packOf(bytes, b->unit);
        if (r.toSystemHeader) {
            static const std::string kSystemHeader("\0\0\1\xBB", 4);
            const size_t header = bytes.find(kSystemHeader, to);
            to = header == std::string::npos ? header : packOf(bytes, header);
            if (to == std::string::npos || to <= from) {
                *problem = "no system header after the hole";
                return bytes;
            }
            /* Up to the first picture that pack begins. */
            for (const qmtest::PesStamp& s : all)
                if (s.kind == 'v' && s.hasDts && s.unit >= to) {
                    *lost = static_cast<double>(s.dts - a->dts) / kSecond;
                    break;
                }
        }
        return bytes.substr(0, from) + bytes.substr(to);
    }
    if (r.atPesStarts) {
        /* Each PID from its first unit that begins at or after the anchor
         * picture at kDropoutAt to its first at or after the one at the
         * hole's end. */
        std::map<int, size_t> lo, hi;
        for (size_t p = 0; p + qmtest::kTsPacket <= bytes.size(); p += qmtest::kTsPacket)
            if (static_cast<unsigned char>(bytes[p + 1]) & 0x40) {
                if (p >= a->unit)
                    lo.emplace(qmtest::tsPid(bytes, p), p);
                if (p >= b->unit)
                    hi.emplace(qmtest::tsPid(bytes, p), p);
            }
        std::string out;
        for (size_t p = 0; p + qmtest::kTsPacket <= bytes.size(); p += qmtest::kTsPacket) {
            const int pid = qmtest::tsPid(bytes, p);
            const auto l = lo.find(pid), h = hi.find(pid);
            if (!(l != lo.end() && p >= l->second && (h == hi.end() || p < h->second)))
                out.append(bytes, p, qmtest::kTsPacket);
        }
        return out;
    }
    const size_t from = a->unit + 2 * qmtest::kTsPacket, to = b->unit + qmtest::kTsPacket;
    if (r.streams == "b")
        return bytes.substr(0, from) + bytes.substr(to);
    std::string out;
    for (size_t p = 0; p + qmtest::kTsPacket <= bytes.size(); p += qmtest::kTsPacket) {
        const int pid = qmtest::tsPid(bytes, p);
        if (!(p >= from && p < to && pid == a->pid))
            out.append(bytes, p, qmtest::kTsPacket);
    }
    return out;
}

/* Loses every packet of a transport stream from a few packets into the
 * anchor picture at r.holeAt to where the row's hole ends by the one at
 * r.holeEnd: a packet drawn near its PES start, that start, or the first
 * table packet of the tables that follow it (the service description, the
 * association table and the map a multiplexer sends ahead of a PES).
 * *lost: from the first picture lost to the first whole one after. */
std::string dropOutPlaced(const std::string& bytes, const Row& r, std::string* problem, double* lost)
{
    const std::vector<qmtest::PesStamp> all = qmtest::pesStamps(bytes);
    const qmtest::PesStamp* a = pesAt(all, 'v', r.holeAt);
    const qmtest::PesStamp* b = pesAt(all, 'v', r.holeEnd);
    if (!a || !b) {
        *problem = "no PES at the hole's ends";
        return bytes;
    }
    std::set<int> elementary;
    for (const qmtest::PesStamp& s : all)
        elementary.insert(s.pid);
    const size_t from = a->unit + 2 * qmtest::kTsPacket;
    int64_t to = static_cast<int64_t>(b->unit);
    if (r.ends == 'k') {
        to += static_cast<int64_t>(r.endPackets) * static_cast<int64_t>(qmtest::kTsPacket);
    } else if (r.ends == 't') {
        size_t p = b->unit;
        while (p + qmtest::kTsPacket <= bytes.size() && qmtest::tsPid(bytes, p) != 0)
            p += qmtest::kTsPacket;
        if (p + qmtest::kTsPacket > bytes.size()) {
            *problem = "no tables after the hole";
            return bytes;
        }
        while (p - qmtest::kTsPacket > from && !elementary.count(qmtest::tsPid(bytes, p - qmtest::kTsPacket)))
            p -= qmtest::kTsPacket;
        to = static_cast<int64_t>(p);
    }
    if (to <= static_cast<int64_t>(from) || to >= static_cast<int64_t>(bytes.size())) {
        *problem = "the hole's end lies outside the recording";
        return bytes;
    }
    for (const qmtest::PesStamp& s : all)
        if (s.kind == 'v' && s.hasDts && static_cast<int64_t>(s.unit) >= to) {
            *lost = static_cast<double>(s.dts - a->dts) / kSecond;
            break;
        }
    return bytes.substr(0, from) + bytes.substr(static_cast<size_t>(to));
}

/* Where a transport or program stream that lost every stream over one
 * stretch holds nothing (s from its earliest presentation, where its time
 * line begins): each stream's longest gap between its decoding times
 * (from the end of the PES before, a median step after it), where both
 * gaps meet. -1 where it cannot tell. */
std::pair<double, double> inputHole(const std::string& bytes)
{
    std::pair<double, double> hole(-1, -1);
    const std::vector<qmtest::PesStamp> all = qmtest::pesStamps(bytes);
    int64_t zero = INT64_MAX;
    for (const qmtest::PesStamp& s : all)
        zero = std::min(zero, s.pts);
    for (char kind : {'v', 'a'}) {
        std::vector<int64_t> t;
        for (const qmtest::PesStamp& s : all)
            if (s.kind == kind && (kind == 'a' || s.hasDts))
                t.push_back(kind == 'v' ? s.dts : s.pts);
        if (t.size() < 3)
            continue;
        const qmtest::WidestGap gap = qmtest::widestGap(t);
        const double from = static_cast<double>(t[gap.before] + gap.medianStep - zero) / kSecond;
        const double to = static_cast<double>(t[gap.before + 1] - zero) / kSecond;
        hole.first = std::max(hole.first, from);
        hole.second = hole.second < 0 ? to : std::min(hole.second, to);
    }
    return hole;
}

/* A drawn hole's input: the 12 s recording with its hole, after the clean
 * one where it cuts the second of two joined end to end (each recording's
 * clock starting alike, so the second steps back: a join). What it must
 * give: the clean run's lengths and markers (those of the second
 * recording 12 s later), without the markers the hole took whole. */
void generatePlacedHole(const Row& r, Input& in, std::string& bytes, const Clean& base)
{
    bytes = dropOutPlaced(base.bytes, r, &in.problem, &in.lost);
    const std::pair<double, double> hole = inputHole(bytes);
    const double offset = r.inSecond ? kLongSeconds : 0;
    in.holeFrom = hole.first + offset;
    in.holeTo = hole.second + offset;
    const MarkerTimes& clean = clipMarkers(base.path + ".3gp");
    in.video = base.output.video + offset;
    in.audio = base.output.audio + offset;
    in.lags.clear();
    in.flashes.clear();
    in.beeps.clear();
    if (clean.flashes.size() != kLongMarkers.size() || clean.beeps.size() != kLongMarkers.size()) {
        in.problem = "the clean 12 s recording's markers did not measure";
        return;
    }
    for (int part = r.inSecond ? 0 : 1; part < 2; ++part)
        for (size_t i = 0; i < kLongMarkers.size(); ++i) {
            if (part == 1 && kLongMarkers[i] > r.holeAt && kLongMarkers[i] < r.holeEnd)
                continue;
            const double shift = part == 1 ? offset : 0;
            in.flashes.push_back(clean.flashes[i] + shift);
            in.beeps.push_back(clean.beeps[i] + shift);
            in.lags.push_back(base.output.lags[i]);
        }
    if (r.inSecond)
        bytes = base.bytes + bytes;
}

/* The input of a row of this section. */
void generateGapShape(const Row& r, Input& in, std::string& bytes, double& cleanSeconds)
{
    const size_t n = r.starts.size();
    if (isLackingShape(r.shape) || r.shape == "stepback") {
        bytes.clear();
        in.lags.clear();
        const MarkerTimes& clip = clipMarkers(source());
        double start = kTransportStart;
        for (size_t i = 0; i < n; ++i) {
            /* Each clock starts where the one before ends, less the step. */
            if (r.shape == "stepback" && i > 0)
                start += kSeconds + static_cast<double>(r.step) / kSecond;
            const double clock = r.shape == "stepback" ? start : r.starts[i];
            const char lacks = isLackingShape(r.shape) ? r.streams[i] : '-';
            if (r.shape == "pieces")
                bytes += piece(r.codecs, clock, lacks, r.muxers[i]).bytes;
            else
                bytes += (lacks == '-' ? clean(r.codecs, clock, false) : partLacking(r.codecs, clock, lacks)).bytes;
            const double offset = kSeconds * static_cast<double>(i);
            for (double f : clip.flashes)
                if (lacks != 'v')
                    in.flashes.push_back(f + offset);
            for (double b : clip.beeps)
                if (lacks != 'a')
                    in.beeps.push_back(b + offset);
            if (lacks == '-')
                in.lags.insert(in.lags.end(), content().lags.begin(), content().lags.end());
        }
        cleanSeconds *= static_cast<double>(n);
        in.video = in.audio = kSeconds * static_cast<double>(n);
        /* A stream the last recording lacks ends with the one before. */
        if (isLackingShape(r.shape) && r.streams.back() != '-')
            (r.streams.back() == 'v' ? in.video : in.audio) -= kSeconds;
        std::pair<double, double> bias = markerBias(source(), clean(r.codecs).path + ".3gp");
        /* The input's time line begins with its first stream: where the
         * first recording lacks one, with the other's start, which in the
         * clean recording may lie after the lacking one's (the coder's
         * priming of AAC sound ahead of the pictures). */
        if (isLackingShape(r.shape) && r.streams[0] != '-') {
            int64_t first[2] = {INT64_MAX, INT64_MAX};  // pictures, sound
            for (const qmtest::PesStamp& s : qmtest::pesStamps(clean(r.codecs, r.starts[0], false).bytes))
                first[s.kind == 'v' ? 0 : 1] = std::min(first[s.kind == 'v' ? 0 : 1], s.pts);
            const int64_t kept = first[r.streams[0] == 'v' ? 1 : 0];
            const double later = static_cast<double>(kept - std::min(first[0], first[1])) / kSecond;
            bias.first -= later;
            bias.second -= later;
        }
        for (double& f : in.flashes)
            f += bias.first;
        for (double& b : in.beeps)
            b += bias.second;
        return;
    }
    /* dropout */
    const Clean& base = longClean(r.codecs);
    if (base.exitCode != 0 || base.output.lags.size() != kLongMarkers.size()) {
        in.problem = "the clean 12 s recording did not run or measure: " + base.output.why + "\n" +
                     base.runText.substr(0, 1000);
        return;
    }
    cleanSeconds = base.seconds * (r.inSecond ? 2 : 1);
    if (r.holeAt >= 0) {
        generatePlacedHole(r, in, bytes, base);
        return;
    }
    bytes = dropOut(base.bytes, r, &in.problem, &in.lost);
    if (r.streams == "b") {
        const std::pair<double, double> hole = inputHole(bytes);
        in.holeFrom = hole.first;
        in.holeTo = hole.second;
    }
    in.video = base.output.video;
    in.audio = base.output.audio;
    in.lags = base.output.lags;
    const MarkerTimes& clean = clipMarkers(base.path + ".3gp");
    in.flashes = clean.flashes;
    in.beeps = clean.beeps;
}

/* The warnings of a row of this section. */
void judgeGapWarnings(const Row& r, const Input& in, Verdict& v)
{
    (void)in;
    const std::vector<std::string>& w = v.warnings;
    const auto holding = [&](const std::string& what) {
        return static_cast<int>(std::count_if(w.begin(), w.end(), [&](const std::string& line) {
            return line.find(what) != std::string::npos;
        }));
    };
    if (r.shape != "dropout") {
        const std::string joined =
            "The input is " + std::to_string(r.starts.size()) + " recordings joined end to end";
        /* A stream missing from a recording between others jumps over it,
         * which it may tell. */
        int jumps = 0;
        for (const char kind : r.streams)
            if (kind != '-')
                jumps = holding(std::string("The input's ") + (kind == 'v' ? "video" : "audio") + " jumps in time");
        if (holding(joined) != 1 || static_cast<int>(w.size()) != 1 + jumps || jumps > 1)
            fail(v, "warning", "want the one warning line \"" + joined +
                                   "...\" (and one of the missing stream's jump)");
        return;
    }
    /* A hole in the second of two recordings joined end to end: the join
     * told once, as two. */
    const int joins = r.inSecond ? 1 : 0;
    if (holding(kJoined) != joins || holding("damaged timestamps") ||
        (r.inSecond && holding("The input is 2 recordings joined end to end") != 1))
        fail(v, "warning", r.inSecond ? "want the join told once, as two recordings, and no damaged time stamps"
                                      : "a dropout told as a join or as damage");
    /* The pictures and sound frames the hole cut in two may be told as
     * damaged. */
    const int frames = holding("damaged frame") + holding("damaged picture");
    if (r.streams == "b") {
        if (holding(kHolds) != 1 || static_cast<int>(w.size()) - frames - joins != 1) {
            fail(v, "warning", std::string("want one warning line \"") + kHolds + "...\" (and one of damaged frames)");
            return;
        }
        double from = -1, to = -1, length = -1;
        for (const std::string& line : w)
            if (line.find(kHolds) != std::string::npos)
                std::sscanf(line.c_str() + line.find(kHolds) + std::strlen(kHolds), "%lf s to %lf s (%lf s)", &from, &to,
                            &length);
        if (std::fabs(from - in.holeFrom) > 0.1 || std::fabs(to - in.holeTo) > 0.1 ||
            std::fabs(length - (to - from)) > 0.002 || to - from > in.lost + 0.1)
            fail(v, "warning", "the hole told from " + fixed(from) + " s to " + fixed(to) + " s, the input's from " +
                                   fixed(in.holeFrom) + " s to " + fixed(in.holeTo) + " s (" + fixed(in.lost) + " s lost)");
        return;
    }
    /* One PID lost: at most that stream's own jump, told once (a short
     * one the importer fills without a word). */
    const std::string jump = std::string("The input's ") + (r.streams == "v" ? "video" : "audio") + " jumps in time";
    if (holding(kHolds) || holding(jump) > 1 || static_cast<int>(w.size()) - frames != holding(jump))
        fail(v, "warning", "want no warning but one line \"" + jump + "...\" (and one of damaged frames)");
}

/* Every white picture and beep where the input puts it (the codecs' own
 * delays, as the clean recording's run shows them, aside). */
void judgeMarkerTimes(const std::string& output, const Input& in, Verdict& v)
{
    const MarkerTimes m = markerTimes(output);
    const auto check = [&](const char* what, const std::vector<double>& got, const std::vector<double>& want) {
        if (got.size() != want.size()) {
            fail(v, "markers", std::string(what) + ": " + std::to_string(got.size()) + ", want " +
                                   std::to_string(want.size()));
            return;
        }
        for (size_t i = 0; i < got.size(); ++i)
            if (std::fabs(got[i] - want[i]) > kTolerance)
                fail(v, "markers", std::string(what) + " " + std::to_string(i) + " at " + fixed(got[i]) + " s, want " +
                                       fixed(want[i]) + " s");
    };
    check("white picture", m.flashes, in.flashes);
    check("beep", m.beeps, in.beeps);
}

/* What the row's warnings must be. */
void judgeWarnings(const Row& r, const Input& in, Verdict& v)
{
    const std::vector<std::string>& w = v.warnings;
    const auto holding = [&](const std::string& what) {
        return static_cast<int>(std::count_if(w.begin(), w.end(), [&](const std::string& line) {
            return line.find(what) != std::string::npos;
        }));
    };
    const std::string damaged = std::to_string(in.damaged) + " damaged timestamps were left out.";
    if (r.shape == "clean") {
        if (!w.empty())
            fail(v, "warning", "a warning for a clean recording");
    } else if (r.shape == "damage") {
        if (w.size() != 1 || w[0] != damaged)
            fail(v, "warning", "want the one warning \"" + damaged + "\"");
    } else if (r.shape == "join" || r.shape == "step") {
        if (w.size() != 1 || holding(kJoined) != 1)
            fail(v, "warning", std::string("want one warning line, holding \"") + kJoined + "\"");
    } else if (r.shape == "pause") {
        if (holding("damaged timestamps") || holding(kJoined))
            fail(v, "warning", "a pause told as damage or a join");
    } else if (r.shape == "repeat") {
        /* A PES sent again in a program stream cuts a frame that spans its
         * end: that frame's loss may be told too. */
        const int frames = holding("damaged frame");
        if (holding(kRepeated) > 1 || static_cast<int>(w.size()) - holding(kRepeated) - frames > 0 || frames > 1)
            fail(v, "warning", std::string("want at most one warning line holding \"") + kRepeated +
                                   "\" (and one of damaged frames)");
    } else if (r.shape == "cut") {
        if (w.size() > 1 || (w.size() == 1 && w[0] != damaged))
            fail(v, "warning", "want no warning or \"" + damaged + "\"");
    } else if (isGapShape(r.shape)) {
        judgeGapWarnings(r, in, v);
    }
}

Verdict judge(const Row& r, const Input& in);

/* A row's files go as soon as it is judged: the whole cross product would
 * fill the disc. A clean row judges the clean recording's own run, which
 * every other row's bound comes from. */
Verdict runRow(const Row& r)
{
    if (r.shape == "clean") {
        Input in;
        in.path = clean(r.codecs).path;
        in.lags = content().lags;
        in.bound = (3 * clean(r.codecs).seconds + kLoadSeconds) * qmtest::kTimeFactor;
        return judge(r, in);
    }
    const Input in = generate(r);
    Verdict v = judge(r, in);
    std::remove(in.path.c_str());
    std::remove((in.path + ".3gp").c_str());
    return v;
}

Verdict judge(const Row& r, const Input& in)
{
    Verdict v;
    v.label = r.label();
    v.bound = in.bound;
    if (!in.problem.empty()) {
        fail(v, "input", in.problem);
        return v;
    }
    const std::string output = in.path + ".3gp";
    qmtest::JobRun run;
    if (r.shape == "clean") {
        const Clean& k = clean(r.codecs);
        run.result.out = k.runText;
        run.result.exitCode = k.exitCode;
        run.seconds = k.seconds;
    } else {
        std::remove(output.c_str());
        run = qmtest::runShippedJob(kJob, in.path, output, in.bound, in.cut);
    }
    v.seconds = run.seconds;
    v.out = run.result.out;
    v.warnings = warningLines(run.result.out);
    if (run.result.signalled) {
        fail(v, "time", "killed after " + fixed(run.seconds, 1) + " s, bound " + fixed(in.bound, 1) + " s");
        return v;
    }
    if (run.result.exitCode != 0) {
        fail(v, "exit", "exit " + std::to_string(run.result.exitCode));
        return v;
    }
    judgeWarnings(r, in, v);
    const Measure m = measure(output, in.lags.size());
    v.video = m.video;
    v.audio = m.audio;
    if (std::fabs(m.video - in.video) > kPicture + 0.001)
        fail(v, "length", "video " + fixed(m.video) + " s, want " + fixed(in.video) + " s");
    if (std::fabs(m.audio - in.audio) > kPicture + 0.001)
        fail(v, "length", "audio " + fixed(m.audio) + " s, want " + fixed(in.audio) + " s");
    if (!in.flashes.empty() || !in.beeps.empty())
        judgeMarkerTimes(output, in, v);
    /* A recording without one of its streams holds markers of one kind:
     * they are checked each where it plays, not by lags. */
    if (isLackingShape(r.shape))
        return v;
    for (size_t i = 0; i < std::max(m.lags.size(), in.lags.size()); ++i)
        v.lags += std::string(i ? " " : "") + (i < m.lags.size() ? fixed(m.lags[i] * 1000, 0) : "-") + "/" +
                  (i < in.lags.size() ? fixed(in.lags[i] * 1000, 0) : "-");
    if (m.lags.size() != in.lags.size()) {
        fail(v, "markers", "markers: " + (m.why.empty() ? std::to_string(m.lags.size()) : m.why) + ", want " +
                               std::to_string(in.lags.size()));
    } else {
        for (size_t i = 0; i < m.lags.size(); ++i)
            if (std::fabs(m.lags[i] - in.lags[i]) > kTolerance)
                fail(v, "markers", "marker " + std::to_string(i) + " lags " + fixed(m.lags[i]) + " s, input " +
                                       fixed(in.lags[i]) + " s");
    }
    return v;
}

/* Runs the rows (QM_DAMAGE_JOBS at a time), prints each one's line, fails
 * each row that does not hold and prints the shape's summary. */
void runRows(const std::string& shape, const std::vector<Row>& all)
{
    const std::vector<Row> rows = select(all);
    std::printf("%s: %zu of %zu rows (%s, seed %" PRIu64 ")\n", shape.c_str(), rows.size(), all.size(),
                g_full ? "all" : "a selection", g_seed);
    /* Each coding's clean recording and run first, one at a time, so that
     * the bounds come from runs on an equally loaded machine. */
    for (const Row& r : rows)
        clean(r.codecs);
    std::vector<Verdict> verdicts(rows.size());
    std::atomic<size_t> next{0};
    std::mutex print;
    const auto work = [&] {
        for (size_t i = next++; i < rows.size(); i = next++) {
            verdicts[i] = runRow(rows[i]);
            const Verdict& v = verdicts[i];
            std::string warnings;
            for (const std::string& w : v.warnings)
                warnings += (warnings.empty() ? "" : " | ") + w.substr(0, 90);
            std::lock_guard<std::mutex> lock(print);
            std::printf("%s %s: %.1f s (bound %.1f), video %.3f, audio %.3f, lags ms %s, %zu warnings%s%s\n",
                        v.problems.empty() ? "ok  " : "FAIL", v.label.c_str(), v.seconds, v.bound, v.video, v.audio,
                        v.lags.c_str(), v.warnings.size(), warnings.empty() ? "" : ": ", warnings.c_str());
            std::fflush(stdout);
        }
    };
    const int jobs = std::max(1, envNumber("QM_DAMAGE_JOBS", 1));
    std::vector<std::thread> threads;
    for (int i = 1; i < jobs; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();

    std::map<std::string, int> byKind;
    int failed = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Verdict& v = verdicts[i];
        if (v.problems.empty())
            continue;
        ++failed;
        for (const std::string& k : v.kinds)
            ++byKind[k];
        std::string text;
        for (const std::string& p : v.problems)
            text += "\n  " + p;
        ADD_FAILURE() << v.label << ":" << text << "\n  run's output:\n" << v.out.substr(0, 2000);
    }
    std::string kinds;
    for (const auto& [k, n] : byKind)
        kinds += " " + k + "=" + std::to_string(n);
    std::printf("%s summary: %zu rows, %d failed%s\n", shape.c_str(), rows.size(), failed, kinds.c_str());
}

class MpegDamage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        readSettings();
        g_dir = new qmtest::TempDir("qm_mpeg_damage");
        ASSERT_FALSE(g_dir->path().empty());
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

/* The oracle itself: each clean recording runs without a warning, keeps
 * its length and its markers. */
TEST_F(MpegDamage, CleanRecordingsHoldTheirLengthsAndMarkers) { runRows("clean", cleanRows()); }

TEST_F(MpegDamage, DamagedTimeStampsAreLeftOutAndCounted) { runRows("damage", damageRows()); }

TEST_F(MpegDamage, JoinedRecordingsPlayBackToBack) { runRows("join", joinRows()); }

TEST_F(MpegDamage, ClocksThatStepBackKeepTheContentInStep) { runRows("step", stepRows()); }

TEST_F(MpegDamage, PausesOfBothStreamsAreKept) { runRows("pause", pauseRows()); }

TEST_F(MpegDamage, RepeatedPacketsKeepTheCleanLengths) { runRows("repeat", repeatRows()); }

TEST_F(MpegDamage, CutsAroundDamageMatchTheCleanCut) { runRows("cut", cutRows()); }

TEST_F(MpegDamage, RecordingsWithoutAStreamKeepTheOthersInStep) { runRows("lacking", lackingRows()); }

TEST_F(MpegDamage, SmallStepsBackWhereTheTransportBeginsAgainAreJoins) { runRows("stepback", stepbackRows()); }

TEST_F(MpegDamage, DropoutsKeepTheInputsTimeLine) { runRows("dropout", dropoutRows()); }

TEST_F(MpegDamage, HolesAnywhereKeepTheInputsTimeLine) { runRows("placed-dropout", placedHoleRows()); }
TEST_F(MpegDamage, RecordingsOfOtherMultiplexersPlayOneAfterAnother) { runRows("pieces", piecesRows()); }

} // namespace
