// bench_dshow: speed of the two DirectShow paths on a 720x576 H.264 clip
// made with ffmpeg: pictures per second through the importer (video-only
// graph, frames read as fast as they come) and through the file-source
// library with an instant receiver, whose clock lets the graph run up to
// thirty times the clip's speed.
//
//   bench_dshow [SECONDS]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    std::atomic<int64_t> pictures{0};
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

void library(const std::string& file, double clipSeconds)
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
    if (result != 0 || source->GetStream(FK_STREAM_VIDEO, 0, &video) != 0) {
        printf("dsvane3           cannot open %s (%d)\n", file.c_str(), result);
    } else {
        Instant receiver;
        video->SetOutput(&receiver);
        video->SetTimeRange(0, -1);
        video->Start(0);
        const double start = now();
        source->Start(0);
        while (!receiver.ended)
            OS_Sleep(1);
        const double seconds = now() - start;
        source->Stop(0);
        video->Stop();
        video->SetOutput(nullptr);
        video->Release();
        printf("dsvane3           %6lld pictures 720x576 in %.2f s: %.1f pictures/s (%.1fx the clip)\n",
               static_cast<long long>(receiver.pictures.load()), seconds, receiver.pictures / seconds,
               clipSeconds / seconds);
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
    library(file, seconds);
    unlink(file.c_str());
    rmdir(dir);
    return 0;
}
