// Test side of the encoder's C interface: parameter records, a run of
// pictures through JQ_encode with every result kept, and the ffmpeg check.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "JQ_Engine.h"
#include "JQ_Interface.h"
#include "TextureLoop.h"

namespace jqtest {

inline JQ_EncodingParams baseParams(int w = 176, int h = 144)
{
  JQ_EncodingParams p{};
  p.Size = JQ_ENCODING_PARAMS_SIZE;
  p.Width = w;
  p.Height = h;
  p.RCType = 1;
  p.Bitrate = p.PeakBitrate = 128000;
  p.MotEst = 1;
  p.SearchRange = 16;
  p.InputFormat = 2;
  p.TimeResolution = 25000;
  p.VOPTimeIcrement = 1000;
  p.VBV = 655360;
  p.MinQ = 2;
  p.MaxQ = 31;
  p.BitsPerPixel = 12;
  p.NbOfThreads = 1;
  p.ThreadPriority = 3;
  p.DirectModeRange = 16;
  p.PAR = 1;
  p.Transform = 3;
  return p;
}

struct PictureResult {
  int type, quantiser, size, dropped;
  double psnrY;
  double fullness;
};

struct UnitCopy {
  std::vector<uint8_t> bytes;
  int64_t cts, dts;
  int flags;
};

struct RunResult {
  int code = 0;                     // first non-zero API code
  std::vector<uint8_t> headers;     // decoder configuration
  std::vector<uint8_t> stream;      // headers (unless H.263), then the units
  std::vector<UnitCopy> units;
  std::vector<std::vector<PictureResult>> calls;  // per call, its pictures
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> hooked;  // reconstructions by time
  std::vector<uint8_t> reconstruction;  // hooked pictures in display order
  std::vector<uint8_t> lastReconstructed;  // JQ_getReconstructedFrame after the last call
  size_t frameBytes = 0;
};

inline void hookCollect(void* context, int64_t time, const uint8_t* frame)
{
  RunResult* r = static_cast<RunResult*>(context);
  r->hooked.emplace_back(time, std::vector<uint8_t>(frame, frame + r->frameBytes));
}

// Codes `frames` pictures of source (Width x Height frames) through the C
// interface; twoPass runs the pictures twice (pass 1, pass 2). Each pass ends
// with the end-of-input call unless endOfInput is false.
inline RunResult runEncoder(JQ_EncodingParams p, const std::vector<uint8_t>& source, int frames,
                            bool twoPass = false, bool endOfInput = true)
{
  RunResult out;
  const size_t frameBytes = static_cast<size_t>(p.Width) * p.Height * 3 / 2;
  out.frameBytes = frameBytes;
  JQ_Handle h = nullptr;
  JQ_create(&h);
  if (twoPass) p.EncodingMode = 1;
  auto fail = [&](int code) {
    if (out.code == 0) out.code = code;
  };
  if (int r = JQ_setEncodingParams(h, &p)) {
    fail(r);
    JQ_destroy(h);
    return out;
  }
  static_cast<JQ_Engine*>(h)->setReconstructionHook(hookCollect, &out);
  ENC_DecoderConfigInfo info{};
  if (int r = JQ_getDecoderConfig(h, &info)) fail(r);
  out.headers.assign(info.decoderSpecificInfo, info.decoderSpecificInfo + info.decoderSpecificInfoLength);
  if (!p.ShortHeader) out.stream = out.headers;
  const size_t slots = static_cast<size_t>(p.NbOfB) + 1;
  std::vector<uint8_t> dropped(slots);
  std::vector<double> psnr(slots * 4), fullness(slots);
  std::vector<int32_t> q(slots), sizes(slots), types(slots);
  JQ_EncodeResult res{};
  res.dropped = dropped.data();
  res.psnr = reinterpret_cast<double(*)[4]>(psnr.data());
  res.quantisers = q.data();
  res.sizes = sizes.data();
  res.types = types.data();
  res.fullness = fullness.data();
  std::vector<uint8_t> picture(frameBytes);
  for (int pass = twoPass ? 1 : 0; pass <= (twoPass ? 2 : 0); ++pass) {
    if (int r = JQ_setEncodingPass(h, pass)) {
      fail(r);
      break;
    }
    out.hooked.clear();
    out.calls.clear();
    out.units.clear();
    int32_t codedBefore = 0;
    // One call; a null picture ends the input (kept in `calls` only when it
    // coded held pictures).
    auto code = [&](const uint8_t* data, int n) {
      JQ_InputPicture in{static_cast<int32_t>(n * p.VOPTimeIcrement), 0, data};
      if (int r = JQ_encode(h, &in, &res)) {
        fail(r);
        return false;
      }
      const int32_t coded = static_cast<JQ_Engine*>(h)->picturesCoded();
      std::vector<PictureResult> call;
      for (int32_t k = 0; k < coded - codedBefore; ++k)
        call.push_back(PictureResult{types[static_cast<size_t>(k)], q[static_cast<size_t>(k)],
                                     sizes[static_cast<size_t>(k)], dropped[static_cast<size_t>(k)],
                                     psnr[static_cast<size_t>(k) * 4], fullness[static_cast<size_t>(k)]});
      codedBefore = coded;
      if (data || !call.empty()) out.calls.push_back(call);
      for (int32_t k = 0; k < res.count; ++k) {
        const JQ_OutputUnit& u = res.units[k];
        out.units.push_back(UnitCopy{std::vector<uint8_t>(u.data, u.data + u.size), u.compositionTime,
                                     u.decodingTime, u.flags});
        if (pass != 1) out.stream.insert(out.stream.end(), u.data, u.data + u.size);
      }
      return true;
    };
    bool ok = true;
    for (int n = 0; ok && n < frames; ++n) {
      memcpy(picture.data(), source.data() + frameBytes * static_cast<size_t>(n), frameBytes);
      ok = code(picture.data(), n);
    }
    if (ok && endOfInput) code(nullptr, frames);
  }
  uint8_t* last = nullptr;
  if (JQ_getReconstructedFrame(h, &last) == 0 && last) out.lastReconstructed.assign(last, last + frameBytes);
  std::stable_sort(out.hooked.begin(), out.hooked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& pic : out.hooked) out.reconstruction.insert(out.reconstruction.end(), pic.second.begin(), pic.second.end());
  JQ_freeDecoderConfig(h, &info);
  JQ_destroy(h);
  return out;
}

// Pictures of a w x h source at the picture size (not the coded size).
inline std::vector<uint8_t> pictureSource(int w, int h, int frames)
{
  return cachedRender(mpeg4Out() / ("engine-src-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                                    std::to_string(frames) + ".yuv"),
                      "-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                          ":rate=25 -vf \"noise=alls=6:allf=t\" -frames:v " + std::to_string(frames) +
                          " -pix_fmt yuv420p -f rawvideo");
}

}  // namespace jqtest
