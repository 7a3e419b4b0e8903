/* The platform's colour space converter: RGB and packed or planar YUV
 * pictures in, RGB24 DIB pictures out, through libswscale. */
#include "DS_Graph.h"

#include <cstring>
#include "DS_Colour.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace ds {

namespace {

/* The input layouts the converter reads; the palette of RGB8 is never
 * carried by the decoders, so that layout is refused. */
AVPixelFormat inputFormat(const GUID& sub)
{
    if (sub == MEDIASUBTYPE_RGB32 || sub == MEDIASUBTYPE_ARGB32)
        return AV_PIX_FMT_BGR0;
    if (sub == MEDIASUBTYPE_RGB24)
        return AV_PIX_FMT_BGR24;
    if (sub == MEDIASUBTYPE_RGB565)
        return AV_PIX_FMT_RGB565LE;
    if (sub == MEDIASUBTYPE_RGB555)
        return AV_PIX_FMT_RGB555LE;
    if (sub == MEDIASUBTYPE_YUY2)
        return AV_PIX_FMT_YUYV422;
    if (sub == MEDIASUBTYPE_UYVY)
        return AV_PIX_FMT_UYVY422;
    if (sub == MEDIASUBTYPE_YVYU)
        return AV_PIX_FMT_YVYU422;
    if (sub == MEDIASUBTYPE_I420)
        return AV_PIX_FMT_YUV420P;
    return AV_PIX_FMT_NONE;
}

bool videoInfo(const AM_MEDIA_TYPE* mt, int* w, int* h, REFERENCE_TIME* avg)
{
    if (!mt || mt->formattype != FORMAT_VideoInfo || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    *w = v->bmiHeader.biWidth;
    *h = v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight;
    *avg = v->AvgTimePerFrame;
    return *w > 0 && *h > 0;
}

class ColourConverter;

class ConverterInputPin : public DS_InputPin {
public:
    ConverterInputPin(DS_Filter* owner, ColourConverter* c) : DS_InputPin(owner, "Input"), m_c(c) {}
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        int w, h;
        REFERENCE_TIME avg;
        if (!mt || mt->majortype != MEDIATYPE_Video || inputFormat(mt->subtype) == AV_PIX_FMT_NONE)
            return S_FALSE;
        return videoInfo(mt, &w, &h, &avg) ? S_OK : S_FALSE;
    }
    HRESULT Receive(DS_MediaSample* s) override;
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    ColourConverter* m_c;
};

class ConverterOutputPin : public DS_OutputPin {
public:
    ConverterOutputPin(DS_Filter* owner, ConverterInputPin* in) : DS_OutputPin(owner, "XForm Out"), m_in(in) {}
    std::vector<AM_MEDIA_TYPE> mediaTypes() override
    {
        std::vector<AM_MEDIA_TYPE> types;
        AM_MEDIA_TYPE in{};
        int w, h;
        REFERENCE_TIME avg;
        if (m_in->ConnectionMediaType(&in) != S_OK)
            return types; /* nothing to offer before the input is connected */
        if (videoInfo(&in, &w, &h, &avg)) {
            AM_MEDIA_TYPE mt;
            DS_MakeVideoType(&mt, MEDIASUBTYPE_RGB24, w, h, avg);
            types.push_back(mt);
        }
        DS_FreeMediaType(&in);
        return types;
    }

private:
    ConverterInputPin* m_in;
};

class ColourConverter : public DS_Filter {
public:
    ColourConverter() : DS_Filter("Color Space Converter")
    {
        m_inPin = new ConverterInputPin(this, this);
        m_outPin = new ConverterOutputPin(this, m_inPin);
        addPin(m_inPin);
        addPin(m_outPin);
    }
    ~ColourConverter() override { sws_freeContext(m_sws); }
    HRESULT convert(DS_MediaSample* in)
    {
        AM_MEDIA_TYPE mt{};
        if (m_inPin->ConnectionMediaType(&mt) != S_OK)
            return VFW_E_NOT_CONNECTED;
        int w = 0, h = 0;
        REFERENCE_TIME avg = 0;
        const bool ok = videoInfo(&mt, &w, &h, &avg);
        const GUID sub = mt.subtype;
        DS_FreeMediaType(&mt);
        const AVPixelFormat src = inputFormat(sub);
        if (!ok || src == AV_PIX_FMT_NONE)
            return VFW_E_INVALIDMEDIATYPE;
        uint8_t* data = nullptr;
        in->GetPointer(&data);
        if (in->GetActualDataLength() < DS_PictureBytes(sub, w, h))
            return S_OK; /* a short picture is dropped */
        const uint8_t* planes[4] = {};
        int strides[4] = {};
        const int row = DS_RowBytes(sub, w);
        if (src == AV_PIX_FMT_YUV420P) {
            planes[0] = data;
            strides[0] = w;
            strides[1] = strides[2] = (w + 1) / 2;
            planes[1] = data + static_cast<ptrdiff_t>(w) * h;
            planes[2] = planes[1] + static_cast<ptrdiff_t>(strides[1]) * ((h + 1) / 2);
        } else if (sub == MEDIASUBTYPE_YUY2 || sub == MEDIASUBTYPE_UYVY || sub == MEDIASUBTYPE_YVYU) {
            planes[0] = data; /* YUV layouts travel top-down */
            strides[0] = row;
        } else {
            planes[0] = data + static_cast<ptrdiff_t>(h - 1) * row; /* DIB rows run bottom-up */
            strides[0] = -row;
        }
        AVFrame* tmp = av_frame_alloc();
        if (!tmp)
            return E_OUTOFMEMORY;
        tmp->format = AV_PIX_FMT_BGR24;
        tmp->width = w;
        tmp->height = h;
        HRESULT hr = S_OK;
        m_sws = sws_getCachedContext(m_sws, w, h, src, w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        DS_UseBt709(m_sws, src, AV_PIX_FMT_BGR24);
        if (av_frame_get_buffer(tmp, 64) < 0 || !m_sws ||
            sws_scale(m_sws, planes, strides, 0, h, tmp->data, tmp->linesize) != h) {
            av_frame_free(&tmp);
            return E_FAIL;
        }
        const int outRow = DS_RowBytes(MEDIASUBTYPE_RGB24, w);
        DS_MediaSample* out = new DS_MediaSample(static_cast<size_t>(outRow) * h);
        uint8_t* dst = out->buffer().data();
        for (int r = 0; r < h; ++r) {
            uint8_t* line = dst + static_cast<ptrdiff_t>(h - 1 - r) * outRow;
            memcpy(line, tmp->data[0] + static_cast<ptrdiff_t>(r) * tmp->linesize[0], w * 3);
            memset(line + w * 3, 0, outRow - w * 3);
        }
        av_frame_free(&tmp);
        out->SetActualDataLength(outRow * h);
        REFERENCE_TIME start = 0, stop = 0;
        if (in->GetTime(&start, &stop) == S_OK)
            out->SetTime(start, stop);
        out->SetDiscontinuity(in->IsDiscontinuity());
        hr = m_outPin->Deliver(out);
        out->Release();
        return hr;
    }
    ConverterOutputPin* outPin() { return m_outPin; }

private:
    ConverterInputPin* m_inPin;
    ConverterOutputPin* m_outPin;
    SwsContext* m_sws = nullptr; /* used by the one streaming thread of the branch */
};

HRESULT ConverterInputPin::Receive(DS_MediaSample* s) { return s ? m_c->convert(s) : E_POINTER; }
HRESULT ConverterInputPin::EndOfStream() { return m_c->outPin()->DeliverEndOfStream(); }
HRESULT ConverterInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return m_c->outPin()->DeliverNewSegment(start, stop, rate);
}

} // namespace

DS_Filter* DS_CreateColourConverter() { return new ColourConverter(); }

} // namespace ds
