/* Frame-rate reduction (grid snapping or even counting), one-in-N
 * division and timecode offsets. */
#include "TX_FrameRateFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OS_Config.h"
#include "TX_Timecode.h"
#include "TX_VideoFormat.h"
#include "UT_PictureSteps.h"

/* ---- converter ---- */

TX_FrameRateConverter::TX_FrameRateConverter(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("frameRateConverter"), properties)
{
    m_mayModify = m_properties && m_properties->getBoolDefault("canModifySamples", 0) != 0;
}

TX_FrameRateConverter::~TX_FrameRateConverter()
{
    FK_SafeRelease(m_held);
    FK_SafeRelease(m_spare);
}

OS_Error TX_FrameRateConverter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    IFK_VideoMediaType* video = nullptr;
    OS_Error err = TX_QueryVideo(input, &video);
    if (err != 0)
        return err;
    const double rIn = video->getFrameRate();
    video->Release();
    double rOut = m_properties ? m_properties->getDoubleDefault("framerateConverterFramerate", rIn) : rIn;
    if (rOut > rIn)
        rOut = rIn;
    if (rIn <= 0 || rOut <= 0)
        return FK_ERR_FORMAT_NOT_ACCEPTED;
    IFK_MediaType* copy = nullptr;
    IFK_VideoMediaType* out = nullptr;
    err = TX_CloneVideo(input, &copy, &out);
    if (err != 0)
        return err;
    out->setFrameRate(rOut);
    out->Release();
    m_inputRate = rIn;
    m_outputRate = rOut;
    m_ratio = rOut / rIn;
    m_identity = rOut == rIn;
    m_timeScale = copy->getTimeScale();
    *output = copy;
    return 0;
}

OS_Error TX_FrameRateConverter::Start(int32_t)
{
    m_lastOutput = -1;
    m_heldShown = false;
    m_inputCount = 0;
    m_outputCount = 0;
    m_phase = 0;
    m_seen = 0;
    m_firstTime = 0;
    FK_SafeRelease(m_held);
    FK_SafeRelease(m_spare);
    return 0;
}

OS_Error TX_FrameRateConverter::Stop()
{
    FK_SafeRelease(m_held);
    FK_SafeRelease(m_spare);
    return TX_Filter::Stop();
}

OS_Error TX_FrameRateConverter::copyOf(IFK_MediaSample* sample, int64_t time, IFK_MediaSample** copy)
{
    *copy = nullptr;
    if (!m_pool)
        return OS_ERR_NULL_POINTER;
    OS_Error err = m_pool->getSample(sample->getSize(), copy);
    if (err != 0 || !*copy)
        return err != 0 ? err : OS_ERR_OUT_OF_MEMORY;
    sample->copyAttributesTo(*copy);
    (*copy)->setFlags(FK_SAMPLE_LENT_COPY | FK_SAMPLE_LENT, 0);
    if (sample->getData() && (*copy)->getData())
        memcpy((*copy)->getData(), sample->getData(), sample->getSize());
    (*copy)->setTime(time);
    return 0;
}

OS_Error TX_FrameRateConverter::sendHeldAt(int64_t at)
{
    IFK_MediaSample* repeat = nullptr;
    OS_Error err = copyOf(m_held, at, &repeat);
    if (err != 0)
        return err;
    err = m_receiver->Receive(repeat);
    repeat->Release();
    return err;
}

/* Makes ready what a repeat needs of a picture about to be passed on, before
 * the receiver sees it. A lent picture's data last only for the call, and a
 * receiver that may change samples may change this one in place: such a
 * picture is copied now, as it came, into the spare sample, which is
 * refilled picture after picture. Any other picture (the converter's own
 * copy, or an input that is neither lent nor open to change) is kept by
 * reference, as the sample queue and the preview keep theirs. Nothing to
 * make ready: false. */
bool TX_FrameRateConverter::prepareHold(IFK_MediaSample* sample)
{
    if (!sample || sample->getSize() == 0 || (!m_mayModify && !sample->testFlags(FK_SAMPLE_LENT)))
        return false;
    if (!m_spare || m_spare->getSize() != sample->getSize() || !m_spare->getData()) {
        FK_SafeRelease(m_spare);
        if (copyOf(sample, sample->getTime(), &m_spare) != 0) {
            FK_SafeRelease(m_spare);
            return false;
        }
        return true;
    }
    if (!sample->getData())
        return false;
    sample->copyAttributesTo(m_spare);
    m_spare->setFlags(FK_SAMPLE_LENT_COPY | FK_SAMPLE_LENT, 0);
    memcpy(m_spare->getData(), sample->getData(), sample->getSize());
    return true;
}

/* The picture just passed on becomes the one a repeat gives again: the
 * spare copy made ready before (which then takes the former held one's
 * place as the spare), or the delivered sample itself. */
void TX_FrameRateConverter::hold(IFK_MediaSample* delivered, bool prepared)
{
    if (!delivered || delivered->getSize() == 0 || delivered->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        FK_SafeRelease(m_held);
        return;
    }
    m_heldTime = delivered->getTime();
    if (prepared) {
        IFK_MediaSample* former = m_heldOwn ? m_held : nullptr;
        if (!m_heldOwn)
            FK_SafeRelease(m_held);
        m_held = m_spare;
        m_held->setTime(m_heldTime);
        m_spare = former;
        m_heldOwn = true;
        return;
    }
    if (m_mayModify || delivered->testFlags(FK_SAMPLE_LENT)) {
        /* A picture that could not be copied: no repeat of it. */
        FK_SafeRelease(m_held);
        return;
    }
    delivered->AddRef();
    if (m_heldOwn && m_held && !m_spare) {
        m_spare = m_held;
        m_held = nullptr;
    }
    FK_SafeRelease(m_held);
    m_held = delivered;
    m_heldOwn = false;
}

/* Counting mode: a picture held across a gap of its times (a recording
 * paused for a day) goes to the encoder again every longest hold, so that
 * no picture of the stream lasts longer than its container can count. A
 * gap of decades is many repeats: between them a stop of the run ends the
 * filling, and *stopped tells the caller not to pass on the picture beyond
 * the gap. (Grid mode gives its held picture again in fillHeld.) */
OS_Error TX_FrameRateConverter::repeatHeld(int64_t time, bool* stopped)
{
    if (!m_held || m_timeScale == 0)
        return 0;
    const int64_t longest = static_cast<int64_t>(kLongestHold * m_timeScale);
    for (;;) {
        const int64_t at = m_heldTime + longest;
        if (time <= at)
            return 0;
        if (FK_IsStopRequested(m_receiver)) {
            *stopped = true;
            return 0;
        }
        const OS_Error err = sendHeldAt(at);
        if (err != 0)
            return err;
        m_heldTime = at;
        if (m_lastOutput < at)
            m_lastOutput = at;
    }
}

OS_Error TX_FrameRateConverter::deliver(IFK_MediaSample* sample)
{
    const bool prepared = prepareHold(sample);
    const OS_Error err = m_receiver->Receive(sample);
    if (err == 0)
        hold(sample, prepared);
    return err;
}

OS_Error TX_FrameRateConverter::deliverSnapped(IFK_MediaSample* sample, int64_t time)
{
    if (m_mayModify) {
        sample->setTime(time);
        return deliver(sample);
    }
    IFK_MediaSample* copy = nullptr;
    OS_Error err = copyOf(sample, time, &copy);
    if (err != 0)
        return err;
    err = deliver(copy);
    copy->Release();
    return err;
}

int64_t TX_FrameRateConverter::gridTime(int64_t time, double period, int64_t h) const
{
    const double slot = (static_cast<double>(time + h) + 1.0 - m_phase) / period;
    const int64_t n = static_cast<int64_t>(slot + (slot < 0 ? -1e-9 : 1e-9));
    return std::llround(static_cast<double>(n) * period + m_phase);
}

void TX_FrameRateConverter::findPhase(int64_t time, double period, int64_t h)
{
    /* A stream whose pictures begin after the sound has its first picture
     * shown from the start of the time line, the others at their own
     * times: a grid from 0 would move every picture of such a stream up
     * to one output period early, off the sound. The second picture
     * coming more than an input period after the first tells where the
     * first one really was; the grid then runs through that place, and
     * the first picture holds it. Pictures that follow each other at the
     * input's rate, give or take the two milliseconds by which recorders'
     * times wander, keep the grid from 0. */
    if (m_seen++ == 0) {
        m_firstTime = time;
        return;
    }
    if (m_seen != 2)
        return;
    const double own = static_cast<double>(time) - static_cast<double>(m_timeScale) / m_inputRate;
    const double slack = std::max(1.0, m_timeScale * 0.002);
    if (own - static_cast<double>(m_firstTime) <= slack)
        return;
    m_phase = std::fmod(own, period);
    if (m_phase < 0)
        m_phase += period;
    m_lastOutput = std::max(m_lastOutput, gridTime(std::llround(own), period, h));
}

int64_t TX_FrameRateConverter::slotTime(int64_t k, double period) const
{
    return std::llround(static_cast<double>(k) * period + m_phase);
}

/* How late a picture's time may be and the picture still count as begun at
 * a slot: the time scale's rounding (h and a unit, as the grid position at
 * or before a time allows), and the two milliseconds by which recorders'
 * times wander. */
int64_t TX_FrameRateConverter::lateness(int64_t h) const
{
    return std::max<int64_t>(h + 1, std::llround(m_timeScale * 0.002));
}

/* A picture stands for the scene up to half an input period on either side
 * of its time, so the one nearest a slot among those that follow the last
 * begun there may be shown at it: a picture that begins up to half an input
 * period after a slot counts as in force at it. Without this, a picture a
 * third of an output period after a slot (25 a second become 15, the grid
 * of a cut or of pictures that begin late) would show a whole period late,
 * off its sound. Less than half an output period, so that a picture that
 * begins half way between two slots shows at the later one. */
int64_t TX_FrameRateConverter::pictureLateness(int64_t h, double period) const
{
    const double half = std::min(static_cast<double>(m_timeScale) / m_inputRate, period) / 2;
    return std::max<int64_t>(lateness(h), static_cast<int64_t>(std::ceil(half)) - 1);
}

int64_t TX_FrameRateConverter::firstSlotFrom(int64_t time, double period, int64_t tolerance) const
{
    const int64_t from = time - tolerance;
    int64_t k = static_cast<int64_t>(std::ceil((static_cast<double>(from) - m_phase) / period - 1e-9));
    while (slotTime(k - 1, period) >= from)
        --k;
    while (slotTime(k, period) < from)
        ++k;
    return k;
}

/* Holds a picture that is in force from a slot still to come: the sample
 * itself when no one may change it and its data outlast the call, else the
 * converter's own copy (the superseded held copy refilled when it fits). */
OS_Error TX_FrameRateConverter::holdForLater(IFK_MediaSample* sample, int64_t firstSlot)
{
    const int64_t time = sample->getTime();
    if (!m_mayModify && !sample->testFlags(FK_SAMPLE_LENT)) {
        sample->AddRef();
        if (m_heldOwn && m_held && !m_spare) {
            m_spare = m_held;
            m_held = nullptr;
        }
        FK_SafeRelease(m_held);
        m_held = sample;
        m_heldOwn = false;
    } else {
        IFK_MediaSample* target = nullptr;
        if (m_heldOwn && m_held && m_held->getSize() == sample->getSize() && m_held->getData())
            target = m_held;
        else if (m_spare && m_spare->getSize() == sample->getSize() && m_spare->getData())
            target = m_spare;
        if (target && sample->getData()) {
            sample->copyAttributesTo(target);
            target->setFlags(FK_SAMPLE_LENT_COPY | FK_SAMPLE_LENT, 0);
            memcpy(target->getData(), sample->getData(), sample->getSize());
            target->setTime(time);
        } else {
            target = nullptr;
            const OS_Error err = copyOf(sample, time, &target);
            if (err != 0) {
                FK_SafeRelease(m_held);
                return err;
            }
        }
        if (target != m_held) {
            if (target == m_spare)
                m_spare = nullptr;
            if (m_heldOwn && m_held && !m_spare) {
                m_spare = m_held;
                m_held = nullptr;
            }
            FK_SafeRelease(m_held);
            m_held = target;
        }
        m_heldOwn = true;
    }
    m_heldTime = time;
    m_heldSlot = firstSlot;
    m_heldShown = false;
    return 0;
}

OS_Error TX_FrameRateConverter::passNow(IFK_MediaSample* sample, int64_t slot, double period)
{
    const int64_t at = slotTime(slot, period);
    const int64_t own = sample->getTime();
    OS_Error err = 0;
    if (m_mayModify) {
        /* The receiver may change the sample in place: what the slots after
         * this one show is copied first, as it came. */
        err = holdForLater(sample, slot);
        if (err != 0)
            return err;
        sample->setTime(at);
        err = m_receiver->Receive(sample);
    } else {
        IFK_MediaSample* copy = nullptr;
        err = copyOf(sample, at, &copy);
        if (err != 0)
            return err;
        err = m_receiver->Receive(copy);
        if (err == 0) {
            /* The copy is the converter's, but a receiver may keep it: held
             * by reference, never refilled. */
            holdForLater(copy, slot);
        }
        copy->Release();
    }
    if (err == 0) {
        m_heldTime = own;
        m_lastOutput = at;
        m_heldShown = true;
        ++m_outputCount;
    }
    return err;
}

OS_Error TX_FrameRateConverter::fillHeld(int64_t until, int64_t nextTime, double period, bool* stopped)
{
    if (!m_held || m_timeScale == 0)
        return 0;
    /* A recording paused and resumed is no picture to give every slot of
     * the pause: it stays on screen until the next, given again only every
     * longest hold (on the grid, counted from its own slot). The repeats
     * count from the held picture itself, not from m_lastOutput: a first
     * picture stands for the slots up to the place the second one shows it
     * had (findPhase moves m_lastOutput there), and across a gap of hours
     * it still needs them. */
    const bool jump =
        UT_IsTimeJump(static_cast<double>(nextTime - m_heldTime) / m_timeScale, 1.0 / m_inputRate);
    int64_t next = static_cast<int64_t>(std::floor((static_cast<double>(m_lastOutput) - m_phase) / period)) + 1;
    while (slotTime(next - 1, period) > m_lastOutput)
        --next;
    while (slotTime(next, period) <= m_lastOutput)
        ++next;
    const int64_t start = std::max(next, m_heldSlot);
    int64_t step = 1;
    int64_t k = start;
    if (jump) {
        step = std::max<int64_t>(1, static_cast<int64_t>(std::floor(kLongestHold * m_timeScale / period)));
        k = m_heldShown ? m_heldSlot + step : m_heldSlot + (start - m_heldSlot + step - 1) / step * step;
    }
    for (; k < until; k += step) {
        /* A gap of decades is many repeats: a stop of the run ends them, and
         * the picture beyond the gap is not passed on. */
        if (jump && FK_IsStopRequested(m_receiver)) {
            *stopped = true;
            return 0;
        }
        const int64_t at = slotTime(k, period);
        const OS_Error err = sendHeldAt(at);
        if (err != 0)
            return err;
        m_lastOutput = std::max(m_lastOutput, at);
        m_heldShown = true;
        ++m_outputCount;
    }
    return 0;
}

/* Every slot of the output grid shows the picture the input shows at its
 * time: the last one that began by then. Which picture that is becomes
 * known only when the next one comes (a picture up to a slot ends it
 * there), so a picture between slots is held until then; one on its slot,
 * give or take the rounding of the times, is passed on at once, as is the
 * first of a pass, shown from the slot at or before it. A picture that
 * lasts several periods is given on each of them; one that lasts less than
 * one may be in force at no slot and is left out. */
OS_Error TX_FrameRateConverter::gridPicture(IFK_MediaSample* sample, double period, int64_t h)
{
    const int64_t time = sample->getTime();
    const int64_t tolerance = pictureLateness(h, period);
    findPhase(time, period, h);
    const int64_t onOrBefore = gridTime(time, period, h);
    const int64_t floorSlot = std::llround((static_cast<double>(onOrBefore) - m_phase) / period);
    if (m_seen == 1 && onOrBefore > m_lastOutput) {
        const OS_Error err = passNow(sample, floorSlot, period);
        if (err == 0)
            ++m_inputCount;
        return err;
    }
    const int64_t first = firstSlotFrom(time, period, tolerance);
    bool stopped = false;
    OS_Error err = fillHeld(first, time, period, &stopped);
    if (err != 0 || stopped)
        return err;
    if (slotTime(first, period) == onOrBefore && onOrBefore > m_lastOutput) {
        err = passNow(sample, first, period);
        if (err == 0)
            ++m_inputCount;
        return err;
    }
    ++m_inputCount;
    return holdForLater(sample, first);
}

/* The last picture is in force until the end of the stream (the end of
 * stream's time when it comes after it, else one input period on). The end
 * counts as a picture's beginning would: up to half an input period after a
 * slot it is the nearest to it, and the slot is left empty, so that the
 * last picture, shown a whole period from its slot, does not outlast the
 * stream by more than the rest of a period. */
OS_Error TX_FrameRateConverter::gridEnd(IFK_MediaSample* sample, double period, int64_t h)
{
    if (m_held) {
        int64_t end = sample->getTime();
        if (end <= m_heldTime)
            end = m_heldTime + std::max<int64_t>(1, std::llround(m_timeScale / m_inputRate));
        bool stopped = false;
        const OS_Error err = fillHeld(firstSlotFrom(end, period, pictureLateness(h, period)), end, period, &stopped);
        if (err != 0)
            return err;
    }
    FK_SafeRelease(m_held);
    const int64_t g = gridTime(sample->getTime(), period, h);
    if (g > m_lastOutput)
        m_lastOutput = g;
    ++m_outputCount;
    const OS_Error err = deliverSnapped(sample, g);
    if (err == 0)
        ++m_inputCount;
    return err;
}

OS_Error TX_FrameRateConverter::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver || m_outputRate <= 0 || m_inputRate <= 0)
        return 0;
    const bool endOfStream = sample->testFlags(FK_SAMPLE_END_OF_STREAM) != 0;
    if (OS_ConfigGetBool8ByName("frameratecleaner", 1)) {
        const int64_t P = static_cast<int64_t>(m_timeScale / m_outputRate + 0.5);
        const int64_t h = static_cast<int64_t>(P / m_inputRate * 0.5);
        if (P <= 0)
            return 0;
        /* Grid positions at multiples of the exact period, each rounded to
         * the time scale: a rounded period (67 ms for 15 frames per second)
         * drifts off the grid and loses a picture every few seconds. */
        const double period = static_cast<double>(m_timeScale) / m_outputRate;
        return endOfStream ? gridEnd(sample, period, h) : gridPicture(sample, period, h);
    }
    if (m_outputCount == 0 || endOfStream || m_identity || m_inputCount * m_ratio > m_outputCount) {
        if (!endOfStream) {
            bool stopped = false;
            const OS_Error err = repeatHeld(sample->getTime(), &stopped);
            if (err != 0 || stopped)
                return err;
        }
        ++m_outputCount;
        const OS_Error err = endOfStream ? m_receiver->Receive(sample) : deliver(sample);
        if (err == 0)
            ++m_inputCount;
        return err;
    }
    ++m_inputCount;
    return 0;
}

/* ---- divider ---- */

TX_FrameRateDivider::TX_FrameRateDivider(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("frameRateDivider"), properties)
{
}

OS_Error TX_FrameRateDivider::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    IFK_VideoMediaType* video = nullptr;
    OS_Error err = TX_QueryVideo(input, &video);
    if (err != 0)
        return err;
    const double rate = video->getFrameRate();
    video->Release();
    const int32_t ratio = m_properties ? m_properties->getIntDefault("framerateDividerRatio", 1) : 1;
    /* A ratio below 1 would be a huge unsigned divisor. */
    if (ratio < 1)
        return FK_ERR_FORMAT_NOT_ACCEPTED;
    IFK_MediaType* copy = nullptr;
    IFK_VideoMediaType* out = nullptr;
    err = TX_CloneVideo(input, &copy, &out);
    if (err != 0)
        return err;
    m_divisor = static_cast<uint32_t>(ratio);
    m_identity = m_divisor == 1;
    out->setFrameRate(rate / m_divisor);
    out->Release();
    *output = copy;
    return 0;
}

OS_Error TX_FrameRateDivider::Start(int32_t)
{
    m_counter = 0;
    return 0;
}

OS_Error TX_FrameRateDivider::SetAllocator(IFK_SamplePool*)
{
    return 0;
}

OS_Error TX_FrameRateDivider::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver)
        return 0;
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM) || m_identity || m_counter % m_divisor == 0) {
        /* A refused frame keeps its slot for the next one. */
        if (m_receiver->Receive(sample) == 0)
            ++m_counter;
        return 0;
    }
    ++m_counter;
    return 0;
}

/* ---- timecode offset ---- */

TX_TimecodeOffsetFilter::TX_TimecodeOffsetFilter(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("timecodeOffsetFilter"), properties)
{
}

OS_Error TX_TimecodeOffsetFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    m_offset = m_properties ? m_properties->getIntDefault("offsetFrames", 0) : 0;
    IFK_VideoMediaType* video = nullptr;
    OS_Error err = TX_QueryVideo(input, &video);
    if (err != 0)
        return err;
    m_frameRate = video->getFrameRate();
    video->Release();
    input->AddRef();
    *output = input;
    return 0;
}

OS_Error TX_TimecodeOffsetFilter::SetAllocator(IFK_SamplePool*)
{
    return 0;
}

OS_Error TX_TimecodeOffsetFilter::ProcessSample(IFK_MediaSample* sample)
{
    if (sample->testFlags(FK_SAMPLE_TIMECODE)) {
        const uint32_t S = static_cast<uint32_t>(sample->getAttribute(2));
        const uint32_t F = static_cast<uint32_t>(sample->getAttribute(3));
        const int drop = sample->testFlags(FK_SAMPLE_DROP_FRAME) ? 1 : 0;
        uint32_t s = 0, rem = 0;
        TX_TimecodeToMediaTime(S, F, TX_TIMECODE_BASE, m_frameRate, drop, &s, &rem);
        /* 64 bits: the offset may be any number of seconds. */
        const int64_t o = static_cast<int64_t>(m_offset) * TX_TIMECODE_BASE;
        TX_AddTimeOffset(o, TX_TIMECODE_BASE, &s, &rem);
        uint32_t S2 = 0, F2 = 0;
        TX_TimecodeFromTime(s, rem, TX_TIMECODE_BASE, m_frameRate, drop, &S2, &F2);
        sample->setAttribute(2, static_cast<int32_t>(S2));
        sample->setAttribute(3, static_cast<int32_t>(F2));
    }
    if (m_receiver)
        m_receiver->Receive(sample);
    return 0;
}
