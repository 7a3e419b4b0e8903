/* Test double of the H.264 library: keeps every parameter record and the
 * call sequence, answers a fixed header, two access units per picture and a
 * two-slice reconstructed picture. Built with KV_STUB_NO_ENCODE it lacks
 * KV_PC_encodeFrame. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KV_PC.h"

#define KV_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string g_calls;
std::vector<KV_EncodingParams> g_params;
std::vector<uint32_t> g_inputTimes;
std::vector<int> g_modes;
uint32_t g_dsiLength = 12;
int g_pictures = 0;
uint8_t g_units[2][64];
std::vector<uint8_t> g_planes[2];

void called(const char* name)
{
    if (!g_calls.empty())
        g_calls += ",";
    g_calls += name;
}

} // namespace

/* Inspection by the tests. */
KV_STUB_EXPORT const char* KVStub_calls() { return g_calls.c_str(); }
KV_STUB_EXPORT void KVStub_reset()
{
    g_calls.clear();
    g_params.clear();
    g_inputTimes.clear();
    g_modes.clear();
    g_pictures = 0;
    g_dsiLength = 12;
}
KV_STUB_EXPORT int KVStub_paramsCount() { return static_cast<int>(g_params.size()); }
KV_STUB_EXPORT const KV_EncodingParams* KVStub_params(int i) { return &g_params.at(static_cast<size_t>(i)); }
KV_STUB_EXPORT uint32_t KVStub_inputTime(int i) { return g_inputTimes.at(static_cast<size_t>(i)); }
KV_STUB_EXPORT int KVStub_mode(int i) { return g_modes.at(static_cast<size_t>(i)); }
KV_STUB_EXPORT void KVStub_setDsiLength(uint32_t length) { g_dsiLength = length; }

KV_STUB_EXPORT int KV_PC_create(KV_Instance* handle)
{
    called("create");
    static int instance;
    *handle = &instance;
    return 0;
}
KV_STUB_EXPORT int KV_PC_destroy(KV_Instance)
{
    called("destroy");
    return 0;
}
KV_STUB_EXPORT int KV_PC_setEncodingParams(KV_Instance, KV_EncodingParams* params)
{
    called("setEncodingParams");
    g_params.push_back(*params);
    return 0;
}
KV_STUB_EXPORT int KV_PC_createMMFHeader(KV_Instance, KV_MMFHeader* header)
{
    called("createMMFHeader");
    const KV_EncodingParams& p = g_params.back();
    header->timeScale = p.timeScale;
    header->objectTypeIndication = 0x21;
    header->streamType = 4;
    header->bufferSizeDB = p.vbvSize / 8;
    header->maxBitrate = p.bitRate;
    header->avgBitrate = p.bitRate;
    static const uint8_t dsi[12] = {0, 0, 0, 1, 0x67, 66, 0xC0, 30, 0, 0, 0, 1};
    header->decoderSpecificInfo = static_cast<uint8_t*>(malloc(g_dsiLength));
    memcpy(header->decoderSpecificInfo, dsi, g_dsiLength);
    header->decoderSpecificInfoLength = g_dsiLength;
    return 0;
}
KV_STUB_EXPORT int KV_PC_deleteMMFHeader(KV_Instance, KV_MMFHeader* header)
{
    called("deleteMMFHeader");
    free(header->decoderSpecificInfo);
    header->decoderSpecificInfo = nullptr;
    header->decoderSpecificInfoLength = 0;
    return 0;
}
KV_STUB_EXPORT int KV_PC_setEncodingMode(KV_Instance, int mode)
{
    called("setEncodingMode");
    g_modes.push_back(mode);
    return 0;
}
KV_STUB_EXPORT int KV_PC_setPreviewMode(KV_Instance, int)
{
    called("setPreviewMode");
    return 0;
}
#ifndef KV_STUB_NO_ENCODE
KV_STUB_EXPORT int KV_PC_encodeFrame(KV_Instance, KV_InputFrame* input, KV_OutputParams* output)
{
    called("encodeFrame");
    g_inputTimes.push_back(input->timestamp);
    output->reserved04 = 0;
    output->auParams[0].psnrY = 30.0 + g_pictures;
    ++g_pictures;
    return 0;
}
#endif
KV_STUB_EXPORT int KV_PC_getBitstream(KV_Instance, KV_OutputParams* output)
{
    called("getBitstream");
    const KV_EncodingParams& p = g_params.back();
    uint32_t t = g_inputTimes.back();
    output->nbAUs = 2;
    for (int i = 0; i < 2; ++i) {
        KV_AUParams& u = output->auParams[i];
        memset(g_units[i], 0xB0 + i, sizeof(g_units[i]));
        g_units[i][0] = static_cast<uint8_t>(g_pictures);
        u.data = g_units[i];
        u.dataLength = 10 + static_cast<uint32_t>(i);
        /* The second unit decodes one tick later and shows two frames on. */
        u.dts = static_cast<int64_t>(t) + i;
        u.cts = static_cast<int64_t>(t) + (i == 0 ? p.frameDuration : 2 * p.frameDuration);
        u.randomAccess = i == 0 ? 1 : 0;
    }
    return 0;
}
KV_STUB_EXPORT int KV_PC_getReconstructed(KV_Instance, KV_ReconstructedYuv* picture)
{
    called("getReconstructed");
    const KV_EncodingParams& p = g_params.back();
    uint32_t stride = p.width + 32;
    uint32_t rows = p.height / 2;
    picture->sliceCount = 2;
    for (int s = 0; s < 2; ++s) {
        std::vector<uint8_t>& b = g_planes[s];
        b.assign(static_cast<size_t>(stride) * rows * 3 / 2, 0);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < stride; ++c)
                b[r * stride + c] = static_cast<uint8_t>(r * 3 + c + s * 100);
        uint8_t* cb = b.data() + static_cast<size_t>(stride) * rows;
        uint8_t* cr = cb + static_cast<size_t>(stride / 2) * (rows / 2);
        for (uint32_t r = 0; r < rows / 2; ++r)
            for (uint32_t c = 0; c < stride / 2; ++c) {
                cb[r * (stride / 2) + c] = static_cast<uint8_t>(r + 2 * c + s * 50);
                cr[r * (stride / 2) + c] = static_cast<uint8_t>(255 - r - c - s * 50);
            }
        KV_ReconstructedPlane& plane = picture->planes[s];
        plane.y = b.data();
        plane.cb = cb;
        plane.cr = cr;
        plane.width = p.width;
        plane.height = rows;
        plane.stride = stride;
    }
    return 0;
}
KV_STUB_EXPORT const char* KV_PC_getErrorMessage(int) { return "stub"; }
KV_STUB_EXPORT const char* KV_PC_getVersion(void)
{
    called("getVersion");
    return "kvstub 1.0";
}
