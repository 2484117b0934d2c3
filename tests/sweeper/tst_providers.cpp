#include "accounts/accountsecrets.h"
#include "accounts/oauth.h"
#include "accounts/publish.h"
#include "platform/registry.h"
#include "sweeper/sessioncontroller.h"
#include "sweeper/settings.h"
#include "tests/support/controllerfixture.h"
#include "tests/support/authserver.h"
#include "tests/support/dovecot.h"
#include "tests/support/secretdoubles.h"
#include "tests/support/sessiondoubles.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The sweeper with real providers' ways of logging in, against Dovecot: a password
// kept in the keyring (not in the accounts file, not in the publication), and an
// OAuth 2.0 account that signs in once in the browser (the test plays the browser) and
// later renews a refused access token without asking.
class TestProviders : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void passwordMovesToKeyring_data();
    void passwordMovesToKeyring();
    void oauthSignsInOnceThenRenews();
    void declinedSignInConnectsNot();
    void declinedRefreshTokenSaidOnce();

private:
    struct Sweeper;
    QByteArray LastMethod() const;
    QByteArray AuthServer(const char* path, const QByteArray& form = {});
    // Starts s with an OAuth 2.0 account of the test's authorization server.
    void StartWithOAuthAccount(Sweeper& s);

    QTemporaryDir m_dir;
    DovecotServer m_server;
    TestAuthServer m_auth;
    QNetworkAccessManager m_network;
};

struct TestProviders::Sweeper : ControllerFixture {
    MemorySecrets secrets;
    QNetworkAccessManager browser;
    int pagesShown = 0;

    void Start()
    {
        TSessionController::Services services = Services();
        services.bus = QDBusConnection(QStringLiteral("none"));
        services.secrets = &secrets;
        // The browser: follows the sign-in page's redirect back to the loopback address.
        services.openBrowser = [this](const QUrl& url) {
            ++pagesShown;
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
            browser.get(request);
            return true;
        };
        StartController(services);
    }
    QByteArray FileBytes() const
    {
        QFile file(AccountsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void TestProviders::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_auth.Start({"--user", "tester", "--client-id", "quarrow-client"}, &error), qPrintable(error));
    DovecotServer::Options options;
    options.messages = 3;
    options.mechanisms = "plain login apop scram-sha-1 scram-sha-256 xoauth2 oauthbearer";
    options.introspectionUrl = m_auth.Url("/introspect");
    QVERIFY2(m_server.Start(m_dir.path(), options, &error), qPrintable(error));
}

QByteArray TestProviders::LastMethod() const
{
    QByteArray method;
    const QRegularExpression login(QStringLiteral("Login: user=<[^>]*>, method=([A-Z0-9-]+)"));
    for (auto match = login.globalMatch(m_server.Log()); match.hasNext();)
        method = match.next().captured(1).toLatin1();
    return method;
}

QByteArray TestProviders::AuthServer(const char* path, const QByteArray& form)
{
    QNetworkRequest request{QUrl(QString::fromLatin1(m_auth.Url(path)))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = form.isNull() ? m_network.get(request) : m_network.post(request, form);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000); }();
    reply->deleteLater();
    return reply->readAll();
}

void TestProviders::passwordMovesToKeyring_data()
{
    QTest::addColumn<bool>("keyring");
    QTest::newRow("keyring") << true;
    QTest::newRow("no keyring: scrambled in the file") << false;
}

// A file of an earlier version: its scrambled password logs in, and the save after the
// accounts dialog moves it into the keyring; the file and the publication then hold
// none, and the session still logs in (Automatic: SCRAM-SHA-256 here).
void TestProviders::passwordMovesToKeyring()
{
    QFETCH(bool, keyring);
    Sweeper s;
    WriteTestAccount(s.AccountsPath(), m_server.Port());
    s.secrets.available = keyring;
    s.Start();
    const QByteArray scrambled = Encrypt("secret", 73);
    QVERIFY(s.FileBytes().contains(scrambled));
    s.controller->Accounts().SaveEdited();
    QCOMPARE(s.FileBytes().contains(scrambled), !keyring);
    QCOMPARE(s.secrets.held.size(), keyring ? 1 : 0);
    if (keyring)
        QCOMPARE(s.secrets.held.begin().value(), QByteArray("secret"));
    QVERIFY(s.registry->OpenKey(QLatin1String(kCheckerKey), false));
    QCOMPARE(s.registry->ReadString("Pass").isEmpty(), keyring);
    QCOMPARE(s.registry->ReadString("SecretKey").isEmpty(), !keyring);
    s.registry->CloseKey();

    s.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY2(s.controller->Connected(), qPrintable(s.dialogs.asked.join(" | ")));
    QCOMPARE(s.controller->Messages()->RecordCount(), 3);
    QCOMPARE(LastMethod(), QByteArray("SCRAM-SHA-256"));
    s.controller->RunServerCommand(TServerCommand::Disconnect);
}

void TestProviders::StartWithOAuthAccount(Sweeper& s)
{
    WriteTestAccount(s.AccountsPath(), m_server.Port(), "tester", "");
    s.Start();
    TMemTable& table = s.controller->Accounts().Table();
    TOAuthSettings oauth;
    oauth.provider = "other";
    oauth.authorizationUrl = QString::fromLatin1(m_auth.Url("/authorize"));
    oauth.tokenUrl = QString::fromLatin1(m_auth.Url("/token"));
    oauth.scope = "pop";
    oauth.clientId = "quarrow-client";
    table.Edit();
    table.FieldByName("ACC_Login").SetAsInteger(int(TLoginMethod::OAuth2));
    table.FieldByName("ACC_OAuth").SetAsString(oauth.ToJson());
    table.Post();
    s.controller->Accounts().SaveEdited();
}

void TestProviders::oauthSignsInOnceThenRenews()
{
    Sweeper s;
    StartWithOAuthAccount(s);
    TMemTable& table = s.controller->Accounts().Table();

    // No refresh token yet: the user is asked once, and the browser shows the page.
    s.dialogs.answers = {IUserDialogs::Answer::Yes};
    s.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY2(s.controller->Connected(), qPrintable(s.dialogs.asked.join(" | ")));
    QCOMPARE(s.dialogs.asked.size(), 1);
    QVERIFY(s.dialogs.asked.first().contains("needs you to sign in"));
    QCOMPARE(s.pagesShown, 1);
    QCOMPARE(LastMethod(), QByteArray("OAUTHBEARER"));
    QCOMPARE(s.controller->Messages()->RecordCount(), 3);
    const QString key = QString::fromLatin1(table.FieldByName("ACC_Key").AsString());
    QVERIFY(s.secrets.held.value(RefreshTokenKey(key)).startsWith("rt-"));
    QVERIFY(!s.FileBytes().contains("rt-")); // neither token is in the file
    QVERIFY(!s.FileBytes().contains("at-"));
    s.controller->RunServerCommand(TServerCommand::Disconnect);

    // Every access token stops working: the next connect is refused once, renews the
    // token with the refresh token and logs in, without a question.
    AuthServer("/expire", "x=1");
    s.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY2(s.controller->Connected(), qPrintable(s.dialogs.asked.join(" | ")));
    QCOMPARE(s.dialogs.asked.size(), 1);
    QCOMPARE(s.pagesShown, 1);
    QCOMPARE(s.dialogs.authentications, 0); // no password dialog for a token account
    QVERIFY(AuthServer("/log").contains("\"grant_type\": \"refresh_token\""));
    s.controller->RunServerCommand(TServerCommand::Disconnect);
}

void TestProviders::declinedSignInConnectsNot()
{
    Sweeper s;
    StartWithOAuthAccount(s);
    s.dialogs.answers = {IUserDialogs::Answer::No};
    s.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY(!s.controller->Connected());
    QCOMPARE(s.dialogs.asked.size(), 1); // the question only: no error after it
    QCOMPARE(s.pagesShown, 0);
}

// A keyring that answers but declines the refresh token: the sign-in works, the token
// is kept scrambled in the accounts file (and Tidewatch's settings, which watch the
// default account), and the user is told so once, with where it is; a later sign-in
// declined again is not told again.
void TestProviders::declinedRefreshTokenSaidOnce()
{
    Sweeper s;
    s.secrets.refuseWrites = true;
    StartWithOAuthAccount(s);
    TMemTable& table = s.controller->Accounts().Table();
    s.dialogs.answers = {IUserDialogs::Answer::Yes};
    s.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY2(s.controller->Connected(), qPrintable(s.dialogs.asked.join(" | ")));
    QCOMPARE(s.dialogs.asked.size(), 2);
    QVERIFY(s.dialogs.asked[0].contains("needs you to sign in"));
    const QString told = s.dialogs.asked[1];
    QVERIFY2(told.startsWith("The desktop keyring did not take the sign-in of \"Test\""), qPrintable(told));
    QVERIFY2(told.contains("kept in the accounts file and Tidewatch's settings, scrambled only"), qPrintable(told));
    QVERIFY(s.secrets.held.isEmpty());
    const TOAuthSettings stored = TOAuthSettings::FromJson(table.FieldByName("ACC_OAuth").AsString());
    QVERIFY(Decrypt(stored.scrambledRefreshToken, s.controller->Accounts().ScrambleKey()).startsWith("rt-"));
    TMemTable saved;
    DefineAccTable(saved);
    saved.LoadFromFile(s.AccountsPath());
    QCOMPARE(TOAuthSettings::FromJson(saved.FieldByName("ACC_OAuth").AsString()).scrambledRefreshToken,
             stored.scrambledRefreshToken);
    s.controller->RunServerCommand(TServerCommand::Disconnect);

    // The access token expires and the refresh token is gone: a new sign-in, whose
    // token the keyring declines again, is not told again.
    AuthServer("/expire", "x=1");
    TOAuthSettings forgotten = stored;
    forgotten.scrambledRefreshToken.clear();
    table.Edit();
    table.FieldByName("ACC_OAuth").SetAsString(forgotten.ToJson());
    table.Post();
    s.dialogs.answers = {IUserDialogs::Answer::Yes};
    s.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY2(s.controller->Connected(), qPrintable(s.dialogs.asked.join(" | ")));
    QCOMPARE(s.dialogs.asked.size(), 3);
    QVERIFY(s.dialogs.asked[2].contains("needs you to sign in"));
    QCOMPARE(s.pagesShown, 2);
    s.controller->RunServerCommand(TServerCommand::Disconnect);
}

QTEST_GUILESS_MAIN(TestProviders)
#include "tst_providers.moc"
