// Helpers shared by the test programs: a temporary folder that removes
// itself, running a shell command with its output captured, and whole-file
// reads and writes.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#ifndef QM_TIME_FACTOR
#define QM_TIME_FACTOR 1
#endif

namespace qmtest {

// How much longer a bound on elapsed time must be in this build: the
// sanitizer build runs instrumented programs (and their exit's leak scan)
// two to three times slower, and scales its test timeouts by the same factor.
constexpr double kTimeFactor = QM_TIME_FACTOR;

// A fresh folder under TMPDIR (or /tmp), removed with everything in it when
// the object goes away. path() is empty when the folder could not be made.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "qmtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    std::string out;      // what the command wrote to standard output
    int exitCode = -1;    // its exit status, -1 when it did not exit normally
    bool signalled = false;  // ended by a signal (also as the shell's 128 + n)
};

// Runs the command through /bin/sh; append " 2>&1" to capture errors too.
CommandResult run(const std::string& command);

// The whole file, or an empty string when it cannot be read.
std::string readFile(const std::string& path);
// Writes the bytes; false when the file cannot be written.
bool writeFile(const std::string& path, const std::string& bytes);

// The names in a folder ("." and ".." left out); empty when it cannot be
// read.
std::set<std::string> namesIn(const std::string& folder);

// How many times what stands in text, overlapping ones included.
size_t countOf(const std::string& text, const std::string& what);

// The numbers of the console's line "... left out N of the M pictures it was
// given ..." (the video encoder's rate control found no room for N); false
// when the line says no such thing.
bool leftOutCounts(const std::string& line, int* leftOut, int* given);

// Big-endian fields of a file's boxes: the 32 bits at `at`, and the bytes of
// a 32-bit and a 64-bit value.
inline uint32_t be32(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}
inline std::string put32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}
inline std::string put64(uint64_t v) { return put32(static_cast<uint32_t>(v >> 32)) + put32(static_cast<uint32_t>(v)); }

}  // namespace qmtest
