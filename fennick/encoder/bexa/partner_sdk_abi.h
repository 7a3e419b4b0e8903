/* Object interface of the partner's encoding SDK as this program drives it:
 * the main library "Qz/tools/qzsession" and the log library "Qz/tools/log",
 * loaded at run time from the program's folder.
 *
 * Every SDK object (and every object the program hands to the SDK) is a
 * record whose first member points to its operations; slots 0 to 2 of every
 * table are query, add-reference and release. Each call passes the object
 * itself first. Results are HRESULT-style 32-bit codes: negative is a
 * failure, 0 (and 1, "false") success. Pointers are native. */
#ifndef PARTNER_SDK_ABI_H
#define PARTNER_SDK_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PSDK_Result;

#define PSDK_S_OK ((PSDK_Result)0)
#define PSDK_S_FALSE ((PSDK_Result)1)
#define PSDK_E_FAIL ((PSDK_Result)0x80004005u)
#define PSDK_E_NOINTERFACE ((PSDK_Result)0x80004002u)
#define PSDK_E_POINTER ((PSDK_Result)0x80004003u)
#define PSDK_E_OUTOFMEMORY ((PSDK_Result)0x8007000Eu)
#define PSDK_E_INVALIDARG ((PSDK_Result)0x80070057u)
/* A sample offered after the job ended. */
#define PSDK_E_JOB_ENDED ((PSDK_Result)0x8004006Du)
/* A preview point whose input shows no video. */
#define PSDK_E_NO_VIDEO ((PSDK_Result)0x80040009u)
#define PSDK_FAILED(r) ((PSDK_Result)(r) < 0)

/* 16-byte interface identifier, fields in native byte order. */
typedef struct PSDK_Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} PSDK_Guid;

/* The three operations every table starts with. */
#define PSDK_UNKNOWN_OPS                                                   \
    PSDK_Result (*queryInterface)(void* self, const PSDK_Guid* iid, void** out); \
    uint32_t (*addRef)(void* self);                                        \
    uint32_t (*release)(void* self)

typedef struct PSDK_UnknownOps {
    PSDK_UNKNOWN_OPS;
} PSDK_UnknownOps;

/* Any object: only its table's first three slots are known. */
typedef struct PSDK_Object {
    const PSDK_UnknownOps* ops;
} PSDK_Object;

/* Event codes of the job's event source. */
#define PSDK_EVENT_STARTED 0
#define PSDK_EVENT_FINISHED 1
#define PSDK_EVENT_SECOND_PASS 4
#define PSDK_EVENT_PROGRESS 6
#define PSDK_EVENT_DESTINATION_ERROR 123

/* Log code of the messages the program captures as the job's error text. */
#define PSDK_LOGCODE_ERROR 65280

/* Pin formats: audio 16-bit interleaved samples, video planar 4:2:0. */
#define PSDK_AUDIO_FORMAT_PCM16 1032
#define PSDK_VIDEO_FORMAT_I420 24
#define PSDK_CHANNELS_MONO 1
#define PSDK_CHANNELS_STEREO 6

/* Preview positions. */
#define PSDK_PREVIEW_INPUT 0
#define PSDK_PREVIEW_PREFILTERED 100
#define PSDK_PREVIEW_ENCODED 200

/* Object kinds the job factory makes (createObject). */
enum PSDK_Kind {
    PSDK_KIND_JOB = 1,
    PSDK_KIND_MEDIA_SINK_INPUT = 2,
    PSDK_KIND_DESTINATION = 3,
    PSDK_KIND_AUDIENCE = 4,
    PSDK_KIND_STREAM = 5,
    PSDK_KIND_LOG_SINK = 6,
    PSDK_KIND_SAMPLE_ALLOCATOR = 7,
    PSDK_KIND_INPUT_SETTINGS = 8,
    PSDK_KIND_SETTINGS = 9
};

/* Property bag: typed values under text keys. Getters return 0 when the
 * value was read, a failure when the key is missing or of another type. */
typedef struct PSDK_BagOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*setText)(void* self, const char* key, const char* value);
    PSDK_Result (*setInt)(void* self, const char* key, int32_t value);
    PSDK_Result (*setUInt)(void* self, const char* key, uint32_t value);
    PSDK_Result (*setInt64)(void* self, const char* key, int64_t value);
    PSDK_Result (*setBool)(void* self, const char* key, int32_t value);
    PSDK_Result (*setDouble)(void* self, const char* key, double value);
    /* Copies the text, cut to size - 1 bytes. */
    PSDK_Result (*getText)(void* self, const char* key, char* buffer, uint32_t size);
    PSDK_Result (*getInt)(void* self, const char* key, int32_t* value);
    PSDK_Result (*getUInt)(void* self, const char* key, uint32_t* value);
    PSDK_Result (*getInt64)(void* self, const char* key, int64_t* value);
    PSDK_Result (*getBool)(void* self, const char* key, int32_t* value);
    PSDK_Result (*getDouble)(void* self, const char* key, double* value);
} PSDK_BagOps;
typedef struct PSDK_Bag {
    const PSDK_BagOps* ops;
} PSDK_Bag;

/* The value of an event: none, an integer, a text or an object. */
enum PSDK_ValueKind { PSDK_VALUE_NONE = 0, PSDK_VALUE_INT = 1, PSDK_VALUE_TEXT = 2, PSDK_VALUE_OBJECT = 3 };
typedef struct PSDK_EventValue {
    int32_t kind;
    int32_t integer;
    const char* text;
    PSDK_Object* object;
} PSDK_EventValue;

/* Receiver of the job's events, made by the program. value may be null. */
typedef struct PSDK_EventReceiverOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*onEvent)(void* self, int32_t code, const PSDK_EventValue* value);
    PSDK_Result (*onData)(void* self, const uint8_t* data, uint32_t size);
} PSDK_EventReceiverOps;
typedef struct PSDK_EventReceiver {
    const PSDK_EventReceiverOps* ops;
} PSDK_EventReceiver;

typedef struct PSDK_EventSourceOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*advise)(void* self, PSDK_EventReceiver* receiver);
    PSDK_Result (*unadvise)(void* self, PSDK_EventReceiver* receiver);
} PSDK_EventSourceOps;
typedef struct PSDK_EventSource {
    const PSDK_EventSourceOps* ops;
} PSDK_EventSource;

/* A media sample of the SDK, made by the sample allocator. Times are in
 * milliseconds. */
typedef struct PSDK_SampleOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*getBuffer)(void* self, uint8_t** data, uint32_t* size);
    PSDK_Result (*setTime)(void* self, int64_t start, int64_t stop);
    PSDK_Result (*getTime)(void* self, int64_t* start, int64_t* stop);
    PSDK_Result (*setEndOfStream)(void* self, int32_t flag);
} PSDK_SampleOps;
typedef struct PSDK_Sample {
    const PSDK_SampleOps* ops;
} PSDK_Sample;

typedef struct PSDK_SampleAllocatorOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*getSample)(void* self, uint32_t size, PSDK_Sample** sample);
} PSDK_SampleAllocatorOps;
typedef struct PSDK_SampleAllocator {
    const PSDK_SampleAllocatorOps* ops;
} PSDK_SampleAllocator;

/* An input pin of the media-sink input. */
typedef struct PSDK_PinOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*setEnable)(void* self, int32_t on);
    PSDK_Result (*setAudioFormat)(void* self, int32_t sampleRate, int32_t format, int32_t channelCode);
    PSDK_Result (*setVideoFormat)(void* self, int32_t width, int32_t height, int32_t format, double frameRate);
    PSDK_Result (*encodeSample)(void* self, PSDK_Sample* sample);
} PSDK_PinOps;
typedef struct PSDK_Pin {
    const PSDK_PinOps* ops;
} PSDK_Pin;

/* Sink of preview pictures, made by the program. */
typedef struct PSDK_PreviewSinkOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*onFormatChanged)(void* self, PSDK_Bag* format);
    PSDK_Result (*onSample)(void* self, PSDK_Sample* sample);
} PSDK_PreviewSinkOps;
typedef struct PSDK_PreviewSink {
    const PSDK_PreviewSinkOps* ops;
} PSDK_PreviewSink;

/* A place where preview sinks are registered: the media-sink input
 * (positions 0 and 100) and every audience (200). */
typedef struct PSDK_PreviewPointOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*getPreviewDefaults)(void* self, PSDK_Bag* properties);
    PSDK_Result (*registerSink)(void* self, PSDK_PreviewSink* sink, PSDK_Bag* properties);
    PSDK_Result (*unregisterSink)(void* self, PSDK_PreviewSink* sink);
} PSDK_PreviewPointOps;
typedef struct PSDK_PreviewPoint {
    const PSDK_PreviewPointOps* ops;
} PSDK_PreviewPoint;

/* The media-sink input; its preview point through PSDK_IID_PREVIEW_POINT. */
typedef struct PSDK_InputOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*getPin)(void* self, const char* name, PSDK_Pin** pin);
} PSDK_InputOps;
typedef struct PSDK_Input {
    const PSDK_InputOps* ops;
} PSDK_Input;

/* Statistics of a stream, reached from the stream with
 * PSDK_IID_STATISTICS. */
typedef struct PSDK_StatisticsOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*getCurrent)(void* self, PSDK_Bag* values);
    PSDK_Result (*getLifetime)(void* self, PSDK_Bag* values);
} PSDK_StatisticsOps;
typedef struct PSDK_Statistics {
    const PSDK_StatisticsOps* ops;
} PSDK_Statistics;

/* A stream of an audience; its properties hold "pluginType". */
typedef struct PSDK_StreamOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*getProperties)(void* self, PSDK_Bag** properties);
} PSDK_StreamOps;
typedef struct PSDK_Stream {
    const PSDK_StreamOps* ops;
} PSDK_Stream;

/* An audience; its properties hold "name"; its preview point through
 * PSDK_IID_PREVIEW_POINT. */
typedef struct PSDK_AudienceOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*getProperties)(void* self, PSDK_Bag** properties);
    PSDK_Result (*getStreamCount)(void* self, int32_t* count);
    PSDK_Result (*getStream)(void* self, int32_t index, PSDK_Stream** stream);
    PSDK_Result (*addStream)(void* self, PSDK_Stream* stream);
    PSDK_Result (*removeStream)(void* self, PSDK_Stream* stream);
} PSDK_AudienceOps;
typedef struct PSDK_Audience {
    const PSDK_AudienceOps* ops;
} PSDK_Audience;

typedef struct PSDK_AudienceListOps {
    PSDK_UNKNOWN_OPS;
    /* "audioMode", "latencyMode", "maxPacketSize", "videoMode",
     * "disableAudio", "disableVideo". */
    PSDK_Result (*getSettings)(void* self, PSDK_Bag** settings);
    PSDK_Result (*getCount)(void* self, int32_t* count);
    PSDK_Result (*getItem)(void* self, int32_t index, PSDK_Audience** audience);
    PSDK_Result (*add)(void* self, PSDK_Audience* audience);
    PSDK_Result (*remove)(void* self, PSDK_Audience* audience);
} PSDK_AudienceListOps;
typedef struct PSDK_AudienceList {
    const PSDK_AudienceListOps* ops;
} PSDK_AudienceList;

/* A destination (file or server); it answers PSDK_IID_DESTINATION. */
typedef struct PSDK_DestinationOps {
    PSDK_UNKNOWN_OPS;
} PSDK_DestinationOps;
typedef struct PSDK_Destination {
    const PSDK_DestinationOps* ops;
} PSDK_Destination;

typedef struct PSDK_OutputOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*addDestination)(void* self, PSDK_Destination* destination);
    PSDK_Result (*removeDestination)(void* self, PSDK_Destination* destination);
    PSDK_Result (*getAudienceList)(void* self, PSDK_AudienceList** list);
} PSDK_OutputOps;
typedef struct PSDK_Output {
    const PSDK_OutputOps* ops;
} PSDK_Output;

/* Settings objects of a job: the input settings take a second one. */
typedef struct PSDK_SettingsOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*attach)(void* self, PSDK_Object* settings);
} PSDK_SettingsOps;
typedef struct PSDK_Settings {
    const PSDK_SettingsOps* ops;
} PSDK_Settings;

typedef struct PSDK_JobOps {
    PSDK_UNKNOWN_OPS;
    /* null clears the input. */
    PSDK_Result (*setInput)(void* self, PSDK_Input* input);
    PSDK_Result (*setInputSettings)(void* self, PSDK_Settings* settings);
    /* "hasAudio", "hasVideo". */
    PSDK_Result (*getInputProperties)(void* self, PSDK_Bag** properties);
    PSDK_Result (*getClipInfo)(void* self, PSDK_Bag** clip);
    PSDK_Result (*getOutputCount)(void* self, int32_t* count);
    PSDK_Result (*getOutput)(void* self, int32_t index, PSDK_Output** output);
    PSDK_Result (*getEventSource)(void* self, PSDK_EventSource** source);
    PSDK_Result (*setEnableTwoPass)(void* self, int32_t on);
    PSDK_Result (*configure)(void* self, const char* text);
    PSDK_Result (*start)(void* self);
} PSDK_JobOps;
typedef struct PSDK_Job {
    const PSDK_JobOps* ops;
} PSDK_Job;

/* The SDK's own log sink (a file log), switched on with a parameter text. */
typedef struct PSDK_LogSinkOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*setEnabled)(void* self, int32_t on);
    PSDK_Result (*setParameter)(void* self, const char* value);
} PSDK_LogSinkOps;
typedef struct PSDK_LogSink {
    const PSDK_LogSinkOps* ops;
} PSDK_LogSink;

/* Observer of the log system, made by the program. */
typedef struct PSDK_LogObserverOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*onMessage)(void* self, int32_t code, const char* text);
} PSDK_LogObserverOps;
typedef struct PSDK_LogObserver {
    const PSDK_LogObserverOps* ops;
} PSDK_LogObserver;

typedef struct PSDK_LogSystemOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*setLogFolder)(void* self, const char* folder);
    PSDK_Result (*addObserver)(void* self, PSDK_LogObserver* observer);
    PSDK_Result (*removeObserver)(void* self, PSDK_LogObserver* observer);
    /* An XML text: <Filter LOGCODE="n"/> passes messages of code n. */
    PSDK_Result (*setObserverFilter)(void* self, PSDK_LogObserver* observer, const char* filter);
    PSDK_Result (*close)(void* self);
} PSDK_LogSystemOps;
typedef struct PSDK_LogSystem {
    const PSDK_LogSystemOps* ops;
} PSDK_LogSystem;

typedef struct PSDK_JobFactoryOps {
    PSDK_UNKNOWN_OPS;
    PSDK_Result (*createProperties)(void* self, PSDK_Bag** bag);
    /* An object of the kind from the bag (null for kinds that need none). */
    PSDK_Result (*createObject)(void* self, int32_t kind, PSDK_Bag* properties, PSDK_Object** object);
} PSDK_JobFactoryOps;
typedef struct PSDK_JobFactory {
    const PSDK_JobFactoryOps* ops;
} PSDK_JobFactory;

/* Interface ids answered by queryInterface. */
#define PSDK_IID_UNKNOWN {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}
#define PSDK_IID_DESTINATION {0x6B1E0A31, 0x52C4, 0x4E70, {0x9A, 0x1D, 0x30, 0x4C, 0x77, 0x21, 0xB8, 0x05}}
#define PSDK_IID_PREVIEW_POINT {0x6B1E0A32, 0x52C4, 0x4E70, {0x9A, 0x1D, 0x30, 0x4C, 0x77, 0x21, 0xB8, 0x05}}
#define PSDK_IID_PREVIEW_SINK {0x6B1E0A33, 0x52C4, 0x4E70, {0x9A, 0x1D, 0x30, 0x4C, 0x77, 0x21, 0xB8, 0x05}}
#define PSDK_IID_STATISTICS {0x6B1E0A34, 0x52C4, 0x4E70, {0x9A, 0x1D, 0x30, 0x4C, 0x77, 0x21, 0xB8, 0x05}}
#define PSDK_IID_EVENT_RECEIVER {0x6B1E0A35, 0x52C4, 0x4E70, {0x9A, 0x1D, 0x30, 0x4C, 0x77, 0x21, 0xB8, 0x05}}
#define PSDK_IID_LOG_OBSERVER {0x6B1E0A36, 0x52C4, 0x4E70, {0x9A, 0x1D, 0x30, 0x4C, 0x77, 0x21, 0xB8, 0x05}}

/* Entry points of the main library. */
#define PSDK_SET_DLL_ACCESS_PATH "SetDLLAccessPath"
#define PSDK_CREATE_JOB_FACTORY "TQXCreateXBJobFactory"
/* Entry points of the log library. */
#define PSDK_GET_LOG_SYSTEM "TQXGetLogSystemInterface"
#define PSDK_CREATE_LOG_SYSTEM "TQXCreateLogSystem"

/* The block is a run of NUL-terminated "NAME=value" strings ended by an
 * empty one. */
typedef PSDK_Result (*SetDLLAccessPathProc)(const char* environment);
typedef PSDK_Result (*TQXCreateXBJobFactoryProc)(PSDK_JobFactory** factory);
typedef PSDK_Result (*TQXGetLogSystemInterfaceProc)(PSDK_LogSystem** logSystem);
typedef PSDK_Result (*TQXCreateLogSystemProc)(PSDK_LogSystem** logSystem);

#ifdef __cplusplus
static_assert(sizeof(PSDK_Guid) == 16, "PSDK_Guid layout");
#else
_Static_assert(sizeof(PSDK_Guid) == 16, "PSDK_Guid layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* PARTNER_SDK_ABI_H */
