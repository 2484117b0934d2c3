/*
 * Tests a POP3 client session, mostly against scripted fake servers that fail the run through
 * Verify() when the exchange strays from the script. Three data-driven tests check the parsing
 * helpers: NthField, the two reply judges and header field lookup. The rest drive a session
 * through log-in, summary retrieval by TOP and LIST, deletes, resets, keep-alives, pipelining,
 * size limits, cancelling and disconnects. Harness ties a session to a FakePop3Server and records
 * each callback's name in order, so a test can compare whole event lists. WaitingServer is a
 * raw-socket server on its own thread that stops reading commands while its replies sit unread,
 * which lets the deep-pipeline test check that sending and reading interleave.
 */
#include "tests/support/failure.h"
#include "tests/support/fakepop3server.h"
#include "transport/pop3reply.h"
#include "pop3/pop3session.h"

#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// Shared log-in prefix of many scripts. It matches the Harness credentials "joe"/"pw", so a script
// can append "C: STAT" and go on from there. The PASS-refused row swaps its last reply line for a
// refusal.
const char kLogin[] = "S: +OK POP3 ready\n"
                      "C: USER joe\n"
                      "S: +OK\n"
                      "C: PASS pw\n"
                      "S: +OK logged in\n";

// A session aimed at the fake server that records its events in order.
struct Harness {
    // Destroyed last, after the session and the events list, because members are destroyed in
    // reverse order of declaration.
    FakePop3Server server;
    TPop3Session session;
    // Names pushed by the handlers in the order the callbacks ran. Tests compare whole lists, so
    // order and repeats matter, as in rows that expect two "disconnect" entries.
    QStringList events;

    // The script is loaded first because the port the session is aimed at is read from the loaded
    // server. Every handler captures this, so the lists stay tied to this Harness object.
    explicit Harness(const QString& script)
    {
        server.Load(script);
        session.Host = "127.0.0.1";
        session.Port = server.Port();
        session.TimeOut = 5000;
        session.UserID = "joe";
        session.Password = "pw";
        session.OnConnect = [this] { events << "connect"; };
        session.OnDisconnect = [this] { events << "disconnect"; };
        session.OnConnectionFailed = [this] { events << "connection failed"; };
        session.OnRetrieveStart = [this] { events << "retrieve start"; };
        session.OnRetrieveEnd = [this] { events << "retrieve end"; };
        session.OnSuccess = [this] { events << "success"; };
        session.OnFailure = [this] { events << "failure"; };
        session.OnReset = [this] { events << "reset"; };
    }
    ~Harness()
    {
        // Handlers refer to members that die before the session's connection.
        session.OnDisconnect = nullptr;
    }
    // Clears the events after log-in, so tests see only the events of the steps that follow and
    // the "connect" entry is dropped.
    void Connect()
    {
        session.Connect();
        events.clear();
    }
};

// A POP3 server with PIPELINING, on a thread of its own with blocking sockets and
// small buffers: it reads its next command only once its last reply is written whole,
// so while the client does not read, it reads no more. TOP n 0 gives a header block of
// about headerBytes. Every wait ends within 10 s.
class WaitingServer {
public:
    // The template keeps a %1 that Serve fills with the message number. Filler lines are 88 bytes
    // ("X-Filler: ", 76 x's, CR LF). For headerBytes 8192: 21 + 92·88 = 8117 is still short, one
    // more line gives 8205, and the blank line makes 8207.
    WaitingServer(int count, int headerBytes) : m_count(count)
    {
        m_header = "Subject: message %1\r\n";
        while (m_header.size() < headerBytes)
            m_header += "X-Filler: " + QByteArray(76, 'x') + "\r\n";
        m_header += "\r\n";
        // The address is zeroed, so port 0 lets the system pick a free loopback port, which
        // getsockname then reads back. The thread starts only after m_port is set.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Shutting down the listener makes a still-waiting accept return an error, so Serve returns
    // and join cannot hang when no client ever came.
    ~WaitingServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    quint16 Port() const { return m_port; }

private:
    // Serves exactly one client. A command is taken from the buffer only after the previous reply
    // has gone out in full, so a client that stops reading also stops the server reading.
    void Serve()
    {
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        // The small buffers keep the server from absorbing many commands or replies ahead of time.
        // The 10 s timeouts make a stalled recv or send return -1, which ends the loop.
        const int small = 4096;
        const timeval limit{10, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Loops over partial sends until every byte is out. MSG_NOSIGNAL keeps a closed peer from
        // raising SIGPIPE. Returns false on error or timeout, which closes the session.
        auto send = [peer](const QByteArray& bytes) {
            for (qsizetype sent = 0; sent < bytes.size();) {
                const ssize_t n = ::send(peer, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                sent += n;
            }
            return true;
        };
        // Bytes read but not yet parsed. One recv can bring several commands, and each is taken in
        // turn before the next read.
        QByteArray received;
        bool open = send("+OK ready\r\n");
        while (open) {
            const qsizetype end = received.indexOf('\n');
            if (end < 0) {
                char chunk[256];
                const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
                // 0 means the client closed and -1 means an error or the receive timeout; either
                // one ends the session.
                if (n <= 0)
                    break;
                received.append(chunk, n);
                continue;
            }
            // trimmed drops the CR and split works on single blanks. "TOP 12 0\r\n" gives ["TOP",
            // "12", "0"] with number "12". value(1) gives an empty array for a command with no
            // argument.
            const QList<QByteArray> words = received.left(end).trimmed().split(' ');
            received.remove(0, end + 1);
            const QByteArray number = words.value(1);
            // Advertising PIPELINING here is what makes the session pipeline; the test checks
            // Pipelining() before it relies on it.
            if (words[0] == "CAPA")
                open = send("+OK\r\nTOP\r\nPIPELINING\r\n.\r\n");
            else if (words[0] == "STAT")
                open = send("+OK " + QByteArray::number(m_count) + " 1000\r\n");
            else if (words[0] == "TOP")
                open = send("+OK\r\n" + QString::fromLatin1(m_header).arg(number.constData()).toLatin1() + ".\r\n");
            else if (words[0] == "LIST")
                open = send("+OK " + number + " " + QByteArray::number(m_header.size()) + "\r\n");
            else
                open = send("+OK\r\n") && words[0] != "QUIT"; // USER, PASS
        }
        ::close(peer);
    }

    // Message total reported by STAT.
    int m_count;
    // Header template with its %1 still in place; LIST reports this template's size, not that of
    // the block sent.
    QByteArray m_header;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace

// The slots fall into three groups: parsing helpers, connecting and logging in, and commands on a
// connected session.
class TestPop3Session : public QObject {
    Q_OBJECT
private slots:
    void nthField_data();
    void nthField();
    void judgesReplies_data();
    void judgesReplies();
    void fieldValue_data();
    void fieldValue();

    void connects_data();
    void connects();
    void asksForMissingCredentials_data();
    void asksForMissingCredentials();
    void refusesLineBreaksInCredentials();
    void loginRefusedWithACode_data();
    void loginRefusedWithACode();
    void greetingStallTimesOut();

    void retrievesSummary();
    void summaryCutOffKeepsNoEarlierLines();
    void summaryFailures_data();
    void summaryFailures();
    void deletes_data();
    void deletes();
    void busySessionIgnoresNestedRetrieval();
    void resets();
    void keepsAlive();
    void pipelinedSummaries_data();
    void pipelinedSummaries();
    void deepPipelineAgainstAServerThatWaits();
    void endlessLineAndHeaderEndAtTheLimit_data();
    void endlessLineAndHeaderEndAtTheLimit();
    void needsConnection();
    void disconnects_data();
    void disconnects();
    void newConnectionStartsWithEmptyBuffer();
    void destructionDropsIdleConnectionWithoutQuit();
    void dataAfterCancelDropsConnection();
};

// NthField counts from 1 and splits on each separator. The last field keeps the line end, two
// blanks in a row give an empty field, and a field past the end is empty.
void TestPop3Session::nthField_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("first") << QByteArray("+OK 2 320\r\n") << 1 << QByteArray("+OK");
    QTest::newRow("middle") << QByteArray("+OK 2 320\r\n") << 2 << QByteArray("2");
    QTest::newRow("last keeps terminator") << QByteArray("+OK 2 320\r\n") << 3 << QByteArray("320\r\n");
    QTest::newRow("only field") << QByteArray("+OK\r\n") << 1 << QByteArray("+OK\r\n");
    QTest::newRow("double blank") << QByteArray("+OK  5") << 2 << QByteArray("");
    QTest::newRow("after double blank") << QByteArray("+OK  5") << 3 << QByteArray("5");
    QTest::newRow("past the end") << QByteArray("+OK 1") << 3 << QByteArray("");
}

void TestPop3Session::nthField()
{
    QFETCH(QByteArray, text);
    QFETCH(int, n);
    QFETCH(QByteArray, field);
    QCOMPARE(pop3::NthField(text, ' ', n).toByteArray(), field);
}

// IsPositive accepts "+OK" anywhere in the first word ("x+OKy" passes, "-ERR +OK" does not) and is
// case-sensitive. IsExactlyPositive also needs "+OK" to be followed by a blank, CR or LF, so
// "+OKAY" and a tab after "+OK" fail.
void TestPop3Session::judgesReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("positive");
    QTest::addColumn<bool>("exactlyPositive");
    QTest::newRow("+OK text") << QByteArray("+OK message deleted\r\n") << true << true;
    QTest::newRow("bare +OK") << QByteArray("+OK\r\n") << true << true;
    QTest::newRow("bare +OK, bare LF") << QByteArray("+OK\n") << true << true;
    QTest::newRow("+OKAY") << QByteArray("+OKAY\r\n") << true << false;
    QTest::newRow("+OK and a tab") << QByteArray("+OK\tdeleted\r\n") << true << false;
    QTest::newRow("+OK inside first word") << QByteArray("x+OKy rest\r\n") << true << false;
    QTest::newRow("-ERR") << QByteArray("-ERR no such message\r\n") << false << false;
    QTest::newRow("+OK later") << QByteArray("-ERR +OK\r\n") << false << false;
    QTest::newRow("lower case") << QByteArray("+ok fine\r\n") << false << false;
}

void TestPop3Session::judgesReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, positive);
    QFETCH(bool, exactlyPositive);
    QCOMPARE(pop3::IsPositive(reply), positive);
    QCOMPARE(pop3::IsExactlyPositive(reply), exactlyPositive);
}

// FieldValue matches the name in any case and takes the first matching line. It returns everything
// after the colon, leading blank included. Continuation lines are joined without their line break
// but with their own leading blanks: " first part" and "  second part" give " first part  second
// part". A blank before the colon, a bare prefix or an empty value all give an empty array.
void TestPop3Session::fieldValue_data()
{
    const THeaderList header{"Received: from a", "\tby b", "X-Priority: 3 (Normal)", "subject: lower",
                             "Date : Mon, 1 Dec 2026", "X-Mailer:bare", "Folded: first part", "  second part",
                             "no colon here", "X-Priority: 1", "Empty:", ""};
    QTest::addColumn<THeaderList>("header");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("blank kept") << header << QByteArray("X-Priority") << QByteArray(" 3 (Normal)");
    QTest::newRow("first of two") << header << QByteArray("x-priority") << QByteArray(" 3 (Normal)");
    QTest::newRow("any case") << header << QByteArray("Subject") << QByteArray(" lower");
    QTest::newRow("no blank after colon") << header << QByteArray("X-Mailer") << QByteArray("bare");
    QTest::newRow("blank before colon") << header << QByteArray("Date") << QByteArray();
    QTest::newRow("folded with a tab") << header << QByteArray("Received") << QByteArray(" from a\tby b");
    QTest::newRow("folded: unfolded") << header << QByteArray("Folded") << QByteArray(" first part  second part");
    QTest::newRow("absent") << header << QByteArray("X-MSMail-Priority") << QByteArray();
    QTest::newRow("empty value") << header << QByteArray("Empty") << QByteArray();
    QTest::newRow("prefix is no match") << header << QByteArray("X-Prio") << QByteArray();
}

void TestPop3Session::fieldValue()
{
    QFETCH(THeaderList, header);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QCOMPARE(header.FieldValue(name), value);
}

// count is MessageCount afterwards. connects() first sets it to 5 through an earlier connection,
// so rows that fail and expect 5 show that a failed Connect keeps the old count.
void TestPop3Session::connects_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("authHandler"); // -1 none, 0 refuses, 1 supplies "joe"/"good"
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("count");

    QTest::newRow("log-in and count") << QString(kLogin) + "C: STAT\nS: +OK 2 3200" << -1 << QByteArray()
                                      << QStringList{"connect"} << 2;
    // A STAT reply whose count is the last field, still carrying its CR LF, yields a count of 0,
    // as nthField's "last keeps terminator" row would predict.
    QTest::newRow("count keeps CR LF: 0") << QString(kLogin) + "C: STAT\nR: +OK 2\\r\\n" << -1 << QByteArray()
                                          << QStringList{"connect"} << 0;
    QTest::newRow("bare +OK greeting") << QString("R: +OK\\r\\n\nC: USER joe\nS: +OK\nC: PASS pw\nS: +OK\nC: STAT\nS: +OK 7 1")
                                       << -1 << QByteArray() << QStringList{"connect"} << 7;
    // A refused greeting is reported with the raw reply as the error, and the script still expects
    // a QUIT after it.
    QTest::newRow("greeting refused")
        << "S: -ERR busy, try later\nC: QUIT\nS: +OK bye" << -1 << QByteArray("-ERR busy, try later\r\n")
        << QStringList{"disconnect"} << 5;
    // The handler sets the password to "good" and claims the failure, so log-in starts over from
    // USER with the new password.
    QTest::newRow("USER refused, handler helps")
        << "S: +OK\nC: USER joe\nS: -ERR who?\nC: USER joe\nS: +OK\nC: PASS good\nS: +OK\nC: STAT\nS: +OK 1 10"
        << 1 << QByteArray() << QStringList{"auth failed", "connect"} << 1;
    QTest::newRow("PASS refused, handler helps")
        << QString(kLogin).replace("S: +OK logged in", "S: -ERR bad password")
               + "C: USER joe\nS: +OK\nC: PASS good\nS: +OK\nC: STAT\nS: +OK 0 0"
        << 1 << QByteArray() << QStringList{"auth failed", "connect"} << 0;
    // The handler is asked only once. The second refusal ends in the error and QUIT with no second
    // "auth failed" event.
    QTest::newRow("refused twice")
        << "S: +OK\nC: USER joe\nS: +OK\nC: PASS pw\nS: -ERR no\nC: USER joe\nS: -ERR no\nC: QUIT\nS: +OK"
        << 1 << QByteArray("Authentication failed\n\nThe server said: -ERR no") << QStringList{"auth failed", "disconnect"} << 5;
    QTest::newRow("refused, no handler")
        << "S: +OK\nC: USER joe\nS: -ERR no\nC: QUIT\nS: +OK" << -1 << QByteArray("Authentication failed\n\nThe server said: -ERR no")
        << QStringList{"disconnect"} << 5;
    QTest::newRow("refused, handler declines")
        << "S: +OK\nC: USER joe\nS: -ERR no\nC: QUIT\nS: +OK" << 0 << QByteArray("Authentication failed\n\nThe server said: -ERR no")
        << QStringList{"auth failed", "disconnect"} << 5;
    QTest::newRow("STAT refused: closed, then connect event, then error")
        << QString(kLogin) + "C: STAT\nS: -ERR mailbox locked\nC: QUIT\nS: +OK" << -1
        << QByteArray("-ERR mailbox locked\r\n") << QStringList{"disconnect", "connect"} << 5;
    // The close shows up as two "disconnect" events before the "connect" event.
    QTest::newRow("server closes after log-in")
        << QString(kLogin) + "C: STAT\nX" << -1 << QByteArray("Connection closed by server")
        << QStringList{"disconnect", "disconnect", "connect"} << 5;
}

void TestPop3Session::connects()
{
    QFETCH(QString, script);
    QFETCH(int, authHandler);
    QFETCH(QByteArray, error);
    QFETCH(QStringList, events);
    QFETCH(int, count);

    Harness h(script);
    if (authHandler >= 0) {
        h.session.OnAuthenticationFailed = [&](bool& handled) {
            h.events << "auth failed";
            // QVERIFY inside the lambda returns only from the lambda, yet it still marks the test
            // failed.
            QVERIFY(h.session.Connected()); // asked while the connection is still open
            h.session.Password = "good";
            handled = authHandler == 1;
        };
    }
    {
        FakePop3Server earlier;
        earlier.Load(QString(kLogin) + "C: STAT\nS: +OK 5 500\nC: QUIT\nS: +OK");
        h.session.Port = earlier.Port();
        h.session.Connect();
        h.session.Disconnect();
        QCOMPARE(h.session.MessageCount(), 5);
        h.session.Port = h.server.Port();
        h.session.Password = "pw";
        h.events.clear();
    }

    // Rows with an error expect Connect to throw an Exception whose text FailureOf returns for the
    // comparison.
    if (error.isEmpty())
        h.session.Connect();
    else
        QCOMPARE(FailureOf<Exception>([&] { h.session.Connect(); }), error);
    QCOMPARE(h.events, events);
    QCOMPARE(h.session.MessageCount(), count);
    QVERIFY(!h.session.SessionBusy());
    // Polls for up to 2 s, because the server may still be handling the last commands, such as
    // QUIT, after Connect has returned.
    QTRY_COMPARE_WITH_TIMEOUT(h.server.Verify(), QString(), 2000);
}

void TestPop3Session::asksForMissingCredentials_data()
{
    // With UserID cleared, the session asks OnAuthenticationNeeded before it connects. Declining,
    // or having no handler, fails with no connection made. Handler 2 claims the case but leaves
    // the user empty, and the script then expects "USER " with nothing after it.
    QTest::addColumn<int>("handler"); // -1 none, 0 declines, 1 fills in, 2 claims but leaves empty
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("ok");
    QTest::newRow("no handler") << -1 << QString() << false;
    QTest::newRow("declines") << 0 << QString() << false;
    QTest::newRow("fills in") << 1 << QString(kLogin) + "C: STAT\nS: +OK 0 0" << true;
    QTest::newRow("claims, user stays empty")
        << 2 << "S: +OK\nC: USER \nS: +OK\nC: PASS pw\nS: +OK\nC: STAT\nS: +OK 0 0" << true;
}

void TestPop3Session::asksForMissingCredentials()
{
    QFETCH(int, handler);
    QFETCH(QString, script);
    QFETCH(bool, ok);
    Harness h(script);
    h.session.UserID.clear();
    int asked = 0;
    if (handler >= 0) {
        h.session.OnAuthenticationNeeded = [&](bool& handled) {
            ++asked;
            if (handler == 1)
                h.session.UserID = "joe";
            handled = handler != 0;
        };
    }
    if (ok) {
        h.session.Connect();
        QVERIFY(h.session.Connected());
    } else {
        QCOMPARE(FailureOf<Exception>([&] { h.session.Connect(); }), QByteArray("Authentication failed"));
        // Gives any connection attempt time to reach the server before connections are counted.
        QTest::qWait(20);
        QCOMPARE(h.server.Connections(), 0); // nothing sent, no connection made
    }
    QCOMPARE(asked, handler >= 0 ? 1 : 0);
    QCOMPARE(h.server.Verify(), QString());
}

void TestPop3Session::refusesLineBreaksInCredentials()
{
    // The empty script means the server expects no traffic at all.
    Harness h("");
    h.session.Password = "pw\r\nDELE 1";
    QVERIFY(FailureOf<Exception>([&] { h.session.Connect(); }).contains("line break"));
    QTest::qWait(20);
    QCOMPARE(h.server.Connections(), 0);

    // A handler that brings such a value in mid-log-in is refused before it is sent.
    Harness later("S: +OK\nC: USER joe\nS: -ERR no\nC: QUIT\nS: +OK");
    // The script ends in QUIT, so the refused value is never sent, yet the session still quits in
    // step with the server.
    later.session.OnAuthenticationFailed = [&](bool& handled) {
        later.session.UserID = "joe\nDELE 1";
        handled = true;
    };
    QVERIFY(FailureOf<Exception>([&] { later.session.Connect(); }).contains("line break"));
    QTRY_COMPARE_WITH_TIMEOUT(later.server.Verify(), QString(), 2000);
}

void TestPop3Session::greetingStallTimesOut()
{
    // The scripted wait of 5 s is far beyond the 200 ms timeout, so the error comes from the
    // timeout and not from the late greeting.
    Harness h("W: 5000\nS: +OK late");
    h.session.TimeOut = 200;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(FailureOf<ESockError>([&] { h.session.Connect(); }), QByteArray("Read timed out"));
    QVERIFY(clock.elapsed() < 3000); // no second wait for a QUIT reply
    QVERIFY(!h.session.Connected());
    QVERIFY(!h.events.contains("connect"));
}

void TestPop3Session::retrievesSummary()
{
    // The first TOP mixes field cases, a bare-LF line, a dot-stuffed line and a second Subject
    // field. The second LIST reply pads its size with a blank and a tab.
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 2 300\n"
                                "C: TOP 1 0\n"
                                "S: +OK top follows\n"
                                "S: Subject: first\n"
                                "S: From: \"Ann\" <ann@example.org>\n"
                                "S: subject: lower case\n"
                                "S: Message-ID: <id-1@example.org>\n"
                                "S: Subject: Hello\n"
                                "R: X-Bare: lf\\n\n"
                                "S: ..dot stuffed\n"
                                "S: \n"
                                "S: .\n"
                                "C: LIST 1\n"
                                "S: +OK 1 1234\n"
                                "C: TOP 2 0\n"
                                "S: +OK\n"
                                "S: Subject:\n"
                                "S: From:x\n"
                                "S: \n"
                                "S: .\n"
                                "C: LIST 2\n"
                                "R: +OK 2 \\t77 \\r\\n");
    h.Connect();
    h.session.RetrieveSummary(1);
    // A reference: it shows the second retrieval below through the same Summary object.
    const TSummary& s = h.session.Summary();
    QCOMPARE(s.Subject, QByteArray(" first")); // the first Subject field, whatever its case
    QCOMPARE(s.From, QByteArray(" \"Ann\" <ann@example.org>"));
    // MessageId comes without the leading blank that Subject and From keep.
    QCOMPARE(s.MessageId, QByteArray("<id-1@example.org>"));
    QCOMPARE(s.Bytes, 1234);
    QCOMPARE(s.Header.FieldValue("Subject"), QByteArray(" first"));
    // Nine lines: the five fields, the bare-LF line, "..dot stuffed" kept as sent, the blank line
    // and the closing ".".
    QCOMPARE(s.Header.size(), 9);
    QCOMPARE(s.Header.at(5), QByteArray("X-Bare: lf"));
    QCOMPARE(s.Header.at(6), QByteArray("..dot stuffed"));
    QCOMPARE(s.Header.at(7), QByteArray());
    QCOMPARE(s.Header.at(8), QByteArray("."));
    for (const QByteArray& line : s.Header)
        QVERIFY(!line.contains('\r') && !line.contains('\n'));
    QCOMPARE(h.events, (QStringList{"retrieve start", "retrieve end"}));

    // The next summary is read into the same lines: a copy a caller kept stays as it was.
    const THeaderList kept = s.Header;
    const QByteArray keptLine = s.Header.at(5);
    h.session.RetrieveSummary(2);
    QCOMPARE(kept.size(), 9);
    QCOMPARE(kept.at(0), QByteArray("Subject: first"));
    QCOMPARE(kept.at(5), QByteArray("X-Bare: lf"));
    QCOMPARE(keptLine, QByteArray("X-Bare: lf"));
    QCOMPARE(s.Subject, QByteArray());
    QCOMPARE(s.From, QByteArray("x"));
    QCOMPARE(s.MessageId, QByteArray());
    // "+OK 2 \t77 \r\n" still yields 77, so blanks and tabs around the size are accepted.
    QCOMPARE(s.Bytes, 77);
    QCOMPARE(s.Header, (THeaderList{"Subject:", "From:x", "", "."}));
    QVERIFY(!h.session.SessionBusy());
    QCOMPARE(h.server.Verify(), QString());
}

// A header block cut off by the server: the summary holds the lines that came, none of
// the longer block before it.
void TestPop3Session::summaryCutOffKeepsNoEarlierLines()
{
    // The first block has six lines (four fields, the blank line, "."). The second is cut off
    // after one line, so a leftover of the longer block would show up as extra lines.
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 2 300\n"
                                "C: TOP 1 0\nS: +OK\nS: Subject: one\nS: From: a\nS: To: b\nS: Date: c\nS: \nS: .\n"
                                "C: LIST 1\nS: +OK 1 100\n"
                                "C: TOP 2 0\nS: +OK\nS: Subject: two\nX\n");
    h.Connect();
    h.session.RetrieveSummary(1);
    QCOMPARE(h.session.Summary().Header.size(), 6);
    QVERIFY(!FailureOf<Exception>([&] { h.session.RetrieveSummary(2); }).isEmpty());
    QCOMPARE(h.session.Summary().Header, THeaderList{"Subject: two"});
}

// A refused LIST fails as if its size field were empty, which is what the "'' is not a valid
// integer value" message shows.
void TestPop3Session::summaryFailures_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("TOP refused") << "C: TOP 1 0\nS: -ERR no such message" << QByteArray("-ERR no such message\r\n");
    QTest::newRow("LIST without size") << "C: TOP 1 0\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 abc"
                                       << QByteArray("'abc' is not a valid integer value");
    QTest::newRow("LIST refused") << "C: TOP 1 0\nS: +OK\nS: \nS: .\nC: LIST 1\nS: -ERR gone"
                                  << QByteArray("'' is not a valid integer value");
    QTest::newRow("server closes mid-TOP") << "C: TOP 1 0\nS: +OK\nS: Subject: half\nR: From: cut\nX"
                                           << QByteArray("Connection closed by server");
}

// On every failure the busy flag must be cleared, and "retrieve end" must not be reported.
void TestPop3Session::summaryFailures()
{
    QFETCH(QString, exchange);
    QFETCH(QByteArray, error);
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 1 10\n" + exchange);
    h.Connect();
    try {
        h.session.RetrieveSummary(1);
        QFAIL("no exception");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), error);
    }
    QVERIFY(!h.session.SessionBusy());
    QVERIFY(!h.events.contains("retrieve end"));
    QCOMPARE(h.server.Verify(), QString());
}

// DELE uses the strict judge: "+OKAY" and "+ok" are refused, even though IsPositive would accept
// "+OKAY".
void TestPop3Session::deletes_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("+OK with text") << "S: +OK message 1 deleted" << true;
    QTest::newRow("bare +OK") << "S: +OK" << true;
    QTest::newRow("+OKAY") << "S: +OKAY" << false;
    QTest::newRow("lower case") << "S: +ok deleted" << false;
    QTest::newRow("-ERR") << "S: -ERR message 1 already deleted" << false;
}

void TestPop3Session::deletes()
{
    QFETCH(QString, reply);
    QFETCH(bool, accepted);
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 1 10\nC: DELE 1\n" + reply);
    h.Connect();
    if (accepted) {
        h.session.DeleteMessage(1);
        QCOMPARE(h.events, QStringList{"success"});
    } else {
        // mid(3) drops the "S: " prefix, so "S: -ERR message 1 already deleted" is expected as
        // "-ERR message 1 already deleted\r\n".
        QCOMPARE(FailureOf<Exception>([&] { h.session.DeleteMessage(1); }), reply.mid(3).toLatin1() + "\r\n");
        QCOMPARE(h.events, QStringList{"failure"});
    }
    QVERIFY(!h.session.SessionBusy());
    QCOMPARE(h.server.Verify(), QString());
}

void TestPop3Session::busySessionIgnoresNestedRetrieval()
{
    // The DELE reply is held back 300 ms, so the 50 ms timer fires while the session is still
    // waiting on that reply.
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 2 10\n"
                                "C: TOP 2 0\nS: +OK\nS: Subject: kept\nS: \nS: .\nC: LIST 2\nS: +OK 2 5\n"
                                "C: DELE 1\nW: 300\nS: +OK deleted\n");
    h.Connect();
    h.session.RetrieveSummary(2);
    bool nestedRan = false;
    // Commands issued while the session is busy return quietly: nothing is thrown, the Summary
    // still holds message 2, and the server receives no further command.
    QTimer::singleShot(50, &h.session, [&] {
        QVERIFY(h.session.SessionBusy());
        h.session.RetrieveSummary(1); // a user command arriving during the wait
        h.session.DeleteMessage(1);
        nestedRan = true;
    });
    h.session.DeleteMessage(1);
    QVERIFY(nestedRan);
    QCOMPARE(h.session.Summary().Subject, QByteArray(" kept"));
    QCOMPARE(h.events, (QStringList{"retrieve start", "retrieve end", "success"}));
    QCOMPARE(h.server.Verify(), QString()); // nothing more was sent
}

void TestPop3Session::resets()
{
    // RSET's -ERR still raises "reset" without an error. Transaction then returns the raw reply
    // with its CR LF.
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 1 10\nC: RSET\nS: -ERR odd but ignored\nC: NOOP\nS: +OK");
    h.Connect();
    h.session.Reset();
    QCOMPARE(h.events, QStringList{"reset"});
    QCOMPARE(h.session.Transaction("NOOP"), QByteArray("+OK\r\n"));
    QCOMPARE(h.server.Verify(), QString());
}

// The first NOOP succeeds and the second turns the server's -ERR into an Exception carrying that
// reply.
void TestPop3Session::keepsAlive()
{
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 1 10\nC: NOOP\nS: +OK\nC: NOOP\nS: -ERR idle too long");
    h.Connect();
    h.session.Noop();
    QCOMPARE(FailureOf<Exception>([&] { h.session.Noop(); }), QByteArray("-ERR idle too long\r\n"));
    QVERIFY(!h.session.SessionBusy());
    QCOMPARE(h.server.Verify(), QString());
}

void TestPop3Session::loginRefusedWithACode_data()
{
    // A LOGIN-DELAY refusal makes the session ask CAPA for the delay in seconds, and -1 stands for
    // unknown. The code is matched in any case, since "[login-delay]" comes back as "LOGIN-DELAY".
    // When CAPA is refused or the server closes, the message falls back to other text. A SYS/TEMP
    // refusal of USER counts too.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("code"); // empty: a credential refusal, the handler is asked
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("says");
    const QString pass = "S: +OK\nC: USER joe\nS: +OK\nC: PASS pw\n";
    QTest::newRow("LOGIN-DELAY, CAPA gives 60")
        << pass + "S: -ERR [LOGIN-DELAY] Logins must be at least 1 minute apart\nC: CAPA\nS: +OK\nS: TOP\n"
                  "S: LOGIN-DELAY 60\nS: .\nC: QUIT\nS: +OK"
        << QByteArray("LOGIN-DELAY") << 60 << "60 seconds";
    QTest::newRow("LOGIN-DELAY, no CAPA") << pass + "S: -ERR [login-delay] wait\nC: CAPA\nS: -ERR what\nC: QUIT\nS: +OK"
                                          << QByteArray("LOGIN-DELAY") << -1 << "Wait a little";
    QTest::newRow("LOGIN-DELAY, server closes") << pass + "S: -ERR [LOGIN-DELAY] wait\nC: CAPA\nX"
                                                << QByteArray("LOGIN-DELAY") << -1 << "[LOGIN-DELAY] wait";
    QTest::newRow("IN-USE") << pass + "S: -ERR [IN-USE] Mailbox locked\nC: QUIT\nS: +OK" << QByteArray("IN-USE")
                            << -1 << "in use";
    QTest::newRow("SYS/TEMP on USER") << "S: +OK\nC: USER joe\nS: -ERR [SYS/TEMP] try later\nC: QUIT\nS: +OK"
                                      << QByteArray("SYS/TEMP") << -1 << "temporary";
    QTest::newRow("SYS/PERM") << pass + "S: -ERR [SYS/PERM] account disabled\nC: QUIT\nS: +OK"
                              << QByteArray("SYS/PERM") << -1 << "account disabled";
    QTest::newRow("AUTH asks for credentials") << pass + "S: -ERR [AUTH] bad password\nC: QUIT\nS: +OK" << QByteArray()
                                               << -1 << "Authentication failed\n\nThe server said: -ERR [AUTH] bad password";
    QTest::newRow("an unknown code asks too") << pass + "S: -ERR [XYZ] no\nC: QUIT\nS: +OK" << QByteArray() << -1
                                              << "Authentication failed\n\nThe server said: -ERR [XYZ] no";
}

// A refusal with a response code other than [AUTH] is not about the password: the
// handler is not asked, and the failure says what the server meant.
void TestPop3Session::loginRefusedWithACode()
{
    // Refusals with a code must land in the first catch without asking the handler. Credential
    // refusals land in the second and must have asked it exactly once.
    QFETCH(QString, script);
    QFETCH(QByteArray, code);
    QFETCH(int, delay);
    QFETCH(QString, says);
    Harness h(script);
    int asked = 0;
    h.session.OnAuthenticationFailed = [&](bool&) { ++asked; };
    try {
        h.session.Connect();
        QFAIL("connected");
    } catch (const ELoginRefused& e) {
        QCOMPARE(e.Code, code);
        QCOMPARE(e.DelaySeconds, delay);
        // QVERIFY2 prints the full message when the expected wording is missing.
        QVERIFY2(QString::fromLatin1(e.Message()).contains(says), e.Message().constData());
        QCOMPARE(asked, 0);
    } catch (const Exception& e) {
        QVERIFY(code.isEmpty());
        QCOMPARE(e.Message(), says.toLatin1());
        QCOMPARE(asked, 1);
    }
    QVERIFY(!h.session.Connected());
    QTRY_COMPARE_WITH_TIMEOUT(h.server.Verify(), QString(), 2000);
}

void TestPop3Session::pipelinedSummaries_data()
{
    // In the "replies" scripts, the first window's commands are already in place.
    QTest::addColumn<QString>("replies"); // after the window's first commands
    QTest::addColumn<int>("stopAt");      // before(n) throws for this n (0: never)
    QTest::addColumn<QStringList>("got");
    QTest::addColumn<QByteArray>("error");
    // One TOP reply followed by its LIST reply, with size n·1000; top(3, "c") ends in "+OK 3
    // 3000".
    auto top = [](int n, const char* subject) {
        return QString("S: +OK\nS: Subject: %1\nS: \nS: .\nS: +OK %2 %3\n").arg(subject).arg(n).arg(n * 1000);
    };
    // Window 2: pairs 1 and 2 go out together, pair 3 once reply 1 is read.
    const QString first = "C: TOP 1 0\nC: LIST 1\nC: TOP 2 0\nC: LIST 2\n";
    const QString third = "C: TOP 3 0\nC: LIST 3\n";
    QTest::newRow("all three") << first + top(1, "a") + third + top(2, "b") + top(3, "c") + "C: QUIT\nS: +OK\n" << 0
                               << QStringList{" a", " b", " c"} << QByteArray();
    // The refused TOP 2 and its LIST are both read, as are pair 3's replies, so QUIT's reply
    // follows in order. Only " a" is reported.
    QTest::newRow("TOP 2 refused: its LIST and pair 3 read, then QUIT in step")
        << first + top(1, "a") + third + "S: -ERR no such message\nS: -ERR no such message\n" + top(3, "c")
               + "C: QUIT\nS: +OK\n"
        << 0 << QStringList{" a"} << QByteArray("-ERR no such message\r\n");
    // The throw comes before pair 3 is sent, but pair 2 was already in flight, so its replies are
    // read and dropped before QUIT.
    QTest::newRow("stopped before 2: the replies in flight read, then QUIT")
        << first + top(1, "a") + top(2, "b") + "C: QUIT\nS: +OK\n" << 2 << QStringList{" a"} << QByteArray("stopped");
    QTest::newRow("server closes in the window") << first + top(1, "a") + third + "S: +OK\nS: Subject: b\nX\n" << 0
                                                 << QStringList{" a"} << QByteArray("Connection closed by server");
}

// With PIPELINING the TOP/LIST pairs of a window go out before their replies are
// read; every way out leaves the stream in step (QUIT reads its own reply).
void TestPop3Session::pipelinedSummaries()
{
    QFETCH(QString, replies);
    QFETCH(int, stopAt);
    QFETCH(QStringList, got);
    QFETCH(QByteArray, error);
    Harness h("S: +OK\nC: CAPA\nS: +OK\nS: TOP\nS: PIPELINING\nS: .\nC: USER joe\nS: +OK\nC: PASS pw\nS: +OK\n"
              "C: STAT\nS: +OK 3 3000\n"
              + replies);
    // The CAPA reply in the script lists PIPELINING, and the check below requires the session to
    // have taken it up.
    h.Connect();
    QVERIFY(h.session.Pipelining());
    h.session.SummaryWindow = 2;
    QStringList subjects;
    QByteArray failure;
    try {
        // The first callback runs before message n and can stop the run by throwing. The second
        // runs once message n's summary and size are ready.
        h.session.RetrieveSummaries(
            3,
            [&](int n) {
                if (n == stopAt)
                    throw Exception("stopped");
            },
            [&](int n) {
                QCOMPARE(h.session.Summary().Bytes, n * 1000);
                subjects << QString::fromLatin1(h.session.Summary().Subject);
            });
    } catch (const Exception& e) {
        failure = e.Message();
    }
    QCOMPARE(subjects, got);
    QCOMPARE(failure, error);
    QVERIFY(!h.session.SessionBusy());
    // A session still connected must be in step with the server: QUIT's reply is the next thing
    // read.
    if (h.session.Connected())
        h.session.Disconnect(); // QUIT gets its own reply: nothing was left in the stream
    QTRY_COMPARE_WITH_TIMEOUT(h.server.Verify(), QString(), 2000);
}

// The fill sends the commands of thousands of messages ahead to a server that takes
// no more of them while its replies are unread: the commands go out as the replies are
// read, nothing stalls, and no more than a bounded part of the 24 MB is held at once.
void TestPop3Session::deepPipelineAgainstAServerThatWaits()
{
    const int count = 3000;
    // About 8 KB of header for each of 3000 messages, roughly 24 MB in replies.
    WaitingServer server(count, 8 << 10);
    TPop3Session session;
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.TimeOut = 5000;
    session.UserID = "joe";
    session.Password = "pw";
    session.Connect();
    // The client's buffers as small as a slow line keeps them (on loopback the system
    // lets them grow to megabytes).
    const int small = 16 << 10;
    // The session's sockets are its QTcpSocket children; only connected ones get the smaller
    // buffers.
    for (QTcpSocket* socket : session.findChildren<QTcpSocket*>()) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            continue;
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    QVERIFY(session.Pipelining());
    // The test relies on the session's default window already covering all 3000 messages.
    QVERIFY(session.SummaryWindow >= count); // every command queued at once
    int filled = 0;
    qsizetype held = 0;
    try {
        session.RetrieveSummaries(count, {}, [&](int n) {
            QCOMPARE(session.Summary().Subject, " message " + QByteArray::number(n));
            // The peak receive buffer across all callbacks must stay under 2 MiB (2 << 20 =
            // 2,097,152 bytes).
            held = std::max(held, session.ReceiveBufferSize());
            ++filled;
        });
    } catch (const std::exception& error) {
        // Reports how many summaries arrived before the failure, which shows where the exchange
        // stalled.
        QFAIL(QByteArray("after " + QByteArray::number(filled) + " summaries: " + error.what()).constData());
    }
    QCOMPARE(filled, count);
    QVERIFY2(held < (qsizetype(2) << 20), QByteArray::number(held).constData());
    session.Disconnect();
    // WaitingServer answers QUIT with +OK, so QuitAccepted holds only if the stream stayed in step
    // through all 3000 pairs.
    QVERIFY(session.QuitAccepted());
}

void TestPop3Session::endlessLineAndHeaderEndAtTheLimit_data()
{
    QTest::addColumn<bool>("oneLine"); // one endless line, or an endless block of short lines
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("endless line") << true
                                  << QByteArray("The server sent a line longer than 1 MB; the connection was closed");
    QTest::newRow("endless header block")
        << false << QByteArray("The server sent a header block longer than 1 MB; the connection was closed");
}

// A reply that never ends its line or its header block is refused at the limit with a
// clear error, the connection closed, instead of growing memory without end.
void TestPop3Session::endlessLineAndHeaderEndAtTheLimit()
{
    QFETCH(bool, oneLine);
    QFETCH(QByteArray, error);
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 1 10\nC: TOP 1 0\nS: +OK\n");
    if (oneLine) {
        // 3 MiB with no line end, three times the 1 MiB line limit set below.
        h.server.SendRaw(QByteArray(3 << 20, 'x'));
    } else {
        QByteArray block;
        // 30000 lines of 102 bytes is 3,060,000 bytes with no blank line ending the block, well
        // past the 1 MiB header limit.
        for (int i = 0; i < 30000; ++i)
            block += "X-Filler: " + QByteArray(90, 'y') + "\r\n";
        h.server.SendRaw(block);
    }
    // The limits are set before Connect; both are 1 MiB, matching the wording of the expected
    // errors.
    h.session.MaxLineLength = qsizetype(1) << 20;
    h.session.MaxHeaderBlock = qsizetype(1) << 20;
    h.Connect();
    QCOMPARE(FailureOf<ESockError>([&] { h.session.RetrieveSummary(1); }), error);
    QVERIFY(!h.session.Connected());
    QVERIFY(h.session.Summary().Header.isEmpty());
    // After the refusal, the received bytes are dropped and the header is left empty.
    QVERIFY(h.session.ReceiveBufferSize() == 0);
}

void TestPop3Session::needsConnection()
{
    TPop3Session session;
    // Each command on a session that never connected throws "Not Connected" and leaves it not
    // busy.
    QCOMPARE(FailureOf<Exception>([&] { session.RetrieveSummary(1); }), QByteArray("Not Connected"));
    QVERIFY(!session.SessionBusy());
    QCOMPARE(FailureOf<Exception>([&] { session.DeleteMessage(1); }), QByteArray("Not Connected"));
    QCOMPARE(FailureOf<Exception>([&] { session.Reset(); }), QByteArray("Not Connected"));
    QCOMPARE(FailureOf<Exception>([&] { session.Noop(); }), QByteArray("Not Connected"));
    // The default port is 110, the standard POP3 port.
    QCOMPARE(session.Port, 110);
}

void TestPop3Session::disconnects_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<int>("disconnects");
    QTest::newRow("QUIT accepted") << "C: QUIT\nS: +OK bye" << QByteArray() << 1;
    // A refused QUIT still closes the connection, and the reply comes back as the error.
    QTest::newRow("QUIT refused, closed anyway") << "C: QUIT\nS: -ERR some deleted messages not removed"
                                                 << QByteArray("-ERR some deleted messages not removed\r\n") << 1;
    // Already closed by the server: no QUIT, no wait, a second disconnect event.
    QTest::newRow("server gone first") << "X" << QByteArray() << 2;
}

void TestPop3Session::disconnects()
{
    QFETCH(QString, ending);
    QFETCH(QByteArray, error);
    QFETCH(int, disconnects);
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 0 0\n" + ending);
    h.Connect();
    // Waits until the session itself has noticed the close, so Disconnect finds it already gone.
    if (ending == "X")
        QTRY_VERIFY_WITH_TIMEOUT(!h.session.Connected(), 2000);
    if (error.isEmpty())
        h.session.Disconnect();
    else
        QCOMPARE(FailureOf<Exception>([&] { h.session.Disconnect(); }), error);
    QVERIFY(!h.session.Connected());
    QCOMPARE(h.events.count("disconnect"), disconnects);
    QCOMPARE(h.server.Verify(), QString());
}

void TestPop3Session::newConnectionStartsWithEmptyBuffer()
{
    // The first TOP fails part-way with lines left unread; the next session must not
    // take them for its greeting.
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 1 10\nC: TOP 1 0\nS: -ERR no\nS: stray line\nC: QUIT\nS: +OK\nX\n"
              + QString(kLogin) + "C: STAT\nS: +OK 3 30");
    // The script holds a second log-in after the close, reporting 3 messages. Reaching it shows
    // the new connection read its own greeting.
    h.Connect();
    QCOMPARE(FailureOf<Exception>([&] { h.session.RetrieveSummary(1); }), QByteArray("-ERR no\r\n"));
    // Waits until the stray line has reached the session's buffer, so the QUIT below really meets
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(h.session.ReceiveBufferSize() > 0, 2000);
    // QUIT takes the stray line for its reply: not positive, and the socket is closed.
    QCOMPARE(FailureOf<Exception>([&] { h.session.Disconnect(); }), QByteArray("stray line\r\n"));
    h.session.Connect();
    QCOMPARE(h.session.MessageCount(), 3);
}

void TestPop3Session::destructionDropsIdleConnectionWithoutQuit()
{
    FakePop3Server server;
    server.Load(QString(kLogin) + "C: STAT\nS: +OK 0 0");
    int disconnects = 0;
    {
        TPop3Session session;
        session.Host = "127.0.0.1";
        session.Port = server.Port();
        session.UserID = "joe";
        session.Password = "pw";
        session.OnDisconnect = [&] { ++disconnects; };
        session.Connect();
    }
    // Leaves time for any late disconnect callback or QUIT to show up before checking.
    QTest::qWait(50);
    QCOMPARE(disconnects, 0); // no handler of a dying owner runs
    QCOMPARE(server.Verify(), QString()); // and no QUIT reached the server
}

void TestPop3Session::dataAfterCancelDropsConnection()
{
    // The TOP reply is held back 300 ms, while Abort fires after 50 ms.
    Harness h(QString(kLogin) + "C: STAT\nS: +OK 1 10\nC: TOP 1 0\nW: 300\nS: +OK late");
    h.Connect();
    QTimer::singleShot(50, &h.session, [&] { h.session.Abort(); }); // busy: cancels the wait
    // The aborted read throws EAbortError and leaves the connection open.
    QCOMPARE(FailureOf<EAbortError>([&] { h.session.RetrieveSummary(1); }), QByteArray("Socket readln aborted"));
    QVERIFY(h.session.Connected());
    // The late reply arrives and the connection is dropped, without QUIT.
    QTRY_VERIFY_WITH_TIMEOUT(!h.session.Connected(), 3000);
    QCOMPARE(h.session.ReceiveBufferSize(), 0);
    // "retrieve end" never comes, and the late reply ends the connection with "disconnect".
    QCOMPARE(h.events, (QStringList{"retrieve start", "disconnect"}));
    QCOMPARE(h.server.Verify(), QString());
}

// Runs the tests under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPop3Session)
#include "tst_pop3session.moc"
