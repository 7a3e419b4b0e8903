// The transforms of this library made through the component factory.
#include <gtest/gtest.h>

#include <string>

#include "IFK_ComponentFactory.h"
#include "TX_Registration.h"
#include "TX_TestFakes.h"

namespace {

IFK_ComponentFactory* makeFactory()
{
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* object = nullptr;
    EXPECT_EQ(0u, handle->QueryInterface(IID_IFK_ComponentFactory, &object));
    handle->Release();
    return static_cast<IFK_ComponentFactory*>(object);
}

} // namespace

TEST(TxRegistrationTest, EveryTransformOfTheLibraryIsMade)
{
    TX_RegisterTransforms();
    TX_RegisterTransforms(); // harmless twice
    IFK_ComponentFactory* factory = makeFactory();
    const struct
    {
        const char* type;
        const char* name;
        const char* description;
    } cases[] = {
        {"videoTimestampCleaner", "videoTimestampCleaner", "Video timestamp cleaner"},
        {"audioTimestampCleaner", "audioTimestampCleaner", "Audio timestamp cleaner"},
        {"TIMESTAMPSHIFTER", "timeStampShifter", "Timestamp shifter"},
        {"convertAudioFilter", "convertAudioFilter", "Audio conversion filter"},
        {"sampleRateConverter", "sampleRateConverter", "Sample rate conversion filter"},
        {"audioFilter", "audioFilter", "Audio filter"},
        {"sampleQueue", "sampleQueue", "Sample queue"},
    };
    for (const auto& c : cases) {
        CFK_Properties* bag = makeBag();
        bag->setString("transformType", c.type);
        void* made = nullptr;
        ASSERT_EQ(0u, factory->createComponent(CLSID_Transform, bag, &made)) << c.type;
        IFK_Unknown* component = static_cast<IFK_Unknown*>(made);
        void* itf = nullptr;
        ASSERT_EQ(0u, component->QueryInterface(IID_IFK_Filter, &itf));
        IFK_Filter* filter = static_cast<IFK_Filter*>(itf);
        CFK_Properties* info = makeBag();
        EXPECT_EQ(0u, filter->GetInfo(info));
        EXPECT_STREQ(c.name, info->getStringDefault("filterName", ""));
        EXPECT_STREQ(c.description, info->getStringDefault("filterDescription", ""));
        info->Release();
        // The cleaners and the shifter keep no bag; the others keep theirs.
        const bool keeps = std::string(c.description).find("imestamp") == std::string::npos;
        const int32_t holders = bag->AddRef() - 1;
        bag->Release();
        EXPECT_EQ(keeps ? 2 : 1, holders) << c.type;
        filter->Release();
        EXPECT_EQ(0, component->Release()) << c.type; // the factory's reference was the only one
        EXPECT_EQ(0, bag->Release()) << c.type;
    }
    factory->Release();
}

TEST(TxRegistrationTest, CleanerTakesClockAndCellFromTheBag)
{
    TX_RegisterTransforms();
    IFK_ComponentFactory* factory = makeFactory();
    RecordingClock clock;
    CFK_Properties* bag = makeBag();
    bag->setString("transformType", "audioTimestampCleaner");
    bag->setPointer("timestampCleanerClock", &clock);
    void* made = nullptr;
    ASSERT_EQ(0u, factory->createComponent(CLSID_Transform, bag, &made));
    bag->Release(); // the cleaner kept no reference: this frees the bag
    IFK_Filter* cleaner = static_cast<IFK_Filter*>(static_cast<IFK_Unknown*>(made));
    IFK_AudioMediaType* in = makeAudioType(16000, 2, FK_SAMPLE_FLOAT);
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, cleaner->TransformFormat(in, &out));
    out->Release();
    in->Release();
    CountingSample* s = makeSample(16000 / 10 * 2 * 4, 0); // 100 ms
    EXPECT_EQ(0u, cleaner->ProcessSample(s));
    s->Release();
    EXPECT_EQ((std::vector<int64_t>{100 - 2000}), clock.adjusts);
    cleaner->Release();
    factory->Release();
}
