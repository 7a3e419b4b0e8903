/* The tests' view of the stub H.264 library: the same loaded module the
 * filter binds, asked through its inspection exports. */
#ifndef ENC_KVSTUBACCESS_H
#define ENC_KVSTUBACCESS_H

#include <string>

#include "ENC_H264VideoEncoder.h"
#include "ENC_TestHarness.h"
#include "KV_PC.h"
#include "OS_Library.h"

struct KVStub
{
    explicit KVStub(const std::string& file)
    {
        OS_Library lib = nullptr;
        if (OS_LibraryLoad(file.c_str(), &lib) != 0)
            return;
        void* p = nullptr;
        OS_LibraryGetProcAddress(lib, "KVStub_calls", &p);
        calls = reinterpret_cast<const char* (*)()>(p);
        OS_LibraryGetProcAddress(lib, "KVStub_reset", &p);
        reset = reinterpret_cast<void (*)()>(p);
        OS_LibraryGetProcAddress(lib, "KVStub_paramsCount", &p);
        paramsCount = reinterpret_cast<int (*)()>(p);
        OS_LibraryGetProcAddress(lib, "KVStub_params", &p);
        params = reinterpret_cast<const KV_EncodingParams* (*)(int)>(p);
        OS_LibraryGetProcAddress(lib, "KVStub_inputTime", &p);
        inputTime = reinterpret_cast<uint32_t (*)(int)>(p);
        OS_LibraryGetProcAddress(lib, "KVStub_mode", &p);
        mode = reinterpret_cast<int (*)(int)>(p);
        OS_LibraryGetProcAddress(lib, "KVStub_setDsiLength", &p);
        setDsiLength = reinterpret_cast<void (*)(uint32_t)>(p);
    }
    const char* (*calls)() = nullptr;
    void (*reset)() = nullptr;
    int (*paramsCount)() = nullptr;
    const KV_EncodingParams* (*params)(int) = nullptr;
    uint32_t (*inputTime)(int) = nullptr;
    int (*mode)(int) = nullptr;
    void (*setDsiLength)(uint32_t) = nullptr;
};

/* An H.264 filter made through the registered constructor. */
inline IFK_Filter* makeH264(IFK_ComponentFactory* factory, IFK_Properties* bag)
{
    OS_Error result = 0;
    IFK_Unknown* made = ENC_H264VideoEncoder::create(factory, bag, &result);
    IFK_Filter* filter = static_cast<IFK_Filter*>(made);
    filter->AddRef();
    return filter;
}

inline IFK_VideoMediaType* makeVideoFormat(int32_t w, int32_t h, int32_t bw, int32_t bh, double fps,
                                          int32_t pixelFormat = 5)
{
    CFK_VideoMediaType* t = new CFK_VideoMediaType();
    t->AddRef();
    t->setWidth(w);
    t->setHeight(h);
    t->setStride(bw);
    t->setPlaneHeight(bh);
    t->setFrameRate(fps);
    t->setPixelFormat(pixelFormat);
    t->setTimeScale(1000);
    return t;
}

#endif /* ENC_KVSTUBACCESS_H */
