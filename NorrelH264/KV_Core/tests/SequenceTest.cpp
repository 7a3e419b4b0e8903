// Profile and level choice, parameter sets, SEI and filler units, read back
// by the test-side reader of the standard's syntax.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "H264HeaderReader.h"
#include "KV_Nal.h"
#include "KV_Sequence.h"

namespace {

// A constant-quality QCIF job at 15 frames/s, CAVLC, automatic profile and level.
KV_EncodingParams baseParams() {
    KV_EncodingParams p;
    // Clears the whole record first, so a field not set below reads 0: no rate control,
    // progressive pictures, no cropping, no SEI. The tests rely on these zeros and set only what
    // they vary.
    std::memset(&p, 0, sizeof p);
    p.width = 176;
    p.height = 144;
    // Agrees with the two clock fields below: 30000 / 2000 = 15 pictures a second. Tests that
    // change the rate set this field alone, and the expected levels move with it, so the level
    // follows frameRate and not the clock pair.
    p.frameRate = 15.0f;
    p.timeScale = 30000;
    p.frameDuration = 2000;
    p.numRefFrames = 1;
    // Runs opposite to the flag in the picture parameter set: 1 here selects CAVLC and is read
    // back as entropy 0, while 0 selects CABAC and is read back as 1.
    p.entropyCodingMode = 1;
    p.searchRange = 16;
    p.loopFilterMode = 1;
    // 0 asks for Baseline, 1 for Main, 2 for Extended and 3 for an automatic choice; 4 is expected
    // to be refused.
    p.profileRequest = 3;
    // Values 0 to 14 are indices into KV_levelTable, not level numbers: 5 asks for level 2.1 and
    // 12 for level 4.2. 15, one past the last row, asks for the automatic choice.
    p.levelRequest = 15;
    return p;
}

// Copies the payload, so the bytes outlive FreeNALU. The start code is not part of buf: the first
// byte is the unit header, such as 67 for a sequence parameter set.
std::vector<uint8_t> unitBytes(const NALU_t* u) { return std::vector<uint8_t>(u->buf, u->buf + u->len); }

std::string hex(const std::vector<uint8_t>& v) {
    std::string s;
    // Two hex digits and the terminating zero. A uint8_t never prints wider than that with %02x.
    char t[3];
    for (uint8_t x : v) {
        snprintf(t, sizeof t, "%02x", x);
        s += t;
    }
    return s;
}

// What the reader found in both parameter sets, next to the raw bytes, so that a test can compare
// single syntax elements or the exact coding.
struct Units {
    h264read::Sps sps;
    h264read::Pps pps;
    std::vector<uint8_t> spsBytes, ppsBytes;
};

// Runs the encoder's path for the stream headers: set up a sequence, write both parameter sets,
// then parse them again with the independent reader. The checks common to all callers sit here.
// They use EXPECT because the ASSERT macros return without a value and so cannot be used in a
// function that returns one.
Units writeAndRead(const KV_EncodingParams& p) {
    KV_Sequence seq;
    // Value-initialised, so that after the early return below the caller compares against zeros
    // and not against indeterminate fields.
    Units out{};
    EXPECT_EQ(seq.initEncoderParams(p, 0, p.useSeiMessage), 0);
    NALU_t* sps = seq.GenerateSeq_parameter_set_NALU();
    NALU_t* pps = seq.GeneratePic_parameter_set_NALU();
    EXPECT_NE(sps, nullptr);
    EXPECT_NE(pps, nullptr);
    if (!sps || !pps) return out;
    // Both parameter sets take the four-byte start code, which Annex B of the standard demands for
    // unit types 7 and 8. The SEI and filler units further down take three bytes.
    EXPECT_EQ(sps->startcodeprefix_len, 4);
    EXPECT_EQ(pps->startcodeprefix_len, 4);
    out.spsBytes = unitBytes(sps);
    out.ppsBytes = unitBytes(pps);
    const h264read::Nal spsNal = h264read::parseNal(sps->buf, sps->len);
    const h264read::Nal ppsNal = h264read::parseNal(pps->buf, pps->len);
    // Type and reference value share the header byte: 0x67 is 0 11 00111, so reference 3 and type
    // 7; 0x68 is 0 11 01000, so reference 3 and type 8.
    EXPECT_EQ(spsNal.type, 7);
    EXPECT_EQ(ppsNal.type, 8);
    EXPECT_EQ(spsNal.refIdc, 3);
    EXPECT_EQ(ppsNal.refIdc, 3);
    out.sps = h264read::parseSps(spsNal.rbsp);
    out.pps = h264read::parsePps(ppsNal.rbsp);
    EXPECT_TRUE(out.sps.trailingOk);
    EXPECT_TRUE(out.pps.trailingOk);
    // The caller owns the generated units. They are released after the last use of their buffers,
    // once both copying and parsing are done.
    FreeNALU(sps);
    FreeNALU(pps);
    return out;
}

TEST(SequenceTest, ProfileAndLevelChoice) {
    // One request and its expected outcome. The result is 0 when the job is accepted and 40 when
    // it is refused; a refusal leaves profile and level at 0, but the constraint flags are still
    // expected to be set.
    struct Case {
        const char* name;
        uint32_t width, height;
        float fps;
        // Entropy 1 is CAVLC and 0 is CABAC. Interlace 0 is progressive, 1 interlaced without
        // MBAFF and 3 MBAFF.
        uint32_t entropy, interlace, profileRequest, levelRequest, searchRange;
        // In the rows, set0 is 1 for CAVLC with progressive pictures, set1 is 1 throughout, and
        // set2 is 1 for CAVLC whatever the interlacing. The sub-macroblock limit is 576 for
        // Baseline and Extended up to level 3, otherwise 0.
        int result, profileIdc, levelIdc, set0, set1, set2, subMbLimit;
    };
    // QCIF has 11 x 9 = 99 macroblocks: at 15 pictures a second that is 1485, exactly level 1; at
    // 30 it is 2970, which needs level 1.1. At 172 it is 17028, level 2.1, and 173 is refused even
    // when level 5.1 is requested, so the picture rate has a cap of its own. Search range does not
    // raise the automatic level: D1 at 25 gets level 3, whose limit is 256, so 512 is refused.
    // Interlaced jobs pass at levels 2.1 and 3 but not at 2 or 4.2.
    const Case cases[] = {
        {"QCIF 15 auto", 176, 144, 15, 1, 0, 3, 15, 16, 0, 66, 10, 1, 1, 1, 576},
        {"QCIF 30 auto", 176, 144, 30, 1, 0, 3, 15, 16, 0, 66, 11, 1, 1, 1, 576},
        {"D1 25 auto", 720, 576, 25, 1, 0, 3, 15, 16, 0, 66, 30, 1, 1, 1, 576},
        {"D1 25 search 512", 720, 576, 25, 1, 0, 3, 15, 512, 40, 0, 0, 1, 1, 1, 0},
        {"CABAC auto is main", 176, 144, 15, 0, 0, 3, 15, 16, 0, 77, 10, 0, 1, 0, 0},
        {"CAVLC interlaced auto is extended", 720, 576, 25, 1, 1, 3, 15, 16, 0, 88, 30, 0, 1, 1, 576},
        {"CABAC MBAFF main", 720, 576, 25, 0, 3, 3, 15, 16, 0, 77, 30, 0, 1, 0, 0},
        {"above 172 fps auto", 176, 144, 173, 1, 0, 3, 15, 16, 40, 0, 0, 1, 1, 1, 0},
        {"above 172 fps level 5.1", 176, 144, 173, 1, 0, 3, 14, 16, 40, 0, 0, 1, 1, 1, 0},
        {"baseline with CABAC", 176, 144, 15, 0, 0, 0, 15, 16, 40, 0, 0, 0, 1, 0, 0},
        {"extended with CABAC", 176, 144, 15, 0, 0, 2, 15, 16, 40, 0, 0, 0, 1, 0, 0},
        {"main with CAVLC", 176, 144, 15, 1, 0, 1, 15, 16, 0, 77, 10, 1, 1, 1, 0},
        {"interlaced at level 2", 352, 288, 25, 0, 1, 1, 4, 16, 40, 0, 0, 0, 1, 0, 0},
        {"interlaced at level 2.1", 352, 288, 25, 0, 1, 1, 5, 16, 0, 77, 21, 0, 1, 0, 0},
        {"interlaced at level 4.2", 720, 576, 25, 0, 1, 1, 12, 16, 40, 0, 0, 0, 1, 0, 0},
        {"interlaced baseline", 720, 576, 25, 1, 1, 0, 15, 16, 40, 0, 0, 0, 1, 1, 0},
        {"baseline level 3 limit", 720, 576, 25, 1, 0, 0, 7, 16, 0, 66, 30, 1, 1, 1, 576},
        {"baseline level 3.1 no limit", 720, 576, 25, 1, 0, 0, 8, 16, 0, 66, 31, 1, 1, 1, 0},
        {"extended level 3 limit", 720, 576, 25, 1, 0, 2, 7, 16, 0, 88, 30, 1, 1, 1, 576},
        {"level 1 requested too small", 352, 288, 15, 1, 0, 3, 0, 16, 40, 0, 0, 1, 1, 1, 0},
        {"width squared within level 1", 432, 48, 15, 1, 0, 3, 0, 16, 0, 66, 10, 1, 1, 1, 576},
        {"width squared above level 1", 464, 48, 15, 1, 0, 3, 0, 16, 40, 0, 0, 1, 1, 1, 0},
        {"no level holds the frame", 8192, 4096, 1, 1, 0, 3, 15, 16, 40, 0, 0, 1, 1, 1, 0},
        // Automatic: a long thin picture gets the lowest level its longer
        // side fits (29 and 120 macroblocks: 8 x 396 and 8 x 3600 bound the
        // squares), not the lowest its area and rate fit.
        {"thin picture auto", 464, 48, 15, 1, 0, 3, 15, 16, 0, 66, 11, 1, 1, 1, 576},
        {"strip auto", 1920, 32, 15, 1, 0, 3, 15, 16, 0, 66, 31, 1, 1, 1, 0},
        {"upright strip auto", 32, 1920, 15, 1, 0, 3, 15, 16, 0, 66, 31, 1, 1, 1, 0},
        // The edges of level 5.1 (36864 macroblocks, 983040 a second, sides
        // of at most 543 macroblocks), exactly at and one macroblock past.
        {"level 5.1 frame size", 4096, 2304, 26, 1, 0, 3, 15, 16, 0, 66, 51, 1, 1, 1, 0},
        {"past the level 5.1 frame size", 5840, 1616, 1, 1, 0, 3, 15, 16, 40, 0, 0, 1, 1, 1, 0},
        {"level 5.1 rate", 4096, 2048, 30, 1, 0, 3, 15, 16, 0, 66, 51, 1, 1, 1, 0},
        {"past the level 5.1 rate", 1584, 5296, 30, 1, 0, 3, 15, 16, 40, 0, 0, 1, 1, 1, 0},
        {"level 5.1 width", 8688, 1072, 15, 1, 0, 3, 15, 16, 0, 66, 51, 1, 1, 1, 0},
        {"past the level 5.1 width", 8704, 1056, 15, 1, 0, 3, 15, 16, 40, 0, 0, 1, 1, 1, 0},
        {"level 5.1 height", 1072, 8688, 15, 1, 0, 3, 15, 16, 0, 66, 51, 1, 1, 1, 0},
        {"past the level 5.1 height", 1056, 8704, 15, 1, 0, 3, 15, 16, 40, 0, 0, 1, 1, 1, 0},
        {"172 pictures a second", 176, 144, 172, 1, 0, 3, 15, 16, 0, 66, 21, 1, 1, 1, 576},
        {"search range at level 1 limit", 176, 144, 15, 1, 0, 3, 15, 64, 0, 66, 10, 1, 1, 1, 576},
        {"search range past level 1 limit", 176, 144, 15, 1, 0, 3, 0, 65, 40, 0, 0, 1, 1, 1, 0},
        {"unknown profile request", 176, 144, 15, 1, 0, 4, 15, 16, 40, 0, 0, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KV_EncodingParams p = baseParams();
        p.width = c.width;
        p.height = c.height;
        p.frameRate = c.fps;
        p.entropyCodingMode = c.entropy;
        p.interlaceType = c.interlace;
        p.profileRequest = c.profileRequest;
        p.levelRequest = c.levelRequest;
        p.searchRange = c.searchRange;
        // A fresh sequence for each case, so a refused job cannot leave state that the next case
        // would see.
        KV_Sequence seq;
        EXPECT_EQ(seq.initEncoderParams(p, 0, 0), c.result);
        // Compared after a refusal too: both numbers must then be 0, so a caller cannot take a
        // half-made choice for a valid one.
        EXPECT_EQ(seq.profile_idc, c.profileIdc);
        EXPECT_EQ(seq.level_idc, c.levelIdc);
        EXPECT_EQ(seq.constrained_set0_flag, c.set0);
        EXPECT_EQ(seq.constrained_set1_flag, c.set1);
        EXPECT_EQ(seq.constrained_set2_flag, c.set2);
        // The limit is specified for accepted jobs alone; the last column of a refused row is a
        // filler and is not compared.
        if (c.result == 0) {
            EXPECT_EQ(seq.m_maxSubMbLimit, c.subMbLimit);
        }
    }
}

// The automatic level holds the stream's bit rate and buffer as well as its
// pictures: ITU-T H.264 Table A-1 MaxBR and MaxCPB, in units of
// cpbBrNalFactor (1200 for Baseline, Main and Extended, Table A-2), against
// the rate and buffer as the HRD parameters state them (rounded up to 64
// bit/s and 1024 bits). Constant quality states no rate.
TEST(SequenceTest, LevelHoldsBitRateAndBuffer) {
    // Rate control 0 is constant quality, 1 constant rate, 2 variable rate and 3 maximum rate. The
    // constant quality row carries 20 Mbit/s and still expects level 1, because that mode ignores
    // both numbers.
    struct Case {
        const char* name;
        uint32_t width, height;
        float fps;
        uint32_t rc, bitRate, vbvSize, levelRequest;
        int result, levelIdc;
    };
    // At 2 Mbit/s, level 1.3 holds 768 x 1200 = 921600 bit/s and is too small; level 2 holds
    // 2400000 and fits. At 20 Mbit/s, level 3.1 holds 16.8 million and level 3.2 holds 24 million.
    // The row with the largest 32-bit numbers guards the rounding: done in 32 bits, 4294967295
    // rounded up to 64 would wrap to 0 and seem to fit level 1.
    const Case cases[] = {
        // 220 macroblocks 15 times a second: level 1.2 by the pictures.
        {"320x176 128 kbit/s", 320, 176, 15, 1, 128000, 128000, 15, 0, 12},
        {"320x176 2 Mbit/s", 320, 176, 15, 1, 2000000, 2000000, 15, 0, 20},
        {"320x176 20 Mbit/s", 320, 176, 15, 1, 20000000, 20000000, 15, 0, 32},
        {"320x176 VBR 2 Mbit/s", 320, 176, 15, 2, 2000000, 2000000, 15, 0, 20},
        {"320x176 maximum rate 2 Mbit/s", 320, 176, 15, 3, 2000000, 2000000, 15, 0, 20},
        // 3600 macroblocks: level 3.1 by the pictures.
        {"1280x720 128 kbit/s", 1280, 720, 15, 1, 128000, 128000, 15, 0, 31},
        {"1280x720 2 Mbit/s", 1280, 720, 15, 1, 2000000, 2000000, 15, 0, 31},
        {"1280x720 20 Mbit/s", 1280, 720, 15, 1, 20000000, 20000000, 15, 0, 32},
        // Level 1.2 holds 460800 bit/s; one bit more states 460864.
        {"at level 1.2 rate", 320, 176, 15, 1, 460800, 460800, 15, 0, 12},
        {"past level 1.2 rate", 320, 176, 15, 1, 460801, 460800, 15, 0, 13},
        // A long buffer at a low rate: 3 Mbit needs MaxCPB 4000 (level 2.1).
        {"long buffer", 176, 144, 15, 1, 128000, 3000000, 15, 0, 21},
        // Level 2 holds a buffer of 2400000 bits: 2343 units of 1024 bits,
        // not one more.
        {"buffer at level 2", 176, 144, 15, 1, 2000000, 2399232, 15, 0, 20},
        {"buffer past level 2", 176, 144, 15, 1, 2000000, 2399233, 15, 0, 21},
        {"constant quality", 176, 144, 15, 0, 20000000, 20000000, 15, 0, 10},
        {"level 5.1 rate", 176, 144, 15, 1, 288000000, 288000000, 15, 0, 51},
        {"past the level 5.1 rate", 176, 144, 15, 1, 288000001, 288000000, 15, 40, 0},
        {"past the level 5.1 buffer", 176, 144, 15, 1, 1000000, 288000001, 15, 40, 0},
        {"largest numbers", 176, 144, 15, 1, 4294967295u, 4294967295u, 15, 40, 0},
        {"level 1.2 asked at 2 Mbit/s", 320, 176, 15, 1, 2000000, 2000000, 2, 40, 0},
        {"level 2 asked at 2 Mbit/s", 320, 176, 15, 1, 2000000, 2000000, 4, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KV_EncodingParams p = baseParams();
        p.width = c.width;
        p.height = c.height;
        p.frameRate = c.fps;
        p.rateControlMode = c.rc;
        p.bitRate = c.bitRate;
        p.vbvSize = c.vbvSize;
        p.levelRequest = c.levelRequest;
        KV_Sequence seq;
        // The SEI argument is 0, so no HRD parameters would be written for these jobs; the rate
        // and the buffer must count towards the level all the same.
        EXPECT_EQ(seq.initEncoderParams(p, 0, 0), c.result);
        EXPECT_EQ(seq.level_idc, c.levelIdc);
    }
}

// Pins the table that the level choice rests on. The row index is also the value of levelRequest,
// so inserting or reordering rows would change the meaning of existing requests.
TEST(SequenceTest, LevelTableValues) {
    const int idc[15] = {10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51};
    // Macroblocks a second, then macroblocks a picture. Level 1 holds 99 a picture and 1485 a
    // second, which is QCIF at 15.
    const int mbps[15] = {1485, 3000, 6000, 11880, 11880, 19800, 20250, 40500,
                          108000, 216000, 245760, 245760, 491520, 589824, 983040};
    const int fs[15] = {99, 396, 396, 396, 396, 792, 1620, 1620, 3600, 5120, 8192, 8192, 8192, 22080, 36864};
    // Compared with searchRange directly: 64 passes at level 1 and 65 is refused.
    const int range[15] = {64, 128, 128, 128, 128, 256, 256, 256, 512, 512, 512, 512, 512, 512, 512};
    // In units of 1200 bit/s, and the buffer sizes below in units of 1200 bits: 64 stands for
    // 76800 bit/s at level 1.
    const int maxBr[15] = {64, 192, 384, 768, 2000, 4000, 4000, 10000, 14000, 20000, 20000, 50000, 50000, 135000, 240000};
    const int maxCpb[15] = {175, 500, 1000, 2000, 2000, 4000, 4000, 10000, 14000, 20000, 25000, 62500, 62500,
                            135000, 240000};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(KV_levelTable[i].level_idc, idc[i]) << i;
        EXPECT_EQ(KV_levelTable[i].maxMacroblocksPerSecond, mbps[i]) << i;
        EXPECT_EQ(KV_levelTable[i].maxFrameSize, fs[i]) << i;
        EXPECT_EQ(KV_levelTable[i].searchRangeLimit, range[i]) << i;
        EXPECT_EQ(KV_levelTable[i].maxBitRate, maxBr[i]) << i;
        EXPECT_EQ(KV_levelTable[i].maxCpbSize, maxCpb[i]) << i;
    }
}

TEST(SequenceTest, DefaultQcifParameterSetBytes) {
    const Units u = writeAndRead(baseParams());
    // Any change in field order or coding shows here. The header 67 is followed by profile 42
    // (66), the constraint byte e0 with its top three flags set, and level 0a (10). In the bits
    // after that, 0001011 codes 10 for the width and 0001001 codes 8 for the height, for 11 x 9
    // macroblocks.
    EXPECT_EQ(hex(u.spsBytes), "6742e00a9654162720");
    // The three bytes after the header hold a zero entropy bit, the deblocking control bit and, as
    // the top bit of 80, the stop bit.
    EXPECT_EQ(hex(u.ppsBytes), "68ce3c80");
    EXPECT_EQ(u.sps.widthInMbsMinus1, 10u);
    EXPECT_EQ(u.sps.heightInMapUnitsMinus1, 8u);
    EXPECT_EQ(u.sps.log2MaxFrameNumMinus4, 4u);
    EXPECT_EQ(u.sps.log2MaxPocLsbMinus4, 4u);
    EXPECT_EQ(u.sps.reserved5, 0u);
    EXPECT_EQ(u.sps.vuiPresent, 0u);
    EXPECT_EQ(u.pps.deblockingControl, 1u);
    EXPECT_EQ(u.pps.entropy, 0u);
}

// Checks the coded rate and buffer: with the scales expected here, the rate counts in units of 64
// bit/s and the buffer in units of 1024 bits, both rounded up and stored minus one. 64001 bit/s
// takes 1001 units and is stored as 1000; 64000 bits of buffer take 63 units and are stored as 62.
TEST(SequenceTest, HrdValuesAndClockTick) {
    struct Case { uint32_t bitRate, vbvSize, frameDuration, rc; uint32_t bitRateMinus1, cpbMinus1, tick, cbr; };
    // The tick is neither the frame duration nor half of it: 1001, 2002 and 3003 expect 1001,
    // while 2000 and 1002 expect 1000. The CBR flag is set for rate control 1 and clear for 2 and
    // 3.
    const Case cases[] = {
        {64000, 64000, 2000, 1, 999, 62, 1000, 1},
        {64001, 1024, 1001, 2, 1000, 0, 1001, 0},
        {64, 1025, 3003, 3, 0, 1, 1001, 0},
        {65, 2048, 1002, 1, 1, 1, 1000, 1},
        // The most level 5.1 holds: 1200 x 240000 bit/s and bits.
        {288000000u, 288000000u, 2002, 1, 4499999, 281249, 1001, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitRate);
        KV_EncodingParams p = baseParams();
        p.useSeiMessage = 1;
        p.bitRate = c.bitRate;
        p.vbvSize = c.vbvSize;
        p.frameDuration = c.frameDuration;
        p.rateControlMode = c.rc;
        const Units u = writeAndRead(p);
        // Stops the test here, since the HRD fields below mean nothing when the VUI is absent.
        ASSERT_EQ(u.sps.vuiPresent, 1u);
        EXPECT_EQ(u.sps.timingPresent, 1u);
        EXPECT_EQ(u.sps.numUnitsInTick, c.tick);
        EXPECT_EQ(u.sps.timeScale, 30000u);
        EXPECT_EQ(u.sps.fixedFrameRate, 0u);
        ASSERT_EQ(u.sps.nalHrdPresent, 1u);
        EXPECT_EQ(u.sps.vclHrdPresent, 0u);
        EXPECT_EQ(u.sps.lowDelay, 0u);
        const h264read::Hrd& h = u.sps.nalHrd;
        EXPECT_EQ(h.cpbCntMinus1, 0u);
        EXPECT_EQ(h.bitRateScale, 0u);
        // The size unit is 2 to the power 4 + 6, so 1024 bits; the rate unit is 2 to the power 6 +
        // 0, so 64 bit/s.
        EXPECT_EQ(h.cpbSizeScale, 6u);
        EXPECT_EQ(h.bitRateValueMinus1, c.bitRateMinus1);
        EXPECT_EQ(h.cpbSizeValueMinus1, c.cpbMinus1);
        EXPECT_EQ(h.cbrFlag, c.cbr);
        // These lengths fix how the SEI messages are parsed: 21 means 22-bit initial delays, 14 a
        // 15-bit removal delay and 0 a one-bit output delay. SeiMessagesInOrder reads exactly
        // these widths, so both must change together.
        EXPECT_EQ(h.initialCpbRemovalDelayLengthMinus1, 21u);
        EXPECT_EQ(h.cpbRemovalDelayLengthMinus1, 14u);
        EXPECT_EQ(h.dpbOutputDelayLengthMinus1, 0u);
        EXPECT_EQ(h.timeOffsetLength, 0u);
        EXPECT_EQ(u.sps.picStruct, 0u);
        EXPECT_EQ(u.sps.restriction, 0u);
    }
}

// An aspect ratio or the SEI option is each enough to bring in the VUI, but timing and HRD
// parameters follow the SEI option alone.
TEST(SequenceTest, VuiPresentForAspectRatioOrSei) {
    struct Case { uint8_t aspect; uint16_t sarW, sarH; uint8_t sei; uint32_t vui, aspectPresent, timing; };
    const Case cases[] = {{0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 1, 0}, {255, 16, 11, 0, 1, 1, 0},
                          {0, 0, 0, 1, 1, 0, 1}, {255, 40, 33, 1, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.aspect) + " sei " + std::to_string(c.sei));
        KV_EncodingParams p = baseParams();
        p.aspectRatioIdc = c.aspect;
        p.sarWidth = c.sarW;
        p.sarHeight = c.sarH;
        p.useSeiMessage = c.sei;
        p.bitRate = 64000;
        p.vbvSize = 64000;
        const Units u = writeAndRead(p);
        EXPECT_EQ(u.sps.vuiPresent, c.vui);
        EXPECT_EQ(u.sps.aspectPresent, c.aspectPresent);
        EXPECT_EQ(u.sps.timingPresent, c.timing);
        EXPECT_EQ(u.sps.nalHrdPresent, c.timing);
        if (c.aspectPresent) {
            EXPECT_EQ(u.sps.aspectIdc, c.aspect);
        }
        // 255 is the standard's Extended_SAR: the ratio is then written out as two numbers. For
        // other values the stream carries just the index.
        if (c.aspect == 255) {
            EXPECT_EQ(u.sps.sarWidth, c.sarW);
            EXPECT_EQ(u.sps.sarHeight, c.sarH);
        }
        EXPECT_EQ(u.sps.overscan + u.sps.videoSignal + u.sps.chromaLoc, 0u);
    }
}

// Uses a different value for each structural option, so that a field written in the wrong place is
// noticed.
TEST(SequenceTest, StructureFieldsFollowTheRecord) {
    KV_EncodingParams p = baseParams();
    p.width = 720;
    p.height = 576;
    p.frameRate = 25;
    // CABAC with automatic profile gives Main, which permits interlaced coding; 1620 macroblocks
    // at 25 a second give level 3, which permits it too.
    p.entropyCodingMode = 0;
    p.interlaceType = 3;
    p.picOrderCountType = 1;
    p.numRefFrames = 4;
    p.useCropping = 1;
    p.cropLeft = 1, p.cropRight = 2, p.cropTop = 3, p.cropBottom = 4;
    p.loopFilterMode = 0;
    Units u = writeAndRead(p);
    EXPECT_EQ(u.sps.profileIdc, 77u);
    EXPECT_EQ(u.sps.frameMbsOnly, 0u);
    EXPECT_EQ(u.sps.mbaff, 1u);
    EXPECT_EQ(u.sps.heightInMapUnitsMinus1, 17u);  // 36 rows as 18 pair rows
    EXPECT_EQ(u.sps.widthInMbsMinus1, 44u);
    EXPECT_EQ(u.sps.pocType, 1u);
    EXPECT_EQ(u.sps.deltaPocAlwaysZero, 0u);
    EXPECT_EQ(u.sps.offsetForNonRefPic, 0);
    EXPECT_EQ(u.sps.offsetForTopToBottom, 0);
    ASSERT_EQ(u.sps.offsetForRefFrame.size(), 1u);
    // One reference frame in the cycle, advancing the order count by 2 for each frame, one step
    // for each of its two fields.
    EXPECT_EQ(u.sps.offsetForRefFrame[0], 2);
    EXPECT_EQ(u.sps.numRefFrames, 4u);
    // The standard requires direct 8x8 inference whenever frame_mbs_only_flag is 0.
    EXPECT_EQ(u.sps.direct8x8, 1u);
    EXPECT_EQ(u.sps.cropping, 1u);
    // Gives each crop value its own decimal digit, 1 + 20 + 300 + 4000 = 4321, so one comparison
    // also catches swapped sides.
    EXPECT_EQ(u.sps.cropLeft + 10 * u.sps.cropRight + 100 * u.sps.cropTop + 1000 * u.sps.cropBottom, 4321u);
    EXPECT_EQ(u.pps.entropy, 1u);
    EXPECT_EQ(u.pps.deblockingControl, 0u);
    EXPECT_EQ(u.pps.qpMinus26 | u.pps.qsMinus26 | u.pps.chromaQpOffset, 0);

    // The record is reused with two fields changed: plain interlacing must clear the MBAFF flag
    // and still leave frame_mbs_only_flag at 0.
    p.interlaceType = 1;
    p.picOrderCountType = 2;
    u = writeAndRead(p);
    EXPECT_EQ(u.sps.frameMbsOnly, 0u);
    EXPECT_EQ(u.sps.mbaff, 0u);
    EXPECT_EQ(u.sps.pocType, 2u);
}

TEST(SequenceTest, SeiMessagesInOrder) {
    // Types are 0 for buffering period, 1 for picture timing and 2 for pan-scan rectangle. Types 0
    // and 2 are expected with an IDR picture alone, so the second case asks for pan-scan and still
    // gets only timing.
    struct Case { bool idr; uint32_t panScan; std::vector<int> types; int left, right, top, bottom; };
    // Pan-scan offsets count sixteenths of a luma sample and point inwards: 1152 / 16 = 72 rows
    // off the top and the bottom leave 432 of 576, and 1440 / 16 = 90 columns off each side leave
    // 540 of 720. Both keep three quarters.
    const Case cases[] = {
        {true, 0, {0, 1}, 0, 0, 0, 0},
        {false, 1, {1}, 0, 0, 0, 0},
        {true, 1, {0, 1, 2}, 0, 0, 1152, -1152},
        {true, 2, {0, 1, 2}, 1440, -1440, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.idr) + " pan-scan " + std::to_string(c.panScan));
        KV_EncodingParams p = baseParams();
        p.width = 720;
        p.height = 576;
        p.frameRate = 25;
        p.useSeiMessage = 1;
        p.bitRate = 1000000;
        p.vbvSize = 1000000;
        p.panScanMode = c.panScan;
        KV_Sequence seq;
        ASSERT_EQ(seq.initEncoderParams(p, 0, 1), 0);
        for (int picture = 0; picture < 2; ++picture) {  // the writer is reset between pictures
            // The test values nearly fill their fields: 0x2ABCDE needs all 22 bits and 0x5A5A all
            // 15, so a field written too narrow or shifted changes what is read back.
            NALU_t* sei = seq.GenerateSei_Messages_NALU(c.idr, 0x2ABCDE, 0x155555, 0x5A5A, 1);
            ASSERT_NE(sei, nullptr);
            EXPECT_EQ(sei->startcodeprefix_len, 3);
            const h264read::Nal nal = h264read::parseNal(sei->buf, sei->len);
            EXPECT_EQ(nal.type, 6);
            EXPECT_EQ(nal.refIdc, 0);
            bool ok = false;
            const auto messages = h264read::parseSei(nal.rbsp, &ok);
            EXPECT_TRUE(ok) << hex(nal.rbsp);
            // Must stop on a mismatch, because the loop below indexes the expected types by
            // message number.
            ASSERT_EQ(messages.size(), c.types.size());
            for (size_t i = 0; i < messages.size(); ++i) {
                EXPECT_EQ(messages[i].type, c.types[i]);
                h264read::BitReader r(messages[i].payload);
                if (messages[i].type == 0) {
                    EXPECT_EQ(r.ue(), 0u);
                    EXPECT_EQ(r.u(22), 0x2ABCDEu);
                    EXPECT_EQ(r.u(22), 0x155555u);
                } else if (messages[i].type == 1) {
                    EXPECT_EQ(r.u(15), 0x5A5Au);
                    EXPECT_EQ(r.u(1), 1u);
                } else {
                    EXPECT_EQ(r.ue(), 0u);  // pan_scan_rect_id
                    EXPECT_EQ(r.u(1), 0u);  // cancel
                    EXPECT_EQ(r.ue(), 0u);  // pan_scan_cnt_minus1
                    EXPECT_EQ(r.se(), c.left);
                    EXPECT_EQ(r.se(), c.right);
                    EXPECT_EQ(r.se(), c.top);
                    EXPECT_EQ(r.se(), c.bottom);
                    EXPECT_EQ(r.ue(), 1u);  // repetition period
                }
                // Payload completed with a one-bit and zero-bits.
                if (!r.byteAligned()) {
                    // A buffering period has 1 + 22 + 22 = 45 bits, so a one and two zeros
                    // complete 6 bytes. Picture timing has 15 + 1 = 16 bits and ends aligned, so
                    // it gets no padding at all.
                    EXPECT_EQ(r.u(1), 1u);
                    while (!r.byteAligned()) EXPECT_EQ(r.u(1), 0u);
                }
                EXPECT_EQ(r.bitPos(), messages[i].payload.size() * 8);
            }
            FreeNALU(sei);
        }
    }
    // Without the SEI option the generator returns null, so a caller has to test the pointer
    // before using or freeing the unit.
    KV_Sequence noSei;
    ASSERT_EQ(noSei.initEncoderParams(baseParams(), 0, 0), 0);
    EXPECT_EQ(noSei.GenerateSei_Messages_NALU(true, 0, 0, 0, 0), nullptr);
}

TEST(NalTest, FillerUnits) {
    struct Case { int size; std::string bytes; };
    // Header 0c is reference 0 and type 12, then come size bytes of ff and the trailing 80. Size 0
    // is valid and still makes a two-byte unit, which is why the length is size + 2.
    const Case cases[] = {{0, "0c80"}, {1, "0cff80"}, {5, "0cffffffffff80"}};
    for (const Case& c : cases) {
        NALU_t* u = GenerateFillerNALU(c.size);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(hex(unitBytes(u)), c.bytes);
        EXPECT_EQ(u->len, c.size + 2);
        EXPECT_EQ(u->startcodeprefix_len, 3);
        FreeNALU(u);
    }
    // Capacity includes the header and the trailing byte: 3 filler bytes need 5 and are refused
    // with -1, while 2 need exactly 4 and return that length.
    NALU_t* small = AllocNALU(4);
    EXPECT_EQ(FillerNALU(small, 3, 12, 0, true), -1);
    EXPECT_EQ(FillerNALU(small, 2, 12, 0, true), 4);
    EXPECT_EQ(small->startcodeprefix_len, 4);
    FreeNALU(small);
    EXPECT_EQ(GenerateFillerNALU(-1), nullptr);
}

TEST(NalTest, RbspToNaluAndEbsp) {
    const uint8_t rbsp[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    // The header is 0x45, reference 2 and type 5. A 03 is inserted wherever two zeros would be
    // followed by a byte of 3 or less: 00 00 01 becomes 00 00 03 01, and the last zero gets one as
    // well, so 6 bytes grow to 9 with the header. The capacity of 19 is 3 x 6 + 1.
    NALU_t* u = RBSPtoNALU(rbsp, 6, 5, 2, 0, false);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(hex(unitBytes(u)), "450000030100000300");
    EXPECT_EQ(u->max_size, 19);
    EXPECT_EQ(u->startcodeprefix_len, 3);
    FreeNALU(u);
    // cabac_zero_words up to the minimum, even past 3 * length + 1.
    const uint8_t one[] = {0x80};
    // Pads to a minimum of 7: one zero word with its 03 is not enough, a second one reaches it.
    // The result has 8 bytes with the header, more than the 3 x 1 + 1 = 4 that the usual capacity
    // rule gives.
    u = RBSPtoNALU(one, 1, 1, 0, 7, true);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(hex(unitBytes(u)), "0180000003000003");
    FreeNALU(u);
    // The free converter starts at `begin` and refuses to pass the capacity.
    uint8_t dest[8] = {};
    // Returns the end position in dest, not the number of bytes written: six bytes starting at
    // index 1 end at 7.
    EXPECT_EQ(RBSPtoEBSP(dest, 1, 6, 0, rbsp, 8), 7);
    EXPECT_EQ(hex(std::vector<uint8_t>(dest + 1, dest + 7)), "000100000300");  // source bytes 1..5
    // From index 0 the six source bytes need 8 with their two insertions, one more than the
    // capacity of 7.
    EXPECT_EQ(RBSPtoEBSP(dest, 0, 6, 0, rbsp, 7), -1);
}

}  // namespace
