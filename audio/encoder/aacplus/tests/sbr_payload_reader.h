// Test-side reader of SBR extension payloads (ISO/IEC 14496-3 sbr_extension_data
// from bs_header_flag on): header, grids, delta directions, inverse
// filtering, envelopes and noise floors by codeword matching, harmonics and
// extended data. Written from the standard's syntax; shared by the HE-AAC
// library's and the own SBR coder's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ap_internal.h"
#include "bit_reader.h"

namespace sbrread {

// Decodes one codeword of the codebook from the reader.
inline int32_t ReadCode(BitReader& r, const AP_HuffmanCodebook& t, int32_t offset)
{
    uint32_t code = 0;
    for (int32_t len = 1; len <= 20; ++len) {
        code = (code << 1) | r.Read(1);
        for (int32_t i = 0; i < t.size; ++i)
            if (t.lengths[i] == len && t.codes[i] == code)
                return i - offset;
    }
    ADD_FAILURE() << "no codeword";
    return 0;
}

struct ReadGrid {
    int32_t frameClass = 0, envCount = 0, numEnvField = 0;
    int32_t freqRes[5] = {};
};

struct ReadChannel {
    ReadGrid grid;
    int32_t dfEnv[5] = {}, dfNoise[2] = {};
    int32_t invf[5] = {};
    int32_t env[5][48] = {};
    int32_t noise[2][5] = {};
    int32_t harmonicFlag = 0;
    int32_t harmonic[48] = {};
};

struct ReadPayload {
    int32_t headerFlag = 0;
    AP_SbrHeader header{};
    int32_t coupling = 0;
    ReadChannel ch[2];
    int32_t extended = 0, extensionBytes = 0, extensionId = -1;
    size_t bits = 0;
};

inline int32_t CeilLog2(int32_t n)
{
    int32_t b = 0;
    while ((1 << b) < n)
        ++b;
    return b;
}

inline void ReadGridFields(BitReader& r, ReadGrid& g)
{
    g.frameClass = static_cast<int32_t>(r.Read(2));
    if (g.frameClass == AP_FIXFIX) {
        g.numEnvField = static_cast<int32_t>(r.Read(2));
        g.envCount = 1 << g.numEnvField;
        const int32_t res = static_cast<int32_t>(r.Read(1));
        for (int32_t e = 0; e < g.envCount && e < 5; ++e)
            g.freqRes[e] = res;
    } else if (g.frameClass != AP_VARVAR) {
        r.Read(2);
        const int32_t rel = static_cast<int32_t>(r.Read(2));
        for (int32_t i = 0; i < rel; ++i)
            r.Read(2);
        g.envCount = rel + 1;
        r.Read(CeilLog2(g.envCount + 1));
        for (int32_t e = 0; e < g.envCount; ++e)
            g.freqRes[g.frameClass == AP_FIXVAR ? g.envCount - 1 - e : e] = static_cast<int32_t>(r.Read(1));
    } else {
        r.Read(2);
        r.Read(2);
        const int32_t rel0 = static_cast<int32_t>(r.Read(2));
        const int32_t rel1 = static_cast<int32_t>(r.Read(2));
        for (int32_t i = 0; i < rel0 + rel1; ++i)
            r.Read(2);
        g.envCount = rel0 + rel1 + 1;
        r.Read(CeilLog2(g.envCount + 1));
        for (int32_t e = 0; e < g.envCount; ++e)
            g.freqRes[e] = static_cast<int32_t>(r.Read(1));
    }
}

inline void ReadEnvelope(BitReader& r, ReadChannel& c, const AP_SbrFreqInfo* f, int32_t ampRes, bool balance)
{
    const AP_HuffmanCodebook* t = balance ? (ampRes ? &t_huffman_env_bal_3_0dB : &t_huffman_env_bal_1_5dB)
                                          : (ampRes ? &t_huffman_env_3_0dB : &t_huffman_env_1_5dB);
    const AP_HuffmanCodebook* fq = balance ? (ampRes ? &f_huffman_env_bal_3_0dB : &f_huffman_env_bal_1_5dB)
                                           : (ampRes ? &f_huffman_env_3_0dB : &f_huffman_env_1_5dB);
    const int32_t offset = balance ? (ampRes ? 12 : 24) : (ampRes ? 31 : 60);
    const int32_t width = balance ? (ampRes ? 5 : 6) : (ampRes ? 6 : 7);
    for (int32_t e = 0; e < c.grid.envCount; ++e) {
        const int32_t n = c.grid.freqRes[e] ? f->highBandCount : f->lowBandCount;
        int32_t j = 0;
        if (!c.dfEnv[e]) {
            c.env[e][0] = static_cast<int32_t>(r.Read(width));
            j = 1;
        }
        for (; j < n; ++j)
            c.env[e][j] = ReadCode(r, c.dfEnv[e] ? *t : *fq, offset);
    }
}

inline void ReadNoise(BitReader& r, ReadChannel& c, int32_t nq, bool balance)
{
    const int32_t floors = c.grid.envCount > 1 ? 2 : 1;
    for (int32_t n = 0; n < floors; ++n) {
        int32_t k = 0;
        if (!c.dfNoise[n]) {
            c.noise[n][0] = static_cast<int32_t>(r.Read(5));
            k = 1;
        }
        for (; k < nq; ++k)
            c.noise[n][k] = c.dfNoise[n] ? ReadCode(r, balance ? t_huffman_noise_bal_3_0dB : t_huffman_noise_3_0dB,
                                                    balance ? 12 : 31)
                                         : ReadCode(r, balance ? f_huffman_env_bal_3_0dB : f_huffman_env_3_0dB,
                                                    balance ? 12 : 31);
    }
}

inline ReadPayload Parse(const std::vector<uint8_t>& bytes, bool pair, const AP_SbrFreqInfo* f, int32_t nq, int32_t ampRes)
{
    ReadPayload p;
    BitReader r(bytes);
    p.headerFlag = static_cast<int32_t>(r.Read(1));
    if (p.headerFlag) {
        AP_SbrHeader& h = p.header;
        h.ampRes = static_cast<int32_t>(r.Read(1));
        h.startFreq = static_cast<int32_t>(r.Read(4));
        h.stopFreq = static_cast<int32_t>(r.Read(4));
        h.crossoverBand = static_cast<int32_t>(r.Read(3));
        r.Read(2);
        h.headerExtra1 = static_cast<int32_t>(r.Read(1));
        h.headerExtra2 = static_cast<int32_t>(r.Read(1));
        if (h.headerExtra1) {
            h.freqScale = static_cast<int32_t>(r.Read(2));
            h.alterScale = static_cast<int32_t>(r.Read(1));
            h.noiseBands = static_cast<int32_t>(r.Read(2));
        }
        if (h.headerExtra2) {
            h.limiterBands = static_cast<int32_t>(r.Read(2));
            h.limiterGains = static_cast<int32_t>(r.Read(2));
            h.interpolFreq = static_cast<int32_t>(r.Read(1));
            h.smoothingMode = static_cast<int32_t>(r.Read(1));
        }
    }
    EXPECT_EQ(r.Read(1), 0u);  // bs_data_extra
    const int32_t channels = pair ? 2 : 1;
    if (pair)
        p.coupling = static_cast<int32_t>(r.Read(1));
    auto dtdf = [&](ReadChannel& c) {
        for (int32_t e = 0; e < c.grid.envCount; ++e)
            c.dfEnv[e] = static_cast<int32_t>(r.Read(1));
        for (int32_t n = 0; n < (c.grid.envCount > 1 ? 2 : 1); ++n)
            c.dfNoise[n] = static_cast<int32_t>(r.Read(1));
    };
    auto invf = [&](ReadChannel& c) {
        for (int32_t k = 0; k < nq; ++k)
            c.invf[k] = static_cast<int32_t>(r.Read(2));
    };
    const int32_t res = ampRes;
    if (!pair) {
        ReadGridFields(r, p.ch[0].grid);
        dtdf(p.ch[0]);
        invf(p.ch[0]);
        ReadEnvelope(r, p.ch[0], f, res, false);
        ReadNoise(r, p.ch[0], nq, false);
    } else if (p.coupling) {
        ReadGridFields(r, p.ch[0].grid);
        p.ch[1].grid = p.ch[0].grid;
        dtdf(p.ch[0]);
        dtdf(p.ch[1]);
        invf(p.ch[0]);
        ReadEnvelope(r, p.ch[0], f, res, false);
        ReadNoise(r, p.ch[0], nq, false);
        ReadEnvelope(r, p.ch[1], f, res, true);
        ReadNoise(r, p.ch[1], nq, true);
    } else {
        ReadGridFields(r, p.ch[0].grid);
        ReadGridFields(r, p.ch[1].grid);
        dtdf(p.ch[0]);
        dtdf(p.ch[1]);
        invf(p.ch[0]);
        invf(p.ch[1]);
        ReadEnvelope(r, p.ch[0], f, res, false);
        ReadEnvelope(r, p.ch[1], f, res, false);
        ReadNoise(r, p.ch[0], nq, false);
        ReadNoise(r, p.ch[1], nq, false);
    }
    for (int32_t ch = 0; ch < channels; ++ch) {
        p.ch[ch].harmonicFlag = static_cast<int32_t>(r.Read(1));
        if (p.ch[ch].harmonicFlag)
            for (int32_t k = 0; k < f->highBandCount; ++k)
                p.ch[ch].harmonic[k] = static_cast<int32_t>(r.Read(1));
    }
    p.extended = static_cast<int32_t>(r.Read(1));
    if (p.extended) {
        p.extensionBytes = static_cast<int32_t>(r.Read(4));
        if (p.extensionBytes == 15)
            p.extensionBytes += static_cast<int32_t>(r.Read(8));
        p.extensionId = static_cast<int32_t>(r.Read(2));
        for (int32_t i = 2; i < 8 * p.extensionBytes; ++i)
            r.Read(1);
    }
    p.bits = r.Position();
    return p;
}

}  // namespace sbrread
