// Frame-level encoder: turns the checked record into the coder's
// configuration, owns the buffering verifier and the picture coder, and for
// every picture from the look-ahead chooses type, QP and IDR, has it coded,
// keeps the buffer by coding again or dropping, and writes the access unit.
#pragma once
#include <cstdint>

#include "KV_Frame.h"
#include "KV_PC.h"
#include "KV_Vbv.h"

class LA_FieldImage;

// Adaptive spatial pre-filter of a plane in place (window W x H, threshold T).
void adaptiveSpatialFilter_7x5(const uint8_t* src, uint8_t* dst, int width, int height, int windowWidth,
                               int windowHeight, int threshold);

class KV_Encoder {
public:
    KV_Encoder() = default;
    ~KV_Encoder();
    KV_Encoder(const KV_Encoder&) = delete;
    KV_Encoder& operator=(const KV_Encoder&) = delete;

    // configure, the picture coder, its profile and level check and the
    // partition switches. 18 when configure fails, 1001 when the coder
    // cannot be allocated, the coder's 40, else 0.
    int initParams(const KV_EncodingParams& params);
    // 0, or 1 when the verifier cannot be allocated.
    int createVbv(int size, int fullness, int fractionalFullness, int drain, int fractionalDrain, int denominator,
                  int variableRateDrain, int margin);
    // SPS then PPS into buffer; the total length, or -1 (logged) when they
    // cannot be written.
    int encodeDSI(uint8_t* buffer, int capacity);
    void setDtsForFrame(uint32_t time) { m_dtsForFrame = time; }
    int destructEncoder() { return 0; }

    // 0, or 1 without a picture coder or picture.
    int encode(LA_FieldImage* picture, KV_AUParams* units);
    int getbitstream();
    // 0, or 42 (logged) when the access unit cannot be written.
    int writebitstream(int* count, LA_FieldImage* picture, KV_OutputParams* output);
    int getReconstructed(KV_ReconstructedYuv* reconstructed);
    void computePSNR(LA_FieldImage* picture, KV_AUParams* entry);
    int skipState() const { return m_skipState; }
    int currentQp() const { return m_currentQp; }
    int frameType() const { return m_frameType; }
    bool isIdr() const { return m_idr; }

    KV_Frame* frame() { return m_frame; }
    KV_Vbv* vbv() { return m_vbv; }

    // Configuration copied from the record.
    int m_qp = 0;
    int m_numRefFrames = 0;
    int m_deActivateQPel = 0;
    int m_encodingSpeed = 0;
    int m_width = 0;
    int m_height = 0;
    int m_numSlices = 0;
    float m_frameRate = 0;
    int m_interlaceType = 0;
    int m_loopFilterMode = 0;
    bool m_deblockingControl = false;
    int m_picOrderCountType = 0;
    bool m_sliceBorderQp = false;
    int m_entropyCodingMode = 0;
    int m_reservedOption = 0;
    int m_aspectRatioIdc = 0;
    int m_sarWidth = 0;
    int m_sarHeight = 0;
    bool m_sei = false;
    bool m_adaptiveSpatialFilter = false;
    int m_rateControlMode = 0;
    bool m_rateControlOn = false;
    uint32_t m_bitRate = 0;
    uint32_t m_qcStep = 0;
    bool m_recodeAsSkip = false;
    bool m_computePSNR = false;
    uint8_t* m_psnrBuffer = nullptr;  // 3 * width * height / 2 bytes with computePSNR
    uint32_t m_dtsForFrame = 0;
    uint32_t m_dsiLength = 0;
    bool m_deltaPocFlag = false;      // always false

    int m_currentQp = 0;
    int m_frameType = 0;
    int m_frameTypeCopy = 0;
    bool m_idr = false;
    bool m_idrCopy = false;
    int m_skipState = 0;
    int m_writtenPictures = 0;
    int m_lastBytes = 0;
    int m_accessUnitSize = 0;
    uint8_t m_useOverScan = 0;
    uint8_t m_overscan[4] = {};
    uint32_t m_searchRange = 0;

private:
    int configure(const KV_EncodingParams& params);

    KV_Frame* m_frame = nullptr;
    KV_Vbv* m_vbv = nullptr;
};
