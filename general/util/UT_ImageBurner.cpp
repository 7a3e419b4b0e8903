#include "UT_ImageBurner.h"

#include <algorithm>
#include <cstring>

#include "UT_RgbToYuv.h"

namespace {

// 7 rows per glyph, row 6 on the baseline; "2" is six columns wide.
struct Glyph {
    char c;
    int columns;
    const char* rows[7];
};

const Glyph kFont[] = {
    {'0', 5, {".###.", "#..##", "#.#.#", "#.#.#", "#.#.#", "##..#", ".###."}},
    {'1', 5, {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'2', 6, {".###..", "#...#.", "#...#.", "...#..", "..#...", ".#....", "######"}},
    {'3', 5, {".###.", "#...#", "....#", "...#.", "....#", "#...#", ".###."}},
    {'4', 5, {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', 5, {"#####", "#....", "#....", "####.", "....#", "....#", "####."}},
    {'6', 5, {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', 5, {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', 5, {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', 5, {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {':', 5, {".....", ".....", "..#..", ".....", ".....", "..#..", "....."}},
    {';', 5, {".....", ".....", "..#..", ".....", ".....", "..#..", ".#..."}},
};

const Glyph* glyphOf(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

}  // namespace

UT_ImageBurner::UT_ImageBurner(uint8_t* data, unsigned long width, unsigned long height, unsigned long pitch)
    : UT_ImageBurner(1, data, width, height, pitch) {}

UT_ImageBurner::UT_ImageBurner(int kind, uint8_t* data, unsigned long width, unsigned long height,
                               unsigned long pitch)
    : m_kind(kind == 1 ? 1 : kind),
      m_i420Width(0),
      m_i420Height(0),
      m_i420Pitch(0),
      m_i420Data(nullptr),
      m_rgbData(nullptr),
      m_rgbWidth(0),
      m_rgbHeight(0),
      m_rgbPitch(0),
      m_textColor{100, 255, 100},
      m_bgColor{0, 0, 0, 136} {
    if (kind == 1) {
        m_rgbData = data;
        m_rgbWidth = width;
        m_rgbHeight = height;
        m_rgbPitch = pitch;
    } else {
        m_i420Data = data;
        m_i420Width = width;
        m_i420Height = height;
        m_i420Pitch = pitch;
    }
}

void UT_ImageBurner::setColor(uint8_t c0, uint8_t c1, uint8_t c2) {
    m_textColor[0] = c0;
    m_textColor[1] = c1;
    m_textColor[2] = c2;
}

void UT_ImageBurner::setBgColor(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t opacity) {
    m_bgColor[0] = c0;
    m_bgColor[1] = c1;
    m_bgColor[2] = c2;
    m_bgColor[3] = opacity;
}

void UT_ImageBurner::drawChar(int x, int y, char character, bool last) {
    const long w = static_cast<long>(frameWidth()), h = static_cast<long>(frameHeight());
    const Glyph* g = glyphOf(character);
    if (x <= 0 || x + 5 >= w || y < 7 || y + 1 >= h || !g) return;
    const int boxRight = last ? x + 5 : x + 4;
    const int op = m_bgColor[3];
    for (int r = y - 7; r <= y + 1; ++r)
        for (int c = x - 1; c <= boxRight; ++c) {
            if (m_kind == 1) {
                uint8_t* p = m_rgbData + static_cast<long>(r) * static_cast<long>(m_rgbPitch) + c * 3;
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((m_bgColor[k] * op + (255 - op) * p[k]) / 255);
            } else {
                m_i420Data[static_cast<long>(r) * static_cast<long>(m_i420Pitch) + c] = 0;
            }
        }
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < g->columns; ++j) {
            if (g->rows[i][j] != '#') continue;
            const long r = y - 6 + i, c = x + j;
            if (m_kind == 1) {
                std::memcpy(m_rgbData + r * static_cast<long>(m_rgbPitch) + c * 3, m_textColor, 3);
            } else {
                m_i420Data[r * static_cast<long>(m_i420Pitch) + c] = 255;
            }
        }
}

void UT_ImageBurner::drawString(int x, int y, const char* text) {
    if (!text) return;
    for (int i = 0; text[i]; ++i) drawChar(x + 6 * i, y, text[i], text[i + 1] == '\0');
}

void UT_ImageBurner::burnRGBImage(int x, int y, const uint8_t* image, unsigned long width, unsigned long height,
                                  unsigned long pitch) {
    if (!image || x < 0 || y < 0) return;
    const long fw = static_cast<long>(frameWidth()), fh = static_cast<long>(frameHeight());
    // Clipped to the frame for both kinds of frame.
    const long w = std::min(static_cast<long>(width), fw - x);
    const long h = std::min(static_cast<long>(height), fh - y);
    if (w <= 0 || h <= 0) return;
    if (m_kind == 1) {
        for (long r = 0; r < h; ++r)
            std::memcpy(m_rgbData + (y + r) * static_cast<long>(m_rgbPitch) + x * 3,
                        image + r * static_cast<long>(pitch), static_cast<size_t>(w) * 3);
        return;
    }
    const long lp = static_cast<long>(m_i420Pitch), cp = lp / 2;
    UT_RgbImage src{const_cast<uint8_t*>(image), static_cast<int>(w), static_cast<int>(h), static_cast<int>(pitch), 1};
    UT_YuvImage dst{m_i420Data + y * lp + x,
                    m_i420Data + lp * fh + (y / 2) * cp + x / 2,
                    m_i420Data + 5 * lp * fh / 4 + (y / 2) * cp + x / 2,
                    static_cast<int>(w), static_cast<int>(h), static_cast<int>(lp), 0};
    UT_RgbToYuv(&dst, &src);
}

void UT_ImageBurner::burnRGBAImage(int x, int y, const uint8_t* image, unsigned long width, unsigned long height,
                                   unsigned long pitch, bool blend) {
    if (m_kind != 1 || !image || x < 0 || y < 0) return;
    const long w = std::min(static_cast<long>(width), static_cast<long>(m_rgbWidth) - x);
    const long h = std::min(static_cast<long>(height), static_cast<long>(m_rgbHeight) - y);
    for (long r = 0; r < h; ++r)
        for (long c = 0; c < w; ++c) {
            const uint8_t* s = image + r * static_cast<long>(pitch) + c * 4;
            uint8_t* d = m_rgbData + (y + r) * static_cast<long>(m_rgbPitch) + (x + c) * 3;
            const uint8_t bgr[3] = {s[2], s[1], s[0]};
            for (int k = 0; k < 3; ++k)
                d[k] = blend ? static_cast<uint8_t>((bgr[k] * s[3] + d[k] * (255 - s[3])) / 255) : bgr[k];
        }
}
