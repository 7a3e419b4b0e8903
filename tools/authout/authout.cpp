// authout: feeds elementary-stream files through the authoring-output
// library as the engine's encoders would (formats, then access units in
// time order; for live RTP as the clock reaches them), then closes it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "AO_Inputs.h"
#include "CFK_MediaTypes.h"
#include "CFK_Properties.h"
#include "IFK_ComponentFactory.h"
#include "IFK_MediaSample.h"
#include "IFK_OutputSession.h"
#include "OS_Error.h"
#include "OS_Time.h"

namespace {

void usage()
{
    fprintf(stderr,
            "usage: authout --export TYPE [-o FILE] [--sdp FILE] [--fps F] [--size WxH] [--start-delay S]\n"
            "               [--set KEY=VALUE]... IN...\n"
            "  TYPE: rtp, sdp, amr, qcp, mp3, mp4, 3gppv5, 3gppv6sr, 3gppv6mr, 3gpp2\n"
            "  IN:   .264 .m4v .263 .amr .awb .aac .adts .mp3\n");
}

struct Failure {
    std::string call;
    OS_Error code;
};

[[noreturn]] void fail(const Failure& f)
{
    fprintf(stderr, "authout: %s returned %u: %s\n", f.call.c_str(), unsigned(f.code), OS_ErrorToString(f.code));
    exit(2);
}

void check(const char* call, OS_Error code)
{
    if (code)
        fail({call, code});
}

struct Options {
    std::string exportType;
    std::string output;
    std::string sdp;
    double fps = 15.0;
    int width = 176, height = 144;
    double startDelay = 0.0;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::string> inputs;
};

bool parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--export") {
            if (!value(&o->exportType))
                return false;
        } else if (a == "-o") {
            if (!value(&o->output))
                return false;
        } else if (a == "--sdp") {
            if (!value(&o->sdp))
                return false;
        } else if (a == "--fps") {
            if (!value(&v) || (o->fps = atof(v.c_str())) <= 0)
                return false;
        } else if (a == "--size") {
            if (!value(&v) || sscanf(v.c_str(), "%dx%d", &o->width, &o->height) != 2 || o->width <= 0 ||
                o->height <= 0)
                return false;
        } else if (a == "--start-delay") {
            if (!value(&v) || (o->startDelay = atof(v.c_str())) < 0)
                return false;
        } else if (a == "--set") {
            const size_t eq = i + 1 < argc ? std::string(argv[i + 1]).find('=') : std::string::npos;
            if (!value(&v) || eq == std::string::npos || eq == 0)
                return false;
            o->settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            o->inputs.push_back(a);
        }
    }
    return !o->exportType.empty() && !o->inputs.empty();
}

template <class T>
T* createInstance(IFK_ComponentFactory* factory, const FK_GUID& id, const char* call)
{
    void* object = nullptr;
    check(call, factory->createInstance(id, &object));
    return static_cast<T*>(object);
}

IFK_OutputSession* makeSession(IFK_ComponentFactory* factory, const Options& o, bool sdpSession,
                               IFK_Properties** bagOut)
{
    IFK_Properties* bag = createInstance<IFK_Properties>(factory, CLSID_CFK_Properties, "createInstance");
    const std::string type = sdpSession ? "sdp" : o.exportType;
    bag->setString("exportType", type.c_str());
    bag->setString("type", type == "rtp" ? "rtp" : "file");
    const std::string& file = sdpSession ? o.sdp : o.output;
    if (!file.empty())
        bag->setString(type == "sdp" ? "sdpFileName" : "fileName", file.c_str());
    for (const auto& s : o.settings)
        bag->setText(s.first.c_str(), s.second.c_str());
    void* object = nullptr;
    check("createComponent", factory->createComponent(CLSID_OutputSession, bag, &object));
    *bagOut = bag;
    return static_cast<IFK_OutputSession*>(static_cast<IFK_Unknown*>(object));
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        usage();
        return 1;
    }
    std::vector<AO_Stream> streams(o.inputs.size());
    for (size_t i = 0; i < o.inputs.size(); ++i) {
        std::string error;
        if (!AO_ReadInput(o.inputs[i], o.fps, o.width, o.height, &streams[i], &error)) {
            fprintf(stderr, "authout: %s\n", error.c_str());
            return 1;
        }
    }

    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    if (!handle)
        fail({"FK_CreateComponentFactory", OS_ERR_OUT_OF_MEMORY});
    IFK_ComponentFactory* factory = nullptr;
    check("QueryInterface", handle->QueryInterface(IID_IFK_ComponentFactory, reinterpret_cast<void**>(&factory)));
    IFK_Clock* clock = createInstance<IFK_Clock>(factory, CLSID_CFK_Clock, "createInstance");
    const bool live = o.exportType == "rtp";
    if (!live)
        clock->start();

    IFK_Properties* bag = nullptr;
    IFK_OutputSession* session = makeSession(factory, o, false, &bag);
    check("SetClock", session->SetClock(clock));
    IFK_Properties* sdpBag = nullptr;
    IFK_OutputSession* sdpSession = nullptr;
    if (live && !o.sdp.empty()) {
        sdpSession = makeSession(factory, o, true, &sdpBag);
        check("SetClock", sdpSession->SetClock(clock));
    }

    std::vector<IFK_OutputStream*> outs;
    std::vector<IFK_OutputStream*> sdpOuts;
    for (AO_Stream& st : streams) {
        for (IFK_OutputSession* s : {session, sdpSession}) {
            if (!s)
                continue;
            IFK_Properties* props = createInstance<IFK_Properties>(factory, CLSID_CFK_Properties, "createInstance");
            if (st.streamType == 5) {
                props->setInt("samplingRate", int32_t(st.sampleRate));
                props->setInt("frameSize", int32_t(st.frameSize));
            }
            if (!st.level.empty())
                props->setString("level", st.level.c_str());
            IFK_OutputStream* out = nullptr;
            check("CreateOutputStream", s->CreateOutputStream(props, &out));
            props->Release();
            check("Start", out->Start(0));
            IFK_StreamMediaType* format =
                createInstance<IFK_StreamMediaType>(factory, CLSID_CFK_StreamMediaType, "createInstance");
            format->setTimeScale(st.timeScale);
            format->setStreamType(st.streamType);
            format->setObjectType(st.oti);
            format->setBufferSize(st.bufferSize);
            format->setMaxBitrate(st.bitRate);
            format->setAvgBitrate(st.bitRate);
            format->setDecoderInfo(st.dsi.data(), uint32_t(st.dsi.size()));
            if (st.streamType == 4) {
                format->setWidth(st.width);
                format->setHeight(st.height);
                format->setFrameRate(st.frameRate);
                format->setExtra16(st.shortHeader ? 1 : 0);
            }
            check("WriteFormat", out->WriteFormat(format));
            format->Release();
            (s == session ? outs : sdpOuts).push_back(out);
        }
    }
    if (sdpSession) {
        // The description is complete once every stream has its format.
        check("Close", sdpSession->Close());
        check("GetError", sdpSession->GetError());
    }
    if (live) {
        OS_Sleep(UInt32(o.startDelay * 1000.0));
        clock->start();
    }

    IFK_MediaSample* sample = createInstance<IFK_MediaSample>(factory, CLSID_CFK_MediaSample, "createInstance");
    std::vector<size_t> next(streams.size(), 0);
    for (;;) {
        // The unit earliest in time across the streams.
        int best = -1;
        double bestTime = 0;
        for (size_t i = 0; i < streams.size(); ++i) {
            if (next[i] >= streams[i].units.size())
                continue;
            const double t = double(streams[i].units[next[i]].dts) / streams[i].timeScale;
            if (best < 0 || t < bestTime)
                best = int(i), bestTime = t;
        }
        if (best < 0)
            break;
        AO_Unit& u = streams[size_t(best)].units[next[size_t(best)]++];
        if (live) {
            const int64_t dueMs = int64_t(bestTime * 1000.0);
            while (clock->getTime() < dueMs)
                OS_Sleep(1);
        }
        sample->setData(u.bytes.empty() ? nullptr : &u.bytes[0], uint32_t(u.bytes.size()));
        sample->setTime(u.dts);
        sample->clearAttributes();
        sample->setAttribute(1, int32_t(u.cts - u.dts));
        sample->setFlags(FK_SAMPLE_SYNC, u.sync ? 1 : 0);
        check("WriteSample", outs[size_t(best)]->WriteSample(sample));
        check("GetError", session->GetError());
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        sample->setData(nullptr, 0);
        sample->clearAttributes();
        sample->setFlags(FK_SAMPLE_SYNC, 0);
        sample->setTime(streams[i].endTime);
        sample->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
        check("WriteSample", outs[i]->WriteSample(sample));
        sample->setFlags(FK_SAMPLE_END_OF_STREAM, 0);
    }
    sample->Release();
    check("Close", session->Close());
    check("GetError", session->GetError());
    for (size_t i = 0; i < streams.size(); ++i)
        printf("stream %zu %s oti=%d aus=%zu\n", i + 1, streams[i].path.c_str(),
               streams[i].oti,
               streams[i].units.size());
    printf("authout: done\n");
    for (IFK_OutputStream* out : outs)
        out->Release();
    for (IFK_OutputStream* out : sdpOuts)
        out->Release();
    session->Release();
    bag->Release();
    if (sdpSession) {
        sdpSession->Release();
        sdpBag->Release();
    }
    clock->Release();
    factory->Release();
    handle->Release();
    return 0;
}
