/* A per-extension key (".mov=rawYuv") matches the extension exactly. */
#include <gtest/gtest.h>

#include "FI_TestFakes.h"

namespace {

TEST(FileSourceConfig, ExtensionKeyMatchesExactly)
{
    registerFakeImporters();
    static const char kRaw[] = "rawYuvFake";
    FI_RegisterImporter("rawYuv", makeFake<kRaw>, nullptr);
    IFK_ComponentFactory* factory = makeFactory();
    struct Case { const char* fileName; const char* importer; };
    for (const Case c : {Case{"x.mov", "rawYuvFake"}, Case{"x.MOV", "QuickTimeVideo"}}) {
        g_fakes.made.clear();
        IFK_Properties* bag = makeBag(c.fileName);
        OS_Error err = 1;
        FI_QuirnFileSource* source = new FI_QuirnFileSource(factory, bag, &err);
        source->AddRef();
        EXPECT_EQ(0u, err);
        ASSERT_FALSE(g_fakes.made.empty());
        EXPECT_EQ(c.importer, g_fakes.made[0]) << c.fileName;
        source->Release();
        bag->Release();
    }
    factory->Release();
}

} // namespace
