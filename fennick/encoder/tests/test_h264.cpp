/* The H.264 encoder filter over the stub library. */
#include "ENC_KVStubAccess.h"
#include "OS_Config.h"

namespace {

const std::string kStubDir = KVSTUB_DIR;

class EncH264Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OS_ConfigSet("useSSE2", "true");
        OS_ConfigSet("path", kStubDir.c_str());
        factory = encMakeFactory();
    }
    void TearDown() override
    {
        FK_SafeRelease(format);
        FK_SafeRelease(filter);
        FK_SafeRelease(bag);
        factory->Release();
    }
    /* Filter for the bag, negotiated for the format; the stub's record. */
    OS_Error negotiate(std::initializer_list<std::pair<const char*, const char*>> entries, int32_t w = 176,
                       int32_t h = 144, int32_t bw = 176, int32_t bh = 144, double fps = 15.0, int32_t pixel = 5)
    {
        FK_SafeRelease(filter);
        FK_SafeRelease(bag);
        bag = encMakeBag(entries);
        filter = makeH264(factory, bag);
        if (!stub)
            stub = new KVStub(kStubDir + "/libKV_DLL.so");
        stub->reset();
        IFK_VideoMediaType* input = makeVideoFormat(w, h, bw, bh, fps, pixel);
        IFK_MediaType* out = nullptr;
        OS_Error err = filter->TransformFormat(input, &out);
        input->Release();
        FK_SafeRelease(format);
        if (out) {
            out->QueryInterface(IID_IFK_StreamMediaType, reinterpret_cast<void**>(&format));
            out->Release();
        }
        return err;
    }
    const KV_EncodingParams& record() { return *stub->params(stub->paramsCount() - 1); }
    IFK_ComponentFactory* factory = nullptr;
    IFK_Properties* bag = nullptr;
    IFK_Filter* filter = nullptr;
    IFK_StreamMediaType* format = nullptr;
    static KVStub* stub;
};
KVStub* EncH264Test::stub = nullptr;

TEST_F(EncH264Test, RecordFieldByField)
{
    ASSERT_EQ(0u, negotiate({{"rateControlMode", "rcConstantQuality"}}));
    const KV_EncodingParams& r = record();
    EXPECT_EQ(176u, r.width);
    EXPECT_EQ(144u, r.height);
    EXPECT_FLOAT_EQ(15.0f, r.frameRate);
    EXPECT_EQ(30000u, r.timeScale);
    EXPECT_EQ(2000u, r.frameDuration);
    EXPECT_EQ(0u, r.rateControlMode);
    EXPECT_EQ(1u, r.vbvSize);
    EXPECT_EQ(30u, r.qcStep);
    EXPECT_EQ(1, r.recodeAsSkip);
    EXPECT_EQ(45u, r.maxQuantizer);
    EXPECT_EQ(10u, r.minQuantizer);
    EXPECT_EQ(150, r.keyFramePeriod);
    EXPECT_EQ(0, r.picOrderCountType);
    const uint8_t switches[11] = {0, 1, 1, 0, 1, 0, 2, 2, 2, 1, 0};
    EXPECT_EQ(0, memcmp(switches, &r.sliceBorderQp, 11));
    EXPECT_EQ(0u, r.encodingSpeed);
    EXPECT_EQ(64u, r.searchRange);
    EXPECT_EQ(0, r.deActivateQPel);
    const uint8_t partitions[7] = {1, 1, 1, 1, 1, 1, 0};
    EXPECT_EQ(0, memcmp(partitions, &r.useInterSearch16x16, 7));
    EXPECT_EQ(1, r.numRefFrames);
    EXPECT_EQ(0u, r.interlaceType);
    EXPECT_EQ(1u, r.entropyCodingMode);
    EXPECT_EQ(1u, r.sliceMode);
    EXPECT_EQ(0, r.computePSNR);
    EXPECT_EQ(1, r.numSlices);
    EXPECT_EQ(1, r.forceTimestamps);
    EXPECT_EQ(2, r.loopFilterMode);
    EXPECT_EQ(0, r.aspectRatioIdc);
    EXPECT_EQ(1, r.sarWidth);
    EXPECT_EQ(1, r.sarHeight);
    EXPECT_EQ(0u, r.panScanMode);
    EXPECT_EQ(0, r.useOverScan);
    EXPECT_EQ(0, r.overscanLeft);
    EXPECT_EQ(150, r.maxIdrPeriod);
    EXPECT_EQ(1, r.minIdrPeriod);
    EXPECT_EQ(0, r.useCropping);
    EXPECT_EQ(3u, r.profileRequest);
    EXPECT_EQ(15u, r.levelRequest);
    EXPECT_EQ(1, r.lookAheadVbvMode);

    ASSERT_NE(nullptr, format);
    EXPECT_EQ(90000u, format->getTimeScale());
    EXPECT_EQ(4, format->getStreamType());
    EXPECT_EQ(33, format->getObjectType());
    EXPECT_EQ(176, format->getWidth());
    EXPECT_DOUBLE_EQ(15.0, format->getFrameRate());
    IFK_PreviewSource* preview = nullptr;
    ASSERT_EQ(0u, filter->QueryInterface(IID_IFK_PreviewSource, reinterpret_cast<void**>(&preview)));
    IFK_MediaType* pf = nullptr;
    preview->GetPreviewFormat(&pf);
    IFK_VideoMediaType* pv = static_cast<IFK_VideoMediaType*>(pf);
    EXPECT_EQ(90000u, pv->getTimeScale());
    EXPECT_EQ(176, pv->getStride());
    EXPECT_EQ(144, pv->getPlaneHeight());
    EXPECT_EQ(5, pv->getPixelFormat());
    pf->Release();
    preview->Release();
    EXPECT_EQ(std::string("create,getVersion,setEncodingParams,createMMFHeader,deleteMMFHeader,destroy"),
              stub->calls());
}

TEST_F(EncH264Test, BagVariations)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> bag;
        int32_t bw, bh, w, h;
        double fps;
        OS_Error result;
        const char* log;
        uint32_t KV_EncodingParams::*word;
        uint32_t wordValue;
    } cases[] = {
        {{{"rateControlMode", "cbr"}}, 176, 144, 176, 144, 15, 0, nullptr, &KV_EncodingParams::rateControlMode, 1},
        {{{"rateControlMode", "VBR"}}, 176, 144, 176, 144, 15, 0, nullptr, &KV_EncodingParams::rateControlMode, 1},
        {{{"rateControlMode", "rcVariableBitRate"}}, 176, 144, 176, 144, 15, 0, nullptr,
         &KV_EncodingParams::rateControlMode, 2},
        {{{"rateControlMode", "rcMaxBitRate"}}, 176, 144, 176, 144, 15, 0, nullptr, &KV_EncodingParams::rateControlMode,
         3},
        {{}, 176, 144, 176, 144, 15, 0xF0006, nullptr, nullptr, 0},
        {{{"rateControlMode", "cbr"}, {"bitRate", "0"}}, 176, 144, 176, 144, 15, 0, nullptr,
         &KV_EncodingParams::bitRate, 100000},
        {{{"rateControlMode", "cbr"}}, 176, 144, 176, 144, 15, 0, nullptr, &KV_EncodingParams::bitRate, 1000000},
        {{{"rateControlMode", "cbr"}, {"bitRate", "300000"}, {"vbvSizeInMs", "2500"}}, 176, 144, 176, 144, 15, 0,
         nullptr, &KV_EncodingParams::vbvSize, 750000},
        {{{"rateControlMode", "cbr"}, {"encodingComplexity", "high"}, {"videoMode", "sharp"}}, 176, 144, 176, 144, 15,
         0, nullptr, &KV_EncodingParams::maxQuantizer, 38},
        {{{"rateControlMode", "cbr"}, {"encodingComplexity", "low"}, {"videoMode", "sharp"}}, 176, 144, 176, 144, 15,
         0, nullptr, &KV_EncodingParams::maxQuantizer, 40},
        {{{"rateControlMode", "cbr"}, {"videoMode", "smooth"}}, 176, 144, 176, 144, 15, 0, nullptr,
         &KV_EncodingParams::minQuantizer, 15},
        {{{"rateControlMode", "cbr"}, {"videoMode", "slideShow"}}, 176, 144, 176, 144, 15, 0, nullptr,
         &KV_EncodingParams::maxQuantizer, 35},
        {{{"rateControlMode", "cbr"}, {"encodingComplexity", "low"}}, 176, 144, 176, 144, 15, 0, nullptr,
         &KV_EncodingParams::encodingSpeed, 2},
        {{{"rateControlMode", "cbr"}, {"searchRange", "48"}}, 176, 144, 176, 144, 15, 0xF0006,
         "search range value is not correct (48)", nullptr, 0},
        {{{"rateControlMode", "cbr"}, {"searchRange", "512"}}, 352, 288, 352, 288, 15, 0, nullptr,
         &KV_EncodingParams::searchRange, 64},
        {{{"rateControlMode", "cbr"}}, 352, 304, 352, 304, 15, 0, nullptr, &KV_EncodingParams::searchRange, 128},
        {{{"rateControlMode", "cbr"}, {"numRefFrame", "7"}}, 176, 144, 176, 144, 15, 0xF0006, nullptr, nullptr, 0},
        {{{"rateControlMode", "cbr"}, {"keyFramePeriodInMs", "30001"}}, 176, 144, 176, 144, 15, 0xF0006,
         "Invalid keyFrame period (30001)", nullptr, 0},
        /* Formats. */
        {{{"rateControlMode", "cbr"}}, 176, 144, 176, 144, 0.00005, 0xF0010, nullptr, nullptr, 0},
        {{{"rateControlMode", "cbr"}}, 178, 144, 177, 144, 15, 0xF0004, nullptr, nullptr, 0},
        {{{"rateControlMode", "cbr"}}, 192, 144, 176, 144, 15, 0xF0004, nullptr, nullptr, 0},
        {{{"rateControlMode", "cbr"}}, 176, 150, 176, 144, 15, 0xF0005, nullptr, nullptr, 0},
        {{{"rateControlMode", "cbr"}}, 16, 16, 16, 16, 15, 0xF0004, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh << " " << (c.bag.empty() ? "" : c.bag.back().second));
        FK_SafeRelease(filter);
        FK_SafeRelease(bag);
        bag = encMakeBag({});
        for (const auto& e : c.bag)
            bag->setText(e.first, e.second);
        filter = makeH264(factory, bag);
        if (!stub)
            stub = new KVStub(kStubDir + "/libKV_DLL.so");
        stub->reset();
        IFK_VideoMediaType* input = makeVideoFormat(c.w, c.h, c.bw, c.bh, c.fps);
        IFK_MediaType* out = nullptr;
        testing::internal::CaptureStdout();
        OS_Error err = filter->TransformFormat(input, &out);
        std::string log = testing::internal::GetCapturedStdout();
        input->Release();
        FK_SafeRelease(out);
        EXPECT_EQ(c.result, err);
        if (c.log)
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        if (c.word) {
            ASSERT_GT(stub->paramsCount(), 0);
            EXPECT_EQ(c.wordValue, record().*c.word);
        }
        if (c.result != 0)
            EXPECT_EQ(0, stub->paramsCount());
    }
    ASSERT_EQ(0u, negotiate({{"rateControlMode", "cbr"}, {"keyFramePeriodInMs", "10"}}, 176, 144, 176, 144, 25.0));
    EXPECT_EQ(1, record().keyFramePeriod);
    ASSERT_EQ(0u, negotiate({{"rateControlMode", "cbr"}}, 176, 144, 176, 144, 0.5));
    EXPECT_FLOAT_EQ(1.0f, record().frameRate);
    ASSERT_EQ(0u, negotiate({{"rateControlMode", "cbr"}}, 180, 144, 192, 144));
    EXPECT_EQ(1, record().useCropping);
    EXPECT_EQ(0, memcmp("\0\0\0\x06", &record().cropLeft, 4));
    EXPECT_EQ(0xF0008u, negotiate({{"rateControlMode", "cbr"}}, 176, 144, 176, 144, 15, 4));
}

/* H.264 takes any even picture in a buffer up to 15 columns and rows
 * wider, whole macroblock rows, and at least 32 samples of buffer. */
TEST_F(EncH264Test, PictureLayout)
{
    struct Case {
        int32_t w, h, bw, bh;
        double fps;
        OS_Error result;
    } const cases[] = {
        {176, 144, 176, 144, 15, 0},         {176, 144, 190, 144, 15, 0},         {20, 144, 32, 144, 15, 0},
        {175, 144, 176, 144, 15, 0xF0004},   {176, 144, 177, 144, 15, 0xF0004},  {176, 144, 174, 144, 15, 0xF0004},
        {176, 144, 192, 144, 15, 0xF0004},   {176, 143, 176, 144, 15, 0xF0005},  {176, 144, 176, 150, 15, 0xF0005},
        {176, 130, 176, 160, 15, 0xF0005},   {30, 144, 30, 144, 15, 0xF0004},    {176, 16, 176, 16, 15, 0xF0005},
        {176, 144, 176, 144, 0.00001, 0xF0010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh);
        EXPECT_EQ(c.result, negotiate({{"rateControlMode", "cbr"}}, c.w, c.h, c.bw, c.bh, c.fps));
    }
}

TEST_F(EncH264Test, LevelPatchesTheDecoderInfo)
{
    struct Case {
        const char* level;
        uint32_t dsiLength;
        uint8_t byte6, byte7;
    } cases[] = {{"1b", 12, 0xC0 | 0x10, 11}, {"1", 12, 0xC0, 10},  {"1.2", 12, 0xC0, 12}, {"1.3", 12, 0xC0, 13},
                 {"1.1", 12, 0xC0, 30},       {"Automatic", 12, 0xC0, 30}, {"1b", 6, 0, 0}, {"1b", 7, 0xD0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        FK_SafeRelease(filter);
        FK_SafeRelease(bag);
        bag = encMakeBag({{"rateControlMode", "rcConstantQuality"}, {"level", c.level}});
        filter = makeH264(factory, bag);
        if (!stub)
            stub = new KVStub(kStubDir + "/libKV_DLL.so");
        stub->reset();
        stub->setDsiLength(c.dsiLength);
        IFK_VideoMediaType* input = makeVideoFormat(176, 144, 176, 144, 15);
        IFK_MediaType* out = nullptr;
        ASSERT_EQ(0u, filter->TransformFormat(input, &out));
        input->Release();
        IFK_StreamMediaType* s = static_cast<IFK_StreamMediaType*>(static_cast<IFK_MediaType*>(out));
        ASSERT_EQ(0u, out->QueryInterface(IID_IFK_StreamMediaType, reinterpret_cast<void**>(&s)));
        const void* data = nullptr;
        uint32_t length = 0;
        s->getDecoderInfo(&data, &length);
        ASSERT_EQ(c.dsiLength, length);
        const uint8_t* b = static_cast<const uint8_t*>(data);
        EXPECT_EQ(0x67, b[4]);
        if (length > 6)
            EXPECT_EQ(c.byte6, b[6]);
        if (length > 7)
            EXPECT_EQ(c.byte7, b[7]);
        s->Release();
        out->Release();
    }
}

TEST_F(EncH264Test, PicturesAccessUnitsAndPreview)
{
    ASSERT_EQ(0u, negotiate({{"rateControlMode", "rcConstantQuality"}}));
    RecordingReceiver* out = new RecordingReceiver();
    RecordingReceiver* preview = new RecordingReceiver();
    out->AddRef();
    preview->AddRef();
    filter->SetOutput(out);
    IFK_PreviewSource* ps = nullptr;
    filter->QueryInterface(IID_IFK_PreviewSource, reinterpret_cast<void**>(&ps));
    ps->SetPreviewOutput(preview);
    ps->Release();
    stub->reset();
    testing::internal::CaptureStdout();
    ASSERT_EQ(0u, filter->Start(0));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("H264VideoEncoder VERSION = [kvstub 1.0]")) << log;
    std::vector<uint8_t> picture(176 * 144 * 3 / 2, 0x40);
    /* Times in ms; the second picture's time 66.67 ms is 2000 ticks. */
    int64_t times[2] = {0, 67};
    for (int i = 0; i < 2; ++i) {
        IFK_MediaSample* s = encMakeSample(picture.data(), static_cast<uint32_t>(picture.size()), times[i]);
        ASSERT_EQ(0u, filter->ProcessSample(s));
        s->Release();
    }
    EXPECT_EQ(0u, stub->inputTime(0));
    EXPECT_EQ(67u * 30000 / 1000, stub->inputTime(1));
    std::vector<Delivered> units = out->samples();
    ASSERT_EQ(4u, units.size());
    uint32_t t1 = 67 * 30000 / 1000;
    int64_t expectDts[4] = {0, 90000 / 30000, t1 * 3, (t1 + 1) * 90000LL / 30000};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expectDts[i], units[i].time);
        EXPECT_EQ(i % 2 == 0 ? 9u : 8u, units[i].flags);
        EXPECT_EQ(10u + (i % 2), units[i].size);
        EXPECT_EQ(i / 2 + 1, units[i].bytes[0]);
    }
    /* cts - dts in 90 kHz: 2000 ticks for the first, 4000 - 1 for the second. */
    EXPECT_EQ(6000, units[0].attributes[1]);
    EXPECT_EQ(4000 * 3 - 3, units[1].attributes[1]);

    std::vector<Delivered> pictures = preview->samples();
    ASSERT_EQ(2u, pictures.size());
    EXPECT_EQ(176u * 144 * 3 / 2, pictures[0].size);
    EXPECT_EQ(0, pictures[0].time);
    EXPECT_EQ(t1 * 3, pictures[1].time);
    EXPECT_EQ(8u, pictures[1].flags);
    /* Rows of each slice at the source stride (width + 32), slices one after
     * the other. */
    const std::vector<uint8_t>& p = pictures[0].bytes;
    for (int r : {0, 71, 72, 143})
        for (int c : {0, 175}) {
            int slice = r / 72, row = r % 72;
            EXPECT_EQ(static_cast<uint8_t>(row * 3 + c + slice * 100), p[r * 176 + c]) << r << "," << c;
        }
    const uint8_t* u = p.data() + 176 * 144;
    const uint8_t* v = u + 176 * 144 / 4;
    for (int r : {0, 35, 36, 71})
        for (int c : {0, 87}) {
            int slice = r / 36, row = r % 36;
            EXPECT_EQ(static_cast<uint8_t>(row + 2 * c + slice * 50), u[r * 88 + c]);
            EXPECT_EQ(static_cast<uint8_t>(255 - row - c - slice * 50), v[r * 88 + c]);
        }

    /* A receiver error stops the loop. */
    out->script.push_back(55);
    IFK_MediaSample* s = encMakeSample(picture.data(), static_cast<uint32_t>(picture.size()), 133);
    EXPECT_EQ(55u, filter->ProcessSample(s));
    EXPECT_EQ(5u, out->samples().size());
    /* Statistics: the PSNR of the first unit of each picture. */
    CFK_Properties stats;
    stats.AddRef();
    IFK_EncoderStatistics* es = nullptr;
    filter->QueryInterface(IID_IFK_EncoderStatistics, reinterpret_cast<void**>(&es));
    es->GetStatistics(&stats);
    EXPECT_DOUBLE_EQ((30.0 + 31.0 + 32.0) / 3, stats.getDoubleDefault("videoPSNR", -1));
    es->Release();
    filter->Stop();

    /* First pass: no encodeFrame and nothing emitted; the second pass only
     * switches the mode. */
    stub->reset();
    ASSERT_EQ(0u, filter->Start(1));
    EXPECT_EQ(0u, filter->ProcessSample(s));
    IFK_MediaSample* eos = encMakeSample(nullptr, 0, 200, FK_SAMPLE_END_OF_STREAM);
    EXPECT_EQ(0u, filter->ProcessSample(eos));
    filter->Stop();
    ASSERT_EQ(0u, filter->Start(2));
    EXPECT_EQ(std::string("create,getVersion,setEncodingParams,createMMFHeader,setEncodingMode,setEncodingMode"),
              stub->calls());
    EXPECT_EQ(1, stub->mode(0));
    EXPECT_EQ(2, stub->mode(1));
    EXPECT_EQ(5u, out->samples().size());
    EXPECT_EQ(0u, filter->ProcessSample(s));
    EXPECT_EQ(0u, filter->ProcessSample(eos));
    filter->Stop();
    EXPECT_EQ(8u, out->samples().size());
    EXPECT_EQ(12u, out->samples().back().flags);
    EXPECT_EQ(200 * 90, out->samples().back().time);
    std::string calls = stub->calls();
    EXPECT_EQ("deleteMMFHeader,destroy", calls.substr(calls.size() - 23));
    EXPECT_EQ(1000u, filter->Start(4));
    s->Release();
    eos->Release();
    filter->SetOutput(nullptr);
    out->Release();
    preview->Release();
}

TEST(EncH264Binding, FailedLoadIsRetriedAndLoadsOnce)
{
    OS_ConfigSet("useSSE2", "true");
    OS_ConfigSet("path", (kStubDir + "/nothing-here").c_str());
    IFK_ComponentFactory* factory = encMakeFactory();
    IFK_Properties* bag = encMakeBag({{"rateControlMode", "cbr"}});
    IFK_Filter* first = makeH264(factory, bag);
    IFK_VideoMediaType* input = makeVideoFormat(176, 144, 176, 144, 15);
    IFK_MediaType* out = nullptr;
    EXPECT_EQ(1006u, first->TransformFormat(input, &out));
    OS_ConfigSet("path", kStubDir.c_str());
    EXPECT_EQ(1006u, first->TransformFormat(input, &out)) << "only a constructor binds";
    testing::internal::CaptureStdout();
    IFK_Filter* second = makeH264(factory, bag);
    IFK_Filter* third = makeH264(factory, bag);
    std::string log = testing::internal::GetCapturedStdout();
    size_t at = log.find("dynamically linked KV dll [KV_DLL.dll]");
    EXPECT_NE(std::string::npos, at) << log;
    EXPECT_EQ(std::string::npos, log.find("dynamically linked", at + 1)) << "once per process";
    EXPECT_NE(std::string::npos, log.find("KV_PC_getLastError")) << "asked for, not exported";
    EXPECT_EQ(0u, third->TransformFormat(input, &out));
    out->Release();
    EXPECT_EQ(0u, first->TransformFormat(input, &out)) << "the binding is process-wide";
    out->Release();
    input->Release();
    first->Release();
    second->Release();
    third->Release();
    bag->Release();
    factory->Release();
}

} // namespace
