/* The partner-SDK job wrapper shared by the BexaMedia output session and the
 * BexaMedia encoder filters (through the bag pointer "bexaEncoderHook"), and
 * the table of the partner's audio flavours. */
#ifndef QN_BEXAMEDIASINKENCODER_H
#define QN_BEXAMEDIASINKENCODER_H

#include <stdint.h>

#include "IFK_ComponentFactory.h"
#include "IFK_Properties.h"

/* Results of the SDK calls travel as HRESULT-style codes (negative is a
 * failure), cast to OS_Error. */
#define QN_BEXA_E_FAIL ((OS_Error)0x80004005u)
#define QN_BEXA_E_INVALIDARG ((OS_Error)0x80070057u)
#define QN_BEXA_E_OUTOFMEMORY ((OS_Error)0x8007000Eu)
#define QN_BEXA_E_POINTER ((OS_Error)0x80004003u)
#define QN_BEXA_E_JOB_ENDED ((OS_Error)0x8004006Du)
#define QN_BEXA_E_NO_VIDEO ((OS_Error)0x80040009u)
/* True for an SDK failure code. */
inline bool QN_BexaFailed(OS_Error r)
{
    return static_cast<int32_t>(r) < 0;
}

/* The flavour used when an audience's audio settings name none. */
#define QN_BEXA_DEFAULT_AUDIO_FLAVOUR "BXMA20"

/* The partner audio flavour of the identifier (compared ignoring case):
 * codec name, flavour number, voice flag, bit rate (bit/s), sample rate (Hz).
 * 0 with the outputs filled; 0 with the outputs untouched for a null
 * identifier; 1000 for an identifier not in the table. */
OS_Error QN_GetBexaAudioFlavour(const char* flavourId, const char** codecName, int32_t* flavourNumber,
                                int32_t* voiceFlag, int32_t* bitRate, int32_t* sampleRate);

/* One partner-SDK encoding job. Operations in slot order after the three
 * common ones. */
class IQN_BexaMediaSinkEncoder : public IFK_Unknown
{
public:
    /* Loads the SDK and builds the job; does nothing (0) once initialised.
     * 0 or an SDK failure (E_FAIL for a missing library or entry point). */
    virtual OS_Error initialize(int32_t live) = 0;
    /* created = 1 for the first call, then 0. */
    virtual OS_Error createAudioInput(int32_t sampleRate, int32_t channels, int32_t* created) = 0;
    virtual OS_Error createVideoInput(int32_t width, int32_t height, int32_t rowStride, int32_t bufferHeight,
                                      double frameRate, int32_t* created) = 0;
    /* Kept for the slot order; nothing calls it. */
    virtual OS_Error setFileDestinationDefault() = 0;
    virtual OS_Error setFileDestination(IFK_Properties* properties) = 0;
    /* Returns 0 whatever the SDK answered. */
    virtual OS_Error setServerDestination(IFK_Properties* properties) = 0;
    virtual OS_Error setClipInfo(IFK_Properties* properties) = 0;
    /* 0 once the SDK reported the start, else E_FAIL. */
    virtual OS_Error startEncoding() = 0;
    /* time in milliseconds; count float values on the 16-bit scale. */
    virtual OS_Error pushAudioSample(int64_t time, const float* values, uint32_t count) = 0;
    /* The picture: planar 4:2:0 with the row stride and buffer height given
     * to createVideoInput; size its bytes. */
    virtual OS_Error pushVideoSample(int64_t time, const uint8_t* picture, uint32_t size) = 0;
    virtual OS_Error beginSecondPass() = 0;
    virtual OS_Error stopEncoding() = 0;
    /* Tears the job down and unloads the SDK. */
    virtual OS_Error release() = 0;
    virtual OS_Error dumpStatistics() = 0;
    virtual int32_t isTwoPass() = 0;
    virtual int32_t hasDestination() = 0;
    /* 1 after a failed start or a refused sample. */
    virtual int32_t hasError() = 0;

protected:
    ~IQN_BexaMediaSinkEncoder() = default;
};

/* The factory's constructor of class id CLSID_QN_BexaMediaSinkEncoder. */
IFK_Unknown* QN_CreateBexaMediaSinkEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                           OS_Error* result);

#endif /* QN_BEXAMEDIASINKENCODER_H */
