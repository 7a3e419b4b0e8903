// Chunk sizes of RIFF files against the file: files made by ffmpeg, whole,
// cut short and with a size raised past the end, and small forms built
// here for the cases ffmpeg does not write.
#include "UT_RiffChunks.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "QM_TestSupport.h"

namespace {

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

std::string chunk(const std::string& id, const std::string& body)
{
    return id + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string riff(const std::string& form, const std::string& body)
{
    return "RIFF" + le32(static_cast<uint32_t>(4 + body.size())) + form + body;
}

// The found flag and reason of the bytes as a file.
struct Verdict
{
    int found = -1;
    std::string reason;
};

Verdict check(const std::string& bytes)
{
    Verdict v;
    FILE* f = tmpfile();
    if (!f)
        return v;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fflush(f);
    char reason[256] = "untouched";
    v.found = UT_FindRiffChunkPastEnd(f, static_cast<int64_t>(bytes.size()), reason, sizeof reason);
    v.reason = reason;
    fclose(f);
    return v;
}

void setLe32(std::string& bytes, size_t at, uint32_t v)
{
    bytes.replace(at, 4, le32(v));
}

TEST(RiffChunks, FilesMadeByFfmpegWholeCutAndDamaged)
{
    qmtest::TempDir dir("riff");
    ASSERT_FALSE(dir.path().empty());
    const std::string avi = dir.file("t.avi");
    const std::string wav = dir.file("t.wav");
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=10 -f lavfi -i sine=sample_rate=8000 "
        "-t 1 -c:v mjpeg -c:a pcm_s16le '" + avi + "' && ffmpeg -nostdin -v error -y -f lavfi -i "
        "sine=sample_rate=8000 -t 1 -metadata comment=spoken '" + wav + "' 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.out;
    const std::string aviBytes = qmtest::readFile(avi);
    const std::string wavBytes = qmtest::readFile(wav);
    const size_t aviInfo = aviBytes.find("INFO");
    const size_t aviMovi = aviBytes.find("movi");
    const size_t wavInfo = wavBytes.find("INFO");
    const size_t wavData = wavBytes.find("data");
    ASSERT_NE(std::string::npos, aviInfo);
    ASSERT_NE(std::string::npos, aviMovi);
    ASSERT_NE(std::string::npos, wavInfo);
    ASSERT_NE(std::string::npos, wavData);

    // The INFO list's size with its top byte raised, and the size of its
    // first entry too (what costs a trusting reader its memory).
    std::string aviBadInfo = aviBytes;
    setLe32(aviBadInfo, aviInfo - 4, 0x8400001Au);
    std::string aviBadEntry = aviBytes;
    setLe32(aviBadEntry, aviInfo + 8, 0x0D000000u);
    std::string wavBadInfo = wavBytes;
    setLe32(wavBadInfo, wavInfo - 4, 0x8400001Au);
    setLe32(wavBadInfo, wavInfo + 8, 0x0D000000u);
    // Bytes appended inside the RIFF form.
    auto inForm = [](std::string bytes) {
        setLe32(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
        return bytes;
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string reason; // empty: nothing found
    } cases[] = {
        {"whole AVI", aviBytes, ""},
        {"AVI cut in its pictures", aviBytes.substr(0, aviMovi + 200), ""},
        {"AVI cut in its index", aviBytes.substr(0, aviBytes.size() - 40), ""},
        {"whole WAVE", wavBytes, ""},
        {"WAVE cut in its samples", wavBytes.substr(0, wavData + 1000), ""},
        {"WAVE with a tag after its form", wavBytes + "TAG" + std::string(125, 'x'), ""},
        {"AVI whose INFO list claims 2 GB", aviBadInfo,
         "The file's LIST INFO chunk at byte " + std::to_string(aviInfo - 8) + " claims 2214592538 bytes, more than the " +
             std::to_string(aviBytes.size()) + " bytes of the file."},
        /* Its list bounds it. */
        {"AVI whose INFO entry claims 218 MB", aviBadEntry, ""},
        /* After the media, within the form: passed over. */
        {"WAVE with notes cut short after its samples", inForm(wavBytes + "LIST" + le32(22) + "INFO" + "IS"), ""},
        {"WAVE with notes that claim 2 GB after its samples", inForm(wavBytes + "LIST" + le32(0x8400001Au) + "INFO"),
         ""},
        {"AVI with padding that claims 2 GB after its index", inForm(aviBytes + "JUNK" + le32(0x8400001Au)), ""},
        {"WAVE whose INFO list claims 2 GB", wavBadInfo,
         "The file's LIST INFO chunk at byte " + std::to_string(wavInfo - 8) + " claims 2214592538 bytes, more than the " +
             std::to_string(wavBytes.size()) + " bytes of the file."},
    };
    for (const Case& c : cases) {
        const Verdict v = check(c.bytes);
        EXPECT_EQ(c.reason.empty() ? 0 : 1, v.found) << c.name << ": " << v.reason;
        EXPECT_EQ(c.reason, v.reason) << c.name;
    }
}

TEST(RiffChunks, FormsBuiltHere)
{
    const std::string avih = chunk("avih", std::string(56, '\0'));
    const std::string strl = "LIST" + le32(0x7FFFFFF0u) + "strl" + chunk("strh", std::string(56, '\0')) +
                             chunk("strf", std::string(40, '\0'));
    const std::string hdrl = "LIST" + le32(static_cast<uint32_t>(4 + avih.size() + strl.size())) + "hdrl" + avih + strl;
    const std::string movi = chunk("LIST", "movi" + chunk("00dc", "abcd"));
    std::string cutMovi = "LIST" + le32(100000) + "movi" + chunk("00dc", "abcd");
    const std::string fmt = chunk("fmt ", std::string(16, '\1'));
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reason; // how the reason starts; null: nothing found
    } cases[] = {
        {"not RIFF", std::string("OggS") + std::string(100, '\0'), nullptr},
        {"another RIFF form", riff("RMID", chunk("data", std::string(9, 'x')) + "JUNK" + le32(5000)), nullptr},
        {"shorter than a form", "RIFF", nullptr},
        {"a stream's list deep in the header", riff("AVI ", hdrl + movi),
         "The file's LIST strl chunk at byte 88 claims 2147483632 bytes"},
        {"pictures cut short, and nothing after them is read", riff("AVI ", cutMovi + "JUNK" + le32(99999)), nullptr},
        {"a list of pictures without its size", riff("AVI ", "LIST" + le32(0) + "movi" + "JUNK" + le32(99999)),
         nullptr},
        /* After whole media: passed over. */
        {"padding past the end after the pictures", riff("AVI ", movi + "JUNK" + le32(4096) + "pad"), nullptr},
        {"padding past the end before the pictures", riff("AVI ", "JUNK" + le32(4096) + "pad" + movi),
         "The file's JUNK chunk at byte 12 claims 4096 bytes"},
        {"notes cut short after the samples", riff("WAVE", fmt + chunk("data", std::string(20, 'd')) + "LIST" +
                                                               le32(22) + "INFO" + "ISFT" + le32(10) + "Lav"),
         nullptr},
        {"samples without their size", riff("WAVE", fmt + "data" + le32(0) + "\x10\x20\x30\x40\x50\x60\x70\x80"),
         nullptr},
        {"a format that claims more", riff("WAVE", "fmt " + le32(1u << 30) + std::string(16, '\1')),
         "The file's fmt  chunk at byte 12 claims 1073741824 bytes"},
        {"an entry past its list but within the file",
         riff("WAVE", fmt + "LIST" + le32(16) + "INFO" + "ICMT" + le32(20) + "abcd" + chunk("data", std::string(20, 'd'))),
         nullptr},
        /* Bytes that are no chunk name where a chunk should begin: the
         * place and the chunk expected there are named. */
        {"a name that is no text", riff("WAVE", fmt + std::string("\x01\xFFxy", 4) + le32(77)),
         "The file's chunk sizes do not add up: at byte 36, where the chunk after the fmt  chunk at byte 12 (16 "
         "bytes) should begin, a size of 77 bytes is read, more than the 44 bytes of the file."},
        {"a format whose size is 4 short", riff("WAVE", "fmt " + le32(12) + std::string("\x01\0\x01\0", 4) + le32(8000) +
                                                            le32(16000) + std::string("\x02\0\x10\0", 4) +
                                                            chunk("data", std::string(20, 'd'))),
         "The file's chunk sizes do not add up: at byte 32, where the chunk after the fmt  chunk at byte 12 (12 "
         "bytes) should begin, a size of 1635017060 bytes is read"},
        {"padding whose size is 8 short before the pictures",
         riff("AVI ", "JUNK" + le32(4) + "\x7F\x7F\x7F\x7F" + "lavr" + le32(0x40000000) + movi),
         "The file's chunk sizes do not add up: at byte 24, where the chunk after the JUNK chunk at byte 12 (4 "
         "bytes) should begin, a size of 1073741824 bytes is read"},
    };
    for (const Case& c : cases) {
        const Verdict v = check(c.bytes);
        EXPECT_EQ(c.reason ? 1 : 0, v.found) << c.name << ": " << v.reason;
        if (c.reason)
            EXPECT_EQ(0u, v.reason.find(c.reason)) << c.name << ": " << v.reason;
        else
            EXPECT_EQ("", v.reason) << c.name;
    }
    EXPECT_EQ(0, UT_FindRiffChunkPastEndOfFile("/nonexistent/file.avi", nullptr, 0));
}

// Header values the readers cannot take, found before the media and named
// with their chunk's offset; the same values after the media, or a file
// without them, give nothing.
TEST(RiffChunks, HeaderFaultsBeforeTheMedia)
{
    qmtest::TempDir dir("riffheader");
    ASSERT_FALSE(dir.path().empty());
    auto fmtBody = [](uint16_t tag, uint32_t rate) {
        std::string b = std::string{char(tag), char(tag >> 8)} + std::string("\x01\0", 2) + le32(rate) +
                        le32(rate * 2) + std::string("\x02\0\x10\0", 4);
        return b;
    };
    const std::string samples = chunk("data", std::string(64, 'd'));
    auto strh = [](uint32_t scale, uint32_t rate) {
        return chunk("strh", "vids" + std::string(16, '\0') + le32(scale) + le32(rate) + std::string(24, '\0'));
    };
    auto hdrl = [](const std::string& avih, const std::string& strl) {
        const std::string list = chunk("LIST", "strl" + strl);
        return chunk("LIST", "hdrl" + avih + list);
    };
    const std::string avih = chunk("avih", std::string(56, '\0'));
    const std::string movi = chunk("LIST", "movi" + chunk("00dc", "abcd"));
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reason; // null: nothing found
    } cases[] = {
        {"a plain WAVE", riff("WAVE", chunk("fmt ", fmtBody(1, 8000)) + samples), nullptr},
        {"sample rate 0", riff("WAVE", chunk("fmt ", fmtBody(1, 0)) + samples),
         "The file's fmt  chunk at byte 12 gives a sample rate of 0 Hz, which no sound can be read at."},
        {"sample rate 2^32-1", riff("WAVE", chunk("fmt ", fmtBody(1, 0xFFFFFFFFu)) + samples),
         "The file's fmt  chunk at byte 12 gives a sample rate of 4294967295 Hz, which no sound can be read at."},
        {"format tag 0", riff("WAVE", chunk("fmt ", fmtBody(0, 8000)) + samples),
         "The file's fmt  chunk at byte 12 gives the format tag 0, which names no sound coding."},
        {"extensible without its extension", riff("WAVE", chunk("fmt ", fmtBody(0xFFFE, 8000)) + samples),
         "The file's fmt  chunk at byte 12 gives the format tag 0xFFFE (extensible) in 16 bytes, without the 40 that "
         "hold its coding."},
        {"a format of 8 bytes", riff("WAVE", chunk("fmt ", fmtBody(1, 8000).substr(0, 8)) + samples),
         "The file's fmt  chunk at byte 12 holds 8 bytes: a sound format holds at least 16."},
        {"a format after the samples", riff("WAVE", samples + chunk("fmt ", fmtBody(0, 0))), nullptr},
        {"a plain AVI", riff("AVI ", hdrl(avih, strh(1, 15)) + movi), nullptr},
        {"a main header of no bytes", riff("AVI ", hdrl(chunk("avih", ""), strh(1, 15)) + movi),
         "The file's avih chunk at byte 24 holds 0 bytes: the AVI main header holds 56."},
        {"a stream header of no bytes", riff("AVI ", hdrl(avih, chunk("strh", "")) + movi),
         "The file's strh chunk at byte 100 holds 0 bytes: a stream header holds 56."},
        {"a stream scale of 2^31-1", riff("AVI ", hdrl(avih, strh(0x7FFFFFFFu, 15)) + movi),
         "The file's vids stream header (strh chunk at byte 100) gives a rate of 15 / 2147483647 units a second, "
         "which no stream can be read at."},
        {"a stream rate of 0", riff("AVI ", hdrl(avih, strh(1, 0)) + movi),
         "The file's vids stream header (strh chunk at byte 100) gives a rate of 0 / 1 units a second, which no "
         "stream can be read at."},
        {"not RIFF", std::string("OggS") + std::string(100, '\0'), nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("h.riff");
        qmtest::writeFile(path, c.bytes);
        char reason[256] = "untouched";
        const int found = UT_FindRiffHeaderFault(path.c_str(), reason, sizeof reason);
        EXPECT_EQ(c.reason ? 1 : 0, found) << c.name << ": " << reason;
        EXPECT_EQ(std::string(c.reason ? c.reason : ""), reason) << c.name;
    }
    EXPECT_EQ(0, UT_FindRiffHeaderFault("/nonexistent/file.wav", nullptr, 0));
}

// The length a WAVE file declares in each coding a recorder or editor
// writes, against the sample frames ffmpeg decodes from it: whole, and cut
// short (the declaration stays, what is held shrinks to what ffmpeg still
// decodes, within one block). Codings it cannot count are refused.
TEST(RiffChunks, WavLengthOfEveryCodingAgainstFfmpegsDecoding)
{
    qmtest::TempDir dir("wavlength");
    ASSERT_FALSE(dir.path().empty());
    const struct
    {
        const char* codec;
        int rate, channels;
        int64_t block; // sample frames of one coded block
    } cases[] = {
        {"pcm_s16le", 44100, 2, 1},     {"pcm_u8", 11025, 1, 1},      {"pcm_s24le", 48000, 2, 1},
        {"pcm_s32le", 32000, 1, 1},     {"pcm_f32le", 22050, 2, 1},   {"pcm_alaw", 8000, 1, 1},
        {"pcm_mulaw", 16000, 2, 1},     {"adpcm_ima_wav", 22050, 2, 1017}, {"adpcm_ima_wav", 8000, 1, 2041},
        {"adpcm_ms", 44100, 2, 1012},   {"adpcm_ms", 8000, 1, 2036},   {"libgsm_ms", 8000, 1, 320},
    };
    const auto decodedFrames = [](const std::string& path, int channels) {
        const qmtest::CommandResult r =
            qmtest::run("ffmpeg -nostdin -v quiet -i '" + path + "' -f s16le - | wc -c");
        return std::stoll(r.out) / 2 / channels;
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.codec) + " " + std::to_string(c.rate) + " Hz x" + std::to_string(c.channels);
        SCOPED_TRACE(name);
        const std::string whole = dir.file("whole.wav");
        const qmtest::CommandResult made = qmtest::run(
            "ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=330:beep_factor=3:sample_rate=" + std::to_string(c.rate) +
            "' -t 1.37 -ac " + std::to_string(c.channels) + " -c:a " + c.codec + " '" + whole + "' 2>&1");
        ASSERT_EQ(0, made.exitCode) << made.out;
        UT_WavLength length;
        ASSERT_EQ(1, UT_ReadWavLength(whole.c_str(), &length));
        EXPECT_EQ(static_cast<uint32_t>(c.rate), length.sampleRate);
        const int64_t frames = decodedFrames(whole, c.channels);
        EXPECT_EQ(frames, length.declaredFrames);
        EXPECT_EQ(frames, length.heldFrames);

        // Cut short: the block codings, and PCM for the codings counted by bytes.
        if (c.block == 1 && std::string(c.codec) != "pcm_s16le")
            continue;
        const std::string bytes = qmtest::readFile(whole);
        const std::string cut = dir.file("cut.wav");
        ASSERT_TRUE(qmtest::writeFile(cut, bytes.substr(0, bytes.size() * 3 / 5)));
        UT_WavLength cutLength;
        ASSERT_EQ(1, UT_ReadWavLength(cut.c_str(), &cutLength));
        EXPECT_EQ(length.declaredFrames, cutLength.declaredFrames);
        EXPECT_NEAR(static_cast<double>(decodedFrames(cut, c.channels)), static_cast<double>(cutLength.heldFrames),
                    static_cast<double>(c.block));
        EXPECT_LT(cutLength.heldFrames, cutLength.declaredFrames * 7 / 10);
    }

    // Codings and files whose length is not counted here.
    const std::string fmt = chunk("fmt ", std::string("\x01\0\x01\0", 4) + le32(8000) + le32(16000) +
                                              std::string("\x02\0\x10\0", 4));
    const std::string mp3 = chunk("fmt ", std::string("\x55\0\x01\0", 4) + le32(8000) + le32(1000) +
                                              std::string("\x01\0\0\0", 4));
    const struct
    {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"MPEG audio", riff("WAVE", mp3 + chunk("data", std::string(64, 'd')))},
        {"samples without their size", riff("WAVE", fmt + "data" + le32(0) + std::string(64, 'd'))},
        {"samples of a streaming recorder", riff("WAVE", fmt + "data" + le32(0xFFFFFFFFu) + std::string(64, 'd'))},
        {"samples before their format", riff("WAVE", chunk("data", std::string(64, 'd')) + fmt)},
        {"an AVI", riff("AVI ", chunk("LIST", "movi" + chunk("01wb", "abcd")))},
        {"not RIFF", std::string("OggS") + std::string(100, '\0')},
    };
    for (const auto& r : refused) {
        const std::string path = dir.file("refused.wav");
        ASSERT_TRUE(qmtest::writeFile(path, r.bytes));
        UT_WavLength length;
        EXPECT_EQ(0, UT_ReadWavLength(path.c_str(), &length)) << r.name;
    }
    UT_WavLength plain;
    const std::string path = dir.file("plain.wav");
    ASSERT_TRUE(qmtest::writeFile(path, riff("WAVE", fmt + chunk("data", std::string(64, 'd')))));
    ASSERT_EQ(1, UT_ReadWavLength(path.c_str(), &plain));
    EXPECT_EQ(32, plain.declaredFrames);
    EXPECT_EQ(0, UT_ReadWavLength("/nonexistent/file.wav", &plain));
}

// The sizes a recorder writes before it knows the length, and left there
// when it wrote through a pipe or stopped before it finished: a data chunk
// of such a size declares no length and reaches to the end of the file,
// whole or cut, and a form of such a size holds the file; neither makes the
// file refused. A real data size in such a form still declares its length,
// and a header chunk past the end of the file is still found in it.
TEST(RiffChunks, PlaceholderSizesDeclareNoLength)
{
    for (uint32_t p : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(1, UT_RiffSizeIsPlaceholder(p)) << std::hex << p;
    for (uint32_t p : {1u, 36u, 0x7FFFFFFEu, 0x80000001u, 0x80000024u, 0xFFFFFFFEu})
        EXPECT_EQ(0, UT_RiffSizeIsPlaceholder(p)) << std::hex << p;

    qmtest::TempDir dir("placeholders");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.file("recording.wav");
    const std::string fmt = chunk("fmt ", std::string("\x01\0\x02\0", 4) + le32(44100) + le32(176400) +
                                              std::string("\x04\0\x10\0", 4));
    const std::string head = "RIFF" + le32(0) + "WAVE" + fmt + chunk("LIST", "INFOISFT" + le32(4) + "rec");
    const std::string samples(4000, 'd');
    const uint32_t beforeSamples = static_cast<uint32_t>(head.size());
    for (uint32_t data : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        // The form's own placeholder, or the data's and the bytes before the samples.
        std::vector<uint32_t> forms = {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
        if (data <= 0x80000000u)
            forms.push_back(data + beforeSamples);
        for (uint32_t form : forms) {
            for (size_t held : {samples.size(), samples.size() / 3}) {
                SCOPED_TRACE(testing::Message() << std::hex << "form " << form << " data " << data << std::dec
                                                << " holding " << held);
                std::string bytes = head + "data" + le32(data) + samples.substr(0, held);
                setLe32(bytes, 4, form);
                ASSERT_TRUE(qmtest::writeFile(path, bytes));
                UT_WavLength length;
                EXPECT_EQ(0, UT_ReadWavLength(path.c_str(), &length));
                const Verdict v = check(bytes);
                EXPECT_EQ(0, v.found) << v.reason;
                char reason[256];
                EXPECT_EQ(0, UT_FindRiffHeaderFault(path.c_str(), reason, sizeof reason)) << reason;
            }
        }
    }
    for (uint32_t form : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(testing::Message() << std::hex << "form " << form);
        std::string cut = head + chunk("data", samples);
        cut.resize(cut.size() - samples.size() / 2);
        setLe32(cut, 4, form);
        ASSERT_TRUE(qmtest::writeFile(path, cut));
        UT_WavLength length;
        ASSERT_EQ(1, UT_ReadWavLength(path.c_str(), &length));
        EXPECT_EQ(1000, length.declaredFrames);
        EXPECT_EQ(500, length.heldFrames);

        std::string damaged = "RIFF" + le32(form) + "WAVE" + fmt + "LIST" + le32(1u << 20) + "INFO" + std::string(64, 'i');
        const Verdict v = check(damaged);
        EXPECT_EQ(1, v.found);
        EXPECT_NE(std::string::npos, v.reason.find("LIST INFO chunk at byte 36")) << v.reason;
    }
}

} // namespace
