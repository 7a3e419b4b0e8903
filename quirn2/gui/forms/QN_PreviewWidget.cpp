#include "QN_PreviewWidget.h"

#include "QN_Images.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

QN_PreviewWidget::QN_PreviewWidget(QWidget* parent) : QScrollArea(parent), m_contents(new QWidget)
{
    setObjectName(QStringLiteral("title"));
    // The picture the engine drew stays until it is drawn again.
    setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    m_contents->setObjectName(QStringLiteral("previewContents"));
    setWidget(m_contents);
    // The contents fill the visible area and grow beyond it to the
    // picture's size, so that the label sits centred as in a viewport.
    setWidgetResizable(true);
    setAlignment(Qt::AlignCenter);
    m_contents->installEventFilter(this);
}

QSize QN_PreviewWidget::contentsSize() const { return m_contents->minimumSize(); }

QPoint QN_PreviewWidget::labelProbePoint() const
{
    return QPoint(viewport()->width() / 2, viewport()->height() / 2);
}

void QN_PreviewWidget::showPlaceholder(const char* picture)
{
    const QPoint probe = m_contents->mapFrom(viewport(), labelProbePoint());
    QWidget* child = m_contents->childAt(probe);
    auto* label = qobject_cast<QLabel*>(child);
    if (!label)
        return;
    const QPixmap pixmap = QN_ImageFromName(QString::fromLatin1(picture));
    label->setFixedSize(pixmap.width(), pixmap.height());
    resizeContents(pixmap.width(), pixmap.height());
    label->setPixmap(pixmap);
}

void QN_PreviewWidget::showNoPreview()
{
    noPreviewShown = true;
    showPlaceholder("nopreviewscreen.png");
}

void QN_PreviewWidget::showAudioOnly()
{
    audioOnlyShown = true;
    showPlaceholder("audioonlyscreen.png");
}

void QN_PreviewWidget::clearPlaceholder()
{
    noPreviewShown = false;
    audioOnlyShown = false;
    scheduleRepaint();
}

void QN_PreviewWidget::scheduleRepaint()
{
    QTimer::singleShot(0, this, [this] { repaint(); });
}

void QN_PreviewWidget::repaint()
{
    if (placeholderShown())
        return;
    emit display(QRect(QPoint(0, 0), QPoint(viewport()->width() - 1, viewport()->height() - 1)));
}

void QN_PreviewWidget::moveTo(int, int)
{
    if (!placeholderShown())
        scheduleRepaint();
}

void QN_PreviewWidget::resizeContents(int width, int height)
{
    m_contents->setMinimumSize(width, height);
    m_contents->updateGeometry();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    m_contents->update();
    scheduleRepaint();
}

void QN_PreviewWidget::paintEvent(QPaintEvent* event)
{
    QScrollArea::paintEvent(event);
    scheduleRepaint();
}

void QN_PreviewWidget::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

void QN_PreviewWidget::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    moveTo(dx, dy);
}

// The contents' own paint stands for the old scroll view's drawContents:
// it draws nothing of its own and asks for the picture instead.
bool QN_PreviewWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_contents && event->type() == QEvent::Paint && !placeholderShown())
        scheduleRepaint();
    return QScrollArea::eventFilter(watched, event);
}
