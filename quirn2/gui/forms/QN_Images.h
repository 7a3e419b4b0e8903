// The program's embedded pictures, looked up by their names
// ("MarkIn.png", "SplashScreen.png", ...).
#pragma once

#include <QPixmap>
#include <QString>

QPixmap QN_ImageFromName(const QString& name);
