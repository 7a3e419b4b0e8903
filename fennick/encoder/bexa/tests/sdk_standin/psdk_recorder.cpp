// The partner SDK stand-in: every role of the SDK contract, each call
// recorded with its arguments and result, scripted failures, events and log
// messages from its own thread. No project code: only the contract header.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "partner_sdk_abi.h"
#include "psdk_standin.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Obj;
struct Face {
    const void* ops;
    Obj* obj;
};

std::recursive_mutex g_lock; // the record, the scripts, the lists below
std::string g_record;
std::string g_recordCopy;
std::atomic<int32_t> g_live{0};
std::vector<std::pair<std::string, int32_t>> g_failures;
int32_t g_logMode = 0;
std::map<std::string, std::deque<std::string>> g_scripts;
std::map<std::string, std::pair<std::string, std::string>> g_statistics;
int32_t g_previewDefaults[3] = {0, 176, 144};
int32_t g_inputAudio = -1, g_inputVideo = -1;
int g_serial = 0;

std::string fmt(const char* f, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Runs a call: a scripted failure or the body; records the line.
template <class Body> PSDK_Result call(const std::string& line, Body body)
{
    std::lock_guard<std::recursive_mutex> l(g_lock);
    PSDK_Result r = 0;
    bool failed = false;
    for (auto& f : g_failures)
        if (line.compare(0, f.first.size(), f.first) == 0) {
            r = f.second;
            failed = true;
            break;
        }
    if (!failed)
        r = body();
    g_record += line + fmt(" => 0x%x\n", static_cast<uint32_t>(r));
    return r;
}

struct Obj {
    Face face;
    std::atomic<uint32_t> refs{1};
    std::string name;
    Obj(const void* ops, std::string n) : face{ops, this}, name(std::move(n)) { ++g_live; }
    virtual ~Obj() { --g_live; }
    virtual void* answer(const PSDK_Guid*) { return nullptr; }
    void* self() { return &face; }
};

Obj* of(void* self)
{
    return static_cast<Face*>(self)->obj;
}
template <class T> T* as(void* self)
{
    return static_cast<T*>(of(self));
}
template <class T> T* from(const void* p)
{
    return p ? static_cast<T*>(static_cast<const Face*>(p)->obj) : nullptr;
}
const std::string nameOf(const void* p)
{
    return p ? from<Obj>(p)->name : std::string("null");
}

bool sameGuid(const PSDK_Guid* a, const PSDK_Guid& b)
{
    return a && std::memcmp(a, &b, sizeof b) == 0;
}
const PSDK_Guid kUnknown = PSDK_IID_UNKNOWN;

PSDK_Result qi(void* self, const PSDK_Guid* iid, void** out)
{
    if (!out)
        return PSDK_E_POINTER;
    Obj* o = of(self);
    void* answer = sameGuid(iid, kUnknown) ? o->self() : o->answer(iid);
    *out = answer;
    if (!answer)
        return PSDK_E_NOINTERFACE;
    ++o->refs;
    return 0;
}
uint32_t addRef(void* self)
{
    return ++of(self)->refs;
}
uint32_t releaseObj(void* self)
{
    Obj* o = of(self);
    uint32_t n = --o->refs;
    if (n == 0)
        delete o;
    return n;
}
#define UNKNOWN qi, addRef, releaseObj

// Through the object's own table: the program's objects (receivers,
// observers, preview sinks) are not the stand-in's.
void hold(const void* p)
{
    if (p) {
        const PSDK_Object* o = static_cast<const PSDK_Object*>(p);
        o->ops->addRef(const_cast<void*>(p));
    }
}
void drop(const void* p)
{
    if (p) {
        const PSDK_Object* o = static_cast<const PSDK_Object*>(p);
        o->ops->release(const_cast<void*>(p));
    }
}

// ---- property bag ---------------------------------------------------------
struct Value {
    char type; // s i u l b d
    std::string text;
    int64_t integer = 0;
    double real = 0;
    std::string show() const
    {
        switch (type) {
        case 's': return "s:" + text;
        case 'd': return fmt("d:%g", real);
        default: return fmt("%c:%lld", type, static_cast<long long>(integer));
        }
    }
};
struct Bag;
extern const PSDK_BagOps kBagOps;
struct Bag : Obj {
    std::vector<std::pair<std::string, Value>> entries;
    std::map<std::string, int32_t> readResults; // scripted getter results
    explicit Bag(std::string n = "") : Obj(&kBagOps, n.empty() ? fmt("bag%d", ++g_serial) : n) {}
    Value* find(const char* key)
    {
        for (auto& e : entries)
            if (e.first == key)
                return &e.second;
        return nullptr;
    }
    void put(const char* key, const Value& v)
    {
        if (Value* old = find(key))
            *old = v;
        else
            entries.emplace_back(key, v);
    }
    std::string show() const
    {
        std::string s = "{";
        for (size_t i = 0; i < entries.size(); ++i)
            s += (i ? ", " : "") + entries[i].first + "=" + entries[i].second.show();
        return s + "}";
    }
    std::string text(const char* key)
    {
        Value* v = find(key);
        return v && v->type == 's' ? v->text : std::string();
    }
};

template <class T> PSDK_Result setValue(void* self, const char* key, char type, T v)
{
    Value value;
    value.type = type;
    if constexpr (std::is_same_v<T, const char*>)
        value.text = v ? v : "";
    else if constexpr (std::is_same_v<T, double>)
        value.real = v;
    else
        value.integer = static_cast<int64_t>(v);
    Bag* b = as<Bag>(self);
    return call(b->name + ".set " + std::string(key ? key : "") + "=" + value.show(), [&] {
        if (!key)
            return PSDK_E_POINTER;
        b->put(key, value);
        return 0;
    });
}

// Reads are not recorded: the record shows what the program wrote.
template <class T> PSDK_Result getValue(void* self, const char* key, char type, T* out)
{
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Bag* b = as<Bag>(self);
    if (!key || !out)
        return PSDK_E_POINTER;
    auto scripted = b->readResults.find(key);
    Value* v = b->find(key);
    if (!v || v->type != type)
        return scripted != b->readResults.end() ? scripted->second : PSDK_E_INVALIDARG;
    if constexpr (std::is_same_v<T, double>)
        *out = v->real;
    else
        *out = static_cast<T>(v->integer);
    return scripted != b->readResults.end() ? scripted->second : 0;
}

const PSDK_BagOps kBagOps = {
    UNKNOWN,
    [](void* s, const char* k, const char* v) { return setValue(s, k, 's', v); },
    [](void* s, const char* k, int32_t v) { return setValue(s, k, 'i', v); },
    [](void* s, const char* k, uint32_t v) { return setValue(s, k, 'u', v); },
    [](void* s, const char* k, int64_t v) { return setValue(s, k, 'l', v); },
    [](void* s, const char* k, int32_t v) { return setValue(s, k, 'b', v); },
    [](void* s, const char* k, double v) { return setValue(s, k, 'd', v); },
    [](void* s, const char* k, char* buf, uint32_t size) -> PSDK_Result {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        Bag* b = as<Bag>(s);
        Value* v = k ? b->find(k) : nullptr;
        if (!v || v->type != 's' || !buf || size == 0)
            return PSDK_E_INVALIDARG;
        snprintf(buf, size, "%s", v->text.c_str());
        return 0;
    },
    [](void* s, const char* k, int32_t* v) { return getValue(s, k, 'i', v); },
    [](void* s, const char* k, uint32_t* v) { return getValue(s, k, 'u', v); },
    [](void* s, const char* k, int64_t* v) { return getValue(s, k, 'l', v); },
    [](void* s, const char* k, int32_t* v) { return getValue(s, k, 'b', v); },
    [](void* s, const char* k, double* v) { return getValue(s, k, 'd', v); },
};

// Fills a bag from "type:key=value" items.
void fill(Bag* b, const std::string& spec)
{
    size_t pos = 0;
    while (pos < spec.size()) {
        size_t end = spec.find(';', pos);
        std::string item = spec.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? spec.size() : end + 1;
        size_t colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        std::string type = item.substr(0, colon), rest = item.substr(colon + 1);
        if (type[0] == 'r') {
            b->readResults[rest] = std::atoi(type.c_str() + 1);
            continue;
        }
        size_t eq = rest.find('=');
        if (eq == std::string::npos)
            continue;
        Value v;
        v.type = type[0];
        std::string key = rest.substr(0, eq), value = rest.substr(eq + 1);
        if (v.type == 'd')
            v.real = std::atof(value.c_str());
        else if (v.type == 's')
            v.text = value;
        else
            v.integer = std::atoll(value.c_str());
        b->put(key.c_str(), v);
    }
}

// ---- samples ----------------------------------------------------------------
extern const PSDK_SampleOps kSampleOps;
struct Sample : Obj {
    std::vector<uint8_t> data;
    int64_t start = 0, stop = 0;
    int32_t eos = 0;
    explicit Sample(uint32_t size) : Obj(&kSampleOps, "sample"), data(size) {}
};
const PSDK_SampleOps kSampleOps = {
    UNKNOWN,
    [](void* s, uint8_t** d, uint32_t* size) -> PSDK_Result {
        Sample* m = as<Sample>(s);
        if (!d || !size)
            return PSDK_E_POINTER;
        *d = m->data.empty() ? nullptr : m->data.data();
        *size = static_cast<uint32_t>(m->data.size());
        return 0;
    },
    [](void* s, int64_t a, int64_t b) -> PSDK_Result {
        Sample* m = as<Sample>(s);
        return call(fmt("sample.setTime %lld %lld", static_cast<long long>(a), static_cast<long long>(b)), [&] {
            m->start = a;
            m->stop = b;
            return 0;
        });
    },
    [](void* s, int64_t* a, int64_t* b) -> PSDK_Result {
        Sample* m = as<Sample>(s);
        if (a)
            *a = m->start;
        if (b)
            *b = m->stop;
        return 0;
    },
    [](void* s, int32_t f) -> PSDK_Result {
        as<Sample>(s)->eos = f;
        return 0;
    },
};

extern const PSDK_SampleAllocatorOps kAllocatorOps;
struct Allocator : Obj {
    Allocator() : Obj(&kAllocatorOps, "allocator") {}
};
const PSDK_SampleAllocatorOps kAllocatorOps = {
    UNKNOWN,
    [](void*, uint32_t size, PSDK_Sample** out) -> PSDK_Result {
        return call(fmt("allocator.getSample %u", size), [&] {
            if (!out)
                return PSDK_E_POINTER;
            *out = static_cast<PSDK_Sample*>(static_cast<Obj*>(new Sample(size))->self());
            return 0;
        });
    },
};

// ---- the job's worker thread ---------------------------------------------
struct Job;
struct Worker {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
    Job* job;
    explicit Worker(Job* j);
    ~Worker();
    void post(const std::string& actions);
    void drain();
    void run();
};
std::mutex g_workersLock;
std::vector<Worker*> g_workers;

// ---- log system -------------------------------------------------------------
extern const PSDK_LogSystemOps kLogSystemOps;
struct LogSystem : Obj {
    std::vector<std::pair<PSDK_LogObserver*, int32_t>> observers; // held, with the filter's code
    LogSystem() : Obj(&kLogSystemOps, "logSystem") {}
    ~LogSystem() override
    {
        for (auto& o : observers)
            drop(o.first);
    }
};
LogSystem* g_logSystem = nullptr; // not held: the program's reference keeps it

void deliverLog(int32_t code, const std::string& text)
{
    std::vector<PSDK_LogObserver*> targets;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (!g_logSystem)
            return;
        for (auto& o : g_logSystem->observers)
            if (o.second == code) {
                hold(o.first);
                targets.push_back(o.first);
            }
    }
    for (PSDK_LogObserver* o : targets) {
        o->ops->onMessage(o, code, text.c_str());
        drop(o);
    }
}

const PSDK_LogSystemOps kLogSystemOps = {
    UNKNOWN,
    [](void*, const char* folder) { return call(fmt("logSystem.setLogFolder %s", folder), [] { return 0; }); },
    [](void* s, PSDK_LogObserver* o) {
        return call("logSystem.addObserver", [&] {
            if (!o)
                return PSDK_E_POINTER;
            hold(o);
            as<LogSystem>(s)->observers.emplace_back(o, -1);
            return 0;
        });
    },
    [](void* s, PSDK_LogObserver* o) {
        return call("logSystem.removeObserver", [&] {
            auto& list = as<LogSystem>(s)->observers;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->first == o) {
                    drop(o);
                    list.erase(it);
                    return 0;
                }
            return PSDK_E_INVALIDARG;
        });
    },
    [](void* s, PSDK_LogObserver* o, const char* filter) {
        return call(fmt("logSystem.setObserverFilter %s", filter ? filter : "null"), [&] {
            const char* at = filter ? std::strstr(filter, "LOGCODE=\"") : nullptr;
            if (!at)
                return PSDK_E_INVALIDARG;
            for (auto& e : as<LogSystem>(s)->observers)
                if (e.first == o)
                    e.second = std::atoi(at + 9);
            return 0;
        });
    },
    [](void*) { return call("logSystem.close", [] { return 0; }); },
};

extern const PSDK_LogSinkOps kLogSinkOps;
struct LogSink : Obj {
    LogSink() : Obj(&kLogSinkOps, "logSink") {}
};
const PSDK_LogSinkOps kLogSinkOps = {
    UNKNOWN,
    [](void*, int32_t on) { return call(fmt("logSink.setEnabled %d", on), [] { return 0; }); },
    [](void*, const char* v) { return call(fmt("logSink.setParameter %s", v ? v : "null"), [] { return 0; }); },
};

// ---- destinations, streams, audiences ----------------------------------
const PSDK_Guid kIidDestination = PSDK_IID_DESTINATION;
const PSDK_Guid kIidPreviewPoint = PSDK_IID_PREVIEW_POINT;
const PSDK_Guid kIidStatistics = PSDK_IID_STATISTICS;

extern const PSDK_DestinationOps kDestinationOps;
struct Destination : Obj {
    std::string kind;
    explicit Destination(std::string k) : Obj(&kDestinationOps, "dest:" + k), kind(std::move(k)) {}
    void* answer(const PSDK_Guid* iid) override { return sameGuid(iid, kIidDestination) ? self() : nullptr; }
};
const PSDK_DestinationOps kDestinationOps = {UNKNOWN};

extern const PSDK_StreamOps kStreamOps;
extern const PSDK_StatisticsOps kStatisticsOps;
struct Stream : Obj {
    Bag* props;
    Face statistics;
    explicit Stream(Bag* from) : Obj(&kStreamOps, fmt("stream%d", ++g_serial)), props(new Bag(name + ".props")),
                                 statistics{&kStatisticsOps, this}
    {
        props->entries = from->entries;
    }
    ~Stream() override { drop(props->self()); }
    void* answer(const PSDK_Guid* iid) override { return sameGuid(iid, kIidStatistics) ? &statistics : nullptr; }
};
const PSDK_StreamOps kStreamOps = {
    UNKNOWN,
    [](void* s, PSDK_Bag** out) -> PSDK_Result {
        if (!out)
            return PSDK_E_POINTER;
        Bag* b = as<Stream>(s)->props;
        hold(b->self());
        *out = static_cast<PSDK_Bag*>(b->self());
        return 0;
    },
};
PSDK_Result readStatistics(void* s, PSDK_Bag* bag, bool lifetime)
{
    Stream* st = as<Stream>(s);
    const std::string kind = st->props->text("pluginType");
    return call(st->name + (lifetime ? ".getLifetime" : ".getCurrent"), [&] {
        if (!bag)
            return PSDK_E_POINTER;
        auto it = g_statistics.find(kind);
        if (it == g_statistics.end())
            return PSDK_E_FAIL;
        fill(from<Bag>(bag), lifetime ? it->second.second : it->second.first);
        return 0;
    });
}
const PSDK_StatisticsOps kStatisticsOps = {
    UNKNOWN,
    [](void* s, PSDK_Bag* b) { return readStatistics(s, b, false); },
    [](void* s, PSDK_Bag* b) { return readStatistics(s, b, true); },
};

// Preview points: the input and every audience.
struct PointOwner;
std::vector<PointOwner*> g_points; // under g_lock
struct PointOwner {
    std::vector<PSDK_PreviewSink*> sinks; // held
    PointOwner()
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        g_points.push_back(this);
    }
    ~PointOwner()
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        for (auto it = g_points.begin(); it != g_points.end(); ++it)
            if (*it == this) {
                g_points.erase(it);
                break;
            }
        for (auto* s : sinks)
            drop(s);
    }
};
PSDK_Result pointDefaults(void* s, PSDK_Bag* b)
{
    return call(of(s)->name + ".getPreviewDefaults", [&] {
        if (!b)
            return PSDK_E_POINTER;
        Bag* bag = from<Bag>(b);
        Value v;
        v.type = 'i';
        const char* keys[3] = {"videoColorFormat", "videoFrameWidth", "videoFrameHeight"};
        for (int i = 0; i < 3; ++i) {
            v.integer = g_previewDefaults[i];
            bag->put(keys[i], v);
        }
        return 0;
    });
}
PointOwner* pointOf(Obj* o);
const PSDK_PreviewPointOps kPointOps = {
    UNKNOWN,
    pointDefaults,
    [](void* s, PSDK_PreviewSink* sink, PSDK_Bag* b) {
        Obj* o = of(s);
        return call(o->name + ".registerSink " + (b ? from<Bag>(b)->show() : std::string("null")), [&] {
            if (!sink)
                return PSDK_E_POINTER;
            hold(sink);
            pointOf(o)->sinks.push_back(sink);
            return 0;
        });
    },
    [](void* s, PSDK_PreviewSink* sink) {
        Obj* o = of(s);
        return call(o->name + ".unregisterSink", [&] {
            auto& list = pointOf(o)->sinks;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == sink) {
                    drop(sink);
                    list.erase(it);
                    return 0;
                }
            return PSDK_E_INVALIDARG;
        });
    },
};

extern const PSDK_AudienceOps kAudienceOps;
struct Audience : Obj, PointOwner {
    Bag* props;
    Face point;
    std::vector<Stream*> streams; // held
    explicit Audience(Bag* from) : Obj(&kAudienceOps, fmt("audience%d", ++g_serial)), props(new Bag(name + ".props")),
                                   point{&kPointOps, this}
    {
        props->entries = from->entries;
    }
    ~Audience() override
    {
        for (auto* s : streams)
            drop(s->self());
        drop(props->self());
    }
    void* answer(const PSDK_Guid* iid) override { return sameGuid(iid, kIidPreviewPoint) ? &point : nullptr; }
};
const PSDK_AudienceOps kAudienceOps = {
    UNKNOWN,
    [](void* s, PSDK_Bag** out) -> PSDK_Result {
        if (!out)
            return PSDK_E_POINTER;
        Bag* b = as<Audience>(s)->props;
        hold(b->self());
        *out = static_cast<PSDK_Bag*>(b->self());
        return 0;
    },
    [](void* s, int32_t* n) -> PSDK_Result {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        *n = static_cast<int32_t>(as<Audience>(s)->streams.size());
        return 0;
    },
    [](void* s, int32_t i, PSDK_Stream** out) -> PSDK_Result {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        auto& list = as<Audience>(s)->streams;
        if (i < 0 || i >= static_cast<int32_t>(list.size()))
            return PSDK_E_INVALIDARG;
        hold(list[i]->self());
        *out = static_cast<PSDK_Stream*>(list[i]->self());
        return 0;
    },
    [](void* s, PSDK_Stream* st) {
        Audience* a = as<Audience>(s);
        return call(a->name + ".addStream " + nameOf(st), [&] {
            hold(st);
            a->streams.push_back(from<Stream>(st));
            return 0;
        });
    },
    [](void* s, PSDK_Stream* st) {
        Audience* a = as<Audience>(s);
        return call(a->name + ".removeStream " + nameOf(st), [&] {
            for (auto it = a->streams.begin(); it != a->streams.end(); ++it)
                if ((*it)->self() == static_cast<void*>(st)) {
                    Stream* gone = *it;
                    a->streams.erase(it);
                    drop(gone->self());
                    return 0;
                }
            return PSDK_E_INVALIDARG;
        });
    },
};

extern const PSDK_AudienceListOps kAudienceListOps;
struct AudienceList : Obj {
    Bag* settings = new Bag("audienceSettings");
    std::vector<Audience*> items; // held
    AudienceList() : Obj(&kAudienceListOps, "audiences") {}
    ~AudienceList() override
    {
        for (auto* a : items)
            drop(a->self());
        drop(settings->self());
    }
};
const PSDK_AudienceListOps kAudienceListOps = {
    UNKNOWN,
    [](void* s, PSDK_Bag** out) -> PSDK_Result {
        Bag* b = as<AudienceList>(s)->settings;
        hold(b->self());
        *out = static_cast<PSDK_Bag*>(b->self());
        return 0;
    },
    [](void* s, int32_t* n) -> PSDK_Result {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        *n = static_cast<int32_t>(as<AudienceList>(s)->items.size());
        return 0;
    },
    [](void* s, int32_t i, PSDK_Audience** out) -> PSDK_Result {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        auto& list = as<AudienceList>(s)->items;
        if (i < 0 || i >= static_cast<int32_t>(list.size()))
            return PSDK_E_INVALIDARG;
        hold(list[i]->self());
        *out = static_cast<PSDK_Audience*>(list[i]->self());
        return 0;
    },
    [](void* s, PSDK_Audience* a) {
        AudienceList* l = as<AudienceList>(s);
        return call("audiences.add " + nameOf(a), [&] {
            hold(a);
            l->items.push_back(from<Audience>(a));
            return 0;
        });
    },
    [](void* s, PSDK_Audience* a) {
        AudienceList* l = as<AudienceList>(s);
        return call("audiences.remove " + nameOf(a), [&] {
            for (auto it = l->items.begin(); it != l->items.end(); ++it)
                if ((*it)->self() == static_cast<void*>(a)) {
                    Audience* gone = *it;
                    l->items.erase(it);
                    drop(gone->self());
                    return 0;
                }
            return PSDK_E_INVALIDARG;
        });
    },
};

extern const PSDK_OutputOps kOutputOps;
struct Output : Obj {
    AudienceList* audiences = new AudienceList();
    std::vector<Destination*> destinations; // held
    Output() : Obj(&kOutputOps, "output") {}
    ~Output() override
    {
        for (auto* d : destinations)
            drop(d->self());
        drop(audiences->self());
    }
};
const PSDK_OutputOps kOutputOps = {
    UNKNOWN,
    [](void* s, PSDK_Destination* d) {
        Output* o = as<Output>(s);
        return call("output.addDestination " + nameOf(d), [&] {
            hold(d);
            o->destinations.push_back(from<Destination>(d));
            return 0;
        });
    },
    [](void* s, PSDK_Destination* d) {
        Output* o = as<Output>(s);
        return call("output.removeDestination " + nameOf(d), [&] {
            for (auto it = o->destinations.begin(); it != o->destinations.end(); ++it)
                if ((*it)->self() == static_cast<void*>(d)) {
                    Destination* gone = *it;
                    o->destinations.erase(it);
                    drop(gone->self());
                    return 0;
                }
            return PSDK_E_INVALIDARG;
        });
    },
    [](void* s, PSDK_AudienceList** out) -> PSDK_Result {
        AudienceList* l = as<Output>(s)->audiences;
        hold(l->self());
        *out = static_cast<PSDK_AudienceList*>(l->self());
        return 0;
    },
};

// ---- input and pins ---------------------------------------------------------
struct Input;
extern const PSDK_PinOps kPinOps;
struct Pin : Obj {
    Input* input;
    int32_t enabled = 0;
    Pin(Input* in, const std::string& n) : Obj(&kPinOps, n), input(in) {}
};
extern const PSDK_InputOps kInputOps;
struct Input : Obj, PointOwner {
    Face point;
    Pin* audio = nullptr;
    Pin* video = nullptr;
    Job* job = nullptr; // not held: the job holds the input
    Input() : Obj(&kInputOps, "input"), point{&kPointOps, this} {}
    ~Input() override
    {
        if (audio)
            drop(audio->self());
        if (video)
            drop(video->self());
    }
    void* answer(const PSDK_Guid* iid) override { return sameGuid(iid, kIidPreviewPoint) ? &point : nullptr; }
};
PointOwner* pointOf(Obj* o)
{
    if (Input* i = dynamic_cast<Input*>(o))
        return i;
    return dynamic_cast<Audience*>(o);
}
void endOfStream(Pin* pin);
const PSDK_InputOps kInputOps = {
    UNKNOWN,
    [](void* s, const char* name, PSDK_Pin** out) {
        Input* in = as<Input>(s);
        return call(fmt("input.getPin %s", name ? name : "null"), [&] {
            Pin** slot = nullptr;
            if (name && std::strcmp(name, "audioInputPin") == 0)
                slot = &in->audio;
            else if (name && std::strcmp(name, "videoInputPin") == 0)
                slot = &in->video;
            if (!slot || !out)
                return PSDK_E_INVALIDARG;
            if (!*slot)
                *slot = new Pin(in, slot == &in->audio ? "audioPin" : "videoPin");
            hold((*slot)->self());
            *out = static_cast<PSDK_Pin*>((*slot)->self());
            return 0;
        });
    },
};
const PSDK_PinOps kPinOps = {
    UNKNOWN,
    [](void* s, int32_t on) {
        Pin* p = as<Pin>(s);
        return call(fmt("%s.setEnable %d", p->name.c_str(), on), [&] {
            p->enabled = on;
            return 0;
        });
    },
    [](void* s, int32_t rate, int32_t format, int32_t channels) {
        return call(fmt("%s.setAudioFormat %d %d %d", of(s)->name.c_str(), rate, format, channels), [] { return 0; });
    },
    [](void* s, int32_t w, int32_t h, int32_t format, double rate) {
        return call(fmt("%s.setVideoFormat %d %d %d %g", of(s)->name.c_str(), w, h, format, rate), [] { return 0; });
    },
    [](void* s, PSDK_Sample* sample) {
        Pin* p = as<Pin>(s);
        Sample* m = from<Sample>(sample);
        std::string line = m ? fmt("%s.encodeSample %lld %lld %zu%s", p->name.c_str(), static_cast<long long>(m->start),
                                   static_cast<long long>(m->stop), m->data.size(), m->eos ? " eos" : "")
                             : p->name + ".encodeSample null";
        if (m && !m->eos && !m->data.empty() && m->data.size() <= 16) {
            line += " bytes ";
            for (uint8_t b : m->data)
                line += fmt("%02x", b);
        } else if (m && !m->eos && !m->data.empty()) {
            // A digest of the bytes lets a test check the picture's crop.
            uint32_t sum = 0;
            for (uint8_t b : m->data)
                sum = sum * 31 + b;
            line += fmt(" #%08x", sum);
        }
        PSDK_Result r = call(line, [&] { return m ? 0 : PSDK_E_POINTER; });
        if (r == 0 && m && m->eos)
            endOfStream(p);
        return r;
    },
};

// ---- settings, event source, job --------------------------------------------
extern const PSDK_SettingsOps kSettingsOps;
struct Settings : Obj {
    Obj* child = nullptr;
    explicit Settings(const std::string& n) : Obj(&kSettingsOps, n) {}
    ~Settings() override
    {
        if (child)
            drop(child->self());
    }
};
const PSDK_SettingsOps kSettingsOps = {
    UNKNOWN,
    [](void* s, PSDK_Object* o) {
        Settings* st = as<Settings>(s);
        return call(st->name + ".attach " + nameOf(o), [&] {
            hold(o);
            if (st->child)
                drop(st->child->self());
            st->child = from<Obj>(o);
            return 0;
        });
    },
};

extern const PSDK_EventSourceOps kEventSourceOps;
struct EventSource : Obj {
    std::vector<PSDK_EventReceiver*> receivers; // held
    EventSource() : Obj(&kEventSourceOps, "events") {}
    ~EventSource() override
    {
        for (auto* r : receivers)
            drop(r);
    }
};
const PSDK_EventSourceOps kEventSourceOps = {
    UNKNOWN,
    [](void* s, PSDK_EventReceiver* r) {
        return call("events.advise", [&] {
            if (!r)
                return PSDK_E_POINTER;
            hold(r);
            as<EventSource>(s)->receivers.push_back(r);
            return 0;
        });
    },
    [](void* s, PSDK_EventReceiver* r) {
        return call("events.unadvise", [&] {
            auto& list = as<EventSource>(s)->receivers;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == r) {
                    list.erase(it);
                    drop(r);
                    return 0;
                }
            return PSDK_E_INVALIDARG;
        });
    },
};

extern const PSDK_JobOps kJobOps;
struct Job : Obj {
    Input* input = nullptr;
    Settings* inputSettings = nullptr;
    Bag* clip = new Bag("clip");
    Bag* inputProps = new Bag("inputProps");
    Output* output = new Output();
    EventSource* events = new EventSource();
    int32_t twoPass = 0;
    int32_t flushes = 0;
    Worker* worker = nullptr;
    Job() : Obj(&kJobOps, "job") {}
    ~Job() override
    {
        delete worker; // joins the thread before the objects it uses go
        if (input)
            drop(input->self());
        if (inputSettings)
            drop(inputSettings->self());
        drop(clip->self());
        drop(inputProps->self());
        drop(output->self());
        drop(events->self());
    }
    void refreshInputProps()
    {
        Value a, v;
        a.type = v.type = 'b';
        a.integer = g_inputAudio >= 0 ? g_inputAudio : (input && input->audio && input->audio->enabled);
        v.integer = g_inputVideo >= 0 ? g_inputVideo : (input && input->video && input->video->enabled);
        inputProps->put("hasAudio", a);
        inputProps->put("hasVideo", v);
    }
    Worker* thread()
    {
        if (!worker)
            worker = new Worker(this);
        return worker;
    }
    void trigger(const std::string& name, const std::string& fallback)
    {
        std::string actions = fallback;
        auto it = g_scripts.find(name);
        if (it != g_scripts.end() && !it->second.empty()) {
            actions = it->second.front();
            it->second.pop_front();
        }
        thread()->post(actions);
    }
};
template <class T> PSDK_Result handOut(Obj* o, T** out)
{
    if (!out)
        return PSDK_E_POINTER;
    hold(o->self());
    *out = static_cast<T*>(o->self());
    return 0;
}
const PSDK_JobOps kJobOps = {
    UNKNOWN,
    [](void* s, PSDK_Input* in) {
        Job* j = as<Job>(s);
        return call("job.setInput " + nameOf(in), [&] {
            hold(in);
            if (j->input) {
                j->input->job = nullptr;
                drop(j->input->self());
            }
            j->input = from<Input>(in);
            if (j->input)
                j->input->job = j;
            return 0;
        });
    },
    [](void* s, PSDK_Settings* st) {
        Job* j = as<Job>(s);
        return call("job.setInputSettings " + nameOf(st), [&] {
            hold(st);
            if (j->inputSettings)
                drop(j->inputSettings->self());
            j->inputSettings = from<Settings>(st);
            return 0;
        });
    },
    [](void* s, PSDK_Bag** out) {
        Job* j = as<Job>(s);
        std::lock_guard<std::recursive_mutex> l(g_lock);
        j->refreshInputProps();
        return handOut(j->inputProps, out);
    },
    [](void* s, PSDK_Bag** out) { return call("job.getClipInfo", [&] { return handOut(as<Job>(s)->clip, out); }); },
    [](void*, int32_t* n) -> PSDK_Result {
        *n = 1;
        return 0;
    },
    [](void* s, int32_t i, PSDK_Output** out) -> PSDK_Result {
        if (i != 0)
            return PSDK_E_INVALIDARG;
        return handOut(as<Job>(s)->output, out);
    },
    [](void* s, PSDK_EventSource** out) { return handOut(as<Job>(s)->events, out); },
    [](void* s, int32_t on) {
        return call(fmt("job.setEnableTwoPass %d", on), [&] {
            as<Job>(s)->twoPass = on;
            return 0;
        });
    },
    [](void*, const char* text) { return call(fmt("job.configure %s", text ? text : "null"), [] { return 0; }); },
    [](void* s) {
        Job* j = as<Job>(s);
        PSDK_Result r = call("job.start", [] { return 0; });
        if (r == 0) {
            std::lock_guard<std::recursive_mutex> l(g_lock);
            j->flushes = 0;
            j->trigger("start", "E0");
        }
        return r;
    },
};

void endOfStream(Pin* pin)
{
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Input* in = pin->input;
    Job* j = in ? in->job : nullptr;
    if (!j)
        return;
    // The last enabled pin ends the pass.
    Pin* last = in->video && in->video->enabled ? in->video : in->audio;
    if (pin != last)
        return;
    ++j->flushes;
    j->trigger("flush", j->twoPass && j->flushes == 1 ? "E4" : "E1");
}

Worker::Worker(Job* j) : job(j)
{
    {
        std::lock_guard<std::mutex> l(g_workersLock);
        g_workers.push_back(this);
    }
    thread = std::thread([this] { run(); });
}
Worker::~Worker()
{
    {
        std::lock_guard<std::mutex> l(m);
        stopping = true;
    }
    cv.notify_all();
    thread.join();
    std::lock_guard<std::mutex> l(g_workersLock);
    for (auto it = g_workers.begin(); it != g_workers.end(); ++it)
        if (*it == this) {
            g_workers.erase(it);
            break;
        }
}
void Worker::post(const std::string& actions)
{
    {
        std::lock_guard<std::mutex> l(m);
        queue.push_back(actions);
    }
    cv.notify_all();
}
void Worker::drain()
{
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return (queue.empty() && !busy) || stopping; });
}

void sendEvent(Job* j, int32_t code, const PSDK_EventValue* value)
{
    std::vector<PSDK_EventReceiver*> targets;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        for (auto* r : j->events->receivers) {
            hold(r);
            targets.push_back(r);
        }
    }
    for (auto* r : targets) {
        r->ops->onEvent(r, code, value);
        drop(r);
    }
}

void runAction(Job* j, const std::string& a)
{
    if (a.empty() || a == "-")
        return;
    if (a[0] == 'W') {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a.c_str() + 1)));
        return;
    }
    if (a[0] == 'L') {
        size_t colon = a.find(':');
        deliverLog(std::atoi(a.c_str() + 1), colon == std::string::npos ? std::string() : a.substr(colon + 1));
        return;
    }
    if (a[0] != 'E')
        return;
    int32_t code = std::atoi(a.c_str() + 1);
    size_t mark = a.find_first_of("=:@");
    PSDK_EventValue value{PSDK_VALUE_NONE, 0, nullptr, nullptr};
    std::string text;
    Obj* object = nullptr;
    if (mark != std::string::npos) {
        std::string rest = a.substr(mark + 1);
        if (a[mark] == '=') {
            value.kind = PSDK_VALUE_INT;
            value.integer = std::atoi(rest.c_str());
        } else if (a[mark] == ':') {
            text = rest;
            value.kind = PSDK_VALUE_TEXT;
            value.text = text.c_str();
        } else {
            std::lock_guard<std::recursive_mutex> l(g_lock);
            for (auto* d : j->output->destinations)
                if ((rest == "file") == (d->kind == "fileDestination")) {
                    object = d;
                    hold(d->self());
                    break;
                }
            value.kind = PSDK_VALUE_OBJECT;
            value.object = object ? static_cast<PSDK_Object*>(object->self()) : nullptr;
        }
    }
    sendEvent(j, code, &value);
    if (object)
        drop(object->self());
}

void Worker::run()
{
    std::unique_lock<std::mutex> l(m);
    for (;;) {
        cv.wait(l, [this] { return stopping || !queue.empty(); });
        if (queue.empty() && stopping)
            return;
        std::string actions = queue.front();
        queue.pop_front();
        busy = true;
        l.unlock();
        size_t pos = 0;
        while (pos <= actions.size()) {
            size_t end = actions.find(';', pos);
            if (end == std::string::npos)
                end = actions.size();
            runAction(job, actions.substr(pos, end - pos));
            pos = end + 1;
        }
        l.lock();
        busy = false;
        cv.notify_all();
    }
}

// ---- the job factory ------------------------------------------------------
extern const PSDK_JobFactoryOps kFactoryOps;
struct Factory : Obj {
    Factory() : Obj(&kFactoryOps, "factory") {}
};
const char* kindName(int32_t kind)
{
    static const char* const names[] = {"?",        "JOB",     "MEDIA_SINK_INPUT", "DESTINATION",    "AUDIENCE",
                                        "STREAM",   "LOG_SINK", "SAMPLE_ALLOCATOR", "INPUT_SETTINGS", "SETTINGS"};
    return kind >= 1 && kind <= 9 ? names[kind] : "?";
}
const PSDK_JobFactoryOps kFactoryOps = {
    UNKNOWN,
    [](void*, PSDK_Bag** out) -> PSDK_Result {
        return call("factory.createProperties", [&] {
            if (!out)
                return PSDK_E_POINTER;
            *out = static_cast<PSDK_Bag*>((new Bag())->self());
            return 0;
        });
    },
    [](void*, int32_t kind, PSDK_Bag* props, PSDK_Object** out) -> PSDK_Result {
        Bag* b = from<Bag>(props);
        std::string line = fmt("factory.createObject %s", kindName(kind));
        if (b)
            line += " " + b->show();
        return call(line, [&] {
            if (!out)
                return PSDK_E_POINTER;
            Obj* made = nullptr;
            switch (kind) {
            case PSDK_KIND_JOB: made = new Job(); break;
            case PSDK_KIND_MEDIA_SINK_INPUT: made = new Input(); break;
            case PSDK_KIND_DESTINATION:
                if (!b)
                    return PSDK_E_INVALIDARG;
                made = new Destination(b->text("pluginType"));
                break;
            case PSDK_KIND_AUDIENCE:
                if (!b)
                    return PSDK_E_INVALIDARG;
                made = new Audience(b);
                break;
            case PSDK_KIND_STREAM:
                if (!b)
                    return PSDK_E_INVALIDARG;
                made = new Stream(b);
                break;
            case PSDK_KIND_LOG_SINK: made = new LogSink(); break;
            case PSDK_KIND_SAMPLE_ALLOCATOR: made = new Allocator(); break;
            case PSDK_KIND_INPUT_SETTINGS: made = new Settings("inputSettings"); break;
            case PSDK_KIND_SETTINGS: made = new Settings("settings"); break;
            default: return PSDK_E_INVALIDARG;
            }
            *out = static_cast<PSDK_Object*>(made->self());
            return 0;
        });
    },
};

void collectSinks(PointOwner* owner, std::vector<PSDK_PreviewSink*>& out)
{
    for (auto* s : owner->sinks) {
        hold(s);
        out.push_back(s);
    }
}

} // namespace

// ---- entry points (called by the thin libraries) ----------------------------
EXPORT PSDK_Result psdk_SetDLLAccessPath(const char* environment)
{
    std::string shown;
    const char* p = environment;
    while (p && *p) {
        shown += std::string(p) + "|";
        p += std::strlen(p) + 1;
    }
    return call("main.SetDLLAccessPath " + shown, [] { return 0; });
}

EXPORT PSDK_Result psdk_CreateJobFactory(PSDK_JobFactory** out)
{
    return call("main.TQXCreateXBJobFactory", [&] {
        if (!out)
            return PSDK_E_POINTER;
        *out = static_cast<PSDK_JobFactory*>((new Factory())->self());
        return 0;
    });
}

EXPORT PSDK_Result psdk_LogSystem(int create, PSDK_LogSystem** out)
{
    return call(create ? "log.TQXCreateLogSystem" : "log.TQXGetLogSystemInterface", [&] {
        if (!out)
            return PSDK_E_POINTER;
        *out = nullptr;
        if (g_logMode == 2 || (g_logMode == 1 && !create) || (g_logMode == 0 && create))
            return 0;
        LogSystem* made = new LogSystem();
        g_logSystem = made;
        *out = static_cast<PSDK_LogSystem*>(made->self());
        return 0;
    });
}

// ---- controls -----------------------------------------------------------------
EXPORT void psdk_reset(void)
{
    std::lock_guard<std::recursive_mutex> l(g_lock);
    g_record.clear();
    g_failures.clear();
    g_logMode = 0;
    g_scripts.clear();
    g_statistics.clear();
    g_previewDefaults[0] = 0;
    g_previewDefaults[1] = 176;
    g_previewDefaults[2] = 144;
    g_inputAudio = g_inputVideo = -1;
}

EXPORT const char* psdk_record(void)
{
    std::lock_guard<std::recursive_mutex> l(g_lock);
    g_recordCopy = g_record;
    return g_recordCopy.c_str();
}

EXPORT int32_t psdk_live_objects(void)
{
    return g_live.load();
}

EXPORT void psdk_fail(const char* pattern, int32_t result)
{
    std::lock_guard<std::recursive_mutex> l(g_lock);
    g_failures.emplace_back(pattern, result);
}

EXPORT void psdk_set_log_system_mode(int32_t mode)
{
    g_logMode = mode;
}

EXPORT void psdk_script(const char* trigger, const char* actions)
{
    std::lock_guard<std::recursive_mutex> l(g_lock);
    g_scripts[trigger].push_back(actions ? actions : "");
}

EXPORT void psdk_set_statistics(const char* kind, const char* current, const char* lifetime)
{
    std::lock_guard<std::recursive_mutex> l(g_lock);
    g_statistics[kind] = {current ? current : "", lifetime ? lifetime : ""};
}

EXPORT void psdk_set_preview_defaults(int32_t colorFormat, int32_t width, int32_t height)
{
    g_previewDefaults[0] = colorFormat;
    g_previewDefaults[1] = width;
    g_previewDefaults[2] = height;
}

EXPORT void psdk_set_input_media(int32_t hasAudio, int32_t hasVideo)
{
    g_inputAudio = hasAudio;
    g_inputVideo = hasVideo;
}

static std::vector<PSDK_PreviewSink*> registeredSinks()
{
    std::vector<PSDK_PreviewSink*> sinks;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    for (PointOwner* p : g_points)
        collectSinks(p, sinks);
    return sinks;
}

EXPORT void psdk_preview_format(int32_t colorFormat, int32_t width, int32_t height)
{
    std::vector<PSDK_PreviewSink*> sinks = registeredSinks();
    std::thread t([&] {
        Bag* bag = new Bag("previewFormat");
        Value v;
        v.type = 'i';
        const char* keys[3] = {"videoColorFormat", "videoFrameWidth", "videoFrameHeight"};
        const int32_t values[3] = {colorFormat, width, height};
        for (int i = 0; i < 3; ++i) {
            v.integer = values[i];
            bag->put(keys[i], v);
        }
        for (auto* s : sinks)
            s->ops->onFormatChanged(s, static_cast<PSDK_Bag*>(bag->self()));
        drop(bag->self());
    });
    t.join();
    for (auto* s : sinks)
        drop(s);
}

EXPORT void psdk_preview_picture(const uint8_t* data, uint32_t size, int64_t start, int64_t stop)
{
    std::vector<PSDK_PreviewSink*> sinks = registeredSinks();
    std::thread t([&] {
        Sample* sample = new Sample(size);
        if (size)
            std::memcpy(sample->data.data(), data, size);
        sample->start = start;
        sample->stop = stop;
        for (auto* s : sinks)
            s->ops->onSample(s, static_cast<PSDK_Sample*>(sample->self()));
        drop(sample->self());
    });
    t.join();
    for (auto* s : sinks)
        drop(s);
}

EXPORT void psdk_drain(void)
{
    std::vector<Worker*> workers;
    {
        std::lock_guard<std::mutex> l(g_workersLock);
        workers = g_workers;
    }
    for (Worker* w : workers)
        w->drain();
}
