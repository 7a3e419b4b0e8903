// The main window on a scripted engine: caption, settings and geometry,
// state display, times, previews, edits, styles and the two dialogs.
#include "QN_AboutDialog.h"
#include "QN_ClipInfoForm.h"
#include "QN_StreamsForm.h"
#include "QN_FiltersForm.h"
#include "QN_FormSupport.h"
#include "QN_GuiTestSupport.h"
#include "QN_InputOutputForm.h"
#include "QN_PrefsDialog.h"
#include "QN_PreviewWidget.h"
#include "QN_StartUp.h"
#include "QN_StudioFixture.h"
#include "OS_OutputFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

namespace {

void clearSettings() { QN_OpenSettings()->clear(); }

QRect screenArea() { return QApplication::primaryScreen()->availableGeometry(); }

}  // namespace

TEST(MainWindow, Captions)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    EXPECT_EQ(f.window->windowTitle(), QStringLiteral("Quenmark powered by Tessaro 11"));
    f.window->currentJobFile = QStringLiteral("/x/My.Job.xml");
    f.window->updateCaption();
    EXPECT_EQ(f.window->windowTitle(), QStringLiteral("Quenmark powered by Tessaro 11: My.Job"));
    f.window->fileNew();
    EXPECT_EQ(f.window->windowTitle(), QStringLiteral("Quenmark powered by Tessaro 11: Untitled Job"));
}

TEST(MainWindow, FirstStartSeedsTheFolders)
{
    clearSettings();
    {
        StudioFixture f(false);
    }
    auto settings = QN_OpenSettings();
    const QString folder = QDir::toNativeSeparators(QApplication::applicationDirPath());
    for (const char* key : {"/files/openjob", "/files/openinputfile", "/files/openoutputfile", "/files/opensdpfile",
                            "/files/bexamediatempdir", "/files/batchoutputdir"})
        EXPECT_EQ(settings->value(QString::fromLatin1(key)).toString(), folder) << key;
    EXPECT_FALSE(settings->contains(QStringLiteral("/files/recent")));
}

TEST(MainWindow, GeometryIsKeptOnTheDesktop)
{
    struct GeometryCase {
        int x, width;
        int expectedX, expectedWidth;
    };
    const int W = screenArea().width();
    const GeometryCase cases[] = {{-50, 700, 0, 700}, {30, 0, 30, W}, {30, W + 10, 30, W}};
    for (const GeometryCase& c : cases) {
        clearSettings();
        {
            auto settings = QN_OpenSettings();
            settings->setValue(QStringLiteral("/geometry/x"), c.x);
            settings->setValue(QStringLiteral("/geometry/y"), 20);
            settings->setValue(QStringLiteral("/geometry/width"), c.width);
            settings->setValue(QStringLiteral("/geometry/height"), 500);
        }
        StudioFixture f(false);
        EXPECT_EQ(f.window->pos().x(), c.expectedX);
        EXPECT_EQ(f.window->width(), c.expectedWidth);
    }
}

TEST(MainWindow, ExitWritesSettingsAndKeepsGeometryWhenMaximized)
{
    clearSettings();
    {
        StudioFixture f;
        f.window->resize(700, 500);
        f.window->move(40, 30);
        testing::internal::CaptureStdout();
        f.window->fileExit();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "Stopping control thread\nWaiting for control thread\nExiting\n");
        EXPECT_EQ(f.window->controlThread, nullptr);
    }
    {
        auto settings = QN_OpenSettings();
        EXPECT_EQ(settings->value(QStringLiteral("/geometry/width")).toInt(), 700);
        EXPECT_EQ(settings->value(QStringLiteral("/geometry/height")).toInt(), 500);
        EXPECT_FALSE(settings->value(QStringLiteral("/geometry/maximized")).toBool());
    }
    {
        StudioFixture f;
        f.window->showMaximized();
        QApplication::processEvents();
        testing::internal::CaptureStdout();
        f.window->fileExit();
        testing::internal::GetCapturedStdout();
    }
    auto settings = QN_OpenSettings();
    EXPECT_TRUE(settings->value(QStringLiteral("/geometry/maximized")).toBool());
    EXPECT_EQ(settings->value(QStringLiteral("/geometry/width")).toInt(), 700);
    settings->setValue(QStringLiteral("/geometry/maximized"), false);
}

TEST(MainWindow, StateTable)
{
    StudioFixture f(false);
    QN_MainWindow& w = *f.window;
    struct Row {
        int state;
        const char* message;
        bool menus, encode, stop, ioForm, stoppedPage;
    };
    const Row rows[] = {
        {0, "Ready.", true, false, false, true, false},
        {1, "Loading job.", false, false, false, false, false},
        {2, "Ready.", true, true, false, true, true},
        {3, "Job edited.", false, false, false, false, false},
        {4, "Starting...", false, false, true, false, false},
        {6, "User interrupt, stopping...", false, false, true, false, false},
        {7, "Done.", true, true, false, true, true},
    };
    for (const Row& r : rows) {
        w.setState(r.state);
        EXPECT_EQ(w.statusBar()->currentMessage(), QString::fromLatin1(r.message)) << r.state;
        EXPECT_EQ(w.MenuBar->isEnabled(), r.menus) << r.state;
        EXPECT_EQ(w.exportTypeComboBox->isEnabled(), r.menus) << r.state;
        EXPECT_EQ(w.encodePushButton->isEnabled(), r.encode) << r.state;
        EXPECT_EQ(w.stopPushButton->isEnabled(), r.stop) << r.state;
        EXPECT_EQ(w.inputOutputForm->isEnabled(), r.ioForm) << r.state;
        EXPECT_EQ(w.stoppedStackPage->isEnabled(), r.stoppedPage) << r.state;
        // Requests the thread would drop are not offered.
        EXPECT_EQ(w.fileNewAction->isEnabled(), r.menus) << r.state;
        EXPECT_EQ(w.fileImportAction->isEnabled(), r.menus) << r.state;
        EXPECT_EQ(w.fileCloseJobAction->isEnabled(), r.menus) << r.state;
    }
    // In state 3 only the input/output form is disabled among the forms.
    w.setState(2);
    w.setState(3);
    EXPECT_TRUE(w.filtersForm->isEnabled());
    w.setState(5);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Encoding..."));
    EXPECT_EQ(w.seekWidgetStack->currentWidget(), w.startedStackPage);
    EXPECT_TRUE(w.repaintTimer->isActive());
    EXPECT_FALSE(w.fileNewAction->isEnabled());
    w.setState(7);
    EXPECT_FALSE(w.repaintTimer->isActive());
    // A start request turns ready into the start.
    w.startRequested = true;
    w.setState(2);
    EXPECT_FALSE(w.startRequested);
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Done."));
}

TEST(MainWindow, RemainingAndElapsedTimes)
{
    StudioFixture f(false);
    QN_MainWindow& w = *f.window;
    QDateTime now(QDate(2026, 1, 1), QTime(10, 0));
    w.setClock([&] { return now; });
    w.inputIsFile(true);
    w.setState(4);
    w.setState(5);
    now = now.addSecs(10);
    QCoreApplication::postEvent(&w, new QN_ProgressEvent(100, 1000));
    QCoreApplication::sendPostedEvents(&w);
    EXPECT_EQ(w.etaTextLabel->text(), QStringLiteral("0:00:01:30"));
    // The figure says what it counts.
    EXPECT_EQ(w.etaCaptionLabel->text(), QStringLiteral("Time left:"));
    EXPECT_TRUE(w.etaCaptionLabel->isVisibleTo(w.startedStackPage));
    // An equal position changes nothing.
    now = now.addSecs(100);
    QCoreApplication::postEvent(&w, new QN_ProgressEvent(100, 1000));
    QCoreApplication::sendPostedEvents(&w);
    EXPECT_EQ(w.etaTextLabel->text(), QStringLiteral("0:00:01:30"));
    // 3725 s remaining: 1 of 2 after 3725 s.
    w.setState(4);
    w.setState(5);
    now = now.addSecs(3725);
    QCoreApplication::postEvent(&w, new QN_ProgressEvent(1, 2));
    QCoreApplication::sendPostedEvents(&w);
    EXPECT_EQ(w.etaTextLabel->text(), QStringLiteral("0:01:02:05"));
    w.inputIsFile(false);
    w.setState(4);
    w.setState(5);
    now = now.addSecs(26 * 3600);
    QCoreApplication::postEvent(&w, new QN_ProgressEvent(5, 100));
    QCoreApplication::sendPostedEvents(&w);
    EXPECT_EQ(w.etaTextLabel->text(), QStringLiteral("1:02:00:00"));
    EXPECT_EQ(w.etaCaptionLabel->text(), QStringLiteral("Time spent:"));
    w.seekTo(3723500);
    EXPECT_EQ(w.positionTextLabel->text(), QStringLiteral("01:02:03.500"));
}

// The message area after a run that went through with warnings: each
// warning once, before the finish line, and still there once the job is
// ready again; a clean run after it shows none.
TEST(MainWindow, WarningsOfTheRunStandBeforeTheFinishMessage)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    ASSERT_TRUE(f.settled(2));
    f.engine->finishWarnings = {"The input's video ended early, at 00:00:04.",
                                "The input's video ended early, at 00:00:04."};
    f.events->clear();
    w.encodePushButton->click();
    ASSERT_TRUE(waitFor([&] { return f.events->sawState(7) && w.state == 2; }));
    const QString shown = w.statusTextBrowser->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Warning: The input's video ended early, at 00:00:04.\nEncoding done.")))
        << shown.toStdString();
    EXPECT_EQ(shown.count(QStringLiteral("Warning:")), 1) << shown.toStdString();
    f.engine->finishWarnings.clear();
    f.events->clear();
    w.encodePushButton->click();
    ASSERT_TRUE(waitFor([&] { return f.events->sawState(7) && w.state == 2; }));
    EXPECT_TRUE(w.statusTextBrowser->toPlainText().startsWith(QStringLiteral("Encoding done.")))
        << w.statusTextBrowser->toPlainText().toStdString();
}

TEST(MainWindow, RightPreviewItemsFollowTheAudiences)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    w.jobAudiencesChanged({QStringLiteral("A"), QStringLiteral("B")});
    ASSERT_EQ(w.rightPreviewComboBox->count(), 4);
    EXPECT_EQ(w.rightPreviewComboBox->itemText(0), QStringLiteral("Filtered Input"));
    EXPECT_EQ(w.rightPreviewComboBox->itemText(1), QStringLiteral("A"));
    EXPECT_EQ(w.rightPreviewComboBox->itemText(2), QStringLiteral("B"));
    EXPECT_EQ(w.rightPreviewComboBox->itemText(3), QStringLiteral("No Preview"));
    w.rightPreviewComboBox->setCurrentIndex(3);
    w.jobAudiencesChanged({});
    EXPECT_EQ(w.rightPreviewComboBox->currentIndex(), 1);
    EXPECT_TRUE(w.rightPreviewWidget->isNoPreviewShown());
    // A second languageChange leaves three and two items.
    QMetaObject::invokeMethod(&w, "languageChange");
    EXPECT_EQ(w.leftPreviewComboBox->count(), 3);
    EXPECT_EQ(w.rightPreviewComboBox->count(), 2);
}

TEST(MainWindow, RepaintPeriodFollowsThePaintTimes)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    w.inputIsFile(false);
    EXPECT_EQ(w.repaintTimer->interval(), 100);
    EXPECT_FALSE(w.toStartPushButton->isEnabled());
    w.autoRepaintPreviews();
    EXPECT_EQ(w.repaintTimer->interval(),
              w.controlThread->lastInputRepaint() + w.controlThread->lastFilterRepaint() + 100);
    EXPECT_TRUE(w.repaintTimer->isActive());
    w.inputIsFile(true);
    EXPECT_FALSE(w.repaintTimer->isActive());
}

TEST(MainWindow, MarkInSetsTheStartTime)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    w.inputOutputForm->setMaxDuration(10000);
    w.seekSlider->setMaximum(10000);
    w.seekSlider->setValue(1500);
    w.markEncodingStart();
    EXPECT_DOUBLE_EQ(w.inputOutputForm->inputProps()->getDoubleDefault("startTime", -1), 1.5);
}

TEST(MainWindow, FillingAJobIsNoEditAndHiddenEditsTravelWithTheNextVisible)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    ASSERT_TRUE(f.settled(0) || f.settled(2));
    const int before = f.engine->setups.load();
    f.events->clear();
    // The first job filled the forms: no edit went back.
    EXPECT_FALSE(f.events->sawState(3));
    emit w.clipInfoForm->nonVisibleValueChanged();
    QApplication::processEvents();
    EXPECT_TRUE(w.pendingHiddenEdit);
    EXPECT_EQ(w.controlThread->currentState(), w.state);
    emit w.streamsForm->valueChanged();
    EXPECT_FALSE(w.pendingHiddenEdit);
    ASSERT_TRUE(waitFor([&] { return f.events->sawState(3); }));
    EXPECT_TRUE(waitFor([&] { return f.engine->setups.load() == before + 1; }));
    int threes = 0;
    for (int s : f.events->states)
        threes += s == 3;
    EXPECT_EQ(threes, 1);
}

TEST(MainWindow, AudioOnlyExportTypeDisablesVideoFilters)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    int audioOnly = -1;
    for (int i = 0; i < w.exportTypes.size(); ++i)
        if (!w.exportTypes[i].video)
            audioOnly = i;
    ASSERT_GE(audioOnly, 0);
    w.exportTypeComboBox->setCurrentIndex(audioOnly);
    w.exportTypeChanged(QString());
    EXPECT_FALSE(w.filtersForm->videoFiltersGroupBox->isEnabled());
    w.exportTypeComboBox->setCurrentIndex(0);
    w.exportTypeChanged(QString());
    EXPECT_TRUE(w.filtersForm->videoFiltersGroupBox->isEnabled());
}

TEST(MainWindow, StylesAndTheirColours)
{
    StudioFixture f(false);
    const QPalette saved = QApplication::palette();
    const QFont savedFont = QApplication::font();
    f.window->makeStyle(QStringLiteral("MOTIF"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Button), QColor(192, 192, 192));
    f.window->makeStyle(QStringLiteral("cde"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Button), QColor(75, 123, 130));
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Base), QColor(55, 77, 78));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor(Qt::lightGray));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("times"));
    f.window->makeStyle(QStringLiteral("Fusion"));
    EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("fusion"));
    QApplication::setPalette(saved);
    QApplication::setFont(savedFont);
}

TEST(MainWindow, StyleOption)
{
    char program[] = "qmkstudio";
    char option[] = "-style";
    char fusion[] = "Fusion";
    char* both[] = {program, option, fusion, nullptr};
    EXPECT_EQ(QN_StyleFromArguments(3, both), QStringLiteral("Fusion"));
    char* alone[] = {program, option, nullptr};
    EXPECT_TRUE(QN_StyleFromArguments(2, alone).isNull());
    char* later[] = {program, fusion, option, nullptr};
    EXPECT_TRUE(QN_StyleFromArguments(3, later).isNull());
}

TEST(MainWindow, KeysOfTheEncoding)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    ASSERT_TRUE(f.settled(2));
    w.setState(7);
    QKeyEvent ctrlShiftL(QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(w.event(&ctrlShiftL));
    EXPECT_FALSE(w.startRequested);
    w.setState(2);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(w.event(&again));
    ASSERT_TRUE(waitFor([&] { return f.events->sawState(5); }));

    QStringList opened;
    w.setDocumentOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    w.inputOutputForm->hasFileOutput(false);
    QKeyEvent ctrlShiftP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(w.event(&ctrlShiftP));
    EXPECT_TRUE(opened.isEmpty());
    QKeyEvent withAlt(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    w.event(&withAlt);
    EXPECT_TRUE(opened.isEmpty());
}

/* During a run the name holds the previous run's file, or none: the key
 * opens the file being written, or says that it is not written yet; after
 * the run it opens the name. */
TEST(MainWindow, OpenTheOutputDuringARunOpensWhatIsBeingWritten)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    ASSERT_TRUE(f.settled(2));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("out.3gp"));
    {
        QFile earlier(name);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("the previous run's file");
    }
    QStringList opened;
    w.setDocumentOpener([&](const QString& path) {
        opened << path;
        return true;
    });
    w.inputOutputForm->hasFileOutput(true);
    w.inputOutputForm->outputFilenameLineEdit->setText(name);
    const auto press = [&] {
        QKeyEvent ctrlShiftP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(w.event(&ctrlShiftP));
    };
    w.setState(5);
    press();
    EXPECT_TRUE(opened.isEmpty()) << opened.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("The output file is not written yet."));

    const int fd = OS_OutputFileOpen(QFile::encodeName(name).constData(), O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "this run", 8), 8);
    press();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_NE(opened[0], name);
    QFile writing(opened[0]);
    ASSERT_TRUE(writing.open(QIODevice::ReadOnly)) << opened[0].toStdString();
    EXPECT_EQ(writing.readAll(), QByteArray("this run"));
    ASSERT_EQ(OS_OutputFileClose(fd, 1), 0);

    w.setState(7);
    press();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], name);
}

TEST(MainWindow, StopKeepsTheWindowResponsive)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    f.engine->pollsUntilFinished = 1000000;
    f.engine->stopSleepMs = 300;
    QN_MainWindow& w = *f.window;
    ASSERT_TRUE(f.settled(2));
    QElapsedTimer beat;
    beat.start();
    qint64 longest = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = std::max(longest, beat.restart());
    });
    heartbeat.start(50);
    w.encodePushButton->click();
    ASSERT_TRUE(waitFor([&] { return w.state == 5; }));
    waitFor([] { return false; }, 1500);
    f.events->clear();
    beat.restart();
    longest = 0;
    w.stopPushButton->click();
    ASSERT_TRUE(waitFor([&] { return f.events->sawState(7) && w.state == 2; }));
    const int six = f.events->states.empty() ? -1 : static_cast<int>(std::find(f.events->states.begin(), f.events->states.end(), 6) - f.events->states.begin());
    const int seven = static_cast<int>(std::find(f.events->states.begin(), f.events->states.end(), 7) - f.events->states.begin());
    EXPECT_LT(six, seven);
    EXPECT_LT(longest, 1000);
}

TEST(PreviewWidget, Placeholders)
{
    QWidget host;
    host.resize(400, 300);
    QN_PreviewWidget pane(&host);
    pane.resize(321, 200);
    auto* box = new QHBoxLayout(pane.contents());
    box->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(pane.contents());
    box->addWidget(label, 0, Qt::AlignCenter);
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(pane.labelProbePoint().x(), pane.viewport()->width() / 2);
    pane.resize(321 + pane.width() - pane.viewport()->width(), 200);
    QApplication::processEvents();
    EXPECT_EQ(pane.viewport()->width(), 321);
    EXPECT_EQ(pane.labelProbePoint().x(), 160);
    pane.showNoPreview();
    EXPECT_EQ(label->size(), QSize(150, 40));
    EXPECT_EQ(pane.contentsSize(), QSize(150, 40));
    QSignalSpy spy(&pane, &QN_PreviewWidget::display);
    pane.repaint();
    waitFor([] { return false; }, 50);
    EXPECT_EQ(spy.count(), 0);
    pane.clearPlaceholder();
    pane.showAudioOnly();
    // 320 x 240 does not fit the pane: it is shown smaller, whole, in its
    // shape.
    const QSize area = pane.viewport()->size();
    ASSERT_LT(area.height(), 240);
    EXPECT_EQ(label->size(), QSize(320 * area.height() / 240, area.height()));
    EXPECT_EQ(pane.contentsSize(), label->size());
    EXPECT_TRUE(pane.isAudioOnlyShown());
    pane.clearPlaceholder();
    spy.clear();
    pane.repaint();
    ASSERT_GE(spy.count(), 1);
    const QRect visible = spy.takeFirst().at(0).toRect();
    EXPECT_EQ(visible.topLeft(), QPoint(0, 0));
    EXPECT_EQ(visible.width(), pane.viewport()->width());
}

// A live picture takes the largest size of its shape that the pane offers,
// larger or smaller than itself, centred, with nothing to scroll; the pane's
// resizing follows.
TEST(PreviewWidget, LivePictureFitsThePaneInItsShape)
{
    QWidget host;
    host.resize(900, 700);
    QN_PreviewWidget pane(&host);
    auto* box = new QHBoxLayout(pane.contents());
    box->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(pane.contents());
    box->addWidget(label, 0, Qt::AlignCenter);
    host.show();
    struct Case
    {
        QSize pane, picture;
    };
    const Case cases[] = {
        {{440, 200}, {720, 576}},  // a wide pane: the height limits
        {{420, 190}, {1280, 720}}, // 16:9 in a strip
        {{300, 400}, {1280, 720}}, // a tall pane: the width limits
        {{600, 500}, {176, 144}},  // a small picture is enlarged
    };
    for (const Case& c : cases) {
        pane.resize(c.pane);
        pane.clearPlaceholder();
        pane.resizeContents(c.picture.width(), c.picture.height());
        QApplication::processEvents();
        const QSize area = pane.viewport()->size();
        const QSize shown = label->size();
        const std::string where = std::to_string(c.picture.width()) + "x" + std::to_string(c.picture.height()) +
                                  " in " + std::to_string(area.width()) + "x" + std::to_string(area.height());
        EXPECT_TRUE(shown.width() == area.width() || shown.height() == area.height()) << where;
        EXPECT_LE(shown.width(), area.width()) << where;
        EXPECT_LE(shown.height(), area.height()) << where;
        const double shape = double(c.picture.width()) / c.picture.height();
        EXPECT_NEAR(double(shown.width()) / shown.height(), shape, shape * 0.02) << where;
        // Centred and wholly inside the visible area.
        const QRect placed(label->mapTo(pane.viewport(), QPoint(0, 0)), shown);
        EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(placed)) << where;
        EXPECT_LE(std::abs(placed.center().x() - area.width() / 2), 1) << where;
        EXPECT_LE(std::abs(placed.center().y() - area.height() / 2), 1) << where;
        EXPECT_FALSE(pane.horizontalScrollBar()->isVisible()) << where;
        EXPECT_FALSE(pane.verticalScrollBar()->isVisible()) << where;
        EXPECT_EQ(pane.pictureSize(), c.picture) << where;
    }
}

TEST(PreviewWidget, NoLabelOnlySetsTheFlag)
{
    QN_PreviewWidget pane(nullptr);
    pane.resize(200, 100);
    pane.showNoPreview();
    EXPECT_TRUE(pane.isNoPreviewShown());
    EXPECT_EQ(pane.contentsSize(), QSize(0, 0));
}

TEST(AboutDialog, Title)
{
    QN_AboutDialog about;
    EXPECT_EQ(about.titleTextLabel->text(),
              QStringLiteral("<p align=\"center\">Quenmark powered by Tessaro<br>11.1.1 (build#563)<br>"));
    EXPECT_EQ(about.objectName(), QStringLiteral("QN_AboutDialog"));
    EXPECT_EQ(about.pixmapLabel1->pixmap()->size(), QSize(108, 150));
}

TEST(PrefsDialog, CancelStoresNothingAndCustomRules)
{
    clearSettings();
    QTemporaryDir dir;
    QN_PrefsDialog prefs;
    prefs.loadValues();
    EXPECT_TRUE(prefs.bexaMediaSameRadioButton->isChecked());
    EXPECT_TRUE(prefs.batchSameRadioButton->isChecked());
    EXPECT_TRUE(prefs.bexaMediaTempDirLineEdit->text().isEmpty());
    EXPECT_TRUE(prefs.keepJobInputCheckBox->isChecked());
    // Changed, then cancelled: nothing stored.
    prefs.bexaMediaCustomRadioButton->setChecked(true);
    prefs.keepJobInputCheckBox->setChecked(false);
    prefs.reject();
    prefs.loadValues();
    EXPECT_TRUE(prefs.bexaMediaSameRadioButton->isChecked());
    EXPECT_FALSE(prefs.bexaMediaCustomRadioButton->isChecked());
    EXPECT_TRUE(prefs.keepJobInputCheckBox->isChecked());
    // Custom with an empty folder: the flag is stored, the folder is not.
    prefs.bexaMediaCustomRadioButton->setChecked(true);
    prefs.bexaMediaTempDirLineEdit->clear();
    prefs.batchCustomRadioButton->setChecked(true);
    prefs.batchOutputDirLineEdit->setText(dir.path() + QStringLiteral("/missing"));
    prefs.accept();
    auto settings = QN_OpenSettings();
    EXPECT_TRUE(settings->value(QStringLiteral("/files/bexamediatempdiriscustom")).toBool());
    EXPECT_FALSE(settings->contains(QStringLiteral("/files/bexamediatempdir")));
    EXPECT_TRUE(settings->value(QStringLiteral("/files/batchoutputdiriscustom")).toBool());
    EXPECT_FALSE(settings->contains(QStringLiteral("/files/batchoutputdir")));
    // A writable folder is stored in native separators.
    prefs.batchOutputDirLineEdit->setText(dir.path());
    prefs.accept();
    EXPECT_EQ(QN_OpenSettings()->value(QStringLiteral("/files/batchoutputdir")).toString(),
              QDir::toNativeSeparators(dir.path()));
    // Browse fills the line edit without choosing "Custom:".
    ScriptedPrompter prompter;
    prompter.answers.push_back(dir.path());
    prefs.batchSameRadioButton->setChecked(true);
    prefs.browseBatchOutputDir();
    EXPECT_EQ(prefs.batchOutputDirLineEdit->text(), QDir::toNativeSeparators(dir.path()));
    EXPECT_TRUE(prefs.batchSameRadioButton->isChecked());
    ASSERT_EQ(prompter.calls.size(), 1u);
    EXPECT_EQ(prompter.calls[0].caption, QStringLiteral("Choose a directory"));
}
