/* What every encoder filter shares: one reference count over the filter,
 * preview (video only) and statistics interfaces; the pass modes; media
 * time and statistics announcements; 90 kHz output times and the widening
 * of the codecs' 32-bit times; end of stream; the statistics report. */
#ifndef ENC_ENCODERFILTER_H
#define ENC_ENCODERFILTER_H

#include <atomic>

#include "IFK_ComponentFactory.h"
#include "IFK_EncoderStatistics.h"
#include "IFK_Filter.h"
#include "enc_decoder_config.h"

/* Result codes of the encoder filters, named after their use here. */
#define ENC_ERR_CODEC OS_ERR_INTERNAL           /* a codec-library call failed */
#define ENC_ERR_MEMORY OS_ERR_OUT_OF_MEMORY
#define ENC_ERR_NOT_BOUND OS_ERR_LIBRARY        /* H.264 library not bound */
#define ENC_ERR_WIDTH ((OS_Error)0xF0004)
#define ENC_ERR_HEIGHT ((OS_Error)0xF0005)
#define ENC_ERR_PARAMETER FK_ERR_FORMAT_NOT_ACCEPTED /* 0xF0006 */
#define ENC_ERR_PIXEL_FORMAT FK_ERR_PIXEL_FORMAT     /* 0xF0008 */
#define ENC_ERR_FRAME_RATE ((OS_Error)0xF0010)
#define ENC_ERR_NOT_FLOAT FK_ERR_SAMPLE_FORMAT       /* 0xF0017 */
#define ENC_ERR_CONSTANT_QUALITY ((OS_Error)0xF0007)
#define ENC_ERR_NOT_SET ((OS_Error)0xF001D)      /* complexity or video mode */

class ENC_EncoderFilter : public IFK_Filter, public IFK_PreviewSource, public IFK_EncoderStatistics
{
public:
    /* IUnknown, the filter id and the graph element id give the filter;
     * the preview id only on video filters. */
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;

    /* Resets the times, announces, stores the mode, then opens a codec
     * (0, 1), switches the pass (2) or refuses (video: 1000). */
    OS_Error Start(int32_t passMode) override;
    /* Closes the codec unless the first pass ran; announces. 0. */
    OS_Error Stop() override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error SetOutput(IFK_SampleReceiver* receiver) override;

    OS_Error GetPreviewFormat(IFK_MediaType** format) override;
    OS_Error SetPreviewOutput(IFK_SampleReceiver* receiver) override;

    OS_Error SetStatisticsTarget(IFK_StatisticsTarget* target) override;
    /* Video or audio entries, by the filter's kind. */
    OS_Error GetStatistics(IFK_Properties* statistics) override;

    ~ENC_EncoderFilter() override;

    /* Widens a codec's 32-bit time against a 64-bit reference in the same
     * time scale; an overflow of the high word is asserted and wraps. */
    static int64_t widenTimestamp(uint32_t codecTime, int64_t reference);
    /* t x 90000 / scale in 64-bit integers (0 for a zero scale). */
    static int64_t to90kHz(int64_t t, int64_t scale);

    /* Test access to the state the frame keeps. */
    int32_t passMode() const { return m_passMode; }
    double mediaTime() const { return m_mediaTime; }

protected:
    /* Keeps the bag, asks the factory for its interface and creates the
     * given number of media samples; failures land in *result. */
    ENC_EncoderFilter(IFK_ComponentFactory* factory, IFK_Properties* properties, bool video, int sampleCount,
                      OS_Error* result);

    /* Codec hooks of Start and Stop. */
    virtual OS_Error openCodec(int32_t passMode) = 0;
    virtual OS_Error beginSecondPass() = 0;
    virtual void closeCodec() = 0;
    /* The audio filter's statistics: frame length and bit rate. */
    virtual int32_t audioFrameLength() { return 0; }
    virtual int32_t audioBitRate() { return 0; }
    virtual int32_t audioSampleRate() { return 0; }

    /* The media time from the sample; announces statistics when it moved
     * more than 0.1 s forward or went back (never for end of stream). */
    void updateMediaTime(IFK_MediaSample* sample);
    void announce();
    /* The output format from m_config: time scale, stream type, OTI,
     * buffer size, bit rates, decoder info. 0, 1001 or the factory's error. */
    OS_Error buildOutputFormat(uint32_t timeScale, IFK_StreamMediaType** out);
    /* Hands one coded unit downstream in m_outputSample (flags 8, 1 when
     * sync, attribute 1 when given). 0 without a receiver. */
    OS_Error emitUnit(void* data, uint32_t size, int64_t time, bool sync, int32_t ctsOffset);
    /* Video end of stream: empty samples to output (time = input time in
     * 90 kHz) and preview, flags 8 | 4, except in the first pass. */
    OS_Error emitVideoEndOfStream(IFK_MediaSample* input);
    /* Counts one encoded picture and its PSNR for the statistics. */
    void countPicture(double psnr);
    /* A fresh TransformFormat: the highest and lowest rates start again. */
    void resetRates();
    /* Releases the output format and the preview format. */
    void releaseFormats();

    /* What the video filters share. */
    /* TransformFormat's reading of a video input: its time scale and frame
     * rate kept, then derive on it (noProperties without a bag). */
    template <class Derive>
    OS_Error readVideoInput(IFK_MediaType* input, OS_Error noProperties, Derive derive)
    {
        void* q = nullptr;
        OS_Error err = input->QueryInterface(IID_IFK_VideoMediaType, &q);
        if (err != 0)
            return err;
        IFK_VideoMediaType* video = static_cast<IFK_VideoMediaType*>(q);
        m_inputTimeScale = video->getTimeScale();
        m_inputFrameRate = video->getFrameRate();
        err = m_properties ? derive(video) : noProperties;
        video->Release();
        return err;
    }
    /* The picture layout a video codec accepts: the buffer width a multiple
     * of strideAlign, the visible size even where evenPicture, and the
     * 32-pixel minimum on the buffer or on the visible picture. */
    struct PictureRules {
        int32_t strideAlign;
        bool evenPicture;
        bool minimumOnBuffer;
    };
    /* Checks an I420 input's layout against the rules and keeps it in
     * m_width..m_bufferHeight; *frameRate is the input's rate. The first
     * fault's error (pixel format, width, height, frame rate). */
    OS_Error readPictureLayout(IFK_VideoMediaType* video, const PictureRules& rules, double* frameRate);
    /* TransformFormat's opening for a video input: the codec closed, the
     * input read and derived, then the encoder opened. */
    template <class Derive, class Open>
    OS_Error openForVideoInput(IFK_MediaType* input, OS_Error noProperties, Derive derive, Open open)
    {
        closeCodec();
        const OS_Error err = readVideoInput(input, noProperties, derive);
        return err != 0 ? err : open();
    }
    /* The output format's picture fields and the I420 preview format of a
     * stride × planeHeight buffer at 90 kHz. */
    OS_Error describePictures(IFK_StreamMediaType* format, int32_t width, int32_t height, int32_t stride,
                              int32_t planeHeight);
    /* The end of TransformFormat: the codec closed; on success the format
     * becomes the output format (a reference to the caller), else it is
     * released and err returned. */
    OS_Error completeTransformFormat(OS_Error err, IFK_StreamMediaType* format, IFK_MediaType** output);
    /* One coded picture's unit downstream: codec times widened against the
     * reference and taken from scale to 90 kHz. */
    OS_Error emitCodedUnit(void* data, uint32_t size, uint32_t decodingTime, uint32_t compositionTime,
                           int64_t reference, int64_t scale, bool sync);
    /* The front of a video ProcessSample: true for a picture to code;
     * otherwise *result is the call's result (a null sample, or the end of
     * stream handed on). */
    bool acceptVideoSample(IFK_MediaSample* sample, OS_Error* result);
    /* A reconstructed picture lent to the preview receiver at time. */
    OS_Error sendPreviewPicture(void* data, int64_t time);

    IFK_ComponentFactory* m_factory = nullptr;
    IFK_Properties* m_properties = nullptr;
    IFK_SampleReceiver* m_receiver = nullptr;
    IFK_SampleReceiver* m_previewReceiver = nullptr;
    IFK_StatisticsTarget* m_statisticsTarget = nullptr;
    IFK_MediaSample* m_outputSample = nullptr;
    IFK_MediaSample* m_previewSample = nullptr;
    IFK_StreamMediaType* m_outputFormat = nullptr;
    IFK_VideoMediaType* m_previewFormat = nullptr;
    uint32_t m_previewSize = 0;
    /* The video filters' picture: visible size and buffer size. */
    int32_t m_width = 0, m_height = 0, m_bufferWidth = 0, m_bufferHeight = 0;

    bool m_video;
    int32_t m_passMode = 0;
    uint32_t m_inputTimeScale = 0;
    double m_inputFrameRate = 0.0;
    ENC_DecoderConfigInfo m_config{};

    /* Statistics. */
    double m_mediaTime = 0.0;
    double m_reportTime = 0.0;
    double m_elapsed = 0.0;
    int32_t m_pictures = 0;
    double m_rate = 0.0;
    double m_maxRate = 0.0;
    double m_minRate = 0.0;
    bool m_minRateSet = false;
    double m_psnrSum = 0.0;
    int32_t m_psnrCount = 0;
    /* Pictures given to the codec in the pass that writes the stream, and
     * those of them it left out (its rate control found no room). */
    int64_t m_givenPictures = 0;
    int64_t m_droppedPictures = 0;

private:
    std::atomic<int32_t> m_refCount{0};
};

/* What every encoder filter's create() answers for a freshly made filter:
 * itself, or null with ENC_ERR_MEMORY when it could not be made. */
IFK_Unknown* ENC_CreatedFilter(ENC_EncoderFilter* filter, OS_Error* result);

/* Writes "filterName" and, when given, "filterDescription"; the first
 * failure is the answer. */
OS_Error ENC_SetFilterInfo(IFK_Properties* info, const char* name, const char* description);

#endif /* ENC_ENCODERFILTER_H */
