// The shared libraries as the engine loads them: one export each, a working
// session.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "CFK_Properties.h"
#include "IFK_OutputSession.h"
#include "QM_TestSupport.h"

TEST(ScribonExport, EachBuildCreatesAnAmrFileSession)
{
    const struct {
        const char* file;
        const char* entry;
        const char* otherEntry;
    } builds[] = {
        {"./libscribon_dll6.so", "createScribonV6", "createScribonV4"},
        {"./libscribon_dll4.so", "createScribonV4", "createScribonV6"},
    };
    for (const auto& b : builds) {
        void* library = dlopen(b.file, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto create = reinterpret_cast<FK_CreateScribonFn>(dlsym(library, b.entry));
        ASSERT_NE(create, nullptr) << b.file;
        EXPECT_EQ(dlsym(library, b.otherEntry), nullptr) << b.file;
        EXPECT_EQ(dlsym(library, "OS_Init"), nullptr) << b.file;

        qmtest::TempDir dir("scribon");
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setString("exportType", "amr");
        bag->setString("type", "file");
        bag->setString("fileName", dir.file("o.amr").c_str());
        int result = 77;
        IFK_OutputSession* session = create(nullptr, bag, nullptr, &result);
        ASSERT_NE(session, nullptr) << b.file;
        session->AddRef();
        EXPECT_EQ(result, 0) << b.file;
        EXPECT_EQ(session->Close(), 0u);
        EXPECT_EQ(session->Release(), 0);
        bag->Release();

        const qmtest::CommandResult nm =
            qmtest::run(std::string("nm -D --defined-only ") + b.file + " | grep ' T '");
        EXPECT_EQ(nm.out.substr(nm.out.find(' ') + 1), std::string("T ") + b.entry + "\n");
        dlclose(library);
    }
}
