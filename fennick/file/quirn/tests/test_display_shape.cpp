/* Every importer that reads MP4, MOV and Matroska files hands its pictures
 * on as a player shows them: turned upright by the track's display matrix
 * (or rotation tag), of the turned size, and its video type says the shape
 * of a pixel. The pictures are checked against ffmpeg's own decode of the
 * same file, turned as ffmpeg's player turns it. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "CFK_Properties.h"
#include "FI_DSVideoImporter.h"
#include "FI_DirectShow3FileSource.h"
#include "FI_Importer.h"
#include "FI_Mp4Importer.h"
#include "FI_QtVideoImporter.h"
#include "FI_QuirnFileSource.h"
#include "FI_TestFakes.h"
#include "FK_ComponentRegistry.h"
#include "IFK_ComponentFactory.h"
#include "OS_Time.h"
#include "QM_TestSupport.h"

namespace {

constexpr int kPictures = 8;

/* A moving picture with a hard cut: a test card whose parts move, then a
 * zoomed piece of the Mandelbrot set off its axis (nothing symmetric that
 * would look the same turned). */
std::string movingClip(int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string big = std::to_string(2 * width) + "x" + std::to_string(2 * height);
    return "-filter_complex \"testsrc2=s=" + size + ":r=25:d=0.24,format=yuv420p[a];mandelbrot=s=" + big +
           ":r=25,crop=" + std::to_string(width) + ":" + std::to_string(height) + ":" + std::to_string(width / 3) +
           ":" + std::to_string(height / 5) + ",trim=duration=0.24,setpts=PTS-STARTPTS,format=yuv420p[b];[a][b]concat=n=2:"
           "v=1:a=0\"";
}

bool run(const std::string& args)
{
    const qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y " + args + " 2>&1");
    EXPECT_EQ(0, r.exitCode) << args << "\n" << r.out;
    return r.exitCode == 0;
}

/* Codes the clip, then copies it with the turn: ffmpeg's muxers write a
 * display matrix (or a Matroska tag) from the rotation tag of a copy. */
bool make(const std::string& file, const std::string& coding, const char* remux)
{
    if (!remux)
        return run(coding + " '" + file + "'");
    const std::string coded = file + ".coded" + file.substr(file.rfind('.'));
    return run(coding + " '" + coded + "'") && run("-i '" + coded + "' -c copy " + remux + " '" + file + "'");
}

/* A file whose first track header's matrix is replaced: the muxer writes
 * only rotations, players meet mirrors too. */
bool patchMatrix(const std::string& path, const int32_t matrix[9])
{
    std::string bytes = qmtest::readFile(path);
    const size_t at = bytes.find("tkhd");
    if (at == std::string::npos || bytes[at + 4] != 0)
        return false;
    /* Version 0: flags, two times, id, reserved, duration, 8 reserved, layer,
     * group, volume, reserved, then the matrix. */
    size_t m = at + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
    for (int i = 0; i < 9; ++i, m += 4)
        for (int k = 0; k < 4; ++k)
            bytes[m + k] = static_cast<char>(static_cast<uint32_t>(matrix[i]) >> (24 - 8 * k));
    return qmtest::writeFile(path, bytes);
}

/* ffmpeg's decode of the first pictures: inputOptions before the input,
 * filters after it (empty: none), raw pictures of the pixel format. */
std::string ffmpegDecode(const std::string& file, const std::string& inputOptions, const std::string& filters,
                         const char* pixelFormat)
{
    /* The two playback-graph importers share their references. */
    static std::map<std::string, std::string> decoded;
    const std::string command = "ffmpeg -v error " + inputOptions + " -i '" + file + "' -frames:v " +
                                std::to_string(kPictures) + (filters.empty() ? "" : " -vf " + filters) +
                                " -f rawvideo -pix_fmt " + pixelFormat + " -";
    auto found = decoded.find(command);
    if (found == decoded.end())
        found = decoded.emplace(command, qmtest::run(command).out).first;
    return found->second;
}

double psnr(const std::string& a, const std::string& b)
{
    if (a.empty() || a.size() != b.size())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

enum ImporterKind
{
    kQuickTime,  /* the movie reader: BGR rows top-down, BT.601 */
    kDirectShow, /* the playback graph's importer: BGR rows top-down, BT.709 */
    kFileSource, /* the file-source library: BGR rows bottom-up, BT.709 */
    kMp4         /* the MP4 library and the player's decoders: planar YUV */
};

const char* kindName(ImporterKind kind)
{
    switch (kind) {
    case kQuickTime: return "QuickTime";
    case kDirectShow: return "DirectShow";
    case kFileSource: return "DirectShow3";
    default: return "mp4";
    }
}

/* What an importer gave: the video type's geometry, its warning and the
 * first pictures as ffmpeg writes raw pictures. */
struct Imported
{
    bool ok = false;
    int32_t width = 0, height = 0, aspectNum = 0, aspectDen = 0;
    std::string warning;
    std::string pictures;
};

/* The video stream's type and warning as the job sees them. */
bool readStream(IFK_SourceStream* stream, Imported* out)
{
    IFK_MediaType* type = nullptr;
    if (!stream || stream->GetFormat(&type) != 0 || !type)
        return false;
    void* itf = nullptr;
    const bool video = type->QueryInterface(IID_IFK_VideoMediaType, &itf) == 0;
    type->Release();
    if (!video)
        return false;
    IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(itf);
    out->width = v->getWidth();
    out->height = v->getHeight();
    v->getPixelAspect(&out->aspectNum, &out->aspectDen);
    v->Release();
    CFK_Properties* info = new CFK_Properties();
    info->AddRef();
    if (stream->GetInfo(info) == 0)
        out->warning = info->getStringDefault("displayWarning", "");
    info->Release();
    return true;
}

/* Rows of 24-bit pixels padded to 4 bytes into unpadded top-down rows. */
void appendRows(std::string* to, const uint8_t* data, int width, int height, bool bottomUp)
{
    const size_t row = static_cast<size_t>((width * 3 + 3) & ~3);
    for (int r = 0; r < height; ++r)
        to->append(reinterpret_cast<const char*>(data) + row * (bottomUp ? height - 1 - r : r),
                   static_cast<size_t>(width) * 3);
}

void appendPlanes(std::string* to, QN_Frame* frame, int width, int height)
{
    const QN_FramePicture* p = frame->getPicture();
    for (int plane = 0; plane < 3; ++plane) {
        const uint8_t* base = plane == 0 ? p->planeY : plane == 1 ? p->planeU : p->planeV;
        const int pitch = plane == 0 ? p->pitch : p->pitch / 2;
        const int w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
        for (int r = 0; r < h; ++r)
            to->append(reinterpret_cast<const char*>(base) + static_cast<size_t>(r) * pitch, static_cast<size_t>(w));
    }
}

/* The importers of the file-source package, through the file source for
 * the type and directly for the pictures. */
Imported importThroughFileSource(const std::string& file, ImporterKind kind)
{
    Imported got;
    static const OS_Error registered = FI_RegisterFileSources();
    EXPECT_EQ(0u, registered);
    IFK_ComponentFactory* factory = makeFactory();
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setString("fileName", file.c_str());
    bag->setString("importLibrary", kindName(kind));
    OS_Error err = 1;
    FI_QuirnFileSource* source = new FI_QuirnFileSource(factory, bag, &err);
    source->AddRef();
    IFK_SourceStream* stream = nullptr;
    bool typed = err == 0 && source->GetStream(1, 0, &stream) == 0 && readStream(stream, &got);
    if (stream)
        stream->Release();
    source->Release();
    bag->Release();
    factory->Release();
    if (!typed)
        return got;

    FI_Importer* importer = kind == kQuickTime ? FI_MakeQtVideoImporter()
                            : kind == kMp4     ? FI_MakeMp4Importer()
                                               : static_cast<FI_Importer*>(new FI_DSVideoOnlyImporter());
    if (importer->open(file.c_str()) != 0 || importer->seek(0, FI_seekVideo) != 0) {
        importer->release();
        return got;
    }
    FI_VideoTrack* track = importer->getVideoTrack();
    QN_Frame* frame = nullptr;
    int pictures = 0;
    while (pictures < kPictures && track->readNext(&frame, -1) == 0) {
        if (kind == kMp4)
            appendPlanes(&got.pictures, frame, got.width, got.height);
        else
            appendRows(&got.pictures, frame->data, got.width, got.height, false);
        track->releaseFrame(frame);
        ++pictures;
    }
    track->stop();
    importer->close();
    importer->release();
    got.ok = pictures == kPictures;
    return got;
}

/* Takes the pictures of the file-source library's video track. */
class PictureRecorder : public IFK_SampleReceiver
{
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    OS_Error Receive(IFK_MediaSample* s) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (s->testFlags(FK_SAMPLE_END_OF_STREAM))
            ended = true;
        else if (s->getData() && pictures < kPictures)
            appendRows(&data, static_cast<const uint8_t*>(s->getData()), width, height, true), ++pictures;
        return 0;
    }
    bool done()
    {
        std::lock_guard<std::mutex> g(lock);
        return ended || pictures >= kPictures;
    }
    std::mutex lock;
    int width = 0, height = 0, pictures = 0;
    bool ended = false;
    std::string data;
};

Imported importThroughLibrary(const std::string& file)
{
    Imported got;
    IFK_ComponentFactory* factory = makeFactory();
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setString("fileName", file.c_str());
    int result = -1;
    dsvane3::FI_DirectShow3FileSource* source = new dsvane3::FI_DirectShow3FileSource(factory, bag, &result);
    source->AddRef();
    bag->Release();
    IFK_SourceStream* stream = nullptr;
    if (result == 0 && source->GetStream(1, 0, &stream) == 0 && readStream(stream, &got)) {
        PictureRecorder recorder;
        recorder.width = got.width;
        recorder.height = got.height;
        dsvane3::FI_DirectShow3Track* track = static_cast<dsvane3::FI_DirectShow3Track*>(stream);
        track->SetOutput(&recorder);
        track->SetTimeRange(0, -1);
        track->Start(0);
        if (source->Start(0) == 0)
            for (int i = 0; i < 3000 && !recorder.done(); ++i)
                OS_Sleep(10);
        source->Stop(0);
        track->Stop();
        track->SetOutput(nullptr);
        got.pictures = recorder.data;
        got.ok = recorder.pictures == kPictures;
    }
    if (stream)
        stream->Release();
    source->Release();
    factory->Release();
    return got;
}

Imported importWith(ImporterKind kind, const std::string& file)
{
    return kind == kFileSource ? importThroughLibrary(file) : importThroughFileSource(file, kind);
}

/* One file, how ffmpeg shows it and what the importers must say of it. */
struct Case
{
    const char* name;
    const char* file;     /* its name, whose extension picks the container */
    std::string make;     /* ffmpeg options: inputs and coding */
    const char* remux;    /* options of a copy that sets the turn, or null */
    int width, height;    /* shown */
    int aspectNum, aspectDen;
    bool warning;
    const char* input;    /* ffmpeg input options of the picture reference */
    const char* filter;   /* and its filters: the pictures as shown */
    const char* wrongInput;
    const char* wrongFilter; /* a wrong orientation of the same size, or null */
    const int32_t* matrix;   /* written over the track header's, or null */
};

/* Failures name the case, not its bytes. */
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

constexpr int32_t kOne = 0x10000;
const int32_t kMirror[9] = {-kOne, 0, 0, 0, kOne, 0, 0, 0, 0x40000000};

std::string h264(const std::string& extra = "")
{
    return "-c:v libx264 -preset veryfast -pix_fmt yuv420p " + extra;
}

std::vector<Case> cases()
{
    const std::string stored = movingClip(200, 120);
    const std::string sd = movingClip(720, 576);
    return {
        {"upright", "upright.mp4", stored + " " + h264(), nullptr, 200, 120, 1, 1, false, "", "", "-noautorotate", "hflip",
         nullptr},
        {"rotate90", "r90.mp4", stored + " " + h264(), "-metadata:s:v:0 rotate=90", 120, 200, 1, 1, false, "", "",
         "-noautorotate", "transpose=clock", nullptr},
        {"rotate180", "r180.mov", stored + " " + h264(), "-metadata:s:v:0 rotate=180", 200, 120, 1, 1, false, "", "",
         "-noautorotate", "", nullptr},
        {"rotate270", "r270.mp4", stored + " " + h264(), "-metadata:s:v:0 rotate=270", 120, 200, 1, 1, false, "", "",
         "-noautorotate", "transpose=cclock", nullptr},
        {"rotate45", "r45.mp4", stored + " " + h264(), "-metadata:s:v:0 rotate=45", 200, 120, 1, 1, true,
         "-noautorotate", "", nullptr, nullptr, nullptr},
        {"mirrored", "mirror.mp4", stored + " " + h264(), nullptr, 200, 120, 1, 1, true, "-noautorotate", "", nullptr, nullptr,
         kMirror},
        {"wide64x45", "wide.mp4", sd + " " + h264("-aspect 16:9"), nullptr, 720, 576, 64, 45, false, "", "", nullptr,
         nullptr, nullptr},
        {"narrow16x15", "narrow.mov", sd + " " + h264("-aspect 4:3"), nullptr, 720, 576, 16, 15, false, "", "", nullptr,
         nullptr, nullptr},
        {"wideTurned", "wideturned.mp4", sd + " " + h264("-aspect 16:9"), "-metadata:s:v:0 rotate=90", 576, 720, 45, 64,
         false, "", "", "-noautorotate", "transpose=clock", nullptr},
        {"matroskaWide", "wide.mkv", sd + " " + h264("-aspect 16:9"), nullptr, 720, 576, 64, 45, false, "", "", nullptr,
         nullptr, nullptr},
        // Matroska has no display matrix: older muxers copied the turn into
        // a tag, degrees clockwise, which ffmpeg's player does not apply.
        {"matroskaTag", "tagged.mkv", stored + " " + h264(), "-metadata:s:v:0 ROTATE=90", 120, 200, 1, 1, false,
         "-noautorotate", "transpose=clock", "-noautorotate", "transpose=cclock", nullptr},
    };
}

std::string withColour(const char* filter, ImporterKind kind)
{
    std::string chain = filter ? filter : "";
    /* The playback graph converts with the BT.709 matrix. */
    if (kind == kDirectShow || kind == kFileSource)
        chain += std::string(chain.empty() ? "" : ",") + "scale=in_color_matrix=bt709";
    return chain;
}

void checkCase(const Case& c, const std::string& file, ImporterKind kind)
{
    const std::string where = std::string(c.name) + " through " + kindName(kind);
    const Imported got = importWith(kind, file);
    ASSERT_TRUE(got.ok) << where;
    EXPECT_EQ(c.width, got.width) << where;
    EXPECT_EQ(c.height, got.height) << where;
    EXPECT_EQ(c.aspectNum, got.aspectNum) << where;
    EXPECT_EQ(c.aspectDen, got.aspectDen) << where;
    EXPECT_EQ(c.warning, !got.warning.empty()) << where << ": " << got.warning;
    const char* format = kind == kMp4 ? "yuv420p" : "bgr24";
    const double right = psnr(got.pictures, ffmpegDecode(file, c.input, withColour(c.filter, kind), format));
    const double wrong = c.wrongFilter ? psnr(got.pictures, ffmpegDecode(file, c.wrongInput,
                                                                         withColour(c.wrongFilter, kind), format))
                                       : 0;
    // The movie reader and the graph convert as ffmpeg does: the same
    // pictures. The MP4 importer's own decoder may round differently.
    EXPECT_GT(right, kind == kMp4 ? 40.0 : 98.0) << where;
    if (c.wrongFilter) {
        EXPECT_LT(wrong, 20.0) << where;
    }
    std::printf("%-15s %-11s %4dx%-4d pixel %2d:%-2d PSNR as shown %5.1f dB, turned wrongly %s%s%s\n", c.name,
                kindName(kind), got.width, got.height, got.aspectNum, got.aspectDen, right,
                c.wrongFilter ? (std::to_string(wrong).substr(0, 4) + " dB").c_str() : "-",
                got.warning.empty() ? "" : "; ", got.warning.c_str());
}

class DisplayShape : public testing::TestWithParam<Case>
{
};

void makeCase(const qmtest::TempDir& dir, const Case& c, std::string* file)
{
    *file = dir.file(c.file);
    ASSERT_TRUE(make(*file, c.make, c.remux)) << c.name;
    if (c.matrix) {
        ASSERT_TRUE(patchMatrix(*file, c.matrix)) << c.name;
    }
}

TEST_P(DisplayShape, EveryImporterShowsThePicturesUpright)
{
    const Case& c = GetParam();
    qmtest::TempDir dir("shape");
    ASSERT_FALSE(dir.path().empty());
    std::string file;
    ASSERT_NO_FATAL_FAILURE(makeCase(dir, c, &file));
    // Matroska files go to the playback graph; the movie reader reads MP4
    // and MOV files.
    const bool matroska = std::string(c.file).find(".mkv") != std::string::npos;
    for (ImporterKind kind : {kQuickTime, kDirectShow, kFileSource})
        if (!matroska || kind != kQuickTime)
            checkCase(c, file, kind);
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Files, DisplayShape, testing::ValuesIn(cases()), caseName);

/* The MP4 importer decodes MPEG-4 Visual and H.263 with the player's
 * decoders: the pixel shape comes from the video object layer, else from
 * the sample entry's 'pasp' box. */
std::vector<Case> mp4Cases()
{
    const std::string stored = movingClip(192, 112);
    const std::string sd = movingClip(720, 576);
    const std::string mpeg4 = "-c:v mpeg4 -q:v 2 ";
    return {
        {"mpeg4Upright", "m0.mp4", stored + " " + mpeg4, nullptr, 192, 112, 1, 1, false, "", "", "-noautorotate",
         "hflip", nullptr},
        {"mpeg4Rotate90", "m90.mp4", stored + " " + mpeg4, "-metadata:s:v:0 rotate=90", 112, 192, 1, 1, false, "", "",
         "-noautorotate", "transpose=clock", nullptr},
        {"mpeg4Rotate180", "m180.mp4", stored + " " + mpeg4, "-metadata:s:v:0 rotate=180", 192, 112, 1, 1, false, "",
         "", "-noautorotate", "", nullptr},
        {"mpeg4Mirrored", "mm.mp4", stored + " " + mpeg4, nullptr, 192, 112, 1, 1, true, "-noautorotate", "", nullptr,
         nullptr, kMirror},
        {"mpeg4Wide", "mw.mp4", sd + " " + mpeg4 + "-aspect 16:9", nullptr, 720, 576, 64, 45, false, "", "", nullptr,
         nullptr, nullptr},
        {"mpeg4WideTurned", "mwt.mp4", sd + " " + mpeg4 + "-aspect 4:3", "-metadata:s:v:0 rotate=270", 576, 720, 15,
         16, false, "", "", "-noautorotate", "transpose=cclock", nullptr},
    };
}

class Mp4DisplayShape : public testing::TestWithParam<Case>
{
};

TEST_P(Mp4DisplayShape, ImporterTurnsItsPlanes)
{
    const Case& c = GetParam();
    qmtest::TempDir dir("shapemp4");
    ASSERT_FALSE(dir.path().empty());
    std::string file;
    ASSERT_NO_FATAL_FAILURE(makeCase(dir, c, &file));
    checkCase(c, file, kMp4);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4DisplayShape, testing::ValuesIn(mp4Cases()), caseName);

} // namespace
