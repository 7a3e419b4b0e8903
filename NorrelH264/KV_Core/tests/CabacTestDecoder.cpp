#include "CabacTestDecoder.h"

#include "KV_CabacTables.h"

int CabacTestDecoder::decision(KV_BiContextType* ctx) {
    const unsigned qRangeIdx = (m_range >> 6) & 3;
    const unsigned rLPS = KV_rangeTabLPS[ctx->state][qRangeIdx];
    m_range -= rLPS;
    int binVal;
    if (m_offset >= m_range) {
        binVal = 1 - ctx->MPS;
        m_offset -= m_range;
        m_range = rLPS;
        if (ctx->state == 0) ctx->MPS = static_cast<uint8_t>(1 - ctx->MPS);
        ctx->state = KV_transIdxLPS[ctx->state];
    } else {
        binVal = ctx->MPS;
        ctx->state = KV_transIdxMPS[ctx->state];
    }
    while (m_range < 256) {
        m_range <<= 1;
        m_offset = (m_offset << 1) | readBits(1);
    }
    return binVal;
}

int CabacTestDecoder::bypass() {
    m_offset = (m_offset << 1) | readBits(1);
    if (m_offset >= m_range) {
        m_offset -= m_range;
        return 1;
    }
    return 0;
}

int CabacTestDecoder::terminate() {
    m_range -= 2;
    if (m_offset >= m_range) return 1;
    while (m_range < 256) {
        m_range <<= 1;
        m_offset = (m_offset << 1) | readBits(1);
    }
    return 0;
}

unsigned CabacTestDecoder::unary(KV_BiContextType* ctx0, KV_BiContextType* ctxRest) {
    if (!decision(ctx0)) return 0;
    unsigned v = 1;
    while (decision(ctxRest)) ++v;
    return v;
}

unsigned CabacTestDecoder::expGolombBypass(int k) {
    unsigned value = 0;
    while (bypass()) {
        value += 1u << k;
        ++k;
    }
    while (k-- > 0) value += static_cast<unsigned>(bypass()) << k;
    return value;
}

std::vector<uint8_t> CabacTestUnescape(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros == 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}
