#include "QN_ControlEvents.h"

#include "IQN_Job.h"
#include "QN_Results.h"

const char* QN_ErrorText(int code) { return QN_GetResultText(static_cast<OS_Error>(code)); }

QEvent::Type QN_ControlEvent::registeredType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QN_JobEventBase::QN_JobEventBase(int number, IQN_Job* job) : QN_ControlEvent(number), job(job)
{
    if (job)
        job->AddRef();
}

QN_JobEventBase::~QN_JobEventBase()
{
    if (job)
        job->Release();
}

QString QN_PixelFormatText(int format)
{
    switch (format) {
    case 0:
        return QStringLiteral("Undefined format");
    case 1:
    case 3:
        return QStringLiteral("RGB 32");
    case 2:
    case 4:
        return QStringLiteral("RGB 24");
    case 5:
        return QStringLiteral("YUV 4:2:0");
    case 6:
    case 7:
    case 8:
        return QStringLiteral("YUV 4:2:2");
    default:
        return QString();
    }
}

QString QN_SampleFormatText(int format)
{
    switch (format) {
    case 0:
        return QStringLiteral("Undefined format");
    case 1:
        return QStringLiteral("8 bps");
    case 2:
        return QStringLiteral("16 bps");
    case 3:
        return QStringLiteral("32 bps");
    default:
        return QString();
    }
}

QString QN_StatusFragment(const QString& text, int kind)
{
    QString message = text;
    QString detail;
    const int open = message.indexOf(QLatin1Char('('));
    if (open >= 0) {
        detail = message.mid(open);
        message.truncate(open);
    }
    const char* colour = kind == 1 ? "blue" : kind == 2 ? "orange" : "red";
    QString html = QStringLiteral("<qt text=\"") + QLatin1String(colour) + QStringLiteral("\"><P align=right><B>") +
                   message.toHtmlEscaped();
    if (!detail.isEmpty())
        html += QStringLiteral("</B><br><small>") + detail.toHtmlEscaped() + QStringLiteral("</small></br></P></qt>");
    else
        html += QStringLiteral("</B></P></qt>");
    return html;
}
