// The panel builder on the fixture schema (one element per rule) and on
// the shipped job schema.
#include "DynUiTestSupport.h"
#include "QN_GuiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QValidator>

namespace {

QString labelText(QWidget* w)
{
    auto* label = qobject_cast<QLabel*>(w);
    return label ? label->text() : QStringLiteral("<no label>");
}

class PanelBuilder : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ui.loadSchema(schema.path())); }

    EventsCollector* build(const char* root)
    {
        LogCapture capture;
        EventsCollector* collector = ui.buildPanel(bag, &parent, QString::fromLatin1(root));
        log = capture.take();
        grid = qobject_cast<QGridLayout*>(parent.layout());
        return collector;
    }

    FixtureSchema schema;
    DynUi ui;
    TestBag bag;
    QWidget parent;
    QGridLayout* grid = nullptr;
    std::string log;
};

TEST_F(PanelBuilder, OneEditorPerRuleWithAnEmptyRowAfterEachElement)
{
    EventsCollector* collector = build("panel");
    ASSERT_NE(nullptr, grid);
    EXPECT_EQ(QStringLiteral("GroupWGrid"), grid->objectName());

    // Boolean: one check box across the three columns, ticked by default.
    auto* flag = qobject_cast<QCheckBox*>(cellWidget(grid, 0, 0));
    ASSERT_NE(nullptr, flag);
    int r = 0, c = 0, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(flag), &r, &c, &rs, &cs);
    EXPECT_EQ(3, cs);
    EXPECT_EQ(nullptr, grid->itemAtPosition(1, 0));  // the empty row after the element
    collector->updateWidgets();
    EXPECT_TRUE(flag->isChecked());

    // Unsigned: label and a spin box 0..99, no unit.
    EXPECT_EQ(QStringLiteral("count"), labelText(cellWidget(grid, 2, 0)));
    auto* count = qobject_cast<QSpinBox*>(cellWidget(grid, 2, 1));
    ASSERT_NE(nullptr, count);
    EXPECT_EQ(0, count->minimum());
    EXPECT_EQ(99, count->maximum());
    EXPECT_EQ(nullptr, grid->itemAtPosition(2, 2));
    EXPECT_EQ(nullptr, grid->itemAtPosition(3, 0));

    // String: nothing but the warning.
    EXPECT_NE(std::string::npos, log.find("FAILED to create an element, name = title, type = xs:string is undefined"))
        << log;
    EXPECT_EQ(nullptr, grid->itemAtPosition(4, 0));
    EXPECT_EQ(nullptr, bindingOf(collector, "title"));
    // Hidden: no widget at all.
    EXPECT_EQ(nullptr, bindingOf(collector, "secret"));
    EXPECT_EQ(nullptr, grid->itemAtPosition(5, 0));

    // Optional: a check box, then a hidden frame holding the element.
    auto* extra = qobject_cast<QCheckBox*>(cellWidget(grid, 6, 0));
    auto* frame = qobject_cast<QFrame*>(cellWidget(grid, 7, 0));
    ASSERT_NE(nullptr, extra);
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(frame->isHidden());
    auto* frameGrid = qobject_cast<QGridLayout*>(frame->layout());
    ASSERT_NE(nullptr, frameGrid);
    EXPECT_EQ(QStringLiteral("extra"), labelText(cellWidget(frameGrid, 0, 0)));
    EXPECT_NE(nullptr, qobject_cast<QSpinBox*>(cellWidget(frameGrid, 0, 1)));
    EXPECT_EQ(QStringLiteral("ms"), labelText(cellWidget(frameGrid, 0, 2)));
    extra->setChecked(true);
    EXPECT_FALSE(frame->isHidden());

    // An unmatched reference: both names empty in the warning.
    EXPECT_NE(std::string::npos, log.find("FAILED to create an element, name = , type = ")) << log;
    // A reference with minOccurs 0 to a top-level declaration: optional.
    EXPECT_NE(nullptr, qobject_cast<QCheckBox*>(cellWidget(grid, 10, 0)));
    auto* sharedFrame = qobject_cast<QFrame*>(cellWidget(grid, 11, 0));
    ASSERT_NE(nullptr, sharedFrame);
    auto* shared = qobject_cast<QSpinBox*>(cellWidget(qobject_cast<QGridLayout*>(sharedFrame->layout()), 0, 1));
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(1, shared->minimum());
    EXPECT_EQ(9, shared->maximum());

    // Union of presets and a decimal range 5..30: editable, typed decimals.
    EXPECT_EQ(QStringLiteral("rate"), labelText(cellWidget(grid, 13, 0)));
    auto* rate = qobject_cast<QComboBox*>(cellWidget(grid, 13, 1));
    ASSERT_NE(nullptr, rate);
    EXPECT_TRUE(rate->isEditable());
    EXPECT_EQ(QStringList({"7.5", "10"}), QStringList({rate->itemText(0), rate->itemText(1)}));
    EXPECT_EQ(QStringLiteral("fps"), labelText(cellWidget(grid, 13, 2)));
    ASSERT_NE(nullptr, rate->validator());
    QString typed = QStringLiteral("12.5");
    int pos = 0;
    EXPECT_EQ(QValidator::Acceptable, rate->validator()->validate(typed, pos));
    typed = QStringLiteral("31");
    EXPECT_NE(QValidator::Acceptable, rate->validator()->validate(typed, pos));
    EXPECT_EQ(ComboDecimal, bindingOf(collector, "rate")->kind());

    // Bit rates in kbit/s with the annotation, in bit/s without.
    auto* kbps = qobject_cast<QComboBox*>(cellWidget(grid, 15, 1));
    auto* bps = qobject_cast<QComboBox*>(cellWidget(grid, 17, 1));
    ASSERT_NE(nullptr, kbps);
    ASSERT_NE(nullptr, bps);
    EXPECT_EQ(QStringLiteral("32"), kbps->itemText(0));
    EXPECT_EQ(QStringLiteral("64"), kbps->itemText(1));
    EXPECT_EQ(QStringLiteral("kbps"), labelText(cellWidget(grid, 15, 2)));
    EXPECT_EQ(ComboKbps, bindingOf(collector, "audioKbps")->kind());
    EXPECT_EQ(QStringLiteral("32000"), bps->itemText(0));
    EXPECT_EQ(QStringLiteral("64000"), bps->itemText(1));
    EXPECT_EQ(ComboUnsigned, bindingOf(collector, "audioBps")->kind());
    EXPECT_EQ(ComboText, bindingOf(collector, "mode")->kind());

    // A complex type starting with an attribute.
    EXPECT_NE(std::string::npos, log.find("XXX Complex Type unknown -> xs:attribute\n")) << log;
    EXPECT_EQ(nullptr, grid->itemAtPosition(21, 0));
    // A union on xs:boolean is a check box (else the flag would be lost).
    auto* dtx = qobject_cast<QCheckBox*>(cellWidget(grid, 22, 0));
    ASSERT_NE(nullptr, dtx);
    EXPECT_EQ(CheckBox, bindingOf(collector, "dtx")->kind());
    // Frame-rate presets are decimals.
    EXPECT_EQ(ComboDecimal, bindingOf(collector, "fps")->kind());
    // A frame-rate range is a decimal line edit with its facets.
    auto* frameRate = qobject_cast<QLineEdit*>(cellWidget(grid, 28, 1));
    ASSERT_NE(nullptr, frameRate);
    EXPECT_EQ(QStringLiteral("frameRate"), frameRate->objectName());
    auto* validator = dynamic_cast<const QN_DoubleValidator*>(frameRate->validator());
    ASSERT_NE(nullptr, validator);
    EXPECT_EQ(2.0, validator->bottom());
    EXPECT_EQ(60.0, validator->top());
    EXPECT_EQ(3, validator->decimals());
}

TEST_F(PanelBuilder, SelectionOfThreeCodecsWithTheBitRateRowForVideo)
{
    EventsCollector* collector = build("videoEncoder");
    ASSERT_NE(nullptr, grid);
    QLayoutItem* selectionRow = grid->itemAtPosition(0, 0);
    ASSERT_NE(nullptr, selectionRow);
    ASSERT_NE(nullptr, selectionRow->layout());
    EXPECT_EQ(QStringLiteral("SelectionHLayout"), selectionRow->layout()->objectName());
    QLayoutItem* bitRateRow = grid->itemAtPosition(1, 0);
    ASSERT_NE(nullptr, bitRateRow);
    ASSERT_NE(nullptr, bitRateRow->layout());
    EXPECT_EQ(QStringLiteral("BitRateHLayout"), bitRateRow->layout()->objectName());
    // The pages' stack takes the row under them, as it is.
    auto* stack = qobject_cast<QStackedWidget*>(cellWidget(grid, 2, 0));
    ASSERT_NE(nullptr, stack);
    ASSERT_EQ(3, stack->count());
    EXPECT_EQ(nullptr, parent.findChild<QTabWidget*>());  // short pages keep their own grid
    EXPECT_EQ(QStringLiteral("alpha"), stack->widget(0)->objectName());
    EXPECT_EQ(QStringLiteral("beta"), stack->widget(1)->objectName());
    EXPECT_EQ(QStringLiteral("gamma"), stack->widget(2)->objectName());
    auto* combo = parent.findChild<QComboBox*>(QStringLiteral("Selection"));
    ASSERT_NE(nullptr, combo);
    EXPECT_EQ(3, combo->count());
    EXPECT_NE(nullptr, bindingOf(collector, "alphaLevel"));
    EXPECT_NE(nullptr, bindingOf(collector, "betaFlag"));

    // Choosing an entry raises its page; the bit-rate label shows text.
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(1, stack->currentIndex());
    EXPECT_STREQ("beta", bag->getStringDefault("videoEncoder", ""));
    ui.setBitRateText(QStringLiteral("320"));
    auto* value = qobject_cast<QLabel*>(bitRateRow->layout()->itemAt(2)->widget());
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(QStringLiteral("320"), value->text());
}

TEST_F(PanelBuilder, AudioSelectionHasNoBitRateRowAndAMissingRootBuildsNothing)
{
    build("audioEncoder");
    EXPECT_NE(nullptr, qobject_cast<QStackedWidget*>(cellWidget(grid, 1, 0)));

    DynUi empty;
    EXPECT_FALSE(empty.loadSchema(QStringLiteral("/nonexistent/job3.xsd")));
    QWidget other;
    LogCapture capture;
    EventsCollector* collector = empty.buildPanel(bag, &other, QStringLiteral("videoEncoder"));
    const std::string text = capture.take();
    EXPECT_NE(std::string::npos, text.find("FAILED to create an element, name = , type = ")) << text;
    EXPECT_TRUE(collector->widgets().isEmpty());
}

// The shipped schema: every codec has its page, every parameter that is
// not hidden its editor on that page.
TEST(ShippedSchema, EveryCodecPageHasAnEditorForEachParameter)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/job3.xsd");
    DynUi ui;
    ASSERT_TRUE(ui.loadSchema(path)) << path.toStdString();
    TestBag videoBag, audioBag;
    QWidget videoParent, audioParent;
    EventsCollector* video = ui.buildPanel(videoBag, &videoParent, QStringLiteral("videoEncoder"));
    EventsCollector* audio = ui.buildPanel(audioBag, &audioParent, QStringLiteral("audioEncoder"));

    struct Panel {
        EventsCollector* collector;
        QWidget* parent;
        QStringList codecs;
    };
    const Panel panels[] = {
        {video, &videoParent, {"mpeg4sp", "h263", "h264", "bexaVideo8", "bexaVideo9", "bexaVideo10", "noVideo"}},
        {audio, &audioParent, {"aac", "aacPlus", "enhancedAacPlus", "amrnb", "amrwb", "qcelp", "mp3", "bexaAudio"}},
    };
    for (const Panel& panel : panels) {
        auto* stack = panel.parent->findChild<QStackedWidget*>();
        ASSERT_NE(nullptr, stack);
        ASSERT_EQ(panel.codecs.size(), stack->count());
        for (int i = 0; i < panel.codecs.size(); ++i) {
            QWidget* page = stack->widget(i);
            EXPECT_EQ(panel.codecs[i], page->objectName());
            QStringList hidden;
            if (panel.codecs[i] == QLatin1String("bexaAudio"))
                hidden << QStringLiteral("codecFlavor");
            for (const QString& parameter : ui.declaredParameters(panel.codecs[i])) {
                if (hidden.contains(parameter))
                    continue;
                bool found = false;
                for (HWidget* w : panel.collector->widgets())
                    if (w->propertyName() == parameter && page->isAncestorOf(w->widget()))
                        found = true;
                EXPECT_TRUE(found) << panel.codecs[i].toStdString() << ": " << parameter.toStdString();
            }
        }
    }
    EXPECT_FALSE(audio->hasEditorFor(QStringLiteral("codecFlavor")));
    EXPECT_FALSE(ui.declaredParameters(QStringLiteral("mpeg4sp")).isEmpty());

    // 29.97 chosen for maxFrameRate is stored as 29.97.
    videoBag->setText("videoEncoder", "h264");
    videoBag->setText("maxFrameRate", "29.97");
    video->updateWidgets();
    videoBag->clear();
    video->storeValues(&videoParent);
    double rate = 0;
    ASSERT_TRUE(videoBag->getDouble("maxFrameRate", &rate));
    EXPECT_DOUBLE_EQ(29.97, rate);
    EXPECT_STREQ("h264", videoBag->getStringDefault("videoEncoder", ""));
    // The flags of the page are stored (as booleans).
    int32_t flag = -1;
    EXPECT_TRUE(videoBag->getBool("useInterSearch8x8", &flag));
}

// A codec page longer than a pane holds is spread over inner tabs: rows in
// the schema's order, an optional group with its tick and all its rows on
// one tab, every editor still bound and still stored from a tab not shown.
TEST(PanelBuilderInnerTabs, LongPageSpreadOverTabsKeepsEditorsOrderAndStoring)
{
    QString flags;
    for (int i = 0; i < 10; ++i)
        flags += QStringLiteral("<xs:element name=\"flag%1\" type=\"xs:boolean\"/>").arg(i);
    const QString text = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="videoEncoder" type="codecType"/>
  <xs:complexType name="codecType" abstract="true"><xs:sequence/></xs:complexType>
  <xs:complexType name="long"><xs:complexContent><xs:extension base="codecType"><xs:sequence>
    %1
    <xs:element name="group" minOccurs="0"><xs:complexType><xs:sequence>
      <xs:element name="inner0" type="xs:unsignedInt"/>
      <xs:element name="inner1" type="xs:unsignedInt"/>
      <xs:element name="inner2" type="xs:unsignedInt"/>
    </xs:sequence></xs:complexType></xs:element>
  </xs:sequence></xs:extension></xs:complexContent></xs:complexType>
  <xs:complexType name="short"><xs:complexContent><xs:extension base="codecType"><xs:sequence>
    <xs:element name="shortFlag" type="xs:boolean"/>
  </xs:sequence></xs:extension></xs:complexContent></xs:complexType>
</xs:schema>
)").arg(flags);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/long.xsd");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    DynUi ui;
    ASSERT_TRUE(ui.loadSchema(path));
    TestBag bag;
    QWidget parent;
    EventsCollector* collector = ui.buildPanel(bag, &parent, QStringLiteral("videoEncoder"));

    const QList<QTabWidget*> all = parent.findChildren<QTabWidget*>();
    ASSERT_EQ(1, all.size());  // the short page has none
    QTabWidget* tabs = all.first();
    EXPECT_EQ(QStringLiteral("SelectionTabWidget"), tabs->objectName());
    EXPECT_EQ(QStringLiteral("long"), tabs->parentWidget()->objectName());
    // Ten flags and a group of four rows (tick and three fields): seven rows
    // a tab, the group whole on the second.
    ASSERT_EQ(2, tabs->count());
    auto flagsOn = [&](int tab) {
        QStringList names;
        for (HWidget* w : collector->widgets())
            if (w->widget()->parentWidget() == tabs->widget(tab) && w->propertyName().startsWith(QLatin1String("flag")))
                names << w->propertyName();
        return names;
    };
    EXPECT_EQ(QStringList({"flag0", "flag1", "flag2", "flag3", "flag4", "flag5", "flag6"}), flagsOn(0));
    EXPECT_EQ(QStringList({"flag7", "flag8", "flag9"}), flagsOn(1));
    HWidget* tick = bindingOf(collector, "group");
    ASSERT_NE(nullptr, tick);
    EXPECT_EQ(tabs->widget(1), tick->widget()->parentWidget());
    for (const char* name : {"inner0", "inner1", "inner2"}) {
        HWidget* w = bindingOf(collector, name);
        ASSERT_NE(nullptr, w) << name;
        EXPECT_TRUE(tabs->widget(1)->isAncestorOf(w->widget())) << name;
    }
    // The rows keep their top-to-bottom order on the tab.
    auto* grid = qobject_cast<QGridLayout*>(tabs->widget(1)->layout());
    ASSERT_NE(nullptr, grid);
    EXPECT_EQ(bindingOf(collector, "flag7")->widget(), cellWidget(grid, 0, 0));
    EXPECT_EQ(tick->widget(), cellWidget(grid, 3, 0));

    // The group's frame stays hidden until ticked, on its new tab too.
    parent.show();
    tabs->setCurrentIndex(1);
    QWidget* frame = bindingOf(collector, "inner0")->widget()->parentWidget();
    EXPECT_FALSE(frame->isVisible());
    static_cast<QCheckBox*>(tick->widget())->setChecked(true);
    EXPECT_TRUE(frame->isVisible());

    // Storing writes the editors of the tab not shown as well.
    tabs->setCurrentIndex(0);
    static_cast<QCheckBox*>(bindingOf(collector, "flag9")->widget())->setChecked(true);
    bag->clear();
    collector->storeValues(&parent);
    int32_t on = 0;
    EXPECT_TRUE(bag->getBool("flag9", &on));
    EXPECT_EQ(1, on);
    int32_t value = -1;
    EXPECT_TRUE(bag->getInt("inner2", &value));
    EXPECT_TRUE(bag->getBool("flag0", &on));
}

}  // namespace
