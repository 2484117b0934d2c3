/*
 * Writes a file through a temporary sibling that is filled, flushed and renamed over the target,
 * so the target holds either the old bytes or all the new ones; it also moves a damaged file aside
 * under a fresh name. PrepareReplacement must run first: it checks the target and records its
 * mode, owner and group, which ApplyReplacement then sets on the temporary's descriptor.
 */
#include "platform/atomicfile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString PrepareReplacement(const QString& path, int mode, TReplacement& replacement)
{
    replacement = TReplacement{};
    replacement.mode = mode_t(mode) & 07777;
    const QByteArray name = QFile::encodeName(path);
    struct stat old {};
    // A missing target is no error: the new file gets the requested mode alone and exists stays
    // false.
    if (::stat(name.constData(), &old) != 0)
        return errno == ENOENT ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(old.st_mode))
        return QStringLiteral("Not a regular file");
    if (::access(name.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // access succeeds for root even where no write bit is set, so such a file is refused here as
    // well.
    if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return QString::fromLocal8Bit(std::strerror(EACCES));
    replacement.exists = true;
    // The new file never gains a bit the old one lacked: requested 0666 over an old 0640 gives
    // 0640.
    replacement.mode &= old.st_mode & 07777;
    replacement.owner = old.st_uid;
    replacement.group = old.st_gid;
    return {};
}

QString ApplyReplacement(int fd, const TReplacement& replacement)
{
    mode_t mode = replacement.mode;
    if (replacement.exists) {
        struct stat now {};
        if (::fstat(fd, &now) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        // Only root may give a file away; anyone may keep their own group.
        if (now.st_uid != replacement.owner || now.st_gid != replacement.group) {
            // When even the group cannot be kept, group and other bits are cleared, so the copy is
            // open to its owner alone.
            if (::fchown(fd, replacement.owner, replacement.group) != 0
                && ::fchown(fd, uid_t(-1), replacement.group) != 0)
                mode &= ~mode_t(077);
        }
    }
    if (::fchmod(fd, mode) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

QString WriteFileAtomically(const QString& path, QByteArrayView bytes, int mode)
{
    TReplacement replacement;
    if (QString refused = PrepareReplacement(path, mode, replacement); !refused.isEmpty())
        return refused;
    // The temporary sits in the target's directory, so the rename stays on one file system.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    };
    if (QString error = ApplyReplacement(fd, replacement); !error.isEmpty()) {
        ::close(fd);
        ::unlink(temporary.constData());
        return error;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // A write that takes no bytes would loop forever, so it counts as a full disk.
        if (n == 0)
            return fail(ENOSPC);
        done += n;
    }
    // The bytes reach the disk before the rename, so after a crash the target names the old file
    // or the complete new one.
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    // On failure the temporary is removed and the old file stays as it was.
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return {};
}

int UserFileMode()
{
    // The mask can only be read by setting it, so it is set to 0 and restored; with 022 the result
    // is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return int(0666 & ~mask);
}

QString MoveAside(const QString& path, QString* error)
{
    QString source = path;
    // Links are followed, at most 40 deep against a loop, so the file itself is renamed and the
    // link keeps its name.
    for (int depth = 0; depth < 40 && QFileInfo(source).isSymLink(); ++depth)
        source = QFileInfo(source).symLinkTarget();
    const QString stem =
        source + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(source);
    // The stem is tried first, then stem~1, stem~2 and on, only while the failure is that the name
    // is taken.
    for (int n = 0; n < 1000; ++n) {
        const QString aside = n == 0 ? stem : stem + QStringLiteral("~%1").arg(n);
        // Never replaces an existing name: renameat2 with RENAME_NOREPLACE, or, where
        // the file system lacks it, a hard link whose old name goes once the new
        // one holds the file.
        const QByteArray to = QFile::encodeName(aside);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EINVAL || errno == ENOSYS) {
            if (::link(from.constData(), to.constData()) == 0) {
                // If the old name cannot go, the new link is removed so the file does not stay
                // under two names.
                if (::unlink(from.constData()) != 0) {
                    const int failure = errno;
                    ::unlink(to.constData());
                    if (error)
                        *error = QString::fromLocal8Bit(std::strerror(failure));
                    return {};
                }
                return aside;
            }
        }
        if (errno != EEXIST)
            break;
    }
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

} // namespace platform
