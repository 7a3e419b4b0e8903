/* Where the streams of a file that declares no length end (a Matroska file
 * muxed into a pipe: no Duration, no Cues), read by the file source from
 * the packets the file holds, against ffprobe's reading of every packet:
 * a big file's, whose end the source reads first, one whose sound stops
 * long before its pictures (the end alone holds none of it), and a small
 * one's. */
#include "DS_FileSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "QM_TestSupport.h"

using ds::REFERENCE_TIME;
using ds::S_OK;

namespace {

/* The end of the last packet of each stream by ffprobe (s): its time and
 * length, or its time alone where ffprobe gives no length. */
std::vector<double> probedEnds(const std::string& file)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -show_entries packet=stream_index,pts_time,"
                                                "duration_time -of csv=p=0 '" + file + "'");
    std::vector<double> ends;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        int stream = -1;
        double pts = 0, duration = 0;
        if (sscanf(line.c_str(), "%d,%lf,%lf", &stream, &pts, &duration) < 2 || stream < 0 || stream > 8)
            continue;
        if (ends.size() <= static_cast<size_t>(stream))
            ends.resize(static_cast<size_t>(stream) + 1, -1);
        ends[static_cast<size_t>(stream)] = std::max(ends[static_cast<size_t>(stream)], pts + duration);
    }
    return ends;
}

struct Case {
    const char* name;
    double videoSeconds, audioSeconds;
};

TEST(StreamEnds, AFileWithoutLengthEndsWhereItsLastPacketsDo)
{
    qmtest::TempDir dir("qm_stream_ends");
    ASSERT_FALSE(dir.path().empty());
    /* Noise coded without loss makes a big file quickly (about 140 kB a
     * picture); neither coding declares a bit rate, so the file has no
     * length even by estimate. */
    const Case cases[] = {{"big", 30, 30}, {"early_sound", 30, 5}, {"small", 3, 3}};
    for (const Case& c : cases) {
        const std::string file = dir.file(std::string(c.name) + ".mkv");
        qmtest::run("ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=320x240:r=25:d=" + std::to_string(c.videoSeconds) +
                    " -f lavfi -i sine=f=440:r=48000:d=" + std::to_string(c.audioSeconds) +
                    " -vf noise=alls=60:allf=t -c:v libx264 -preset ultrafast -qp 0 -c:a flac -f matroska - > '" +
                    file + "' 2>&1");
        const std::vector<double> probed = probedEnds(file);
        ASSERT_EQ(2u, probed.size()) << c.name;
        ds::DS_FileSourceFilter* source = new ds::DS_FileSourceFilter("ends");
        ASSERT_EQ(S_OK, source->open(file.c_str())) << c.name;
        ASSERT_EQ(2u, source->streamCount()) << c.name;
        for (int i = 0; i < 2; ++i) {
            REFERENCE_TIME end = 0;
            ASSERT_EQ(S_OK, source->GetStreamDuration(i, &end)) << c.name << " stream " << i;
            /* A packet without a length lasts a picture (40 ms) or a
             * frame of its sound. */
            EXPECT_NEAR(probed[static_cast<size_t>(i)], static_cast<double>(end) / 1e7, 0.045)
                << c.name << " stream " << i;
        }
        REFERENCE_TIME whole = 0;
        ASSERT_EQ(S_OK, source->GetDuration(&whole)) << c.name;
        EXPECT_NEAR(std::max(c.videoSeconds, c.audioSeconds), static_cast<double>(whole) / 1e7, 0.045) << c.name;
        source->Release();
    }
}

} // namespace
