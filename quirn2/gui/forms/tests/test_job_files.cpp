// The main window's job files: saving, exporting, importing, the recent
// list and its menu, the invalid-job message, and exit with a hung thread.
#include "QN_FormSupport.h"
#include "QN_GuiTestSupport.h"
#include "QN_InputOutputForm.h"
#include "QN_StudioFixture.h"

#include "IQN_Job.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

QByteArray jobBytes(IQN_Job* job)
{
    std::vector<char> buffer(1 << 20);
    uint32_t length = 0;
    if (job->save(static_cast<uint32_t>(buffer.size()), buffer.data(), &length) != 0)
        return QByteArray();
    return QByteArray(buffer.data(), static_cast<int>(length));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(JobFiles, SaveWritesTheWholeJob)
{
    QTemporaryDir dir;
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    const QString name = dir.filePath(QStringLiteral("big.xml"));
    // A long input name makes the job text outgrow the first buffer.
    w.inputOutputForm->setInputFile(QStringLiteral("/") + QString(9000, QLatin1Char('a')) + QStringLiteral(".avi"));
    w.currentJobFile = name;
    ASSERT_TRUE(w.fileSave());
    const QByteArray saved = readAll(name);
    EXPECT_GT(saved.size(), 8192);
    EXPECT_EQ(saved, jobBytes(w.currentJob));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Job saved."));
    EXPECT_FALSE(QFile::exists(name + QStringLiteral(".tmp")));
}

TEST(JobFiles, ExportNamesAndOverwrite)
{
    QTemporaryDir dir;
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    ScriptedPrompter prompter;
    prompter.answers.push_back(dir.filePath(QStringLiteral("job.XML")));
    ASSERT_TRUE(w.fileSaveAs());
    EXPECT_EQ(w.currentJobFile, dir.filePath(QStringLiteral("job.XML.xml")));
    EXPECT_TRUE(QFile::exists(w.currentJobFile));
    EXPECT_EQ(w.recentFiles.value(0), w.currentJobFile);
    // An existing file and "No": cancelled, the folder remembered.
    prompter.answers.push_back(dir.filePath(QStringLiteral("job.XML.xml")));
    prompter.choices.push_back(1);
    EXPECT_FALSE(w.fileSaveAs());
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Cancelled."));
    EXPECT_EQ(QN_OpenSettings()->value(QStringLiteral("/files/openjob")).toString(), QDir::toNativeSeparators(dir.path()));
    EXPECT_EQ(prompter.calls.back().caption, QStringLiteral("Save as"));
}

TEST(JobFiles, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    // The job's folder is a plain file: nothing can be written below it.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old contents");
    file.close();
    ScriptedPrompter prompter;
    prompter.choices.push_back(1);
    w.currentJobFile = plain + QStringLiteral("/job.xml");
    EXPECT_FALSE(w.fileSave());
    ASSERT_FALSE(prompter.calls.empty());
    EXPECT_TRUE(prompter.calls.back().start.startsWith(QStringLiteral("The current job could not be exported to")));
    EXPECT_EQ(readAll(plain), QByteArray("old contents"));
    // A read-only target folder: the old job file stays whole, no
    // temporary is left.
    const QString sub = dir.filePath(QStringLiteral("ro"));
    QDir().mkpath(sub);
    const QString target = sub + QStringLiteral("/job.xml");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous job");
    old.close();
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (!QFileInfo(sub).isWritable() || ::geteuid() != 0) {
        prompter.choices.push_back(1);
        w.currentJobFile = target;
        const bool written = w.fileSave();
        if (!written) {
            EXPECT_EQ(readAll(target), QByteArray("previous job"));
            EXPECT_FALSE(QFile::exists(target + QStringLiteral(".tmp")));
        }
    }
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(JobFiles, RecentList)
{
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    w.recentFiles.clear();
    for (int i = 0; i < 10; ++i)
        w.loadJob(QStringLiteral("/jobs/j%1.xml").arg(i));
    ASSERT_EQ(w.recentFiles.size(), 9);
    EXPECT_EQ(w.recentFiles.first(), QStringLiteral("/jobs/j9.xml"));
    ASSERT_EQ(w.recentFileActions.size(), 9);
    EXPECT_EQ(w.recentFileActions[0]->text(), QStringLiteral("&1 /jobs/j9.xml"));
    EXPECT_EQ(w.recentFileActions[8]->text(), QStringLiteral("&9 /jobs/j1.xml"));
    // A known path changes nothing, even when it is not the first.
    const QStringList before = w.recentFiles;
    w.loadJob(QStringLiteral("/jobs/j5.xml"));
    EXPECT_EQ(w.recentFiles, before);
    // Twelve stored entries stay twelve.
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QStringLiteral("/old/%1.xml").arg(i);
    w.recentFiles = twelve;
    w.loadJob(QStringLiteral("/new.xml"));
    EXPECT_EQ(w.recentFiles.size(), 12);
    EXPECT_EQ(w.recentFiles.first(), QStringLiteral("/new.xml"));
}

TEST(JobFiles, ShortenedNames)
{
    const QChar back = QLatin1Char('\\');
    EXPECT_EQ(QN_MainWindow::shortenedName(QStringLiteral("D:\\projects\\campaign\\spring\\trailer\\job.xml"), back),
              QStringLiteral("D:\\...\\trailer\\job.xml"));
    EXPECT_EQ(QN_MainWindow::shortenedName(QString(31, QLatin1Char('a')), back), QStringLiteral("..."));
    StudioFixture f(false);
    QN_MainWindow& w = *f.window;
    w.recentFiles = QStringList{QStringLiteral("/") + QString(29, QLatin1Char('b')),
                                QStringLiteral("/") + QString(30, QLatin1Char('c'))};
    QMetaObject::invokeMethod(&w, [&] { w.loadJob(QStringLiteral("/x.xml")); });
    ASSERT_EQ(w.recentFileActions.size(), 3);
    EXPECT_EQ(w.recentFileActions[1]->text(), QStringLiteral("&2 /") + QString(29, QLatin1Char('b')));
    EXPECT_EQ(w.recentFileActions[2]->text(), QStringLiteral("&3 ..."));
}

TEST(JobFiles, InvalidJobFile)
{
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.xml"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a job at all");
    file.close();
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_MainWindow& w = *f.window;
    w.recentFiles.clear();
    ScriptedPrompter prompter;
    prompter.answers.push_back(bad);
    prompter.choices.push_back(1);
    w.fileImport();
    ASSERT_EQ(prompter.calls.size(), 2u);
    EXPECT_EQ(prompter.calls[0].caption, QStringLiteral("Choose a job file"));
    EXPECT_TRUE(prompter.calls[1].start.startsWith(
        QStringLiteral("The file \"%1\" is not a valid Quenmark 11 Job File. Please select a different file.\n\n").arg(bad)));
    EXPECT_GT(prompter.calls[1].start.size(), 100);
    EXPECT_TRUE(w.recentFiles.isEmpty());
}

TEST(JobFiles, JobCommandsAreOffWhileEncoding)
{
    QTemporaryDir dir;
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    f.engine->pollsUntilFinished = 1000000;
    QN_MainWindow& w = *f.window;
    ASSERT_TRUE(f.settled(2));
    w.currentJobFile = dir.filePath(QStringLiteral("kept.xml"));
    w.loadJob(w.currentJobFile);
    w.encodePushButton->click();
    ASSERT_TRUE(waitFor([&] { return w.state == 5; }));
    for (QAction* action : {w.fileNewAction, w.fileImportAction, w.fileRevertAction, w.fileCloseJobAction})
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    for (QAction* action : w.recentFileActions)
        EXPECT_FALSE(action->isEnabled());
    w.stopEncoding();
    ASSERT_TRUE(waitFor([&] { return w.state == 2; }));
    EXPECT_TRUE(w.fileNewAction->isEnabled());
}

TEST(JobFilesDeathTest, HungThreadEndsTheProcessAfterTheGrace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the test from its start: a path both can name.
    const QString out = guiTestOutDir() + QStringLiteral("/exit-hang-stdout.txt");
    EXPECT_EXIT(
        {
            StudioFixture f;
            f.engine->pollsUntilFinished = 1000000;
            f.window->encodePushButton->click();
            waitFor([&] { return f.window->state == 5; });
            // The session stops answering.
            f.engine->lastSession->pollSleepMs = 20000;
            // Exit only once the thread sits in the hung poll: a stop request
            // handled between two polls would end it cleanly.
            waitFor([&] { return f.engine->lastSession->hungPolls > 0; });
            f.window->setExitGrace(500);
            std::freopen(out.toLocal8Bit().constData(), "w", stdout);
            f.window->fileExit();
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    const QByteArray lines = readAll(out);
    EXPECT_TRUE(lines.endsWith("Waiting for control thread\nTerminating control thread\n")) << lines.constData();
}
