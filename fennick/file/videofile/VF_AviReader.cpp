/* AVI files through the AVI services. */
#include <cstdio>
#include <cstring>

#include "VF_Readers.h"

namespace {

/* Open errors of the AVI services in the reader's numbers. */
int32_t openError(AVI_Result r)
{
    switch (r) {
    case AVIERR_BADFORMAT:
        return 1;
    case AVIERR_MEMORY:
        return 2;
    case AVIERR_FILEREAD:
        return 3;
    case AVIERR_FILEOPEN:
        return 4;
    case REGDB_E_CLASSNOTREG:
        return 5;
    default:
        return 6;
    }
}

} // namespace

VF_AviReader::VF_AviReader(const char* name, int32_t mode)
{
    m_mode = mode;
    m_dataName = name ? name : "";
    if (mode == VF_modeWrite) {
        m_error = 16;
        return;
    }
    const int32_t err = openRead(name);
    if (mode == VF_modeUpdate) {
        if (err != 0) {
            printf("Error: unable to read AVI file headers.\n");
            m_error = 15;
            closeAll();
            return;
        }
        m_file = fopen(name, "r+b");
    }
    if (err != 0) {
        /* The failing step's own code tells what went wrong. */
        m_error = err;
        closeAll();
        return;
    }
    m_open = true;
}

VF_AviReader::~VF_AviReader()
{
    closeAll();
    AVIFileExit();
}

void VF_AviReader::closeAll()
{
    if (m_frames)
        AVIStreamGetFrameClose(m_frames);
    if (m_stream)
        AVIStreamRelease(m_stream);
    if (m_avi)
        AVIFileRelease(m_avi);
    m_frames = nullptr;
    m_stream = nullptr;
    m_avi = nullptr;
    if (m_file)
        fclose(m_file);
    m_file = nullptr;
    m_open = false;
}

int32_t VF_AviReader::openRead(const char* name)
{
    AVIFileInit();
    AVI_Result r = AVIFileOpenW(&m_avi, name, OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    if (r != AVIERR_OK)
        return openError(r);
    AVIFILEINFOW fileInfo;
    if (AVIFileInfoW(m_avi, &fileInfo, sizeof(fileInfo)) != AVIERR_OK)
        return 7;
    r = AVIFileGetStream(m_avi, &m_stream, streamtypeVIDEO, 0);
    if (r != AVIERR_OK)
        return r == AVIERR_NODATA ? 8 : r == AVIERR_MEMORY ? 9 : 10;
    AVISTREAMINFOW info;
    if (AVIStreamInfoW(m_stream, &info, sizeof(info)) != AVIERR_OK)
        return 11;
    BITMAPINFOHEADER format;
    int32_t size = sizeof(format);
    if (AVIStreamReadFormat(m_stream, 0, &format, &size) != AVIERR_OK)
        return 12;
    if (AVIStreamLength(m_stream) <= 0)
        return 13;
    m_raw = format.biBitCount == 24 && info.fccHandler == AVI_FOURCC('D', 'I', 'B', ' ');
    BITMAPINFOHEADER wanted{};
    wanted.biSize = sizeof(wanted);
    wanted.biWidth = format.biWidth;
    wanted.biHeight = format.biHeight;
    wanted.biPlanes = 1;
    wanted.biBitCount = 24;
    wanted.biCompression = BI_RGB;
    m_frames = AVIStreamGetFrameOpen(m_stream, &wanted);
    if (!m_frames)
        return 14;
    m_frameCount = AVIStreamLength(m_stream);
    m_height = format.biHeight;
    m_width = format.biWidth;
    m_rate = info.dwRate;
    m_scale = info.dwScale;
    return 0;
}

int32_t VF_AviReader::readFrame(uint8_t** data, int64_t* size, int64_t index)
{
    if (!data || !size)
        return -1;
    *data = nullptr;
    *size = 0;
    if (!m_frames || index < 0 || index >= m_frameCount)
        return -1;
    uint8_t* dib = static_cast<uint8_t*>(AVIStreamGetFrame(m_frames, static_cast<int32_t>(index)));
    if (!dib)
        return -1;
    BITMAPINFOHEADER h;
    memcpy(&h, dib, sizeof(h));
    int64_t palette = h.biClrUsed;
    if (palette == 0 && h.biBitCount <= 8)
        palette = h.biBitCount == 1 ? 2 : h.biBitCount == 4 ? 16 : 256;
    const int64_t entry = h.biSize == 12 ? 3 : 4;
    *data = dib + h.biSize + palette * entry;
    /* Rows are padded to 4 bytes: the picture is stride x height bytes. */
    *size = VF_PaddedRow(m_width) * m_height;
    return 0;
}

int32_t VF_AviReader::readFrameYuv(uint8_t** buffer, int64_t* capacity, int64_t index)
{
    uint8_t* rows = nullptr;
    int64_t size = 0;
    if (readFrame(&rows, &size, index) != 0 || !rows)
        return -1;
    const int32_t w = m_width, h = m_height;
    const int64_t lumaSize = static_cast<int64_t>(w) * h;
    if (!VF_EnsureBuffer(buffer, capacity, lumaSize + lumaSize / 2))
        return -1;
    const int64_t stride = VF_PaddedRow(w);
    uint8_t* y = *buffer;
    uint8_t* u = y + lumaSize;
    uint8_t* v = u + lumaSize / 4;
    for (int32_t r = 0; r < h; r += 2) {
        /* Rows come bottom-up: picture row r is buffer row h - 1 - r. */
        const uint8_t* rowA = rows + (h - 1 - r) * stride;
        const uint8_t* rowB = r + 1 < h ? rows + (h - 2 - r) * stride : rowA;
        for (int32_t c = 0; c < w; ++c) {
            for (int k = 0; k < 2 && r + k < h; ++k) {
                const uint8_t* p = (k == 0 ? rowA : rowB) + c * 3;
                const int64_t luma =
                    ((p[0] * 4291305LL + p[1] * 8424711LL + p[2] * 1636149LL) / 255 + 0x100000) >> 16;
                y[static_cast<int64_t>(r + k) * w + c] = static_cast<uint8_t>(luma);
            }
        }
        for (int32_t c = 0; c + 1 < w; c += 2) {
            int64_t s0 = 0, s1 = 0, s2 = 0;
            for (const uint8_t* row : {rowA, rowB})
                for (int k = 0; k < 2; ++k) {
                    const uint8_t* p = row + (c + k) * 3;
                    s0 += p[0];
                    s1 += p[1];
                    s2 += p[2];
                }
            const int64_t i = static_cast<int64_t>(r / 2) * (w / 2) + c / 2;
            u[i] = static_cast<uint8_t>((((s0 * 32768 - s2 * 5328 - s1 * 27440) >> 2) * 224 / 255 / 2 >> 15) + 128);
            v[i] = static_cast<uint8_t>((((s2 * 32768 - s0 * 11056 - s1 * 21712) >> 2) * 224 / 255 / 2 >> 15) + 128);
        }
    }
    return 0;
}

void VF_AviReader::setOutputSize(int32_t height, int32_t width)
{
    if (m_mode == VF_modeRead)
        return;
    m_height = height;
    m_width = width;
}
