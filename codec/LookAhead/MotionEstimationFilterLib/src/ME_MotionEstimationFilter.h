// First filter of the look-ahead chain: decides picture type, IDR and scene
// cuts, maps a reduced-picture motion analysis to the full-size blocks,
// forms the motion-compensated residual, the intra hint, the MBAFF field
// map and the intra energy that the rate control reads.
#pragma once
#include <cstdint>

#include "LA_AbstractTemporalFilter.h"
#include "ME_AnalysisKernels.h"

class ME_MotionEstimationFilter : public LA_AbstractTemporalFilter {
public:
    ME_MotionEstimationFilter();
    ~ME_MotionEstimationFilter() override;
    LA_Error push(LA_Frame* frame) override;
    // What push would refuse the frame with, without analysing it: full
    // filter, missing frame, or a picture that does not fit the set-up.
    LA_Error pushCheck(const LA_Frame* frame) const;
    LA_Error pop(LA_Frame** frame, LA_PopedFrameType kind) override;
    bool isEmpty() override { return m_empty; }
    bool isFull() override { return m_full; }
    // LA_ParamErr for a sub-block count other than 1, 2 or 4, reduction
    // factors that are not multiples of it, a missing pool or a picture size
    // that is not a multiple of 16.
    LA_Error init(_LA_MotionFilterParameter* p, LA_FieldFrameAllocator* pool) override;
    LA_Error deinit() override;
    unsigned long getMaxHeapSize() override { return 2; }
    LA_Error updateSequencer(unsigned long type, unsigned long idr, unsigned long skipped) override;
    LA_Error updateSequencer(LA_FieldImage* picture) override;

    // Offered to callers; push does not use them.
    void weigthedPrediction(LA_FieldImage* cur, LA_FieldImage* ref, LA_FieldImage* scratch);
    void complexityEstimation(LA_FieldImage* cur, LA_FieldImage* ref);
    long mae(const uint8_t* a, const uint8_t* b, int width, int height) const;
    LA_Error resizeCopy(LA_FieldImage* source, LA_FieldImage* destination);
    long energy(const uint8_t* luma, int width, int height) const;

    double lastLumaDifference() const { return m_lastLumaDiff; }
    LA_Frame* workFrame() { return m_work; }
    LA_Frame* smallCurrent() { return m_smallCur; }
    int framesSinceI() const { return m_framesSinceI; }
    int framesSinceIdr() const { return m_framesSinceIdr; }

protected:
    // Fills the block vectors of the reduced current picture; this class
    // leaves every vector at zero.
    virtual void motionEstimation(LA_FieldImage* cur, LA_FieldImage* ref);

    void setImgType(LA_FieldImage* picture);
    void applyCutIdrRule(LA_FieldImage* picture);
    void lumaBasedCutDetection(LA_FieldImage* picture);
    void cutDetection(LA_FieldImage* small);
    void expandMvs(LA_FieldImage* small, LA_FieldImage* full);
    void motionRec(LA_FieldImage* cur, LA_FieldImage* ref, LA_FieldImage* target);
    void motionResidu(LA_FieldImage* cur, LA_FieldImage* pred, LA_FieldImage* target);
    void directCopy(const uint8_t* src, uint8_t* dst, int pitch, int size);
    void directCopyDiff(const uint8_t* a, const uint8_t* b, uint8_t* dst, int pitch, int size);
    void intra4x4Or16x16Choice(LA_FieldImage* picture);
    void computeMbaffFieldMap(LA_FieldImage* picture);

    LA_Frame* m_current = nullptr;
    LA_Frame* m_reference = nullptr;
    LA_Frame* m_work = nullptr;
    LA_Frame* m_smallCur = nullptr;
    LA_Frame* m_smallPrev = nullptr;
    LA_Frame* m_smallSpare = nullptr;
    LA_Frame* m_smallOwned[2] = {nullptr, nullptr};  // the reduced pointers alias these two
    float m_scaleFactorX = 1.0f;
    float m_scaleFactorY = 1.0f;
    bool m_full = false;
    bool m_empty = true;
    bool m_diffMode = false;
    int m_framesSinceI = 0;
    int m_keyFramePeriod = 0;
    int m_idrPeriod = 0;
    int m_minIdrDistance = 0;
    int m_framesSinceIdr = 0;
    ME_SadKernel m_sad = nullptr;
    ME_DeviationKernel m_deviation = nullptr;
    ME_TemporalDeviationKernel m_deviationTemp = nullptr;
    int m_stopThreshold = 0;
    uint8_t* m_maxMap = nullptr;
    uint8_t* m_minMap = nullptr;
    uint8_t* m_prevLuma = nullptr;
    int m_width = 0;
    int m_height = 0;
    double m_lastLumaDiff = 0.0;
    double m_cutThreshold = 35.0;
    int m_progressive = 1;
};
