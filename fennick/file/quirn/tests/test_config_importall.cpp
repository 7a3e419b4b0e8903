/* importAll replaces whatever importer the job names. */
#include <gtest/gtest.h>

#include "FI_TestFakes.h"

namespace {

TEST(FileSourceConfig, ImportAllBeatsImportLibrary)
{
    registerFakeImporters();
    static const char kRaw[] = "rawYuvFake";
    FI_RegisterImporter("rawYuv", makeFake<kRaw>, nullptr);
    IFK_ComponentFactory* factory = makeFactory();
    for (const char* library : {"QuickTime", "automatic", "bogus"}) {
        g_fakes.made.clear();
        IFK_Properties* bag = makeBag("x.avi", library);
        OS_Error err = 1;
        FI_QuirnFileSource* source = new FI_QuirnFileSource(factory, bag, &err);
        source->AddRef();
        EXPECT_EQ(0u, err) << library;
        EXPECT_EQ(std::vector<std::string>{"rawYuvFake"}, g_fakes.made) << library;
        source->Release();
        bag->Release();
    }
    factory->Release();
}

} // namespace
