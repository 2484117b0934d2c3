/*
 * Decides whether a message's sender is a friend or blocked, using two text files of entries.
 * SenderAddress pulls one lower-cased address out of a From field. TSenderList::Parse sorts each
 * entry into exact addresses, domains and glob patterns, and Match tries them in that order.
 * TSenderRules rereads a file when its modification time or size changes, and Judge checks friends
 * before the blocklist. Append and SaveFile write a file and clear m_read, so the next Judge reads
 * both files again.
 */
#include "data/senderrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

QString SenderAddress(const QByteArray& from)
{
    // Walk the field: quoted strings and comments are skipped; the last angle-bracketed
    // part outside them is the address; without one, the first word with an @.
    QByteArray outside; // the text outside quotes and comments
    QByteArray angled;
    bool haveAngled = false;
    // Comment nesting depth: "(a (b) c)" stays skipped until its last parenthesis.
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < from.size(); ++i) {
        const char c = from[i];
        if (quoted) {
            // A backslash skips the next character, so \" inside quotes does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (depth > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth = 1;
        } else if (c == '<') {
            // A '<' without a closing '>' ends the walk; only what was gathered before it counts.
            const qsizetype close = from.indexOf('>', i);
            if (close < 0)
                break;
            angled = from.mid(i + 1, close - i - 1);
            haveAngled = true;
            i = close;
        } else {
            outside += c;
        }
    }
    QByteArray address;
    if (haveAngled) {
        address = angled.trimmed();
        // A route ("@a,@b:user@host") ends at its colon.
        if (const qsizetype colon = address.lastIndexOf(':'); colon >= 0)
            address = address.mid(colon + 1);
    } else {
        // A list of addresses: the first, without the comma that ends it.
        for (const QByteArray& word : outside.replace(',', ' ').replace(';', ' ').simplified().split(' ')) {
            if (word.contains('@')) {
                address = word;
                break;
            }
        }
    }
    address = address.trimmed();
    // A local part, an @ and a domain: "@domain" alone is no one's address.
    const qsizetype at = address.lastIndexOf('@');
    // at <= 0 rejects an address with no @ (-1) or one that starts with it; "user@" fails because
    // its @ comes last.
    if (at <= 0 || at == address.size() - 1 || address.contains(' '))
        return {};
    // An international address is UTF-8 (RFC 6532), as the list files are.
    return QString::fromUtf8(address).toLower();
}

namespace {

// "*" any run of characters, "?" one; both lower case already.
bool Glob(QStringView pattern, QStringView text)
{
    qsizetype p = 0, t = 0, star = -1, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match nothing, so "a*" matches "a".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

void TSenderList::Parse(const QByteArray& text)
{
    m_addresses.clear();
    m_domains.clear();
    m_patterns.clear();
    m_count = 0;
    for (const QByteArray& raw : text.split('\n')) {
        QByteArray line = raw;
        // A '#' starts a comment anywhere on the line, so an entry can never contain '#'.
        if (const qsizetype hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        const QString entry = QString::fromUtf8(line.trimmed());
        // Blank lines and entries with an inner space are dropped and do not count.
        if (entry.isEmpty() || entry.contains(u' '))
            continue;
        const QString key = entry.toLower();
        // The count goes up for each kept line, duplicates included.
        ++m_count;
        // A wildcard wins over the domain form: "@*.org" is a pattern.
        if (key.contains(u'*') || key.contains(u'?'))
            m_patterns.append({key, entry});
        else if (key.startsWith(u'@'))
            m_domains.insert(key.mid(1), entry);
        else
            m_addresses.insert(key, entry);
    }
}

QString TSenderList::Match(const QString& address) const
{
    if (address.isEmpty())
        return {};
    if (const auto found = m_addresses.constFind(address); found != m_addresses.constEnd())
        return *found;
    // The domain and every domain above it: "@example.org" covers "mx.example.org".
    for (qsizetype at = address.indexOf(u'@') + 1; at > 0 && at < address.size();) {
        if (const auto found = m_domains.constFind(address.mid(at)); found != m_domains.constEnd())
            return *found;
        const qsizetype dot = address.indexOf(u'.', at);
        at = dot < 0 ? -1 : dot + 1;
    }
    // Patterns are tried in file order, and the first match returns the entry as it was written.
    for (const auto& [pattern, entry] : m_patterns) {
        if (Glob(pattern, address))
            return entry;
    }
    return {};
}

TSenderRules::TSenderRules(QString folder) : m_folder(std::move(folder)) {}

QString TSenderRules::DefaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Tarnwick Software/Quarrow");
}

QString TSenderRules::FriendsPath() const
{
    return m_folder + QStringLiteral("/friends.txt");
}

QString TSenderRules::BlocklistPath() const
{
    return m_folder + QStringLiteral("/blocklist.txt");
}

void TSenderRules::Refresh()
{
    auto stampOf = [](const QString& path) {
        const QFileInfo info(path);
        // A missing file gets an empty Stamp. If a file that was read is deleted, the stamps
        // differ and it is reread as an empty list.
        return info.exists() ? Stamp{info.lastModified(), info.size()} : Stamp{};
    };
    auto reread = [](const QString& path, TSenderList& list) {
        QFile file(path);
        // A list file is text of a few thousand lines; a huge one is read in part.
        list.Parse(file.open(QIODevice::ReadOnly) ? file.read(qint64(16) << 20) : QByteArray());
    };
    const Stamp friends = stampOf(FriendsPath());
    const Stamp blocked = stampOf(BlocklistPath());
    // An unset m_read, cleared after Append or SaveFile, forces both files to be read again
    // whatever their stamps.
    if (!m_read || !(friends == m_friendsStamp))
        reread(FriendsPath(), m_friends);
    if (!m_read || !(blocked == m_blockedStamp))
        reread(BlocklistPath(), m_blocked);
    m_friendsStamp = friends;
    m_blockedStamp = blocked;
    m_read = true;
}

TSenderRules::Verdict TSenderRules::Judge(const QByteArray& from)
{
    if (!m_read)
        Refresh();
    Verdict verdict;
    const QString address = SenderAddress(from);
    verdict.friendEntry = m_friends.Match(address);
    verdict.friendOf = !verdict.friendEntry.isEmpty();
    // A sender listed in both files counts as a friend and is never blocked.
    if (!verdict.friendOf)
        verdict.blockedBy = m_blocked.Match(address);
    return verdict;
}

bool TSenderRules::Append(const QString& path, TSenderList& list, const QByteArray& from, QString* error)
{
    const QString address = SenderAddress(from);
    if (address.isEmpty()) {
        *error = QStringLiteral("The message's sender has no address.");
        return false;
    }
    // Refreshing first lets the check see the file as it is now. A sender covered by
    // "@example.org" is reported as added without anything being written.
    Refresh();
    if (!list.Match(address).isEmpty())
        return true; // an entry already covers the sender
    QDir().mkpath(m_folder);
    QFile file(path);
    // ReadWrite creates a missing file, and readAll leaves the position at the end, so the write
    // appends.
    if (!file.open(QIODevice::ReadWrite)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray text = file.readAll();
    QByteArray line = address.toUtf8() + '\n';
    // When the last line has no newline, one goes before the address so that the two do not join.
    if (!text.isEmpty() && !text.endsWith('\n'))
        line.prepend('\n');
    if (file.write(line) != line.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    file.close();
    m_read = false; // read again at the next judgement
    return true;
}

bool TSenderRules::AddFriend(const QByteArray& from, QString* error)
{
    return Append(FriendsPath(), m_friends, from, error);
}

bool TSenderRules::AddBlocked(const QByteArray& from, QString* error)
{
    return Append(BlocklistPath(), m_blocked, from, error);
}

QByteArray TSenderRules::FileText(bool blocklist) const
{
    QFile file(blocklist ? BlocklistPath() : FriendsPath());
    return file.open(QIODevice::ReadOnly) ? file.read(qint64(16) << 20) : QByteArray();
}

bool TSenderRules::SaveFile(bool blocklist, const QByteArray& text, QString* error)
{
    QDir().mkpath(m_folder);
    QSaveFile file(blocklist ? BlocklistPath() : FriendsPath());
    QByteArray content = text;
    // The saved file always ends with a newline, so a later Append starts on a line of its own.
    if (!content.isEmpty() && !content.endsWith('\n'))
        content += '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    m_read = false;
    return true;
}

qsizetype TSenderRules::EntriesIn(const QByteArray& text)
{
    TSenderList list;
    list.Parse(text);
    // A scratch list is parsed just as the files are, leaving the loaded lists untouched.
    return list.Size();
}
