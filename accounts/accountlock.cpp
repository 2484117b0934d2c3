/*
 * Holds at most one account lock file per object, in a Locks folder beside the accounts file. Take
 * returns at once for the account already held. Otherwise it lets the old lock go and tries the
 * new file once without waiting. Release, or destruction through the unique_ptr, unlocks.
 */
#include "accounts/accountlock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

TAccountLock::TAccountLock(QString accountsPath)
    : m_folder(QFileInfo(accountsPath).absolutePath() + QStringLiteral("/Locks"))
{
}

TAccountLock::~TAccountLock() = default;

bool TAccountLock::Take(const QByteArray& account, QString* holder)
{
    if (m_file && m_account == account)
        return true;
    Release();
    QDir().mkpath(m_folder);
    // The name is the user's own text: a digest keeps it out of the path.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(account, QCryptographicHash::Sha1).toHex(), 16);
    auto file = std::make_unique<QLockFile>(m_folder + QLatin1Char('/') + name + QStringLiteral(".lock"));
    file->setStaleLockTime(0); // held for as long as its program runs, however long
    if (!file->tryLock(0)) {
        qint64 pid = 0;
        QString host, program;
        // A lock held elsewhere names the program and process id when the lock file records them;
        // any other error means the file or folder could not be written.
        if (file->error() == QLockFile::LockFailedError && file->getLockInfo(&pid, &host, &program))
            *holder = QStringLiteral("%1, process %2")
                          .arg(program.isEmpty() ? QStringLiteral("another program") : program)
                          .arg(pid);
        else if (file->error() == QLockFile::LockFailedError)
            *holder = QStringLiteral("another program");
        else
            *holder = QStringLiteral("the lock file in %1 cannot be written").arg(QDir::toNativeSeparators(m_folder));
        return false;
    }
    m_file = std::move(file);
    m_account = account;
    return true;
}

void TAccountLock::Release()
{
    m_file.reset(); // unlocks
    m_account.clear();
}
