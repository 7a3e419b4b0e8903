// The input/output tab of the job editor: where a job reads its media
// (a file with an optional time range, or a pair of capture devices) and
// where it writes the result (a file, a broadcast by one of five methods).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "QN_FormSupport.h"

class IFK_Properties;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QRegExpValidator;
class QStackedWidget;
class QN_AdvBroadcastSettings;

// Pages of broadcastWidgetStack; the index is the stack id.
enum QN_BroadcastPage
{
    QN_PAGE_EMPTY = 0,
    QN_PAGE_RTP = 1,
    QN_PAGE_PUSH_ACCOUNT_BASED = 2,
    QN_PAGE_PUSH_PASSWORD_ONLY = 3,
    QN_PAGE_PUSH_MULTICAST = 4,
    QN_PAGE_PULL = 5
};

// Seconds shown as [[[days:]hours:]minutes:]seconds.milliseconds, and read
// back; the form's parseTime/formatTime use these.
double QN_ParseTime(const QString& text);
QString QN_FormatTime(double seconds);
// The time expression that the three time fields accept.
QString QN_TimeExpression();

class QN_InputOutputForm : public QWidget
{
    Q_OBJECT

public:
    explicit QN_InputOutputForm(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~QN_InputOutputForm() override;

    // Input section.
    QGroupBox* inputButtonGroup;
    QButtonGroup* inputKindGroup;
    QRadioButton* inputIsFileRadioButton;
    QGroupBox* fileInputGroupBox;
    QLineEdit* inputFilenameLineEdit;
    QPushButton* browseInputPushButton;
    QCheckBox* rangeCheckBox;
    QLineEdit* fromLineEdit;
    QLabel* toTextLabel;
    QLineEdit* toLineEdit;
    QRadioButton* inputIsDeviceRadioButton;
    QGroupBox* captureInputGroupBox;
    QLabel* audioTextLabel;
    QComboBox* audioDeviceComboBox;
    QPushButton* audioSettingsPushButton;
    QLabel* videoTextLabel;
    QComboBox* videoDeviceComboBox;
    QPushButton* videoSettingsPushButton;
    QCheckBox* durationCheckBox;
    QLineEdit* durationLineEdit;
    QLabel* durationUnitTextLabel;
    QFrame* line1;

    // Output section.
    QGroupBox* groupBox6;
    QGroupBox* groupBox13;
    QCheckBox* fileOutputCheckBox;
    QGroupBox* fileOutputGroupBox;
    QLineEdit* outputFilenameLineEdit;
    QPushButton* browseOutputPushButton;
    QGroupBox* broadcastOutputGroupBox;
    QCheckBox* broadcastOutputCheckBox;
    QComboBox* broadcastMethodComboBox;
    QStackedWidget* broadcastWidgetStack;
    QWidget* emptyStackPage;
    QWidget* rtpStackPage;
    QWidget* pushAccountBasedStackPage;
    QWidget* pushPasswordOnlyStackPage;
    QWidget* pushMulticastStackPage;
    QWidget* pullStackPage;

    QLineEdit* rtpMulticastAddressLineEdit;
    QLineEdit* rtpMulticastPortLineEdit;
    QLabel* rtpMulticastHighPortTextLabel;
    QLineEdit* rtpTTLLineEdit;
    QLineEdit* rtpSDPFileLineEdit;
    QPushButton* rtpSaveAsPushButton;

    QLineEdit* hPushABServerAddressLineEdit;
    QLineEdit* hPushABHTTPPortLineEdit;
    QLineEdit* hPushABStreamNameLineEdit;
    QLineEdit* hPushABUsernameLineEdit;
    QLineEdit* hPushABPasswordLineEdit;
    QCheckBox* hPushABSavePasswordCheckBox;
    QGroupBox* buttonGroup2;
    QRadioButton* hPushABUDPTransportRadioButton;
    QRadioButton* hPushABTCPTransportRadioButton;
    QPushButton* advancedSettingsPushButton;

    QLineEdit* hPushPServerAddressLineEdit;
    QLineEdit* hPushPStartPortLineEdit;
    QLineEdit* hPushPEndPortLineEdit;
    QLineEdit* hPushPStreamNameLineEdit;
    QLineEdit* hPushPPasswordLineEdit;
    QCheckBox* hPushPSavePasswordCheckBox;
    QGroupBox* buttonGroup2_2;
    QRadioButton* hPushPUDPTransportRadioButton;
    QRadioButton* hPushPTCPTransportRadioButton;
    QPushButton* advancedSettingsPushButton_2;

    QLineEdit* hPushMServerAddressLineEdit;
    QLineEdit* hPushMStartPortLineEdit;
    QLineEdit* hPushMEndPortLineEdit;
    QLineEdit* hPushMStreamNameLineEdit;
    QLineEdit* hPushMPasswordLineEdit;
    QCheckBox* hPushMSavePasswordCheckBox;
    QLineEdit* hPushMTTLLineEdit;
    QGroupBox* buttonGroup2_3;
    QRadioButton* hPushMUDPTransportRadioButton;
    QRadioButton* hPushMTCPTransportRadioButton;
    QPushButton* advancedSettingsPushButton_3;

    QComboBox* hPullListenAddressComboBox;
    QLineEdit* hPullListenPortLineEdit;
    QLineEdit* hPullStreamNameLineEdit;
    QLineEdit* hPullServerPasswordLineEdit;
    QCheckBox* hPullSavePasswordCheckBox;
    QLineEdit* hPullServerTimeoutLineEdit;

    // The advanced settings dialog of the push methods (owned by the form).
    QN_AdvBroadcastSettings* advancedSettingsDialog() const { return m_advBroadcastSettings; }
    double maxDuration() const { return m_maxDuration; }

    virtual void destroy();
    virtual IFK_Properties* inputProps();
    virtual IFK_Properties* fileOutputProps();
    virtual IFK_Properties* broadcastOutputProps();
    virtual bool hasFileInput();
    virtual bool hasFileOutput();
    virtual QString outputFileName();
    virtual bool hasBroadcastOutput();
    virtual void setInputFile(const QString& name);
    virtual double parseTime(QString text);
    virtual QString formatTime(double seconds);

public slots:
    virtual void inputIsFile(bool f);
    virtual void hasFileOutput(bool f);
    virtual void hasBroadcastOutput(bool f);
    virtual void setBroadcastMethods(const QStringList& list);
    virtual void selectInputFile();
    virtual void selectOutputFile();
    virtual void setFileInputStart(double start);
    virtual void setFileInputEnd(double end);
    virtual void startValueChanged();
    virtual void endValueChanged();
    virtual void setFileInputProps(IFK_Properties* props);
    virtual void setMaxDuration(int duration);
    virtual void setCaptureInputProps(IFK_Properties* props);
    virtual void setFileOutputProps(IFK_Properties* props);
    virtual void setBroadcastOutputProps(IFK_Properties* props);
    virtual void setPossibleInputs(bool file, bool capture);
    virtual void setPossibleOutputs(bool file, bool server);
    virtual void inputFileChanged();
    virtual void setVideoCaptureDevices(const QStringList& devices);
    virtual void setAudioCaptureDevices(const QStringList& devices);
    virtual void videoDialogClicked(int dialogIndex);
    virtual void audioDialogClicked(int dialogIndex);
    virtual void audioCaptureDeviceChanged();
    virtual void videoCaptureDeviceChanged();
    virtual void setVideoDeviceDialogs(const QMap<QString, int>& dialogs);
    virtual void setAudioDeviceDialogs(const QMap<QString, int>& dialogs);
    virtual void outputFileChanged();
    virtual void broadcastOutputChanged();
    virtual void broadcastOutputValidated();
    virtual void captureDurationChanged();
    virtual void setDefaultExtension(const QString& extension);
    virtual void broadcastMethodSelected();
    virtual void broadcastOutputSaveAs();
    virtual void reset();
    virtual void showAdvBroadcastSettings();
    virtual void rtpPortEdited();

protected slots:
    virtual void languageChange();

signals:
    void valueChanged();
    void videoDialogSelected(int dialogIndex);
    void audioDialogSelected(int dialogIndex);
    void nonVisibleValueChanged();

private:
    void buildInputSection(QWidget* parent);
    void buildOutputSection(QWidget* parent);
    void connectInputSection();
    void connectOutputSection();
    void init();
    // Identifier of the chosen method; empty when the entry lies outside
    // the method list.
    QString chosenMethod() const;
    // The device entry for an identifier read from the capture bag; see
    // the fault note in setCaptureInputProps.
    void chooseDevice(QComboBox* combo, const char* identifier);
    void fillBroadcastPage(const QString& method);
    void setDeviceDialogs(QPushButton* button, const QMap<QString, int>& dialogs, bool video);

    IFK_Properties* m_inputProps;
    IFK_Properties* m_fileOutputProps;
    IFK_Properties* m_broadcastOutputProps;
    QString m_defaultExtension;
    QStringList m_broadcastMethods;
    double m_maxDuration;
    int32_t m_captureWidth;
    int32_t m_captureHeight;
    int m_lastVideoDevice;
    int m_lastAudioDevice;
    QN_CaptionTable m_captions;
    QRegExpValidator* m_fromValidator;
    QRegExpValidator* m_toValidator;
    QRegExpValidator* m_durationValidator;
    QIntValidator* m_portValidator;
    QIntValidator* m_rtpPortValidator;
    QIntValidator* m_ttlValidator;
    QIntValidator* m_timeoutValidator;
    QN_AdvBroadcastSettings* m_advBroadcastSettings;
};
