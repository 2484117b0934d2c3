/*
 * Tests OAuth 2.0 token handling against two local servers: a TestAuthServer started once for the
 * whole run, and FakeTokenEndpoint, which gives a fixed HTTP answer to each connection.
 * TOAuthClient is built with a callback that plays the browser. In signInAndRefresh it simply
 * fetches the sign-in URL and lets redirects lead to the client's loopback address.
 * FollowingClient instead replays a list of redirect queries one after another. Settings() points
 * every test at the auth server. The _data functions feed rows to their slot of the same name, and
 * the last test checks where StoreRefreshToken puts a refresh token for each kind of keyring
 * answer.
 */
#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/oauth.h"
#include "tests/support/authserver.h"
#include "tests/support/failure.h"
#include "tests/support/secretdoubles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

// A token endpoint that answers every request with the same bytes: a status line,
// headers and a body, or a body streamed without end (bounded: 8 MB at most).
class FakeTokenEndpoint : public QObject {
public:
    // The head is built once and sent to every connection. Content-Length is sent only without
    // streaming; a streamed body has no length and is never closed. The stream is capped at 8 MB:
    // a row that asks for 400 << 20 bytes gets 8 << 20 = 8388608.
    FakeTokenEndpoint(QByteArray status, QByteArray type, QByteArray body, qint64 stream = 0)
        : m_head("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nConnection: close\r\n"
                 + (stream ? QByteArray() : "Content-Length: " + QByteArray::number(body.size()) + "\r\n") + "\r\n"),
          m_body(std::move(body)), m_stream(std::min<qint64>(stream, 8 << 20))
    {
        // Port 0 lets the system pick a free port, which Url() reads back from serverPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // peek leaves the bytes in the socket, so each readyRead sees the whole request so
                // far, up to 64 KB. The answer goes out once per socket, and only after the blank
                // line that ends the request headers.
                if (socket->property("answered").toBool() || !socket->peek(1 << 16).contains("\r\n\r\n"))
                    return;
                socket->setProperty("answered", true);
                socket->write(m_head + m_body);
                if (!m_stream) {
                    // With no stream, the socket closes once the queued answer is written.
                    socket->disconnectFromHost();
                    return;
                }
                // The shared counter lives as long as the lambda that holds it, one per
                // connection.
                auto sent = std::make_shared<qint64>(0);
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, sent] {
                    // Filler is added only while under 64 KB is queued, so memory stays small
                    // however slowly the client reads. For 8 MB that makes exactly 128 chunks of
                    // 64 KB; after that the socket stays open with nothing more sent.
                    if (*sent >= m_stream || socket->bytesToWrite() > (1 << 16))
                        return;
                    *sent += 1 << 16;
                    // Spaces inside the still-open JSON string keep the body unparsable until the
                    // client gives up.
                    socket->write(QByteArray(1 << 16, ' '));
                });
            });
        });
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/token").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_head;
    QByteArray m_body;
    // Bytes of filler sent after the body, or 0 for a normal answer with a length.
    qint64 m_stream;
};

// OAuth 2.0 tokens: the browser sign-in (PKCE, loopback redirect) against the tests'
// authorization server, which refuses a code without the matching verifier; refresh;
// and the token command.
class TestOAuth : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void splitsLikeDesktopEntries_data();
    void splitsLikeDesktopEntries();
    void tokenCommand_data();
    void tokenCommand();
    void signInAndRefresh();
    void refusedRefreshNeedsSignIn();
    void settingsRoundTrip();
    void providerRefusalsShowAtOnce_data();
    void providerRefusalsShowAtOnce();
    void foreignRedirectsAreIgnored();
    void refreshTokenPlace_data();
    void refreshTokenPlace();

private:
    // A client whose "browser" goes straight to the loopback redirect with these
    // query items (state filled in from the sign-in's own URL unless given).
    struct Browser {
        QNetworkAccessManager network;
        // Sign-in URL the client last asked the browser to open.
        QUrl shown;
        // Queries sent to the redirect URI in this order.
        QList<QUrlQuery> redirects;
    };
    static TOAuthClient FollowingClient(Browser& browser);
    TOAuthSettings Settings() const;
    QByteArray Post(const char* path, const QByteArray& form);

    // Shared by every test; started in initTestCase, so a failed start ends the run there.
    TestAuthServer m_auth;
    QNetworkAccessManager m_network;
};

void TestOAuth::initTestCase()
{
    QString error;
    QVERIFY2(m_auth.Start({"--user", "tester", "--client-id", "my-client"}, &error), qPrintable(error));
}

TOAuthSettings TestOAuth::Settings() const
{
    TOAuthSettings s;
    s.provider = "other";
    s.authorizationUrl = QString::fromLatin1(m_auth.Url("/authorize"));
    s.tokenUrl = QString::fromLatin1(m_auth.Url("/token"));
    s.scope = "pop";
    s.clientId = "my-client";
    return s;
}

// Posts a form straight to the auth server, as a check made outside the client.
QByteArray TestOAuth::Post(const char* path, const QByteArray& form)
{
    QNetworkRequest request{QUrl(QString::fromLatin1(m_auth.Url(path)))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = m_network.post(request, form);
    // The QTRY macro returns from its function on failure, so it sits in a void lambda. After a
    // timeout, readAll returns what has arrived so far.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000); }();
    // Deletion waits for the event loop, so the readAll below still reads a live reply.
    reply->deleteLater();
    return reply->readAll();
}

void TestOAuth::splitsLikeDesktopEntries_data()
{
    QTest::addColumn<QString>("command");
    // An empty list marks a command that must be refused with an exception.
    QTest::addColumn<QStringList>("args"); // empty: refused
    QTest::newRow("plain") << "oauth2-helper --account work" << QStringList{"oauth2-helper", "--account", "work"};
    QTest::newRow("spaces collapse") << "  a   b\tc " << QStringList{"a", "b", "c"};
    QTest::newRow("quoted space") << "\"/opt/my tools/get token\" x" << QStringList{"/opt/my tools/get token", "x"};
    QTest::newRow("escapes in quotes") << R"(helper "a \"b\" \$HOME \\ \`x\`")" << QStringList{"helper", R"(a "b" $HOME \ `x`)"};
    // No shell parses the command, so ;, | and ~ stay arguments.
    QTest::newRow("shell signs are text") << "helper ; rm -rf ~ | cat" << QStringList{"helper", ";", "rm", "-rf", "~", "|", "cat"};
    QTest::newRow("unclosed quote") << "helper \"oops" << QStringList{};
    QTest::newRow("empty") << "   " << QStringList{};
}

void TestOAuth::splitsLikeDesktopEntries()
{
    QFETCH(QString, command);
    QFETCH(QStringList, args);
    if (args.isEmpty())
        QVERIFY(FailureOf<Exception>([&] { SplitDesktopCommand(command); }).startsWith("The token command"));
    else
        QCOMPARE(SplitDesktopCommand(command), args);
}

void TestOAuth::tokenCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("first line") << "printf \"tok-123\\\\nsecond\"" << QByteArray("tok-123") << QByteArray();
    // No shell: the semicolon is an argument of echo.
    QTest::newRow("no shell") << "echo tok ; touch /tmp/quarrow-not-made" << QByteArray("tok ; touch /tmp/quarrow-not-made")
                              << QByteArray();
    // The message carries the exit code and the command's stderr.
    QTest::newRow("fails") << "sh -c \"echo denied >&2; exit 3\"" << QByteArray()
                           << QByteArray("The token command failed (exit code 3): denied");
    QTest::newRow("prints nothing") << "true" << QByteArray() << QByteArray("The token command printed no token");
    QTest::newRow("missing program") << "/nonexistent/helper" << QByteArray()
                                     << QByteArray("The token command cannot be started");
    // yes never stops, so output is cut off at 16 KB.
    QTest::newRow("prints without end") << "yes tok" << QByteArray()
                                        << QByteArray("The token command printed more than 16 KB");
    // The 1000 ms given below appears in the message as 1 second.
    QTest::newRow("outlives its time") << "sleep 30" << QByteArray()
                                       << QByteArray("The token command did not finish within 1 seconds");
}

void TestOAuth::tokenCommand()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, error);
    if (error.isEmpty()) {
        QCOMPARE(RunTokenCommand(command, 1000), token);
    } else {
        const QByteArray says = FailureOf<Exception>([&] { RunTokenCommand(command, 1000); });
        QVERIFY2(says.startsWith(error), says.constData());
    }
    // Checked after every row, so the "no shell" row would show a command that reached a shell.
    QVERIFY(!QFile::exists("/tmp/quarrow-not-made"));
}

// The test plays the browser: it follows the sign-in page's redirect to the loopback
// address, where the client takes the code and exchanges it with its verifier.
void TestOAuth::signInAndRefresh()
{
    QUrl shown;
    QNetworkAccessManager browser;
    // The callback records the URL and fetches it, following the auth server's redirect to the
    // client's loopback listener. Returning true tells the client the page was opened.
    TOAuthClient client([&](const QUrl& url) {
        shown = url;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        browser.get(request);
        return true;
    });
    client.SignInTimeOutMs = 20000;
    const TOAuthClient::Tokens tokens = client.SignIn("acc", Settings());
    QVERIFY(tokens.accessToken.startsWith("at-"));
    QVERIFY(tokens.refreshToken.startsWith("rt-"));
    // The sign-in URL must ask for a PKCE challenge by S256 for our client id.
    const QUrlQuery asked(shown);
    QCOMPARE(asked.queryItemValue("code_challenge_method"), QString("S256"));
    QCOMPARE(asked.queryItemValue("client_id"), QString("my-client"));
    // The redirect URI must point to the loopback address.
    QVERIFY(QUrl(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded)).host() == "127.0.0.1");

    // Cached while valid; renewed with the refresh token when asked.
    QCOMPARE(client.AccessToken("acc", Settings(), tokens.refreshToken, false), tokens.accessToken);
    // true forces a renewal even though the cached token is still valid.
    const QByteArray renewed = client.AccessToken("acc", Settings(), tokens.refreshToken, true);
    QVERIFY(renewed.startsWith("at-"));
    QVERIFY(renewed != tokens.accessToken);
    // Introspection shows that the auth server accepts the renewed token for the user it started
    // with.
    const QJsonObject active = QJsonDocument::fromJson(Post("/introspect", "token=" + renewed)).object();
    QCOMPARE(active.value("active").toBool(), true);
    QCOMPARE(active.value("username").toString(), QString("tester"));
}

void TestOAuth::refusedRefreshNeedsSignIn()
{
    TOAuthClient client;
    // A refresh token the server does not know gives ESignInNeeded, with the server's
    // invalid_grant in the text.
    const QByteArray says = FailureOf<ESignInNeeded>([&] { client.AccessToken("acc", Settings(), "rt-forged", true); });
    QVERIFY2(says.contains("invalid_grant"), says.constData());
    // An empty refresh token without forcing asks for sign-in without any request.
    QCOMPARE(FailureOf<ESignInNeeded>([&] { client.AccessToken("acc", Settings(), {}, false); }),
             QByteArray("Sign in with the provider is needed"));
    // A token server that cannot be reached is not a reason to sign in again.
    TOAuthSettings away = Settings();
    // A local port the test expects to refuse connections.
    away.tokenUrl = "http://127.0.0.1:9/token";
    const QByteArray unreachable = FailureOf<Exception>([&] { client.AccessToken("acc", away, "rt-x", true); });
    QVERIFY2(unreachable.startsWith("The provider's token server failed"), unreachable.constData());
}

void TestOAuth::settingsRoundTrip()
{
    TOAuthSettings s = Settings();
    s.clientSecret = "shh";
    s.command = "helper \"a b\"";
    // Non-text bytes must survive the JSON round trip unchanged.
    s.scrambledRefreshToken = QByteArray("\x01\xff scrambled", 12);
    const TOAuthSettings back = TOAuthSettings::FromJson(s.ToJson());
    QCOMPARE(back.ToJson(), s.ToJson());
    QCOMPARE(back.scrambledRefreshToken, s.scrambledRefreshToken);
    // Text that is not JSON gives the default settings, with provider google.
    QCOMPARE(TOAuthSettings::FromJson("not json").provider, QString("google"));
    TOAuthSettings microsoft;
    microsoft.provider = "microsoft";
    // ApplyPreset fills the scope from the provider name.
    microsoft.ApplyPreset();
    QVERIFY(microsoft.scope.contains("POP.AccessAsUser.All"));
    QVERIFY(microsoft.scope.contains("offline_access"));
}

TOAuthClient TestOAuth::FollowingClient(Browser& browser)
{
    // The lambda keeps a reference to browser, so the Browser must outlive the client and its
    // sign-in.
    return TOAuthClient([&browser](const QUrl& url) {
        browser.shown = url;
        const QUrlQuery asked(url);
        QUrl redirect(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded));
        // One redirect after the other, each once the one before was answered.
        auto next = std::make_shared<std::function<void(int)>>();
        *next = [&browser, asked, redirect, next](int index) mutable {
            if (index >= browser.redirects.size())
                return;
            QUrlQuery query = browser.redirects[index];
            // A state is filled in only when the query has none, so a row with an empty state=
            // sends an empty state.
            if (!query.hasQueryItem("state"))
                query.addQueryItem("state", asked.queryItemValue("state"));
            redirect.setQuery(query);
            QNetworkReply* reply = browser.network.get(QNetworkRequest(redirect));
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, next, index] {
                reply->deleteLater();
                (*next)(index + 1);
            });
        };
        (*next)(0);
        // Returns at once; the redirects go on in the event loop while SignIn waits.
        return true;
    });
}

// The provider says no (at the token endpoint, or in the redirect): the sign-in ends
// at once with the provider's words, never by running out of time.
void TestOAuth::providerRefusalsShowAtOnce_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("stream");
    QTest::addColumn<QString>("redirect");
    QTest::addColumn<QByteArray>("error");
    // The description is passed on as text, HTML included.
    QTest::newRow("invalid_grant") << QByteArray("400 Bad Request") << QByteArray("application/json")
                                   << QByteArray(R"({"error":"invalid_grant","error_description":"<b>Code</b> expired"})")
                                   << qint64(0) << "code=c1"
                                   << QByteArray("The provider refused the sign-in: invalid_grant: <b>Code</b> expired");
    QTest::newRow("an HTML page") << QByteArray("502 Bad Gateway") << QByteArray("text/html")
                                  << QByteArray("<html><body>Bad gateway</body></html>") << qint64(0) << "code=c1"
                                  << QByteArray("The provider's token server did not send a token (HTTP 502, and its "
                                                "answer is not JSON)");
    QTest::newRow("broken JSON") << QByteArray("200 OK") << QByteArray("application/json")
                                 << QByteArray(R"({"access_token": "at-)") << qint64(0) << "code=c1"
                                 << QByteArray("The provider's token server did not send a token (HTTP 200, and its "
                                               "answer is not JSON)");
    // 400 MB asked, 8 MB streamed after the cap; the client stops reading at 64 KB.
    QTest::newRow("an answer without end") << QByteArray("200 OK") << QByteArray("application/json")
                                           << QByteArray(R"({"access_token": ")") << qint64(400) << "code=c1"
                                           << QByteArray("The provider's token server sent more than 64 KB");
    // The token endpoint would answer, but the error in the redirect ends the sign-in first.
    QTest::newRow("refused in the redirect") << QByteArray("200 OK") << QByteArray("application/json")
                                             << QByteArray(R"({"access_token":"at-1"})") << qint64(0)
                                             << "error=access_denied&error_description=User%20said%20no"
                                             << QByteArray("The provider refused the sign-in: access_denied: User said no");
}

void TestOAuth::providerRefusalsShowAtOnce()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);
    QFETCH(qint64, stream);
    QFETCH(QString, redirect);
    QFETCH(QByteArray, error);
    // The stream column counts megabytes; << 20 turns it into bytes.
    FakeTokenEndpoint endpoint(status, type, body, stream << 20);
    Browser browser;
    browser.redirects = {QUrlQuery(redirect)};
    TOAuthClient client = FollowingClient(browser);
    // Longer than the test's own limit: a sign-in that waits for it fails the test.
    client.SignInTimeOutMs = 600000;
    TOAuthSettings settings = Settings();
    settings.tokenUrl = endpoint.Url();
    const QByteArray says = FailureOf<Exception>([&] { client.SignIn("acc", settings); });
    QVERIFY2(says.startsWith(error), says.constData());
}

// Only the redirect that carries the sign-in's own state counts: another local page's
// "error=access_denied" with a wrong state (or none) is answered and ignored.
void TestOAuth::foreignRedirectsAreIgnored()
{
    FakeTokenEndpoint endpoint("200 OK", "application/json", R"({"access_token":"at-good","expires_in":60})");
    Browser browser;
    // The first three carry a wrong or empty state and must be ignored. The fourth has none, so
    // FollowingClient adds the sign-in's real state, and its code gets the token. Each is sent
    // only after the one before was answered.
    browser.redirects = {QUrlQuery("error=access_denied&state=guessed"), QUrlQuery("error=access_denied&state="),
                         QUrlQuery("code=forged&state=AAAAAAAA"), QUrlQuery("code=c1")};
    TOAuthClient client = FollowingClient(browser);
    client.SignInTimeOutMs = 20000;
    TOAuthSettings settings = Settings();
    settings.tokenUrl = endpoint.Url();
    QCOMPARE(client.SignIn("acc", settings).accessToken, QByteArray("at-good"));
    // At least 128 random bits of state.
    const QByteArray state = QUrlQuery(browser.shown).queryItemValue("state").toLatin1();
    // Base64url of at least 16 bytes, which is 128 bits.
    QVERIFY2(QByteArray::fromBase64(state, QByteArray::Base64UrlEncoding).size() >= 16, state.constData());
}

void TestOAuth::refreshTokenPlace_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("refuses");
    QTest::addColumn<bool>("inKeyring");
    // Columns: a keyring is there, it refuses writes, and the token should end up in it.
    QTest::newRow("keyring takes it") << true << false << true;
    QTest::newRow("keyring declines it") << true << true << false;
    QTest::newRow("no keyring") << false << false << false;
}

// A refresh token goes to the keyring, or (said by the answer) scrambled into the
// account's OAuth settings; the copy in the file goes once the keyring holds one.
void TestOAuth::refreshTokenPlace()
{
    QFETCH(bool, available);
    QFETCH(bool, refuses);
    QFETCH(bool, inKeyring);
    MemorySecrets secrets;
    secrets.available = available;
    secrets.refuseWrites = refuses;
    TMemTable table;
    DefineAccTable(table);
    table.Append();
    table.FieldByName("ACC_Name").SetAsString("Mail");
    TOAuthSettings before = Settings();
    // A scrambled token from before must be replaced in both cases, never left beside the new one.
    before.scrambledRefreshToken = Encrypt("rt-old", kDefaultScrambleKey);
    table.FieldByName("ACC_OAuth").SetAsString(before.ToJson());
    table.Post();

    // true means the keyring took the token.
    QCOMPARE(StoreRefreshToken(table, kDefaultScrambleKey, secrets, "rt-new"), inKeyring);
    const TOAuthSettings after = TOAuthSettings::FromJson(table.FieldByName("ACC_OAuth").AsString());
    const QString key = QString::fromLatin1(table.FieldByName("ACC_Key").AsString());
    // value() gives an empty QByteArray when the key is absent, which covers the rows without a
    // keyring.
    QCOMPARE(secrets.held.value(RefreshTokenKey(key)), inKeyring ? QByteArray("rt-new") : QByteArray());
    QCOMPARE(after.scrambledRefreshToken,
             inKeyring ? QByteArray() : Encrypt("rt-new", kDefaultScrambleKey));
    QCOMPARE(after.clientId, QString("my-client")); // the rest of the settings stay
    // The token reads back the same whichever place holds it.
    QCOMPARE(AccountRefreshToken(table, kDefaultScrambleKey, secrets), QByteArray("rt-new"));
}

// Runs without a GUI application object; the tests need only the core event loop.
QTEST_GUILESS_MAIN(TestOAuth)
#include "tst_oauth.moc"
