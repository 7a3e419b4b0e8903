/* The DirectShow importer's playback graph: renders the file, cuts the
 * renderers out and feeds an RGB24 video sink and a PCM audio sink, each
 * followed by a null renderer. No reference clock: the graph delivers as
 * fast as the callbacks return. */
#pragma once

#include "DS_Graph.h"
#include "FI_DirectShowUtils.h"
#include "FI_SampleGrabber.h"
#include "FI_TimecodeFilter.h"

#include <atomic>
#include <mutex>
#include <string>
#include <cstdint>
#include <vector>

/* (context, start in 100 ns, data or null at the end, bytes, timecode
 * seconds, timecode picture, backwards flag); the result is not used. */
typedef int (*FI_GrabberCallback)(void* context, int64_t start, const uint8_t* data, long length, int tcSeconds,
                                  int tcPicture, int backwards);

class FI_DirectShowGrabber {
public:
    FI_DirectShowGrabber(bool videoWanted, bool audioWanted);
    ~FI_DirectShowGrabber();

    bool openFile(const char* fileName);
    void setVideoCallback(FI_GrabberCallback callback, void* context);
    void setAudioCallback(FI_GrabberCallback callback, void* context);
    bool getAudioFormat(int* rate, int* channels, int* bits);
    /* The speakers of the audio's channels as a channel mask (WAVE order);
     * 0 when the type names none. */
    uint32_t getAudioChannelMask() const { return m_channelMask; }
    /* Pixel format: 2 "I420", 4 RGB with 24 bits, else 1. */
    bool getVideoFormat(int* width, int* height, float* rate, int* pixelFormat, int* bits);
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
    /* What the graph takes of its file (its audio and video branches,
     * wanted or not) and leaves aside, in the file's own terms. */
    const FI_StreamChoice& streamChoice() const { return m_choice; }
    float getVideoDuration() const { return m_videoDuration; }
    float getAudioDuration() const { return m_audioDuration; }
    /* The durations above are the demuxer's estimates from the bit rate. */
    bool videoDurationEstimated() const { return m_videoDurationEstimated; }
    bool audioDurationEstimated() const { return m_audioDurationEstimated; }
    bool hasVideo() const { return m_videoOk; }
    bool hasAudio() const { return m_audioOk; }
    bool play();
    bool stopGraph();
    bool pause();
    /* false when not playing; *abnormal when the run ended without EC_COMPLETE. */
    bool isPlaying(bool* abnormal);
    void seek(float seconds);
    bool setTimecodeReading(bool on);
    void getInfoText(char16_t* text, int32_t capacity);
    void releaseGraph();
    ds::DS_Graph* graph() { return m_graph; }
    /* What the source did to the file's time stamps in its last run (kept
     * once the graph is released). */
    ds::DS_TimeRepairs timeRepairs();

private:
    struct CallbackRecord {
        FI_GrabberCallback callback = nullptr;
        void* context = nullptr;
        std::atomic<int64_t> lastStart{-1};
        FI_TimecodeFilter* timecode = nullptr;
        std::atomic<bool> mute{false};
    };
    bool buildGraph(const char* fileName);
    static ds::HRESULT sampleHook(void* record, ds::DS_MediaSample* sample, ds::REFERENCE_TIME* start,
                                  ds::REFERENCE_TIME* stop, int typeChanged);

    bool m_opened = false;
    FI_TimecodeFilter* m_timecode = nullptr;
    ds::DS_Graph* m_graph = nullptr;
    std::mutex m_repairsLock; /* guards m_timeRepairs */
    ds::DS_TimeRepairs m_timeRepairs;
    SampleGrabber* m_videoSink = nullptr;
    SampleGrabber* m_audioSink = nullptr;
    ds::DS_Filter* m_colourConverter = nullptr;
    bool m_audioWanted, m_videoWanted;
    ds::DS_Filter* m_audioNullRenderer = nullptr;
    ds::DS_Filter* m_videoNullRenderer = nullptr;
    int m_sampleRate = 0, m_channels = 0, m_bitsPerSample = 0;
    uint32_t m_channelMask = 0;
    int m_width = 0, m_height = 0;
    int m_aspectNum = 1, m_aspectDen = 1;
    std::string m_displayWarning;
    FI_StreamChoice m_choice;
    uint32_t m_fourcc = 0;
    int m_bits = 0;
    bool m_audioOk = false, m_videoOk = false;
    float m_frameRate = 0;
    float m_videoDuration = 0, m_audioDuration = 0;
    bool m_videoDurationEstimated = false, m_audioDurationEstimated = false;
    bool m_playing = false;
    uint32_t m_rotRegistration = 0;
    CallbackRecord m_video, m_audio;
};
