#include "QN_AdvBroadcastSettings.h"

#include "IFK_Properties.h"
#include "OS_Socket.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

bool isAccountOrPasswordPush(const QString& type)
{
    return type == QLatin1String("pushServerAccountBased") || type == QLatin1String("pushServerPasswordOnly");
}

bool isMulticastPush(const QString& type)
{
    return type == QLatin1String("pushServerMulticast");
}

int32_t fieldNumber(QLineEdit* edit)
{
    bool ok = false;
    int value = edit->text().toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

QStringList QN_LocalListenAddresses()
{
    QStringList addresses;
    const uint32_t* list = nullptr;
    uint32_t count = 0;
    if (OS_SocketGetInterfaceList(&list, &count) != 0)
        return addresses;  // logged by the OS layer; "Automatic" stays
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = list[i];
        QString text = QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
        if (text != QLatin1String("127.0.0.1"))
            addresses << text;
    }
    return addresses;
}

QN_AdvBroadcastSettings::QN_AdvBroadcastSettings(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl)
{
    setObjectName(QString::fromLatin1(name ? name : "QN_AdvBroadcastSettings"));
    setModal(modal);
    auto named = [](QWidget* w, const char* objectName) { w->setObjectName(QString::fromLatin1(objectName)); };
    auto label = [this](QWidget* parent, const char* text) {
        auto* l = new QLabel(parent);
        m_captions.add(l, text);
        return l;
    };
    auto lineEdit = [&](QWidget* parent, const char* objectName, const char* text, const char* tip) {
        auto* e = new QLineEdit(parent);
        named(e, objectName);
        m_captions.add(e, text, tip);
        return e;
    };
    auto fieldRow = [&](QGridLayout* grid, QWidget* parent, const char* caption, QLineEdit* edit, const char* unit) {
        int row = grid->rowCount();
        grid->addWidget(label(parent, caption), row, 0);
        grid->addWidget(edit, row, 1);
        if (unit)
            grid->addWidget(label(parent, unit), row, 2);
    };

    auto* column = new QVBoxLayout(this);
    advancedWidgetStack = new QStackedWidget(this);
    named(advancedWidgetStack, "advancedWidgetStack");
    column->addWidget(advancedWidgetStack);

    pushAccountBasedAdvancedStackPage = new QWidget(advancedWidgetStack);
    named(pushAccountBasedAdvancedStackPage, "pushAccountBasedAdvancedStackPage");
    auto* ab = new QVBoxLayout(pushAccountBasedAdvancedStackPage);
    hPushABAllowResendsGroupBox = new QGroupBox(pushAccountBasedAdvancedStackPage);
    named(hPushABAllowResendsGroupBox, "hPushABAllowResendsGroupBox");
    hPushABAllowResendsGroupBox->setCheckable(true);
    m_captions.add(hPushABAllowResendsGroupBox, "Accept UDP resend requests");
    auto* resendRow = new QHBoxLayout(hPushABAllowResendsGroupBox);
    resendRow->addWidget(label(hPushABAllowResendsGroupBox, "Listen Address:"));
    hPushABListenAddressComboBox = new QComboBox(hPushABAllowResendsGroupBox);
    named(hPushABListenAddressComboBox, "hPushABListenAddressComboBox");
    hPushABListenAddressComboBox->setEditable(true);
    hPushABListenAddressComboBox->setInsertPolicy(QComboBox::NoInsert);
    resendRow->addWidget(hPushABListenAddressComboBox, 1);
    ab->addWidget(hPushABAllowResendsGroupBox);

    hPushABEnableTCPReconnectGroupBox = new QGroupBox(pushAccountBasedAdvancedStackPage);
    named(hPushABEnableTCPReconnectGroupBox, "hPushABEnableTCPReconnectGroupBox");
    hPushABEnableTCPReconnectGroupBox->setCheckable(true);
    m_captions.add(hPushABEnableTCPReconnectGroupBox, "Enable TCP reconnect");
    auto* reconnectGrid = new QGridLayout(hPushABEnableTCPReconnectGroupBox);
    hPushABTCPReconnectIntervalLineEdit =
        lineEdit(hPushABEnableTCPReconnectGroupBox, "hPushABTCPReconnectIntervalLineEdit", "10", "1 .. 3600");
    fieldRow(reconnectGrid, hPushABEnableTCPReconnectGroupBox, "Wait time between reconnect attempts:",
             hPushABTCPReconnectIntervalLineEdit, "seconds");
    ab->addWidget(hPushABEnableTCPReconnectGroupBox);

    frame3 = new QFrame(pushAccountBasedAdvancedStackPage);
    named(frame3, "frame3");
    frame3->setFrameShape(QFrame::StyledPanel);
    auto* fecGrid = new QGridLayout(frame3);
    fecGrid->addWidget(label(frame3, "Forward Error Correction"), 0, 0, 1, 3);
    hPushABFECPercentLineEdit = lineEdit(frame3, "hPushABFECPercentLineEdit", "0", "0 .. 50, 100");
    fieldRow(fecGrid, frame3, "Stream Redundancy:", hPushABFECPercentLineEdit, "%");
    hPushABFECOffsetLineEdit = lineEdit(frame3, "hPushABFECOffsetLineEdit", "0", "0 .. 9999");
    hPushABFECOffsetLineEdit->setMaxLength(4);
    fieldRow(fecGrid, frame3, "Redundancy Offset:", hPushABFECOffsetLineEdit, "seconds");
    ab->addWidget(frame3);
    ab->addStretch(1);
    advancedWidgetStack->addWidget(pushAccountBasedAdvancedStackPage);

    pushMulticastAdvancedStackPage = new QWidget(advancedWidgetStack);
    named(pushMulticastAdvancedStackPage, "pushMulticastAdvancedStackPage");
    auto* m = new QVBoxLayout(pushMulticastAdvancedStackPage);
    frame6 = new QFrame(pushMulticastAdvancedStackPage);
    named(frame6, "frame6");
    auto* resendGrid = new QGridLayout(frame6);
    hPushMMetadataResendIntervalLineEdit =
        lineEdit(frame6, "hPushMMetadataResendIntervalLineEdit", "30", "1 .. 9999");
    hPushMMetadataResendIntervalLineEdit->setMaxLength(4);
    fieldRow(resendGrid, frame6, "Metadata Resend Interval:", hPushMMetadataResendIntervalLineEdit, "seconds");
    m->addWidget(frame6);
    frame3_2 = new QFrame(pushMulticastAdvancedStackPage);
    named(frame3_2, "frame3_2");
    frame3_2->setFrameShape(QFrame::StyledPanel);
    auto* mFecGrid = new QGridLayout(frame3_2);
    mFecGrid->addWidget(label(frame3_2, "Forward Error Correction"), 0, 0, 1, 3);
    hPushMFECPercentLineEdit = lineEdit(frame3_2, "hPushMFECPercentLineEdit", "0", "0 .. 50, 100");
    hPushMFECPercentLineEdit->setMaxLength(3);
    fieldRow(mFecGrid, frame3_2, "Stream Redundancy:", hPushMFECPercentLineEdit, "%");
    hPushMFECOffsetLineEdit = lineEdit(frame3_2, "hPushMFECOffsetLineEdit", "0", "0 .. 9999");
    hPushMFECOffsetLineEdit->setMaxLength(4);
    fieldRow(mFecGrid, frame3_2, "Redundancy Offset:", hPushMFECOffsetLineEdit, "seconds");
    m->addWidget(frame3_2);
    m->addStretch(1);
    advancedWidgetStack->addWidget(pushMulticastAdvancedStackPage);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttonOk = new QPushButton(this);
    named(buttonOk, "buttonOk");
    m_captions.add(buttonOk, "&OK");
    buttonOk->setAutoDefault(true);
    buttonOk->setDefault(true);
    buttonCancel = new QPushButton(this);
    named(buttonCancel, "buttonCancel");
    m_captions.add(buttonCancel, "&Cancel");
    buttonCancel->setAutoDefault(true);
    buttons->addWidget(buttonOk);
    buttons->addWidget(buttonCancel);
    column->addLayout(buttons);

    languageChange();
    resize(QSize(440, 300).expandedTo(minimumSizeHint()));
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);

    QWidget* order[] = {hPushABListenAddressComboBox,         hPushABTCPReconnectIntervalLineEdit,
                        hPushABFECPercentLineEdit,            hPushABFECOffsetLineEdit,
                        hPushMMetadataResendIntervalLineEdit, hPushMFECPercentLineEdit,
                        hPushMFECOffsetLineEdit,              buttonOk,
                        buttonCancel};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);
    init();
}

void QN_AdvBroadcastSettings::init()
{
    hPushABListenAddressComboBox->addItem(QStringLiteral("Automatic"));
    for (const QString& address : QN_LocalListenAddresses())
        hPushABListenAddressComboBox->addItem(address);
    m_intervalValidator = new QN_IntValidator(1, 3600, this);
    m_percentValidator = new QN_IntValidator(0, 100, this);
    m_offsetValidator = new QN_IntValidator(0, 9999, this);
    m_resendValidator = new QN_IntValidator(1, 9999, this);
    hPushABTCPReconnectIntervalLineEdit->setValidator(m_intervalValidator);
    hPushABFECPercentLineEdit->setValidator(m_percentValidator);
    hPushMFECPercentLineEdit->setValidator(m_percentValidator);
    hPushABFECOffsetLineEdit->setValidator(m_offsetValidator);
    hPushMFECOffsetLineEdit->setValidator(m_offsetValidator);
    hPushMMetadataResendIntervalLineEdit->setValidator(m_resendValidator);
}

void QN_AdvBroadcastSettings::fill(const QString& broadcastType, IFK_Properties* bag)
{
    if (isAccountOrPasswordPush(broadcastType)) {
        hPushABAllowResendsGroupBox->setChecked(bag->getBoolDefault("allowResends", 1) != 0);
        QString address = QString::fromUtf8(bag->getStringDefault("listenAddress", "Automatic"));
        if (address == QLatin1String("0"))
            address = QStringLiteral("Automatic");
        QN_ShowComboText(hPushABListenAddressComboBox, address);
        hPushABEnableTCPReconnectGroupBox->setChecked(bag->getBoolDefault("enableTCPReconnect", 1) != 0);
        hPushABTCPReconnectIntervalLineEdit->setText(QString::number(bag->getIntDefault("TCPReconnectInterval", 30)));
        hPushABFECPercentLineEdit->setText(QString::number(bag->getIntDefault("fecPercent", 0)));
        hPushABFECOffsetLineEdit->setText(QString::number(bag->getIntDefault("fecOffset", 0)));
    } else if (isMulticastPush(broadcastType)) {
        hPushMMetadataResendIntervalLineEdit->setText(
            QString::number(bag->getIntDefault("metadataResendInterval", 30)));
        hPushMFECPercentLineEdit->setText(QString::number(bag->getIntDefault("fecPercent", 0)));
        hPushMFECOffsetLineEdit->setText(QString::number(bag->getIntDefault("fecOffset", 0)));
    }
}

int QN_AdvBroadcastSettings::exec(const QString& broadcastType)
{
    if (broadcastType == QLatin1String("pushServerAccountBased")) {
        setWindowTitle(tr("Advanced Settings - Push Account-Based"));
        advancedWidgetStack->setCurrentWidget(pushAccountBasedAdvancedStackPage);
    } else if (broadcastType == QLatin1String("pushServerPasswordOnly")) {
        setWindowTitle(tr("Advanced Settings - Push Password-only"));
        advancedWidgetStack->setCurrentWidget(pushAccountBasedAdvancedStackPage);
    } else if (isMulticastPush(broadcastType)) {
        setWindowTitle(tr("Advanced Settings - Push Multicast"));
        advancedWidgetStack->setCurrentWidget(pushMulticastAdvancedStackPage);
    }
    return QDialog::exec() == QDialog::Accepted ? 1 : 0;
}

void QN_AdvBroadcastSettings::collect(const QString& broadcastType, IFK_Properties* bag)
{
    auto blankToDefault = [](QLineEdit* edit, const char* value) {
        if (edit->text().isEmpty() || edit->text() == QLatin1String("0"))
            edit->setText(QString::fromLatin1(value));
    };
    if (isAccountOrPasswordPush(broadcastType)) {
        bag->setBool("allowResends", hPushABAllowResendsGroupBox->isChecked());
        QString address = hPushABListenAddressComboBox->currentText();
        if (address == QLatin1String("Automatic"))
            address = QStringLiteral("0");
        blankToDefault(hPushABTCPReconnectIntervalLineEdit, "30");
        bag->setString("listenAddress", address.toUtf8().constData());
        bag->setBool("enableTCPReconnect", hPushABEnableTCPReconnectGroupBox->isChecked());
        bag->setInt("TCPReconnectInterval", fieldNumber(hPushABTCPReconnectIntervalLineEdit));
        bag->setInt("fecPercent", fieldNumber(hPushABFECPercentLineEdit));
        bag->setInt("fecOffset", fieldNumber(hPushABFECOffsetLineEdit));
    } else if (isMulticastPush(broadcastType)) {
        blankToDefault(hPushMMetadataResendIntervalLineEdit, "30");
        bag->setInt("metadataResendInterval", fieldNumber(hPushMMetadataResendIntervalLineEdit));
        bag->setInt("fecPercent", fieldNumber(hPushMFECPercentLineEdit));
        bag->setInt("fecOffset", fieldNumber(hPushMFECOffsetLineEdit));
    }
}

void QN_AdvBroadcastSettings::languageChange()
{
    setWindowTitle(tr("Advanced settings"));
    m_captions.apply("QN_AdvBroadcastSettings");
}
