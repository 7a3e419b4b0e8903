/* Behaviour under disableIPPCrop, disableIPPScale and frameratecleaner
 * false (this program's configuration). */
#include <gtest/gtest.h>

#include "OS_Config.h"
#include "TX_CropFilter.h"
#include "TX_FrameRateFilters.h"
#include "TX_ScaleFilter.h"
#include "TX_ScaleShapeCheck.h"
#include "TX_TestHelpers.h"

using txtest::Rig;

namespace {

TEST(OwnPaths, ConfigurationIsInPlace)
{
    ASSERT_TRUE(OS_ConfigGetBool8ByName("disableIPPCrop", 0));
    ASSERT_TRUE(OS_ConfigGetBool8ByName("disableIPPScale", 0));
    ASSERT_FALSE(OS_ConfigGetBool8ByName("frameratecleaner", 1));
}

TEST(OwnPaths, ResizeTablesAtOneHalf)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("resizeWidth", 160);
    bag->setInt("resizeHeight", 120);
    Rig<TX_ScaleFilter> rig(new TX_ScaleFilter(bag));
    bag->Release();
    ASSERT_EQ(0u, rig.connect(txtest::video(320, 240, FK_PIXEL_RGB24, 960)));
    for (const auto* axis : {&rig.filter->horizontal(), &rig.filter->vertical()}) {
        EXPECT_EQ(1, axis->n);
        EXPECT_EQ(2, axis->d);
        EXPECT_EQ(13, axis->taps);
        ASSERT_EQ(13u, axis->table.size());
        /* Symmetric windowed sinc summing to about 1 in 1/65536. */
        int64_t sum = 0;
        for (int k = 0; k < 13; ++k) {
            EXPECT_EQ(axis->table[k], axis->table[12 - k]);
            sum += axis->table[k];
        }
        EXPECT_NEAR(65536, sum, 13);
    }
    std::vector<uint8_t> in(960 * 240);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 3 + i / 960) % 2 ? 255 : 0;
    ASSERT_EQ(0u, rig.push(in));
    ASSERT_EQ(1u, rig.out.got.size());
    for (uint8_t b : rig.out.got[0].data)
        ASSERT_LE(b, 254);
    /* White stays at the ceiling. */
    ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(960 * 240, 255)));
    EXPECT_GE(rig.out.got[1].data[480 * 60 + 90], 250);
}

TEST(OwnPaths, ResizesBothWays)
{
    const struct
    {
        int w, h, ow, oh;
    } cases[] = {{176, 144, 352, 288}, {352, 288, 176, 144}, {320, 240, 160, 120}, {64, 48, 64, 24}};
    for (const auto& c : cases) {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setInt("resizeWidth", c.ow);
        bag->setInt("resizeHeight", c.oh);
        Rig<TX_ScaleFilter> rig(new TX_ScaleFilter(bag));
        bag->Release();
        const int L = (3 * c.w + 3) & ~3, OL = (3 * c.ow + 3) & ~3;
        ASSERT_EQ(0u, rig.connect(txtest::video(c.w, c.h, FK_PIXEL_RGB24, L)));
        ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(static_cast<size_t>(L) * c.h, 120)));
        ASSERT_EQ(1u, rig.out.got.size());
        const auto& d = rig.out.got[0].data;
        ASSERT_EQ(static_cast<size_t>(OL) * c.oh, d.size());
        /* Truncated taps lose at most a unit per pass. */
        for (int r = 0; r < c.oh; ++r)
            for (int i = 0; i < 3 * c.ow; ++i)
                ASSERT_NEAR(119, d[r * OL + i], 1) << c.w << "->" << c.ow << " " << r << "," << i;
    }
}

TEST(OwnPaths, CropMatchesThePrimitive)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("croppingWidth", 50);
    bag->setInt("croppingHeight", 30);
    bag->setInt("croppingLeft", 7);
    bag->setInt("croppingTop", 9);
    Rig<TX_CropFilter> rig(new TX_CropFilter(bag));
    bag->Release();
    ASSERT_EQ(0u, rig.connect(txtest::video(64, 48, FK_PIXEL_RGB24, 192)));
    std::vector<uint8_t> in(192 * 48);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(0u, rig.push(in));
    ASSERT_EQ(1u, rig.out.got.size());
    const auto& d = rig.out.got[0].data;
    /* Whole rounded-up rows inside the source row are copied. */
    for (int r = 0; r < 30; ++r)
        for (int i = 0; i < 152; ++i)
            ASSERT_EQ(in[(9 + r) * 192 + 21 + i], d[r * 152 + i]);
    /* Narrower than 32 pixels: 1000. */
    Rig<TX_CropFilter> small(new TX_CropFilter(nullptr));
    EXPECT_EQ(1000u, small.connect(txtest::video(20, 64, FK_PIXEL_RGB24, 60)));
}

TEST(OwnPaths, CropFillsWhatLiesOutsideTheSourceRow)
{
    /* 33 pixels, the right 32 cropped: rows of 96 bytes from byte 3, all
     * inside; with 34 pixels and the right 33 cropped, the rounded row
     * (100 bytes) would run 1 byte past the source row: that byte is 0. */
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("croppingLeft", 1);
    Rig<TX_CropFilter> rig(new TX_CropFilter(bag));
    bag->Release();
    ASSERT_EQ(0u, rig.connect(txtest::video(34, 32, FK_PIXEL_RGB24, 104)));
    std::vector<uint8_t> in(104 * 31 + 102, 9);
    ASSERT_EQ(0u, rig.push(in));
    ASSERT_EQ(1u, rig.out.got.size());
    const auto& d = rig.out.got[0].data;
    ASSERT_EQ(100u * 32, d.size());
    for (int r = 0; r < 32; ++r) {
        for (int i = 0; i < 99; ++i)
            ASSERT_EQ(9, d[r * 100 + i]);
        EXPECT_EQ(0, d[r * 100 + 99]);
    }
}

TEST(OwnPaths, CountingModeKeepsAnEvenFraction)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setDouble("framerateConverterFramerate", 10.0);
    Rig<TX_FrameRateConverter> rig(new TX_FrameRateConverter(bag));
    bag->Release();
    ASSERT_EQ(0u, rig.connect(txtest::video(8, 8, FK_PIXEL_RGB24, 24, 0, 25.0)));
    for (int pass = 0; pass < 2; ++pass) {
        rig.out.got.clear();
        rig.filter->Start(pass);
        for (int i = 0; i < 7; ++i)
            ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(192, 0), i * 40));
        ASSERT_EQ(3u, rig.out.got.size());
        EXPECT_EQ(0, rig.out.got[0].time);
        EXPECT_EQ(120, rig.out.got[1].time); /* the fourth input */
        EXPECT_EQ(240, rig.out.got[2].time); /* the seventh */
    }
    /* A target above the input rate: identity, every frame passes. */
    CFK_Properties* fast = new CFK_Properties();
    fast->AddRef();
    fast->setDouble("framerateConverterFramerate", 60.0);
    Rig<TX_FrameRateConverter> id(new TX_FrameRateConverter(fast));
    fast->Release();
    ASSERT_EQ(0u, id.connect(txtest::video(8, 8, FK_PIXEL_RGB24, 24, 0, 30.0)));
    EXPECT_TRUE(id.filter->identity());
    EXPECT_DOUBLE_EQ(30.0, id.outVideo()->getFrameRate());
    id.filter->Start(0);
    for (int i = 0; i < 5; ++i)
        id.push(std::vector<uint8_t>(192, 0), i * 33);
    EXPECT_EQ(5u, id.out.got.size());
}

/* A frame-rate converter in counting mode (no rate of its own), its
 * receivers allowed to change samples or not. */
TX_FrameRateConverter* countingConverter(bool mayModify)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setBool("canModifySamples", mayModify ? 1 : 0);
    TX_FrameRateConverter* converter = new TX_FrameRateConverter(bag);
    bag->Release();
    return converter;
}

TEST(OwnPaths, CountingModeGivesAPictureHeldADayAgainEveryTwelveHours)
{
    /* Times are kept as they are: the repeats come twelve hours after the
     * held picture and after each other. */
    const int64_t kHold = 43200000; // ms
    for (bool mayModify : {false, true}) {
        Rig<TX_FrameRateConverter> rig(countingConverter(mayModify));
        ASSERT_EQ(0u, rig.connect(txtest::video(8, 8, FK_PIXEL_RGB24, 24, 0, 25.0)));
        rig.filter->Start(0);
        const int64_t times[] = {0, 40, 40 + 86400000 + 40, 40 + 86400000 + 80};
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(192, static_cast<uint8_t>(i + 1)), times[i]));
        ASSERT_EQ(6u, rig.out.got.size()) << mayModify;
        const int64_t want[] = {0, 40, 40 + kHold, 40 + 2 * kHold, times[2], times[3]};
        const uint8_t shows[] = {1, 2, 2, 2, 3, 4};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(want[i], rig.out.got[i].time) << mayModify << ", " << i;
            EXPECT_EQ(shows[i], rig.out.got[i].data[0]) << mayModify << ", " << i;
        }
    }
}

TEST(OwnPaths, CountingModeKeepsAPictureNoOneChangesWithoutACopy)
{
    /* What a repeat needs of a picture that is neither lent nor open to
     * change is the picture itself: the converter keeps a reference, no
     * copy. A lent picture, or one the receiver may change, is copied
     * (before it goes on), and the input is not kept. */
    for (bool mayModify : {false, true}) {
        for (bool lent : {false, true}) {
            Rig<TX_FrameRateConverter> rig(countingConverter(mayModify));
            ASSERT_EQ(0u, rig.connect(txtest::video(8, 8, FK_PIXEL_RGB24, 24, 0, 25.0)));
            rig.filter->Start(0);
            CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(192, 7), 0);
            if (lent)
                s->setFlags(FK_SAMPLE_LENT, 1);
            ASSERT_EQ(0u, rig.filter->ProcessSample(s));
            /* References: the test's, the converter's if kept, this one. */
            const int32_t references = s->AddRef();
            s->Release();
            s->Release();
            EXPECT_EQ(!mayModify && !lent ? 3 : 2, references) << mayModify << " " << lent;
            rig.filter->Stop();
        }
    }
}

TEST(OwnPaths, KeepingTheShapeScalesTheCentrePart)
{
    for (const auto& c : txtest::shapeCases())
        txtest::checkShapeIsKept(c);
}

} // namespace
