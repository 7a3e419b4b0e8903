/* Result codes, identifiers and media-type records of the playback-graph
 * layer. Values are the platform's own, so code written against it keeps
 * its meaning; records keep their field order. */
#pragma once

#include <cstdint>
#include <cstring>

namespace ds {

typedef int32_t HRESULT;
typedef int64_t REFERENCE_TIME; /* 100 ns units */

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = 0x00040257;
constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = 0x00040258;
constexpr HRESULT VFW_S_RPZA = 0x0004025A;
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = static_cast<HRESULT>(0x80040265);
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211);

constexpr long EC_COMPLETE = 0x01;
constexpr long EC_USERABORT = 0x02;
constexpr long EC_ERRORABORT = 0x03;

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

/* Seeking capabilities and positioning flags. */
constexpr uint32_t AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr uint32_t AM_SEEKING_CanSeekForwards = 0x2;
constexpr uint32_t AM_SEEKING_CanSeekBackwards = 0x4;
constexpr uint32_t AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr uint32_t AM_SEEKING_CanGetStopPos = 0x10;
constexpr uint32_t AM_SEEKING_CanGetDuration = 0x20;
constexpr uint32_t AM_SEEKING_CanPlayBackwards = 0x40;
constexpr uint32_t AM_SEEKING_CanDoSegments = 0x80;
constexpr uint32_t AM_SEEKING_Source = 0x100;
constexpr uint32_t AM_SEEKING_NoPositioning = 0x0;
constexpr uint32_t AM_SEEKING_AbsolutePositioning = 0x1;

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID layout");
inline bool operator==(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

extern const GUID GUID_NULL;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_Stream;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID MEDIASUBTYPE_RGB32;
extern const GUID MEDIASUBTYPE_ARGB32;
extern const GUID MEDIASUBTYPE_RGB565;
extern const GUID MEDIASUBTYPE_RGB555;
extern const GUID MEDIASUBTYPE_RGB8;
extern const GUID MEDIASUBTYPE_I420;
extern const GUID MEDIASUBTYPE_YUY2;
extern const GUID MEDIASUBTYPE_UYVY;
extern const GUID MEDIASUBTYPE_YVYU;
extern const GUID FORMAT_None;
extern const GUID FORMAT_VideoInfo;
extern const GUID FORMAT_VideoInfo2;
extern const GUID FORMAT_WaveFormatEx;
extern const GUID FORMAT_MPEG2Video;
extern const GUID CLSID_FilterGraph;
extern const GUID CLSID_NullRenderer;
extern const GUID CLSID_Colour;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");
constexpr uint16_t WAVE_FORMAT_PCM = 1;
/* A wave format that names its speakers: PCM of more than two channels
 * comes this way, its SubFormat MEDIASUBTYPE_PCM. */
#pragma pack(push, 1)
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    uint16_t wValidBitsPerSample;
    uint32_t dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE layout");
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct BITMAPINFOHEADER {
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
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");

struct RECT {
    int32_t left, top, right, bottom;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    uint32_t dwBitRate;
    uint32_t dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    uint32_t dwBitRate;
    uint32_t dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    uint32_t dwInterlaceFlags;
    uint32_t dwCopyProtectFlags;
    uint32_t dwPictAspectRatioX;
    uint32_t dwPictAspectRatioY;
    uint32_t dwControlFlags;
    uint32_t dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};

struct ALLOCATOR_PROPERTIES {
    int32_t cBuffers;
    int32_t cbBuffer;
    int32_t cbAlign;
    int32_t cbPrefix;
};

/* A media type; pbFormat is owned by the record holder (DS_FreeMediaType). */
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    int32_t bFixedSizeSamples;
    int32_t bTemporalCompression;
    uint32_t lSampleSize;
    GUID formattype;
    void* pUnk;
    uint32_t cbFormat;
    uint8_t* pbFormat;
};

} // namespace ds

/* Copies src into dst (format block duplicated); returns S_OK or E_OUTOFMEMORY. */
ds::HRESULT DS_CopyMediaType(ds::AM_MEDIA_TYPE* dst, const ds::AM_MEDIA_TYPE* src);
/* Frees the format block and clears the record. */
void DS_FreeMediaType(ds::AM_MEDIA_TYPE* mt);
/* Builds a video type of the given subtype (VIDEOINFOHEADER, bottom-up DIB). */
void DS_MakeVideoType(ds::AM_MEDIA_TYPE* mt, const ds::GUID& subtype, int width, int height,
                      ds::REFERENCE_TIME avgTimePerFrame);
/* The same as a VIDEOINFOHEADER2 type that also says the picture's
 * displayed shape (dwPictAspectRatioX:Y, the whole picture's width to
 * height as shown), as decoders describe pictures whose pixels are not
 * square. */
void DS_MakeVideoType2(ds::AM_MEDIA_TYPE* mt, const ds::GUID& subtype, int width, int height,
                       ds::REFERENCE_TIME avgTimePerFrame, uint32_t pictureAspectX, uint32_t pictureAspectY);
/* The bitmap header of a VIDEOINFOHEADER or VIDEOINFOHEADER2 type, or null. */
const ds::BITMAPINFOHEADER* DS_VideoBitmap(const ds::AM_MEDIA_TYPE* mt);
/* Builds a PCM audio type. */
/* PCM of rate, channels and bits; a non-zero channelMask (the speakers, in
 * the WAVE format's bit order) with more than two channels makes it
 * WAVEFORMATEXTENSIBLE. */
void DS_MakeAudioType(ds::AM_MEDIA_TYPE* mt, int rate, int channels, int bits, uint32_t channelMask = 0);
/* The channel mask of a WAVEFORMATEXTENSIBLE audio type; 0 for any other. */
uint32_t DS_AudioChannelMask(const ds::AM_MEDIA_TYPE* mt);
/* Bytes in one picture row of the subtype, DIB rows padded to 4 bytes; 0 unknown. */
int DS_RowBytes(const ds::GUID& subtype, int width);
/* Bytes of one picture of the subtype. */
int DS_PictureBytes(const ds::GUID& subtype, int width, int height);
