#include "accounts/oauth.h"
#include "tests/support/authserver.h"
#include "tests/support/failure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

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

private:
    TOAuthSettings Settings() const;
    QByteArray Post(const char* path, const QByteArray& form);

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

QByteArray TestOAuth::Post(const char* path, const QByteArray& form)
{
    QNetworkRequest request{QUrl(QString::fromLatin1(m_auth.Url(path)))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = m_network.post(request, form);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000); }();
    reply->deleteLater();
    return reply->readAll();
}

void TestOAuth::splitsLikeDesktopEntries_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("args"); // empty: refused
    QTest::newRow("plain") << "oauth2-helper --account work" << QStringList{"oauth2-helper", "--account", "work"};
    QTest::newRow("spaces collapse") << "  a   b\tc " << QStringList{"a", "b", "c"};
    QTest::newRow("quoted space") << "\"/opt/my tools/get token\" x" << QStringList{"/opt/my tools/get token", "x"};
    QTest::newRow("escapes in quotes") << R"(helper "a \"b\" \$HOME \\ \`x\`")" << QStringList{"helper", R"(a "b" $HOME \ `x`)"};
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
    QTest::newRow("fails") << "sh -c \"echo denied >&2; exit 3\"" << QByteArray()
                           << QByteArray("The token command failed (exit code 3): denied");
    QTest::newRow("prints nothing") << "true" << QByteArray() << QByteArray("The token command printed no token");
    QTest::newRow("missing program") << "/nonexistent/helper" << QByteArray()
                                     << QByteArray("The token command cannot be started");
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
    QVERIFY(!QFile::exists("/tmp/quarrow-not-made"));
}

// The test plays the browser: it follows the sign-in page's redirect to the loopback
// address, where the client takes the code and exchanges it with its verifier.
void TestOAuth::signInAndRefresh()
{
    QUrl shown;
    QNetworkAccessManager browser;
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
    const QUrlQuery asked(shown);
    QCOMPARE(asked.queryItemValue("code_challenge_method"), QString("S256"));
    QCOMPARE(asked.queryItemValue("client_id"), QString("my-client"));
    QVERIFY(QUrl(asked.queryItemValue("redirect_uri", QUrl::FullyDecoded)).host() == "127.0.0.1");

    // Cached while valid; renewed with the refresh token when asked.
    QCOMPARE(client.AccessToken("acc", Settings(), tokens.refreshToken, false), tokens.accessToken);
    const QByteArray renewed = client.AccessToken("acc", Settings(), tokens.refreshToken, true);
    QVERIFY(renewed.startsWith("at-"));
    QVERIFY(renewed != tokens.accessToken);
    const QJsonObject active = QJsonDocument::fromJson(Post("/introspect", "token=" + renewed)).object();
    QCOMPARE(active.value("active").toBool(), true);
    QCOMPARE(active.value("username").toString(), QString("tester"));
}

void TestOAuth::refusedRefreshNeedsSignIn()
{
    TOAuthClient client;
    const QByteArray says = FailureOf<ESignInNeeded>([&] { client.AccessToken("acc", Settings(), "rt-forged", true); });
    QVERIFY2(says.contains("invalid_grant"), says.constData());
    QCOMPARE(FailureOf<ESignInNeeded>([&] { client.AccessToken("acc", Settings(), {}, false); }),
             QByteArray("Sign in with the provider is needed"));
    // A token server that cannot be reached is not a reason to sign in again.
    TOAuthSettings away = Settings();
    away.tokenUrl = "http://127.0.0.1:9/token";
    const QByteArray unreachable = FailureOf<Exception>([&] { client.AccessToken("acc", away, "rt-x", true); });
    QVERIFY2(unreachable.startsWith("The provider's token server failed"), unreachable.constData());
}

void TestOAuth::settingsRoundTrip()
{
    TOAuthSettings s = Settings();
    s.clientSecret = "shh";
    s.command = "helper \"a b\"";
    s.scrambledRefreshToken = QByteArray("\x01\xff scrambled", 12);
    const TOAuthSettings back = TOAuthSettings::FromJson(s.ToJson());
    QCOMPARE(back.ToJson(), s.ToJson());
    QCOMPARE(back.scrambledRefreshToken, s.scrambledRefreshToken);
    QCOMPARE(TOAuthSettings::FromJson("not json").provider, QString("google"));
    TOAuthSettings microsoft;
    microsoft.provider = "microsoft";
    microsoft.ApplyPreset();
    QVERIFY(microsoft.scope.contains("POP.AccessAsUser.All"));
    QVERIFY(microsoft.scope.contains("offline_access"));
}

QTEST_GUILESS_MAIN(TestOAuth)
#include "tst_oauth.moc"
