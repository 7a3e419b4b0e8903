/* Draws timecode text with a built-in 5 x 7 digit font into a picture. */
#ifndef TX_PICTUREWRITER_H
#define TX_PICTUREWRITER_H

#include <stdint.h>

class TX_PictureWriter
{
public:
    enum Kind
    {
        KIND_RGB24 = 1,
        KIND_YUV420_LUMA = 2
    };

    /* top: the top picture row; rows below it lie at + pitch. */
    TX_PictureWriter(int32_t kind, uint8_t* top, int32_t width, int32_t height, int32_t pitch);

    /* Draws digits, ':' and ';' from (x, baseline y), 6 pixels apart; each
     * on a darkened box. Characters whose cell does not fit are skipped. */
    void drawText(int32_t x, int32_t y, const char* text);

    /* The glyph rows of a character (7 strings of '#' and '.'), or null. */
    static const char* const* glyph(char c);

private:
    uint8_t* pixel(int32_t column, int32_t row);
    void drawChar(int32_t x, int32_t y, char c, bool last);

    int32_t m_kind;
    uint8_t* m_top;
    int32_t m_width;
    int32_t m_height;
    int32_t m_pitch;
};

#endif /* TX_PICTUREWRITER_H */
