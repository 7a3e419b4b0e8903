/* Replays inputs through a fuzz target without libFuzzer: an empty input,
 * a one-byte input, then every file named on the command line or found
 * directly in a folder named there, in name order. Exit 0 when every input
 * returned; 1 for a path that cannot be read or a folder without inputs. */
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

bool replayFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    /* A copy of exactly the input's size, so that a read past its end is
     * caught by the sanitizers as it would be under libFuzzer. */
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    for (const uint8_t one : {uint8_t(0), uint8_t('<'), uint8_t(0xFF)})
        LLVMFuzzerTestOneInput(&one, 1);
    int replayed = 4;
    for (int i = 1; i < argc; ++i) {
        const fs::path path(argv[i]);
        std::error_code error;
        if (fs::is_directory(path, error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            if (files.empty()) {
                fprintf(stderr, "no inputs in %s\n", path.c_str());
                return 1;
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                if (!replayFile(file))
                    return 1;
                ++replayed;
            }
        } else if (!replayFile(path)) {
            return 1;
        } else {
            ++replayed;
        }
    }
    printf("%s: %d inputs replayed\n", argc > 0 ? argv[0] : "replay", replayed);
    return 0;
}
