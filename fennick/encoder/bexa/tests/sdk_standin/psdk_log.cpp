// The stand-in's log library (Qz/tools/liblog.so).
#include "partner_sdk_abi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" PSDK_Result psdk_LogSystem(int create, PSDK_LogSystem** logSystem);

EXPORT PSDK_Result TQXGetLogSystemInterface(PSDK_LogSystem** logSystem)
{
    return psdk_LogSystem(0, logSystem);
}

EXPORT PSDK_Result TQXCreateLogSystem(PSDK_LogSystem** logSystem)
{
    return psdk_LogSystem(1, logSystem);
}
