/* Recording filters registered in the component factory in place of the
 * encoders and, on request, of any other transform.
 *
 * An encoder fake ("mpeg4VideoEncoder", "H264VideoEncoder", "audioEncoder")
 * hands out a stream media type, emits one coded sample per input sample
 * (flag 1 on video; none in a first pass), publishes "timestamp" through its statistics target
 * and, on video, answers the preview interface. Any other fake passes its
 * samples on unchanged. Each filter records the bag it was made from, the
 * format it was given and the samples it received; a transform type can be
 * scripted to refuse its format. The registry is process-wide and an
 * engine's construction registers the real filters again, so a test
 * installs the fakes after creating its engine. */
#ifndef QN_FAKEFILTERS_H
#define QN_FAKEFILTERS_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IFK_Properties.h"

struct QN_FakeSampleRecord
{
    int64_t timeMs;      /* sample time in milliseconds of the input time scale */
    uint32_t size;
    bool endOfStream;
};

struct QN_FakeFilterRecord
{
    QN_FakeFilterRecord() = default;
    QN_FakeFilterRecord(const QN_FakeFilterRecord&) = delete;
    QN_FakeFilterRecord& operator=(const QN_FakeFilterRecord&) = delete;
    ~QN_FakeFilterRecord();

    std::string transformType;
    /* A copy of the construction bag (null when the factory gave none). */
    IFK_Properties* bag = nullptr;
    /* The last format given to TransformFormat. */
    int32_t formatKind = 0;
    int32_t width = 0, height = 0, pixelFormat = 0;
    double frameRate = 0;
    int32_t sampleRate = 0, channels = 0, sampleFormat = 0;
    uint32_t timeScale = 0;
    int32_t formats = 0;
    /* Position of this filter's first sample among all fakes' first samples
     * (-1 before one arrived): along one synchronous chain, the chain order. */
    int32_t firstSampleOrder = -1;
    /* Audio sample frames received (bytes over channels and sample width). */
    int64_t audioFrames = 0;
    int32_t starts = 0;
    std::vector<int32_t> startPasses;
    int32_t outputs = 0;
    std::vector<QN_FakeSampleRecord> samples;
    mutable std::mutex lock; /* guards every field above once the filter runs */

    /* Samples other than the end of stream. */
    size_t mediaSamples() const;
};

/* Registers the fakes for the three encoder types. */
void QN_FakeEncodersInstall();
/* Registers the pass-through fake under one more transform type. */
void QN_FakeTransformInstall(const char* transformType);
/* The real encoders and transforms again. */
void QN_FakeFiltersUninstall();
/* Forgets the records and the scripted refusals. */
void QN_FakeFiltersReset();
/* TransformFormat of filters of this type answers the error (0 = accept). */
void QN_FakeFiltersRefuseFormat(const char* transformType, OS_Error error);
/* The encoders' statistics give this media time (seconds) in place of
 * their samples' until the next reset: times no real input reaches. */
void QN_FakeEncodersReportTime(double seconds);
/* Every filter made since the last reset, in order of construction. */
std::vector<std::shared_ptr<QN_FakeFilterRecord>> QN_FakeFilterRecords();
/* The records of one transform type. */
std::vector<std::shared_ptr<QN_FakeFilterRecord>> QN_FakeFilterRecords(const char* transformType);
/* Fake filters alive now. */
int32_t QN_FakeFiltersLive();

#endif /* QN_FAKEFILTERS_H */
