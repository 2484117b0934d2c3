#include "data/mailfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// How far into a file the header block is looked for.
constexpr qint64 kHeadBytes = 64 * 1024;

// The first limit bytes of a file (all of a smaller one); false with the reason when it
// cannot be read. A folder of mail is thousands of small files: on Unix each is opened,
// read and closed by the system's calls alone, without a QFile's look at the file
// before and beside each read.
bool ReadStart(const QString& name, qint64 limit, QByteArray* bytes, QString* error)
{
#ifdef Q_OS_UNIX
    int fd;
    do {
        fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    bytes->resize(limit);
    qint64 size = 0;
    while (size < limit) {
        const ssize_t got = ::read(fd, bytes->data() + size, size_t(limit - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = qt_error_string(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        size += got;
    }
    ::close(fd);
    bytes->truncate(size);
    return true;
#else
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    *bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
#endif
}

bool ReadMbox(QFile& file, const TMessageHandler& handler, const TNotMailHandler& notMail)
{
    QByteArray message;
    int number = 0;
    bool blankBefore = true;
    auto flush = [&] {
        if (message.isEmpty())
            return true;
        ++number;
        const QString name = QStringLiteral("%1 #%2").arg(file.fileName()).arg(number);
        bool go = true;
        if (IsMail(message))
            go = handler(message, name);
        else
            notMail(name, true);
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
        // By name, as QDir::Name sorts, without the file information it keeps per entry.
        QStringList names;
        for (QDirIterator it(in.path(), QDir::Files | QDir::NoDotAndDotDot); it.hasNext();) {
            it.next();
            names << it.fileName();
        }
        std::sort(names.begin(), names.end());
        for (const QString& name : std::as_const(names))
            files << in.filePath(name);
    }
    return files;
}

} // namespace

bool ReadMailAt(const QString& path, const TMessageHandler& handler, QString* error,
                const TMailProblemHandler& problem, const TNotMailHandler& notMail)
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
    const TNotMailHandler skipped = [&](const QString& name, bool inMbox) {
        if (notMail)
            notMail(name, inMbox);
        else if (problem)
            problem(name, QStringLiteral("not mail"));
    };
    for (const QString& name : files) {
        // Most files are read whole by their start; what is mail is judged by it.
        QByteArray message;
        QString reason;
        if (!ReadStart(name, kHeadBytes, &message, &reason)) {
            if (!failed(name, reason))
                return false;
            continue;
        }
        if (message.startsWith("From ")) {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly)) {
                if (!failed(name, file.errorString()))
                    return false;
                continue;
            }
            ReadMbox(file, handler, skipped);
            if (file.error() != QFileDevice::NoError && !failed(name, file.errorString()))
                return false;
            continue;
        }
        if (!IsMail(message)) {
            skipped(name, false);
            continue;
        }
        if (message.size() == kHeadBytes) {
            // More than its start: read whole, unless too large.
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly)) {
                if (!failed(name, file.errorString()))
                    return false;
                continue;
            }
            if (file.size() > MaxMessageBytes) {
                if (problem)
                    problem(name, QStringLiteral("skipped: larger than %1 MB").arg(MaxMessageBytes / (1024 * 1024)));
                continue;
            }
            message = file.readAll();
            if (file.error() != QFileDevice::NoError) {
                if (!failed(name, file.errorString()))
                    return false;
                continue;
            }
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

namespace {

bool IsFieldName(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name)
        if (uchar(c) < 33 || uchar(c) > 126 || c == ':')
            return false;
    return true;
}

// What IsMail counts of a byte of a header block.
constexpr quint8 kControl = 1, kEightBit = 2, kNul = 4;
constexpr std::array<quint8, 256> kByteKinds = [] {
    std::array<quint8, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        if (c == 0)
            kinds[c] = kNul;
        else if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1b) || c == 0x7f)
            kinds[c] = kControl; // ESC is text in ISO-2022 headers
        else if (c >= 0x80)
            kinds[c] = kEightBit;
    }
    return kinds;
}();

// "Name: value" (spaces before the colon, as older mail has them, allowed).
bool IsFieldLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    QByteArrayView name = line.first(colon);
    while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t'))
        name.chop(1);
    return IsFieldName(name);
}

} // namespace

bool IsMail(const QByteArray& bytes)
{
    QByteArrayView head(bytes.constData(), std::min<qsizetype>(bytes.size(), kHeadBytes));
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3); // a byte order mark some programs write before the header
    auto lineEnd = [&head](qsizetype from) {
        const qsizetype at = head.indexOf('\n', from);
        return at < 0 ? head.size() : at;
    };
    qsizetype start = 0;
    if (head.startsWith("From ")) {
        start = lineEnd(0) + 1;
        if (start >= head.size())
            return false;
    }
    QByteArrayView first = head.sliced(start, lineEnd(start) - start);
    if (first.endsWith('\r'))
        first.chop(1);
    if (!IsFieldLine(first))
        return false;
    // The header block ends at the first empty line ("\n\n" or "\n\r\n").
    qsizetype end = head.size();
    for (qsizetype at = start; at < head.size();) {
        const void* found = std::memchr(head.data() + at, '\n', size_t(head.size() - at));
        if (!found)
            break;
        const qsizetype lf = static_cast<const char*>(found) - head.data();
        const QByteArrayView next = head.sliced(lf + 1);
        if (next.startsWith('\n') || next.startsWith("\r\n")) {
            end = lf + 1;
            break;
        }
        at = lf + 1;
    }
    // Each byte's kind looked up and added up, without a branch per byte.
    qsizetype control = 0, eightBit = 0, nul = 0;
    for (qsizetype i = start; i < end; ++i) {
        const quint8 kind = kByteKinds[uchar(head[i])];
        control += kind & kControl;
        eightBit += (kind & kEightBit) >> 1;
        nul |= kind & kNul;
    }
    if (nul != 0)
        return false;
    const qsizetype size = end - start;
    return control * 10 <= size && (control + eightBit) * 4 <= size * 3;
}

QString MissingMailPathText(const QString& path)
{
    return QStringLiteral("\"%1\" does not exist.").arg(path);
}

QString NoMailFilesText(const QString& folder, int notMailFiles)
{
    QString text = QStringLiteral("The folder \"%1\" holds no mail files").arg(folder);
    if (notMailFiles > 0)
        text += QStringLiteral(": ") + NotMailText(notMailFiles, 0);
    return text + QLatin1Char('.');
}

QString NoMailAt(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return MissingMailPathText(path);
    if (info.isDir() && !info.isReadable())
        return QStringLiteral("The folder \"%1\" cannot be read.").arg(path);
    const QStringList files = info.isDir() ? FilesOf(path, {}) : QStringList{path};
    int notMail = 0, unread = 0;
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            ++unread;
            continue;
        }
        const QByteArray head = file.peek(kHeadBytes);
        if (file.error() != QFileDevice::NoError)
            ++unread;
        else if (IsMail(head)) // an mbox by its first message
            return {};
        else
            ++notMail;
    }
    // Files that cannot be read are named when the folder is read.
    if (unread > 0)
        return {};
    if (!info.isDir())
        return QStringLiteral("\"%1\" is not mail.").arg(path);
    return NoMailFilesText(path, notMail);
}

QString NotMailText(int files, int mboxMessages)
{
    QStringList parts;
    if (files > 0)
        parts << CountedText(files, QStringLiteral("file"), QStringLiteral("files"))
                     + (files == 1 ? QStringLiteral(" is not mail") : QStringLiteral(" are not mail"));
    if (mboxMessages > 0)
        parts << CountedText(mboxMessages, QStringLiteral("mbox message"), QStringLiteral("mbox messages"))
                     + (mboxMessages == 1 ? QStringLiteral(" is not mail") : QStringLiteral(" are not mail"));
    return parts.join(QStringLiteral(", "));
}

QString CountedText(int count, const QString& one, const QString& many)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}
