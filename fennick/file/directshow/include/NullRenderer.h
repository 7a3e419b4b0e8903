/* A renderer that takes PCM audio and discards it: RenderFile ends audio
 * streams in these when they are already in the graph. */
#pragma once

#include "DS_Graph.h"

class NullRenderer : public ds::DS_Filter {
public:
    /* The outer object is unused (never aggregated); *hr gets S_OK. */
    NullRenderer(void* outer, ds::HRESULT* hr);
    static const ds::GUID CLSID; /* {2FA4F663-6D60-4CB0-9503-8E89234F3F73} */
    /* S_OK for MEDIATYPE_Audio with PCM or {E436EB8A-524F-11CE-9F53-0020AF0BA770}, else VFW_E_TYPE_NOT_ACCEPTED. */
    static ds::HRESULT CheckMediaType(const ds::AM_MEDIA_TYPE* mt);
};

/* The second PCM subtype NullRenderer accepts. */
extern const ds::GUID MEDIASUBTYPE_PCMAudioObsolete;
