// The filters tab: aspect ratio, presets, crop limits, input size reports,
// linked gamma, the enable keys and the audio pair.
#include "QN_FiltersForm.h"
#include "QN_GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <string>
#include <vector>

namespace {

class Filters : public testing::Test
{
protected:
    void SetUp() override
    {
        form.setVideoFiltersProps(video);
        form.setAudioFiltersProps(audio);
    }
    QN_FiltersForm form;
    TestBag video;
    TestBag audio;
};

TEST_F(Filters, AspectRatioDrivesTheOtherSide)
{
    form.inputSizeChanged(QSize(720, 576));
    form.scaleGroupBox->setChecked(true);
    form.ratioCheckBox->setChecked(true);
    const struct {
        QSpinBox* box;
        int value;
        int width;
        int height;
    } cases[] = {{form.widthSpinBox, 352, 352, 280}, {form.heightSpinBox, 240, 300, 240}, {form.widthSpinBox, 32, 40, 32}};
    for (const auto& c : cases) {
        QSignalSpy changed(&form, &QN_FiltersForm::valueChanged);
        c.box->setValue(c.value);
        EXPECT_EQ(c.width, form.widthSpinBox->value()) << c.value;
        EXPECT_EQ(c.height, form.heightSpinBox->value()) << c.value;
        EXPECT_EQ(c.width, video->getIntDefault("resizeWidth", 0));
        EXPECT_EQ(c.height, video->getIntDefault("resizeHeight", 0));
        EXPECT_EQ(1, video->getBoolDefault("enableResize", 0));
        EXPECT_EQ(1, changed.count());
    }
    form.ratioCheckBox->setChecked(false);
    form.widthSpinBox->setValue(35);
    EXPECT_EQ(32, form.widthSpinBox->value());
    EXPECT_EQ(32, video->getIntDefault("resizeWidth", 0));
}

// Ticked, the other side follows the shape the input shows (its pixels'
// shape, the picture upright), which is the shape the job keeps; a pixel
// shape of no sense is square. A later report of the same size in another
// shape is taken too.
TEST_F(Filters, AspectRatioIsTheShapeShown)
{
    const struct {
        int width, height, num, den;
        bool byHeight;
        int typed, shownWidth, shownHeight;
    } cases[] = {
        {720, 576, 64, 45, false, 256, 256, 144},  // 16:9 stored as 5:4
        {720, 576, 64, 45, true, 144, 256, 144},
        {720, 576, 64, 45, false, 32, 56, 32},     // 18 rows is below the least height
        {576, 720, 45, 64, false, 288, 288, 512},  // the same turned upright
        {720, 480, 10, 11, false, 352, 352, 256},
        {720, 576, 0, 1, false, 352, 352, 280},   // no sense: square
        {720, 576, -4, 3, true, 240, 300, 240},
        {720, 576, 1, 1, false, 352, 352, 280},
    };
    form.scaleGroupBox->setChecked(true);
    form.ratioCheckBox->setChecked(true);
    for (const auto& c : cases) {
        form.setInputPixelAspect(c.num, c.den);
        form.inputSizeChanged(QSize(c.width, c.height));
        QSpinBox* typed = c.byHeight ? form.heightSpinBox : form.widthSpinBox;
        {
            QSignalBlocker block(typed);  // so that the value typed is a change
            typed->setValue(c.typed == 32 ? 64 : 32);
        }
        typed->setValue(c.typed);
        EXPECT_EQ(c.shownWidth, form.widthSpinBox->value()) << c.width << "x" << c.height << " " << c.num << ":" << c.den;
        EXPECT_EQ(c.shownHeight, form.heightSpinBox->value()) << c.width << "x" << c.height << " " << c.num << ":" << c.den;
        EXPECT_EQ(c.shownWidth, video->getIntDefault("resizeWidth", 0));
        EXPECT_EQ(c.shownHeight, video->getIntDefault("resizeHeight", 0));
    }
}

TEST_F(Filters, PresetsAndCustom)
{
    form.inputSizeChanged(QSize(720, 576));
    form.ratioCheckBox->setChecked(true);
    form.scaleComboBox->setCurrentIndex(4);
    form.scaleComboBoxChanged(4);
    EXPECT_EQ(640, form.widthSpinBox->value());
    EXPECT_EQ(240, form.heightSpinBox->value());
    // A preset is a box: the shape is still kept.
    EXPECT_TRUE(form.ratioCheckBox->isChecked());
    EXPECT_EQ(1, video->getBoolDefault("resizeKeepAspectRatio", 0));
    EXPECT_EQ(640, video->getIntDefault("resizeWidth", 0));
    form.scaleComboBoxChanged(0);
    EXPECT_EQ(640, form.widthSpinBox->value());
    form.widthSpinBox->setValue(400);  // any size edit leaves the preset
    EXPECT_EQ(0, form.scaleComboBox->currentIndex());

    const struct {
        int w, h;
        const char* item;
    } bags[] = {{176, 144, "QCIF"}, {176, 145, "Custom"}, {352, 288, "CIF"}};
    for (const auto& b : bags) {
        TestBag bag;
        bag->setInt("resizeWidth", b.w);
        bag->setInt("resizeHeight", b.h);
        form.setVideoFiltersProps(bag);
        EXPECT_EQ(QString::fromLatin1(b.item), form.scaleComboBox->currentText());
    }
}

TEST_F(Filters, CropLimitsFollowTheInput)
{
    form.inputSizeChanged(QSize(320, 240));
    form.cropGroupBox->setChecked(true);
    form.cropLeftSpinBox->setValue(100);
    EXPECT_EQ(288, form.cropLeftSpinBox->maximum());
    EXPECT_EQ(208, form.cropTopSpinBox->maximum());
    EXPECT_EQ(220, form.cropWidthSpinBox->maximum());
    EXPECT_EQ(240, form.cropHeightSpinBox->maximum());
    EXPECT_EQ(220, form.cropWidthSpinBox->value());  // dropped to the new limit
    EXPECT_EQ(100, video->getIntDefault("croppingLeft", 0));
    EXPECT_EQ(220, video->getIntDefault("croppingWidth", 0));

    QN_FiltersForm fresh;
    fresh.cropGroupBox->setChecked(true);
    for (QSpinBox* box : {fresh.cropLeftSpinBox, fresh.cropTopSpinBox, fresh.cropWidthSpinBox, fresh.cropHeightSpinBox})
        EXPECT_EQ(32, box->maximum());
}

TEST_F(Filters, OnlyTheFirstSizeReportResetsTickedFilters)
{
    form.cropGroupBox->setChecked(true);
    form.scaleGroupBox->setChecked(true);
    form.widthSpinBox->setValue(100);
    video->clear();
    QSignalSpy changed(&form, &QN_FiltersForm::valueChanged);
    form.inputSizeChanged(QSize(352, 288));
    EXPECT_EQ(352, form.widthSpinBox->value());
    EXPECT_EQ(QStringLiteral("CIF"), form.scaleComboBox->currentText());
    EXPECT_EQ(352, form.cropWidthSpinBox->value());
    form.widthSpinBox->setValue(200);
    video->clear();
    form.inputSizeChanged(QSize(640, 480));
    EXPECT_EQ(200, form.widthSpinBox->value());
    EXPECT_EQ(352, form.cropWidthSpinBox->value());
    EXPECT_EQ(1, changed.count());  // the operator's width only
    EXPECT_TRUE(bagKeys(video).empty());
    // A negative dimension counts as 0.
    form.inputSizeChanged(QSize(-5, 100));
    EXPECT_EQ(QSize(0, 100), form.inputSize());
}

// The first size reported: a ticked resize shows the job's own size, and
// only a job without one (its resize reads the input's size) or with the
// resize unticked shows the input's size. Nothing is written either way.
TEST(FiltersFirstSizeReport, TickedResizeKeepsTheJobsSize)
{
    const struct {
        bool resize;
        int width, height;  // 0: the bag holds no size
        int shownWidth, shownHeight;
        const char* item;
    } cases[] = {
        {true, 176, 144, 176, 144, "QCIF"},
        {true, 320, 180, 320, 180, "Custom"},
        {true, 0, 0, 720, 576, "Custom"},
        {false, 176, 144, 720, 576, "Custom"},
    };
    for (const auto& c : cases) {
        QN_FiltersForm form;
        TestBag bag;
        bag->setBool("enableResize", c.resize);
        bag->setBool("resizeKeepAspectRatio", 1);
        if (c.width) {
            bag->setText("resizeWidth", std::to_string(c.width).c_str());  // as a loaded job holds it
            bag->setText("resizeHeight", std::to_string(c.height).c_str());
        }
        form.setVideoFiltersProps(bag);
        const std::vector<std::string> before = bagKeys(bag);
        QSignalSpy changed(&form, &QN_FiltersForm::valueChanged);
        form.inputSizeChanged(QSize(720, 576));
        EXPECT_EQ(c.shownWidth, form.widthSpinBox->value()) << c.width << " " << c.resize;
        EXPECT_EQ(c.shownHeight, form.heightSpinBox->value()) << c.width << " " << c.resize;
        EXPECT_EQ(QString::fromLatin1(c.item), form.scaleComboBox->currentText()) << c.width << " " << c.resize;
        EXPECT_EQ(c.resize, form.scaleGroupBox->isChecked());
        EXPECT_EQ(before, bagKeys(bag));
        EXPECT_EQ(c.width, bag->getIntDefault("resizeWidth", 0));
        EXPECT_EQ(0, changed.count());
    }
}

// "Maintain aspect ratio" is the job's resizeKeepAspectRatio: shown from the
// bag, written on every tick and untick, and nothing else changes, so that
// the two round-trip and a phone-sized box never becomes the input's size.
TEST_F(Filters, MaintainAspectRatioIsTheJobsKey)
{
    video->setBool("enableResize", 1);
    video->setInt("resizeWidth", 176);
    video->setInt("resizeHeight", 144);
    video->setBool("resizeKeepAspectRatio", 1);
    form.setVideoFiltersProps(video);
    form.inputSizeChanged(QSize(720, 576));
    EXPECT_TRUE(form.ratioCheckBox->isChecked());
    const std::vector<std::string> keys = bagKeys(video);

    QSignalSpy changed(&form, &QN_FiltersForm::valueChanged);
    for (bool on : {false, true, false, true}) {
        form.ratioCheckBox->setChecked(on);
        EXPECT_EQ(on ? 1 : 0, video->getBoolDefault("resizeKeepAspectRatio", -1)) << on;
        EXPECT_EQ(176, video->getIntDefault("resizeWidth", 0)) << on;
        EXPECT_EQ(144, video->getIntDefault("resizeHeight", 0)) << on;
        EXPECT_EQ(176, form.widthSpinBox->value());
        EXPECT_EQ(144, form.heightSpinBox->value());
        EXPECT_EQ(QStringLiteral("QCIF"), form.scaleComboBox->currentText());
    }
    EXPECT_EQ(4, changed.count());
    EXPECT_EQ(keys, bagKeys(video));

    // A job without the key shows the box unticked: it stretches to its size.
    TestBag stretched;
    stretched->setBool("enableResize", 1);
    form.setVideoFiltersProps(stretched);
    EXPECT_FALSE(form.ratioCheckBox->isChecked());
    form.scaleComboBoxChanged(5);
    EXPECT_FALSE(form.ratioCheckBox->isChecked());
    EXPECT_EQ(320, stretched->getIntDefault("resizeWidth", 0));
    EXPECT_EQ(-1, stretched->getBoolDefault("resizeKeepAspectRatio", -1));
}

TEST_F(Filters, LinkColorsAverages)
{
    form.gammaCorrectionGroupBox->setChecked(true);
    const struct {
        int r, g, b, avg;
    } cases[] = {{10, 20, 40, 23}, {-10, -10, -11, -10}};
    for (const auto& c : cases) {
        form.linkColorsCheckBox->setChecked(false);
        form.redSpinBox->setValue(c.r);
        form.greenSpinBox->setValue(c.g);
        form.blueSpinBox->setValue(c.b);
        form.linkColorsCheckBox->setChecked(true);
        EXPECT_EQ(c.avg, form.redSpinBox->value());
        EXPECT_EQ(c.avg, form.greenSpinBox->value());
        EXPECT_EQ(c.avg, form.blueSpinBox->value());
        EXPECT_EQ(c.avg, video->getIntDefault("gammaAdjustmentBlue", 99));
    }
    form.greenSpinBox->setValue(50);  // linked: all follow
    EXPECT_EQ(50, form.redSlider->value());
    form.linkColorsCheckBox->setChecked(false);
    form.greenSpinBox->setValue(-50);
    EXPECT_EQ(50, form.redSlider->value());
}

TEST_F(Filters, EnableKeysAndShownValues)
{
    TestBag bag;
    bag->setBool("enableBrightnessAdjustment", 1);
    bag->setBool("enableContrastAdjustment", 0);
    bag->setInt("contrastAdjustmentLevel", 30);
    bag->setInt("brightnessAdjustmentLevel", 12);
    bag->setInt("inverseTelecineFieldOrder", 2);
    bag->setText("enableDeinterlace", "TRUE");  // a loaded job keeps texts
    form.setVideoFiltersProps(bag);
    EXPECT_TRUE(form.adjustColorsGroupBox->isChecked());
    EXPECT_EQ(0, form.contrastSpinBox->value());
    EXPECT_EQ(12, form.brightnessSlider->value());
    EXPECT_TRUE(form.telecineEvenRadioButton->isChecked());
    EXPECT_TRUE(form.deinterlaceGroupBox->isChecked());
    EXPECT_EQ(1, form.noiseReductionSlider->value());  // level 0 shows as 1
    EXPECT_FALSE(form.noiseReductionSlider->isEnabled());
    EXPECT_EQ(30, bag->getIntDefault("contrastAdjustmentLevel", 0));  // showing writes nothing

    form.logoLeftSpinBox->setValue(8);
    EXPECT_EQ(1, bag->getBoolDefault("enableBrightnessAdjustment", 0));
    EXPECT_EQ(1, bag->getBoolDefault("enableContrastAdjustment", 0));
    EXPECT_EQ(0, bag->getIntDefault("contrastAdjustmentLevel", -1));
    EXPECT_EQ(0, bag->getIntDefault("inverseTelecineFieldOrder", -1));
    EXPECT_EQ(1, bag->getIntDefault("noiseReductionAdjustmentLevel", -1));
    EXPECT_EQ(8, bag->getIntDefault("logoInsertionLeft", -1));
    EXPECT_EQ(0, bag->getBoolDefault("enableGammaAdjustment", -1));  // unticked filters written as false

    form.noiseReductionGroupBox->setChecked(true);
    EXPECT_TRUE(form.noiseReductionSlider->isEnabled());
}

TEST_F(Filters, LogoPathWithAnyLettersComesBackIdentical)
{
    const char* path = "/logos/Überschrift-ロゴ-é.png";
    TestBag bag;
    bag->setString("logoInsertionFile", path);
    form.setVideoFiltersProps(bag);
    form.insertLogoGroupBox->setChecked(true);
    EXPECT_EQ(path, bag.text("logoInsertionFile"));
    EXPECT_EQ(1, bag->getBoolDefault("enableLogoInsertion", 0));
}

TEST_F(Filters, AudioPairWritesAndEmitsEvenWithoutBag)
{
    form.volumeSpinBox->setValue(12);
    EXPECT_EQ(12, form.volumeSlider->value());
    EXPECT_EQ(12, audio->getIntDefault("audioGain", 0));
    form.balanceSlider->setValue(-40);
    EXPECT_EQ(-40, form.balanceSpinBox->value());
    EXPECT_EQ(-40, audio->getIntDefault("audioBalance", 0));

    QN_FiltersForm bare;
    QSignalSpy changed(&bare, &QN_FiltersForm::valueChanged);
    bare.volumeSlider->setValue(5);
    EXPECT_EQ(1, changed.count());
    bare.brightnessSlider->setValue(5);  // video changes need a bag
    EXPECT_EQ(1, changed.count());

    TestBag loud;
    loud->setInt("audioGain", 50);
    form.setAudioFiltersProps(loud);
    EXPECT_EQ(40, form.volumeSlider->value());
    EXPECT_EQ(50, loud->getIntDefault("audioGain", 0));
}

TEST_F(Filters, LogoDialogFillsThePath)
{
    ScriptedPrompter prompter;
    prompter.answers = {QStringLiteral("/img/logo.png"), QString()};
    form.selectLogoFile();
    EXPECT_EQ(QStringLiteral("Images (*.bmp *.gif *.jpg *.png)"), prompter.calls[0].filter);
    EXPECT_EQ(QStringLiteral("."), prompter.calls[0].start);
    EXPECT_EQ(QStringLiteral("/img/logo.png"), form.logoFilenameLineEdit->text());
    EXPECT_EQ("/img/logo.png", video.text("logoInsertionFile"));
    form.selectLogoFile();
    EXPECT_EQ(QStringLiteral("/img/logo.png"), form.logoFilenameLineEdit->text());
}

}  // namespace
