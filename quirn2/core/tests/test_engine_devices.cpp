/* The engine's capture-device operations over a scripted capture source:
 * name lists, dialog lists, dialogs and sizes, and the reuse of the device
 * opened last. */
#include <gtest/gtest.h>

#include "CAP_CaptureSource.h"

#include <string>

#include "CFK_MediaTypes.h"
#include "FK_ComponentRegistry.h"
#include "ICAP_CaptureSource.h"
#include "IQN_Engine.h"
#include "CQN_Engine.h"

namespace {

/* What the scripted capture engine saw; one engine at a time. */
struct Script
{
    int deviceCountCalls = 0;
    int opens = 0;
    int liveStreams = 0;
    int liveSources = 0;
    bool selected[3] = { false, false, false }; /* by capture kind */
    int lastDialogShown = -1;
} g_script;

const char* const kVideoNames[] = { "Cam A", "Cam B" };
const char* const kAudioNames[] = { "Mic" };

class FakeDeviceStream final : public ICAP_DeviceStream
{
public:
    FakeDeviceStream(int32_t kind, int32_t index) : m_kind(kind), m_index(index)
    {
        g_script.selected[kind] = true;
        ++g_script.liveStreams;
    }
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_ICAP_DeviceStream)) {
            AddRef();
            *out = static_cast<ICAP_DeviceStream*>(this);
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        const int32_t n = --m_refs;
        if (n == 0) {
            g_script.selected[m_kind] = false;
            --g_script.liveStreams;
            delete this;
        }
        return n;
    }
    OS_Error GetInfo(IFK_Properties*) override { return 0; }
    OS_Error Start(int32_t) override { return 0; }
    OS_Error Stop() override { return 0; }
    OS_Error GetFormat(IFK_MediaType** format) override
    {
        CFK_VideoMediaType* type = new CFK_VideoMediaType();
        type->setWidth(320 + 16 * m_index);
        type->setHeight(240);
        type->AddRef();
        *format = type;
        return 0;
    }
    OS_Error SetAllocator(IFK_SamplePool*) override { return 0; }
    OS_Error SetOutput(IFK_SampleReceiver*) override { return 0; }
    OS_Error SetFormat(IFK_MediaType*) override { return 0; }
    OS_Error showDialog(int32_t) override { return 0; }
    OS_Error showDialogById(int32_t id) override
    {
        g_script.lastDialogShown = id;
        return id < 2 ? 0 : OS_ERR_BAD_PARAMETER;
    }
    OS_Error listDialogs(int32_t kind, UT_KeyValueList* list) override
    {
        if (kind != m_kind)
            return OS_ERR_INTERNAL;
        list->add(reinterpret_cast<void*>(0), const_cast<char*>(kind == CAP_DEVICE_VIDEO ? "Format" : "Mixer"));
        list->add(reinterpret_cast<void*>(1), const_cast<char*>("Properties"));
        return 0;
    }
    OS_Error setDuration(double) override { return 0; }
    OS_Error getDialogName(int32_t, const char**) override { return OS_ERR_NOT_IMPLEMENTED; }
    int32_t getDialogCount() override { return 2; }

private:
    std::atomic<int32_t> m_refs{0};
    int32_t m_kind;
    int32_t m_index;
};

class FakeCaptureSource final : public ICAP_CaptureSource
{
public:
    FakeCaptureSource() { ++g_script.liveSources; }
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_ICAP_CaptureSource)) {
            AddRef();
            *out = static_cast<ICAP_CaptureSource*>(this);
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        const int32_t n = --m_refs;
        if (n == 0) {
            --g_script.liveSources;
            delete this;
        }
        return n;
    }
    OS_Error Start() override { return 0; }
    OS_Error Stop() override { return 0; }
    OS_Error getDeviceCount(int32_t kind, int32_t* count) override
    {
        ++g_script.deviceCountCalls;
        *count = kind == CAP_DEVICE_VIDEO ? 2 : kind == CAP_DEVICE_AUDIO ? 1 : 0;
        return 0;
    }
    OS_Error getDeviceName(int32_t kind, int32_t index, const char** name) override
    {
        if (kind == CAP_DEVICE_VIDEO && index >= 0 && index < 2)
            *name = kVideoNames[index];
        else if (kind == CAP_DEVICE_AUDIO && index == 0)
            *name = kAudioNames[0];
        else
            return OS_ERR_BAD_PARAMETER;
        return 0;
    }
    OS_Error createStream(int32_t kind, int32_t index, ICAP_DeviceStream** stream) override
    {
        const int32_t count = kind == CAP_DEVICE_VIDEO ? 2 : kind == CAP_DEVICE_AUDIO ? 1 : 0;
        if (index < 0 || index >= count)
            return OS_ERR_BAD_PARAMETER;
        /* Like the capture engine: one selected device of a kind at a time. */
        if (g_script.selected[kind])
            return OS_ERR_INTERNAL;
        ++g_script.opens;
        FakeDeviceStream* made = new FakeDeviceStream(kind, index);
        made->AddRef();
        *stream = made;
        return 0;
    }
    OS_Error getClock(IFK_Clock**) override { return OS_ERR_NOT_IMPLEMENTED; }
    OS_Error reset() override { return 0; }
    OS_Error loadCaptureEngine() override { return 0; }
    void unloadCaptureEngine() override {}

private:
    std::atomic<int32_t> m_refs{0};
};

IFK_Unknown* constructCaptureSource(IFK_ComponentFactory*, IFK_Properties* properties, OS_Error* result)
{
    *result = properties ? 0 : OS_ERR_NULL_POINTER;
    return static_cast<ICAP_CaptureSource*>(new FakeCaptureSource());
}

std::string entriesOf(const UT_KeyValueList* list)
{
    std::string out;
    for (int i = 0; i < list->count(); ++i) {
        void* key = nullptr;
        void* value = nullptr;
        list->getAt(i, &key, &value);
        out += "[" + std::to_string(reinterpret_cast<intptr_t>(key)) + "][" + static_cast<const char*>(value) + "]";
    }
    return out;
}

class EngineDevices : public testing::Test
{
protected:
    /* The engine registers the real capture source once per process; the
     * scripted one registered after it stays. */
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0u, CAP_RegisterCaptureSource());
        ASSERT_EQ(0u, FK_RegisterClass(&CLSID_CAP_CaptureSource, constructCaptureSource));
    }
    void SetUp() override
    {
        g_script = Script();
        ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
        ASSERT_EQ(1, g_script.liveSources);
        m_cache = static_cast<CQN_Engine*>(m_engine)->getCaptureDeviceCache();
        ASSERT_NE(nullptr, m_cache);
    }
    void TearDown() override
    {
        m_engine->Release();
        EXPECT_EQ(0, g_script.liveStreams) << "the cache's devices are released";
        EXPECT_EQ(0, g_script.liveSources);
    }
    IQN_Engine* m_engine = nullptr;
    CQN_CaptureDeviceCache* m_cache = nullptr;
};

TEST_F(EngineDevices, DeviceNamesAreReadOncePerEngine)
{
    UT_KeyValueList* video = nullptr;
    UT_KeyValueList* audio = nullptr;
    ASSERT_EQ(0u, m_engine->listCaptureDevices(QN_DEVICE_VIDEO, &video));
    ASSERT_EQ(0u, m_engine->listCaptureDevices(QN_DEVICE_AUDIO, &audio));
    EXPECT_EQ("[0][Cam A][1][Cam B]", entriesOf(video));
    EXPECT_EQ("[0][Mic]", entriesOf(audio));
    EXPECT_NE(kVideoNames[0], video->getValueAt(0)) << "names are copies";
    UT_KeyValueList* again = nullptr;
    ASSERT_EQ(0u, m_engine->listCaptureDevices(QN_DEVICE_VIDEO, &again));
    EXPECT_EQ(video, again);
    EXPECT_EQ(2, g_script.deviceCountCalls);
}

TEST_F(EngineDevices, TheDeviceOpenedLastIsReusedForTheSameIndex)
{
    UT_KeyValueList* dialogs = nullptr;
    ASSERT_EQ(0u, m_engine->listDeviceDialogs(QN_DEVICE_VIDEO, 0, &dialogs));
    EXPECT_EQ("[0][Format][1][Properties]", entriesOf(dialogs));
    EXPECT_EQ(1, g_script.opens);
    EXPECT_EQ(QN_CACHE_INDEX_MODE, m_cache->getMode());
    EXPECT_EQ(0, m_cache->getVideoIndex());
    EXPECT_EQ(1, g_script.liveStreams) << "only the cache holds the device";

    ASSERT_EQ(0u, m_engine->showDeviceDialog(QN_DEVICE_VIDEO, 0, 1));
    EXPECT_EQ(1, g_script.lastDialogShown);
    int32_t width = 0, height = 0;
    ASSERT_EQ(0u, m_engine->getVideoDeviceSize(QN_DEVICE_VIDEO, 0, &width, &height));
    EXPECT_EQ(320, width);
    EXPECT_EQ(240, height);
    EXPECT_EQ(1, g_script.opens) << "reused three times";

    /* Another index: the cached device is given up first, since the
     * capture engine holds one device of a kind. */
    ASSERT_EQ(0u, m_engine->getVideoDeviceSize(QN_DEVICE_VIDEO, 1, &width, &height));
    EXPECT_EQ(336, width);
    EXPECT_EQ(2, g_script.opens);
    EXPECT_EQ(1, g_script.liveStreams);
    EXPECT_EQ(1, m_cache->getVideoIndex());

    /* Audio devices are cached beside the video one. */
    ASSERT_EQ(0u, m_engine->listDeviceDialogs(QN_DEVICE_AUDIO, 0, &dialogs));
    EXPECT_EQ("[0][Mixer][1][Properties]", entriesOf(dialogs));
    EXPECT_EQ(2, g_script.liveStreams);
    EXPECT_EQ(0, m_cache->getAudioIndex());
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->showDeviceDialog(QN_DEVICE_AUDIO, 0, 5)) << "the device's result";
    EXPECT_EQ(5, g_script.lastDialogShown);
}

TEST_F(EngineDevices, RefusedRequestsLeaveTheCacheAsItWas)
{
    UT_KeyValueList* dialogs = nullptr;
    ASSERT_EQ(0u, m_engine->listDeviceDialogs(QN_DEVICE_VIDEO, 1, &dialogs));
    IFK_Unknown* cached = m_cache->getVideoStream();
    ASSERT_NE(nullptr, cached);

    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->listDeviceDialogs(QN_DEVICE_VIDEO, -1, &dialogs));
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->showDeviceDialog(QN_DEVICE_VIDEO, -1, 0));
    int32_t width = 0, height = 0;
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->getVideoDeviceSize(QN_DEVICE_AUDIO, 0, &width, &height));
    EXPECT_EQ(cached, m_cache->getVideoStream());
    EXPECT_EQ(1, m_cache->getVideoIndex());
    EXPECT_EQ(1, g_script.opens);

    /* A device the source does not have: its error, nothing cached. */
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->listDeviceDialogs(QN_DEVICE_VIDEO, 7, &dialogs));
    EXPECT_EQ(nullptr, m_cache->getVideoStream());
    EXPECT_EQ(0, g_script.liveStreams);
}

} // namespace
