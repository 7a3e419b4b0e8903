// One preview pane: a scrolled area holding the picture label into whose
// native window the engine draws. The pane never draws the picture; it
// tells the control thread which area is visible whenever that area may
// have to be drawn again, keeps the label and the scrolled size at the
// picture's size, and shows a placeholder picture when there is no video.
#pragma once

#include <QScrollArea>

class QN_PreviewWidget : public QScrollArea
{
    Q_OBJECT

public:
    explicit QN_PreviewWidget(QWidget* parent);

    // The widget that holds the picture label and its layout (the old
    // scroll view's viewport).
    QWidget* contents() const { return m_contents; }
    // The scrolled size (the picture's size once set).
    QSize contentsSize() const;
    // Where the picture label is looked for: the centre of the visible
    // area, integer halves.
    QPoint labelProbePoint() const;

    virtual void showNoPreview();
    virtual bool isNoPreviewShown() const { return noPreviewShown; }
    virtual void showAudioOnly();
    virtual bool isAudioOnlyShown() const { return audioOnlyShown; }
    virtual void clearPlaceholder();

    QSize sizeHint() const override { return QSize(0, 0); }
    // The scrolled size; scrolls back to the top left corner and asks for
    // a redraw.
    virtual void resizeContents(int width, int height);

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

    bool noPreviewShown = false;
    bool audioOnlyShown = false;
    QWidget* m_contents;
};
