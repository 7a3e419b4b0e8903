/* Media files read by the FFmpeg-backed file source of the playback graph
 * (transport and program streams, Matroska and whatever else libavformat
 * recognises): the graph is built on the bytes, which opens the file and
 * probes its first packets, plays it to its end, then seeks to its middle
 * and plays again, and is released, which joins every thread. */
#include <stdint.h>

#include "DS_Graph.h"
#include "FZ_Scratch.h"

namespace {

/* A run that has not ended by then is stopped: the bound keeps one input
 * from holding the fuzzer, not a judgement of the file. */
constexpr long kRunMilliseconds = 10000;

void playToEnd(ds::DS_Graph* graph)
{
    if (graph->Run() != ds::S_OK)
        return;
    long code = 0;
    graph->WaitForCompletion(kRunMilliseconds, &code);
    graph->Stop();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* No extension: libavformat tells the container by its bytes. */
    const std::string path = FZ_WriteScratchFile("movie", data, size);
    if (path.empty())
        return 0;
    ds::DS_Graph* graph = new ds::DS_Graph();
    if (graph->RenderFile(path.c_str(), nullptr) >= 0) {
        playToEnd(graph);
        ds::REFERENCE_TIME duration = 0;
        if (graph->GetDuration(&duration) == ds::S_OK && duration > 0) {
            ds::REFERENCE_TIME middle = duration / 2;
            if (graph->SetPositions(&middle, ds::AM_SEEKING_AbsolutePositioning, nullptr, 0) == ds::S_OK)
                playToEnd(graph);
        }
    }
    graph->Release();
    FZ_RemoveScratchFile(path);
    return 0;
}
