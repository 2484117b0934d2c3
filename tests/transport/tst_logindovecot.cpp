/*
 * Runs each log-in method of TPop3Session against one Dovecot server, started for the whole case
 * in a temporary directory, with a companion authorization server that checks OAuth tokens through
 * the introspection URL given to Dovecot. logsIn connects with each method, compares the mechanism
 * the session reports with the one Dovecot logs, and expects the three generated messages.
 * refusals expects the server's words and exactly one call of the failure handler. Aim fills in
 * the session, and LastMethod reads the server log. initTestCase must succeed first, because every
 * row uses m_server and m_auth.
 */
#include "tests/support/authserver.h"
#include "tests/support/dovecot.h"
#include "tests/support/failure.h"
#include "pop3/pop3session.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Registers TLoginMethod with Qt's meta-type system so that QTest data columns can hold it.
Q_DECLARE_METATYPE(TLoginMethod)

// Every log-in method against a real Dovecot: a plain-text user (USER/PASS, APOP,
// PLAIN, SCRAM derived from the plain password), a user stored as SCRAM-SHA-256 only,
// and OAuth 2.0 tokens checked by the tests' authorization server. Dovecot logs the
// mechanism of each log-in ("method="): the tests read it there.
class TestLoginDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void logsIn_data();
    void logsIn();
    void refusals_data();
    void refusals();

private:
    // Gives the method of the latest log-in line in the server log, or an empty array when no
    // log-in has been logged yet.
    QByteArray LastMethod() const;
    // The session aimed at the test server with the method and the credentials.
    void Aim(TPop3Session& session, TLoginMethod method, const QByteArray& user, const QByteArray& secret) const;

    // Holds Dovecot's files and is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    DovecotServer m_server;
    // Started with the user "tester" and the token "good-token", which the OAuth rows use as the
    // accepted token.
    TestAuthServer m_auth;
};

void TestLoginDovecot::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    // Started before Dovecot so that its introspection URL can go into Dovecot's options.
    QVERIFY2(m_auth.Start({"--user", "tester", "--token", "good-token"}, &error), qPrintable(error));
    // The SCRAM-only user's stored credential comes from Dovecot's own hashing. The prefix check
    // stops the setup early if the hashing produced anything but a SCRAM-SHA-256 entry.
    const QByteArray scram = DovecotServer::HashPassword("SCRAM-SHA-256", "scram secret");
    QVERIFY2(scram.startsWith("{SCRAM-SHA-256}"), scram.constData());
    DovecotServer::Options options;
    options.messages = 3;
    // Every mechanism the client can pick is enabled, so the choice Automatic makes in logsIn is
    // the client's and is not forced by the server.
    options.mechanisms = "plain login apop scram-sha-1 scram-sha-256 xoauth2 oauthbearer";
    // A second user whose password exists only as a SCRAM-SHA-256 hash, so methods that need the
    // plain password, such as APOP, cannot succeed for it.
    options.moreUsers = {{"scrammer", scram}};
    options.introspectionUrl = m_auth.Url("/introspect");
    QVERIFY2(m_server.Start(m_dir.path(), options, &error), qPrintable(error));
}

QByteArray TestLoginDovecot::LastMethod() const
{
    // "pop3-login: Login: user=<tester>, method=SCRAM-SHA-256, rip=..."
    QByteArray method;
    // Example: the log line above captures "SCRAM-SHA-256". Each match replaces the previous one,
    // so the last log-in logged wins.
    const QRegularExpression login(QStringLiteral("Login: user=<[^>]*>, method=([A-Z0-9-]+)"));
    for (auto match = login.globalMatch(m_server.Log()); match.hasNext();)
        method = match.next().captured(1).toLatin1();
    return method;
}

void TestLoginDovecot::logsIn_data()
{
    QTest::addColumn<TLoginMethod>("method");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QByteArray>("used");   // the session's mechanism
    QTest::addColumn<QByteArray>("logged"); // Dovecot's method=

    using M = TLoginMethod;
    // Automatic picks SCRAM-SHA-256 when the server offers it, even for a user stored in plain
    // text.
    QTest::newRow("automatic: SCRAM-SHA-256") << M::Automatic << QByteArray("tester") << QByteArray("secret")
                                              << QByteArray("SCRAM-SHA-256") << QByteArray("SCRAM-SHA-256");
    QTest::newRow("SCRAM-SHA-256 user") << M::ScramSha256 << QByteArray("scrammer") << QByteArray("scram secret")
                                        << QByteArray("SCRAM-SHA-256") << QByteArray("SCRAM-SHA-256");
    QTest::newRow("automatic, SCRAM-only user") << M::Automatic << QByteArray("scrammer")
                                                << QByteArray("scram secret") << QByteArray("SCRAM-SHA-256")
                                                << QByteArray("SCRAM-SHA-256");
    QTest::newRow("APOP") << M::Apop << QByteArray("tester") << QByteArray("secret") << QByteArray("APOP")
                          << QByteArray("APOP");
    QTest::newRow("PLAIN") << M::Plain << QByteArray("tester") << QByteArray("secret") << QByteArray("PLAIN")
                           << QByteArray("PLAIN");
    // Dovecot logs USER/PASS as PLAIN.
    QTest::newRow("USER/PASS") << M::Password << QByteArray("tester") << QByteArray("secret") << QByteArray("USER")
                               << QByteArray("PLAIN");
    // Accepted because the authorization server was started with this token.
    QTest::newRow("OAuth 2.0: OAUTHBEARER") << M::OAuth2 << QByteArray("tester") << QByteArray("good-token")
                                            << QByteArray("OAUTHBEARER") << QByteArray("OAUTHBEARER");
    QTest::newRow("XOAUTH2") << M::XOAuth2 << QByteArray("tester") << QByteArray("good-token")
                             << QByteArray("XOAUTH2") << QByteArray("XOAUTH2");
}

void TestLoginDovecot::Aim(TPop3Session& session, TLoginMethod method, const QByteArray& user,
                           const QByteArray& secret) const
{
    session.Host = "127.0.0.1";
    session.Port = m_server.Port();
    session.TimeOut = 30000;
    session.UserID = user;
    session.Password = secret;
    session.LoginMethod = method;
}

void TestLoginDovecot::logsIn()
{
    QFETCH(TLoginMethod, method);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, secret);
    QFETCH(QByteArray, used);
    QFETCH(QByteArray, logged);
    TPop3Session session;
    Aim(session, method, user, secret);
    session.Connect();
    // Three messages, as set in initTestCase: reaching STAT shows that the log-in succeeded.
    QCOMPARE(session.MessageCount(), 3);
    QCOMPARE(session.LoginMechanism(), used);
    session.Disconnect();
    // Dovecot may write its log line only after the session has ended, so the log is polled for up
    // to five seconds instead of being read once.
    QTRY_COMPARE_WITH_TIMEOUT(LastMethod(), logged, 5000);
}

void TestLoginDovecot::refusals_data()
{
    QTest::addColumn<TLoginMethod>("method");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QByteArray>("says");

    using M = TLoginMethod;
    // Only the start is compared, because what follows [AUTH] is Dovecot's own wording.
    const QByteArray failed = "Authentication failed\n\nThe server said: -ERR [AUTH]";
    QTest::newRow("SCRAM, wrong password") << M::ScramSha256 << QByteArray("scrammer") << QByteArray("wrong") << failed;
    QTest::newRow("APOP, wrong password") << M::Apop << QByteArray("tester") << QByteArray("wrong") << failed;
    // For this user only the generic start is expected, with no [AUTH] code.
    QTest::newRow("APOP for a SCRAM-only user") << M::Apop << QByteArray("scrammer") << QByteArray("scram secret")
                                                << QByteArray("Authentication failed");
    QTest::newRow("OAuth, unknown token") << M::OAuth2 << QByteArray("tester") << QByteArray("forged") << failed;
}

// Each refusal is the server's, quoted; the handler for a new secret is asked once.
void TestLoginDovecot::refusals()
{
    QFETCH(TLoginMethod, method);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, secret);
    QFETCH(QByteArray, says);
    TPop3Session session;
    Aim(session, method, user, secret);
    int asked = 0;
    session.OnAuthenticationFailed = [&](bool& handled) {
        ++asked;
        handled = true; // the same secret again: refused again
    };
    const QByteArray failure = FailureOf<Exception>([&] { session.Connect(); });
    QVERIFY2(failure.startsWith(says), failure.constData());
    // One call: the retry with the same secret is refused again, and that second refusal ends
    // Connect with the failure.
    QCOMPARE(asked, 1);
    QVERIFY(!session.Connected());
}

QTEST_GUILESS_MAIN(TestLoginDovecot)
#include "tst_logindovecot.moc"
