// The main window's initialisation, geometry, caption and start.
#include "QN_MainWindow.h"

#include "QN_BatchProcessor.h"
#include "QN_FiltersForm.h"
#include "QN_FormSupport.h"
#include "QN_Images.h"
#include "QN_InputOutputForm.h"
#include "QN_PreviewWidget.h"
#include "QN_StreamsForm.h"
#include "QN_Wizard.h"

#include "IQN_Job.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QSplashScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <qwt_thermo.h>

#include <algorithm>
#include <cstdio>

void QN_MainWindow::init()
{
    startRequested = formSignalsBlocked = pendingHiddenEdit = inputHasAudio = inputHasVideo = false;
    currentJob = nullptr;
    controlThread = nullptr;
    helpProcess = nullptr;
    prefsDialog = nullptr;
    aboutDialog = nullptr;
    currentJobFile = QString();
    m_clock = [] { return QDateTime::currentDateTime(); };
    m_openDocument = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    setAcceptDrops(true);
    updateCaption();

    splash = new QSplashScreen(QN_ImageFromName(QStringLiteral("SplashScreen.png")), Qt::WindowStaysOnTopHint);
    splash->show();
    splash->showMessage(tr("Loading..."), Qt::AlignLeft, Qt::black);

    hSplitter->setSizes({400, 200});
    vSplitter->setSizes({400, 400});

    {
        auto settings = QN_OpenSettings();
        recentFiles = settings->value(QStringLiteral("/files/recent")).toStringList();
        if (!recentFiles.isEmpty())
            updateRecentFilesMenu();
        if (settings->value(QStringLiteral(QN_KEY_OPEN_JOB)).toString().isEmpty()) {
            m_firstStart = true;
            const QString folder = QDir::toNativeSeparators(QApplication::applicationDirPath());
            for (const char* key : {QN_KEY_OPEN_JOB, QN_KEY_OPEN_INPUT_FILE, QN_KEY_OPEN_OUTPUT_FILE,
                                    QN_KEY_OPEN_SDP_FILE, QN_KEY_BEXA_TEMP_DIR, "/files/batchoutputdir"})
                settings->setValue(QString::fromLatin1(key), folder);
        }
    }
    restoreGeometry();

    const QFileInfo guide(QApplication::applicationDirPath() + QStringLiteral("/help/UserGuide.htm"));
    if (!guide.exists() || !guide.isReadable())
        helpAction->setEnabled(false);

    updatePreviewLabels();
    positionTextLabel->setText(QTime(0, 0).toString(QStringLiteral("hh:mm:ss.zzz")));
    etaTextLabel->setText(QStringLiteral("0:%1").arg(QTime(0, 0).toString(QStringLiteral("hh:mm:ss"))));

    for (QwtThermo* meter : {leftPreviewLeftThermo, leftPreviewRightThermo, rightPreviewLeftThermo,
                             rightPreviewRightThermo}) {
        meter->setScale(-20.0, 0.0);
        meter->setOrientation(Qt::Vertical);
        meter->setScalePosition(QwtThermo::NoScale);
        // A meter without a scale asks for 200 pixels of height, which would
        // hold the previews, and with them the job tabs below, at that size
        // on a small screen.
        meter->setMinimumHeight(40);
        meter->setAlarmLevel(-5.0);
        meter->setAlarmEnabled(true);
        QPalette palette = meter->palette();
        palette.setColor(QPalette::Base, Qt::black);
        meter->setPalette(palette);
        meter->setFillBrush(Qt::green);
        meter->setAlarmBrush(Qt::red);
    }
    for (QwtThermo* meter : {leftPreviewLeftThermo, leftPreviewRightThermo, rightPreviewLeftThermo,
                             rightPreviewRightThermo})
        meter->setValue(-20.0);

    QPalette paper = statusTextBrowser->palette();
    paper.setBrush(QPalette::Base, QApplication::palette().brush(QPalette::Active, QPalette::Window));
    statusTextBrowser->setPalette(paper);

    controlThread = m_testEngine ? new QN_ControlThread(m_testEngine) : new QN_ControlThread;

    exportTypes = controlThread->getExportTypes();
    for (const QN_ExportTypeInfo& type : exportTypes)
        exportTypeComboBox->addItem(type.name);
    streamsForm->setAudioCapabilities(controlThread->getAudioCapabilities());
    inputOutputForm->setVideoCaptureDevices(controlThread->getVideoCaptureDeviceNames());
    inputOutputForm->setAudioCaptureDevices(controlThread->getAudioCaptureDeviceNames());

    IFK_Properties* bags[4] = {nullptr, nullptr, nullptr, nullptr};
    bool allMade = true;
    for (IFK_Properties*& bag : bags)
        allMade = controlThread->createProperties(&bag) && allMade;
    if (allMade)
        streamsForm->setPermanentProps(bags[0], bags[1], bags[2], bags[3]);
    for (IFK_Properties* bag : bags)
        if (bag)
            bag->Release();
    inputOutputForm->hasBroadcastOutput(false);

    placePreviewWidget(leftPreviewFrame, leftPreviewFrameLayout, leftPixmapLabel, leftPreviewWidget,
                       "leftPreviewLabel");
    placePreviewWidget(rightPreviewFrame, rightPreviewFrameLayout, rightPixmapLabel, rightPreviewWidget,
                       "rightPreviewLabel");
    leftPreviewWidget->showNoPreview();
    rightPreviewWidget->showNoPreview();

    filtersForm = new QN_FiltersForm(filtersPage);
    filtersPageLayout->addWidget(filtersForm);
    connect(filtersForm, &QN_FiltersForm::valueChanged, this, &QN_MainWindow::visibleJobEdit);

    batchProcessor = new QN_BatchProcessor(nullptr, nullptr, Qt::Window);
    batchProcessor->setWindowTitle(windowTitle());
    batchProcessor->setEncoderWindow(this);
    batchProcessor->setExportTypes(exportTypes);
    batchProcessor->setGeometry(geometry());

    wizard = new QN_Wizard(this, nullptr, false);
    wizard->setExportTypes(exportTypes);
    wizard->setRecentFiles(&recentFiles);
    connect(wizard, &QDialog::accepted, this, [this] { takeWizardChoices(); });

    resetJob();

    repaintTimer = new QTimer(this);
    connect(repaintTimer, &QTimer::timeout, this, &QN_MainWindow::autoRepaintPreviews);

    leftPreviewSelected(0);
    rightPreviewSelected(1);
}

void QN_MainWindow::placePreviewWidget(QFrame* frame, QHBoxLayout* layout, QLabel*& label, QN_PreviewWidget*& widget,
                                       const char* labelName)
{
    if (layout->indexOf(label) < 0)
        return;
    layout->removeWidget(label);
    widget = new QN_PreviewWidget(frame);
    layout->addWidget(widget);
    auto* box = new QHBoxLayout(widget->contents());
    box->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(widget->contents());
    picture->setObjectName(QString::fromLatin1(labelName));
    // The engine draws into the label's own window: opaque, never erased.
    picture->setAttribute(Qt::WA_NativeWindow);
    picture->setAttribute(Qt::WA_OpaquePaintEvent);
    picture->setAttribute(Qt::WA_NoSystemBackground);
    box->addWidget(picture, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    delete label;
    label = picture;
}

void QN_MainWindow::restoreGeometry()
{
    auto settings = QN_OpenSettings();
    if (settings->value(QStringLiteral("/geometry/maximized"), false).toBool()) {
        QTimer::singleShot(0, this, &QWidget::showMaximized);
        return;
    }
    QScreen* screen = QApplication::primaryScreen();
    const QRect desk = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int W = desk.width();
    const int H = desk.height();
    int x = settings->value(QStringLiteral("/geometry/x"), 0).toInt();
    int y = settings->value(QStringLiteral("/geometry/y"), 0).toInt();
    if (x <= 0 || x >= W)
        x = 0;
    if (y <= 0 || y >= H)
        y = 0;
    move(x, y);
    // A size the operator chose is kept; the first start opens at a size
    // the forms fit in.
    fitWindowToForms = !settings->contains(QStringLiteral("/geometry/width"));
    // A tab's encoder panels are built when it is first shown.
    if (fitWindowToForms)
        connect(configurationTabWidget, &QTabWidget::currentChanged, this,
                [this] { QTimer::singleShot(0, this, &QN_MainWindow::fitToForms); });
    int w = settings->value(QStringLiteral("/geometry/width"), 800).toInt();
    int h = settings->value(QStringLiteral("/geometry/height"), 600).toInt();
    if (w <= 0 || w >= W)
        w = W;
    if (h <= 0 || h >= H)
        h = H;
    resize(w, h);
    fitToForms();
}

void QN_MainWindow::updateCaption()
{
    const QString version = QStringLiteral(QN_PRODUCT_VERSION).section(QLatin1Char('.'), 0, 0);
    QString caption = QStringLiteral("%1 %2 %3").arg(QStringLiteral(QN_PRODUCT_NAME), QStringLiteral(QN_MAKER_LINE), version);
    if (!currentJobFile.isNull())
        caption += QStringLiteral(": %1").arg(QFileInfo(currentJobFile).completeBaseName());
    setWindowTitle(caption);
}

void QN_MainWindow::startControl()
{
    setState(0);
    show();
    controlThread->setInputPreviewWidget(leftPixmapLabel);
    controlThread->setFilterPreviewWidget(rightPixmapLabel);
    controlThread->setEventReceiver(this);
    controlThread->start();
    connect(leftPreviewWidget, &QN_PreviewWidget::display, controlThread, &QN_ControlThread::repaintInputPreview);
    connect(rightPreviewWidget, &QN_PreviewWidget::display, controlThread, &QN_ControlThread::repaintFilterPreview);
    // The wizard is offered once, at the first start, over the window.
    if (m_firstStart && wizard) {
        m_firstStart = false;
        wizard->show();
        wizard->raise();
        wizard->activateWindow();
    }
}

void QN_MainWindow::takeWizardChoices()
{
    if (!wizard->isNewJob()) {
        importJobFile(wizard->jobFileName());
        return;
    }
    const QString name = wizard->exportTypeName();
    const int index = exportTypeComboBox->findText(name, Qt::MatchExactly);
    if (index < 0)
        return;
    m_wizardChoices = {true, wizard->isInputFile(), wizard->isOutputFile(), wizard->isOutputBroadcast(),
                       wizard->isAudioEncoded(), wizard->isVideoEncoded()};
    exportTypeComboBox->setCurrentIndex(index);
    createNewJob(name, nullptr, nullptr, nullptr, nullptr);
}

void QN_MainWindow::applyWizardChoices()
{
    if (!m_wizardChoices.pending)
        return;
    const WizardChoices c = m_wizardChoices;
    m_wizardChoices.pending = false;
    // Made as the operator would make them, so that they reach the job
    // with one commit.
    inputOutputForm->inputIsFile(c.inputFile);
    inputOutputForm->hasFileOutput(c.fileOutput);
    inputOutputForm->hasBroadcastOutput(c.broadcastOutput);
    streamsForm->encodeAudioCheckBox->setChecked(c.audio);
    streamsForm->encodeVideoCheckBox->setChecked(c.video);
    commitJobEdits(true);
}

void QN_MainWindow::resetJob()
{
    exportTypeComboBox->setCurrentIndex(0);
    createNewJob(QString(), nullptr, nullptr, nullptr, nullptr);
}

QN_MainWindow::~QN_MainWindow()
{
    // Exit has stopped and deleted the thread; a window destroyed without
    // it (tests) must not leave the thread posting to it.
    delete batchProcessor;
    batchProcessor = nullptr;
    if (controlThread) {
        controlThread->setEventReceiver(nullptr);
        controlThread->stop();
        controlThread->wait();
        delete controlThread;
        controlThread = nullptr;
    }
    if (currentJob) {
        currentJob->Release();
        currentJob = nullptr;
    }
    delete splash;
}

void QN_MainWindow::fitToForms()
{
    if (!fitWindowToForms)
        return;
    // The central layout does not hold the window at its minimum (the
    // operator may make it small), so a window smaller than its forms need
    // squeezes the fields of the tabs to nothing. Grow it, within the
    // screen: the tabs get their whole pages where the screen has the room,
    // the previews up to half of what the tabs get.
    QScreen* screen = QApplication::primaryScreen();
    const QRect desk = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // The widgets of a tab page that was never shown do not count in its
    // size: each page is shown once (between two paints, without the
    // tab's signal) so that the first look at a tab does not grow the window.
    if (isVisible() && !tabPagesLaidOut) {
        tabPagesLaidOut = true;
        const QSignalBlocker quiet(configurationTabWidget);
        const int current = configurationTabWidget->currentIndex();
        for (int i = 0; i < configurationTabWidget->count(); ++i)
            configurationTabWidget->setCurrentIndex(i);
        configurationTabWidget->setCurrentIndex(current);
    }
    const int bars = (menuBar() ? menuBar()->sizeHint().height() : 0) + statusBar()->sizeHint().height();
    const int upperLeast = layout14->minimumSizeHint().height();
    const int lowerLeast = layout17->minimumSizeHint().height();
    const int lowerWanted = std::max(lowerLeast, layout17->sizeHint().height());
    const int upperWanted = std::max(upperLeast, lowerWanted / 2);
    const QSize central = centralWidget()->minimumSizeHint();
    const int chrome = std::max(0, central.height() - upperLeast - lowerLeast);  // margins and the handle
    const QSize wanted(central.width(), std::max(central.height(), chrome + upperWanted + lowerWanted) + bars);
    // The window manager's frame, once the window has one, stays on the
    // screen too.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    const QSize grown = size().expandedTo(wanted).boundedTo(desk.size() - frame);
    if (grown != size()) {
        resize(grown);
        if (centralWidget()->layout())
            centralWidget()->layout()->activate();
    }
    const QList<int> sizes = hSplitter->sizes();
    if (sizes.size() != 2)
        return;
    const int total = sizes[0] + sizes[1];
    // The previews keep up to a third of the height, and give way to the
    // tabs' least height down to their own.
    const int upperShare = std::max(upperLeast, std::min(layout14->sizeHint().height(), total / 3));
    const int lower = std::max(std::min(lowerLeast, total - upperLeast), std::min(lowerWanted, total - upperShare));
    if (lower != sizes[1])
        hSplitter->setSizes({total - lower, lower});
}
