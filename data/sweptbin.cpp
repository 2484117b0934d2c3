#include "data/sweptbin.h"

#include "data/screentext.h"
#include "platform/atomicfile.h"
#include "platform/exception.h"
#include "transport/headerlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QSysInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

QString IndexName()
{
    return QStringLiteral("index.jsonl");
}

QByteArray ToLine(const TSweptItem& item)
{
    QJsonObject o;
    o[QStringLiteral("file")] = item.file;
    o[QStringLiteral("account")] = item.account;
    o[QStringLiteral("sweptAt")] = item.sweptAt.toString(Qt::ISODate);
    o[QStringLiteral("uidl")] = QString::fromLatin1(item.uidl);
    o[QStringLiteral("from")] = item.from;
    o[QStringLiteral("subject")] = item.subject;
    o[QStringLiteral("size")] = double(item.size);
    o[QStringLiteral("headerOnly")] = item.headerOnly;
    o[QStringLiteral("maybeOnServer")] = item.maybeOnServer;
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

bool FromLine(const QByteArray& line, TSweptItem& item)
{
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    if (!o.value(QStringLiteral("file")).isString())
        return false;
    item.file = o.value(QStringLiteral("file")).toString();
    // A name with a path in it is no file of the bin.
    if (item.file.isEmpty() || item.file.contains(QLatin1Char('/')) || item.file.startsWith(QLatin1Char('.')))
        return false;
    item.account = o.value(QStringLiteral("account")).toString();
    item.sweptAt = QDateTime::fromString(o.value(QStringLiteral("sweptAt")).toString(), Qt::ISODate).toUTC();
    item.uidl = o.value(QStringLiteral("uidl")).toString().toLatin1();
    item.from = o.value(QStringLiteral("from")).toString();
    item.subject = o.value(QStringLiteral("subject")).toString();
    item.size = qint64(o.value(QStringLiteral("size")).toDouble());
    item.headerOnly = o.value(QStringLiteral("headerOnly")).toBool();
    item.maybeOnServer = o.value(QStringLiteral("maybeOnServer")).toBool(true);
    return true;
}

// A maildir name: unique on this machine (time, process, counter, host).
QString UniqueName()
{
    static std::atomic<int> counter{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString host = QSysInfo::machineHostName();
    host.replace(QLatin1Char('/'), QStringLiteral("\\057")).replace(QLatin1Char(':'), QStringLiteral("\\072"));
    return QStringLiteral("%1.M%2P%3Q%4.%5")
        .arg(now / 1000)
        .arg((now % 1000) * 1000)
        .arg(::getpid())
        .arg(++counter)
        .arg(host.isEmpty() ? QStringLiteral("localhost") : host);
}

[[noreturn]] void Fail(const QString& what, int error)
{
    throw Exception((what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))).toUtf8());
}

} // namespace

TSweptBin::TSweptBin(QString folder) : m_folder(std::move(folder)) {}

QString TSweptBin::DefaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Tarnwick Software/Quarrow/Swept");
}

void TSweptBin::EnsureFolders()
{
    for (const char* sub : {"", "/tmp", "/new", "/cur"}) {
        const QString path = m_folder + QLatin1String(sub);
        if (QFileInfo(path).isDir())
            continue;
        if (!QDir().mkpath(path))
            Fail(QStringLiteral("The folder %1 cannot be made").arg(path), errno ? errno : EACCES);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
}

TSweptItem TSweptBin::Keep(TSweptItem item, const QByteArray& bytes)
{
    TSweptWriter writer(*this, std::move(item));
    writer.Append(bytes);
    return writer.Commit();
}

TSweptWriter::TSweptWriter(TSweptBin& bin, TSweptItem item) : m_bin(bin), m_item(std::move(item))
{
    bin.EnsureFolders();
    m_name = UniqueName();
    m_temporary = QFile::encodeName(bin.Folder() + QStringLiteral("/tmp/") + m_name);
    m_fd = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        Fail(QStringLiteral("The swept-mail bin cannot take the message"), errno);
}

TSweptWriter::~TSweptWriter()
{
    Discard();
}

void TSweptWriter::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_done) {
        ::unlink(m_temporary.constData());
        m_done = true;
    }
}

void TSweptWriter::FailWith(int error)
{
    Discard();
    Fail(QStringLiteral("The swept-mail bin cannot take the message"), error);
}

void TSweptWriter::Append(QByteArrayView bytes)
{
    if (m_fd < 0)
        return;
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(m_fd, bytes.data() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailWith(errno);
        }
        written += n;
    }
    m_size += bytes.size();
}

TSweptItem TSweptWriter::Commit()
{
    if (m_fd < 0)
        throw Exception("The swept-mail bin cannot take the message: it was not written whole");
    if (::fsync(m_fd) != 0)
        FailWith(errno);
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0)
        FailWith(errno);
    const QString name = m_name + QStringLiteral(",S=%1").arg(m_size);
    const QByteArray final = QFile::encodeName(m_bin.Folder() + QStringLiteral("/new/") + name);
    if (::rename(m_temporary.constData(), final.constData()) != 0)
        FailWith(errno);
    m_done = true;
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(QFile::encodeName(m_bin.Folder() + QStringLiteral("/new")).constData(),
                               O_RDONLY | O_DIRECTORY);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    m_item.file = name;
    m_item.maybeOnServer = true;
    if (!m_item.sweptAt.isValid())
        m_item.sweptAt = QDateTime::currentDateTimeUtc();
    m_bin.AppendIndex(m_item);
    return m_item;
}

void TSweptBin::AppendIndex(const TSweptItem& item)
{
    // The index is a help, not the record: a failing write leaves the file, which a
    // rebuild finds again.
    QFile index(m_folder + QLatin1Char('/') + IndexName());
    if (index.open(QIODevice::WriteOnly | QIODevice::Append)) {
        index.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        index.write(ToLine(item));
    }
}

void TSweptBin::WriteIndex(const QList<TSweptItem>& items)
{
    QByteArray bytes;
    for (const TSweptItem& item : items)
        bytes += ToLine(item);
    // A failure is not fatal: the files stay the record.
    platform::WriteFileAtomically(m_folder + QLatin1Char('/') + IndexName(), bytes, 0600);
}

QList<TSweptItem> TSweptBin::Items()
{
    QFile index(m_folder + QLatin1Char('/') + IndexName());
    if (!index.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(m_folder))
            return {};
        const QList<TSweptItem> rebuilt = Rebuild();
        if (!rebuilt.isEmpty())
            WriteIndex(rebuilt);
        return rebuilt;
    }
    // Later lines win: a state change is appended after the item.
    QList<TSweptItem> items;
    QHash<QString, qsizetype> at;
    while (!index.atEnd()) {
        TSweptItem item;
        if (!FromLine(index.readLine(), item))
            continue;
        if (const auto found = at.constFind(item.file); found != at.constEnd()) {
            items[*found] = item;
        } else {
            at.insert(item.file, items.size());
            items.append(item);
        }
    }
    // Only items whose file is there; files the index does not know are added.
    QList<TSweptItem> present;
    for (const TSweptItem& item : std::as_const(items)) {
        if (!PathOf(item.file).isEmpty())
            present.append(item);
    }
    bool changed = present.size() != items.size();
    for (const TSweptItem& found : Rebuild()) {
        if (!at.contains(found.file)) {
            present.append(found);
            changed = true;
        }
    }
    if (changed)
        WriteIndex(present);
    return present;
}

QList<TSweptItem> TSweptBin::Rebuild()
{
    QList<TSweptItem> items;
    for (const char* sub : {"/new", "/cur"}) {
        const QDir dir(m_folder + QLatin1String(sub));
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
        for (const QFileInfo& info : files) {
            TSweptItem item;
            item.file = info.fileName();
            item.sweptAt = info.lastModified().toUTC();
            item.size = info.size();
            QFile file(info.absoluteFilePath());
            if (file.open(QIODevice::ReadOnly)) {
                // The header block only (up to the first empty line), 1 MB at most.
                THeaderList header;
                for (qint64 read = 0; !file.atEnd() && read < (1 << 20);) {
                    QByteArray line = file.readLine();
                    read += line.size();
                    while (line.endsWith('\n') || line.endsWith('\r'))
                        line.chop(1);
                    if (line.isEmpty())
                        break;
                    header.append(line);
                }
                item.from = OneLine(ScreenText(header.FieldValue("From"))).trimmed();
                item.subject = OneLine(ScreenText(header.FieldValue("Subject"))).trimmed();
            }
            item.maybeOnServer = false;
            items.append(item);
        }
    }
    return items;
}

QString TSweptBin::PathOf(const QString& file) const
{
    if (file.isEmpty() || file.contains(QLatin1Char('/')))
        return {};
    for (const char* sub : {"/new/", "/cur/"}) {
        const QString path = m_folder + QLatin1String(sub) + file;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

void TSweptBin::ConfirmSwept(const QStringList& files)
{
    if (files.isEmpty())
        return;
    QList<TSweptItem> items = Items();
    for (TSweptItem& item : items) {
        if (files.contains(item.file))
            item.maybeOnServer = false;
    }
    WriteIndex(items);
}

QStringList TSweptBin::Remove(const QStringList& files)
{
    QList<TSweptItem> items = Items();
    QList<TSweptItem> kept;
    QStringList failed;
    for (const TSweptItem& item : std::as_const(items)) {
        if (files.contains(item.file)) {
            // A file that stays stays listed: the bin never hides what it still holds.
            if (const QString path = PathOf(item.file); !path.isEmpty() && !QFile::remove(path)) {
                kept.append(item);
                failed << item.file;
            }
        } else {
            kept.append(item);
        }
    }
    WriteIndex(kept);
    return failed;
}

QStringList TSweptBin::Empty()
{
    QStringList all;
    for (const TSweptItem& item : Items())
        all << item.file;
    const QStringList failed = Remove(all);
    ClearStaleTemporaries(QDateTime::currentDateTimeUtc());
    return failed;
}

int TSweptBin::ClearStaleTemporaries(const QDateTime& now)
{
    // Only the bin writes into tmp/, and a write in progress touches its file all the
    // time; one left untouched for StaleMinutes is what a killed sweep left behind.
    int removed = 0;
    const QDateTime limit = now.addSecs(-60 * StaleMinutes);
    const QDir tmp(m_folder + QStringLiteral("/tmp"));
    for (const QFileInfo& info : tmp.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (info.isSymLink() || info.lastModified().toUTC() > limit)
            continue;
        removed += QFile::remove(info.absoluteFilePath());
    }
    return removed;
}

int TSweptBin::Purge(int days, const QDateTime& now)
{
    if (!QFileInfo::exists(m_folder))
        return 0;
    ClearStaleTemporaries(now);
    if (days <= 0)
        return 0;
    const QDateTime limit = now.addDays(-days);
    QStringList old;
    for (const TSweptItem& item : Items()) {
        if (item.sweptAt.isValid() && item.sweptAt < limit)
            old << item.file;
    }
    if (!old.isEmpty())
        Remove(old);
    return int(old.size());
}

qint64 TSweptBin::SpaceUsed() const
{
    qint64 bytes = 0;
    for (const char* sub : {"/new", "/cur", "/tmp"}) {
        for (const QFileInfo& info :
             QDir(m_folder + QLatin1String(sub)).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            bytes += info.size();
    }
    return bytes;
}
