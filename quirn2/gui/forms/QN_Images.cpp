#include "QN_Images.h"

static void initFormsResources() { Q_INIT_RESOURCE(forms); }

QPixmap QN_ImageFromName(const QString& name)
{
    static const bool registered = (initFormsResources(), true);
    (void)registered;
    return QPixmap(QStringLiteral(":/forms/") + name);
}
