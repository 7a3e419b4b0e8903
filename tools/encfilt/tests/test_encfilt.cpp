/* encfilt end to end: ffmpeg makes the inputs, ffprobe and ffmpeg read the
 * outputs. */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct CommandResult
{
    int status;
    std::string out;
};

CommandResult run(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    CommandResult r{-1, ""};
    if (!pipe)
        return r;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        r.out += buffer;
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string kDir = testing::TempDir();

TEST(Encfilt, Mp3StereoAndMono)
{
    std::string wav = kDir + "encfilt_s.wav", mp3 = kDir + "encfilt_o.mp3";
    ASSERT_EQ(0, run("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 -ac 2 " + wav)
                     .status);
    for (const char* mode : {"stereo", "mono"}) {
        CommandResult r = run(std::string("./encfilt --filter audioEncoder --set audioEncoder=mp3 --set channelMode=") + mode +
                    " --set bitRate=128000 " + wav + " " + mp3);
        ASSERT_EQ(0, r.status) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("format timescale=44100 streamType=5 oti=105")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("audioLatency=9")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("audioFrequency=44100")) << r.out;
        CommandResult probe = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 " + mp3);
        EXPECT_EQ(std::string("codec_name=mp3\nsample_rate=44100\nchannels=") + (mode[0] == 's' ? "2" : "1") + "\n",
                  probe.out);
    }
    std::remove(wav.c_str());
    std::remove(mp3.c_str());
}

TEST(Encfilt, AmrNbFramesDecodeCleanly)
{
    std::string wav = kDir + "encfilt_n.wav", amr = kDir + "encfilt_o.amr";
    ASSERT_EQ(0, run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=2 " + wav).status);
    CommandResult r = run("./encfilt --filter audioEncoder --set audioEncoder=amrnb --set bitRate=12200 --set useDTX=false -v " +
                wav + " " + amr);
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("format timescale=8000 streamType=5 oti=199")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("au 1 time=160 cts-dts=0 size=32 sync=1")) << r.out;
    EXPECT_EQ("amr_nb,8000,100\n",
              run("ffprobe -v error -count_packets -show_entries stream=codec_name,sample_rate,nb_read_packets "
                  "-of csv=p=0 " + amr).out);
    EXPECT_EQ("", run("ffmpeg -v error -i " + amr + " -f null -").out);
    std::remove(wav.c_str());
    std::remove(amr.c_str());
}

TEST(Encfilt, UsageAndBadInput)
{
    EXPECT_EQ(1, run("./encfilt").status);
    EXPECT_EQ(1, run("./encfilt --filter audioEncoder --passes 3 a.wav b").status);
    std::string bad = kDir + "encfilt_bad.wav";
    std::ofstream(bad) << "RIFF0000WAVEjunk";
    EXPECT_EQ(1, run("./encfilt --filter audioEncoder " + bad + " " + kDir + "x.out").status);
    CommandResult r = run("./encfilt --filter audioEncoder --set audioEncoder=none " + kDir + "encfilt_none.wav " + kDir + "x");
    EXPECT_EQ(1, r.status) << "missing input";
    std::string wav = kDir + "encfilt_v.wav";
    ASSERT_EQ(0, run("ffmpeg -v error -y -f lavfi -i sine=sample_rate=8000:duration=0.1 " + wav).status);
    r = run("./encfilt --filter audioEncoder --set audioEncoder=none " + wav + " " + kDir + "x.out");
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.out.find("encfilt: TransformFormat returned 983046: ")) << r.out;
    std::remove(bad.c_str());
    std::remove(wav.c_str());
}

} // namespace

// The H.264 filter bound to the real library: the first SPS carries the
// requested level 1b, and ffmpeg decodes every picture without a message.
TEST(Encfilt, H264StreamDecodesCleanly)
{
    std::string yuv = kDir + "encfilt_q.yuv", h264 = kDir + "encfilt_o.264";
    ASSERT_EQ(0, run("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -frames:v 5 -pix_fmt yuv420p "
                     "-f rawvideo " + yuv).status);
    CommandResult r = run("./encfilt --filter H264VideoEncoder --set rateControlMode=rcConstantQuality --set level=1b "
                          "--size 176x144 --fps 15 " + yuv + " " + h264);
    ASSERT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("format timescale=90000 streamType=4 oti=33")) << r.out;
    CommandResult trace = run("ffmpeg -hide_banner -f h264 -i " + h264 +
                              " -c copy -bsf:v trace_headers -f null - 2>&1 | grep -E "
                              "'set3_flag|level_idc|pic_width|pic_height' | head -4 | sed 's/.* = //'");
    EXPECT_EQ("1\n11\n10\n8\n", trace.out);
    EXPECT_EQ("", run("ffmpeg -v error -i " + h264 + " -f null -").out);
    EXPECT_EQ("5\n", run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + h264).out);
    std::remove(yuv.c_str());
    std::remove(h264.c_str());
}
