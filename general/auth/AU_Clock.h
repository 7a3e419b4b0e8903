#ifndef AU_CLOCK_H
#define AU_CLOCK_H

#include <stdint.h>

// A millisecond clock the live RTP output follows (the engine clock, or a
// wall clock of its own).
class AU_Clock {
public:
    virtual ~AU_Clock() = default;
    virtual int64_t getClockTime() = 0;
};

#endif
