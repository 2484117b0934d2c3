#include "tests/support/failure.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/scriptedsession.h"
#include "transport/login.h"
#include "pop3/pop3session.h"
#include "transport/saslclient.h"

#include <QTest>

Q_DECLARE_METATYPE(TLoginMethod)

// The log-in methods: which mechanism a method and a server's offer give, and the
// exact exchange of each mechanism with a scripted server.
class TestLogin : public QObject {
    Q_OBJECT
private slots:
    void choosesMechanism_data();
    void choosesMechanism();
    void apopDigest();
    void exchanges_data();
    void exchanges();
    void scramServerMustProveItself();
    void scramIterationsAreBounded_data();
    void scramIterationsAreBounded();
    void automaticGoesOnAfterRefusedApop();
};

void TestLogin::choosesMechanism_data()
{
    QTest::addColumn<TLoginMethod>("method");
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("capa"); // CAPA's lines joined by '|'; "-" for no CAPA
    QTest::addColumn<QByteArray>("chosen"); // empty: refused before anything is sent

    const QByteArray stamp = "+OK ready <1896.697170952@dbc.mtview.ca.us>";
    const QByteArray all = "USER|SASL PLAIN SCRAM-SHA-1 SCRAM-SHA-256 XOAUTH2 OAUTHBEARER";
    using M = TLoginMethod;
    QTest::newRow("auto: SCRAM-SHA-256 first") << M::Automatic << stamp << all << QByteArray("SCRAM-SHA-256");
    QTest::newRow("auto: SCRAM-SHA-1 next") << M::Automatic << stamp << QByteArray("SASL PLAIN SCRAM-SHA-1")
                                            << QByteArray("SCRAM-SHA-1");
    QTest::newRow("auto: APOP before PLAIN") << M::Automatic << stamp << QByteArray("USER|SASL PLAIN")
                                             << QByteArray("APOP");
    QTest::newRow("auto: PLAIN") << M::Automatic << QByteArray("+OK") << QByteArray("SASL PLAIN LOGIN")
                                 << QByteArray("PLAIN");
    QTest::newRow("auto: USER without CAPA") << M::Automatic << QByteArray("+OK <x@y>") << QByteArray("-")
                                             << QByteArray("APOP");
    QTest::newRow("auto: USER, nothing else") << M::Automatic << QByteArray("+OK hello") << QByteArray("-")
                                              << QByteArray("USER");
    QTest::newRow("auto: a bracket that is no stamp") << M::Automatic << QByteArray("+OK <no stamp here>")
                                                      << QByteArray("USER") << QByteArray("USER");
    QTest::newRow("password: USER even with SCRAM") << M::Password << stamp << all << QByteArray("USER");
    QTest::newRow("APOP chosen") << M::Apop << stamp << all << QByteArray("APOP");
    QTest::newRow("APOP without a stamp") << M::Apop << QByteArray("+OK") << all << QByteArray();
    QTest::newRow("SCRAM listed") << M::ScramSha256 << QByteArray("+OK") << all << QByteArray("SCRAM-SHA-256");
    QTest::newRow("SCRAM not listed") << M::ScramSha256 << QByteArray("+OK") << QByteArray("SASL PLAIN")
                                      << QByteArray();
    QTest::newRow("SCRAM, no CAPA: tried") << M::ScramSha256 << QByteArray("+OK") << QByteArray("-")
                                           << QByteArray("SCRAM-SHA-256");
    QTest::newRow("PLAIN, CAPA without SASL: tried") << M::Plain << QByteArray("+OK") << QByteArray("USER|TOP")
                                                     << QByteArray("PLAIN");
    QTest::newRow("OAuth: OAUTHBEARER first") << M::OAuth2 << QByteArray("+OK") << all << QByteArray("OAUTHBEARER");
    QTest::newRow("OAuth: XOAUTH2") << M::OAuth2 << QByteArray("+OK") << QByteArray("SASL PLAIN XOAUTH2")
                                    << QByteArray("XOAUTH2");
    QTest::newRow("OAuth: neither listed") << M::OAuth2 << QByteArray("+OK") << QByteArray("SASL PLAIN")
                                           << QByteArray();
}

void TestLogin::choosesMechanism()
{
    QFETCH(TLoginMethod, method);
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, capa);
    QFETCH(QByteArray, chosen);
    TServerOffer offer{greeting, {}, capa != "-"};
    if (offer.capaAnswered)
        offer.capabilities = capa.split('|');
    if (chosen.isEmpty()) {
        const QByteArray says = FailureOf<Exception>([&] { ChooseMechanism(method, offer); });
        QVERIFY2(says.startsWith("The server does not offer log-in by"), says.constData());
    } else {
        QCOMPARE(ChooseMechanism(method, offer), chosen);
    }
}

// The example of RFC 1939.
void TestLogin::apopDigest()
{
    const QByteArray stamp = ApopTimestamp("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>");
    QCOMPARE(stamp, QByteArray("<1896.697170952@dbc.mtview.ca.us>"));
    QCOMPARE(ApopDigest(stamp, "tanstaaf"), QByteArray("c4c9334bac560ecc979e58001b3e22fb"));
}

void TestLogin::exchanges_data()
{
    QTest::addColumn<TLoginMethod>("method");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("error"); // the start of the failure; empty: logs in
    QTest::addColumn<int>("refreshes");    // how often the handler was asked for a new secret

    const QString saslCapa = "C: CAPA\nS: +OK\nS: SASL PLAIN XOAUTH2 OAUTHBEARER\nS: .\n";
    const QString stat = "C: STAT\nS: +OK 1 100\n";
    using M = TLoginMethod;
    QTest::newRow("APOP") << M::Apop << QByteArray("tanstaaf")
                          << "S: +OK ready <1896.697170952@dbc.mtview.ca.us>\n"
                             "C: APOP joe c4c9334bac560ecc979e58001b3e22fb\nS: +OK\n" + stat
                          << QByteArray() << 0;
    QTest::newRow("PLAIN with the initial response")
        << M::Plain << QByteArray("pw") << "S: +OK\n" + saslCapa + "C: AUTH PLAIN AGpvZQBwdw==\nS: +OK\n" + stat
        << QByteArray() << 0;
    QTest::newRow("XOAUTH2") << M::OAuth2 << QByteArray("tok")
                             << "S: +OK\nC: CAPA\nS: +OK\nS: SASL XOAUTH2\nS: .\n"
                                "C: AUTH XOAUTH2 dXNlcj1qb2UBYXV0aD1CZWFyZXIgdG9rAQE=\nS: +OK\n" + stat
                             << QByteArray() << 0;
    // A token too long for the command line goes after an empty challenge.
    QTest::newRow("XOAUTH2, long token")
        << M::XOAuth2 << QByteArray(200, 'T')
        << "S: +OK\n" + saslCapa + "C: AUTH XOAUTH2\nS: + \nC: "
               + QByteArray("user=joe\x01" "auth=Bearer " + QByteArray(200, 'T') + "\x01\x01").toBase64()
               + "\nS: +OK\n" + stat
        << QByteArray() << 0;
    // An expired token: the server's error report is answered, the refusal asks for a
    // new token once, and the second attempt logs in.
    QTest::newRow("OAUTHBEARER, expired token refreshed")
        << M::OAuth2 << QByteArray("tok")
        << "S: +OK\n" + saslCapa
               + "C: AUTH OAUTHBEARER bixhPWpvZSwBYXV0aD1CZWFyZXIgdG9rAQE=\n"
                 "S: + eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=\nC: AQ==\nS: -ERR [AUTH] Invalid token\n"
                 "C: AUTH OAUTHBEARER bixhPWpvZSwBYXV0aD1CZWFyZXIgbmV3AQE=\nS: +OK\n" + stat
        << QByteArray() << 1;
    QTest::newRow("PLAIN refused twice: the server's words")
        << M::Plain << QByteArray("pw")
        << "S: +OK\n" + saslCapa
               + "C: AUTH PLAIN AGpvZQBwdw==\nS: -ERR [AUTH] Invalid credentials\n"
                 "C: AUTH PLAIN AGpvZQBuZXc=\nS: -ERR [AUTH] Invalid credentials\nC: QUIT\nS: +OK\n"
        << QByteArray("Authentication failed\n\nThe server said: -ERR [AUTH] Invalid credentials") << 1;
    QTest::newRow("PLAIN refused for another reason: not asked")
        << M::Plain << QByteArray("pw")
        << "S: +OK\n" + saslCapa + "C: AUTH PLAIN AGpvZQBwdw==\nS: -ERR [SYS/TEMP] Try later\nC: QUIT\nS: +OK\n"
        << QByteArray("The server has a temporary problem") << 0;
    // A server that announces no SASL may still take a chosen mechanism (Courier takes
    // PLAIN); its refusal is no verdict on the password.
    QTest::newRow("PLAIN chosen, not announced, refused: not asked")
        << M::Plain << QByteArray("pw")
        << "S: +OK\nC: CAPA\nS: +OK\nS: USER\nS: .\nC: AUTH PLAIN AGpvZQBwdw==\nS: -ERR Unknown command\n"
           "C: QUIT\nS: +OK\n"
        << QByteArray("The server does not offer PLAIN (it did not announce it)") << 0;
    QTest::newRow("PLAIN chosen, no CAPA, accepted")
        << M::Plain << QByteArray("pw") << "S: +OK\nC: AUTH PLAIN AGpvZQBwdw==\nS: +OK\n" + stat << QByteArray() << 0;
    // APOP chosen by the user does not fall back: the refusal asks for the password.
    QTest::newRow("APOP chosen and refused: asked, no fallback")
        << M::Apop << QByteArray("pw")
        << "S: +OK ready <1.2@host>\nC: APOP joe " + ApopDigest("<1.2@host>", "pw")
               + "\nS: -ERR [AUTH] Bad login\nC: APOP joe " + ApopDigest("<1.2@host>", "new")
               + "\nS: +OK\n" + stat
        << QByteArray() << 1;
    QTest::newRow("SCRAM not offered: nothing sent")
        << M::ScramSha256 << QByteArray("pw") << "S: +OK\n" + saslCapa + "C: QUIT\nS: +OK\n"
        << QByteArray("The server does not offer log-in by SCRAM-SHA-256") << 0;
}

void TestLogin::exchanges()
{
    QFETCH(TLoginMethod, method);
    QFETCH(QByteArray, secret);
    QFETCH(QString, script);
    QFETCH(QByteArray, error);
    QFETCH(int, refreshes);

    FakePop3Server server;
    server.Load(script);
    TPop3Session session;
    AimAt(session, server, "joe", secret);
    session.LoginMethod = method;
    int asked = 0;
    session.OnAuthenticationFailed = [&](bool& handled) {
        ++asked;
        session.Password = "new";
        handled = true;
    };
    if (error.isEmpty()) {
        session.Connect();
        QCOMPARE(session.MessageCount(), 1);
    } else {
        const QByteArray says = FailureOf<Exception>([&] { session.Connect(); });
        QVERIFY2(says.startsWith(error), says.constData());
        QVERIFY(!session.Connected());
    }
    QCOMPARE(asked, refreshes);
    QTRY_COMPARE_WITH_TIMEOUT(server.Verify(), QString(), 2000);
}

// A SCRAM server that says +OK without its signature has not shown that it knows the
// password: the log-in is not trusted.
void TestLogin::scramServerMustProveItself()
{
    TSaslClient client("SCRAM-SHA-256", "joe", "pw");
    const QByteArray first = QByteArray::fromBase64(client.InitialResponse());
    QVERIFY2(first.startsWith("n,,n=joe,r="), first.constData());
    QVERIFY(!client.Complete());

    FakePop3Server server;
    // The script cannot know the random nonce, so the AUTH line is not compared; the
    // server answers it with +OK at once.
    server.Load("S: +OK\nC: CAPA\nS: +OK\nS: SASL SCRAM-SHA-256\nS: .\nC: AUTH\nS: +OK\nC: QUIT\nS: +OK");
    TPop3Session session;
    AimAt(session, server, "joe", "pw");
    const QByteArray says = FailureOf<Exception>([&] { session.Connect(); });
    QVERIFY2(says.contains("without proving"), says.constData());
}

// A SCRAM server chooses the client's work: an iteration count beyond the bound is
// refused before any key is derived, and the exchange is cancelled.
void TestLogin::scramIterationsAreBounded_data()
{
    QTest::addColumn<QByteArray>("count");
    QTest::newRow("largest int") << QByteArray("2147483647");
    QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999999");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("not a number") << QByteArray("4096x");
}

void TestLogin::scramIterationsAreBounded()
{
    QFETCH(QByteArray, count);
    FakePop3Server server;
    const QByteArray first = "r=clientnonceservernonce,s=" + QByteArray("salt").toBase64() + ",i=" + count;
    // The AUTH line holds a random nonce: not compared (the script reads any line).
    server.Load("S: +OK\nC: CAPA\nS: +OK\nS: SASL SCRAM-SHA-256\nS: .\nC: AUTH\nS: + " + first.toBase64()
                + "\nC: *\nS: -ERR cancelled\nC: QUIT\nS: +OK");
    TPop3Session session;
    AimAt(session, server, "joe", "pw");
    bool asked = false;
    session.OnAuthenticationFailed = [&](bool&) { asked = true; };
    const QByteArray says = FailureOf<Exception>([&] { session.Connect(); });
    QVERIFY2(says.contains("iterations") && says.contains(count.left(20)), says.constData());
    QVERIFY(!asked);
    QTRY_VERIFY_WITH_TIMEOUT(server.Finished(), 2000);
    const QStringList lines = server.ClientLines();
    QVERIFY2(lines.size() > 2 && lines[2].trimmed() == "*", qPrintable(lines.join('|')));
}

// A greeting with an APOP time stamp from a server that cannot check APOP: Automatic
// goes on to USER/PASS without asking, and the next log-in to that server skips APOP.
void TestLogin::automaticGoesOnAfterRefusedApop()
{
    const QByteArray stamp = "<4711.1@mailutils.example>";
    FakePop3Server server;
    server.Load("S: +OK POP3 ready " + stamp + "\nC: APOP joe " + ApopDigest(stamp, "pw")
                + "\nS: -ERR [AUTH] Bad login\nC: USER joe\nS: +OK\nC: PASS pw\nS: +OK\n"
                  "C: STAT\nS: +OK 1 100\nC: QUIT\nS: +OK\nX\n"
                  "S: +OK POP3 ready <4712.1@mailutils.example>\nC: USER joe\nS: +OK\nC: PASS pw\nS: +OK\n"
                  "C: STAT\nS: +OK 1 100\nC: QUIT\nS: +OK\n");
    TPop3Session session;
    AimAt(session, server, "joe", "pw");
    bool asked = false;
    session.OnAuthenticationFailed = [&](bool&) { asked = true; };
    for (int round = 0; round < 2; ++round) {
        session.Connect();
        QCOMPARE(session.LoginMechanism(), QByteArray("USER"));
        session.Disconnect();
    }
    QVERIFY(!asked);
    QTRY_COMPARE_WITH_TIMEOUT(server.Verify(), QString(), 2000);
}

QTEST_GUILESS_MAIN(TestLogin)
#include "tst_login.moc"
