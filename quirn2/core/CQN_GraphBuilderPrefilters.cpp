/* CQN_GraphBuilder: the prefilter chains of the input: video and audio transforms. */
#include "CQN_GraphBuilderParts.h"

#include "ENC_VideoLimits.h"
#include "TX_VideoFormat.h"

// Grows a linear chain of transforms behind an input stream, one chain for video and one for
// audio. A pause filter heads each chain; every further transform is made by the factory from a
// property bag whose transformType selects it, then connected behind the current end. chainEnd
// owns one reference to the last connected filter and moves along with the chain, so after an
// error it still holds the last filter that was connected. Apart from the building,
// prefilterValueRefused checks crop and resize settings against the picture, and videoFrameRule
// derives from the job's audiences which sizes a resize may produce.
OS_Error CQN_GraphBuilder::createTransform(IFK_Properties* keys, IFK_Unknown** filter)
{
    void* object = nullptr;
    const OS_Error err = m_factory->createComponent(CLSID_Transform, keys, &object);
    *filter = err == 0 ? static_cast<IFK_Unknown*>(object) : nullptr;
    return err;
}

// The reference that createTransform hands out passes to *chainEnd on success and is released here
// on failure. *chainEnd must already hold a filter, which startChainWithPause sees to.
OS_Error CQN_GraphBuilder::addFilter(IFK_FilterGraph* graph, IFK_Properties* keys, bool allocator,
                                     IFK_Unknown** chainEnd)
{
    IFK_Unknown* filter = nullptr;
    OS_Error err = createTransform(keys, &filter);
    if (err != 0)
        return err;
    // err is assigned only when an allocator is wanted; otherwise it keeps the 0 from
    // createTransform and the filter goes on without the pool.
    if (allocator && (err = setFilterAllocator(filter, m_pool)) != 0) {
        filter->Release();
        return err;
    }
    if ((err = graph->connect(*chainEnd, filter)) != 0) {
        filter->Release();
        return err;
    }
    // The old end is given up only once the new filter is connected behind it. Released earlier, a
    // failed connect would leave the caller with a dangling end.
    FK_SafeRelease(*chainEnd);
    *chainEnd = filter;
    return 0;
}

// Combines the rules of all audiences, since one filter chain serves them together. The largest
// multiple wins, which suits every codec here because 2, 4 and 16 divide one another: bexaVideo8
// with h264 gives max(2, 4) = 4, then max(4, 16) = 16.
void CQN_GraphBuilder::videoFrameRule(int32_t* multiple, std::string* sizes)
{
    /* H.264 codes whole macroblocks, the partner encoder multiples of 4 and
     * the MPEG-4 encoder any even size. H.263 (short header) codes only CIF,
     * QCIF and SQCIF, whose pixels are 12:11 by its standard: a picture
     * header cannot say otherwise, and decoders show them so (CIF and QCIF
     * as 4:3). */
    static const struct
    {
        const char* codec;
        int32_t multiple;
        // A list of permitted sizes with their pixel shapes; empty means that the multiple alone
        // decides.
        const char* sizes;
    } rules[] = {
        {"h264", 16, ""},
        {"h263", 16, "352x288@12:11,176x144@12:11,128x96@12:11"},
        {"bexaVideo8", 4, ""},
        {"bexaVideo9", 4, ""},
        {"bexaVideo10", 4, ""},
    };
    *multiple = 2;
    sizes->clear();
    int32_t count = 0;
    // Without a job or an audience count the caller still gets usable results: multiples of 2 and
    // no size list.
    if (!m_job || m_job->getAudienceCount(&count) != 0)
        return;
    for (int32_t i = 0; i < count; ++i) {
        IQN_Audience* audience = nullptr;
        Bag video;
        // An audience that cannot be read is skipped and the others still count.
        if (m_job->getAudience(i, &audience) != 0 || makeBag(&video.p) != 0)
            continue;
        audience->getVideoEncoder(video);
        const char* codec = video->getStringDefault("videoEncoder", "");
        for (const auto& r : rules)
            if (strcasecmp(codec, r.codec) == 0) {
                *multiple = std::max(*multiple, r.multiple);
                // An empty list does not overwrite one found earlier, so an h263 audience keeps
                // its fixed sizes in force whatever codecs the other audiences use.
                if (*r.sizes)
                    *sizes = r.sizes;
            }
    }
}

// Returns an empty string when the settings are accepted, otherwise one sentence for the user
// about the first value refused. Crop and resize values are looked at only while their filter is
// enabled.
std::string CQN_GraphBuilder::prefilterValueRefused(IFK_Properties* settings)
{
    const int64_t width = m_videoWidth, height = m_videoHeight;
    char picture[48];
    snprintf(picture, sizeof picture, "%lldx%lld", static_cast<long long>(width), static_cast<long long>(height));
    // Text beyond 399 characters is cut, still terminated. The values pass through C varargs, so
    // strings must come as c_str() and 64-bit numbers as long long to match the formats.
    auto say = [](const char* format, auto... values) {
        char text[400];
        snprintf(text, sizeof text, format, values...);
        return std::string(text);
    };
    /* Whole numbers only; 0 or no value is the filter's default. */
    std::string reason;
    // Returns false only after setting reason, so a caller can return reason at once. A value not
    // given counts as 0 and is accepted.
    auto whole = [&](const char* key, int64_t* value) {
        const JobNumber n = jobNumber(settings, key);
        *value = 0;
        if (!n.given)
            return true;
        // 12.5 differs from its floor 12 and is refused; -3 equals its floor and passes, left to
        // the range checks that follow.
        if (!n.number || n.value != std::floor(n.value)) {
            reason = say("%s \"%s\" is not a whole number of pixels.(Filters tab)", key, n.text.c_str());
            return false;
        }
        /* Beyond any picture either way; kept in range for the sums below. */
        *value = static_cast<int64_t>(std::clamp(n.value, -1e12, 1e12));
        return true;
    };
    // With the picture size unknown there is nothing to measure the crop against, so its values go
    // unchecked.
    if (settings->getBoolDefault("enableCropping", 0) && width > 0 && height > 0) {
        int64_t left = 0, top = 0, cropWidth = 0, cropHeight = 0;
        if (!whole("croppingLeft", &left) || !whole("croppingTop", &top) || !whole("croppingWidth", &cropWidth) ||
            !whole("croppingHeight", &cropHeight))
            return reason;
        // The messages quote the setting's own text, because the number in left may have been
        // clamped.
        const std::string leftText = jobNumber(settings, "croppingLeft").text;
        const std::string topText = jobNumber(settings, "croppingTop").text;
        /* The crop keeps at least TX_CROP_MIN_SIDE columns and rows: an
         * edge nearer the picture's right or bottom would be moved. */
        const int64_t lastLeft = std::max<int64_t>(width - TX_CROP_MIN_SIDE, 0);
        // The lower bound of 0 covers a picture smaller than the minimum side: row 0 is then the
        // one top edge accepted instead of a negative limit.
        const int64_t lastTop = std::max<int64_t>(height - TX_CROP_MIN_SIDE, 0);
        if (left < 0 || left > lastLeft)
            return say("croppingLeft %s is outside the %s picture: the crop's left edge is a column from 0 to "
                       "%lld.(Filters tab)",
                       leftText.c_str(), picture, static_cast<long long>(lastLeft));
        if (top < 0 || top > lastTop)
            return say("croppingTop %s is outside the %s picture: the crop's top edge is a row from 0 to "
                       "%lld.(Filters tab)",
                       topText.c_str(), picture, static_cast<long long>(lastTop));
        /* A size not given reaches the picture's edge. */
        if (cropWidth < 0 || left + cropWidth > width)
            return say("croppingWidth %s does not fit the %s picture: from column %lld the crop is 1 to %lld pixels "
                       "wide.(Filters tab)",
                       jobNumber(settings, "croppingWidth").text.c_str(), picture, static_cast<long long>(left),
                       static_cast<long long>(width - left));
        // With 480 rows and a crop from row 400, a height of 80 sums to 480 and fits, while 81
        // sums to 481 and is refused. A height of 0 passes, as top itself lies within the picture.
        if (cropHeight < 0 || top + cropHeight > height)
            return say("croppingHeight %s does not fit the %s picture: from row %lld the crop is 1 to %lld pixels "
                       "high.(Filters tab)",
                       jobNumber(settings, "croppingHeight").text.c_str(), picture, static_cast<long long>(top),
                       static_cast<long long>(height - top));
    }
    if (settings->getBoolDefault("enableResize", 0)) {
        int32_t smallest = 0, largest = 0;
        ENC_VideoSideRange(&smallest, &largest);
        for (const char* key : {"resizeWidth", "resizeHeight"}) {
            int64_t side = 0;
            if (!whole(key, &side))
                return reason;
            // A side of 0 is let through because it leaves that side to the scale filter; any
            // other value has to lie in the encoders' range, both ends included.
            if (side != 0 && (side < smallest || side > largest))
                return say("%s %s is outside %d to %d, the picture sides the video encoders take.(Filters tab)", key,
                           jobNumber(settings, key).text.c_str(), smallest, largest);
        }
    }
    return std::string();
}

// Puts the pause filter at the head of a chain. It ends up with two references, one in *slot for
// pausing and counting samples later, one in *chainEnd for building on. If the connection fails,
// *slot already holds the new filter while *chainEnd is unchanged.
OS_Error CQN_GraphBuilder::startChainWithPause(IFK_FilterGraph* graph, IFK_Unknown* stream, QN_PauseFilter** slot,
                                               IFK_Unknown** chainEnd)
{
    OS_Error err = 0;
    QN_PauseFilter* pause = new (std::nothrow) QN_PauseFilter(m_factory, &err);
    if (!pause)
        return OS_ERR_OUT_OF_MEMORY;
    // The constructor reports failure through err and not by a null pointer, so the object exists
    // either way; holding a reference lets Release dispose of it.
    pause->AddRef();
    if (err != 0) {
        pause->Release();
        return err;
    }
    // A pause filter left from an earlier build is replaced here.
    FK_SafeRelease(*slot);
    *slot = pause;
    if ((err = graph->connect(stream, static_cast<IFK_Filter*>(pause))) != 0)
        return err;
    FK_SafeRelease(*chainEnd);
    pause->AddRef();
    *chainEnd = static_cast<IFK_Filter*>(pause);
    return 0;
}

// The order is pause, optional queue and timestamp cleaner, timestamp shifter, optional RGB
// conversion, the enabled adjustments, and the YUV conversion last. The first error ends the build
// and leaves the filters connected so far in the graph for the caller to deal with.
OS_Error CQN_GraphBuilder::buildVideoPrefilters(IFK_FilterGraph* graph, IFK_Properties* settings,
                                                IFK_Unknown* stream, IFK_Unknown** chainEnd)
{
    OS_Error err = startChainWithPause(graph, stream, &m_videoPause, chainEnd);
    if (err != 0)
        return err;

    auto keysFor = [&](const char* type, Bag& bag) {
        OS_Error r = makeBag(&bag.p);
        if (r == 0)
            r = bag->setString("transformType", type);
        return r;
    };
    if (settings->getBoolDefault("enableTimestampCleaner", 0)) {
        Bag queue;
        if ((err = keysFor("sampleQueue", queue)) != 0)
            return err;
        // The configuration picks between the queue's real-time mode, which is the default, and a
        // fixed length of 2; the two keys are never set together.
        if (OS_ConfigGetBool8ByName("sampleQueueRealTime", 1))
            queue->setBool("isRealTime", 1);
        else
            queue->setInt("queueLength", 2);
        if ((err = addFilter(graph, queue, true, chainEnd)) != 0)
            return err;
        Bag cleaner;
        if ((err = keysFor("videoTimestampCleaner", cleaner)) != 0)
            return err;
        void* p = nullptr;
        // The clock and the reference time are handed on only if the settings hold them, so the
        // cleaner never receives a null set in their place.
        if (settings->getPointer("timestampCleanerClock", &p))
            cleaner->setPointer("timestampCleanerClock", p);
        if (settings->getPointer("timestampCleanerReferenceTime", &p))
            cleaner->setPointer("timestampCleanerReferenceTime", p);
        if ((err = addFilter(graph, cleaner, false, chainEnd)) != 0)
            return err;
    }
    {
        // The shifter is added with or without the timestamp cleaner, and like the cleaner it gets
        // no allocator.
        Bag shifter;
        if ((err = keysFor("timeStampShifter", shifter)) != 0 || (err = addFilter(graph, shifter, false, chainEnd)) != 0)
            return err;
    }

    // The order of this table is the order of the filters in the chain: cropping comes before
    // resizing, and the logo goes on after both. The index ties it to types[] and to the case
    // numbers below, so a new entry means changing all three and the loop's bound of 9.
    static const char* const enables[] = {"enableInverseTelecine",          "enableCropping",
                                          "enableDeinterlace",              "enableBrightnessAdjustment",
                                          "enableContrastAdjustment",       "enableGammaAdjustment",
                                          "enableResize",                   "enableNoiseReductionAdjustment",
                                          "enableLogoInsertion"};
    bool anyEnabled = false;
    for (const char* key : enables)
        anyEnabled = anyEnabled || settings->getBoolDefault(key, 0);
    // -1 stands for a format that could not be found out; no RGB conversion is then inserted.
    int32_t pixelFormat = -1;
    if (m_cache && m_cache->getVideoStream()) {
        if (IFK_MediaType* f = streamFormat(m_cache->getVideoStream())) {
            if (IFK_VideoMediaType* v = queryAs<IFK_VideoMediaType>(f, IID_IFK_VideoMediaType)) {
                pixelFormat = v->getPixelFormat();
                v->Release();
            }
            f->Release();
        }
    }
    auto plain = [&](const char* type) {
        Bag keys;
        OS_Error r = keysFor(type, keys);
        return r ? r : addFilter(graph, keys, true, chainEnd);
    };
    // The conversion is worth adding only if an adjustment follows. With none enabled the pictures
    // go straight to the closing YUV conversion.
    if (pixelFormat == 5 && anyEnabled && (err = plain("convertToRgbFilter")) != 0)
        return err;

    // With onlyNonZero a 0 is left out of the bag, so the filter falls back on its default size or
    // edge. Without it a missing setting is written as an explicit 0, as for a brightness level.
    auto copyInt = [&](IFK_Properties* keys, const char* key, bool onlyNonZero) {
        const int32_t v = settings->getIntDefault(key, 0);
        if (!onlyNonZero || v != 0)
            keys->setInt(key, v);
    };
    for (int i = 0; i < 9; ++i) {
        if (!settings->getBoolDefault(enables[i], 0))
            continue;
        static const char* const types[] = {"inverseTelecineFilter", "cropFilter",         "deinterlaceFilter",
                                            "brightnessFilter",      "contrastFilter",     "gammaFilter",
                                            "scaleFilter",           "noiseReductionFilter", "logoInsertionFilter"};
        Bag keys;
        if ((err = keysFor(types[i], keys)) != 0)
            return err;
        // The deinterlace filter, index 2, takes no settings and falls to the default case.
        switch (i) {
        case 0:
            copyInt(keys, "inverseTelecineFieldOrder", false);
            break;
        case 1:
            for (const char* k : {"croppingLeft", "croppingTop", "croppingWidth", "croppingHeight"})
                copyInt(keys, k, true);
            break;
        case 3:
            copyInt(keys, "brightnessAdjustmentLevel", false);
            break;
        case 4:
            copyInt(keys, "contrastAdjustmentLevel", false);
            break;
        case 5:
            for (const char* k : {"gammaAdjustmentRed", "gammaAdjustmentGreen", "gammaAdjustmentBlue"})
                copyInt(keys, k, false);
            break;
        case 6:
            copyInt(keys, "resizeWidth", true);
            copyInt(keys, "resizeHeight", true);
            // The encoders' frame rule matters only when the filter itself works out a size from
            // the aspect ratio. One h263 audience, for instance, gives a multiple of 16 and the
            // three fixed sizes.
            if (settings->getBoolDefault("resizeKeepAspectRatio", 0)) {
                int32_t multiple = 2;
                std::string sizes;
                videoFrameRule(&multiple, &sizes);
                keys->setBool("resizeKeepAspectRatio", 1);
                keys->setInt("resizeSizeMultiple", multiple);
                if (!sizes.empty())
                    keys->setString("resizeFrameSizes", sizes.c_str());
            }
            break;
        case 7:
            copyInt(keys, "noiseReductionAdjustmentLevel", false);
            break;
        case 8: {
            const char* logo = settings->getStringDefault("logoInsertionFile", "");
            // Without a file name the bag carries just the transform type; position and
            // transparency are passed only along with a custom logo.
            if (*logo) {
                keys->setBool("logoInsertionCustom", 1);
                keys->setString("logoInsertionFile", logo);
                copyInt(keys, "logoInsertionLeft", false);
                copyInt(keys, "logoInsertionTop", false);
                keys->setBool("logoInsertionUseTransparency", settings->getBoolDefault("logoInsertionUseTransparency", 1));
            }
            break;
        }
        default:
            break;
        }
        if ((err = addFilter(graph, keys, true, chainEnd)) != 0)
            return err;
    }
    // Added whatever was enabled above, so the chain always ends in this conversion.
    Bag yuv;
    if ((err = keysFor("convertToYuvFilter", yuv)) != 0)
        return err;
    yuv->setBool("adaptVideoSize", 1);
    return addFilter(graph, yuv, true, chainEnd);
}

// Follows the video chain's pattern with fewer stages: pause, optional queue and timestamp
// cleaner, timestamp shifter, and the audio conversion last.
OS_Error CQN_GraphBuilder::buildAudioPrefilters(IFK_FilterGraph* graph, IFK_Properties* settings,
                                                IFK_Unknown* stream, IFK_Unknown** chainEnd)
{
    OS_Error err = startChainWithPause(graph, stream, &m_audioPause, chainEnd);
    if (err != 0)
        return err;

    // Makes one transform from start to end. fill adds the keys particular to it and runs only
    // once the bag exists and holds its type, so it need not check the bag.
    auto step = [&](const char* type, bool allocator, auto&& fill) {
        Bag keys;
        OS_Error r = makeBag(&keys.p);
        if (r == 0)
            r = keys->setString("transformType", type);
        if (r == 0)
            fill(keys.p);
        return r ? r : addFilter(graph, keys, allocator, chainEnd);
    };
    auto none = [](IFK_Properties*) {};
    if (settings->getBoolDefault("enableTimestampCleaner", 0)) {
        // The audio queue has a fixed length of 20 and does not consult the real-time
        // configuration that the video queue uses.
        if ((err = step("sampleQueue", true, [](IFK_Properties* k) { k->setInt("queueLength", 20); })) != 0)
            return err;
        err = step("audioTimestampCleaner", true, [&](IFK_Properties* k) {
            void* p = nullptr;
            if (settings->getPointer("timestampCleanerClock", &p))
                k->setPointer("timestampCleanerClock", p);
            if (settings->getPointer("timestampCleanerReferenceTime", &p))
                k->setPointer("timestampCleanerReferenceTime", p);
        });
        if (err != 0)
            return err;
    }
    if ((err = step("timeStampShifter", false, none)) != 0)
        return err;
    return step("convertAudioFilter", true, none);
}
