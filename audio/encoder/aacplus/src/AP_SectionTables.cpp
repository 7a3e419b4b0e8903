// Side-information bits of one section: the 4-bit sect_cb and one sect_len
// field per escape run (5 bits with escape 31 in long blocks, 3 bits with
// escape 7 in short blocks), as ISO/IEC 14496-3 section_data() codes them.
#include <mutex>

#include "ap_internal.h"

int32_t AP_sectionSideBitsLong[65];
int32_t AP_sectionSideBitsShort[17];

int32_t AP_InitSectionTables(AP_SectionWork* work, int32_t extraMerge)
{
    // Several encoders may open at once; the tables are written only once.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int32_t n = 0; n <= 64; ++n)
            AP_sectionSideBitsLong[n] = 4 + 5 * (n / 31 + 1);
        for (int32_t n = 0; n <= 16; ++n)
            AP_sectionSideBitsShort[n] = 4 + 3 * (n / 7 + 1);
    });
    work->extraMerge = extraMerge;
    return 0;
}
