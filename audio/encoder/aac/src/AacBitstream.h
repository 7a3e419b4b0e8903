// Writer of one AAC raw_data_block per frame (ISO/IEC 14496-3 general audio
// syntax): an SCE or CPE, the stuffing and fill elements of constant-rate and
// SBR streams, END and byte alignment. Counting mode returns the size the
// rate loop needs without writing.
#pragma once

#include <cstdint>

#include "AacHuffmanTables.h"
#include "AudioBitWriter.h"
#include "AudioCoderParams.h"

constexpr int kAacMaxFrameBands = 120;

// Band codebooks beyond the spectral books 0..11.
constexpr int kAacNoiseBook = 13;
constexpr int kAacIntensityOutOfPhaseBook = 14;
constexpr int kAacIntensityBook = 15;

// The TNS filter of one window: at most one filter, 4-bit coefficients.
struct AacTnsWindow {
    int nFilt;
    int coefRes;
    int length;     // bands from the start band to the written end band
    int order;
    int direction;
    int coefCompress;
    int8_t coef[12];  // signed indices; their low 4 bits are written
};

struct AacTnsData {
    int present;
    AacTnsWindow window[8];
};

class AacBitstream {
public:
    AacBitstream();

    void setElement(int channels, int32_t sampleRate, AudioCoderParams* params);
    void setParameters(AudioCoderParams* params) { params_ = params; }
    void attachOutput(uint8_t* bytes);
    // 0 counting, 1 writing.
    void setWriting(bool writing) { writing_ = writing; }

    void setMidSide(int band, bool on) { msFlags_[band] = on ? 1 : 0; }
    bool midSide(int band) const { return msFlags_[band] != 0; }
    void clearMidSide();

    AacTnsData& tnsData(int channel) { return tns_[channel]; }

    // Writes (or counts) one raw data block and returns its size in bits,
    // including fill, END and alignment in writing mode; in counting mode the
    // SCE/CPE plus END rounded up to a whole byte. bands is max_sfb x groups.
    int writeRawDataBlock(int windowSequence, int windowShape, int bands, const int* groupLengths, int groups,
                          const uint8_t* const* codebooks, const int16_t* const* values,
                          const int32_t* const* quantized, const int16_t* bandStart, const int16_t* bandEnd,
                          AudioBitWriter* sbr);

    int blockCount() const { return blockCount_; }

    // Writing mode: after an element of bitsSoFar bits already in the writer,
    // the stuffing and fill elements the parameters ask for, END and the
    // byte alignment; returns the block's bits.
    int writeTail(int bitsSoFar, AudioBitWriter* sbr);

    // The ms_mask_present value of the current flags over bands.
    int msMaskPresent(int bands) const;

private:
    void put(uint32_t value, int n);
    void writeIcsInfo(int windowSequence, int windowShape, int bands, const int* groupLengths, int groups);
    void writeChannel(int channel, bool commonWindow, int windowSequence, int windowShape, int bands,
                      const int* groupLengths, int groups, const uint8_t* books, const int16_t* values,
                      const int32_t* quantized, const int16_t* bandStart, const int16_t* bandEnd);
    void writeStuffing();
    void writeFill(AudioBitWriter* sbr);

    bool writing_ = false;
    int channels_ = 1;
    AudioCoderParams* params_ = nullptr;
    AudioBitWriter writer_;
    int bits_ = 0;
    const AacHuffmanTables& tables_;
    uint8_t msFlags_[kAacMaxFrameBands] = {};
    AacTnsData tns_[2] = {};
    int blockCount_ = 0;
};
