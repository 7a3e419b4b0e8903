// MP4 file session, track writer, sample writer and OD rewriting: the bytes
// of the written file, the MP4 library reading it back, and ffprobe.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "AU_MP4OutputSession.h"
#include "AU_MP4OutputStream.h"
#include "AU_TestLog.h"
#include "MP4.h"
#include "QM_TestSupport.h"

namespace {

// Reads four bytes as a big-endian number. The uint8_t casts stop a char above 0x7F from being
// sign-extended into the upper bytes. The caller must make sure that at + 3 lies inside the
// string.
uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint32_t(uint8_t(s[at + 3]));
}

std::string hex(const std::string& s)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i)
            out.push_back(' ');
        out.push_back(digits[uint8_t(s[i]) >> 4]);
        out.push_back(digits[uint8_t(s[i]) & 15]);
    }
    return out;
}

// Body of the first box of that type found anywhere in the file (a plain
// byte search for the type, then the size in front of it).
std::string findBox(const std::string& file, const char* type, size_t from = 0)
{
    size_t at = file.find(type, from);
    // The size field sits in the four bytes before the type, so a match at offset 0 to 3 has no
    // room for one, and at - 4 would wrap around.
    if (at == std::string::npos || at < 4)
        return {};
    const uint32_t size = be32(file, at - 4);
    // The size counts its own eight header bytes, so less than 8 cannot be a box, and the box must
    // end inside the file. A missing box and one with an empty body both give an empty string.
    if (size < 8 || at - 4 + size > file.size())
        return {};
    return file.substr(at + 4, size - 8);
}

// Zeroed record for createStream. With esId left at 0 the session numbers the track itself: the
// tests see 101 and 102 for audio and 201 for video.
AU_ESRecord record(uint32_t esId = 0)
{
    AU_ESRecord r{};
    r.esId = esId;
    r.ocrEsId = 0xFFFFFFFFu;
    return r;
}

// The result points into *dsi and copies nothing, so that string has to outlive the use of the
// returned structure. Without dsi the pointer stays null and the length 0.
AU_DecoderInfo info(uint32_t streamType, uint32_t oti, uint32_t scale, const std::string* dsi = nullptr)
{
    AU_DecoderInfo i{};
    i.timeScale = scale;
    i.objectTypeIndication = oti;
    i.streamType = streamType;
    i.bufferSizeDB = 4096;
    i.maxBitrate = 64000;
    i.avgBitrate = 64000;
    if (dsi) {
        i.decoderSpecificInfo = reinterpret_cast<const uint8_t*>(dsi->data());
        i.decoderSpecificInfoLength = uint32_t(dsi->size());
    }
    return i;
}

// A negative cts means "same as dts", so most calls give one time. The access unit borrows the
// bytes for the length of the call. Flags 1 marks a sync sample, 0 a dependent one.
OS_Error write(AU_OutputStream* s, int64_t dts, const std::string& bytes, uint16_t flags = 1, int64_t cts = -1)
{
    AU_AccessUnit u{cts < 0 ? dts : cts, dts, flags, reinterpret_cast<const uint8_t*>(bytes.data()),
                    uint32_t(bytes.size())};
    return s->writeAU(&u);
}

// Reads a finished file back through the MP4 library, so build it after the session is closed. A
// failed open is recorded by EXPECT and does not stop the test.
struct Reader {
    MP4Movie movie = nullptr;
    explicit Reader(const std::string& path) { EXPECT_EQ(MP4Movie_openFile(&movie, path.c_str(), 0), 0); }
    ~Reader()
    {
        if (movie)
            MP4Movie_dispose(movie);
    }
    MP4Media media(uint32_t id)
    {
        MP4Track t = nullptr;
        MP4Media m = nullptr;
        // Library calls return nonzero on error, and the || keeps the second call from running on
        // a track that was not found.
        if (MP4Movie_getTrackByID(movie, id, &t) || MP4Track_getMedia(t, &m))
            return nullptr;
        return m;
    }
    uint32_t samples(uint32_t id)
    {
        uint32_t n = 0;
        MP4Media m = media(id);
        if (m)
            MP4Media_getSampleCount(m, &n);
        return n;
    }
    // Sample numbers start at 1. On failure the string is empty and both times are 0, so a
    // comparison with the expected bytes shows the error.
    std::string sample(uint32_t id, uint32_t number, uint64_t* dts = nullptr, uint64_t* duration = nullptr)
    {
        MP4Handle h = nullptr;
        MP4Handle_new(0, &h);
        uint32_t size = 0, flags = 0, desc = 0;
        uint64_t d = 0, dur = 0;
        int32_t offset = 0;
        std::string out;
        if (MP4Media_getIndSample(media(id), number, h, &size, &d, &offset, &dur, &flags, &desc) == 0)
            out.assign(*h, size);
        // The bytes were copied into out before this point, and the handle is released whether or
        // not the read worked.
        MP4Handle_dispose(h);
        if (dts)
            *dts = d;
        if (duration)
            *duration = dur;
        return out;
    }
};

// 'damr' body: vendor, decoder version, mode set, change period, frames per sample.
const std::string kDamr("QMAX\x00\x81\xFF\x00\x01", 9);

class MP4SessionTest : public ::testing::Test {
protected:
    qmtest::TempDir dir{"au_mp4"};
    // Uses dir in its initializer, so it must stay declared after it.
    std::string path = dir.file("out.mp4");

    // The session in the compatibility mode, writing to path, opened.
    bool openSession(AU_MP4OutputSession& s, uint32_t mode = 4)
    {
        s.setCompatibilityMode(mode);
        s.setFileName(path.c_str());
        return s.open() == 0;
    }
    // A stream of the session for the record, opened with the decoder
    // information; null when either step failed.
    static AU_OutputStream* openStream(AU_MP4OutputSession& s, AU_ESRecord r, AU_DecoderInfo i)
    {
        AU_OutputStream* stream = nullptr;
        // r and i are this function's own copies, so the addresses handed to the session and the
        // stream are good only until it returns.
        if (s.createStream(&r, &stream) != 0 || !stream)
            return nullptr;
        return stream->open(&i) == 0 ? stream : nullptr;
    }
};

// ---- Brands ------------------------------------------------------------------------

struct BrandCase {
    uint32_t mode;
    // Passed one by one to addCompatibleBrand. They use the same numbers as mode: 1 adds 3gp5 and
    // 8 adds avc1, placed after the brands of the mode and before isom.
    std::vector<uint32_t> extra;
    OS_Error result;
    const char* brands;  // major, minor version 0, compatible list
};

class BrandTest : public MP4SessionTest, public ::testing::WithParamInterface<BrandCase> {};

TEST_P(BrandTest, FileTypeBoxFollowsTheModeTable)
{
    const BrandCase& c = GetParam();
    AU_MP4OutputSession s;
    s.setCompatibilityMode(c.mode);
    for (uint32_t e : c.extra)
        s.addCompatibleBrand(e);
    s.setFileName(path.c_str());
    ASSERT_EQ(s.open(), c.result);
    // close must succeed even after a refused open. The refused cases then return, since they have
    // no brands to compare.
    ASSERT_EQ(s.close(), OS_ERR_NONE);
    if (c.result)
        return;
    const std::string file = qmtest::readFile(path);
    ASSERT_EQ(file.compare(4, 4, "ftyp"), 0);
    std::string ftyp = findBox(file, "ftyp");
    // Cutting out the minor version leaves the major brand directly in front of the compatible
    // list, which is how the table spells it. Mode 1 gives 3gp5 + 3gp5 + isom.
    ftyp.replace(4, 4, "");  // minor version
    EXPECT_EQ(ftyp, c.brands);
}

// An extra brand equal to that of the mode is written again: mode 5 with extra 5 lists 3gs6 twice.
// Modes 3 and 9 are refused with 1000, and so is 2 as an extra, although 2 is valid as a mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, BrandTest,
    ::testing::Values(BrandCase{0, {}, 0, "mp42mp42mp41isom"}, BrandCase{1, {}, 0, "3gp53gp5isom"},
                      BrandCase{2, {}, 0, "3g2a3g2aisom"}, BrandCase{4, {}, 0, "3gp63gp6isom"},
                      BrandCase{5, {}, 0, "3gs63gs6isom"}, BrandCase{6, {}, 0, "3gg63gg6isom"},
                      BrandCase{7, {}, 0, "3gr63gr6isom"}, BrandCase{8, {}, 0, "mp42mp42mp41avc1isom"},
                      BrandCase{4, {1, 8}, 0, "3gp63gp63gp5avc1isom"},
                      BrandCase{5, {1, 4, 5, 6, 7, 8}, 0, "3gs63gs63gp53gp63gs63gg63gr6avc1isom"},
                      BrandCase{3, {}, 1000, ""}, BrandCase{9, {}, 1000, ""}, BrandCase{4, {2}, 1000, ""}));

TEST_F(MP4SessionTest, FfprobeReadsTheBrands)
{
    AU_MP4OutputSession s;
    s.setCompatibilityMode(4);
    s.addCompatibleBrand(1);
    s.addCompatibleBrand(8);
    s.setFileName(path.c_str());
    ASSERT_EQ(s.open(), 0u);
    AU_OutputStream* a = openStream(s, record(), info(5, 199, 8000, &kDamr));
    ASSERT_NE(a, nullptr);
    // Each unit is a 32-byte AMR frame, the header byte 0x3C and 31 bytes of speech data. At 8000
    // Hz, 160 ticks are 20 ms, so the track lasts one second.
    for (int k = 0; k < 50; ++k)
        ASSERT_EQ(write(a, k * 160, std::string("\x3C", 1) + std::string(31, char(k))), 0u);
    ASSERT_EQ(s.close(), 0u);
    const auto out = qmtest::run("ffprobe -v error -show_entries format_tags=major_brand,compatible_brands "
                                 "-show_entries stream=codec_name,nb_frames -of default=nw=1 '" + path + "'");
    EXPECT_NE(out.out.find("TAG:compatible_brands=3gp63gp5avc1isom"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("TAG:major_brand=3gp6"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("codec_name=amr_nb"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("nb_frames=50"), std::string::npos) << out.out;
}

// ---- User data ---------------------------------------------------------------------

TEST_F(MP4SessionTest, TitleItemAndFiller)
{
    AU_MP4OutputSession s;
    s.setCompatibilityMode(4);
    s.setFileName(path.c_str());
    s.addUserData(AU_FourCC("titl"), "abc");
    ASSERT_EQ(s.open(), 0u);
    ASSERT_EQ(s.close(), 0u);
    const std::string file = qmtest::readFile(path);
    // Version and flags, then the packed language, then the text with its terminating zero. 15 C7
    // is "eng" in five-bit letters: 5 << 10 | 14 << 5 | 7 = 0x15C7.
    EXPECT_EQ(hex(findBox(file, "titl")), "00 00 00 00 15 C7 61 62 63 00");
    const std::string uuid = findBox(file, "uuid");
    // findBox returns the 16-byte extended type together with the payload, so the filler itself is
    // 1014 zero bytes.
    ASSERT_EQ(uuid.size(), 16u + 1014u);
    EXPECT_EQ(hex(uuid.substr(0, 16)), "F7 8C AA 0C 36 BE 4C E9 88 D2 03 C2 56 DA BE B2");
    EXPECT_EQ(uuid.substr(16), std::string(1014, '\0'));
}

TEST_F(MP4SessionTest, RatingAndKeywords)
{
    AU_MP4OutputSession s;
    s.setCompatibilityMode(4);
    s.setFileName(path.c_str());
    s.addUserData(AU_FourCC("rtng"), "ABCD:EF,Family");
    s.addUserData(AU_FourCC("kywd"), "a  b");
    s.addUserData(AU_FourCC("dscp"), "\"x\"");
    ASSERT_EQ(s.open(), 0u);
    ASSERT_EQ(s.close(), 0u);
    const std::string file = qmtest::readFile(path);
    const std::string rtng = findBox(file, "rtng");
    // 14 bytes of fixed fields plus the length of the whole input value and a zero: 14 + 14 + 1 =
    // 29. The text "Family" fills six of the last 15 bytes, which leaves the nine zeros checked
    // below.
    ASSERT_EQ(rtng.size(), 29u);
    // The entity fills its four bytes. The two-letter criteria is padded in front, giving 00 00 45
    // 46.
    EXPECT_EQ(hex(rtng.substr(0, 20)), "00 00 00 00 41 42 43 44 00 00 45 46 15 C7 46 61 6D 69 6C 79");
    EXPECT_EQ(rtng.substr(20), std::string(9, '\0'));
    // After the language comes the keyword count, then a length and text per keyword, where the
    // length includes the zero: 02 61 00. The double space does not produce an empty third
    // keyword.
    EXPECT_EQ(hex(findBox(file, "kywd")), "00 00 00 00 15 C7 02 02 61 00 02 62 00");
}

TEST_F(MP4SessionTest, QuotedRatingTextLosesItsQuotes)
{
    AU_MP4OutputSession s;
    s.setCompatibilityMode(4);
    s.setFileName(path.c_str());
    s.addUserData(AU_FourCC("rtng"), "AB:C,\"PG\"");
    ASSERT_EQ(s.open(), 0u);
    ASSERT_EQ(s.close(), 0u);
    const std::string rtng = findBox(qmtest::readFile(path), "rtng");
    // The size still follows the input with its quotes: 14 + 9 + 1 = 24. Removing them shortens
    // the text and not the box, so PG is followed by zeros.
    ASSERT_EQ(rtng.size(), 24u);
    EXPECT_EQ(rtng.substr(14, 2), "PG");
    EXPECT_EQ(rtng[16], '\0');
}

TEST_F(MP4SessionTest, RatingFieldsTooLongFail)
{
    // Five characters where the field holds four: first in the entity before the colon, then in
    // the criteria between colon and comma. The error shows up in open, when the items are
    // written.
    for (const char* value : {"ABCDE:X", "A:BCDEF,x"}) {
        AU_MP4OutputSession s;
        s.setCompatibilityMode(4);
        s.setFileName(path.c_str());
        s.addUserData(AU_FourCC("rtng"), value);
        EXPECT_EQ(s.open(), 1000u) << value;
    }
    EXPECT_GE(autest::countLogged(" Rating Entity too long "), 1);
    EXPECT_GE(autest::countLogged(" Rating Criteria too long "), 1);
}

TEST_F(MP4SessionTest, NoUserDataNoItems)
{
    AU_MP4OutputSession s;
    ASSERT_TRUE(openSession(s));
    ASSERT_EQ(s.close(), 0u);
    const std::string file = qmtest::readFile(path);
    EXPECT_EQ(file.find("uuid"), std::string::npos);
    EXPECT_EQ(file.find("titl"), std::string::npos);
}

// ---- Track writer ------------------------------------------------------------------

TEST_F(MP4SessionTest, AudioTracksGetIdsAdtsStrippedAndOrderChecked)
{
    AU_MP4OutputSession s;
    ASSERT_TRUE(openSession(s, 0));
    AU_OutputStream *a = nullptr, *b = nullptr;
    AU_ESRecord r = record();
    // 219699 is 0x00035A33, the four bytes looked for after the uuid near the end of this test.
    // The second stream is created with 0.
    r.compatibilityVersionTag = 219699;
    ASSERT_EQ(s.createStream(&r, &a), 0u);
    r.compatibilityVersionTag = 0;
    ASSERT_EQ(s.createStream(&r, &b), 0u);
    // AudioSpecificConfig for AAC LC, 44.1 kHz, stereo.
    const std::string dsi = "\x12\x10";
    AU_DecoderInfo ai = info(5, 202, 44100, &dsi);
    ASSERT_EQ(a->open(&ai), 0u);
    AU_DecoderInfo bi = info(5, 64, 44100, &dsi);
    ASSERT_EQ(b->open(&bi), 0u);
    EXPECT_EQ(static_cast<AU_MP4OutputStream*>(a)->getESId(), 101u);
    EXPECT_EQ(static_cast<AU_MP4OutputStream*>(b)->getESId(), 102u);

    // protection_absent set: 7-byte header; clear: 9 bytes.
    EXPECT_EQ(write(a, 0, std::string("\xFF\xF1\x50\x80\x01\x7F\xFC" "AAAA", 11)), 0u);
    // Decode time 0 is accepted a second time here, while the repeat at 1024 further down is
    // refused. The explicit length is needed because the header contains zero bytes.
    EXPECT_EQ(write(a, 0, std::string("\xFF\xF0\x50\x80\x01\x7F\xFC\x00\x00" "BB", 11)), 0u);
    EXPECT_EQ(write(a, 1024, std::string("\xFF\xF0\x50", 3)), 1000u);  // shorter than its header
    // Succeeds at 1024 although the short unit before it had the same time, so a refused write
    // must not advance the last decode time. The literal is split because C is a hex digit and
    // would be read as part of \xFC.
    EXPECT_EQ(write(a, 1024, "\xFF\xF1\x50\x80\x01\x7F\xFC" "CC"), 0u);
    EXPECT_EQ(write(a, 1024, "\xFF\xF1\x50\x80\x01\x7F\xFC" "DD"), 1000u);  // same dts again
    EXPECT_EQ(write(a, 2048, "\xFF\xF1\x50\x80\x01\x7F\xFC" "DD", 1, 1000), 1000u);  // cts < dts
    EXPECT_EQ(write(a, 2048, "\xFF\xF1\x50\x80\x01\x7F\xFC" "EE", 3), 0u);  // dropped: flags 3
    // The maximum is in 90 kHz units. 90000 * 3072 / 44100 rounds down to 6269, and the added 1
    // gives 6270, just after tick 3072. The write at 3072 is therefore kept and the one at 4096 is
    // not.
    s.setDuration(90000 * 3072 / 44100 + 1);  // ends between 3072 and 4096
    EXPECT_EQ(write(a, 3072, "\xFF\xF1\x50\x80\x01\x7F\xFC" "FF"), 0u);
    EXPECT_EQ(write(a, 4096, "\xFF\xF1\x50\x80\x01\x7F\xFC" "GG"), 0u);  // past the maximum: dropped
    EXPECT_EQ(write(b, 0, "xyz"), 0u);
    ASSERT_EQ(s.close(), 0u);

    Reader rd(path);
    // Stored are AAAA, BB, CC and FF. Refused units and those dropped with a result of 0 leave no
    // sample behind.
    ASSERT_EQ(rd.samples(101), 4u);
    EXPECT_EQ(rd.sample(101, 1), "AAAA");
    EXPECT_EQ(rd.sample(101, 2), "BB");
    EXPECT_EQ(rd.sample(101, 3), "CC");
    EXPECT_EQ(rd.sample(101, 4), "FF");
    uint32_t oti = 0, st = 0, buf = 0, up = 0, maxb = 0, avgb = 0;
    MP4Handle h = nullptr;
    MP4Handle_new(0, &h);
    ASSERT_EQ(MP4Media_getSampleDescriptionDecoderInfo(rd.media(101), 1, &oti, &st, &buf, &up, &maxb, &avgb, h), 0);
    MP4Handle_dispose(h);
    // Opened with 202 but stored as 103, the MPEG-2 AAC LC object type.
    EXPECT_EQ(oti, 103u);
    EXPECT_EQ(rd.samples(102), 1u);
    const std::string file = qmtest::readFile(path);
    // The first eight bytes equal those of the user data filler's uuid. The ninth, 87 and not 88,
    // tells them apart, so the search has to include it.
    const size_t uuid = file.find(std::string("\xF7\x8C\xAA\x0C\x36\xBE\x4C\xE9\x87", 9));
    ASSERT_NE(uuid, std::string::npos);
    EXPECT_EQ(hex(file.substr(uuid + 16, 4)), "00 03 5A 33");
    const auto probe = qmtest::run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "'");
    EXPECT_EQ(probe.out, "aac\naac\n");
}

TEST_F(MP4SessionTest, MultiRateTracksGetGroupsAndTsel)
{
    AU_MP4OutputSession s;
    s.setCompatibilityMode(4);
    s.setMultiRate(true);
    s.setFileName(path.c_str());
    ASSERT_EQ(s.open(), 0u);
    AU_OutputStream *v = nullptr, *a = nullptr;
    AU_ESRecord r = record();
    r.width = 176, r.height = 144;
    ASSERT_EQ(s.createStream(&r, &v), 0u);
    // The video stream was created with group 0 and the writer gives it 1, while an explicit 7 is
    // kept. Both values appear in the tsel boxes below.
    r.switchGroupId = 7;
    ASSERT_EQ(s.createStream(&r, &a), 0u);
    AU_DecoderInfo vi = info(4, 32, 90000);
    AU_DecoderInfo ai = info(5, 199, 8000, &kDamr);
    ASSERT_EQ(v->open(&vi), 0u);
    ASSERT_EQ(a->open(&ai), 0u);
    ASSERT_EQ(write(v, 0, "vvvv"), 0u);
    ASSERT_EQ(write(a, 0, "aaaa"), 0u);
    ASSERT_EQ(s.close(), 0u);
    const std::string file = qmtest::readFile(path);
    const size_t first = file.find("tsel");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(hex(findBox(file, "tsel")), "00 00 00 00 00 00 00 01 62 77 61 73");
    // Starting four bytes on skips the type just found. In both boxes the switch group is followed
    // by the attribute "bwas".
    EXPECT_EQ(hex(findBox(file, "tsel", first + 4)), "00 00 00 00 00 00 00 07 62 77 61 73");
    // Alternate group of the first 'tkhd' (version 0): bytes 34..35 of its body.
    const std::string tkhd = findBox(file, "tkhd");
    // Version 0 has 24 bytes up to and including the duration, then 8 reserved and 2 for the
    // layer, which puts the alternate group at 34.
    ASSERT_GE(tkhd.size(), 36u);
    EXPECT_EQ(uint8_t(tkhd[35]), 2u);
}

// ---- Sample writer -----------------------------------------------------------------

TEST_F(MP4SessionTest, ChunksConstantSizesAndNoCompositionOffsets)
{
    AU_MP4OutputSession s;
    ASSERT_TRUE(openSession(s));
    AU_OutputStream* a = openStream(s, record(), info(5, 199, 8000, &kDamr));
    ASSERT_NE(a, nullptr);
    // The 120 samples span 2400 ticks, 0.3 s at 8000 Hz, so the one-second limit does not close a
    // chunk here and the count of 50 does.
    for (int k = 0; k < 120; ++k)
        ASSERT_EQ(write(a, k * 20, std::string(417, char(k))), 0u);  // 50 per chunk before one second
    ASSERT_EQ(s.close(), 0u);
    const std::string file = qmtest::readFile(path);
    const std::string stsz = findBox(file, "stsz");
    ASSERT_GE(stsz.size(), 12u);
    // A nonzero common size at offset 4 replaces the per-sample table. It takes equal lengths
    // throughout, hence the constant 417.
    EXPECT_EQ(be32(stsz, 4), 417u);
    EXPECT_EQ(be32(stsz, 8), 120u);
    const std::string stco = findBox(file, "stco");
    EXPECT_EQ(be32(stco, 4), 3u);  // 50 + 50 + 20
    EXPECT_EQ(file.find("ctts"), std::string::npos);
    Reader rd(path);
    // Numbers start at 1, so 77 is k = 76. It lies in the second chunk (51 to 100), so the read
    // also depends on that chunk's offset.
    EXPECT_EQ(rd.sample(101, 77), std::string(417, char(76)));
}

TEST_F(MP4SessionTest, OneSampleTrackLastsOneSecond)
{
    AU_MP4OutputSession s;
    ASSERT_TRUE(openSession(s));
    AU_OutputStream* a = openStream(s, record(), info(5, 199, 8000, &kDamr));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, 0, "x"), 0u);
    ASSERT_EQ(s.close(), 0u);
    Reader rd(path);
    uint64_t dts = 0, duration = 0;
    EXPECT_EQ(rd.sample(101, 1, &dts, &duration), "x");
    // A duration normally comes from the next sample's decode time. With no next sample the writer
    // uses one second, 8000 ticks at this time scale.
    EXPECT_EQ(duration, 8000u);
}

TEST_F(MP4SessionTest, PresentationBecomesTheEditOfTheTrack)
{
    AU_MP4OutputSession s;
    ASSERT_TRUE(openSession(s));
    AU_OutputStream* a = nullptr;
    AU_ESRecord r = record();
    ASSERT_EQ(s.createStream(&r, &a), 0u);
    const std::string asc = "\x13\x10";  // AAC LC, 24 kHz, stereo
    AU_DecoderInfo ai = info(5, 64, 24000, &asc);
    ASSERT_EQ(a->open(&ai), 0u);
    ASSERT_EQ(a->setPresentation(1600, 0), 0u);
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(write(a, k * 1024, "x"), 0u);
    // The second call replaces the first, now that the length is known. The refused call after it
    // must leave 1600 and 8000 in force, as the edit list shows.
    ASSERT_EQ(a->setPresentation(1600, 8000), 0u);
    EXPECT_EQ(a->setPresentation(-1, 8000), OS_ERR_BAD_PARAMETER);
    ASSERT_EQ(s.close(), 0u);

    const std::string file = qmtest::readFile(path);
    const std::string mvhd = findBox(file, "mvhd");
    ASSERT_GE(mvhd.size(), 16u);
    const uint32_t movieScale = be32(mvhd, 12);
    const std::string elst = findBox(file, "elst");
    ASSERT_EQ(elst.size(), 4u + 4u + 12u) << "version 0, one entry";
    EXPECT_EQ(be32(elst, 4), 1u);
    // The segment duration is in movie time scale and the media time after it in the track's
    // 24000. 8000 / 24000 gives the 0.333333 s ffprobe reports, where ten frames of 1024 would
    // last about 0.427 s.
    EXPECT_EQ(be32(elst, 8), 8000u * movieScale / 24000u) << "the input's length";
    EXPECT_EQ(be32(elst, 12), 1600u) << "the priming skipped";
    EXPECT_EQ(be32(elst, 16), 0x00010000u);
    const auto out = qmtest::run("ffprobe -v error -show_entries stream=duration -of csv=p=0 '" + path + "'");
    EXPECT_EQ(out.out, "0.333333\n");
}

TEST_F(MP4SessionTest, CompositionOffsetsWrittenWhenNeeded)
{
    AU_MP4OutputSession s;
    ASSERT_TRUE(openSession(s));
    AU_OutputStream* v = openStream(s, record(), info(4, 32, 90000));
    ASSERT_NE(v, nullptr);
    // The offsets cts - dts are 6000, 6000 and 0. Since they are not all zero the ctts box is
    // needed, and since the later samples are not sync samples, so is stss.
    ASSERT_EQ(write(v, 0, "I", 1, 6000), 0u);
    ASSERT_EQ(write(v, 3000, "P", 0, 9000), 0u);
    ASSERT_EQ(write(v, 6000, "B", 0, 6000), 0u);
    ASSERT_EQ(s.close(), 0u);
    const std::string file = qmtest::readFile(path);
    EXPECT_NE(file.find("ctts"), std::string::npos);
    EXPECT_NE(file.find("stss"), std::string::npos);
}

TEST_F(MP4SessionTest, ProgressiveDownloadUsesASideFileAndPutsTheMovieFirst)
{
    AU_MP4OutputSession s;
    s.setCompatibilityMode(7);
    s.setFileName(path.c_str());
    s.setProgressiveDownload(true);
    ASSERT_EQ(s.open(), 0u);
    AU_OutputStream* v = openStream(s, record(), info(4, 32, 90000));
    ASSERT_NE(v, nullptr);
    // Sizes and contents differ per sample, so a wrong offset or order after the move from the
    // side file would show. Sample 61 is k = 60: 160 bytes of value 60.
    for (int k = 0; k < 80; ++k)
        ASSERT_EQ(write(v, k * 6000, std::string(100 + k, char(k)), k % 15 == 0), 0u);
    // The working file is this run's own, and says that it is partial.
    const std::string side = "ls '" + path + "'.201.??????.mmf.partial";
    EXPECT_EQ(qmtest::run(side).exitCode, 0);
    ASSERT_EQ(s.close(), 0u);
    EXPECT_NE(qmtest::run(side + " 2>/dev/null").exitCode, 0);
    const std::string file = qmtest::readFile(path);
    std::string boxes;
    // Steps over top-level boxes by their size. A size below 8 ends the walk, since 0 would keep
    // it at the same place forever.
    for (size_t at = 0; at + 8 <= file.size() && be32(file, at) >= 8; at += be32(file, at))
        boxes += file.substr(at + 4, 4) + " ";
    // With moov in front, a player has the sample tables before the media data arrives.
    EXPECT_EQ(boxes, "ftyp moov mdat ");
    Reader rd(path);
    ASSERT_EQ(rd.samples(201), 80u);
    EXPECT_EQ(rd.sample(201, 61), std::string(160, char(60)));
}

TEST_F(MP4SessionTest, H264IsStoredLengthPrefixedWithItsConfigurationRecord)
{
    AU_MP4OutputSession s;
    ASSERT_TRUE(openSession(s, 8));
    AU_OutputStream* v = nullptr;
    AU_ESRecord r = record();
    ASSERT_EQ(s.createStream(&r, &v), 0u);
    const std::string sets("\x00\x00\x00\x01\x67\x42\xE0\x0A\x96\x54\x16\x27\x20"
                           "\x00\x00\x00\x01\x68\xCE\x3C\x80", 21);
    AU_DecoderInfo vi = info(4, 33, 90000, &sets);
    ASSERT_EQ(v->open(&vi), 0u);
    // The unit repeats both parameter sets before the slice and mixes four-byte and three-byte
    // start codes. The stored sample holds just the slice, behind a four-byte length of 3.
    ASSERT_EQ(write(v, 0, sets + std::string("\x00\x00\x01\x65\x88\x84", 6)), 0u);
    ASSERT_EQ(s.close(), 0u);
    Reader rd(path);
    EXPECT_EQ(hex(rd.sample(201, 1)), "00 00 00 03 65 88 84");
    const std::string avcC = findBox(qmtest::readFile(path), "avcC");
    ASSERT_GE(avcC.size(), 8u);
    // Version 1, then the three bytes after 67 in the sequence parameter set: 42 E0 0A. FF is six
    // reserved one bits and the value 3, which means four-byte lengths.
    EXPECT_EQ(hex(avcC.substr(0, 5)), "01 42 E0 0A FF");
}

// ---- OD rewriting ------------------------------------------------------------------

class ODRewriteTest : public MP4SessionTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(openSession(s, 0));
        AU_OutputStream* out = nullptr;
        AU_ESRecord r = record(1);
        r.inIOD = 1;
        ASSERT_EQ(s.createStream(&r, &out), 0u);
        od = static_cast<AU_MP4OutputStream*>(out);
        AU_DecoderInfo oi = info(1, 1, 1000);
        ASSERT_EQ(od->open(&oi), 0u);
        MP4Handle_new(0, &h);
    }
    void TearDown() override { MP4Handle_dispose(h); }
    std::string rewrite(const std::string& in, OS_Error* status)
    {
        // The handle is shared by the calls of a test. Emptying it first makes the size read
        // afterwards belong to this call.
        MP4Handle_setSize(h, 0);
        uint32_t written = 0;
        *status = od->rewriteODAccessUnit(h, reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()),
                                          &written);
        uint32_t size = 0;
        MP4Handle_getSize(h, &size);
        // On success the handle holds exactly the reported count, and on failure nothing, so a
        // half-written unit would be caught here.
        EXPECT_EQ(size, *status ? 0u : written);
        return std::string(*h, size);
    }
    AU_MP4OutputSession s;
    AU_MP4OutputStream* od = nullptr;
    MP4Handle h = nullptr;
};

TEST_F(ODRewriteTest, FileFormODUpdateIsCopied)
{
    // ODUpdate { MP4_OD id 10 { ES_ID_Ref 1 } } as the output component writes it.
    const std::string in("\x01\x08\x11\x06\x02\x9F\x0F\x02\x00\x01", 10);
    OS_Error st = 0;
    // 02 9F is the ten-bit id 10, a clear URL flag and five reserved one bits. The input already
    // has tag 11 and an ES_ID_Ref, so nothing changes.
    EXPECT_EQ(rewrite(in, &st), in);
    EXPECT_EQ(st, 0u);
}

TEST_F(ODRewriteTest, ESDescriptorBecomesESIDRef)
{
    // ODUpdate { OD id 10 { ES_Descriptor ES_ID 101, flags 0, SLConfig predefined 2 } }
    const std::string esd("\x03\x06\x00\x65\x00\x06\x01\x02", 8);
    // The size is 2 + 8 = 10, for the id bytes and the ES descriptor.
    const std::string odd = std::string("\x01", 1) + char(2 + esd.size()) + std::string("\x02\x9F", 2) + esd;
    const std::string in = std::string("\x01", 1) + char(odd.size()) + odd;
    OS_Error st = 0;
    // Tag 01 becomes 11 and the eight-byte ES descriptor shrinks to a four-byte reference, so the
    // sizes fall from 10 to 6 and from 12 to 8. The reference holds index 1 and not the ES_ID 101.
    EXPECT_EQ(hex(rewrite(in, &st)), "01 08 11 06 02 9F 0F 02 00 01");
    EXPECT_EQ(st, 0u);
}

TEST_F(ODRewriteTest, LongBodyAndMalformedInput)
{
    // A 128-byte body takes the two-byte size 81 00; other commands are copied.
    const std::string body(128, '\x07');
    const std::string in = std::string("\x05\x81\x00", 3) + body;
    OS_Error st = 0;
    EXPECT_EQ(rewrite(in, &st), in);
    // 7E is 126, two id bytes and 124 of URL, so the descriptor is 128 bytes in all. In 02 3F the
    // URL flag is set. This local hides the stream member, which rewrite still uses.
    const std::string od = std::string("\x01\x7E\x02\x3F", 4) + std::string(124, 'u');  // URL flag: copied
    const std::string wrapped = std::string("\x01\x81\x00", 3) + od;
    // The tag changes to 11 while both sizes stay as they were.
    EXPECT_EQ(hex(rewrite(wrapped, &st).substr(0, 5)), "01 81 00 11 7E");
    EXPECT_EQ(st, 0u);
    // A descriptor reaching past its command, a command past the unit.
    rewrite(std::string("\x01\x04\x01\x09\x02\x9F", 6), &st);
    // The descriptor claims nine bytes and its command has two left. In the next input the command
    // claims nine and one remains.
    EXPECT_EQ(st, 1000u);
    rewrite(std::string("\x01\x09\x01", 3), &st);
    EXPECT_EQ(st, 1000u);
}

}  // namespace
