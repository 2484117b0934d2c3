#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// The address inside a From field (the addr-spec in angle brackets, else the bare
// address), lower case; quoted display names and comments are skipped, so a display
// name that looks like an address is never taken for one. The domain follows the last
// @ outside quotes; a quoted local part that needs no quotes compares unquoted. Read
// from the field's raw bytes: an encoded word cannot bring brackets of its own. Empty when there is none.
QString SenderAddress(const QByteArray& from);
// The same address as its bytes, case as written: what SenderAddress lowers.
QByteArray SenderAddressBytes(const QByteArray& from);

// One list of sender entries, as a text file holds them: one entry a line, an address
// ("name@example.org"), a domain ("@example.org", which covers its subdomains too) or
// a wildcard pattern ("*" any run, "?" one character; "*" alone also covers a sender
// without an address); "#" starts a comment; "\\" makes the next character plain;
// case is ignored.
class TSenderList {
public:
    void Parse(const QByteArray& text);
    // An address as a line that matches exactly that address ("*", "?", "#", "\\"
    // and spaces escaped).
    static QString EscapeEntry(const QString& address);
    // The entry that covers the address as written in the file; empty when none.
    QString Match(const QString& address) const;
    qsizetype Size() const { return m_count; }

private:
    QHash<QString, QString> m_addresses; // lower case -> as written
    QHash<QString, QString> m_domains;   // "example.org" -> "@example.org"
    QList<std::pair<QString, QString>> m_patterns;
    qsizetype m_count = 0;
};

// The friends and the blocklist: "friends.txt" and "blocklist.txt" in the program's
// configuration folder, read again whenever either file changed.
class TSenderRules {
public:
    explicit TSenderRules(QString folder = DefaultFolder());
    static QString DefaultFolder();
    QString FriendsPath() const;
    QString BlocklistPath() const;

    // What the rules say of a sender: a friend (never marked by a rule), blocked (the
    // entry), or nothing.
    struct Verdict {
        bool friendOf = false;
        QString blockedBy; // the blocklist entry, as written
        QString friendEntry;
        QString alsoBlockedBy; // a friend's blocklist entry too: the friend wins
    };
    Verdict Judge(const QByteArray& from);
    // Adds the sender's address as a line of the list (the file made when missing);
    // false with *error when there is no address or the file cannot be written.
    bool AddFriend(const QByteArray& from, QString* error);
    bool AddBlocked(const QByteArray& from, QString* error);
    // A list file's text (empty when there is none), and the whole file written anew
    // (to a temporary file, then renamed); false with *error when it cannot be.
    QByteArray FileText(bool blocklist) const;
    bool SaveFile(bool blocklist, const QByteArray& text, QString* error);
    // The number of entries of a list's text (lines with an entry, comments aside).
    static qsizetype EntriesIn(const QByteArray& text);
    // Reads the files again when they changed since the last read.
    void Refresh();
    // Either list has an entry (as last read).
    bool HasEntries() const { return m_friends.Size() + m_blocked.Size() > 0; }
    bool HasFriends() const { return m_friends.Size() > 0; }

private:
    bool Append(const QString& path, TSenderList& list, const QByteArray& from, QString* error);
    struct Stamp {
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const Stamp&) const = default;
    };
    QString m_folder;
    TSenderList m_friends;
    TSenderList m_blocked;
    Stamp m_friendsStamp, m_blockedStamp;
    bool m_read = false;
};
