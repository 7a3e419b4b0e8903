// The analysis threads of a one-slice picture change nothing in the stream:
// the same clip coded with 1, 2, 4 and 8 workers (configuration key
// kv.workerThreads) gives the same bytes, for CAVLC and CABAC, I and P
// pictures, with and without rate control, with look-ahead windows of
// several pictures (analysed on the look-ahead's own thread); and ffmpeg
// decodes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "QM_TestSupport.h"

namespace {

class KvencWorkersTest : public testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        dir = new qmtest::TempDir("kvenc_workers");
        // A test picture with a detailed overlay moving across it: vectors
        // that differ from row to row and intra macroblocks where it uncovers.
        const std::string cmd =
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
            "mandelbrot=size=96x96:rate=25 -filter_complex \"[0][1]overlay=x='mod(t*90,256)':y='mod(t*55,192)',"
            "noise=alls=5:allf=t\" -frames:v 24 -pix_fmt yuv420p -f rawvideo " +
            dir->path() + "/clip.yuv 2>&1";
        const qmtest::CommandResult r = qmtest::run(cmd);
        clipMade = r.exitCode == 0;
        if (!clipMade) std::fprintf(stderr, "%s\n", r.out.c_str());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Codes the clip with the given worker count; returns the stream (or,
    // with recon, the reconstructed pictures). The library reads mpeg4.cfg
    // beside the program, so each count has a folder of its own with the
    // program, the libraries and the file.
    static std::string code(const std::string& args, int workers, bool recon = false) {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(dir->path()) / ("w" + std::to_string(workers));
        fs::create_directories(folder);
        const fs::path here = fs::current_path();
        fs::copy_file(here / "kvenc", folder / "kvenc", fs::copy_options::overwrite_existing);
        for (const char* lib : {"libKV_DLL.so", "libKV_DLL_SSE.so"}) {
            std::error_code ignored;
            fs::remove(folder / lib, ignored);
            fs::create_symlink(here / lib, folder / lib);
        }
        std::ofstream(folder / "mpeg4.cfg") << "kv.workerThreads=" << workers << "\n";
        const std::string out = (folder / "out.264").string();
        const std::string pictures = (folder / "recon.yuv").string();
        const qmtest::CommandResult r = qmtest::run(
            (folder / "kvenc").string() + " --size 352x288 --fps 25 --slices 1 " + args + " -i " + dir->path() +
            "/clip.yuv -o " + out + (recon ? " --recon " + pictures : std::string()) + " 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        return qmtest::readFile(recon ? pictures : out);
    }
    static qmtest::TempDir* dir;
    static bool clipMade;
};

qmtest::TempDir* KvencWorkersTest::dir = nullptr;
bool KvencWorkersTest::clipMade = false;

TEST_P(KvencWorkersTest, SameBytesForEveryWorkerCount) {
    ASSERT_TRUE(clipMade);
    const std::string one = code(GetParam(), 1);
    ASSERT_GT(one.size(), 1000u);
    for (int workers : {2, 4, 8}) {
        const std::string many = code(GetParam(), workers);
        EXPECT_TRUE(many == one) << workers << " workers: " << many.size() << " bytes against " << one.size();
    }
    // The stream decodes to every picture.
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                                "stream=nb_read_frames -of csv=p=0 " +
                                                dir->path() + "/w8/out.264 2>&1");
    EXPECT_EQ(r.out, "24\n");
}

// The last rows of a picture are filtered while the stream is handed on: the
// reconstruction read after each picture must be the finished one.
TEST_F(KvencWorkersTest, SameReconstructionForEveryWorkerCount) {
    ASSERT_TRUE(clipMade);
    const std::string args = "--cabac --rc 3 --bitrate 384000 --vbv 768000";
    const std::string one = code(args, 1, true);
    ASSERT_EQ(one.size(), 24u * 352 * 288 * 3 / 2);
    for (int workers : {2, 8}) EXPECT_TRUE(code(args, workers, true) == one) << workers << " workers";
}

INSTANTIATE_TEST_SUITE_P(Streams, KvencWorkersTest,
                         testing::Values("--cavlc --key-frame-period 8", "--cabac --key-frame-period 8",
                                         "--cabac --refs 3 --speed 0 --key-frame-period 12",
                                         "--cavlc --rc 3 --bitrate 384000 --vbv 768000",
                                         "--cavlc --set deActivateQPel=1 --key-frame-period 10",
                                         "--cabac --rc 3 --bitrate 384000 --vbv 768000",
                                         // Windows of several pictures: the look-ahead analyses the newest
                                         // on its own thread while an earlier one is coded.
                                         "--cavlc --rc 3 --bitrate 384000 --vbv 768000 --la-depth 8 --la-rc 1",
                                         "--cabac --rc 1 --bitrate 256000 --vbv 256000 --la-depth 8 --la-rc 1 "
                                         "--set lookAheadMotionEstimation=1 --set lookAheadMotionVectors=1 "
                                         "--key-frame-period 10",
                                         // The spatial filter rewrites the coded picture, the newest one's
                                         // reference.
                                         "--cavlc --rc 1 --bitrate 128000 --vbv 128000 --la-depth 2 "
                                         "--set lookAheadMotionEstimation=1 --set adaptiveSpatialFilter=1"));

}  // namespace
