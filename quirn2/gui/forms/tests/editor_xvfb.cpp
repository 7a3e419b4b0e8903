// The four forms on a real X server with a job of the engine: a default
// job is loaded, the forms are filled the way the main window fills them,
// an operator types into the shown windows, the bags are collected into
// the job and the job is saved and validated. Every page is photographed
// into build/test-out/gui.
#include "IQN_Engine.h"
#include "QM_TestSupport.h"
#include "QN_AdvBroadcastSettings.h"
#include "QN_ClipInfoForm.h"
#include "QN_ExportSettingsForm.h"
#include "QN_FiltersForm.h"
#include "QN_InputOutputForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <string>
#include <vector>

namespace {

const char* const kTitle = "Tom & Jerry <live> \"at\" the café";
const char* const kInputPath = "/media/shows/tom & jerry.avi";

QString outDir()
{
    return QStringLiteral(QN_GUI_TEST_OUT_DIR);
}

void shoot(QWidget* widget, const QString& name)
{
    QApplication::processEvents();
    QPixmap picture = widget->grab();
    ASSERT_FALSE(picture.isNull()) << name.toStdString();
    ASSERT_TRUE(picture.save(outDir() + QStringLiteral("/") + name)) << name.toStdString();
}

// Types text key by key, letters beyond ASCII included (QTest's own
// keyClicks knows ASCII keys only).
void typeText(QWidget* widget, const QString& text)
{
    for (QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(widget, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

QStringList texts(const UT_Vector* list)
{
    QStringList out;
    for (int i = 0; i < list->size(); ++i)
        out << QString::fromUtf8(static_cast<const char*>(list->getAt(i)));
    return out;
}

// A fresh bag from the engine filled by one of the job's getters, handed to
// a setter; the caller's reference goes once the form holds its own.
void handBag(IQN_Engine* engine, const std::function<OS_Error(IFK_Properties*)>& get,
             const std::function<void(IFK_Properties*)>& set)
{
    IFK_Properties* bag = nullptr;
    ASSERT_EQ(0u, engine->createProperties(&bag));
    get(bag);  // an element without properties leaves the bag empty
    set(bag);
    bag->Release();
}

TEST(EditorOnX, LoadEditSaveAndPhotograph)
{
    QDir().mkpath(outDir());
    QTranslator catalogue;
    if (catalogue.load(QStringLiteral("DynUi_en"), QCoreApplication::applicationDirPath()))
        QCoreApplication::installTranslator(&catalogue);

    IQN_Engine* engine = nullptr;
    ASSERT_EQ(0u, QN_CreateEngine(&engine));
    const std::string jobPath = (QCoreApplication::applicationDirPath() + QStringLiteral("/defaults/3gppr6_singlerate.xml")).toStdString();
    IQN_Job* job = nullptr;
    ASSERT_EQ(0u, engine->loadJob(&job, jobPath.c_str()));
    ASSERT_NE(nullptr, job);

    CQN_ExportTypeList* types = nullptr;
    ASSERT_EQ(0u, engine->getExportTypes(&types));
    IFK_Properties* attributes = nullptr;
    ASSERT_EQ(0u, engine->createProperties(&attributes));
    job->getJobAttributes(attributes);
    const CQN_ExportTypeDescriptor* type = types->findByIdentifier(attributes->getStringDefault("exportType", ""));
    attributes->Release();
    ASSERT_NE(nullptr, type);

    // The editor's window: three tabs, clip information and export
    // settings side by side on the last.
    QTabWidget window;
    window.setWindowTitle(QStringLiteral("Job editor"));
    auto* io = new QN_InputOutputForm(nullptr, "inputOutputForm");
    auto* filters = new QN_FiltersForm;
    auto* metadataPage = new QWidget;
    auto* metadataRow = new QHBoxLayout(metadataPage);
    auto* clipInfo = new QN_ClipInfoForm(metadataPage);
    auto* exportSettings = new QN_ExportSettingsForm(metadataPage);
    metadataRow->addWidget(clipInfo, 1);
    metadataRow->addWidget(exportSettings, 1);
    window.addTab(io, QStringLiteral("Input/Output"));
    window.addTab(filters, QStringLiteral("Filters"));
    window.addTab(metadataPage, QStringLiteral("Clip information"));
    window.resize(1180, 560);

    const QStringList methods = texts(type->getBroadcastKinds());
    // The main window's order: export type columns, then the job's bags,
    // every form's signals blocked.
    for (QWidget* form : std::initializer_list<QWidget*>{io, filters, clipInfo, exportSettings})
        form->blockSignals(true);
    io->setPossibleInputs(type->getFileInputAllowed(), type->getCaptureInputAllowed());
    io->setPossibleOutputs(type->getFileOutputAllowed(), !methods.isEmpty());
    io->setBroadcastMethods(methods);
    io->setDefaultExtension(QString::fromUtf8(type->getFileExtension()));
    filters->setVideoFiltersEnabled(type->getVideoAllowed());
    clipInfo->setMetadataType(QString::fromUtf8(type->getSecondSetName()));
    exportSettings->setExportSettingsType(QString::fromUtf8(type->getFirstSetName()));
    io->reset();
    int32_t capture = 0, fileOutput = 0, broadcast = 0;
    job->isCapture(&capture);
    job->hasFileOutput(&fileOutput);
    job->hasBroadcastOutput(&broadcast);
    handBag(engine, [&](IFK_Properties* b) { return job->getInput(b); },
            [&](IFK_Properties* b) { capture ? io->setCaptureInputProps(b) : io->setFileInputProps(b); });
    io->hasFileOutput(fileOutput != 0);
    handBag(engine, [&](IFK_Properties* b) { return job->getFileOutput(b); },
            [&](IFK_Properties* b) { io->setFileOutputProps(b); });
    io->hasBroadcastOutput(broadcast != 0);
    handBag(engine, [&](IFK_Properties* b) { return job->getBroadcastOutput(b); },
            [&](IFK_Properties* b) { io->setBroadcastOutputProps(b); });
    handBag(engine, [&](IFK_Properties* b) { return job->getVideoPreFilters(b); },
            [&](IFK_Properties* b) { filters->setVideoFiltersProps(b); });
    handBag(engine, [&](IFK_Properties* b) { return job->getAudioPreFilters(b); },
            [&](IFK_Properties* b) { filters->setAudioFiltersProps(b); });
    handBag(engine, [&](IFK_Properties* b) { return job->getClipInformation(b); },
            [&](IFK_Properties* b) { clipInfo->setClipInfoProps(b); });
    handBag(engine, [&](IFK_Properties* b) { return job->getExportSettings(b); },
            [&](IFK_Properties* b) { exportSettings->setExportSettingsProps(b); });
    for (QWidget* form : std::initializer_list<QWidget*>{io, filters, clipInfo, exportSettings})
        form->blockSignals(false);
    EXPECT_EQ(QStringLiteral("standardLong"), clipInfo->metadataType());
    EXPECT_EQ(QStringLiteral("standard"), exportSettings->exportSettingsType());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    window.activateWindow();

    // The operator types an input path and a title into the shown windows.
    window.setCurrentWidget(io);
    io->inputFilenameLineEdit->setFocus();
    typeText(io->inputFilenameLineEdit, QString::fromUtf8(kInputPath));
    QTest::keyClick(io->inputFilenameLineEdit, Qt::Key_Return);
    EXPECT_EQ(QStringLiteral("/media/shows/tom & jerry.3gp"), io->outputFilenameLineEdit->text());
    shoot(&window, QStringLiteral("io.png"));
    window.setCurrentWidget(metadataPage);
    QTest::qWait(50);
    clipInfo->titleLineEdit->setFocus();
    typeText(clipInfo->titleLineEdit, QString::fromUtf8(kTitle));
    EXPECT_EQ(QString::fromUtf8(kTitle), clipInfo->title());

    // Collected the way the main window rebuilds its job.
    job->setInputKind(io->hasFileInput() ? 0 : 1);
    job->setInput(io->inputProps());
    job->setFileOutputEnabled(io->hasFileOutput());
    job->setFileOutput(io->fileOutputProps());
    job->setBroadcastOutputEnabled(io->hasBroadcastOutput());
    job->setBroadcastOutput(io->broadcastOutputProps());
    job->setVideoPreFilters(filters->videoFiltersProps());
    job->setAudioPreFilters(filters->audioFiltersProps());
    job->setClipInformation(clipInfo->clipInfoProps());
    job->setExportSettings(exportSettings->exportSettingsProps());
    uint32_t length = 0;
    job->save(0, nullptr, &length);
    ASSERT_GT(length, 0u);
    std::vector<char> text(length);
    ASSERT_EQ(0u, job->save(length, text.data(), &length));
    const std::string savedPath = (outDir() + QStringLiteral("/editor-edited.xml")).toStdString();
    ASSERT_TRUE(qmtest::writeFile(savedPath, std::string(text.data(), length)));
    const std::string schema = (QCoreApplication::applicationDirPath() + QStringLiteral("/job3.xsd")).toStdString();
    qmtest::CommandResult lint = qmtest::run("xmllint --noout --schema '" + schema + "' '" + savedPath + "' 2>&1");
    EXPECT_EQ(0, lint.exitCode) << lint.out;
    const std::string saved = qmtest::readFile(savedPath);
    EXPECT_NE(std::string::npos, saved.find("Tom &amp; Jerry &lt;live&gt;")) << saved;
    EXPECT_NE(std::string::npos, saved.find("caf\xc3\xa9"));
    EXPECT_NE(std::string::npos, saved.find("/media/shows/tom &amp; jerry.avi"));
    EXPECT_NE(std::string::npos, saved.find("MPAA:G"));

    // Reloaded by the engine, the job holds the typed texts.
    IQN_Job* reloaded = nullptr;
    ASSERT_EQ(0u, engine->loadJob(&reloaded, savedPath.c_str()));
    IFK_Properties* info = nullptr;
    ASSERT_EQ(0u, engine->createProperties(&info));
    reloaded->getClipInformation(info);
    EXPECT_STREQ(kTitle, info->getStringDefault("title", ""));
    info->Release();
    reloaded->Release();

    // Every page: the five broadcast methods, the three advanced dialogs.
    window.setCurrentWidget(io);
    const QStringList all = {QStringLiteral("rtp"), QStringLiteral("pushServerAccountBased"),
                             QStringLiteral("pushServerPasswordOnly"), QStringLiteral("pushServerMulticast"),
                             QStringLiteral("pullServer")};
    io->setPossibleOutputs(true, true);
    io->setBroadcastMethods(all);
    io->hasBroadcastOutput(true);
    for (int i = 0; i < all.size(); ++i) {
        io->broadcastMethodComboBox->setCurrentIndex(i);
        io->broadcastMethodSelected();
        shoot(&window, QStringLiteral("io-%1.png").arg(all[i]));
    }
    QN_AdvBroadcastSettings* dialog = io->advancedSettingsDialog();
    for (int i = 1; i <= 3; ++i) {
        io->broadcastMethodComboBox->setCurrentIndex(i);
        io->broadcastMethodSelected();
        bool shown = false;
        QTimer::singleShot(0, dialog, [&, i] {
            QTest::qWaitForWindowExposed(dialog, 5000);
            shoot(dialog, QStringLiteral("advanced-%1.png").arg(all[i]));
            shown = true;
            dialog->buttonCancel->click();
        });
        dialog->exec(all[i]);
        EXPECT_TRUE(shown) << all[i].toStdString();
    }
    window.setCurrentWidget(filters);
    filters->inputSizeChanged(QSize(720, 576));
    shoot(&window, QStringLiteral("filters.png"));
    window.setCurrentWidget(metadataPage);
    for (const char* kind : {"standardLong", "standardShort", "bexamedia", "none"}) {
        clipInfo->setMetadataType(QString::fromLatin1(kind));
        shoot(&window, QStringLiteral("clipinfo-%1.png").arg(QString::fromLatin1(kind)));
    }
    for (const char* kind : {"standard", "standardMR", "bexamedia", "none"}) {
        exportSettings->setExportSettingsType(QString::fromLatin1(kind));
        shoot(&window, QStringLiteral("export-%1.png").arg(QString::fromLatin1(kind)));
    }

    window.hide();
    job->Release();
    engine->Release();
    QCoreApplication::removeTranslator(&catalogue);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The operator's own settings stay out of the run.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    return RUN_ALL_TESTS();
}
