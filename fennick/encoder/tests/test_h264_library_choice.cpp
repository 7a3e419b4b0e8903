/* Which H.264 library a filter binds: the one without SSE2 when the
 * processor lacks it, and a library lacking an entry point the filter
 * calls. Each case needs its own process (one binding per process). */
#include "ENC_KVStubAccess.h"
#include "OS_Config.h"
#include "UT_CpuFeaturesTesting.h"

namespace {

OS_Error negotiateOnce(std::string* log)
{
    IFK_ComponentFactory* factory = encMakeFactory();
    IFK_Properties* bag = encMakeBag({{"rateControlMode", "cbr"}});
    testing::internal::CaptureStdout();
    IFK_Filter* filter = makeH264(factory, bag);
    IFK_VideoMediaType* input = makeVideoFormat(176, 144, 176, 144, 15);
    IFK_MediaType* out = nullptr;
    OS_Error err = filter->TransformFormat(input, &out);
    *log = testing::internal::GetCapturedStdout();
    FK_SafeRelease(out);
    input->Release();
    filter->Release();
    bag->Release();
    factory->Release();
    return err;
}

TEST(EncH264Library, WithoutSse2TheOtherLibrary)
{
    OS_ConfigSet("path", KVSTUB_DIR);
    UT_SetCpuFeaturesForTesting(3);
    std::string log;
    EXPECT_EQ(0u, negotiateOnce(&log));
    EXPECT_NE(std::string::npos, log.find("dynamically linked KV dll [KV_DLL_SSE.dll]")) << log;
}

TEST(EncH264Library, MissingEntryPointRefused)
{
    OS_ConfigSet("useSSE2", "true");
    OS_ConfigSet("path", KVSTUB_DIR "/noencode");
    std::string log;
    EXPECT_EQ(1006u, negotiateOnce(&log));
    EXPECT_NE(std::string::npos, log.find("dynamically linked KV dll [KV_DLL.dll]")) << log;
    EXPECT_NE(std::string::npos, log.find("KV_PC_encodeFrame")) << log;
}

} // namespace
