// The twelve exported functions. Handles are checked against the set of
// live engines (not a magic number in possibly freed memory).
#include <link.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "KV_EncoderPicturePath.h"
#include "KV_Engine.h"
#include "KV_ErrorCodes.h"
#include "KV_LookAheadFactory.h"
#include "KV_PC.h"
#include "OS_Config.h"
#include "OS_Library.h"
#include "OS_Log.h"
#include "OS_Time.h"
#include "LA_ReferenceEncoder.h"
#include "checkParameters.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_liveEnginesLock;
std::unordered_set<KV_Engine*> g_liveEngines;  // guarded by g_liveEnginesLock

KV_Engine* liveEngine(KV_Instance handle) {
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> lock(g_liveEnginesLock);
    auto* engine = static_cast<KV_Engine*>(handle);
    return g_liveEngines.count(engine) ? engine : nullptr;
}

// The codec-interface module whose folder holds the configuration file.
constexpr const char* kInterfaceModule = "libjq.so";

int findInterfaceModule(struct dl_phdr_info* info, size_t, void* out) {
    const char* path = info->dlpi_name;
    if (!path || !*path) return 0;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    if (std::strcmp(base, kInterfaceModule) != 0) return 0;
    *static_cast<std::string*>(out) = path;
    return 1;
}

// "mpeg4.cfg" beside the codec-interface module when it is loaded, else
// beside the program; an explicit name that takes precedence over
// MPEG4_CONFIG. Nothing is set when the path does not fit 512 bytes.
void initConfigFile() {
    std::string module;
    dl_iterate_phdr(findInterfaceModule, &module);
    if (module.empty()) {
        char program[512];
        if (OS_GetProgramFileName(program, sizeof program) != 0) return;
        module = program;
    }
    const size_t slash = module.rfind('/');
    if (slash == std::string::npos) return;
    const std::string name = module.substr(0, slash + 1) + "mpeg4.cfg";
    if (name.size() + 1 > 512) return;
    OS_SetConfigFileName(name.c_str());
}

std::once_flag g_configOnce;

// Refusals the engine could not survive; one error line names the field.
int refuseRecord(const KV_EncodingParams& p, int checkResult) {
    const char* field = nullptr;
    if (checkResult == 18 || checkResult == 47) field = checkResult == 47 ? "rateControlMode" : "width/height or quantizer bounds";
    else if (p.width == 0 || p.width % 16 != 0) field = "width";
    else if (p.height == 0 || p.height % 16 != 0) field = "height";
    else if (p.interlaceType != 0 && p.height % 32 != 0) field = "height (interlaced)";
    else if (p.numRefFrames == 0) field = "numRefFrames";
    else if (p.lookAhead == 0) field = "lookAhead";
    else if (p.lookAheadRcSamples > 48) field = "lookAheadRcSamples";
    else if (p.timeScale == 0) field = "timeScale";
    else if (p.frameDuration == 0) field = "frameDuration";
    else if (!(p.frameRate > 0.0f) || !std::isfinite(p.frameRate)) field = "frameRate";
    else if (p.rateControlMode != 0 && p.bitRate == 0) field = "bitRate";
    else if (p.rateControlMode != 0 && p.vbvSize == 0) field = "vbvSize";
    else if (p.useSeiMessage && p.bitRate == 0) field = "bitRate (SEI)";
    if (!field) return 0;
    OS_LogError("KV_ENGINE", __FILE__, __LINE__, "KV_PC_setEncodingParams: invalid %s", field);
    return 8;
}

}  // namespace

KV_EXPORT int KV_PC_create(KV_Instance* handle) {
    std::call_once(g_configOnce, initConfigFile);
    if (!handle) return 8;
    auto* engine = new (std::nothrow) KV_Engine(KV_CreateLookAhead);
    if (!engine) {
        *handle = nullptr;
        return 2;
    }
    engine->setPicturePath(KV_CreatePicturePath(engine));
    try {
        std::lock_guard<std::mutex> lock(g_liveEnginesLock);
        g_liveEngines.insert(engine);
    } catch (...) {
        delete engine;
        *handle = nullptr;
        return 2;
    }
    *handle = engine;
    return 0;
}

KV_EXPORT int KV_PC_destroy(KV_Instance handle) {
    KV_Engine* engine = liveEngine(handle);
    if (!engine) return 7;
    {
        std::lock_guard<std::mutex> lock(g_liveEnginesLock);
        g_liveEngines.erase(engine);
    }
    OS_Sleep(1);
    const int result = engine->deInit();
    delete engine;
    return KV_PC_ConvertError(result);
}

KV_EXPORT int KV_PC_setEncodingParams(KV_Instance handle, KV_EncodingParams* params) {
    KV_Engine* engine = liveEngine(handle);
    if (!engine) return 7;
    if (!params) return 8;
    const int checked = checkParameters(params);
    if (refuseRecord(*params, checked) != 0) return 8;
    return KV_PC_ConvertError(engine->init(params));
}

KV_EXPORT int KV_PC_createMMFHeader(KV_Instance handle, KV_MMFHeader* header) {
    KV_Engine* engine = liveEngine(handle);
    if (!engine || !header) return 7;
    if (!engine->isSetUp()) return 3;
    header->decoderSpecificInfo = nullptr;
    header->decoderSpecificInfoLength = 0;
    uint8_t* dsi = nullptr;
    uint32_t length = 0;
    const int result = engine->encodeDSI(&dsi, &length);
    if (result != 0) return KV_PC_ConvertError(result);
    header->decoderSpecificInfo = dsi;
    header->decoderSpecificInfoLength = length;
    header->timeScale = engine->getTimeScale();
    header->reserved08 = -1;
    header->reserved0C = -1;
    header->objectTypeIndication = 0x21;
    header->streamType = 4;
    header->reserved18 = 0;
    header->bufferSizeDB = engine->getBufferSizeDB();
    header->maxBitrate = engine->getMaxBitrate();
    header->avgBitrate = engine->getAvgBitrate();
    return 0;
}

KV_EXPORT int KV_PC_deleteMMFHeader(KV_Instance handle, KV_MMFHeader* header) {
    if (!liveEngine(handle) || !header) return 7;
    std::free(header->decoderSpecificInfo);
    header->decoderSpecificInfo = nullptr;
    header->decoderSpecificInfoLength = 0;
    return 0;
}

KV_EXPORT int KV_PC_setEncodingMode(KV_Instance, int) { return 0; }

KV_EXPORT int KV_PC_setPreviewMode(KV_Instance handle, int preview) {
    KV_Engine* engine = liveEngine(handle);
    if (!engine) return 7;
    engine->setPreviewMode(preview != 0);
    return 0;
}

KV_EXPORT int KV_PC_encodeFrame(KV_Instance handle, KV_InputFrame* input, KV_OutputParams* output) {
    KV_Engine* engine = liveEngine(handle);
    if (!engine) return 7;
    if (!engine->isSetUp()) return 3;
    if (!input || !output) return 8;
    return KV_PC_ConvertError(engine->encodeCurrentFrame(input->timestamp, input->data, output->auParams));
}

KV_EXPORT int KV_PC_getBitstream(KV_Instance handle, KV_OutputParams* output) {
    KV_Engine* engine = liveEngine(handle);
    if (!engine) return 7;
    if (!engine->isSetUp() || !engine->hasPendingPicture()) return 3;
    if (!output || !output->auParams) return 8;
    return KV_PC_ConvertError(engine->getbitstream(output));
}

KV_EXPORT int KV_PC_getReconstructed(KV_Instance handle, KV_ReconstructedYuv* reconstructed) {
    KV_Engine* engine = liveEngine(handle);
    if (!engine) return 7;
    if (!engine->isSetUp()) return 3;
    if (!reconstructed) return 8;
    return KV_PC_ConvertError(engine->getReconstructed(reconstructed));
}

KV_EXPORT const char* KV_PC_getErrorMessage(int code) {
    switch (code) {
        case 0: return "No error";
        case 2: return "A memory allocation failed";
        case 3: return "The function cannot retrieve the requested data";
        case 4: return "The function is not implemented in this SDK version";
        case 6: return "Unable to initialize the encoder engine";
        case 7: return "The KV instance is not valid";
        case 8: return "Invalid parameter";
        default: return "An internal (unexpected) error occured";
    }
}

KV_EXPORT const char* KV_PC_getVersion(void) { return "1.0.0_SSE"; }

namespace {

// The look-ahead's double encoding drives a private instance through these.
const LA_ReferenceEncoderExports kReferenceExports = {
    KV_PC_create, KV_PC_setEncodingParams, KV_PC_setEncodingMode, KV_PC_setPreviewMode,
    KV_PC_encodeFrame, KV_PC_getBitstream, KV_PC_destroy,
};

struct ReferenceExportsInstaller {
    ReferenceExportsInstaller() { LA_SetReferenceEncoderExports(&kReferenceExports); }
} g_referenceExportsInstaller;

}  // namespace
