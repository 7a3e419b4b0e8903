/* Job documents: the content rules, job and audience files, validation,
 * saving and the schema-driven writer. */
#include <string.h>

#include <filesystem>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLGrammarPoolImpl.hpp>
#include <xercesc/framework/psvi/XSComplexTypeDefinition.hpp>
#include <xercesc/framework/psvi/XSElementDeclaration.hpp>
#include <xercesc/framework/psvi/XSModel.hpp>
#include <xercesc/framework/psvi/XSModelGroup.hpp>
#include <xercesc/framework/psvi/XSParticle.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>

#include "CFK_ErrorList.h"
#include "CQN_Audience.h"
#include "CQN_JobChecker.h"
#include "CQN_JobElements.h"
#include "JobErrorHandler.h"
#include "QN_JobParse.h"
#include "QN_JobTestSupport.h"
#include "QN_JobXml.h"
#include "QN_Results.h"

XERCES_CPP_NAMESPACE_USE

namespace {

// Registered while the program's variables are initialised, before any test runs, so that the XML
// library is ready for the tests that use it directly. The framework takes ownership, so nothing
// here deletes it.
testing::Environment* const g_xerces = testing::AddGlobalTestEnvironment(new XercesEnvironment);

// The start of a job's root tag with the xsi prefix declared. The tag is left open, so a test can
// add attributes and must close it itself.
const char kJobHead[] = "<job xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ";

// The fixture for tests on whole documents. Most of them load or build a job, save it, have the
// text judged by xmllint and load it again, so reader and writer are checked against each other
// and against an independent validator.
class JobDocuments : public JobTest
{
protected:
    void TearDown() override
    {
        // One test points the schema directory at an empty folder. Undoing this here also works
        // when that test stops early, and keeps later loads and saves from failing.
        QN_SetJobSchemaDirectory(nullptr);
        JobTest::TearDown();
    }
    std::string defaultFile(const char* name) { return programDirectory() + "defaults/" + name; }
};

/* Every bag of a job, by part, for load/save/load comparisons. */
std::map<std::string, std::map<std::string, std::string>> bagsOf(IQN_Job* job)
{
    std::map<std::string, std::map<std::string, std::string>> out;
    // Reads one part through a pointer to its getter, with a new bag each time so that nothing
    // carries over. The getter's result is ignored: a part that is not available is recorded as an
    // empty map and compares as such.
    auto take = [&](const std::string& part, auto getter) {
        IFK_Properties* bag = newBag();
        (job->*getter)(bag);
        out[part] = entriesOf(bag);
        bag->Release();
    };
    take("attributes", &IQN_Job::getJobAttributes);
    take("clip", &IQN_Job::getClipInformation);
    take("input", &IQN_Job::getInput);
    take("video prefilters", &IQN_Job::getVideoPreFilters);
    take("audio prefilters", &IQN_Job::getAudioPreFilters);
    take("file output", &IQN_Job::getFileOutput);
    take("broadcast output", &IQN_Job::getBroadcastOutput);
    take("encoding", &IQN_Job::getEncodingParameters);
    take("export", &IQN_Job::getExportSettings);
    int32_t count = 0;
    job->getAudienceCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        IQN_Audience* audience = nullptr;
        job->getAudience(i, &audience);
        // The index is part of the key, so audiences that merely change places also make two jobs
        // differ. The advanced encoder bags are not collected, as saving does not write them.
        const std::string prefix = "audience " + std::to_string(i);
        IFK_Properties* bag = newBag();
        audience->getProperties(bag);
        out[prefix] = entriesOf(bag);
        bag->clear();
        audience->getVideoEncoder(bag);
        out[prefix + " video"] = entriesOf(bag);
        bag->clear();
        audience->getAudioEncoder(bag);
        out[prefix + " audio"] = entriesOf(bag);
        bag->Release();
    }
    return out;
}

// Shows how an XML tree becomes a flat bag. An element with children is entered as "true" and its
// children are entered beside it, so a yields a, b and c. An empty element gives an empty text,
// and the element passed in contributes no entry of its own.
TEST(JobContentRule, NestedContentIsFlattenedBesideABooleanOfItsParent)
{
    XercesDOMParser parser;
    const char text[] = "<container><a><b>1</b><c>x</c></a><d/><e>one</e></container>";
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text), strlen(text), "test");
    parser.parse(source);
    IFK_Properties* bag = newBag();
    // The document belongs to the parser, which therefore has to live until the content has been
    // read.
    QN_ReadContent(parser.getDocument()->getDocumentElement(), bag);
    const std::map<std::string, std::string> expected = {
        { "a", "true" }, { "b", "1" }, { "c", "x" }, { "d", "" }, { "e", "one" }
    };
    EXPECT_EQ(expected, entriesOf(bag));
    EXPECT_EQ(0, bag->getBoolDefault("container", 0)) << "the container's own name is not entered";
    // The map built by entriesOf() would hide a key that was entered twice, so the number of
    // entries is checked as well.
    int32_t count = 0;
    bag->getCount(&count);
    EXPECT_EQ(5, count);
    bag->Release();
}

// Checks the two things callers get from the handler: a message of limited length and the answer
// whether there was an error.
TEST(JobErrorHandlerTest, LongMessagesAreCutToTheBuffer)
{
    JobErrorHandler handler;
    const std::string longMessage(1000, 'm');
    QN_XmlText message(longMessage.c_str());
    QN_XmlText systemId("file.xml");
    SAXParseException exception(message, nullptr, systemId, 3, 7);
    handler.fatalError(exception);
    EXPECT_TRUE(handler.sawErrors());
    // The thousand letters do not fit. The text stops one short of the buffer size, which leaves
    // room for the terminating zero, and what is lost is the end: the position at the front
    // survives.
    EXPECT_EQ(static_cast<size_t>(QN_JOB_MESSAGE_SIZE - 1), strlen(handler.getMessage()));
    const char start[] = "Fatal error at file \"file.xml\", line 3, column 7, message : mmm";
    EXPECT_EQ(0, strncmp(handler.getMessage(), start, strlen(start)));
    handler.resetErrors();
    EXPECT_FALSE(handler.sawErrors());
    // A warning still stores its message, so a text in the handler does not by itself mean
    // failure. Callers have to ask sawErrors(). This message fits, and so keeps its final line
    // break.
    handler.warning(SAXParseException(QN_XmlText("careful").get(), nullptr, systemId.get(), 1, 2));
    EXPECT_FALSE(handler.sawErrors()) << "a warning alone is no error";
    EXPECT_STREQ("Warning at file \"file.xml\", line 1, column 2, message : careful\n", handler.getMessage());
}

/* The levels an element of the schema can open: itself and, below it, the
 * deepest content of its type or of any type derived from it (a document
 * names one with xsi:type). */
int schemaDepth(XSModel* model, XSElementDeclaration* element, int guard);

// Works with schemaDepth by mutual recursion. An element goes back to schemaDepth, which adds one
// level; a group passes on the deepest of its members and adds none, since it does not appear in a
// document. Wildcards, empty groups and types without a particle count 0.
int particleDepth(XSModel* model, XSParticle* particle, int guard)
{
    // The guard ends the recursion for a type that contains itself. With one group per element it
    // grows by three per level, so such a type would be reported as 22 levels deep instead of
    // recursing without end.
    if (!particle || guard > 64)
        return 0;
    if (particle->getTermType() == XSParticle::TERM_ELEMENT)
        return schemaDepth(model, particle->getElementTerm(), guard + 1);
    if (particle->getTermType() != XSParticle::TERM_MODELGROUP)
        return 0;
    int deepest = 0;
    XSParticleList* particles = particle->getModelGroupTerm()->getParticles();
    for (XMLSize_t i = 0; particles && i < particles->size(); ++i)
        deepest = std::max(deepest, particleDepth(model, particles->elementAt(i), guard + 1));
    return deepest;
}

// Counts the element itself plus the deepest content it can hold, so an element of a simple type
// yields 1. The guard is handed on in each call and starts at 0 in the test.
int schemaDepth(XSModel* model, XSElementDeclaration* element, int guard)
{
    XSTypeDefinition* type = element->getTypeDefinition();
    int deepest = 0;
    // Derived types are found by going through the whole model, as a type does not list what is
    // derived from it. The element's own type is picked up in the same loop.
    XSNamedMap<XSObject>* types = model->getComponents(XSConstants::TYPE_DEFINITION);
    for (XMLSize_t i = 0; types && i < types->getLength(); ++i) {
        XSTypeDefinition* candidate = static_cast<XSTypeDefinition*>(types->item(i));
        // The category is tested first, because the cast to a complex type below is valid only for
        // such candidates.
        if (candidate->getTypeCategory() != XSTypeDefinition::COMPLEX_TYPE ||
            (candidate != type && !candidate->derivedFromType(type)))
            continue;
        deepest = std::max(
            deepest, particleDepth(model, static_cast<XSComplexTypeDefinition*>(candidate)->getParticle(), guard + 1));
    }
    // An anonymous type has no name to be listed under in the model's components, so the loop
    // cannot meet it and it is measured separately.
    if (type->getTypeCategory() == XSTypeDefinition::COMPLEX_TYPE && type->getAnonymous())
        deepest = std::max(deepest,
                           particleDepth(model, static_cast<XSComplexTypeDefinition*>(type)->getParticle(), guard + 1));
    return 1 + deepest;
}

/* The parsers refuse an element deeper than QN_JOB_MAX_NESTING: no job or
 * audience the schema allows comes near it. */
TEST(JobSchema, NestsFewerLevelsThanTheParsersRefuse)
{
    // Declared before the reader that uses it, so that it is destroyed after the reader.
    XMLGrammarPoolImpl pool(XMLPlatformUtils::fgMemoryManager);
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager, &pool));
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(XMLUni::fgXercesSchema, true);
    // The last argument keeps the grammar in the pool. The model below is built from the pool, so
    // without it there would be nothing to measure.
    ASSERT_NE(nullptr, reader->loadGrammar(QN_GetJobSchemaUrl().c_str(), Grammar::SchemaGrammarType, true));
    bool changed = false;
    XSModel* model = pool.getXSModel(changed);
    ASSERT_NE(nullptr, model);
    std::map<std::string, int> depths;
    XSNamedMap<XSObject>* elements = model->getComponents(XSConstants::ELEMENT_DECLARATION);
    for (XMLSize_t i = 0; elements && i < elements->getLength(); ++i) {
        XSElementDeclaration* element = static_cast<XSElementDeclaration*>(elements->item(i));
        depths[QN_ToUtf8(element->getName())] = schemaDepth(model, element, 0);
    }
    // The exact depths are fixed as well as the limit. A schema change that adds a level or
    // another top-level element fails here first and makes someone compare it with the limit.
    EXPECT_EQ((std::map<std::string, int>{ { "audience", 4 }, { "job", 7 } }), depths);
    for (const auto& [name, depth] : depths)
        EXPECT_LT(depth, QN_JOB_MAX_NESTING) << name;
}

// A new job has no elements until the first reset. Until then even addAudience with a null pointer
// answers "not available". After it, some parts exist at once, such as the encoding parameters,
// while the input has to be set or read first.
TEST_F(JobDocuments, ElementOperationsBeforeTheFirstResetAreNotAvailable)
{
    IFK_Properties* bag = newBag();
    int32_t flag = 0;
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, m_job->getJobAttributes(bag));
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, m_job->isCapture(&flag));
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, m_job->addAudience(nullptr));
    ASSERT_EQ(0, m_job->reset());
    EXPECT_EQ(0, m_job->isCapture(&flag));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(QN_ERR_NOT_AVAILABLE, m_job->getInput(bag)) << "no input settings until set or read";
    EXPECT_EQ(0, m_job->getEncodingParameters(bag));
    bag->Release();
}

// Loading keeps the attributes as they stand, even the foreign version 9. Saving replaces version
// and build with the program's own, both in the text and in the job in memory.
TEST_F(JobDocuments, AttributesAreReadInDocumentOrderAndSavedWithTheCurrentVersion)
{
    // The attributes are deliberately not in alphabetical order, otherwise the order checked below
    // would prove nothing.
    const std::string text = std::string(kJobHead) +
                             "build=\"1\" version=\"9\" exportType=\"amr\"><inputs><input xsi:type=\"avFileInput\"/>"
                             "</inputs></job>";
    ASSERT_EQ(0, m_job->loadFromBuffer(text.c_str())) << m_job->getLastParseMessage();
    IFK_Properties* bag = newBag();
    m_job->getJobAttributes(bag);
    std::vector<std::string> keys;
    int32_t count = 0;
    bag->getCount(&count);
    // Walks the bag by index, as the order of the entries is what matters here and a map would
    // sort them.
    for (int32_t i = 0; i < count; ++i) {
        const char* key = nullptr;
        char value[256];
        uint32_t length = 0;
        bag->getEntryText(i, sizeof(value), &key, value, &length);
        keys.push_back(key);
    }
    /* The DOM keeps an element's attributes ordered by name. */
    EXPECT_EQ((std::vector<std::string>{ "build", "exportType", "version", "xmlns:xsi" }), keys);
    EXPECT_TRUE(bag->equalsString("version", "9"));

    OS_Error result = 0;
    const std::string saved = saveJob(m_job, &result);
    ASSERT_EQ(0, result);
    EXPECT_NE(std::string::npos, saved.find("version=\"11.1.1\"")) << saved;
    EXPECT_NE(std::string::npos, saved.find("build=\"563\"")) << saved;
    EXPECT_EQ(std::string::npos, saved.find("<?xml")) << "only the root element is written";
    std::string report;
    EXPECT_TRUE(validatesWithXmllint(saved, &report)) << report << saved;
    bag->clear();
    m_job->getJobAttributes(bag);
    EXPECT_TRUE(bag->equalsString("version", "11.1.1")) << "the save refreshes the job's own attributes";
    bag->Release();
}

// Three kinds of bad document share one result code, so the stored message has to tell them apart.
// Breaking the schema is a recoverable error, broken XML a fatal one.
TEST_F(JobDocuments, InvalidDocumentsGiveInvalidJobFileWithTheParserMessage)
{
    struct Case
    {
        const char* name;
        std::string text;
        // Compared as a beginning only, since the rest of the message is worded by the parser. The
        // first case also leaves the column number open.
        const char* messageStart;
    };
    const Case cases[] = {
        { "schema violation", std::string(kJobHead) + "><inputs><input xsi:type=\"avFileInput\"/></inputs><bogus/></job>",
          "Recoverable error at file \"XML Buffer\", line 1, column " },
        { "malformed", "<job><inputs>", "Fatal error at file \"XML Buffer\"" },
        { "unknown input kind", std::string(kJobHead) + "><inputs><input xsi:type=\"dvdInput\"/></inputs></job>",
          "Recoverable error at file" },
    };
    /* A valid audience document is no job. */
    EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, m_job->loadFromBuffer("<audience/>"));
    for (const Case& c : cases) {
        // The message is printed as well as stored. Capturing it keeps the test output quiet and
        // lets the printed copy be checked too.
        testing::internal::CaptureStdout();
        EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, m_job->loadFromBuffer(c.text.c_str())) << c.name;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, strncmp(m_job->getLastParseMessage(), c.messageStart, strlen(c.messageStart)))
            << c.name << ": " << m_job->getLastParseMessage();
        EXPECT_NE(std::string::npos, printed.find(c.messageStart)) << c.name << ": " << printed;
    }
}

// The same small job is loaded by an absolute path, by a name outside ASCII and by a relative
// path, to show that a path is never mistaken for a URL. The last load fails on purpose.
TEST_F(JobDocuments, FilesAreReadAsLocalFilesWhateverThePath)
{
    TempFolder folder;
    const std::string absolute = folder.file("job.xml");
    writeFile(absolute, std::string(kJobHead) +
                            "exportType=\"amr\"><clipInformation><title>t</title></clipInformation>"
                            "<inputs><input xsi:type=\"captureInput\"><audioDeviceID>mic</audioDeviceID></input>"
                            "</inputs></job>");
    ASSERT_EQ('/', absolute[0]);
    ASSERT_EQ(0, m_job->loadFromFile(absolute.c_str())) << m_job->getLastParseMessage();
    int32_t capture = 0;
    m_job->isCapture(&capture);
    EXPECT_EQ(1, capture);
    IFK_Properties* bag = newBag();
    m_job->getClipInformation(bag);
    EXPECT_TRUE(bag->equalsString("title", "t"));

    /* File names are UTF-8 whatever the locale. */
    const std::string accented = folder.file("j\xC3\xB6" "b \xE2\x82\xAC.xml");
    std::filesystem::copy_file(absolute, accented);
    EXPECT_EQ(0, m_job->loadFromFile(accented.c_str())) << m_job->getLastParseMessage();

    /* A relative path from the working folder. */
    const std::string relative = std::filesystem::relative(absolute).string();
    ASSERT_NE('/', relative[0]);
    EXPECT_EQ(0, m_job->loadFromFile(relative.c_str())) << m_job->getLastParseMessage();

    /* A missing file fails, keeps the parser's message and leaves an empty job. */
    testing::internal::CaptureStdout();
    EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, m_job->loadFromFile(folder.file("missing.xml").c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_STRNE("", m_job->getLastParseMessage());
    // The job held a title until the failed load. An empty bag shows that the old content does not
    // stay behind.
    bag->clear();
    m_job->getClipInformation(bag);
    EXPECT_TRUE(entriesOf(bag).empty());
    bag->Release();
}

// Takes each default job through load, save, load and save. The bags must match after the second
// load and the text after the second save, which catches settings lost in either direction as well
// as output that changes from one save to the next.
TEST_F(JobDocuments, EveryDefaultJobSurvivesLoadSaveLoad)
{
    const char* const files[] = { "3gppr5.xml", "3gpp2.xml", "3gppr6_singlerate.xml", "3gppr6_multirate.xml", "isma.xml",
                                  "amr.xml",    "qcp.xml",   "mp3.xml",               "bexamedia.xml" };
    OS_Error listResult = 0;
    IFK_ErrorList* errors = new CFK_ErrorList(m_factory, &listResult);
    errors->AddRef();
    ASSERT_EQ(0u, listResult);
    for (const char* file : files) {
        /* The shipped file itself, judged by the independent validator. */
        const std::string shipped = qmtest::readFile(defaultFile(file));
        std::string report;
        EXPECT_TRUE(validatesWithXmllint(shipped, &report)) << file << report;
        ASSERT_EQ(0, m_job->loadFromFile(defaultFile(file).c_str())) << file << m_job->getLastParseMessage();
        CQN_JobChecker checker(m_factory, errors);
        EXPECT_EQ(0u, checker.check(m_job)) << file << ": a default job passes the job check";
        // Taken before the save, with the attributes included. As saving puts in the current
        // version and build, the comparison below holds only while the default files carry the
        // same two values; raising them means updating the files too.
        const auto first = bagsOf(m_job);
        OS_Error result = 0;
        const std::string saved = saveJob(m_job, &result);
        ASSERT_EQ(0, result) << file;
        EXPECT_TRUE(validatesWithXmllint(saved, &report)) << file << report;
        ASSERT_EQ(0, m_job->loadFromBuffer(saved.c_str())) << file << m_job->getLastParseMessage();
        EXPECT_EQ(first, bagsOf(m_job)) << file;
        // Identical text shows that a saved job is stable: loading and saving it again changes
        // nothing, not even order or spacing.
        const std::string again = saveJob(m_job, &result);
        EXPECT_EQ(saved, again) << file;
    }
    errors->Release();
}

// Fixes the two-step protocol of save: ask with no buffer, then call again with one of the
// reported size. 0xF000C is the answer for a buffer that is too short, and the length is filled in
// along with it.
TEST_F(JobDocuments, SavingReportsTheLengthWhenTheBufferIsShort)
{
    ASSERT_EQ(0, m_job->loadFromFile(defaultFile("amr.xml").c_str()));
    uint32_t length = 0;
    ASSERT_EQ(0xF000Cu, m_job->save(0, nullptr, &length));
    // One byte longer than needed and filled with a marker. The spare byte at the end shows
    // whether a save into a buffer of exactly the right size writes beyond it.
    std::string text(length + 1, '#');
    uint32_t reported = 0;
    // One byte short must count as too short, with the same length reported and the markers
    // intact.
    EXPECT_EQ(0xF000Cu, m_job->save(length - 1, text.data(), &reported));
    EXPECT_EQ(length, reported);
    EXPECT_EQ(std::string(length + 1, '#'), text) << "nothing copied";
    EXPECT_EQ(0, m_job->save(length, text.data(), &reported));
    EXPECT_EQ('#', text[length]) << "no terminating zero";
    EXPECT_NE(std::string::npos, text.find("\r\n")) << "line breaks are CR LF";
}

TEST_F(JobDocuments, AMissingSchemaFailsTheSaveAndCopiesNothing)
{
    // Loaded while the schema is still in place, so that the failure below belongs to the save.
    ASSERT_EQ(0, m_job->loadFromFile(defaultFile("3gppr5.xml").c_str()));
    TempFolder empty;
    // The slash is needed: the schema's file name is appended directly, as the path in the
    // expected message shows.
    QN_SetJobSchemaDirectory((empty.path() + "/").c_str());
    // The buffer and the length start with recognisable values, so that any write during the
    // failed save would show.
    char buffer[64] = "untouched";
    uint32_t length = 12345;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, m_job->save(sizeof(buffer), buffer, &length));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, printed.find("Error during parsing: 'file://" + empty.path() + "/job3.xsd'"))
        << printed;
    EXPECT_STREQ("untouched", buffer);
    EXPECT_EQ(12345u, length);
}

// The smallest bags an editor could hand over: a type entry and the chosen codec or broadcast
// kind. The value becomes the xsi:type of the saved element, and the writer must supply whatever
// else that type requires for the file to load again.
TEST_F(JobDocuments, AnEncoderBagHoldingOnlyItsCodecSavesAFileThatLoads)
{
    ASSERT_EQ(0, m_job->reset());
    IQN_Audience* audience = nullptr;
    ASSERT_EQ(0, m_job->newAudience(&audience));
    // A reference of the test's own, independent of the one the job may take or drop; it is given
    // back at the end.
    audience->AddRef();
    IFK_Properties* video = newBag();
    video->setText("type", "videoEncoder");
    video->setString("videoEncoder", "h264");
    IFK_Properties* audio = newBag();
    audio->setText("type", "audioEncoder");
    audio->setString("audioEncoder", "aac");
    audience->setVideoEncoder(video);
    audience->setAudioEncoder(audio);
    m_job->addAudience(audience);
    IFK_Properties* output = newBag();
    output->setText("type", "broadcastOutput");
    output->setString("broadcastOutput", "rtp");
    output->setString("sdpFileName", "a.sdp");
    output->setInt("destinationPort", 5050);
    m_job->setBroadcastOutput(output);
    m_job->setBroadcastOutputEnabled(1);
    m_job->setFileOutputEnabled(1);

    OS_Error result = 0;
    const std::string saved = saveJob(m_job, &result);
    ASSERT_EQ(0, result);
    std::string report;
    EXPECT_TRUE(validatesWithXmllint(saved, &report)) << report << saved;
    EXPECT_NE(std::string::npos, saved.find("<videoEncoder xsi:type=\"h264\">")) << saved;
    EXPECT_NE(std::string::npos, saved.find("<broadcastOutput xsi:type=\"rtp\">")) << saved;
    ASSERT_EQ(0, m_job->loadFromBuffer(saved.c_str())) << m_job->getLastParseMessage();
    // After the load the job holds new audiences, so the settings have to be read through this
    // pointer and not through the one created above.
    IQN_Audience* loaded = nullptr;
    ASSERT_EQ(0, m_job->getAudience(0, &loaded));
    video->clear();
    loaded->getVideoEncoder(video);
    // Both entries come back: the codec under the element's name, and type with the element's name
    // as its value. A loaded bag therefore has the same form as one set by hand and can be saved
    // again.
    EXPECT_TRUE(video->equalsString("videoEncoder", "h264"));
    EXPECT_TRUE(video->equalsString("type", "videoEncoder"));
    EXPECT_TRUE(video->equalsString("level", "")) << "every setting of the type is written, empty when unset";
    output->clear();
    m_job->getBroadcastOutput(output);
    EXPECT_TRUE(output->equalsInt("destinationPort", 5050));
    EXPECT_TRUE(output->equalsString("broadcastOutput", "rtp"));
    video->Release();
    audio->Release();
    output->Release();
    audience->Release();
}

// Extends the previous test to each codec and broadcast kind, all with empty settings, and adds an
// empty file output bag.
TEST_F(JobDocuments, EveryCodecAndBroadcastKindSavesEmptySettingsThatLoad)
{
    const char* const videoCodecs[] = { "mpeg4sp", "h263", "h264", "bexaVideo8", "bexaVideo9", "bexaVideo10", "noVideo" };
    const char* const audioCodecs[] = { "aac", "aacPlus", "enhancedAacPlus", "amrnb", "amrwb", "qcelp", "mp3", "bexaAudio" };
    const char* const kinds[] = { "rtp", "pushServerAccountBased", "pushServerPasswordOnly", "pushServerMulticast",
                                  "pullServer" };
    IFK_Properties* bag = newBag();
    // The audio list is the longest, so its eight rounds reach each entry of the other two, which
    // start again when they run out. Round 7, for example, takes video 7 % 7 = 0, mpeg4sp, and
    // kind 7 % 5 = 2, pushServerMulticast. If another list becomes the longest, the number of
    // rounds must come from that one.
    const size_t rounds = std::size(audioCodecs);
    for (size_t i = 0; i < rounds; ++i) {
        const char* video = videoCodecs[i % std::size(videoCodecs)];
        const char* audio = audioCodecs[i];
        const char* kind = kinds[i % std::size(kinds)];
        SCOPED_TRACE(std::string(video) + " " + audio + " " + kind);
        // Starts each round with an empty job, otherwise the audiences of earlier rounds would be
        // saved along with the new one.
        ASSERT_EQ(0, m_job->reset());
        IQN_Audience* audience = nullptr;
        ASSERT_EQ(0, m_job->newAudience(&audience));
        bag->clear();
        bag->setText("type", "videoEncoder");
        bag->setString("videoEncoder", video);
        audience->setVideoEncoder(bag);
        bag->clear();
        bag->setText("type", "audioEncoder");
        bag->setString("audioEncoder", audio);
        audience->setAudioEncoder(bag);
        m_job->addAudience(audience);
        bag->clear();
        bag->setText("type", "broadcastOutput");
        bag->setString("broadcastOutput", kind);
        m_job->setBroadcastOutput(bag);
        m_job->setBroadcastOutputEnabled(1);
        bag->clear();
        m_job->setFileOutput(bag);
        m_job->setFileOutputEnabled(1);

        OS_Error result = 0;
        const std::string saved = saveJob(m_job, &result);
        ASSERT_EQ(0, result);
        std::string report;
        EXPECT_TRUE(validatesWithXmllint(saved, &report)) << report << saved;
        EXPECT_EQ(0, m_job->loadFromBuffer(saved.c_str())) << m_job->getLastParseMessage();
    }
    bag->Release();
}

// A key that the schema does not know is dropped silently on saving. This test sets input and
// prefilter keys, saves and compares, so a key missing from the schema shows up as a difference.
TEST_F(JobDocuments, PrefilterKeysTheSessionReadsSaveAndLoad)
{
    ASSERT_EQ(0, m_job->loadFromFile(defaultFile("3gppr5.xml").c_str())) << m_job->getLastParseMessage();
    // The default job is switched to input kind 1 before it receives device settings in place of a
    // file name.
    m_job->setInputKind(1);
    IFK_Properties* bag = newBag();
    bag->setString("videoDeviceID", "0");
    bag->setInt("videoDeviceWidth", 320);
    bag->setInt("samplingRate", 8000);
    bag->setDouble("duration", 12.5);
    m_job->setInput(bag);
    bag->clear();
    bag->setBool("enableTimestampCleaner", 1);
    bag->setDouble("audioGain", 1.5);
    m_job->setAudioPreFilters(bag);
    bag->clear();
    bag->setBool("enableTimestampCleaner", 1);
    bag->setBool("enableResize", 1);
    bag->setInt("resizeWidth", 176);
    bag->setString("inverseTelecineFieldOrder", "top");
    m_job->setVideoPreFilters(bag);
    bag->Release();
    // Taken before the save, from the bags as they were set, so it can also reveal a value that
    // changes its form when written and read.
    const auto before = bagsOf(m_job);
    OS_Error result = 0;
    const std::string saved = saveJob(m_job, &result);
    ASSERT_EQ(0, result);
    std::string report;
    EXPECT_TRUE(validatesWithXmllint(saved, &report)) << report << saved;
    ASSERT_EQ(0, m_job->loadFromBuffer(saved.c_str())) << m_job->getLastParseMessage();
    EXPECT_EQ(before, bagsOf(m_job));
}

// The writer walks the schema type and looks up each setting in the bag, not the reverse. This
// gives the order the schema demands, an empty element for a setting that is not there, and no
// trace of a key the type does not have.
TEST_F(JobDocuments, SchemaDrivenWritingFollowsTheTypeNotTheBag)
{
    IFK_Properties* bag = newBag();
    bag->setString("videoMode", "sharp"); /* bag order differs from the type's order */
    // Larger than a 32-bit integer can hold, so a writer that narrowed the value would be noticed.
    bag->setInt64("keyFramePeriodInMs", 5000000000LL);
    bag->setDouble("maxFrameRate", 12.5);
    bag->setBool("useSeiMessage", 1);
    bag->setString("notInTheSchema", "x");
    // Builds a document with a single h264 encoder and returns its text. The string is made from
    // pointer and length, so it needs no terminating zero; the buffer is the caller's and is
    // released with free().
    auto write = [&](IFK_Properties* settings) {
        char* text = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(0, QN_BuildDocument("videoEncoder", [&](DOMElement* root) {
            return QN_WriteBySchemaType(root, "h264", settings);
        }, &text, &length));
        std::string out(text ? text : "", length);
        free(text);
        return out;
    };
    std::string text = write(bag);
    EXPECT_NE(std::string::npos, text.find("<keyFramePeriodInMs>5000000000</keyFramePeriodInMs>")) << text;
    EXPECT_NE(std::string::npos, text.find("<maxFrameRate>12.50000000</maxFrameRate>")) << text;
    EXPECT_NE(std::string::npos, text.find("<useSeiMessage>true</useSeiMessage>")) << text;
    EXPECT_NE(std::string::npos, text.find("<level/>")) << text;
    EXPECT_LT(text.find("<keyFramePeriodInMs>"), text.find("<videoMode>"));
    EXPECT_EQ(std::string::npos, text.find("notInTheSchema"));
    EXPECT_EQ(std::string::npos, text.find("useOverScan")) << "a nested group needs its boolean";
    // The counterpart of the reading rule, where a parent leaves a boolean beside its children.
    // With that boolean set, the group is written complete: overscanTop with its 4 and
    // overscanLeft empty.
    bag->setBool("useOverScan", 1);
    bag->setInt("overscanTop", 4);
    text = write(bag);
    EXPECT_NE(std::string::npos, text.find("<useOverScan>")) << text;
    EXPECT_NE(std::string::npos, text.find("<overscanTop>4</overscanTop>")) << text;
    EXPECT_NE(std::string::npos, text.find("<overscanLeft/>")) << text;
    bag->Release();
}

// addAudience inserts by average rate, lowest first, and puts an equal rate behind those already
// there. a0 with 300000 moves to the end as the smaller ones arrive, and a2 stays ahead of a3,
// both at 200000.
TEST_F(JobDocuments, AudiencesStaySortedByAverageRate)
{
    ASSERT_EQ(0, m_job->reset());
    const int32_t rates[] = { 300000, 100000, 200000, 200000 };
    for (int i = 0; i < 4; ++i) {
        IQN_Audience* audience = nullptr;
        m_job->newAudience(&audience);
        IFK_Properties* settings = newBag();
        settings->setInt("audienceAvgBitRate", rates[i]);
        settings->setString("audienceName", ("a" + std::to_string(i)).c_str());
        audience->setProperties(settings);
        settings->Release();
        EXPECT_EQ(0, m_job->addAudience(audience));
    }
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        IQN_Audience* audience = nullptr;
        ASSERT_EQ(0, m_job->getAudience(i, &audience));
        IFK_Properties* settings = newBag();
        audience->getProperties(settings);
        names.push_back(settings->getStringDefault("audienceName", ""));
        settings->Release();
    }
    EXPECT_EQ((std::vector<std::string>{ "a1", "a2", "a3", "a0" }), names) << "equal rates keep their order";
    IQN_Audience* audience = nullptr;
    // Index 4 is the first one past four audiences. Reading and removing refuse it with different
    // codes.
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_job->getAudience(4, &audience));
    EXPECT_EQ(OS_ERR_INDEX_OUT_OF_BOUND, m_job->removeAudience(4));
    EXPECT_EQ(0, m_job->removeAudience(0));
    int32_t count = 0;
    m_job->getAudienceCount(&count);
    EXPECT_EQ(3, count);
}

/* The audience names of a job, in its order. */
std::vector<std::string> audienceNames(IQN_Job* job)
{
    // The names identify the audiences, since rates may repeat and would not show whether equal
    // ones were swapped.
    std::vector<std::string> names;
    int32_t count = 0;
    job->getAudienceCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        IQN_Audience* audience = nullptr;
        job->getAudience(i, &audience);
        IFK_Properties* settings = newBag();
        audience->getProperties(settings);
        names.push_back(settings->getStringDefault("audienceName", ""));
        settings->Release();
    }
    return names;
}

/* A job read from a file, and its clone, list the audiences as adding them
 * one by one in the file's order would. */
TEST_F(JobDocuments, ReadAndClonedAudiencesKeepTheOrderOfAddingOneByOne)
{
    // The rates include duplicates, a missing one, a zero and a negative one, so that both the
    // sorting and the order among equals are tested.
    const struct
    {
        const char* name;
        const char* rate; /* null: no rate, which counts as 0 */
    } audiences[] = { { "a0", "300000" }, { "a1", "100000" }, { "a2", nullptr }, { "a3", "200000" },
                      { "a4", "100000" }, { "a5", "0" },      { "a6", "300000" }, { "a7", "-5" } };
    // The XML is put together by hand, because a job saved by the program would list its audiences
    // already sorted.
    std::string text = std::string(kJobHead) + "exportType=\"3gppv5\"><inputs><input xsi:type=\"avFileInput\"/></inputs>"
                                                      "<encodingParameters><audiences>";
    for (const auto& a : audiences) {
        text += std::string("<audience><audienceName>") + a.name + "</audienceName>";
        if (a.rate)
            text += std::string("<audienceAvgBitRate>") + a.rate + "</audienceAvgBitRate>";
        text += "</audience>";
    }
    text += "</audiences></encodingParameters></job>";
    ASSERT_EQ(0, m_job->loadFromBuffer(text.c_str())) << m_job->getLastParseMessage();
    // The -5 of a7 sorts before everything else. a2 without a rate counts as 0 and stays ahead of
    // a5, which has a real 0; a1 precedes a4 and a0 precedes a6, as in the file.
    const std::vector<std::string> expected = { "a7", "a2", "a5", "a1", "a4", "a3", "a0", "a6" };
    EXPECT_EQ(expected, audienceNames(m_job));
    IQN_Job* copy = m_job->clone();
    ASSERT_NE(nullptr, copy);
    copy->AddRef();
    EXPECT_EQ(expected, audienceNames(copy));
    copy->Release();

    // Adds the same audiences to an empty job in the same order, so that the expected list is
    // confirmed by the insertion path too.
    ASSERT_EQ(0, m_job->reset());
    for (const auto& a : audiences) {
        IQN_Audience* audience = nullptr;
        ASSERT_EQ(0, m_job->newAudience(&audience));
        IFK_Properties* settings = newBag();
        settings->setString("audienceName", a.name);
        // The key is left out for a2, to match the missing element in the file.
        if (a.rate)
            settings->setInt("audienceAvgBitRate", std::stoi(a.rate));
        audience->setProperties(settings);
        settings->Release();
        EXPECT_EQ(0, m_job->addAudience(audience));
    }
    EXPECT_EQ(expected, audienceNames(m_job)) << "one by one";
}

// Loading an audience file replaces the audience's own properties but touches an encoder only if
// the file contains it. Advanced encoder settings are never part of the file, so they stay as they
// were in memory.
TEST_F(JobDocuments, AudienceFilesKeepEncodersTheyDoNotMention)
{
    IQN_Audience* audience = nullptr;
    ASSERT_EQ(0, m_job->newAudience(&audience));
    audience->AddRef();
    IFK_Properties* audio = newBag();
    audio->setText("type", "audioEncoder");
    audio->setString("audioEncoder", "amrnb");
    audio->setInt("bitRate", 12200);
    audience->setAudioEncoder(audio);
    IFK_Properties* advanced = newBag();
    advanced->setString("secret", "kept");
    audience->setAdvancedVideoEncoder(advanced);

    uint32_t length = 0;
    ASSERT_EQ(0xF000Cu, audience->saveToBuffer(0, nullptr, &length));
    // Exactly the reported length, which is enough because no terminating zero is written.
    std::string text(length, '\0');
    ASSERT_EQ(0, audience->save(length, text.data(), &length));
    std::string report;
    EXPECT_TRUE(validatesWithXmllint(text, &report)) << report << text;
    EXPECT_EQ(std::string::npos, text.find("secret")) << "advanced encoders are not written";

    const char settingsOnly[] = "<audience xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                "<audienceName>fresh</audienceName></audience>";
    EXPECT_EQ(0, audience->loadFromBuffer(settingsOnly));
    IFK_Properties* bag = newBag();
    audience->getProperties(bag);
    // The complete map is compared, which shows that exactly the one property from the file is
    // there.
    EXPECT_EQ((std::map<std::string, std::string>{ { "audienceName", "fresh" } }), entriesOf(bag));
    bag->clear();
    audience->getAudioEncoder(bag);
    EXPECT_TRUE(bag->equalsInt("bitRate", 12200));
    bag->clear();
    audience->getAdvancedVideoEncoder(bag);
    EXPECT_TRUE(bag->equalsString("secret", "kept"));
    // Audience files are validated like jobs and fail with the same code.
    EXPECT_EQ(QN_ERR_INVALID_JOB_FILE, audience->loadFromBuffer("<audience><bogus/></audience>"));
    bag->Release();
    audio->Release();
    advanced->Release();
    audience->Release();
}

} // namespace
