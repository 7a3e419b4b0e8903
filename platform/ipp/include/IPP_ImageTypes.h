/* Types and status codes shared by the image-primitive stand-ins. */
#ifndef IPP_IMAGETYPES_H
#define IPP_IMAGETYPES_H

#include <stdint.h>

typedef uint8_t Ipp8u;
typedef int IppStatus;

typedef struct
{
    int width;
    int height;
} IppiSize;

typedef struct
{
    int x;
    int y;
    int width;
    int height;
} IppiRect;

#define ippStsNoErr 0
#define ippStsSizeErr (-6)
#define ippStsNullPtrErr (-8)
#define ippStsResizeFactorErr (-23)
#define ippStsInterpolationErr (-22)

#endif /* IPP_IMAGETYPES_H */
