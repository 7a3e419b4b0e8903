// The windows' read-only queries of the engine, run on the calling GUI
// thread, and the two requests for a capture driver dialog.
#include "QN_ControlThread.h"

#include "IQN_Engine.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

QStringList textList(const UT_Vector* list)
{
    QStringList texts;
    if (!list)
        return texts;
    for (int i = 0; i < list->size(); ++i)
        texts << QString::fromLatin1(static_cast<const char*>(list->getAt(i)));
    return texts;
}

// A complete decimal number, as strtol with base 10 consuming the text.
bool wholeNumber(const char* text, int* value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE)
        return false;
    *value = static_cast<int>(number);
    return true;
}

}  // namespace

QVector<QN_ExportTypeInfo> QN_ControlThread::getExportTypes()
{
    QVector<QN_ExportTypeInfo> types;
    CQN_ExportTypeList* list = nullptr;
    if (!engine || engine->getExportTypes(&list) != 0 || !list)
        return types;
    const UT_Vector* rows = list->getList();
    for (int i = 0; rows && i < rows->size(); ++i) {
        const auto* d = static_cast<const CQN_ExportTypeDescriptor*>(rows->getAt(i));
        QN_ExportTypeInfo info;
        info.name = QString::fromLatin1(d->getDisplayName());
        info.fileInput = d->getFileInputAllowed() != 0;
        info.deviceInput = d->getCaptureInputAllowed() != 0;
        info.fileOutput = d->getFileOutputAllowed() != 0;
        info.broadcastKinds = textList(d->getBroadcastKinds());
        info.video = d->getVideoAllowed() != 0;
        info.videoCodecs = textList(d->getVideoCodecs());
        info.audio = d->getAudioAllowed() != 0;
        info.audioCodecs = textList(d->getAudioCodecs());
        info.audienceCount = d->getMaxAudiences();
        info.extension = QString::fromLatin1(d->getFileExtension());
        info.exportType = QString::fromLatin1(d->getIdentifier());
        info.audienceFamily = QString::fromLatin1(d->getFamily());
        info.exportSettingsType = QString::fromLatin1(d->getFirstSetName());
        info.metadataType = QString::fromLatin1(d->getSecondSetName());
        types.append(info);
    }
    return types;
}

QList<QN_AudioCapability> QN_ControlThread::getAudioCapabilities()
{
    QList<QN_AudioCapability> capabilities;
    CQN_EncoderCapabilities* table = nullptr;
    if (!engine || engine->getEncoderCapabilities(&table) != 0 || !table)
        return capabilities;
    const UT_Vector* entries = table->getEntries();
    int mode = 0;
    for (int i = 0; entries && i < entries->size(); ++i) {
        const auto* entry = static_cast<const CQN_EncoderCapability*>(entries->getAt(i));
        // Only the three known variants are copied; another keeps the
        // previous record's.
        if (entry->getMode() >= 0 && entry->getMode() <= 2)
            mode = entry->getMode();
        QN_AudioCapability capability;
        capability.mode = mode;
        capability.channels = entry->getChannels();
        capability.bitRate = entry->getBitRate();
        const UT_Vector* rates = entry->getSampleRates();
        for (int r = 0; rates && r < rates->size(); ++r) {
            char text[64];
            std::snprintf(text, sizeof text, "%.3f", *static_cast<const double*>(rates->getAt(r)));
            capability.sampleRates << QString::fromLatin1(text);
        }
        capabilities.append(capability);
    }
    return capabilities;
}

QStringList QN_ControlThread::captureDeviceNames(int kind)
{
    QMutexLocker lock(&mutex);
    QStringList names;
    UT_KeyValueList* devices = nullptr;
    if (state != 0 || !engine || engine->listCaptureDevices(kind, &devices) != 0 || !devices)
        return names;
    for (int i = 0; i < devices->count(); ++i)
        names << QString::fromLocal8Bit(static_cast<const char*>(devices->getValueAt(i)));
    return names;
}

QStringList QN_ControlThread::getVideoCaptureDeviceNames() { return captureDeviceNames(1); }

QStringList QN_ControlThread::getAudioCaptureDeviceNames() { return captureDeviceNames(0); }

// Called with the mutex held: the capture device of the current job, -1
// for a file job or a job without a usable device.
int QN_ControlThread::currentDevice(bool video)
{
    int device = -1;
    int32_t kind = 0;
    IFK_Properties* bag = nullptr;
    if (!job || !createProperties(&bag))
        return -1;
    if (job->isCapture(&kind) == 0 && kind == 1)
        job->getInput(bag);
    device = bag->getIntDefault(video ? "videoDeviceIndex" : "audioDeviceIndex", -1);
    if (device == -1) {
        const char* id = nullptr;
        int number = -1;
        if (bag->getString(video ? "videoDeviceID" : "audioDeviceID", &id) && wholeNumber(id, &number))
            device = number;
    }
    bag->Release();
    return device;
}

// The lists never wait for the run loop: while it is busy (or in any
// state but idle and ready) the answer is empty, and the controls or
// ready event that follows asks again.
QMap<QString, int> QN_ControlThread::deviceDialogs(int kind)
{
    QMap<QString, int> dialogs;
    if (!mutex.tryLock())
        return dialogs;
    if (engine && (state == 0 || state == 2)) {
        const int device = currentDevice(kind == 1);
        UT_KeyValueList* list = nullptr;
        if (device >= 0 && engine->listDeviceDialogs(kind, device, &list) == 0 && list) {
            for (int i = 0; i < list->count(); ++i) {
                void* key = nullptr;
                void* value = nullptr;
                list->getAt(i, &key, &value);
                dialogs.insert(QString::fromLatin1(static_cast<const char*>(value)),
                               static_cast<int>(reinterpret_cast<intptr_t>(key)));
            }
        }
    }
    mutex.unlock();
    return dialogs;
}

QMap<QString, int> QN_ControlThread::getVideoDeviceDialogs() { return deviceDialogs(1); }

QMap<QString, int> QN_ControlThread::getAudioDeviceDialogs() { return deviceDialogs(0); }

void QN_ControlThread::requestDialog(bool video, int dialog)
{
    QMutexLocker lock(&mutex);
    if (!(state == 0 || state == 2 || state == 7))
        return;
    int32_t kind = 0;
    if (!job || job->isCapture(&kind) != 0 || kind != 1)
        return;
    const int device = currentDevice(video);
    if (device < 0)
        return;
    delete dialogRequest;
    dialogRequest = new QN_DeviceDialogRequest{video, device, dialog, state};
    setState(8);
}

void QN_ControlThread::showVideoDeviceDialog(int dialog) { requestDialog(true, dialog); }

void QN_ControlThread::showAudioDeviceDialog(int dialog) { requestDialog(false, dialog); }

bool QN_ControlThread::checkJobFile(const QString& path, QString& messages)
{
    IFK_ErrorList* list = nullptr;
    if (!engine || engine->createErrorList(&list) != 0 || !list)
        return false;
    IQN_Job* checked = nullptr;
    const OS_Error r = engine->loadJob(&checked, path.toUtf8().constData(), list);
    bool valid = false;
    if (r == 0) {
        valid = true;
    } else if (r == 0x100065) {
        const char* text = checked ? checked->getErrorText() : nullptr;
        messages = QStringLiteral("%1").arg(QString::fromUtf8(text ? text : ""));
    } else {
        int32_t count = 0;
        list->getCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            char text[1024];
            int32_t kind = 0;
            if (list->getEntry(i, text, sizeof text, &kind) == 0)
                messages += QStringLiteral("%1").arg(QString::fromUtf8(text));
        }
    }
    if (checked)
        checked->Release();
    list->Release();
    return valid;
}
