/* Slide shows and long stills on the output's grid. ffmpeg makes MP4
 * files as photo apps and screen recorders write them: every still one
 * sample lasting as long as the file declares (seeded lengths of 0.04 to
 * 10 s, each still its own grey), the last once more where the show ends;
 * and a moving recording that holds one picture for many seconds. It makes
 * the same slide shows in Matroska and WebM, whose blocks declare no
 * duration of their own: each still lasts until the next. Through
 * the H.264 job at 15 and at 10 pictures a second: every slot of the
 * output shows the still in force at its time, worked out from the input's
 * own times as ffprobe reads them; a picture for every slot; no word of a
 * jump in time, for a declared duration is none; and a key picture every
 * 10 s, as the job asks, through the stills too.
 *
 * QM_SLIDES_SEED=<n> repeats a run's durations (the seed is printed);
 * QM_SLIDES_FULL=1 runs more shows and the 60 s still of a screen
 * recording. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QM_TestSupport.h"

namespace {

constexpr double kKeyPeriod = 10.0; /* the job's keyFramePeriodInMs */
constexpr double kTimeTolerance = 0.002;
/* Stills come to the frame-rate converter 30 a second: one that begins up
 * to half of such a period after a slot is in force at it. */
constexpr double kLateness = 1.0 / 60.0;

bool sh(const std::string& command, std::string* out = nullptr)
{
    const qmtest::CommandResult r = qmtest::run(command + " 2>&1");
    EXPECT_EQ(0, r.exitCode) << command << "\n" << r.out;
    if (out)
        *out = r.out;
    return r.exitCode == 0;
}

uint32_t seed()
{
    static const uint32_t value = [] {
        const char* given = getenv("QM_SLIDES_SEED");
        const uint32_t s = given && *given ? static_cast<uint32_t>(strtoul(given, nullptr, 10)) : std::random_device{}();
        std::printf("QM_SLIDES_SEED=%u\n", s);
        return s;
    }();
    return value;
}

bool full()
{
    const char* f = getenv("QM_SLIDES_FULL");
    return f && *f && *f != '0';
}

/* The shipped 15 a second H.264 job, at a bit rate at which every picture
 * is coded, at the rate asked. */
std::string jobFile(const std::string& dir, int rate)
{
    std::string text = qmtest::readFile("defaults/3gppr6_singlerate.xml");
    for (const char* key : {"audienceAvgBitRate", "audienceMaxBitRate"})
        text = std::regex_replace(text, std::regex(std::string("<") + key + ">[0-9]+<"),
                                  std::string("<") + key + ">1500000<");
    text = std::regex_replace(text, std::regex("<maxFrameRate>[0-9]+<"),
                              "<maxFrameRate>" + std::to_string(rate) + "<");
    EXPECT_NE(std::string::npos, text.find("<keyFramePeriodInMs>10000<"));
    const std::string path = dir + "/job" + std::to_string(rate) + ".xml";
    EXPECT_TRUE(qmtest::writeFile(path, text));
    return path;
}

/* How each container's slide show is coded. The coder counts in
 * milliseconds, as the stills' times do: at its own rate it moves them by
 * tens of milliseconds, two of them onto one time or nearly. */
std::string codecsFor(const std::string& container)
{
    if (container == "webm")
        return "-c:v libvpx -b:v 1M -enc_time_base 1/1000 -c:a libopus -b:a 64k";
    const std::string h264 = "-c:v libx264 -preset veryfast -bf 0 -enc_time_base 1/1000 ";
    if (container == "mkv")
        return h264 + "-c:a aac -b:a 64k";
    return h264 + "-video_track_timescale 1000 -c:a aac -b:a 64k";
}

/* A slide show of one sample per still, lasting the durations given (ms),
 * the last still once more at the end, with a tone as long. */
std::string slideShow(const std::string& dir, const std::vector<int>& ms, const std::string& container)
{
    const size_t n = ms.size();
    std::string times, close;
    int t = 0;
    for (size_t i = 0; i < n; ++i) {
        times += "if(eq(N\\," + std::to_string(i) + ")\\," + std::to_string(t) + "\\,";
        close += ")";
        t += ms[i];
    }
    times += std::to_string(t) + close;
    const std::string path = dir + "/slides." + container;
    char tone[32];
    std::snprintf(tone, sizeof(tone), "%.3f", t / 1000.0);
    sh("ffmpeg -v error -nostdin -y -f lavfi -i \"color=s=192x144:r=1:d=" + std::to_string(n + 2) +
       ",format=gray,geq=lum='20+min(N\\," + std::to_string(n - 1) + ")*200/" + std::to_string(n - 1) +
       "',format=yuv420p,settb=1/1000,setpts='" + times + "'\" -f lavfi -i sine=f=440:d=" + tone +
       " -frames:v " + std::to_string(n + 1) + " -fps_mode passthrough " + codecsFor(container) + " '" + path + "'");
    return path;
}

/* An EBML element's ID or size at `at`: its value (an ID keeps its length
 * marker) and length; false past the end. */
bool ebmlNumber(const std::string& b, size_t at, bool id, uint64_t* value, size_t* length)
{
    if (at >= b.size() || b[at] == 0)
        return false;
    const uint8_t first = static_cast<uint8_t>(b[at]);
    size_t n = 1;
    while (!(first & (0x80 >> (n - 1))))
        ++n;
    if (at + n > b.size())
        return false;
    uint64_t v = id ? first : first & ((0x80u >> (n - 1)) - 1);
    for (size_t k = 1; k < n; ++k)
        v = (v << 8) | static_cast<uint8_t>(b[at + k]);
    *value = v;
    *length = n;
    return true;
}

/* A size in eight bytes, big enough for any element here. */
std::string ebmlSize(uint64_t size)
{
    std::string out(1, '\x01');
    for (int shift = 48; shift >= 0; shift -= 8)
        out += static_cast<char>((size >> shift) & 0xff);
    return out;
}

/* Matroska as ffmpeg streams it (a segment of unknown size, no index) with
 * the video block at `ms` (track 1) made a block group that declares it to
 * last `duration` ms, as a screen recorder writes a picture it holds:
 * ffmpeg's own muxer declares no picture's duration. False when there is
 * no such block. */
bool declareBlockDuration(const std::string& in, const std::string& out, uint64_t ms, uint64_t duration)
{
    const std::string b = qmtest::readFile(in);
    std::string result;
    bool done = false;
    uint64_t id = 0, size = 0;
    size_t idLength = 0, sizeLength = 0, at = 0;
    /* The EBML header whole, then the segment's head, which stays. */
    for (int element = 0; element < 2; ++element) {
        if (!ebmlNumber(b, at, true, &id, &idLength) || !ebmlNumber(b, at + idLength, false, &size, &sizeLength))
            return false;
        const size_t whole = element == 0 ? idLength + sizeLength + size : idLength + sizeLength;
        result += b.substr(at, whole);
        at += whole;
    }
    while (at < b.size()) {
        if (!ebmlNumber(b, at, true, &id, &idLength) || !ebmlNumber(b, at + idLength, false, &size, &sizeLength) ||
            at + idLength + sizeLength + size > b.size())
            return false;
        const std::string body = b.substr(at + idLength + sizeLength, size);
        if (id != 0x1F43B675 || done) {
            result += b.substr(at, idLength + sizeLength + size);
            at += idLength + sizeLength + size;
            continue;
        }
        /* A cluster: its time, then its blocks, each at a time from it. */
        std::string cluster;
        uint64_t clusterTime = 0;
        for (size_t c = 0; c < body.size();) {
            uint64_t childId = 0, childSize = 0;
            size_t childIdLength = 0, childSizeLength = 0;
            if (!ebmlNumber(body, c, true, &childId, &childIdLength) ||
                !ebmlNumber(body, c + childIdLength, false, &childSize, &childSizeLength))
                return false;
            const std::string payload = body.substr(c + childIdLength + childSizeLength, childSize);
            std::string element = body.substr(c, childIdLength + childSizeLength + childSize);
            if (childId == 0xE7)
                for (char byte : payload)
                    clusterTime = (clusterTime << 8) | static_cast<uint8_t>(byte);
            uint64_t track = 0;
            size_t trackLength = 0;
            if (childId == 0xA3 && ebmlNumber(payload, 0, false, &track, &trackLength) && track == 1 &&
                payload.size() > trackLength + 2) {
                const int16_t relative = static_cast<int16_t>((static_cast<uint8_t>(payload[trackLength]) << 8) |
                                                              static_cast<uint8_t>(payload[trackLength + 1]));
                if (static_cast<int64_t>(clusterTime) + relative == static_cast<int64_t>(ms)) {
                    /* A Block's flags have no key flag: the group's lack of a
                     * reference says it. */
                    std::string block = payload;
                    block[trackLength + 2] = static_cast<char>(block[trackLength + 2] & 0x7f);
                    std::string inner = "\xA1" + ebmlSize(block.size()) + block + "\x9B" + ebmlSize(8);
                    for (int shift = 56; shift >= 0; shift -= 8)
                        inner += static_cast<char>((duration >> shift) & 0xff);
                    element = "\xA0" + ebmlSize(inner.size()) + inner;
                    done = true;
                }
            }
            cluster += element;
            c += childIdLength + childSizeLength + childSize;
        }
        result += b.substr(at, idLength) + ebmlSize(cluster.size()) + cluster;
        at += idLength + sizeLength + size;
    }
    return done && qmtest::writeFile(out, result);
}

/* A screen recording: 30 moving pictures a second, one of them (from 3 s)
 * held for the seconds given as one sample that declares as much, then 3 s
 * moving again. */
std::string screenRecording(const std::string& dir, int stillSeconds, const std::string& container)
{
    const int held = 90, resume = 90 + stillSeconds * 30;
    const bool matroska = container == "mkv";
    const std::string path = dir + "/screen." + container;
    const std::string made = matroska ? dir + "/streamed.mkv" : path;
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=192x144:r=30:d=" + std::to_string(stillSeconds + 6) +
       " -f lavfi -i sine=f=440:d=" + std::to_string(stillSeconds + 6) + " -vf \"select='lte(n\\," +
       std::to_string(held) + ")+gte(n\\," + std::to_string(resume) + ")'\" -fps_mode passthrough " +
       (matroska ? "-c:v libx264 -preset veryfast -bf 0 -enc_time_base 1/1000 -c:a aac -b:a 64k -f matroska - > '"
                 : "-c:v libx264 -preset veryfast -bf 0 -video_track_timescale 30000 -c:a aac -b:a 64k '") +
       made + "'");
    if (matroska) {
        std::string times;
        sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + made + "'", &times);
        std::vector<double> at;
        std::istringstream lines(times);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                at.push_back(std::atof(line.c_str()));
        std::sort(at.begin(), at.end());
        EXPECT_GT(at.size(), static_cast<size_t>(held));
        if (at.size() <= static_cast<size_t>(held) ||
            !declareBlockDuration(made, path, static_cast<uint64_t>(std::llround(at[held] * 1000)),
                                  static_cast<uint64_t>(stillSeconds) * 1000)) {
            ADD_FAILURE() << "no block at the held picture's time in " << made;
            return made;
        }
    }
    return path;
}

/* How much later than its sound the input's pictures begin, from the
 * first picture's time: a sound primed before the file's zero begins at
 * it. */
double leadOf(const std::string& in, double firstPicture)
{
    std::string audioStart;
    sh("ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 '" + in + "'", &audioStart);
    return firstPicture - std::max(0.0, std::atof(audioStart.c_str()));
}

struct Picture
{
    double time;
    double duration; /* declared, for the input's samples */
    double luma;
    bool key; /* an intra picture */
};

/* The video's samples as ffprobe reads them, with their mean luma as ffmpeg
 * decodes them (shown order, no B pictures). */
std::vector<Picture> pictures(const std::string& file)
{
    std::string packets, frames, lumas;
    sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file + "'",
       &packets);
    sh("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" + file + "'", &frames);
    sh("ffmpeg -v error -nostdin -i '" + file +
           "' -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -fps_mode passthrough -f null -",
       &lumas);
    std::vector<Picture> list;
    std::istringstream p(packets);
    for (std::string line; std::getline(p, line);) {
        Picture pic{0, 0, -1, false};
        if (std::sscanf(line.c_str(), "%lf,%lf", &pic.time, &pic.duration) >= 1)
            list.push_back(pic);
    }
    std::sort(list.begin(), list.end(), [](const Picture& a, const Picture& b) { return a.time < b.time; });
    std::istringstream f(frames);
    size_t i = 0;
    for (std::string line; std::getline(f, line) && i < list.size();)
        if (!line.empty())
            list[i++].key = line[0] == 'I';
    static const std::regex luma("YAVG=([0-9.]+)");
    std::istringstream l(lumas);
    i = 0;
    for (std::string line; std::getline(l, line) && i < list.size();) {
        std::smatch m;
        if (std::regex_search(line, m, luma))
            list[i++].luma = std::atof(m[1].str().c_str());
    }
    return list;
}

struct JobRun
{
    std::string log;
    std::vector<Picture> shown; /* times from the output's first picture */
};

JobRun encode(const std::string& dir, const std::string& in, int rate)
{
    JobRun r;
    const std::string out = dir + "/out" + std::to_string(rate) + ".3gp";
    const qmtest::CommandResult run =
        qmtest::run("./qmkcli -j '" + jobFile(dir, rate) + "' -i '" + in + "' -o '" + out + "' -batch 2>&1");
    EXPECT_EQ(0, run.exitCode) << run.out;
    r.log = run.out;
    r.shown = pictures(out);
    if (!r.shown.empty()) {
        const double first = r.shown.front().time;
        for (Picture& p : r.shown)
            p.time -= first;
    }
    return r;
}

/* What every run must show: a picture on each slot, no jump told, and
 * intra pictures from the first on, never further apart than the job's
 * key period, up to the end. lead: how much later than the sound the
 * input's pictures begin (a WebM's after its sound's priming), a lead the
 * output keeps after its first picture, which is shown from the start. */
void expectGridAndKeys(const JobRun& run, size_t slots, int rate, double lead = 0)
{
    EXPECT_EQ(0u, qmtest::countOf(run.log, "jumps in time")) << run.log;
    for (size_t k = 0; k < run.shown.size(); ++k)
        ASSERT_NEAR(static_cast<double>(k) / rate + (k > 0 ? lead : 0), run.shown[k].time, kTimeTolerance)
            << "picture " << k;
    std::vector<double> keys;
    for (const Picture& p : run.shown)
        if (p.key)
            keys.push_back(p.time);
    std::string listed;
    for (double k : keys) {
        char at[32];
        std::snprintf(at, sizeof(at), "%.3f ", k);
        listed += at;
    }
    std::printf("  key pictures at %s\n", listed.c_str());
    ASSERT_FALSE(keys.empty());
    EXPECT_NEAR(0.0, keys.front(), kTimeTolerance);
    keys.push_back(static_cast<double>(slots) / rate);
    for (size_t i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i] - keys[i - 1], kKeyPeriod + kTimeTolerance + (i == 1 ? lead : 0))
            << "key pictures at " << listed;
}

/* Seeded durations from 0.04 to 10 s, spread evenly over their logarithm,
 * with at least one still longer than the key period and one shorter than
 * an output period. */
std::vector<int> durations(std::mt19937& random, size_t count)
{
    std::uniform_real_distribution<double> log(std::log(40.0), std::log(10000.0));
    std::vector<int> ms(count);
    for (int& d : ms)
        d = static_cast<int>(std::lround(std::exp(log(random))));
    std::uniform_int_distribution<size_t> at(0, count - 1);
    ms[at(random)] = 40 + static_cast<int>(random() % 20);
    ms[at(random)] = 9000 + static_cast<int>(random() % 1001);
    return ms;
}

class SlideShows : public testing::TestWithParam<const char*>
{
};

TEST_P(SlideShows, EverySlotShowsTheStillOfItsTimeWithKeyPicturesAtTheJobsInterval)
{
    const std::string container = GetParam();
    const bool matroska = container != "mp4";
    std::mt19937 random(matroska ? seed() ^ static_cast<uint32_t>(std::hash<std::string>{}(container)) : seed());
    /* The MP4 rows at both rates; one of each other container, its rate
     * drawn. */
    const int shows = full() ? 8 : matroska ? 1 : 2;
    const int first = matroska ? static_cast<int>(random() % 2) : 0;
    for (int s = first; s < first + shows; ++s) {
        const int rate = s % 2 == 0 ? 15 : 10;
        const std::vector<int> ms = durations(random, 6 + random() % 7);
        std::string listed;
        for (int d : ms)
            listed += std::to_string(d) + " ";
        SCOPED_TRACE("show " + std::to_string(s) + " at " + std::to_string(rate) + "/s, ms: " + listed);
        std::printf("show %d at %d/s, stills of (ms) %s\n", s, rate, listed.c_str());
        qmtest::TempDir dir("qm_slides");
        ASSERT_FALSE(dir.path().empty());
        const std::string in = slideShow(dir.path(), ms, container);

        /* The input as the file declares it: a sample per still, each its
         * own grey, lasting as asked (in Matroska until the next). */
        std::vector<Picture> stills = pictures(in);
        ASSERT_EQ(ms.size() + 1, stills.size());
        if (matroska)
            for (size_t i = 0; i + 1 < stills.size(); ++i)
                stills[i].duration = stills[i + 1].time - stills[i].time;
        for (size_t i = 0; i + 1 < ms.size(); ++i) {
            /* ffmpeg moves the times by up to some tens of milliseconds (it rounds
             * them, the sound's priming shifts them): the stills expected
             * below are worked out from the file's own. */
            ASSERT_NEAR(ms[i] / 1000.0, stills[i].duration, 0.1) << "still " << i;
            ASSERT_GT(stills[i + 1].luma, stills[i].luma + 8) << "still " << i;
        }
        /* The show ends where the last picture's declared duration does. */
        const double end = stills.back().time + stills.back().duration;
        const double lead = matroska ? leadOf(in, stills.front().time) : 0.0;
        ASSERT_GE(lead, -kTimeTolerance);
        ASSERT_LT(lead, 0.05);

        const JobRun run = encode(dir.path(), in, rate);
        /* The slots before the show's end; the last picture may take one
         * more, as the last of any video: the end of its stream is read
         * as a step after it. A slot that begins within the converter's
         * lateness of the end may go without a picture: the stills come
         * no later than that before it. */
        const size_t slots = static_cast<size_t>(std::ceil(end * rate - 1e-6));
        const size_t least = static_cast<size_t>(std::ceil((end - lead - kLateness) * rate - 1e-6));
        std::printf("  %zu pictures for %zu slots of %.3f s\n", run.shown.size(), slots, end);
        ASSERT_GE(run.shown.size(), least);
        ASSERT_LE(run.shown.size(), slots + 1);
        for (size_t k = 0; k < run.shown.size(); ++k) {
            /* The still in force at the slot: the last that began by then,
             * or one beginning within the converter's lateness after it;
             * at the edge of that window, either. */
            const double t = static_cast<double>(k) / rate + (k > 0 ? lead : 0) + kLateness;
            size_t still = 0, other = 0;
            for (size_t i = 0; i < stills.size(); ++i) {
                if (stills[i].time <= t + kTimeTolerance)
                    other = i;
                if (stills[i].time <= t - kTimeTolerance)
                    still = i;
            }
            const double got = run.shown[k].luma;
            EXPECT_TRUE(std::fabs(got - stills[still].luma) < 4 || std::fabs(got - stills[other].luma) < 4)
                << "slot " << k << " (" << static_cast<double>(k) / rate << " s) shows luma " << got
                << ", the still of its time (from " << stills[still].time << " s) has " << stills[still].luma;
        }
        expectGridAndKeys(run, slots, rate, lead);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, SlideShows, testing::Values("mp4", "mkv", "webm"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

class ScreenRecordings : public testing::TestWithParam<const char*>
{
};

TEST_P(ScreenRecordings, AScreenRecordingsLongStillIsShownOnEverySlotWithKeyPictures)
{
    const std::string container = GetParam();
    const bool matroska = container != "mp4";
    std::mt19937 random(seed() ^ 0x5eedu ^ (matroska ? 0x6b76u : 0u));
    std::vector<std::pair<int, int>> cases; /* still seconds, rate */
    cases.emplace_back(21 + static_cast<int>(random() % 5), 15);
    if (full()) {
        cases.emplace_back(60, 15);
        cases.emplace_back(60, 10);
    }
    for (const auto& [seconds, rate] : cases) {
        SCOPED_TRACE(std::to_string(seconds) + " s still at " + std::to_string(rate) + "/s");
        qmtest::TempDir dir("qm_screen");
        ASSERT_FALSE(dir.path().empty());
        const std::string in = screenRecording(dir.path(), seconds, container);
        const std::vector<Picture> source = pictures(in);
        ASSERT_EQ(91u + 90u, source.size());
        ASSERT_NEAR(3.0, source[90].time - source.front().time, kTimeTolerance);
        ASSERT_NEAR(seconds, source[90].duration, kTimeTolerance);
        const double lead = matroska ? leadOf(in, source.front().time) : 0.0;
        ASSERT_GE(lead, -kTimeTolerance);
        ASSERT_LT(lead, 0.05);

        const JobRun run = encode(dir.path(), in, rate);
        const size_t slots = static_cast<size_t>(std::lround((seconds + 6.0) * rate));
        std::printf("%d s still at %d/s: %zu pictures for %zu slots\n", seconds, rate, run.shown.size(), slots);
        ASSERT_EQ(slots, run.shown.size());
        /* Every slot of the still shows it. */
        for (size_t k = static_cast<size_t>(3 * rate) + 1; k < static_cast<size_t>((3 + seconds) * rate); ++k)
            EXPECT_NEAR(source[90].luma, run.shown[k].luma, 2.0) << "slot " << k;
        expectGridAndKeys(run, slots, rate, lead);
    }
}

/* The Matroska recording's held picture is a block that declares its
 * duration. */
INSTANTIATE_TEST_SUITE_P(Containers, ScreenRecordings, testing::Values("mp4", "mkv"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
