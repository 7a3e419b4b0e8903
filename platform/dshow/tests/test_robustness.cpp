// Damaged and truncated files: result codes, no crash, threads joined.
#include "DS_Graph.h"
#include "DS_TestFixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace ds;
using dstest::fixtures;

TEST(DsRobustnessTest, DamagedFilesPlayOrFailCleanly)
{
    ASSERT_TRUE(fixtures().ok);
    std::mt19937 rng(44);
    int rendered = 0;
    for (const char* name : {"clip.mp4", "clip.avi"}) {
        const std::string original = qmtest::readFile(fixtures()(name));
        ASSERT_FALSE(original.empty());
        const std::string damaged = fixtures()(name) + "." + std::to_string(getpid()) + ".bad" + std::string(name).substr(4);
        for (int round = 0; round < 100; ++round) {
            std::string bytes = original;
            if (round % 4 == 0) {
                bytes.resize(rng() % bytes.size()); /* truncated */
            } else {
                for (int i = 0; i < 200; ++i)
                    bytes[rng() % bytes.size()] = static_cast<char>(rng());
            }
            ASSERT_TRUE(qmtest::writeFile(damaged, bytes));
            DS_Graph* g = new DS_Graph();
            const HRESULT hr = g->RenderFile(damaged.c_str(), nullptr);
            if (hr >= 0) {
                ++rendered;
                EXPECT_EQ(S_OK, g->Run());
                long code = 0;
                EXPECT_EQ(S_OK, g->WaitForCompletion(20000, &code)) << name << " round " << round;
                EXPECT_EQ(S_OK, g->Stop());
            }
            g->Release(); /* joins every thread */
        }
        unlink(damaged.c_str());
    }
    EXPECT_GT(rendered, 0);
}
