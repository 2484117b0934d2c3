/*
 * Checks the POP3 client's direct TLS and STARTTLS paths against two real servers run by
 * DovecotServer and against scripted FakePop3Server peers. initTestCase must run before the other
 * slots. It builds a private certificate authority and starts servers A and B with different
 * certificates for localhost. It also adds B's sixth, large message. Each verifying test first
 * calls TrustAuthority, which resets the process-wide default SSL configuration, so trust set by
 * one test never carries into the next. Aim points a session at a server, and InjectingProxy
 * relays one connection to A's plain port so bytes can be appended to the STLS reply.
 */
#include "tests/support/dovecot.h"
#include "tests/support/fakepop3server.h"
#include "pop3/pop3session.h"

#include <QFile>
#include <QSslSocket>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>


// Registers TSecurity with the meta-type system, which QTest::addColumn and QFETCH need for the
// security column.
Q_DECLARE_METATYPE(TSecurity)

namespace {

// Byte size given both to AddLargeMessage and to LargeAttachment, so the written file can be
// compared with what the server holds.
constexpr qint64 kLargeAttachment = 3'000'000;

// Relays one connection to a server and, in the same packet as the server's reply to
// the client's STLS, adds lines of its own: the attacker's reply that must never be read.
class InjectingProxy : public QObject {
public:
    // Listening on port 0 lets the system choose a free loopback port, which Port() reports. Each
    // new connection overwrites m_client and m_server, so the proxy is meant for a single session.
    InjectingProxy(quint16 serverPort, QByteArray injected) : m_injected(std::move(injected))
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, [this, serverPort] {
            m_client = m_listener.nextPendingConnection();
            m_server = new QTcpSocket(this);
            m_server->connectToHost(QHostAddress::LocalHost, serverPort);
            connect(m_client, &QTcpSocket::readyRead, this, [this] {
                const QByteArray bytes = m_client->readAll();
                // STLS is seen only when it arrives alone in one read. If it were split across
                // reads or merged with other bytes, m_stlsSent would stay false, nothing would be
                // appended, and Injected() would return false.
                if (bytes == "STLS\r\n")
                    m_stlsSent = true;
                m_server->write(bytes);
            });
            connect(m_server, &QTcpSocket::readyRead, this, [this] {
                QByteArray bytes = m_server->readAll();
                // The extra lines are added to the same write as the first "+OK" after STLS, so
                // the client gets them in one chunk with the reply, before any handshake.
                // m_injectedDone limits this to once. Later traffic is encrypted and passes
                // through untouched.
                if (m_stlsSent && !m_injectedDone && bytes.startsWith("+OK")) {
                    bytes += m_injected;
                    m_injectedDone = true;
                }
                m_client->write(bytes);
            });
            // Closing either end closes the other, so the session's Disconnect also ends the
            // proxied server connection.
            connect(m_client, &QTcpSocket::disconnected, m_server, &QTcpSocket::disconnectFromHost);
            connect(m_server, &QTcpSocket::disconnected, m_client, &QTcpSocket::disconnectFromHost);
        });
    }
    quint16 Port() const { return m_listener.serverPort(); }
    bool Injected() const { return m_injectedDone; }

private:
    QTcpServer m_listener;
    QTcpSocket* m_client = nullptr;
    QTcpSocket* m_server = nullptr;
    QByteArray m_injected;
    bool m_stlsSent = false;
    bool m_injectedDone = false;
};

} // namespace

// The POP3 client over TLS (POP3S and STARTTLS) against a real Dovecot with
// certificates of a private authority, and against scripted servers.
class TestPop3Tls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unknownAuthorityIsRefused();
    void verifiedConnection_data();
    void verifiedConnection();
    void trustByFingerprint_data();
    void trustByFingerprint();
    void stlsNotOffered_data();
    void stlsNotOffered();
    void injectedReplyIsDiscarded();
    void largeMessageOverTls_data();
    void largeMessageOverTls();
    void handshakeFailureSendsNoPassword_data();
    void handshakeFailureSendsNoPassword();

private:
    // Real servers take the TLS port for direct TLS and the plain port for STARTTLS, which
    // upgrades on the plain connection. The time-out is 30000 ms, and credentials come from
    // m_options, which both servers share.
    void Aim(TPop3Session& session, TSecurity security, const QByteArray& host, const DovecotServer& server) const;
    // The fixed password "secret" is what handshakeFailureSendsNoPassword searches for in the
    // client's lines.
    static void Aim(TPop3Session& session, TSecurity security, const FakePop3Server& server, int timeOut);
    void TrustAuthority(bool trust);

    // Holds the "ca", "a" and "b" folders for the authority and the two servers. Its lifetime
    // covers the whole test case.
    QTemporaryDir m_dir;
    TestCertificates m_authority;
    QString m_certificateA, m_certificateB;
    DovecotServer m_serverA, m_serverB;
    DovecotServer::Options m_options;
    // Snapshot of the default configuration taken before any test changes it, so TrustAuthority
    // can always start from the untouched system trust store.
    QSslConfiguration m_system;
};

void TestPop3Tls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    DovecotServer::LetMailUserThrough(m_dir.path());
    QVERIFY2(QSslSocket::supportsSsl(), "no TLS backend");
    // Must be taken before the first TrustAuthority call, or the snapshot would already contain
    // the private authority.
    m_system = QSslConfiguration::defaultConfiguration();
    QString error;
    QVERIFY2(TestCertificates::MakeAuthority(m_dir.filePath("ca"), &m_authority, &error), qPrintable(error));
    QString keyA, keyB;
    QVERIFY2(m_authority.MakeServer("a", "localhost", &m_certificateA, &keyA, &error), qPrintable(error));
    QVERIFY2(m_authority.MakeServer("b", "localhost", &m_certificateB, &keyB, &error), qPrintable(error));
    // verifiedConnection expects exactly these five message ids. largeMessageOverTls expects B to
    // hold six messages.
    m_options.messages = 5; // the fifth has a base64 attachment
    DovecotServer::Options a = m_options;
    a.certificateFile = m_certificateA;
    a.keyFile = keyA;
    QVERIFY2(m_serverA.Start(m_dir.filePath("a"), a, &error), qPrintable(error));
    DovecotServer::Options b = m_options;
    b.certificateFile = m_certificateB;
    b.keyFile = keyB;
    QVERIFY2(m_serverB.Start(m_dir.filePath("b"), b, &error), qPrintable(error));
    // Server B's certificate must differ from A's, so that trusting A's fingerprint cannot accept
    // B in trustByFingerprint.
    QVERIFY(TestCertificates::FingerprintOf(m_certificateA) != TestCertificates::FingerprintOf(m_certificateB));
    // B's sixth message is far larger than a read ahead (largeMessageOverTls).
    QVERIFY2(DovecotServer::AddLargeMessage(m_serverB.Folder(), kLargeAttachment, &error), qPrintable(error));
}

// With trust false the private authority is left out, so both servers' certificates fail
// verification. With trust true, certificates for "localhost" verify.
void TestPop3Tls::TrustAuthority(bool trust)
{
    QSslConfiguration configuration = m_system;
    if (trust)
        configuration.addCaCertificates(m_authority.authorityFile);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void TestPop3Tls::Aim(TPop3Session& session, TSecurity security, const QByteArray& host,
                      const DovecotServer& server) const
{
    session.Security = security;
    session.Host = host;
    session.Port = security == TSecurity::Tls ? server.TlsPort() : server.Port();
    session.TimeOut = 30000;
    session.UserID = m_options.user;
    session.Password = m_options.password;
}

void TestPop3Tls::Aim(TPop3Session& session, TSecurity security, const FakePop3Server& server, int timeOut)
{
    session.Security = security;
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.TimeOut = timeOut;
    session.UserID = "joe";
    session.Password = "secret";
}

// No OnCertificateRejected handler is set, so the rejection cannot be overridden and Connect must
// throw before OnConnect runs. The rejected certificate must stay readable from the session after
// the failure.
void TestPop3Tls::unknownAuthorityIsRefused()
{
    TrustAuthority(false);
    TPop3Session session;
    Aim(session, TSecurity::Tls, "localhost", m_serverA);
    bool connected = false;
    session.OnConnect = [&] { connected = true; };
    try {
        session.Connect();
        QFAIL("a certificate of an unknown authority was accepted");
    } catch (const ECertificateRejected& rejected) {
        QVERIFY(!rejected.Reasons.isEmpty());
        QCOMPARE(rejected.Fingerprint, TestCertificates::FingerprintOf(m_certificateA));
        // The exception text must show the fingerprint in the form FormatFingerprint produces, not
        // the raw bytes.
        QVERIFY(rejected.Message().contains(FormatFingerprint(rejected.Fingerprint).toLatin1()));
    }
    QVERIFY(!connected);
    QVERIFY(!session.Connected());
    QCOMPARE(session.RejectedCertificate().Fingerprint, TestCertificates::FingerprintOf(m_certificateA));
}

void TestPop3Tls::verifiedConnection_data()
{
    QTest::addColumn<TSecurity>("security");
    QTest::newRow("TLS") << TSecurity::Tls;
    QTest::newRow("STARTTLS") << TSecurity::StartTls;
}

// OnConnect runs inside Connect after login, so the summaries are gathered there, over the
// encrypted session. asked staying 0 shows a verified chain never reaches the rejection handler.
void TestPop3Tls::verifiedConnection()
{
    QFETCH(TSecurity, security);
    TrustAuthority(true);
    TPop3Session session;
    Aim(session, security, "localhost", m_serverA);
    int asked = 0;
    session.OnCertificateRejected = [&](bool&) { ++asked; };
    QList<QByteArray> ids;
    bool encrypted = false;
    session.OnConnect = [&] {
        encrypted = session.Encrypted();
        // The first callback ignores progress. The second runs once per message and reads the
        // current Summary, so ids collects the Message-IDs in message order.
        session.RetrieveSummaries(session.MessageCount(), [](int) {}, [&](int) { ids << session.Summary().MessageId; });
    };
    session.Connect();
    QVERIFY(encrypted);
    QCOMPARE(asked, 0);
    QCOMPARE(ids.size(), 5);
    for (int n = 1; n <= 5; ++n)
        QCOMPARE(ids[n - 1], "<quarrow-" + QByteArray::number(n) + "@example.test>");
    // A whole message with its attachment over the same protected session.
    QTemporaryDir folder;
    session.AttachFilePath = QFile::encodeName(folder.path()) + "/";
    // Message 5 carries a base64 attachment. Its decoded file must equal
    // DovecotServer::AttachmentOf, which proves the body was read intact through TLS.
    session.RetrieveMessage(5);
    QCOMPARE(session.MailMessage().Attachments, QList<QByteArray>{"data5.bin"});
    QFile file(folder.filePath("data5.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), DovecotServer::AttachmentOf(5, m_options));
    session.Disconnect();
    QVERIFY(!session.Connected());
}

void TestPop3Tls::trustByFingerprint_data()
{
    verifiedConnection_data();
}

// A certificate for another name: refused, trusted by the user, accepted by its
// fingerprint later without asking, and a different certificate refused again.
void TestPop3Tls::trustByFingerprint()
{
    QFETCH(TSecurity, security);
    TrustAuthority(true);
    const QByteArray fingerprintA = TestCertificates::FingerprintOf(m_certificateA);
    {
        TPop3Session session;
        // Connecting by IP address makes the name check fail even though the chain is trusted.
        // This gives a rejection with non-empty Reasons.
        Aim(session, security, "127.0.0.1", m_serverA); // the certificate names localhost
        QVERIFY_THROWS_EXCEPTION(ECertificateRejected, session.Connect());
        QVERIFY(!session.Connected());
        QVERIFY(!session.RejectedCertificate().Reasons.isEmpty());
    }
    {
        TPop3Session session;
        Aim(session, security, "127.0.0.1", m_serverA);
        int asked = 0;
        // The handler stores the offered fingerprint as trusted and sets handled, which lets
        // Connect go on. asked must be 1, so the handler is asked only once per connection.
        session.OnCertificateRejected = [&](bool& handled) {
            ++asked;
            QCOMPARE(session.RejectedCertificate().Fingerprint, fingerprintA);
            session.TrustedFingerprint = session.RejectedCertificate().Fingerprint;
            handled = true;
        };
        session.Connect();
        QCOMPARE(asked, 1);
        QVERIFY(session.Encrypted());
        QCOMPARE(session.MessageCount(), 5);
        session.Disconnect();
    }
    {
        TPop3Session session;
        Aim(session, security, "127.0.0.1", m_serverA);
        // No handler is set here. Success shows the stored fingerprint alone is enough and is
        // compared regardless of letter case.
        session.TrustedFingerprint = fingerprintA.toUpper(); // as stored, any case
        session.Connect();
        QVERIFY(session.Encrypted());
        session.Disconnect();
    }
    {
        TPop3Session session;
        Aim(session, security, "127.0.0.1", m_serverB);
        session.TrustedFingerprint = fingerprintA;
        int asked = 0;
        // Leaving handled false declines, so Connect throws with B's fingerprint even though a
        // fingerprint is stored.
        session.OnCertificateRejected = [&](bool&) { ++asked; }; // the user declines
        try {
            session.Connect();
            QFAIL("a changed certificate was accepted");
        } catch (const ECertificateRejected& rejected) {
            QCOMPARE(rejected.Fingerprint, TestCertificates::FingerprintOf(m_certificateB));
        }
        QCOMPARE(asked, 1);
        QVERIFY(!session.Connected());
    }
}

void TestPop3Tls::stlsNotOffered_data()
{
    // Script lines start with "S:" for what the fake server sends and "C:" for what it expects
    // from the client. The third row also expects QUIT after the refused STLS.
    QTest::addColumn<QString>("script");
    QTest::newRow("CAPA without STLS") << "S: +OK ready\nC: CAPA\nS: +OK\nS: USER\nS: PIPELINING\nS: .\n";
    QTest::newRow("no CAPA") << "S: +OK ready\nC: CAPA\nS: -ERR unknown command\n";
    QTest::newRow("STLS refused") << "S: +OK ready\nC: CAPA\nS: +OK\nS: STLS\nS: .\nC: STLS\nS: -ERR not now\nC: QUIT\nS: +OK\n";
}

// Nothing after CAPA (or the refused STLS): no USER, no password on the wire.
void TestPop3Tls::stlsNotOffered()
{
    QFETCH(QString, script);
    FakePop3Server server;
    server.Load(script);
    TPop3Session session;
    Aim(session, TSecurity::StartTls, server, 5000);
    try {
        session.Connect();
        QFAIL("connected without STARTTLS");
    } catch (const Exception& error) {
        QVERIFY2(error.Message().contains("STARTTLS"), error.what());
    }
    QVERIFY(!session.Connected());
    // Waits for the script to finish, then 50 ms more, so any line the client sent late still
    // shows up in ClientLines.
    QTRY_VERIFY_WITH_TIMEOUT(server.Finished(), 5000);
    QTest::qWait(50);
    // An empty Verify() means the client sent exactly the scripted commands, in order.
    QVERIFY2(server.Verify().isEmpty(), qPrintable(server.Verify()));
    for (const QString& line : server.ClientLines())
        QVERIFY2(!line.startsWith(QLatin1String("USER")) && !line.startsWith(QLatin1String("PASS")), qPrintable(line));
}

// A reply injected behind the server's answer to STLS, in the same packet, would be
// read as the answer to the first protected command if it were kept.
void TestPop3Tls::injectedReplyIsDiscarded()
{
    TrustAuthority(true);
    // Read as CAPA's answer it would shift every later reply: USER would get CAPA's
    // own "+OK" and PASS a capability line, and the log-in would fail.
    InjectingProxy proxy(m_serverA.Port(), "+OK injected\r\n+OK\r\n.\r\n");
    TPop3Session session;
    // Aim supplies the host name the certificate verifies for. Port is then redirected to the
    // proxy, which forwards to A's plain port.
    Aim(session, TSecurity::StartTls, "localhost", m_serverA);
    session.Port = proxy.Port();
    session.Connect();
    // Confirms the extra lines really reached the client. Without this, a passing login would
    // prove nothing.
    QVERIFY(proxy.Injected());
    QVERIFY(session.Encrypted());
    // Five messages after a correct login shows that CAPA, USER and PASS each got their own
    // replies, not the appended lines.
    QCOMPARE(session.MessageCount(), 5);
    session.Disconnect();
}

void TestPop3Tls::largeMessageOverTls_data()
{
    verifiedConnection_data();
}

// A reply far larger than what is read ahead of the line being read: what the TLS
// socket has decrypted and no new signal announces is read all the same, none lost.
void TestPop3Tls::largeMessageOverTls()
{
    QFETCH(TSecurity, security);
    TrustAuthority(true);
    TPop3Session session;
    Aim(session, security, "localhost", m_serverB);
    QTemporaryDir folder;
    session.AttachFilePath = QFile::encodeName(folder.path()) + "/";
    session.Connect();
    QVERIFY(session.Encrypted());
    // The sixth message is the large one that initTestCase added to B.
    QCOMPARE(session.MessageCount(), 6);
    session.RetrieveMessage(6);
    QCOMPARE(session.MailMessage().Attachments, QList<QByteArray>{"large.bin"});
    QFile file(folder.filePath("large.bin"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares the whole file with the generated data, so a single lost or repeated byte fails the
    // check.
    QVERIFY(file.readAll() == DovecotServer::LargeAttachment(kLargeAttachment));
    // The session goes on after it: the next reply is the next command's.
    session.RetrieveSummary(1);
    QCOMPARE(session.Summary().MessageId, "<quarrow-1@example.test>");
    session.Disconnect();
}

void TestPop3Tls::handshakeFailureSendsNoPassword_data()
{
    QTest::addColumn<TSecurity>("security");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("error");
    // The account time-out for reads. The handshake is bounded by SetUpTimeOut instead, which is
    // 1000 ms in every row.
    QTest::addColumn<int>("timeOut"); // 0: none of the account's own
    // In these scripts "W: n" waits n ms and "X" closes the connection. Each added row continues
    // after the accepted STLS.
    const QString offered = "S: +OK ready\nC: CAPA\nS: +OK\nS: STLS\nS: .\nC: STLS\nS: +OK go ahead\n";
    QTest::newRow("STLS answered, then no TLS")
        << TSecurity::StartTls << offered + "W: 200\nS: this is not TLS\n" << QByteArray("TLS handshake failed") << 1000;
    QTest::newRow("STLS answered, then silence")
        << TSecurity::StartTls << offered + "W: 3000\n" << QByteArray("TLS handshake timed out") << 1000;
    QTest::newRow("STLS answered, then closed")
        << TSecurity::StartTls << offered + "X\n" << QByteArray("TLS handshake failed") << 1000;
    QTest::newRow("POP3S port, closed at once")
        << TSecurity::Tls << QString("X\n") << QByteArray("TLS handshake failed") << 1000;
    QTest::newRow("POP3S port speaking clear text")
        << TSecurity::Tls << QString("S: +OK ready\n") << QByteArray("TLS handshake failed") << 1000;
    QTest::newRow("POP3S port, silence")
        << TSecurity::Tls << QString("W: 3000\n") << QByteArray("TLS handshake timed out") << 1000;
    // A time-out of 0 means no limit for reads, never for the handshake.
    QTest::newRow("POP3S port, silence, no time-out")
        << TSecurity::Tls << QString("W: 3000\n") << QByteArray("TLS handshake timed out") << 0;
    QTest::newRow("STLS answered, then silence, no time-out")
        << TSecurity::StartTls << offered + "W: 3000\n" << QByteArray("TLS handshake timed out") << 0;
}

// Never a hang, never the password: a peer that does not complete the handshake ends
// the attempt with a clear error, within the time-out.
void TestPop3Tls::handshakeFailureSendsNoPassword()
{
    QFETCH(TSecurity, security);
    QFETCH(QString, script);
    QFETCH(QByteArray, error);
    QFETCH(int, timeOut);
    FakePop3Server server;
    server.Load(script);
    TPop3Session session;
    Aim(session, security, server, timeOut);
    // Sets the handshake limit for every row, including the rows whose account time-out is 0.
    session.SetUpTimeOut = 1000;
    try {
        session.Connect();
        QFAIL("connected");
    } catch (const ESockError& failure) {
        // Only the start of the message is compared. Any exception other than ESockError escapes
        // the catch and fails the row.
        QVERIFY2(failure.Message().startsWith(error), failure.what());
    }
    QVERIFY(!session.Connected());
    // Uses contains rather than startsWith, so the user name or password is caught anywhere in any
    // line the client sent.
    for (const QString& line : server.ClientLines())
        QVERIFY2(!line.contains(QLatin1String("USER")) && !line.contains(QLatin1String("secret")), qPrintable(line));
}

// Runs the tests under a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestPop3Tls)
#include "tst_pop3tls.moc"
