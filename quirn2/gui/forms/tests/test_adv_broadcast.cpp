// The advanced broadcast settings dialog, run from the push pages.
#include "QN_AdvBroadcastSettings.h"
#include "QN_GuiTestSupport.h"
#include "QN_InputOutputForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

namespace {

using Keys = std::vector<std::string>;

// Runs action on the dialog once it is shown modally, then presses OK or
// Cancel; records the caption it had.
void answerDialog(QN_AdvBroadcastSettings* dialog, bool accept, std::function<void()> action, QString* caption)
{
    QTimer::singleShot(0, dialog, [=] {
        *caption = dialog->windowTitle();
        if (action)
            action();
        (accept ? dialog->buttonOk : dialog->buttonCancel)->click();
    });
}

class AdvancedSettings : public testing::Test
{
protected:
    void choose(const char* method)
    {
        form.setBroadcastMethods({QStringLiteral("pushServerAccountBased"), QStringLiteral("pushServerPasswordOnly"),
                                  QStringLiteral("pushServerMulticast")});
        bag->setString("broadcastOutput", method);
        form.setBroadcastOutputProps(bag);
    }
    QN_InputOutputForm form;
    TestBag bag;
};

TEST_F(AdvancedSettings, AcceptedWithoutAdvancedKeysWritesTheDefaultsInOrder)
{
    choose("pushServerAccountBased");
    QN_AdvBroadcastSettings* dialog = form.advancedSettingsDialog();
    EXPECT_TRUE(dialog->hPushABAllowResendsGroupBox->isChecked());
    EXPECT_EQ(QStringLiteral("Automatic"), dialog->hPushABListenAddressComboBox->currentText());
    EXPECT_EQ(QStringLiteral("30"), dialog->hPushABTCPReconnectIntervalLineEdit->text());
    bag->clear();
    QSignalSpy nonVisible(&form, &QN_InputOutputForm::nonVisibleValueChanged);
    QString caption;
    answerDialog(dialog, true, nullptr, &caption);
    form.showAdvBroadcastSettings();
    EXPECT_EQ(QStringLiteral("Advanced Settings - Push Account-Based"), caption);
    EXPECT_EQ(dialog->pushAccountBasedAdvancedStackPage, dialog->advancedWidgetStack->currentWidget());
    EXPECT_EQ(1, nonVisible.count());
    EXPECT_EQ((Keys{"allowResends", "listenAddress", "enableTCPReconnect", "TCPReconnectInterval", "fecPercent",
                    "fecOffset"}),
              bagKeys(bag));
    EXPECT_EQ(1, bag->getBoolDefault("allowResends", 0));
    EXPECT_EQ("0", bag.text("listenAddress"));
    EXPECT_EQ(1, bag->getBoolDefault("enableTCPReconnect", 0));
    EXPECT_EQ(30, bag->getIntDefault("TCPReconnectInterval", 0));
    EXPECT_EQ(0, bag->getIntDefault("fecPercent", -1));
    EXPECT_EQ(0, bag->getIntDefault("fecOffset", -1));
}

TEST_F(AdvancedSettings, CaptionsAndPagesOfTheThreePushMethods)
{
    const struct {
        const char* method;
        const char* caption;
        bool multicastPage;
    } cases[] = {{"pushServerAccountBased", "Advanced Settings - Push Account-Based", false},
                 {"pushServerPasswordOnly", "Advanced Settings - Push Password-only", false},
                 {"pushServerMulticast", "Advanced Settings - Push Multicast", true}};
    for (const auto& c : cases) {
        choose(c.method);
        QN_AdvBroadcastSettings* dialog = form.advancedSettingsDialog();
        QString caption;
        answerDialog(dialog, true, nullptr, &caption);
        form.showAdvBroadcastSettings();
        EXPECT_EQ(QString::fromLatin1(c.caption), caption);
        EXPECT_EQ(c.multicastPage ? dialog->pushMulticastAdvancedStackPage : dialog->pushAccountBasedAdvancedStackPage,
                  dialog->advancedWidgetStack->currentWidget());
    }
}

TEST_F(AdvancedSettings, RejectRefillsAndEmitsNothingAcceptEmitsWithoutChange)
{
    choose("pushServerPasswordOnly");
    bag->setInt("fecPercent", 10);
    form.setBroadcastOutputProps(bag);
    QN_AdvBroadcastSettings* dialog = form.advancedSettingsDialog();
    QSignalSpy nonVisible(&form, &QN_InputOutputForm::nonVisibleValueChanged);
    QString caption;
    answerDialog(dialog, false, [dialog] { dialog->hPushABFECPercentLineEdit->setText(QStringLiteral("40")); },
                 &caption);
    form.showAdvBroadcastSettings();
    EXPECT_EQ(0, nonVisible.count());
    EXPECT_EQ(QStringLiteral("10"), dialog->hPushABFECPercentLineEdit->text());
    EXPECT_EQ(10, bag->getIntDefault("fecPercent", 0));

    answerDialog(dialog, true, nullptr, &caption);
    form.showAdvBroadcastSettings();
    EXPECT_EQ(1, nonVisible.count());
}

TEST_F(AdvancedSettings, EmptiedFieldsTakeTheirDefaults)
{
    choose("pushServerAccountBased");
    QN_AdvBroadcastSettings* dialog = form.advancedSettingsDialog();
    QString caption;
    answerDialog(dialog, true,
                 [dialog] {
                     dialog->hPushABTCPReconnectIntervalLineEdit->clear();
                     dialog->hPushABFECOffsetLineEdit->clear();
                     dialog->hPushABFECPercentLineEdit->setText(QStringLiteral("75"));
                 },
                 &caption);
    form.showAdvBroadcastSettings();
    EXPECT_EQ(30, bag->getIntDefault("TCPReconnectInterval", 0));
    EXPECT_EQ(QStringLiteral("30"), dialog->hPushABTCPReconnectIntervalLineEdit->text());
    EXPECT_EQ(0, bag->getIntDefault("fecOffset", -1));
    EXPECT_TRUE(dialog->hPushABFECOffsetLineEdit->text().isEmpty());
    EXPECT_EQ(75, bag->getIntDefault("fecPercent", 0));
    // 75 % is within the field's range although its tip says otherwise.
    QString text = QStringLiteral("75");
    int pos = 2;
    EXPECT_EQ(QValidator::Acceptable, dialog->hPushABFECPercentLineEdit->validator()->validate(text, pos));
    EXPECT_EQ(QStringLiteral("0 .. 50, 100"), dialog->hPushABFECPercentLineEdit->toolTip());
}

TEST_F(AdvancedSettings, ListenAddressOutsideTheListIsWrittenBackUnchanged)
{
    bag->setString("listenAddress", "198.51.100.9");
    choose("pushServerAccountBased");
    QN_AdvBroadcastSettings* dialog = form.advancedSettingsDialog();
    EXPECT_EQ(QStringLiteral("198.51.100.9"), dialog->hPushABListenAddressComboBox->currentText());
    form.broadcastOutputProps();
    EXPECT_EQ("198.51.100.9", bag.text("listenAddress"));
    // Any other identifier: fill and collect do nothing.
    TestBag other;
    dialog->collect(QStringLiteral("rtp"), other);
    EXPECT_TRUE(bagKeys(other).empty());
}

TEST_F(AdvancedSettings, MulticastIntervalDefault)
{
    choose("pushServerMulticast");
    QN_AdvBroadcastSettings* dialog = form.advancedSettingsDialog();
    dialog->hPushMMetadataResendIntervalLineEdit->setText(QStringLiteral("0"));
    dialog->collect(QStringLiteral("pushServerMulticast"), bag);
    EXPECT_EQ(30, bag->getIntDefault("metadataResendInterval", 0));
    EXPECT_EQ(QStringLiteral("30"), dialog->hPushMMetadataResendIntervalLineEdit->text());
}

}  // namespace
