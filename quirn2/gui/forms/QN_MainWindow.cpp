// The main window's form: widget tree, actions, menus, connections and
// texts. The behaviour lives in the QN_MainWindow*.cpp files beside it.
#include "QN_MainWindow.h"

#include "QN_ClipInfoForm.h"
#include "QN_ExportSettingsForm.h"
#include "QN_FiltersForm.h"
#include "QN_Images.h"
#include "QN_InputOutputForm.h"
#include "QN_StreamsForm.h"

#include "IQN_Job.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <qwt_thermo.h>

namespace {

// Builds a group box that only groups: flat, with no border, margin or padding. The name serves
// both as object name and as the id in the style rule, for example QGroupBox#groupBox5, so
// renaming the box later would bring the style's own frame back. The id also keeps the rule off
// group boxes nested inside, which is why each nested box gets its own.
QGroupBox* plainGroupBox(QWidget* parent, const char* name)
{
    auto* box = new QGroupBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFlat(true);
    box->setStyleSheet(QStringLiteral("QGroupBox#%1 { border: 0; margin: 0; padding: 0; }").arg(QLatin1String(name)));
    return box;
}

// Builds a push button of fixed size around a picture. A width above 0 is a wish in pixels, and 0
// means the picture's width plus 8. The wish yields to the picture plus 6 and to the style's
// minimum: a 16 pixel picture with width 20 gives at least 22, and with width 0 at least 24.
QPushButton* pictureButton(QWidget* parent, const char* name, const char* picture, int width)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    // A null pixmap measures 0 by 0, so the size computed below then rests on the small paddings
    // and on the style's minimum.
    const QPixmap pixmap = QN_ImageFromName(QString::fromLatin1(picture));
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
    const int w = width > 0 ? width : pixmap.width() + 8;
    // Never less than the style needs around the picture.
    const QSize least = button->minimumSizeHint();
    // The minimum hint depends on the icon and its size, so both must be set before it is read.
    // The size is fixed because the layout would otherwise be free to stretch the button.
    button->setFixedSize(std::max({w, pixmap.width() + 6, least.width()}),
                         std::max(pixmap.height() + 10, least.height()));
    return button;
}

// Makes a meter at most 10 pixels wide, so that the meters beside a preview leave nearly all the
// width to the frame.
QwtThermo* levelMeter(QWidget* parent, const char* name)
{
    auto* thermo = new QwtThermo(parent);
    thermo->setObjectName(QString::fromLatin1(name));
    thermo->setMaximumWidth(10);
    return thermo;
}

}  // namespace

// Puts the window together in an order that matters. The menus take the actions, and
// languageChange writes to widgets, actions and menus alike, so it needs all three steps before
// it. connectForm follows the texts, so the signals it wires cannot reach their slots while the
// form is being filled. init comes last and finds the form complete.
QN_MainWindow::QN_MainWindow(QWidget* parent, const char* name, Qt::WindowFlags fl, IQN_Engine* testEngine)
    : QMainWindow(parent, fl), appFont(QApplication::font()), m_testEngine(testEngine)
{
    // The first call to statusBar creates the bar, so the result is not needed here.
    statusBar();
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("QN_MainWindow"));
    setMinimumSize(511, 429);
    buildForm();
    createActions();
    createMenus();
    languageChange();
    // Taken after languageChange because the hint depends on the texts. expandedTo picks the
    // larger value in each direction: a hint of 950 by 600 opens the window at 950 by 680.
    resize(QSize(900, 680).expandedTo(minimumSizeHint()));
    connectForm();
    // Each call places its second widget right after its first, so the chain has to be written
    // from front to back. A new control belongs between two neighbours, with both pairs adjusted.
    setTabOrder(leftPreviewComboBox, rightPreviewComboBox);
    setTabOrder(rightPreviewComboBox, encodePushButton);
    setTabOrder(encodePushButton, stopPushButton);
    setTabOrder(stopPushButton, exportTypeComboBox);
    setTabOrder(exportTypeComboBox, configurationTabWidget);
    setTabOrder(configurationTabWidget, toStartPushButton);
    setTabOrder(toStartPushButton, prevFramePushButton);
    setTabOrder(prevFramePushButton, nextFramePushButton);
    setTabOrder(nextFramePushButton, toEndPushButton);
    setTabOrder(toEndPushButton, markInPushButton);
    setTabOrder(markInPushButton, markOutPushButton);
    setTabOrder(markOutPushButton, seekSlider);
    setTabOrder(seekSlider, statusTextBrowser);
    init();
}

// Creates the widget tree from the outside in. Each widget gets a parent that deletes it, so the
// member pointers do not own anything. A splitter takes in a child widget as soon as it is created
// with the splitter as parent, so the order of creation decides the order of the panes.
void QN_MainWindow::buildForm()
{
    qt_central_widget = new QWidget(this);
    qt_central_widget->setObjectName(QStringLiteral("qt_central_widget"));
    setCentralWidget(qt_central_widget);
    QN_MainWindowLayout = new QVBoxLayout(qt_central_widget);
    QN_MainWindowLayout->setObjectName(QStringLiteral("QN_MainWindowLayout"));
    // The layout sets no minimum or maximum size on the central widget; the window's own limit
    // comes from the constructor.
    QN_MainWindowLayout->setSizeConstraint(QLayout::SetNoConstraint);

    // The orientation is the direction in which the panes are stacked: this splitter puts them one
    // above the other and has a horizontal handle, while vSplitter puts them side by side.
    hSplitter = new QSplitter(Qt::Vertical, qt_central_widget);
    hSplitter->setObjectName(QStringLiteral("hSplitter"));
    QN_MainWindowLayout->addWidget(hSplitter);

    layout14 = new QWidget(hSplitter);
    auto* upper = new QVBoxLayout(layout14);
    upper->setContentsMargins(0, 0, 0, 0);
    vSplitter = new QSplitter(Qt::Horizontal, layout14);
    vSplitter->setObjectName(QStringLiteral("vSplitter"));
    vSplitter->setOpaqueResize(true);
    upper->addWidget(vSplitter);
    // Both columns must exist before buildPreviewPane runs, since it picks its parent from these
    // two members. The first one created stands on the left.
    layout47 = new QWidget(vSplitter);
    layout48 = new QWidget(vSplitter);
    buildPreviewPane(true);
    buildPreviewPane(false);

    line11 = new QFrame(layout14);
    line11->setObjectName(QStringLiteral("line11"));
    line11->setFrameShape(QFrame::HLine);
    line11->setFrameShadow(QFrame::Sunken);
    upper->addWidget(line11);
    // The row goes into the same layout as the previews and the line, below both, so it stays in
    // the upper pane when the user drags hSplitter.
    buildTransport(upper);

    layout17 = new QWidget(hSplitter);
    buildLowerPane();
}

// Builds one preview column, the left or the right, from the same code: a centred header, then the
// pane, the group inside it, and the frame with two meters inside that. Everything is made through
// local pointers and stored in that side's members at the end, so a change to the structure
// applies to both sides.
void QN_MainWindow::buildPreviewPane(bool left)
{
    QWidget* column = left ? layout47 : layout48;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    // The header has no parent until addLayout below hands it to the column's layout. Its widgets
    // are created with the column as parent, so they are in the right place already.
    auto* header = new QHBoxLayout;
    auto* combo = new QComboBox(column);
    combo->setObjectName(left ? QStringLiteral("leftPreviewComboBox") : QStringLiteral("rightPreviewComboBox"));
    combo->setEditable(false);
    auto* sizeLabel = new QLabel(column);
    sizeLabel->setObjectName(left ? QStringLiteral("inputPreviewTextLabel") : QStringLiteral("filterPreviewTextLabel"));
    header->addStretch();
    header->addWidget(combo);
    header->addWidget(sizeLabel);
    header->addStretch();
    columnLayout->addLayout(header);

    QGroupBox* pane = plainGroupBox(column, left ? "leftPreviewPane" : "rightPreviewPane");
    auto* paneLayout = new QHBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    QGroupBox* group = plainGroupBox(pane, left ? "leftPreviewGroupBox" : "rightPreviewGroupBox");
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(group);
    frame->setObjectName(left ? QStringLiteral("leftPreviewFrame") : QStringLiteral("rightPreviewFrame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Plain);
    // The expanding policy lets the frame take the width that the narrow meters leave over.
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* frameLayout = new QHBoxLayout(frame);
    frameLayout->setObjectName(left ? QStringLiteral("leftPreviewFrameLayout") : QStringLiteral("rightPreviewFrameLayout"));
    frameLayout->setContentsMargins(0, 0, 0, 0);
    auto* placeholder = new QLabel(frame);
    placeholder->setObjectName(left ? QStringLiteral("leftPixmapLabel") : QStringLiteral("rightPixmapLabel"));
    placeholder->setMaximumSize(50, 50);
    frameLayout->addWidget(placeholder);
    groupLayout->addWidget(frame);
    QwtThermo* leftMeter = levelMeter(group, left ? "leftPreviewLeftThermo" : "rightPreviewLeftThermo");
    QwtThermo* rightMeter = levelMeter(group, left ? "leftPreviewRightThermo" : "rightPreviewRightThermo");
    // Both meters follow the frame in the layout, so they stand next to each other on the same
    // side of it, not one on each side.
    groupLayout->addWidget(leftMeter);
    groupLayout->addWidget(rightMeter);
    paneLayout->addWidget(group);
    // The stretch of 1 gives spare height to the pane, while the header keeps its natural height.
    columnLayout->addWidget(pane, 1);

    // Each pointer has to be stored for both sides, because languageChange and connectForm use
    // them without a check. The size labels do not follow the left and right naming: the left one
    // is inputPreviewTextLabel, the right one filterPreviewTextLabel.
    if (left) {
        leftPreviewComboBox = combo;
        inputPreviewTextLabel = sizeLabel;
        leftPreviewPane = pane;
        leftPreviewGroupBox = group;
        leftPreviewFrame = frame;
        leftPreviewFrameLayout = frameLayout;
        leftPixmapLabel = placeholder;
        leftPreviewLeftThermo = leftMeter;
        leftPreviewRightThermo = rightMeter;
    } else {
        rightPreviewComboBox = combo;
        filterPreviewTextLabel = sizeLabel;
        rightPreviewPane = pane;
        rightPreviewGroupBox = group;
        rightPreviewFrame = frame;
        rightPreviewFrameLayout = frameLayout;
        rightPixmapLabel = placeholder;
        rightPreviewLeftThermo = leftMeter;
        rightPreviewRightThermo = rightMeter;
    }
}

// Builds the row under the previews. A stack holds two pages that share the same place: the seek
// controls, and the progress bar with its time labels. The encode and stop buttons stand outside
// the stack, so they stay visible whichever page is shown.
void QN_MainWindow::buildTransport(QVBoxLayout* upper)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    seekWidgetStack = new QStackedWidget(layout14);
    seekWidgetStack->setObjectName(QStringLiteral("seekWidgetStack"));
    stoppedStackPage = new QWidget(seekWidgetStack);
    stoppedStackPage->setObjectName(QStringLiteral("stoppedStackPage"));
    auto* stopped = new QHBoxLayout(stoppedStackPage);
    stopped->setContentsMargins(0, 0, 0, 0);
    // Width 0 makes this button follow its picture, while the others ask for 20 pixels and grow
    // only if the picture or the style needs more.
    toStartPushButton = pictureButton(stoppedStackPage, "toStartPushButton", "ToStart.png", 0);
    prevFramePushButton = pictureButton(stoppedStackPage, "prevFramePushButton", "PrevFrame.png", 20);
    // While the button is held down, clicked is emitted again and again, so prevFrame runs once
    // for each repeat. The next frame button works the same way.
    prevFramePushButton->setAutoRepeat(true);
    nextFramePushButton = pictureButton(stoppedStackPage, "nextFramePushButton", "NextFrame.png", 20);
    nextFramePushButton->setAutoRepeat(true);
    toEndPushButton = pictureButton(stoppedStackPage, "toEndPushButton", "ToEnd.png", 20);
    markInPushButton = pictureButton(stoppedStackPage, "markInPushButton", "MarkIn.png", 20);
    markOutPushButton = pictureButton(stoppedStackPage, "markOutPushButton", "MarkOut.png", 20);
    seekSlider = new QSlider(Qt::Horizontal, stoppedStackPage);
    seekSlider->setObjectName(QStringLiteral("seekSlider"));
    // The slider counts in fixed steps from 0 to 10000, not in frames, so a value has to be scaled
    // to the clip. A page step of 500 is a twentieth of the range: 20 of them cross it from end to
    // end.
    seekSlider->setRange(0, 10000);
    seekSlider->setPageStep(500);
    seekSlider->setTickPosition(QSlider::NoTicks);
    seekSlider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    positionTextLabel = new QLabel(stoppedStackPage);
    positionTextLabel->setObjectName(QStringLiteral("positionTextLabel"));
    stopped->addWidget(toStartPushButton);
    stopped->addWidget(prevFramePushButton);
    stopped->addWidget(nextFramePushButton);
    stopped->addWidget(toEndPushButton);
    stopped->addSpacing(10);
    stopped->addWidget(markInPushButton);
    stopped->addWidget(markOutPushButton);
    stopped->addWidget(seekSlider, 1);
    stopped->addWidget(positionTextLabel);
    startedStackPage = new QWidget(seekWidgetStack);
    startedStackPage->setObjectName(QStringLiteral("startedStackPage"));
    auto* started = new QHBoxLayout(startedStackPage);
    started->setContentsMargins(0, 0, 0, 0);
    progressBar = new QProgressBar(startedStackPage);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    etaTextLabel = new QLabel(startedStackPage);
    etaTextLabel->setObjectName(QStringLiteral("etaTextLabel"));
    // Created after the label that shows the value, because setBuddy needs that one, but added to
    // the layout before it.
    etaCaptionLabel = new QLabel(startedStackPage);
    etaCaptionLabel->setObjectName(QStringLiteral("etaCaptionLabel"));
    etaCaptionLabel->setBuddy(etaTextLabel);
    started->addWidget(progressBar, 1);
    started->addWidget(etaCaptionLabel);
    started->addWidget(etaTextLabel);
    // Having the stack as parent does not make a widget a page; inserting it does. The indexes are
    // part of the contract: 0 is the page with the seek controls and 1 the page with the progress
    // bar.
    seekWidgetStack->insertWidget(0, stoppedStackPage);
    seekWidgetStack->insertWidget(1, startedStackPage);
    seekWidgetStack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The stretches at both ends of the row have factor 0, so the stack with its factor of 4 takes
    // the spare width and the two buttons keep theirs.
    row->addWidget(seekWidgetStack, 4);
    encodePushButton = new QPushButton(layout14);
    encodePushButton->setObjectName(QStringLiteral("encodePushButton"));
    encodePushButton->setMinimumWidth(50);
    stopPushButton = new QPushButton(layout14);
    stopPushButton->setObjectName(QStringLiteral("stopPushButton"));
    row->addWidget(encodePushButton);
    row->addWidget(stopPushButton);
    row->addStretch();
    upper->addLayout(row);
}

// Fills the lower pane: a row of limited height with the export type and the messages, and below
// it the tabs, which take the remaining height. layout17 must exist. The tabs are added without
// titles, which languageChange fills in.
void QN_MainWindow::buildLowerPane()
{
    auto* lower = new QVBoxLayout(layout17);
    lower->setContentsMargins(0, 0, 0, 0);
    groupBox5 = plainGroupBox(layout17, "groupBox5");
    auto* row = new QHBoxLayout(groupBox5);
    row->setContentsMargins(0, 0, 0, 0);
    textLabel1 = new QLabel(groupBox5);
    textLabel1->setObjectName(QStringLiteral("textLabel1"));
    exportTypeComboBox = new QComboBox(groupBox5);
    exportTypeComboBox->setObjectName(QStringLiteral("exportTypeComboBox"));
    exportTypeComboBox->setEditable(false);
    exportTypeComboBox->setMinimumWidth(160);
    statusTextBrowser = new QTextBrowser(groupBox5);
    statusTextBrowser->setObjectName(QStringLiteral("statusTextBrowser"));
    // font() gives read-only access, so a copy is changed and set again; the family and style stay
    // as they were.
    QFont small = statusTextBrowser->font();
    small.setPointSize(10);
    statusTextBrowser->setFont(small);
    // The messages take focus by a mouse click only. Tab passes over them, even though the
    // constructor puts them at the end of the tab chain.
    statusTextBrowser->setFocusPolicy(Qt::ClickFocus);
    statusTextBrowser->setFrameShape(QFrame::NoFrame);
    statusTextBrowser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The row stays 40 pixels high, so that the tabs below keep their room
    // on a small screen: the messages wrap (no sideways scrolling) and the
    // scroll bar is a slim one without arrow buttons, which fits that
    // height; the run's warnings come first in the text.
    statusTextBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statusTextBrowser->setLineWrapMode(QTextEdit::WidgetWidth);
    // The minimum size hint counts the height of the horizontal bar even when its policy hides it,
    // so the bar is also styled to 0 pixels.
    statusTextBrowser->horizontalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:horizontal { height: 0px; }"));
    statusTextBrowser->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 10px; margin: 0px; }"
        " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        " QScrollBar::handle:vertical { min-height: 8px; background: palette(mid); }"));
    // Read after the scroll bar styles, since the hint depends on them. The 40 is a floor: a hint
    // of 36 gives 40, a hint of 72 gives 72. The same value is the minimum of the browser and the
    // maximum of the box around it, which pins the height of the row.
    const int messageHeight = std::max(40, statusTextBrowser->minimumSizeHint().height());
    statusTextBrowser->setMinimumHeight(messageHeight);
    groupBox5->setMaximumHeight(messageHeight);
    row->addWidget(textLabel1);
    row->addWidget(exportTypeComboBox);
    // Keeps a fixed gap of 180 pixels between the export type and the messages, and its height of
    // 40 holds the row open. The layout takes ownership of the spacer.
    row->addSpacerItem(new QSpacerItem(180, 40, QSizePolicy::Fixed, QSizePolicy::Minimum));
    row->addWidget(statusTextBrowser, 1);
    lower->addWidget(groupBox5);

    configurationTabWidget = new QTabWidget(layout17);
    configurationTabWidget->setObjectName(QStringLiteral("configurationTabWidget"));
    configurationTabWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The row above has no stretch, so extra height goes to the tabs.
    lower->addWidget(configurationTabWidget, 1);

    inputOutputPage = new QWidget(configurationTabWidget);
    inputOutputPage->setObjectName(QStringLiteral("inputOutputPage"));
    inputOutputPageLayout = new QVBoxLayout(inputOutputPage);
    inputOutputPageLayout->setObjectName(QStringLiteral("inputOutputPageLayout"));
    inputOutputForm = new QN_InputOutputForm(inputOutputPage, "inputOutputForm");
    inputOutputPageLayout->addWidget(inputOutputForm);
    // The order of the addTab calls is the order of the tabs. The title is empty because
    // languageChange finds the page with indexOf and sets it there, so a new page needs a line in
    // that method too.
    configurationTabWidget->addTab(inputOutputPage, QString());

    streamsPage = new QWidget(configurationTabWidget);
    streamsPage->setObjectName(QStringLiteral("streamsPage"));
    streamsPageLayout = new QVBoxLayout(streamsPage);
    streamsPageLayout->setObjectName(QStringLiteral("streamsPageLayout"));
    streamsForm = new QN_StreamsForm(streamsPage, "streamsForm");
    streamsPageLayout->addWidget(streamsForm);
    configurationTabWidget->addTab(streamsPage, QString());

    // This page gets only an empty layout here, kept in filtersPageLayout; unlike the other pages,
    // it has no form at this point.
    filtersPage = new QWidget(configurationTabWidget);
    filtersPage->setObjectName(QStringLiteral("filtersPage"));
    filtersPageLayout = new QVBoxLayout(filtersPage);
    filtersPageLayout->setObjectName(QStringLiteral("filtersPageLayout"));
    configurationTabWidget->addTab(filtersPage, QString());

    exportAndMetadataPage = new QWidget(configurationTabWidget);
    exportAndMetadataPage->setObjectName(QStringLiteral("exportAndMetadataPage"));
    exportAndMetadataPageLayout = new QHBoxLayout(exportAndMetadataPage);
    exportAndMetadataPageLayout->setObjectName(QStringLiteral("exportAndMetadataPageLayout"));
    // Both columns are joined to the page's layout further down. The forms already have the page
    // as parent, and the stretch under each of them keeps it at the top.
    auto* leftColumn = new QVBoxLayout;
    exportSettingsForm = new QN_ExportSettingsForm(exportAndMetadataPage, "exportSettingsForm");
    leftColumn->addWidget(exportSettingsForm);
    leftColumn->addStretch();
    line13 = new QFrame(exportAndMetadataPage);
    line13->setObjectName(QStringLiteral("line13"));
    line13->setFrameShape(QFrame::VLine);
    line13->setFrameShadow(QFrame::Sunken);
    auto* rightColumn = new QVBoxLayout;
    clipInfoForm = new QN_ClipInfoForm(exportAndMetadataPage, "clipInfoForm");
    rightColumn->addWidget(clipInfoForm);
    rightColumn->addStretch();
    exportAndMetadataPageLayout->addLayout(leftColumn);
    exportAndMetadataPageLayout->addWidget(line13);
    exportAndMetadataPageLayout->addLayout(rightColumn);
    configurationTabWidget->addTab(exportAndMetadataPage, QString());
}

// Creates the actions with their object names and slots, but without texts or shortcuts, which
// come from the table in languageChange. An action added here needs a row in that table, or it
// stays without both.
void QN_MainWindow::createActions()
{
    // Accepts only slots that take and return nothing. With a null slot the action is left
    // unconnected, and the caller may connect it in another way.
    auto make = [this](const char* name, void (QN_MainWindow::*slot)()) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        if (slot)
            connect(action, &QAction::triggered, this, slot);
        // An action in no menu still answers its shortcut.
        addAction(action);
        return action;
    };
    fileNewAction = make("fileNewAction", &QN_MainWindow::fileNew);
    fileImportAction = make("fileImportAction", &QN_MainWindow::fileImport);
    fileSaveAction = make("fileSaveAction", nullptr);
    // The lambda calls fileSave without arguments, so the checked flag that triggered carries does
    // not end up as a parameter. fileSaveAs is wired the same way.
    connect(fileSaveAction, &QAction::triggered, this, [this] { fileSave(); });
    fileSaveAsAction = make("fileSaveAsAction", nullptr);
    connect(fileSaveAsAction, &QAction::triggered, this, [this] { fileSaveAs(); });
    fileRevertAction = make("fileRevertAction", &QN_MainWindow::fileRevert);
    fileExitAction = make("fileExitAction", &QN_MainWindow::fileExit);
    editPrefsAction = make("editPrefsAction", &QN_MainWindow::editPrefs);
    helpAction = make("helpAction", &QN_MainWindow::helpContents);
    helpAboutAction = make("helpAboutAction", &QN_MainWindow::helpAbout);
    fileBatchModeAction = make("fileBatchModeAction", &QN_MainWindow::modeBatch);
    fileCloseJobAction = make("fileCloseJobAction", &QN_MainWindow::fileClose);
    fileOpenInputFileAction = make("fileOpenInputFileAction", &QN_MainWindow::fileOpenInputFile);
    editUndoAction = make("editUndoAction", &QN_MainWindow::editUndo);
    editCutAction = make("editCutAction", &QN_MainWindow::editCut);
    editCopyAction = make("editCopyAction", &QN_MainWindow::editCopy);
    editPasteAction = make("editPasteAction", &QN_MainWindow::editPaste);
    modeMain_InterfaceAction = make("modeMain_InterfaceAction", nullptr);
    // This entry stands for the window that is already open, so it has no slot. Being disabled, it
    // appears grey in the mode menu and its shortcut does not fire.
    modeMain_InterfaceAction->setEnabled(false);
}

// Arranges the existing actions in four menus and must therefore run after createActions. The
// window owns the menus and the actions, and the menus merely refer to the latter. Titles are left
// to languageChange.
void QN_MainWindow::createMenus()
{
    MenuBar = menuBar();
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    fileMenu = new QMenu(this);
    fileMenu->setObjectName(QStringLiteral("fileMenu"));
    fileMenu->addAction(fileNewAction);
    fileMenu->addAction(fileImportAction);
    fileMenu->addAction(fileSaveAsAction);
    fileMenu->addAction(fileRevertAction);
    fileMenu->addSeparator();
    fileMenu->addAction(fileOpenInputFileAction);
    fileMenu->addSeparator();
    fileMenu->addAction(fileExitAction);
    fileMenu->addSeparator();
    editMenu = new QMenu(this);
    editMenu->setObjectName(QStringLiteral("editMenu"));
    editMenu->addAction(editUndoAction);
    editMenu->addSeparator();
    editMenu->addAction(editCutAction);
    editMenu->addAction(editCopyAction);
    editMenu->addAction(editPasteAction);
    editMenu->addSeparator();
    editMenu->addAction(editPrefsAction);
    modeMenu = new QMenu(this);
    modeMenu->setObjectName(QStringLiteral("modeMenu"));
    modeMenu->addAction(modeMain_InterfaceAction);
    modeMenu->addAction(fileBatchModeAction);
    helpMenu = new QMenu(this);
    helpMenu->setObjectName(QStringLiteral("helpMenu"));
    helpMenu->addAction(helpAction);
    helpMenu->addSeparator();
    helpMenu->addAction(helpAboutAction);
    MenuBar->addMenu(fileMenu);
    MenuBar->addMenu(editMenu);
    MenuBar->addMenu(modeMenu);
    MenuBar->addMenu(helpMenu);
}

// Connects the controls and the embedded forms to the window's slots. The forms report edits in
// two ways, which must stay apart: valueChanged leads to visibleJobEdit and nonVisibleValueChanged
// to nonVisibleJobEdit. The menu actions are not wired here, as createActions has done that.
void QN_MainWindow::connectForm()
{
    connect(encodePushButton, &QPushButton::clicked, this, &QN_MainWindow::startEncoding);
    connect(stopPushButton, &QPushButton::clicked, this, &QN_MainWindow::stopEncoding);
    // valueChanged also fires when code moves the slider, not just the user, so a setValue that
    // must not start a seek has to block the slider's signals.
    connect(seekSlider, &QSlider::valueChanged, this, &QN_MainWindow::seekTo);
    // activated fires only on a choice by the user, so filling the box or setting its index from
    // code does not call the slot. The slot receives the index, whose meaning is the order of the
    // items in languageChange: on the left 1 is the filtered input, on the right it is 0.
    connect(leftPreviewComboBox, QOverload<int>::of(&QComboBox::activated), this, &QN_MainWindow::leftPreviewSelected);
    connect(rightPreviewComboBox, QOverload<int>::of(&QComboBox::activated), this, &QN_MainWindow::rightPreviewSelected);
    connect(toStartPushButton, &QPushButton::clicked, this, &QN_MainWindow::gotoStreamStart);
    connect(toEndPushButton, &QPushButton::clicked, this, &QN_MainWindow::gotoStreamEnd);
    connect(prevFramePushButton, &QPushButton::clicked, this, &QN_MainWindow::prevFrame);
    connect(nextFramePushButton, &QPushButton::clicked, this, &QN_MainWindow::nextFrame);
    connect(markInPushButton, &QPushButton::clicked, this, &QN_MainWindow::markEncodingStart);
    connect(markOutPushButton, &QPushButton::clicked, this, &QN_MainWindow::markEncodingEnd);
    // This slot gets the text of the chosen entry instead of its index.
    connect(exportTypeComboBox, &QComboBox::textActivated, this, &QN_MainWindow::exportTypeSelected);
    connect(inputOutputForm, &QN_InputOutputForm::valueChanged, this, &QN_MainWindow::visibleJobEdit);
    connect(inputOutputForm, &QN_InputOutputForm::videoDialogSelected, this, &QN_MainWindow::videoDialogSelected);
    connect(inputOutputForm, &QN_InputOutputForm::audioDialogSelected, this, &QN_MainWindow::audioDialogSelected);
    connect(inputOutputForm, &QN_InputOutputForm::nonVisibleValueChanged, this, &QN_MainWindow::nonVisibleJobEdit);
    connect(clipInfoForm, &QN_ClipInfoForm::nonVisibleValueChanged, this, &QN_MainWindow::nonVisibleJobEdit);
    connect(clipInfoForm, &QN_ClipInfoForm::valueChanged, this, &QN_MainWindow::visibleJobEdit);
    connect(streamsForm, &QN_StreamsForm::valueChanged, this, &QN_MainWindow::visibleJobEdit);
    connect(streamsForm, &QN_StreamsForm::nonVisibleValueChanged, this, &QN_MainWindow::nonVisibleJobEdit);
    connect(streamsForm, &QN_StreamsForm::jobAudiencesChanged, this, &QN_MainWindow::jobAudiencesChanged);
    connect(exportSettingsForm, &QN_ExportSettingsForm::nonVisibleValueChanged, this, &QN_MainWindow::nonVisibleJobEdit);
}

// Sets the visible texts, and resets state along the way: both preview boxes return to their first
// entry, the size, position and time labels get their starting values, and the messages are
// cleared. Whoever calls it again after construction has to restore these. Widgets, actions and
// menus must all exist.
void QN_MainWindow::languageChange()
{
    setWindowTitle(tr("Quenmark 11"));
    // Clearing first prevents duplicate entries on a repeated call. The order of the items is
    // fixed by the slots that receive their index.
    leftPreviewComboBox->clear();
    leftPreviewComboBox->addItem(tr("Input"));
    leftPreviewComboBox->addItem(tr("Filtered Input"));
    leftPreviewComboBox->addItem(tr("No Preview"));
    rightPreviewComboBox->clear();
    rightPreviewComboBox->addItem(tr("Filtered Input"));
    rightPreviewComboBox->addItem(tr("No Preview"));
    inputPreviewTextLabel->setText(tr("320 x 240"));
    filterPreviewTextLabel->setText(tr("320 x 240"));
    for (QGroupBox* box : {leftPreviewPane, leftPreviewGroupBox, rightPreviewPane, rightPreviewGroupBox, groupBox5})
        box->setTitle(QString());
    for (QPushButton* button : {toStartPushButton, prevFramePushButton, nextFramePushButton, toEndPushButton,
                                markInPushButton, markOutPushButton})
        button->setText(QString());
    toStartPushButton->setToolTip(tr("Go To Start"));
    toEndPushButton->setToolTip(tr("Go To End"));
    markInPushButton->setToolTip(tr("Set In Marker"));
    markOutPushButton->setToolTip(tr("Set Out Marker"));
    // Must come after the loop that empties the button texts, because setText on a button replaces
    // its shortcut with the one found in the text, and an empty text leaves none.
    prevFramePushButton->setShortcut(QKeySequence(tr("Ctrl+Left")));
    nextFramePushButton->setShortcut(QKeySequence(tr("Ctrl+Right")));
    positionTextLabel->setText(tr("0"));
    etaTextLabel->setText(tr("0"));
    // The caption is chosen from isFileInput as it is at this moment; a later change of the flag
    // does not update the label by itself.
    etaCaptionLabel->setText(isFileInput ? tr("Time left:") : tr("Time spent:"));
    encodePushButton->setText(tr("Encode"));
    stopPushButton->setText(tr("Stop"));
    textLabel1->setText(tr("Export Type :"));
    statusTextBrowser->setText(QString());
    configurationTabWidget->setTabText(configurationTabWidget->indexOf(inputOutputPage), tr("Input/Output"));
    configurationTabWidget->setTabText(configurationTabWidget->indexOf(streamsPage), tr("Audio/Video Streams"));
    configurationTabWidget->setTabText(configurationTabWidget->indexOf(filtersPage), tr("Filters"));
    // The doubled ampersand shows as a single one; a single ampersand would mark the next
    // character as a keyboard mnemonic.
    configurationTabWidget->setTabText(configurationTabWidget->indexOf(exportAndMetadataPage),
                                       tr("Export Settings && Metadata"));

    // One row per action. The strings are untranslated literals, and a null shortcut means that
    // the action has none.
    struct ActionText {
        QAction* action;
        const char* text;
        const char* menuText;
        const char* shortcut;
    };
    // QT_TR_NOOP only marks the strings for the translation tools; the tr calls in the loop below
    // look them up. The rows copy the action pointers on each call, so createActions must have run
    // before.
    const ActionText texts[] = {
        {fileNewAction, QT_TR_NOOP("New Job"), QT_TR_NOOP("&New Job"), QT_TR_NOOP("Ctrl+N")},
        {fileImportAction, QT_TR_NOOP("Import Job..."), QT_TR_NOOP("&Import Job..."), QT_TR_NOOP("Ctrl+I")},
        {fileSaveAction, QT_TR_NOOP("Save Job"), QT_TR_NOOP("&Save Job"), QT_TR_NOOP("Ctrl+S")},
        {fileSaveAsAction, QT_TR_NOOP("Export Job"), QT_TR_NOOP("Export &Job..."), QT_TR_NOOP("Ctrl+E")},
        {fileRevertAction, QT_TR_NOOP("Revert"), QT_TR_NOOP("&Revert"), nullptr},
        {fileExitAction, QT_TR_NOOP("Exit"), QT_TR_NOOP("E&xit"), QT_TR_NOOP("Ctrl+Q")},
        {editPrefsAction, QT_TR_NOOP("Preferences"), QT_TR_NOOP("P&references..."), nullptr},
        {helpAction, QT_TR_NOOP("Help"), QT_TR_NOOP("&Help..."), QT_TR_NOOP("Ctrl+H")},
        {helpAboutAction, QT_TR_NOOP("About..."), QT_TR_NOOP("&About..."), nullptr},
        {fileBatchModeAction, QT_TR_NOOP("Batch Encoder"), QT_TR_NOOP("&Batch Encoder"), QT_TR_NOOP("Ctrl+B")},
        {fileCloseJobAction, QT_TR_NOOP("Close Job"), QT_TR_NOOP("&Close Job"), QT_TR_NOOP("Ctrl+W")},
        {fileOpenInputFileAction, QT_TR_NOOP("Open Input File..."), QT_TR_NOOP("Open &Input File..."),
         QT_TR_NOOP("Ctrl+O")},
        {editUndoAction, QT_TR_NOOP("Undo"), QT_TR_NOOP("&Undo"), QT_TR_NOOP("Ctrl+Z")},
        {editCutAction, QT_TR_NOOP("Cut"), QT_TR_NOOP("Cu&t"), QT_TR_NOOP("Ctrl+X")},
        {editCopyAction, QT_TR_NOOP("Copy"), QT_TR_NOOP("&Copy"), QT_TR_NOOP("Ctrl+C")},
        {editPasteAction, QT_TR_NOOP("Paste"), QT_TR_NOOP("&Paste"), QT_TR_NOOP("Ctrl+V")},
        {modeMain_InterfaceAction, QT_TR_NOOP("Main Interface"), QT_TR_NOOP("Main &Interface"), QT_TR_NOOP("Ctrl+M")},
    };
    for (const ActionText& t : texts) {
        // The menu shows the menu text; the plain text stays the tool tip.
        t.action->setText(tr(t.menuText));
        // Set explicitly, since Qt would otherwise derive both from the menu text. For
        // fileSaveAsAction the menu reads "Export &Job..." and the tool tip "Export Job".
        t.action->setIconText(tr(t.text));
        t.action->setToolTip(tr(t.text));
        // Shortcuts go through tr as well, so a translation can assign other keys. An empty
        // sequence removes a shortcut set earlier.
        t.action->setShortcut(t.shortcut ? QKeySequence(tr(t.shortcut)) : QKeySequence());
    }
    fileMenu->setTitle(tr("&File"));
    editMenu->setTitle(tr("&Edit"));
    modeMenu->setTitle(tr("&Mode"));
    helpMenu->setTitle(tr("&Help"));
}
