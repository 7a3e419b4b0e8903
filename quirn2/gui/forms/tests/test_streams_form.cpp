// The streams tab on jobs of the engine: the round trip of every default
// job, the audience lists and their operations, and the encoding settings.
#include "CQN_EncoderCapabilities.h"
#include "CQN_ExportTypeList.h"
#include "IQN_Engine.h"
#include "QM_TestSupport.h"
#include "QN_GuiTestSupport.h"
#include "QN_StreamsForm.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <map>

namespace {

QStringList texts(const UT_Vector* list)
{
    QStringList out;
    for (int i = 0; i < list->size(); ++i)
        out << QString::fromUtf8(static_cast<const char*>(list->getAt(i)));
    return out;
}

std::map<std::string, std::string> entries(IFK_Properties* bag)
{
    std::map<std::string, std::string> out;
    int32_t count = 0;
    bag->getCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        const char* key = nullptr;
        char buffer[4096];
        uint32_t length = 0;
        if (bag->getEntryText(i, sizeof buffer, &key, buffer, &length))
            out[key] = std::string(buffer);
    }
    return out;
}

// Equal as texts, or as numbers, or as booleans.
bool sameValue(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
    if (!a.empty() && !b.empty() && *endA == 0 && *endB == 0)
        return std::fabs(x - y) < 1e-9;
    return false;
}

class StreamsForm : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, QN_CreateEngine(&engine));
        ASSERT_EQ(0u, engine->getExportTypes(&types));
        CQN_EncoderCapabilities* table = nullptr;
        ASSERT_EQ(0u, engine->getEncoderCapabilities(&table));
        const UT_Vector* rows = table->getEntries();
        for (int i = 0; i < rows->size(); ++i) {
            auto* row = static_cast<const CQN_EncoderCapability*>(rows->getAt(i));
            QN_AudioCapability c{row->getMode(), row->getChannels(), row->getBitRate(), {}};
            const UT_Vector* rates = row->getSampleRates();
            for (int r = 0; r < rates->size(); ++r)
                c.sampleRates << QString::asprintf("%.3f", *static_cast<const double*>(rates->getAt(r)));
            capabilities << c;
        }
        form.setDataPathsForTesting(QCoreApplication::applicationDirPath() + QStringLiteral("/job3.xsd"),
                                    dir.path() + QStringLiteral("/audiences"));
        QDir().mkpath(dir.path() + QStringLiteral("/audiences"));
        form.setAudioCapabilities(capabilities);
        form.setPermanentProps(work, audience, audio, video);
    }
    void TearDown() override
    {
        form.destroy();  // the job goes before the engine that made it
        if (job)
            job->Release();
        engine->Release();
    }

    // Loads a default job and hands it to the form as the main window does.
    const CQN_ExportTypeDescriptor* load(const char* file)
    {
        if (job)
            job->Release();
        job = nullptr;
        const std::string path = (QCoreApplication::applicationDirPath() + QStringLiteral("/defaults/") +
                                  QString::fromLatin1(file)).toStdString();
        EXPECT_EQ(0u, engine->loadJob(&job, path.c_str()));
        TestBag attributes;
        job->getJobAttributes(attributes);
        const CQN_ExportTypeDescriptor* type = types->findByIdentifier(attributes->getStringDefault("exportType", ""));
        EXPECT_NE(nullptr, type);
        form.setMaxJobAudiences(type->getMaxAudiences());
        form.setCodecs(texts(type->getAudioCodecs()), texts(type->getVideoCodecs()));
        form.setJob(job, QString::fromUtf8(type->getFamily()));
        TestBag encoding;
        job->getEncodingParameters(encoding);
        form.setEncodingProps(encoding);
        form.announceJobAudiences();
        return type;
    }

    // The main window's collection, then the job saved and checked.
    std::string saveJob(const QString& name)
    {
        job->setEncodingParameters(form.encodingProps());
        form.commitAudience();
        uint32_t length = 0;
        job->save(0, nullptr, &length);
        std::vector<char> text(length);
        EXPECT_EQ(0u, job->save(length, text.data(), &length));
        const std::string path = (guiTestOutDir() + QStringLiteral("/") + name).toStdString();
        EXPECT_TRUE(qmtest::writeFile(path, std::string(text.data(), length)));
        const std::string schema = (QCoreApplication::applicationDirPath() + QStringLiteral("/job3.xsd")).toStdString();
        qmtest::CommandResult lint = qmtest::run("xmllint --noout --schema '" + schema + "' '" + path + "' 2>&1");
        EXPECT_EQ(0, lint.exitCode) << lint.out;
        return path;
    }

    IQN_Engine* engine = nullptr;
    CQN_ExportTypeList* types = nullptr;
    IQN_Job* job = nullptr;
    QList<QN_AudioCapability> capabilities;
    QTemporaryDir dir;
    TestBag work, audience, audio, video;
    ScriptedPrompter prompter;
    QN_StreamsForm form;
};

TEST_F(StreamsForm, EveryDefaultJobRoundTripsThroughTheTab)
{
    for (const char* file : {"3gppr5.xml", "3gpp2.xml", "3gppr6_singlerate.xml", "3gppr6_multirate.xml", "isma.xml",
                             "amr.xml", "qcp.xml", "mp3.xml", "bexamedia.xml"}) {
        SCOPED_TRACE(file);
        load(file);
        IQN_Job* original = nullptr;
        const std::string source = (QCoreApplication::applicationDirPath() + QStringLiteral("/defaults/") +
                                    QString::fromLatin1(file)).toStdString();
        ASSERT_EQ(0u, engine->loadJob(&original, source.c_str()));
        const std::string saved = saveJob(QStringLiteral("streams-roundtrip-%1").arg(QString::fromLatin1(file)));
        IQN_Job* reloaded = nullptr;
        ASSERT_EQ(0u, engine->loadJob(&reloaded, saved.c_str()));
        int32_t count = 0, reloadedCount = 0;
        original->getAudienceCount(&count);
        reloaded->getAudienceCount(&reloadedCount);
        ASSERT_EQ(count, reloadedCount);
        for (int32_t i = 0; i < count; ++i) {
            IQN_Audience* a = nullptr;
            IQN_Audience* b = nullptr;
            original->getAudience(i, &a);
            reloaded->getAudience(i, &b);
            using Getter = OS_Error (IQN_Audience::*)(IFK_Properties*);
            for (Getter get : {&IQN_Audience::getProperties, &IQN_Audience::getVideoEncoder, &IQN_Audience::getAudioEncoder}) {
                TestBag before, after;
                (a->*get)(before);
                (b->*get)(after);
                const auto x = entries(before), y = entries(after);
                for (const auto& [key, value] : x) {
                    if (key == "version") {
                        EXPECT_EQ("11.1", y.count(key) ? y.at(key) : std::string());
                        continue;
                    }
                    ASSERT_TRUE(y.count(key)) << key;
                    EXPECT_TRUE(sameValue(value, y.at(key))) << key << ": " << value << " / " << y.at(key);
                }
            }
        }
        original->Release();
        reloaded->Release();
    }
}

TEST_F(StreamsForm, AudienceListsNamesAndTheMaximum)
{
    EXPECT_EQ(QStringLiteral("192 kbps"), QN_StreamsForm::bitRateText(192000));
    EXPECT_EQ(QStringLiteral("12.2 kbps"), QN_StreamsForm::bitRateText(12200));

    load("3gppr6_multirate.xml");
    QSignalSpy announced(&form, &QN_StreamsForm::jobAudiencesChanged);
    QSignalSpy edited(&form, &QN_StreamsForm::valueChanged);
    form.newJobAudience();
    form.newJobAudience();
    ASSERT_EQ(3, form.jobAudiencesListView->topLevelItemCount());
    QStringList names = announced.last().at(0).toStringList();
    EXPECT_TRUE(names.contains(QStringLiteral("Audience 1")));
    EXPECT_TRUE(names.contains(QStringLiteral("Audience 2")));
    EXPECT_GE(edited.count(), 2);

    // A lower bit rate moves an audience to the top (ascending order).
    QTreeWidgetItem* second = form.jobAudiencesListView->topLevelItem(2);
    const QString secondName = second->text(0);
    form.jobAudiencesListView->setCurrentItem(second);
    second->setSelected(true);
    form.showAudience(second, true);
    form.totalBitrateLineEdit->setText(QStringLiteral("64"));
    form.totalBitrateChanged();
    names = announced.last().at(0).toStringList();
    EXPECT_EQ(secondName, names.first());  // the list item was rebuilt
    EXPECT_EQ(QStringLiteral("64 kbps"), form.jobAudiencesListView->topLevelItem(0)->text(1));

    // At the maximum the message comes and the job is unchanged.
    form.setMaxJobAudiences(3);
    form.newJobAudience();
    ASSERT_FALSE(prompter.calls.empty());
    EXPECT_EQ(QStringLiteral("critical"), prompter.calls.back().kind);
    EXPECT_EQ(QStringLiteral("Create new audience"), prompter.calls.back().caption);
    EXPECT_EQ(QStringLiteral("The number of audiences is already the maximum allowed for this export type."),
              prompter.calls.back().start);
    int32_t count = 0;
    job->getAudienceCount(&count);
    EXPECT_EQ(3, count);
    saveJob(QStringLiteral("streams-three-audiences.xml"));
}

TEST_F(StreamsForm, EncodingSettingsAndBitRates)
{
    load("amr.xml");  // audio only
    EXPECT_FALSE(form.encodeVideoCheckBox->isEnabled());
    EXPECT_FALSE(form.totalBitrateLineEdit->isEnabled());
    EXPECT_FALSE(form.vbrRadioButton->isEnabled());

    load("3gppr6_singlerate.xml");
    form.setBitRateLimits(8000, 384000, 768000, true);
    EXPECT_EQ(QStringLiteral("8 .. 384 kbps + Audio bit rate"), form.totalBitrateLineEdit->toolTip());
    EXPECT_EQ(QStringLiteral("8 .. 768 kbps + Audio bit rate"), form.maxBitrateLineEdit->toolTip());

    // Audio 32 kbit/s: a target of 20 is raised to it.
    form.totalBitrateLineEdit->setText(QStringLiteral("20"));
    form.totalBitrateChanged();
    EXPECT_EQ(QStringLiteral("32"), form.totalBitrateLineEdit->text());
    // CBR stores the maximum equal to the average.
    form.totalBitrateLineEdit->setText(QStringLiteral("384"));
    form.totalBitrateChanged();
    form.commitAudience();
    IQN_Audience* a = nullptr;
    job->getAudience(0, &a);
    TestBag props;
    a->getProperties(props);
    EXPECT_EQ(384000, props->getIntDefault("audienceAvgBitRate", 0));
    EXPECT_EQ(384000, props->getIntDefault("audienceMaxBitRate", 0));
    EXPECT_STREQ("11.1", props->getStringDefault("version", ""));

    // aacPlus at 16000 bit/s: mono only, three sampling rates.
    audio->setText("audioEncoder", "aacPlus");
    audio->setInt("bitRate", 16000);
    form.audioCollector()->updateWidgets();
    form.fixAACSettings(0);
    EXPECT_STREQ("mono", audio->getStringDefault("channelMode", ""));
    QComboBox* channels = nullptr;
    QComboBox* rates = nullptr;
    for (HWidget* w : form.audioCollector()->widgets()) {
        auto* combo = qobject_cast<QComboBox*>(w->widget());
        if (combo && w->propertyName() == QLatin1String("channelMode") && w->allowedValues() == QStringList{"mono"})
            channels = combo;
        if (combo && w->propertyName() == QLatin1String("samplingRate") && w->widget()->parentWidget()->objectName() == QLatin1String("aacPlus"))
            rates = combo;
    }
    ASSERT_NE(nullptr, channels);
    EXPECT_EQ(1, channels->count());
    ASSERT_NE(nullptr, rates);
    QStringList shown;
    for (int i = 0; i < rates->count(); ++i)
        shown << rates->itemText(i);
    EXPECT_EQ(QStringList({"32.000", "44.100", "48.000"}), shown);

    // A VBR job after a CBR job: both signals.
    QSignalSpy visible(&form, &QN_StreamsForm::valueChanged);
    QSignalSpy hidden(&form, &QN_StreamsForm::nonVisibleValueChanged);
    TestBag vbr;
    vbr->setString("rateControlMode", "vbr");
    form.setEncodingProps(vbr);
    EXPECT_TRUE(form.vbrRadioButton->isChecked());
    EXPECT_GE(visible.count(), 1);
    EXPECT_GE(hidden.count(), 1);
}

TEST_F(StreamsForm, RenameCollisionsAndACancelledRename)
{
    load("3gppr6_multirate.xml");
    form.newJobAudience();
    QTreeWidgetItem* added = form.jobAudiencesListView->findItems(QStringLiteral("Audience 1"), Qt::MatchExactly).value(0);
    ASSERT_NE(nullptr, added);
    auto* item = static_cast<QN_AudienceItem*>(added);
    item->rememberOldName();
    item->setText(0, QStringLiteral("default 3GPP release 6"));
    form.audienceRenamed(item, 0, item->text(0));
    ASSERT_FALSE(prompter.calls.empty());
    EXPECT_EQ(QStringLiteral("Change audience name"), prompter.calls.back().caption);
    EXPECT_EQ(QStringLiteral("An audience by that name already exists.\nPlease specify a different name."),
              prompter.calls.back().start);
    EXPECT_EQ(QStringLiteral("Audience 1"), item->text(0));

    // A rename with another letter case is accepted and announced.
    QSignalSpy announced(&form, &QN_StreamsForm::jobAudiencesChanged);
    QSignalSpy hidden(&form, &QN_StreamsForm::nonVisibleValueChanged);
    item->rememberOldName();
    item->setText(0, QStringLiteral("DEFAULT 3GPP release 6"));
    form.audienceRenamed(item, 0, item->text(0));
    ASSERT_FALSE(announced.isEmpty());
    EXPECT_TRUE(announced.last().at(0).toStringList().contains(QStringLiteral("DEFAULT 3GPP release 6")));
    EXPECT_EQ(1, hidden.count());

}

}  // namespace
