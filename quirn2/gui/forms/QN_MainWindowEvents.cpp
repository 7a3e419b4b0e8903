// The main window's handling of the control thread's events and its state
// display.
#include "QN_MainWindow.h"

#include "QN_ClipInfoForm.h"
#include "QN_ControlEvents.h"
#include "QN_ExportSettingsForm.h"
#include "QN_FiltersForm.h"
#include "QN_FormSupport.h"
#include "QN_InputOutputForm.h"
#include "QN_PreviewWidget.h"
#include "QN_StreamsForm.h"

#include "IQN_Job.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSplashScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QDir>
#include <QTimer>

#include <qwt_thermo.h>

#include <cstdio>

namespace {

// One bag from the control thread for the length of a step; the step is
// skipped when none can be made.
class ScopedBag
{
public:
    // A failed createProperties resets the pointer, so the destructor releases nothing, whatever
    // the call may have left in m_bag. Without a thread the pointer keeps its initial null.
    explicit ScopedBag(QN_ControlThread* thread)
    {
        if (thread && !thread->createProperties(&m_bag))
            m_bag = nullptr;
    }
    ~ScopedBag()
    {
        if (m_bag)
            m_bag->Release();
    }
    // A copy would release the same reference a second time.
    ScopedBag(const ScopedBag&) = delete;
    ScopedBag& operator=(const ScopedBag&) = delete;
    // The pointer is only lent: the reference behind it is released when the ScopedBag leaves its
    // scope.
    IFK_Properties* get() const { return m_bag; }
    explicit operator bool() const { return m_bag != nullptr; }

private:
    IFK_Properties* m_bag = nullptr;
};

}  // namespace

// The event's number tells which subclass it is, and each static_cast below relies on that match.
// A new event needs its own number and a case here; unknown numbers are ignored.
void QN_MainWindow::customEvent(QEvent* e)
{
    if (e->type() != QN_ControlEvent::registeredType())
        return;
    auto* event = static_cast<QN_ControlEvent*>(e);
    // While exit waits for the thread only the state is shown.
    if (m_exiting && event->number() != QN_StateEvent::Number)
        return;
    switch (event->number()) {
    case QN_StateEvent::Number:
        setState(static_cast<QN_StateEvent*>(event)->state);
        break;
    case QN_ProgressEvent::Number: {
        auto* p = static_cast<QN_ProgressEvent*>(event);
        onProgress(p->current, p->total);
        break;
    }
    case QN_PreviewSizeEvent::Number: {
        auto* p = static_cast<QN_PreviewSizeEvent*>(event);
        onPreviewSize(p->widget, p->selection, p->width, p->height);
        break;
    }
    case QN_CaptureSizeEvent::Number: {
        auto* p = static_cast<QN_CaptureSizeEvent*>(event);
        // The filters form gets the pixel aspect before onCaptureSize passes it the new picture
        // size.
        filtersForm->setInputPixelAspect(p->aspectNum, p->aspectDen);
        onCaptureSize(p->width, p->height);
        break;
    }
    case QN_JobLoadedEvent::Number:
        onJobLoaded(static_cast<QN_JobLoadedEvent*>(event)->job);
        break;
    case QN_JobErrorEvent::Number:
        onJobError(static_cast<QN_JobErrorEvent*>(event)->job);
        break;
    case QN_ControlsEvent::Number: {
        auto* p = static_cast<QN_ControlsEvent*>(event);
        onControls(p->inputAudio, p->inputVideo, p->filteredAudio, p->filteredVideo);
        break;
    }
    case QN_InputInfoEvent::Number:
        onInputInfo(*static_cast<QN_InputInfoEvent*>(event));
        break;
    case QN_AudioLevelEvent::Number: {
        auto* p = static_cast<QN_AudioLevelEvent*>(event);
        onAudioLevels(p->input, p->left, p->right);
        break;
    }
    case QN_StatusTextEvent::Number:
        onStatusText(static_cast<QN_StatusTextEvent*>(event)->html);
        break;
    default:
        break;
    }
}

// Gives the text as days:hh:mm:ss. A file's remaining time is projected from the share done so
// far; a capture has no known end, so its elapsed time is shown. For a file, current must not be
// 0, which onProgress ensures.
QString QN_MainWindow::remainingText(int current, int total) const
{
    const QDateTime now = m_clock();
    const QDateTime base(QDate(2000, 1, 1), QTime(0, 0));
    if (isFileInput) {
        // Worked in milliseconds, with 500 added to round to the nearest second. With 25 of 100
        // done after 30 s, 100 * 30000 / 25 - 30000 leaves 90000 ms, shown as 0:00:01:30.
        const double elapsed = static_cast<double>(encodeStart.secsTo(now)) * 1000.0;
        const qint64 seconds =
            static_cast<qint64>((static_cast<double>(total) * elapsed / current - elapsed + 500.0) * 0.001);
        // Adding the seconds to a fixed midnight splits them into whole days and a time of day:
        // 90000 s becomes 1:01:00:00.
        const QDateTime at = base.addSecs(seconds);
        return QStringLiteral("%1:%2").arg(base.daysTo(at)).arg(at.time().toString(QStringLiteral("hh:mm:ss")));
    }
    // daysTo counts midnights passed, not spans of 24 hours, so the day count can be one too high.
    // From 23:00 to 01:00 it gives 1 day and s = 7200 - 86400 = -79200; the correction below turns
    // this into 0 days and 7200 s, shown as 0:02:00:00.
    qint64 days = encodeStart.daysTo(now);
    qint64 s = encodeStart.secsTo(now) - days * 86400;
    if (s < 0) {
        days -= 1;
        s += 86400;
    }
    return QStringLiteral("%1:%2").arg(days).arg(QTime(0, 0).addSecs(static_cast<int>(s)).toString(QStringLiteral("hh:mm:ss")));
}

// The bar only moves forward within a run: a value equal to or below the shown one is dropped,
// along with its time text. The reset in state 4 puts the bar's value below its minimum, so a
// first report of 0 still gets through.
void QN_MainWindow::onProgress(int current, int total)
{
    if (current <= progressBar->value())
        return;
    // A file at position 0 would make remainingText divide by zero, so its text waits for the
    // first real progress. A capture's elapsed time does not use current and can be shown at once.
    if (!isFileInput || current > 0)
        etaTextLabel->setText(remainingText(current, total));
    // The maximum goes first because QProgressBar ignores a value outside its range.
    progressBar->setMaximum(total);
    progressBar->setValue(current);
}

// Any widget other than leftPixmapLabel is taken as the right pane. With selection -1 only the
// size text changes; the label's pixmap and the pane's shape stay as they are.
void QN_MainWindow::onPreviewSize(QWidget* widget, int selection, int width, int height)
{
    auto* label = qobject_cast<QLabel*>(widget);
    // The pane sizes the label: the picture fitted to it, drawn stretched.
    if (selection != -1 && label)
        label->setPixmap(QPixmap());
    const QString text = QStringLiteral("%1 x %2").arg(width).arg(height);
    const bool left = widget == leftPixmapLabel;
    (left ? inputPreviewTextLabel : filterPreviewTextLabel)->setText(text);
    QN_PreviewWidget* pane = left ? leftPreviewWidget : rightPreviewWidget;
    // A pane showing its no-preview picture keeps that picture's shape.
    if (pane && selection != -1)
        pane->resizeContents(width, height);
}

// The size goes to the labels and the filters form for both kinds of input. Only for a capture is
// it also written into the job and shown in the input form.
void QN_MainWindow::onCaptureSize(int width, int height)
{
    pictureWidth = width;
    pictureHeight = height;
    updatePreviewLabels();
    filtersForm->inputSizeChanged(QSize(width, height));
    if (isFileInput || !currentJob)
        return;
    ScopedBag bag(controlThread);
    if (!bag)
        return;
    // The whole input is read, two values are changed and everything is written back, so the job's
    // other input properties are kept.
    currentJob->getInput(bag.get());
    bag.get()->setInt("videoDeviceWidth", width);
    bag.get()->setInt("videoDeviceHeight", height);
    currentJob->setInput(bag.get());
    // The form is being told what the job already holds; with its signals blocked this does not
    // come back as an edit by the user.
    inputOutputForm->blockSignals(true);
    inputOutputForm->setCaptureInputProps(bag.get());
    inputOutputForm->blockSignals(false);
}

// Replaces the current job and fills the forms from it. The export type is handled first because
// it selects what the streams, export settings and metadata forms show; their values follow
// further down. A null job leaves the window without one and disables the tabs.
void QN_MainWindow::onJobLoaded(IQN_Job* job)
{
    if (currentJob)
        currentJob->Release();
    currentJob = job;
    if (!currentJob) {
        configurationTabWidget->setEnabled(false);
        return;
    }
    // The window holds its own reference, which is released when the next job event arrives or in
    // fileExit.
    currentJob->AddRef();
    // The forms stay silent until they are all filled, so that loading a job is not mistaken for
    // editing it.
    blockFormSignals(true);
    {
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getJobProperties(bag.get());
            const char* type = nullptr;
            const QN_ExportTypeInfo* chosen = nullptr;
            int index = -1;
            // The job's type is matched exactly against exportTypes. A job that names no type gets
            // the first entry; one with an unknown type is reported on the console and leaves the
            // combo box and the type-dependent pages as they were.
            if (bag.get()->getString("exportType", &type)) {
                for (int i = 0; i < exportTypes.size(); ++i) {
                    if (exportTypes[i].exportType == QString::fromUtf8(type)) {
                        chosen = &exportTypes[i];
                        index = i;
                        break;
                    }
                }
                if (!chosen) {
                    std::printf("Unknown export type: %s\n", type);
                    std::fflush(stdout);
                }
            } else if (!exportTypes.isEmpty()) {
                chosen = &exportTypes[0];
                index = 0;
            }
            if (chosen) {
                // The index into exportTypes is used directly for the combo box, so the two must
                // list the types in the same order.
                exportTypeComboBox->setCurrentIndex(index);
                exportTypeChanged(chosen->name);
                streamsForm->setJob(currentJob, chosen->audienceFamily);
                exportSettingsForm->setExportSettingsType(chosen->exportSettingsType);
                clipInfoForm->setMetadataType(chosen->metadataType);
            }
        }
    }
    // 0 means a file and 1 a capture. The start value -1 is neither, so a call that sets nothing
    // ends in the "Unknown input!" branch.
    int32_t kind = -1;
    currentJob->isCapture(&kind);
    if (kind == 0 || kind == 1) {
        // The window is switched to the kind of input before the matching properties are put into
        // the form.
        inputIsFile(kind == 0);
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getInput(bag.get());
            if (kind == 0)
                inputOutputForm->setFileInputProps(bag.get());
            else
                inputOutputForm->setCaptureInputProps(bag.get());
        }
        // The device dialogs are fetched from the control thread and matter for a capture only.
        // onControls fetches them again later.
        if (kind == 1) {
            inputOutputForm->setVideoDeviceDialogs(controlThread->getVideoDeviceDialogs());
            inputOutputForm->setAudioDeviceDialogs(controlThread->getAudioDeviceDialogs());
        }
    } else {
        std::printf("Unknown input!\n");
        std::fflush(stdout);
    }
    // Starting from 0, a call that leaves the flag untouched reads as no file output. The form's
    // hasFileOutput with an argument sets the choice; the one without, used in setState and event,
    // asks for it.
    int32_t flag = 0;
    currentJob->hasFileOutput(&flag);
    inputOutputForm->hasFileOutput(flag != 0);
    {
        // Each group of properties gets a fresh bag, so nothing from the previous group is carried
        // into the next form. A bag that cannot be made skips just its own group.
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getFileOutput(bag.get());
            inputOutputForm->setFileOutputProps(bag.get());
        }
    }
    // The variable is reused, so it is cleared to keep the file output's answer from standing in
    // for this one.
    flag = 0;
    currentJob->hasBroadcastOutput(&flag);
    inputOutputForm->hasBroadcastOutput(flag != 0);
    {
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getBroadcastOutput(bag.get());
            inputOutputForm->setBroadcastOutputProps(bag.get());
        }
    }
    {
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getEncodingParameters(bag.get());
            streamsForm->setEncodingProps(bag.get());
        }
    }
    {
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getVideoPreFilters(bag.get());
            filtersForm->setVideoFiltersProps(bag.get());
        }
    }
    {
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getAudioPreFilters(bag.get());
            filtersForm->setAudioFiltersProps(bag.get());
        }
    }
    {
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getExportSettings(bag.get());
            exportSettingsForm->setExportSettingsProps(bag.get());
        }
    }
    {
        ScopedBag bag(controlThread);
        if (bag) {
            currentJob->getClipInformation(bag.get());
            clipInfoForm->setClipInfoProps(bag.get());
        }
    }
    // The signals must be released before announceJobAudiences below, since a blocked object's
    // signals reach nobody.
    blockFormSignals(false);
    configurationTabWidget->setEnabled(true);
    streamsForm->announceJobAudiences();
    // A job of another export type brings other pages into the forms; the
    // encoder panels are laid out once control is back in the event loop.
    QTimer::singleShot(0, this, &QN_MainWindow::fitToForms);
    // The splash screen goes away with the first job loaded. The pointer is set to null, so later
    // jobs skip this block and the status area's background is changed just once.
    if (splash) {
        splash->finish(this);
        delete splash;
        splash = nullptr;
        QPalette paper = statusTextBrowser->palette();
        paper.setBrush(QPalette::Base, QApplication::palette().brush(QPalette::Active, QPalette::Window));
        statusTextBrowser->setPalette(paper);
    }
    // Comes last because the wizard's choices are meant for the finished job: currentJob is set
    // and the forms are filled by now.
    applyWizardChoices();
}

// The failed job still becomes the current one and is referenced like a loaded one, but the forms
// are not refilled from it. Its error text may be null, which shows as an empty message.
void QN_MainWindow::onJobError(IQN_Job* job)
{
    if (currentJob)
        currentJob->Release();
    currentJob = job;
    if (!currentJob)
        return;
    currentJob->AddRef();
    const char* text = currentJob->getErrorText();
    QN_Prompter::instance()->critical(this, tr("Error"), QString::fromUtf8(text ? text : ""));
}

// Chooses what each pane shows when it has no picture: video clears the placeholder, sound alone
// shows the audio-only picture, and neither shows the no-preview one.
void QN_MainWindow::onControls(bool inputAudio, bool inputVideo, bool filteredAudio, bool filteredVideo)
{
    // The last entry of the combo box leaves the pane untouched: with 4 entries, that is index 3.
    // An empty box is skipped as well, since its index -1 equals 0 - 1.
    if (leftPreviewComboBox->currentIndex() != leftPreviewComboBox->count() - 1) {
        if (inputVideo)
            leftPreviewWidget->clearPlaceholder();
        else if (inputAudio)
            leftPreviewWidget->showAudioOnly();
        else
            leftPreviewWidget->showNoPreview();
    }
    if (rightPreviewComboBox->currentIndex() != rightPreviewComboBox->count() - 1) {
        if (filteredVideo)
            rightPreviewWidget->clearPlaceholder();
        else if (filteredAudio)
            rightPreviewWidget->showAudioOnly();
        else
            rightPreviewWidget->showNoPreview();
    }
    if (!isFileInput) {
        inputOutputForm->setVideoDeviceDialogs(controlThread->getVideoDeviceDialogs());
        inputOutputForm->setAudioDeviceDialogs(controlThread->getAudioDeviceDialogs());
    }
}

// Keeps the input's audio and video flags and its picture size for updatePreviewLabels, then sets
// up the seek slider. The slider's range is the duration in milliseconds.
void QN_MainWindow::onInputInfo(const QN_InputInfoEvent& info)
{
    blockFormSignals(true);
    inputHasAudio = info.hasAudio;
    inputHasVideo = info.hasVideo;
    pictureWidth = info.previewWidth;
    pictureHeight = info.previewHeight;
    const int duration = static_cast<int>(info.duration);
    // Both conditions are needed: an input that can seek but reports no length would give the
    // slider an empty range. A fraction of a millisecond is cut off, so a duration of 0.5 counts
    // as 0.
    if (info.seekable != 0.0f && duration > 0) {
        seekSlider->setMaximum(duration);
        // Without a frame rate (an input without video) the slider steps
        // by 40 ms.
        seekSlider->setPageStep(info.frameRate > 0.0 ? static_cast<int>(1000.0 / info.frameRate) : 40);
        seekSlider->setValue(0);
        seekSlider->setEnabled(true);
        inputOutputForm->setMaxDuration(duration);
    } else {
        // Disabling the page takes the frame step and mark buttons with it, not just the slider.
        stoppedStackPage->setEnabled(false);
        seekSlider->setValue(0);
    }
    updatePreviewLabels();
    blockFormSignals(false);
}

void QN_MainWindow::onAudioLevels(bool input, float left, float right)
{
    (input ? leftPreviewLeftThermo : rightPreviewLeftThermo)->setValue(left);
    (input ? leftPreviewRightThermo : rightPreviewRightThermo)->setValue(right);
    // In state 5 the repaint timer is running, so the level events do not force repaints of their
    // own. In the other states the pane is redrawn at once with the new level.
    if (state != 5) {
        QN_PreviewWidget* pane = input ? leftPreviewWidget : rightPreviewWidget;
        if (pane)
            pane->repaint();
    }
}

// A status text from the thread also cancels a start still waiting: with startRequested cleared,
// the next state 2 shows the job as ready instead of queuing runEncoding.
void QN_MainWindow::onStatusText(const QString& html)
{
    statusTextBrowser->setHtml(html);
    for (QwtThermo* meter : {leftPreviewLeftThermo, leftPreviewRightThermo, rightPreviewLeftThermo,
                             rightPreviewRightThermo})
        meter->setValue(-20.0);
    startRequested = false;
}

// The timeout is in milliseconds; 0 keeps the message until another one replaces it.
void QN_MainWindow::showStatus(const QString& text, int timeout) { statusBar()->showMessage(text, timeout); }

// The null check covers a form not created yet, as filtersForm starts out null.
void QN_MainWindow::setFormsEnabled(bool enabled)
{
    for (QWidget* form : std::initializer_list<QWidget*>{inputOutputForm, streamsForm, filtersForm,
                                                         exportSettingsForm, clipInfoForm})
        if (form)
            form->setEnabled(enabled);
}

// A null name means that the job has no file yet, so there is nothing to save to or revert to. An
// empty but non-null string would count as a file.
void QN_MainWindow::setSaveActions()
{
    fileSaveAction->setEnabled(!currentJobFile.isNull());
    fileRevertAction->setEnabled(!currentJobFile.isNull());
}

// New, Import, Revert, Close Job and the recent files: a request the
// thread would drop must not change the window's job file either.
void QN_MainWindow::setJobCommandsEnabled(bool enabled)
{
    for (QAction* action : {fileNewAction, fileImportAction, fileCloseJobAction})
        action->setEnabled(enabled);
    // Revert needs both: commands allowed now and a job file to go back to.
    fileRevertAction->setEnabled(enabled && !currentJobFile.isNull());
    for (QAction* action : recentFileActions)
        action->setEnabled(enabled);
}

// Shows the thread's state: 0 no job to encode, 1 loading, 2 ready, 3 edited, 4 starting, 5
// encoding, 6 stopping, 7 done, and 8 just locks the forms and job commands. Each case sets only
// what it needs and leaves the rest as the state before it did, so a changed case can affect those
// that follow. A number out of range is stored but changes nothing on screen.
void QN_MainWindow::setState(int newState)
{
    state = newState;
    if (newState < 0 || newState > 8)
        return;
    const bool file = isFileInput;
    switch (newState) {
    case 0:
        finishMessage.clear();
        showStatus(QStringLiteral("Ready."));
        exportTypeComboBox->setEnabled(true);
        MenuBar->setEnabled(true);
        encodePushButton->setEnabled(false);
        stopPushButton->setEnabled(false);
        setFormsEnabled(true);
        stoppedStackPage->setEnabled(false);
        unsetCursor();
        setJobCommandsEnabled(true);
        setSaveActions();
        break;
    case 1:
        finishMessage.clear();
        // Resetting the input form changes its fields; the block keeps this from being taken as an
        // edit of the job being loaded.
        blockFormSignals(true);
        inputOutputForm->reset();
        showStatus(QStringLiteral("Loading job."));
        exportTypeComboBox->setEnabled(false);
        MenuBar->setEnabled(false);
        encodePushButton->setEnabled(false);
        stopPushButton->setEnabled(false);
        setFormsEnabled(false);
        stoppedStackPage->setEnabled(false);
        setCursor(Qt::WaitCursor);
        setJobCommandsEnabled(false);
        blockFormSignals(false);
        break;
    case 2:
        // Second half of startEncoding. The flag is cleared first so that one request starts one
        // run, and the zero timer lets this event finish before the thread is called. Leaving the
        // case here keeps the wait cursor and "Starting..." from state 3, without a flash of
        // "Ready.".
        if (startRequested) {
            startRequested = false;
            QTimer::singleShot(0, this, &QN_MainWindow::runEncoding);
            break;
        }
        showStatus(QStringLiteral("Ready."));
        exportTypeComboBox->setEnabled(true);
        MenuBar->setEnabled(true);
        encodePushButton->setEnabled(true);
        stopPushButton->setEnabled(false);
        setFormsEnabled(true);
        stoppedStackPage->setEnabled(file);
        seekWidgetStack->setCurrentWidget(stoppedStackPage);
        unsetCursor();
        setJobCommandsEnabled(true);
        setSaveActions();
        statusTextBrowser->clear();
        // The message composed in state 7 is shown once more and then dropped, so the next return
        // to this state leaves the area empty. States 0, 1 and 4 discard it too.
        if (!finishMessage.isEmpty()) {
            statusTextBrowser->setPlainText(finishMessage);
            finishMessage.clear();
        }
        break;
    case 3:
        setJobCommandsEnabled(false);
        // The commit belongs to a start, so the display already announces the run instead of a
        // plain edit.
        if (startRequested) {
            showStatus(QStringLiteral("Starting..."));
            setCursor(Qt::WaitCursor);
            break;
        }
        showStatus(QStringLiteral("Job edited."));
        exportTypeComboBox->setEnabled(false);
        MenuBar->setEnabled(false);
        encodePushButton->setEnabled(false);
        stopPushButton->setEnabled(false);
        // Of the forms only this one is disabled; the others stay usable while an edit is taken
        // over.
        inputOutputForm->setEnabled(false);
        stoppedStackPage->setEnabled(false);
        seekWidgetStack->setCurrentWidget(stoppedStackPage);
        break;
    case 4:
        finishMessage.clear();
        showStatus(QStringLiteral("Starting..."));
        exportTypeComboBox->setEnabled(false);
        MenuBar->setEnabled(false);
        encodePushButton->setEnabled(false);
        stopPushButton->setEnabled(true);
        setFormsEnabled(false);
        stoppedStackPage->setEnabled(false);
        setCursor(Qt::WaitCursor);
        // Besides emptying the bar, this lets onProgress accept the new run's low values, which it
        // would otherwise drop as steps backward.
        progressBar->reset();
        // The percentage text is shown for a file only, since a capture has no known end.
        progressBar->setTextVisible(file);
        statusTextBrowser->clear();
        setJobCommandsEnabled(false);
        break;
    case 5:
        // With a timeout of 0 the message stays up for the whole run. The encode and stop buttons
        // are not touched here and keep what state 4 gave them.
        showStatus(QStringLiteral("Encoding..."), 0);
        exportTypeComboBox->setEnabled(false);
        MenuBar->setEnabled(false);
        setFormsEnabled(false);
        seekWidgetStack->setCurrentWidget(startedStackPage);
        unsetCursor();
        // The clock starts here and not in state 4, so the time spent starting up does not distort
        // the remaining or elapsed time.
        encodeStart = m_clock();
        repaintTimer->start(file ? 10 : 100);
        setJobCommandsEnabled(false);
        break;
    case 6:
        // Remembered until state 7, where it decides between "Encoding stopped." and "Encoding
        // done.".
        stopRequestedByOperator = true;
        showStatus(QStringLiteral("User interrupt, stopping..."));
        exportTypeComboBox->setEnabled(false);
        MenuBar->setEnabled(false);
        encodePushButton->setEnabled(false);
        stopPushButton->setEnabled(true);
        setFormsEnabled(false);
        stoppedStackPage->setEnabled(false);
        setCursor(Qt::WaitCursor);
        setJobCommandsEnabled(false);
        break;
    case 7: {
        showStatus(QStringLiteral("Done."));
        // The operator learns where the file went: without an output name
        // the job writes it beside the input.
        const QString output = inputOutputForm->hasFileOutput() ? inputOutputForm->outputFileName() : QString();
        finishMessage.clear();
        // What the run left to say (a damaged input that ended early, a
        // stream that could not be read) comes first, as the console
        // prints it before its last line.
        for (const QString& message : controlThread->takeRunMessages())
            finishMessage += message + QLatin1Char('\n');
        // Each run message has ended its own line, so this sentence starts a new one. One message
        // and an output name thus give three lines: the message, the result and the file.
        finishMessage += stopRequestedByOperator ? tr("Encoding stopped.") : tr("Encoding done.");
        if (!output.isEmpty())
            finishMessage += QLatin1Char('\n') + tr("Output file: %1").arg(QDir::toNativeSeparators(output));
        // Reset only after the text is composed, so that the next run is not reported as stopped.
        stopRequestedByOperator = false;
        statusTextBrowser->setPlainText(finishMessage);
        exportTypeComboBox->setEnabled(true);
        MenuBar->setEnabled(true);
        encodePushButton->setEnabled(true);
        stopPushButton->setEnabled(false);
        setFormsEnabled(true);
        stoppedStackPage->setEnabled(file);
        seekWidgetStack->setCurrentWidget(stoppedStackPage);
        unsetCursor();
        // A file's preview stands still after the run, so the timer can stop. A capture keeps
        // delivering pictures, and its timer goes on at 100 ms.
        if (file)
            repaintTimer->stop();
        else
            repaintTimer->start(100);
        setJobCommandsEnabled(true);
        break;
    }
    case 8:
        setFormsEnabled(false);
        setJobCommandsEnabled(false);
        break;
    default:
        break;
    }
}

// An input with both sound and video counts as video. The right label is then cleared, and
// onPreviewSize writes the size there when the pane reports it.
void QN_MainWindow::updatePreviewLabels()
{
    if (inputHasAudio && !inputHasVideo) {
        inputPreviewTextLabel->setText(QStringLiteral("audio only"));
        filterPreviewTextLabel->setText(QStringLiteral("audio only"));
    } else if (inputHasVideo) {
        inputPreviewTextLabel->setText(QStringLiteral("%1 x %2").arg(pictureWidth).arg(pictureHeight));
        filterPreviewTextLabel->clear();
    } else {
        inputPreviewTextLabel->setText(QStringLiteral("no input"));
        filterPreviewTextLabel->clear();
    }
}

// The blocking is not counted: one call with false ends it, however many calls with true came
// before. Code that runs inside a blocked stretch must therefore not use a pair of its own, or the
// rest of that stretch runs with signals on.
void QN_MainWindow::blockFormSignals(bool block)
{
    formSignalsBlocked = block;
    for (QWidget* form : std::initializer_list<QWidget*>{inputOutputForm, streamsForm, filtersForm,
                                                         exportSettingsForm, clipInfoForm})
        if (form)
            form->blockSignals(block);
}
