// Skipped-macroblock rewrite of P/B groups and the B header writers.
#include "JQ_SkipRewrite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "JQ_EncoderCore.h"
#include "JQ_VlcTables.h"
#include "OS_Log.h"

void JQ_BitReader::attach(const uint8_t* buffer, size_t size)
{
  start_ = current_ = buffer;
  size_ = size;
  word_ = 0;
  unread_ = 0;
  overrun_ = false;
}

uint32_t JQ_BitReader::readBit()
{
  if (unread_ == 0) {
    const size_t used = static_cast<size_t>(current_ - start_);
    if (used >= size_) {
      overrun_ = true;
      return 0;
    }
    // The last word of a unit may be partial: missing bytes read as 0.
    word_ = 0;
    for (int i = 0; i < 4; ++i)
      word_ = (word_ << 8) | (used + static_cast<size_t>(i) < size_ ? current_[i] : 0u);
    current_ += 4;
    unread_ = 32;
  }
  const uint32_t bit = word_ >> 31;
  word_ <<= 1;
  --unread_;
  return bit;
}

void JQ_BitReader::detach()
{
  start_ = current_ = nullptr;
  size_ = 0;
  word_ = unread_ = 0;
}

uint32_t JQ_writeMotionCode(JQ_BitWriter& w, int32_t code)
{
  const int32_t magnitude = code <= 32 ? code : 65 - code;
  const JQ_Vlc& v = JQ_mvdTable[std::clamp(magnitude, 0, 32)];
  w.putBits(v.code, v.length);
  if (code == 0) return v.length;
  w.putBit(code > 32 ? 1 : 0);
  return v.length + 1;
}

uint32_t JQ_writeMotionComponent(JQ_BitWriter& w, int32_t fcode, int32_t d)
{
  const int32_t rSize = fcode - 1, f = 1 << rSize;
  // Bring the difference into [-32 f, 32 f - 1] (clause 7.6.3 wraps it).
  while (d < -32 * f) d += 64 * f;
  while (d > 32 * f - 1) d -= 64 * f;
  if (f == 1) return JQ_writeMotionCode(w, d < 0 ? d + 65 : d);
  if (d == 0) return JQ_writeMotionCode(w, 0);
  const int32_t m = std::abs(d);
  const int32_t residual = (m - 1) % f;
  const int32_t code = (m - 1 - residual) / f + 1;
  uint32_t bits = JQ_writeMotionCode(w, d < 0 ? 65 - code : code);
  w.putBits(static_cast<uint32_t>(residual), static_cast<uint32_t>(rSize));
  return bits + static_cast<uint32_t>(rSize);
}

uint32_t JQ_writeModbAndType(JQ_BitWriter& w, int32_t pattern, int32_t type)
{
  if (type == 100) {
    w.putBit(1);
    return 1;
  }
  w.putBits(pattern ? 0u : 1u, 2);
  switch (type) {
    case 9: w.putBits(1, 2); return 4;
    case 8: w.putBits(1, 1); return 3;
    case 7: w.putBits(1, 3); return 5;
    case 6: w.putBits(1, 4); return 6;
    default: return 2;
  }
}

uint32_t JQ_writeDbquant(JQ_BitWriter& w, int32_t dbquant, int32_t type)
{
  if (type == 8) return 0;
  switch (dbquant) {
    case 0: w.putBits(0, 1); return 1;
    case -2: w.putBits(2, 2); return 2;
    case 2: w.putBits(3, 2); return 2;
    default: return 0;
  }
}

uint32_t JQ_writeCbpb(JQ_BitWriter& w, int32_t pattern, int32_t dbquant, int32_t type)
{
  if (pattern == 0) return 0;
  w.putBits(static_cast<uint32_t>(pattern) & 63u, 6);
  return 6 + JQ_writeDbquant(w, dbquant, type);
}

uint32_t JQ_writeBMotionVectors(JQ_BitWriter& w, int32_t type, int32_t ff, int32_t fb, int32_t fx, int32_t fy,
                                int32_t bx, int32_t by)
{
  switch (type) {
    case 6: return JQ_writeMotionComponent(w, ff, fx) + JQ_writeMotionComponent(w, ff, fy);
    case 7: return JQ_writeMotionComponent(w, fb, bx) + JQ_writeMotionComponent(w, fb, by);
    case 9:
      return JQ_writeMotionComponent(w, ff, fx) + JQ_writeMotionComponent(w, ff, fy) +
             JQ_writeMotionComponent(w, fb, bx) + JQ_writeMotionComponent(w, fb, by);
    case 8: return JQ_writeMotionComponent(w, 1, 0) + JQ_writeMotionComponent(w, 1, 0);
    default: return 0;
  }
}

// --- Summaries and rewrite ----------------------------------------------

void JQ_EncoderCore::recordMacroblockSummaries(JQ_GroupEntry& entry, const JQ_Picture& picture,
                                               const JQ_MacroblockGrid* records)
{
  if (!picture.grid) return;
  const int32_t type = picture.grid->codingType;
  const JQ_MacroblockGrid* grid = records ? records : current()->grid;
  if (!grid) return;
  const size_t n = std::min<size_t>(entry.summaries.size(), static_cast<size_t>(grid->columns) * grid->rows);
  if (type == JQ_VOP_P || type == JQ_VOP_S) {
    for (size_t i = 0; i < n; ++i) {
      const JQ_Macroblock& mb = grid->macroblocks[i];
      JQ_MacroblockSummary& s = entry.summaries[i];
      s.skippable = mb.skipCandidate;
      s.startBit = static_cast<int32_t>(mb.startBit);
      s.lengthBits = static_cast<int32_t>(mb.lengthBits);
    }
  } else if (type == JQ_VOP_B) {
    entry.fcodeForward = vop.fcodeForward;
    entry.fcodeBackward = vop.fcodeBackward;
    for (size_t i = 0; i < n; ++i) {
      const JQ_Macroblock& mb = grid->macroblocks[i];
      entry.summaries[i] = JQ_MacroblockSummary{mb.skipCandidate,       static_cast<int32_t>(mb.startBit),
                                                static_cast<int32_t>(mb.lengthBits), mb.finalForward.x,
                                                mb.finalForward.y,      mb.finalBackward.x,
                                                mb.finalBackward.y,     mb.summaryType,
                                                mb.summaryPattern};
    }
  }
}

namespace {

enum class Edit { Keep, Remove, Recode };

Edit editOf(const JQ_MacroblockSummary& s, const JQ_MacroblockSummary& last, int32_t codingType)
{
  if (last.skippable == 1) return Edit::Remove;
  if (codingType == JQ_VOP_B && s.type != 8 && s.type != 100 && s.type != JQ_B_SKIPPED) return Edit::Recode;
  return Edit::Keep;
}

}  // namespace

void JQ_EncoderCore::rewriteSkippedMacroblocks(JQ_RewriteUnit* units, JQ_PictureRecord* records, int count,
                                               JQ_GroupEntry* entries, JQ_BufferModel* buffer)
{
  if (count <= 0 || !units || !records || !entries) return;
  const size_t macroblocks = entries[count - 1].summaries.size();
  const uint32_t columns = current()->grid ? current()->grid->columns : 0;
  if (columns == 0) return;
  // Every edited macroblock must lie inside its unit's data, in order; a
  // summary that does not leaves the whole group as coded (still valid:
  // skippable macroblocks were coded in full).
  for (int k = 0; k < count; ++k) {
    if (entries[k].summaries.size() != macroblocks) return;
    const uint64_t total = records[k].dataBits;
    if (total > static_cast<uint64_t>(units[k].size) * 8) {
      OS_LogWarning("Mpeg4", __FILE__, __LINE__, "Skip rewrite: picture %d data length beyond its unit; group kept", k);
      return;
    }
    uint64_t read = 0;
    for (size_t i = 0; i < macroblocks; ++i) {
      const JQ_MacroblockSummary& s = entries[k].summaries[i];
      if (editOf(s, entries[count - 1].summaries[i], records[k].codingType) == Edit::Keep) continue;
      if (s.startBit < 0 || s.lengthBits < 0 || static_cast<uint64_t>(s.startBit) < read ||
          static_cast<uint64_t>(s.startBit) + static_cast<uint64_t>(s.lengthBits) > total) {
        OS_LogWarning("Mpeg4", __FILE__, __LINE__,
                      "Skip rewrite: macroblock %u of picture %d outside its unit; group kept",
                      static_cast<unsigned>(i), k);
        return;
      }
      read = static_cast<uint64_t>(s.startBit) + static_cast<uint64_t>(s.lengthBits);
    }
  }
  for (int k = 0; k < count; ++k) {
    JQ_RewriteUnit& unit = units[k];
    const uint32_t total = records[k].dataBits;
    const uint32_t oldSize = unit.size;
    JQ_BitWriter w;
    if (total == 0 || oldSize == 0) {
      w.reset(unit.data, unit.capacity);
      w.byteAlign();
      records[k].dataBits = 0;
      unit.size = 0;
      continue;
    }
    rewriteCopy_.assign(unit.data, unit.data + unit.size);
    JQ_BitReader reader;
    reader.attach(rewriteCopy_.data(), rewriteCopy_.size());
    w.reset(unit.data, unit.capacity);
    uint32_t read = 0, out = total;
    auto copyTo = [&](uint32_t to) {
      for (; read < to; ++read) w.putBit(reader.readBit());
    };
    auto skip = [&](uint32_t bits) {
      for (uint32_t b = 0; b < bits; ++b) reader.readBit();
      read += bits;
    };
    const int32_t type = records[k].codingType;
    for (size_t row = 0; row * columns < macroblocks; ++row) {
      JQ_Vector fp{0, 0}, bp{0, 0};
      for (size_t c = 0; c < columns; ++c) {
        const size_t i = row * columns + c;
        const JQ_MacroblockSummary& s = entries[k].summaries[i];
        const Edit e = editOf(s, entries[count - 1].summaries[i], type);
        if (e == Edit::Remove) {
          copyTo(static_cast<uint32_t>(s.startBit));
          skip(static_cast<uint32_t>(s.lengthBits));
          out -= static_cast<uint32_t>(s.lengthBits);
          if (type == JQ_VOP_P || type == JQ_VOP_S) {
            w.putBit(1);
            out += 1;
          }
        } else if (e == Edit::Recode) {
          copyTo(static_cast<uint32_t>(s.startBit));
          const JQ_Vector fd{s.forwardX - fp.x, s.forwardY - fp.y}, bd{s.backwardX - bp.x, s.backwardY - bp.y};
          if (s.type == 6 || s.type == 9) fp = {s.forwardX, s.forwardY};
          if (s.type == 7 || s.type == 9) bp = {s.backwardX, s.backwardY};
          skip(static_cast<uint32_t>(s.lengthBits));
          out -= static_cast<uint32_t>(s.lengthBits);
          out += JQ_writeModbAndType(w, s.pattern, s.type);
          out += JQ_writeCbpb(w, s.pattern, 0, s.type);
          out += JQ_writeBMotionVectors(w, s.type, entries[k].fcodeForward, entries[k].fcodeBackward, fd.x, fd.y,
                                        bd.x, bd.y);
        }
      }
    }
    copyTo(total);
    reader.detach();
    records[k].dataBits = out;
    w.byteAlign();
    const uint32_t newSize = static_cast<uint32_t>(w.flush());
    unit.size = newSize;
    if (buffer) {
      buffer->occupancy = std::max(0, buffer->occupancy + static_cast<int32_t>(newSize) - static_cast<int32_t>(oldSize));
      buffer->reportedOccupancy = buffer->occupancy;
    }
  }
}
