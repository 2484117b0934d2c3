/*
 * Tests three desktop platform services, each through a real process boundary or a recording stub.
 * Event-sound choice is checked against RecordingPlayer, which logs each player call as text. The
 * single-instance lock is probed by launching a helper executable several times under one shared
 * name. Dial-up hang-up runs against a private dbus-daemon plus a fake NetworkManager helper,
 * whose stdout lines report readiness and each deactivation.
 */
#include "platform/dialup.h"
#include "platform/sound.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Logs every call in order as a string, so a test can compare the whole sequence against an
// expected list with one QCOMPARE.
class RecordingPlayer : public ISoundPlayer {
public:
    QStringList played;
    void MessageBeep(unsigned type) override { played << QStringLiteral("beep %1").arg(type); }
    void PlayFile(const QString& path) override { played << "file " + path; }
};

// Helper executables are looked up in the same directory as this test binary.
QString Helper(const char* name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// Reads one line of a helper's output, waiting at most 10 s.
QString LineOf(QProcess& process)
{
    // If no full line arrives in time, readLine returns whatever partial output is buffered,
    // possibly empty, so callers compare against an exact expected line.
    for (int i = 0; i < 100 && !process.canReadLine(); ++i)
        process.waitForReadyRead(100);
    return QString::fromLatin1(process.readLine()).trimmed();
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void eventSounds_data();
    void eventSounds();
    void singleInstance();
    void dialUp_data();
    void dialUp();
    void dialUpWithoutNetworkManager();
};

void TestDesktop::eventSounds_data()
{
    QTest::addColumn<bool>("use");
    QTest::addColumn<bool>("predefined");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("played");
    // Index 1 would give "beep 64", but with use false nothing is played at all.
    QTest::newRow("off") << false << true << 1 << "" << QStringList{};
    // A predefined sound ignores the file column, so "x.wav" is never played.
    QTest::newRow("Default") << true << true << 0 << "x.wav" << QStringList{"beep 0"};
    QTest::newRow("Asterisk") << true << true << 1 << "" << QStringList{"beep 64"};
    QTest::newRow("Exclamation") << true << true << 2 << "" << QStringList{"beep 48"};
    QTest::newRow("Stop") << true << true << 3 << "" << QStringList{"beep 16"};
    QTest::newRow("Question") << true << true << 4 << "" << QStringList{"beep 32"};
    QTest::newRow("index past the table: the default beep") << true << true << 5 << "" << QStringList{"beep 0"};
    QTest::newRow("nothing chosen: the default beep") << true << true << -1 << "" << QStringList{"beep 0"};
    // When not predefined, the index is ignored and only the file is played.
    QTest::newRow("file") << true << false << 3 << "/snd/done.wav" << QStringList{"file /snd/done.wav"};
    QTest::newRow("no file") << true << false << 0 << "" << QStringList{};
}

void TestDesktop::eventSounds()
{
    QFETCH(bool, use);
    QFETCH(bool, predefined);
    QFETCH(int, index);
    QFETCH(QString, file);
    QFETCH(QStringList, played);
    RecordingPlayer player;
    PlayEventSound(player, use, predefined, index, file);
    QCOMPARE(player.played, played);
}

void TestDesktop::singleInstance()
{
    // Adding the test's pid keeps parallel runs from sharing one lock name.
    const QString name = QStringLiteral("Quarrow_TEST_%1").arg(QCoreApplication::applicationPid());
    QProcess first;
    first.start(Helper("single-instance-probe"), {name, "30"});
    QCOMPARE(LineOf(first), QString("owner"));

    QProcess second;
    second.start(Helper("single-instance-probe"), {name, "30"});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(QString::fromLatin1(second.readAll()).trimmed(), QString("exists"));

    first.kill(); // a crash: nothing is cleaned up
    QVERIFY(first.waitForFinished(10000));
    // Even though the killed owner left its lock behind, a new process must still be able to take
    // ownership.
    QProcess third;
    third.start(Helper("single-instance-probe"), {name, "0"});
    QCOMPARE(LineOf(third), QString("owner"));
    QVERIFY(third.waitForFinished(10000));
}

void TestDesktop::dialUp_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<int>("dialUps");
    QTest::addColumn<QString>("hungUp");
    QTest::newRow("none active") << QStringList{} << 0 << QString();
    QTest::newRow("ethernet only") << QStringList{"802-3-ethernet"} << 0 << QString();
    // Of the four types, ppp, gsm and pppoe count as dial-ups, giving 3; the fourth path, pppoe,
    // is the last one, so only it is deactivated.
    QTest::newRow("the last dial-up is hung up")
        << QStringList{"ppp", "802-11-wireless", "gsm", "pppoe"} << 3
        << "/org/freedesktop/NetworkManager/ActiveConnection/4";
}

void TestDesktop::dialUp()
{
    QFETCH(QStringList, types);
    QFETCH(int, dialUps);
    QFETCH(QString, hungUp);
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        QFAIL("dbus-daemon is not installed (package dbus)");
    // A private bus, and the stand-in service on it.
    QProcess daemon;
    // With --print-address=1, the daemon writes its bus address to stdout, and LineOf reads it
    // from there.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    const QString address = LineOf(daemon);
    QVERIFY2(!address.isEmpty(), "dbus-daemon printed no address");
    QProcess manager;
    // The helper receives the bus address and one active-connection type per argument.
    manager.start(Helper("fake-networkmanager"), QStringList{address} + types);
    QCOMPARE(LineOf(manager), QString("ready"));

    {
        // The block ends before disconnectFromBus, so the service and its copy of the connection
        // are gone when the named connection is dropped.
        QDBusConnection bus = QDBusConnection::connectToBus(address, "dialup-test");
        auto service = MakeNetworkManagerDialUp(bus);
        const QList<TDialUpConnection> connections = service->ActiveConnections(100);
        QCOMPARE(connections.size(), dialUps);
        HangUpDialUp(*service);
        if (!hungUp.isEmpty())
            QCOMPARE(LineOf(manager), "deactivated " + hungUp);
        // With a limit of 2, the returned list is expected to hold at most 2 entries, even though
        // 3 dial-ups exist.
        QVERIFY(service->ActiveConnections(2).size() <= 2);
    }
    QDBusConnection::disconnectFromBus("dialup-test");
    // The wait below assumes the helper exits once its input closes; any leftover output would
    // mean an extra deactivation.
    manager.closeWriteChannel();
    QVERIFY(manager.waitForFinished(10000));
    QCOMPARE(QString::fromLatin1(manager.readAll()).trimmed(), QString()); // nothing else was hung up
    daemon.kill();
    daemon.waitForFinished(10000);
}

void TestDesktop::dialUpWithoutNetworkManager()
{
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    const QString address = LineOf(daemon);
    QVERIFY(!address.isEmpty());
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "no-manager");
        auto service = MakeNetworkManagerDialUp(bus);
        // With no service on the bus, both calls must return empty-handed, well within 5 s.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(service->ActiveConnections(100).isEmpty());
        HangUpDialUp(*service); // nothing to hang up, nothing fails
        QVERIFY(clock.elapsed() < 5000);
    }
    QDBusConnection::disconnectFromBus("no-manager");
    daemon.kill();
    daemon.waitForFinished(10000);
    // No bus at all.
    auto unconnected = MakeNetworkManagerDialUp(QDBusConnection::connectToBus("unix:path=/nonexistent", "none"));
    QVERIFY(unconnected->ActiveConnections(100).isEmpty());
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
