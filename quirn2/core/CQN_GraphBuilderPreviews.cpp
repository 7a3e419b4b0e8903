/* CQN_GraphBuilder: previews in the session: position, refresh run, sources, levels and the preview receivers. */
#include "CQN_GraphBuilderParts.h"

// Shows a session's input and filtered output in two video panes and two audio level meters. The
// setters hand in the receivers; video reaches its pane through a switch that selects the source,
// while a meter is connected to its stream in the graph directly. refreshPreviews starts the
// graph, waits briefly for the first pictures and sounds, then stops a file's run but leaves a
// capture running in the preview state until stopPreviewRun ends it. The connected flags, the
// session state and the stored preview position tie these steps together.
OS_Error CQN_GraphBuilder::setPreviewPosition(double position)
{
    m_previewPosition = position;
    OS_Error result = 0;
    if (m_hasVideo && m_videoStream) {
        if (IFK_SourceStream* s = queryAs<IFK_SourceStream>(m_videoStream, IID_IFK_SourceStream, &result)) {
            result = s->SetTimeRange(position, -1);
            s->Release();
        }
        // A video error returns before the audio stream is touched. The new position is stored by
        // then, and the next refresh of a file applies it to both streams again.
        if (result != 0)
            return result;
    }
    if (m_hasAudio && m_audioStream) {
        if (IFK_SourceStream* s = queryAs<IFK_SourceStream>(m_audioStream, IID_IFK_SourceStream, &result)) {
            result = s->SetTimeRange(position, -1);
            s->Release();
        }
    }
    return result;
}

// Gives the size stored in the session without asking the device. If either pointer is null,
// neither value is written.
OS_Error CQN_GraphBuilder::getCaptureVideoSize(int32_t* width, int32_t* height)
{
    if (!width || !height)
        return OS_ERR_NULL_POINTER;
    *width = m_videoWidth;
    *height = m_videoHeight;
    return 0;
}

// Does one preview run with the receivers attached at the time. Without a graph there is nothing
// to show and the call succeeds. For a file the run is over on return; for a capture the graph
// keeps running.
OS_Error CQN_GraphBuilder::refreshPreviews()
{
    /* 1 */
    if (!m_graph)
        return 0;
    OS_Error err = 0;
    bool startAttempted = false;
    // The loop body runs once: it serves to let any failing step break to the common failure
    // handling at the end.
    do {
        /* 2 */
        if (m_videoPause)
            m_videoPause->resume();
        if (m_audioPause)
            m_audioPause->resume();
        /* 3: a capture previews without its time limit, a file from the
         * preview position. */
        IFK_Unknown* streams[2] = {m_hasVideo ? m_videoStream : nullptr, m_hasAudio ? m_audioStream : nullptr};
        for (IFK_Unknown* stream : streams) {
            // After the first error the remaining stream is skipped, so the error cannot be
            // overwritten by a later success.
            if (!stream || err != 0)
                continue;
            if (m_isCapture) {
                // The limit is lifted only where one was set; startJob puts m_captureDuration back
                // before the real run.
                if (m_captureDuration > 0) {
                    if (ICAP_DeviceStream* d = queryAs<ICAP_DeviceStream>(stream, IID_ICAP_DeviceStream, &err)) {
                        err = d->setDuration(0);
                        d->Release();
                    }
                }
            } else if (IFK_SourceStream* ss = queryAs<IFK_SourceStream>(stream, IID_IFK_SourceStream, &err)) {
                err = ss->SetTimeRange(m_previewPosition, -1);
                ss->Release();
            }
        }
        if (err != 0)
            break;
        /* 4 */
        m_inputSwitch->Start(m_passMode);
        m_filteredSwitch->Start(m_passMode);
        /* 5 */
        const int32_t freeze = m_isCapture ? 0 : 1;
        // Each flag starts as done and is cleared only for a receiver that takes part, so the wait
        // below never looks at a missing preview.
        bool inputVideoDone = true, inputAudioDone = true, filteredVideoDone = true, filteredAudioDone = true;
        // The connected flag matters here: a pane that attachVideo left without a format would get
        // no picture and hold up the wait for its full length.
        if (m_inputVideoPreview && m_hasVideo && m_videoStream && m_inputVideoConnected) {
            m_inputVideoPreview->setDisplayMode(0, freeze);
            m_inputVideoPreview->Start(m_passMode);
            inputVideoDone = false;
        }
        if (m_inputAudioPreview && m_hasAudio && m_audioStream) {
            // Clears the mark of the previous run, which would otherwise end the wait before any
            // new sound arrived.
            m_inputAudioPreview->setReceived(0);
            m_inputAudioPreview->setStopAfterFirst(m_isCapture ? 0 : 1);
            inputAudioDone = false;
        }
        if (m_filteredVideoPreview && m_hasVideo && m_videoChainEnd && m_filteredVideoConnected) {
            m_filteredVideoPreview->setDisplayMode(0, freeze);
            m_filteredVideoPreview->Start(m_passMode);
            filteredVideoDone = false;
        }
        if (m_filteredAudioPreview && m_hasAudio && m_audioChainEnd) {
            m_filteredAudioPreview->setReceived(0);
            m_filteredAudioPreview->setStopAfterFirst(m_isCapture ? 0 : 1);
            filteredAudioDone = false;
        }
        /* 6 */
        startAttempted = true;
        if ((err = m_graph->start(m_passMode)) != 0)
            break;
        // stopPreviewRun acts only in this state, so it has to be set before step 8 relies on that
        // call.
        m_state = QN_SESSION_PREVIEW;
        /* 7: at most about one second. */
        for (int32_t i = 0; !(inputVideoDone && inputAudioDone && filteredVideoDone && filteredAudioDone) && i <= 100;
             ++i) {
            OS_Sleep(10);
            if (!inputVideoDone && m_inputVideoPreview->isFirstPictureReceived()) {
                inputVideoDone = true;
                OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Refreshed input video preview");
            }
            if (!inputAudioDone && m_inputAudioPreview->isReceived()) {
                inputAudioDone = true;
                OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Refreshed input audio preview");
            }
            if (!filteredVideoDone && m_filteredVideoPreview->isFirstPictureReceived()) {
                filteredVideoDone = true;
                OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Refreshed filtered video preview");
            }
            if (!filteredAudioDone && m_filteredAudioPreview->isReceived()) {
                m_filteredAudioPreview->Stop();
                filteredAudioDone = true;
                OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Refreshed filtered audio preview");
            }
        }
        /* 8 */
        if (m_isCapture) {
            // Being static, the setting is read once, at the first capture refresh that gets here;
            // a later change has no effect in the same process.
            static const bool pauseCapture = OS_ConfigGetBool8ByName("pauseCapture", 1) != 0;
            if (pauseCapture) {
                // Pausing at the head of the chains leaves the graph and the capture running. The
                // next refresh resumes both filters in step 2.
                if (m_videoPause)
                    m_videoPause->pause();
                if (m_audioPause)
                    m_audioPause->pause();
            }
            return 0;
        }
        // For a file the receivers are stopped first, then the graph that feeds them.
        if (m_inputVideoPreview)
            m_inputVideoPreview->Stop();
        if (m_inputAudioPreview)
            m_inputAudioPreview->Stop();
        if (m_filteredVideoPreview)
            m_filteredVideoPreview->Stop();
        if (m_filteredAudioPreview)
            m_filteredAudioPreview->Stop();
        if ((err = stopPreviewRun()) != 0)
            break;
        OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Stopped previews.");
        OS_LogInfo("graphbuilder", __FILE__, __LINE__, "OK");
        return 0;
    } while (false);
    /* 9 */
    OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Failed: %x", static_cast<unsigned>(err));
    OS_LogInfo("graphbuilder", __FILE__, __LINE__, "Error message: %s", OS_ErrorToString(err));
    // A failure while the streams were being prepared comes before any start, and the graph is
    // then left alone.
    if (startAttempted)
        m_graph->stop();
    return err;
}

// Does nothing outside the preview state, so it cannot stop a running job. If the graph refuses to
// stop, the switches stay started and the state is kept, which lets a repeated call try again.
OS_Error CQN_GraphBuilder::stopPreviewRun()
{
    if (m_state != QN_SESSION_PREVIEW)
        return 0;
    if (m_graph) {
        const OS_Error err = m_graph->stop();
        if (err != 0)
            return err;
    }
    m_inputSwitch->Stop();
    m_filteredSwitch->Stop();
    m_state = QN_SESSION_BUILT;
    return 0;
}

OS_Error CQN_GraphBuilder::setInputVideoPreviewRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // The rectangle is passed on as given, with no check for an empty or reversed one. Without a
    // pane the call reports that and stores nothing for a pane set later.
    if (!m_inputVideoPreview)
        return QN_ERR_NOT_AVAILABLE;
    m_inputVideoPreview->refresh(left, top, right, bottom);
    return 0;
}

OS_Error CQN_GraphBuilder::setFilteredVideoPreviewRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_filteredVideoPreview)
        return QN_ERR_NOT_AVAILABLE;
    m_filteredVideoPreview->refresh(left, top, right, bottom);
    return 0;
}

/* A preview switch moved to another source: stopped, the display
 * detached, the source chosen, the display attached to its format. */
void CQN_GraphBuilder::reselectPreview(PreviewSwitch* previewSwitch, int32_t index, void (CQN_GraphBuilder::*detach)(),
                                       void (CQN_GraphBuilder::*attach)())
{
    // The two member pointers let the input and the filtered switch share these steps. Both check
    // for a display themselves, so the source also changes while no pane is set.
    if (!previewSwitch)
        return;
    previewSwitch->Stop();
    (this->*detach)();
    previewSwitch->selectInput(index);
    (this->*attach)();
    // Started only after the attach, so the display already has the new source's format when the
    // switch runs again.
    previewSwitch->Start(m_passMode);
}

OS_Error CQN_GraphBuilder::selectInputPreviewSource(int32_t index)
{
    // Answers 0 also when there is no switch and nothing was changed.
    reselectPreview(m_inputSwitch, index, &CQN_GraphBuilder::detachInputVideoPreview,
                    &CQN_GraphBuilder::attachInputVideoPreview);
    return 0;
}

OS_Error CQN_GraphBuilder::selectFilteredPreviewSource(int32_t index)
{
    reselectPreview(m_filteredSwitch, index, &CQN_GraphBuilder::detachFilteredVideoPreview,
                    &CQN_GraphBuilder::attachFilteredVideoPreview);
    return 0;
}

OS_Error CQN_GraphBuilder::getInputAudioLevels(float* level1, float* level2)
{
    // Without a meter the two level values are left unwritten, so a caller must look at the result
    // before using them.
    if (!m_inputAudioPreview)
        return QN_ERR_NOT_AVAILABLE;
    m_inputAudioPreview->getLevels(level1, level2);
    return 0;
}

OS_Error CQN_GraphBuilder::getFilteredAudioLevels(float* level1, float* level2)
{
    if (!m_filteredAudioPreview)
        return QN_ERR_NOT_AVAILABLE;
    m_filteredAudioPreview->getLevels(level1, level2);
    return 0;
}

/* ---- attaching the preview receivers ---- */

void CQN_GraphBuilder::attachPreviews()
{
    // Each attach checks its own conditions and does nothing if one is missing, so this may be
    // called with any selection of receivers set. Failures are logged and do not reach the caller.
    attachInputVideoPreview();
    attachFilteredVideoPreview();
    attachInputAudioPreview();
    attachFilteredAudioPreview();
}

void CQN_GraphBuilder::detachPreviews()
{
    // The receivers stay in their slots, so a later attachPreviews can connect the same ones
    // again.
    detachInputVideoPreview();
    detachFilteredVideoPreview();
    detachInputAudioPreview();
    detachFilteredAudioPreview();
}

/* The display filter becomes the switch's receiver once it took the
 * active input's format; no active input leaves the preview unconnected. */
void CQN_GraphBuilder::attachVideo(PreviewSwitch* previewSwitch, DD_WindowFilter* display, int32_t* connected,
                                   const char* category)
{
    IFK_MediaType* format = nullptr;
    // There are three outcomes: a format is offered to the display, success without a format
    // clears the output, and an error is logged with the output and the flag left as they were.
    OS_Error err = previewSwitch->getActiveFormat(&format);
    if (err == 0 && format) {
        // The display has to accept the format before it becomes the receiver; if it refuses, the
        // switch's output is not changed.
        err = display->WriteFormat(format);
        format->Release();
        if (err == 0) {
            previewSwitch->SetOutput(static_cast<IFK_SampleReceiver*>(display));
            *connected = 1;
        }
    } else if (err == 0) {
        previewSwitch->SetOutput(nullptr);
        *connected = 0;
    }
    if (err != 0)
        OS_LogInfo(category, __FILE__, __LINE__, "error: %d", static_cast<int>(err));
}

void CQN_GraphBuilder::attachAudio(IFK_Unknown* stream, QN_AudioPreviewFilter* preview, int32_t* connected,
                                   const char* category)
{
    // Meters bypass the preview switches, so selecting another preview source does not affect
    // them. The cast has to match the one in detachAudio, where the graph is asked to remove this
    // same receiver.
    const OS_Error err = m_graph->connect(stream, static_cast<IFK_OutputStream*>(preview));
    if (err == 0)
        *connected = 1;
    else
        OS_LogInfo(category, __FILE__, __LINE__, "error: %d", static_cast<int>(err));
}

void CQN_GraphBuilder::attachInputVideoPreview()
{
    // attachVideo uses the switch and the display without checking them, so the null checks belong
    // here.
    if (m_inputVideoPreview && m_graph && m_inputSwitch && m_hasVideo && m_videoStream)
        attachVideo(m_inputSwitch, m_inputVideoPreview, &m_inputVideoConnected, "graphbuilder");
}

void CQN_GraphBuilder::attachFilteredVideoPreview()
{
    // The filtered side hangs on the end of the prefilter chain: before buildVideoPrefilters has
    // set one, there is nothing to attach to.
    if (m_filteredVideoPreview && m_graph && m_filteredSwitch && m_hasVideo && m_videoChainEnd)
        attachVideo(m_filteredSwitch, m_filteredVideoPreview, &m_filteredVideoConnected, "GBPR");
}

void CQN_GraphBuilder::attachInputAudioPreview()
{
    if (m_inputAudioPreview && m_graph && m_hasAudio && m_audioStream)
        attachAudio(m_audioStream, m_inputAudioPreview, &m_inputAudioConnected, "graphbuilder");
}

void CQN_GraphBuilder::attachFilteredAudioPreview()
{
    if (m_filteredAudioPreview && m_graph && m_hasAudio && m_audioChainEnd)
        attachAudio(m_audioChainEnd, m_filteredAudioPreview, &m_filteredAudioConnected, "GBPR");
}

void CQN_GraphBuilder::detachInputVideoPreview()
{
    // The flag is cleared only if the switch gave up its output. The pane itself is kept in its
    // slot.
    if (m_inputVideoPreview && m_graph && m_inputSwitch && m_inputSwitch->SetOutput(nullptr) == 0)
        m_inputVideoConnected = 0;
}

void CQN_GraphBuilder::detachFilteredVideoPreview()
{
    if (m_filteredVideoPreview && m_graph && m_filteredSwitch && m_filteredSwitch->SetOutput(nullptr) == 0)
        m_filteredVideoConnected = 0;
}

/* The graph answers 1 when it removed the level meter's connection. */
void CQN_GraphBuilder::detachAudio(QN_AudioPreviewFilter* preview, int32_t* connected)
{
    if (preview && m_graph && m_graph->remove(static_cast<IFK_OutputStream*>(preview)) == 1)
        *connected = 0;
}

void CQN_GraphBuilder::detachInputAudioPreview()
{
    detachAudio(m_inputAudioPreview, &m_inputAudioConnected);
}

void CQN_GraphBuilder::detachFilteredAudioPreview()
{
    detachAudio(m_filteredAudioPreview, &m_filteredAudioConnected);
}

// Swaps a receiver in its slot. The detach must come first, while the slot still holds the old
// receiver, because the detach methods work on the member and not on an argument. The result is
// always 0; a failed attach shows only in the log and the connected flag.
template <class Receiver>
OS_Error CQN_GraphBuilder::replacePreview(Receiver*& slot, Receiver* receiver, void (CQN_GraphBuilder::*detach)(),
                                          void (CQN_GraphBuilder::*attach)())
{
    (this->*detach)();
    // Taken before the old one is released: if the same receiver is set again, the release could
    // otherwise drop its last reference.
    if (receiver)
        receiver->AddRef();
    FK_SafeRelease(slot);
    // A null receiver empties the slot, and the attach that follows then does nothing. That is how
    // a preview is switched off.
    slot = receiver;
    (this->*attach)();
    return 0;
}

OS_Error CQN_GraphBuilder::setInputVideoPreview(DD_WindowFilter* receiver)
{
    // The slot, the detach and the attach must belong to the same preview; a mixed set would
    // disconnect one receiver and replace another.
    return replacePreview(m_inputVideoPreview, receiver, &CQN_GraphBuilder::detachInputVideoPreview,
                          &CQN_GraphBuilder::attachInputVideoPreview);
}

OS_Error CQN_GraphBuilder::setFilteredVideoPreview(DD_WindowFilter* receiver)
{
    return replacePreview(m_filteredVideoPreview, receiver, &CQN_GraphBuilder::detachFilteredVideoPreview,
                          &CQN_GraphBuilder::attachFilteredVideoPreview);
}

OS_Error CQN_GraphBuilder::setInputAudioPreview(QN_AudioPreviewFilter* receiver)
{
    // For a meter the detach takes the old receiver out of the graph, so the slot's reference is
    // dropped only after the graph was asked to let go of it.
    return replacePreview(m_inputAudioPreview, receiver, &CQN_GraphBuilder::detachInputAudioPreview,
                          &CQN_GraphBuilder::attachInputAudioPreview);
}

OS_Error CQN_GraphBuilder::setFilteredAudioPreview(QN_AudioPreviewFilter* receiver)
{
    return replacePreview(m_filteredAudioPreview, receiver, &CQN_GraphBuilder::detachFilteredAudioPreview,
                          &CQN_GraphBuilder::attachFilteredAudioPreview);
}
