// The library of audience templates on disk: one folder per export-type
// family under the template root, one standalone audience document per
// template. Read once; afterwards a template's file is written whenever
// the template changes and deleted when it is removed.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class IFK_Properties;
class IQN_Audience;
class IQN_Job;

class QN_AudienceTemplates
{
public:
    // File name within the folder → template (one reference each).
    using FileMap = QMap<QString, IQN_Audience*>;

    QN_AudienceTemplates() = default;
    ~QN_AudienceTemplates();
    QN_AudienceTemplates(const QN_AudienceTemplates&) = delete;
    QN_AudienceTemplates& operator=(const QN_AudienceTemplates&) = delete;

    void setRoot(const QString& root) { m_root = root; }
    const QString& root() const { return m_root; }
    bool isScanned() const { return m_scanned; }

    // Reads every folder of the root (names beginning with "." skipped, in
    // name order ignoring case); the first file of a name wins. The work
    // bag reads names; the job makes the audience objects.
    void scan(IQN_Job* job, IFK_Properties* workBag);
    // The maps of a folder, created empty when it has none.
    FileMap& fileMap(const QString& folder);
    QStringList& nameList(const QString& folder);
    QStringList folders() const { return m_files.keys(); }

    // "<name>-<video>-<audio>_<kbps>kbps": white space runs become "_";
    // characters that would leave the folder ('/', '\\', ':', controls)
    // become "_" and leading dots are dropped.
    static QString baseName(IQN_Audience* audience, IFK_Properties* workBag);
    // Serialises the template and stores it under a free name in the
    // folder (base.xml, base_2.xml, ...), replacing its previous file only
    // once the new one is complete. False when nothing was written (the
    // old file and map entry stay).
    bool write(const QString& folder, IQN_Audience* audience, IFK_Properties* workBag);
    // Deletes the template's file and its map entry.
    void remove(const QString& folder, IQN_Audience* audience);
    // Releases every template and forgets every folder.
    void clear();

    // Test seam: replaces the write of the file's bytes (path, bytes).
    static void setWriterForTesting(std::function<bool(const QString&, const QByteArray&)> writer);

private:
    QString folderPath(const QString& folder) const;
    // True when path lies inside the folder.
    bool insideFolder(const QString& folder, const QString& path) const;

    QString m_root;
    bool m_scanned = false;
    QMap<QString, FileMap> m_files;
    QMap<QString, QStringList> m_names;
};
