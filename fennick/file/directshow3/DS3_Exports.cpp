// The library's one export and its load and unload hooks.
#include "FI_DirectShow3FileSource.h"
#include "OS_Time.h"

#include <new>

#define DS3_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The OS layer linked into this library keeps its own configuration and
// log state, found (dladdr) from an address inside the library.
__attribute__((constructor)) void dsvane3Load()
{
    OS_Init(reinterpret_cast<void*>(&dsvane3Load));
}

__attribute__((destructor)) void dsvane3Unload()
{
    OS_Deinit();
}

} // namespace

DS3_EXPORT IFK_Source* createDirectShow3FileSource(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                                   int* result)
{
    return new (std::nothrow) dsvane3::FI_DirectShow3FileSource(factory, properties, result);
}
