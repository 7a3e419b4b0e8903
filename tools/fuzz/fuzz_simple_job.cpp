/* The simple encoding-job file: the bytes are parsed as the file's text;
 * a document that parses is written out and parsed again, and must read
 * back to the same text. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "CFK_EncodingJob.h"
#include "FK_ComponentRegistry.h"

namespace {

std::string writeOut(IFK_EncodingJob* job)
{
    std::vector<char> buffer(1 << 20);
    uint32_t length = 0;
    job->write(buffer.data(), static_cast<uint32_t>(buffer.size()), &length);
    return std::string(buffer.data(), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static IFK_ComponentFactory* factory = [] {
        FK_RegisterEncodingJob();
        IFK_FactoryHandle* handle = FK_CreateComponentFactory();
        void* f = nullptr;
        handle->QueryInterface(IID_IFK_ComponentFactory, &f);
        handle->Release();
        return static_cast<IFK_ComponentFactory*>(f);
    }();

    IFK_EncodingJob* job = new CFK_EncodingJob(factory);
    job->AddRef();
    if (job->parse(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) == 0) {
        for (int32_t i = 0; i < job->getInputCount(); ++i) {
            IFK_Properties* bag = nullptr;
            if (job->getInput(i, &bag) && bag)
                bag->Release();
        }
        for (int32_t i = 0; i < job->getOutputCount(); ++i) {
            IFK_Properties* bag = nullptr;
            if (job->getOutput(i, &bag) && bag)
                bag->Release();
        }
        for (int32_t i = 0; i < job->getGroupListCount(); ++i) {
            IFK_Properties* bag = nullptr;
            if (job->findGroup(i, "video", &bag) == 1 && bag)
                bag->Release();
        }
        const std::string text = writeOut(job);
        IFK_EncodingJob* again = new CFK_EncodingJob(factory);
        again->AddRef();
        if (again->parse(text.data(), static_cast<uint32_t>(text.size())) != 0 || writeOut(again) != text) {
            fprintf(stderr, "a written job does not read back:\n%s\n", text.c_str());
            abort();
        }
        again->Release();
    }
    job->Release();
    return 0;
}
