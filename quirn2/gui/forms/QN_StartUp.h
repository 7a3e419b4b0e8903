// Pieces of the graphical program's entry that tests reach.
#pragma once

#include <QString>

// The style named by "-style <name>" as the first two arguments, else a
// null string.
QString QN_StyleFromArguments(int argc, char** argv);

// The program's entry: configuration file, library paths, application,
// translation catalogue, main window, style, control thread, event loop.
int QN_RunStudio(int argc, char** argv);
