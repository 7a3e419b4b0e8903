// Band tables of one SBR configuration, built by the library's own functions.
#pragma once

#include <gtest/gtest.h>

#include "ap_internal.h"

struct SbrTablesFixture {
    int32_t master[AP_SBR_MASTER_MAX] = {};
    int32_t high[AP_SBR_MASTER_MAX] = {};
    int32_t low[AP_SBR_LOW_MAX] = {};
    int32_t masterCount = 0;
    int32_t counts[2] = {};  // N_low, N_high
    const int32_t* tables[2] = {low, high};
    int32_t k0 = 0;
    int32_t k2 = 0;

    // Returns false when the configuration is refused.
    bool Build(int rate, int startFreq, int stopFreq, int freqScale = 2, int alterScale = 1)
    {
        if (AP_SbrStartStopBands(rate, startFreq, stopFreq, 1, &k0, &k2, 0) != nullptr)
            return false;
        if (AP_SbrMasterTable(master, &masterCount, k0, k2, freqScale, alterScale) != nullptr)
            return false;
        int32_t crossover = 0;
        AP_SbrHighResTable(high, &counts[1], master, masterCount, &crossover, 1);
        AP_SbrLowResTable(low, &counts[0], high, counts[1]);
        return true;
    }
};
