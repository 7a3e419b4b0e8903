#include "LA_TestPictures.h"

#include <cmath>
#include <cstring>

_LA_MotionFilterParameter laParams(uint32_t width, uint32_t height) {
    _LA_MotionFilterParameter p;
    std::memset(&p, 0, sizeof p);
    p.mLookAhead = true;
    p.mUseMotionVectors = true;
    p.mRateControl = true;
    p.mCutDetection = true;
    p.mWidth = width;
    p.mHeight = height;
    p.mFrameRate = 15.0f;
    p.mSearchRange = 64;
    p.mNbSubBlock = 2;
    p.mDownSamplingWidth = 2;
    p.mDownSamplingHeight = 2;
    p.mTimeScale = 1000;
    p.mNbRefFrames = 1;
    p.mNbRCSamples = 1;
    p.mVbvSize = 64000;
    p.mBitRate = 64000;
    p.mKeyFramePeriod = 150;
    p.mIdrPeriod = 150;
    p.mMinIdrDistance = 1;
    p.mConstantQStep = 25;
    p.mMaxQStep = 45;
    p.mMinQStep = 15;
    p.mFillTrendControl = 1;
    p.mProgressive = true;
    return p;
}

TestPicture texturePicture(uint32_t w, uint32_t h, int dx, int dy, uint32_t seed) {
    TestPicture p(w, h);
    const double s = seed * 0.37;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double u = static_cast<double>(static_cast<int>(x) - dx), v = static_cast<double>(static_cast<int>(y) - dy);
            const double t = 128 + 50 * std::sin(u * 0.11 + s) * std::cos(v * 0.07) + 30 * std::sin((u + v) * 0.31 + s) +
                             20 * std::cos(u * 0.53 - v * 0.29);
            p.at(x, y) = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, t))));
        }
    return p;
}

LA_Error pushPicture(LA_Filter& filter, TestPicture& p, int64_t timestamp) {
    return filter.pushFrame(p.y(), p.u(), p.v(), p.width, p.width / 2, timestamp, -1, -1);
}
