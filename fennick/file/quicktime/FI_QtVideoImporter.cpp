#include "FI_QtVideoImporter.h"

#include <new>

FI_Importer* FI_MakeQtVideoImporter(void)
{
    return new (std::nothrow) FI_QtVideoImporter();
}
