#include "QN_AudienceTemplates.h"

#include "IFK_Properties.h"
#include "IQN_Job.h"
#include "OS_Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <vector>

namespace {

const OS_Error kBufferTooSmall = 0xF000C;

std::function<bool(const QString&, const QByteArray&)>& testWriter()
{
    static std::function<bool(const QString&, const QByteArray&)> writer;
    return writer;
}

QString stringOf(IFK_Properties* bag, const char* key)
{
    const char* text = nullptr;
    return bag->getString(key, &text) && text ? QString::fromUtf8(text) : QString();
}

}  // namespace

QN_AudienceTemplates::~QN_AudienceTemplates()
{
    clear();
}

void QN_AudienceTemplates::clear()
{
    for (FileMap& map : m_files)
        for (IQN_Audience* audience : map)
            audience->Release();
    m_files.clear();
    m_names.clear();
    m_scanned = false;
}

void QN_AudienceTemplates::setWriterForTesting(std::function<bool(const QString&, const QByteArray&)> writer)
{
    testWriter() = std::move(writer);
}

QN_AudienceTemplates::FileMap& QN_AudienceTemplates::fileMap(const QString& folder)
{
    return m_files[folder];
}

QStringList& QN_AudienceTemplates::nameList(const QString& folder)
{
    return m_names[folder];
}

QString QN_AudienceTemplates::folderPath(const QString& folder) const
{
    return m_root + QLatin1Char('/') + folder;
}

void QN_AudienceTemplates::scan(IQN_Job* job, IFK_Properties* workBag)
{
    m_scanned = true;
    QDir root(m_root);
    if (m_root.isEmpty() || !root.exists())
        return;
    const QFileInfoList folders =
        root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& folderInfo : folders) {
        const QString folder = folderInfo.fileName();
        if (folder.startsWith(QLatin1Char('.')))
            continue;
        FileMap files;
        QStringList names;
        const QFileInfoList entries = QDir(folderInfo.absoluteFilePath())
                                          .entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                         QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& entry : entries) {
            if (entry.fileName().startsWith(QLatin1Char('.')))
                continue;
            IQN_Audience* audience = nullptr;
            job->newAudience(&audience);
            if (!audience)
                continue;
            audience->AddRef();
            const QByteArray path = entry.absoluteFilePath().toUtf8();
            if (audience->loadFromFile(path.constData()) != 0) {
                audience->Release();
                continue;
            }
            workBag->clear();
            audience->getProperties(workBag);
            const QString name = stringOf(workBag, "audienceName");
            if (names.contains(name)) {
                audience->Release();  // the earlier file in name order wins
                continue;
            }
            names.append(name);
            files.insert(entry.fileName(), audience);
        }
        m_files[folder] = files;
        m_names[folder] = names;
    }
}

QString QN_AudienceTemplates::baseName(IQN_Audience* audience, IFK_Properties* workBag)
{
    workBag->clear();
    audience->getProperties(workBag);
    QString name = stringOf(workBag, "audienceName");
    if (name.isNull())
        name = QStringLiteral("template");
    const int32_t average = workBag->getIntDefault("audienceAvgBitRate", 0);
    name.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral("_"));
    // An operator's name never leads out of the folder.
    for (QChar& ch : name)
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch == QLatin1Char(':') || ch.category() == QChar::Other_Control)
            ch = QLatin1Char('_');
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    workBag->clear();
    audience->getVideoEncoder(workBag);
    const QString video = stringOf(workBag, "videoEncoder");
    workBag->clear();
    audience->getAudioEncoder(workBag);
    const QString audio = stringOf(workBag, "audioEncoder");
    workBag->clear();
    return QStringLiteral("%1-%2-%3_%4")
        .arg(name, video, audio, QStringLiteral("%1kbps").arg(QString::number(average / 1000.0, 'g', 6)));
}

bool QN_AudienceTemplates::insideFolder(const QString& folder, const QString& path) const
{
    const QString dir = QDir::cleanPath(QFileInfo(folderPath(folder)).absoluteFilePath());
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return QFileInfo(file).absolutePath() == dir;
}

bool QN_AudienceTemplates::write(const QString& folder, IQN_Audience* audience, IFK_Properties* workBag)
{
    uint32_t capacity = 8192;
    std::vector<char> buffer(capacity);
    uint32_t length = 0;
    OS_Error result = audience->saveToBuffer(capacity, buffer.data(), &length);
    while (result == kBufferTooSmall) {
        capacity *= 2;
        buffer.assign(capacity, 0);
        result = audience->saveToBuffer(capacity, buffer.data(), &length);
    }
    if (result != 0)
        return false;
    const QByteArray bytes(buffer.data(), static_cast<int>(length));

    const QString base = baseName(audience, workBag);
    FileMap& map = m_files[folder];
    QString file = QStringLiteral("%1.xml").arg(base);
    for (int n = 2; map.contains(file); ++n)
        file = QStringLiteral("%1_%2.xml").arg(base).arg(n);

    QString previous;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value() == audience) {
            previous = it.key();
            break;
        }

    QDir root(m_root);
    if (!m_root.isEmpty() && root.exists()) {
        if (!root.exists(folder) && !root.mkdir(folder)) {
            OS_LogError("GUI", __FILE__, __LINE__, "Could not create the template folder %s",
                        folderPath(folder).toUtf8().constData());
            return false;
        }
        const QString path = folderPath(folder) + QLatin1Char('/') + file;
        if (!insideFolder(folder, path)) {
            OS_LogError("GUI", __FILE__, __LINE__, "Template file name %s leaves its folder", file.toUtf8().constData());
            return false;
        }
        bool written = false;
        if (testWriter()) {
            written = testWriter()(path, bytes);
        } else {
            // A temporary file in the folder, renamed into place once
            // every byte is written: a failure leaves the old file intact.
            QSaveFile out(path);
            written = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
        }
        if (!written) {
            OS_LogError("GUI", __FILE__, __LINE__, "Could not write the template file %s", path.toUtf8().constData());
            return false;
        }
        if (!previous.isNull())
            QFile::remove(folderPath(folder) + QLatin1Char('/') + previous);
    }
    if (!previous.isNull())
        map.remove(previous);
    else
        audience->AddRef();
    map.insert(file, audience);
    return true;
}

void QN_AudienceTemplates::remove(const QString& folder, IQN_Audience* audience)
{
    FileMap& map = m_files[folder];
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value() != audience)
            continue;
        const QString path = folderPath(folder) + QLatin1Char('/') + it.key();
        if (!m_root.isEmpty() && QDir(m_root).exists() && insideFolder(folder, path))
            QFile::remove(path);
        map.erase(it);
        audience->Release();
        return;
    }
}
