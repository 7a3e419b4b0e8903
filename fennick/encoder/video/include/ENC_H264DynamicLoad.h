/* The H.264 library, bound by name at run time once per process. */
#ifndef ENC_H264DYNAMICLOAD_H
#define ENC_H264DYNAMICLOAD_H

#include <mutex>

#include "KV_PC.h"
#include "OS_Error.h"

/* One pointer per entry-point name, in the order they are resolved. */
struct ENC_KVEntryPoints
{
    int (*create)(KV_Instance* handle);
    int (*destroy)(KV_Instance handle);
    int (*getReconstructed)(KV_Instance handle, KV_ReconstructedYuv* reconstructed);
    int (*setPreviewMode)(KV_Instance handle, int preview);
    int (*setEncodingMode)(KV_Instance handle, int mode);
    int (*setEncodingParams)(KV_Instance handle, KV_EncodingParams* params);
    int (*encodeFrame)(KV_Instance handle, KV_InputFrame* input, KV_OutputParams* output);
    int (*createMMFHeader)(KV_Instance handle, KV_MMFHeader* header);
    int (*deleteMMFHeader)(KV_Instance handle, KV_MMFHeader* header);
    int (*getLastError)(KV_Instance handle); /* not exported: stays null */
    const char* (*getErrorMessage)(int code);
    const char* (*getVersion)(void);
    int (*getBitstream)(KV_Instance handle, KV_OutputParams* output);
};

/* Process-wide binding; the mutex guards the flag and the pointers while
 * a constructor binds. */
extern std::mutex g_kvBindingMutex;
extern bool g_kvBound;
extern ENC_KVEntryPoints g_kv;

/* Loads the named library ("KV_DLL.dll" -> libKV_DLL.so) and resolves the
 * thirteen names; a missing name stays null. 0 when loaded, 1006 when not. */
OS_Error ENC_H264DynamicLoad(const char* libraryName);

#endif /* ENC_H264DYNAMICLOAD_H */
