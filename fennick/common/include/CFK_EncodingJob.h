/* Simple encoding-job document: inputs, outputs and named parameter groups,
 * each a property bag, read with expat and written as plain XML text. */
#ifndef CFK_ENCODINGJOB_H
#define CFK_ENCODINGJOB_H

#include <atomic>

#include "IFK_ComponentFactory.h"
#include "UT_Vector.h"

class UT_KeyValueList;
class UT_OutputStream;

/* The interface id equals the class id CLSID_CFK_EncodingJob. */
class IFK_EncodingJob : public IFK_Unknown
{
public:
    /* Reads the whole file and parses it: the file-size error as is, 1005
     * when it cannot be opened or read, 1001 when memory is short. */
    virtual OS_Error loadFile(const char* path) = 0;
    /* Replaces the content with the parsed text: 0, or 1000 for a syntax or
     * structure error (the first error wins), or a bag's setter code. */
    virtual OS_Error parse(const char* text, uint32_t length) = 0;
    /* Writes the whole document to the file: 0, 1005 or 1001. */
    virtual OS_Error saveFile(const char* path) = 0;
    /* Writes the document text into the buffer (no terminating zero); the
     * out length is that of the text written, or, when the document does not
     * fit, of its leading part that the buffer holds intact. Returns 0. */
    virtual OS_Error write(char* buffer, uint32_t size, uint32_t* length) = 0;
    virtual int32_t getInputCount() = 0;
    virtual int32_t getGroupListCount() = 0;
    virtual int32_t getOutputCount() = 0;
    /* Always 1. */
    virtual int32_t getChainCount() = 0;
    /* 1 with the bag (one reference added), 0 for an index out of range. */
    virtual int getInput(int32_t index, IFK_Properties** bag) = 0;
    /* 1014 for a list index out of range; 1 with the bag (one reference
     * added) of the first group named exactly name; 0 when none. */
    virtual OS_Error findGroup(int32_t listIndex, const char* name, IFK_Properties** bag) = 0;
    virtual int getOutput(int32_t index, IFK_Properties** bag) = 0;
    /* Sets the three outputs to null and returns 1. */
    virtual int getChainLink(int32_t index, void** a, void** b, void** c) = 0;
    virtual ~IFK_EncodingJob() {}
};

class CFK_EncodingJob : public IFK_EncodingJob
{
public:
    /* Keeps the factory with a reference. Count 0. */
    explicit CFK_EncodingJob(IFK_ComponentFactory* factory);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error loadFile(const char* path) override;
    OS_Error parse(const char* text, uint32_t length) override;
    OS_Error saveFile(const char* path) override;
    OS_Error write(char* buffer, uint32_t size, uint32_t* length) override;
    int32_t getInputCount() override;
    int32_t getGroupListCount() override;
    int32_t getOutputCount() override;
    int32_t getChainCount() override;
    int getInput(int32_t index, IFK_Properties** bag) override;
    OS_Error findGroup(int32_t listIndex, const char* name, IFK_Properties** bag) override;
    int getOutput(int32_t index, IFK_Properties** bag) override;
    int getChainLink(int32_t index, void** a, void** b, void** c) override;
    ~CFK_EncodingJob() override;

    /* Parse callbacks (expat's C handlers forward here). */
    void onStartElement(const char* name, const char** attributes);
    void onEndElement(const char* name);
    /* A document type declaration: the parse stops before its internal
     * subset is read (the format needs no DTD, and its entities could
     * expand without bound). */
    void onDoctype();

private:
    void clear();
    void recordError(OS_Error error);
    /* Ends the parse at once with an error; the reason is logged after it. */
    void refuse(const char* reason);
    /* A fresh bag for the element's parameters, then the given state. */
    void openBag(int nextState);
    void writeTo(UT_OutputStream& out);
    static void writeBag(UT_OutputStream& out, const char* element, IFK_Properties* bag);

    std::atomic<int32_t> m_refCount{0};
    IFK_ComponentFactory* m_factory;
    UT_Vector m_inputs;      /* IFK_Properties* */
    UT_Vector m_outputs;     /* IFK_Properties* */
    UT_Vector m_groupLists;  /* UT_KeyValueList*: owned name -> IFK_Properties* */
    UT_Vector m_chains;      /* never filled */

    /* Parse state, live only during a parse. */
    void* m_parser = nullptr;
    int m_state = 0;
    int m_depth = 0;                  /* elements open around the parser */
    const char* m_refusal = nullptr;  /* why the parse was stopped */
    OS_Error m_error = 0;
    long m_errorLine = -1;
    IFK_Properties* m_bag = nullptr;
    UT_KeyValueList* m_groupList = nullptr;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the simple job document with the component factory under
 * CLSID_CFK_EncodingJob. 0, or the registry's code. */
OS_Error FK_RegisterEncodingJob(void);

#ifdef __cplusplus
}
#endif

#endif /* CFK_ENCODINGJOB_H */
