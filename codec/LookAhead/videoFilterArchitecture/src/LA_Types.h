// Result codes, pop kinds, picture types and the parameter record shared by
// every part of the look-ahead.
#pragma once
#include <cstdint>

enum LA_Error {
    LA_NoErr = 0,
    LA_MemErr = 1,
    LA_ParamErr = 2,
    LA_FullStackErr = 3,
    LA_EmptyStackErr = 4,
    LA_NullFrameErr = 6,
    LA_NotSupportedErr = 7,
    LA_IppErr = 8,
    LA_NeedMoreFramesErr = 9,
    LA_EncoderErr = 10,
};

enum LA_PopedFrameType {
    LA_PopNext = 0,
    LA_PopAnalysis = 1,
    LA_PopAnalysis2 = 2,
    LA_PopAnalysisDiff = 3,
    LA_PopFlush = 4,
};

enum LA_FieldFrameEncoderType { LA_IFrame = 0, LA_PFrame = 1 };

// Filled by the engine from its encoding parameters; every filter keeps its
// own copy.
struct _LA_MotionFilterParameter {
    bool mLookAhead;
    bool mMotionEstimation;
    bool mUseMotionVectors;
    bool mRateControl;
    bool mCutDetection;
    uint32_t mWidth;
    uint32_t mHeight;
    float mFrameRate;
    int mAlgorithm;
    int mAlgorithmOption;
    int mSearchRange;
    int mNbSubBlock;
    int mDownSamplingWidth;
    int mDownSamplingHeight;
    uint32_t mTimeScale;
    int mNbRefFrames;
    int mNbRCSamples;
    uint32_t mVbvSize;
    uint32_t mBitRate;
    int mKeyFramePeriod;
    int mIdrPeriod;
    int mMinIdrDistance;
    int mConstantQStep;
    int mMaxQStep;
    int mMinQStep;
    int mFillTrendControl;
    bool mDoubleEncoding;
    const void* mEncodingParams;  // the engine's parameter copy; not read by the look-ahead
    bool mProgressive;
};
