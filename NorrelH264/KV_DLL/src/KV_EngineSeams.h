// The two places where the engine meets parts of the library that are built
// separately: the look-ahead pipeline (KV_CreateLookAhead builds it) and the
// per-picture coding path. The engine only talks to these interfaces;
// without a coding path, or while the path cannot code the stream's entropy
// mode, it refuses to code pictures (1004).
#pragma once
#include <cstdint>
#include <memory>

#include "KV_PC.h"

struct LA_Frame;  // look-ahead frame; opaque to the engine

class KV_LookAheadPort {
public:
    virtual ~KV_LookAheadPort() = default;
    // Pushes one picture (null luma marks the end of input). 0, else failure.
    virtual int push(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int lumaStride, int chromaStride,
                     int64_t timestamp) = 0;
    // 0 with a frame, 9 when the window keeps the picture, 4 when nothing is
    // left at the end of input, anything else a failure.
    virtual int pop(LA_Frame** frame) = 0;
    virtual void release(LA_Frame* frame) = 0;
    virtual uint32_t timestampOf(const LA_Frame* frame) const = 0;
    // Rate-control feedback from the delivered unit.
    virtual void update(LA_Frame* frame, const KV_AUParams& unit) = 0;
    // Waits for analysis still running on the look-ahead's own thread
    // (which may read the picture before the popped one).
    virtual void finishAnalysis() {}
};

class KV_PicturePath {
public:
    virtual ~KV_PicturePath() = default;
    // False while the configured stream cannot be coded by this path.
    virtual bool codes() const { return true; }
    // Codes the look-ahead picture into entry 0 of the array; 0, or 1004.
    virtual int encode(LA_Frame* frame, KV_AUParams* units) = 0;
    // Collects the coded size and charges the buffer; 0.
    virtual int getbitstream() = 0;
    // Writes the access unit into output->auParams[*count] and increments
    // *count; 0, or 42 when it cannot be written.
    virtual int writebitstream(int* count, LA_Frame* frame, KV_OutputParams* output) = 0;
    virtual int getReconstructed(KV_ReconstructedYuv* reconstructed) = 0;
};

// Builds the look-ahead for a checked record (doubleEncoding already
// decided); null when its set-up fails.
using KV_LookAheadFactory = std::unique_ptr<KV_LookAheadPort> (*)(const KV_EncodingParams& params,
                                                                    bool doubleEncoding);
