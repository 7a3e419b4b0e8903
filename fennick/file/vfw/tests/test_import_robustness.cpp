// Damaged files: truncated fixtures and random byte changes give result
// codes, never a crash or a hang.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "AF_AudioFile.h"
#include "QM_TestSupport.h"
#include "UT_AMRInputStream.h"
#include "VF_Reader.h"

namespace {

void make(const std::string& args)
{
    qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y " + args + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << args << r.out;
}

void readAudio(const std::string& file)
{
    AF_File h = nullptr;
    if (AF_Open(file.c_str(), &h, 1) == 0) {
        std::vector<float> buffer(4096);
        int64_t got = 0;
        for (int64_t pos = 0; pos < 1 << 20; pos += 4096)
            if (AF_Read(buffer.data(), pos, 4096, &got, &h) != 0)
                break;
        AF_Close(&h);
    }
}

void readVideo(const std::string& file, int32_t preference)
{
    VF_Reader* r = VF_Open(file.c_str(), 0, preference);
    if (r && r->isOpen()) {
        std::vector<uint8_t> buffer(static_cast<size_t>(VF_PaddedRow(r->width()) * r->height()));
        for (int64_t i = 0; i < r->frameCount() && i < 16; ++i) {
            uint8_t* data = buffer.data();
            int64_t size = static_cast<int64_t>(buffer.size());
            r->readFrame(&data, &size, i);
        }
    }
    delete r;
}

void readAmr(const std::string& file)
{
    UT_AMRInputStream s(file.c_str());
    UT_AUStreamFormat format;
    if (s.open(&format) != 0)
        return;
    UT_AccessUnit unit;
    while (s.readAU(&unit) == 0) {
    }
    int64_t reached = 0;
    s.seek(4000, &reached);
}

TEST(ImportRobustness, DamagedFiles)
{
    qmtest::TempDir dir("robust");
    const std::string wav = dir.file("a.wav"), au = dir.file("a.au"), avi = dir.file("a.avi"),
                      mov = dir.file("a.mov"), amr = dir.file("a.amr");
    make("-f lavfi -i sine=sample_rate=8000:duration=0.3 -c:a pcm_s16le '" + wav + "'");
    make("-f lavfi -i sine=sample_rate=8000:duration=0.3 -c:a pcm_s16be '" + au + "'");
    make("-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=sample_rate=8000 -t 0.5 -c:v mpeg4 -c:a "
         "pcm_s16le '" + avi + "'");
    make("-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 -c:v mpeg4 '" + mov + "'");
    std::string amrBytes = "#!AMR\n";
    for (int i = 0; i < 20; ++i)
        amrBytes += std::string(1, '\x3C') + std::string(31, static_cast<char>(i));
    ASSERT_TRUE(qmtest::writeFile(amr, amrBytes));

    struct Target
    {
        std::string file;
        void (*read)(const std::string&);
    } targets[] = {
        {wav, readAudio},
        {au, readAudio},
        {avi, readAudio},
        {avi, [](const std::string& f) { readVideo(f, 1); }},
        {mov, [](const std::string& f) { readVideo(f, 0); }},
        {amr, readAmr},
    };
    std::mt19937 random(12345);
    for (const Target& t : targets) {
        const std::string original = qmtest::readFile(t.file);
        ASSERT_FALSE(original.empty());
        const std::string damaged = dir.file("damaged" + t.file.substr(t.file.rfind('.')));
        for (size_t cut : {size_t{0}, size_t{4}, size_t{12}, size_t{40}, original.size() / 3, original.size() / 2,
                           original.size() - 1}) {
            ASSERT_TRUE(qmtest::writeFile(damaged, original.substr(0, cut)));
            t.read(damaged);
        }
        for (int n = 0; n < 200; ++n) {
            std::string bytes = original;
            const int changes = 1 + static_cast<int>(random() % 8);
            for (int c = 0; c < changes; ++c)
                bytes[random() % bytes.size()] = static_cast<char>(random());
            ASSERT_TRUE(qmtest::writeFile(damaged, bytes));
            t.read(damaged);
        }
    }
    SUCCEED();
}

} // namespace
