// The rows of the generated whole-job tests over MPEG recordings: the
// codings a recording is made in, the line that names a row and the file
// it becomes, the seeded choice among rows, the greedy cover of their
// values and the seeded cover of two dimensions' values. Each test keeps
// its own rows' fields and the rows it always runs; what is here is what
// they share to the letter.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// A recording's container and codings.
struct MpegCodings {
    bool ts;            // a transport stream, else a program stream
    const char* video;  // "h264" or "mpeg2"
    const char* audio;  // "mp2", "ac3" or "aac"

    std::string name() const { return std::string(ts ? "ts" : "ps") + "_" + video + "_" + audio; }

    // ffmpeg's arguments for the pictures (with B pictures) and the sound.
    std::string codingArgs() const
    {
        std::string a = std::string(video) == "h264" ? "-c:v libx264 -preset veryfast -bf 2 -g 25"
                                                      : "-c:v mpeg2video -q:v 3 -bf 2 -g 12";
        a += std::string(audio) == "mp2"   ? " -c:a mp2 -b:a 192k"
             : std::string(audio) == "ac3" ? " -c:a ac3 -b:a 192k"
                                           : " -c:a aac -b:a 128k";
        return a;
    }

    // ffmpeg's arguments that code a clip as a recorder writes it, its
    // clock starting at start s (a negative start: the muxer's own).
    std::string recordingArgs(double start = -1) const
    {
        std::string a = codingArgs();
        a += ts ? " -muxdelay 0 -f mpegts" : " -muxdelay 0.5 -f vob";
        if (start >= 0)
            a += " -output_ts_offset " + std::to_string(start);
        return a;
    }
    std::string recordingExtension() const { return ts ? ".ts" : ".mpg"; }
};

// Every coding a recorder writes: AAC in transport streams only, a
// program stream has no place for it.
inline const std::vector<MpegCodings>& mpegRecordingCodings()
{
    static const std::vector<MpegCodings> codings = {
        {true, "h264", "mp2"},   {true, "h264", "ac3"},   {true, "h264", "aac"},   {true, "mpeg2", "mp2"},
        {true, "mpeg2", "ac3"},  {true, "mpeg2", "aac"},  {false, "h264", "mp2"},  {false, "h264", "ac3"},
        {false, "mpeg2", "mp2"}, {false, "mpeg2", "ac3"},
    };
    return codings;
}

// A row's dimensions and their values: what a selection covers and what
// the row's line names.
using RowDims = std::vector<std::pair<std::string, std::string>>;

// The dimensions every row starts with: its container and codings.
inline RowDims codingDims(const MpegCodings& c)
{
    return {{"container", c.ts ? "ts" : "ps"}, {"video", c.video}, {"audio", c.audio}};
}

// A row's line: its shape, then each dimension as name=value.
inline std::string rowLabel(const std::string& shape, const RowDims& dims)
{
    std::string l = shape;
    for (const auto& [name, value] : dims)
        l += " " + name + "=" + value;
    return l;
}

// A file name made of a row's line: letters and digits kept, and the
// characters of keep; everything else becomes '_'.
inline std::string rowFileName(const std::string& label, const std::string& keep = "")
{
    std::string f;
    for (char c : label)
        f += std::isalnum(static_cast<unsigned char>(c)) || keep.find(c) != std::string::npos ? c : '_';
    return f;
}

// A row of the shape in the coding c: Row has the fields shape, codecs and
// dims.
template <class Row, class Codings>
Row shapeRow(const std::string& shape, const Codings& c)
{
    Row r;
    r.shape = shape;
    r.codecs = c;
    r.dims = codingDims(c);
    return r;
}

// The next number of a seeded sequence (a 64-bit linear congruential
// generator, its high bits), the same on every machine.
inline uint64_t nextRandom(uint64_t& state)
{
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

// The items in an order drawn from state.
template <class T>
void seededShuffle(std::vector<T>& items, uint64_t& state)
{
    for (size_t i = items.size(); i > 1; --i)
        std::swap(items[i - 1], items[nextRandom(state) % i]);
}

// Greedily the row that covers the most dimension values not yet covered,
// until none covers another: covered holds those covered already, and only
// the rows mayTake allows are taken. Of rows that cover as many, the first.
template <class Row, class MayTake>
std::vector<Row> coverGreedily(const std::vector<Row>& all, std::set<std::pair<std::string, std::string>> covered,
                               MayTake mayTake)
{
    std::vector<Row> chosen;
    std::vector<bool> taken(all.size(), false);
    for (;;) {
        size_t best = all.size(), most = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            if (taken[i] || !mayTake(all[i]))
                continue;
            const size_t news = static_cast<size_t>(std::count_if(
                all[i].dims.begin(), all[i].dims.end(), [&](const auto& d) { return !covered.count(d); }));
            if (news > most) {
                most = news;
                best = i;
            }
        }
        if (best == all.size())
            return chosen;
        taken[best] = true;
        covered.insert(all[best].dims.begin(), all[best].dims.end());
        chosen.push_back(all[best]);
    }
}

// The rows of a family over two dimensions that a run takes: every row
// with the variable full set (and not "0"); else, in an order drawn from
// the variable seed (20261217 unless set), each row whose value of either
// dimension (first and second give a row's) no row before it has.
template <class Row, class First, class Second>
std::vector<Row> seededEachValueOnce(std::vector<Row> all, const char* full, const char* seed, First first,
                                     Second second)
{
    const char* fullText = std::getenv(full);
    if (fullText && *fullText && std::string(fullText) != "0")
        return all;
    const char* seedText = std::getenv(seed);
    uint64_t state = (seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : 20261217) ^ 0x5DEECE66Dull;
    seededShuffle(all, state);
    std::set<std::string> firsts, seconds;
    std::vector<Row> chosen;
    for (const Row& r : all) {
        const std::string a = first(r), b = second(r);
        if (firsts.count(a) && seconds.count(b))
            continue;
        firsts.insert(a);
        seconds.insert(b);
        chosen.push_back(r);
    }
    return chosen;
}

// With the environment variable set (an extended regular expression), only
// the rows whose line it matches.
template <class Row>
void keepRowsMatching(std::vector<Row>& rows, const char* variable)
{
    const char* only = std::getenv(variable);
    if (!only || !*only)
        return;
    const std::regex pattern(only, std::regex::extended);
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Row& r) { return !std::regex_search(r.label(), pattern); }),
               rows.end());
}

} // namespace qmtest
