// The export settings tab: the output file's profile and packet size for
// the MP4 family, packet size, latency mode and loss protection for the
// partner format.
#pragma once

#include <QString>
#include <QWidget>

#include "QN_FormSupport.h"

class IFK_Properties;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

class QN_ExportSettingsForm : public QWidget
{
    Q_OBJECT

public:
    explicit QN_ExportSettingsForm(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~QN_ExportSettingsForm() override;

    QLabel* textLabel1;
    QStackedWidget* widgetStack;
    QWidget* standardStackPage;
    QWidget* bexamediaStackPage;
    QWidget* emptyStackPage;
    QLabel* textLabel1_2;
    QCheckBox* progressiveDownloadCheckBox;
    QCheckBox* prepareForStreamingCheckBox;
    QSpinBox* maxPacketSizeSpinBox;
    QSpinBox* bexamediaMaxPacketSizeSpinBox;
    QGroupBox* bexamediaLatencyModeButtonGroup;
    QButtonGroup* latencyModeButtons;
    QRadioButton* radioButton;
    QLabel* bexamediaMaxStartupLatencyTextLabel;
    QSpinBox* bexamediaMaxStartupLatencySpinBox;
    QLabel* bexamediaMaxStartupLatencyUnitTextLabel;
    QRadioButton* radioButton1_2;
    QRadioButton* radioButton1_3;
    QCheckBox* bexamediaLossProtectionCheckBox;

    QString exportSettingsType() const { return m_kind; }

    virtual void destroy();
    virtual IFK_Properties* exportSettingsProps();

public slots:
    virtual void inputIsFile(bool f);
    virtual void setExportSettingsType(const QString& kind);
    virtual void setExportSettingsProps(IFK_Properties* props);

protected slots:
    virtual void languageChange();

signals:
    void nonVisibleValueChanged();

private:
    void init();
    bool isStandardKind() const;

    IFK_Properties* m_props;
    QString m_kind;
    QN_CaptionTable m_captions;
};
