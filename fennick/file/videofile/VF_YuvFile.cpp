/* Raw planar YUV 4:2:0 files with their ".hdr" text header. */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

#include "VF_Readers.h"

namespace {

/* Sizes from a header are bounded before anything is sized from them. */
constexpr int64_t kMaxDimension = 16384;

} // namespace

VF_YuvFile::VF_YuvFile(const char* name, int32_t mode)
{
    m_mode = mode;
    const std::string given = name ? name : "";
    const size_t dot = given.rfind('.');
    if (dot == std::string::npos) {
        printf(" unable to read extension ");
        m_error = 1;
        return;
    }
    m_dataName = given.substr(0, dot + 1) + "yuv";
    m_headerName = given.substr(0, dot + 1) + "hdr";
    if (mode == VF_modeWrite) {
        m_height = 288;
        m_width = 720;
        m_frameCount = 1;
        m_rate = 1000;
        m_scale = 40;
        m_file = fopen(m_dataName.c_str(), "w+b");
        if (!m_file) {
            printf("Impossible to open %s in w moode ", m_dataName.c_str());
            m_error = 1;
            return;
        }
        m_frameSize = static_cast<int64_t>(m_width) * m_height * 3 / 2;
        m_open = true;
        return;
    }
    if (mode != VF_modeRead && mode != VF_modeUpdate) {
        printf(" IO Mode not allowed ");
        m_error = 1;
        return;
    }
    if (!readHeader()) {
        m_error = 1;
        return;
    }
    m_file = fopen(m_dataName.c_str(), mode == VF_modeRead ? "rb" : "r+b");
    if (!m_file) {
        printf("ERROR%s !!File not found ", m_dataName.c_str());
        m_error = 1;
        return;
    }
    m_open = true;
}

VF_YuvFile::~VF_YuvFile()
{
    if (m_mode == VF_modeWrite && m_open)
        writeHeader();
    if (m_file)
        fclose(m_file);
}

bool VF_YuvFile::readHeader()
{
    FILE* f = fopen(m_headerName.c_str(), "rb");
    if (!f)
        return false;
    std::vector<std::string> values;
    char line[4096];
    while (fgets(line, sizeof(line), f)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty() || text[0] == '%')
            continue;
        std::istringstream words(text);
        std::string w;
        while (words >> w)
            values.push_back(w);
    }
    fclose(f);
    if (values.size() < 5)
        return false;
    if (values[0] != "YUV420")
        printf("Bad Hdr Header file");
    char* end = nullptr;
    const long long height = strtoll(values[1].c_str(), &end, 10);
    const long long width = strtoll(values[2].c_str(), &end, 10);
    const long long count = strtoll(values[4].c_str(), &end, 10);
    if (height <= 0 || width <= 0 || height > kMaxDimension || width > kMaxDimension || count < 0)
        return false;
    m_height = static_cast<int32_t>(height);
    m_width = static_cast<int32_t>(width);
    m_frameCount = count;
    if (values.size() > 5) {
        m_rate = strtod(values[5].c_str(), &end);
        m_scale = 1.0;
    } else {
        m_rate = 1000;
        m_scale = 40;
    }
    m_frameSize = static_cast<int64_t>(m_width) * m_height * 3 / 2;
    m_frame.assign(static_cast<size_t>(m_frameSize), 0);
    return true;
}

void VF_YuvFile::writeHeader()
{
    if (m_headerName.empty())
        return;
    FILE* f = fopen(m_headerName.c_str(), "w");
    if (!f)
        return;
    fprintf(f, "%% Color Format\nYUV420\n%% Image Size (NbRows,NbCols)\n%d %d\n%% Number of Fields per Image\n1\n"
               "%% Number of Image\n%" PRId64 "\n%% Frame Frequency in Hz\n%f\n",
            m_height, m_width, m_frameCount, m_scale != 0 ? m_rate / m_scale : 0.0);
    fclose(f);
}

int32_t VF_YuvFile::readFrameYuv(uint8_t** buffer, int64_t* capacity, int64_t index)
{
    if (m_mode == VF_modeWrite) {
        printf("bad initialization");
        return -1;
    }
    if (!m_file || index < 0 || !VF_EnsureBuffer(buffer, capacity, m_frameSize))
        return -1;
    if (fseeko(m_file, static_cast<off_t>(index * m_frameSize), SEEK_SET) != 0)
        return -1;
    return fread(*buffer, 1, static_cast<size_t>(m_frameSize), m_file) == static_cast<size_t>(m_frameSize) ? 0 : -1;
}

int64_t VF_YuvFile::readNext(uint8_t** buffer, int64_t* capacity)
{
    if (m_mode == VF_modeWrite) {
        printf("bad initialization");
        return m_nextIndex;
    }
    if (m_file && m_nextIndex < m_frameCount && VF_EnsureBuffer(buffer, capacity, m_frameSize) &&
        fread(*buffer, 1, static_cast<size_t>(m_frameSize), m_file) == static_cast<size_t>(m_frameSize))
        m_nextIndex++;
    return m_nextIndex;
}

void VF_YuvFile::setOutputSize(int32_t height, int32_t width)
{
    if (m_mode == VF_modeRead) {
        printf("BInitToYUV420 not alowwed for not Output type mode");
        return;
    }
    if (height <= 0 || width <= 0 || height > kMaxDimension || width > kMaxDimension)
        return;
    m_height = height;
    m_width = width;
    m_frameSize = static_cast<int64_t>(width) * height * 3 / 2;
}
