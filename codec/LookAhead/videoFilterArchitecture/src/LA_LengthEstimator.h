// Coded-length model of a picture from its QP and complexity (fixed tables
// over QP 15..40), the least-squares fit through which one QP can be refit,
// and a growable sample set with its moments.
#pragma once

class LA_LengthEstimator {
public:
    LA_LengthEstimator();
    virtual ~LA_LengthEstimator();
    LA_LengthEstimator(const LA_LengthEstimator&) = delete;
    LA_LengthEstimator& operator=(const LA_LengthEstimator&) = delete;

    // Model length; 0.0 outside QP 15..40. Selector 1: power law of the
    // progressive tables, anything else: exponential law of the interlaced.
    double estimate(int qp, float complexity, int selector, float scale) const;
    // Records bitsPerPixel * qp^2 / complexity for the type; true.
    bool update(float bitsPerPixel, int qp, float complexity, int type);
    // Refits one QP from its samples; false below the minimum sample count.
    bool updateModel(int qp);
    bool removeOutlier(int qp, double value);
    void initParameters(int, int, double*, double*, int) {}

    static constexpr int kQpCount = 50;
    float coefficients[2];
    double* xSamples[kQpCount];
    double* ySamples[kQpCount];
    int sampleCount[kQpCount];
    double slope[kQpCount];
    double intercept[kQpCount];
    double residualRms[kQpCount];
    int minSamples;
    int lastQp;
};

// Ordinary least squares for y = intercept + slope * x with the variances of
// the coefficients; n >= 3 for the variances.
void solve(const double* x, const double* y, unsigned n, double* intercept, double* slope, double* varIntercept,
           double* covariance, double* varSlope, double* rss);

class LA_statisticsValue {
public:
    explicit LA_statisticsValue(int n);
    virtual ~LA_statisticsValue();
    LA_statisticsValue(const LA_statisticsValue&) = delete;
    LA_statisticsValue& operator=(const LA_statisticsValue&) = delete;

    void addValue(float v);
    float getMean() const;    // -1.0 when empty
    float getStdDev() const;  // -1.0 with fewer than 2 values
    void reset();

    float* values;
    int count;
    int capacity;
    float maximum;
    float minimum;
};

// The four model tables, indexed by QP (zero outside 15..40).
extern const double A_progressif[52];
extern const double B_progressif[52];
extern const int A_interlaced[52];
extern const double B_interlaced[50];
