/* The time line of a clock-timed file (DS_PacketTimeLine.h). */
#include "DS_PacketTimeLine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace ds {

namespace {

constexpr int64_t kRange = int64_t(1) << 33; /* the 90 kHz clock's 33 bits */
constexpr int64_t kSecond = 90000;
/* A PES carries a time at least every 0.7 s (ISO/IEC 13818-1 2.7.4): the
 * steps of a stream's decoding times are learnt among those. */
constexpr int64_t kLongestStep = 63000;
/* A decoding time further than this from where its stream's line goes on
 * (its last time and that PES's length) leaves the line: more than
 * pictures stored without their DTS step back by their reordering, less
 * than the smallest damage worth mending. */
constexpr int64_t kOffLine = 27000;
/* The longest a PES (with those that follow it untimed) lasts. */
constexpr int64_t kLongestPes = 10 * 90000;
/* A departure that holds for a second of the stream's own time stays. */
constexpr int64_t kStays = kSecond;
/* The pictures around a damaged PTS whose presentation times are seen to
 * find the place no other picture holds: more than any reordering spans. */
constexpr size_t kSlotWindow = 40;
/* The longest a reception dropout holds nothing: a step on further than
 * this where the transport lost packets is a recording joined on. */
constexpr int64_t kLongestDropout = 60 * kSecond;
/* How far a multiplexer's rounding moves a sound PES's time from its
 * frames' grid: a third of a millisecond. */
constexpr double kFrameJitter = 30;
/* A stamp further than this from its stream's line, in a container whose
 * times are not judged, is damage: no recording pauses days between two
 * of a stream's packets (a day's pause, a camera left overnight, is kept).
 * Seconds. */
constexpr double kFarAway = 2 * 86400;

int64_t wrapped(int64_t t)
{
    t %= kRange;
    return t < 0 ? t + kRange : t;
}

/* a - b on the 33-bit clock, as the nearest signed step (whatever range a
 * damaged or hostile time stamp comes in). */
int64_t nearest(int64_t a, int64_t b)
{
    const int64_t d = wrapped(wrapped(a) - wrapped(b));
    return d >= kRange / 2 ? d - kRange : d;
}

/* The multiple of the clock's range nearest to t. */
int64_t wraps(int64_t t)
{
    const int64_t half = kRange / 2;
    return (t >= 0 ? (t + half) / kRange : -((-t + half) / kRange)) * kRange;
}

struct Pes {
    int64_t pos = 0;
    int64_t d = 0, p = 0; /* the decoding and presentation times as written, 33 bits */
    int64_t bytes = 0;
    /* Pictures: the order of the first, and each of them in decoding order
     * (the scan's) when it holds several. */
    DS_MpegPicture first;
    const DS_MpegPicture* several = nullptr;
    /* Judged: the times on the line. */
    int64_t outD = 0, outP = 0;
    /* The first PES after a join: where the stream's line ended before it,
     * ahead of which its packets are left out. */
    int64_t floor = INT64_MIN;
    /* Pictures: how many begin in it and the untimed PES after it (0 when
     * the stream's coding is not read). */
    int pictures = 0;
    /* Judged: the stretch of the line (a recording between steps) it
     * belongs to. */
    uint32_t piece = 0;
    /* A picture decoded before a step on and presented after it: the first
     * PES after the step, whose line its presentation time follows; 0 for
     * none. */
    uint32_t presentedAfter = 0;
    bool hasDts = false;
    /* Judged: whether the times were put back. */
    bool good = false, mendedD = false, mendedP = false;

    std::span<const DS_MpegPicture> all() const
    {
        return several ? std::span<const DS_MpegPicture>(several, static_cast<size_t>(pictures))
                       : std::span<const DS_MpegPicture>();
    }
};
/* A stream's every PES is held while it is judged: a long recording's
 * sound has hundreds of thousands. */
static_assert(sizeof(Pes) <= 88);

enum class Step { First, Continue, Pause, Join };

/* One stream's times judged on their own; the joins it makes are shifted
 * together with the other streams' afterwards. */
class StreamJudge {
public:
    StreamJudge(std::vector<Pes> pes, const DS_PacketTimeLine::Stream& stream, std::vector<DS_MpegClock> clocks,
                const std::vector<int64_t>& restarts, int64_t r0)
        : q(std::move(pes)), m_video(stream.video), m_clocks(std::move(clocks)), m_restarts(restarts), m_r0(r0),
          m_frame(stream.frameTicks), m_frameBytes(stream.frameBytes)
    {
        /* A frame of a byte or less, or longer than a PES may last, is a
         * damaged header's, not a sound's. */
        if (!(m_frame >= 1 && m_frame <= kLongestStep && m_frameBytes >= 1))
            m_frame = m_frameBytes = 0;
    }

    void judge()
    {
        learnSteps();
        m_cum.assign(q.size() + 1, 0);
        m_bytesBefore.assign(q.size() + 1, 0);
        for (size_t k = 0; k < q.size(); ++k) {
            m_cum[k + 1] = m_cum[k] + duration(k);
            m_bytesBefore[k + 1] = m_bytesBefore[k] + q[k].bytes;
        }
        splitRuns();
        classify();
        placeDecodingTimes();
        placePresentationTimes();
        /* The runs' times are the judgement's own; the judgement is held
         * until every stream's is done. */
        std::vector<int64_t>().swap(m_rel);
    }

    /* The PES's length on the line, ticks: from one tick to what a
     * recording's PES could hold. */
    int64_t duration(size_t k) const
    {
        if (m_byPictures)
            return std::max<int64_t>(m_step, 1) * std::max(q[k].pictures, 1);
        if (!m_byBytes)
            return std::max<int64_t>(m_step, 1);
        const double d = m_ticksPerByte * static_cast<double>(q[k].bytes) + 0.5;
        return static_cast<int64_t>(std::clamp(d, 1.0, static_cast<double>(kLongestPes)));
    }

    std::vector<Pes> q;
    /* The first PES of every stretch that joins what came before, and the
     * last PES before it. */
    struct JoinAt {
        size_t first = 0, before = 0;
        int64_t jump = 0; /* how far the times leave the line there: below zero a step back */
        /* false: a pause where the program clock steps too or the
         * transport begins again, which the streams together judge */
        bool join = true;
    };
    std::vector<JoinAt> joins;

private:
    struct Run {
        size_t b = 0, e = 0;
        int64_t span = 0;
        bool good = false;
        Step step = Step::First;
        /* It begins where the transport begins again and the times step
         * back: a recording of its own, however small the step. */
        bool back = false;
    };

    /* The stream's step from PES to PES, and whether its PES last as long
     * as their bytes say (sound at a constant rate) better than by count. */
    void learnSteps()
    {
        std::vector<int64_t> steps;
        double bytes = 0, ticks = 0;
        for (size_t k = 1; k < q.size(); ++k) {
            const int64_t s = nearest(q[k].d, q[k - 1].d);
            if (s > 0 && s <= kLongestStep) {
                steps.push_back(s);
                bytes += static_cast<double>(q[k - 1].bytes);
                ticks += static_cast<double>(s);
            }
        }
        /* A sound whose codec gives its frame lasts as long as its bytes
         * say at that rate. */
        if (!m_video && m_frame > 0 && m_frameBytes > 0)
            m_ticksPerByte = m_frame / m_frameBytes;
        if (steps.empty()) {
            m_step = m_video ? 3600 : std::max<int64_t>(static_cast<int64_t>(m_frame), 1);
            m_byBytes = m_ticksPerByte > 0;
            return;
        }
        m_step = std::max<int64_t>(median(steps), 1);
        if (m_video) {
            learnPictureSteps();
            return;
        }
        if (bytes <= 0)
            return;
        if (m_ticksPerByte <= 0)
            m_ticksPerByte = ticks / bytes;
        double byCount = 0, byBytes = 0;
        for (size_t k = 1; k < q.size(); ++k) {
            const int64_t s = nearest(q[k].d, q[k - 1].d);
            if (s > 0 && s <= kLongestStep) {
                byCount += static_cast<double>(std::llabs(s - m_step));
                byBytes += std::abs(static_cast<double>(s) - m_ticksPerByte * static_cast<double>(q[k - 1].bytes));
            }
        }
        m_byBytes = byBytes < byCount;
    }

    template <class T> static T median(std::vector<T> v)
    {
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }

    /* Pictures whose PES carry the starts of several (or of none, a
     * multiplexer leaving some without a time stamp) last as many steps as
     * they hold pictures, where that fits their times better than a step
     * for each PES. */
    void learnPictureSteps()
    {
        std::vector<int64_t> perPicture;
        for (size_t k = 1; k < q.size(); ++k) {
            const int64_t s = nearest(q[k].d, q[k - 1].d);
            if (s > 0 && s <= kLongestStep && q[k - 1].pictures > 0)
                perPicture.push_back(s / q[k - 1].pictures);
        }
        if (perPicture.empty())
            return;
        const int64_t step = std::max<int64_t>(median(perPicture), 1);
        double byCount = 0, byPictures = 0;
        for (size_t k = 1; k < q.size(); ++k) {
            const int64_t s = nearest(q[k].d, q[k - 1].d);
            if (s > 0 && s <= kLongestStep) {
                byCount += static_cast<double>(std::llabs(s - m_step));
                byPictures += static_cast<double>(std::llabs(s - step * std::max(q[k - 1].pictures, 1)));
            }
        }
        if (byPictures < byCount) {
            m_byPictures = true;
            m_step = step;
        }
    }

    /* From the start of PES a to that of PES b, as their lengths say. */
    int64_t elapsed(size_t a, size_t b) const { return m_cum[b] - m_cum[a]; }

    /* How far a stream's next time may fall short of where its line goes
     * on without stepping back: half a picture, or half a sound frame (a
     * PES that splits frames is timed by the first that begins in it, so
     * its length by bytes may miss that by up to a frame). */
    int64_t backSlack() const
    {
        const double unit = !m_video && m_frame > 0 ? m_frame : static_cast<double>(m_step);
        return std::max<int64_t>(static_cast<int64_t>(unit / 2), 1);
    }

    /* Stretches whose consecutive decoding times follow one another; where
     * the transport begins again, a step back of any size ends one too. */
    void splitRuns()
    {
        m_rel.assign(q.size(), 0);
        Run r;
        for (size_t k = 1; k <= q.size(); ++k) {
            const int64_t s = k < q.size() ? nearest(q[k].d, q[k - 1].d) : 0;
            const bool back = k < q.size() && s - duration(k - 1) < -backSlack() && restarts(k - 1, k);
            if (k == q.size() || back || std::llabs(s - duration(k - 1)) > kOffLine) {
                r.e = k - 1;
                r.span = m_rel[r.e];
                m_runs.push_back(r);
                r = Run();
                r.b = k;
                r.back = back;
                continue;
            }
            m_rel[k] = m_rel[k - 1] + s;
        }
    }

    /* Whether PES b goes on from PES a as the PES between would take. */
    bool continues(size_t a, size_t b) const
    {
        return std::llabs(nearest(q[b].d, q[a].d) - elapsed(a, b)) <= kOffLine;
    }

    /* The program clock between PES a and b: what its readings around them
     * say (*clock) and its step (*step). The readings may lie far apart:
     * what the clock ran between them is told by its pace in the file's
     * bytes nearby, and only the rest is its step. Where no reading lies
     * after b (the scan keeps one a tenth of a second, and the file ends
     * sooner), the last one after a tells it: the scan keeps the readings
     * on both sides of a step. False when no reading lies on one side. */
    bool clockBetween(size_t a, size_t b, int64_t* clock, int64_t* step) const
    {
        const auto before = std::upper_bound(m_clocks.begin(), m_clocks.end(), q[a].pos,
                                             [](int64_t pos, const DS_MpegClock& c) { return pos < c.pos; });
        auto after = std::lower_bound(m_clocks.begin(), m_clocks.end(), q[b].pos,
                                      [](const DS_MpegClock& c, int64_t pos) { return c.pos < pos; });
        if (after == m_clocks.end() && before != m_clocks.end())
            after = std::prev(m_clocks.end());
        if (before == m_clocks.begin() || after == m_clocks.end())
            return false;
        const auto from = std::prev(before);
        *clock = nearest(after->value, from->value);
        const double pace = paceAround(static_cast<size_t>(from - m_clocks.begin()),
                                       static_cast<size_t>(after - m_clocks.begin()));
        const int64_t ran = pace > 0 ? std::llround(static_cast<double>(after->pos - from->pos) * pace) : elapsed(a, b);
        *step = *clock - ran;
        return true;
    }

    /* Whether the program clock stepped between PES a and b as the
     * stream's times did, rather than running on. */
    bool clockSteps(size_t a, size_t b) const
    {
        int64_t clock = 0, step = 0;
        if (!clockBetween(a, b, &clock, &step))
            return false;
        const int64_t jump = nearest(q[b].d, q[a].d) - elapsed(a, b);
        /* Readings close together tell a step alone; where the pace is
         * uneven (a program stream's first packs) both must tell it. */
        if (std::llabs(clock - elapsed(a, b) - jump) >= std::llabs(clock - elapsed(a, b)))
            return false;
        return std::llabs(step - jump) < std::llabs(step);
    }

    /* The clock's ticks per byte of the file in the readings next to
     * readings i and j (not between them) where it runs on: 0 when too few
     * tell. */
    double paceAround(size_t i, size_t j) const
    {
        constexpr size_t kAround = 8;
        std::vector<double> paces;
        auto add = [&](size_t k) {
            const int64_t ticks = nearest(m_clocks[k + 1].value, m_clocks[k].value);
            const int64_t bytes = m_clocks[k + 1].pos - m_clocks[k].pos;
            if (ticks > 0 && ticks <= kLongestStep && bytes > 0)
                paces.push_back(static_cast<double>(ticks) / static_cast<double>(bytes));
        };
        for (size_t k = i >= kAround ? i - kAround : 0; k < i; ++k)
            add(k);
        for (size_t k = j; k + 1 < m_clocks.size() && k < j + kAround; ++k)
            add(k);
        return paces.size() < 2 ? 0 : median(std::move(paces));
    }

    /* Whether the transport begins again between PES a and b. */
    bool restarts(size_t a, size_t b) const
    {
        const auto r = std::lower_bound(m_restarts.begin(), m_restarts.end(), q[a].pos);
        return r != m_restarts.end() && *r <= q[b].pos;
    }

    /* The run after run r, within a second of the stream's time and with
     * only short runs between, that goes on from r's line; the count of
     * runs when none does. */
    size_t returnTo(size_t r) const
    {
        const size_t n = m_runs.size(), a = m_runs[r].e;
        for (size_t m = r + 1; m < n; ++m) {
            if ((m > r + 1 && m_runs[m - 1].span >= kStays) || elapsed(a, m_runs[m].b) > kStays + duration(a) ||
                m_runs[m].back)
                break;
            if (continues(a, m_runs[m].b))
                return m;
        }
        return n;
    }

    /* Which runs hold the stream's line and how each stretch of it follows
     * the one before; the others are damage. */
    void classify()
    {
        const size_t n = m_runs.size();
        auto stays = [&](size_t r) { return m_runs[r].span >= kStays; };
        std::vector<size_t> nextStaying(n + 1, n); /* the first run from r on that stays */
        for (size_t r = n; r-- > 0;)
            nextStaying[r] = stays(r) ? r : nextStaying[r + 1];
        /* The start: the line is the first run that stays or that a later
         * one goes on from (the line of a stream of less than a second, or
         * one damaged early); the short runs ahead of it are damage, unless
         * the program clock steps into it. Short runs that go on from one
         * another among good ones (damaged PES between pictures whose
         * times were spared) are no line when they end in a departure the
         * clock does not make. When none is, the run that holds most of the
         * stream holds the line. */
        auto holds = [&](size_t r) {
            for (size_t m = returnTo(r); m < n; m = returnTo(r)) {
                r = m;
                if (stays(r))
                    return true;
            }
            return r + 1 >= n || clockSteps(m_runs[r].e, m_runs[r + 1].b);
        };
        size_t first = n;
        for (size_t r = 0; r < n && first == n; ++r)
            if (stays(r) || (returnTo(r) < n && holds(r)))
                first = r;
        if (first == n) {
            first = 0;
            for (size_t r = 1; r < n; ++r)
                if (m_runs[r].e - m_runs[r].b > m_runs[first].e - m_runs[first].b)
                    first = r;
        }
        if (first > 0 && clockSteps(m_runs[first - 1].e, m_runs[first].b))
            first = 0;
        m_runs[first].good = true;
        m_runs[first].step = Step::First;
        size_t r = first;
        while (r + 1 < n) {
            const size_t a = m_runs[r].e;
            /* Back on the line within a second: what lay between was
             * damage. */
            const size_t back = returnTo(r);
            if (back < n) {
                m_runs[back].good = true;
                m_runs[back].step = Step::Continue;
                r = back;
                continue;
            }
            /* A run that begins where the transport begins again and the
             * times step back is a recording of its own, however short (a
             * hole soon after a join ends it): its pictures and sound are
             * no damage. */
            size_t next = m_runs[r + 1].back ? r + 1 : nextStaying[r + 1];
            if (next == n) {
                /* What follows ends with the stream, too soon to stay: a
                 * true step only when the program clock makes it too. */
                if (!clockSteps(a, m_runs[r + 1].b))
                    break;
                next = r + 1;
            }
            const size_t b = m_runs[next].b;
            m_runs[next].good = true;
            const int64_t jump = nearest(q[b].d, q[a].d) - elapsed(a, b);
            m_runs[next].step =
                jump < 0 || (clockSteps(a, b) && restarts(a, b)) ? Step::Join : Step::Pause;
            r = next;
        }
    }

    /* The decoding times on the line: the good runs where their times say,
     * each stretch after a step where the clock puts it, the damage
     * between its neighbours. */
    void placeDecodingTimes()
    {
        struct Damaged {
            std::vector<size_t> list;
            int64_t before = -1, after = -1; /* the good neighbours on the same line, -1 for none */
            size_t piece = 0;
        };
        std::vector<Damaged> damaged;
        Damaged open;
        size_t piece = 0;
        int64_t lastGood = -1;
        bool any = false;
        auto close = [&](int64_t after) {
            if (!open.list.empty()) {
                open.before = lastGood;
                open.after = after;
                open.piece = piece;
                damaged.push_back(open);
            }
            open = Damaged();
        };
        for (const Run& run : m_runs) {
            if (!run.good) {
                for (size_t k = run.b; k <= run.e; ++k)
                    open.list.push_back(k);
                continue;
            }
            const size_t b = run.b;
            if (!any)
                q[b].outD = m_r0 + nearest(q[b].d, m_r0);
            else
                q[b].outD = q[static_cast<size_t>(lastGood)].outD + nearest(q[b].d, q[static_cast<size_t>(lastGood)].d);
            if (any && run.step != Step::Continue) {
                close(-1); /* damage before a step stays on the line it left */
                ++piece;
                const size_t a = static_cast<size_t>(lastGood);
                m_stepsOn.resize(piece + 1, false);
                m_stepsOn[piece] = nearest(q[b].d, q[a].d) - elapsed(a, b) > 0;
                if (run.step == Step::Join || clockSteps(a, b) || restarts(a, b))
                    joins.push_back({b, a, nearest(q[b].d, q[a].d) - elapsed(a, b), run.step == Step::Join});
            }
            close(static_cast<int64_t>(b));
            for (size_t k = b; k <= run.e; ++k) {
                q[k].outD = q[b].outD + m_rel[k] - m_rel[b];
                q[k].piece = piece;
                q[k].good = true;
            }
            any = true;
            lastGood = static_cast<int64_t>(run.e);
        }
        close(-1);
        for (const Damaged& d : damaged) {
            for (size_t k : d.list) {
                q[k].mendedD = true;
                q[k].piece = d.piece;
            }
            if (placeByFrames(d.list, d.before >= 0 ? static_cast<size_t>(d.before) : static_cast<size_t>(d.after)))
                continue;
            if (d.before >= 0 && d.after >= 0) {
                /* Between its neighbours, by the PES's lengths. */
                const size_t a = static_cast<size_t>(d.before), b = static_cast<size_t>(d.after);
                const double whole = static_cast<double>(elapsed(a, b));
                const double span = static_cast<double>(q[b].outD - q[a].outD);
                for (size_t k : d.list)
                    q[k].outD = q[a].outD + static_cast<int64_t>(span * static_cast<double>(elapsed(a, k)) / whole + 0.5);
            } else if (d.before >= 0) {
                for (size_t k : d.list)
                    q[k].outD = q[static_cast<size_t>(d.before)].outD + elapsed(static_cast<size_t>(d.before), k);
            } else {
                for (size_t k : d.list)
                    q[k].outD = q[static_cast<size_t>(d.after)].outD - elapsed(k, static_cast<size_t>(d.after));
            }
        }
    }

    /* Sound at a constant rate whose PES split its frames (a program
     * stream's packs): a PES's time is that of the first frame that starts
     * in it. The good PES around the reference say where among the bytes
     * the frames start; a damaged PES's time follows from where its own
     * bytes begin. False when the stream's frames do not keep to such a
     * grid. */
    bool frameStart(size_t ref, double* start) const
    {
        if (m_video || m_frame <= 0 || m_frameBytes <= 0)
            return false;
        constexpr size_t kAround = 64;
        double lo = static_cast<double>(m_bytesBefore[ref]), hi = lo + m_frameBytes;
        size_t used = 0, off = 0;
        for (size_t j = ref > kAround ? ref - kAround : 0; j < q.size() && j <= ref + kAround; ++j) {
            if (j == ref || !q[j].good || q[j].piece != q[ref].piece)
                continue;
            const double frames = static_cast<double>(q[j].outD - q[ref].outD) / m_frame;
            const double n = std::floor(frames + 0.5);
            if (std::abs(frames - n) * m_frame > kFrameJitter) {
                ++off;
                continue;
            }
            lo = std::max(lo, static_cast<double>(m_bytesBefore[j]) - n * m_frameBytes);
            hi = std::min(hi, static_cast<double>(m_bytesBefore[j]) - (n - 1) * m_frameBytes);
            ++used;
        }
        /* A byte or two of slack: frames padded to whole bytes. A stream
         * whose times keep off the frames' grid is not at a constant rate.
         * Where the bounds leave room, the frames start where the stream's
         * first byte begins one, as a recording's sound does; else between
         * the bounds. */
        if (used == 0 || off * 10 > used || lo > hi + 2)
            return false;
        const double aligned = std::ceil((lo - 2) / m_frameBytes) * m_frameBytes;
        *start = aligned < hi ? aligned : (lo + hi) / 2;
        return true;
    }

    bool placeByFrames(const std::vector<size_t>& list, size_t ref)
    {
        double start = 0;
        if (!frameStart(ref, &start))
            return false;
        for (size_t k : list) {
            const double n = std::ceil((static_cast<double>(m_bytesBefore[k]) - start) / m_frameBytes - 1e-6);
            q[k].outD = q[ref].outD + static_cast<int64_t>(std::llround(n * m_frame));
        }
        return true;
    }

public:
    /* Whether the stream's times step on from PES a to PES b by as much as
     * the program clock steps there: the clock the stamps were written on
     * ran on while nothing came, as across a hole. */
    bool stepsOnWithClock(size_t a, size_t b) const
    {
        int64_t clock = 0, step = 0;
        const int64_t jump = nearest(q[b].d, q[a].d) - elapsed(a, b);
        return jump > 0 && clockBetween(a, b, &clock, &step) && std::llabs(step - jump) <= kOffLine;
    }

    /* Where the stream's sound or pictures from PES k on end, the next PES
     * (or the stream's end) being next: by the frames in the bytes between
     * where it can tell, else by the PES's length. */
    int64_t endAfter(size_t k, size_t next) const
    {
        double start = 0;
        if (frameStart(k, &start)) {
            const double frames =
                std::floor((static_cast<double>(m_bytesBefore[next]) - start) / m_frameBytes + 0.5);
            if (frames >= 1)
                return q[k].outD + static_cast<int64_t>(std::llround(frames * m_frame));
        }
        return q[k].outD + duration(k);
    }

private:
    /* How long the stream's pictures wait at most between decoding and
     * presentation, as most of them show it. */
    int64_t longestWait() const
    {
        std::vector<int64_t> waits;
        for (const Pes& e : q)
            if (e.hasDts) {
                const int64_t w = nearest(e.p, e.d);
                if (w >= 0 && w <= kSecond)
                    waits.push_back(w);
            }
        if (waits.empty())
            return 0;
        std::sort(waits.begin(), waits.end());
        return waits[waits.size() * 9 / 10] + 3 * m_step;
    }

    void placePresentationTimes()
    {
        const int64_t longest = longestWait();
        auto plausible = [&](int64_t wait) { return wait >= 0 && wait <= longest; };
        std::vector<size_t> lost;
        for (size_t k = 0; k < q.size(); ++k) {
            Pes& e = q[k];
            if (!e.hasDts) {
                e.outP = e.outD;
                continue;
            }
            const int64_t asWritten = nearest(e.p, e.d);
            const int64_t fromLine = nearest(e.p, e.outD);
            if (plausible(asWritten))
                e.outP = e.outD + asWritten; /* both moved alike, or neither */
            else if (e.mendedD && plausible(fromLine))
                e.outP = e.outD + fromLine; /* the DTS alone was damaged */
            else if (!presentedAfterStep(k, longest))
                lost.push_back(k);
        }
        for (size_t k : lost)
            q[k].mendedP = true;
        m_perOrder = ticksPerOrder();
        for (size_t k : lost)
            if (!byOrder(k, m_perOrder))
                q[k].outP = freeSlot(k);
    }

    /* An anchor picture decoded just before the stream's times step on
     * and presented after the step (a coder that went on across a
     * recorder's pause gives the pictures it holds back their later
     * times): its PTS is no damage but lies on the line that begins after
     * the step, which places it. */
    bool presentedAfterStep(size_t k, int64_t longest)
    {
        const size_t piece = q[k].piece;
        if (!q[k].good || piece + 1 >= m_stepsOn.size() || !m_stepsOn[piece + 1])
            return false;
        size_t f = k + 1;
        while (f < q.size() && q[f].piece == piece)
            ++f;
        if (f >= q.size() || !q[f].good || q[f].piece != piece + 1 || elapsed(k, f) > longest)
            return false;
        const int64_t wait = nearest(q[k].p, q[f].d);
        if (wait < -longest || wait > longest)
            return false;
        q[k].outP = q[f].outD + wait;
        q[k].presentedAfter = f;
        return true;
    }

public:
    bool video() const { return m_video; }
    /* The presentation times on the line of PES k's pictures after its
     * first (those the untimed PES after it hold), in decoding order: where
     * their order puts them, counted from the first picture of their
     * stretch that carries a time, this PES's or the next's (an IDR
     * picture among them begins a stretch); INT64_MIN for a picture whose
     * order does not tell. Empty when the stream's order tells no times. */
    std::vector<int64_t> untimedShown(size_t k) const
    {
        std::vector<int64_t> shown;
        const Pes& e = q[k];
        if (!m_video || m_perOrder <= 0 || e.all().size() < 2)
            return shown;
        for (size_t i = 1; i < e.all().size(); ++i) {
            const DS_MpegPicture& picture = e.all()[i];
            size_t from = k;
            if (picture.period != e.first.period && k + 1 < q.size() && q[k + 1].piece == e.piece)
                from = k + 1;
            const Pes& timed = q[from];
            shown.push_back(picture.period >= 0 && picture.period == timed.first.period
                                ? timed.outP + std::llround((picture.order - timed.first.order) * m_perOrder)
                                : INT64_MIN);
        }
        return shown;
    }
    /* Their decoding times: a picture's step apart where the stream's PES
     * last as many steps as they hold pictures; else none (empty). */
    std::vector<int64_t> untimedDecoded(size_t k) const
    {
        std::vector<int64_t> decoded;
        if (!m_video || !m_byPictures)
            return decoded;
        for (size_t i = 1; i < q[k].all().size(); ++i)
            decoded.push_back(q[k].outD + static_cast<int64_t>(i) * m_step);
        return decoded;
    }
    /* Where the pictures of PES k (with the untimed PES after it) begin
     * and end on the presentation line: by their order where it tells the
     * times of them all (the last picture of a recording may be among the
     * untimed), else from the PES's own time on by its length. */
    int64_t shownFrom(size_t k) const
    {
        int64_t from = q[k].outP;
        for (int64_t t : untimedShown(k)) {
            if (t == INT64_MIN)
                return q[k].outP;
            from = std::min(from, t);
        }
        return from;
    }
    int64_t shownUntil(size_t k) const
    {
        const std::vector<int64_t> shown = untimedShown(k);
        int64_t until = q[k].outP;
        for (int64_t t : shown)
            until = t == INT64_MIN ? INT64_MAX : std::max(until, t);
        return shown.empty() || until == INT64_MAX ? q[k].outP + duration(k) : until + std::max<int64_t>(m_step, 1);
    }

private:
    /* Whether two PES' first pictures are ordered in one stretch. */
    bool sameOrder(size_t a, size_t b) const
    {
        return q[a].first.period >= 0 && q[a].first.period == q[b].first.period && q[a].piece == q[b].piece;
    }

    /* How far apart pictures are presented per step of the order their
     * stream gives them: 0 when that order does not tell their times. */
    double ticksPerOrder() const
    {
        std::vector<size_t> good;
        for (size_t k = 0; k < q.size(); ++k)
            if (q[k].hasDts && !q[k].mendedP)
                good.push_back(k);
        std::vector<int64_t> ratios;
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t i = 1; i < good.size(); ++i) {
            const size_t a = good[i - 1], b = good[i];
            const int64_t orders = int64_t(q[b].first.order) - q[a].first.order;
            if (!sameOrder(a, b) || orders == 0)
                continue;
            pairs.emplace_back(a, b);
            const int64_t ticks = q[b].outP - q[a].outP;
            if ((ticks > 0) == (orders > 0))
                ratios.push_back(ticks / orders);
        }
        /* Most pairs say one rate, and every one of them agrees with it. */
        if (ratios.size() < 4 || ratios.size() * 10 < pairs.size() * 9)
            return 0;
        const double rate = static_cast<double>(median(ratios));
        if (rate <= 0)
            return 0;
        size_t fit = 0;
        for (const auto& [a, b] : pairs) {
            const double said = rate * (int64_t(q[b].first.order) - q[a].first.order);
            if (std::abs(static_cast<double>(q[b].outP - q[a].outP) - said) <= static_cast<double>(m_step) / 2)
                ++fit;
        }
        return fit * 10 >= pairs.size() * 9 ? rate : 0;
    }

    /* The presentation time of picture k, whose PTS was damaged, from its
     * place in the order of the nearest picture whose time holds. */
    bool byOrder(size_t k, double perOrder)
    {
        if (perOrder <= 0 || q[k].first.period < 0)
            return false;
        for (size_t d = 1; d <= kSlotWindow; ++d)
            for (const size_t j : {k - d, k + d}) {
                if (j >= q.size() || !q[j].hasDts || q[j].mendedP || !sameOrder(j, k))
                    continue;
                const double orders = static_cast<double>(int64_t(q[k].first.order) - q[j].first.order);
                q[k].outP = q[j].outP + static_cast<int64_t>(std::llround(orders * perOrder));
                return true;
            }
        return false;
    }

    /* The presentation time of picture k, whose PTS was damaged: the first
     * place on the stream's presentation grid at or after its decoding time
     * that no picture around it holds. The grid is the decoding times'
     * shifted by the stream's reordering delay, seen at the end of its
     * stretch farther from the picture. */
    int64_t freeSlot(size_t k) const
    {
        const size_t piece = q[k].piece;
        size_t lo = k, hi = k;
        while (lo > 0 && q[lo - 1].piece == piece)
            --lo;
        while (hi + 1 < q.size() && q[hi + 1].piece == piece)
            ++hi;
        auto delayAt = [&](bool start) {
            int64_t d = start ? INT64_MAX : INT64_MIN, p = d;
            for (size_t j = lo; j <= hi; ++j) {
                d = start ? std::min(d, q[j].outD) : std::max(d, q[j].outD);
                if (!q[j].mendedP)
                    p = start ? std::min(p, q[j].outP) : std::max(p, q[j].outP);
            }
            return std::pair<int64_t, int64_t>(d, p);
        };
        const bool nearStart = k - lo < hi - k;
        const auto [firstD, firstP] = delayAt(true);
        const auto [lastD, lastP] = delayAt(false);
        int64_t delay = 0;
        if (nearStart && lastP != INT64_MIN)
            delay = lastP - lastD;
        else if (!nearStart && firstP != INT64_MAX)
            delay = firstP - firstD;
        const int64_t gridStart = firstD + std::max<int64_t>(delay, 0);
        const size_t from = k > kSlotWindow ? k - kSlotWindow : 0, to = std::min(q.size(), k + kSlotWindow + 1);
        auto taken = [&](int64_t t) {
            for (size_t j = from; j < to; ++j)
                if (j != k && q[j].piece == piece && std::llabs(q[j].outP - t) < m_step / 2 &&
                    (!q[j].mendedP || j < k))
                    return true;
            return false;
        };
        int64_t m = (q[k].outD - gridStart + m_step / 2) / m_step;
        m = std::max<int64_t>(m, 0);
        for (int tries = 0; tries < 64; ++tries, ++m) {
            const int64_t slot = gridStart + m * m_step;
            if (slot >= q[k].outD - m_step / 2 && !taken(slot))
                return slot;
        }
        return q[k].outD + std::max<int64_t>(delay, 0);
    }

    bool m_video;
    std::vector<DS_MpegClock> m_clocks;
    const std::vector<int64_t>& m_restarts;
    int64_t m_r0;
    int64_t m_step = 3600;
    double m_perOrder = 0; /* pictures: presentation ticks per step of their order, 0 when it does not tell */
    double m_ticksPerByte = 0;
    bool m_byBytes = false;
    bool m_byPictures = false; /* pictures: each PES lasts a step for each picture it holds */
    std::vector<int64_t> m_cum;         /* the PES's lengths summed up to each */
    std::vector<int64_t> m_bytesBefore; /* the stream's payload bytes ahead of each PES */
    double m_frame;                     /* sound at a constant rate: one frame's length, ticks; 0 when unknown */
    double m_frameBytes;                /* and its bytes */
    std::vector<int64_t> m_rel; /* each PES's time from its run's first */
    std::vector<bool> m_stepsOn; /* by piece: it begins where the times step on */
    std::vector<Run> m_runs;
};

/* The place in the file where one stream steps onto another line: its
 * step lies in the bytes between its last PES before and its first after. */
struct StreamStep {
    size_t stream, first, before;
    int64_t from, to, jump;
    bool restart, join;
};

/* A place in the file where streams step together: a join of recordings,
 * or a hole where the file holds nothing. */
struct Place {
    int64_t lo = 0, hi = 0;         /* the step lies after lo, at or before hi */
    int64_t at = 0;                 /* where: the transport's first restart there, else hi */
    int64_t wideLo = 0, wideHi = 0; /* the whole of its streams' stretches */
    std::vector<size_t> members;    /* its streams' steps */
    bool transport = false, dropout = false;
};

/* What the streams' steps at a place tell of it, which decides whether it is
 * a reception dropout (a hole, kept as a pause) or a join of recordings. */
struct PlaceTerms {
    bool someStreamJoins = false;  /* a stream's own judgement takes its step for a join, not a pause */
    bool stepsBack = false;        /* a stream's times step back there */
    bool stepsFar = false;         /* a stream's times step on further than a dropout lasts */
    bool packetsLost = false;      /* the transport lost packets there */
    bool noNewTables = false;      /* a transport stream that does not begin a recording with its tables there */
    bool anotherStreamWentOn = false; /* a stream not stepping there goes on through it, its times unbroken */
    bool stepsOnWithTheClock = false; /* a transport stream's every stream steps on there as far as its clock */
};

/* A step on where the transport lost packets, not far, is a dropout of
 * reception: the clock ran on while nothing came, and the time line keeps
 * the hole as a pause. So is a step on of some streams while another goes
 * on through it, its times unbroken (the packets of one PID lost, the clock
 * riding with them), and a transport stream's step on, not far, where every
 * stream goes on with a whole PES but the transport does not begin again
 * with its tables as a recording does (the lost stretch ended where each
 * PID's next PES began). So, too, is a transport stream's step on, not
 * far, where every stream's stamps step as far as the program clock, with
 * nothing between: the clock they were written on ran on while nothing
 * came. Tables there prove no recording: a multiplexer sends them ahead of
 * a PES every tenth of a second or so, and a hole that ends just before
 * them looks as a recording's start (a recording joined on that goes on so
 * closely is kept as a pause, which loses nothing). A place where no stream joins
 * is a pause of them all (a recorder's, or a dropout the clock tells no
 * more of): kept, as a dropout is. A step back, or one on where a new
 * recording begins, is a join. */
bool isDropout(const PlaceTerms& t)
{
    if (!t.someStreamJoins)
        return true;
    if (t.stepsBack)
        return false;
    return (!t.stepsFar && (t.packetsLost || t.noNewTables || t.stepsOnWithTheClock)) || t.anotherStreamWentOn;
}

/* The stream's first PES at or after a place in the file. */
size_t firstAt(const StreamJudge& judge, int64_t pos)
{
    return static_cast<size_t>(
        std::lower_bound(judge.q.begin(), judge.q.end(), pos, [](const Pes& e, int64_t p) { return e.pos < p; }) -
        judge.q.begin());
}

/* Where the stream's PES before index `until` (from position `from` on) end
 * on the line. */
int64_t endBefore(const StreamJudge& judge, size_t until, int64_t from, bool presented = false)
{
    int64_t end = INT64_MIN;
    for (size_t k = 0; k < until; ++k)
        if (judge.q[k].pos >= from)
            end = std::max(end, presented && judge.video()
                                    ? judge.shownUntil(k)
                                    : (k + 1 == until ? judge.endAfter(k, k + 1) : judge.q[k].outD + judge.duration(k)) +
                                          (presented ? judge.q[k].outP - judge.q[k].outD : 0));
    return end;
}

} // namespace

/* What judge()'s steps share: the file, each stream's own judgement, and
 * the places where the streams step. */
struct DS_PacketTimeLine::Judging {
    const DS_MpegScan& scan;
    const std::vector<Stream>& streams;
    std::vector<int64_t> restarts; /* sorted */
    /* Every stream's times are taken on the program's clock from one
     * reading of it, so that they stay comparable across its wraps. */
    int64_t r0 = 0;
    std::vector<std::unique_ptr<StreamJudge>> judges; /* by stream; null where not judged */
    std::vector<StreamStep> steps;
    std::vector<Place> places; /* in file order */
    /* By stream: the time as written of its first PES, INT64_MIN where it
     * is not judged. */
    std::vector<int64_t> firsts;

    bool member(const Place& p, size_t stream) const
    {
        bool is = false;
        for (size_t m : p.members)
            is |= steps[m].stream == stream;
        return is;
    }
};

void DS_PacketTimeLine::judge(const DS_MpegScan& scan, const std::vector<Stream>& streams)
{
    m_lines.assign(streams.size(), Line());
    m_recordings = 1;
    m_holes.clear();
    m_seams.clear();
    m_flagged = scan.flagged;
    m_near.assign(streams.size(), Near());
    for (size_t s = 0; s < streams.size(); ++s)
        if (streams[s].tick > 0 && streams[s].tick < 1)
            m_near[s].far = std::llround(kFarAway / streams[s].tick);
    reset();
    DS_MpegPes first;
    if (scan.kind == DS_MpegScan::None || !scan.firstPes(&first))
        return;
    Judging j{scan, streams, scan.restarts, 0, {}, {}, {}, std::vector<int64_t>(streams.size(), INT64_MIN)};
    std::sort(j.restarts.begin(), j.restarts.end());
    j.r0 = scan.clocks.empty() ? first.pts : scan.clocks.front().value;
    for (size_t s = 0; s < streams.size(); ++s)
        if (streams[s].key >= 0)
            scan.eachPes(streams[s].key, [&](const DS_MpegPes& e) {
                j.firsts[s] = e.pts;
                return false;
            });
    if (judgeOneByOne(j))
        return;
    judgeStreams(j);
    findPlaces(j);
    tellJoinsFromHoles(j);
    findSeams(j);
    shiftJoinedRecordings(j);
    layLines(j);
    findHoles(j);
}

/* A file of one recording without a break, as most are: no stream steps
 * onto another line, so no place asks for the streams together, and each
 * stream's line follows from its own judgement. Each is laid as soon as it
 * is judged and its PES let go, so that the PES of one stream at a time
 * are held, not those of every stream the file carries (a DVD's sounds
 * that are left aside among them). False, with nothing laid, at the first
 * stream that steps: the streams are then judged together. */
bool DS_PacketTimeLine::judgeOneByOne(Judging& j)
{
    for (size_t s = 0; s < j.streams.size(); ++s) {
        judgeStreams(j, s);
        if (!j.judges[s])
            continue;
        if (!j.judges[s]->joins.empty()) {
            j.judges.clear();
            m_lines.assign(j.streams.size(), Line());
            return false;
        }
        layLines(j);
        j.judges[s].reset();
    }
    return true;
}

/* Each stream's times judged on their own (only that one's when given). */
void DS_PacketTimeLine::judgeStreams(Judging& j, size_t only)
{
    j.judges.resize(j.streams.size());
    for (size_t s = 0; s < j.streams.size(); ++s) {
        if (j.streams[s].key < 0 || (only != SIZE_MAX && s != only))
            continue;
        /* Every stream's judgement is held until the streams are judged
         * together: each holds its PES at their exact number, never the
         * room a growing list leaves. */
        std::vector<Pes> pes;
        pes.reserve(j.scan.pesCount(j.streams[s].key));
        j.scan.eachPes(j.streams[s].key, [&](const DS_MpegPes& e) {
            Pes p;
            p.pos = e.pos;
            p.p = e.pts;
            p.hasDts = e.dts >= 0;
            p.d = p.hasDts ? e.dts : e.pts;
            p.bytes = e.bytes;
            p.pictures = static_cast<int>(e.pictureCount);
            if (e.pictureCount > 0)
                p.first = e.firstPicture;
            if (e.pictureCount > 1 && j.scan.picturesOf(e).size() == static_cast<size_t>(e.pictureCount))
                p.several = j.scan.picturesOf(e).data();
            pes.push_back(p);
            return true;
        });
        if (pes.empty())
            continue;
        std::vector<DS_MpegClock> clocks;
        const auto ofItsClock = [&](const DS_MpegClock& c) { return c.key == j.streams[s].clock; };
        clocks.reserve(static_cast<size_t>(std::count_if(j.scan.clocks.begin(), j.scan.clocks.end(), ofItsClock)));
        for (const DS_MpegClock& c : j.scan.clocks)
            if (c.key == j.streams[s].clock)
                clocks.push_back(c);
        j.judges[s] = std::make_unique<StreamJudge>(std::move(pes), j.streams[s], std::move(clocks), j.restarts, j.r0);
        j.judges[s]->judge();
    }
}

/* The places in the file where streams step onto another line, narrowest
 * step first: a stream missing from the recordings between two of its own
 * (a recording without sound) steps across several such places and goes
 * with the last of them, where it goes on. */
void DS_PacketTimeLine::findPlaces(Judging& j)
{
    for (size_t s = 0; s < j.judges.size(); ++s)
        if (j.judges[s])
            for (const StreamJudge::JoinAt& at : j.judges[s]->joins) {
                const int64_t from = j.judges[s]->q[at.before].pos, to = j.judges[s]->q[at.first].pos;
                const auto r = std::upper_bound(j.restarts.begin(), j.restarts.end(), from);
                j.steps.push_back(
                    {s, at.first, at.before, from, to, at.jump, r != j.restarts.end() && *r <= to, at.join});
            }
    const std::vector<StreamStep>& steps = j.steps;
    std::vector<size_t> byWidth(steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        byWidth[i] = i;
    std::sort(byWidth.begin(), byWidth.end(), [&](size_t a, size_t b) {
        const int64_t wa = steps[a].to - steps[a].from, wb = steps[b].to - steps[b].from;
        return wa != wb ? wa < wb : steps[a].from < steps[b].from;
    });
    std::vector<Place>& places = j.places;
    for (size_t i : byWidth) {
        const StreamStep& step = steps[i];
        Place* at = nullptr;
        for (Place& p : places) {
            if (step.from >= p.hi || p.lo >= step.to)
                continue;
            if (!j.member(p, step.stream) && (!at || p.lo > at->lo))
                at = &p;
        }
        if (!at) {
            Place p;
            p.lo = p.wideLo = step.from;
            p.hi = p.wideHi = step.to;
            p.members.push_back(i);
            places.push_back(p);
            continue;
        }
        at->lo = std::max(at->lo, step.from);
        at->hi = std::min(at->hi, step.to);
        at->wideLo = std::min(at->wideLo, step.from);
        at->wideHi = std::max(at->wideHi, step.to);
        at->members.push_back(i);
    }
    for (Place& p : places) {
        const auto r = std::upper_bound(j.restarts.begin(), j.restarts.end(), p.lo);
        p.at = r != j.restarts.end() && *r <= p.hi ? *r : p.hi;
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.at < b.at; });
}

/* Each place is a join of recordings or a hole (a reception dropout or a
 * pause): isDropout() says which. */
void DS_PacketTimeLine::tellJoinsFromHoles(Judging& j)
{
    const DS_MpegScan& scan = j.scan;
    /* Whether a stream that does not step at the place goes on through it,
     * its times unbroken. */
    auto wentOn = [&](const Place& p) {
        for (size_t s = 0; s < j.judges.size(); ++s) {
            if (!j.judges[s] || j.member(p, s))
                continue;
            const StreamJudge& judge = *j.judges[s];
            const size_t f = firstAt(judge, p.at);
            if (f > 0 && f < judge.q.size() && judge.q[f - 1].pos > p.wideLo &&
                std::llabs(nearest(judge.q[f].d, judge.q[f - 1].d) - judge.duration(f - 1)) <= kOffLine)
                return true;
        }
        return false;
    };
    for (Place& p : j.places) {
        PlaceTerms t;
        for (size_t m : p.members) {
            const StreamStep& step = j.steps[m];
            t.stepsBack |= step.jump < 0;
            t.stepsFar |= step.jump > kLongestDropout;
            p.transport |= step.restart;
            t.someStreamJoins |= step.join;
        }
        const auto l = std::upper_bound(scan.losses.begin(), scan.losses.end(), p.wideLo);
        const auto begun = std::upper_bound(scan.recordingStarts.begin(), scan.recordingStarts.end(), p.wideLo);
        t.packetsLost = l != scan.losses.end() && *l <= p.wideHi;
        t.noNewTables = scan.kind == DS_MpegScan::Transport &&
                        (begun == scan.recordingStarts.end() || *begun > p.wideHi);
        t.anotherStreamWentOn = wentOn(p);
        t.stepsOnWithTheClock = scan.kind == DS_MpegScan::Transport && !p.members.empty();
        for (size_t m : p.members) {
            const StreamStep& step = j.steps[m];
            t.stepsOnWithTheClock &= j.judges[step.stream]->stepsOnWithClock(step.before, step.first);
        }
        p.dropout = isDropout(t);
    }
}

/* The bytes around every place where the line steps: lost counters there
 * are the step's own. */
void DS_PacketTimeLine::findSeams(Judging& j)
{
    for (const Place& p : j.places)
        m_seams.emplace_back(p.wideLo, p.wideHi);
}

/* Each join shifts what follows it. Where the transport begins again, a new
 * recording does: every stream goes on with it, in step as it holds them,
 * after the end of the recording before (its pictures', else its sound's),
 * from its pictures' first decoding time (else its sound's); so a stream
 * missing from a recording leaves a stretch as long as that recording. The
 * pictures' line goes on where it ended: their times lie on a grid, which
 * also keeps their reordering across a step in the middle of a group of
 * pictures, and the markers of the content on the grid of any picture
 * rate. Sound frames that would begin before the stream's own line ended
 * (the priming ahead of a recording's pictures) are left out. A stream that
 * steps back alone goes on after itself. */
void DS_PacketTimeLine::shiftJoinedRecordings(Judging& j)
{
    const std::vector<Stream>& streams = j.streams;
    const std::vector<Place>& places = j.places;
    auto& judges = j.judges;
    int64_t lastJoin = INT64_MIN;
    /* How far the sound of the last recording that held both began ahead
     * of its pictures and ended after them (a coder's priming and tail):
     * where a recording lacks pictures, its content lies that far inside
     * its sound. */
    int64_t lead = 0, trail = 0;
    int64_t began[2] = {INT64_MAX, INT64_MAX}; /* the recording before: its first presentations */
    bool beganKnown = false;
    for (size_t i = 0; i < places.size(); ++i) {
        const Place& p = places[i];
        if (p.dropout)
            continue;
        int64_t next = INT64_MAX;
        for (size_t n = i + 1; n < places.size() && next == INT64_MAX; ++n)
            if (!places[n].dropout)
                next = places[n].at;
        std::vector<size_t> from(judges.size(), SIZE_MAX); /* by stream: its first PES that moves */
        int64_t shift = INT64_MIN;
        if (p.transport) {
            /* By kind (pictures, sound): where the recording before ends
             * and the next begins, decoded and presented. */
            int64_t end[2] = {INT64_MIN, INT64_MIN}, first[2] = {INT64_MAX, INT64_MAX};
            int64_t shown[2] = {INT64_MIN, INT64_MIN}, showing[2] = {INT64_MAX, INT64_MAX};
            for (size_t s = 0; s < judges.size(); ++s) {
                if (!judges[s])
                    continue;
                const StreamJudge& judge = *judges[s];
                const size_t f = firstAt(judge, p.at);
                from[s] = f;
                const int kind = streams[s].video ? 0 : 1;
                end[kind] = std::max(end[kind], endBefore(judge, f, lastJoin));
                shown[kind] = std::max(shown[kind], endBefore(judge, f, lastJoin, true));
                if (f < judge.q.size() && judge.q[f].pos < next)
                    first[kind] = std::min(first[kind], judge.q[f].outD);
                for (size_t k = f; k < judge.q.size() && k < f + kSlotWindow && judge.q[k].pos < next; ++k)
                    showing[kind] = std::min(showing[kind], judge.shownFrom(k));
            }
            if (!beganKnown)
                for (size_t s = 0; s < judges.size(); ++s)
                    if (judges[s])
                        for (size_t k = 0; k < judges[s]->q.size() && judges[s]->q[k].pos < p.at; ++k)
                            began[streams[s].video ? 0 : 1] = std::min(began[streams[s].video ? 0 : 1], judges[s]->shownFrom(k));
            if (began[0] != INT64_MAX && began[1] != INT64_MAX && shown[0] != INT64_MIN && shown[1] != INT64_MIN) {
                lead = began[1] - began[0];
                trail = shown[1] - shown[0];
            }
            /* Pictures after pictures go on decoding where they ended; else
             * the content the one presents last meets what the other
             * presents first. */
            if (end[0] != INT64_MIN && first[0] != INT64_MAX) {
                shift = end[0] - first[0];
            } else {
                const int64_t e = shown[0] != INT64_MIN ? shown[0] : shown[1] == INT64_MIN ? INT64_MIN : shown[1] - trail;
                const int64_t f = showing[0] != INT64_MAX ? showing[0] : showing[1] == INT64_MAX ? INT64_MAX : showing[1] - lead;
                if (e != INT64_MIN && f != INT64_MAX)
                    shift = e - f;
            }
            if (shift != INT64_MIN) {
                for (int kind : {0, 1})
                    began[kind] = showing[kind] == INT64_MAX ? INT64_MAX : showing[kind] + shift;
                beganKnown = true;
            }
        }
        if (shift == INT64_MIN) {
            std::fill(from.begin(), from.end(), SIZE_MAX);
            bool pictures = false;
            for (size_t m : p.members)
                pictures |= streams[j.steps[m].stream].video;
            for (size_t m : p.members) {
                const StreamStep& step = j.steps[m];
                const StreamJudge& judge = *judges[step.stream];
                from[step.stream] = step.first;
                if (!pictures || streams[step.stream].video)
                    shift = std::max(shift, endBefore(judge, step.first, INT64_MIN) - judge.q[step.first].outD);
            }
        }
        for (size_t s = 0; s < judges.size(); ++s) {
            if (from[s] == SIZE_MAX || from[s] >= judges[s]->q.size())
                continue;
            StreamJudge& judge = *judges[s];
            if (!streams[s].video && from[s] > 0)
                judge.q[from[s]].floor = endBefore(judge, from[s], INT64_MIN);
            for (size_t k = from[s]; k < judge.q.size(); ++k) {
                judge.q[k].outD += shift;
                judge.q[k].outP += shift;
            }
            /* Pictures presented after the step go with the line they
             * are presented on. */
            for (size_t k = from[s]; k-- > 0 && k + kSlotWindow >= from[s];)
                if (judge.q[k].presentedAfter >= from[s])
                    judge.q[k].outP += shift;
        }
        lastJoin = p.at;
        ++m_recordings;
    }
}

/* Each stream's judged line as the packets are read: the anchors its PES
 * go on from, and the PES whose damaged timestamps were put back. */
void DS_PacketTimeLine::layLines(Judging& j)
{
    const std::vector<Stream>& streams = j.streams;
    auto& judges = j.judges;
    /* libavformat's line is the clock's as written, shifted by whole wraps
     * where it takes the clock for wrapped: the start it gives a stream
     * says by how many. */
    std::map<int64_t, int> votes;
    for (size_t s = 0; s < j.firsts.size(); ++s)
        if (j.firsts[s] != INT64_MIN && streams[s].start != INT64_MIN)
            ++votes[wraps(streams[s].start - (j.r0 + nearest(j.firsts[s], j.r0)))];
    int64_t offset = 0;
    int most = 0;
    for (const auto& [wrapsBy, count] : votes)
        if (count > most) {
            most = count;
            offset = wrapsBy;
        }

    for (size_t s = 0; s < judges.size(); ++s) {
        if (!judges[s])
            continue;
        Line& line = m_lines[s];
        line.judged = true;
        std::vector<Pes>& q = judges[s]->q;
        for (Pes& e : q) {
            e.outD += offset;
            e.outP += offset;
            if (e.floor != INT64_MIN)
                e.floor += offset;
        }
        for (size_t k = 0; k < q.size(); ++k) {
            const Pes& e = q[k];
            line.start = line.start == INT64_MIN ? e.outP : std::min(line.start, e.outP);
            line.end = std::max(line.end, judges[s]->video() ? judges[s]->shownUntil(k)
                                          : k + 1 == q.size() ? e.outP + judges[s]->endAfter(k, k + 1) - e.outD
                                                              : e.outP + judges[s]->duration(k));
            Untimed u;
            u.pts = judges[s]->untimedShown(k);
            u.dts = judges[s]->untimedDecoded(k);
            if (!u.pts.empty()) {
                u.pos = e.pos;
                line.untimed.push_back(std::move(u));
            }
            const bool movedApart = e.presentedAfter > 0 && e.outP - e.outD != nearest(e.p, e.d);
            if (e.mendedD || e.mendedP || movedApart) {
                Mended m;
                m.damage = e.mendedD || e.mendedP;
                m.pos = e.pos;
                m.until = k + 1 < q.size() ? q[k + 1].pos : INT64_MAX;
                m.rawPts = e.p;
                m.rawDts = e.d;
                m.outPts = e.outP;
                m.outDts = e.outD;
                line.mended.push_back(m);
                continue;
            }
            const Segment* seg = line.segments.empty() ? nullptr : &line.segments.back();
            if (!seg || seg->out + nearest(e.d, seg->raw) != e.outD || std::llabs(e.outD - seg->out) > kRange / 4 ||
                e.floor != INT64_MIN)
                line.segments.push_back({e.pos, e.d, e.outD, e.floor});
        }
        std::sort(line.mended.begin(), line.mended.end(), [](const Mended& a, const Mended& b) { return a.pos < b.pos; });
        line.counted.assign(line.mended.size(), false);
    }
}

/* Where a dropout or a pause left the file holding nothing: from the end of
 * what any stream decodes before it to the first that any decodes after (a
 * stream that went on through it leaves none). Pictures' decoding times,
 * not their presentation: an anchor decoded before the hole whose pictures
 * between were lost shows nothing later. */
void DS_PacketTimeLine::findHoles(Judging& j)
{
    m_holes.clear();
    for (const Place& p : j.places) {
        if (!p.dropout)
            continue;
        int64_t from = INT64_MIN, to = INT64_MAX;
        for (size_t s = 0; s < j.judges.size(); ++s) {
            if (!j.judges[s])
                continue;
            const StreamJudge& judge = *j.judges[s];
            const size_t f = firstAt(judge, p.at);
            if (f > 0)
                from = std::max(from, judge.endAfter(f - 1, f));
            if (f < judge.q.size())
                to = std::min(to, judge.q[f].outD);
        }
        /* Less than a hundredth of a second is the streams' own rounding,
         * where one of them went on. */
        if (from != INT64_MIN && to != INT64_MAX && to - from >= kSecond / 100)
            m_holes.push_back({from, to});
    }
}

void DS_PacketTimeLine::reset()
{
    for (Line& line : m_lines) {
        line.counted.assign(line.mended.size(), false);
        line.lastMended = -1;
        line.lastSegment = 0;
        line.lastUntimed = -1;
        line.untimedRead = 0;
    }
    for (Near& near : m_near)
        near.known = false;
    m_damaged = 0;
}

bool DS_PacketTimeLine::placeUntimed(Line& line, AVPacket* pkt)
{
    if (line.untimed.empty())
        return false;
    /* A picture whose PES carries no time stamp comes, without a position,
     * after its stream's last timed one: the decoder would time it from
     * the packets around it (far off where it is a recording's last,
     * followed by the next recording), so it takes the time its own bytes
     * give it. A packet of unknown place (after a seek, or a PES that is
     * not among them) leaves the count until the next timed one. */
    if (pkt->pos >= 0) {
        const auto u = std::lower_bound(line.untimed.begin(), line.untimed.end(), pkt->pos,
                                        [](const Untimed& e, int64_t pos) { return e.pos < pos; });
        line.lastUntimed = u != line.untimed.end() && u->pos == pkt->pos && pkt->pts != AV_NOPTS_VALUE
                               ? static_cast<int>(u - line.untimed.begin())
                               : -1;
        line.untimedRead = 0;
        return false;
    }
    if (line.lastUntimed >= 0 && pkt->pts != AV_NOPTS_VALUE)
        line.lastUntimed = -1; /* a time of its own: no picture of the count */
    if (line.lastUntimed < 0)
        return false;
    const Untimed& u = line.untimed[static_cast<size_t>(line.lastUntimed)];
    if (line.untimedRead >= u.pts.size()) {
        line.lastUntimed = -1;
        return false;
    }
    const size_t i = line.untimedRead++;
    if (u.pts[i] == INT64_MIN)
        return true; /* its order tells nothing: as it comes */
    pkt->pts = u.pts[i];
    /* A decoding time libavformat guessed from the packets before stays. */
    if (pkt->dts == AV_NOPTS_VALUE && i < u.dts.size())
        pkt->dts = u.dts[i];
    return true;
}

bool DS_PacketTimeLine::judged(int stream) const
{
    return stream >= 0 && static_cast<size_t>(stream) < m_lines.size() && m_lines[static_cast<size_t>(stream)].judged;
}

int64_t DS_PacketTimeLine::start(int stream) const
{
    return judged(stream) ? m_lines[static_cast<size_t>(stream)].start : INT64_MIN;
}

int64_t DS_PacketTimeLine::end(int stream) const
{
    return judged(stream) ? m_lines[static_cast<size_t>(stream)].end : INT64_MIN;
}

void DS_PacketTimeLine::keepNear(Near& near, AVPacket* pkt)
{
    const bool hasPts = pkt->pts != AV_NOPTS_VALUE, hasDts = pkt->dts != AV_NOPTS_VALUE;
    if (near.far <= 0 || (!hasPts && !hasDts))
        return;
    int64_t stamp = hasDts ? pkt->dts : pkt->pts;
    bool mended = false;
    if (near.known && std::llabs(stamp - near.last) > near.far) {
        const int64_t by = near.last + near.step - stamp;
        if (hasPts)
            pkt->pts += by;
        if (hasDts)
            pkt->dts += by;
        stamp += by;
        mended = true;
    }
    if (hasPts && hasDts && std::llabs(pkt->pts - pkt->dts) > near.far) {
        pkt->pts = pkt->dts + near.offset;
        mended = true;
    }
    if (mended)
        ++m_damaged;
    if (pkt->duration > 0)
        near.step = pkt->duration;
    else if (near.known && stamp > near.last)
        near.step = stamp - near.last;
    if (hasPts && hasDts)
        near.offset = pkt->pts - pkt->dts;
    near.last = stamp;
    near.known = true;
}

bool DS_PacketTimeLine::pass(AVPacket* pkt)
{
    if (!pkt)
        return true;
    /* The header of a PES that begins in a packet flagged in error may say
     * any time: what libavformat read of it is timed from its neighbours. */
    if (pkt->pos >= 0 && std::binary_search(m_flagged.begin(), m_flagged.end(), pkt->pos))
        pkt->pts = pkt->dts = AV_NOPTS_VALUE;
    if (!judged(pkt->stream_index)) {
        if (pkt->stream_index >= 0 && static_cast<size_t>(pkt->stream_index) < m_near.size())
            keepNear(m_near[static_cast<size_t>(pkt->stream_index)], pkt);
        return true;
    }
    Line& line = m_lines[static_cast<size_t>(pkt->stream_index)];
    if (placeUntimed(line, pkt))
        return true;
    /* A packet without a position comes from the PES of the one before. */
    if (pkt->pos >= 0) {
        line.lastMended = -1;
        const auto m = std::upper_bound(line.mended.begin(), line.mended.end(), pkt->pos,
                                        [](int64_t pos, const Mended& e) { return pos < e.pos; });
        if (m != line.mended.begin() && pkt->pos < std::prev(m)->until)
            line.lastMended = static_cast<int>(std::prev(m) - line.mended.begin());
        const auto s = std::upper_bound(line.segments.begin(), line.segments.end(), pkt->pos,
                                        [](int64_t pos, const Segment& e) { return pos < e.from; });
        line.lastSegment = s == line.segments.begin() ? 0 : static_cast<size_t>(std::prev(s) - line.segments.begin());
    }
    if (line.lastMended >= 0) {
        const Mended& m = line.mended[static_cast<size_t>(line.lastMended)];
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts = m.outPts + nearest(pkt->pts, m.rawPts);
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts = m.outDts + nearest(pkt->dts, m.rawDts);
        if (m.damage && !line.counted[static_cast<size_t>(line.lastMended)]) {
            line.counted[static_cast<size_t>(line.lastMended)] = true;
            ++m_damaged;
        }
    } else if (!line.segments.empty()) {
        const Segment& s = line.segments[line.lastSegment];
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts = s.out + nearest(pkt->pts, s.raw);
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts = s.out + nearest(pkt->dts, s.raw);
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < s.floor)
            return false;
    }
    return true;
}

} // namespace ds
