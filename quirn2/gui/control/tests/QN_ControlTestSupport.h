// The control thread under test: a scripted engine, a receiver that keeps
// every event it gets, and waiting with the event loop running.
#pragma once

#include "QN_ControlEvents.h"
#include "QN_WaitFor.h"
#include "QN_ControlThread.h"
#include "QN_TestEngine.h"

#include "IQN_Job.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// Keeps a copy of what each event said.
class Receiver : public QObject
{
public:
    std::vector<int> numbers;
    std::vector<int> states;
    std::vector<std::pair<int, int>> progress;
    std::vector<QString> html;
    std::vector<int> codes;
    std::vector<std::array<bool, 4>> controls;
    std::vector<QN_InputInfoEvent> inputInfo;
    std::vector<std::pair<int, int>> captureSizes;

    int count(int number) const
    {
        int n = 0;
        for (int x : numbers)
            n += x == number;
        return n;
    }
    bool sawState(int s) const
    {
        for (int x : states)
            if (x == s)
                return true;
        return false;
    }
    // Index of the first occurrence of s at or after from, -1 when none.
    int stateAt(int s, int from = 0) const
    {
        for (size_t i = from; i < states.size(); ++i)
            if (states[i] == s)
                return static_cast<int>(i);
        return -1;
    }
    QString allHtml() const
    {
        QString all;
        for (const QString& h : html)
            all += h;
        return all;
    }
    void clear()
    {
        numbers.clear();
        states.clear();
        progress.clear();
        html.clear();
        codes.clear();
        controls.clear();
        inputInfo.clear();
        captureSizes.clear();
    }

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() != QN_ControlEvent::registeredType())
            return;
        auto* e = static_cast<QN_ControlEvent*>(event);
        numbers.push_back(e->number());
        switch (e->number()) {
        case QN_StateEvent::Number:
            states.push_back(static_cast<QN_StateEvent*>(e)->state);
            break;
        case QN_ProgressEvent::Number:
            progress.emplace_back(static_cast<QN_ProgressEvent*>(e)->current, static_cast<QN_ProgressEvent*>(e)->total);
            break;
        case QN_StatusTextEvent::Number:
            html.push_back(static_cast<QN_StatusTextEvent*>(e)->html);
            codes.push_back(static_cast<QN_StatusTextEvent*>(e)->code);
            break;
        case QN_ControlsEvent::Number: {
            auto* c = static_cast<QN_ControlsEvent*>(e);
            controls.push_back({c->inputAudio, c->inputVideo, c->filteredAudio, c->filteredVideo});
            break;
        }
        case QN_InputInfoEvent::Number: {
            auto* i = static_cast<QN_InputInfoEvent*>(e);
            QN_InputInfoEvent copy;
            copy.previewWidth = i->previewWidth;
            copy.previewHeight = i->previewHeight;
            copy.seekable = i->seekable;
            copy.duration = i->duration;
            copy.hasVideo = i->hasVideo;
            copy.pixelFormat = i->pixelFormat;
            copy.frameRate = i->frameRate;
            copy.hasAudio = i->hasAudio;
            copy.sampleRate = i->sampleRate;
            copy.channels = i->channels;
            copy.sampleFormat = i->sampleFormat;
            inputInfo.push_back(copy);
            break;
        }
        case QN_CaptureSizeEvent::Number:
            captureSizes.emplace_back(static_cast<QN_CaptureSizeEvent*>(e)->width,
                                      static_cast<QN_CaptureSizeEvent*>(e)->height);
            break;
        default:
            break;
        }
    }
};

// A thread on a scripted engine, posting to a receiver; stopped and
// deleted at the end of the test, after which no session may be left.
class ControlFixture
{
public:
    ControlFixture() : engine(new TestEngine), thread(std::make_unique<QN_ControlThread>(engine)) {}
    ~ControlFixture() { finish(); }

    void start()
    {
        thread->setEventReceiver(&receiver);
        thread->start();
    }
    void finish()
    {
        if (!thread)
            return;
        thread->stop();
        thread->wait();
        thread.reset();
        QCoreApplication::sendPostedEvents(&receiver);
        if (engine) {
            engine->Release();
            engine = nullptr;
        }
    }
    // A default job of export type 0 whose input names the file.
    IQN_Job* makeJob(const char* fileName, int kind = 0)
    {
        IQN_Job* job = nullptr;
        IFK_Properties* bag = nullptr;
        engine->createProperties(&bag);
        bag->setString("fileName", fileName);
        engine->createJob(&job, 0, bag, nullptr, nullptr, nullptr);
        bag->Release();
        if (job && kind == 1)
            job->setInputKind(1);
        return job;
    }
    // Starts the thread with a new default job set up (state 2).
    bool startReady()
    {
        start();
        thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
        return waitFor([this] { return receiver.count(QN_JobLoadedEvent::Number) > 0 && receiver.sawState(2); });
    }

    TestEngine* engine;
    std::unique_ptr<QN_ControlThread> thread;
    Receiver receiver;
};
