/* Helper operations over the playback graph. */
#include "FI_DirectShowUtils.h"

#include "AV_StreamReport.h"

#include "NullRenderer.h"

#include "OS_Log.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <numeric>

using namespace ds;

namespace {
const char kSourceFile[] = "fennick\\file\\directshow\\FI_DirectShowUtils";
constexpr uint32_t kRGBA = 0x41424752;
constexpr uint32_t kI420 = 0x30323449;
} // namespace

bool FI_RenderFailed(HRESULT result)
{
    const char* text = nullptr;
    switch (static_cast<uint32_t>(result)) {
    case 0x00000000: text = "RENDERFILE IS OK\n"; break;
    case 0x0004022D: text = "VFW_S_DUPLICATE_NAME\n"; break;
    case 0x00040242: text = "VFW_S_PARTIAL_RENDER\n"; break;
    case 0x00040257: text = "VFW_S_VIDEO_NOT_RENDERED\n"; break;
    case 0x00040258: text = "AUDIO_NOT_RENDERED\n"; break;
    case 0x0004025A: text = "VFW_S_RPZA"; break;
    default: return true;
    }
    OS_LogInfo("FIG", kSourceFile, __LINE__, "%s", text);
    return false;
}

bool FI_CheckSeeking(DS_Graph* seeking)
{
    if (!seeking)
        return false;
    auto has = [&](uint32_t mask) {
        uint32_t caps = mask;
        return seeking->CheckCapabilities(&caps) == S_OK;
    };
    /* Each missing capability is logged; only absolute seeking and the
     * duration decide, so a file that cannot seek is never passed. */
    bool ok = true;
    if (!has(0x3)) {
        OS_LogInfo("FIG", kSourceFile, __LINE__, "NO SEEK\n");
        ok = false;
    }
    if (!has(0x20)) {
        OS_LogInfo("FIG", kSourceFile, __LINE__, "NO ACCESS to duration \n");
        ok = false;
    }
    if (!has(0x38))
        OS_LogInfo("FIG", kSourceFile, __LINE__, "NO ACCESS to stop position or current pos\n");
    if (!has(0x1C0))
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Cant play backwards or can do segments or ?source\n");
    return ok;
}

bool FI_PinHasDirection(DS_Pin* pin, int direction)
{
    return pin && static_cast<int>(pin->direction()) == direction;
}

DS_Pin* FI_FindPin(DS_Filter* filter, int direction)
{
    if (!filter)
        return nullptr;
    DS_Pin* found = nullptr;
    for (DS_Pin* p : filter->EnumPins()) {
        if (!found && FI_PinHasDirection(p, direction))
            found = p;
        else
            p->Release();
    }
    return found;
}

DS_Filter* FI_KeepOneRenderer(DS_Graph* graph, std::vector<DS_Filter*>& renderers, unsigned index)
{
    DS_Filter* kept = nullptr;
    if (index < renderers.size()) {
        kept = renderers[index];
        renderers.erase(renderers.begin() + index);
    }
    int n = 0;
    for (DS_Filter* r : renderers) {
        DS_Pin* in = FI_FindPin(r, 0);
        DS_Pin* up = nullptr;
        if (in)
            in->ConnectedTo(&up);
        OS_LogInfo("RELEASE", kSourceFile, __LINE__, "filter release %d", n);
        const HRESULT hr = graph->RemoveFilter(r);
        if (hr != S_OK)
            OS_LogWarning("FIG", kSourceFile, __LINE__, "res=%d", hr);
        OS_LogInfo("RELEASE", kSourceFile, __LINE__, "end filter release %d", n);
        r->Release();
        if (in) {
            graph->Disconnect(in);
            in->Release();
        }
        if (up)
            up->Release();
        ++n;
    }
    renderers.clear();
    return kept;
}

bool FI_GetPcmFormat(const AM_MEDIA_TYPE* mt, int* rate, int* channels)
{
    if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
        mt->cbFormat < sizeof(WAVEFORMATEX) - 2)
        return false;
    const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        /* PCM that names its speakers. */
        if (mt->cbFormat < sizeof(WAVEFORMATEXTENSIBLE) ||
            !(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt->pbFormat)->SubFormat == MEDIASUBTYPE_PCM))
            return false;
    } else if (wf->wFormatTag != WAVE_FORMAT_PCM) {
        return false;
    }
    if (rate)
        *rate = static_cast<int>(wf->nSamplesPerSec);
    if (channels)
        *channels = wf->nChannels;
    return true;
}

bool FI_GetVideoFormat(const AM_MEDIA_TYPE* mt, int* width, int* height, float* rate, uint32_t* fourcc, int* bits)
{
    if (!mt)
        return false;
    const BITMAPINFOHEADER* bih = nullptr;
    REFERENCE_TIME avg = 0;
    if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        bih = &v->bmiHeader;
        avg = v->AvgTimePerFrame;
    } else if (mt->formattype == FORMAT_VideoInfo2 && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
        bih = &v->bmiHeader;
        avg = v->AvgTimePerFrame;
    }
    bool ok = true;
    if (bih) {
        *width = bih->biWidth;
        *height = bih->biHeight;
        *rate = avg >= 10 ? static_cast<float>(10000000.0 / static_cast<double>(avg)) : 25.0f;
    } else {
        OS_LogWarning(nullptr, kSourceFile, __LINE__, "OOPS");
        *width = *height = 0;
        *rate = 0;
        ok = false;
    }
    if (mt->subtype == MEDIASUBTYPE_RGB24) {
        *fourcc = kRGBA;
        *bits = 24;
    } else if (mt->subtype == MEDIASUBTYPE_RGB32 || mt->subtype == MEDIASUBTYPE_ARGB32) {
        *fourcc = kRGBA;
        *bits = 32;
    } else {
        *fourcc = kI420;
        *bits = 0;
    }
    return ok;
}

void FI_ListRenderers(DS_Graph* graph, std::vector<DS_Filter*>& audio, std::vector<DS_Filter*>& video)
{
    for (DS_Filter* f : graph->EnumFilters()) {
        OS_LogInfo("FIG", kSourceFile, __LINE__, "Filter name: %s", f->name().c_str());
        const uint32_t traits = f->traits();
        if (traits & DS_TRAIT_BASIC_AUDIO) {
            audio.push_back(f);
            continue;
        }
        if (traits & DS_TRAIT_VIDEO_WINDOW) {
            video.push_back(f);
            continue;
        }
        if (traits & DS_TRAIT_DV_DECODER) {
            f->putDisplay(1000); /* full resolution */
            f->Release();
            continue;
        }
        /* PCM-taking filters without an output that RenderFile connected. */
        DS_Pin* in = FI_FindPin(f, 0);
        DS_Pin* out = FI_FindPin(f, 1);
        bool pcm = false;
        AM_MEDIA_TYPE mt{};
        if (in && !out && in->ConnectionMediaType(&mt) == S_OK) {
            pcm = mt.majortype == MEDIATYPE_Audio &&
                  (mt.subtype == MEDIASUBTYPE_PCM || mt.subtype == MEDIASUBTYPE_PCMAudioObsolete);
            DS_FreeMediaType(&mt);
        }
        if (in)
            in->Release();
        if (out)
            out->Release();
        if (pcm)
            audio.push_back(f);
        else
            f->Release();
    }
}

bool FI_RemoveMorganFilter(DS_Graph* graph, DS_Pin** pin)
{
    DS_Filter* f = (*pin)->filter();
    if (!f || f->name() != "Morgan Stream Switcher")
        return true;
    f->AddRef();
    DS_Pin* in = FI_FindPin(f, 0);
    OS_LogWarning(nullptr, kSourceFile, __LINE__, "pin=%p", static_cast<void*>(in));
    if (!in) {
        f->Release();
        return false;
    }
    DS_Pin* feeder = nullptr;
    in->ConnectedTo(&feeder);
    in->Release();
    (*pin)->Release();
    *pin = feeder;
    graph->RemoveFilter(f);
    f->Release();
    return feeder != nullptr;
}

bool FI_GetRendererDuration(DS_Filter* filter, float* seconds)
{
    REFERENCE_TIME d = 0;
    if (!filter || !(filter->traits() & (DS_TRAIT_SEEKING | DS_TRAIT_BASIC_AUDIO | DS_TRAIT_VIDEO_WINDOW))) {
        OS_LogError("FIG", kSourceFile, __LINE__, "Query null audio renderer media seeking");
        return false;
    }
    if (filter->GetDuration(&d) != S_OK) {
        OS_LogError("FIG", kSourceFile, __LINE__, "media seeking : get duration error");
        return false;
    }
    *seconds = static_cast<float>(static_cast<double>(d / 10000) * 0.001);
    return true;
}

bool FI_InsertColourConverter(DS_Graph* graph, DS_Pin* upstream, DS_Pin* grabberIn, DS_Pin* grabberOut, DS_Pin* nullIn,
                              DS_Filter** inserted)
{
    DS_Filter* converter = DS_CreateColourConverter();
    if (!converter) {
        OS_LogWarning("FIG", kSourceFile, __LINE__, "res=%d", E_OUTOFMEMORY);
        return false;
    }
    HRESULT hr = graph->AddFilter(converter, "Color Space Converter");
    if (hr != S_OK) {
        OS_LogWarning("FIG", kSourceFile, __LINE__, "res=%d", hr);
        converter->Release();
        return false;
    }
    DS_Pin* cin = FI_FindPin(converter, 0);
    DS_Pin* cout = FI_FindPin(converter, 1);
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(cin));
    OS_LogInfo("FIG", kSourceFile, __LINE__, "pin=%p", static_cast<void*>(cout));
    bool ok = false;
    if (cin && cout && upstream && grabberIn) {
        const GUID* candidates[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555,
                                    &MEDIASUBTYPE_RGB8,  &MEDIASUBTYPE_YVYU,   &MEDIASUBTYPE_UYVY};
        for (const GUID* sub : candidates) {
            upstream->Disconnect();
            cin->Disconnect();
            cout->Disconnect();
            grabberIn->Disconnect();
            /* The grabber's output follows its input's type: connected again below. */
            if (grabberOut)
                grabberOut->Disconnect();
            if (nullIn)
                nullIn->Disconnect();
            AM_MEDIA_TYPE candidate{};
            candidate.majortype = MEDIATYPE_Video;
            candidate.subtype = *sub;
            AM_MEDIA_TYPE rgb24{};
            rgb24.majortype = MEDIATYPE_Video;
            rgb24.subtype = MEDIASUBTYPE_RGB24;
            HRESULT r[5];
            r[0] = graph->ConnectDirect(upstream, cin, &candidate);
            r[1] = graph->ConnectDirect(cout, grabberIn, &rgb24);
            r[2] = graph->ConnectDirect(grabberOut, nullIn, nullptr);
            AM_MEDIA_TYPE t{};
            r[3] = cin->ConnectionMediaType(&t);
            DS_FreeMediaType(&t);
            r[4] = cout->ConnectionMediaType(&t);
            DS_FreeMediaType(&t);
            bool all = true;
            for (HRESULT x : r) {
                if (x != S_OK)
                    OS_LogWarning("FIG", kSourceFile, __LINE__, "res=%d", x);
                all = all && x == S_OK;
            }
            if (all) {
                ok = true;
                break;
            }
        }
    }
    if (cin)
        cin->Release();
    if (cout)
        cout->Release();
    if (ok) {
        *inserted = converter;
        return true;
    }
    hr = graph->RemoveFilter(converter);
    if (hr != S_OK)
        OS_LogWarning("FIG", kSourceFile, __LINE__, "res=%d", hr);
    converter->Release();
    return false;
}

void FI_GetPixelAspect(const AM_MEDIA_TYPE* mt, int* num, int* den)
{
    *num = 1;
    *den = 1;
    if (!mt || mt->formattype != FORMAT_VideoInfo2 || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER2))
        return;
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
    const int64_t width = v->bmiHeader.biWidth;
    const int64_t height = std::abs(static_cast<int64_t>(v->bmiHeader.biHeight));
    if (v->dwPictAspectRatioX == 0 || v->dwPictAspectRatioY == 0 || width <= 0 || height <= 0)
        return;
    /* The picture X:Y over W x H pixels: each pixel is (X H):(Y W). */
    int64_t n = static_cast<int64_t>(v->dwPictAspectRatioX) * height;
    int64_t d = static_cast<int64_t>(v->dwPictAspectRatioY) * width;
    const int64_t g = std::gcd(n, d);
    n /= g;
    d /= g;
    /* Shapes that no picture has: what a damaged type says is not believed. */
    if (n > 65535 || d > 65535)
        return;
    *num = static_cast<int>(n);
    *den = static_cast<int>(d);
}

namespace {

/* The first filter upstream of an input pin, past a colour converter or
 * another filter with one input, for which found holds; null when none. */
template <class Test> DS_Filter* findUpstream(DS_Pin* input, Test found)
{
    DS_Pin* pin = input;
    if (pin)
        pin->AddRef();
    for (int hop = 0; pin && hop < 8; ++hop) {
        DS_Pin* upstream = nullptr;
        const HRESULT hr = pin->ConnectedTo(&upstream);
        pin->Release();
        pin = nullptr;
        if (hr != S_OK || !upstream)
            break;
        DS_Filter* filter = upstream->filter();
        upstream->Release();
        if (!filter)
            break;
        if (found(filter))
            return filter;
        pin = FI_FindPin(filter, 0);
    }
    if (pin)
        pin->Release();
    return nullptr;
}

} // namespace

std::string FI_UpstreamDisplayWarning(DS_Pin* input)
{
    const DS_Filter* filter = findUpstream(input, [](DS_Filter* f) { return !f->displayWarning().empty(); });
    return filter ? filter->displayWarning() : std::string();
}

bool FI_UpstreamDurationEstimated(DS_Pin* input)
{
    return findUpstream(input, [](DS_Filter* f) { return f->durationEstimated(); }) != nullptr;
}

const AVFormatContext* FI_UpstreamFileStream(DS_Pin* input, int* stream)
{
    int index = -1;
    const DS_Filter* decoder = findUpstream(input, [&index](DS_Filter* f) { return f->sourceFile(&index) != nullptr; });
    const AVFormatContext* file = decoder ? decoder->sourceFile(&index) : nullptr;
    *stream = file ? index : -1;
    return file;
}

FI_StreamChoice FI_DescribeStreamChoice(DS_Filter* audioEnd, DS_Filter* videoEnd)
{
    FI_StreamChoice choice;
    const AVFormatContext* file = nullptr;
    int taken[2] = {-1, -1};
    /* What goes on with the taken streams (a stream moved to another PID)
     * is taken with them. */
    std::vector<int> goingOn;
    DS_Filter* ends[2] = {audioEnd, videoEnd};
    bool oneFile = true;
    for (int video = 0; video < 2; ++video)
        if (DS_Pin* in = ends[video] ? FI_FindPin(ends[video], 0) : nullptr) {
            if (const AVFormatContext* f = FI_UpstreamFileStream(in, &taken[video])) {
                oneFile = oneFile && (!file || file == f);
                file = f;
                const DS_Filter* decoder = findUpstream(in, [](DS_Filter* d) {
                    int index = -1;
                    return d->sourceFile(&index) != nullptr;
                });
                if (decoder)
                    for (int more : decoder->sourceContinuations())
                        goingOn.push_back(more);
            }
            in->Release();
        }
    /* Branches of two files say nothing about what either left aside. */
    if (!file || !oneFile)
        return choice;
    for (int video = 0; video < 2; ++video) {
        choice.taken[video] = AV_DescribeStream(file, taken[video]);
        choice.program[video] = AV_ProgramOfStream(file, taken[video]);
    }
    choice.leftAside = AV_StreamsLeftAsideBesides(file, taken[1], taken[0], goingOn);
    return choice;
}

std::string FI_DescribeInterlace(const AM_MEDIA_TYPE* mt)
{
    // An MPEG-2 video format starts with the same VIDEOINFOHEADER2.
    if (!mt || (mt->formattype != FORMAT_VideoInfo2 && mt->formattype != FORMAT_MPEG2Video) || !mt->pbFormat ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER2))
        return std::string();
    std::string text;
    auto say = [&text](const char* line) {
        OS_LogInfo("MEDIATYPE", kSourceFile, __LINE__, "%s", line);
        text += line;
        text += '\n';
    };
    char head[96];
    const uint64_t interlace = 0, ratioX = 1, ratioY = 1;
    std::snprintf(head, sizeof head, "interlace %" PRIu64 " ratioX %" PRIu64 " ratioY %" PRIu64, interlace, ratioX,
                  ratioY);
    say(head);
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
    switch (v->dwInterlaceFlags & 0x30) {
    case 0x00: say("Stream never contains a Field 2."); break;
    case 0x10: say("Stream never contains a Field 1."); break;
    case 0x20: say("One Field 2 for every Field 1."); break;
    default: say("Random pattern of Field 1 and Field 2."); break;
    }
    switch (v->dwInterlaceFlags & 0xC0) {
    case 0x00: say("Bob display mode only."); break;
    case 0x40: say("Weave display mode only."); break;
    case 0x80: say("Either bob or weave mode."); break;
    default: break;
    }
    return text;
}
