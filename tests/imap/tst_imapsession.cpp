/*
 * Drives the IMAP session against a scripted fake server and checks both the commands the client
 * sends and the results it reports. Each test feeds the Harness a script: "S:" lines are sent by
 * the server and "C:" lines must arrive from the client in that order. The session is then
 * connected, filled with summaries, swept or asked to append, and finally Verify() must report no
 * differences between the script and what happened. Prelude, Row and kFill build the common
 * opening, with LOGIN at A1, SELECT at A2 and the fill at A3, so later script tags continue from
 * A4. The failure helpers turn thrown exceptions into their text so tests can match on parts of
 * it.
 */
#include "tests/support/failure.h"
#include "tests/support/fakeimapserver.h"
#include "imap/imapsession.h"
#include "imap/mailboxname.h"
#include "sessions/mailboxes.h"

#include <QTest>

namespace {

// Greeting with capabilities, LOGIN, SELECT of a folder of two messages.
QString Prelude(const QByteArray& capabilities)
{
    // Both %1 markers receive the same capability list, so the greeting and the LOGIN reply
    // advertise identical capabilities. The folder reports 2 EXISTS and UIDVALIDITY 77, which the
    // unique-id checks rely on.
    return QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 %1] ready\n"
                          "C: A1 LOGIN \"joe\" \"pw\"\n"
                          "S: A1 OK [CAPABILITY IMAP4rev1 %1] logged in\n"
                          "C: A2 SELECT INBOX\n"
                          "S: * 2 EXISTS\n"
                          "S: * OK [UIDVALIDITY 77] ok\n"
                          "S: A2 OK [READ-WRITE] done\n")
        .arg(QString::fromLatin1(capabilities));
}

// Header block for a message; it ends in an empty CRLF line, so the literal that carries it ends
// in two CRLFs.
QByteArray Header(int uid)
{
    return "Subject: Message " + QByteArray::number(uid) + "\r\nFrom: a@example.test\r\nMessage-ID: <m"
           + QByteArray::number(uid) + "@example.test>\r\n\r\n";
}

// A row of the fill for message seq with UID uid.
QString Row(int seq, int uid, const QByteArray& flags = {})
{
    // RFC822.SIZE is 100 plus the UID, so a UID of 14 reports 114 bytes, which is the value
    // fillKeepsUidsAcrossExpunge expects. The header block travels as a literal built by
    // FakeImapServer::Literal.
    return FakeImapServer::Literal("* " + QByteArray::number(seq) + " FETCH (UID " + QByteArray::number(uid)
                                       + " FLAGS (" + flags + ") RFC822.SIZE " + QByteArray::number(100 + uid)
                                       + " INTERNALDATE \"01-Jan-2026 10:00:00 +0000\" BODY[HEADER]",
                                   Header(uid), ")");
}

// The fill is tagged A3 because Prelude already used A1 for LOGIN and A2 for SELECT.
const char kFill[] = "C: A3 UID FETCH 1:* (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER])\n";

// Records what a sweep gives to keep.
class RecordingKeeper : public IMessageKeeper {
public:
    // Start clears the buffer but adds no event, so events only ever holds "finish N", "discard"
    // and "commit" entries.
    void Start(int number) override
    {
        current = number;
        bytes.clear();
    }
    // Pieces are concatenated in arrival order, so kept holds the message exactly as it was
    // streamed.
    void Append(QByteArrayView piece) override { bytes += piece; }
    // Finish files the bytes gathered since the last Start under the message number; a message
    // that never reaches Finish stays out of kept.
    void Finish(int number) override
    {
        kept.insert(number, bytes);
        events << "finish " + QByteArray::number(number);
    }
    void Discard() override { events << "discard"; }
    void Commit() override { events << "commit"; }
    int current = 0;
    QByteArray bytes;
    QMap<int, QByteArray> kept;
    QList<QByteArray> events;
};

// Owns a fake server and a session pointed at it, and records the numbers that sweeps report as
// removed and how often OnFailure fired.
struct Harness {
    FakeImapServer server;
    TImapSession session;
    QList<int> removed;
    int failures = 0;

    // The credentials here match the LOGIN line in Prelude. The five-second TimeOut bounds how
    // long a test can hang on a script the client does not follow.
    explicit Harness(const QString& script)
    {
        server.Load(script);
        session.Host = "127.0.0.1";
        session.Port = server.Port();
        session.TimeOut = 5000;
        session.UserID = "joe";
        session.Password = "pw";
        // Counts failure notifications separately from exceptions; refusedExpunge expects exactly
        // one.
        session.OnFailure = [this] { ++failures; };
    }
    void Fill()
    {
        // Asks for summaries of every message in the folder and passes empty callbacks, so the
        // test only checks what went over the wire and the last Summary().
        session.RetrieveSummaries(session.MessageCount(), {}, {});
    }
    bool Sweep(const QList<int>& numbers, IMessageKeeper* keeper = nullptr)
    {
        // Each number becomes a sweep step with the same fixed values; the removal callback
        // appends to removed, so tests can compare the order in which removals were reported.
        QList<TMailbox::TSweepStep> steps;
        for (const int n : numbers)
            steps.append({n, false, 200});
        return session.SweepMessages(steps, keeper, {}, [this](int n) { removed << n; });
    }
};

// %1 appears twice, and QString::arg fills both occurrences, so Logout(7) yields both "A7 LOGOUT"
// and "A7 OK".
const char kLogout[] = "C: A%1 LOGOUT\nS: * BYE bye\nS: A%1 OK done\n";

QString Logout(int tag)
{
    return QString::fromLatin1(kLogout).arg(tag);
}

} // namespace

class TestImapSession : public QObject {
    Q_OBJECT
private slots:
    void sessionForImapAccounts();
    void greeting_data();
    void greeting();
    void startTlsNotOffered();
    void folderThatCannotBeOpened();
    void mailboxNames_data();
    void mailboxNames();
    void loginQuotesCredentials_data();
    void loginQuotesCredentials();
    void loginDisabled_data();
    void loginDisabled();
    void refusedLogin_data();
    void refusedLogin();
    void alertIsShown();
    void fillKeepsUidsAcrossExpunge();
    void fillWithBodyLines();
    void uidValidityChangedRemovesNothing();
    void byeInsideLiteral();
    void hugeLiteralIsRefused_data();
    void hugeLiteralIsRefused();
    void endlessLine();
    void removal_data();
    void removal();
    void refusedExpunge();
    void missingJunkFolder();
    void goneMessageCountsAsRemoved();
    void sweepFetchesAhead();
    void keeperFailureRemovesNothing();
    void viewStreamsMessage();
    void appendMessage_data();
    void appendMessage();
};

void TestImapSession::sessionForImapAccounts()
{
    // The mailbox created for the IMAP protocol must default to port 143 and report unique ids,
    // which the sweep code in these tests depends on.
    std::unique_ptr<TMailbox> mailbox(NewMailbox(TMailProtocol::Imap, nullptr));
    QCOMPARE(mailbox->Protocol(), TMailProtocol::Imap);
    QCOMPARE(mailbox->Port, 143);
    QVERIFY(mailbox->HasUniqueIds());
}

void TestImapSession::greeting_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("failure"); // empty: connected
    // The greeting has no CAPABILITY code, so the client must ask for capabilities first; because
    // AUTH=PLAIN is offered it authenticates with AUTHENTICATE PLAIN, which moves SELECT to A3 and
    // LOGOUT to A4.
    QTest::newRow("capabilities asked") << QStringLiteral("S: * OK ready\nC: A1 CAPABILITY\n"
                                                          "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN\nS: A1 OK\n"
                                                          "C: A2 AUTHENTICATE PLAIN\nS: +\nC: AGpvZQBwdw==\n"
                                                          "S: A2 OK [CAPABILITY IMAP4rev1] in\n"
                                                          "C: A3 SELECT INBOX\nS: * 0 EXISTS\nS: A3 OK\n")
                                           + Logout(4)
                                        << QByteArray();
    // A PREAUTH greeting skips login entirely, so SELECT is already tagged A1.
    QTest::newRow("PREAUTH") << QStringLiteral("S: * PREAUTH [CAPABILITY IMAP4rev1] welcome back\n"
                                               "C: A1 SELECT INBOX\nS: * 3 EXISTS\nS: A1 OK\n")
                                    + Logout(2)
                             << QByteArray();
    // For a BYE greeting the failure has to quote the server's text; "X" ends the script.
    QTest::newRow("BYE") << QStringLiteral("S: * BYE Too many connections from your address\nX\n")
                         << QByteArray("Too many connections from your address");
    // A greeting that is not IMAP is rejected, and the failure quotes the offending line.
    QTest::newRow("not IMAP") << QStringLiteral("S: +OK POP3 ready\nX\n") << QByteArray("+OK POP3 ready");
}

void TestImapSession::greeting()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, failure);
    Harness h(script);
    // FailureOf returns "<no exception>" when the call does not throw, so one comparison covers
    // both the connected rows and the refused rows.
    const QByteArray raised = FailureOf([&] { h.session.Connect(); });
    if (failure.isEmpty()) {
        QCOMPARE(raised, QByteArray("<no exception>"));
        h.session.Disconnect();
    } else {
        // After a refused greeting the session must not report itself as connected.
        QVERIFY2(raised.contains(failure), raised.constData());
        QVERIFY(!h.session.Connected());
    }
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

// Nothing goes on the wire once STARTTLS turns out to be missing: no password, no LOGOUT.
void TestImapSession::startTlsNotOffered()
{
    // The greeting does not offer STARTTLS; the "W: 500" line gives the client time to send
    // something if it wrongly did so.
    Harness h(QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\nW: 500\n"));
    h.session.Security = TSecurity::StartTls;
    const QByteArray failure = FailureOf([&] { h.session.Connect(); });
    QVERIFY2(failure.contains("does not offer STARTTLS"), failure.constData());
    // An empty ClientLines() confirms that not even a LOGOUT was sent after the refusal.
    QVERIFY(h.server.ClientLines().isEmpty());
}

// The folder's name goes as modified UTF-7; a refusal names the folder, quotes the
// server, and no OnConnect follows.
void TestImapSession::folderThatCannotBeOpened()
{
    Harness h(QStringLiteral("S: * OK [CAPABILITY IMAP4rev1] ready\nC: A1 LOGIN \"joe\" \"pw\"\n"
                             "S: A1 OK [CAPABILITY IMAP4rev1] in\n"
                             "C: A2 EXAMINE \"Entw&APw-rfe\"\nS: A2 NO [NONEXISTENT] Mailbox doesn't exist\n")
              + Logout(3));
    // The folder name is given as UTF-8 bytes, and the script expects its modified UTF-7 form in
    // the EXAMINE command; ReadOnly is what makes the client send EXAMINE rather than SELECT.
    h.session.Folder = "Entw\xc3\xbcrfe";
    h.session.ReadOnly = true;
    bool connected = false;
    h.session.OnConnect = [&] { connected = true; };
    const QByteArray failure = FailureOf([&] { h.session.Connect(); });
    QVERIFY2(failure.contains("Entw\xc3\xbcrfe") && failure.contains("Mailbox doesn't exist"), failure.constData());
    QVERIFY(!connected);
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::mailboxNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("ascii") << QStringLiteral("Archive/2026") << QByteArray("Archive/2026");
    // A literal ampersand is encoded as "&-", so it cannot be mistaken for the start of an encoded
    // run.
    QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry") << QByteArray("Tom &- Jerry");
    // RFC 3501 section 5.1.3's own example.
    QTest::newRow("japanese") << QString::fromUtf8("~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")
                              << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    QTest::newRow("umlaut") << QString::fromUtf8("Entw\xc3\xbcrfe") << QByteArray("Entw&APw-rfe");
}

void TestImapSession::mailboxNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, sent);
    // Both directions are checked on the same row, so every name must round-trip exactly.
    QCOMPARE(imap::EncodeMailboxName(name), sent);
    QCOMPARE(imap::DecodeMailboxName(sent), name);
}

void TestImapSession::loginQuotesCredentials_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("capabilities");
    // Each entry starts with "C:" for a line the client must send or "S:" for a line the server
    // sends; the test body strips the prefix with mid(2).
    QTest::addColumn<QList<QByteArray>>("exchange"); // C: lines, and S: lines after "S:"
    QTest::newRow("plain") << QByteArray("joe") << QByteArray("pw") << QByteArray()
                           << QList<QByteArray>{"C:A1 LOGIN \"joe\" \"pw\""};
    // Inside a quoted string, quotes and backslashes are escaped with a backslash: jo"e is sent as
    // "jo\"e".
    QTest::newRow("quote and backslash")
        << QByteArray("jo\"e") << QByteArray("p\\w \"x\"") << QByteArray()
        << QList<QByteArray>{"C:A1 LOGIN \"jo\\\"e\" \"p\\\\w \\\"x\\\"\""};
    // The user name is 3 bytes long, hence {3}. Without LITERAL+ the client has to wait for the
    // "+" continuation before sending the bytes.
    QTest::newRow("8-bit, synchronizing literal")
        << QByteArray("j\xc3\xb6") << QByteArray("pw") << QByteArray()
        << QList<QByteArray>{"C:A1 LOGIN {3}", "S:+ go on", "C:j\xc3\xb6 \"pw\""};
    // With LITERAL+ the client sends {5+} for the 5-byte password and follows it with the bytes
    // immediately, without waiting for a continuation.
    QTest::newRow("8-bit, LITERAL+") << QByteArray("joe") << QByteArray("p\xc3\xa4ss") << QByteArray("LITERAL+")
                                     << QList<QByteArray>{"C:A1 LOGIN \"joe\" {5+}", "C:p\xc3\xa4ss"};
}

void TestImapSession::loginQuotesCredentials()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, capabilities);
    QFETCH(QList<QByteArray>, exchange);
    FakeImapServer server;
    // The script is built step by step here instead of with Harness, because the rows put server
    // lines in the middle of the LOGIN command.
    server.Send("* OK [CAPABILITY IMAP4rev1 " + capabilities + "] ready");
    for (const QByteArray& step : exchange) {
        if (step.startsWith("C:"))
            server.Expect(step.mid(2));
        else
            server.Send(step.mid(2));
    }
    // After LOGIN at A1, SELECT takes A2 and the logout takes A3, whichever way the credentials
    // were sent.
    server.Send("A1 OK [CAPABILITY IMAP4rev1] in").Expect("A2 SELECT INBOX").Send("* 0 EXISTS").Send("A2 OK done");
    server.Load(Logout(3));
    TImapSession session;
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.TimeOut = 5000;
    session.UserID = user;
    session.Password = password;
    session.Connect();
    // Every row uses the LOGIN command, even those that send a literal.
    QCOMPARE(session.LoginMechanism(), QByteArray("LOGIN"));
    session.Disconnect();
    QVERIFY2(server.Verify().isEmpty(), qPrintable(server.Verify()));
}

void TestImapSession::loginDisabled_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<TLoginMethod>("method");
    QTest::addColumn<QString>("script");
    // Without any other mechanism, LOGINDISABLED leaves nothing to try, so the next client command
    // is LOGOUT at A1.
    QTest::newRow("automatic, nothing else") << QByteArray("LOGINDISABLED") << TLoginMethod::Automatic
                                             << Logout(1);
    // When the method is explicitly Password, the PLAIN mechanism on offer must not be used.
    QTest::newRow("password") << QByteArray("LOGINDISABLED AUTH=PLAIN") << TLoginMethod::Password << Logout(1);
    // Automatic takes PLAIN instead (AUTHENTICATE, the response after the go-ahead).
    QTest::newRow("automatic, PLAIN offered")
        << QByteArray("LOGINDISABLED AUTH=PLAIN") << TLoginMethod::Automatic
        << QStringLiteral("C: A1 AUTHENTICATE PLAIN\nS: +\nC: %1\nS: A1 NO [AUTHENTICATIONFAILED] no\n")
                   .arg(QString::fromLatin1(QByteArray("\0joe\0pw", 7).toBase64()))
               + Logout(2);
}

// The explicit length 7 used in the last row keeps the embedded zero bytes, which a plain C-string
// constructor would stop at.
void TestImapSession::loginDisabled()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(TLoginMethod, method);
    QFETCH(QString, script);
    Harness h(QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 %1] ready\n").arg(QString::fromLatin1(capabilities))
              + script);
    h.session.LoginMethod = method;
    const QByteArray failure = FailureOf([&] { h.session.Connect(); });
    // Only the automatic row that has PLAIN available reaches the server's refusal; the other rows
    // must fail by naming LOGINDISABLED.
    QVERIFY2(failure.contains(method == TLoginMethod::Automatic && capabilities.contains("PLAIN")
                                  ? "Authentication failed"
                                  : "LOGINDISABLED"),
             failure.constData());
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
    // No row may send the password through a quoted LOGIN command while LOGINDISABLED is
    // advertised.
    for (const QString& line : h.server.ClientLines())
        QVERIFY(!line.contains(QLatin1String("LOGIN \"")));
}

void TestImapSession::refusedLogin_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("asksAgain");
    // A refusal with the AUTHENTICATIONFAILED code, or with no code at all, makes the session call
    // OnAuthenticationFailed and retry.
    QTest::newRow("wrong password") << QByteArray("A1 NO [AUTHENTICATIONFAILED] Invalid credentials") << true;
    QTest::newRow("no code") << QByteArray("A1 NO Invalid credentials") << true;
    // UNAVAILABLE is not a credentials problem, so the session throws ELoginRefused and never asks
    // for a new password.
    QTest::newRow("unavailable") << QByteArray("A1 NO [UNAVAILABLE] Backend down") << false;
}

void TestImapSession::refusedLogin()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, asksAgain);
    Harness h(QStringLiteral("S: * OK [CAPABILITY IMAP4rev1] ready\nC: A1 LOGIN \"joe\" \"pw\"\nS: %1\n")
                  .arg(QString::fromLatin1(reply))
              + (asksAgain ? QStringLiteral("C: A2 LOGIN \"joe\" \"pw2\"\nS: A2 NO still wrong\n") + Logout(3)
                           : Logout(2)));
    int asked = 0;
    // The handler supplies "pw2" and sets handled, so the script expects a second LOGIN at A2 with
    // the new password.
    h.session.OnAuthenticationFailed = [&](bool& handled) {
        ++asked;
        h.session.Password = "pw2";
        handled = true;
    };
    if (asksAgain) {
        const QByteArray failure = FailureOf([&] { h.session.Connect(); });
        QVERIFY2(failure.startsWith("Authentication failed"), failure.constData());
        QVERIFY(failure.contains("still wrong"));
        // The second refusal ends the connect attempt with its text instead of asking again, so
        // the handler runs exactly once.
        QCOMPARE(asked, 1);
    } else {
        try {
            h.session.Connect();
            QFAIL("the log-in was accepted");
        } catch (const ELoginRefused& refused) {
            // The response code is carried bare, without brackets, and Message() still contains
            // the server's text.
            QCOMPARE(refused.Code, QByteArray("UNAVAILABLE"));
            QVERIFY(refused.Message().contains("Backend down"));
        }
        QCOMPARE(asked, 0);
    }
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::alertIsShown()
{
    Harness h(QStringLiteral("S: * OK [CAPABILITY IMAP4rev1] ready\n"
                             "C: A1 LOGIN \"joe\" \"pw\"\n"
                             "S: * OK [ALERT] Your mailbox is <b>almost full</b>\n"
                             "S: A1 OK [CAPABILITY IMAP4rev1] in\n"
                             "C: A2 SELECT INBOX\nS: * 0 EXISTS\nS: A2 OK done\n")
              + Logout(3));
    QList<QByteArray> alerts;
    // The alert arrives as an untagged OK during LOGIN, before the tagged reply.
    h.session.OnAlert = [&](const QByteArray& text) { alerts << text; };
    h.session.Connect();
    h.session.Disconnect();
    // The alert text is passed on exactly as received, markup included.
    QCOMPARE(alerts, QList<QByteArray>{"Your mailbox is <b>almost full</b>"});
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

// An EXPUNGE in the middle of the fill renumbers the server's sequence; the session's
// numbers stay the order of the fill and every change goes by UID.
void TestImapSession::fillKeepsUidsAcrossExpunge()
{
    // Between the rows the server announces "* 2 EXPUNGE" and "* 3 EXISTS", so the second row
    // carries sequence number 2 but UID 14. The sweep then addresses UID 14 with UID STORE and UID
    // EXPUNGE, which UIDPLUS makes available.
    Harness h(Prelude("UIDPLUS") + kFill + Row(1, 10, "\\Seen") + "S: * 2 EXPUNGE\nS: * 3 EXISTS\n"
              + Row(2, 14) + "S: A3 OK done\n"
              + "C: A4 NOOP\nS: A4 OK done\n"
                "C: A5 UID STORE 14 +FLAGS.SILENT (\\Deleted)\nS: A5 OK done\n"
                "C: A6 UID EXPUNGE 14\nS: * 2 EXPUNGE\nS: A6 OK done\n"
              + Logout(7));
    h.session.Connect();
    QCOMPARE(h.session.MessageCount(), 2);
    QList<QByteArray> subjects;
    QList<bool> seen;
    QList<int> before;
    h.session.RetrieveSummaries(2, [&](int n) { before << n; }, [&](int) {
        subjects << h.session.Summary().Subject;
        seen << h.session.Summary().Seen;
    });
    // The first callback runs before each summary is filled and the second one after, once per
    // message in fill order.
    QCOMPARE(before, (QList<int>{1, 2}));
    // The subject keeps the space that follows the colon in the header line.
    QCOMPARE(subjects, (QList<QByteArray>{" Message 10", " Message 14"}));
    QCOMPARE(seen, (QList<bool>{true, false}));
    // 114 is the 100 + UID size that Row produces for UID 14.
    QCOMPARE(h.session.Summary().Bytes, 114);
    QCOMPARE(h.session.Summary().MessageId, QByteArray("<m14@example.test>"));
    // The shape of POP3's TOP reply: the header lines, the empty line, the "." line.
    QCOMPARE(h.session.Summary().Header,
             (THeaderList{"Subject: Message 14", "From: a@example.test", "Message-ID: <m14@example.test>", "", "."}));
    // A unique id joins UIDVALIDITY and UID with a dot: 77 and 10 give "77.10".
    const QHash<int, QByteArray> ids = h.session.UniqueIds();
    QCOMPARE(ids.value(1), QByteArray("77.10"));
    QCOMPARE(ids.value(2), QByteArray("77.14"));
    // The sweep first sends a NOOP (A4) to collect pending server updates, then removes by UID; an
    // empty Notice means nothing was left flagged and unexpunged.
    QVERIFY(h.Sweep({2}));
    QCOMPARE(h.removed, QList<int>{2});
    QVERIFY(h.session.Notice().isEmpty());
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::fillWithBodyLines()
{
    // With SummaryBodyLines set, the fill also requests the first 512 bytes of the text part. The
    // reply contains a partial line "fou" and a line starting with a dot.
    Harness h(Prelude("") + "C: A3 UID FETCH 1:* (UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER] "
                            "BODY.PEEK[TEXT]<0.512>)\n"
              + FakeImapServer::Literal("* 1 FETCH (UID 10 FLAGS () RFC822.SIZE 90 BODY[HEADER] {"
                                        + QByteArray::number(Header(10).size()) + "}\r\n" + Header(10)
                                        + " BODY[TEXT]<0>",
                                        "one\r\n.two\r\nthree\r\nfou", ")")
              + "S: A3 OK done\n" + Logout(4));
    // Two body lines are wanted: "one" and ".two". The ".two" line is dot-stuffed to "..two" and
    // the list ends with ".", the same as in the header-only case.
    h.session.SummaryBodyLines = 2;
    h.session.Connect();
    h.Fill();
    QCOMPARE(h.session.Summary().Header, (THeaderList{"Subject: Message 10", "From: a@example.test",
                                                      "Message-ID: <m10@example.test>", "", "one", "..two", "."}));
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::uidValidityChangedRemovesNothing()
{
    // The NOOP before the sweep reports UIDVALIDITY 78 instead of the 77 seen at SELECT, so the
    // stored UIDs no longer identify the same messages.
    Harness h(Prelude("UIDPLUS MOVE") + kFill + Row(1, 10) + Row(2, 11) + "S: A3 OK done\n"
              + "C: A4 NOOP\nS: * OK [UIDVALIDITY 78] rebuilt\nS: A4 OK done\n" + Logout(5));
    h.session.Connect();
    h.Fill();
    // The sweep has to throw with a message that says nothing was removed, and the script contains
    // no STORE or MOVE.
    const QByteArray failure = FailureOf([&] { h.Sweep({1, 2}); });
    QVERIFY2(failure.contains("UIDVALIDITY") && failure.contains("Nothing was removed"), failure.constData());
    QVERIFY(h.removed.isEmpty());
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

// The server breaks off inside a literal with a BYE among its bytes and closes: the
// message is not kept, nothing is removed, and the failure says the connection ended.
void TestImapSession::byeInsideLiteral()
{
    // The literal announces 500 bytes, but the "R:" line delivers far fewer (its CRLFs are written
    // as escapes), and "X" ends the script. The "* BYE" text inside the literal is message data,
    // not a server response.
    Harness h(Prelude("UIDPLUS") + kFill + Row(1, 10) + Row(2, 11) + "S: A3 OK done\n"
              + "C: A4 NOOP\nS: A4 OK done\n"
                "C: A5 UID FETCH 10:11 (UID BODY.PEEK[])\n"
                "R: * 1 FETCH (UID 10 BODY[] {500}\\r\\nSubject: cut\\r\\n\\r\\n* BYE shutting down\\r\\n\n"
                "X\n");
    h.session.Connect();
    h.Fill();
    RecordingKeeper keeper;
    // FailureOf is used with ESockError here; the check after it only requires that some failure
    // was reported.
    const QByteArray failure = FailureOf<ESockError>([&] { h.Sweep({1, 2}, &keeper); });
    // The cut-off message reaches neither Finish nor Commit, and the session has to end up
    // disconnected.
    QVERIFY2(failure != "<no exception>", failure.constData());
    QVERIFY(keeper.kept.isEmpty());
    QVERIFY(!keeper.events.contains("commit"));
    QVERIFY(h.removed.isEmpty());
    QVERIFY(!h.session.Connected());
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::hugeLiteralIsRefused_data()
{
    QTest::addColumn<bool>("inSweep");
    QTest::newRow("header block") << false;
    QTest::newRow("message of a sweep") << true;
}

void TestImapSession::hugeLiteralIsRefused()
{
    QFETCH(bool, inSweep);
    // 4000000000 is larger than 1 << 20 and also larger than the largest signed 32-bit value
    // (2147483647). One row announces it as a header literal, the other as a full message.
    const QString huge = QStringLiteral("R: * 1 FETCH (UID 10 %1 {4000000000}\\r\\n\n").arg(inSweep ? "BODY[]" : "BODY[HEADER]");
    Harness h(Prelude("UIDPLUS") + kFill
              + (inSweep ? Row(1, 10) + "S: A3 OK done\nC: A4 NOOP\nS: A4 OK done\nC: A5 UID FETCH 10 (UID BODY.PEEK[])\n"
                         : QString())
              + huge + "W: 2000\n");
    // 1 << 20 is 1048576 bytes, the largest header block the fill accepts.
    h.session.MaxHeaderBlock = 1 << 20;
    h.session.Connect();
    RecordingKeeper keeper;
    QByteArray failure;
    if (inSweep) {
        h.Fill();
        failure = FailureOf<ESockError>([&] { h.Sweep({1}, &keeper); });
    } else {
        failure = FailureOf<ESockError>([&] { h.Fill(); });
    }
    // The failure has to name the announced size and say that the connection was closed; the "W:
    // 2000" line keeps the server waiting, so the client is the side that gives up.
    QVERIFY2(failure.contains("4000000000 bytes") && failure.contains("closed"), failure.constData());
    QVERIFY(!h.session.Connected());
    QVERIFY(keeper.events.isEmpty());
    QVERIFY(h.removed.isEmpty());
}

void TestImapSession::endlessLine()
{
    // A 3000-character line with no line end exceeds MaxLineLength of 1000; the session has to
    // fail and disconnect instead of buffering without limit.
    Harness h(Prelude("") + kFill + "R: * 1 FETCH (UID 10 FLAGS (" + QString(3000, QLatin1Char('x')) + "\nW: 2000\n");
    h.session.MaxLineLength = 1000;
    h.session.Connect();
    const QByteArray failure = FailureOf<ESockError>([&] { h.Fill(); });
    QVERIFY2(failure.contains("line longer"), failure.constData());
    QVERIFY(!h.session.Connected());
}

void TestImapSession::removal_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<TSweepTarget>("target");
    QTest::addColumn<QString>("commands"); // after the fill's NOOP, tags from A5
    QTest::addColumn<bool>("notice");
    // The folder list is the A4 reply, followed by the sweep's NOOP at A5, so rows built on it
    // issue their commands from A6. "Deleted things" is listed twice, the second time with \Trash.
    const QString list = QStringLiteral("C: A4 LIST \"\" \"*\"\n"
                                        "S: * LIST (\\HasNoChildren) \"/\" INBOX\n"
                                        "S: * LIST (\\HasNoChildren) \"/\" Spam\n"
                                        "S: * LIST (\\HasNoChildren) \"/\" \"Deleted things\"\n"
                                        "S: * LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted things\"\n"
                                        "S: A4 OK done\nC: A5 NOOP\nS: A5 OK done\n");
    // Rows that need no folder list skip LIST, so their NOOP is A4 and their commands start at A5.
    const QString noop = QStringLiteral("C: A4 NOOP\nS: A4 OK done\n");
    // With MOVE, one UID MOVE per range sends both messages to the folder named Spam, which
    // carries no \Junk attribute in this list.
    QTest::newRow("junk by MOVE") << QByteArray("MOVE UIDPLUS") << TSweepTarget::Junk
                                  << list + "C: A6 UID MOVE 10:11 \"Spam\"\nS: A6 OK moved\n" + Logout(7) << false;
    // Without MOVE the messages are copied, flagged \Deleted and removed by UID EXPUNGE restricted
    // to those UIDs.
    QTest::newRow("trash by COPY, UIDPLUS")
        << QByteArray("UIDPLUS") << TSweepTarget::Trash
        << list + "C: A6 UID COPY 10:11 \"Deleted things\"\nS: A6 OK copied\n"
                  "C: A7 UID STORE 10:11 +FLAGS.SILENT (\\Deleted)\nS: A7 OK\n"
                  "C: A8 UID EXPUNGE 10:11\nS: A8 OK\n" + Logout(9)
        << false;
    // Without UIDPLUS the messages are only flagged \Deleted, and the notice must be set to say
    // they remain in the folder.
    QTest::newRow("delete without UIDPLUS")
        << QByteArray("") << TSweepTarget::Delete
        << noop + "C: A5 UID STORE 10:11 +FLAGS.SILENT (\\Deleted)\nS: A5 OK\n" + Logout(6) << true;
    // A copy followed by the \Deleted flag, with no expunge at all, likewise leaves a notice.
    QTest::newRow("junk without MOVE and UIDPLUS")
        << QByteArray("") << TSweepTarget::Junk
        << list + "C: A6 UID COPY 10:11 \"Spam\"\nS: A6 OK\nC: A7 UID STORE 10:11 +FLAGS.SILENT (\\Deleted)\nS: A7 OK\n"
               + Logout(8)
        << true;
}

void TestImapSession::removal()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(TSweepTarget, target);
    QFETCH(QString, commands);
    QFETCH(bool, notice);
    // Each row appends its own commands to the same two-message fill.
    Harness h(Prelude(capabilities) + kFill + Row(1, 10) + Row(2, 11) + "S: A3 OK done\n" + commands);
    h.session.SweepTo = target;
    h.session.Connect();
    h.Fill();
    QVERIFY(h.Sweep({1, 2}));
    QCOMPARE(h.removed, (QList<int>{1, 2}));
    QCOMPARE(!h.session.Notice().isEmpty(), notice);
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
    // A bare "EXPUNGE" command line ends in " EXPUNGE\r", while "UID EXPUNGE 10:11" ends in the
    // UID set and passes the check, so only the expunge of the whole folder is rejected.
    for (const QString& line : h.server.ClientLines())
        QVERIFY2(!line.startsWith(QLatin1String("A")) || !line.contains(QLatin1String(" EXPUNGE\r")), qPrintable(line));
}

void TestImapSession::refusedExpunge()
{
    // The server refuses the UID EXPUNGE after the flag was stored.
    Harness h(Prelude("UIDPLUS") + kFill + Row(1, 10) + Row(2, 11) + "S: A3 OK done\n"
              + "C: A4 NOOP\nS: A4 OK done\n"
                "C: A5 UID STORE 10 +FLAGS.SILENT (\\Deleted)\nS: A5 OK\n"
                "C: A6 UID EXPUNGE 10\nS: A6 NO [EXPUNGEISSUED] Mailbox is locked\n"
              + Logout(7));
    h.session.Connect();
    h.Fill();
    const QByteArray failure = FailureOf([&] { h.Sweep({1}); });
    QVERIFY2(failure.contains("Mailbox is locked"), failure.constData());
    // The refusal both throws and fires OnFailure exactly once, and no message is reported as
    // removed.
    QCOMPARE(h.failures, 1);
    QVERIFY(h.removed.isEmpty());
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::missingJunkFolder()
{
    // The folder list holds only INBOX and Archive, so there is nowhere to move junk to; the
    // script ends with the logout and contains no NOOP or fetch.
    Harness h(Prelude("MOVE UIDPLUS") + kFill + Row(1, 10) + Row(2, 11) + "S: A3 OK done\n"
              + "C: A4 LIST \"\" \"*\"\nS: * LIST () \"/\" INBOX\nS: * LIST () \"/\" Archive\nS: A4 OK\n"
              + Logout(5));
    h.session.SweepTo = TSweepTarget::Junk;
    h.session.Connect();
    h.Fill();
    RecordingKeeper keeper;
    const QByteArray failure = FailureOf([&] { h.Sweep({1}, &keeper); });
    // The failure comes before any message is fetched, so the keeper never sees a single event.
    QVERIFY2(failure.contains("no Junk folder"), failure.constData());
    QVERIFY(keeper.events.isEmpty());
    QVERIFY(h.removed.isEmpty());
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

// Message 11 was removed by another program: it is not kept, counts as removed, and
// only message 10 goes; the keeper commits before the removal.
void TestImapSession::goneMessageCountsAsRemoved()
{
    const QByteArray message = "Subject: Message 10\r\n\r\nHello\r\n";
    // The NOOP reports "* 2 EXPUNGE", so UID 11 is gone. The fetch for 10:11 returns only UID 10,
    // and only 10 is flagged and expunged afterwards.
    Harness h(Prelude("MOVE UIDPLUS") + kFill + Row(1, 10) + Row(2, 11) + "S: A3 OK done\n"
              + "C: A4 NOOP\nS: * 2 EXPUNGE\nS: * 1 EXISTS\nS: A4 OK done\n"
                "C: A5 UID FETCH 10:11 (UID BODY.PEEK[])\n"
              + FakeImapServer::Literal("* 1 FETCH (UID 10 BODY[]", message, ")")
              + "S: A5 OK done\n"
                "C: A6 UID STORE 10 +FLAGS.SILENT (\\Deleted)\nS: A6 OK\n"
                "C: A7 UID EXPUNGE 10\nS: * 1 EXPUNGE\nS: A7 OK\n"
              + Logout(8));
    h.session.Connect();
    h.Fill();
    RecordingKeeper keeper;
    QVERIFY(h.Sweep({1, 2}, &keeper));
    // Only message 1 was stored, and byte for byte as sent.
    QCOMPARE(keeper.kept.keys(), QList<int>{1});
    QCOMPARE(keeper.kept.value(1), message);
    QCOMPARE(keeper.events, (QList<QByteArray>{"finish 1", "commit"}));
    // Message 2 is still reported through the removal callback, after message 1.
    QCOMPARE(h.removed, (QList<int>{1, 2}));
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

// The fetches of the next batches and the removals go ahead without waiting for each
// other's answers; each batch leaves only after the Commit that follows its messages.
void TestImapSession::sweepFetchesAhead()
{
    // Each body is small and ends in CRLF; message(12) is what message 3's keeper entry must hold.
    auto message = [](int uid) { return "Subject: " + QByteArray::number(uid) + "\r\n\r\nBody\r\n"; };
    auto fetched = [&](int seq, int uid) {
        return FakeImapServer::Literal("* " + QByteArray::number(seq) + " FETCH (UID " + QByteArray::number(uid)
                                           + " BODY[]",
                                       message(uid), ")");
    };
    // Prelude announces 2 EXISTS, and the replace turns that into 3 for the three rows.
    // SPECIAL-USE with LIST-EXTENDED makes the client ask for special-use attributes, and the
    // folder marked \Junk ("Rubbish") becomes the target.
    Harness h(Prelude("MOVE UIDPLUS SPECIAL-USE LIST-EXTENDED").replace(QLatin1String("2 EXISTS"), QLatin1String("3 EXISTS"))
              + kFill + Row(1, 10) + Row(2, 11) + Row(3, 12) + "S: A3 OK done\n"
              + "C: A4 LIST \"\" \"*\" RETURN (SPECIAL-USE)\n"
                "S: * LIST (\\HasNoChildren) \"/\" INBOX\nS: * LIST (\\HasNoChildren \\Junk) \"/\" Rubbish\nS: A4 OK\n"
                "C: A5 NOOP\nS: A5 OK\n"
                "C: A6 UID FETCH 10 (UID BODY.PEEK[])\n"
                "C: A7 UID FETCH 11 (UID BODY.PEEK[])\n"
              + fetched(1, 10) + "S: A6 OK\n"
              + "C: A8 UID MOVE 10 \"Rubbish\"\nC: A9 UID FETCH 12 (UID BODY.PEEK[])\n"
              + fetched(2, 11) + "S: A7 OK\nS: * 1 EXPUNGE\nS: A8 OK\n"
              + "C: A10 UID MOVE 11 \"Rubbish\"\n"
              + fetched(2, 12) + "S: A9 OK\nS: * 1 EXPUNGE\nS: A10 OK\n"
              + "C: A11 UID MOVE 12 \"Rubbish\"\nS: * 1 EXPUNGE\nS: A11 OK\n" + Logout(12));
    h.session.SweepTo = TSweepTarget::Junk;
    // A batch of one message means each message has its own fetch, Commit and MOVE.
    h.session.BatchSize = 1;
    // With two fetches ahead, A6 and A7 go out before any answer. A8's MOVE and A9's fetch follow
    // the answer to A6. Sequence numbers shift: UID 12 is reported as message 2 once UID 10 has
    // been expunged.
    h.session.FetchesAhead = 2;
    h.session.Connect();
    h.Fill();
    RecordingKeeper keeper;
    QList<TMailbox::TSweepStep> steps{{1, false, 100}, {2, false, 100}, {3, false, 100}};
    // The removal callback writes into the keeper's event list, so a single list shows how commits
    // and removals are ordered.
    QVERIFY(h.session.SweepMessages(steps, &keeper, {}, [&](int n) { keeper.events << "removed " + QByteArray::number(n); }));
    // The answers to the moves are taken as they come, each after its batch's Commit.
    QCOMPARE(keeper.events, (QList<QByteArray>{"finish 1", "commit", "finish 2", "commit", "finish 3", "commit",
                                               "removed 1", "removed 2", "removed 3"}));
    QCOMPARE(keeper.kept.value(3), message(12));
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::keeperFailureRemovesNothing()
{
    Harness h(Prelude("UIDPLUS") + kFill + Row(1, 10) + Row(2, 11) + "S: A3 OK done\n"
              + "C: A4 NOOP\nS: A4 OK\nC: A5 UID FETCH 10:11 (UID BODY.PEEK[])\n"
              + FakeImapServer::Literal("* 1 FETCH (UID 10 BODY[]", "Subject: a\r\n\r\n", ")")
              + FakeImapServer::Literal("* 2 FETCH (UID 11 BODY[]", "Subject: b\r\n\r\n", ")") + "S: A5 OK\n"
              + Logout(6));
    struct FullDisk : RecordingKeeper {
        // Append throws for the first message, so no message reaches Finish or Commit.
        void Append(QByteArrayView) override { throw Exception("No space left on the device"); }
    } keeper;
    h.session.Connect();
    h.Fill();
    const QByteArray failure = FailureOf([&] { h.Sweep({1, 2}, &keeper); });
    // The keeper's exception reaches the caller with its text unchanged.
    QCOMPARE(failure, QByteArray("No space left on the device"));
    QVERIFY(h.removed.isEmpty());
    QVERIFY(!keeper.events.contains("commit"));
    h.session.Disconnect(); // in step: LOGOUT is answered
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::viewStreamsMessage()
{
    // The last line has no CRLF, and ".dot" starts with a dot; the body must keep both exactly as
    // they are, with no dot-stuffing.
    const QByteArray message = "Subject: Hello\r\nFrom: a@example.test\r\n\r\nfirst\r\n.dot\r\nlast";
    Harness h(Prelude("") + kFill + Row(1, 10) + Row(2, 11) + "S: A3 OK done\n"
              + "C: A4 UID FETCH 11 (UID BODY.PEEK[])\n"
              + FakeImapServer::Literal("* 2 FETCH (UID 11 BODY[]", message, " FLAGS ())")
              + "S: A4 OK done\n" + Logout(5));
    h.session.Connect();
    h.Fill();
    h.session.RetrieveMessage(2);
    QCOMPARE(h.session.MailMessage().Subject, QByteArray(" Hello"));
    // The body is split at CRLFs and starts after the empty line that ends the header; the FLAGS
    // item that follows the literal in the same response is accepted too.
    QCOMPARE(h.session.MailMessage().Body, (QList<QByteArray>{"first", ".dot", "last"}));
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

void TestImapSession::appendMessage_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QString>("exchange");
    // The folder name is sent in modified UTF-7. Of the two flags passed, only \Seen is sent. The
    // message "Subject: Hi\r\n\r\n" is 11 + 2 + 2 = 15 bytes, hence {15}.
    const QByteArray command = "C: A3 APPEND \"Entw&APw-rfe\" (\\Seen) \"05-Mar-2026 09:07:08 +0130\" ";
    QTest::newRow("synchronizing literal")
        << QByteArray() << QString::fromLatin1(command + "{15}\nS: + Ready\nC: Subject: Hi\nC: \nC: \n");
    QTest::newRow("LITERAL+") << QByteArray("LITERAL+")
                              << QString::fromLatin1(command + "{15+}\nC: Subject: Hi\nC: \nC: \n");
}

void TestImapSession::appendMessage()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(QString, exchange);
    Harness h(Prelude(capabilities) + exchange + "S: A3 OK [APPENDUID 77 31] done\n" + Logout(4));
    h.session.Connect();
    // 90 * 60 seconds is an offset of 5400 seconds, written as "+0130" in the date string of the
    // APPEND command.
    const QDateTime date(QDate(2026, 3, 5), QTime(9, 7, 8), Qt::OffsetFromUTC, 90 * 60);
    const quint32 uid = h.session.AppendMessage(QString::fromUtf8("Entw\xc3\xbcrfe"), "Subject: Hi\r\n\r\n",
                                                {"\\Seen", "\\Recent"}, date);
    // The UID is taken from the APPENDUID code, whose second number (31) follows the UIDVALIDITY
    // 77.
    QCOMPARE(uid, 31u);
    h.session.Disconnect();
    QVERIFY2(h.server.Verify().isEmpty(), qPrintable(h.server.Verify()));
}

QTEST_GUILESS_MAIN(TestImapSession)
#include "tst_imapsession.moc"
