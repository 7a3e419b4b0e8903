#include "LA_RateControlEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OS_Log.h"
#include "PI_Image.h"

namespace {

constexpr const char* kFile = "codec/LookAhead/videoFilterArchitecture/src/LA_RateControlEstimator";
constexpr int kCifWidth = 352;
constexpr int kCifHeight = 288;
constexpr size_t kCifBytes = kCifWidth * kCifHeight * 3 / 2;  // 152064

const LA_ReferenceEncoderExports* g_referenceExports = nullptr;

template <class T>
T* zeroed(int n) {
    return static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T)));
}

}  // namespace

void LA_SetReferenceEncoderExports(const LA_ReferenceEncoderExports* exports) { g_referenceExports = exports; }
const LA_ReferenceEncoderExports* LA_GetReferenceEncoderExports() { return g_referenceExports; }

LA_RateControlEstimator::LA_RateControlEstimator(_LA_MotionFilterParameter* p) {
    std::memset(&param, 0, sizeof param);
    if (p) param = *p;
    statComplexity = new LA_statisticsValue(100);
    statQp = new LA_statisticsValue(100);
    statLength = new LA_statisticsValue(100);
    statModelError = new LA_statisticsValue(100);
    statPsnr = new LA_statisticsValue(100);

    m_nbSamples = param.mNbRCSamples + 1;
    if (!(m_nbSamples >= 1 && m_nbSamples < 50)) {
        OS_Assert(kFile, __LINE__, "m_nbSamples>=1 && m_nbSamples<50");
        m_nbSamples = std::clamp(m_nbSamples, 1, 49);
    }
    typeWindow = zeroed<int>(m_nbSamples);
    cpxWindow = zeroed<float>(m_nbSamples);
    qpWindow = zeroed<int>(m_nbSamples);
    bppWindow = zeroed<float>(m_nbSamples);
    qpCandidates = zeroed<int>(m_nbSamples);
    windowCount = 0;

    const double area = static_cast<double>(param.mWidth) * param.mHeight;
    invArea = area > 0 ? static_cast<float>(1.0 / area) : 0.0f;
    lastWasIntra = false;
    lastSkipped = false;
    initBitRatecontrol(param.mBitRate, param.mVbvSize, 100);
    lengthModel.initParameters(2, 100, nullptr, nullptr, 50);
    firstUpdate = true;

    refEncoder = nullptr;
    std::memset(&refParams, 0, sizeof refParams);
    std::memset(&refInput, 0, sizeof refInput);
    std::memset(&refOutput, 0, sizeof refOutput);
    resizeBuffer = nullptr;
    refCount = 0;
    lastRatio = smoothedRatio = 0.0;
    refLengths = predictedLengths = correctedLengths = nullptr;
    m_exports = nullptr;
    doubleEncoding = param.mDoubleEncoding;
    // A reference encoder that cannot be set up is never used.
    if (doubleEncoding && initDoubleEncoding() != LA_NoErr) {
        freeDoubleEncoding();
        doubleEncoding = false;
    }
}

LA_RateControlEstimator::~LA_RateControlEstimator() {
    std::free(typeWindow);
    std::free(cpxWindow);
    std::free(qpWindow);
    std::free(bppWindow);
    std::free(qpCandidates);
    delete statComplexity;
    delete statQp;
    delete statLength;
    delete statModelError;
    delete statPsnr;
    freeDoubleEncoding();
}

void LA_RateControlEstimator::freeDoubleEncoding() {
    if (refEncoder && m_exports) m_exports->destroy(refEncoder);
    refEncoder = nullptr;
    PI_Free(resizeBuffer);
    resizeBuffer = nullptr;
    std::free(refInput.data);
    refInput.data = nullptr;
    std::free(refOutput.auParams);
    refOutput.auParams = nullptr;
    std::free(refLengths);
    std::free(predictedLengths);
    std::free(correctedLengths);
    refLengths = predictedLengths = correctedLengths = nullptr;
}

void LA_RateControlEstimator::splitBudget(long long budget) {
    const long long g = gopLength;
    const long long f = std::max(1, frameRateInt);  // below 1 fps the truncated rate is 0
    const long long inter = g > 1 ? budget * g / ((g + 4) * f) : 0;
    interBudget = static_cast<long>(inter);
    intraBudget = static_cast<long>((budget * g - inter * (g * f - f)) / f);
}

void LA_RateControlEstimator::initBitRatecontrol(unsigned long rate, unsigned long vbv, unsigned long percent) {
    bitRate = rate;
    vbvBits = vbv;
    const float fps = param.mFrameRate;
    bitsPerFrame = fps > 0.0f ? static_cast<long>(static_cast<double>(rate) / fps) : 0;
    percentPerFrame = fps > 0.0f ? static_cast<int>(100.0 / fps) : 0;
    vbvBytes = vbv / 8.0;
    frameRateInt = static_cast<int>(fps);
    gopLength = param.mKeyFramePeriod;
    currentQp = 25;
    fractionalQp = 25.0f;
    lastVbvPercent = 100 - static_cast<int>(percent);
    minQp = param.mMinQStep;
    maxQp = param.mMaxQStep;
    splitBudget(static_cast<long long>(rate / 8) * static_cast<long long>(percent) / 100);
    windowBits = static_cast<long>(m_nbSamples * static_cast<long long>(bitsPerFrame) +
                                   static_cast<long long>(vbv) * static_cast<long long>(percent) / 100);
    frameBpp = static_cast<float>(bitsPerFrame) * invArea;
    windowBpp = static_cast<float>(windowBits) * invArea;
}

int LA_RateControlEstimator::allocateBits(LA_FieldFrameEncoderType type) {
    splitBudget(static_cast<long long>((100 - lastVbvPercent) * vbvBytes / 100));
    if (type == LA_IFrame) return static_cast<int>(intraBudget);
    if (type == LA_PFrame) return static_cast<int>(interBudget);
    return 0;
}

double LA_RateControlEstimator::precomputeNbitsToCpx(int qp, long complexity) const {
    return std::pow(2.0, qp - 4) / static_cast<double>(complexity);
}

int LA_RateControlEstimator::quantTable(int i) {
    i = std::clamp(i, 0, 50);
    return i <= 18 ? 10 + (i + 1) / 2 : i + 1;
}

void LA_RateControlEstimator::push(LA_Frame* frame) {
    if (!frame || !frame->m_image) return;
    LA_FieldImage* picture = frame->m_image;
    if (doubleEncoding) measureReference(picture);
    if (windowCount == m_nbSamples) {
        for (int i = 0; i + 1 < m_nbSamples; ++i) {
            typeWindow[i] = typeWindow[i + 1];
            cpxWindow[i] = cpxWindow[i + 1];
        }
        typeWindow[m_nbSamples - 1] = picture->m_imgType;
        cpxWindow[m_nbSamples - 1] = static_cast<float>(picture->m_complexity);
    } else {
        typeWindow[windowCount] = picture->m_imgType;
        cpxWindow[windowCount] = static_cast<float>(picture->m_complexity);
        ++windowCount;
    }
}

void LA_RateControlEstimator::estimate(LA_FieldImage* picture) {
    int qp;
    if (picture->m_imgType == LA_IFrame) {
        if (picture->m_isCut) {
            qp = computeQuant(picture);
            fractionalQp = static_cast<float>(qp);
        } else {
            qp = lastSkipped ? currentQp : qpWindow[0] + 1;
        }
        qp = std::clamp(qp, minQp, std::max(minQp, maxQp));
        lastWasIntra = true;
        picture->m_targetSize = 0;
    } else {
        picture->m_targetSize = 0;
        if (lastWasIntra) {
            qp = currentQp + 1;
            fractionalQp = static_cast<float>(qp);
        } else {
            qp = currentQp;
        }
        if (doubleEncoding && refCount > 1) {
            qp = getBestQuantizer();
            picture->m_targetSize = static_cast<int>(refLengths[0] * smoothedRatio);
        }
        qp = std::clamp(qp, minQp, std::max(minQp, maxQp));
        lastWasIntra = false;
    }
    if (m_nbSamples > 1) qpWindow[1] = qp;
    picture->m_qp = qp;
}

int LA_RateControlEstimator::computeQuant(LA_FieldImage* picture) {
    if (picture->m_imgType != LA_IFrame) {
        picture->m_targetSize = allocateBits(LA_PFrame);
        return currentQp;
    }
    if (picture->m_cpxIntra == 0) {
        OS_Assert(kFile, __LINE__, "cpx_intra");
        return currentQp;
    }
    const double bits = allocateBits(LA_IFrame);
    const double energy = picture->m_cpxIntra;
    double r = bits / energy;
    if (energy < 10.0 * bits) r = std::sqrt(r / 10.0);
    double q = -12.0 * std::log2((16.0 * r + 0.34) / 4.5);
    // An overfull buffer gives a negative budget: the logarithm then has no
    // finite value, which counts as the top of the range.
    if (!std::isfinite(q) || q > 52.0) q = 51.0;
    if (q < 0.0) q = 0.0;
    q = std::clamp(q, static_cast<double>(minQp), static_cast<double>(std::max(minQp, maxQp)));
    currentQp = quantTable(static_cast<int>(q + 0.5));
    return currentQp;
}

void LA_RateControlEstimator::clampRunningQp() {
    currentQp = std::clamp(currentQp, minQp, std::max(minQp, maxQp));
    if (!std::isfinite(fractionalQp)) fractionalQp = static_cast<float>(currentQp);
}

void LA_RateControlEstimator::update(unsigned long type, unsigned long length, unsigned long vbvPercent,
                                     unsigned long qp, unsigned long complexity, unsigned long skipped) {
    const int iqp = static_cast<int>(qp);
    if (doubleEncoding && type != LA_IFrame && refLengths) {
        long l = static_cast<long>(length);
        const int steps = std::abs(iqp - 30);
        for (int i = 0; i < steps; ++i) l = static_cast<long>(l * (iqp <= 30 ? 0.88 : 1.12));
        correctedLengths[0] = static_cast<int>(0.9 * l);
        if (refLengths[0] > 0) lastRatio = static_cast<double>(correctedLengths[0]) / refLengths[0];
    }
    if (firstUpdate) {
        fractionalQp = static_cast<float>(iqp);
        firstUpdate = false;
    }
    typeWindow[0] = static_cast<int>(type);
    qpWindow[0] = iqp;
    bppWindow[0] = static_cast<float>(length) * 8.0f * invArea;
    const double model =
        lengthModel.estimate(iqp, static_cast<float>(complexity), static_cast<int>(type), 1.0f);
    updateVbv(static_cast<int>(length), static_cast<int>(vbvPercent), static_cast<int>(skipped));
    statComplexity->addValue(static_cast<float>(complexity));
    statQp->addValue(static_cast<float>(iqp));
    statLength->addValue(static_cast<float>(length));
    statModelError->addValue(static_cast<float>(std::fabs(model - static_cast<double>(length))));
    if (type == 0) {
        statComplexity->reset();
        statQp->reset();
        statLength->reset();
        statModelError->reset();
        statPsnr->reset();
    }
    lengthModel.update(bppWindow[0], iqp, static_cast<float>(complexity), typeWindow[0]);
}

void LA_RateControlEstimator::update(int length, unsigned vbvPercent, LA_FieldImage* picture) {
    if (!picture) return;
    const int type = picture->m_imgType;
    const int qp = picture->m_qp;
    const float complexity = static_cast<float>(picture->m_complexity);
    typeWindow[0] = type;
    qpWindow[0] = qp;
    bppWindow[0] = static_cast<float>(length) * 8.0f * invArea;
    const double model = lengthModel.estimate(qp, complexity, picture->m_frameCoding, 1.0f);
    updateVbv(length, static_cast<int>(vbvPercent), 0);
    statComplexity->addValue(complexity);
    statQp->addValue(static_cast<float>(qp));
    statLength->addValue(static_cast<float>(length));
    statModelError->addValue(static_cast<float>(std::fabs(model - picture->m_codedBytes)));
    statPsnr->addValue(static_cast<float>(picture->m_psnrY));
    if (type == 0) {
        statComplexity->reset();
        statQp->reset();
        statLength->reset();
        statModelError->reset();
        statPsnr->reset();
    }
    lengthModel.update(bppWindow[0], qp, complexity, type);
}

void LA_RateControlEstimator::updateVbv(int length, int vbvPercent, int skipped) {
    const int q = currentQp;
    const int v = vbvPercent;
    const int d = v / 10 - 1;
    int cap = std::min(static_cast<int>(35.0 + v / 10.0), maxQp);
    const int dv = v - lastVbvPercent;
    lastSkipped = skipped != 0;
    lastVbvPercent = v;

    if (lastWasIntra && !skipped) {
        fractionalQp = static_cast<float>(qpWindow[0] + 1);
        currentQp = std::min(cap, qpWindow[0] + 1);
        clampRunningQp();
        return;
    }
    if (param.mFillTrendControl != 0) {
        // Half the buffer share of one picture, in floating point: above 100
        // fps the truncated share is 0 and the exact one is used.
        const double share = percentPerFrame > 0 ? percentPerFrame
                                                 : (param.mFrameRate > 0.0f ? 100.0 / param.mFrameRate : 1.0);
        const double half = share / 2.0;
        const double x = (d > 1 && dv > 0) ? static_cast<double>(dv) * d / half : dv / half;
        double t = fractionalQp + x;
        if (v == 0) t += d;
        if (skipped) {
            t = q + 2;
            cap = maxQp;
        }
        int n = std::max(minQp, static_cast<int>(t + 0.5));
        if (n > cap) {
            n = cap;
            fractionalQp = static_cast<float>(cap);
        } else {
            fractionalQp = static_cast<float>(t);
        }
        if (q - n > 3) n = q - 3;
        currentQp = (n - q > 2) ? q + 2 : n;
    } else {
        if (skipped) cap = maxQp;
        const bool hold = !skipped && -dv >= percentPerFrame / 2;
        double e = d + (vbvBytes > 0 ? 0.2 * frameRateInt * length / vbvBytes : 0.0);
        if (dv > percentPerFrame) e = std::max(e, 1.0);
        e = std::min(e, 3.0);
        if (v < 20) e = dv <= 0 ? -1.0 : std::max(e, 0.0);
        fractionalQp = static_cast<float>(fractionalQp + e);
        int n = static_cast<int>(fractionalQp + 0.5f);
        if (q - n > 3) n = q - 3;
        const bool previousIntra = m_nbSamples > 1 && typeWindow[1] == LA_IFrame;
        if (hold && n > q && !previousIntra) {
            n = q;
            fractionalQp = static_cast<float>(q);
        } else if (n > q) {
            n = q + 1;
            fractionalQp = static_cast<float>(q + 1);
        }
        currentQp = std::min(cap, std::max(minQp, n));
    }
    clampRunningQp();
}

int LA_RateControlEstimator::getBestQuantizer() {
    if (refCount == 2) smoothedRatio = lastRatio;
    else smoothedRatio = (smoothedRatio + lastRatio) / 2.0;
    if (predictedLengths && refLengths) predictedLengths[0] = static_cast<int>(smoothedRatio * refLengths[0]);
    return currentQp;
}

float LA_RateControlEstimator::computeCost(unsigned long count, float) {
    if (count == 0) return 0.0f;
    double smooth = 0.0, s = 0.0;
    for (unsigned long i = 1; i <= count; ++i) {
        const double step = qpCandidates[i - 1] - qpCandidates[i];
        smooth += step * step;
        s += lengthModel.estimate(qpCandidates[i], cpxWindow[i], typeWindow[i], invArea);
    }
    smooth /= static_cast<double>(count);
    const double rate = s < 1.3 * windowBpp ? 10.0 * std::fabs(s - windowBpp) / windowBpp : 1000.0;
    return static_cast<float>(smooth + rate);
}

void LA_RateControlEstimator::computeLengthQi(unsigned long depth, unsigned long count, float* bestCost, float x) {
    if (count >= static_cast<unsigned long>(m_nbSamples)) count = static_cast<unsigned long>(m_nbSamples - 1);
    if (depth == 0) depth = 1;
    if (depth > count) {
        const float cost = computeCost(count, x);
        if (cost < *bestCost) {
            *bestCost = cost;
            for (unsigned long i = 1; i <= count; ++i) qpWindow[i] = qpCandidates[i];
        }
        return;
    }
    for (int delta = -1; delta <= 1; ++delta) {
        const int q = qpCandidates[depth - 1] + delta;
        if (q > 1 && q < 50) {
            qpCandidates[depth] = q;
            computeLengthQi(depth + 1, count, bestCost, x);
        }
    }
}

LA_Error LA_RateControlEstimator::initDoubleEncoding() {
    m_exports = LA_GetReferenceEncoderExports();
    resizeBuffer = PI_Malloc_8u(kCifBytes);
    if (!resizeBuffer) return LA_MemErr;
    if (!m_exports || m_exports->create(&refEncoder) != 0 || !refEncoder) {
        // The console's batch protocol owns standard output.
        OS_LogError("INFO_LA", kFile, __LINE__, "Unable to create KV\n");
        refEncoder = nullptr;
        return LA_EncoderErr;
    }
    KV_EncodingParams& p = refParams;
    std::memset(&p, 0, sizeof p);
    p.width = kCifWidth;
    p.height = kCifHeight;
    p.frameRate = 25.0f;
    p.timeScale = 1000;
    p.frameDuration = 40;
    p.rateControlMode = 0;
    p.qcStep = 30;
    p.bitRate = 0;
    p.vbvSize = 1;
    p.maxQuantizer = 30;
    p.minQuantizer = 30;
    p.keyFramePeriod = 25;
    p.maxIdrPeriod = 25;
    p.minIdrPeriod = 1;
    p.cutDetection = 1;
    p.lookAhead = 1;
    p.lookAheadMotionEstimation = 0;
    p.lookAheadRateControl = 1;
    p.lookAheadMotionVectors = 1;
    p.lookAheadDownSamplingWidth = 2;
    p.lookAheadDownSamplingHeight = 2;
    p.lookAheadNbSubBlock = 2;
    p.lookAheadRcSamples = 1;
    p.doubleEncoding = 0;
    p.encodingSpeed = 2;
    p.searchRange = 64;
    p.useInterSearch8x8 = 1;
    p.numRefFrames = 1;
    p.interlaceType = 0;
    p.entropyCodingMode = 1;
    p.sliceMode = 1;
    p.numSlices = 1;
    p.profileRequest = 3;
    p.levelRequest = 15;
    if (m_exports->setEncodingParams(refEncoder, &refParams) != 0 || m_exports->setPreviewMode(refEncoder, 0) != 0 ||
        m_exports->setEncodingMode(refEncoder, 0) != 0) {
        return LA_EncoderErr;
    }
    refInput.timestamp = 0;
    refInput.data = static_cast<uint8_t*>(std::calloc(kCifBytes, 1));
    refOutput.auParams = static_cast<KV_AUParams*>(std::calloc(1, sizeof(KV_AUParams)));
    refLengths = zeroed<int>(m_nbSamples);
    predictedLengths = zeroed<int>(m_nbSamples);
    correctedLengths = zeroed<int>(m_nbSamples);
    if (!refInput.data || !refOutput.auParams || !refLengths || !predictedLengths || !correctedLengths)
        return LA_MemErr;
    refCount = 0;
    return LA_NoErr;
}

void LA_RateControlEstimator::measureReference(LA_FieldImage* picture) {
    const int w = static_cast<int>(picture->m_width), h = static_cast<int>(picture->m_height);
    const int pitch = static_cast<int>(picture->m_pitchE);
    uint8_t* y = resizeBuffer;
    uint8_t* u = y + kCifWidth * kCifHeight;
    uint8_t* v = u + kCifWidth * kCifHeight / 4;
    PI_ResizeAreaAverage_8u(picture->m_Ydata, w, h, pitch, y, kCifWidth, kCifHeight, kCifWidth);
    if (picture->m_Udata && picture->m_Vdata) {
        PI_ResizeAreaAverage_8u(picture->m_Udata, w / 2, h / 2, pitch / 2, u, kCifWidth / 2, kCifHeight / 2,
                                kCifWidth / 2);
        PI_ResizeAreaAverage_8u(picture->m_Vdata, w / 2, h / 2, pitch / 2, v, kCifWidth / 2, kCifHeight / 2,
                                kCifWidth / 2);
    } else {
        std::memset(u, 128, kCifWidth * kCifHeight / 2);
    }
    std::memcpy(refInput.data, resizeBuffer, kCifBytes);
    refInput.timestamp += 40;
    if (m_exports->encodeFrame(refEncoder, &refInput, &refOutput) != 0) return;  // nothing was coded
    if (m_exports->getBitstream(refEncoder, &refOutput) != 0) {
        OS_Assert(kFile, __LINE__, "KV_err == KV_NoErr");
        return;
    }
    const KV_AUParams& unit = refOutput.auParams[0];
    if (unit.frameType == 0) {
        refCount = 0;
        refLengths[0] = 1;
    } else {
        ++refCount;
        refLengths[0] = static_cast<int>(unit.length);
    }
}
