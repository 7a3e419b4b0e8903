/* The job's encoding parameters, export settings and audiences. */
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <xercesc/dom/DOM.hpp>

#include "CQN_Audience.h"
#include "CQN_JobElements.h"
#include "QN_JobXml.h"
#include "QN_Results.h"

XERCES_CPP_NAMESPACE_USE

CQN_EncodingElement::~CQN_EncodingElement() { releaseAudiences(); }

void CQN_EncodingElement::releaseAudiences()
{
    while (m_audiences.size() > 0) {
        void* audience = nullptr;
        m_audiences.removeAt(m_audiences.size() - 1, &audience);
        static_cast<IQN_Audience*>(audience)->Release();
    }
}

OS_Error CQN_EncodingElement::attach(IFK_ComponentFactory* factory)
{
    releaseAudiences();
    OS_Error result = CQN_JobElement::attach(factory);
    if (result == 0)
        result = m_export.attach(factory);
    return result;
}

namespace {

bool pushed(std::vector<IQN_Audience*>& list, IQN_Audience* audience)
{
    try {
        list.push_back(audience);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

OS_Error CQN_EncodingElement::readEncoding(IFK_ComponentFactory* factory, DOMElement* element)
{
    OS_Error result = renewBag(factory);
    if (result != 0)
        return result;
    std::vector<IQN_Audience*> read;
    result = readChildren(factory, element, read);
    if (result == 0)
        return addAudiencesInOrder(read);
    for (IQN_Audience* audience : read)
        audience->Release();
    return result;
}

OS_Error CQN_EncodingElement::readChildren(IFK_ComponentFactory* factory, DOMElement* element,
                                           std::vector<IQN_Audience*>& read)
{
    OS_Error result = 0;
    for (DOMNode* child = element->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        DOMElement* childElement = static_cast<DOMElement*>(child);
        const std::string name = QN_ToUtf8(childElement->getTagName());
        if (name == "exportSettings") {
            result = m_export.read(factory, childElement, false);
            if (result != 0)
                return result;
        } else if (name == "audiences") {
            for (DOMNode* item = childElement->getFirstChild(); item; item = item->getNextSibling()) {
                if (item->getNodeType() != DOMNode::ELEMENT_NODE ||
                    QN_ToUtf8(static_cast<DOMElement*>(item)->getTagName()) != "audience")
                    continue;
                CQN_Audience* audience = new (std::nothrow) CQN_Audience();
                if (!audience)
                    return OS_ERR_OUT_OF_MEMORY;
                audience->AddRef();
                result = audience->attach(factory);
                if (result == 0)
                    result = audience->read(factory, static_cast<DOMElement*>(item));
                if (result == 0 && !pushed(read, audience))
                    result = OS_ERR_OUT_OF_MEMORY;
                if (result != 0) {
                    audience->Release();
                    return result;
                }
            }
        } else {
            QN_ReadElement(childElement, m_bag);
        }
    }
    return 0;
}

OS_Error CQN_EncodingElement::writeEncoding(DOMElement* element)
{
    OS_Error result = QN_WriteFlat(element, m_bag, false);
    if (QN_IsWriteFailure(result))
        return result;
    result = m_export.write(QN_AppendElement(element, "exportSettings"), false);
    if (QN_IsWriteFailure(result))
        return result;
    DOMElement* audiences = QN_AppendElement(element, "audiences");
    for (int i = 0; i < m_audiences.size(); ++i) {
        result = static_cast<IQN_Audience*>(m_audiences.getAt(i))->write(QN_AppendElement(audiences, "audience"));
        if (QN_IsWriteFailure(result))
            return result;
    }
    return 0;
}

OS_Error CQN_EncodingElement::getAudienceCount(int32_t* count)
{
    if (!count)
        return OS_ERR_NULL_POINTER;
    *count = m_audiences.size();
    return 0;
}

int32_t CQN_EncodingElement::averageRateOf(IQN_Audience* audience)
{
    void* object = nullptr;
    if (!m_factory || m_factory->createInstance(CLSID_CFK_Properties, &object) != 0)
        return 0;
    IFK_Properties* bag = static_cast<IFK_Properties*>(object);
    audience->getProperties(bag);
    const int32_t rate = bag->getIntDefault("audienceAvgBitRate", 0);
    bag->Release();
    return rate;
}

OS_Error CQN_EncodingElement::addAudience(IQN_Audience* audience)
{
    if (!audience)
        return OS_ERR_NULL_POINTER;
    const int32_t rate = averageRateOf(audience);
    int position = m_audiences.size();
    for (int i = 0; i < m_audiences.size(); ++i) {
        if (averageRateOf(static_cast<IQN_Audience*>(m_audiences.getAt(i))) > rate) {
            position = i;
            break;
        }
    }
    OS_Error result = m_audiences.insertAt(position, audience);
    if (result == 0)
        audience->AddRef();
    return result;
}

OS_Error CQN_EncodingElement::addAudiencesInOrder(std::vector<IQN_Audience*>& added)
{
    /* The order addAudience gives one audience at a time (after every
     * audience of the same rate or less) is a stable sort by rate of the list
     * followed by the new audiences, as long as the list is in that order
     * already, which it is whenever only addAudience has filled it. Sorting
     * pointers with each rate read once keeps a job of many audiences from
     * copying every listed audience's bag again for each new one. */
    struct Entry
    {
        int32_t rate;
        IQN_Audience* audience;
        bool added;
    };
    std::vector<Entry> ordered;
    const int listed = m_audiences.size();
    OS_Error result = 0;
    try {
        ordered.reserve(static_cast<size_t>(listed) + added.size());
    } catch (const std::bad_alloc&) {
        result = OS_ERR_OUT_OF_MEMORY;
    }
    /* The list's array grows first, so that nothing fails once the list is
     * being refilled. */
    if (result == 0)
        result = m_audiences.preflight(static_cast<int>(added.size()));
    if (result != 0) {
        for (IQN_Audience* audience : added)
            audience->Release();
        added.clear();
        return result;
    }
    for (int i = 0; i < listed; ++i) {
        IQN_Audience* audience = static_cast<IQN_Audience*>(m_audiences.getAt(i));
        ordered.push_back({ averageRateOf(audience), audience, false });
    }
    for (IQN_Audience* audience : added)
        ordered.push_back({ averageRateOf(audience), audience, true });
    added.clear();
    std::stable_sort(ordered.begin(), ordered.end(), [](const Entry& a, const Entry& b) { return a.rate < b.rate; });
    while (m_audiences.size() > 0)
        m_audiences.removeAt(m_audiences.size() - 1, nullptr);
    /* Each new audience's reference passes to the list; the listed ones go
     * back into the room they had. */
    for (const Entry& entry : ordered) {
        if (entry.added)
            m_audiences.addPreflighted(entry.audience);
        else
            m_audiences.add(entry.audience);
    }
    return 0;
}

OS_Error CQN_EncodingElement::removeAudience(int32_t index)
{
    if (index < 0 || index >= m_audiences.size())
        return OS_ERR_INDEX_OUT_OF_BOUND;
    void* audience = nullptr;
    m_audiences.removeAt(index, &audience);
    static_cast<IQN_Audience*>(audience)->Release();
    return 0;
}

OS_Error CQN_EncodingElement::getAudience(int32_t index, IQN_Audience** audience)
{
    if (!audience)
        return OS_ERR_NULL_POINTER;
    if (index < 0 || index >= m_audiences.size())
        return OS_ERR_BAD_PARAMETER;
    *audience = static_cast<IQN_Audience*>(m_audiences.getAt(index));
    return 0;
}

OS_Error CQN_EncodingElement::copyFrom(const CQN_EncodingElement& source)
{
    releaseAudiences();
    OS_Error result = CQN_JobElement::copyFrom(source);
    if (result == 0)
        result = m_export.copyFrom(source.m_export);
    std::vector<IQN_Audience*> copies;
    for (int i = 0; result == 0 && i < source.m_audiences.size(); ++i) {
        IQN_Audience* original = static_cast<IQN_Audience*>(source.m_audiences.getAt(i));
        IQN_Audience* copy = nullptr;
        /* Audiences of this library copy themselves; another implementation
         * is shared. */
        CQN_Audience* own = dynamic_cast<CQN_Audience*>(original);
        if (own) {
            copy = own->clone();
            if (!copy)
                result = OS_ERR_OUT_OF_MEMORY;
        } else {
            copy = original;
        }
        if (copy) {
            copy->AddRef();
            if (!pushed(copies, copy)) {
                copy->Release();
                result = OS_ERR_OUT_OF_MEMORY;
            }
        }
    }
    if (result == 0)
        return addAudiencesInOrder(copies);
    for (IQN_Audience* copy : copies)
        copy->Release();
    return result;
}
