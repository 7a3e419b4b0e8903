#ifndef UT_TEXTCURSOR_H
#define UT_TEXTCURSOR_H

// A piece of a caller's text: where it starts and how many characters.
struct UT_TextSpan {
    const char* text;
    int length;
};

// Read cursor over a caller's text; it never reads past the end.
class UT_TextCursor {
public:
    // Cursor over a zero-terminated text, ending at its zero; a null text
    // gives an empty cursor.
    void init(const char* text);
    // Consumes c and returns true when it is the next character.
    bool matchChar(char c);
    // Advances up to (not over) delimiter or the end; span (may be null)
    // covers what was passed. Returns the new position.
    const char* skipTo(UT_TextSpan* span, char delimiter);
    // The next n characters, or all that remain when fewer.
    void take(UT_TextSpan* span, int n);
    // Optional '-', digits, optional '.' and digits; stops at the first other
    // character. 0 when there are no digits.
    double parseNumber();
    // Decimal digits only (no sign), stopping at the first other character;
    // 0 when there are none. A value beyond 32 bits saturates at 4294967295
    // instead of wrapping into a plausible small number.
    unsigned int parseUnsigned();
    int remaining() const { return static_cast<int>(m_end - m_pos); }
    const char* position() const { return m_pos; }

private:
    const char* m_end = "";
    const char* m_pos = m_end;
};

#endif
