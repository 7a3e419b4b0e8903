// The movie file writer: interleaving and layouts of flattening, the space
// kept for the movie atom, 'mdat' splits between chunks, progress and
// cancelling, and progressive writing.
#include "MovieTestSupport.h"
#include "OS_Config.h"

namespace {

constexpr u32 Vide = MP4_FOURCC('v', 'i', 'd', 'e');
constexpr u32 Soun = MP4_FOURCC('s', 'o', 'u', 'n');

// Which chunk each run of bytes of the media data came from: the byte
// values name the chunks.
std::vector<u8> chunkOrder(const Bytes &file)
{
    std::vector<u8> order;
    for (const Box &b : topLevelBoxes(file)) {
        if (b.type != "mdat")
            continue;
        for (size_t at = b.offset + 8; at < b.offset + b.size; at++)
            if (order.empty() || order.back() != file[at])
                order.push_back(file[at]);
    }
    return order;
}

// Audio chunks at 0, 1000, 2000 (time scale 1000) named 0xA1..0xA3, video
// chunks at 0, 1500, 3000 (time scale 1500) named 0xB1..0xB3.
MoviePtr interleavingMovie()
{
    MoviePtr movie = newMovie();
    HandlePtr audioDescription = emptyHandle(), videoDescription = emptyHandle();
    MP4Media audio = nullptr, video = nullptr;
    addTrack(movie.get(), {MP4NewTrackIsAudio, Soun, 1000, 0x40, 5}, 1, &audio, audioDescription.get());
    addTrack(movie.get(), {MP4NewTrackIsVisual, Vide, 1500}, 2, &video, videoDescription.get());
    for (u8 k = 0; k < 3; k++) {
        EXPECT_EQ(addChunk(audio, 1, 40, 1000, u8(0xA1 + k), k == 0 ? audioDescription.get() : nullptr), 0);
        EXPECT_EQ(addChunk(video, 1, 60, 1500, u8(0xB1 + k), k == 0 ? videoDescription.get() : nullptr), 0);
    }
    return movie;
}

TEST(MovieWriter, InterleavingByDecodingTimeOrTrackAfterTrack)
{
    TempFolder folder;
    struct Case {
        u32 flags;
        std::vector<u8> order;
        std::vector<std::string> layout;
    };
    const Case cases[] = {
        {0x0, {0xA1, 0xB1, 0xA2, 0xB2, 0xA3, 0xB3}, {"ftyp", "mdat", "moov"}},
        {0x8, {0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3}, {"ftyp", "mdat", "moov"}},
        {0x8040, {0xA1, 0xB1, 0xA2, 0xB2, 0xA3, 0xB3}, {"ftyp", "moov", "mdat"}},
        {0x48, {0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3}, {"ftyp", "moov", "mdat"}},
    };
    for (const Case &c : cases) {
        MoviePtr movie = interleavingMovie();
        std::string path = (folder.path() / "interleaved.mp4").string();
        ASSERT_EQ(MP4Movie_flattenToFile(movie.get(), c.flags, 0, path.c_str()), 0) << c.flags;
        Bytes file = readFile(path);
        EXPECT_EQ(chunkOrder(file), c.order) << "flags " << c.flags;
        std::vector<std::string> layout;
        for (const Box &b : topLevelBoxes(file))
            layout.push_back(b.type);
        EXPECT_EQ(layout, c.layout) << "flags " << c.flags;
        // The chunk offsets in the file point at the chunks' bytes.
        MP4Movie raw = nullptr;
        ASSERT_EQ(MP4Movie_openFile(&raw, path.c_str(), 0), 0);
        MoviePtr back(raw);
        for (u32 t = 1; t <= 2; t++) {
            MP4Track track = nullptr;
            MP4Media media = nullptr;
            ASSERT_EQ(MP4Movie_getIndTrack(back.get(), t, &track), 0);
            ASSERT_EQ(MP4Track_getMedia(track, &media), 0);
            for (u32 n = 1; n <= 3; n++) {
                HandlePtr sample = emptyHandle();
                ASSERT_EQ(MP4Media_getIndSample(media, n, sample.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr),
                          0);
                EXPECT_EQ(handleBytes(sample.get()), Bytes(t == 1 ? 40 : 60, u8((t == 1 ? 0xA0 : 0xB0) + n)));
            }
        }
    }
}

// Under 0x40 the media data begin right after the space kept for the final
// movie atom, which fills it exactly, also when data entries named other
// files before (their locations go, the movie atom shrinks).
TEST(MovieWriter, MovieAtomFirstFillsItsSpaceExactly)
{
    TempFolder folder;
    for (bool external : {false, true}) {
        MoviePtr movie = newMovie();
        HandlePtr description = emptyHandle();
        MP4Track track = nullptr;
        MP4Media media = nullptr;
        std::string side = (folder.path() / "side-data.bin").string();
        ASSERT_EQ(MP4Movie_newTrack(movie.get(), MP4NewTrackIsVisual, 1, &track), 0);
        HandlePtr location = handleOfBytes(Bytes(side.begin(), side.end()));
        ASSERT_EQ(MP4Track_newMedia(track, &media, Vide, 1000, external ? location.get() : nullptr), 0);
        HandlePtr dsi = handleOfBytes({0x05, 0x01, 0x00});
        ASSERT_EQ(MP4Track_newSampleDescription(track, description.get(), 1, 0x20, 4, 0, 0, 0, dsi.get()), 0);
        ASSERT_EQ(addChunk(media, 4, 25, 100, 0x30, description.get()), 0);
        ASSERT_EQ(addChunk(media, 4, 25, 100, 0x40, nullptr), 0);
        if (external) {
            // The bytes of an external entry are the caller's to store.
            Bytes data;
            for (u8 v : {0x30, 0x31, 0x32, 0x33, 0x40, 0x41, 0x42, 0x43})
                data.insert(data.end(), 25, v);
            writeFile(side, data);
        }
        MP4Atom *moov = movie->moovAtom;
        ASSERT_EQ(moov->calculateSize(moov), 0);
        u32 sizeBefore = moov->size;
        std::string path = (folder.path() / "first.mp4").string();
        ASSERT_EQ(MP4Movie_flattenToFile(movie.get(), 0x40, 0, path.c_str()), 0);
        Bytes file = readFile(path);
        std::vector<Box> boxes = topLevelBoxes(file);
        ASSERT_EQ(boxes.size(), 3u);
        ASSERT_EQ(boxes[1].type, "moov");
        ASSERT_EQ(boxes[2].type, "mdat");
        EXPECT_EQ(boxes[2].offset, boxes[0].size + boxes[1].size); // no gap, no overlap
        EXPECT_EQ(boxes[1].size, external ? sizeBefore - (12 + side.size() + 1) + 12 : sizeBefore);
        EXPECT_EQ(boxes[2].size, 8 + 200u);
        size_t firstMediaByte = boxes[0].size + boxes[1].size + 8;
        EXPECT_EQ(file[firstMediaByte], 0x30);
        MP4Movie raw = nullptr;
        ASSERT_EQ(MP4Movie_openFile(&raw, path.c_str(), 0), 0);
        MoviePtr back(raw);
        MP4Track t = nullptr;
        MP4Media m = nullptr;
        ASSERT_EQ(MP4Movie_getIndTrack(back.get(), 1, &t), 0);
        ASSERT_EQ(MP4Track_getMedia(t, &m), 0);
        u64 offset = 0;
        auto *stco = mediaAtomOf(m)->information->sampleTable->ChunkOffset;
        ASSERT_EQ(stco->getChunkOffset(stco, 1, &offset), 0);
        EXPECT_EQ(offset, firstMediaByte);
        HandlePtr sample = emptyHandle();
        ASSERT_EQ(MP4Media_getIndSample(m, 6, sample.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(handleBytes(sample.get()), Bytes(25, 0x41)) << "external " << external;
        auto *dref = mediaAtomOf(m)->information->dataInformation->dataReference;
        MP4DataEntryAtom *entry = nullptr;
        ASSERT_EQ(dref->getEntry(dref, 1, &entry), 0);
        EXPECT_EQ(entry->flags, 1u);
    }
}

TEST(MovieWriter, MediaDataSplitsOnlyBetweenChunks)
{
    TempFolder folder;
    ASSERT_NE(OS_ConfigSet("limitMdatAtomSize", "1"), 0); // kilobytes
    MoviePtr movie = newMovie();
    HandlePtr description = emptyHandle();
    MP4Media media = nullptr;
    addTrack(movie.get(), {MP4NewTrackIsVisual, Vide, 1000}, 1, &media, description.get());
    for (u8 k = 0; k < 5; k++)
        ASSERT_EQ(addChunk(media, 6, 100, 100, u8(0x10 * (k + 1)), k == 0 ? description.get() : nullptr), 0);
    std::string path = (folder.path() / "split.mp4").string();
    MP4Err err = MP4Movie_flattenToFile(movie.get(), 0, 0, path.c_str());
    OS_ConfigSet("limitMdatAtomSize", nullptr);
    ASSERT_EQ(err, 0);
    std::vector<size_t> mdatSizes;
    for (const Box &b : topLevelBoxes(readFile(path)))
        if (b.type == "mdat")
            mdatSizes.push_back(b.size);
    EXPECT_EQ(mdatSizes, (std::vector<size_t>{1208, 1208, 608}));
    ProcessResult probe = runCommand("ffprobe -v quiet -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                                     shellQuoted(path) + " 2>&1");
    EXPECT_EQ(probe.out, "30\n");
}

TEST(MovieWriter, TracksWithoutSamples)
{
    TempFolder folder;
    std::string path = (folder.path() / "empty-track.mp4").string();
    for (u32 flags : {0x0u, 0x4u}) {
        MoviePtr movie = interleavingMovie();
        HandlePtr description = emptyHandle();
        MP4Media media = nullptr;
        MP4Track empty = addTrack(movie.get(), {MP4NewTrackIsVisual, Vide, 1000}, 3, &media, description.get());
        ASSERT_EQ(MP4Media_addSamples(media, nullptr, 0, nullptr, nullptr, description.get(), nullptr, nullptr), 0);
        for (u32 t = 1; t <= 3; t++) {
            MP4Track track = nullptr;
            MP4Movie_getIndTrack(movie.get(), t, &track);
            MP4Track_setEnabled(track, track != empty);
        }
        EXPECT_EQ(MP4Movie_flattenToFile(movie.get(), flags, 0, path.c_str()), flags ? 0 : MP4InvalidMediaErr);
    }
}

struct ProgressLog {
    std::vector<std::pair<u32, u32>> calls;
    MP4Err answer = 0;
};

MP4Err recordProgress(void *userValue, u32 phase, u32 done, u32 total)
{
    auto *log = static_cast<ProgressLog *>(userValue);
    EXPECT_EQ(phase, 1u);
    log->calls.emplace_back(done, total);
    return log->answer;
}

TEST(MovieWriter, ProgressAndCancel)
{
    TempFolder folder;
    std::string path = (folder.path() / "progress.mp4").string();
    Bytes whole;
    for (MP4Err answer : {0, 1}) {
        MoviePtr movie = newMovie();
        HandlePtr description = emptyHandle();
        MP4Media media = nullptr;
        addTrack(movie.get(), {MP4NewTrackIsVisual, Vide, 1000}, 1, &media, description.get());
        for (u32 k = 0; k < 10; k++)
            ASSERT_EQ(addChunk(media, 100, 2, 10, u8(k), k == 0 ? description.get() : nullptr), 0);
        ProgressLog log;
        log.answer = answer;
        ASSERT_EQ(MP4Movie_setProgressCallback(movie.get(), recordProgress, &log), 0);
        MP4ProgressProc proc = nullptr;
        void *value = nullptr;
        ASSERT_EQ(MP4Movie_getProgressCallback(movie.get(), &proc, &value), 0);
        EXPECT_EQ(value, &log);
        MP4Err err = MP4Movie_flattenToFile(movie.get(), 0x8040, 0, path.c_str());
        if (answer == 0) {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(log.calls, (std::vector<std::pair<u32, u32>>{{0, 1000}, {256, 1000}, {512, 1000}, {768, 1000},
                                                                   {1000, 1000}}));
            whole = readFile(path);
        } else {
            EXPECT_EQ(err, MP4UserCancelErr);
            EXPECT_EQ(log.calls, (std::vector<std::pair<u32, u32>>{{0, 1000}}));
            // The cancelled file never takes the name: the earlier whole one
            // stays, and nothing else is left beside it.
            EXPECT_EQ(readFile(path), whole);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                                    std::filesystem::directory_iterator()),
                      1);
        }
    }
}

TEST(MovieWriter, ProgressiveWriting)
{
    TempFolder folder;
    std::string path = (folder.path() / "progressive.mp4").string();
    MoviePtr movie = newMovie();
    EXPECT_EQ(MP4Movie_writeMovieAtomToOpenFile(movie.get()), MP4BadParamErr);
    EXPECT_EQ(MP4Movie_writeToFile(movie.get(), (folder.path() / "no/such/dir.mp4").c_str()), MP4IOErr);
    HandlePtr description = emptyHandle();
    MP4Media media = nullptr;
    addTrack(movie.get(), {MP4NewTrackIsVisual, Vide, 1000}, 1, &media, description.get());
    ASSERT_EQ(MP4Movie_writeToFile(movie.get(), path.c_str()), 0);
    ASSERT_EQ(addChunk(media, 2, 30, 100, 0x61, description.get()), 0);
    ASSERT_EQ(addChunk(media, 2, 30, 100, 0x71, nullptr), 0);
    ASSERT_EQ(MP4Movie_writeMovieAtomToOpenFile(movie.get()), 0);
    EXPECT_EQ(MP4Movie_writeMovieAtomToOpenFile(movie.get()), MP4BadParamErr); // the file is closed
    Bytes file = readFile(path);
    std::vector<Box> boxes = topLevelBoxes(file);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].type, "ftyp");
    EXPECT_EQ(boxes[1].type, "mdat");
    EXPECT_EQ(boxes[2].type, "moov");
    EXPECT_EQ(boxes[2].offset + boxes[2].size, file.size());
    EXPECT_EQ(chunkOrder(file), (std::vector<u8>{0x61, 0x62, 0x71, 0x72}));
    MP4Movie raw = nullptr;
    ASSERT_EQ(MP4Movie_openFile(&raw, path.c_str(), 0), 0);
    MoviePtr back(raw);
    MP4Track t = nullptr;
    MP4Media m = nullptr;
    ASSERT_EQ(MP4Movie_getIndTrack(back.get(), 1, &t), 0);
    ASSERT_EQ(MP4Track_getMedia(t, &m), 0);
    HandlePtr sample = emptyHandle();
    ASSERT_EQ(MP4Media_getIndSample(m, 3, sample.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(handleBytes(sample.get()), Bytes(30, 0x71));
    EXPECT_EQ(back->moovAtom->mvhd->duration, 240u); // 400 ms in 600 units
}

// With the movie atom first, every offset table becomes 64-bit before the
// movie atom's space is taken when the data could reach 2^32. The samples
// here are references into a file that is not there: flattening stops at
// the first read, after the decision, and no gigabytes are written.
TEST(MovieWriter, LargeOffsetTablesDecidedBeforeTheMovieAtomIsSized)
{
    TempFolder folder;
    struct Case {
        u32 flags;
        u32 sampleSize; // two samples
        u32 expected;
    };
    const Case cases[] = {
        {0x40, 0x40000000, MP4ChunkOffsetAtomType},      // 2 GiB
        {0x40, 0x7FFF0000, MP4ChunkOffsetAtomType},      // 128 KiB short of 4 GiB with everything else
        {0x40, 0x7FFFFF00, MP4ChunkLargeOffsetAtomType}, // 512 bytes short: the headers reach 2^32
        {0x40, 0x80000000, MP4ChunkLargeOffsetAtomType},
        {0x00, 0x80000000, MP4ChunkOffsetAtomType},      // movie last: widened only when an offset needs it
    };
    std::string side = (folder.path() / "absent.bin").string();
    std::string path = (folder.path() / "large.mp4").string();
    for (const Case &c : cases) {
        MoviePtr movie = newMovie();
        HandlePtr description = emptyHandle();
        MP4Track track = nullptr;
        MP4Media media = nullptr;
        ASSERT_EQ(MP4Movie_newTrack(movie.get(), MP4NewTrackIsVisual, 1, &track), 0);
        HandlePtr location = handleOfBytes(Bytes(side.begin(), side.end()));
        ASSERT_EQ(MP4Track_newMedia(track, &media, Vide, 1000, location.get()), 0);
        HandlePtr dsi = handleOfBytes({0x05, 0x01, 0x00});
        ASSERT_EQ(MP4Track_newSampleDescription(track, description.get(), 1, 0x20, 4, 0, 0, 0, dsi.get()), 0);
        HandlePtr durations = handleOfWords({100}), sizes = handleOfWords({c.sampleSize});
        ASSERT_EQ(MP4Media_addSampleReferences(media, 0, 2, durations.get(), sizes.get(), description.get(), nullptr,
                                               nullptr),
                  0);
        EXPECT_EQ(MP4Movie_flattenToFile(movie.get(), c.flags, 0, path.c_str()), MP4IOErr);
        EXPECT_EQ(mediaAtomOf(media)->information->sampleTable->ChunkOffset->type, c.expected)
            << std::hex << c.flags << " " << c.sampleSize;
    }
}

TEST(MovieWriter, BadArguments)
{
    MoviePtr movie = newMovie();
    EXPECT_EQ(MP4Movie_flattenToFile(nullptr, 0, 0, "x.mp4"), MP4BadParamErr);
    EXPECT_EQ(MP4Movie_flattenToFile(movie.get(), 0, 0, nullptr), MP4BadParamErr);
    EXPECT_EQ(MP4Movie_flattenToFile(movie.get(), 0, 0, "/nonexistent/dir/x.mp4"), MP4IOErr);
}

} // namespace
