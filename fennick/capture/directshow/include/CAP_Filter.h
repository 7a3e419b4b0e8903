/* Wrappers of the filters of a capture graph: a filter with its two pins
 * (pin search, connection, disconnection), the null renderer, the audio
 * and video grabbers and the crossbar. Wrappers are deleted through their
 * virtual destructor. */
#pragma once

#include "DS_Capture.h"
#include "FI_SampleGrabber.h"
#include "OS_Error.h"

#include <memory>

class CAP_Filter {
public:
    CAP_Filter();
    /* Releases input pin, output pin and filter. */
    virtual ~CAP_Filter();
    /* 1000: no dialog, unless a wrapper has one. */
    virtual OS_Error showDialog(int which);
    /* The filter's reference clock: 0, or 1000 when the filter refuses. */
    virtual OS_Error setSyncSource(ds::DS_ReferenceClock* clock);

    /* The first pin of the direction (0 input, 1 output) with a reference; null when none. */
    ds::DS_Pin* findPin(int direction);
    /* The first pin whose pin category is the capture category, with a reference; null when none. */
    ds::DS_Pin* findCapturePin();
    /* Connects the output pin to destination's input pin with this filter's
     * media type (shared with destination), else without one; true on S_OK. */
    bool connectTo(ds::DS_Graph* graph, CAP_Filter* destination);
    /* Disconnects the output pin; true on S_OK. */
    bool disconnect(ds::DS_Graph* graph);

    ds::DS_Filter* getFilter() const { return m_filter; }
    ds::DS_Pin* getOutputPin() const { return m_outputPin; }
    ds::DS_Pin* getInputPin() const { return m_inputPin; }
    /* The media type used to connect the output (may be shared with the next filter); null when none. */
    ds::AM_MEDIA_TYPE* getMediaType() const { return m_mediaType.get(); }
    /* A copy of mt becomes the media type (null clears). */
    void setMediaType(const ds::AM_MEDIA_TYPE* mt);

protected:
    ds::DS_Filter* m_filter = nullptr;
    ds::DS_Pin* m_outputPin = nullptr;
    ds::DS_Pin* m_inputPin = nullptr;
    std::shared_ptr<ds::AM_MEDIA_TYPE> m_mediaType;
};

/* The system Null Renderer. */
class CAP_NullFilter : public CAP_Filter {
public:
    /* Creates the Null Renderer ({C1F400A4-3F08-11D3-9F0B-006008039E37}); false when it cannot. */
    bool create();
    /* Takes its first input pin; false when it has none. */
    bool findInputPin();
};

/* The capture sample grabber ("Tessaro SampleGrabber"). */
class CAP_Grabber : public CAP_Filter {
public:
    ~CAP_Grabber() override;
    /* Creates the grabber filter; false when it cannot. */
    bool create();
    /* Stores and installs the callback (null removes it). */
    void setCallback(FI_SampleGrabberCallback callback, void* context);
    /* A copy of the grabber's connection type (DS_DeleteMediaType), null when unconnected. */
    ds::AM_MEDIA_TYPE* getConnectedType();
    /* Takes both pins and sets the accepted type (major type of the kind, any
     * subtype and format); true when accepted and both pins exist. */
    virtual bool configure() = 0;
    CAP_SampleGrabber* grabber() const { return m_grabber; }

protected:
    bool configureFor(const ds::GUID& majorType);
    CAP_SampleGrabber* m_grabber = nullptr; /* the grabber interface (the filter itself here) */
    FI_SampleGrabberCallback m_callback = nullptr;
    void* m_context = nullptr;
};

class CAP_AudioGrabber : public CAP_Grabber {
public:
    bool configure() override;
};

class CAP_VideoGrabber : public CAP_Grabber {
public:
    bool configure() override;
};

/* The crossbar upstream of a video capture pin. */
class CAP_Crossbar : public CAP_Filter {
public:
    /* Both required (asserted); each kept with a reference. */
    CAP_Crossbar(ds::DS_Pin* startingInputPin, ds::DS_Filter* crossbarFilter);
    ~CAP_Crossbar() override;
    /* The crossbar-control interface (owned by the crossbar filter). */
    void setCrossbar(ds::IAMCrossbar* crossbar) { m_crossbar = crossbar; }
    ds::IAMCrossbar* getCrossbar() const { return m_crossbar; }
    ds::DS_Pin* getStartingInputPin() const { return m_startingInputPin; }
    /* The property frame "Crossbar Filter": 0; 0xB0075 without property pages. */
    OS_Error showDialog(int which) override;

private:
    ds::DS_Pin* m_startingInputPin = nullptr;
    ds::IAMCrossbar* m_crossbar = nullptr;
};
