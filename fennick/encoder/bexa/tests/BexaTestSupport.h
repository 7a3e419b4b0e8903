/* What the BexaMedia tests share: an SDK folder laid out from the
 * stand-in's libraries, the stand-in's record split into lines, and the
 * process log. */
#ifndef BEXATESTSUPPORT_H
#define BEXATESTSUPPORT_H

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "OS_Config.h"
#include "QM_TestSupport.h"
#include "QN_BexaTesting.h"
#include "psdk_standin.h"

namespace bexatest {

/* Which stand-in files an SDK folder gets. */
enum Layout { kFull, kNoMain, kNoFactory, kNoLog };

/* A temporary program folder with Qz/tools holding the stand-in. */
class SdkFolder
{
public:
    explicit SdkFolder(Layout layout = kFull) : m_dir("qm_bexa")
    {
        const std::string tools = m_dir.path() + "/Qz/tools";
        mkdir((m_dir.path() + "/Qz").c_str(), 0755);
        mkdir(tools.c_str(), 0755);
        const std::string standin = BEXA_STANDIN_DIR;
        if (layout == kFull || layout == kNoLog)
            link(standin + "/libqzsession.so", tools + "/libqzsession.so");
        if (layout == kNoFactory)
            link(standin + "/nofactory/libqzsession.so", tools + "/libqzsession.so");
        if (layout != kNoLog && layout != kNoMain)
            link(standin + "/liblog.so", tools + "/liblog.so");
        /* Short polls keep the waits of the tests quick. */
        QN_BexaSetTestSdkFolder(m_dir.path().c_str(), 2, 200, 2000);
    }
    ~SdkFolder() { QN_BexaSetTestSdkFolder(nullptr, 2, 200, 2000); }
    std::string path() const { return m_dir.path() + "/"; }
    std::string mainLibrary() const { return m_dir.path() + "/Qz/tools/libqzsession.so"; }
    std::string logLibrary() const { return m_dir.path() + "/Qz/tools/liblog.so"; }

private:
    static void link(const std::string& from, const std::string& to)
    {
        if (symlink(from.c_str(), to.c_str()) != 0)
            std::abort();
    }
    qmtest::TempDir m_dir;
};

/* The record's lines. */
inline std::vector<std::string> record()
{
    std::vector<std::string> lines;
    std::istringstream in(psdk_record());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* The lines that start with prefix. */
inline std::vector<std::string> recorded(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : record())
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}

/* Lines containing the text. */
inline int countRecorded(const std::string& text)
{
    int n = 0;
    for (const std::string& l : record())
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}

inline bool loaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

/* The process log, written to a file of its own. */
inline std::string logPath()
{
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        std::string p = std::string(dir && *dir ? dir : "/tmp") + "/bexa_test_" + std::to_string(getpid()) + ".log";
        unlink(p.c_str());
        OS_ConfigSet("log.output", p.c_str());
        atexit([] {
            const char* d = getenv("TMPDIR");
            unlink((std::string(d && *d ? d : "/tmp") + "/bexa_test_" + std::to_string(getpid()) + ".log").c_str());
        });
        return p;
    }();
    return path;
}

inline std::string logged()
{
    return qmtest::readFile(logPath());
}

inline int countLogged(const std::string& text)
{
    const std::string all = logged();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

} // namespace bexatest

#endif /* BEXATESTSUPPORT_H */
