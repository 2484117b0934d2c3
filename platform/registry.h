#pragma once

#include "platform/exception.h"

#include <QByteArray>
#include <QString>

#include <QHash>
#include <sys/stat.h>
#include <QSet>

#include <functional>
#include <vector>

// A read or write of the settings store that did not work: a missing value, a value
// of another type, a key that is not open, a file that could not be written.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum class TRootKey { HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT };
enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger };

// What is found at the store's path: nothing, our file, a file that cannot be read
// (permissions, an I/O error, a folder), or a file that is not in our format.
enum class TStoreState { Missing, Ours, Unreadable, Foreign };

// The settings store both programs share: keys by path under a root, typed values
// (32-bit integers, strings, expandable strings; strings are bytes and may hold any
// byte). Kept in one text file per user, "Tarnwick Software/registry" under the XDG
// config folder, mode 0600 in a 0700 folder. Every write is a read-modify-write of
// the whole file under an exclusive lock, written to a temporary file and renamed
// over the old one, so two processes never lose each other's values and a crash
// never leaves half a file; writes between BeginUpdate and EndUpdate are one such
// write. Only the open key's section is parsed and rewritten; the rest of the file
// is kept byte for byte. Reads are served from the key as last read and read the
// file again only when it changed on disk (its identity, size or time). A store
// that is a symbolic link is written through: its target is replaced. A store that
// exists but cannot be read, or is not in this format, is never written over.
class TRegistry {
public:
    explicit TRegistry(TRootKey root = TRootKey::HKEY_LOCAL_MACHINE, QString storePath = DefaultStorePath());

    // The store file of this user.
    static QString DefaultStorePath();
    const QString& StorePath() const { return m_storePath; }

    // What the store's path holds; reason says why it cannot be used.
    TStoreState CheckStore(QString* reason = nullptr) const;
    // Renames a store that is not in this format to "<name>.damaged-<date and time>"
    // beside it, so a fresh one can start. Returns the new path; raises when it cannot.
    QString SetStoreAside();

    // Writes from BeginUpdate to EndUpdate go to the file as one write at EndUpdate,
    // which raises when the store cannot be written (then none of them is written).
    void BeginUpdate();
    void EndUpdate();

    // How often this object read and wrote the file (for tests and benchmarks).
    int FileReads() const { return m_fileReads; }
    int FileWrites() const { return m_fileWrites; }

    // Opens a key; with canCreate a missing key is created (a write). False when the
    // key does not exist (and may not be created) or cannot be created.
    bool OpenKey(const QString& key, bool canCreate);
    void CloseKey();
    bool KeyExists(const QString& key) const;

    bool ValueExists(const QString& name) const;
    TRegDataType GetDataType(const QString& name) const;

    // A missing value or one of another type raises ERegistryException.
    qint32 ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const { return ReadInteger(name) != 0; }
    // A missing value reads as empty; a value that is not a string raises. An
    // expandable string comes back as stored, without expansion.
    QByteArray ReadString(const QString& name) const;

    // Each raises ERegistryException when the store cannot be written.
    void WriteInteger(const QString& name, qint32 value);
    void WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }
    void WriteString(const QString& name, QByteArrayView value);
    void WriteExpandString(const QString& name, QByteArrayView value);
    void DeleteValue(const QString& name);

    // Called with the value name before each write; tests use it to see the order of
    // writes and to make one fail.
    std::function<void(const QString& name)> BeforeWrite;

    struct StoredValue {
        QString name;
        TRegDataType type = TRegDataType::rdUnknown;
        qint32 number = 0;
        QByteArray text;
    };
    // One change of a batch: a value written, or removed when remove is set.
    struct Change {
        QString path; // the key's full path
        StoredValue value;
        bool remove = false;
    };

private:
    struct FileIdentity {
        quint64 device = 0, inode = 0, size = 0;
        qint64 modified = 0, modifiedNs = 0, changed = 0, changedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static FileIdentity IdentityOf(const struct ::stat& info);
    // The keys as last read: every key's name, and the values of the keys looked at.
    struct Cache {
        bool valid = false;
        bool settled = false; // changed long enough ago to trust its identity
        bool missing = false;
        FileIdentity identity;
        QSet<QString> keys;                                // lower-case full paths
        QHash<QString, std::vector<StoredValue>> sections; // by lower-case full path
    };

    const std::vector<StoredValue>* Section(const QString& path) const;
    const StoredValue* Lookup(const QString& name) const;
    void Write(const QString& name, TRegDataType type, qint32 number, QByteArrayView text);
    void Commit(const std::vector<Change>& changes);
    QString FullPath(const QString& key) const;

    TRootKey m_root;
    QString m_storePath;
    QString m_current; // the open key, relative to the root; empty when none is open
    bool m_open = false;
    int m_updateDepth = 0;
    std::vector<Change> m_pending;
    mutable Cache m_cache;
    mutable int m_fileReads = 0;
    int m_fileWrites = 0;
};
