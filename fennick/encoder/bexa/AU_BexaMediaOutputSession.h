/* The output session of the export type "bexaMedia": its streams hand the
 * destinations and clip information to the partner-SDK job wrapper and
 * ignore the media, which the BexaMedia encoder filters push themselves. */
#ifndef AU_BEXAMEDIAOUTPUTSESSION_H
#define AU_BEXAMEDIAOUTPUTSESSION_H

#include <atomic>
#include <vector>

#include "IFK_OutputSession.h"
#include "QN_BexaMediaSinkEncoderImpl.h"

class AU_BexaMediaOutputSession : public IFK_OutputSession
{
public:
    /* The factory's constructor for exportType "bexaMedia". */
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error CreateOutputStream(IFK_Properties* streamProperties, IFK_OutputStream** stream) override;
    OS_Error Close() override;
    OS_Error SetClock(IFK_Clock* clock) override;
    OS_Error GetProperties(IFK_Properties* properties) override;
    OS_Error GetError() override;
    ~AU_BexaMediaOutputSession() override;

    bool isOpen() const { return m_open; }

private:
    AU_BexaMediaOutputSession(IFK_ComponentFactory* owner, IFK_Properties* properties, OS_Error* result);

    std::atomic<int32_t> m_refCount{0};
    IFK_ComponentFactory* m_owner = nullptr;
    IFK_Properties* m_properties = nullptr;
    QN_BexaMediaSinkEncoder* m_bexaEncoder = nullptr; /* not counted: the bag's owner holds it */
    bool m_open = false;
    std::vector<IFK_OutputStream*> m_streams; /* each held */
};

/* The wrapper a bag points to under "bexaEncoderHook", or null. */
QN_BexaMediaSinkEncoder* AU_BexaEncoderFromBag(IFK_Properties* properties);

#endif /* AU_BEXAMEDIAOUTPUTSESSION_H */
