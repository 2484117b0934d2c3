#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// What the checker has already announced, per account: the ids of the messages it
// saw waiting (the server's UIDL, or a digest of the message's summary where the
// server has none), kept in a small JSON file so that a restart announces nothing
// twice. Only the ids still waiting are kept, so the file does not grow.
class TSeenMessages {
public:
    explicit TSeenMessages(QString path);

    // Of the ids waiting now, those not seen before for the account; from now on the
    // waiting ids are the seen ones. An unreadable file counts as nothing seen; a
    // failed write keeps the ids in memory and returns false in *saved.
    QSet<QByteArray> Update(const QString& account, const QList<QByteArray>& waiting, bool* saved = nullptr);

    // The id of a message without a UIDL: a digest of what identifies it.
    static QByteArray DigestOf(const QList<QByteArray>& parts);

private:
    void Read();
    bool Write() const;
    QString m_path;
    QHash<QString, QSet<QByteArray>> m_seen;
    bool m_read = false;
};
