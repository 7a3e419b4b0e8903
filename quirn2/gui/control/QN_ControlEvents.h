// What the control thread tells the main window. Qt 5 event types are
// 16-bit, so the ten events share one registered type and carry their own
// protocol number, on which the window's customEvent dispatches.
#pragma once

#include <QEvent>
#include <QString>

class IQN_Job;
class QWidget;

// The text of a result code for the operator ("Unknown error " when the
// code has none).
const char* QN_ErrorText(int code);

class QN_ControlEvent : public QEvent
{
public:
    // The one registered event type of all ten classes.
    static QEvent::Type registeredType();

    explicit QN_ControlEvent(int number) : QEvent(registeredType()), m_number(number) {}
    ~QN_ControlEvent() override = default;
    int number() const { return m_number; }

private:
    int m_number;
};

class QN_StateEvent : public QN_ControlEvent
{
public:
    enum { Number = 862923 };
    explicit QN_StateEvent(int state) : QN_ControlEvent(Number), state(state) {}
    int state;
};

class QN_ProgressEvent : public QN_ControlEvent
{
public:
    enum { Number = 573843 };
    QN_ProgressEvent(int current, int total) : QN_ControlEvent(Number), current(current), total(total) {}
    int current;
    int total;
};

class QN_PreviewSizeEvent : public QN_ControlEvent
{
public:
    enum { Number = 9126391 };
    QN_PreviewSizeEvent(QWidget* widget, int selection, int width, int height)
        : QN_ControlEvent(Number), widget(widget), selection(selection), width(width), height(height)
    {
    }
    QWidget* widget;  // not owned
    int selection;
    int width;
    int height;
};

class QN_ControlsEvent : public QN_ControlEvent
{
public:
    enum { Number = 67229854 };
    QN_ControlsEvent(bool inputAudio, bool inputVideo, bool filteredAudio, bool filteredVideo)
        : QN_ControlEvent(Number), inputAudio(inputAudio), inputVideo(inputVideo), filteredAudio(filteredAudio),
          filteredVideo(filteredVideo)
    {
    }
    bool inputAudio;
    bool inputVideo;
    bool filteredAudio;
    bool filteredVideo;
};

class QN_AudioLevelEvent : public QN_ControlEvent
{
public:
    enum { Number = 68311263 };
    QN_AudioLevelEvent(bool input, float left, float right)
        : QN_ControlEvent(Number), input(input), left(left), right(right)
    {
    }
    bool input;
    float left;
    float right;
};

// Owns one reference to its job (null allowed), released with the event.
class QN_JobEventBase : public QN_ControlEvent
{
public:
    QN_JobEventBase(int number, IQN_Job* job);
    ~QN_JobEventBase() override;
    IQN_Job* job;
};

class QN_JobLoadedEvent : public QN_JobEventBase
{
public:
    enum { Number = 587333 };
    explicit QN_JobLoadedEvent(IQN_Job* job) : QN_JobEventBase(Number, job) {}
};

class QN_JobErrorEvent : public QN_JobEventBase
{
public:
    enum { Number = 666666 };
    explicit QN_JobErrorEvent(IQN_Job* job) : QN_JobEventBase(Number, job) {}
};

class QN_InputInfoEvent : public QN_ControlEvent
{
public:
    enum { Number = 36354325 };
    QN_InputInfoEvent() : QN_ControlEvent(Number) {}
    int previewWidth = 0;
    int previewHeight = 0;
    float seekable = 0.0f;
    float duration = -1.0f;  // milliseconds
    bool hasVideo = false;
    QString pixelFormat;
    double frameRate = 0.0;
    bool hasAudio = false;
    int sampleRate = 0;
    int channels = 0;
    QString sampleFormat;
};

class QN_CaptureSizeEvent : public QN_ControlEvent
{
public:
    enum { Number = 642813546 };
    QN_CaptureSizeEvent(int width, int height) : QN_ControlEvent(Number), width(width), height(height) {}
    int width;
    int height;
    // The shape of the input's pixels: the picture shows as
    // width * aspectNum : height * aspectDen.
    int aspectNum = 1;
    int aspectDen = 1;
};

class QN_StatusTextEvent : public QN_ControlEvent
{
public:
    enum { Number = 1375832 };
    QN_StatusTextEvent(int code, const QString& errorText, const QString& html)
        : QN_ControlEvent(Number), code(code), errorText(errorText), html(html)
    {
    }
    int code;
    QString errorText;
    QString html;
};

// Texts of the input description's format numbers ("" for unknown ones).
QString QN_PixelFormatText(int format);
QString QN_SampleFormatText(int format);

// One status fragment: the message up to its first "(" in bold, the rest
// on a small second line, right-aligned in the colour of the entry's kind
// (1 blue, 2 orange, anything else red). The texts are escaped, so a '<'
// or '&' in a path cannot break the rich text.
QString QN_StatusFragment(const QString& message, int kind);
