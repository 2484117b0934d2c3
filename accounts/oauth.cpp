#include "accounts/oauth.h"

#include "platform/mailclient.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

QByteArray TOAuthSettings::ToJson() const
{
    QJsonObject o;
    o[QStringLiteral("provider")] = provider;
    o[QStringLiteral("authorizationUrl")] = authorizationUrl;
    o[QStringLiteral("tokenUrl")] = tokenUrl;
    o[QStringLiteral("scope")] = scope;
    o[QStringLiteral("clientId")] = clientId;
    o[QStringLiteral("clientSecret")] = clientSecret;
    o[QStringLiteral("command")] = command;
    if (!scrambledRefreshToken.isEmpty())
        o[QStringLiteral("refreshToken")] = QString::fromLatin1(scrambledRefreshToken.toBase64());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

TOAuthSettings TOAuthSettings::FromJson(const QByteArray& json)
{
    TOAuthSettings s;
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (o.isEmpty())
        return s;
    auto text = [&](const char* name, QString& into) {
        if (o.value(QLatin1String(name)).isString())
            into = o.value(QLatin1String(name)).toString();
    };
    text("provider", s.provider);
    text("authorizationUrl", s.authorizationUrl);
    text("tokenUrl", s.tokenUrl);
    text("scope", s.scope);
    text("clientId", s.clientId);
    text("clientSecret", s.clientSecret);
    text("command", s.command);
    s.scrambledRefreshToken = QByteArray::fromBase64(o.value(QStringLiteral("refreshToken")).toString().toLatin1());
    return s;
}

void TOAuthSettings::ApplyPreset()
{
    if (provider == QLatin1String("google")) {
        authorizationUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
        tokenUrl = QStringLiteral("https://oauth2.googleapis.com/token");
        scope = QStringLiteral("https://mail.google.com/");
    } else if (provider == QLatin1String("microsoft")) {
        authorizationUrl = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
        tokenUrl = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token");
        scope = QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All offline_access");
    }
}

QStringList SplitDesktopCommand(const QString& command)
{
    // An unclosed quote would take the rest of the line as one argument unnoticed.
    bool quoted = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (quoted && command[i] == u'\\')
            ++i;
        else if (command[i] == u'"')
            quoted = !quoted;
    }
    if (quoted)
        throw Exception("The token command has a quote that is not closed");
    const QStringList args = SplitExecLine(command);
    if (args.isEmpty() || args.first().isEmpty())
        throw Exception("The token command is empty");
    return args;
}

QByteArray RunTokenCommand(const QString& command, int timeOutMs)
{
    QStringList args = SplitDesktopCommand(command);
    const QString program = args.takeFirst();
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeOutMs))
        throw Exception("The token command cannot be started: " + process.errorString().toLocal8Bit());
    if (!process.waitForFinished(timeOutMs)) {
        process.kill();
        process.waitForFinished(2000);
        throw Exception("The token command did not finish within " + QByteArray::number(timeOutMs / 1000)
                        + " seconds");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QByteArray why = process.readAllStandardError().trimmed().split('\n').value(0).left(300);
        throw Exception("The token command failed (exit code " + QByteArray::number(process.exitCode()) + ")"
                        + (why.isEmpty() ? QByteArray() : ": " + why));
    }
    const QByteArray token = process.readAllStandardOutput().split('\n').value(0).trimmed();
    if (token.isEmpty())
        throw Exception("The token command printed no token");
    return token;
}

namespace {

// Waits in the event loop until done() or the time is up; false on time-out.
bool WaitFor(const std::function<bool()>& done, int timeOutMs)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(20);
    limit.start(timeOutMs);
    if (!done())
        loop.exec();
    return done();
}

QByteArray RandomVerifier()
{
    // 64 characters of the unreserved set (RFC 7636 4.1).
    static const char kSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    QByteArray verifier;
    for (int i = 0; i < 64; ++i)
        verifier += kSet[QRandomGenerator::system()->bounded(int(sizeof(kSet) - 1))];
    return verifier;
}

} // namespace

TOAuthClient::TOAuthClient(std::function<bool(const QUrl&)> openBrowser) : m_openBrowser(std::move(openBrowser)) {}

QByteArray TOAuthClient::AccessToken(const QString& accountKey, const TOAuthSettings& settings,
                                     const QByteArray& refreshToken, bool renew, QByteArray* rotated)
{
    if (settings.UsesCommand())
        return RunTokenCommand(settings.command, RequestTimeOutMs);
    if (!renew) {
        const auto cached = m_cache.constFind(accountKey);
        if (cached != m_cache.constEnd()
            && (!cached->expiresAt.isValid() || cached->expiresAt > QDateTime::currentDateTimeUtc().addSecs(60)))
            return cached->accessToken;
    }
    m_cache.remove(accountKey);
    if (refreshToken.isEmpty())
        throw ESignInNeeded("Sign in with the provider is needed");

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(refreshToken));
    form.addQueryItem(QStringLiteral("client_id"), settings.clientId);
    if (!settings.clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), settings.clientSecret);
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(settings.tokenUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = network.post(request, form.toString(QUrl::FullyEncoded).toLatin1());
    if (!WaitFor([reply] { return reply->isFinished(); }, RequestTimeOutMs)) {
        reply->abort();
        throw Exception("The provider's token server did not answer");
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QString networkError = reply->errorString();
    reply->deleteLater();
    if (status == 400 || status == 401) {
        // invalid_grant and the like: the refresh token is no longer good.
        throw ESignInNeeded("The provider no longer accepts the stored sign-in ("
                            + answer.value(QStringLiteral("error")).toString().toLatin1().left(100) + ")");
    }
    const QByteArray token = answer.value(QStringLiteral("access_token")).toString().toLatin1();
    if (status != 200 || token.isEmpty())
        throw Exception("The provider's token server failed: " + (status ? QByteArray::number(status)
                                                                          : networkError.toLocal8Bit()));
    Tokens tokens;
    tokens.accessToken = token;
    tokens.refreshToken = answer.value(QStringLiteral("refresh_token")).toString().toLatin1();
    const int expiresIn = answer.value(QStringLiteral("expires_in")).toInt(0);
    if (expiresIn > 0)
        tokens.expiresAt = QDateTime::currentDateTimeUtc().addSecs(expiresIn);
    m_cache.insert(accountKey, tokens);
    if (rotated)
        *rotated = tokens.refreshToken;
    return token;
}

TOAuthClient::Tokens TOAuthClient::SignIn(const QString& accountKey, const TOAuthSettings& settings)
{
    if (settings.UsesCommand())
        throw Exception("This account takes its token from a command; there is nothing to sign in to");
    if (settings.clientId.isEmpty() || settings.authorizationUrl.isEmpty() || settings.tokenUrl.isEmpty())
        throw Exception("The account's OAuth 2.0 settings are incomplete: the client ID, the authorization "
                        "and the token address are needed");
    QOAuth2AuthorizationCodeFlow flow;
    flow.setAuthorizationUrl(QUrl(settings.authorizationUrl));
    flow.setAccessTokenUrl(QUrl(settings.tokenUrl));
    flow.setClientIdentifier(settings.clientId);
    if (!settings.clientSecret.isEmpty())
        flow.setClientIdentifierSharedKey(settings.clientSecret);
    flow.setScope(settings.scope);
    // The redirect comes back to a port of our own on the loopback address only.
    auto* handler = new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, &flow);
    if (!handler->isListening())
        throw Exception("No local port for the sign-in's redirect");
    flow.setReplyHandler(handler);

    const QByteArray verifier = RandomVerifier();
    const QByteArray challenge =
        QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(QByteArray::Base64UrlEncoding
                                                                                | QByteArray::OmitTrailingEquals);
    flow.setModifyParametersFunction([&](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            parameters->replace(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
            parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            // Google gives a refresh token only when asked for offline access.
            if (settings.provider == QLatin1String("google"))
                parameters->replace(QStringLiteral("access_type"), QStringLiteral("offline"));
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            parameters->replace(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
        }
    });
    bool opened = true;
    QObject::connect(&flow, &QAbstractOAuth::authorizeWithBrowser, [&](const QUrl& url) {
        opened = m_openBrowser && m_openBrowser(url);
    });
    bool failed = false;
    QObject::connect(&flow, &QAbstractOAuth2::error, [&](const QString&, const QString&, const QUrl&) { failed = true; });
    QObject::connect(&flow, &QAbstractOAuth::requestFailed, [&](QAbstractOAuth::Error) { failed = true; });
    flow.grant();
    if (!opened)
        throw Exception("The browser could not be opened for the sign-in");
    const bool done = WaitFor([&] { return failed || flow.status() == QAbstractOAuth::Status::Granted; },
                              SignInTimeOutMs);
    if (!done)
        throw Exception("The sign-in did not finish in time");
    if (failed || flow.token().isEmpty())
        throw Exception("The provider refused the sign-in");
    Tokens tokens;
    tokens.accessToken = flow.token().toLatin1();
    tokens.refreshToken = flow.refreshToken().toLatin1();
    tokens.expiresAt = flow.expirationAt().toUTC();
    m_cache.insert(accountKey, tokens);
    return tokens;
}
