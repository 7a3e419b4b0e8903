/* The file-source library's playback graph: renders the file, replaces
 * the renderers by branches of a sample grabber and the system null
 * renderer, and hands every decoded buffer to the branch's track. The
 * graph runs against the timestamp-following clock. */
#pragma once

#include "DS_Graph.h"
#include "FI_DirectShowUtils.h"
#include "FI_SampleGrabber.h"
#include "FI_SyncSource.h"
#include "IFK_ComponentFactory.h"
#include "IFK_Properties.h"
#include "OS_Error.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace dsvane3 {

class FI_DirectShow3Track;

/* Seconds in 100 ns units, rounded: the seek position and the cut's times
 * must name the same instant, or the picture at the start time lies a unit
 * before it and is taken for one begun earlier. */
inline int64_t FI_HundredNs(double seconds) { return std::llround(seconds * 10000000.0); }

class FI_DirectShowGrabber {
public:
    explicit FI_DirectShowGrabber(IFK_ComponentFactory* factory);
    int32_t AddRef() { return ++m_refCount; }
    int32_t Release();

    /* Builds the graph; new tracks are appended (the vectors take the references). */
    bool openFile(IFK_Properties* properties, std::vector<FI_DirectShow3Track*>& videoTracks,
                  std::vector<FI_DirectShow3Track*>& audioTracks);
    bool getAudioFormat(int* rate, int* channels, int* bits);
    /* The speakers of the audio's channels as a channel mask (WAVE order);
     * 0 when the type names none. */
    uint32_t getAudioChannelMask() const { return m_channelMask; }
    /* Frame-format code: 2 "I420", 4 RGB with 24 bits, 1 other RGB. */
    bool getVideoFormat(int* width, int* height, float* rate, int* frameFormat, int* bits);
    /* Shape of one pixel of the pictures, width:height (1:1 unless the
     * decoder's type says otherwise). */
    void getPixelAspect(int* num, int* den) const
    {
        *num = m_aspectNum;
        *den = m_aspectDen;
    }
    /* The decoder's display warning (a transform the pictures are not
     * given), or empty. */
    const std::string& displayWarning() const { return m_displayWarning; }
    /* What the source did to the file's time stamps in its last run (kept
     * once the graph is released). */
    ds::DS_TimeRepairs timeRepairs();
    /* The file's stream the video (video true) or the audio track reads, in
     * the file's own terms, and the program that holds it when the file
     * holds several; the file's streams taken as neither, comma-separated.
     * Empty when there is none. */
    const std::string& takenStream(bool video) const { return m_choice.taken[video ? 1 : 0]; }
    const std::string& takenProgram(bool video) const { return m_choice.program[video ? 1 : 0]; }
    const std::string& streamsLeftAside() const { return m_choice.leftAside; }
    float getAudioDuration() const { return m_audioDuration; }
    /* The durations are the demuxer's estimates from the bit rate. */
    bool videoDurationEstimated() const { return m_videoDurationEstimated; }
    bool audioDurationEstimated() const { return m_audioDurationEstimated; }
    float getVideoDuration() const { return m_videoDuration; }
    void setStartTime(double seconds);
    /* Where the cut ends (s), or negative for the file's end: the source
     * tells the damage up to there. */
    void setStopTime(double seconds);
    /* 0, or 1000 when the graph cannot run or a previous run aborted. */
    OS_Error start();
    OS_Error stop();
    bool releaseGraph();
    /* Stops the graph and clears every branch's callback: once it returns no
     * track hears from the graph again. */
    void detachTracks();

    static ds::HRESULT sampleCallback(void* track, ds::DS_MediaSample* sample, ds::REFERENCE_TIME* start,
                                      ds::REFERENCE_TIME* stop, int typeChanged);

    FI_SyncSource* clock() { return m_clock; }
    ds::DS_Graph* graph() { return m_graphBuilder; }

private:
    ~FI_DirectShowGrabber();
    bool buildGraph(IFK_Properties* properties, std::vector<FI_DirectShow3Track*>& videoTracks,
                    std::vector<FI_DirectShow3Track*>& audioTracks);
    OS_Error connectAudio(std::vector<ds::DS_Filter*>& renderers, std::vector<FI_DirectShow3Track*>& tracks);
    OS_Error connectVideo(std::vector<ds::DS_Filter*>& renderers, std::vector<FI_DirectShow3Track*>& tracks);
    OS_Error connectAudioRenderer(ds::DS_Filter* renderer, std::vector<FI_DirectShow3Track*>& tracks);
    OS_Error connectVideoRenderer(ds::DS_Filter* renderer, std::vector<FI_DirectShow3Track*>& tracks);
    bool insertColourConverter(ds::DS_Pin* upstream, ds::DS_Pin* grabberIn, ds::DS_Pin* grabberOut, ds::DS_Pin* nullIn);
    /* false when not running; *abnormal set when the run ended with another code than EC_COMPLETE. */
    bool isRunning(bool* abnormal);
    OS_Error addTrack(bool video, FI_SampleGrabberFilter* grabber, std::vector<FI_DirectShow3Track*>& tracks);
    bool waitForState(ds::FILTER_STATE want);

    bool m_graphBuilt = false;
    IFK_ComponentFactory* m_factory;
    ds::DS_Graph* m_graphBuilder = nullptr; /* also the media filter, control, event and seeking */
    ds::DS_Filter* m_colourConverter = nullptr;
    ds::DS_Filter* m_audioNullRenderer = nullptr;
    ds::DS_Filter* m_videoNullRenderer = nullptr;
    int m_sampleRate = 0, m_channels = 0, m_bitsPerSample = 0;
    uint32_t m_channelMask = 0;
    int m_width = 0, m_height = 0;
    int m_aspectNum = 1, m_aspectDen = 1;
    std::string m_displayWarning;
    std::mutex m_repairsLock; /* guards m_timeRepairs */
    ds::DS_TimeRepairs m_timeRepairs;
    /* The sample grabbers of the first track of each kind (audio, video;
     * not referenced), and what they take of the file once both are
     * connected. */
    FI_SampleGrabberFilter* m_firstBranch[2] = {nullptr, nullptr};
    FI_StreamChoice m_choice;
    uint32_t m_fourcc = 0;
    int m_bitsPerPixel = 0;
    bool m_hasAudio = false, m_hasVideo = false;
    float m_frameRate = 0;
    int64_t m_duration = 0;
    float m_videoDuration = 0, m_audioDuration = 0;
    bool m_videoDurationEstimated = false, m_audioDurationEstimated = false;
    bool m_running = false;
    uint32_t m_rotRegistration = 0;
    FI_SyncSource* m_clock;
    std::atomic<int32_t> m_refCount{0};
    double m_startTime = 0;
    double m_stopTime = -1;
    std::mutex m_branchLock; /* guards m_branches */
    std::vector<FI_SampleGrabberFilter*> m_branches; /* every branch's grabber filter, referenced */
};

} // namespace dsvane3
