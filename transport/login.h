#pragma once

#include <QByteArray>
#include <QList>

// How an account logs in. The numbers are stored with each account and published to
// the checker: never renumber them.
enum class TLoginMethod {
    Automatic = 0, // the strongest the server offers (see ChooseMechanism)
    Password = 1,  // USER and PASS
    Apop = 2,      // APOP (RFC 1939)
    ScramSha256 = 3,
    Plain = 4,     // SASL PLAIN
    OAuth2 = 5,    // OAUTHBEARER (RFC 7628) where offered, else XOAUTH2
    // Not offered in the account dialog: one OAuth mechanism forced (benchmarks, tests).
    XOAuth2 = 6,
    OAuthBearer = 7,
};

// The stored number as a choice; anything unknown is read as Automatic.
TLoginMethod LoginMethodFromNumber(int number);
// The name the account dialog and the benchmark use ("Automatic", "APOP", ...).
const char* LoginMethodName(TLoginMethod method);
// True for the methods whose secret is an OAuth 2.0 access token.
bool UsesAccessToken(TLoginMethod method);

// What the server told before the log-in: the greeting and CAPA's lines (upper case).
struct TServerOffer {
    QByteArray greeting;
    QList<QByteArray> capabilities;
    bool capaAnswered = false;
    // Mechanisms this server refused for this user before; Automatic passes them by.
    QList<QByteArray> refused;
};

// The mechanism to log in with: "USER", "APOP" or a SASL name ("SCRAM-SHA-256", ...).
// Automatic takes SCRAM-SHA-256, then SCRAM-SHA-1, then APOP, then PLAIN (when CAPA
// lists it) or USER/PASS, each unless the offer lists it as refused. A chosen method
// the server plainly does not offer raises Exception with a message for the user
// (nothing has been sent).
QByteArray ChooseMechanism(TLoginMethod method, const TServerOffer& offer);

// The server announced the mechanism: CAPA's SASL line lists it, or, for APOP, the
// greeting carries a time stamp; USER is always taken as announced.
bool Announced(const QByteArray& mechanism, const TServerOffer& offer);

// The SASL mechanisms of CAPA's SASL line, upper case.
QList<QByteArray> SaslMechanisms(const QList<QByteArray>& capabilities);
// The APOP timestamp of a greeting ("<1896.697170952@dbc.mtview.ca.us>", brackets
// included); empty when the greeting has none.
QByteArray ApopTimestamp(const QByteArray& greeting);
// APOP's digest: the MD5 of timestamp and password, lower-case hex.
QByteArray ApopDigest(const QByteArray& timestamp, const QByteArray& password);
