/* Construction shared by the two timestamp cleaners. */
#ifndef TX_CLEANERLINKSINTERNAL_H
#define TX_CLEANERLINKSINTERNAL_H

#include "TX_TimestampCleaners.h"

/* The configuration's clock offset and the bag's cell and clock pointers. */
TX_CleanerLinks tx_readCleanerLinks(IFK_Properties* properties);

#endif /* TX_CLEANERLINKSINTERNAL_H */
