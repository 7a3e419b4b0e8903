// Stand-in for an embedded system's power library, for the shutdown tests:
// each procedure only appends its name to the file named by XPEPM_RECORD.
// Built without XPEPM_PROCEDURES it exports neither procedure.
#include <cstdio>
#include <cstdlib>

#define XPEPM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void record(const char* name)
{
    const char* file = std::getenv("XPEPM_RECORD");
    if (file == nullptr)
        return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s\n", name);
        std::fclose(f);
    }
}

} // namespace

#ifdef XPEPM_PROCEDURES
XPEPM_EXPORT void XPE_ReStart(void) { record("XPE_ReStart"); }
XPEPM_EXPORT void XPE_Shutdown(void) { record("XPE_Shutdown"); }
#else
XPEPM_EXPORT void XPE_Other(void) { record("XPE_Other"); }
#endif
