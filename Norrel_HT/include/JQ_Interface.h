/* C interface of the MPEG-4 Visual / H.263 video encoder: one handle per
 * encoder instance. Every function returning int answers one of the API
 * codes of JQ_mapError. */
#ifndef JQ_INTERFACE_H
#define JQ_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "enc_decoder_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* JQ_Handle;

/* The parameter record; Size must hold 172 (the record's original size, a
 * stamp: the pointers make it longer here). */
typedef struct JQ_EncodingParams {
    int32_t Size;
    int32_t Width;
    int32_t Height;
    int32_t KVP;
    int32_t NbOfB;
    int32_t RCType;
    int32_t Bitrate;
    int32_t PeakBitrate;
    int32_t MotEst;
    int32_t SearchRange;
    int32_t InputFormat;
    int32_t TimeResolution;
    int32_t VOPTimeIcrement;
    int32_t VBV;
    int32_t VBRPeriod;
    int32_t Filter;
    int32_t FilterStrength;
    int32_t EncodingMode;
    int32_t CQ;
    int32_t MaxQ;
    int32_t MinQ;
    int32_t BitsPerPixel;
    int32_t NbOfThreads;
    uint8_t ExternalTS;
    uint8_t TimeCodes;
    int32_t Stats;
    int32_t ThreadPriority;
    int32_t DirectModeRange;
    int32_t RVLC;
    int32_t VideoPacket;
    uint8_t DataPartition;
    uint8_t HEC;
    uint8_t QuarterPel;
    uint8_t GMC;
    int32_t Transform;
    uint8_t ShortHeader;
    uint8_t Interlaced;
    uint8_t TopFieldFirst;
    uint8_t AVS;
    int32_t SourceNature;
    int32_t Quantif;
    const int16_t* IntraMatrix;
    const int16_t* InterMatrix;
    const uint8_t* VideoSignalType; /* seven bytes, may be null */
    int32_t PAR;
    uint8_t W_PAR;
    uint8_t h_PAR;
    int32_t Spare1;
    int32_t Spare2;
    int32_t Spare3;
    int32_t MotionFiltering;
} JQ_EncodingParams;

#define JQ_ENCODING_PARAMS_SIZE 172

#ifdef __cplusplus
static_assert(offsetof(JQ_EncodingParams, ExternalTS) == 92 && offsetof(JQ_EncodingParams, Stats) == 96 &&
                  offsetof(JQ_EncodingParams, DataPartition) == 116 && offsetof(JQ_EncodingParams, Transform) == 120 &&
                  offsetof(JQ_EncodingParams, ShortHeader) == 124 && offsetof(JQ_EncodingParams, SourceNature) == 128 &&
                  offsetof(JQ_EncodingParams, Quantif) == 132,
              "JQ_EncodingParams layout up to Quantif");
#endif

typedef struct JQ_InputPicture {
    int32_t timeStamp;      /* TimeResolution ticks */
    int32_t timeCode;       /* same ticks; read only with TimeCodes */
    const uint8_t* picture; /* planar Y, U, V at Width x Height */
} JQ_InputPicture;

typedef struct JQ_OutputUnit {
    int64_t compositionTime; /* TimeResolution ticks */
    int64_t decodingTime;
    uint16_t flags;          /* bit 0: intra picture */
    const uint8_t* data;
    uint32_t size;
    uint32_t spare;
} JQ_OutputUnit;

/* The caller's arrays hold NbOfB + 1 entries. */
typedef struct JQ_EncodeResult {
    JQ_OutputUnit* units;  /* set by the call */
    int32_t count;         /* set by the call */
    uint8_t* dropped;
    void* untouched;
    double (*psnr)[4];     /* Y, U, V, mean */
    int32_t* quantisers;
    int32_t* sizes;
    int32_t* types;        /* 0 I, 1 P, 2 B, 3 S */
    double* fullness;      /* percent */
} JQ_EncodeResult;

/* 0; *out is null when the instance could not be made. */
int JQ_create(JQ_Handle* out);
/* The close result, or 7 for a dead handle. */
int JQ_destroy(JQ_Handle handle);
/* The handle when it is a live instance, else null. */
JQ_Handle JQ_checkHandle(JQ_Handle handle);
/* 0, or the mapped validation or set-up failure; 7 for a dead handle. */
int JQ_setEncodingParams(JQ_Handle handle, JQ_EncodingParams* params);
/* Fills info with the stream headers (allocated); 7 for a dead handle or null info. */
int JQ_getDecoderConfig(JQ_Handle handle, ENC_DecoderConfigInfo* info);
/* Frees info's headers; 7 for a dead handle or null info. */
int JQ_freeDecoderConfig(JQ_Handle handle, ENC_DecoderConfigInfo* info);
/* 0 single pass, 1 first pass, 2 second pass. */
int JQ_setEncodingPass(JQ_Handle handle, int pass);
/* Codes one picture; the units stay valid until the next call on this handle.
 * A null picture marks the end of the input: the pictures held back for
 * B-VOPs are coded (the newest as their anchor); with none held nothing is
 * coded. A picture fed after it is coded as an anchor, so a caller may also
 * close the B group this way before a jump of its pictures' times. Call it
 * at the end of every pass. */
int JQ_encode(JQ_Handle handle, const JQ_InputPicture* input, JQ_EncodeResult* result);
/* *out: the last reconstructed picture (Width x Height planar 4:2:0); 1 when none. */
int JQ_getReconstructedFrame(JQ_Handle handle, uint8_t** out);
/* The API code of an internal result. */
int JQ_mapError(int code);
/* "1.0.0". */
const char* JQ_getVersion(void);
/* Non-zero for 128x96, 176x144, 352x288, 704x576 and 1408x1152. */
int JQ_isH263SourceFormat(int width, int height);

#ifdef __cplusplus
}
#endif

#endif /* JQ_INTERFACE_H */
