#include "QN_StartUp.h"

#include "QN_InitConfigFile.h"
#include "QN_MainWindow.h"
#include "QN_WidgetProbe.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QStyle>
#include <QTranslator>

#include <csignal>
#include <cstring>
#include <memory>

QString QN_StyleFromArguments(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "-style") == 0)
        return QString::fromLocal8Bit(argv[2]);
    return QString();
}

int QN_RunStudio(int argc, char** argv)
{
    /* A write past a file-size limit fails with EFBIG and is reported as
     * any write error is, rather than ending the studio with no word. */
    signal(SIGXFSZ, SIG_IGN);
    QN_InitConfigFile();
    QString style = QN_StyleFromArguments(argc, argv);
    const QString directory = QFileInfo(QString::fromLocal8Bit(argv[0])).path();
    // The program's own folders go first; Qt's own paths stay behind them,
    // or the platform plugins could not be found.
    QStringList paths = QCoreApplication::libraryPaths();
    paths.prepend(directory + QStringLiteral("/plugins"));
    paths.prepend(directory);
    QCoreApplication::setLibraryPaths(paths);
    QApplication application(argc, argv);
    QTranslator translator;
    translator.load(QStringLiteral("DynUi_en"), directory, QString(), QString());
    QApplication::installTranslator(&translator);
    int result = 0;
    {
        QN_MainWindow window(nullptr, nullptr, Qt::Window);
        if (style.isNull())
            style = QApplication::style()->objectName();
        window.makeStyle(style);
        window.startControl();
        QN_InstallWidgetProbe(&window);
        result = QApplication::exec();
    }
    return result;
}
