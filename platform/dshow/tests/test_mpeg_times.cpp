// Transport and program streams as recorders leave them, played through
// the graph: a 33-bit clock that wraps during the recording, a PID that no
// table announces appearing late, one damaged time stamp, and true pauses.
// ffmpeg makes the files and ffprobe tells what they hold; the damaged
// files are measured against their undamaged originals.
#include "DS_Graph.h"
#include "DS_GraphCapture.h"
#include "DS_MpegScan.h"
#include "QM_MpegStreams.h"
#include "QM_TestSupport.h"

#include "DS_MpegRecordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

using namespace ds;

namespace {

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

/* The 90 kHz clock's wrap, in seconds. */
const double kWrap = std::ldexp(1.0, 33) / 90000.0;

/* Moving pictures (25/s) and a varying tone, 4 s, written by ffmpeg with
 * the arguments (codecs, container, time offset); made once. */
std::string make(const std::string& name, const std::string& args)
{
    const std::string path = at(name);
    if (!qmtest::readFile(path).empty())
        return path;
    const qmtest::CommandResult r = qmtest::run(
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=176x144:r=25:d=4 -f lavfi -i "
        "\"aevalsrc=0.3*sin(2*PI*(300+200*sin(2*PI*0.7*t))*t):s=48000:d=4\" " +
        args + " '" + path + "' 2>&1");
    EXPECT_EQ(0, r.exitCode) << r.out;
    return path;
}

std::string ts(double offset = 1.4)
{
    return make("ts_" + std::to_string(offset) + ".ts", "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -b:a 128k "
                                                        "-muxdelay 0 -output_ts_offset " + std::to_string(offset) +
                                                            " -f mpegts");
}

std::string ps(double offset = 0.5)
{
    return make("ps_" + std::to_string(offset) + ".mpg",
                "-c:v mpeg2video -q:v 4 -c:a mp2 -b:a 128k -muxdelay 0.5 -output_ts_offset " +
                    std::to_string(offset) + " -f vob");
}

/* A copy of the file with the bytes edited. */
template <class Edit> std::string edited(const std::string& file, const std::string& name, Edit edit)
{
    std::string bytes = qmtest::readFile(file);
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(edit(bytes)) << name;
    const std::string path = at(name);
    EXPECT_TRUE(qmtest::writeFile(path, bytes));
    return path;
}

/* Records the start of every sample and the sound's bytes. */
class Recorder : public DS_Filter {
public:
    struct Pin : DS_InputPin {
        Pin(Recorder* f) : DS_InputPin(f, "In"), m_f(f) {}
        HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override
        {
            return mt && mt->majortype == m_f->major &&
                           (m_f->major == MEDIATYPE_Audio ? mt->subtype == MEDIASUBTYPE_PCM
                                                          : mt->subtype == MEDIASUBTYPE_RGB24)
                       ? S_OK
                       : S_FALSE;
        }
        HRESULT Receive(DS_MediaSample* s) override
        {
            REFERENCE_TIME a = 0, b = 0;
            s->GetTime(&a, &b);
            std::lock_guard<std::mutex> g(m_f->lock);
            m_f->times.push_back(a + m_f->segment);
            m_f->sizes.push_back(s->GetActualDataLength());
            m_f->bytes += s->GetActualDataLength();
            return S_OK;
        }
        HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) override
        {
            m_f->segment = start;
            return S_OK;
        }
        HRESULT EndOfStream() override
        {
            DS_RenderWait::reportEndOfStream(m_f);
            return S_OK;
        }
        Recorder* m_f;
    };
    explicit Recorder(GUID major) : DS_Filter("Recorder"), major(major) { addPin(new Pin(this)); }
    GUID major;
    std::mutex lock;
    std::vector<REFERENCE_TIME> times;
    std::vector<int64_t> sizes; /* each sample's bytes */
    int64_t bytes = 0;
    REFERENCE_TIME segment = 0;
};

struct Played {
    HRESULT rendered = E_FAIL;
    std::vector<REFERENCE_TIME> pictures, sound;
    std::vector<int64_t> soundSizes;
    int64_t soundBytes = 0;
    int soundChannels = 0; /* of the type the sound was connected with */
    int64_t damaged = -1;
    DS_TimeRepairs repairs;
};

/* Plays the file through the graph with both streams recorded, from its
 * start or from a position (100 ns). */
Played play(const std::string& file, REFERENCE_TIME from = 0)
{
    Played p;
    DS_Graph* g = new DS_Graph();
    p.rendered = g->RenderFile(file.c_str(), nullptr);
    if (p.rendered == S_OK && from > 0) {
        EXPECT_EQ(S_OK, g->SetPositions(&from, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    }
    if (p.rendered == S_OK) {
        Recorder* video = new Recorder(MEDIATYPE_Video);
        Recorder* audio = new Recorder(MEDIATYPE_Audio);
        EXPECT_EQ(S_OK, dstest::replaceRenderer(g, "Video Renderer", video, "Video Renderer"));
        EXPECT_EQ(S_OK, dstest::replaceRenderer(g, "Audio Renderer", audio, "Audio Renderer"));
        DS_Pin* in = audio->findPin(PINDIR_INPUT);
        AM_MEDIA_TYPE mt{};
        if (in->ConnectionMediaType(&mt) == S_OK && mt.pbFormat)
            p.soundChannels = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nChannels;
        DS_FreeMediaType(&mt);
        in->Release();
        EXPECT_EQ(S_OK, g->Run());
        long code = 0;
        EXPECT_EQ(S_OK, g->WaitForCompletion(120000, &code)) << file;
        g->Stop();
        for (DS_Filter* f : g->EnumFilters()) {
            p.damaged = std::max(p.damaged, f->timeRepairs().damagedTimestamps);
            f->Release();
        }
        p.repairs = g->timeRepairs();
        p.pictures = video->times;
        p.sound = audio->times;
        p.soundSizes = audio->sizes;
        p.soundBytes = audio->bytes;
        video->Release();
        audio->Release();
    }
    g->Release();
    return p;
}

/* The pictures' presentation times (s) as ffprobe reads them. */
std::vector<double> probedPictures(const std::string& file)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time "
                                                "-of csv=p=0 '" + file + "'");
    std::vector<double> t;
    for (const char* p = r.out.c_str(); *p;) {
        char* end = nullptr;
        const double v = strtod(p, &end);
        if (end == p)
            break;
        t.push_back(v);
        for (p = end; *p == '\n' || *p == ',';)
            ++p;
    }
    return t;
}

/* Where the file's earliest stream starts (s), as ffprobe reads it. */
double probedStart(const std::string& file)
{
    const qmtest::CommandResult r =
        qmtest::run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + file + "'");
    return atof(r.out.c_str());
}

class MpegTimes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_mpeg_times");
        ASSERT_FALSE(g_dir->path().empty());
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

constexpr REFERENCE_TIME kPicture = 400000; /* 25/s */
constexpr int64_t kSoundBytesPerSecond = 48000 * 2; /* mono, 16 bits */

/* The pictures of H.264 (B pictures kept as references too, and interlaced)
 * and of MPEG-2,
 * in transport and program streams, as the scan reads them from the
 * stream's bytes: as many as ffprobe decodes, and each time-stamped
 * picture's place in the order of its stretch where its time puts it. A
 * program stream's packs leave some pictures without a time stamp. */
TEST_F(MpegTimes, TheScanCountsThePicturesAndTheirOrderGivesTheirTimes)
{
    struct Case {
        const char* name;
        const char* args;
        int64_t perOrder; /* ticks from one place in the order to the next */
    } cases[] = {
        {"pictures_h264.mpg", "-c:v libx264 -preset veryfast -bf 3 -g 25 -c:a mp2 -muxdelay 0.5 -f vob", 1800},
        {"pictures_h264.ts", "-c:v libx264 -preset veryfast -bf 3 -g 25 -c:a mp2 -muxdelay 0 -f mpegts", 1800},
        /* Interlaced (its slices carry the field flag) with scaling lists in
         * its sequence parameter set. */
        {"pictures_h264_interlaced.ts",
         "-c:v libx264 -preset veryfast -bf 2 -g 25 -x264-params interlaced=1:cqm=jvt -c:a mp2 -muxdelay 0 -f mpegts",
         1800},
        {"pictures_mpeg2.mpg", "-c:v mpeg2video -q:v 4 -bf 2 -g 12 -c:a mp2 -muxdelay 0.5 -f vob", 3600},
        {"pictures_mpeg2.ts", "-c:v mpeg2video -q:v 4 -bf 2 -g 12 -c:a mp2 -muxdelay 0 -f mpegts", 3600},
        /* Intra only: every group one picture, each of temporal reference 0. */
        {"pictures_mpeg2_intra.ts", "-c:v mpeg2video -q:v 4 -g 1 -c:a mp2 -muxdelay 0 -f mpegts", 3600},
    };
    for (const Case& c : cases) {
        const std::string file = make(c.name, c.args);
        const DS_MpegScan scan = dstest::scanFileOf(file);
        const qmtest::CommandResult probed = qmtest::run("ffprobe -v error -select_streams v:0 -count_frames "
                                                         "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                                         file + "'");
        size_t pictures = 0, unstamped = 0;
        int key = -1;
        std::map<int32_t, const DS_MpegPes*> firstOf; /* by stretch */
        for (const DS_MpegPes& p : scan.pes) {
            if (p.pictureCount == 0)
                continue;
            ASSERT_EQ(static_cast<size_t>(p.pictureCount), scan.picturesOf(p).size()) << c.name << " @" << p.pos;
            ASSERT_TRUE(key < 0 || key == p.key) << c.name << ": pictures in two streams";
            key = p.key;
            pictures += static_cast<size_t>(p.pictureCount);
            unstamped += static_cast<size_t>(p.pictureCount) - 1;
            const DS_MpegPicture& first = p.firstPicture;
            ASSERT_GE(first.period, 0) << c.name << " @" << p.pos;
            const DS_MpegPes* ref = firstOf.emplace(first.period, &p).first->second;
            EXPECT_EQ(p.pts - ref->pts, c.perOrder * (first.order - ref->firstPicture.order))
                << c.name << " @" << p.pos << ": order " << first.order << " in stretch " << first.period;
        }
        EXPECT_EQ(static_cast<size_t>(atol(probed.out.c_str())), pictures) << c.name;
        EXPECT_GT(firstOf.size(), 2u) << c.name;
        if (std::string(c.name) == "pictures_h264.mpg") {
            EXPECT_GT(unstamped, 0u) << "the program stream keeps a time stamp for every picture: the case is lost";
        }
    }
}

/* A clock that wraps 1 s or 3 s in: every picture on one line from the
 * earliest stream's start, as ffprobe counts and spaces them (25/s), and
 * all of the sound. */
TEST_F(MpegTimes, AWrappedClockPlaysTheWholeRecordingOnOneLine)
{
    for (const std::string& file : {ts(kWrap - 1), ts(kWrap - 3), ps(kWrap - 1), ps(kWrap - 3)}) {
        const std::vector<double> want = probedPictures(file);
        ASSERT_EQ(100u, want.size()) << file;
        const double start = probedStart(file);
        ASSERT_LT(start, 0) << file << ": ffprobe does not unwrap the clock";
        const Played p = play(file);
        ASSERT_EQ(S_OK, p.rendered) << file;
        ASSERT_EQ(want.size(), p.pictures.size()) << file;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR((want[i] - start) * 1e7, static_cast<double>(p.pictures[i]), 1000) << file << " picture " << i;
            EXPECT_NEAR((want[0] - start) * 1e7 + static_cast<double>(i * kPicture), static_cast<double>(p.pictures[i]),
                        1000)
                << file << " picture " << i;
        }
        EXPECT_NEAR(4.0 * kSoundBytesPerSecond, static_cast<double>(p.soundBytes), 0.05 * kSoundBytesPerSecond)
            << file;
        ASSERT_FALSE(p.sound.empty());
        EXPECT_LT(std::llabs(p.sound.front()), 300000) << file;
        EXPECT_EQ(0, p.damaged) << file;
    }
}

/* One packet of a PID no table announces, a video PES start, 30, 60 and
 * 90 % into the file: it is left aside and the rest is read. */
TEST_F(MpegTimes, AStreamThatAppearsLateIsLeftAsideAndTheRestRead)
{
    const std::string original = ts();
    const size_t pictures = probedPictures(original).size();
    ASSERT_EQ(100u, pictures);
    for (double fraction : {0.3, 0.6, 0.9}) {
        const std::string file = edited(original, "late_" + std::to_string(fraction) + ".ts", [&](std::string& b) {
            qmtest::insertUnannouncedPes(b, fraction);
            return true;
        });
        const Played p = play(file);
        ASSERT_EQ(S_OK, p.rendered) << fraction;
        EXPECT_EQ(pictures, p.pictures.size()) << fraction;
        EXPECT_NEAR(4.0 * kSoundBytesPerSecond, static_cast<double>(p.soundBytes), 0.05 * kSoundBytesPerSecond)
            << fraction;
    }
}

/* One PES time stamp moved far off its stream's clock, in the sound or the
 * pictures of a transport and a program stream: the graph plays what the
 * undamaged file plays, at the same times, and counts one damaged time. */
TEST_F(MpegTimes, OneDamagedTimeStampIsPutBackOnItsStreamsLine)
{
    const int64_t hours14 = int64_t(14) * 3600 * 90000, ticks32 = int64_t(1) << 32;
    struct Case {
        bool transport;
        char kind;
        int64_t offset;
    } cases[] = {
        {true, 'a', hours14},  {true, 'a', -ticks32}, {true, 'v', -hours14}, {true, 'v', ticks32},
        {false, 'a', -hours14}, {false, 'a', ticks32}, {false, 'v', hours14}, {false, 'v', -ticks32},
    };
    for (const Case& c : cases) {
        const std::string original = c.transport ? ts() : ps();
        const Played clean = play(original);
        ASSERT_EQ(S_OK, clean.rendered);
        ASSERT_EQ(0, clean.damaged);
        const std::string name = std::string(c.transport ? "ts" : "ps") + "_" + c.kind + "_" +
                                 std::to_string(c.offset) + (c.transport ? ".ts" : ".mpg");
        const std::string file = edited(original, name, [&](std::string& b) {
            return qmtest::damageMpegTime(b, c.kind, 0.5, c.offset);
        });
        const Played p = play(file);
        ASSERT_EQ(S_OK, p.rendered) << name;
        EXPECT_EQ(1, p.damaged) << name;
        EXPECT_EQ(clean.pictures, p.pictures) << name;
        EXPECT_EQ(clean.soundBytes, p.soundBytes) << name;
        EXPECT_EQ(clean.sound.front(), p.sound.front()) << name;
        EXPECT_NEAR(static_cast<double>(clean.sound.back()), static_cast<double>(p.sound.back()), 1000) << name;
    }
}

/* Sound stamps that jump to just before the clock's end (2^33 less 12080
 * ticks) and come back, one alone or two in a row, near the start, in the
 * middle and before the last: libavformat gives the sound 95443 s, the
 * clock does not go on from there, so no wrap: the graph plays what the
 * undamaged file plays, in as many bytes, and counts each stamp. */
TEST_F(MpegTimes, StampsNearTheClocksEndThatComeBackAreDamage)
{
    const std::string original = ts();
    const Played clean = play(original);
    ASSERT_EQ(S_OK, clean.rendered);
    ASSERT_EQ(0, clean.damaged);
    constexpr int64_t kNearEnd = (int64_t(1) << 33) - 12080;
    std::vector<size_t> sound;
    const std::vector<qmtest::PesStamp> stamps = qmtest::pesStamps(qmtest::readFile(original));
    for (size_t k = 0; k < stamps.size(); ++k)
        if (stamps[k].kind == 'a')
            sound.push_back(k);
    ASSERT_GT(sound.size(), 10u);
    for (const size_t first : {size_t(2), sound.size() / 2, sound.size() - 3}) {
        for (const int count : {1, 2}) {
            const std::string name = "near_end_" + std::to_string(first) + "_" + std::to_string(count) + ".ts";
            const std::string file = edited(original, name, [&](std::string& b) {
                for (int n = 0; n < count; ++n) {
                    const qmtest::PesStamp& s = stamps[sound[first + static_cast<size_t>(n)]];
                    qmtest::movePesStamp(b, s, qmtest::kPtsField | qmtest::kDtsField, kNearEnd + n * 2160 - s.pts);
                }
                return true;
            });
            const Played p = play(file);
            ASSERT_EQ(S_OK, p.rendered) << name;
            EXPECT_EQ(count, p.damaged) << name;
            EXPECT_EQ(clean.pictures, p.pictures) << name;
            EXPECT_EQ(clean.soundBytes, p.soundBytes) << name;
            EXPECT_EQ(clean.sound.front(), p.sound.front()) << name;
            EXPECT_NEAR(static_cast<double>(clean.sound.back()), static_cast<double>(p.sound.back()), 1000) << name;
        }
    }
}

/* Recordings put end to end by cat, each clock starting again (the same,
 * lower, higher): every picture follows the one before by its length, as
 * one recording's would, all of the sound is played, and the source tells
 * of the join. */
TEST_F(MpegTimes, JoinedRecordingsPlayBackToBack)
{
    struct Case {
        const char* name;
        std::string first, second;
    } cases[] = {
        {"ts same clock", ts(), ts()},
        {"ts lower clock", ts(5.4 + 20), ts()},
        {"ts higher clock", ts(), ts(3600)},
        {"ps lower clock", ps(20), ps()},
    };
    for (const Case& c : cases) {
        const std::string file = at(std::string("joined ") + c.name + (c.first.back() == 's' ? ".ts" : ".mpg"));
        ASSERT_TRUE(qmtest::writeFile(file, qmtest::readFile(c.first) + qmtest::readFile(c.second)));
        const Played p = play(file);
        ASSERT_EQ(S_OK, p.rendered) << c.name;
        ASSERT_EQ(200u, p.pictures.size()) << c.name;
        for (size_t i = 1; i < p.pictures.size(); ++i)
            EXPECT_NEAR(static_cast<double>(kPicture), static_cast<double>(p.pictures[i] - p.pictures[i - 1]), 1000)
                << c.name << " picture " << i;
        EXPECT_NEAR(8.0 * kSoundBytesPerSecond, static_cast<double>(p.soundBytes), 0.05 * kSoundBytesPerSecond)
            << c.name;
        EXPECT_EQ(2, p.repairs.joinedRecordings) << c.name;
        EXPECT_EQ(0, p.damaged) << c.name;
    }
}

/* Transport packets sent twice (every seventeenth), and a sound PES of a
 * program stream sent twice: the graph plays what the file without them
 * plays, and the source counts them. */
TEST_F(MpegTimes, RepeatedPacketsAreReadOnce)
{
    for (const std::string& original : {ts(), ps()}) {
        const bool transport = original.back() == 's';
        const std::string file = edited(original, transport ? "repeated.ts" : "repeated.mpg", [&](std::string& b) {
            if (transport) {
                std::string out;
                for (size_t at = 0, n = 0; at + qmtest::kTsPacket <= b.size(); at += qmtest::kTsPacket, ++n) {
                    out.append(b, at, qmtest::kTsPacket);
                    if (n % 17 == 5)
                        out.append(b, at, qmtest::kTsPacket);
                }
                b = out;
                return true;
            }
            /* The first sound PES at or after the middle, sent again. */
            const size_t pes = b.find(std::string("\0\0\x01\xC0", 4), b.size() / 2);
            if (pes == std::string::npos)
                return false;
            const size_t length = 6 + ((static_cast<uint8_t>(b[pes + 4]) << 8) | static_cast<uint8_t>(b[pes + 5]));
            b.insert(pes + length, b.substr(pes, length));
            return true;
        });
        const Played clean = play(original), p = play(file);
        ASSERT_EQ(S_OK, p.rendered) << file;
        ASSERT_EQ(100u, clean.pictures.size()) << file;
        EXPECT_EQ(clean.pictures, p.pictures) << file;
        EXPECT_EQ(clean.sound, p.sound) << file;
        EXPECT_EQ(clean.soundBytes, p.soundBytes) << file;
        EXPECT_GT(p.repairs.repeatedPackets, 0) << file;
        EXPECT_EQ(0, p.damaged) << file;
    }
}

/* A run that starts at tenths of a second around a damaged sound PES (a
 * cut) plays what the same cut of the undamaged file plays. */
TEST_F(MpegTimes, ACutAroundADamagedTimeStampPlaysAsTheUndamagedCut)
{
    const std::string original = ts();
    const std::string file = edited(original, "cut_damaged.ts", [](std::string& b) {
        return qmtest::damageMpegTime(b, 'a', 0.5, int64_t(14) * 3600 * 90000);
    });
    /* The damaged PES lies near 2 s of the file's four. */
    for (REFERENCE_TIME from = 17000000; from <= 23000000; from += 1000000) {
        const Played clean = play(original, from), p = play(file, from);
        ASSERT_EQ(S_OK, p.rendered) << from;
        ASSERT_FALSE(clean.pictures.empty()) << from;
        ASSERT_FALSE(clean.sound.empty()) << from;
        EXPECT_EQ(clean.pictures, p.pictures) << from;
        EXPECT_EQ(clean.sound, p.sound) << from;
        EXPECT_EQ(clean.soundBytes, p.soundBytes) << from;
        EXPECT_LE(p.damaged, 1) << from;
    }
}

/* A recording paused and resumed: both streams jump by a minute or an
 * hour, in a transport stream and in a program stream with B pictures
 * (whose coder gives the anchor it holds back at the pause its DTS before
 * the jump and its PTS after it). The pause is kept: every picture at the
 * time ffprobe gives it, no time stamp taken for damage. */
TEST_F(MpegTimes, APauseOfBothStreamsIsKept)
{
    struct Row {
        int pause;
        bool program;
    };
    for (const Row& r : {Row{60, false}, Row{3600, false}, Row{60, true}, Row{3600, true}}) {
        const int pause = r.pause;
        const std::string p = std::to_string(pause);
        const std::string file =
            make("pause_" + p + (r.program ? ".mpg" : ".ts"),
                 "-filter_complex \"[0:v]setpts='PTS+gte(T,2)*" + p + "/TB'[v];[1:a]asetpts='PTS+gte(T,2)*" + p +
                     "/TB'[a]\" -map '[v]' -map '[a]' -fps_mode passthrough " +
                     (r.program ? "-c:v mpeg2video -q:v 4 -bf 2 -g 12 -c:a mp2 -b:a 128k -muxdelay 0.5 -f vob"
                                : "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -b:a 128k -muxdelay 0 "
                                  "-output_ts_offset 1.4 -f mpegts"));
        const std::vector<double> want = probedPictures(file);
        ASSERT_EQ(100u, want.size()) << file;
        const double start = probedStart(file);
        const Played played = play(file);
        ASSERT_EQ(S_OK, played.rendered) << file;
        EXPECT_EQ(0, played.damaged) << file;
        ASSERT_EQ(want.size(), played.pictures.size()) << file;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR((want[i] - start) * 1e7, static_cast<double>(played.pictures[i]), 1000)
                << file << " picture " << i;
        ASSERT_FALSE(played.sound.empty());
        EXPECT_GT(played.sound.back(), static_cast<REFERENCE_TIME>(pause) * 10000000) << file;
    }
}

/* Packs of a program stream lost while its clock ran on, the hole ending
 * at a pack that carries a system header as a recording's first does: the
 * streams after it go on with a picture and a sound frame begun before, so
 * the scan finds a loss there and the time line keeps the hole where the
 * input holds nothing. Two recordings put end to end, each beginning its
 * streams anew, stay two recordings joined. */
TEST_F(MpegTimes, AProgramStreamDropoutIsAHoleAndAJoinIsTwoRecordings)
{
    const std::string whole = qmtest::readFile(ps());
    ASSERT_FALSE(whole.empty());
    /* The packs from the one of the first picture decoded 0.4 s in to the
     * first that carries a system header after 1.9 s: more than a second
     * of the clock, which steps there. */
    const std::vector<qmtest::PesStamp> stamps = qmtest::pesStamps(whole);
    int64_t first = INT64_MAX;
    for (const qmtest::PesStamp& st : stamps)
        first = std::min(first, st.dts);
    auto packAt = [&](double seconds) {
        for (const qmtest::PesStamp& st : stamps)
            if (st.kind == 'v' && st.dts - first >= static_cast<int64_t>(seconds * 90000))
                return whole.rfind(std::string("\0\0\1\xBA", 4), st.unit);
        return std::string::npos;
    };
    const size_t from = packAt(0.4), after = packAt(1.9);
    ASSERT_NE(std::string::npos, from);
    ASSERT_NE(std::string::npos, after);
    const size_t header = whole.find(std::string("\0\0\1\xBB", 4), after);
    ASSERT_NE(std::string::npos, header);
    const size_t to = whole.rfind(std::string("\0\0\1\xBA", 4), header);
    ASSERT_GT(to, from);
    const std::string dropout = at("dropout_at_system_header.mpg");
    ASSERT_TRUE(qmtest::writeFile(dropout, whole.substr(0, from) + whole.substr(to)));

    const DS_MpegScan scan = dstest::scanFileOf(dropout);
    ASSERT_EQ(DS_MpegScan::Program, scan.kind);
    EXPECT_EQ(std::vector<int64_t>{static_cast<int64_t>(from)}, scan.restarts);
    EXPECT_EQ(std::vector<int64_t>{static_cast<int64_t>(from)}, scan.losses);
    const Played lost = play(dropout);
    ASSERT_EQ(S_OK, lost.rendered);
    EXPECT_EQ(0, lost.repairs.joinedRecordings);
    EXPECT_EQ(0, lost.damaged);
    /* What neither stream holds, as the file's own time stamps say: where
     * the widest gaps of both (from a median step after the time before)
     * meet. */
    double holeFrom = 0, holeTo = 1e9;
    for (char kind : {'v', 'a'}) {
        std::vector<int64_t> t;
        for (const qmtest::PesStamp& st : qmtest::pesStamps(qmtest::readFile(dropout)))
            if (st.kind == kind)
                t.push_back(st.dts);
        ASSERT_GT(t.size(), 3u);
        std::sort(t.begin(), t.end());
        const qmtest::WidestGap gap = qmtest::widestGap(t);
        holeFrom = std::max(holeFrom, static_cast<double>(t[gap.before] + gap.medianStep) / 90000);
        holeTo = std::min(holeTo, static_cast<double>(t[gap.before + 1]) / 90000);
    }
    ASSERT_EQ(1u, lost.repairs.holes.size());
    const double hole = lost.repairs.holes[0].second - lost.repairs.holes[0].first;
    EXPECT_GT(holeTo - holeFrom, 0.5);
    EXPECT_NEAR(holeTo - holeFrom, hole, 0.1);
    ASSERT_FALSE(lost.pictures.empty());
    EXPECT_NEAR(4.0, static_cast<double>(lost.pictures.back()) / 1e7, 0.1) << "the input's own time line";

    const std::string joined = at("joined.mpg");
    ASSERT_TRUE(qmtest::writeFile(joined, whole + qmtest::readFile(ps(3600.5))));
    const DS_MpegScan joinedScan = dstest::scanFileOf(joined);
    EXPECT_EQ(1u, joinedScan.restarts.size());
    EXPECT_TRUE(joinedScan.losses.empty());
    const Played both = play(joined);
    ASSERT_EQ(S_OK, both.rendered);
    EXPECT_EQ(2, both.repairs.joinedRecordings);
    EXPECT_TRUE(both.repairs.holes.empty());
}

/* A recording whose sound turns from mono to stereo half way (two
 * recordings one after the other on the same PIDs): the sound keeps the
 * layout it was connected with and lasts as long as both. */
TEST_F(MpegTimes, ASoundThatChangesItsChannelsKeepsItsConnectedLayout)
{
    const std::string mono = make("mono.ts", "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -ac 1 -b:a 64k -muxdelay 0 "
                                             "-output_ts_offset 1.4 -f mpegts");
    const std::string stereo = make("stereo.ts", "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -ac 2 -b:a 128k "
                                                 "-muxdelay 0 -output_ts_offset 5.4 -f mpegts");
    const std::string both = at("mono_then_stereo.ts");
    ASSERT_TRUE(qmtest::writeFile(both, qmtest::readFile(mono) + qmtest::readFile(stereo)));
    const Played p = play(both);
    ASSERT_EQ(S_OK, p.rendered);
    ASSERT_GT(p.soundChannels, 0);
    EXPECT_NEAR(8.0 * kSoundBytesPerSecond * p.soundChannels, static_cast<double>(p.soundBytes),
                0.05 * kSoundBytesPerSecond);
    EXPECT_EQ(200u, p.pictures.size());
}

/* A stream's entry as ffprobe reads it (s, or a count), empty when it
 * has none. */
std::string probedStream(const std::string& file, const char* stream, const char* entry)
{
    return qmtest::run(std::string("ffprobe -v error -count_packets -select_streams ") + stream + " -show_entries stream=" +
                       entry + " -of csv=p=0 '" + file + "'")
        .out;
}

/* Every picture's time (s) as ffprobe's decode gives it, NaN for one it
 * cannot time. */
std::vector<double> probedEveryPicture(const std::string& file)
{
    std::istringstream lines(qmtest::run("ffprobe -v error -select_streams v:0 -show_entries "
                                         "frame=best_effort_timestamp_time -of csv=p=0 '" + file + "'")
                                 .out);
    std::vector<double> t;
    for (std::string line; std::getline(lines, line);) {
        line = line.substr(0, line.find(','));
        if (line.empty())
            continue;
        t.push_back(line == "N/A" ? NAN : atof(line.c_str()));
    }
    return t;
}

/* Where the sound reaches the byte (100 ns): within the sample that holds
 * it, by its share of the sample's bytes. */
double soundAt(const Played& p, int64_t byte)
{
    int64_t before = 0;
    for (size_t i = 0; i < p.soundSizes.size(); ++i) {
        if (before + p.soundSizes[i] > byte || i + 1 == p.soundSizes.size())
            return static_cast<double>(p.sound[i]) + static_cast<double>(byte - before) * 1e7 / kSoundBytesPerSecond;
        before += p.soundSizes[i];
    }
    return 0;
}

/* H.264 in a program stream, whose packs leave a third of the pictures
 * without a time stamp (the last one of the recording among them, as this
 * clip's coding lays them), in recordings put end to end by cat: pictures
 * and sound, sound alone, pictures and sound. The last picture of the first
 * recording keeps its own place and does not end the recording early: each
 * recording's pictures lie where ffprobe puts them and 25/s apart, the third
 * recording's in step with its sound as in its file, and all of the sound
 * plays. The clip marks two instants with a white picture and a beep each
 * one picture long. */
TEST_F(MpegTimes, AnUntimedLastPictureBeforeARecordingWithoutPicturesKeepsItsPlace)
{
    const std::string marks = "between(t,1.2,1.239)+between(t,2.8,2.839)";
    const std::string source = at("one_picture_marks.mkv");
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=25:d=4 -filter_complex "
        "\"[0:v]drawbox=c=white:t=fill:enable='" + marks + "',format=yuv420p[v];"
        "aevalsrc='0.1*sin(2*PI*220*t)+0.5*sin(2*PI*1000*t)*(" + marks + ")':s=48000:d=4[a]\" "
        "-map '[v]' -map '[a]' -c:v ffv1 -c:a pcm_s16le '" + source + "' 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.out;
    const std::string coding = "-c:v libx264 -preset veryfast -bf 2 -g 25 -c:a mp2 -b:a 192k -muxdelay 0.5 -f vob "
                               "-output_ts_offset 1.4";
    const std::string full = at("untimed_full.mpg"), soundOnly = at("untimed_sound_only.mpg");
    for (const auto& [file, only] : {std::pair{full, ""}, std::pair{soundOnly, " -vn"}}) {
        const qmtest::CommandResult r = qmtest::run("ffmpeg -v error -nostdin -y -i '" + source + "' " + coding + only +
                                                    " '" + file + "' 2>&1");
        ASSERT_EQ(0, r.exitCode) << r.out;
    }
    const std::string joined = at("untimed_full_sound_full.mpg");
    const std::string fullBytes = qmtest::readFile(full);
    ASSERT_TRUE(qmtest::writeFile(joined, fullBytes + qmtest::readFile(soundOnly) + fullBytes));

    /* The case: pictures without a time stamp of their own. */
    const DS_MpegScan scan = dstest::scanFileOf(full);
    size_t untimed = 0;
    for (const DS_MpegPes& pes : scan.pes)
        untimed += pes.pictureCount == 0 ? 0 : static_cast<size_t>(pes.pictureCount) - 1;
    ASSERT_GT(untimed, 20u) << "the program stream keeps a time stamp for most pictures: the case is lost";

    const std::vector<double> want = probedEveryPicture(full);
    ASSERT_EQ(100u, want.size());
    ASSERT_FALSE(std::isnan(want[0]));
    const double soundStart = atof(probedStream(full, "a:0", "start_time").c_str());
    /* mp2: 1152 samples a frame, mono 16 bits. */
    const int64_t fullSound = atol(probedStream(full, "a:0", "nb_read_packets").c_str()) * 1152 * 2;
    const int64_t onlySound = atol(probedStream(soundOnly, "a:0", "nb_read_packets").c_str()) * 1152 * 2;
    ASSERT_GT(fullSound, 0);
    ASSERT_GT(onlySound, 0);

    const Played p = play(joined);
    ASSERT_EQ(S_OK, p.rendered);
    EXPECT_EQ(3, p.repairs.joinedRecordings);
    EXPECT_EQ(0, p.damaged);
    ASSERT_EQ(2 * want.size(), p.pictures.size());
    /* A recording's sound begins a little ahead of its pictures: at each
     * join the frame that overlaps the end of the recording before may go. */
    const int64_t frame = 1152 * 2;
    EXPECT_LE(2 * fullSound + onlySound - 2 * frame, p.soundBytes) << "the sound's samples";
    EXPECT_GE(2 * fullSound + onlySound, p.soundBytes) << "the sound's samples";
    for (size_t r = 0; r < 2; ++r) {
        const size_t first = r * want.size();
        for (size_t i = 0; i < want.size(); ++i) {
            if (!std::isnan(want[i])) {
                EXPECT_NEAR((want[i] - want[0]) * 1e7,
                            static_cast<double>(p.pictures[first + i] - p.pictures[first]), 1000)
                    << "recording " << 2 * r + 1 << " picture " << i;
            }
            EXPECT_NEAR(static_cast<double>(i * kPicture), static_cast<double>(p.pictures[first + i] - p.pictures[first]),
                        1000)
                << "recording " << 2 * r + 1 << " picture " << i;
        }
    }
    /* The first recording begins, and the last ends, with its pictures and
     * sound as far apart as in its file (within 5 ms: the sound's samples
     * are timed by its PES, to a few ms). */
    const double fullEnd = want[0] + static_cast<double>(want.size()) * 0.04, soundEnd = soundStart + static_cast<double>(fullSound) / kSoundBytesPerSecond;
    EXPECT_NEAR((want[0] - soundStart) * 1e7, static_cast<double>(p.pictures[0] - p.sound[0]), 50000);
    EXPECT_NEAR((fullEnd - soundEnd) * 1e7,
                static_cast<double>(p.pictures.back() + kPicture) - soundAt(p, p.soundBytes), 50000);
}


/* A DVD's AC-3 frames split anywhere by its packs: a frame whose header the
 * end of its PES cuts is read by libavformat with the next PES's time, the
 * time of the frame that really begins there, and would play a frame late
 * and then on top of the next. The reader puts it back after its own PES's
 * frames: every frame of sound begins where the one before ended, as many
 * samples as the file holds, and it plays once. The case is the file's
 * own: ffprobe's reading of it gives two frames one time. */
TEST_F(MpegTimes, ASoundFrameWhoseHeaderItsPesCutsPlaysAfterTheFrameBefore)
{
    const std::string file = at("ac3_split_headers.vob");
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=176x144:r=25:d=8 -f lavfi -i "
        "\"aevalsrc=0.3*sin(2*PI*(300+200*sin(2*PI*0.7*t))*t):s=48000:d=8\" -c:v mpeg2video -q:v 4 -c:a ac3 "
        "-b:a 192k -f vob '" + file + "' 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.out;
    const qmtest::CommandResult probed = qmtest::run(
        "ffprobe -v error -select_streams a:0 -show_entries packet=pts -of csv=p=0 '" + file + "'");
    std::vector<int64_t> stamps;
    std::istringstream lines(probed.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            stamps.push_back(atoll(line.c_str()));
    size_t twice = 0;
    for (size_t k = 1; k < stamps.size(); ++k)
        twice += stamps[k] == stamps[k - 1];
    ASSERT_GE(twice, 1u) << "no frame's header is cut by its PES's end: the case is lost";
    /* AC-3: 1536 samples a frame, mono 16 bits. */
    const int64_t frame = 1536 * 2;
    const int64_t sound = static_cast<int64_t>(stamps.size()) * frame;

    const Played p = play(file);
    ASSERT_EQ(S_OK, p.rendered);
    EXPECT_EQ(0, p.damaged);
    EXPECT_EQ(1, p.soundChannels);
    EXPECT_EQ(sound, p.soundBytes) << "the sound's samples";
    ASSERT_FALSE(p.sound.empty());
    int64_t early = 0, late = 0;
    for (size_t k = 1; k < p.sound.size(); ++k) {
        const double end = static_cast<double>(p.sound[k - 1]) +
                           static_cast<double>(p.soundSizes[k - 1]) * 1e7 / kSoundBytesPerSecond;
        const double gap = static_cast<double>(p.sound[k]) - end;
        EXPECT_NEAR(0, gap, 10000) << "sound sample " << k << " at " << p.sound[k] / 1e7 << " s";
        early += gap < -10000;
        late += gap > 10000;
    }
    EXPECT_EQ(0, early) << "samples on top of the sound before them";
    EXPECT_EQ(0, late) << "samples after a gap";
}

} // namespace
