/* XML plumbing of job documents. */
#include "QN_JobXml.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/URLInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include "FK_Results.h"
#include "JobErrorHandler.h"
#include "QN_ExeDirectory.h"

XERCES_CPP_NAMESPACE_USE

QN_XmlText::QN_XmlText(const char* utf8) : m_text(nullptr)
{
    if (utf8) {
        try {
            TranscodeFromStr from(reinterpret_cast<const XMLByte*>(utf8), strlen(utf8), "UTF-8");
            m_text = from.adopt();
        } catch (...) {
            m_text = nullptr;
        }
    }
    if (!m_text) {
        m_text = static_cast<XMLCh*>(XMLPlatformUtils::fgMemoryManager->allocate(sizeof(XMLCh)));
        m_text[0] = 0;
    }
}

QN_XmlText::~QN_XmlText() { XMLPlatformUtils::fgMemoryManager->deallocate(m_text); }

std::string QN_ToUtf8(const XMLCh* text)
{
    if (!text || !*text)
        return std::string();
    try {
        TranscodeToStr to(text, "UTF-8");
        return std::string(reinterpret_cast<const char*>(to.str()), to.length());
    } catch (...) {
        return std::string();
    }
}

namespace {
std::mutex g_schemaDirectoryLock;
std::string g_schemaDirectory; /* guarded by g_schemaDirectoryLock; empty: the program's folder */
} // namespace

void QN_SetJobSchemaDirectory(const char* directory)
{
    std::lock_guard<std::mutex> guard(g_schemaDirectoryLock);
    g_schemaDirectory = directory ? directory : "";
}

std::string QN_GetJobSchemaUrl()
{
    std::string directory;
    {
        std::lock_guard<std::mutex> guard(g_schemaDirectoryLock);
        directory = g_schemaDirectory;
    }
    if (directory.empty()) {
        char exe[QN_EXE_DIRECTORY_SIZE];
        QN_GetExeDirectory(exe, sizeof(exe));
        directory = exe;
    }
    /* The folder is absolute and starts with '/', so "file://" + path gives
     * the usual three slashes. */
    return "file://" + directory + "job3.xsd";
}

InputSource* QN_SchemaOnlyResolver::resolveEntity(XMLResourceIdentifier* resource)
{
    if (!resource || QN_ToUtf8(resource->getSystemId()) != m_schemaUrl)
        return nullptr;
    try {
        return new URLInputSource(resource->getSystemId());
    } catch (...) {
        return nullptr;
    }
}

namespace {

/* The job parser: a document type declaration is refused as soon as the
 * scanner has read its name, before any declaration of its internal subset
 * (an entity, perhaps one of a few hundred bytes that expands to gigabytes,
 * or one that names a local file or a URL) is looked at; an element nested
 * deeper than any job or audience file nests is refused when it starts. */
class JobDocumentParser : public XercesDOMParser
{
public:
    JobDocumentParser(JobErrorHandler* handler, const std::string& schemaUrl)
        : m_handler(handler), m_resolver(schemaUrl)
    {
        setXMLEntityResolver(&m_resolver);
    }

    void doctypeDecl(const DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                     const bool) override
    {
        refuse(QN_DOCTYPE_REFUSED_TEXT);
    }

    void startDocument() override
    {
        m_depth = 0;
        XercesDOMParser::startDocument();
    }

    void startElement(const XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                      const RefVectorOf<XMLAttr>& attributes, const XMLSize_t attributeCount, const bool isEmpty,
                      const bool isRoot) override
    {
        if (m_depth >= QN_JOB_MAX_NESTING)
            refuse(QN_NESTING_REFUSED_TEXT);
        const int opened = ++m_depth;
        XercesDOMParser::startElement(decl, urlId, prefix, attributes, attributeCount, isEmpty, isRoot);
        /* An empty element has no end event of its own; the DOM parser
         * ends it itself, through endElement, or not. */
        if (isEmpty && m_depth == opened)
            --m_depth;
    }

    void endElement(const XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const prefix) override
    {
        if (m_depth > 0)
            --m_depth;
        XercesDOMParser::endElement(decl, urlId, isRoot, prefix);
    }

private:
    [[noreturn]] void refuse(const char* reason)
    {
        if (m_handler) {
            SAXParseException refused(QN_XmlText(reason), *getScanner()->getLocator());
            m_handler->fatalError(refused);
        }
        throw QN_DocumentRefused{reason};
    }

    JobErrorHandler* m_handler;
    QN_SchemaOnlyResolver m_resolver;
    int m_depth = 0; /* elements open around the scanner */
};

} // namespace

XercesDOMParser* QN_CreateJobParser(JobErrorHandler* handler)
{
    const std::string schemaUrl = QN_GetJobSchemaUrl();
    XercesDOMParser* parser = new JobDocumentParser(handler, schemaUrl);
    parser->setDisableDefaultEntityResolution(true);
    parser->setLoadExternalDTD(false);
    parser->setValidationScheme(XercesDOMParser::Val_Always);
    parser->setDoNamespaces(true);
    parser->setDoSchema(true);
    parser->setValidationSchemaFullChecking(true);
    parser->setExitOnFirstFatalError(true);
    parser->setValidationConstraintFatal(true);
    QN_XmlText location(schemaUrl.c_str());
    parser->setExternalNoNamespaceSchemaLocation(location.get());
    /* Reading and checking the schema costs far more than a job document:
     * a parser reads it once, before it has a handler to report to, and
     * keeps it for every document it parses. When it cannot be read here,
     * each parse looks for it again and reports what it finds. */
    try {
        if (parser->loadGrammar(location.get(), Grammar::SchemaGrammarType, true))
            parser->useCachedGrammarInParse(true);
    } catch (...) {
    }
    parser->setErrorHandler(handler);
    return parser;
}

OS_Error QN_ReportWriterException()
{
    try {
        throw;
    } catch (const XMLException& e) {
        printf("Exception message is: \n%s\n", QN_ToUtf8(e.getMessage()).c_str());
    } catch (const DOMException& e) {
        printf("Exception message is: \n%s\n", QN_ToUtf8(e.getMessage()).c_str());
    } catch (...) {
        printf("Unexpected Exception \n");
    }
    return 0xFFFFFFFFu;
}

OS_Error QN_SerializeElement(DOMElement* root, char** text, uint32_t* length)
{
    static const XMLCh kLS[] = { chLatin_L, chLatin_S, chNull };
    static const XMLCh kNewLine[] = { chCR, chLF, chNull };
    *text = nullptr;
    *length = 0;
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(kLS);
    DOMLSSerializer* serializer = nullptr;
    DOMLSOutput* output = nullptr;
    OS_Error result = 0;
    try {
        serializer = static_cast<DOMImplementationLS*>(implementation)->createLSSerializer();
        serializer->setNewLine(kNewLine);
        DOMConfiguration* config = serializer->getDomConfig();
        /* Declarations are written as the elements carry them (the root
         * declares xsi); the fix-up would add an empty default namespace
         * that some validators then resolve xsi:type values against. */
        if (config->canSetParameter(XMLUni::fgDOMNamespaces, false))
            config->setParameter(XMLUni::fgDOMNamespaces, false);
        if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
            config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
        MemBufFormatTarget target(1023);
        output = static_cast<DOMImplementationLS*>(implementation)->createLSOutput();
        output->setByteStream(&target);
        if (!serializer->write(root, output)) {
            printf("Unexpected Exception \n");
            result = 0xFFFFFFFFu;
        } else {
            const XMLSize_t size = target.getLen();
            char* copy = static_cast<char*>(malloc(size ? size : 1));
            if (!copy) {
                result = OS_ERR_OUT_OF_MEMORY;
            } else {
                memcpy(copy, target.getRawBuffer(), size);
                *text = copy;
                *length = static_cast<uint32_t>(size);
            }
        }
    } catch (...) {
        result = QN_ReportWriterException();
    }
    if (output)
        output->release();
    if (serializer)
        serializer->release();
    return result;
}

OS_Error QN_CopyOut(const char* text, uint32_t textLength, uint32_t capacity, char* buffer, uint32_t* length)
{
    if (length)
        *length = textLength;
    if (capacity < textLength || (!buffer && textLength > 0))
        return FK_ERR_BUSY;
    if (textLength)
        memcpy(buffer, text, textLength);
    return 0;
}
