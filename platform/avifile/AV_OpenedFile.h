/* A file opened and probed by libavformat as the readers open one, closed
 * with the object. */
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

struct AV_OpenedFile
{
    /* As the readers bound FFmpeg's allocations: a damaged header fails
     * instead of asking for gigabytes. */
    static constexpr size_t kMaxAllocation = 256u << 20;

    AVFormatContext* format = nullptr;
    int opened = -1; /* avformat_open_input's answer */
    int probed = -1; /* avformat_find_stream_info's; -1 when not opened */

    explicit AV_OpenedFile(const char* path)
    {
        av_max_alloc(kMaxAllocation);
        opened = avformat_open_input(&format, path, nullptr, nullptr);
        if (opened < 0)
            format = nullptr;
        else
            probed = avformat_find_stream_info(format, nullptr);
    }
    ~AV_OpenedFile()
    {
        if (format)
            avformat_close_input(&format);
    }
    AV_OpenedFile(const AV_OpenedFile&) = delete;
    AV_OpenedFile& operator=(const AV_OpenedFile&) = delete;

    /* Opened and its streams found. */
    bool usable() const { return opened >= 0 && probed >= 0; }
};
