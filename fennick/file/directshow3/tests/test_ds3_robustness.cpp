// Damaged and truncated files through the file-source library and the
// importer: result codes, every stream ended, no crash, threads joined.
#include "CFK_Properties.h"
#include "DS_TestFixtures.h"
#include "FI_DSVideoImporter.h"
#include "FI_DirectShow3FileSource.h"
#include "IFK_ComponentFactory.h"
#include "OS_Time.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using dstest::fixtures;

namespace {

class EndWatcher : public IFK_SampleReceiver {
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
            ++ends;
        return 0;
    }
    std::atomic<int> ends{0};
};

/* The damaged copies of a fixture, one after the other. */
template <class F> void forEachDamaged(const char* name, int rounds, uint32_t seed, F f)
{
    std::mt19937 rng(seed);
    const std::string original = qmtest::readFile(fixtures()(name));
    ASSERT_FALSE(original.empty());
    const std::string damaged =
        fixtures()(name) + "." + std::to_string(getpid()) + ".bad" + std::string(name).substr(4);
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = original;
        if (round % 4 == 0) {
            bytes.resize(rng() % bytes.size());
        } else {
            for (int i = 0; i < 200; ++i)
                bytes[rng() % bytes.size()] = static_cast<char>(rng());
        }
        ASSERT_TRUE(qmtest::writeFile(damaged, bytes));
        f(damaged, round);
    }
    unlink(damaged.c_str());
}

} // namespace

TEST(DirectShowRobustnessTest, LibraryEndsEveryStreamOrRefuses)
{
    ASSERT_TRUE(fixtures().ok);
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* fp = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &fp);
    handle->Release();
    IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(fp);
    int opened = 0;
    for (const char* name : {"clip.mp4", "clip.avi"}) {
        forEachDamaged(name, 40, 17, [&](const std::string& file, int round) {
            CFK_Properties* bag = new CFK_Properties();
            bag->AddRef();
            bag->setString("fileName", file.c_str());
            int result = -1;
            auto* source = new dsvane3::FI_DirectShow3FileSource(factory, bag, &result);
            source->AddRef();
            if (result == 0) {
                ++opened;
                EndWatcher watcher;
                int32_t n = 0;
                source->GetStreamCount(0, &n);
                std::vector<IFK_SourceStream*> streams;
                for (uint32_t i = 0; i < 2; ++i) {
                    IFK_SourceStream* s = nullptr;
                    if (source->GetStream(0, i, &s) == 0) {
                        s->SetOutput(&watcher);
                        s->SetTimeRange(0, -1);
                        s->Start(0);
                        streams.push_back(s);
                    }
                }
                EXPECT_GE(n, static_cast<int32_t>(streams.size()));
                EXPECT_EQ(0u, source->Start(0));
                for (int i = 0; i < 2000 && watcher.ends < static_cast<int>(streams.size()); ++i)
                    OS_Sleep(10);
                EXPECT_EQ(static_cast<int>(streams.size()), watcher.ends.load()) << name << " round " << round;
                source->Stop(0);
                for (IFK_SourceStream* s : streams) {
                    s->Stop();
                    s->SetOutput(nullptr);
                    s->Release();
                }
            } else {
                EXPECT_TRUE(result == 1003 || result == 0xF0003) << result;
            }
            source->Release(); /* stops the graph and joins its threads */
            bag->Release();
        });
    }
    EXPECT_GT(opened, 0);
    factory->Release();
}

TEST(DirectShowRobustnessTest, ImporterReadsToTheEndOrRefuses)
{
    int opened = 0;
    for (const char* name : {"clip.mp4", "clip.avi"}) {
        forEachDamaged(name, 40, 23, [&](const std::string& file, int round) {
            FI_DSVideoImporter* imp = new FI_DSVideoImporter();
            const OS_Error r = imp->open(file.c_str());
            if (r == 0) {
                ++opened;
                EXPECT_EQ(0u, imp->seek(0, 0)) << round;
                if (imp->getAudioTrack())
                    imp->seek(0, 1);
                std::thread audio([&] {
                    QN_Frame* f = nullptr;
                    while (imp->getAudioTrack() && imp->getAudioTrack()->readNext(&f) == 0)
                        imp->getAudioTrack()->releaseFrame(f);
                });
                QN_Frame* f = nullptr;
                while (imp->getVideoTrack() && imp->getVideoTrack()->readNext(&f, -1) == 0)
                    imp->getVideoTrack()->releaseFrame(f);
                audio.join();
                imp->close();
            } else {
                EXPECT_EQ(5u, r);
            }
            imp->release();
        });
    }
    EXPECT_GT(opened, 0);
}
