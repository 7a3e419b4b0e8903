// A real job encoded from the main window: the demo clip through the demo
// job's H.264 + AMR-NB 3GPP export, started with the Encode button, checked
// with ffprobe.
#include "QN_GuiTestSupport.h"
#include "QN_MainWindow.h"
#include "QN_StudioTestSupport.h"

#include "QM_TestSupport.h"

#include <gtest/gtest.h>

#include <QTextBrowser>

#include <QPushButton>

namespace {

std::string sourceRoot() { return QN_SOURCE_DIR; }

// The job of the file with its input and output names filled in.
bool writeJob(const std::string& from, const std::string& input, const std::string& output, const std::string& to)
{
    const std::string job = qmtest::readFile(from);
    return !job.empty() && qmtest::writeFile(to, withFileNames(job, input, output));
}

}  // namespace

TEST(StudioEncode, DemoJobFromTheWindow)
{
    qmtest::TempDir dir("qmkstudio-encode");
    ASSERT_FALSE(dir.path().empty());
    const auto made = qmtest::run(sourceRoot() + "/tools/demo/make_clip.sh " + dir.path() + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string job = qmtest::readFile(sourceRoot() + "/tools/demo/e2e_h264_amrnb.xml");
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(qmtest::writeFile(dir.file("job.xml"), withFileNames(job, dir.file("clip.hdr"), dir.file("out.3gp"))));

    QN_MainWindow window;
    EventRecorder events(&window);
    window.startControl();
    ASSERT_TRUE(waitFor([&] { return window.currentJob != nullptr; }));
    // The default job has no input file yet: it cannot be set up.
    EXPECT_EQ(window.state, 0);

    window.loadJob(QString::fromStdString(dir.file("job.xml")));
    ASSERT_TRUE(waitFor([&] { return events.sawState(1) && window.state == 2; }, 20000))
        << "states " << ::testing::PrintToString(events.states) << " status " << events.statusTexts.size() << " " << (events.statusTexts.empty() ? std::string() : events.statusTexts.back().toStdString() + events.errorTexts.back().toStdString());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quenmark powered by Tessaro 11: job"));
    ASSERT_TRUE(window.encodePushButton->isEnabled());

    events.clear();
    window.encodePushButton->click();
    ASSERT_TRUE(waitFor([&] { return events.sawState(7) && window.state == 2; }, 60000))
        << "state " << window.state;
    EXPECT_TRUE(events.sawState(3));
    EXPECT_TRUE(events.sawState(4));
    EXPECT_TRUE(events.sawState(5));
    ASSERT_FALSE(events.progress.empty());
    EXPECT_EQ(events.progress.back(), std::make_pair(1, 1));
    EXPECT_TRUE(window.encodePushButton->isEnabled());
    // Once the job is ready again the message area still says where the
    // file went.
    EXPECT_EQ(QStringLiteral("Encoding done.\nOutput file: %1").arg(QString::fromStdString(dir.file("out.3gp"))),
              window.statusTextBrowser->toPlainText());

    const auto probe = qmtest::run("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,channels "
                                   "-of csv=p=0 " + dir.file("out.3gp") + " 2>&1");
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_NE(probe.out.find("h264,176,144"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("amr_nb,8000,1"), std::string::npos) << probe.out;
}

// A damaged input (its index says 6 s, its data stops half-way) through a
// shipped default job: the run goes through and the message area says what
// it lost before it says that the encoding is done.
TEST(StudioEncode, DamagedInputsWarningInTheMessageArea)
{
    qmtest::TempDir dir("qmkstudio-damaged");
    ASSERT_FALSE(dir.path().empty());
    const auto made = qmtest::run(
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=176x144:r=15:d=6 -f lavfi -i sine=f=300:beep_factor=4:d=6:r=16000 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart " + dir.file("whole.mp4") + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string whole = qmtest::readFile(dir.file("whole.mp4"));
    const size_t mdat = whole.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    ASSERT_TRUE(qmtest::writeFile(dir.file("damaged.mp4"), whole.substr(0, mdat + (whole.size() - mdat) / 2)));
    ASSERT_TRUE(writeJob(sourceRoot() + "/quirn2/core/data/defaults/3gppr6_singlerate.xml", dir.file("damaged.mp4"),
                         dir.file("out.3gp"), dir.file("job.xml")));

    QN_MainWindow window;
    EventRecorder events(&window);
    window.startControl();
    ASSERT_TRUE(waitFor([&] { return window.currentJob != nullptr; }));
    window.loadJob(QString::fromStdString(dir.file("job.xml")));
    ASSERT_TRUE(waitFor([&] { return events.sawState(1) && window.state == 2; }, 20000)) << "state " << window.state;
    events.clear();
    window.encodePushButton->click();
    ASSERT_TRUE(waitFor([&] { return events.sawState(7) && window.state == 2; }, 60000)) << "state " << window.state;
    const QString shown = window.statusTextBrowser->toPlainText();
    const QStringList lines = shown.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << shown.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Warning: The input's video ended early, at "))) << shown.toStdString();
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Encoding done.")) << shown.toStdString();
    EXPECT_EQ(lines.back(), QStringLiteral("Output file: %1").arg(QString::fromStdString(dir.file("out.3gp"))));
    for (const QString& line : lines.mid(0, lines.size() - 2))
        EXPECT_TRUE(line.startsWith(QStringLiteral("Warning: "))) << shown.toStdString();
}
