/* How a device's packets become the buffers its capture pin delivers:
 * RGB24 (rows padded to 4 bytes), RGB32 and YUY2 bottom-up; I420 and UYVY
 * top-down; compressed camera formats decoded to I420; audio and DV frames
 * as they come. */
#pragma once

#include "DS_Capture.h"

#include <vector>

struct AVCodecParameters;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace ds {

/* The subtype a device's stream is delivered as. */
GUID DS_DeliveredSubtype(const AVCodecParameters* par);

class DS_LayoutWriter {
public:
    DS_LayoutWriter(const AM_MEDIA_TYPE& type, const AVCodecParameters* par);
    ~DS_LayoutWriter();
    /* Appends the buffers made from the packet (new references). */
    void write(AVPacket* pkt, std::vector<DS_MediaSample*>& out);

private:
    DS_MediaSample* fromFrame(const AVFrame* f);

    bool m_video;
    bool m_passThrough; /* audio, DV */
    GUID m_subtype{};
    int m_width = 0, m_height = 0;
    int m_srcFormat = -1; /* raw pixel format, -1 when compressed */
    AVCodecContext* m_decoder = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
};

} // namespace ds
