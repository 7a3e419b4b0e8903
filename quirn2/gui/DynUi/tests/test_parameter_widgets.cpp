// The parameter widgets: what each kind writes on an edit and on storing,
// how a bag value is shown, defaults, restrictions and the validator.
#include "DynUiTestSupport.h"
#include "QN_GuiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>

namespace {

class ParameterWidgets : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ui.loadSchema(schema.path())); }

    EventsCollector* build(const char* root)
    {
        LogCapture capture;
        EventsCollector* collector = ui.buildPanel(bag, &parent, QString::fromLatin1(root));
        capture.take();
        return collector;
    }

    FixtureSchema schema;
    DynUi ui;
    TestBag bag;
    QWidget parent;
};

TEST_F(ParameterWidgets, KbpsComboWritesBitsAtOnceAndOnStoring)
{
    EventsCollector* collector = build("panel");
    HWidget* kbps = bindingOf(collector, "audioKbps");
    auto* combo = qobject_cast<QComboBox*>(kbps->widget());
    QSignalSpy edits(collector, &EventsCollector::objectChanged);
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    const char* text = nullptr;
    ASSERT_TRUE(bag->getString("audioKbps", &text));
    EXPECT_STREQ("64000", text);
    ASSERT_EQ(1, edits.count());
    EXPECT_EQ(QStringLiteral("audioKbps"), edits.at(0).at(0).toString());
    bag->clear();
    kbps->storeValue(&parent);
    int32_t bits = 0;
    EXPECT_TRUE(bag->getInt("audioKbps", &bits));
    EXPECT_EQ(64000, bits);
    EXPECT_FALSE(bag->getString("audioKbps", &text));  // an integer entry, not text

    // A typed 1.001 kbit/s is 1001 bit/s (rounded, not cut).
    kbps->valueChangedString(QStringLiteral("1.001"));
    EXPECT_EQ(1001, bag->getIntDefault("audioKbps", 0));
    // The bag's 32000 shows as 32.
    bag->setInt("audioKbps", 32000);
    kbps->valueUpdate();
    EXPECT_EQ(QStringLiteral("32"), combo->currentText());
}

TEST_F(ParameterWidgets, CheckBoxDefaultTrueWithACapitalTAndNoValue)
{
    EventsCollector* collector = build("panel");
    HWidget* flag = bindingOf(collector, "flag");
    flag->setDefault(QStringLiteral("True"));
    static_cast<QCheckBox*>(flag->widget())->setChecked(false);
    LogCapture capture;
    flag->valueUpdate();
    const std::string log = capture.take();
    EXPECT_TRUE(static_cast<QCheckBox*>(flag->widget())->isChecked());
    EXPECT_NE(std::string::npos, log.find(">> No value set for : flag")) << log;
}

TEST_F(ParameterWidgets, TextComboValueNotInItsListAndEditableComboText)
{
    EventsCollector* collector = build("panel");
    HWidget* mode = bindingOf(collector, "mode");
    auto* combo = static_cast<QComboBox*>(mode->widget());
    combo->setCurrentIndex(1);
    bag->setText("mode", "turbo");
    LogCapture capture;
    mode->valueUpdate();
    const std::string log = capture.take();
    EXPECT_NE(std::string::npos, log.find("setComboBox: could not set combo to value turbo")) << log;
    EXPECT_EQ(0, combo->currentIndex());

    HWidget* editable = bindingOf(collector, "editableMode");
    auto* editableCombo = static_cast<QComboBox*>(editable->widget());
    ASSERT_TRUE(editableCombo->isEditable());
    editable->setComboBox(QStringLiteral("turbo"));
    EXPECT_EQ(QStringLiteral("turbo"), editableCombo->currentText());
}

TEST_F(ParameterWidgets, RestrictingASelectionToTwoOfFourCodecs)
{
    EventsCollector* collector = build("audioEncoder");
    HWidget* selection = bindingOf(collector, "audioEncoder");
    auto* combo = static_cast<QComboBox*>(selection->widget());
    QStackedWidget* stack = selection->stack();
    ASSERT_EQ(4, combo->count());

    // The current codec is allowed: it stays.
    bag->setText("audioEncoder", "a3");
    collector->updateWidgets();
    EXPECT_EQ(QStringLiteral("a3"), combo->currentText());
    LogCapture capture;
    collector->restrictComboBoxes(QStringLiteral("audioEncoder"), {"a2", "a3", "zz"});
    std::string log = capture.take();
    EXPECT_NE(std::string::npos, log.find("No label found for zz")) << log;
    EXPECT_EQ(2, combo->count());
    EXPECT_EQ(QStringLiteral("a3"), combo->currentText());
    EXPECT_EQ(2, stack->currentIndex());

    // Not allowed: entry 0 becomes current, its page raised.
    collector->restrictComboBoxes(QStringLiteral("audioEncoder"), {"a1", "a4"});
    EXPECT_EQ(QStringLiteral("a1"), combo->currentText());
    EXPECT_EQ(0, stack->currentIndex());
    collector->restrictComboBoxes(QStringLiteral("audioEncoder"), {"a4", "a2"});
    EXPECT_EQ(QStringLiteral("a4"), combo->currentText());
    EXPECT_EQ(3, stack->currentIndex());
    EXPECT_STREQ("a3", bag->getStringDefault("audioEncoder", ""));  // the bag is not written

    // No value in the bag: the first allowed codec, logged.
    bag->clear();
    LogCapture second;
    selection->valueUpdate();
    log = second.take();
    EXPECT_EQ(QStringLiteral("a4"), combo->currentText());
    EXPECT_EQ(3, stack->currentIndex());
    EXPECT_NE(std::string::npos, log.find(">> Default value set for : audioEncoder, value = a4")) << log;
}

TEST(DoubleValidator, FixupClampsTruncatesAndReprints)
{
    QN_DoubleValidator validator(1.0, 100.0, 2);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"150", "100"}, {"0.5", "1"}, {"12.345", "12.34"}, {"", "1"}, {"abc", "abc"}, {"42.5", "42.5"}};
    for (const auto& c : cases) {
        QString text = QString::fromLatin1(c.in);
        validator.fixup(text);
        EXPECT_EQ(QString::fromLatin1(c.out), text) << c.in;
    }
    validator.setRange(0.0, 10.0, 0);
    QString text = QStringLiteral("7.8");
    validator.fixup(text);
    EXPECT_EQ(QStringLiteral("7"), text);
    int pos = 0;
    text = QStringLiteral("5");
    EXPECT_EQ(QValidator::Acceptable, validator.validate(text, pos));
}

TEST_F(ParameterWidgets, SpinBoxShownFromAnOutOfRangeValueWritesTheClampedValue)
{
    EventsCollector* collector = build("panel");
    HWidget* count = bindingOf(collector, "count");
    bag->setInt("count", 120);
    QSignalSpy edits(collector, &EventsCollector::objectChanged);
    count->valueUpdate();
    EXPECT_EQ(99, static_cast<QSpinBox*>(count->widget())->value());
    EXPECT_EQ(99, bag->getIntDefault("count", 0));
    EXPECT_EQ(0, edits.count());  // shown, not reported as an edit
}

TEST_F(ParameterWidgets, StoringSkipsUntickedFramesAndPagesNotRaised)
{
    EventsCollector* panel = build("panel");
    bag->setBool("extra", 0);
    bag->setInt("extra", 0);
    panel->updateWidgets();
    bag->clear();
    panel->storeValues(&parent);
    int32_t tick = -1;
    ASSERT_TRUE(bag->getBool("extra", &tick));
    EXPECT_EQ(0, tick);
    int32_t value = 0;
    EXPECT_FALSE(bag->getInt("extra", &value));  // nothing from the frame
    // Ticked: the frame's editor replaces the tick under the same key.
    static_cast<QCheckBox*>(bindingOf(panel, "extra")->widget())->setChecked(true);
    bag->clear();
    panel->storeValues(&parent);
    EXPECT_TRUE(bag->getInt("extra", &value));

    TestBag videoBag;
    QWidget videoParent;
    EventsCollector* video = ui.buildPanel(videoBag, &videoParent, QStringLiteral("videoEncoder"));
    videoBag->setText("videoEncoder", "beta");
    videoBag->setInt("alphaLevel", 5);
    video->updateWidgets();
    videoBag->clear();
    video->storeValues(&videoParent);
    EXPECT_STREQ("beta", videoBag->getStringDefault("videoEncoder", ""));
    EXPECT_FALSE(videoBag->getInt("alphaLevel", &value));  // alpha's page is not raised
    EXPECT_TRUE(videoBag->getBool("betaFlag", &tick));
}

}  // namespace
