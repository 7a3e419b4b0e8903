// The library's one export and its load and unload hooks.
#include <new>

#include "CFK_SimpleOutputSession.h"
#include "OS_Time.h"

#define SCR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The OS layer linked into this library keeps its own configuration and
// log state; it finds its module (dladdr) from an address inside it.
__attribute__((constructor)) void scribonLoad()
{
    OS_Init(reinterpret_cast<void*>(&scribonLoad));
}

__attribute__((destructor)) void scribonUnload()
{
    OS_Deinit();
}

}  // namespace

// One contract, two names: the IPv4-only build (AU_RTP_IPV4) exports V4.
#if AU_RTP_IPV4
SCR_EXPORT IFK_OutputSession* createScribonV4(IFK_ComponentFactory* owner, IFK_Properties* properties,
                                               IFK_Clock* clock, int* result)
#else
SCR_EXPORT IFK_OutputSession* createScribonV6(IFK_ComponentFactory* owner, IFK_Properties* properties,
                                               IFK_Clock* clock, int* result)
#endif
{
    OS_Error status = OS_ERR_NONE;
    CFK_SimpleOutputSession* session = new (std::nothrow) CFK_SimpleOutputSession(owner, properties, clock, &status);
    if (!session)
        return nullptr;
    if (result)
        *result = int(status);
    return session;
}
