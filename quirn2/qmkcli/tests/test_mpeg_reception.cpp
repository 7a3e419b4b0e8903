/* Broadcast and disc recordings damaged in reception or on the disc,
 * through a shipped job, generated over the family of their damage. A row
 * names the container, the codings (H.264 or MPEG-2 video; MP2, AC-3 or AAC
 * sound, AAC in transport streams only) and the damage, which the generator
 * makes by editing a clean recording that ffmpeg made of a marker clip:
 * - loss: transport packets of the video PID, of the audio PID or of both
 *   dropped at random (a seeded share of 0.1 %, 1 %, 5 %, or 20 % of the
 *   sound), only in the middle of the file, where a later packet of the
 *   PID shows the loss;
 * - errors: packets of the PID given the transport error flag and a
 *   payload of random bytes;
 * - tei: packets that begin a PES of the PID (one, 1 % or 10 % of them)
 *   given the transport error flag and a high bit of their PTS (and DTS)
 *   flipped: a stamp minutes to hours off, which a reader must not
 *   believe;
 * - cut: bytes taken out of a few PES of one stream of a program stream,
 *   each PES then running into what follows it;
 * - bits: bytes of the payload garbled where the packets stay whole (bit
 *   errors a receiver did not flag): a share of one PID's packets that
 *   neither begin a PES nor carry an adaptation field, or the middle of a
 *   few PES of one stream of a program stream.
 * Every row must end with status 0, each track lasting the content's length,
 * and say one line for each damaged stream, "The input's video has N
 * damaged packet(s) ..." or "The input's audio ...", where N counts the
 * stream's PES the damage touched (a loss counts against the PES open when
 * the next packet of its PID shows it); a clean recording says nothing.
 * Bit errors only the decoder can find: garbled pictures are told as
 * "The input's video has N damaged picture(s) that could not be decoded
 * whole ...", N from 1 to the pictures the garbled bytes reach (those
 * garbled and the ones predicted from them, up to the next key picture);
 * garbled sound as "The
 * input's audio has N damaged frame(s) that could not be decoded whole
 * ...", N from 1 to the frames garbled, where the coding lets the decoder
 * find it (AC-3's check sums, AAC's syntax); an MPEG audio frame without a
 * check sum may pass as whole. Nothing else is said.
 *
 * QM_RECEPTION_FULL=1 runs every row; otherwise a seeded selection covers
 * every value of every dimension (QM_RECEPTION_SEED sets the seed, which
 * also draws the damage). QM_RECEPTION_ROWS (an extended regular
 * expression) runs only the rows whose line it matches. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "QM_JobFiles.h"
#include "QM_Markers.h"
#include "QM_MpegRows.h"
#include "QM_MpegStreams.h"
#include "QM_ProbeTimes.h"
#include "QM_TestSupport.h"

namespace {

const char* const kJob = "3gppr6_singlerate";
constexpr double kSeconds = 4;
const std::vector<double> kMarkers = {1.2, 2.8};
/* A track may end a coded picture (the job codes 15 a second) or a sound
 * frame from the content's end. */
constexpr double kLengthTolerance = 0.12;

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

using Codecs = qmtest::MpegCodings;
const std::vector<Codecs>& kCodecs = qmtest::mpegRecordingCodings();

struct Row {
    Codecs codecs{true, "h264", "mp2"};
    std::string damage;  // "clean", "loss", "errors", "tei", "cut" or "bits"
    std::string streams; // "v", "a" or "av"
    double share = 0;    // of the PID's packets (loss, errors), of its PES (tei: 0 for one)
    qmtest::RowDims dims;

    std::string label() const { return qmtest::rowLabel(damage, dims); }
    std::string fileName() const { return qmtest::rowFileName(label()); }
};

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    auto add = [&](const Codecs& c, const std::string& damage, const std::string& streams, double share) {
        Row r;
        r.codecs = c;
        r.damage = damage;
        r.streams = streams;
        r.share = share;
        r.dims = qmtest::codingDims(c);
        if (damage != "clean") {
            r.dims.push_back({"damage", damage});
            r.dims.push_back({"streams", streams});
        }
        if (share > 0) {
            char text[32];
            snprintf(text, sizeof text, "%g%%", share * 100);
            r.dims.push_back({"share", text});
        } else if (damage == "tei") {
            r.dims.push_back({"share", "one"});
        }
        rows.push_back(r);
    };
    for (const Codecs& c : kCodecs) {
        add(c, "clean", "", 0);
        for (const char* s : {"v", "a"})
            add(c, "bits", s, c.ts ? 0.01 : 0);
        if (!c.ts) {
            for (const char* s : {"v", "a"})
                add(c, "cut", s, 0);
            continue;
        }
        for (const char* s : {"v", "a", "av"})
            for (double share : {0.001, 0.01, 0.05})
                add(c, "loss", s, share);
        add(c, "loss", "a", 0.2);
        for (const char* s : {"v", "a"})
            add(c, "errors", s, 0.01);
        for (const char* s : {"v", "a"})
            for (double share : {0.0, 0.01, 0.1})
                add(c, "tei", s, share);
    }
    return rows;
}

uint64_t g_seed = 20261217;

using qmtest::nextRandom;

/* In a seeded order, greedily the row that covers the most values not yet
 * covered, until every value of every dimension is. */
std::vector<Row> selection()
{
    std::vector<Row> all = allRows();
    const char* full = std::getenv("QM_RECEPTION_FULL");
    if (full && *full && std::string(full) != "0")
        return all;
    uint64_t state = g_seed ^ 0x5DEECE66Dull;
    qmtest::seededShuffle(all, state);
    /* A clean row of each container is always run: silence is half of it. */
    std::vector<Row> chosen;
    std::set<std::pair<std::string, std::string>> covered;
    for (bool ts : {true, false})
        for (const Row& r : all)
            if (r.damage == "clean" && r.codecs.ts == ts) {
                chosen.push_back(r);
                covered.insert(r.dims.begin(), r.dims.end());
                break;
            }
    const std::vector<Row> rest =
        qmtest::coverGreedily(all, covered, [](const Row& r) { return r.damage != "clean"; });
    chosen.insert(chosen.end(), rest.begin(), rest.end());
    return chosen;
}

/* ---- The damage, and the count each stream's line must say --------------- */

struct Damaged {
    std::string bytes;
    int64_t video = 0, audio = 0; // the PES of each stream the damage touched
    std::vector<size_t> garbled;  // bits: the file positions of the bytes garbled
    /* loss, errors, tei: each PES counted, its kind ('v' or 'a') and where
     * its first packet is in the clean file. */
    std::vector<std::pair<char, size_t>> touchedAt;
};

struct TsPids {
    int video = -1, audio = -1;
};

TsPids tsPids(const std::string& ts)
{
    TsPids p;
    for (const qmtest::PesStamp& s : qmtest::pesStamps(ts)) {
        if (s.kind == 'v' && p.video < 0)
            p.video = s.pid;
        if (s.kind == 'a' && p.audio < 0)
            p.audio = s.pid;
    }
    return p;
}

/* Drops (loss) or flags and garbles (errors) a share of the packets that
 * carry payload of the PIDs between a tenth and nine tenths of the file
 * (at least one), or flags those that begin a PES there and flips a high
 * bit of its time stamps (tei), and counts per PID the PES a damaged packet belongs to as a reader of
 * the counters sees it: a packet lost, or one in error, damages the PES
 * open when the next packet of its PID with payload arrives (one that
 * begins a PES shows the loss before it begins). */
Damaged damageTransport(const std::string& ts, const Row& r, uint64_t seed)
{
    const TsPids pids = tsPids(ts);
    const size_t packets = ts.size() / qmtest::kTsPacket;
    std::map<int, std::set<int64_t>> touched; // by PID: the serials of the PES damaged
    std::map<int, int64_t> serial;             // by PID: the PES begun
    std::map<int, bool> pending;               // by PID: damage the next packet shows
    std::map<int, size_t> begun;               // by PID: where the PES begun starts
    Damaged d;
    uint64_t state = seed;
    auto packetAt = [&](size_t i) { return reinterpret_cast<const unsigned char*>(ts.data()) + i * qmtest::kTsPacket; };
    /* The share of each PID's packets, at least one, drawn from those in
     * the middle that carry payload (a packet of the adaptation field
     * alone steps no counter: its loss shows nowhere). */
    std::set<size_t> hits;
    for (int pid : {pids.video, pids.audio}) {
        if (r.streams.find(pid == pids.video ? 'v' : 'a') == std::string::npos)
            continue;
        std::vector<size_t> eligible;
        for (size_t i = packets / 10; i < packets * 9 / 10; ++i) {
            const unsigned char* p = packetAt(i);
            if (((p[1] & 0x1F) << 8 | p[2]) == pid && (p[3] & 0x10) && (r.damage != "tei" || (p[1] & 0x40)))
                eligible.push_back(i);
        }
        const size_t want = std::max<size_t>(1, static_cast<size_t>(std::lround(r.share * eligible.size())));
        for (size_t k = eligible.size(); k > 1; --k)
            std::swap(eligible[k - 1], eligible[nextRandom(state) % k]);
        hits.insert(eligible.begin(), eligible.begin() + static_cast<std::ptrdiff_t>(std::min(want, eligible.size())));
    }
    for (size_t i = 0; i < packets; ++i) {
        const unsigned char* p = packetAt(i);
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const bool payload = (p[3] & 0x10) != 0;
        if (hits.count(i)) {
            pending[pid] = true;
            if (r.damage == "tei") {
                std::string packet(reinterpret_cast<const char*>(p), qmtest::kTsPacket);
                packet[1] = static_cast<char>(packet[1] | 0x80);
                unsigned char* b = reinterpret_cast<unsigned char*>(&packet[0]);
                const size_t header = 4 + ((b[3] & 0x20) ? 1 + b[4] : 0);
                /* One of the 33 bits from the 21st up: 23 s to 26 h off. */
                const int64_t bit = int64_t(1) << (20 + nextRandom(state) % 13);
                if (header + 19 <= qmtest::kTsPacket && (b[header + 7] & 0x80)) {
                    qmtest::writeMpegTime(b + header + 9, qmtest::readMpegTime(b + header + 9) ^ bit);
                    if (b[header + 7] & 0x40)
                        qmtest::writeMpegTime(b + header + 14, qmtest::readMpegTime(b + header + 14) ^ bit);
                }
                d.bytes += packet;
            } else if (r.damage == "errors") {
                std::string packet(reinterpret_cast<const char*>(p), qmtest::kTsPacket);
                packet[1] = static_cast<char>(packet[1] | 0x80);
                packet[3] = static_cast<char>((packet[3] & 0x0F) | 0x10); /* payload only */
                for (size_t k = 4; k < qmtest::kTsPacket; ++k)
                    packet[k] = static_cast<char>(nextRandom(state));
                d.bytes += packet;
            }
            continue;
        }
        if (pending[pid] && payload) {
            if (touched[pid].insert(serial[pid]).second)
                d.touchedAt.emplace_back(pid == pids.video ? 'v' : 'a', begun[pid]);
            pending[pid] = false;
        }
        if (p[1] & 0x40) {
            ++serial[pid];
            begun[pid] = i * qmtest::kTsPacket;
        }
        d.bytes.append(reinterpret_cast<const char*>(p), qmtest::kTsPacket);
    }
    d.video = static_cast<int64_t>(touched[pids.video].size());
    d.audio = static_cast<int64_t>(touched[pids.audio].size());
    return d;
}

/* Three PES of the stream of over 400 bytes, a second apart in the middle
 * of the program stream (at 30, 50 and 70 % of them). */
std::vector<qmtest::PesStamp> middlePes(const std::string& ps, char kind)
{
    std::vector<qmtest::PesStamp> list;
    for (const qmtest::PesStamp& s : qmtest::pesStamps(ps))
        if (s.kind == kind && s.end - s.header > 400)
            list.push_back(s);
    std::vector<qmtest::PesStamp> chosen;
    for (double where : {0.3, 0.5, 0.7})
        chosen.push_back(list[static_cast<size_t>(where * static_cast<double>(list.size()))]);
    return chosen;
}

/* Takes 150 bytes out of the payload of three PES of the stream, a second
 * apart in the middle of the program stream. */
Damaged cutProgramStream(const std::string& ps, const Row& r)
{
    std::vector<size_t> cuts;
    for (const qmtest::PesStamp& s : middlePes(ps, r.streams[0]))
        cuts.push_back(s.header + 200);
    Damaged d;
    d.bytes = ps;
    for (auto c = cuts.rbegin(); c != cuts.rend(); ++c)
        d.bytes.erase(*c, 150);
    (r.streams[0] == 'v' ? d.video : d.audio) = static_cast<int64_t>(cuts.size());
    return d;
}

/* Garbles 8 bytes of the payload of a share of the PID's packets (at least
 * three) between a tenth and nine tenths of the file, of those that carry
 * payload alone and begin no PES: the packets, their counters and every
 * PES header stay whole. Counts the PES garbled. */
Damaged garbleTransport(const std::string& ts, const Row& r, uint64_t seed)
{
    const TsPids pids = tsPids(ts);
    const int pid = r.streams == "v" ? pids.video : pids.audio;
    const size_t packets = ts.size() / qmtest::kTsPacket;
    Damaged d;
    d.bytes = ts;
    auto packetAt = [&](size_t i) { return reinterpret_cast<unsigned char*>(&d.bytes[i * qmtest::kTsPacket]); };
    std::vector<size_t> eligible;
    for (size_t i = packets / 10; i < packets * 9 / 10; ++i) {
        const unsigned char* p = packetAt(i);
        if (((p[1] & 0x1F) << 8 | p[2]) == pid && (p[3] & 0x30) == 0x10 && !(p[1] & 0x40))
            eligible.push_back(i);
    }
    uint64_t state = seed;
    const size_t want = std::max<size_t>(3, static_cast<size_t>(std::lround(r.share * eligible.size())));
    for (size_t k = eligible.size(); k > 1; --k)
        std::swap(eligible[k - 1], eligible[nextRandom(state) % k]);
    const std::set<size_t> hits(eligible.begin(),
                                eligible.begin() + static_cast<std::ptrdiff_t>(std::min(want, eligible.size())));
    std::set<int64_t> touched;
    int64_t serial = 0;
    for (size_t i = 0; i < packets; ++i) {
        unsigned char* p = packetAt(i);
        if (((p[1] & 0x1F) << 8 | p[2]) != pid)
            continue;
        if (p[1] & 0x40)
            ++serial;
        if (!hits.count(i))
            continue;
        touched.insert(serial);
        for (int k = 0; k < 8; ++k) {
            const unsigned char x = static_cast<unsigned char>(1 + nextRandom(state) % 255);
            const size_t at = 4 + nextRandom(state) % (qmtest::kTsPacket - 4);
            p[at] ^= x;
            d.garbled.push_back(i * qmtest::kTsPacket + at);
        }
    }
    (r.streams == "v" ? d.video : d.audio) = static_cast<int64_t>(touched.size());
    return d;
}

/* Garbles 8 bytes in the middle of the payload of three PES of the stream,
 * a second apart in the middle of the program stream. */
Damaged garbleProgramStream(const std::string& ps, const Row& r, uint64_t seed)
{
    Damaged d;
    d.bytes = ps;
    uint64_t state = seed;
    for (const qmtest::PesStamp& s : middlePes(ps, r.streams[0])) {
        const size_t from = s.header + 100, span = s.end - s.header - 200;
        for (int k = 0; k < 8; ++k) {
            const char x = static_cast<char>(1 + nextRandom(state) % 255);
            const size_t at = from + nextRandom(state) % span;
            d.bytes[at] ^= x;
            d.garbled.push_back(at);
        }
    }
    (r.streams[0] == 'v' ? d.video : d.audio) = 3;
    return d;
}

/* The pictures garbled bytes can damage, by ffprobe's packets of the file
 * in decoding order: the picture whose packet holds a byte (in a program
 * stream also the one before, whose end its PES may hold), every picture
 * after it up to the next key picture, which are predicted from it, and
 * that key picture and the two after it (B pictures of an open group may
 * refer back across it). */
int64_t pictureReach(const std::string& path, const std::vector<size_t>& garbled, bool programStream)
{
    const qmtest::CommandResult r = qmtest::run(
        "ffprobe -v error -select_streams v -show_entries packet=pos,flags -of csv=p=0 '" + path + "' 2>&1");
    std::vector<long long> pos;
    std::vector<bool> key;
    size_t from = 0;
    while (from < r.out.size()) {
        size_t end = r.out.find('\n', from);
        if (end == std::string::npos)
            end = r.out.size();
        const std::string line = r.out.substr(from, end - from);
        from = end + 1;
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        char* stop = nullptr;
        const long long at = std::strtoll(line.c_str(), &stop, 10);
        pos.push_back(stop == line.c_str() ? -1 : at);
        key.push_back(line.find('K', comma) != std::string::npos);
    }
    std::set<size_t> reach;
    for (size_t g : garbled) {
        size_t holder = pos.size();
        for (size_t i = 0; i < pos.size(); ++i)
            if (pos[i] >= 0 && static_cast<size_t>(pos[i]) <= g)
                holder = i;
        if (holder == pos.size())
            continue;
        size_t next = holder + 1;
        while (next < pos.size() && !key[next])
            ++next;
        for (size_t i = programStream && holder > 0 ? holder - 1 : holder; i < std::min(pos.size(), next + 3); ++i)
            reach.insert(i);
    }
    return static_cast<int64_t>(reach.size());
}

std::string countLine(const std::string& kind, int64_t n)
{
    return "The input's " + kind + " has " + std::to_string(n) + " damaged packet" + (n == 1 ? "" : "s") +
           ", lost or garbled in the recording: the " +
           (kind == "video" ? "pictures there were shown as far as the decoder could repair them."
                            : "sound there was played as far as the decoder could read it.");
}

std::vector<std::string> warningLines(const std::string& out)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < out.size()) {
        size_t end = out.find('\n', from);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(from, end - from);
        if (line.find("Warning: ") != std::string::npos)
            lines.push_back(line.substr(line.find("Warning: ") + 9));
        from = end + 1;
    }
    return lines;
}

class Reception : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const char* seed = std::getenv("QM_RECEPTION_SEED");
        if (seed && *seed)
            g_seed = std::strtoull(seed, nullptr, 10);
        g_dir = new qmtest::TempDir("qm_reception");
        qmtest::run(qmtest::markerSourceCommand(at("source.mkv"), kSeconds, kMarkers) + " 2>&1");
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

/* The clean recording of a coding, made once. */
const std::string& cleanRecording(const Codecs& c)
{
    static std::map<std::string, std::string> made;
    std::string& clean = made[c.name()];
    if (clean.empty()) {
        const std::string path = at("clean_" + c.name() + c.recordingExtension());
        qmtest::run("ffmpeg -v error -nostdin -y -i '" + at("source.mkv") + "' " + c.recordingArgs() + " '" + path +
                    "' 2>&1");
        clean = qmtest::readFile(path);
    }
    return clean;
}

/* The largest audio packet ffprobe reads from the file, bytes. */
long largestAudioPacket(const std::string& path)
{
    const qmtest::CommandResult r =
        qmtest::run("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 '" + path + "' 2>&1");
    const std::vector<double> sizes = qmtest::numbers(r.out);
    return sizes.empty() ? 0 : static_cast<long>(*std::max_element(sizes.begin(), sizes.end()));
}

TEST_F(Reception, EachDamagedStreamIsToldWithItsCountAndACleanRecordingSaysNothing)
{
    ASSERT_FALSE(g_dir->path().empty());
    printf("seed %llu (QM_RECEPTION_SEED)\n", static_cast<unsigned long long>(g_seed));
    const char* only = std::getenv("QM_RECEPTION_ROWS");
    int rowIndex = 0;
    for (const Row& r : selection()) {
        ++rowIndex;
        /* The rows left out keep their place, so each row's damage stays
         * what its seed draws in a whole run. */
        if (only && *only && !std::regex_search(r.label(), std::regex(only, std::regex::extended)))
            continue;
        const Codecs& c = r.codecs;
        const std::string& clean = cleanRecording(c);
        ASSERT_FALSE(clean.empty()) << c.name();
        Damaged d;
        if (r.damage == "clean")
            d.bytes = clean;
        else if (r.damage == "cut")
            d = cutProgramStream(clean, r);
        else if (r.damage == "bits" && c.ts)
            d = garbleTransport(clean, r, g_seed + static_cast<uint64_t>(rowIndex) * 7919);
        else if (r.damage == "bits")
            d = garbleProgramStream(clean, r, g_seed + static_cast<uint64_t>(rowIndex) * 7919);
        else
            d = damageTransport(clean, r, g_seed + static_cast<uint64_t>(rowIndex) * 7919);
        const std::string input = at(r.fileName() + c.recordingExtension());
        ASSERT_TRUE(qmtest::writeFile(input, d.bytes));
        const std::string output = input + ".3gp";
        const qmtest::JobRun run = qmtest::runShippedJob(kJob, input, output, 600);
        const std::vector<std::string> warnings = warningLines(run.result.out);
        const double video = qmtest::streamDuration(output, 'v'), audio = qmtest::streamDuration(output, 'a');
        std::string said;
        for (const std::string& w : warnings)
            said += " | " + w;
        printf("%s: %.1f s, video %.3f s, audio %.3f s, damaged PES %lld video %lld audio%s\n", r.label().c_str(),
               run.seconds, video, audio, static_cast<long long>(d.video), static_cast<long long>(d.audio),
               said.c_str());
        const std::string where = r.label() + "\n" + run.result.out;
        EXPECT_EQ(0, run.result.exitCode) << where;
        EXPECT_NEAR(kSeconds, video, kLengthTolerance) << where;
        EXPECT_NEAR(kSeconds, audio, kLengthTolerance) << where;
        if (r.damage == "clean") {
            EXPECT_TRUE(warnings.empty()) << where;
            const std::vector<double> lags = qmtest::markerLags(output, kMarkers.size());
            ASSERT_EQ(kMarkers.size(), lags.size()) << where;
            for (double lag : lags)
                EXPECT_LT(std::fabs(lag), 0.05) << where;
            continue;
        }
        if (r.damage == "bits") {
            /* What the decoder found: garbled pictures and AC-3 or AAC
             * sound always, within what was garbled. */
            const bool video = r.streams == "v";
            /* A transport packet lies in one PES, a picture's; a program
             * stream's PES can hold the end of a picture and the next's
             * start. A transport packet of sound can hold parts of two
             * frames, a program stream's PES of sound parts of four. */
            const int64_t garbled = video ? pictureReach(input, d.garbled, !c.ts) : d.audio * (c.ts ? 2 : 4);
            ASSERT_GT(garbled, 0) << where;
            EXPECT_LE(warnings.size(), 1u) << where;
            if (video || std::string(c.audio) != "mp2") {
                EXPECT_EQ(1u, warnings.size()) << where;
            }
            for (const std::string& w : warnings) {
                long long n = 0;
                char rest[200] = "";
                const int got = std::sscanf(w.c_str(),
                                            video ? "The input's video has %lld damaged picture%199[^\n]"
                                                  : "The input's audio has %lld damaged frame%199[^\n]",
                                            &n, rest);
                ASSERT_EQ(2, got) << where;
                EXPECT_GE(n, 1) << where;
                EXPECT_LE(n, garbled) << where;
                const std::string plural = n == 1 ? "" : "s";
                EXPECT_EQ(w, std::string(video ? "The input's video has " : "The input's audio has ") +
                                 std::to_string(n) +
                                 (video ? " damaged picture" + plural + " that could not be decoded whole: " +
                                              (n == 1 ? "it was" : "they were") + " shown as far as the decoder could repair " +
                                              (n == 1 ? "it." : "them.")
                                        : " damaged frame" + plural +
                                              " that could not be decoded whole: the sound there was played as far "
                                              "as the decoder could read it."))
                    << where;
            }
            continue;
        }
        /* Each stream the damage touched is told with its count, and
         * nothing else is said. */
        std::vector<std::string> want;
        if (d.video > 0)
            want.push_back(countLine("video", d.video));
        if (d.audio > 0)
            want.push_back(countLine("audio", d.audio));
        EXPECT_FALSE(want.empty()) << where;
        EXPECT_EQ(want, warnings) << where;
    }
}


/* A transport packet lost inside an AAC frame leaves its header to take
 * bytes of the next frame, and bytes there that read as a frame header
 * whose length runs past the file's end take every frame after them into
 * one that cannot be decoded (ffmpeg's own reading loses them too).
 * The sound keeps its length, the rest silence, and the loss is told. */
TEST_F(Reception, ASoundWhoseLastFramesALostPacketSwallowedKeepsItsLength)
{
    ASSERT_FALSE(g_dir->path().empty());
    for (const Codecs& c : kCodecs) {
        if (!c.ts || std::string(c.audio) != "aac")
            continue;
        std::string bytes = cleanRecording(c);
        ASSERT_FALSE(bytes.empty()) << c.name();
        std::vector<qmtest::PesStamp> sound;
        for (const qmtest::PesStamp& s : qmtest::pesStamps(bytes))
            if (s.kind == 'a')
                sound.push_back(s);
        ASSERT_GT(sound.size(), 40u) << c.name();
        /* Some 16 frames (a third of a second) before the end: a false
         * header of the largest length (8191 bytes) reaches past it. */
        const qmtest::PesStamp& damaged = sound[sound.size() - 17];
        const qmtest::PesStamp& after = sound[sound.size() - 16];
        unsigned char* b = reinterpret_cast<unsigned char*>(&bytes[0]);
        const auto pidOf = [&](size_t at) { return (b[at + 1] & 0x1F) << 8 | b[at + 2]; };
        const auto payloadOf = [&](size_t at) {
            return at + 4 + ((b[at + 3] & 0x20) ? 1 + b[at + 4] : 0);
        };
        /* The frame's second transport packet is lost: its PES runs short. */
        size_t lost = damaged.unit + qmtest::kTsPacket;
        while (lost < after.unit && pidOf(lost) != damaged.pid)
            lost += qmtest::kTsPacket;
        ASSERT_LT(lost, after.unit) << c.name();
        ASSERT_TRUE(b[lost + 3] & 0x10) << c.name();
        const size_t lostBytes = lost + qmtest::kTsPacket - payloadOf(lost);
        /* A frame header read from a frame's PES takes as many bytes of the
         * next one as the lost packet held: the search for the next header
         * begins that far into the next frame, where the false one is put
         * (the next frame's own header, its length 8191). */
        std::vector<size_t> es; // the next frame's bytes, where the file holds them
        for (size_t at = after.unit; at + qmtest::kTsPacket <= bytes.size() && es.size() < lostBytes + 7;
             at += qmtest::kTsPacket) {
            if (pidOf(at) != after.pid || !(b[at + 3] & 0x10))
                continue;
            size_t from = payloadOf(at);
            if (at == after.unit)
                from = after.header + 9 + b[after.header + 8];
            for (size_t k = from; k < at + qmtest::kTsPacket; ++k)
                es.push_back(k);
        }
        ASSERT_GE(es.size(), lostBytes + 7) << c.name();
        ASSERT_EQ(0xFF, b[es[0]]) << c.name();
        ASSERT_EQ(0xF0, b[es[1]] & 0xF6) << c.name();
        unsigned char fake[7];
        for (int k = 0; k < 7; ++k)
            fake[k] = b[es[static_cast<size_t>(k)]];
        constexpr int kLength = 8191;
        fake[3] = static_cast<unsigned char>((fake[3] & 0xFC) | (kLength >> 11));
        fake[4] = static_cast<unsigned char>((kLength >> 3) & 0xFF);
        fake[5] = static_cast<unsigned char>(((kLength & 7) << 5) | (fake[5] & 0x1F));
        for (size_t k = 0; k < 7; ++k)
            b[es[lostBytes + k]] = fake[k];
        bytes.erase(lost, qmtest::kTsPacket);

        const std::string input = at("swallowed_" + c.name() + c.recordingExtension());
        ASSERT_TRUE(qmtest::writeFile(input, bytes));
        /* The damage is the one meant: ffmpeg's reading of the file gives a
         * packet of the false length's order. */
        EXPECT_GT(largestAudioPacket(input), 4000) << c.name();
        const std::string output = input + ".3gp";
        const qmtest::JobRun run = qmtest::runShippedJob(kJob, input, output, 600);
        const std::string where = c.name() + "\n" + run.result.out;
        EXPECT_EQ(0, run.result.exitCode) << where;
        EXPECT_NEAR(kSeconds, qmtest::streamDuration(output, 'v'), kLengthTolerance) << where;
        EXPECT_NEAR(kSeconds, qmtest::streamDuration(output, 'a'), kLengthTolerance) << where;
        EXPECT_EQ(std::vector<std::string>{countLine("audio", 1)}, warningLines(run.result.out)) << where;
    }
}


/* A job of two passes tells the damage as a single pass does once its
 * second pass has read the input, and keeps the lengths. */
TEST_F(Reception, ASecondPassTellsTheDamage)
{
    ASSERT_FALSE(g_dir->path().empty());
    const Codecs c{true, "h264", "mp2"};
    const std::string& clean = cleanRecording(c);
    ASSERT_FALSE(clean.empty());
    Row r;
    r.codecs = c;
    r.damage = "loss";
    r.streams = "av";
    r.share = 0.01;
    const Damaged d = damageTransport(clean, r, g_seed);
    ASSERT_GT(d.video, 0);
    ASSERT_GT(d.audio, 0);
    const std::string input = at("two_pass_loss.ts");
    ASSERT_TRUE(qmtest::writeFile(input, d.bytes));
    std::string text = qmtest::readFile(std::string("defaults/") + kJob + ".xml");
    const std::string one = "<numberOfPass>1</numberOfPass>";
    ASSERT_NE(std::string::npos, text.find(one));
    text.replace(text.find(one), one.size(), "<numberOfPass>2</numberOfPass>");
    const std::string job = at("two_pass.xml");
    ASSERT_TRUE(qmtest::writeFile(job, text));
    const std::string output = input + ".3gp";
    const qmtest::CommandResult run =
        qmtest::run("timeout -s KILL 600 ./qmkcli -j '" + job + "' -i '" + input + "' -o '" + output + "' -batch 2>&1");
    EXPECT_EQ(0, run.exitCode) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("[batch]progress=100\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Encoding done.")) << run.out;
    EXPECT_NEAR(kSeconds, qmtest::streamDuration(output, 'v'), kLengthTolerance) << run.out;
    EXPECT_NEAR(kSeconds, qmtest::streamDuration(output, 'a'), kLengthTolerance) << run.out;
    EXPECT_EQ((std::vector<std::string>{countLine("video", d.video), countLine("audio", d.audio)}),
              warningLines(run.out))
        << run.out;
}


/* A cut of a recording with loss all along tells the damage inside the
 * cut, not that of the file after it: at least the damaged PES well inside
 * its range, at most those near it (the run reads from the picture it
 * decodes from, a little before, and the demuxer a little past its end). */
TEST_F(Reception, ACutTellsTheDamageInsideIt)
{
    ASSERT_FALSE(g_dir->path().empty());
    constexpr double kLong = 30, kFrom = 10, kTo = 16;
    const std::string source = at("cut_source.mkv");
    qmtest::run(qmtest::markerSourceCommand(source, kLong, {5, 25}) + " 2>&1");
    const Codecs c{true, "h264", "mp2"};
    const std::string cleanPath = at("cut_clean.ts");
    qmtest::run("ffmpeg -v error -nostdin -y -i '" + source + "' " + c.recordingArgs() + " '" + cleanPath + "' 2>&1");
    const std::string clean = qmtest::readFile(cleanPath);
    ASSERT_FALSE(clean.empty());
    Row r;
    r.codecs = c;
    r.damage = "loss";
    r.streams = "av";
    r.share = 0.01;
    const Damaged d = damageTransport(clean, r, g_seed);
    printf("seed %llu: damaged PES %lld video %lld audio\n", static_cast<unsigned long long>(g_seed),
           static_cast<long long>(d.video), static_cast<long long>(d.audio));
    ASSERT_GT(d.video, 0);
    ASSERT_GT(d.audio, 0);
    const std::string input = at("cut_loss.ts");
    ASSERT_TRUE(qmtest::writeFile(input, d.bytes));

    /* Each damaged PES's time on the file's line, from its stamp. */
    const std::vector<qmtest::PesStamp> stamps = qmtest::pesStamps(clean);
    ASSERT_FALSE(stamps.empty());
    int64_t zero = INT64_MAX;
    std::map<size_t, int64_t> ptsAt;
    for (const qmtest::PesStamp& s : stamps) {
        zero = std::min(zero, s.pts);
        ptsAt[s.unit] = s.pts;
    }
    auto within = [&](char kind, double from, double to) {
        int64_t n = 0;
        for (const auto& [k, unit] : d.touchedAt) {
            const auto s = ptsAt.find(unit);
            const double t = s == ptsAt.end() ? -1 : static_cast<double>(s->second - zero) / 90000;
            if (k == kind && t >= from && t <= to)
                ++n;
        }
        return n;
    };

    const qmtest::JobRun whole = qmtest::runShippedJob(kJob, input, input + ".whole.3gp", 600);
    EXPECT_EQ(0, whole.result.exitCode) << whole.result.out;
    EXPECT_EQ((std::vector<std::string>{countLine("video", d.video), countLine("audio", d.audio)}),
              warningLines(whole.result.out))
        << whole.result.out;

    const std::string output = input + ".cut.3gp";
    const qmtest::JobRun cut = qmtest::runShippedJob(kJob, input, output, 600,
                                                     "-st " + std::to_string(kFrom) + " -et " + std::to_string(kTo));
    ASSERT_EQ(0, cut.result.exitCode) << cut.result.out;
    EXPECT_NEAR(kTo - kFrom, qmtest::streamDuration(output, 'v'), kLengthTolerance) << cut.result.out;
    EXPECT_NEAR(kTo - kFrom, qmtest::streamDuration(output, 'a'), kLengthTolerance) << cut.result.out;
    const std::vector<std::string> warnings = warningLines(cut.result.out);
    for (const char* kind : {"video", "audio"}) {
        long long told = 0;
        for (const std::string& w : warnings)
            if (w.rfind(std::string("The input's ") + kind + " has ", 0) == 0)
                told = std::atoll(w.c_str() + std::string("The input's ").size() + std::string(kind).size() + 5);
        const int64_t least = within(kind[0], kFrom + 0.5, kTo - 0.5), most = within(kind[0], kFrom - 4, kTo + 3);
        printf("cut %.0f-%.0f s: %s told %lld, damaged PES %lld well inside, %lld near, %lld in the file\n", kFrom,
               kTo, kind, told, static_cast<long long>(least), static_cast<long long>(most),
               static_cast<long long>(kind[0] == 'v' ? d.video : d.audio));
        EXPECT_GE(told, least) << kind << "\n" << cut.result.out;
        EXPECT_LE(told, most) << kind << "\n" << cut.result.out;
    }
}


/* The tags of an FLV file: each one's place and type (8 sound, 9
 * pictures), by their sizes. */
std::vector<std::pair<size_t, int>> flvTags(const std::string& flv)
{
    std::vector<std::pair<size_t, int>> tags;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(flv.data());
    if (flv.size() < 13 || flv.compare(0, 3, "FLV") != 0)
        return tags;
    size_t at = (size_t(b[5]) << 24 | size_t(b[6]) << 16 | size_t(b[7]) << 8 | b[8]) + 4;
    while (at + 11 <= flv.size()) {
        const size_t size = size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
        tags.emplace_back(at, b[at] & 0x1F);
        at += 11 + size + 4;
    }
    return tags;
}

/* An EBML element's size (or ID) at b[at]: its value and its length in
 * bytes; 0 bytes where it is none. */
std::pair<uint64_t, size_t> ebmlNumber(const std::string& b, size_t at)
{
    if (at >= b.size() || !b[at])
        return {0, 0};
    const unsigned char first = static_cast<unsigned char>(b[at]);
    size_t n = 1;
    while (!(first & (0x80 >> (n - 1))))
        ++n;
    if (at + n > b.size())
        return {0, 0};
    uint64_t v = first & ((0x80u >> (n - 1)) - 1);
    for (size_t k = 1; k < n; ++k)
        v = v << 8 | static_cast<unsigned char>(b[at + k]);
    return {v, n};
}

/* Moves the time code of the Matroska cluster in the middle of the file
 * ahead by ms: false where it has no room for it. */
bool moveMiddleCluster(std::string& mkv, uint64_t ms)
{
    const std::string id("\x1F\x43\xB6\x75", 4);
    std::vector<size_t> clusters;
    for (size_t at = mkv.find(id); at != std::string::npos; at = mkv.find(id, at + 4))
        clusters.push_back(at);
    if (clusters.size() < 5)
        return false;
    size_t at = clusters[clusters.size() / 2] + 4;
    at += ebmlNumber(mkv, at).second;
    if (static_cast<unsigned char>(mkv[at]) == 0xBF) /* its check sum, which a reader leaves unchecked */
        at += 6;
    if (static_cast<unsigned char>(mkv[at]) != 0xE7)
        return false;
    const auto [bytes, n] = ebmlNumber(mkv, at + 1);
    if (n == 0 || bytes > 8 || at + 1 + n + bytes > mkv.size())
        return false;
    uint64_t value = 0;
    for (size_t k = 0; k < bytes; ++k)
        value = value << 8 | static_cast<unsigned char>(mkv[at + 1 + n + k]);
    value += ms;
    if (bytes < 8 && value >> (8 * bytes))
        return false;
    for (size_t k = bytes; k-- > 0; value >>= 8)
        mkv[at + 1 + n + k] = static_cast<char>(value & 0xFF);
    return true;
}

/* Stamps set days ahead of their neighbours in containers whose times no
 * clock of the file checks: an FLV tag of the pictures or of the sound in
 * the middle of the file whose extended timestamp byte is 0xFF (49.7 days
 * ahead), and a Matroska cluster in the middle whose time code is ten days
 * ahead (the file made to begin at 100000 s, so that its time codes have
 * the room). The stamps are put back between their neighbours: every track
 * lasts the content's length, and the one line says how many stamps were
 * damaged, as many as ffprobe reads days after the file's first. The
 * run's time is printed beside the clean file's. */
TEST_F(Reception, AStampDaysAheadOfItsNeighboursIsPutBackAndTold)
{
    ASSERT_FALSE(g_dir->path().empty());
    struct Case {
        const char* name;
        const char* args;
        const char* extension;
        int flvTag; /* 9 pictures, 8 sound; 0: a Matroska cluster */
    };
    const char* const flv = "-c:v libx264 -preset ultrafast -g 15 -c:a aac -b:a 96k -f flv";
    const char* const mkv = "-c:v libx264 -preset ultrafast -g 5 -c:a aac -b:a 96k -cluster_time_limit 400 "
                            "-output_ts_offset 100000 -f matroska";
    const Case cases[] = {{"flv_video", flv, ".flv", 9}, {"flv_audio", flv, ".flv", 8}, {"mkv_cluster", mkv, ".mkv", 0}};
    for (const Case& c : cases) {
        const std::string clean = at(std::string("stamps_clean_") + c.name + c.extension);
        const qmtest::CommandResult made = qmtest::run("ffmpeg -v error -nostdin -y -i '" + at("source.mkv") + "' " +
                                                       c.args + " '" + clean + "' 2>&1");
        ASSERT_EQ(0, made.exitCode) << made.out;
        const qmtest::JobRun plain = qmtest::runShippedJob(kJob, clean, clean + ".3gp", 600);
        EXPECT_EQ(0, plain.result.exitCode) << plain.result.out;
        EXPECT_TRUE(warningLines(plain.result.out).empty()) << plain.result.out;
        std::string bytes = qmtest::readFile(clean);
        if (c.flvTag) {
            std::vector<size_t> of;
            for (const auto& [pos, t] : flvTags(bytes))
                if (t == c.flvTag)
                    of.push_back(pos);
            ASSERT_GT(of.size(), 20u) << c.name;
            bytes[of[of.size() / 2] + 7] = static_cast<char>(0xFF);
        } else {
            ASSERT_TRUE(moveMiddleCluster(bytes, 10 * 86400000ull)) << c.name;
        }
        const std::string name = std::string("stamp_days_ahead_") + c.name;
        const std::string input = at(name + c.extension);
        ASSERT_TRUE(qmtest::writeFile(input, bytes));
        /* The damage as ffprobe reads it: stamps days after the first. */
        const qmtest::CommandResult probed = qmtest::run(
            "ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" + input + "' 2>&1");
        const std::vector<double> stamps = qmtest::numbers(probed.out);
        ASSERT_FALSE(stamps.empty()) << c.name;
        const double first = *std::min_element(stamps.begin(), stamps.end());
        int64_t far = 0;
        for (double t : stamps)
            far += t > first + 2 * 86400;
        ASSERT_GE(far, 1) << probed.out;
        const std::string output = input + ".3gp";
        const qmtest::JobRun run = qmtest::runShippedJob(kJob, input, output, 600);
        const std::vector<std::string> warnings = warningLines(run.result.out);
        const double video = qmtest::streamDuration(output, 'v'), audio = qmtest::streamDuration(output, 'a');
        printf("%s: %.1f s (clean %.1f s), video %.3f s, audio %.3f s\n", name.c_str(), run.seconds, plain.seconds,
               video, audio);
        const std::string where = name + "\n" + run.result.out;
        EXPECT_EQ(0, run.result.exitCode) << where;
        EXPECT_NEAR(kSeconds, video, kLengthTolerance) << where;
        EXPECT_NEAR(kSeconds, audio, kLengthTolerance) << where;
        EXPECT_EQ(std::vector<std::string>{std::to_string(far) + " damaged timestamps were left out."}, warnings)
            << where;
    }
}

} // namespace
