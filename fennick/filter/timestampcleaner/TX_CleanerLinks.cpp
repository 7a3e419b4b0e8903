/* What both timestamp cleaners read at construction. */
#include "TX_CleanerLinksInternal.h"

#include "OS_Config.h"

TX_CleanerLinks tx_readCleanerLinks(IFK_Properties* properties)
{
    TX_CleanerLinks links;
    links.clockOffset = OS_ConfigGetSInt32ByName("clockOffset", -2000);
    if (properties) {
        void* p = nullptr;
        if (properties->getPointer("timestampCleanerReferenceTime", &p))
            links.referenceTime = static_cast<CQN_ReferenceTimeCell*>(p);
        p = nullptr;
        if (properties->getPointer("timestampCleanerClock", &p))
            links.clock = static_cast<IFK_Clock*>(p);
    }
    return links;
}
