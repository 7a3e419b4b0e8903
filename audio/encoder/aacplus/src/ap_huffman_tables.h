// Huffman codebooks of ISO/IEC 14496-3 subpart 4, Tables 4.A.1 to 4.A.12
// (AP_HuffmanTables.cpp), declared with the library's shared tables.
#pragma once

#include "ap_aac_shared.h"
