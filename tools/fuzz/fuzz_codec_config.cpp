/* Codec configurations: the bytes as an MPEG-4 Visual decoder
 * configuration (profile and level, the compatibility tag with and without
 * a level text) and as an AAC AudioSpecificConfig. */
#include <stdint.h>
#include <stdlib.h>

#include <initializer_list>

#include "UT_CodecConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFFFFFFu)
        return 0;
    const uint32_t length = static_cast<uint32_t>(size);
    uint8_t profileLevel = 0;
    UT_MPEG4VideoGetProfileLevel(data, length, &profileLevel);
    int objectType = 0;
    UT_AACGetAudioObjectType(data, length, &objectType);
    for (const char* levelText : {static_cast<const char*>(nullptr), "", "2", "12x", "4294967296"}) {
        uint8_t* tag = nullptr;
        uint32_t tagSize = 0;
        if (UT_MakeCompatibilityVersionTag(data, length, &tag, &tagSize, levelText) == 0) {
            if (tagSize != 7)
                abort();
            free(tag);
        }
    }
    return 0;
}
