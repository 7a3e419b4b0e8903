/* What the session's phase files share: the source name of their log lines and small helpers. */
#ifndef CQN_GRAPHBUILDERPARTS_H
#define CQN_GRAPHBUILDERPARTS_H

#include "CQN_GraphBuilder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>

#include "CQN_JobChecker.h"
#include "CQN_Mp3FormatAdvisor.h"
#include "FK_Results.h"
#include "ICAP_DeviceStream.h"
#include "IFK_EncoderStatistics.h"
#include "OS_Config.h"
#include "OS_Library.h"
#include "OS_Log.h"
#include "OS_OutputFile.h"
#include "OS_Time.h"
#include "QN_BexaMediaSinkEncoder.h"
#include "QN_Results.h"

namespace {

const char* const kSource = "CQN_GraphBuilder";
/* Output-stream tag of the authoring library these sessions write for. */
const int32_t kCompatibilityVersionTag = 219699;
/* How far the session's clock may pass a timed capture's duration before
 * the run ends without its device streams having ended it (milliseconds). */
const int64_t kCaptureEndGraceMs = 1000;

/* A bag owned for the length of a scope. */
struct Bag
{
    IFK_Properties* p = nullptr;
    Bag() = default;
    Bag(const Bag&) = delete;
    Bag& operator=(const Bag&) = delete;
    ~Bag() { FK_SafeRelease(p); }
    IFK_Properties* operator->() const { return p; }
    operator IFK_Properties*() const { return p; }
};

inline bool inFamily(OS_Error code) { return code >= 0x100064 && code <= 0x1000B2; }

/* The reason under the import error for a video the file source left out
 * because no encoder codes pictures that small. */
const char* const kPicturesTooSmall =
    "The input's video pictures are narrower or lower than 32 samples, the smallest side the video encoders code.";

/* An encoder whose outside library is missing fails with the same code as
 * a wrong setting; the file the loader could not find tells them apart,
 * as the reason under the failure's message. */
inline void addMissingLibrary(IFK_ErrorList* errors)
{
    char text[1024];
    if (OS_LibraryGetFailure(text, sizeof text) > 0)
        errors->addInfo(text);
}

/* Whether name ends with suffix: statistics are named "<audience>_VIDEO"
 * and "<audience>_AUDIO". */
inline bool endsWith(const std::string& name, const char* suffix)
{
    const size_t length = strlen(suffix);
    return name.size() >= length && name.compare(name.size() - length, length, suffix) == 0;
}

inline bool isDecimal(const char* text)
{
    if (!text)
        return false;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

template <class T> T* queryAs(IFK_Unknown* object, const FK_GUID& iid, OS_Error* result = nullptr)
{
    void* out = nullptr;
    OS_Error err = object ? object->QueryInterface(iid, &out) : OS_ERR_NULL_POINTER;
    if (result)
        *result = err;
    return err == 0 ? static_cast<T*>(out) : nullptr;
}

/* A number of the job as the job file wrote it. A job file's values are
 * texts whose integer reading saturates at 32 bits, so a value far outside
 * a picture would read as a value inside it: the text itself is judged. */
struct JobNumber
{
    bool given = false; /* present and not an empty text */
    bool number = false; /* a decimal number (else the text is no number) */
    double value = 0;
    std::string text; /* as written, for the operator's message */
};

inline JobNumber jobNumber(IFK_Properties* bag, const char* key)
{
    JobNumber n;
    const char* text = nullptr;
    double d = 0;
    int64_t i64 = 0;
    int32_t i32 = 0;
    if (bag->getString(key, &text) && text) {
        const char* start = text;
        while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r')
            ++start;
        if (!*start)
            return n;
        n.given = true;
        n.text = text;
        char* end = nullptr;
        errno = 0;
        const double v = strtod(start, &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
            ++end;
        /* Only decimal notation is a job's number: no hexadecimal, no
         * infinity, no NaN. */
        const bool decimal = strspn(start, "+-0123456789.") > 0 && !strpbrk(start, "xXiInN");
        n.number = end && *end == '\0' && end != start && decimal && std::isfinite(v);
        n.value = n.number ? v : 0;
        return n;
    }
    n.given = true;
    n.number = true;
    if (bag->getDouble(key, &d))
        n.value = d;
    else if (bag->getInt64(key, &i64))
        n.value = static_cast<double>(i64);
    else if (bag->getInt(key, &i32))
        n.value = i32;
    else
        n.given = n.number = false;
    if (n.given) {
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%.17g", n.value);
        n.text = buffer;
    }
    return n;
}

/* The media type of a source or device stream, with a reference. */
inline IFK_MediaType* streamFormat(IFK_Unknown* stream)
{
    IFK_MediaType* format = nullptr;
    if (IFK_SourceStream* s = queryAs<IFK_SourceStream>(stream, IID_IFK_SourceStream)) {
        if (s->GetFormat(&format) != 0)
            format = nullptr;
        s->Release();
    } else if (ICAP_DeviceStream* d = queryAs<ICAP_DeviceStream>(stream, IID_ICAP_DeviceStream)) {
        if (d->GetFormat(&format) != 0)
            format = nullptr;
        d->Release();
    }
    return format;
}

inline OS_Error setFilterAllocator(IFK_Unknown* filter, IFK_SamplePool* pool)
{
    OS_Error err = 0;
    if (IFK_Filter* f = queryAs<IFK_Filter>(filter, IID_IFK_Filter, &err)) {
        err = f->SetAllocator(pool);
        f->Release();
    }
    return err;
}

/* Path checks of the local file system. */
inline bool pathExists(const char* path, bool* directory)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    *directory = S_ISDIR(st.st_mode);
    return true;
}

} // namespace

#endif // CQN_GRAPHBUILDERPARTS_H
