/* Run-time binding of the H.264 library. */
#include "ENC_H264DynamicLoad.h"

#include "OS_Library.h"
#include "OS_Log.h"

std::mutex g_kvBindingMutex;
bool g_kvBound = false;
ENC_KVEntryPoints g_kv = {};

namespace {

/* Table order is the order of resolution. */
const char* const kNames[] = {"KV_PC_create",           "KV_PC_destroy",         "KV_PC_getReconstructed",
                              "KV_PC_setPreviewMode",   "KV_PC_setEncodingMode", "KV_PC_setEncodingParams",
                              "KV_PC_encodeFrame",      "KV_PC_createMMFHeader", "KV_PC_deleteMMFHeader",
                              "KV_PC_getLastError",     "KV_PC_getErrorMessage", "KV_PC_getVersion",
                              "KV_PC_getBitstream"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) * sizeof(void*) == sizeof(ENC_KVEntryPoints),
              "one pointer per name");

} // namespace

OS_Error ENC_H264DynamicLoad(const char* libraryName)
{
    OS_Library library = nullptr;
    if (OS_LibraryLoad(libraryName, &library) != 0 || !library)
        return 1006;
    OS_LogInfo("KVLOAD", __FILE__, __LINE__, "dynamically linked KV dll [%s]", libraryName);
    void** slots = reinterpret_cast<void**>(&g_kv);
    for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
        void* address = nullptr;
        if (OS_LibraryGetProcAddress(library, kNames[i], &address) != 0)
            address = nullptr;
        slots[i] = address;
    }
    return 0;
}
