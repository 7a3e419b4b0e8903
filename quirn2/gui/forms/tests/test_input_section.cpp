// Input section of the input/output tab: the input bag, capture devices,
// driver dialog menus, output names and the signals.
#include "QN_GuiTestSupport.h"
#include "QN_InputOutputForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Keys = std::vector<std::string>;

class InputSection : public testing::Test
{
protected:
    void SetUp() override
    {
        form.setVideoCaptureDevices({QStringLiteral("Camera A"), QStringLiteral("Camera B")});
        form.setAudioCaptureDevices({QStringLiteral("Mic A"), QStringLiteral("Mic B")});
    }
    QN_InputOutputForm form;
};

TEST_F(InputSection, ConstructionEmitsNothingAndWithoutBagOnlyCaptureEmits)
{
    QSignalSpy visible(&form, &QN_InputOutputForm::valueChanged);
    QSignalSpy nonVisible(&form, &QN_InputOutputForm::nonVisibleValueChanged);
    QN_InputOutputForm fresh;
    EXPECT_TRUE(fresh.hasFileInput());
    EXPECT_FALSE(fresh.rangeCheckBox->isChecked());
    EXPECT_EQ(nullptr, fresh.inputProps());

    QSignalSpy freshVisible(&fresh, &QN_InputOutputForm::valueChanged);
    QSignalSpy freshNonVisible(&fresh, &QN_InputOutputForm::nonVisibleValueChanged);
    fresh.inputFileChanged();
    fresh.durationCheckBox->setChecked(true);
    fresh.durationLineEdit->setText(QStringLiteral("5"));
    EXPECT_EQ(0, freshVisible.count());
    EXPECT_EQ(0, freshNonVisible.count());
    fresh.inputIsFile(false);  // the switch to capture emits even without a bag
    EXPECT_GE(freshVisible.count(), 1);
    EXPECT_EQ(0, freshNonVisible.count());
}

TEST_F(InputSection, FileInputWritesExactlyItsKeys)
{
    TestBag bag;
    bag->setDouble("startTime", 10.0);
    bag->setString("fileName", "/media/clip.avi");
    form.setMaxDuration(3600000);
    form.setFileInputProps(bag);
    EXPECT_TRUE(form.rangeCheckBox->isChecked());
    EXPECT_EQ(QStringLiteral("10.000"), form.fromLineEdit->text());
    EXPECT_TRUE(form.toLineEdit->text().isEmpty());

    bag->setString("videoDeviceID", "1");  // foreign keys written by others
    bag->setInt("somethingElse", 4);
    ASSERT_EQ(bag.get(), form.inputProps());
    EXPECT_EQ((Keys{"fileName", "startTime"}), bagKeys(bag));
    EXPECT_EQ("/media/clip.avi", bag.text("fileName"));
    EXPECT_DOUBLE_EQ(10.0, bag->getDoubleDefault("startTime", -1));
}

TEST_F(InputSection, FileInputWithoutRangeOrNameStillWritesTheName)
{
    TestBag bag;
    bag->setDouble("startTime", 0.0);
    form.setFileInputProps(bag);
    EXPECT_FALSE(form.rangeCheckBox->isChecked());
    EXPECT_TRUE(form.fromLineEdit->text().isEmpty());
    form.inputProps();
    EXPECT_EQ((Keys{"fileName"}), bagKeys(bag));
    EXPECT_EQ("", bag.text("fileName"));
}

TEST_F(InputSection, CaptureInputWritesDevicesThenDurationAndSize)
{
    TestBag bag;
    bag->setString("videoDeviceID", "1");
    bag->setString("audioDeviceID", "0");
    bag->setDouble("duration", 90.0);
    bag->setInt("videoDeviceWidth", 320);
    bag->setInt("videoDeviceHeight", 240);
    bag->setString("fileName", "/media/old.avi");
    form.setCaptureInputProps(bag);
    EXPECT_FALSE(form.hasFileInput());
    EXPECT_EQ(2, form.videoDeviceComboBox->currentIndex());
    EXPECT_EQ(1, form.audioDeviceComboBox->currentIndex());
    EXPECT_EQ(QStringLiteral("1:30.000"), form.durationLineEdit->text());
    form.inputProps();
    EXPECT_EQ((Keys{"audioDeviceID", "videoDeviceID", "duration", "videoDeviceWidth", "videoDeviceHeight"}),
              bagKeys(bag));
    EXPECT_EQ("0", bag.text("audioDeviceID"));
    EXPECT_EQ("1", bag.text("videoDeviceID"));
    EXPECT_DOUBLE_EQ(90.0, bag->getDoubleDefault("duration", 0));
    EXPECT_EQ(320, bag->getIntDefault("videoDeviceWidth", 0));

    // Duration only when checked and not empty; size dropped by another
    // video device.
    form.durationLineEdit->clear();
    form.videoDeviceComboBox->setCurrentIndex(1);
    form.videoCaptureDeviceChanged();
    form.inputProps();
    EXPECT_EQ((Keys{"audioDeviceID", "videoDeviceID"}), bagKeys(bag));
}

TEST_F(InputSection, DeviceIdentifiersChooseEntries)
{
    const struct {
        const char* id;  // null: key absent
        int entry;
    } cases[] = {{"1", 2}, {"", 1}, {"-1", 0}, {nullptr, 0}, {" +1", 2}, {"Camera B", 2}, {"7", -2}};
    for (const auto& c : cases) {
        form.videoDeviceComboBox->setCurrentIndex(1);
        TestBag bag;
        if (c.id)
            bag->setString("videoDeviceID", c.id);
        form.setCaptureInputProps(bag);
        int expected = c.entry == -2 ? 1 : c.entry;  // an index outside the list keeps the entry
        EXPECT_EQ(expected, form.videoDeviceComboBox->currentIndex()) << (c.id ? c.id : "absent");
        EXPECT_EQ(3, form.videoDeviceComboBox->count());
        form.inputProps();
        EXPECT_EQ(std::to_string(expected - 1), bag.text("videoDeviceID"));
    }
}

TEST_F(InputSection, UnknownDeviceNameIsKeptAndNoEntryRenamed)
{
    TestBag bag;
    bag->setString("videoDeviceID", "Studio Camera");
    form.setCaptureInputProps(bag);
    ASSERT_EQ(4, form.videoDeviceComboBox->count());
    EXPECT_EQ(QStringLiteral("None"), form.videoDeviceComboBox->itemText(0));
    EXPECT_EQ(QStringLiteral("Camera A"), form.videoDeviceComboBox->itemText(1));
    EXPECT_EQ(QStringLiteral("Camera B"), form.videoDeviceComboBox->itemText(2));
    EXPECT_TRUE(form.videoDeviceComboBox->currentText().contains(QStringLiteral("Studio Camera")));
    EXPECT_TRUE(form.videoDeviceComboBox->currentText().contains(QStringLiteral("unavailable")));
    form.inputProps();
    EXPECT_EQ("Studio Camera", bag.text("videoDeviceID"));

    // The operator picks another device: its index is written.
    form.videoDeviceComboBox->setCurrentIndex(1);
    form.videoCaptureDeviceChanged();
    form.inputProps();
    EXPECT_EQ("0", bag.text("videoDeviceID"));

    // The next job's fill drops the stand-in entry.
    TestBag next;
    next->setString("videoDeviceID", "0");
    form.setCaptureInputProps(next);
    EXPECT_EQ(3, form.videoDeviceComboBox->count());
}

TEST_F(InputSection, LoadedCaptureSizeSurvivesTheSwitchAndDiesWithAnotherDevice)
{
    TestBag bag;
    bag->setString("videoDeviceID", "0");
    bag->setInt("videoDeviceWidth", 320);
    bag->setInt("videoDeviceHeight", 240);
    form.setCaptureInputProps(bag);
    form.inputProps();
    EXPECT_EQ(240, bag->getIntDefault("videoDeviceHeight", 0));

    QSignalSpy visible(&form, &QN_InputOutputForm::valueChanged);
    form.videoDeviceComboBox->setCurrentIndex(1);  // the same device again
    form.videoCaptureDeviceChanged();
    EXPECT_EQ(0, visible.count());
    form.inputProps();
    EXPECT_EQ(320, bag->getIntDefault("videoDeviceWidth", 0));

    form.videoDeviceComboBox->setCurrentIndex(2);
    form.videoCaptureDeviceChanged();
    EXPECT_EQ(1, visible.count());
    form.inputProps();
    EXPECT_EQ((Keys{"audioDeviceID", "videoDeviceID"}), bagKeys(bag));
}

TEST_F(InputSection, DriverDialogMenusInNameOrderCarryTheirNumbers)
{
    QMap<QString, int> dialogs;
    dialogs[QStringLiteral("Video Source")] = 3;
    dialogs[QStringLiteral("Video Format")] = 1;
    form.setVideoDeviceDialogs(dialogs);
    QMenu* menu = form.videoSettingsPushButton->menu();
    ASSERT_NE(nullptr, menu);
    ASSERT_EQ(2, menu->actions().size());
    EXPECT_EQ(QStringLiteral("Video Format"), menu->actions()[0]->text());
    EXPECT_EQ(QStringLiteral("Video Source"), menu->actions()[1]->text());
    QSignalSpy selected(&form, &QN_InputOutputForm::videoDialogSelected);
    menu->actions()[1]->trigger();
    ASSERT_EQ(1, selected.count());
    EXPECT_EQ(3, selected.at(0).at(0).toInt());

    // Picking another audio device takes the menus off both buttons; an
    // empty map leaves a button without menu.
    form.setAudioDeviceDialogs(dialogs);
    form.audioDeviceComboBox->setCurrentIndex(2);
    form.audioCaptureDeviceChanged();
    EXPECT_EQ(nullptr, form.videoSettingsPushButton->menu());
    EXPECT_EQ(nullptr, form.audioSettingsPushButton->menu());
    form.setVideoDeviceDialogs(dialogs);
    form.setVideoDeviceDialogs({});
    EXPECT_EQ(nullptr, form.videoSettingsPushButton->menu());
}

TEST(OutputName, DerivedFromTheInputName)
{
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"/media/clip.avi", "/media/clip.3gp"}, {"clip.tar.gz", "clip.tar.3gp"}, {"clip", "clip.3gp"},
        {"/media/clip.3gp", "/media/clip-1.3gp"}, {"/media/my clip.", "/media/my clip..3gp"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString::fromLatin1(c.output),
                  QN_OutputNameFromInput(QString::fromLatin1(c.input), QStringLiteral("3gp")))
            << c.input;
}

TEST_F(InputSection, InputFileNameGivesOutputNameWhileFileOutputIsChecked)
{
    TestBag bag;
    form.setFileInputProps(bag);
    QSignalSpy visible(&form, &QN_InputOutputForm::valueChanged);
    form.inputFilenameLineEdit->setText(QStringLiteral("/media/clip.avi"));
    QTest::keyClick(form.inputFilenameLineEdit, Qt::Key_Return);
    EXPECT_EQ(QStringLiteral("/media/clip.3gp"), form.outputFilenameLineEdit->text());
    EXPECT_EQ(1, visible.count());
    form.hasFileOutput(false);
    form.setInputFile(QStringLiteral("/media/other.avi"));
    EXPECT_EQ(QStringLiteral("/media/clip.3gp"), form.outputFilenameLineEdit->text());
}

TEST_F(InputSection, SelectInputFileUsesAndUpdatesTheStoredFolder)
{
    QTemporaryDir folder;
    QN_OpenSettings()->setValue(QStringLiteral(QN_KEY_OPEN_INPUT_FILE), folder.path());
    ScriptedPrompter prompter;
    prompter.answers = {folder.path() + QStringLiteral("/in/clip.mov")};
    form.rangeCheckBox->setChecked(true);
    form.fromLineEdit->setText(QStringLiteral("5"));
    form.selectInputFile();
    ASSERT_EQ(1u, prompter.calls.size());
    EXPECT_EQ(QStringLiteral("open file dialog"), prompter.calls[0].objectName);
    EXPECT_EQ(QStringLiteral("Choose an input file"), prompter.calls[0].caption);
    EXPECT_EQ(folder.path(), prompter.calls[0].start);
    EXPECT_TRUE(prompter.calls[0].filter.startsWith(QStringLiteral("All Media Files (*.avi")));
    EXPECT_EQ(folder.path() + QStringLiteral("/in/clip.mov"), form.inputFilenameLineEdit->text());
    EXPECT_EQ(folder.path() + QStringLiteral("/in"),
              QN_OpenSettings()->value(QStringLiteral(QN_KEY_OPEN_INPUT_FILE)).toString());
    EXPECT_TRUE(form.rangeCheckBox->isChecked());
    EXPECT_TRUE(form.fromLineEdit->text().isEmpty());

    // Capture only: the dialog opens without switching; cancelling changes
    // nothing. A missing stored folder starts the dialog without one.
    QN_OpenSettings()->setValue(QStringLiteral(QN_KEY_OPEN_INPUT_FILE), folder.path() + QStringLiteral("/gone"));
    form.setPossibleInputs(false, true);
    EXPECT_FALSE(form.hasFileInput());
    EXPECT_FALSE(form.inputIsFileRadioButton->isEnabled());
    form.selectInputFile();
    ASSERT_EQ(2u, prompter.calls.size());
    EXPECT_TRUE(prompter.calls[1].start.isNull());
    EXPECT_FALSE(form.hasFileInput());
    EXPECT_EQ(folder.path() + QStringLiteral("/in/clip.mov"), form.inputFilenameLineEdit->text());
}

TEST_F(InputSection, ResetKeepsTheBags)
{
    TestBag bag;
    bag->setString("videoDeviceID", "1");
    form.setCaptureInputProps(bag);
    form.outputFilenameLineEdit->setText(QStringLiteral("x.3gp"));
    form.reset();
    EXPECT_TRUE(form.hasFileInput());
    EXPECT_TRUE(form.outputFilenameLineEdit->text().isEmpty());
    EXPECT_EQ(0, form.videoDeviceComboBox->currentIndex());
    EXPECT_EQ(bag.get(), form.inputProps());
    EXPECT_EQ((Keys{"fileName"}), bagKeys(bag));
}

TEST_F(InputSection, DurationEditsAreNonVisible)
{
    TestBag bag;
    form.setCaptureInputProps(bag);
    QSignalSpy nonVisible(&form, &QN_InputOutputForm::nonVisibleValueChanged);
    form.durationCheckBox->setChecked(true);
    QTest::keyClicks(form.durationLineEdit, QStringLiteral("1:x30"));  // x is refused
    EXPECT_EQ(QStringLiteral("1:30"), form.durationLineEdit->text());
    EXPECT_EQ(5, nonVisible.count());
    form.inputProps();
    EXPECT_DOUBLE_EQ(90.0, bag->getDoubleDefault("duration", 0));
}

}  // namespace
