#include "platform/registry.h"

#include "platform/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>

#include <cerrno>
#include <cstring>
#include <optional>

// The store file, one key per section, one value per line:
//
//   [HKEY_LOCAL_MACHINE\Software\Tarnwick Software\Quarrow]
//   "BreakRC"=dword:00000001
//   "AttachFolder"="/home/ann/mail"
//   "Pass"="\x8f\x00\x12abc"
//   "Command"=expand:"%HOME%\\bin"
//
// Strings are quoted; '"' and '\' are escaped with a backslash and every byte below
// 0x20 or above 0x7e is written as \xHH, so the file is plain ASCII and every byte,
// NUL included, comes back. Key paths and value names match without regard to case.

namespace {

using StoredValue = TRegistry::StoredValue;

const char kFileHeader[] = "# Settings of Quarrow and Quarrow Tidewatch. Written by the programs; keep the format.\n";

QByteArray Quote(QByteArrayView bytes)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b > 0x7e) {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Reads a quoted text at the start of `in`; returns the bytes and moves past it.
std::optional<QByteArray> Unquote(QByteArrayView& in)
{
    if (in.isEmpty() || in.front() != '"')
        return std::nullopt;
    QByteArray out;
    qsizetype i = 1;
    for (; i < in.size() && in[i] != '"'; ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size())
            return std::nullopt;
        if (in[i] == 'x') {
            if (i + 2 >= in.size())
                return std::nullopt;
            bool ok = false;
            const int b = in.sliced(i + 1, 2).toByteArray().toInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += char(b);
            i += 2;
        } else {
            out += in[i];
        }
    }
    if (i == in.size())
        return std::nullopt;
    in = in.sliced(i + 1);
    return out;
}

// One value line of a section; nothing for a line that cannot be read.
std::optional<StoredValue> ParseValue(QByteArrayView line)
{
        QByteArrayView rest = line;
        const auto name = Unquote(rest);
        if (!name || !rest.startsWith('='))
            return std::nullopt;
        rest = rest.sliced(1);
        StoredValue value;
        value.name = QString::fromUtf8(*name);
        if (rest.startsWith("dword:")) {
            bool ok = false;
            const uint number = rest.sliced(6).toByteArray().toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            value.type = TRegDataType::rdInteger;
            value.number = qint32(number);
        } else {
            value.type = TRegDataType::rdString;
            if (rest.startsWith("expand:")) {
                value.type = TRegDataType::rdExpandString;
                rest = rest.sliced(7);
            }
            const auto text = Unquote(rest);
            if (!text)
                return std::nullopt;
            value.text = *text;
        }
        return value;
}

QByteArrayView TrimmedLine(QByteArrayView line)
{
    return line.trimmed();
}

bool IsSectionLine(QByteArrayView line)
{
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// Walks the file's lines: calls onSection(path, offset of the line) for each section
// line and onValue(line) for each other line, with the path of its section.
template <typename OnSection, typename OnLine>
void WalkLines(QByteArrayView file, OnSection&& onSection, OnLine&& onLine)
{
    qsizetype at = 0;
    while (at < file.size()) {
        qsizetype end = file.indexOf('\n', at);
        if (end < 0)
            end = file.size();
        const QByteArrayView line = TrimmedLine(file.sliced(at, end - at));
        if (!line.isEmpty() && line.front() != '#') {
            if (IsSectionLine(line))
                onSection(QString::fromUtf8(line.sliced(1, line.size() - 2)), at);
            else
                onLine(line);
        }
        at = end + 1;
    }
}

// Where one key's section lies in the file: from its section line to the next one.
struct SectionSpan {
    qsizetype begin = -1, end = -1;
    std::vector<StoredValue> values;
};

// Lines that cannot be read are passed over: the rest of the store stays usable.
// When the key has two sections, the first counts.
SectionSpan FindSection(QByteArrayView file, const QString& path, QSet<QString>* keys = nullptr)
{
    SectionSpan span;
    bool inside = false;
    WalkLines(
        file,
        [&](const QString& name, qsizetype offset) {
            if (keys)
                keys->insert(name.toLower());
            if (inside) {
                span.end = offset;
                inside = false;
            }
            if (span.begin < 0 && name.compare(path, Qt::CaseInsensitive) == 0) {
                span.begin = offset;
                inside = true;
            }
        },
        [&](QByteArrayView line) {
            if (!inside)
                return;
            if (auto value = ParseValue(line))
                span.values.push_back(std::move(*value));
        });
    if (inside)
        span.end = file.size();
    return span;
}

QByteArray FormatSection(const QString& path, const std::vector<StoredValue>& values)
{
    QByteArray out = "[" + path.toUtf8() + "]\n";
    for (const StoredValue& v : values) {
        out += Quote(v.name.toUtf8()) + '=';
        switch (v.type) {
        case TRegDataType::rdInteger:
            out += "dword:" + QByteArray::number(quint32(v.number), 16).rightJustified(8, '0');
            break;
        case TRegDataType::rdExpandString:
            out += "expand:" + Quote(v.text);
            break;
        default:
            out += Quote(v.text);
            break;
        }
        out += '\n';
    }
    return out;
}

// Our file is text: no control bytes but tab, CR and LF, and, unless blank, at least
// one section line. Anything else was written by something else.
bool IsForeign(QByteArrayView file)
{
    bool blank = true;
    for (const char c : file) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7f)
            return true;
        if (b > 0x20)
            blank = false;
    }
    if (blank)
        return false;
    bool section = false;
    WalkLines(
        file, [&](const QString&, qsizetype) { section = true; }, [](QByteArrayView) {});
    return !section;
}

enum class ReadResult { Missing, Read, Unreadable };

// A file changed less than this long ago may change again within the same tick of
// the file system's clock (a few milliseconds), unseen by its identity: such a file
// is read again at each look-up.
constexpr qint64 kSettledMilliseconds = 100;

// Reads the whole file at path (through a link), with its identity.
ReadResult ReadFile(const QString& path, QByteArray& bytes, QString* reason, struct stat* identity)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        return ReadResult::Unreadable;
    }
    auto fail = [&](int error) {
        ::close(fd);
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(error));
        return ReadResult::Unreadable;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(errno);
    if (!S_ISREG(info.st_mode))
        return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(bytes.size() + 65536); // the file grew meanwhile
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        done += n;
    }
    bytes.resize(done);
    ::close(fd);
    if (identity)
        *identity = info;
    return ReadResult::Read;
}

// An exclusive lock on "<store>.lock", held for one read-modify-write and released by
// the system if the process dies.
class StoreLock {
public:
    explicit StoreLock(const QString& storePath)
    {
        m_fd = ::open(QFile::encodeName(storePath + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                      0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StoreLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

const char* RootName(TRootKey root)
{
    return root == TRootKey::HKEY_CLASSES_ROOT ? "HKEY_CLASSES_ROOT" : "HKEY_LOCAL_MACHINE";
}

// The file a write replaces: the store itself, or the file its symbolic link (or
// chain of links) points at, so settings kept elsewhere stay linked.
QString WriteTarget(const QString& storePath)
{
    QString path = storePath;
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        path = info.symLinkTarget();
    }
    return path;
}

QString NormalKey(QString key)
{
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (key.startsWith(QLatin1Char('\\')))
        key.remove(0, 1);
    while (key.endsWith(QLatin1Char('\\')))
        key.chop(1);
    return key;
}

} // namespace

TRegistry::FileIdentity TRegistry::IdentityOf(const struct stat& info)
{
    return {quint64(info.st_dev),         quint64(info.st_ino),          quint64(info.st_size),
            qint64(info.st_mtim.tv_sec),  qint64(info.st_mtim.tv_nsec),  qint64(info.st_ctim.tv_sec),
            qint64(info.st_ctim.tv_nsec)};
}

TRegistry::TRegistry(TRootKey root, QString storePath) : m_root(root), m_storePath(std::move(storePath))
{
}

QString TRegistry::DefaultStorePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Tarnwick Software/registry");
}

QString TRegistry::FullPath(const QString& key) const
{
    const QString normal = NormalKey(key);
    return QLatin1String(RootName(m_root)) + (normal.isEmpty() ? QString() : QStringLiteral("\\") + normal);
}

TStoreState TRegistry::CheckStore(QString* reason) const
{
    QByteArray bytes;
    ++m_fileReads;
    switch (ReadFile(m_storePath, bytes, reason, nullptr)) {
    case ReadResult::Missing:
        return TStoreState::Missing;
    case ReadResult::Unreadable:
        return TStoreState::Unreadable;
    case ReadResult::Read:
        break;
    }
    if (IsForeign(bytes)) {
        if (reason)
            *reason = QStringLiteral("the file is not a settings file of this program");
        return TStoreState::Foreign;
    }
    return TStoreState::Ours;
}

QString TRegistry::SetStoreAside()
{
    StoreLock lock(m_storePath);
    QString error;
    const QString aside = platform::MoveAside(m_storePath, &error);
    if (aside.isEmpty())
        throw ERegistryException("Cannot rename the settings store " + QFile::encodeName(m_storePath) + ": "
                                 + error.toLocal8Bit());
    m_cache = {};
    return aside;
}

// The values of one key as stored now; nullptr when the key does not exist (or the
// store cannot be read). The file is read again only when it changed on disk.
const std::vector<StoredValue>* TRegistry::Section(const QString& path) const
{
    const QString lower = path.toLower();
    struct stat info {};
    FileIdentity now;
    const bool exists = ::stat(QFile::encodeName(m_storePath).constData(), &info) == 0;
    if (exists)
        now = IdentityOf(info);
    if (m_cache.valid && m_cache.settled && m_cache.missing == !exists && m_cache.identity == now) {
        if (!m_cache.keys.contains(lower))
            return nullptr;
        const auto cached = m_cache.sections.constFind(lower);
        if (cached != m_cache.sections.constEnd())
            return &*cached;
    }
    m_cache = {};
    m_cache.valid = true;
    m_cache.settled = true;
    m_cache.missing = !exists;
    if (!exists)
        return nullptr;
    QByteArray bytes;
    struct stat read {};
    ++m_fileReads;
    if (ReadFile(m_storePath, bytes, nullptr, &read) != ReadResult::Read) {
        m_cache = {};
        return nullptr;
    }
    m_cache.identity = IdentityOf(read);
    const qint64 modified = qint64(read.st_mtim.tv_sec) * 1000 + qint64(read.st_mtim.tv_nsec) / 1000000;
    m_cache.settled = QDateTime::currentMSecsSinceEpoch() - modified > kSettledMilliseconds;
    SectionSpan span = FindSection(bytes, path, &m_cache.keys);
    if (span.begin < 0)
        return nullptr;
    return &*m_cache.sections.insert(lower, std::move(span.values));
}

bool TRegistry::KeyExists(const QString& key) const
{
    return Section(FullPath(key)) != nullptr;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    CloseKey();
    const QString path = FullPath(key);
    if (!KeyExists(key)) {
        if (!canCreate)
            return false;
        try {
            Commit({Change{path, {}, true}}); // removing nothing makes the section
        } catch (const ERegistryException&) {
            return false;
        }
    }
    m_current = NormalKey(key);
    m_open = true;
    return true;
}

void TRegistry::CloseKey()
{
    m_current.clear();
    m_open = false;
}

bool TRegistry::ValueExists(const QString& name) const
{
    return GetDataType(name) != TRegDataType::rdUnknown;
}

const StoredValue* TRegistry::Lookup(const QString& name) const
{
    if (!m_open)
        throw ERegistryException("No key is open");
    const std::vector<StoredValue>* values = Section(FullPath(m_current));
    if (!values)
        return nullptr;
    for (const StoredValue& v : *values) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    }
    return nullptr;
}

TRegDataType TRegistry::GetDataType(const QString& name) const
{
    if (!m_open)
        return TRegDataType::rdUnknown;
    const StoredValue* value = Lookup(name);
    return value ? value->type : TRegDataType::rdUnknown;
}

qint32 TRegistry::ReadInteger(const QString& name) const
{
    const StoredValue* value = Lookup(name);
    if (!value)
        throw ERegistryException("Value '" + name.toUtf8() + "' not found");
    if (value->type != TRegDataType::rdInteger)
        throw ERegistryException("Invalid data type for '" + name.toUtf8() + "'");
    return value->number;
}

QByteArray TRegistry::ReadString(const QString& name) const
{
    const StoredValue* value = Lookup(name);
    if (!value)
        return {};
    if (value->type != TRegDataType::rdString && value->type != TRegDataType::rdExpandString)
        throw ERegistryException("Invalid data type for '" + name.toUtf8() + "'");
    return value->text;
}

void TRegistry::WriteInteger(const QString& name, qint32 value)
{
    Write(name, TRegDataType::rdInteger, value, {});
}

void TRegistry::WriteString(const QString& name, QByteArrayView value)
{
    Write(name, TRegDataType::rdString, 0, value);
}

void TRegistry::WriteExpandString(const QString& name, QByteArrayView value)
{
    Write(name, TRegDataType::rdExpandString, 0, value);
}

void TRegistry::Write(const QString& name, TRegDataType type, qint32 number, QByteArrayView text)
{
    if (!m_open)
        throw ERegistryException("No key is open");
    if (BeforeWrite)
        BeforeWrite(name);
    Change change{FullPath(m_current), StoredValue{name, type, number, text.toByteArray()}};
    if (m_updateDepth > 0)
        m_pending.push_back(std::move(change));
    else
        Commit({std::move(change)});
}

void TRegistry::DeleteValue(const QString& name)
{
    if (!m_open)
        throw ERegistryException("No key is open");
    Change change{FullPath(m_current), StoredValue{name, TRegDataType::rdUnknown, 0, {}}, true};
    if (m_updateDepth > 0)
        m_pending.push_back(std::move(change));
    else
        Commit({std::move(change)});
}

void TRegistry::BeginUpdate()
{
    ++m_updateDepth;
}

void TRegistry::EndUpdate()
{
    if (m_updateDepth == 0 || --m_updateDepth > 0)
        return;
    const std::vector<Change> changes = std::exchange(m_pending, {});
    if (!changes.empty())
        Commit(changes);
}

// One locked read-modify-write: the changed keys' sections are rewritten in place,
// everything else of the file is kept as it is. Raises when the store cannot be
// read (it is never written over then) or written.
void TRegistry::Commit(const std::vector<Change>& changes)
{
    const QString folder = QFileInfo(m_storePath).absolutePath();
    if (!QDir().mkpath(folder))
        throw ERegistryException("Cannot create the settings folder " + QFile::encodeName(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    StoreLock lock(m_storePath);
    if (!lock.Held())
        throw ERegistryException("Cannot lock the settings store " + QFile::encodeName(m_storePath));
    QByteArray file;
    QString reason;
    struct stat before {};
    ++m_fileReads;
    const ReadResult read = ReadFile(m_storePath, file, &reason, &before);
    if (read == ReadResult::Unreadable)
        throw ERegistryException("Cannot read the settings store " + QFile::encodeName(m_storePath) + ": "
                                 + reason.toLocal8Bit());
    if (read == ReadResult::Read && IsForeign(file))
        throw ERegistryException("The settings store " + QFile::encodeName(m_storePath)
                                 + " is not a settings file of this program");
    const bool cacheWasCurrent =
        read == ReadResult::Read && m_cache.valid && !m_cache.missing && m_cache.identity == IdentityOf(before);
    if (file.isEmpty())
        file = kFileHeader;
    QHash<QString, std::vector<StoredValue>> written;
    for (size_t first = 0; first < changes.size();) {
        const QString& path = changes[first].path;
        SectionSpan span = FindSection(file, path);
        std::vector<StoredValue>& values = span.values;
        size_t next = first;
        for (; next < changes.size() && changes[next].path.compare(path, Qt::CaseInsensitive) == 0; ++next) {
            const Change& change = changes[next];
            auto same = [&](const StoredValue& v) { return v.name.compare(change.value.name, Qt::CaseInsensitive) == 0; };
            if (change.remove) {
                std::erase_if(values, same);
                continue;
            }
            const auto found = std::find_if(values.begin(), values.end(), same);
            if (found == values.end())
                values.push_back(change.value);
            else
                *found = {found->name, change.value.type, change.value.number, change.value.text};
        }
        QByteArray section = FormatSection(path, values);
        if (span.begin < 0) {
            // A new key (or one the other program removed meanwhile) goes at the end.
            if (!file.endsWith('\n'))
                file += '\n';
            file += '\n' + section;
        } else {
            if (span.end < file.size())
                section += '\n';
            file.replace(span.begin, span.end - span.begin, section);
        }
        written.insert(path.toLower(), std::move(values));
        first = next;
    }
    // Not QSaveFile: it takes a short write on a full disk for success.
    ++m_fileWrites;
    const QString error = platform::WriteFileAtomically(WriteTarget(m_storePath), file, 0600);
    if (!error.isEmpty())
        throw ERegistryException("Cannot write the settings store " + QFile::encodeName(m_storePath) + ": "
                                 + error.toLocal8Bit());
    // The keys as just written, unless the file had changed since they were read.
    struct stat after {};
    if (!cacheWasCurrent || ::stat(QFile::encodeName(m_storePath).constData(), &after) != 0) {
        m_cache = {};
        return;
    }
    m_cache.identity = IdentityOf(after);
    m_cache.settled = false;
    for (auto it = written.begin(); it != written.end(); ++it) {
        m_cache.keys.insert(it.key());
        m_cache.sections.insert(it.key(), std::move(it.value()));
    }
}
