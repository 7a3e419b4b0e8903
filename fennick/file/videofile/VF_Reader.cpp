/* The reader base and the choice of a reader by extension. */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "VF_Readers.h"

VF_Reader::~VF_Reader() = default;

int64_t VF_Reader::readNext(uint8_t** buffer, int64_t* capacity)
{
    if (m_nextIndex < m_frameCount) {
        readFrameYuv(buffer, capacity, m_nextIndex);
        m_nextIndex++;
    }
    return m_nextIndex;
}

double VF_Reader::frameSeconds(int64_t index) const
{
    return m_startSeconds + static_cast<double>(index) * m_scale / m_rate;
}

int64_t VF_Reader::frameAt(double seconds) const
{
    /* The picture shown at that time, whatever the rounding of rate x time. */
    const int64_t index = static_cast<int64_t>(std::floor((seconds - m_startSeconds) * m_rate / m_scale + 1e-6));
    return std::max<int64_t>(index, 0);
}

bool VF_EnsureBuffer(uint8_t** buffer, int64_t* capacity, int64_t size)
{
    if (!buffer || !capacity || size <= 0)
        return false;
    if (*buffer && *capacity >= size)
        return true;
    uint8_t* grown = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    if (!grown)
        return false;
    free(*buffer);
    *buffer = grown;
    *capacity = size;
    return true;
}

namespace {

bool extensionIs(const char* extension, const char* pattern)
{
    return extension && strncasecmp(extension, pattern, strlen(pattern)) == 0;
}

VF_Reader* make(VF_ReaderKind kind, const char* name, int32_t mode)
{
    switch (kind) {
    case VF_kindAvi:
        return new (std::nothrow) VF_AviReader(name, mode);
    case VF_kindMovie:
        return new (std::nothrow) VF_MovieReader(name, mode);
    default:
        return new (std::nothrow) VF_YuvFile(name, mode);
    }
}

} // namespace

VF_Reader* VF_Open(const char* name, int32_t mode, int32_t preference)
{
    if (!name)
        return nullptr;
    const char* extension = strrchr(name, '.');
    const bool avi = extensionIs(extension, ".avi");
    VF_ReaderKind kind;
    if (extensionIs(extension, ".yuv") || extensionIs(extension, ".hdr"))
        kind = VF_kindYuv;
    else if (avi && (preference == 0 || preference == 2))
        kind = VF_kindMovie;
    else if (avi && (preference == 1 || preference == 3))
        kind = VF_kindAvi;
    else if (avi)
        return nullptr;
    else
        kind = VF_kindMovie;
    VF_Reader* reader = make(kind, name, mode);
    if (reader && avi && !reader->isOpen() && reader->error() != 0 && (preference == 2 || preference == 3)) {
        delete reader;
        reader = make(preference == 2 ? VF_kindAvi : VF_kindMovie, name, mode);
    }
    return reader;
}
