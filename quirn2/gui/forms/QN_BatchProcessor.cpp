// The batch window's form, its initialisation and the adding of jobs and
// input files.
#include "QN_BatchProcessor.h"

#include "QN_AboutDialog.h"
#include "QN_ClipInfoForm.h"
#include "QN_FormSupport.h"
#include "QN_PrefsDialog.h"

#include <QAction>
#include <QCursor>
#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

#define KEY_BATCH_JOB_INPUT "/files/batchincludejobinput"
#define KEY_BATCH_DIR_IS_CUSTOM "/files/batchoutputdiriscustom"
#define KEY_BATCH_DIR "/files/batchoutputdir"

const char* const kMediaFilter =
    "All Media Files (*.avi *.mov *.mp4 *.mpg *.mpeg *.dv *.wav *.mp3 *.aif *.aiff *.wmv *.wma);;AVI Files "
    "(*.avi);;MPEG Files (*.mp4 *.mpg *.mpeg);;QuickTime Files (*.mov);;Audio Files (*.wav *.mp3 *.wma);;All Files "
    "(*);;";

template <typename T> T* named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

QLabel* detailLabel(QWidget* parent, const char* name, Qt::Alignment horizontal)
{
    auto* label = named(new QLabel(parent), name);
    label->setAlignment(horizontal | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

}  // namespace

QString QN_BatchMediaFilter() { return QString::fromLatin1(kMediaFilter); }

QN_BatchProcessor::QN_BatchProcessor(QWidget* parent, const char* name, Qt::WindowFlags fl) : QMainWindow(parent, fl)
{
    statusBar();
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("QN_BatchProcessor"));
    buildForm();
    createActions();
    createMenus();
    languageChange();
    const QSize hint = minimumSizeHint();
    resize(std::max(684, hint.width()), std::max(532, hint.height()));
    connectForm();
    setTabOrder(addJobPushButton, addFilesPushButton);
    setTabOrder(addFilesPushButton, deletePushButton);
    setTabOrder(deletePushButton, startPushButton);
    setTabOrder(startPushButton, stopPushButton);
    setTabOrder(stopPushButton, tasksListView);
    init();
}

QN_BatchProcessor::~QN_BatchProcessor()
{
    // A console program still encoding runs on by itself: its process
    // object is let go instead of being destroyed, which would kill it.
    if (m_qmkcli && m_qmkcli->state() != QProcess::NotRunning) {
        disconnect(m_qmkcli, nullptr, this, nullptr);
        m_qmkcli->setParent(nullptr);
        m_qmkcli = nullptr;
    }
    delete m_prefsDialog;
    delete m_aboutDialog;
}

void QN_BatchProcessor::buildForm()
{
    qt_central_widget = named(new QWidget(this), "qt_central_widget");
    setCentralWidget(qt_central_widget);
    QN_BatchProcessorLayout = named(new QVBoxLayout(qt_central_widget), "QN_BatchProcessorLayout");

    auto* upper = new QHBoxLayout;
    QN_BatchProcessorLayout->addLayout(upper, 1);

    auto* listColumn = new QVBoxLayout;
    upper->addLayout(listColumn, 1);
    tasksListView = named(new QTreeWidget(qt_central_widget), "tasksListView");
    tasksListView->setColumnCount(ColumnCount);
    tasksListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tasksListView->setRootIsDecorated(true);
    tasksListView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tasksListView->header()->setStretchLastSection(false);
    for (int column = TitleColumn; column < ColumnCount; ++column)
        tasksListView->header()->setSectionResizeMode(column, QHeaderView::Fixed);
    listColumn->addWidget(tasksListView, 1);

    auto* buttons = new QHBoxLayout;
    listColumn->addLayout(buttons);
    buttonGroup3_3 = named(new QGroupBox(qt_central_widget), "buttonGroup3_3");
    buttonGroup3_3->setFlat(true);
    buttonGroup3_3->setStyleSheet(QStringLiteral("QGroupBox#buttonGroup3_3 { border: 0; margin: 0; padding: 0; }"));
    auto* groupLayout = new QHBoxLayout(buttonGroup3_3);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    addJobPushButton = named(new QPushButton(buttonGroup3_3), "addJobPushButton");
    groupLayout->addWidget(addJobPushButton);
    buttons->addWidget(buttonGroup3_3);
    addFilesPushButton = named(new QPushButton(qt_central_widget), "addFilesPushButton");
    addFilesPushButton->setEnabled(false);
    buttons->addWidget(addFilesPushButton);
    buttons->addStretch(1);
    deletePushButton = named(new QPushButton(qt_central_widget), "deletePushButton");
    deletePushButton->setEnabled(false);
    buttons->addWidget(deletePushButton);

    auto* rightColumn = new QVBoxLayout;
    upper->addLayout(rightColumn);
    clipInfoGroupBox = named(new QGroupBox(qt_central_widget), "clipInfoGroupBox");
    clipInfoGroupBox->setFixedWidth(380);
    auto* clipLayout = new QVBoxLayout(clipInfoGroupBox);
    clipInfoForm = new QN_ClipInfoForm(clipInfoGroupBox, "clipInfoForm");
    clipLayout->addWidget(clipInfoForm);
    rightColumn->addWidget(clipInfoGroupBox);

    groupBox13 = named(new QGroupBox(qt_central_widget), "groupBox13");
    groupBox13->setFixedWidth(380);
    auto* detailsLayout = new QVBoxLayout(groupBox13);
    jobDetailsWidgetStack = named(new QStackedWidget(groupBox13), "jobDetailsWidgetStack");
    jobDetailsStackPage = named(new QWidget(jobDetailsWidgetStack), "jobDetailsStackPage");
    auto* grid = new QGridLayout(jobDetailsStackPage);
    textLabel1_2 = detailLabel(jobDetailsStackPage, "textLabel1_2", Qt::AlignRight);
    textLabel1_2_3 = detailLabel(jobDetailsStackPage, "textLabel1_2_3", Qt::AlignRight);
    textLabel1_2_4 = detailLabel(jobDetailsStackPage, "textLabel1_2_4", Qt::AlignRight);
    textLabel1_2_5 = detailLabel(jobDetailsStackPage, "textLabel1_2_5", Qt::AlignRight);
    exportTypeTextLabel = detailLabel(jobDetailsStackPage, "exportTypeTextLabel", Qt::AlignLeft);
    audioCodecTextLabel = detailLabel(jobDetailsStackPage, "audioCodecTextLabel", Qt::AlignLeft);
    videoCodecTextLabel = detailLabel(jobDetailsStackPage, "videoCodecTextLabel", Qt::AlignLeft);
    audiencesTextLabel = detailLabel(jobDetailsStackPage, "audiencesTextLabel", Qt::AlignLeft);
    QLabel* captions[] = {textLabel1_2, textLabel1_2_3, textLabel1_2_4, textLabel1_2_5};
    QLabel* values[] = {exportTypeTextLabel, audioCodecTextLabel, videoCodecTextLabel, audiencesTextLabel};
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(captions[row], row, 0);
        grid->addWidget(values[row], row, 1);
        values[row]->setText(QStringLiteral("-"));
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    jobDetailsWidgetStack->insertWidget(0, jobDetailsStackPage);
    jobErrorStackPage = named(new QWidget(jobDetailsWidgetStack), "jobErrorStackPage");
    auto* errorLayout = new QVBoxLayout(jobErrorStackPage);
    errorMessageTextLabel = named(new QLabel(jobErrorStackPage), "errorMessageTextLabel");
    errorMessageTextLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    errorMessageTextLabel->setWordWrap(true);
    errorLayout->addWidget(errorMessageTextLabel);
    errorLayout->addStretch(1);
    jobDetailsWidgetStack->insertWidget(1, jobErrorStackPage);
    detailsLayout->addWidget(jobDetailsWidgetStack);
    detailsLayout->addStretch(1);
    rightColumn->addWidget(groupBox13, 1);

    auto* statusRow = new QHBoxLayout;
    QN_BatchProcessorLayout->addLayout(statusRow);
    textLabel1 = named(new QLabel(qt_central_widget), "textLabel1");
    statusRow->addWidget(textLabel1);
    statusTextLabel = named(new QLabel(qt_central_widget), "statusTextLabel");
    statusTextLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    statusRow->addWidget(statusTextLabel, 1);

    auto* runRow = new QHBoxLayout;
    QN_BatchProcessorLayout->addLayout(runRow);
    progressBar = named(new QProgressBar(qt_central_widget), "progressBar");
    progressBar->setRange(0, 100);
    progressBar->reset();
    runRow->addWidget(progressBar, 1);
    buttonWidgetStack = named(new QStackedWidget(qt_central_widget), "buttonWidgetStack");
    startPage = named(new QWidget(buttonWidgetStack), "startPage");
    auto* startLayout = new QHBoxLayout(startPage);
    startLayout->setContentsMargins(0, 0, 0, 0);
    startPushButton = named(new QPushButton(startPage), "startPushButton");
    startPushButton->setEnabled(false);
    startLayout->addWidget(startPushButton);
    buttonWidgetStack->insertWidget(0, startPage);
    queuePage = named(new QWidget(buttonWidgetStack), "queuePage");
    auto* queueLayout = new QHBoxLayout(queuePage);
    queueLayout->setContentsMargins(0, 0, 0, 0);
    queuePushButton = named(new QPushButton(queuePage), "queuePushButton");
    queuePushButton->setEnabled(false);
    queueLayout->addWidget(queuePushButton);
    buttonWidgetStack->insertWidget(1, queuePage);
    buttonWidgetStack->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    runRow->addWidget(buttonWidgetStack);
    stopPushButton = named(new QPushButton(qt_central_widget), "stopPushButton");
    stopPushButton->setEnabled(false);
    runRow->addWidget(stopPushButton);
}

void QN_BatchProcessor::createActions()
{
    auto make = [this](const char* name) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        // An action in no menu still answers its shortcut.
        addAction(action);
        return action;
    };
    fileNewAction = make("fileNewAction");
    fileOpenJobAction = make("fileOpenJobAction");
    fileSaveAsAction = make("fileSaveAsAction");
    fileRevertAction = make("fileRevertAction");
    fileOpenInputFileAction = make("fileOpenInputFileAction");
    fileExitAction = make("fileExitAction");
    editUndoAction = make("editUndoAction");
    editCutAction = make("editCutAction");
    editCopyAction = make("editCopyAction");
    editPasteAction = make("editPasteAction");
    editPrefsAction = make("editPrefsAction");
    modeMainInterfaceAction = make("modeMainInterfaceAction");
    modeBatchEncoderAction = make("modeBatchEncoderAction");
    helpAction = make("helpAction");
    helpAboutAction = make("helpAboutAction");
    for (QAction* action : {fileNewAction, fileSaveAsAction, fileRevertAction, modeBatchEncoderAction,
                            fileOpenInputFileAction})
        action->setEnabled(false);
}

void QN_BatchProcessor::createMenus()
{
    MenuBar = named(menuBar(), "MenuBar");
    fileMenu = named(new QMenu(this), "fileMenu");
    fileMenu->addAction(fileNewAction);
    fileMenu->addAction(fileOpenJobAction);
    fileMenu->addAction(fileSaveAsAction);
    fileMenu->addAction(fileRevertAction);
    fileMenu->addSeparator();
    fileMenu->addAction(fileOpenInputFileAction);
    fileMenu->addSeparator();
    fileMenu->addAction(fileExitAction);
    editMenu = named(new QMenu(this), "editMenu");
    editMenu->addAction(editUndoAction);
    editMenu->addSeparator();
    editMenu->addAction(editCutAction);
    editMenu->addAction(editCopyAction);
    editMenu->addAction(editPasteAction);
    editMenu->addSeparator();
    editMenu->addAction(editPrefsAction);
    modeMenu = named(new QMenu(this), "modeMenu");
    modeMenu->addAction(modeMainInterfaceAction);
    modeMenu->addAction(modeBatchEncoderAction);
    helpMenu = named(new QMenu(this), "helpMenu");
    helpMenu->addAction(helpAction);
    helpMenu->addSeparator();
    helpMenu->addAction(helpAboutAction);
    for (QMenu* menu : {fileMenu, editMenu, modeMenu, helpMenu})
        MenuBar->addMenu(menu);
}

void QN_BatchProcessor::connectForm()
{
    connect(fileOpenJobAction, &QAction::triggered, this, &QN_BatchProcessor::addJob);
    connect(fileOpenInputFileAction, &QAction::triggered, this, &QN_BatchProcessor::addInput);
    connect(fileExitAction, &QAction::triggered, this, &QN_BatchProcessor::fileExit);
    connect(editPrefsAction, &QAction::triggered, this, &QN_BatchProcessor::editPrefs);
    connect(modeMainInterfaceAction, &QAction::triggered, this, &QN_BatchProcessor::fileGoEncoder);
    connect(helpAction, &QAction::triggered, this, &QN_BatchProcessor::helpContents);
    connect(helpAboutAction, &QAction::triggered, this, &QN_BatchProcessor::helpAbout);

    connect(addJobPushButton, &QPushButton::clicked, fileOpenJobAction, &QAction::trigger);
    connect(addFilesPushButton, &QPushButton::clicked, fileOpenInputFileAction, &QAction::trigger);
    connect(deletePushButton, &QPushButton::clicked, this, &QN_BatchProcessor::deleteItem);
    connect(startPushButton, &QPushButton::clicked, this, &QN_BatchProcessor::start);
    connect(stopPushButton, &QPushButton::clicked, this, &QN_BatchProcessor::stop);
    connect(queuePushButton, &QPushButton::clicked, this, &QN_BatchProcessor::queue);
    connect(tasksListView, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { currentItemChanged(current); });
    connect(tasksListView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        itemDoubleClicked(item, tasksListView->viewport()->mapFromGlobal(QCursor::pos()), column);
    });
}

void QN_BatchProcessor::languageChange()
{
    setWindowTitle(tr("QN_BatchProcessor"));
    const char* const titles[] = {QT_TR_NOOP("Input"),       QT_TR_NOOP("Output"),      QT_TR_NOOP("Status"),
                                  QT_TR_NOOP("Title"),       QT_TR_NOOP("Author"),      QT_TR_NOOP("Copyright"),
                                  QT_TR_NOOP("Keywords"),    QT_TR_NOOP("Description"), QT_TR_NOOP("Rating"),
                                  QT_TR_NOOP("Job Type"),    QT_TR_NOOP("Audio Codec"), QT_TR_NOOP("Video Codec"),
                                  QT_TR_NOOP("Audiences")};
    QStringList headers;
    for (const char* title : titles)
        headers << tr(title);
    // Column 13 holds a row's last error text and has no header of its own.
    headers << QString();
    tasksListView->setHeaderLabels(headers);
    buttonGroup3_3->setTitle(QString());
    addJobPushButton->setText(tr("Add Job..."));
    addFilesPushButton->setText(tr("Add Input Files..."));
    deletePushButton->setText(tr("Delete"));
    clipInfoGroupBox->setTitle(tr("Clip information"));
    groupBox13->setTitle(tr("Job Details"));
    textLabel1_2->setText(tr("Job Type:"));
    textLabel1_2_3->setText(tr("Audio Codec:"));
    textLabel1_2_4->setText(tr("Video Codec:"));
    textLabel1_2_5->setText(tr("Audiences:"));
    errorMessageTextLabel->setText(QString());
    textLabel1->setText(tr("Status:"));
    statusTextLabel->setText(tr("Ready to encode"));
    startPushButton->setText(tr("Start"));
    queuePushButton->setText(tr("Queue"));
    stopPushButton->setText(tr("Stop"));

    struct ActionText {
        QAction* action;
        const char* text;
        const char* menuText;
        const char* shortcut;
    };
    const ActionText texts[] = {
        {fileNewAction, QT_TR_NOOP("New Job"), QT_TR_NOOP("&New Job"), QT_TR_NOOP("Ctrl+N")},
        {fileOpenJobAction, QT_TR_NOOP("Import Job..."), QT_TR_NOOP("&Import Job..."), QT_TR_NOOP("Ctrl+I")},
        {fileSaveAsAction, QT_TR_NOOP("Export Job"), QT_TR_NOOP("Export &Job..."), QT_TR_NOOP("Ctrl+E")},
        {fileRevertAction, QT_TR_NOOP("Revert"), QT_TR_NOOP("&Revert"), nullptr},
        {fileOpenInputFileAction, QT_TR_NOOP("Open Input File"), QT_TR_NOOP("Open &Input File"), QT_TR_NOOP("Ctrl+O")},
        {fileExitAction, QT_TR_NOOP("Exit"), QT_TR_NOOP("E&xit"), QT_TR_NOOP("Ctrl+Q")},
        {editUndoAction, QT_TR_NOOP("Undo"), QT_TR_NOOP("&Undo"), QT_TR_NOOP("Ctrl+Z")},
        {editCutAction, QT_TR_NOOP("Cut"), QT_TR_NOOP("Cu&t"), QT_TR_NOOP("Ctrl+X")},
        {editCopyAction, QT_TR_NOOP("Copy"), QT_TR_NOOP("&Copy"), QT_TR_NOOP("Ctrl+C")},
        {editPasteAction, QT_TR_NOOP("Paste"), QT_TR_NOOP("&Paste"), QT_TR_NOOP("Ctrl+V")},
        {editPrefsAction, QT_TR_NOOP("Preferences"), QT_TR_NOOP("P&references..."), nullptr},
        {modeMainInterfaceAction, QT_TR_NOOP("Main Interface"), QT_TR_NOOP("Main &Interface"), QT_TR_NOOP("Ctrl+M")},
        {modeBatchEncoderAction, QT_TR_NOOP("Batch Encoder"), QT_TR_NOOP("&Batch Encoder"), QT_TR_NOOP("Ctrl+B")},
        {helpAction, QT_TR_NOOP("Help"), QT_TR_NOOP("&Help..."), QT_TR_NOOP("Ctrl+H")},
        {helpAboutAction, QT_TR_NOOP("About"), QT_TR_NOOP("&About"), nullptr},
    };
    for (const ActionText& t : texts) {
        t.action->setText(tr(t.menuText));
        t.action->setIconText(tr(t.text));
        // About carries no tool tip in this window.
        t.action->setToolTip(t.action == helpAboutAction ? QString() : tr(t.text));
        t.action->setShortcut(t.shortcut ? QKeySequence(tr(t.shortcut)) : QKeySequence());
    }
    fileMenu->setTitle(tr("&File"));
    editMenu->setTitle(tr("&Edit"));
    modeMenu->setTitle(tr("&Mode"));
    helpMenu->setTitle(tr("&Help"));
}

void QN_BatchProcessor::init()
{
    m_qmkcli = nullptr;
    m_helpProcess = nullptr;
    m_prefsDialog = nullptr;
    m_aboutDialog = nullptr;
    m_batchRunning = false;

    clipInfoForm->setMetadataType(QStringLiteral("none"));
    connect(clipInfoForm, &QN_ClipInfoForm::nonVisibleValueChanged, this, &QN_BatchProcessor::clipInfoEdited);

    // The console program beside this one; this system has no short path
    // names, so the path is used as it is.
    const QString folder = QApplication::applicationDirPath();
    const QFileInfo cli(folder + QStringLiteral("/qmkcli"));
    if (cli.exists() && cli.isReadable() && cli.isExecutable())
        m_qmkcliPath = cli.filePath();
    else
        m_qmkcliPath = folder + QStringLiteral("/%1").arg(QStringLiteral("qmkprod"));

    const QFileInfo guide(folder + QStringLiteral("/help/UserGuide.htm"));
    if (!guide.exists() || !guide.isReadable())
        helpAction->setEnabled(false);

    tasksListView->setSortingEnabled(false);
    for (int column = TitleColumn; column < ColumnCount; ++column)
        tasksListView->setColumnHidden(column, true);
    fixColumnSizes();
}

void QN_BatchProcessor::setExportTypes(const QVector<QN_ExportTypeInfo>& types) { m_exportTypes = types; }

const QN_ExportTypeInfo* QN_BatchProcessor::exportTypeOf(QTreeWidgetItem* item) const
{
    // Empty or non-numeric text counts as 0.
    const int index = item ? item->text(JobTypeColumn).toInt() : -1;
    if (index < 0 || index >= m_exportTypes.size())
        return nullptr;
    return &m_exportTypes[index];
}

// ---- adding jobs ----

void QN_BatchProcessor::addJob()
{
    QString start;
    {
        auto settings = QN_OpenSettings();
        start = settings->value(QStringLiteral(QN_KEY_OPEN_JOB)).toString();
    }
    QString jobFile = QN_Prompter::instance()->getOpenFileName(this, QStringLiteral("open file dialog"),
                                                               QStringLiteral("Choose a job file"), start,
                                                               QStringLiteral("Job files (*.xml)"));
    if (jobFile.isEmpty())
        return;
    jobFile = QDir::toNativeSeparators(jobFile);
    {
        auto settings = QN_OpenSettings();
        settings->setValue(QStringLiteral(QN_KEY_OPEN_JOB), QDir::toNativeSeparators(QFileInfo(jobFile).absolutePath()));
    }

    QByteArray summary;
    {
        QProcess info;
        info.setProgram(m_qmkcliPath);
        info.setArguments({QStringLiteral("-j"), jobFile, QStringLiteral("-info")});
        setCursor(Qt::WaitCursor);
        info.start(QIODevice::ReadOnly);
        if (info.waitForStarted()) {
            while (info.state() != QProcess::NotRunning) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                info.waitForFinished(5);
            }
        }
        unsetCursor();
        summary = info.readAllStandardOutput();
    }

    QDomDocument document(QStringLiteral("mydocument"));
    if (!document.setContent(summary, false)) {
        const int answer = QN_Prompter::instance()->ask(
            this, QMessageBox::Information, windowTitle(),
            QStringLiteral("The file you selected, \"%1\" \ndoes not appear to be a valid Quenmark 11 Job File.")
                .arg(jobFile),
            {QStringLiteral("&Select a Different File"), QStringLiteral("&Cancel Add Job")}, 0, 1);
        if (answer == 0)
            QTimer::singleShot(0, this, &QN_BatchProcessor::addJob);
        return;
    }

    auto* job = new QTreeWidgetItem(tasksListView);
    job->setText(InputColumn, jobFile);
    job->setExpanded(true);

    QString input;
    QString output;
    for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        if (!element.hasChildNodes())
            continue;
        const QDomNode first = element.firstChild();
        const QString value = first.isText() ? first.toText().data() : QString();
        const QString tag = element.tagName();
        if (tag == QLatin1String("jobType")) {
            int found = -1;
            for (int i = 0; i < m_exportTypes.size(); ++i)
                if (m_exportTypes[i].exportType == value) {
                    found = i;
                    break;
                }
            if (found < 0) {
                std::printf("Unknown export type: %s\n", value.toLocal8Bit().constData());
                std::fflush(stdout);
                return;
            }
            job->setText(JobTypeColumn, QString::number(found));
        } else if (tag == QLatin1String("inputFileName")) {
            input = value;
        } else if (tag == QLatin1String("outputFileName")) {
            output = value;
        } else {
            static const struct {
                const char* tag;
                int column;
            } columns[] = {{"audioCodec", AudioCodecColumn}, {"videoCodec", VideoCodecColumn},
                           {"audiences", AudiencesColumn},   {"title", 3},
                           {"author", 4},                     {"copyright", 5},
                           {"mediaKeywords", 6},              {"description", 7},
                           {"mediaRating", RatingColumn}};
            for (const auto& c : columns)
                if (tag == QLatin1String(c.tag))
                    job->setText(c.column, value);
        }
    }

    tasksListView->setCurrentItem(job);
    fileOpenInputFileAction->setEnabled(true);
    addFilesPushButton->setEnabled(true);
    deletePushButton->setEnabled(true);
    currentItemChanged(job);

    bool includeJobInput = true;
    {
        auto settings = QN_OpenSettings();
        includeJobInput = settings->value(QStringLiteral(KEY_BATCH_JOB_INPUT), true).toBool();
    }
    if (includeJobInput && !input.isEmpty()) {
        if (output.isEmpty()) {
            const QN_ExportTypeInfo* type = exportTypeOf(job);
            output = outputFileName(input, type ? type->extension : QString());
        }
        if (!output.isEmpty()) {
            addInputItem(job, input, output);
            if (!m_batchRunning)
                updateButtons();
        }
    }
}

// ---- adding input files ----

void QN_BatchProcessor::addInput()
{
    QTreeWidgetItem* job = tasksListView->currentItem();
    if (!job)
        return;
    while (job->parent())
        job = job->parent();
    QString start;
    {
        auto settings = QN_OpenSettings();
        start = settings->value(QStringLiteral(QN_KEY_OPEN_INPUT_FILE)).toString();
    }
    const QStringList files = QN_Prompter::instance()->getOpenFileNames(
        this, QStringLiteral("choose input files dialog"), QStringLiteral("Choose input files"), start,
        QString::fromLatin1(kMediaFilter));
    if (files.isEmpty())
        return;
    {
        auto settings = QN_OpenSettings();
        settings->setValue(QStringLiteral(QN_KEY_OPEN_INPUT_FILE),
                           QDir::toNativeSeparators(QFileInfo(files.first()).absolutePath()));
    }
    for (const QString& chosen : files) {
        const QString input = QDir::toNativeSeparators(chosen);
        const QN_ExportTypeInfo* type = exportTypeOf(job);
        const QString output = batchOutputDir(outputFileName(input, type ? type->extension : QString()));
        addInputItem(job, input, output);
    }
    if (!m_batchRunning)
        updateButtons();
}

void QN_BatchProcessor::addInputItem(QTreeWidgetItem* job, const QString& input, const QString& output)
{
    auto* row = new QTreeWidgetItem(job);
    row->setText(InputColumn, input);
    row->setText(OutputColumn, output);
    row->setText(StatusColumn, QStringLiteral("Ready"));
    for (int column = TitleColumn; column <= AudiencesColumn; ++column)
        row->setText(column, job->text(column));
    tasksListView->scrollToItem(row);
    currentItemChanged(row);
    tasksListView->setCurrentItem(row);
}

QString QN_BatchProcessor::outputFileName(const QString& input, const QString& extension)
{
    // The editor's rule: a name without extension gets one, and a result
    // equal to the input is made different, so that no row encodes onto
    // its own input.
    return QN_OutputNameFromInput(input, extension);
}

QString QN_BatchProcessor::batchOutputDir(const QString& output)
{
    auto settings = QN_OpenSettings();
    if (!settings->value(QStringLiteral(KEY_BATCH_DIR_IS_CUSTOM), false).toBool())
        return output;
    const QString folder = settings->value(QStringLiteral(KEY_BATCH_DIR)).toString();
    const QString file = QFileInfo(QDir::fromNativeSeparators(output)).fileName();
    return QDir::toNativeSeparators(QFileInfo(QDir(QDir::fromNativeSeparators(folder)), file).absoluteFilePath());
}
