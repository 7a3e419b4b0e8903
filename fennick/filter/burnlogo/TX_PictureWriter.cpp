/* The picture writer of the timecode burner and the logo filter. */
#include "TX_PictureWriter.h"

#include <cstring>

namespace {

/* Rows 0 (top) to 6; '#' marks a pixel. */
const char* const kGlyphs[12][7] = {
    {".###.", "#..##", "#.#.#", "#.#.#", "#.#.#", "##..#", ".###."},
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", "..#.."},
    {".###.", "#...#", "#...#", "...#.", "..#..", ".#...", "######"},
    {".###.", "#...#", "....#", "...#.", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    {"#####", "#....", "#....", "####.", "....#", "....#", "####."},
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
    {".....", ".....", "..#..", ".....", ".....", "..#..", "....."},
    {".....", ".....", "..#..", ".....", ".....", "..#..", ".#..."},
};

/* Text colour (blue, green, red) and box opacity of RGB24 pictures. */
constexpr uint8_t kTextBlue = 100, kTextGreen = 255, kTextRed = 100;
constexpr int32_t kBoxOpacity = 136;

} // namespace

TX_PictureWriter::TX_PictureWriter(int32_t kind, uint8_t* top, int32_t width, int32_t height, int32_t pitch)
    : m_kind(kind), m_top(top), m_width(width), m_height(height), m_pitch(pitch)
{
}

const char* const* TX_PictureWriter::glyph(char c)
{
    if (c >= '0' && c <= '9')
        return kGlyphs[c - '0'];
    if (c == ':')
        return kGlyphs[10];
    if (c == ';')
        return kGlyphs[11];
    return nullptr;
}

uint8_t* TX_PictureWriter::pixel(int32_t column, int32_t row)
{
    return m_top + static_cast<int64_t>(row) * m_pitch + (m_kind == KIND_RGB24 ? 3 * column : column);
}

void TX_PictureWriter::drawChar(int32_t x, int32_t y, char c, bool last)
{
    const char* const* g = glyph(c);
    const int32_t right = last ? x + 5 : x + 4;
    for (int32_t row = y - 7; row <= y + 1; ++row) {
        for (int32_t col = x - 1; col <= right; ++col) {
            uint8_t* p = pixel(col, row);
            if (m_kind == KIND_RGB24) {
                for (int i = 0; i < 3; ++i)
                    p[i] = static_cast<uint8_t>(((255 - kBoxOpacity) * p[i] + 0 * kBoxOpacity) / 255);
            } else {
                *p = 0;
            }
        }
    }
    for (int32_t cy = 0; cy < 7; ++cy) {
        for (int32_t cx = 0; g[cy][cx] != '\0'; ++cx) {
            if (g[cy][cx] != '#')
                continue;
            uint8_t* p = pixel(x + cx, y + cy - 6);
            if (m_kind == KIND_RGB24) {
                p[0] = kTextBlue;
                p[1] = kTextGreen;
                p[2] = kTextRed;
            } else {
                *p = 255;
            }
        }
    }
}

void TX_PictureWriter::drawText(int32_t x, int32_t y, const char* text)
{
    if (!m_top || !text)
        return;
    const size_t n = strlen(text);
    for (size_t i = 0; i < n; ++i, x += 6) {
        if (x == 0 || x + 5 >= m_width || y < 7 || y + 1 >= m_height || !glyph(text[i]))
            continue;
        drawChar(x, y, text[i], i + 1 == n);
    }
}
