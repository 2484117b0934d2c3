#include "data/mailfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kMaxMessageBytes = 64 * 1024 * 1024; // a message file larger is not read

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
            if (message.size() < kMaxMessageBytes) {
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

QStringList FilesOf(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    const bool maildir = dir.exists(QStringLiteral("cur")) && dir.exists(QStringLiteral("new"));
    const QStringList parts = maildir ? QStringList{QStringLiteral("cur"), QStringLiteral("new")} : QStringList{QString()};
    for (const QString& part : parts) {
        const QDir in(part.isEmpty() ? folder : dir.filePath(part));
        for (const QString& name : in.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            files << in.filePath(name);
    }
    return files;
}

} // namespace

bool ReadMailAt(const QString& path, const TMessageHandler& handler, QString* error)
{
    const QFileInfo info(path);
    const QStringList files = info.isDir() ? FilesOf(path) : QStringList{path};
    if (!info.exists()) {
        if (error)
            *error = QStringLiteral("no such file or folder");
        return false;
    }
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = file.errorString();
            return false;
        }
        if (IsMbox(file)) {
            ReadMbox(file, handler);
            continue;
        }
        if (file.size() > kMaxMessageBytes)
            continue;
        if (!handler(file.readAll(), name))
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
