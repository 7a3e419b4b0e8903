/* Configuration files: the bytes are read as the configuration file is,
 * line by line into a store of the process-wide size, and every entry is
 * looked up and converted as the getters do. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "OS_Internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* The process-wide store's sizes. */
    static char store[16384];
    const char* keys[100];
    const char* values[100];
    if (size == 0)
        return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!file)
        return 0;
    int count = 0;
    os_configReadLines(file, store, sizeof store, keys, values, 100, &count);
    fclose(file);
    if (count < 0 || count > 100)
        abort();
    /* What the getters make of a value: atoi, atof, the "true" test. */
    volatile int numbers = 0;
    volatile double reals = 0.0;
    for (int i = 0; i < count; ++i) {
        if (!keys[i] || !values[i] || keys[i] < store || values[i] >= store + sizeof store)
            abort();
        numbers = numbers + (atoi(values[i]) & 1) + (strcasecmp(values[i], "true") == 0) + (keys[i][0] == '#');
        reals = reals + atof(values[i]);
    }
    return 0;
}
