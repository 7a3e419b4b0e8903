// The main window's job edits, export types and driver-dialog requests.
#include "QN_MainWindow.h"

#include "QN_ClipInfoForm.h"
#include "QN_ExportSettingsForm.h"
#include "QN_FiltersForm.h"
#include "QN_InputOutputForm.h"
#include "QN_StreamsForm.h"

#include "IQN_Job.h"

#include <QComboBox>

void QN_MainWindow::visibleJobEdit()
{
    if (!formSignalsBlocked)
        commitJobEdits(true);
}

void QN_MainWindow::nonVisibleJobEdit()
{
    if (!formSignalsBlocked)
        pendingHiddenEdit = true;
}

bool QN_MainWindow::commitJobEdits(bool force)
{
    if (!force && !pendingHiddenEdit)
        return false;
    if (!currentJob)
        return false;
    updateJobFromForms();
    controlThread->jobEdited(currentJob);
    return true;
}

void QN_MainWindow::updateJobFromForms()
{
    if (!currentJob)
        return;
    pendingHiddenEdit = false;
    const bool file = inputOutputForm->hasFileInput();
    inputIsFile(file);
    currentJob->setInputKind(file ? 0 : 1);
    currentJob->setInput(inputOutputForm->inputProps());
    currentJob->setFileOutputEnabled(inputOutputForm->hasFileOutput() ? 1 : 0);
    currentJob->setFileOutput(inputOutputForm->fileOutputProps());
    currentJob->setBroadcastOutputEnabled(inputOutputForm->hasBroadcastOutput() ? 1 : 0);
    currentJob->setBroadcastOutput(inputOutputForm->broadcastOutputProps());
    currentJob->setEncodingParameters(streamsForm->encodingProps());
    streamsForm->commitAudience();
    currentJob->setVideoPreFilters(filtersForm->videoFiltersProps());
    currentJob->setAudioPreFilters(filtersForm->audioFiltersProps());
    currentJob->setExportSettings(exportSettingsForm->exportSettingsProps());
    currentJob->setClipInformation(clipInfoForm->clipInfoProps());
}

void QN_MainWindow::exportTypeSelected(const QString& name)
{
    blockFormSignals(true);
    updateJobFromForms();
    IFK_Properties* bags[4] = {nullptr, nullptr, nullptr, nullptr};
    if (currentJob) {
        int32_t hasFile = 0, hasBroadcast = 0;
        currentJob->hasFileOutput(&hasFile);
        currentJob->hasBroadcastOutput(&hasBroadcast);
        auto fill = [this](IFK_Properties*& bag, OS_Error (IQN_Job::*get)(IFK_Properties*)) {
            if (!controlThread->createProperties(&bag))
                return;
            if ((currentJob->*get)(bag) != 0) {
                bag->Release();
                bag = nullptr;
            }
        };
        fill(bags[0], &IQN_Job::getInput);
        if (hasFile)
            fill(bags[1], &IQN_Job::getFileOutput);
        if (hasBroadcast)
            fill(bags[2], &IQN_Job::getBroadcastOutput);
        fill(bags[3], &IQN_Job::getClipInformation);
    }
    createNewJob(name, bags[0], bags[1], bags[2], bags[3]);
    for (IFK_Properties* bag : bags)
        if (bag)
            bag->Release();
    blockFormSignals(false);
}

void QN_MainWindow::createNewJob(const QString& name, IFK_Properties* input, IFK_Properties* fileOutput,
                                 IFK_Properties* broadcastOutput, IFK_Properties* clipInformation)
{
    blockFormSignals(true);
    exportTypeChanged(name);
    controlThread->createJob(exportTypeComboBox->currentIndex(), input, fileOutput, broadcastOutput, clipInformation);
    blockFormSignals(false);
}

void QN_MainWindow::exportTypeChanged(const QString&)
{
    const int index = exportTypeComboBox->currentIndex();
    if (index < 0 || index >= exportTypes.size())
        return;
    const QN_ExportTypeInfo& r = exportTypes[index];
    inputOutputForm->setPossibleInputs(r.fileInput, r.deviceInput);
    inputOutputForm->setPossibleOutputs(r.fileOutput, !r.broadcastKinds.isEmpty());
    inputOutputForm->setBroadcastMethods(r.broadcastKinds);
    inputOutputForm->setDefaultExtension(r.extension);
    streamsForm->setMaxJobAudiences(r.audienceCount);
    streamsForm->setCodecs(r.audioCodecs, r.videoCodecs);
    filtersForm->setVideoFiltersEnabled(r.video);
}

void QN_MainWindow::videoDialogSelected(int dialog) { controlThread->showVideoDeviceDialog(dialog); }

void QN_MainWindow::audioDialogSelected(int dialog) { controlThread->showAudioDeviceDialog(dialog); }
