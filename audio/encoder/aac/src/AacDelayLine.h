// Delay of a block stream by D samples.
#pragma once

#include <vector>

class AacDelayLine {
public:
    // Block length B and delay D (D <= B).
    void setup(int blockLength, int delay);
    // Replaces the block in place by the D oldest held samples followed by
    // its first B - D samples, and holds its last D samples.
    void push(float* block);

private:
    int blockLength_ = 0;
    int delay_ = 0;
    std::vector<float> held_;
    std::vector<float> scratch_;
};
