#include "UT_TextCursor.h"

#include <cstring>

void UT_TextCursor::init(const char* text)
{
    if (text == nullptr)
        text = "";
    m_end = text + strlen(text);
    m_pos = text;
}

bool UT_TextCursor::matchChar(char c)
{
    if (m_pos < m_end && *m_pos == c) {
        m_pos++;
        return true;
    }
    return false;
}

const char* UT_TextCursor::skipTo(UT_TextSpan* span, char delimiter)
{
    const char* from = m_pos;
    while (m_pos < m_end && *m_pos != delimiter)
        m_pos++;
    if (span != nullptr) {
        span->text = from;
        span->length = static_cast<int>(m_pos - from);
    }
    return m_pos;
}

void UT_TextCursor::take(UT_TextSpan* span, int n)
{
    if (n < 0)
        n = 0;
    if (n > remaining())
        n = remaining();
    if (span != nullptr) {
        span->text = m_pos;
        span->length = n;
    }
    m_pos += n;
}

double UT_TextCursor::parseNumber()
{
    bool negative = matchChar('-');
    double value = 0;
    while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9')
        value = value * 10 + (*m_pos++ - '0');
    if (matchChar('.')) {
        double scale = 0.1;
        while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') {
            value += (*m_pos++ - '0') * scale;
            scale *= 0.1;
        }
    }
    return negative ? -value : value;
}

unsigned int UT_TextCursor::parseUnsigned()
{
    unsigned long long value = 0;
    while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') {
        value = value * 10 + static_cast<unsigned>(*m_pos++ - '0');
        if (value > 0xFFFFFFFFull)
            value = 0x100000000ull; // stays above the limit however many digits follow
    }
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(value);
}
