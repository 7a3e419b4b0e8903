/* Harness of the encoder filter tests: a real factory and bags, counted
 * receivers (from the transform tests) and a statistics target that counts
 * announcements and may read the statistics at once. */
#ifndef ENC_TESTHARNESS_H
#define ENC_TESTHARNESS_H

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "CFK_MediaSample.h"
#include "ENC_EncoderFilter.h"
#include "IFK_ComponentFactory.h"
#include "OS_Config.h"
#include "TX_TestFakes.h"

inline IFK_ComponentFactory* encMakeFactory()
{
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* f = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &f);
    handle->Release();
    return static_cast<IFK_ComponentFactory*>(f);
}

inline IFK_Properties* encMakeBag(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    for (const auto& e : entries)
        bag->setText(e.first, e.second);
    return bag;
}

/* Log lines go to standard output, where the tests capture them. */
inline const bool g_encLogToStdout = (OS_ConfigSet("log.output", "stdout"), true);

class CountingTarget : public IFK_StatisticsTarget
{
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    OS_Error refresh(IFK_Unknown* object) override
    {
        ++calls;
        lastObject = object;
        if (readStatistics) {
            CFK_Properties bag;
            bag.AddRef();
            static_cast<IFK_EncoderStatistics*>(object)->GetStatistics(&bag);
        }
        return 0;
    }
    int32_t refs = 0;
    int calls = 0;
    bool readStatistics = false;
    IFK_Unknown* lastObject = nullptr;
};

/* A test sample backed by its own bytes. */
inline IFK_MediaSample* encMakeSample(const void* data, uint32_t size, int64_t time, uint32_t flags = 0)
{
    CountingSample* s = makeSample(size, time);
    if (size)
        memcpy(s->getData(), data, size);
    if (flags)
        s->setFlags(flags, 1);
    return s;
}

#endif /* ENC_TESTHARNESS_H */
