/* The transforms' names, descriptions and settings. */
#include "TX_FilterTable.h"

#include <strings.h>

namespace {

#define BAG_INT(key, def, lo, hi) { key, TX_SETTING_INT, TX_FROM_BAG, TX_READ_AT_TRANSFORM_FORMAT, def, nullptr, true, lo, hi }
#define BAG_INT_NORANGE(key, def) { key, TX_SETTING_INT, TX_FROM_BAG, TX_READ_AT_TRANSFORM_FORMAT, def, nullptr, false, 0, 0 }
#define BAG_INT_FROM_INPUT(key, input) { key, TX_SETTING_INT, TX_FROM_BAG, TX_READ_AT_TRANSFORM_FORMAT, nullptr, input, false, 0, 0 }
#define BAG_BOOL(key, def) { key, TX_SETTING_BOOL, TX_FROM_BAG, TX_READ_AT_TRANSFORM_FORMAT, def, nullptr, false, 0, 0 }
#define BAG_POINTER(key) { key, TX_SETTING_POINTER, TX_FROM_BAG, TX_READ_AT_TRANSFORM_FORMAT, nullptr, nullptr, false, 0, 0 }

const TX_FilterSetting kTimestampCleaner[] = {
    { "clockOffset", TX_SETTING_INT, TX_FROM_CONFIGURATION, TX_READ_AT_CONSTRUCTION, "-2000", nullptr, false, 0, 0 },
    BAG_POINTER("timestampCleanerReferenceTime"),
    BAG_POINTER("timestampCleanerClock"),
};
const TX_FilterSetting kAudioFilter[] = {
    BAG_INT("audioGain", "0", -20, 40),
    BAG_INT("audioBalance", "0", -100, 100),
};
const TX_FilterSetting kSampleRateConverter[] = {
    BAG_INT_FROM_INPUT("samplingRate", "the input's sample rate"),
};
const TX_FilterSetting kCrop[] = {
    { "disableIPPCrop", TX_SETTING_BOOL, TX_FROM_CONFIGURATION, TX_READ_AT_CONSTRUCTION, "false", nullptr, false, 0, 0 },
    BAG_INT_FROM_INPUT("croppingWidth", "the input width"),
    BAG_INT_FROM_INPUT("croppingHeight", "the input height"),
    BAG_INT_NORANGE("croppingLeft", "0"),
    BAG_INT_NORANGE("croppingTop", "0"),
};
const TX_FilterSetting kScale[] = {
    { "disableIPPScale", TX_SETTING_BOOL, TX_FROM_CONFIGURATION, TX_READ_AT_CONSTRUCTION, "false", nullptr, false, 0, 0 },
    BAG_INT_FROM_INPUT("resizeWidth", "the input width"),
    BAG_INT_FROM_INPUT("resizeHeight", "the input height"),
    BAG_BOOL("resizeKeepAspectRatio", "false"),
    BAG_INT_NORANGE("resizeSizeMultiple", "2"),
    { "resizeFrameSizes", TX_SETTING_STRING, TX_FROM_BAG, TX_READ_AT_TRANSFORM_FORMAT, "", nullptr, false, 0, 0 },
};
const TX_FilterSetting kInverseTelecine[] = {
    BAG_INT("inverseTelecineFieldOrder", "1", 0, 1),
};
const TX_FilterSetting kNoiseReduction[] = {
    BAG_INT("noiseReductionAdjustmentLevel", "1", 1, 5),
};
const TX_FilterSetting kBrightness[] = {
    BAG_INT("brightnessAdjustmentLevel", "0", -255, 255),
};
const TX_FilterSetting kContrast[] = {
    BAG_INT("contrastAdjustmentLevel", "0", -100, 100),
};
const TX_FilterSetting kGamma[] = {
    BAG_INT("gammaAdjustmentRed", "0", -100, 100),
    BAG_INT("gammaAdjustmentGreen", "0", -100, 100),
    BAG_INT("gammaAdjustmentBlue", "0", -100, 100),
};
const TX_FilterSetting kLogo[] = {
    BAG_BOOL("logoInsertionCustom", "false"),
    { "logoInsertionFile", TX_SETTING_STRING, TX_FROM_BAG, TX_READ_AT_TRANSFORM_FORMAT, "none", nullptr, false, 0, 0 },
    BAG_INT_NORANGE("logoInsertionLeft", "0"),
    BAG_INT_NORANGE("logoInsertionTop", "0"),
    BAG_BOOL("logoInsertionUseTransparency", "true"),
};
const TX_FilterSetting kFrameRateConverter[] = {
    { "canModifySamples", TX_SETTING_BOOL, TX_FROM_BAG, TX_READ_AT_CONSTRUCTION, "false", nullptr, false, 0, 0 },
    { "framerateConverterFramerate", TX_SETTING_DOUBLE, TX_FROM_BAG, TX_READ_AT_TRANSFORM_FORMAT, nullptr,
      "the input frame rate", false, 0, 0 },
    { "frameratecleaner", TX_SETTING_BOOL, TX_FROM_CONFIGURATION, TX_READ_PER_SAMPLE, "true", nullptr, false, 0, 0 },
};
const TX_FilterSetting kFrameRateDivider[] = {
    BAG_INT_NORANGE("framerateDividerRatio", "1"),
};
const TX_FilterSetting kTimecodeOffset[] = {
    BAG_INT_NORANGE("offsetFrames", "0"),
};
const TX_FilterSetting kSampleQueue[] = {
    BAG_INT_NORANGE("queueLength", "1"),
    BAG_BOOL("waitWhenFull", "false"),
    BAG_BOOL("isRealTime", "false"),
};

#define SETTINGS(a) static_cast<int>(sizeof(a) / sizeof(a[0])), a
#define NO_SETTINGS 0, nullptr

} // namespace

const TX_FilterInfo TX_FilterInfos[] = {
    { "videoTimestampCleaner", "TX_VideoTimestampCleaner", "videoTimestampCleaner", "Video timestamp cleaner", false, SETTINGS(kTimestampCleaner) },
    { "audioTimestampCleaner", "TX_AudioTimestampCleaner", "audioTimestampCleaner", "Audio timestamp cleaner", false, SETTINGS(kTimestampCleaner) },
    { "timeStampShifter", "TX_TimeStampShifter", "timeStampShifter", "Timestamp shifter", false, NO_SETTINGS },
    { "audioFilter", "TX_AudioFilter", "audioFilter", "Audio filter", true, SETTINGS(kAudioFilter) },
    { "sampleRateConverter", "TX_SampleRateConverter", "sampleRateConverter", "Sample rate conversion filter", true, SETTINGS(kSampleRateConverter) },
    { "convertAudioFilter", "TX_ConvertAudioFilter", "convertAudioFilter", "Audio conversion filter", true, NO_SETTINGS },
    { "convertToRgbFilter", "TX_ConvertToRgbFilter", "convertToRgbFilter", "Convert to RGB24 filter", true, NO_SETTINGS },
    { "convertToYuvFilter", "TX_ConvertToYuvFilter", "convertToYuvFilter", "Convert to YUV 4:2:0 filter", true, NO_SETTINGS },
    { "cropFilter", "TX_CropFilter", "cropFilter", "Crop filter", true, SETTINGS(kCrop) },
    { "scaleFilter", "TX_ScaleFilter", "scaleFilter", "Scaling filter", true, SETTINGS(kScale) },
    { "deinterlaceFilter", "TX_DeinterlaceFilter", "deinterlaceFilter", "Deinterlace filter", true, NO_SETTINGS },
    { "inverseTelecineFilter", "TX_InverseTelecineFilter", "inverseTelecineFilter", "Inverse telecine filter", true, SETTINGS(kInverseTelecine) },
    { "noiseReductionFilter", "TX_NoiseReductionFilter", "noiseReductionFilter", "NoiseReduction filter", true, SETTINGS(kNoiseReduction) },
    { "brightnessFilter", "TX_BrightnessFilter", "brightnessFilter", "Brightness filter", true, SETTINGS(kBrightness) },
    { "contrastFilter", "TX_ContrastFilter", "contrastFilter", "Contrast filter", true, SETTINGS(kContrast) },
    { "gammaFilter", "TX_GammaFilter", "gammaFilter", "Gamma correction", true, SETTINGS(kGamma) },
    { "logoInsertionFilter", "TX_BurnlogoFilter", "logoInsertionFilter", "logo insertion", true, SETTINGS(kLogo) },
    { "timecodeBurner", "TX_TimecodeBurner", "timecodeBurner", "Timecode burner", true, NO_SETTINGS },
    { "frameRateConverter", "TX_FrameRateConverter", "frameRateConverter", "Framerate converter", true, SETTINGS(kFrameRateConverter) },
    { "frameRateDivider", "TX_FrameRateDivider", "frameRateDivider", "Framerate divider", true, SETTINGS(kFrameRateDivider) },
    { "timecodeOffsetFilter", "TX_TimecodeOffsetFilter", "timecodeOffsetFilter", "Timecode offset filter", true, SETTINGS(kTimecodeOffset) },
    { "sampleQueue", "TX_SampleQueue", "sampleQueue", "Sample queue", true, SETTINGS(kSampleQueue) },
};
const int TX_FilterInfoCount = static_cast<int>(sizeof(TX_FilterInfos) / sizeof(TX_FilterInfos[0]));

const TX_FilterInfo* TX_FindFilterInfo(const char* transformType)
{
    if (!transformType)
        return nullptr;
    for (int i = 0; i < TX_FilterInfoCount; ++i)
        if (strcasecmp(TX_FilterInfos[i].transformType, transformType) == 0)
            return &TX_FilterInfos[i];
    return nullptr;
}
