/*
 * Reads a stored login-method number, names it, and picks the mechanism a POP3 log-in uses from
 * what the server offered before the log-in. ChooseMechanism and Announced build on
 * SaslMechanisms, which reads CAPA's SASL line, and on ApopTimestamp, which reads the greeting. A
 * forced method the server plainly lacks throws before anything is sent, while Automatic falls
 * back down its order to USER.
 */
#include "transport/login.h"

#include "platform/exception.h"

#include <QCryptographicHash>

TLoginMethod LoginMethodFromNumber(int number)
{
    // Only 0 through OAuthBearer's number (7) map to a method; -1 or 8 become Automatic.
    return number >= 0 && number <= int(TLoginMethod::OAuthBearer) ? TLoginMethod(number) : TLoginMethod::Automatic;
}

const char* LoginMethodName(TLoginMethod method)
{
    switch (method) {
    case TLoginMethod::Automatic:
        return "Automatic";
    case TLoginMethod::Password:
        return "Password";
    case TLoginMethod::Apop:
        return "APOP";
    case TLoginMethod::ScramSha256:
        return "SCRAM-SHA-256";
    case TLoginMethod::Plain:
        return "PLAIN";
    case TLoginMethod::OAuth2:
        return "OAuth 2.0";
    case TLoginMethod::XOAuth2:
        return "XOAUTH2";
    case TLoginMethod::OAuthBearer:
        return "OAUTHBEARER";
    }
    // Reached only by a value outside the enumerators, such as a cast from an unchecked number.
    return "Automatic";
}

bool UsesAccessToken(TLoginMethod method)
{
    return method == TLoginMethod::OAuth2 || method == TLoginMethod::XOAuth2 || method == TLoginMethod::OAuthBearer;
}

QList<QByteArray> SaslMechanisms(const QList<QByteArray>& capabilities)
{
    for (const QByteArray& line : capabilities) {
        // Only the first SASL line counts; the five bytes "SASL " are cut off before splitting on
        // blanks.
        if (line.startsWith("SASL ") || line == "SASL")
            return line.mid(5).simplified().split(' ');
    }
    return {};
}

QByteArray ApopTimestamp(const QByteArray& greeting)
{
    // The last '<' is used, so a bracket earlier in the greeting text is passed over.
    const qsizetype open = greeting.lastIndexOf('<');
    if (open < 0)
        return {};
    const qsizetype close = greeting.indexOf('>', open);
    // A bare "<>" carries no time stamp.
    if (close < 0 || close == open + 1)
        return {};
    const QByteArray stamp = greeting.mid(open, close - open + 1);
    // A message-ID form: printable, no spaces, an @ inside.
    for (char c : stamp) {
        if (c <= ' ' || c > '~')
            return {};
    }
    // A bracketed token without '@' is not taken as a time stamp.
    return stamp.contains('@') ? stamp : QByteArray();
}

QByteArray ApopDigest(const QByteArray& timestamp, const QByteArray& password)
{
    // The password follows the time stamp with nothing between; MD5 gives 16 bytes, which become
    // 32 hex characters.
    return QCryptographicHash::hash(timestamp + password, QCryptographicHash::Md5).toHex();
}

bool Announced(const QByteArray& mechanism, const TServerOffer& offer)
{
    if (mechanism == "USER")
        return true;
    if (mechanism == "APOP")
        return !ApopTimestamp(offer.greeting).isEmpty();
    return SaslMechanisms(offer.capabilities).contains(mechanism);
}

QByteArray ChooseMechanism(TLoginMethod method, const TServerOffer& offer)
{
    const QList<QByteArray> sasl = SaslMechanisms(offer.capabilities);
    // Computed once, because several cases below need it.
    const bool apop = !ApopTimestamp(offer.greeting).isEmpty();
    // A server that answered CAPA without a mechanism may still take AUTH; only a list
    // that names others is taken as a refusal in advance.
    auto offered = [&](const QByteArray& name) { return !offer.capaAnswered || sasl.isEmpty() || sasl.contains(name); };
    // Declared to return QByteArray so it can stand in a ternary beside a name; it always throws
    // instead.
    auto notOffered = [](const char* name) -> QByteArray {
        throw Exception(QByteArray("The server does not offer log-in by ") + name
                        + ". Nothing was sent. Choose another log-in method in the account's properties.");
    };
    switch (method) {
    case TLoginMethod::Automatic: {
        auto usable = [&](const QByteArray& name) { return !offer.refused.contains(name); };
        // SCRAM is taken only when the SASL line names it; a missing line never counts as an offer
        // here.
        for (const char* name : {"SCRAM-SHA-256", "SCRAM-SHA-1"}) {
            if (sasl.contains(name) && usable(name))
                return name;
        }
        if (apop && usable("APOP"))
            return "APOP";
        // With CAPA listing "SASL PLAIN" but PLAIN in refused, the result is "USER".
        return sasl.contains("PLAIN") && usable("PLAIN") ? "PLAIN" : "USER";
    }
    case TLoginMethod::Password:
        return "USER";
    case TLoginMethod::Apop:
        return apop ? QByteArray("APOP") : notOffered("APOP (its greeting carries no time stamp)");
    case TLoginMethod::ScramSha256:
        return offered("SCRAM-SHA-256") ? QByteArray("SCRAM-SHA-256") : notOffered("SCRAM-SHA-256");
    case TLoginMethod::Plain:
        return offered("PLAIN") ? QByteArray("PLAIN") : notOffered("PLAIN");
    case TLoginMethod::OAuth2:
        // OAUTHBEARER is used only when it is listed; otherwise XOAUTH2 goes by the looser offered
        // rule.
        if (sasl.contains("OAUTHBEARER"))
            return "OAUTHBEARER";
        return offered("XOAUTH2") ? QByteArray("XOAUTH2") : notOffered("OAuth 2.0 (XOAUTH2 or OAUTHBEARER)");
    case TLoginMethod::XOAuth2:
        return offered("XOAUTH2") ? QByteArray("XOAUTH2") : notOffered("XOAUTH2");
    case TLoginMethod::OAuthBearer:
        return offered("OAUTHBEARER") ? QByteArray("OAUTHBEARER") : notOffered("OAUTHBEARER");
    }
    return "USER";
}
