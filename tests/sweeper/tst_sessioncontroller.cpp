#include "accounts/accountsecrets.h"
#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "data/seenmessages.h"
#include "platform/registry.h"
#include "sweeper/sessioncontroller.h"
#include "sweeper/settings.h"
#include "tests/support/controllerfixture.h"
#include "tests/support/earlieraccounts.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/recordingmaker.h"
#include "tests/support/secretdoubles.h"
#include "tests/support/sessiondoubles.h"

#include <QElapsedTimer>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(TServerCommand)

namespace {

// A controller with one account aimed at port, its doubles, and what it reported:
// the state and count texts, the pictures and the command-state events, in order.
struct Session : ControllerFixture {
    QStringList reported;
    int closes = 0;
    int fillBatches = 0;

    explicit Session(quint16 port)
    {
        WriteTestAccount(AccountsPath(), port);
        settings.KeepSwept = false; // the scripts speak of DELE alone; the bin has tests of its own
        StartController(Services());
        TSessionController* c = controller.get();
        QObject::connect(c, &TSessionController::StateText, c, [this](const QString& t) { reported << "state " + t; });
        QObject::connect(c, &TSessionController::CountText, c, [this](const QString& t) { reported << "count " + t; });
        QObject::connect(c, &TSessionController::PictureShown, c,
                         [this](TSessionPicture p) { reported << QString("picture %1").arg(int(p)); });
        QObject::connect(c, &TSessionController::CommandsChanged, c,
                         [this](TCommandEvent e) { reported << QString("event %1").arg(int(e)); });
        QObject::connect(c, &TSessionController::CloseNow, c, [this] { ++closes; });
        QObject::connect(c, &TSessionController::FillShows, c, [this] { ++fillBatches; });
    }

    // The state of a session that has ended, whatever ended it.
    void VerifyDisconnected() const
    {
        QVERIFY(!controller->Busy());
        QVERIFY(!controller->Reconnecting());
        QVERIFY(!controller->Connected());
        QVERIFY(!controller->CommandRunning());
        QCOMPARE(controller->Messages()->RecordCount(), 0);
        QVERIFY(!controller->KeepAliveTimer()->isActive());
        QVERIFY(reported.contains(QString("event %1").arg(int(TCommandEvent::Disconnected))));
        QCOMPARE(reported.filter("state ").last(), QString("state Disconnected"));
    }
};

QString Event(TCommandEvent e)
{
    return QString("event %1").arg(int(e));
}

QString Picture(TSessionPicture p)
{
    return QString("picture %1").arg(int(p));
}

} // namespace

// The session controller without any window: the session's course, what it reports to
// its views, the queue of server commands and the recovery after every failure.
class TestSessionController : public QObject {
    Q_OBJECT
private slots:
    void connectFillsAndReports();
    void listedMailIsNewNoMoreInTidewatch();
    void sessionOfTheAccountsProtocol_data();
    void sessionOfTheAccountsProtocol();
    void sweepDeletesExactlyTheMarked_data();
    void sweepDeletesExactlyTheMarked();
    void sweepCutOff_data();
    void sweepCutOff();
    void endAskedDuringSweep_data();
    void endAskedDuringSweep();
    void failuresEndDisconnected_data();
    void failuresEndDisconnected();
    void closeWaitsForTheReplyInFlight();
    void keepAlive();
    void keepAliveLost();
    void viewRetrievesTheCurrentRow_data();
    void viewRetrievesTheCurrentRow();
    void refreshFillsAgain();
    void authentication_data();
    void authentication();
    void loginDelayOnReconnection();
    void drippingServerIsGivenUp_data();
    void drippingServerIsGivenUp();
    void typedPasswordIsKept_data();
    void typedPasswordIsKept();
};

void TestSessionController::connectFillsAndReports()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX\n");
    Session s(fake.Port());
    s.settings.UseConnectSound = true;
    s.controller->RunServerCommand(TServerCommand::Connect);
    QCOMPARE(s.controller->Messages()->RecordCount(), 3);
    QVERIFY(s.controller->Connected() && !s.controller->Busy());
    QVERIFY(s.controller->KeepAliveTimer()->isActive());
    QVERIFY(s.fillBatches >= 1); // the last message shows the rows at least
    QCOMPARE(s.reported,
             (QStringList{Picture(TSessionPicture::Disconnected), Event(TCommandEvent::ConnectAccepted),
                          "state Connecting...", Picture(TSessionPicture::Checking), "state Checking...",
                          "count Total:3", Event(TCommandEvent::FillStarts), Event(TCommandEvent::FillEndsOnline),
                          Event(TCommandEvent::ConnectedOnline), "state Connected",
                          Picture(TSessionPicture::Connected)}));
    QCOMPARE(s.sounds.played.size(), 1); // the connect sound
    s.controller->RunServerCommand(TServerCommand::Disconnect);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    s.VerifyDisconnected();
    QCOMPARE(s.dialUp.hangUps, 1);
    QVERIFY(s.dialogs.asked.isEmpty());
}

// Tidewatch's new mail of the account, once listed here, is new no more for it; another
// account's stays new.
void TestSessionController::listedMailIsNewNoMoreInTidewatch()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}));
    Session s(fake.Port());
    const QString seenPath = s.dir.filePath("Seen.json");
    const QString account = QString("tester@127.0.0.1:%1").arg(fake.Port());
    QCOMPARE(TSeenMessages(seenPath).Update(account, {"1", "2"}), (QSet<QByteArray>{"1", "2"}));
    TSeenMessages(seenPath).Update("other@127.0.0.1:110", {"9"});
    QCOMPARE(TSeenMessages(seenPath).Unlooked(account), (QSet<QByteArray>{"1", "2"}));
    s.controller->RunServerCommand(TServerCommand::Connect);
    QCOMPARE(s.controller->Messages()->RecordCount(), 3);
    TSeenMessages seen(seenPath);
    QCOMPARE(seen.Unlooked(account), QSet<QByteArray>{});
    QCOMPARE(seen.Unlooked("other@127.0.0.1:110"), QSet<QByteArray>{"9"});
    QCOMPARE(seen.Update(account, {"1", "2"}), QSet<QByteArray>{}); // announced before: not again
}

// The account's protocol chooses the session (in the window and in qrsweep, which
// runs the controller's commands against a deadline), with the account's folder for
// IMAP alone; listing it tells Tidewatch's record of the same mailbox that the user
// looked, and leaves another folder's alone. A file of an earlier version is POP3.
void TestSessionController::sessionOfTheAccountsProtocol_data()
{
    QTest::addColumn<int>("version"); // of the accounts file: 0, 1 earlier ones, 2 today's
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<bool>("deadline"); // qrsweep's way
    QTest::addColumn<QByteArray>("opened");
    const int pop3 = int(TMailProtocol::Pop3), imap = int(TMailProtocol::Imap);
    QTest::newRow("POP3") << 2 << pop3 << QByteArray("Spam") << false << QByteArray();
    QTest::newRow("IMAP, INBOX") << 2 << imap << QByteArray() << false << QByteArray();
    QTest::newRow("IMAP, Spam") << 2 << imap << QByteArray("Spam") << false << QByteArray("Spam");
    QTest::newRow("IMAP, Spam, as qrsweep") << 2 << imap << QByteArray("Spam") << true << QByteArray("Spam");
    QTest::newRow("POP3, as qrsweep") << 2 << pop3 << QByteArray() << true << QByteArray();
    QTest::newRow("the first version's file") << 0 << pop3 << QByteArray() << false << QByteArray();
    QTest::newRow("the last file before IMAP, as qrsweep") << 1 << pop3 << QByteArray() << true << QByteArray();
}

void TestSessionController::sessionOfTheAccountsProtocol()
{
    QFETCH(int, version);
    QFETCH(int, protocol);
    QFETCH(QByteArray, folder);
    QFETCH(bool, deadline);
    QFETCH(QByteArray, opened);
    RecordingMaker maker;
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX\n");
    ControllerFixture s;
    TMemTable accounts;
    if (version < 2)
        DefineEarlierAccTable(accounts, version);
    else
        DefineAccTable(accounts);
    AppendTestAccount(accounts, "Test", fake.Port());
    accounts.FieldByName("ACC_Default").SetAsBoolean(true);
    if (version == 2) {
        accounts.FieldByName("ACC_Protocol").SetAsInteger(protocol);
        accounts.FieldByName("ACC_Folder").SetAsString(folder);
    }
    accounts.Post();
    accounts.SaveToFile(s.AccountsPath());
    s.settings.KeepSwept = false;
    s.StartController(s.Services());
    // What Tidewatch announced of this mailbox, and of the account's other folder.
    const QString seenPath = s.dir.filePath("Seen.json");
    const QString key = TSeenMessages::AccountKey("tester", "127.0.0.1", fake.Port(), opened);
    const QString other = TSeenMessages::AccountKey("tester", "127.0.0.1", fake.Port(), opened.isEmpty() ? "Spam" : "");
    TSeenMessages(seenPath).Update(key, {"1"});
    TSeenMessages(seenPath).Update(other, {"9"});
    if (deadline)
        QVERIFY(s.controller->RunServerCommand(TServerCommand::Connect, QDeadlineTimer(60000)));
    else
        s.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY(s.controller->Connected());
    QCOMPARE(maker.asked.value(maker.asked.size() - 1), MailProtocolFromNumber(protocol));
    QCOMPARE(s.controller->Session()->Folder, opened);
    QCOMPARE(s.controller->Messages()->RecordCount(), 3);
    TSeenMessages seen(seenPath);
    QCOMPARE(seen.Unlooked(key), QSet<QByteArray>{});
    QCOMPARE(seen.Unlooked(other), QSet<QByteArray>{"9"});
    if (deadline)
        QVERIFY(s.controller->RunServerCommand(TServerCommand::Disconnect, QDeadlineTimer(60000)));
    else
        s.controller->RunServerCommand(TServerCommand::Disconnect);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
}

void TestSessionController::sweepDeletesExactlyTheMarked_data()
{
    QTest::addColumn<QList<int>>("marked"); // rows
    QTest::addColumn<QString>("deletes");
    QTest::newRow("first and last") << QList<int>{0, 2} << "C: DELE 1\nS: +OK\nC: DELE 3\nS: +OK\n";
    QTest::newRow("none") << QList<int>{} << "";
    QTest::newRow("all") << QList<int>{0, 1, 2} << "C: DELE 1\nS: +OK\nC: DELE 2\nS: +OK\nC: DELE 3\nS: +OK\n";
}

void TestSessionController::sweepDeletesExactlyTheMarked()
{
    QFETCH(QList<int>, marked);
    QFETCH(QString, deletes);
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + deletes + "C: QUIT\nS: +OK\nX\n");
    Session s(fake.Port());
    s.settings.ConfirmDelete = false;
    s.settings.UseSweepSound = true;
    s.controller->RunServerCommand(TServerCommand::Connect);
    s.Mark(marked);
    s.sounds.played.clear();
    s.reported.clear();
    s.controller->RunServerCommand(TServerCommand::SweepAndDisconnect);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(s.sounds.played, QStringList{"0"}); // the sweep sound, once
    QCOMPARE(s.reported.first(), Event(TCommandEvent::SweepStarts));
    QVERIFY(s.reported.contains(Event(TCommandEvent::SweepEnds)));
    s.VerifyDisconnected();
    QVERIFY(s.dialogs.asked.isEmpty());
}

void TestSessionController::sweepCutOff_data()
{
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<QString>("tail"); // the server's side after the list
    QTest::addColumn<int>("timeOut");  // the session's read time-out, ms (0: the account's)
    QTest::addColumn<bool>("closeMeanwhile");
    QTest::addColumn<QString>("shown");
    const QString closes = "C: DELE 1\nS: +OK\nC: DELE 2\nX\n";
    const QString stalls = "C: DELE 1\nS: +OK\nC: DELE 2\nW: 1200\n";
    QTest::newRow("server closes, Sweep & Disconnect") << false << closes << 0 << false << "Connection closed by server";
    QTest::newRow("server closes, Sweep & Refresh") << true << closes << 0 << false << "Connection closed by server";
    QTest::newRow("read time-out, Sweep & Refresh") << true << stalls << 300 << false << "Read timed out";
    QTest::newRow("read time-out, close asked meanwhile") << true << stalls << 300 << true << "Read timed out";
}

// A sweep cut off by a lost connection: no flag stays on, the session ends
// Disconnected, the failure is shown, no sweep sound, no reconnection, and a close
// asked for meanwhile is carried out as soon as the sweep has ended.
void TestSessionController::sweepCutOff()
{
    QFETCH(bool, refresh);
    QFETCH(QString, tail);
    QFETCH(int, timeOut);
    QFETCH(bool, closeMeanwhile);
    QFETCH(QString, shown);
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + tail);
    Session s(fake.Port());
    s.settings.ConfirmDelete = false;
    s.settings.UseSweepSound = true;
    s.controller->RunServerCommand(TServerCommand::Connect);
    if (timeOut)
        s.controller->Session()->TimeOut = timeOut;
    s.Mark({0, 1, 2});
    s.sounds.played.clear();
    if (closeMeanwhile) // while DELE 2 waits
        QTimer::singleShot(150, s.controller.get(), [&] { QVERIFY(!s.controller->AskClose()); });
    s.controller->RunServerCommand(refresh ? TServerCommand::SweepAndRefresh : TServerCommand::SweepAndDisconnect);
    QCOMPARE(s.dialogs.asked.last(), shown);
    QVERIFY(s.sounds.played.isEmpty());
    QCOMPARE(s.dialUp.hangUps, 1);
    QCOMPARE(fake.Connections(), 1);
    QCOMPARE(s.closes, closeMeanwhile ? 1 : 0);
    s.VerifyDisconnected();
    QVERIFY(s.controller->AskClose());
}

void TestSessionController::endAskedDuringSweep_data()
{
    QTest::addColumn<TServerCommand>("command");
    QTest::addColumn<bool>("refresh");
    QTest::newRow("Disconnect during Sweep & Disconnect") << TServerCommand::Disconnect << false;
    QTest::newRow("Disconnect during Sweep & Refresh") << TServerCommand::Disconnect << true;
    QTest::newRow("Offline during Sweep & Disconnect") << TServerCommand::Offline << false;
    QTest::newRow("Offline during Sweep & Refresh") << TServerCommand::Offline << true;
    QTest::newRow("a click on View is dropped") << TServerCommand::View << false;
}

// A command asked for while DELE 1 waits never runs inside that wait: Disconnect and
// Offline stop the sweep after the reply and end the session with one QUIT; any other
// is dropped and the sweep runs on.
void TestSessionController::endAskedDuringSweep()
{
    QFETCH(TServerCommand, command);
    QFETCH(bool, refresh);
    const bool ends = command != TServerCommand::View;
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: DELE 1\nW: 300\nS: +OK\n"
              + (ends ? "" : "C: DELE 2\nS: +OK\nC: DELE 3\nS: +OK\n") + "C: QUIT\nS: +OK\nX\n");
    Session s(fake.Port());
    s.settings.ConfirmDelete = false;
    s.settings.UseSweepSound = true;
    s.controller->RunServerCommand(TServerCommand::Connect);
    s.Mark({0, 1, 2});
    s.sounds.played.clear();
    bool wasRunning = false;
    QTimer::singleShot(100, s.controller.get(), [&] {
        wasRunning = s.controller->CommandRunning() && s.controller->Busy();
        s.controller->RunServerCommand(command);
    });
    // Disconnect and Offline stay on while a sweep runs.
    const TCommandChanges during = CommandChanges(TCommandEvent::SweepStarts, false, true);
    QVERIFY(!during[size_t(TCommand::Disconnect)].has_value() && !during[size_t(TCommand::Offline)].has_value());
    s.controller->RunServerCommand(refresh ? TServerCommand::SweepAndRefresh : TServerCommand::SweepAndDisconnect);
    QVERIFY(wasRunning);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(fake.Connections(), 1); // no reconnection
    QVERIFY(s.dialogs.asked.isEmpty());
    QCOMPARE(s.dialUp.hangUps, 1);
    QCOMPARE(s.sounds.played.size(), ends ? 0 : 1);
    if (command == TServerCommand::Offline) {
        QVERIFY(s.controller->OfflineMode());
        QCOMPARE(s.controller->Messages()->RecordCount(), 3); // the list stays
        QCOMPARE(s.reported.filter("state ").last(), QString("state Offline"));
        QCOMPARE(s.reported.filter("picture ").last(), Picture(TSessionPicture::Offline));
        QVERIFY(s.reported.contains(Event(TCommandEvent::OfflineStarts)));
        QVERIFY(!s.reported.contains(Event(TCommandEvent::Disconnected)));
        QVERIFY(!s.controller->Busy() && !s.controller->Reconnecting() && !s.controller->Connected());
    } else {
        s.VerifyDisconnected();
    }
}

void TestSessionController::failuresEndDisconnected_data()
{
    QTest::addColumn<TServerCommand>("command");
    QTest::addColumn<QString>("tail"); // after a list of three
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<int>("connections");
    const QString login = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 2 20\n";
    const QString refresh = "C: RSET\nS: +OK\nC: QUIT\nS: +OK\nX\n";
    const QString sweep = "C: DELE 1\nS: +OK\nC: QUIT\nS: +OK\nX\n";
    const QString topRefused = login + "C: TOP 1 0\nS: -ERR no such message\nC: QUIT\nS: +OK\nX\n";
    const QString closesInFill = login + "C: TOP 1 0\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\nC: TOP 2 0\nX\n";
    const auto R = TServerCommand::Refresh;
    const auto SR = TServerCommand::SweepAndRefresh;
    QTest::newRow("DELE refused") << TServerCommand::SweepAndDisconnect
                                  << "C: DELE 1\nS: -ERR locked\nC: QUIT\nS: +OK\nX\n"
                                  << QStringList{"Operation failed", "-ERR locked"} << 1;
    // The reconnection of Refresh and Sweep & Refresh fails as Connect does.
    QTest::newRow("Refresh, QUIT refused") << R << "C: RSET\nS: +OK\nC: QUIT\nS: -ERR not now\nX\n"
                                           << QStringList{"-ERR not now"} << 1;
    QTest::newRow("Refresh, TOP refused") << R << refresh + topRefused << QStringList{"-ERR no such message"} << 2;
    QTest::newRow("Refresh, server closes in the fill")
        << R << refresh + closesInFill << QStringList{"Connection closed by server"} << 2;
    QTest::newRow("Sweep & Refresh, QUIT refused") << SR << "C: DELE 1\nS: +OK\nC: QUIT\nS: -ERR not now\nX\n"
                                                   << QStringList{"-ERR not now"} << 1;
    QTest::newRow("Sweep & Refresh, TOP refused") << SR << sweep + topRefused << QStringList{"-ERR no such message"}
                                                  << 2;
    QTest::newRow("Sweep & Refresh, server closes in the fill")
        << SR << sweep + closesInFill << QStringList{"Connection closed by server"} << 2;
}

// Whatever fails, and wherever: the failure is told (a refused command also as
// "Operation failed"), no flag stays on, the line is hung up once, and the session ends Disconnected with an empty list.
void TestSessionController::failuresEndDisconnected()
{
    QFETCH(TServerCommand, command);
    QFETCH(QString, tail);
    QFETCH(QStringList, told);
    QFETCH(int, connections);
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + tail);
    Session s(fake.Port());
    s.settings.ConfirmDelete = false;
    s.controller->RunServerCommand(TServerCommand::Connect);
    s.Mark({0});
    s.controller->RunServerCommand(command);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(s.dialogs.asked, told);
    QCOMPARE(fake.Connections(), connections);
    QCOMPARE(s.dialUp.hangUps, 1);
    s.VerifyDisconnected();
}

// A close asked for while a DELE waits: refused now, the sweep stops after the reply,
// QUIT ends the session, and the close follows once.
void TestSessionController::closeWaitsForTheReplyInFlight()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: DELE 1\nW: 300\nS: +OK\nC: QUIT\nS: +OK\nX\n");
    Session s(fake.Port());
    s.settings.ConfirmDelete = false;
    s.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY(s.controller->AskClose()); // idle: the window may close at once
    s.Mark({0, 1});
    bool refused = false;
    QTimer::singleShot(100, s.controller.get(), [&] { refused = !s.controller->AskClose(); });
    s.controller->RunServerCommand(TServerCommand::SweepAndRefresh);
    QVERIFY(refused);
    QCOMPARE(s.closes, 1);
    s.controller->EndSession(); // the window's close: nothing more to send
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(fake.Connections(), 1);
    QVERIFY(s.dialogs.asked.isEmpty());
}

// While connected and idle, a NOOP every KeepAlive seconds (four minutes by
// default); none while a fill or a sweep runs, or a refill; the disconnected event
// stops the timer.
void TestSessionController::keepAlive()
{
    FakePop3Server fake;
    const QString login = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 1 10\n";
    const QString fill = "C: TOP 1 0\nW: 300\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\n";
    fake.Load(login + fill + "C: NOOP\nS: +OK\nC: NOOP\nS: +OK\nC: DELE 1\nW: 300\nS: +OK\nC: QUIT\nS: +OK\nX\n"
              + login + fill + "C: NOOP\nS: +OK\nC: QUIT\nS: +OK\nX\n");
    Session s(fake.Port());
    s.settings.ConfirmDelete = false;
    TSessionController* c = s.controller.get();
    auto tickIn = [&](int ms) { QTimer::singleShot(ms, c, [c] { c->KeepAliveTimerTimer(); }); };
    tickIn(100); // while TOP 1 waits
    c->RunServerCommand(TServerCommand::Connect);
    QVERIFY(c->KeepAliveTimer()->isActive());
    QCOMPARE(c->KeepAliveTimer()->interval(), 240000);
    c->KeepAliveTimer()->stop(); // ticks by hand from here
    c->KeepAliveTimerTimer();
    c->KeepAliveTimerTimer();
    QCOMPARE(fake.ClientLines().count("NOOP\r\n"), 2);
    s.Mark({0});
    s.settings.KeepAlive = 1; // the refilled session's timer: one second
    tickIn(100);              // while DELE 1 waits
    c->RunServerCommand(TServerCommand::SweepAndRefresh);
    QCOMPARE(c->Messages()->RecordCount(), 1); // refilled
    QCOMPARE(s.reported.filter("state ").last(), QString("state Connected"));
    QCOMPARE(fake.ClientLines().count("NOOP\r\n"), 2); // none during the sweep or the refill
    QCOMPARE(c->KeepAliveTimer()->interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(fake.ClientLines().count("NOOP\r\n"), 3, 3000);
    c->RunServerCommand(TServerCommand::Disconnect);
    QVERIFY(!c->KeepAliveTimer()->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QVERIFY(s.dialogs.asked.isEmpty());
}

// A NOOP that finds the connection gone ends the session like any lost connection;
// a KeepAlive of 0 sends none.
void TestSessionController::keepAliveLost()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: NOOP\nX\n");
    Session s(fake.Port());
    s.settings.KeepAlive = 1;
    s.controller->RunServerCommand(TServerCommand::Connect);
    s.Mark({0, 1, 2});
    QTRY_COMPARE_WITH_TIMEOUT(s.dialogs.asked, QStringList{"Connection closed by server"}, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    s.VerifyDisconnected();
    QCOMPARE(s.dialUp.hangUps, 1);

    FakePop3Server quiet;
    quiet.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX\n");
    Session off(quiet.Port());
    off.settings.KeepAlive = 0;
    off.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY(!off.controller->KeepAliveTimer()->isActive());
    QVERIFY(off.controller->AskClose());
    off.controller->EndSession();
    QTRY_COMPARE_WITH_TIMEOUT(quiet.Verify(), QString(), 2000);
}

void TestSessionController::viewRetrievesTheCurrentRow_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("retrieved");
    QTest::newRow("retrieved") << "S: +OK\nS: Subject: b\nS: \nS: the body\nS: .\n" << true;
    QTest::newRow("refused") << "S: -ERR no such message\n" << false;
}

// View retrieves the message of the current row and hands it to the viewer; a refused
// RETR is told with the server's words and hands over nothing. The session stays.
void TestSessionController::viewRetrievesTheCurrentRow()
{
    QFETCH(QString, reply);
    QFETCH(bool, retrieved);
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: RETR 2\n" + reply + "C: QUIT\nS: +OK\nX\n");
    Session s(fake.Port());
    QTemporaryDir attachments;
    s.controller->Session()->AttachFilePath = QFile::encodeName(attachments.path());
    s.controller->RunServerCommand(TServerCommand::Connect);
    s.controller->Messages()->SetRecNo(2);
    QList<QByteArray> shown;
    int views = 0;
    QObject::connect(s.controller.get(), &TSessionController::ViewMessage, s.controller.get(),
                     [&](const TMailMessage* message, bool) {
                         ++views;
                         if (message)
                             shown = message->Body;
                     });
    s.controller->RunServerCommand(TServerCommand::View);
    QCOMPARE(views, 1);
    QCOMPARE(shown, retrieved ? QList<QByteArray>{"the body"} : QList<QByteArray>{});
    QCOMPARE(s.dialogs.asked.size(), retrieved ? 0 : 1);
    if (!retrieved)
        QVERIFY(s.dialogs.asked.first().startsWith("Error reading message\n\n-ERR no such message"));
    QVERIFY(s.controller->Connected());
    s.controller->RunServerCommand(TServerCommand::Disconnect);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
}

// Refresh: RSET and QUIT end the session, a new one fills the list again; the marks
// are gone with the old list.
void TestSessionController::refreshFillsAgain()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: RSET\nS: +OK\nC: QUIT\nS: +OK\nX\n"
              + MessagesWithSubjects({"d", "e"}) + "C: QUIT\nS: +OK\nX\n");
    Session s(fake.Port());
    s.controller->RunServerCommand(TServerCommand::Connect);
    s.Mark({0});
    s.controller->RunServerCommand(TServerCommand::Refresh);
    QCOMPARE(s.controller->Messages()->RecordCount(), 2);
    const int deleted = s.controller->Messages()->FieldNo("Deleted");
    QVERIFY(!s.controller->Messages()->BooleanAt(0, deleted));
    QVERIFY(s.controller->Connected() && !s.controller->Reconnecting());
    QCOMPARE(s.dialUp.hangUps, 0); // the session goes on: no hang-up between the two
    QVERIFY(s.reported.contains(Event(TCommandEvent::DisconnectedReconnecting)));
    QCOMPARE(s.reported.filter("state ").last(), QString("state Connected"));
    s.controller->RunServerCommand(TServerCommand::Disconnect);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(fake.Connections(), 2);
    QVERIFY(s.dialogs.asked.isEmpty());
}

void TestSessionController::authentication_data()
{
    QTest::addColumn<bool>("corrected");
    QTest::newRow("corrected in the dialog") << true;
    QTest::newRow("cancelled") << false;
}

// A refused USER asks for the user name and password again: corrected, the session
// logs in with them; cancelled, it ends with one hang-up and nothing more to tell.
void TestSessionController::authentication()
{
    QFETCH(bool, corrected);
    FakePop3Server fake;
    if (corrected)
        fake.Load("S: +OK\nC: USER tester\nS: -ERR who\nC: USER ann\nS: +OK\nC: PASS right\nS: +OK\nC: STAT\nS: +OK 0 0\n"
                  "C: QUIT\nS: +OK");
    else
        fake.Load("S: +OK\nC: USER tester\nS: -ERR who\nC: QUIT\nS: +OK");
    Session s(fake.Port());
    if (corrected)
        s.dialogs.credentials = {{"ann", "right"}};
    s.controller->RunServerCommand(TServerCommand::Connect);
    QCOMPARE(s.dialogs.authentications, 1);
    if (corrected) {
        QCOMPARE(s.reported.filter("state ").last(), QString("state Connected"));
        QCOMPARE(s.reported.filter("count ").last(), QString("count Total:0"));
        QVERIFY(!s.reported.contains(Event(TCommandEvent::FillStarts))); // nothing to fill
        QVERIFY(s.reported.contains(Event(TCommandEvent::ConnectedOnline)));
        s.controller->RunServerCommand(TServerCommand::Disconnect);
    } else {
        QCOMPARE(s.reported.filter("state ").last(), QString("state Disconnected"));
        QVERIFY(s.reported.contains(Event(TCommandEvent::ConnectFailed)));
        QCOMPARE(s.dialUp.hangUps, 1); // one session end, one hang-up
    }
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QVERIFY(s.dialogs.asked.isEmpty());
}

// A server that wants logins a minute apart refuses the reconnection of Sweep &
// Refresh: the user is told how long to wait and never asked for the password.
void TestSessionController::loginDelayOnReconnection()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: DELE 2\nS: +OK\nC: QUIT\nS: +OK\nX\n"
              + "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\n"
                "S: -ERR [LOGIN-DELAY] Logins must be at least 1 minute apart\n"
                "C: CAPA\nS: +OK\nS: USER\nS: LOGIN-DELAY 60\nS: .\nC: QUIT\nS: +OK\nX\n");
    Session s(fake.Port());
    s.settings.ConfirmDelete = false;
    s.controller->RunServerCommand(TServerCommand::Connect);
    s.Mark({1});
    s.controller->RunServerCommand(TServerCommand::SweepAndRefresh);
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(s.dialogs.authentications, 0);
    QCOMPARE(s.dialogs.asked.size(), 1);
    QVERIFY2(s.dialogs.asked.first().contains("60 seconds")
                 && s.dialogs.asked.first().contains("Logins must be at least 1 minute apart"),
             qPrintable(s.dialogs.asked.first()));
    s.VerifyDisconnected();
}

void TestSessionController::drippingServerIsGivenUp_data()
{
    QTest::addColumn<TServerCommand>("command");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("deadline");  // ms for the whole command; 0: none
    QTest::addColumn<int>("minuteMs"); // the unit of the account's time-out (1 minute)
    QTest::addColumn<QString>("told");
    const QString login = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 1 10\n";
    // Short lines, a byte every 100 ms: no line takes long, the reply never ends.
    const QString drippedHeader = "C: TOP 1 0\nS: +OK\n" + DripScript(QString("a\\r\\n").repeated(60), 100);
    const QString told = "The time allowed for the server ran out; the connection was closed";
    QTest::newRow("a fill, within the command's deadline")
        << TServerCommand::Connect << login + drippedHeader << 800 << 60000 << told;
    QTest::newRow("a sweep, within the command's deadline")
        << TServerCommand::SweepAndDisconnect
        << ThreeMessages({"a", "b", "c"}) + "C: DELE 1\n" + DripScript("+OK deleting slowly", 100) << 800 << 60000
        << told;
    QTest::newRow("a fill, within the account's time-out")
        << TServerCommand::Connect << login + drippedHeader << 0 << 800 << told;
}

// A server that drips its bytes keeps every read alive: the deadline of the command
// (qrsweep's limit per account), or the account's own time-out for a connect and each
// message of its fill, ends the command all the same, and the window is Disconnected.
void TestSessionController::drippingServerIsGivenUp()
{
    QFETCH(TServerCommand, command);
    QFETCH(QString, script);
    QFETCH(int, deadline);
    QFETCH(int, minuteMs);
    QFETCH(QString, told);
    FakePop3Server fake;
    fake.Load(script);
    Session s(fake.Port());
    s.settings.ConfirmDelete = false;
    s.controller->Accounts().MinuteMs = minuteMs;
    if (command != TServerCommand::Connect) {
        s.controller->RunServerCommand(TServerCommand::Connect);
        QVERIFY(s.controller->Connected());
        s.Mark({0});
    }
    QElapsedTimer clock;
    clock.start();
    const bool inTime = deadline ? s.controller->RunServerCommand(command, QDeadlineTimer(deadline))
                                 : (s.controller->RunServerCommand(command), true);
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(inTime, deadline == 0);
    QCOMPARE(s.dialogs.asked.size(), 1);
    QVERIFY2(s.dialogs.asked.first().startsWith(told), qPrintable(s.dialogs.asked.first()));
    s.VerifyDisconnected();
    QCOMPARE(s.dialUp.hangUps, 1);
    // The next command is not cut short by a deadline that has passed.
    QCOMPARE(s.controller->Session()->Deadline.isForever(), true);
}

void TestSessionController::typedPasswordIsKept_data()
{
    QTest::addColumn<bool>("keyring");
    QTest::addColumn<bool>("taken"); // the server took the typed password
    QTest::newRow("without a keyring") << false << true;
    QTest::newRow("with a keyring") << true << true;
    QTest::newRow("refused again: nothing kept") << true << false;
}

// A password typed into "Authorization failed" that the server takes becomes the
// account's: in the keyring (or scrambled in the file without one), published to
// Tidewatch; the next Connect logs in with it without asking. One the server refuses
// as well changes nothing.
void TestSessionController::typedPasswordIsKept()
{
    QFETCH(bool, keyring);
    QFETCH(bool, taken);
    const QString refused = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: -ERR [AUTH] wrong\n";
    const QString fresh = "C: USER tester\nS: +OK\nC: PASS fresh\n";
    FakePop3Server fake;
    if (taken)
        fake.Load(refused + fresh + "S: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\nX\n" + "S: +OK\n" + fresh
                  + "S: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\nX\n");
    else
        fake.Load(refused + fresh + "S: -ERR [AUTH] wrong\nC: QUIT\nS: +OK\nX\n");
    MemorySecrets secrets;
    ControllerFixture f;
    WriteTestAccount(f.AccountsPath(), fake.Port());
    TSessionController::Services services = f.Services();
    if (keyring)
        services.secrets = &secrets;
    f.StartController(services);
    f.dialogs.credentials = {{"tester", "fresh"}};
    f.controller->RunServerCommand(TServerCommand::Connect);
    QCOMPARE(f.controller->Connected(), taken);
    QCOMPARE(f.dialogs.authentications, 1);
    if (taken) {
        f.controller->RunServerCommand(TServerCommand::Disconnect);
        f.controller->RunServerCommand(TServerCommand::Connect); // asks nothing
        QVERIFY(f.controller->Connected());
        f.controller->RunServerCommand(TServerCommand::Disconnect);
    }
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(f.dialogs.authentications, 1);
    QVERIFY2(f.dialogs.asked.isEmpty(), qPrintable(f.dialogs.asked.join('\n')));

    // What the file (and the keyring) keep, and what Tidewatch is given.
    const QByteArray kept = taken ? "fresh" : "secret";
    TMemTable accounts;
    DefineAccTable(accounts);
    QCOMPARE(LoadAccounts(accounts, f.AccountsPath()), QString());
    accounts.First();
    const quint16 key = f.controller->Accounts().ScrambleKey();
    TNoSecretStore none;
    QCOMPARE(AccountPassword(accounts, key, keyring ? static_cast<ISecretStore&>(secrets) : none), kept);
    if (!taken)
        return;
    const QByteArray scrambled = accounts.FieldByName("ACC_Pass").AsString();
    QCOMPARE(scrambled.isEmpty(), keyring);
    f.registry->OpenKey(QLatin1String(kCheckerKey), false);
    const QByteArray published = f.registry->ReadString("Pass");
    f.registry->CloseKey();
    if (keyring) {
        QVERIFY(published.isEmpty());
        QCOMPARE(secrets.held.value(PasswordKey(AccountKey(accounts))), QByteArray("fresh"));
    } else {
        QCOMPARE(Decrypt(published, key), QByteArray("fresh"));
    }
}

QTEST_GUILESS_MAIN(TestSessionController)
#include "tst_sessioncontroller.moc"
