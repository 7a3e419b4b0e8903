// The start-up wizard: create a new job (export type and, where the type
// leaves a choice, input kind, outputs and encoded media) or open an
// existing job file. It never talks to the engine: the owner reads its
// answers through the queries once it is accepted.
#pragma once

#include "QN_ControlThread.h"

#include <QStringList>
#include <QVector>
#include <QWizard>
#include <QWizardPage>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QN_Wizard;

// A wizard page whose successor and Finish state the wizard decides.
class QN_WizardPage : public QWizardPage
{
    Q_OBJECT

public:
    QN_WizardPage(QN_Wizard* wizard, int id);
    int nextId() const override;
    bool isComplete() const override;
    void setFinishEnabled(bool enabled);
    bool finishEnabled() const { return m_finishEnabled; }
    void refresh() { emit completeChanged(); }

private:
    QN_Wizard* m_wizard;
    int m_id;
    bool m_finishEnabled = false;
};

class QN_Wizard : public QWizard
{
    Q_OBJECT

public:
    // Page ids, in the order the pages are added.
    enum PageId { StartupPage = 0, ExportPage = 1, EncodingPage = 2, OpenPage = 3, PageCount = 4 };

    explicit QN_Wizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags fl = {});

    QN_WizardPage* startupPage;
    QGroupBox* buttonGroup3;
    QRadioButton* createJobRadioButton;
    QRadioButton* openJobRadioButton;
    QN_WizardPage* exportPage;
    QGroupBox* buttonGroup3_2;
    QComboBox* exportTypeComboBox;
    QCheckBox* reuseCurJobCheckBox;
    QN_WizardPage* encodingPage;
    QGroupBox* buttonGroup5;
    QLabel* inputLabel;
    QRadioButton* inputIsFileRadioButton;
    QRadioButton* inputIsDeviceRadioButton;
    QLabel* outputLabel;
    QCheckBox* outputFileCheckBox;
    QCheckBox* outputBroadcastCheckBox;
    QLabel* encodeLabel;
    QCheckBox* encodeAudioCheckBox;
    QCheckBox* encodeVideoCheckBox;
    QN_WizardPage* openPage;
    QGroupBox* buttonGroup3_3;
    QLabel* textLabel1;
    QListWidget* recentFilesListBox;
    QLineEdit* jobNameLineEdit;
    QPushButton* pushButton9;

    QVector<QN_ExportTypeInfo> exportTypes;
    QStringList* recentFiles = nullptr;

    virtual void setRecentFiles(QStringList* files);
    virtual void startWithExportType();
    virtual void startWithOpenJob();
    virtual QString jobFileName();
    virtual bool isNewJob();
    virtual bool reuseCurrentJob();
    virtual QString exportTypeName();
    virtual bool reuseCurrentJobSettings();
    virtual bool isInputFile();
    virtual bool isOutputFile();
    virtual bool isOutputBroadcast();
    virtual bool isAudioEncoded();
    virtual bool isVideoEncoded();
    virtual QStringList audioCodecs();
    virtual QStringList videoCodecs();
    virtual QStringList broadcastKinds();
    virtual int audienceCount();
    virtual void setExportTypes(const QVector<QN_ExportTypeInfo>& types);
    virtual void showOpenJobPages();
    virtual void showNewJobPages();
    virtual void showExportPages();
    virtual void enableNewJobPages();

    // The toolkit's per-page "appropriate" flag: Next and Back skip pages
    // that are not appropriate.
    void setAppropriate(int id, bool appropriate);
    bool appropriate(int id) const { return m_appropriate[id]; }
    // The page Next leads to from the page id (-1: none).
    int nextAppropriate(int id) const;

protected slots:
    virtual void languageChange();
    virtual void createNewJob(bool create);
    virtual void browseJobs();
    virtual void exportTypeSelected(int index);
    virtual void selectJobFile(const QString& name);

private:
    void init();
    void refreshPages();

    bool m_appropriate[PageCount] = {true, true, true, true};
};
