#include "data/spamtokens.h"

#include "data/screentext.h"
#include "data/senderrules.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024; // beyond this a header block is not read
constexpr int kMaxTokens = 600;
constexpr int kMaxWordLength = 30;
constexpr int kReceivedLinesRead = 6;

struct Field {
    QByteArray name; // lower case
    QByteArray value;
};

// The fields of a header block, unfolded, in order.
QList<Field> Fields(QByteArrayView block)
{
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
        if ((line.front() == ' ' || line.front() == '\t') && !fields.isEmpty()) {
            fields.last().value += ' ';
            fields.last().value += line.trimmed().toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || colon > 60)
            continue;
        fields.append({line.first(colon).trimmed().toByteArray().toLower(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return fields;
}

class TTokenSet {
public:
    void Add(const QByteArray& token)
    {
        if (m_list.size() < kMaxTokens && !m_seen.contains(token)) {
            m_seen.insert(token);
            m_list.append(token);
        }
    }
    void Add(const char* prefix, QByteArrayView text) { Add(QByteArray(prefix) + text.toByteArray()); }
    QList<QByteArray> Take() { return std::move(m_list); }

private:
    QSet<QByteArray> m_seen;
    QList<QByteArray> m_list;
};

// The words of a text: runs of letters and digits, case folded; a word of capitals is
// marked as shouted; long runs (a script without spaces) and numbers become shapes.
void AddWords(TTokenSet& tokens, const char* prefix, const QString& text)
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
            // A script written without spaces (Chinese, Japanese): each character counts.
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
    for (int parents = 0; parents < 4; ++parents) {
        tokens.Add(prefix, domain);
        const qsizetype dot = domain.indexOf('.');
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
    return shape.left(40);
}

// How an address compares with the sender's.
QByteArray Agreement(const QByteArray& field, const QString& sender)
{
    if (field.isEmpty())
        return "none";
    const QString address = SenderAddress(field).toLower();
    if (address == sender)
        return "same";
    return DomainOf(address) == DomainOf(sender) ? "samedomain" : "other";
}

QDateTime ParseDate(QByteArray text)
{
    // "Tue, 01 Jan 2002 10:00:00 +0000 (GMT)": the comment goes, and a zone name of the
    // old kind is read as UTC.
    if (const qsizetype comment = text.indexOf('('); comment > 0)
        text.truncate(comment);
    text = text.simplified();
    QDateTime at = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!at.isValid()) {
        const qsizetype space = text.lastIndexOf(' ');
        if (space > 0)
            at = QDateTime::fromString(QString::fromLatin1(text.left(space)) + QStringLiteral(" +0000"), Qt::RFC2822Date);
    }
    return at;
}

QByteArray Lapse(qint64 seconds)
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

void AddReceived(TTokenSet& tokens, const QByteArray& value)
{
    static const QRegularExpression address(QStringLiteral(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.\d{1,3})"));
    static const QRegularExpression host(QStringLiteral(R"(\b([A-Za-z0-9-]+\.)+[A-Za-z]{2,}\b)"));
    const QString text = QString::fromLatin1(value.left(1000));
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        tokens.Add("ip:", (match.captured(1) + u'.' + match.captured(2) + u'.' + match.captured(3)).toLatin1());
        tokens.Add("ip:", (match.captured(1) + u'.' + match.captured(2)).toLatin1());
    }
    for (auto it = host.globalMatch(text.section(QLatin1Char(';'), 0, 0)); it.hasNext();) {
        QByteArray name = it.next().captured(0).toLower().toLatin1();
        // The last two labels name the network; the first label's shape shows a
        // dial-up or a generated name.
        const QList<QByteArray> labels = name.split('.');
        if (labels.size() >= 2)
            tokens.Add("rh:", labels[labels.size() - 2] + '.' + labels.last());
        tokens.Add("rs:", Shape(labels.first()));
    }
    for (const char* word : {" with esmtp", " with smtp", " with local", " with qmqp", " with http", " with esmtpa",
                             " with esmtps"}) {
        if (value.toLower().contains(word))
            tokens.Add("rw:", QByteArray(word).mid(6));
    }
}

} // namespace

QList<QByteArray> SpamTokens(const QByteArray& headerBlock, const QList<QByteArray>& bodyLines)
{
    TTokenSet tokens;
    const QList<Field> fields = Fields(QByteArrayView(headerBlock).first(std::min(headerBlock.size(), kMaxHeaderBytes)));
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
        if (name != previous)
            tokens.Add("o:", previous + '>' + name);
        previous = name;
        if (name == "received" && received++ < kReceivedLinesRead)
            AddReceived(tokens, field.value);
        static const QRegularExpression encoded(QStringLiteral(R"(=\?([^?\s]{1,40})\?([bBqQ])\?)"));
        if (field.value.contains("=?")) {
            for (auto it = encoded.globalMatch(QString::fromLatin1(field.value)); it.hasNext();) {
                const auto match = it.next();
                tokens.Add("cs:", (match.captured(1) + u':' + match.captured(2)).toLower().toLatin1());
            }
        }
        for (const char c : field.value) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                tokens.Add("8bit:", name);
                break;
            }
        }
    }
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
    if (display.contains(QLatin1Char('@')))
        tokens.Add("n:", "hasat");
    tokens.Add("fa:", sender.isEmpty() ? QByteArray("none") : sender.toUtf8());
    AddDomain(tokens, "fd:", DomainOf(sender));
    tokens.Add("fs:", Shape(sender.section(QLatin1Char('@'), 0, 0).toUtf8()));
    tokens.Add("rt:", Agreement(value("reply-to"), sender));
    tokens.Add("rp:", Agreement(value("return-path"), sender));
    const QByteArray to = value("to");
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
    tokens.Add("ct:", type.isEmpty() ? QByteArray("none") : type.left(type.indexOf(';') < 0 ? type.size() : type.indexOf(';')).trimmed().left(40));
    static const QRegularExpression parameter(QStringLiteral(R"((charset|boundary)\s*=\s*"?([^";\s]{1,70}))"),
                                              QRegularExpression::CaseInsensitiveOption);
    for (auto it = parameter.globalMatch(QString::fromLatin1(value("content-type"))); it.hasNext();) {
        const auto match = it.next();
        if (match.captured(1).toLower() == QLatin1String("charset"))
            tokens.Add("ctc:", match.captured(2).toLower().toLatin1());
        else
            tokens.Add("ctb:", Shape(match.captured(2).toLatin1()));
    }
    tokens.Add("cte:", value("content-transfer-encoding").toLower().left(20));

    // The Date: its zone and how far it lies from the newest Received line's time.
    const QByteArray date = value("date");
    const QDateTime sent = ParseDate(date);
    if (date.isEmpty())
        tokens.Add("date:", "none");
    else if (!sent.isValid())
        tokens.Add("date:", "bad");
    else
        tokens.Add("dz:", date.simplified().mid(date.simplified().lastIndexOf(' ') + 1).left(8));
    const QByteArray newest = value("received");
    if (sent.isValid() && newest.contains(';')) {
        const QDateTime arrived = ParseDate(newest.mid(newest.lastIndexOf(';') + 1));
        if (arrived.isValid())
            tokens.Add("dd:", Lapse(sent.secsTo(arrived)));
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
        const QString text = ScreenText(line.left(1000));
        for (auto it = link.globalMatch(text); it.hasNext();)
            AddDomain(tokens, "u:", it.next().captured(1).toLower().toLatin1());
        AddWords(tokens, "b:", text);
    }
    return tokens.Take();
}

QByteArray HeaderBlockOf(const QByteArray& message)
{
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
