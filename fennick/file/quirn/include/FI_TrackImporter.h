/* One track of an importer as a source stream: its media type from the
 * importer's format, and a reader thread that pulls frames, wraps them in
 * samples and pushes them downstream, within 5000 ms of the other stream of
 * the same source. */
#ifndef FI_TRACKIMPORTER_H
#define FI_TRACKIMPORTER_H

#include <atomic>

#include "FI_Importer.h"
#include "IFK_ComponentFactory.h"
#include "IFK_Clock.h"
#include "IFK_Source.h"
#include "OS_Thread.h"

class FI_QuirnFileSource;

class FI_TrackImporter : public IFK_SourceStream
{
public:
    /* Takes references on the factory and the lock and one on the
     * importer. *result: 0; 1000 when the importer has no format of this
     * kind; 1004 for an unknown pixel format; or the factory's error. */
    FI_TrackImporter(FI_QuirnFileSource* owner, IFK_ComponentFactory* factory, IFK_Lock* lock, bool video,
                     FI_Importer* importer, OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error GetInfo(IFK_Properties* info) override;
    /* Seeks to the start time (1000 on failure) and starts the reader
     * thread (1001 when it cannot). */
    OS_Error Start(int32_t passMode) override;
    /* Stops the track and joins the reader thread. */
    OS_Error Stop() override;
    OS_Error GetFormat(IFK_MediaType** format) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error SetOutput(IFK_SampleReceiver* receiver) override;
    OS_Error SetTimeRange(double startTime, double stopTime) override;
    ~FI_TrackImporter() override;

    FI_Importer* getImporter() const { return m_importer; }
    bool isVideo() const { return m_video; }
    double getDuration() const { return m_duration; }
    /* Whether its samples go anywhere. */
    bool hasOutput() const { return m_receiver != nullptr; }

private:
    static int threadProc(void* arg);
    void readerLoop();
    OS_Error readFrame(QN_Frame** frame, int64_t* difference);
    int64_t positionDifference();
    void sendEndOfStream(int64_t time);
    /* Delivers the kept picture again up to the stop (in units of scale a
     * second), moving *lastTime and *lastStep with each one delivered;
     * false when a sample cannot be made or the receiver refuses one. */
    /* One picture period of the track in units of scale (1 without a rate). */
    int64_t firstStep(int64_t scale) const;
    bool showKeptPictureToStop(IFK_MediaSample* kept, int64_t scale, int64_t stop, int64_t* lastTime,
                               int64_t* lastStep);

    std::atomic<int32_t> m_refCount{0};
    FI_QuirnFileSource* m_owner;
    bool m_video;
    double m_duration = 0;
    uint32_t m_elementSize;
    IFK_ComponentFactory* m_factory;
    IFK_Lock* m_lock;
    FI_Importer* m_importer;
    IFK_VideoMediaType* m_videoType = nullptr;
    IFK_AudioMediaType* m_audioType = nullptr;
    /* Set while stopped; the reader thread delivers to it. */
    IFK_SampleReceiver* m_receiver = nullptr;
    double m_startTime = 0;
    double m_stopTime = -1;
    /* How much later than asked the cut starts and stops (ms): at its
     * first picture. */
    std::atomic<int64_t> m_shiftMs{0};
    std::atomic<bool> m_stopFlag{false};
    OS_Thread* m_thread = nullptr;
};

#endif /* FI_TRACKIMPORTER_H */
