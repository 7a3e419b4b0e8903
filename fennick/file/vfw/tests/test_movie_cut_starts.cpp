// Where the movie importer starts a cut: at the first picture that begins
// at or after the start time, unless the next picture is more than a
// picture away (a pause): then at the start time, with the picture shown
// there. The first picture read after the seek carries that time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FI_QtVideoImporter.h"
#include "QM_TestSupport.h"

namespace {

struct Start
{
    const char* name;
    int64_t asked;  // ms
    int64_t begins; // ms: what the importer answers
    int64_t second; // ms: the time of the picture after the first
};

// 25 pictures a second, paused from 3 s to 8 s (the pictures of 3 s on
// come 5 s later). The file declares the picture of 2.96 s to last until
// 8 s: a still, given again every 40 ms.
const Start kStarts[] = {
    {"file_start", 0, 0, 40},
    {"on_a_picture", 1000, 1000, 1040},
    {"between_pictures", 1010, 1040, 1080},
    {"just_before_a_picture", 1039, 1040, 1080},
    {"last_picture_before_the_pause", 2960, 2960, 3000},
    {"just_after_the_last_picture", 2970, 2970, 3000},
    {"inside_the_pause", 4000, 4000, 4040},
    {"first_picture_after_the_pause", 8000, 8000, 8040},
};

class MovieCutStarts : public testing::TestWithParam<Start>
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new qmtest::TempDir("moviecut");
        const std::string mp4 = s_dir->file("paused.mp4");
        const qmtest::CommandResult r = qmtest::run(
            "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=25:d=4 -vf "
            "\"setpts='PTS+gte(T,3)*5/TB'\" -fps_mode passthrough -c:v libx264 -preset ultrafast -g 25 "
            "-video_track_timescale 1000 '" + mp4 + "' 2>&1");
        if (r.exitCode == 0)
            s_movie = mp4;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static qmtest::TempDir* s_dir;
    static std::string s_movie;
};

qmtest::TempDir* MovieCutStarts::s_dir = nullptr;
std::string MovieCutStarts::s_movie;

TEST_P(MovieCutStarts, BeginAtTheFirstPictureShown)
{
    const Start& s = GetParam();
    ASSERT_FALSE(s_movie.empty()) << "the movie could not be made";
    FI_QtVideoImporter importer;
    ASSERT_EQ(0u, importer.open(s_movie.c_str()));
    EXPECT_EQ(s.begins, importer.cutStartFor(s.asked));
    ASSERT_EQ(0u, importer.seek(importer.cutStartFor(s.asked), FI_seekVideo));
    FI_VideoTrack* track = importer.getVideoTrack();
    QN_Frame* frame = nullptr;
    ASSERT_EQ(0u, track->readNext(&frame, -1));
    EXPECT_EQ(s.begins, frame->time) << "the first picture";
    track->releaseFrame(frame);
    ASSERT_EQ(0u, track->readNext(&frame, -1));
    EXPECT_EQ(s.second, frame->time) << "the next picture";
    track->releaseFrame(frame);
}

INSTANTIATE_TEST_SUITE_P(Table, MovieCutStarts, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<Start>& info) { return std::string(info.param.name); });

} // namespace
