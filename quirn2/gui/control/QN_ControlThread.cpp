#include "QN_ControlThread.h"

#include "QN_ControlEvents.h"

#include "IQN_Engine.h"
#include "IQN_InputShape.h"
#include "OS_Log.h"
#include "QN_Results.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QWidget>

#include <cstring>

#define CT_LOG(...) OS_LogInfo("ControlThread", __FILE__, __LINE__, __VA_ARGS__)

namespace {

bool inStopRange(int code) { return code >= 0x1000ae && code <= 0x1000b0; }
bool isWarning(int code) { return code >= 0x100075 && code <= 0x10009a; }
bool isEngineCode(int code) { return code >= 0x100064 && code <= 0x1000b2; }
bool isUsable(int code) { return code == 0 || isWarning(code) || inStopRange(code); }

/* Hands each readable entry of the list to f(text, kind), under its lock. */
template <class F>
void eachEntry(IFK_ErrorList* errors, F f)
{
    errors->lock();
    int32_t count = 0;
    errors->getCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        char text[1024];
        int32_t kind = 4;
        if (errors->getEntry(i, text, sizeof text, &kind) == 0)
            f(QString::fromUtf8(text), kind);
    }
    errors->unlock();
}

/* The shape of the input's pixels, 1:1 for a session that cannot tell. */
void inputPixelAspect(IQN_Session* session, int* num, int* den)
{
    *num = *den = 1;
    void* shape = nullptr;
    if (!session || session->QueryInterface(IID_IQN_InputShape, &shape) != 0 || !shape)
        return;
    int32_t n = 1, d = 1;
    if (static_cast<IQN_InputShape*>(shape)->getInputPixelAspect(&n, &d) == 0 && n > 0 && d > 0) {
        *num = n;
        *den = d;
    }
    static_cast<IQN_InputShape*>(shape)->Release();
}

}  // namespace

struct QN_ControlThread::Cycle {
    int result = 0;
    bool newJob = false;
    bool jobChanged = false;
    bool positionReset = false;
    bool startFailed = false;
    bool stopReSetup = false;
    bool finishReSetup = false;
    bool refreshNeeded = false;
    bool busy = false;
    // A session handed out by a set-up of this cycle that the thread has
    // not referenced yet.
    bool sessionNeedsRef = false;
    // Preview sizes before a re-set-up.
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0, w2 = 0, h2 = 0;
};

QN_ControlThread::QN_ControlThread()
{
    QN_CreateEngine(&engine);
    construct();
}

QN_ControlThread::QN_ControlThread(IQN_Engine* testEngine) : engine(testEngine)
{
    if (engine)
        engine->AddRef();
    construct();
}

void QN_ControlThread::construct()
{
    if (!engine)
        return;
    if (engine->getErrors(&errors) == 0 && errors)
        errors->AddRef();
    else
        errors = nullptr;
    if (engine->getNamedObjectTable(&namedObjects) == 0 && namedObjects)
        namedObjects->AddRef();
    else
        namedObjects = nullptr;
}

QN_ControlThread::~QN_ControlThread()
{
    // A thread that never ran (or was stopped before it started) still
    // holds its references.
    if (!isRunning())
        releaseAll();
    delete dialogRequest;
}

void QN_ControlThread::releaseAll()
{
    if (m_released)
        return;
    m_released = true;
    releaseSession();
    if (namedObjects) {
        namedObjects->Release();
        namedObjects = nullptr;
    }
    if (job) {
        job->Release();
        job = nullptr;
    }
    if (editedJob) {
        editedJob->Release();
        editedJob = nullptr;
    }
    for (IFK_Properties*& bag : createProps) {
        if (bag) {
            bag->Release();
            bag = nullptr;
        }
    }
    if (errors) {
        errors->Release();
        errors = nullptr;
    }
    if (engine) {
        engine->Release();
        engine = nullptr;
    }
}

void QN_ControlThread::releaseSession()
{
    if (session) {
        session->Release();
        session = nullptr;
    }
}

void QN_ControlThread::setEventReceiver(QObject* receiver) { m_receiver.store(receiver); }

// ---- direct calls ----

void QN_ControlThread::stop()
{
    QMutexLocker lock(&mutex);
    keepRunning = false;
    if (state == 5)
        state = 6;
}

void QN_ControlThread::stopEncodingWithin(int milliseconds)
{
    if (!mutex.tryLock(milliseconds))
        return;
    if (state == 5)
        setState(6);
    mutex.unlock();
}

void QN_ControlThread::stopWithin(int milliseconds)
{
    keepRunning = false;
    if (!mutex.tryLock(milliseconds))
        return;
    if (state == 5)
        state = 6;
    mutex.unlock();
}

void QN_ControlThread::setInputPreviewWidget(QWidget* label)
{
    QMutexLocker lock(&mutex);
    if (state != 0 || !engine)
        return;
    inputPreviewWidget = label;
    if (label)
        engine->createInputPreview(reinterpret_cast<void*>(label->winId()));
}

void QN_ControlThread::setFilterPreviewWidget(QWidget* label)
{
    QMutexLocker lock(&mutex);
    if (state != 0 || !engine)
        return;
    filterPreviewWidget = label;
    if (label)
        engine->createFilterPreview(reinterpret_cast<void*>(label->winId()));
}

bool QN_ControlThread::createProperties(IFK_Properties** bag)
{
    if (!bag || !engine)
        return false;
    *bag = nullptr;
    return engine->createProperties(bag) == 0 && *bag;
}

int QN_ControlThread::lastInputRepaint()
{
    QMutexLocker lock(&mutex);
    return m_lastInputRepaint;
}

int QN_ControlThread::lastFilterRepaint()
{
    QMutexLocker lock(&mutex);
    return m_lastFilterRepaint;
}

int QN_ControlThread::currentState()
{
    QMutexLocker lock(&mutex);
    return state;
}

void QN_ControlThread::setStateForTest(int newState)
{
    QMutexLocker lock(&mutex);
    state = newState;
}

// ---- slots ----

void QN_ControlThread::repaintInputPreview(const QRect& rect)
{
    QElapsedTimer time;
    time.start();
    QMutexLocker lock(&mutex);
    if (!session || !(state == 0 || state == 2 || state == 5 || state == 7 || state == 8))
        return;
    session->setInputVideoPreviewRect(rect.left(), rect.top(), rect.right(), rect.bottom());
    m_lastInputRepaint = static_cast<int>(time.elapsed());
}

void QN_ControlThread::repaintFilterPreview(const QRect& rect)
{
    QElapsedTimer time;
    time.start();
    QMutexLocker lock(&mutex);
    if (!session || !(state == 0 || state == 2 || state == 5 || state == 7 || state == 8))
        return;
    session->setFilteredVideoPreviewRect(rect.left(), rect.top(), rect.right(), rect.bottom());
    m_lastFilterRepaint = static_cast<int>(time.elapsed());
}

void QN_ControlThread::selectInputPreview(int selection)
{
    QMutexLocker lock(&mutex);
    inputPreviewSelection = selection;
    if (!session)
        return;
    session->selectInputPreviewSource(selection);
    if (selection < 0)
        return;
    if (session->hasVideo()) {
        int32_t width = 0, height = 0;
        engine->getInputPreviewSize(&width, &height);
        postPreviewSize(inputPreviewWidget, selection, width, height);
        if (state != 4 && state != 5 && state != 6)
            refreshRequested = true;
    } else {
        postControls(0);
    }
}

void QN_ControlThread::selectFilterPreview(int selection)
{
    QMutexLocker lock(&mutex);
    filterPreviewSelection = selection;
    if (!session)
        return;
    session->selectFilteredPreviewSource(selection);
    if (selection < 0)
        return;
    if (session->hasVideo()) {
        int32_t width = 0, height = 0;
        engine->getFilterPreviewSize(&width, &height);
        postPreviewSize(filterPreviewWidget, selection, width, height);
        if (state != 4 && state != 5 && state != 6)
            refreshRequested = true;
    } else {
        postControls(0);
    }
}

void QN_ControlThread::loadJob(const QString& name)
{
    QMutexLocker lock(&mutex);
    if (!(state == 0 || state == 2 || state == 7))
        return;
    if (name.isNull() || !QFileInfo::exists(name))
        return;
    jobFile = name;
    setState(1);
}

void QN_ControlThread::createJob(int exportType, IFK_Properties* inputProps, IFK_Properties* fileoutputProps,
                                 IFK_Properties* broadcastoutputProps, IFK_Properties* clipInfoProps)
{
    QMutexLocker lock(&mutex);
    if (!(state == 0 || state == 2 || state == 7))
        return;
    createIndex = exportType;
    IFK_Properties* given[4] = {inputProps, fileoutputProps, broadcastoutputProps, clipInfoProps};
    for (int i = 0; i < 4; ++i) {
        if (createProps[i]) {
            createProps[i]->Release();
            createProps[i] = nullptr;
        }
        if (given[i] && createProperties(&createProps[i]))
            given[i]->copyTo(createProps[i]);
    }
    setState(0);
}

void QN_ControlThread::startEncoding()
{
    QMutexLocker lock(&mutex);
    if (state == 2 || state == 7)
        setState(4);
}

void QN_ControlThread::stopEncoding()
{
    QMutexLocker lock(&mutex);
    if (state == 5)
        setState(6);
}

void QN_ControlThread::seekTo(long position)
{
    QMutexLocker lock(&mutex);
    if (state == 2 || state == 7) {
        seekRequest = static_cast<int>(position);
        previewPosition = static_cast<int>(position);
    }
}

void QN_ControlThread::jobEdited(IQN_Job* edited)
{
    QMutexLocker lock(&mutex);
    if (!edited || !(state == 0 || state == 2 || state == 3 || state == 7))
        return;
    CT_LOG("Job edited.");
    if (editedJob) {
        editedJob->Release();
        editedJob = nullptr;
    }
    editedJob = edited->clone();
    if (!editedJob)
        return;
    editedJob->AddRef();

    bool changed = false;
    IFK_Properties* mine = nullptr;
    IFK_Properties* theirs = nullptr;
    int32_t kindMine = -1, kindTheirs = -1;
    if (!job || job->isCapture(&kindMine) != 0 || editedJob->isCapture(&kindTheirs) != 0 || kindMine != kindTheirs) {
        changed = true;
    } else if (createProperties(&mine) && createProperties(&theirs)) {
        if (job->getInput(mine) != 0 || editedJob->getInput(theirs) != 0) {
            changed = true;
        } else {
            auto differs = [&](const char* key) {
                const char* a = nullptr;
                const char* b = nullptr;
                if (!mine->getString(key, &a) || !theirs->getString(key, &b))
                    return true;
                return std::strcmp(a, b) != 0;
            };
            if (kindMine == 1) {
                CT_LOG("Comparing capture inputs");
                changed = differs("audioDeviceID") || differs("videoDeviceID");
            } else {
                CT_LOG("Comparing file inputs");
                changed = differs("fileName");
            }
        }
        if (!changed) {
            mine->clear();
            theirs->clear();
            job->getEncodingParameters(mine);
            editedJob->getEncodingParameters(theirs);
            changed = (mine->getBoolDefault("encodeAudio", 1) != 0) != (theirs->getBoolDefault("encodeAudio", 1) != 0) ||
                      (mine->getBoolDefault("encodeVideo", 1) != 0) != (theirs->getBoolDefault("encodeVideo", 1) != 0);
        }
    }
    if (mine)
        mine->Release();
    if (theirs)
        theirs->Release();
    inputChanged = changed;
    CT_LOG("Input changed = %d", changed ? 1 : 0);
    if (state != 3)
        setState(3);
}

// ---- run loop ----

void QN_ControlThread::run()
{
    int counter = 0;
    std::unique_ptr<QN_DeviceDialogRequest> pending;
    if (!engine)
        return;
    do {
        Cycle cycle;
        mutex.lock();
        actOnState(cycle, counter, pending);
        mutex.unlock();
        if (!cycle.busy) {
            msleep(5);
            continue;
        }
        mutex.lock();
        settle(cycle);
        mutex.unlock();
        if (pending)
            showDialog(*pending);
    } while (keepRunning);
    QMutexLocker lock(&mutex);
    releaseAll();
}

void QN_ControlThread::setState(int newState)
{
    state = newState;
    post(new QN_StateEvent(newState));
}

void QN_ControlThread::reportStatus(int s) { engine->setStatus(s); }

void QN_ControlThread::readLevels()
{
    float left = -20.0f, right = -20.0f;
    if (!session)
        return;
    if (session->getInputAudioLevels(&left, &right) == 0)
        postAudioLevels(true, left, right);
    if (session->getFilteredAudioLevels(&left, &right) == 0)
        postAudioLevels(false, left, right);
}

void QN_ControlThread::checksOfReady(Cycle& cycle, int& counter)
{
    if (seekRequest >= 0) {
        if (session)
            session->setPreviewPosition(seekRequest * 0.001);
        seekRequest = -1;
        cycle.busy = cycle.refreshNeeded = true;
    }
    if (refreshRequested) {
        refreshRequested = false;
        cycle.busy = cycle.refreshNeeded = true;
    }
    if (liveInput && ++counter > 10) {
        readLevels();
        counter = 0;
    }
}

// After a set-up that gave a session: back to the shown position with the
// chosen picture sources.
void QN_ControlThread::restoreAfterSetup()
{
    if (previewPosition >= 0)
        session->setPreviewPosition(previewPosition * 0.001);
    session->AddRef();
    session->selectInputPreviewSource(inputPreviewSelection);
    session->selectFilteredPreviewSource(filterPreviewSelection);
}

void QN_ControlThread::addStartError()
{
    errors->clear();
    errors->addError(QN_ErrorText(liveInput ? 0x100073 : 0x100072));
}

void QN_ControlThread::actOnState(Cycle& cycle, int& counter, std::unique_ptr<QN_DeviceDialogRequest>& pending)
{
    switch (state) {
    case 0:
        if (createIndex >= 0) {
            errors->clear();
            if (job) {
                job->Release();
                job = nullptr;
            }
            engine->createJob(&job, createIndex, createProps[0], createProps[1], createProps[2], createProps[3]);
            createIndex = -1;
            cycle.busy = cycle.newJob = true;
        }
        reportStatus(0);
        checksOfReady(cycle, counter);
        break;
    case 2:
        checksOfReady(cycle, counter);
        reportStatus(2);
        break;
    case 1:
        if (!jobFile.isNull()) {
            errors->clear();
            if (job) {
                job->Release();
                job = nullptr;
            }
            cycle.result = static_cast<int>(engine->loadJob(&job, jobFile.toUtf8().constData()));
            jobFile = QString();
            if (cycle.result != 0) {
                postJobError();
                if (job) {
                    job->Release();
                    job = nullptr;
                }
                engine->createJob(&job, 0, nullptr, nullptr, nullptr, nullptr);
            }
            previewPosition = -1;
            cycle.busy = cycle.newJob = true;
            reportStatus(1);
        }
        break;
    case 3:
        if (editedJob) {
            errors->clear();
            if (job)
                job->Release();
            job = editedJob;
            editedJob = nullptr;
            if (inputChanged) {
                inputChanged = false;
                previewPosition = -1;
                cycle.positionReset = true;
            }
            cycle.busy = cycle.jobChanged = true;
        }
        reportStatus(3);
        break;
    case 4: {
        releaseSession();
        errors->clear();
        IQN_Session* fresh = nullptr;
        const int r = job ? static_cast<int>(engine->setupJob(job, &fresh)) : static_cast<int>(QN_ERR_NOT_AVAILABLE);
        cycle.busy = true;
        if (r != 0 && r != 0x100075 && r != 0x100076) {
            // The job no longer sets up (its input vanished since it was
            // last set up): reported as a failed set-up, so that the
            // window does not stay ready with nothing to encode.
            session = fresh;
            if (session)
                session->AddRef();
            cycle.result = r;
            int32_t count = 0;
            errors->getCount(&count);
            if (count == 0)
                errors->addError(QN_ErrorText(r));
            break;
        }
        session = fresh;
        session->AddRef();
        session->selectInputPreviewSource(inputPreviewSelection);
        session->selectFilteredPreviewSource(filterPreviewSelection);
        const int started = static_cast<int>(session->startJob());
        if (started == 0) {
            setState(5);
            break;
        }
        cycle.result = started;
        cycle.jobChanged = cycle.startFailed = true;
        setState(2);
        if (!isEngineCode(started))
            addStartError();
        break;
    }
    case 5:
        if (++counter > 10) {
            int32_t current = 0, total = 0;
            session->getProgress(&current, &total);
            postProgress(current, total);
            readLevels();
            counter = 0;
            cycle.busy = true;
        }
        if (session->isFinished()) {
            const int r = static_cast<int>(session->finish());
            cycle.result = r;
            if (r == 0) {
                if (session->isFinished()) {
                    keepRunMessages();
                    setState(7);
                }
            } else {
                cycle.finishReSetup = true;
                releaseSession();
                IQN_Session* fresh = nullptr;
                engine->setupJob(job, &fresh);
                session = fresh;
                if (session) {
                    restoreAfterSetup();
                    cycle.refreshNeeded = true;
                    setState(2);
                } else {
                    setState(3);
                    if (editedJob)
                        editedJob->Release();
                    editedJob = job;
                    editedJob->AddRef();
                    inputChanged = true;
                }
            }
            cycle.busy = true;
        }
        reportStatus(5);
        break;
    case 6: {
        if (!session) {
            setState(7);
            cycle.busy = true;
            reportStatus(6);
            break;
        }
        const int r = static_cast<int>(session->stop());
        const bool first = session->isFirstPass() != 0;
        cycle.result = r;
        if (r == 0) {
            keepRunMessages();
            setState(7);
        } else {
            cycle.stopReSetup = true;
            releaseSession();
            IQN_Session* fresh = nullptr;
            cycle.result = static_cast<int>(engine->setupJob(job, &fresh));
            session = fresh;
            if (session) {
                restoreAfterSetup();
                cycle.refreshNeeded = true;
                setState(2);
            } else {
                setState(7);
            }
        }
        if (session && cycle.result == 0 && first) {
            errors->clear();
            cycle.result = 0x1000ae;
            errors->addError(QN_ErrorText(0x1000ae));
        }
        cycle.busy = true;
        reportStatus(6);
        break;
    }
    case 7: {
        postProgress(1, 1);
        releaseSession();
        errors->clear();
        IQN_Session* fresh = nullptr;
        cycle.result = job ? static_cast<int>(engine->setupJob(job, &fresh)) : static_cast<int>(QN_ERR_NOT_AVAILABLE);
        session = fresh;
        if (session) {
            if (cycle.result == 0)
                session->AddRef();
            else
                cycle.sessionNeedsRef = true;
            if (previewPosition >= 0)
                session->setPreviewPosition(previewPosition * 0.001);
            session->selectInputPreviewSource(inputPreviewSelection);
            session->selectFilteredPreviewSource(filterPreviewSelection);
            setState(2);
            cycle.refreshNeeded = true;
        }
        cycle.busy = true;
        reportStatus(7);
        break;
    }
    case 8:
        if (dialogRequest) {
            CT_LOG("Show dialog requested, stopping graph!");
            if (session)
                session->stopPreviewRun();
            pending.reset(dialogRequest);
            dialogRequest = nullptr;
            cycle.busy = true;
        } else if (pending) {
            CT_LOG("Show dialog finished, restoring previous state!");
            const int previous = pending->previousState;
            pending.reset();
            if (previous == 2 || previous == 0) {
                errors->clear();
                cycle.busy = cycle.jobChanged = cycle.positionReset = true;
            }
            setState(previous);
        }
        break;
    default:
        break;
    }
}

void QN_ControlThread::settle(Cycle& c)
{
    if (c.newJob || c.jobChanged) {
        if (namedObjects)
            namedObjects->removeAll();
        CT_LOG("Telling engine to setup new job");
        int32_t w = 0, h = 0;
        if (session) {
            session->selectInputPreviewSource(0);
            engine->getInputPreviewSize(&w, &h);
            c.w0 = w;
            c.h0 = h;
            session->selectInputPreviewSource(inputPreviewSelection);
        }
        w = h = 0;
        engine->getInputPreviewSize(&w, &h);
        c.w1 = w;
        c.h1 = h;
        w = h = 0;
        engine->getFilterPreviewSize(&w, &h);
        c.w2 = w;
        c.h2 = h;
        if (job && (c.result == 0 || inStopRange(c.result))) {
            int32_t kind = 0;
            job->isCapture(&kind);
            liveInput = kind == 1;
            releaseSession();
            IQN_Session* fresh = nullptr;
            c.result = static_cast<int>(engine->setupJob(job, &fresh));
            session = fresh;
            if (session) {
                c.sessionNeedsRef = true;
                if (previewPosition >= 0)
                    session->setPreviewPosition(previewPosition * 0.001);
            }
        }
    }
    if (!c.newJob && !c.jobChanged && !c.finishReSetup && c.result == 0) {
        refresh(c);
        return;
    }
    const int code = c.result;
    if (!session || !isUsable(code)) {
        CT_LOG("Job setup failed.");
        lastError = code;
        if (!editedJob)
            setState(0);
        if (c.newJob)
            postJobLoaded();
        if (c.newJob || c.positionReset)
            postInputInfo();
        postControls(code);
        postStatusText(code);
        refresh(c);
        return;
    }
    if (c.sessionNeedsRef) {
        session->AddRef();
        c.sessionNeedsRef = false;
    }
    const bool lastFailed = lastError != 0 && !isWarning(lastError);
    int32_t a = 0, b = 0, cw = 0, ch = 0, e = 0, f = 0;
    session->selectInputPreviewSource(0);
    engine->getInputPreviewSize(&a, &b);
    if (a != c.w0 || b != c.h0 || c.newJob || c.positionReset || lastFailed)
        postCaptureSize(a, b);
    session->selectInputPreviewSource(inputPreviewSelection);
    engine->getInputPreviewSize(&cw, &ch);
    session->selectFilteredPreviewSource(filterPreviewSelection);
    engine->getFilterPreviewSize(&e, &f);
    const bool hasVideo = session->hasVideo() != 0;
    if (hasVideo) {
        if (inputPreviewSelection >= 0 && (cw != c.w1 || ch != c.h1 || c.newJob || c.positionReset || lastFailed)) {
            postPreviewSize(inputPreviewWidget, inputPreviewSelection, cw, ch);
            c.refreshNeeded = true;
        }
        if (filterPreviewSelection >= 0 &&
            (e != c.w2 || f != c.h2 || c.newJob || c.positionReset || lastError != 0)) {
            postPreviewSize(filterPreviewWidget, filterPreviewSelection, e, f);
            c.refreshNeeded = true;
        }
    }
    if (liveInput || session->hasAudio() || hasVideo)
        c.refreshNeeded = true;
    if (code != 0 && code != 0x100075 && code != 0x100076 && !inStopRange(code) && !c.startFailed)
        setState(0);
    else if (!editedJob)
        setState(2);
    if (c.newJob)
        postJobLoaded();
    if (c.positionReset || c.newJob || lastFailed)
        postInputInfo();
    if (c.newJob || c.positionReset || lastError != 0 || code == 0x100083 || code == 0x100086)
        postControls(code);
    if (code != 0)
        postStatusText(code);
    if (inStopRange(code) || code == 0x100072 || code == 0x100073)
        errors->clear();
    else
        lastError = code;
    refresh(c);
}

void QN_ControlThread::refresh(Cycle& c)
{
    if (!c.refreshNeeded || !session)
        return;
    if (liveInput)
        session->stopPreviewRun();
    int r = static_cast<int>(session->refreshPreviews());
    // The engine has no picture previews yet: a session without them is
    // not a failure, the panes keep their no-preview pictures.
    if (r == static_cast<int>(OS_ERR_NOT_IMPLEMENTED))
        r = 0;
    if (r == 0) {
        float left = -20.0f, right = -20.0f;
        session->getInputAudioLevels(&left, &right);
        postAudioLevels(true, left, right);
        session->getFilteredAudioLevels(&left, &right);
        postAudioLevels(false, left, right);
        return;
    }
    if (!isEngineCode(r)) {
        addStartError();
        r = liveInput ? 0x100073 : 0x100072;
        lastError = r;
    }
    setState(0);
    postControls(r);
    postStatusText(r);
    errors->clear();
}

void QN_ControlThread::showDialog(const QN_DeviceDialogRequest& request)
{
    engine->showDeviceDialog(request.isVideo ? 1 : 0, request.device, request.dialog);
    if (!request.isVideo)
        return;
    int32_t width = 0, height = 0;
    if (engine->getVideoDeviceSize(1, request.device, &width, &height) != 0)
        width = height = 0;
    QMutexLocker lock(&mutex);
    IFK_Properties* bag = nullptr;
    if (job && createProperties(&bag)) {
        job->getInput(bag);
        bag->setInt("videoDeviceWidth", width);
        bag->setInt("videoDeviceHeight", height);
        job->setInput(bag);
        bag->Release();
    }
}

// ---- events ----

void QN_ControlThread::post(QEvent* event)
{
    QObject* receiver = m_receiver.load();
    if (!receiver) {
        delete event;
        return;
    }
    QCoreApplication::postEvent(receiver, event);
}

void QN_ControlThread::postProgress(int current, int total) { post(new QN_ProgressEvent(current, total)); }

void QN_ControlThread::postPreviewSize(QWidget* widget, int selection, int width, int height)
{
    post(new QN_PreviewSizeEvent(widget, selection, width, height));
}

void QN_ControlThread::postControls(int code)
{
    if (!m_receiver.load())
        return;
    bool inputAudio = false, inputVideo = false, filteredAudio = false, filteredVideo = false;
    if (session) {
        const bool accepted = code == 0 || isWarning(code);
        inputAudio = session->isInputAudioPreviewConnected() && accepted;
        inputVideo = session->isInputVideoPreviewConnected() && accepted;
        filteredAudio = session->isFilteredAudioPreviewConnected() && code != 0x100082 && code != 0x100072 &&
                        code != 0x100073;
        filteredVideo = session->isFilteredVideoPreviewConnected() && code != 0x100083 && code != 0x100072 &&
                        code != 0x100073;
    }
    post(new QN_ControlsEvent(inputAudio, inputVideo, filteredAudio, filteredVideo));
}

void QN_ControlThread::postAudioLevels(bool input, float left, float right)
{
    post(new QN_AudioLevelEvent(input, left, right));
}

void QN_ControlThread::postJobLoaded()
{
    if (!m_receiver.load())
        return;
    IQN_Job* copy = job ? job->clone() : nullptr;
    post(new QN_JobLoadedEvent(copy));
}

void QN_ControlThread::postJobError()
{
    if (!m_receiver.load())
        return;
    post(new QN_JobErrorEvent(job));
}

void QN_ControlThread::postInputInfo()
{
    if (!m_receiver.load())
        return;
    auto* event = new QN_InputInfoEvent;
    int pixelFormat = 0, sampleFormat = 0;
    if (session) {
        double seconds = -1.0;
        int32_t seekable = 0;
        session->getInputDuration(&seconds, &seekable);
        event->duration = static_cast<float>(static_cast<int64_t>(seconds * 1000.0));
        event->seekable = seekable != 0 ? 1.0f : 0.0f;
        uint8_t hasVideo = 0, hasAudio = 0;
        int32_t pf = 0, rate = 0, channels = 0, sf = 0;
        double frameRate = 0.0;
        session->getInputFormats(&hasVideo, &pf, &frameRate, &hasAudio, &rate, &channels, &sf);
        event->hasVideo = hasVideo != 0;
        event->hasAudio = hasAudio != 0;
        pixelFormat = pf;
        sampleFormat = sf;
        event->frameRate = frameRate;
        event->sampleRate = rate;
        event->channels = channels;
        int32_t width = 0, height = 0;
        engine->getInputPreviewSize(&width, &height);
        event->previewWidth = width;
        event->previewHeight = height;
    }
    event->pixelFormat = QN_PixelFormatText(pixelFormat);
    event->sampleFormat = QN_SampleFormatText(sampleFormat);
    post(event);
}

void QN_ControlThread::postCaptureSize(int width, int height)
{
    auto* event = new QN_CaptureSizeEvent(width, height);
    inputPixelAspect(session, &event->aspectNum, &event->aspectDen);
    post(event);
}

void QN_ControlThread::keepRunMessages()
{
    QStringList messages;
    if (errors) {
        eachEntry(errors, [&](const QString& body, int32_t kind) {
            QString line;
            if (kind == 1)
                line = body;
            else if (kind == 2)
                line = QStringLiteral("Warning: ") + body;
            else if (kind == 4)
                line = QStringLiteral("Error: ") + body;
            if (!line.isEmpty() && !messages.contains(line))
                messages << line;
        });
    }
    QMutexLocker lock(&runMessagesMutex);
    m_runMessages = messages;
}

QStringList QN_ControlThread::takeRunMessages()
{
    QMutexLocker lock(&runMessagesMutex);
    QStringList messages;
    messages.swap(m_runMessages);
    return messages;
}

void QN_ControlThread::postStatusText(int code)
{
    if (!m_receiver.load())
        return;
    QString html;
    eachEntry(errors, [&](const QString& text, int32_t kind) { html += QN_StatusFragment(text, kind); });
    post(new QN_StatusTextEvent(code, QString::fromLatin1(QN_ErrorText(code)), html));
}
