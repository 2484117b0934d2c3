#include "judge/senderrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The field with its comments removed, quoted strings kept as written.
QByteArray WithoutComments(const QByteArray& from)
{
    if (!from.contains('('))
        return from; // nothing to remove: shared, not copied
    // Never longer than the field (a comment becomes one blank): written in place.
    QByteArray out(from.size(), Qt::Uninitialized);
    char* to = out.data();
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < from.size(); ++i) {
        const char c = from[i];
        if (depth > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            continue;
        }
        if (quoted) {
            *to++ = c;
            if (c == '\\' && i + 1 < from.size())
                *to++ = from[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '(') {
            depth = 1;
            *to++ = ' ';
        } else {
            if (c == '"')
                quoted = true;
            *to++ = c;
        }
    }
    out.truncate(to - out.constData());
    return out;
}

// Calls visit(index, char) for every character outside quoted strings; a visit that
// returns false ends the walk.
template <typename Visit>
void ForEachOutsideQuotes(QByteArrayView text, Visit visit)
{
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (!visit(i, c))
            return;
    }
}

// The position of the last c outside quoted strings, or -1.
qsizetype LastOutsideQuotes(QByteArrayView text, char c)
{
    qsizetype last = -1;
    ForEachOutsideQuotes(text, [&](qsizetype i, char seen) {
        if (seen == c)
            last = i;
        return true;
    });
    return last;
}

bool IsAtext(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (uchar(c) >= 0x80)
           || QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(c);
}

// Whether a local part is written as a quoted string ("john doe").
bool IsQuotedString(QByteArrayView local)
{
    return local.size() >= 2 && local.startsWith('"') && local.endsWith('"');
}

// A local part as it compares: a quoted string whose content needs no quotes is that
// content ("bad" is bad); one that does keeps minimal quoting.
QByteArray CanonicalLocalPart(QByteArrayView local)
{
    if (!IsQuotedString(local))
        return local.toByteArray();
    QByteArray content;
    for (qsizetype i = 1; i + 1 < local.size(); ++i) {
        if (local[i] == '\\' && i + 2 < local.size())
            ++i;
        content += local[i];
    }
    bool dotAtom = !content.isEmpty() && !content.startsWith('.') && !content.endsWith('.') && !content.contains("..");
    for (const char c : content)
        dotAtom = dotAtom && (c == '.' || IsAtext(c));
    if (dotAtom)
        return content;
    QByteArray quoted = "\"";
    for (const char c : content) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

QByteArray SenderAddressBytes(const QByteArray& from)
{
    const QByteArray field = WithoutComments(from);
    // The last angle-bracketed part outside quoted strings is the address; without
    // one, the first mailbox of a list, its word with an @ outside quotes.
    QByteArrayView spec;
    bool angled = false;
    qsizetype open = -1;
    ForEachOutsideQuotes(field, [&](qsizetype i, char c) {
        if (c == '<') {
            open = i;
        } else if (c == '>' && open >= 0) {
            spec = QByteArrayView(field).sliced(open + 1, i - open - 1);
            angled = true;
            open = -1;
        }
        return true;
    });
    if (angled) {
        // A route ("@a,@b:user@host") ends at its colon.
        if (const qsizetype colon = LastOutsideQuotes(spec, ':'); colon >= 0)
            spec = spec.sliced(colon + 1);
    } else {
        qsizetype start = 0;
        bool found = false;
        auto takeWord = [&](qsizetype end) {
            const QByteArrayView word = QByteArrayView(field).sliced(start, end - start);
            bool at = false;
            ForEachOutsideQuotes(word, [&](qsizetype, char c) { return !(at = c == '@'); });
            if (at) {
                spec = word;
                found = true;
            }
            start = end + 1;
        };
        ForEachOutsideQuotes(field, [&](qsizetype i, char c) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';')
                takeWord(i);
            return !found;
        });
        if (!found)
            takeWord(field.size());
    }
    // Folding white space outside quotes is no part of the address.
    QByteArray address(spec.size(), Qt::Uninitialized); // never longer than spec
    {
        char* to = address.data();
        bool quoted = false;
        for (qsizetype i = 0; i < spec.size(); ++i) {
            const char c = spec[i];
            if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
                continue;
            *to++ = c;
            if (quoted && c == '\\' && i + 1 < spec.size())
                *to++ = spec[++i];
            else if (c == '"')
                quoted = !quoted;
        }
        address.truncate(to - address.constData());
    }
    // The domain follows the last @ outside quotes; an address needs a local part and
    // a domain: "@domain" alone is no one's address.
    const qsizetype at = LastOutsideQuotes(address, '@');
    if (at <= 0 || at == address.size() - 1)
        return {};
    const QByteArrayView domain = QByteArrayView(address).sliced(at + 1);
    if (domain.contains('"'))
        return {};
    const QByteArrayView local = QByteArrayView(address).first(at);
    if (!IsQuotedString(local))
        return address; // already as it compares
    return CanonicalLocalPart(local).append('@').append(domain);
}

QString SenderAddress(const QByteArray& from)
{
    const QByteArray address = SenderAddressBytes(from);
    if (address.isEmpty())
        return {};
    // An international address is UTF-8 (RFC 6532), as the list files are.
    return QString::fromUtf8(address).toLower();
}

namespace {

// An entry's wildcards as they stand after parsing: an unescaped "*" or "?" of the
// file; an escaped one ("\\*") is the character itself, as an address may hold it.
constexpr QChar AnyRun(0xE000);
constexpr QChar AnyOne(0xE001);

bool Glob(QStringView pattern, QStringView text)
{
    qsizetype p = 0, t = 0, star = -1, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == AnyOne || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == AnyRun) {
            star = p++;
            mark = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == AnyRun)
        ++p;
    return p == pattern.size();
}

bool IsSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r';
}

} // namespace

QString TSenderList::EscapeEntry(const QString& address)
{
    QString line;
    for (const QChar c : address) {
        if (c == u'\\' || c == u'*' || c == u'?' || c == u'#' || IsSpace(c))
            line += u'\\';
        line += c;
    }
    return line;
}

void TSenderList::Parse(const QByteArray& text)
{
    m_addresses.clear();
    m_domains.clear();
    m_patterns.clear();
    m_count = 0;
    for (const QByteArray& raw : text.split('\n')) {
        // "\\" makes the next character plain: an address may hold "*", "?", "#" or a
        // space, which otherwise make a pattern, start a comment or end the entry.
        const QString line = QString::fromUtf8(raw);
        QString key, entry;
        bool wildcard = false, broken = false;
        qsizetype end = line.size();
        for (qsizetype i = 0; i < line.size(); ++i) {
            QChar c = line[i];
            if (c == u'\\' && i + 1 < line.size()) {
                c = line[++i];
                key += c.toLower();
                continue;
            }
            if (c == u'#') {
                end = i;
                break;
            }
            if (IsSpace(c)) {
                // Spaces around the entry are nothing; one inside makes no entry.
                qsizetype j = i;
                while (j < line.size() && IsSpace(line[j]))
                    ++j;
                if (j < line.size() && line[j] != u'#' && !key.isEmpty())
                    broken = true;
                continue;
            }
            if (c == u'*' || c == u'?') {
                wildcard = true;
                key += c == u'*' ? AnyRun : AnyOne;
            } else {
                key += c.toLower();
            }
        }
        entry = line.left(end).trimmed();
        if (key.isEmpty() || broken)
            continue;
        ++m_count;
        if (wildcard)
            m_patterns.append({key, entry});
        else if (key.startsWith(u'@') && !entry.startsWith(u'\\'))
            m_domains.insert(key.mid(1), entry);
        else
            m_addresses.insert(key, entry);
    }
}

QString TSenderList::Match(const QString& address) const
{
    if (address.isEmpty()) {
        // A sender without an address ("Spammer <>") is covered by "*" alone.
        for (const auto& [pattern, entry] : m_patterns) {
            if (Glob(pattern, u""))
                return entry;
        }
        return {};
    }
    if (const auto found = m_addresses.constFind(address); found != m_addresses.constEnd())
        return *found;
    // The domain and every domain above it: "@example.org" covers "mx.example.org".
    for (qsizetype at = address.lastIndexOf(u'@') + 1; at > 0 && at < address.size();) {
        if (const auto found = m_domains.constFind(address.mid(at)); found != m_domains.constEnd())
            return *found;
        const qsizetype dot = address.indexOf(u'.', at);
        at = dot < 0 ? -1 : dot + 1;
    }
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
        return info.exists() ? Stamp{info.lastModified(), info.size()} : Stamp{};
    };
    auto reread = [](const QString& path, TSenderList& list) {
        QFile file(path);
        // A list file is text of a few thousand lines; a huge one is read in part.
        list.Parse(file.open(QIODevice::ReadOnly) ? file.read(qint64(16) << 20) : QByteArray());
    };
    const Stamp friends = stampOf(FriendsPath());
    const Stamp blocked = stampOf(BlocklistPath());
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
    if (!verdict.friendOf)
        verdict.blockedBy = m_blocked.Match(address);
    else
        verdict.alsoBlockedBy = m_blocked.Match(address);
    return verdict;
}

bool TSenderRules::Append(const QString& path, TSenderList& list, const QByteArray& from, QString* error)
{
    const QString address = SenderAddress(from);
    if (address.isEmpty()) {
        *error = QStringLiteral("The message's sender has no address.");
        return false;
    }
    Refresh();
    if (!list.Match(address).isEmpty())
        return true; // an entry already covers the sender
    QDir().mkpath(m_folder);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray text = file.readAll();
    // Written so that it matches this one address, whatever characters it holds.
    QByteArray line = TSenderList::EscapeEntry(address).toUtf8() + '\n';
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
    return list.Size();
}
