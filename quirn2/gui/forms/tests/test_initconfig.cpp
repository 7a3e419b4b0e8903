// The configuration file of the graphical program, probed in a temporary
// folder holding a copy of the probe program.
#include "QM_TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Probe {
    std::string err;
    std::string out;
};

Probe runProbe(const std::string& config, const std::string& environment = "")
{
    qmtest::TempDir dir("initconfig");
    const std::string program = dir.file("qmk_initconfig_probe");
    qmtest::run("cp qmk_initconfig_probe " + program);
    if (!config.empty())
        qmtest::writeFile(dir.file("tessaro.cfg"), config);
    Probe p;
    p.out = qmtest::run(environment + " " + program + " 2>/dev/null").out;
    p.err = qmtest::run(environment + " " + program + " 2>&1 >/dev/null").out;
    // The folder as the program sees it.
    const std::string real = qmtest::run("cd " + dir.path() + " && pwd -P").out;
    const std::string folder = real.substr(0, real.find('\n'));
    for (size_t at; (at = p.err.find(folder)) != std::string::npos;)
        p.err.replace(at, folder.size(), "<folder>");
    return p;
}

}  // namespace

TEST(InitConfigFile, ReportsTheFileOnce)
{
    const Probe withLog = runProbe("log=true\nprobe=1\n");
    EXPECT_EQ(withLog.err, "Tessaro config file found and used \"<folder>/tessaro.cfg\", with log=true\n");
    EXPECT_EQ(withLog.out, "probe=1\n");
    const Probe withoutKey = runProbe("probe=2\n");
    EXPECT_EQ(withoutKey.err, "Tessaro config file found and used \"<folder>/tessaro.cfg\", with log=false\n");
}

TEST(InitConfigFile, NoOtherFileIsRead)
{
    qmtest::TempDir other("initconfig-other");
    qmtest::writeFile(other.file("mpeg4.cfg"), "probe=other\n");
    const Probe p = runProbe("", "MPEG4_CONFIG=" + other.file("mpeg4.cfg"));
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.out, "probe=absent\n");
}
