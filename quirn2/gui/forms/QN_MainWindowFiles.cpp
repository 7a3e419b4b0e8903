// The main window's job-file commands, recent files, input file, drops,
// Edit menu, close handling, batch switch and styles.
#include "QN_MainWindow.h"

#include "QN_BatchProcessor.h"
#include "QN_FormSupport.h"
#include "QN_InputOutputForm.h"

#include "IQN_Job.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <vector>

// ---- job-file commands ----

void QN_MainWindow::fileNew()
{
    statusTextBrowser->clear();
    resetJob();
    currentJobFile = QStringLiteral("Untitled Job.xml");
    updateCaption();
}

void QN_MainWindow::fileClose()
{
    const QString shown = currentJobFile.isNull() ? QStringLiteral("Untitled") : currentJobFile;
    const int answer = QN_Prompter::instance()->ask(
        this, QMessageBox::Information, windowTitle(),
        QStringLiteral("Do you want to save changes to \"%1\" \nbefore closing it?").arg(shown),
        {QStringLiteral("&Save"), QStringLiteral("&Don't Save"), QStringLiteral("&Cancel")}, 0, 2);
    if (answer == 0) {
        if (!fileSave())
            return;
    } else if (answer != 1) {
        return;
    }
    currentJobFile = QString();
    statusTextBrowser->clear();
    exportTypeComboBox->setCurrentIndex(0);
    createNewJob(QString(), nullptr, nullptr, nullptr, nullptr);
    updateCaption();
}

// Writes the job beside its target first and renames it over the target
// only once every byte is out, so that a failed write never costs the old
// file.
bool QN_MainWindow::writeJobFile(const QString& name, const char* bytes, qint64 length)
{
    const QString temporary = name + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    qint64 written = 0;
    while (written < length) {
        const qint64 n = file.write(bytes + written, length - written);
        if (n <= 0)
            break;
        written += n;
    }
    const bool complete = written == length && file.flush();
    file.close();
    if (!complete || file.error() != QFileDevice::NoError) {
        QFile::remove(temporary);
        return false;
    }
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(name).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool QN_MainWindow::fileSave()
{
    if (currentJobFile.isNull())
        return fileSaveAs();
    if (!currentJob)
        return true;
    commitJobEdits(true);

    int32_t hasBroadcast = 0;
    currentJob->hasBroadcastOutput(&hasBroadcast);
    IFK_Properties* bag = nullptr;
    if (hasBroadcast && controlThread->createProperties(&bag)) {
        currentJob->getBroadcastOutput(bag);
        if (bag->getStringDefault("password", nullptr) && !bag->getBoolDefault("savePassword", 0)) {
            bag->setString("password", "");
            currentJob->setBroadcastOutput(bag);
        }
        bag->Release();
    }

    std::vector<char> buffer(8192);
    uint32_t length = 0;
    OS_Error r;
    while ((r = currentJob->save(static_cast<uint32_t>(buffer.size()), buffer.data(), &length)) == 0xF000C)
        buffer.resize(buffer.size() * 2);
    if (r != 0) {
        QN_Prompter::instance()->critical(
            this, windowTitle(),
            QStringLiteral("The current job could not be written (error %1).").arg(r, 0, 16));
        return false;
    }
    if (writeJobFile(currentJobFile, buffer.data(), length)) {
        showStatus(QStringLiteral("Job saved."));
        updateCaption();
        return true;
    }
    const int answer = QN_Prompter::instance()->ask(
        this, QMessageBox::Information, windowTitle(),
        QStringLiteral("The current job could not be exported to \"%1\". Please select a different name.\n")
            .arg(currentJobFile),
        {QStringLiteral("&OK"), QStringLiteral("&Cancel")}, 0, 1);
    return answer == 0 ? fileSaveAs() : false;
}

bool QN_MainWindow::fileSaveAs()
{
    QString start;
    {
        auto settings = QN_OpenSettings();
        start = settings->value(QStringLiteral(QN_KEY_OPEN_JOB)).toString();
    }
    QString name = QN_Prompter::instance()->getSaveFileName(this, QStringLiteral("save file dialog"),
                                                            QStringLiteral("Specify a job file name"), start,
                                                            QStringLiteral("Job file (*.xml)"));
    if (name.isEmpty())
        return false;
    name = QDir::toNativeSeparators(name);
    {
        auto settings = QN_OpenSettings();
        settings->setValue(QStringLiteral(QN_KEY_OPEN_JOB), QDir::toNativeSeparators(QFileInfo(name).absolutePath()));
    }
    static const QRegularExpression xmlEnd(QStringLiteral("\\.xml$"));
    if (!xmlEnd.match(name).hasMatch())
        name = QStringLiteral("%1.xml").arg(name);
    if (QFileInfo::exists(name)) {
        const int answer = QN_Prompter::instance()->ask(
            this, QMessageBox::Warning, QStringLiteral("Save as"),
            QStringLiteral("The file ") + name + QStringLiteral(" already exists.\nDo you want to overwrite it?\n"),
            {QStringLiteral("Yes"), QStringLiteral("No")}, 0, 1);
        if (answer != 0) {
            showStatus(QStringLiteral("Cancelled."));
            return false;
        }
    }
    currentJobFile = name;
    fileSaveAction->setEnabled(true);
    fileRevertAction->setEnabled(true);
    addRecentFile(name);
    return fileSave();
}

void QN_MainWindow::fileRevert()
{
    loadJob(currentJobFile);
    showStatus(QStringLiteral("Reverted."));
}

void QN_MainWindow::fileImport()
{
    QString start;
    {
        auto settings = QN_OpenSettings();
        start = settings->value(QStringLiteral(QN_KEY_OPEN_JOB)).toString();
    }
    QString name = QN_Prompter::instance()->getOpenFileName(this, QStringLiteral("open file dialog"),
                                                            QStringLiteral("Choose a job file"), start,
                                                            QStringLiteral("Job files (*.xml)"));
    if (name.isEmpty())
        return;
    importJobFile(QDir::toNativeSeparators(name));
}

void QN_MainWindow::importJobFile(const QString& name)
{
    QString messages;
    if (controlThread->checkJobFile(name, messages)) {
        auto settings = QN_OpenSettings();
        settings->setValue(QStringLiteral(QN_KEY_OPEN_JOB), QDir::toNativeSeparators(QFileInfo(name).absolutePath()));
        statusTextBrowser->clear();
        loadJob(name);
    } else {
        showInvalidJob(name, messages);
    }
}

// ---- job files and recent files ----

void QN_MainWindow::loadJob(const QString& name)
{
    addRecentFile(name);
    load(name);
}

void QN_MainWindow::load(const QString& name)
{
    currentJobFile = name;
    updateCaption();
    controlThread->loadJob(name);
}

void QN_MainWindow::addRecentFile(const QString& name)
{
    if (recentFiles.contains(name))
        return;
    recentFiles.prepend(name);
    if (recentFiles.size() > 9)
        recentFiles.removeLast();
    updateRecentFilesMenu();
}

QString QN_MainWindow::shortenedName(const QString& name, QChar separator)
{
    const QStringList parts = name.split(separator, Qt::SkipEmptyParts);
    const int n = parts.size();
    QString front;
    QString back;
    int k = 0;
    bool backSide = true;
    while (2 * k < n) {
        if (backSide) {
            const QString& p = parts[n - 1 - k];
            if (p.length() + front.length() + back.length() < 25)
                back = separator + p + back;
        } else {
            const QString& p = parts[k];
            const bool fits = p.length() + front.length() + back.length() < 25;
            if (fits)
                front = front + p + separator;
            ++k;
            if (!fits)
                break;
        }
        backSide = !backSide;
    }
    return QStringLiteral("%1...%2").arg(front, back);
}

void QN_MainWindow::updateRecentFilesMenu()
{
    for (QAction* action : recentFileActions) {
        fileMenu->removeAction(action);
        delete action;
    }
    recentFileActions.clear();
    for (int i = 0; i < 9 && i < recentFiles.size(); ++i) {
        QString text = QDir::toNativeSeparators(recentFiles[i]);
        if (text.length() > 30)
            text = shortenedName(text, QDir::separator());
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(text), this);
        action->setObjectName(QStringLiteral("recentFile%1").arg(i));
        connect(action, &QAction::triggered, this, [this, i] { fileOpenRecent(i); });
        fileMenu->addAction(action);
        recentFileActions << action;
    }
}

void QN_MainWindow::fileOpenRecent(int index)
{
    if (index < 0 || index >= recentFiles.size())
        return;
    const QString name = recentFiles[index];
    const QFileInfo info(name);
    if (info.exists() && info.isReadable()) {
        QString messages;
        if (controlThread->checkJobFile(name, messages)) {
            statusTextBrowser->clear();
            load(name);
        } else {
            showInvalidJob(name, messages);
        }
        return;
    }
    const int answer = QN_Prompter::instance()->ask(
        this, QMessageBox::Information, windowTitle(),
        QStringLiteral("The file \"%1\" you selected is no longer available. Please select a different file.").arg(name),
        {QStringLiteral("&OK"), QStringLiteral("&Cancel")}, 0, 1);
    if (answer == 0)
        QTimer::singleShot(0, this, &QN_MainWindow::fileImport);
}

void QN_MainWindow::showInvalidJob(const QString& name, const QString& messages)
{
    const int answer = QN_Prompter::instance()->ask(
        this, QMessageBox::Information, windowTitle(),
        QStringLiteral("The file \"%1\" is not a valid Quenmark 11 Job File. Please select a different file.").arg(name) +
            QStringLiteral("\n\n") + messages,
        {QStringLiteral("&OK"), QStringLiteral("&Cancel")}, 0, 1);
    if (answer == 0)
        QTimer::singleShot(0, this, &QN_MainWindow::fileImport);
}

void QN_MainWindow::fileOpenInputFile() { inputOutputForm->selectInputFile(); }

// ---- drops ----

void QN_MainWindow::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasUrls() && state != 4 && state != 5 && state != 6)
        e->acceptProposedAction();
    else
        e->ignore();
}

void QN_MainWindow::dropEvent(QDropEvent* e)
{
    for (const QUrl& url : e->mimeData()->urls()) {
        if (url.isLocalFile()) {
            inputOutputForm->setInputFile(QDir::toNativeSeparators(url.toLocalFile()));
            break;
        }
    }
}

// ---- Edit menu ----

namespace {

template <typename Action> void onFocusedEditor(Action action)
{
    QWidget* focus = QApplication::focusWidget();
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        action(text);
    else if (auto* line = qobject_cast<QLineEdit*>(focus))
        action(line);
}

}  // namespace

void QN_MainWindow::editUndo()
{
    onFocusedEditor([](auto* editor) { editor->undo(); });
}

void QN_MainWindow::editCut()
{
    onFocusedEditor([](auto* editor) { editor->cut(); });
}

void QN_MainWindow::editCopy()
{
    onFocusedEditor([](auto* editor) { editor->copy(); });
}

void QN_MainWindow::editPaste()
{
    onFocusedEditor([](auto* editor) { editor->paste(); });
}

// ---- closing, batch mode, styles ----

void QN_MainWindow::closeEvent(QCloseEvent* e)
{
    e->ignore();
    if (state == 4 || state == 5 || state == 6) {
        const int answer = QN_Prompter::instance()->ask(
            this, QMessageBox::Information, windowTitle(),
            QStringLiteral("Exiting now will cause the current encode to stop. Are you sure you want to Exit ?"),
            {QStringLiteral("&Continue Encoding"), QStringLiteral("&Exit")}, 0, 0);
        if (answer != 1)
            return;
        stopEncoding();
        // Until the encoding is over, whether the stop re-set up the job or
        // not; bounded like exit's own wait.
        waitForControlThread([this] { return state < 4 || state > 7; });
    }
    fileExit();
}

void QN_MainWindow::modeBatch()
{
    if (!batchProcessor)
        return;
    if (isMaximized()) {
        batchProcessor->showMaximized();
    } else {
        batchProcessor->showNormal();
        if (batchProcessor->geometry() != geometry())
            batchProcessor->setGeometry(geometry());
    }
    batchProcessor->fixColumnSizes();
    batchProcessor->show();
    hide();
}

void QN_MainWindow::makeStyle(const QString& name)
{
    const QString s = name.toLower();
    if (QStyle* style = QStyleFactory::create(s))
        QApplication::setStyle(style);
    const QString splitterStyle = s == QLatin1String("windowsxp") ? QStringLiteral("platinum") : s;
    for (QSplitter* splitter : {vSplitter, hSplitter})
        if (QStyle* style = QStyleFactory::create(splitterStyle)) {
            style->setParent(splitter);
            splitter->setStyle(style);
        }
    auto darkPalette = [] {
        QPalette palette(QColor(75, 123, 130));
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Base, QColor(55, 77, 78));
            palette.setColor(group, QPalette::Highlight, Qt::white);
            palette.setColor(group, QPalette::HighlightedText, QColor(55, 77, 78));
            const QColor text = group == QPalette::Disabled ? QColor(Qt::lightGray) : QColor(Qt::white);
            palette.setColor(group, QPalette::WindowText, text);
            palette.setColor(group, QPalette::Text, text);
            palette.setColor(group, QPalette::ButtonText, text);
        }
        return palette;
    };
    if (s == QLatin1String("platinum")) {
        QApplication::setPalette(QPalette(QColor(239, 239, 239)));
        QApplication::setFont(appFont);
    } else if (s == QLatin1String("windows")) {
        QApplication::setFont(appFont);
    } else if (s == QLatin1String("cde")) {
        QApplication::setPalette(darkPalette());
        QFont times(QStringLiteral("times"), appFont.pointSize());
        QApplication::setFont(times);
    } else if (s == QLatin1String("platinum dark")) {
        if (QStyle* style = QStyleFactory::create(QStringLiteral("platinum")))
            QApplication::setStyle(style);
        QApplication::setPalette(darkPalette());
        QApplication::setFont(appFont);
    } else if (s == QLatin1String("motif") || s == QLatin1String("motifplus")) {
        QApplication::setPalette(QPalette(QColor(192, 192, 192)));
        QApplication::setFont(appFont);
    }
}
