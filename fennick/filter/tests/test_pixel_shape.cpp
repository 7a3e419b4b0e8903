/* The transforms between the source and the resize pass the shape of a
 * pixel on: none of them resamples the picture's geometry (a crop cuts,
 * it does not stretch), so the resize sees the input's pixel shape. */
#include <gtest/gtest.h>

#include <string>

#include "CFK_Properties.h"
#include "FK_ComponentRegistry.h"
#include "IFK_ComponentFactory.h"
#include "IFK_Filter.h"
#include "TX_Registration.h"
#include "TX_TestHelpers.h"

namespace {

IFK_ComponentFactory* makeFactory()
{
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* object = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &object);
    handle->Release();
    return static_cast<IFK_ComponentFactory*>(object);
}

struct Case
{
    const char* type;
    int32_t pixelFormat;
    const char* key; /* one setting, or null */
    int32_t value;
};

TEST(PixelShape, TransformsBeforeTheResizeKeepIt)
{
    TX_RegisterTransforms();
    IFK_ComponentFactory* factory = makeFactory();
    const Case cases[] = {
        {"videoTimestampCleaner", FK_PIXEL_RGB24, nullptr, 0},
        {"timeStampShifter", FK_PIXEL_RGB24, nullptr, 0},
        {"convertToYuvFilter", FK_PIXEL_RGB24, nullptr, 0},
        {"convertToRgbFilter", FK_PIXEL_YUV420, nullptr, 0},
        {"cropFilter", FK_PIXEL_RGB24, "croppingWidth", 640},
        {"deinterlaceFilter", FK_PIXEL_RGB24, nullptr, 0},
        {"inverseTelecineFilter", FK_PIXEL_RGB24, nullptr, 0},
        {"noiseReductionFilter", FK_PIXEL_RGB24, nullptr, 0},
        {"brightnessFilter", FK_PIXEL_RGB24, nullptr, 0},
        {"contrastFilter", FK_PIXEL_RGB24, nullptr, 0},
        {"gammaFilter", FK_PIXEL_RGB24, nullptr, 0},
        {"timecodeBurner", FK_PIXEL_RGB24, nullptr, 0},
        {"frameRateConverter", FK_PIXEL_RGB24, nullptr, 0},
        {"frameRateDivider", FK_PIXEL_RGB24, nullptr, 0},
        {"timecodeOffsetFilter", FK_PIXEL_RGB24, nullptr, 0},
    };
    for (const Case& c : cases) {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setString("transformType", c.type);
        if (c.key)
            bag->setInt(c.key, c.value);
        void* object = nullptr;
        ASSERT_EQ(0u, factory->createComponent(CLSID_Transform, bag, &object)) << c.type;
        IFK_Unknown* component = static_cast<IFK_Unknown*>(object);
        void* itf = nullptr;
        ASSERT_EQ(0u, component->QueryInterface(IID_IFK_Filter, &itf)) << c.type;
        IFK_Filter* filter = static_cast<IFK_Filter*>(itf);
        const bool planar = c.pixelFormat == FK_PIXEL_YUV420;
        CFK_VideoMediaType* input = txtest::video(720, 576, c.pixelFormat, planar ? 720 : 2160, planar ? 576 : 0);
        input->setPixelAspect(64, 45);
        IFK_MediaType* output = nullptr;
        ASSERT_EQ(0u, filter->TransformFormat(input, &output)) << c.type;
        ASSERT_NE(nullptr, output) << c.type;
        void* out = nullptr;
        ASSERT_EQ(0u, output->QueryInterface(IID_IFK_VideoMediaType, &out)) << c.type;
        int32_t num = 0, den = 0;
        static_cast<IFK_VideoMediaType*>(out)->getPixelAspect(&num, &den);
        EXPECT_EQ(64, num) << c.type;
        EXPECT_EQ(45, den) << c.type;
        static_cast<IFK_VideoMediaType*>(out)->Release();
        output->Release();
        input->Release();
        filter->Release();
        component->Release();
        bag->Release();
    }
    factory->Release();
}

} // namespace
