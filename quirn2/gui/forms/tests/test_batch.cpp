// The batch window with a fake console program: adding jobs and inputs,
// the arguments of a run, the "[batch]" lines, the end of rows and of a
// batch, Stop, row editing, deleting and the window's commands.
#include "QN_BatchProcessor.h"
#include "QN_ClipInfoForm.h"
#include "QN_FakeConsole.h"
#include "QN_FormSupport.h"
#include "QN_GuiTestSupport.h"
#include "QN_WaitFor.h"

#include "QM_StopRig.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLocale>

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

QN_ExportTypeInfo exportType(const char* name, const char* type, const char* extension, const char* metadataType)
{
    QN_ExportTypeInfo info;
    info.name = QLatin1String(name);
    info.exportType = QLatin1String(type);
    info.extension = QLatin1String(extension);
    info.metadataType = QLatin1String(metadataType);
    return info;
}

QN_ExportTypeInfo ismaType() { return exportType("ISMA Profile 0", "isma", "mp4", "standardLong"); }

QVector<QN_ExportTypeInfo> testTypes() { return {exportType("3GPPv5", "3gppv5", "3gp", "standardShort"), ismaType()}; }

// Keeps every status line the window shows.
class RecordingBatch : public QN_BatchProcessor
{
public:
    QStringList statusLines;
    void updateStatus() override
    {
        QN_BatchProcessor::updateStatus();
        statusLines << statusTextLabel->text();
    }
};

class Batch : public testing::Test
{
protected:
    void SetUp() override
    {
        QN_OpenSettings()->clear();
        window.setExportTypes(testTypes());
        window.setConsoleProgram(cli.program);
    }
    void TearDown() override
    {
        // No child outlives its test.
        if (window.m_qmkcli)
            window.stop();
    }

    QTreeWidgetItem* addJob(const QString& file)
    {
        prompter.answers.push_back(file);
        const int before = window.tasksListView->topLevelItemCount();
        window.addJob();
        return window.tasksListView->topLevelItemCount() > before
                   ? window.tasksListView->topLevelItem(window.tasksListView->topLevelItemCount() - 1)
                   : nullptr;
    }
    // A job of type 3gppv5 with one input row for each name.
    QTreeWidgetItem* jobWithInputs(const QString& name, const QStringList& inputs)
    {
        QTreeWidgetItem* job = addJob(cli.job(name, QStringLiteral("<jobType>3gppv5</jobType>\n")));
        for (const QString& input : inputs)
            window.addInputItem(job, cli.path(input), cli.path(input + QStringLiteral(".3gp")));
        window.updateButtons();
        return job;
    }
    static QString status(QTreeWidgetItem* row) { return row->text(QN_BatchProcessor::StatusColumn); }
    bool waitStatus(QTreeWidgetItem* row, const QString& text, int ms = 10000)
    {
        return waitFor([&] { return status(row) == text; }, ms);
    }

    ScriptedPrompter prompter;
    FakeConsole cli;
    RecordingBatch window;
};

}  // namespace

TEST_F(Batch, FormTextsAndInitialState)
{
    EXPECT_EQ(QStringLiteral("QN_BatchProcessor"), window.objectName());
    EXPECT_EQ(14, window.tasksListView->columnCount());
    EXPECT_EQ(QStringLiteral("Input"), window.tasksListView->headerItem()->text(0));
    EXPECT_EQ(QStringLiteral("Audiences"), window.tasksListView->headerItem()->text(12));
    EXPECT_TRUE(window.tasksListView->headerItem()->text(13).isEmpty());
    for (int column = 3; column < 14; ++column) {
        EXPECT_TRUE(window.tasksListView->isColumnHidden(column)) << column;
        EXPECT_EQ(QHeaderView::Fixed, window.tasksListView->header()->sectionResizeMode(column)) << column;
    }
    EXPECT_FALSE(window.tasksListView->isColumnHidden(2));
    EXPECT_EQ(QStringLiteral("Ready to encode"), window.statusTextLabel->text());
    for (QPushButton* b : {window.addFilesPushButton, window.deletePushButton, window.startPushButton,
                           window.queuePushButton, window.stopPushButton})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // File menu: only Import Job, Open Input File (once enabled) and Exit act;
    // the Mode menu's own entry is greyed.
    QStringList fileEntries;
    for (QAction* a : window.fileMenu->actions())
        fileEntries << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(QStringList({"&New Job (off)", "&Import Job...", "Export &Job... (off)", "&Revert (off)", "-",
                           "Open &Input File (off)", "-", "E&xit"}),
              fileEntries);
    EXPECT_FALSE(window.modeBatchEncoderAction->isEnabled());
    EXPECT_EQ(QKeySequence(QStringLiteral("Ctrl+M")), window.modeMainInterfaceAction->shortcut());
    EXPECT_EQ(QStringLiteral("Open &Input File"), window.fileOpenInputFileAction->text());
}

TEST_F(Batch, AddingJobsFromTheirSummaries)
{
    // Type found: its position; the input gets a derived output name.
    QTreeWidgetItem* job = addJob(cli.job(
        "a.xml", "<jobType>3gppv5</jobType>\n<inputFileName>/m/a.avi</inputFileName>\n<audioCodec>aac</audioCodec>\n"
                 "<videoCodec>h264</videoCodec>\n<audiences>one (128 kbps)</audiences>\n"
                 "<title>Salt &amp; Pepper &lt;1&gt;</title>\n<author>Ann</author>\n<mediaRating>PG</mediaRating>\n"));
    ASSERT_TRUE(job);
    EXPECT_EQ(QStringList({"-j", cli.path("a.xml"), "-info"}), cli.calls().value(0));
    EXPECT_EQ(QStringLiteral("0"), job->text(9));
    EXPECT_EQ(QStringLiteral("Salt & Pepper <1>"), job->text(3));
    EXPECT_EQ(QStringLiteral("h264"), job->text(11));
    ASSERT_EQ(1, job->childCount());
    QTreeWidgetItem* row = job->child(0);
    EXPECT_EQ(QStringLiteral("/m/a.avi"), row->text(0));
    EXPECT_EQ(QStringLiteral("/m/a.3gp"), row->text(1));
    EXPECT_EQ(QStringLiteral("Ready"), status(row));
    for (int column = 3; column <= 12; ++column)
        EXPECT_EQ(job->text(column), row->text(column)) << column;
    EXPECT_TRUE(window.addFilesPushButton->isEnabled());
    EXPECT_TRUE(window.deletePushButton->isEnabled());
    EXPECT_TRUE(window.fileOpenInputFileAction->isEnabled());
    EXPECT_TRUE(window.startPushButton->isEnabled());
    EXPECT_EQ(QStringLiteral("3GPPv5"), window.exportTypeTextLabel->text());
    EXPECT_EQ(cli.dir.path(), QN_OpenSettings()->value(QN_KEY_OPEN_JOB).toString());

    // The summary's output name is taken as it is; the second job goes last.
    QTreeWidgetItem* second = addJob(cli.job("b.xml", "<jobType>isma</jobType>\n<inputFileName>/m/b.avi</inputFileName>\n"
                                                      "<outputFileName>/out/b-own.mp4</outputFileName>\n"));
    ASSERT_TRUE(second);
    EXPECT_EQ(1, window.tasksListView->indexOfTopLevelItem(second));
    EXPECT_EQ(QStringLiteral("1"), second->text(9));
    EXPECT_EQ(QStringLiteral("/out/b-own.mp4"), second->child(0)->text(1));

    // A capture job has no input row; with the key off only the job row.
    EXPECT_EQ(0, addJob(cli.job("c.xml", "<jobType>3gppv5</jobType>\n"))->childCount());
    QN_OpenSettings()->setValue(QStringLiteral("/files/batchincludejobinput"), false);
    EXPECT_EQ(0, addJob(cli.path("a.xml"))->childCount());

    // An unknown type: the job row stays, without inputs.
    testing::internal::CaptureStdout();
    QN_OpenSettings()->setValue(QStringLiteral("/files/batchincludejobinput"), true);
    QTreeWidgetItem* unknown =
        addJob(cli.job("u.xml", "<title>T</title>\n<jobType>xyz</jobType>\n<inputFileName>/m/u.avi</inputFileName>\n"));
    EXPECT_EQ("Unknown export type: xyz\n", testing::internal::GetCapturedStdout());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(0, unknown->childCount());
    EXPECT_EQ(QStringLiteral("T"), unknown->text(3));
    EXPECT_EQ(5, window.tasksListView->topLevelItemCount());
}

TEST_F(Batch, DetailsShowTheCodecsDisplayNames)
{
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral("DynUi_en"), QCoreApplication::applicationDirPath()));
    QCoreApplication::installTranslator(&catalogue);
    struct Case
    {
        const char* audio;
        const char* video;
        const char* audioShown;
        const char* videoShown;
    };
    const Case cases[] = {{"amrnb", "mpeg4sp", "AMR-NB", "MPEG-4 Simple Profile"},
                          {"enhancedAacPlus", "h264", "Enhanced aacPlus (HE-AAC v2)", "H.264"},
                          {"someCodec", "noVideo", "someCodec", "No video"}};
    int n = 0;
    for (const Case& c : cases) {
        QTreeWidgetItem* job = addJob(cli.job(QStringLiteral("d%1.xml").arg(n++),
                                              QStringLiteral("<jobType>3gppv5</jobType>\n<audioCodec>%1</audioCodec>\n"
                                                             "<videoCodec>%2</videoCodec>\n")
                                                  .arg(QLatin1String(c.audio), QLatin1String(c.video))));
        ASSERT_TRUE(job);
        window.tasksListView->setCurrentItem(job);
        window.currentItemChanged(job);
        EXPECT_EQ(QString::fromUtf8(c.audioShown), window.audioCodecTextLabel->text());
        EXPECT_EQ(QString::fromUtf8(c.videoShown), window.videoCodecTextLabel->text());
    }
    QCoreApplication::removeTranslator(&catalogue);
}

TEST_F(Batch, ASummaryThatIsNoXmlGivesTheInvalidJobBox)
{
    const QString bad = cli.path("bad.xml");
    FakeConsole::write(bad, QStringLiteral("Error: Job file does not exist!\n"));
    prompter.choices = {0};
    addJob(bad);
    ASSERT_EQ(2u, prompter.calls.size());
    const PromptCall& box = prompter.calls[1];
    EXPECT_EQ(QStringLiteral("ask"), box.kind);
    EXPECT_EQ(QStringLiteral("&Select a Different File|&Cancel Add Job"), box.objectName);
    EXPECT_EQ(QStringLiteral("The file you selected, \"%1\" \ndoes not appear to be a valid Quenmark 11 Job File.").arg(bad),
              box.start);
    EXPECT_EQ(0, window.tasksListView->topLevelItemCount());
    // "Select a Different File" asks again once back in the event loop.
    QTest::qWait(50);
    ASSERT_EQ(3u, prompter.calls.size());
    EXPECT_EQ(QStringLiteral("Choose a job file"), prompter.calls[2].caption);
    // A missing console program reads as no summary at all.
    window.setConsoleProgram(cli.path("missing"));
    prompter.choices = {1};
    addJob(cli.job("ok.xml", "<jobType>3gppv5</jobType>\n"));
    EXPECT_EQ(0, window.tasksListView->topLevelItemCount());
}

TEST_F(Batch, AddingInputFilesAndTheirOutputNames)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {});
    prompter.answers.push_back(QStringLiteral("/m/a.b.avi\n/n/X.MOV\n/m/clip"));
    window.addInput();
    ASSERT_EQ(3, job->childCount());
    EXPECT_EQ(QStringLiteral("choose input files dialog"), prompter.calls.back().objectName);
    EXPECT_EQ(QStringLiteral("/m/a.b.3gp"), job->child(0)->text(1));
    EXPECT_EQ(QStringLiteral("/n/X.3gp"), job->child(1)->text(1));
    EXPECT_EQ(QStringLiteral("/m/clip.3gp"), job->child(2)->text(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QStringLiteral("Ready"), status(job->child(i)));
    EXPECT_EQ(job->child(2), window.tasksListView->currentItem());
    EXPECT_EQ(QStringLiteral("/m"), QN_OpenSettings()->value(QN_KEY_OPEN_INPUT_FILE).toString());
    // An input already carrying the export type's extension never encodes
    // onto itself.
    EXPECT_EQ(QStringLiteral("a-1.3gp"), window.outputFileName(QStringLiteral("a.3gp"), QStringLiteral("3gp")));

    // A custom batch folder takes the file part; a selected input row adds
    // under its job.
    QN_OpenSettings()->setValue(QStringLiteral("/files/batchoutputdiriscustom"), true);
    QN_OpenSettings()->setValue(QStringLiteral("/files/batchoutputdir"), QStringLiteral("/out"));
    window.tasksListView->setCurrentItem(job->child(0));
    prompter.answers.push_back(QStringLiteral("/somewhere/else/a.avi"));
    window.addInput();
    ASSERT_EQ(4, job->childCount());
    EXPECT_EQ(QStringLiteral("/out/a.3gp"), job->child(3)->text(1));
    // A cancelled dialog changes nothing.
    window.addInput();
    EXPECT_EQ(4, job->childCount());
}

TEST_F(Batch, ArgumentsOfARunAndItsLines)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"my clip.avi"});
    QTreeWidgetItem* row = job->child(0);
    window.tasksListView->setCurrentItem(row);
    window.setItemValue(row, 3, QStringLiteral("It's \"quoted\""));
    const QString input = row->text(0);
    cli.play(input, QStringLiteral("echo '[batch]progress=37'\n") + cli.waitLine("go1") +
                        QStringLiteral("echo '[batch]progress=x'\n") + cli.waitLine("go2") +
                        QStringLiteral("echo 'progress=37'\necho 'Encoding done.'\n") + cli.waitLine("go3") +
                        QStringLiteral("echo '[batch]error=Error: cannot open error=5'\n") + cli.waitLine("go4") +
                        QStringLiteral("exit 1\n"));
    window.start();
    EXPECT_EQ(QStringLiteral("Encoding... 0 %"), status(row));
    EXPECT_EQ(window.queuePage, window.buttonWidgetStack->currentWidget());
    EXPECT_TRUE(window.stopPushButton->isEnabled());
    ASSERT_TRUE(waitStatus(row, QStringLiteral("Encoding... 37 %")));
    EXPECT_EQ(37, window.progressBar->value());
    cli.release("go1");
    ASSERT_TRUE(waitStatus(row, QStringLiteral("Encoding... x %")));
    EXPECT_EQ(0, window.progressBar->value());
    cli.release("go2");
    QTest::qWait(200);
    EXPECT_EQ(QStringLiteral("Encoding... x %"), status(row));
    cli.release("go3");
    ASSERT_TRUE(waitFor([&] { return !row->text(13).isEmpty(); }));
    EXPECT_EQ(QStringLiteral("Error: cannot open error=5"), row->text(13));
    EXPECT_EQ(QStringLiteral("Error: cannot open error=5"), window.statusBar()->currentMessage());
    cli.release("go4");
    ASSERT_TRUE(waitStatus(row, QStringLiteral("Error")));

    const QList<QStringList> calls = cli.calls();
    ASSERT_EQ(2, calls.size());
    EXPECT_EQ(QStringList({"-batch", "-j", job->text(0), "-ib", "-i", input, "-o", row->text(1), "-t",
                           "It's \"quoted\"", "-a", "", "-c", "", "-k", "", "-de", "", "-r", ""}),
              calls[1]);
    // The error page shows the row's text.
    window.currentItemChanged(row);
    EXPECT_EQ(window.jobErrorStackPage, window.jobDetailsWidgetStack->currentWidget());
    EXPECT_EQ(QStringLiteral("Error: cannot open error=5"), window.errorMessageTextLabel->text());
    window.currentItemChanged(job);
    EXPECT_EQ(window.jobDetailsStackPage, window.jobDetailsWidgetStack->currentWidget());
}

TEST_F(Batch, RowEndsAndTheBatchOrder)
{
    QTreeWidgetItem* first = jobWithInputs("j1.xml", {"ok.avi", "one.avi"});
    QTreeWidgetItem* second = jobWithInputs("j2.xml", {"status246.avi", "killed.avi"});
    cli.play(first->child(1)->text(0), QStringLiteral("exit 1\n"));
    cli.play(second->child(0)->text(0), QStringLiteral("exit 246\n"));
    cli.play(second->child(1)->text(0), QStringLiteral("kill -9 $$\n"));
    window.statusLines.clear();
    window.start();
    ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }, 20000));
    EXPECT_EQ(QStringLiteral("Complete"), status(first->child(0)));
    EXPECT_EQ(QStringLiteral("Error"), status(first->child(1)));
    EXPECT_EQ(QStringLiteral("Error"), status(second->child(0)));
    EXPECT_EQ(QStringLiteral("Error"), status(second->child(1)));
    QStringList inputs;
    for (const QStringList& call : cli.calls())
        if (call.value(0) == QLatin1String("-batch"))
            inputs << QFileInfo(call.value(5)).fileName();
    EXPECT_EQ(QStringList({"ok.avi", "one.avi", "status246.avi", "killed.avi"}), inputs);
    ASSERT_GE(window.statusLines.size(), 2);
    EXPECT_EQ(QStringLiteral("Processed 4, remaining 0"), window.statusLines[window.statusLines.size() - 2]);
    EXPECT_EQ(QStringLiteral("Ready to encode"), window.statusLines.back());
    EXPECT_EQ(window.startPage, window.buttonWidgetStack->currentWidget());
    EXPECT_FALSE(window.startPushButton->isEnabled());
}

// A run that went through with warnings (the console program's
// "[batch]error=" lines before status 0): the row is "Complete", keeps the
// last text in column 13 as for an error, and its status carries every
// text of the run and a warning mark; the next run of the row, or an edit
// that makes it "Ready" again, forgets them. A clean row has neither.
TEST_F(Batch, WarningsOfARunThatWentThroughStayOnItsRow)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"damaged.mp4", "clean.mp4"});
    QTreeWidgetItem* damaged = job->child(0);
    QTreeWidgetItem* clean = job->child(1);
    cli.play(damaged->text(0),
             QStringLiteral("echo '[batch]progress=100'\necho 'Encoding done.'\n"
                            "echo \"[batch]error=Warning: The input's video ended early, at 00:00:04.\"\n"
                            "echo \"[batch]error=Warning: The input's audio ended early, at 00:00:04.\"\nexit 0\n"));
    window.start();
    ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }, 20000));
    EXPECT_EQ(QStringLiteral("Complete"), status(damaged));
    EXPECT_EQ(QStringLiteral("Warning: The input's audio ended early, at 00:00:04."), damaged->text(13));
    EXPECT_EQ(QStringLiteral("Warning: The input's video ended early, at 00:00:04.\n"
                             "Warning: The input's audio ended early, at 00:00:04."),
              damaged->toolTip(QN_BatchProcessor::StatusColumn));
    EXPECT_FALSE(damaged->icon(QN_BatchProcessor::StatusColumn).isNull());
    EXPECT_EQ(QStringLiteral("Complete"), status(clean));
    EXPECT_TRUE(clean->toolTip(QN_BatchProcessor::StatusColumn).isEmpty());
    EXPECT_TRUE(clean->icon(QN_BatchProcessor::StatusColumn).isNull());
    // Edited back to "Ready": the last run's texts go with its result.
    window.setItemValue(damaged, 3, QStringLiteral("title"));
    EXPECT_EQ(QStringLiteral("Ready"), status(damaged));
    EXPECT_TRUE(damaged->toolTip(QN_BatchProcessor::StatusColumn).isEmpty());
    EXPECT_TRUE(damaged->icon(QN_BatchProcessor::StatusColumn).isNull());
}

// What a run that went through took of its input and left aside (the
// console program's "[batch]info=" lines): readable on the row's status,
// but the row stays a clean "Complete", without a mark or a text in the
// error column; a warning of the same run still marks it.
TEST_F(Batch, InformationLinesStayOnTheRowWithoutMarkingIt)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"two.ts", "warned.ts"});
    QTreeWidgetItem* told = job->child(0);
    QTreeWidgetItem* warned = job->child(1);
    const QString line = QStringLiteral("Taken from the input: program 1 with video stream 1 (MPEG-2 video, 720x576); "
                                        "left aside: program 2 with video stream 3 (H.264, 320x240).");
    cli.play(told->text(0), QStringLiteral("echo '[batch]progress=100'\necho '[batch]info=%1'\n"
                                           "echo 'Encoding done.'\nexit 0\n").arg(line));
    cli.play(warned->text(0), QStringLiteral("echo '[batch]info=%1'\n"
                                             "echo \"[batch]error=Warning: The input's video ended early.\"\n"
                                             "echo 'Encoding done.'\nexit 0\n").arg(line));
    window.start();
    ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }, 20000));
    EXPECT_EQ(QStringLiteral("Complete"), status(told));
    EXPECT_TRUE(told->text(13).isEmpty()) << told->text(13).toStdString();
    EXPECT_EQ(line, told->toolTip(QN_BatchProcessor::StatusColumn));
    EXPECT_TRUE(told->icon(QN_BatchProcessor::StatusColumn).isNull());
    EXPECT_EQ(QStringLiteral("Complete"), status(warned));
    EXPECT_EQ(QStringLiteral("Warning: The input's video ended early."), warned->text(13));
    EXPECT_EQ(line + QStringLiteral("\nWarning: The input's video ended early."),
              warned->toolTip(QN_BatchProcessor::StatusColumn));
    EXPECT_FALSE(warned->icon(QN_BatchProcessor::StatusColumn).isNull());
}

// A failed run's warning, its cause and the reasons under the cause: the
// error column names the cause, whatever comes before or after it; the
// status's tip keeps every line.
TEST_F(Batch, TheErrorColumnNamesTheCauseNotTheReasonsAfterIt)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"refused.wav"});
    QTreeWidgetItem* row = job->child(0);
    cli.play(row->text(0), QStringLiteral("echo '[batch]progress=0'\n"
                                          "echo '[batch]error=Warning: The input is short.'\n"
                                          "echo '[batch]error=Error: Failed to start encoding.'\n"
                                          "echo '[batch]error=/out/a.3gp: No space left on device'\n"
                                          "echo '[batch]error=the second reason'\nexit 1\n"));
    window.start();
    ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }, 20000));
    EXPECT_EQ(QStringLiteral("Error"), status(row));
    EXPECT_EQ(QStringLiteral("Error: Failed to start encoding."), row->text(13));
    EXPECT_EQ(QStringLiteral("Warning: The input is short.\nError: Failed to start encoding.\n"
                             "/out/a.3gp: No space left on device\nthe second reason"),
              row->toolTip(QN_BatchProcessor::StatusColumn));
}

TEST_F(Batch, AProgramThatCannotStartSettlesItsRowAndTheBatchGoesOn)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"a.avi", "b.avi"});
    window.setConsoleProgram(cli.path("no-such-program"));
    window.start();
    ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(QStringLiteral("Error"), status(job->child(i)));
        EXPECT_TRUE(job->child(i)->text(13).startsWith(QStringLiteral("Cannot start %1: ").arg(cli.path("no-such-program"))))
            << job->child(i)->text(13).toStdString();
    }
    EXPECT_EQ(QStringLiteral("Ready to encode"), window.statusTextLabel->text());
}

TEST_F(Batch, QueueingTakesListOrderAndLateRowsStayReady)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"a.avi", "b.avi", "c.avi"});
    job->child(0)->setText(2, QStringLiteral("Complete"));
    job->child(2)->setText(2, QStringLiteral("Complete"));
    cli.play(job->child(1)->text(0), cli.waitLine("go"));
    window.start();
    ASSERT_TRUE(waitStatus(job->child(1), QStringLiteral("Encoding... 0 %")));
    // Complete rows may be edited during a batch; queue the lower one first.
    window.setItemValue(job->child(0), 4, QStringLiteral("A"));
    window.setItemValue(job->child(2), 4, QStringLiteral("C"));
    window.tasksListView->setCurrentItem(job->child(2));
    window.queue();
    window.tasksListView->setCurrentItem(job->child(0));
    EXPECT_TRUE(window.queuePushButton->isEnabled());
    window.queue();
    EXPECT_FALSE(window.queuePushButton->isEnabled());
    EXPECT_EQ(QStringLiteral("Processed 0, remaining 3"), window.statusTextLabel->text());
    // A row added now stays "Ready".
    window.addInputItem(job, cli.path("late.avi"), cli.path("late.3gp"));
    cli.release("go");
    ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }));
    QStringList inputs;
    for (const QStringList& call : cli.calls())
        if (call.value(0) == QLatin1String("-batch"))
            inputs << QFileInfo(call.value(5)).fileName();
    EXPECT_EQ(QStringList({"b.avi", "a.avi", "c.avi"}), inputs);
    EXPECT_EQ(QStringLiteral("Ready"), status(job->child(3)));
    EXPECT_TRUE(window.startPushButton->isEnabled());
}

TEST_F(Batch, StopKillsAChildThatIgnoresTheRequest)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"stubborn.avi", "next.avi"});
    cli.play(job->child(0)->text(0), QStringLiteral("echo $$ > '%1'\ntrap '' TERM\nwhile :; do sleep 0.1; done\n")
                                         .arg(cli.path("pid")));
    window.start();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(cli.path("pid")) && QFileInfo(cli.path("pid")).size() > 0; }));
    QFile pidFile(cli.path("pid"));
    pidFile.open(QIODevice::ReadOnly);
    const pid_t pid = pidFile.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    window.stop();
    EXPECT_EQ(QStringLiteral("Stopped"), status(job->child(0)));
    EXPECT_EQ(QStringLiteral("Queued"), status(job->child(1)));
    EXPECT_EQ(window.startPage, window.buttonWidgetStack->currentWidget());
    EXPECT_TRUE(window.startPushButton->isEnabled());
    EXPECT_FALSE(window.stopPushButton->isEnabled());
    EXPECT_EQ(QStringLiteral("Ready to encode"), window.statusTextLabel->text());
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }, 30000));
    // The stopped child's process object goes with the child.
    EXPECT_TRUE(waitFor([&] { return window.findChildren<QProcess*>().isEmpty(); }, 10000));
    // The next Start takes the queued row, not the stopped one.
    window.start();
    ASSERT_TRUE(waitStatus(job->child(1), QStringLiteral("Complete")));
    EXPECT_EQ(QStringLiteral("Stopped"), status(job->child(0)));
}

TEST_F(Batch, EditingRowsAndTheirRefusals)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"a.avi", "b.avi"});
    QTreeWidgetItem* a = job->child(0);
    QTreeWidgetItem* b = job->child(1);
    a->setText(2, QStringLiteral("Complete"));
    b->setText(2, QStringLiteral("Error"));
    b->setText(3, QStringLiteral("own title"));

    // A clip-information edit on the job row rewrites all its rows.
    window.tasksListView->setCurrentItem(job);
    window.clipInfoForm->setTitle(QStringLiteral("Job title"));
    window.clipInfoEdited();
    for (QTreeWidgetItem* row : {a, b}) {
        EXPECT_EQ(QStringLiteral("Job title"), row->text(3));
        EXPECT_EQ(QStringLiteral("Ready"), status(row));
    }

    // A new input keeps "Complete"; output names take the extension.
    a->setText(2, QStringLiteral("Complete"));
    prompter.answers.push_back(cli.path("new.mov"));
    window.itemDoubleClicked(a, QPoint(), 0);
    EXPECT_EQ(cli.path("new.mov"), a->text(0));
    EXPECT_EQ(cli.path("new.3gp"), a->text(1));
    EXPECT_EQ(QStringLiteral("choose an input file"), prompter.calls.back().caption.toLower());
    EXPECT_EQ(QStringLiteral("Complete"), status(a));
    const struct {
        const char* chosen;
        const char* output;
    } outputs[] = {{"/o/clip.mp4", "/o/clip.3gp"}, {"/o/clip", "/o/clip.3gp"}, {"/o/clip.3GP", "/o/clip.3gp"},
                   {"/o/clip.3gp", "/o/clip.3gp"}};
    for (const auto& o : outputs) {
        prompter.answers.push_back(QString::fromLatin1(o.chosen));
        window.itemDoubleClicked(a, QPoint(), 1);
        EXPECT_EQ(QString::fromLatin1(o.output), a->text(1)) << o.chosen;
    }
    EXPECT_EQ(QStringLiteral("Encoded media (*.3gp)"), prompter.calls.back().filter);
    EXPECT_EQ(QStringLiteral("save file dialog"), prompter.calls.back().objectName);
    // A title edit makes it "Ready".
    window.tasksListView->setCurrentItem(a);
    window.clipInfoForm->setTitle(QStringLiteral("Mine"));
    window.clipInfoEdited();
    EXPECT_EQ(QStringLiteral("Ready"), status(a));
    EXPECT_EQ(QStringLiteral("Job title"), b->text(3));

    // The Status column and a job row do nothing.
    const size_t asked = prompter.calls.size();
    window.itemDoubleClicked(a, QPoint(), 2);
    window.itemDoubleClicked(job, QPoint(), 0);
    EXPECT_EQ(asked, prompter.calls.size());

    // While a batch runs: the encoding row and the job refuse.
    cli.play(a->text(0), cli.waitLine("go"));
    window.start();
    ASSERT_TRUE(waitStatus(a, QStringLiteral("Encoding... 0 %")));
    EXPECT_EQ(QStringLiteral("Queued"), status(b));
    window.itemDoubleClicked(b, QPoint(), 0);
    EXPECT_EQ(QStringLiteral("Cannot change input file while encoding.\nTry again when batch is finished."),
              prompter.calls.back().start);
    window.itemDoubleClicked(b, QPoint(), 1);
    EXPECT_EQ(QStringLiteral("Cannot change output file while encoding.\nTry again when batch is finished."),
              prompter.calls.back().start);
    window.tasksListView->setCurrentItem(b);
    EXPECT_FALSE(window.clipInfoGroupBox->isEnabled());
    window.deleteItem();
    EXPECT_EQ(QStringLiteral("Cannot delete item while encoding.\nTry again when batch is finished."),
              prompter.calls.back().start);
    window.tasksListView->setCurrentItem(job);
    window.deleteItem();
    EXPECT_EQ(QStringLiteral("Cannot delete job while encoding.\nTry again when batch is finished."),
              prompter.calls.back().start);
    EXPECT_EQ(2, job->childCount());
    cli.release("go");
    ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }));

    // Deleting the only job empties the list and disables adding inputs.
    window.tasksListView->setCurrentItem(job);
    window.deleteItem();
    EXPECT_EQ(0, window.tasksListView->topLevelItemCount());
    EXPECT_FALSE(window.addFilesPushButton->isEnabled());
    EXPECT_FALSE(window.deletePushButton->isEnabled());
    EXPECT_FALSE(window.fileOpenInputFileAction->isEnabled());
}

TEST_F(Batch, DeletingRowsSelectsTheNext)
{
    QTreeWidgetItem* first = jobWithInputs("j1.xml", {"a.avi", "b.avi"});
    jobWithInputs("j2.xml", {"c.avi"});
    window.tasksListView->setCurrentItem(first->child(0));
    window.deleteItem();
    EXPECT_EQ(first->child(0), window.tasksListView->currentItem());
    window.deleteItem();
    // The last input row of its job: the list's first row.
    EXPECT_EQ(first, window.tasksListView->currentItem());
    window.deleteItem();
    ASSERT_EQ(1, window.tasksListView->topLevelItemCount());
    EXPECT_EQ(window.tasksListView->topLevelItem(0), window.tasksListView->currentItem());
}

TEST_F(Batch, ColumnSizesAndShortcuts)
{
    window.show();
    window.tasksListView->resize(503 + 2 * window.tasksListView->frameWidth(), 200);
    ASSERT_EQ(503, window.tasksListView->viewport()->width());
    window.fixColumnSizes();
    EXPECT_EQ(201, window.tasksListView->columnWidth(0));
    EXPECT_EQ(201, window.tasksListView->columnWidth(1));
    EXPECT_EQ(101, window.tasksListView->columnWidth(2));

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(1u, prompter.calls.size());
    EXPECT_EQ(QStringLiteral("Choose a job file"), prompter.calls[0].caption);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(1u, prompter.calls.size());

    QMainWindow encoder;
    window.setEncoderWindow(&encoder);
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(encoder.isVisible());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.geometry(), encoder.geometry());
}

TEST_F(Batch, ClosingWhileEncodingAsksFirst)
{
    QTreeWidgetItem* job = jobWithInputs("j.xml", {"a.avi"});
    cli.play(job->child(0)->text(0), cli.waitLine("go"));
    window.show();
    window.start();
    ASSERT_TRUE(waitStatus(job->child(0), QStringLiteral("Encoding... 0 %")));
    // "Continue Encoding" (also the Escape answer) keeps the window and
    // the encode.
    prompter.choices = {0};
    window.close();
    ASSERT_FALSE(prompter.calls.empty());
    EXPECT_EQ(QStringLiteral("Exiting now will cause the current encode to stop. Are you sure you want to Exit ?"),
              prompter.calls.back().start);
    EXPECT_EQ(QStringLiteral("&Continue Encoding|&Exit"), prompter.calls.back().objectName);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.m_batchRunning);
    // "Exit" stops the batch and leaves through the exit command; the
    // window itself is never merely closed.
    prompter.choices = {1};
    window.close();
    EXPECT_FALSE(window.m_batchRunning);
    EXPECT_EQ(QStringLiteral("Stopped"), status(job->child(0)));
    EXPECT_TRUE(window.isVisible());
    cli.release("go");
}

// The real console program stopped by the batch window's Stop on a
// processor shared with busy loops: it ends by itself at once (well before
// the window's kill), and the file is complete with its tracks together.
// The 3GPP default job on the MKV clip and the ISMA one on the MP4 clip (the
// main window's test runs the other two).
TEST(BatchStop, TheConsoleProgramEndsAtOnceWithACompleteFile)
{
    // Nothing here reads or writes a number in the locale's form: one run.
    // The German run returns at once rather than skipping: a skip in the
    // second run would make CTest report a failure of the first as skipped.
    if (QLocale().language() == QLocale::German)
        return;
    QN_OpenSettings()->clear();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string made = qmtest::makeMovingClip(folder, 5.0, 320, 240);
    ASSERT_TRUE(made.empty()) << made;
    const QString bin = QCoreApplication::applicationDirPath();
    const QN_ExportTypeInfo gpp = exportType("3GPPv6 single rate", "3gppv6sr", "3gp", "standardShort");

    struct Row
    {
        const char* job;
        const char* extension;
        const char* container;
    } rows[] = {{"3gppr6_singlerate", "3gp", "mkv"}, {"isma", "mp4", "mp4"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.job) + " " + row.container);
        ScriptedPrompter prompter;
        QN_BatchProcessor window;
        window.setExportTypes({gpp, ismaType()});
        window.setConsoleProgram(bin + QStringLiteral("/qmkcli"));
        prompter.answers.push_back(bin + QStringLiteral("/defaults/%1.xml").arg(QLatin1String(row.job)));
        window.addJob();
        ASSERT_EQ(1, window.tasksListView->topLevelItemCount());
        QTreeWidgetItem* job = window.tasksListView->topLevelItem(0);
        const QString out = dir.filePath(QStringLiteral("%1_%2.%3").arg(QLatin1String(row.job),
                                                                      QLatin1String(row.container),
                                                                      QLatin1String(row.extension)));
        window.addInputItem(job, dir.filePath(QStringLiteral("clip.%1").arg(QLatin1String(row.container))), out);
        window.updateButtons();

        qmtest::BusyCore busy;
        ASSERT_TRUE(busy.running());
        qmtest::PinnedProcess pinned(busy.cpu());
        window.start();
        // 60 % through (the mean of the streams' positions: the audio runs
        // ahead, so the pictures are then at least a second in).
        QTreeWidgetItem* input = job->child(0);
        ASSERT_TRUE(waitFor(
            [&] {
                const QString s = input->text(QN_BatchProcessor::StatusColumn);
                return s.startsWith(QStringLiteral("Encoding... ")) && s.mid(12).section(' ', 0, 0).toInt() >= 60;
            },
            60000))
            << input->text(QN_BatchProcessor::StatusColumn).toStdString();
        ASSERT_TRUE(window.m_qmkcli);
        const pid_t pid = static_cast<pid_t>(window.m_qmkcli->processId());
        ASSERT_GT(pid, 0);
        QElapsedTimer stopping;
        stopping.start();
        window.stop();
        // Gone, and reaped by the window's process object, by itself.
        ASSERT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }, 10000));
        const double seconds = stopping.elapsed() / 1000.0;
        // Two seconds, longer as the build's timeouts are (an instrumented
        // program's exit scans for leaks), but always before the kill.
        EXPECT_LT(seconds, std::min(2.0 * qmtest::kTimeFactor, QN_BatchProcessor::kKillDelayMs / 1000.0 - 0.5));
        EXPECT_EQ(QStringLiteral("Stopped"), input->text(QN_BatchProcessor::StatusColumn));

        const qmtest::TrackEnds t = qmtest::probeTrackEnds(out.toStdString());
        ASSERT_TRUE(t.video && t.audio) << "tracks of " << out.toStdString();
        EXPECT_NEAR(t.videoEnd, t.audioEnd, 0.1) << "pictures end at " << t.videoEnd << " s, audio at " << t.audioEnd;
        EXPECT_GT(t.videoEnd, 0.5);
        EXPECT_LT(t.videoEnd, 4.8);
        std::printf("%s %s: the program ended %.3f s after Stop, video %.3f s, audio %.3f s\n", row.job,
                    row.container, seconds, t.videoEnd, t.audioEnd);
    }
}

// The real console program on runs that fail: the row ends as "Error", its
// error column names the cause, the one line that says "Error:", and its
// status's tip holds the cause and the plain reasons under it, as the
// console prints them.
TEST(BatchErrors, AFailedRunsErrorColumnNamesItsCause)
{
    if (QLocale().language() == QLocale::German)
        return;
    QN_OpenSettings()->clear();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string whole = dir.filePath(QStringLiteral("whole.mp4")).toStdString();
    const std::string sound = dir.filePath(QStringLiteral("sound.wav")).toStdString();
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440 "
        "-t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart '" + whole + "' 2>&1 && "
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:beep_factor=6:sample_rate=8000:duration=2 '" +
        sound + "' 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.out;
    // Cut a few bytes into its media data: the index promises 3 s that are
    // not there.
    const std::string bytes = qmtest::readFile(whole);
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(std::string::npos, mdat);
    const QString headerOnly = dir.filePath(QStringLiteral("header_only.mp4"));
    ASSERT_TRUE(qmtest::writeFile(headerOnly.toStdString(), bytes.substr(0, mdat + 64)));
    const QString bin = QCoreApplication::applicationDirPath();
    const QString singleRate = bin + QStringLiteral("/defaults/3gppr6_singlerate.xml");
    const QString noFolder = dir.filePath(QStringLiteral("no_such_folder/out.3gp"));
    // An output that is a link to the input.
    const QString link = dir.filePath(QStringLiteral("link.3gp"));
    ASSERT_EQ(0, symlink(sound.c_str(), link.toLocal8Bit().constData()));

    struct Case
    {
        const char* name;
        QString job;
        QString input;
        QString output;
        QStringList lines; // the cause, then its reasons
    };
    const Case cases[] = {
        {"header-only MP4", singleRate, headerOnly, dir.filePath(QStringLiteral("out.3gp")),
         {QStringLiteral("Error: Couldn't import input file.(Input/Output tab)"),
          QStringLiteral("Nothing could be read from the input file.")}},
        {"output in a missing folder", singleRate, QString::fromStdString(sound), noFolder,
         {QStringLiteral("Error: Cannot create output file with this path."),
          noFolder + QStringLiteral(": No such file or directory")}},
        {"output linked to the input", singleRate, QString::fromStdString(sound), link,
         {QStringLiteral("Error: Input and output files are identical.(Input/Output tab)"),
          QStringLiteral("The output %1 is a symbolic link to the input file %2.").arg(link, QString::fromStdString(sound))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPrompter prompter;
        QN_BatchProcessor window;
        window.setExportTypes({exportType("3GPPv6 single rate", "3gppv6sr", "3gp", "standardShort")});
        window.setConsoleProgram(bin + QStringLiteral("/qmkcli"));
        prompter.answers.push_back(c.job);
        window.addJob();
        ASSERT_EQ(1, window.tasksListView->topLevelItemCount());
        QTreeWidgetItem* job = window.tasksListView->topLevelItem(0);
        window.addInputItem(job, c.input, c.output);
        window.updateButtons();
        window.start();
        QTreeWidgetItem* row = job->child(0);
        ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }, 60000))
            << row->text(QN_BatchProcessor::StatusColumn).toStdString();
        EXPECT_EQ(QStringLiteral("Error"), row->text(QN_BatchProcessor::StatusColumn));
        EXPECT_EQ(c.lines.front(), row->text(QN_BatchProcessor::ErrorColumn));
        EXPECT_EQ(c.lines.join(QLatin1Char('\n')), row->toolTip(QN_BatchProcessor::StatusColumn));
    }
}

namespace {

// A row whose input is a camera's folder and whose output is a folder: the
// real console program encodes the clip it takes and names the sound and
// video files it left out on the line the window reads; the row is
// "Complete" and shows them, pictures and text not among them.
TEST(BatchErrors, AFolderRowNamesTheMediaFilesTheBatchLeftOut)
{
    if (QLocale().language() == QLocale::German)
        return;
    QN_OpenSettings()->clear();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString camera = dir.filePath(QStringLiteral("camera"));
    const QString encoded = dir.filePath(QStringLiteral("encoded"));
    ASSERT_TRUE(QDir().mkpath(camera));
    ASSERT_TRUE(QDir().mkpath(encoded));
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 2 -vf zoompan=z='1+0.01*on':d=1:s=176x144 -c:a aac -c:v libx264 "
        "-pix_fmt yuv420p '" + camera.toStdString() + "/DSC_0001.MOV' 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.out;
    for (const char* name : {"00001.MTS", "clip.m4v", "CLIP_0007.MKV", "voice_memo.m4a", "memo.amr", "DSC_0001.JPG",
                             "notes.txt"})
        ASSERT_TRUE(qmtest::writeFile(camera.toStdString() + "/" + name, "recorded elsewhere"));

    const QString bin = QCoreApplication::applicationDirPath();
    ScriptedPrompter prompter;
    QN_BatchProcessor window;
    window.setExportTypes({exportType("3GPPv6 single rate", "3gppv6sr", "3gp", "standardShort")});
    window.setConsoleProgram(bin + QStringLiteral("/qmkcli"));
    prompter.answers.push_back(bin + QStringLiteral("/defaults/3gppr6_singlerate.xml"));
    window.addJob();
    ASSERT_EQ(1, window.tasksListView->topLevelItemCount());
    QTreeWidgetItem* job = window.tasksListView->topLevelItem(0);
    window.addInputItem(job, camera, encoded);
    window.updateButtons();
    window.start();
    QTreeWidgetItem* row = job->child(0);
    ASSERT_TRUE(waitFor([&] { return !window.m_batchRunning; }, 60000))
        << row->text(QN_BatchProcessor::StatusColumn).toStdString();
    EXPECT_EQ(QStringLiteral("Complete"), row->text(QN_BatchProcessor::StatusColumn));
    const QString leftOut = QStringLiteral("Left out (a directory batch does not take their extensions): 00001.MTS, "
                                           "clip.m4v, CLIP_0007.MKV, memo.amr, voice_memo.m4a");
    EXPECT_EQ(leftOut, row->text(QN_BatchProcessor::ErrorColumn));
    EXPECT_EQ(leftOut, row->toolTip(QN_BatchProcessor::StatusColumn));
    EXPECT_TRUE(QFileInfo(encoded + QStringLiteral("/DSC_0001.3gp")).size() > 0);
}

}  // namespace
