#ifndef AU_MP4OUTPUTSTREAM_H
#define AU_MP4OUTPUTSTREAM_H

#include <stdint.h>

#include "AU_AccessUnit.h"
#include "AU_MP4SampleWriter.h"
#include "AU_OutputStream.h"
#include "MP4.h"

class UT_MMFOutputStream;
class UT_Vector;

// SL configuration preset of a stream's ES descriptor: stream type 1 or 3
// -> 1 in the IOD, else 1000; 4 -> 1004; 5 -> 1003; other -> 0.
uint32_t AU_getSLConfigPreset(const AU_DecoderInfo* info, bool inIOD);

// The bytes of an access unit as an MP4 track stores them: H.264 with 4-byte
// length prefixes instead of start codes, AAC without its 7- or 9-byte ADTS
// header. *data and *size point at the result; *converted is a copy the
// caller frees (null when none was needed). 1000 for a unit shorter than its
// ADTS header.
OS_Error AU_storedUnitBytes(const AU_AccessUnit* unit, bool h264, bool stripADTS, const uint8_t** data,
                            uint32_t* size, uint8_t** converted);

// A user-data item of size bytes and this type added to udta.
OS_Error AU_addUserDataItem(MP4UserData udta, const uint8_t* bytes, uint32_t size, uint32_t type);

// A multi-rate track's alternate group (visual 2, audio 1) and its 'tsel'
// box (switch group 1 for visual, switchGroup for audio); other stream types
// get the box with switch group 0 and no alternate group.
OS_Error AU_addTrackSelection(MP4Track track, uint32_t streamType, uint32_t switchGroup);

// One elementary stream as one track of an MP4 file session's movie: the
// track, its media and sample description, the conversions MP4 files need
// (length-prefixed H.264, AAC without ADTS headers, OD commands with
// ES_ID_Refs), the edit list and the compatibility tag.
class AU_MP4OutputStream : public AU_OutputStream {
public:
    explicit AU_MP4OutputStream(MP4Movie movie);
    // close(); removes the progressive-download side file.
    ~AU_MP4OutputStream() override;

    // Settings the session makes before open.
    void setESId(uint32_t id) { m_esId = id; }
    void setOCRESId(uint32_t id) { m_ocrEsId = id; }
    void setInIOD(bool on) { m_inIOD = on; }
    void setCompatibilityVersionTag(uint32_t tag) { m_versionTag = tag; }
    void setDimensions(uint32_t width, uint32_t height) { m_width = width, m_height = height; }
    // Copies the IPMP descriptor ids (elements are ids cast to pointers).
    OS_Error setProtectionList(const UT_Vector* list);
    void setMultiRate(bool on) { m_multiRate = on; }
    void setStreamList(const UT_Vector* streams) { m_streams = streams; }
    void setProgressiveDownload(bool on) { m_progressiveDownload = on; }
    // 0, or 1001 when the copy cannot be made.
    OS_Error setFileName(const char* name);
    void setSwitchGroup(uint32_t group) { m_switchGroup = group; }
    // Sets the maximum duration (90 kHz ticks) unless a positive one is set.
    void setMaxDuration(int64_t duration);

    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics* statistics) override;
    OS_Error setStreamInfo(const AU_DecoderInfo* info) override;
    // Written as the edit at close: media time `skip`, `duration` long (0:
    // the rest of the media).
    OS_Error setPresentation(int64_t skip, int64_t duration) override;
    // The last sample lasts up to `end` at close (when it starts before it
    // and the session's duration is not shorter), else as long as the one
    // before it.
    OS_Error setEnd(int64_t end) override;

    // Rewrites one OD access unit for the file (ES descriptors become
    // ES_ID_Refs to 'mpod' references, OD tags the file tags) and appends it
    // to out. 0, 1000 for malformed input, or the mapped library error.
    OS_Error rewriteODAccessUnit(MP4Handle out, const uint8_t* bytes, uint32_t size, uint32_t* written);
    // Index of a new 'mpod' reference of this track to esId, 0 on failure.
    uint32_t addODReference(uint32_t esId);

    uint32_t getESId() const { return m_esId; }
    bool getInIOD() const { return m_inIOD; }
    uint32_t getStreamType() const { return m_streamType; }
    uint32_t getSLConfigPreset() const { return m_slPreset; }
    uint32_t getOCRESId() const { return m_ocrEsId; }
    uint32_t getCompatibilityVersionTag() const { return m_versionTag; }
    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    int64_t getMaxDuration() const { return m_maxDuration; }
    // The end given by setEnd (stream time scale), 0 when none was.
    int64_t getStreamEnd() const { return m_streamEnd; }
    MP4Track getTrack() const { return m_track; }
    MP4Media getMedia() const { return m_media; }
    uint32_t getStreamTimeScale() const { return m_streamTimeScale; }
    const char* getSideFileName() const { return m_sideName; }
    // A protection list was given (the encrypted payload formats).
    bool isEncrypted() const { return m_protectionCount > 0; }
    // Decoding time of the first sample written (stream time scale).
    int64_t getFirstDts() const { return m_firstDts; }
    // The per-stream settings of the initial object descriptor builder: 0,
    // 1000 when the stream has no SL configuration preset, 1001, or the
    // mapped library error. Release it with freeIODSettings.
    OS_Error getIODSettings(MP4ESInfo** settings);
    static void freeIODSettings(MP4ESInfo* settings);

protected:
    // Sample description from the decoder information (open and format changes).
    OS_Error describe(const AU_DecoderInfo* info);

    MP4Movie m_movie;
    uint32_t m_esId = 0;
    uint32_t m_ocrEsId = 0xFFFFFFFFu;
    bool m_inIOD = false;
    int64_t m_maxDuration = 0;
    int64_t m_streamEnd = 0; // stream ticks; 0: the session's duration ends the last sample
    uint32_t m_versionTag = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t* m_protection = nullptr;
    int m_protectionCount = 0;
    bool m_multiRate = false;
    const UT_Vector* m_streams = nullptr;
    bool m_progressiveDownload = false;
    char* m_fileName = nullptr;
    uint32_t m_switchGroup = 0;
    uint32_t m_slPreset = 0;
    MP4Track m_track = nullptr;
    MP4Media m_media = nullptr;
    uint32_t m_movieTimeScale = 0;
    uint32_t m_streamTimeScale = 0;
    AU_MP4SampleWriter m_writer;
    bool m_odStream = false;
    uint32_t m_streamType = 0;
    bool m_stripADTS = false;
    bool m_h264 = false;
    bool m_first = true;
    int64_t m_firstDts = 0;
    int64_t m_presentationSkip = -1;  // stream ticks; -1: the whole media plays
    int64_t m_presentationDuration = 0;
    AU_StreamStatistics m_statistics = {};
    char* m_sideName = nullptr;
    int m_sideFd = -1;  // a side file without a name, held open until the movie is written
    UT_MMFOutputStream* m_side = nullptr;
    uint8_t* m_avcConfig = nullptr;
    uint32_t m_avcConfigSize = 0;
};

#endif
