/* The BexaMedia output session and its file and broadcast streams. */
#include "AU_BexaMediaOutputSession.h"

#include <cinttypes>
#include <new>

#include "OS_Log.h"

namespace {

const char kSource[] = "fennick/encoder/bexa/AU_BexaMediaOutputSession";

/* One stream of the session: its merged bag and the shared wrapper. */
class BexaMediaOutputStream : public IFK_OutputStream
{
public:
    BexaMediaOutputStream(IFK_Properties* properties, bool file) : m_properties(properties), m_file(file)
    {
        m_properties->AddRef();
        m_bexaEncoder = AU_BexaEncoderFromBag(properties);
        if (!m_bexaEncoder)
            OS_Assert(kSource, __LINE__, "m_bexaEncoder");
        else
            m_bexaEncoder->AddRef();
    }
    ~BexaMediaOutputStream() override
    {
        if (m_bexaEncoder)
            m_bexaEncoder->Release();
        m_properties->Release();
    }
    QN_BexaMediaSinkEncoder* encoder() { return m_bexaEncoder; }

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (!out)
            return OS_ERR_NULL_POINTER;
        if (iid == IID_IUnknown || iid == IID_IFK_OutputStream) {
            *out = static_cast<IFK_OutputStream*>(this);
            AddRef();
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refCount; }
    int32_t Release() override
    {
        int32_t n = --m_refCount;
        if (n == 0)
            delete this;
        return n;
    }
    OS_Error GetInfo(IFK_Properties* info) override
    {
        if (!info)
            return OS_ERR_NULL_POINTER;
        OS_Error err = info->setString("filterName", "outputStream");
        OS_Error second = info->setString("filterDescription", m_file ? "BexaMedia file output stream"
                                                                       : "BexaMedia broadcast output stream");
        return err != 0 ? err : second;
    }
    OS_Error Start(int32_t) override { return 0; }
    OS_Error Stop() override { return 0; }
    OS_Error WriteFormat(IFK_MediaType*) override
    {
        if (m_file) {
            OS_LogInfo(nullptr, __FILE__, __LINE__, "BexaMediaFileOutputStream::WriteFormat\n");
            const char* name = nullptr;
            if (!m_properties->getString("fileName", &name))
                return FK_ERR_NO_FILE_NAME;
            if (!m_bexaEncoder)
                return OS_ERR_NULL_POINTER;
            if (!QN_BexaFailed(m_bexaEncoder->setFileDestination(m_properties)))
                m_bexaEncoder->setClipInfo(m_properties);
            return 0;
        }
        if (!m_bexaEncoder)
            return OS_ERR_NULL_POINTER;
        m_bexaEncoder->setServerDestination(m_properties);
        m_bexaEncoder->setClipInfo(m_properties);
        return 0;
    }
    /* The filters push the media into the SDK themselves. */
    OS_Error WriteSample(IFK_MediaSample*) override { return 0; }

private:
    std::atomic<int32_t> m_refCount{0};
    IFK_Properties* m_properties;
    QN_BexaMediaSinkEncoder* m_bexaEncoder = nullptr;
    bool m_file;
};

} // namespace

QN_BexaMediaSinkEncoder* AU_BexaEncoderFromBag(IFK_Properties* properties)
{
    void* hook = nullptr;
    if (!properties || !properties->getPointer("bexaEncoderHook", &hook) || !hook)
        return nullptr;
    return static_cast<QN_BexaMediaSinkEncoder*>(static_cast<IFK_Unknown*>(hook));
}

AU_BexaMediaOutputSession::AU_BexaMediaOutputSession(IFK_ComponentFactory* owner, IFK_Properties* properties,
                                                     OS_Error* result)
    : m_owner(owner), m_properties(properties)
{
    if (m_owner)
        m_owner->AddRef();
    if (m_properties)
        m_properties->AddRef();
    m_bexaEncoder = AU_BexaEncoderFromBag(properties);
    OS_Error err = 0;
    if (!m_bexaEncoder) {
        /* The original asserted and went on to fail on first use. */
        OS_Assert(kSource, __LINE__, "m_bexaEncoder");
        err = OS_ERR_NULL_POINTER;
    } else {
        m_bexaEncoder->initialize(m_properties->getBoolDefault("isRealTime", 0));
    }
    m_open = true;
    if (result)
        *result = err;
}

IFK_Unknown* AU_BexaMediaOutputSession::create(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                               OS_Error* result)
{
    AU_BexaMediaOutputSession* made = new (std::nothrow) AU_BexaMediaOutputSession(factory, properties, result);
    if (!made && result)
        *result = OS_ERR_OUT_OF_MEMORY;
    return made ? static_cast<IFK_OutputSession*>(made) : nullptr;
}

AU_BexaMediaOutputSession::~AU_BexaMediaOutputSession()
{
    Close();
    for (IFK_OutputStream* s : m_streams)
        s->Release();
    FK_SafeRelease(m_owner);
    FK_SafeRelease(m_properties);
}

OS_Error AU_BexaMediaOutputSession::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFK_OutputSession) {
        *out = static_cast<IFK_OutputSession*>(this);
        AddRef();
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t AU_BexaMediaOutputSession::AddRef()
{
    return ++m_refCount;
}

int32_t AU_BexaMediaOutputSession::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error AU_BexaMediaOutputSession::CreateOutputStream(IFK_Properties* streamProperties, IFK_OutputStream** stream)
{
    if (!stream || !streamProperties)
        return OS_ERR_NULL_POINTER;
    if (!m_bexaEncoder || !m_owner)
        return OS_ERR_NULL_POINTER;
    void* made = nullptr;
    OS_Error err = m_owner->createInstance(CLSID_CFK_Properties, &made);
    if (err != 0)
        return err;
    IFK_Properties* merged = static_cast<IFK_Properties*>(made);
    err = streamProperties->copyTo(merged);
    if (err == 0 && m_properties)
        err = m_properties->copyTo(merged);
    if (err != 0) {
        merged->Release();
        return err;
    }
    bool file;
    if (merged->equalsStringNoCase("type", "broadcast")) {
        file = false;
    } else if (merged->equalsStringNoCase("type", "file")) {
        file = true;
    } else {
        merged->Release();
        return FK_ERR_OUTPUT_TYPE;
    }
    BexaMediaOutputStream* created = new (std::nothrow) BexaMediaOutputStream(merged, file);
    merged->Release();
    if (!created)
        return OS_ERR_OUT_OF_MEMORY;
    created->AddRef();
    if (file && created->encoder())
        created->encoder()->initialize(merged->getBoolDefault("isRealTime", 0));
    m_streams.push_back(created);
    OS_LogInfo(nullptr, __FILE__, __LINE__, "There are %d outputstreams.\n", static_cast<int>(m_streams.size()));
    OS_LogInfo(nullptr, __FILE__, __LINE__, "outOutputFilter = %" PRIxPTR "\n", reinterpret_cast<uintptr_t>(stream));
    created->AddRef();
    *stream = created;
    return 0;
}

OS_Error AU_BexaMediaOutputSession::Close()
{
    m_open = false;
    return 0;
}

OS_Error AU_BexaMediaOutputSession::SetClock(IFK_Clock*)
{
    return 0;
}

OS_Error AU_BexaMediaOutputSession::GetProperties(IFK_Properties*)
{
    return OS_ERR_NOT_IMPLEMENTED;
}

OS_Error AU_BexaMediaOutputSession::GetError()
{
    return m_bexaEncoder ? static_cast<OS_Error>(m_bexaEncoder->hasError()) : 0;
}
