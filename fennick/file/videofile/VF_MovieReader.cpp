/* Movies through the movie services. */
#include <cmath>
#include <cstdio>

#include "VF_Readers.h"

VF_MovieReader::VF_MovieReader(const char* name, int32_t mode)
{
    m_mode = mode;
    m_dataName = name ? name : "";
    if (mode != VF_modeRead) {
        printf(" Open in Output mode not allowed");
        m_error = 16;
        return;
    }
    m_error = openRead(name);
    m_open = m_error == 0;
}

VF_MovieReader::~VF_MovieReader()
{
    if (m_movie)
        QT_DisposeMovie(m_movie);
    if (m_file)
        fclose(m_file);
}

int32_t VF_MovieReader::openRead(const char* name)
{
    if (QT_Initialize() != 0)
        return 6;
    const int32_t err = QT_OpenMovie(name, &m_movie);
    if (err == QT_ERR_FILE_NOT_FOUND)
        return 3;
    if (err != 0)
        return 8;
    QT_GetMovieBox(m_movie, &m_width, &m_height);
    QT_GetPixelAspect(m_movie, &m_aspectNum, &m_aspectDen);
    if (const char* warning = QT_GetDisplayWarning(m_movie))
        m_displayWarning = warning;
    if (!QT_HasVisualTrack(m_movie))
        return 1;
    const uint32_t codec = QT_GetVisualCodec(m_movie);
    if (codec == QT_FOURCC('m', 's', 'v', 'c') || codec == QT_FOURCC('M', 'S', 'V', 'C'))
        return 6;
    int64_t t = 0, first = 0, last = 0, count = 0;
    int64_t next = 0;
    bool edge = true;
    while (QT_NextVisualTime(m_movie, t, edge ? 1 : 0, &next) == 0) {
        if (count == 0)
            first = next;
        ++count;
        last = next;
        t = next;
        edge = false;
    }
    if (count == 0)
        return 1;
    m_frameCount = count;
    /* Pictures from the first to the last: a movie whose pictures start
     * late keeps that start apart from the picture rate. */
    m_firstTime = first;
    if (count > 1 && last > first)
        m_frameDuration = static_cast<double>(last - first) / static_cast<double>(count - 1);
    m_startSeconds = QT_GetVisualStart(m_movie);
    /* A file cut short still declares its whole length: the pictures it
     * lost count, so that the importer's duration tells the loss; reading
     * ends at the last picture there is. */
    const int64_t declared = QT_GetDuration(m_movie);
    if (count > 1 && m_frameDuration > 0 && declared > first) {
        const int64_t declaredCount =
            static_cast<int64_t>(std::llround(static_cast<double>(declared - first) / m_frameDuration));
        if (declaredCount > count + 1)
            m_frameCount = declaredCount;
    }
    m_rate = static_cast<double>(QT_GetTimeScale(m_movie));
    m_scale = m_frameDuration;
    m_file = fopen(name, "rb");
    if (!m_file) {
        printf("ERROR: unable to open %s for reading.\n", name);
        printf("ro_name = %s\n", name);
        return 15;
    }
    return 0;
}

int32_t VF_MovieReader::readFrame(uint8_t** data, int64_t* size, int64_t index)
{
    if (!data || !size)
        return -1;
    const int64_t wanted = VF_PaddedRow(m_width) * m_height;
    if (*size != wanted) {
        *size = wanted;
        return 0;
    }
    if (!m_movie || !*data || index < 0) {
        *size = 0;
        return -1;
    }
    const double target = static_cast<double>(m_firstTime) + static_cast<double>(index) * m_frameDuration;
    const int64_t time = static_cast<int64_t>(std::ceil(target - 1e-6));
    if (QT_DrawAt(m_movie, time, *data, VF_PaddedRow(m_width)) != 0) {
        *size = 0;
        return -1;
    }
    return 0;
}

void VF_MovieReader::setOutputSize(int32_t height, int32_t width)
{
    if (m_mode == VF_modeRead) {
        printf("BInit not alowwed for not Output type mode");
        return;
    }
    m_height = height;
    m_width = width;
}
