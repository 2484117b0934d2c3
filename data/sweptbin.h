#pragma once

#include <QByteArray>
#include <QByteArrayView>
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

class TSweptWriter;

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
    // with the reason (disk full, no permission) and leaves nothing behind. A message
    // that arrives in pieces goes through a TSweptWriter instead.
    TSweptItem Keep(TSweptItem item, const QByteArray& bytes);
    // The server deleted these (its QUIT was accepted).
    void ConfirmSwept(const QStringList& files);
    // The kept messages, oldest first; an index that is missing or damaged is rebuilt
    // from the files (their account and UIDL are then unknown).
    QList<TSweptItem> Items();
    // The file of an item, or empty when it is gone.
    QString PathOf(const QString& file) const;
    // Deletes items for good. Returns the files that could not be deleted: they stay
    // in the bin and its index.
    QStringList Remove(const QStringList& files);
    QStringList Empty();
    // Deletes items swept more than days before now, and stale half-written files;
    // returns how many items.
    int Purge(int days, const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Deletes the files in tmp/ untouched for StaleMinutes (a sweep that died while
    // writing left them); returns how many. Empty does it too.
    int ClearStaleTemporaries(const QDateTime& now);
    static constexpr int StaleMinutes = 60;
    // The bytes the bin's files take, half-written ones included.
    qint64 SpaceUsed() const;

private:
    friend class TSweptWriter;
    friend class TSweptBatch;
    void EnsureFolders();
    void WriteIndex(const QList<TSweptItem>& items);
    void AppendIndex(const QList<TSweptItem>& items);
    QList<TSweptItem> Rebuild();

    QString m_folder;
};

class TSweptBatch;

// One message written into the bin piece by piece as it arrives (tmp/ first). Commit
// syncs it and moves it into new/, as Keep does; Finish hands the written file to a
// batch that makes many safe at once. A writer that is discarded or dies uncommitted
// leaves nothing behind. Each failure raises Exception with the reason.
class TSweptWriter {
public:
    TSweptWriter(TSweptBin& bin, TSweptItem item);
    ~TSweptWriter();
    TSweptWriter(const TSweptWriter&) = delete;
    TSweptWriter& operator=(const TSweptWriter&) = delete;

    void Append(QByteArrayView bytes);
    qint64 Size() const { return m_size; }
    TSweptItem Commit();
    // The message is whole: its file goes to the batch, still in tmp/ and not yet
    // safe, and the writer is done.
    void Finish(TSweptBatch& batch);
    void Discard();

private:
    [[noreturn]] void FailWith(int error);

    TSweptBin& m_bin;
    TSweptItem m_item;
    QString m_name;
    QByteArray m_temporary;
    int m_fd = -1;
    qint64 m_size = 0;
    bool m_done = false;
};

// Messages written whole into tmp/ and made safe together: Commit syncs the bytes of
// each, moves them all into new/ and syncs new/ once, so a batch costs about one sync
// instead of one per message. Files not committed when the batch dies, and all files of
// a Commit that fails, are removed.
class TSweptBatch {
public:
    explicit TSweptBatch(TSweptBin& bin) : m_bin(bin) {}
    ~TSweptBatch();
    TSweptBatch(const TSweptBatch&) = delete;
    TSweptBatch& operator=(const TSweptBatch&) = delete;

    // The messages finished since the last Commit, in that order, once their bytes and
    // names are on the disk; each is then recorded (as "may still be on the server").
    // Raises Exception with the reason and leaves none of them behind.
    QList<TSweptItem> Commit();
    // Finished, not yet committed.
    qsizetype Waiting() const { return m_files.size(); }
    // Removes the files not yet committed.
    void Discard();

private:
    friend class TSweptWriter;
    struct File {
        QByteArray temporary; // its path in tmp/
        TSweptItem item;      // file: its name in new/
    };
    [[noreturn]] void FailWith(const QList<QByteArray>& moved, int error);

    TSweptBin& m_bin;
    QList<File> m_files;
    int m_syncFd = -1; // the first file's, still open
};
