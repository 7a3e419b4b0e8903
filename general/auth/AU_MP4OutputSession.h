#ifndef AU_MP4OUTPUTSESSION_H
#define AU_MP4OUTPUTSESSION_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "AU_OutputSession.h"
#include "MP4.h"
#include "UT_Vector.h"

class AU_MP4OutputStream;

// One ISO base media file (MP4, 3GPP release 5 and 6, 3GPP2, ISMA) written
// through the MP4 library: the movie with its brands and 3GPP metadata, one
// track writer per stream, and at close the finished file.
class AU_MP4OutputSession : public AU_OutputSession {
public:
    AU_MP4OutputSession();
    // close(), then frees everything.
    ~AU_MP4OutputSession() override;

    // 0; 1001 without a name when one was promised; 1000 for a brand code
    // outside the tables or a rating field too long; mapped library errors.
    OS_Error open() override;
    OS_Error createStream(const AU_ESRecord* record, AU_OutputStream** stream) override;
    OS_Error setProfiles(uint8_t od, uint8_t scene, uint8_t audio, uint8_t visual, uint8_t graphics) override;
    OS_Error setDuration(int64_t duration) override;
    // Closes the streams, writes the file, frees the movie and the streams:
    // 0 or the first error.
    OS_Error close() override;
    OS_Error getStatus() override { return OS_ERR_NONE; }
    // The stream when it is one of this session's, else null.
    AU_MP4OutputStream* hasStream(AU_OutputStream* stream) const;
    MP4Movie getMovie() const { return m_movie; }

    void setCompatibilityMode(uint32_t mode) { m_compatibilityMode = mode; }
    void setWriteIOD(bool on) { m_writeIOD = on; }
    void setMultiRate(bool on) { m_multiRate = on; }
    void addCompatibleBrand(uint32_t code) { m_compatibleBrands.push_back(code); }
    void setFileName(const char* name) { m_fileName = name ? name : ""; m_hasFileName = name != nullptr; }
    void setProgressiveDownload(bool on) { m_progressiveDownload = on; }
    void setPlainMP4(bool on) { m_plainMP4 = on; }
    void setTimeScale(uint32_t scale) { m_timeScale = scale; }
    // One 3GPP user-data text ('titl', 'cprt', 'auth', 'dscp', 'rtng', 'kywd').
    virtual OS_Error addUserData(uint32_t type, const char* text);

    uint32_t getCompatibilityMode() const { return m_compatibilityMode; }
    bool getWriteIOD() const { return m_writeIOD; }
    bool getMultiRate() const { return m_multiRate; }
    const std::vector<uint32_t>& getCompatibleBrands() const { return m_compatibleBrands; }
    bool hasFileName() const { return m_hasFileName; }
    const std::string& getFileName() const { return m_fileName; }
    bool getProgressiveDownload() const { return m_progressiveDownload; }
    bool getPlainMP4() const { return m_plainMP4; }
    uint32_t getTimeScale() const { return m_timeScale; }
    const std::vector<std::pair<uint32_t, std::string>>& getUserData() const { return m_userData; }
    const uint8_t* getProfiles() const { return m_profiles; }
    int64_t getDuration() const { return m_duration; }

protected:
    // Makes the stream object of one description (the SDP and hinted
    // sessions make their own kinds); null when memory is short.
    virtual AU_MP4OutputStream* makeStream(const AU_ESRecord* record);
    // Fills a new track writer from a description and the session.
    OS_Error configureStream(AU_MP4OutputStream* stream, const AU_ESRecord* record);
    OS_Error writeUserData();
    // Closes every stream and finishes the file; frees nothing.
    OS_Error finishFile();
    void destroyStreams();

    MP4Movie m_movie = nullptr;
    bool m_fileReady = false;  // open finished: the file may be written at close
    UT_Vector m_streams;

private:
    uint32_t m_compatibilityMode = 0;
    bool m_writeIOD = true;
    bool m_multiRate = false;
    std::vector<uint32_t> m_compatibleBrands;
    std::string m_fileName;
    bool m_hasFileName = false;
    bool m_progressiveDownload = false;
    bool m_plainMP4 = true;
    uint32_t m_timeScale = 90000;
    std::vector<std::pair<uint32_t, std::string>> m_userData;
    uint8_t m_profiles[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int64_t m_duration = 0;
};

// Four-character code as a big-endian number.
constexpr uint32_t AU_FourCC(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

#endif
