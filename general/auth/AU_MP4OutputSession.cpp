#include "AU_MP4OutputSession.h"

#include <string.h>

#include <new>
#include <string>

#include "AU_MP4OutputStream.h"
#include "OS_Log.h"

namespace {

// Extended type of the filler item that pads the movie's user data to 1 KiB.
const uint8_t kFillerUUID[16] = {0xf7, 0x8c, 0xaa, 0x0c, 0x36, 0xbe, 0x4c, 0xe9,
                                 0x88, 0xd2, 0x03, 0xc2, 0x56, 0xda, 0xbe, 0xb2};

// "eng" packed as three 5-bit letters minus 0x60 (ISO/IEC 14496-12).
const uint8_t kLanguageEng[2] = {0x15, 0xC7};

void appendBE32(std::string& s, uint32_t v)
{
    s.push_back(char(v >> 24)), s.push_back(char(v >> 16)), s.push_back(char(v >> 8)), s.push_back(char(v));
}

void appendHeader(std::string& s)
{
    appendBE32(s, 0);
    s.append(reinterpret_cast<const char*>(kLanguageEng), 2);
}

// Asset items of 3GPP TS 26.244. 0 with the bytes and the size counted
// towards the 1 KiB filler (empty bytes: no item), or 1000 for a rating
// field that does not fit.
OS_Error buildUserDataItem(uint32_t type, const std::string& value, std::string& item, uint32_t& counted)
{
    item.clear();
    counted = 0;
    if (type == AU_FourCC("titl") || type == AU_FourCC("dscp") || type == AU_FourCC("cprt") ||
        type == AU_FourCC("auth") || type == AU_FourCC("perf") || type == AU_FourCC("gnre")) {
        appendHeader(item);
        item.append(value);
        item.push_back('\0');
        counted = uint32_t(value.size()) + 7;
    } else if (type == AU_FourCC("kywd")) {
        std::string list;
        uint32_t count = 0;
        counted = 7;
        size_t pos = 0;
        while (pos < value.size() && count < 255) {
            const size_t end = value.find(' ', pos);
            std::string word = value.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? value.size() : end + 1;
            if (word.empty())
                continue;
            if (word.size() > 254)
                word.resize(254);
            const uint32_t s = uint32_t(word.size()) + 1;
            list.push_back(char(s));
            list.append(word);
            list.push_back('\0');
            counted += s + 1;
            ++count;
        }
        if (count == 0) {
            counted = 0;
            return OS_ERR_NONE;
        }
        appendHeader(item);
        item.push_back(char(count));
        item.append(list);
    } else if (type == AU_FourCC("rtng")) {
        std::string rest = value, entity, criteria;
        const size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            entity = rest.substr(0, colon);
            rest = rest.substr(colon + 1);
            if (entity.size() >= 5) {
                OS_LogWarning("MP4 Output Session", __FILE__, __LINE__, " Rating Entity too long \n");
                return OS_ERR_INTERNAL;
            }
        }
        const size_t comma = rest.find(',');
        if (comma != std::string::npos) {
            criteria = rest.substr(0, comma);
            rest = rest.substr(comma + 1);
            if (criteria.size() >= 5) {
                OS_LogWarning("MP4 Output Session", __FILE__, __LINE__, " Rating Criteria too long \n");
                return OS_ERR_INTERNAL;
            }
        }
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
            rest = rest.substr(1, rest.size() - 2);
        appendBE32(item, 0);
        std::string field(4, '\0');
        memcpy(&field[0], entity.data(), entity.size());
        item.append(field);
        field.assign(4, '\0');
        memcpy(&field[4 - criteria.size()], criteria.data(), criteria.size());
        item.append(field);
        item.append(reinterpret_cast<const char*>(kLanguageEng), 2);
        item.append(rest);
        item.resize(value.size() + 15, '\0');
        counted = uint32_t(rest.size()) + 15;
    } else {
        item.append(value);
        item.push_back('\0');
        counted = uint32_t(value.size()) + 1;
    }
    return OS_ERR_NONE;
}

OS_Error addItem(MP4UserData udta, const std::string& bytes, uint32_t type)
{
    MP4Handle h = nullptr;
    MP4Err err = MP4Handle_new(uint32_t(bytes.size()), &h);
    if (!err) {
        memcpy(*h, bytes.data(), bytes.size());
        uint32_t index = 0;
        err = MP4UserData_add(udta, h, type, &index);
    }
    if (h)
        MP4Handle_dispose(h);
    return AU_mp4Error(err);
}

}  // namespace

AU_MP4OutputSession::AU_MP4OutputSession() = default;

AU_MP4OutputSession::~AU_MP4OutputSession()
{
    close();
}

OS_Error AU_MP4OutputSession::setProfiles(uint8_t od, uint8_t scene, uint8_t audio, uint8_t visual, uint8_t graphics)
{
    const uint8_t p[5] = {od, scene, audio, visual, graphics};
    memcpy(m_profiles, p, 5);
    if (!m_writeIOD || !m_movie)
        return OS_ERR_NONE;
    return AU_mp4Error(MP4Movie_setProfilesAndLevels(m_movie, od, scene, audio, visual, graphics));
}

OS_Error AU_MP4OutputSession::setDuration(int64_t duration)
{
    m_duration = duration;
    for (int i = 0; i < m_streams.size(); ++i)
        static_cast<AU_MP4OutputStream*>(m_streams.getAt(i))->setMaxDuration(duration);
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputSession::addUserData(uint32_t type, const char* text)
{
    try {
        m_userData.emplace_back(type, text ? text : "");
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    return OS_ERR_NONE;
}

AU_MP4OutputStream* AU_MP4OutputSession::hasStream(AU_OutputStream* stream) const
{
    for (int i = 0; i < m_streams.size(); ++i)
        if (m_streams.getAt(i) == static_cast<void*>(static_cast<AU_MP4OutputStream*>(stream)))
            return static_cast<AU_MP4OutputStream*>(stream);
    return nullptr;
}

OS_Error AU_MP4OutputSession::open()
{
    if (m_hasFileName && m_fileName.empty())
        return OS_ERR_OUT_OF_MEMORY;
    if (m_movie)
        return OS_ERR_INTERNAL;
    MP4Err err = MP4Movie_new(&m_movie, m_writeIOD ? 1 : 0, 254, 254, 254, 254, 254);
    if (err) {
        m_movie = nullptr;
        return AU_mp4Error(err);
    }
    uint32_t major = 0;
    std::vector<uint32_t> brands;
    switch (m_compatibilityMode) {
    case 0: major = AU_FourCC("mp42"), brands = {AU_FourCC("mp41")}; break;
    case 1: major = AU_FourCC("3gp5"); break;
    case 2: major = AU_FourCC("3g2a"); break;
    case 4: major = AU_FourCC("3gp6"); break;
    case 5: major = AU_FourCC("3gs6"); break;
    case 6: major = AU_FourCC("3gg6"); break;
    case 7: major = AU_FourCC("3gr6"); break;
    case 8: major = AU_FourCC("mp42"), brands = {AU_FourCC("mp41"), AU_FourCC("avc1")}; break;
    default: return OS_ERR_INTERNAL;
    }
    for (uint32_t code : m_compatibleBrands) {
        switch (code) {
        case 1: brands.push_back(AU_FourCC("3gp5")); break;
        case 4: brands.push_back(AU_FourCC("3gp6")); break;
        case 5: brands.push_back(AU_FourCC("3gs6")); break;
        case 6: brands.push_back(AU_FourCC("3gg6")); break;
        case 7: brands.push_back(AU_FourCC("3gr6")); break;
        case 8: brands.push_back(AU_FourCC("avc1")); break;
        default: return OS_ERR_INTERNAL;
        }
    }
    brands.push_back(AU_FourCC("isom"));
    err = MP4Movie_setMajorBrand(m_movie, major, 0);
    for (size_t i = 0; !err && i < brands.size(); ++i)
        err = MP4Movie_addCompatibleBrand(m_movie, brands[i]);
    if (!err)
        err = MP4Movie_setTimeScale(m_movie, m_timeScale);
    if (!err && m_hasFileName && !m_progressiveDownload)
        err = MP4Movie_writeToFile(m_movie, m_fileName.c_str());
    if (err)
        return AU_mp4Error(err);
    const OS_Error status = writeUserData();
    m_fileReady = status == OS_ERR_NONE;
    return status;
}

OS_Error AU_MP4OutputSession::writeUserData()
{
    if (m_userData.empty())
        return OS_ERR_NONE;
    MP4UserData udta = nullptr;
    OS_Error status = AU_mp4Error(MP4Movie_getUserData(m_movie, &udta));
    if (status)
        return status;
    uint32_t total = 0;
    try {
        std::string item;
        for (const auto& entry : m_userData) {
            uint32_t counted = 0;
            if ((status = buildUserDataItem(entry.first, entry.second, item, counted)) != OS_ERR_NONE)
                return status;
            if (item.empty())
                continue;
            if ((status = addItem(udta, item, entry.first)) != OS_ERR_NONE)
                return status;
            total += counted;
        }
        if (total < 1024) {
            std::string filler(reinterpret_cast<const char*>(kFillerUUID), 16);
            filler.append(1024 - total, '\0');
            status = addItem(udta, filler, AU_FourCC("uuid"));
        }
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    return status;
}

AU_MP4OutputStream* AU_MP4OutputSession::makeStream(const AU_ESRecord*)
{
    return new (std::nothrow) AU_MP4OutputStream(m_movie);
}

OS_Error AU_MP4OutputSession::configureStream(AU_MP4OutputStream* s, const AU_ESRecord* record)
{
    s->setESId(record->esId);
    s->setOCRESId(m_plainMP4 ? record->ocrEsId : 0xFFFFFFFFu);
    s->setInIOD(record->inIOD != 0);
    s->setMaxDuration(record->maxDuration);
    s->setCompatibilityVersionTag(record->compatibilityVersionTag);
    s->setDimensions(record->width, record->height);
    s->setMultiRate(m_multiRate);
    s->setStreamList(&m_streams);
    s->setProgressiveDownload(m_progressiveDownload);
    s->setSwitchGroup(record->switchGroupId);
    OS_Error status = s->setProtectionList(record->protectionList);
    if (!status && m_hasFileName)
        status = s->setFileName(m_fileName.c_str());
    return status;
}

OS_Error AU_MP4OutputSession::createStream(const AU_ESRecord* record, AU_OutputStream** stream)
{
    if (!record || !stream)
        return OS_ERR_NULL_POINTER;
    if (!m_movie)
        return OS_ERR_INTERNAL;
    AU_MP4OutputStream* s = makeStream(record);
    if (!s)
        return OS_ERR_OUT_OF_MEMORY;
    OS_Error status = configureStream(s, record);
    if (!status)
        status = m_streams.add(s);
    if (status) {
        delete s;
        return status;
    }
    *stream = s;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputSession::finishFile()
{
    OS_Error status = OS_ERR_NONE;
    for (int i = 0; i < m_streams.size(); ++i) {
        const OS_Error e = static_cast<AU_MP4OutputStream*>(m_streams.getAt(i))->close();
        if (e && !status)
            status = e;
    }
    if (!status && m_movie && m_hasFileName && m_fileReady) {
        if (m_progressiveDownload)
            status = AU_mp4Error(MP4Movie_flattenToFile(
                m_movie, MP4FlattenMovieAtomFirst | MP4FlattenHintTracksWithMedia, 0, m_fileName.c_str()));
        else
            status = AU_mp4Error(MP4Movie_writeMovieAtomToOpenFile(m_movie));
    }
    return status;
}

void AU_MP4OutputSession::destroyStreams()
{
    // Streams first: a writer left mid-edit by a failed open still ends its
    // edits on the movie's media.
    while (m_streams.size() > 0) {
        void* element = nullptr;
        m_streams.removeAt(m_streams.size() - 1, &element);
        delete static_cast<AU_MP4OutputStream*>(element);
    }
    if (m_movie)
        MP4Movie_dispose(m_movie);
    m_movie = nullptr;
    m_fileReady = false;
}

OS_Error AU_MP4OutputSession::close()
{
    if (!m_movie && m_streams.size() == 0)
        return OS_ERR_NONE;
    const OS_Error status = finishFile();
    destroyStreams();
    return status;
}
