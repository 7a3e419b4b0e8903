// The batch window: a list of job files, each with the media files to
// encode with it, encoded one after the other by the console program
// running as a child process. The window reads the program's "[batch]"
// lines for progress and error texts and judges each row by its exit
// status.
#pragma once

#include "QN_ControlThread.h"

#include <QMainWindow>
#include <QProcess>
#include <QString>
#include <QVector>

#include <functional>

class QAction;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class QN_AboutDialog;
class QN_ClipInfoForm;
class QN_PrefsDialog;

// The filter of the batch window's media-file dialogs.
QString QN_BatchMediaFilter();

class QN_BatchProcessor : public QMainWindow
{
    Q_OBJECT

public:
    explicit QN_BatchProcessor(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = Qt::Window);
    ~QN_BatchProcessor() override;

    // Columns of a row; those beyond 2 are hidden and hold the row's record.
    enum Column {
        InputColumn = 0,
        OutputColumn = 1,
        StatusColumn = 2,
        TitleColumn = 3,
        RatingColumn = 8,
        JobTypeColumn = 9,
        AudioCodecColumn = 10,
        VideoCodecColumn = 11,
        AudiencesColumn = 12,
        ErrorColumn = 13,
        ColumnCount = 14
    };

    // ---- the form's widgets ----
    QWidget* qt_central_widget;
    QVBoxLayout* QN_BatchProcessorLayout;
    QTreeWidget* tasksListView;
    QGroupBox* buttonGroup3_3;
    QPushButton* addJobPushButton;
    QPushButton* addFilesPushButton;
    QPushButton* deletePushButton;
    QGroupBox* clipInfoGroupBox;
    QN_ClipInfoForm* clipInfoForm;
    QGroupBox* groupBox13;
    QStackedWidget* jobDetailsWidgetStack;
    QWidget* jobDetailsStackPage;
    QWidget* jobErrorStackPage;
    QLabel* textLabel1_2;
    QLabel* textLabel1_2_3;
    QLabel* textLabel1_2_4;
    QLabel* textLabel1_2_5;
    QLabel* exportTypeTextLabel;
    QLabel* audioCodecTextLabel;
    QLabel* videoCodecTextLabel;
    QLabel* audiencesTextLabel;
    QLabel* errorMessageTextLabel;
    QLabel* textLabel1;
    QLabel* statusTextLabel;
    QProgressBar* progressBar;
    QStackedWidget* buttonWidgetStack;
    QWidget* startPage;
    QWidget* queuePage;
    QPushButton* startPushButton;
    QPushButton* queuePushButton;
    QPushButton* stopPushButton;
    QMenuBar* MenuBar;
    QMenu* fileMenu;
    QMenu* editMenu;
    QMenu* modeMenu;
    QMenu* helpMenu;

    QAction* fileNewAction;
    QAction* fileOpenJobAction;
    QAction* fileSaveAsAction;
    QAction* fileRevertAction;
    QAction* fileOpenInputFileAction;
    QAction* fileExitAction;
    QAction* editUndoAction;
    QAction* editCutAction;
    QAction* editCopyAction;
    QAction* editPasteAction;
    QAction* editPrefsAction;
    QAction* modeMainInterfaceAction;
    QAction* modeBatchEncoderAction;
    QAction* helpAction;
    QAction* helpAboutAction;

    // ---- members of the behaviour ----
    QMainWindow* m_encoderWindow = nullptr;
    QVector<QN_ExportTypeInfo> m_exportTypes;
    QString m_qmkcliPath;
    QProcess* m_qmkcli = nullptr;
    QTreeWidgetItem* m_currentItem = nullptr;
    // The running row's program printed a warning or an error: only then
    // does its status get a mark.
    bool m_currentWarned = false;
    int m_queuedCount = 0;
    int m_processedCount = 0;
    bool m_batchRunning = false;
    QProcess* m_helpProcess = nullptr;
    QN_PrefsDialog* m_prefsDialog = nullptr;
    QN_AboutDialog* m_aboutDialog = nullptr;

    virtual void setExportTypes(const QVector<QN_ExportTypeInfo>& types);
    virtual void addInputItem(QTreeWidgetItem* job, const QString& input, const QString& output);
    virtual QString outputFileName(const QString& input, const QString& extension);
    virtual QString batchOutputDir(const QString& output);
    virtual bool updateButtons();
    virtual void setItemValue(QTreeWidgetItem* item, int column, const QString& text);

    // Tests only: the console program in place of the one beside the
    // program.
    void setConsoleProgram(const QString& path) { m_qmkcliPath = path; }
    // How long Stop lets a child end by itself before killing it.
    static constexpr int kKillDelayMs = 5000;

public slots:
    virtual void fileGoEncoder();
    virtual void fileExit();
    virtual void editPrefs();
    virtual void helpContents();
    virtual void helpAbout();
    virtual void setEncoderWindow(QMainWindow* window);
    virtual void addInput();
    virtual void deleteItem();
    virtual void itemDoubleClicked(QTreeWidgetItem* item, const QPoint& point, int column);
    virtual void addJob();
    virtual void removeJob();
    virtual void start();
    virtual void stop();
    virtual void queue();
    virtual void process();
    virtual void progress();
    virtual void done();
    virtual void updateStatus();
    virtual void currentItemChanged(QTreeWidgetItem* item);
    virtual void clipInfoEdited();
    void resizeEvent(QResizeEvent* e) override;
    virtual void fixColumnSizes();

protected:
    void closeEvent(QCloseEvent* e) override;

protected slots:
    virtual void languageChange();

private:
    void buildForm();
    void createActions();
    void createMenus();
    void connectForm();
    void init();
    // The export type a row's column 9 names (null when out of range).
    const QN_ExportTypeInfo* exportTypeOf(QTreeWidgetItem* item) const;
    bool isEditable(QTreeWidgetItem* item) const;
    void refuse(const QString& text);
    void childFailedToStart(QProcess::ProcessError error);
    void forEachInputRow(const std::function<bool(QTreeWidgetItem*)>& visit) const;
};

// Forgets what a row's last run said (the messages on its status and their
// mark), for a row that runs again or is edited back to "Ready".
void QN_ClearRunMessages(QTreeWidgetItem* row);
