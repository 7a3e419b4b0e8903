// Time fields of the input section: the text the fields accept, the two
// conversions and the checks that keep the range inside the input.
#include "QN_InputOutputForm.h"

#include "OS_Log.h"

#include <QLineEdit>
#include <QCheckBox>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

// Reads a field the way atof does in the C locale: the longest leading
// number, 0 for an empty field or one that is no number.
double readField(const QString& field)
{
    const QByteArray bytes = field.toLatin1();
    double value = 0.0;
    auto result = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}

}  // namespace

QString QN_TimeExpression()
{
    return QStringLiteral(
        "^(((\\d?\\d?\\d)|(10[0-1]\\d)|(102[0-4])):(([0-1]?\\d)|2[0-3])?:([0-5]?\\d)?:([0-5]?\\d(\\.\\d?\\d?\\d?)?))|"
        "(((\\d?\\d?\\d?\\d)|([1-2](\\d\\d\\d\\d))|(3[0-1]\\d\\d\\d)|32000):([0-5]?\\d)?:([0-5]?\\d(\\.\\d?\\d?\\d?)?))|"
        "(((\\d?\\d?\\d?\\d?\\d?\\d)|1000000)(:[0-5]?\\d(\\.\\d?\\d?\\d?)?))|"
        "(((\\d?\\d?\\d?\\d?\\d?\\d?\\d?\\d)|100000000)(\\.\\d?\\d?\\d?)?)$");
}

double QN_ParseTime(const QString& text)
{
    const QStringList fields = text.split(QLatin1Char(':'));
    double days = 0.0, hours = 0.0, minutes = 0.0, seconds = 0.0;
    switch (fields.size() - 1) {
    case 0:
        seconds = readField(fields[0]);
        break;
    case 1:
        minutes = readField(fields[0]);
        seconds = readField(fields[1]);
        break;
    case 2:
        hours = readField(fields[0]);
        minutes = readField(fields[1]);
        seconds = readField(fields[2]);
        break;
    case 3:
        days = readField(fields[0]);
        hours = readField(fields[1]);
        minutes = readField(fields[2]);
        seconds = readField(fields[3]);
        break;
    default:
        break;  // four or more colons: every field counts as empty
    }
    return ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
}

QString QN_FormatTime(double t)
{
    // Values come from job files too: a negative or non-finite one is shown
    // as zero, and the day count is kept in 64 bits so that no size of
    // value overflows.
    if (!(t >= 0.0) || !std::isfinite(t)) {
        OS_LogWarning(nullptr, __FILE__, __LINE__, "time value %g shown as 0", t);
        return QStringLiteral("0.000");
    }
    constexpr double kSecondsPerDayInverse = 1.0 / 86400.0;
    constexpr double kMaxExactDays = 9007199254740992.0 / 86400.0;  // days * 86400 stays exact
    double dayCount = std::trunc(t * kSecondsPerDayInverse);
    double rest;
    QString daysText;
    if (dayCount < kMaxExactDays) {
        int64_t days = static_cast<int64_t>(dayCount);
        rest = t - static_cast<double>(days * 86400);
        daysText = QString::number(days);
    } else {
        rest = std::fmod(t, 86400.0);
        daysText = QString::number(dayCount, 'f', 0);
    }
    int64_t micro = static_cast<int64_t>(rest * 1000000.0 + 5.0);
    int64_t hours = micro / 3600000000LL;
    micro -= hours * 3600000000LL;
    int64_t minutes = micro / 60000000LL;
    micro -= minutes * 60000000LL;
    int64_t seconds = micro / 1000000LL;
    micro -= seconds * 1000000LL;
    int milliseconds = static_cast<int>(micro * 1000 / 1000000);
    int h = static_cast<int>(hours), m = static_cast<int>(minutes), s = static_cast<int>(seconds);
    if (dayCount != 0.0)
        return daysText + QString::asprintf(":%.2d:%.2d:%.2d.%03d", h, m, s, milliseconds);
    if (h != 0)
        return QString::asprintf("%d:%.2d:%.2d.%03d", h, m, s, milliseconds);
    if (m != 0)
        return QString::asprintf("%d:%.2d.%03d", m, s, milliseconds);
    if (s != 0)
        return QString::asprintf("%d.%03d", s, milliseconds);
    return QString::asprintf("0.%03d", milliseconds);
}

double QN_InputOutputForm::parseTime(QString text)
{
    return QN_ParseTime(text);
}

QString QN_InputOutputForm::formatTime(double seconds)
{
    return QN_FormatTime(seconds);
}

void QN_InputOutputForm::setMaxDuration(int duration)
{
    m_maxDuration = duration * 0.001;
}

void QN_InputOutputForm::startValueChanged()
{
    if (fromLineEdit->text().isEmpty())
        return;
    double start = parseTime(fromLineEdit->text());
    double end = parseTime(toLineEdit->text());
    if (start > m_maxDuration) {
        start = m_maxDuration;
        fromLineEdit->setText(formatTime(start));
    }
    if (!toLineEdit->text().isEmpty() && end < start)
        toLineEdit->setText(formatTime(start));
    if (m_inputProps)
        emit nonVisibleValueChanged();
}

void QN_InputOutputForm::endValueChanged()
{
    if (toLineEdit->text().isEmpty())
        return;
    double start = parseTime(fromLineEdit->text());
    double end = parseTime(toLineEdit->text());
    if (end > m_maxDuration) {
        end = m_maxDuration;
        toLineEdit->setText(formatTime(end));
    }
    if (!fromLineEdit->text().isEmpty() && end < start)
        fromLineEdit->setText(formatTime(end));
    if (m_inputProps)
        emit nonVisibleValueChanged();
}

void QN_InputOutputForm::setFileInputStart(double start)
{
    fromLineEdit->setText(formatTime(start));
    rangeCheckBox->setChecked(true);
    startValueChanged();
}

void QN_InputOutputForm::setFileInputEnd(double end)
{
    toLineEdit->setText(formatTime(end));
    rangeCheckBox->setChecked(true);
    endValueChanged();
}
