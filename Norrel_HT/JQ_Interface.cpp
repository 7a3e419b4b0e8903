// The encoder's C interface: handles checked against the set of live
// engines, parameter records, decoder configuration and per-engine units.
#include "JQ_Interface.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <set>

#include "JQ_Engine.h"
#include "OS_Config.h"
#include "OS_File.h"
#include "OS_Time.h"

namespace {

// Every live engine; a handle outside it (destroyed, never made) is refused.
std::mutex liveLock;
std::set<const void*> live;  // guarded by liveLock

JQ_Engine* liveEngine(JQ_Handle h)
{
  if (!h) return nullptr;
  std::lock_guard<std::mutex> g(liveLock);
  if (live.count(h) == 0) return nullptr;
  JQ_Engine* e = static_cast<JQ_Engine*>(h);
  return e->tag == JQ_Engine::kLiveTag ? e : nullptr;
}

void loadConfigFile()
{
  char name[512];
  // Linked into a program, the encoder names "mpeg4.cfg" beside it; a
  // program that named its own file first keeps it.
  if (proc_makeFilenameInCurrentLibraryDir(name, sizeof name, "mpeg4.cfg")) OS_SetConfigFileName(name);
}

}  // namespace

extern "C" {

int JQ_create(JQ_Handle* out)
{
  static std::once_flag once;
  std::call_once(once, loadConfigFile);
  if (!out) return 0;
  JQ_Engine* e = new (std::nothrow) JQ_Engine;
  *out = e;
  if (e) {
    std::lock_guard<std::mutex> g(liveLock);
    live.insert(e);
  }
  return 0;
}

JQ_Handle JQ_checkHandle(JQ_Handle h) { return liveEngine(h); }

int JQ_destroy(JQ_Handle h)
{
  JQ_Engine* e = liveEngine(h);
  if (!e) return JQ_mapError(JQ_ERR_HANDLE);
  {
    std::lock_guard<std::mutex> g(liveLock);
    live.erase(e);
  }
  OS_Sleep(1);
  const int r = e->close();
  delete e;
  return JQ_mapError(r);
}

int JQ_setEncodingParams(JQ_Handle h, JQ_EncodingParams* params)
{
  JQ_Engine* e = liveEngine(h);
  if (!e || !params) return JQ_mapError(JQ_ERR_HANDLE);
  return JQ_mapError(e->setEncodingParams(*params));
}

int JQ_getDecoderConfig(JQ_Handle h, ENC_DecoderConfigInfo* info)
{
  JQ_Engine* e = liveEngine(h);
  if (!e || !info) return JQ_mapError(JQ_ERR_HANDLE);
  info->decoderSpecificInfo = nullptr;
  info->decoderSpecificInfoLength = 0;
  uint8_t* data = nullptr;
  uint32_t length = 0;
  const int r = e->getHeaders(&data, &length);
  if (r == 0) {
    info->decoderSpecificInfo = data;
    info->decoderSpecificInfoLength = length;
  }
  const JQ_EncodingParams& p = e->params();
  const int32_t vbv = p.VBV < 16384 ? 16384 : p.VBV;
  info->timeScale = static_cast<uint32_t>(p.TimeResolution);
  info->videoWord08 = -1;
  info->videoWord0C = -1;
  info->objectTypeIndication = 32;
  info->streamType = 4;
  info->upStream = 0;
  info->bufferSizeDB = static_cast<uint32_t>(vbv / 8);
  info->maxBitrate = static_cast<uint32_t>(p.Bitrate + vbv);
  info->avgBitrate = static_cast<uint32_t>(p.Bitrate);
  return JQ_mapError(r);
}

int JQ_freeDecoderConfig(JQ_Handle h, ENC_DecoderConfigInfo* info)
{
  if (!liveEngine(h) || !info) return JQ_mapError(JQ_ERR_HANDLE);
  free(info->decoderSpecificInfo);
  info->decoderSpecificInfo = nullptr;
  info->decoderSpecificInfoLength = 0;
  return 0;
}

int JQ_setEncodingPass(JQ_Handle h, int pass)
{
  JQ_Engine* e = liveEngine(h);
  if (!e) return JQ_mapError(JQ_ERR_HANDLE);
  return JQ_mapError(e->setPass(pass));
}

int JQ_encode(JQ_Handle h, const JQ_InputPicture* input, JQ_EncodeResult* result)
{
  JQ_Engine* e = liveEngine(h);
  if (result) {
    result->units = nullptr;
    result->count = 0;
  }
  if (!e) return JQ_mapError(JQ_ERR_HANDLE);
  if (!input || !result) return JQ_mapError(JQ_ERR_PARAM);
  JQ_OutputUnit* units = nullptr;
  int32_t count = 0;
  const int r = e->encode(input->timeCode, input->timeStamp, input->picture, &units, &count, result);
  if (r != 0) return JQ_mapError(r);
  result->units = count > 0 ? units : nullptr;
  result->count = count;
  return 0;
}

int JQ_getReconstructedFrame(JQ_Handle h, uint8_t** out)
{
  JQ_Engine* e = liveEngine(h);
  if (!e || !out) return JQ_mapError(JQ_ERR_HANDLE);
  *out = e->getReconstructedFrame();
  return *out ? 0 : 1;
}

int JQ_mapError(int code)
{
  switch (code) {
    case 0: return 0;
    case 1001: return 2;
    case 1003: return 3;
    case 1004: return 4;
    case 1009: return 5;
    case 6: return 6;
    case 7: return 7;
    case 2:
    case 8:
    case 18:
    case 36: return 8;
    default: return 1;
  }
}

const char* JQ_getVersion(void) { return "1.0.0"; }

int JQ_isH263SourceFormat(int w, int h)
{
  return (w == 128 && h == 96) || (w == 176 && h == 144) || (w == 352 && h == 288) || (w == 704 && h == 576) ||
         (w == 1408 && h == 1152);
}

}  // extern "C"
