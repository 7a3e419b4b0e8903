// Jobs stopped with the main window's Stop button on a processor shared
// with busy loops: the stop ends at once, the file is complete and its two
// tracks end together. The 3GPP default job on a moving clip with speech as
// MP4 and the ISMA one on the same clip as MKV (the batch window's test runs
// the other two; the console program's runs every pair).
#include "QN_GuiTestSupport.h"
#include "QN_MainWindow.h"
#include "QN_StudioTestSupport.h"

#include "QM_StopRig.h"
#include "QM_TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QPushButton>

namespace {

constexpr double kClipSeconds = 10.0;

// A default job of the program's folder with the input and output names.
std::string jobFor(const std::string& name, const std::string& input, const std::string& output)
{
    return withFileNames(
        qmtest::readFile(QCoreApplication::applicationDirPath().toStdString() + "/defaults/" + name + ".xml"), input,
        output);
}

}  // namespace

TEST(StudioStop, StopButtonEndsTheJobAtOnceWithBothTracksTogether)
{
    // Nothing here reads or writes a number in the locale's form: one run.
    // The German run returns at once rather than skipping: a skip in the
    // second run would make CTest report a failure of the first as skipped.
    if (QLocale().language() == QLocale::German)
        return;
    qmtest::TempDir dir("qmkstudio-stop");
    ASSERT_FALSE(dir.path().empty());
    const std::string made = qmtest::makeMovingClip(dir.path(), kClipSeconds, 320, 240);
    ASSERT_TRUE(made.empty()) << made;

    QN_MainWindow window;
    EventRecorder events(&window);
    window.startControl();
    ASSERT_TRUE(waitFor([&] { return window.currentJob != nullptr; }));

    struct Row
    {
        const char* job;
        const char* extension;
        const char* container;
    } rows[] = {{"3gppr6_singlerate", "3gp", "mp4"}, {"isma", "mp4", "mkv"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.job) + " " + row.container);
        const std::string out = dir.file(std::string(row.job) + "_" + row.container + "." + row.extension);
        const std::string jobFile = dir.file(std::string(row.job) + "_" + row.container + ".xml");
        ASSERT_TRUE(
            qmtest::writeFile(jobFile, jobFor(row.job, dir.file(std::string("clip.") + row.container), out)));
        events.clear();
        window.loadJob(QString::fromStdString(jobFile));
        ASSERT_TRUE(waitFor([&] { return events.sawState(1) && window.state == 2; }, 20000));

        qmtest::BusyCore busy;
        ASSERT_TRUE(busy.running());
        qmtest::PinnedProcess pinned(busy.cpu());
        events.clear();
        window.encodePushButton->click();
        // 40 % through (the mean of the streams' positions: the audio runs
        // ahead, so the pictures are then at least a second in). The six
        // seconds left keep the job running past the click even at a phone
        // size, which codes far faster than the clip plays.
        ASSERT_TRUE(waitFor(
            [&] {
                return !events.progress.empty() && events.progress.back().second > 0 &&
                       events.progress.back().first * 100 >= events.progress.back().second * 40;
            },
            60000))
            << "state " << window.state;
        ASSERT_FALSE(events.sawState(7)) << "the job ended before it was stopped";
        QElapsedTimer stopping;
        stopping.start();
        window.stopPushButton->click();
        ASSERT_TRUE(waitFor([&] { return events.sawState(7); }, 30000));
        const double seconds = stopping.elapsed() / 1000.0;
        EXPECT_LT(seconds, 2.0 * qmtest::kTimeFactor);

        const qmtest::TrackEnds t = qmtest::probeTrackEnds(out);
        ASSERT_TRUE(t.video && t.audio) << "tracks of " << out;
        EXPECT_NEAR(t.videoEnd, t.audioEnd, 0.1) << "pictures end at " << t.videoEnd << " s, audio at " << t.audioEnd;
        EXPECT_GT(t.videoEnd, 0.5);
        EXPECT_LT(t.videoEnd, kClipSeconds - 0.2);
        std::printf("%s %s: stopped in %.3f s, video %.3f s, audio %.3f s\n", row.job, row.container, seconds,
                    t.videoEnd, t.audioEnd);
        ASSERT_TRUE(waitFor([&] { return window.state == 2; }, 20000)) << "state " << window.state;
    }
}
