/*
 * Runs TImapSession against Dovecot IMAP servers started by initTestCase, with a test
 * authorization server answering token checks and a private certificate authority added to the
 * default TLS configuration. One server is only looked at, so its six messages stay as they are
 * for the log-in, fill, View, read-only and folder tests. The second is swept, and its state
 * carries over between tests, which QtTest runs in declaration order: the move to Junk removes
 * messages 1 and 3, the deletion removes 2, and the append puts 2 back. The IDLE test starts a
 * third server of its own.
 */
#include "tests/support/authserver.h"
#include "tests/support/dovecot.h"
#include "tests/support/failure.h"
#include "imap/imapsession.h"
#include "sessions/serverfolders.h"

#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

namespace {

// Keeps each message of a sweep whole, by number.
class MemoryKeeper : public IMessageKeeper {
public:
    // Start clears the buffer so each message begins empty; Append adds the pieces as they arrive,
    // and Finish files the whole message under its number.
    void Start(int) override { bytes.clear(); }
    void Append(QByteArrayView piece) override { bytes += piece; }
    void Finish(int number) override { kept.insert(number, bytes); }
    void Discard() override {}
    // Commit is only counted: the move test expects one commit for a sweep of two messages.
    void Commit() override { ++commits; }
    QByteArray bytes;
    QMap<int, QByteArray> kept;
    int commits = 0;
};

// The Message-ID carried by generated message n; tests match summaries against it to find messages
// after others are gone.
QByteArray MessageId(int n)
{
    return "<quarrow-" + QByteArray::number(n) + "@example.test>";
}

} // namespace

// The IMAP client against Dovecot's IMAP: every log-in method, TLS and STARTTLS with
// certificates of a private authority, the fill, View, and the sweep by MOVE to Junk
// and by deletion. Nothing the sweeper only looks at may become \Seen.
class TestImapDovecot : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void logsIn_data();
    void logsIn();
    void fillAndViewSetNoSeen();
    void lookOnlySession();
    void listsFolders();
    void sweepMovesToJunk();
    void sweepDeletes();
    void appendPutsMessageBack();
    void waitsForNews();
    void foldersForTheAccountDialog();

private:
    void Aim(TImapSession& session, const DovecotServer& server) const;
    QByteArray LastMethod() const;

    QTemporaryDir m_dir;
    TestAuthServer m_auth;
    TestCertificates m_authority;
    DovecotServer::Options m_options;
    DovecotServer m_server; // looked at, never changed
    // Changed by the sweep and append tests, in that order.
    DovecotServer m_sweptServer;
};

void TestImapDovecot::initTestCase()
{
    QVERIFY(m_dir.isValid());
    DovecotServer::LetMailUserThrough(m_dir.path());
    QVERIFY2(QSslSocket::supportsSsl(), "no TLS backend");
    QString error;
    // The authorization server accepts user tester with the token good-token; the servers check
    // OAuth tokens at its introspection URL.
    QVERIFY2(m_auth.Start({"--user", "tester", "--token", "good-token"}, &error), qPrintable(error));
    QVERIFY2(TestCertificates::MakeAuthority(m_dir.filePath("ca"), &m_authority, &error), qPrintable(error));
    QString certificate, key;
    // The server certificate is issued for localhost, which is why encrypted rows connect to
    // localhost rather than 127.0.0.1.
    QVERIFY2(m_authority.MakeServer("server", "localhost", &certificate, &key, &error), qPrintable(error));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(m_authority.authorityFile);
    // With the authority in the default configuration, every later TLS session verifies the
    // server's certificate without settings of its own.
    QSslConfiguration::setDefaultConfiguration(configuration);

    // HashPassword gives the stored form of a SCRAM-SHA-256 secret, used for the extra user
    // scrammer.
    const QByteArray scram = DovecotServer::HashPassword("SCRAM-SHA-256", "scram secret");
    QVERIFY2(scram.startsWith("{SCRAM-SHA-256}"), scram.constData());
    m_options.messages = 6; // the fifth has a base64 attachment
    m_options.mechanisms = "plain login scram-sha-1 scram-sha-256 xoauth2 oauthbearer";
    m_options.moreUsers = {{"scrammer", scram}};
    m_options.introspectionUrl = m_auth.Url("/introspect");
    m_options.certificateFile = certificate;
    m_options.keyFile = key;
    // Both servers start with the same options, so each holds the same six messages at first.
    QVERIFY2(m_server.Start(m_dir.filePath("looked"), m_options, &error), qPrintable(error));
    QVERIFY2(m_sweptServer.Start(m_dir.filePath("swept"), m_options, &error), qPrintable(error));
}

void TestImapDovecot::Aim(TImapSession& session, const DovecotServer& server) const
{
    session.Host = "127.0.0.1";
    session.Port = server.ImapPort();
    // A 30-second time-out, which the IDLE test lowers.
    session.TimeOut = 30000;
    // The credentials are the options' default user.
    session.UserID = m_options.user;
    session.Password = m_options.password;
}

QByteArray TestImapDovecot::LastMethod() const
{
    // "imap-login: Login: user=<tester>, method=SCRAM-SHA-256, rip=..."
    QByteArray method;
    const QRegularExpression login(QStringLiteral("imap-login: (?:Info: )?Login: user=<[^>]*>, method=([A-Z0-9-]+)"));
    // The log holds every log-in so far, and the last match wins, so the method is that of the
    // latest session.
    for (auto match = login.globalMatch(m_server.Log()); match.hasNext();)
        method = match.next().captured(1).toLatin1();
    return method;
}

void TestImapDovecot::logsIn_data()
{
    QTest::addColumn<TLoginMethod>("method");
    QTest::addColumn<TSecurity>("security");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QByteArray>("used");   // the session's mechanism
    QTest::addColumn<QByteArray>("logged"); // Dovecot's method=
    using M = TLoginMethod;
    using S = TSecurity;
    const QByteArray tester = "tester", secret = "secret";
    // Automatic picks SCRAM-SHA-256 among the mechanisms the server offers.
    QTest::newRow("automatic: SCRAM-SHA-256") << M::Automatic << S::None << tester << secret
                                              << QByteArray("SCRAM-SHA-256") << QByteArray("SCRAM-SHA-256");
    QTest::newRow("SCRAM-SHA-256 user") << M::ScramSha256 << S::None << QByteArray("scrammer")
                                        << QByteArray("scram secret") << QByteArray("SCRAM-SHA-256")
                                        << QByteArray("SCRAM-SHA-256");
    QTest::newRow("PLAIN") << M::Plain << S::None << tester << secret << QByteArray("PLAIN") << QByteArray("PLAIN");
    // Dovecot logs the LOGIN command as PLAIN.
    QTest::newRow("LOGIN") << M::Password << S::None << tester << secret << QByteArray("LOGIN") << QByteArray("PLAIN");
    QTest::newRow("LOGIN over STARTTLS") << M::Password << S::StartTls << tester << secret << QByteArray("LOGIN")
                                         << QByteArray("PLAIN");
    QTest::newRow("automatic over TLS") << M::Automatic << S::Tls << tester << secret << QByteArray("SCRAM-SHA-256")
                                        << QByteArray("SCRAM-SHA-256");
    QTest::newRow("OAuth 2.0: OAUTHBEARER") << M::OAuth2 << S::None << tester << QByteArray("good-token")
                                            << QByteArray("OAUTHBEARER") << QByteArray("OAUTHBEARER");
    QTest::newRow("XOAUTH2") << M::XOAuth2 << S::None << tester << QByteArray("good-token") << QByteArray("XOAUTH2")
                             << QByteArray("XOAUTH2");
}

void TestImapDovecot::logsIn()
{
    QFETCH(TLoginMethod, method);
    QFETCH(TSecurity, security);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, secret);
    QFETCH(QByteArray, used);
    QFETCH(QByteArray, logged);
    TImapSession session;
    Aim(session, m_server);
    // TLS connects to the separate TLS port and STARTTLS to the plain one; both use localhost to
    // match the certificate.
    session.Host = security == TSecurity::None ? "127.0.0.1" : "localhost";
    session.Port = security == TSecurity::Tls ? m_server.ImapTlsPort() : m_server.ImapPort();
    session.Security = security;
    session.LoginMethod = method;
    session.UserID = user;
    session.Password = secret;
    bool encrypted = false;
    // Encrypted is read once the session has logged in, inside OnConnect.
    session.OnConnect = [&] { encrypted = session.Encrypted(); };
    session.Connect();
    QCOMPARE(encrypted, security != TSecurity::None);
    QCOMPARE(session.MessageCount(), m_options.messages);
    QCOMPARE(session.LoginMechanism(), used);
    session.Disconnect();
    // The server writes its log after the log-in, so the check retries for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(LastMethod(), logged, 5000);
}

void TestImapDovecot::fillAndViewSetNoSeen()
{
    // Two passes, without and with body lines: the second proves that the first pass, View
    // included, left every message without \Seen.
    for (int look = 0; look < 2; ++look) {
        TImapSession session;
        Aim(session, m_server);
        session.SummaryBodyLines = look == 0 ? 0 : 3;
        session.Connect();
        QList<QByteArray> ids;
        QList<bool> seen;
        QList<int> sizes;
        // The callback runs once per message, numbered from 1 in order.
        session.RetrieveSummaries(session.MessageCount(), {}, [&](int n) {
            QCOMPARE(n, ids.size() + 1);
            ids << session.Summary().MessageId;
            seen << session.Summary().Seen;
            sizes << session.Summary().Bytes;
            QCOMPARE(session.Summary().Header.last(), QByteArray("."));
            // The header ends with a lone "." and holds an empty line before it.
            QVERIFY(session.Summary().Header.contains(QByteArray()));
        });
        QCOMPARE(ids.size(), m_options.messages);
        for (int n = 1; n <= m_options.messages; ++n) {
            QCOMPARE(ids[n - 1], MessageId(n));
            QVERIFY2(!seen[n - 1], "a message the sweeper looked at became \\Seen");
            const QByteArray stored = DovecotServer::MakeMessage(n, m_options);
            // The reported size counts one more byte per line break, since the server counts CRLF
            // line ends: a stored message of 100 bytes with 4 line breaks reports 104.
            QCOMPARE(sizes[n - 1], int(stored.size() + stored.count('\n')));
        }
        QCOMPARE(session.UniqueIds().size(), m_options.messages);
        // Each unique id starts with the folder's UIDVALIDITY and a dot.
        QVERIFY(session.UniqueIds().value(1).startsWith(QByteArray::number(session.UidValidity()) + '.'));
        // View, the message with its attachment: the second look sees it unread still.
        QTemporaryDir folder;
        // The path ends in "/" because file names are appended to it, as data5.bin is found inside
        // the folder.
        session.AttachFilePath = QFile::encodeName(folder.path()) + "/";
        session.RetrieveMessage(5);
        QCOMPARE(session.MailMessage().MessageId, MessageId(5));
        QCOMPARE(session.MailMessage().Attachments, QList<QByteArray>{"data5.bin"});
        QFile file(folder.filePath("data5.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The saved file holds exactly the attachment bytes of message 5.
        QCOMPARE(file.readAll(), DovecotServer::AttachmentOf(5, m_options));
        session.Disconnect();
    }
}

void TestImapDovecot::lookOnlySession()
{
    TImapSession session;
    Aim(session, m_server);
    // ReadOnly opens the folder read-only, which the session reports through FolderReadOnly.
    session.ReadOnly = true;
    session.Connect();
    QVERIFY(session.FolderReadOnly());
    int rows = 0;
    session.RetrieveSummaries(session.MessageCount(), {}, [&](int) { ++rows; });
    QCOMPARE(rows, m_options.messages);
    // A sweep on a read-only session fails with a message that says read-only.
    QVERIFY(FailureOf([&] { session.SweepMessages({{1, false, 0}}, nullptr, {}, {}); }).contains("read-only"));
    session.Disconnect();
}

void TestImapDovecot::listsFolders()
{
    TImapSession session;
    Aim(session, m_server);
    session.Connect();
    QStringList names;
    QByteArray junk;
    for (const TImapSession::TFolder& folder : session.ListFolders()) {
        names << folder.displayName;
        // The Junk folder is found by its \Junk attribute, not by its name.
        if (folder.HasAttribute("\\Junk"))
            junk = folder.name;
    }
    session.Disconnect();
    QVERIFY2(names.contains(QStringLiteral("INBOX")) && names.contains(QStringLiteral("Trash")),
             qPrintable(names.join(QLatin1Char(','))));
    QCOMPARE(junk, QByteArray("Junk"));
}

void TestImapDovecot::sweepMovesToJunk()
{
    TImapSession session;
    Aim(session, m_sweptServer);
    // SweepTo Junk makes the sweep move messages rather than delete them.
    session.SweepTo = TSweepTarget::Junk;
    session.Connect();
    QCOMPARE(session.MessageCount(), m_options.messages);
    session.RetrieveSummaries(session.MessageCount(), {}, {});
    MemoryKeeper keeper;
    QList<int> removed;
    // Messages 1 and 3 are swept with a keeper that receives each whole message; the callback
    // reports them in order.
    QVERIFY(session.SweepMessages({{1, false, 0}, {3, false, 0}}, &keeper, {}, [&](int n) { removed << n; }));
    QCOMPARE(removed, (QList<int>{1, 3}));
    QCOMPARE(keeper.commits, 1);
    // The keeper holds the message as the server sends it, with CRLF line ends.
    QCOMPARE(keeper.kept.value(1), DovecotServer::MakeMessage(1, m_options).replace("\n", "\r\n"));
    QCOMPARE(keeper.kept.value(3), DovecotServer::MakeMessage(3, m_options).replace("\n", "\r\n"));
    session.Disconnect();
    QVERIFY(!m_sweptServer.MessageIdsInMailbox().contains(MessageId(1)));
    QVERIFY(!m_sweptServer.MessageIdsInMailbox().contains(MessageId(3)));
    QVERIFY(m_sweptServer.MessageIdsInMailbox().contains(MessageId(2)));

    TImapSession junk;
    Aim(junk, m_sweptServer);
    // A second session opens Junk and finds the two moved messages in the order they were moved.
    junk.Folder = "Junk";
    junk.Connect();
    QList<QByteArray> ids;
    junk.RetrieveSummaries(junk.MessageCount(), {}, [&](int) { ids << junk.Summary().MessageId; });
    junk.Disconnect();
    QCOMPARE(ids, (QList<QByteArray>{MessageId(1), MessageId(3)}));
}

void TestImapDovecot::sweepDeletes()
{
    TImapSession session;
    Aim(session, m_sweptServer);
    session.Connect();
    QList<QByteArray> ids;
    session.RetrieveSummaries(session.MessageCount(), {}, [&](int) { ids << session.Summary().MessageId; });
    // With message 1 gone, message 2 is no longer number 2, so its number is found from its
    // Message-ID: indexOf's 0-based place plus 1. With 2, 4, 5 and 6 left, it is number 1.
    const int second = int(ids.indexOf(MessageId(2))) + 1;
    QVERIFY(second > 0);
    QList<int> removed;
    QVERIFY(session.SweepMessages({{second, true, 0}}, nullptr, {}, [&](int n) { removed << n; }));
    QCOMPARE(removed, QList<int>{second});
    // The deletion leaves no notice from the server.
    QVERIFY(session.Notice().isEmpty());
    session.Disconnect();
    // QuitAccepted holds once the server acknowledged the log-out in Disconnect.
    QVERIFY(session.QuitAccepted());
    QVERIFY(!m_sweptServer.MessageIdsInMailbox().contains(MessageId(2)));
    QVERIFY(m_sweptServer.MessageIdsInMailbox().contains(MessageId(4)));

    TImapSession again;
    Aim(again, m_sweptServer);
    again.Connect();
    // Three of the six are gone by now: 1 and 3 moved, 2 deleted.
    QCOMPARE(again.MessageCount(), m_options.messages - 3);
    again.Disconnect();
}

// A swept message goes back with its flags and date: the next fill lists it, read.
void TestImapDovecot::appendPutsMessageBack()
{
    // The message is rebuilt with CRLF line ends, the form IMAP stores.
    const QByteArray message = DovecotServer::MakeMessage(2, m_options).replace("\n", "\r\n");
    TImapSession session;
    Aim(session, m_sweptServer);
    session.Connect();
    const int before = session.MessageCount();
    const QDateTime date(QDate(2026, 3, 5), QTime(9, 7, 8), Qt::UTC);
    // An empty folder name appends to the session's own folder, with the \Seen flag and the given
    // date; a positive result means it was stored.
    QVERIFY(session.AppendMessage({}, message, {"\\Seen"}, date) > 0);
    session.Disconnect();

    TImapSession again;
    Aim(again, m_sweptServer);
    again.Connect();
    QCOMPARE(again.MessageCount(), before + 1);
    QList<bool> seen;
    QByteArray lastId;
    again.RetrieveSummaries(again.MessageCount(), {}, [&](int) {
        seen << again.Summary().Seen;
        lastId = again.Summary().MessageId;
    });
    // The appended message comes last in the fill and is already read.
    QCOMPARE(lastId, MessageId(2));
    QVERIFY(seen.last());
    again.RetrieveMessage(again.MessageCount());
    QCOMPARE(again.MailMessage().MessageId, MessageId(2));
    again.Disconnect();
}


// IDLE: a quiet spell ends the wait without news and leaves the session usable; a
// message delivered while it waits ends it at once with news.
void TestImapDovecot::waitsForNews()
{
    DovecotServer server;
    QString error;
    // A server of its own, so the message delivered below changes neither of the others.
    QVERIFY2(server.Start(m_dir.filePath("idle"), m_options, &error), qPrintable(error));
    TImapSession session;
    Aim(session, server);
    session.ReadOnly = true;
    session.TimeOut = 200; // shorter than the waits: a quiet spell is no time-out
    session.Connect();
    QVERIFY(session.CanWaitForNews());
    // A 600 ms wait with no news returns false and leaves the session connected.
    QVERIFY(!session.WaitForNews(600));
    QVERIFY(session.Connected());
    // A NOOP after the wait shows the session is still in step with the server.
    session.Noop();

    bool delivered = false;
    // 300 ms into the wait, a message is put straight into the server's folder.
    QTimer::singleShot(300, [&] { delivered = DovecotServer::AddLargeMessage(server.Folder(), 100, &error); });
    // The time-out is raised again so a slow delivery is not taken for a failure.
    session.TimeOut = 30000;
    // The wait returns true once the new message arrives.
    QVERIFY(session.WaitForNews(30000));
    QVERIFY2(delivered, qPrintable(error));
    session.Noop(); // the wait ended in step
    session.Disconnect();
}

// The account dialog's list: every folder a session may open, looked at read-only.
void TestImapDovecot::foldersForTheAccountDialog()
{
    TImapSession session;
    Aim(session, m_server);
    // ServerFolders connects, lists the folders and disconnects, leaving the session set
    // read-only.
    const QStringList folders = ServerFolders(session);
    QVERIFY2(folders.contains("INBOX") && folders.contains("Junk") && folders.contains("Trash"),
             qPrintable(folders.join(',')));
    QVERIFY(!session.Connected());
    QVERIFY(session.ReadOnly);

    TImapSession refused;
    Aim(refused, m_server);
    refused.Password = "wrong";
    // The handler changes nothing, and the refused log-in must still end in a failure with text.
    refused.OnAuthenticationFailed = [](bool&) {};
    QVERIFY(!FailureOf([&] { ServerFolders(refused, 10000); }).isEmpty());
    // After the failure the session is not left connected.
    QVERIFY(!refused.Connected());
}

QTEST_GUILESS_MAIN(TestImapDovecot)
#include "tst_imapdovecot.moc"
