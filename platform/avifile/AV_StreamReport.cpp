/* The streams of a file named for the operator, and the cause of a refusal
 * in the file's own terms. */
#include "AV_StreamReport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AV_OpenedFile.h"
#include "UT_RiffChunks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

/* The bytes the format is recognised from, as FFmpeg's own probe reads at
 * first. */
constexpr size_t kProbeBytes = 64u << 10;

bool startsWith(const char* text, const char* start)
{
    return text && strncmp(text, start, strlen(start)) == 0;
}

bool isMovie(const AVFormatContext* f)
{
    return f->iformat && startsWith(f->iformat->name, "mov");
}

bool isMatroska(const AVFormatContext* f)
{
    return f->iformat && startsWith(f->iformat->name, "matroska");
}

bool isTransportStream(const AVFormatContext* f)
{
    return f->iformat && strcmp(f->iformat->name, "mpegts") == 0;
}

/* A four-character code as the file stores it, in quotes; empty when it
 * is no text. */
std::string codeText(uint32_t tag)
{
    std::string text = "'";
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(tag >> (8 * i) & 0xFF);
        if (c < 0x20 || c > 0x7E)
            return std::string();
        text += c;
    }
    return text + "'";
}

/* The coding's common name; the file's own code for a coding nobody
 * knows. */
std::string codingName(const AVCodecParameters* p)
{
    static const struct
    {
        AVCodecID id;
        const char* name;
    } kNames[] = {
        {AV_CODEC_ID_H264, "H.264"},
        {AV_CODEC_ID_HEVC, "H.265"},
        {AV_CODEC_ID_MPEG1VIDEO, "MPEG-1 video"},
        {AV_CODEC_ID_MPEG2VIDEO, "MPEG-2 video"},
        {AV_CODEC_ID_MPEG4, "MPEG-4 Visual"},
        {AV_CODEC_ID_H263, "H.263"},
        {AV_CODEC_ID_MJPEG, "Motion JPEG"},
        {AV_CODEC_ID_DVVIDEO, "DV"},
        {AV_CODEC_ID_VP8, "VP8"},
        {AV_CODEC_ID_VP9, "VP9"},
        {AV_CODEC_ID_AV1, "AV1"},
        {AV_CODEC_ID_PRORES, "ProRes"},
        {AV_CODEC_ID_PNG, "PNG"},
        {AV_CODEC_ID_BMP, "BMP"},
        {AV_CODEC_ID_TIFF, "TIFF"},
        {AV_CODEC_ID_GIF, "GIF"},
        {AV_CODEC_ID_WEBP, "WebP"},
        {AV_CODEC_ID_AAC, "AAC"},
        {AV_CODEC_ID_AC3, "AC-3"},
        {AV_CODEC_ID_EAC3, "E-AC-3"},
        {AV_CODEC_ID_MP1, "MPEG audio layer 1"},
        {AV_CODEC_ID_MP2, "MPEG audio layer 2"},
        {AV_CODEC_ID_MP3, "MP3"},
        {AV_CODEC_ID_AMR_NB, "AMR"},
        {AV_CODEC_ID_AMR_WB, "AMR-WB"},
        {AV_CODEC_ID_DTS, "DTS"},
        {AV_CODEC_ID_OPUS, "Opus"},
        {AV_CODEC_ID_VORBIS, "Vorbis"},
        {AV_CODEC_ID_FLAC, "FLAC"},
        {AV_CODEC_ID_ALAC, "Apple Lossless"},
        {AV_CODEC_ID_MOV_TEXT, "3GPP timed text"},
        {AV_CODEC_ID_SUBRIP, "SubRip"},
        {AV_CODEC_ID_ASS, "ASS"},
        {AV_CODEC_ID_SSA, "SSA"},
        {AV_CODEC_ID_WEBVTT, "WebVTT"},
        {AV_CODEC_ID_DVB_SUBTITLE, "DVB subtitles"},
        {AV_CODEC_ID_DVD_SUBTITLE, "DVD subtitles"},
        {AV_CODEC_ID_HDMV_PGS_SUBTITLE, "Blu-ray subtitles"},
        {AV_CODEC_ID_DVB_TELETEXT, "teletext"},
        {AV_CODEC_ID_EIA_608, "closed captions"},
    };
    for (const auto& n : kNames)
        if (n.id == p->codec_id)
            return n.name;
    if (p->codec_id == AV_CODEC_ID_NONE)
        return codeText(p->codec_tag);
    const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
    if (!d)
        return codeText(p->codec_tag);
    if (startsWith(d->name, "pcm_"))
        return "PCM";
    return d->long_name && strlen(d->long_name) <= 24 ? d->long_name : d->name;
}

std::string kindOf(const AVStream* st)
{
    const AVCodecParameters* p = st->codecpar;
    switch (p->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return st->disposition & AV_DISPOSITION_ATTACHED_PIC ? "cover picture" : "video";
    case AVMEDIA_TYPE_AUDIO:
        return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
        return "subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "attachment";
    case AVMEDIA_TYPE_DATA:
        return p->codec_tag == MKTAG('t', 'm', 'c', 'd') ? "timecode" : "data";
    default:
        return "other";
    }
}

std::string joined(const std::vector<std::string>& parts, const char* between, const char* beforeLast)
{
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? beforeLast : between) + parts[i];
    return text;
}

/* The first program that holds the stream, when the file holds several. */
const AVProgram* programOf(const AVFormatContext* f, int index)
{
    if (f->nb_programs < 2)
        return nullptr;
    for (unsigned i = 0; i < f->nb_programs; ++i) {
        const AVProgram* p = f->programs[i];
        for (unsigned j = 0; j < p->nb_stream_indexes; ++j)
            if (static_cast<int>(p->stream_index[j]) == index)
                return p;
    }
    return nullptr;
}

std::string programName(const AVProgram* p)
{
    std::string text = "program " + std::to_string(p->program_num);
    const AVDictionaryEntry* name = av_dict_get(p->metadata, "service_name", nullptr, 0);
    if (name && *name->value)
        text += std::string(" \"") + name->value + "\"";
    return text;
}

/* The format the first bytes of the file show, whatever its name says
 * (FFmpeg's probe also trusts the name's extension); null for none. */
const AVInputFormat* formatOfContent(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return nullptr;
    std::vector<unsigned char> bytes(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
    const size_t n = fread(bytes.data(), 1, kProbeBytes, file);
    fclose(file);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = bytes.data();
    probe.buf_size = static_cast<int>(n);
    int score = 0;
    return av_probe_input_format3(&probe, 1, &score);
}

/* Whether the top-level boxes of an ISO media file hold a 'moov' box;
 * false too when a box size leads off the boxes. */
bool holdsMovieBox(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    bool found = false;
    unsigned char header[16];
    for (int64_t at = 0; !found && fseeko(file, at, SEEK_SET) == 0 && fread(header, 1, 8, file) == 8;) {
        uint64_t size = static_cast<uint64_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        if (size == 1) {
            if (fread(header + 8, 1, 8, file) != 8)
                break;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | header[i];
        }
        found = memcmp(header + 4, "moov", 4) == 0;
        if (size < 8 || size > static_cast<uint64_t>(INT64_MAX - at))
            break;
        at += static_cast<int64_t>(size);
    }
    fclose(file);
    return found;
}

std::string headerRefusal(const char* path)
{
    const AVInputFormat* format = formatOfContent(path);
    if (!format)
        return "The input file is in no media format that can be read.";
    if (startsWith(format->name, "mov") && !holdsMovieBox(path))
        return "The file has no 'moov' box, the index of its media: it was cut short or its index was never "
               "written.";
    return std::string("The file's header is damaged: it cannot be read as ") +
           (format->long_name ? format->long_name : format->name) + ".";
}

bool decodable(const AVCodecParameters* p)
{
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    const bool opened =
        decoder && avcodec_parameters_to_context(decoder, p) >= 0 && avcodec_open2(decoder, codec, nullptr) >= 0;
    avcodec_free_context(&decoder);
    return opened;
}

/* Pictures larger than any coding's levels hold: a damaged header's,
 * which would cost hundreds of megabytes each to decode. */
bool tooLarge(const AVCodecParameters* p)
{
    return p->width > 0 && p->height > 0 &&
           int64_t{(p->width + 15) / 16} * ((p->height + 15) / 16) > AV_MOST_MACROBLOCKS;
}

/* A file whose only pictures are too large and that holds no sound: the
 * pictures' size, in the words of the too-small pictures' refusal. Empty
 * for any other. */
std::string tooLargeRefusal(const AVFormatContext* f)
{
    std::string size;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* st = f->streams[i];
        const AVCodecParameters* p = st->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO)
            return std::string();
        if (p->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (!tooLarge(p))
            return std::string();
        if (size.empty())
            size = std::to_string(p->width) + "x" + std::to_string(p->height);
    }
    if (size.empty())
        return std::string();
    return "The input's video pictures of " + size + " samples are larger than " + std::to_string(AV_MOST_MACROBLOCKS) +
           " macroblocks, the most any coding's levels hold (8192x4352).";
}

std::string streamRefusal(const AVFormatContext* f)
{
    std::vector<std::string> media, others;
    bool anyDecodable = false;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* st = f->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        const bool picture = type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (picture || type == AVMEDIA_TYPE_AUDIO) {
            media.push_back(AV_DescribeStream(f, static_cast<int>(i)));
            anyDecodable = anyDecodable || decodable(st->codecpar);
        } else {
            others.push_back(AV_DescribeStream(f, static_cast<int>(i)));
        }
    }
    if (media.empty())
        return others.empty() ? "The input holds no stream at all."
                              : "The input holds no video or audio stream, only " + joined(others, ", ", " and ") +
                                    ".";
    if (anyDecodable)
        return tooLargeRefusal(f);
    return "None of the input's video and audio streams can be decoded: " + joined(media, ", ", " and ") + ".";
}

/* A file of one picture and no sound (a photograph, a drawing): no
 * reader makes a movie of it. Empty for anything else. */
std::string stillPictureRefusal(AVFormatContext* f)
{
    int picture = -1;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* st = f->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO)
            return std::string();
        if (type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (picture >= 0)
            return std::string();
        picture = static_cast<int>(i);
    }
    AVPacket* packet = picture >= 0 ? av_packet_alloc() : nullptr;
    if (!packet)
        return std::string();
    int pictures = 0;
    while (pictures < 2 && av_read_frame(f, packet) >= 0) {
        pictures += packet->stream_index == picture ? 1 : 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (pictures != 1)
        return std::string();
    return "The input is a single still picture, " + AV_DescribeStream(f, picture) +
           ", and no sound: a job codes moving pictures or sound.";
}

/* A sound that tells the pictures to those who cannot see them (a
 * transport stream's ISO 639 descriptor of audio type 3, a Matroska
 * track's visual impaired flag): a player plays it only when asked to. */
bool describesPictures(const AVStream* st)
{
    return st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && (st->disposition & AV_DISPOSITION_VISUAL_IMPAIRED);
}

bool isProgramStream(const AVFormatContext* f)
{
    return f->iformat && strcmp(f->iformat->name, "mpeg") == 0;
}

/* Where a DVD player puts a sound of a program stream in its order: the
 * audio stream numbers 0 to 7 first, as the substream of private stream 1
 * carries them (AC-3 0x80-0x87, DTS 0x88-0x8F, LPCM 0xA0-0xA7; at one
 * number AC-3, then DTS, then LPCM), then MPEG audio by its stream id;
 * anything else after, in the file's order. Not the order the packets
 * come in: each part of a title begins with another stream's packet. */
int playerRank(const AVStream* st, int index)
{
    const int id = st->id;
    if (id >= 0x80 && id <= 0x87)
        return (id - 0x80) * 3;
    if (id >= 0x88 && id <= 0x8F)
        return (id - 0x88) * 3 + 1;
    if (id >= 0xA0 && id <= 0xA7)
        return (id - 0xA0) * 3 + 2;
    if (id >= 0x1C0 && id <= 0x1DF)
        return 24 + (id - 0x1C0);
    return 64 + index;
}

/* The streams of a kind (moving pictures, no cover) a decoder is found
 * for, in the order a player considers them: the file's, but a program
 * stream's sound by its stream number. */
std::vector<int> candidates(const AVFormatContext* f, AVMediaType kind)
{
    std::vector<int> found;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* st = f->streams[i];
        if (st->codecpar->codec_type == kind && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            avcodec_find_decoder(st->codecpar->codec_id))
            found.push_back(static_cast<int>(i));
    }
    if (kind == AVMEDIA_TYPE_AUDIO && isProgramStream(f))
        std::stable_sort(found.begin(), found.end(), [f](int a, int b) {
            return playerRank(f->streams[a], a) < playerRank(f->streams[b], b);
        });
    return found;
}

} // namespace

std::string AV_DescribeStream(const AVFormatContext* f, int index)
{
    if (!f || index < 0 || index >= static_cast<int>(f->nb_streams))
        return std::string();
    const AVStream* st = f->streams[index];
    const AVCodecParameters* p = st->codecpar;
    const bool tracks = isMovie(f) || isMatroska(f);
    std::string text = kindOf(st) + (tracks ? " track " : " stream ") +
                       std::to_string(tracks && st->id > 0 ? st->id : index + 1);
    std::vector<std::string> details;
    if (isTransportStream(f)) {
        char pid[16];
        snprintf(pid, sizeof pid, "PID 0x%X", static_cast<unsigned>(st->id));
        details.push_back(pid);
    }
    const std::string coding = codingName(p);
    const bool timecode = p->codec_type == AVMEDIA_TYPE_DATA && p->codec_tag == MKTAG('t', 'm', 'c', 'd');
    if (!coding.empty() && !timecode)
        details.push_back(coding);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->width > 0 && p->height > 0)
        details.push_back(std::to_string(p->width) + "x" + std::to_string(p->height));
    const int channels = p->ch_layout.nb_channels;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && channels > 0)
        details.push_back(std::to_string(channels) + (channels == 1 ? " channel" : " channels"));
    /* Where it tells one stream of a kind from another: a muxer marks
     * every track, pictures and timecodes too. */
    const bool spoken = p->codec_type == AVMEDIA_TYPE_AUDIO || p->codec_type == AVMEDIA_TYPE_SUBTITLE;
    const AVDictionaryEntry* language = spoken ? av_dict_get(st->metadata, "language", nullptr, 0) : nullptr;
    if (language && *language->value && strcmp(language->value, "und") != 0)
        details.push_back(std::string("language ") + language->value);
    if (describesPictures(st))
        details.push_back("audio description");
    if (!details.empty())
        text += " (" + joined(details, ", ", ", ") + ")";
    return text;
}

std::string AV_ProgramOfStream(const AVFormatContext* f, int index)
{
    const AVProgram* p = f ? programOf(f, index) : nullptr;
    return p ? programName(p) : std::string();
}

namespace {

/* A stream left aside, and why when nothing of it could be played. */
std::string leftAsideStream(const AVFormatContext* f, int index)
{
    std::string text = AV_DescribeStream(f, index);
    const std::string why = AV_WhyUnplayable(f, index);
    if (why.empty())
        return text;
    if (!text.empty() && text.back() == ')')
        return text.substr(0, text.size() - 1) + ": " + why + ")";
    return text + " (" + why + ")";
}

} // namespace

std::string AV_WhyUnplayable(const AVFormatContext* f, int index)
{
    if (!f || index < 0 || index >= static_cast<int>(f->nb_streams))
        return std::string();
    const AVStream* st = f->streams[index];
    const AVCodecParameters* p = st->codecpar;
    const bool picture = p->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
    if (!picture && p->codec_type != AVMEDIA_TYPE_AUDIO)
        return std::string();
    if (!avcodec_find_decoder(p->codec_id))
        return "its coding cannot be decoded";
    /* The file was read for its streams' parameters by decoding their
     * first pictures: a track none of whose pictures decoded there (its
     * decoder configuration damaged) gives none later either. A movie or
     * Matroska file holds every track from its start; a transport
     * stream's may begin later than that reading went. */
    if (picture && (isMovie(f) || isMatroska(f)) && p->format < 0)
        return "its pictures cannot be decoded";
    if (picture && p->width > 0 && p->height > 0 &&
        (p->width < AV_SMALLEST_CODED_SIDE || p->height < AV_SMALLEST_CODED_SIDE))
        return "its pictures are narrower or lower than " + std::to_string(AV_SMALLEST_CODED_SIDE) + " samples";
    if (picture && tooLarge(p))
        return "its pictures are larger than " + std::to_string(AV_MOST_MACROBLOCKS) + " macroblocks, such as 8192x4352";
    return std::string();
}

int AV_ChooseStream(const AVFormatContext* f, bool video)
{
    if (!f)
        return -1;
    const std::vector<int> found = candidates(f, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    /* Of those that can be played, the main sound before a description
     * of the pictures, then the one the file marks to be played first
     * (an MP4 track with its enabled flag, a Matroska track with
     * FlagDefault), then the first in the player's order. */
    int chosen = -1, chosenRank = 0;
    for (const int index : found) {
        if (!AV_WhyUnplayable(f, index).empty())
            continue;
        const AVStream* st = f->streams[index];
        const int rank = (describesPictures(st) ? 2 : 0) + (st->disposition & AV_DISPOSITION_DEFAULT ? 0 : 1);
        if (chosen < 0 || rank < chosenRank) {
            chosen = index;
            chosenRank = rank;
        }
    }
    /* Pictures too small to code are still the file's video: the job
     * refuses them with their cause rather than as a file without any. */
    if (chosen < 0 && !found.empty())
        chosen = found.front();
    return chosen;
}

std::string AV_StreamsLeftAside(const AVFormatContext* f, int video, int audio)
{
    return AV_StreamsLeftAsideBesides(f, video, audio, std::vector<int>());
}

std::string AV_StreamsLeftAsideBesides(const AVFormatContext* f, int video, int audio,
                                       const std::vector<int>& alsoTaken)
{
    if (!f)
        return std::string();
    const auto taken = [&](int index) {
        return index == video || index == audio ||
               std::find(alsoTaken.begin(), alsoTaken.end(), index) != alsoTaken.end();
    };
    const AVProgram* programs[2] = {programOf(f, video), programOf(f, audio)};
    std::vector<std::string> items;
    std::vector<const AVProgram*> grouped;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        if (taken(index))
            continue;
        const AVProgram* p = programOf(f, index);
        if (!p || p == programs[0] || p == programs[1]) {
            items.push_back(leftAsideStream(f, index));
            continue;
        }
        bool seen = false;
        for (const AVProgram* g : grouped)
            seen = seen || g == p;
        if (seen)
            continue;
        grouped.push_back(p);
        std::vector<std::string> members;
        for (unsigned j = i; j < f->nb_streams; ++j)
            if (!taken(static_cast<int>(j)) && programOf(f, static_cast<int>(j)) == p)
                members.push_back(leftAsideStream(f, static_cast<int>(j)));
        items.push_back(programName(p) + " with " + joined(members, ", ", " and "));
    }
    return joined(items, ", ", ", ");
}

bool AV_FindOpenRefusal(const char* path, char* reason, size_t size)
{
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char riff[256];
    if (UT_FindRiffChunkPastEndOfFile(path, nullptr, 0) || UT_FindRiffHeaderFault(path, riff, sizeof riff))
        return false;
    std::string text;
    if (st.st_size == 0) {
        text = "The input file is empty.";
    } else {
        const AV_OpenedFile file(path);
        if (file.opened == AVERROR(ENOENT) || file.opened == AVERROR(EACCES))
            return false;
        if (file.opened < 0 || file.probed < 0)
            text = headerRefusal(path);
        else if ((text = streamRefusal(file.format)).empty())
            text = stillPictureRefusal(file.format);
    }
    if (text.empty())
        return false;
    if (reason && size > 0)
        snprintf(reason, size, "%s", text.c_str());
    return true;
}
