/* The job checker: export types, codecs and per-codec video limits. */
#include "CFK_ErrorList.h"
#include "CQN_JobChecker.h"
#include "OS_Config.h"
#include "QN_JobTestSupport.h"
#include "QN_Results.h"
#include "QM_TestSupport.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One audience of a test job as plain values. makeJob spreads them over three property bags: the
// two rates go to the audience itself, each codec name to its encoder's bag, and audioRate to the
// audio encoder as bitRate. The video limits tested below work on an audience rate less this audio
// rate.
struct AudienceSetup
{
    const char* video;
    const char* audio;
    int32_t average;
    int32_t maximum;
    int32_t audioRate;
    double maxFrameRate; /* 0: not set */
};

// Adds an error list to the job fixture. A test prepares m_job, runs a checker on it and compares
// the returned code with what the checker left in m_errors. The list outlives the single checks,
// so the tests that compare messages empty it before the next case.
class JobChecker : public JobTest
{
protected:
    // The base is set up first, because the error list is built with the inherited factory.
    void SetUp() override
    {
        JobTest::SetUp();
        OS_Error result = 0;
        m_errors = new CFK_ErrorList(m_factory, &result);
        // The fixture's own reference, held until TearDown, so that a test can create and drop
        // several checkers on the same list.
        m_errors->AddRef();
    }
    void TearDown() override
    {
        // Given back before the base is torn down, the reverse of the order in SetUp.
        m_errors->Release();
        JobTest::TearDown();
    }
    // Resets m_job and fills it for one case, with as many audiences as are listed, possibly none.
    // The result is checked with ASSERT_EQ, which returns from the function it stands in; such a
    // function must return void.
    void makeJob(const char* exportType, bool encodeVideo, std::initializer_list<AudienceSetup> audiences,
                 const char* rateControlMode = nullptr)
    {
        ASSERT_EQ(0, m_job->reset());
        IFK_Properties* bag = newBag();
        bag->setString("exportType", exportType);
        m_job->setJobAttributes(bag);
        // Emptied before its second use, so that exportType does not turn up among the encoding
        // parameters as well.
        bag->clear();
        bag->setBool("encodeVideo", encodeVideo);
        bag->setBool("encodeAudio", 1);
        // A null mode leaves the key out altogether. The H.264 floor test needs this to see which
        // rate counts when a job names no mode.
        if (rateControlMode)
            bag->setString("rateControlMode", rateControlMode);
        m_job->setEncodingParameters(bag);
        bag->Release();
        // Each audience is given its rates and encoders before it is added, since addAudience
        // sorts by the average rate it finds at that moment.
        for (const AudienceSetup& wanted : audiences) {
            IQN_Audience* audience = nullptr;
            m_job->newAudience(&audience);
            IFK_Properties* settings = newBag();
            settings->setInt("audienceAvgBitRate", wanted.average);
            settings->setInt("audienceMaxBitRate", wanted.maximum);
            audience->setProperties(settings);
            settings->clear();
            settings->setString("videoEncoder", wanted.video);
            // A rate of 0 writes no key, so such a case tests an audience without a frame rate
            // limit rather than one with a limit of zero.
            if (wanted.maxFrameRate > 0)
                settings->setDouble("maxFrameRate", wanted.maxFrameRate);
            audience->setVideoEncoder(settings);
            settings->clear();
            settings->setString("audioEncoder", wanted.audio);
            settings->setInt("bitRate", wanted.audioRate);
            audience->setAudioEncoder(settings);
            settings->Release();
            m_job->addAudience(audience);
        }
    }
    // One message of the error list with its kind, error or information. Comparing whole vectors
    // of these checks the texts, the kinds, their order and that nothing else was reported.
    struct Entry
    {
        std::string text;
        int32_t kind;
        bool operator==(const Entry& o) const { return text == o.text && kind == o.kind; }
    };
    // Lets the test framework print an entry when a comparison fails. Being a friend defined
    // inside the class, it is found through the type of its argument.
    friend std::ostream& operator<<(std::ostream& out, const Entry& e) { return out << e.kind << " " << e.text; }
    // Copies the error list into a vector, oldest entry first, so that a test can compare the
    // complete outcome at once. Texts pass through a buffer of 512 bytes.
    std::vector<Entry> entries()
    {
        std::vector<Entry> list;
        int32_t count = 0;
        m_errors->getCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            char text[512];
            Entry e{"", 0};
            m_errors->getEntry(i, text, sizeof(text), &e.kind);
            e.text = text;
            list.push_back(e);
        }
        return list;
    }
    // Gives the newest message, or an empty string for an empty list, so that a case expecting no
    // message can simply compare with "". It also expects that message to be an error: where a
    // reason of the information kind follows the error, use entries() instead.
    std::string lastError()
    {
        int32_t count = 0;
        m_errors->getCount(&count);
        if (count == 0)
            return std::string();
        char text[512];
        int32_t kind = 0;
        m_errors->getEntry(count - 1, text, sizeof(text), &kind);
        // EXPECT_EQ rather than ASSERT_EQ, which would not compile in a function that returns a
        // value.
        EXPECT_EQ(FK_ERROR_KIND_ERROR, kind);
        return text;
    }

    IFK_ErrorList* m_errors = nullptr;
};

// Runs check() over export types and codec choices. The cases show that a refusal has its own code
// for an unknown type, for video where the type has none, for a codec the type does not take and
// for audiences that mix codecs.
TEST_F(JobChecker, CheckFindsTheExportTypeAndItsCodecs)
{
    struct Case
    {
        const char* name;
        const char* exportType;
        bool video;
        // A vector, because the last two cases need two audiences that differ in just one codec.
        std::vector<AudienceSetup> audiences;
        OS_Error expected;
    };
    // "3GPPV5" differs from the accepted "3gppv5" in letter case alone, so export types are
    // matched exactly. The two amr cases differ in the video flag: with it set the job is refused
    // even though its audience says noVideo, without it the h264 in the audience does no harm.
    const std::vector<Case> cases = {
        { "3gppv5 with mpeg4sp and amrnb", "3gppv5", true, { { "mpeg4sp", "amrnb", 128000, 128000, 12200, 0 } }, 0 },
        { "unknown export type", "3GPPV5", true, { { "mpeg4sp", "amrnb", 128000, 128000, 12200, 0 } }, QN_ERR_EXPORT_TYPE_UNKNOWN },
        { "video on an amr job", "amr", true, { { "noVideo", "amrnb", 12200, 12200, 12200, 0 } }, QN_ERR_VIDEO_NOT_POSSIBLE },
        { "audio-only amr job", "amr", false, { { "h264", "amrwb", 12200, 12200, 12200, 0 } }, 0 },
        { "audio codec of another type", "3gpp2", true, { { "mpeg4sp", "aac", 128000, 128000, 32000, 0 } }, QN_ERR_AUDIO_ENCODER_NOT_ALLOWED },
        { "video codec of another type", "mp4", true, { { "h263", "aac", 128000, 128000, 32000, 0 } }, QN_ERR_VIDEO_ENCODER_NOT_ALLOWED },
        { "two audio codecs", "3gppv6mr", true,
          { { "h264", "aac", 128000, 128000, 32000, 0 }, { "h264", "amrnb", 256000, 256000, 12200, 0 } }, QN_ERR_SEVERAL_AUDIO_CODECS },
        { "two video codecs", "3gppv6mr", true,
          { { "h264", "aac", 128000, 128000, 32000, 0 }, { "mpeg4sp", "aac", 256000, 256000, 32000, 0 } }, QN_ERR_SEVERAL_VIDEO_CODECS },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, m_job->reset());
        // Called without audiences, as makeJob takes an initializer list and a vector cannot be
        // turned into one. The loop below adds them, with just the settings that check() needs
        // here: the average rate and the codec names.
        makeJob(c.exportType, c.video, {});
        for (const AudienceSetup& wanted : c.audiences) {
            IQN_Audience* audience = nullptr;
            m_job->newAudience(&audience);
            IFK_Properties* settings = newBag();
            settings->setInt("audienceAvgBitRate", wanted.average);
            audience->setProperties(settings);
            settings->clear();
            settings->setString("videoEncoder", wanted.video);
            audience->setVideoEncoder(settings);
            settings->clear();
            settings->setString("audioEncoder", wanted.audio);
            audience->setAudioEncoder(settings);
            settings->Release();
            m_job->addAudience(audience);
        }
        CQN_JobChecker checker(m_factory, m_errors);
        EXPECT_EQ(c.expected, checker.check(m_job)) << c.name;
    }
    /* Without the keys, the export type's flags decide: an amr job asks no video. */
    ASSERT_EQ(0, m_job->reset());
    IFK_Properties* bag = newBag();
    bag->setString("exportType", "amr");
    m_job->setJobAttributes(bag);
    bag->Release();
    CQN_JobChecker checker(m_factory, m_errors);
    EXPECT_EQ(0, checker.check(m_job));
    // The list has not been emptied since the test began, so a count of 0 covers the refused cases
    // above as well: check() reports through its return value alone.
    int32_t count = 0;
    m_errors->getCount(&count);
    EXPECT_EQ(0, count) << "check adds no message";
}

// Tries the rate, size and frame rate limits of the video codecs at and just past their edges.
// Both the code and the exact message are compared, because several H.264 cases share one code and
// differ in the text.
TEST_F(JobChecker, EncodingLimitsPerCodec)
{
    struct Case
    {
        const char* name;
        AudienceSetup audience;
        int32_t width, height;
        OS_Error expected;
        const char* message;
    };
    // The rate limits apply to the average less the audio rate: 416000 - 32000 = 384000 passes for
    // H.263 and 416001 gives 384001, one too many. The low maximum of 100000 in those rows has no
    // say. For sizes, 330 is 20 * 16 + 10 and fails for H.264, while 174 is 43 * 4 + 2 and fails
    // for bexaVideo9.
    const Case cases[] = {
        { "h263 at the rate limit", { "h263", "amrnb", 416000, 100000, 32000, 0 }, 176, 144, 0, "" },
        { "h263 one bit above", { "h263", "amrnb", 416001, 100000, 32000, 0 }, 176, 144, QN_ERR_H263_BIT_RATE,
          "Video bit rate must be 384000 bps or less when using H.263. (Audio/Video Streams tab)" },
        { "h263 at 320x240", { "h263", "amrnb", 128000, 128000, 12200, 0 }, 320, 240, QN_ERR_H263_SIZE,
          "Video resize must be one of CIF, QCIF, or SQCIF when using H.263.(Filters tab)" },
        { "h263 at 30.5 fps", { "h263", "amrnb", 128000, 128000, 12200, 30.5 }, 176, 144, QN_ERR_H263_FRAME_RATE,
          "Video encoding framerate must be 30fps or less when using H.263. (Audio/Video Streams tab)" },
        { "h263 at CIF", { "h263", "amrnb", 128000, 128000, 12200, 30.0 }, 352, 288, 0, "" },
        { "h264 at 320x240", { "h264", "aac", 128000, 128000, 32000, 0 }, 320, 240, 0, "" },
        { "h264 at 330x240", { "h264", "aac", 128000, 128000, 32000, 0 }, 330, 240, QN_ERR_H264_SIZE,
          "Video dimensions must be multiples of 16 when using H.264.(Filters tab)" },
        /* The H.264 video rate (the audience's average less the audio's)
         * at most what level 5.1 holds, and the video's room at least 8000
         * bit/s. */
        { "h264 at the highest level's rate", { "h264", "aac", 288032000, 288032000, 32000, 0 }, 320, 240, 0, "" },
        { "h264 one bit above", { "h264", "aac", 288032001, 288032001, 32000, 0 }, 320, 240, QN_ERR_VIDEO_BIT_RATE,
          "Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is 288000001 "
          "bps).(Audio/Video Streams tab)" },
        { "h264 at the largest rate", { "h264", "aac", 2147483647, 2147483647, 32000, 0 }, 320, 240,
          QN_ERR_VIDEO_BIT_RATE,
          "Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is 2147451647 "
          "bps).(Audio/Video Streams tab)" },
        { "h264 at 8000 bit/s", { "h264", "aac", 40000, 40000, 32000, 0 }, 320, 240, 0, "" },
        { "h264 below 8000 bit/s", { "h264", "aac", 39999, 39999, 32000, 0 }, 320, 240, QN_ERR_VIDEO_BIT_RATE,
          "Video bit rate must be 8000 bps or more (Audio/Video Streams tab)" },
        { "h264 at the most negative rate", { "h264", "aac", -2147483647 - 1, -2147483647 - 1, 32000, 0 }, 320, 240,
          QN_ERR_VIDEO_BIT_RATE, "Video bit rate must be 8000 bps or more (Audio/Video Streams tab)" },
        { "h264 at the most negative average", { "h264", "aac", -2147483647 - 1, 100000, 32000, 0 }, 320, 240,
          QN_ERR_VIDEO_BIT_RATE,
          "Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is -2147515648 "
          "bps).(Audio/Video Streams tab)" },
        { "mpeg4sp at 175x144", { "mpeg4sp", "aac", 128000, 128000, 32000, 0 }, 175, 144, QN_ERR_MPEG4_SIZE,
          "Video dimensions must be multiples of 2 when using MPEG4 video encoder.(Filters tab)" },
        { "mpeg4sp above the rate", { "mpeg4sp", "aac", 500000, 500000, 32000, 0 }, 176, 144, QN_ERR_MPEG4_BIT_RATE,
          "Video bit rate must be 384000 bps or less when using MPEG4 video encoder. (Audio/Video Streams tab)" },
        { "bexaVideo9 at 174x144", { "bexaVideo9", "bexaAudio", 300000, 300000, 0, 0 }, 174, 144, QN_ERR_BEXA_SIZE,
          "Video dimensions must be multiples of 4 when using BexaVideo encoder.(Filters tab)" },
        { "bexaVideo9 at 176x144", { "bexaVideo9", "bexaAudio", 300000, 300000, 0, 0 }, 176, 144, 0, "" },
    };
    for (const Case& c : cases) {
        makeJob("3gppv5", true, { c.audience });
        m_errors->clear();
        CQN_JobChecker checker(m_factory, m_errors);
        // The last argument is 15.0 throughout, so the H.263 case at 30.5 is refused because of
        // the audience's own maxFrameRate. The two H.264 cases with the most negative average show
        // the order of the checks: the floor comes first, and the range is reported when the
        // maximum leaves enough room. Then -2147483648 - 32000 = -2147515648 is quoted, a value
        // that needs more than 32 bits.
        EXPECT_EQ(c.expected, checker.checkEncoding(m_job, c.width, c.height, 15.0)) << c.name;
        // Accepted cases carry an empty message, which lastError() returns for an empty list.
        EXPECT_EQ(c.message, lastError()) << c.name;
    }
}

/* The H.264 floor is judged on the room the session gives the video: the
 * average under constant-rate control, else the maximum, less the audio.
 * Each case at the floor and one bit/s under it. */
TEST_F(JobChecker, H264FloorIsTheSessionsVideoRoom)
{
    struct Case
    {
        const char* name;
        const char* mode;
        int32_t average, maximum;
        bool accepted;
    };
    // The audio rate is 32000 in each case, so the floor of 8000 is met at 40000. Under vbr an
    // average of 38000 leaves just 6000 but passes on a maximum of 40000, while a maximum of 39999
    // leaves 7999 and fails in spite of an average of 200000. Under cbr the two rates change
    // roles.
    const Case cases[] = {
        { "vbr with room in its maximum", "vbr", 38000, 200000, true },
        { "vbr at the floor", "vbr", 38000, 40000, true },
        { "vbr under the floor", "vbr", 200000, 39999, false },
        { "cbr at the floor", "cbr", 40000, 200000, true },
        { "cbr under the floor", "cbr", 39999, 200000, false },
        { "no mode given, as vbr", nullptr, 38000, 40000, true },
        { "no mode given, under the floor", nullptr, 200000, 39999, false },
    };
    for (const Case& c : cases) {
        // The rates stay far below the upper H.264 limit, so a refusal here can come from the
        // floor alone.
        makeJob("3gppv5", true, { { "h264", "aac", c.average, c.maximum, 32000, 0 } }, c.mode);
        m_errors->clear();
        CQN_JobChecker checker(m_factory, m_errors);
        EXPECT_EQ(c.accepted ? 0 : QN_ERR_VIDEO_BIT_RATE, checker.checkEncoding(m_job, 320, 240, 15.0)) << c.name;
        EXPECT_EQ(c.accepted ? "" : "Video bit rate must be 8000 bps or more (Audio/Video Streams tab)", lastError())
            << c.name;
    }
}

// Covers two rules on where a job reads and writes. Identical files are judged by checkEncoding, a
// file job that broadcasts by checkInputs; the latter accepts this job further down although its
// two names still match.
TEST_F(JobChecker, IdenticalFilesAndFileToBroadcast)
{
    makeJob("3gppv5", true, {});
    IFK_Properties* bag = newBag();
    // The names differ in letter case alone and no such files are created, so this refusal comes
    // from comparing names.
    bag->setString("fileName", "/media/Clip.3gp");
    m_job->setInput(bag);
    bag->setString("fileName", "/media/clip.3GP");
    m_job->setFileOutput(bag);
    m_job->setFileOutputEnabled(1);
    CQN_JobChecker checker(m_factory, m_errors);
    EXPECT_EQ(QN_ERR_SAME_INPUT_OUTPUT, checker.checkEncoding(m_job, 176, 144, 15.0));
    /* The message, then the reason on a line of its own. */
    EXPECT_EQ((std::vector<Entry>{{"Input and output files are identical.(Input/Output tab)", FK_ERROR_KIND_ERROR},
                                  {"The output /media/clip.3GP differs from the input file's name only in letter case.",
                                   FK_ERROR_KIND_INFO}}),
              entries());
    // Needed before the next message is read, as lastError() looks at the end of the list and
    // would meet the reason, which is information and not an error.
    m_errors->clear();

    m_job->setBroadcastOutputEnabled(1);
    EXPECT_EQ(QN_ERR_FILE_TO_BROADCAST, checker.checkInputs(m_job, 176, 144));
    EXPECT_EQ("File to broadcast encoding is not allowed.(Input/Output tab)", lastError());
    /* Any value but exactly "false" lets a file job broadcast. */
    for (const char* value : { "true", "False" }) {
        // "False" is in the list to show that the comparison with "false" respects letter case.
        ASSERT_EQ(1, OS_ConfigSet("fileToBroadcast", value));
        EXPECT_EQ(0, checker.checkInputs(m_job, 176, 144)) << value;
    }
    ASSERT_EQ(1, OS_ConfigSet("fileToBroadcast", "false"));
    EXPECT_EQ(QN_ERR_FILE_TO_BROADCAST, checker.checkInputs(m_job, 176, 144));
    // The setting is not part of the fixture and would outlive it, so the test clears it itself.
    OS_ConfigSet("fileToBroadcast", nullptr);
    // With input kind 1 the rule no longer applies: the job passes although nothing permits
    // broadcasting a file.
    m_job->setInputKind(1);
    EXPECT_EQ(0, checker.checkInputs(m_job, 176, 144));
    bag->Release();
}

/* Other names of the input's own file as the output: each refused with
 * the message and a reason that names the input; other files pass. */
TEST_F(JobChecker, AnyNameOfTheInputsFileIsRefusedAsTheOutput)
{
    const qmtest::TempDir folder("qm_checker");
    ASSERT_FALSE(folder.path().empty());
    char resolved[PATH_MAX];
    // The folder is resolved first because the expected reasons contain its real path. One case
    // gives the input as plain "in.wav" and still expects the full path in the text, which would
    // not match if the temporary folder were itself reached through a link.
    ASSERT_NE(nullptr, realpath(folder.path().c_str(), resolved));
    const std::string dir = resolved;
    const std::string input = dir + "/in.wav";
    ASSERT_TRUE(qmtest::writeFile(input, "RIFF"));
    ASSERT_EQ(0, symlink("in.wav", (dir + "/link.amr").c_str()));
    // A hard link has a path of its own that resolves to nothing else, so it can be recognised
    // only by comparing the files themselves.
    ASSERT_EQ(0, link(input.c_str(), (dir + "/hard.amr").c_str()));
    ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0755));
    // A link back to the parent folder, so that sub/up/in.wav is the input again, reached through
    // a linked folder instead of a linked file.
    ASSERT_EQ(0, symlink(dir.c_str(), (dir + "/sub/up").c_str()));
    // The working folder belongs to the whole process. It is remembered here and restored at the
    // end, while the temporary folder still exists.
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir.c_str()));
    struct Case
    {
        std::string input;
        std::string output;
        std::string reason; /* empty: the pair passes */
    };
    // The reasons tell three situations apart: another spelling of the same path, a symbolic link
    // and a hard link. When the input is the link, the sentence is turned round and starts with
    // the input. The last rows guard against refusing too much, for example a file of the same
    // name in another folder.
    const Case cases[] = {
        {input, dir + "/./in.wav", "The output " + dir + "/./in.wav names the input file " + input + "."},
        {input, dir + "//in.wav", "The output " + dir + "//in.wav names the input file " + input + "."},
        {input, dir + "/sub/../in.wav", "The output " + dir + "/sub/../in.wav names the input file " + input + "."},
        {input, dir + "/sub/up/in.wav", "The output " + dir + "/sub/up/in.wav names the input file " + input + "."},
        {"in.wav", input, "The output " + input + " names the input file " + input + "."},
        {input, "in.wav", "The output in.wav names the input file " + input + "."},
        {input, dir + "/link.amr", "The output " + dir + "/link.amr is a symbolic link to the input file " + input + "."},
        {dir + "/link.amr", input, "The input " + dir + "/link.amr is a symbolic link to the output file " + input + "."},
        {input, dir + "/hard.amr", "The output " + dir + "/hard.amr is a hard link to the input file " + input + "."},
        /* Neither exists: their canonical paths meet. */
        {dir + "/none.wav", dir + "/sub/../none.wav",
         "The output " + dir + "/sub/../none.wav names the input file " + dir + "/none.wav."},
        {input, dir + "/out.amr", ""},
        {input, dir + "/sub/in.wav", ""},
        {dir + "/none.wav", dir + "/sub/none.wav", ""},
    };
    for (const Case& c : cases) {
        // An audio-only job, which is why checkEncoding can be called with a size of 0 by 0 below
        // and still accept the passing pairs.
        makeJob("amr", false, {});
        IFK_Properties* bag = newBag();
        bag->setString("fileName", c.input.c_str());
        m_job->setInput(bag);
        bag->setString("fileName", c.output.c_str());
        m_job->setFileOutput(bag);
        m_job->setFileOutputEnabled(1);
        bag->Release();
        m_errors->clear();
        CQN_JobChecker checker(m_factory, m_errors);
        const OS_Error result = checker.checkEncoding(m_job, 0, 0, 0);
        const std::string where = c.input + " -> " + c.output;
        if (c.reason.empty()) {
            EXPECT_EQ(0u, result) << where;
            // A pair that passes must also leave no message behind, not even information.
            EXPECT_TRUE(entries().empty()) << where;
            continue;
        }
        EXPECT_EQ(QN_ERR_SAME_INPUT_OUTPUT, result) << where;
        EXPECT_EQ((std::vector<Entry>{{"Input and output files are identical.(Input/Output tab)", FK_ERROR_KIND_ERROR},
                                      {c.reason, FK_ERROR_KIND_INFO}}),
                  entries())
            << where;
    }
    ASSERT_EQ(0, chdir(cwd));
    /* The check reads, never writes: the input is as it was. */
    EXPECT_EQ("RIFF", qmtest::readFile(input));
}

// Checks the range of an RTP destination port, whether it is stored as text or as an integer. The
// highest accepted port, 65532, leaves 65533 to 65535 free above it.
TEST_F(JobChecker, RtpDestinationPortsLeaveRoomForTheStreams)
{
    struct Case
    {
        const char* text; /* null: an integer entry, as the editor stores it */
        int32_t number;
        bool accepted;
    };
    // Blanks around a number are accepted, but blanks alone, an empty text or trailing letters are
    // not. 99999999999 exceeds 32 bits and 70000 exceeds 16; cut to 16 bits the latter would be
    // 4464 and look valid, so the full value must be judged.
    const Case cases[] = {
        { "0", 0, false },          { "", 0, false },          { "  ", 0, false },         { "65533", 0, false },
        { "65534", 0, false },      { "65535", 0, false },     { "65536", 0, false },      { "-1", 0, false },
        { "5050x", 0, false },      { "99999999999", 0, false }, { nullptr, 0, false },    { nullptr, 65533, false },
        { nullptr, 70000, false },  { "1", 0, true },          { "5050", 0, true },        { " 5050 ", 0, true },
        { "65532", 0, true },       { nullptr, 65532, true },  { nullptr, 1, true },
    };
    makeJob("3gppv5", true, {});
    // A file job may not broadcast by default. Without this setting the accepted ports would be
    // refused for that reason.
    ASSERT_EQ(1, OS_ConfigSet("fileToBroadcast", "true"));
    m_job->setBroadcastOutputEnabled(1);
    CQN_JobChecker checker(m_factory, m_errors);
    for (const Case& c : cases) {
        // Texts are quoted and integers are not, so a failure shows which of two cases with the
        // same digits went wrong.
        const std::string name = c.text ? "\"" + std::string(c.text) + "\"" : std::to_string(c.number);
        IFK_Properties* bag = newBag();
        bag->setString("broadcastOutput", "rtp");
        bag->setString("destinationAddress", "127.0.0.1");
        if (c.text)
            bag->setText("destinationPort", c.text);
        else
            bag->setInt("destinationPort", c.number);
        m_job->setBroadcastOutput(bag);
        bag->Release();
        m_errors->clear();
        const OS_Error result = checker.checkInputs(m_job, 176, 144);
        const std::vector<Entry> list = entries();
        if (c.accepted) {
            EXPECT_EQ(0u, result) << name;
            EXPECT_TRUE(list.empty()) << name;
            continue;
        }
        EXPECT_EQ(QN_ERR_OUTPUT_CONFIG, result) << name;
        // ASSERT_EQ, because the lines below index two entries and must not run on a shorter list.
        ASSERT_EQ(2u, list.size()) << name;
        EXPECT_EQ("Output configuration error.", list[0].text) << name;
        EXPECT_EQ(FK_ERROR_KIND_ERROR, list[0].kind);
        EXPECT_EQ(FK_ERROR_KIND_INFO, list[1].kind);
        // Only the range and the place in the editor are looked for, which leaves the rest of the
        // sentence free to change.
        EXPECT_NE(std::string::npos, list[1].text.find("from 1 to 65532")) << name << ": " << list[1].text;
        EXPECT_NE(std::string::npos, list[1].text.find("(Input/Output tab)")) << name << ": " << list[1].text;
    }
    /* No port at all: the output's own default. Another broadcast kind's
     * ports are not this check's. */
    IFK_Properties* bag = newBag();
    bag->setString("broadcastOutput", "rtp");
    m_job->setBroadcastOutput(bag);
    EXPECT_EQ(0u, checker.checkInputs(m_job, 176, 144));
    bag->setString("broadcastOutput", "pullServer");
    bag->setInt("destinationPort", 0);
    m_job->setBroadcastOutput(bag);
    EXPECT_EQ(0u, checker.checkInputs(m_job, 176, 144));
    bag->Release();
    OS_ConfigSet("fileToBroadcast", nullptr);
}

// The same port rule, reached from a job file: an empty destinationPort element must get through
// loading and then be refused by the checker, not be taken for a missing port.
TEST_F(JobChecker, AnEmptyPortInAJobFileIsRefused)
{
    std::string text = qmtest::readFile(programDirectory() + "defaults/3gppr5.xml");
    const std::string broadcast = "<broadcastOutput xsi:type=\"rtp\"><destinationAddress>127.0.0.1</destinationAddress>"
                                  "<destinationPort></destinationPort><TTL>1</TTL><sdpFileName>a.sdp</sdpFileName>"
                                  "</broadcastOutput>";
    // The fragment uses the xsi prefix without declaring it, so it relies on the declaration in
    // the default file. If that file had no closing outputs tag, insert() would throw and the test
    // would fail.
    text.insert(text.find("</outputs>"), broadcast);
    ASSERT_EQ(0u, m_job->loadFromBuffer(text.c_str())) << m_job->getLastParseMessage();
    CQN_JobChecker checker(m_factory, m_errors);
    EXPECT_EQ(QN_ERR_OUTPUT_CONFIG, checker.checkInputs(m_job, 176, 144));
}

// A code without a text of its own gets the general one, including its trailing blank. 0x1000B2
// directly follows a code that has a text.
TEST(JobResultTexts, TextsTheJobReportsQuote)
{
    EXPECT_STREQ("Pellor error.", QN_GetResultText(0x1000B1));
    EXPECT_STREQ("Unknown error ", QN_GetResultText(0x100074));
    EXPECT_STREQ("Unknown error ", QN_GetResultText(0x1000B2));
}

} // namespace
