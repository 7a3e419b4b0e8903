// Audio file library: samples compared with ffmpeg's decoding, hand-made
// WAV and AU files for the parser's edge cases, and movie exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "AF_AudioFile.h"
#include "QM_TestSupport.h"

namespace {

// Decodes the input's sound with ffmpeg to raw 16-bit samples, channels interleaved, so the
// vector's size counts all channels just as AF_GetLength does. The output is ref.s16 in dir,
// overwritten by each call, so the values must be taken from the result and not from the file
// later.
std::vector<int16_t> ffmpegS16(const std::string& input, const std::string& dir)
{
    const std::string out = dir + "/ref.s16";
    qmtest::CommandResult r =
        qmtest::run("ffmpeg -v error -y -i '" + input + "' -f s16le -acodec pcm_s16le '" + out + "'");
    EXPECT_EQ(0, r.exitCode) << r.out;
    const std::string bytes = qmtest::readFile(out);
    std::vector<int16_t> v(bytes.size() / 2);
    // The bytes are copied as they stand, which gives the right values on a little-endian host
    // only, since the file was asked for as s16le. An odd last byte would be left out by the
    // division above.
    memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

// Must return void because ASSERT_EQ leaves the function with a plain return. That return ends
// make alone: the calling test goes on after a failed command and then fails at its own open.
void make(const std::string& args)
{
    qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y " + args);
    ASSERT_EQ(0, r.exitCode) << args << r.out;
}

// Low byte first, as RIFF stores numbers: 1000 (0x3E8) becomes E8 03 00 00. The braced list of
// chars keeps zero bytes, which a string built from a C literal would end at.
std::string le32(uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::string le16(uint16_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// High byte first, as the AU header stores its fields: 8000 (0x1F40) becomes 00 00 1F 40.
std::string be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// The size field holds the body's length without the pad byte that brings an odd body to an even
// one. A body of 3 bytes is written with size 3 but takes 8 + 4 bytes in the file, and a reader
// has to step over the fourth.
std::string chunk(const std::string& id, const std::string& body)
{
    std::string c = id + le32(static_cast<uint32_t>(body.size())) + body;
    if (body.size() & 1)
        c += '\0';
    return c;
}

// The 16 bytes of a PCM format, followed by extra zero bytes; extra = 2 gives the 18-byte form.
// The block size rounds the bits up to whole bytes: one channel of 24 bits gives (24 + 7) / 8 = 3
// bytes a frame, and at 8000 Hz 24000 bytes a second.
std::string fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0)
{
    const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits) +
           std::string(extra, '\0');
}

// The form size counts the four letters of WAVE and the chunks, but not the eight bytes of RIFF
// and the size itself. Cases that need a wrong form size build the header by hand instead.
std::string wav(const std::string& chunks)
{
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// Gives each test a folder and one handle. A test may close the handle itself and open again,
// because AF_Close nulls it; TearDown then closes just what a failed assertion left open.
struct AudioFileTest : ::testing::Test
{
    qmtest::TempDir dir{"audiofile"};
    AF_File h = nullptr;
    void TearDown() override
    {
        if (h)
            AF_Close(&h);
    }
    // Reads from the start and drops the result code. The vector is cut to the number of samples
    // really read, so a short or failed read shows up in the caller as a size mismatch.
    std::vector<float> readAll(int64_t length)
    {
        std::vector<float> v(static_cast<size_t>(length));
        int64_t got = 0;
        AF_Read(v.data(), 0, length, &got, &h);
        v.resize(static_cast<size_t>(got));
        return v;
    }
};

// One ffmpeg encoding with the container kind and the bytes per sample the library must report for
// it.
struct FfmpegCase
{
    const char* name;
    const char* args;
    int32_t kind;
    int32_t bytes;
};

// Half a second at 22050 Hz is 11025 frames, so the stereo files hold 22050 samples and the mono
// ones 11025. Mode 1 keeps the movie services out of it: what is compared is the library's own
// parser.
TEST_F(AudioFileTest, FfmpegFilesReadEverySample)
{
    const FfmpegCase cases[] = {
        {"u8.wav", "-c:a pcm_u8 -ac 2", AF_KIND_WAV, 1},
        {"s16.wav", "-c:a pcm_s16le -ac 2", AF_KIND_WAV, 2},
        {"s8.au", "-c:a pcm_s8 -ac 1", AF_KIND_AU, 1},
        {"s16.au", "-c:a pcm_s16be -ac 1", AF_KIND_AU, 2},
        {"clip.avi", "-c:a pcm_s16le -ac 1 -f avi", AF_KIND_AVI, 2},
    };
    for (const FfmpegCase& c : cases) {
        const std::string file = dir.file(c.name);
        make("-f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.5 " + std::string(c.args) + " '" + file +
             "'");
        ASSERT_EQ(0, AF_Open(file.c_str(), &h, 1)) << c.name;
        EXPECT_EQ(c.kind, AF_GetKind(&h)) << c.name;
        EXPECT_EQ(22050, AF_GetSampleRate(&h)) << c.name;
        EXPECT_EQ(c.bytes, AF_GetBytesPerSample(&h)) << c.name;
        const std::vector<int16_t> ref = ffmpegS16(file, dir.path());
        // For an AVI the expected length is one above the samples ffmpeg decodes. The read below
        // therefore asks for ref.size() samples and not for the reported length.
        const int64_t expectLength = static_cast<int64_t>(ref.size()) + (c.kind == AF_KIND_AVI ? 1 : 0);
        EXPECT_EQ(expectLength, AF_GetLength(&h)) << c.name;
        const std::vector<float> got = readAll(static_cast<int64_t>(ref.size()));
        ASSERT_EQ(ref.size(), got.size()) << c.name;
        // Exact equality is right here: every 16-bit value has an exact float, and 8-bit samples
        // reach the same values by a scale of 256 on both sides.
        for (size_t i = 0; i < ref.size(); ++i)
            ASSERT_EQ(static_cast<float>(ref[i]), got[i]) << c.name << " sample " << i;
        AF_Close(&h);
    }
}

// The two containers store 8-bit sound differently. WAV bytes are unsigned around 128, so 0xFF
// gives (255 - 128) * 256 = 32512 and 0x00 gives -32768; AU bytes are signed, so 0x80 is -128 and
// gives -32768.
TEST_F(AudioFileTest, EightBitExtremes)
{
    const std::string w = dir.file("x.wav");
    // The explicit length 2 keeps the zero byte, which is the second sample.
    ASSERT_TRUE(qmtest::writeFile(w, wav(chunk("fmt ", fmtBody(1, 1, 8000, 8)) + chunk("data", std::string("\xff\x00", 2)))));
    ASSERT_EQ(0, AF_Open(w.c_str(), &h, 1));
    float s[2];
    int64_t got = 0;
    EXPECT_EQ(0, AF_Read(s, 0, 2, &got, &h));
    EXPECT_EQ(32512.0f, s[0]);
    EXPECT_EQ(-32768.0f, s[1]);
    EXPECT_EQ(AF_ERR_EXPORT, AF_Read(s, 5, 2, &got, &h));  // past the data
    // Two samples are asked from position 1 of a file of two: one is delivered and the result says
    // so, unlike the read above, which delivers none.
    EXPECT_EQ(AF_ERR_SHORT, AF_Read(s, 1, 2, &got, &h));
    EXPECT_EQ(1, got);
    AF_Close(&h);

    const std::string a = dir.file("x.au");
    // Six fields of four bytes make the data offset of 24; then come the data size, the 8-bit
    // linear encoding, the rate, one channel and the single sample.
    ASSERT_TRUE(qmtest::writeFile(a, ".snd" + be32(24) + be32(1) + be32(2) + be32(8000) + be32(1) + "\x80"));
    ASSERT_EQ(0, AF_Open(a.c_str(), &h, 1));
    EXPECT_EQ(0, AF_Read(s, 0, 1, &got, &h));
    EXPECT_EQ(-32768.0f, s[0]);
}

// Each case is a whole file made by hand and opened directly. Those that must open all hold the
// same three samples, so one length and one sample check fit them all, whatever stands before the
// data or in its size field.
TEST_F(AudioFileTest, WavChunkWalk)
{
    // Three samples in 6 bytes. In the placeholder cases the form size 0x80000024 is the data size
    // 0x80000000 plus 36 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the data header.
    const std::string pcm = le16(100) + le16(static_cast<uint16_t>(-200)) + le16(300);
    // The length is compared only where the result is 0; the failing cases carry 0 there as a
    // filler.
    struct Case
    {
        const char* what;
        std::string file;
        int32_t result;
        int64_t length;
    } cases[] = {
        {"18-byte fmt", wav(chunk("fmt ", fmtBody(1, 1, 8000, 16, 2)) + chunk("data", pcm)), 0, 3},
        {"20-byte fmt with non-zero tail", wav(chunk("fmt ", fmtBody(1, 1, 8000, 16, 0) + "\x01\x02\x03\x04") +
                                               chunk("data", pcm)),
         0, 3},
        {"odd chunk with non-zero pad",
         wav(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + "junk" + le32(3) + "abc" + "\x07" + chunk("data", pcm)), 0, 3},
        {"LIST texts with lying sizes",
         wav(chunk("fmt ", fmtBody(1, 1, 8000, 16)) +
             chunk("LIST", "INFO" + std::string("INAM") + le32(0x7FFFFFF0) + "x") + chunk("data", pcm)),
         0, 3},
        {"data size past the end", wav(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + "data" + le32(1000) + pcm), 0, 3},
        /* A recorder's placeholders, left by one that wrote through a pipe
         * or stopped before it finished: the samples reach to the end. */
        {"data size 0", wav(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + "data" + le32(0) + pcm), 0, 3},
        {"data size 0x7FFFFFFF", wav(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + "data" + le32(0x7FFFFFFF) + pcm), 0, 3},
        {"data size 0x80000000, form 0x80000024",
         "RIFF" + le32(0x80000024) + "WAVE" + chunk("fmt ", fmtBody(1, 1, 8000, 16)) + "data" + le32(0x80000000) + pcm,
         0, 3},
        {"data and form size 0", "RIFF" + le32(0) + "WAVE" + chunk("fmt ", fmtBody(1, 1, 8000, 16)) + "data" +
                                     le32(0) + pcm, 0, 3},
        {"data and form size 0xFFFFFFFF", "RIFF" + le32(0xFFFFFFFF) + "WAVE" + chunk("fmt ", fmtBody(1, 1, 8000, 16)) +
                                              "data" + le32(0xFFFFFFFF) + pcm, 0, 3},
        {"no fmt", wav(chunk("data", pcm)), AF_ERR_UNSUPPORTED, 0},
        {"zero channels", wav(chunk("fmt ", fmtBody(1, 0, 8000, 16)) + chunk("data", pcm)), AF_ERR_UNSUPPORTED, 0},
        {"zero rate", wav(chunk("fmt ", fmtBody(1, 1, 0, 16)) + chunk("data", pcm)), AF_ERR_UNSUPPORTED, 0},
        {"24-bit", wav(chunk("fmt ", fmtBody(1, 1, 8000, 24)) + chunk("data", pcm)), AF_ERR_UNSUPPORTED, 0},
        /* What the file does not hold is not taken on trust. */
        {"chunk overrun", wav(chunk("fmt ", fmtBody(1, 1, 8000, 16)) + "junk" + le32(99999)), AF_ERR_UNSUPPORTED, 0},
        {"RIFF without WAVE", "RIFF" + le32(4) + "WAVX", AF_ERR_UNSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        const std::string f = dir.file("c.wav");
        ASSERT_TRUE(qmtest::writeFile(f, c.file));
        EXPECT_EQ(c.result, AF_Open(f.c_str(), &h, 1)) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(c.length, AF_GetLength(&h)) << c.what;
            if (c.length == 3) {
                float s[3];
                int64_t got = 0;
                EXPECT_EQ(0, AF_Read(s, 0, 3, &got, &h)) << c.what;
                // The middle sample shows that the walk stopped at the right byte: a pad byte
                // missed or counted twice would mix the bytes of neighbouring samples and give
                // another value.
                EXPECT_EQ(-200.0f, s[1]) << c.what;
            }
            AF_Close(&h);
        }
    }
}

// Both files have a valid container with companded sound inside, so the result must be 22 and not
// 17: in modes 2 and 3 only an error other than 17 leads on to the second path.
TEST_F(AudioFileTest, UnsupportedEncodings)
{
    const std::string alaw = dir.file("alaw.wav");
    make("-f lavfi -i sine=duration=0.1 -c:a pcm_alaw '" + alaw + "'");
    qmtest::CommandResult r = qmtest::run("true");
    (void)r;
    // The capture spans just the open, as the message is printed there. It has to be fetched
    // before another capture can start.
    testing::internal::CaptureStdout();
    EXPECT_EQ(AF_ERR_UNSUPPORTED, AF_Open(alaw.c_str(), &h, 1));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                     "Error : unsupported WAVE format - only linear PCM is supported"));
    const std::string mulaw = dir.file("mulaw.au");
    make("-f lavfi -i sine=duration=0.1 -c:a pcm_mulaw '" + mulaw + "'");
    EXPECT_EQ(AF_ERR_UNSUPPORTED, AF_Open(mulaw.c_str(), &h, 1));
    // A failed open must leave the handle null, since TearDown closes any handle that is not.
    EXPECT_EQ(nullptr, h);
}

TEST_F(AudioFileTest, OpenPathsAndModes)
{
    const std::string missing = dir.file("missing.mov");
    // A missing file answers 17 from the first path in either order, which ends the open without a
    // try of the second.
    EXPECT_EQ(AF_ERR_OPEN, AF_Open(missing.c_str(), &h, 2));
    EXPECT_EQ(AF_ERR_OPEN, AF_Open(missing.c_str(), &h, 3));
    const std::string mov = dir.file("clip.mov");
    make("-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 4 -c:v mpeg4 "
         "-c:a aac '" +
         mov + "'");
    /* The exported sound's scratch files have no name in the scratch
     * folder at any time, so a killed process leaves nothing there. */
    const std::string scratch = dir.file("scratch");
    ASSERT_EQ(0, mkdir(scratch.c_str(), 0700));
    const char* oldTmp = getenv("TMPDIR");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // variable is changed.
    const std::string keptTmp = oldTmp ? oldTmp : "";
    setenv("TMPDIR", scratch.c_str(), 1);
    // Puts TMPDIR back when the test returns, also by a failed ASSERT, so that later tests in this
    // process don't inherit the scratch folder.
    struct RestoreTmp
    {
        bool had;
        std::string value;
        ~RestoreTmp()
        {
            if (had)
                setenv("TMPDIR", value.c_str(), 1);
            else
                unsetenv("TMPDIR");
        }
    } restore{oldTmp != nullptr, keptTmp};
    // Lists hidden names too; an empty answer means the scratch folder holds no named entry.
    const auto entries = [&] { return qmtest::run("ls -A '" + scratch + "'").out; };
    testing::internal::CaptureStdout();
    // Mode 3 tries the file itself first. The captured AU message is the trace of that failed
    // attempt, and the success shows that the movie services were then used.
    ASSERT_EQ(0, AF_Open(mov.c_str(), &h, 3));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Not a valid AU file."));
    // Four seconds of one channel at 44100 Hz: 4 * 44100 = 176400. This is the length before the
    // export has been finished.
    EXPECT_EQ(176400, AF_GetLength(&h));
    EXPECT_EQ("", entries());

    // A second handle on the same movie, open at the same time as the first, must work on its own
    // and leave no name behind either.
    AF_File other = nullptr;
    ASSERT_EQ(0, AF_Open(mov.c_str(), &other, 0));
    EXPECT_EQ("", entries());
    AF_Close(&other);

    const std::vector<int16_t> ref = ffmpegS16(mov, dir.path());
    std::vector<float> got(1024);
    int64_t n = 0;
    // This read finishes the pending export first, so the length checked next is that of the
    // finished sound and must equal what ffmpeg decodes.
    ASSERT_EQ(0, AF_Read(got.data(), 0, 1024, &n, &h));
    EXPECT_EQ(static_cast<int64_t>(ref.size()), AF_GetLength(&h));
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(static_cast<float>(ref[i]), got[i]) << i;
    EXPECT_GT(AF_GetTemporaryBytes(&h), 0) << "the full export is on the disk while read";
    EXPECT_EQ("", entries());
    AF_Close(&h);
    EXPECT_EQ("", entries());

    const std::string silent = dir.file("silent.mov");
    make("-f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mpeg4 '" + silent + "'");
    EXPECT_EQ(AF_ERR_NO_SOUND, AF_Open(silent.c_str(), &h, 0));
    EXPECT_EQ(AF_ERR_NO_HANDLE, AF_Read(got.data(), 0, 1, &n, &h));
}

} // namespace

TEST_F(AudioFileTest, AMoviesPausedSoundExportsAsAHoleAndAnExportCanBeCancelled)
{
    // Sound, a pause of ten minutes, sound again: the export reads zeros in
    // the pause and the sound after it at its place, while the temporary
    // file holds hardly more than the sound itself. A cancel set from
    // another thread (a stop of the run) ends the export; cleared, the
    // export runs.
    constexpr int kRate = 8000;
    constexpr int kPause = 600;
    const std::string mp4 = dir.file("paused.mp4");
    // From 2 s on, 600 s are added to each time stamp, written in time base units by the division
    // by TB. The sound then lies at 0 to 2 s and at 602 to 604 s.
    make("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=4 -af \"asetpts='PTS+gte(T,2)*" +
         std::to_string(kPause) + "/TB'\" -c:a aac '" + mp4 + "'");
    ASSERT_EQ(0, AF_Open(mp4.c_str(), &h, 0));
    // A tenth of a second, 800 samples. The level helper below reuses this buffer, so its contents
    // last until the next call.
    std::vector<float> got(kRate / 10);
    int64_t n = 0;
    // Set before the first read, while the export is still pending: the export that read starts
    // must end at once and deliver nothing.
    ASSERT_EQ(0, AF_Cancel(&h, 1));
    EXPECT_EQ(AF_ERR_CANCELLED, AF_Read(got.data(), 0, static_cast<int64_t>(got.size()), &n, &h));
    EXPECT_EQ(0, n);
    ASSERT_EQ(0, AF_Cancel(&h, 0));
    // The loudest sample in the tenth of a second from the given time. With one channel a position
    // in samples is simply time times rate.
    const auto level = [&](double at) {
        int64_t read = 0;
        EXPECT_EQ(0, AF_Read(got.data(), static_cast<int64_t>(at * kRate), static_cast<int64_t>(got.size()), &read,
                             &h))
            << at;
        float peak = 0;
        for (float v : got)
            peak = std::max(peak, v < 0 ? -v : v);
        return peak;
    };
    EXPECT_GT(level(1.0), 1000.0f);
    EXPECT_EQ(0.0f, level(2.5));
    EXPECT_EQ(0.0f, level(kPause / 2.0));
    // 601.5 s is still inside the pause, which ends at 602 s; the next probe at 603 s is in the
    // second stretch of sound.
    EXPECT_EQ(0.0f, level(kPause + 1.5));
    EXPECT_GT(level(kPause + 3.0), 1000.0f);
    // 604 s at 8000 Hz is 4832000 samples; 800 either way are allowed for the encoder's padding.
    EXPECT_NEAR((4.0 + kPause) * kRate, static_cast<double>(AF_GetLength(&h)), 0.1 * kRate);
    // The whole sound would take 9664000 bytes if the pause were stored, so a limit of one
    // mebibyte fails unless the pause is a hole.
    EXPECT_LT(AF_GetTemporaryBytes(&h), 1024 * 1024)
        << "bytes of disk for " << (4 + kPause) * kRate * 2 << " bytes of sound";
    AF_Close(&h);
}

TEST_F(AudioFileTest, ChannelLayoutsComeFromTheMovieSound)
{
    // A movie's sound names its speakers in its layout, which the export
    // keeps in its channel order; plain stereo and a file read directly
    // name none.
    const struct
    {
        const char* name;
        const char* args;
        int32_t mode;
        // The bits are front left 1, front right 2, front centre 4, low frequency 8, back pair
        // 0x30 and side pair 0x600. So 2.1 is 1 + 2 + 8 = 0xB, and quad differs from quad(side) in
        // the pair used: 0x33 against 0x603.
        uint64_t layout;
    } cases[] = {
        {"s30.mov", "-af aformat=channel_layouts=3.0 -c:a aac", 0, 0x7},
        {"s21.wav", "-af aformat=channel_layouts=2.1 -c:a pcm_s16le", 0, 0xB},
        {"quad.mkv", "-af aformat=channel_layouts=quad -c:a aac", 0, 0x33},
        {"quadside.mkv", "-af 'aformat=channel_layouts=quad(side)' -c:a ac3", 0, 0x603},
        {"s51side.mkv", "-af 'aformat=channel_layouts=5.1(side)' -c:a ac3", 0, 0x60F},
        // ffmpeg's MP4 of this AAC names no layout: the decoder's order is
        // then the default for six channels, which the mix assumes.
        {"unnamed.mp4", "-af 'aformat=channel_layouts=5.1(side)' -c:a aac", 0, 0},
        {"s71.mkv", "-af aformat=channel_layouts=7.1 -c:a aac", 0, 0x63F},
        {"stereo.mov", "-ac 2 -c:a aac", 0, 0x3},
        {"plain.wav", "-ac 2 -c:a pcm_s16le", 1, 0},
    };
    for (const auto& c : cases) {
        const std::string file = dir.file(c.name);
        make("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 " + std::string(c.args) + " '" + file +
             "'");
        ASSERT_EQ(0, AF_Open(file.c_str(), &h, c.mode)) << c.name;
        EXPECT_EQ(c.layout, AF_GetChannelLayout(&h)) << c.name;
        AF_Close(&h);
    }
}

TEST_F(AudioFileTest, AScratchFileThatCannotBeWrittenKeepsTheSystemsReason)
{
    // A movie's sound of 3 s at 44.1 kHz, two channels: 176 400 bytes of
    // scratch file a second. Each case runs in a child under its own
    // file-size limit (its signal ignored, as the programs do) and scratch
    // folder, and tells what the open and the first read gave and why.
    const std::string mp4 = dir.file("stereo.mp4");
    make("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a aac '" + mp4 + "'");
    const std::string missing = dir.file("no-such-folder");
    const struct
    {
        const char* what;
        // 64 KiB is below the 176400 bytes of the first second, so the open fails. 300 KiB
        // (307200) holds that second but not the full 529200 bytes, so the open succeeds and the
        // read fails.
        long limit; // bytes, 0: none
        std::string folder;
        // The report expected from the child: each result with the errno value of the scratch
        // write in brackets, 0 where none failed.
        std::string told;
    } cases[] = {
        {"no limit", 0, dir.path(), "open 0 (0), read 0 (0)"},
        {"a limit below the first second", 64 * 1024, dir.path(),
         "open " + std::to_string(AF_ERR_EXPORT) + " (" + std::to_string(EFBIG) + ")"},
        {"a limit below the whole sound", 300 * 1024, dir.path(),
         "open 0 (0), read " + std::to_string(AF_ERR_EXPORT) + " (" + std::to_string(EFBIG) + ")"},
        {"a scratch folder that is not there", 0, missing,
         "open " + std::to_string(AF_ERR_EXPORT) + " (" + std::to_string(ENOENT) + ")"},
    };
    for (const auto& c : cases) {
        const std::string report = dir.file("told.txt");
        // A limit on file size can't be raised again by an ordinary process, and it holds for the
        // whole process, so each case gets a child of its own.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The default action of this signal kills the process. Ignored, the write that passes
            // the limit fails with EFBIG instead, which is the reason under test.
            signal(SIGXFSZ, SIG_IGN);
            setenv("TMPDIR", c.folder.c_str(), 1);
            if (c.limit > 0) {
                const rlimit limit{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            // Told before the limit applies to it: the report is opened now.
            FILE* out = fopen(report.c_str(), "w");
            if (!out)
                _exit(2);
            AF_File file = nullptr;
            const int32_t opened = AF_Open(mp4.c_str(), &file, 0);
            // A failed open leaves no handle to ask, so the reason is read with a null one, for
            // this thread. After the read it is asked of the handle.
            fprintf(out, "open %d (%d)", opened, AF_GetScratchWriteError(nullptr));
            if (opened == 0) {
                std::vector<float> samples(4096);
                int64_t got = 0;
                const int32_t read = AF_Read(samples.data(), 0, static_cast<int64_t>(samples.size()), &got, &file);
                fprintf(out, ", read %d (%d)", read, AF_GetScratchWriteError(&file));
                AF_Close(&file);
            }
            // Closing writes out the buffered report; _exit does not flush it. _exit is used so
            // that the child runs none of the test program's own cleanup.
            fclose(out);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // Checked before the report is read: a child that crashed or could not open the report
        // must not be judged by the text of an earlier case.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
        EXPECT_EQ(c.told, qmtest::readFile(report)) << c.what;
    }
}
