#include "sweeper/commandqueue.h"

#include <QStringList>
#include <QTest>

namespace {

// Commands of a test owner; None is the queue's "no command".
enum class Cmd { None, Connect, Sweep, Disconnect, Offline, Noop, View };

QString Name(Cmd c)
{
    static const char* const names[] = {"none", "connect", "sweep", "disconnect", "offline", "noop", "view"};
    return QLatin1String(names[int(c)]);
}

// An owner that records what the queue carries out. While a command runs, `nested`
// asks the queue for further commands, as clicks arrive inside a server wait.
struct Owner {
    QStringList log;
    bool connected = true;
    std::function<void(Cmd)> nested;
    TCommandQueue<Cmd> queue{{[this](Cmd c) {
                                  log << Name(c);
                                  if (c == Cmd::Disconnect || c == Cmd::Offline)
                                      connected = false;
                                  if (nested)
                                      std::exchange(nested, nullptr)(c);
                              },
                              [](Cmd c) { return c == Cmd::Disconnect || c == Cmd::Offline; },
                              [this] { return connected; }, [this] { log << QStringLiteral("close"); }}};
};

} // namespace

class TestCommandQueue : public QObject {
    Q_OBJECT
private slots:
    void nothingRunsInsideAnotherWait_data();
    void nothingRunsInsideAnotherWait();
    void stopAskedWhileRunning();
    void heldWork();
};

void TestCommandQueue::nothingRunsInsideAnotherWait_data()
{
    QTest::addColumn<Cmd>("first");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<QList<Cmd>>("asked"); // asked for while the first one runs
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("connectedAfter"); // the session is still open when the first ends
    QTest::addColumn<QStringList>("log");
    QTest::newRow("a click during a sweep is dropped")
        << Cmd::Sweep << false << QList<Cmd>{Cmd::View, Cmd::Connect} << false << true << QStringList{"sweep"};
    QTest::newRow("Disconnect during a sweep runs after it")
        << Cmd::Sweep << false << QList<Cmd>{Cmd::Disconnect} << false << true
        << QStringList{"sweep", "disconnect"};
    QTest::newRow("the last ending command wins")
        << Cmd::Sweep << false << QList<Cmd>{Cmd::Disconnect, Cmd::Offline} << false << true
        << QStringList{"sweep", "offline"};
    QTest::newRow("an ending command for a session already ended is not run")
        << Cmd::Sweep << false << QList<Cmd>{Cmd::Offline} << false << false << QStringList{"sweep"};
    QTest::newRow("a click during the NOOP runs after it")
        << Cmd::Noop << true << QList<Cmd>{Cmd::View} << false << true << QStringList{"noop", "view"};
    QTest::newRow("a close wins over everything asked for")
        << Cmd::Sweep << false << QList<Cmd>{Cmd::Disconnect} << true << true << QStringList{"sweep", "close"};
    QTest::newRow("a close during the NOOP drops the kept command")
        << Cmd::Noop << true << QList<Cmd>{Cmd::View} << true << true << QStringList{"noop", "close"};
}

void TestCommandQueue::nothingRunsInsideAnotherWait()
{
    QFETCH(Cmd, first);
    QFETCH(bool, keepAlive);
    QFETCH(QList<Cmd>, asked);
    QFETCH(bool, close);
    QFETCH(bool, connectedAfter);
    QFETCH(QStringList, log);
    Owner owner;
    owner.nested = [&](Cmd) {
        QVERIFY(owner.queue.Running());
        for (Cmd c : asked)
            owner.queue.Run(c);
        if (close)
            owner.queue.AskClose();
        owner.connected = connectedAfter;
        // Nothing asked for ran inside the wait.
        QCOMPARE(owner.log.size(), 1);
    };
    owner.queue.Run(first, keepAlive);
    QCOMPARE(owner.log, log);
    QVERIFY(!owner.queue.Running());
    QVERIFY(!owner.queue.StopAsked()); // nothing is kept for a later command
}

// What a running fill or sweep polls between its steps.
void TestCommandQueue::stopAskedWhileRunning()
{
    Owner owner;
    bool stopSeen = false, closeSeen = false, endTaken = false;
    owner.nested = [&](Cmd) {
        owner.queue.Run(Cmd::View);
        QVERIFY(!owner.queue.StopAsked()); // an ordinary click does not stop the work
        owner.queue.Run(Cmd::Disconnect);
        stopSeen = owner.queue.StopAsked();
        closeSeen = owner.queue.CloseAsked();
        endTaken = owner.queue.TakeEnd(); // the running command ends the session itself
    };
    owner.queue.Run(Cmd::Sweep);
    QVERIFY(stopSeen);
    QVERIFY(!closeSeen);
    QVERIFY(endTaken);
    QCOMPARE(owner.log, QStringList{"sweep"}); // taken: not run again afterwards

    // A failed NOOP: a command asked for afterwards is no longer kept for after it.
    Owner failing;
    failing.nested = [&](Cmd) {
        failing.queue.KeepAliveEnded();
        failing.queue.Run(Cmd::View);
    };
    failing.queue.Run(Cmd::Noop, true);
    QCOMPARE(failing.log, QStringList{"noop"});
}

// Local work (a filter, a list being read) holds the queue like a server command.
void TestCommandQueue::heldWork()
{
    Owner owner;
    owner.queue.BeginHeld();
    QVERIFY(owner.queue.Running());
    owner.queue.Run(Cmd::Connect);
    owner.queue.Run(Cmd::Disconnect);
    QVERIFY(owner.log.isEmpty());
    owner.queue.EndHeld();
    QCOMPARE(owner.log, QStringList{"disconnect"});
    owner.queue.BeginHeld();
    owner.queue.AskClose();
    owner.queue.EndHeld();
    QCOMPARE(owner.log, (QStringList{"disconnect", "close"}));
}

QTEST_GUILESS_MAIN(TestCommandQueue)
#include "tst_commandqueue.moc"
