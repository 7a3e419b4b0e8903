/* Movies through the movie services. */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "UT_PictureSteps.h"
#include "VF_Readers.h"

namespace {

/* Below this many pictures a second a movie is taken for stills. */
constexpr double kStillsBelow = 5.0;
/* The rate stills are given at: that of the fastest job. */
constexpr double kStillsRate = 30.0;
/* A picture declared to last longer than this (seconds) is a recording
 * paused and resumed, not a still to give again every step: the frame-rate
 * converter holds it across, as any jump. */
constexpr double kLongestStill = 3600.0;

} // namespace

VF_MovieReader::VF_MovieReader(const char* name, int32_t mode)
{
    m_mode = mode;
    m_dataName = name ? name : "";
    if (mode != VF_modeRead) {
        printf(" Open in Output mode not allowed");
        m_error = 16;
        return;
    }
    m_error = openRead(name);
    m_open = m_error == 0;
}

VF_MovieReader::~VF_MovieReader()
{
    if (m_movie)
        QT_DisposeMovie(m_movie);
    if (m_file)
        fclose(m_file);
}

int32_t VF_MovieReader::openRead(const char* name)
{
    if (QT_Initialize() != 0)
        return 6;
    const int32_t err = QT_OpenMovie(name, &m_movie);
    if (err == QT_ERR_FILE_NOT_FOUND)
        return 3;
    if (err != 0)
        return 8;
    QT_GetMovieBox(m_movie, &m_width, &m_height);
    QT_GetPixelAspect(m_movie, &m_aspectNum, &m_aspectDen);
    if (const char* warning = QT_GetDisplayWarning(m_movie))
        m_displayWarning = warning;
    if (!QT_HasVisualTrack(m_movie))
        return 1;
    const char* texts[3] = {QT_DescribeTrack(m_movie, 1), QT_GetTrackProgram(m_movie, 1), QT_GetTracksLeftAside(m_movie)};
    m_takenTrack = texts[0] ? texts[0] : "";
    m_takenProgram = texts[1] ? texts[1] : "";
    m_tracksLeftAside = texts[2] ? texts[2] : "";
    const uint32_t codec = QT_GetVisualCodec(m_movie);
    if (codec == QT_FOURCC('m', 's', 'v', 'c') || codec == QT_FOURCC('M', 'S', 'V', 'C'))
        return 6;
    /* Every picture at its own time, in the order they are shown (B
     * pictures after the pictures they are predicted from, composition
     * offsets and edit lists applied): a phone recording in low light or an
     * editor's export has no constant rate, and a picture given the time of
     * a constant rate lands a picture or more away from where it belongs. */
    int64_t t = 0, next = 0;
    bool edge = true;
    while (QT_NextVisualTime(m_movie, t, edge ? 1 : 0, &next) == 0) {
        m_times.push_back(next);
        t = next;
        edge = false;
    }
    if (m_times.empty())
        return 1;
    const int64_t timeScale = QT_GetTimeScale(m_movie);
    /* The rate is the pictures' own, a jump in their times left out: the
     * frame-rate converter keeps no more pictures a second than this. */
    const double step = UT_MeanPictureStep(m_times.data(), m_times.size(), static_cast<double>(timeScale), nullptr);
    if (step > 0)
        m_frameDuration = step;
    /* Pictures that come fewer than a few a second, over the whole time
     * line or between their jumps, are stills (a slide show, a photo album,
     * a screen recording that mostly stands still): at their own rate the
     * output's grid would be as coarse as their mean step, and a still
     * shorter than that, or one that begins between two of its slots,
     * would show late or never. They are given at a rate no job goes
     * above, or their own when higher, each shown for as long as the file
     * declares. */
    /* A jump (a step the picture before it does not declare, or longer
     * than any still) counts as a usual step: a recording paused is no
     * slide show. */
    double span = 0;
    for (size_t i = 1; i < m_times.size(); ++i) {
        const double s = static_cast<double>(m_times[i] - m_times[i - 1]);
        const double declared = static_cast<double>(QT_VisualDuration(m_movie, m_times[i - 1]));
        const double usual = step > 0 ? step : s;
        const bool still = s <= kLongestStill * static_cast<double>(timeScale) && declared + usual >= s;
        span += still || !UT_IsTimeJump(s / static_cast<double>(timeScale), usual / static_cast<double>(timeScale))
                    ? s
                    : usual;
    }
    const double overall = span > 0 ? static_cast<double>(m_times.size() - 1) * static_cast<double>(timeScale) / span
                                    : HUGE_VAL;
    /* A single picture stays no video a job takes, however long it is
     * declared. */
    const bool stills = timeScale > 0 && m_times.size() >= 2 &&
                        (step <= 0 || static_cast<double>(timeScale) / step < kStillsBelow || overall < kStillsBelow);
    if (stills)
        m_frameDuration = std::min(step > 0 ? step : HUGE_VAL, static_cast<double>(timeScale) / kStillsRate);
    if (m_times.size() >= 2)
        repeatStills(std::vector<int64_t>(m_times), timeScale, stills);
    else
        m_sources = m_times; /* a single picture is drawn from its own time */
    const int64_t count = static_cast<int64_t>(m_times.size());
    const int64_t first = m_times.front(), last = m_times.back();
    m_frameCount = count;
    m_startSeconds = QT_GetVisualStart(m_movie);
    /* The frame count covers the pictures' whole time line at that rate,
     * a jump included, so that the importer's duration is the time the
     * pictures span. A file cut short still declares its whole length: the
     * pictures it lost count, so that the duration tells the loss; reading
     * ends at the last picture there is. */
    if (count > 1 && m_frameDuration > 0) {
        const int64_t spanned =
            static_cast<int64_t>(std::llround(static_cast<double>(last - first) / m_frameDuration)) + 1;
        m_frameCount = std::max(m_frameCount, spanned);
        const int64_t declared = QT_GetDuration(m_movie);
        if (declared > first) {
            const int64_t declaredCount =
                static_cast<int64_t>(std::llround(static_cast<double>(declared - first) / m_frameDuration));
            if (declaredCount > m_frameCount + 1)
                m_frameCount = declaredCount;
        }
    }
    m_rate = static_cast<double>(timeScale);
    m_scale = m_frameDuration;
    m_file = fopen(name, "rb");
    if (!m_file) {
        printf("ERROR: unable to open %s for reading.\n", name);
        printf("ro_name = %s\n", name);
        return 15;
    }
    return 0;
}

/* A picture the file declares to last longer than a jump (a still in a
 * screen recording, a long slide) is given again at the pictures' rate
 * until the next one begins, or until its declared end for the last one:
 * it is no jump in the pictures' times, and every slot of the output's
 * grid, and the encoder's count of pictures between key pictures, sees it.
 * Stills given at a rate of their own are all given so: to the frame-rate
 * converter a first picture followed by the next only much later has
 * begun late. A picture followed by more than it declares (a recording
 * paused and resumed, pictures lost) is not repeated: that gap is a jump. */
void VF_MovieReader::repeatStills(const std::vector<int64_t>& times, int64_t timeScale, bool stills)
{
    m_times.clear();
    m_sources.clear();
    const double usual = m_frameDuration;
    for (size_t i = 0; i < times.size(); ++i) {
        const int64_t at = times[i];
        m_times.push_back(at);
        m_sources.push_back(at);
        const int64_t declared = QT_VisualDuration(m_movie, at);
        if (declared <= 0 || timeScale <= 0 || usual <= 0)
            continue;
        const bool last = i + 1 == times.size();
        const int64_t until = last ? at + declared : times[i + 1];
        /* The next picture begins at the declared end, give or take a step. */
        if (!last && static_cast<double>(at + declared) + usual < static_cast<double>(until))
            continue;
        const double seconds = static_cast<double>(until - at) / static_cast<double>(timeScale);
        if (seconds > kLongestStill || (!stills && !UT_IsTimeJump(seconds, usual / static_cast<double>(timeScale))))
            continue;
        for (int64_t k = 1;; ++k) {
            /* None within half a step before the next picture: it is the
             * nearest to a slot there, and a repeat in its place would
             * take the slot from a short still. But the first picture's
             * first repeat comes a step after it whenever it can: the
             * frame-rate converter takes a second picture more than a step
             * after the first for a sign that the first began late. */
            const int64_t repeat = at + std::llround(static_cast<double>(k) * usual);
            const double margin = i == 0 && k == 1 ? 0 : usual / 2;
            if (static_cast<double>(repeat) + margin >= static_cast<double>(until))
                break;
            m_times.push_back(repeat);
            m_sources.push_back(at);
        }
    }
}

bool VF_MovieReader::isRepeat(int64_t index) const
{
    return index > 0 && index < static_cast<int64_t>(m_sources.size()) &&
           m_sources[static_cast<size_t>(index)] == m_sources[static_cast<size_t>(index - 1)];
}

int32_t VF_MovieReader::readFrame(uint8_t** data, int64_t* size, int64_t index)
{
    if (!data || !size)
        return -1;
    const int64_t wanted = VF_PaddedRow(m_width) * m_height;
    if (*size != wanted) {
        *size = wanted;
        return 0;
    }
    if (!m_movie || !*data || index < 0) {
        *size = 0;
        return -1;
    }
    if (index >= static_cast<int64_t>(m_times.size())) {
        *size = 0;
        return -1;
    }
    const int64_t time = m_sources[static_cast<size_t>(index)];
    const size_t bytes = static_cast<size_t>(wanted);
    if (time == m_stillTime && m_still.size() == bytes) {
        std::copy(m_still.begin(), m_still.end(), *data);
        return 0;
    }
    m_stillTime = -1;
    if (QT_DrawAt(m_movie, time, *data, VF_PaddedRow(m_width)) != 0) {
        *size = 0;
        return -1;
    }
    /* Drawing the same picture again would seek back and decode from the key
     * picture before it: a still with repeats to come is kept as drawn. */
    if (isRepeat(index + 1)) {
        m_still.assign(*data, *data + bytes);
        m_stillTime = time;
    }
    return 0;
}

double VF_MovieReader::frameSeconds(int64_t index) const
{
    if (m_times.empty() || m_rate <= 0)
        return VF_Reader::frameSeconds(index);
    /* Past the last picture (the time a file cut short declares): on at
     * the pictures' rate. */
    const int64_t last = static_cast<int64_t>(m_times.size()) - 1;
    const int64_t at = std::clamp<int64_t>(index, 0, last);
    const double beyond = static_cast<double>(std::max<int64_t>(index - last, 0)) * m_frameDuration;
    return m_startSeconds + (static_cast<double>(m_times[static_cast<size_t>(at)] - m_times.front()) + beyond) / m_rate;
}

int64_t VF_MovieReader::frameAt(double seconds) const
{
    if (m_times.empty() || m_rate <= 0)
        return VF_Reader::frameAt(seconds);
    /* A millionth of a unit of slack, as for the constant rate: a time
     * given in milliseconds still finds the picture that begins there. */
    const double target = static_cast<double>(m_times.front()) + (seconds - m_startSeconds) * m_rate + 1e-6;
    const auto after = std::upper_bound(m_times.begin(), m_times.end(), target,
                                        [](double t, int64_t picture) { return t < static_cast<double>(picture); });
    return std::max<int64_t>(static_cast<int64_t>(after - m_times.begin()) - 1, 0);
}

void VF_MovieReader::setOutputSize(int32_t height, int32_t width)
{
    if (m_mode == VF_modeRead) {
        printf("BInit not alowwed for not Output type mode");
        return;
    }
    m_height = height;
    m_width = width;
}
