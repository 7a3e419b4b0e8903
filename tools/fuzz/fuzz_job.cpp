/* Job files: the bytes are loaded as a job file on disk is (a local file,
 * validated against the schema); a job that loads is saved to memory and
 * loaded again, and must load: saving may not lose what was read. A job
 * that loads then goes where a program takes it: every part is read, it is
 * copied and the copy saved, and the checks of loading and of the session's
 * build run over it. The job objects live for the whole run, as a program's
 * do: their parsers read the schema once, and every load starts from a reset
 * job. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <xercesc/util/PlatformUtils.hpp>

#include "CFK_ErrorList.h"
#include "CFK_Properties.h"
#include "CQN_ExportTypeList.h"
#include "CQN_Job.h"
#include "CQN_JobChecker.h"
#include "FZ_Scratch.h"
#include "IFK_ComponentFactory.h"

namespace {

/* The saved text of a job, terminated; aborts when a loaded job cannot be
 * saved (a job that was read must be writable). */
std::vector<char> savedText(IQN_Job* job)
{
    std::vector<char> saved(1 << 16);
    uint32_t length = 0;
    OS_Error result = job->save(static_cast<uint32_t>(saved.size()), saved.data(), &length);
    if (result != 0 && length > saved.size()) {
        saved.resize(length);
        result = job->save(static_cast<uint32_t>(saved.size()), saved.data(), &length);
    }
    if (result != 0) {
        fprintf(stderr, "a loaded job could not be saved: 0x%X\n", static_cast<unsigned>(result));
        abort();
    }
    saved.resize(length);
    saved.push_back('\0');
    return saved;
}

/* Every part of the job, as the session's build reads them. */
void readParts(IQN_Job* job, IFK_Properties* bag)
{
    OS_Error (IQN_Job::*const getters[])(IFK_Properties*) = {
        &IQN_Job::getJobAttributes,  &IQN_Job::getClipInformation,   &IQN_Job::getInput,
        &IQN_Job::getVideoPreFilters, &IQN_Job::getAudioPreFilters,  &IQN_Job::getFileOutput,
        &IQN_Job::getBroadcastOutput, &IQN_Job::getEncodingParameters, &IQN_Job::getExportSettings,
    };
    for (auto getter : getters) {
        bag->clear();
        (job->*getter)(bag);
    }
    int32_t flag = 0;
    job->isCapture(&flag);
    job->hasFileOutput(&flag);
    job->hasBroadcastOutput(&flag);
    int32_t count = 0;
    job->getAudienceCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        IQN_Audience* audience = nullptr;
        if (job->getAudience(i, &audience) != 0 || !audience)
            continue;
        bag->clear();
        audience->getProperties(bag);
        bag->clear();
        audience->getVideoEncoder(bag);
        bag->clear();
        audience->getAudioEncoder(bag);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static IFK_ComponentFactory* factory = [] {
        XERCES_CPP_NAMESPACE::XMLPlatformUtils::Initialize();
        IFK_FactoryHandle* handle = FK_CreateComponentFactory();
        void* f = nullptr;
        handle->QueryInterface(IID_IFK_ComponentFactory, &f);
        handle->Release();
        return static_cast<IFK_ComponentFactory*>(f);
    }();
    static CQN_ExportTypeList* types = [] {
        CQN_ExportTypeList* list = new CQN_ExportTypeList();
        list->AddRef();
        return list;
    }();

    static IQN_Job* job = [] {
        IQN_Job* made = new CQN_Job(factory, types);
        made->AddRef();
        return made;
    }();
    static IQN_Job* again = [] {
        IQN_Job* made = new CQN_Job(factory, types);
        made->AddRef();
        return made;
    }();
    static IFK_ErrorList* errors = [] {
        OS_Error made = 0;
        IFK_ErrorList* list = new CFK_ErrorList(factory, &made);
        list->AddRef();
        return list;
    }();
    static IFK_Properties* bag = [] {
        IFK_Properties* made = new CFK_Properties();
        made->AddRef();
        return made;
    }();

    const std::string path = FZ_WriteScratchFile("job.xml", data, size);
    if (path.empty())
        return 0;
    if (job->loadFromFile(path.c_str()) == 0) {
        std::vector<char> saved = savedText(job);
        if (again->loadFromBuffer(saved.data()) != 0) {
            fprintf(stderr, "a saved job does not load: %s\n%s\n", again->getLastParseMessage(), saved.data());
            abort();
        }
        readParts(job, bag);
        if (IQN_Job* copy = job->clone()) {
            copy->AddRef();
            savedText(copy);
            copy->Release();
        }
        errors->clear();
        CQN_JobChecker checker(factory, errors);
        if (checker.check(job) == 0) {
            checker.checkEncoding(job, 176, 144, 15.0);
            checker.checkInputs(job, 176, 144);
        }
    }
    FZ_RemoveScratchFile(path);
    return 0;
}
