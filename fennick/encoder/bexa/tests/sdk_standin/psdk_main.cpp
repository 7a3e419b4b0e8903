// The stand-in's main library (Qz/tools/libqzsession.so): its entry points
// forward to the shared recorder.
#include "partner_sdk_abi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" PSDK_Result psdk_SetDLLAccessPath(const char* environment);
extern "C" PSDK_Result psdk_CreateJobFactory(PSDK_JobFactory** factory);

EXPORT PSDK_Result SetDLLAccessPath(const char* environment)
{
    return psdk_SetDLLAccessPath(environment);
}

#ifndef PSDK_STANDIN_NO_FACTORY
EXPORT PSDK_Result TQXCreateXBJobFactory(PSDK_JobFactory** factory)
{
    return psdk_CreateJobFactory(factory);
}
#endif
