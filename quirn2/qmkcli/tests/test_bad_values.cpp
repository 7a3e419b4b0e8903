/* Job values that cannot be used on the input, and inputs whose damage
 * lies where it does not keep the media from being read: the first are
 * refused before anything is encoded, naming the element and its value (or
 * run as the job file's schema gives them a meaning), the second are
 * encoded whole. */
#include <gtest/gtest.h>

#include <stdint.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

/* What ffprobe reads of a file: "width,height" of its video, or the
 * duration of the stream of the kind given. */
std::string probe(const std::string& path, const std::string& entries, const std::string& stream)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams " + stream + " -show_entries stream=" +
                                                entries + " -of csv=p=0 " + shellQuoted(path) + " 2>&1");
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ','))
        out.pop_back();
    return out;
}

class BadJobValues : public testing::Test
{
protected:
    void SetUp() override
    {
        m_avi = m_folder.write("in.avi", "");
        ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i sine=frequency=300:sample_rate=8000 -t 1 "
               "-c:v mjpeg -c:a pcm_s16le " + shellQuoted(m_avi));
        m_default = qmtest::readFile(programDirectory() + "defaults/3gppr5.xml");
        ASSERT_FALSE(m_default.empty());
    }
    /* The default job with the video prefilters and the audience's rate
     * given. */
    std::string job(const std::string& prefilters, const std::string& rate = "15")
    {
        std::string text = m_default;
        const size_t from = text.find("<videoPreFilters>");
        const size_t to = text.find("</videoPreFilters>");
        if (from == std::string::npos || to == std::string::npos)
            return std::string();
        text.replace(from, to - from, "<videoPreFilters>" + prefilters);
        text = replaced(text, "<maxFrameRate>15</maxFrameRate>", "<maxFrameRate>" + rate + "</maxFrameRate>");
        return m_folder.write("job.xml", text);
    }

    ConsoleTempFolder m_folder;
    std::string m_avi;
    std::string m_default;
};

std::string crop(const std::string& values)
{
    return "<enableCropping>true</enableCropping>" + values;
}

std::string resize(const std::string& width, const std::string& height)
{
    return "<enableResize>true</enableResize><resizeWidth>" + width + "</resizeWidth><resizeHeight>" + height +
           "</resizeHeight><resizeKeepAspectRatio>true</resizeKeepAspectRatio>";
}

TEST_F(BadJobValues, AreRefusedBeforeEncodingNamingTheElement)
{
    const std::string big = "100000000000000000000000"; /* 10^23 */
    struct Case
    {
        std::string prefilters;
        std::string rate;
        std::string cause;  /* the failure's line */
        std::string reason; /* what a reason line holds */
    };
    const std::string prefilterCause = "Error: Video prefilters configuration error.";
    const std::vector<Case> cases = {
        /* Past each edge. */
        {crop("<croppingLeft>320</croppingLeft>"), "15", prefilterCause, "croppingLeft 320 is outside the 320x240"},
        {crop("<croppingTop>240</croppingTop>"), "15", prefilterCause, "croppingTop 240 is outside the 320x240"},
        {crop("<croppingLeft>100</croppingLeft><croppingWidth>240</croppingWidth>"), "15", prefilterCause,
         "croppingWidth 240 does not fit the 320x240 picture: from column 100 the crop is 1 to 220 pixels wide"},
        {crop("<croppingTop>100</croppingTop><croppingHeight>160</croppingHeight>"), "15", prefilterCause,
         "croppingHeight 160 does not fit the 320x240 picture: from row 100 the crop is 1 to 140 pixels high"},
        {crop("<croppingLeft>-1</croppingLeft>"), "15", prefilterCause, "croppingLeft -1 is outside"},
        /* An edge in the last 32 columns or rows would leave less than the
         * crop keeps: the range named is the one the crop keeps. */
        {crop("<croppingLeft>289</croppingLeft>"), "15", prefilterCause,
         "croppingLeft 289 is outside the 320x240 picture: the crop's left edge is a column from 0 to 288."},
        {crop("<croppingLeft>319</croppingLeft>"), "15", prefilterCause,
         "croppingLeft 319 is outside the 320x240 picture: the crop's left edge is a column from 0 to 288."},
        {crop("<croppingTop>209</croppingTop>"), "15", prefilterCause,
         "croppingTop 209 is outside the 320x240 picture: the crop's top edge is a row from 0 to 208."},
        {crop("<croppingTop>239</croppingTop>"), "15", prefilterCause,
         "croppingTop 239 is outside the 320x240 picture: the crop's top edge is a row from 0 to 208."},
        /* Far outside the picture and the 32-bit range. */
        {crop("<croppingLeft>2147483647</croppingLeft>"), "15", prefilterCause, "croppingLeft 2147483647 is outside"},
        {crop("<croppingLeft>2147483648</croppingLeft>"), "15", prefilterCause, "croppingLeft 2147483648 is outside"},
        {crop("<croppingLeft>" + big + "</croppingLeft>"), "15", prefilterCause, "croppingLeft " + big + " is outside"},
        {crop("<croppingTop>2147483647</croppingTop>"), "15", prefilterCause, "croppingTop 2147483647 is outside"},
        {crop("<croppingWidth>2147483647</croppingWidth>"), "15", prefilterCause, "croppingWidth 2147483647 does not fit"},
        {crop("<croppingWidth>2147483648</croppingWidth>"), "15", prefilterCause, "croppingWidth 2147483648 does not fit"},
        {crop("<croppingWidth>" + big + "</croppingWidth>"), "15", prefilterCause, "croppingWidth " + big + " does not fit"},
        {crop("<croppingWidth>-2147483649</croppingWidth>"), "15", prefilterCause,
         "croppingWidth -2147483649 does not fit"},
        {crop("<croppingHeight>-8</croppingHeight>"), "15", prefilterCause, "croppingHeight -8 does not fit"},
        {crop("<croppingHeight>2147483647</croppingHeight>"), "15", prefilterCause,
         "croppingHeight 2147483647 does not fit"},
        {crop("<croppingWidth>12.5</croppingWidth>"), "15", prefilterCause,
         "croppingWidth \"12.5\" is not a whole number of pixels"},
        /* Boxes no encoder codes. */
        {resize("-1", "240"), "15", prefilterCause, "resizeWidth -1 is outside 32 to "},
        {resize("1", "240"), "15", prefilterCause, "resizeWidth 1 is outside 32 to "},
        {resize("-2147483649", "240"), "15", prefilterCause, "resizeWidth -2147483649 is outside 32 to "},
        {resize("2147483648", "240"), "15", prefilterCause, "resizeWidth 2147483648 is outside 32 to "},
        {resize("320", "2147483647"), "15", prefilterCause, "resizeHeight 2147483647 is outside 32 to "},
        /* No pictures a second: the job file's schema bounds the rate. */
        {"", "0", "Error: Invalid job file.", "value '0' does not match"},
        {"", "-15", "Error: Invalid job file.", "value '-15' does not match"},
    };
    for (const Case& c : cases) {
        const std::string output = m_folder.write("out.3gp", "");
        unlink(output.c_str());
        const ConsoleResult r = runConsole({"-j", job(c.prefilters, c.rate), "-i", m_avi, "-o", output});
        const std::string what = c.prefilters + " rate " + c.rate;
        EXPECT_EQ(1, r.status) << what << ": " << r.out;
        EXPECT_TRUE(hasLineStartingWith(r.out, c.cause)) << what << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.reason)) << what << ": " << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("Encoding started")) << what << ": " << r.out;
        EXPECT_NE(0, access(output.c_str(), F_OK)) << what << ": no output is left";
    }
}

/* Values the job file's schema and the filters give a meaning: a crop size
 * or a resize side of 0 is the input's, an empty rate the default. */
TEST_F(BadJobValues, ValuesWithAMeaningRunAsThatMeaning)
{
    const struct
    {
        std::string prefilters;
        std::string rate;
        std::string size; /* ffprobe's "width,height" */
    } cases[] = {
        {crop("<croppingLeft>0</croppingLeft><croppingTop>0</croppingTop><croppingWidth>0</croppingWidth>"
              "<croppingHeight>0</croppingHeight>"),
         "15", "320,240"},
        {crop("<croppingLeft>160</croppingLeft><croppingWidth>0</croppingWidth>"), "15", "160,240"},
        /* The last edges the crop keeps, each to the picture's edge. */
        {crop("<croppingLeft>288</croppingLeft><croppingTop>208</croppingTop>"), "15", "32,32"},
        {"<enableResize>true</enableResize><resizeWidth>0</resizeWidth><resizeHeight>0</resizeHeight>", "15",
         "320,240"},
        {"", "", "320,240"},
    };
    for (const auto& c : cases) {
        const std::string output = m_folder.write("out.3gp", "");
        unlink(output.c_str());
        const ConsoleResult r = runConsole({"-j", job(c.prefilters, c.rate), "-i", m_avi, "-o", output});
        const std::string what = c.prefilters + " rate '" + c.rate + "'";
        EXPECT_EQ(0, r.status) << what << ": " << r.out;
        EXPECT_EQ(c.size, probe(output, "width,height", "v")) << what;
    }
}

/* A RIFF file whose damaged chunk follows its whole media: every sample
 * is read; the same chunk before the media keeps them from being read and
 * is refused at once, naming where it lies. */
TEST_F(BadJobValues, DamageAfterTheMediaIsPassedOverAndBeforeItRefused)
{
    const std::string wav = m_folder.write("plain.wav", "");
    ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=8000 -t 1 -fflags +bitexact -c:a pcm_s16le " +
           shellQuoted(wav));
    const std::string wavBytes = qmtest::readFile(wav);
    const std::string aviBytes = qmtest::readFile(m_avi);
    const size_t data = wavBytes.find("data");
    const size_t movi = aviBytes.find("movi");
    ASSERT_NE(std::string::npos, data);
    ASSERT_NE(std::string::npos, movi);
    ASSERT_EQ(0u, aviBytes.find("RIFF"));
    /* Bytes added inside the RIFF form. */
    auto inForm = [](std::string bytes) {
        bytes.replace(4, 4, le32(static_cast<uint32_t>(bytes.size() - 8)));
        return bytes;
    };
    /* Notes cut short: the list claims 22 bytes, 10 are there. */
    const std::string cutNotes = "LIST" + le32(22) + "INFO" + "ISFT" + le32(10) + "La";
    const std::string hugeJunk = "JUNK" + le32(0x8400001Au) + "pad";
    const std::string audioOnly =
        replaced(m_default, "<encodeVideo>true</encodeVideo>", "<encodeVideo>false</encodeVideo>");
    const std::string audioJob = m_folder.write("audio.xml", audioOnly);
    const std::string videoJob = m_folder.write("video.xml", m_default);
    const struct
    {
        const char* name;
        std::string bytes;
        const char* extension;
        std::string job;
        std::string reason; /* empty: encoded whole */
    } cases[] = {
        {"WAVE, notes cut short after the samples", inForm(wavBytes + cutNotes), "wav", audioJob, ""},
        {"WAVE, padding claiming 2 GB after the samples", inForm(wavBytes + hugeJunk), "wav", audioJob, ""},
        {"AVI, padding claiming 2 GB after the index", inForm(aviBytes + hugeJunk), "avi", videoJob, ""},
        {"AVI, notes cut short after the index", inForm(aviBytes + cutNotes), "avi", videoJob, ""},
        {"AVI, padding claiming 2 GB before the pictures",
         inForm(aviBytes.substr(0, movi - 8) + hugeJunk + "x" + aviBytes.substr(movi - 8)), "avi", videoJob,
         "The file's JUNK chunk at byte " + std::to_string(movi - 8) + " claims 2214592538 bytes"},
        {"WAVE, padding claiming 2 GB before the samples",
         inForm(wavBytes.substr(0, data) + hugeJunk + "x" + wavBytes.substr(data)), "wav", audioJob,
         "The file's JUNK chunk at byte " + std::to_string(data) + " claims 2214592538 bytes"},
        {"WAVE, a format size 4 short",
         wavBytes.substr(0, 16) + le32(12) + wavBytes.substr(20), "wav", audioJob,
         "The file's chunk sizes do not add up: at byte 32, where the chunk after the fmt  chunk at byte 12 (12 "
         "bytes) should begin"},
    };
    for (const auto& c : cases) {
        const std::string input = m_folder.write(std::string("damaged.") + c.extension, c.bytes);
        const std::string output = m_folder.write("out.3gp", "");
        unlink(output.c_str());
        const ConsoleResult r = runConsole({"-j", c.job, "-i", input, "-o", output});
        if (c.reason.empty()) {
            EXPECT_EQ(0, r.status) << c.name << ": " << r.out;
            EXPECT_NEAR(1.0, atof(probe(output, "duration", "a").c_str()), 0.05) << c.name;
            if (c.job == videoJob)
                EXPECT_NEAR(1.0, atof(probe(output, "duration", "v").c_str()), 0.1) << c.name;
        } else {
            EXPECT_EQ(1, r.status) << c.name << ": " << r.out;
            EXPECT_TRUE(hasLineStartingWith(r.out, "Error: Couldn't import input file.")) << c.name << ": " << r.out;
            EXPECT_NE(std::string::npos, r.out.find(c.reason)) << c.name << ": " << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("Encoding started")) << c.name << ": " << r.out;
        }
    }
}

/* Inputs the readers refuse for a value of their headers, and movies whose
 * pictures are too small to code: each failure gives its reason. */
TEST_F(BadJobValues, UnreadableInputsGiveTheirReason)
{
    const std::string wav = m_folder.write("plain.wav", "");
    ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=8000 -t 1 -fflags +bitexact -c:a pcm_s16le " +
           shellQuoted(wav));
    const std::string wavBytes = qmtest::readFile(wav);
    const std::string aviBytes = qmtest::readFile(m_avi);
    ASSERT_EQ(12u, wavBytes.find("fmt "));
    const size_t strh = aviBytes.find("strh");
    const size_t avih = aviBytes.find("avih");
    ASSERT_NE(std::string::npos, strh);
    ASSERT_NE(std::string::npos, avih);
    auto patched = [](std::string bytes, size_t at, const std::string& with) { return bytes.replace(at, with.size(), with); };
    const std::string tiny = m_folder.write("h264_2x2.mp4", "");
    const std::string narrow = m_folder.write("h264_16x1088.mp4", "");
    ffmpeg("-f lavfi -i color=c=red:size=2x2:rate=15 -f lavfi -i sine=sample_rate=8000 -t 1 -c:v libx264 "
           "-pix_fmt yuv420p -c:a aac " + shellQuoted(tiny));
    ffmpeg("-f lavfi -i color=c=red:size=16x1088:rate=15 -f lavfi -i sine=sample_rate=8000 -t 1 -c:v libx264 "
           "-pix_fmt yuv420p -c:a aac " + shellQuoted(narrow));
    auto file = [&](const char* name, const std::string& bytes) { return m_folder.write(name, bytes); };
    const std::string audioJob = m_folder.write(
        "audio.xml", replaced(m_default, "<encodeVideo>true</encodeVideo>", "<encodeVideo>false</encodeVideo>"));
    const std::string videoJob = m_folder.write("video.xml", m_default);
    const std::string strhAt = std::to_string(strh);
    const std::string import = "Error: Couldn't import input file.";
    const struct
    {
        const char* name;
        std::string input;
        std::string job;
        std::string cause;
        std::string reason;
    } cases[] = {
        {"WAVE rate 0", file("rate0.wav", patched(wavBytes, 24, le32(0))), audioJob, import,
         "The file's fmt  chunk at byte 12 gives a sample rate of 0 Hz"},
        {"WAVE rate 2^32-1", file("rate.wav", patched(wavBytes, 24, le32(0xFFFFFFFFu))), audioJob, import,
         "The file's fmt  chunk at byte 12 gives a sample rate of 4294967295 Hz"},
        {"WAVE tag 0", file("tag0.wav", patched(wavBytes, 20, std::string(2, '\0'))), audioJob, import,
         "The file's fmt  chunk at byte 12 gives the format tag 0"},
        {"WAVE tag 0xFFFE", file("tagfffe.wav", patched(wavBytes, 20, "\xFE\xFF")), audioJob, import,
         "The file's fmt  chunk at byte 12 gives the format tag 0xFFFE (extensible) in 16 bytes"},
        {"AVI strh of no bytes", file("strh0.avi", patched(aviBytes, strh + 4, le32(0))), videoJob, import,
         "The file's strh chunk at byte " + strhAt + " holds 0 bytes"},
        {"AVI avih of no bytes", file("avih0.avi", patched(aviBytes, avih + 4, le32(0))), videoJob, import,
         "The file's avih chunk at byte " + std::to_string(avih) + " holds 0 bytes"},
        {"AVI video scale 2^31-1", file("scale31.avi", patched(aviBytes, strh + 28, le32(0x7FFFFFFFu))), videoJob,
         "Error: Unknown error", "(strh chunk at byte " + strhAt + ") gives a rate of 15 / 2147483647 units a second"},
        {"AVI video scale 2^32-1", file("scale32.avi", patched(aviBytes, strh + 28, le32(0xFFFFFFFFu))), videoJob,
         "Error: Unknown error", "(strh chunk at byte " + strhAt + ") gives a rate of 15 / 4294967295 units a second"},
        {"H.264 of 2x2 pictures", tiny, videoJob, import,
         "The input's video pictures are narrower or lower than 32 samples"},
        {"H.264 of 16x1088 pictures", narrow, videoJob, import,
         "The input's video pictures are narrower or lower than 32 samples"},
    };
    for (const auto& c : cases) {
        const std::string output = m_folder.write("out.3gp", "");
        unlink(output.c_str());
        const ConsoleResult r = runConsole({"-j", c.job, "-i", c.input, "-o", output});
        EXPECT_EQ(1, r.status) << c.name << ": " << r.out;
        EXPECT_TRUE(hasLineStartingWith(r.out, c.cause)) << c.name << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.reason)) << c.name << ": " << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("Encoding started")) << c.name << ": " << r.out;
    }
}

/* A missing input named by a relative path: the run says where it looked. */
TEST_F(BadJobValues, AMissingInputNamesThePathLookedFor)
{
    char folder[4096];
    ASSERT_NE(nullptr, getcwd(folder, sizeof folder));
    const ConsoleResult r =
        runConsole({"-j", m_folder.write("job.xml", m_default), "-i", "no/such/input.avi", "-o", m_folder.write("o.3gp", "")});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_TRUE(hasLineStartingWith(r.out, "Error: Couldn't find the input file defined in the job.")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("The input file was looked for at " + std::string(folder) +
                         "/no/such/input.avi: No such file or directory."))
        << r.out;
}

} // namespace
