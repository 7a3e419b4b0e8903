/* The DirectShow importer's playback graph. */
#include "FI_DirectShowGrabber.h"

#include "FI_DirectShowUtils.h"
#include "NullRenderer.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "OS_Time.h"

#include <algorithm>
#include <cstdlib>

using namespace ds;

namespace {

// Plays a media file through a filter graph and hands its samples to callbacks instead of to a
// screen or sound device. openFile() drops any earlier graph, then buildGraph() lets RenderFile()
// make an ordinary playback chain and swaps its renderers for a sample grabber followed by a null
// renderer. play(), pause(), seek() and stopGraph() steer the finished graph, while sampleHook()
// serves both grabbers. The two CallbackRecords are the shared state: the setters fill them,
// play() and seek() reset their last timestamp, and the grabbers hold their addresses until
// releaseGraph() detaches them.
const char kSourceFile[] = "fennick\\file\\directshow\\FI_DirectShowGrabber";
// The characters I, 4, 2, 0 packed with the first in the lowest byte: 0x49, 0x34, 0x32, 0x30.
constexpr uint32_t kI420 = 0x30323449;
// Counted in 10 ms rounds, so 1000 tries. GetState() may itself block for 10 ms before the 10 ms
// sleep, so the real limit can approach 20 seconds.
constexpr int kStateWaitMs = 10000;

void logRes(HRESULT hr, int line)
{
    if (hr != S_OK)
        OS_LogWarning("FIG", kSourceFile, line, "res=%d", hr);
}

// Stricter than the usual FAILED() test: success codes such as S_FALSE count as failures too. A
// duplicate filter name is let through because the filter has still been added, under another
// name.
bool failed(HRESULT hr) { return hr != S_OK && hr != VFW_S_DUPLICATE_NAME; }

// Nulling the pointer lets releaseGraph() run again on an object that is already empty.
template <class T> void releaseInto(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

FI_DirectShowGrabber::FI_DirectShowGrabber(bool videoWanted, bool audioWanted)
    : m_audioWanted(audioWanted), m_videoWanted(videoWanted)
{
}

FI_DirectShowGrabber::~FI_DirectShowGrabber()
{
    /* Samples still in flight are dropped rather than reach a closing importer. */
    m_video.mute = true;
    m_audio.mute = true;
    // Must come before the records are cleared, because the grabbers hold pointers to them until
    // the graph is torn down.
    releaseGraph();
    for (CallbackRecord* r : {&m_video, &m_audio}) {
        r->callback = nullptr;
        r->context = nullptr;
        r->lastStart = 0;
        r->mute = false;
    }
}

bool FI_DirectShowGrabber::openFile(const char* fileName)
{
    OS_LogWarning("openFile", kSourceFile, __LINE__, "trying to open file : %s", fileName ? fileName : "");
    // Runs before the build because buildGraph() overwrites the graph and filter pointers without
    // releasing what they held.
    releaseGraph();
    m_opened = fileName && buildGraph(fileName);
    // buildGraph() can return halfway with filters already created and leaves them in the members,
    // so they are released here. A null fileName skips the build and ends here as well.
    if (!m_opened)
        releaseGraph();
    return m_opened;
}

// May be called before or after openFile(): the grabber is given the address of the record, not
// the callback, and releaseGraph() leaves the callback in place.
void FI_DirectShowGrabber::setVideoCallback(FI_GrabberCallback callback, void* context)
{
    m_video.callback = callback;
    m_video.context = context;
    m_video.lastStart = 0;
    m_video.mute = false;
}

void FI_DirectShowGrabber::setAudioCallback(FI_GrabberCallback callback, void* context)
{
    m_audio.callback = callback;
    m_audio.context = context;
    m_audio.lastStart = 0;
    m_audio.mute = false;
}

// Returns true if at least one stream is usable; m_videoOk and m_audioOk tell which. The local
// error flags collect failures per stream, so a fault in one need not cost the other. On false the
// caller has to release what was built.
bool FI_DirectShowGrabber::buildGraph(const char* fileName)
{
    m_audioOk = m_videoOk = false;
    m_choice = FI_StreamChoice();
    bool audioError = false, videoError = false;
    m_graph = new DS_Graph();
    // Without a reference clock the graph does not hold samples back until their presentation
    // time, so they flow as fast as the callbacks take them.
    m_graph->SetSyncSource(nullptr);
    HRESULT hr = m_graph->SetTimeFormat(nullptr);
    if (hr != S_OK) {
        logRes(hr, __LINE__);
        return false;
    }
    if (OS_ConfigGetBool8ByName("exposegraph", 0))
        m_graph->AddToRot(&m_rotRegistration);
    if (m_audioWanted)
        m_audioSink = new SampleGrabber();
    if (m_videoWanted)
        m_videoSink = new SampleGrabber();
    // The accepted type is set before any pin is connected, since it governs which connections the
    // grabber agrees to. Video has to arrive as RGB24.
    if (m_videoSink) {
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        hr = m_videoSink->SetAcceptedMediaType(&mt);
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Video SetAcceptedMediaType %d", hr);
        videoError |= failed(hr);
    }
    if (m_audioSink) {
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        hr = m_audioSink->SetAcceptedMediaType(&mt);
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Audio SetAcceptedMediaType %d", hr);
        audioError |= failed(hr);
    }
    // The grabbers join the graph after this call. RenderFile() tries filters already present
    // first, so adding them earlier could let it route a stream through them instead of ending at
    // the default renderers looked for below.
    hr = m_graph->RenderFile(fileName, nullptr);
    logRes(hr, __LINE__);
    if (FI_RenderFailed(hr))
        return false;
    REFERENCE_TIME duration = 0;
    const HRESULT durationResult = m_graph->GetDuration(&duration);
    // A missing duration does not stop the build here, but it keeps both streams from being marked
    // usable, so the final result is false.
    const bool durationFailed = durationResult != S_OK;
    OS_LogInfo("FIG", kSourceFile, __LINE__, "GetDuration %d", durationResult);
    // Times are in units of 100 ns: 25000000 is logged as 2.5 seconds.
    OS_LogWarning("FIG", kSourceFile, __LINE__, "media duration is %g", static_cast<double>(duration) / 10000000.0);
    if (m_videoSink) {
        hr = m_graph->AddFilter(m_videoSink, "VideoGrabber");
        OS_LogInfo("FIG", kSourceFile, __LINE__, "video AddFilter %d", hr);
        videoError |= failed(hr);
    }
    if (m_audioSink) {
        hr = m_graph->AddFilter(m_audioSink, "AudioGrabber");
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Audio AddFilter %d", hr);
        audioError |= failed(hr);
    }

    std::vector<DS_Filter*> audioRenderers, videoRenderers;
    FI_ListRenderers(m_graph, audioRenderers, videoRenderers);
    const char* at = OS_ConfigGetByName("at", "0");
    // The track number counts from 0 and falls back to the value of "at", then to "0". A number
    // out of range selects the first renderer: with two renderers "1" takes the second, while "5"
    // takes the first. "-1" does too, as it turns into a huge unsigned value.
    const unsigned preferred = static_cast<unsigned>(atoi(OS_ConfigGetByName("preferredAudioTrackNumber", at)));
    DS_Filter* audioRenderer =
        FI_KeepOneRenderer(m_graph, audioRenderers, preferred < audioRenderers.size() ? preferred : 0);
    DS_Filter* videoRenderer = FI_KeepOneRenderer(m_graph, videoRenderers, 0);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "audioRenderer=%p, videoRenderer=%p", static_cast<void*>(audioRenderer),
               static_cast<void*>(videoRenderer));

    // The pin feeding the renderer is fetched while the two are still connected, since removing
    // the renderer loses that link. The helper gets the address of upstream, so the code below
    // connects whichever pin it leaves there.
    if (audioRenderer) {
        DS_Pin* in = FI_FindPin(audioRenderer, 0);
        DS_Pin* upstream = nullptr;
        if (in) {
            in->ConnectedTo(&upstream);
            in->Release();
        }
        if (upstream)
            OS_LogInfo("FIG", kSourceFile, __LINE__, "RemoveMorganFilter %d",
                       FI_RemoveMorganFilter(m_graph, &upstream) ? 1 : 0);
        hr = m_graph->RemoveFilter(audioRenderer);
        audioRenderer->Release();
        if (failed(hr) || !upstream) {
            OS_LogWarning("FIG", kSourceFile, __LINE__, "cannot remove audio filter");
            if (upstream)
                upstream->Release();
            // The video renderer has not been handled yet at this point, so its reference must be
            // dropped before returning.
            releaseInto(videoRenderer);
            return false;
        }
        // A null renderer ends the chain even when audio is not wanted, so the stream has
        // somewhere to go and nothing is played aloud.
        m_audioNullRenderer = DS_CreateNullRenderer();
        OS_LogInfo("FIG", kSourceFile, __LINE__, "NullRenderer CoCreateInstance %d", S_OK);
        hr = m_graph->AddFilter(m_audioNullRenderer, "Null Audio Renderer");
        OS_LogInfo("FIG", kSourceFile, __LINE__, "NullRenderer addFilter %d", hr);
        audioError |= failed(hr);
        DS_Pin* nullIn = FI_FindPin(m_audioNullRenderer, 0);
        if (m_audioSink && m_audioWanted) {
            DS_Pin* sinkIn = FI_FindPin(m_audioSink, 0);
            DS_Pin* sinkOut = FI_FindPin(m_audioSink, 1);
            // ConnectDirect() inserts no filters in between, so the upstream pin itself has to
            // deliver the PCM the grabber accepts.
            hr = m_graph->ConnectDirect(upstream, sinkIn, nullptr);
            OS_LogInfo("FIG", kSourceFile, __LINE__, "Connect In Graber %d", hr);
            audioError |= failed(hr);
            hr = m_graph->ConnectDirect(sinkOut, nullIn, nullptr);
            OS_LogInfo("FIG", kSourceFile, __LINE__, "Connect Out Graber %d", hr);
            audioError |= failed(hr);
            if (hr != S_OK)
                OS_LogWarning("FIG", kSourceFile, __LINE__, "cannot connect null audio filter");
            sinkIn->Release();
            sinkOut->Release();
            // Provisional: the format, callback and seeking checks further down can still clear
            // it.
            m_audioOk = !audioError && !durationFailed;
        } else {
            hr = m_graph->ConnectDirect(upstream, nullIn, nullptr);
            OS_LogInfo("FIG", kSourceFile, __LINE__, "Connect In NullRenderer %d", hr);
        }
        nullIn->Release();
        upstream->Release();
    }

    if (videoRenderer) {
        DS_Pin* in = FI_FindPin(videoRenderer, 0);
        DS_Pin* upstream = nullptr;
        if (in) {
            in->ConnectedTo(&upstream);
            // Both ends are disconnected, because a pin that still counts as connected would
            // refuse the new connection to the grabber.
            if (upstream)
                m_graph->Disconnect(upstream);
            hr = m_graph->Disconnect(in);
            OS_LogInfo("FIG", kSourceFile, __LINE__, "inPinVideoRenderer->ConnectedTo %d", hr);
            videoError |= failed(hr);
            in->Release();
        }
        hr = m_graph->RemoveFilter(videoRenderer);
        OS_LogInfo("FIG", kSourceFile, __LINE__, "m_graphBuilder->RemoveFilter (videoRenderer) %d", hr);
        videoError |= failed(hr);
        videoRenderer->Release();
        // videoError also carries failures from SetAcceptedMediaType() and AddFilter() above. One
        // of those therefore ends the whole build here, audio included.
        if (videoError || !upstream) {
            OS_LogWarning("FIG", kSourceFile, __LINE__, "cannot remove video renderer");
            if (upstream)
                upstream->Release();
            return false;
        }
        m_videoNullRenderer = DS_CreateNullRenderer();
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Null Renderer CoCreateInstance %d", S_OK);
        hr = m_graph->AddFilter(m_videoNullRenderer, "Null Video Renderer");
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Null Renderer AddFilter %d", hr);
        DS_Pin* nullIn = FI_FindPin(m_videoNullRenderer, 0);
        if (m_videoWanted && m_videoSink) {
            DS_Pin* sinkIn = FI_FindPin(m_videoSink, 0);
            DS_Pin* sinkOut = FI_FindPin(m_videoSink, 1);
            // Unlike the audio path this uses Connect(), which may insert intermediate filters to
            // turn the source format into RGB24.
            const HRESULT r1 = m_graph->Connect(upstream, sinkIn);
            const HRESULT r2 = m_graph->ConnectDirect(sinkOut, nullIn, nullptr);
            AM_MEDIA_TYPE probe{};
            // Asks the grabber whether it really ended up connected. The type itself is not
            // needed, so its format block is freed at once.
            const HRESULT r3 = m_videoSink->GetConnectedMediaType(&probe);
            DS_FreeMediaType(&probe);
            logRes(r1, __LINE__);
            logRes(r2, __LINE__);
            logRes(r3, __LINE__);
            // Anything but three times S_OK leads to a second attempt with an explicit colour
            // converter between the same pins. videoError is set only if that fails as well.
            if (r1 != S_OK || r2 != S_OK || r3 != S_OK) {
                if (!FI_InsertColourConverter(m_graph, upstream, sinkIn, sinkOut, nullIn, &m_colourConverter))
                    videoError = true;
            }
            if (r3 != S_OK)
                OS_LogWarning("FIG", kSourceFile, __LINE__, "cannot connect null video filter");
            sinkIn->Release();
            sinkOut->Release();
            m_videoOk = !videoError && !durationFailed;
        } else {
            hr = m_graph->ConnectDirect(upstream, nullIn, nullptr);
            OS_LogInfo("FIG", kSourceFile, __LINE__, "Connect In NullRenderer %d", hr);
        }
        nullIn->Release();
        upstream->Release();
    }

    m_choice = FI_DescribeStreamChoice(m_audioWanted && m_audioSink ? m_audioSink : m_audioNullRenderer,
                                       m_videoWanted && m_videoSink ? m_videoSink : m_videoNullRenderer);
    AM_MEDIA_TYPE mt{};
    // The grabber's connected type gives the format that will really be delivered. Without one,
    // rate and channels are zeroed so that values from an earlier file cannot linger.
    if (!m_audioSink || m_audioSink->GetConnectedMediaType(&mt) != S_OK) {
        OS_LogWarning("openFile", kSourceFile, __LINE__, "cannot get audio format");
        m_sampleRate = m_channels = 0;
        m_audioOk = false;
    } else {
        m_audioOk = m_audioOk && FI_GetPcmFormat(&mt, &m_sampleRate, &m_channels);
        m_channelMask = DS_AudioChannelMask(&mt);
        // WAVEFORMATEX takes 18 bytes, so 16 are enough: a plain PCM block ends right after
        // wBitsPerSample and lacks the trailing cbSize.
        if (mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX) - 2)
            m_bitsPerSample = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wBitsPerSample;
        if (DS_Pin* in = FI_FindPin(m_audioSink, 0)) {
            m_audioDurationEstimated = FI_UpstreamDurationEstimated(in);
            in->Release();
        }
        OS_LogWarning("FIG", kSourceFile, __LINE__, "audio sample size: %d (should be 16 or 8)", m_bitsPerSample);
        OS_LogWarning("FIG", kSourceFile, __LINE__, "sample size: %d", static_cast<int>(mt.lSampleSize));
        DS_FreeMediaType(&mt);
    }
    // mt is reused here; its audio format block was freed at the end of the branch above.
    if (!m_videoSink || m_videoSink->GetConnectedMediaType(&mt) != S_OK) {
        OS_LogWarning("openFile", kSourceFile, __LINE__, "cannot get video format");
        m_width = m_height = m_bits = 0;
        m_fourcc = 0;
        m_frameRate = 0;
        m_videoOk = false;
    } else {
        FI_GetVideoFormat(&mt, &m_width, &m_height, &m_frameRate, &m_fourcc, &m_bits);
        FI_GetPixelAspect(&mt, &m_aspectNum, &m_aspectDen);
        if (DS_Pin* in = FI_FindPin(m_videoSink, 0)) {
            m_displayWarning = FI_UpstreamDisplayWarning(in);
            m_videoDurationEstimated = FI_UpstreamDurationEstimated(in);
            in->Release();
        }
        FI_DescribeInterlace(&mt);
        OS_LogWarning(nullptr, kSourceFile, __LINE__, "size=%dx%d rate=%d", m_width, m_height, static_cast<int>(m_frameRate));
        DS_FreeMediaType(&mt);
    }

    // Holds the result of the last SetCallback() made, which is the video one when both grabbers
    // exist. It feeds into seekStatus below.
    HRESULT callbackResult = S_OK;
    if (m_audioSink) {
        callbackResult = m_audioSink->SetCallback(&FI_DirectShowGrabber::sampleHook, &m_audio);
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Audio SetCallback %d", callbackResult);
        audioError |= failed(callbackResult);
    }
    if (m_videoSink) {
        callbackResult = m_videoSink->SetCallback(&FI_DirectShowGrabber::sampleHook, &m_video);
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Video SetCallback %d", callbackResult);
        videoError |= failed(callbackResult);
    }
    if (m_timecode)
        m_timecode->setFrameRate(m_frameRate);
    // Used where a null renderer cannot report a duration for its own stream.
    const float graphSeconds = static_cast<float>(static_cast<double>(duration) / 10000000.0);
    if (m_audioWanted && m_audioNullRenderer && !FI_GetRendererDuration(m_audioNullRenderer, &m_audioDuration))
        m_audioDuration = graphSeconds;
    if (m_videoWanted && m_videoNullRenderer && !FI_GetRendererDuration(m_videoNullRenderer, &m_videoDuration))
        m_videoDuration = graphSeconds;
    // Zero only if the graph can seek and the last SetCallback() returned S_OK. Both streams need
    // zero, so a file that cannot be seeked does not open.
    const int seekStatus = FI_CheckSeeking(m_graph) ? static_cast<int>(callbackResult) : -1;
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Seek available %d", seekStatus);
    m_videoOk = m_videoOk && !videoError && !durationFailed && seekStatus == 0;
    m_audioOk = m_audioOk && !audioError && !durationFailed && seekStatus == 0;
    return m_videoOk || m_audioOk;
}

// Fails until a file is open. A file without audio still returns true, with rate and channels 0.
// When the sample size is unknown *bits is left untouched, so the caller should set a default
// first.
bool FI_DirectShowGrabber::getAudioFormat(int* rate, int* channels, int* bits)
{
    if (!m_opened)
        return false;
    *rate = m_sampleRate;
    *channels = m_channels;
    if (m_bitsPerSample)
        *bits = m_bitsPerSample;
    return true;
}

// The I420 code is tested before the bit depth and gives pixelFormat 2; otherwise 24 bits gives 4
// and anything else 1. An open file without video returns true with zero sizes and pixelFormat 1.
bool FI_DirectShowGrabber::getVideoFormat(int* width, int* height, float* rate, int* pixelFormat, int* bits)
{
    if (!m_opened)
        return false;
    *width = m_width;
    *height = m_height;
    *rate = m_frameRate;
    *bits = m_bits;
    *pixelFormat = m_fourcc == kI420 ? 2 : (m_bits == 24 ? 4 : 1);
    return true;
}

bool FI_DirectShowGrabber::play()
{
    OS_LogWarning("FIG", kSourceFile, __LINE__, "PLAY");
    if (!m_graph)
        return false;
    // Set before Run(), since samples can arrive as soon as the graph starts. With -1 a first
    // sample at time 0 passes the backwards test in sampleHook(); with 0 it would be flagged.
    m_video.lastStart = -1;
    m_audio.lastStart = -1;
    if (m_timecode)
        m_timecode->resetTimecode();
    m_graph->SetRate(1.0);
    // Run() may return S_FALSE while the change of state is still under way, so only negative
    // codes count as errors and the loop below waits for the running state.
    if (m_graph->Run() < 0) {
        m_playing = false;
        return false;
    }
    for (int waited = 0; waited < kStateWaitMs; waited += 10) {
        FILTER_STATE st = State_Stopped;
        if (m_graph->GetState(10, &st) == S_OK && st == State_Running) {
            m_playing = true;
            return true;
        }
        OS_Sleep(10);
    }
    OS_LogError("FIG", kSourceFile, __LINE__, "graph never ran");
    m_graph->Stop();
    m_playing = false;
    return false;
}

// Waits for the stopped state, but returns true even if the wait runs out or there is no graph.
bool FI_DirectShowGrabber::stopGraph()
{
    if (m_graph) {
        m_graph->Stop();
        for (int waited = 0; waited < kStateWaitMs; waited += 10) {
            FILTER_STATE st = State_Running;
            if (m_graph->GetState(10, &st) == S_OK && st == State_Stopped)
                break;
            OS_Sleep(10);
        }
    }
    m_playing = false;
    return true;
}

// Does not wait for the paused state. isPlaying() answers false from here on, and play() resumes
// from the current position because it sets none.
bool FI_DirectShowGrabber::pause()
{
    OS_LogWarning("FIG", kSourceFile, __LINE__, "PAUSE");
    if (m_graph)
        m_graph->Pause();
    m_playing = false;
    return true;
}

// Polls without blocking; a code of 0 means the graph has not finished. Any end other than
// EC_COMPLETE sets *abnormal, but only in the call that notices it: m_playing is then cleared, and
// later calls return false with *abnormal false.
bool FI_DirectShowGrabber::isPlaying(bool* abnormal)
{
    *abnormal = false;
    if (!m_playing || !m_graph)
        return false;
    long code = 0;
    m_graph->WaitForCompletion(0, &code);
    if (code == 0)
        return true;
    *abnormal = code != EC_COMPLETE;
    m_playing = false;
    return false;
}

void FI_DirectShowGrabber::seek(float seconds)
{
    if (m_timecode)
        m_timecode->resetTimecode();
    if (m_graph) {
        // Widened to double before scaling: 1.5 seconds becomes 15000000 units, and a float could
        // not hold every unit beyond 16777216, about 1.7 seconds.
        REFERENCE_TIME position = static_cast<REFERENCE_TIME>(static_cast<double>(seconds) * 10000000.0);
        // Only the start position moves; the stop position stays as it was.
        m_graph->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    // Forgets the old timestamps so that a jump back in the file is not reported as time running
    // backwards.
    m_video.lastStart = -1;
    m_audio.lastStart = -1;
}

// Asking for the state already in force returns true and changes nothing.
bool FI_DirectShowGrabber::setTimecodeReading(bool on)
{
    if (on) {
        if (m_timecode)
            return true;
        m_timecode = FI_TimecodeFilter::insert(m_graph);
        if (!m_timecode)
            return false;
        m_timecode->resetTimecode();
        m_timecode->setFrameRate(m_frameRate);
        // Handed to sampleHook() last, once the filter has been reset and knows the frame rate.
        m_video.timecode = m_timecode;
        return true;
    }
    if (!m_timecode)
        return true;
    const bool removed = FI_TimecodeFilter::remove(m_graph, m_timecode);
    // If removal fails both pointers stay, so the filter remains in use and a later call can try
    // again.
    if (removed) {
        m_video.timecode = nullptr;
        m_timecode = nullptr;
    }
    return removed;
}

// Writes one filter name per line. capacity counts char16_t units including the closing zero, and
// the text is terminated whenever capacity is positive.
void FI_DirectShowGrabber::getInfoText(char16_t* text, int32_t capacity)
{
    if (!text || capacity <= 0)
        return;
    text[0] = 0;
    int32_t length = 0;
    if (!m_graph) {
        const char* none = "No Information";
        // Cuts the message to fit: a capacity of 3 yields "No" and the terminator.
        for (int i = 0; none[i] && length + 1 < capacity; ++i)
            text[length++] = static_cast<char16_t>(none[i]);
        text[length] = 0;
        return;
    }
    for (DS_Filter* f : m_graph->EnumFilters()) {
        const std::string& name = f->name();
        // Leaves room for the newline and the terminator: with capacity 8 and empty text, a name
        // of 6 characters fits exactly and one of 7 is skipped whole. A shorter name later in the
        // list may still be added.
        if (length + static_cast<int32_t>(name.size()) + 1 < capacity) {
            // Going through unsigned char avoids sign extension: byte 0xE9 becomes 0x00E9, not
            // 0xFFE9.
            for (char c : name)
                text[length++] = static_cast<char16_t>(static_cast<unsigned char>(c));
            text[length++] = u'\n';
            text[length] = 0;
        }
        // Done for skipped names too, since the enumeration hands out a reference with every
        // filter.
        f->Release();
    }
}

// Refreshes the stored copy while a graph exists and otherwise returns the last one.
ds::DS_TimeRepairs FI_DirectShowGrabber::timeRepairs()
{
    std::lock_guard<std::mutex> g(m_repairsLock);
    if (m_graph)
        m_timeRepairs = m_graph->timeRepairs();
    return m_timeRepairs;
}

// Tears down in a fixed order: save, unregister, stop, detach callbacks, release. Steps whose
// object is missing are skipped, so it also serves half-built graphs and repeated calls.
void FI_DirectShowGrabber::releaseGraph()
{
    // Called for its side effect: it saves the graph's figures so they can still be read once the
    // graph is gone.
    timeRepairs();
    if (m_rotRegistration && m_graph) {
        m_graph->RemoveFromRot(m_rotRegistration);
        m_rotRegistration = 0;
    }
    if (m_graph) {
        m_graph->Stop();
        FILTER_STATE st;
        // Stopping may finish later, so this gives the graph up to 100 ms to settle before the
        // callbacks are detached.
        m_graph->GetState(100, &st);
    }
    /* The graph is stopped: the sinks call nobody any more. */
    for (SampleGrabber* sink : {m_videoSink, m_audioSink})
        if (sink)
            sink->SetCallback(nullptr, nullptr);
    releaseInto(m_videoSink);
    releaseInto(m_audioSink);
    releaseInto(m_audioNullRenderer);
    releaseInto(m_videoNullRenderer);
    releaseInto(m_colourConverter);
    // Cleared before the filter is released, so the record does not keep a pointer to an object
    // that may be gone.
    m_video.timecode = nullptr;
    releaseInto(m_timecode);
    releaseInto(m_graph);
    m_playing = false;
    m_opened = false;
}

// Called by both grabbers; context is the record of the stream concerned. The data pointer leads
// into the sample's own buffer, so a callback must copy whatever it wants to keep after returning.
HRESULT FI_DirectShowGrabber::sampleHook(void* context, DS_MediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME*,
                                         int)
{
    CallbackRecord* r = static_cast<CallbackRecord*>(context);
    // A null sample marks the end of the stream and is passed on as null data of length 0. This
    // comes before the mute test, so a muted stream still reports its end.
    if (!sample) {
        OS_LogInfo("FIG", kSourceFile, __LINE__, "END OF STREAM");
        if (r->callback)
            r->callback(r->context, 0, nullptr, 0, -1, -1, 0);
        return S_OK;
    }
    const int64_t t = *start;
    int tcSeconds = -1, tcPicture = -1;
    // The lookup takes milliseconds: 25000000 units become 2500. setTimecodeReading() attaches the
    // filter to the video record only; without one both values stay -1.
    if (r->timecode)
        r->timecode->getTimecode(t / 10000, &tcSeconds, &tcPicture);
    // Dropped samples leave lastStart unchanged, so the next one delivered is compared with the
    // last one delivered.
    if (r->mute && r->callback) {
        OS_LogWarning("FI", kSourceFile, __LINE__, "mute mode with a size of %ld", sample->GetActualDataLength());
        return S_OK;
    }
    const long length = sample->GetActualDataLength();
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    if (r->callback) {
        int backwards = 0;
        const int64_t last = r->lastStart;
        // An equal time counts as backwards too. The sample is still delivered, and its time
        // becomes the new reference: for 800000, 400000, 600000 only the second is flagged.
        if (t <= last) {
            OS_LogWarning("FIG", kSourceFile, __LINE__, "Timestamp went backwards!!! %lld < %lld", static_cast<long long>(t),
                          static_cast<long long>(last));
            backwards = 1;
        }
        r->callback(r->context, t, data, length, tcSeconds, tcPicture, backwards);
        r->lastStart = t;
    }
    return S_OK;
}
