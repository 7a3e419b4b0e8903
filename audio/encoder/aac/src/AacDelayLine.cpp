#include "AacDelayLine.h"

#include <algorithm>

void AacDelayLine::setup(int blockLength, int delay)
{
    blockLength_ = blockLength;
    delay_ = std::min(delay, blockLength);
    held_.assign(static_cast<size_t>(delay_), 0.0f);
    scratch_.assign(static_cast<size_t>(blockLength_), 0.0f);
}

void AacDelayLine::push(float* block)
{
    const int b = blockLength_;
    const int d = delay_;
    std::copy(block, block + b, scratch_.begin());
    std::copy(held_.begin(), held_.end(), block);
    std::copy(scratch_.begin(), scratch_.begin() + (b - d), block + d);
    std::copy(scratch_.begin() + (b - d), scratch_.end(), held_.begin());
}
