// The export settings tab: kinds, clamping, latency modes.
#include "QN_ExportSettingsForm.h"
#include "QN_GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>

namespace {

using Keys = std::vector<std::string>;

TEST(ExportSettings, StandardKinds)
{
    QN_ExportSettingsForm form;
    EXPECT_EQ(1400, form.maxPacketSizeSpinBox->value());
    form.setExportSettingsType(QStringLiteral("standard"));
    EXPECT_EQ(form.standardStackPage, form.widgetStack->currentWidget());
    TestBag bag;
    form.setExportSettingsProps(bag);
    EXPECT_TRUE(form.progressiveDownloadCheckBox->isEnabled());
    form.exportSettingsProps();
    EXPECT_EQ((Keys{"progressiveDownload", "hinted", "MTUSize"}), bagKeys(bag));
    EXPECT_EQ(0, bag->getBoolDefault("progressiveDownload", 1));
    EXPECT_EQ(0, bag->getBoolDefault("hinted", 1));
    EXPECT_EQ(1400, bag->getIntDefault("MTUSize", 0));

    // Multi-rate locks the profile boxes; the bag's values show through.
    form.setExportSettingsType(QStringLiteral("standardMR"));
    EXPECT_FALSE(form.progressiveDownloadCheckBox->isEnabled());
    EXPECT_TRUE(form.prepareForStreamingCheckBox->isChecked());
    TestBag mr;
    mr->setText("hinted", "true");
    mr->setText("MTUSize", "20000");
    form.setExportSettingsProps(mr);
    EXPECT_TRUE(form.prepareForStreamingCheckBox->isChecked());
    EXPECT_FALSE(form.prepareForStreamingCheckBox->isEnabled());
    EXPECT_EQ(15000, form.maxPacketSizeSpinBox->value());
    form.exportSettingsProps();
    EXPECT_EQ(1, mr->getBoolDefault("hinted", 0));
    EXPECT_EQ(15000, mr->getIntDefault("MTUSize", 0));
    TestBag none;
    form.setExportSettingsProps(none);
    EXPECT_FALSE(form.prepareForStreamingCheckBox->isChecked());
}

TEST(ExportSettings, BexaMediaLatencyModes)
{
    QN_ExportSettingsForm form;
    form.setExportSettingsType(QStringLiteral("bexamedia"));
    EXPECT_EQ(form.bexamediaStackPage, form.widgetStack->currentWidget());
    const struct {
        const char* mode;  // null: absent
        int latency;
        int button;
        int shown;
        const char* written;
        int writtenLatency;
    } cases[] = {
        {nullptr, 500, 0, 1000, "Normal", 1000},
        {"low", 4000, 0, 4000, "Normal", 4000},
        {"Moderate", 8000, 1, 8000, "Moderate", 8000},
        {"Low", 3000, 2, 3000, "Low", 3000},
    };
    for (const auto& c : cases) {
        TestBag bag;
        if (c.mode)
            bag->setString("latencyMode", c.mode);
        bag->setInt("maxStartupLatency", c.latency);
        form.setExportSettingsProps(bag);
        EXPECT_EQ(c.button, form.latencyModeButtons->checkedId()) << (c.mode ? c.mode : "absent");
        EXPECT_EQ(c.shown, form.bexamediaMaxStartupLatencySpinBox->value());
        EXPECT_EQ(c.button == 0, form.bexamediaMaxStartupLatencySpinBox->isEnabled());
        form.exportSettingsProps();
        EXPECT_EQ(c.written, bag.text("latencyMode"));
        EXPECT_EQ(c.writtenLatency, bag->getIntDefault("maxStartupLatency", 0));
    }
}

TEST(ExportSettings, ClickingLowEmitsAndDisablesTheStartupField)
{
    QN_ExportSettingsForm form;
    form.setExportSettingsType(QStringLiteral("bexamedia"));
    TestBag bag;
    form.setExportSettingsProps(bag);
    ASSERT_TRUE(form.bexamediaMaxStartupLatencySpinBox->isEnabled());
    QSignalSpy nonVisible(&form, &QN_ExportSettingsForm::nonVisibleValueChanged);
    form.radioButton1_3->click();
    EXPECT_GE(nonVisible.count(), 1);
    EXPECT_FALSE(form.bexamediaMaxStartupLatencySpinBox->isEnabled());
    EXPECT_FALSE(form.bexamediaMaxStartupLatencyTextLabel->isEnabled());
    EXPECT_FALSE(form.bexamediaMaxStartupLatencyUnitTextLabel->isEnabled());
}

TEST(ExportSettings, NoneAndUnknownKindsWriteNothing)
{
    for (const char* kind : {"none", "Standard"}) {
        QN_ExportSettingsForm form;
        form.setExportSettingsType(QString::fromLatin1(kind));
        EXPECT_EQ(QString::fromLatin1(kind), form.exportSettingsType());
        TestBag bag;
        bag->setInt("MTUSize", 999);
        form.setExportSettingsProps(bag);
        form.inputIsFile(false);
        form.exportSettingsProps();
        EXPECT_EQ((Keys{"MTUSize"}), bagKeys(bag));
        EXPECT_EQ(1400, form.maxPacketSizeSpinBox->value());
    }
    QN_ExportSettingsForm form;
    form.setExportSettingsType(QStringLiteral("none"));
    EXPECT_EQ(form.emptyStackPage, form.widgetStack->currentWidget());
}

}  // namespace
