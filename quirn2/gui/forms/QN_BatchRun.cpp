// The batch run: Start, Queue and Stop, one console program per queued
// row, its "[batch]" lines, the end of a row and of the batch, the status
// line and closing the window while a batch runs.
#include "QN_BatchProcessor.h"

#include "QN_FormSupport.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <QtDebug>

namespace {

const QString kReady = QStringLiteral("Ready");
const QString kQueued = QStringLiteral("Queued");

}  // namespace

void QN_ClearRunMessages(QTreeWidgetItem* row)
{
    row->setToolTip(QN_BatchProcessor::StatusColumn, QString());
    row->setIcon(QN_BatchProcessor::StatusColumn, QIcon());
}

void QN_BatchProcessor::forEachInputRow(const std::function<bool(QTreeWidgetItem*)>& visit) const
{
    for (int j = 0; j < tasksListView->topLevelItemCount(); ++j) {
        QTreeWidgetItem* job = tasksListView->topLevelItem(j);
        for (int i = 0; i < job->childCount(); ++i)
            if (!visit(job->child(i)))
                return;
    }
}

bool QN_BatchProcessor::updateButtons()
{
    bool pending = false;
    forEachInputRow([&pending](QTreeWidgetItem* row) {
        const QString status = row->text(StatusColumn);
        pending = status == kReady || status == kQueued;
        return !pending;
    });
    if (pending != startPushButton->isEnabled())
        startPushButton->setEnabled(pending);
    stopPushButton->setEnabled(false);
    m_batchRunning = false;
    return pending;
}

void QN_BatchProcessor::start()
{
    m_queuedCount = 0;
    m_processedCount = 0;
    m_batchRunning = true;
    forEachInputRow([this](QTreeWidgetItem* row) {
        if (row->text(StatusColumn) == kReady)
            row->setText(StatusColumn, kQueued);
        if (row->text(StatusColumn) == kQueued)
            ++m_queuedCount;
        return true;
    });
    if (QTreeWidgetItem* current = tasksListView->currentItem())
        currentItemChanged(current);
    updateStatus();
    process();
}

void QN_BatchProcessor::queue()
{
    queuePushButton->setEnabled(false);
    QTreeWidgetItem* current = tasksListView->currentItem();
    if (current && current->parent() && current->text(StatusColumn) == kReady) {
        current->setText(StatusColumn, kQueued);
        ++m_queuedCount;
        updateStatus();
    }
}

void QN_BatchProcessor::process()
{
    QTreeWidgetItem* next = nullptr;
    forEachInputRow([&next](QTreeWidgetItem* row) {
        if (row->text(StatusColumn) == kQueued)
            next = row;
        return next == nullptr;
    });
    if (!next) {
        progressBar->reset();
        updateButtons();
        buttonWidgetStack->setCurrentWidget(startPage);
        updateStatus();
        if (QTreeWidgetItem* current = tasksListView->currentItem())
            currentItemChanged(current);
        return;
    }
    buttonWidgetStack->setCurrentWidget(queuePage);
    m_currentItem = next;
    m_currentWarned = false;
    next->setText(ErrorColumn, QString());
    QN_ClearRunMessages(next);
    const QTreeWidgetItem* job = next->parent();
    // One element per argument: no shell sees them, so blanks and quotes
    // in names need no quoting, and empty values stay empty arguments.
    const QStringList arguments = {QStringLiteral("-batch"), QStringLiteral("-j"),  job->text(InputColumn),
                                   QStringLiteral("-ib"),    QStringLiteral("-i"),  next->text(InputColumn),
                                   QStringLiteral("-o"),     next->text(OutputColumn), QStringLiteral("-t"),
                                   next->text(3),            QStringLiteral("-a"),  next->text(4),
                                   QStringLiteral("-c"),     next->text(5),         QStringLiteral("-k"),
                                   next->text(6),            QStringLiteral("-de"), next->text(7),
                                   QStringLiteral("-r"),     next->text(8)};
    next->setText(StatusColumn, QStringLiteral("Encoding... 0 %"));
    if (m_qmkcli != nullptr)
        qWarning("ASSERT: \"%s\" in %s (%d)", "m_qmkcli == 0", __FILE__, __LINE__);
    m_qmkcli = new QProcess(this);
    m_qmkcli->setProgram(m_qmkcliPath);
    m_qmkcli->setArguments(arguments);
    connect(m_qmkcli, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &QN_BatchProcessor::done);
    connect(m_qmkcli, &QProcess::readyReadStandardOutput, this, &QN_BatchProcessor::progress);
    connect(m_qmkcli, &QProcess::errorOccurred, this, &QN_BatchProcessor::childFailedToStart);
    startPushButton->setEnabled(false);
    stopPushButton->setEnabled(true);
    m_qmkcli->start(QIODevice::ReadOnly);
}

void QN_BatchProcessor::childFailedToStart(QProcess::ProcessError error)
{
    // No end notification follows a program that never started: the row is
    // settled here and the batch goes on.
    if (error != QProcess::FailedToStart || !m_qmkcli || sender() != m_qmkcli)
        return;
    QProcess* child = m_qmkcli;
    disconnect(child, nullptr, this, nullptr);
    ++m_processedCount;
    progressBar->setValue(100);
    if (m_currentItem) {
        m_currentItem->setText(StatusColumn, QStringLiteral("Error"));
        m_currentItem->setText(ErrorColumn,
                               QStringLiteral("Cannot start %1: %2").arg(child->program(), child->errorString()));
    }
    updateStatus();
    child->deleteLater();
    m_qmkcli = nullptr;
    // Not from inside the child's own signal: the next row's child is
    // started once control is back in the event loop.
    QTimer::singleShot(0, this, &QN_BatchProcessor::process);
}

void QN_BatchProcessor::progress()
{
    while (m_qmkcli && m_qmkcli->canReadLine()) {
        QString line = QString::fromLocal8Bit(m_qmkcli->readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        static const QString kPrefix = QStringLiteral("[batch]");
        static const QString kProgress = QStringLiteral("progress=");
        static const QString kError = QStringLiteral("error=");
        static const QString kInfo = QStringLiteral("info=");
        if (!line.startsWith(kPrefix))
            continue;
        // Only the leading markers go: a message may itself hold "error=".
        const QString rest = line.mid(kPrefix.length());
        if (rest.startsWith(kProgress)) {
            const QString value = rest.mid(kProgress.length());
            if (m_currentItem)
                m_currentItem->setText(StatusColumn, QStringLiteral("Encoding... %1 %").arg(value));
            bool ok = false;
            const int percent = value.toInt(&ok, 10);
            progressBar->setValue(ok ? percent : 0);
        } else if (rest.startsWith(kInfo)) {
            // What a run that went through took of its input: readable on
            // the row's status with the run's other lines, but no warning.
            if (m_currentItem) {
                const QString text = rest.mid(kInfo.length());
                const QString earlier = m_currentItem->toolTip(StatusColumn);
                m_currentItem->setToolTip(StatusColumn, earlier.isEmpty() ? text : earlier + QLatin1Char('\n') + text);
            }
        } else if (rest.startsWith(kError)) {
            const QString text = rest.mid(kError.length());
            m_currentWarned = true;
            if (m_currentItem) {
                // The column names the failure's cause, the one line that
                // says "Error:"; the plain reasons under it go to the
                // status's tip only. Until a cause comes, the latest line
                // (a warning, say) stands there.
                static const QString kCause = QStringLiteral("Error: ");
                const bool causeShown = m_currentItem->text(ErrorColumn).startsWith(kCause);
                if (text.startsWith(kCause) || !causeShown)
                    m_currentItem->setText(ErrorColumn, text);
                // Every message of the run stays readable on the row's
                // status, not only the last one.
                const QString earlier = m_currentItem->toolTip(StatusColumn);
                m_currentItem->setToolTip(StatusColumn, earlier.isEmpty() ? text : earlier + QLatin1Char('\n') + text);
            }
            statusBar()->showMessage(text, 5000);
        }
    }
}

void QN_BatchProcessor::done()
{
    if (!m_qmkcli)
        return;
    // Lines written just before the end are read before it is judged.
    progress();
    QProcess* child = m_qmkcli;
    disconnect(child, nullptr, this, nullptr);
    ++m_processedCount;
    progressBar->setValue(100);
    QString status;
    if (child->exitStatus() == QProcess::NormalExit) {
        qDebug() << QStringLiteral("Normal Exit with status = %1").arg(child->exitCode());
        status = child->exitCode() == 0 ? QStringLiteral("Complete") : QStringLiteral("Error");
    } else {
        qDebug() << "Process failed...";
        status = QStringLiteral("Error");
    }
    if (m_currentItem) {
        m_currentItem->setText(StatusColumn, status);
        // A row that went through with warnings says so on its status.
        if (m_currentWarned)
            m_currentItem->setIcon(StatusColumn, style()->standardIcon(status == QLatin1String("Complete")
                                                                          ? QStyle::SP_MessageBoxWarning
                                                                          : QStyle::SP_MessageBoxCritical));
    }
    updateStatus();
    child->deleteLater();
    m_qmkcli = nullptr;
    process();
}

void QN_BatchProcessor::stop()
{
    stopPushButton->setEnabled(false);
    if (m_qmkcli) {
        QProcess* child = m_qmkcli;
        // The console program takes the signal as its stop request and
        // finishes its output; one that does not end is killed.
        disconnect(child, nullptr, this, nullptr);
        if (child->state() == QProcess::NotRunning) {
            child->deleteLater();
        } else {
            // The process object goes with the child, not with the window:
            // a long session of stopped batches would otherwise pile them up.
            connect(child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), child,
                    &QObject::deleteLater);
            child->terminate();
            QTimer::singleShot(kKillDelayMs, child, &QProcess::kill);
        }
        m_qmkcli = nullptr;
    }
    if (m_currentItem)
        m_currentItem->setText(StatusColumn, QStringLiteral("Stopped"));
    progressBar->reset();
    updateButtons();
    buttonWidgetStack->setCurrentWidget(startPage);
    updateStatus();
    if (QTreeWidgetItem* current = tasksListView->currentItem())
        currentItemChanged(current);
}

void QN_BatchProcessor::updateStatus()
{
    if (m_batchRunning)
        statusTextLabel->setText(
            tr("Processed %1, remaining %2").arg(m_processedCount).arg(m_queuedCount - m_processedCount));
    else
        statusTextLabel->setText(tr("Ready to encode"));
}

void QN_BatchProcessor::closeEvent(QCloseEvent* e)
{
    e->ignore();
    if (m_batchRunning) {
        const int answer = QN_Prompter::instance()->ask(
            this, QMessageBox::Information, windowTitle(),
            QStringLiteral("Exiting now will cause the current encode to stop. Are you sure you want to Exit ?"),
            {QStringLiteral("&Continue Encoding"), QStringLiteral("&Exit")}, 0, 0);
        if (answer != 1)
            return;
        stop();
        while (m_batchRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    fileExit();
}
