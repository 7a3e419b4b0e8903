/* The "amr" source: one stream of AMR frames. */
#include <atomic>
#include <memory>
#include <new>

#include "FI_CompressedSources.h"
#include "FI_UnitStream.h"
#include "FK_Guid.h"
#include "IFK_Properties.h"
#include "UT_AMRInputStream.h"

namespace {

class FI_AMRFileSource;

/* The single stream shares the source's reference count. */
class AMRStream : public FI_UnitStream
{
public:
    explicit AMRStream(FI_AMRFileSource* owner) : m_owner(owner) {}
    ~AMRStream() override { stopThread(); }
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error GetInfo(IFK_Properties*) override { return 0; }
    OS_Error setUp(IFK_ComponentFactory* factory, const char* fileName);

protected:
    OS_Error nextUnit(FI_Unit* unit, bool* end) override;
    OS_Error seekTo(double seconds) override;

private:
    FI_AMRFileSource* m_owner;
    std::unique_ptr<UT_AMRInputStream> m_input;
    uint32_t m_timeScale = 8000;
    int64_t m_step = 160;
};

class FI_AMRFileSource : public IFK_Source
{
public:
    FI_AMRFileSource(IFK_Unknown* factory, IFK_Properties* properties, OS_Error* result);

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
    OS_Error Stop(int32_t) override { return m_stream.Stop(); }
    OS_Error GetStreamCount(int32_t kind, int32_t* count) override;
    OS_Error GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream) override;

private:
    std::atomic<int32_t> m_refCount{0};
    AMRStream m_stream{this};
};

int32_t AMRStream::AddRef()
{
    return m_owner->AddRef();
}

int32_t AMRStream::Release()
{
    return m_owner->Release();
}

OS_Error AMRStream::setUp(IFK_ComponentFactory* factory, const char* fileName)
{
    m_input.reset(new (std::nothrow) UT_AMRInputStream(fileName));
    if (!m_input)
        return OS_ERR_OUT_OF_MEMORY;
    UT_AUStreamFormat format;
    OS_Error err = m_input->open(&format);
    if (err != 0)
        return err;
    m_timeScale = format.timeScale;
    m_step = m_input->isWideband() ? 320 : 160;
    err = createTypeAndSample(factory);
    if (err != 0)
        return err;
    IFK_StreamMediaType* type = mediaType();
    type->setTimeScale(format.timeScale);
    type->setStreamType(format.streamType);
    type->setObjectType(format.objectType);
    type->setBufferSize(format.bufferSize);
    type->setMaxBitrate(format.maxBitrate);
    type->setAvgBitrate(format.avgBitrate);
    return type->setDecoderInfo(format.decoderInfo, format.decoderInfoLength);
}

OS_Error AMRStream::nextUnit(FI_Unit* unit, bool* end)
{
    UT_AccessUnit au;
    const OS_Error err = m_input->readAU(&au);
    if (err == UT_AU_END) {
        *end = true;
        return 0;
    }
    if (err != 0)
        return err;
    unit->data = au.data;
    unit->size = au.size;
    unit->decodingTime = au.decodingTime;
    unit->compositionTime = au.compositionTime;
    unit->duration = m_step;
    unit->sync = (au.flags & UT_AU_SYNC) != 0;
    return 0;
}

OS_Error AMRStream::seekTo(double seconds)
{
    int64_t reached = 0;
    return m_input->seek(static_cast<int64_t>(seconds * m_timeScale), &reached);
}

FI_AMRFileSource::FI_AMRFileSource(IFK_Unknown* factoryArg, IFK_Properties* properties, OS_Error* result)
{
    const char* fileName = properties ? properties->getStringDefault("fileName", nullptr) : nullptr;
    void* itf = nullptr;
    OS_Error err = factoryArg ? factoryArg->QueryInterface(IID_IFK_ComponentFactory, &itf) : OS_ERR_NULL_POINTER;
    if (err == 0) {
        IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(itf);
        err = m_stream.setUp(factory, fileName);
        factory->Release();
    }
    if (result)
        *result = err;
}

OS_Error FI_AMRFileSource::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Source)) {
        AddRef();
        *out = static_cast<IFK_Source*>(this);
        return 0;
    }
    return m_stream.QueryInterface(iid, out);
}

OS_Error FI_AMRFileSource::GetStreamCount(int32_t kind, int32_t* count)
{
    if (!count)
        return OS_ERR_NULL_POINTER;
    IFK_StreamMediaType* type = m_stream.mediaType();
    *count = type && kind == type->getKind() ? 1 : 0;
    return 0;
}

OS_Error FI_AMRFileSource::GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream)
{
    if (!stream)
        return OS_ERR_NULL_POINTER;
    IFK_StreamMediaType* type = m_stream.mediaType();
    if (!type || kind != type->getKind() || index != 0)
        return 1014;
    m_stream.AddRef();
    *stream = &m_stream;
    return 0;
}

} // namespace

IFK_Unknown* FI_ConstructAMRFileSource(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result)
{
    return static_cast<IFK_Source*>(new (std::nothrow) FI_AMRFileSource(factory, properties, result));
}
