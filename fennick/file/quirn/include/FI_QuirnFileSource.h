/* The file source: one media file as a source with at most one video and
 * one audio stream, read through the importer its name or the
 * configuration chooses. */
#ifndef FI_QUIRNFILESOURCE_H
#define FI_QUIRNFILESOURCE_H

#include <atomic>
#include <vector>

#include "AV_CutShort.h"

#include "IFK_ComponentFactory.h"
#include "IFK_Clock.h"
#include "IFK_Source.h"

class FI_TrackImporter;

class FI_QuirnFileSource : public IFK_Source
{
public:
    /* factory is asked for IFK_ComponentFactory. A non-zero *result leaves
     * an unusable object for the caller to release. Count starts at 0. */
    FI_QuirnFileSource(IFK_Unknown* factory, IFK_Properties* properties, OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    /* Streams are started one by one: these do nothing. */
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop(int32_t reserved) override;
    OS_Error GetStreamCount(int32_t kind, int32_t* count) override;
    OS_Error GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream) override;
    ~FI_QuirnFileSource() override;

    /* For the streams, with the lock held: the current time (ms) of the
     * video track when that stream runs, else of the audio track, else 0;
     * and the same with audio tried first. */
    int64_t getVideoPosition();
    int64_t getAudioPosition();
    /* Where a cut asked to start at ms begins: as the video importer
     * places its first picture, ms without video. */
    int64_t cutStartFor(int64_t ms);
    /* Under the lock: a stream started (active, not finished) or ended. */
    void streamStarted(bool video);
    void streamFinished(bool video);
    /* The lock both streams share. */
    IFK_Lock* getLock() const { return m_lock; }
    /* The seconds the file holds whole of the stream taken (named `taken`
     * in the file's own terms, or null) when the file is cut short inside
     * it; -1 otherwise. */
    double cutStreamKept(bool video, const char* taken) const
    {
        return AV_CutStreamKept(m_cut, taken, video, m_picturesInOrder);
    }

private:
    OS_Error construct(IFK_Unknown* factoryArg, IFK_Properties* properties);
    bool positionOf(bool video, int64_t* position);

    std::atomic<int32_t> m_refCount{0};
    IFK_Lock* m_lock = nullptr;
    int32_t m_streamCount = 0;
    FI_TrackImporter* m_videoStream = nullptr;
    FI_TrackImporter* m_audioStream = nullptr;
    /* Guarded by m_lock. */
    bool m_videoActive = false;
    bool m_audioActive = false;
    bool m_videoFinished = false;
    bool m_audioFinished = false;
    /* The streams the file's end cuts, found once at construction. */
    std::vector<AV_CutStream> m_cut;
    /* The movie reader draws the pictures in the order they are shown and
     * ends at the first it cannot draw. */
    bool m_picturesInOrder = false;
};

/* The constructor the component factory calls for the file-source key. */
IFK_Unknown* FI_ConstructQuirnFileSource(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);

#endif /* FI_QUIRNFILESOURCE_H */
