#include "DynUi.h"

#include "OS_Log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>

#include <climits>
#include <vector>

namespace {

const QString kElement = QStringLiteral("xs:element");
const QString kComplexType = QStringLiteral("xs:complexType");
const QString kSimpleType = QStringLiteral("xs:simpleType");
const QString kAnnotation = QStringLiteral("xs:annotation");

// Display texts: context and source text go to the catalogue as 8-bit text.
QString translate(const QString& context, const QString& source)
{
    const QByteArray c = context.toLatin1();
    const QByteArray s = source.toLatin1();
    return QCoreApplication::translate(c.constData(), s.constData());
}

enum ValueClass { PlainNumber, BitRate, Text, Decimal, FrameRate };

ValueClass classify(const QString& base)
{
    if (base == QLatin1String("bitRateType"))
        return BitRate;
    if (base == QLatin1String("xs:string"))
        return Text;
    if (base == QLatin1String("xs:decimal"))
        return Decimal;
    if (base == QLatin1String("frameRateType"))
        return FrameRate;
    return PlainNumber;
}

int spinBound(const QString& text)
{
    const uint v = text.toUInt();
    return v > static_cast<uint>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

// The facets of a decimal restriction, each read by its tag.
void readDecimalFacets(const QDomNode& restriction, double* bottom, double* top, int* decimals)
{
    for (QDomNode f = restriction.firstChild(); !f.isNull(); f = f.nextSibling()) {
        const QDomElement e = f.toElement();
        if (e.tagName() == QLatin1String("xs:minInclusive"))
            *bottom = e.attribute(QStringLiteral("value"), QStringLiteral("0")).toDouble();
        else if (e.tagName() == QLatin1String("xs:maxInclusive"))
            *top = e.attribute(QStringLiteral("value"), QStringLiteral("100")).toDouble();
        else if (e.tagName() == QLatin1String("xs:fractionDigits"))
            *decimals = e.attribute(QStringLiteral("value"), QStringLiteral("2")).toInt();
    }
}

void collectNames(const QDomNode& node, QStringList* names)
{
    for (QDomNode c = node.firstChild(); !c.isNull(); c = c.nextSibling()) {
        const QDomElement e = c.toElement();
        if (e.tagName() == kElement && e.hasAttribute(QStringLiteral("name")))
            names->append(e.attribute(QStringLiteral("name")));
        collectNames(c, names);
    }
}

// A long codec page is spread over inner tabs of a few rows each, so that
// every parameter lies inside the panel on a 1024x768 screen without
// scrolling. Rows are moved, never rebuilt: editors, their bindings and the
// order of the schema stay as the builder made them. An optional group
// counts with all its rows, shown or not, so ticking it never makes its tab
// outgrow the others; it is never split from its tick.
constexpr int kRowsPerTab = 7;

struct PageRow {
    int row = 0;
    int frameRow = -1;  // an optional group's frame, under its tick
    int weight = 1;
};

// The rows a frame of an optional group shows when it is ticked.
int shownRows(const QGridLayout* grid)
{
    int rows = 0;
    for (int r = 0; r < grid->rowCount(); ++r) {
        bool used = false;
        for (int c = 0; c < grid->columnCount() && !used; ++c) {
            QLayoutItem* item = grid->itemAtPosition(r, c);
            if (!item || !item->widget())
                continue;
            used = true;
            if (auto* inner = qobject_cast<QGridLayout*>(item->widget()->layout()))
                rows += shownRows(inner) - 1;
        }
        rows += used ? 1 : 0;
    }
    return rows;
}

// Moves a widget with its place in the grid, its hidden state kept: the
// frame of an unticked group stays hidden on its new page.
void moveCell(QGridLayout* from, QWidget* w, QGridLayout* to, QWidget* page, int row)
{
    int r = 0, c = 0, rowSpan = 1, columnSpan = 1;
    from->getItemPosition(from->indexOf(w), &r, &c, &rowSpan, &columnSpan);
    const bool hidden = w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
    from->removeWidget(w);
    w->setParent(page);
    to->addWidget(w, row, c, rowSpan, columnSpan);
    w->setVisible(!hidden);
}

void spreadOverTabs(QFrame* page, QGridLayout* grid)
{
    std::vector<PageRow> rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QWidget* first = nullptr;
        for (int c = 0; c < grid->columnCount() && !first; ++c)
            if (QLayoutItem* item = grid->itemAtPosition(r, c))
                first = item->widget();
        if (!first)
            continue;
        auto* inner = qobject_cast<QGridLayout*>(first->layout());
        if (inner && !rows.empty()) {  // the frame of the group ticked on the row before
            rows.back().frameRow = r;
            rows.back().weight += shownRows(inner);
        } else {
            rows.push_back({r, -1, 1});
        }
    }
    int total = 0;
    for (const PageRow& r : rows)
        total += r.weight;
    if (total <= kRowsPerTab)
        return;

    auto* tabs = new QTabWidget(page);
    tabs->setObjectName(QStringLiteral("SelectionTabWidget"));
    QWidget* tab = nullptr;
    QGridLayout* tabGrid = nullptr;
    int used = kRowsPerTab;
    int tabRow = 0;
    for (const PageRow& r : rows) {
        if (used + r.weight > kRowsPerTab) {
            tab = new QWidget(tabs);
            tab->setObjectName(QStringLiteral("SelectionTabPage"));
            tabGrid = new QGridLayout(tab);
            tabGrid->setObjectName(QStringLiteral("SelectionTabGridLayout"));
            tabGrid->setAlignment(Qt::AlignTop);
            tabGrid->setSpacing(6);
            tabs->addTab(tab, QString::number(tabs->count() + 1));
            used = 0;
            tabRow = 0;
        }
        used += r.weight;
        for (int take : {r.row, r.frameRow}) {
            if (take < 0)
                continue;
            QList<QWidget*> cells;
            for (int c = 0; c < grid->columnCount(); ++c)
                if (QLayoutItem* item = grid->itemAtPosition(take, c))
                    if (item->widget() && !cells.contains(item->widget()))
                        cells << item->widget();
            for (QWidget* w : cells)
                moveCell(grid, w, tabGrid, tab, tabRow);
            ++tabRow;
        }
    }
    grid->addWidget(tabs, 0, 0, 1, 3);
}

}  // namespace

DynUi::DynUi() = default;

DynUi::~DynUi() = default;

bool DynUi::loadSchema(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    if (!document.setContent(&file))
        return false;
    m_schema = document;
    return true;
}

EventsCollector* DynUi::buildPanel(IFK_Properties* bag, QWidget* parent, const QString& rootName)
{
    m_collector = nullptr;
    m_bag = bag;
    m_root = m_schema.documentElement();
    resolveReferences(m_root);
    QDomNode node = findNamed(rootName, m_root);
    m_collector = new EventsCollector(parent);
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setObjectName(QStringLiteral("GroupWGrid"));
    buildContent(parent, grid, node);
    grid->addItem(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0);
    return m_collector;
}

void DynUi::setBitRateText(const QString& text)
{
    if (m_bitRateLabel)
        m_bitRateLabel->setText(text);
}

QStringList DynUi::declaredParameters(const QString& typeName) const
{
    QStringList names;
    if (typeName.isEmpty())
        return names;
    const QDomElement root = m_schema.documentElement();
    for (QDomNode c = root.firstChild(); !c.isNull(); c = c.nextSibling()) {
        if (c.toElement().attribute(QStringLiteral("name")) == typeName) {
            collectNames(c, &names);
            break;
        }
    }
    return names;
}

void DynUi::resolveReferences(QDomNode node)
{
    QDomNode child = node.firstChild();
    while (!child.isNull()) {
        QDomNode next = child.nextSibling();
        QDomElement e = child.toElement();
        if (!e.isNull() && !e.attribute(QStringLiteral("ref")).isEmpty()) {
            resolveReference(e);
            // The replacement (or the unmatched reference) sits before next.
            child = next.isNull() ? node.lastChild() : next.previousSibling();
        }
        if (child.hasChildNodes())
            resolveReferences(child);
        child = next;
    }
}

void DynUi::resolveReference(QDomElement reference)
{
    const bool optional = reference.hasAttribute(QStringLiteral("minOccurs")) &&
                          reference.attribute(QStringLiteral("minOccurs")).toInt() == 0;
    const QString ref = reference.attribute(QStringLiteral("ref"));
    for (QDomNode c = m_root.firstChild(); !c.isNull(); c = c.nextSibling()) {
        const QDomElement declaration = c.toElement();
        if (declaration.isNull() || declaration.tagName() != reference.tagName() ||
            declaration.attribute(QStringLiteral("name")) != ref)
            continue;
        QDomElement copy = declaration.cloneNode(true).toElement();
        if (optional)
            copy.setAttribute(QStringLiteral("minOccurs"), QStringLiteral("0"));
        reference.parentNode().replaceChild(copy, reference);
        return;
    }
}

QDomNode DynUi::findNamed(const QString& name, const QDomNode& root) const
{
    if (name.isEmpty())
        return QDomNode();
    for (QDomNode c = root.firstChild(); !c.isNull(); c = c.nextSibling()) {
        const QDomElement e = c.toElement();
        if (!e.isNull() && e.attribute(QStringLiteral("name")) == name)
            return c;
        QDomNode found = findNamed(name, c);
        if (!found.isNull())
            return found;
    }
    return QDomNode();
}

bool DynUi::isAbstractType(const QString& typeName) const
{
    const QDomNode found = findNamed(typeName, m_root);
    return !found.isNull() && found.toElement().attribute(QStringLiteral("abstract")) == QLatin1String("true");
}

QString DynUi::baseTypeName(const QDomNode& declaration) const
{
    const QDomElement inner = declaration.firstChild().firstChild().toElement();
    if (inner.tagName() == QLatin1String("xs:extension"))
        return inner.attribute(QStringLiteral("base"));
    return QString();
}

void DynUi::buildContent(QWidget* parent, QGridLayout* grid, QDomNode node)
{
    int row = 0;
    createElement(parent, grid, node, &row);
}

HWidget* DynUi::bind(QWidget* widget, HWidgetKind kind, const QString& name, const QStringList& values,
                     const QStringList& labels, QStackedWidget* stack)
{
    return new HWidget(widget, kind, m_bag, name, m_collector, values, labels, stack);
}

void DynUi::createCheckBox(QWidget* parent, QGridLayout* grid, int* row, const QString& name,
                           const QString& defaultValue)
{
    auto* box = new QCheckBox(translate(QStringLiteral("DynUi"), name), parent);
    grid->addWidget(box, *row, 0, 1, 3);
    bind(box, CheckBox, name)->setDefault(defaultValue);
    ++*row;
}

void DynUi::createElement(QWidget* parent, QGridLayout* grid, QDomNode node, int* row, QString name,
                          QString defaultValue, bool editable, QDomNode decimalType)
{
    QDomElement element = node.toElement();
    if (name.isNull())
        name = element.attribute(QStringLiteral("name"));
    if (defaultValue.isNull())
        defaultValue = element.attribute(QStringLiteral("default"));
    const QByteArray name8 = name.toUtf8();

    if (!node.hasChildNodes()) {
        const QString type = element.attribute(QStringLiteral("type"));
        if (type == QLatin1String("xs:boolean")) {
            createCheckBox(parent, grid, row, name, defaultValue);
        } else if (type == QLatin1String("xs:unsignedInt")) {
            grid->addWidget(new QLabel(translate(QStringLiteral("DynUi"), name), parent), *row, 0);
            auto* spin = new QSpinBox(parent);  // its own initial range, 0 to 99
            grid->addWidget(spin, *row, 1);
            bind(spin, SpinBox, name)->setDefault(defaultValue);
            ++*row;
        } else if (!type.isEmpty() && isAbstractType(type)) {
            buildSelection(parent, grid, element);
        } else if (!type.isEmpty()) {
            QDomNode declaration = findNamed(type, m_root);
            if (!declaration.isNull())
                createElement(parent, grid, declaration, row, name, defaultValue);
            else
                OS_LogWarning(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__,
                              "FAILED to create an element, name = %s, type = %s is undefined", name8.constData(),
                              type.toUtf8().constData());
        } else {
            OS_LogWarning(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__, "FAILED to create an element, name = %s, type = %s",
                          name8.constData(), "");
        }
        return;
    }

    QString annotation;
    const QDomNode first = node.firstChild();
    if (first.nodeName() == kAnnotation)
        annotation = first.toElement().text().trimmed();
    if (annotation == QLatin1String("hidden"))
        return;

    if (element.hasAttribute(QStringLiteral("minOccurs")) && element.attribute(QStringLiteral("minOccurs")).toInt() == 0) {
        auto* box = new QCheckBox(translate(QStringLiteral("DynUi"), name), parent);
        grid->addWidget(box, *row, 0, 1, 3);
        HWidget* tick = bind(box, CheckBox, name);
        ++*row;
        auto* frame = new QFrame(parent);
        frame->hide();
        QObject::connect(box, &QCheckBox::toggled, frame, &QWidget::setVisible);
        element.setAttribute(QStringLiteral("minOccurs"), QStringLiteral("1"));
        auto* frameGrid = new QGridLayout(frame);
        frameGrid->setContentsMargins(0, 0, 0, 0);
        frameGrid->setSpacing(6);
        grid->addWidget(frame, *row, 0, 1, 3);
        ++*row;
        buildContent(frame, frameGrid, node);
        frame->setEnabled(true);
        tick->setDefault(defaultValue);
        return;
    }

    QDomNode content = first.nodeName() == kAnnotation ? first.nextSibling() : node;
    if (content.nodeName() != kComplexType && content.nodeName() != kSimpleType)
        content = node.firstChild();

    if (content.nodeName() == kSimpleType) {
        const QDomElement kindNode = content.firstChild().toElement();
        const QString tag = kindNode.tagName();
        QStringList members;
        if (tag == QLatin1String("xs:union"))
            members = kindNode.attribute(QStringLiteral("memberTypes")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A union on the built-in boolean (an optional flag) is a check box:
        // with no editor, every flag would be dropped at the next store.
        if (!members.isEmpty() && members.first() == QLatin1String("xs:boolean")) {
            createCheckBox(parent, grid, row, name, defaultValue);
            return;
        }
        // A member type built in its element's place finds the element's
        // label already in the row.
        auto* present = grid->itemAtPosition(*row, 0) ? qobject_cast<QLabel*>(grid->itemAtPosition(*row, 0)->widget())
                                                      : nullptr;
        const QString labelText = translate(QStringLiteral("DynUi"), name);
        if (!present || present->text() != labelText)
            grid->addWidget(new QLabel(labelText, parent), *row, 0);
        auto unitLabel = [&] {
            if (!annotation.isEmpty())
                grid->addWidget(new QLabel(translate(QStringLiteral("DynUi"), annotation), parent), *row, 2);
        };

        if (tag == QLatin1String("xs:restriction")) {
            const ValueClass cls = classify(kindNode.attribute(QStringLiteral("base")));
            const QDomNode facet = kindNode.firstChild();
            if (facet.nodeName() == QLatin1String("xs:enumeration")) {
                auto* combo = new QComboBox(parent);
                grid->addWidget(combo, *row, 1);
                combo->setEditable(editable);
                if (editable) {
                    combo->setDuplicatesEnabled(false);
                    combo->setInsertPolicy(QComboBox::NoInsert);
                }
                const bool kbps = cls == BitRate && annotation == QLatin1String("kbps");
                QStringList values, labels;
                for (QDomNode f = facet; !f.isNull(); f = f.nextSibling()) {
                    QString value = f.toElement().attribute(QStringLiteral("value"));
                    if (kbps)
                        value = QString::number(value.toLongLong() * 0.001, 'g', 6);
                    values << value;
                    labels << translate(name, value);
                }
                combo->addItems(labels);
                HWidgetKind kind = ComboUnsigned;
                if (cls == Text)
                    kind = ComboText;
                else if (cls == Decimal || cls == FrameRate)  // frame rates such as 29.97 are decimals
                    kind = ComboDecimal;
                else if (kbps)
                    kind = ComboKbps;
                HWidget* binding = bind(combo, kind, name, values, labels);
                binding->setEditable(editable);
                const QDomElement decimal = decimalType.toElement();
                const QDomElement decimalRestriction = decimal.firstChild().toElement();
                if (decimal.tagName() == kSimpleType && decimalRestriction.tagName() == QLatin1String("xs:restriction") &&
                    decimalRestriction.attribute(QStringLiteral("base")) == QLatin1String("xs:decimal")) {
                    double bottom = 0, top = 100;
                    int decimals = 2;
                    readDecimalFacets(decimalRestriction, &bottom, &top, &decimals);
                    combo->setValidator(new QN_DoubleValidator(bottom, top, decimals, combo));
                }
                unitLabel();
                ++*row;
                binding->setDefault(defaultValue);
            } else if (cls == FrameRate) {
                auto* edit = new QLineEdit(parent);
                edit->setObjectName(name);
                grid->addWidget(edit, *row, 1);
                double bottom = 1.0, top = 100.0;
                int decimals = 2;
                readDecimalFacets(kindNode, &bottom, &top, &decimals);
                edit->setValidator(new QN_DoubleValidator(bottom, top, decimals, edit));
                HWidget* binding = bind(edit, LineEditDecimal, name);
                unitLabel();
                ++*row;
                binding->setDefault(defaultValue);
            } else {
                auto* spin = new QSpinBox(parent);
                grid->addWidget(spin, *row, 1);
                const int minimum = spinBound(facet.toElement().attribute(QStringLiteral("value")));
                const int maximum = spinBound(facet.nextSibling().toElement().attribute(QStringLiteral("value")));
                spin->setRange(minimum, maximum);
                spin->setValue(minimum);
                HWidget* binding = bind(spin, SpinBox, name);
                unitLabel();
                ++*row;
                binding->setDefault(defaultValue);
            }
        } else if (tag == QLatin1String("xs:union")) {
            if (members.isEmpty())
                return;
            const QDomNode firstType = findNamed(members.first(), m_root);
            if (firstType.isNull())
                return;
            const QDomNode secondType = members.size() > 1 ? findNamed(members.at(1), m_root) : QDomNode();
            if (!secondType.isNull())
                createElement(parent, grid, firstType, row, name, defaultValue, true, secondType);
            else
                createElement(parent, grid, firstType, row, name, defaultValue);
            if (!annotation.isEmpty())
                grid->addWidget(new QLabel(translate(QStringLiteral("DynUi"), annotation), parent), *row - 1, 2);
        }
    } else if (content.nodeName() == kComplexType) {
        walkComplexType(parent, grid, row, content);
    }
}

void DynUi::walkComplexType(QWidget* parent, QGridLayout* grid, int* row, QDomNode type)
{
    const QDomNode first = type.firstChild();
    if (first.isNull())
        return;
    const QString tag = first.nodeName();
    if (tag == QLatin1String("xs:sequence") || tag == QLatin1String("xs:all"))
        walkSequence(parent, grid, row, first);
    else if (tag == QLatin1String("xs:complexContent") || tag == QLatin1String("xs:extension"))
        walkComplexType(parent, grid, row, first);
    else
        OS_LogWarning(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__, "XXX Complex Type unknown -> %s\n",
                      tag.toUtf8().constData());
}

void DynUi::walkSequence(QWidget* parent, QGridLayout* grid, int* row, QDomNode sequence)
{
    for (QDomNode c = sequence.firstChild(); !c.isNull(); c = c.nextSibling()) {
        if (c.nodeName() != kElement)
            continue;
        createElement(parent, grid, c, row);
        ++*row;
    }
}

void DynUi::buildSelection(QWidget* parent, QGridLayout* grid, QDomElement element)
{
    const QString name = element.attribute(QStringLiteral("name"));
    const QString type = element.attribute(QStringLiteral("type"));
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("Selection"));
    combo->setMinimumWidth(120);
    auto* selectionRow = new QHBoxLayout();
    selectionRow->setObjectName(QStringLiteral("SelectionHLayout"));
    selectionRow->setContentsMargins(10, 10, 10, 10);
    auto* label = new QLabel(translate(QStringLiteral("DynUi"), name), parent);
    selectionRow->addWidget(label);
    selectionRow->addStretch(1);
    selectionRow->addWidget(combo);
    selectionRow->addStretch(3);
    grid->addLayout(selectionRow, 0, 0, 1, 2);
    label->show();
    combo->show();

    auto* stack = new QStackedWidget(parent);
    QList<QDomNode> concrete;
    QStringList values, labels;
    for (QDomNode c = m_root.firstChild(); !c.isNull(); c = c.nextSibling()) {
        if (!type.isEmpty() && baseTypeName(c) == type) {
            concrete << c;
            const QString codec = c.toElement().attribute(QStringLiteral("name"));
            values << codec;
            labels << translate(name, codec);
        }
    }
    HWidget* binding = bind(combo, ComboText, name, values, labels, stack);

    int stackRow = 1;
    if (name == QLatin1String("videoEncoder")) {
        auto* bitRateRow = new QHBoxLayout();
        bitRateRow->setObjectName(QStringLiteral("BitRateHLayout"));
        bitRateRow->setContentsMargins(10, 10, 10, 10);
        bitRateRow->setSpacing(6);
        auto* caption = new QLabel(translate(QStringLiteral("DynUi"), QStringLiteral("bitRate")), parent);
        caption->setMinimumWidth(60);
        bitRateRow->addWidget(caption);
        bitRateRow->addStretch(1);
        m_bitRateLabel = new QLabel(parent);
        bitRateRow->addWidget(m_bitRateLabel);
        bitRateRow->addWidget(new QLabel(translate(QStringLiteral("DynUi"), QStringLiteral("videoKbpsLabel")), parent));
        bitRateRow->addStretch(3);
        grid->addLayout(bitRateRow, 1, 0, 1, 2);
        stackRow = 2;
    }
    grid->addWidget(stack, stackRow, 0, 1, 2);

    for (int i = 0; i < concrete.size(); ++i) {
        combo->addItem(labels[i]);
        auto* page = new QFrame(parent);
        page->setObjectName(values[i]);
        auto* pageGrid = new QGridLayout(page);
        pageGrid->setObjectName(QStringLiteral("SelectionGridLayout"));
        pageGrid->setAlignment(Qt::AlignTop);
        pageGrid->setContentsMargins(10, 10, 10, 10);
        pageGrid->setSpacing(6);
        buildContent(page, pageGrid, concrete[i]);
        spreadOverTabs(page, pageGrid);
        stack->addWidget(page);
    }
    QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), binding, &HWidget::comboSelected);
    QObject::connect(binding, &HWidget::activated, stack, &QStackedWidget::setCurrentIndex);
    stack->show();
}
