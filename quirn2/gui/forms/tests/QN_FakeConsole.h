// A stand-in for the console program: a shell script that appends its
// arguments, one per line, to "args.log", answers "-j FILE -info" with the
// file's own text (so a test's "job" is the summary itself), and in batch
// mode runs "<input>.play" beside the input when there is one, then ends 0.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

class FakeConsole
{
public:
    FakeConsole()
    {
        program = dir.filePath(QStringLiteral("qmkcli"));
        write(program, QStringLiteral("#!/bin/sh\n"
                                      "D='%1'\n"
                                      "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '--end--'; } >> \"$D/args.log\"\n"
                                      "if [ \"$3\" = \"-info\" ]; then cat \"$2\"; exit 0; fi\n"
                                      "if [ -f \"$6.play\" ]; then . \"$6.play\"; fi\n"
                                      "exit 0\n")
                           .arg(dir.path()));
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner | QFile::ExeUser);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    static void write(const QString& file, const QString& text)
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.toUtf8());
    }

    // A summary file as the console program prints it.
    QString job(const QString& name, const QString& elements)
    {
        const QString file = path(name);
        write(file, QStringLiteral("<info>\n%1</info>\n").arg(elements));
        return file;
    }

    // What the input row of this input plays (shell lines) in batch mode.
    void play(const QString& input, const QString& lines) { write(input + QStringLiteral(".play"), lines); }

    // Lines that wait until release(name) has been called.
    QString waitLine(const QString& name) const
    {
        return QStringLiteral("while [ ! -f '%1' ]; do sleep 0.02; done\n").arg(path(name));
    }
    void release(const QString& name) const { write(path(name), QString()); }

    // One argument list per run, without the program path.
    QList<QStringList> calls() const
    {
        QList<QStringList> result;
        QFile f(path(QStringLiteral("args.log")));
        if (!f.open(QIODevice::ReadOnly))
            return result;
        QStringList current;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            if (line == QLatin1String("--end--")) {
                result << current;
                current.clear();
            } else {
                current << line;
            }
        }
        return result;
    }

    QTemporaryDir dir;
    QString program;
};
