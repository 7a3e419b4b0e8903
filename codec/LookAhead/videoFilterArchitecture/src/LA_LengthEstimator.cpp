#include "LA_LengthEstimator.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OS_Log.h"

namespace {
constexpr const char* kFile = "codec/LookAhead/videoFilterArchitecture/src/LA_RateControlEstimator";
}

// Measured fits of coded bytes against complexity, one per QP 15..40.
const double A_progressif[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0.1862, 0.0738, 0.0326, 0.0113, 0.0050, 0.0020, 0.0009, 0.0004, 0.0002, 0.00009, 0.00005, 0.00002, 0.00002,
    0.000008, 0.000005, 0.000004, 0.000004, 0.000003, 0.000003, 0.000004, 0.000005, 0.000006, 0.00004, 0.0002,
    0.00001, 0.00002,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const double B_progressif[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1.9557, 2.0769, 2.1794, 2.3178, 2.4228, 2.5373, 2.6437, 2.7390, 2.8269, 2.9269, 2.9855, 3.0773, 3.1088,
    3.1923, 3.2419, 3.2460, 3.2197, 3.2430, 3.2089, 3.1573, 3.1057, 3.0516, 2.7400, 2.4555, 2.8547, 2.7832,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const int A_interlaced[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    18000, 15000, 10000, 10000, 8500, 6500, 5500, 3500, 3500, 2500, 2200, 2000, 1400,
    1300, 1100, 800, 700, 500, 400, 350, 280, 200, 170, 100, 80, 65,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const double B_interlaced[50] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0.0020, 0.0021, 0.0024, 0.0023, 0.0024, 0.0026, 0.0026, 0.0030, 0.0029, 0.0031, 0.0031, 0.0031, 0.0032,
    0.0033, 0.0033, 0.0035, 0.0036, 0.0037, 0.0038, 0.0038, 0.0039, 0.0041, 0.0041, 0.0044, 0.0045, 0.0045,
    0, 0, 0, 0, 0, 0, 0, 0, 0};

LA_LengthEstimator::LA_LengthEstimator() {
    coefficients[0] = coefficients[1] = 0.0f;
    for (int i = 0; i < kQpCount; ++i) {
        xSamples[i] = ySamples[i] = nullptr;
        sampleCount[i] = 0;
        slope[i] = intercept[i] = residualRms[i] = 0.0;
    }
    minSamples = 0;
    lastQp = 0;
}

LA_LengthEstimator::~LA_LengthEstimator() {
    for (int i = 0; i < kQpCount; ++i) {
        std::free(xSamples[i]);
        std::free(ySamples[i]);
    }
}

double LA_LengthEstimator::estimate(int qp, float complexity, int selector, float scale) const {
    if (qp < 15 || qp > 40) return 0.0;
    if (selector == 1) return std::pow(static_cast<double>(complexity), B_progressif[qp]) * A_progressif[qp] * scale;
    return std::exp(B_interlaced[qp] * complexity) * A_interlaced[qp] * scale;
}

bool LA_LengthEstimator::update(float bitsPerPixel, int qp, float complexity, int type) {
    if (type == 0 || type == 1) {
        // A zero complexity leaves the coefficient as it was rather than store
        // an infinity.
        if (complexity != 0.0f)
            coefficients[type] = bitsPerPixel * static_cast<float>(qp) * static_cast<float>(qp) / complexity;
    }
    lastQp = qp;
    return true;
}

bool LA_LengthEstimator::updateModel(int qp) {
    if (qp < 0 || qp >= kQpCount) return false;
    // Nothing fills the per-QP samples, so a QP without samples never refits.
    if (sampleCount[qp] < minSamples || sampleCount[qp] < 3 || !xSamples[qp] || !ySamples[qp]) return false;
    double vi = 0, cov = 0, vs = 0, rss = 0;
    solve(xSamples[qp], ySamples[qp], static_cast<unsigned>(sampleCount[qp]), &intercept[qp], &slope[qp], &vi, &cov,
          &vs, &rss);
    residualRms[qp] = std::sqrt(rss / sampleCount[qp]);
    return true;
}

bool LA_LengthEstimator::removeOutlier(int, double) { return false; }

void solve(const double* x, const double* y, unsigned n, double* intercept, double* slope, double* varIntercept,
           double* covariance, double* varSlope, double* rss) {
    double mx = 0, my = 0;
    for (unsigned i = 0; i < n; ++i) {
        mx += (x[i] - mx) / (i + 1);
        my += (y[i] - my) / (i + 1);
    }
    double sxx = 0, sxy = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double dx = x[i] - mx, dy = y[i] - my;
        sxx += (dx * dx - sxx) / (i + 1);
        sxy += (dy * dx - sxy) / (i + 1);
    }
    *slope = sxy / sxx;
    *intercept = my - mx * *slope;
    double r = 0;
    for (unsigned i = 0; i < n; ++i) {
        const double d = y[i] - my - *slope * (x[i] - mx);
        r += d * d;
    }
    *rss = r;
    const double s2 = n > 2 ? r / (n - 2) : 0.0;
    *varIntercept = (mx * mx / sxx + 1.0) * (1.0 / n) * s2;
    *varSlope = s2 / (sxx * n);
    *covariance = -mx * s2 / (sxx * n);
}

LA_statisticsValue::LA_statisticsValue(int n) : values(nullptr), count(0), capacity(0) {
    if (n <= 0) {
        OS_Assert(kFile, __LINE__, "n>0");
        n = 1;
    }
    values = static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
    capacity = values ? n : 0;
    maximum = FLT_MIN;
    minimum = FLT_MAX;
}

LA_statisticsValue::~LA_statisticsValue() {
    reset();
    std::free(values);
}

void LA_statisticsValue::addValue(float v) {
    if (count >= capacity) {
        const int grown = capacity > 0 ? capacity * 2 : 1;
        auto* bigger = static_cast<float*>(std::realloc(values, static_cast<size_t>(grown) * sizeof(float)));
        if (!bigger) return;  // the value is dropped
        values = bigger;
        capacity = grown;
    }
    values[count++] = v;
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
}

float LA_statisticsValue::getMean() const {
    if (count == 0) return -1.0f;
    long double sum = 0;
    for (int i = 0; i < count; ++i) sum += values[i];
    return static_cast<float>(sum / count);
}

float LA_statisticsValue::getStdDev() const {
    if (count < 2) return -1.0f;
    const float mean = getMean();
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const double d = values[i] - mean;
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum / (count - 1)));
}

void LA_statisticsValue::reset() {
    count = 0;
    if (values) std::memset(values, 0, static_cast<size_t>(capacity) * sizeof(float));
    maximum = FLT_MIN;
    minimum = FLT_MAX;
}
