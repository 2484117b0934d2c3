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

#include <map>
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

struct StoredValue {
    QString name;
    TRegDataType type = TRegDataType::rdUnknown;
    qint32 number = 0;
    QByteArray text;
};

// The whole store in memory, keys and values in file order.
struct Store {
    struct Entry {
        QString path; // with the root's name in front
        std::vector<StoredValue> values;
    };
    std::vector<Entry> keys;

    Entry* Find(const QString& path)
    {
        for (Entry& e : keys) {
            if (e.path.compare(path, Qt::CaseInsensitive) == 0)
                return &e;
        }
        return nullptr;
    }
    const Entry* Find(const QString& path) const { return const_cast<Store*>(this)->Find(path); }
};

StoredValue* FindValue(Store::Entry& key, const QString& name)
{
    for (StoredValue& v : key.values) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    }
    return nullptr;
}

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

// Lines that cannot be read are passed over: the rest of the store stays usable.
Store Parse(const QByteArray& file)
{
    Store store;
    Store::Entry* current = nullptr;
    for (const QByteArray& raw : file.split('\n')) {
        QByteArrayView line = QByteArrayView(raw).trimmed();
        if (line.isEmpty() || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            store.keys.push_back({QString::fromUtf8(line.sliced(1, line.size() - 2)), {}});
            current = &store.keys.back();
            continue;
        }
        if (!current)
            continue;
        QByteArrayView rest = line;
        const auto name = Unquote(rest);
        if (!name || !rest.startsWith('='))
            continue;
        rest = rest.sliced(1);
        StoredValue value;
        value.name = QString::fromUtf8(*name);
        if (rest.startsWith("dword:")) {
            bool ok = false;
            const uint number = rest.sliced(6).toByteArray().toUInt(&ok, 16);
            if (!ok)
                continue;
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
                continue;
            value.text = *text;
        }
        current->values.push_back(std::move(value));
    }
    return store;
}

QByteArray Format(const Store& store)
{
    QByteArray out = "# Settings of Quarrow and Quarrow Tidewatch. Written by the programs; keep the format.\n";
    for (const Store::Entry& key : store.keys) {
        out += "\n[" + key.path.toUtf8() + "]\n";
        for (const StoredValue& v : key.values) {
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
    }
    return out;
}

Store ReadStore(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Parse(file.readAll());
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

// Changes the store under the lock and writes it back. Throws when it cannot.
template <typename Change>
void Modify(const QString& storePath, Change&& change)
{
    const QString folder = QFileInfo(storePath).absolutePath();
    if (!QDir().mkpath(folder))
        throw ERegistryException("Cannot create the settings folder " + QFile::encodeName(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    StoreLock lock(storePath);
    if (!lock.Held())
        throw ERegistryException("Cannot lock the settings store " + QFile::encodeName(storePath));
    Store store = ReadStore(storePath);
    change(store);
    // Not QSaveFile: it takes a short write on a full disk for success.
    const QString error = platform::WriteFileAtomically(storePath, Format(store), 0600);
    if (!error.isEmpty())
        throw ERegistryException("Cannot write the settings store " + QFile::encodeName(storePath) + ": "
                                 + error.toLocal8Bit());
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

bool TRegistry::KeyExists(const QString& key) const
{
    return ReadStore(m_storePath).Find(FullPath(key)) != nullptr;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    CloseKey();
    const QString path = FullPath(key);
    if (!KeyExists(key)) {
        if (!canCreate)
            return false;
        try {
            Modify(m_storePath, [&](Store& store) {
                if (!store.Find(path))
                    store.keys.push_back({path, {}});
            });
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

std::optional<TRegistry::StoredValueCopy> TRegistry::Lookup(const QString& name) const
{
    if (!m_open)
        throw ERegistryException("No key is open");
    Store store = ReadStore(m_storePath);
    Store::Entry* key = store.Find(FullPath(m_current));
    const StoredValue* value = key ? FindValue(*key, name) : nullptr;
    if (!value)
        return std::nullopt;
    return StoredValueCopy{value->type, value->number, value->text};
}

TRegDataType TRegistry::GetDataType(const QString& name) const
{
    if (!m_open)
        return TRegDataType::rdUnknown;
    const auto value = Lookup(name);
    return value ? value->type : TRegDataType::rdUnknown;
}

qint32 TRegistry::ReadInteger(const QString& name) const
{
    const auto value = Lookup(name);
    if (!value)
        throw ERegistryException("Value '" + name.toUtf8() + "' not found");
    if (value->type != TRegDataType::rdInteger)
        throw ERegistryException("Invalid data type for '" + name.toUtf8() + "'");
    return value->number;
}

QByteArray TRegistry::ReadString(const QString& name) const
{
    const auto value = Lookup(name);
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
    const QString path = FullPath(m_current);
    Modify(m_storePath, [&](Store& store) {
        Store::Entry* key = store.Find(path);
        if (!key) {
            // Removed by the other program meanwhile: the write brings it back.
            store.keys.push_back({path, {}});
            key = &store.keys.back();
        }
        StoredValue* value = FindValue(*key, name);
        if (!value) {
            key->values.push_back(StoredValue{name, type, number, {}});
            value = &key->values.back();
        }
        *value = {value->name, type, number, text.toByteArray()};
    });
}

void TRegistry::DeleteValue(const QString& name)
{
    if (!m_open)
        throw ERegistryException("No key is open");
    const QString path = FullPath(m_current);
    Modify(m_storePath, [&](Store& store) {
        if (Store::Entry* key = store.Find(path)) {
            std::erase_if(key->values,
                          [&](const StoredValue& v) { return v.name.compare(name, Qt::CaseInsensitive) == 0; });
        }
    });
}
