// Debug allocator: block layout, fence and magic checks, realloc and strdup.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OS_Debug.h"

namespace {

TEST(OS_DebugTest, HeaderSizeAndLayout) {
    EXPECT_EQ(OS_DebugHeaderSize(15), 32u);
    EXPECT_EQ(OS_DebugHeaderSize(16), 64u);
    for (size_t n = 0; n < 200; ++n) EXPECT_GE(OS_DebugHeaderSize(n), n + 17) << n;

    const char* file = "abcdefghijklmno";  // 15 characters: H = 32
    auto* user = static_cast<uint8_t*>(OS_DebugMalloc(10, 0, file, 77));
    ASSERT_NE(user, nullptr);
    const uint8_t* block = user - 32 - 32;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(block[i], 0xCD) << i;
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 32), file);
    uint32_t words[4];
    std::memcpy(words, user - 16, sizeof words);
    EXPECT_EQ(words[0], 10u);
    EXPECT_EQ(words[1], 77u);
    EXPECT_EQ(words[2], 32u);
    EXPECT_EQ(words[3], 0xDEADDEADu);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(user[i], 0xCA);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(user[10 + i], 0xCE);
    OS_DebugFree(user, "t", 1);

    auto* zeroed = static_cast<uint8_t*>(OS_DebugMalloc(8, 1, nullptr, 0));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(zeroed[i], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(zeroed - 32 - 32 + 32), "?");
    OS_DebugFree(zeroed, "t", 2);
}

std::string freeAndCapture(void* p) {
    testing::internal::CaptureStderr();
    OS_DebugFree(p, "test", 3);
    return testing::internal::GetCapturedStderr();
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(OS_DebugTest, OverrunsAreReported) {
    // Both fences lie inside the block the allocator took, so the writes
    // below stay in memory it owns.
    auto* p = static_cast<uint8_t*>(OS_DebugMalloc(16, 0, "f", 1));
    p[16] = 0;
    p[17] = 0;
    std::string log = freeAndCapture(p);
    EXPECT_EQ(count(log, "post fence overwrite"), 1) << log;
    EXPECT_EQ(count(log, "pre fence overwrite"), 0);

    p = static_cast<uint8_t*>(OS_DebugMalloc(16, 0, "f", 1));
    p[-33] = 0;  // last pre-fence byte (header of 32 bytes for a one-letter file name)
    log = freeAndCapture(p);
    EXPECT_EQ(count(log, "pre fence overwrite"), 1) << log;

    p = static_cast<uint8_t*>(OS_DebugMalloc(16, 0, "f", 1));
    EXPECT_EQ(freeAndCapture(p).find("overwrite"), std::string::npos);

    OS_DebugFree(nullptr, "t", 1);  // nothing
}

#if defined(__SANITIZE_ADDRESS__)
#define QM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_ADDRESS_SANITIZER 1
#endif
#endif

TEST(OS_DebugTest, ForeignPointersAreReported) {
#ifdef QM_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer build: the magic check reads the 16 bytes before a foreign block, "
                    "outside memory the allocator owns, which AddressSanitizer stops";
#else
    void* foreign = std::malloc(64);
    std::memset(foreign, 0, 64);
    const std::string log = freeAndCapture(foreign);
    EXPECT_NE(log.find("Bad malloc magic number on"), std::string::npos) << log;
    EXPECT_NE(log.find("magic == OS_MALLOC_MAGIC"), std::string::npos) << log;
#endif
}

TEST(OS_DebugTest, TraceLinesPrintEachPointerOnce) {
    testing::internal::CaptureStderr();
    void* p = OS_DebugMalloc(4, 0, "trace", 5);
    OS_DebugFree(p, "trace", 6);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "ptr=0x"), 2) << log;
    EXPECT_EQ(count(log, "real=0x"), 2) << log;
    EXPECT_EQ(log.find("0x0x"), std::string::npos) << log;
    char own[32];
    std::snprintf(own, sizeof own, "ptr=%p ", p);
    EXPECT_EQ(count(log, own), 2) << own << "\n" << log;
}

TEST(OS_DebugTest, ReallocAndStrdup) {
    auto* p = static_cast<uint8_t*>(OS_DebugMalloc(8, 0, "r", 1));
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(i + 1);
    auto* smaller = static_cast<uint8_t*>(OS_DebugRealloc(p, 3, "r", 2));
    ASSERT_NE(smaller, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(smaller[i], i + 1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(smaller[3 + i], 0xCE) << "new post-fence untouched";
    auto* larger = static_cast<uint8_t*>(OS_DebugRealloc(smaller, 40, "r", 3));
    ASSERT_NE(larger, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(larger[i], i + 1);
    EXPECT_EQ(larger[3], 0xCA);
    EXPECT_EQ(freeAndCapture(larger).find("overwrite"), std::string::npos);
    EXPECT_EQ(OS_DebugRealloc(OS_DebugMalloc(4, 0, "r", 4), 0, "r", 5), nullptr);
    void* fresh = OS_DebugRealloc(nullptr, 5, "r", 6);
    ASSERT_NE(fresh, nullptr);
    OS_DebugFree(fresh, "r", 7);

    char* copy = OS_DebugStrdup("hello", "s", 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    OS_DebugPreDelete("pending.cpp", 9);
    OS_DebugFree(copy, nullptr, 0);  // takes the pending location
    testing::internal::CaptureStderr();
    EXPECT_EQ(OS_DebugStrdup(nullptr, "s", 2), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Debug strdup called with null string pointer"),
              std::string::npos);
    EXPECT_EQ(OS_DumpMemoryLeaks(), 0);
    EXPECT_EQ(OS_DumpMemoryLeaksAtExit(), 1);
    EXPECT_EQ(OS_SetBreakAlloc(5), 0);
}

}  // namespace
