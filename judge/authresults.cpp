#include "judge/authresults.h"

#include <QStringList>

namespace {

// The value without its comments, quoted strings kept with their quotes.
QByteArray WithoutComments(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size());
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size() && (quoted || depth > 0)) {
            if (depth == 0)
                out += value.mid(i, 2);
            ++i;
        } else if (quoted) {
            out += c;
            quoted = c != '"';
        } else if (c == '(') {
            ++depth;
            out += depth == 1 ? " " : "";
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out += c;
            quoted = c == '"';
        }
    }
    return out;
}

// The parts between semicolons outside quoted strings.
QList<QByteArray> Parts(const QByteArray& value)
{
    QList<QByteArray> parts;
    QByteArray part;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && quoted && i + 1 < value.size()) {
            part += value.mid(i++, 2);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            parts << part.trimmed();
            part.clear();
        } else {
            part += c;
        }
    }
    parts << part.trimmed();
    return parts;
}

// A word or a quoted string at the start of text, without its quotes.
QByteArray FirstWord(const QByteArray& text)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.startsWith('"')) {
        QByteArray word;
        for (qsizetype i = 1; i < trimmed.size() && trimmed[i] != '"'; ++i)
            word += trimmed[i] == '\\' && i + 1 < trimmed.size() ? trimmed[++i] : trimmed[i];
        return word;
    }
    qsizetype end = 0;
    while (end < trimmed.size() && !QChar::isSpace(uchar(trimmed[end])))
        ++end;
    return trimmed.left(end);
}

// Two-label domains that are suffixes of many owners (co.uk, com.au, ...): a host's
// parent of this shape says nothing of who runs the host.
bool LooksLikeSuffix(const QStringList& labels)
{
    static const QStringList kSecondLevel = {QStringLiteral("co"),  QStringLiteral("com"), QStringLiteral("net"),
                                             QStringLiteral("org"), QStringLiteral("ac"),  QStringLiteral("gov"),
                                             QStringLiteral("edu"), QStringLiteral("ne"),  QStringLiteral("or"),
                                             QStringLiteral("go"),  QStringLiteral("mil"), QStringLiteral("ltd"),
                                             QStringLiteral("plc"), QStringLiteral("sch"), QStringLiteral("gv")};
    return labels.size() == 2 && labels[1].size() == 2 && kSecondLevel.contains(labels[0]);
}

QString Lowered(const QString& name)
{
    QString lowered = name.trimmed().toLower();
    while (lowered.endsWith(QLatin1Char('.')))
        lowered.chop(1);
    return lowered;
}

} // namespace

QString TAuthResults::FailureText() const
{
    if (dmarcFailed)
        return QStringLiteral("DMARC failed");
    return spfFailed && dkimFailed ? QStringLiteral("SPF and DKIM failed") : QString();
}

TAuthResults ParseAuthResults(const QByteArray& value)
{
    TAuthResults results;
    const QList<QByteArray> parts = Parts(WithoutComments(value));
    results.authservId = QString::fromLatin1(FirstWord(parts.first())).toLower();
    bool dkimFailed = false, dkimPassed = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf('=');
        if (equals < 0)
            continue; // "none": no result
        QByteArray method = parts[i].left(equals).trimmed().toLower();
        if (const qsizetype slash = method.indexOf('/'); slash >= 0)
            method = method.left(slash).trimmed();
        const QByteArray result = FirstWord(parts[i].mid(equals + 1)).toLower();
        const bool failed = result == "fail";
        if (method == "dmarc")
            results.dmarcFailed = results.dmarcFailed || failed;
        else if (method == "spf")
            results.spfFailed = results.spfFailed || failed;
        else if (method == "dkim") {
            dkimFailed = dkimFailed || failed;
            dkimPassed = dkimPassed || result == "pass";
        }
    }
    results.dkimFailed = dkimFailed && !dkimPassed;
    return results;
}

TAuthResults FirstAuthResults(QByteArrayView headerBlock)
{
    static const QByteArray kName("authentication-results:");
    qsizetype at = 0;
    while (at < headerBlock.size()) {
        qsizetype end = headerBlock.indexOf('\n', at);
        if (end < 0)
            end = headerBlock.size();
        const QByteArrayView line = headerBlock.sliced(at, end - at);
        if (line.isEmpty() || line == "\r")
            break; // the header block ends
        if (line.size() >= kName.size() && (line[0] | 0x20) == 'a'
            && qstrnicmp(line.data(), kName.constData(), kName.size()) == 0) {
            QByteArray value = line.sliced(kName.size()).toByteArray();
            // Folded onto the lines that begin with white space.
            while (end < headerBlock.size()) {
                const qsizetype next = end + 1;
                if (next >= headerBlock.size() || (headerBlock[next] != ' ' && headerBlock[next] != '\t'))
                    break;
                qsizetype nextEnd = headerBlock.indexOf('\n', next);
                if (nextEnd < 0)
                    nextEnd = headerBlock.size();
                value += ' ' + headerBlock.sliced(next, nextEnd - next).toByteArray();
                end = nextEnd;
            }
            return ParseAuthResults(value.replace('\r', ' '));
        }
        at = end + 1;
    }
    return {};
}

// Believed: the account's server by its own name, or a server in the same domain as the
// host (pop.example.com, mx.example.com: both below example.com) when that domain is
// someone's own: the host has three labels at least and its parent does not look
// like a public suffix. Anything else is refused: a field believed wrongly (one a
// sender's own relay wrote) could take the exemption from mail the user wants, while
// one refused only leaves it.
bool TrustedAuthServ(const QString& authservId, const QString& host)
{
    const QString id = Lowered(authservId), server = Lowered(host);
    if (id.isEmpty() || server.isEmpty())
        return false;
    if (id == server)
        return true;
    const QStringList labels = server.split(QLatin1Char('.'));
    if (labels.size() < 3)
        return false;
    const QStringList parent = labels.mid(1);
    if (LooksLikeSuffix(parent))
        return false;
    return id.endsWith(QLatin1Char('.') + parent.join(QLatin1Char('.')));
}
