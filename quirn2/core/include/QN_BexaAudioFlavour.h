/* The partner audio flavour table as the status link reads it. The partner
 * output registers its lookup and default flavour; until then partner
 * audio streams carry no flavour name or rate. */
#ifndef QN_BEXAAUDIOFLAVOUR_H
#define QN_BEXAAUDIOFLAVOUR_H

#include <stdint.h>

#include "OS_Error.h"

/* Flavour identifier to codec short name, flavour number, channel flag,
 * bit rate and sample rate; returns 0. */
typedef OS_Error (*QN_BexaAudioFlavourFn)(const char* flavour, const char** codecName, int32_t* flavourNumber,
                                          int32_t* channelFlag, int32_t* bitRate, int32_t* sampleRate);

/* Null clears the lookup. The default flavour text must stay valid. */
void QN_RegisterBexaAudioFlavour(QN_BexaAudioFlavourFn lookup, const char* defaultFlavour);
/* The registered lookup (1 and the outputs filled), or 0. */
int QN_LookupBexaAudioFlavour(const char* flavour, const char** codecName, int32_t* flavourNumber,
                              int32_t* bitRate, int32_t* sampleRate);
const char* QN_DefaultBexaAudioFlavour();

#endif /* QN_BEXAAUDIOFLAVOUR_H */
