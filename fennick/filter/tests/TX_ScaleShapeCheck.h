/* The scale filter keeping the input's displayed shape: its output must
 * equal a plain resize of the centre part it chose, cut out beforehand, and
 * have square pixels or those of the fixed format it chose. Shared by the program with the primitives and the one
 * with the own resizer. */
#ifndef TX_SCALESHAPECHECK_H
#define TX_SCALESHAPECHECK_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TX_ScaleFilter.h"
#include "TX_TestHelpers.h"

namespace txtest {

struct ShapeCase
{
    int w, h, boxW, boxH, multiple;
    bool bottomFirst;
    int aspectNum = 1, aspectDen = 1;
    const char* frameSizes = ""; /* "resizeFrameSizes" */
};

/* Pictures, some stored bottom row first, whose kept part is cut from the
 * sides or from top and bottom; one is only cut, not scaled; some with
 * pixels wider or narrower than high; some for an encoder of fixed sizes,
 * one of them enlarged. */
inline const std::vector<ShapeCase>& shapeCases()
{
    static const std::vector<ShapeCase> cases = {
        {128, 72, 44, 36, 2, false},  {128, 72, 44, 36, 2, true},   {90, 72, 40, 30, 16, true},
        {48, 96, 40, 40, 2, true},    {48, 96, 40, 40, 2, false},   {100, 48, 100, 48, 16, true},
        {64, 48, 320, 240, 2, false}, {90, 72, 40, 40, 2, true, 64, 45}, {90, 72, 32, 32, 16, false, 16, 15},
        {80, 45, 48, 48, 2, true, 1, 2},
        {128, 72, 44, 44, 16, true, 1, 1, "44x36,22x18"}, {72, 72, 44, 44, 16, false, 1, 1, "44x36@12:11,22x18@12:11"},
        {128, 72, 44, 44, 16, false, 1, 1, "44x36@12:11,22x18@12:11"}, {20, 16, 44, 44, 16, true, 1, 1, "44x36,22x18"},
    };
    return cases;
}

inline std::vector<uint8_t> shapePicture(int w, int h)
{
    const int row = (3 * w + 3) & ~3;
    std::vector<uint8_t> p(static_cast<size_t>(row) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            p[static_cast<size_t>(y) * row + x] = static_cast<uint8_t>((x * 5 + y * 11 + (x * y) / 7) & 0xFF);
    return p;
}

inline void checkShapeIsKept(const ShapeCase& c)
{
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " (" + std::to_string(c.aspectNum) +
                             ":" + std::to_string(c.aspectDen) + ") in " + std::to_string(c.boxW) + "x" +
                             std::to_string(c.boxH) + (c.bottomFirst ? " bottom first" : "") + " " + c.frameSizes;
    TX_ScaleFilter::Fit fit = TX_ScaleFilter::fitFormat(c.w, c.h, c.aspectNum, c.aspectDen, c.boxW, c.boxH,
                                                        TX_ScaleFilter::parseSizes(c.frameSizes));
    if (fit.width == 0)
        fit = TX_ScaleFilter::fitInside(c.w, c.h, c.aspectNum, c.aspectDen, c.boxW, c.boxH, c.multiple);
    const int row = (3 * c.w + 3) & ~3, stride = c.bottomFirst ? -row : row;
    const std::vector<uint8_t> in = shapePicture(c.w, c.h);

    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("resizeWidth", c.boxW);
    bag->setInt("resizeHeight", c.boxH);
    bag->setBool("resizeKeepAspectRatio", 1);
    bag->setInt("resizeSizeMultiple", c.multiple);
    if (*c.frameSizes)
        bag->setString("resizeFrameSizes", c.frameSizes);
    Rig<TX_ScaleFilter> kept(new TX_ScaleFilter(bag));
    bag->Release();
    CFK_VideoMediaType* type = video(c.w, c.h, FK_PIXEL_RGB24, stride);
    type->setPixelAspect(c.aspectNum, c.aspectDen);
    ASSERT_EQ(0u, kept.connect(type)) << what;
    EXPECT_EQ(fit.width, kept.outVideo()->getWidth()) << what;
    EXPECT_EQ(fit.height, kept.outVideo()->getHeight()) << what;
    int32_t num = 0, den = 0;
    kept.outVideo()->getPixelAspect(&num, &den);
    EXPECT_EQ(fit.aspectNum, num) << what;
    EXPECT_EQ(fit.aspectDen, den) << what;
    ASSERT_EQ(0u, kept.push(in)) << what;
    ASSERT_EQ(1u, kept.out.got.size()) << what;

    /* The same part cut out by hand (memory rows: bottom first counts from
     * the end), then resized to the same size without keeping anything. */
    const int firstRow = c.bottomFirst ? c.h - fit.sourceY - fit.sourceHeight : fit.sourceY;
    const int cutRow = (3 * fit.sourceWidth + 3) & ~3;
    std::vector<uint8_t> cut(static_cast<size_t>(cutRow) * fit.sourceHeight);
    for (int y = 0; y < fit.sourceHeight; ++y)
        memcpy(&cut[static_cast<size_t>(y) * cutRow], &in[static_cast<size_t>(firstRow + y) * row + 3 * fit.sourceX],
               static_cast<size_t>(3 * fit.sourceWidth));
    CFK_Properties* plainBag = new CFK_Properties();
    plainBag->AddRef();
    plainBag->setInt("resizeWidth", fit.width);
    plainBag->setInt("resizeHeight", fit.height);
    Rig<TX_ScaleFilter> plain(new TX_ScaleFilter(plainBag));
    plainBag->Release();
    ASSERT_EQ(0u, plain.connect(video(fit.sourceWidth, fit.sourceHeight, FK_PIXEL_RGB24,
                                      c.bottomFirst ? -cutRow : cutRow)))
        << what;
    ASSERT_EQ(0u, plain.push(cut)) << what;
    ASSERT_EQ(1u, plain.out.got.size()) << what;

    const auto& got = kept.out.got[0].data;
    const auto& want = plain.out.got[0].data;
    const int outRow = (3 * fit.width + 3) & ~3;
    ASSERT_GE(got.size(), static_cast<size_t>(outRow) * fit.height) << what;
    ASSERT_GE(want.size(), static_cast<size_t>(outRow) * fit.height) << what;
    for (int y = 0; y < fit.height; ++y)
        ASSERT_TRUE(std::equal(want.begin() + static_cast<long>(y) * outRow,
                               want.begin() + static_cast<long>(y) * outRow + 3 * fit.width,
                               got.begin() + static_cast<long>(y) * outRow))
            << what << ": row " << y;
}

} // namespace txtest

#endif /* TX_SCALESHAPECHECK_H */
