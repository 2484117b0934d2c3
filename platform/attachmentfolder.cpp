/*
 * Writes attachment files inside one folder that is opened once as a descriptor. Each create,
 * rename and read resolves its name relative to that descriptor with exclusive, no-follow flags,
 * so no existing entry, a link included, is written through. A name goes through SafeName, then
 * CreateUnique or RenameUnique picks a free form of it. The returned TOutputFile owns the new
 * descriptor and buffers up to 64 KiB; it must be ended with Finish, which raises EFileError on a
 * failed write or close, while the destructor only closes.
 */
#include "platform/attachmentfolder.h"

#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr qsizetype kMaxName = 200;
// Bound on the numbered forms tried, so a folder already holding all of them ends in an error
// instead of searching on.
constexpr int kMaxNumbered = 100000;
constexpr qsizetype kBufferSize = 1 << 16;

QByteArray Reason()
{
    return QByteArray(std::strerror(errno));
}

} // namespace

TOutputFile::TOutputFile(TOutputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_buffer(std::move(other.m_buffer))
{
}

TOutputFile& TOutputFile::operator=(TOutputFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_buffer = std::move(other.m_buffer);
    }
    return *this;
}

TOutputFile::~TOutputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TOutputFile::Write(QByteArrayView bytes)
{
    // Example: with 60000 bytes buffered, 10000 more flush the 60000 and are then buffered; bytes
    // of 64 KiB or more are written out right after that flush instead of staying in the buffer.
    if (m_buffer.size() + bytes.size() > kBufferSize) {
        Flush();
        if (bytes.size() >= kBufferSize) {
            m_buffer = bytes.toByteArray();
            Flush();
            return;
        }
    }
    m_buffer.append(bytes);
}

void TOutputFile::Flush()
{
    qsizetype done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.constData() + done, size_t(m_buffer.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that wrote nothing is reported as no space left on the device.
            if (n == 0)
                errno = ENOSPC;
            throw EFileError("Cannot write file " + m_path + ": " + Reason());
        }
        done += n;
    }
    m_buffer.resize(0);
}

void TOutputFile::Finish()
{
    if (m_fd < 0)
        return;
    Flush();
    // The descriptor is cleared before close, so a close that throws is not followed by a second
    // close in the destructor, and a repeated Finish does nothing.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        throw EFileError("Cannot write file " + m_path + ": " + Reason());
}

TAttachmentFolder::TAttachmentFolder(const QByteArray& path)
{
    m_path = path;
    if (!m_path.isEmpty() && !m_path.endsWith('/'))
        m_path += '/';
    // O_DIRECTORY makes a path that is not a folder fail here; every later name is resolved in the
    // folder this descriptor holds.
    m_dirFd = ::open(m_path.isEmpty() ? "." : m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        throw EFileError("Cannot open folder " + (m_path.isEmpty() ? QByteArray(".") : m_path) + ": " + Reason());
}

TAttachmentFolder::~TAttachmentFolder()
{
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}

QByteArray TAttachmentFolder::PathOf(const QByteArray& name) const
{
    return m_path + name;
}

QByteArray TAttachmentFolder::SafeName(QByteArrayView raw)
{
    // Both kinds of separator count: a name written on another system is a name too.
    qsizetype start = 0;
    // Example: "..\docs/../x\report.pdf" keeps "report.pdf", since everything up to the last
    // separator of either kind is dropped.
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '/' || raw[i] == '\\')
            start = i + 1;
    }
    QByteArray name;
    for (const char c : raw.sliced(start)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7f)
            name += c;
    }
    name = name.trimmed();
    if (name == "." || name == "..")
        return {};
    if (name.size() > kMaxName) {
        // Keep the extension when there is a short one.
        const qsizetype dot = name.lastIndexOf('.');
        // Example: a 250-byte name ending in ".pdf" has its dot at 246, so extension is 4 and the
        // result is its first 196 bytes plus ".pdf", 200 in all; with a dot at 0 or more than 16
        // bytes from the end, the name is simply cut at 200.
        const qsizetype extension = dot > 0 && name.size() - dot <= 16 ? name.size() - dot : 0;
        name = name.left(kMaxName - extension) + name.right(extension);
    }
    return name;
}

QByteArray TAttachmentFolder::NumberedName(const QByteArray& name, int k)
{
    const QList<QByteArray> fields = name.split('.');
    const QByteArray base = fields.value(0);
    const QByteArray extension = fields.value(1);
    return base + '_' + QByteArray::number(k) + '.' + extension;
}

TOutputFile TAttachmentFolder::CreateUnique(QByteArray& name)
{
    const QByteArray wanted = name;
    // Tries the name itself, then name_1 up to name_100000; O_EXCL with O_NOFOLLOW fails with
    // EEXIST on any existing entry, a link included, which moves on to the next form, while any
    // other error ends the search. Mode 0666 is narrowed by the umask.
    for (int k = 0; k <= kMaxNumbered; ++k) {
        const QByteArray candidate = k == 0 ? wanted : NumberedName(wanted, k);
        const int fd = ::openat(m_dirFd, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            name = candidate;
            return TOutputFile(fd, PathOf(candidate));
        }
        if (errno != EEXIST)
            throw EFileError("Cannot create file " + PathOf(candidate) + ": " + Reason());
    }
    throw EFileError("Cannot create file " + PathOf(wanted) + ": every numbered name is taken");
}

TOutputFile TAttachmentFolder::CreateReplacing(const QByteArray& name)
{
    ::unlinkat(m_dirFd, name.constData(), 0);
    // O_EXCL keeps an entry that reappeared after the removal from being written through; creation
    // fails instead.
    const int fd = ::openat(m_dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EFileError("Cannot create file " + PathOf(name) + ": " + Reason());
    return TOutputFile(fd, PathOf(name));
}

bool TAttachmentFolder::RenameUnique(const QByteArray& from, QByteArray& to)
{
    const QByteArray wanted = to;
    for (int k = 0; k <= kMaxNumbered; ++k) {
        const QByteArray candidate = k == 0 ? wanted : NumberedName(wanted, k);
        // Neither form replaces an existing entry: a rename that refuses to, or (where
        // the file system cannot do that) a hard link and the old name removed after.
        if (::renameat2(m_dirFd, from.constData(), m_dirFd, candidate.constData(), RENAME_NOREPLACE) == 0) {
            to = candidate;
            return true;
        }
        // A taken name moves on to the next form. A rename refused for another reason falls back
        // to linkat, which also fails with EEXIST on a taken name.
        if (errno == EEXIST)
            continue;
        if (::linkat(m_dirFd, from.constData(), m_dirFd, candidate.constData(), 0) == 0) {
            ::unlinkat(m_dirFd, from.constData(), 0);
            to = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

QByteArray TAttachmentFolder::ReadAll(const QByteArray& name) const
{
    const int fd = ::openat(m_dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw EFileError("Cannot open file " + PathOf(name) + ": " + Reason());
    QByteArray content;
    char chunk[65536];
    // Reads until end of file; a read error also ends the loop, and what was read so far is
    // returned.
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(chunk, n);
    }
    ::close(fd);
    return content;
}
