/* XML plumbing shared by the job, its audiences and its elements: UTF-8
 * and XMLCh conversions, the schema location, the validating parser's
 * set-up and serialisation into memory. */
#ifndef QN_JOBXML_H
#define QN_JOBXML_H

#include <string>

#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include "OS_Error.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
class DOMNode;
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

class JobErrorHandler;

/* UTF-8 text as XMLCh (owned; empty, never null, when conversion fails). */
class QN_XmlText
{
public:
    explicit QN_XmlText(const char* utf8);
    ~QN_XmlText();
    const XMLCh* get() const { return m_text; }
    operator const XMLCh*() const { return m_text; }

    QN_XmlText(const QN_XmlText&) = delete;
    QN_XmlText& operator=(const QN_XmlText&) = delete;

private:
    XMLCh* m_text;
};

/* XMLCh text as UTF-8 ("" for null). */
std::string QN_ToUtf8(const XMLCh* text);

/* "file://" followed by the absolute path of job3.xsd in the schema folder
 * (the program's folder unless a test moved it). */
std::string QN_GetJobSchemaUrl();
/* Test seam: take the schema from another folder (given with its final
 * '/'); null returns to the program's folder. */
void QN_SetJobSchemaDirectory(const char* directory);

/* Opens the job schema and nothing else: the parsers that use it are told
 * not to open any other file or URL themselves, so a document naming
 * another schema, a DTD or an external entity reads nothing. */
class QN_SchemaOnlyResolver : public XERCES_CPP_NAMESPACE::XMLEntityResolver
{
public:
    explicit QN_SchemaOnlyResolver(const std::string& schemaUrl) : m_schemaUrl(schemaUrl) {}
    XERCES_CPP_NAMESPACE::InputSource* resolveEntity(XERCES_CPP_NAMESPACE::XMLResourceIdentifier* resource) override;

private:
    std::string m_schemaUrl;
};

/* Thrown out of a parse by the job parser when it refuses the document
 * before reading it to its end (a document type declaration, elements
 * nested too deep), after the handler received the fatal error; reason is
 * one of the texts below. */
struct QN_DocumentRefused
{
    const char* reason;
};

/* The reason given when a job or audience document has a DOCTYPE. */
#define QN_DOCTYPE_REFUSED_TEXT                                                                                \
    "A document type declaration (DOCTYPE) is not allowed in a job or audience file: its entities and the " \
    "files they name are never read."

/* Job and audience files nest their elements 7 levels deep at most (job,
 * encoding parameters, audiences, audience, encoder, ...); the parser
 * refuses a deeper element when it starts. The scanner's work for an
 * element grows with its depth, so a document of a million nested elements
 * was read for many minutes before the schema refused it. */
#define QN_JOB_MAX_NESTING 16
#define QN_NESTING_REFUSED_TEXT                                                                              \
    "Elements are nested more than 16 deep, deeper than in any job or audience file: the document is not " \
    "read further."

/* A validating DOM parser reporting to the handler: validation always,
 * namespaces, schema, full checking, stop at the first fatal error,
 * validation errors fatal, job3.xsd as the no-namespace schema. Job and
 * audience files need no DTD: a document type declaration ends the parse
 * with a fatal error (QN_DocumentRefused) before its internal subset is
 * read, and no file or URL other than the schema is ever opened. An
 * element nested deeper than QN_JOB_MAX_NESTING ends it the same way. */
XERCES_CPP_NAMESPACE::XercesDOMParser* QN_CreateJobParser(JobErrorHandler* handler);

/* Only inside a catch block of the document writers: prints the caught
 * exception's message and answers 0xFFFFFFFF. */
OS_Error QN_ReportWriterException();

/* The element (only) as text, "\r\n" line breaks, pretty printed, into a
 * malloc'd buffer (not terminated). 0, or 0xFFFFFFFF after a writer
 * exception (its message printed). */
OS_Error QN_SerializeElement(XERCES_CPP_NAMESPACE::DOMElement* root, char** text, uint32_t* length);

/* The save operations' copy-out: *length = textLength; copies when capacity
 * allows (0) else 0xF000C. */
OS_Error QN_CopyOut(const char* text, uint32_t textLength, uint32_t capacity, char* buffer, uint32_t* length);

/* XML Schema instance namespace. */
#define QN_XSI_NAMESPACE "http://www.w3.org/2001/XMLSchema-instance"

#endif /* QN_JOBXML_H */
