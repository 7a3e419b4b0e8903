// Test-side picture loop: codes pictures through the core's stages in the
// VOP coding order (header, packets, texture stage, prediction, writer),
// with zero-motion inter macroblocks predicted from the co-located block of
// the reference. Also the ffmpeg decoder oracle.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "JQ_EncoderCore.h"
#include "JQ_KernelTable.h"
#include "QM_TestSupport.h"

namespace jqtest {

inline std::filesystem::path mpeg4Out()
{
  std::filesystem::path p = std::filesystem::path(QM_TEST_OUT_DIR) / "mpeg4";
  std::filesystem::create_directories(p);
  return p;
}

inline std::vector<uint8_t> readAll(const std::filesystem::path& f)
{
  const std::string bytes = qmtest::readFile(f.string());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline void writeAll(const std::filesystem::path& f, const std::vector<uint8_t>& bytes)
{
  qmtest::writeFile(f.string(), std::string(bytes.begin(), bytes.end()));
}

// What ffmpeg renders with `arguments` (its input, filters and output
// format) into the file f, made once and then read from f.
inline std::vector<uint8_t> cachedRender(const std::filesystem::path& f, const std::string& arguments)
{
  if (!std::filesystem::exists(f)) {
    // Test processes run side by side: each writes its own temporary file
    // and the rename makes the finished one appear whole.
    const std::string tmp = f.string() + "." + std::to_string(getpid()) + ".part";
    const std::string cmd = "ffmpeg -v error -y " + arguments + " '" + tmp + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::filesystem::rename(tmp, f);
  }
  return readAll(f);
}

// `frames` pictures of ffmpeg's testsrc2 at w x h, planar 4:2:0 (cached).
inline std::vector<uint8_t> testSource(int w, int h, int frames)
{
  return cachedRender(mpeg4Out() / ("testsrc2-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                                    std::to_string(frames) + ".yuv"),
                      "-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                          ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo");
}

// Zero-motion prediction: the co-located block of the reference.
class ColocatedCompensator : public JQ_MotionCompensator {
 public:
  explicit ColocatedCompensator(JQ_EncoderCore& core) : core_(core) {}
  int compensateP(JQ_Macroblock&, uint32_t column, uint32_t row, JQ_Blocks& residual) override
  {
    JQ_Picture& cur = *core_.current();
    JQ_Picture& ref = *core_.reference();
    const int32_t P = cur.pitch;
    for (int k = 0; k < 6; ++k) {
      size_t off;
      int32_t stride;
      uint8_t *c;
      const uint8_t* r;
      if (k < 4) {
        off = static_cast<size_t>(16 * row + 8 * (k >> 1)) * P + 16 * column + 8 * (k & 1);
        stride = P;
        c = cur.planeY + off;
        r = ref.planeY + off;
      } else {
        off = static_cast<size_t>(8 * row) * (P / 2) + 8 * column;
        stride = P / 2;
        c = (k == 4 ? cur.planeU : cur.planeV) + off;
        r = (k == 4 ? ref.planeU : ref.planeV) + off;
      }
      JQ_kernels.sub8to16(residual[k], c, r, stride);
    }
    return 0;
  }
  int compensateBHalfPel(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Blocks& residual) override
  {
    return compensateP(mb, column, row, residual);
  }

 private:
  JQ_EncoderCore& core_;
};

inline JQ_CodingSettings qcifSettings(int w = 176, int h = 144)
{
  JQ_CodingSettings s{};
  s.width = w;
  s.height = h;
  s.VOPTimeIcrement = 1;
  s.TimeResolution = 25;
  s.RCType = 1;
  s.Bitrate = 64000;
  s.PeakBitrate = 128000;
  s.MaxQ = 31;
  s.MinQ = 1;
  s.fcode = 1;
  s.NbOfThreads = 1;
  s.PAR = 1;
  return s;
}

struct LoopResult {
  std::vector<uint8_t> stream;         // coded bytes
  std::vector<uint8_t> reconstruction; // planar 4:2:0 per picture
  std::vector<int> types;
  bool overflowed = false;
};

// Codes `frames` pictures of source (coded-size frames): picture n is intra
// when n % intraPeriod == 0, else a zero-motion P picture.
inline LoopResult codeLoop(JQ_EncoderCore& core, const std::vector<uint8_t>& source, int frames, int intraPeriod,
                           int qpIntra, int qpInter)
{
  LoopResult out;
  ColocatedCompensator comp(core);
  core.compensator = &comp;
  const bool sh = core.shortHeader;
  if (core.writeVolHeader() != 0) out.overflowed = true;
  JQ_Picture& cur = *core.current();
  JQ_MacroblockGrid& grid = *cur.grid;
  const size_t codedFrame = static_cast<size_t>(cur.codedWidth()) * cur.codedHeight() * 3 / 2;
  const size_t frameBytes = static_cast<size_t>(cur.width) * cur.height * 3 / 2;
  std::vector<uint8_t> recon(frameBytes);
  const bool packets = core.packetState != nullptr;
  for (int n = 0; n < frames; ++n) {
    const int type = (n % intraPeriod == 0) ? JQ_VOP_I : JQ_VOP_P;
    const int qp = type == JQ_VOP_I ? qpIntra : qpInter;
    out.types.push_back(type);
    grid.codingType = type;
    cur.copyIn(source.data() + codedFrame * static_cast<size_t>(n));
    core.timeBase.setCurrent(static_cast<int64_t>(n) * core.settings.VOPTimeIcrement);
    const int hr = sh ? core.writeShortHeaderPicture(type, qp) : core.writeVopHeader(type, 0, qp, true);
    if (hr != 0) out.overflowed = true;
    core.stats = JQ_CodingStats{};
    if (packets) core.beginPicturePackets();
    for (uint32_t r = 0; r < grid.rows; ++r)
      for (uint32_t c = 0; c < grid.columns; ++c) {
        JQ_Macroblock& mb = grid.at(c, r);
        if (type == JQ_VOP_I) {
          core.textureI(mb, c, r);
        } else {
          mb.mode = JQ_MB_INTER;
          for (int k = 0; k < 4; ++k) mb.vector[k] = mb.vectorDiff[k] = {0, 0};
          core.textureP(mb, c, r);
        }
        if (packets) core.beginMacroblockInPacket(mb);
        const bool intra = mb.mode == JQ_MB_INTRA || mb.mode == JQ_MB_INTRA_Q;
        if (!sh && intra)
          core.textureCoder->predictIntra(mb.qp, c, r, grid.columns, mb.levels);
        else if (packets && !intra)
          core.textureCoder->computeMotionDifferences(c, r, grid.columns);
        core.writeMacroblock(mb);
        if (packets) core.endMacroblockInPacket(mb, c, r);
      }
    if (packets && core.partitioning()) {
      JQ_Macroblock& last = grid.at(grid.columns - 1, grid.rows - 1);
      core.beginMacroblockInPacket(last);
      core.finishPartitionedPicture(last, grid.columns, grid.rows);
    }
    if (sh)
      core.writer.zeroAlign();
    else
      core.writer.byteAlign();
    core.timeBase.advance(type);
    // One picture's bytes at a time, as the driver hands them out.
    if (core.writer.overflowed()) out.overflowed = true;
    const size_t bytes = core.writer.flush();
    out.stream.insert(out.stream.end(), core.writer.start(), core.writer.start() + bytes);
    core.writer.reset(core.writerBuffer.data(), core.writerBuffer.size());
    cur.copyOut(recon.data());
    out.reconstruction.insert(out.reconstruction.end(), recon.begin(), recon.end());
    core.current()->swap(core.reference());
    core.reference()->padEdges();
  }
  core.compensator = nullptr;
  return out;
}

// ffmpeg's decode of a stream with the given IDCT (empty on failure; the
// messages in *errors).
inline std::vector<uint8_t> ffmpegDecode(const std::filesystem::path& stream, bool h263, const std::string& idct,
                                         std::string* errors)
{
  const std::filesystem::path raw = stream.string() + ".dec-" + idct + ".yuv", err = stream.string() + ".err";
  const std::string cmd = std::string("ffmpeg -v error -y -flags +bitexact -idct ") + idct + " -f " +
                          (h263 ? "h263" : "m4v") + " -i '" + stream.string() +
                          "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + raw.string() + "' 2>'" +
                          err.string() + "'";
  const int rc = std::system(cmd.c_str());
  std::ifstream e(err);
  errors->assign(std::istreambuf_iterator<char>(e), {});
  std::vector<uint8_t> bytes = rc == 0 ? readAll(raw) : std::vector<uint8_t>{};
  std::filesystem::remove(raw);
  return bytes;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

inline const char* familyName(uint32_t level) { return level == 0 ? "plain" : "simd"; }

// The ffmpeg IDCT that reproduces a kernel family's reconstruction byte for
// byte, or "none": found once per family on an intra probe stream and kept
// in test-out (the name alone; a hash of the probe beside it in ".key"). Test programs run side by side, so
// each probes under its own file names and the result is renamed into place
// whole; "none" is never kept (a failed probe must not stand for later runs).
inline std::string idctFor(uint32_t level)
{
  static std::map<std::string, std::string> found;
  const std::string family = familyName(level);
  auto it = found.find(family);
  if (it != found.end()) return it->second;
  JQ_initKernelTable();
  JQ_selectKernels(level == 0 ? 0 : 7, &JQ_kernels);
  LoopResult r;
  {
    const std::vector<uint8_t> src = testSource(176, 144, 10);
    JQ_EncoderCore core;
    if (!src.empty() && core.setup(qcifSettings(), 2) == 0) r = codeLoop(core, src, 10, 1, 8, 8);
  }
  JQ_selectKernels(level, &JQ_kernels);
  const std::string key = std::to_string(std::hash<std::string>{}(
      std::string(r.stream.begin(), r.stream.end()) + std::string(r.reconstruction.begin(), r.reconstruction.end())));
  const std::filesystem::path result = mpeg4Out() / ("ffmpeg-idct-" + family);
  {
    std::string cached, cachedKey;
    std::ifstream(result) >> cached;
    std::ifstream(result.string() + ".key") >> cachedKey;
    if (!cached.empty() && cachedKey == key) return found[family] = cached;
  }
  const std::string tag = std::to_string(getpid());
  const std::filesystem::path f = mpeg4Out() / ("idct-probe-" + family + "-" + tag + ".m4v");
  writeAll(f, r.stream);
  std::string value = "none";
  for (const char* idct : {"auto", "int", "simple", "simplemmx", "xvid", "faani", "simpleauto"}) {
    std::string errors;
    if (ffmpegDecode(f, false, idct, &errors) == r.reconstruction) {
      value = idct;
      break;
    }
  }
  std::error_code ignored;
  std::filesystem::remove(f, ignored);
  std::filesystem::remove(f.string() + ".err", ignored);
  if (value != "none") {
    const std::filesystem::path keyFile = result.string() + ".key";
    for (const auto& [path, text] : {std::pair{result, value}, std::pair{keyFile, key}}) {
      const std::filesystem::path temporary = path.string() + ".tmp-" + tag;
      std::ofstream(temporary) << text << "\n";
      std::filesystem::rename(temporary, path, ignored);
    }
  }
  found[family] = value;
  return value;
}

// ffmpeg's decode of a written stream, checked against the reconstruction:
// no message, and byte for byte equal when the kernel family has a matching
// ffmpeg IDCT ("auto" and no comparison otherwise). The caller checks the
// size before reading the pictures.
inline std::vector<uint8_t> decodeAndCompare(const std::filesystem::path& stream, bool h263, uint32_t level,
                                             const std::vector<uint8_t>& reconstruction)
{
  const std::string idct = idctFor(level);
  std::string errors;
  std::vector<uint8_t> decoded = ffmpegDecode(stream, h263, idct == "none" ? "auto" : idct, &errors);
  EXPECT_EQ(errors, "");
  if (idct != "none") {
    EXPECT_TRUE(decoded == reconstruction) << "decode differs from the reconstruction";
  }
  return decoded;
}

}  // namespace jqtest
