#ifndef UT_IMAGEBURNER_H
#define UT_IMAGEBURNER_H

#include <cstdint>

// Writes small digit strings and pictures into a frame: packed RGB of 3
// bytes per pixel (blue, green, red) or planar I420 (chroma planes after the
// luma plane, chroma pitch half the luma pitch).
class UT_ImageBurner {
public:
    // Packed RGB frame with the default colours.
    UT_ImageBurner(uint8_t* data, unsigned long width, unsigned long height, unsigned long pitch);
    // kind 1: packed RGB; any other value: I420 (drawn in black and white).
    UT_ImageBurner(int kind, uint8_t* data, unsigned long width, unsigned long height, unsigned long pitch);

    void setColor(uint8_t c0, uint8_t c1, uint8_t c2);
    void setBgColor(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t opacity);
    // (x, y) is the left end of the text's baseline row. Only 0-9, ':' and
    // ';' have glyphs; characters too close to the frame's edges are skipped.
    void drawChar(int x, int y, char character, bool last);
    void drawString(int x, int y, const char* text);
    // Copies a packed 24-bit (B G R) picture with its top-left corner at
    // (x, y), clipped to the frame.
    void burnRGBImage(int x, int y, const uint8_t* image, unsigned long width, unsigned long height,
                      unsigned long pitch);
    // Packed RGB frames only: a 32-bit (R G B A) picture, copied or blended
    // by its alpha.
    void burnRGBAImage(int x, int y, const uint8_t* image, unsigned long width, unsigned long height,
                       unsigned long pitch, bool blend);

private:
    unsigned long frameWidth() const { return m_kind == 1 ? m_rgbWidth : m_i420Width; }
    unsigned long frameHeight() const { return m_kind == 1 ? m_rgbHeight : m_i420Height; }

    int m_kind;
    unsigned long m_i420Width, m_i420Height, m_i420Pitch;
    uint8_t* m_i420Data;
    uint8_t* m_rgbData;
    unsigned long m_rgbWidth, m_rgbHeight, m_rgbPitch;
    uint8_t m_textColor[3];
    uint8_t m_bgColor[4];  // three colour bytes and the opacity
};

#endif
