#ifndef AU_SDPOUTPUTSTREAM_H
#define AU_SDPOUTPUTSTREAM_H

#include <stdint.h>

#include "AU_AccessUnit.h"
#include "AU_OutputStream.h"
#include "AU_RTPPayload.h"
#include "OS_Error.h"

class AU_MP4OutputStream;
class UT_MemoryOutputStream;
class UT_OutputStream;

// A finished piece of SDP text; not terminated, owned by its writer.
struct AU_SDPText {
    const char* text;
    uint32_t length;
};

// Per-stream SDP object of an SDP-producing session: forwards every stream
// operation to the MP4 track writer that stores the track, keeps what the
// description needs and, when the stream closes, writes the stream's media
// part ("m=" line and its attributes, lines ending "\r\n"). The hint-track
// writer reads the same object for payload format, type and texts.
class AU_SDPOutputStream : public AU_OutputStream {
public:
    AU_SDPOutputStream(uint32_t destinationPort, uint32_t trackId, uint32_t payloadType, uint32_t compatibilityMode,
                       uint32_t compatibilityVersionTag, uint32_t width, uint32_t height, uint32_t mtu,
                       uint32_t samplingRate, uint32_t frameSize);
    // Frees the texts and the decoder-specific copy; the inner stream
    // belongs to the MP4 session.
    ~AU_SDPOutputStream() override;

    AU_SDPOutputStream(const AU_SDPOutputStream&) = delete;
    AU_SDPOutputStream& operator=(const AU_SDPOutputStream&) = delete;

    void setInnerStream(AU_MP4OutputStream* inner) { m_inner = inner; }
    AU_MP4OutputStream* getInnerStream() const { return m_inner; }
    // Frames per second of a visual stream (release-6 buffer attributes).
    void setFrameRate(double rate) { m_frameRate = rate; }
    // The media line's port; hinted streams announce port 0.
    void setDestinationPort(uint32_t port) { m_destinationPort = port; }
    // Bits per second the RTP headers add, measured by the hint writer.
    void setOverheadBitRate(uint32_t rate) { m_overheadBitRate = rate; }

    // Opens the inner stream, then copies the decoder information (H.264
    // parameter sets become a decoder configuration record) and picks the
    // payload format. The inner stream's error, 1001, or the conversion's.
    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    // Closes the inner stream; on success writes the media text. The inner
    // error, or the media text's.
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics* statistics) override;
    OS_Error setStreamInfo(const AU_DecoderInfo* info) override;
    // Only the track of a hinted file can carry it; RTP has no such signal.
    OS_Error setPresentation(int64_t skip, int64_t duration) override;
    OS_Error setEnd(int64_t end) override;

    // Writes the media text once (later calls return 0): 0, 1000 for a
    // payload format without a media type, 1008 for an unknown LATM
    // configuration, 1014 for a bad H.264 configuration, 1001 memory.
    OS_Error writeMediaDescription();
    // The whole media text; empty until written.
    AU_SDPText getText() const;
    // The media text from its "a=rtpmap:" line on.
    AU_SDPText getAttributesText() const;
    // "<encoding>/<clock rate>[/<channels>]" of the rtpmap line.
    AU_SDPText getEncodingText() const;
    bool hasMediaText() const { return m_text != nullptr; }

    // The inner stream's ES id (0 without one).
    uint32_t getEsId() const;
    uint32_t getDestinationPort() const { return m_destinationPort; }
    uint32_t getTrackId() const { return m_trackId; }
    uint32_t getPayloadType() const { return m_payloadType; }
    AU_PayloadFormat getPayloadFormat() const { return m_payloadFormat; }
    uint32_t getCompatibilityMode() const { return m_compatibilityMode; }
    uint32_t getCompatibilityVersionTag() const { return m_versionTag; }
    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    uint32_t getMTU() const { return m_mtu; }
    uint32_t getSamplingRate() const { return m_samplingRate; }
    uint32_t getFrameSize() const { return m_frameSize; }
    double getFrameRate() const { return m_frameRate; }
    uint32_t getOverheadBitRate() const { return m_overheadBitRate; }
    uint32_t getProfileLevel() const { return m_profileLevel; }
    bool isOpen() const { return m_opened; }
    // The copied decoder information; its decoder-specific bytes are the
    // private copy (an AVC configuration record for H.264) until close.
    const AU_DecoderInfo* getDecoderInfo() const { return m_opened ? &m_info : nullptr; }
    // Three-letter language code ("" for none).
    void setLanguage(const char* code);
    const char* getLanguage() const { return m_language; }

    // Writes through the media text under construction (the LATM writer).
    UT_OutputStream* getTextStream() const;

private:
    OS_Error buildMediaText();

    AU_MP4OutputStream* m_inner = nullptr;
    uint32_t m_destinationPort;
    uint32_t m_trackId;
    uint32_t m_payloadType;
    uint32_t m_compatibilityMode;
    uint32_t m_versionTag;
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_mtu;
    uint32_t m_samplingRate;
    uint32_t m_frameSize;
    double m_frameRate = 0.0;
    bool m_opened = false;
    AU_DecoderInfo m_info = {};
    uint8_t* m_dsi = nullptr;
    uint32_t m_profileLevel = 0;
    AU_PayloadFormat m_payloadFormat = AU_PAYLOAD_NONE;
    uint32_t m_overheadBitRate = 0;
    char m_language[4] = {0, 0, 0, 0};
    UT_MemoryOutputStream* m_building = nullptr;
    char* m_text = nullptr;
    uint32_t m_length = 0;
    uint32_t m_attributesOffset = 0;
    uint32_t m_encodingOffset = 0;
    uint32_t m_encodingLength = 0;
};

// Writes the LATM StreamMuxConfig (cpresent=0) of the stream's AAC or CELP
// configuration in hexadecimal into its media text; *sbr receives the SBR
// flag of an explicit extension. 0, or 1008 for an object type it cannot
// copy or a configuration that ends too early.
OS_Error AU_writeStreamMuxConfig(AU_SDPOutputStream* stream, int* sbr);

#endif
