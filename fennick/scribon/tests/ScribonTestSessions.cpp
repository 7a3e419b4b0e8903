#include "ScribonTestSessions.h"

#include <stdlib.h>
#include <string.h>

#include <type_traits>

namespace sctest {

namespace {

Recording g_recording;

class RecStream : public AU_OutputStream {
public:
    explicit RecStream(size_t index) : m_index(index) {}
    RecordedStream& rec() { return g_recording.streams[m_index]; }
    OS_Error open(const AU_DecoderInfo* info) override
    {
        rec().info = *info;
        if (info->decoderSpecificInfo)
            rec().dsi.assign(reinterpret_cast<const char*>(info->decoderSpecificInfo), info->decoderSpecificInfoLength);
        return 0;
    }
    OS_Error writeAU(const AU_AccessUnit* u) override
    {
        rec().units.push_back({u->cts, u->dts, u->flags, std::string(reinterpret_cast<const char*>(u->data), u->size)});
        return g_recording.writeResult;
    }
    OS_Error close() override
    {
        rec().closed = true;
        return 0;
    }
    OS_Error getStatistics(AU_StreamStatistics*) override { return 1004; }
    OS_Error setStreamInfo(const AU_DecoderInfo*) override { return 0; }
    OS_Error setPresentation(int64_t skip, int64_t duration) override
    {
        rec().presentations.emplace_back(skip, duration);
        rec().unitsBeforePresentation.push_back(rec().units.size());
        return 0;
    }
    OS_Error setEnd(int64_t end) override
    {
        rec().end = end;
        return 0;
    }

private:
    size_t m_index;
};

// The recording behaviour shared by every kind.
template <class Base>
class Rec : public Base {
public:
    using Base::Base;
    ~Rec() override
    {
        for (RecStream* s : m_streams)
            delete s;
        if (g_recording.session == this)
            g_recording.session = nullptr;
    }
    OS_Error open() override { return 0; }
    OS_Error createStream(const AU_ESRecord* record, AU_OutputStream** out) override
    {
        g_recording.streams.emplace_back();
        g_recording.streams.back().record = *record;
        m_streams.push_back(new RecStream(g_recording.streams.size() - 1));
        *out = m_streams.back();
        return 0;
    }
    OS_Error setProfiles(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) override
    {
        const uint8_t p[5] = {a, b, c, d, e};
        memcpy(g_recording.profiles, p, 5);
        g_recording.profilesSet = true;
        return 0;
    }
    OS_Error setDuration(int64_t d) override
    {
        g_recording.duration = d;
        return 0;
    }
    OS_Error close() override
    {
        g_recording.closed = true;
        if constexpr (std::is_base_of_v<AU_SDPOutputSession, Base>) {
            g_recording.pairs = this->getAlternativePairs();
            g_recording.sessionName = this->getSessionName();
        }
        return 0;
    }

private:
    std::vector<RecStream*> m_streams;
};

AU_OutputSession* recordingMaker(CFK_InnerSessionKind kind, const char* name)
{
    g_recording.kind = kind;
    g_recording.hasName = name != nullptr;
    g_recording.name = name ? name : "";
    ++g_recording.made;
    AU_OutputSession* s = nullptr;
    switch (kind) {
    case CFK_SESSION_RTP: s = new Rec<AU_RTPOutputSession>(name); break;
    case CFK_SESSION_SDP_FILE: s = new Rec<AU_SDPFileOutputSession>(name); break;
    case CFK_SESSION_MP4_HINTED: s = new Rec<AU_MP4HintedOutputSession>(); break;
    case CFK_SESSION_MP4: s = new Rec<AU_MP4OutputSession>(); break;
    case CFK_SESSION_RAW_FILES: {
        AU_MMFOutputSession* m = new AU_MMFOutputSession(name);
        m->setRawMode(true);
        s = m;
        break;
    }
    }
    g_recording.session = s;
    return s;
}

}  // namespace

Recording& recording()
{
    return g_recording;
}

void install()
{
    g_recording = Recording();
    CFK_SetInnerSessionMaker(recordingMaker);
}

void uninstall()
{
    CFK_SetInnerSessionMaker(nullptr);
}

CFK_Properties* makeBag(const std::vector<std::pair<std::string, std::string>>& entries)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    for (const auto& e : entries) {
        const std::string& v = e.second;
        char* end = nullptr;
        const long n = strtol(v.c_str(), &end, 10);
        if (!v.empty() && v[0] == '\'')
            bag->setString(e.first.c_str(), v.c_str() + 1);
        else if (v == "true" || v == "false")
            bag->setBool(e.first.c_str(), v == "true");
        else if (!v.empty() && end && *end == '\0')
            bag->setInt(e.first.c_str(), int32_t(n));
        else
            bag->setString(e.first.c_str(), v.c_str());
    }
    return bag;
}

CFK_StreamMediaType* streamFormat(int streamType, int oti, uint32_t timeScale, const std::string& dsi)
{
    CFK_StreamMediaType* f = new CFK_StreamMediaType();
    f->AddRef();
    f->setStreamType(streamType);
    f->setObjectType(oti);
    f->setTimeScale(timeScale);
    f->setBufferSize(4000);
    f->setMaxBitrate(64000);
    f->setAvgBitrate(32000);
    if (!dsi.empty())
        f->setDecoderInfo(dsi.data(), uint32_t(dsi.size()));
    return f;
}

}  // namespace sctest
