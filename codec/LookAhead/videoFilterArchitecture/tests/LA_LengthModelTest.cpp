// Length model tables and laws, the least-squares fit and the statistics set.
#include <gtest/gtest.h>

#include <cmath>

#include "LA_LengthEstimator.h"

namespace {

// The model tables as measured, QP 15..40: A and B of the progressive power
// law, A and B of the interlaced exponential law.
struct Row { int qp; double aP, bP; int aI; double bI; };
const Row kTable[] = {
    {15, 0.1862, 1.9557, 18000, 0.0020}, {16, 0.0738, 2.0769, 15000, 0.0021}, {17, 0.0326, 2.1794, 10000, 0.0024},
    {18, 0.0113, 2.3178, 10000, 0.0023}, {19, 0.0050, 2.4228, 8500, 0.0024},  {20, 0.0020, 2.5373, 6500, 0.0026},
    {21, 0.0009, 2.6437, 5500, 0.0026},  {22, 0.0004, 2.7390, 3500, 0.0030},  {23, 0.0002, 2.8269, 3500, 0.0029},
    {24, 0.00009, 2.9269, 2500, 0.0031}, {25, 0.00005, 2.9855, 2200, 0.0031}, {26, 0.00002, 3.0773, 2000, 0.0031},
    {27, 0.00002, 3.1088, 1400, 0.0032}, {28, 0.000008, 3.1923, 1300, 0.0033}, {29, 0.000005, 3.2419, 1100, 0.0033},
    {30, 0.000004, 3.2460, 800, 0.0035}, {31, 0.000004, 3.2197, 700, 0.0036}, {32, 0.000003, 3.2430, 500, 0.0037},
    {33, 0.000003, 3.2089, 400, 0.0038}, {34, 0.000004, 3.1573, 350, 0.0038}, {35, 0.000005, 3.1057, 280, 0.0039},
    {36, 0.000006, 3.0516, 200, 0.0041}, {37, 0.00004, 2.7400, 170, 0.0041},  {38, 0.0002, 2.4555, 100, 0.0044},
    {39, 0.00001, 2.8547, 80, 0.0045},   {40, 0.00002, 2.7832, 65, 0.0045},
};

TEST(LA_LengthEstimator, TablesValueByValue) {
    for (int qp = 0; qp < 52; ++qp) {
        const Row* row = nullptr;
        for (const Row& r : kTable)
            if (r.qp == qp) row = &r;
        EXPECT_EQ(A_progressif[qp], row ? row->aP : 0.0) << qp;
        EXPECT_EQ(B_progressif[qp], row ? row->bP : 0.0) << qp;
        EXPECT_EQ(A_interlaced[qp], row ? row->aI : 0) << qp;
        if (qp < 50) EXPECT_EQ(B_interlaced[qp], row ? row->bI : 0.0) << qp;
    }
}

TEST(LA_LengthEstimator, LawsAndRange) {
    LA_LengthEstimator m;
    for (int sel : {0, 1}) {
        EXPECT_EQ(m.estimate(14, 100.0f, sel, 1.0f), 0.0);
        EXPECT_EQ(m.estimate(41, 100.0f, sel, 1.0f), 0.0);
    }
    EXPECT_EQ(m.estimate(30, 0.0f, 0, 1.0f), 800.0);
    for (float c : {1.0f, 17.5f, 1234.0f})
        EXPECT_NEAR(m.estimate(30, c, 1, 1.0f), 0.000004 * std::pow(c, 3.2460), 1e-12 * std::pow(c, 3.2460)) << c;
    EXPECT_NEAR(m.estimate(20, 100.0f, 0, 0.5f), std::exp(0.0026 * 100) * 6500 * 0.5, 1e-9);
    EXPECT_TRUE(m.update(0.25f, 30, 900.0f, 1));
    EXPECT_FLOAT_EQ(m.coefficients[1], 0.25f * 900.0f / 900.0f);
    EXPECT_EQ(m.lastQp, 30);
    EXPECT_FALSE(m.updateModel(30)) << "no samples are collected";
    EXPECT_FALSE(m.removeOutlier(30, 1.0));
}

TEST(LA_LengthEstimator, LeastSquaresLine) {
    const double x[] = {0, 1, 2}, y[] = {1, 3, 5};
    double a = 0, b = 0, va = -1, cov = -1, vb = -1, rss = -1;
    solve(x, y, 3, &a, &b, &va, &cov, &vb, &rss);
    EXPECT_DOUBLE_EQ(b, 2.0);
    EXPECT_DOUBLE_EQ(a, 1.0);
    EXPECT_DOUBLE_EQ(rss, 0.0);
    EXPECT_DOUBLE_EQ(va, 0.0);
    const double y2[] = {1, 4, 5, 9};
    const double x2[] = {0, 1, 2, 3};
    solve(x2, y2, 4, &a, &b, &va, &cov, &vb, &rss);
    EXPECT_NEAR(b, 2.5, 1e-12);
    EXPECT_NEAR(a, 1.0, 1e-12);
    EXPECT_NEAR(rss, 1.5, 1e-12);
    // s^2 = rss / 2 = 0.75, Sxx (mean) = 1.25, mean x = 1.5
    EXPECT_NEAR(vb, 0.15, 1e-12);
    EXPECT_NEAR(cov, -0.225, 1e-12);
    EXPECT_NEAR(va, 0.525, 1e-12);
}

TEST(LA_statisticsValue, GrowsAndMeasures) {
    LA_statisticsValue s(1);
    EXPECT_EQ(s.getMean(), -1.0f);
    EXPECT_EQ(s.getStdDev(), -1.0f);
    const int capacities[] = {1, 2, 4, 4, 8};
    for (int i = 0; i < 5; ++i) {
        s.addValue(static_cast<float>(i + 1));
        EXPECT_EQ(s.capacity, capacities[i]) << i;
    }
    s.reset();
    EXPECT_EQ(s.count, 0);
    for (float v : {1.0f, 2.0f, 3.0f}) s.addValue(v);
    EXPECT_FLOAT_EQ(s.getMean(), 2.0f);
    EXPECT_FLOAT_EQ(s.getStdDev(), 1.0f);
    EXPECT_EQ(s.minimum, 1.0f);
    EXPECT_EQ(s.maximum, 3.0f);
}

}  // namespace
