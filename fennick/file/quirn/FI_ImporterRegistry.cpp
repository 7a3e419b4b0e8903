/* The importers the file source can create, by importer name. Filled by
 * explicit registration calls, as the component factory's registry is. */
#include <mutex>
#include <strings.h>

#include "FI_Importer.h"

namespace {

const char* const kImporterNames[] = {"DirectShow", "QuickTime", "VideoForWindows", "rawYuv", "mp4", "composite"};
constexpr int kImporterCount = static_cast<int>(sizeof(kImporterNames) / sizeof(kImporterNames[0]));

struct Registry
{
    std::mutex mutex; /* guards the slots */
    bool registered[kImporterCount] = {};
    FI_ImporterMaker video[kImporterCount] = {};
    FI_ImporterMaker audio[kImporterCount] = {};
};

Registry& registry()
{
    static Registry r;
    return r;
}

int indexOfName(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < kImporterCount; ++i)
        if (strcasecmp(kImporterNames[i], name) == 0)
            return i;
    return -1;
}

} // namespace

OS_Error FI_RegisterImporter(const char* name, FI_ImporterMaker makeVideo, FI_ImporterMaker makeAudio)
{
    const int i = indexOfName(name);
    if (i < 0)
        return OS_ERR_BAD_PARAMETER;
    std::lock_guard<std::mutex> guard(registry().mutex);
    registry().registered[i] = true;
    registry().video[i] = makeVideo;
    registry().audio[i] = makeAudio;
    return 0;
}

OS_Error FI_LookupImporter(const char* name, FI_ImporterMaker* makeVideo, FI_ImporterMaker* makeAudio)
{
    const int i = indexOfName(name);
    if (i < 0)
        return FI_ERR_UNKNOWN_IMPORTER;
    std::lock_guard<std::mutex> guard(registry().mutex);
    /* A known name nobody registered answers 1004. */
    if (!registry().registered[i])
        return OS_ERR_NOT_IMPLEMENTED;
    if (makeVideo)
        *makeVideo = registry().video[i];
    if (makeAudio)
        *makeAudio = registry().audio[i];
    return 0;
}
