// MSB-first bit packer into big-endian 32-bit words, shared by every
// decoder-specific-info writer and the AAC and SBR bit-stream writers.
#ifndef AUDIO_BIT_WRITER_H
#define AUDIO_BIT_WRITER_H

#include <cstdint>

class AudioBitWriter {
public:
    AudioBitWriter() = default;
    explicit AudioBitWriter(uint32_t* words) { attach(words); }
    virtual ~AudioBitWriter() = default;

    // Writes from the start of the given word buffer (not owned); clears the position.
    void attach(uint32_t* words);
    // Clears the position, keeping the buffer.
    void reset();
    // Appends the n-bit value (1 <= n <= 32), most significant bit first; the
    // value must fit in n bits. Returns n.
    int putBits(uint32_t value, int n);
    // Appends n bits of a buffer read as bytes in memory order (the low byte
    // of each little-endian word first); the bits after the last whole byte
    // come from the next byte's low end and its other bits must be clear.
    // Returns the bits written.
    int putBuffer(const uint32_t* words, int n);
    // Bits written so far.
    int bitCount() const { return wordCount_ * 32 + usedBits_; }
    // The attached buffer (its bytes are the stream once flushed).
    const uint32_t* buffer() const { return words_; }
    // Stores the pending word padded with zero bits and returns the bytes
    // that hold data: 4 x whole words + ceil(pending bits / 8).
    int flush();

private:
    void storeWord(uint32_t word);

    uint32_t* words_ = nullptr;
    int usedBits_ = 0;      // bits in current_ (0..31)
    int wordCount_ = 0;     // whole words stored
    uint32_t current_ = 0;
};

#endif  // AUDIO_BIT_WRITER_H
