/* Simple encoding-job document. */
#include "CFK_EncodingJob.h"

#include <expat.h>
#include <limits.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FK_ComponentRegistry.h"
#include "OS_File.h"
#include "OS_Log.h"
#include "UT_KeyValueList.h"
#include "UT_OutputStream.h"

namespace {

/* An encoding job nests four levels (job, parameters, a group, its
 * parameters). A deeper element is refused when it starts: expat keeps
 * every open element, so a document of a million nested elements took
 * 150 MB before its structure error ended the job. */
constexpr int kMaxNesting = 16;
const char kNestingRefused[] =
    "Elements are nested more than 16 deep, deeper than in any encoding job: the document is not read further.";
const char kDoctypeRefused[] = "A document type declaration (DOCTYPE) is not allowed in an encoding job: its entities "
                               "are never read";

enum ParseState
{
    kStateDocument = 0,  /* expecting <job> */
    kStateJob = 1,       /* inside <job> */
    kStateBag = 2,       /* inside <input> or <output> */
    kStateGroupList = 3, /* inside <parameters> */
    kStateGroup = 4      /* inside a named group */
};

extern "C" void XMLCALL startElementHandler(void* user, const XML_Char* name, const XML_Char** attributes)
{
    static_cast<CFK_EncodingJob*>(user)->onStartElement(name, attributes);
}

extern "C" void XMLCALL endElementHandler(void* user, const XML_Char* name)
{
    static_cast<CFK_EncodingJob*>(user)->onEndElement(name);
}

extern "C" void XMLCALL startDoctypeHandler(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<CFK_EncodingJob*>(user)->onDoctype();
}

void freeGroupList(UT_KeyValueList* list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count(); ++i) {
        void* name = nullptr;
        void* bag = nullptr;
        list->getAt(i, &name, &bag);
        free(name);
        if (bag)
            static_cast<IFK_Properties*>(bag)->Release();
    }
    delete list;
}

void releaseBags(UT_Vector& bags)
{
    for (int i = 0; i < bags.size(); ++i)
        static_cast<IFK_Properties*>(bags.getAt(i))->Release();
    while (bags.size() > 0)
        bags.removeAt(bags.size() - 1, nullptr);
}

/* Attribute values are escaped so that any text reads back as it was
 * written; the apostrophe needs no escape inside double quotes. */
void writeEscaped(UT_OutputStream& out, const char* text)
{
    const char* run = text;
    for (const char* p = text; *p; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        // A reader normalises these to spaces inside an attribute value.
        case '\n': entity = "&#10;"; break;
        case '\r': entity = "&#13;"; break;
        case '\t': entity = "&#9;"; break;
        default: break;
        }
        if (entity) {
            out.write(run, static_cast<size_t>(p - run));
            out.writeString(entity);
            run = p + 1;
        }
    }
    out.writeString(run);
}

/* A stream over a fixed buffer that remembers where the first dropped write
 * would have gone: later, smaller writes may still land behind the gap, so
 * only the text before it is the document's beginning. */
class PrefixStream : public UT_OutputStream
{
public:
    PrefixStream(uint8_t* buffer, size_t size) : UT_OutputStream(buffer, size) {}
    void flush(uint8_t*, size_t) override
    {
        if (!m_cut) {
            m_cut = true;
            m_prefix = getLength();
        }
    }
    size_t intactLength() const { return m_cut ? m_prefix : getLength(); }

private:
    bool m_cut = false;
    size_t m_prefix = 0;
};

int bagAt(const UT_Vector& bags, int32_t index, IFK_Properties** bag)
{
    if (index < 0 || index >= bags.size())
        return 0;
    auto* found = static_cast<IFK_Properties*>(bags.getAt(index));
    found->AddRef();
    *bag = found;
    return 1;
}

IFK_Unknown* constructEncodingJob(IFK_ComponentFactory* factory, IFK_Properties*, OS_Error* result)
{
    *result = 0;
    return static_cast<IFK_EncodingJob*>(new (std::nothrow) CFK_EncodingJob(factory));
}

} // namespace

OS_Error FK_RegisterEncodingJob(void)
{
    return FK_RegisterClass(&CLSID_CFK_EncodingJob, constructEncodingJob);
}

CFK_EncodingJob::CFK_EncodingJob(IFK_ComponentFactory* factory) : m_factory(factory)
{
    if (m_factory)
        m_factory->AddRef();
}

CFK_EncodingJob::~CFK_EncodingJob()
{
    clear();
    FK_SafeRelease(m_factory);
}

void CFK_EncodingJob::clear()
{
    releaseBags(m_inputs);
    releaseBags(m_outputs);
    for (int i = 0; i < m_groupLists.size(); ++i)
        freeGroupList(static_cast<UT_KeyValueList*>(m_groupLists.getAt(i)));
    while (m_groupLists.size() > 0)
        m_groupLists.removeAt(m_groupLists.size() - 1, nullptr);
}

OS_Error CFK_EncodingJob::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, CLSID_CFK_EncodingJob) || FK_IsEqualGUID(iid, IID_IUnknown)) {
        AddRef();
        *out = static_cast<IFK_EncodingJob*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CFK_EncodingJob::AddRef() { return ++m_refCount; }

int32_t CFK_EncodingJob::Release()
{
    int32_t count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

void CFK_EncodingJob::recordError(OS_Error error)
{
    if (m_error != 0 || error == 0)
        return;
    m_error = error;
    m_errorLine = m_parser ? static_cast<long>(XML_GetCurrentLineNumber(static_cast<XML_Parser>(m_parser))) : -1;
}

void CFK_EncodingJob::openBag(int nextState)
{
    void* bag = nullptr;
    OS_Error err = m_factory ? m_factory->createInstance(CLSID_CFK_Properties, &bag) : OS_ERR_NULL_POINTER;
    if (err != 0) {
        recordError(err);
        return;
    }
    m_bag = static_cast<IFK_Properties*>(bag);
    m_state = nextState;
}

void CFK_EncodingJob::refuse(const char* reason)
{
    recordError(OS_ERR_INTERNAL);
    m_refusal = reason;
    XML_StopParser(static_cast<XML_Parser>(m_parser), XML_FALSE);
}

void CFK_EncodingJob::onStartElement(const char* name, const char** attributes)
{
    if (++m_depth > kMaxNesting) {
        refuse(kNestingRefused);
        return;
    }
    if (m_error != 0)
        return;
    switch (m_state) {
    case kStateDocument:
        if (strcmp(name, "job") == 0)
            m_state = kStateJob;
        else
            recordError(OS_ERR_INTERNAL);
        break;
    case kStateJob:
        if (strcmp(name, "input") == 0 || strcmp(name, "output") == 0) {
            openBag(kStateBag);
        } else if (strcmp(name, "parameters") == 0) {
            m_groupList = new (std::nothrow) UT_KeyValueList();
            if (!m_groupList) {
                recordError(OS_ERR_OUT_OF_MEMORY);
                return;
            }
            m_state = kStateGroupList;
        } else {
            recordError(OS_ERR_INTERNAL);
        }
        break;
    case kStateGroupList:
        openBag(kStateGroup);
        break;
    case kStateBag:
    case kStateGroup: {
        const char* id = nullptr;
        const char* value = nullptr;
        if (strcmp(name, "parameter") == 0) {
            for (int i = 0; attributes[i]; i += 2) {
                if (strcmp(attributes[i], "id") == 0)
                    id = attributes[i + 1];
                else if (strcmp(attributes[i], "value") == 0)
                    value = attributes[i + 1];
            }
        }
        if (!id || !value) {
            recordError(OS_ERR_INTERNAL);
            return;
        }
        recordError(m_bag->setText(id, value));
        break;
    }
    default:
        recordError(OS_ERR_INTERNAL);
        break;
    }
}

void CFK_EncodingJob::onEndElement(const char* name)
{
    --m_depth;
    if (m_error != 0 || strcmp(name, "parameter") == 0)
        return;
    switch (m_state) {
    case kStateBag: {
        UT_Vector& target = strcmp(name, "input") == 0 ? m_inputs : m_outputs;
        OS_Error err = target.add(m_bag);
        if (err != 0) {
            recordError(err);
            return;
        }
        m_bag = nullptr;
        m_state = kStateJob;
        break;
    }
    case kStateGroupList: {
        OS_Error err = m_groupLists.add(m_groupList);
        if (err != 0) {
            recordError(err);
            return;
        }
        m_groupList = nullptr;
        m_state = kStateJob;
        break;
    }
    case kStateGroup: {
        char* groupName = strdup(name);
        OS_Error err = groupName ? m_groupList->add(groupName, m_bag) : OS_ERR_OUT_OF_MEMORY;
        if (err != 0) {
            free(groupName);
            recordError(err);
            return;
        }
        m_bag = nullptr;
        m_state = kStateGroupList;
        break;
    }
    default:
        break;
    }
}

void CFK_EncodingJob::onDoctype()
{
    refuse(kDoctypeRefused);
}

OS_Error CFK_EncodingJob::parse(const char* text, uint32_t length)
{
    clear();
    if (!text)
        length = 0;
    m_state = kStateDocument;
    m_depth = 0;
    m_refusal = nullptr;
    m_error = 0;
    m_errorLine = -1;

    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return OS_ERR_OUT_OF_MEMORY;
    m_parser = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, startElementHandler, endElementHandler);
    XML_SetStartDoctypeDeclHandler(parser, startDoctypeHandler);

    /* expat takes int lengths: feed very large texts in pieces. */
    const uint32_t kPiece = 1u << 30;
    XML_Status status = XML_STATUS_OK;
    uint32_t offset = 0;
    do {
        uint32_t piece = length - offset > kPiece ? kPiece : length - offset;
        bool last = offset + piece == length;
        status = XML_Parse(parser, length ? text + offset : "", static_cast<int>(piece), last ? 1 : 0);
        offset += piece;
    } while (status == XML_STATUS_OK && offset < length);

    OS_Error result = m_error;
    if (status != XML_STATUS_OK) {
        OS_LogWarning(nullptr, "CFK_EncodingJob", __LINE__, "XML parse error: %s at line %d",
                      XML_ErrorString(XML_GetErrorCode(parser)), static_cast<int>(XML_GetCurrentLineNumber(parser)));
        /* Only a refusal stops the parser. */
        if (XML_GetErrorCode(parser) == XML_ERROR_ABORTED && m_refusal)
            OS_LogWarning(nullptr, "CFK_EncodingJob", __LINE__, "%s", m_refusal);
        result = OS_ERR_INTERNAL;
    }

    XML_ParserFree(parser);
    m_parser = nullptr;
    FK_SafeRelease(m_bag);
    freeGroupList(m_groupList);
    m_groupList = nullptr;
    return result;
}

OS_Error CFK_EncodingJob::loadFile(const char* path)
{
    uint32_t size = 0;
    OS_Error err = OS_FileGetLength(path, &size);
    if (err != 0)
        return err;
    FILE* file = OS_FileOpen(path, "rb");
    if (!file)
        return OS_ERR_IO;
    char* text = static_cast<char*>(malloc(size ? size : 1));
    if (!text) {
        fclose(file);
        return OS_ERR_OUT_OF_MEMORY;
    }
    size_t read = fread(text, 1, size, file);
    fclose(file);
    if (read != size) {
        free(text);
        return OS_ERR_IO;
    }
    err = parse(text, size);
    free(text);
    return err;
}

void CFK_EncodingJob::writeBag(UT_OutputStream& out, const char* element, IFK_Properties* bag)
{
    out.writeString("<");
    out.writeString(element);
    out.writeString(">\n");
    const char* key = nullptr;
    const char* value = nullptr;
    for (int32_t n = 0; bag->getStringAt(n, &key, &value); ++n) {
        out.writeString("<parameter id=\"");
        writeEscaped(out, key);
        out.writeString("\" value=\"");
        writeEscaped(out, value ? value : "");
        out.writeString("\"/>\n");
    }
    out.writeString("</");
    out.writeString(element);
    out.writeString(">\n");
}

void CFK_EncodingJob::writeTo(UT_OutputStream& out)
{
    out.writeString("<job>\n");
    for (int i = 0; i < m_inputs.size(); ++i)
        writeBag(out, "input", static_cast<IFK_Properties*>(m_inputs.getAt(i)));
    for (int i = 0; i < m_outputs.size(); ++i)
        writeBag(out, "output", static_cast<IFK_Properties*>(m_outputs.getAt(i)));
    /* Every group list goes into one <parameters> element. */
    out.writeString("<parameters>\n");
    for (int i = 0; i < m_groupLists.size(); ++i) {
        auto* list = static_cast<UT_KeyValueList*>(m_groupLists.getAt(i));
        for (int g = 0; g < list->count(); ++g) {
            void* name = nullptr;
            void* bag = nullptr;
            list->getAt(g, &name, &bag);
            writeBag(out, static_cast<const char*>(name), static_cast<IFK_Properties*>(bag));
        }
    }
    out.writeString("</parameters>\n");
    out.writeString("</job>\n");
}

OS_Error CFK_EncodingJob::write(char* buffer, uint32_t size, uint32_t* length)
{
    PrefixStream out(reinterpret_cast<uint8_t*>(buffer), size);
    writeTo(out);
    if (length)
        *length = static_cast<uint32_t>(out.intactLength());
    return 0;
}

OS_Error CFK_EncodingJob::saveFile(const char* path)
{
    FILE* file = OS_FileOpen(path, "wb");
    if (!file)
        return OS_ERR_IO;

    /* The stream drops a write that does not fit whole, so the text's
     * length alone cannot tell a cut document: grow until nothing was
     * dropped. */
    OS_Error result = 0;
    size_t size = 128;
    uint8_t* buffer = nullptr;
    for (;;) {
        auto* grown = static_cast<uint8_t*>(realloc(buffer, size));
        if (!grown) {
            result = OS_ERR_OUT_OF_MEMORY;
            break;
        }
        buffer = grown;
        UT_OutputStream out(buffer, size);
        writeTo(out);
        if (!out.hasOverflowed()) {
            size_t length = out.getLength();
            if (fwrite(buffer, 1, length, file) != length || fflush(file) != 0)
                result = OS_ERR_IO;
            break;
        }
        if (size > SIZE_MAX / 2) {
            result = OS_ERR_OUT_OF_MEMORY;
            break;
        }
        size *= 2;
    }
    free(buffer);
    if (fclose(file) != 0 && result == 0)
        result = OS_ERR_IO;
    return result;
}

int32_t CFK_EncodingJob::getInputCount() { return m_inputs.size(); }

int32_t CFK_EncodingJob::getGroupListCount() { return m_groupLists.size(); }

int32_t CFK_EncodingJob::getOutputCount() { return m_outputs.size(); }

int32_t CFK_EncodingJob::getChainCount() { return 1; }

int CFK_EncodingJob::getInput(int32_t index, IFK_Properties** bag) { return bagAt(m_inputs, index, bag); }

int CFK_EncodingJob::getOutput(int32_t index, IFK_Properties** bag) { return bagAt(m_outputs, index, bag); }

OS_Error CFK_EncodingJob::findGroup(int32_t listIndex, const char* name, IFK_Properties** bag)
{
    if (listIndex < 0 || listIndex >= m_groupLists.size())
        return OS_ERR_BAD_PARAMETER;
    auto* list = static_cast<UT_KeyValueList*>(m_groupLists.getAt(listIndex));
    for (int g = 0; g < list->count(); ++g) {
        void* groupName = nullptr;
        void* groupBag = nullptr;
        list->getAt(g, &groupName, &groupBag);
        if (name && strcmp(static_cast<const char*>(groupName), name) == 0) {
            auto* found = static_cast<IFK_Properties*>(groupBag);
            found->AddRef();
            *bag = found;
            return 1;
        }
    }
    return 0;
}

int CFK_EncodingJob::getChainLink(int32_t, void** a, void** b, void** c)
{
    if (a)
        *a = nullptr;
    if (b)
        *b = nullptr;
    if (c)
        *c = nullptr;
    return 1;
}
