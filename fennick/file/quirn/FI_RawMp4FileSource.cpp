/* The "rawmp4" source: every enabled audio and video track of an MP4 or 3GP
 * file as a stream of its access units. */
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "FI_CompressedSources.h"
#include "FI_Importer.h"
#include "FI_UnitStream.h"
#include "FK_Guid.h"
#include "IFK_Clock.h"
#include "IFK_Properties.h"
#include "MP4.h"

namespace {

constexpr OS_Error kMp4Failure = 1000;
constexpr uint32_t kCacheSize = 512;

uint32_t fourcc(const char* s)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 | static_cast<uint8_t>(s[1]) << 16 |
           static_cast<uint8_t>(s[2]) << 8 | static_cast<uint8_t>(s[3]);
}

class FI_RawMp4Track : public FI_UnitStream
{
public:
    FI_RawMp4Track() = default;
    ~FI_RawMp4Track() override;
    int32_t AddRef() override { return ++m_refCount; }
    int32_t Release() override
    {
        const int32_t n = --m_refCount;
        if (n == 0)
            delete this;
        return n;
    }
    OS_Error GetInfo(IFK_Properties* info) override;
    OS_Error setUp(IFK_ComponentFactory* factory, MP4Movie movie, MP4Track track);
    bool isVideo() const { return m_video; }

protected:
    OS_Error nextUnit(FI_Unit* unit, bool* end) override;
    OS_Error seekTo(double seconds) override;

private:
    std::atomic<int32_t> m_refCount{0};
    MP4Track m_track = nullptr;
    MP4TrackReader m_reader = nullptr;
    MP4Handle m_data = nullptr;
    uint32_t m_timeScale = 1;
    double m_duration = 0;
    bool m_video = false;
    uint32_t m_trackID = 0;
};

class FI_RawMp4FileSource : public IFK_Source
{
public:
    FI_RawMp4FileSource(IFK_Unknown* factory, IFK_Properties* properties, OS_Error* result);
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override { return ++m_refCount; }
    int32_t Release() override
    {
        const int32_t n = --m_refCount;
        if (n == 0)
            delete this;
        return n;
    }
    OS_Error Start(int32_t) override { return 0; }
    OS_Error Stop(int32_t) override { return 0; }
    OS_Error GetStreamCount(int32_t kind, int32_t* count) override;
    OS_Error GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream) override;
    ~FI_RawMp4FileSource() override;

private:
    OS_Error construct(IFK_Unknown* factoryArg, IFK_Properties* properties);
    static int readCallback(void* self, uint32_t low, uint32_t high, uint32_t count, char* buffer);
    bool matches(const FI_RawMp4Track* t, int32_t kind) const
    {
        return kind == 0 || (kind == 1 && t->isVideo()) || (kind == 2 && !t->isVideo());
    }

    std::atomic<int32_t> m_refCount{0};
    MP4FileHandle m_file = 0;
    uint64_t m_length = 0;
    uint8_t m_cache[kCacheSize];
    uint64_t m_cacheOffset = 0;
    uint32_t m_cacheLength = 0;
    MP4Movie m_movie = nullptr;
    std::vector<FI_RawMp4Track*> m_tracks;
    IFK_Lock* m_lock = nullptr;
};

FI_RawMp4Track::~FI_RawMp4Track()
{
    stopThread();
    if (m_reader)
        MP4TrackReader_dispose(m_reader);
    if (m_data)
        MP4Handle_dispose(m_data);
}

OS_Error FI_RawMp4Track::setUp(IFK_ComponentFactory* factory, MP4Movie movie, MP4Track track)
{
    m_track = track;
    MP4Media media = nullptr;
    uint32_t handler = 0, objectType = 0, streamType = 0, bufferSize = 0, upstream = 0, maxBitrate = 0,
             avgBitrate = 0, movieScale = 1;
    uint64_t trackDuration = 0;
    MP4Handle specific = nullptr;
    MP4Err e = MP4Track_getID(track, &m_trackID);
    if (e == 0)
        e = MP4Track_getMedia(track, &media);
    if (e == 0)
        e = MP4Media_getHandlerDescription(media, &handler, nullptr);
    if (e == 0)
        e = MP4Handle_new(0, &specific);
    if (e == 0)
        e = MP4Media_getSampleDescriptionDecoderInfo(media, 1, &objectType, &streamType, &bufferSize, &upstream,
                                                     &maxBitrate, &avgBitrate, specific);
    if (e == 0)
        e = MP4Media_getTimeScale(media, &m_timeScale);
    if (e == 0)
        e = MP4Track_getDuration(track, &trackDuration);
    if (e == 0)
        e = MP4Movie_getTimeScale(movie, &movieScale);
    uint32_t specificSize = 0;
    if (e == 0)
        e = MP4Handle_getSize(specific, &specificSize);
    if (e != 0 || m_timeScale == 0) {
        if (specific)
            MP4Handle_dispose(specific);
        return kMp4Failure;
    }
    OS_Error err = createTypeAndSample(factory);
    if (err == 0) {
        IFK_StreamMediaType* type = mediaType();
        type->setTimeScale(m_timeScale);
        type->setStreamType(static_cast<int32_t>(streamType));
        type->setObjectType(static_cast<int32_t>(objectType));
        type->setBufferSize(bufferSize);
        type->setMaxBitrate(maxBitrate);
        type->setAvgBitrate(avgBitrate);
        err = type->setDecoderInfo(specificSize ? *specific : nullptr, specificSize);
    }
    MP4Handle_dispose(specific);
    if (err != 0)
        return err;
    m_duration = movieScale ? static_cast<double>(trackDuration) / movieScale : 0;
    m_video = handler == fourcc("vide");
    if (MP4TrackReader_create(track, &m_reader) != 0 || MP4Handle_new(0, &m_data) != 0)
        return kMp4Failure;
    return 0;
}

OS_Error FI_RawMp4Track::GetInfo(IFK_Properties* info)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
    OS_Error err = info->setDouble("duration", m_duration);
    if (err == 0)
        err = info->setBool("seekable", 1);
    if (err == 0)
        err = info->setInt("streamID", static_cast<int32_t>(m_trackID));
    return err;
}

OS_Error FI_RawMp4Track::seekTo(double seconds)
{
    uint64_t reached = 0;
    const uint64_t target = static_cast<uint64_t>(seconds > 0 ? seconds * m_timeScale : 0);
    return MP4TrackReader_seek(m_reader, target, -1, &reached) == 0 ? 0 : kMp4Failure;
}

OS_Error FI_RawMp4Track::nextUnit(FI_Unit* unit, bool* end)
{
    uint32_t size = 0, flags = 0;
    uint64_t cts = 0, dts = 0, duration = 0;
    const MP4Err e = MP4TrackReader_getNextAccessUnit(m_reader, m_data, &size, &flags, &cts, &dts, &duration);
    if (e == MP4EOF) {
        *end = true;
        return 0;
    }
    if (e != 0)
        return kMp4Failure;
    unit->data = *m_data;
    unit->size = size;
    unit->decodingTime = static_cast<int64_t>(dts);
    unit->compositionTime = static_cast<int64_t>(cts);
    unit->duration = static_cast<int64_t>(duration);
    unit->sync = (flags & 1) == 0;
    return 0;
}

FI_RawMp4FileSource::FI_RawMp4FileSource(IFK_Unknown* factory, IFK_Properties* properties, OS_Error* result)
{
    const OS_Error err = construct(factory, properties);
    if (result)
        *result = err;
}

OS_Error FI_RawMp4FileSource::construct(IFK_Unknown* factoryArg, IFK_Properties* properties)
{
    const char* fileName = properties ? properties->getStringDefault("fileName", nullptr) : nullptr;
    if (!fileName)
        return FI_ERR_NO_FILE_NAME;
    void* itf = nullptr;
    OS_Error err = factoryArg ? factoryArg->QueryInterface(IID_IFK_ComponentFactory, &itf) : OS_ERR_NULL_POINTER;
    if (err != 0)
        return err;
    IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(itf);
    struct FactoryRelease
    {
        IFK_ComponentFactory* f;
        ~FactoryRelease() { f->Release(); }
    } release{factory};
    itf = nullptr;
    err = factory->createInstance(CLSID_CFK_Lock, &itf);
    if (err != 0)
        return err;
    m_lock = static_cast<IFK_Lock*>(static_cast<IFK_Unknown*>(itf));
    m_file = MP4File_open(fileName, "rb", &m_length);
    if (!m_file)
        return kMp4Failure;
    if (MP4Movie_openFromCallback(&m_movie, this, readCallback, static_cast<uint32_t>(m_length),
                                  static_cast<uint32_t>(m_length >> 32), 0) != 0) {
        m_movie = nullptr;
        return kMp4Failure;
    }
    uint32_t count = 0;
    if (MP4Movie_getTrackCount(m_movie, &count) != 0)
        return kMp4Failure;
    for (uint32_t i = 1; i <= count; ++i) {
        MP4Track track = nullptr;
        MP4Media media = nullptr;
        uint32_t enabled = 0, handler = 0;
        if (MP4Movie_getIndTrack(m_movie, i, &track) != 0 || MP4Track_getEnabled(track, &enabled) != 0)
            return kMp4Failure;
        if (!enabled)
            continue;
        if (MP4Track_getMedia(track, &media) != 0 || MP4Media_getHandlerDescription(media, &handler, nullptr) != 0)
            return kMp4Failure;
        if (handler != fourcc("soun") && handler != fourcc("vide"))
            continue;
        FI_RawMp4Track* stream = new (std::nothrow) FI_RawMp4Track();
        if (!stream)
            return OS_ERR_OUT_OF_MEMORY;
        stream->AddRef();
        m_tracks.push_back(stream);
        err = stream->setUp(factory, m_movie, track);
        if (err != 0)
            return err;
    }
    return 0;
}

FI_RawMp4FileSource::~FI_RawMp4FileSource()
{
    for (FI_RawMp4Track* t : m_tracks)
        t->Release();
    m_tracks.clear();
    FK_SafeRelease(m_lock);
    if (m_movie)
        MP4Movie_dispose(m_movie);
    if (m_file)
        MP4_CloseHandle(m_file);
}

int FI_RawMp4FileSource::readCallback(void* arg, uint32_t low, uint32_t high, uint32_t count, char* buffer)
{
    FI_RawMp4FileSource* self = static_cast<FI_RawMp4FileSource*>(arg);
    const uint64_t offset = static_cast<uint64_t>(high) << 32 | low;
    if (count == 0)
        return 1;
    if (self->m_lock)
        self->m_lock->lock();
    int ok = 1;
    if (offset >= self->m_cacheOffset && offset + count <= self->m_cacheOffset + self->m_cacheLength) {
        memcpy(buffer, self->m_cache + (offset - self->m_cacheOffset), count);
    } else if (count <= kCacheSize && offset + kCacheSize <= self->m_length) {
        if (MP4File_seek(self->m_file, offset) != 0 || MP4File_read(self->m_file, self->m_cache, kCacheSize) != 0) {
            self->m_cacheLength = 0;
            ok = 0;
        } else {
            self->m_cacheOffset = offset;
            self->m_cacheLength = kCacheSize;
            memcpy(buffer, self->m_cache, count);
        }
    } else if (MP4File_seek(self->m_file, offset) != 0 || MP4File_read(self->m_file, buffer, count) != 0) {
        ok = 0;
    }
    if (self->m_lock)
        self->m_lock->unlock();
    return ok;
}

OS_Error FI_RawMp4FileSource::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Source)) {
        AddRef();
        *out = static_cast<IFK_Source*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

OS_Error FI_RawMp4FileSource::GetStreamCount(int32_t kind, int32_t* count)
{
    if (!count)
        return OS_ERR_NULL_POINTER;
    if (kind < 0 || kind > 2)
        return 1014;
    int32_t n = 0;
    for (const FI_RawMp4Track* t : m_tracks)
        n += matches(t, kind) ? 1 : 0;
    *count = n;
    return 0;
}

OS_Error FI_RawMp4FileSource::GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream)
{
    if (!stream)
        return OS_ERR_NULL_POINTER;
    uint32_t seen = 0;
    for (FI_RawMp4Track* t : m_tracks) {
        if (!matches(t, kind))
            continue;
        if (seen++ == index) {
            t->AddRef();
            *stream = t;
            return 0;
        }
    }
    return 1014;
}

} // namespace

IFK_Unknown* FI_ConstructRawMp4FileSource(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                          OS_Error* result)
{
    return static_cast<IFK_Source*>(new (std::nothrow) FI_RawMp4FileSource(factory, properties, result));
}
