// The object behind a handle: owns the frame-level encoder, the look-ahead
// and a copy of the parameters, and turns the interface's calls into the
// picture flow with decoding and composition times.
#pragma once
#include <cstdint>
#include <memory>

#include "KV_Encoder.h"
#include "KV_EngineSeams.h"
#include "KV_PC.h"

class KV_CommonInterface {
public:
    virtual ~KV_CommonInterface() = default;
    virtual int init(const KV_EncodingParams* params) = 0;
    virtual int encodeDSI(uint8_t** data, uint32_t* length) = 0;
    virtual int encodeCurrentFrame(uint32_t timestamp, uint8_t* data, KV_AUParams* units) = 0;
    virtual int getbitstream(KV_OutputParams* output) = 0;
    virtual int deInit() = 0;
    virtual uint32_t getTimeScale() = 0;
    virtual void setPreviewMode(bool preview) = 0;

    uint32_t getAvgBitrate() const { return m_avgBitrate; }
    uint32_t getMaxBitrate() const { return m_maxBitrate; }
    uint32_t getBufferSizeDB() const { return m_bufferSize / 8; }
    uint32_t getOutBufferSize() const { return m_bufferSize / 8; }
    bool hasCutDetected() const { return m_cutDetected; }
    void forceTS(bool force) { m_forceTimestamps = force; }

protected:
    uint32_t m_bufferSize = 0;  // bits
    uint32_t m_maxBitrate = 0;
    uint32_t m_avgBitrate = 0;
    bool m_cutDetected = false;
    bool m_forceTimestamps = false;
};

class KV_Engine : public KV_CommonInterface {
public:
    // The look-ahead factory and picture path are the seams of
    // KV_EngineSeams.h; without them init creates no look-ahead and
    // encodeCurrentFrame returns 1004.
    explicit KV_Engine(KV_LookAheadFactory lookAheadFactory = nullptr,
                       std::unique_ptr<KV_PicturePath> picturePath = nullptr);
    ~KV_Engine() override;

    int init(const KV_EncodingParams* params) override;
    int encodeDSI(uint8_t** data, uint32_t* length) override;
    int encodeCurrentFrame(uint32_t timestamp, uint8_t* data, KV_AUParams* units) override;
    int getbitstream(KV_OutputParams* output) override;
    int deInit() override;
    uint32_t getTimeScale() override { return m_params ? m_params->timeScale : 0; }
    void setPreviewMode(bool) override {}
    int getReconstructed(KV_ReconstructedYuv* reconstructed);
    // Installs the picture path (the exports build it over this engine).
    void setPicturePath(std::unique_ptr<KV_PicturePath> path) { m_picturePath = std::move(path); }

    bool checkMagicNumber() const { return m_magicNumber == 12345; }
    bool isSetUp() const { return m_encoder != nullptr && m_params != nullptr; }
    bool hasPendingPicture() const { return m_pendingPicture; }
    uint32_t bytesPerFrame() const { return m_bytesPerFrame; }
    uint32_t bytesPerFrameRemainder() const { return m_bytesPerFrameRemainder; }
    bool doubleEncoding() const { return m_doubleEncoding; }
    KV_Encoder* encoder() { return m_encoder; }

private:
    void initParamsAck(const KV_EncodingParams& params);

    KV_Encoder* m_encoder = nullptr;
    KV_EncodingParams* m_params = nullptr;
    uint32_t m_frameCounter = 0;
    uint32_t m_refCts0 = 0;  // composition times of the last two reference pictures, oldest first
    uint32_t m_refCts1 = 0;
    uint32_t m_runningTime = 0;
    uint32_t m_currentTimestamp = 0;
    uint32_t m_magicNumber = 0;
    uint32_t m_bytesPerFrame = 0;
    uint32_t m_bytesPerFrameRemainder = 0;
    uint32_t m_bytesPerFrame2 = 0;
    std::unique_ptr<KV_LookAheadPort> m_lookAhead;
    LA_Frame* m_poppedFrame = nullptr;  // popped and not yet released
    LA_Frame* m_codingFrame = nullptr;
    bool m_pendingPicture = false;      // coded, waiting for getbitstream
    bool m_doubleEncoding = false;
    KV_LookAheadFactory m_lookAheadFactory;
    std::unique_ptr<KV_PicturePath> m_picturePath;
};
