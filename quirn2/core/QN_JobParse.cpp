/* Parsing and building job documents. */
#include "QN_JobParse.h"

#include <stdlib.h>

#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include "JobErrorHandler.h"
#include "OS_Log.h"
#include "QN_JobXml.h"
#include "QN_Results.h"

XERCES_CPP_NAMESPACE_USE

OS_Error QN_ParseJobDocument(XercesDOMParser* parser, JobErrorHandler* handler, const InputSource& source)
{
    try {
        /* The parser owns every document it made until told to let them go:
         * a job read again and again (one parser per job) keeps only the
         * document of its last read. */
        parser->resetDocumentPool();
        /* The parser clears the handler's flag only when it starts its
         * scan the usual way: a parse that ended early would fail every
         * later one of the same job. */
        handler->resetErrors();
        parser->parse(source);
    } catch (const QN_DocumentRefused& e) {
        /* The handler holds the fatal error with its position. */
        OS_LogError("JOB", "CQN_Job", __LINE__, "An error occurred during parsing - Message: %s", e.reason);
        return QN_ERR_INVALID_JOB_FILE;
    } catch (const XMLException& e) {
        const std::string message = QN_ToUtf8(e.getMessage());
        OS_LogError("JOB", "CQN_Job", __LINE__, "An error occurred during parsing - Message: %s", message.c_str());
        handler->setMessage(message.c_str());
        return QN_ERR_INVALID_JOB_FILE;
    } catch (const DOMException& e) {
        OS_LogError("JOB", "CQN_Job", __LINE__, "A DOM error occurred during parsing - Message code: %d",
                    static_cast<int>(e.code));
        handler->setMessage(QN_ToUtf8(e.getMessage()).c_str());
        return QN_ERR_INVALID_JOB_FILE;
    } catch (const SAXException& e) {
        OS_LogError("JOB", "CQN_Job", __LINE__, "A SAX error occurred during parsing");
        handler->setMessage(QN_ToUtf8(e.getMessage()).c_str());
        return QN_ERR_INVALID_JOB_FILE;
    } catch (...) {
        OS_LogError("JOB", "CQN_Job", __LINE__, "An error occurred during parsing");
        return QN_ERR_INVALID_JOB_FILE;
    }
    return handler->sawErrors() ? QN_ERR_INVALID_JOB_FILE : 0;
}

OS_Error QN_BuildDocument(const char* rootName, const std::function<OS_Error(DOMElement*)>& fill, char** text,
                          uint32_t* length)
{
    static const XMLCh kCore[] = { chLatin_C, chLatin_o, chLatin_r, chLatin_e, chNull };
    *text = nullptr;
    *length = 0;
    DOMDocument* document = nullptr;
    OS_Error result = 0;
    try {
        DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(kCore);
        document = implementation->createDocument();
        DOMElement* root = document->createElement(QN_XmlText(rootName));
        document->appendChild(root);
        result = fill(root);
        if (result == 0) {
            document->normalizeDocument();
            result = QN_SerializeElement(root, text, length);
        }
    } catch (...) {
        result = QN_ReportWriterException();
    }
    if (document)
        document->release();
    if (result != 0) {
        free(*text);
        *text = nullptr;
        *length = 0;
    }
    return result;
}
