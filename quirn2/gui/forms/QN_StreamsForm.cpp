#include "QN_StreamsForm.h"

#include "CFK_Properties.h"
#include "IFK_Properties.h"
#include "IQN_Job.h"
#include "OS_Log.h"
#include "QN_BexaMediaSinkEncoder.h"
#include "QN_ExeDirectory.h"
#include "QN_FormSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString stringOf(IFK_Properties* bag, const char* key)
{
    const char* text = nullptr;
    return bag->getString(key, &text) && text ? QString::fromUtf8(text) : QString();
}

QString gText(double v)
{
    return QString::number(v, 'g', 6);
}

// The rename editor of a list: the renaming flag lives exactly as long as
// the editor, and leaving the editor without Return cancels the rename.
class RenameDelegate : public QStyledItemDelegate
{
public:
    explicit RenameDelegate(QN_ListView* view) : QStyledItemDelegate(view), m_view(view) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (auto* item = dynamic_cast<QN_AudienceItem*>(m_view->itemAt(index)))
            item->rememberOldName();
        m_view->setRenaming(true);
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        m_view->setRenaming(false);
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        QStyledItemDelegate::setModelData(editor, model, index);
        QTreeWidgetItem* item = m_view->itemAt(index);
        const QString text = index.data().toString();
        emit m_view->itemRenamed(item, index.column(), text);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::FocusOut) {
            auto* editor = qobject_cast<QWidget*>(object);
            // The editor's own context menu, or a child of the editor, takes
            // the focus without leaving the rename.
            const bool stays = static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason ||
                               (editor && editor->isAncestorOf(QApplication::focusWidget())) ||
                               (editor && QApplication::focusWidget() == editor);
            if (!editor || stays)
                return false;  // never the base class's commit on focus-out
            m_view->setRenaming(false);
            emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
            return true;
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    QN_ListView* m_view;
};

}  // namespace

// The form's images live in the static library's resources, which are not
// registered by themselves.
static void initFormResources()
{
    Q_INIT_RESOURCE(forms);
}

QN_ListView::QN_ListView(QWidget* parent, const char* name) : QTreeWidget(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setItemDelegate(new RenameDelegate(this));
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(true);
    sortByColumn(1, Qt::AscendingOrder);
    header()->setSortIndicatorShown(true);
}

QSize QN_ListView::sizeHint() const
{
    QSize hint = QTreeWidget::sizeHint();
    hint.setHeight(std::max(minimumSizeHint().height(), header()->sizeHint().height() + 5 * fontMetrics().height() +
                                                            2 * frameWidth()));
    return hint;
}

void QN_ListView::startRename(QTreeWidgetItem* item)
{
    if (!item)
        return;
    if (state() != EditingState) {
        editItem(item, 0);
        return;
    }
    // Called while the view commits the open editor (a refused name): the
    // view opens no second editor until that one is closed, which happens
    // right after the commit.
    QMetaObject::invokeMethod(
        this,
        [this, item] {
            if (indexOfTopLevelItem(item) >= 0)
                editItem(item, 0);
        },
        Qt::QueuedConnection);
}

QN_AudienceItem::QN_AudienceItem(QN_ListView* view, const QString& name, const QString& bitRate) : QTreeWidgetItem(view)
{
    setText(0, name);
    setText(1, bitRate);
}

QN_AudienceItem::QN_AudienceItem(QN_ListView* view, QTreeWidgetItem* after, const QString& name, const QString& bitRate)
    : QTreeWidgetItem(view, after)
{
    setText(0, name);
    setText(1, bitRate);
}

bool QN_AudienceItem::operator<(const QTreeWidgetItem& other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 1) {
        const QString a = text(1), b = other.text(1);
        return a.left(a.length() - 5).toDouble() < b.left(b.length() - 5).toDouble();
    }
    return text(column).compare(other.text(column)) < 0;
}

void QN_AudienceItem::setMatches(bool matches)
{
    m_matches = matches;
    const QPalette palette = treeWidget() ? treeWidget()->palette() : QPalette();
    const QBrush brush = matches ? palette.brush(QPalette::Active, QPalette::Text)
                                 : palette.brush(QPalette::Disabled, QPalette::Text);
    setForeground(0, brush);
    setForeground(1, brush);
}

void QN_AudienceItem::setRenameEnabled(bool on)
{
    setFlags(on ? flags() | Qt::ItemIsEditable : flags() & ~Qt::ItemIsEditable);
}

QString QN_AudienceItem::oldName()
{
    if (auto* view = qobject_cast<QN_ListView*>(treeWidget()))
        view->setRenaming(false);
    return m_oldName;
}

QN_StreamsForm::QN_StreamsForm(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl)
{
    setObjectName(QString::fromLatin1(name ? name : "QN_StreamsForm"));
    initFormResources();
    auto named = [](QWidget* w, const char* n) {
        w->setObjectName(QString::fromLatin1(n));
        return w;
    };
    auto button = [&](QWidget* p, const char* n) {
        auto* b = new QPushButton(p);
        named(b, n);
        // Clicking leaves the focus where it was: adding and saving act
        // on the list that has it.
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    // The audiences and the job-wide settings in a column on the left, the
    // current audience on the right: the codec pages get the whole height
    // of the tab, which a 1024x768 screen needs.
    auto* sides = new QHBoxLayout(this);
    auto* column = new QVBoxLayout();
    sides->addLayout(column);

    // The job's audiences above the templates, the arrows between them.
    jobAudiencesListView = new QN_ListView(this, "jobAudiencesListView");
    column->addWidget(jobAudiencesListView, 1);
    auto* jobButtons = new QHBoxLayout();
    newJobAudienceButton = button(this, "newJobAudienceButton");
    remJobAudienceButton = button(this, "remJobAudienceButton");
    jobButtons->addWidget(newJobAudienceButton);
    jobButtons->addWidget(remJobAudienceButton);
    jobButtons->addStretch(1);
    column->addLayout(jobButtons);
    auto* arrows = new QHBoxLayout();
    addAudienceToJobButton = button(this, "addAudienceToJobButton");
    addAudienceToJobButton->setIcon(QIcon(QStringLiteral(":/forms/ArrowUp.png")));
    saveAudienceAsTemplateButton = button(this, "saveAudienceAsTemplateButton");
    saveAudienceAsTemplateButton->setIcon(QIcon(QStringLiteral(":/forms/ArrowDown.png")));
    arrows->addStretch(1);
    arrows->addWidget(addAudienceToJobButton);
    arrows->addWidget(saveAudienceAsTemplateButton);
    arrows->addStretch(1);
    column->addLayout(arrows);
    templateAudiencesListView = new QN_ListView(this, "templateAudiencesListView");
    column->addWidget(templateAudiencesListView, 1);
    auto* templateButtons = new QHBoxLayout();
    widgetStack1 = new QStackedWidget(this);
    named(widgetStack1, "widgetStack1");
    matchingCodecStackPage = named(new QWidget(widgetStack1), "matchingCodecStackPage");
    showMatchingCodecsOnlyCheckBox = new QCheckBox(matchingCodecStackPage);
    named(showMatchingCodecsOnlyCheckBox, "showMatchingCodecsOnlyCheckBox");
    auto* matchingRow = new QHBoxLayout(matchingCodecStackPage);
    matchingRow->setContentsMargins(0, 0, 0, 0);
    matchingRow->addWidget(showMatchingCodecsOnlyCheckBox);
    addTemplateStackPage = named(new QWidget(widgetStack1), "addTemplateStackPage");
    newTemplateAudienceButton = button(addTemplateStackPage, "newTemplateAudienceButton");
    auto* addTemplateRow = new QHBoxLayout(addTemplateStackPage);
    addTemplateRow->setContentsMargins(0, 0, 0, 0);
    addTemplateRow->addWidget(newTemplateAudienceButton);
    widgetStack1->addWidget(matchingCodecStackPage);
    widgetStack1->addWidget(addTemplateStackPage);
    widgetStack1->setCurrentIndex(0);
    remTemplateAudienceButton = button(this, "remTemplateAudienceButton");
    templateButtons->addWidget(widgetStack1);
    templateButtons->addStretch(1);
    templateButtons->addWidget(remTemplateAudienceButton);
    column->addLayout(templateButtons);

    // Encode and rate control (job-wide), in two rows to keep the column
    // narrow.
    auto* encodeRows = new QGridLayout();
    textLabel2_3 = new QLabel(this);
    named(textLabel2_3, "textLabel2_3");
    encodeAudioCheckBox = new QCheckBox(this);
    named(encodeAudioCheckBox, "encodeAudioCheckBox");
    encodeAudioCheckBox->setChecked(true);
    encodeVideoCheckBox = new QCheckBox(this);
    named(encodeVideoCheckBox, "encodeVideoCheckBox");
    encodeVideoCheckBox->setChecked(true);
    cbrRadioButton = new QRadioButton(this);
    named(cbrRadioButton, "cbrRadioButton");
    vbrRadioButton = new QRadioButton(this);
    named(vbrRadioButton, "vbrRadioButton");
    buttonGroup2 = new QButtonGroup(this);
    buttonGroup2->setObjectName(QStringLiteral("buttonGroup2"));
    buttonGroup2->addButton(cbrRadioButton, 0);
    buttonGroup2->addButton(vbrRadioButton, 1);
    cbrRadioButton->setChecked(true);
    doublePassCheckBox = new QCheckBox(this);
    named(doublePassCheckBox, "doublePassCheckBox");
    encodeRows->addWidget(textLabel2_3, 0, 0);
    encodeRows->addWidget(encodeAudioCheckBox, 0, 1);
    encodeRows->addWidget(encodeVideoCheckBox, 0, 2);
    encodeRows->addWidget(cbrRadioButton, 1, 1);
    encodeRows->addWidget(vbrRadioButton, 1, 2);
    encodeRows->addWidget(doublePassCheckBox, 1, 3);
    encodeRows->setColumnStretch(4, 1);
    column->addLayout(encodeRows);

    // The current audience: bit rates and the two panels.
    audienceGroupBox = new QGroupBox(this);
    named(audienceGroupBox, "audienceGroupBox");
    // The bit rates above the audio panel, the video panel beside both with
    // the box's whole height for its long codec pages.
    auto* audienceGrid = new QGridLayout(audienceGroupBox);
    auto* rates = new QGridLayout();
    textLabel3_2 = new QLabel(audienceGroupBox);
    named(textLabel3_2, "textLabel3_2");
    totalBitrateLineEdit = new QLineEdit(audienceGroupBox);
    named(totalBitrateLineEdit, "totalBitrateLineEdit");
    textLabel3 = new QLabel(audienceGroupBox);
    named(textLabel3, "textLabel3");
    maxBitrateText = new QLabel(audienceGroupBox);
    named(maxBitrateText, "maxBitrateText");
    maxBitrateLineEdit = new QLineEdit(audienceGroupBox);
    named(maxBitrateLineEdit, "maxBitrateLineEdit");
    maxBitrateUnitText = new QLabel(audienceGroupBox);
    named(maxBitrateUnitText, "maxBitrateUnitText");
    for (QLineEdit* e : {totalBitrateLineEdit, maxBitrateLineEdit}) {
        e->setAlignment(Qt::AlignRight);
        e->setMaximumWidth(70);
    }
    rates->addWidget(textLabel3_2, 0, 0);
    rates->addWidget(totalBitrateLineEdit, 0, 1);
    rates->addWidget(textLabel3, 0, 2);
    rates->addWidget(maxBitrateText, 1, 0);
    rates->addWidget(maxBitrateLineEdit, 1, 1);
    rates->addWidget(maxBitrateUnitText, 1, 2);
    rates->setColumnStretch(3, 1);
    audienceGrid->addLayout(rates, 0, 0);
    auto makeStack = [&](const char* stackName, const char* labelName, const char* comboName, const char* boxName,
                         QGroupBox** box, QLabel** label) {
        auto* stack = new QStackedWidget(audienceGroupBox);
        named(stack, stackName);
        auto* placeholder = new QWidget(stack);
        auto* row = new QHBoxLayout(placeholder);
        *label = new QLabel(placeholder);
        named(*label, labelName);
        auto* combo = new QComboBox(placeholder);
        named(combo, comboName);
        combo->addItem(QStringLiteral("None"));
        row->addWidget(*label);
        row->addWidget(combo);
        row->addStretch(1);
        *box = new QGroupBox(stack);
        named(*box, boxName);
        stack->addWidget(placeholder);
        stack->addWidget(*box);
        return stack;
    };
    QLabel* audioPlaceholder = nullptr;
    QLabel* videoPlaceholder = nullptr;
    audioEncoderWidgetStack = makeStack("audioEncoderWidgetStack", "textLabel1", "comboBox1", "audioEncoderGroupBox",
                                        &audioEncoderGroupBox, &audioPlaceholder);
    videoEncoderWidgetStack = makeStack("videoEncoderWidgetStack", "textLabel1_3", "comboBox1_3",
                                        "videoEncoderGroupBox", &videoEncoderGroupBox, &videoPlaceholder);
    audienceGrid->addWidget(audioEncoderWidgetStack, 1, 0);
    audienceGrid->addWidget(videoEncoderWidgetStack, 0, 1, 2, 1);
    audienceGrid->setRowStretch(1, 1);
    audienceGrid->setColumnStretch(1, 1);
    sides->addWidget(audienceGroupBox, 1);

    languageChange();

    connect(addAudienceToJobButton, &QPushButton::clicked, this, &QN_StreamsForm::addAudienceToJob);
    connect(saveAudienceAsTemplateButton, &QPushButton::clicked, this, &QN_StreamsForm::saveAudienceAsTemplate);
    connect(newJobAudienceButton, &QPushButton::clicked, this, &QN_StreamsForm::newJobAudience);
    connect(remJobAudienceButton, &QPushButton::clicked, this, &QN_StreamsForm::removeJobAudience);
    connect(newTemplateAudienceButton, &QPushButton::clicked, this, &QN_StreamsForm::newTemplateAudience);
    connect(remTemplateAudienceButton, &QPushButton::clicked, this, &QN_StreamsForm::removeTemplateAudience);
    connect(showMatchingCodecsOnlyCheckBox, &QCheckBox::toggled, this, &QN_StreamsForm::matchingCodecsToggled);
    for (QN_ListView* list : {jobAudiencesListView, templateAudiencesListView}) {
        connect(list, &QN_ListView::itemRenamed, this, &QN_StreamsForm::audienceRenamed);
        connect(list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { currentAudienceChanged(item); });
        connect(list, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* item) { currentAudienceChanged(item); });
    }
    connect(encodeAudioCheckBox, &QCheckBox::toggled, this, &QN_StreamsForm::encodeAudio);
    connect(encodeVideoCheckBox, &QCheckBox::toggled, this, &QN_StreamsForm::encodeVideo);
    connect(cbrRadioButton, &QRadioButton::toggled, this, &QN_StreamsForm::encodingParamsChanged);
    connect(vbrRadioButton, &QRadioButton::toggled, this, &QN_StreamsForm::vbrRadioButton_toggled);
    connect(doublePassCheckBox, &QCheckBox::toggled, this, &QN_StreamsForm::doublePassCheckBox_toggled);
    connect(totalBitrateLineEdit, &QLineEdit::returnPressed, this, &QN_StreamsForm::totalBitrateChanged);
    QN_OnFocusOut(totalBitrateLineEdit, [this] { totalBitrateChanged(); });
    connect(maxBitrateLineEdit, &QLineEdit::returnPressed, this, &QN_StreamsForm::maxBitrateChanged);
    QN_OnFocusOut(maxBitrateLineEdit, [this] { maxBitrateChanged(); });
    init();
}

QN_StreamsForm::~QN_StreamsForm()
{
    QN_RemoveEventFilters(this);
    destroy();
}

void QN_StreamsForm::languageChange()
{
    const char* context = "QN_StreamsForm";
    auto tr8 = [&](const char* s) { return QCoreApplication::translate(context, s); };
    newJobAudienceButton->setText(QStringLiteral("+"));
    newJobAudienceButton->setToolTip(tr8("Create new audience for this job"));
    addAudienceToJobButton->setToolTip(tr8("Add to job"));
    saveAudienceAsTemplateButton->setToolTip(tr8("Save as template"));
    remJobAudienceButton->setText(QStringLiteral("x"));
    remJobAudienceButton->setToolTip(tr8("Remove audience from this job"));
    showMatchingCodecsOnlyCheckBox->setText(tr8("Show matching codecs only"));
    newTemplateAudienceButton->setText(QStringLiteral("+"));
    newTemplateAudienceButton->setToolTip(tr8("Create new template audience"));
    remTemplateAudienceButton->setText(QStringLiteral("x"));
    remTemplateAudienceButton->setToolTip(tr8("Remove template audience"));
    audienceGroupBox->setTitle(tr8("Audience"));
    textLabel2_3->setText(tr8("Encode:"));
    encodeAudioCheckBox->setText(tr8("audio"));
    encodeVideoCheckBox->setText(tr8("video"));
    cbrRadioButton->setText(tr8("CBR"));
    vbrRadioButton->setText(tr8("VBR"));
    doublePassCheckBox->setText(tr8("2-pass"));
    textLabel3_2->setText(tr8("Target bit rate:"));
    textLabel3->setText(tr8("kbps"));
    maxBitrateText->setText(tr8("VBR maximum bit rate:"));
    maxBitrateUnitText->setText(tr8("kbps"));
    totalBitrateLineEdit->setToolTip(tr8("8 .. 512000"));
    maxBitrateLineEdit->setToolTip(tr8("8 .. 512000"));
    if (auto* l = findChild<QLabel*>(QStringLiteral("textLabel1")))
        l->setText(tr8("Audio Codec:"));
    if (auto* l = findChild<QLabel*>(QStringLiteral("textLabel1_3")))
        l->setText(tr8("Video Codec:"));
}

void QN_StreamsForm::init()
{
    jobAudiencesListView->setHeaderLabels({QStringLiteral("Audience in Job"), QStringLiteral("Bit Rate")});
    templateAudiencesListView->setHeaderLabels({QStringLiteral("Audience Template"), QStringLiteral("Bit Rate")});
    for (QLineEdit* e : {totalBitrateLineEdit, maxBitrateLineEdit})
        e->setValidator(new QN_DoubleValidator(0.0, 100000.0, 3, e));
    m_dynUi = new DynUi;
    char exe[QN_EXE_DIRECTORY_SIZE];
    QN_GetExeDirectory(exe, sizeof exe);
    m_schemaPath = QString::fromUtf8(exe) + QStringLiteral("job3.xsd");
    OS_LogInfo(QN_DYNUI_LOG_CATEGORY, __FILE__, __LINE__, "XSD file used by DynUI: %s (file %s line %d)\n",
               m_schemaPath.toUtf8().constData(), __FILE__, __LINE__);
    m_dynUi->loadSchema(m_schemaPath);
    m_templates.setRoot(QString::fromUtf8(exe) + QStringLiteral("audiences"));
    m_maxJobAudiences = 1;
    addAudienceToJobButton->setEnabled(false);
    saveAudienceAsTemplateButton->setEnabled(false);
    remJobAudienceButton->setEnabled(false);
    remTemplateAudienceButton->setEnabled(false);
    newTemplateAudienceButton->hide();
}

void QN_StreamsForm::setDataPathsForTesting(const QString& schemaPath, const QString& templateRoot)
{
    m_schemaPath = schemaPath;
    delete m_dynUi;
    m_dynUi = new DynUi;
    m_dynUi->loadSchema(schemaPath);
    m_templates.setRoot(templateRoot);
}

void QN_StreamsForm::keep(IFK_Properties** slot, IFK_Properties* bag)
{
    if (bag)
        bag->AddRef();
    if (*slot)
        (*slot)->Release();
    *slot = bag;
}

void QN_StreamsForm::destroy()
{
    m_templates.clear();
    m_templateMap.clear();
    for (IQN_Audience* a : m_jobMap)
        a->Release();
    m_jobMap.clear();
    if (m_job)
        m_job->Release();
    m_job = nullptr;
    for (IFK_Properties** slot : {&m_workBag, &m_audienceBag, &m_audioBag, &m_videoBag, &m_encodingBag})
        keep(slot, nullptr);
    delete m_audioCollector;
    delete m_videoCollector;
    m_audioCollector = m_videoCollector = nullptr;
    delete m_dynUi;
    m_dynUi = nullptr;
}

QString QN_StreamsForm::bitRateText(int32_t averageBitRate)
{
    return QStringLiteral("%1 kbps").arg(QString::number((averageBitRate / 10) * 0.01, 'g', 6));
}

void QN_StreamsForm::setAudioCapabilities(const QList<QN_AudioCapability>& capabilities)
{
    m_capabilities = capabilities;
}

void QN_StreamsForm::setPermanentProps(IFK_Properties* work, IFK_Properties* audience, IFK_Properties* audioEncoder,
                                       IFK_Properties* videoEncoder)
{
    keep(&m_workBag, work);
    keep(&m_audienceBag, audience);
    keep(&m_audioBag, audioEncoder);
    keep(&m_videoBag, videoEncoder);
    if (m_panelsBuilt)
        return;
    m_panelsBuilt = true;
    m_audioCollector = m_dynUi->buildPanel(m_audioBag, audioEncoderGroupBox, QStringLiteral("audioEncoder"));
    m_videoCollector = m_dynUi->buildPanel(m_videoBag, videoEncoderGroupBox, QStringLiteral("videoEncoder"));
    connect(m_audioCollector, &EventsCollector::objectChanged, this, &QN_StreamsForm::encoderParamEdited);
    connect(m_videoCollector, &EventsCollector::objectChanged, this, &QN_StreamsForm::encoderParamEdited);
}

void QN_StreamsForm::setMaxJobAudiences(int maximum)
{
    m_maxJobAudiences = maximum;
}

void QN_StreamsForm::setCodecs(QStringList audioCodecs, QStringList videoCodecs)
{
    m_audioCodecs = audioCodecs;
    m_videoCodecs = videoCodecs;
    const bool videoAllowed = !(videoCodecs.size() == 1 && videoCodecs.first() == QLatin1String("noVideo"));
    for (QWidget* w : std::initializer_list<QWidget*>{encodeVideoCheckBox, cbrRadioButton, vbrRadioButton,
                                                       doublePassCheckBox, totalBitrateLineEdit, maxBitrateLineEdit})
        w->setEnabled(videoAllowed);
    if (m_panelsBuilt) {
        m_audioCollector->restrictComboBoxes(QStringLiteral("audioEncoder"), audioCodecs);
        m_videoCollector->restrictComboBoxes(QStringLiteral("videoEncoder"), videoCodecs);
    }
}

void QN_StreamsForm::setJob(IQN_Job* job, const QString& folder)
{
    if (job)
        job->AddRef();
    if (m_job)
        m_job->Release();
    m_job = job;
    m_folder = folder;
    if (!m_templates.isScanned() && m_job && m_workBag)
        m_templates.scan(m_job, m_workBag);
    m_templates.fileMap(folder);
    m_templates.nameList(folder);
    if (m_job) {
        auto* encoding = new CFK_Properties;
        encoding->AddRef();
        m_job->getEncodingParameters(encoding);
        setEncodingProps(encoding);
        encoding->Release();
    }
    refreshJobAudiencesList();
    jobAudiencesListView->setFocus();
    QTreeWidgetItem* first = jobAudiencesListView->topLevelItemCount() ? jobAudiencesListView->topLevelItem(0) : nullptr;
    if (first)
        selectItem(jobAudiencesListView, first);
    showAudience(first, true);
    commitAudience();
    initTemplateAudiences();
    announceJobAudiences();
    jobAudiencesListView->setFocus();
}

QTreeWidgetItem* QN_StreamsForm::findItem(QN_ListView* list, const QString& name, Qt::CaseSensitivity cs) const
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).compare(name, cs) == 0)
            return list->topLevelItem(i);
    return nullptr;
}

void QN_StreamsForm::selectItem(QN_ListView* list, QTreeWidgetItem* item)
{
    QSignalBlocker block(list);
    list->clearSelection();
    if (item) {
        list->setCurrentItem(item);
        item->setSelected(true);
        list->scrollToItem(item);
    }
}

void QN_StreamsForm::refreshJobAudiencesList()
{
    QSignalBlocker block(jobAudiencesListView);
    m_currentItem = nullptr;
    QMap<QString, IQN_Audience*> map;
    QStringList names;
    int32_t count = 0;
    if (m_job)
        m_job->getAudienceCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        IQN_Audience* a = nullptr;
        if (m_job->getAudience(i, &a) != 0 || !a)
            break;
        m_workBag->clear();
        a->getProperties(m_workBag);
        const QString name = stringOf(m_workBag, "audienceName");
        if (name.isNull() || map.contains(name))
            continue;
        a->AddRef();
        map.insert(name, a);
        names << name;
    }
    for (IQN_Audience* a : m_jobMap)
        a->Release();
    m_jobMap = map;
    jobAudiencesListView->clear();
    QTreeWidgetItem* previous = nullptr;
    for (const QString& name : names) {
        m_workBag->clear();
        m_jobMap[name]->getProperties(m_workBag);
        const QString rate = bitRateText(m_workBag->getIntDefault("audienceAvgBitRate", 0));
        auto* item = previous ? new QN_AudienceItem(jobAudiencesListView, previous, name, rate)
                              : new QN_AudienceItem(jobAudiencesListView, name, rate);
        item->setRenameEnabled(true);
        previous = item;
    }
}

void QN_StreamsForm::initTemplateAudiences()
{
    QSignalBlocker block(templateAudiencesListView);
    // Asked before clear(), which deletes the item.
    if (m_currentItem && m_currentItem->treeWidget() == templateAudiencesListView)
        m_currentItem = nullptr;
    templateAudiencesListView->clear();
    m_templateMap.clear();
    const QN_AudienceTemplates::FileMap& files = m_templates.fileMap(m_folder);
    QString jobVideo, jobAudio;
    int32_t count = 0;
    if (m_job)
        m_job->getAudienceCount(&count);
    if (count > 0) {
        IQN_Audience* a0 = nullptr;
        m_job->getAudience(0, &a0);
        m_workBag->clear();
        a0->getVideoEncoder(m_workBag);
        jobVideo = stringOf(m_workBag, "videoEncoder");
        m_workBag->clear();
        a0->getAudioEncoder(m_workBag);
        jobAudio = stringOf(m_workBag, "audioEncoder");
    }
    for (auto it = files.begin(); it != files.end(); ++it) {
        IQN_Audience* t = it.value();
        m_workBag->clear();
        t->getVideoEncoder(m_workBag);
        const QString tv = stringOf(m_workBag, "videoEncoder");
        m_workBag->clear();
        t->getAudioEncoder(m_workBag);
        const QString ta = stringOf(m_workBag, "audioEncoder");
        const bool matches = count > 0 ? (tv == jobVideo && ta == jobAudio)
                                       : (m_videoCodecs.contains(tv) && m_audioCodecs.contains(ta));
        if (!matches && showMatchingCodecsOnlyCheckBox->isChecked())
            continue;
        m_workBag->clear();
        t->getProperties(m_workBag);
        const QString name = stringOf(m_workBag, "audienceName");
        m_templateMap.insert(name, t);
        auto* item = new QN_AudienceItem(templateAudiencesListView, name,
                                         bitRateText(m_workBag->getIntDefault("audienceAvgBitRate", 0)));
        item->setRenameEnabled(matches);
        item->setMatches(matches);
    }
}

void QN_StreamsForm::matchingCodecsToggled()
{
    QTreeWidgetItem* selected = templateAudiencesListView->currentItem();
    const QString name = selected && selected->isSelected() ? selected->text(0) : QString();
    initTemplateAudiences();
    if (name.isNull())
        return;
    if (QTreeWidgetItem* item = findItem(templateAudiencesListView, name, Qt::CaseInsensitive)) {
        selectItem(templateAudiencesListView, item);
    } else {
        QTreeWidgetItem* first =
            templateAudiencesListView->topLevelItemCount() ? templateAudiencesListView->topLevelItem(0) : nullptr;
        selectItem(templateAudiencesListView, first);
        currentAudienceChanged(first);
    }
}

void QN_StreamsForm::currentAudienceChanged(QTreeWidgetItem* item)
{
    showAudience(item, false);
}

bool QN_StreamsForm::isAacCodec() const
{
    const QString codec = stringOf(m_audioBag, "audioEncoder");
    return codec.compare(QLatin1String("aac"), Qt::CaseInsensitive) == 0 ||
           codec.compare(QLatin1String("aacPlus"), Qt::CaseInsensitive) == 0 ||
           codec.compare(QLatin1String("enhancedAacPlus"), Qt::CaseInsensitive) == 0;
}

void QN_StreamsForm::showAudience(QTreeWidgetItem* item, bool force)
{
    newJobAudienceButton->setEnabled(jobAudiencesListView->topLevelItemCount() < m_maxJobAudiences);
    if (!force && item == m_currentItem)
        return;
    m_currentItem = item;
    if (!m_audienceBag)
        return;
    if (!item) {
        jobAudiencesListView->clearSelection();
        templateAudiencesListView->clearSelection();
        audienceGroupBox->setEnabled(false);
        audienceGroupBox->setTitle(QStringLiteral("No Audience Selected"));
        m_audienceBag->clear();
        m_videoBag->clear();
        m_audioBag->clear();
        {
            QSignalBlocker b1(totalBitrateLineEdit), b2(maxBitrateLineEdit);
            totalBitrateLineEdit->clear();
            maxBitrateLineEdit->clear();
        }
        m_audioCollector->updateWidgets();
        m_videoCollector->updateWidgets();
        audioEncoderWidgetStack->setCurrentIndex(0);
        videoEncoderWidgetStack->setCurrentIndex(0);
        for (QPushButton* b : {addAudienceToJobButton, saveAudienceAsTemplateButton, remJobAudienceButton,
                               remTemplateAudienceButton})
            b->setEnabled(false);
        return;
    }
    audioEncoderWidgetStack->setCurrentIndex(1);
    videoEncoderWidgetStack->setCurrentIndex(1);
    IQN_Audience* audience = nullptr;
    QString title;
    if (item->treeWidget() == jobAudiencesListView) {
        audienceGroupBox->setEnabled(true);
        templateAudiencesListView->clearSelection();
        addAudienceToJobButton->setEnabled(false);
        remTemplateAudienceButton->setEnabled(false);
        saveAudienceAsTemplateButton->setEnabled(true);
        remJobAudienceButton->setEnabled(true);
        title = QStringLiteral("Audience in Job \"%1\"").arg(item->text(0));
        audience = m_jobMap.value(item->text(0));
    } else {
        audienceGroupBox->setEnabled(false);
        jobAudiencesListView->clearSelection();
        auto* audienceItem = static_cast<QN_AudienceItem*>(item);
        addAudienceToJobButton->setEnabled(audienceItem->matches() &&
                                           jobAudiencesListView->topLevelItemCount() < m_maxJobAudiences);
        remTemplateAudienceButton->setEnabled(true);
        saveAudienceAsTemplateButton->setEnabled(false);
        remJobAudienceButton->setEnabled(false);
        title = QStringLiteral("Audience Template \"%1\"").arg(item->text(0));
        audience = m_templateMap.value(item->text(0));
    }
    m_audienceBag->clear();
    m_videoBag->clear();
    m_audioBag->clear();
    if (audience) {
        audience->getProperties(m_audienceBag);
        audience->getVideoEncoder(m_videoBag);
        audience->getAudioEncoder(m_audioBag);
    }
    audienceGroupBox->setTitle(title);
    {
        QSignalBlocker b1(totalBitrateLineEdit), b2(maxBitrateLineEdit);
        maxBitrateLineEdit->setText(gText(m_audienceBag->getIntDefault("audienceMaxBitRate", 0) * 0.001));
        totalBitrateLineEdit->setText(gText(m_audienceBag->getIntDefault("audienceAvgBitRate", 0) * 0.001));
    }
    if (isAacCodec())
        fixAACSettings(0);
    m_audioCollector->updateWidgets();
    m_videoCollector->updateWidgets();
    updateVideoBitRate();
}

bool QN_StreamsForm::tooManyAudiences(const char* caption)
{
    if (m_maxJobAudiences > 0 && jobAudiencesListView->topLevelItemCount() >= m_maxJobAudiences) {
        QN_Prompter::instance()->critical(
            this, QString::fromLatin1(caption),
            QCoreApplication::translate("QN_StreamsForm",
                                        "The number of audiences is already the maximum allowed for this export type."));
        return true;
    }
    return false;
}

void QN_StreamsForm::newJobAudience()
{
    if (!m_job || tooManyAudiences("Create new audience"))
        return;
    QString name = QStringLiteral("Audience 1");
    for (int n = 1; findItem(jobAudiencesListView, name, Qt::CaseInsensitive); )
        name = QStringLiteral("Audience %1").arg(++n);
    IQN_Audience* audience = nullptr;
    m_job->newAudience(&audience);
    if (!audience)
        return;
    audience->AddRef();
    int32_t count = 0;
    m_job->getAudienceCount(&count);
    if (count > 0) {
        IQN_Audience* first = nullptr;
        m_job->getAudience(0, &first);
        m_workBag->clear();
        first->getProperties(m_workBag);
        audience->setProperties(m_workBag);
        m_workBag->clear();
        first->getVideoEncoder(m_workBag);
        audience->setVideoEncoder(m_workBag);
        m_workBag->clear();
        first->getAudioEncoder(m_workBag);
        audience->setAudioEncoder(m_workBag);
    }
    m_job->addAudience(audience);
    m_workBag->clear();
    audience->getProperties(m_workBag);
    m_workBag->setString("audienceName", name.toUtf8().constData());
    audience->setProperties(m_workBag);
    audience->Release();
    refreshJobAudiencesList();
    jobAudiencesListView->setFocus();
    QTreeWidgetItem* item = findItem(jobAudiencesListView, name, Qt::CaseSensitive);
    selectItem(jobAudiencesListView, item);
    showAudience(item, true);
    emit valueChanged();
    announceJobAudiences();
    if (jobAudiencesListView->topLevelItemCount() == 1)
        initTemplateAudiences();
}

void QN_StreamsForm::addAudienceToJob()
{
    QTreeWidgetItem* item = templateAudiencesListView->currentItem();
    if (!m_job || !item || !templateAudiencesListView->hasFocus())
        return;
    if (tooManyAudiences("Add audience to job"))
        return;
    const QString base = item->text(0);
    QString name = base;
    for (int n = 1; findItem(jobAudiencesListView, name, Qt::CaseInsensitive); ++n)
        name = QStringLiteral("%1 %2").arg(base).arg(n);
    IQN_Audience* source = m_templateMap.value(base);
    if (!source)
        return;
    IQN_Audience* copy = nullptr;
    m_job->cloneAudience(source, &copy);
    if (!copy)
        return;
    copy->AddRef();
    m_workBag->clear();
    copy->getProperties(m_workBag);
    m_workBag->setString("audienceName", name.toUtf8().constData());
    copy->setProperties(m_workBag);
    m_job->addAudience(copy);
    copy->Release();
    refreshJobAudiencesList();
    jobAudiencesListView->setFocus();
    QTreeWidgetItem* added = findItem(jobAudiencesListView, name, Qt::CaseSensitive);
    selectItem(jobAudiencesListView, added);
    currentAudienceChanged(added);
    emit valueChanged();
    announceJobAudiences();
    if (jobAudiencesListView->topLevelItemCount() == 1)
        initTemplateAudiences();
}

void QN_StreamsForm::saveAudienceAsTemplate()
{
    QTreeWidgetItem* item = jobAudiencesListView->currentItem();
    if (!m_job || !item || !jobAudiencesListView->hasFocus())
        return;
    const QString base = item->text(0);
    const QString rate = item->text(1);
    QStringList& names = m_templates.nameList(m_folder);
    QString name = base;
    for (int n = 1; names.contains(name); ++n)
        name = QStringLiteral("%1 %2").arg(base).arg(n);
    names.append(name);
    IQN_Audience* copy = nullptr;
    m_job->cloneAudience(m_jobMap.value(base), &copy);
    if (!copy)
        return;
    copy->AddRef();
    m_workBag->clear();
    copy->getProperties(m_workBag);
    m_workBag->setString("audienceName", name.toUtf8().constData());
    copy->setProperties(m_workBag);
    m_templateMap.insert(name, copy);
    auto* templateItem = new QN_AudienceItem(templateAudiencesListView, name, rate);
    templateItem->setRenameEnabled(true);
    templateAudiencesListView->setFocus();
    templateAudiencesListView->sortItems(1, Qt::AscendingOrder);
    selectItem(templateAudiencesListView, templateItem);
    currentAudienceChanged(templateItem);
    writeTemplateFile();
    // The library holds the template from now on.
    copy->Release();
}

void QN_StreamsForm::newTemplateAudience()
{
    if (!m_job)
        return;
    QStringList& names = m_templates.nameList(m_folder);
    QString name = QStringLiteral("Template 1");
    for (int n = 1; names.contains(name);)
        name = QStringLiteral("Template %1").arg(++n);
    names.append(name);
    IQN_Audience* audience = nullptr;
    m_job->newAudience(&audience);
    if (!audience)
        return;
    audience->AddRef();
    m_workBag->clear();
    audience->getProperties(m_workBag);
    m_workBag->setString("audienceName", name.toUtf8().constData());
    audience->setProperties(m_workBag);
    m_templateMap.insert(name, audience);
    auto* item = new QN_AudienceItem(templateAudiencesListView, name,
                                     bitRateText(m_workBag->getIntDefault("audienceAvgBitRate", 0)));
    item->setRenameEnabled(true);
    templateAudiencesListView->setFocus();
    templateAudiencesListView->sortItems(1, Qt::AscendingOrder);
    selectItem(templateAudiencesListView, item);
    currentAudienceChanged(item);
    writeTemplateFile();
    audience->Release();
}

void QN_StreamsForm::removeJobAudience()
{
    QTreeWidgetItem* item = jobAudiencesListView->currentItem();
    if (!m_job || !item)
        return;
    const QString name = item->text(0);
    if (IQN_Audience* a = m_jobMap.take(name))
        a->Release();
    if (m_currentItem == item)
        m_currentItem = nullptr;
    delete item;
    int32_t count = 0;
    m_job->getAudienceCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        IQN_Audience* a = nullptr;
        if (m_job->getAudience(i, &a) != 0 || !a)
            break;
        m_workBag->clear();
        a->getProperties(m_workBag);
        if (stringOf(m_workBag, "audienceName") != name)
            continue;
        m_job->removeAudience(i);
        if (jobAudiencesListView->topLevelItemCount() > 0) {
            jobAudiencesListView->setFocus();
            QTreeWidgetItem* first = jobAudiencesListView->topLevelItem(0);
            selectItem(jobAudiencesListView, first);
            currentAudienceChanged(first);
        } else {
            initTemplateAudiences();
            templateAudiencesListView->setFocus();
            QTreeWidgetItem* first =
                templateAudiencesListView->topLevelItemCount() ? templateAudiencesListView->topLevelItem(0) : nullptr;
            selectItem(templateAudiencesListView, first);
            currentAudienceChanged(first);
        }
        emit valueChanged();
        break;
    }
    announceJobAudiences();
}

void QN_StreamsForm::removeTemplateAudience()
{
    QTreeWidgetItem* item = templateAudiencesListView->currentItem();
    if (!item)
        return;
    const QString name = item->text(0);
    IQN_Audience* audience = m_templateMap.take(name);
    m_templates.nameList(m_folder).removeAll(name);
    if (m_currentItem == item)
        m_currentItem = nullptr;
    delete item;
    if (audience)
        m_templates.remove(m_folder, audience);  // releases the library's reference
    QTreeWidgetItem* next = nullptr;
    if (templateAudiencesListView->topLevelItemCount() > 0) {
        templateAudiencesListView->setFocus();
        next = templateAudiencesListView->topLevelItem(0);
        selectItem(templateAudiencesListView, next);
    } else {
        jobAudiencesListView->setFocus();
        next = jobAudiencesListView->topLevelItemCount() ? jobAudiencesListView->topLevelItem(0) : nullptr;
        selectItem(jobAudiencesListView, next);
    }
    currentAudienceChanged(next);
}

void QN_StreamsForm::audienceRenamed(QTreeWidgetItem* item, int column, const QString& text)
{
    Q_UNUSED(column);
    auto* audienceItem = dynamic_cast<QN_AudienceItem*>(item);
    if (!audienceItem)
        return;
    const QString old = audienceItem->oldName();
    auto* list = static_cast<QN_ListView*>(item->treeWidget());
    auto restore = [&] {
        QSignalBlocker block(list);
        item->setText(0, old);
    };
    if (text.isEmpty() || text == old) {
        restore();
        return;
    }
    const bool inJob = list == jobAudiencesListView;
    bool collision = false;
    if (inJob) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i) != item && list->topLevelItem(i)->text(0) == text)
                collision = true;
    } else {
        collision = m_templates.nameList(m_folder).contains(text);
    }
    if (collision) {
        QN_Prompter::instance()->critical(
            this, QStringLiteral("Change audience name"),
            QCoreApplication::translate("QN_StreamsForm", "An audience %1by that name already exists.\nPlease specify a different name.")
                .arg(inJob ? QString() : QStringLiteral("template ")));
        restore();
        list->startRename(item);
        return;
    }
    if (inJob) {
        IQN_Audience* audience = m_jobMap.take(old);
        if (!audience)
            return;
        m_jobMap.insert(text, audience);
        m_workBag->clear();
        audience->getProperties(m_workBag);
        m_workBag->setString("audienceName", text.toUtf8().constData());
        audience->setProperties(m_workBag);
        refreshJobAudiencesList();
        QTreeWidgetItem* renamed = findItem(jobAudiencesListView, text, Qt::CaseSensitive);
        selectItem(jobAudiencesListView, renamed);
        showAudience(renamed, true);
        announceJobAudiences();
        emit nonVisibleValueChanged();
    } else {
        IQN_Audience* audience = m_templateMap.take(old);
        if (!audience)
            return;
        m_templateMap.insert(text, audience);
        QStringList& names = m_templates.nameList(m_folder);
        names.removeAll(old);
        names.append(text);
        m_workBag->clear();
        audience->getProperties(m_workBag);
        m_workBag->setString("audienceName", text.toUtf8().constData());
        audience->setProperties(m_workBag);
        showAudience(item, true);
        templateAudiencesListView->sortItems(1, Qt::AscendingOrder);
        writeTemplateFile();
    }
}

void QN_StreamsForm::announceJobAudiences()
{
    QStringList names;
    for (int i = 0; i < jobAudiencesListView->topLevelItemCount(); ++i)
        names << jobAudiencesListView->topLevelItem(i)->text(0);
    emit jobAudiencesChanged(names);
}

void QN_StreamsForm::writeTemplateFile()
{
    QTreeWidgetItem* item = templateAudiencesListView->currentItem();
    if (!item)
        return;
    IQN_Audience* audience = m_templateMap.value(item->text(0));
    if (!audience)
        return;
    commitAudience();
    m_templates.write(m_folder, audience, m_workBag);
}

// Encoding settings.

void QN_StreamsForm::setEncodingProps(IFK_Properties* props)
{
    keep(&m_encodingBag, props);
    if (!m_encodingBag)
        return;
    const bool audio = m_encodingBag->getBoolDefault("encodeAudio", 1) != 0;
    const bool video = m_encodingBag->getBoolDefault("encodeVideo", 1) != 0;
    const bool vbr = m_encodingBag->equalsString("rateControlMode", "vbr") != 0;
    (vbr ? vbrRadioButton : cbrRadioButton)->setChecked(true);
    maxBitrateLineEdit->setEnabled(vbr);
    doublePassCheckBox->setChecked(m_encodingBag->getIntDefault("numberOfPass", 1) == 2);
    {
        QSignalBlocker block(encodeAudioCheckBox);
        encodeAudioCheckBox->setChecked(audio);
    }
    audioEncoderGroupBox->setEnabled(audio);
    {
        QSignalBlocker block(encodeVideoCheckBox);
        encodeVideoCheckBox->setChecked(video);
    }
    videoEncoderGroupBox->setEnabled(video);
}

void QN_StreamsForm::encodingParamsChanged()
{
    emit nonVisibleValueChanged();
}

void QN_StreamsForm::vbrRadioButton_toggled(bool on)
{
    if (!m_encodingBag)
        return;
    m_encodingBag->setString("rateControlMode", on ? "vbr" : "cbr");
    maxBitrateLineEdit->setEnabled(on);
    emit valueChanged();
}

void QN_StreamsForm::doublePassCheckBox_toggled(bool on)
{
    if (!m_encodingBag)
        return;
    m_encodingBag->setInt("numberOfPass", on ? 2 : 1);
    emit valueChanged();
}

IFK_Properties* QN_StreamsForm::encodingProps()
{
    if (m_encodingBag) {
        m_encodingBag->setString("rateControlMode", cbrRadioButton->isChecked() ? "cbr" : "vbr");
        m_encodingBag->setInt("numberOfPass", doublePassCheckBox->isChecked() ? 2 : 1);
    }
    return m_encodingBag;
}

void QN_StreamsForm::encodeAudio(bool on)
{
    audioEncoderGroupBox->setEnabled(on);
    if (!m_encodingBag)
        return;
    m_encodingBag->setBool("encodeAudio", on ? 1 : 0);
    const double maximum = maxBitrateLineEdit->text().toDouble();
    if (m_audienceBag && maximum != m_audienceBag->getIntDefault("audienceMaxBitRate", 0) * 0.001)
        maxBitrateChanged();
    else
        totalBitrateChanged();
    emit valueChanged();
}

void QN_StreamsForm::encodeVideo(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{videoEncoderGroupBox, cbrRadioButton, vbrRadioButton,
                                                       doublePassCheckBox, totalBitrateLineEdit})
        w->setEnabled(on);
    // The maximum is edited in VBR only; switching video must not switch
    // the job's rate control.
    maxBitrateLineEdit->setEnabled(on && vbrRadioButton->isChecked());
    totalBitrateLineEdit->setToolTip(on ? m_targetTip : QString());
    maxBitrateLineEdit->setToolTip(on ? m_maxTip : QString());
    if (!m_encodingBag)
        return;
    m_encodingBag->setBool("encodeVideo", on ? 1 : 0);
    bool whole = false;
    const int maximum = maxBitrateLineEdit->text().toInt(&whole);
    if (m_audienceBag && (whole ? maximum : 0) != m_audienceBag->getIntDefault("audienceMaxBitRate", 0) * 0.001)
        maxBitrateChanged();
    else
        totalBitrateChanged();
    emit valueChanged();
}

void QN_StreamsForm::totalBitrateChanged()
{
    if (jobAudiencesListView->isRenaming())
        return;
    setTargetBitRate(totalBitrateLineEdit->text());
    coverAudioBitRate();
    audienceEdited();
}

void QN_StreamsForm::maxBitrateChanged()
{
    if (jobAudiencesListView->isRenaming())
        return;
    QString t = totalBitrateLineEdit->text();
    QString m = maxBitrateLineEdit->text();
    totalBitrateLineEdit->validator()->fixup(t);
    maxBitrateLineEdit->validator()->fixup(m);
    {
        QSignalBlocker b1(totalBitrateLineEdit), b2(maxBitrateLineEdit);
        totalBitrateLineEdit->setText(t);
        maxBitrateLineEdit->setText(m);
        if (t.toDouble() > m.toDouble())
            totalBitrateLineEdit->setText(QString::number(m.toDouble(), 'f', 0));
    }
    coverAudioBitRate();
    audienceEdited();
}

void QN_StreamsForm::setTargetBitRate(const QString& target)
{
    QString t = target;
    QString m = maxBitrateLineEdit->text();
    totalBitrateLineEdit->validator()->fixup(t);
    maxBitrateLineEdit->validator()->fixup(m);
    QSignalBlocker b1(totalBitrateLineEdit), b2(maxBitrateLineEdit);
    totalBitrateLineEdit->setText(t);
    maxBitrateLineEdit->setText(m);
    if (m.toDouble() < t.toDouble() || !totalBitrateLineEdit->isEnabled())
        maxBitrateLineEdit->setText(gText(t.toDouble()));
}

int32_t QN_StreamsForm::audioBitRate()
{
    int32_t b = m_audioBag->getIntDefault("bitRate", 0);
    const char* flavour = nullptr;
    if (b == 0 && !m_audioBag->getString("codecFlavor", &flavour)) {
        updateAudioProps(false);
        b = m_audioBag->getIntDefault("bitRate", 0);
    }
    if (b == 0) {
        // The partner codec's rate comes from its flavour; an unknown
        // flavour leaves 0, so no target raise happens.
        int32_t rate = 0;
        if (QN_GetBexaAudioFlavour(m_audioBag->getStringDefault("codecFlavor", QN_BEXA_DEFAULT_AUDIO_FLAVOUR), nullptr,
                                   nullptr, nullptr, &rate, nullptr) == 0)
            b = rate;
    }
    return b;
}

void QN_StreamsForm::coverAudioBitRate()
{
    if (!encodeAudioCheckBox->isChecked())
        return;
    const double a = audioBitRate() * 0.001;
    if (totalBitrateLineEdit->text().toDouble() < a || !totalBitrateLineEdit->isEnabled())
        setTargetBitRate(gText(a));
}

void QN_StreamsForm::updateVideoBitRate()
{
    double v = 0;
    if (encodeVideoCheckBox->isChecked())
        v = totalBitrateLineEdit->text().toDouble() - (encodeAudioCheckBox->isChecked() ? audioBitRate() * 0.001 : 0.0);
    if (v < 0)
        v = 0;
    m_dynUi->setBitRateText(gText(v));
}

void QN_StreamsForm::setBitRateLimits(int minimum, int maxTarget, int maxPeak, bool audio)
{
    if (maxTarget <= 0) {
        m_targetTip = QString();
        m_maxTip = QString();
    } else {
        m_targetTip = QStringLiteral("%1 .. %2 kbps").arg(gText(minimum / 1000), gText(maxTarget / 1000));
        m_maxTip = QStringLiteral("%1 .. %2 kbps").arg(gText(minimum / 1000), gText(maxPeak / 1000));
        if (audio) {
            m_targetTip += QStringLiteral(" + Audio bit rate");
            m_maxTip += QStringLiteral(" + Audio bit rate");
        }
    }
    maxBitrateLineEdit->setToolTip(m_maxTip);
    totalBitrateLineEdit->setToolTip(m_targetTip);
}

void QN_StreamsForm::storeAudience()
{
    IQN_Audience* audience = nullptr;
    QTreeWidgetItem* jobItem = jobAudiencesListView->currentItem();
    QTreeWidgetItem* templateItem = templateAudiencesListView->currentItem();
    const bool jobSelected = jobItem && jobItem->isSelected();
    if (jobSelected) {
        audience = m_jobMap.value(jobItem->text(0));
        m_audienceBag->clear();
        if (audience)
            audience->getProperties(m_audienceBag);
    } else if (templateItem && templateItem->isSelected()) {
        audience = m_templateMap.value(templateItem->text(0));
    }
    if (!audience)
        return;
    m_audienceBag->setString("version", "11.1");
    m_audienceBag->setString("information", "");
    // To the nearest bit/s: a cut would store a typed 1.001 as 1000.
    const int32_t t = static_cast<int32_t>(std::llround(totalBitrateLineEdit->text().toDouble() * 1000.0));
    const int32_t m = static_cast<int32_t>(std::llround(maxBitrateLineEdit->text().toDouble() * 1000.0));
    m_audienceBag->setInt("audienceMaxBitRate", vbrRadioButton->isChecked() ? m : t);
    m_audienceBag->setInt("audienceAvgBitRate", t);
    audience->AddRef();
    audience->setProperties(m_audienceBag);
    audience->setVideoEncoder(m_videoBag);
    audience->setAudioEncoder(m_audioBag);
    if (jobSelected && m_job) {
        int32_t count = 0;
        m_job->getAudienceCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            IQN_Audience* a = nullptr;
            if (m_job->getAudience(i, &a) != 0 || !a)
                break;
            m_workBag->clear();
            a->getProperties(m_workBag);
            if (stringOf(m_workBag, "audienceName") == jobItem->text(0)) {
                m_job->removeAudience(i);
                m_job->addAudience(audience);
                break;
            }
        }
    }
    audience->Release();
}

void QN_StreamsForm::storeEncoder(EventsCollector* collector, QGroupBox* box, IFK_Properties* bag, const char* type)
{
    // Values of the codec's parameters that no editor shows (hidden ones)
    // survive the store.
    auto* before = new CFK_Properties;
    before->AddRef();
    bag->copyTo(before);
    bag->clear();
    bag->setText("type", type);
    collector->storeValues(box);
    const QString codec = stringOf(bag, type);
    for (const QString& key : m_dynUi->declaredParameters(codec)) {
        const QByteArray k = key.toUtf8();
        const char* value = nullptr;
        if (!collector->hasEditorFor(key) && before->getString(k.constData(), &value) && value)
            bag->setText(k.constData(), value);
    }
    before->Release();
}

void QN_StreamsForm::updateVideoProps(bool propagate)
{
    if (!m_videoBag || !m_videoCollector)
        return;
    storeEncoder(m_videoCollector, videoEncoderGroupBox, m_videoBag, "videoEncoder");
    if (propagate && m_job) {
        int32_t count = 0;
        m_job->getAudienceCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            IQN_Audience* a = nullptr;
            if (m_job->getAudience(i, &a) == 0 && a)
                a->setVideoEncoder(m_videoBag);
        }
    }
}

void QN_StreamsForm::updateAudioProps(bool propagate)
{
    if (!m_audioBag || !m_audioCollector)
        return;
    storeEncoder(m_audioCollector, audioEncoderGroupBox, m_audioBag, "audioEncoder");
    if (propagate && m_job) {
        int32_t count = 0;
        m_job->getAudienceCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            IQN_Audience* a = nullptr;
            if (m_job->getAudience(i, &a) == 0 && a)
                a->setAudioEncoder(m_audioBag);
        }
    }
}

void QN_StreamsForm::commitAudience()
{
    updateVideoProps(false);
    updateAudioProps(false);
    storeAudience();
}

void QN_StreamsForm::audienceEdited()
{
    bool jobEdited = false;
    storeAudience();
    QTreeWidgetItem* jobItem = jobAudiencesListView->currentItem();
    QTreeWidgetItem* templateItem = templateAudiencesListView->currentItem();
    if (jobItem && jobItem->isSelected()) {
        jobEdited = true;
        const QString name = jobItem->text(0);
        refreshJobAudiencesList();
        QTreeWidgetItem* again = findItem(jobAudiencesListView, name, Qt::CaseInsensitive);
        selectItem(jobAudiencesListView, again);
        m_currentItem = again;
        announceJobAudiences();
    } else if (templateItem && templateItem->isSelected()) {
        templateItem->setText(1, QStringLiteral("%1 kbps").arg(totalBitrateLineEdit->text().toInt()));
        writeTemplateFile();
    }
    updateVideoBitRate();
    if (jobEdited)
        emit valueChanged();
}

void QN_StreamsForm::encoderParamEdited(const QString& name)
{
    if (name == QLatin1String("videoEncoder")) {
        updateVideoProps(true);
        initTemplateAudiences();
    } else if (name == QLatin1String("audioEncoder")) {
        updateAudioProps(true);
        fixAACSettings(0);
        initTemplateAudiences();
    } else if (isAacCodec()) {
        if (name == QLatin1String("bitRate"))
            fixAACSettings(0);
        else if (name == QLatin1String("channelMode"))
            fixAACSettings(m_audioBag->equalsStringNoCase("channelMode", "stereo") ? 2 : 1);
    }
    coverAudioBitRate();
    audienceEdited();
}

void QN_StreamsForm::fixAACSettings(int which)
{
    const int32_t b = m_audioBag->getIntDefault("bitRate", 0);
    const char* mode = nullptr;
    const bool stereoWanted =
        !m_audioBag->getString("channelMode", &mode) || m_audioBag->equalsStringNoCase("channelMode", "stereo");
    const QString codec = stringOf(m_audioBag, "audioEncoder");
    int kind = -1;
    if (codec.compare(QLatin1String("aac"), Qt::CaseInsensitive) == 0)
        kind = 0;
    else if (codec.compare(QLatin1String("aacPlus"), Qt::CaseInsensitive) == 0)
        kind = 1;
    else if (codec.compare(QLatin1String("enhancedAacPlus"), Qt::CaseInsensitive) == 0)
        kind = 2;
    if (b == 0 && m_audioBag->getDoubleDefault("samplingRate", 0.0) == 0.0)
        return;
    const QN_AudioCapability* mono = nullptr;
    const QN_AudioCapability* stereo = nullptr;
    for (const QN_AudioCapability& c : m_capabilities) {
        if (c.mode != kind || c.bitRate != b)
            continue;
        if (c.channels == 1)
            mono = &c;
        else if (c.channels == 2)
            stereo = &c;
    }
    QStringList allowed;
    if (stereo)
        allowed << QStringLiteral("stereo");
    if (mono)
        allowed << QStringLiteral("mono");
    // Only the current codec's page: the same keys on the other codecs'
    // pages (MP3's sampling rates) keep all their entries.
    auto restrict = [&](const char* key, const QStringList& values) {
        for (HWidget* w : m_audioCollector->widgets()) {
            QWidget* page = w->widget()->parentWidget();
            while (page && page->objectName() != codec && page != audioEncoderGroupBox)
                page = page->parentWidget();
            if (page && page != audioEncoderGroupBox)
                w->restrictComboBox(QString::fromLatin1(key), values);
        }
    };
    restrict("channelMode", allowed);
    if ((which == 0 || which == 2) && stereo && stereoWanted) {
        m_audioBag->setString("channelMode", "stereo");
        restrict("samplingRate", stereo->sampleRates);
    } else if ((which == 0 || which == 1) && mono) {
        m_audioBag->setString("channelMode", "mono");
        restrict("samplingRate", mono->sampleRates);
    }
}
