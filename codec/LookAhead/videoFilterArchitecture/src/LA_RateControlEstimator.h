// Chooses the QP of every picture as it leaves the rate-control window and
// adapts the running QP from the buffer fullness after every coded picture;
// optionally predicts picture sizes with a reference encoder on a CIF copy.
#pragma once
#include <cstdint>

#include "KV_PC.h"
#include "LA_FieldImage.h"
#include "LA_Frame.h"
#include "LA_LengthEstimator.h"
#include "LA_ReferenceEncoder.h"
#include "LA_Types.h"

class LA_RateControlEstimator {
public:
    explicit LA_RateControlEstimator(_LA_MotionFilterParameter* p);
    virtual ~LA_RateControlEstimator();
    LA_RateControlEstimator(const LA_RateControlEstimator&) = delete;
    LA_RateControlEstimator& operator=(const LA_RateControlEstimator&) = delete;

    void initBitRatecontrol(unsigned long bitRate, unsigned long vbvBits, unsigned long percent);
    void push(LA_Frame* frame);
    void estimate(LA_FieldImage* picture);
    int computeQuant(LA_FieldImage* picture);
    void update(unsigned long type, unsigned long length, unsigned long vbvPercent, unsigned long qp,
                unsigned long complexity, unsigned long skipped);
    void update(int length, unsigned vbvPercent, LA_FieldImage* picture);
    void updateVbv(int length, int vbvPercent, int skipped);
    int allocateBits(LA_FieldFrameEncoderType type);
    double precomputeNbitsToCpx(int qp, long complexity) const;
    int getBestQuantizer();
    void computeLengthQi(unsigned long depth, unsigned long count, float* bestCost, float x);
    float computeCost(unsigned long count, float x);
    LA_Error initDoubleEncoding();
    bool removeOutlier() { return false; }
    bool updateModel() { return false; }

    // Intra QP map of computeQuant: 10 + (i + 1) / 2 up to 18, then i + 1.
    static int quantTable(int index);

    _LA_MotionFilterParameter param;
    LA_LengthEstimator lengthModel;
    int m_nbSamples;
    int* typeWindow;
    float* cpxWindow;
    int* qpWindow;
    float* bppWindow;
    int* qpCandidates;
    int windowCount;
    LA_statisticsValue* statComplexity;
    LA_statisticsValue* statQp;
    LA_statisticsValue* statLength;
    LA_statisticsValue* statModelError;
    LA_statisticsValue* statPsnr;

    unsigned long bitRate;
    unsigned long vbvBits;
    long bitsPerFrame;
    long windowBits;
    float frameBpp;
    float windowBpp;
    float invArea;
    double vbvBytes;
    int frameRateInt;
    int percentPerFrame;
    int gopLength;
    long intraBudget;
    long interBudget;
    int minQp, maxQp;

    int currentQp;
    float fractionalQp;
    int lastVbvPercent;
    bool firstUpdate;
    bool lastWasIntra;
    bool lastSkipped;
    bool doubleEncoding;

    KV_Instance refEncoder;
    KV_EncodingParams refParams;
    KV_InputFrame refInput;
    KV_OutputParams refOutput;
    uint8_t* resizeBuffer;
    int refCount;
    double lastRatio;
    double smoothedRatio;
    int* refLengths;
    int* predictedLengths;
    int* correctedLengths;

private:
    void splitBudget(long long budget);
    void clampRunningQp();
    void measureReference(LA_FieldImage* picture);
    void freeDoubleEncoding();
    const LA_ReferenceEncoderExports* m_exports;
};
