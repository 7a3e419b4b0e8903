// The control thread's request gating, run loop, status texts, dialogs and
// references, on a scripted engine.
#include "QN_ControlTestSupport.h"

#include "QN_Results.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

namespace {

struct GateCase {
    const char* request;
    std::set<int> accepting;
    int resultState;
};

}  // namespace

TEST(ControlThread, RequestsOnlyInTheirStates)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("job.xml"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<job/>");
    file.close();
    const GateCase cases[] = {
        {"load", {0, 2, 7}, 1},  {"loadMissing", {}, -1}, {"start", {2, 7}, 4},
        {"stop", {5}, 6},        {"edit", {0, 2, 3, 7}, 3}, {"create", {0, 2, 7}, 0},
    };
    for (const GateCase& c : cases) {
        for (int state = 0; state <= 8; ++state) {
            ControlFixture f;
            f.thread->setStateForTest(state);
            const std::string request = c.request;
            if (request == "load")
                f.thread->loadJob(existing);
            else if (request == "loadMissing")
                f.thread->loadJob(dir.filePath(QStringLiteral("missing.xml")));
            else if (request == "start")
                f.thread->startEncoding();
            else if (request == "stop")
                f.thread->stopEncoding();
            else if (request == "edit") {
                IQN_Job* job = f.makeJob("/tmp/a.avi");
                f.thread->jobEdited(job);
                job->Release();
            } else
                f.thread->createJob(1, nullptr, nullptr, nullptr, nullptr);
            const int expected = c.accepting.count(state) ? c.resultState : state;
            EXPECT_EQ(f.thread->currentState(), expected) << c.request << " in state " << state;
        }
    }
}

TEST(ControlThread, EncodingRunsThroughItsStates)
{
    ControlFixture f;
    f.engine->pollsUntilFinished = 40;
    ASSERT_TRUE(f.startReady());
    f.receiver.clear();
    f.thread->startEncoding();
    ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(7) && f.thread->currentState() == 2; }));
    const int four = f.receiver.stateAt(4);
    const int five = f.receiver.stateAt(5, four);
    const int seven = f.receiver.stateAt(7, five);
    const int two = f.receiver.stateAt(2, seven);
    EXPECT_TRUE(four >= 0 && five > four && seven > five && two > seven);
    // Progress every 11th cycle of the 40 polls, then 1 of 1 at the end.
    ASSERT_GE(f.receiver.progress.size(), 3u);
    EXPECT_LE(f.receiver.progress.size(), 6u);
    EXPECT_EQ(f.receiver.progress.back(), std::make_pair(1, 1));
    for (size_t i = 0; i + 1 < f.receiver.progress.size(); ++i)
        EXPECT_EQ(f.receiver.progress[i].second, 100);
    f.finish();
    EXPECT_EQ(TestSession::alive.load(), 0);
}

// A run that goes through with warnings (a damaged input that ended early)
// keeps them for the window before it reports its end; a second take finds
// none, and the next run starts with none.
TEST(ControlThread, WarningsOfARunThatWentThroughAreKeptForTheWindow)
{
    ControlFixture f;
    f.engine->pollsUntilFinished = 5;
    f.engine->finishWarnings = {"The input's video ended early, at 00:00:04.", "The input's audio ended early, at 00:00:04.",
                                "The input's video ended early, at 00:00:04."};
    ASSERT_TRUE(f.startReady());
    f.receiver.clear();
    f.thread->startEncoding();
    ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(7); }));
    const QStringList messages = f.thread->takeRunMessages();
    EXPECT_EQ(messages, QStringList({QStringLiteral("Warning: The input's video ended early, at 00:00:04."),
                                     QStringLiteral("Warning: The input's audio ended early, at 00:00:04.")}));
    EXPECT_TRUE(f.thread->takeRunMessages().isEmpty());
    ASSERT_TRUE(waitFor([&] { return f.thread->currentState() == 2; }));
    f.engine->finishWarnings.clear();
    f.receiver.clear();
    f.thread->startEncoding();
    ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(7) && f.thread->currentState() == 2; }));
    EXPECT_TRUE(f.thread->takeRunMessages().isEmpty()) << "a clean run after a damaged one";
    f.finish();
}

TEST(ControlThread, TwoPassFinishStaysEncoding)
{
    ControlFixture f;
    f.engine->passes = 2;
    f.engine->pollsUntilFinished = 5;
    ASSERT_TRUE(f.startReady());
    f.receiver.clear();
    f.thread->startEncoding();
    ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(7) && f.thread->currentState() == 2; }));
    int sevens = 0;
    for (int s : f.receiver.states)
        sevens += s == 7;
    EXPECT_EQ(sevens, 1);
    ASSERT_NE(f.engine->lastSession, nullptr);
}

TEST(ControlThread, FailedStartReportsItsText)
{
    for (int capture = 0; capture <= 1; ++capture) {
        ControlFixture f;
        f.engine->startResult = 1006;
        ASSERT_TRUE(f.startReady());
        if (capture) {
            IQN_Job* job = f.makeJob("", 1);
            f.receiver.clear();
            f.thread->jobEdited(job);
            job->Release();
            ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(3) && f.thread->currentState() == 2; }));
        }
        f.receiver.clear();
        f.thread->startEncoding();
        ASSERT_TRUE(waitFor([&] { return !f.receiver.html.empty(); }));
        EXPECT_TRUE(waitFor([&] { return f.thread->currentState() == 0; }));
        const QString text = capture ? QStringLiteral("Failed to initialize capture device.")
                                     : QStringLiteral("Failed to start encoding.");
        EXPECT_TRUE(f.receiver.allHtml().contains(text)) << f.receiver.allHtml().toStdString();
        EXPECT_FALSE(f.receiver.sawState(5));
    }
}

TEST(ControlThread, FailedSecondSetupIsReportedAsFailedSetup)
{
    ControlFixture f;
    ASSERT_TRUE(f.startReady());
    f.receiver.clear();
    {
        std::lock_guard<std::mutex> lock(f.engine->scriptLock);
        f.engine->setupResults.push_back(0x100068);
    }
    f.thread->startEncoding();
    ASSERT_TRUE(waitFor([&] { return !f.receiver.html.empty(); }));
    EXPECT_TRUE(waitFor([&] { return f.thread->currentState() == 0; }));
    EXPECT_EQ(f.receiver.codes.back(), 0x100068);
    EXPECT_FALSE(f.receiver.allHtml().isEmpty());
    EXPECT_FALSE(f.receiver.sawState(5));
}

TEST(ControlThread, StopInFirstPassWarnsOfAnInvalidFile)
{
    ControlFixture f;
    f.engine->passes = 2;
    f.engine->pollsUntilFinished = 100000;
    ASSERT_TRUE(f.startReady());
    f.receiver.clear();
    f.thread->startEncoding();
    ASSERT_TRUE(waitFor([&] { return f.thread->currentState() == 5; }));
    f.thread->stopEncoding();
    ASSERT_TRUE(waitFor([&] { return !f.receiver.html.empty() && f.thread->currentState() == 2; }));
    EXPECT_TRUE(f.receiver.sawState(6));
    EXPECT_TRUE(f.receiver.sawState(7));
    EXPECT_TRUE(f.receiver.allHtml().contains(QString::fromLatin1(QN_GetResultText(0x1000ae))));
    EXPECT_EQ(f.receiver.codes.back(), 0x1000ae);
}

TEST(ControlThread, FailedRefreshGoesIdle)
{
    ControlFixture f;
    f.engine->refreshResult = 1006;
    f.start();
    f.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return !f.receiver.html.empty(); }));
    EXPECT_TRUE(waitFor([&] { return f.thread->currentState() == 0; }));
    EXPECT_TRUE(f.receiver.allHtml().contains(QStringLiteral("Failed to start encoding.")));
}

TEST(ControlThread, SeekInDoneStateAppliesAfterTheNextSetup)
{
    ControlFixture f;
    // A new job is waiting when the done state takes the seek.
    f.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
    f.thread->setStateForTest(7);
    f.thread->seekTo(1500);
    f.thread->setStateForTest(0);
    f.start();
    ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(2); })) << f.thread->currentState();
    ASSERT_NE(f.engine->lastSession, nullptr);
    const std::vector<double> positions = f.engine->lastSession->positions;
    ASSERT_FALSE(positions.empty());
    EXPECT_DOUBLE_EQ(positions.back(), 1.5);
    // Outside ready and done the request is dropped.
    ControlFixture g;
    g.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
    g.thread->setStateForTest(5);
    g.thread->seekTo(1500);
    g.thread->setStateForTest(0);
    g.start();
    ASSERT_TRUE(waitFor([&] { return g.receiver.sawState(2); }));
    EXPECT_TRUE(g.engine->lastSession->positions.empty());
}

TEST(ControlThread, DialogRequestGoesThroughStateEightAndStoresTheSize)
{
    for (int fails = 0; fails <= 1; ++fails) {
        ControlFixture f;
        f.engine->videoSizeFails = fails;
        f.engine->dialogNames = {"Format", "Source"};
        ASSERT_TRUE(f.startReady());
        IQN_Job* job = f.makeJob("", 1);
        IFK_Properties* bag = nullptr;
        f.engine->createProperties(&bag);
        job->getInput(bag);
        bag->setInt("videoDeviceIndex", 0);
        job->setInput(bag);
        bag->Release();
        f.thread->jobEdited(job);
        job->Release();
        ASSERT_TRUE(waitFor([&] { return f.thread->currentState() == 2 && f.receiver.sawState(3); }));
        EXPECT_EQ(f.thread->getVideoDeviceDialogs().value(QStringLiteral("Source"), -1), 1);
        f.receiver.clear();
        f.thread->showVideoDeviceDialog(1);
        // The thread may already be back in 2 when asked: its states as posted.
        EXPECT_TRUE(waitFor([&] { return f.receiver.sawState(8); }));
        ASSERT_TRUE(waitFor([&] { return f.receiver.stateAt(2, f.receiver.stateAt(8)) > 0; }));
        ASSERT_FALSE(f.engine->shownDialogs.empty());
        EXPECT_EQ(f.engine->shownDialogs.back(), 1000 + 0 + 1);
        const std::pair<int, int> expected = fails ? std::make_pair(0, 0) : std::make_pair(320, 240);
        EXPECT_EQ(f.engine->setupDeviceSizes.back(), expected);
    }
}

TEST(ControlThread, EditsCompareInputs)
{
    struct EditCase {
        const char* name;
        int kind;
        const char* file;
        bool toggleAudio;
        bool changed;
    };
    const EditCase cases[] = {
        {"same file", 0, "/tmp/clip.avi", false, false},
        {"other file", 0, "/tmp/other.avi", false, true},
        {"encodeAudio only", 0, "/tmp/clip.avi", true, true},
        {"capture without devices", 1, "", false, true},
    };
    for (const EditCase& c : cases) {
        ControlFixture f;
        f.start();
        IFK_Properties* bag = nullptr;
        f.engine->createProperties(&bag);
        bag->setString("fileName", "/tmp/clip.avi");
        f.thread->createJob(0, bag, nullptr, nullptr, nullptr);
        bag->Release();
        // The new job's input information follows its state: wait for both,
        // or it could arrive after the clear below and count as the edit's.
        ASSERT_TRUE(waitFor([&] {
            return f.receiver.sawState(2) && f.receiver.count(QN_InputInfoEvent::Number) > 0;
        }));
        if (c.kind == 1) {
            // Both sides a capture job without audio device.
            IQN_Job* first = f.makeJob("", 1);
            f.thread->jobEdited(first);
            first->Release();
            ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(3) && f.thread->currentState() == 2; }));
        }
        f.receiver.clear();
        IQN_Job* job = f.makeJob(c.file, c.kind);
        if (c.toggleAudio) {
            IFK_Properties* params = nullptr;
            f.engine->createProperties(&params);
            job->getEncodingParameters(params);
            params->setBool("encodeAudio", 0);
            job->setEncodingParameters(params);
            params->Release();
        }
        f.thread->jobEdited(job);
        job->Release();
        ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(3) && f.thread->currentState() == 2; })) << c.name;
        EXPECT_EQ(f.receiver.count(QN_InputInfoEvent::Number) > 0, c.changed) << c.name;
    }
}

TEST(ControlThread, SecondEditReplacesTheFirst)
{
    ControlFixture f;
    f.thread->setStateForTest(2);
    IQN_Job* first = f.makeJob("/tmp/first.avi");
    IQN_Job* second = f.makeJob("/tmp/second.avi");
    f.thread->jobEdited(first);
    f.thread->jobEdited(second);
    // The caller keeps its own jobs: one reference each here.
    EXPECT_EQ(first->Release(), 0);
    f.start();
    ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(2) || f.receiver.sawState(0); }));
    ASSERT_FALSE(f.engine->setupInputs.empty());
    EXPECT_EQ(f.engine->setupInputs.back(), "/tmp/second.avi");
    second->Release();
}

TEST(ControlThread, ReferencesBackToBaseline)
{
    TestEngine* engine = nullptr;
    {
        ControlFixture f;
        engine = f.engine;
        engine->AddRef();
        f.engine->pollsUntilFinished = 20;
        ASSERT_TRUE(f.startReady());
        f.thread->startEncoding();
        ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(7) && f.thread->currentState() == 2; }));
        f.engine->pollsUntilFinished = 100000;
        f.receiver.clear();
        f.thread->startEncoding();
        ASSERT_TRUE(waitFor([&] { return f.thread->currentState() == 5; }));
        f.thread->stopEncoding();
        ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(7) && f.thread->currentState() == 2; }));
        // The engine's own reference and the thread's.
        EXPECT_EQ(TestSession::alive.load(), 1);
        f.finish();
        EXPECT_EQ(engine->references(), 1);
    }
    engine->Release();
    EXPECT_EQ(TestSession::alive.load(), 0);
}
