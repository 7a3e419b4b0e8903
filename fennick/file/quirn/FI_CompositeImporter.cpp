/* Composite importer: video and audio from two files. */
#include "FI_CompositeImporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "FI_YuvVideoImporter.h"
#include "OS_File.h"
#include "UT_FindKeyValue.h"

namespace {

/* The value buffer of the description's key lookup (a path). */
constexpr size_t kValueSize = 1024;
/* Characters of each inner importer's description in the info text. */
constexpr int32_t kInnerInfo = 100;

/* The whole description, or false when it cannot be read or is empty. */
bool readDescription(const char* name, std::string* text)
{
    FILE* f = OS_FileOpen(name, "rb");
    if (!f)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        text->append(buffer, n);
    const bool failed = ferror(f) != 0;
    fclose(f);
    return !failed && !text->empty();
}

/* A key's value as a path; found tells whether the key was there. */
char* findPath(const std::string& text, const char* key, const char* description, bool* found)
{
    char value[kValueSize];
    *found = UT_FindKeyValue(text.c_str(), key, value, sizeof(value));
    if (!*found || strlen(value) < 3)
        return nullptr;
    return FI_ResolveFileName(value, description);
}

FI_Importer* makeWith(FI_ImporterMaker maker)
{
    return maker ? maker() : nullptr;
}

} // namespace

FI_CompositeImporter::~FI_CompositeImporter()
{
    closeFile();
}

OS_Error FI_CompositeImporter::openFile(const char* fileName)
{
    closeFile();
    m_descriptionName = strdup(fileName);
    if (!m_descriptionName)
        return FI_NOT_OPENED;
    std::string text;
    if (!readDescription(fileName, &text))
        return FI_NOT_OPENED;

    bool haveVideo = false, haveAudio = false;
    m_videoPath = findPath(text, "videoFile", fileName, &haveVideo);
    m_audioPath = findPath(text, "audioFile", fileName, &haveAudio);

    if (haveVideo || haveAudio) {
        /* Two DirectShow graphs: a video-only and an audio-only importer. */
        FI_ImporterMaker makeVideo = nullptr, makeAudio = nullptr;
        if (FI_LookupImporter("DirectShow", &makeVideo, &makeAudio) == 0) {
            m_videoImporter = makeWith(makeVideo);
            m_audioImporter = makeWith(makeAudio);
        }
        if (m_videoImporter)
            m_videoOpenResult = m_videoImporter->open(m_videoPath);
        if (m_audioImporter)
            m_audioOpenResult = m_audioImporter->open(m_audioPath);
        return 0;
    }

    /* Neither key: the description is a raw YUV header. */
    FI_YuvVideoImporter* yuv = new (std::nothrow) FI_YuvVideoImporter();
    if (!yuv)
        return FI_NOT_OPENED;
    m_videoImporter = yuv;
    m_videoOpenResult = yuv->open(fileName);
    if (m_videoOpenResult == FI_BAD_HEADER)
        return FI_NOT_OPENED;
    if (yuv->audioFileName())
        m_audioPath = strdup(yuv->audioFileName());
    FI_ImporterMaker makeAudio = nullptr;
    if (FI_LookupImporter("VideoForWindows", nullptr, &makeAudio) == 0)
        m_audioImporter = makeWith(makeAudio);
    if (m_audioImporter)
        m_audioOpenResult = m_audioImporter->open(m_audioPath);
    return 0;
}

void FI_CompositeImporter::closeFile()
{
    for (FI_Importer** importer : {&m_videoImporter, &m_audioImporter}) {
        if (*importer) {
            (*importer)->close();
            (*importer)->release();
            *importer = nullptr;
        }
    }
    m_videoOpenResult = m_audioOpenResult = FI_NOT_OPENED;
    free(m_descriptionName);
    free(m_videoPath);
    free(m_audioPath);
    m_descriptionName = m_videoPath = m_audioPath = nullptr;
}

OS_Error FI_CompositeImporter::getFormat(FI_FormatRequest* request)
{
    if (!request)
        return FI_NO_SUCH_TRACK;
    FI_Importer* inner = request->video == 1 ? m_videoImporter : m_audioImporter;
    const OS_Error openResult = request->video == 1 ? m_videoOpenResult : m_audioOpenResult;
    if (!inner)
        return FI_NO_SUCH_TRACK;
    if (openResult != 0)
        return openResult;
    return inner->getFormat(request);
}

void FI_CompositeImporter::freeFormat(FI_FormatRequest* request)
{
    if (!request)
        return;
    FI_Importer* inner = request->video == 1 ? m_videoImporter : m_audioImporter;
    if (inner)
        inner->freeFormat(request);
    else
        FI_Importer::freeFormat(request);
}

int64_t FI_CompositeImporter::getTimeScale()
{
    return m_videoImporter ? m_videoImporter->getTimeScale() : 1;
}

int64_t FI_CompositeImporter::getCurrentTime()
{
    const int64_t v = m_videoTrack.getCurrentTime();
    const int64_t a = m_audioTrack.getCurrentTime();
    return v > a ? v : a;
}

OS_Error FI_CompositeImporter::seek(int64_t milliseconds, int32_t mode)
{
    FI_Importer* inner = mode == FI_seekVideo ? m_videoImporter : m_audioImporter;
    if (!inner)
        return FI_NOT_OPENED;
    return inner->seek(milliseconds, mode);
}

bool FI_CompositeImporter::isSeekable()
{
    return m_videoImporter ? m_videoImporter->isSeekable() : false;
}

void FI_CompositeImporter::getInfoText(char16_t* text, int32_t capacity)
{
    if (!text || capacity <= 0)
        return;
    char16_t video[kInnerInfo + 1] = {0};
    char16_t audio[kInnerInfo + 1] = {0};
    if (m_videoImporter)
        m_videoImporter->getInfoText(video, kInnerInfo + 1);
    if (m_audioImporter)
        m_audioImporter->getInfoText(audio, kInnerInfo + 1);
    std::u16string all = u"Video:";
    all += video;
    all += u"\nAudio:";
    all += audio;
    const size_t n = all.size() < static_cast<size_t>(capacity - 1) ? all.size() : static_cast<size_t>(capacity - 1);
    all.copy(text, n);
    text[n] = 0;
}

FI_VideoTrack* FI_CompositeImporter::innerVideo() const
{
    return m_videoImporter ? m_videoImporter->getVideoTrack() : nullptr;
}

FI_AudioTrack* FI_CompositeImporter::innerAudio() const
{
    return m_audioImporter ? m_audioImporter->getAudioTrack() : nullptr;
}

/* The composite's tracks forward to the inner importers' tracks; an absent
 * one reads as a track that has ended. */
void FI_CompositeImporter::VideoTrack::releaseFrame(QN_Frame* frame)
{
    if (FI_VideoTrack* t = m_owner->innerVideo())
        t->releaseFrame(frame);
}

OS_Error FI_CompositeImporter::VideoTrack::readNext(QN_Frame** frame, int32_t pixelFormat)
{
    FI_VideoTrack* t = m_owner->innerVideo();
    return t ? t->readNext(frame, pixelFormat) : FI_NOT_OPENED;
}

void FI_CompositeImporter::VideoTrack::stop()
{
    if (FI_VideoTrack* t = m_owner->innerVideo())
        t->stop();
}

bool FI_CompositeImporter::VideoTrack::isFinished()
{
    FI_VideoTrack* t = m_owner->innerVideo();
    return t ? t->isFinished() : true;
}

int64_t FI_CompositeImporter::VideoTrack::getCurrentTime()
{
    FI_VideoTrack* t = m_owner->innerVideo();
    return t ? t->getCurrentTime() : 0;
}

void FI_CompositeImporter::VideoTrack::spare(int32_t a, int32_t b)
{
    if (FI_VideoTrack* t = m_owner->innerVideo())
        t->spare(a, b);
}

bool FI_CompositeImporter::VideoTrack::setOption(bool timecodes)
{
    FI_VideoTrack* t = m_owner->innerVideo();
    return t ? t->setOption(timecodes) : false;
}

int32_t FI_CompositeImporter::VideoTrack::getPixelFormat()
{
    FI_VideoTrack* t = m_owner->innerVideo();
    return t ? t->getPixelFormat() : -1;
}

void FI_CompositeImporter::AudioTrack::releaseFrame(QN_Frame* frame)
{
    if (FI_AudioTrack* t = m_owner->innerAudio())
        t->releaseFrame(frame);
}

OS_Error FI_CompositeImporter::AudioTrack::readNext(QN_Frame** frame)
{
    FI_AudioTrack* t = m_owner->innerAudio();
    return t ? t->readNext(frame) : FI_NOT_OPENED;
}

void FI_CompositeImporter::AudioTrack::stop()
{
    if (FI_AudioTrack* t = m_owner->innerAudio())
        t->stop();
}

bool FI_CompositeImporter::AudioTrack::isFinished()
{
    FI_AudioTrack* t = m_owner->innerAudio();
    return t ? t->isFinished() : true;
}

int64_t FI_CompositeImporter::AudioTrack::getCurrentTime()
{
    FI_AudioTrack* t = m_owner->innerAudio();
    return t ? t->getCurrentTime() : 0;
}

void FI_CompositeImporter::AudioTrack::setFrameLength(int32_t samples)
{
    if (FI_AudioTrack* t = m_owner->innerAudio())
        t->setFrameLength(samples);
}

OS_Error FI_CompositeImporter::AudioTrack::transcode(int32_t a, int32_t b, int32_t* out)
{
    FI_AudioTrack* t = m_owner->innerAudio();
    return t ? t->transcode(a, b, out) : FI_NOT_OPENED;
}

FI_Importer* FI_MakeCompositeImporter(void)
{
    return new (std::nothrow) FI_CompositeImporter();
}
