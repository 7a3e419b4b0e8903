/* Test-only settings of the partner-SDK wrapper. */
#include "QN_BexaTesting.h"

#include "QN_BexaMediaSinkEncoderImpl.h"

void QN_BexaSetTestSdkFolder(const char* folder, int32_t stepMs, int32_t errorTextLimitMs, int32_t waitLimitMs)
{
    QN_BexaTestSettings& s = QN_BexaSettings();
    s.sdkFolder = folder ? folder : "";
    if (!s.sdkFolder.empty() && s.sdkFolder.back() != '/')
        s.sdkFolder += '/';
    s.stepMs = stepMs > 0 ? stepMs : 1000;
    s.errorTextLimitMs = errorTextLimitMs > 0 ? errorTextLimitMs : 10000;
    s.waitLimitMs = waitLimitMs > 0 ? waitLimitMs : 120000;
}
