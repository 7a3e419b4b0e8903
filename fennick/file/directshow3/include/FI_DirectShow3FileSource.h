/* The file source of the DirectShow file-source library and its tracks:
 * one output stream per branch the playback graph connected; every decoded
 * buffer reaches the downstream receiver without a copy. */
#pragma once

#include "AV_CutShort.h"
#include "DS3_Export.h"
#include "DS3_Grabber.h"
#include "IFK_Source.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace dsvane3 {

class FI_DirectShow3FileSource;

class FI_DirectShow3Track : public IFK_SourceStream {
public:
    /* *result gets 0 or the construction error (the caller then releases it). */
    FI_DirectShow3Track(IFK_ComponentFactory* factory, bool video, FI_DirectShowGrabber* grabber,
                        FI_SampleGrabberFilter* filter, OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override { return ++m_refCount; }
    int32_t Release() override;
    OS_Error GetInfo(IFK_Properties* info) override;
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop() override;
    OS_Error GetFormat(IFK_MediaType** format) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error SetOutput(IFK_SampleReceiver* receiver) override;
    OS_Error SetTimeRange(double startTime, double stopTime) override;

    /* Streaming thread: a decoded buffer at t (100 ns); no data ends the
     * stream. A picture may say where it ends (end, -1 when not known) and
     * the sample that holds its bytes (holder, referenced while the track
     * keeps the picture). 1 when the receiver took it or there is none,
     * else 0. */
    int deliver(int64_t t, const uint8_t* data, long bytes, int32_t attribute2, int32_t attribute3, int64_t end = -1,
                ds::DS_MediaSample* holder = nullptr);
    /* Marks the track aborted and ends its stream. */
    void abort();
    void setClock(FI_SyncSource* clock) { m_clock = clock; }
    void setSource(FI_DirectShow3FileSource* source) { m_source = source; }
    FI_DirectShow3FileSource* source() const { return m_source; }
    FI_DirectShowGrabber* grabber() const { return m_grabber; }
    int64_t lastSampleTime() const { return m_lastSampleTime; }
    void setLastSampleTime(int64_t t) { m_lastSampleTime = t; }
    /* Where the track has got: its last sample (the sound's silence
     * filling a gap as it goes), or the sample it is holding back for the
     * branches behind; -1 before its first. */
    int64_t reachedTime() const { return std::max(m_lastSampleTime.load(), m_pacedTime.load()); }
    /* Time of the first sample delivered since Start, -1 before it. */
    int64_t firstSampleTime() const { return m_firstSampleTime; }
    bool isVideo() const { return m_video; }
    double duration() const { return m_duration; }
    /* Started, its end of stream not yet sent and its source not stopped. */
    bool flowing() const { return m_flowing.load(); }
    /* A stop of the source: a delivery waiting for the other branches goes
     * on at once. */
    void stopPacing() { m_flowing.store(false); }

protected:
    ~FI_DirectShow3Track();

private:
    OS_Error readFormat();
    int deliverLocked(int64_t t, const uint8_t* data, long bytes, int32_t attribute2, int32_t attribute3,
                      int64_t end = -1, ds::DS_MediaSample* holder = nullptr);
    /* The pictures' usual length from their frame rate (100 ns), 0 when
     * not known. */
    int64_t picturePeriod() const;
    /* The last picture passed on stays referenced, so that a cut whose stop
     * falls in a stretch without new pictures can show it to the stop. */
    void keepPicture(int64_t t, ds::DS_MediaSample* holder);
    /* A cut's picture begun before its start time that the next picture
     * would replace; referenced, under m_lock. */
    void keepPictureBeforeStart(ds::DS_MediaSample* holder);
    /* The kept picture again up to the cut's stop, when it was passed on
     * more than a picture before it: it is still shown there. */
    void showKeptPictureToStop();
    /* Silence from where the sound got up to the cut's stop, when a sample
     * at or after the stop shows that the sound goes on past a stretch
     * without it (a recording paused there). */
    void fillSoundToStop();
    int deliverVideo(int64_t t, const uint8_t* data, long bytes, int32_t attribute2, int32_t attribute3);
    int deliverAudio(int64_t t, const uint8_t* data, long bytes);
    int deliverSilence(int64_t from, int64_t to);
    int sendEndOfStream();
    int pass(IFK_MediaSample* sample);
    void pace(int64_t t);
    /* How much later than the start time the first picture of a cut
     * begins, 0 before it or without a cut. */
    int64_t rangeShiftOfPictures() const;
    /* The stop time (100 ns), moved with the cut's first picture. */
    int64_t cutStop() const { return FI_HundredNs(m_stopTime) + m_rangeShift; }

    std::atomic<int64_t> m_lastSampleTime{-1};
    /* The time of the sample waiting in pace(), -1 while none waits. */
    std::atomic<int64_t> m_pacedTime{-1};
    std::atomic<int64_t> m_firstSampleTime{-1};
    /* The cut's start and stop move by this much (100 ns) with its first
     * picture. */
    int64_t m_rangeShift = 0;
    std::atomic<bool> m_flowing{false};
    FI_SyncSource* m_clock = nullptr;
    std::atomic<int32_t> m_refCount{0};
    bool m_video;
    double m_duration = 0;
    IFK_ComponentFactory* m_factory;
    FI_DirectShowGrabber* m_grabber;
    FI_DirectShow3FileSource* m_source = nullptr;
    FI_SampleGrabberFilter* m_filter;
    IFK_VideoMediaType* m_videoType = nullptr;
    IFK_AudioMediaType* m_audioType = nullptr;
    IFK_MediaSample* m_sample = nullptr;
    IFK_SampleReceiver* m_receiver = nullptr;
    double m_startTime = 0;
    double m_stopTime = -1;
    bool m_started = false;
    bool m_aborted = false;
    int64_t m_audioNext = -1; /* where the sound delivered so far ends, 100 ns; -1 before the first */
    /* Gaps in the sound's time stamps filled with more than two seconds of
     * silence each: count, where the first began and their length (100 ns). */
    int64_t m_filledGaps = 0;
    int64_t m_firstGapAt = 0;
    int64_t m_filledTime = 0;
    std::vector<uint8_t> m_silence;
    ds::DS_MediaSample* m_keptPicture = nullptr; /* the last picture passed on, referenced; under m_lock */
    int64_t m_keptPictureTime = -1;
    ds::DS_MediaSample* m_pictureBeforeStart = nullptr; /* under m_lock */
    int m_sampleRate = 0, m_channels = 0, m_bitsPerSample = 0;
    uint32_t m_channelMask = 0;
    int m_width = 0, m_height = 0;
    /* Delivery, end of stream, Start and Stop of one track never overlap;
     * recursive so that a receiver may stop the track from its Receive. */
    std::recursive_mutex m_lock;
};

class FI_DirectShow3FileSource : public IFK_Source {
public:
    FI_DirectShow3FileSource(IFK_ComponentFactory* factory, IFK_Properties* properties, int* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override { return ++m_refCount; }
    int32_t Release() override;
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop(int32_t reserved) override;
    OS_Error GetStreamCount(int32_t kind, int32_t* count) override;
    OS_Error GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream) override;

    void endAllTracks();
    FI_DirectShowGrabber* grabber() const { return m_grabber; }
    /* Time of the first picture delivered since the start, -1 before it. */
    int64_t firstVideoTime() const;
    /* Whether the first video track is started and not at its end. */
    bool videoFlowing() const;
    bool hasVideo() const;
    /* How far (100 ns) a sample at t runs ahead of the slowest other
     * flowing track that has delivered or is holding a sample back; 0 when
     * none has. */
    int64_t leadOver(const FI_DirectShow3Track* track, int64_t t) const;
    /* The seconds the file holds whole of the stream taken (named `taken`
     * in the file's own terms, or empty) when the file is cut short inside
     * it; -1 otherwise. */
    double cutStreamKept(bool video, const std::string& taken) const
    {
        return AV_CutStreamKept(m_cut, taken.c_str(), video);
    }

protected:
    ~FI_DirectShow3FileSource();

private:
    OS_Error open(IFK_Properties* properties);
    /* Says, in the properties' "importRefusal", why no reader takes the file,
     * when the file shows a cause. */
    void noteRefusal(IFK_Properties* properties, const char* fileName);

    IFK_ComponentFactory* m_factory;
    std::atomic<int32_t> m_refCount{0};
    int32_t m_trackCount = 0;
    std::vector<FI_DirectShow3Track*> m_videoTracks;
    std::vector<FI_DirectShow3Track*> m_audioTracks;
    FI_DirectShowGrabber* m_grabber = nullptr;
    /* The streams the file's end cuts, found once at opening. */
    std::vector<AV_CutStream> m_cut;
};

} // namespace dsvane3

