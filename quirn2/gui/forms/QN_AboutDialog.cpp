#include "QN_AboutDialog.h"

#include "QN_Images.h"
#include "QN_MainWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

QN_AboutDialog::QN_AboutDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl) : QDialog(parent, fl)
{
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("QN_AboutDialog"));
    setModal(modal);
    setSizeGripEnabled(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(11, 11, 11, 11);
    outer->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    pixmapLabel1 = new QLabel(this);
    pixmapLabel1->setObjectName(QStringLiteral("pixmapLabel1"));
    pixmapLabel1->setPixmap(QN_ImageFromName(QStringLiteral("AboutBox.png")));
    pixmapLabel1->setScaledContents(false);
    top->addWidget(pixmapLabel1);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    titleTextLabel = new QLabel(this);
    titleTextLabel->setObjectName(QStringLiteral("titleTextLabel"));
    titleTextLabel->setAlignment(Qt::AlignVCenter);
    titleTextLabel->setTextFormat(Qt::RichText);
    textBrowser2 = new QTextBrowser(this);
    textBrowser2->setObjectName(QStringLiteral("textBrowser2"));
    textBrowser2->setReadOnly(true);
    textBrowser2->setHtml(QStringLiteral(
        "<p>Quenmark turns video and audio files and live capture into files and streams for mobile "
        "networks: 3GPP, MPEG-4 and their broadcast forms.</p>"
        "<p>Built with Qt, Qwt, Xerces-C and FFmpeg libraries.</p>"));
    column->addWidget(titleTextLabel);
    column->addWidget(textBrowser2);
    top->addLayout(column);
    outer->addLayout(top);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    bottom->addSpacerItem(new QSpacerItem(220, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttonOk = new QPushButton(this);
    buttonOk->setObjectName(QStringLiteral("buttonOk"));
    buttonOk->setDefault(true);
    buttonOk->setAutoDefault(true);
    bottom->addWidget(buttonOk);
    bottom->addSpacerItem(new QSpacerItem(220, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    outer->addLayout(bottom);
    languageChange();
    resize(QSize(613, 282).expandedTo(minimumSizeHint()));
    connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
    setTabOrder(buttonOk, textBrowser2);
    init();
}

void QN_AboutDialog::languageChange()
{
    buttonOk->setText(tr("&OK"));
    buttonOk->setShortcut(QKeySequence());
}

void QN_AboutDialog::init()
{
    titleTextLabel->setText(QStringLiteral("<p align=\"center\">%1 %2<br>%3 (build#%4)<br>")
                                .arg(QStringLiteral(QN_PRODUCT_NAME), QStringLiteral(QN_MAKER_LINE),
                                     QStringLiteral(QN_PRODUCT_VERSION))
                                .arg(QN_PRODUCT_BUILD));
}
