#ifndef AU_MP4OUTPUTSESSION_H
#define AU_MP4OUTPUTSESSION_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "AU_OutputSession.h"

// MP4/3GP file session: the settings the output-session component makes.
// The file writer itself is not part of this library yet: open() is the
// seam where it plugs in and answers 1004 until then, and so do the
// stream operations.
class AU_MP4OutputSession : public AU_OutputSession {
public:
    AU_MP4OutputSession() = default;
    ~AU_MP4OutputSession() override = default;

    // Seam: the MP4 file writer.
    OS_Error open() override { return OS_ERR_NOT_IMPLEMENTED; }
    OS_Error createStream(const AU_ESRecord*, AU_OutputStream**) override { return OS_ERR_NOT_IMPLEMENTED; }
    OS_Error setProfiles(uint8_t od, uint8_t scene, uint8_t audio, uint8_t visual, uint8_t graphics) override;
    OS_Error setDuration(int64_t duration) override;
    OS_Error close() override { return OS_ERR_NONE; }
    OS_Error getStatus() override { return OS_ERR_NONE; }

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

private:
    uint32_t m_compatibilityMode = 0;
    bool m_writeIOD = true;
    bool m_multiRate = false;
    std::vector<uint32_t> m_compatibleBrands;
    std::string m_fileName;
    bool m_hasFileName = false;
    bool m_progressiveDownload = false;
    bool m_plainMP4 = false;
    uint32_t m_timeScale = 600;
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
