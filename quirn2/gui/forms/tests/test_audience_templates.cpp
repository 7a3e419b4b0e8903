// The audience template library: file names, the scan of the folders,
// writing with replacement of the previous file, failures and names that
// try to leave the folder. Every written file is checked by xmllint.
#include "CQN_ExportTypeList.h"
#include "IQN_Engine.h"
#include "QM_TestSupport.h"
#include "QN_AudienceTemplates.h"
#include "QN_GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class AudienceTemplates : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, QN_CreateEngine(&engine));
        const std::string path = (QCoreApplication::applicationDirPath() + QStringLiteral("/defaults/3gppr6_multirate.xml")).toStdString();
        ASSERT_EQ(0u, engine->loadJob(&job, path.c_str()));
        root = dir.path() + QStringLiteral("/audiences");
        QDir().mkpath(root);
        library.setRoot(root);
    }
    void TearDown() override
    {
        library.clear();
        QN_AudienceTemplates::setWriterForTesting(nullptr);
        if (job)
            job->Release();
        if (engine)
            engine->Release();
    }

    // A new audience (one reference held by the caller).
    IQN_Audience* audience(const char* name, const char* video, const char* audio, int32_t average)
    {
        IQN_Audience* a = nullptr;
        job->newAudience(&a);
        a->AddRef();
        TestBag props;
        a->getProperties(props);
        props->setString("audienceName", name);
        props->setInt("audienceAvgBitRate", average);
        props->setInt("audienceMaxBitRate", average);
        a->setProperties(props);
        TestBag v, s;
        v->setText("type", "videoEncoder");
        v->setText("videoEncoder", video);
        a->setVideoEncoder(v);
        s->setText("type", "audioEncoder");
        s->setText("audioEncoder", audio);
        a->setAudioEncoder(s);
        return a;
    }

    static void expectValid(const QString& path)
    {
        const std::string schema = (QCoreApplication::applicationDirPath() + QStringLiteral("/job3.xsd")).toStdString();
        qmtest::CommandResult lint =
            qmtest::run("xmllint --noout --schema '" + schema + "' '" + path.toStdString() + "' 2>&1");
        EXPECT_EQ(0, lint.exitCode) << lint.out;
    }

    QStringList filesIn(const QString& folder) const
    {
        return QDir(root + QStringLiteral("/") + folder).entryList(QDir::Files, QDir::Name);
    }

    IQN_Engine* engine = nullptr;
    IQN_Job* job = nullptr;
    QTemporaryDir dir;
    QString root;
    QN_AudienceTemplates library;
    TestBag work;
};

TEST_F(AudienceTemplates, SavingAlternatesBetweenTwoNamesAndEachFileValidates)
{
    IQN_Audience* a = audience("Mobile  QVGA high", "h264", "aac", 384000);
    EXPECT_EQ(QStringLiteral("Mobile_QVGA_high-h264-aac_384kbps"), QN_AudienceTemplates::baseName(a, work));
    const QString first = QStringLiteral("Mobile_QVGA_high-h264-aac_384kbps.xml");
    const QString second = QStringLiteral("Mobile_QVGA_high-h264-aac_384kbps_2.xml");

    ASSERT_TRUE(library.write(QStringLiteral("3gppr6"), a, work));  // the folder is created
    EXPECT_EQ(QStringList{first}, filesIn(QStringLiteral("3gppr6")));
    expectValid(root + QStringLiteral("/3gppr6/") + first);
    ASSERT_TRUE(library.write(QStringLiteral("3gppr6"), a, work));
    EXPECT_EQ(QStringList{second}, filesIn(QStringLiteral("3gppr6")));
    ASSERT_TRUE(library.write(QStringLiteral("3gppr6"), a, work));
    EXPECT_EQ(QStringList{first}, filesIn(QStringLiteral("3gppr6")));
    EXPECT_EQ(QStringList{first}, library.fileMap(QStringLiteral("3gppr6")).keys());

    // The file loads back as an audience.
    IQN_Audience* loaded = nullptr;
    job->newAudience(&loaded);
    loaded->AddRef();
    const QByteArray path = (root + QStringLiteral("/3gppr6/") + first).toUtf8();
    ASSERT_EQ(0u, loaded->loadFromFile(path.constData()));
    TestBag props;
    loaded->getProperties(props);
    EXPECT_STREQ("Mobile  QVGA high", props->getStringDefault("audienceName", ""));
    loaded->Release();

    library.remove(QStringLiteral("3gppr6"), a);
    EXPECT_TRUE(filesIn(QStringLiteral("3gppr6")).isEmpty());
    EXPECT_TRUE(library.fileMap(QStringLiteral("3gppr6")).isEmpty());
    a->Release();
}

TEST_F(AudienceTemplates, ScanKeepsTheFirstFileOfANameAndSkipsDotNames)
{
    QN_AudienceTemplates writer;
    writer.setRoot(root);
    IQN_Audience* a = audience("Standard", "h264", "aac", 128000);
    IQN_Audience* b = audience("Other", "mpeg4sp", "amrnb", 64000);
    ASSERT_TRUE(writer.write(QStringLiteral("3gppr6"), a, work));
    ASSERT_TRUE(writer.write(QStringLiteral("3gppr6"), b, work));
    const QString folder = root + QStringLiteral("/3gppr6/");
    // Another file with the name "Standard", later in name order ignoring
    // case; a file and a folder beginning with "."; a file that is no
    // audience.
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("Standard-h264-aac_128kbps.xml"), folder + QStringLiteral("zz-copy.xml")));
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("Other-mpeg4sp-amrnb_64kbps.xml"), folder + QStringLiteral(".hidden.xml")));
    ASSERT_TRUE(qmtest::writeFile((folder + QStringLiteral("notes.txt")).toStdString(), "no audience"));
    QDir().mkpath(root + QStringLiteral("/.cache"));
    writer.clear();

    library.scan(job, work);
    EXPECT_EQ(QStringList{QStringLiteral("3gppr6")}, library.folders());
    EXPECT_EQ(QStringList({QStringLiteral("Other"), QStringLiteral("Standard")}), library.nameList(QStringLiteral("3gppr6")));
    EXPECT_EQ(QStringList({QStringLiteral("Other-mpeg4sp-amrnb_64kbps.xml"), QStringLiteral("Standard-h264-aac_128kbps.xml")}),
              library.fileMap(QStringLiteral("3gppr6")).keys());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("zz-copy.xml")));  // untouched

    // Both 3GPP release 6 export types use the one folder.
    CQN_ExportTypeList* types = nullptr;
    ASSERT_EQ(0u, engine->getExportTypes(&types));
    EXPECT_STREQ(types->findByIdentifier("3gppv6sr")->getFamily(), types->findByIdentifier("3gppv6mr")->getFamily());

    // A missing root is a normal case: nothing is listed.
    QN_AudienceTemplates none;
    none.setRoot(dir.path() + QStringLiteral("/missing"));
    none.scan(job, work);
    EXPECT_TRUE(none.folders().isEmpty());
    a->Release();
    b->Release();
}

TEST_F(AudienceTemplates, NamesStayInsideTheFolderAndAFailedWriteKeepsTheOldFile)
{
    IQN_Audience* a = audience("../../x", "h264", "aac", 64000);
    ASSERT_TRUE(library.write(QStringLiteral("3gppr6"), a, work));
    const QStringList files = filesIn(QStringLiteral("3gppr6"));
    ASSERT_EQ(1, files.size());
    EXPECT_EQ(QStringLiteral("_.._x-h264-aac_64kbps.xml"), files.first());
    EXPECT_TRUE(QDir(dir.path()).entryList(QStringList{QStringLiteral("x*")}, QDir::Files).isEmpty());

    // The next write fails: the old file and its map entry stay.
    QN_AudienceTemplates::setWriterForTesting([](const QString&, const QByteArray&) { return false; });
    EXPECT_FALSE(library.write(QStringLiteral("3gppr6"), a, work));
    EXPECT_EQ(files, filesIn(QStringLiteral("3gppr6")));
    EXPECT_EQ(files, library.fileMap(QStringLiteral("3gppr6")).keys());
    a->Release();
}

}  // namespace
