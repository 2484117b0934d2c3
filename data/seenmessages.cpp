#include "data/seenmessages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

namespace {

// The object of the ids not looked at yet, by account. Its name can be no account's
// key ("user@host:port"); a reader of an earlier version takes it for an account
// with no ids.
const QString kUnlooked = QStringLiteral("new");

// The file is read, changed and written by both programs: one at a time.
class TFileLock {
public:
    explicit TFileLock(const QString& path) : m_lock(path + QStringLiteral(".lock"))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_lock.setStaleLockTime(10000);
        m_lock.tryLock(2000); // a lock left behind is no reason to lose what is new
    }

private:
    QLockFile m_lock;
};

QSet<QByteArray> IdsOf(const QJsonValue& value)
{
    QSet<QByteArray> ids;
    for (const QJsonValue& id : value.toArray())
        ids.insert(id.toString().toLatin1());
    return ids;
}

QJsonArray ArrayOf(const QSet<QByteArray>& ids)
{
    QJsonArray array;
    for (const QByteArray& id : ids)
        array.append(QString::fromLatin1(id));
    return array;
}

} // namespace

TSeenMessages::TSeenMessages(QString path) : m_path(std::move(path)) {}

QByteArray TSeenMessages::DigestOf(const QList<QByteArray>& parts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& part : parts) {
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    }
    return "sha256:" + hash.result().toHex().left(40);
}

QString TSeenMessages::AccountKey(const QByteArray& user, const QByteArray& host, int port, const QByteArray& folder)
{
    QByteArray key = user + '@' + host + ':' + QByteArray::number(port);
    // INBOX is the inbox however it is written (RFC 3501); any other name as it is.
    if (!folder.isEmpty() && folder.compare("INBOX", Qt::CaseInsensitive) != 0)
        key += '/' + folder;
    return QString::fromUtf8(key);
}

QString TSeenMessages::PathBeside(const QString& accountsFile)
{
    return QFileInfo(accountsFile).absolutePath() + QStringLiteral("/Seen.json");
}

void TSeenMessages::Read()
{
    const QFileInfo info(m_path);
    if (m_read && info.exists() && info.lastModified() == m_stamp && info.size() == m_size)
        return;
    if (m_read && !info.exists())
        return; // never written (a failed write keeps what is in memory)
    m_read = true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    m_stamp = info.lastModified();
    m_size = info.size();
    m_seen.clear();
    m_unlooked.clear();
    const QJsonObject accounts = QJsonDocument::fromJson(file.read(64 << 20)).object();
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        if (it.key() == kUnlooked && it.value().isObject()) {
            const QJsonObject unlooked = it.value().toObject();
            for (auto each = unlooked.begin(); each != unlooked.end(); ++each)
                m_unlooked.insert(each.key(), IdsOf(each.value()));
        } else {
            m_seen.insert(it.key(), IdsOf(it.value()));
        }
    }
}

bool TSeenMessages::Write()
{
    QJsonObject accounts;
    for (auto it = m_seen.begin(); it != m_seen.end(); ++it)
        accounts.insert(it.key(), ArrayOf(it.value()));
    QJsonObject unlooked;
    for (auto it = m_unlooked.begin(); it != m_unlooked.end(); ++it) {
        if (!it.value().isEmpty())
            unlooked.insert(it.key(), ArrayOf(it.value()));
    }
    if (!unlooked.isEmpty())
        accounts.insert(kUnlooked, unlooked);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(accounts).toJson(QJsonDocument::Compact));
    if (!file.commit())
        return false;
    const QFileInfo info(m_path);
    m_stamp = info.lastModified();
    m_size = info.size();
    return true;
}

QSet<QByteArray> TSeenMessages::Update(const QString& account, const QList<QByteArray>& waiting, bool* saved,
                                       QSet<QByteArray>* unlooked)
{
    const TFileLock lock(m_path);
    Read();
    QSet<QByteArray>& seen = m_seen[account];
    QSet<QByteArray>& notLooked = m_unlooked[account];
    QSet<QByteArray> fresh;
    QSet<QByteArray> now;
    for (const QByteArray& id : waiting) {
        now.insert(id);
        if (!seen.contains(id))
            fresh.insert(id);
    }
    // What is new stays new while it waits, until the user looks.
    QSet<QByteArray> stillNew = (notLooked & now) | fresh;
    const bool changed = now != seen || stillNew != notLooked;
    seen = std::move(now);
    notLooked = std::move(stillNew);
    if (unlooked)
        *unlooked = notLooked;
    const bool written = !changed || Write();
    if (saved)
        *saved = written;
    return fresh;
}

bool TSeenMessages::Looked(const QString& account)
{
    const TFileLock lock(m_path);
    Read();
    const auto it = m_unlooked.find(account);
    if (it == m_unlooked.end() || it->isEmpty())
        return true;
    it->clear();
    return Write();
}

QSet<QByteArray> TSeenMessages::Unlooked(const QString& account)
{
    const TFileLock lock(m_path);
    Read();
    return m_unlooked.value(account);
}
