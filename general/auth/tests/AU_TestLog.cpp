#include "AU_TestLog.h"

#include <unistd.h>

#include "OS_Config.h"
#include "QM_TestSupport.h"

namespace {

std::string logPath()
{
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/auth_test_" + std::to_string(getpid()) + ".log";
        unlink(p.c_str());
        return p;
    }();
    return path;
}

// Before main: the logger reads its settings on the first line logged.
const int g_installed = [] {
    OS_ConfigSet("log.output", logPath().c_str());
    return atexit([] { unlink(logPath().c_str()); });
}();

}  // namespace

namespace autest {

std::string loggedText()
{
    (void)g_installed;
    return qmtest::readFile(logPath());
}

int countLogged(const std::string& text)
{
    const std::string all = loggedText();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

}  // namespace autest
