// The batch window around its list: the details panel, editing a row's
// clip information and files, deleting rows, and the window's commands.
#include "QN_BatchProcessor.h"

#include "QN_AboutDialog.h"
#include "QN_ClipInfoForm.h"
#include "QN_FormSupport.h"
#include "QN_PrefsDialog.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeWidget>
#include <QUrl>

namespace {

// The catalogue files a codec identifier under its parameter's name (the
// context the encoder panels look it up in); the older "DynUi" context is
// the fallback for catalogues that keep it there.
QString codecDisplayName(const char* parameter, const QString& identifier)
{
    const QByteArray source = identifier.toUtf8();
    const QString shown = QCoreApplication::translate(parameter, source.constData());
    if (shown != identifier)
        return shown;
    return QCoreApplication::translate("DynUi", source.constData());
}

}  // namespace

bool QN_BatchProcessor::isEditable(QTreeWidgetItem* item) const
{
    if (!item)
        return false;
    if (!item->parent())
        // A job row during a batch stays protected: the batch may refer to
        // one of its rows.
        return !m_batchRunning;
    const QString status = item->text(StatusColumn);
    return !m_batchRunning || status == QLatin1String("Ready") || status == QLatin1String("Complete") ||
           status == QLatin1String("Error");
}

void QN_BatchProcessor::refuse(const QString& text)
{
    QN_Prompter::instance()->ask(this, QMessageBox::Information, windowTitle(), text, {tr("OK")}, 0, 0);
}

void QN_BatchProcessor::currentItemChanged(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const bool editable = isEditable(item);
    clipInfoGroupBox->setEnabled(editable);
    const QN_ExportTypeInfo* type = exportTypeOf(item);
    clipInfoForm->blockSignals(true);
    clipInfoForm->setMetadataType(type ? type->metadataType : QStringLiteral("none"));
    clipInfoForm->setTitle(item->text(3));
    clipInfoForm->setAuthor(item->text(4));
    clipInfoForm->setCopyright(item->text(5));
    clipInfoForm->setKeywords(item->text(6));
    clipInfoForm->setDescription(item->text(7));
    clipInfoForm->parseRating(item->text(8));
    clipInfoForm->blockSignals(false);
    exportTypeTextLabel->setText(type ? type->name : QString());
    audioCodecTextLabel->setText(codecDisplayName("audioEncoder", item->text(AudioCodecColumn)));
    videoCodecTextLabel->setText(codecDisplayName("videoEncoder", item->text(VideoCodecColumn)));
    audiencesTextLabel->setText(item->text(AudiencesColumn));
    queuePushButton->setEnabled(editable);
    if (item->text(StatusColumn) == QLatin1String("Error")) {
        errorMessageTextLabel->setText(item->text(ErrorColumn));
        jobDetailsWidgetStack->setCurrentWidget(jobErrorStackPage);
        statusBar()->showMessage(item->text(ErrorColumn), 5000);
    } else {
        jobDetailsWidgetStack->setCurrentWidget(jobDetailsStackPage);
    }
}

void QN_BatchProcessor::clipInfoEdited()
{
    QTreeWidgetItem* item = tasksListView->currentItem();
    if (!item)
        return;
    setItemValue(item, 3, clipInfoForm->title());
    setItemValue(item, 4, clipInfoForm->author());
    setItemValue(item, 5, clipInfoForm->copyright());
    setItemValue(item, 6, clipInfoForm->keywords());
    setItemValue(item, 7, clipInfoForm->description());
    setItemValue(item, 8, clipInfoForm->formatRating());
}

void QN_BatchProcessor::setItemValue(QTreeWidgetItem* item, int column, const QString& text)
{
    item->setText(column, text);
    if (item->parent()) {
        item->setText(StatusColumn, QStringLiteral("Ready"));
        QN_ClearRunMessages(item);
    } else {
        for (int i = 0; i < item->childCount(); ++i) {
            item->child(i)->setText(column, text);
            item->child(i)->setText(StatusColumn, QStringLiteral("Ready"));
            QN_ClearRunMessages(item->child(i));
        }
    }
    if (!m_batchRunning)
        updateButtons();
}

void QN_BatchProcessor::itemDoubleClicked(QTreeWidgetItem* item, const QPoint&, int column)
{
    if (!item || !item->parent() || (column != InputColumn && column != OutputColumn))
        return;
    if (!isEditable(item)) {
        refuse(column == InputColumn
                   ? QStringLiteral("Cannot change input file while encoding.\nTry again when batch is finished.")
                   : QStringLiteral("Cannot change output file while encoding.\nTry again when batch is finished."));
        return;
    }
    const QN_ExportTypeInfo* type = exportTypeOf(item);
    const QString extension = type ? type->extension : QString();
    const char* key = column == InputColumn ? QN_KEY_OPEN_INPUT_FILE : QN_KEY_OPEN_OUTPUT_FILE;
    QString start;
    {
        auto settings = QN_OpenSettings();
        start = settings->value(QString::fromLatin1(key)).toString();
    }
    QString chosen;
    if (column == InputColumn)
        chosen = QN_Prompter::instance()->getOpenFileName(this, QStringLiteral("open file dialog"),
                                                          QStringLiteral("Choose an input file"), start,
                                                          QN_BatchMediaFilter());
    else
        chosen = QN_Prompter::instance()->getSaveFileName(this, QStringLiteral("save file dialog"),
                                                          QStringLiteral("Choose an output file"), start,
                                                          QStringLiteral("Encoded media (*.%1)").arg(extension));
    if (chosen.isEmpty())
        return;
    chosen = QDir::toNativeSeparators(chosen);
    {
        auto settings = QN_OpenSettings();
        settings->setValue(QString::fromLatin1(key), QDir::toNativeSeparators(QFileInfo(chosen).absolutePath()));
    }
    if (column == InputColumn) {
        item->setText(InputColumn, chosen);
        item->setText(OutputColumn, outputFileName(chosen, extension));
        return;
    }
    // The comparison is case-sensitive: "clip.3GP" gets ".3gp" in place of
    // its own extension.
    const QRegularExpression wanted(QStringLiteral("\\.%1$").arg(QRegularExpression::escape(extension)));
    static const QRegularExpression anyExtension(QStringLiteral("\\.[0-9a-zA-Z]+$"));
    QString output = chosen;
    if (!wanted.match(output).hasMatch()) {
        const QRegularExpressionMatch match = anyExtension.match(output);
        if (match.hasMatch())
            output.replace(match.capturedStart(), match.capturedLength(), QStringLiteral(".") + extension);
        else
            output = QStringLiteral("%1.%2").arg(output, extension);
    }
    item->setText(OutputColumn, output);
}

void QN_BatchProcessor::deleteItem()
{
    QTreeWidgetItem* item = tasksListView->currentItem();
    if (item) {
        QTreeWidgetItem* remembered = nullptr;
        bool deleted = false;
        if (item->parent()) {
            if (isEditable(item)) {
                QTreeWidgetItem* job = item->parent();
                const int index = job->indexOfChild(item);
                remembered = index + 1 < job->childCount() ? job->child(index + 1) : nullptr;
                if (m_currentItem == item)
                    m_currentItem = nullptr;
                delete item;
                deleted = true;
            } else {
                refuse(QStringLiteral("Cannot delete item while encoding.\nTry again when batch is finished."));
            }
        } else {
            if (isEditable(item)) {
                const int index = tasksListView->indexOfTopLevelItem(item);
                remembered = tasksListView->topLevelItem(index + 1);
                removeJob();
                deleted = true;
            } else {
                refuse(QStringLiteral("Cannot delete job while encoding.\nTry again when batch is finished."));
            }
        }
        if (deleted) {
            if (tasksListView->topLevelItemCount() > 0) {
                QTreeWidgetItem* next = remembered ? remembered : tasksListView->topLevelItem(0);
                tasksListView->setCurrentItem(next);
                currentItemChanged(next);
            } else {
                fileOpenInputFileAction->setEnabled(false);
                addFilesPushButton->setEnabled(false);
                deletePushButton->setEnabled(false);
            }
        }
    }
    if (!m_batchRunning)
        updateButtons();
}

void QN_BatchProcessor::removeJob()
{
    QTreeWidgetItem* job = tasksListView->currentItem();
    if (!job)
        return;
    while (job->parent())
        job = job->parent();
    if (m_currentItem && m_currentItem->parent() == job)
        m_currentItem = nullptr;
    delete job;
}

void QN_BatchProcessor::setEncoderWindow(QMainWindow* window)
{
    m_encoderWindow = window;
    // Undo, Cut, Copy and Paste act on the focused text editor, as they do
    // in the encoder window.
    const std::pair<QAction*, const char*> edits[] = {
        {editUndoAction, "editUndo"}, {editCutAction, "editCut"}, {editCopyAction, "editCopy"},
        {editPasteAction, "editPaste"}};
    for (const auto& edit : edits) {
        disconnect(edit.first, nullptr, this, nullptr);
        const char* slot = edit.second;
        connect(edit.first, &QAction::triggered, this, [this, slot] {
            if (m_encoderWindow)
                QMetaObject::invokeMethod(m_encoderWindow, slot);
        });
    }
}

void QN_BatchProcessor::fileGoEncoder()
{
    if (!m_encoderWindow)
        return;
    if (isMaximized()) {
        m_encoderWindow->showMaximized();
    } else {
        m_encoderWindow->showNormal();
        if (m_encoderWindow->geometry() != geometry())
            m_encoderWindow->setGeometry(geometry());
    }
    m_encoderWindow->show();
    hide();
}

void QN_BatchProcessor::fileExit()
{
    // The encoder window's exit writes the settings and winds the control
    // thread down before the loop ends; it deletes this window, so it runs
    // once control is back in the event loop. A console program still
    // encoding is not stopped.
    if (m_encoderWindow)
        QMetaObject::invokeMethod(m_encoderWindow, "fileExit", Qt::QueuedConnection);
    else
        QApplication::exit(0);
}

void QN_BatchProcessor::editPrefs()
{
    if (!m_prefsDialog) {
        m_prefsDialog = new QN_PrefsDialog(nullptr, "Preferences", false,
                                           Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                               Qt::WindowSystemMenuHint);
        m_prefsDialog->setSizeGripEnabled(false);
        m_prefsDialog->setWindowTitle(tr("Preferences"));
    }
    m_prefsDialog->exec();
}

void QN_BatchProcessor::helpContents()
{
    // The desktop's document handler opens the guide; it runs on its own,
    // so there is no help process to wait for.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QApplication::applicationDirPath() + QStringLiteral("/help/UserGuide.htm")));
}

void QN_BatchProcessor::helpAbout()
{
    if (!m_aboutDialog) {
        m_aboutDialog = new QN_AboutDialog(nullptr, "About", false,
                                           Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                               Qt::WindowSystemMenuHint);
        m_aboutDialog->setSizeGripEnabled(false);
        m_aboutDialog->setWindowTitle(windowTitle());
    }
    m_aboutDialog->exec();
}

void QN_BatchProcessor::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    fixColumnSizes();
}

void QN_BatchProcessor::fixColumnSizes()
{
    const int w = tasksListView->viewport()->width();
    const int c = 2 * w / 5;
    tasksListView->setColumnWidth(InputColumn, c);
    tasksListView->setColumnWidth(OutputColumn, c);
    tasksListView->setColumnWidth(StatusColumn, w - 2 * c);
}
