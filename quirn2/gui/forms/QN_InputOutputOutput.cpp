// The output section of the input/output tab: file output, the broadcast
// method pages and the broadcast output bag.
#include "QN_InputOutputForm.h"

#include "IFK_Properties.h"
#include "QN_AdvBroadcastSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

struct MethodPage {
    const char* identifier;
    int page;
};

constexpr MethodPage kMethodPages[] = {
    {"rtp", QN_PAGE_RTP},
    {"pushServerAccountBased", QN_PAGE_PUSH_ACCOUNT_BASED},
    {"pushServerPasswordOnly", QN_PAGE_PUSH_PASSWORD_ONLY},
    {"pushServerMulticast", QN_PAGE_PUSH_MULTICAST},
    {"pullServer", QN_PAGE_PULL},
};

int pageOf(const QString& method)
{
    for (const MethodPage& m : kMethodPages)
        if (method == QLatin1String(m.identifier))
            return m.page;
    return -1;
}

bool isBlank(QLineEdit* edit)
{
    return edit->text().isEmpty() || edit->text() == QLatin1String("0");
}

void defaultIfBlank(QLineEdit* edit, const char* value)
{
    if (isBlank(edit))
        edit->setText(QString::fromLatin1(value));
}

// A field's text as a base-10 integer; 0 when it is not a number.
int32_t fieldNumber(QLineEdit* edit)
{
    bool ok = false;
    int value = edit->text().toInt(&ok, 10);
    return ok ? value : 0;
}

void applyPortRangeRule(QLineEdit* start, QLineEdit* end)
{
    bool startBlank = isBlank(start), endBlank = isBlank(end);
    if (startBlank && endBlank) {
        start->setText(QStringLiteral("3020"));
        end->setText(QStringLiteral("3050"));
    } else if (startBlank) {
        start->setText(end->text());
    } else if (endBlank) {
        end->setText(start->text());
    }
}

// Texts that the job model stores as UTF-8 (see the note on text keys).
void writeText(IFK_Properties* bag, const char* key, const QString& text)
{
    bag->setString(key, text.toUtf8().constData());
}

QString readText(IFK_Properties* bag, const char* key, const char* fallback)
{
    return QString::fromUtf8(bag->getStringDefault(key, fallback));
}

QString readNumber(IFK_Properties* bag, const char* key, int32_t fallback)
{
    return QString::number(bag->getIntDefault(key, fallback));
}

// Resolves a relative name against a folder from the settings store (the
// program's current folder when none is stored), in platform separators.
QString absoluteName(const QString& name, const QString& folder)
{
    if (name.isEmpty() || !QDir::isRelativePath(name))
        return name;
    QDir base = folder.isEmpty() ? QDir::current() : QDir(folder);
    return QDir::toNativeSeparators(base.absoluteFilePath(name));
}

}  // namespace

void QN_InputOutputForm::buildOutputSection(QWidget* parent)
{
    auto named = [](QWidget* w, const char* objectName) {
        w->setObjectName(QString::fromLatin1(objectName));
        return w;
    };
    groupBox6 = new QGroupBox(parent);
    named(groupBox6, "groupBox6");
    m_captions.add(groupBox6, "Output");
    auto* column = new QVBoxLayout(groupBox6);

    groupBox13 = new QGroupBox(groupBox6);
    named(groupBox13, "groupBox13");
    auto* fileRow = new QHBoxLayout(groupBox13);
    fileOutputCheckBox = new QCheckBox(groupBox13);
    named(fileOutputCheckBox, "fileOutputCheckBox");
    m_captions.add(fileOutputCheckBox, "File:");
    fileOutputCheckBox->setChecked(true);
    fileOutputGroupBox = new QGroupBox(groupBox13);
    named(fileOutputGroupBox, "fileOutputGroupBox");
    auto* nameRow = new QHBoxLayout(fileOutputGroupBox);
    outputFilenameLineEdit = new QLineEdit(fileOutputGroupBox);
    named(outputFilenameLineEdit, "outputFilenameLineEdit");
    browseOutputPushButton = new QPushButton(fileOutputGroupBox);
    named(browseOutputPushButton, "browseOutputPushButton");
    m_captions.add(browseOutputPushButton, "Save As...");
    nameRow->addWidget(outputFilenameLineEdit, 1);
    nameRow->addWidget(browseOutputPushButton);
    fileRow->addWidget(fileOutputCheckBox);
    fileRow->addWidget(fileOutputGroupBox, 1);
    column->addWidget(groupBox13);

    broadcastOutputGroupBox = new QGroupBox(groupBox6);
    named(broadcastOutputGroupBox, "broadcastOutputGroupBox");
    auto* broadcastColumn = new QVBoxLayout(broadcastOutputGroupBox);
    auto* methodRow = new QHBoxLayout;
    broadcastOutputCheckBox = new QCheckBox(broadcastOutputGroupBox);
    named(broadcastOutputCheckBox, "broadcastOutputCheckBox");
    m_captions.add(broadcastOutputCheckBox, "Broadcast:");
    broadcastOutputCheckBox->setChecked(true);
    broadcastMethodComboBox = new QComboBox(broadcastOutputGroupBox);
    named(broadcastMethodComboBox, "broadcastMethodComboBox");
    broadcastMethodComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    methodRow->addWidget(broadcastOutputCheckBox);
    methodRow->addWidget(broadcastMethodComboBox);
    methodRow->addStretch(1);
    broadcastColumn->addLayout(methodRow);
    broadcastWidgetStack = new QStackedWidget(broadcastOutputGroupBox);
    named(broadcastWidgetStack, "broadcastWidgetStack");
    broadcastColumn->addWidget(broadcastWidgetStack);
    column->addWidget(broadcastOutputGroupBox);
    column->addStretch(1);

    // One page per method, each a grid of captioned rows.
    auto newPage = [&](const char* objectName) {
        auto* page = new QWidget(broadcastWidgetStack);
        named(page, objectName);
        broadcastWidgetStack->addWidget(page);
        auto* grid = new QGridLayout(page);
        grid->setColumnStretch(1, 1);
        return page;
    };
    auto addRow = [&](QWidget* page, const char* caption, std::initializer_list<QWidget*> widgets) {
        auto* grid = static_cast<QGridLayout*>(page->layout());
        int row = grid->rowCount();
        if (caption) {
            auto* label = new QLabel(page);
            m_captions.add(label, caption);
            grid->addWidget(label, row, 0);
        }
        auto* cells = new QHBoxLayout;
        for (QWidget* w : widgets)
            cells->addWidget(w);
        cells->addStretch(1);
        grid->addLayout(cells, row, 1);
    };
    auto lineEdit = [&](QWidget* page, const char* objectName, const char* text = nullptr,
                        const char* tip = nullptr) {
        auto* edit = new QLineEdit(page);
        named(edit, objectName);
        if (text || tip)
            m_captions.add(edit, text, tip);
        return edit;
    };
    auto label = [&](QWidget* page, const char* text, const char* objectName = nullptr) {
        auto* l = new QLabel(page);
        if (objectName)
            named(l, objectName);
        m_captions.add(l, text);
        return l;
    };
    auto checkBox = [&](QWidget* page, const char* objectName, const char* text) {
        auto* c = new QCheckBox(page);
        named(c, objectName);
        m_captions.add(c, text);
        return c;
    };
    auto button = [&](QWidget* page, const char* objectName, const char* text) {
        auto* b = new QPushButton(page);
        named(b, objectName);
        m_captions.add(b, text);
        return b;
    };
    // The old transport button group: a group box with an exclusive pair.
    auto transport = [&](QWidget* page, const char* boxName, const char* udpName, const char* tcpName,
                         QRadioButton** udp, QRadioButton** tcp) {
        auto* box = new QGroupBox(page);
        named(box, boxName);
        auto* row = new QHBoxLayout(box);
        auto* group = new QButtonGroup(box);
        *udp = new QRadioButton(box);
        named(*udp, udpName);
        m_captions.add(*udp, "UDP");
        (*udp)->setChecked(true);
        *tcp = new QRadioButton(box);
        named(*tcp, tcpName);
        m_captions.add(*tcp, "TCP");
        group->addButton(*udp, 0);
        group->addButton(*tcp, 1);
        row->addWidget(*udp);
        row->addWidget(*tcp);
        return box;
    };

    emptyStackPage = newPage("emptyStackPage");

    rtpStackPage = newPage("rtpStackPage");
    rtpMulticastAddressLineEdit = lineEdit(rtpStackPage, "rtpMulticastAddressLineEdit", "127.0.0.1");
    addRow(rtpStackPage, "Server Address:", {rtpMulticastAddressLineEdit});
    rtpMulticastPortLineEdit = lineEdit(rtpStackPage, "rtpMulticastPortLineEdit", "5050", "1 .. 65535");
    rtpMulticastHighPortTextLabel = label(rtpStackPage, "5054", "rtpMulticastHighPortTextLabel");
    addRow(rtpStackPage, "Port Range:", {rtpMulticastPortLineEdit, label(rtpStackPage, "-"),
                                         rtpMulticastHighPortTextLabel});
    rtpTTLLineEdit = lineEdit(rtpStackPage, "rtpTTLLineEdit", "3", "1 .. 255");
    addRow(rtpStackPage, "TTL:", {rtpTTLLineEdit});
    rtpSDPFileLineEdit = lineEdit(rtpStackPage, "rtpSDPFileLineEdit", "live.sdp");
    rtpSaveAsPushButton = button(rtpStackPage, "rtpSaveAsPushButton", "Save As...");
    addRow(rtpStackPage, "SDP file:", {rtpSDPFileLineEdit, rtpSaveAsPushButton});

    pushAccountBasedStackPage = newPage("pushAccountBasedStackPage");
    QWidget* p = pushAccountBasedStackPage;
    hPushABServerAddressLineEdit = lineEdit(p, "hPushABServerAddressLineEdit");
    addRow(p, "Server Name:", {hPushABServerAddressLineEdit});
    hPushABHTTPPortLineEdit = lineEdit(p, "hPushABHTTPPortLineEdit", "80", "1 .. 65535");
    addRow(p, "HTTP port:", {hPushABHTTPPortLineEdit});
    hPushABStreamNameLineEdit = lineEdit(p, "hPushABStreamNameLineEdit", "live.xb");
    addRow(p, "Stream Name:", {hPushABStreamNameLineEdit});
    hPushABUsernameLineEdit = lineEdit(p, "hPushABUsernameLineEdit");
    addRow(p, "Username:", {hPushABUsernameLineEdit});
    hPushABPasswordLineEdit = lineEdit(p, "hPushABPasswordLineEdit");
    hPushABSavePasswordCheckBox = checkBox(p, "hPushABSavePasswordCheckBox", "Save password");
    addRow(p, "Password:", {hPushABPasswordLineEdit, hPushABSavePasswordCheckBox});
    buttonGroup2 = transport(p, "buttonGroup2", "hPushABUDPTransportRadioButton", "hPushABTCPTransportRadioButton",
                             &hPushABUDPTransportRadioButton, &hPushABTCPTransportRadioButton);
    addRow(p, "Transport:", {buttonGroup2});
    advancedSettingsPushButton = button(p, "advancedSettingsPushButton", "Advanced Settings...");
    addRow(p, nullptr, {advancedSettingsPushButton});

    pushPasswordOnlyStackPage = newPage("pushPasswordOnlyStackPage");
    p = pushPasswordOnlyStackPage;
    hPushPServerAddressLineEdit = lineEdit(p, "hPushPServerAddressLineEdit");
    addRow(p, "Server Name:", {hPushPServerAddressLineEdit});
    hPushPStartPortLineEdit = lineEdit(p, "hPushPStartPortLineEdit", "3020", "1 .. 65535");
    hPushPEndPortLineEdit = lineEdit(p, "hPushPEndPortLineEdit", "3050", "1 .. 65535");
    addRow(p, "Port Range:", {hPushPStartPortLineEdit, label(p, "-"), hPushPEndPortLineEdit});
    hPushPStreamNameLineEdit = lineEdit(p, "hPushPStreamNameLineEdit", "live.xb");
    addRow(p, "Stream Name:", {hPushPStreamNameLineEdit});
    hPushPPasswordLineEdit = lineEdit(p, "hPushPPasswordLineEdit");
    hPushPSavePasswordCheckBox = checkBox(p, "hPushPSavePasswordCheckBox", "Save password");
    addRow(p, "Password:", {hPushPPasswordLineEdit, hPushPSavePasswordCheckBox});
    buttonGroup2_2 = transport(p, "buttonGroup2_2", "hPushPUDPTransportRadioButton", "hPushPTCPTransportRadioButton",
                               &hPushPUDPTransportRadioButton, &hPushPTCPTransportRadioButton);
    addRow(p, "Transport:", {buttonGroup2_2});
    advancedSettingsPushButton_2 = button(p, "advancedSettingsPushButton_2", "Advanced Settings...");
    addRow(p, nullptr, {advancedSettingsPushButton_2});

    pushMulticastStackPage = newPage("pushMulticastStackPage");
    p = pushMulticastStackPage;
    hPushMServerAddressLineEdit = lineEdit(p, "hPushMServerAddressLineEdit");
    addRow(p, "Multicast Address:", {hPushMServerAddressLineEdit});
    hPushMStartPortLineEdit = lineEdit(p, "hPushMStartPortLineEdit", "3020", "1 .. 65535");
    hPushMEndPortLineEdit = lineEdit(p, "hPushMEndPortLineEdit", "3050", "1 .. 65535");
    addRow(p, "Port Range:", {hPushMStartPortLineEdit, label(p, "-"), hPushMEndPortLineEdit});
    hPushMStreamNameLineEdit = lineEdit(p, "hPushMStreamNameLineEdit", "live.xb");
    addRow(p, "Stream Name:", {hPushMStreamNameLineEdit});
    hPushMPasswordLineEdit = lineEdit(p, "hPushMPasswordLineEdit");
    hPushMSavePasswordCheckBox = checkBox(p, "hPushMSavePasswordCheckBox", "Save password");
    addRow(p, "Password:", {hPushMPasswordLineEdit, hPushMSavePasswordCheckBox});
    hPushMTTLLineEdit = lineEdit(p, "hPushMTTLLineEdit", "3", "1 .. 255");
    addRow(p, "TTL:", {hPushMTTLLineEdit});
    buttonGroup2_3 = transport(p, "buttonGroup2_3", "hPushMUDPTransportRadioButton", "hPushMTCPTransportRadioButton",
                               &hPushMUDPTransportRadioButton, &hPushMTCPTransportRadioButton);
    buttonGroup2_3->setFlat(true);
    hPushMTCPTransportRadioButton->setEnabled(false);
    addRow(p, "Transport:", {buttonGroup2_3});
    advancedSettingsPushButton_3 = button(p, "advancedSettingsPushButton_3", "Advanced Settings...");
    addRow(p, nullptr, {advancedSettingsPushButton_3});

    pullStackPage = newPage("pullStackPage");
    p = pullStackPage;
    hPullListenAddressComboBox = new QComboBox(p);
    named(hPullListenAddressComboBox, "hPullListenAddressComboBox");
    hPullListenAddressComboBox->setEditable(true);
    hPullListenAddressComboBox->setInsertPolicy(QComboBox::NoInsert);
    addRow(p, "Listen Address:", {hPullListenAddressComboBox});
    hPullListenPortLineEdit = lineEdit(p, "hPullListenPortLineEdit", "3031", "1 .. 65535");
    addRow(p, "Listen Port:", {hPullListenPortLineEdit});
    hPullStreamNameLineEdit = lineEdit(p, "hPullStreamNameLineEdit", "live.xb");
    addRow(p, "Stream Name:", {hPullStreamNameLineEdit});
    hPullServerPasswordLineEdit = lineEdit(p, "hPullServerPasswordLineEdit");
    hPullSavePasswordCheckBox = checkBox(p, "hPullSavePasswordCheckBox", "Save password");
    addRow(p, "Server Password:", {hPullServerPasswordLineEdit, hPullSavePasswordCheckBox});
    hPullServerTimeoutLineEdit = lineEdit(p, "hPullServerTimeoutLineEdit", "30", "0 .. 86400");
    addRow(p, "Server Timeout:", {hPullServerTimeoutLineEdit, label(p, "seconds")});

    for (QLineEdit* e : {hPushABPasswordLineEdit, hPushPPasswordLineEdit, hPushMPasswordLineEdit,
                         hPullServerPasswordLineEdit})
        e->setEchoMode(QLineEdit::Password);
    for (QWidget* page : {emptyStackPage, rtpStackPage, pushAccountBasedStackPage, pushPasswordOnlyStackPage,
                          pushMulticastStackPage, pullStackPage})
        static_cast<QGridLayout*>(page->layout())->setRowStretch(page->layout()->count(), 1);
}

void QN_InputOutputForm::connectOutputSection()
{
    connect(fileOutputCheckBox, &QCheckBox::toggled, outputFilenameLineEdit, &QWidget::setEnabled);
    connect(fileOutputCheckBox, &QCheckBox::toggled, this, &QN_InputOutputForm::outputFileChanged);
    connect(fileOutputCheckBox, &QCheckBox::toggled, browseOutputPushButton, &QWidget::setEnabled);
    connect(browseOutputPushButton, &QPushButton::clicked, this, &QN_InputOutputForm::selectOutputFile);
    connect(outputFilenameLineEdit, &QLineEdit::returnPressed, this, &QN_InputOutputForm::outputFileChanged);
    connect(broadcastOutputCheckBox, &QCheckBox::toggled, broadcastMethodComboBox, &QWidget::setEnabled);
    connect(broadcastOutputCheckBox, &QCheckBox::toggled, broadcastWidgetStack, &QWidget::setEnabled);
    connect(broadcastOutputCheckBox, &QCheckBox::toggled, this, &QN_InputOutputForm::broadcastOutputValidated);
    connect(broadcastMethodComboBox, QOverload<int>::of(&QComboBox::activated), this,
            &QN_InputOutputForm::broadcastMethodSelected);
    connect(broadcastMethodComboBox, &QComboBox::textActivated, this,
            &QN_InputOutputForm::broadcastOutputValidated);
    for (QPushButton* b : {advancedSettingsPushButton, advancedSettingsPushButton_2, advancedSettingsPushButton_3})
        connect(b, &QPushButton::clicked, this, &QN_InputOutputForm::showAdvBroadcastSettings);
    connect(rtpSaveAsPushButton, &QPushButton::clicked, this, &QN_InputOutputForm::broadcastOutputSaveAs);

    const QList<QLineEdit*> fields = {
        rtpMulticastAddressLineEdit, rtpMulticastPortLineEdit, rtpTTLLineEdit, rtpSDPFileLineEdit,
        hPushABServerAddressLineEdit, hPushABHTTPPortLineEdit, hPushABStreamNameLineEdit, hPushABUsernameLineEdit,
        hPushABPasswordLineEdit, hPushPServerAddressLineEdit, hPushPStartPortLineEdit, hPushPEndPortLineEdit,
        hPushPStreamNameLineEdit, hPushPPasswordLineEdit, hPushMServerAddressLineEdit, hPushMStartPortLineEdit,
        hPushMEndPortLineEdit, hPushMStreamNameLineEdit, hPushMPasswordLineEdit, hPushMTTLLineEdit,
        hPullListenPortLineEdit, hPullStreamNameLineEdit, hPullServerPasswordLineEdit, hPullServerTimeoutLineEdit};
    for (QLineEdit* e : fields) {
        connect(e, &QLineEdit::textChanged, this, &QN_InputOutputForm::broadcastOutputChanged);
        if (e != rtpMulticastPortLineEdit && e != rtpTTLLineEdit && e != rtpSDPFileLineEdit)
            QN_OnFocusOut(e, [this] { broadcastOutputValidated(); });
    }
    for (QLineEdit* e : {hPushABServerAddressLineEdit, hPushABStreamNameLineEdit, hPushABUsernameLineEdit,
                         hPushPServerAddressLineEdit, hPushPStreamNameLineEdit, hPushMServerAddressLineEdit,
                         hPushMStreamNameLineEdit, hPushABPasswordLineEdit, hPullStreamNameLineEdit,
                         rtpMulticastAddressLineEdit, rtpSDPFileLineEdit})
        connect(e, &QLineEdit::returnPressed, this, &QN_InputOutputForm::broadcastOutputValidated);
    connect(rtpMulticastPortLineEdit, &QLineEdit::textChanged, this, &QN_InputOutputForm::rtpPortEdited);
    connect(hPullListenAddressComboBox, &QComboBox::editTextChanged, this,
            &QN_InputOutputForm::broadcastOutputChanged);
    connect(hPullListenAddressComboBox, &QComboBox::textActivated, this,
            &QN_InputOutputForm::broadcastOutputValidated);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             hPushABSavePasswordCheckBox, hPushPSavePasswordCheckBox, hPushMSavePasswordCheckBox,
             hPullSavePasswordCheckBox, hPushABUDPTransportRadioButton, hPushPUDPTransportRadioButton,
             hPushMUDPTransportRadioButton})
        connect(b, &QAbstractButton::toggled, this, &QN_InputOutputForm::broadcastOutputChanged);
}

QString QN_InputOutputForm::chosenMethod() const
{
    int entry = broadcastMethodComboBox->currentIndex();
    if (entry < 0 || entry >= m_broadcastMethods.size())
        return QString();
    return m_broadcastMethods.at(entry);
}

void QN_InputOutputForm::hasFileOutput(bool f)
{
    fileOutputCheckBox->setChecked(f);
}

bool QN_InputOutputForm::hasFileOutput()
{
    return fileOutputCheckBox->isChecked();
}

QString QN_InputOutputForm::outputFileName()
{
    return outputFilenameLineEdit->text();
}

void QN_InputOutputForm::hasBroadcastOutput(bool f)
{
    broadcastOutputCheckBox->setChecked(f);
}

bool QN_InputOutputForm::hasBroadcastOutput()
{
    return broadcastOutputCheckBox->isChecked();
}

void QN_InputOutputForm::setPossibleOutputs(bool file, bool server)
{
    fileOutputCheckBox->setEnabled(file);
    if (!file)
        fileOutputCheckBox->setChecked(false);
    broadcastOutputGroupBox->setEnabled(server);
    if (!server)
        broadcastOutputCheckBox->setChecked(false);
}

void QN_InputOutputForm::setBroadcastMethods(const QStringList& list)
{
    m_broadcastMethods = list;
    broadcastMethodComboBox->clear();
    if (!list.isEmpty()) {
        broadcastOutputGroupBox->setEnabled(true);
        for (const QString& method : list)
            broadcastMethodComboBox->addItem(QCoreApplication::translate("IOBroadcast", method.toLatin1().constData()));
    } else {
        broadcastOutputGroupBox->setEnabled(false);
    }
    broadcastMethodSelected();
}

void QN_InputOutputForm::setDefaultExtension(const QString& extension)
{
    m_defaultExtension = extension;
}

void QN_InputOutputForm::broadcastMethodSelected()
{
    if (m_broadcastMethods.isEmpty()) {
        broadcastWidgetStack->setCurrentIndex(QN_PAGE_EMPTY);
        return;
    }
    const QString method = chosenMethod();
    int page = pageOf(method);
    if (page >= 0)
        broadcastWidgetStack->setCurrentIndex(page);
    if (m_broadcastOutputProps)
        m_advBroadcastSettings->fill(method, m_broadcastOutputProps);
}

void QN_InputOutputForm::selectOutputFile()
{
    auto settings = QN_OpenSettings();
    const QString folder = settings->value(QStringLiteral(QN_KEY_OPEN_OUTPUT_FILE)).toString();
    const QString field = outputFilenameLineEdit->text();
    QString start;
    if (field.isEmpty())
        start = folder + QStringLiteral("/*.") + m_defaultExtension;
    else if (QDir::isRelativePath(field))
        start = folder + QStringLiteral("/") + field;
    else
        start = field;
    QString path = QN_Prompter::instance()->getSaveFileName(this, QStringLiteral("save file dialog"),
                                                            QStringLiteral("Choose an output file"), start,
                                                            QStringLiteral("Encoded media (*.%1)").arg(m_defaultExtension));
    if (path.isNull())
        return;
    path = QDir::toNativeSeparators(path);
    settings->setValue(QStringLiteral(QN_KEY_OPEN_OUTPUT_FILE), QDir::toNativeSeparators(QFileInfo(path).path()));
    if (!path.endsWith(QStringLiteral(".") + m_defaultExtension, Qt::CaseSensitive))
        path = QStringLiteral("%1.%2").arg(path, m_defaultExtension);
    outputFilenameLineEdit->setText(path);
    outputFileChanged();
}

void QN_InputOutputForm::setFileOutputProps(IFK_Properties* props)
{
    if (m_fileOutputProps)
        m_fileOutputProps->Release();
    m_fileOutputProps = props;
    m_fileOutputProps->AddRef();
    const char* name = nullptr;
    if (m_fileOutputProps->getString("fileName", &name))
        outputFilenameLineEdit->setText(QString::fromUtf8(name));
    else if (hasFileInput() && !inputFilenameLineEdit->text().isNull())
        inputFileChanged();
    else
        outputFilenameLineEdit->clear();
}

void QN_InputOutputForm::outputFileChanged()
{
    if (m_fileOutputProps)
        emit valueChanged();
}

IFK_Properties* QN_InputOutputForm::fileOutputProps()
{
    if (!m_fileOutputProps)
        return nullptr;
    m_fileOutputProps->clear();
    if (!fileOutputCheckBox->isChecked())
        return m_fileOutputProps;
    auto settings = QN_OpenSettings();
    const QString folder = settings->value(QStringLiteral(QN_KEY_OPEN_OUTPUT_FILE)).toString();
    const QString name = absoluteName(outputFilenameLineEdit->text(), folder);
    if (settings->value(QStringLiteral(QN_KEY_BEXA_TEMP_DIR_IS_CUSTOM), false).toBool()) {
        const QString custom = settings->value(QStringLiteral(QN_KEY_BEXA_TEMP_DIR)).toString();
        if (!custom.isEmpty())
            writeText(m_fileOutputProps, "bexaTempDir", custom);
    } else if (!name.isEmpty()) {
        writeText(m_fileOutputProps, "bexaTempDir", QFileInfo(name).path());
    }
    writeText(m_fileOutputProps, "fileName", name);
    return m_fileOutputProps;
}

void QN_InputOutputForm::fillBroadcastPage(const QString& method)
{
    IFK_Properties* bag = m_broadcastOutputProps;
    auto transport = [bag](QRadioButton* udp, QRadioButton* tcp) {
        if (QString::fromUtf8(bag->getStringDefault("transport", "udp")).compare(QLatin1String("udp"),
                                                                               Qt::CaseInsensitive) == 0)
            udp->setChecked(true);
        else
            tcp->setChecked(true);
    };
    switch (pageOf(method)) {
    case QN_PAGE_RTP:
        rtpMulticastAddressLineEdit->setText(readText(bag, "destinationAddress", "127.0.0.1"));
        rtpMulticastPortLineEdit->setText(readNumber(bag, "destinationPort", 5050));
        rtpTTLLineEdit->setText(readNumber(bag, "TTL", 3));
        rtpSDPFileLineEdit->setText(readText(bag, "sdpFileName", "live.sdp"));
        break;
    case QN_PAGE_PUSH_ACCOUNT_BASED:
        hPushABServerAddressLineEdit->setText(readText(bag, "address", ""));
        hPushABHTTPPortLineEdit->setText(readNumber(bag, "port", 80));
        hPushABStreamNameLineEdit->setText(readText(bag, "streamname", "live.xb"));
        hPushABUsernameLineEdit->setText(readText(bag, "username", ""));
        hPushABPasswordLineEdit->setText(readText(bag, "password", ""));
        hPushABSavePasswordCheckBox->setChecked(bag->getBoolDefault("savePassword", 0) != 0);
        transport(hPushABUDPTransportRadioButton, hPushABTCPTransportRadioButton);
        break;
    case QN_PAGE_PUSH_PASSWORD_ONLY:
        hPushPServerAddressLineEdit->setText(readText(bag, "address", ""));
        hPushPStartPortLineEdit->setText(readNumber(bag, "port", 3020));
        hPushPEndPortLineEdit->setText(readNumber(bag, "endPort", 3050));
        hPushPStreamNameLineEdit->setText(readText(bag, "streamname", "live.xb"));
        hPushPPasswordLineEdit->setText(readText(bag, "password", ""));
        hPushPSavePasswordCheckBox->setChecked(bag->getBoolDefault("savePassword", 0) != 0);
        transport(hPushPUDPTransportRadioButton, hPushPTCPTransportRadioButton);
        break;
    case QN_PAGE_PUSH_MULTICAST:
        hPushMServerAddressLineEdit->setText(readText(bag, "multicastAddress", ""));
        hPushMStartPortLineEdit->setText(readNumber(bag, "port", 3020));
        hPushMEndPortLineEdit->setText(readNumber(bag, "endPort", 3050));
        hPushMStreamNameLineEdit->setText(readText(bag, "streamname", "live.xb"));
        hPushMPasswordLineEdit->setText(readText(bag, "password", ""));
        hPushMSavePasswordCheckBox->setChecked(bag->getBoolDefault("savePassword", 0) != 0);
        hPushMTTLLineEdit->setText(readNumber(bag, "multicastTTL", 3));
        transport(hPushMUDPTransportRadioButton, hPushMTCPTransportRadioButton);
        break;
    case QN_PAGE_PULL: {
        QString address = readText(bag, "listenAddress", "Automatic");
        if (address == QLatin1String("0"))
            address = QStringLiteral("Automatic");
        QN_ShowComboText(hPullListenAddressComboBox, address);
        hPullListenPortLineEdit->setText(readNumber(bag, "listenPort", 3031));
        hPullStreamNameLineEdit->setText(readText(bag, "streamname", "live.xb"));
        hPullServerPasswordLineEdit->setText(readText(bag, "password", ""));
        hPullSavePasswordCheckBox->setChecked(bag->getBoolDefault("savePassword", 0) != 0);
        hPullServerTimeoutLineEdit->setText(readNumber(bag, "serverTimeout", 30));
        break;
    }
    default:
        break;
    }
}

void QN_InputOutputForm::setBroadcastOutputProps(IFK_Properties* props)
{
    if (m_broadcastOutputProps)
        m_broadcastOutputProps->Release();
    m_broadcastOutputProps = props;
    m_broadcastOutputProps->AddRef();
    if (!broadcastOutputCheckBox->isChecked())
        return;
    const QString method = QString::fromUtf8(m_broadcastOutputProps->getStringDefault("broadcastOutput", ""));
    int entry = m_broadcastMethods.indexOf(method);
    // An identifier outside the method list keeps the chosen entry and its
    // text (renaming it, as the old toolkit did, would lose the method name).
    if (entry >= 0)
        broadcastMethodComboBox->setCurrentIndex(entry);
    broadcastMethodSelected();
    fillBroadcastPage(method);
    const QString chosen = chosenMethod();
    if (!chosen.isEmpty())
        writeText(m_broadcastOutputProps, "broadcastOutput", chosen);
    m_advBroadcastSettings->fill(chosen, m_broadcastOutputProps);
}

void QN_InputOutputForm::broadcastOutputChanged()
{
    if (m_broadcastOutputProps)
        emit nonVisibleValueChanged();
}

void QN_InputOutputForm::broadcastOutputValidated()
{
    if (m_broadcastOutputProps)
        emit valueChanged();
}

IFK_Properties* QN_InputOutputForm::broadcastOutputProps()
{
    IFK_Properties* bag = m_broadcastOutputProps;
    if (!bag)
        return nullptr;
    bag->clear();
    bag->setText("type", "broadcastOutput");
    if (!broadcastOutputCheckBox->isChecked())
        return bag;
    const QString method = chosenMethod();
    if (!method.isEmpty())
        writeText(bag, "broadcastOutput", method);
    auto transport = [bag](QRadioButton* udp) {
        bag->setString("transport", udp->isChecked() ? "udp" : "tcp");
    };
    switch (pageOf(method)) {
    case QN_PAGE_PUSH_ACCOUNT_BASED:
        defaultIfBlank(hPushABHTTPPortLineEdit, "80");
        writeText(bag, "address", hPushABServerAddressLineEdit->text());
        bag->setInt("port", fieldNumber(hPushABHTTPPortLineEdit));
        writeText(bag, "streamname", hPushABStreamNameLineEdit->text());
        writeText(bag, "username", hPushABUsernameLineEdit->text());
        writeText(bag, "password", hPushABPasswordLineEdit->text());
        bag->setBool("savePassword", hPushABSavePasswordCheckBox->isChecked());
        transport(hPushABUDPTransportRadioButton);
        break;
    case QN_PAGE_PUSH_PASSWORD_ONLY:
        applyPortRangeRule(hPushPStartPortLineEdit, hPushPEndPortLineEdit);
        writeText(bag, "address", hPushPServerAddressLineEdit->text());
        bag->setInt("port", fieldNumber(hPushPStartPortLineEdit));
        bag->setInt("endPort", fieldNumber(hPushPEndPortLineEdit));
        writeText(bag, "streamname", hPushPStreamNameLineEdit->text());
        writeText(bag, "password", hPushPPasswordLineEdit->text());
        bag->setBool("savePassword", hPushPSavePasswordCheckBox->isChecked());
        transport(hPushPUDPTransportRadioButton);
        break;
    case QN_PAGE_PUSH_MULTICAST:
        applyPortRangeRule(hPushMStartPortLineEdit, hPushMEndPortLineEdit);
        defaultIfBlank(hPushMTTLLineEdit, "3");
        writeText(bag, "multicastAddress", hPushMServerAddressLineEdit->text());
        bag->setInt("port", fieldNumber(hPushMStartPortLineEdit));
        bag->setInt("endPort", fieldNumber(hPushMEndPortLineEdit));
        writeText(bag, "streamname", hPushMStreamNameLineEdit->text());
        writeText(bag, "password", hPushMPasswordLineEdit->text());
        bag->setBool("savePassword", hPushMSavePasswordCheckBox->isChecked());
        bag->setInt("multicastTTL", fieldNumber(hPushMTTLLineEdit));
        transport(hPushMUDPTransportRadioButton);
        break;
    case QN_PAGE_PULL: {
        QString address = hPullListenAddressComboBox->currentText();
        if (address == QLatin1String("Automatic"))
            address = QStringLiteral("0");
        defaultIfBlank(hPullListenPortLineEdit, "3031");
        defaultIfBlank(hPullServerTimeoutLineEdit, "30");
        writeText(bag, "listenAddress", address);
        bag->setInt("listenPort", fieldNumber(hPullListenPortLineEdit));
        writeText(bag, "streamname", hPullStreamNameLineEdit->text());
        writeText(bag, "password", hPullServerPasswordLineEdit->text());
        bag->setBool("savePassword", hPullSavePasswordCheckBox->isChecked());
        bag->setInt("serverTimeout", fieldNumber(hPullServerTimeoutLineEdit));
        break;
    }
    case QN_PAGE_RTP: {
        defaultIfBlank(rtpMulticastPortLineEdit, "5050");
        defaultIfBlank(rtpTTLLineEdit, "3");
        writeText(bag, "destinationAddress", rtpMulticastAddressLineEdit->text());
        bag->setInt("destinationPort", fieldNumber(rtpMulticastPortLineEdit));
        bag->setInt("TTL", fieldNumber(rtpTTLLineEdit));
        auto settings = QN_OpenSettings();
        const QString folder = settings->value(QStringLiteral(QN_KEY_OPEN_SDP_FILE)).toString();
        writeText(bag, "sdpFileName", absoluteName(rtpSDPFileLineEdit->text(), folder));
        break;
    }
    default:
        break;
    }
    m_advBroadcastSettings->collect(method, bag);
    return bag;
}

void QN_InputOutputForm::rtpPortEdited()
{
    rtpMulticastHighPortTextLabel->setText(QString::number(fieldNumber(rtpMulticastPortLineEdit) + 4));
}

void QN_InputOutputForm::broadcastOutputSaveAs()
{
    auto settings = QN_OpenSettings();
    const QString folder = settings->value(QStringLiteral(QN_KEY_OPEN_SDP_FILE)).toString();
    const QString field = rtpSDPFileLineEdit->text();
    QString start;
    if (field.isEmpty())
        start = folder + QStringLiteral("/*.sdp");
    else if (QDir::isRelativePath(field))
        start = folder + QStringLiteral("/") + field;
    else
        start = field;
    QString path = QN_Prompter::instance()->getSaveFileName(this, QStringLiteral("save file dialog"),
                                                            QStringLiteral("Choose an output SDP file"), start,
                                                            QStringLiteral("SDP file (*.sdp)"));
    if (path.isNull())
        return;
    path = QDir::toNativeSeparators(path);
    settings->setValue(QStringLiteral(QN_KEY_OPEN_SDP_FILE), QDir::toNativeSeparators(QFileInfo(path).path()));
    if (!path.endsWith(QStringLiteral(".sdp"), Qt::CaseSensitive))
        path = QStringLiteral("%1.sdp").arg(path);
    rtpSDPFileLineEdit->setText(path);
    broadcastOutputChanged();
}

void QN_InputOutputForm::showAdvBroadcastSettings()
{
    if (!m_broadcastOutputProps)
        return;
    const QString method = chosenMethod();
    m_advBroadcastSettings->fill(method, m_broadcastOutputProps);
    if (m_advBroadcastSettings->exec(method) == 1) {
        m_advBroadcastSettings->collect(method, m_broadcastOutputProps);
        emit nonVisibleValueChanged();
    } else {
        m_advBroadcastSettings->fill(method, m_broadcastOutputProps);
    }
}
