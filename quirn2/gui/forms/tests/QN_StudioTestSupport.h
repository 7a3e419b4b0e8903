// Shared pieces of the graphical program's tests: waiting with the event
// loop running, a recorder of the control thread's events as they reach a
// window, and a job's file names filled in.
#pragma once

#include "QN_ControlEvents.h"
#include "QN_WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <array>
#include <functional>
#include <regex>
#include <string>
#include <vector>

// Lets events pass; keeps their numbers, the states and the progress.
class EventRecorder : public QObject
{
public:
    explicit EventRecorder(QObject* target) { target->installEventFilter(this); }

    std::vector<int> numbers;
    std::vector<int> states;
    std::vector<std::pair<int, int>> progress;
    std::vector<QString> statusTexts;
    std::vector<QString> errorTexts;
    std::vector<std::array<bool, 4>> controls;

    int count(int number) const
    {
        int n = 0;
        for (int x : numbers)
            n += x == number;
        return n;
    }
    bool sawState(int state) const
    {
        for (int s : states)
            if (s == state)
                return true;
        return false;
    }
    int lastState() const { return states.empty() ? -1 : states.back(); }
    void clear()
    {
        numbers.clear();
        states.clear();
        progress.clear();
        statusTexts.clear();
        errorTexts.clear();
        controls.clear();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QN_ControlEvent::registeredType())
            return false;
        auto* e = static_cast<QN_ControlEvent*>(event);
        numbers.push_back(e->number());
        if (e->number() == QN_StateEvent::Number)
            states.push_back(static_cast<QN_StateEvent*>(e)->state);
        else if (e->number() == QN_ProgressEvent::Number)
            progress.emplace_back(static_cast<QN_ProgressEvent*>(e)->current, static_cast<QN_ProgressEvent*>(e)->total);
        else if (e->number() == QN_StatusTextEvent::Number) {
            statusTexts.push_back(static_cast<QN_StatusTextEvent*>(e)->html);
            errorTexts.push_back(static_cast<QN_StatusTextEvent*>(e)->errorText);
        } else if (e->number() == QN_ControlsEvent::Number) {
            auto* c = static_cast<QN_ControlsEvent*>(e);
            controls.push_back({c->inputAudio, c->inputVideo, c->filteredAudio, c->filteredVideo});
        }
        return false;
    }
};

// The job text with its input's and output's file names filled in (the
// input's name comes first in a job, the output's second).
inline std::string withFileNames(std::string job, const std::string& input, const std::string& output)
{
    job = std::regex_replace(job, std::regex("<fileName/>"), "<fileName>" + input + "</fileName>",
                             std::regex_constants::format_first_only);
    return std::regex_replace(job, std::regex("<fileName/>"), "<fileName>" + output + "</fileName>",
                              std::regex_constants::format_first_only);
}
