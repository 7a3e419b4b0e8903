// Picture layout, padding, copies and measures of the look-ahead picture,
// and the frame pool's reference counting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "LA_FieldFrameAllocator.h"
#include "LA_FieldImage.h"
#include "LA_TestPictures.h"

namespace {

TEST(LA_FieldImage, LayoutOfAlignedBorderedAndBorderlessPictures) {
    LA_FieldImage a;
    ASSERT_EQ(a.init(17, 17, 16, 5, false), LA_NoErr);
    EXPECT_EQ(a.m_alignedWidth, 32u);
    EXPECT_EQ(a.m_alignedHeight, 32u);
    EXPECT_EQ(a.m_border, 16u);
    EXPECT_EQ(a.m_pitchE, 64u);
    EXPECT_EQ(a.m_paddedHeight, 64u);
    EXPECT_EQ(a.m_dataOffset, 1040u);
    EXPECT_EQ(a.m_Ydata, a.m_Ybuffer + 1040);
    EXPECT_EQ(a.m_lumaSize, 4096u);
    EXPECT_EQ(a.m_Udata, a.m_Ubuffer + 8 + 64 * 16 / 4);
    EXPECT_EQ(a.m_nbBlocksPerRow, 2u);
    EXPECT_EQ(a.m_blocks[3].x, 16);
    EXPECT_EQ(a.m_blocks[3].y, 16);
    EXPECT_EQ(a.m_Ubuffer[0], 128);
    EXPECT_TRUE(a.m_useMotionVectors && a.m_useRateControl && a.m_useCutDetection);
    EXPECT_EQ(a.m_frameNumber, -1);
    EXPECT_EQ(a.m_psnrY, -1.0);

    LA_FieldImage b;
    ASSERT_EQ(b.init(40, 24, 8, 0, true), LA_NoErr);
    EXPECT_EQ(b.m_pitchE, 48u);
    EXPECT_EQ(b.m_Ydata, b.m_Ybuffer);
    EXPECT_EQ(b.m_Udata, nullptr);
    EXPECT_EQ(b.m_nbBlocksPerRow, 6u);
    EXPECT_EQ(b.m_nbBlocksPerCol, 4u);
    EXPECT_EQ(b.init(65520, 65520, 16, 0, true), LA_MemErr) << "offsets beyond 31 bits";
    EXPECT_EQ(b.m_Ybuffer, nullptr);
}

TEST(LA_FieldImage, BordersRepeatTheNearestEdgeSample) {
    std::mt19937 rng(3);
    for (unsigned border : {0u, 5u}) {
        TestPicture src(17, 17);
        for (auto& v : src.data) v = static_cast<uint8_t>(rng());
        LA_FieldImage img;
        ASSERT_EQ(img.init(17, 17, 16, border, false), LA_NoErr);
        img.copyBuffer(src.y(), src.u(), src.v(), 17, 8);
        const int b = static_cast<int>(img.m_border);
        for (int r = 0; r < static_cast<int>(img.m_paddedHeight); ++r)
            for (int c = 0; c < static_cast<int>(img.m_pitchE); ++c) {
                const int vr = std::clamp(r - b, 0, 16), vc = std::clamp(c - b, 0, 16);
                ASSERT_EQ(img.m_Ybuffer[r * img.m_pitchE + c], src.at(vc, vr)) << r << "," << c;
            }
        const int cb = b / 2, cp = static_cast<int>(img.m_pitchE / 2);
        for (int r = 0; r < static_cast<int>(img.m_paddedHeight / 2); ++r)
            for (int c = 0; c < cp; ++c) {
                const int vr = std::clamp(r - cb, 0, 7), vc = std::clamp(c - cb, 0, 7);
                ASSERT_EQ(img.m_Vbuffer[r * cp + c], src.v()[vr * 8 + vc]) << r << "," << c;
            }
        TestPicture back(16, 16, 0);
        LA_FieldImage out;
        ASSERT_EQ(out.init(16, 16, 16, border, true), LA_NoErr);
        out.copyBuffer(src.y(), nullptr, nullptr, 17, 8);
        out.setBuffer(back.y(), back.u(), back.v(), 16, 8);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) ASSERT_EQ(back.at(c, r), src.at(c, r));
        EXPECT_EQ(back.u()[0], 128) << "a luma-only picture gives grey chroma";
    }
}

TEST(LA_FieldImage, PsnrOfIdenticalAndOffsetPictures) {
    TestPicture src = texturePicture(32, 32, 0, 0);
    LA_FieldImage img;
    ASSERT_EQ(img.init(32, 32, 16, 16, false), LA_NoErr);
    img.copyBuffer(src.y(), src.u(), src.v(), 32, 16);
    double y = 0, u = 0, v = 0;
    img.computePSNR(src.data.data(), &y, &u, &v);
    EXPECT_EQ(y, 60.0);
    EXPECT_EQ(u, 60.0);
    EXPECT_EQ(v, 60.0);
    EXPECT_EQ(img.m_psnrY, 60.0);
    EXPECT_EQ(img.psnr(src.y(), 32), 80.0);
    TestPicture off = src;
    for (uint32_t i = 0; i < 32 * 32; ++i) off.data[i] = static_cast<uint8_t>(src.data[i] ^ 1);
    EXPECT_NEAR(img.psnr(off.y(), 32), 20 * std::log10(255.0), 1e-9);
    img.computePSNR(off.data.data(), &y, &u, &v);
    EXPECT_NEAR(y, 10 * std::log10(65025.0), 1e-9);
    EXPECT_EQ(u, 60.0);
    float q = 0;
    img.qualityIndex(src.y(), 32, &q);
    EXPECT_NEAR(q, 1.0f, 1e-6);
}

TEST(LA_FieldImage, ReducedCopyDifferenceAndFieldCopies) {
    TestPicture src = texturePicture(64, 32, 0, 0);
    LA_FieldImage full, small, other;
    ASSERT_EQ(full.init(64, 32, 16, 0, false), LA_NoErr);
    full.copyBuffer(src.y(), src.u(), src.v(), 64, 32);
    ASSERT_EQ(small.init(&full, 2, 2, 8, true), LA_NoErr);
    EXPECT_EQ(small.m_width, 32u);
    ASSERT_EQ(small.adjustCopy(&full, true), LA_NoErr);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c) ASSERT_EQ(small.m_Ydata[r * small.m_pitchE + c], src.at(2 * c, 2 * r));
    EXPECT_EQ(small.adjustCopy(&full, false), LA_NotSupportedErr);

    ASSERT_EQ(other.init(64, 32, 16, 0, false), LA_NoErr);
    ASSERT_EQ(other.directCopy(&full, false), LA_NoErr);
    EXPECT_EQ(std::memcmp(other.m_Ybuffer, full.m_Ybuffer, full.m_lumaSize), 0);
    for (uint32_t i = 0; i < 64 * 32; ++i) other.m_Ydata[i] = static_cast<uint8_t>(i % 7 * 30);
    LA_FieldImage d;
    ASSERT_EQ(d.init(64, 32, 16, 0, false), LA_NoErr);
    full.diff(&other, &d);
    for (uint32_t i = 0; i < 64 * 32; ++i)
        ASSERT_EQ(d.m_Ydata[i], std::max(0, full.m_Ydata[i] - other.m_Ydata[i]));

    full.m_frameNumber = 7;
    full.m_qp = 31;
    full.m_isCut = true;
    full.m_targetSize = 999;
    full.m_cpxIntra = 5;
    full.m_blocks[2].mv[0] = -12;
    other.copyFields(&full);
    EXPECT_EQ(other.m_frameNumber, 7);
    EXPECT_EQ(other.m_qp, 31);
    EXPECT_TRUE(other.m_isCut);
    EXPECT_EQ(other.m_blocks[2].mv[0], -12);
    EXPECT_EQ(other.m_targetSize, 0) << "not a per-picture value that copyFields carries";
    EXPECT_EQ(other.m_cpxIntra, 0);
}

TEST(LA_FieldImage, OverlaysAndSadSummary) {
    LA_FieldImage img;
    ASSERT_EQ(img.init(64, 32, 16, 0, false), LA_NoErr);
    std::memset(img.m_Ybuffer, 100, img.m_lumaSize);
    img.m_isCut = true;
    for (int i = 0; i < img.blockCount(); ++i) img.m_blocks[i].isIntra = true;
    img.m_blocks[0].isIntra = false;
    img.m_blocks[0].mv[0] = 4;  // a line of four inverted samples along the top row
    img.drawMv();
    const uint32_t p = img.m_pitchE;
    EXPECT_EQ(img.m_Ydata[4 * p + 12], 255) << "top of the glyph 1 at (10, 10)";
    EXPECT_EQ(img.m_Ydata[3 * p + 9], 0) << "its box";
    EXPECT_EQ(img.m_Ydata[0 * p + 1], 255);
    EXPECT_EQ(img.m_Ydata[0 * p + 4], 100);
    for (int i = 0; i < img.blockCount(); ++i) img.m_blocks[i].cpx = 10 * i;
    img.drawCpx();
    EXPECT_EQ(img.m_Udata[0], 0);
    EXPECT_EQ(img.m_Udata[(img.m_blocks[7].y / 2) * (p / 2) + img.m_blocks[7].x / 2], 255);
    EXPECT_EQ(img.m_Vdata[0], 128);
    for (int i = 0; i < img.blockCount(); ++i) {
        img.m_blocks[i].mcSad = 65536;
        img.m_blocks[i].zeroMvSad = 2 * i;
    }
    unsigned long mc = 0, zero = 0;
    float mcP = 0, zeroP = 0;
    img.computeSad(&mc, &zero, &mcP, &zeroP);
    EXPECT_EQ(mc, 65536u);
    EXPECT_EQ(zero, 7u);
    EXPECT_FLOAT_EQ(mcP, 100.0f);
}

TEST(LA_FieldFrameAllocator, SharedFrameComesBackAtTheLastReleaseAndIsHandedOutNext) {
    LA_FieldFrameAllocator pool(2);
    LA_Frame* a = nullptr;
    LA_Frame* b = nullptr;
    ASSERT_EQ(pool.allocateFrame(&a, 32, 32), LA_NoErr);
    ASSERT_EQ(pool.allocateFrame(&b, 32, 32), LA_NoErr);
    LA_Frame* none = nullptr;
    EXPECT_EQ(pool.allocateFrame(&none, 32, 32), LA_FullStackErr);
    EXPECT_EQ(none, nullptr);
    a->addRef();
    a->addRef();  // two holders
    LA_Frame* holder = a;
    ASSERT_EQ(pool.releaseFrame(&holder), LA_NoErr);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(pool.freeCount(), 0);
    holder = a;
    ASSERT_EQ(pool.releaseFrame(&holder), LA_NoErr);
    EXPECT_EQ(pool.freeCount(), 1);
    LA_Frame* again = nullptr;
    ASSERT_EQ(pool.allocateFrame(&again, 32, 32), LA_NoErr);
    EXPECT_EQ(again, a);
    EXPECT_EQ(pool.releaseFrame(&none), LA_NullFrameErr);
}

}  // namespace
