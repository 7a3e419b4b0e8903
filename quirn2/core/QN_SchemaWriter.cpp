/* Writing a bag as the content model of a complex type of job3.xsd: the
 * typed parts of a job file (file output, broadcast outputs, encoders)
 * come out in the schema's element order, whatever order the bag has. */
#include <stdio.h>
#include <string.h>

#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/psvi/XSComplexTypeDefinition.hpp>
#include <xercesc/framework/psvi/XSElementDeclaration.hpp>
#include <xercesc/framework/psvi/XSModel.hpp>
#include <xercesc/framework/psvi/XSModelGroup.hpp>
#include <xercesc/framework/psvi/XSParticle.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "CQN_JobElements.h"
#include "QN_JobXml.h"
#include "QN_Results.h"
#include "UT_OutputStream.h"

XERCES_CPP_NAMESPACE_USE

namespace {

/* Collects the first problem met while loading the schema. */
class SchemaErrorHandler : public HandlerBase
{
public:
    void error(const SAXParseException& e) override { note(e); }
    void fatalError(const SAXParseException& e) override { note(e); }
    bool failed = false;
    std::string message;

private:
    void note(const SAXParseException& e)
    {
        if (!failed)
            message = QN_ToUtf8(e.getMessage());
        failed = true;
    }
};

/* The value of a simple element: the bag's entry read as string, 32-bit
 * integer, 64-bit integer, double or boolean, in that order; empty when the
 * bag has no such key. */
std::string renderValue(IFK_Properties* bag, const char* key)
{
    const char* text = nullptr;
    if (bag->getString(key, &text))
        return text ? text : "";
    char number[32];
    int32_t i32 = 0;
    if (bag->getInt(key, &i32)) {
        snprintf(number, sizeof(number), "%d", i32);
        return number;
    }
    int64_t i64 = 0;
    if (bag->getInt64(key, &i64)) {
        snprintf(number, sizeof(number), "%lld", static_cast<long long>(i64));
        return number;
    }
    double f64 = 0;
    if (bag->getDouble(key, &f64)) {
        uint8_t buffer[64];
        UT_OutputStream out(buffer, sizeof(buffer));
        out.writeDouble(f64);
        return std::string(reinterpret_cast<const char*>(buffer), out.getLength());
    }
    int32_t flag = 0;
    if (bag->getBool(key, &flag))
        return flag ? "true" : "false";
    return std::string();
}

void writeContent(DOMElement* parent, XSComplexTypeDefinition* type, IFK_Properties* bag, int depth);

void writeParticle(DOMElement* parent, XSParticle* particle, IFK_Properties* bag, int depth)
{
    if (!particle)
        return;
    switch (particle->getTermType()) {
    case XSParticle::TERM_MODELGROUP: {
        XSParticleList* particles = particle->getModelGroupTerm()->getParticles();
        const XMLSize_t count = particles ? particles->size() : 0;
        for (XMLSize_t i = 0; i < count; ++i)
            writeParticle(parent, particles->elementAt(i), bag, depth);
        break;
    }
    case XSParticle::TERM_ELEMENT: {
        XSElementDeclaration* declaration = particle->getElementTerm();
        const std::string name = QN_ToUtf8(declaration->getName());
        XSTypeDefinition* type = declaration->getTypeDefinition();
        if (type->getTypeCategory() == XSTypeDefinition::SIMPLE_TYPE) {
            DOMElement* child = QN_AppendElement(parent, name.c_str());
            const std::string value = renderValue(bag, name.c_str());
            if (!value.empty())
                child->appendChild(parent->getOwnerDocument()->createTextNode(QN_XmlText(value.c_str())));
        } else if (bag->getBoolDefault(name.c_str(), 0) && depth < 32) {
            /* The depth bound only guards against a recursive schema. */
            DOMElement* child = QN_AppendElement(parent, name.c_str());
            writeContent(child, static_cast<XSComplexTypeDefinition*>(type), bag, depth + 1);
        }
        break;
    }
    default: /* wildcards carry no names to write */
        break;
    }
}

void writeContent(DOMElement* parent, XSComplexTypeDefinition* type, IFK_Properties* bag, int depth)
{
    const XSComplexTypeDefinition::CONTENT_TYPE content = type->getContentType();
    if (content != XSComplexTypeDefinition::CONTENTTYPE_ELEMENT &&
        content != XSComplexTypeDefinition::CONTENTTYPE_MIXED)
        return;
    writeParticle(parent, type->getParticle(), bag, depth);
}

} // namespace

OS_Error QN_WriteBySchemaType(DOMElement* parent, const char* typeName, IFK_Properties* bag)
{
    if (!parent || !typeName || !bag)
        return OS_ERR_NULL_POINTER;
    const std::string url = QN_GetJobSchemaUrl();
    XMLGrammarPool* pool = nullptr;
    SAX2XMLReader* reader = nullptr;
    SchemaErrorHandler handler;
    /* The schema is the only file the reader may open. */
    QN_SchemaOnlyResolver resolver(url);
    OS_Error result = 0;
    try {
        pool = new XMLGrammarPoolImpl(XMLPlatformUtils::fgMemoryManager);
        reader = XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager, pool);
        reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
        reader->setFeature(XMLUni::fgXercesSchema, true);
        reader->setFeature(XMLUni::fgXercesSchemaFullChecking, false);
        reader->setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, false);
        reader->setFeature(XMLUni::fgSAX2CoreValidation, true);
        reader->setFeature(XMLUni::fgXercesDynamic, true);
        reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
        reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
        if (auto* impl = dynamic_cast<SAX2XMLReaderImpl*>(reader))
            impl->setXMLEntityResolver(&resolver);
        reader->setErrorHandler(&handler);
        Grammar* grammar = reader->loadGrammar(url.c_str(), Grammar::SchemaGrammarType, true);
        if (!grammar || handler.failed) {
            fprintf(stderr, "\nError during parsing: '%s'\nException message is:  \n%s\n", url.c_str(),
                    handler.failed ? handler.message.c_str() : "the schema could not be loaded");
            result = QN_ERR_INVALID_JOB_FILE;
        } else {
            bool changed = false;
            XSModel* model = pool->getXSModel(changed);
            XSTypeDefinition* type =
                model ? model->getTypeDefinition(QN_XmlText(typeName), XMLUni::fgZeroLenString) : nullptr;
            if (type && type->getTypeCategory() == XSTypeDefinition::COMPLEX_TYPE)
                writeContent(parent, static_cast<XSComplexTypeDefinition*>(type), bag, 0);
        }
    } catch (const XMLException& e) {
        fprintf(stderr, "\nError during parsing: '%s'\nException message is:  \n%s\n", url.c_str(),
                QN_ToUtf8(e.getMessage()).c_str());
        result = QN_ERR_INVALID_JOB_FILE;
    } catch (const SAXParseException& e) {
        fprintf(stderr, "\nError during parsing: '%s'\nException message is:  \n%s\n", url.c_str(),
                QN_ToUtf8(e.getMessage()).c_str());
        result = QN_ERR_INVALID_JOB_FILE;
    } catch (const DOMException& e) {
        /* An element name the document refuses: the save fails as a whole. */
        fprintf(stderr, "\nUnexpected exception during parsing: '%s'\n", url.c_str());
        result = QN_ERR_INVALID_JOB_FILE;
    } catch (...) {
        fprintf(stderr, "\nUnexpected exception during parsing: '%s'\n", url.c_str());
        result = QN_ERR_INVALID_JOB_FILE;
    }
    delete reader;
    delete pool;
    return result;
}
