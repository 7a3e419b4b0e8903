/* What the three audio transforms share. */
#include "TX_AudioTransforms.h"

TX_AudioTransform::TX_AudioTransform(const char* transformType, IFK_ComponentFactory* factory,
                                     IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo(transformType), properties), m_factory(factory)
{
    if (m_factory)
        m_factory->AddRef();
}

TX_AudioTransform::~TX_AudioTransform()
{
    FK_SafeRelease(m_factory);
}
