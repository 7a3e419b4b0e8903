/* The plain-function headers must stay usable from C. */
#include "UT_Base64.h"
#include "UT_CodecConfig.h"
#include "UT_FindKeyValue.h"
#include "UT_H264ByteStream.h"
#include "UT_RiffChunks.h"

int ut_c_headers_base64_of_man(char* text, size_t size);

int ut_c_headers_base64_of_man(char* text, size_t size)
{
    const unsigned char man[3] = {'M', 'a', 'n'};
    if (size < UT_Base64EncodedLength(sizeof(man)))
        return 0;
    return (int)UT_Base64Encode(text, man, sizeof(man));
}
