/* What every importer shares: its count, its file name, the counted open
 * and the way frame samples give frames back. */
#include "FI_Importer.h"

#include <cstdlib>
#include <cstring>

FI_Importer::FI_Importer() = default;

FI_Importer::~FI_Importer()
{
    free(m_fileName);
}

int32_t FI_Importer::release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

void FI_Importer::freeFormat(FI_FormatRequest* request)
{
    if (!request)
        return;
    free(request->format);
    request->format = nullptr;
}

bool FI_Importer::setFileName(const char* name)
{
    free(m_fileName);
    m_fileName = nullptr;
    if (!name)
        return true;
    m_fileName = strdup(name);
    return m_fileName != nullptr;
}

OS_Error FI_Importer::countedOpen(const char* fileName)
{
    if (m_openCount > 0) {
        m_openCount++;
        return m_openResult;
    }
    closeFile();
    if (!fileName) {
        m_openResult = FI_NOT_OPENED;
        return m_openResult;
    }
    if (!setFileName(fileName)) {
        m_openResult = FI_OUT_OF_MEMORY;
        return m_openResult;
    }
    m_openResult = openFile(fileName);
    if (m_openResult == 0)
        m_openCount++;
    return m_openResult;
}

OS_Error FI_Importer::countedClose()
{
    m_openCount--;
    if (m_openCount <= 0) {
        m_openCount = 0;
        closeFile();
    }
    return 0;
}

OS_Error FI_Importer::openFile(const char*)
{
    return FI_NOT_OPENED;
}

void FI_Importer::closeFile() {}

void FI_Importer::writeInfoText(char16_t* text, int32_t capacity, const char* ascii)
{
    if (!text || capacity <= 0)
        return;
    int32_t i = 0;
    for (; ascii && ascii[i] != '\0' && i < capacity - 1; ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(ascii[i]));
    text[i] = 0;
}

void FI_Importer::FramePoolLink::returnFrame(QN_Frame* frame, bool video)
{
    if (video) {
        if (FI_VideoTrack* track = m_importer->getVideoTrack()) {
            track->releaseFrame(frame);
            return;
        }
    } else if (FI_AudioTrack* track = m_importer->getAudioTrack()) {
        track->releaseFrame(frame);
        return;
    }
    frame->release();
}
