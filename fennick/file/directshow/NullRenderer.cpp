/* PCM-only renderer that discards its samples, paced like any renderer. */
#include "NullRenderer.h"

using namespace ds;

const GUID NullRenderer::CLSID = {0x2FA4F663, 0x6D60, 0x4CB0, {0x95, 0x03, 0x8E, 0x89, 0x23, 0x4F, 0x3F, 0x73}};
const GUID MEDIASUBTYPE_PCMAudioObsolete = {0xE436EB8A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

namespace {

class NullRendererInputPin : public DS_InputPin {
public:
    using DS_InputPin::DS_InputPin;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override { return NullRenderer::CheckMediaType(mt); }
    HRESULT Receive(DS_MediaSample* s) override
    {
        REFERENCE_TIME start = 0, stop = 0;
        if (s && s->GetTime(&start, &stop) == S_OK && !DS_RenderWait::waitForSample(m_owner, start))
            return S_FALSE;
        return S_OK;
    }
    HRESULT EndOfStream() override
    {
        DS_RenderWait::reportEndOfStream(m_owner);
        return S_OK;
    }
};

} // namespace

NullRenderer::NullRenderer(void*, HRESULT* hr) : DS_Filter("NullRenderer")
{
    addPin(new NullRendererInputPin(this, "In"));
    if (hr)
        *hr = S_OK;
}

HRESULT NullRenderer::CheckMediaType(const AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    if (mt->majortype == MEDIATYPE_Audio && (mt->subtype == MEDIASUBTYPE_PCM || mt->subtype == MEDIASUBTYPE_PCMAudioObsolete))
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}
