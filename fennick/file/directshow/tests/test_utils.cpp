// Render results, seeking capabilities, formats and renderer pruning.
#include "DS_TestFixtures.h"
#include "FI_DirectShowUtils.h"

#include <gtest/gtest.h>

using namespace ds;
using dstest::fixtures;

TEST(DirectShowUtilsTest, SixRenderResultsAreAcceptedAndNothingElse)
{
    for (HRESULT ok : {0x0, 0x4022D, 0x40242, 0x40257, 0x40258, 0x4025A})
        EXPECT_FALSE(FI_RenderFailed(ok)) << std::hex << ok;
    for (HRESULT bad : {0x1, 0x40103, 0x4022E, static_cast<int>(0x80040218), static_cast<int>(0x80004005)})
        EXPECT_TRUE(FI_RenderFailed(bad)) << std::hex << bad;
}

TEST(DirectShowUtilsTest, VideoFormatOfType)
{
    AM_MEDIA_TYPE mt{};
    DS_MakeVideoType(&mt, MEDIASUBTYPE_RGB24, 176, 144, 0);
    int w = 0, h = 0, bits = -1;
    float rate = 0;
    uint32_t fourcc = 0;
    ASSERT_TRUE(FI_GetVideoFormat(&mt, &w, &h, &rate, &fourcc, &bits));
    EXPECT_EQ(176, w);
    EXPECT_EQ(144, h);
    EXPECT_FLOAT_EQ(25.0f, rate); /* AvgTimePerFrame 0 */
    EXPECT_EQ(0x41424752u, fourcc);
    EXPECT_EQ(24, bits);
    reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame = 333667;
    mt.subtype = MEDIASUBTYPE_I420;
    ASSERT_TRUE(FI_GetVideoFormat(&mt, &w, &h, &rate, &fourcc, &bits));
    EXPECT_NEAR(29.97f, rate, 0.001f);
    EXPECT_EQ(0x30323449u, fourcc);
    EXPECT_EQ(0, bits);
    mt.formattype = FORMAT_WaveFormatEx;
    EXPECT_FALSE(FI_GetVideoFormat(&mt, &w, &h, &rate, &fourcc, &bits));
    EXPECT_EQ(0, w);
    DS_FreeMediaType(&mt);
    DS_MakeAudioType(&mt, 48000, 2, 16);
    int r = 0, ch = 0;
    EXPECT_TRUE(FI_GetPcmFormat(&mt, &r, &ch));
    EXPECT_EQ(48000, r);
    EXPECT_EQ(2, ch);
    mt.majortype = MEDIATYPE_Video;
    EXPECT_FALSE(FI_GetPcmFormat(&mt, &r, &ch));
    DS_FreeMediaType(&mt);
}

TEST(DirectShowUtilsTest, SurroundPcmNamesItsSpeakers)
{
    // More than two channels with a mask come as WAVEFORMATEXTENSIBLE, which
    // still reads as PCM and hands its mask back; stereo and a missing mask
    // stay plain PCM and name none.
    const struct
    {
        int channels;
        uint32_t mask;
        uint16_t tag;
        uint32_t named;
    } cases[] = {{6, 0x60F, WAVE_FORMAT_EXTENSIBLE, 0x60F},
                 {3, 0x7, WAVE_FORMAT_EXTENSIBLE, 0x7},
                 {8, 0, WAVE_FORMAT_PCM, 0},
                 {2, 0x3, WAVE_FORMAT_PCM, 0}};
    for (const auto& c : cases) {
        AM_MEDIA_TYPE mt{};
        DS_MakeAudioType(&mt, 48000, c.channels, 16, c.mask);
        ASSERT_NE(nullptr, mt.pbFormat);
        EXPECT_EQ(c.tag, reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wFormatTag) << c.channels;
        int r = 0, ch = 0;
        EXPECT_TRUE(FI_GetPcmFormat(&mt, &r, &ch)) << c.channels;
        EXPECT_EQ(48000, r);
        EXPECT_EQ(c.channels, ch);
        EXPECT_EQ(c.named, DS_AudioChannelMask(&mt)) << c.channels;
        if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
            // Another sub-format is not PCM.
            reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mt.pbFormat)->SubFormat = MEDIATYPE_Audio;
            EXPECT_FALSE(FI_GetPcmFormat(&mt, &r, &ch)) << c.channels;
        }
        DS_FreeMediaType(&mt);
    }
}

TEST(DirectShowUtilsTest, InterlaceDescriptionOfVideoInfo2)
{
    struct Case {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0x00, "Stream never contains a Field 2.\nBob display mode only.\n"},
        {0x51, "Stream never contains a Field 1.\nWeave display mode only.\n"},
        {0xA1, "One Field 2 for every Field 1.\nEither bob or weave mode.\n"},
        {0xF1, "Random pattern of Field 1 and Field 2.\n"},
    };
    for (const GUID& format : {FORMAT_VideoInfo2, FORMAT_MPEG2Video}) {
        for (const Case& c : cases) {
            VIDEOINFOHEADER2 v{};
            v.dwInterlaceFlags = c.flags;
            v.dwPictAspectRatioX = 16;
            v.dwPictAspectRatioY = 9;
            AM_MEDIA_TYPE mt{};
            mt.majortype = MEDIATYPE_Video;
            mt.formattype = format;
            mt.pbFormat = reinterpret_cast<uint8_t*>(&v);
            mt.cbFormat = sizeof v;
            EXPECT_EQ(FI_DescribeInterlace(&mt), std::string("interlace 0 ratioX 1 ratioY 1\n") + c.text) << c.flags;
            mt.cbFormat = sizeof v - 1;  // a format block too short to hold the header
            EXPECT_EQ(FI_DescribeInterlace(&mt), "");
        }
    }
    AM_MEDIA_TYPE plain{};
    DS_MakeVideoType(&plain, MEDIASUBTYPE_RGB24, 176, 144, 0);
    EXPECT_EQ(FI_DescribeInterlace(&plain), "");
    EXPECT_EQ(FI_DescribeInterlace(nullptr), "");
    DS_FreeMediaType(&plain);
}

TEST(DirectShowUtilsTest, KeepOneRendererAndSeeking)
{
    ASSERT_TRUE(fixtures().ok);
    DS_Graph* g = new DS_Graph();
    ASSERT_EQ(S_OK, g->RenderFile(fixtures()("three.mkv").c_str(), nullptr));
    EXPECT_TRUE(FI_CheckSeeking(g));
    DS_Filter* renderer = nullptr;
    ASSERT_EQ(S_OK, g->FindFilterByName("Audio Renderer", &renderer));
    DS_Filter* other = nullptr;
    ASSERT_EQ(S_OK, g->FindFilterByName("Video Renderer", &other));
    std::vector<DS_Filter*> list = {renderer, other};
    EXPECT_EQ(nullptr, FI_KeepOneRenderer(g, list, 2)); /* index = count: none kept, all removed */
    EXPECT_TRUE(list.empty());
    EXPECT_NE(S_OK, g->FindFilterByName("Audio Renderer", &renderer));
    EXPECT_NE(S_OK, g->FindFilterByName("Video Renderer", &other));
    g->Release();

    DS_Graph* empty = new DS_Graph();
    EXPECT_FALSE(FI_CheckSeeking(empty)); /* nothing to seek */
    empty->Release();
}
