// The streams tab on a real X server with the multi-rate default job: an
// operator types a target bit rate, adds an audience with "+", saves it as
// a template, and the job is saved and validated. Both panels are
// photographed for every codec of the export type into build/test-out/gui.
#include "CQN_EncoderCapabilities.h"
#include "CQN_ExportTypeList.h"
#include "IQN_Engine.h"
#include "QM_TestSupport.h"
#include "QN_GuiTestSupport.h"
#include "QN_StreamsForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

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

QStringList texts(const UT_Vector* list)
{
    QStringList out;
    for (int i = 0; i < list->size(); ++i)
        out << QString::fromUtf8(static_cast<const char*>(list->getAt(i)));
    return out;
}

// Chooses a codec in a panel's Selection as the operator does.
void chooseCodec(QGroupBox* panel, const QString& codec)
{
    auto* combo = panel->findChild<QComboBox*>(QStringLiteral("Selection"));
    ASSERT_NE(nullptr, combo);
    auto* stack = panel->findChild<QStackedWidget*>();
    ASSERT_NE(nullptr, stack);
    for (int i = 0; i < combo->count(); ++i) {
        combo->setCurrentIndex(i);
        emit combo->activated(i);
        if (stack->currentWidget()->objectName() == codec)
            return;
    }
    FAIL() << "no entry for " << codec.toStdString();
}

TEST(StreamsOnX, EditSaveAndPhotograph)
{
    QDir().mkpath(outDir());
    QTranslator catalogue;
    if (catalogue.load(QStringLiteral("DynUi_en"), QCoreApplication::applicationDirPath()))
        QCoreApplication::installTranslator(&catalogue);

    IQN_Engine* engine = nullptr;
    ASSERT_EQ(0u, QN_CreateEngine(&engine));
    const std::string jobPath =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/defaults/3gppr6_multirate.xml")).toStdString();
    IQN_Job* job = nullptr;
    ASSERT_EQ(0u, engine->loadJob(&job, jobPath.c_str()));
    CQN_ExportTypeList* types = nullptr;
    ASSERT_EQ(0u, engine->getExportTypes(&types));
    const CQN_ExportTypeDescriptor* type = types->findByIdentifier("3gppv6mr");
    ASSERT_NE(nullptr, type);
    CQN_EncoderCapabilities* table = nullptr;
    ASSERT_EQ(0u, engine->getEncoderCapabilities(&table));
    QList<QN_AudioCapability> capabilities;
    for (int i = 0; i < table->getEntries()->size(); ++i) {
        auto* row = static_cast<const CQN_EncoderCapability*>(table->getEntries()->getAt(i));
        QN_AudioCapability c{row->getMode(), row->getChannels(), row->getBitRate(), {}};
        for (int r = 0; r < row->getSampleRates()->size(); ++r)
            c.sampleRates << QString::asprintf("%.3f", *static_cast<const double*>(row->getSampleRates()->getAt(r)));
        capabilities << c;
    }

    QTemporaryDir templates;
    auto* form = new QN_StreamsForm;
    form->setDataPathsForTesting(QCoreApplication::applicationDirPath() + QStringLiteral("/job3.xsd"), templates.path());
    TestBag work, audience, audio, video, encoding;
    form->setAudioCapabilities(capabilities);
    form->setPermanentProps(work, audience, audio, video);
    form->setMaxJobAudiences(type->getMaxAudiences());
    form->setCodecs(texts(type->getAudioCodecs()), texts(type->getVideoCodecs()));
    form->setJob(job, QString::fromUtf8(type->getFamily()));
    job->getEncodingParameters(encoding);
    form->setEncodingProps(encoding);
    form->announceJobAudiences();
    form->resize(1180, 900);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 10000));
    form->activateWindow();

    // A new target bit rate typed into the field.
    form->totalBitrateLineEdit->setFocus();
    form->totalBitrateLineEdit->selectAll();
    QTest::keyClicks(form->totalBitrateLineEdit, QStringLiteral("300"));
    QTest::keyClick(form->totalBitrateLineEdit, Qt::Key_Return);
    EXPECT_EQ(QStringLiteral("300 kbps"), form->jobAudiencesListView->topLevelItem(0)->text(1));
    shoot(form, QStringLiteral("streams.png"));

    // "+" adds an audience; it is saved as a template from the job list.
    QTest::mouseClick(form->newJobAudienceButton, Qt::LeftButton);
    ASSERT_EQ(2, form->jobAudiencesListView->topLevelItemCount());
    form->jobAudiencesListView->setFocus();
    QTest::mouseClick(form->saveAudienceAsTemplateButton, Qt::LeftButton);
    EXPECT_EQ(1, form->templateAudiencesListView->topLevelItemCount());
    const QStringList written = QDir(templates.path() + QStringLiteral("/3gppr6")).entryList(QDir::Files);
    ASSERT_EQ(1, written.size());
    const std::string schema = (QCoreApplication::applicationDirPath() + QStringLiteral("/job3.xsd")).toStdString();
    const std::string templatePath = (templates.path() + QStringLiteral("/3gppr6/") + written.first()).toStdString();
    qmtest::CommandResult lint = qmtest::run("xmllint --noout --schema '" + schema + "' '" + templatePath + "' 2>&1");
    EXPECT_EQ(0, lint.exitCode) << lint.out;

    // The job as the main window collects and saves it.
    QTreeWidgetItem* first = form->jobAudiencesListView->topLevelItem(0);
    form->jobAudiencesListView->setCurrentItem(first);
    first->setSelected(true);
    form->showAudience(first, true);
    job->setEncodingParameters(form->encodingProps());
    form->commitAudience();
    uint32_t length = 0;
    job->save(0, nullptr, &length);
    std::vector<char> text(length);
    ASSERT_EQ(0u, job->save(length, text.data(), &length));
    const std::string savedPath = (outDir() + QStringLiteral("/streams-edited.xml")).toStdString();
    ASSERT_TRUE(qmtest::writeFile(savedPath, std::string(text.data(), length)));
    lint = qmtest::run("xmllint --noout --schema '" + schema + "' '" + savedPath + "' 2>&1");
    EXPECT_EQ(0, lint.exitCode) << lint.out;

    // Every codec of the export type, in each panel.
    for (const QString& codec : texts(type->getVideoCodecs())) {
        chooseCodec(form->videoEncoderGroupBox, codec);
        shoot(form, QStringLiteral("streams-video-%1.png").arg(codec));
    }
    for (const QString& codec : texts(type->getAudioCodecs())) {
        chooseCodec(form->audioEncoderGroupBox, codec);
        shoot(form, QStringLiteral("streams-audio-%1.png").arg(codec));
    }

    form->hide();
    form->destroy();
    delete form;
    job->Release();
    engine->Release();
    QCoreApplication::removeTranslator(&catalogue);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    return RUN_ALL_TESTS();
}
