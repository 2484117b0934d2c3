/*
 * Turns a learned-filter token of the form kind:text into an English phrase for the Why display.
 * Readable first looks the whole token up in a fixed table, then splits it at its first colon and
 * chooses a phrase by kind. A few kinds change their wording by a lean taken from the token's
 * probability: above 0.5 spam, below 0.5 wanted, and exactly 0.5 neither. Text taken from the mail
 * is always passed through Quoted, and any token that matches no rule is shown whole in quotes.
 */
#include "judge/readabletoken.h"

#include "data/screentext.h"

#include <QHash>

namespace {

// The direction a token's probability points, which selects one of the three wordings in Leaning.
enum class Lean { None, Spam, Wanted };

// Text of the mail, as the Why shows it: quoted, on one line.
QString Quoted(const QByteArray& text)
{
    // The result has the form 'text', with the quotes around the single line.
    return QLatin1Char('\'') + OneLine(RawScreenText(text)) + QLatin1Char('\'');
}

// A field's name as mail programs write it: "x-priority" as "X-Priority".
QString FieldName(const QByteArray& name)
{
    // Names whose usual capitals do not follow the rule "capital after each hyphen" are listed
    // here.
    static const QHash<QByteArray, QString> known{
        {"message-id", QStringLiteral("Message-ID")}, {"mime-version", QStringLiteral("MIME-Version")},
        {"x-msmail-priority", QStringLiteral("X-MSMail-Priority")}, {"list-id", QStringLiteral("List-ID")}};
    // Known names are already plain text, so they are quoted directly without going through
    // Quoted.
    if (const auto found = known.constFind(name); found != known.constEnd())
        return QLatin1Char('\'') + *found + QLatin1Char('\'');
    QByteArray written = name;
    bool start = true;
    // Upper-cases an ASCII letter at the start and after each hyphen (32 is the ASCII case
    // offset), so "list-unsubscribe" becomes "List-Unsubscribe". Other letters are left as they
    // are and not lowered.
    for (char& c : written) {
        if (start && c >= 'a' && c <= 'z')
            c = char(c - 32);
        start = c == '-';
    }
    return Quoted(written);
}

// A count written as the tokens keep it: a digit, its highest value meaning "or more".
QString Count(const QByteArray& digit, char highest)
{
    // The whole digit text is compared with the single highest character: Count("5", '5') gives "5
    // or more", and Count("3", '5') gives "3".
    return digit == QByteArray(1, highest) ? QString::fromLatin1(digit) + QStringLiteral(" or more") : QString::fromLatin1(digit);
}

// A word of the subject, the sender's name or the text: the word itself, or what its
// stand-in means.
QString Word(const QString& where, const QByteArray& word)
{
    // The words caps, none, long and #1 to #8 are read as descriptions of the text; any other word
    // is quoted as it stands.
    if (word == "caps")
        return where + QStringLiteral(" has words in capitals");
    if (word == "none")
        return where + QStringLiteral(" is empty");
    if (word == "long")
        return where + QStringLiteral(" has a long run of letters without spaces");
    if (word == "#1")
        return where + QStringLiteral(" has a one-digit number");
    // "#2" to "#8" name a digit count, and "#8" reads "8 or more digits"; "#9" or longer words
    // fall through to the quoted case.
    if (word.size() == 2 && word[0] == '#' && word[1] >= '2' && word[1] <= '8')
        return where + QStringLiteral(" has a number of %1 digits").arg(Count(word.mid(1), '8'));
    return where + QStringLiteral(" has ") + Quoted(word);
}

// What the shape of an address's or a name's letters, digits and signs says.
QString ShapeWords(const QByteArray& shape)
{
    // In the shape, 'a' stands for letters, 'd' for digits and '8' for eight-bit characters.
    // changes counts only direct steps between a letter and a digit: "ada" has 2 and reads "mixes
    // letters and digits", "ad" has 1 and reads "has digits in it", and in "a-d" the sign between
    // them counts nothing.
    const bool digits = shape.contains('d'), letters = shape.contains('a'), eightBit = shape.contains('8');
    int changes = 0;
    for (qsizetype i = 1; i < shape.size(); ++i)
        changes += (shape[i] == 'a') != (shape[i - 1] == 'a') && (shape[i] == 'd' || shape[i - 1] == 'd') ? 1 : 0;
    // The checks run in order, so eight-bit characters win over every digit rule.
    if (eightBit)
        return QStringLiteral("has characters outside plain ASCII");
    if (digits && !letters)
        return QStringLiteral("is made of digits");
    if (digits && changes >= 2)
        return QStringLiteral("mixes letters and digits");
    if (digits)
        return QStringLiteral("has digits in it");
    // Only the exact shape "a" reads as a single word; every other shape without digits or
    // eight-bit characters falls to the last phrase.
    if (shape == "a")
        return QStringLiteral("is a single word");
    return QStringLiteral("is made of words joined by signs");
}

QString Leaning(Lean lean, const QString& spam, const QString& wanted, const QString& neither)
{
    return lean == Lean::Spam ? spam : lean == Lean::Wanted ? wanted : neither;
}

const QHash<QByteArray, QString>& FixedWords()
{
    // Whole tokens are checked before kinds, so "n:none" reads "the sender has no name" rather
    // than Word's "is empty", and "nrcv:1" gets a singular phrase instead of the "relays" one.
    static const QHash<QByteArray, QString> words{
        {"fa:none", QStringLiteral("the sender has no address")},
        {"n:hasat", QStringLiteral("the sender's name holds an address")},
        {"n:none", QStringLiteral("the sender has no name")},
        {"rt:none", QStringLiteral("it has no Reply-To")},
        {"rt:same", QStringLiteral("replies go to the sender's address")},
        {"rt:samedomain", QStringLiteral("replies go to another address of the sender's domain")},
        {"rt:other", QStringLiteral("replies go to another domain than the sender's")},
        {"rp:none", QStringLiteral("it has no bounce address (Return-Path)")},
        {"rp:same", QStringLiteral("bounces go to the sender's address")},
        {"rp:samedomain", QStringLiteral("bounces go to another address of the sender's domain")},
        {"rp:other", QStringLiteral("bounces go to another domain than the sender's")},
        {"rpo:aligned", QStringLiteral("bounces go to another domain of the sender's organization")},
        {"to:none", QStringLiteral("it has no To")},
        {"to:0", QStringLiteral("its To holds no address")},
        {"to:1", QStringLiteral("it is addressed to one address")},
        {"to:self", QStringLiteral("the sender wrote to their own address")},
        {"to:undisclosed", QStringLiteral("its recipients are undisclosed")},
        {"mid:none", QStringLiteral("it has no Message-ID")},
        {"midd:same", QStringLiteral("the Message-ID comes from the sender's domain")},
        {"midd:other", QStringLiteral("the Message-ID does not come from the sender's domain")},
        {"midd:none", QStringLiteral("the Message-ID names no domain")},
        {"ct:none", QStringLiteral("it does not say what kind of content it has")},
        {"ct:text/plain", QStringLiteral("it is plain text")},
        {"ct:text/html", QStringLiteral("it is written in HTML alone")},
        {"ct:multipart/alternative", QStringLiteral("it comes as both plain text and HTML")},
        {"ct:multipart/mixed", QStringLiteral("it has attachments")},
        {"ct:multipart/related", QStringLiteral("it is HTML with pictures of its own")},
        {"cte:", QStringLiteral("it does not say how its text is encoded")},
        {"date:none", QStringLiteral("it has no Date")},
        {"date:bad", QStringLiteral("its Date cannot be read")},
        {"dd:future-days", QStringLiteral("its Date lies days after it arrived")},
        {"dd:future", QStringLiteral("its Date lies after it arrived")},
        {"dd:now", QStringLiteral("it arrived within minutes of its Date")},
        {"dd:hour", QStringLiteral("it arrived within an hour of its Date")},
        {"dd:hours", QStringLiteral("it arrived hours after its Date")},
        {"dd:day", QStringLiteral("it arrived up to a day after its Date")},
        {"dd:week", QStringLiteral("it arrived days after its Date")},
        {"dd:old", QStringLiteral("it arrived more than a week after its Date")},
        {"precedence:bulk", QStringLiteral("it is marked as bulk mail")},
        {"precedence:list", QStringLiteral("it is marked as list mail")},
        {"precedence:junk", QStringLiteral("it is marked as junk mail")},
        {"nrcv:0", QStringLiteral("it passed through no relay")},
        {"nrcv:1", QStringLiteral("sent through 1 relay")},
        {"unsub:oneclick", QStringLiteral("it offers to unsubscribe in one click")},
        {"dkim:same", QStringLiteral("it is signed by the sender's domain")},
        {"dkim:parent", QStringLiteral("it is signed by a parent of the sender's domain")},
        {"dkim:org", QStringLiteral("it is signed by another domain of the sender's organization")},
        {"dkim:other", QStringLiteral("it is signed by a domain other than the sender's")},
        {"path:signer", QStringLiteral("it was sent by the servers of the domain that signed it")},
    };
    return words;
}

QString Readable(const QByteArray& token, Lean lean)
{
    if (const auto found = FixedWords().constFind(token); found != FixedWords().constEnd())
        return *found;
    // A token without a colon has no kind and is shown whole in quotes.
    const qsizetype colon = token.indexOf(':');
    if (colon < 0)
        return Quoted(token);
    // Only the first colon splits, so the text may hold colons of its own, which the "cs" kind
    // relies on.
    const QByteArray kind = token.first(colon);
    const QByteArray text = token.mid(colon + 1);

    if (kind == "s")
        return Word(QStringLiteral("the subject"), text);
    if (kind == "n")
        return Word(QStringLiteral("the sender's name"), text);
    if (kind == "b")
        return Word(QStringLiteral("the text"), text);
    if (kind == "fa")
        return Leaning(lean, QStringLiteral("mail from %1 was spam before"), QStringLiteral("%1 has written before"),
                       QStringLiteral("the sender is %1"))
            .arg(Quoted(text));
    if (kind == "fd")
        return Leaning(lean, QStringLiteral("mail from the domain %1 was spam before"),
                       QStringLiteral("mail from the domain %1 was wanted before"), QStringLiteral("the sender's domain is %1"))
            .arg(Quoted(text));
    if (kind == "fs")
        return QStringLiteral("the sender's address ") + ShapeWords(text);
    if (kind == "to")
        return QStringLiteral("it is addressed to %1 addresses").arg(Count(text, '5'));
    if (kind == "h")
        return QStringLiteral("it has the field %1").arg(FieldName(text));
    if (kind == "o") {
        // "o:date>x-priority": a field and the one that follows it; "^" the start.
        const qsizetype arrow = text.indexOf('>');
        // "o:date>x-priority" reads "'X-Priority' after 'Date'", and "o:^>received" reads
        // "'Received' first".
        const QByteArray before = text.first(std::max<qsizetype>(arrow, 0)), after = text.mid(arrow + 1);
        const QString example = before == "^" ? QStringLiteral("%1 first").arg(FieldName(after))
                                              : QStringLiteral("%1 after %2").arg(FieldName(after), FieldName(before));
        return QStringLiteral("the way its header fields are laid out (%1)").arg(example);
    }
    if (kind == "ip") {
        const QString network = OneLine(RawScreenText(text));
        // A network with two dots, such as "192.0.2", gets ".x"; any other gets ".x.x", so
        // "198.51" becomes "198.51.x.x".
        return QStringLiteral("sent from the network %1").arg(network + (text.count('.') == 2 ? QStringLiteral(".x") : QStringLiteral(".x.x")));
    }
    if (kind == "rh")
        return QStringLiteral("sent through a server of %1").arg(Quoted(text));
    if (kind == "rs")
        return text.contains('d') ? QStringLiteral("a server it passed has numbers in its name, as home connections do")
                                  : QStringLiteral("the names of the servers it passed through");
    if (kind == "rw")
        return QStringLiteral("a server handed it on by %1").arg(Quoted(text));
    if (kind == "nrcv")
        return QStringLiteral("sent through %1 relays").arg(Count(text, '9'));
    if (kind == "cs")
        return QStringLiteral("its header has words in the character set %1").arg(Quoted(text.first(std::max<qsizetype>(text.lastIndexOf(':'), 0))));
    if (kind == "ctc")
        return QStringLiteral("its text is in the character set %1").arg(Quoted(text));
    if (kind == "8bit")
        return QStringLiteral("its %1 field has characters not encoded for mail").arg(FieldName(text));
    if (kind == "mid")
        return QStringLiteral("the way its Message-ID is made");
    if (kind == "m")
        return QStringLiteral("sent with the mail program %1").arg(Quoted(text));
    if (kind == "ct")
        return QStringLiteral("its content is %1").arg(Quoted(text));
    if (kind == "ctb")
        return QStringLiteral("the way its parts are separated");
    if (kind == "cte")
        return QStringLiteral("its text is sent as %1").arg(Quoted(text));
    if (kind == "dz")
        return QStringLiteral("its Date is in the time zone %1").arg(Quoted(text));
    // These kinds are header names themselves, so the token's text is the field's value.
    if (kind == "x-priority" || kind == "x-msmail-priority")
        return QStringLiteral("its priority is %1").arg(Quoted(text));
    if (kind == "importance")
        return QStringLiteral("its importance is %1").arg(Quoted(text));
    if (kind == "precedence")
        return QStringLiteral("its precedence is %1").arg(Quoted(text));
    if (kind == "l")
        return Leaning(lean, QStringLiteral("mail of the list %1 was spam before"),
                       QStringLiteral("mail of the list %1 was wanted before"), QStringLiteral("it came through the list %1"))
            .arg(Quoted(text));
    if (kind == "u")
        return QStringLiteral("the text links to %1").arg(Quoted(text));
    if (kind == "dkd")
        return Leaning(lean, QStringLiteral("mail signed by %1 was spam before"),
                       QStringLiteral("mail signed by %1 was wanted before"), QStringLiteral("it is signed by %1"))
            .arg(Quoted(text));
    // An unknown kind is shown as the whole token, kind included.
    return Quoted(token);
}

} // namespace

QString ReadableToken(const QByteArray& token, double probability)
{
    // A probability of exactly 0.5 leans neither way and gets the neutral wording.
    return Readable(token, probability > 0.5 ? Lean::Spam : probability < 0.5 ? Lean::Wanted : Lean::None);
}

QString ReadableToken(const QByteArray& token)
{
    // Without a probability, every leaning kind uses its neutral wording.
    return Readable(token, Lean::None);
}
