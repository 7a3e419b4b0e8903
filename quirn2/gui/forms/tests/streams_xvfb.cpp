// The streams tab on a real X server with the multi-rate default job: an
// operator types a target bit rate, adds an audience with "+", saves it as
// a template, and the job is saved and validated. Both panels are
// photographed for every codec of the export type into build/test-out/gui.
// The in-place rename is driven with keys and clicks on the shown window,
// so the editor loses the focus the way it does for an operator; the arrow
// images of the two middle buttons are checked on the screenshots.
#include "CQN_EncoderCapabilities.h"
#include "CQN_ExportTypeList.h"
#include "IQN_Engine.h"
#include "QM_TestSupport.h"
#include "QN_GuiTestSupport.h"
#include "QN_StreamsForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>

namespace {

QString outDir()
{
    return QStringLiteral(QN_GUI_TEST_OUT_DIR);
}

QImage shoot(QWidget* widget, const QString& name)
{
    QApplication::processEvents();
    QPixmap picture = widget->grab();
    EXPECT_FALSE(picture.isNull()) << name.toStdString();
    EXPECT_TRUE(picture.save(outDir() + QStringLiteral("/") + name)) << name.toStdString();
    return picture.toImage();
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

// The critical boxes are recorded instead of shown (a modal box would wait
// for an operator).
class RecordingPrompter : public QN_Prompter
{
public:
    RecordingPrompter() { QN_Prompter::setInstance(this); }
    ~RecordingPrompter() override { QN_Prompter::setInstance(nullptr); }
    void warning(QWidget*, const QString& caption, const QString& text) override { calls << caption + "|" + text; }
    void critical(QWidget*, const QString& caption, const QString& text) override { calls << caption + "|" + text; }
    QStringList calls;
};

// The shape of an arrow image inside a screenshot: the rows of the icon's
// blue pixels, top to bottom, each as its pixel count.
QList<int> arrowRows(const QImage& shot, const QRect& area)
{
    QList<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int n = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() > c.red() + 60 && c.blue() > c.green() + 40)
                ++n;
        }
        if (n > 0)
            rows << n;
    }
    return rows;
}

class StreamsOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(outDir());
        if (catalogue.load(QStringLiteral("DynUi_en"), QCoreApplication::applicationDirPath()))
            QCoreApplication::installTranslator(&catalogue);
        ASSERT_EQ(0u, QN_CreateEngine(&engine));
        const std::string jobPath =
            (QCoreApplication::applicationDirPath() + QStringLiteral("/defaults/3gppr6_multirate.xml")).toStdString();
        ASSERT_EQ(0u, engine->loadJob(&job, jobPath.c_str()));
        ASSERT_EQ(0u, engine->getExportTypes(&types));
        type = types->findByIdentifier("3gppv6mr");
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
        form = std::make_unique<QN_StreamsForm>();
        form->setDataPathsForTesting(QCoreApplication::applicationDirPath() + QStringLiteral("/job3.xsd"),
                                     templates.path());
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 10000));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 10000));
    }

    void TearDown() override
    {
        if (form) {
            form->hide();
            form->destroy();
        }
        form.reset();
        if (job)
            job->Release();
        if (engine)
            engine->Release();
        QCoreApplication::removeTranslator(&catalogue);
    }

    QTreeWidgetItem* jobItem(const QString& name) const
    {
        return form->jobAudiencesListView->findItems(name, Qt::MatchExactly).value(0);
    }

    void clickItem(QTreeWidgetItem* item)
    {
        QN_ListView* list = form->jobAudiencesListView;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        QTest::qWait(20);
    }

    // The open rename editor of the job list, or null.
    QLineEdit* renameEditor() const
    {
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return editor && form->jobAudiencesListView->isAncestorOf(editor) ? editor : nullptr;
    }

    // Opens the rename editor of a job audience with F2, as the operator does.
    void startRename(QTreeWidgetItem* item)
    {
        clickItem(item);
        ASSERT_TRUE(form->jobAudiencesListView->hasFocus());
        QTest::keyClick(form->jobAudiencesListView, Qt::Key_F2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return renameEditor() != nullptr; }, 2000));
        EXPECT_TRUE(form->jobAudiencesListView->isRenaming());
    }

    // Replaces a field's text by typing, then leaves it by clicking another
    // widget.
    void typeAndLeave(QLineEdit* field, const QString& text, QWidget* next)
    {
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_TRUE(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::mouseClick(next, Qt::LeftButton);
        QTest::qWait(20);
        EXPECT_FALSE(field->hasFocus());
    }

    QTranslator catalogue;
    IQN_Engine* engine = nullptr;
    IQN_Job* job = nullptr;
    CQN_ExportTypeList* types = nullptr;
    const CQN_ExportTypeDescriptor* type = nullptr;
    QTemporaryDir templates;
    TestBag work, audience, audio, video, encoding;
    RecordingPrompter prompter;
    std::unique_ptr<QN_StreamsForm> form;
};

TEST_F(StreamsOnX, EditSaveAndPhotograph)
{
    // A new target bit rate typed into the field.
    form->totalBitrateLineEdit->setFocus();
    form->totalBitrateLineEdit->selectAll();
    QTest::keyClicks(form->totalBitrateLineEdit, QStringLiteral("300"));
    QTest::keyClick(form->totalBitrateLineEdit, Qt::Key_Return);
    EXPECT_EQ(QStringLiteral("300 kbps"), form->jobAudiencesListView->topLevelItem(0)->text(1));
    const QImage overview = shoot(form.get(), QStringLiteral("streams.png"));

    // The down arrow of the enabled "Save as template" button points down
    // on the screenshot.
    ASSERT_TRUE(form->saveAudienceAsTemplateButton->isEnabled());
    const QRect saveArea(form->saveAudienceAsTemplateButton->mapTo(form.get(), QPoint(0, 0)),
                         form->saveAudienceAsTemplateButton->size());
    const QList<int> down = arrowRows(overview, saveArea);
    ASSERT_GE(down.size(), 10) << "no arrow on the save button";
    EXPECT_GT(down.first(), down.last());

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

    // The template is selected: the up arrow of "Add to job" points up.
    ASSERT_TRUE(form->addAudienceToJobButton->isEnabled());
    const QImage withTemplate = shoot(form.get(), QStringLiteral("streams-template.png"));
    const QRect addArea(form->addAudienceToJobButton->mapTo(form.get(), QPoint(0, 0)),
                        form->addAudienceToJobButton->size());
    const QList<int> up = arrowRows(withTemplate, addArea);
    ASSERT_GE(up.size(), 10) << "no arrow on the add button";
    EXPECT_LT(up.first(), up.last());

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
    // A long codec page is spread over inner tabs, each no taller than
    // the page's stack gives it: nothing scrolls.
    auto* pages = form->videoEncoderGroupBox->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(nullptr, pages);
    for (const QString& codec : texts(type->getVideoCodecs())) {
        chooseCodec(form->videoEncoderGroupBox, codec);
        QCoreApplication::processEvents();
        EXPECT_EQ(nullptr, pages->currentWidget()->findChild<QScrollArea*>()) << codec.toStdString();
        EXPECT_LE(pages->currentWidget()->minimumSizeHint().height(), pages->height()) << codec.toStdString();
        shoot(form.get(), QStringLiteral("streams-video-%1.png").arg(codec));
    }
    for (const QString& codec : texts(type->getAudioCodecs())) {
        chooseCodec(form->audioEncoderGroupBox, codec);
        shoot(form.get(), QStringLiteral("streams-audio-%1.png").arg(codec));
    }
}

// A rename left without Return (Escape, a click on a bit-rate field, a
// click on another audience) keeps the old name and must not leave the
// bit-rate fields dead: target and maximum edits act afterwards.
TEST_F(StreamsOnX, CancelledRenameKeepsTheBitRateFieldsWorking)
{
    QN_ListView* list = form->jobAudiencesListView;
    QTest::mouseClick(form->newJobAudienceButton, Qt::LeftButton);
    ASSERT_EQ(2, list->topLevelItemCount());
    const QString original = QStringLiteral("default 3GPP release 6");
    QTest::mouseClick(form->vbrRadioButton, Qt::LeftButton);
    ASSERT_TRUE(form->maxBitrateLineEdit->isEnabled());

    struct Way {
        const char* name;
        std::function<void()> leave;
    };
    const Way ways[] = {
        {"Escape", [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"click on the target field", [&] { QTest::mouseClick(form->totalBitrateLineEdit, Qt::LeftButton); }},
        {"click on the other audience", [&] { clickItem(jobItem(QStringLiteral("Audience 1"))); }},
    };
    int target = 300;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        startRename(jobItem(original));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Renamed"));
        way.leave();
        ASSERT_TRUE(QTest::qWaitFor([&] { return renameEditor() == nullptr; }, 2000));
        EXPECT_FALSE(list->isRenaming());
        ASSERT_NE(nullptr, jobItem(original));
        EXPECT_EQ(nullptr, jobItem(QStringLiteral("Renamed")));

        // The target typed and left by a click acts on the audience.
        clickItem(jobItem(original));
        target += 10;
        typeAndLeave(form->totalBitrateLineEdit, QString::number(target), form->maxBitrateLineEdit);
        EXPECT_EQ(QStringLiteral("%1 kbps").arg(target), jobItem(original)->text(1));
        // A maximum below the target, confirmed with Return, lowers it.
        form->maxBitrateLineEdit->selectAll();
        QTest::keyClicks(form->maxBitrateLineEdit, QString::number(target - 5));
        QTest::keyClick(form->maxBitrateLineEdit, Qt::Key_Return);
        EXPECT_EQ(QString::number(target - 5), form->totalBitrateLineEdit->text());
        EXPECT_EQ(QStringLiteral("%1 kbps").arg(target - 5), jobItem(original)->text(1));
    }
    EXPECT_TRUE(prompter.calls.isEmpty()) << prompter.calls.join(QStringLiteral("; ")).toStdString();
}

// A rename to another audience's name, confirmed with Return: the message,
// the old name back and the editor open again; Escape then leaves it.
TEST_F(StreamsOnX, RenameCollisionReopensTheEditor)
{
    QN_ListView* list = form->jobAudiencesListView;
    QTest::mouseClick(form->newJobAudienceButton, Qt::LeftButton);
    ASSERT_EQ(2, list->topLevelItemCount());
    startRename(jobItem(QStringLiteral("Audience 1")));
    QLineEdit* editor = renameEditor();
    ASSERT_NE(nullptr, editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("default 3GPP release 6"));
    QTest::keyClick(editor, Qt::Key_Return);  // the view commits on a queued call
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.calls.isEmpty(); }, 2000));
    ASSERT_EQ(1, prompter.calls.size());
    EXPECT_EQ(QStringLiteral("Change audience name|An audience by that name already exists.\n"
                             "Please specify a different name."),
              prompter.calls.first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return renameEditor() != nullptr; }, 2000)) << "the editor did not reopen";
    EXPECT_TRUE(list->isRenaming());
    EXPECT_EQ(QStringLiteral("Audience 1"), renameEditor()->text());
    ASSERT_NE(nullptr, jobItem(QStringLiteral("Audience 1")));

    // The editor's own context menu takes the focus for a while: the rename
    // stays open.
    QLineEdit* reopened = renameEditor();
    QTimer::singleShot(300, [] {
        if (QWidget* menu = QApplication::activePopupWidget())
            menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), reopened->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(reopened, &menuEvent);
    QTest::qWait(50);
    EXPECT_EQ(reopened, renameEditor());
    EXPECT_TRUE(list->isRenaming());

    QTest::keyClick(renameEditor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return renameEditor() == nullptr; }, 2000));
    EXPECT_FALSE(list->isRenaming());

    // A rename to a free name, confirmed with Return, is taken.
    startRename(jobItem(QStringLiteral("Audience 1")));
    renameEditor()->selectAll();
    QTest::keyClicks(renameEditor(), QStringLiteral("Mobile"));
    QTest::keyClick(renameEditor(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return renameEditor() == nullptr; }, 2000));
    EXPECT_FALSE(list->isRenaming());
    EXPECT_NE(nullptr, jobItem(QStringLiteral("Mobile")));
    EXPECT_EQ(nullptr, jobItem(QStringLiteral("Audience 1")));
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
