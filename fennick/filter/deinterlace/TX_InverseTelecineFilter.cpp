/* Inverse telecine: the field matcher fed from the input chain. */
#include "TX_InverseTelecineFilter.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "TX_VideoFormat.h"

TX_InverseTelecineFilter::TX_InverseTelecineFilter(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("inverseTelecineFilter"), properties)
{
}

TX_InverseTelecineFilter::~TX_InverseTelecineFilter()
{
    delete m_matcher;
}

OS_Error TX_InverseTelecineFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    IFK_VideoMediaType* video = nullptr;
    OS_Error err = TX_QueryVideo(input, &video);
    if (err != 0)
        return err;
    const double frameRate = video->getFrameRate();
    m_width = video->getWidth();
    m_height = video->getHeight();
    m_pixelFormat = video->getPixelFormat();
    video->Release();
    const int32_t fieldOrder = m_properties ? m_properties->getIntDefault("inverseTelecineFieldOrder", 1) : 1;
    /* The matcher takes only 0 or 1; refused here rather than leaving it
     * unconfigured at Start. */
    if (fieldOrder != 0 && fieldOrder != 1)
        return OS_ERR_BAD_PARAMETER;
    m_fieldOrder = fieldOrder;
    m_bypass = frameRate == 24.0;
    IFK_MediaType* copy = nullptr;
    IFK_VideoMediaType* out = nullptr;
    err = TX_CloneVideo(input, &copy, &out);
    if (err != 0)
        return err;
    out->setFrameRate(24.0);
    out->Release();
    *output = copy;
    return 0;
}

OS_Error TX_InverseTelecineFilter::Start(int32_t)
{
    delete m_matcher;
    m_matcher = new (std::nothrow) TX_FieldMatcher();
    if (!m_matcher)
        return OS_ERR_OUT_OF_MEMORY;
    if (!m_pool)
        printf("Sample allocator is NULL!\n");
    TX_FieldMatcher::Config config;
    config.width = m_width;
    config.height = m_height;
    config.fieldOrder = m_fieldOrder;
    config.pixelFormat = m_pixelFormat;
    config.pool = m_pool;
    return m_matcher->configure(config);
}

OS_Error TX_InverseTelecineFilter::deliverReady()
{
    while (m_matcher->ready()) {
        IFK_MediaSample* frame = nullptr;
        OS_Error err = m_matcher->pop(&frame);
        if (err != 0)
            return err;
        if (!frame)
            break;
        err = m_receiver->Receive(frame);
        frame->Release();
        if (err != 0)
            return err;
    }
    return 0;
}

OS_Error TX_InverseTelecineFilter::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver)
        return 0;
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM) || m_bypass) {
        if (!m_bypass && m_matcher) {
            /* The window and an incomplete cycle are handed out before the
             * stream ends. */
            std::vector<IFK_MediaSample*> rest;
            OS_Error err = m_matcher->flush(&rest);
            for (IFK_MediaSample* f : rest) {
                const OS_Error r = m_receiver->Receive(f);
                if (err == 0)
                    err = r;
                f->Release();
            }
            if (err != 0) {
                m_receiver->Receive(sample);
                return err;
            }
        }
        return m_receiver->Receive(sample);
    }
    if (!m_matcher)
        return 0;
    if (sample->getSize() < m_matcher->frameSize() || !sample->getData())
        return 0;
    if (m_matcher->accepting()) {
        IFK_MediaSample* frame = sample;
        if (sample->testFlags(FK_SAMPLE_LENT)) {
            /* Lent data are copied before the matcher keeps them; without a
             * pool sample for the copy the frame is dropped. */
            frame = nullptr;
            if (!m_pool || m_pool->getSample(sample->getSize(), &frame) != 0 || !frame)
                return 0;
            sample->copyAttributesTo(frame);
            frame->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY, 0);
            frame->setTime(sample->getTime());
            memcpy(frame->getData(), sample->getData(), sample->getSize());
        } else {
            sample->AddRef();
        }
        OS_Error err = m_matcher->push(frame, sample->getTime());
        if (err != 0)
            return err;
    }
    return deliverReady();
}
