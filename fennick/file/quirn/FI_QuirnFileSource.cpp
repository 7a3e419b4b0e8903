/* The file source: importer choice, opening, the seek check and the two
 * track streams. */
#include "FI_QuirnFileSource.h"

#include <new>
#include <strings.h>

#include "AV_StreamReport.h"
#include "FI_Importer.h"
#include "FI_TrackImporter.h"
#include "OS_Config.h"
#include "OS_Log.h"

namespace {

const char kCategory[] = "QuirnFileSource";
const char kSourceFile[] = "fennick\\file\\quirn\\FI_QuirnFileSource";

/* A file that gave no stream: the cause every reader over FFmpeg's
 * libraries finds, in the file's own terms, for the session to say under
 * its error. The other importers read their own formats. */
void noteRefusal(IFK_Properties* properties, const char* fileName, const char* importer)
{
    static const char* const overFfmpeg[] = {"QuickTime", "VideoForWindows", "DirectShow"};
    bool ours = false;
    for (const char* name : overFfmpeg)
        ours = ours || strcasecmp(importer, name) == 0;
    char reason[512];
    if (ours && AV_FindOpenRefusal(fileName, reason, sizeof reason)) {
        OS_LogError(kCategory, kSourceFile, __LINE__, "%s: %s", fileName, reason);
        properties->setString("importRefusal", reason);
    }
}

} // namespace

FI_QuirnFileSource::FI_QuirnFileSource(IFK_Unknown* factory, IFK_Properties* properties, OS_Error* result)
{
    OS_Error err = construct(factory, properties);
    if (result)
        *result = err;
}

OS_Error FI_QuirnFileSource::construct(IFK_Unknown* factoryArg, IFK_Properties* properties)
{
    if (!factoryArg || !properties)
        return OS_ERR_NULL_POINTER;
    const char* fileName = properties->getStringDefault("fileName", nullptr);

    void* itf = nullptr;
    OS_Error err = factoryArg->QueryInterface(IID_IFK_ComponentFactory, &itf);
    if (err != 0)
        return err;
    IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(itf);
    struct FactoryRelease
    {
        IFK_ComponentFactory* f;
        ~FactoryRelease() { f->Release(); }
    } factoryRelease{factory};

    if (!fileName)
        return FI_ERR_NO_FILE_NAME;
    /* importAll, the "automatic" choice by extension, or the name given. */
    const char* importerName = FK_SelectImportLibrary(properties);
    if (!importerName)
        return FI_ERR_NO_FILE_NAME;

    FI_Importer* videoImporter = nullptr;
    FI_Importer* audioImporter = nullptr;
    /* Each stream keeps its own importer reference; the source's own goes
     * at the end, once per object. */
    struct ImporterRelease
    {
        FI_Importer*& video;
        FI_Importer*& audio;
        void release()
        {
            if (video)
                video->release();
            if (audio && audio != video)
                audio->release();
            video = nullptr;
            audio = nullptr;
        }
        ~ImporterRelease() { release(); }
    } importerRelease{videoImporter, audioImporter};

    OS_Error videoOpen = FI_NOT_OPENED;
    OS_Error audioOpen = FI_NOT_OPENED;
    auto openWith = [&](const char* name) -> OS_Error {
        FI_ImporterMaker makeVideo = nullptr;
        FI_ImporterMaker makeAudio = nullptr;
        OS_Error lookup = FI_LookupImporter(name, &makeVideo, &makeAudio);
        if (lookup != 0)
            return lookup;
        if (strcasecmp(name, "DirectShow") == 0) {
            /* The DirectShow importer registers its makers for the graph
             * count it needs; the source only reports the choice. */
            const bool oneGraph = OS_ConfigGetBool8ByName("onegraph", 0) != 0;
            OS_LogInfo(kCategory, kSourceFile, __LINE__,
                       oneGraph ? "Using 1 DirectShow graph" : "Using 2 DirectShow graphs");
        }
        videoImporter = makeVideo ? makeVideo() : nullptr;
        if (makeAudio && makeAudio == makeVideo)
            audioImporter = videoImporter;
        else if (makeAudio)
            audioImporter = makeAudio();
        videoOpen = videoImporter ? videoImporter->open(fileName) : FI_NOT_OPENED;
        audioOpen = audioImporter ? audioImporter->open(fileName) : FI_NOT_OPENED;
        return 0;
    };
    err = openWith(importerName);
    if (err != 0)
        return err;
    /* The movie importer takes no video of one picture a second or less;
     * the DirectShow importer reads every picture of such a movie. Only
     * the automatic choice moves on: a named importer is the operator's. */
    const bool automatic = !OS_ConfigGetByName("importAll", nullptr) &&
                           strcasecmp(properties->getStringDefault("importLibrary", "automatic"), "automatic") == 0;
    if (automatic && videoOpen == FI_BAD_FRAME_RATE && strcasecmp(importerName, "QuickTime") == 0) {
        OS_LogInfo(kCategory, kSourceFile, __LINE__,
                   "The video's frame rate is too low for the QuickTime importer: using the DirectShow importer");
        importerRelease.release();
        importerName = "DirectShow";
        err = openWith(importerName);
        if (err != 0)
            return err;
    }

    /* A movie whose pictures no encoder takes is not a movie without
     * video: the session that asked for the source says so. */
    if (videoOpen == FI_NO_VIDEO_TRACK)
        properties->setInt("videoPicturesTooSmall", 1);
    /* A sound lost because its scratch file could not be written (a
     * file-size limit, a full disk) is not a movie without sound: the
     * session names the cause. */
    if (audioOpen != 0 && audioImporter)
        if (FI_AudioTrack* track = audioImporter->getAudioTrack()) {
            const char* folder = nullptr;
            if (const int error = track->scratchWriteError(&folder)) {
                properties->setInt("audioScratchWriteError", error);
                properties->setString("audioScratchFolder", folder ? folder : "");
            }
        }

    const double startTime = properties->getDoubleDefault("startTime", 0.0);
    const double stopTime = properties->getDoubleDefault("stopTime", -1.0);
    if (startTime != 0.0 && stopTime != -1.0) {
        if (!videoImporter || !videoImporter->isSeekable()) {
            OS_LogError(kCategory, kSourceFile, __LINE__, "Video track is not seekable!");
            return OS_ERR_INTERNAL;
        }
        OS_LogInfo(kCategory, kSourceFile, __LINE__, "Video track is seekable!");
        if (!audioImporter || !audioImporter->isSeekable()) {
            OS_LogError(kCategory, kSourceFile, __LINE__, "Audio track is not seekable!");
            return OS_ERR_INTERNAL;
        }
        OS_LogInfo(kCategory, kSourceFile, __LINE__, "Audio track is seekable!");
    }

    itf = nullptr;
    err = factory->createInstance(CLSID_CFK_Lock, &itf);
    if (err != 0)
        return err;
    m_lock = static_cast<IFK_Lock*>(static_cast<IFK_Unknown*>(itf));

    struct Track
    {
        bool video;
        FI_Importer* importer;
        OS_Error openResult;
        FI_TrackImporter** stream;
    };
    const Track tracks[2] = {{true, videoImporter, videoOpen, &m_videoStream},
                             {false, audioImporter, audioOpen, &m_audioStream}};
    for (const Track& t : tracks) {
        if (!t.importer || t.openResult != 0)
            continue;
        if (t.video ? t.importer->getVideoTrack() == nullptr : t.importer->getAudioTrack() == nullptr)
            continue;
        OS_Error streamErr = 0;
        FI_TrackImporter* stream = new (std::nothrow) FI_TrackImporter(this, factory, m_lock, t.video, t.importer,
                                                                        &streamErr);
        if (!stream)
            return OS_ERR_OUT_OF_MEMORY;
        stream->AddRef();
        *t.stream = stream;
        if (streamErr != 0)
            return streamErr;
        stream->SetTimeRange(startTime, stopTime);
        m_streamCount++;
    }
    if (m_streamCount == 0) {
        noteRefusal(properties, fileName, importerName);
        return OS_ERR_INTERNAL;
    }
    m_cut = AV_FindCutStreams(fileName);
    m_picturesInOrder = strcasecmp(importerName, "QuickTime") == 0;
    return 0;
}

FI_QuirnFileSource::~FI_QuirnFileSource()
{
    FK_SafeRelease(m_videoStream);
    FK_SafeRelease(m_audioStream);
    FK_SafeRelease(m_lock);
}

OS_Error FI_QuirnFileSource::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Source)) {
        AddRef();
        *out = static_cast<IFK_Source*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t FI_QuirnFileSource::AddRef()
{
    return ++m_refCount;
}

int32_t FI_QuirnFileSource::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error FI_QuirnFileSource::Start(int32_t)
{
    return 0;
}

OS_Error FI_QuirnFileSource::Stop(int32_t)
{
    return 0;
}

OS_Error FI_QuirnFileSource::GetStreamCount(int32_t kind, int32_t* count)
{
    if (!count)
        return OS_ERR_NULL_POINTER;
    switch (kind) {
    case FK_STREAM_ANY:
        *count = (m_videoStream ? 1 : 0) + (m_audioStream ? 1 : 0);
        break;
    case FK_STREAM_VIDEO:
        *count = m_videoStream ? 1 : 0;
        break;
    case FK_STREAM_AUDIO:
        *count = m_audioStream ? 1 : 0;
        break;
    default:
        *count = 0;
        break;
    }
    return 0;
}

OS_Error FI_QuirnFileSource::GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream)
{
    if (!stream)
        return OS_ERR_NULL_POINTER;
    FI_TrackImporter* chosen = nullptr;
    if (kind == FK_STREAM_VIDEO && index == 0)
        chosen = m_videoStream;
    else if (kind == FK_STREAM_AUDIO && index == 0)
        chosen = m_audioStream;
    else if (kind == FK_STREAM_ANY && index == 0)
        chosen = m_videoStream ? m_videoStream : m_audioStream;
    else if (kind == FK_STREAM_ANY && index == 1 && m_videoStream)
        chosen = m_audioStream;
    if (!chosen)
        return OS_ERR_BAD_PARAMETER;
    chosen->AddRef();
    *stream = chosen;
    return 0;
}

bool FI_QuirnFileSource::positionOf(bool video, int64_t* position)
{
    FI_TrackImporter* stream = video ? m_videoStream : m_audioStream;
    const bool running = video ? (m_videoActive && !m_videoFinished) : (m_audioActive && !m_audioFinished);
    if (!stream || !running)
        return false;
    FI_Importer* importer = stream->getImporter();
    *position = 0;
    if (video) {
        if (FI_VideoTrack* track = importer->getVideoTrack())
            *position = track->getCurrentTime();
    } else if (FI_AudioTrack* track = importer->getAudioTrack()) {
        *position = track->getCurrentTime();
    }
    return true;
}

int64_t FI_QuirnFileSource::getVideoPosition()
{
    int64_t p = 0;
    if (!positionOf(true, &p))
        positionOf(false, &p);
    return p;
}

int64_t FI_QuirnFileSource::getAudioPosition()
{
    int64_t p = 0;
    if (!positionOf(false, &p))
        positionOf(true, &p);
    return p;
}

int64_t FI_QuirnFileSource::cutStartFor(int64_t ms)
{
    /* Pictures that go nowhere (a job without video) place nothing. */
    return m_videoStream && m_videoStream->hasOutput() ? m_videoStream->getImporter()->cutStartFor(ms) : ms;
}

void FI_QuirnFileSource::streamStarted(bool video)
{
    m_lock->lock();
    if (video) {
        m_videoActive = true;
        m_videoFinished = false;
    } else {
        m_audioActive = true;
        m_audioFinished = false;
    }
    m_lock->unlock();
}

void FI_QuirnFileSource::streamFinished(bool video)
{
    m_lock->lock();
    if (video)
        m_videoFinished = true;
    else
        m_audioFinished = true;
    m_lock->unlock();
}

IFK_Unknown* FI_ConstructQuirnFileSource(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result)
{
    return static_cast<IFK_Source*>(new (std::nothrow) FI_QuirnFileSource(factory, properties, result));
}
