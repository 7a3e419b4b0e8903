/* Registration of the file source and of the importers built with it. */
#include "FI_CompositeImporter.h"
#include "FI_CompressedSources.h"
#include "FI_DSVideoImporter.h"
#include "FI_Importer.h"
#include "FI_Mp4Importer.h"
#include "FI_QtAudioImporter.h"
#include "FI_QtVideoImporter.h"
#include "FI_QuirnFileSource.h"
#include "FI_VfwAudioImporter.h"
#include "FI_VfwVideoImporter.h"
#include "FI_YuvVideoImporter.h"
#include "FK_ComponentRegistry.h"
#include "OS_Config.h"

OS_Error FI_RegisterFileSources(void)
{
    OS_Error err = FK_RegisterFileSource(FK_FILE_SOURCE_DEFAULT, FI_ConstructQuirnFileSource);
    if (err == 0)
        err = FI_RegisterImporter("rawYuv", FI_MakeYuvVideoImporter, nullptr);
    if (err == 0)
        err = FI_RegisterImporter("composite", FI_MakeCompositeImporter, FI_MakeCompositeImporter);
    if (err == 0)
        err = FI_RegisterImporter("VideoForWindows", FI_MakeVfwVideoImporter, FI_MakeVfwAudioImporter);
    if (err == 0)
        err = FI_RegisterImporter("QuickTime", FI_MakeQtVideoImporter, FI_MakeQtAudioImporter);
    if (err == 0)
        err = FI_RegisterImporter("mp4", FI_MakeMp4Importer, FI_MakeMp4Importer);
    /* One graph serves both tracks with onegraph, else one graph each. */
    if (err == 0 && OS_ConfigGetBool8ByName("onegraph", 0))
        err = FI_RegisterImporter("DirectShow", FI_MakeDSVideoImporter, FI_MakeDSVideoImporter);
    else if (err == 0)
        err = FI_RegisterImporter("DirectShow", FI_MakeDSVideoOnlyImporter, FI_MakeDSAudioOnlyImporter);
    if (err == 0)
        err = FK_RegisterFileSource("amr", FI_ConstructAMRFileSource);
    if (err == 0)
        err = FK_RegisterFileSource("rawmp4", FI_ConstructRawMp4FileSource);
    return err;
}
