// A band of a slice for the motion estimator's tests: its motion field,
// reference store and interpolator, and a motion estimator on them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "KV_FrameBuffer.h"
#include "KV_Interpolation.h"
#include "KV_Motion.h"
#include "KV_PixelCopy.h"

namespace kvtest {

struct MotionRig {
    int w, h, numRef, halfPel;
    std::vector<signed char> refIdx;
    std::vector<signed char*> refRows;
    std::vector<int16_t> mv;
    std::vector<int16_t*> mvRows;
    std::unique_ptr<KV_FrameBuffer> store;
    KV_Interpolation interp;
    std::unique_ptr<KV_Motion> motion;
    int pictures = 0;

    int pitch() const { return w + 32; }
    int planeSize() const { return (h + 64) * pitch() + (halfPel ? 0 : 2 * pitch()); }

    // forms: the search forms the estimator takes (KV_Motion::kSearch...),
    // or -1 for the widest the processor has.
    MotionRig(int width, int height, int refs, int halfPelOnly, int searchRange = 16, int speed = 0, int sliceIndex = 0,
        int sliceCount = 1, int rowsAbove = 0, int rowsBelow = 0, int subMbLimit = 0, int forms = -1)
        : w(width), h(height), numRef(refs), halfPel(halfPelOnly) {
        refIdx.assign((h / 4) * (w / 4), -1);
        mv.assign((h / 4) * (w / 4) * 2, 0);
        for (int r = 0; r < h / 4; ++r) {
            refRows.push_back(refIdx.data() + r * (w / 4));
            mvRows.push_back(mv.data() + r * (w / 2));
        }
        const int fieldPlane = (h / 2 + 32) * pitch() + (halfPel ? 0 : pitch());
        store.reset(new KV_FrameBuffer(refs, w, h, planeSize(), fieldPlane, (h / 2 + 34) * (w / 2 + 16), halfPel, 0,
                                       nullptr));
        EXPECT_TRUE(interp.init(w, h, 0, 1, store.get(), planeSize(), fieldPlane, halfPel, 0, 0));
        if (forms >= 0) KV_Motion::limitSearchFormsForTesting(forms);
        motion.reset(new KV_Motion(w, h, refRows.data(), mvRows.data()));
        if (forms >= 0) {
            KV_Motion::limitSearchFormsForTesting(-1);
            EXPECT_EQ(motion->searchForms(), forms);
        }
        EXPECT_TRUE(motion->init(sliceIndex, sliceCount, searchRange, refs, store.get(), planeSize(), halfPel,
                                 rowsAbove, rowsBelow, subMbLimit, speed, 0));
    }
    // Makes a picture (w x h, pitch w) the newest reference.
    void addReference(const std::vector<uint8_t>& picture) {
        uint8_t *y, *u, *v;
        store->setFrames();
        store->updateReferences(&y, &u, &v);
        for (int r = 0; r < h; ++r) std::memcpy(y + r * pitch(), &picture[r * w], w);
        horPadd_16_c(y, w, h);
        store->add_frame(pictures++, true, true, 0);
        interp.run(store->lumaRef(0), 0, 0, 0);
    }
    void startPicture(int activeRefs, int lambda) {
        motion->init_frame(1, activeRefs, lambda, 0);
        motion->init_slice();
    }
    void at(int mbX, int mbY) { motion->init_local(mbX, mbY, 16 * mbX, 16 * mbY, 4 * mbX, 4 * mbY, 0); }
    // The 16x16 source block of a picture at a macroblock.
    static void block(const std::vector<uint8_t>& pic, int w, int x0, int y0, uint8_t* out) {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) out[y * 16 + x] = pic[(y0 + y) * w + x0 + x];
    }
};

}  // namespace kvtest
