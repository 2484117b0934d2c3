#pragma once

#include "platform/exception.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// A read or write of the settings store that did not work: a missing value, a value
// of another type, a key that is not open, a file that could not be written.
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

enum class TRootKey { HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT };
enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger };

// The settings store both programs share: keys by path under a root, typed values
// (32-bit integers, strings, expandable strings; strings are bytes and may hold any
// byte). Kept in one text file per user, "Tarnwick Software/registry" under the XDG
// config folder, mode 0600 in a 0700 folder. Every write is a read-modify-write of
// the whole file under an exclusive lock, written to a temporary file and renamed
// over the old one, so two processes never lose each other's values and a crash
// never leaves half a file. Reads take the file as it is (a rename is atomic).
class TRegistry {
public:
    explicit TRegistry(TRootKey root = TRootKey::HKEY_LOCAL_MACHINE, QString storePath = DefaultStorePath());

    // The store file of this user.
    static QString DefaultStorePath();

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

private:
    struct StoredValueCopy {
        TRegDataType type;
        qint32 number;
        QByteArray text;
    };
    std::optional<StoredValueCopy> Lookup(const QString& name) const;
    void Write(const QString& name, TRegDataType type, qint32 number, QByteArrayView text);
    QString FullPath(const QString& key) const;

    TRootKey m_root;
    QString m_storePath;
    QString m_current; // the open key, relative to the root; empty when none is open
    bool m_open = false;
};
