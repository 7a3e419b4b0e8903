#include "QN_TextEdit.h"

QN_TextEdit::QN_TextEdit(QWidget* parent, const char* name) : QTextEdit(parent)
{
    if (name)
        setObjectName(QString::fromLatin1(name));
    setAcceptRichText(false);
}

QSize QN_TextEdit::sizeHint() const
{
    return QSize(0, 50);
}
