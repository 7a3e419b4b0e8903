// Puts a test's own filter where a rendered graph's renderer was, so that
// the test sees what the renderer would have been given.
#pragma once

#include "DS_Graph.h"

namespace dstest {

/* Replaces the graph's filter called `renderer` by `with` (added under
 * `name`), connected to the pin that fed the renderer. */
inline ds::HRESULT replaceRenderer(ds::DS_Graph* g, const char* renderer, ds::DS_Filter* with, const char* name)
{
    ds::DS_Filter* r = nullptr;
    if (g->FindFilterByName(renderer, &r) != ds::S_OK)
        return ds::E_FAIL;
    ds::DS_Pin* in = r->findPin(ds::PINDIR_INPUT);
    ds::DS_Pin* up = nullptr;
    in->ConnectedTo(&up);
    in->Release();
    g->RemoveFilter(r);
    r->Release();
    g->AddFilter(with, name);
    ds::DS_Pin* withIn = with->findPin(ds::PINDIR_INPUT);
    const ds::HRESULT hr = up ? g->Connect(up, withIn) : ds::E_FAIL;
    withIn->Release();
    if (up)
        up->Release();
    return hr;
}

} // namespace dstest
