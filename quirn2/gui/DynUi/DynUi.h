// The panel builder: generates the editors of an encoder (a codec choice
// and one page of parameters per codec) from the job schema, read as a
// plain XML document, and binds each editor to a key of a property bag.
#pragma once

#include "HWidget.h"

#include <QDomDocument>
#include <QDomNode>
#include <QString>
#include <QStringList>

class IFK_Properties;
class QGridLayout;
class QLabel;
class QWidget;

class DynUi
{
public:
    DynUi();
    virtual ~DynUi();

    // Reads the schema; false when the file cannot be opened or is not
    // well-formed XML (the document then stays empty).
    bool loadSchema(const QString& path);
    // Builds the panel for the declaration named rootName into parent,
    // its editors bound to bag. The collector is a child of parent.
    EventsCollector* buildPanel(IFK_Properties* bag, QWidget* parent, const QString& rootName);
    // The video panel's bit-rate value label; nothing before it exists.
    void setBitRateText(const QString& text);
    // Every element name declared inside the named type, hidden ones and
    // those of optional groups included (empty for an unknown type).
    QStringList declaredParameters(const QString& typeName) const;

    void resolveReferences(QDomNode node);
    void resolveReference(QDomElement reference);
    QDomNode findNamed(const QString& name, const QDomNode& root) const;
    bool isAbstractType(const QString& typeName) const;
    QString baseTypeName(const QDomNode& declaration) const;
    void buildContent(QWidget* parent, QGridLayout* grid, QDomNode node);
    void createElement(QWidget* parent, QGridLayout* grid, QDomNode node, int* row, QString name = QString(),
                       QString defaultValue = QString(), bool editable = false, QDomNode decimalType = QDomNode());
    void walkComplexType(QWidget* parent, QGridLayout* grid, int* row, QDomNode type);
    void walkSequence(QWidget* parent, QGridLayout* grid, int* row, QDomNode sequence);
    void buildSelection(QWidget* parent, QGridLayout* grid, QDomElement element);

private:
    HWidget* bind(QWidget* widget, HWidgetKind kind, const QString& name, const QStringList& values = QStringList(),
                  const QStringList& labels = QStringList(), class QStackedWidget* stack = nullptr);
    void createCheckBox(QWidget* parent, QGridLayout* grid, int* row, const QString& name,
                        const QString& defaultValue);

    QDomDocument m_schema;
    QDomNode m_root;
    IFK_Properties* m_bag = nullptr;
    EventsCollector* m_collector = nullptr;
    QLabel* m_bitRateLabel = nullptr;
};
