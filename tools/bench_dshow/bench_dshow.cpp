// bench_dshow: speed of the two DirectShow paths on clips made with ffmpeg:
// pictures per second of a 720x576 H.264 clip through the importer
// (video-only graph, frames read as fast as they come), and through the
// file-source library with instant receivers, whose clock lets the graph run
// up to thirty times the clip's speed: that clip's pictures, a 16-bit
// stereo WAV's samples, and an SD H.264 clip with AAC sound (both streams).
//
//   bench_dshow [SECONDS]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <unistd.h>

#include "CFK_Properties.h"
#include "FI_DSVideoImporter.h"
#include "DS3_Export.h"
#include "IFK_Source.h"
#include "IFK_ComponentFactory.h"
#include "OS_Time.h"

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* Counts and forgets every sample at once. */
class Instant : public IFK_SampleReceiver {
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
        if (s->testFlags(FK_SAMPLE_END_OF_STREAM))
            ended = true;
        else
            ++pictures;
        return 0;
    }
    std::atomic<int64_t> pictures{0}; // samples other than the end
    std::atomic<bool> ended{false};
};

void importer(const std::string& file, double clipSeconds)
{
    FI_DSVideoImporter* imp = new FI_DSVideoOnlyImporter();
    if (imp->open(file.c_str()) != 0 || imp->seek(0, FI_seekVideo) != 0) {
        printf("importer          cannot open %s\n", file.c_str());
        imp->release();
        return;
    }
    const double start = now();
    int64_t frames = 0;
    QN_Frame* frame = nullptr;
    while (imp->getVideoTrack()->readNext(&frame, -1) == 0) {
        imp->getVideoTrack()->releaseFrame(frame);
        ++frames;
    }
    const double seconds = now() - start;
    printf("importer          %6lld pictures 720x576 in %.2f s: %.1f pictures/s (%.1fx the clip)\n",
           static_cast<long long>(frames), seconds, frames / seconds, clipSeconds / seconds);
    imp->getVideoTrack()->stop();
    imp->close();
    imp->release();
}

// Plays the file's first video and/or audio stream into instant receivers
// until every one has ended.
void library(const char* label, const std::string& file, double clipSeconds, bool withVideo, bool withAudio)
{
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* f = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &f);
    handle->Release();
    IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(f);
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setString("fileName", file.c_str());
    int result = -1;
    IFK_Source* source = createDirectShow3FileSource(factory, bag, &result);
    source->AddRef();
    IFK_SourceStream* video = nullptr;
    IFK_SourceStream* audio = nullptr;
    if (result != 0 || (withVideo && source->GetStream(FK_STREAM_VIDEO, 0, &video) != 0) ||
        (withAudio && source->GetStream(FK_STREAM_AUDIO, 0, &audio) != 0)) {
        printf("%-17s cannot open %s (%d)\n", label, file.c_str(), result);
    } else {
        Instant pictures, sound;
        for (auto [stream, receiver] : {std::pair{video, &pictures}, std::pair{audio, &sound}})
            if (stream) {
                stream->SetOutput(receiver);
                stream->SetTimeRange(0, -1);
                stream->Start(0);
            }
        const double start = now();
        source->Start(0);
        while ((video && !pictures.ended) || (audio && !sound.ended))
            OS_Sleep(1);
        const double seconds = now() - start;
        source->Stop(0);
        for (IFK_SourceStream* stream : {video, audio})
            if (stream) {
                stream->Stop();
                stream->SetOutput(nullptr);
                stream->Release();
            }
        printf("%-17s %6lld pictures, %6lld sound buffers of a %.0f s clip in %.2f s (%.1fx the clip)\n", label,
               static_cast<long long>(pictures.pictures.load()), static_cast<long long>(sound.pictures.load()),
               clipSeconds, seconds, clipSeconds / seconds);
    }
    source->Release();
    bag->Release();
    factory->Release();
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    char dir[] = "/tmp/bench_dshowXXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string file = std::string(dir) + "/pal.mp4";
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -t " +
                                std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p " + file;
    if (system(command.c_str()) != 0) {
        printf("ffmpeg cannot make the clip\n");
        return 1;
    }
    importer(file, seconds);
    library("dsvane3 video", file, seconds, true, false);
    const std::string wav = std::string(dir) + "/speech.wav";
    const std::string sd = std::string(dir) + "/sd.mp4";
    if (system(("ffmpeg -v error -y -f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.3 -ac 2 -t " +
                std::to_string(seconds) + " -c:a pcm_s16le " + wav).c_str()) != 0 ||
        system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                "sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
                " -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k " + sd).c_str()) != 0) {
        printf("ffmpeg cannot make the clips\n");
    } else {
        library("dsvane3 wav", wav, seconds, false, true);
        library("dsvane3 mp4 v+a", sd, seconds, true, true);
    }
    unlink(wav.c_str());
    unlink(sd.c_str());
    unlink(file.c_str());
    rmdir(dir);
    return 0;
}
