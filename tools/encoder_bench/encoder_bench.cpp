/* Encoder filter hot paths with the codecs replaced by no-op doubles:
 * audio framing with stereo-to-mono mix-down at 48 kHz, the H.264 filter's
 * preview copy of a 720x576 picture in four slices, timestamp widening. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "CFK_MediaSample.h"
#include "CFK_MediaTypes.h"
#include "CFK_Properties.h"
#include "ENC_AudioEncoder.h"
#include "ENC_H264DynamicLoad.h"
#include "ENC_H264VideoEncoder.h"
#include "IFK_ComponentFactory.h"

namespace {

IFK_ComponentFactory* makeFactory()
{
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* f = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &f);
    handle->Release();
    return static_cast<IFK_ComponentFactory*>(f);
}

class NullReceiver : public IFK_SampleReceiver
{
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return 2; }
    int32_t Release() override { return 1; }
    OS_Error Receive(IFK_MediaSample* s) override
    {
        benchmark::DoNotOptimize(s->getData());
        return 0;
    }
};

/* No-op audio coder. */
VZ_AudioConfig g_audioConfig;
const ENC_AudioCoderCalls kNullCoder = {
    [](VZ_Handle* h) {
        static int x;
        *h = reinterpret_cast<VZ_Handle>(&x);
        return 0;
    },
    [](uint8_t*, uint8_t*, uint8_t*) { return 0; },
    [](VZ_Handle, VZ_AudioConfig* c) {
        g_audioConfig = *c;
        return 0;
    },
    [](VZ_Handle, ENC_DecoderConfigInfo*) { return 0; },
    [](VZ_Handle, ENC_DecoderConfigInfo*) { return 0; },
    [](VZ_Handle, const float* s, VZ_OutputUnit* u) {
        u->data[0] = static_cast<uint8_t>(s[0]);
        u->size = 1;
        return 0;
    },
    [](VZ_Handle* h) {
        *h = nullptr;
        return 0;
    },
};

void BM_AudioFramingMixDown48k(benchmark::State& state)
{
    ENC_AudioEncoder::setCoderCalls(&kNullCoder);
    IFK_ComponentFactory* factory = makeFactory();
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setText("audioEncoder", "aac");
    bag->setText("channelMode", "mono");
    OS_Error result = 0;
    IFK_Filter* filter = static_cast<IFK_Filter*>(ENC_AudioEncoder::create(factory, bag, &result));
    filter->AddRef();
    CFK_AudioMediaType* input = new CFK_AudioMediaType();
    input->AddRef();
    input->setSampleRate(48000);
    input->setChannels(2);
    input->setSampleFormat(FK_SAMPLE_FLOAT);
    input->setTimeScale(48000);
    IFK_MediaType* out = nullptr;
    filter->TransformFormat(input, &out);
    NullReceiver receiver;
    filter->SetOutput(&receiver);
    filter->Start(0);
    std::vector<float> block(1024 * 2);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>((i * 37) % 2000) - 1000.0f;
    CFK_MediaSample* sample = CFK_MediaSample::Create(0);
    sample->AddRef();
    sample->setData(block.data(), static_cast<uint32_t>(block.size() * 4));
    int64_t t = 0;
    for (auto _ : state) {
        sample->setTime(t);
        t += 1024;
        benchmark::DoNotOptimize(filter->ProcessSample(sample));
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    filter->Stop();
    filter->SetOutput(nullptr);
    sample->Release();
    if (out)
        out->Release();
    input->Release();
    filter->Release();
    bag->Release();
    factory->Release();
    ENC_AudioEncoder::setCoderCalls(nullptr);
}
BENCHMARK(BM_AudioFramingMixDown48k);

/* A KV library double: one access unit and a four-slice reconstruction. */
const int kW = 720, kH = 576, kStride = kW + 32, kSlices = 4;
std::vector<uint8_t> g_recon(static_cast<size_t>(kStride) * kH * 3 / 2, 0x55);
uint8_t g_unit[16];
uint32_t g_time;

void bindNullKvLibrary()
{
    g_kv.create = [](KV_Instance* h) {
        static int x;
        *h = &x;
        return 0;
    };
    g_kv.destroy = [](KV_Instance) { return 0; };
    g_kv.setEncodingMode = [](KV_Instance, int) { return 0; };
    g_kv.setEncodingParams = [](KV_Instance, KV_EncodingParams*) { return 0; };
    g_kv.createMMFHeader = [](KV_Instance, KV_MMFHeader* h) {
        h->timeScale = 25000;
        return 0;
    };
    g_kv.deleteMMFHeader = [](KV_Instance, KV_MMFHeader*) { return 0; };
    g_kv.getVersion = []() { return "null"; };
    g_kv.encodeFrame = [](KV_Instance, KV_InputFrame* in, KV_OutputParams*) {
        g_time = in->timestamp;
        return 0;
    };
    g_kv.getBitstream = [](KV_Instance, KV_OutputParams* o) {
        o->nbAUs = 1;
        o->auParams[0].dts = o->auParams[0].cts = g_time;
        o->auParams[0].data = g_unit;
        o->auParams[0].dataLength = sizeof g_unit;
        o->auParams[0].randomAccess = 1;
        return 0;
    };
    g_kv.getReconstructed = [](KV_Instance, KV_ReconstructedYuv* r) {
        r->sliceCount = kSlices;
        uint8_t* y = g_recon.data();
        uint8_t* u = y + static_cast<size_t>(kStride) * kH;
        uint8_t* v = u + static_cast<size_t>(kStride / 2) * (kH / 2);
        for (int s = 0; s < kSlices; ++s) {
            int rows = kH / kSlices;
            r->planes[s] = {y + static_cast<size_t>(s) * rows * kStride,
                            u + static_cast<size_t>(s) * rows / 2 * (kStride / 2),
                            v + static_cast<size_t>(s) * rows / 2 * (kStride / 2), kW, static_cast<uint32_t>(rows),
                            static_cast<uint32_t>(kStride)};
        }
        return 0;
    };
    g_kvBound = true;
}

void BM_H264PreviewCopy720x576FourSlices(benchmark::State& state)
{
    bindNullKvLibrary();
    IFK_ComponentFactory* factory = makeFactory();
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setText("rateControlMode", "rcConstantQuality");
    OS_Error result = 0;
    IFK_Filter* filter = static_cast<IFK_Filter*>(ENC_H264VideoEncoder::create(factory, bag, &result));
    filter->AddRef();
    CFK_VideoMediaType* input = new CFK_VideoMediaType();
    input->AddRef();
    input->setWidth(kW);
    input->setHeight(kH);
    input->setStride(kW);
    input->setPlaneHeight(kH);
    input->setFrameRate(25.0);
    input->setPixelFormat(FK_PIXEL_YUV420);
    input->setTimeScale(1000);
    IFK_MediaType* out = nullptr;
    if (filter->TransformFormat(input, &out) != 0) {
        state.SkipWithError("TransformFormat failed");
        return;
    }
    NullReceiver receiver;
    filter->SetOutput(&receiver);
    IFK_PreviewSource* preview = nullptr;
    filter->QueryInterface(IID_IFK_PreviewSource, reinterpret_cast<void**>(&preview));
    preview->SetPreviewOutput(&receiver);
    filter->Start(0);
    std::vector<uint8_t> picture(static_cast<size_t>(kW) * kH * 3 / 2, 0x80);
    CFK_MediaSample* sample = CFK_MediaSample::Create(0);
    sample->AddRef();
    sample->setData(picture.data(), static_cast<uint32_t>(picture.size()));
    int64_t t = 0;
    for (auto _ : state) {
        sample->setTime(t);
        t += 40;
        benchmark::DoNotOptimize(filter->ProcessSample(sample));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.size()));
    filter->Stop();
    preview->SetPreviewOutput(nullptr);
    preview->Release();
    filter->SetOutput(nullptr);
    sample->Release();
    out->Release();
    input->Release();
    filter->Release();
    bag->Release();
    factory->Release();
}
BENCHMARK(BM_H264PreviewCopy720x576FourSlices);

void BM_TimestampWidening(benchmark::State& state)
{
    int64_t reference = 0x7FFFFFF0LL;
    uint32_t codec = 0x7FFFFFF0u;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            benchmark::DoNotOptimize(ENC_EncoderFilter::widenTimestamp(codec, reference));
            codec += 3000;
            reference += 3000;
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_TimestampWidening);

} // namespace

BENCHMARK_MAIN();
