// Output section of the input/output tab: file output bag, the five
// broadcast pages and their collection rules, the save dialogs.
#include "QN_AdvBroadcastSettings.h"
#include "QN_GuiTestSupport.h"
#include "QN_InputOutputForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

using Keys = std::vector<std::string>;

const QStringList kAllMethods = {QStringLiteral("rtp"), QStringLiteral("pushServerAccountBased"),
                                 QStringLiteral("pushServerPasswordOnly"), QStringLiteral("pushServerMulticast"),
                                 QStringLiteral("pullServer")};

class OutputSection : public testing::Test
{
protected:
    void TearDown() override
    {
        auto settings = QN_OpenSettings();
        settings->clear();
    }
    void useMethod(const QString& method)
    {
        form.setBroadcastMethods(kAllMethods);
        form.broadcastMethodComboBox->setCurrentIndex(kAllMethods.indexOf(method));
        form.broadcastMethodSelected();
    }
    QN_InputOutputForm form;
};

TEST_F(OutputSection, RtpAloneWritesExactlyItsKeys)
{
    form.setBroadcastMethods({QStringLiteral("rtp")});
    EXPECT_EQ(form.rtpStackPage, form.broadcastWidgetStack->currentWidget());
    TestBag bag;
    form.setBroadcastOutputProps(bag);
    for (const char* port : {"", "0"}) {
        form.rtpMulticastPortLineEdit->setText(QString::fromLatin1(port));
        form.rtpTTLLineEdit->setText(QString::fromLatin1(port));
        ASSERT_EQ(bag.get(), form.broadcastOutputProps());
        EXPECT_EQ((Keys{"type", "broadcastOutput", "destinationAddress", "destinationPort", "TTL", "sdpFileName"}),
                  bagKeys(bag));
        EXPECT_EQ("broadcastOutput", bag.text("type"));
        EXPECT_EQ("rtp", bag.text("broadcastOutput"));
        EXPECT_EQ("127.0.0.1", bag.text("destinationAddress"));
        EXPECT_EQ(5050, bag->getIntDefault("destinationPort", 0));
        EXPECT_EQ(3, bag->getIntDefault("TTL", 0));
        EXPECT_EQ(QStringLiteral("5050"), form.rtpMulticastPortLineEdit->text());
        EXPECT_EQ(QStringLiteral("3"), form.rtpTTLLineEdit->text());
        // A relative SDP name is made absolute for the bag only.
        EXPECT_EQ(QDir::current().absoluteFilePath(QStringLiteral("live.sdp")).toStdString(), bag.text("sdpFileName"));
        EXPECT_EQ(QStringLiteral("live.sdp"), form.rtpSDPFileLineEdit->text());
    }
    form.hasBroadcastOutput(false);
    form.broadcastOutputProps();
    EXPECT_EQ((Keys{"type"}), bagKeys(bag));
}

TEST_F(OutputSection, EmptyMethodListDisablesBroadcast)
{
    form.setBroadcastMethods({});
    EXPECT_FALSE(form.broadcastOutputGroupBox->isEnabled());
    EXPECT_EQ(form.emptyStackPage, form.broadcastWidgetStack->currentWidget());
    TestBag bag;
    form.setBroadcastOutputProps(bag);
    form.broadcastOutputProps();
    EXPECT_EQ((Keys{"type"}), bagKeys(bag));
}

TEST_F(OutputSection, PortRangeRuleOnPasswordOnlyPage)
{
    useMethod(QStringLiteral("pushServerPasswordOnly"));
    TestBag bag;
    bag->setString("broadcastOutput", "pushServerPasswordOnly");
    form.setBroadcastOutputProps(bag);
    const struct {
        const char* start;
        const char* end;
        int port;
        int endPort;
    } cases[] = {{"", "4000", 4000, 4000}, {"4100", "0", 4100, 4100}, {"", "", 3020, 3050}, {"5000", "10", 5000, 10}};
    for (const auto& c : cases) {
        form.hPushPStartPortLineEdit->setText(QString::fromLatin1(c.start));
        form.hPushPEndPortLineEdit->setText(QString::fromLatin1(c.end));
        form.broadcastOutputProps();
        EXPECT_EQ(c.port, bag->getIntDefault("port", 0)) << c.start << "-" << c.end;
        EXPECT_EQ(c.endPort, bag->getIntDefault("endPort", 0));
        EXPECT_EQ(QString::number(c.port), form.hPushPStartPortLineEdit->text());
        EXPECT_EQ(QString::number(c.endPort), form.hPushPEndPortLineEdit->text());
    }
    EXPECT_EQ((Keys{"type", "broadcastOutput", "address", "port", "endPort", "streamname", "password", "savePassword",
                    "transport", "allowResends", "listenAddress", "enableTCPReconnect", "TCPReconnectInterval",
                    "fecPercent", "fecOffset"}),
              bagKeys(bag));
}

TEST_F(OutputSection, PullPageAutomaticAndTimeout)
{
    useMethod(QStringLiteral("pullServer"));
    for (const char* stored : {static_cast<const char*>("0"), static_cast<const char*>(nullptr)}) {
        TestBag bag;
        bag->setString("broadcastOutput", "pullServer");
        if (stored)
            bag->setString("listenAddress", stored);
        bag->setInt("serverTimeout", 0);
        form.setBroadcastOutputProps(bag);
        EXPECT_EQ(QStringLiteral("Automatic"), form.hPullListenAddressComboBox->currentText());
        EXPECT_EQ(QStringLiteral("0"), form.hPullServerTimeoutLineEdit->text());
        form.broadcastOutputProps();
        EXPECT_EQ("0", bag.text("listenAddress"));
        EXPECT_EQ(30, bag->getIntDefault("serverTimeout", 0));
        EXPECT_EQ(QStringLiteral("30"), form.hPullServerTimeoutLineEdit->text());
        EXPECT_EQ(3031, bag->getIntDefault("listenPort", 0));
        EXPECT_EQ((Keys{"type", "broadcastOutput", "listenAddress", "listenPort", "streamname", "password",
                        "savePassword", "serverTimeout"}),
                  bagKeys(bag));
    }
    // An address that is no local interface stands in the edit field and
    // goes back unchanged.
    TestBag bag;
    bag->setString("broadcastOutput", "pullServer");
    bag->setString("listenAddress", "192.0.2.77");
    form.setBroadcastOutputProps(bag);
    EXPECT_EQ(QStringLiteral("192.0.2.77"), form.hPullListenAddressComboBox->currentText());
    form.broadcastOutputProps();
    EXPECT_EQ("192.0.2.77", bag.text("listenAddress"));
}

TEST_F(OutputSection, LoopbackIsInNeitherListenAddressList)
{
    QStringList pull, advanced;
    for (int i = 0; i < form.hPullListenAddressComboBox->count(); ++i)
        pull << form.hPullListenAddressComboBox->itemText(i);
    QComboBox* adv = form.advancedSettingsDialog()->hPushABListenAddressComboBox;
    for (int i = 0; i < adv->count(); ++i)
        advanced << adv->itemText(i);
    ASSERT_FALSE(pull.isEmpty());
    EXPECT_EQ(QStringLiteral("Automatic"), pull.first());
    EXPECT_EQ(pull, advanced);
    EXPECT_FALSE(pull.contains(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(QN_LocalListenAddresses(), pull.mid(1));
}

TEST_F(OutputSection, MulticastTcpRoundTripsWithItsButtonDisabled)
{
    useMethod(QStringLiteral("pushServerMulticast"));
    TestBag bag;
    bag->setString("broadcastOutput", "pushServerMulticast");
    bag->setString("transport", "tcp");
    bag->setString("multicastAddress", "239.1.1.1");
    form.setBroadcastOutputProps(bag);
    EXPECT_FALSE(form.hPushMTCPTransportRadioButton->isEnabled());
    EXPECT_TRUE(form.hPushMTCPTransportRadioButton->isChecked());
    form.hPushMTTLLineEdit->clear();
    form.broadcastOutputProps();
    EXPECT_EQ("tcp", bag.text("transport"));
    EXPECT_EQ("239.1.1.1", bag.text("multicastAddress"));
    EXPECT_EQ(3, bag->getIntDefault("multicastTTL", 0));
    EXPECT_EQ(30, bag->getIntDefault("metadataResendInterval", 0));
    EXPECT_EQ((Keys{"type", "broadcastOutput", "multicastAddress", "port", "endPort", "streamname", "password",
                    "savePassword", "multicastTTL", "transport", "metadataResendInterval", "fecPercent", "fecOffset"}),
              bagKeys(bag));
}

TEST_F(OutputSection, AccountBasedPageRoundTripsItsTexts)
{
    useMethod(QStringLiteral("pushServerAccountBased"));
    TestBag bag;
    bag->setString("broadcastOutput", "pushServerAccountBased");
    bag->setString("address", "server.example");
    bag->setString("username", "José");
    bag->setString("password", "pässwörd");
    bag->setBool("savePassword", 1);
    bag->setString("transport", "UDP");
    bag->setString("streamname", "живой.xb");
    form.setBroadcastOutputProps(bag);
    EXPECT_EQ(QStringLiteral("80"), form.hPushABHTTPPortLineEdit->text());
    EXPECT_TRUE(form.hPushABUDPTransportRadioButton->isChecked());
    form.broadcastOutputProps();
    EXPECT_EQ("José", bag.text("username"));
    EXPECT_EQ("pässwörd", bag.text("password"));
    EXPECT_EQ("живой.xb", bag.text("streamname"));
    EXPECT_EQ("udp", bag.text("transport"));
    EXPECT_EQ(80, bag->getIntDefault("port", 0));
    EXPECT_EQ(1, bag->getBoolDefault("savePassword", 0));
}

TEST_F(OutputSection, UnknownMethodKeepsEntryTexts)
{
    form.setBroadcastMethods({QStringLiteral("rtp"), QStringLiteral("pullServer")});
    form.broadcastMethodComboBox->setCurrentIndex(1);
    const QString before = form.broadcastMethodComboBox->itemText(1);
    TestBag bag;
    bag->setString("broadcastOutput", "pushServerMulticast");
    form.setBroadcastOutputProps(bag);
    EXPECT_EQ(1, form.broadcastMethodComboBox->currentIndex());
    EXPECT_EQ(before, form.broadcastMethodComboBox->itemText(1));
    EXPECT_FALSE(form.broadcastMethodComboBox->itemText(0).isEmpty());
    EXPECT_EQ("pullServer", bag.text("broadcastOutput"));
}

TEST_F(OutputSection, MethodNamesComeFromTheCatalogue)
{
    QTranslator catalogue;
    ASSERT_TRUE(catalogue.load(QStringLiteral("DynUi_en"), QCoreApplication::applicationDirPath()));
    QCoreApplication::installTranslator(&catalogue);
    form.setBroadcastMethods(kAllMethods);
    QCoreApplication::removeTranslator(&catalogue);
    for (int i = 0; i < kAllMethods.size(); ++i) {
        EXPECT_NE(kAllMethods[i], form.broadcastMethodComboBox->itemText(i));
        EXPECT_FALSE(form.broadcastMethodComboBox->itemText(i).isEmpty());
    }
    TestBag bag;
    form.setBroadcastOutputProps(bag);
    form.broadcastMethodComboBox->setCurrentIndex(4);
    form.broadcastOutputProps();
    EXPECT_EQ("pullServer", bag.text("broadcastOutput"));
    // Without a catalogue the identifier itself is shown.
    form.setBroadcastMethods({QStringLiteral("rtp")});
    EXPECT_EQ(QStringLiteral("rtp"), form.broadcastMethodComboBox->itemText(0));
}

TEST_F(OutputSection, RtpHighPortFollowsTheStartPort)
{
    form.setBroadcastMethods({QStringLiteral("rtp")});
    form.rtpMulticastPortLineEdit->clear();
    QTest::keyClicks(form.rtpMulticastPortLineEdit, QStringLiteral("60"));
    EXPECT_EQ(QStringLiteral("64"), form.rtpMulticastHighPortTextLabel->text());
    form.rtpMulticastPortLineEdit->clear();
    EXPECT_EQ(QStringLiteral("4"), form.rtpMulticastHighPortTextLabel->text());
    // The validator stops at the range's top.
    QTest::keyClicks(form.rtpMulticastPortLineEdit, QStringLiteral("65539"));
    EXPECT_EQ(QStringLiteral("6553"), form.rtpMulticastPortLineEdit->text());
}

TEST_F(OutputSection, SelectOutputFileAddsTheExtension)
{
    QTemporaryDir folder;
    QN_OpenSettings()->setValue(QStringLiteral(QN_KEY_OPEN_OUTPUT_FILE), folder.path());
    form.setDefaultExtension(QStringLiteral("mp4"));
    ScriptedPrompter prompter;
    prompter.answers = {folder.path() + QStringLiteral("/movie"), folder.path() + QStringLiteral("/out/movie.MP4"),
                        QString()};
    form.outputFilenameLineEdit->clear();
    form.selectOutputFile();
    EXPECT_EQ(folder.path() + QStringLiteral("/*.mp4"), prompter.calls[0].start);
    EXPECT_EQ(QStringLiteral("Encoded media (*.mp4)"), prompter.calls[0].filter);
    EXPECT_EQ(QStringLiteral("save file dialog"), prompter.calls[0].objectName);
    EXPECT_EQ(folder.path() + QStringLiteral("/movie.mp4"), form.outputFilenameLineEdit->text());
    form.selectOutputFile();
    EXPECT_EQ(folder.path() + QStringLiteral("/movie.mp4"), prompter.calls[1].start);
    EXPECT_EQ(folder.path() + QStringLiteral("/out/movie.MP4.mp4"), form.outputFilenameLineEdit->text());
    EXPECT_EQ(folder.path() + QStringLiteral("/out"),
              QN_OpenSettings()->value(QStringLiteral(QN_KEY_OPEN_OUTPUT_FILE)).toString());
    form.selectOutputFile();  // cancelled
    EXPECT_EQ(folder.path() + QStringLiteral("/out/movie.MP4.mp4"), form.outputFilenameLineEdit->text());
}

TEST_F(OutputSection, SdpSaveAsAddsItsExtension)
{
    QTemporaryDir folder;
    QN_OpenSettings()->setValue(QStringLiteral(QN_KEY_OPEN_SDP_FILE), folder.path());
    form.setBroadcastMethods({QStringLiteral("rtp")});
    ScriptedPrompter prompter;
    prompter.answers = {folder.path() + QStringLiteral("/stream")};
    form.broadcastOutputSaveAs();
    EXPECT_EQ(folder.path() + QStringLiteral("/live.sdp"), prompter.calls[0].start);
    EXPECT_EQ(QStringLiteral("SDP file (*.sdp)"), prompter.calls[0].filter);
    EXPECT_EQ(folder.path() + QStringLiteral("/stream.sdp"), form.rtpSDPFileLineEdit->text());
}

TEST_F(OutputSection, FileOutputResolvesRelativeNamesAndTempFolder)
{
    QTemporaryDir folder;
    QN_OpenSettings()->setValue(QStringLiteral(QN_KEY_OPEN_OUTPUT_FILE), folder.path());
    TestBag bag;
    bag->setString("fileName", "clip.3gp");
    form.setFileOutputProps(bag);
    ASSERT_EQ(bag.get(), form.fileOutputProps());
    EXPECT_EQ((Keys{"bexaTempDir", "fileName"}), bagKeys(bag));
    EXPECT_EQ((folder.path() + QStringLiteral("/clip.3gp")).toStdString(), bag.text("fileName"));
    EXPECT_EQ(folder.path().toStdString(), bag.text("bexaTempDir"));
    EXPECT_EQ(QStringLiteral("clip.3gp"), form.outputFilenameLineEdit->text());

    auto settings = QN_OpenSettings();
    settings->setValue(QStringLiteral(QN_KEY_BEXA_TEMP_DIR_IS_CUSTOM), true);
    settings->setValue(QStringLiteral(QN_KEY_BEXA_TEMP_DIR), QStringLiteral("/var/tmp/partner"));
    settings.reset();
    form.fileOutputProps();
    EXPECT_EQ("/var/tmp/partner", bag.text("bexaTempDir"));

    form.hasFileOutput(false);
    form.fileOutputProps();
    EXPECT_TRUE(bagKeys(bag).empty());
}

TEST_F(OutputSection, MissingOutputNameIsDerivedFromTheInput)
{
    TestBag input, output;
    input->setString("fileName", "/media/clip.avi");
    form.setFileInputProps(input);
    form.setFileOutputProps(output);
    EXPECT_EQ(QStringLiteral("/media/clip.3gp"), form.outputFilenameLineEdit->text());
}

TEST_F(OutputSection, TypingReportsNonVisibleLeavingReportsVisible)
{
    useMethod(QStringLiteral("pushServerAccountBased"));
    TestBag bag;
    form.setBroadcastOutputProps(bag);
    QSignalSpy visible(&form, &QN_InputOutputForm::valueChanged);
    QSignalSpy nonVisible(&form, &QN_InputOutputForm::nonVisibleValueChanged);
    QTest::keyClicks(form.hPushABServerAddressLineEdit, QStringLiteral("ab"));
    EXPECT_EQ(2, nonVisible.count());
    EXPECT_EQ(0, visible.count());
    sendFocusOut(form.hPushABServerAddressLineEdit);
    EXPECT_EQ(1, visible.count());
    QTest::keyClick(form.hPushABServerAddressLineEdit, Qt::Key_Return);
    EXPECT_EQ(2, visible.count());
}

}  // namespace

namespace {

TEST(StackIds, PagesSitAtTheirStackIds)
{
    QN_InputOutputForm form;
    QWidget* pages[] = {form.emptyStackPage, form.rtpStackPage, form.pushAccountBasedStackPage,
                        form.pushPasswordOnlyStackPage, form.pushMulticastStackPage, form.pullStackPage};
    for (int id = 0; id < 6; ++id)
        EXPECT_EQ(id, form.broadcastWidgetStack->indexOf(pages[id]));
    EXPECT_EQ(form.emptyStackPage, form.broadcastWidgetStack->currentWidget());
    QN_AdvBroadcastSettings* dialog = form.advancedSettingsDialog();
    EXPECT_EQ(0, dialog->advancedWidgetStack->indexOf(dialog->pushAccountBasedAdvancedStackPage));
    EXPECT_EQ(1, dialog->advancedWidgetStack->indexOf(dialog->pushMulticastAdvancedStackPage));
    EXPECT_EQ(nullptr, dialog->parentWidget());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(QStringLiteral("Advanced broadcast settings"), dialog->objectName());
}

}  // namespace
