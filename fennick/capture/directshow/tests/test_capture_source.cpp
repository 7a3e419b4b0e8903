/* The capture source and its device streams over the test capture plug-in,
 * whose scripted engine is loaded from this program's folder. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CAP_CaptureSource.h"
#include "CAP_ScriptedEngine.h"
#include "CFK_MediaTypes.h"
#include "FK_Guid.h"
#include "FK_Results.h"
#include "IFK_ComponentFactory.h"

namespace {

// Resolves the folder of the running executable through /proc/self/exe, so the plug-in is found
// whatever the current directory is. When the link can't be read, it falls back to ".".
std::string programFolder()
{
    char path[PATH_MAX];
    // readlink writes no terminating zero. Asking for one byte less than the buffer holds keeps
    // path[n] in range for the terminator below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string p(path);
    return p.substr(0, p.rfind('/'));
}

/* Every sample a stream delivered. */
class RecordingReceiver : public IFK_SampleReceiver
{
public:
    // The values are copied out of the sample and no reference to it is kept, so a test can read
    // an entry long after Receive has returned.
    struct Entry
    {
        int64_t time;
        uint32_t size;
        bool endOfStream, lent, live;
        uint8_t first;
    };
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    // The count is kept but never deletes the object, because tests place receivers on the stack.
    // A receiver must therefore outlive the stream's use of it, which is why tests call
    // SetOutput(nullptr) before they release a stream.
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override { return --m_refs; }
    OS_Error Receive(IFK_MediaSample* s) override
    {
        // Some tests deliver from a second thread while the test thread reads the entries.
        std::lock_guard<std::mutex> hold(lock);
        const uint8_t* d = static_cast<const uint8_t*>(s->getData());
        // The first byte is read only when there is data. An end-of-stream sample of size 0
        // records 0 here.
        entries.push_back({s->getTime(), s->getSize(), s->testFlags(FK_SAMPLE_END_OF_STREAM) != 0,
                           s->testFlags(FK_SAMPLE_LENT) != 0, s->testFlags(FK_SAMPLE_LIVE) != 0,
                           d && s->getSize() ? d[0] : uint8_t(0)});
        return 0;
    }
    // Takes the lock itself, so it must not be called by a thread that already holds it:
    // std::mutex is not recursive.
    int endings()
    {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const Entry& e : entries)
            n += e.endOfStream;
        return n;
    }
    // Guards entries. Tests read entries without it only where no other thread is delivering.
    std::mutex lock;
    std::vector<Entry> entries;

private:
    std::atomic<int32_t> m_refs{1};
};

class CaptureSource : public testing::Test
{
protected:
    // Runs once for the suite. The script object belongs to the loaded library, and the engine
    // that a source creates from the same plug-in reads and updates it. That is how a test steers
    // the engine and counts its calls.
    static void SetUpTestSuite()
    {
        const std::string plugin = programFolder() + "/libcapture_digitalrapids.so";
        // RTLD_NOW resolves the functions at once, so an unresolved one fails here, with the path
        // in the message, instead of in the middle of a test.
        s_library = dlopen(plugin.c_str(), RTLD_NOW);
        ASSERT_NE(nullptr, s_library) << plugin;
        auto get = reinterpret_cast<CAP_ScriptGetFn>(dlsym(s_library, "CAPScript_get"));
        ASSERT_NE(nullptr, get);
        s_script = get();
    }
    void SetUp() override
    {
        // One script serves every test, so whatever the last test changed is cleared first. The
        // two video and three audio names below give the joint indexes 0 to 4 that the tests rely
        // on.
        script().clear();
        script().videoNames = {"Cam A", "Cam B"};
        script().audioNames = {"Mic A", "Mic B", "Mic C"};
        IFK_FactoryHandle* handle = FK_CreateComponentFactory();
        ASSERT_NE(nullptr, handle);
        void* object = nullptr;
        ASSERT_EQ(0u, handle->QueryInterface(IID_IFK_ComponentFactory, &object));
        // QueryInterface has handed out a reference of its own, which m_factory keeps until
        // TearDown, so the handle can go.
        handle->Release();
        m_factory = static_cast<IFK_ComponentFactory*>(object);
    }
    void TearDown() override
    {
        // The source goes before the check, since its engine counts as live until the source has
        // let go of it. The factory goes last because the source was built with it.
        FK_SafeRelease(m_source);
        EXPECT_EQ(0, script().live.load()) << "every engine destroyed";
        m_factory->Release();
    }
    static CAP_Script& script() { return *s_script; }

    /* A source with captureLibrary set to value (null: not set). */
    OS_Error makeSource(const char* value)
    {
        void* object = nullptr;
        EXPECT_EQ(0u, m_factory->createInstance(CLSID_CFK_Properties, &object));
        // The void pointer is read as IFK_Unknown first and only then cast down, so the compiler
        // can adjust the pointer if the two bases lie at different addresses.
        IFK_Properties* bag = static_cast<IFK_Properties*>(static_cast<IFK_Unknown*>(object));
        if (value)
            bag->setString("captureLibrary", value);
        OS_Error result = 0;
        // A constructor can't return a code, so the result comes back through the pointer. The
        // object exists even when the result is an error and still has to be released.
        CAP_CaptureSource* source = new CAP_CaptureSource(m_factory, bag, &result);
        source->AddRef();
        bag->Release();
        // The previous pointer is overwritten, not released. A test that makes a second source
        // must release the first one and clear m_source before it calls this again.
        m_source = source;
        return result;
    }
    // The index counts within kind. With CAP_DEVICE_ANY it runs over the video devices first and
    // then the audio devices. A failure is recorded without ending the test, so callers check the
    // result for null.
    ICAP_DeviceStream* open(int32_t kind, int32_t index)
    {
        ICAP_DeviceStream* stream = nullptr;
        EXPECT_EQ(0u, m_source->createStream(kind, index, &stream));
        return stream;
    }

    /* The first stream of kind on the "DigitalRapids" device, delivering to
     * receiver and started for a run of seconds; null when a step fails. */
    ICAP_DeviceStream* startTimed(int32_t kind, double seconds, RecordingReceiver* receiver)
    {
        EXPECT_EQ(0u, makeSource("DigitalRapids"));
        ICAP_DeviceStream* stream = m_source ? open(kind, 0) : nullptr;
        if (!stream)
            return nullptr;
        // The receiver is attached before Start so that the first buffer of the run can't be
        // missed.
        stream->SetOutput(receiver);
        EXPECT_EQ(0u, stream->setDuration(seconds));
        EXPECT_EQ(0u, stream->Start(FK_PASS_SINGLE));
        // HasFailure covers everything the current test has recorded so far, including failed
        // expectations in the calls above, so a non-null result means each step worked.
        return HasFailure() ? nullptr : stream;
    }

    IFK_ComponentFactory* m_factory = nullptr;
    // Holds the test's own reference. A test that releases the source early sets this to null, or
    // TearDown would release it a second time.
    CAP_CaptureSource* m_source = nullptr;
    // Never closed, because s_script points into this library for as long as the tests run.
    static void* s_library;
    static CAP_Script* s_script;
};

void* CaptureSource::s_library = nullptr;
CAP_Script* CaptureSource::s_script = nullptr;

TEST_F(CaptureSource, ThePlugInValueInAnyCaseLoadsThePlugIn)
{
    for (const char* value : {"DigitalRapids", "digitalrapids", "DIGITALRAPIDS"}) {
        // creates keeps growing through the loop, so it is compared with its value before this
        // pass. The other counters are set back to 0 at the end of each pass and are compared with
        // 1.
        const int32_t before = script().creates;
        ASSERT_EQ(0u, makeSource(value)) << value;
        EXPECT_EQ(before + 1, script().creates) << value;
        EXPECT_EQ(1, script().inits.load());
        EXPECT_EQ(1, script().userData) << "the source sets the user data to 1 before init";
        // This is the last reference, so the engine has to be terminated and destroyed within this
        // call, as the counters below check.
        m_source->Release();
        m_source = nullptr;
        EXPECT_EQ(1, script().terminates.load()) << "terminate, then destroy";
        EXPECT_EQ(1, script().destroys.load());
        script().inits = script().terminates = script().destroys = 0;
    }
}

TEST_F(CaptureSource, AFailingPlugInEndsConstruction)
{
    // The code that init returns must come out of construction unchanged.
    script().initResult = 0xB0075;
    EXPECT_EQ(0xB0075u, makeSource("digitalRapids"));
    m_source->Release();
    m_source = nullptr;
    // Init is made to succeed again, so that the second failure can come only from creating the
    // engine.
    script().initResult = 0;
    script().createResult = OS_ERR_OUT_OF_MEMORY;
    EXPECT_EQ(OS_ERR_OUT_OF_MEMORY, makeSource("digitalRapids"));
}

TEST_F(CaptureSource, DevicesAreNamedVideoFirstThenAudio)
{
    ASSERT_EQ(0u, makeSource("DigitalRapids"));
    int32_t count = -1;
    EXPECT_EQ(0u, m_source->getDeviceCount(CAP_DEVICE_ANY, &count));
    EXPECT_EQ(5, count);
    EXPECT_EQ(0u, m_source->getDeviceCount(CAP_DEVICE_VIDEO, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(0u, m_source->getDeviceCount(CAP_DEVICE_AUDIO, &count));
    EXPECT_EQ(3, count);
    // Counting an unknown kind succeeds with 0 devices, whereas asking for a name with an unknown
    // kind, as with 3 below, is a bad parameter.
    EXPECT_EQ(0u, m_source->getDeviceCount(7, &count));
    EXPECT_EQ(0, count);
    const char* expected[] = {"Cam A", "Cam B", "Mic A", "Mic B", "Mic C"};
    for (int i = 0; i < 5; ++i) {
        const char* name = nullptr;
        ASSERT_EQ(0u, m_source->getDeviceName(CAP_DEVICE_ANY, i, &name)) << i;
        EXPECT_STREQ(expected[i], name);
    }
    const char* name = nullptr;
    // Five devices have the indexes 0 to 4, so 5 is the first one past the end. Likewise 2 is one
    // past the two video devices.
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_source->getDeviceName(CAP_DEVICE_ANY, 5, &name));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_source->getDeviceName(CAP_DEVICE_VIDEO, 2, &name));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_source->getDeviceName(3, 0, &name));
    // Index 2 among the audio devices is the same device as joint index 4, because the two video
    // devices come first.
    ASSERT_EQ(0u, m_source->getDeviceName(CAP_DEVICE_AUDIO, 2, &name));
    EXPECT_STREQ("Mic C", name);
    ICAP_DeviceStream* stream = nullptr;
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_source->createStream(CAP_DEVICE_ANY, 5, &stream));
    EXPECT_EQ(nullptr, stream);

    // When the engine has no device lists, all three calls that need them report out of memory,
    // even for a valid index.
    script().listsMissing = true;
    EXPECT_EQ(OS_ERR_OUT_OF_MEMORY, m_source->getDeviceCount(CAP_DEVICE_ANY, &count));
    EXPECT_EQ(OS_ERR_OUT_OF_MEMORY, m_source->getDeviceName(CAP_DEVICE_ANY, 0, &name));
    EXPECT_EQ(OS_ERR_OUT_OF_MEMORY, m_source->createStream(CAP_DEVICE_ANY, 0, &stream));
}

TEST_F(CaptureSource, OneDeviceOfAKindAtATime)
{
    ASSERT_EQ(0u, makeSource("DigitalRapids"));
    // Joint index 1 is still within the two video devices, so it selects video device 1, "Cam B".
    ICAP_DeviceStream* first = open(CAP_DEVICE_ANY, 1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, script().videoIndex);
    ICAP_DeviceStream* second = nullptr;
    // The request names a different camera, 0, and is refused all the same: the limit is one open
    // stream per kind, not per device.
    EXPECT_EQ(OS_ERR_INTERNAL, m_source->createStream(CAP_DEVICE_VIDEO, 0, &second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(1, script().videoIndex) << "the refused stream leaves the first device selected";
    EXPECT_NE(nullptr, script().videoCallback);
    // Joint index 3 less the two video devices gives audio device 1. An open video stream doesn't
    // block an audio stream.
    ICAP_DeviceStream* audio = open(CAP_DEVICE_ANY, 3);
    ASSERT_NE(nullptr, audio);
    EXPECT_EQ(1, script().audioIndex);
    // Releasing the stream deselects its device, shown as -1, and removes its callback. The audio
    // stream is not affected until its own release.
    first->Release();
    EXPECT_EQ(-1, script().videoIndex);
    EXPECT_EQ(nullptr, script().videoCallback);
    audio->Release();
    EXPECT_EQ(-1, script().audioIndex);
}

TEST_F(CaptureSource, InfoAndStateErrors)
{
    ASSERT_EQ(0u, makeSource("DigitalRapids"));
    // Start and Stop must alternate. A call out of turn is refused and doesn't reach the engine,
    // so starts stays at 1 after the second Start.
    EXPECT_EQ(FK_ERR_WRONG_STATE, m_source->Stop());
    EXPECT_EQ(0u, m_source->Start());
    EXPECT_EQ(FK_ERR_WRONG_STATE, m_source->Start());
    EXPECT_EQ(1, script().starts.load());
    EXPECT_EQ(0u, m_source->Stop());
    EXPECT_EQ(1, script().stops.load());

    ICAP_DeviceStream* video = open(CAP_DEVICE_VIDEO, 0);
    ASSERT_NE(nullptr, video);
    void* object = nullptr;
    ASSERT_EQ(0u, m_factory->createInstance(CLSID_CFK_Properties, &object));
    IFK_Properties* info = static_cast<IFK_Properties*>(static_cast<IFK_Unknown*>(object));
    EXPECT_EQ(0u, video->GetInfo(info));
    EXPECT_EQ(1, info->equalsString("streamName", "Cam A"));
    EXPECT_EQ(1, info->equalsString("filterName", "captureDevice"));
    EXPECT_EQ(1, info->equalsString("filterDescription", "Capture device"));
    EXPECT_EQ(1, info->equalsBool("seekable", 0));
    info->Release();

    for (const FK_GUID* iid : {&IID_IUnknown, &IID_ICAP_DeviceStream, &IID_IFK_SourceStreamElement,
                               &IID_IFK_GraphElement}) {
        void* itf = nullptr;
        EXPECT_EQ(0u, video->QueryInterface(*iid, &itf));
        // Each successful query adds a reference, which is given back here so that the stream's
        // final Release really is the last.
        static_cast<IFK_Unknown*>(itf)->Release();
    }

    EXPECT_EQ(FK_ERR_PASS_MODE, video->Start(FK_PASS_FIRST));
    EXPECT_EQ(FK_ERR_WRONG_STATE, video->Stop()) << "a refused pass mode leaves the stream stopped";
    EXPECT_EQ(0u, video->Start(FK_PASS_SINGLE));
    // Duration, dialogs and format can be changed only while the stream is stopped. Each call is
    // refused during the run, and showDialog works again after Stop.
    EXPECT_EQ(FK_ERR_WRONG_STATE, video->setDuration(3));
    EXPECT_EQ(FK_ERR_WRONG_STATE, video->showDialog(0));
    CFK_VideoMediaType type;
    // The object lives on the stack. This reference is never given back, so matching AddRef and
    // Release calls by the stream can't bring the count to zero.
    type.AddRef();
    EXPECT_EQ(FK_ERR_WRONG_STATE, video->SetFormat(&type));
    EXPECT_EQ(0u, video->Stop());
    EXPECT_EQ(0u, video->showDialog(1));
    EXPECT_EQ(1, script().lastDialog);
    EXPECT_EQ(OS_ERR_INTERNAL, video->showDialog(4));
    UT_KeyValueList list;
    video->listDialogs(5, &list);
    EXPECT_EQ(10, script().lastListKind) << "an unknown kind is passed on as 10";
    video->listDialogs(2, &list);
    EXPECT_EQ(2, script().lastListKind);
    video->Release();
}

/* Video times, the duration's end and the flags. */
TEST_F(CaptureSource, ADurationEndsWithOneEndOfStreamSample)
{
    RecordingReceiver receiver;
    ICAP_DeviceStream* video = startTimed(CAP_DEVICE_VIDEO, 10, &receiver);
    ASSERT_NE(nullptr, video);
    uint8_t picture[16] = {7};
    // Device times start at an arbitrary value. The stream subtracts the time of the run's first
    // buffer, so samples begin at 0.
    const int64_t base = 123456789;
    script().deliverVideo(base, picture, 16);
    script().deliverVideo(base + 400000, picture, 16);
    // Times are in units of 100 ns, so 10 s is 100,000,000. This buffer starts exactly there and
    // is already outside the run: it yields the empty end-of-stream sample instead of data. The
    // next buffer is dropped, and Stop adds no second ending, which leaves three entries.
    script().deliverVideo(base + 100000000, picture, 16);
    script().deliverVideo(base + 100400000, picture, 16);
    EXPECT_EQ(0u, video->Stop());
    ASSERT_EQ(3u, receiver.entries.size());
    EXPECT_EQ(0, receiver.entries[0].time);
    EXPECT_EQ(16u, receiver.entries[0].size);
    EXPECT_EQ(7, receiver.entries[0].first);
    EXPECT_TRUE(receiver.entries[0].lent);
    EXPECT_TRUE(receiver.entries[0].live);
    EXPECT_FALSE(receiver.entries[0].endOfStream);
    EXPECT_EQ(400000, receiver.entries[1].time);
    EXPECT_TRUE(receiver.entries[2].endOfStream);
    EXPECT_EQ(100000000, receiver.entries[2].time);
    EXPECT_EQ(0u, receiver.entries[2].size);

    /* The next run starts again at 0 and its Stop ends it at the last
     * buffer's end (one frame period past its start). */
    receiver.entries.clear();
    // A duration of 0 means no limit, so only Stop can end this run.
    ASSERT_EQ(0u, video->setDuration(0));
    ASSERT_EQ(0u, video->Start(FK_PASS_SINGLE));
    script().deliverVideo(base + 500000000, picture, 16);
    script().deliverVideo(base + 500400000, picture, 16);
    EXPECT_EQ(0u, video->Stop());
    // This buffer arrives after Stop and must be dropped. The ending stays at 400,000 plus one
    // frame period of 400,000, which is 800,000.
    script().deliverVideo(base + 500800000, picture, 16);
    ASSERT_EQ(3u, receiver.entries.size());
    EXPECT_EQ(0, receiver.entries[0].time);
    EXPECT_EQ(400000, receiver.entries[1].time);
    EXPECT_TRUE(receiver.entries[2].endOfStream);
    EXPECT_EQ(800000, receiver.entries[2].time);
    video->SetOutput(nullptr);
    video->Release();
}

TEST_F(CaptureSource, AudioIsCutToWholeFramesAtTheDuration)
{
    RecordingReceiver receiver;
    ICAP_DeviceStream* audio = startTimed(CAP_DEVICE_AUDIO, 10, &receiver);
    ASSERT_NE(nullptr, audio);
    // 3840 bytes are 960 frames of 4 bytes, or 20 ms at 48 kHz: 200,000 units. The second block
    // runs from 99,900,000 to 100,100,000, so half of it, 1920 bytes, lies before the end. The
    // third block starts after the end and adds no data.
    std::vector<uint8_t> block(3840, 1);
    script().deliverAudio(5000, block.data(), 3840);
    script().deliverAudio(5000 + 99900000, block.data(), 3840);
    script().deliverAudio(5000 + 100100000, block.data(), 3840);
    EXPECT_EQ(0u, audio->Stop());
    ASSERT_EQ(3u, receiver.entries.size());
    EXPECT_EQ(3840u, receiver.entries[0].size);
    EXPECT_EQ(99900000, receiver.entries[1].time);
    EXPECT_EQ(1920u, receiver.entries[1].size) << "200,000 units straddle 10 s: half of the block stays";
    EXPECT_TRUE(receiver.entries[2].endOfStream);
    EXPECT_EQ(100000000, receiver.entries[2].time);

    /* A block that ends inside a frame keeps only whole frames. */
    receiver.entries.clear();
    // The duration of 10 s still holds for this run, although it isn't set again.
    ASSERT_EQ(0u, audio->Start(FK_PASS_SINGLE));
    script().deliverAudio(0, block.data(), 3840);
    // Only 10 units remain before the end, which is 0.048 of a frame. The cut rounds up to one
    // whole frame, 4 bytes, and never splits a frame.
    script().deliverAudio(99999990, block.data(), 3840);
    EXPECT_EQ(0u, audio->Stop());
    ASSERT_EQ(3u, receiver.entries.size());
    EXPECT_EQ(0u, receiver.entries[1].size % 4);
    EXPECT_EQ(4u, receiver.entries[1].size) << "10 units hold 0.192 bytes of 4-byte frames: one frame";
    audio->SetOutput(nullptr);
    audio->Release();
}

/* 10 ms of the script's 48 kHz stereo 16-bit audio. */
constexpr int32_t kBlockBytes = 1920;
// Times count 10,000,000 units to the second, so 10 ms is 100,000 units. In bytes it is 480 frames
// of 4 bytes, or 1920.
constexpr int64_t kBlockUnits = 100000;

TEST_F(CaptureSource, ATimedRunWaitsForTheBuffersBeforeItsDuration)
{
    RecordingReceiver receiver;
    ICAP_DeviceStream* audio = startTimed(CAP_DEVICE_AUDIO, 0.3, &receiver);
    ASSERT_NE(nullptr, audio);
    ASSERT_EQ(0u, m_source->Start());
    const auto started = std::chrono::steady_clock::now();
    std::vector<uint8_t> block(kBlockBytes, 5);
    const int64_t base = 7000;
    /* The device is behind: by the time the run has lasted 0.3 s, only
     * 0.2 s of its sound has come through; the rest is on its way. */
    for (int k = 0; k < 20; ++k)
        script().deliverAudio(base + k * kBlockUnits, block.data(), kBlockBytes);
    std::this_thread::sleep_until(started + std::chrono::milliseconds(300));
    // Delivers from a second thread because Stop blocks the test thread. Blocks 20 to 29 complete
    // the 0.3 s, and block 30 starts exactly at 3,000,000, the end of the run.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int k = 20; k < 40; ++k)
            script().deliverAudio(base + k * kBlockUnits, block.data(), kBlockBytes);
    });
    // The run has lasted its full time but 0.1 s of sound is still missing. Stop has to wait for
    // it; returning at once would leave 20 blocks instead of 30.
    EXPECT_EQ(0u, m_source->Stop());
    {
        // The late thread may still be delivering blocks past the end, so the entries are read
        // under the lock.
        std::lock_guard<std::mutex> hold(receiver.lock);
        uint64_t bytes = 0;
        for (const auto& e : receiver.entries)
            bytes += e.endOfStream ? 0 : e.size;
        EXPECT_EQ(30u * kBlockBytes, bytes) << "0.3 s of sound before the devices stopped";
        ASSERT_FALSE(receiver.entries.empty());
        EXPECT_TRUE(receiver.entries.back().endOfStream);
        EXPECT_EQ(3000000, receiver.entries.back().time);
    }
    // All late blocks have been delivered before the last checks, so a second ending caused by one
    // of them or by the stream's own Stop would be counted.
    late.join();
    EXPECT_EQ(0u, audio->Stop());
    EXPECT_EQ(1, receiver.endings());
    audio->SetOutput(nullptr);
    audio->Release();
}

TEST_F(CaptureSource, AnEarlyStopOrAStalledDeviceDoesNotHoldTheStop)
{
    // Both cases deliver ten blocks, 0.1 s of sound. The first stops at once, far from its 10 s.
    // The second stops when its 0.3 s have passed, with 0.2 s of sound that never comes.
    struct Case
    {
        const char* what;
        double duration;
        int runMs;
    } cases[] = {
        {"an operator's stop long before the duration", 10.0, 0},
        {"a device that stops delivering before a timed run's end", 0.3, 300},
    };
    ASSERT_EQ(0u, makeSource("DigitalRapids"));
    ICAP_DeviceStream* audio = open(CAP_DEVICE_AUDIO, 0);
    ASSERT_NE(nullptr, audio);
    RecordingReceiver receiver;
    audio->SetOutput(&receiver);
    std::vector<uint8_t> block(kBlockBytes, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.entries.clear();
        ASSERT_EQ(0u, audio->setDuration(c.duration));
        ASSERT_EQ(0u, audio->Start(FK_PASS_SINGLE));
        ASSERT_EQ(0u, m_source->Start());
        const auto started = std::chrono::steady_clock::now();
        for (int k = 0; k < 10; ++k)
            script().deliverAudio(k * kBlockUnits, block.data(), kBlockBytes);
        std::this_thread::sleep_until(started + std::chrono::milliseconds(c.runMs));
        const auto stopping = std::chrono::steady_clock::now();
        EXPECT_EQ(0u, m_source->Stop());
        const auto waited = std::chrono::steady_clock::now() - stopping;
        /* The operator's stop takes no time to speak of; the stalled device
         * costs one 10 ms buffer and the margin, far from a hang. */
        EXPECT_LT(waited, std::chrono::seconds(20));  // room for a loaded machine
        // Stopping the source doesn't end the stream when the duration wasn't reached. The
        // stream's own Stop sends the ending, which makes ten data samples and one ending, at
        // 1,000,000 units.
        EXPECT_EQ(0, receiver.endings());
        EXPECT_EQ(0u, audio->Stop());
        ASSERT_EQ(11u, receiver.entries.size());
        EXPECT_TRUE(receiver.entries.back().endOfStream);
        EXPECT_EQ(10 * kBlockUnits, receiver.entries.back().time) << "the end of what came";
    }
    audio->SetOutput(nullptr);
    audio->Release();
}

TEST_F(CaptureSource, UnknownRatesNeverDivideByZero)
{
    ASSERT_EQ(0u, makeSource("DigitalRapids"));
    // The stream has no sample format for 24 bits. GetFormat still succeeds and reports format 0,
    // but Start refuses to run, so the Stop after it finds the stream stopped.
    script().bits = 24;
    ICAP_DeviceStream* audio = open(CAP_DEVICE_AUDIO, 0);
    ASSERT_NE(nullptr, audio);
    IFK_MediaType* format = nullptr;
    ASSERT_EQ(0u, audio->GetFormat(&format));
    EXPECT_EQ(0, static_cast<CFK_AudioMediaType*>(static_cast<IFK_AudioMediaType*>(format))->getSampleFormat());
    format->Release();
    EXPECT_EQ(FK_ERR_SAMPLE_FORMAT, audio->Start(FK_PASS_SINGLE));
    EXPECT_EQ(FK_ERR_WRONG_STATE, audio->Stop());
    audio->Release();

    // With no frame rate there is no frame period to add. The ending falls on the start of the
    // last buffer: 401,000 less the first time, 1000, gives 400,000.
    script().frameRate = 0;
    ICAP_DeviceStream* video = open(CAP_DEVICE_VIDEO, 0);
    ASSERT_NE(nullptr, video);
    RecordingReceiver receiver;
    video->SetOutput(&receiver);
    ASSERT_EQ(0u, video->Start(FK_PASS_SINGLE));
    uint8_t picture[4] = {};
    script().deliverVideo(1000, picture, 4);
    script().deliverVideo(401000, picture, 4);
    EXPECT_EQ(0u, video->Stop());
    ASSERT_EQ(3u, receiver.entries.size());
    EXPECT_EQ(400000, receiver.entries[2].time) << "an unknown rate advances nothing past the last buffer";
    video->SetOutput(nullptr);
    video->Release();
}

TEST_F(CaptureSource, FormatsCarryTheBufferLayout)
{
    ASSERT_EQ(0u, makeSource("DigitalRapids"));
    ICAP_DeviceStream* video = open(CAP_DEVICE_VIDEO, 0);
    ASSERT_NE(nullptr, video);
    // RGB rows are rounded up to a multiple of 4 bytes: 101 pixels of 3 bytes are 303, stored as
    // 304. The stride is negative for RGB and YUY2, and positive for UYVY and I420. An unknown
    // code still gives a format, with pixel format and stride 0.
    struct Case
    {
        int32_t code, width, pixelFormat, stride;
    } cases[] = {
        {24, 101, FK_PIXEL_RGB24, -304}, {32, 101, FK_PIXEL_RGB32, -404},   {CAP_PIXEL_I420, 100, FK_PIXEL_YUV420, 100},
        {CAP_PIXEL_YUY2, 100, FK_PIXEL_YUY2, -200}, {CAP_PIXEL_UYVY, 100, FK_PIXEL_UYVY, 200}, {12345, 100, 0, 0},
    };
    for (const Case& c : cases) {
        // The script changes under a stream that is already open, so GetFormat has to ask the
        // engine on each call instead of keeping an earlier answer.
        script().pixelCode = c.code;
        script().width = c.width;
        script().height = 60;
        IFK_MediaType* format = nullptr;
        ASSERT_EQ(0u, video->GetFormat(&format));
        void* itf = nullptr;
        ASSERT_EQ(0u, format->QueryInterface(IID_IFK_VideoMediaType, &itf));
        IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(itf);
        EXPECT_EQ(c.pixelFormat, v->getPixelFormat()) << c.code;
        EXPECT_EQ(c.stride, v->getStride()) << c.code;
        EXPECT_EQ(10000000u, v->getTimeScale());
        EXPECT_EQ(c.width, v->getWidth());
        if (c.code == CAP_PIXEL_I420) {
            EXPECT_EQ(60, v->getPlaneHeight());
        }
        // The query added a reference to the one from GetFormat, so both are released.
        v->Release();
        format->Release();
    }

    /* SetFormat passes the pixel code the media type names. */
    CFK_VideoMediaType type;
    type.AddRef();
    type.setWidth(176);
    type.setHeight(144);
    type.setFrameRate(15);
    for (const auto& p : {std::pair<int32_t, int32_t>{FK_PIXEL_RGB32, 32}, {FK_PIXEL_RGB24, 24},
                          {FK_PIXEL_YUV420, CAP_PIXEL_I420}, {FK_PIXEL_YUY2, CAP_PIXEL_YUY2},
                          {FK_PIXEL_UYVY, CAP_PIXEL_UYVY}}) {
        // This is the reverse of the table above: each pixel format has to reach the engine as the
        // code from which GetFormat derives it.
        type.setPixelFormat(p.first);
        ASSERT_EQ(0u, video->SetFormat(&type));
        EXPECT_EQ(p.second, script().pixelCode);
        EXPECT_EQ(176, script().width);
        EXPECT_FLOAT_EQ(15.0f, script().frameRate);
    }
    // A pixel format without an engine code is refused by the stream itself.
    type.setPixelFormat(3);
    EXPECT_EQ(OS_ERR_INTERNAL, video->SetFormat(&type));
    script().setVideoResult = 0xB0093;
    // A valid pixel format is set again so that the call gets as far as the engine, whose error is
    // the one expected.
    type.setPixelFormat(FK_PIXEL_RGB24);
    EXPECT_EQ(0xB0093u, video->SetFormat(&type)) << "the engine's code passes through";
    video->Release();

    ICAP_DeviceStream* audio = open(CAP_DEVICE_AUDIO, 0);
    ASSERT_NE(nullptr, audio);
    CFK_AudioMediaType sound;
    sound.AddRef();
    sound.setSampleRate(22050);
    sound.setChannels(1);
    ASSERT_EQ(0u, audio->SetFormat(&sound));
    IFK_MediaType* format = nullptr;
    ASSERT_EQ(0u, audio->GetFormat(&format));
    void* itf = nullptr;
    ASSERT_EQ(0u, format->QueryInterface(IID_IFK_AudioMediaType, &itf));
    IFK_AudioMediaType* a = static_cast<IFK_AudioMediaType*>(itf);
    EXPECT_EQ(22050, a->getSampleRate());
    EXPECT_EQ(1, a->getChannels());
    EXPECT_EQ(FK_SAMPLE_S16, a->getSampleFormat());
    a->Release();
    format->Release();
    audio->Release();
}

/* Deliveries on a driver thread meet Start, Stop and the stream's end. */
TEST_F(CaptureSource, DeliveriesMeetControlSafely)
{
    ASSERT_EQ(0u, makeSource("DigitalRapids"));
    ICAP_DeviceStream* audio = open(CAP_DEVICE_AUDIO, 0);
    ASSERT_NE(nullptr, audio);
    RecordingReceiver receiver;
    audio->SetOutput(&receiver);
    std::atomic<bool> running{true};
    // The driver thread starts before the first run and doesn't pause between runs, so buffers
    // also meet a stopped stream. Its times keep rising, and each run must rebase them.
    std::thread driver([&] {
        std::vector<uint8_t> block(1920, 3);
        for (int64_t t = 0; running; t += 100000)
            script().deliverAudio(t, block.data(), 1920);
    });
    for (int run = 0; run < 200; ++run) {
        ASSERT_EQ(0u, audio->Start(FK_PASS_SINGLE));
        std::this_thread::yield();
        ASSERT_EQ(0u, audio->Stop());
    }
    // A run may be too short to receive any buffer, yet its Stop still sends one ending, so 200
    // runs give exactly 200.
    EXPECT_EQ(200, receiver.endings()) << "one end-of-stream sample per run";
    {
        // The driver thread is still running here, so the lock is needed.
        std::lock_guard<std::mutex> hold(receiver.lock);
        for (const auto& e : receiver.entries) {
            if (!e.endOfStream) {
                ASSERT_EQ(3, e.first) << "a data sample carries its own data";
            }
        }
    }
    /* The stream goes while buffers keep coming: its callback is removed
     * first, waiting for a delivery in progress. */
    audio->SetOutput(nullptr);
    // The driver is stopped only after this call, on purpose: the release has to be made while
    // deliveries are under way.
    audio->Release();
    running = false;
    driver.join();
}

TEST_F(CaptureSource, AFailedResetLeavesNoEngine)
{
    ASSERT_EQ(0u, makeSource("DigitalRapids"));
    ICAP_DeviceStream* video = open(CAP_DEVICE_VIDEO, 0);
    ASSERT_NE(nullptr, video);
    script().createResult = OS_ERR_LIBRARY;
    // reset returns 0 even though no new engine could be created. The old engine is gone, and the
    // failure shows in later calls as OS_ERR_NOT_READY.
    EXPECT_EQ(0u, m_source->reset());
    EXPECT_EQ(0, script().live.load());
    int32_t count = 0;
    EXPECT_EQ(OS_ERR_NOT_READY, m_source->getDeviceCount(CAP_DEVICE_ANY, &count));
    ICAP_DeviceStream* stream = nullptr;
    EXPECT_EQ(OS_ERR_NOT_READY, m_source->createStream(CAP_DEVICE_VIDEO, 0, &stream));
    EXPECT_EQ(OS_ERR_NOT_READY, m_source->Start());
    IFK_MediaType* format = nullptr;
    EXPECT_EQ(OS_ERR_NOT_READY, video->GetFormat(&format)) << "the old stream's engine is gone";
    // The stream outlives the engine it was opened on, so its release must work without that
    // engine.
    video->Release();
    script().createResult = 0;
    // The source isn't lost after a failed reset: once creation works, another reset gives it a
    // new engine with all five devices.
    EXPECT_EQ(0u, m_source->reset());
    EXPECT_EQ(0u, m_source->getDeviceCount(CAP_DEVICE_ANY, &count));
    EXPECT_EQ(5, count);
}

} // namespace
