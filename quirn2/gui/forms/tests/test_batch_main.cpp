// The batch window and the wizard inside the graphical program: the real
// console program's summary of a real job, the mode switches, the exit
// from the batch window, and the wizard at the first start.
#include "QN_BatchProcessor.h"
#include "QN_FormSupport.h"
#include "QN_GuiTestSupport.h"
#include "QN_InputOutputForm.h"
#include "QN_StreamsForm.h"
#include "QN_StudioFixture.h"
#include "QN_Wizard.h"

#include "IQN_Job.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>

namespace {

// A default job with an input file and a title that needs escaping.
QString writeRealJob(const QTemporaryDir& dir)
{
    QFile defaults(QCoreApplication::applicationDirPath() + QStringLiteral("/defaults/3gppr5.xml"));
    if (!defaults.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(defaults.readAll());
    text.replace(QStringLiteral("<clipInformation/>"),
                 QStringLiteral("<clipInformation><title>Salt &amp; Pepper &lt;1&gt;</title></clipInformation>"));
    text.replace(text.indexOf(QStringLiteral("<fileName/>")), 11,
                 QStringLiteral("<fileName>%1</fileName>").arg(dir.filePath(QStringLiteral("a.avi"))));
    const QString name = dir.filePath(QStringLiteral("job.xml"));
    QFile out(name);
    out.open(QIODevice::WriteOnly);
    out.write(text.toUtf8());
    return name;
}

}  // namespace

TEST(BatchInStudio, RealSummaryOfARealJob)
{
    QN_OpenSettings()->clear();
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_BatchProcessor* batch = f.window->batchProcessor;
    ASSERT_TRUE(batch);
    EXPECT_EQ(f.window->windowTitle(), batch->windowTitle());
    EXPECT_FALSE(batch->isVisible());
    QTemporaryDir dir;
    const QString job = writeRealJob(dir);
    ASSERT_FALSE(job.isEmpty());
    ScriptedPrompter prompter;
    prompter.answers.push_back(job);
    batch->addJob();
    ASSERT_EQ(1, batch->tasksListView->topLevelItemCount());
    QTreeWidgetItem* row = batch->tasksListView->topLevelItem(0);
    int index = -1;
    for (int i = 0; i < f.window->exportTypes.size(); ++i)
        if (f.window->exportTypes[i].exportType == QLatin1String("3gppv5"))
            index = i;
    ASSERT_GE(index, 0);
    EXPECT_EQ(QString::number(index), row->text(9));
    EXPECT_EQ(QStringLiteral("Salt & Pepper <1>"), row->text(3));
    EXPECT_FALSE(row->text(12).isEmpty());
    ASSERT_EQ(1, row->childCount());
    EXPECT_EQ(dir.filePath(QStringLiteral("a.3gp")), row->child(0)->text(1));
    EXPECT_EQ(QStringLiteral("Ready"), row->child(0)->text(2));
}

TEST(BatchInStudio, ModeSwitchesAndExitFromTheBatchWindow)
{
    QN_OpenSettings()->clear();
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    QN_BatchProcessor* batch = f.window->batchProcessor;
    f.window->modeBatch();
    EXPECT_TRUE(batch->isVisible());
    EXPECT_FALSE(f.window->isVisible());
    batch->fileGoEncoder();
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_FALSE(batch->isVisible());

    // Exit runs the encoder window's exit: settings, thread, batch window.
    f.window->setExitGrace(20000);
    QN_OpenSettings()->remove(QStringLiteral("/geometry"));
    testing::internal::CaptureStdout();
    batch->fileExit();
    EXPECT_TRUE(waitFor([&] { return f.window->controlThread == nullptr; }, 30000));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Exiting\n")) << out;
    EXPECT_EQ(nullptr, f.window->batchProcessor);
    EXPECT_TRUE(QN_OpenSettings()->contains(QStringLiteral("/geometry/maximized")));
}

TEST(WizardInStudio, OfferedAtTheFirstStartOnly)
{
    QN_OpenSettings()->clear();
    {
        StudioFixture f;
        ASSERT_TRUE(f.ready);
        ASSERT_TRUE(f.window->wizard);
        EXPECT_TRUE(f.window->wizard->isVisible());
        EXPECT_EQ(f.window.get(), f.window->wizard->parentWidget());
        EXPECT_EQ(f.window->exportTypes.size(), f.window->wizard->exportTypeComboBox->count());
        // Cancel keeps the default job.
        f.window->wizard->reject();
    }
    StudioFixture again;
    ASSERT_TRUE(again.ready);
    EXPECT_FALSE(again.window->wizard->isVisible());
}

TEST(WizardInStudio, FinishAppliesTheTypeAndTheChoicesOnceTheJobArrives)
{
    QN_OpenSettings()->clear();
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    ASSERT_TRUE(f.settled(2));
    QN_Wizard* wizard = f.window->wizard;
    // A type other than the default one, with both media.
    int chosen = -1;
    for (int i = 1; i < f.window->exportTypes.size(); ++i)
        if (f.window->exportTypes[i].exportType == QLatin1String("mp4"))
            chosen = i;
    ASSERT_GT(chosen, 0);
    const QN_ExportTypeInfo type = f.window->exportTypes[chosen];
    wizard->exportTypeComboBox->setCurrentIndex(chosen);
    QMetaObject::invokeMethod(wizard, "exportTypeSelected", Q_ARG(int, chosen));
    wizard->encodeAudioCheckBox->setChecked(false);
    wizard->accept();
    ASSERT_TRUE(waitFor([&] {
        return f.window->exportTypeComboBox->currentText() == type.name && f.window->currentJob &&
               !f.window->streamsForm->encodeAudioCheckBox->isChecked();
    }));
    EXPECT_TRUE(f.window->streamsForm->encodeVideoCheckBox->isChecked());
    EXPECT_TRUE(f.window->inputOutputForm->hasFileInput());
    EXPECT_TRUE(f.settled(2));
}

TEST(WizardInStudio, FinishInTheOpenFlowImportsTheFile)
{
    QN_OpenSettings()->clear();
    StudioFixture f;
    ASSERT_TRUE(f.ready);
    ASSERT_TRUE(f.settled(2));
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("notjob.xml"));
    QFile file(bad);
    file.open(QIODevice::WriteOnly);
    file.write("not a job\n");
    file.close();
    ScriptedPrompter prompter;
    QN_Wizard* wizard = f.window->wizard;
    wizard->openJobRadioButton->setChecked(true);
    QMetaObject::invokeMethod(wizard, "selectJobFile", Q_ARG(QString, bad));
    wizard->accept();
    // The import's check and its invalid-job box.
    ASSERT_EQ(1u, prompter.calls.size());
    EXPECT_EQ(QStringLiteral("ask"), prompter.calls[0].kind);
    EXPECT_TRUE(prompter.calls[0].start.startsWith(
        QStringLiteral("The file \"%1\" is not a valid Quenmark 11 Job File.").arg(bad)))
        << prompter.calls[0].start.toStdString();
}
