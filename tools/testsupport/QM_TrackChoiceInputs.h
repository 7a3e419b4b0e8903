// Inputs that hold several streams of a kind, each told from the others by
// its content: broadcast services with a description of the pictures
// beside the main sound, a DVD title and its parts, movies whose first
// video track is too small, damaged or in an unknown coding. Each sound is
// a tone of its own, found again in what a reader took with
// dominantTone.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QM_ShellQuote.h"
#include "QM_TestSupport.h"

namespace qmtest {

/* The tones the sounds are made of. */
inline const std::vector<int>& choiceTones()
{
    static const std::vector<int> tones = {440, 660, 880, 1100};
    return tones;
}

/* Which of choiceTones() is loudest in the sound ffmpeg's `-map` spec
 * selects of path (its first 3 s); 0 when nothing could be decoded. */
inline int dominantTone(const std::string& path, const std::string& map)
{
    const CommandResult r = run("ffmpeg -nostdin -v quiet -i " + qm_test::shellQuoted(path) + " -map " + map +
                                " -t 3 -ac 1 -ar 8000 -f s16le -");
    std::vector<int16_t> s(r.out.size() / 2);
    if (s.empty())
        return 0;
    std::memcpy(s.data(), r.out.data(), s.size() * 2);
    int best = 0;
    double bestPower = 0;
    for (const int f : choiceTones()) {
        /* Goertzel: the power of one frequency. */
        const double c = 2 * std::cos(2 * M_PI * f / 8000.0);
        double a = 0, b = 0;
        for (const int16_t x : s) {
            const double n = x + c * a - b;
            b = a;
            a = n;
        }
        const double power = a * a + b * b - c * a * b;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

struct ServiceSound
{
    int tone;
    const char* language;
    bool description; /* audio type 3: for the visually impaired */
};

/* A DVB service of 4 s: MPEG-2 pictures on PID 0x100, the sounds (MPEG
 * audio layer 2, mono) on 0x101, 0x102, ... in the order given. */
inline bool makeService(const std::string& path, const std::vector<ServiceSound>& sounds)
{
    std::string inputs = " -f lavfi -i testsrc2=s=320x240:r=25:d=4";
    std::string maps = " -map 0";
    std::string flags;
    for (size_t i = 0; i < sounds.size(); ++i) {
        inputs += " -f lavfi -i sine=f=" + std::to_string(sounds[i].tone) + ":r=48000:d=4";
        maps += " -map " + std::to_string(i + 1);
        const std::string a = std::to_string(i);
        flags += " -metadata:s:a:" + a + " language=" + sounds[i].language + " -disposition:a:" + a +
                 (sounds[i].description ? " visual_impaired" : " 0");
    }
    return run("ffmpeg -nostdin -v error -y" + inputs + maps + " -c:v mpeg2video -q:v 4 -c:a mp2" + flags +
               " -f mpegts " + qm_test::shellQuoted(path) + " 2>&1")
               .exitCode == 0;
}

/* A DVD title of 8 s: MPEG-2 pictures, AC-3 5.1 (440 Hz, substream 0x80),
 * MPEG audio layer 2 (660 Hz, stream 0xC0) and LPCM (880 Hz, substream
 * 0xA0), then the same title in three parts cut at pack boundaries
 * (partPath(i), i from 1), each beginning with another stream's packets.
 * The tone of the title's AC-3 sound is kDvdMainTone. */
constexpr int kDvdMainTone = 440;
inline bool makeDvdTitle(const std::string& path, const std::string (&partPath)[3])
{
    if (run("ffmpeg -nostdin -v quiet -y -f lavfi -i testsrc2=s=352x288:r=25:d=8 -f lavfi -i sine=f=440:r=48000:d=8 "
            "-f lavfi -i sine=f=660:r=48000:d=8 -f lavfi -i sine=f=880:r=48000:d=8 -map 0 -map 1 -map 2 -map 3 "
            "-c:v mpeg2video -q:v 4 -g 12 -c:a:0 ac3 -ac:a:0 6 -c:a:1 mp2 -ac:a:1 2 -c:a:2 pcm_s16be -ac:a:2 2 "
            "-f vob " +
            qm_test::shellQuoted(path))
            .exitCode != 0)
        return false;
    const std::string title = readFile(path);
    constexpr size_t kPack = 2048;
    const size_t packs = title.size() / kPack;
    if (packs < 9)
        return false;
    const size_t cuts[4] = {0, packs / 3 * kPack, 2 * packs / 3 * kPack, title.size()};
    for (int i = 0; i < 3; ++i)
        if (!writeFile(partPath[i], title.substr(cuts[i], cuts[i + 1] - cuts[i])))
            return false;
    return true;
}

/* The lengths (s) of a movie's two video tracks, by their order. */
constexpr double kMovieVideoLengths[2] = {2.0, 1.2};

/* A movie (.mp4 or .mkv by path) with two video tracks, the first flagged
 * default (an MP4's tracks all are): the first H.264 (16x16 when `small`,
 * else 176x144, 2 s), the second 176x144 (1.2 s) in H.264 when
 * `secondH264`, else MPEG-4 Visual; and one AAC sound of 440 Hz. */
inline bool makeMovie(const std::string& path, bool small, bool secondH264)
{
    const std::string size = small ? "16x16" : "176x144";
    return run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + size +
               ":r=25:d=2 -f lavfi -i testsrc=s=176x144:r=25:d=1.2 -f lavfi -i sine=f=440:r=48000:d=1.6 "
               "-map 0 -map 1 -map 2 -c:v:0 libx264 -pix_fmt yuv420p -x264-params level=1.3 -c:v:1 " +
               (secondH264 ? "libx264 -pix_fmt yuv420p -x264-params level=1.3" : "mpeg4") +
               " -c:a aac -disposition:v:0 default -disposition:v:1 0 " + qm_test::shellQuoted(path) + " 2>&1")
               .exitCode == 0;
}

/* The file's first H.264 decoder configuration (an MP4's 'avcC' box, a
 * Matroska track's CodecPrivate: version 1, then its profile,
 * compatibility and level, 0xFF, one sequence parameter set with its
 * 16-bit length) with that parameter set's bytes after its NAL header
 * zeroed: no decoder reads a picture size from it. Empty when none is
 * found. */
inline std::string withFirstParameterSetZeroed(const std::string& bytes)
{
    for (size_t at = 0; at + 10 <= bytes.size(); ++at) {
        const auto u = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
        if (u(0) != 1 || u(4) != 0xFF || u(5) != 0xE1 || (u(8) & 0x1F) != 7 || u(9) != u(1))
            continue;
        const size_t length = u(6) << 8 | u(7);
        if (length < 4 || at + 8 + length > bytes.size())
            continue;
        std::string b = bytes;
        for (size_t i = at + 9; i < at + 8 + length; ++i)
            b[i] = 0;
        return b;
    }
    return std::string();
}

} // namespace qmtest
