#include "FI_QtAudioImporter.h"

#include <new>

FI_Importer* FI_MakeQtAudioImporter(void)
{
    return new (std::nothrow) FI_QtAudioImporter();
}
