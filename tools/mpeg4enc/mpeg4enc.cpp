// mpeg4enc: codes raw planar 4:2:0 pictures through the encoder's C
// interface into an MPEG-4 Visual (m4v) or H.263 stream.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ENC_TimeResolution.h"
#include "JQ_Engine.h"
#include "JQ_Interface.h"

namespace {

void usage()
{
  fprintf(stderr,
          "usage: mpeg4enc --size WxH -i IN.yuv -o OUT [--recon RECON.yuv] [--fps F] [--frames N] [--h263]\n"
          "                [--rc 0..6] [--bitrate BPS] [--vbv BITS] [--bframes N] [--qpel] [--gmc] [--warp 0..3]\n"
          "                [--threads 0|1|2|4] [--two-pass] [--filter 0..5] [--stats]\n"
          "                [--set FIELD=VALUE]... [--show-record] [--version]\n");
}

// Record fields by their dump names.
struct Field {
  const char* name;
  size_t offset;
  int bytes;  // 4 int, 1 byte
};
#define JQ_FIELD(n, b) {#n, offsetof(JQ_EncodingParams, n), b}
const Field kFields[] = {
    JQ_FIELD(Size, 4),          JQ_FIELD(Width, 4),          JQ_FIELD(Height, 4),
    JQ_FIELD(KVP, 4),           JQ_FIELD(NbOfB, 4),          JQ_FIELD(RCType, 4),
    JQ_FIELD(Bitrate, 4),       JQ_FIELD(PeakBitrate, 4),    JQ_FIELD(MotEst, 4),
    JQ_FIELD(SearchRange, 4),   JQ_FIELD(InputFormat, 4),    JQ_FIELD(TimeResolution, 4),
    JQ_FIELD(VOPTimeIcrement, 4), JQ_FIELD(VBV, 4),          JQ_FIELD(VBRPeriod, 4),
    JQ_FIELD(Filter, 4),        JQ_FIELD(FilterStrength, 4), JQ_FIELD(EncodingMode, 4),
    JQ_FIELD(CQ, 4),            JQ_FIELD(MaxQ, 4),           JQ_FIELD(MinQ, 4),
    JQ_FIELD(BitsPerPixel, 4),  JQ_FIELD(NbOfThreads, 4),    JQ_FIELD(ExternalTS, 1),
    JQ_FIELD(TimeCodes, 1),     JQ_FIELD(Stats, 4),          JQ_FIELD(ThreadPriority, 4),
    JQ_FIELD(DirectModeRange, 4), JQ_FIELD(RVLC, 4),         JQ_FIELD(VideoPacket, 4),
    JQ_FIELD(DataPartition, 1), JQ_FIELD(HEC, 1),            JQ_FIELD(QuarterPel, 1),
    JQ_FIELD(GMC, 1),           JQ_FIELD(Transform, 4),      JQ_FIELD(ShortHeader, 1),
    JQ_FIELD(Interlaced, 1),    JQ_FIELD(TopFieldFirst, 1),  JQ_FIELD(AVS, 1),
    JQ_FIELD(SourceNature, 4),  JQ_FIELD(Quantif, 4),        JQ_FIELD(PAR, 4),
    JQ_FIELD(W_PAR, 1),         JQ_FIELD(h_PAR, 1),          JQ_FIELD(Spare1, 4),
    JQ_FIELD(Spare2, 4),        JQ_FIELD(Spare3, 4),         JQ_FIELD(MotionFiltering, 4)};
#undef JQ_FIELD

int32_t getField(const JQ_EncodingParams& p, const Field& f)
{
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&p) + f.offset;
  if (f.bytes == 1) return *b;
  int32_t v;
  memcpy(&v, b, 4);
  return v;
}

void setField(JQ_EncodingParams& p, const Field& f, int32_t v)
{
  uint8_t* b = reinterpret_cast<uint8_t*>(&p) + f.offset;
  if (f.bytes == 1)
    *b = static_cast<uint8_t>(v);
  else
    memcpy(b, &v, 4);
}

// The video signal description the encoder filter hands over: present,
// unspecified format, range 0, colours present, 1, 1, matrix 1.
const uint8_t kVideoSignal[7] = {1, 5, 0, 1, 1, 1, 1};

// The record the encoder filter makes of a bag holding only the medium
// complexity and the normal video mode (its other keys at their defaults),
// for a bit rate.
JQ_EncodingParams filterDefaults(int w, int h, double fps, int32_t bitrate)
{
  JQ_EncodingParams p{};
  p.Size = JQ_ENCODING_PARAMS_SIZE;
  p.Width = w;
  p.Height = h;
  p.InputFormat = 2;
  const ENC_TimeResolution t = ENC_ChooseTimeResolution(fps);
  p.TimeResolution = t.resolution;
  p.VOPTimeIcrement = t.ticksPerPicture;
  p.BitsPerPixel = 12;
  p.ExternalTS = 1;
  p.ThreadPriority = 3;
  p.DirectModeRange = 16;
  p.TopFieldFirst = 1;
  p.AVS = 1;
  p.VideoSignalType = kVideoSignal;
  p.Spare1 = 50;
  p.KVP = static_cast<int32_t>(10000 * fps * 0.001);
  p.RCType = 1;
  p.Bitrate = p.PeakBitrate = bitrate;
  p.MinQ = 2;
  p.NbOfThreads = 1;
  p.PAR = 1;
  p.W_PAR = p.h_PAR = 1;
  p.Transform = 3;
  p.SearchRange = 64;
  p.MotEst = 1;
  const double P = static_cast<double>(h) * w * fps / bitrate;
  double A = 1.5 * P;
  if (P > 12) A += 5;
  p.VBV = static_cast<int32_t>(static_cast<int64_t>(bitrate) * 1000 / 1000);
  double candidate = A + 5;
  if (candidate <= 25)
    candidate = 25;
  else if (candidate >= 31)
    candidate = 31;
  p.MaxQ = static_cast<int32_t>(candidate);
  return p;
}

struct Recon {
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> pictures;
  size_t bytes = 0;
};

void collect(void* context, int64_t time, const uint8_t* frame)
{
  Recon* r = static_cast<Recon*>(context);
  r->pictures.emplace_back(time, std::vector<uint8_t>(frame, frame + r->bytes));
}

int failed(const char* function, int code)
{
  fprintf(stderr, "mpeg4enc: %s returned %d\n", function, code);
  return 3;
}

}  // namespace

int main(int argc, char** argv)
{
  int w = 0, h = 0, frames = -1, rc = -1, bframes = -1, warp = -1, threads = -1, filter = -1;
  double fps = 25;
  int64_t bitrate = -1, vbv = -1;
  bool h263 = false, qpel = false, gmc = false, twoPass = false, stats = false, showRecord = false;
  std::string in, out, recon;
  std::vector<std::string> sets;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) return nullptr;
      return argv[++i];
    };
    const char* v = nullptr;
    if (a == "--version") {
      printf("%s\n", JQ_getVersion());
      return 0;
    } else if (a == "--h263") {
      h263 = true;
    } else if (a == "--qpel") {
      qpel = true;
    } else if (a == "--gmc") {
      gmc = true;
    } else if (a == "--two-pass") {
      twoPass = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "--show-record") {
      showRecord = true;
    } else if ((v = value()) == nullptr) {
      usage();
      return 1;
    } else if (a == "--size") {
      if (sscanf(v, "%dx%d", &w, &h) != 2) {
        usage();
        return 1;
      }
    } else if (a == "-i") {
      in = v;
    } else if (a == "-o") {
      out = v;
    } else if (a == "--recon") {
      recon = v;
    } else if (a == "--fps") {
      fps = atof(v);
    } else if (a == "--frames") {
      frames = atoi(v);
    } else if (a == "--rc") {
      rc = atoi(v);
    } else if (a == "--bitrate") {
      bitrate = atoll(v);
    } else if (a == "--vbv") {
      vbv = atoll(v);
    } else if (a == "--bframes") {
      bframes = atoi(v);
    } else if (a == "--warp") {
      warp = atoi(v);
    } else if (a == "--threads") {
      threads = atoi(v);
    } else if (a == "--filter") {
      filter = atoi(v);
    } else if (a == "--set") {
      sets.push_back(v);
    } else {
      usage();
      return 1;
    }
  }
  if (w <= 0 || h <= 0 || (w & 1) || (h & 1) || fps <= 0 || (!showRecord && (in.empty() || out.empty())) ||
      (rc != -1 && (rc < 0 || rc > 6)) || (warp != -1 && (warp < 0 || warp > 3)) ||
      (threads != -1 && threads != 0 && threads != 1 && threads != 2 && threads != 4) ||
      (filter != -1 && (filter < 0 || filter > 5)) || bitrate == 0 || bitrate > INT32_MAX) {
    usage();
    return 1;
  }
  JQ_EncodingParams p = filterDefaults(w, h, fps, bitrate > 0 ? static_cast<int32_t>(bitrate) : 1000000);
  if (h263) {
    // What the filter does for an H.263 audience.
    p.VideoPacket = 0;
    p.DataPartition = p.RVLC = p.HEC = p.GMC = p.Interlaced = p.QuarterPel = 0;
    p.NbOfB = 0;
    p.Quantif = 0;
    p.MotEst = 1;
    p.SearchRange = 16;
    p.ShortHeader = 1;
  }
  if (rc >= 0) p.RCType = rc;
  if (vbv >= 0) p.VBV = static_cast<int32_t>(vbv);
  if (bframes >= 0) p.NbOfB = bframes;
  if (qpel) p.QuarterPel = 1;
  if (gmc) p.GMC = 1;
  if (warp >= 0) p.Transform = warp;
  if (threads >= 0) p.NbOfThreads = threads;
  if (twoPass) p.EncodingMode = 1;
  if (filter >= 0) {
    p.Filter = filter > 0;
    p.FilterStrength = filter;
  }
  if (stats) p.Stats = 1;
  for (const std::string& s : sets) {
    const size_t eq = s.find('=');
    const Field* f = nullptr;
    for (const Field& k : kFields)
      if (eq != std::string::npos && s.compare(0, eq, k.name) == 0 && strlen(k.name) == eq) f = &k;
    if (!f) {
      fprintf(stderr, "mpeg4enc: unknown field in --set %s\n", s.c_str());
      return 1;
    }
    setField(p, *f, static_cast<int32_t>(strtol(s.c_str() + eq + 1, nullptr, 0)));
  }
  if (showRecord) {
    for (const Field& f : kFields) printf("%s=%d\n", f.name, getField(p, f));
    if (in.empty() || out.empty()) return 0;
  }

  const size_t frameBytes = static_cast<size_t>(w) * h * 3 / 2;
  FILE* input = fopen(in.c_str(), "rb");
  if (!input) {
    fprintf(stderr, "mpeg4enc: cannot open %s\n", in.c_str());
    return 1;
  }
  JQ_Handle handle = nullptr;
  JQ_create(&handle);
  if (!handle) {
    fclose(input);
    return failed("JQ_create", 2);
  }
  Recon collected;
  collected.bytes = frameBytes;
  int r = JQ_setEncodingParams(handle, &p);
  if (r != 0) {
    fclose(input);
    JQ_destroy(handle);
    return failed("JQ_setEncodingParams", r);
  }
  if (!recon.empty()) static_cast<JQ_Engine*>(handle)->setReconstructionHook(collect, &collected);
  ENC_DecoderConfigInfo info{};
  r = JQ_getDecoderConfig(handle, &info);
  if (r != 0) {
    fclose(input);
    JQ_destroy(handle);
    return failed("JQ_getDecoderConfig", r);
  }
  FILE* output = fopen(out.c_str(), "wb");
  if (!output) {
    fprintf(stderr, "mpeg4enc: cannot create %s\n", out.c_str());
    JQ_freeDecoderConfig(handle, &info);
    JQ_destroy(handle);
    fclose(input);
    return 1;
  }
  if (!h263) fwrite(info.decoderSpecificInfo, 1, info.decoderSpecificInfoLength, output);

  const size_t slots = static_cast<size_t>(std::max(p.NbOfB, 0)) + 1;
  std::vector<uint8_t> dropped(slots);
  std::vector<double> psnr(slots * 4), fullness(slots);
  std::vector<int32_t> quantisers(slots), sizes(slots), types(slots);
  JQ_EncodeResult result{};
  result.dropped = dropped.data();
  result.psnr = reinterpret_cast<double(*)[4]>(psnr.data());
  result.quantisers = quantisers.data();
  result.sizes = sizes.data();
  result.types = types.data();
  result.fullness = fullness.data();
  std::vector<uint8_t> picture(frameBytes);
  int exitCode = 0;
  int64_t picturesOut = 0;
  for (int pass = twoPass ? 1 : 0; pass <= (twoPass ? 2 : 0) && exitCode == 0; ++pass) {
    r = JQ_setEncodingPass(handle, pass);
    if (r != 0) {
      exitCode = failed("JQ_setEncodingPass", r);
      break;
    }
    collected.pictures.clear();
    int32_t codedBefore = 0;
    // Codes one picture, or with null the pictures still held back at the
    // end of the input.
    auto code = [&](const uint8_t* data, int64_t n) {
      JQ_InputPicture pic{static_cast<int32_t>(n * p.VOPTimeIcrement), 0, data};
      r = JQ_encode(handle, &pic, &result);
      if (r != 0) {
        exitCode = failed("JQ_encode", r);
        return false;
      }
      if (pass == 1) return true;
      for (int32_t k = 0; k < result.count; ++k)
        fwrite(result.units[k].data, 1, result.units[k].size, output);
      if (stats) {
        // One line per picture the call coded (the engine's count word).
        const int32_t codedNow = static_cast<JQ_Engine*>(handle)->picturesCoded();
        for (int32_t k = 0; k < codedNow - codedBefore && static_cast<size_t>(k) < slots; ++k) {
          printf("%" PRId64 " %c %d %d %.2f %.2f %.2f %d\n", picturesOut, "IPBS"[types[k] & 3], quantisers[k],
                 sizes[k], psnr[static_cast<size_t>(k) * 4], psnr[static_cast<size_t>(k) * 4 + 1],
                 psnr[static_cast<size_t>(k) * 4 + 2], dropped[static_cast<size_t>(k)]);
          ++picturesOut;
        }
        codedBefore = codedNow;
      }
      return true;
    };
    fseek(input, 0, SEEK_SET);
    int64_t n = 0;
    bool ok = true;
    for (; ok && (frames < 0 || n < frames); ++n) {
      if (fread(picture.data(), 1, frameBytes, input) != frameBytes) break;
      ok = code(picture.data(), n);
    }
    if (ok) code(nullptr, n);
  }
  fclose(input);
  if (fclose(output) != 0 && exitCode == 0) exitCode = 1;
  if (exitCode == 0 && !recon.empty()) {
    std::stable_sort(collected.pictures.begin(), collected.pictures.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    FILE* f = fopen(recon.c_str(), "wb");
    if (!f) {
      exitCode = 1;
    } else {
      for (const auto& pic : collected.pictures) fwrite(pic.second.data(), 1, pic.second.size(), f);
      if (fclose(f) != 0) exitCode = 1;
    }
  }
  JQ_freeDecoderConfig(handle, &info);
  r = JQ_destroy(handle);
  if (r != 0 && exitCode == 0) exitCode = failed("JQ_destroy", r);
  return exitCode;
}
