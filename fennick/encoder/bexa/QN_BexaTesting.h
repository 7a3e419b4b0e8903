/* Test-only settings of the partner-SDK wrapper. */
#ifndef QN_BEXATESTING_H
#define QN_BEXATESTING_H

#include <stdint.h>

/* The SDK folder (its final '/' added when missing; null or "" restores the
 * program's folder), the polling step, the error-text wait and the limit of
 * every other wait, in milliseconds. */
void QN_BexaSetTestSdkFolder(const char* folder, int32_t stepMs, int32_t errorTextLimitMs, int32_t waitLimitMs);

#endif /* QN_BEXATESTING_H */
