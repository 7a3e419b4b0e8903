// Files made by ffmpeg, read through the library and checked against
// ffprobe; copies written by the library checked with ffprobe and ffmpeg;
// and mp4info on damaged copies.
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "MovieTestSupport.h"

namespace {

// Handler types as four-character codes. copyMovie maps them to the new track's visual or audio
// flag, and the tests expect Soun for the clips' second track.
constexpr u32 Vide = MP4_FOURCC('v', 'i', 'd', 'e');
constexpr u32 Soun = MP4_FOURCC('s', 'o', 'u', 'n');

// The tool is optional: where it can't be executed, the tests skip or drop the part that needs it
// instead of failing.
bool haveMp4info()
{
    return access(mp4infoPath().c_str(), X_OK) == 0;
}

// One line per packet of ffprobe's listing: stream, dts, pts - dts, size, key.
std::vector<std::string> probeListing(const std::string &path)
{
    // With -ignore_editlist 1, ffprobe reports the times stored in the sample tables, unshifted by
    // edits, which is what the mp4info listing is compared with. The compact=p=0 form gives one
    // line per packet of key=value fields parted by '|'.
    ProcessResult r = runCommand("ffprobe -v error -ignore_editlist 1 -show_entries "
                                 "packet=stream_index,pts,dts,size,flags -of compact=p=0 " +
                                 shellQuoted(path));
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        long long stream = -1, pts = 0, dts = 0, size = 0;
        std::string flags;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            // For a field without '=', find returns npos, so key and value both become the whole
            // field and no branch below takes it.
            auto eq = field.find('=');
            std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "stream_index")
                stream = std::stoll(value);
            else if (key == "pts")
                pts = std::stoll(value);
            else if (key == "dts")
                dts = std::stoll(value);
            else if (key == "size")
                size = std::stoll(value);
            else if (key == "flags")
                flags = value;
        }
        // Streams count from 0 and tracks from 1, hence the + 1. For example stream_index=0,
        // pts=1024, dts=0, size=700 and flags K__ become "sample 1 dts=0 ctsoff=1024 size=700
        // sync=1". The text has to equal mp4info's to the character, since the tests compare
        // strings.
        std::ostringstream out;
        out << "sample " << stream + 1 << " dts=" << dts << " ctsoff=" << pts - dts << " size=" << size
            << " sync=" << (flags.find('K') != std::string::npos ? 1 : 0);
        lines.push_back(out.str());
    }
    return lines;
}

// mp4info's track lines as ffprobe sees the streams: stream i is track
// i + 1, with its container ID, its kind, the denominator of its time base
// and its packet count.
std::vector<std::string> probeTrackLines(const std::string &path)
{
    ProcessResult r = runCommand("ffprobe -v error -ignore_editlist 1 -show_entries "
                                 "stream=index,id,codec_type,time_base,nb_frames -of compact=p=0 " +
                                 shellQuoted(path));
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            auto eq = field.find('=');
            if (eq != std::string::npos)
                f[field.substr(0, eq)] = field.substr(eq + 1);
        }
        // A line without an index describes no stream, and std::stoi would throw on the empty
        // string that f["index"] would then create.
        if (!f.count("index"))
            continue;
        // The reference stays valid although later f[...] lookups may insert keys, because
        // std::map doesn't move its elements.
        const std::string &tb = f["time_base"];
        std::ostringstream out;
        // ffprobe prints the ID in hexadecimal, so "0x2" is read in base 16 as 2. The time scale
        // is what follows the slash: "1/44100" gives 44100.
        out << "track " << std::stoi(f["index"]) + 1 << " id=" << std::stoul(f["id"], nullptr, 16)
            << " handler=" << (f["codec_type"] == "video" ? "vide" : f["codec_type"] == "audio" ? "soun" : "?")
            << " timescale=" << tb.substr(tb.find('/') + 1) << " samples=" << f["nb_frames"];
        lines.push_back(out.str());
    }
    return lines;
}

// mp4info -v's sample lines in the same form (the sample number dropped),
// each stream's lines together as ffprobe lists them per stream.
std::vector<std::string> mp4infoListing(const std::string &path, std::string *outRaw = nullptr)
{
    ProcessResult r = runCommand(shellQuoted(mp4infoPath()) + " -v " + shellQuoted(path));
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. A failed run is recorded and the listing goes on with whatever was printed.
    EXPECT_EQ(r.exitCode, 0);
    if (outRaw)
        *outRaw = r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. Track lines and other output are passed over here, and a caller that
        // needs them reads outRaw.
        if (line.rfind("sample ", 0) != 0)
            continue;
        // The rest of the line keeps its leading space, so the pieces join without adding one:
        // "sample 2 7 dts=0 ..." becomes "sample 2 dts=0 ...".
        std::istringstream fields(line);
        std::string word, track, number, rest;
        fields >> word >> track >> number;
        std::getline(fields, rest);
        lines.push_back("sample " + track + rest);
    }
    return lines;
}

// ffprobe's listing sorted by stream, keeping the order within each stream.
std::vector<std::string> byStream(std::vector<std::string> lines)
{
    // The number starts at index 7, after "sample ", and std::stoi stops at the space behind it.
    // The sort must be stable: the comparison sees the stream alone, and a plain sort could
    // shuffle the packets within one.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
        return std::stoi(a.substr(7)) < std::stoi(b.substr(7));
    });
    return lines;
}

// The defaulted comparison covers all three members, which lets whole vectors of packets be
// compared with EXPECT_EQ.
struct Packet {
    long long pts, dts, size;
    bool operator==(const Packet &) const = default;
};

// GoogleTest finds this operator through the namespace of Packet and uses it to print readable
// values when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Packet &p)
{
    return os << "{pts " << p.pts << " dts " << p.dts << " size " << p.size << "}";
}

// ffprobe's packets of one stream with the edit list applied, pts >= 0.
std::vector<Packet> probePackets(const std::string &path, int stream)
{
    // Unlike in probeListing, -ignore_editlist is left out here, so ffprobe applies the edits and
    // the times are those of the presentation.
    ProcessResult r = runCommand("ffprobe -v error -select_streams " + std::to_string(stream) +
                                 " -show_entries packet=pts,dts,size -of csv=p=0 " + shellQuoted(path));
    std::vector<Packet> packets;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        Packet p{};
        // Lines that don't hold three numbers are dropped, as are packets that the edit list moves
        // before time 0, such as a first audio packet with pts -1024.
        if (sscanf(line.c_str(), "%lld,%lld,%lld", &p.pts, &p.dts, &p.size) == 3 && p.pts >= 0)
            packets.push_back(p);
    }
    return packets;
}

// State handed to the library as the opaque user value of readThroughCallback. It doesn't close
// the file itself: the test that opens it does so after its last read.
struct FileReader {
    std::string path;
    FILE *file = nullptr;
};

// Returns 1 only when all count bytes were read, and 0 after a failed seek or a short read. The
// offset comes in two halves: high 1 and low 0x10 mean 0x100000010. The cast to u64 must come
// before the shift, as shifting a 32-bit value by 32 is undefined.
int readThroughCallback(void *value, u32 low, u32 high, u32 count, char *buffer)
{
    auto *reader = static_cast<FileReader *>(value);
    u64 position = (u64(high) << 32) | low;
    if (fseeko(reader->file, off_t(position), SEEK_SET) != 0)
        return 0;
    return fread(buffer, 1, count, reader->file) == count ? 1 : 0;
}

// Fixture for the tests that run once per kind of clip: true stands for .3gp and false for .mp4.
// SetUp makes a new clip in the test's own folder, so no test sees files changed by another.
class FfmpegFile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { clip = makeClip(folder.path(), GetParam()); }
    std::string extension() const { return GetParam() ? ".3gp" : ".mp4"; }
    TempFolder folder;
    std::string clip;
};

// Opens one clip by two file calls and two callback calls and requires the same audio data from
// each. These checks come before the mp4info part, so a missing tool skips only the comparison of
// listings.
TEST_P(FfmpegFile, OpensFourWaysAndListsLikeFfprobe)
{
    FileReader source{clip, fopen(clip.c_str(), "rb")};
    ASSERT_NE(source.file, nullptr);
    u64 length = readFile(clip).size();
    std::vector<MoviePtr> movies;
    MP4Movie m = nullptr;
    ASSERT_EQ(MP4Movie_openFile(&m, clip.c_str(), 0), 0);
    movies.emplace_back(m);
    ASSERT_EQ(MP4Movie_openFromFile(&m, clip.c_str(), 0), 0);
    movies.emplace_back(m);
    ASSERT_EQ(MP4Movie_openWithCallbacks(&m, &source, readThroughCallback, length, 0), 0);
    movies.emplace_back(m);
    // This call takes the length as low and high 32-bit halves, where the one before takes it as a
    // single 64-bit value.
    ASSERT_EQ(MP4Movie_openFromCallback(&m, &source, readThroughCallback, u32(length), u32(length >> 32), 0), 0);
    movies.emplace_back(m);
    std::vector<Bytes> firstSamples;
    for (MoviePtr &movie : movies) {
        u32 count = 0, timeScale = 0;
        ASSERT_EQ(MP4Movie_getTrackCount(movie.get(), &count), 0);
        ASSERT_EQ(count, 2u);
        MP4Track track = nullptr;
        MP4Media media = nullptr;
        u32 handler = 0;
        ASSERT_EQ(MP4Movie_getIndTrack(movie.get(), 2, &track), 0);
        ASSERT_EQ(MP4Track_getMedia(track, &media), 0);
        ASSERT_EQ(MP4Media_getHandlerDescription(media, &handler, nullptr), 0);
        EXPECT_EQ(handler, Soun);
        ASSERT_EQ(MP4Media_getTimeScale(media, &timeScale), 0);
        // The two kinds of clip carry audio at different rates, so the expected time scale depends
        // on the parameter.
        EXPECT_EQ(timeScale, GetParam() ? 16000u : 44100u);
        HandlePtr sample = emptyHandle();
        ASSERT_EQ(MP4Media_getIndSample(media, 5, sample.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        // One entry per way of opening, each with the bytes of the audio track's fifth sample.
        firstSamples.push_back(handleBytes(sample.get()));
        MP4UserData udta = nullptr;
        ASSERT_EQ(MP4Track_getUserData(track, &udta), 0);
        const u8 none[16] = {};
        EXPECT_EQ(MP4UserData_getEntryCount(udta, none, &count), 0);
        EXPECT_EQ(count, 0u);
    }
    for (const Bytes &b : firstSamples)
        EXPECT_EQ(b, firstSamples[0]);
    // Without this check, four empty samples would count as equal and the comparison would prove
    // nothing.
    EXPECT_FALSE(firstSamples[0].empty());
    fclose(source.file);

    if (!haveMp4info())
        GTEST_SKIP() << "mp4info not built";
    // Sorted by stream because mp4info lists one track after the other, while ffprobe lists
    // packets interleaved.
    std::vector<std::string> probe = byStream(probeListing(clip));
    // Guards against two empty or very short listings passing as equal.
    ASSERT_GT(probe.size(), 60u);
    std::string raw;
    EXPECT_EQ(mp4infoListing(clip, &raw), probe);
    std::vector<std::string> trackLines;
    std::istringstream in(raw);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("track ", 0) == 0)
            trackLines.push_back(line);
    const std::vector<std::string> expectedTracks = probeTrackLines(clip);
    ASSERT_EQ(expectedTracks.size(), 2u);
    EXPECT_EQ(trackLines, expectedTracks);
}

// Reads both tracks to the end through track readers and compares times and sizes with ffprobe's
// packets after edits. This differs from the listing tests, which compare the stored times.
TEST_P(FfmpegFile, TrackReadersDeliverFfprobesPackets)
{
    MP4Movie raw = nullptr;
    ASSERT_EQ(MP4Movie_openFile(&raw, clip.c_str(), 0), 0);
    MoviePtr movie(raw);
    for (u32 t = 1; t <= 2; t++) {
        MP4Track track = nullptr;
        ASSERT_EQ(MP4Movie_getIndTrack(movie.get(), t, &track), 0);
        MP4TrackReader r = nullptr;
        ASSERT_EQ(MP4TrackReader_create(track, &r), 0);
        ReaderPtr reader(r);
        std::vector<Packet> got;
        HandlePtr data = emptyHandle();
        // MP4EOF is the one normal way out. Any other non-zero result ends the test at the
        // assertion below, so an error can't pass for the end of the track.
        for (;;) {
            u32 size = 0;
            u64 cts = 0, dts = 0;
            MP4Err err = MP4TrackReader_getNextAccessUnit(reader.get(), data.get(), &size, nullptr, &cts, &dts, nullptr);
            if (err == MP4EOF)
                break;
            ASSERT_EQ(err, 0);
            EXPECT_EQ(size, handleSize(data.get()));
            // Filled in the order of Packet's members: cts is compared with pts, then dts, then
            // size.
            got.push_back({(long long)cts, (long long)dts, (long long)size});
        }
        // Tracks are numbered from 1 and ffprobe's streams from 0, so track 2 is compared with
        // stream 1.
        std::vector<Packet> expected = probePackets(clip, int(t - 1));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(got, expected) << "track " << t;
    }
}

// Copies every track of a movie into a new one: its description from the
// decoder information, its samples chunk by chunk, its edits.
MP4Err copyMovie(MP4Movie source, MP4Movie copy, bool progressive, const std::string &path)
{
    u32 count = 0, movieScale = 0;
    MP4_TRY(MP4Movie_getTrackCount(source, &count));
    MP4_TRY(MP4Movie_getTimeScale(source, &movieScale));
    // Edit durations are counted in the movie's time scale, so the copy needs the same scale for
    // the durations passed to MP4Track_addEdit to keep their length.
    MP4_TRY(MP4Movie_setTimeScale(copy, movieScale));
    if (source->ftyp) {
        MP4_TRY(MP4Movie_setMajorBrand(copy, source->ftyp->brand, source->ftyp->minorVersion));
        for (u32 i = 1; i < source->ftyp->itemCount; i++)
            MP4_TRY(MP4Movie_addCompatibleBrand(copy, source->ftyp->compatibilityList[i]));
    }
    // A progressive copy is tied to its file before any samples are added and is finished by
    // MP4Movie_writeMovieAtomToOpenFile after the last track. Without progressive, path isn't used
    // here and the caller has to flatten the movie.
    if (progressive)
        MP4_TRY(MP4Movie_writeToFile(copy, path.c_str()));
    for (u32 t = 1; t <= count; t++) {
        MP4Track from = nullptr, to = nullptr;
        MP4Media in = nullptr, out = nullptr;
        u32 id = 0, handler = 0, scale = 0, samples = 0;
        MP4_TRY(MP4Movie_getIndTrack(source, t, &from));
        MP4_TRY(MP4Track_getID(from, &id));
        MP4_TRY(MP4Track_getMedia(from, &in));
        MP4_TRY(MP4Media_getHandlerDescription(in, &handler, nullptr));
        MP4_TRY(MP4Media_getTimeScale(in, &scale));
        MP4_TRY(MP4Media_getSampleCount(in, &samples));
        u32 flags = handler == Vide ? MP4NewTrackIsVisual : handler == Soun ? MP4NewTrackIsAudio : 0;
        // The source's track ID is kept because the caller compares mp4info's whole output for
        // copy and original, and its track lines include the ID.
        MP4_TRY(MP4Movie_newTrack(copy, flags, id, &to));
        MP4_TRY(MP4Track_newMedia(to, &out, handler, scale, nullptr));
        // Width and height are copied straight into the new track header. They are 16.16 fixed
        // point, which is why MP4Media_setVideoDimensions below gets them shifted right by 16.
        MP4TrackHeaderAtom *tkhd = trackAtomOf(from)->trackHeader;
        trackAtomOf(to)->trackHeader->qt_trackWidth = tkhd->qt_trackWidth;
        trackAtomOf(to)->trackHeader->qt_trackHeight = tkhd->qt_trackHeight;

        u32 oti = 0, streamType = 0, bufferSize = 0, maxRate = 0, avgRate = 0;
        HandlePtr info = emptyHandle(), description = emptyHandle();
        MP4_TRY(MP4Media_getSampleDescriptionDecoderInfo(in, 1, &oti, &streamType, &bufferSize, nullptr, &maxRate,
                                                         &avgRate, info.get()));
        HandlePtr dsi;
        // For these object types the decoder information is passed on as it was read. For others
        // it is wrapped in a descriptor with tag byte 0x05 and a length, and if there is none, dsi
        // stays null.
        if (oti == 0x21 || (oti >= 0xC6 && oti <= 0xC8)) {
            dsi = handleOfBytes(handleBytes(info.get()));
        } else if (handleSize(info.get())) {
            Bytes body = handleBytes(info.get()), wrapped = {0x05};
            // Writes the length in groups of seven bits, highest first, with the top bit set on
            // each byte but the last. Leading zero groups are left out. A body of 200 bytes gives
            // 0x81 (200 >> 7 is 1) and then 0x48 (200 & 0x7F is 72). Four bytes are enough for
            // lengths up to 2^28 - 1.
            for (int shift = 21; shift > 0; shift -= 7)
                if (body.size() >> shift)
                    wrapped.push_back(u8(0x80 | ((body.size() >> shift) & 0x7F)));
            wrapped.push_back(u8(body.size() & 0x7F));
            wrapped.insert(wrapped.end(), body.begin(), body.end());
            dsi = handleOfBytes(wrapped);
        }
        MP4_TRY(MP4Track_newSampleDescription(to, description.get(), 1, oti, streamType, bufferSize, maxRate, avgRate,
                                              dsi.get()));
        MP4SampleTableAtom *stbl = mediaAtomOf(in)->information->sampleTable;
        // Each pass copies one whole chunk, so n is at a chunk's first sample at the top of the
        // loop. With chunks of 10, 10 and 5 samples it takes the values 1, 11, 21 and then 26,
        // which ends the loop.
        for (u32 n = 1; n <= samples;) {
            u32 first = 0, perChunk = 0;
            MP4_TRY(stbl->SampleToChunk->getChunkForSampleNumber(stbl->SampleToChunk, n, nullptr, nullptr, &first,
                                                                 &perChunk));
            // Gathers the chunk for a single MP4Media_addSamples call: the sample data back to
            // back, and 32-bit lists with one duration, size and offset per sample. The list of
            // sync samples has entries for those samples alone.
            Bytes data, durations, sizes, offsets, syncs;
            HandlePtr sample = emptyHandle();
            for (u32 k = 0; k < perChunk; k++) {
                u32 size = 0, sampleFlags = 0;
                u64 duration = 0;
                s32 offset = 0;
                MP4_TRY(MP4Media_getIndSample(in, first + k, sample.get(), &size, nullptr, &offset, &duration,
                                              &sampleFlags, nullptr));
                Bytes b = handleBytes(sample.get());
                data.insert(data.end(), b.begin(), b.end());
                put32(durations, u32(duration));
                put32(sizes, size);
                // The cast keeps the bit pattern, so a negative composition offset survives: -512
                // is stored as 0xFFFFFE00.
                put32(offsets, u32(offset));
                // A clear lowest bit marks a sync sample. It is noted by its place in this chunk,
                // counted from 1, not by its number in the track: samples 21 and 26 of a chunk
                // that starts at 21 become 1 and 6.
                if (!(sampleFlags & 1))
                    put32(syncs, k + 1);
            }
            HandlePtr dataH = handleOfBytes(data), durationsH = handleOfBytes(durations), sizesH = handleOfBytes(sizes);
            HandlePtr offsetsH = handleOfBytes(offsets), syncsH = handleOfBytes(syncs);
            // The sample description goes along with the first chunk only. Offsets and sync
            // samples are passed only if the source has those tables. This matters for sync
            // samples, since a track without such a table has nothing but sync samples; a chunk
            // with none in a track that has the table passes an empty list, not null.
            MP4_TRY(MP4Media_addSamples(out, dataH.get(), perChunk, durationsH.get(), sizesH.get(),
                                        n == 1 ? description.get() : nullptr,
                                        stbl->CompositionOffset ? offsetsH.get() : nullptr,
                                        stbl->SyncSample ? syncsH.get() : nullptr));
            n = first + perChunk;
        }
        if (flags == MP4NewTrackIsVisual)
            MP4_TRY(MP4Media_setVideoDimensions(out, 1, tkhd->qt_trackWidth >> 16, tkhd->qt_trackHeight >> 16));
        MP4EditAtom *edts = trackAtomOf(from)->trackEditAtom;
        MP4EditListAtom *elst = edts ? edts->editListAtom : nullptr;
        // A track without an edit list gives zero rounds. An empty edit has media time -1, which
        // the cast to u32 below couldn't carry, so it is turned down before the edit is added.
        for (u32 e = 1, edits = elst ? elst->getEntryCount(elst) : 0; e <= edits; e++) {
            u64 start = 0, duration = 0;
            s64 mediaTime = 0;
            u32 empty = 0;
            MP4_TRY(elst->getIndSegmentTime(elst, e, &start, &mediaTime, &duration));
            MP4_TRY(elst->isEmptyEdit(elst, e, &empty));
            if (empty)
                return MP4NotImplementedErr; // not in ffmpeg's clips
            MP4_TRY(MP4Track_addEdit(to, e == 1 ? 0 : -1, u32(mediaTime), duration, 1));
        }
        MP4_TRY(MP4Media_endEdits(out));
    }
    if (progressive)
        MP4_TRY(MP4Movie_writeMovieAtomToOpenFile(copy));
    return MP4NoErr;
}

// Reads the order of top-level boxes from ffprobe's trace log, which goes to stderr and is
// therefore redirected. In "type:'moov' parent:'root'" the four-letter type starts 6 characters
// after the match and its closing quote is at 10, where the comparison with tail begins. Nested
// boxes name another parent and are left out.
std::vector<std::string> rootBoxes(const std::string &path)
{
    ProcessResult r = runCommand("ffprobe -v trace " + shellQuoted(path) + " 2>&1");
    std::vector<std::string> types;
    const std::string tail = "' parent:'root'";
    for (size_t at = r.out.find("type:'"); at != std::string::npos; at = r.out.find("type:'", at + 1))
        if (r.out.compare(at + 10, tail.size(), tail) == 0)
            types.push_back(r.out.substr(at + 6, 4));
    return types;
}

// Rebuilds the clip with copyMovie, writes it in three ways and checks each result for equal
// packets, error-free decoding and the expected order of boxes.
TEST_P(FfmpegFile, CopiesWrittenThreeWaysMatchTheOriginal)
{
    MP4Movie raw = nullptr;
    ASSERT_EQ(MP4Movie_openFile(&raw, clip.c_str(), 0), 0);
    MoviePtr source(raw);
    // Packets per stream: the interleaving of streams is the writer's choice.
    std::vector<std::string> original = byStream(probeListing(clip));
    std::string originalInfo;
    // A missing mp4info drops just the comparison of its output here; the checks by ffprobe and
    // ffmpeg still run.
    bool info = haveMp4info();
    if (info)
        mp4infoListing(clip, &originalInfo);
    struct Way {
        const char *name;
        bool progressive;
        u32 flags;
        std::vector<std::string> root;
    };
    // Flag value 0x8040 puts the movie box before the media data, and 0 puts it after. The
    // progressive way also ends with it, since the samples go out before the tables that describe
    // them are complete.
    const Way ways[] = {{"8040", false, 0x8040, {"ftyp", "moov", "mdat"}},
                        {"0", false, 0, {"ftyp", "mdat", "moov"}},
                        {"progressive", true, 0, {"ftyp", "mdat", "moov"}}};
    for (const Way &w : ways) {
        // These copies go to MP4_TEST_OUT_DIR, not to the fixture's folder. The way's name and the
        // extension keep the six files of both runs apart.
        std::string path = std::string(MP4_TEST_OUT_DIR) + "/clip-copy-" + w.name + extension();
        MoviePtr copy = newMovie();
        ASSERT_EQ(copyMovie(source.get(), copy.get(), w.progressive, path), 0) << w.name;
        if (!w.progressive) {
            ASSERT_EQ(MP4Movie_flattenToFile(copy.get(), w.flags, 0, path.c_str()), 0) << w.name;
        }
        EXPECT_EQ(byStream(probeListing(path)), original) << w.name;
        ProcessResult decode = runCommand("ffmpeg -v error -i " + shellQuoted(path) + " -f null - 2>&1");
        EXPECT_EQ(decode.exitCode, 0) << w.name;
        // ffmpeg can report damaged packets and still exit with 0, so its output, limited to
        // errors by -v error, has to be empty as well.
        EXPECT_EQ(decode.out, "") << w.name;
        EXPECT_EQ(rootBoxes(path), w.root) << w.name;
        if (info) {
            std::string copied;
            mp4infoListing(path, &copied);
            EXPECT_EQ(copied, originalInfo) << w.name;
        }
    }
}

// A movie opened from a file is written again as it is: its chunks, listed
// by run-length 'stsc' runs, move to the new layout, and ffprobe and ffmpeg
// see the same packets.
TEST_P(FfmpegFile, OpenedMovieFlattensAgain)
{
    const std::vector<std::string> original = byStream(probeListing(clip));
    ASSERT_GT(original.size(), 60u);
    for (u32 flags : {0x0u, 0x8040u}) {
        // Opened anew for each layout, so the second flattening doesn't start from a movie that
        // the first has already worked on.
        MP4Movie raw = nullptr;
        ASSERT_EQ(MP4Movie_openFile(&raw, clip.c_str(), 0), 0);
        MoviePtr movie(raw);
        MP4Track track = nullptr;
        MP4Media media = nullptr;
        ASSERT_EQ(MP4Movie_getIndTrack(movie.get(), 2, &track), 0);
        ASSERT_EQ(MP4Track_getMedia(track, &media), 0);
        MP4SampleToChunkAtom *stsc = mediaAtomOf(media)->information->sampleTable->SampleToChunk;
        MP4ChunkOffsetAtom *stco = mediaAtomOf(media)->information->sampleTable->ChunkOffset;
        // Fewer runs than chunks means that at least one run covers several chunks, for example 3
        // runs for 10 chunks. Without that, the test wouldn't exercise the expansion of runs it is
        // meant for.
        EXPECT_LT(stsc->entryCount, stco->entryCount) << "runs cover several chunks";
        const std::string path = (folder.path() / ("rewritten-" + std::to_string(flags) + extension())).string();
        ASSERT_EQ(MP4Movie_flattenToFile(movie.get(), flags, 0, path.c_str()), 0) << flags;
        EXPECT_EQ(byStream(probeListing(path)), original) << flags;
        ProcessResult decode = runCommand("ffmpeg -v error -i " + shellQuoted(path) + " -f null - 2>&1");
        EXPECT_EQ(decode.exitCode, 0) << flags;
        EXPECT_EQ(decode.out, "") << flags;
    }
}

// Every box boundary of the file, nested ones included.
void boxBoundaries(const Bytes &file, size_t begin, size_t end, std::set<size_t> &out)
{
    // Only these types are searched for nested boxes. Others, such as 'mdat' or 'stsd', count as
    // one block whose inside isn't looked at.
    static const std::set<std::string> containers = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "udta"};
    size_t at = begin;
    while (at + 8 <= end) {
        size_t size = be32(file, at);
        // Stops at a size below the 8-byte header or past the enclosing end. That includes 0 and
        // 1, which the format uses for "up to the end" and for a 64-bit size; with 0 the loop
        // would never move on.
        if (size < 8 || at + size > end)
            return;
        // Marks the start, the end of the header and the end of the box: a 24-byte box at 0 gives
        // 0, 8 and 24. The next box starts at 24 too, and the set keeps that once.
        out.insert(at);
        out.insert(at + 8);
        out.insert(at + size);
        std::string type(reinterpret_cast<const char *>(&file[at + 4]), 4);
        if (containers.count(type))
            boxBoundaries(file, at + 8, at + size, out);
        at += size;
    }
}

// Runs mp4info on the clip cut at each box boundary and then on copies with random bytes changed
// in the movie box. Exit codes 0 and 2 are both accepted, as a damaged file may still open; death
// by a signal ends the test at once.
TEST_P(FfmpegFile, Mp4infoSurvivesTruncationAndDamage)
{
    if (!haveMp4info())
        GTEST_SKIP() << "mp4info not built";
    Bytes file = readFile(clip);
    std::set<size_t> boundaries;
    boxBoundaries(file, 0, file.size(), boundaries);
    ASSERT_GT(boundaries.size(), 40u);
    std::string damaged = (folder.path() / ("damaged" + extension())).string();
    std::string command = shellQuoted(mp4infoPath()) + " -v " + shellQuoted(damaged) + " >/dev/null 2>&1";
    int opened = 0;
    for (size_t cut : boundaries) {
        // Keeps the first cut bytes. The smallest cut is 0, an empty file, and the largest is the
        // end of the last box found.
        writeFile(damaged, Bytes(file.begin(), file.begin() + cut));
        ProcessResult r = runCommand(command);
        ASSERT_FALSE(r.signalled) << "truncated at " << cut;
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << "truncated at " << cut << ": " << r.exitCode;
        opened += r.exitCode == 0;
    }
    EXPECT_GE(opened, 1); // the whole file at least
    size_t moovStart = 0, moovSize = 0;
    for (const Box &b : topLevelBoxes(file))
        if (b.type == "moov")
            moovStart = b.offset, moovSize = b.size;
    // Also keeps the modulo below from dividing by zero if no movie box was found.
    ASSERT_GT(moovSize, 0u);
    // Fixed seeds make each run damage the same bytes, so a failing copy number can be reproduced.
    // The standard fixes the sequence of std::mt19937, and plain modulo avoids the distributions,
    // whose results differ between libraries.
    std::mt19937 random(GetParam() ? 3001u : 20260601u);
    for (int copy = 0; copy < 200; copy++) {
        Bytes bytes = file;
        int changes = 1 + int(random() % 4);
        // The right side of an assignment is evaluated first since C++17, so the new value is
        // drawn before the position and the sequence is well defined. The position stays within
        // the movie box, header included.
        for (int c = 0; c < changes; c++)
            bytes[moovStart + random() % moovSize] = u8(random());
        writeFile(damaged, bytes);
        ProcessResult r = runCommand(command);
        ASSERT_FALSE(r.signalled) << "copy " << copy;
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << "copy " << copy << ": " << r.exitCode;
    }
}

// The generator gives readable test names such as
// Clips/FfmpegFile.OpenedMovieFlattensAgain/clipmp4 in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Clips, FfmpegFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "clip3gp" : "clipmp4"; });

// A 3GPP file with an AMR track made by the library is read by ffmpeg as
// AMR-NB with every packet.
TEST(FfmpegFile, LibraryMadeAMRFile)
{
    TempFolder folder;
    MoviePtr movie = newMovie();
    ASSERT_EQ(MP4Movie_setMajorBrand(movie.get(), MP4_FOURCC('3', 'g', 'p', '5'), 0), 0);
    ASSERT_EQ(MP4Movie_addCompatibleBrand(movie.get(), MP4_FOURCC('i', 's', 'o', 'm')), 0);
    MP4Track track = nullptr;
    MP4Media media = nullptr;
    ASSERT_EQ(MP4Movie_newTrack(movie.get(), MP4NewTrackIsAudio, 1, &track), 0);
    ASSERT_EQ(MP4Track_newMedia(track, &media, Soun, 8000, nullptr), 0);
    HandlePtr damr = handleOfBytes({'t', 'e', 's', 't', 0, 0x81, 0xFF, 0, 1});
    HandlePtr description = emptyHandle();
    // Object type 0xC7 is in the range for which copyMovie passes the decoder information
    // unwrapped, and here too it is given as plain bytes without a descriptor around it.
    ASSERT_EQ(MP4Track_newSampleDescription(track, description.get(), 1, 0xC7, 5, 0, 0, 0, damr.get()), 0);
    // 20 ms NO_DATA frames (frame type 15, quality bit set).
    for (u32 chunk = 0; chunk < 5; chunk++)
        ASSERT_EQ(addChunk(media, 10, 1, 160, 0x7C, chunk == 0 ? description.get() : nullptr), 0);
    std::string path = (folder.path() / "speech.3gp").string();
    ASSERT_EQ(MP4Movie_flattenToFile(movie.get(), 0x8040, 0, path.c_str()), 0);
    ProcessResult codec = runCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 " +
                                     shellQuoted(path));
    EXPECT_EQ(codec.out, "amr_nb,8000\n");
    ProcessResult packets = runCommand("ffprobe -v error -show_entries packet=pts,size -of csv=p=0 " + shellQuoted(path));
    std::string expected;
    // Five chunks of ten one-byte frames make 50 packets. Each lasts 160 ticks, 20 ms at a time
    // scale of 8000, so pts runs from 0 to 7840.
    for (u32 n = 0; n < 50; n++)
        expected += std::to_string(n * 160) + ",1\n";
    EXPECT_EQ(packets.out, expected);
}

// Compares the library's nine matrix values with those ffprobe prints for a rotated clip. It is a
// plain TEST without the fixture, so it makes its own folder and clips.
TEST(FfmpegFile, TrackMatrixIsTheDisplayMatrixFfprobeShows)
{
    TempFolder folder;
    const std::string coded = (folder.path() / "coded.mp4").string();
    const std::string turned = (folder.path() / "turned.mp4").string();
    ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 -t 0.2 -c:v mpeg4 " +
                         shellQuoted(coded) + " 2>&1")
                  .exitCode,
              0);
    // Copies the stream without encoding it again, so the rotation is recorded in the container
    // and not in the pictures.
    ASSERT_EQ(runCommand("ffmpeg -v error -i " + shellQuoted(coded) + " -c copy -metadata:s:v:0 rotate=90 " +
                         shellQuoted(turned) + " 2>&1")
                  .exitCode,
              0);
    ProcessResult probe = runCommand("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=displaymatrix "
                                     "-of default=nw=1 " +
                                     shellQuoted(turned));
    // ffprobe prints the nine words three to a row after a row number.
    std::vector<long long> words;
    std::istringstream rows(probe.out);
    for (std::string row; std::getline(rows, row);) {
        // A matrix row begins with an eight-digit number and a colon, so the colon is at index 8
        // and the values start at 9. Other lines of the output are skipped.
        if (row.size() < 9 || row[8] != ':')
            continue;
        std::istringstream values(row.substr(9));
        for (long long v; values >> v;)
            words.push_back(v);
    }
    // Has to be fatal, as the loop below reads words[0] to words[8] without checking the size.
    ASSERT_EQ(words.size(), 9u) << probe.out;
    MP4Movie m = nullptr;
    ASSERT_EQ(MP4Movie_openFromFile(&m, turned.c_str(), 0), 0);
    MoviePtr movie(m);
    MP4Track track = nullptr;
    ASSERT_EQ(MP4Movie_getIndTrack(movie.get(), 1, &track), 0);
    int32_t matrix[9] = {};
    ASSERT_EQ(MP4Track_getMatrix(track, matrix), 0);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(matrix[i], words[i]) << i;
    EXPECT_EQ(matrix[1], -0x10000); // a quarter turn: the x axis shown upwards
    EXPECT_EQ(MP4Track_getMatrix(track, nullptr), MP4BadParamErr);
}

} // namespace
