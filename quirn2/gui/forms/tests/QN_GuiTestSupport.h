// Shared pieces of the form tests: a property bag held for one test, the
// keys of a bag in order, and a prompter that answers file dialogs from a
// script and records what was asked.
#pragma once

#include "CFK_Properties.h"
#include "QN_FormSupport.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

// Failure messages show texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// One reference for the scope of a test; forms add their own.
class TestBag
{
public:
    TestBag() : m_bag(new CFK_Properties) { m_bag->AddRef(); }
    ~TestBag() { m_bag->Release(); }
    TestBag(const TestBag&) = delete;
    TestBag& operator=(const TestBag&) = delete;
    IFK_Properties* get() const { return m_bag; }
    IFK_Properties* operator->() const { return m_bag; }
    operator IFK_Properties*() const { return m_bag; }

    std::string text(const char* key) const
    {
        const char* value = nullptr;
        return m_bag->getString(key, &value) ? std::string(value) : std::string("<absent>");
    }

private:
    IFK_Properties* m_bag;
};

// The bag's keys in entry order.
std::vector<std::string> bagKeys(IFK_Properties* bag);

struct PromptCall {
    QString kind;  // "open", "save", "warning" or "critical"
    QString objectName;
    QString caption;
    QString start;
    QString filter;
};

class ScriptedPrompter : public QN_Prompter
{
public:
    ScriptedPrompter() { QN_Prompter::setInstance(this); }
    ~ScriptedPrompter() override { QN_Prompter::setInstance(nullptr); }

    // Answers in order; a null QString answers as a cancelled dialog.
    std::deque<QString> answers;
    std::vector<PromptCall> calls;

    QString getOpenFileName(QWidget*, const QString& objectName, const QString& caption, const QString& start,
                            const QString& filter) override;
    // Several files: one answer with the names separated by line feeds.
    QStringList getOpenFileNames(QWidget*, const QString& objectName, const QString& caption, const QString& start,
                                 const QString& filter) override;
    QString getSaveFileName(QWidget*, const QString& objectName, const QString& caption, const QString& start,
                            const QString& filter) override;
    void warning(QWidget*, const QString& caption, const QString& text) override;
    void critical(QWidget*, const QString& caption, const QString& text) override;
    // Boxes with buttons: answered from choices (the escape button when
    // none is left), recorded as kind "ask" with the caption and text.
    std::deque<int> choices;
    int ask(QWidget*, QMessageBox::Icon, const QString& caption, const QString& text, const QStringList& buttons,
            int defaultButton, int escapeButton) override;
    QString getExistingDirectory(QWidget*, const QString& objectName, const QString& caption,
                                 const QString& start) override;

private:
    QString next();
};

// Where the screenshots of the GUI tests go (build/test-out/gui).
QString guiTestOutDir();
// Sends a focus-out event, as leaving the field does.
void sendFocusOut(QWidget* widget);
