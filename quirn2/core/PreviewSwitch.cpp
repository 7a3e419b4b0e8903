/* Preview switch and its inputs. */
#include "PreviewSwitch.h"

#include <new>
#include <stdio.h>

#include "QN_LockScope.h"

/* ---- PreviewInput ---- */

OS_Error PreviewInput::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_OutputStream) ||
        FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
        AddRef();
        *out = static_cast<IFK_OutputStream*>(this);
        return 0;
    }
    if (FK_IsEqualGUID(iid, IID_IFK_SampleReceiver)) {
        AddRef();
        *out = static_cast<IFK_SampleReceiver*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t PreviewInput::AddRef()
{
    return ++m_refCount;
}

int32_t PreviewInput::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error PreviewInput::GetInfo(IFK_Properties* info)
{
    OS_Error err = info->setString("filterName", "Preview input");
    if (err != 0)
        return err;
    char text[32];
    snprintf(text, sizeof(text), "Input #%d", m_index);
    return info->setString("filterDescription", text);
}

OS_Error PreviewInput::Start(int32_t passMode)
{
    PreviewSwitch* owner = m_switch.load();
    return owner ? owner->Start(passMode) : 0;
}

OS_Error PreviewInput::Stop()
{
    PreviewSwitch* owner = m_switch.load();
    return owner ? owner->Stop() : 0;
}

OS_Error PreviewInput::WriteFormat(IFK_MediaType* format)
{
    void* itf = nullptr;
    if (format->QueryInterface(IID_IFK_VideoMediaType, &itf) == 0 && itf) {
        IFK_VideoMediaType* video = static_cast<IFK_VideoMediaType*>(itf);
        m_width = video->getWidth();
        m_height = video->getHeight();
        m_frameRate = video->getFrameRate();
        video->Release();
    }
    PreviewSwitch* owner = m_switch.load();
    return owner ? owner->setInputFormat(m_index, format) : 0;
}

OS_Error PreviewInput::WriteSample(IFK_MediaSample* sample)
{
    PreviewSwitch* owner = m_switch.load();
    if (owner)
        owner->dispatch(m_index, sample);
    return 0;
}

OS_Error PreviewInput::Receive(IFK_MediaSample* sample)
{
    return WriteSample(sample);
}

OS_Error PreviewInput::getVideoInfo(int32_t* width, int32_t* height, double* frameRate)
{
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
    if (frameRate)
        *frameRate = m_frameRate;
    return 0;
}

/* ---- PreviewSwitch ---- */

PreviewSwitch::PreviewSwitch(IFK_ComponentFactory* factory)
{
    void* made = nullptr;
    OS_Error err = factory ? factory->createInstance(CLSID_CFK_Lock, &made) : OS_ERR_NULL_POINTER;
    if (err == 0)
        m_lock = static_cast<IFK_Lock*>(made);
    else
        printf("PreviewSwitch: Error = %d\n", static_cast<int>(err));
}

PreviewSwitch::~PreviewSwitch()
{
    for (PreviewInput* input : m_inputs) {
        input->m_switch.store(nullptr);
        input->Release();
    }
    for (IFK_MediaType* format : m_formats)
        if (format)
            format->Release();
    FK_SafeRelease(m_allocator);
    FK_SafeRelease(m_receiver);
    FK_SafeRelease(m_lock);
}

int32_t PreviewSwitch::AddRef()
{
    return ++m_refCount;
}

int32_t PreviewSwitch::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error PreviewSwitch::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Filter) ||
        FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
        AddRef();
        *out = this;
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

OS_Error PreviewSwitch::addInput(int32_t* index, PreviewInput** input)
{
    int32_t next;
    PreviewInput* made;
    OS_Error err;
    {
        QN_LockScope guard(m_lock);
        next = static_cast<int32_t>(m_inputs.size());
        made = new (std::nothrow) PreviewInput(this, next);
        err = made ? 0 : OS_ERR_OUT_OF_MEMORY;
        if (made) {
            try {
                m_inputs.push_back(made);
                m_formats.push_back(nullptr);
            } catch (const std::bad_alloc&) {
                if (m_inputs.size() > m_formats.size())
                    m_inputs.pop_back();
                delete made;
                made = nullptr;
                err = OS_ERR_OUT_OF_MEMORY;
            }
        }
        if (made) {
            made->AddRef(); /* the switch's */
            made->AddRef(); /* the caller's */
        }
    }
    if (err != 0)
        return err;
    if (index)
        *index = next;
    if (input)
        *input = made;
    else
        made->Release();
    return 0;
}

void PreviewSwitch::selectInput(int32_t index)
{
    QN_LockScope guard(m_lock);
    if (m_active >= 0 && m_active < static_cast<int32_t>(m_inputs.size()))
        m_inputs[static_cast<size_t>(m_active)]->m_active.store(false);
    if (index >= 0) {
        const int32_t last = static_cast<int32_t>(m_inputs.size()) - 1;
        if (last < 0) {
            index = -1; /* nothing to select */
        } else {
            if (index > last)
                index = last;
            m_inputs[static_cast<size_t>(index)]->m_active.store(true);
        }
    }
    m_active = index;
}

int32_t PreviewSwitch::activeInput()
{
    QN_LockScope guard(m_lock);
    return m_active;
}

OS_Error PreviewSwitch::setInputFormat(int32_t index, IFK_MediaType* format)
{
    if (!format)
        return OS_ERR_NULL_POINTER;
    IFK_MediaType* copy = nullptr;
    OS_Error err = format->clone(&copy);
    IFK_MediaType* old = nullptr;
    bool known;
    {
        QN_LockScope guard(m_lock);
        known = index >= 0 && index < static_cast<int32_t>(m_formats.size());
        if (known) {
            IFK_MediaType*& slot = m_formats[static_cast<size_t>(index)];
            old = slot;
            slot = err == 0 ? copy : nullptr;
        }
    }
    if (!known) {
        FK_SafeRelease(copy);
        return OS_ERR_INDEX_OUT_OF_BOUND;
    }
    FK_SafeRelease(old);
    return err;
}

OS_Error PreviewSwitch::getActiveFormat(IFK_MediaType** format)
{
    {
        QN_LockScope guard(m_lock);
        if (m_active >= 0 && m_active < static_cast<int32_t>(m_formats.size())) {
            IFK_MediaType* stored = m_formats[static_cast<size_t>(m_active)];
            return stored ? stored->clone(format) : FK_ERR_WRONG_STATE;
        }
    }
    *format = nullptr;
    return 0;
}

OS_Error PreviewSwitch::SetAllocator(IFK_SamplePool* pool)
{
    if (pool)
        pool->AddRef();
    IFK_SamplePool* old;
    {
        QN_LockScope guard(m_lock);
        old = m_allocator;
        m_allocator = pool;
    }
    FK_SafeRelease(old);
    return 0;
}

OS_Error PreviewSwitch::SetOutput(IFK_SampleReceiver* receiver)
{
    if (receiver)
        receiver->AddRef();
    IFK_SampleReceiver* old;
    {
        QN_LockScope guard(m_lock);
        old = m_receiver;
        m_receiver = receiver;
    }
    FK_SafeRelease(old);
    return 0;
}

OS_Error PreviewSwitch::GetInfo(IFK_Properties* info)
{
    OS_Error err = info->setString("filterName", "Preview switch");
    if (err != 0)
        return err;
    char text[32];
    snprintf(text, sizeof(text), "Active input #%d", activeInput());
    return info->setString("filterDescription", text);
}

OS_Error PreviewSwitch::Start(int32_t)
{
    QN_LockScope guard(m_lock);
    m_running = true;
    return 0;
}

OS_Error PreviewSwitch::Stop()
{
    QN_LockScope guard(m_lock);
    m_running = false;
    return 0;
}

void PreviewSwitch::dispatch(int32_t index, IFK_MediaSample* sample)
{
    IFK_MediaSample* empty = nullptr;
    OS_Error err = 0;
    {
        QN_LockScope guard(m_lock);
        if (m_running) {
            if (m_active < 0) {
                /* No input selected: the display shows no picture. */
                if (m_receiver && m_allocator) {
                    err = m_allocator->getSample(0, &empty);
                    if (err == 0 && empty) {
                        empty->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
                        err = m_receiver->Receive(empty);
                    }
                }
            } else if (index == m_active && m_receiver) {
                err = m_receiver->Receive(sample);
            }
        }
    }
    FK_SafeRelease(empty);
    if (err != 0)
        printf("PreviewSwitch: dispatch sample failure\n");
}
