/*
 * Exercises TLineSocket, a line-oriented TCP client whose calls return only when done, against
 * local peers: a scripted FakePop3Server for normal traffic, a port with no listener for refusals,
 * and StalledListener for peers that never answer or never read. Each test sets Host, Port,
 * TimeOut or Deadline and the On handlers before Connect, then drives ReadLn, ReadLnView,
 * Transaction or SendBuffer. It checks the returned bytes, the exception message caught through
 * FailureOf and how often each handler ran. It also covers the error texts, status reporting by
 * ReportLevel, the shared count of socket users and TLoopTimer.
 */
#include "tests/support/failure.h"
#include "tests/support/fakepop3server.h"
#include "transport/linesocket.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port on 127.0.0.1 where nothing listens.
quint16 ClosedPort()
{
    // Port 0 lets the system choose a free port; the probe closes when it leaves scope on return,
    // so nothing is listening there afterwards.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A listener that never accepts. With its queue filled, a further connect is never
// answered; without, a connection is made but nothing is ever read from it.
class StalledListener {
public:
    // The default fills the queue, which is what a connect that is never answered needs; false
    // gives a peer that accepts the handshake but never reads.
    explicit StalledListener(bool fillQueue = true)
    {
        // The listener keeps no port number of its own: sin_port stays 0, so bind picks a free
        // one, and getsockname reads it back into address.
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, fillQueue ? 0 : 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // When fillQueue is false the loop leaves at once and every filler stays -1.
        for (int& filler : m_fillers) {
            if (!fillQueue)
                break;
            // Fillers are nonblocking so each connect returns at once instead of waiting on a
            // queue that is already full.
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        // The short wait gives the filler handshakes time to settle before the test starts its own
        // connect.
        QTest::qWait(50);
    }
    // Fillers and listener close together, so the port stays stalled for the whole life of the
    // object.
    ~StalledListener()
    {
        for (int filler : m_fillers)
            ::close(filler);
        ::close(m_listener);
    }
    quint16 Port() const { return m_port; }

private:
    int m_listener = -1;
    int m_fillers[3] = {-1, -1, -1};
    quint16 m_port = 0;
};

// A numeric address means Connect does no name lookup; TimeOut keeps whatever the caller set.
void ConnectTo(TLineSocket& socket, const FakePop3Server& server)
{
    socket.Host = "127.0.0.1";
    socket.Port = server.Port();
    socket.Connect();
}

} // namespace

// QtTest runs the private slots in declaration order, and each name_data slot supplies the rows
// for the slot of the same name.
class TestLineSocket : public QObject {
    Q_OBJECT
private slots:
    void errorTexts_data();
    void errorTexts();
    void errorTableHoldsEveryNumber();

    void connectsToAddressWithoutLookup();
    void resolvesNameBeforeConnecting();
    void invalidHost_data();
    void invalidHost();
    void refusesOverlongHost();
    void refusedConnection();
    void stalledConnectEnds_data();
    void stalledConnectEnds();
    void refusesSecondConnect();

    void readsLines_data();
    void readsLines();
    void readsLongLineInManyPackets();
    void readsCountedPieces_data();
    void readsCountedPieces();
    void peerCloseEndsTheConnection();
    void readTimesOutAndDrops();
    void drippedLineTimesOut();
    void deadlineEndsEveryWait_data();
    void deadlineEndsEveryWait();
    void stalledSendEnds_data();
    void stalledSendEnds();
    void cancelEndsReadUntilNextConnect();
    void refusesControlCharactersInLines_data();
    void refusesControlCharactersInLines();
    void ensureConnectedAsksOnce_data();
    void ensureConnectedAsksOnce();
    void reportsByLevel_data();
    void reportsByLevel();
    void countsSocketUsers();
    void loopTimerArmsOnlyWhenComplete();
};

// Known numbers come back as "number:text", 0 gives an empty text, and a gap in the table (10072)
// or a negative number gives "Unknown Error No. n".
void TestLineSocket::errorTexts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("none") << 0 << QByteArray();
    QTest::newRow("first") << 10004 << QByteArray("10004:Interrupted system call");
    QTest::newRow("would block") << 10035 << QByteArray("10035:Operation would block");
    QTest::newRow("timed out") << 10060 << QByteArray("10060:Connection timed out");
    QTest::newRow("refused") << 10061 << QByteArray("10061:Connection refused");
    QTest::newRow("last of run") << 10071 << QByteArray("10071:Too many levels of remote in path");
    QTest::newRow("startup") << 10093 << QByteArray("10093:Successful WSAStartup not yet performed");
    QTest::newRow("host not found") << 11001 << QByteArray("11001:Host not found");
    QTest::newRow("last") << 11004 << QByteArray("11004:Valid name, no data record of requested type");
    QTest::newRow("gap") << 10072 << QByteArray("Unknown Error No. 10072");
    QTest::newRow("negative") << -1 << QByteArray("Unknown Error No. -1");
}

void TestLineSocket::errorTexts()
{
    QFETCH(int, number);
    QFETCH(QByteArray, text);
    QCOMPARE(LookupErrorMessage(number), text);
}

void TestLineSocket::errorTableHoldsEveryNumber()
{
    // Thirteen scattered numbers plus the 37 numbers from 10035 to 10071 make the 50 checked
    // below.
    QList<int> numbers{10004, 10009, 10013, 10014, 10022, 10024, 10091, 10092, 10093, 11001, 11002, 11003, 11004};
    for (int n = 10035; n <= 10071; ++n)
        numbers << n;
    QCOMPARE(numbers.size(), 50);
    for (int n : numbers)
        QVERIFY2(LookupErrorMessage(n).startsWith(QByteArray::number(n) + ':') && LookupErrorMessage(n).size() > 7,
                 qPrintable(QString::number(n)));
    // Qt socket errors map onto the same numbers the text table uses, so a refused connect reports
    // 10061 as in the "refused" row.
    QCOMPARE(WinsockErrorNumber(QAbstractSocket::ConnectionRefusedError), 10061);
    QCOMPARE(WinsockErrorNumber(QAbstractSocket::HostNotFoundError), 11001);
}

void TestLineSocket::connectsToAddressWithoutLookup()
{
    FakePop3Server server;
    server.Load("S: +OK hi");
    TLineSocket socket;
    int resolved = 0, connects = 0;
    // Each handler only counts its calls; a numeric Host must never trigger OnHostResolved.
    socket.OnHostResolved = [&] { ++resolved; };
    socket.OnConnect = [&] { ++connects; };
    ConnectTo(socket, server);
    QVERIFY(socket.Connected());
    QCOMPARE(socket.ReadLn(), QByteArray("+OK hi\r\n"));
    QCOMPARE(resolved, 0);
    QCOMPARE(connects, 1);
    QCOMPARE(socket.RemoteAddress(), QHostAddress(QHostAddress::LocalHost));
}

void TestLineSocket::resolvesNameBeforeConnecting()
{
    FakePop3Server server;
    server.Load("S: +OK hi");
    TLineSocket socket;
    int resolved = 0;
    socket.OnHostResolved = [&] { ++resolved; };
    // A name rather than an address forces a lookup, which must fire OnHostResolved exactly once
    // inside Connect.
    socket.Host = "localhost";
    socket.Port = server.Port();
    socket.TimeOut = 10000;
    socket.Connect();
    QCOMPARE(resolved, 1);
    QCOMPARE(socket.ReadLn(), QByteArray("+OK hi\r\n"));
}

void TestLineSocket::invalidHost_data()
{
    // What OnInvalidHost does: -1 unassigned, 0 leaves Handled false, 1 fixes Host,
    // 2 sets Handled but leaves a name that fails again.
    QTest::addColumn<int>("handler");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<int>("calls");
    QTest::newRow("no handler") << -1 << false << 0;
    QTest::newRow("not handled") << 0 << false << 1;
    QTest::newRow("fixed") << 1 << true << 1;
    QTest::newRow("still invalid, asked once") << 2 << false << 1;
}

// "bad..host" fails in the resolver, so Connect asks OnInvalidHost; a handler that claims success
// but leaves the name bad is not asked a second time.
void TestLineSocket::invalidHost()
{
    QFETCH(int, handler);
    QFETCH(bool, connects);
    QFETCH(int, calls);
    FakePop3Server server;
    TLineSocket socket;
    socket.Host = "bad..host"; // refused by the resolver itself: no name server is asked
    socket.Port = server.Port();
    int called = 0;
    // Row -1 installs no handler at all, so Connect fails without asking.
    if (handler >= 0) {
        socket.OnInvalidHost = [&](bool& handled) {
            ++called;
            if (handler == 1)
                socket.Host = "127.0.0.1";
            // Rows 1 and 2 report handled; only row 1 also gives a usable Host.
            handled = handler != 0;
        };
    }
    if (connects) {
        socket.Connect();
        QVERIFY(socket.Connected());
    } else {
        QCOMPARE(FailureOf<ESockError>([&] { socket.Connect(); }), QByteArray("Null Remote Address"));
        QVERIFY(!socket.Connected());
    }
    QCOMPARE(called, calls);
}

// A 128-byte host name is refused before any lookup is tried.
void TestLineSocket::refusesOverlongHost()
{
    TLineSocket socket;
    socket.Host = QByteArray(128, 'a');
    socket.Port = 110;
    QVERIFY(FailureOf<ESockError>([&] { socket.Connect(); }).startsWith("Host name too long"));
    // A port beyond 16 bits is refused, never cut to another port (70000 to 4464).
    socket.Host = "127.0.0.1";
    // Ports 0 and -1 are refused just like 70000, and the message names the rejected value.
    for (int port : {70000, 0, -1}) {
        socket.Port = port;
        QCOMPARE(FailureOf<ESockError>([&] { socket.Connect(); }),
                 "Port out of range (1 to 65535): " + QByteArray::number(port));
    }
}

// No connection is ever made, so only OnConnectionFailed fires, never OnDisconnect, and
// LastErrorNo keeps the refused number.
void TestLineSocket::refusedConnection()
{
    TLineSocket socket;
    socket.Host = "127.0.0.1";
    socket.Port = ClosedPort();
    QStringList events;
    socket.OnConnectionFailed = [&] { events << "failed"; };
    socket.OnDisconnect = [&] { events << "disconnect"; };
    QCOMPARE(FailureOf<ESockError>([&] { socket.Connect(); }), QByteArray("Connection Failed"));
    QCOMPARE(events, QStringList{"failed"});
    QCOMPARE(socket.LastErrorNo(), 10061);

    // The component stays usable.
    FakePop3Server server;
    server.Load("S: +OK again");
    // After the failed attempt the same object connects normally, so a failure leaves no state
    // that blocks the next Connect.
    ConnectTo(socket, server);
    QCOMPARE(socket.ReadLn(), QByteArray("+OK again\r\n"));
}

void TestLineSocket::stalledConnectEnds_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("time-out") << false << QByteArray("Connection Timed out");
    QTest::newRow("cancel") << true << QByteArray("Connection Canceled");
}

// In the cancel row TimeOut is 0, which sets no time limit, so the Cancel fired after 200 ms is
// the only way the connect can end.
void TestLineSocket::stalledConnectEnds()
{
    QFETCH(bool, cancel);
    QFETCH(QByteArray, error);
    StalledListener stalled;
    TLineSocket socket;
    socket.Host = "127.0.0.1";
    socket.Port = stalled.Port();
    socket.TimeOut = cancel ? 0 : 300;
    int failed = 0;
    socket.OnConnectionFailed = [&] { ++failed; };
    // The single-shot timer runs from the event loop, which Connect must keep serving while it
    // waits on the stalled peer.
    if (cancel)
        QTimer::singleShot(200, &socket, [&] { socket.Cancel(); });
    QCOMPARE(FailureOf<ESockError>([&] { socket.Connect(); }), error);
    QCOMPARE(failed, 1);
    // TimedOut is set only when the time limit ended the attempt, not when Cancel did.
    QCOMPARE(socket.TimedOut(), !cancel);
    QVERIFY(!socket.Connected());
}

void TestLineSocket::refusesSecondConnect()
{
    FakePop3Server server;
    TLineSocket socket;
    ConnectTo(socket, server);
    // A second Connect on a live connection throws and leaves the first one open.
    QCOMPARE(FailureOf<ESockError>([&] { socket.Connect(); }), QByteArray("Already connected"));
    QVERIFY(socket.Connected());
}

void TestLineSocket::readsLines_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<QByteArray>>("lines");
    // R: sends raw bytes with backslash escapes and W: pauses for the given milliseconds, so each
    // row splits the line end or the line itself at a different point.
    QTest::newRow("text and CR LF apart") << "R: +OK hello\nW: 60\nR: \\r\\n" << QList<QByteArray>{"+OK hello\r\n"};
    QTest::newRow("CR and LF apart") << "R: +OK a\\r\nW: 60\nR: \\n" << QList<QByteArray>{"+OK a\r\n"};
    QTest::newRow("two lines, one packet") << "R: +OK a\\r\\n-ERR b\\r\\n" << QList<QByteArray>{"+OK a\r\n", "-ERR b\r\n"};
    QTest::newRow("line across three packets")
        << "R: +O\nW: 30\nR: K thr\nW: 30\nR: ee\\r\\nnext\\r\\n" << QList<QByteArray>{"+OK three\r\n", "next\r\n"};
    // A lone LF also ends a line and is returned as sent, with no CR added.
    QTest::newRow("bare LF") << "R: +OK a\\nb\\r\\n" << QList<QByteArray>{"+OK a\n", "b\r\n"};
    QTest::newRow("empty line") << "R: \\r\\n.\\r\\n" << QList<QByteArray>{"\r\n", ".\r\n"};
    // The explicit length 5 keeps the NUL inside the expected bytes; ReadLn must not stop at it.
    QTest::newRow("NUL kept") << "R: a\\x00b\\r\\n" << QList<QByteArray>{QByteArray("a\0b\r\n", 5)};
}

void TestLineSocket::readsLines()
{
    QFETCH(QString, script);
    QFETCH(QList<QByteArray>, lines);
    FakePop3Server server;
    server.Load(script);
    TLineSocket socket;
    socket.TimeOut = 5000;
    ConnectTo(socket, server);
    for (const QByteArray& expected : lines)
        QCOMPARE(socket.ReadLn(), expected);
    // Nothing may be left in the receive buffer once every expected line has been read; an empty
    // Verify result means the server script played out as written.
    QCOMPARE(socket.ReceiveBufferSize(), 0);
    QCOMPARE(server.Verify(), QString());
}

void TestLineSocket::readsLongLineInManyPackets()
{
    // A 1 MB line sent in 64 pieces with pauses, then a short one.
    const QByteArray longLine = QByteArray(1 << 20, 'x');
    FakePop3Server server;
    // 64 pieces of 16384 bytes make the 1 MiB line; a 5 ms pause follows pieces 0, 8, …, 56, eight
    // in all.
    for (int i = 0; i < 64; ++i) {
        server.SendRaw(longLine.mid(i * (1 << 14), 1 << 14));
        if (i % 8 == 0)
            server.Pause(5);
    }
    server.SendRaw("\r\nshort\r\n");
    TLineSocket socket;
    socket.TimeOut = 5000;
    ConnectTo(socket, server);
    QCOMPARE(socket.ReadLn(), longLine + "\r\n");
    QCOMPARE(socket.ReadLn(), QByteArray("short\r\n"));
}

void TestLineSocket::readsCountedPieces_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("most");
    QTest::addColumn<QList<QByteArray>>("pieces");
    // ReadLnView(most) returns at most most bytes and stops after a line end: with "abcd)\r\n" and
    // a count of 4 it gives "abcd", and the next call with 10 gives the rest, ")\r\n".
    QTest::newRow("a line within the count") << "R: ab\\r\\ncd)\\r\\n" << QList<int>{10, 5}
                                             << QList<QByteArray>{"ab\r\n", "cd)\r\n"};
    QTest::newRow("the count ends inside a line") << "R: abcd)\\r\\n" << QList<int>{4, 10}
                                                  << QList<QByteArray>{"abcd", ")\r\n"};
    // The first packet holds only "ab", so a count of 5 must wait for the second packet to return
    // "abcde".
    QTest::newRow("the count waits for later packets") << "R: ab\nW: 30\nR: cdef\\r\\n" << QList<int>{5, 10}
                                                       << QList<QByteArray>{"abcde", "f\r\n"};
}

void TestLineSocket::readsCountedPieces()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, most);
    QFETCH(QList<QByteArray>, pieces);
    FakePop3Server server;
    server.Load(script);
    TLineSocket socket;
    socket.TimeOut = 5000;
    ConnectTo(socket, server);
    for (qsizetype i = 0; i < pieces.size(); ++i)
        QCOMPARE(socket.ReadLnView(most[i]).toByteArray(), pieces[i]);
    QCOMPARE(socket.ReceiveBufferSize(), 0);
}

void TestLineSocket::peerCloseEndsTheConnection()
{
    FakePop3Server server;
    // The server sends a full line, then bytes with no line end, then closes.
    server.Load("S: +OK last words\nR: partial\nX");
    TLineSocket socket;
    int disconnects = 0;
    socket.OnDisconnect = [&] { ++disconnects; };
    ConnectTo(socket, server);
    // Nothing is being read: the close still arrives.
    QTRY_VERIFY_WITH_TIMEOUT(!socket.Connected(), 5000);
    QCOMPARE(disconnects, 1);
    // A complete line already received stays readable after the disconnect, but the unterminated
    // "partial" never becomes a line: the next ReadLn and any Transaction fail.
    QCOMPARE(socket.ReadLn(), QByteArray("+OK last words\r\n"));
    QCOMPARE(FailureOf<ESockError>([&] { socket.ReadLn(); }), QByteArray("Connection closed by server"));
    QCOMPARE(FailureOf<ESockError>([&] { socket.Transaction("NOOP"); }), QByteArray("Connection closed by server"));
}

void TestLineSocket::readTimesOutAndDrops()
{
    FakePop3Server server;
    // The reply to STAT comes only after 3000 ms, far beyond the 200 ms TimeOut.
    server.Load("S: +OK\nC: STAT\nW: 3000\nS: +OK 1 1");
    TLineSocket socket;
    socket.TimeOut = 200;
    int disconnects = 0;
    socket.OnDisconnect = [&] { ++disconnects; };
    ConnectTo(socket, server);
    QCOMPARE(socket.ReadLn(), QByteArray("+OK\r\n"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(FailureOf<ESockError>([&] { socket.Transaction("STAT"); }), QByteArray("Read timed out"));
    // The elapsed limit shows the read ended on TimeOut rather than on the late reply; the
    // connection is then dropped and OnDisconnect fires once.
    QVERIFY(clock.elapsed() < 2500);
    QVERIFY(!socket.Connected());
    QCOMPARE(disconnects, 1);
}

namespace {

// A script that sends text one byte every ms milliseconds, without a line end.
QString Drip(const QByteArray& text, int ms)
{
    QString script;
    // Each byte becomes its own R: line followed by a W: pause, so no packet ever carries a line
    // end.
    for (const char c : text)
        script += QString("R: %1\nW: %2\n").arg(QLatin1Char(c)).arg(ms);
    return script;
}

} // namespace

// A server that drips a reply a byte at a time never lets the connection fall idle:
// the read still ends once the line has taken TimeOut as a whole.
void TestLineSocket::drippedLineTimesOut()
{
    FakePop3Server server;
    // "+OK 1 1234567890" is 16 bytes, so at 60 ms a byte the full reply would need about 960 ms.
    server.Load("S: +OK\nC: STAT\n" + Drip("+OK 1 1234567890", 60));
    TLineSocket socket;
    socket.TimeOut = 300; // each byte comes well inside it
    ConnectTo(socket, server);
    QCOMPARE(socket.ReadLn(), QByteArray("+OK\r\n"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(FailureOf<ESockError>([&] { socket.Transaction("STAT"); }),
             QByteArray("Read timed out: the server sends its reply too slowly"));
    // Ending under 700 ms shows TimeOut of 300 ms bounded the whole line rather than the wait for
    // each byte.
    QVERIFY2(clock.elapsed() < 700, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!socket.Connected());
}

void TestLineSocket::deadlineEndsEveryWait_data()
{
    QTest::addColumn<QString>("wait");
    QTest::addColumn<QByteArray>("error");
    // The read and send rows fail with the deadline message, while a connect that is never
    // answered reports the usual connect time-out text.
    QTest::newRow("a read of a dripping server") << "read" << QByteArray("The time allowed for the server ran out; the connection was closed");
    QTest::newRow("a send the peer never takes") << "send" << QByteArray("The time allowed for the server ran out; the connection was closed");
    QTest::newRow("a connect never answered") << "connect" << QByteArray("Connection Timed out");
}

// Deadline bounds the whole operation, whatever its time-outs (none here): the wait
// under way ends soon after it has passed, and the connection is given up.
void TestLineSocket::deadlineEndsEveryWait()
{
    QFETCH(QString, wait);
    QFETCH(QByteArray, error);
    FakePop3Server server;
    // 200 bytes at 50 ms each would drip for about 10 s, far past the 400 ms Deadline.
    server.Load("S: +OK\nC: STAT\n" + Drip(QByteArray(200, 'x'), 50));
    // Only the connect row fills the listener queue; the send row needs an accepting peer that
    // never reads, and the read row never uses this listener.
    StalledListener deaf(wait == "connect");
    TLineSocket socket;
    socket.Host = "127.0.0.1";
    socket.Port = wait == "read" ? server.Port() : deaf.Port();
    socket.TimeOut = 0;
    // The 64 MiB buffer (64 << 20 bytes) is large enough that the send cannot finish while nothing
    // reads it; the other rows send nothing.
    const QByteArray big(wait == "send" ? 64 << 20 : 0, 'x');
    QElapsedTimer clock;
    clock.start();
    // The deadline is armed just after the clock starts, so the elapsed bounds below measure from
    // the deadline.
    socket.Deadline = QDeadlineTimer(400);
    QByteArray failure;
    try {
        socket.Connect();
        if (wait == "read") {
            socket.ReadLn();
            socket.Transaction("STAT");
        } else {
            socket.SendBuffer(big);
        }
        failure = "<no exception>";
    } catch (const ESockError& e) {
        failure = e.Message();
        // Only read and send failures are expected to be EDeadlineExpired; the connect row checks
        // its message alone.
        if (wait != "connect")
            QVERIFY(dynamic_cast<const EDeadlineExpired*>(&e));
    }
    QCOMPARE(failure, error);
    // At least 390 ms shows the wait did not end early; under 1500 ms shows it ended soon after
    // the deadline.
    QVERIFY2(clock.elapsed() >= 390 && clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!socket.Connected());
}

void TestLineSocket::stalledSendEnds_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("time-out") << false << QByteArray("Send timed out");
    QTest::newRow("cancel") << true << QByteArray("Socket send aborted");
}

void TestLineSocket::stalledSendEnds()
{
    QFETCH(bool, cancel);
    QFETCH(QByteArray, error);
    // A peer that never reads: a large send cannot finish.
    StalledListener deaf(false);
    TLineSocket socket;
    socket.Host = "127.0.0.1";
    socket.Port = deaf.Port();
    socket.TimeOut = cancel ? 0 : 300;
    socket.Connect();
    if (cancel)
        QTimer::singleShot(200, &socket, [&] { socket.Cancel(); });
    const QByteArray big(64 << 20, 'x');
    try {
        socket.SendBuffer(big);
        QFAIL("the send finished");
    } catch (const ESockError& e) {
        QCOMPARE(e.Message(), error);
        // Only the cancel row throws EAbortError.
        QCOMPARE(bool(dynamic_cast<const EAbortError*>(&e)), cancel);
    }
    // A cancelled send clears the mark again; a timed-out one drops the connection.
    QVERIFY(!socket.Canceled());
    QCOMPARE(socket.Connected(), cancel);
}

void TestLineSocket::cancelEndsReadUntilNextConnect()
{
    FakePop3Server server;
    // The server receives STAT and then waits 5000 ms, so Cancel at 100 ms ends the read long
    // before any reply.
    server.Load("S: +OK\nC: STAT\nW: 5000");
    TLineSocket socket;
    ConnectTo(socket, server);
    QCOMPARE(socket.ReadLn(), QByteArray("+OK\r\n"));
    QTimer::singleShot(100, &socket, [&] { socket.Cancel(); });
    QCOMPARE(FailureOf<EAbortError>([&] { socket.Transaction("STAT"); }), QByteArray("Socket readln aborted"));
    // The cancel mark stays set after the aborted read.
    QVERIFY(socket.Canceled());
    // Nothing more goes out, and every further read fails at once.
    QCOMPARE(FailureOf<EAbortError>([&] { socket.Transaction("NOOP"); }), QByteArray("Socket readln aborted"));
    // The wait lets any stray bytes reach the server before its received lines are checked: only
    // STAT arrived, so the NOOP was refused before it was sent.
    QTest::qWait(50);
    QCOMPARE(server.ClientLines(), QStringList{"STAT\r\n"});

    // Disconnect and a fresh Connect clear the cancel mark, and reads work again.
    socket.Disconnect();
    FakePop3Server next;
    next.Load("S: +OK fresh");
    ConnectTo(socket, next);
    QVERIFY(!socket.Canceled());
    QCOMPARE(socket.ReadLn(), QByteArray("+OK fresh\r\n"));
}

void TestLineSocket::refusesControlCharactersInLines_data()
{
    QTest::addColumn<QByteArray>("command");
    // Each row hides a second command or a control byte inside one line; the explicit length 8
    // keeps the NUL.
    QTest::newRow("CR LF") << QByteArray("PASS x\r\nDELE 1");
    QTest::newRow("LF") << QByteArray("USER a\nDELE 1");
    QTest::newRow("CR") << QByteArray("USER a\r");
    QTest::newRow("NUL") << QByteArray("USER a\0b", 8);
}

void TestLineSocket::refusesControlCharactersInLines()
{
    QFETCH(QByteArray, command);
    FakePop3Server server;
    server.Load("C: NOOP\nS: +OK");
    TLineSocket socket;
    ConnectTo(socket, server);
    // The server expects NOOP as the first client line, so the Verify below also shows that none
    // of the rejected bytes were sent.
    QVERIFY(FailureOf<Exception>([&] { socket.Transaction(command); }).contains("line break or a NUL"));
    QCOMPARE(socket.Transaction("NOOP"), QByteArray("+OK\r\n"));
    QCOMPARE(server.Verify(), QString());
}

void TestLineSocket::ensureConnectedAsksOnce_data()
{
    // Handler 2 reports handled without connecting, so EnsureConnected must fail rather than ask
    // again.
    QTest::addColumn<int>("handler"); // -1 none, 0 not handled, 1 connects, 2 handled without connecting
    QTest::addColumn<bool>("ok");
    QTest::newRow("no handler") << -1 << false;
    QTest::newRow("not handled") << 0 << false;
    QTest::newRow("connects") << 1 << true;
    QTest::newRow("claims but fails") << 2 << false;
}

void TestLineSocket::ensureConnectedAsksOnce()
{
    QFETCH(int, handler);
    QFETCH(bool, ok);
    FakePop3Server server;
    TLineSocket socket;
    socket.Host = "127.0.0.1";
    socket.Port = server.Port();
    int calls = 0;
    if (handler >= 0) {
        socket.OnConnectionRequired = [&](bool& handled) {
            ++calls;
            if (handler == 1)
                socket.Connect();
            handled = handler != 0;
        };
    }
    if (ok)
        socket.EnsureConnected();
    else
        QCOMPARE(FailureOf<Exception>([&] { socket.EnsureConnected(); }), QByteArray("Not Connected"));
    QCOMPARE(socket.Connected(), ok);
    // When a handler is set it is called exactly once, whatever it does.
    QCOMPARE(calls, handler >= 0 ? 1 : 0);
}

void TestLineSocket::reportsByLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("reported");
    QTest::newRow("0: nothing") << 0 << QStringList{};
    QTest::newRow("1: replies") << 1 << QStringList{"+OK 2 320\r\n"};
    // Higher levels add more kinds of status; level 4 adds buffer and close events to the replies
    // reported at level 1.
    QTest::newRow("4: buffers too") << 4 << QStringList{"Sending Buffer", "+OK 2 320\r\n", "Request Close Socket"};
    QTest::newRow("16: everything")
        << 16
        << QStringList{"Transaction", "Writeln", "Write", "Sending Buffer", "ReadLn",
                       "+OK 2 320\r\n", "Disconnecting", "Request Close Socket"};
}

void TestLineSocket::reportsByLevel()
{
    QFETCH(int, level);
    QFETCH(QStringList, reported);
    FakePop3Server server;
    server.Load("C: STAT\nS: +OK 2 320");
    TLineSocket socket;
    // The handler and level are set after connecting, so no connect statuses appear in seen.
    ConnectTo(socket, server);
    QStringList seen;
    socket.ReportLevel = level;
    socket.OnStatus = [&](const QByteArray& status) {
        // Socket notifications report whenever bytes move; their count depends on timing.
        if (status != "ReadToStream" && status != "WriteFromStream")
            seen << QString::fromLatin1(status);
    };
    socket.Transaction("STAT");
    socket.Disconnect();
    QCOMPARE(seen, reported);
    // At these levels StatusText holds the last status that was reported, or nothing at level 0.
    if (level < 8)
        QCOMPARE(socket.StatusText(), reported.isEmpty() ? QByteArray() : reported.last().toLatin1());
    // seen is destroyed before socket, so the handler that captures it by reference is cleared
    // first.
    socket.OnStatus = nullptr;
}

void TestLineSocket::countsSocketUsers()
{
    // Other sockets may already exist in the process, so counts are checked relative to before.
    const int before = TLineSocket::SocketUsers();
    {
        TLineSocket first;
        QCOMPARE(TLineSocket::SocketUsers(), before + 1);
        {
            TLineSocket second;
            QCOMPARE(TLineSocket::SocketUsers(), before + 2);
            QVERIFY(second.WinsockInfo().isEmpty() || before > 0 || !first.WinsockInfo().isEmpty());
            // When this test creates the first user, only that first socket carries the six
            // entries of WinsockInfo; the second carries none.
            if (before == 0) {
                QCOMPARE(first.WinsockInfo().size(), 6);
                QVERIFY(second.WinsockInfo().isEmpty());
            }
        }
        // Destroying a socket lowers the count again, back to before once both are gone.
        QCOMPARE(TLineSocket::SocketUsers(), before + 1);
    }
    QCOMPARE(TLineSocket::SocketUsers(), before);
}

void TestLineSocket::loopTimerArmsOnlyWhenComplete()
{
    TLoopTimer timer;
    // A new timer is enabled with a 1000 ms interval but is not armed until a handler is set.
    QVERIFY(timer.Enabled());
    QCOMPARE(timer.Interval(), 1000u);
    QVERIFY(!timer.Armed()); // no handler yet
    int ticks = 0;
    timer.SetInterval(20);
    timer.SetOnTimer([&] { ++ticks; });
    QVERIFY(timer.Armed());
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 2, 2000);
    // Disabling disarms the timer, and the 60 ms wait shows no tick arrives afterwards.
    timer.SetEnabled(false);
    QVERIFY(!timer.Armed());
    const int stopped = ticks;
    QTest::qWait(60);
    QCOMPARE(ticks, stopped);
    timer.SetEnabled(true);
    // An interval of 0 also disarms it, even though it is enabled and has a handler.
    timer.SetInterval(0);
    QVERIFY(!timer.Armed());

    // A failing handler goes to the general error display and the timer keeps going.
    static QStringList shown;
    // Exceptions thrown from the timer handler reach this handler instead of stopping the timer.
    platform::SetUnhandledErrorHandler([](const std::exception& error) { shown << QString::fromLatin1(error.what()); });
    timer.SetOnTimer([&] {
        ++ticks;
        throw Exception("tick failed");
    });
    timer.SetInterval(10);
    // More than one tick after the throwing handler is set shows the timer kept going after a
    // failure.
    QTRY_VERIFY_WITH_TIMEOUT(ticks > stopped + 1, 2000);
    timer.SetEnabled(false);
    // The error handler is removed before checking; every tick after stopped threw once, so shown
    // has exactly ticks - stopped entries.
    platform::SetUnhandledErrorHandler(nullptr);
    QCOMPARE(shown.size(), ticks - stopped);
    QCOMPARE(shown.first(), QStringLiteral("tick failed"));
}

// The test runs with a QCoreApplication, giving it an event loop without any GUI.
QTEST_GUILESS_MAIN(TestLineSocket)
#include "tst_linesocket.moc"
