// The independent decoder as oracle: the 16 kHz speech-like fixture goes
// through vzenc for every mode (DTX off), ffprobe and ffmpeg read the files
// back, and the decoded speech is compared with the input.
#ifdef AMRWB_HAVE_CODER

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_SpeechFixture.h"
#include "QM_TestSupport.h"

namespace {

namespace fs = std::filesystem;

struct ModeCase {
    int32_t rate;
    int storageBytes;
};
const ModeCase kModes[9] = {{6600, 18},  {8850, 24},  {12650, 33}, {14250, 37}, {15850, 41},
                            {18250, 47}, {19850, 51}, {23050, 59}, {23850, 61}};

}  // namespace

TEST(AmrWbDecoderOracle, AllModesDecodeInAnIndependentDecoder)
{
    const fs::path vzenc = fs::path(AMRWB_BIN_DIR) / "vzenc";
    if (!fs::exists(vzenc))
        GTEST_SKIP() << "vzenc is not built in " << AMRWB_BIN_DIR;
    const qmtest::TempDir tempDir("amrwb_oracle");
    ASSERT_FALSE(tempDir.path().empty());
    const fs::path dir = tempDir.path();
    std::vector<float> source = qm_test::SpeechFixture::generate(6.0, 16000);
    for (float& v : source)
        v = static_cast<float>(static_cast<int16_t>(v));
    const fs::path wav = dir / "in.wav";
    qm_test::writeWav(wav.string(), source, 16000);

    double snr[9], seg[9];
    for (int mode = 0; mode < 9; ++mode) {
        SCOPED_TRACE(kModes[mode].rate);
        const fs::path awb = dir / ("out" + std::to_string(mode) + ".awb");
        const qmtest::CommandResult encoded = qmtest::run(vzenc.string() + " --codec amrwb --bitrate " +
                                                          std::to_string(kModes[mode].rate) + " --dtx 0 " +
                                                          wav.string() + " " + awb.string());
        const std::string& report = encoded.out;
        ASSERT_EQ(encoded.exitCode, 0) << report;
        const size_t at = report.find("units=");
        ASSERT_NE(at, std::string::npos) << report;
        const long units = std::stol(report.substr(at + 6));
        EXPECT_EQ(units, static_cast<long>(source.size() / 320));
        EXPECT_EQ(fs::file_size(awb), static_cast<uintmax_t>(9 + units * kModes[mode].storageBytes));

        const std::string probe = qmtest::run(
            "ffprobe -v error -count_frames -show_entries stream=codec_name,sample_rate,channels,nb_read_frames "
            "-of csv=p=0 " + awb.string()).out;
        EXPECT_EQ(probe, "amr_wb,16000,1," + std::to_string(units) + "\n");

        const fs::path err = dir / "ffmpeg.err";
        const qmtest::CommandResult decodedRun =
            qmtest::run("ffmpeg -v error -i " + awb.string() + " -f wav - 2>" + err.string());
        ASSERT_EQ(decodedRun.exitCode, 0);
        EXPECT_EQ(fs::file_size(err), 0u);
        const std::vector<int16_t> pcm = qm_test::wavSamples(decodedRun.out);
        ASSERT_EQ(pcm.size(), static_cast<size_t>(units * 320));
        const qm_test::SnrResult r = qm_test::measureSnr(source, pcm, 640, 320);
        snr[mode] = r.snr;
        seg[mode] = r.segSnr;
        std::printf("AMR-WB %5d bit/s: SNR %6.2f dB, segmental SNR %6.2f dB (delay %d)\n",
                    kModes[mode].rate, r.snr, r.segSnr, r.lag);
        // Floors that a broken bit order or table cannot reach.
        EXPECT_GE(r.snr, 0.0);
        EXPECT_GE(r.segSnr, 0.0);
    }
    EXPECT_GE(snr[8], 3.0);
    EXPECT_GE(seg[8], 3.0);
    EXPECT_GT(snr[8], snr[0]);
    EXPECT_GT(seg[8], seg[0]);
}

#endif  // AMRWB_HAVE_CODER
