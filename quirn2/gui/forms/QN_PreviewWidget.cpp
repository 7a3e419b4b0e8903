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
    // The contents fill the visible area and the label, fitted to it, sits
    // centred in them: the whole picture is always in view.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    // A pane smaller than the picture shows it smaller, whole.
    label->setScaledContents(true);
    label->setPixmap(pixmap);
    resizeContents(pixmap.width(), pixmap.height());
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
    m_pictureSize = QSize(width, height);
    fitLabel();
    scheduleRepaint();
}

QSize QN_PreviewWidget::fittedSize(const QSize& picture, bool enlarge) const
{
    const QSize area = viewport()->size();
    if (picture.isEmpty() || area.isEmpty())
        return picture.isEmpty() ? QSize(0, 0) : picture.boundedTo(area.expandedTo(QSize(0, 0)));
    if (!enlarge && picture.width() <= area.width() && picture.height() <= area.height())
        return picture;
    return picture.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QLabel* QN_PreviewWidget::pictureLabel() const
{
    return m_contents->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

void QN_PreviewWidget::fitLabel()
{
    QLabel* label = pictureLabel();
    if (!label || m_pictureSize.isEmpty())
        return;
    // Live pictures fill the pane; placeholders only ever shrink.
    const QSize size = fittedSize(m_pictureSize, !placeholderShown());
    if (label->size() == size && m_contents->minimumSize() == size)
        return;
    label->setFixedSize(size);
    m_contents->setMinimumSize(size);
    m_contents->updateGeometry();
    m_contents->update();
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
    fitLabel();
    if (!placeholderShown())
        scheduleRepaint();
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
