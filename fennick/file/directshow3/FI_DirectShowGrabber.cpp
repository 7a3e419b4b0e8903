/* The file-source library's playback graph. */
#include "DS3_Grabber.h"

#include "FI_DirectShow3FileSource.h"
#include "FI_DirectShowUtils.h"
#include "NullRenderer.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "OS_Time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

using namespace ds;

namespace dsvane3 {

namespace {

const char kSourceFile[] = "fennick\\file\\directshow3\\FI_DirectShowGrabber";
// The four characters are packed with the first in the lowest byte: 0x49 is 'I', 0x34 is '4', 0x32
// is '2' and 0x30 is '0'.
constexpr uint32_t kI420 = 0x30323449;
constexpr long kStateWaitMs = 10000; /* start and stop give up after 10 s */

// Anything but S_OK is logged, so success codes such as VFW_S_DUPLICATE_NAME show up too. The code
// is printed as a signed decimal: E_OUTOFMEMORY (0x8007000E) reads -2147024882. Logging changes no
// control flow; callers test the result themselves.
void logRes(HRESULT hr, int line)
{
    if (hr != S_OK)
        OS_LogWarning("FIG", kSourceFile, line, "res=%d", hr);
}

// Stricter than the usual "hr < 0" test: S_FALSE and other partial successes count as failures. A
// duplicate name is let through because AddFilter reports it when the filter did go in under an
// altered name, as can happen when multipleInput adds a second "AudioGrabber".
bool failed(HRESULT hr) { return hr != S_OK && hr != VFW_S_DUPLICATE_NAME; }

// The grabber asks for RGB24, so a source that offers another pixel format needs a conversion in
// front of it; connectVideoRenderer falls back to insertColourConverter for that.
AM_MEDIA_TYPE videoGrabberType()
{
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    return mt;
}

AM_MEDIA_TYPE audioGrabberType()
{
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    return mt;
}

} // namespace

FI_DirectShowGrabber::FI_DirectShowGrabber(IFK_ComponentFactory* factory) : m_factory(factory)
{
    if (m_factory)
        m_factory->AddRef();
    m_clock = new FI_SyncSource();
}

// The clock goes last because buildGraph made it the graph's sync source, so the graph has to be
// gone before this reference is dropped.
FI_DirectShowGrabber::~FI_DirectShowGrabber()
{
    if (m_factory)
        m_factory->Release();
    releaseGraph();
    m_clock->Release();
}

int32_t FI_DirectShowGrabber::Release()
{
    // The count is copied to a local because the object's members can't be read after "delete
    // this".
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

// Any earlier graph is dropped first, so the object holds one graph at a time. Because a failed
// build is cleaned up here, buildGraph can return false from any point without undoing its own
// work. Tracks are appended to the caller's vectors as branches connect, before the final duration
// and seeking checks, so a false result does not imply empty vectors.
bool FI_DirectShowGrabber::openFile(IFK_Properties* properties, std::vector<FI_DirectShow3Track*>& videoTracks,
                                    std::vector<FI_DirectShow3Track*>& audioTracks)
{
    releaseGraph();
    const bool ok = buildGraph(properties, videoTracks, audioTracks);
    if (!ok)
        releaseGraph();
    return ok;
}

// Lets the graph render the file by itself, then replaces the renderers it chose with a sample
// grabber followed by a null renderer, and adds one track per grabber. A problem in one kind of
// stream clears just that kind's flag, so a file with bad audio can still open for its video.
bool FI_DirectShowGrabber::buildGraph(IFK_Properties* properties, std::vector<FI_DirectShow3Track*>& videoTracks,
                                      std::vector<FI_DirectShow3Track*>& audioTracks)
{
    m_hasVideo = m_hasAudio = false;
    m_firstBranch[0] = m_firstBranch[1] = nullptr;
    m_choice = FI_StreamChoice();
    const char* fileName = properties ? properties->getStringDefault("fileName", nullptr) : nullptr;
    if (!fileName)
        return false;
    m_graphBuilder = new (std::nothrow) DS_Graph();
    if (!m_graphBuilder) {
        logRes(E_OUTOFMEMORY, __LINE__);
        return false;
    }
    /* The renderers schedule every sample against the timestamp-following
     * clock, which runs as fast as the tracks' sample times advance (from
     * normal speed to thirty times that): the graph leaves the pace to it. */
    m_graphBuilder->SetSyncSource(m_clock);
    HRESULT hr = m_graphBuilder->SetTimeFormat(nullptr);
    if (hr != S_OK) {
        logRes(hr, __LINE__);
        return false;
    }
    // Registering in the Running Object Table lets an external graph viewer attach to this
    // process. releaseGraph uses the stored registration to undo it.
    if (OS_ConfigGetBool8ByName("exposegraph", 0))
        m_graphBuilder->AddToRot(&m_rotRegistration);

    // These null renderers have to be in the graph before RenderFile runs, as that call builds the
    // connections. The index keeps their names distinct, so a plain S_OK test is enough here. A
    // failure is remembered in audioFailed and leaves video untouched.
    bool audioFailed = false, videoFailed = false;
    for (int i = 0; i < 5; ++i) {
        HRESULT made = S_OK;
        NullRenderer* r = new NullRenderer(nullptr, &made);
        logRes(made, __LINE__);
        char name[64];
        snprintf(name, sizeof(name), "Null Audio Renderer %d", i);
        if (m_graphBuilder->AddFilter(r, name) != S_OK)
            audioFailed = true;
        // Drops the creator's reference; from here on the filter belongs to the graph.
        r->Release();
    }

    hr = m_graphBuilder->RenderFile(fileName, nullptr);
    logRes(hr, __LINE__);
    bool renderFailed = FI_RenderFailed(hr);
    if (OS_ConfigGetBool8ByName("debugmulti", 0)) {
        hr = m_graphBuilder->RenderFile("E:\\contents\\basket-cif-DIB.avi", nullptr);
        logRes(hr, __LINE__);
        renderFailed = renderFailed || FI_RenderFailed(hr);
    }
    const bool debugGE = OS_ConfigGetBool8ByName("debugGE", 0) != 0;
    // The pause comes before the renderFailed check, so a graph that failed to render can be
    // inspected too.
    if (debugGE) {
        OS_LogInfo("debugge", kSourceFile, __LINE__, "Pause 20s after buildGraph\n");
        OS_Sleep(20000);
    }
    if (renderFailed)
        return false;

    // Durations are in 100 ns units, hence the division by 10000000 wherever seconds are wanted:
    // 25000000 is 2.5 s. A failure does not return at once, but it clears both m_hasVideo and
    // m_hasAudio below, so the file is refused in the end.
    const HRESULT durationResult = m_graphBuilder->GetDuration(&m_duration);
    logRes(durationResult, __LINE__);
    bool durationFailed = durationResult != S_OK;
    if (durationFailed)
        m_duration = 0;
    OS_LogInfo("FIG", kSourceFile, __LINE__, "GetDuration %d", durationResult);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "media duration is %g", static_cast<double>(m_duration) / 10000000.0);

    // The lists carry a reference for each renderer, and connectAudio and connectVideo take those
    // over. Nothing is released here afterwards.
    std::vector<DS_Filter*> audioRenderers, videoRenderers;
    FI_ListRenderers(m_graphBuilder, audioRenderers, videoRenderers);
    if (connectAudio(audioRenderers, audioTracks) != 0)
        audioFailed = true;
    if (connectVideo(videoRenderers, videoTracks) != 0)
        videoFailed = true;
    m_choice = FI_DescribeStreamChoice(m_firstBranch[0], m_firstBranch[1]);

    // seekResult feeds just the log line, where -1 means the graph can't seek; the decision is
    // carried by seekFailed. Seeking is required because start() positions the graph through
    // SetPositions.
    int seekResult = durationResult;
    bool seekFailed;
    if (FI_CheckSeeking(m_graphBuilder)) {
        seekFailed = durationFailed;
    } else {
        seekFailed = true;
        seekResult = -1;
    }
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Seek available %d", seekResult);
    m_hasVideo = m_hasVideo && !videoFailed && !durationFailed && !seekFailed;
    m_hasAudio = m_hasAudio && !audioFailed && !durationFailed && !seekFailed;
    m_graphBuilt = m_hasVideo || m_hasAudio;
    OS_LogInfo("FIG", kSourceFile, __LINE__, "hasVideo = %d", m_hasVideo);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "hasAudio = %d", m_hasAudio);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "m_graphBuilt= %d", m_graphBuilt);
    if (debugGE) {
        OS_LogInfo("debugge", kSourceFile, __LINE__, "Pause 20s after graph manip\n");
        OS_Sleep(20000);
    }
    return m_hasVideo || m_hasAudio;
}

// Without multipleInput one audio renderer is kept, picked by a zero-based index from
// "preferredAudioTrackNumber", or from "at" if that is unset. An index out of range falls back to
// 0: with two renderers "1" picks the second and "2" the first. A negative number becomes a huge
// unsigned value and so also ends at 0.
OS_Error FI_DirectShowGrabber::connectAudio(std::vector<DS_Filter*>& renderers, std::vector<FI_DirectShow3Track*>& tracks)
{
    if (!OS_ConfigGetBool8ByName("multipleInput", 0)) {
        const char* at = OS_ConfigGetByName("at", "0");
        const unsigned index = static_cast<unsigned>(atoi(OS_ConfigGetByName("preferredAudioTrackNumber", at)));
        DS_Filter* kept = FI_KeepOneRenderer(m_graphBuilder, renderers, index < renderers.size() ? index : 0);
        return connectAudioRenderer(kept, tracks);
    }
    OS_Error err = 0;
    size_t i = 0;
    for (; i < renderers.size() && err == 0; ++i)
        err = connectAudioRenderer(renderers[i], tracks);
    // Releases the renderers the first loop did not reach; connectAudioRenderer releases those it
    // is given, even on error. With three renderers and an error from the second, i has already
    // moved on to 2, so just the third is released here.
    for (; i < renderers.size(); ++i)
        renderers[i]->Release();
    renderers.clear();
    return err;
}

// Works like connectAudio, except that the single-input case has no configurable choice and asks
// for index 0.
OS_Error FI_DirectShowGrabber::connectVideo(std::vector<DS_Filter*>& renderers, std::vector<FI_DirectShow3Track*>& tracks)
{
    if (!OS_ConfigGetBool8ByName("multipleInput", 0))
        return connectVideoRenderer(FI_KeepOneRenderer(m_graphBuilder, renderers, 0), tracks);
    OS_Error err = 0;
    size_t i = 0;
    for (; i < renderers.size() && err == 0; ++i)
        err = connectVideoRenderer(renderers[i], tracks);
    for (; i < renderers.size(); ++i)
        renderers[i]->Release();
    renderers.clear();
    return err;
}

// Creates the track for a connected grabber and wires the sample callback to it. On success the
// track's reference passes to the caller through the vector, and m_branches holds its own
// reference to the filter.
OS_Error FI_DirectShowGrabber::addTrack(bool video, FI_SampleGrabberFilter* filter, std::vector<FI_DirectShow3Track*>& tracks)
{
    OS_Error result = 0;
    FI_DirectShow3Track* track = new (std::nothrow) FI_DirectShow3Track(m_factory, video, this, filter, &result);
    if (!track)
        return OS_ERR_OUT_OF_MEMORY;
    // Taken before the result check so that the Release on the error path has a matching
    // reference.
    track->AddRef();
    if (result != 0) {
        track->Release();
        return result;
    }
    // The clock is set before the callback is installed, so the track has it by the time samples
    // can arrive.
    track->setClock(m_clock);
    // The track is handed over as a bare context pointer. The callback must therefore be cleared,
    // through detachTracks or releaseGraph, before the track goes away.
    const HRESULT hr = filter->SetCallback(&FI_DirectShowGrabber::sampleCallback, track);
    logRes(hr, __LINE__);
    {
        std::lock_guard<std::mutex> g(m_branchLock);
        filter->AddRef();
        m_branches.push_back(filter);
    }
    tracks.push_back(track);
    // Slot 0 is audio and slot 1 is video. The pointer is borrowed: the reference in m_branches
    // keeps the filter alive, and buildGraph resets both slots before a new build.
    if (!m_firstBranch[video ? 1 : 0])
        m_firstBranch[video ? 1 : 0] = filter;
    return 0;
}

// Takes over the renderer's reference and splices a grabber and a null renderer into its place,
// giving upstream pin, grabber, null renderer. With multipleInput this runs once per renderer, and
// the format members end up describing the last one connected.
OS_Error FI_DirectShowGrabber::connectAudioRenderer(DS_Filter* renderer, std::vector<FI_DirectShow3Track*>& tracks)
{
    if (!renderer)
        return 0;
    bool failure = false;
    SampleGrabber* grabber = new SampleGrabber();
    AM_MEDIA_TYPE want = audioGrabberType();
    HRESULT hr = grabber->SetAcceptedMediaType(&want);
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Audio SetAcceptedMediaType %d", hr);
    failure |= failed(hr);
    hr = m_graphBuilder->AddFilter(grabber, "AudioGrabber");
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Audio AddFilter %d", hr);
    failure |= failed(hr);

    // The upstream pin has to be looked up while the renderer is still connected; removing the
    // renderer breaks that link and the pin could no longer be found from here.
    DS_Pin* in = FI_FindPin(renderer, 0);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(in));
    DS_Pin* upstream = nullptr;
    if (in) {
        in->ConnectedTo(&upstream);
        in->Release();
    }
    bool morgan = true;
    // The pin is passed by address, so the helper can replace it with one further upstream. From
    // here on upstream is whatever pin it left.
    if (upstream)
        morgan = FI_RemoveMorganFilter(m_graphBuilder, &upstream);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "RemoveMorganFilter %d", morgan ? 1 : 0);
    hr = m_graphBuilder->RemoveFilter(renderer);
    logRes(hr, __LINE__);
    renderer->Release();
    // Returns 0 and adds no track: the loop in connectAudio goes on to the next renderer, and
    // audioFailed stays unset.
    if (failed(hr) || !upstream) {
        OS_LogWarning("FIG", kSourceFile, __LINE__, "cannot remove audio filter");
        if (upstream)
            upstream->Release();
        grabber->Release();
        return 0;
    }

    // The member refers to the newest null renderer, so the reference to an earlier one is dropped
    // when multipleInput brings a second branch through here.
    if (m_audioNullRenderer)
        m_audioNullRenderer->Release();
    m_audioNullRenderer = DS_CreateNullRenderer();
    OS_LogInfo("FIG", kSourceFile, __LINE__, "NullRenderer CoCreateInstance %d", S_OK);
    hr = m_graphBuilder->AddFilter(m_audioNullRenderer, "Null Audio Renderer");
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "NullRenderer addFilter %d", hr);
    failure |= failed(hr);

    DS_Pin* nullIn = FI_FindPin(m_audioNullRenderer, 0);
    DS_Pin* grabberOut = FI_FindPin(grabber, 1);
    DS_Pin* grabberIn = FI_FindPin(grabber, 0);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(nullIn));
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(grabberOut));
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(grabberIn));
    // ConnectDirect puts no filter in between, so the upstream pin itself has to deliver PCM that
    // the grabber accepts. The video path uses Connect, which may add filters.
    hr = m_graphBuilder->ConnectDirect(upstream, grabberIn, nullptr);
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Connect In Graber %d", hr);
    failure |= failed(hr);
    hr = m_graphBuilder->ConnectDirect(grabberOut, nullIn, nullptr);
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Connect Out Graber %d", hr);
    failure |= failed(hr);
    if (nullIn)
        nullIn->Release();
    if (grabberOut)
        grabberOut->Release();
    if (grabberIn)
        grabberIn->Release();
    upstream->Release();
    if (hr != S_OK)
        OS_LogWarning("FIG", kSourceFile, __LINE__, "cannot connect null audio filter");
    m_hasAudio = !failure;

    AM_MEDIA_TYPE mt{};
    hr = grabber->GetConnectedMediaType(&mt);
    logRes(hr, __LINE__);
    if (hr < 0)
        m_hasAudio = false;
    // Without a connected type there is no format to report. The error stops the loop in
    // connectAudio and makes buildGraph clear m_hasAudio.
    if (hr != S_OK) {
        OS_LogWarning("openFile", kSourceFile, __LINE__, "cannot get audio format");
        m_sampleRate = m_channels = 0;
        grabber->Release();
        return 1000;
    }
    if (!FI_GetPcmFormat(&mt, &m_sampleRate, &m_channels)) {
        m_hasAudio = false;
        m_sampleRate = m_channels = 0;
    }
    m_channelMask = DS_AudioChannelMask(&mt);
    // Plain PCM format blocks may leave out the trailing two-byte cbSize field. WAVEFORMATEX is 18
    // bytes, so 16 are enough, and wBitsPerSample lies in bytes 14 and 15.
    if (mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX) - 2)
        m_bitsPerSample = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wBitsPerSample;
    if (DS_Pin* in = FI_FindPin(grabber, 0)) {
        m_audioDurationEstimated = FI_UpstreamDurationEstimated(in);
        in->Release();
    }
    OS_LogWarning("FIG", kSourceFile, __LINE__, "audio sample size: %d (should be 16 or 8)", m_bitsPerSample);
    OS_LogWarning("FIG", kSourceFile, __LINE__, "sample size: %d", static_cast<int>(mt.lSampleSize));
    DS_FreeMediaType(&mt);
    // If the renderer can't tell its own duration, the whole graph's duration is used, converted
    // from 100 ns units to seconds.
    if (!FI_GetRendererDuration(m_audioNullRenderer, &m_audioDuration))
        m_audioDuration = static_cast<float>(static_cast<double>(m_duration) / 10000000.0);

    const OS_Error err = addTrack(false, grabber, tracks);
    grabber->Release();
    return err;
}

// Follows the same splice as connectAudioRenderer but gives up on any failure before the null
// renderer is made, and has a second way to connect through a colour converter.
OS_Error FI_DirectShowGrabber::connectVideoRenderer(DS_Filter* renderer, std::vector<FI_DirectShow3Track*>& tracks)
{
    if (!renderer)
        return 0;
    bool failure = false;
    SampleGrabber* grabber = new SampleGrabber();
    AM_MEDIA_TYPE want = videoGrabberType();
    HRESULT hr = grabber->SetAcceptedMediaType(&want);
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Video SetAcceptedMediaType %d", hr);
    failure |= failed(hr);
    hr = m_graphBuilder->AddFilter(grabber, "VideoGrabber");
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "video AddFilter %d", hr);
    failure |= failed(hr);

    DS_Pin* in = FI_FindPin(renderer, 0);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(in));
    DS_Pin* upstream = nullptr;
    if (in) {
        hr = in->ConnectedTo(&upstream);
        logRes(hr, __LINE__);
        failure |= failed(hr);
        // Disconnect breaks one side of a connection, so it is called for the upstream pin and
        // again for the renderer's input pin. An upstream pin still marked as connected would
        // refuse the grabber.
        if (upstream)
            failure |= failed(m_graphBuilder->Disconnect(upstream));
        hr = m_graphBuilder->Disconnect(in);
        failure |= failed(hr);
        OS_LogInfo("FIG", kSourceFile, __LINE__, "inPinVideoRenderer->ConnectedTo %d", hr);
        in->Release();
    } else {
        failure = true;
    }
    hr = m_graphBuilder->RemoveFilter(renderer);
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "m_graphBuilder->RemoveFilter (videoRenderer) %d", hr);
    failure |= failed(hr);
    renderer->Release();
    if (failure || !upstream) {
        OS_LogWarning("FIG", kSourceFile, __LINE__, "cannot remove video renderer");
        if (upstream)
            upstream->Release();
        grabber->Release();
        return 0;
    }

    bool nullFailed = false;
    if (m_videoNullRenderer)
        m_videoNullRenderer->Release();
    m_videoNullRenderer = DS_CreateNullRenderer();
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Null Renderer CoCreateInstance %d", S_OK);
    hr = m_graphBuilder->AddFilter(m_videoNullRenderer, "Null Video Renderer");
    logRes(hr, __LINE__);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "Null Renderer AddFilter %d", hr);
    nullFailed |= failed(hr);

    DS_Pin* nullIn = FI_FindPin(m_videoNullRenderer, 0);
    DS_Pin* grabberOut = FI_FindPin(grabber, 1);
    DS_Pin* grabberIn = FI_FindPin(grabber, 0);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(nullIn));
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(grabberOut));
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(grabberIn));
    // Connect may insert intermediate filters, such as a decoder or converter, to reach RGB24. The
    // link to the null renderer is direct because the format is settled by then.
    const HRESULT in1 = m_graphBuilder->Connect(upstream, grabberIn);
    logRes(in1, __LINE__);
    const HRESULT out1 = m_graphBuilder->ConnectDirect(grabberOut, nullIn, nullptr);
    logRes(out1, __LINE__);
    AM_MEDIA_TYPE probe{};
    const HRESULT typed = grabber->GetConnectedMediaType(&probe);
    logRes(typed, __LINE__);
    DS_FreeMediaType(&probe);
    // Both links and a readable media type are needed. If one is missing, the explicit converter
    // is tried with the same four pins, which is why they are released after this step.
    bool connected = in1 == S_OK && out1 == S_OK && typed == S_OK;
    if (!connected)
        connected = insertColourConverter(upstream, grabberIn, grabberOut, nullIn);
    if (nullIn)
        nullIn->Release();
    if (grabberOut)
        grabberOut->Release();
    if (grabberIn)
        grabberIn->Release();
    if (typed != S_OK)
        OS_LogWarning("FIG", kSourceFile, __LINE__, "cannot connect null video filter");
    m_hasVideo = !nullFailed && connected;
    upstream->Release();

    AM_MEDIA_TYPE mt{};
    // The type is read again rather than kept from the probe, because the converter may have made
    // the connection since then.
    hr = grabber->GetConnectedMediaType(&mt);
    logRes(hr, __LINE__);
    if (hr < 0)
        m_hasVideo = false;
    if (hr != S_OK) {
        OS_LogWarning("openFile", kSourceFile, __LINE__, "cannot get video format");
        m_width = m_height = 0;
        m_fourcc = 0;
        m_bitsPerPixel = 0;
        m_frameRate = 0;
        grabber->Release();
        return 1000;
    }
    FI_GetVideoFormat(&mt, &m_width, &m_height, &m_frameRate, &m_fourcc, &m_bitsPerPixel);
    FI_GetPixelAspect(&mt, &m_aspectNum, &m_aspectDen);
    if (DS_Pin* in = FI_FindPin(grabber, 0)) {
        m_displayWarning = FI_UpstreamDisplayWarning(in);
        m_videoDurationEstimated = FI_UpstreamDurationEstimated(in);
        in->Release();
    }
    FI_DescribeInterlace(&mt);
    OS_LogWarning(nullptr, kSourceFile, __LINE__, "size=%dx%d rate=%d", m_width, m_height, static_cast<int>(m_frameRate));
    DS_FreeMediaType(&mt);
    if (!m_videoNullRenderer) {
        grabber->Release();
        return 1000;
    }
    if (!FI_GetRendererDuration(m_videoNullRenderer, &m_videoDuration))
        m_videoDuration = static_cast<float>(static_cast<double>(m_duration) / 10000000.0);
    const OS_Error err = addTrack(true, grabber, tracks);
    grabber->Release();
    return err;
}

// On success the converter's reference moves into m_colourConverter, replacing an earlier one, and
// is held until releaseGraph. On failure the member is left as it was.
bool FI_DirectShowGrabber::insertColourConverter(DS_Pin* upstream, DS_Pin* grabberIn, DS_Pin* grabberOut, DS_Pin* nullIn)
{
    DS_Filter* converter = nullptr;
    if (!FI_InsertColourConverter(m_graphBuilder, upstream, grabberIn, grabberOut, nullIn, &converter))
        return false;
    if (m_colourConverter)
        m_colourConverter->Release();
    m_colourConverter = converter;
    return true;
}

bool FI_DirectShowGrabber::getAudioFormat(int* rate, int* channels, int* bits)
{
    *rate = m_sampleRate;
    *channels = m_channels;
    // An unknown sample size leaves *bits untouched, so the caller should set a default before the
    // call.
    if (m_bitsPerSample)
        *bits = m_bitsPerSample;
    return true;
}

// The frame format is 2 for I420, 4 for other 24-bit video and 1 for the rest. The fourcc is
// tested first, so I420 gives 2 whatever its bit depth; a 32-bit RGB format gives 1.
bool FI_DirectShowGrabber::getVideoFormat(int* width, int* height, float* rate, int* frameFormat, int* bits)
{
    *width = m_width;
    *height = m_height;
    *rate = m_frameRate;
    *bits = m_bitsPerPixel;
    *frameFormat = m_fourcc == kI420 ? 2 : (m_bitsPerPixel == 24 ? 4 : 1);
    return true;
}

// Just stores the value; start() applies it, so a change during a run takes effect at the next
// start.
void FI_DirectShowGrabber::setStartTime(double seconds)
{
    m_startTime = seconds;
    OS_LogInfo("FI_DS", kSourceFile, __LINE__, "Start time set to %f in grabber", seconds);
}

// A negative value means no stop position: start() then passes AM_SEEKING_NoPositioning for the
// stop.
void FI_DirectShowGrabber::setStopTime(double seconds)
{
    m_stopTime = seconds;
    OS_LogInfo("FI_DS", kSourceFile, __LINE__, "Stop time set to %f in grabber", seconds);
}

// Polls without waiting: completion code 0 means the run is still going. Any other code clears
// m_running, and it is abnormal unless it is EC_COMPLETE. Since m_running is then false, an
// abnormal end is reported to one caller, and the next call returns false with *abnormal false.
bool FI_DirectShowGrabber::isRunning(bool* abnormal)
{
    *abnormal = false;
    if (!m_running || !m_graphBuilder)
        return false;
    long code = 0;
    m_graphBuilder->WaitForCompletion(0, &code);
    if (code == 0)
        return true;
    m_running = false;
    *abnormal = code != EC_COMPLETE;
    return false;
}

// Makes up to 1000 rounds, counting 10 ms for each. GetState may itself wait up to 10 ms more per
// round, so the real time can exceed kStateWaitMs. S_OK is required as well as the state, because
// a graph still in transition answers with a different success code. Needs a non-null graph.
bool FI_DirectShowGrabber::waitForState(FILTER_STATE want)
{
    for (long waited = 0; waited < kStateWaitMs; waited += 10) {
        FILTER_STATE st = State_Stopped;
        if (m_graphBuilder->GetState(10, &st) == S_OK && st == want)
            return true;
        OS_Sleep(10);
    }
    return false;
}

OS_Error FI_DirectShowGrabber::start()
{
    OS_LogInfo("FI_DS", kSourceFile, __LINE__, "start grabber");
    if (!m_graphBuilder)
        return 1000;
    bool abnormal = false;
    // An already running graph counts as success, but a run that has just aborted is refused.
    // isRunning clears m_running in that case, so a further call to start() gets past this check.
    if (isRunning(&abnormal) || abnormal) {
        OS_LogError("FI_DS", kSourceFile, __LINE__, "grabber already running!!!");
        if (abnormal)
            return 1000; /* an aborted run would leave the tracks waiting for ever */
        m_running = true;
        return 0;
    }
    // The renderers schedule against this clock, so it is reset before the graph is positioned and
    // run.
    m_clock->reset();
    REFERENCE_TIME position = FI_HundredNs(m_startTime);
    REFERENCE_TIME stop = FI_HundredNs(m_stopTime);
    if (m_stopTime >= 0)
        m_graphBuilder->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
    else
        m_graphBuilder->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    m_graphBuilder->SetRate(1.0);
    // Run may return a positive code while filters are still changing state, so just negative
    // codes fail here and waitForState confirms the rest.
    if (m_graphBuilder->Run() < 0) {
        m_running = false;
        return 1000;
    }
    if (!waitForState(State_Running)) {
        OS_LogError("FI_DS", kSourceFile, __LINE__, "graph never ran: tearing it down");
        m_graphBuilder->Stop();
        m_running = false;
        return 1000;
    }
    m_running = true;
    return 0;
}

// Stopping a grabber that isn't running succeeds. If the graph doesn't reach the stopped state in
// time it is released altogether, after which start() returns 1000 until openFile builds a new
// one.
OS_Error FI_DirectShowGrabber::stop()
{
    bool abnormal = false;
    if (!isRunning(&abnormal) || abnormal) {
        OS_LogError("FI_DS", kSourceFile, __LINE__, "grabber already stopped!!!");
        m_running = false;
        return 0;
    }
    const HRESULT hr = m_graphBuilder->Stop();
    OS_LogInfo("FIG", kSourceFile, __LINE__, "STOP with code %d", hr);
    if (!waitForState(State_Stopped)) {
        OS_LogError("FI_DS", kSourceFile, __LINE__, "graph never stopped: tearing it down");
        m_running = false;
        releaseGraph();
        return 1000;
    }
    m_running = false;
    return 0;
}

// Cuts the link from the grabbers to the tracks but keeps the graph and m_branches for
// releaseGraph. The graph is stopped first so that streaming has been told to end before the
// callbacks are cleared.
void FI_DirectShowGrabber::detachTracks()
{
    if (m_graphBuilder) {
        m_graphBuilder->Stop();
        m_running = false;
    }
    std::lock_guard<std::mutex> g(m_branchLock);
    for (FI_SampleGrabberFilter* f : m_branches)
        f->SetCallback(nullptr, nullptr);
}

// Reads fresh figures while a graph exists and otherwise returns the last ones saved.
ds::DS_TimeRepairs FI_DirectShowGrabber::timeRepairs()
{
    std::lock_guard<std::mutex> g(m_repairsLock);
    if (m_graphBuilder)
        m_timeRepairs = m_graphBuilder->timeRepairs();
    return m_timeRepairs;
}

// Can be called repeatedly and with no graph, as openFile and the destructor do. Its steps depend
// on their order: save the figures, stop, clear callbacks, drop the member references, then take
// the graph apart.
bool FI_DirectShowGrabber::releaseGraph()
{
    // Called for its side effect: it saves the repair figures in m_timeRepairs while the graph can
    // still be asked.
    timeRepairs();
    if (m_rotRegistration && m_graphBuilder) {
        m_graphBuilder->RemoveFromRot(m_rotRegistration);
        m_rotRegistration = 0;
    }
    if (m_graphBuilder) {
        m_graphBuilder->Stop();
        FILTER_STATE st;
        // Waits up to 100 ms for the stop to finish, since Stop may return while filters are still
        // changing state. The state itself isn't used.
        m_graphBuilder->GetState(100, &st);
    }
    {
        /* The graph is stopped: no streaming thread reaches a track any more. */
        std::lock_guard<std::mutex> g(m_branchLock);
        for (FI_SampleGrabberFilter* f : m_branches) {
            f->SetCallback(nullptr, nullptr);
            f->Release();
        }
        m_branches.clear();
    }
    for (DS_Filter** f : {&m_audioNullRenderer, &m_videoNullRenderer, &m_colourConverter})
        if (*f) {
            (*f)->Release();
            *f = nullptr;
        }
    if (m_graphBuilder) {
        // Connected pins hold references to each other, so every pin is disconnected before its
        // filter is removed; otherwise filters could keep one another alive. The Release calls
        // drop the references handed out by the enumerations.
        for (DS_Filter* f : m_graphBuilder->EnumFilters()) {
            for (DS_Pin* p : f->EnumPins()) {
                m_graphBuilder->Disconnect(p);
                p->Release();
            }
            m_graphBuilder->RemoveFilter(f);
            f->Release();
        }
        m_graphBuilder->Release();
        m_graphBuilder = nullptr;
    }
    m_running = false;
    m_graphBuilt = false;
    return true;
}

// Called by a grabber for each sample, with the track as context. A null context means the track
// has been detached, and the sample is dropped.
HRESULT FI_DirectShowGrabber::sampleCallback(void* context, DS_MediaSample* sample, REFERENCE_TIME* start,
                                             REFERENCE_TIME* stop, int)
{
    FI_DirectShow3Track* track = static_cast<FI_DirectShow3Track*>(context);
    if (!track)
        return S_OK;
    DS_Graph* graph = track->grabber()->m_graphBuilder;
    long code = 0;
    intptr_t p1 = 0, p2 = 0;
    // Takes at most one event per call, without waiting. An abort ends all tracks of the source,
    // so that none waits for data that won't come, and the current sample is dropped.
    if (graph && graph->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        graph->FreeEventParams(code, p1, p2);
        if (code == EC_ERRORABORT) {
            if (track->source())
                track->source()->endAllTracks();
            return S_OK;
        }
    }
    // A null sample marks the end of the stream and is passed on as an empty delivery. This test
    // must precede the read of *start, which is needed just for real samples.
    if (!sample) {
        OS_LogInfo("FIG", kSourceFile, __LINE__, "END OF STREAM");
        track->deliver(0, nullptr, 0, -1, -1);
        return S_OK;
    }
    const int64_t t = *start;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    const long bytes = sample->GetActualDataLength();
    // An equal timestamp triggers the warning too: 400000 after 400000 is logged. The sample is
    // still delivered, and its time becomes the new last time even when it is lower.
    if (t <= track->lastSampleTime())
        OS_LogWarning("FIG", kSourceFile, __LINE__, "Timestamp went backwards!!! %lld < %lld", static_cast<long long>(t),
                      static_cast<long long>(track->lastSampleTime()));
    // The stop time is optional; -1 tells the track that none was given.
    track->deliver(t, data, bytes, -1, -1, stop ? *stop : -1, sample);
    track->setLastSampleTime(t);
    return S_OK;
}

} // namespace dsvane3
