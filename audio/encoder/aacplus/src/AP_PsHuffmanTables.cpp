// Parametric-stereo Huffman codebooks of ISO/IEC 14496-3 (Tables 8.B.x of
// the parametric-stereo tool): IID (default quantisation, 29 codes, index
// v + 14; fine quantisation, 61 codes, index v + 30) and ICC (15 codes, index
// v + 7), each in its frequency-differential (DF) and time-differential (DT)
// form. The values are taken as data from an independent decoder's table
// file (the standard's printed text is not among the stored texts).
#include <cstdint>

#include "ap_sbr_huffman_tables.h"

namespace {

const uint32_t kIidFineDfCodes[61] = {
    0x1feb4, 0x1feb5, 0x1fd76, 0x1fd77, 0x1fd74, 0x1fd75, 0x1fe8a, 0x1fe8b,
    0x1fe88, 0x0fe80, 0x1feb6, 0x0fe82, 0x0feb8, 0x07f42, 0x07fae, 0x03faf,
    0x01fd1, 0x01fe9, 0x00fe9, 0x007ea, 0x007fb, 0x003fb, 0x001fb, 0x001ff,
    0x0007c, 0x0003c, 0x0001c, 0x0000c, 0x00000, 0x00001, 0x00001, 0x00002,
    0x00001, 0x0000d, 0x0001d, 0x0003d, 0x0007d, 0x000fc, 0x001fc, 0x003fc,
    0x003f4, 0x007eb, 0x00fea, 0x01fea, 0x01fd6, 0x03fd0, 0x07faf, 0x07f43,
    0x0feb9, 0x0fe83, 0x1feb7, 0x0fe81, 0x1fe89, 0x1fe8e, 0x1fe8f, 0x1fe8c,
    0x1fe8d, 0x1feb2, 0x1feb3, 0x1feb0, 0x1feb1,
};
const uint8_t kIidFineDfLengths[61] = {
    18, 18, 18, 18, 18, 18, 18, 18, 18, 17, 18, 17, 17, 16, 16, 15,
    14, 14, 13, 12, 12, 11, 10, 10, 8, 7, 6, 5, 4, 3, 1, 3,
    4, 5, 6, 7, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15, 16, 16,
    17, 17, 18, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18,
};

const uint32_t kIidFineDtCodes[61] = {
    0x04ed4, 0x04ed5, 0x04ece, 0x04ecf, 0x04ecc, 0x04ed6, 0x04ed8, 0x04f46,
    0x04f60, 0x02718, 0x02719, 0x02764, 0x02765, 0x0276d, 0x027b1, 0x013b7,
    0x013d6, 0x009c7, 0x009e9, 0x009ed, 0x004ee, 0x004f7, 0x00278, 0x00139,
    0x0009a, 0x0009f, 0x00020, 0x00011, 0x0000a, 0x00003, 0x00001, 0x00000,
    0x0000b, 0x00012, 0x00021, 0x0004c, 0x0009b, 0x0013a, 0x00279, 0x00270,
    0x004ef, 0x004e2, 0x009ea, 0x009d8, 0x013d7, 0x013d0, 0x027b2, 0x027a2,
    0x0271a, 0x0271b, 0x04f66, 0x04f67, 0x04f61, 0x04f47, 0x04ed9, 0x04ed7,
    0x04ecd, 0x04ed2, 0x04ed3, 0x04ed0, 0x04ed1,
};
const uint8_t kIidFineDtLengths[61] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 15, 15, 15, 15, 15, 15, 14,
    14, 13, 13, 13, 12, 12, 11, 10, 9, 9, 7, 6, 5, 3, 1, 2,
    5, 6, 7, 8, 9, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15,
    15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
};

const uint32_t kIidDfCodes[29] = {
    0x1fffb, 0x1fffc, 0x1fffd, 0x1fffa, 0x0fffc, 0x07ffc, 0x01ffd, 0x003fe,
    0x001fe, 0x0007e, 0x0003c, 0x0001d, 0x0000d, 0x00005, 0x00000, 0x00004,
    0x0000c, 0x0001c, 0x0003d, 0x0003e, 0x000fe, 0x007fe, 0x01ffc, 0x03ffc,
    0x03ffd, 0x07ffd, 0x1fffe, 0x3fffe, 0x3ffff,
};
const uint8_t kIidDfLengths[29] = {
    17, 17, 17, 17, 16, 15, 13, 10, 9, 7, 6, 5, 4, 3, 1, 3,
    4, 5, 6, 6, 8, 11, 13, 14, 14, 15, 17, 18, 18,
};

const uint32_t kIidDtCodes[29] = {
    0x7fff9, 0x7fffa, 0x7fffb, 0xffff8, 0xffff9, 0xffffa, 0x1fffd, 0x07ffe,
    0x00ffe, 0x003fe, 0x000fe, 0x0003e, 0x0000e, 0x00002, 0x00000, 0x00006,
    0x0001e, 0x0007e, 0x001fe, 0x007fe, 0x01ffe, 0x03ffe, 0x1fffc, 0x7fff8,
    0xffffb, 0xffffc, 0xffffd, 0xffffe, 0xfffff,
};
const uint8_t kIidDtLengths[29] = {
    19, 19, 19, 20, 20, 20, 17, 15, 12, 10, 8, 6, 4, 2, 1, 3,
    5, 7, 9, 11, 13, 14, 17, 19, 20, 20, 20, 20, 20,
};

const uint32_t kIccDfCodes[15] = {
    0x03fff, 0x03ffe, 0x00ffe, 0x003fe, 0x0007e, 0x0001e, 0x00006, 0x00000,
    0x00002, 0x0000e, 0x0003e, 0x000fe, 0x001fe, 0x007fe, 0x01ffe,
};
const uint8_t kIccDfLengths[15] = {
    14, 14, 12, 10, 7, 5, 3, 1, 2, 4, 6, 8, 9, 11, 13,
};

const uint32_t kIccDtCodes[15] = {
    0x03ffe, 0x01ffe, 0x007fe, 0x001fe, 0x0007e, 0x0001e, 0x00006, 0x00000,
    0x00002, 0x0000e, 0x0003e, 0x000fe, 0x003fe, 0x00ffe, 0x03fff,
};
const uint8_t kIccDtLengths[15] = {
    14, 13, 11, 9, 7, 5, 3, 1, 2, 4, 6, 8, 10, 12, 14,
};

}  // namespace

const AP_HuffmanCodebook AP_PS_IID_FINE_DF = {kIidFineDfCodes, kIidFineDfLengths, 61};
const AP_HuffmanCodebook AP_PS_IID_FINE_DT = {kIidFineDtCodes, kIidFineDtLengths, 61};
const AP_HuffmanCodebook AP_PS_IID_DF = {kIidDfCodes, kIidDfLengths, 29};
const AP_HuffmanCodebook AP_PS_IID_DT = {kIidDtCodes, kIidDtLengths, 29};
const AP_HuffmanCodebook AP_PS_ICC_DF = {kIccDfCodes, kIccDfLengths, 15};
const AP_HuffmanCodebook AP_PS_ICC_DT = {kIccDtCodes, kIccDtLengths, 15};
