// The advanced settings of the three push broadcast methods: UDP resend
// requests and their listen address, TCP reconnection, forward error
// correction, the metadata resend interval of a multicast push.
#pragma once

#include <QDialog>
#include <QStringList>

#include "QN_FormSupport.h"

class IFK_Properties;
class QComboBox;
class QFrame;
class QGroupBox;
class QIntValidator;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The machine's IPv4 addresses as dotted texts, loopback left out, in the
// order the system reports them; empty when they cannot be had.
QStringList QN_LocalListenAddresses();

class QN_AdvBroadcastSettings : public QDialog
{
    Q_OBJECT

public:
    explicit QN_AdvBroadcastSettings(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                     Qt::WindowFlags fl = {});
    ~QN_AdvBroadcastSettings() override = default;

    QStackedWidget* advancedWidgetStack;
    QWidget* pushAccountBasedAdvancedStackPage;
    QWidget* pushMulticastAdvancedStackPage;
    QGroupBox* hPushABAllowResendsGroupBox;
    QComboBox* hPushABListenAddressComboBox;
    QGroupBox* hPushABEnableTCPReconnectGroupBox;
    QLineEdit* hPushABTCPReconnectIntervalLineEdit;
    QFrame* frame3;
    QLineEdit* hPushABFECPercentLineEdit;
    QLineEdit* hPushABFECOffsetLineEdit;
    QFrame* frame6;
    QLineEdit* hPushMMetadataResendIntervalLineEdit;
    QFrame* frame3_2;
    QLineEdit* hPushMFECPercentLineEdit;
    QLineEdit* hPushMFECOffsetLineEdit;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

public slots:
    virtual void fill(const QString& broadcastType, IFK_Properties* m_broadcastOutputProps);
    virtual int exec(const QString& broadcastType);
    virtual void collect(const QString& broadcastType, IFK_Properties* m_broadcastOutputProps);

protected slots:
    virtual void languageChange();

private:
    void init();

    QN_CaptionTable m_captions;
    QIntValidator* m_intervalValidator = nullptr;
    QIntValidator* m_percentValidator = nullptr;
    QIntValidator* m_offsetValidator = nullptr;
    QIntValidator* m_resendValidator = nullptr;
};
