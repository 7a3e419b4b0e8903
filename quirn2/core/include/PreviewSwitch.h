/* Preview switch: several preview points of the graph, one of which (the
 * active input) reaches the single preview receiver. */
#ifndef PREVIEWSWITCH_H
#define PREVIEWSWITCH_H

#include <atomic>
#include <vector>

#include "IFK_Clock.h"
#include "IFK_ComponentFactory.h"
#include "IFK_OutputSession.h"

class PreviewSwitch;

/* One preview point: a sink of the graph whose samples go to its switch.
 * Answers IUnknown, the output-stream id and the graph element id with
 * the output stream, and the receiver id with its receiver side. */
class PreviewInput : public IFK_OutputStream, public IFK_SampleReceiver
{
public:
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    /* "Preview input" / "Input #<index>". */
    OS_Error GetInfo(IFK_Properties* info) override;
    /* The switch's Start and Stop. */
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop() override;
    /* Remembers a video format's size and rate, then stores a copy in the
     * switch: the copy's result. */
    OS_Error WriteFormat(IFK_MediaType* format) override;
    /* Hands the sample to the switch; 0. */
    OS_Error WriteSample(IFK_MediaSample* sample) override;
    ~PreviewInput() override = default;
    /* Size and frame rate of the last video format; 0. */
    virtual OS_Error getVideoInfo(int32_t* width, int32_t* height, double* frameRate);

    /* The receiver side: WriteSample. */
    OS_Error Receive(IFK_MediaSample* sample) override;

    int32_t index() const { return m_index; }
    bool isActive() const { return m_active.load(); }

private:
    friend class PreviewSwitch;
    PreviewInput(PreviewSwitch* owner, int32_t index) : m_switch(owner), m_index(index) {}

    std::atomic<int32_t> m_refCount{0};
    /* Not counted: the switch owns its inputs, and detaches them when it
     * goes away before them. */
    std::atomic<PreviewSwitch*> m_switch;
    int32_t m_index;
    int32_t m_width = 0;
    int32_t m_height = 0;
    double m_frameRate = 0.0;
    std::atomic<bool> m_active{false};
};

class PreviewSwitch
{
public:
    /* Count 0, no inputs, none active; the lock comes from the factory
     * (without it the switch prints the code and runs unlocked). */
    explicit PreviewSwitch(IFK_ComponentFactory* factory);
    virtual ~PreviewSwitch();

    /* Replaces the stored format of an input by a copy of the given one:
     * the copy's result, 1015 for an unknown input. */
    virtual OS_Error setInputFormat(int32_t index, IFK_MediaType* format);
    /* No active input: null and 0. Active input without a format: 0xF0009.
     * Else a copy of its format with one reference. */
    virtual OS_Error getActiveFormat(IFK_MediaType** format);
    virtual OS_Error SetAllocator(IFK_SamplePool* pool);
    virtual OS_Error SetOutput(IFK_SampleReceiver* receiver);
    /* "Preview switch" / "Active input #<active>". */
    virtual OS_Error GetInfo(IFK_Properties* info);
    virtual OS_Error Start(int32_t passMode);
    virtual OS_Error Stop();
    virtual int32_t AddRef();
    virtual int32_t Release();
    /* IUnknown, the filter id and the graph element id give the switch
     * itself: a PreviewSwitch, not a framework interface. */
    virtual OS_Error QueryInterface(const FK_GUID& iid, void** out);

    /* A new input at the next index, handed out with a reference for the
     * caller; 1001 when memory runs out. */
    OS_Error addInput(int32_t* index, PreviewInput** input);
    /* A non-negative index is cut to the last input (none without
     * inputs); a negative one selects none. */
    void selectInput(int32_t index);
    /* Called by the inputs: forwards the active input's samples; with
     * none active sends an empty end-of-stream sample instead. */
    void dispatch(int32_t index, IFK_MediaSample* sample);

    int32_t activeInput();

private:
    std::atomic<int32_t> m_refCount{0};
    IFK_SamplePool* m_allocator = nullptr;
    IFK_SampleReceiver* m_receiver = nullptr;
    /* Guarded by m_lock, as are the formats, active and running. */
    std::vector<PreviewInput*> m_inputs;
    std::vector<IFK_MediaType*> m_formats;
    int32_t m_active = -1;
    bool m_running = false;
    IFK_Lock* m_lock = nullptr;
};

#endif /* PREVIEWSWITCH_H */
