#include "data/mailfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool IsMbox(QFile& file)
{
    const QByteArray start = file.peek(5);
    return start == "From ";
}

bool ReadMbox(QFile& file, const TMessageHandler& handler)
{
    QByteArray message;
    int number = 0;
    bool blankBefore = true;
    auto flush = [&] {
        if (message.isEmpty())
            return true;
        ++number;
        const bool go = handler(message, QStringLiteral("%1 #%2").arg(file.fileName()).arg(number));
        message.clear();
        return go;
    };
    while (!file.atEnd()) {
        QByteArray line = file.readLine(1024 * 1024);
        const bool separator = blankBefore && line.startsWith("From ");
        if (separator) {
            if (!flush())
                return true;
        } else {
            // ">From " (and ">>From ") lines were quoted when the mbox was written.
            qsizetype quotes = 0;
            while (quotes < line.size() && line[quotes] == '>')
                ++quotes;
            if (quotes > 0 && line.mid(quotes).startsWith("From "))
                line.remove(0, 1);
            if (message.size() < MaxMessageBytes) {
                if (line.endsWith("\n") && !line.endsWith("\r\n"))
                    line.insert(line.size() - 1, '\r'); // CR LF, as a server sends it
                message += line;
            }
        }
        blankBefore = line == "\n" || line == "\r\n";
    }
    flush();
    return true;
}

// The message files of a folder; a maildir part that cannot be listed is named to
// problem.
QStringList FilesOf(const QString& folder, const TMailProblemHandler& problem)
{
    QStringList files;
    const QDir dir(folder);
    const bool maildir = dir.exists(QStringLiteral("cur")) && dir.exists(QStringLiteral("new"));
    const QStringList parts = maildir ? QStringList{QStringLiteral("cur"), QStringLiteral("new")} : QStringList{QString()};
    for (const QString& part : parts) {
        const QDir in(part.isEmpty() ? folder : dir.filePath(part));
        if (!QFileInfo(in.path()).isReadable()) {
            if (problem)
                problem(in.path(), QStringLiteral("the folder cannot be read"));
            continue;
        }
        for (const QString& name : in.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            files << in.filePath(name);
    }
    return files;
}

} // namespace

bool ReadMailAt(const QString& path, const TMessageHandler& handler, QString* error,
                const TMailProblemHandler& problem)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        if (error)
            *error = QStringLiteral("no such file or folder");
        return false;
    }
    if (info.isDir() && !info.isReadable()) {
        if (error)
            *error = QStringLiteral("the folder cannot be read");
        return false;
    }
    const bool folder = info.isDir();
    const QStringList files = folder ? FilesOf(path, problem) : QStringList{path};
    // A file that cannot be read: the path itself fails; one of a folder is named and
    // the others are read.
    auto failed = [&](const QString& name, const QString& reason) {
        if (!folder) {
            if (error)
                *error = reason;
            return false;
        }
        if (problem)
            problem(name, reason);
        return true;
    };
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            if (!failed(name, file.errorString()))
                return false;
            continue;
        }
        if (IsMbox(file)) {
            ReadMbox(file, handler);
            if (file.error() != QFileDevice::NoError && !failed(name, file.errorString()))
                return false;
            continue;
        }
        if (file.size() > MaxMessageBytes) {
            if (problem)
                problem(name, QStringLiteral("skipped: larger than %1 MB").arg(MaxMessageBytes / (1024 * 1024)));
            continue;
        }
        const QByteArray message = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            if (!failed(name, file.errorString()))
                return false;
            continue;
        }
        if (!handler(message, name))
            return true;
    }
    return true;
}

int CountMailAt(const QString& path)
{
    int count = 0;
    if (!ReadMailAt(path, [&count](const QByteArray&, const QString&) {
            ++count;
            return true;
        }))
        return -1;
    return count;
}
