// The binding of one editor of a generated encoder panel to one key of an
// encoder property bag, the collector that owns a panel's bindings and
// relays their edits, and the decimal validator of the panels' decimal
// editors.
#pragma once

#include <QDoubleValidator>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QValidator>

#include <cstdint>
#include <memory>

class IFK_Properties;
class QStackedWidget;
class QWidget;
class EventsCollector;

// The kind of editor an HWidget binds.
enum HWidgetKind
{
    ComboText,
    ComboUnsigned,
    ComboDecimal,
    ComboKbps,
    SpinBox,
    CheckBox,
    LineEditDecimal
};

// The log category of the generated panels.
#define QN_DYNUI_LOG_CATEGORY "DynUI"

class HWidget : public QObject
{
    Q_OBJECT

public:
    HWidget(QWidget* widget, HWidgetKind kind, IFK_Properties* bag, const QString& propName,
            EventsCollector* collector, const QStringList& values, const QStringList& labels,
            QStackedWidget* stack);
    ~HWidget() override;

    QWidget* widget() const { return m_widget; }
    HWidgetKind kind() const { return m_kind; }
    const QString& propertyName() const { return m_propName; }
    const QStringList& values() const { return m_values; }
    const QStringList& labels() const { return m_labels; }
    QStackedWidget* stack() const { return m_stack; }
    const QStringList& allowedValues() const { return m_allowed; }
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }

    // The schema default (an empty text sets none), parsed by kind.
    void setDefault(const QString& text);
    bool hasDefault() const { return m_defaultKind != NoDefault; }
    // Writes the typed value when the editor is shown and enabled relative
    // to the ancestor.
    void storeValue(QWidget* ancestor);
    void setComboBox(const QString& value);
    void setLineEditText(const QString& value);
    void setRangeValue(uint32_t value);

public slots:
    void valueChangedString(const QString& p_value);
    void valueChangedInt(int p_value);
    void valueChangedBool(bool p_value);
    void valueChanged();
    void valueUpdate();
    void restrictComboBox(QString propName, QStringList allowed);
    void restrictRangeControl(QString propName, int min, int max);
    void comboSelected(int index);

signals:
    void valueChanged(QString propName);
    void activated(int);

private:
    enum DefaultKind { NoDefault, TextDefault, UnsignedDefault, DoubleDefault, BoolDefault };

    bool isCombo() const;
    bool writesWhileShowing() const;
    int valueIndex(const QString& value) const;
    void raisePage(int index);
    QString defaultText() const;

    QWidget* m_widget;
    HWidgetKind m_kind;
    IFK_Properties* m_bag;
    QString m_propName;
    EventsCollector* m_collector;
    QStringList m_values;
    QStringList m_labels;
    QStackedWidget* m_stack;
    bool m_editable = false;
    bool m_updating = false;
    QStringList m_allowed;
    DefaultKind m_defaultKind = NoDefault;
    QString m_defaultText;
    uint32_t m_defaultUnsigned = 0;
    double m_defaultDouble = 0.0;
    bool m_defaultBool = false;
};

class EventsCollector : public QObject
{
    Q_OBJECT

public:
    EventsCollector(QObject* parent = nullptr, const char* name = nullptr);
    ~EventsCollector() override;

    void addWidget(HWidget* widget);
    void updateWidgets();
    void restrictComboBoxes(const QString& propName, const QStringList& allowed);
    void storeValues(QWidget* widget);
    // The bindings in creation order (owned by the collector).
    const QList<HWidget*>& widgets() const { return m_widgets; }
    // True when some binding writes this key.
    bool hasEditorFor(const QString& propName) const;

public slots:
    void valueChanged(QString propName);

signals:
    void objectChanged(const QString& propName);
    void populate();
    void restrictComboBox(QString, QStringList);
    void restrictRangeControl(QString, int, int);

private:
    QList<HWidget*> m_widgets;
};

class QN_DoubleValidator : public QValidator
{
    Q_OBJECT

public:
    QN_DoubleValidator(double bottom, double top, int decimals, QObject* parent = nullptr,
                       const char* name = nullptr);
    ~QN_DoubleValidator() override;

    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    virtual void setRange(double bottom, double top, int decimals);

    double bottom() const { return m_bottom; }
    double top() const { return m_top; }
    int decimals() const { return m_inner->decimals(); }

private:
    QPointer<QDoubleValidator> m_inner;
    double m_bottom;
    double m_top;
    double m_scale;
};

// Qt 3's visibility rule: only a widget hidden on purpose (hide(), or a
// page the stack does not show) hides what lies inside it; a window that
// has not been shown yet hides nothing. The inner tabs of a long codec
// page hide nothing either.
bool QN_IsShownRelativeTo(const QWidget* widget, const QWidget* ancestor);
