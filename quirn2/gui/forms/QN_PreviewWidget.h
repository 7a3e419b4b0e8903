// One preview pane: an area holding the picture label into whose native
// window the engine draws, stretched to the label. The pane never draws the
// picture; it tells the control thread which area is visible whenever that
// area may have to be drawn again, keeps the label at the largest size of
// the picture's shape that fits the pane (a placeholder picture is only
// ever made smaller), and shows a placeholder picture when there is no
// video. Nothing is reached by scrolling.
#pragma once

#include <QScrollArea>

class QLabel;

class QN_PreviewWidget : public QScrollArea
{
    Q_OBJECT

public:
    explicit QN_PreviewWidget(QWidget* parent);

    // The widget that holds the picture label and its layout (the old
    // scroll view's viewport).
    QWidget* contents() const { return m_contents; }
    // The size the label takes (the picture fitted to the pane).
    QSize contentsSize() const;
    // The picture's own size, as last given to resizeContents.
    QSize pictureSize() const { return m_pictureSize; }
    // Where the picture label is looked for: the centre of the visible
    // area, integer halves.
    QPoint labelProbePoint() const;

    virtual void showNoPreview();
    virtual bool isNoPreviewShown() const { return noPreviewShown; }
    virtual void showAudioOnly();
    virtual bool isAudioOnlyShown() const { return audioOnlyShown; }
    virtual void clearPlaceholder();

    QSize sizeHint() const override { return QSize(0, 0); }
    // The picture's size: the label takes the largest size of that shape
    // that fits the pane (never larger than a placeholder's own size), and
    // a redraw is asked for.
    virtual void resizeContents(int width, int height);
    // The largest size of picture's shape inside the visible area; a size
    // that already fits stays as it is unless enlarge is set.
    QSize fittedSize(const QSize& picture, bool enlarge) const;

public slots:
    virtual void repaint();

signals:
    void display(const QRect& visible);

protected slots:
    void moveTo(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPlaceholder(const char* picture);
    void scheduleRepaint();
    bool placeholderShown() const { return noPreviewShown || audioOnlyShown; }
    // The picture label: the contents' label child, null before the owner
    // made it.
    QLabel* pictureLabel() const;
    // Sizes the label and the contents to the picture fitted to the pane.
    void fitLabel();

    bool noPreviewShown = false;
    bool audioOnlyShown = false;
    QWidget* m_contents;
    QSize m_pictureSize;
};
