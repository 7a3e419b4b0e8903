/* A run of the playback graph from a position inside a long stretch where
 * the sound has nothing (its packets stop at 2 s and come again at 14 s of
 * the 20 s of pictures), in a transport stream and in Matroska: the sound
 * branch gets silence from the position on, without a gap or an overlap, up
 * to where its packets come again, and the file's sound from there; a run
 * from a position where the sound is there plays it as it is, its gap left
 * as a gap. Where the sound comes again is read by ffprobe from the file's
 * packets. */
#include "DS_Graph.h"
#include "DS_GraphCapture.h"
#include "QM_ProbeTimes.h"
#include "QM_TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

using namespace ds;

namespace {

constexpr double kSeconds = 20, kGapFrom = 2, kGapTo = 14;

/* Records each sample's times and whether it holds only silence. */
class SoundCapture : public DS_Filter {
public:
    struct Piece {
        REFERENCE_TIME start, stop;
        long bytes;
        long firstSound; /* the first byte that is not silence, -1 when none */
    };
    struct Pin : DS_InputPin {
        Pin(SoundCapture* f) : DS_InputPin(f, "In"), m_f(f) {}
        HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override
        {
            return mt && mt->majortype == m_f->m_major && (m_f->m_major != MEDIATYPE_Audio || mt->subtype == MEDIASUBTYPE_PCM)
                       ? S_OK
                       : S_FALSE;
        }
        HRESULT Receive(DS_MediaSample* s) override
        {
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            REFERENCE_TIME a = 0, b = 0;
            s->GetTime(&a, &b);
            const long n = s->GetActualDataLength();
            long first = -1;
            for (long i = 0; i < n && first < 0; ++i)
                if (p[i] != 0)
                    first = i;
            std::lock_guard<std::mutex> g(m_f->m_lock);
            m_f->pieces.push_back({a + m_f->m_segment, b + m_f->m_segment, n, first});
            return S_OK;
        }
        HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) override
        {
            m_f->m_segment = start;
            return S_OK;
        }
        HRESULT EndOfStream() override
        {
            ++m_f->ends;
            DS_RenderWait::reportEndOfStream(m_f);
            return S_OK;
        }
        SoundCapture* m_f;
    };
    explicit SoundCapture(GUID major) : DS_Filter("Capture"), m_major(major) { addPin(new Pin(this)); }
    std::vector<Piece> pieces;
    std::atomic<int> ends{0};

private:
    GUID m_major;
    std::mutex m_lock;
    REFERENCE_TIME m_segment = 0;
};

/* The sound packets' times (s) on the file's time line, from its earliest
 * stream's start, by ffprobe. */
std::vector<double> soundPacketTimes(const std::string& file)
{
    const qmtest::CommandResult start =
        qmtest::run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + file + "'");
    const qmtest::CommandResult probe =
        qmtest::run("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 '" + file + "'");
    const double zero = std::max(0.0, atof(start.out.c_str()));
    std::vector<double> times = qmtest::numbers(probe.out);
    for (double& t : times)
        t -= zero;
    std::sort(times.begin(), times.end());
    return times;
}

/* Where the sound branch begins: at the position (silence up to where the
 * sound comes again, far past it), where the sound comes again (soon after
 * the position: nothing before), or with the sound there. */
enum class Begins { AtThePosition, WhereItComesAgain, WithTheSound };

struct Case {
    const char* ext;
    const char* args; /* ffmpeg's output options */
    double position;  /* s */
    Begins begins;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.ext << " from " << c.position << " s"; }

const char* begunName(Begins b)
{
    return b == Begins::AtThePosition ? "at the position" : b == Begins::WhereItComesAgain ? "where it comes again" : "with the sound";
}

class SoundGapSeek : public ::testing::TestWithParam<Case> {};

TEST_P(SoundGapSeek, TheSoundIsSilenceUntilItComesAgain)
{
    const Case& c = GetParam();
    qmtest::TempDir dir("qm_sound_gap_seek");
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.file(std::string("gap.") + c.ext);
    const std::string made = qmtest::run(
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=176x144:r=25:d=" + std::to_string(kSeconds) +
        " -f lavfi -i sine=f=440:sample_rate=48000:d=" + std::to_string(kSeconds) + " -af \"aselect='not(between(t," +
        std::to_string(kGapFrom) + "," + std::to_string(kGapTo) + "))'\" -pix_fmt yuv420p " + c.args + " '" + file +
        "' 2>&1").out;
    const std::vector<double> packets = soundPacketTimes(file);
    ASSERT_FALSE(packets.empty()) << made;
    /* Where the sound comes again: its first packet after the gap. */
    const auto after = std::find_if(packets.begin(), packets.end(), [](double t) { return t > kGapFrom + 1; });
    ASSERT_TRUE(after != packets.end() && *after > kGapTo - 1) << "no gap in the sound of " << file;
    const REFERENCE_TIME back = std::llround(*after * 1e7);

    DS_Graph* g = new DS_Graph();
    SoundCapture* sound = new SoundCapture(MEDIATYPE_Audio);
    g->AddFilter(sound, "AudioCapture");
    ASSERT_EQ(S_OK, g->RenderFile(file.c_str(), nullptr));
    SoundCapture* video = new SoundCapture(MEDIATYPE_Video);
    ASSERT_EQ(S_OK, dstest::replaceRenderer(g, "Video Renderer", video, "VideoCapture"));
    g->SetSyncSource(nullptr);
    const REFERENCE_TIME position = std::llround(c.position * 1e7);
    REFERENCE_TIME pos = position;
    ASSERT_EQ(S_OK, g->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_EQ(S_OK, g->Run());
    long code = 0;
    EXPECT_EQ(S_OK, g->WaitForCompletion(60000, &code));
    g->Stop();
    EXPECT_EQ(1, sound->ends.load());
    EXPECT_EQ(1, video->ends.load());
    const std::vector<SoundCapture::Piece>& p = sound->pieces;
    ASSERT_FALSE(p.empty());
    ASSERT_FALSE(video->pieces.empty());
    EXPECT_LE(video->pieces.front().start, position) << "the first picture";

    /* The sound's stretches: where one sample does not begin where the one
     * before it ends (within 2 ms: Matroska holds its times in ms). */
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> jumps;
    for (size_t i = 1; i < p.size(); ++i)
        if (std::llabs(p[i].start - p[i - 1].stop) > 20000)
            jumps.push_back({p[i - 1].stop, p[i].start});
    /* The first time that is not silence. */
    REFERENCE_TIME firstSound = -1;
    for (const SoundCapture::Piece& s : p)
        if (s.firstSound >= 0 && firstSound < 0)
            firstSound = s.start + (s.stop - s.start) * s.firstSound / std::max(s.bytes, 1L);
    ASSERT_GE(firstSound, 0) << "no sound at all";
    if (c.begins != Begins::WithTheSound) {
        /* Silence from the position on, or nothing, up to where the sound
         * comes again, in one stretch with the sound after it. */
        const REFERENCE_TIME begins = c.begins == Begins::AtThePosition ? position : back;
        EXPECT_NEAR(static_cast<double>(begins), p.front().start, 10000) << "where the sound begins";
        EXPECT_TRUE(jumps.empty()) << jumps.size() << " jumps, the first from " << jumps.front().first << " to "
                                   << jumps.front().second;
        EXPECT_GE(firstSound, back - 10000) << "sound before its packets come again";
        EXPECT_LE(firstSound, back + 500000) << "silence after its packets come again";
    } else {
        /* The sound at the position as it is, and its gap a gap. */
        EXPECT_LE(p.front().start, position + 10000);
        EXPECT_LE(firstSound, position + 500000);
        ASSERT_EQ(1u, jumps.size());
        EXPECT_NEAR(kGapFrom * 1e7, jumps[0].first, 500000);
        EXPECT_NEAR(static_cast<double>(back), jumps[0].second, 10000);
    }
    std::printf("%s from %.1f s (%s): %zu sound samples from %.3f s, sound at %.3f s (packets at %.3f s), %zu jumps\n",
                c.ext, c.position, begunName(c.begins), p.size(), p.front().start / 1e7, firstSound / 1e7, *after,
                jumps.size());
    g->Release();
    sound->Release();
    video->Release();
}

const char kTs[] = "-c:v libx264 -preset ultrafast -g 25 -c:a mp2 -f mpegts";
const char kMkv[] = "-c:v libx264 -preset ultrafast -g 25 -c:a aac";

INSTANTIATE_TEST_SUITE_P(
    Containers, SoundGapSeek,
    ::testing::Values(Case{"ts", kTs, 5.0, Begins::AtThePosition}, Case{"ts", kTs, 1.0, Begins::WithTheSound},
                      Case{"ts", kTs, 13.0, Begins::WhereItComesAgain}, Case{"mkv", kMkv, 5.0, Begins::AtThePosition},
                      Case{"mkv", kMkv, 1.0, Begins::WithTheSound}),
    [](const ::testing::TestParamInfo<Case>& i) {
        return std::string(i.param.ext) + "_" + std::to_string(std::llround(i.param.position * 10));
    });

} // namespace
