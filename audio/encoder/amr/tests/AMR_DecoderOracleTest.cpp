// The independent decoder as oracle: the speech-like fixture goes through
// vzenc for every mode (DTX off), ffprobe and ffmpeg read the files back,
// and the decoded speech is compared with the input.
#ifdef AMRNB_HAVE_CODER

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
const ModeCase kModes[8] = {{4750, 13}, {5150, 14}, {5900, 16},  {6700, 18},
                            {7400, 20}, {7950, 21}, {10200, 27}, {12200, 32}};

}  // namespace

TEST(AmrDecoderOracle, AllModesDecodeInAnIndependentDecoder)
{
    const fs::path vzenc = fs::path(AMRNB_BIN_DIR) / "vzenc";
    if (!fs::exists(vzenc))
        GTEST_SKIP() << "vzenc is not built in " << AMRNB_BIN_DIR;
    const qmtest::TempDir tempDir("amrnb_oracle");
    ASSERT_FALSE(tempDir.path().empty());
    const fs::path dir = tempDir.path();
    std::vector<float> source = qm_test::SpeechFixture::generate();
    for (float& v : source)
        v = static_cast<float>(static_cast<int16_t>(v));
    const fs::path wav = dir / "in.wav";
    qm_test::writeWav(wav.string(), source, 8000);

    double snr[8], seg[8];
    for (int mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(kModes[mode].rate);
        const fs::path amr = dir / ("out" + std::to_string(mode) + ".amr");
        const qmtest::CommandResult encoded = qmtest::run(vzenc.string() + " --codec amrnb --bitrate " +
                                                          std::to_string(kModes[mode].rate) + " --dtx 0 " +
                                                          wav.string() + " " + amr.string());
        const std::string& report = encoded.out;
        ASSERT_EQ(encoded.exitCode, 0) << report;
        const size_t at = report.find("units=");
        ASSERT_NE(at, std::string::npos) << report;
        const long units = std::stol(report.substr(at + 6));
        EXPECT_EQ(units, static_cast<long>(source.size() / 160));
        EXPECT_EQ(fs::file_size(amr), static_cast<uintmax_t>(6 + units * kModes[mode].storageBytes));

        const std::string probe = qmtest::run(
            "ffprobe -v error -count_frames -show_entries stream=codec_name,sample_rate,channels,nb_read_frames "
            "-of csv=p=0 " + amr.string()).out;
        EXPECT_EQ(probe, "amr_nb,8000,1," + std::to_string(units) + "\n");

        const fs::path err = dir / "ffmpeg.err";
        const qmtest::CommandResult decodedRun =
            qmtest::run("ffmpeg -v error -i " + amr.string() + " -f wav - 2>" + err.string());
        const std::string& decoded = decodedRun.out;
        ASSERT_EQ(decodedRun.exitCode, 0);
        EXPECT_EQ(fs::file_size(err), 0u);
        const std::vector<int16_t> pcm = qm_test::wavSamples(decoded);
        ASSERT_EQ(pcm.size(), static_cast<size_t>(units * 160));
        const qm_test::SnrResult r = qm_test::measureSnr(source, pcm);
        snr[mode] = r.snr;
        seg[mode] = r.segSnr;
        std::printf("AMR-NB %5d bit/s: SNR %6.2f dB, segmental SNR %6.2f dB (delay %d)\n",
                    kModes[mode].rate, r.snr, r.segSnr, r.lag);
        // Floors that a broken bit order or table cannot reach.
        EXPECT_GE(r.snr, 0.0);
        EXPECT_GE(r.segSnr, 0.0);
    }
    EXPECT_GE(snr[7], 3.0);
    EXPECT_GE(seg[7], 3.0);
    EXPECT_GT(snr[7], snr[0]);
    EXPECT_GT(seg[7], seg[0]);
}

#endif  // AMRNB_HAVE_CODER
