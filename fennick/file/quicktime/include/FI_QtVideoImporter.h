/* The "QuickTime" video importer: the Video for Windows video importer's
 * design over the movie reader, rows as the reader draws them (top-down). */
#ifndef FI_QTVIDEOIMPORTER_H
#define FI_QTVIDEOIMPORTER_H

#include "FI_VfwVideoImporter.h"

class FI_QtVideoImporter : public FI_VfwVideoImporter
{
public:
    FI_QtVideoImporter() : FI_VfwVideoImporter(true) {}
};

FI_Importer* FI_MakeQtVideoImporter(void);

#endif /* FI_QTVIDEOIMPORTER_H */
