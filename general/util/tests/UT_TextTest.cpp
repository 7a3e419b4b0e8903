#include "UT_FindKeyValue.h"
#include "UT_String.h"
#include "UT_TextCursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(TextCursor, ParseNumber)
{
    struct {
        const char* text;
        double value;
        const char* rest;
    } cases[] = {
        {"-12.5x", -12.5, "x"}, {"42", 42, ""},       {"0.125;", 0.125, ";"}, {".5", 0.5, ""},
        {"7.", 7, ""},          {"abc", 0, "abc"},    {"+3", 0, "+3"},        {"1e5", 1, "e5"},
        {"-", 0, ""},           {"3:04", 3, ":04"},   {"", 0, ""},
    };
    for (const auto& c : cases) {
        UT_TextCursor cursor;
        cursor.init(c.text);
        EXPECT_DOUBLE_EQ(cursor.parseNumber(), c.value) << c.text;
        EXPECT_STREQ(cursor.position(), c.rest) << c.text;
        EXPECT_EQ(cursor.remaining(), static_cast<int>(strlen(c.rest))) << c.text;
    }
}

TEST(TextCursor, ParseUnsignedSaturatesInsteadOfWrapping)
{
    struct {
        const char* text;
        unsigned value;
        const char* rest;
    } cases[] = {
        {"37:", 37, ":"},
        {"0", 0, ""},
        {"4294967295x", 4294967295u, "x"},
        {"4294967296", 4294967295u, ""},
        {"99999999999:", 4294967295u, ":"},
        {"000000000000000000012", 12, ""},
        {"123456789012345678901234567890\"", 4294967295u, "\""},
        {"-5", 0, "-5"},
        {"+5", 0, "+5"},
        {" 5", 0, " 5"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        UT_TextCursor cursor;
        cursor.init(c.text);
        EXPECT_EQ(cursor.parseUnsigned(), c.value) << c.text;
        EXPECT_STREQ(cursor.position(), c.rest) << c.text;
    }
}

std::string spanText(const UT_TextSpan& s)
{
    return std::string(s.text, static_cast<size_t>(s.length));
}

TEST(TextCursor, SkipToTakeAndMatchStayInsideTheText)
{
    UT_TextCursor cursor;
    cursor.init("01:02:03.5");
    UT_TextSpan span{};
    cursor.skipTo(&span, ':');
    EXPECT_EQ(spanText(span), "01");
    EXPECT_FALSE(cursor.matchChar('x'));
    EXPECT_TRUE(cursor.matchChar(':'));
    cursor.take(&span, 2);
    EXPECT_EQ(spanText(span), "02");
    EXPECT_TRUE(cursor.matchChar(':'));
    const char* end = cursor.skipTo(&span, '/');  // no delimiter: runs to the end
    EXPECT_EQ(spanText(span), "03.5");
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(cursor.remaining(), 0);
    EXPECT_FALSE(cursor.matchChar('\0'));

    cursor.init("abc");
    cursor.take(nullptr, 1);
    cursor.take(&span, 10);
    EXPECT_EQ(spanText(span), "bc");
    EXPECT_EQ(cursor.remaining(), 0);

    cursor.init(nullptr);
    EXPECT_EQ(cursor.remaining(), 0);
    cursor.take(&span, 3);
    EXPECT_EQ(span.length, 0);
    EXPECT_DOUBLE_EQ(cursor.parseNumber(), 0);
}

TEST(String, CapacityGrowsInBlocksOf32AboveTheNeed)
{
    struct {
        size_t initial;
        size_t appended;
        size_t capacity;
    } cases[] = {{0, 0, 32}, {0, 32, 32}, {0, 33, 64}, {0, 40, 64}, {31, 2, 64}, {0, 64, 96}, {20, 100, 128}};
    for (const auto& c : cases) {
        UT_String s;
        std::string expected(c.initial, 'a');
        s.assign(expected.c_str());
        std::string more(c.appended, 'b');
        s.append(more.c_str());
        expected += more;
        EXPECT_EQ(s.capacity(), c.capacity) << c.initial << " + " << c.appended;
        EXPECT_EQ(s.length(), expected.size());
        EXPECT_EQ(s.c_str(), expected);
    }
}

TEST(String, AssignAndAppendKeepTheText)
{
    UT_String s("key");
    s.append("=value", 3);
    EXPECT_STREQ(s.c_str(), "key=va");
    s.assign("x");
    EXPECT_STREQ(s.c_str(), "x");
    EXPECT_EQ(s.length(), 1u);
    for (int i = 0; i < 6; i++)
        s.append(s.c_str());  // doubles, growing past its own buffer
    EXPECT_EQ(s.c_str(), std::string(64, 'x'));
    EXPECT_EQ(s.capacity(), 96u);
    s.assign(s.c_str() + 60);
    EXPECT_STREQ(s.c_str(), "xxxx");
    s.assign(nullptr);
    EXPECT_STREQ(s.c_str(), "");
}

TEST(FindKeyValue, Lines)
{
    const char* header = "Width = 176\r\n  height = 144\nrate=25\nformat = \nname = a b\n";
    struct {
        const char* key;
        size_t bufferSize;
        bool found;
        const char* value;
    } cases[] = {
        {"width", 16, true, "176"},
        {"WIDTH", 4, true, "176"},     // exactly fits with its terminator
        {"width", 3, false, nullptr},  // one byte short
        {"height", 16, true, "144"},
        {"rate", 16, false, nullptr},  // its first word is "rate=25"
        {"Widt", 16, false, nullptr},  // the whole word must match
        {"format", 16, true, ""},      // never reads the next line
        {"name", 16, true, "a"},
        {"depth", 16, false, nullptr},
    };
    for (const auto& c : cases) {
        char value[16];
        memset(value, '#', sizeof(value));
        bool found = UT_FindKeyValue(header, c.key, value, c.bufferSize);
        EXPECT_EQ(found, c.found) << c.key;
        if (c.found) {
            EXPECT_STREQ(value, c.value) << c.key;
        } else {
            EXPECT_EQ(value[0], '#') << c.key << ": out buffer touched";
        }
    }
}

}  // namespace
