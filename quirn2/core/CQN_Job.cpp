/* The job object: loading, saving, element access and default jobs. */
#include "CQN_Job.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include "CFK_ErrorList.h"
#include "CQN_Audience.h"
#include "CQN_JobChecker.h"
#include "JobErrorHandler.h"
#include "OS_Log.h"
#include "QN_ExeDirectory.h"
#include "QN_JobParse.h"
#include "QN_JobXml.h"
#include "QN_Results.h"

XERCES_CPP_NAMESPACE_USE

namespace {

bool hasKey(IFK_Properties* bag, const char* key)
{
    const char* text;
    int32_t i32;
    int64_t i64;
    double f64;
    const void* data;
    uint32_t length;
    void* pointer;
    return bag->getString(key, &text) || bag->getInt(key, &i32) || bag->getInt64(key, &i64) ||
           bag->getDouble(key, &f64) || bag->getBool(key, &i32) || bag->getBinary(key, &data, &length) ||
           bag->getPointer(key, &pointer);
}

} // namespace

CQN_Job::CQN_Job(IFK_ComponentFactory* factory, CQN_ExportTypeList* exportTypes)
    : CQN_Job(factory, exportTypes, true)
{
}

CQN_Job::CQN_Job(IFK_ComponentFactory* factory, CQN_ExportTypeList* exportTypes, bool withParser)
    : m_factory(factory), m_exportTypes(exportTypes)
{
    if (m_factory)
        m_factory->AddRef();
    if (m_exportTypes)
        m_exportTypes->AddRef();
    if (withParser)
        ensureParser();
}

CQN_Job::~CQN_Job()
{
    delete m_elements;
    delete m_parser;
    delete m_handler;
    FK_SafeRelease(m_exportTypes);
    FK_SafeRelease(m_factory);
}

bool CQN_Job::ensureParser()
{
    if (m_parser)
        return true;
    m_handler = new (std::nothrow) JobErrorHandler();
    if (!m_handler)
        return false;
    m_parser = QN_CreateJobParser(m_handler);
    return m_parser != nullptr;
}

OS_Error CQN_Job::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IQN_Job)) {
        AddRef();
        *out = static_cast<IQN_Job*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CQN_Job::AddRef() { return ++m_refCount; }

int32_t CQN_Job::Release()
{
    const int32_t count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

OS_Error CQN_Job::newBag(IFK_Properties** bag)
{
    void* object = nullptr;
    OS_Error result = m_factory ? m_factory->createInstance(CLSID_CFK_Properties, &object) : OS_ERR_NULL_POINTER;
    *bag = static_cast<IFK_Properties*>(object);
    return result;
}

OS_Error CQN_Job::reset()
{
    Elements* fresh = new (std::nothrow) Elements();
    if (!fresh)
        return OS_ERR_OUT_OF_MEMORY;
    OS_Error result = fresh->attributes.attach(m_factory);
    if (result == 0)
        result = fresh->clipInformation.attach(m_factory);
    if (result == 0)
        result = fresh->input.attach(m_factory);
    if (result == 0)
        result = fresh->outputs.attach(m_factory);
    if (result == 0)
        result = fresh->encoding.attach(m_factory);
    if (result != 0) {
        delete fresh;
        return result;
    }
    delete m_elements;
    m_elements = fresh;
    return 0;
}

/* ---- loading ---- */

OS_Error CQN_Job::readDocument()
{
    DOMDocument* document = m_parser->getDocument();
    if (!document)
        return QN_ERR_INVALID_JOB_FILE;
    for (DOMNode* node = document->getFirstChild(); node; node = node->getNextSibling()) {
        if (node->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        DOMElement* root = static_cast<DOMElement*>(node);
        if (QN_ToUtf8(root->getTagName()) != "job")
            return QN_ERR_INVALID_JOB_FILE;
        OS_Error result = m_elements->attributes.readAttributes(m_factory, root);
        if (result != 0)
            return result;
        for (DOMNode* child = root->getFirstChild(); child; child = child->getNextSibling()) {
            if (child->getNodeType() != DOMNode::ELEMENT_NODE)
                continue;
            DOMElement* element = static_cast<DOMElement*>(child);
            const std::string name = QN_ToUtf8(element->getTagName());
            if (name == "inputs") {
                for (DOMNode* input = element->getFirstChild(); input; input = input->getNextSibling()) {
                    if (input->getNodeType() != DOMNode::ELEMENT_NODE)
                        continue;
                    if (QN_ToUtf8(static_cast<DOMElement*>(input)->getTagName()) != "input")
                        return QN_ERR_INVALID_JOB_FILE;
                    /* Later inputs replace earlier ones. */
                    m_elements->input.readInput(m_factory, static_cast<DOMElement*>(input));
                }
            } else if (name == "clipInformation") {
                result = m_elements->clipInformation.read(m_factory, element, false);
            } else if (name == "outputs") {
                result = m_elements->outputs.read(m_factory, element);
            } else if (name == "encodingParameters") {
                result = m_elements->encoding.readEncoding(m_factory, element);
            } else {
                return QN_ERR_INVALID_JOB_FILE;
            }
            if (result != 0)
                return result;
        }
    }
    return 0;
}

OS_Error CQN_Job::parseSource(const InputSource& source)
{
    OS_Error result = reset();
    if (result != 0)
        return result;
    /* A clone is made without a parser; it gets its own when it loads. */
    if (!ensureParser())
        return OS_ERR_OUT_OF_MEMORY;
    result = QN_ParseJobDocument(m_parser, m_handler, source);
    if (result != 0)
        return result;
    return readDocument();
}

OS_Error CQN_Job::loadFromBuffer(const char* text)
{
    if (!text)
        return OS_ERR_NULL_POINTER;
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), strlen(text), "XML Buffer");
    return parseSource(source);
}

OS_Error CQN_Job::loadFromFile(const char* path)
{
    if (!path)
        return OS_ERR_NULL_POINTER;
    /* Every path, absolute or relative, is a local file: an absolute path
     * turned into a URL could fail to parse and load nothing as success. */
    try {
        QN_XmlText systemId(path);
        LocalFileInputSource source(systemId.get());
        return parseSource(source);
    } catch (const XMLException& e) {
        if (ensureParser())
            m_handler->setMessage(QN_ToUtf8(e.getMessage()).c_str());
        OS_LogError("JOB", "CQN_Job", __LINE__, "An error occurred during parsing - Message: %s",
                    QN_ToUtf8(e.getMessage()).c_str());
        return QN_ERR_INVALID_JOB_FILE;
    } catch (...) {
        OS_LogError("JOB", "CQN_Job", __LINE__, "An error occurred during parsing");
        return QN_ERR_INVALID_JOB_FILE;
    }
}

const char* CQN_Job::getLastParseMessage() { return m_handler ? m_handler->getMessage() : nullptr; }

/* ---- saving ---- */

OS_Error CQN_Job::fillRoot(DOMElement* root)
{
    IFK_Properties* attributes = nullptr;
    OS_Error result = newBag(&attributes);
    if (result != 0)
        return result;
    m_elements->attributes.getProperties(attributes);
    attributes->setString("version", QN_JOB_VERSION);
    attributes->setString("build", QN_JOB_BUILD);
    m_elements->attributes.setProperties(attributes);
    attributes->Release();
    m_elements->attributes.writeAttributes(root);
    /* The typed elements need the instance namespace declared. */
    if (!root->hasAttribute(QN_XmlText("xmlns:xsi")))
        root->setAttributeNS(QN_XmlText("http://www.w3.org/2000/xmlns/"), QN_XmlText("xmlns:xsi"),
                             QN_XmlText(QN_XSI_NAMESPACE));

    result = m_elements->clipInformation.write(QN_AppendElement(root, "clipInformation"), false);
    if (QN_IsWriteFailure(result))
        return result;

    DOMElement* input = QN_AppendElement(QN_AppendElement(root, "inputs"), "input");
    const bool capture = m_elements->input.getKind() == QN_INPUT_KIND_CAPTURE;
    input->setAttributeNS(QN_XmlText(QN_XSI_NAMESPACE), QN_XmlText("xsi:type"),
                          QN_XmlText(capture ? "captureInput" : "avFileInput"));
    result = m_elements->input.writeInput(input);
    if (QN_IsWriteFailure(result))
        return result;

    result = m_elements->outputs.write(QN_AppendElement(root, "outputs"));
    if (QN_IsWriteFailure(result))
        return result;
    result = m_elements->encoding.writeEncoding(QN_AppendElement(root, "encodingParameters"));
    return QN_IsWriteFailure(result) ? result : 0;
}

OS_Error CQN_Job::save(uint32_t capacity, char* buffer, uint32_t* length)
{
    if (!m_elements)
        return QN_ERR_NOT_AVAILABLE;
    char* text = nullptr;
    uint32_t textLength = 0;
    OS_Error result =
        QN_BuildDocument("job", [this](DOMElement* root) { return fillRoot(root); }, &text, &textLength);
    if (result == 0)
        result = QN_CopyOut(text, textLength, capacity, buffer, length);
    free(text);
    return result;
}

/* ---- copies ---- */

IQN_Job* CQN_Job::clone()
{
    CQN_Job* copy = new (std::nothrow) CQN_Job(m_factory, m_exportTypes, false);
    if (!copy)
        return nullptr;
    if (m_elements) {
        copy->m_elements = new (std::nothrow) Elements();
        OS_Error result = copy->m_elements ? 0 : OS_ERR_OUT_OF_MEMORY;
        if (result == 0)
            result = copy->m_elements->attributes.copyFrom(m_elements->attributes);
        if (result == 0)
            result = copy->m_elements->clipInformation.copyFrom(m_elements->clipInformation);
        if (result == 0)
            result = copy->m_elements->input.copyFrom(m_elements->input);
        if (result == 0)
            result = copy->m_elements->outputs.copyFrom(m_elements->outputs);
        if (result == 0)
            result = copy->m_elements->encoding.copyFrom(m_elements->encoding);
        if (result != 0) {
            delete copy;
            return nullptr;
        }
    }
    return copy;
}

OS_Error CQN_Job::newAudience(IQN_Audience** audience)
{
    if (!audience)
        return OS_ERR_NULL_POINTER;
    *audience = nullptr;
    /* Handed out with count 0, as cloneAudience hands out its copy: the
     * caller takes the first reference (AddRef, or addAudience alone). */
    std::unique_ptr<CQN_Audience> fresh(new (std::nothrow) CQN_Audience());
    if (!fresh)
        return OS_ERR_OUT_OF_MEMORY;
    OS_Error result = fresh->attach(m_factory);
    IFK_Properties* settings = nullptr;
    if (result == 0)
        result = newBag(&settings);
    if (result == 0) {
        settings->setString("audienceName", "default");
        settings->setString("version", QN_JOB_VERSION);
        settings->setString("information", "");
        settings->setInt("audienceAvgBitRate", 192000);
        settings->setInt("audienceMaxBitRate", 256000);
        result = fresh->setProperties(settings);
        settings->Release();
    }
    if (result != 0)
        return result;
    *audience = fresh.release();
    return result;
}

OS_Error CQN_Job::cloneAudience(IQN_Audience* audience, IQN_Audience** copy)
{
    if (!copy)
        return OS_ERR_NULL_POINTER;
    CQN_Audience* own = dynamic_cast<CQN_Audience*>(audience);
    *copy = own ? own->clone() : nullptr;
    return 0;
}

/* ---- element access ---- */

#define QN_NEED_ELEMENTS()                                                                                             \
    if (!m_elements)                                                                                                   \
    return QN_ERR_NOT_AVAILABLE

OS_Error CQN_Job::getJobAttributes(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->attributes.getProperties(bag);
}
OS_Error CQN_Job::setJobAttributes(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->attributes.setProperties(bag);
}
OS_Error CQN_Job::getClipInformation(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->clipInformation.getProperties(bag);
}
OS_Error CQN_Job::setClipInformation(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->clipInformation.setProperties(bag);
}
OS_Error CQN_Job::isCapture(int32_t* flag)
{
    QN_NEED_ELEMENTS();
    if (!flag)
        return OS_ERR_NULL_POINTER;
    switch (m_elements->input.getKind()) {
    case QN_INPUT_KIND_FILE: *flag = 0; return 0;
    case QN_INPUT_KIND_CAPTURE: *flag = 1; return 0;
    default: return QN_ERR_NOT_AVAILABLE;
    }
}
OS_Error CQN_Job::setInputKind(int32_t kind)
{
    QN_NEED_ELEMENTS();
    if (kind == 0)
        return m_elements->input.setKind(QN_INPUT_KIND_FILE);
    if (kind == 1)
        return m_elements->input.setKind(QN_INPUT_KIND_CAPTURE);
    return OS_ERR_BAD_PARAMETER;
}
OS_Error CQN_Job::getInput(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->input.getProperties(bag);
}
OS_Error CQN_Job::setInput(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->input.setProperties(bag);
}
OS_Error CQN_Job::getVideoPreFilters(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->input.getVideoPreFilters(bag);
}
OS_Error CQN_Job::setVideoPreFilters(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->input.setVideoPreFilters(bag);
}
OS_Error CQN_Job::getAudioPreFilters(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->input.getAudioPreFilters(bag);
}
OS_Error CQN_Job::setAudioPreFilters(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->input.setAudioPreFilters(bag);
}
OS_Error CQN_Job::hasFileOutput(int32_t* flag)
{
    QN_NEED_ELEMENTS();
    return m_elements->outputs.hasFileOutput(flag);
}
OS_Error CQN_Job::getFileOutput(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->outputs.getFileOutput(bag);
}
OS_Error CQN_Job::setFileOutputEnabled(int32_t flag)
{
    QN_NEED_ELEMENTS();
    return m_elements->outputs.setFileOutputEnabled(flag);
}
OS_Error CQN_Job::setFileOutput(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->outputs.setFileOutput(bag);
}
OS_Error CQN_Job::hasBroadcastOutput(int32_t* flag)
{
    QN_NEED_ELEMENTS();
    return m_elements->outputs.hasBroadcastOutput(flag);
}
OS_Error CQN_Job::getBroadcastOutput(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->outputs.getBroadcastOutput(bag);
}
OS_Error CQN_Job::setBroadcastOutputEnabled(int32_t flag)
{
    QN_NEED_ELEMENTS();
    return m_elements->outputs.setBroadcastOutputEnabled(flag);
}
OS_Error CQN_Job::setBroadcastOutput(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->outputs.setBroadcastOutput(bag);
}
OS_Error CQN_Job::getEncodingParameters(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->encoding.getProperties(bag);
}
OS_Error CQN_Job::setEncodingParameters(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->encoding.setProperties(bag);
}
OS_Error CQN_Job::getExportSettings(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->encoding.getExportSettings(bag);
}
OS_Error CQN_Job::setExportSettings(IFK_Properties* bag)
{
    QN_NEED_ELEMENTS();
    return m_elements->encoding.setExportSettings(bag);
}
OS_Error CQN_Job::getAudienceCount(int32_t* count)
{
    QN_NEED_ELEMENTS();
    return m_elements->encoding.getAudienceCount(count);
}
OS_Error CQN_Job::addAudience(IQN_Audience* audience)
{
    QN_NEED_ELEMENTS();
    return m_elements->encoding.addAudience(audience);
}
OS_Error CQN_Job::removeAudience(int32_t index)
{
    QN_NEED_ELEMENTS();
    return m_elements->encoding.removeAudience(index);
}
OS_Error CQN_Job::getAudience(int32_t index, IQN_Audience** audience)
{
    QN_NEED_ELEMENTS();
    return m_elements->encoding.getAudience(index, audience);
}

/* ---- default jobs ---- */

OS_Error CQN_Job::createDefault(int32_t exportTypeIndex, IFK_Properties* input, IFK_Properties* fileOutput,
                                IFK_Properties* broadcastOutput, IFK_Properties* clipInformation)
{
    UT_Vector* types = m_exportTypes ? m_exportTypes->getList() : nullptr;
    if (!types || exportTypeIndex < 0 || exportTypeIndex >= types->size())
        return OS_ERR_BAD_PARAMETER;
    const CQN_ExportTypeDescriptor* type =
        static_cast<const CQN_ExportTypeDescriptor*>(types->getAt(exportTypeIndex));

    OS_Error result = 0;
    bool keptFile = false;
    const char* defaultFile = type->getDefaultJobFile();
    if (defaultFile && *defaultFile) {
        char directory[QN_EXE_DIRECTORY_SIZE];
        QN_GetExeDirectory(directory, sizeof(directory));
        const std::string path = std::string(directory) + "defaults/" + defaultFile;
        if (loadFromFile(path.c_str()) == 0) {
            OS_Error listResult = 0;
            CFK_ErrorList* errors = new (std::nothrow) CFK_ErrorList(m_factory, &listResult);
            if (errors) {
                errors->AddRef();
                if (listResult == 0) {
                    CQN_JobChecker checker(m_factory, errors);
                    keptFile = checker.check(this) == 0;
                }
                errors->Release();
            }
        }
    }
    IFK_Properties* bag = nullptr;
    if (keptFile) {
        /* The file's exportType decides whose rules apply from here on
         * (the last descriptor with that identifier). */
        result = newBag(&bag);
        if (result != 0)
            goto failed;
        getJobAttributes(bag);
        const char* identifier = nullptr;
        const CQN_ExportTypeDescriptor* named = nullptr;
        if (bag->getString("exportType", &identifier)) {
            for (int i = 0; i < types->size(); ++i) {
                auto* candidate = static_cast<const CQN_ExportTypeDescriptor*>(types->getAt(i));
                if (strcmp(candidate->getIdentifier(), identifier) == 0)
                    named = candidate;
            }
        }
        FK_SafeRelease(bag);
        if (named)
            type = named;
        else
            keptFile = false;
    }
    if (!keptFile) {
        result = reset();
        if (result == 0)
            result = newBag(&bag);
        if (result != 0)
            goto failed;
        bag->setString("xmlns:xsi", QN_XSI_NAMESPACE);
        bag->setString("exportType", type->getIdentifier());
        bag->setString("version", QN_JOB_VERSION);
        bag->setString("build", QN_JOB_BUILD);
        setJobAttributes(bag);
        FK_SafeRelease(bag);
    }

    /* Input. */
    if (input && type->getFileInputAllowed() && hasKey(input, "fileName")) {
        setInputKind(0);
        setInput(input);
    } else if (input && type->getCaptureInputAllowed() &&
               (hasKey(input, "videoDeviceID") || hasKey(input, "audioDeviceID"))) {
        setInputKind(1);
        setInput(input);
    } else if (type->getFileInputAllowed()) {
        setInputKind(0);
    } else if (type->getCaptureInputAllowed()) {
        setInputKind(1);
    }

    {
        /* File output: the caller's name gets the type's extension. */
        bool fileTaken = false;
        const char* fileName = nullptr;
        if (fileOutput && type->getFileOutputAllowed() && fileOutput->getString("fileName", &fileName)) {
            std::string name = fileName ? fileName : "";
            const size_t slash = name.find_last_of('/');
            const size_t dot = name.find_last_of('.');
            /* Only a dot of the last path component starts an extension. */
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
                name = name.substr(0, dot) + "." + type->getFileExtension();
                fileOutput->setString("fileName", name.c_str());
            }
            setFileOutputEnabled(1);
            setFileOutput(fileOutput);
            fileTaken = true;
        }

        /* Broadcast output of one of the type's kinds. */
        bool broadcastTaken = false;
        const char* kind = nullptr;
        if (broadcastOutput && broadcastOutput->getString("broadcastOutput", &kind) && kind) {
            const UT_Vector* kinds = type->getBroadcastKinds();
            for (int i = 0; i < kinds->size(); ++i) {
                if (strcmp(static_cast<const char*>(kinds->getAt(i)), kind) == 0) {
                    setBroadcastOutputEnabled(1);
                    setBroadcastOutput(broadcastOutput);
                    broadcastTaken = true;
                    break;
                }
            }
        }
        if (!broadcastTaken && !fileTaken) {
            result = newBag(&bag);
            if (result != 0)
                goto failed;
            if (type->getFileOutputAllowed()) {
                setFileOutputEnabled(1);
                setFileOutput(bag);
            } else if (type->getBroadcastKinds()->size() > 0) {
                setBroadcastOutputEnabled(1);
                setBroadcastOutput(bag);
            }
            FK_SafeRelease(bag);
        }
    }

    if (!keptFile) {
        result = newBag(&bag);
        if (result != 0)
            goto failed;
        bag->setBool("encodeVideo", type->getVideoAllowed());
        bag->setBool("encodeAudio", type->getAudioAllowed());
        bag->setString("rateControlMode", "cbr");
        bag->setInt("numberOfPass", 1);
        setEncodingParameters(bag);
        FK_SafeRelease(bag);
    }

    if (clipInformation) {
        result = newBag(&bag);
        if (result != 0)
            goto failed;
        static const char* const kClipKeys[] = { "title", "author", "copyright", "mediaKeywords", "description" };
        for (const char* key : kClipKeys) {
            const char* text = nullptr;
            if (clipInformation->getString(key, &text))
                bag->setString(key, text);
        }
        setClipInformation(bag);
        FK_SafeRelease(bag);
    }
    return 0;

failed:
    OS_LogInfo("Job", "CQN_Job", __LINE__, "Error while creating default job: %d", static_cast<int>(result));
    return result;
}
