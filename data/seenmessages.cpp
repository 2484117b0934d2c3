#include "data/seenmessages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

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

void TSeenMessages::Read()
{
    m_read = true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject accounts = QJsonDocument::fromJson(file.read(64 << 20)).object();
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        QSet<QByteArray>& ids = m_seen[it.key()];
        for (const QJsonValue& id : it.value().toArray())
            ids.insert(id.toString().toLatin1());
    }
}

bool TSeenMessages::Write() const
{
    QJsonObject accounts;
    for (auto it = m_seen.begin(); it != m_seen.end(); ++it) {
        QJsonArray ids;
        for (const QByteArray& id : it.value())
            ids.append(QString::fromLatin1(id));
        accounts.insert(it.key(), ids);
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(accounts).toJson(QJsonDocument::Compact));
    return file.commit();
}

QSet<QByteArray> TSeenMessages::Update(const QString& account, const QList<QByteArray>& waiting, bool* saved)
{
    if (!m_read)
        Read();
    QSet<QByteArray>& seen = m_seen[account];
    QSet<QByteArray> fresh;
    QSet<QByteArray> now;
    for (const QByteArray& id : waiting) {
        now.insert(id);
        if (!seen.contains(id))
            fresh.insert(id);
    }
    const bool changed = now != seen;
    seen = std::move(now);
    const bool written = !changed || Write();
    if (saved)
        *saved = written;
    return fresh;
}
