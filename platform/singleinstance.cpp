/*
 * Takes an exclusive flock on a per-user lock file and keeps its descriptor; any failure leaves
 * m_fd at -1, which AlreadyExists reports.
 */
#include "platform/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TNamedMutex::TNamedMutex(const QString& name)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // LOCK_NB makes the call fail at once when another process holds the lock, rather than wait
    // for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

TNamedMutex::~TNamedMutex()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
