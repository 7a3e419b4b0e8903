/* DV camcorder capture filters: a camcorder gives one interleaved DV
 * stream; the DV support filter brings the camcorder's source, the DV
 * splitter and the DV video decoder into a capture graph, and the audio and
 * video capture filters present the splitter's audio and the decoded video
 * as capture devices with capture pins. Samples pass unchanged; the
 * capture filters only stamp media times. */
#pragma once

#include "DS_Capture.h"

#include <mutex>

class CAP_AudioCaptureFilter;
class CAP_VideoCaptureFilter;

/* The DV support filter {7C4DA581-F964-4803-A395-AB62546760F6}: no pins, one per process. */
class CAP_DVFilter : public ds::DS_Filter, private ds::ISpecifyPropertyPages {
public:
    static const ds::GUID CLSID;
    CAP_DVFilter();
    ~CAP_DVFilter() override;
    /* Joining as "Audio" or "Video" (null graph: leaving). See the capture filters. */
    ds::HRESULT JoinFilterGraph(ds::DS_Graph* graph, const char* name) override;

    ds::DS_Filter* getDecoder() const { return m_decoder; }
    ds::DS_Filter* getSource() const { return m_source; }
    ds::DS_Filter* getSplitter() const { return m_splitter; }
    /* The property pages the video capture filter offers: the DV decoder's page. */
    ds::ISpecifyPropertyPages* getPropertyPages() { return this; }
    /* A capture filter asked for the decoder's or the splitter's own
     * interface: true with that filter's answer in *hr, else false. */
    bool queryPart(const ds::GUID& iid, void** object, ds::HRESULT* hr);

    /* The capture filters that use it (cleared by them on their last release). */
    void setVideoFilter(CAP_VideoCaptureFilter* f) { m_videoFilter = f; }
    void setAudioFilter(CAP_AudioCaptureFilter* f) { m_audioFilter = f; }

    /* Finds the DV camcorder among the video input devices (a device offering
     * dvsd with a DV info format); its filter with a reference, or null. */
    static ds::DS_Filter* findCamcorder();

private:
    ds::HRESULT GetPages(ds::CAUUID* pages) override;
    void releaseFilters();

    std::recursive_mutex m_lock;
    ds::DS_Graph* m_joinedGraph = nullptr;
    ds::DS_Filter* m_decoder = nullptr;
    ds::DS_Filter* m_source = nullptr;
    ds::DS_Filter* m_splitter = nullptr;
    CAP_VideoCaptureFilter* m_videoFilter = nullptr;
    CAP_AudioCaptureFilter* m_audioFilter = nullptr;
    uint8_t m_videoJoined = 0;
    uint8_t m_audioJoined = 0;
};

class CAP_AudioInputPin;
class CAP_AudioOutputPin;
class CAP_VideoInputPin;
class CAP_VideoOutputPin;

/* The camcorder's audio as an audio capture device {44A3CEC6-6161-425A-B6DF-BA18477B8EB6}. */
class CAP_AudioCaptureFilter : public ds::DS_Filter {
public:
    static const ds::GUID CLSID;
    /* Named after the device; keeps a reference to dvFilter (null: none). */
    CAP_AudioCaptureFilter(const char* deviceName, CAP_DVFilter* dvFilter);
    ~CAP_AudioCaptureFilter() override;
    ds::HRESULT QueryInterface(const ds::GUID& iid, void** object) override;
    ds::HRESULT JoinFilterGraph(ds::DS_Graph* graph, const char* name) override;
    ds::HRESULT Run(ds::REFERENCE_TIME start) override;
    ds::HRESULT Pause() override;

    /* The filter's media type (below); S_OK or VFW_E_NOT_CONNECTED. */
    ds::HRESULT GetMediaType(int position, ds::AM_MEDIA_TYPE* mt);
    /* Every type without an accepted type; else only that one. */
    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mt);
    ds::HRESULT CheckTransform(const ds::AM_MEDIA_TYPE*, const ds::AM_MEDIA_TYPE*) { return ds::S_OK; }
    /* Stamps (position, position + n) and advances the position by n sample frames. */
    ds::HRESULT Transform(ds::DS_MediaSample* sample);
    /* Transform, then delivery on the output pin. */
    ds::HRESULT receive(ds::DS_MediaSample* sample);
    /* Buffers asked of the output allocator: the upstream allocator's count,
     * size and alignment, each at least 1 (null upstream: 1 each); E_FAIL when
     * granted (when given) is less. */
    ds::HRESULT DecideBufferSize(const ds::ALLOCATOR_PROPERTIES* upstream, ds::ALLOCATOR_PROPERTIES* request,
                                 const ds::ALLOCATOR_PROPERTIES* granted);
    /* Tries the splitter's audio outputs until one connects to the input. */
    ds::HRESULT connectInputFromSplitter();

    /* Pin 0 "AudioInput", 1 "AudioOutput" (no reference added), else null. */
    ds::DS_Pin* GetPin(int n);
    CAP_AudioInputPin* inputPin() const { return m_input; }
    CAP_AudioOutputPin* outputPin() const { return m_output; }
    CAP_DVFilter* dvFilter() const { return m_dvFilter; }
    int64_t samplePosition() const { return m_position; }
    void clearInputPin() { m_input = nullptr; }

private:
    std::recursive_mutex m_lock;
    int64_t m_position = 0;               /* media time of the next sample, sample frames */
    ds::AM_MEDIA_TYPE* m_accepted = nullptr; /* null until taken from the splitter */
    int m_blockSize = 0;
    CAP_AudioInputPin* m_input = nullptr;
    CAP_AudioOutputPin* m_output = nullptr;
    CAP_DVFilter* m_dvFilter; /* holds a reference */
};

/* The camcorder's decoded video as a video capture device {D85B72EA-1E9B-433B-A5DF-7829C4A4E616}. */
class CAP_VideoCaptureFilter : public ds::DS_Filter, private ds::IAMDroppedFrames {
public:
    static const ds::GUID CLSID;
    CAP_VideoCaptureFilter(const char* deviceName, CAP_DVFilter* dvFilter);
    ~CAP_VideoCaptureFilter() override;
    ds::HRESULT QueryInterface(const ds::GUID& iid, void** object) override;
    ds::HRESULT JoinFilterGraph(ds::DS_Graph* graph, const char* name) override;
    ds::HRESULT Run(ds::REFERENCE_TIME start) override;
    ds::HRESULT Pause() override;

    /* Pin 0 input, 1 output (made on first request; no reference added), else null. */
    ds::DS_Pin* GetPin(int n);
    /* The input connection's type, else the decoder's RGB24, RGB32 or UYVY type. */
    ds::HRESULT GetMediaType(int position, ds::AM_MEDIA_TYPE* mt);
    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE*) { return ds::S_OK; }
    ds::HRESULT CheckTransform(const ds::AM_MEDIA_TYPE*, const ds::AM_MEDIA_TYPE*) { return ds::S_OK; }
    /* The output pin's buffers: 2 of the connected type's sample size; E_FAIL
     * when granted (when given) is less, VFW_E_NOT_CONNECTED without a type. */
    ds::HRESULT DecideBufferSize(ds::ALLOCATOR_PROPERTIES* request, const ds::ALLOCATOR_PROPERTIES* granted);
    /* Stamps (counter, counter + 1) and counts the frame. */
    ds::HRESULT Transform(ds::DS_MediaSample* sample);
    ds::HRESULT receive(ds::DS_MediaSample* sample);

    CAP_DVFilter* dvFilter() const { return m_dvFilter; }
    int64_t frameCounter() const { return m_frames; }
    void clearInputPin() { m_input = nullptr; }
    void clearOutputPin() { m_output = nullptr; }

private:
    void makePins();
    ds::HRESULT GetNumDropped(long* dropped) override;
    ds::HRESULT GetNumNotDropped(long* notDropped) override;
    ds::HRESULT GetDroppedInfo(long, long*, long*) override { return ds::E_NOTIMPL; }
    ds::HRESULT GetAverageFrameSize(long*) override { return ds::E_NOTIMPL; }

    std::recursive_mutex m_lock;
    int32_t m_dropped = 0;
    int64_t m_frames = 0;
    CAP_VideoInputPin* m_input = nullptr;
    CAP_VideoOutputPin* m_output = nullptr;
    CAP_DVFilter* m_dvFilter;
};
