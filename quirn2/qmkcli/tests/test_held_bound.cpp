/* A file output holds each stream's coded units until the others have got
 * as far, within a bound of held bytes; once a stream runs so far ahead
 * that the bound is passed, its units are written without waiting, and
 * the run says so in a warning (a stop from then on may end one track
 * past the other). The bound is the configuration's "output.maxHeldBytes"
 * (64 MiB without it): a bound of one byte is passed by any run whose
 * streams do not arrive in perfect step, the default by none of these
 * short runs. The outputs are read back with ffprobe. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_StopRig.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
const char kWarning[] = "[batch]error=Warning: The output's ";

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

/* Runs with MPEG4_CONFIG naming the configuration file, or without one. */
class ConfigFor
{
public:
    explicit ConfigFor(const std::string& file)
    {
        const char* previous = getenv("MPEG4_CONFIG");
        had_ = previous != nullptr;
        if (had_)
            kept_ = previous;
        if (file.empty())
            unsetenv("MPEG4_CONFIG");
        else
            setenv("MPEG4_CONFIG", file.c_str(), 1);
    }
    ~ConfigFor()
    {
        if (had_)
            setenv("MPEG4_CONFIG", kept_.c_str(), 1);
        else
            unsetenv("MPEG4_CONFIG");
    }

private:
    bool had_ = false;
    std::string kept_;
};

class HeldBound : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_heldbound");
        ASSERT_FALSE(g_dir->path().empty());
        const std::string made = qmtest::makeMovingClip(g_dir->path(), 6, 176, 144);
        ASSERT_TRUE(made.empty()) << made;
        ASSERT_TRUE(qmtest::writeFile(at("tiny.cfg"), "output.maxHeldBytes=1\n"));
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

std::vector<std::string> warningsOf(const std::string& log)
{
    std::vector<std::string> found;
    for (const std::string& line : linesOf(log))
        if (line.compare(0, sizeof kWarning - 1, kWarning) == 0)
            found.push_back(line);
    return found;
}

TEST_F(HeldBound, PassingTheBoundIsSaidOnceAndTheFileStaysWhole)
{
    for (const bool tiny : {false, true}) {
        const ConfigFor config(tiny ? at("tiny.cfg") : std::string());
        const std::string out = at(tiny ? "tiny.3gp" : "default.3gp");
        const ConsoleResult r = runConsole({"-j", kDefaults + "3gppr6_singlerate.xml", "-i", at("clip.mp4"), "-o",
                                            out, "-batch"});
        const std::string where = std::string(tiny ? "bound of 1 byte" : "default bound") + "\n" + r.out;
        ASSERT_EQ(0, r.status) << where;
        const std::vector<std::string> warnings = warningsOf(r.out);
        if (!tiny) {
            EXPECT_TRUE(warnings.empty()) << where;
        } else {
            ASSERT_EQ(1u, warnings.size()) << where;
            const std::string& w = warnings[0];
            /* Which stream ran ahead of which, and what follows. */
            EXPECT_TRUE(w.find("video ran ") != std::string::npos || w.find("audio ran ") != std::string::npos)
                << where;
            EXPECT_NE(std::string::npos, w.find(" s ahead of its ")) << where;
            EXPECT_NE(std::string::npos, w.find("more than 1 bytes of coded units waited")) << where;
            EXPECT_NE(std::string::npos, w.find("a stop from then on can leave the ")) << where;
        }
        /* Written without waiting, the units still make a whole file. */
        const qmtest::TrackEnds t = qmtest::probeTrackEnds(out);
        EXPECT_TRUE(t.video && t.audio) << where;
        EXPECT_NEAR(6, t.videoEnd, 0.3) << where;
        EXPECT_NEAR(6, t.audioEnd, 0.3) << where;
    }
}

TEST_F(HeldBound, AStoppedRunSaysItToo)
{
    const ConfigFor config(at("tiny.cfg"));
    const std::string out = at("stopped.3gp");
    const qmtest::SignalledRun run = qmtest::runSignalledAt(
        {consoleProgram(), "-j", kDefaults + "3gppr6_singlerate.xml", "-i", at("clip.mp4"), "-o", out, "-batch"},
        at("stopped.log"), 30, SIGINT, 120);
    ASSERT_EQ("", run.failure) << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.log;
    if (run.sent && run.log.find("Encoding stopped.") != std::string::npos) {
        EXPECT_EQ(1u, warningsOf(run.log).size()) << run.log;
    }
    const qmtest::TrackEnds t = qmtest::probeTrackEnds(out);
    EXPECT_TRUE(t.video && t.audio) << run.log;
}

/* A bound written with its unit is that many bytes: "64M" is the default
 * bound, which none of these runs passes, so no word. A bound that is no
 * size is refused with a line naming the key and the value, and the
 * default holds. */
TEST_F(HeldBound, AConfiguredBoundIsReadWithItsUnitOrRefusedWithALine)
{
    const struct {
        const char* value;
        const char* warning; /* the one warning line, or none */
    } rows[] = {
        {"64M", nullptr},
        {"64X", "[batch]error=Warning: The configuration's output.maxHeldBytes of \"64X\" is not a size (a whole "
                "number of bytes from 1 on, or of KiB, MiB or GiB with K, M or G after it): the bound of 64 MiB "
                "holds."},
    };
    for (const auto& row : rows) {
        const std::string cfg = at(std::string("bound_") + row.value + ".cfg");
        ASSERT_TRUE(qmtest::writeFile(cfg, std::string("output.maxHeldBytes=") + row.value + "\n"));
        const ConfigFor config(cfg);
        const std::string out = at(std::string("bound_") + row.value + ".3gp");
        const ConsoleResult r = runConsole({"-j", kDefaults + "3gppr6_singlerate.xml", "-i", at("clip.mp4"), "-o",
                                            out, "-batch"});
        const std::string where = std::string("output.maxHeldBytes=") + row.value + "\n" + r.out;
        ASSERT_EQ(0, r.status) << where;
        std::vector<std::string> warnings;
        for (const std::string& line : linesOf(r.out))
            if (line.find("Warning: ") != std::string::npos)
                warnings.push_back(line);
        if (row.warning) {
            EXPECT_EQ(std::vector<std::string>{row.warning}, warnings) << where;
        } else {
            EXPECT_TRUE(warnings.empty()) << where;
        }
        const qmtest::TrackEnds t = qmtest::probeTrackEnds(out);
        EXPECT_TRUE(t.video && t.audio) << where;
        EXPECT_NEAR(6, t.videoEnd, 0.3) << where;
        EXPECT_NEAR(6, t.audioEnd, 0.3) << where;
    }
}

}  // namespace
