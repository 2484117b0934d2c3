#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QLockFile;

// An account is used by one program at a time (the sweeper's window or qrsweep), so
// that no two sweeps of one mailbox run at once: a lock file per account in "Locks"
// beside the accounts file, named by a digest of the account's name. A lock whose
// program has ended counts as free.
class TAccountLock {
public:
    explicit TAccountLock(QString accountsPath);
    ~TAccountLock();
    TAccountLock(const TAccountLock&) = delete;
    TAccountLock& operator=(const TAccountLock&) = delete;

    // Takes the account's lock (a lock of another account held before is let go).
    // False when another program holds it; holder then says who ("qrsweep, process
    // 4711"), or why the lock could not be taken.
    bool Take(const QByteArray& account, QString* holder);
    void Release();
    QByteArray Account() const { return m_account; }

private:
    QString m_folder;
    QByteArray m_account;
    std::unique_ptr<QLockFile> m_file;
};
