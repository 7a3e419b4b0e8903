/* The transforms' constructors, registered by transformType. */
#include "TX_Registration.h"

#include <new>

#include "FK_ComponentRegistry.h"
#include "TX_AudioTransforms.h"
#include "TX_BurnlogoFilter.h"
#include "TX_ConvertToRgbFilter.h"
#include "TX_ConvertToYuvFilter.h"
#include "TX_CropFilter.h"
#include "TX_DeinterlaceFilters.h"
#include "TX_FrameRateFilters.h"
#include "TX_InverseTelecineFilter.h"
#include "TX_LevelsFilters.h"
#include "TX_SampleQueue.h"
#include "TX_ScaleFilter.h"
#include "TX_TimecodeBurner.h"
#include "TX_TimestampCleaners.h"

namespace {

template <class T> IFK_Unknown* makeTransform(IFK_ComponentFactory*, IFK_Properties* properties, OS_Error* result)
{
    T* filter = new (std::nothrow) T(properties);
    if (result)
        *result = 0;
    return filter ? static_cast<IFK_Filter*>(filter) : nullptr;
}

} // namespace

void TX_RegisterTransforms()
{
    // Timing, audio and routing transforms.
    FK_RegisterTransform("videoTimestampCleaner", &TX_VideoTimestampCleaner::create);
    FK_RegisterTransform("audioTimestampCleaner", &TX_AudioTimestampCleaner::create);
    FK_RegisterTransform("timeStampShifter", &TX_TimeStampShifter::create);
    FK_RegisterTransform("convertAudioFilter", &TX_ConvertAudioFilter::create);
    FK_RegisterTransform("sampleRateConverter", &TX_SampleRateConverter::create);
    FK_RegisterTransform("audioFilter", &TX_AudioFilter::create);
    FK_RegisterTransform("sampleQueue", &TX_SampleQueue::create);

    // Video transforms.
    FK_RegisterTransform("convertToRgbFilter", makeTransform<TX_ConvertToRgbFilter>);
    FK_RegisterTransform("convertToYuvFilter", makeTransform<TX_ConvertToYuvFilter>);
    FK_RegisterTransform("cropFilter", makeTransform<TX_CropFilter>);
    FK_RegisterTransform("scaleFilter", makeTransform<TX_ScaleFilter>);
    FK_RegisterTransform("deinterlaceFilter", makeTransform<TX_DeinterlaceFilter>);
    FK_RegisterTransform("inverseTelecineFilter", makeTransform<TX_InverseTelecineFilter>);
    FK_RegisterTransform("noiseReductionFilter", makeTransform<TX_NoiseReductionFilter>);
    FK_RegisterTransform("brightnessFilter", makeTransform<TX_BrightnessFilter>);
    FK_RegisterTransform("contrastFilter", makeTransform<TX_ContrastFilter>);
    FK_RegisterTransform("gammaFilter", makeTransform<TX_GammaFilter>);
    FK_RegisterTransform("logoInsertionFilter", makeTransform<TX_BurnlogoFilter>);
    FK_RegisterTransform("timecodeBurner", makeTransform<TX_TimecodeBurner>);
    FK_RegisterTransform("frameRateConverter", makeTransform<TX_FrameRateConverter>);
    FK_RegisterTransform("frameRateDivider", makeTransform<TX_FrameRateDivider>);
    FK_RegisterTransform("timecodeOffsetFilter", makeTransform<TX_TimecodeOffsetFilter>);
}
