/* The transforms' constructors, registered by transformType. */
#include "TX_Registration.h"

#include "FK_ComponentRegistry.h"
#include "TX_AudioTransforms.h"
#include "TX_SampleQueue.h"
#include "TX_TimestampCleaners.h"

void TX_RegisterTransforms()
{
    FK_RegisterTransform("videoTimestampCleaner", &TX_VideoTimestampCleaner::create);
    FK_RegisterTransform("audioTimestampCleaner", &TX_AudioTimestampCleaner::create);
    FK_RegisterTransform("timeStampShifter", &TX_TimeStampShifter::create);
    FK_RegisterTransform("convertAudioFilter", &TX_ConvertAudioFilter::create);
    FK_RegisterTransform("sampleRateConverter", &TX_SampleRateConverter::create);
    FK_RegisterTransform("audioFilter", &TX_AudioFilter::create);
    FK_RegisterTransform("sampleQueue", &TX_SampleQueue::create);
}
