/* CQN_GraphBuilder: the run's words: what was taken from the input and left aside, where its streams ended
 * early or were cut short, its holes, jumps and damage mended, and the pictures an encoder left out. */
#include "CQN_GraphBuilderParts.h"

std::string CQN_GraphBuilder::takenAndLeftAside()
{
    if (m_isCapture)
        return std::string();
    struct Taken
    {
        std::string stream;
        std::string program;
    };
    std::vector<Taken> taken;
    std::string leftAside;
    IFK_Unknown* used[2] = {m_hasVideo ? m_videoStream : nullptr, m_hasAudio ? m_audioStream : nullptr};
    for (IFK_Unknown* stream : used) {
        IFK_SourceStream* s = stream ? queryAs<IFK_SourceStream>(stream, IID_IFK_SourceStream) : nullptr;
        if (!s)
            continue;
        Bag info;
        if (makeBag(&info.p) == 0 && s->GetInfo(info) == 0) {
            const char* name = info->getStringDefault("takenStream", nullptr);
            if (name && *name)
                taken.push_back(Taken{name, info->getStringDefault("takenProgram", "")});
            if (leftAside.empty())
                leftAside = info->getStringDefault("streamsLeftAside", "");
        }
        s->Release();
    }
    /* A reader that cannot name what it took cannot say truly what it left
     * either. */
    if (taken.empty() || leftAside.empty())
        return std::string();
    bool oneProgram = !taken.front().program.empty();
    for (const Taken& t : taken)
        oneProgram = oneProgram && t.program == taken.front().program;
    std::string text = "Taken from the input: ";
    if (oneProgram)
        text += taken.front().program + " with ";
    for (size_t i = 0; i < taken.size(); ++i) {
        text += (i == 0 ? "" : " and ") + taken[i].stream;
        if (!oneProgram && !taken[i].program.empty())
            text += " of " + taken[i].program;
    }
    return text + "; left aside: " + leftAside + ".";
}

namespace {

/* Whether a stream's jump from `from` to `to` (s) lies where the input holds
 * nothing: it overlaps a hole for most of its length. */
bool inToldHole(const std::vector<std::pair<double, double>>& holes, double from, double to)
{
    for (const auto& [holeFrom, holeTo] : holes)
        if (std::min(to, holeTo) - std::max(from, holeFrom) > 0.5 * (to - from))
            return true;
    return false;
}

}  // namespace

std::string CQN_GraphBuilder::scratchSoundCause()
{
    if (m_isCapture || !m_hasAudio || !m_audioStream)
        return std::string();
    IFK_SourceStream* s = queryAs<IFK_SourceStream>(m_audioStream, IID_IFK_SourceStream);
    if (!s)
        return std::string();
    std::string cause;
    Bag info;
    if (makeBag(&info.p) == 0 && s->GetInfo(info) == 0) {
        /* The file has no name of its own: its folder is where the room
         * or the limit ran out. */
        cause = scratchSoundCause(info->getIntDefault("scratchWriteError", 0),
                                  info->getStringDefault("scratchFolder", ""));
    }
    s->Release();
    return cause;
}

std::string CQN_GraphBuilder::scratchSoundCause(int error, const char* folder)
{
    if (error == 0)
        return std::string();
    return std::string("Scratch file of the input's sound in ") +
           (folder && *folder ? folder : "the temporary folder") + ": " + strerror(error);
}

std::vector<std::string> CQN_GraphBuilder::earlyEnds(Holes* told)
{
    std::vector<std::string> warnings;
    /* A display transform the importer could not give the pictures (a
     * mirror, an odd angle): they went on as stored, which the user sees. */
    if (m_hasVideo && m_videoStream) {
        if (IFK_SourceStream* ss = queryAs<IFK_SourceStream>(m_videoStream, IID_IFK_SourceStream)) {
            Bag bag;
            const char* warning = nullptr;
            if (makeBag(&bag.p) == 0 && ss->GetInfo(bag) == 0)
                warning = bag->getStringDefault("displayWarning", nullptr);
            if (warning && *warning) {
                OS_LogWarning("GB", __FILE__, __LINE__, "%s", warning);
                warnings.push_back(warning);
            }
            ss->Release();
        }
    }
    double duration = -1;
    if (m_isCapture || getDuration(&duration) != 0 || duration <= 0 || !m_namedObjects)
        return warnings;
    /* The last sample of a complete stream starts a frame before the end,
     * and the declared duration holds one picture more than the pictures:
     * a stream that stops more than a few frames (at least half a second)
     * before it ran into a read error or a damaged part of the file. */
    uint8_t hasVideo = 0, hasAudio = 0;
    int32_t pixelFormat = 0, sampleRate = 0, channels = 0, sampleFormat = 0;
    double frameRate = 0;
    if (getInputFormats(&hasVideo, &pixelFormat, &frameRate, &hasAudio, &sampleRate, &channels, &sampleFormat) != 0)
        frameRate = 0;
    const double margins[2] = {std::max(0.5, frameRate > 0 ? 3.0 / frameRate : 0.0), 0.5};
    /* Every audience's encoder of a kind reads the same stream: the
     * furthest of them is where the input's stream ended. An encoder
     * publishes where its last unit starts; a picture lasts up to the next
     * one of its audience's rate, which at a few pictures a second is far
     * from the stream's end (a sound block's length is well inside the
     * margin). */
    double reachedByKind[2] = {-1, -1};
    for (const std::string& name : m_statisticsNames) {
        const bool audio = endsWith(name, "_AUDIO");
        Bag bag;
        double reached = -1;
        if (makeBag(&bag.p) != 0 || m_namedObjects->getProperties(name.c_str(), bag) != 0 ||
            !bag->getDouble("timestamp", &reached) || reached < 0)
            continue;
        const auto period = m_picturePeriods.find(name);
        if (!audio && period != m_picturePeriods.end())
            reached += period->second;
        reachedByKind[audio ? 1 : 0] = std::max(reachedByKind[audio ? 1 : 0], reached);
    }
    /* Each stream against its own declared duration: a sound that is
     * shorter than the pictures in the file is not cut short. A duration
     * the importer only estimated from the file's bit rate (a raw AMR or
     * MP3 file declares none) says nothing about where the stream ends. */
    IFK_Unknown* streams[2] = {m_hasVideo ? m_videoStream : nullptr, m_hasAudio ? m_audioStream : nullptr};
    for (int kind = 0; kind < 2; ++kind) {
        const double reached = reachedByKind[kind];
        double expected = duration;
        bool estimated = false;
        double cutAt = -1; /* input time, s */
        IFK_SourceStream* ss = streams[kind] ? queryAs<IFK_SourceStream>(streams[kind], IID_IFK_SourceStream) : nullptr;
        if (ss) {
            Bag bag;
            double own = -1;
            if (makeBag(&bag.p) == 0 && ss->GetInfo(bag) == 0) {
                own = bag->getDoubleDefault("duration", -1);
                estimated = bag->getBoolDefault("durationEstimated", 0) != 0;
                cutAt = bag->getDoubleDefault("cutShortAt", -1);
            }
            if (own > 0 && m_encodingEnd > own)
                expected = duration - (m_encodingEnd - own);
            ss->Release();
        }
        const char* kindName = kind == 1 ? "audio" : "video";
        char text[200];
        /* A file cut short inside the stream: what it held is what the run
         * kept, whatever length the file declares or was measured by (a
         * file that declares none is measured by what it holds), and
         * however far the encoders had come. A cut well after the range
         * the job encodes takes nothing from it. */
        const double rangeStart = m_encodingEnd - duration;
        if (cutAt >= 0) {
            const double kept = std::max(0.0, cutAt - rangeStart);
            if (kept > duration + margins[kind])
                continue;
            if (expected > kept + 0.05)
                snprintf(text, sizeof(text),
                         "The input's %s ended early, at %.3f s of %.3f s: the rest could not be read.", kindName,
                         kept, expected);
            else
                snprintf(text, sizeof(text),
                         "The input's %s ended early, at %.3f s: the file is cut short there, the rest could not "
                         "be read.",
                         kindName, kept);
            OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
            warnings.push_back(text);
            continue;
        }
        if (estimated || reached < 0 || reached >= expected - margins[kind])
            continue;
        snprintf(text, sizeof(text), "The input's %s ended early, at %.3f s of %.3f s: the rest could not be read.",
                 kindName, reached, expected);
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
        warnings.push_back(text);
    }
    /* What the importer did to the input's time stamps: damage put back on
     * its stream's line, recordings joined end to end put one after the
     * other, repeated packets left out. */
    int64_t damagedTimes = 0, recordings = 0, repeats = 0;
    std::string holes;
    for (IFK_Unknown* stream : streams) {
        IFK_SourceStream* ss = stream ? queryAs<IFK_SourceStream>(stream, IID_IFK_SourceStream) : nullptr;
        if (!ss)
            continue;
        Bag bag;
        if (makeBag(&bag.p) == 0 && ss->GetInfo(bag) == 0) {
            damagedTimes = std::max(damagedTimes, bag->getInt64Default("damagedTimestamps", 0));
            recordings = std::max(recordings, bag->getInt64Default("joinedRecordings", 0));
            repeats = std::max(repeats, bag->getInt64Default("repeatedPackets", 0));
            const char* h = bag->getStringDefault("inputHoles", nullptr);
            if (h && strlen(h) > holes.size())
                holes = h;
        }
        ss->Release();
    }
    char text[160];
    if (recordings > 1) {
        snprintf(text, sizeof(text),
                 "The input is %lld recordings joined end to end: each goes on after the one before.",
                 static_cast<long long>(recordings));
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
        warnings.push_back(text);
    }
    /* A reception dropout kept its length as a pause: where the input
     * holds nothing, within the encoded range. */
    const double encodingStart = m_encodingEnd - m_encodingDuration;
    const char* fill = m_hasVideo && m_hasAudio ? "the last picture and silence fill the gap"
                       : m_hasVideo             ? "the last picture fills the gap"
                                                : "silence fills the gap";
    for (const char* h = holes.c_str(); *h;) {
        char* end = nullptr;
        const double from = strtod(h, &end);
        if (end == h)
            break;
        h = end;
        const double to = strtod(h, &end);
        if (end == h)
            break;
        h = end;
        if (m_encodingDuration > 0 && (to <= encodingStart || from >= m_encodingEnd))
            continue;
        snprintf(text, sizeof(text), "The input holds nothing from %.3f s to %.3f s (%.3f s): %s.", from, to,
                 to - from, fill);
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
        warnings.push_back(text);
        told->emplace_back(from, to);
    }
    if (damagedTimes > 0) {
        snprintf(text, sizeof(text), "%lld damaged timestamps were left out.", static_cast<long long>(damagedTimes));
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
        warnings.push_back(text);
    }
    if (repeats > 0) {
        snprintf(text, sizeof(text), "%lld repeated packets were left out.", static_cast<long long>(repeats));
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
        warnings.push_back(text);
    }
    /* A broadcast or disc recording whose bytes were lost, marked in error
     * or cut: the decoders went on over the gaps, which the viewer sees and
     * hears. */
    for (int kind = 0; kind < 2; ++kind) {
        IFK_SourceStream* ss = streams[kind] ? queryAs<IFK_SourceStream>(streams[kind], IID_IFK_SourceStream) : nullptr;
        if (!ss)
            continue;
        Bag bag;
        const bool read = makeBag(&bag.p) == 0 && ss->GetInfo(bag) == 0;
        const int64_t damaged = read ? bag->getInt64Default("damagedPackets", 0) : 0;
        const int64_t decoded =
            read ? bag->getInt64Default(kind == 0 ? "damagedPictures" : "damagedSoundFrames", 0) : 0;
        ss->Release();
        /* Pictures and sound frames whose packets came whole but which the
         * decoder found damaged (bit errors), and repaired as far as it
         * could; the source gives their count only where no packet of the
         * stream was damaged. */
        if (decoded > 0) {
            char line[240];
            if (kind == 0)
                snprintf(line, sizeof(line),
                         "The input's video has %lld damaged picture%s that could not be decoded whole: %s shown as "
                         "far as the decoder could repair %s.",
                         static_cast<long long>(decoded), decoded == 1 ? "" : "s",
                         decoded == 1 ? "it was" : "they were", decoded == 1 ? "it" : "them");
            else
                snprintf(line, sizeof(line),
                         "The input's audio has %lld damaged frame%s that could not be decoded whole: the sound there "
                         "was played as far as the decoder could read it.",
                         static_cast<long long>(decoded), decoded == 1 ? "" : "s");
            OS_LogWarning("GB", __FILE__, __LINE__, "%s", line);
            warnings.push_back(line);
        }
        if (damaged <= 0)
            continue;
        char line[240];
        snprintf(line, sizeof(line),
                 kind == 0 ? "The input's video has %lld damaged packet%s, lost or garbled in the recording: the "
                             "pictures there were shown as far as the decoder could repair them."
                           : "The input's audio has %lld damaged packet%s, lost or garbled in the recording: the "
                             "sound there was played as far as the decoder could read it.",
                 static_cast<long long>(damaged), damaged == 1 ? "" : "s");
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", line);
        warnings.push_back(line);
    }
    /* Frames the importer could not decode went on as silence of their
     * length: the sound kept its place, but the listener hears the gaps. */
    if (m_hasAudio && m_audioStream) {
        Bag bag;
        int64_t damaged = 0, gaps = 0;
        double gapAt = 0, filled = 0;
        if (IFK_SourceStream* ss = queryAs<IFK_SourceStream>(m_audioStream, IID_IFK_SourceStream)) {
            if (makeBag(&bag.p) == 0 && ss->GetInfo(bag) == 0) {
                damaged = bag->getInt64Default("damagedFrames", 0);
                gaps = bag->getInt64Default("filledGaps", 0);
                gapAt = bag->getDoubleDefault("filledGapAt", 0);
                filled = bag->getDoubleDefault("filledSilence", 0);
            }
            ss->Release();
        }
        if (damaged > 0) {
            char text[200];
            snprintf(text, sizeof(text),
                     "The input's audio has %lld damaged frame%s that could not be decoded: %s played as silence.",
                     static_cast<long long>(damaged), damaged == 1 ? "" : "s", damaged == 1 ? "it was" : "they were");
            OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
            warnings.push_back(text);
        }
        /* A jump in the sound's time stamps kept its length as silence: a
         * long one changes what the listener hears, and the file's length.
         * One where the input holds nothing is told already. */
        if (gaps == 1 && inToldHole(*told, gapAt, gapAt + filled))
            gaps = 0;
        if (gaps > 0) {
            char text[200];
            if (gaps == 1)
                snprintf(text, sizeof(text),
                         "The input's audio jumps in time from %.3f s to %.3f s: %.3f s of silence fill the gap.",
                         gapAt, gapAt + filled, filled);
            else
                snprintf(text, sizeof(text),
                         "The input's audio jumps in time %lld times, first at %.3f s: %.3f s of silence fill the "
                         "gaps.",
                         static_cast<long long>(gaps), gapAt, filled);
            OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
            warnings.push_back(text);
        }
    }
    return warnings;
}

std::string CQN_GraphBuilder::timeJumpWarning(const Holes& holes)
{
    double from = 0, to = 0;
    const int64_t jumps = !m_isCapture && m_hasVideo && m_videoPause ? m_videoPause->timeJumps(&from, &to) : 0;
    if (jumps <= 0 || (jumps == 1 && inToldHole(holes, from, to)))
        return std::string();
    char text[256];
    if (jumps == 1)
        snprintf(text, sizeof(text),
                 "The input's video jumps in time from %.3f s to %.3f s: the picture at %.3f s stays on screen for "
                 "%.3f s, until the next one.",
                 from, to, from, to - from);
    else
        snprintf(text, sizeof(text),
                 "The input's video jumps in time %lld times, first from %.3f s to %.3f s (%.3f s): the picture "
                 "before each jump stays on screen until the next one.",
                 static_cast<long long>(jumps), from, to, to - from);
    OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
    return text;
}

std::vector<std::string> CQN_GraphBuilder::droppedPicturesWarnings()
{
    std::vector<std::string> warnings;
    if (!m_hasVideo || !m_namedObjects)
        return warnings;
    /* The frame-rate converter's thinning happens before the encoder and
     * is planned: only what the encoder was given and did not code counts.
     * Each such picture leaves the one before it on screen for longer. */
    const std::string suffix = "_VIDEO";
    for (const std::string& name : m_statisticsNames) {
        if (!endsWith(name, suffix.c_str()))
            continue;
        Bag bag;
        int64_t given = 0, dropped = 0;
        if (makeBag(&bag.p) != 0 || m_namedObjects->getProperties(name.c_str(), bag) != 0 ||
            !bag->getInt64("droppedPictures", &dropped) || dropped <= 0)
            continue;
        bag->getInt64("givenPictures", &given);
        std::string whose = "The video encoder";
        if (m_audienceCount > 1)
            whose += " of the audience \"" + name.substr(0, name.size() - suffix.size()) + "\"";
        char text[320];
        snprintf(text, sizeof(text),
                 "%s left out %lld of the %lld pictures it was given: the video bit rate had no room for them, and "
                 "the picture before each stays on screen in its place (Audio/Video Streams tab).",
                 whose.c_str(), static_cast<long long>(dropped), static_cast<long long>(given));
        OS_LogWarning("GB", __FILE__, __LINE__, "%s", text);
        warnings.push_back(text);
    }
    return warnings;
}
