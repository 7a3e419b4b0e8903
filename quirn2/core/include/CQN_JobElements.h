/* The element tree of a job: one object per part of the job file, each
 * holding a property bag whose keys are the XML element names below it. */
#ifndef CQN_JOBELEMENTS_H
#define CQN_JOBELEMENTS_H

#include <vector>

#include <xercesc/util/XercesDefs.hpp>

#include "IFK_ComponentFactory.h"
#include "UT_Vector.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

class IQN_Audience;

/* A write result that fails a save: 0x100064 only means that an element
 * without settings wrote nothing. */
inline bool QN_IsWriteFailure(OS_Error result) { return result != 0 && result != (OS_Error)0x100064; }

/* Reads the element children of container into bag (container's own name
 * and text are not entered): a leaf gives its text ("" without one), an
 * element with element children gives a boolean true under its name and its
 * children beside it, flattened. Never fails. */
void QN_ReadContent(XERCES_CPP_NAMESPACE::DOMElement* container, IFK_Properties* bag);
/* One element by the same rule, as a child of a container. */
void QN_ReadElement(XERCES_CPP_NAMESPACE::DOMElement* element, IFK_Properties* bag);
/* One child element per bag entry, in bag order, holding the entry's text.
 * With skip the bag must hold `type` (0x100064 without it) and `type` and
 * the entry named by it are left out. 0x100064 for a null bag. */
OS_Error QN_WriteFlat(XERCES_CPP_NAMESPACE::DOMElement* parent, IFK_Properties* bag, bool skip);
/* Writes the content model of the schema's complex type typeName (no
 * namespace) from the bag: every simple element, empty when the bag lacks
 * it; a complex element only when the bag's boolean under its name is
 * true. 0 (also for an unknown type, which writes nothing), or 0x100065
 * when job3.xsd cannot be loaded (nothing written). */
OS_Error QN_WriteBySchemaType(XERCES_CPP_NAMESPACE::DOMElement* parent, const char* typeName, IFK_Properties* bag);
/* Appends a child element of that name (no namespace); null on failure. */
XERCES_CPP_NAMESPACE::DOMElement* QN_AppendElement(XERCES_CPP_NAMESPACE::DOMElement* parent, const char* name);

class CQN_JobElement
{
public:
    CQN_JobElement() = default;
    /* Keeps the factory (a reference) and creates an empty bag. */
    virtual OS_Error attach(IFK_ComponentFactory* factory);
    virtual ~CQN_JobElement();
    /* Replaces the bag with the element's content; with type also records
     * `type` (the element's name) and the element-named entry (its
     * xsi:type), 0x100065 when xsi:type is missing. */
    virtual OS_Error read(IFK_ComponentFactory* factory, XERCES_CPP_NAMESPACE::DOMElement* element, bool withType);
    /* Without type: flat. With type: xsi:type and the schema type's content
     * when the bag names its type, else flat with the skip rule. */
    virtual OS_Error write(XERCES_CPP_NAMESPACE::DOMElement* element, bool withType);
    virtual OS_Error writeBySchemaType(XERCES_CPP_NAMESPACE::DOMElement* element, const char* typeName);
    /* 0, or 0x100064 without a bag. */
    virtual OS_Error getProperties(IFK_Properties* destination);
    /* Creates the bag when missing, clears it, copies; 0x100064 for null. */
    virtual OS_Error setProperties(IFK_Properties* source);

    /* This element becomes a copy of source (same factory, fresh bag). */
    OS_Error copyFrom(const CQN_JobElement& source);
    IFK_Properties* getBag() const { return m_bag; }
    bool hasBag() const { return m_bag != nullptr; }

    CQN_JobElement(const CQN_JobElement&) = delete;
    CQN_JobElement& operator=(const CQN_JobElement&) = delete;

protected:
    /* Keeps the factory without making a bag. */
    void keepFactory(IFK_ComponentFactory* factory);
    /* A new empty bag from the factory replaces the old one. */
    OS_Error renewBag(IFK_ComponentFactory* factory);

    IFK_ComponentFactory* m_factory = nullptr;
    IFK_Properties* m_bag = nullptr;
};

/* An element whose settings are XML attributes (the job's root). */
class CQN_AttributeElement : public CQN_JobElement
{
public:
    /* One text entry per attribute, in DOM order. */
    virtual OS_Error readAttributes(IFK_ComponentFactory* factory, XERCES_CPP_NAMESPACE::DOMElement* element);
    /* One attribute per entry, in bag order. */
    virtual OS_Error writeAttributes(XERCES_CPP_NAMESPACE::DOMElement* element);
};

class CQN_PreFiltersElement
{
public:
    OS_Error attach(IFK_ComponentFactory* factory);
    ~CQN_PreFiltersElement() = default;
    /* audioPreFilters and videoPreFilters read untyped; any other child
     * 0x100065. */
    OS_Error read(IFK_ComponentFactory* factory, XERCES_CPP_NAMESPACE::DOMElement* element);
    /* audioPreFilters, then videoPreFilters, each flat. */
    OS_Error write(XERCES_CPP_NAMESPACE::DOMElement* element);
    OS_Error getVideoPreFilters(IFK_Properties* bag) { return m_video.getProperties(bag); }
    OS_Error setVideoPreFilters(IFK_Properties* bag) { return m_video.setProperties(bag); }
    OS_Error getAudioPreFilters(IFK_Properties* bag) { return m_audio.getProperties(bag); }
    OS_Error setAudioPreFilters(IFK_Properties* bag) { return m_audio.setProperties(bag); }
    OS_Error copyFrom(const CQN_PreFiltersElement& source);

private:
    CQN_JobElement m_video;
    CQN_JobElement m_audio;
};

/* Input kinds. */
#define QN_INPUT_KIND_FILE 1    /* "avFileInput" */
#define QN_INPUT_KIND_CAPTURE 2 /* "captureInput" */

class CQN_InputElement : public CQN_JobElement
{
public:
    /* Keeps the factory; the bag is made on the first set or read. */
    OS_Error attach(IFK_ComponentFactory* factory) override;
    /* xsi:type must be avFileInput or captureInput (else 0x100065);
     * prefilters go to the prefilters element, everything else into the
     * bag. */
    virtual OS_Error readInput(IFK_ComponentFactory* factory, XERCES_CPP_NAMESPACE::DOMElement* element);
    /* Flat settings, then prefilters; nothing without a bag. */
    virtual OS_Error writeInput(XERCES_CPP_NAMESPACE::DOMElement* element);
    virtual int32_t getKind() const { return m_kind; }
    /* Stored unchecked. */
    virtual OS_Error setKind(int32_t kind)
    {
        m_kind = kind;
        return 0;
    }
    virtual OS_Error getVideoPreFilters(IFK_Properties* bag) { return m_preFilters.getVideoPreFilters(bag); }
    virtual OS_Error setVideoPreFilters(IFK_Properties* bag) { return m_preFilters.setVideoPreFilters(bag); }
    virtual OS_Error getAudioPreFilters(IFK_Properties* bag) { return m_preFilters.getAudioPreFilters(bag); }
    virtual OS_Error setAudioPreFilters(IFK_Properties* bag) { return m_preFilters.setAudioPreFilters(bag); }
    OS_Error copyFrom(const CQN_InputElement& source);

private:
    int32_t m_kind = QN_INPUT_KIND_FILE;
    CQN_PreFiltersElement m_preFilters;
};

class CQN_OutputsElement
{
public:
    OS_Error attach(IFK_ComponentFactory* factory);
    /* fileOutput (untyped) and broadcastOutput (typed) set their flags;
     * any other child 0x100065. */
    OS_Error read(IFK_ComponentFactory* factory, XERCES_CPP_NAMESPACE::DOMElement* element);
    /* fileOutput by the schema type "fileOutput", then broadcastOutput
     * typed, each when enabled. */
    OS_Error write(XERCES_CPP_NAMESPACE::DOMElement* element);
    OS_Error getFileOutput(IFK_Properties* bag) { return m_file.getProperties(bag); }
    OS_Error setFileOutput(IFK_Properties* bag) { return m_file.setProperties(bag); }
    OS_Error getBroadcastOutput(IFK_Properties* bag) { return m_broadcast.getProperties(bag); }
    OS_Error setBroadcastOutput(IFK_Properties* bag) { return m_broadcast.setProperties(bag); }
    OS_Error hasFileOutput(int32_t* flag);
    OS_Error setFileOutputEnabled(int32_t flag);
    OS_Error hasBroadcastOutput(int32_t* flag);
    OS_Error setBroadcastOutputEnabled(int32_t flag);
    OS_Error copyFrom(const CQN_OutputsElement& source);

private:
    CQN_JobElement m_file;
    CQN_JobElement m_broadcast;
    int32_t m_fileEnabled = 0;
    int32_t m_broadcastEnabled = 0;
};

class CQN_EncodingElement : public CQN_JobElement
{
public:
    OS_Error attach(IFK_ComponentFactory* factory) override;
    ~CQN_EncodingElement() override;
    /* exportSettings untyped, each audiences/audience as a new audience,
     * everything else into the bag. */
    virtual OS_Error readEncoding(IFK_ComponentFactory* factory, XERCES_CPP_NAMESPACE::DOMElement* element);
    /* Flat settings, exportSettings flat, then audiences. */
    virtual OS_Error writeEncoding(XERCES_CPP_NAMESPACE::DOMElement* element);
    virtual OS_Error getExportSettings(IFK_Properties* bag) { return m_export.getProperties(bag); }
    virtual OS_Error setExportSettings(IFK_Properties* bag) { return m_export.setProperties(bag); }
    virtual OS_Error getAudienceCount(int32_t* count);
    virtual OS_Error addAudience(IQN_Audience* audience);
    /* 1015 past the end; releases the list's reference. */
    virtual OS_Error removeAudience(int32_t index);
    /* 1014 past the end; no reference added. */
    virtual OS_Error getAudience(int32_t index, IQN_Audience** audience);
    OS_Error copyFrom(const CQN_EncodingElement& source);

private:
    void releaseAudiences();
    int32_t averageRateOf(IQN_Audience* audience);
    /* Reads the children, the new audiences into read (a reference each). */
    OS_Error readChildren(IFK_ComponentFactory* factory, XERCES_CPP_NAMESPACE::DOMElement* element,
                          std::vector<IQN_Audience*>& read);
    /* Lists each audience where addAudience would put it, taking over its
     * reference (released when the list cannot grow); 0 or 1001. */
    OS_Error addAudiencesInOrder(std::vector<IQN_Audience*>& added);

    CQN_JobElement m_export;
    UT_Vector m_audiences; /* IQN_Audience*, one reference each */
};

#endif /* CQN_JOBELEMENTS_H */
