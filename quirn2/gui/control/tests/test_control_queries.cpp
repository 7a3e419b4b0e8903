// The windows' queries: export types, capabilities, devices, driver
// dialogs and the check of a job file.
#include "QN_ControlTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

IQN_Job* captureJob(ControlFixture& f, const char* key, const char* value)
{
    IQN_Job* job = f.makeJob("", 1);
    IFK_Properties* bag = nullptr;
    f.engine->createProperties(&bag);
    job->getInput(bag);
    bag->setString(key, value);
    job->setInput(bag);
    bag->Release();
    return job;
}

}  // namespace

TEST(ControlQueries, ExportTypesAndCapabilities)
{
    ControlFixture f;
    const QVector<QN_ExportTypeInfo> types = f.thread->getExportTypes();
    ASSERT_EQ(types.size(), 9);
    for (const QN_ExportTypeInfo& t : types) {
        EXPECT_FALSE(t.name.isEmpty());
        EXPECT_FALSE(t.exportType.isEmpty());
    }
    bool found = false;
    for (const QN_AudioCapability& c : f.thread->getAudioCapabilities()) {
        EXPECT_TRUE(c.mode >= 0 && c.mode <= 2);
        found = found || c.sampleRates.contains(QStringLiteral("11.025"));
    }
    EXPECT_TRUE(found);
}

TEST(ControlQueries, DeviceFromItsIdentifierText)
{
    struct IdCase {
        const char* id;
        bool device2;
    };
    for (const IdCase& c : {IdCase{"2", true}, IdCase{"2x", false}}) {
        ControlFixture f;
        f.engine->dialogNames = {"Format"};
        ASSERT_TRUE(f.startReady());
        IQN_Job* job = captureJob(f, "videoDeviceID", c.id);
        f.thread->jobEdited(job);
        job->Release();
        ASSERT_TRUE(waitFor([&] { return f.receiver.sawState(3) && f.thread->currentState() == 2; }));
        f.engine->dialogListDevices.clear();
        const QMap<QString, int> dialogs = f.thread->getVideoDeviceDialogs();
        if (c.device2) {
            EXPECT_EQ(dialogs.value(QStringLiteral("Format"), -1), 0);
            ASSERT_EQ(f.engine->dialogListDevices.size(), 1u);
            EXPECT_EQ(f.engine->dialogListDevices[0], 2);
        } else {
            EXPECT_TRUE(dialogs.isEmpty());
            f.thread->showVideoDeviceDialog(0);
            EXPECT_EQ(f.thread->currentState(), 2);
        }
    }
}

TEST(ControlQueries, DeviceNamesOnlyWhenIdle)
{
    ControlFixture f;
    f.engine->videoDevices = {"Camera A", "Camera B"};
    f.engine->audioDevices = {"Microphone"};
    EXPECT_EQ(f.thread->getVideoCaptureDeviceNames(), (QStringList{"Camera A", "Camera B"}));
    EXPECT_EQ(f.thread->getAudioCaptureDeviceNames(), QStringList{"Microphone"});
    f.thread->setStateForTest(2);
    EXPECT_TRUE(f.thread->getVideoCaptureDeviceNames().isEmpty());
    // Outside 0 and 2 the dialog lists answer at once, empty.
    f.thread->setStateForTest(5);
    EXPECT_TRUE(f.thread->getVideoDeviceDialogs().isEmpty());
}

TEST(ControlQueries, CheckJobFile)
{
    QTemporaryDir dir;
    const QString notXml = dir.filePath(QStringLiteral("notxml.xml"));
    QFile file(notXml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a job");
    file.close();
    ControlFixture f;
    QString messages;
    EXPECT_FALSE(f.thread->checkJobFile(notXml, messages));
    EXPECT_FALSE(messages.isEmpty());

    // A job that loads but fails its checks: an input that does not exist.
    IQN_Job* job = f.makeJob("/nonexistent/clip.avi");
    std::vector<char> text(1 << 16);
    uint32_t length = 0;
    ASSERT_EQ(job->save(static_cast<uint32_t>(text.size()), text.data(), &length), 0u);
    job->Release();
    const QString refused = dir.filePath(QStringLiteral("refused.xml"));
    QFile out(refused);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // An export type the engine does not know fails the job's checks.
    QByteArray bytes(text.data(), static_cast<int>(length));
    QString xml = QString::fromUtf8(bytes);
    xml.replace(QRegularExpression(QStringLiteral("exportType=\"[^\"]*\"")), QStringLiteral("exportType=\"nosuch\""));
    out.write(xml.toUtf8());
    out.close();
    QString refusedMessages;
    const bool valid = f.thread->checkJobFile(refused, refusedMessages);
    EXPECT_FALSE(valid);
    EXPECT_FALSE(refusedMessages.isEmpty());

    // The same checks while the thread loads jobs on the same engine.
    f.start();
    int checks = 0;
    f.thread->createJob(0, nullptr, nullptr, nullptr, nullptr);
    while (checks < 30) {
        f.thread->loadJob(refused);
        QString m;
        EXPECT_FALSE(f.thread->checkJobFile(notXml, m));
        EXPECT_EQ(m, messages);
        QString n;
        EXPECT_EQ(f.thread->checkJobFile(refused, n), valid);
        EXPECT_EQ(n, refusedMessages);
        QCoreApplication::processEvents();
        ++checks;
    }
}
