// The wide SAD forms of the motion search against the SSE2 forms: each
// shape's SAD on random and extreme blocks, and whole searches on pictures
// that move, are flat (every candidate ties) or saturate, over every
// macroblock of small pictures (so lines run into the picture's edges).
// The SSE2 forms are forced through the test hook, so both paths run here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "KV_FrameBuffer.h"
#include "KV_Interpolation.h"
#include "KV_Motion.h"
#include "KV_PixelCopy.h"
#include "KernelTestSupport.h"
#include "MotionRig.h"

namespace {

constexpr int kShapes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};

int plainSad(int w, int h, const uint8_t* block, const uint8_t* picture, int pitch) {
    int sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum += std::abs(block[16 * y + x] - picture[y * pitch + x]);
    return sum;
}

bool haveAvx2() { return KV_Motion::widestSearchForms() >= KV_Motion::kSearchAvx2; }

TEST(MotionWideForms, SadOfEveryShapeEqualsTheSse2Form) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    kvtest::Rng rng(7);
    const int pitch = 40;
    for (const auto& shape : kShapes) {
        const int w = shape[0], h = shape[1];
        // The picture block ends the allocation: a read past its last row
        // or column would leave it.
        std::vector<uint8_t> picture((h - 1) * pitch + w);
        alignas(16) uint8_t block[256];
        for (int round = 0; round < 60; ++round) {
            const int kind = round % 6;
            for (int i = 0; i < 256; ++i)
                block[i] = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? 255 : kind == 3 ? 77 : rng.byte();
            for (auto& v : picture)
                v = kind == 0 ? 255 : kind == 1 ? 0 : kind == 2 ? 255 : kind == 3 ? 77 : rng.byte();
            if (kind == 5)  // near matches: small differences
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        picture[y * pitch + x] =
                            static_cast<uint8_t>(std::clamp(block[16 * y + x] + rng.range(-2, 2), 0, 255));
            const int exact = plainSad(w, h, block, picture.data(), pitch);
            for (int limit : {0, 1, exact / 3, exact, exact + 1, 1 << 30}) {
                const int sse2 = KV_sadSearchSse2(w, h, block, picture.data(), pitch, limit);
                const int avx2 = KV_sadSearchAvx2(w, h, block, picture.data(), pitch, limit);
                EXPECT_EQ(avx2, sse2) << w << "x" << h << " kind " << kind << " limit " << limit;
                if (exact < limit)
                    EXPECT_EQ(avx2, exact);
                else
                    EXPECT_GE(avx2, limit);
            }
        }
    }
}

using Rig = kvtest::MotionRig;

// Every decision of a search over all macroblocks of the picture.
std::vector<int> searchAll(Rig& rig, const std::vector<uint8_t>& cur, int refs, int lambda) {
    std::vector<int> out;
    rig.motion->init_frame(1, refs, lambda, 0);
    rig.motion->init_slice();
    const int enabled[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
    const int modeCost[4] = {0, 0, 0, 0}, subCost[4] = {3, 11, 11, 19};
    for (int mbY = 0; mbY < rig.h / 16; ++mbY)
        for (int mbX = 0; mbX < rig.w / 16; ++mbX) {
            alignas(16) uint8_t src[256];
            for (int y = 0; y < 16; ++y) std::memcpy(src + 16 * y, &cur[(16 * mbY + y) * rig.w + 16 * mbX], 16);
            rig.motion->init_local(mbX, mbY, 16 * mbX, 16 * mbY, 4 * mbX, 4 * mbY, 0);
            int16_t last[2];
            int mode = 1;
            out.push_back(rig.motion->motionSearch(enabled, modeCost, subCost, last, &mode, src));
            out.push_back(mode);
            out.push_back(last[0]);
            out.push_back(last[1]);
            KV_Macroblock mb;
            rig.motion->SetFinalModeAndParams(&mb, mode, 4 * mbX, 4 * mbY);
            for (int i = 0; i < 16; ++i) {
                const int by = 4 * mbY + i / 4, bx = 4 * mbX + i % 4;
                out.push_back(rig.refRows[by][bx]);
                out.push_back(rig.mvRows[by][2 * bx]);
                out.push_back(rig.mvRows[by][2 * bx + 1]);
            }
        }
    out.push_back(rig.motion->blockSearchesRun());
    out.push_back(rig.motion->subpelStagesRun());
    return out;
}

// Pictures: moving blurred noise with grain, flat grey (all candidates
// tie), and saturated stripes of 0 and 255.
std::vector<uint8_t> picture(int kind, int w, int h, int shift, uint32_t seed) {
    kvtest::Rng rng(seed);
    std::vector<uint8_t> p(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x + shift, sy = y + shift / 2;
            int v = 128;
            if (kind == 0)
                v = 128 + ((sx * 37 + sy * 11) % 97) - ((sx / 3 * 13 + sy / 2 * 29) % 61) + rng.range(-4, 4);
            else if (kind == 1)
                v = 200;
            else
                v = ((sx / 5 + sy / 7) & 1) ? 255 : 0;
            p[y * w + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    return p;
}

TEST(MotionWideForms, WholeSearchesDecideAsTheSse2Forms) {
    const int w = 80, h = 64;
    int compared = 0;
    for (int kind : {0, 1, 2})
        for (int range : {16, 32})
            for (int speed : {0, 2})
                for (int refs : {1, 2}) {
                    const int halfPel = (kind + range / 16 + speed) & 1;
                    std::vector<std::vector<int>> results;
                    for (int forms = KV_Motion::kSearchSse2; forms <= KV_Motion::widestSearchForms(); ++forms) {
                        Rig rig(w, h, refs, halfPel, range, speed, 0, 1, 0, 0, 0, forms);
                        if (refs > 1) rig.addReference(picture(kind, w, h, 0, 3));
                        rig.addReference(picture(kind, w, h, 3, 5));
                        results.push_back(searchAll(rig, picture(kind, w, h, 6, 9), refs, 4 + kind));
                    }
                    for (size_t f = 1; f < results.size(); ++f) {
                        EXPECT_EQ(results[f], results[0]) << "forms " << f << " kind " << kind << " range " << range
                                                          << " speed " << speed << " refs " << refs;
                        ++compared;
                    }
                }
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 on this processor: the SSE2 forms ran alone";
    EXPECT_EQ(compared, 24);
}

}  // namespace
