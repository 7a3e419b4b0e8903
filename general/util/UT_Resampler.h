/* Polyphase resampler of one audio channel: a windowed-sinc filter bank
 * of up to 2 x 320 + 1 fractional phases. */
#ifndef UT_RESAMPLER_H
#define UT_RESAMPLER_H

#include <stdint.h>

#include "OS_Error.h"

class UT_Resampler
{
public:
    /* Copy mode until init builds tables. */
    UT_Resampler() = default;
    UT_Resampler(const UT_Resampler&) = delete;
    UT_Resampler& operator=(const UT_Resampler&) = delete;
    ~UT_Resampler();

    /* Frees earlier tables and designs the filters for the two rates
     * (truncated to integers); equal rates build nothing and copy.
     * 0, or 1001 when memory runs out (copy mode then). */
    OS_Error init(float inputRate, float outputRate);
    /* Converts one block of n samples into y. Every call consumes its
     * whole block: what the filter cannot reach yet stays in the history
     * and the position carry for the next call. y must hold
     * maxOutputCount(n) floats. */
    void process(const float* x, int32_t n, float* y, int32_t* outCount);
    /* The same, returning the output count. */
    int32_t process(const float* x, int32_t n, float* y);
    /* Frees history and filters and clears the carry (copy mode). */
    void freeTables();

    /* Upper bound of the outputs of one call with n inputs. */
    int32_t maxOutputCount(int32_t n) const;

    int32_t inputRate() const { return m_inputRate; }
    int32_t outputRate() const { return m_outputRate; }
    int32_t phaseCount() const { return m_phaseCount; }
    float step() const { return m_step; }
    float cutoff() const { return m_cutoff; }
    bool integerRatio() const { return m_integerRatio; }
    int32_t order() const { return m_order; }
    bool copyMode() const { return m_filters == nullptr; }
    /* Filter j (0 .. 2M) with order + 1 taps, or null in copy mode. */
    const float* filter(int32_t j) const;

private:
    int32_t m_inputRate = 0;
    int32_t m_outputRate = 0;
    int32_t m_phaseCount = 0;
    float m_step = 1.0f;
    float m_cutoff = 1.0f;
    bool m_integerRatio = false;
    int32_t m_order = 0;
    /* The last order + 1 inputs of the previous block. */
    float* m_history = nullptr;
    /* 2M + 1 filters of order + 1 taps each. */
    float* m_filters = nullptr;
    /* Minus the input position of the next output, relative to the start
     * of the next block. */
    double m_carry = 0.0;
};

#endif /* UT_RESAMPLER_H */
