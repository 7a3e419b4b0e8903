// The about dialog: the product picture, name, maker line, version and
// build number.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;

class QN_AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QN_AboutDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                            Qt::WindowFlags fl = {});

    QLabel* pixmapLabel1;
    QLabel* titleTextLabel;
    QTextBrowser* textBrowser2;
    QPushButton* buttonOk;

protected slots:
    virtual void languageChange();

private:
    void init();
};
