/* Stand-ins for the image primitives the crop and scale filters call:
 * packed 3-channel 8-bit copy and resize. Each picks its plain or SSE2
 * kernel at every call from the processor features; both give the same
 * bytes. */
#ifndef IPP_IMAGERESIZE_H
#define IPP_IMAGERESIZE_H

#include "IPP_ImageTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Interpolation codes of ippiResize_8u_C3R. */
#define IPPI_INTER_CUBIC 4
#define IPPI_INTER_SUPER 8

/* Copies roiSize.height rows of 3 x roiSize.width bytes. ippStsNoErr, or
 * ippStsNullPtrErr / ippStsSizeErr. */
IppStatus ippiCopy_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);

/* Resizes the srcRoi part of the source into dstRoiSize. Super
 * (IPPI_INTER_SUPER, neither factor above 1): each output pixel is the
 * coverage-weighted mean of the input area it covers. Cubic
 * (IPPI_INTER_CUBIC): Keys convolution with a = -0.5, pixel centres
 * aligned, edge pixels repeated. Rounded and clamped to 0..255.
 * ippStsNoErr, ippStsNullPtrErr, ippStsSizeErr, ippStsResizeFactorErr or
 * ippStsInterpolationErr. */
IppStatus ippiResize_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation);

#ifdef __cplusplus
}
#endif

#endif /* IPP_IMAGERESIZE_H */
