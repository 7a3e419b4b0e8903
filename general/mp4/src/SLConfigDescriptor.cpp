// SL configuration descriptor (ISO/IEC 14496-1 SLConfigDescriptor, tag
// 0x06): how the sync-layer packet header of a stream is built.
#include <cstdlib>

#include "MP4Descriptors.h"

// Longest start-stamp field read: far beyond the 64 bytes two 255-bit stamps take.
static constexpr u32 kMaxStampBytes = 1024;

MP4Err SLConfigDescriptor_setPredefined(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    MP4SLConfigDescriptor *self = static_cast<MP4SLConfigDescriptor *>(s);
    if (self == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    switch (self->predefined) {
    case 0:
        break;
    case 1:
        self->timestampResolution = 1000;
        self->timestampLength = 32;
        break;
    case 2:
        self->useTimestampsFlag = 1;
        break;
    case 3:
    case 4:
        self->useAccessUnitEndFlag = 1;
        break;
    default:
        err = MP4InvalidMediaErr;
        break;
    }
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err slConfig_calculateSize(MP4Descriptor *s)
{
    MP4Err err = MP4NoErr;
    MP4SLConfigDescriptor *self = static_cast<MP4SLConfigDescriptor *>(s);
    u32 body = 16; // predefined, flags, two resolutions, four lengths, packed lengths
    if (self->predefined) {
        if ((err = SLConfigDescriptor_setPredefined(self)))
            goto bail;
        body = 1;
    }
    if (self->durationFlag)
        body += 8;
    if (!self->useTimestampsFlag)
        body += (2 * self->timestampLength + 7) / 8;
    BaseDescriptor_setSizeFromBody(self, body);
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err slConfig_serialize(MP4Descriptor *s, char *buffer)
{
    MP4Err err = MP4NoErr;
    MP4SLConfigDescriptor *self = static_cast<MP4SLConfigDescriptor *>(s);
    if ((err = BaseDescriptor_serializeHeader(self, buffer)) ||
        (err = BaseDescriptor_put8(self, buffer, self->predefined)))
        goto bail;
    if (self->predefined) {
        if ((err = SLConfigDescriptor_setPredefined(self)))
            goto bail;
    } else {
        u32 flags = (self->useAccessUnitStartFlag ? 0x80 : 0) | (self->useAccessUnitEndFlag ? 0x40 : 0) |
                    (self->useRandomAccessPointFlag ? 0x20 : 0) | (self->useRandomAccessUnitsOnlyFlag ? 0x10 : 0) |
                    (self->usePaddingFlag ? 0x08 : 0) | (self->useTimestampsFlag ? 0x04 : 0) |
                    (self->useIdleFlag ? 0x02 : 0) | (self->durationFlag ? 0x01 : 0);
        // degradationPriorityLength (4), AUSeqNumLength (5), packetSeqNumLength
        // (5), two reserved bits set.
        u32 packed = ((self->degradationPriorityLength & 0x0F) << 12) | ((self->AUSeqNumLength & 0x1F) << 7) |
                     ((self->packetSeqNumLength & 0x1F) << 2) | 0x03;
        if ((err = BaseDescriptor_put8(self, buffer, flags)) ||
            (err = BaseDescriptor_put32(self, buffer, self->timestampResolution)) ||
            (err = BaseDescriptor_put32(self, buffer, self->OCRResolution)) ||
            (err = BaseDescriptor_put8(self, buffer, self->timestampLength)) ||
            (err = BaseDescriptor_put8(self, buffer, self->OCRLength)) ||
            (err = BaseDescriptor_put8(self, buffer, self->AULength)) ||
            (err = BaseDescriptor_put8(self, buffer, self->instantBitrateLength)) ||
            (err = BaseDescriptor_put16(self, buffer, packed)))
            goto bail;
    }
    if (self->durationFlag) {
        if ((err = BaseDescriptor_put32(self, buffer, self->timeScale)) ||
            (err = BaseDescriptor_put16(self, buffer, self->AUDuration)) ||
            (err = BaseDescriptor_put16(self, buffer, self->CUDuration)))
            goto bail;
    }
    if (!self->useTimestampsFlag && self->timestampLength > 0) {
        u32 bits = 2 * self->timestampLength;
        if (bits > 64) {
            err = MP4NotImplementedErr;
            goto bail;
        }
        u32 n = (bits + 7) / 8;
        u64 value = (self->startDecodingTimeStamp << self->timestampLength) | self->startCompositionTimeStamp;
        value <<= 8 * n - bits;
        for (u32 i = 0; i < n; i++) {
            if ((err = BaseDescriptor_put8(self, buffer, u32(value >> (8 * (n - 1 - i))) & 0xFF)))
                goto bail;
        }
    }
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static MP4Err slConfig_parse(MP4Descriptor *s, MP4InputStream *stream)
{
    MP4Err err = MP4NoErr;
    MP4SLConfigDescriptor *self = static_cast<MP4SLConfigDescriptor *>(s);
    u32 value = 0;
    char stamps[kMaxStampBytes];
    if ((err = stream->read8(stream, &self->predefined, "predefined")))
        goto bail;
    self->bytesRead += 1;
    if (self->predefined) {
        if ((err = SLConfigDescriptor_setPredefined(self)))
            goto bail;
    } else {
        if ((err = stream->read8(stream, &value, nullptr)))
            goto bail;
        self->bytesRead += 1;
        self->useAccessUnitStartFlag = (value >> 7) & 1;
        self->useAccessUnitEndFlag = (value >> 6) & 1;
        self->useRandomAccessPointFlag = (value >> 5) & 1;
        self->useRandomAccessUnitsOnlyFlag = (value >> 4) & 1;
        self->usePaddingFlag = (value >> 3) & 1;
        self->useTimestampsFlag = (value >> 2) & 1;
        self->useIdleFlag = (value >> 1) & 1;
        self->durationFlag = value & 1;
        MP4InputStream_printf(stream, "useAccessUnitStartFlag = %d", (int)self->useAccessUnitStartFlag);
        MP4InputStream_printf(stream, "useAccessUnitEndFlag = %d", (int)self->useAccessUnitEndFlag);
        MP4InputStream_printf(stream, "useRandomAccessPointFlag = %d", (int)self->useRandomAccessPointFlag);
        MP4InputStream_printf(stream, "useRandomAccessUnitsOnlyFlag = %d", (int)self->useRandomAccessUnitsOnlyFlag);
        MP4InputStream_printf(stream, "usePaddingFlag = %d", (int)self->usePaddingFlag);
        MP4InputStream_printf(stream, "useTimestampsFlag = %d", (int)self->useTimestampsFlag);
        MP4InputStream_printf(stream, "useIdleFlag = %d", (int)self->useIdleFlag);
        MP4InputStream_printf(stream, "durationFlag = %d", (int)self->durationFlag);
        if ((err = stream->read32(stream, &self->timestampResolution, "timestampResolution")) ||
            (err = stream->read32(stream, &self->OCRResolution, "OCRResolution")) ||
            (err = stream->read8(stream, &self->timestampLength, "timestampLength")) ||
            (err = stream->read8(stream, &self->OCRLength, "OCRLength")) ||
            (err = stream->read8(stream, &self->AULength, "AULength")) ||
            (err = stream->read8(stream, &self->instantBitrateLength, "instantBitrateLength")))
            goto bail;
        self->bytesRead += 12;
        if ((err = stream->read16(stream, &value, nullptr)))
            goto bail;
        self->bytesRead += 2;
        self->degradationPriorityLength = value >> 12;
        self->AUSeqNumLength = (value >> 7) & 0x1F;
        self->packetSeqNumLength = (value >> 2) & 0x1F;
        MP4InputStream_printf(stream, "degradationPriorityLength = %d", (int)self->degradationPriorityLength);
        MP4InputStream_printf(stream, "AUSeqNumLength = %d", (int)self->AUSeqNumLength);
        MP4InputStream_printf(stream, "packetSeqNumLength = %d", (int)self->packetSeqNumLength);
    }
    if (self->durationFlag) {
        if ((err = stream->read32(stream, &self->timeScale, "timeScale")) ||
            (err = stream->read16(stream, &self->AUDuration, "AUDuration")) ||
            (err = stream->read16(stream, &self->CUDuration, "CUDuration")))
            goto bail;
        self->bytesRead += 8;
    }
    if (!self->useTimestampsFlag) {
        // The start stamps are skipped; the record keeps its own values.
        u32 n = (2 * self->timestampLength + 7) / 8;
        if (n > kMaxStampBytes) {
            err = MP4NotImplementedErr;
            goto bail;
        }
        if ((err = stream->readBytes(stream, n, stamps, "timestamps+pad")))
            goto bail;
        self->bytesRead += n;
    }
    if (self->bytesRead < self->size) {
        // Older layout: the OCR ES ID of the ES descriptor follows here.
        if ((err = stream->read8(stream, &value, nullptr)))
            goto bail;
        self->bytesRead += 1;
        MP4InputStream_printf(stream, "OCRStreamFlag = %d", (int)((value >> 7) & 1));
        if (value & 0x80) {
            if ((err = stream->read16(stream, &self->OCRESID, "OCRESID_forPreCOR1Compatibility")))
                goto bail;
            self->bytesRead += 2;
        }
    }
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

static void slConfig_destroy(MP4Descriptor *self)
{
    free(static_cast<MP4SLConfigDescriptor *>(self));
}

MP4Err SLConfigDescriptor_create(u32 tag, u32 size, u32 bytesRead, MP4Descriptor **outDesc)
{
    MP4Err err = MP4NoErr;
    MP4SLConfigDescriptor *self = nullptr;
    if (outDesc == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    self = MP4_newDescriptor<MP4SLConfigDescriptor>(tag, size, bytesRead, 5, "MP4SLConfigDescriptor", slConfig_parse,
                                         slConfig_serialize, slConfig_calculateSize, slConfig_destroy);
    if (self == nullptr) {
        err = MP4NoMemoryErr;
        goto bail;
    }
    *outDesc = self;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

// The settings record holds predefined..CUDuration as consecutive 32-bit
// words and then the two stamps, exactly as the descriptor does after its
// header; the copies go field by field to stay independent of padding.
MP4Err SLConfigDescriptor_getSettings(MP4Descriptor *s, SLSettingsRecord *out)
{
    MP4Err err = MP4NoErr;
    MP4SLConfigDescriptor *self = static_cast<MP4SLConfigDescriptor *>(s);
    if (self == nullptr || out == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    out->predefined = self->predefined;
    out->useAccessUnitStartFlag = self->useAccessUnitStartFlag;
    out->useAccessUnitEndFlag = self->useAccessUnitEndFlag;
    out->useRandomAccessPointFlag = self->useRandomAccessPointFlag;
    out->useRandomAccessUnitsOnlyFlag = self->useRandomAccessUnitsOnlyFlag;
    out->usePaddingFlag = self->usePaddingFlag;
    out->useTimestampsFlag = self->useTimestampsFlag;
    out->useIdleFlag = self->useIdleFlag;
    out->durationFlag = self->durationFlag;
    out->timestampResolution = self->timestampResolution;
    out->OCRResolution = self->OCRResolution;
    out->timestampLength = self->timestampLength;
    out->OCRLength = self->OCRLength;
    out->AULength = self->AULength;
    out->instantBitrateLength = self->instantBitrateLength;
    out->degradationPriorityLength = self->degradationPriorityLength;
    out->AUSeqNumLength = self->AUSeqNumLength;
    out->packetSeqNumLength = self->packetSeqNumLength;
    out->timeScale = self->timeScale;
    out->AUDuration = self->AUDuration;
    out->CUDuration = self->CUDuration;
    out->startDecodingTimeStamp = self->startDecodingTimeStamp;
    out->startCompositionTimeStamp = self->startCompositionTimeStamp;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

MP4Err SLConfigDescriptor_setSettings(MP4Descriptor *s, SLSettingsRecord *in)
{
    MP4Err err = MP4NoErr;
    MP4SLConfigDescriptor *self = static_cast<MP4SLConfigDescriptor *>(s);
    if (self == nullptr || in == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    self->predefined = in->predefined;
    self->useAccessUnitStartFlag = in->useAccessUnitStartFlag;
    self->useAccessUnitEndFlag = in->useAccessUnitEndFlag;
    self->useRandomAccessPointFlag = in->useRandomAccessPointFlag;
    self->useRandomAccessUnitsOnlyFlag = in->useRandomAccessUnitsOnlyFlag;
    self->usePaddingFlag = in->usePaddingFlag;
    self->useTimestampsFlag = in->useTimestampsFlag;
    self->useIdleFlag = in->useIdleFlag;
    self->durationFlag = in->durationFlag;
    self->timestampResolution = in->timestampResolution;
    self->OCRResolution = in->OCRResolution;
    self->timestampLength = in->timestampLength;
    self->OCRLength = in->OCRLength;
    self->AULength = in->AULength;
    self->instantBitrateLength = in->instantBitrateLength;
    self->degradationPriorityLength = in->degradationPriorityLength;
    self->AUSeqNumLength = in->AUSeqNumLength;
    self->packetSeqNumLength = in->packetSeqNumLength;
    self->timeScale = in->timeScale;
    self->AUDuration = in->AUDuration;
    self->CUDuration = in->CUDuration;
    self->startDecodingTimeStamp = in->startDecodingTimeStamp;
    self->startCompositionTimeStamp = in->startCompositionTimeStamp;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

MP4Err MP4SLConfig_new(SLSettingsRecord *settings, MP4Descriptor **outDesc)
{
    MP4Err err = MP4NoErr;
    MP4Descriptor *desc = nullptr;
    if (settings == nullptr || outDesc == nullptr) {
        err = MP4BadParamErr;
        goto bail;
    }
    if ((err = SLConfigDescriptor_create(MP4SLConfigDescriptorTag, 0, 0, &desc)))
        goto bail;
    if ((err = SLConfigDescriptor_setSettings(desc, settings))) {
        desc->destroy(desc);
        goto bail;
    }
    *outDesc = desc;
bail:
    MP4_LOG_FAILURE(err);
    return err;
}

MP4Err SLConfigDescriptor_dispose(MP4Descriptor *desc)
{
    MP4Err err = MP4NoErr;
    if (desc == nullptr)
        err = MP4BadParamErr;
    else
        desc->destroy(desc);
    MP4_LOG_FAILURE(err);
    return err;
}
