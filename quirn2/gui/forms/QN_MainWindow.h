// The encoder window of the graphical program: two preview panes with
// level meters, the transport row, the export-type selector, the rich-text
// status area and the job-editing tabs. It drives the control thread
// through its slots and shows what the thread reports in posted events.
#pragma once

#include "QN_ControlThread.h"

#include <QDateTime>
#include <QFont>
#include <QMainWindow>
#include <QStringList>
#include <QVector>

#include <functional>

class IFK_Properties;
class IQN_Engine;
class IQN_Job;
class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QProcess;
class QProgressBar;
class QPushButton;
class QSlider;
class QSplashScreen;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTextBrowser;
class QTimer;
class QVBoxLayout;
class QwtThermo;
class QN_AboutDialog;
class QN_BatchProcessor;
class QN_ClipInfoForm;
class QN_ExportSettingsForm;
class QN_FiltersForm;
class QN_InputOutputForm;
class QN_PrefsDialog;
class QN_PreviewWidget;
class QN_StreamsForm;
class QN_Wizard;

// Product texts of the caption, the about dialog and the job files.
#define QN_PRODUCT_NAME "Quenmark"
#define QN_MAKER_LINE "powered by Tessaro"
#define QN_PRODUCT_VERSION "11.1.1"
#define QN_PRODUCT_BUILD 563

class QN_MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // testEngine (tests only): the control thread runs on it instead of a
    // fresh engine.
    explicit QN_MainWindow(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = Qt::Window,
                           IQN_Engine* testEngine = nullptr);
    ~QN_MainWindow() override;

    // ---- the form's widgets ----
    QWidget* qt_central_widget;
    QVBoxLayout* QN_MainWindowLayout;
    QSplitter* hSplitter;
    QWidget* layout14;
    QSplitter* vSplitter;
    QWidget* layout47;
    QWidget* layout48;
    QWidget* layout17;
    QComboBox* leftPreviewComboBox;
    QComboBox* rightPreviewComboBox;
    QLabel* inputPreviewTextLabel;
    QLabel* filterPreviewTextLabel;
    QGroupBox* leftPreviewPane;
    QGroupBox* rightPreviewPane;
    QGroupBox* leftPreviewGroupBox;
    QGroupBox* rightPreviewGroupBox;
    QFrame* leftPreviewFrame;
    QFrame* rightPreviewFrame;
    QHBoxLayout* leftPreviewFrameLayout;
    QHBoxLayout* rightPreviewFrameLayout;
    QLabel* leftPixmapLabel;
    QLabel* rightPixmapLabel;
    QwtThermo* leftPreviewLeftThermo;
    QwtThermo* leftPreviewRightThermo;
    QwtThermo* rightPreviewLeftThermo;
    QwtThermo* rightPreviewRightThermo;
    QFrame* line11;
    QStackedWidget* seekWidgetStack;
    QWidget* stoppedStackPage;
    QPushButton* toStartPushButton;
    QPushButton* prevFramePushButton;
    QPushButton* nextFramePushButton;
    QPushButton* toEndPushButton;
    QPushButton* markInPushButton;
    QPushButton* markOutPushButton;
    QSlider* seekSlider;
    QLabel* positionTextLabel;
    QWidget* startedStackPage;
    QProgressBar* progressBar;
    QLabel* etaTextLabel;
    // Says what etaTextLabel counts: the time left of a file's encode, the
    // time spent on a capture.
    QLabel* etaCaptionLabel;
    QPushButton* encodePushButton;
    QPushButton* stopPushButton;
    QGroupBox* groupBox5;
    QLabel* textLabel1;
    QComboBox* exportTypeComboBox;
    QTextBrowser* statusTextBrowser;
    QTabWidget* configurationTabWidget;
    QWidget* inputOutputPage;
    QWidget* streamsPage;
    QWidget* filtersPage;
    QWidget* exportAndMetadataPage;
    QVBoxLayout* inputOutputPageLayout;
    QVBoxLayout* streamsPageLayout;
    QVBoxLayout* filtersPageLayout;
    QHBoxLayout* exportAndMetadataPageLayout;
    QN_InputOutputForm* inputOutputForm;
    QN_StreamsForm* streamsForm;
    QN_ExportSettingsForm* exportSettingsForm;
    QFrame* line13;
    QN_ClipInfoForm* clipInfoForm;
    QMenuBar* MenuBar;
    QMenu* fileMenu;
    QMenu* editMenu;
    QMenu* modeMenu;
    QMenu* helpMenu;

    QAction* fileNewAction;
    QAction* fileImportAction;
    QAction* fileSaveAction;
    QAction* fileSaveAsAction;
    QAction* fileRevertAction;
    QAction* fileExitAction;
    QAction* editPrefsAction;
    QAction* helpAction;
    QAction* helpAboutAction;
    QAction* fileBatchModeAction;
    QAction* fileCloseJobAction;
    QAction* fileOpenInputFileAction;
    QAction* editUndoAction;
    QAction* editCutAction;
    QAction* editCopyAction;
    QAction* editPasteAction;
    QAction* modeMain_InterfaceAction;

    // ---- members of the behaviour ----
    int state = 0;
    bool isFileInput = true;
    QStringList recentFiles;
    QN_ControlThread* controlThread = nullptr;
    QString currentJobFile;
    QTimer* repaintTimer = nullptr;
    QN_Wizard* wizard = nullptr;
    QN_BatchProcessor* batchProcessor = nullptr;
    QN_PreviewWidget* leftPreviewWidget = nullptr;
    QN_PreviewWidget* rightPreviewWidget = nullptr;
    IQN_Job* currentJob = nullptr;
    QVector<QN_ExportTypeInfo> exportTypes;
    QN_FiltersForm* filtersForm = nullptr;
    bool startRequested = false;
    // What the message area says once the job is set up again after an
    // encode (the set-up would otherwise leave it empty).
    QString finishMessage;
    bool stopRequestedByOperator = false;
    // No stored window size: the window grows to what its forms need.
    bool fitWindowToForms = false;
    bool tabPagesLaidOut = false;
    bool formSignalsBlocked = false;
    bool pendingHiddenEdit = false;
    bool inputHasAudio = false;
    bool inputHasVideo = false;
    int pictureWidth = 0;
    int pictureHeight = 0;
    QDateTime encodeStart;
    QSplashScreen* splash = nullptr;
    QProcess* helpProcess = nullptr;
    QN_PrefsDialog* prefsDialog = nullptr;
    QN_AboutDialog* aboutDialog = nullptr;
    QFont appFont;
    // The recent-file entries of the File menu, entry i for recentFiles[i].
    QList<QAction*> recentFileActions;

    virtual void startControl();
    virtual void updateCaption();
    virtual bool commitJobEdits(bool force);
    virtual void updateJobFromForms();
    virtual void blockFormSignals(bool block);

    // ---- tests ----
    // The clock of the elapsed and remaining times.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // How long exit and close wait for the control thread (60 s).
    void setExitGrace(int milliseconds) { m_exitGrace = milliseconds; }
    // Opens a document in the program the desktop associates with it
    // (help guide, encoded file); replaced in tests.
    void setDocumentOpener(std::function<bool(const QString&)> opener) { m_openDocument = std::move(opener); }
    // The shortened text of a recent-file entry, with sep as separator.
    static QString shortenedName(const QString& name, QChar separator);

public slots:
    virtual void fileNew();
    virtual void fileClose();
    virtual bool fileSave();
    virtual bool fileSaveAs();
    virtual void fileRevert();
    virtual void fileExit();
    virtual void windowClosed();
    virtual void editPrefs();
    virtual void helpContents();
    virtual void helpAbout();
    virtual void fileImport();
    virtual void startEncoding();
    virtual void runEncoding();
    virtual void stopEncoding();
    bool event(QEvent* e) override;
    virtual void seekTo(int position);
    virtual void leftPreviewSelected(int index);
    virtual void rightPreviewSelected(int index);
    virtual void inputIsFile(bool f);
    virtual void setState(int newState);
    virtual void loadJob(const QString& name);
    virtual void load(const QString& name);
    virtual void fileOpenRecent(int index);
    virtual void gotoStreamStart();
    virtual void gotoStreamEnd();
    virtual void prevFrame();
    virtual void nextFrame();
    virtual void markEncodingStart();
    virtual void markEncodingEnd();
    virtual void makeStyle(const QString& name);
    virtual void modeBatch();
    virtual void visibleJobEdit();
    virtual void exportTypeSelected(const QString& name);
    virtual void exportTypeChanged(const QString& name);
    virtual void videoDialogSelected(int dialog);
    virtual void audioDialogSelected(int dialog);
    virtual void nonVisibleJobEdit();
    virtual void fileOpenInputFile();
    virtual void editUndo();
    virtual void editCut();
    virtual void editCopy();
    virtual void editPaste();
    virtual void jobAudiencesChanged(const QStringList& names);
    virtual void autoRepaintPreviews();

protected:
    virtual void addRecentFile(const QString& name);
    virtual void updateRecentFilesMenu();
    virtual void showInvalidJob(const QString& name, const QString& messages);
    virtual void createNewJob(const QString& name, IFK_Properties* input, IFK_Properties* fileOutput,
                              IFK_Properties* broadcastOutput, IFK_Properties* clipInformation);
    virtual void resetJob();
    virtual void updatePreviewLabels();

    void customEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

protected slots:
    virtual void languageChange();

private:
    void buildForm();
    void buildPreviewPane(bool left);
    void buildTransport(QVBoxLayout* upper);
    void buildLowerPane();
    void createActions();
    void createMenus();
    void connectForm();
    void init();
    void restoreGeometry();
    void fitToForms();
    void placePreviewWidget(QFrame* frame, QHBoxLayout* layout, QLabel*& label, QN_PreviewWidget*& widget,
                            const char* labelName);
    void setJobCommandsEnabled(bool enabled);
    void setFormsEnabled(bool enabled);
    void setSaveActions();
    bool waitForControlThread(const std::function<bool()>& done);
    void showStatus(const QString& text, int timeout = 5000);
    // Ctrl+Shift+P: the output file, or during a run the file being written.
    void openOutput(const QString& name);
    QString remainingText(int current, int total) const;
    bool writeJobFile(const QString& name, const char* bytes, qint64 length);

    void onProgress(int current, int total);
    void onPreviewSize(QWidget* widget, int selection, int width, int height);
    void onCaptureSize(int width, int height);
    void onJobLoaded(IQN_Job* job);
    void onJobError(IQN_Job* job);
    void onControls(bool inputAudio, bool inputVideo, bool filteredAudio, bool filteredVideo);
    void onInputInfo(const class QN_InputInfoEvent& info);
    void onAudioLevels(bool input, float left, float right);
    void onStatusText(const QString& html);

    // The wizard's answers: a new job of the chosen type is asked for, and
    // the choices are applied once that job arrives.
    void takeWizardChoices();
    void applyWizardChoices();
    // Checks a job file and loads it, or shows why it is not a job.
    void importJobFile(const QString& name);

    struct WizardChoices {
        bool pending = false;
        bool inputFile = true;
        bool fileOutput = true;
        bool broadcastOutput = false;
        bool audio = true;
        bool video = true;
    };
    WizardChoices m_wizardChoices;
    bool m_firstStart = false;

    IQN_Engine* m_testEngine;
    std::function<QDateTime()> m_clock;
    std::function<bool(const QString&)> m_openDocument;
    int m_exitGrace = 60000;
    bool m_exiting = false;
};
