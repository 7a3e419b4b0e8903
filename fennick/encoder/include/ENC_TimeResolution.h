/* The time resolution both video encoder filters derive from the input
 * frame rate. */
#ifndef ENC_TIMERESOLUTION_H
#define ENC_TIMERESOLUTION_H

#include <stdint.h>

struct ENC_TimeResolution
{
    int32_t resolution;      /* ticks per second */
    int32_t ticksPerPicture; /* 16 bits */
};

/* Picks the row for frameRate (exclusive bounds, tried in order) and logs
 * the choice and the two numbers. */
ENC_TimeResolution ENC_ChooseTimeResolution(double frameRate);

#endif /* ENC_TIMERESOLUTION_H */
