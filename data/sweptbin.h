#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One message in the swept-mail bin.
struct TSweptItem {
    QString file;        // its name in the bin's new/ or cur/
    QString account;     // the account's name
    QDateTime sweptAt;   // UTC
    QByteArray uidl;     // the server's unique id, where it has UIDL
    QString from;        // sender and subject as the list showed them
    QString subject;
    qint64 size = 0;     // the message's size on the server
    bool headerOnly = false;  // too large: only its header block was kept
    bool maybeOnServer = true; // kept, but the server has not confirmed the deletion
};

// The swept-mail bin: a maildir ("Swept": cur/, new/, tmp/) with one file per message
// holding exactly the bytes the server sent (dot-unstuffed, CR LF line ends), so that
// any mail program can read it, and an index beside the files ("index.jsonl": account,
// time, UIDL, sender, subject, size, state) that is rebuilt from the files when it is
// missing. Files and folders are the user's own (0600, 0700).
class TSweptBin {
public:
    explicit TSweptBin(QString folder = DefaultFolder());
    // "Swept" beside the accounts file, in the program's data folder.
    static QString DefaultFolder();
    QString Folder() const { return m_folder; }

    // Writes the message into tmp/, flushes it to the disk and renames it into new/;
    // only then is it recorded (as "may still be on the server"). Raises Exception
    // with the reason (disk full, no permission) and leaves nothing behind.
    TSweptItem Keep(TSweptItem item, const QByteArray& bytes);
    // The server deleted these (its QUIT was accepted).
    void ConfirmSwept(const QStringList& files);
    // The kept messages, oldest first; an index that is missing or damaged is rebuilt
    // from the files (their account and UIDL are then unknown).
    QList<TSweptItem> Items();
    // The file of an item, or empty when it is gone.
    QString PathOf(const QString& file) const;
    // Deletes items for good.
    void Remove(const QStringList& files);
    void Empty();
    // Deletes items swept more than days before now; returns how many.
    int Purge(int days, const QDateTime& now = QDateTime::currentDateTimeUtc());
    // The bytes the bin's files take.
    qint64 SpaceUsed() const;

private:
    void EnsureFolders();
    void WriteIndex(const QList<TSweptItem>& items);
    void AppendIndex(const TSweptItem& item);
    QList<TSweptItem> Rebuild();

    QString m_folder;
};
