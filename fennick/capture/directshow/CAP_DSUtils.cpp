/* Media types of the capture code: filled, decoded and logged. */
#include "CAP_DSUtils.h"
#include "OS_Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace ds;

namespace {

// Fills DirectShow media types in place, reads them back as plain numbers and turns them into
// readable log text. Setting and getting a video format both go through one accessor that checks
// the format block first, so a type with no block, or one too short, is left unchanged or reported
// as a failure. The audio pair rebuilds a type as 16-bit PCM and reads such a type back. The
// naming functions map GUIDs and compression values to text, and the logger combines them to
// describe a whole type without changing it.
const char kSetCategory[] = "setMediaTypeVideoFormat";
const char kGetCategory[] = "getMediaTypeVideoFormat";
const char kLogCategory[] = "MediaType";

// Returns a view into mt's own format block, not a copy, so writes through it change the media
// type itself and the pointer is valid only as long as pbFormat is. Null means there is no block
// or that it is shorter than a full header; both callers test for that.
VIDEOINFOHEADER* videoInfo(AM_MEDIA_TYPE* mt)
{
    if (!mt || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
}

} // namespace

// The format block must already be allocated by the caller; without one the call returns silently
// and changes nothing. The frame duration is counted in 100 ns units, so 25 frames a second gives
// 10000000 / 25 = 400000.
void setMediaTypeVideoFormat(AM_MEDIA_TYPE* mt, int width, int height, float frameRate, int code)
{
    VIDEOINFOHEADER* v = videoInfo(mt);
    if (!v)
        return;
    BITMAPINFOHEADER& b = v->bmiHeader;
    b.biWidth = width;
    b.biHeight = height;
    b.biPlanes = 1;
    b.biXPelsPerMeter = 0;
    b.biYPelsPerMeter = 0;
    b.biClrUsed = 0;
    b.biClrImportant = 0;
    /* A rate of 0 or less leaves no duration to compute. */
    v->AvgTimePerFrame = frameRate > 0.0f ? static_cast<REFERENCE_TIME>(10000000.0 / static_cast<double>(frameRate)) : 0;
    // The pixel count is the base of each case's image size: 640 by 480 is 307200 pixels, which
    // becomes 614400 bytes at two bytes a pixel, 921600 for RGB24 and 1228800 for RGB32.
    const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    switch (code) {
    case 15:
        OS_LogWarning(kSetCategory, __FILE__, __LINE__, "setting RGB555");
        mt->subtype = MEDIASUBTYPE_RGB555;
        b.biBitCount = 16;
        b.biSizeImage = pixels * 2;
        break;
    case 16:
        OS_LogWarning(kSetCategory, __FILE__, __LINE__, "setting RGB565");
        mt->subtype = MEDIASUBTYPE_RGB565;
        b.biBitCount = 16;
        b.biSizeImage = pixels * 2;
        break;
    case 32:
        OS_LogWarning(kSetCategory, __FILE__, __LINE__, "setting RGB32");
        b.biBitCount = 32;
        b.biCompression = 0;
        b.biSizeImage = pixels * 4;
        break;
    case CAP_CODE_I420:
        OS_LogWarning(kSetCategory, __FILE__, __LINE__, "setting I420");
        mt->subtype = MEDIASUBTYPE_I420;
        b.biBitCount = 12;
        b.biCompression = static_cast<uint32_t>(CAP_CODE_I420);
        // I420 has one full-size luma plane and two quarter-size chroma planes, so 1.5 bytes, or
        // 12 bits, a pixel. Multiplying by 3 before halving matters, as 3 / 2 alone would be 1 in
        // integers: 307200 pixels give 460800 bytes.
        b.biSizeImage = pixels * 3 / 2;
        break;
    case CAP_CODE_YUY2:
        OS_LogWarning(kSetCategory, __FILE__, __LINE__, "setting YUY2");
        b.biBitCount = 16;
        b.biCompression = static_cast<uint32_t>(CAP_CODE_YUY2);
        b.biSizeImage = pixels * 2;
        break;
    default: /* 24 and any other code */
        OS_LogWarning(kSetCategory, __FILE__, __LINE__, "setting RGB24");
        b.biBitCount = 24;
        b.biCompression = 0;
        b.biSizeImage = pixels * 3;
        break;
    }
    // Samples are whole uncompressed pictures, so the sample size follows the image size that the
    // chosen case has just set.
    mt->lSampleSize = b.biSizeImage;
}

// Each output pointer may be null when the caller has no use for that value. True only means that
// a video header was found: an unrecognised pixel format still returns true, with -1 in *code, so
// callers have to check the code as well.
bool getMediaTypeVideoFormat(const AM_MEDIA_TYPE* mt, int* width, int* height, float* frameRate, int* code)
{
    // The const_cast only lets the shared accessor be reused; the result is held as const again
    // and nothing is written through it.
    const VIDEOINFOHEADER* v = videoInfo(const_cast<AM_MEDIA_TYPE*>(mt));
    if (!v)
        return false;
    const BITMAPINFOHEADER& b = v->bmiHeader;
    if (width)
        *width = b.biWidth;
    if (height)
        *height = b.biHeight;
    // Inverse of the duration computed when setting: 400000 gives 25.0. A duration of 0 or less is
    // reported as rate 0 rather than used as a divisor.
    if (frameRate)
        *frameRate = v->AvgTimePerFrame > 0 ? static_cast<float>(10000000.0 / static_cast<double>(v->AvgTimePerFrame))
                                            : 0.0f;
    // Stays -1 unless a branch below recognises the combination of compression and bit depth.
    int c = -1;
    if (b.biCompression == 0) {
        // Uncompressed pictures are told apart by depth alone, and only 24 and 32 are recognised;
        // a 16-bit one gives -1 without a log entry.
        c = b.biBitCount == 24 ? 24 : b.biBitCount == 32 ? 32 : -1;
    } else if (b.biCompression == static_cast<uint32_t>(CAP_CODE_YUY2)) {
        if (b.biBitCount == 16)
            c = CAP_CODE_YUY2;
        else
            OS_LogError(kGetCategory, __FILE__, __LINE__, "INVALID VIDEO FORMAT !!! SEEMS TO BE YUY2 WITH biBitCount=%d",
                        b.biBitCount);
    } else if (b.biCompression == static_cast<uint32_t>(CAP_CODE_IYUV)) {
        // IYUV has its own branch so that it ends as -1 without reaching the error log of the last
        // branch.
        c = -1;
    } else if (mt->subtype == MEDIASUBTYPE_I420 && b.biCompression == static_cast<uint32_t>(CAP_CODE_I420)) {
        // Reached only when subtype and compression both say I420. If the compression alone says
        // so, the last branch logs it and the code stays -1.
        c = CAP_CODE_I420;
    } else {
        OS_LogError(kGetCategory, __FILE__, __LINE__, "unknown compression format");
    }
    if (code)
        *code = c;
    return true;
}

// Whatever mt holds is freed before it is filled again, so mt must be zeroed or hold a valid type
// on entry; an uninitialised structure would have a stray pointer freed.
void setMediaTypeAudioPCM(AM_MEDIA_TYPE* mt, int rate, int channels)
{
    if (!mt)
        return;
    DS_FreeMediaType(mt);
    DS_MakeAudioType(mt, rate, channels, 16);
}

bool getMediaTypeAudioFormat(const AM_MEDIA_TYPE* mt, int* rate, int* channels, int* bits)
{
    // 16 bytes is the length of a PCM format block without the trailing cbSize field, so that
    // shorter form is accepted along with the full WAVEFORMATEX.
    if (!mt || mt->majortype != MEDIATYPE_Audio || !mt->pbFormat || mt->cbFormat < 16)
        return false;
    // Starting from zeros and copying no more than the block holds lets a 16-byte block be read
    // without running past its end; cbSize then reads as 0.
    WAVEFORMATEX wf{};
    memcpy(&wf, mt->pbFormat, mt->cbFormat < sizeof wf ? mt->cbFormat : sizeof wf);
    if (wf.wFormatTag != WAVE_FORMAT_PCM)
        return false;
    if (rate)
        *rate = static_cast<int>(wf.nSamplesPerSec);
    if (channels)
        *channels = wf.nChannels;
    if (bits)
        *bits = wf.wBitsPerSample;
    return true;
}

// Returns a string literal in every case, never null, so the result can go straight into a log
// call and must not be freed.
const char* getMajorTypeName(const GUID& g)
{
    struct Name {
        const GUID* id;
        const char* name;
    };
    // The table holds addresses of the GUID constants, not copies, so their values are read at the
    // moment of comparison.
    static const Name names[] = {
        {&MEDIATYPE_AnalogAudio, "MEDIATYPE_AnalogAudio"}, {&MEDIATYPE_AnalogVideo, "MEDIATYPE_AnalogVideo"},
        {&MEDIATYPE_Audio, "MEDIATYPE_Audio"},             {&MEDIATYPE_AUXLine21Data, "MEDIATYPE_AUXLine21Data"},
        {&MEDIATYPE_File, "MEDIATYPE_File"},               {&MEDIATYPE_Interleaved, "MEDIATYPE_Interleaved"},
        {&MEDIATYPE_LMRT, "MEDIATYPE_LMRT"},               {&MEDIATYPE_Midi, "MEDIATYPE_Midi"},
        {&MEDIATYPE_MPEG2_PES, "MEDIATYPE_MPEG2_PES"},     {&MEDIATYPE_ScriptCommand, "MEDIATYPE_ScriptCommand"},
        {&MEDIATYPE_Stream, "MEDIATYPE_Stream"},           {&MEDIATYPE_Text, "MEDIATYPE_Text"},
        {&MEDIATYPE_Timecode, "MEDIATYPE_Timecode"},       {&MEDIATYPE_URL_STREAM, "MEDIATYPE_URL_STREAM"},
        {&MEDIATYPE_Video, "MEDIATYPE_Video"},
    };
    for (const Name& n : names)
        if (*n.id == g)
            return n.name;
    return "unknown major type";
}

// Formats outside this list, FORMAT_DvInfo for one, come back as the unknown text.
const char* getFormatTypeName(const GUID& g)
{
    if (g == FORMAT_None)
        return "FORMAT_None";
    if (g == FORMAT_MPEGVideo)
        return "FORMAT_MPEGVideo";
    if (g == FORMAT_MPEG2Video)
        return "FORMAT_MPEG2Video";
    if (g == FORMAT_VideoInfo)
        return "FORMAT_VideoInfo";
    if (g == FORMAT_VideoInfo2)
        return "FORMAT_VideoInfo2";
    if (g == FORMAT_WaveFormatEx)
        return "FORMAT_WaveFormatEx";
    return "unknown format type";
}

namespace {

// Builds the GUID of a FourCC subtype: the four characters form the first field and the remaining
// fields are the tail that such subtypes share. The string must have at least four characters, as
// they are read without a length check.
GUID fourccGuid(const char* c)
{
    GUID g{static_cast<uint32_t>(CAP_FOURCC(c[0], c[1], c[2], c[3])), 0x0000, 0x0010,
           {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return g;
}

// Builds a GUID of the family whose members differ only in the first field, so the table below
// needs to spell out just that number.
GUID baseGuid(uint32_t d1)
{
    GUID g{d1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    return g;
}

} // namespace

// Searches the FourCC subtypes first and the fixed table second. The returned pointer refers to
// static storage or a literal, so callers neither free it nor copy it to keep it.
const char* getVideoSubtypeName(const GUID& g)
{
    /* FourCC subtypes carry their code in the first field. */
    static const char* const fourccs[] = {"YVU9", "I420", "Y411", "Y41P", "YUY2", "YVYU", "UYVY", "Y211", "CLJR",
                                          "IF09", "CPLA", "MJPG", "TVMJ", "WAKE", "CFCC", "IJPG", "Plum", "dvsd",
                                          "dvhd", "dvsl"};
    // Each slot has room to spare: the prefix takes 13 characters, the code 4 and the terminator
    // 1, so 18 of the 32 bytes are used.
    static char names[sizeof fourccs / sizeof fourccs[0]][32];
    static bool made = false;
    // The names are composed on the first call and kept from then on, which is what keeps the
    // pointers handed out earlier valid.
    if (!made) {
        for (size_t i = 0; i < sizeof fourccs / sizeof fourccs[0]; ++i)
            snprintf(names[i], sizeof names[i], "MEDIASUBTYPE_%s", fourccs[i]);
        made = true;
    }
    // Both arrays share the index, so the position of a match in fourccs is also the position of
    // its composed name.
    for (size_t i = 0; i < sizeof fourccs / sizeof fourccs[0]; ++i)
        if (g == fourccGuid(fourccs[i]))
            return names[i];
    struct Name {
        GUID id;
        const char* name;
    };
    /* The platform's RGB and movie subtypes share one tail. */
    static const Name others[] = {
        {baseGuid(0xE436EB78), "MEDIASUBTYPE_RGB1"},
        {baseGuid(0xE436EB79), "MEDIASUBTYPE_RGB4"},
        {baseGuid(0xE436EB7A), "MEDIASUBTYPE_RGB8"},
        {baseGuid(0xE436EB7B), "MEDIASUBTYPE_RGB565"},
        {baseGuid(0xE436EB7C), "MEDIASUBTYPE_RGB555"},
        {baseGuid(0xE436EB7D), "MEDIASUBTYPE_RGB24"},
        {baseGuid(0xE436EB7E), "MEDIASUBTYPE_RGB32"},
        {{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}}, "MEDIASUBTYPE_ARGB32"},
        {baseGuid(0xE436EB7F), "MEDIASUBTYPE_Overlay"},
        {{0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}, "MEDIASUBTYPE_QTMovie"},
        {{0x617A7072, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, "MEDIASUBTYPE_QTRpza"},
        {{0x20636D73, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, "MEDIASUBTYPE_QTSmc"},
        {{0x20656C72, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, "MEDIASUBTYPE_QTRle"},
        {{0x6765706A, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, "MEDIASUBTYPE_QTJpeg"},
        {baseGuid(0xE436EB80), "MEDIASUBTYPE_MPEG1Packet"},
        {baseGuid(0xE436EB81), "MEDIASUBTYPE_MPEG1Payload"},
        {{0x5A9B6A40, 0x1A22, 0x11D1, {0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A}}, "MEDIASUBTYPE_VPVideo"},
        {{0x5A9B6A41, 0x1A22, 0x11D1, {0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A}}, "MEDIASUBTYPE_VPVBI"},
    };
    for (const Name& n : others)
        if (n.id == g)
            return n.name;
    return "unknown video subtype";
}

// The caller supplies a buffer of at least 32 bytes, the limit given to snprintf. It is also the
// return value, which allows the call to stand directly among the arguments of a log call.
const char* getCompressionName(uint32_t compression, char* buffer)
{
    const char* fixed = nullptr;
    switch (compression) {
    case 0: fixed = "BI_RGB"; break;
    case 1: fixed = "BI_RLE8"; break;
    case 2: fixed = "BI_RLE4"; break;
    case 3: fixed = "BI_BITFIELDS"; break;
    default:
        if (compression == static_cast<uint32_t>(CAP_CODE_I420))
            fixed = "I420";
        else if (compression == static_cast<uint32_t>(CAP_CODE_YUY2))
            fixed = "YUY2";
    }
    // An unknown value is shown as its four characters, lowest byte first: 0x47504A4D prints as
    // MJPG. That text takes 26 characters and a terminator, so it fits in the 32 bytes.
    if (fixed)
        snprintf(buffer, 32, "%s", fixed);
    else
        snprintf(buffer, 32, "unknown compression (%c%c%c%c)", static_cast<char>(compression & 0xFF),
                 static_cast<char>((compression >> 8) & 0xFF), static_cast<char>((compression >> 16) & 0xFF),
                 static_cast<char>((compression >> 24) & 0xFF));
    return buffer;
}

void logMediaType(const AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return;
    const char* f = __FILE__;
    OS_LogWarning(kLogCategory, f, __LINE__, "\t-----[ MEDIA TYPE INFO ]-----\n");
    OS_LogWarning(kLogCategory, f, __LINE__, "\tfixed size samples: %s\n", mt->bFixedSizeSamples ? "true" : "false");
    OS_LogWarning(kLogCategory, f, __LINE__, "\ttemporal compression: %s\n", mt->bTemporalCompression ? "true" : "false");
    OS_LogWarning(kLogCategory, f, __LINE__, "\tsample size: %d\n", static_cast<int>(mt->lSampleSize));
    OS_LogWarning(kLogCategory, f, __LINE__, "\tformat type: %s\n", getFormatTypeName(mt->formattype));
    OS_LogWarning(kLogCategory, f, __LINE__, "\tmajor type is : %s\n", getMajorTypeName(mt->majortype));
    if (mt->majortype == MEDIATYPE_Video) {
        OS_LogWarning(kLogCategory, f, __LINE__, "\tvideo subtype is: %s\n", getVideoSubtypeName(mt->subtype));
        if (mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
            // Skipping a zero duration avoids a division by zero. The rate is a whole number
            // rounded down, so a duration of 333667, about 29.97 frames a second, is logged as 29.
            if (v->AvgTimePerFrame > 0)
                OS_LogWarning(kLogCategory, f, __LINE__, "\tframe rate: %d\n",
                              static_cast<int>(10000000 / v->AvgTimePerFrame));
            // Has to match the 32 bytes that getCompressionName may write.
            char name[32];
            OS_LogWarning(kLogCategory, f, __LINE__, "\tvideo format:\n");
            OS_LogWarning(kLogCategory, f, __LINE__, "\t\tsize: %d x %d\n", v->bmiHeader.biWidth, v->bmiHeader.biHeight);
            OS_LogWarning(kLogCategory, f, __LINE__, "\t\tbits/pixels: %d\n", v->bmiHeader.biBitCount);
            OS_LogWarning(kLogCategory, f, __LINE__, "\t\tcompression: %s(%d)\n",
                          getCompressionName(v->bmiHeader.biCompression, name),
                          static_cast<int>(v->bmiHeader.biCompression));
        }
    } else if (mt->majortype == MEDIATYPE_Audio) {
        if (mt->pbFormat && mt->cbFormat >= 16) {
            // Copied into a zeroed structure for the same reason as in getMediaTypeAudioFormat: a
            // 16-byte block has no cbSize, which is then logged as 0.
            WAVEFORMATEX wf{};
            memcpy(&wf, mt->pbFormat, mt->cbFormat < sizeof wf ? mt->cbFormat : sizeof wf);
            OS_LogWarning(kLogCategory, f, __LINE__, "\tAudio subtype is: Wave PCM frequency = %d nbChannels=%d",
                          static_cast<int>(wf.nSamplesPerSec), wf.nChannels);
            OS_LogWarning(kLogCategory, f, __LINE__, "\tAudio subtype format=%d cbSize= %d nBlockAlign=%d avgBytesPerSec=%d",
                          wf.wFormatTag, wf.cbSize, wf.nBlockAlign, static_cast<int>(wf.nAvgBytesPerSec));
        }
    } else {
        OS_LogWarning(kLogCategory, f, __LINE__, "\tMedia type not correct (neither audio nor video\n");
    }
}
