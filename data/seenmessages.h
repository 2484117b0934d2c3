#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// What the checker has already announced, per account: the ids of the messages it
// saw waiting (the server's UIDL, or a digest of the message's summary where the
// server has none), kept in a small JSON file so that a restart announces nothing
// twice. Only the ids still waiting are kept, so the file does not grow. Beside them,
// per account, the announced ids the user has not looked at yet: they stay new until
// the user opens the checker's list or lists the account in the sweeper (Looked).
// Both programs write the file: each reads it again when another has changed it.
class TSeenMessages {
public:
    explicit TSeenMessages(QString path);

    // Of the ids waiting now, those not seen before for the account; from now on the
    // waiting ids are the seen ones. *unlooked (when given) gets the waiting ids the
    // user has not looked at yet, the ones returned among them. An unreadable file
    // counts as nothing seen; a failed write keeps the ids in memory and returns false
    // in *saved.
    QSet<QByteArray> Update(const QString& account, const QList<QByteArray>& waiting, bool* saved = nullptr,
                            QSet<QByteArray>* unlooked = nullptr);
    // The user has looked at the account's mail: nothing announced is new any more.
    // False when the file could not be written.
    bool Looked(const QString& account);
    // The ids announced for the account that the user has not looked at yet.
    QSet<QByteArray> Unlooked(const QString& account);

    // The id of a message without a UIDL: a digest of what identifies it.
    static QByteArray DigestOf(const QList<QByteArray>& parts);
    // An account's key in the file: "user@host:port"; with a folder other than the
    // inbox (an IMAP account's), "user@host:port/folder", so that two accounts on one
    // server that watch different folders keep apart.
    static QString AccountKey(const QByteArray& user, const QByteArray& host, int port,
                              const QByteArray& folder = {});
    // The file beside the accounts file.
    static QString PathBeside(const QString& accountsFile);

private:
    // Reads the file when it changed since the last read or write.
    void Read();
    bool Write();
    QString m_path;
    QHash<QString, QSet<QByteArray>> m_seen;
    QHash<QString, QSet<QByteArray>> m_unlooked;
    bool m_read = false;
    QDateTime m_stamp; // the file's modification time when last read or written
    qint64 m_size = -1;
};
