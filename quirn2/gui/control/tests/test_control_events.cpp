// The ten events, the status texts, the error texts, the preview flags and
// the input description.
#include "QN_ControlTestSupport.h"

#include "QN_Results.h"

#include <gtest/gtest.h>

TEST(ControlEvents, NumbersShareOneRegisteredType)
{
    const int numbers[] = {QN_StateEvent::Number,      QN_ProgressEvent::Number,  QN_PreviewSizeEvent::Number,
                           QN_ControlsEvent::Number,   QN_AudioLevelEvent::Number, QN_JobLoadedEvent::Number,
                           QN_JobErrorEvent::Number,   QN_InputInfoEvent::Number, QN_CaptureSizeEvent::Number,
                           QN_StatusTextEvent::Number};
    const int expected[] = {862923, 573843, 9126391, 67229854, 68311263, 587333, 666666, 36354325, 642813546, 1375832};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(numbers[i], expected[i]);
    QN_StateEvent state(2);
    QN_StatusTextEvent status(0, QString(), QString());
    EXPECT_EQ(state.type(), status.type());
    EXPECT_GE(static_cast<int>(state.type()), static_cast<int>(QEvent::User));
    EXPECT_EQ(state.number(), 862923);
}

TEST(ControlEvents, StatusFragments)
{
    EXPECT_EQ(QN_StatusFragment(QStringLiteral("Select an input file.(Input/Output tab)"), 4),
              QStringLiteral("<qt text=\"red\"><P align=right><B>Select an input file.</B><br><small>(Input/Output "
                             "tab)</small></br></P></qt>"));
    EXPECT_EQ(QN_StatusFragment(QStringLiteral("Plain"), 1),
              QStringLiteral("<qt text=\"blue\"><P align=right><B>Plain</B></P></qt>"));
    EXPECT_TRUE(QN_StatusFragment(QStringLiteral("x"), 2).startsWith(QStringLiteral("<qt text=\"orange\">")));
    EXPECT_TRUE(QN_StatusFragment(QStringLiteral("x"), 7).startsWith(QStringLiteral("<qt text=\"red\">")));
    // A path with markup characters stays text.
    EXPECT_EQ(QN_StatusFragment(QStringLiteral("No file /a<b>&c.avi"), 4),
              QStringLiteral("<qt text=\"red\"><P align=right><B>No file /a&lt;b&gt;&amp;c.avi</B></P></qt>"));
}

TEST(ControlEvents, ErrorTexts)
{
    EXPECT_STREQ(QN_ErrorText(0), "Unknown error ");
    EXPECT_STREQ(QN_ErrorText(0x100074), "Unknown error ");
    EXPECT_STREQ(QN_ErrorText(0x100097), "Unknown error ");
    EXPECT_STREQ(QN_ErrorText(0x1000b1), "Pellor error.");
    EXPECT_STREQ(QN_ErrorText(0x100065), "Invalid job file.");
    EXPECT_STREQ(QN_ErrorText(0x100072), "Failed to start encoding.");
    EXPECT_STREQ(QN_ErrorText(0x100073), "Failed to initialize capture device.");
    EXPECT_STREQ(QN_ErrorText(0x1000ae), "Stopped during first pass, output file will be invalid.");
    EXPECT_STREQ(QN_ErrorText(0x1000af), "Error while closing the stream.");
}

TEST(ControlEvents, FormatTexts)
{
    const char* pixels[] = {"Undefined format", "RGB 32",    "RGB 24",    "RGB 32",    "RGB 24",
                            "YUV 4:2:0",        "YUV 4:2:2", "YUV 4:2:2", "YUV 4:2:2", ""};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(QN_PixelFormatText(i), QString::fromLatin1(pixels[i])) << i;
    const char* samples[] = {"Undefined format", "8 bps", "16 bps", "32 bps", ""};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QN_SampleFormatText(i), QString::fromLatin1(samples[i])) << i;
}

TEST(ControlEvents, PreviewFlagsFollowTheCode)
{
    struct FlagCase {
        int code;
        std::array<bool, 4> flags;  // input audio, input video, filtered audio, filtered video
    };
    const FlagCase cases[] = {
        {0x100083, {true, true, true, false}},
        {0x100082, {true, true, false, true}},
    };
    for (const FlagCase& c : cases) {
        ControlFixture f;
        f.engine->setupResults.push_back(c.code);
        f.start();
        f.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(waitFor([&] { return !f.receiver.controls.empty(); }));
        EXPECT_EQ(f.receiver.controls.back(), c.flags) << std::hex << c.code;
    }
    // A set-up failing with a start or capture code leaves no session.
    for (int code : {0x100072, 0x100073}) {
        ControlFixture f;
        f.engine->setupResults.push_back(code);
        f.start();
        f.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(waitFor([&] { return !f.receiver.controls.empty(); }));
        EXPECT_EQ(f.receiver.controls.back(), (std::array<bool, 4>{false, false, false, false}));
    }
}

TEST(ControlEvents, InputDescription)
{
    ControlFixture f;
    f.engine->hasVideo = false;
    f.start();
    f.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return !f.receiver.inputInfo.empty(); }));
    const QN_InputInfoEvent& info = f.receiver.inputInfo.back();
    EXPECT_FALSE(info.hasVideo);
    EXPECT_EQ(info.pixelFormat, QStringLiteral("Undefined format"));
    EXPECT_EQ(info.frameRate, 0.0);
    EXPECT_TRUE(info.hasAudio);
    EXPECT_EQ(info.sampleFormat, QStringLiteral("16 bps"));
    EXPECT_EQ(info.duration, 4000.0f);
    EXPECT_EQ(info.seekable, 1.0f);
}

TEST(ControlEvents, UnknownDurationIsMinusOneSecond)
{
    ControlFixture f;
    f.engine->duration = -1.0;
    f.start();
    f.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return !f.receiver.inputInfo.empty(); }));
    EXPECT_EQ(f.receiver.inputInfo.back().duration, -1000.0f);
}

TEST(ControlEvents, NothingBeforeTheWindowIsGiven)
{
    ControlFixture f;
    f.thread->start();
    f.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return f.thread->currentState() == 2; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(f.receiver.numbers.empty());
}
