// The control thread: owns the engine, the current job and its session,
// and is the only code that sets jobs up, starts, polls and stops
// encodings. Windows call its slots on the GUI thread; a slot stores a
// request under the one mutex, the run loop acts on it and reports every
// outcome to the main window as a posted event (QN_ControlEvents.h).
#pragma once

#include "QN_AudioCapability.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>
#include <memory>

class CQN_NamedObjectTable;
class IFK_ErrorList;
class IFK_Properties;
class IQN_Engine;
class IQN_Job;
class IQN_Session;
class QEvent;
class QWidget;

// The graphical program's copy of one export type; record i belongs to
// item i of the main window's export-type combo box.
struct QN_ExportTypeInfo {
    QString name;
    bool fileInput = false;
    bool deviceInput = false;
    bool fileOutput = false;
    QStringList broadcastKinds;
    bool video = false;
    QStringList videoCodecs;
    bool audio = false;
    QStringList audioCodecs;
    int audienceCount = 0;
    QString extension;
    QString exportType;
    QString audienceFamily;
    QString exportSettingsType;
    QString metadataType;
};

// A driver dialog waiting to be shown by the run loop.
struct QN_DeviceDialogRequest {
    bool isVideo;
    int device;
    int dialog;
    int previousState;
};

class QN_ControlThread : public QThread
{
    Q_OBJECT

public:
    // Creates the engine (QN_CreateEngine).
    QN_ControlThread();
    // Tests: runs on the given engine, taking a reference of its own.
    explicit QN_ControlThread(IQN_Engine* engine);
    // The references are released at the end of run(); a thread that never
    // ran releases them here.
    ~QN_ControlThread() override;

    // Where the events go: the main window from its start until exit.
    // Null stops all posting.
    void setEventReceiver(QObject* receiver);

    // Ends the loop after its current pass; a running encoding turns to
    // stopping without an event.
    void stop();
    // Exit's requests: they never wait longer than the given time for a
    // cycle that hangs inside the engine.
    void stopEncodingWithin(int milliseconds);
    void stopWithin(int milliseconds);
    void setInputPreviewWidget(QWidget* label);
    void setFilterPreviewWidget(QWidget* label);
    // A new empty bag with one reference for the caller; no lock.
    bool createProperties(IFK_Properties** bag);
    int lastInputRepaint();
    int lastFilterRepaint();
    // The control state (tests and diagnostics).
    int currentState();
    // The messages the engine left at the end of the last run (its
    // warnings and notes on a run that went through), in the console's
    // forms ("Warning: ", "Error: " or no prefix before the text), each
    // once; taken, so a second call returns them no more. Kept before the
    // run's state 7 is posted, so the window finds them when it shows it.
    QStringList takeRunMessages();
    // Tests: puts a thread that does not run yet into a state.
    void setStateForTest(int newState);

    // Queries of the windows, on the calling GUI thread.
    QVector<QN_ExportTypeInfo> getExportTypes();
    QList<QN_AudioCapability> getAudioCapabilities();
    QStringList getVideoCaptureDeviceNames();
    QStringList getAudioCaptureDeviceNames();
    QMap<QString, int> getVideoDeviceDialogs();
    QMap<QString, int> getAudioDeviceDialogs();
    void showVideoDeviceDialog(int dialog);
    void showAudioDeviceDialog(int dialog);
    bool checkJobFile(const QString& path, QString& messages);

public slots:
    void repaintInputPreview(const QRect& rect);
    void repaintFilterPreview(const QRect& rect);
    void selectInputPreview(int selection);
    void selectFilterPreview(int selection);
    void loadJob(const QString& name);
    void createJob(int exportType, IFK_Properties* inputProps, IFK_Properties* fileoutputProps,
                   IFK_Properties* broadcastoutputProps, IFK_Properties* clipInfoProps);
    void startEncoding();
    void stopEncoding();
    void seekTo(long position);
    void jobEdited(IQN_Job* job);

protected:
    void run() override;

private:
    struct Cycle;

    void construct();
    void releaseAll();
    void releaseSession();
    void setState(int state);
    void reportStatus(int state);
    void actOnState(Cycle& cycle, int& counter, std::unique_ptr<QN_DeviceDialogRequest>& pending);
    void checksOfReady(Cycle& cycle, int& counter);
    void readLevels();
    void settle(Cycle& cycle);
    void refresh(Cycle& cycle);
    void restoreAfterSetup();
    void addStartError();
    void showDialog(const QN_DeviceDialogRequest& request);
    QStringList captureDeviceNames(int kind);
    QMap<QString, int> deviceDialogs(int kind);
    int currentDevice(bool video);
    void requestDialog(bool video, int dialog);

    void post(QEvent* event);
    void postProgress(int current, int total);
    void postPreviewSize(QWidget* widget, int selection, int width, int height);
    void postControls(int code);
    void postAudioLevels(bool input, float left, float right);
    void postJobLoaded();
    void postJobError();
    void postInputInfo();
    void postCaptureSize(int width, int height);
    void postStatusText(int code);
    // The error list's entries kept for takeRunMessages.
    void keepRunMessages();

    std::atomic<QObject*> m_receiver{nullptr};

    QMutex mutex;  // guards every field below except keepRunning
    std::atomic<bool> keepRunning{true};
    int state = 0;
    int seekRequest = -1;
    int previewPosition = -1;
    bool refreshRequested = false;
    bool liveInput = false;
    IQN_Engine* engine = nullptr;
    CQN_NamedObjectTable* namedObjects = nullptr;
    IFK_ErrorList* errors = nullptr;
    IQN_Session* session = nullptr;
    QWidget* inputPreviewWidget = nullptr;
    QWidget* filterPreviewWidget = nullptr;
    int inputPreviewSelection = 0;
    int filterPreviewSelection = 1;
    int m_lastInputRepaint = 10;
    int m_lastFilterRepaint = 10;
    QString jobFile;
    int createIndex = -1;
    IFK_Properties* createProps[4] = {nullptr, nullptr, nullptr, nullptr};
    IQN_Job* job = nullptr;
    IQN_Job* editedJob = nullptr;
    bool inputChanged = false;
    int lastError = 0;
    QN_DeviceDialogRequest* dialogRequest = nullptr;
    bool m_released = false;
    // Its own lock: the window takes them while the thread may hold the
    // main one for a long set-up.
    QMutex runMessagesMutex;
    QStringList m_runMessages;
};
