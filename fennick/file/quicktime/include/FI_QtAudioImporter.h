/* The "QuickTime" audio importer: a movie's sound exported through the
 * movie services to a temporary WAV file, then read as the Video for
 * Windows audio importer reads its files. */
#ifndef FI_QTAUDIOIMPORTER_H
#define FI_QTAUDIOIMPORTER_H

#include "FI_VfwAudioImporter.h"

class FI_QtAudioImporter : public FI_VfwAudioImporter
{
public:
    FI_QtAudioImporter() : FI_VfwAudioImporter(true) {}
};

FI_Importer* FI_MakeQtAudioImporter(void);

#endif /* FI_QTAUDIOIMPORTER_H */
