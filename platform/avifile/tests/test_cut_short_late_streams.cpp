/* An FLV declares no streams up front: libavformat adds each when its first
 * tag is read. A file whose first stream's packets last long (its pictures
 * ten seconds apart, as the file's frame rate says) ends the probe before
 * the sound's first tag; the sound stream is added while the file is read
 * for its cut. Cut anywhere in the sound, the file tells the sound cut with
 * what it holds. */
#include "AV_CutShort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "QM_ShellQuote.h"
#include "QM_TestSupport.h"

namespace {

constexpr uint32_t kPictureStepMs = 10000;
/* The sound begins well after the last picture ends: the pictures are not
 * what the cut ends. */
constexpr uint32_t kSoundGapMs = 20000;

struct Tag
{
    size_t at = 0;
    size_t size = 0; /* header, data and the size after it */
    uint8_t type = 0;
};

uint32_t timeOf(const std::string& b, size_t at)
{
    const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
    return (u(7) << 24) | (u(4) << 16) | (u(5) << 8) | u(6);
}

void setTime(std::string* b, size_t at, uint32_t ms)
{
    (*b)[at + 4] = static_cast<char>((ms >> 16) & 0xFF);
    (*b)[at + 5] = static_cast<char>((ms >> 8) & 0xFF);
    (*b)[at + 6] = static_cast<char>(ms & 0xFF);
    (*b)[at + 7] = static_cast<char>((ms >> 24) & 0xFF);
}

/* A tag's header, data and the size after it. */
size_t tagSize(const std::string& b, size_t at)
{
    const auto u = [&](size_t i) { return static_cast<size_t>(static_cast<uint8_t>(b[at + i])); };
    return 11 + ((u(1) << 16) | (u(2) << 8) | u(3)) + 4;
}

std::vector<Tag> tagsOf(const std::string& b)
{
    std::vector<Tag> tags;
    for (size_t at = 13; at + 11 <= b.size();) {
        const size_t size = tagSize(b, at);
        if (at + size > b.size())
            break;
        tags.push_back(Tag{at, size, static_cast<uint8_t>(b[at] & 0x1F)});
        at += size;
    }
    return tags;
}

/* The pictures first, one every kPictureStepMs with the metadata's frame
 * rate saying so, then the sound; *soundFrom: where the sound's first tag
 * begins, *soundStart / *soundEnd: its first and last tag's time (s). */
std::string lateSound(const std::string& whole, size_t* soundFrom, double* soundStart, double* soundEnd)
{
    std::string meta, video, audio;
    uint32_t pictures = 0;
    std::vector<uint32_t> soundTimes;
    for (const Tag& t : tagsOf(whole)) {
        std::string tag = whole.substr(t.at, t.size);
        if (t.type == 18) {
            const size_t key = tag.find("framerate");
            if (key != std::string::npos && key + 9 + 9 <= tag.size() && tag[key + 9] == 0) {
                const double rate = 1000.0 / kPictureStepMs;
                uint64_t bits;
                memcpy(&bits, &rate, sizeof bits);
                for (int i = 0; i < 8; ++i)
                    tag[key + 10 + static_cast<size_t>(i)] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
            }
            meta += tag;
        } else if (t.type == 9) {
            setTime(&tag, 0, pictures++ * kPictureStepMs);
            video += tag;
        } else if (t.type == 8) {
            soundTimes.push_back(timeOf(tag, 0));
            audio += tag;
        }
    }
    const uint32_t base = pictures * kPictureStepMs + kSoundGapMs;
    for (size_t at = 0, k = 0; at < audio.size(); ++k) {
        setTime(&audio, at, base + soundTimes[k]);
        at += tagSize(audio, at);
    }
    *soundFrom = 13 + meta.size() + video.size();
    *soundStart = (base + (soundTimes.empty() ? 0 : soundTimes.front())) / 1000.0;
    *soundEnd = (base + (soundTimes.empty() ? 0 : soundTimes.back())) / 1000.0;
    return whole.substr(0, 13) + meta + video + audio;
}

/* The streams libavformat knows once it has probed the file, and once it
 * has read it to its end. */
void streamCounts(const std::string& path, unsigned* probed, unsigned* read)
{
    *probed = *read = 0;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0)
        return;
    if (avformat_find_stream_info(f, nullptr) >= 0) {
        *probed = f->nb_streams;
        AVPacket* pkt = av_packet_alloc();
        while (pkt && av_read_frame(f, pkt) >= 0)
            av_packet_unref(pkt);
        av_packet_free(&pkt);
        *read = f->nb_streams;
    }
    avformat_close_input(&f);
}

TEST(CutShortLateStreams, SoundAddedWhileTheCutFlvIsReadIsToldWithWhatItHolds)
{
    qmtest::TempDir dir("qm_cut_late_streams");
    ASSERT_FALSE(dir.path().empty());
    const std::string made = dir.file("made.flv");
    const qmtest::CommandResult r = qmtest::run(
        "ffmpeg -v error -y -f lavfi -i sine=f=440:d=3 -f lavfi -i testsrc=s=64x48:r=10:d=1.5 "
        "-map 0:a -map 1:v -c:a aac -b:a 32k -c:v flv1 -q:v 10 -f flv " +
        qm_test::shellQuoted(made) + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    size_t soundFrom = 0;
    double soundStart = 0, soundEnd = 0;
    const std::string whole = lateSound(qmtest::readFile(made), &soundFrom, &soundStart, &soundEnd);
    ASSERT_GT(whole.size(), soundFrom + 4096);

    const std::string wholePath = dir.file("whole.flv");
    ASSERT_TRUE(qmtest::writeFile(wholePath, whole));
    unsigned probed = 0, read = 0;
    streamCounts(wholePath, &probed, &read);
    ASSERT_EQ(1u, probed) << "the probe was to end before the sound";
    ASSERT_EQ(2u, read);
    EXPECT_TRUE(AV_FindCutStreams(wholePath.c_str()).empty());

    /* Cuts through tag headers and through tag data, over the sound. */
    const std::vector<Tag> tags = tagsOf(whole);
    int cuts = 0;
    for (size_t k = 0; k < tags.size(); k += 7) {
        const Tag& t = tags[k];
        if (t.at <= soundFrom)
            continue;
        for (const size_t into : {size_t{5}, t.size / 2}) {
            const size_t length = t.at + into;
            const std::string where = "cut at " + std::to_string(length) + " of " + std::to_string(whole.size());
            const std::string cutPath = dir.file("cut.flv");
            ASSERT_TRUE(qmtest::writeFile(cutPath, whole.substr(0, length)));
            const std::vector<AV_CutStream> got = AV_FindCutStreams(cutPath.c_str());
            ASSERT_EQ(1u, got.size()) << where;
            const AV_CutStream& sound = got.front();
            EXPECT_EQ(1, sound.index) << where;
            EXPECT_FALSE(sound.video) << where;
            EXPECT_EQ(sound.stream.rfind("audio ", 0), 0u) << where << " " << sound.stream;
            /* The tags before the cut, the one it goes through left out. */
            EXPECT_GE(sound.kept, soundStart) << where;
            EXPECT_LT(sound.kept, soundEnd) << where;
            EXPECT_LE(sound.keptInOrder, sound.kept) << where;
            EXPECT_EQ(sound.kept, AV_CutStreamKept(got, sound.stream.c_str(), false)) << where;
            ++cuts;
        }
    }
    EXPECT_GE(cuts, 10);
}

} // namespace
