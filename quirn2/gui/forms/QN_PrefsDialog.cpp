#include "QN_PrefsDialog.h"

#include "QN_FormSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

#define KEY_BATCH_DIR_IS_CUSTOM "/files/batchoutputdiriscustom"
#define KEY_BATCH_DIR "/files/batchoutputdir"
#define KEY_BATCH_JOB_INPUT "/files/batchincludejobinput"

struct DirectoryGroup {
    QGroupBox* box;
    QRadioButton* same;
    QRadioButton* custom;
    QLineEdit* edit;
    QPushButton* browse;
};

DirectoryGroup makeGroup(QWidget* parent, const char* boxName, const char* sameName, const char* customName,
                         const char* editName, const char* browseName)
{
    DirectoryGroup g;
    g.box = new QGroupBox(parent);
    g.box->setObjectName(QString::fromLatin1(boxName));
    g.box->setFlat(true);
    auto* grid = new QGridLayout(g.box);
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);
    g.same = new QRadioButton(g.box);
    g.same->setObjectName(QString::fromLatin1(sameName));
    g.same->setChecked(true);
    g.custom = new QRadioButton(g.box);
    g.custom->setObjectName(QString::fromLatin1(customName));
    g.edit = new QLineEdit(g.box);
    g.edit->setObjectName(QString::fromLatin1(editName));
    g.browse = new QPushButton(g.box);
    g.browse->setObjectName(QString::fromLatin1(browseName));
    grid->addWidget(g.same, 0, 0, 1, 2);
    grid->addWidget(g.custom, 1, 0);
    grid->addWidget(g.edit, 1, 1);
    grid->addWidget(g.browse, 1, 2);
    auto* exclusive = new QButtonGroup(g.box);
    exclusive->addButton(g.same, 0);
    exclusive->addButton(g.custom, 1);
    return g;
}

// A folder the settings may take: something that exists and can be
// written.
bool writablePath(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isWritable();
}

}  // namespace

QN_PrefsDialog::QN_PrefsDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl)
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("QN_PrefsDialog"));
    setModal(modal);
    setSizeGripEnabled(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(11, 11, 11, 11);
    outer->setSpacing(6);
    DirectoryGroup bexa = makeGroup(this, "bexaMediaButtonGroup", "bexaMediaSameRadioButton",
                                    "bexaMediaCustomRadioButton", "bexaMediaTempDirLineEdit",
                                    "bexaMediaBrowsePushButton");
    bexaMediaButtonGroup = bexa.box;
    bexaMediaSameRadioButton = bexa.same;
    bexaMediaCustomRadioButton = bexa.custom;
    bexaMediaTempDirLineEdit = bexa.edit;
    bexaMediaBrowsePushButton = bexa.browse;
    DirectoryGroup batch = makeGroup(this, "batchOutputGroup", "batchSameRadioButton", "batchCustomRadioButton",
                                     "batchOutputDirLineEdit", "batchBrowsePushButton");
    batchOutputGroup = batch.box;
    batchSameRadioButton = batch.same;
    batchCustomRadioButton = batch.custom;
    batchOutputDirLineEdit = batch.edit;
    batchBrowsePushButton = batch.browse;
    outer->addWidget(bexaMediaButtonGroup);
    outer->addWidget(batchOutputGroup);
    keepJobInputCheckBox = new QCheckBox(this);
    keepJobInputCheckBox->setObjectName(QStringLiteral("keepJobInputCheckBox"));
    outer->addWidget(keepJobInputCheckBox);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName(QStringLiteral("buttonOk"));
    buttonOk->setDefault(true);
    buttonOk->setAutoDefault(true);
    buttonCancel = new QPushButton(this);
    buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
    buttonCancel->setAutoDefault(true);
    buttons->addWidget(buttonOk);
    buttons->addWidget(buttonCancel);
    outer->addLayout(buttons);
    languageChange();
    resize(QSize(351, 252).expandedTo(minimumSizeHint()));
    connect(buttonOk, &QPushButton::clicked, this, &QN_PrefsDialog::accept);
    connect(buttonCancel, &QPushButton::clicked, this, &QN_PrefsDialog::reject);
    connect(bexaMediaBrowsePushButton, &QPushButton::clicked, this, &QN_PrefsDialog::browseBexaMediaTempDir);
    connect(batchBrowsePushButton, &QPushButton::clicked, this, &QN_PrefsDialog::browseBatchOutputDir);
    setTabOrder(bexaMediaSameRadioButton, bexaMediaTempDirLineEdit);
    setTabOrder(bexaMediaTempDirLineEdit, bexaMediaBrowsePushButton);
    setTabOrder(bexaMediaBrowsePushButton, batchSameRadioButton);
    setTabOrder(batchSameRadioButton, batchOutputDirLineEdit);
    setTabOrder(batchOutputDirLineEdit, batchBrowsePushButton);
    setTabOrder(batchBrowsePushButton, keepJobInputCheckBox);
    setTabOrder(keepJobInputCheckBox, buttonOk);
    setTabOrder(buttonOk, buttonCancel);
}

void QN_PrefsDialog::languageChange()
{
    setWindowTitle(tr("Preferences"));
    bexaMediaButtonGroup->setTitle(tr("BexaMedia Temporary Directory"));
    bexaMediaSameRadioButton->setText(tr("Same as output file"));
    bexaMediaCustomRadioButton->setText(tr("Custom:"));
    bexaMediaBrowsePushButton->setText(tr("Browse..."));
    batchOutputGroup->setTitle(tr("Default Batch Output Directory"));
    batchSameRadioButton->setText(tr("Same as input file"));
    batchCustomRadioButton->setText(tr("Custom:"));
    batchBrowsePushButton->setText(tr("Browse..."));
    keepJobInputCheckBox->setText(tr("Respect job-defined input files when adding jobs to the Batch list"));
    buttonOk->setText(tr("&OK"));
    buttonOk->setShortcut(QKeySequence());
    buttonCancel->setText(tr("&Cancel"));
    buttonCancel->setShortcut(QKeySequence());
}

void QN_PrefsDialog::loadValues()
{
    resize(width(), minimumSizeHint().height());
    auto settings = QN_OpenSettings();
    const bool bexaCustom = settings->value(QStringLiteral(QN_KEY_BEXA_TEMP_DIR_IS_CUSTOM), false).toBool();
    (bexaCustom ? bexaMediaCustomRadioButton : bexaMediaSameRadioButton)->setChecked(true);
    bexaMediaTempDirLineEdit->setText(settings->value(QStringLiteral(QN_KEY_BEXA_TEMP_DIR)).toString());
    const bool batchCustom = settings->value(QStringLiteral(KEY_BATCH_DIR_IS_CUSTOM), false).toBool();
    (batchCustom ? batchCustomRadioButton : batchSameRadioButton)->setChecked(true);
    batchOutputDirLineEdit->setText(settings->value(QStringLiteral(KEY_BATCH_DIR)).toString());
    keepJobInputCheckBox->setChecked(settings->value(QStringLiteral(KEY_BATCH_JOB_INPUT), true).toBool());
}

int QN_PrefsDialog::exec()
{
    loadValues();
    return QDialog::exec();
}

void QN_PrefsDialog::accept()
{
    {
        auto settings = QN_OpenSettings();
        settings->setValue(QStringLiteral(QN_KEY_BEXA_TEMP_DIR_IS_CUSTOM), bexaMediaCustomRadioButton->isChecked());
        const QString bexaDir = QDir::toNativeSeparators(bexaMediaTempDirLineEdit->text());
        if (writablePath(bexaDir))
            settings->setValue(QStringLiteral(QN_KEY_BEXA_TEMP_DIR), bexaDir);
        settings->setValue(QStringLiteral(KEY_BATCH_DIR_IS_CUSTOM), batchCustomRadioButton->isChecked());
        const QString batchDir = QDir::toNativeSeparators(batchOutputDirLineEdit->text());
        if (writablePath(batchDir))
            settings->setValue(QStringLiteral(KEY_BATCH_DIR), batchDir);
        settings->setValue(QStringLiteral(KEY_BATCH_JOB_INPUT), keepJobInputCheckBox->isChecked());
    }
    QDialog::accept();
}

void QN_PrefsDialog::browse(QLineEdit* edit)
{
    const QString chosen = QN_Prompter::instance()->getExistingDirectory(
        this, QStringLiteral("get existing directory"), QStringLiteral("Choose a directory"), edit->text());
    if (!chosen.isEmpty())
        edit->setText(QDir::toNativeSeparators(chosen));
}

void QN_PrefsDialog::browseBexaMediaTempDir() { browse(bexaMediaTempDirLineEdit); }

void QN_PrefsDialog::browseBatchOutputDir() { browse(batchOutputDirLineEdit); }
