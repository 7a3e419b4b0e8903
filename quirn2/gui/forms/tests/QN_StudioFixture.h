// A main window on the scripted engine of the control thread's tests,
// started, with its first job shown.
#pragma once

#include "QN_MainWindow.h"
#include "QN_StudioTestSupport.h"
#include "QN_TestEngine.h"

#include <memory>

class StudioFixture
{
public:
    explicit StudioFixture(bool start = true) : engine(new TestEngine)
    {
        window = std::make_unique<QN_MainWindow>(nullptr, nullptr, Qt::Window, engine);
        events = std::make_unique<EventRecorder>(window.get());
        if (start) {
            window->startControl();
            ready = waitFor([this] { return window->currentJob != nullptr && (window->state == 2 || window->state == 0); });
        }
    }
    ~StudioFixture()
    {
        events.reset();
        window.reset();
        engine->Release();
    }
    // Waits until the thread has taken an edit or a request up again.
    bool settled(int state = 2)
    {
        return waitFor([this, state] { return window->controlThread->currentState() == state && window->state == state; });
    }

    TestEngine* engine;
    std::unique_ptr<QN_MainWindow> window;
    std::unique_ptr<EventRecorder> events;
    bool ready = false;
};
