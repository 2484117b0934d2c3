#include "judge/spamtokens.h"

#include "data/headerfields.h"
#include "data/screentext.h"
#include "judge/senderrules.h"
#include "judge/spamfilter.h"
#include "judge/wantedtokens.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024; // beyond this a header block is not read
constexpr int kMaxWordLength = 30;
constexpr int kReceivedLinesRead = 6;

bool IsBlank(char c) // what QByteArray::trimmed() and a pattern's \s take as space
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A byte of text read as Latin-1, lowered as Unicode lowers it (À to à, not ×).
char LatinLower(unsigned char c)
{
    return char((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 32 : c);
}

// A number as text, in a buffer of the caller's.
QByteArrayView Number(qint64 value, char (&buffer)[24])
{
    char* end = buffer + sizeof buffer;
    char* at = end;
    const bool negative = value < 0;
    quint64 rest = negative ? quint64(0) - quint64(value) : quint64(value);
    do {
        *--at = char('0' + rest % 10);
        rest /= 10;
    } while (rest);
    if (negative)
        *--at = '-';
    return QByteArrayView(at, end - at);
}

// Letters to a, digits to d, runs of one kind once: "<20020101.ABC123@mx.example.com>"
// is "<d.ada@a.a.a>"; at most 40 characters, written to a buffer of the caller's.
QByteArrayView Shape(QByteArrayView text, char (&shape)[40])
{
    qsizetype size = 0;
    for (const char c : text.first(std::min<qsizetype>(text.size(), 200))) {
        char kind = c;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            kind = 'a';
        else if (c >= '0' && c <= '9')
            kind = 'd';
        else if (static_cast<unsigned char>(c) >= 0x80)
            kind = '8';
        if (size == 0 || shape[size - 1] != kind) {
            if (size == qsizetype(sizeof shape))
                break;
            shape[size++] = kind;
        }
    }
    return QByteArrayView(shape, size);
}

void AddShape(TSpamTokenList& tokens, const char* prefix, QByteArrayView text)
{
    char shape[40];
    tokens.Add(prefix, Shape(text, shape));
}

// A word of a text (a run of letters and digits): numbers as their length, long runs
// (a script without spaces) as "long", others case folded with a mark for shouting.
void AddWord(TSpamTokenList& tokens, const char* prefix, QByteArrayView word)
{
    bool digits = true, upper = true, letters = false;
    for (const char c : word) {
        digits = digits && c >= '0' && c <= '9';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            letters = true;
            upper = upper && c <= 'Z';
        }
    }
    if (digits) {
        const char shape[2] = {'#', char('0' + std::min<qsizetype>(word.size(), 8))};
        tokens.Add(prefix, QByteArrayView(shape, 2));
    } else if (word.size() > kMaxWordLength) {
        tokens.Add(prefix, "long");
    } else {
        tokens.Add({prefix, word}, true);
        if (letters && upper && word.size() >= 3)
            tokens.Add(prefix, "caps");
    }
}

// The words of plain ASCII text.
void AddPlainWords(TSpamTokenList& tokens, const char* prefix, QByteArrayView text)
{
    auto isWordCharacter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    qsizetype start = -1;
    bool blank = true;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (i < text.size() && isWordCharacter(c)) {
            if (start < 0)
                start = i;
            continue;
        }
        if (start >= 0)
            AddWord(tokens, prefix, text.sliced(start, i - start));
        start = -1;
        if (i < text.size() && (c == '!' || c == '$' || c == '%'))
            tokens.Add(prefix, text.sliced(i, 1));
    }
    for (const char c : text)
        blank = blank && (c == ' ' || c == '\t');
    if (blank)
        tokens.Add(prefix, "none");
}

// The words of any text, decoded: runs of letters and digits, case folded; each
// character of a script written without spaces counts alone.
void AddWords(TSpamTokenList& tokens, const char* prefix, const QString& text)
{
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
        if (digits) {
            tokens.Add(prefix, "#" + QByteArray::number(std::min<qsizetype>(word.size(), 8)));
        } else if (word.size() > kMaxWordLength) {
            tokens.Add(prefix, "long");
        } else {
            tokens.Add(prefix, word.toLower().toUtf8());
            if (letters && upper && word.size() >= 3)
                tokens.Add(prefix, "caps");
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isLetterOrNumber()) {
            if (start < 0)
                start = i;
            if (c.unicode() >= 0x2E80) {
                flush(i);
                tokens.Add(prefix, QString(c).toUtf8());
            }
        } else {
            flush(i);
            if (c == u'!' || c == u'$' || c == u'%' || c == u'€')
                tokens.Add(prefix, QString(c).toUtf8());
        }
    }
    flush(text.size());
    if (text.trimmed().isEmpty())
        tokens.Add(prefix, "none");
}

// The words of a field as it shows (decoded); quotes left out where asked.
void AddFieldWords(TSpamTokenList& tokens, const char* prefix, QByteArrayView value, bool withoutQuotes = false)
{
    if (IsPlainScreenText(value)) {
        if (!withoutQuotes || !value.contains('"'))
            return AddPlainWords(tokens, prefix, value.trimmed());
        std::string text;
        for (const char c : value) {
            if (c != '"')
                text += c;
        }
        return AddPlainWords(tokens, prefix, QByteArrayView(text).trimmed());
    }
    QString text = ScreenText(value);
    if (withoutQuotes)
        text = text.remove(QLatin1Char('"')).trimmed();
    AddWords(tokens, prefix, text);
}

QByteArray DomainOf(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QByteArray() : address.mid(at + 1).toLower().toUtf8();
}

// The domain and its parents down to two labels: a.b.example.com, b.example.com,
// example.com.
void AddDomain(TSpamTokenList& tokens, const char* prefix, QByteArrayView domain)
{
    if (domain.isEmpty())
        return;
    for (int parents = 0; parents < 4; ++parents) {
        tokens.Add(prefix, domain);
        const qsizetype dot = domain.indexOf('.');
        if (dot < 0 || domain.sliced(dot + 1).indexOf('.') < 0)
            break;
        domain = domain.sliced(dot + 1);
    }
}

// An address of a field as the tokens compare it: lowered, in UTF-8.
QByteArray TokenAddress(QByteArrayView field)
{
    QByteArray address = SenderAddressBytes(QByteArray::fromRawData(field.data(), field.size()));
    if (!IsAsciiText(address))
        return QString::fromUtf8(address).toLower().toUtf8();
    for (char& c : address)
        c = AsciiLower(c);
    return address;
}

// The domain of a lowered address.
QByteArrayView TokenDomain(const QByteArray& address)
{
    const qsizetype at = address.lastIndexOf('@');
    return at < 0 ? QByteArrayView() : QByteArrayView(address).sliced(at + 1);
}

// How an address compares with the sender's.
const char* Agreement(QByteArrayView field, const QByteArray& address, const QByteArray& sender, QByteArrayView senderDomain)
{
    if (field.isEmpty())
        return "none";
    if (address == sender)
        return "same";
    return TokenDomain(address) == senderDomain ? "samedomain" : "other";
}

const char* Lapse(qint64 seconds)
{
    if (seconds < -86400)
        return "future-days";
    if (seconds < -600)
        return "future";
    if (seconds < 300)
        return "now";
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

// The bytes of a host word in a Received line: letters of either case, digits, '.'
// and '-'.
constexpr std::array<bool, 256> kHostBytes = [] {
    std::array<bool, 256> host{};
    for (int c = 0; c < 256; ++c)
        host[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    return host;
}();

bool HostByte(char c)
{
    return kHostBytes[static_cast<unsigned char>(c)];
}

// The first " with " of a text, ignoring ASCII case; -1 when there is none. Found from
// its w, lower and upper case each looked for by memchr: a w is rare in a Received line.
qsizetype FindWith(QByteArrayView text)
{
    const char* data = text.data();
    const qsizetype size = text.size();
    qsizetype first = -1;
    for (const char w : {'w', 'W'}) {
        for (qsizetype at = 1; at + 5 <= size;) {
            const void* found = std::memchr(data + at, w, size_t(size - 4 - at));
            if (!found)
                break;
            at = static_cast<const char*>(found) - data;
            if (data[at - 1] == ' ' && AsciiLower(data[at + 1]) == 'i' && AsciiLower(data[at + 2]) == 't'
                && AsciiLower(data[at + 3]) == 'h' && data[at + 4] == ' ') {
                if (first < 0 || at - 1 < first)
                    first = at - 1;
                break;
            }
            ++at;
        }
    }
    return first;
}

// The last c of a short text; -1 when there is none.
qsizetype LastOf(QByteArrayView text, char c)
{
    for (qsizetype at = text.size() - 1; at >= 0; --at) {
        if (text[at] == c)
            return at;
    }
    return -1;
}

// A dotted word of a Received line: an IPv4 address gives its networks (a.b.c and
// a.b), a host name its domain (the last two labels, lowered) and the shape of its
// first label.
void AddReceivedWord(TSpamTokenList& tokens, QByteArrayView word)
{
    // An address: four numbers (each kept no higher than 256, which is already too high).
    int parts[4] = {-1, -1, -1, -1};
    int part = 0;
    bool address = true;
    for (const char c : word) {
        if (c == '.') {
            if (++part > 3)
                break;
        } else if (c >= '0' && c <= '9') {
            parts[part] = std::min((parts[part] < 0 ? 0 : parts[part] * 10) + (c - '0'), 256);
        } else {
            address = false;
            break;
        }
    }
    if (address && part == 3 && parts[3] >= 0 && parts[0] <= 255 && parts[1] <= 255 && parts[2] <= 255) {
        char first[24], second[24], third[24];
        const QByteArrayView a = Number(parts[0], first), b = Number(parts[1], second);
        tokens.Add({"ip:", a, ".", b, ".", Number(parts[2], third)});
        tokens.Add({"ip:", a, ".", b});
        return;
    }
    // A host name: labels with a top-level domain of letters.
    const qsizetype lastDot = LastOf(word, '.');
    const QByteArrayView top = word.sliced(lastDot + 1);
    if (top.size() < 2 || !std::all_of(top.begin(), top.end(), [](char c) { return AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z'; }))
        return;
    const qsizetype previousDot = LastOf(word.first(lastDot), '.');
    tokens.Add({"rh:", word.sliced(previousDot + 1)}, true);
    AddShape(tokens, "rs:", word.first(word.indexOf('.'))); // a shape is the same in either case
}

// The networks and relays of a Received line (the words before its date), and the
// protocol after "with".
void AddReceived(TSpamTokenList& tokens, QByteArrayView value)
{
    QByteArrayView text = value.first(std::min<qsizetype>(value.size(), 1000));
    if (const qsizetype date = LastOf(text, ';'); date >= 0)
        text.truncate(date);
    const char* data = text.data();
    const qsizetype size = text.size();
    // Only the words with a dot count: each found from a dot, out to the bytes around it
    // that are no part of a host word. The bytes before the dot down to the last word's
    // end hold no dot, and the byte at that end is no part of a word.
    for (qsizetype at = 0; at < size;) {
        const void* dot = std::memchr(data + at, '.', size_t(size - at));
        if (!dot)
            break;
        qsizetype start = static_cast<const char*>(dot) - data;
        qsizetype end = start + 1;
        while (start > at && HostByte(data[start - 1]))
            --start;
        while (end < size && HostByte(data[end]))
            ++end;
        AddReceivedWord(tokens, QByteArrayView(data + start, end - start));
        at = end;
    }
    if (const qsizetype with = FindWith(text); with >= 0) {
        qsizetype end = with + 6;
        while (end < size && AsciiLower(data[end]) >= 'a' && AsciiLower(data[end]) <= 'z')
            ++end;
        if (end > with + 6)
            tokens.Add({"rw:", text.sliced(with + 6, std::min<qsizetype>(end - with - 6, 12))}, true);
    }
}

// The fields the tokens read by name, each found once while the fields are walked.
constexpr std::array<std::string_view, 20> kNamedFields{
    "subject",    "from",       "reply-to",   "return-path",       "to",         "message-id",
    "x-mailer",   "user-agent", "content-type", "content-transfer-encoding", "date", "received",
    "x-priority", "x-msmail-priority", "precedence", "importance", "list-id",
    "list-unsubscribe", "list-unsubscribe-post", "dkim-signature"};

consteval size_t Named(std::string_view name)
{
    for (size_t i = 0; i < kNamedFields.size(); ++i) {
        if (kNamedFields[i] == name)
            return i;
    }
    throw "not a named field";
}

// Which named field a (lowered) field name is; -1 when none.
int NamedField(QByteArrayView name)
{
    for (size_t i = 0; i < kNamedFields.size(); ++i) {
        if (kNamedFields[i].size() == size_t(name.size()) && std::memcmp(kNamedFields[i].data(), name.data(), size_t(name.size())) == 0)
            return int(i);
    }
    return -1;
}

// The charsets of encoded words ("=?iso-8859-1?q?"), as "cs:iso-8859-1:q".
void AddEncodedWordCharsets(TSpamTokenList& tokens, QByteArrayView value)
{
    for (qsizetype at = 0; at + 1 < value.size();) {
        if (value[at] != '=') {
            const qsizetype next = value.sliced(at).indexOf('=');
            if (next < 0)
                break;
            at += next;
            continue;
        }
        if (value[at + 1] != '?') {
            ++at;
            continue;
        }
        qsizetype end = at + 2;
        while (end < value.size() && value[end] != '?' && !IsBlank(value[end]))
            ++end;
        const qsizetype length = end - at - 2;
        if (length < 1 || length > 40 || end + 2 >= value.size() || value[end] != '?'
            || !QByteArrayView("bBqQ").contains(value[end + 1]) || value[end + 2] != '?') {
            ++at;
            continue;
        }
        // Latin-1 letters fold too: the charset is read as Latin-1 text.
        char charset[40];
        for (qsizetype i = 0; i < length; ++i)
            charset[i] = LatinLower(static_cast<unsigned char>(value[at + 2 + i]));
        const char kind = AsciiLower(value[end + 1]);
        tokens.Add({"cs:", QByteArrayView(charset, length), ":", QByteArrayView(&kind, 1)});
        at = end + 3;
    }
}

// The top part's charset and the shape of its boundary, from the Content-Type's
// parameters (charset=..., boundary="...").
void AddContentParameters(TSpamTokenList& tokens, QByteArrayView value)
{
    for (qsizetype at = 0; at < value.size();) {
        const bool charset = StartsWithNoCase(value.sliced(at), "charset");
        if (!charset && !StartsWithNoCase(value.sliced(at), "boundary")) {
            ++at;
            continue;
        }
        qsizetype end = at + (charset ? 7 : 8);
        while (end < value.size() && IsBlank(value[end]))
            ++end;
        if (end == value.size() || value[end] != '=') {
            ++at;
            continue;
        }
        ++end;
        while (end < value.size() && IsBlank(value[end]))
            ++end;
        if (end < value.size() && value[end] == '"')
            ++end;
        const qsizetype start = end;
        while (end < value.size() && end - start < 70 && value[end] != '"' && value[end] != ';' && !IsBlank(value[end]))
            ++end;
        if (end == start) {
            ++at;
            continue;
        }
        const QByteArrayView text = value.sliced(start, end - start);
        if (charset) {
            char lowered[70];
            for (qsizetype i = 0; i < text.size(); ++i)
                lowered[i] = LatinLower(static_cast<unsigned char>(text[i]));
            tokens.Add("ctc:", QByteArrayView(lowered, text.size()));
        } else {
            AddShape(tokens, "ctb:", text);
        }
        at = end;
    }
}

void AddSender(TSpamTokenList& tokens, QByteArrayView from, QByteArray& sender)
{
    sender = TokenAddress(from);
    // The display name: what stands before the address.
    QByteArrayView name = from;
    if (const qsizetype angle = name.lastIndexOf('<'); angle >= 0)
        name.truncate(angle);
    else if (name.contains('@'))
        name = {};
    bool at = false;
    if (IsPlainScreenText(name)) {
        AddFieldWords(tokens, "n:", name, true);
        at = name.contains('@');
    } else {
        const QString display = ScreenText(name).remove(QLatin1Char('"')).trimmed();
        AddWords(tokens, "n:", display);
        at = display.contains(QLatin1Char('@'));
    }
    if (at)
        tokens.Add("n:", "hasat");
    tokens.Add("fa:", sender.isEmpty() ? QByteArrayView("none") : QByteArrayView(sender));
    AddDomain(tokens, "fd:", TokenDomain(sender));
    const qsizetype local = sender.indexOf('@');
    AddShape(tokens, "fs:", local < 0 ? QByteArrayView(sender) : QByteArrayView(sender).first(local));
}

} // namespace

void CollectSpamTokens(TSpamTokenList& tokens, QByteArrayView headerBlock, const QList<QByteArray>& bodyLines)
{
    tokens.Clear();
    thread_local THeaderFields fields;
    fields.Read(headerBlock.first(std::min(headerBlock.size(), kMaxHeaderBytes)));
    std::array<int, kNamedFields.size()> first; // where each named field first stands
    first.fill(-1);
    auto value = [&](size_t named) { return first[named] < 0 ? QByteArrayView() : fields.Value(first[named]); };

    // The fields' names and which follows which.
    QByteArrayView previous = "^";
    int received = 0;
    TWantedFields wanted;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArrayView name = fields.Name(i).first(std::min<qsizetype>(fields.Name(i).size(), 40));
        tokens.Add("h:", name);
        if (name != previous)
            tokens.Add({"o:", previous, ">", name});
        previous = name;
        const int named = NamedField(fields.Name(i));
        if (named >= 0 && first[size_t(named)] < 0)
            first[size_t(named)] = int(i);
        if (named == int(Named("dkim-signature")) && wanted.signatureCount < int(wanted.signatures.size()))
            wanted.signatures[size_t(wanted.signatureCount++)] = fields.Value(i);
        if (name == "received" && received++ < kReceivedLinesRead) {
            wanted.received[size_t(wanted.receivedCount++)] = fields.Value(i);
            AddReceived(tokens, fields.Value(i));
        }
        // An encoded word never spans lines: its text holds no space.
        fields.ForEachLine(i, [&](QByteArrayView line) { AddEncodedWordCharsets(tokens, line); });
        if (fields.EightBit(i))
            tokens.Add("8bit:", name);
    }
    const char count = char('0' + std::min(received, 9));
    tokens.Add("nrcv:", QByteArrayView(&count, 1));

    AddFieldWords(tokens, "s:", value(Named("subject")));

    // The sender: display name, address, domains; the other addresses against it.
    QByteArray sender;
    AddSender(tokens, value(Named("from")), sender);
    const QByteArrayView senderDomain = TokenDomain(sender);
    const QByteArrayView replyTo = value(Named("reply-to"));
    tokens.Add("rt:", Agreement(replyTo, replyTo.isEmpty() ? QByteArray() : TokenAddress(replyTo), sender, senderDomain));
    const QByteArrayView returnPath = value(Named("return-path"));
    const QByteArray returnAddress = returnPath.isEmpty() ? QByteArray() : TokenAddress(returnPath);
    tokens.Add("rp:", Agreement(returnPath, returnAddress, sender, senderDomain));
    const QByteArrayView to = value(Named("to"));
    if (to.isEmpty()) {
        tokens.Add("to:", "none");
    } else {
        const char addresses = char('0' + std::min<qsizetype>(to.count('@'), 5));
        tokens.Add("to:", QByteArrayView(&addresses, 1));
        if (TokenAddress(to) == sender)
            tokens.Add("to:", "self");
        if (FindNoCase(to, "undisclosed") >= 0)
            tokens.Add("to:", "undisclosed");
    }

    // The Message-ID: its shape, and whether its domain is the sender's.
    const QByteArrayView id = value(Named("message-id"));
    if (id.isEmpty()) {
        tokens.Add("mid:", "none");
    } else {
        AddShape(tokens, "mid:", id);
        QByteArray idDomain;
        if (IsAsciiText(id)) {
            const qsizetype at = id.lastIndexOf('@');
            if (at >= 0) {
                for (const char c : id.sliced(at + 1)) {
                    if (c != '>')
                        idDomain += AsciiLower(c);
                }
            }
        } else {
            idDomain = DomainOf(QString::fromLatin1(id).remove(QLatin1Char('>')));
        }
        tokens.Add("midd:", idDomain.isEmpty() ? "none" : idDomain == senderDomain ? "same" : "other");
    }

    // The mailer's words (without version numbers).
    QByteArrayView mailer = value(Named("x-mailer"));
    if (mailer.isEmpty())
        mailer = value(Named("user-agent"));
    mailer = mailer.first(std::min<qsizetype>(mailer.size(), 200));
    for (qsizetype at = 0; at < mailer.size();) {
        qsizetype end = mailer.indexOf(' ', at);
        if (end < 0)
            end = mailer.size();
        char letters[200];
        qsizetype size = 0;
        for (const char c : mailer.sliced(at, end - at)) {
            if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z')
                letters[size++] = AsciiLower(c);
        }
        if (size >= 2)
            tokens.Add("m:", QByteArrayView(letters, std::min<qsizetype>(size, 20)));
        at = end + 1;
    }

    // The top part: its type, charset, and the shape of its boundary.
    const QByteArrayView type = value(Named("content-type"));
    if (type.isEmpty()) {
        tokens.Add("ct:", "none");
    } else {
        const QByteArrayView bare = type.first(type.indexOf(';') < 0 ? type.size() : type.indexOf(';')).trimmed();
        tokens.Add({"ct:", bare.first(std::min<qsizetype>(bare.size(), 40))}, true);
    }
    AddContentParameters(tokens, type);
    const QByteArrayView encoding = value(Named("content-transfer-encoding"));
    tokens.Add({"cte:", encoding.first(std::min<qsizetype>(encoding.size(), 20))}, true);

    // The Date: its zone and how far it lies from the newest Received line's time.
    const QByteArrayView date = value(Named("date"));
    const std::optional<qint64> sent = ParseMailDate(date);
    if (date.isEmpty()) {
        tokens.Add("date:", "none");
    } else if (!sent) {
        tokens.Add("date:", "bad");
    } else {
        QByteArrayView zone(date);
        if (const qsizetype comment = zone.indexOf('('); comment > 0)
            zone = zone.first(comment);
        zone = zone.trimmed();
        tokens.Add("dz:", zone.sliced(zone.lastIndexOf(' ') + 1).first(std::min<qsizetype>(8, zone.size() - zone.lastIndexOf(' ') - 1)));
    }
    const QByteArrayView newest = value(Named("received"));
    if (sent && newest.contains(';')) {
        if (const std::optional<qint64> arrived = ParseMailDate(newest.sliced(newest.lastIndexOf(';') + 1)))
            tokens.Add("dd:", Lapse(*arrived - *sent));
    }

    for (const size_t named : {Named("x-priority"), Named("x-msmail-priority"), Named("precedence"), Named("importance")}) {
        const QByteArrayView text = value(named).trimmed();
        if (!text.isEmpty())
            tokens.Add({kNamedFields[named], ":", text.first(std::min<qsizetype>(text.size(), 12))}, true);
    }
    if (const QByteArrayView list = value(Named("list-id")); !list.isEmpty()) {
        QByteArray id = list.sliced(list.lastIndexOf('<') + 1).toByteArray().replace('>', "").trimmed().toLower();
        AddDomain(tokens, "l:", QByteArrayView(id).first(std::min<qsizetype>(id.size(), 60)));
    }

    // What tells mail its reader asked for apart from spam.
    wanted.senderDomain = senderDomain;
    wanted.returnPathDomain = TokenDomain(returnAddress);
    wanted.listUnsubscribePost = value(Named("list-unsubscribe-post"));
    if (!wanted.listUnsubscribePost.isEmpty())
        wanted.listUnsubscribe = value(Named("list-unsubscribe"));
    AddWantedTokens(tokens, wanted);

    // The body's first lines, where the user asks for them: their words and the hosts
    // of their links.
    for (const QByteArray& line : bodyLines) {
        static const QRegularExpression link(QStringLiteral(R"(https?://([A-Za-z0-9.-]+))"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QString text = ScreenText(line.left(1000));
        for (auto it = link.globalMatch(text); it.hasNext();)
            AddDomain(tokens, "u:", it.next().captured(1).toLower().toLatin1());
        AddWords(tokens, "b:", text);
    }
}

QList<QByteArray> SpamTokens(const QByteArray& headerBlock, const QList<QByteArray>& bodyLines)
{
    TSpamTokenList tokens;
    CollectSpamTokens(tokens, headerBlock, bodyLines);
    return tokens.ToList();
}
