/*
 * Turns a message's header block, and optionally its first body lines, into the short prefixed
 * tokens the learned filter scores. Fields splits and unfolds the block; SpamTokens walks those
 * fields and adds each token through one TTokenSet, which keeps only the first occurrence of a
 * token and stops taking any at 600. The helpers (AddWords, AddDomain, Shape, Agreement, ParseDate
 * with Lapse, AddReceived) build the token texts. HeaderBlockOf, FirstBodyLines and
 * SummaryBodyLines cut a whole message or a TOP summary into the pieces SpamTokens takes. Because
 * the cap keeps the earliest tokens, the order of the steps in SpamTokens decides which tokens
 * survive on a very large block: field names and Received tokens come first, body words last.
 */
#include "data/spamtokens.h"

#include "data/screentext.h"
#include "data/senderrules.h"
#include "data/spamfilter.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>
#include <cstring>

namespace {

// The block is cut here before Fields sees it, so a field crossing the limit keeps only its first
// part.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024; // beyond this a header block is not read
// The same cap as TSpamTokenList::MaxTokens; TTokenSet's table is sized from it.
constexpr int kMaxTokens = 600;
// Counted in UTF-16 units of the QString; anything longer becomes the single token "long".
constexpr int kMaxWordLength = 30;
// Only the first six Received fields are parsed for hosts and networks, but every one is counted
// for the "nrcv:" token.
constexpr int kReceivedLinesRead = 6;

struct Field {
    QByteArray name; // lower case
    QByteArray value;
};

// The fields of a header block, unfolded, in order.
QList<Field> Fields(QByteArrayView block)
{
    // Lines end in LF or CRLF; the first empty line ends the block. For "Subject: Hi\r\n there"
    // the result is one field, name "subject", value "Hi there".
    QList<Field> fields;
    qsizetype at = 0;
    while (at < block.size()) {
        qsizetype end = block.indexOf('\n', at);
        if (end < 0)
            end = block.size();
        QByteArrayView line = block.sliced(at, end - at);
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // the end of the header block
        // A continuation line before any field has nothing to join, so it goes on to the colon
        // test and is usually dropped there.
        if ((line.front() == ' ' || line.front() == '\t') && !fields.isEmpty()) {
            fields.last().value += ' ';
            fields.last().value += line.trimmed().toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Covers a line without a colon (-1), one that starts with a colon (0), and a name longer
        // than 60 bytes; such lines are skipped, not treated as the block's end.
        if (colon <= 0 || colon > 60)
            continue;
        fields.append({line.first(colon).trimmed().toByteArray().toLower(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return fields;
}

// Collects a message's tokens in order, each once, judged by its 64-bit SpamTokenHash: two texts
// with the same hash count as one.
class TTokenSet {
public:
    TTokenSet()
    {
        // Zero marks a free slot, so the table must start all zero.
        m_seen.fill(0);
        m_list.reserve(128);
    }
    void Add(const QByteArray& token)
    {
        // Insert is only reached below the cap, so at most 600 hashes enter the 1201 slots; the
        // table stays under half full and every probe finds a free slot.
        if (m_list.size() < kMaxTokens && Insert(SpamTokenHash(token)))
            m_list.append(token);
    }
    // A token of two parts, made only when it is new.
    void Add(const char* prefix, QByteArrayView text)
    {
        const QByteArrayView first(prefix);
        // Hashing the prefix and then the text gives the hash of the joined token, so the byte
        // array is built only when the token is new, and a two-part token matches the same text
        // added whole.
        if (m_list.size() >= kMaxTokens || !Insert(SpamTokenHash(text, SpamTokenHash(first))))
            return;
        QByteArray token(first.size() + text.size(), Qt::Uninitialized);
        std::memcpy(token.data(), first.data(), size_t(first.size()));
        if (!text.isEmpty()) // an empty view may hold no pointer at all
            std::memcpy(token.data() + first.size(), text.data(), size_t(text.size()));
        m_list.append(token);
    }
    // Moves the list out; meant to be called once, when every token is in.
    QList<QByteArray> Take() { return std::move(m_list); }

private:
    // Open addressing over the hashes (0 marks a free slot, so every hash is made odd);
    // false when it was there.
    bool Insert(quint64 hash)
    {
        hash |= 1;
        // Linear probing from hash modulo 1201, wrapping at the end of the table.
        for (size_t slot = hash % m_seen.size();; slot = (slot + 1) % m_seen.size()) {
            if (m_seen[slot] == hash)
                return false;
            if (m_seen[slot] == 0) {
                m_seen[slot] = hash;
                return true;
            }
        }
    }
    std::array<quint64, 2 * kMaxTokens + 1> m_seen; // never more than half full
    QList<QByteArray> m_list;
};

// The words of a text: runs of letters and digits, case folded; a word of capitals is
// marked as shouted; long runs (a script without spaces) and numbers become shapes.
void AddWords(TTokenSet& tokens, const char* prefix, const QString& text)
{
    // Start of the current run of letters and digits, or -1 when no run is open.
    qsizetype start = -1;
    auto flush = [&](qsizetype end) {
        if (start < 0)
            return;
        const QString word = text.mid(start, end - start);
        start = -1;
        bool digits = true, upper = true, letters = false;
        for (const QChar c : word) {
            digits = digits && c.isDigit();
            if (c.isLetter()) {
                letters = true;
                upper = upper && c.isUpper();
            }
        }
        // A number keeps only its length, capped at 8: "12345" gives "#5", a 12-digit number "#8".
        if (digits) {
            tokens.Add(prefix, "#" + QByteArray::number(std::min<qsizetype>(word.size(), 8)));
        } else if (word.size() > kMaxWordLength) {
            tokens.Add(prefix, "long");
        } else {
            tokens.Add(prefix, word.toLower().toUtf8());
            // "FREE" gives "free" and "caps"; "OK" is too short to count as shouted; "ABC1"
            // counts, since digits do not break it.
            if (letters && upper && word.size() >= 3)
                tokens.Add(prefix, "caps");
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isLetterOrNumber()) {
            if (start < 0)
                start = i;
            // A script written without spaces (Chinese, Japanese): each character counts.
            if (c.unicode() >= 0x2E80) {
                flush(i);
                tokens.Add(prefix, QString(c).toUtf8());
            }
        } else {
            flush(i);
            // Of the punctuation, only these four marks become tokens; every other mark just ends
            // a word.
            if (c == u'!' || c == u'$' || c == u'%' || c == u'€')
                tokens.Add(prefix, QString(c).toUtf8());
        }
    }
    flush(text.size());
    // A blank text still leaves a trace: a missing subject gives "s:none".
    if (text.trimmed().isEmpty())
        tokens.Add(prefix, "none");
}

QByteArray DomainOf(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QByteArray() : address.mid(at + 1).toLower().toUtf8();
}

// The domain and its parents down to two labels: a.b.example.com, b.example.com,
// example.com.
void AddDomain(TTokenSet& tokens, const char* prefix, QByteArray domain)
{
    if (domain.isEmpty())
        return;
    // At most four names: "x.a.b.c.example.com" gives itself, a.b.c.example.com, b.c.example.com
    // and c.example.com, never reaching example.com.
    for (int parents = 0; parents < 4; ++parents) {
        tokens.Add(prefix, domain);
        const qsizetype dot = domain.indexOf('.');
        // Stops once only two labels are left, so a top-level domain alone is never added.
        if (dot < 0 || domain.indexOf('.', dot + 1) < 0)
            break;
        domain = domain.mid(dot + 1);
    }
}

// Letters to a, digits to d, runs of one kind once: "<20020101.ABC123@mx.example.com>"
// is "<d.ada@a.a.a>".
QByteArray Shape(QByteArrayView text)
{
    QByteArray shape;
    // Only the first 200 bytes are read; any byte of 0x80 or above becomes '8', other punctuation
    // stands as itself.
    for (const char c : text.first(std::min<qsizetype>(text.size(), 200))) {
        char kind = c;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            kind = 'a';
        else if (c >= '0' && c <= '9')
            kind = 'd';
        else if (static_cast<unsigned char>(c) >= 0x80)
            kind = '8';
        if (shape.isEmpty() || shape.back() != kind)
            shape += kind;
    }
    // The shape is cut to 40 bytes.
    return shape.left(40);
}

// How an address compares with the sender's.
QByteArray Agreement(const QByteArray& field, const QString& sender)
{
    if (field.isEmpty())
        return "none";
    // The caller passes the sender already lower-cased; this side is lower-cased here so the
    // comparison ignores case.
    const QString address = SenderAddress(field).toLower();
    if (address == sender)
        return "same";
    return DomainOf(address) == DomainOf(sender) ? "samedomain" : "other";
}

// An RFC 5322 date ("Tue, 1 Jan 2002 10:00:00 +0100 (CET)") as seconds since 1970 in
// UTC; a zone given by name counts as UTC. nullopt when it is no such date.
std::optional<qint64> ParseDate(QByteArrayView text)
{
    // The twelve months, three letters each; a match only counts at a multiple of 3, so "anf"
    // (across "jan" and "feb") is rejected.
    static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    qsizetype at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ','))
            ++at;
    };
    auto number = [&](int maxDigits) -> int {
        int value = 0, digits = 0;
        while (at < text.size() && digits < maxDigits && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at++] - '0');
            ++digits;
        }
        return digits ? value : -1;
    };
    skipBlanks();
    // A leading non-digit is taken as the day's name ("Tue,") and skipped.
    if (at < text.size() && !(text[at] >= '0' && text[at] <= '9')) {
        while (at < text.size() && text[at] != ' ' && text[at] != ',') // the day's name
            ++at;
        skipBlanks();
    }
    const int day = number(2);
    skipBlanks();
    if (day < 1 || day > 31 || at + 3 > text.size())
        return std::nullopt;
    char name[3];
    for (int i = 0; i < 3; ++i)
        name[i] = char(text[at + i] | 0x20);
    const char* found = std::search(kMonths, kMonths + 36, name, name + 3);
    if (found == kMonths + 36 || (found - kMonths) % 3)
        return std::nullopt;
    const int month = int(found - kMonths) / 3 + 1;
    at += 3;
    skipBlanks();
    int year = number(4);
    if (year < 0)
        return std::nullopt;
    // A two-digit year goes to 2000–2049 below 50, else 1900–1999: "02" gives 2002, "98" gives
    // 1998.
    if (year < 100)
        year += year < 50 ? 2000 : 1900;
    skipBlanks();
    const int hour = number(2);
    if (hour < 0 || at >= text.size() || text[at++] != ':')
        return std::nullopt;
    const int minute = number(2);
    int second = 0;
    if (at < text.size() && text[at] == ':') {
        ++at;
        second = number(2);
    }
    // A second of 60 is let through for a leap second.
    if (minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    skipBlanks();
    int offset = 0;
    // Only a numeric zone moves the time: "+0100" gives 3600, which is subtracted, so 10:00 +0100
    // is 09:00 UTC. A named zone or a missing one counts as UTC.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '-' ? -1 : 1;
        const int zone = number(4);
        if (zone >= 0)
            offset = sign * ((zone / 100) * 3600 + (zone % 100) * 60);
    }
    // Days from 1970 to the date (the civil calendar, March-based years).
    const int y = year - (month <= 2 ? 1 : 0);
    // For 1 Jan 1970: y 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080; 4 × 146097 +
    // 135080 − 719468 gives day 0.
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const qint64 days = qint64(era) * 146097 + dayOfEra - 719468;
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

QByteArray Lapse(qint64 seconds)
{
    // The seconds run from the Date to the arrival: a negative value means the Date lies after the
    // message arrived, as with a clock set ahead.
    if (seconds < -86400)
        return "future-days";
    if (seconds < -600)
        return "future";
    if (seconds < 300)
        return "now";
    // Example: 90 minutes is 5400 seconds, past 3600 but under 21600, so "hours".
    if (seconds < 3600)
        return "hour";
    if (seconds < 6 * 3600)
        return "hours";
    if (seconds < 86400)
        return "day";
    if (seconds < 7 * 86400)
        return "week";
    return "old";
}

bool IsHostCharacter(char c)
{
    // Lower case only: AddReceived lowers its text first.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The networks (a.b.c and a.b of each IPv4 address), the relays' domains (the last two
// labels) and the shapes of their first labels, and the protocol after "with".
void AddReceived(TTokenSet& tokens, const QByteArray& value)
{
    QByteArray text = value.left(1000).toLower();
    // The date after the last ';' is cut off so its numbers are not read as addresses.
    if (const qsizetype date = text.lastIndexOf(';'); date >= 0)
        text.truncate(date);
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (at < size) {
        if (!IsHostCharacter(text[at])) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < size && IsHostCharacter(text[end]))
            ++end;
        const QByteArrayView word = QByteArrayView(text).sliced(at, end - at);
        at = end;
        // A run without a dot is neither an address nor a host name.
        if (!word.contains('.'))
            continue;
        // An address: four numbers.
        int parts[4] = {-1, -1, -1, -1};
        int part = 0;
        bool address = true;
        for (const char c : word) {
            if (c == '.') {
                if (++part > 3)
                    break;
            } else if (c >= '0' && c <= '9') {
                parts[part] = (parts[part] < 0 ? 0 : parts[part] * 10) + (c - '0');
            } else {
                address = false;
                break;
            }
        }
        if (address && part == 3 && parts[3] >= 0 && parts[0] <= 255 && parts[1] <= 255 && parts[2] <= 255) {
            const QByteArray network = QByteArray::number(parts[0]) + '.' + QByteArray::number(parts[1]);
            tokens.Add("ip:", network + '.' + QByteArray::number(parts[2]));
            tokens.Add("ip:", network);
            continue;
        }
        // A host name: labels with a top-level domain of letters.
        const qsizetype lastDot = word.lastIndexOf('.');
        const QByteArrayView top = word.sliced(lastDot + 1);
        // The last label must be two or more letters, which keeps version strings such as "8.9.3"
        // out.
        if (top.size() < 2 || !std::all_of(top.begin(), top.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            continue;
        const qsizetype previousDot = word.first(lastDot).lastIndexOf('.');
        // "mx1.mail.example.com" gives "rh:example.com" and, from its first label, "rs:ad".
        tokens.Add("rh:", word.sliced(previousDot + 1));
        const qsizetype firstDot = word.indexOf('.');
        tokens.Add("rs:", Shape(word.first(firstDot)));
    }
    // Only the first " with " counts, and only its letters, up to 12: "with esmtps id" gives
    // "rw:esmtps".
    if (const qsizetype with = text.indexOf(" with "); with >= 0) {
        qsizetype end = with + 6;
        while (end < size && text[end] >= 'a' && text[end] <= 'z')
            ++end;
        if (end > with + 6)
            tokens.Add("rw:", text.mid(with + 6, std::min<qsizetype>(end - with - 6, 12)));
    }
}

} // namespace

QList<QByteArray> SpamTokens(const QByteArray& headerBlock, const QList<QByteArray>& bodyLines)
{
    TTokenSet tokens;
    const QList<Field> fields = Fields(QByteArrayView(headerBlock).first(std::min(headerBlock.size(), kMaxHeaderBytes)));
    // Returns the first field of that name; for "received" that is the topmost, newest one.
    auto value = [&](const char* name) {
        for (const Field& field : fields) {
            if (field.name == name)
                return field.value;
        }
        return QByteArray();
    };

    // The fields' names and which follows which.
    QByteArray previous = "^";
    int received = 0;
    for (const Field& field : fields) {
        const QByteArray name = field.name.left(40);
        tokens.Add("h:", name);
        // A run of fields with one name, such as several Received lines, gives one pair, not one
        // per field.
        if (name != previous) {
            // At most 40 + 1 + 40 bytes are written, since both names are cut to 40.
            char pair[96];
            const qsizetype size = std::min<qsizetype>(previous.size(), 40);
            std::memcpy(pair, previous.constData(), size_t(size));
            pair[size] = '>';
            std::memcpy(pair + size + 1, name.constData(), size_t(name.size()));
            tokens.Add("o:", QByteArrayView(pair, size + 1 + name.size()));
        }
        previous = name;
        if (name == "received" && received++ < kReceivedLinesRead)
            AddReceived(tokens, field.value);
        // The charset and the B or Q of each encoded word: "=?UTF-8?B?" gives "cs:utf-8:b".
        static const QRegularExpression encoded(QStringLiteral(R"(=\?([^?\s]{1,40})\?([bBqQ])\?)"));
        if (field.value.contains("=?")) {
            for (auto it = encoded.globalMatch(QString::fromLatin1(field.value)); it.hasNext();) {
                const auto match = it.next();
                tokens.Add("cs:", (match.captured(1) + u':' + match.captured(2)).toLower().toLatin1());
            }
        }
        // One "8bit:" token per field holding any raw byte of 0x80 or above, named after the
        // field.
        for (const char c : field.value) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                tokens.Add("8bit:", name);
                break;
            }
        }
    }
    // Capped at 9, so every count from 9 up gives one token.
    tokens.Add("nrcv:", QByteArray::number(std::min(received, 9)));

    AddWords(tokens, "s:", ScreenText(value("subject")));

    // The sender: display name, address, domains; the other addresses against it.
    const QByteArray from = value("from");
    const QString sender = SenderAddress(from).toLower();
    QByteArray name = from;
    if (const qsizetype angle = name.lastIndexOf('<'); angle >= 0)
        name.truncate(angle);
    else if (name.contains('@'))
        name.clear();
    const QString display = ScreenText(name).remove(QLatin1Char('"')).trimmed();
    AddWords(tokens, "n:", display);
    // A display name that itself holds an '@' shows an address in the name.
    if (display.contains(QLatin1Char('@')))
        tokens.Add("n:", "hasat");
    tokens.Add("fa:", sender.isEmpty() ? QByteArray("none") : sender.toUtf8());
    AddDomain(tokens, "fd:", DomainOf(sender));
    // The shape of the local part: "john.smith99" gives "a.ad".
    tokens.Add("fs:", Shape(sender.section(QLatin1Char('@'), 0, 0).toUtf8()));
    tokens.Add("rt:", Agreement(value("reply-to"), sender));
    tokens.Add("rp:", Agreement(value("return-path"), sender));
    const QByteArray to = value("to");
    // The count of '@' stands for the number of recipients, capped at 5.
    tokens.Add("to:", to.isEmpty() ? QByteArray("none") : QByteArray::number(std::min<qsizetype>(to.count('@'), 5)));
    if (!to.isEmpty() && SenderAddress(to).toLower() == sender)
        tokens.Add("to:", "self");
    if (to.toLower().contains("undisclosed"))
        tokens.Add("to:", "undisclosed");

    // The Message-ID: its shape, and whether its domain is the sender's.
    const QByteArray id = value("message-id");
    if (id.isEmpty()) {
        tokens.Add("mid:", "none");
    } else {
        tokens.Add("mid:", Shape(id));
        const QByteArray idDomain = DomainOf(QString::fromLatin1(id).remove(QLatin1Char('>')));
        tokens.Add("midd:", idDomain.isEmpty()              ? QByteArray("none")
                            : idDomain == DomainOf(sender) ? QByteArray("same")
                                                           : QByteArray("other"));
    }

    // The mailer's words (without version numbers).
    QByteArray mailer = value("x-mailer");
    if (mailer.isEmpty())
        mailer = value("user-agent");
    if (!mailer.isEmpty()) {
        // Only the letters of each word stay: "Mozilla/5.0" gives "mozilla"; results under two
        // letters are dropped, the rest cut to 20.
        for (const QByteArray& word : mailer.left(200).toLower().split(' ')) {
            QByteArray letters;
            for (const char c : word)
                letters += (c >= 'a' && c <= 'z') ? c : '\0';
            letters.replace('\0', "");
            if (letters.size() >= 2)
                tokens.Add("m:", letters.left(20));
        }
    }

    // The top part: its type, charset, and the shape of its boundary.
    const QByteArray type = value("content-type").toLower();
    // The media type before any parameter: "text/html; charset=utf-8" gives "ct:text/html".
    tokens.Add("ct:", type.isEmpty() ? QByteArray("none") : type.left(type.indexOf(';') < 0 ? type.size() : type.indexOf(';')).trimmed().left(40));
    static const QRegularExpression parameter(QStringLiteral(R"((charset|boundary)\s*=\s*"?([^";\s]{1,70}))"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (auto it = parameter.globalMatch(QString::fromLatin1(value("content-type"))); it.hasNext();) {
        const auto match = it.next();
        // The charset is kept as written, lower-cased; a boundary only by its shape, since its
        // text differs in every message.
        if (match.captured(1).toLower() == QLatin1String("charset"))
            tokens.Add("ctc:", match.captured(2).toLower().toLatin1());
        else
            tokens.Add("ctb:", Shape(match.captured(2).toLatin1()));
    }
    // Added even when the field is missing, as the bare prefix.
    tokens.Add("cte:", value("content-transfer-encoding").toLower().left(20));

    // The Date: its zone and how far it lies from the newest Received line's time.
    const QByteArray date = value("date");
    const std::optional<qint64> sent = ParseDate(date);
    if (date.isEmpty()) {
        tokens.Add("date:", "none");
    } else if (!sent) {
        tokens.Add("date:", "bad");
    } else {
        QByteArrayView zone(date);
        if (const qsizetype comment = zone.indexOf('('); comment > 0)
            zone = zone.first(comment);
        zone = zone.trimmed();
        // The last word before any comment: "Tue, 1 Jan 2002 10:00:00 +0100 (CET)" gives
        // "dz:+0100", at most 8 bytes.
        tokens.Add("dz:", zone.sliced(zone.lastIndexOf(' ') + 1).first(std::min<qsizetype>(8, zone.size() - zone.lastIndexOf(' ') - 1)));
    }
    // The topmost Received field, whose date after its last ';' is taken as the time of arrival.
    const QByteArray newest = value("received");
    if (sent && newest.contains(';')) {
        if (const std::optional<qint64> arrived = ParseDate(QByteArrayView(newest).sliced(newest.lastIndexOf(';') + 1)))
            tokens.Add("dd:", Lapse(*arrived - *sent));
    }

    for (const char* name : {"x-priority", "x-msmail-priority", "precedence", "importance"}) {
        const QByteArray text = value(name).trimmed().toLower();
        if (!text.isEmpty())
            tokens.Add(QByteArray(name) + ':' + text.left(12));
    }
    if (const QByteArray list = value("list-id"); !list.isEmpty())
        AddDomain(tokens, "l:", list.mid(list.lastIndexOf('<') + 1).replace('>', "").trimmed().toLower().left(60));

    // The body's first lines, where the user asks for them: their words and the hosts
    // of their links.
    for (const QByteArray& line : bodyLines) {
        static const QRegularExpression link(QStringLiteral(R"(https?://([A-Za-z0-9.-]+))"),
                                             QRegularExpression::CaseInsensitiveOption);
        // Each line is cut to 1000 bytes; link hosts go in under "u:" and words under "b:".
        const QString text = ScreenText(line.left(1000));
        for (auto it = link.globalMatch(text); it.hasNext();)
            AddDomain(tokens, "u:", it.next().captured(1).toLower().toLatin1());
        AddWords(tokens, "b:", text);
    }
    return tokens.Take();
}

QByteArray HeaderBlockOf(const QByteArray& message)
{
    // The earlier of the CRLF and the LF blank line wins; the block keeps the blank line itself,
    // so Fields stops there. With neither, the whole message is the block.
    qsizetype end = message.indexOf("\r\n\r\n");
    const qsizetype bare = message.indexOf("\n\n");
    if (end < 0 || (bare >= 0 && bare < end))
        return bare < 0 ? message : message.left(bare + 2);
    return message.left(end + 4);
}

QList<QByteArray> FirstBodyLines(const QByteArray& message, int count)
{
    QList<QByteArray> lines;
    if (count <= 0)
        return lines;
    const QByteArray header = HeaderBlockOf(message);
    qsizetype at = header.size();
    // A message without a blank line has no body lines here, since its header block is all of it;
    // a final '\n' adds no empty line.
    while (lines.size() < count && at < message.size()) {
        qsizetype end = message.indexOf('\n', at);
        if (end < 0)
            end = message.size();
        QByteArray line = message.mid(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << line;
        at = end + 1;
    }
    return lines;
}

QList<QByteArray> SummaryBodyLines(const QByteArray& summary)
{
    // One more line than kept, so the "." closing a 50-line TOP reply can be spotted and dropped.
    QList<QByteArray> lines = FirstBodyLines(summary, 51);
    // A body line "." arrives stuffed as "..", so a bare "." last is the terminator.
    if (!lines.isEmpty() && lines.last() == ".")
        lines.removeLast();
    while (!lines.isEmpty() && lines.last().isEmpty() && lines.size() > 50)
        lines.removeLast();
    for (QByteArray& line : lines) {
        // Dot-stuffing undone: "..x" becomes ".x".
        if (line.startsWith(".."))
            line.remove(0, 1);
    }
    return lines.mid(0, 50);
}
