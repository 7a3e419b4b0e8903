// The main window's exit, help, dialogs, encoding commands and its two
// keyboard shortcuts.
#include "QN_MainWindow.h"

#include "QN_AboutDialog.h"
#include "QN_BatchProcessor.h"
#include "QN_FormSupport.h"
#include "QN_InputOutputForm.h"
#include "QN_PrefsDialog.h"
#include "QN_PreviewWidget.h"

#include "IQN_Job.h"
#include "OS_OutputFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QStatusBar>
#include <QTimer>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>

namespace {

// Flushes each line at once because fileExit can end the process with std::_Exit, which leaves
// unflushed stdio buffers unwritten.
void say(const char* line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace

// Polls done until it holds or m_exitGrace milliseconds have passed, and returns false in the
// second case. The condition is tested before the clock, so one that already holds gives true even
// with a grace of 0.
bool QN_MainWindow::waitForControlThread(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    setCursor(Qt::WaitCursor);
    while (!done()) {
        if (waited.elapsed() >= m_exitGrace)
            return false;
        // Posted events are still delivered here, so customEvent can show the thread's state
        // changes. Key presses and clicks are held back, so that no command starts in the middle
        // of the exit.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(2);
    }
    unsetCursor();
    return true;
}

// The order matters: settings first, then the control thread, then the batch processor and the
// job, and last the event loop. The settings come first because the timeout path further down ends
// the process without returning here.
void QN_MainWindow::fileExit()
{
    {
        auto settings = QN_OpenSettings();
        settings->setValue(QStringLiteral("/files/recent"), recentFiles);
        const bool maximized = isMaximized();
        settings->setValue(QStringLiteral("/geometry/maximized"), maximized);
        // A maximized window leaves the stored position and size alone, so the last normal
        // geometry survives. The position is that of the frame, as move() takes it, while width
        // and height exclude the frame, as resize() takes them.
        if (!maximized) {
            const QPoint at = frameGeometry().topLeft();
            settings->setValue(QStringLiteral("/geometry/x"), at.x());
            settings->setValue(QStringLiteral("/geometry/y"), at.y());
            settings->setValue(QStringLiteral("/geometry/width"), width());
            settings->setValue(QStringLiteral("/geometry/height"), height());
            settings->setValue(QStringLiteral("/geometry/maximized"), maximized);
        }
    }
    if (controlThread) {
        // Nothing may reach into the thread's mutex while it winds down.
        m_exiting = true;
        if (repaintTimer)
            repaintTimer->stop();
        disconnect(leftPreviewWidget, nullptr, controlThread, nullptr);
        disconnect(rightPreviewWidget, nullptr, controlThread, nullptr);
        controlThread->stopEncodingWithin(m_exitGrace);
        say("Stopping control thread\n");
        controlThread->stopWithin(m_exitGrace);
        say("Waiting for control thread\n");
        showStatus(QStringLiteral("User interrupt, stopping..."), 0);
        // The session may still be finishing the output file: the thread
        // is never cut off in the middle of it. Only a thread that hangs
        // beyond the grace ends the process, settings already written.
        QN_ControlThread* thread = controlThread;
        if (!waitForControlThread([thread] { return thread->isFinished(); })) {
            say("Terminating control thread\n");
            // _Exit runs no destructors and no exit handlers. Deleting a QThread that is still
            // running would abort the program instead.
            std::_Exit(1);
        }
        controlThread->setEventReceiver(nullptr);
        delete controlThread;
        controlThread = nullptr;
    }
    delete batchProcessor;
    batchProcessor = nullptr;
    // Gives back the reference taken with AddRef in onJobLoaded or onJobError.
    if (currentJob) {
        currentJob->Release();
        currentJob = nullptr;
    }
    say("Exiting\n");
    QApplication::exit(0);
}

void QN_MainWindow::windowClosed()
{
    qDebug("Main window closed!");
    fileExit();
}

// The dialog is built at the first call and kept for later ones; exec() returns once the user has
// closed it.
void QN_MainWindow::editPrefs()
{
    if (!prefsDialog) {
        prefsDialog = new QN_PrefsDialog(nullptr, "Preferences", false,
                                         Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                             Qt::WindowSystemMenuHint);
        prefsDialog->setSizeGripEnabled(false);
        prefsDialog->setWindowTitle(tr("Preferences"));
    }
    prefsDialog->exec();
}

void QN_MainWindow::helpContents()
{
    m_openDocument(QApplication::applicationDirPath() + QStringLiteral("/help/UserGuide.htm"));
}

void QN_MainWindow::helpAbout()
{
    if (!aboutDialog) {
        aboutDialog = new QN_AboutDialog(nullptr, "About", false,
                                         Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                             Qt::WindowSystemMenuHint);
        aboutDialog->setSizeGripEnabled(false);
        aboutDialog->setWindowTitle(windowTitle());
    }
    aboutDialog->exec();
}

// Only asks for a start. The pending edits are committed first, and when state 2 arrives setState
// finds startRequested and queues runEncoding. A status text arriving in between drops the
// request, see onStatusText.
void QN_MainWindow::startEncoding()
{
    commitJobEdits(true);
    startRequested = true;
}

void QN_MainWindow::runEncoding() { controlThread->startEncoding(); }

void QN_MainWindow::stopEncoding() { controlThread->stopEncoding(); }

// States 4, 5 and 6 count as a run: starting, encoding and stopping. In the others the finished
// file is opened by its own name.
void QN_MainWindow::openOutput(const QString& name)
{
    if (state != 4 && state != 5 && state != 6) {
        m_openDocument(name);
        return;
    }
    /* During a run the name still holds the earlier run's file, or none:
     * what is being written is opened instead. */
    char* writing = OS_OutputFileInProgress(QFile::encodeName(name).constData());
    if (!writing) {
        showStatus(QStringLiteral("The output file is not written yet."));
        return;
    }
    m_openDocument(QFile::decodeName(writing));
    // The returned C string belongs to the caller. decodeName has already copied it into a
    // QString, so it can go now.
    free(writing);
}

// The modifiers must be exactly Ctrl+Shift, so a further one such as Alt lets the key pass on.
// Ctrl+Shift+P is consumed even when the job has no output file to open.
bool QN_MainWindow::event(QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers modifiers = key->modifiers();
        if (modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) {
            if (key->key() == Qt::Key_P) {
                if (inputOutputForm->hasFileOutput() && !inputOutputForm->outputFileName().isEmpty())
                    openOutput(inputOutputForm->outputFileName());
                e->accept();
                return true;
            }
            if (key->key() == Qt::Key_L) {
                // One key both starts and stops: it starts in state 2 and stops in state 5. In the
                // other states it is accepted without effect.
                if (state == 2)
                    startEncoding();
                else if (state == 5)
                    stopEncoding();
                e->accept();
                return true;
            }
        }
    }
    return QWidget::event(e);
}
