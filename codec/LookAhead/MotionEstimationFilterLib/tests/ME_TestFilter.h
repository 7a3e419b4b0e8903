// The analysis filter with its protected steps opened for the tests.
#pragma once
#include "ME_IppMvfast.h"

class ME_TestFilter : public ME_IppMvfast {
public:
    using ME_MotionEstimationFilter::computeMbaffFieldMap;
    using ME_MotionEstimationFilter::cutDetection;
    using ME_MotionEstimationFilter::motionRec;
    using ME_MotionEstimationFilter::motionResidu;
    using ME_MotionEstimationFilter::setImgType;
    void estimate(LA_FieldImage* cur, LA_FieldImage* ref) { motionEstimation(cur, ref); }
};
