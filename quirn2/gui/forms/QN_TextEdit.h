// The multi-line editor of the clip information's description fields: it
// asks its page's layout for little height.
#pragma once

#include <QTextEdit>

class QN_TextEdit : public QTextEdit
{
    Q_OBJECT

public:
    QN_TextEdit(QWidget* parent = nullptr, const char* name = nullptr);
    QSize sizeHint() const override;
};
