// Time fields of the input/output tab: text to seconds, seconds to text,
// the accepted expression and the range checks.
#include "QN_GuiTestSupport.h"
#include "QN_InputOutputForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

TEST(TimeValues, ParseTimeReadsEveryForm)
{
    QN_InputOutputForm form;
    const struct {
        const char* text;
        double seconds;
    } cases[] = {
        {"90", 90}, {"1:30", 90},   {"1::5", 3605}, {"1:00:00", 3600}, {"1:0:0:0", 86400},
        {"2.5", 2.5}, {"5.", 5},    {"1:", 60},     {"", 0},           {"1:2:3:4:5", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(c.seconds, form.parseTime(QString::fromLatin1(c.text))) << c.text;
}

TEST(TimeValues, FormatTimeShowsLeadingPartsOnlyWhenNeeded)
{
    QN_InputOutputForm form;
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0.000"},
        {0.0004, "0.000"},
        {0.1, "0.100"},
        {1.5, "1.500"},
        {59.9999, "59.999"},
        {60, "1:00.000"},
        {61.25, "1:01.250"},
        {3599.9995, "59:59.999"},
        {3600, "1:00:00.000"},
        {86399.999, "23:59:59.999"},
        {86399.999996, "24:00:00.000"},
        {86400, "1:00:00:00.000"},
        {90061.001, "1:01:01:01.001"},
        {1024.0 * 86400, "1024:00:00:00.000"},
        // Job files may hold any value: no 32-bit overflow, negatives as 0.
        {3e9, "34722:05:20:00.000"},
        {30000.0 * 86400, "30000:00:00:00.000"},
        {-5, "0.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString::fromLatin1(c.text), form.formatTime(c.seconds)) << c.seconds;
    EXPECT_DOUBLE_EQ(86400.0, form.parseTime(form.formatTime(86399.999996)));
}

TEST(TimeValues, FormattedTextsReadBackAsTheirWholeMilliseconds)
{
    QN_InputOutputForm form;
    for (double t : {0.1, 1.5, 61.25, 3599.9995, 86399.999, 90061.001, 1000000.123}) {
        QString text = form.formatTime(t);
        int pos = 0;
        EXPECT_EQ(QValidator::Acceptable, form.fromLineEdit->validator()->validate(text, pos)) << t;
        EXPECT_NEAR(std::floor(t * 1000 + 0.005) / 1000, form.parseTime(text), 1e-6) << t;
    }
}

TEST(TimeValues, ValidatorAcceptsRefusesAndWaits)
{
    QN_InputOutputForm form;
    const QValidator* validator = form.fromLineEdit->validator();
    ASSERT_NE(nullptr, validator);
    auto state = [validator](const char* text) {
        QString s = QString::fromLatin1(text);
        int pos = s.size();
        return validator->validate(s, pos);
    };
    for (const char* ok : {"1024:23:59:59.999", "1025:0:0", "24:00:00", "32000:0:0", "1000000:0", "100000000.5",
                           "5.", "0", "1::5"})
        EXPECT_EQ(QValidator::Acceptable, state(ok)) << ok;
    for (const char* bad : {"1025:0:0:0", "0:24:0:0", "32001:0:0", "1000001:0", "100000001", "1:60", "0.1234",
                            ".5", "::5", "1,5"})
        EXPECT_EQ(QValidator::Invalid, state(bad)) << bad;
    EXPECT_EQ(QValidator::Intermediate, state("1:"));
    // Every time field has a validator of its own.
    EXPECT_NE(form.fromLineEdit->validator(), form.toLineEdit->validator());
    EXPECT_NE(form.toLineEdit->validator(), form.durationLineEdit->validator());
}

TEST(TimeValues, FocusOutChecksIntermediateText)
{
    QN_InputOutputForm form;
    TestBag bag;
    form.setFileInputProps(bag);
    form.setMaxDuration(600000);
    form.rangeCheckBox->setChecked(true);
    QSignalSpy nonVisible(&form, &QN_InputOutputForm::nonVisibleValueChanged);
    form.toLineEdit->setText(QStringLiteral("1:"));
    form.fromLineEdit->setText(QStringLiteral("2:00"));
    // "1:" never makes returnPressed or editingFinished; leaving the field
    // still runs the check, which reads it as one minute.
    sendFocusOut(form.toLineEdit);
    EXPECT_EQ(QStringLiteral("1:00.000"), form.fromLineEdit->text());
    EXPECT_EQ(1, nonVisible.count());
}

TEST(TimeValues, RangeChecksKeepTheRangeInsideTheInputAndInOrder)
{
    QN_InputOutputForm form;
    TestBag bag;
    form.setFileInputProps(bag);
    form.setMaxDuration(600000);
    form.rangeCheckBox->setChecked(true);
    QSignalSpy nonVisible(&form, &QN_InputOutputForm::nonVisibleValueChanged);

    form.fromLineEdit->setText(QStringLiteral("700"));
    form.startValueChanged();
    EXPECT_EQ(QStringLiteral("10:00.000"), form.fromLineEdit->text());

    form.toLineEdit->setText(QStringLiteral("5:00"));
    form.fromLineEdit->setText(QStringLiteral("6:00"));
    form.startValueChanged();
    EXPECT_EQ(QStringLiteral("6:00.000"), form.toLineEdit->text());

    form.toLineEdit->setText(QStringLiteral("4:00"));
    form.endValueChanged();
    EXPECT_EQ(QStringLiteral("4:00.000"), form.fromLineEdit->text());
    EXPECT_EQ(3, nonVisible.count());

    // An empty field is left alone and reports nothing.
    form.fromLineEdit->clear();
    form.startValueChanged();
    EXPECT_EQ(3, nonVisible.count());
}

TEST(TimeValues, WithoutReportedDurationEveryConfirmedStartIsZero)
{
    QN_InputOutputForm form;
    form.rangeCheckBox->setChecked(true);
    QSignalSpy nonVisible(&form, &QN_InputOutputForm::nonVisibleValueChanged);
    form.fromLineEdit->setText(QStringLiteral("30"));
    form.startValueChanged();
    EXPECT_EQ(QStringLiteral("0.000"), form.fromLineEdit->text());
    EXPECT_EQ(0, nonVisible.count());  // no bag held
}

TEST(TimeValues, MarkEndSwitchesTheRangeOn)
{
    QN_InputOutputForm form;
    TestBag bag;
    form.setFileInputProps(bag);
    form.setMaxDuration(20000);
    ASSERT_FALSE(form.rangeCheckBox->isChecked());
    form.setFileInputEnd(12.5);
    EXPECT_TRUE(form.rangeCheckBox->isChecked());
    EXPECT_TRUE(form.toLineEdit->isEnabled());
    EXPECT_EQ(QStringLiteral("12.500"), form.toLineEdit->text());
    EXPECT_TRUE(form.fromLineEdit->text().isEmpty());
    form.setFileInputStart(3.25);
    EXPECT_EQ(QStringLiteral("3.250"), form.fromLineEdit->text());
    EXPECT_DOUBLE_EQ(20.0, form.maxDuration());
}

}  // namespace

namespace {

TEST(TimeValues, DestroyingTheFormWithAFocusedTimeFieldRunsNoCheck)
{
    auto* form = new QN_InputOutputForm;
    TestBag bag;
    form->setFileInputProps(bag);
    form->rangeCheckBox->setChecked(true);
    form->fromLineEdit->setText(QStringLiteral("1:"));
    form->show();
    form->activateWindow();
    QTest::qWaitForWindowActive(form, 5000);
    form->fromLineEdit->setFocus();
    int checks = 0;
    QObject::connect(form, &QN_InputOutputForm::nonVisibleValueChanged, [&checks] { ++checks; });
    delete form;  // the field loses its focus while the form is torn down
    EXPECT_EQ(0, checks);
    EXPECT_EQ(1, bag->AddRef() - 1);  // the form gave its reference back
    bag->Release();
}

}  // namespace
