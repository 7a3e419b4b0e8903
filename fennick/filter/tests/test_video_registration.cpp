/* Every video transformType is made by the factory once registered. */
#include <gtest/gtest.h>

#include "CFK_Properties.h"
#include "FK_ComponentRegistry.h"
#include "IFK_ComponentFactory.h"
#include "IFK_Filter.h"
#include "TX_Registration.h"

namespace {

TEST(TransformRegistration, FactoryMakesEveryVideoTransform)
{
    TX_RegisterTransforms();
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    ASSERT_NE(nullptr, handle);
    void* object = nullptr;
    ASSERT_EQ(0u, handle->QueryInterface(IID_IFK_ComponentFactory, &object));
    handle->Release();
    IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(object);
    const char* types[] = {"convertToRgbFilter", "convertToYuvFilter", "cropFilter", "scaleFilter",
                           "deinterlaceFilter", "inverseTelecineFilter", "noiseReductionFilter",
                           "brightnessFilter", "contrastFilter", "gammaFilter", "logoInsertionFilter",
                           "timecodeBurner", "frameRateConverter", "frameRateDivider", "timecodeOffsetFilter"};
    for (const char* type : types) {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setString("transformType", type);
        object = nullptr;
        ASSERT_EQ(0u, factory->createComponent(CLSID_Transform, bag, &object)) << type;
        IFK_Unknown* component = static_cast<IFK_Unknown*>(object);
        void* filter = nullptr;
        ASSERT_EQ(0u, component->QueryInterface(IID_IFK_Filter, &filter));
        CFK_Properties* info = new CFK_Properties();
        info->AddRef();
        EXPECT_EQ(0u, static_cast<IFK_Filter*>(filter)->GetInfo(info));
        EXPECT_TRUE(info->equalsString("filterName", type)) << type;
        info->Release();
        static_cast<IFK_Filter*>(filter)->Release();
        component->Release();
        bag->Release();
    }
    factory->Release();
}

} // namespace
