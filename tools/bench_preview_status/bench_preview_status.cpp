/* Timings of the status link and the preview drawing:
 * - BM_SetStatusAndReply: setStatus(5) on an engine whose link runs (a
 *   stand-in agent lock in a private registry root), eight published
 *   streams, then one reply built as the server thread builds it;
 * - BM_DrawCif: a CIF I420 picture converted and presented through the
 *   display view into the scripted presenter at 32 and 16 bits. */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CQN_Engine.h"
#include "DDP_ScriptedDevice.h"
#include "DD_View.h"
#include "OS_NamedMutex.h"
#include "OS_Registry.h"

namespace {

void BM_SetStatusAndReply(benchmark::State& state)
{
    char root[] = "/tmp/qn_bench_statusXXXXXX";
    if (!mkdtemp(root)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    OS_RegistrySetRootForTest(root);
    OS_NamedMutex* agent = OS_NamedMutexHold("QN_Agent_dll", nullptr);
    IQN_Engine* engine = nullptr;
    QN_CreateEngine(&engine);
    CQN_Engine* core = static_cast<CQN_Engine*>(engine);
    if (!core->getStatusTable()) {
        state.SkipWithError("status link did not start");
    } else {
        IFK_Properties* status = nullptr;
        engine->createProperties(&status);
        QN_StatusStreamBags streams = {};
        for (int i = 0; i < QN_STATUS_STREAMS; ++i)
            for (int k = 0; k < 2; ++k) {
                engine->createProperties(&streams[i][k]);
                streams[i][k]->setString(k ? "videoCodecName" : "audioCodecName", k ? "H.264" : "AMR Narrow Band");
                streams[i][k]->setInt(k ? "videoBitRate" : "audioBitRate", 12200 + i);
            }
        status->setInt("streamCount", QN_STATUS_STREAMS);
        status->setPointer("streamTable", &streams);
        status->setString("inputFile", "/media/clip.avi");
        std::vector<char> reply(QN_STATUS_REPLY_SIZE);
        for (auto _ : state) {
            engine->setStatus(5);
            core->getStatusTable()->publish(status);
            benchmark::DoNotOptimize(QN_BuildStatusReply("?", reply.data(), core));
        }
        status->Release();
        for (auto& pair : streams)
            for (IFK_Properties* bag : pair)
                bag->Release();
    }
    engine->Release();
    OS_NamedMutexRelease(agent);
    OS_RegistrySetRootForTest(nullptr);
    system((std::string("rm -rf ") + root).c_str());
}
BENCHMARK(BM_SetStatusAndReply)->Unit(benchmark::kMicrosecond);

void BM_DrawCif(benchmark::State& state)
{
    DDP_ScriptedFactory device;
    device.depth = static_cast<int32_t>(state.range(0));
    device.recordPixels = false;
    DDP_SetDeviceFactoryForTest(&device);
    const int32_t w = 352, h = 288;
    std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < yuv.size(); ++i)
        yuv[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    DD_View* view = DD_CreateView(0x1234, w, h);
    UT_PaddedPicture picture;
    picture.owning = 0;
    picture.width = w;
    picture.height = h;
    picture.pitch = w;
    picture.format = UT_PICTURE_YUV420;
    picture.planeY = yuv.data();
    picture.planeU = yuv.data() + w * h;
    picture.planeV = yuv.data() + w * h * 5 / 4;
    for (auto _ : state) {
        DD_DrawPictureConverted(&picture, view, 0);
        {
            std::lock_guard<std::mutex> guard(device.lock);
            device.presents.clear();
        }
    }
    DD_DestroyView(view);
    free(view);
    DDP_SetDeviceFactoryForTest(nullptr);
}
BENCHMARK(BM_DrawCif)->Arg(32)->Arg(16)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
