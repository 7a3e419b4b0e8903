// A look into the running program for the X checks: with QN_WIDGET_PROBE
// naming a folder, a "request" file dropped there is answered with a
// "report" of the visible widgets of the program's windows, so a script
// driving the program by its keys can read what the operator sees: texts,
// enabled and checked states, and whether a widget lies fully inside its
// window. A report line per widget, tab-separated: "widget", window, name,
// class, enabled, checked ("-" when not checkable), placement ("inside",
// "clipped" or "squeezed"), x,y,width,height in the window, the outermost tab
// widget and page it lies on, its text, and the innermost tab widget and
// page when that is another one (else "-"). A line per codec choice of the
// encoder panels, "selection", its panel, the index of the codec page
// shown, the number of pages, the codec's name; and per
// visible inner tab widget of a codec page, "tabs", its panel, current
// index, count.
#include "QN_WidgetProbe.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QStackedWidget>
#include <QFrame>
#include <QGridLayout>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

namespace {

// Fields are what the operator reads or edits; frames and layouts' helper
// widgets are left out of the report.
bool isField(const QWidget* w)
{
    // The editor inside an editable combo or a spin box is part of its
    // field, which is reported itself.
    const QWidget* parent = w->parentWidget();
    if (qobject_cast<const QComboBox*>(parent) || qobject_cast<const QAbstractSpinBox*>(parent))
        return false;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QGroupBox*>(w) || qobject_cast<const QLabel*>(w);
}

QString textOf(const QWidget* w)
{
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    if (auto* t = qobject_cast<const QTextEdit*>(w))
        return t->toPlainText();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    return QString();
}

// Inside means not cut by the window nor by any parent on the way up: a
// widget that a too small parent clips is as hidden as one off the window.
bool fullyInside(const QWidget* w, const QWidget* window)
{
    QRect area(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect parentArea(p == window ? QPoint(0, 0) : p->mapTo(window, QPoint(0, 0)), p->size());
        if (!parentArea.contains(area))
            return false;
        if (p == window)
            break;
    }
    return true;
}

// "squeezed": the layout gave the widget less than it needs to show its
// content (a line edit of no height shows no name even though it lies
// inside the window).
const char* placement(const QWidget* w, const QWidget* window)
{
    if (!fullyInside(w, window))
        return "clipped";
    const QSize least = w->minimumSizeHint();
    if ((least.width() > 0 && w->width() < least.width()) || (least.height() > 0 && w->height() < least.height()))
        return "squeezed";
    return "inside";
}

const char* checkedState(const QWidget* w)
{
    auto* b = qobject_cast<const QAbstractButton*>(w);
    if (!b || !b->isCheckable())
        return "-";
    return b->isChecked() ? "1" : "0";
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

const QString kInnerTabs = QStringLiteral("SelectionTabWidget");

// The encoder panel (its group box) a widget lies in, or an empty name.
QString panelOf(const QWidget* w)
{
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (p->objectName().endsWith(QLatin1String("EncoderGroupBox")))
            return p->objectName();
    return QString();
}

// The stack of codec pages of an encoder panel.
QStackedWidget* codecPages(const QWidget* panel)
{
    return panel->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// Requests, one line: "tab N [NAME]" chooses the Nth page of every tab
// widget named NAME (all tab widgets when it is missing); "codec PANEL N"
// shows the Nth codec page of the encoder panel PANEL, choosing that codec
// as the operator does where the export type offers it (the job follows); "inner N [open]"
// chooses the Nth inner tab of the codec pages shown and, with "open",
// shows the frames of their optional groups for this report only, so the
// room a ticked group takes is measured without touching the job.
QList<QWidget*> applyRequest(const QString& request)
{
    QList<QWidget*> opened;
    const QStringList words = request.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return opened;
    const int index = words[1].toInt();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (words[0] == QLatin1String("tab")) {
            for (QTabWidget* tabs : top->findChildren<QTabWidget*>())
                if (words.size() < 3 || tabs->objectName() == words[2])
                    tabs->setCurrentIndex(index);
        } else if (words[0] == QLatin1String("codec") && words.size() >= 3) {
            auto* panel = top->findChild<QWidget*>(words[1]);
            QStackedWidget* pages = panel ? codecPages(panel) : nullptr;
            const int page = words[2].toInt();
            if (!pages || page < 0 || page >= pages->count())
                continue;
            // The codec the operator can choose is chosen as he does; one
            // the export type does not offer is shown all the same, its
            // page raised as the choice would raise it.
            const QString element = words[1].left(words[1].indexOf(QLatin1String("GroupBox")));
            const QString codec = pages->widget(page)->objectName();
            const QString label = QCoreApplication::translate(element.toLatin1().constData(), codec.toLatin1().constData());
            auto* combo = panel->findChild<QComboBox*>(QStringLiteral("Selection"));
            const int entry = combo ? combo->findText(label) : -1;
            if (entry >= 0) {
                combo->setCurrentIndex(entry);
                emit combo->activated(entry);
            }
            pages->setCurrentIndex(page);
        } else if (words[0] == QLatin1String("inner")) {
            for (QTabWidget* tabs : top->findChildren<QTabWidget*>(kInnerTabs))
                if (tabs->isVisibleTo(top))
                    tabs->setCurrentIndex(index);
            if (words.size() < 3 || words[2] != QLatin1String("open"))
                continue;
            QApplication::processEvents();
            // An optional group's frame: a plain frame with a grid, hidden
            // on the codec page (or inner tab) shown; the codec pages
            // themselves are such frames too, in their stack.
            for (QFrame* frame : top->findChildren<QFrame*>())
                if (frame->metaObject() == &QFrame::staticMetaObject && qobject_cast<QGridLayout*>(frame->layout()) &&
                    !panelOf(frame).isEmpty() && frame->isHidden() && frame->parentWidget()->isVisible() &&
                    !qobject_cast<QStackedWidget*>(frame->parentWidget())) {
                    frame->show();
                    opened << frame;
                }
        }
    }
    return opened;
}

void writeReport(const QString& file)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream s(&out);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        s << "window\t" << top->objectName() << '\t' << top->width() << 'x' << top->height() << '\t'
          << oneLine(top->windowTitle()) << '\n';
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!isField(w) || !w->isVisibleTo(top) || w->window() != top)
                continue;
            QString tabs;
            QString inner;
            for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
                if (auto* t = qobject_cast<const QTabWidget*>(p)) {
                    tabs = t->objectName() + QLatin1Char(':') + QString::number(t->currentIndex());
                    if (inner.isEmpty())
                        inner = tabs;
                }
            if (inner == tabs)
                inner = QStringLiteral("-");
            const QRect area(w->mapTo(top, QPoint(0, 0)), w->size());
            s << "widget\t" << top->objectName() << '\t' << w->objectName() << '\t' << w->metaObject()->className()
              << '\t' << (w->isEnabled() ? 1 : 0) << '\t' << checkedState(w) << '\t' << placement(w, top) << '\t'
              << area.x() << ',' << area.y() << ',' << area.width() << ',' << area.height() << '\t' << tabs << '\t'
              << oneLine(textOf(w)) << '\t' << inner << '\n';
        }
        for (QComboBox* combo : top->findChildren<QComboBox*>(QStringLiteral("Selection")))
            if (QStackedWidget* pages = panelOf(combo).isEmpty() ? nullptr : codecPages(combo->parentWidget()))
                s << "selection\t" << panelOf(combo) << '\t' << pages->currentIndex() << '\t' << pages->count()
                  << '\t' << pages->currentWidget()->objectName() << '\n';
        for (QTabWidget* t : top->findChildren<QTabWidget*>(kInnerTabs))
            if (t->isVisibleTo(top))
                s << "tabs\t" << panelOf(t) << '\t' << t->currentIndex() << '\t' << t->count() << '\n';
    }
    s.flush();
    out.commit();
}

}  // namespace

void QN_InstallWidgetProbe(QObject* owner)
{
    const QString folder = qEnvironmentVariable("QN_WIDGET_PROBE");
    if (folder.isEmpty())
        return;
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, [folder] {
        QFile request(QDir(folder).filePath(QStringLiteral("request")));
        if (!request.exists() || !request.open(QIODevice::ReadOnly))
            return;
        const QString line = QString::fromUtf8(request.readAll()).trimmed();
        request.close();
        request.remove();
        const QList<QWidget*> opened = applyRequest(line);
        // The chosen page is built, laid out and painted before it is
        // measured (building may post further work).
        for (int round = 0; round < 3; ++round)
            QApplication::processEvents();
        writeReport(QDir(folder).filePath(QStringLiteral("report")));
        for (QWidget* frame : opened)
            frame->hide();
    });
    timer->start(100);
}
