#pragma once

#include "platform/exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// An account's OAuth 2.0 settings, kept as JSON in the account row (ACC_OAuth) and
// published with the default account. The client ID (and secret, for providers that
// want one) is the user's own: none is built in.
struct TOAuthSettings {
    QString provider = QStringLiteral("google"); // "google", "microsoft", "other", "command"
    QString authorizationUrl;
    QString tokenUrl;
    QString scope;
    QString clientId;
    QString clientSecret; // a native app's "secret" is not confidential (RFC 8252 8.5)
    // "Token from a command": its standard output is the access token.
    QString command;
    // The refresh token, scrambled, only where no keyring keeps it.
    QByteArray scrambledRefreshToken;

    bool UsesCommand() const { return provider == QLatin1String("command"); }
    QByteArray ToJson() const;
    // Unknown or damaged JSON gives the defaults.
    static TOAuthSettings FromJson(const QByteArray& json);
    // The provider's endpoints and scope for "google" and "microsoft"; other
    // providers keep what is typed.
    void ApplyPreset();
};

// The access token cannot be had without the user: no refresh token, or the provider
// refused the one kept. The sweeper asks the user to sign in; the checker says so.
class ESignInNeeded : public Exception {
public:
    using Exception::Exception;
};

// Splits a command line by the rules of desktop entries' Exec key (SplitExecLine):
// arguments separated by spaces, double quotes group, a backslash inside them escapes.
// Raises Exception for an unclosed quote or an empty command.
QStringList SplitDesktopCommand(const QString& command);

// Runs a token command (no shell) and returns the first line of its standard output.
// Raises Exception when it cannot start, fails, prints nothing or outlives timeOutMs.
QByteArray RunTokenCommand(const QString& command, int timeOutMs = 30000);

// Access tokens for OAuth accounts: from a command, from the cache, or fetched with the
// refresh token; and the browser sign-in (authorization code with PKCE, RFC 7636, and
// a loopback redirect, RFC 8252) that yields the refresh token. Waits in the event loop,
// each wait bounded.
class TOAuthClient {
public:
    // openBrowser shows the provider's sign-in page (the desktop's browser; tests
    // follow it themselves). False when it could not be opened.
    explicit TOAuthClient(std::function<bool(const QUrl&)> openBrowser = {});

    struct Tokens {
        QByteArray accessToken;
        QByteArray refreshToken; // empty: the provider sent none (keep the old one)
        QDateTime expiresAt;
    };

    // An access token for the account: the cached one while it is valid and renew is
    // false, else one fetched with refreshToken. A provider that refuses the refresh
    // token, or an empty one, raises ESignInNeeded; a network failure raises
    // Exception. A new refresh token the provider sent is in *rotated.
    QByteArray AccessToken(const QString& accountKey, const TOAuthSettings& settings,
                           const QByteArray& refreshToken, bool renew, QByteArray* rotated = nullptr);
    // The browser sign-in: waits for the redirect (SignInTimeOutMs at most) and the
    // token exchange; the access token is cached for the account. A redirect without
    // this sign-in's state is ignored; the provider's refusal (in the redirect or from
    // the token endpoint) raises Exception with its words at once.
    Tokens SignIn(const QString& accountKey, const TOAuthSettings& settings);
    // Forgets the cached access token (the server refused it).
    void Forget(const QString& accountKey) { m_cache.remove(accountKey); }

    // The longest access token a command may print, and the longest answer read from
    // a token endpoint: real ones are a few kilobytes.
    static constexpr qsizetype MaxTokenBytes = 16 * 1024;
    static constexpr qint64 MaxTokenAnswer = 64 * 1024;

    int SignInTimeOutMs = 300000;
    int RequestTimeOutMs = 30000;

private:
    std::function<bool(const QUrl&)> m_openBrowser;
    QHash<QString, Tokens> m_cache;
};
