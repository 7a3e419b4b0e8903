// The preferences dialog: BexaMedia temporary folder, default batch output
// folder and whether the batch list keeps a job's own input files. It
// reads the settings store on every run and writes it only on OK.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class QN_PrefsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QN_PrefsDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                            Qt::WindowFlags fl = {});

    QGroupBox* bexaMediaButtonGroup;
    QRadioButton* bexaMediaSameRadioButton;
    QRadioButton* bexaMediaCustomRadioButton;
    QLineEdit* bexaMediaTempDirLineEdit;
    QPushButton* bexaMediaBrowsePushButton;
    QGroupBox* batchOutputGroup;
    QRadioButton* batchSameRadioButton;
    QRadioButton* batchCustomRadioButton;
    QLineEdit* batchOutputDirLineEdit;
    QPushButton* batchBrowsePushButton;
    QCheckBox* keepJobInputCheckBox;
    QPushButton* buttonOk;
    QPushButton* buttonCancel;

    // Loads the stored values into the controls (also run by exec()).
    void loadValues();

public slots:
    virtual void browseBexaMediaTempDir();
    virtual void browseBatchOutputDir();
    virtual int exec() override;
    void accept() override;

protected slots:
    virtual void languageChange();

private:
    void browse(QLineEdit* edit);
};
