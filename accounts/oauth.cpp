/*
 * Supplies OAuth 2.0 access tokens for mail accounts and stores their settings as compact JSON.
 * AccessToken can take a token from a configured command. Otherwise it uses the per-account cache
 * while the cached token has more than a minute left, or posts the refresh token to the token
 * endpoint. SignIn runs the browser flow: a loopback TRedirectListener waits for the redirect that
 * carries this sign-in's random state, and the code is then exchanged together with the PKCE
 * verifier. Both flows go through PostTokenForm, which waits in a nested event loop with a time
 * limit and a size cap, and both fill the cache that Forget clears.
 */
#include "accounts/oauth.h"

#include "platform/mailclient.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

// Every text field is written, even when it is empty. The scrambled refresh token is added as
// base64 only when present, so otherwise its key is absent from the JSON.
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

// Starts from the defaults, so a field that is missing or not a string keeps its default. Invalid
// JSON, a document that is not an object, and an empty object all return the untouched defaults,
// with provider still "google".
TOAuthSettings TOAuthSettings::FromJson(const QByteArray& json)
{
    TOAuthSettings s;
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (o.isEmpty())
        return s;
    // Copies a key only when its value is a JSON string; a number or null under the same key
    // leaves the default in place.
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
    // A missing or non-string refreshToken converts to an empty string, which decodes to an empty
    // array.
    s.scrambledRefreshToken = QByteArray::fromBase64(o.value(QStringLiteral("refreshToken")).toString().toLatin1());
    return s;
}

// For the two known providers, whatever was typed into the endpoints and scope is overwritten. The
// client ID, secret and command are never touched.
void TOAuthSettings::ApplyPreset()
{
    if (provider == QLatin1String("google")) {
        authorizationUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
        tokenUrl = QStringLiteral("https://oauth2.googleapis.com/token");
        scope = QStringLiteral("https://mail.google.com/");
    } else if (provider == QLatin1String("microsoft")) {
        authorizationUrl = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
        tokenUrl = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token");
        // The scope holds two space-separated values. SignIn sends it as one form item, so the
        // space is percent-encoded.
        scope = QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All offline_access");
    }
}

QStringList SplitDesktopCommand(const QString& command)
{
    // An unclosed quote would take the rest of the line as one argument unnoticed.
    bool quoted = false;
    // Checks the balance of quotes before splitting. Inside quotes a backslash skips the next
    // character, so an escaped quote does not toggle the state; outside quotes a backslash is
    // ordinary. For example, a "b\"c" ends unquoted, while a "b ends quoted and raises.
    for (qsizetype i = 0; i < command.size(); ++i) {
        if (quoted && command[i] == u'\\')
            ++i;
        else if (command[i] == u'"')
            quoted = !quoted;
    }
    if (quoted)
        throw Exception("The token command has a quote that is not closed");
    const QStringList args = SplitExecLine(command);
    // Raises when there is no argument at all, or when the first one, the program, is empty.
    if (args.isEmpty() || args.first().isEmpty())
        throw Exception("The token command is empty");
    return args;
}

// Runs the program directly, not through a shell, with standard input from the null device, so a
// command that reads input sees end of file instead of waiting. timeOutMs bounds the start, and a
// separate deadline that begins once the process has started bounds the run.
QByteArray RunTokenCommand(const QString& command, int timeOutMs)
{
    QStringList args = SplitDesktopCommand(command);
    // takeFirst removes the program so that args holds only its arguments; SplitDesktopCommand has
    // already made sure the list is not empty.
    const QString program = args.takeFirst();
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeOutMs))
        throw Exception("The token command cannot be started: " + process.errorString().toLocal8Bit());
    // Read while it runs, so that a command that prints without end is stopped at the
    // bound instead of filling memory; of its error output only the start is kept.
    QByteArray output, errors;
    // Kills the process and waits up to 2 s for it to end, then raises. Because it throws, it
    // never returns into the loop.
    auto stop = [&process](const QByteArray& why) {
        process.kill();
        process.waitForFinished(2000);
        throw Exception(why);
    };
    const QDeadlineTimer deadline(timeOutMs);
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            stop("The token command did not finish within " + QByteArray::number(timeOutMs / 1000) + " seconds");
        // Waits at most 100 ms per turn, so the state and the deadline are checked often even when
        // the command prints nothing; new output ends the wait early.
        process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
        // Reads at most one byte beyond MaxTokenBytes, so output stops at 16385 bytes. That is
        // enough to tell output that is too long from output that exactly fills the 16384-byte
        // cap.
        output += process.read(TOAuthClient::MaxTokenBytes + 1 - output.size());
        // Keeps only the first 300 bytes of standard error for the failure message; the rest is
        // read and dropped.
        errors += process.readAllStandardError().left(std::max<qsizetype>(0, 300 - errors.size()));
        if (output.size() > TOAuthClient::MaxTokenBytes)
            stop("The token command printed more than " + QByteArray::number(TOAuthClient::MaxTokenBytes / 1024)
                 + " KB; an access token is far shorter. The command was stopped.");
    }
    // Picks up what arrived between the last turn and the end of the process, under the same caps.
    output += process.read(TOAuthClient::MaxTokenBytes + 1 - output.size());
    errors += process.readAllStandardError().left(std::max<qsizetype>(0, 300 - errors.size()));
    if (output.size() > TOAuthClient::MaxTokenBytes)
        throw Exception("The token command printed more than " + QByteArray::number(TOAuthClient::MaxTokenBytes / 1024)
                        + " KB; an access token is far shorter");
    // A crash counts as failure, as does any non-zero exit code. The message adds the first line
    // of the kept error output when there is one.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QByteArray why = errors.trimmed().split('\n').value(0);
        throw Exception("The token command failed (exit code " + QByteArray::number(process.exitCode()) + ")"
                        + (why.isEmpty() ? QByteArray() : ": " + why));
    }
    // Only the first line counts, trimmed: output "abc\r\nmore" gives "abc". Output that starts
    // with an empty line gives an empty token and raises.
    const QByteArray token = output.split('\n').value(0).trimmed();
    if (token.isEmpty())
        throw Exception("The token command printed no token");
    return token;
}

namespace {

// A text from outside on one line, without control characters.
QString OneLineText(const QString& text)
{
    // Each non-printable character, newline and tab included, becomes a space. simplified() then
    // trims the ends and folds runs of spaces, so "a\r\n\tb " becomes "a b" and provider text
    // cannot break a one-line message or the answer page.
    QString line;
    for (const QChar c : text)
        line += c.isPrint() ? c : QChar(u' ');
    return line.simplified();
}

// Waits in the event loop until done() or the time is up; false on time-out.
bool WaitFor(const std::function<bool()>& done, int timeOutMs)
{
    // Polls done() every 20 ms from a nested event loop, so network replies and socket signals
    // keep arriving while the caller waits; a single-shot timer ends the loop at timeOutMs. done()
    // is checked before exec, so a condition that is already true returns at once. It is checked
    // again after, so the result reflects the final state: a condition that became true just as
    // the limit ran out still counts.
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

// count random bytes (the system's cryptographic source) in base64url: the PKCE
// verifier (RFC 7636 4.1: 43 to 128 unreserved characters) and the state.
QByteArray RandomText(int count)
{
    // Base64url without padding yields ceil(4·count/3) characters: 16 bytes give 22 for the state,
    // and 32 bytes give 43 for the verifier.
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The token endpoint's answer: HTTP status and its JSON object.
struct TokenAnswer {
    // Stays 0 when no HTTP status arrived, as on a connection failure; callers then show
    // networkError instead.
    int status = 0;
    QJsonObject json;
    // False when the body is not a JSON object; json is then empty.
    bool isJson = false;
    QByteArray networkError;
};

// POSTs a form to the token endpoint and reads the answer, at most MaxTokenAnswer
// bytes: a token answer is a few kilobytes, and a larger one is refused unread.
TokenAnswer PostTokenForm(const QString& tokenUrl, const QUrlQuery& form, int timeOutMs)
{
    // The manager and the reply live only for this call. After the wait the reply goes into a
    // unique_ptr, so it is deleted on every path out, the throws included. Because locals end in
    // reverse order, it is destroyed before the manager that made it.
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(tokenUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The whole form is percent-encoded, so "+" or "&" in a secret or token stays data.
    QNetworkReply* reply = network.post(request, form.toString(QUrl::FullyEncoded).toLatin1());
    // Nothing is read before the end: what waits unread is all that arrived.
    bool tooLarge = false;
    // Checked on each poll. The answer counts as too large when the body waiting unread or a
    // declared Content-Length exceeds 64 KB, and the flag stays set once raised. A missing header
    // converts to 0 and never trips it.
    auto tooMuch = [&] {
        tooLarge = tooLarge || reply->bytesAvailable() > TOAuthClient::MaxTokenAnswer
                   || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > TOAuthClient::MaxTokenAnswer;
        return tooLarge;
    };
    // Stops waiting as soon as the reply finishes or grows too large; the result is false only
    // when time ran out with neither.
    const bool finished = WaitFor([&] { return reply->isFinished() || tooMuch(); }, timeOutMs);
    std::unique_ptr<QNetworkReply> owned(reply);
    if (!finished || tooLarge)
        reply->abort();
    if (!finished)
        throw Exception("The provider's token server did not answer");
    if (tooLarge)
        throw Exception("The provider's token server sent more than "
                        + QByteArray::number(TOAuthClient::MaxTokenAnswer / 1024)
                        + " KB; a token answer is far shorter. It was not read.");
    TokenAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Reads at most MaxTokenAnswer bytes. An empty or non-JSON body gives a null document, so
    // isJson is false and json is empty.
    const QJsonDocument document = QJsonDocument::fromJson(reply->read(TOAuthClient::MaxTokenAnswer));
    answer.isJson = document.isObject();
    answer.json = document.object();
    answer.networkError = reply->errorString().toLocal8Bit();
    return answer;
}

// The tokens of an answer that holds an access token (refresh token and expiry where
// the provider sent them).
TOAuthClient::Tokens TokensOf(const TokenAnswer& answer)
{
    // Strings missing from the JSON convert to empty arrays, so an answer without refresh_token
    // gives an empty refreshToken. expiresAt is set only for a positive numeric expires_in: 3600
    // gives now plus one hour in UTC. Zero, negative, missing or string values leave it invalid,
    // which AccessToken treats as no known expiry.
    TOAuthClient::Tokens tokens;
    tokens.accessToken = answer.json.value(QStringLiteral("access_token")).toString().toLatin1();
    tokens.refreshToken = answer.json.value(QStringLiteral("refresh_token")).toString().toLatin1();
    if (const int expiresIn = answer.json.value(QStringLiteral("expires_in")).toInt(0); expiresIn > 0)
        tokens.expiresAt = QDateTime::currentDateTimeUtc().addSecs(expiresIn);
    return tokens;
}

// The provider's own words of an error answer ("invalid_grant: Bad code"), plain text.
QByteArray ProviderError(const QJsonObject& json)
{
    // error is capped at 100 characters and the description at 300 before joining. For example,
    // error "invalid_grant" with description "Bad code" gives "invalid_grant: Bad code". A
    // description alone is used without the colon, and two empty values give an empty text.
    const QString error = json.value(QStringLiteral("error")).toString().left(100);
    const QString description = json.value(QStringLiteral("error_description")).toString().left(300);
    QString text = error;
    if (!description.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + description;
    return OneLineText(text).toUtf8();
}

} // namespace

// An empty openBrowser makes every SignIn fail before it waits for anything.
TOAuthClient::TOAuthClient(std::function<bool(const QUrl&)> openBrowser) : m_openBrowser(std::move(openBrowser)) {}

QByteArray TOAuthClient::AccessToken(const QString& accountKey, const TOAuthSettings& settings,
                                     const QByteArray& refreshToken, bool renew, QByteArray* rotated)
{
    // A command account bypasses the cache and the refresh token: each call runs the command anew.
    if (settings.UsesCommand())
        return RunTokenCommand(settings.command, RequestTimeOutMs);
    // A cached token is used only with more than 60 s left, so one expiring in 59 s is fetched
    // anew. A token with no known expiry is reused until renew is asked for or Forget drops it.
    if (!renew) {
        const auto cached = m_cache.constFind(accountKey);
        if (cached != m_cache.constEnd()
            && (!cached->expiresAt.isValid() || cached->expiresAt > QDateTime::currentDateTimeUtc().addSecs(60)))
            return cached->accessToken;
    }
    // The entry is dropped before fetching, so a failed refresh leaves no old token for the next
    // call.
    m_cache.remove(accountKey);
    if (refreshToken.isEmpty())
        throw ESignInNeeded("Sign in with the provider is needed");

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromLatin1(refreshToken));
    form.addQueryItem(QStringLiteral("client_id"), settings.clientId);
    // The secret is sent only when one is set; a client without one authenticates by its ID alone.
    if (!settings.clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), settings.clientSecret);
    const TokenAnswer answer = PostTokenForm(settings.tokenUrl, form, RequestTimeOutMs);
    // Only 400 and 401 are taken as refusal of the refresh token, raising ESignInNeeded. Every
    // other failure raises plain Exception, so callers can tell a lost sign-in from a passing
    // fault.
    if (answer.status == 400 || answer.status == 401) {
        // invalid_grant and the like: the refresh token is no longer good.
        throw ESignInNeeded("The provider no longer accepts the stored sign-in (" + ProviderError(answer.json) + ")");
    }
    const QByteArray token = answer.json.value(QStringLiteral("access_token")).toString().toLatin1();
    // Any status other than 200, or a 200 without access_token, is a server failure. The message
    // shows the status, or the network error text when no HTTP status came (status 0).
    if (answer.status != 200 || token.isEmpty())
        throw Exception("The provider's token server failed: "
                        + (answer.status ? QByteArray::number(answer.status) : answer.networkError));
    const Tokens tokens = TokensOf(answer);
    m_cache.insert(accountKey, tokens);
    // *rotated is overwritten on every successful fetch, with an empty array when no refresh_token
    // came back.
    if (rotated)
        *rotated = tokens.refreshToken;
    return token;
}

namespace {

// The loopback end of the sign-in (RFC 8252 7.3): a port on 127.0.0.1 that takes the
// browser's redirect. Only a redirect that carries the state of this sign-in counts;
// any other request (another page of this machine, a stale tab) is answered and
// ignored.
class TRedirectListener {
public:
    // The newConnection handler is connected with m_server as its context, so the connection ends
    // with the server and never calls into a destroyed listener.
    explicit TRedirectListener(QByteArray state) : m_state(std::move(state))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { Accept(); });
    }
    bool Listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString RedirectUri() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }
    // Turns true at the first accepted redirect, with a code or an error; Read accepts no second
    // one, so the first answer wins.
    bool Answered() const { return !m_code.isEmpty() || !m_error.isEmpty(); }
    const QByteArray& Code() const { return m_code; }
    const QByteArray& Error() const { return m_error; }

private:
    // Each socket is parented to the server, so sockets still open when the listener ends are
    // deleted with it; a socket that closes deletes itself.
    void Accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(&m_server);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void Read(QTcpSocket* socket)
    {
        // The request line is all that is read: "GET /?code=...&state=... HTTP/1.1".
        if (!socket->canReadLine()) {
            // Without a full line the request waits for more data, but more than 16 KB without a
            // newline drops the connection instead of buffering further.
            if (socket->bytesAvailable() > 16384)
                socket->abort();
            return;
        }
        // Splits "GET /?code=x&state=y HTTP/1.1" on spaces: element 0 is the method and element 1
        // is the target whose query is parsed. A malformed line gives empty values and fails the
        // state check.
        const QList<QByteArray> request = socket->readLine(16384).trimmed().split(' ');
        const QUrlQuery query(QUrl::fromEncoded(request.value(1)).query(QUrl::FullyEncoded));
        // A request counts as ours only with method GET and a state equal byte for byte to this
        // sign-in's. A missing state gives an empty text, which never equals the 22-character
        // state.
        const bool ours = request.value(0) == "GET"
                          && query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toLatin1() == m_state;
        QByteArray page = "This is not the sign-in that Quarrow waits for.";
        // A repeat of the redirect after the first answer, such as a reload of the tab, still gets
        // 200 but the default page, and changes nothing.
        if (ours && !Answered()) {
            const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
            const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
            if (!error.isEmpty()) {
                const QString description = query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
                // Bounded and flattened like ProviderError: at most 100 characters of error and
                // 300 of description, on one line.
                m_error = OneLineText(error.left(100) + (description.isEmpty() ? QString() : QStringLiteral(": ")
                                                                                          + description.left(300)))
                              .toUtf8();
                page = "The sign-in was refused. You may close this window.";
            } else if (!code.isEmpty()) {
                m_code = code.toUtf8();
                page = "The sign-in is complete. You may close this window and return to Quarrow.";
            }
        }
        const QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quarrow</title></head><body><p>"
                                + page + "</p></body></html>";
        // The response declares its length and Connection: close, and the socket is closed once
        // the data is written. The disconnected signal then deletes it.
        socket->write("HTTP/1.1 " + QByteArray(ours ? "200 OK" : "400 Bad Request")
                      + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(html.size())
                      + "\r\nConnection: close\r\n\r\n" + html);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_state;
    QByteArray m_code;
    QByteArray m_error;
};

} // namespace

// Command accounts and incomplete settings are refused before any port is opened. The listener
// must be listening before the URL is built, since redirect_uri carries its port; the same
// redirect_uri is sent again in the code exchange.
TOAuthClient::Tokens TOAuthClient::SignIn(const QString& accountKey, const TOAuthSettings& settings)
{
    if (settings.UsesCommand())
        throw Exception("This account takes its token from a command; there is nothing to sign in to");
    if (settings.clientId.isEmpty() || settings.authorizationUrl.isEmpty() || settings.tokenUrl.isEmpty())
        throw Exception("The account's OAuth 2.0 settings are incomplete: the client ID, the authorization "
                        "and the token address are needed");
    // 128 random bits of state; the verifier 256 bits (43 characters).
    const QByteArray state = RandomText(16);
    const QByteArray verifier = RandomText(32);
    TRedirectListener listener(state);
    if (!listener.Listen())
        throw Exception("No local port for the sign-in's redirect");

    QUrl url(settings.authorizationUrl);
    // Starts from any query already present in the authorization URL, so parameters typed there
    // are kept and the new ones are added after them.
    QUrlQuery ask(url);
    ask.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    ask.addQueryItem(QStringLiteral("client_id"), settings.clientId);
    ask.addQueryItem(QStringLiteral("redirect_uri"), listener.RedirectUri());
    if (!settings.scope.isEmpty())
        ask.addQueryItem(QStringLiteral("scope"), settings.scope);
    ask.addQueryItem(QStringLiteral("state"), QString::fromLatin1(state));
    // code_challenge is the base64url SHA-256 of the verifier, without padding. Only the exchange
    // below sends the verifier itself, so a code taken from the redirect is useless without it.
    ask.addQueryItem(QStringLiteral("code_challenge"),
                     QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                             .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    ask.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // Google gives a refresh token only when asked for offline access.
    if (settings.provider == QLatin1String("google"))
        ask.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    // Form-encoding of the values: "+" and "&" in a scope or ID stay data.
    QString encoded;
    // Each name and value is decoded, then re-encoded with toPercentEncoding, which escapes every
    // character except letters, digits and "-._~". A scope "a b" goes out as "a%20b". StrictMode
    // takes the resulting string as already encoded.
    for (const auto& [name, value] : ask.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty())
            encoded += u'&';
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    }
    url.setQuery(encoded, QUrl::StrictMode);
    // An empty callback counts the same as a browser that could not be opened.
    if (!m_openBrowser || !m_openBrowser(url))
        throw Exception("The browser could not be opened for the sign-in");
    // The nested event loop also runs the listener's sockets. An unrelated request does not end
    // the wait; only a matching redirect or the time limit does.
    if (!WaitFor([&] { return listener.Answered(); }, SignInTimeOutMs))
        throw Exception("The sign-in did not finish in time");
    if (!listener.Error().isEmpty())
        throw Exception("The provider refused the sign-in: " + listener.Error());

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), QString::fromUtf8(listener.Code()));
    form.addQueryItem(QStringLiteral("redirect_uri"), listener.RedirectUri());
    form.addQueryItem(QStringLiteral("client_id"), settings.clientId);
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
    if (!settings.clientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), settings.clientSecret);
    const TokenAnswer answer = PostTokenForm(settings.tokenUrl, form, RequestTimeOutMs);
    const QByteArray token = answer.json.value(QStringLiteral("access_token")).toString().toLatin1();
    // A JSON error answer is reported in the provider's words. Otherwise the message gives the
    // HTTP status or the network error, and notes a body that is not JSON.
    if (answer.status != 200 || token.isEmpty()) {
        if (answer.isJson && answer.json.contains(QStringLiteral("error")))
            throw Exception("The provider refused the sign-in: " + ProviderError(answer.json));
        throw Exception("The provider's token server did not send a token ("
                        + (answer.status ? "HTTP " + QByteArray::number(answer.status) : answer.networkError)
                        + (answer.isJson ? QByteArray() : QByteArray(", and its answer is not JSON")) + ")");
    }
    const Tokens tokens = TokensOf(answer);
    // The refresh token is returned in Tokens for the caller to keep; only the access token's
    // cache entry is updated here.
    m_cache.insert(accountKey, tokens);
    return tokens;
}
