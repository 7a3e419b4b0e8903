/* The interface between the MP4 importer and the player's decoder
 * libraries (libttvmp4video.so, libttvmp4audio.so). The importer fills the
 * tag, the channel and the two access-unit callbacks of a record and calls
 * the library's one set-up entry with it; the library fills its entries.
 * Every entry returns 0 on success. Records keep their original field
 * order with native pointers. */
#ifndef KQ_DECODER_H
#define KQ_DECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KQ_INTERFACE_TAG 0x4000Cu

/* Parameter ids of getParam and setParam. */
enum
{
    KQ_PARAM_SAMPLE_RATE = 0,       /* audio, 4 bytes */
    KQ_PARAM_CHANNELS = 1,          /* audio, 4 bytes */
    KQ_PARAM_FRAME_SAMPLES = 2,     /* audio, samples per channel of one decode, 4 bytes */
    KQ_PARAM_BYTES_PER_SAMPLE = 3,  /* audio, 4 bytes */
    KQ_PARAM_DAMAGED_UNITS = 4,     /* audio, units (AMR: frames) decoded as silence since open, 4 bytes */
    KQ_PARAM_OUTPUT_MODE = 8,       /* stored, 4 bytes */
    KQ_PARAM_WIDTH = 9,             /* video, 4 bytes */
    KQ_PARAM_HEIGHT = 10,           /* video, 4 bytes */
    KQ_PARAM_POST_PROCESSING = 18,  /* stored, 2 bytes */
    KQ_PARAM_TIMECODE = 33          /* a KQ_Timecode */
};

/* Results the libraries give besides 0. */
#define KQ_ERR_END 1002u        /* no access unit left and nothing buffered */
#define KQ_ERR_UNSUPPORTED 31u  /* open: a stream this library does not decode */
#define KQ_ERR_DECODE 34u       /* a unit that does not decode */
#define KQ_ERR_PARAM 1000u      /* unknown parameter or wrong size */

struct KQ_Decoder;

/* What open receives. */
struct KQ_DecoderConfig
{
    uint32_t reserved0;
    uint32_t timeScale;   /* media units per second */
    uint32_t streamType;  /* 4 visual, 5 audio */
    uint32_t objectType;  /* the stream's object type indication */
    uint32_t reserved16[3];
    const uint8_t* config; /* decoder configuration bytes */
    uint32_t configLength;
    uint32_t reserved36[3];
};

/* A decoded picture: three contiguous planes, chroma rows at half the
 * stride. type 0 is I420. */
struct KQ_Picture
{
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t type;
};

/* getParam 33: seconds of the day, milliseconds, flags. */
struct KQ_Timecode
{
    uint32_t seconds;
    uint32_t milliseconds;
    uint32_t flags;
};
#ifdef __cplusplus
static_assert(sizeof(KQ_Timecode) == 12, "the timecode record is 12 bytes");
#endif

typedef uint32_t (*KQ_OpenProc)(struct KQ_Decoder* decoder, const struct KQ_DecoderConfig* config);
typedef uint32_t (*KQ_CloseProc)(struct KQ_Decoder* decoder);
/* Reads one access unit through readUnit and gives its output: a
 * KQ_Picture (size sizeof(KQ_Picture)) or 16-bit samples (size in bytes).
 * The output stays valid until the next call. frame is handed to readUnit. */
typedef uint32_t (*KQ_DecodeProc)(struct KQ_Decoder* decoder, double desiredTime, double* actualTime,
                                  void** output, uint32_t* outputSize, uint32_t* further, void* frame);
typedef uint32_t (*KQ_GetParamProc)(struct KQ_Decoder* decoder, uint32_t id, void* buffer, uint32_t size,
                                    uint32_t* length);
typedef uint32_t (*KQ_SetParamProc)(struct KQ_Decoder* decoder, uint32_t id, const void* buffer, uint32_t size);
/* The importer's callbacks: the next access unit of the record's channel
 * (its data stays valid until releaseUnit), stamped into frame. */
typedef uint32_t (*KQ_ReadUnitProc)(struct KQ_Decoder* decoder, uint32_t unused1, uint32_t unused2,
                                    uint32_t* sync, int64_t* decodingTime, int64_t* compositionTime,
                                    void** unit, const uint8_t** data, uint32_t* size, void* frame);
typedef uint32_t (*KQ_ReleaseUnitProc)(struct KQ_Decoder* decoder, void* unit);

struct KQ_Decoder
{
    uint32_t tag;          /* KQ_INTERFACE_TAG */
    void* channel;         /* the importer's, given back to the callbacks */
    void* state;           /* the library's */
    KQ_OpenProc open;
    KQ_CloseProc close;
    void* reserved20;
    void* reserved24;
    KQ_DecodeProc decode;
    KQ_GetParamProc getParam;
    KQ_SetParamProc setParam;
    KQ_ReadUnitProc readUnit;
    KQ_ReleaseUnitProc releaseUnit;
};

/* The set-up entries: fill the library's entries of the record; 0, or
 * non-zero for a record without the tag. */
typedef uint32_t (*KQ_SetupProc)(struct KQ_Decoder* decoder);
uint32_t KQ_MPEG4VideoDecoder_Setup(struct KQ_Decoder* decoder);
uint32_t KQ_AudioDecoder_Setup(struct KQ_Decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* KQ_DECODER_H */
