/* Scripted importers, tracks and receivers for the file-source tests. */
#ifndef FI_TESTFAKES_H
#define FI_TESTFAKES_H

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CFK_Properties.h"
#include "FI_Importer.h"
#include "FI_QuirnFileSource.h"
#include "IFK_ComponentFactory.h"
#include "IFK_Filter.h"
#include "QM_TestSupport.h"

/* Polls until done() holds (true) or ms have passed (false). */
inline bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* What the fakes saw, across the makers' calls. */
struct FakeRecord
{
    std::mutex mutex;
    std::vector<std::string> made;   /* importer names in making order */
    std::vector<std::string> opened; /* "name:path" ("name:(null)") */
    void add(std::vector<std::string>& list, const std::string& s)
    {
        std::lock_guard<std::mutex> g(mutex);
        list.push_back(s);
    }
};
inline FakeRecord g_fakes;

/* A scripted track: frames at the given times, then endResult. */
struct FakeTrackScript
{
    bool present = true;
    std::vector<int64_t> times;
    OS_Error endResult = FI_END_OF_TRACK;
    int32_t pixelFormat = QN_FRAME_YUV420;
};

class FakeImporter : public FI_Importer
{
public:
    explicit FakeImporter(const char* name) : m_name(name) { g_fakes.add(g_fakes.made, name); }

    OS_Error open(const char* fileName) override
    {
        g_fakes.add(g_fakes.opened, m_name + ":" + (fileName ? fileName : "(null)"));
        if (!fileName)
            return FI_NOT_OPENED;
        return openResult;
    }
    OS_Error close() override { return 0; }
    OS_Error getFormat(FI_FormatRequest* request) override
    {
        freeFormat(request);
        if (request->video == 1) {
            if (!video.present)
                return FI_NO_SUCH_TRACK;
            FI_VideoFormat* f = static_cast<FI_VideoFormat*>(calloc(1, sizeof(FI_VideoFormat)));
            *f = FI_VideoFormat{static_cast<int64_t>(video.times.size()), 16, videoWidth, 25.0f, 1, 1, 1};
            request->format = f;
            return 0;
        }
        if (!audio.present)
            return FI_NO_SUCH_TRACK;
        FI_AudioFormat* f = static_cast<FI_AudioFormat*>(calloc(1, sizeof(FI_AudioFormat)));
        f->sampleRate = 8000;
        f->channels = 1;
        f->bitsPerSample = 16;
        f->length = 8000;
        request->format = f;
        return 0;
    }
    FI_VideoTrack* getVideoTrack() override { return video.present ? &m_videoTrack : nullptr; }
    FI_AudioTrack* getAudioTrack() override { return audio.present ? &m_audioTrack : nullptr; }
    int64_t getTimeScale() override { return 1000; }
    OS_Error seek(int64_t ms, int32_t mode) override
    {
        seeks.push_back(mode == FI_seekVideo ? ms : -1 - ms);
        return seekResult;
    }
    bool isSeekable() override { return seekable; }
    void getInfoText(char16_t* text, int32_t capacity) override { writeInfoText(text, capacity, m_name.c_str()); }

    FakeTrackScript video;
    FakeTrackScript audio;
    int32_t videoWidth = 16;
    OS_Error openResult = 0;
    OS_Error seekResult = 0;
    bool seekable = false;
    std::vector<int64_t> seeks;
    std::atomic<int> outstanding{0};
    std::atomic<int64_t> audioNow{0};       /* the audio track's current time */
    std::atomic<bool> audioRuns{false};     /* audio never ends: frames at audioNow */
    /* After its scripted frames the video read blocks, as a stalled
     * decoder's does, until the track's stop; it then fails. */
    std::atomic<bool> videoBlocks{false};
    std::atomic<bool> videoBlocked{false};  /* a read is waiting */
    std::atomic<bool> videoStopped{false};
    std::atomic<bool> videoReadPastEnd{false}; /* a read got endResult */

    /* Checks, from inside releaseFrame, that another thread cannot take
     * the lock while the frame comes back. */
    IFK_Lock* probeLock = nullptr;
    std::atomic<int> releasesUnderLock{0};
    std::atomic<int> releasesWithoutLock{0};
    std::vector<std::thread> probes;
    std::atomic<std::thread::id> releasingThread{};

private:
    QN_Frame* makeVideoFrame(int64_t time)
    {
        QN_VideoFrame* f = new QN_VideoFrame();
        f->allocate(16, 16, QN_FRAME_YUV420, false);
        f->time = time;
        f->timeScale = 1000;
        outstanding++;
        return f;
    }
    void giveBack(QN_Frame* frame)
    {
        releasingThread.store(std::this_thread::get_id());
        if (probeLock) {
            auto acquired = std::make_shared<std::atomic<bool>>(false);
            IFK_Lock* lock = probeLock;
            probes.emplace_back([lock, acquired] {
                lock->lock();
                acquired->store(true);
                lock->unlock();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            (acquired->load() ? releasesWithoutLock : releasesUnderLock)++;
        }
        outstanding--;
        frame->release();
    }

    class VideoTrack : public FI_VideoTrack
    {
    public:
        explicit VideoTrack(FakeImporter* o) : m(o) {}
        void releaseFrame(QN_Frame* frame) override { m->giveBack(frame); }
        OS_Error readNext(QN_Frame** frame, int32_t) override
        {
            if (m_next >= m->video.times.size() && m->videoBlocks.load()) {
                m->videoBlocked.store(true);
                while (!m->videoStopped.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                m->videoBlocked.store(false);
                return FI_NOT_OPENED;
            }
            if (m_next >= m->video.times.size()) {
                m->videoReadPastEnd.store(true);
                return m->video.endResult;
            }
            m_current = m->video.times[m_next++];
            *frame = m->makeVideoFrame(m_current);
            return 0;
        }
        void stop() override { m->videoStopped.store(true); }
        bool isFinished() override { return m_next >= m->video.times.size(); }
        int64_t getCurrentTime() override { return m_current; }
        bool setOption(bool) override { return false; }
        int32_t getPixelFormat() override { return m->video.pixelFormat; }

    private:
        FakeImporter* m;
        size_t m_next = 0;
        int64_t m_current = 0;
    };
    class AudioTrack : public FI_AudioTrack
    {
    public:
        explicit AudioTrack(FakeImporter* o) : m(o) {}
        void releaseFrame(QN_Frame* frame) override { m->giveBack(frame); }
        OS_Error readNext(QN_Frame** frame) override
        {
            if (m->audioRuns.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                QN_AudioFrame* f = new QN_AudioFrame();
                f->allocateAudio(16);
                f->time = m->audioNow.load();
                f->timeScale = 1000;
                m->outstanding++;
                *frame = f;
                return 0;
            }
            if (m_next >= m->audio.times.size())
                return m->audio.endResult;
            QN_AudioFrame* f = new QN_AudioFrame();
            f->allocateAudio(16);
            f->time = m->audio.times[m_next++];
            f->timeScale = 1000;
            m->outstanding++;
            *frame = f;
            return 0;
        }
        void stop() override {}
        bool isFinished() override { return false; }
        int64_t getCurrentTime() override { return m->audioNow.load(); }
        void setFrameLength(int32_t) override {}
        OS_Error transcode(int32_t, int32_t, int32_t* out) override
        {
            *out = 1;
            return 0;
        }

    private:
        FakeImporter* m;
        size_t m_next = 0;
    };

    std::string m_name;
    VideoTrack m_videoTrack{this};
    AudioTrack m_audioTrack{this};
};

/* The importer the next maker call hands out can be scripted first. */
inline FakeImporter* g_nextFake = nullptr;
inline FakeImporter* g_lastFake = nullptr;

template <const char* Name> FI_Importer* makeFake()
{
    FakeImporter* f = g_nextFake ? g_nextFake : new FakeImporter(Name);
    g_nextFake = nullptr;
    g_lastFake = f;
    return f;
}

inline const char kDirectShowVideo[] = "DirectShowVideo";
inline const char kDirectShowAudio[] = "DirectShowAudio";
inline const char kQuickTimeVideo[] = "QuickTimeVideo";
inline const char kQuickTimeAudio[] = "QuickTimeAudio";
inline const char kVfwVideo[] = "VideoForWindowsVideo";
inline const char kVfwAudio[] = "VideoForWindowsAudio";
inline const char kMp4[] = "mp4";

/* Fakes for every importer that lives in other libraries. */
inline void registerFakeImporters()
{
    FI_RegisterImporter("DirectShow", makeFake<kDirectShowVideo>, makeFake<kDirectShowAudio>);
    FI_RegisterImporter("QuickTime", makeFake<kQuickTimeVideo>, makeFake<kQuickTimeAudio>);
    FI_RegisterImporter("VideoForWindows", makeFake<kVfwVideo>, makeFake<kVfwAudio>);
    FI_RegisterImporter("mp4", makeFake<kMp4>, makeFake<kMp4>);
}

inline IFK_ComponentFactory* makeFactory()
{
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* f = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &f);
    handle->Release();
    return static_cast<IFK_ComponentFactory*>(f);
}

inline IFK_Properties* makeBag(const char* fileName, const char* importLibrary = nullptr, double start = 0,
                               double stop = -1)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    if (fileName)
        bag->setString("fileName", fileName);
    if (importLibrary)
        bag->setString("importLibrary", importLibrary);
    bag->setDouble("startTime", start);
    bag->setDouble("stopTime", stop);
    return bag;
}

/* Records every sample it receives. */
class RecordingReceiver : public IFK_SampleReceiver
{
public:
    struct Seen
    {
        int64_t time;
        bool endOfStream;
        bool lent;
        std::chrono::steady_clock::time_point at;
        const void* data;
        uint32_t size;
    };
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_SampleReceiver)) {
            AddRef();
            *out = static_cast<IFK_SampleReceiver*>(this);
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        int32_t n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    OS_Error Receive(IFK_MediaSample* sample) override
    {
        /* A slow consumer, as an encoder is. */
        if (delayMs.load() > 0 && !sample->testFlags(FK_SAMPLE_END_OF_STREAM))
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        std::lock_guard<std::mutex> g(mutex);
        const bool endOfStream = sample->testFlags(FK_SAMPLE_END_OF_STREAM) != 0;
        seen.push_back(Seen{sample->getTime(), endOfStream, sample->testFlags(FK_SAMPLE_LENT) != 0,
                            std::chrono::steady_clock::now(), sample->getData(), sample->getSize()});
        if (keep && !endOfStream) {
            sample->AddRef();
            kept.push_back(sample);
        }
        if (!endOfStream && refuseAfter >= 0 && static_cast<int>(seen.size()) > refuseAfter)
            return 7;
        return result;
    }
    std::vector<Seen> snapshot()
    {
        std::lock_guard<std::mutex> g(mutex);
        return seen;
    }
    bool ended()
    {
        std::lock_guard<std::mutex> g(mutex);
        return !seen.empty() && seen.back().endOfStream;
    }

    std::mutex mutex;
    std::vector<Seen> seen;
    std::vector<IFK_MediaSample*> kept;
    bool keep = false;
    OS_Error result = 0;
    int refuseAfter = -1; /* samples taken before every picture is refused; -1: none */
    std::atomic<int> delayMs{0};

private:
    std::atomic<int32_t> m_refs{0};
};

/* A raw YUV clip: name.hdr and name.yuv of frames grey pictures. */
inline bool writeYuvClip(const std::string& dir, const std::string& name, int width, int height, int frames,
                         int rate, const std::string& extra = "")
{
    const std::string hdr = "% Color Format\nYUV420\n% Image Size (NbRows,NbCols)\n" + std::to_string(height) + " " +
                            std::to_string(width) + "\n% Number of Fields\n1\n% Number of Image\n" +
                            std::to_string(frames) + "\n% Frame per second\n" + std::to_string(rate) + "\n" + extra;
    return qmtest::writeFile(dir + "/" + name + ".hdr", hdr) &&
           qmtest::writeFile(dir + "/" + name + ".yuv", std::string(static_cast<size_t>(width * height * 3 / 2 * frames), 'x'));
}

#endif /* FI_TESTFAKES_H */
