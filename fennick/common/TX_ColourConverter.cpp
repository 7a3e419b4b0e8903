/* Fixed-point colour converter: coefficients scaled by 2^22. */
#include "TX_ColourConverter.h"

#include <cstring>

namespace {

struct YuvToRgbRow
{
    int32_t code;
    int32_t range;
    int32_t c[5]; /* luma, V-R, V-G, U-G, U-B */
};

struct RgbToYuvRow
{
    int32_t code;
    int32_t range;
    int32_t c[9]; /* Y-R, Y-G, Y-B, U-R, U-G, U-B, V-R, V-G, V-B */
};

/* Codes 5 and 6 share the ITU-R BT.601 rows. */
constexpr YuvToRgbRow kYuvToRgb[] = {
    {1, 0, {4883779, 7519837, -2234298, -895032, 8859103}},
    {4, 0, {4883779, 6686718, -3401568, -1587896, 8500390}},
    {5, 0, {4883779, 6692726, -3409990, -1641065, 8461651}},
    {7, 0, {4883779, 7524303, -2275314, -1081094, 8718524}},
    {1, 1, {4194304, 6605660, -1962677, -786224, 7782114}},
    {4, 1, {4194304, 5873823, -2988044, -1394858, 7467009}},
    {5, 1, {4194304, 5879100, -2995442, -1441563, 7432980}},
    {7, 1, {4194304, 6609584, -1998708, -949667, 7658625}},
};

constexpr RgbToYuvRow kRgbToYuv[] = {
    {1, 0, {765821, 2576270, 260076, -420023, -1422182, 1842204, 1842204, -1672721, -169483}},
    {4, 0, {1080650, 2125279, 396238, -622665, -1219539, 1842204, 1842204, -1551136, -291068}},
    {5, 0, {1077048, 2114472, 410647, -622665, -1219539, 1842204, 1842204, -1543767, -298437}},
    {7, 0, {763659, 2525119, 313389, -427391, -1414813, 1842204, 1842204, -1639562, -202642}},
    {1, 1, {891709, 2999766, 302829, -478151, -1619001, 2097152, 2097152, -1904214, -192938}},
    {4, 1, {1258291, 2474639, 461373, -708837, -1388315, 2097152, 2097152, -1765802, -331350}},
    {5, 1, {1254097, 2462056, 478151, -708837, -1388315, 2097152, 2097152, -1757413, -339739}},
    {7, 1, {889192, 2940207, 364904, -486539, -1610613, 2097152, 2097152, -1866465, -230687}},
};

int32_t tableCode(int32_t matrixCode)
{
    return matrixCode == 6 ? 5 : matrixCode;
}

const int32_t* findYuvToRgb(int32_t code, int32_t range)
{
    for (const YuvToRgbRow& r : kYuvToRgb)
        if (r.code == tableCode(code) && r.range == range)
            return r.c;
    return nullptr;
}

const int32_t* findRgbToYuv(int32_t code, int32_t range)
{
    for (const RgbToYuvRow& r : kRgbToYuv)
        if (r.code == tableCode(code) && r.range == range)
            return r.c;
    return nullptr;
}

inline uint8_t clip(int64_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

/* The first row (column) of the pair that holds position i of n: an odd
 * last position is paired with the one before it. */
inline int32_t pairStart(int32_t i, int32_t n)
{
    return i + 1 < n ? i : n - 2;
}

inline void storeRgb(uint8_t* p, int32_t layout, uint8_t r, uint8_t g, uint8_t b)
{
    switch (layout) {
    case TX_RGB_BGRX:
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
        break;
    case TX_RGB_BGR:
        p[0] = b;
        p[1] = g;
        p[2] = r;
        break;
    case TX_RGB_565: {
        const uint16_t w = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        memcpy(p, &w, 2);
        break;
    }
    default: { /* 5-5-5 */
        const uint16_t w = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        memcpy(p, &w, 2);
        break;
    }
    }
}

inline int32_t rgbOutputBytes(int32_t layout)
{
    switch (layout) {
    case TX_RGB_BGRX:
        return 4;
    case TX_RGB_BGR:
        return 3;
    case TX_RGB_565:
    case TX_RGB_555:
        return 2;
    default:
        return 0;
    }
}

/* Bytes per pixel and the offsets of red, green and blue of an input
 * layout; 0 for a layout the RGB-to-YUV direction refuses. */
inline int32_t rgbInputLayout(int32_t layout, int32_t* r, int32_t* g, int32_t* b)
{
    switch (layout) {
    case TX_RGB_BGRX:
    case TX_RGB_BGR:
        *b = 0;
        *g = 1;
        *r = 2;
        return layout == TX_RGB_BGRX ? 4 : 3;
    case TX_RGB_RGBX:
    case TX_RGB_RGB:
        *r = 0;
        *g = 1;
        *b = 2;
        return layout == TX_RGB_RGBX ? 4 : 3;
    default:
        return 0;
    }
}

} // namespace

int TX_GetYuvToRgbCoefficients(int32_t matrixCode, int32_t range, int32_t out[5])
{
    const int32_t* c = findYuvToRgb(matrixCode, range);
    if (!c || !out)
        return -1;
    memcpy(out, c, 5 * sizeof(int32_t));
    return 0;
}

int TX_GetRgbToYuvCoefficients(int32_t matrixCode, int32_t range, int32_t out[9])
{
    const int32_t* c = findRgbToYuv(matrixCode, range);
    if (!c || !out)
        return -1;
    memcpy(out, c, 9 * sizeof(int32_t));
    return 0;
}

int TX_ConvertYuvToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width, int32_t height,
                       int32_t lumaPitch, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight,
                       int32_t layout, int32_t matrixCode, int32_t range)
{
    const int32_t* c = findYuvToRgb(matrixCode, range);
    const int32_t bytes = rgbOutputBytes(layout);
    if (!c || bytes == 0 || !y || !u || !v || !dst)
        return -1;
    if (width != dstWidth || height != dstHeight || width < 2 || height < 2)
        return -1;
    const int64_t off = range == TX_RANGE_STUDIO ? 16 : 0;
    const int64_t l = c[0], vr = c[1], vg = c[2], ug = c[3], ub = c[4];
    const int64_t chromaPitch = lumaPitch / 2;
    for (int32_t row = 0; row < height; row += 2) {
        const int32_t r0 = pairStart(row, height);
        const uint8_t* uRow = u + (r0 / 2) * chromaPitch;
        const uint8_t* vRow = v + (r0 / 2) * chromaPitch;
        for (int32_t col = 0; col < width; col += 2) {
            const int32_t c0 = pairStart(col, width);
            const int64_t cu = uRow[c0 / 2] - 128;
            const int64_t cv = vRow[c0 / 2] - 128;
            const int64_t blueTerm = ub * cu, greenTerm = ug * cu + vg * cv, redTerm = vr * cv;
            for (int32_t dy = 0; dy < 2; ++dy) {
                const uint8_t* lumaRow = y + static_cast<int64_t>(r0 + dy) * lumaPitch;
                uint8_t* out = dst + static_cast<int64_t>(r0 + dy) * dstPitch;
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const int64_t L = (lumaRow[c0 + dx] - off) * l + (1 << 21);
                    storeRgb(out + static_cast<int64_t>(c0 + dx) * bytes, layout, clip((L + redTerm) >> 22),
                             clip((L + greenTerm) >> 22), clip((L + blueTerm) >> 22));
                }
            }
        }
    }
    return 0;
}

int TX_ConvertRgbToYuv(const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height, int32_t layout,
                       uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t dstWidth, int32_t dstHeight,
                       int32_t matrixCode, int32_t range)
{
    const int32_t* c = findRgbToYuv(matrixCode, range);
    int32_t ri = 0, gi = 0, bi = 0;
    /* Layouts 2 and 3 (16-bit) have no reader: refused rather than leaving
     * the planes unwritten. */
    const int32_t bytes = rgbInputLayout(layout, &ri, &gi, &bi);
    if (!c || bytes == 0 || !src || !y || !u || !v)
        return -1;
    if (width != dstWidth || height != dstHeight || width < 2 || height < 2)
        return -1;
    const int64_t off = range == TX_RANGE_STUDIO ? 16 : 0;
    const int64_t chromaPitch = lumaPitch / 2;
    for (int32_t row = 0; row < height; row += 2) {
        const int32_t r0 = pairStart(row, height);
        for (int32_t col = 0; col < width; col += 2) {
            const int32_t c0 = pairStart(col, width);
            int64_t R4 = 0, G4 = 0, B4 = 0;
            for (int32_t dy = 0; dy < 2; ++dy) {
                const uint8_t* in = src + static_cast<int64_t>(r0 + dy) * srcPitch;
                uint8_t* lumaRow = y + static_cast<int64_t>(r0 + dy) * lumaPitch;
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = in + static_cast<int64_t>(c0 + dx) * bytes;
                    const int64_t R = p[ri], G = p[gi], B = p[bi];
                    lumaRow[c0 + dx] =
                        static_cast<uint8_t>(off + ((c[0] * R + c[1] * G + c[2] * B + (1 << 21)) >> 22));
                    R4 += R;
                    G4 += G;
                    B4 += B;
                }
            }
            const int64_t cu = ((c[3] * R4 + c[4] * G4 + c[5] * B4 + (1 << 22)) >> 24) + 128;
            const int64_t cv = ((c[6] * R4 + c[7] * G4 + c[8] * B4 + (1 << 22)) >> 24) + 128;
            u[(r0 / 2) * chromaPitch + c0 / 2] = static_cast<uint8_t>(cu);
            v[(r0 / 2) * chromaPitch + c0 / 2] = static_cast<uint8_t>(cv);
        }
    }
    return 0;
}

int TX_ConvertToYuv420(const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height, int32_t layout,
                       uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch)
{
    if (layout != TX_YUV_YUYV && layout != TX_YUV_UYVY)
        return -1;
    if (!src || !y || !u || !v || width < 2 || height < 2)
        return -1;
    /* Byte offsets of Y0, U, Y1, V inside a 4-byte pixel pair. */
    const int32_t oy0 = layout == TX_YUV_YUYV ? 0 : 1;
    const int32_t ou = layout == TX_YUV_YUYV ? 1 : 0;
    const int32_t oy1 = layout == TX_YUV_YUYV ? 2 : 3;
    const int32_t ov = layout == TX_YUV_YUYV ? 3 : 2;
    const int64_t chromaPitch = lumaPitch / 2;
    for (int32_t row = 0; row < height; row += 2) {
        const int32_t r0 = pairStart(row, height);
        const uint8_t* in0 = src + static_cast<int64_t>(r0) * srcPitch;
        const uint8_t* in1 = in0 + srcPitch;
        uint8_t* y0 = y + static_cast<int64_t>(r0) * lumaPitch;
        uint8_t* y1 = y0 + lumaPitch;
        for (int32_t col = 0; col < width; col += 2) {
            const int32_t c0 = pairStart(col, width);
            /* An odd last pair straddles two packed pairs of 4:2:2; each
             * pixel takes its luma from its own packed pair. */
            for (int32_t dx = 0; dx < 2; ++dx) {
                const int32_t x = c0 + dx;
                const int32_t at = (x / 2) * 4 + ((x & 1) ? oy1 : oy0);
                y0[x] = in0[at];
                y1[x] = in1[at];
            }
            const int32_t pair = (c0 / 2) * 4;
            u[(r0 / 2) * chromaPitch + c0 / 2] = static_cast<uint8_t>((in0[pair + ou] + in1[pair + ou]) >> 1);
            v[(r0 / 2) * chromaPitch + c0 / 2] = static_cast<uint8_t>((in0[pair + ov] + in1[pair + ov]) >> 1);
        }
    }
    return 0;
}

void TX_CopyPlanesWithPadding(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                              int32_t dstRows, int32_t srcPitch, int32_t srcRows)
{
    if (!dst || !src || width <= 0 || height <= 0)
        return;
    uint8_t* d = dst;
    const uint8_t* s = src;
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t div = plane == 0 ? 1 : 2;
        const int32_t w = width / div, h = height / div, dp = dstPitch / div, dr = dstRows / div;
        const int32_t sp = srcPitch / div, sr = srcRows / div;
        if (w > 0 && h > 0) {
            for (int32_t row = 0; row < h; ++row) {
                uint8_t* out = d + static_cast<int64_t>(row) * dp;
                const uint8_t* in = s + static_cast<int64_t>(row) * sp;
                if (out != in)
                    memmove(out, in, static_cast<size_t>(w));
                if (dp > w)
                    memset(out + w, out[w - 1], static_cast<size_t>(dp - w));
            }
            const uint8_t* last = d + static_cast<int64_t>(h - 1) * dp;
            for (int32_t row = h; row < dr; ++row)
                memcpy(d + static_cast<int64_t>(row) * dp, last, static_cast<size_t>(dp));
        }
        d += static_cast<int64_t>(dp) * dr;
        s += static_cast<int64_t>(sp) * sr;
    }
}
