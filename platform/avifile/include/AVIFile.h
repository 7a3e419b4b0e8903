/* The AVI file services the audio and video file libraries read through:
 * open a file, take its streams, read audio blocks and get decompressed
 * pictures. Served by libavformat's AVI demuxer and libavcodec; only AVI
 * content is accepted. */
#ifndef AVIFILE_H
#define AVIFILE_H

#include <stdint.h>

typedef int32_t AVI_Result;

/* Results: 0 success; an error has the top bit set. */
#define AVIERR_OK 0
#define AVI_MAKE_ERROR(n) ((AVI_Result)(0x80040000u | (0x4000u + (n))))
#define AVIERR_UNSUPPORTED AVI_MAKE_ERROR(101)
#define AVIERR_BADFORMAT AVI_MAKE_ERROR(102)
#define AVIERR_MEMORY AVI_MAKE_ERROR(103)
#define AVIERR_BADPARAM AVI_MAKE_ERROR(106)
#define AVIERR_FILEREAD AVI_MAKE_ERROR(109)
#define AVIERR_FILEOPEN AVI_MAKE_ERROR(111)
#define AVIERR_NODATA AVI_MAKE_ERROR(115)
#define AVIERR_BUFFERTOOSMALL AVI_MAKE_ERROR(116)
#define REGDB_E_CLASSNOTREG ((AVI_Result)0x80040154u)

#define AVI_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))
#define streamtypeVIDEO AVI_FOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO AVI_FOURCC('a', 'u', 'd', 's')

/* Open modes. */
#define OF_READ 0
#define OF_SHARE_DENY_WRITE 0x20

typedef struct AVIFileObject* PAVIFILE;
typedef struct AVIStreamObject* PAVISTREAM;
typedef struct AVIFrameObject* PGETFRAME;

typedef struct AVIFILEINFOW
{
    uint32_t dwMaxBytesPerSec;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwLength;
} AVIFILEINFOW;

typedef struct AVISTREAMINFOW
{
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwScale; /* rate / scale = units per second (the stream's time base) */
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength; /* frames, or audio blocks */
    uint32_t dwSampleSize;
} AVISTREAMINFOW;

#pragma pack(push, 2)
typedef struct BITMAPINFOHEADER
{
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct WAVEFORMATEX
{
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the bitmap header is 40 bytes");
static_assert(sizeof(WAVEFORMATEX) == 18, "the wave format is 18 bytes");

#define BI_RGB 0

#ifdef __cplusplus
extern "C" {
#endif

void AVIFileInit(void);
void AVIFileExit(void);
/* name: UTF-8. 0; AVIERR_FILEOPEN missing or unreadable; AVIERR_BADFORMAT
 * not an AVI file; AVIERR_MEMORY. */
AVI_Result AVIFileOpenW(PAVIFILE* file, const char* name, uint32_t mode, void* handler);
AVI_Result AVIFileInfoW(PAVIFILE file, AVIFILEINFOW* info, int32_t size);
/* The index-th stream of the type (0: any type); AVIERR_NODATA when none. */
AVI_Result AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, uint32_t type, int32_t index);
uint32_t AVIFileRelease(PAVIFILE file);

AVI_Result AVIStreamInfoW(PAVISTREAM stream, AVISTREAMINFOW* info, int32_t size);
/* Video: a BITMAPINFOHEADER; audio: a WAVEFORMATEX. With a null format
 * only *size is set. */
AVI_Result AVIStreamReadFormat(PAVISTREAM stream, int32_t position, void* format, int32_t* size);
int32_t AVIStreamStart(PAVISTREAM stream);
/* Frames (video) or blocks (audio). */
int32_t AVIStreamLength(PAVISTREAM stream);
/* Audio: blocks from block start into the buffer; *bytesRead and
 * *blocksRead get what was read (0 blocks past the end). */
AVI_Result AVIStreamRead(PAVISTREAM stream, int64_t start, int64_t blocks, void* buffer, int64_t bufferSize,
                         int64_t* bytesRead, int64_t* blocksRead);
uint32_t AVIStreamRelease(PAVISTREAM stream);

/* Decompression of a video stream to 24-bit bottom-up rows; wanted may be
 * null or ask for BI_RGB 24 bits at the stream's size. Null on failure. */
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted);
/* The packed DIB of picture index: a 40-byte header, then rows B, G, R from
 * the bottom up, padded to 4 bytes. Valid until the next call; null when
 * the picture cannot be had. */
void* AVIStreamGetFrame(PGETFRAME frame, int32_t index);
AVI_Result AVIStreamGetFrameClose(PGETFRAME frame);

#ifdef __cplusplus
}
#endif

#endif /* AVIFILE_H */
