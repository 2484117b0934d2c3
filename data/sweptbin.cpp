/*
 * Keeps swept messages as maildir files with an append-only JSON-lines index beside them. A
 * TSweptWriter streams one message into tmp/ under a unique name through a raw descriptor, and
 * Finish hands the file to a TSweptBatch. The batch's Commit syncs the bytes, renames every file
 * into new/, syncs new/ and only after that appends the index lines. Writer and batch unlink
 * whatever they still own when discarded or destroyed; the writer's m_done flag and the batch's
 * cleared file list mark where that ownership passes on. Items merges the index (later lines win)
 * with what Rebuild finds in new/ and cur/, and ConfirmSwept, Remove, Empty and Purge work from
 * that merged list.
 */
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
#include <utility>

namespace {

// One name in the bin's top folder, beside new/, cur/ and tmp/, so the index is not itself taken
// for a message.
QString IndexName()
{
    return QStringLiteral("index.jsonl");
}

// One compact JSON object per item, ended by a newline, so appending lines never rewrites earlier
// ones. The size goes in as a double because JSON numbers are doubles.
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

// A line that is not JSON or has no string "file" is rejected, so a truncated last line is skipped
// rather than failing the read. Absent fields fall back to empty values, and maybeOnServer to
// true.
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
    // Shared by all writers in the process, so two names made in the same microsecond still
    // differ.
    static std::atomic<int> counter{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString host = QSysInfo::machineHostName();
    // Slashes and colons are escaped: a slash would put the name in another folder, and maildir
    // readers take a colon as the start of the flags part.
    host.replace(QLatin1Char('/'), QStringLiteral("\\057")).replace(QLatin1Char(':'), QStringLiteral("\\072"));
    // Seconds, then microseconds, pid, counter and host. For example, now = 5123 ms, pid 42 and
    // the first call give "5.M123000P42Q1.<host>".
    return QStringLiteral("%1.M%2P%3Q%4.%5")
        .arg(now / 1000)
        .arg((now % 1000) * 1000)
        .arg(::getpid())
        .arg(++counter)
        .arg(host.isEmpty() ? QStringLiteral("localhost") : host);
}

[[noreturn]] void Fail(const QString& what, int error)
{
    // The errno text is appended to the message, so the user sees the cause, such as "No space
    // left on device".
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
    // The empty entry makes the bin's own folder first, then its three maildir folders.
    for (const char* sub : {"", "/tmp", "/new", "/cur"}) {
        const QString path = m_folder + QLatin1String(sub);
        if (QFileInfo(path).isDir())
            continue;
        // mkpath may fail without setting errno, and EACCES then stands in so the message still
        // has a reason. Only folders made here get 0700; existing ones keep their mode.
        if (!QDir().mkpath(path))
            Fail(QStringLiteral("The folder %1 cannot be made").arg(path), errno ? errno : EACCES);
        ::chmod(QFile::encodeName(path).constData(), 0700);
    }
}

TSweptItem TSweptBin::Keep(TSweptItem item, const QByteArray& bytes)
{
    // If Append or Commit throws, the writer's destructor unlinks the temporary file, so nothing
    // is left behind.
    TSweptWriter writer(*this, std::move(item));
    writer.Append(bytes);
    return writer.Commit();
}

TSweptWriter::TSweptWriter(TSweptBin& bin, TSweptItem item) : m_bin(bin), m_item(std::move(item))
{
    bin.EnsureFolders();
    m_name = UniqueName();
    m_temporary = QFile::encodeName(bin.Folder() + QStringLiteral("/tmp/") + m_name);
    // O_EXCL and O_NOFOLLOW make the open fail rather than reuse an existing file or follow a link
    // planted under the same name. The file is owner-only from the start.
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
    // Safe to call twice: the descriptor is set to -1 after closing.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // m_done is also set by Finish. After that the file in tmp/ belongs to the batch, and the
    // destructor must not unlink it.
    if (!m_done) {
        ::unlink(m_temporary.constData());
        m_done = true;
    }
}

void TSweptWriter::FailWith(int error)
{
    // Discarding first closes the descriptor, so a later Append is ignored and a later Finish
    // throws.
    Discard();
    Fail(QStringLiteral("The swept-mail bin cannot take the message"), error);
}

void TSweptWriter::Append(QByteArrayView bytes)
{
    // A writer that was finished or discarded ignores further bytes.
    if (m_fd < 0)
        return;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. EINTR
    // retries the same piece.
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
    // A one-message batch, so Keep and Commit share the sync and rename path of larger batches.
    TSweptBatch batch(m_bin);
    Finish(batch);
    return batch.Commit().constFirst();
}

void TSweptWriter::Finish(TSweptBatch& batch)
{
    // A failed Append has already closed the descriptor, so a partly written message can never
    // reach the batch.
    if (m_fd < 0)
        throw Exception("The swept-mail bin cannot take the message: it was not written whole");
    const int fd = std::exchange(m_fd, -1);
    // The batch keeps its first file open: the sync through it reports the write errors
    // met since then. The others are closed now, so a large batch holds one descriptor.
    if (batch.m_syncFd < 0)
        batch.m_syncFd = fd;
    else if (::close(fd) != 0)
        FailWith(errno);
    TSweptItem item = m_item;
    // The written byte count goes into the name; for example, 2048 bytes give "<unique>,S=2048".
    item.file = m_name + QStringLiteral(",S=%1").arg(m_size);
    batch.m_files.append({m_temporary, std::move(item)});
    // From here the batch owns the temporary file.
    m_done = true;
}

TSweptBatch::~TSweptBatch()
{
    Discard();
}

void TSweptBatch::Discard()
{
    // The sync descriptor is the first file's own, so it is closed before the files are unlinked.
    if (m_syncFd >= 0)
        ::close(std::exchange(m_syncFd, -1));
    for (const File& file : std::as_const(m_files))
        ::unlink(file.temporary.constData());
    m_files.clear();
}

void TSweptBatch::FailWith(const QList<QByteArray>& moved, int error)
{
    // Files already renamed into new/ are unlinked there. Discard then removes the ones still in
    // tmp/.
    for (const QByteArray& path : moved)
        ::unlink(path.constData());
    Discard();
    Fail(QStringLiteral("The swept-mail bin cannot take the message"), error);
}

QList<TSweptItem> TSweptBatch::Commit()
{
    // An empty batch has no sync descriptor, so returning here avoids syncing through -1.
    if (m_files.isEmpty())
        return {};
    // The bytes of every file first. On Linux one sync of the file system takes them
    // all (a sync per file costs a flush of the disk each).
#ifdef __linux__
    if (::syncfs(m_syncFd) != 0)
        FailWith({}, errno);
#else
    for (const File& file : std::as_const(m_files)) {
        // The file is reopened read-only because the writers closed their descriptors; fsync works
        // through any descriptor of the file.
        const int fd = ::open(file.temporary.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            FailWith({}, errno);
        const int synced = ::fsync(fd);
        const int error = errno;
        ::close(fd);
        if (synced != 0)
            FailWith({}, error);
    }
#endif
    // Closing can report a delayed write error on the first file.
    if (::close(std::exchange(m_syncFd, -1)) != 0)
        FailWith({}, errno);
    // Then their names in new/, which reach the disk with the folder, once for all.
    const QString folder = m_bin.Folder() + QStringLiteral("/new");
    QList<QByteArray> moved;
    for (const File& file : std::as_const(m_files)) {
        QByteArray final = QFile::encodeName(folder + QLatin1Char('/') + file.item.file);
        // rename within one file system replaces nothing here, because the unique name has no twin
        // in new/.
        if (::rename(file.temporary.constData(), final.constData()) != 0)
            FailWith(moved, errno);
        moved.append(std::move(final));
    }
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        FailWith(moved, errno);
    // The renames reach the disk only when the folder's entries do, hence one fsync of new/ after
    // all of them.
    const int synced = ::fsync(dir);
    const int error = errno;
    ::close(dir);
    // EINVAL: a file system that does not sync folders (nothing more to write).
    if (synced != 0 && error != EINVAL)
        FailWith(moved, error);
    QList<TSweptItem> items;
    items.reserve(m_files.size());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const File& file : std::as_const(m_files)) {
        TSweptItem item = file.item;
        // Every newly committed item starts as possibly still on the server until ConfirmSwept.
        item.maybeOnServer = true;
        if (!item.sweptAt.isValid())
            item.sweptAt = now;
        items.append(item);
    }
    // Cleared before the index is written, so the destructor cannot unlink files now in new/.
    m_files.clear();
    m_bin.AppendIndex(items);
    return items;
}

void TSweptBin::AppendIndex(const QList<TSweptItem>& items)
{
    // The index is a help, not the record: a failing write leaves the file, which a
    // rebuild finds again.
    QFile index(m_folder + QLatin1Char('/') + IndexName());
    if (index.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // Set on every append, so an index made with a looser mode becomes owner-only.
        index.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QByteArray lines;
        for (const TSweptItem& item : items)
            lines += ToLine(item);
        index.write(lines);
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
    // Without an index, a bin folder that exists is read back from its files. The rebuilt list is
    // written only when it found something.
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
        // A later line for the same file replaces the earlier one in place, keeping the item's
        // first position.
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
        // Items whose file has been deleted outside the program are dropped here.
        if (!PathOf(item.file).isEmpty())
            present.append(item);
    }
    bool changed = present.size() != items.size();
    // Rebuild is run on every call, so a file copied into new/ or cur/ by hand appears with
    // maybeOnServer false.
    for (const TSweptItem& found : Rebuild()) {
        if (!at.contains(found.file)) {
            present.append(found);
            changed = true;
        }
    }
    // The index is rewritten only when the merge differs, which also compacts repeated lines.
    if (changed)
        WriteIndex(present);
    return present;
}

QList<TSweptItem> TSweptBin::Rebuild()
{
    QList<TSweptItem> items;
    for (const char* sub : {"/new", "/cur"}) {
        const QDir dir(m_folder + QLatin1String(sub));
        // Oldest modification first, matching the order of Items.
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
                // Reading stops at the empty line that ends the header block, or after 1 MB, so a
                // large body is never read.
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
            // A message known only from its file cannot be matched to a server deletion, so it is
            // not marked as pending.
            item.maybeOnServer = false;
            items.append(item);
        }
    }
    return items;
}

QString TSweptBin::PathOf(const QString& file) const
{
    // A name with a slash could reach outside the bin, so it finds nothing.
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
    // Items may also add files found on disk, and the write below records those as well.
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
    // Stale half-written files are cleared too, so SpaceUsed can reach zero.
    const QStringList failed = Remove(all);
    ClearStaleTemporaries(QDateTime::currentDateTimeUtc());
    return failed;
}

int TSweptBin::ClearStaleTemporaries(const QDateTime& now)
{
    // Only the bin writes into tmp/, and a write in progress touches its file all the
    // time; one left untouched for StaleMinutes is what a killed sweep left behind.
    int removed = 0;
    // With StaleMinutes 60, the limit is one hour back: a file last touched 59 minutes ago stays.
    const QDateTime limit = now.addSecs(-60 * StaleMinutes);
    const QDir tmp(m_folder + QStringLiteral("/tmp"));
    for (const QFileInfo& info : tmp.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Links are skipped, so only the bin's own plain files are deleted.
        if (info.isSymLink() || info.lastModified().toUTC() > limit)
            continue;
        removed += QFile::remove(info.absoluteFilePath());
    }
    return removed;
}

int TSweptBin::Purge(int days, const QDateTime& now)
{
    // A bin that was never made is not created just to be purged.
    if (!QFileInfo::exists(m_folder))
        return 0;
    ClearStaleTemporaries(now);
    if (days <= 0)
        return 0;
    const QDateTime limit = now.addDays(-days);
    QStringList old;
    for (const TSweptItem& item : Items()) {
        // Items with no valid time, such as a damaged sweptAt, are never purged by age. The
        // returned count is of items found older than the limit.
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
    // Hidden files count too. The index sits in the top folder and is not counted.
    for (const char* sub : {"/new", "/cur", "/tmp"}) {
        for (const QFileInfo& info :
             QDir(m_folder + QLatin1String(sub)).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            bytes += info.size();
    }
    return bytes;
}
