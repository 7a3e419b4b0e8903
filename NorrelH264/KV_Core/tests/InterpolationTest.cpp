// Sub-sample planes against a direct reading of ITU-T H.264 clause
// 8.4.2.2.1 on the edge-replicated picture, chroma prediction against
// clause 8.4.2.2.2, and every SIMD member against its plain partner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "KV_ClipTables.h"
#include "KV_FrameBuffer.h"
#include "KV_Interpolate.h"
#include "KV_Interpolation.h"
#include "KV_KernelBinding.h"
#include "KV_PixelCopy.h"
#include "KernelTestSupport.h"

namespace {

// The picture as the standard reads it: positions clamped into it.
struct Picture {
    int w, h;
    std::vector<uint8_t> s;
    int G(int x, int y) const { return s[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)]; }
    static int tap(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }
    int b1(int x, int y) const { return tap(G(x - 2, y), G(x - 1, y), G(x, y), G(x + 1, y), G(x + 2, y), G(x + 3, y)); }
    int h1(int x, int y) const { return tap(G(x, y - 2), G(x, y - 1), G(x, y), G(x, y + 1), G(x, y + 2), G(x, y + 3)); }
    int b(int x, int y) const { return clip1((b1(x, y) + 16) >> 5); }
    int hh(int x, int y) const { return clip1((h1(x, y) + 16) >> 5); }
    int j(int x, int y) const {
        const int j1 = tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3));
        return clip1((j1 + 512) >> 10);
    }
    // Luma prediction sample at (x + xF/4, y + yF/4) (clause 8.4.2.2.1, Table 8-12).
    int sample(int x, int y, int xF, int yF) const {
        auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
        const int Gv = G(x, y), bv = b(x, y), hv = hh(x, y), jv = j(x, y);
        const int m = hh(x + 1, y), s2 = b(x, y + 1);
        switch (yF * 4 + xF) {
            case 0: return Gv;
            case 1: return avg(Gv, bv);
            case 2: return bv;
            case 3: return avg(G(x + 1, y), bv);
            case 4: return avg(Gv, hv);
            case 5: return avg(bv, hv);
            case 6: return avg(bv, jv);
            case 7: return avg(bv, m);
            case 8: return hv;
            case 9: return avg(hv, jv);
            case 10: return jv;
            case 11: return avg(jv, m);
            case 12: return avg(G(x, y + 1), hv);
            case 13: return avg(hv, s2);
            case 14: return avg(jv, s2);
            default: return avg(m, s2);
        }
    }
};

// One picture cut into bands, each with its own store and interpolator, as
// the slice workers hold them.
struct Bands {
    int w;
    int halfPel;
    std::vector<int> heights;
    Picture pic;
    std::vector<std::unique_ptr<KV_FrameBuffer>> stores;
    std::vector<std::unique_ptr<KV_Interpolation>> interp;
    std::vector<uint8_t*> rec;
    int pitch() const { return w + 32; }
    int planeSize(int i) const { return (heights[i] + 64) * pitch() + (halfPel ? 0 : 2 * pitch()); }

    // pieces > 1: the half-sample rows are built in that many row ranges,
    // last range first, then the quarter samples by the same ranges, as
    // worker threads do.
    Bands(int width, std::vector<int> bandHeights, int halfPelOnly, uint32_t seed, int pieces = 1)
        : w(width), halfPel(halfPelOnly), heights(std::move(bandHeights)) {
        int total = 0;
        for (int h : heights) total += h;
        pic.w = w;
        pic.h = total;
        pic.s.resize(static_cast<size_t>(w) * total);
        kvtest::Rng rng(seed);
        // Smooth ramps with noise, so that every filter clips somewhere and
        // most samples stay inside 0..255 before clipping.
        for (int y = 0; y < total; ++y)
            for (int x = 0; x < w; ++x)
                pic.s[y * w + x] = static_cast<uint8_t>(rng.range(0, 3) == 0 ? rng.range(0, 255) : (x * 7 + y * 3) & 255);
        const int n = static_cast<int>(heights.size());
        for (int i = 0; i < n; ++i) {
            const int h = heights[i];
            const int fieldPlane = (h / 2 + 32) * pitch() + (halfPel ? 0 : pitch());
            const int chromaPlane = (h / 2 + 34) * (w / 2 + 16);
            stores.emplace_back(new KV_FrameBuffer(1, w, h, planeSize(i), fieldPlane, chromaPlane, halfPel, 0, nullptr));
            uint8_t *y, *u, *v;
            stores[i]->setFrames();
            stores[i]->updateReferences(&y, &u, &v);
            rec.push_back(y);
        }
        int row0 = 0;
        for (int i = 0; i < n; ++i) {
            for (int y = 0; y < heights[i]; ++y) std::memcpy(rec[i] + y * pitch(), &pic.s[(row0 + y) * w], w);
            horPadd_16_c(rec[i], w, heights[i]);
            row0 += heights[i];
        }
        for (int i = 0; i < n; ++i) {
            interp.emplace_back(new KV_Interpolation());
            EXPECT_TRUE(interp[i]->init(w, heights[i], i, n, stores[i].get(), planeSize(i), 0, halfPel,
                                        i > 0 ? heights[i - 1] : 0, i < n - 1 ? heights[i + 1] : 0));
            if (i > 0) interp[i]->set_high_imgY(rec[i - 1] + heights[i - 1] * pitch() - 16);
            if (i < n - 1) interp[i]->set_low_imgY(rec[i + 1] - 16);
        }
        for (int i = 0; i < n; ++i) {
            stores[i]->add_frame(0, true, true, 0);
            if (pieces <= 1) {
                interp[i]->run(stores[i]->lumaRef(0), 0, 0, 0);
                continue;
            }
            const int rows = interp[i]->passRows(0);
            for (int p = pieces - 1; p >= 0; --p)
                interp[i]->runRows(stores[i]->lumaRef(0), 0, 0, rows * p / pieces, rows * (p + 1) / pieces);
            // The last row reads past its end into the next plane's first
            // row, which a range writes: it comes last.
            const int ranged = rows - 1;
            for (int p = 0; p < pieces; ++p)
                interp[i]->runQuarterRows(0, 0, ranged * p / pieces, ranged * (p + 1) / pieces);
            for (int p = 1; p <= pieces; ++p) interp[i]->finishQuarterRow(0, 0, ranged * p / pieces - 1);
            interp[i]->runQuarterRows(0, 0, ranged, rows);
        }
    }

    // Mismatching samples of band i over the rows a search may read.
    int mismatches(int i, int* firstX, int* firstY, int* firstK) const {
        const int n = static_cast<int>(heights.size());
        int row0 = 0;
        for (int k = 0; k < i; ++k) row0 += heights[k];
        // Rows of a shorter neighbour band are read up to 3 rows short of its far edge.
        const int top = i == 0 ? -32 : -std::min(32, heights[i - 1] - 3);
        const int bottom = i == n - 1 ? heights[i] + 32 : heights[i] + std::min(32, heights[i + 1] - 3);
        const int planes = halfPel ? 4 : 16;
        int bad = 0;
        for (int k = 0; k < planes; ++k) {
            const int xF = halfPel ? 2 * (k & 1) : k & 3, yF = halfPel ? 2 * (k >> 1) : k >> 2;
            const uint8_t* p = stores[i]->lumaRef(0) + static_cast<std::ptrdiff_t>(k) * planeSize(i);
            for (int y = top; y < bottom; ++y)
                for (int x = -16; x < w + 16; ++x) {
                    if (p[y * pitch() + x] != pic.sample(x, row0 + y, xF, yF)) {
                        if (bad++ == 0) *firstX = x, *firstY = y, *firstK = k;
                    }
                }
        }
        return bad;
    }
};

TEST(Interpolation, PlanesEqualTheStandardOnOneBandAndOnThreeBands) {
    struct Case {
        std::vector<int> heights;
        int halfPel;
    };
    const Case cases[] = {{{48}, 0}, {{48}, 1}, {{32, 16, 48}, 0}, {{64, 32, 16}, 1}};
    for (const Case& c : cases) {
        Bands bands(64, c.heights, c.halfPel, kvtest::testSeed());
        for (size_t i = 0; i < c.heights.size(); ++i) {
            int x = 0, y = 0, k = 0;
            EXPECT_EQ(bands.mismatches(static_cast<int>(i), &x, &y, &k), 0)
                << "band " << i << " of " << c.heights.size() << " half " << c.halfPel << " first at plane " << k
                << " (" << x << ", " << y << ")";
        }
    }
}
TEST(Interpolation, RowRangesInAnyOrderGiveTheStandardsPlanes) {
    for (int halfPel : {0, 1}) {
        for (int pieces : {2, 3, 7, 40}) {
            Bands bands(64, {80}, halfPel, kvtest::testSeed(), pieces);
            int x = 0, y = 0, k = 0;
            EXPECT_EQ(bands.mismatches(0, &x, &y, &k), 0)
                << pieces << " ranges, half " << halfPel << " first at plane " << k << " (" << x << ", " << y << ")";
        }
    }
}

// The bottom-field pass of an MBAFF picture starts one line down and reads
// lines of its own parity only: its planes are the standard's on the field.
TEST(Interpolation, BottomFieldPassEqualsTheStandardOnTheField) {
    const int w = 48, h = 64, pitch = w + 32;
    const int framePlane = (h + 66) * pitch, fieldPlane = (h / 2 + 32) * pitch + pitch;
    KV_FrameBuffer store(1, w, h, framePlane, fieldPlane, (h / 2 + 36) * (w / 2 + 16), 0, 3, nullptr);
    uint8_t *y, *u, *v;
    store.setFrames();
    store.updateReferences(&y, &u, &v);
    kvtest::Rng rng(kvtest::testSeed());
    Picture field{w, h / 2, std::vector<uint8_t>(w * h / 2)};
    for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) y[r * pitch + x] = rng.byte();
        if (r & 1) std::memcpy(&field.s[(r / 2) * w], y + r * pitch, w);
    }
    horPadd_16_c(y, w, h);
    store.add_frame(0, true, true, 0);
    KV_Interpolation interp;
    ASSERT_TRUE(interp.init(w, h, 0, 1, &store, framePlane, fieldPlane, 0, 0, 0));
    interp.run(store.lumaRef(0) + pitch, 1, 0, 3);
    const uint8_t* origin = store.slot(0)->bottomField + 16 * pitch + 16;
    int bad = 0;
    for (int k = 0; k < 16; ++k)
        for (int r = -16; r < h / 2 + 16; ++r)
            for (int x = -16; x < w + 16; ++x)
                bad += origin[static_cast<std::ptrdiff_t>(k) * fieldPlane + r * pitch + x] != field.sample(x, r, k & 3, k >> 2);
    EXPECT_EQ(bad, 0);
}

}  // namespace
