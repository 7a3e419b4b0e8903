// kvenc streams against an independent decoder: ffmpeg decodes every stream
// without a message, its pictures equal our reconstruction byte for byte, the
// picture types are the ones coded, and the pictures stay close to the source.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "QM_TestSupport.h"

namespace {

struct Case {
    const char* name;
    const char* size;
    const char* source;  // "q" QCIF 15 fps, "c" CIF 25 fps, "d" 720x576, "w" white QCIF,
                         // "i" interlaced CIF (fields of a moving picture woven), "j" interlaced 720x576,
                         // "m" moving QCIF of 100 pictures, "k" 176x160 woven fields, "e" 720x576 of 25 pictures
    const char* args;
    const char* pictTypes;  // expected pict_type list, or "" for "I then P"
    double minPsnr;
};

// The sources the cases code: made once per program with ffmpeg.
struct Source {
    const char* name;
    const char* input;
    int frames;
};
const Source sources[] = {
    {"q", "-f lavfi -i testsrc2=size=176x144:rate=15", 12},
    {"c", "-f lavfi -i testsrc2=size=352x288:rate=25", 6},
    {"d", "-f lavfi -i testsrc2=size=720x576:rate=25", 3},
    {"w", "-f lavfi -i color=white:size=176x144:rate=15", 3},
    {"i", "-f lavfi -i testsrc2=size=352x288:rate=50 -vf interlace", 6},
    {"j", "-f lavfi -i testsrc2=size=720x576:rate=50 -vf interlace", 3},
    {"m", "-f lavfi -i testsrc2=size=176x144:rate=15", 100},
    {"k", "-f lavfi -i testsrc2=size=176x160:rate=50 -vf tinterlace=mode=interleave_top", 100},
    {"e", "-f lavfi -i testsrc2=size=720x576:rate=25", 25},
};

class KvencOracleTest : public testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { dir = new qmtest::TempDir("kvenc_oracle"); }
    // Makes the source a case codes, once per program: each case runs in a
    // program of its own, so only the source it needs is made.
    static void makeSource(const char* name) {
        for (const Source& s : sources) {
            if (std::string(s.name) != name) continue;
            const std::string path = dir->path() + "/" + s.name + ".yuv";
            if (std::filesystem::exists(path)) return;
            const std::string cmd = std::string("ffmpeg -v error -y ") + s.input + " -frames:v " +
                                    std::to_string(s.frames) + " -pix_fmt yuv420p -f rawvideo " + path + " 2>&1";
            qmtest::CommandResult r = qmtest::run(cmd);
            ASSERT_EQ(r.exitCode, 0) << r.out;
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static qmtest::TempDir* dir;
};

qmtest::TempDir* KvencOracleTest::dir = nullptr;

int framesOf(const char* source) {
    for (const Source& s : sources)
        if (std::string(s.name) == source) return s.frames;
    return 0;
}

TEST_P(KvencOracleTest, DecodesToTheReconstruction) {
    const Case& c = GetParam();
    makeSource(c.source);
    const std::string d = dir->path() + "/";
    const std::string src = d + c.source + ".yuv";
    const std::string stream = d + c.name + ".264", recon = d + c.name + ".rec", decoded = d + c.name + ".dec";
    qmtest::CommandResult r = qmtest::run(std::string("./kvenc --size ") + c.size + " " + c.args + " -i " + src +
                                          " -o " + stream + " --recon " + recon + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = qmtest::run("ffmpeg -v error -y -flags +bitexact -f h264 -i " + stream +
                    " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + decoded + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "") << "the decoder reports problems";
    const std::string a = qmtest::readFile(decoded), b = qmtest::readFile(recon);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "decoded pictures differ from the reconstruction";

    r = qmtest::run("ffprobe -v error -show_frames -show_entries frame=pict_type -of csv=p=0 " + stream +
                    " | tr -d '\\n'");
    if (c.pictTypes) {  // null: the rate control may drop pictures
        std::string expected = c.pictTypes;
        if (expected.empty()) {
            const int n = framesOf(c.source);
            expected = "I" + std::string(static_cast<size_t>(n - 1), 'P');
        }
        EXPECT_EQ(r.out, expected);
    }

    r = qmtest::run(std::string("ffmpeg -hide_banner -f rawvideo -pix_fmt yuv420p -s ") + c.size + " -i " + decoded +
                    " -f rawvideo -pix_fmt yuv420p -s " + c.size + " -i " + src +
                    " -lavfi psnr -f null - 2>&1 | grep -o 'PSNR y:[0-9.inf]*' | cut -d: -f2");
    const double psnr = r.out.rfind("inf", 0) == 0 ? 99.0 : std::atof(r.out.c_str());
    EXPECT_GE(psnr, c.minPsnr) << r.out;
}

const Case kCases[] = {
    {"intra_qp1", "176x144", "q", "--fps 15 --rc 0 --qp 1 --key-frame-period 1", "IIIIIIIIIIII", 55},
    {"intra_qp12", "176x144", "q", "--fps 15 --rc 0 --qp 12 --key-frame-period 1", "IIIIIIIIIIII", 48},
    {"intra_qp28", "176x144", "q", "--fps 15 --rc 0 --qp 28 --key-frame-period 1", "IIIIIIIIIIII", 38},
    {"intra_qp51", "176x144", "q", "--fps 15 --rc 0 --qp 51 --key-frame-period 1", "IIIIIIIIIIII", 15},
    {"default_ip", "176x144", "q", "--fps 15", "", 30},
    {"cbr_sei_filler", "176x144", "q", "--fps 15 --rc 1 --bitrate 64000 --vbv 64000 --sei", nullptr, 15},
    {"cif_3slices_idc0", "352x288", "c", "--fps 25 --slices 3 --set loopFilterMode=0", "", 30},
    {"cif_3slices_idc1", "352x288", "c", "--fps 25 --slices 3 --set loopFilterMode=1", "", 30},
    {"cif_3slices_idc2", "352x288", "c", "--fps 25 --slices 3 --set loopFilterMode=2", "", 30},
    {"d1_5slices", "720x576", "d", "--fps 25 --slices 5 --set loopFilterMode=0", "", 30},
    {"interlace1", "352x288", "c", "--fps 25 --level 5 --set interlaceType=1", "", 30},
    {"interlace3", "352x288", "c", "--fps 25 --level 5 --slices 3 --set loopFilterMode=0 --set interlaceType=3", "",
     30},
    {"interlace4", "352x288", "c", "--fps 25 --level 5 --set interlaceType=4", "", 30},
    // MBAFF on woven fields: field and frame pairs side by side and above each other.
    {"mbaff3", "352x288", "i", "--fps 25 --level 5 --set interlaceType=3", "", 28},
    {"mbaff4", "352x288", "i", "--fps 25 --level 5 --set interlaceType=4", "", 28},
    {"mbaff3_intra_qp20", "352x288", "i", "--fps 25 --level 5 --rc 0 --qp 20 --key-frame-period 1 --set interlaceType=3",
     "IIIIII", 38},
    {"mbaff3_3slices_idc0", "352x288", "i", "--fps 25 --level 5 --slices 3 --set loopFilterMode=0 --set interlaceType=3",
     "", 28},
    {"mbaff3_3slices_idc2", "352x288", "i", "--fps 25 --level 5 --slices 3 --set loopFilterMode=2 --set interlaceType=3",
     "", 28},
    {"mbaff3_border_qp", "352x288", "i", "--fps 25 --level 5 --slices 2 --set sliceBorderQp=1 --set interlaceType=3",
     "", 28},
    {"mbaff3_overscan_p", "352x288", "i",
     "--fps 25 --level 5 --slices 2 --set interlaceType=3 --set useOverScan=1 --set overscanLeft=1 "
     "--set overscanRight=2 --set overscanTop=1 --set overscanBottom=1",
     "", 8},
    {"mbaff3_d1_5slices", "720x576", "j", "--fps 25 --slices 5 --set interlaceType=3", "", 28},
    {"overscan", "176x144", "q",
     "--fps 15 --key-frame-period 1 --set useOverScan=1 --set overscanLeft=1 --set overscanRight=1 "
     "--set overscanTop=1 --set overscanBottom=1",
     "IIIIIIIIIIII", 10},
    {"overscan_p", "176x144", "q",
     "--fps 15 --slices 2 --set useOverScan=1 --set overscanLeft=1 --set overscanRight=2 --set overscanTop=1 "
     "--set overscanBottom=1",
     "", 8},
    {"adaptive_filter", "176x144", "q", "--fps 15 --rc 0 --qp 30 --set adaptiveSpatialFilter=1", "", 28},
    // Motion: predicted pictures over 100 moving pictures.
    {"p_ref1_speed0", "176x144", "m", "--fps 15 --refs 1 --speed 0", "", 30},
    {"p_ref1_speed2", "176x144", "m", "--fps 15 --refs 1 --speed 2", "", 30},
    {"p_ref3_speed0", "176x144", "m", "--fps 15 --refs 3 --speed 0", "", 30},
    {"p_ref3_speed2", "176x144", "m", "--fps 15 --refs 3 --speed 2", "", 30},
    {"p_every_partition", "176x144", "m",
     "--fps 15 --refs 2 --set useInterSearch8x8=1 --set useInterSearch8x4=1 --set useInterSearch4x8=1 "
     "--set useInterSearch4x4=1",
     "", 30},
    {"p_half_sample", "176x144", "m", "--fps 15 --set deActivateQPel=1", "", 30},
    {"p_3slices_idc0", "176x144", "m", "--fps 15 --refs 2 --slices 3 --set loopFilterMode=0", "", 30},
    {"p_mbaff3_ref1", "176x160", "k", "--fps 15 --level 5 --set interlaceType=3", "", 28},
    {"p_mbaff3_ref2", "176x160", "k", "--fps 15 --level 5 --refs 2 --set interlaceType=3", "", 28},
    {"p_mbaff4", "176x160", "k", "--fps 15 --level 5 --set interlaceType=4", "", 28},
    // Field macroblocks on fields 2r of three references, beside frame pairs.
    {"p_mbaff3_ref3_every_partition", "176x160", "k",
     "--fps 15 --level 5 --refs 3 --set useInterSearch8x8=1 --set useInterSearch8x4=1 --set useInterSearch4x8=1 "
     "--set useInterSearch4x4=1 --set interlaceType=3",
     "", 28},
    {"p_mbaff3_mixed_ref3", "352x288", "i", "--fps 25 --level 5 --refs 3 --set interlaceType=3", "", 28},
    {"p_mbaff3_3slices_half_sample", "176x160", "k",
     "--fps 15 --level 5 --refs 2 --slices 3 --set deActivateQPel=1 --set interlaceType=3", "", 28},
    {"p_cbr_sei", "176x144", "m", "--fps 15 --rc 1 --bitrate 96000 --vbv 96000 --sei", nullptr, 20},
    {"p_double_encoding", "720x576", "e",
     "--fps 25 --rc 1 --bitrate 1500000 --vbv 1500000 --set doubleEncoding=1", nullptr, 25},
    // Levels above the CAVLC escape range at QP 1 (luma DC of a white picture).
    {"white_qp1", "176x144", "w", "--fps 15 --rc 0 --qp 1 --key-frame-period 1", "III", 40},
    // CABAC: the same pictures through the arithmetic coder; the overscan
    // cases code skipped and P 16x16 macroblocks, the white picture level
    // suffixes, MBAFF the field-pair contexts.
    {"cabac_intra_qp1", "176x144", "q", "--cabac --fps 15 --rc 0 --qp 1 --key-frame-period 1", "IIIIIIIIIIII", 55},
    {"cabac_intra_qp28", "176x144", "q", "--cabac --fps 15 --rc 0 --qp 28 --key-frame-period 1", "IIIIIIIIIIII", 38},
    {"cabac_intra_qp51", "176x144", "q", "--cabac --fps 15 --rc 0 --qp 51 --key-frame-period 1", "IIIIIIIIIIII", 15},
    {"cabac_ip_refs3", "176x144", "q", "--cabac --fps 15 --refs 3 --speed 0", "", 30},
    {"cabac_cbr_sei_filler", "176x144", "q", "--cabac --fps 15 --rc 1 --bitrate 64000 --vbv 64000 --sei", nullptr, 15},
    {"cabac_cif_3slices_idc0", "352x288", "c", "--cabac --fps 25 --slices 3 --set loopFilterMode=0", "", 30},
    {"cabac_d1_5slices", "720x576", "d", "--cabac --fps 25 --slices 5 --set loopFilterMode=0", "", 30},
    {"cabac_overscan_p", "176x144", "q",
     "--cabac --fps 15 --slices 2 --set useOverScan=1 --set overscanLeft=1 --set overscanRight=2 --set overscanTop=1 "
     "--set overscanBottom=1",
     "", 8},
    {"cabac_mbaff3_refs2", "352x288", "i", "--cabac --fps 25 --level 5 --refs 2 --set interlaceType=3", "", 28},
    {"cabac_mbaff4", "352x288", "i", "--cabac --fps 25 --level 5 --set interlaceType=4", "", 28},
    {"cabac_p_mbaff3_ref3", "176x160", "k", "--cabac --fps 15 --level 5 --refs 3 --speed 0 --set interlaceType=3", "",
     28},
    {"cabac_p_mbaff4_2slices", "176x160", "k",
     "--cabac --fps 15 --level 5 --refs 2 --slices 2 --set useInterSearch4x4=1 --set interlaceType=4", "", 28},
    {"cabac_mbaff3_3slices_idc0", "352x288", "i",
     "--cabac --fps 25 --level 5 --slices 3 --set loopFilterMode=0 --set interlaceType=3", "", 28},
    {"cabac_mbaff3_overscan_p", "352x288", "i",
     "--cabac --fps 25 --level 5 --slices 2 --set interlaceType=3 --set useOverScan=1 --set overscanLeft=1 "
     "--set overscanRight=2 --set overscanTop=1 --set overscanBottom=1",
     "", 8},
    // CABAC over real motion: every partition and several references.
    {"cabac_p_ref3_speed0", "176x144", "m", "--cabac --fps 15 --refs 3 --speed 0", "", 30},
    {"cabac_p_every_partition", "176x144", "m",
     "--cabac --fps 15 --refs 2 --set useInterSearch8x8=1 --set useInterSearch8x4=1 --set useInterSearch4x8=1 "
     "--set useInterSearch4x4=1",
     "", 30},
    {"cabac_white_qp1", "176x144", "w", "--cabac --fps 15 --rc 0 --qp 1 --key-frame-period 1", "III", 40},
};

INSTANTIATE_TEST_SUITE_P(Streams, KvencOracleTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The speed settings 1 and 2 search alike.
TEST(KvencOracleSpeed, SpeedOneAndTwoWriteTheSameStream) {
    qmtest::TempDir tmp("kvenc_speed");
    const std::string d = tmp.path() + "/";
    qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 10 "
                                          "-pix_fmt yuv420p -f rawvideo " + d + "c.yuv 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* speed : {"1", "2"}) {
        r = qmtest::run(std::string("./kvenc --size 352x288 --fps 25 --refs 2 --speed ") + speed + " -i " + d +
                        "c.yuv -o " + d + speed + ".264 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.out;
    }
    const std::string a = qmtest::readFile(d + "1.264");
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == qmtest::readFile(d + "2.264"));
}

TEST(KvencOracleBuilds, BothLibrariesWriteTheSameStream) {
    qmtest::TempDir tmp("kvenc_builds");
    const std::string d = tmp.path() + "/";
    qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -frames:v 20 "
                                          "-pix_fmt yuv420p -f rawvideo " + d + "q.yuv 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* mode : {"--cavlc", "--cabac"}) {
        for (const char* lib : {"KV_DLL", "KV_DLL_SSE"}) {
            r = qmtest::run(std::string("./kvenc --size 176x144 --fps 15 --slices 2 --refs 3 ") + mode + " --lib " +
                            lib + " -i " + d + "q.yuv -o " + d + lib + ".264 2>&1");
            ASSERT_EQ(r.exitCode, 0) << r.out;
        }
        const std::string a = qmtest::readFile(d + "KV_DLL.264");
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == qmtest::readFile(d + "KV_DLL_SSE.264")) << mode;
    }
}

}  // namespace

namespace {

// The decoder's macroblock map (ffmpeg -debug mb_type) of the first picture
// marks the interlaced (field) macroblocks with '='.
TEST(KvencOracleMbaff, FieldAndFramePairsAreMixed) {
    qmtest::TempDir tmp("kvenc_mbaff");
    const std::string d = tmp.path() + "/";
    qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=50 -vf interlace "
                                          "-frames:v 2 -pix_fmt yuv420p -f rawvideo " + d + "i.yuv 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* type : {"3", "4"}) {
        r = qmtest::run(std::string("./kvenc --size 352x288 --fps 25 --level 5 --set interlaceType=") + type +
                        " -i " + d + "i.yuv -o " + d + "s.264 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.out;
        r = qmtest::run("ffmpeg -v debug -debug mb_type -i " + d + "s.264 -frames:v 1 -f null - 2>&1");
        size_t at = r.out.find("New frame");
        ASSERT_NE(at, std::string::npos);
        int field = 0, lines = 0;
        for (at = r.out.find('\n', at) + 1; lines < 18 && at < r.out.size(); ++lines) {
            const size_t end = r.out.find('\n', at);
            const std::string line = r.out.substr(at, end - at);
            for (char ch : line) field += ch == '=' ? 1 : 0;
            at = end + 1;
        }
        ASSERT_EQ(lines, 18);
        if (std::string(type) == "4") {
            EXPECT_EQ(field, 22 * 18) << "every pair coded as fields";
        } else {
            EXPECT_GT(field, 0);
            EXPECT_LT(field, 22 * 18);
            EXPECT_EQ(field % 2, 0) << "field macroblocks come in pairs";
        }
    }
}

}  // namespace
