// The shared library as the engine loads it: one export, a working session.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "CFK_Properties.h"
#include "IFK_OutputSession.h"
#include "QM_TestSupport.h"

TEST(ScribonExport, CreatesAnAmrFileSession)
{
    void* library = dlopen("./libscribon_dll6.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<FK_CreateScribonFn>(dlsym(library, "createScribonV6"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(dlsym(library, "OS_Init"), nullptr);

    qmtest::TempDir dir("scribon");
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setString("exportType", "amr");
    bag->setString("type", "file");
    bag->setString("fileName", dir.file("o.amr").c_str());
    int result = 77;
    IFK_OutputSession* session = create(nullptr, bag, nullptr, &result);
    ASSERT_NE(session, nullptr);
    session->AddRef();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(session->Close(), 0u);
    EXPECT_EQ(session->Release(), 0);
    bag->Release();

    const qmtest::CommandResult nm = qmtest::run("nm -D --defined-only ./libscribon_dll6.so | grep ' T '");
    EXPECT_EQ(nm.out.substr(nm.out.find(' ') + 1), "T createScribonV6\n");
    dlclose(library);
}
