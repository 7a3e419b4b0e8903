/* Sources that deliver the compressed access units of a file unchanged:
 * "amr" (one AMR-NB or AMR-WB storage file) and "rawmp4" (every enabled
 * audio and video track of an MP4 or 3GP file). */
#ifndef FI_COMPRESSEDSOURCES_H
#define FI_COMPRESSEDSOURCES_H

#include "IFK_ComponentFactory.h"

/* The factory's constructors for importLibrary "amr" and "rawmp4". */
IFK_Unknown* FI_ConstructAMRFileSource(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);
IFK_Unknown* FI_ConstructRawMp4FileSource(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                          OS_Error* result);

#endif /* FI_COMPRESSEDSOURCES_H */
