#include "HWidget.h"

#include "IFK_Properties.h"
#include "OS_Log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>

#include <cmath>

namespace {

QString gText(double v)
{
    return QString::number(v, 'g', 6);
}

// Bit/s from a kbit/s text, to the nearest bit/s: a plain cut would turn a
// typed 1.001 into 1000.
qlonglong kbpsToBits(const QString& text)
{
    return std::llround(text.toDouble() * 1000.0);
}

// Reports focus loss of a decimal line edit (the old toolkit's lostFocus()).
class FocusOutRelay : public QObject
{
public:
    FocusOutRelay(QObject* parent, HWidget* target) : QObject(parent), m_target(target) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut)
            m_target->valueChanged();
        return QObject::eventFilter(watched, event);
    }

private:
    HWidget* m_target;
};

}  // namespace

bool QN_IsShownRelativeTo(const QWidget* widget, const QWidget* ancestor)
{
    for (const QWidget* w = widget; w && w != ancestor; w = w->parentWidget()) {
        // The inner tabs of a long codec page only spread its rows: an
        // editor on a tab not chosen belongs to the page as much as one on
        // the tab shown.
        if (w->objectName() == QLatin1String("SelectionTabPage"))
            continue;
        if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return false;
        if (w->isWindow())
            break;
    }
    return true;
}

HWidget::HWidget(QWidget* widget, HWidgetKind kind, IFK_Properties* bag, const QString& propName,
                 EventsCollector* collector, const QStringList& values, const QStringList& labels,
                 QStackedWidget* stack)
    : QObject(nullptr), m_widget(widget), m_kind(kind), m_bag(bag), m_propName(propName), m_collector(collector),
      m_values(values), m_labels(labels), m_stack(stack)
{
    switch (kind) {
    case ComboText:
    case ComboUnsigned:
    case ComboDecimal:
    case ComboKbps: {
        auto* combo = static_cast<QComboBox*>(widget);
        connect(combo, QOverload<int>::of(&QComboBox::activated), this,
                [this, combo](int index) { valueChangedString(combo->itemText(index)); });
        connect(collector, &EventsCollector::restrictComboBox, this, &HWidget::restrictComboBox);
        break;
    }
    case SpinBox:
        connect(static_cast<QSpinBox*>(widget), QOverload<int>::of(&QSpinBox::valueChanged), this,
                &HWidget::valueChangedInt);
        connect(collector, &EventsCollector::restrictRangeControl, this, &HWidget::restrictRangeControl);
        break;
    case CheckBox:
        connect(static_cast<QCheckBox*>(widget), &QCheckBox::toggled, this, &HWidget::valueChangedBool);
        break;
    case LineEditDecimal: {
        auto* edit = static_cast<QLineEdit*>(widget);
        connect(edit, &QLineEdit::returnPressed, this, QOverload<>::of(&HWidget::valueChanged));
        edit->installEventFilter(new FocusOutRelay(edit, this));
        break;
    }
    }
    connect(collector, &EventsCollector::populate, this, &HWidget::valueUpdate);
    connect(this, QOverload<QString>::of(&HWidget::valueChanged), collector, &EventsCollector::valueChanged);
    collector->addWidget(this);
}

HWidget::~HWidget() = default;

bool HWidget::isCombo() const
{
    return m_kind == ComboText || m_kind == ComboUnsigned || m_kind == ComboDecimal || m_kind == ComboKbps;
}

void HWidget::valueChangedString(const QString& p_value)
{
    QString value = p_value;
    if (m_kind == ComboText) {
        int i = m_labels.indexOf(p_value);
        if (i >= 0 && i < m_values.size())
            value = m_values[i];
    } else if (m_kind == ComboKbps) {
        value = QString::number(kbpsToBits(p_value));
    }
    const QByteArray key = m_propName.toUtf8();
    const QByteArray text = value.toUtf8();
    m_bag->setText(key.constData(), text.constData());
    emit valueChanged(m_propName);
}

// While a value is shown, a spin box that clamps it or a check box that
// takes its default writes the shown value, but only when the editor is
// on the page shown: an editor of another codec sharing the key would
// otherwise overwrite the value of the current codec.
bool HWidget::writesWhileShowing() const
{
    return !m_updating || QN_IsShownRelativeTo(m_widget, nullptr);
}

void HWidget::valueChangedInt(int p_value)
{
    if (!writesWhileShowing())
        return;
    m_bag->setInt(m_propName.toUtf8().constData(), p_value);
    emit valueChanged(m_propName);
}

void HWidget::valueChangedBool(bool p_value)
{
    if (!writesWhileShowing())
        return;
    m_bag->setBool(m_propName.toUtf8().constData(), p_value ? 1 : 0);
    emit valueChanged(m_propName);
}

void HWidget::valueChanged()
{
    if (m_kind == LineEditDecimal)
        valueChangedString(static_cast<QLineEdit*>(m_widget)->text());
}

void HWidget::setDefault(const QString& text)
{
    if (text.isEmpty())
        return;
    m_defaultText = text;
    switch (m_kind) {
    case ComboText:
        m_defaultKind = TextDefault;
        break;
    case ComboUnsigned:
    case ComboKbps:
    case SpinBox:
        m_defaultKind = UnsignedDefault;
        m_defaultUnsigned = text.toUInt();
        break;
    case ComboDecimal:
    case LineEditDecimal:
        m_defaultKind = DoubleDefault;
        m_defaultDouble = text.toDouble();
        break;
    case CheckBox:
        m_defaultKind = BoolDefault;
        m_defaultBool = text.toLower() == QLatin1String("true");
        break;
    }
}

QString HWidget::defaultText() const
{
    switch (m_defaultKind) {
    case TextDefault:
        return m_defaultText;
    case UnsignedDefault:
        return m_kind == ComboKbps ? gText(m_defaultUnsigned * 0.001) : QString::number(m_defaultUnsigned);
    case DoubleDefault:
        return gText(m_defaultDouble);
    default:
        return QString();
    }
}

void HWidget::valueUpdate()
{
    QSignalBlocker block(this);
    m_updating = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_updating};
    const QByteArray key = m_propName.toUtf8();
    auto noValue = [&] {
        OS_LogInfo(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__, ">> No value set for : %s\n", key.constData());
    };
    switch (m_kind) {
    case ComboText: {
        const char* text = nullptr;
        if (m_bag->getString(key.constData(), &text)) {
            setComboBox(QString::fromUtf8(text ? text : ""));
        } else {
            noValue();
            setComboBox(QString());
        }
        break;
    }
    case ComboUnsigned:
    case ComboKbps: {
        int32_t v = 0;
        if (m_bag->getInt(key.constData(), &v)) {
            setComboBox(m_kind == ComboKbps ? gText(v * 0.001) : QString::number(v));
        } else {
            noValue();
            setComboBox(QString());
        }
        break;
    }
    case ComboDecimal: {
        double v = 0;
        if (m_bag->getDouble(key.constData(), &v)) {
            setComboBox(gText(v));
        } else {
            noValue();
            setComboBox(QString());
        }
        break;
    }
    case SpinBox: {
        int32_t v = 0;
        if (!m_bag->getInt(key.constData(), &v)) {
            noValue();
            v = m_defaultKind == UnsignedDefault ? static_cast<int32_t>(m_defaultUnsigned) : 0;
        }
        setRangeValue(static_cast<uint32_t>(v));
        break;
    }
    case CheckBox: {
        int32_t v = 0;
        bool on = false;
        if (m_bag->getBool(key.constData(), &v)) {
            on = v != 0;
        } else {
            noValue();
            on = m_defaultKind == BoolDefault && m_defaultBool;
        }
        static_cast<QCheckBox*>(m_widget)->setChecked(on);
        break;
    }
    case LineEditDecimal: {
        double v = 0;
        if (m_bag->getDouble(key.constData(), &v)) {
            setLineEditText(gText(v));
        } else {
            noValue();
            setLineEditText(QString());
        }
        break;
    }
    }
}

int HWidget::valueIndex(const QString& value) const
{
    for (int i = 0; i < m_values.size(); ++i) {
        switch (m_kind) {
        case ComboText:
            if (m_values[i] == value)
                return i;
            break;
        case ComboUnsigned: {
            bool ok1 = false, ok2 = false;
            uint a = m_values[i].toUInt(&ok1), b = value.toUInt(&ok2);
            if (ok1 && ok2 && a == b)
                return i;
            break;
        }
        default: {
            bool ok1 = false, ok2 = false;
            double a = m_values[i].toDouble(&ok1), b = value.toDouble(&ok2);
            if (ok1 && ok2 && a == b)
                return i;
            break;
        }
        }
    }
    return -1;
}

void HWidget::raisePage(int index)
{
    if (!m_stack)
        return;
    if (index >= 0 && index < m_stack->count())
        m_stack->setCurrentIndex(index);
    m_stack->show();
}

void HWidget::setComboBox(const QString& value)
{
    auto* combo = static_cast<QComboBox*>(m_widget);
    QString v = value;
    if (v.isNull()) {
        if (m_kind == ComboText) {
            if (m_defaultKind == TextDefault)
                v = m_defaultText;
            if (!m_allowed.isEmpty() && (v.isNull() || !m_allowed.contains(v)))
                v = m_allowed.first();
        } else {
            v = defaultText();
        }
        if (!v.isNull())
            OS_LogInfo(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__, ">> Default value set for : %s, value = %s\n",
                       m_propName.toUtf8().constData(), v.toUtf8().constData());
    }
    // The page shown with entry 0: the one of that entry's label (page 0
    // while the combo is not restricted).
    auto showFirst = [&] {
        combo->setCurrentIndex(0);
        if (m_stack)
            raisePage(combo->count() > 0 ? m_labels.indexOf(combo->itemText(0)) : 0);
    };
    if (v.isNull()) {
        showFirst();
        return;
    }
    const int i = valueIndex(v);
    if (i >= 0) {
        const int entry = i < m_labels.size() ? combo->findText(m_labels[i], Qt::MatchExactly) : -1;
        if (entry >= 0) {
            combo->setCurrentIndex(entry);
            raisePage(i);
        }
        return;
    }
    if (combo->isEditable() && !m_stack) {
        combo->setEditText(v);
        return;
    }
    OS_LogWarning(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__, "setComboBox: could not set combo to value %s",
                  v.toUtf8().constData());
    showFirst();
}

void HWidget::setLineEditText(const QString& value)
{
    QString v = value;
    if (v.isNull() && m_defaultKind == DoubleDefault) {
        v = gText(m_defaultDouble);
        OS_LogInfo(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__, ">> Default value set for : %s, value = %s\n",
                   m_propName.toUtf8().constData(), v.toUtf8().constData());
    }
    static_cast<QLineEdit*>(m_widget)->setText(v);
}

void HWidget::setRangeValue(uint32_t value)
{
    auto* spin = static_cast<QSpinBox*>(m_widget);
    const uint32_t low = static_cast<uint32_t>(spin->minimum());
    const uint32_t high = static_cast<uint32_t>(spin->maximum());
    uint32_t v = value;
    if (v < low)
        v = low;
    if (v > high)
        v = high;
    spin->setValue(static_cast<int>(v));
}

void HWidget::storeValue(QWidget* ancestor)
{
    if (!QN_IsShownRelativeTo(m_widget, ancestor) || !m_widget->isEnabledTo(ancestor))
        return;
    const QByteArray key = m_propName.toUtf8();
    switch (m_kind) {
    case ComboText: {
        auto* combo = static_cast<QComboBox*>(m_widget);
        QString text = combo->currentText();
        int i = m_labels.indexOf(text);
        if (i >= 0 && i < m_values.size()) {
            m_bag->setString(key.constData(), m_values[i].toUtf8().constData());
        } else if (combo->isEditable()) {
            if (const QValidator* validator = combo->validator()) {
                validator->fixup(text);
                combo->setEditText(text);
            }
            m_bag->setString(key.constData(), text.toUtf8().constData());
        }
        break;
    }
    case ComboUnsigned:
        m_bag->setInt(key.constData(), static_cast<int32_t>(static_cast<QComboBox*>(m_widget)->currentText().toUInt()));
        break;
    case ComboDecimal: {
        auto* combo = static_cast<QComboBox*>(m_widget);
        QString text = combo->currentText();
        // A typed preset value outside the labels is repaired like a text
        // entry before it is stored.
        if (combo->isEditable() && m_labels.indexOf(text) < 0) {
            if (const QValidator* validator = combo->validator()) {
                validator->fixup(text);
                combo->setEditText(text);
            }
        }
        m_bag->setDouble(key.constData(), text.toDouble());
        break;
    }
    case ComboKbps:
        m_bag->setInt(key.constData(),
                      static_cast<int32_t>(kbpsToBits(static_cast<QComboBox*>(m_widget)->currentText())));
        break;
    case SpinBox:
        m_bag->setInt(key.constData(), static_cast<QSpinBox*>(m_widget)->value());
        break;
    case CheckBox:
        m_bag->setBool(key.constData(), static_cast<QCheckBox*>(m_widget)->isChecked() ? 1 : 0);
        break;
    case LineEditDecimal: {
        auto* edit = static_cast<QLineEdit*>(m_widget);
        QString text = edit->text();
        if (const QValidator* validator = edit->validator()) {
            validator->fixup(text);
            edit->setText(text);
        }
        m_bag->setDouble(key.constData(), text.toDouble());
        break;
    }
    }
}

void HWidget::restrictComboBox(QString propName, QStringList allowed)
{
    if (!isCombo() || propName != m_propName)
        return;
    m_allowed = allowed;
    auto* combo = static_cast<QComboBox*>(m_widget);
    QSignalBlocker block(combo);
    const QString previous = combo->currentText();
    combo->clear();
    for (const QString& value : allowed) {
        int i = m_values.indexOf(value);
        if (i >= 0 && i < m_labels.size())
            combo->addItem(m_labels[i]);
        else
            OS_LogInfo(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__, "No label found for %s",
                       value.toUtf8().constData());
    }
    if (!m_values.isEmpty() && combo->count() > 0) {
        int entry = combo->findText(previous, Qt::MatchExactly);
        combo->setCurrentIndex(entry >= 0 ? entry : 0);
        if (m_stack)
            raisePage(m_labels.indexOf(combo->currentText()));
    }
}

void HWidget::restrictRangeControl(QString propName, int min, int max)
{
    if (m_kind != SpinBox || propName != m_propName)
        return;
    auto* spin = static_cast<QSpinBox*>(m_widget);
    spin->setMinimum(min);
    spin->setMaximum(max);
}

void HWidget::comboSelected(int index)
{
    Q_UNUSED(index);
    const QString text = static_cast<QComboBox*>(m_widget)->currentText();
    int i = m_kind == ComboText ? m_labels.indexOf(text) : m_values.indexOf(text);
    if (i >= 0)
        emit activated(i);
}

EventsCollector::EventsCollector(QObject* parent, const char* name) : QObject(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
}

EventsCollector::~EventsCollector()
{
    qDeleteAll(m_widgets);
    m_widgets.clear();
}

void EventsCollector::addWidget(HWidget* widget)
{
    m_widgets.append(widget);
}

void EventsCollector::updateWidgets()
{
    for (HWidget* w : m_widgets)
        w->valueUpdate();
}

void EventsCollector::restrictComboBoxes(const QString& propName, const QStringList& allowed)
{
    for (HWidget* w : m_widgets)
        w->restrictComboBox(propName, allowed);
}

void EventsCollector::storeValues(QWidget* widget)
{
    for (HWidget* w : m_widgets)
        w->storeValue(widget);
}

bool EventsCollector::hasEditorFor(const QString& propName) const
{
    for (const HWidget* w : m_widgets)
        if (w->propertyName() == propName)
            return true;
    return false;
}

void EventsCollector::valueChanged(QString propName)
{
    emit objectChanged(propName);
}

QN_DoubleValidator::QN_DoubleValidator(double bottom, double top, int decimals, QObject* parent, const char* name)
    : QValidator(parent), m_inner(new QDoubleValidator(bottom, top, decimals, parent)), m_bottom(bottom), m_top(top)
{
    m_inner->setLocale(QLocale::c());
    if (name)
        m_inner->setObjectName(QString::fromLatin1(name));
    m_scale = decimals > 0 ? std::pow(10.0, decimals) : 1.0;
}

QN_DoubleValidator::~QN_DoubleValidator()
{
    delete m_inner;
}

QValidator::State QN_DoubleValidator::validate(QString& input, int& pos) const
{
    return m_inner->validate(input, pos);
}

void QN_DoubleValidator::fixup(QString& input) const
{
    int pos = 0;
    QString probe = input;
    State state = m_inner->validate(probe, pos);
    bool isNumber = false;
    double v = input.toDouble(&isNumber);
    // The toolkit refuses a number with surplus decimals outright; it is
    // repaired like any other intermediate text.
    if (state == Invalid && isNumber)
        state = Intermediate;
    if (state == Invalid)
        return;
    if (!isNumber)
        v = 0.0;
    v = qBound(m_bottom, v, m_top);
    if (state == Intermediate) {
        double scaled = v * m_scale;
        if (scaled - std::trunc(scaled) > 0)
            v = std::trunc(scaled) / m_scale;
    }
    input = QString::number(v, 'g', 6);
}

void QN_DoubleValidator::setRange(double bottom, double top, int decimals)
{
    m_inner->setRange(bottom, top, decimals);
    m_bottom = bottom;
    m_top = top;
    m_scale = decimals > 0 ? std::pow(10.0, decimals) : 1.0;
}
