#include "accounts/accountlock.h"
#include "data/memtable.h"
#include "data/messagetable.h"
#include "data/seenmessages.h"
#include "data/sweptbin.h"
#include "sweeper/operations.h"
#include "transport/security.h"
#include "transport/mailmessage.h"
#include "tests/support/controllerfixture.h"
#include "accounts/accountsecrets.h"
#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "tests/support/dovecot.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/sessiondoubles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// All accounts in one list, against two private Dovecots (one of them 20 ms away
// behind a slow proxy) and an account whose password is wrong: the list and its
// accounts, a sweep that deletes exactly the marked rows on each server, View of any
// row, the failing account named while the others work, and each account's lock.
class TestAllAccounts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void oneListOfEveryAccount();
    void viewAndKeepAliveUseTheRowsAccount();
    void sweepDeletesTheMarkedRowsOnEachServer();
    void sweepAndRefreshListsWhatStays();
    void offlineListKeepsTheAccounts();
    void certificateQuestionNamesTheAccount();
    void noAccountConnects();
    void disconnectStopsTheConnect();
    void disconnectGivesUpADrippingAccount();
    void timeOutEndsADrippingAccount_data();
    void timeOutEndsADrippingAccount();
    void questionsOpenOneAtATime();
    void cancelledAccountIsLeftOut_data();
    void cancelledAccountIsLeftOut();
    void typedPasswordIsKeptWithItsAccount();

private:
    // A fresh controller whose accounts (all in All accounts, the first the default)
    // are the fake servers given; dialogs answer its questions (the fixture's when
    // none); minuteMs is the unit of the accounts' time-out of one minute.
    void StartWith(const QList<std::pair<QByteArray, const FakePop3Server*>>& servers, Dialogs* dialogs = nullptr,
                   int minuteMs = 60000);
    // Connects with All accounts and waits for the fill's end.
    void ConnectAll();
    void RunAndWait(TServerCommand command);
    // The rows of one account: (list position, number on its server, Message-ID).
    struct Row {
        int position;
        int serverNumber;
        QByteArray messageId;
    };
    QList<Row> RowsOf(const QByteArray& account) const;

    QTemporaryDir m_serverDir;
    DovecotServer m_work, m_home;
    DovecotServer::Options m_workOptions, m_homeOptions;
    QProcess m_proxy;
    quint16 m_farPort = 0;
    std::unique_ptr<ControllerFixture> m_fixture;
};

namespace {

constexpr int kWork = 12;
constexpr int kHome = 7;

void AddAccount(TMemTable& accounts, const QByteArray& name, quint16 port, const QByteArray& password,
                bool inAll = true)
{
    AppendTestAccount(accounts, name, port, password);
    accounts.FieldByName("ACC_Default").SetAsBoolean(name == "Work");
    accounts.FieldByName("ACC_NotInAll").SetAsBoolean(!inAll);
    accounts.Post();
}

// Answers as Dialogs does, but only after a while in the event loop, as a modal dialog
// waits for the user; counts the dialogs open at once.
class ModalDialogs : public Dialogs {
public:
    int open = 0;
    int most = 0;
    int openMs = 300; // how long each dialog stays open
    Answer Message(const QString& text, const QString& caption, Icon icon, Buttons buttons) override
    {
        Modal modal(*this);
        return Dialogs::Message(text, caption, icon, buttons);
    }
    bool AskAuthentication(const QString& place, QByteArray& user, QByteArray& password) override
    {
        Modal modal(*this);
        return Dialogs::AskAuthentication(place, user, password);
    }

private:
    struct Modal {
        explicit Modal(ModalDialogs& d) : dialogs(d)
        {
            dialogs.most = std::max(dialogs.most, ++dialogs.open);
            QTest::qWait(dialogs.openMs);
        }
        ~Modal() { --dialogs.open; }
        ModalDialogs& dialogs;
    };
};

QByteArray MessageIdOf(const QByteArray& header)
{
    for (const QByteArray& line : header.split('\n'))
        if (line.startsWith("Message-ID: "))
            return line.mid(12).trimmed();
    return {};
}

} // namespace

void TestAllAccounts::initTestCase()
{
    QVERIFY(m_serverDir.isValid());
    DovecotServer::LetMailUserThrough(m_serverDir.path());
    QString error;
    m_workOptions.messages = kWork;
    m_homeOptions.messages = kHome;
    QVERIFY2(m_work.Start(m_serverDir.filePath("work"), m_workOptions, &error), qPrintable(error));
    QVERIFY2(m_home.Start(m_serverDir.filePath("home"), m_homeOptions, &error), qPrintable(error));
    m_proxy.start("python3", {QUARROW_SOURCE_DIR "/tests/support/slow-proxy.py", QString::number(m_home.Port()), "20"});
    QVERIFY(m_proxy.waitForStarted(10000));
    QVERIFY(m_proxy.waitForReadyRead(10000));
    m_farPort = quint16(m_proxy.readLine().trimmed().toUInt());
    QVERIFY(m_farPort != 0);
}

void TestAllAccounts::cleanupTestCase()
{
    m_proxy.closeWriteChannel();
    if (!m_proxy.waitForFinished(5000)) {
        m_proxy.kill();
        m_proxy.waitForFinished();
    }
}

void TestAllAccounts::init()
{
    m_fixture = std::make_unique<ControllerFixture>();
    TMemTable accounts;
    DefineAccTable(accounts);
    AddAccount(accounts, "Work", m_work.Port(), "secret");
    AddAccount(accounts, "Home", m_farPort, "secret");
    AddAccount(accounts, "Wrong", m_work.Port(), "not the password");
    AddAccount(accounts, "Old", m_work.Port(), "not the password", false);
    accounts.SaveToFile(m_fixture->AccountsPath());
    m_fixture->settings.ConfirmDelete = true;
    m_fixture->StartController(m_fixture->Services());
    m_fixture->controller->SetAllAccounts(true);
}

void TestAllAccounts::cleanup()
{
    if (m_fixture->controller && m_fixture->controller->Connected())
        RunAndWait(TServerCommand::Disconnect);
    m_fixture.reset();
}

void TestAllAccounts::RunAndWait(TServerCommand command)
{
    TSessionController& controller = *m_fixture->controller;
    controller.RunServerCommand(command);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.CommandRunning(), 60000);
}

void TestAllAccounts::ConnectAll()
{
    RunAndWait(TServerCommand::Connect);
}

QList<TestAllAccounts::Row> TestAllAccounts::RowsOf(const QByteArray& account) const
{
    const TMemTable& list = *m_fixture->controller->Messages();
    QList<Row> rows;
    for (int row = 0; row < list.RecordCount(); ++row)
        if (list.ValueAt(row, list.FieldNo("MM_Account")) == account)
            rows.append({row, list.IntegerAt(row, list.FieldNo("MM_ServerNumber")),
                         MessageIdOf(list.ValueAt(row, list.FieldNo("MM_Header")))});
    return rows;
}

void TestAllAccounts::oneListOfEveryAccount()
{
    TSessionController& controller = *m_fixture->controller;
    QSignalSpy states(&controller, &TSessionController::StateText);
    QSignalSpy tips(&controller, &TSessionController::StateTip);
    QList<int> shown; // the rows listed at each showing
    connect(&controller, &TSessionController::FillShows, this,
            [&] { shown << controller.Messages()->RecordCount(); });
    // What Tidewatch announced of each account and the user has not looked at yet.
    const QString seenPath = TSeenMessages::PathBeside(m_fixture->AccountsPath());
    const QString work = TSeenMessages::AccountKey("tester", "127.0.0.1", m_work.Port());
    const QString home = TSeenMessages::AccountKey("tester", "127.0.0.1", m_farPort);
    const QString notListed = TSeenMessages::AccountKey("tester", "127.0.0.1", 1);
    for (const QString& account : {work, home, notListed})
        TSeenMessages(seenPath).Update(account, {"announced"});
    ConnectAll();
    QVERIFY(controller.Connected());
    QVERIFY(controller.AllAccounts());
    // Each account listed here is looked at: new no more in Tidewatch; another stays.
    QCOMPARE(TSeenMessages(seenPath).Unlooked(work), QSet<QByteArray>{});
    QCOMPARE(TSeenMessages(seenPath).Unlooked(home), QSet<QByteArray>{});
    QCOMPARE(TSeenMessages(seenPath).Unlooked(notListed), QSet<QByteArray>{"announced"});
    // Work's rows were listed as soon as its fill ended, while Home (20 ms away) was
    // still filling.
    QCOMPARE(shown, (QList<int>{kWork, kWork + kHome}));

    // Every included account's messages, each with its number on its own server; the
    // list numbers its rows once.
    const TMemTable& list = *controller.Messages();
    QCOMPARE(list.RecordCount(), kWork + kHome);
    for (const auto& [account, count] : {std::pair<QByteArray, int>{"Work", kWork}, {"Home", kHome}}) {
        QSet<int> numbers;
        QSet<QByteArray> ids;
        for (const Row& row : RowsOf(account)) {
            numbers.insert(row.serverNumber);
            ids.insert(row.messageId);
        }
        QCOMPARE(numbers.size(), count);
        QCOMPARE(*std::max_element(numbers.begin(), numbers.end()), count);
        QCOMPARE(ids, account == "Work" ? m_work.MessageIdsInMailbox() : m_home.MessageIdsInMailbox());
    }
    QSet<int> keys;
    for (int row = 0; row < list.RecordCount(); ++row)
        keys.insert(list.IntegerAt(row, list.FieldNo("MM_Number")));
    QCOMPARE(keys.size(), kWork + kHome);

    // The wrong password was asked again naming its account, refused, and told in the
    // status bar; the account left out of All accounts was not tried.
    QCOMPARE(m_fixture->dialogs.authentications, 1);
    QCOMPARE(m_fixture->dialogs.authenticationPlaces, QStringList{"Wrong (127.0.0.1)"});
    QCOMPARE(controller.FailedAccounts().size(), 1);
    QCOMPARE(controller.FailedAccounts().first().first, QByteArray("Wrong"));
    QVERIFY(!controller.FailedAccounts().first().second.isEmpty());
    QCOMPARE(states.last().first().toString(), QString("Connected: 2 of 3 accounts (Wrong failed)"));
    QVERIFY(tips.last().first().toString().startsWith("Wrong: "));
    QVERIFY2(m_fixture->dialogs.asked.isEmpty(), qPrintable(m_fixture->dialogs.asked.join('\n')));

    // Each connected account is the window's alone; the failed one is free.
    TAccountLock other(m_fixture->AccountsPath());
    QString holder;
    QVERIFY(!other.Take("Work", &holder));
    QVERIFY(!other.Take("Home", &holder));
    QVERIFY(other.Take("Wrong", &holder));
    other.Release();

    // Disconnect ends every session and lets the accounts go.
    RunAndWait(TServerCommand::Disconnect);
    QVERIFY(!controller.Connected());
    QVERIFY(controller.Messages()->IsEmpty());
    QVERIFY(other.Take("Work", &holder));
    QVERIFY(other.Take("Home", &holder));
}

void TestAllAccounts::viewAndKeepAliveUseTheRowsAccount()
{
    TSessionController& controller = *m_fixture->controller;
    ConnectAll();
    QVERIFY(controller.Connected());
    TMemTable& list = *controller.Messages();
    // The last row of Home (20 ms away) and the first of Work: each is retrieved from
    // its own server by its own number.
    for (const Row& row : {RowsOf("Home").last(), RowsOf("Work").first()}) {
        QList<QByteArray> viewed; // the Message-ID of each message shown; empty when none
        const auto shown = connect(&controller, &TSessionController::ViewMessage, this,
                                   [&](const TMailMessage* message, bool) {
                                       viewed << (message ? message->Header.FieldValue("Message-ID").trimmed() : QByteArray());
                                   });
        list.SetRecNo(row.position + 1);
        RunAndWait(TServerCommand::View);
        disconnect(shown);
        QCOMPARE(viewed.size(), 1);
        QCOMPARE(viewed.first(), row.messageId);
    }
    RunAndWait(TServerCommand::KeepAlive);
    QVERIFY(controller.Connected());
    QCOMPARE(controller.FailedAccounts().size(), 1); // Wrong, from the connect; nothing lost
}

void TestAllAccounts::sweepDeletesTheMarkedRowsOnEachServer()
{
    TSessionController& controller = *m_fixture->controller;
    ConnectAll();
    // Two rows of Work and three of Home, by hand.
    const QList<Row> work = RowsOf("Work"), home = RowsOf("Home");
    const QList<Row> marked{work[1], work[5], home[0], home[3], home[6]};
    QList<int> positions;
    QSet<QByteArray> workGone, homeGone;
    for (const Row& row : marked) {
        positions << row.position;
        (row.position == work[1].position || row.position == work[5].position ? workGone : homeGone)
            .insert(row.messageId);
    }
    m_fixture->Mark(positions);
    const QSet<QByteArray> workBefore = m_work.MessageIdsInMailbox(), homeBefore = m_home.MessageIdsInMailbox();

    m_fixture->dialogs.answers = {IUserDialogs::Answer::Yes};
    RunAndWait(TServerCommand::SweepAndDisconnect);
    // The question counted per account.
    QVERIFY(!m_fixture->dialogs.asked.isEmpty());
    const QString question = m_fixture->dialogs.asked.first();
    QVERIFY2(question.startsWith("Delete the 5 marked message(s)"), qPrintable(question));
    QVERIFY2(question.contains("Work: 2\nHome: 3"), qPrintable(question));
    QCOMPARE(m_fixture->dialogs.asked.size(), 1);

    QCOMPARE(m_work.MessageIdsInMailbox(), workBefore - workGone);
    QCOMPARE(m_home.MessageIdsInMailbox(), homeBefore - homeGone);
    QVERIFY(!controller.Connected());

    // The bin kept each of them with its account, confirmed swept.
    QMap<QString, int> kept;
    for (const TSweptItem& item : TSweptBin(controller.SweptFolder()).Items()) {
        ++kept[item.account];
        QVERIFY(!item.maybeOnServer);
    }
    QCOMPARE(kept, (QMap<QString, int>{{"Work", 2}, {"Home", 3}}));
    TAccountLock other(m_fixture->AccountsPath());
    QString holder;
    QVERIFY(other.Take("Work", &holder));
    QVERIFY(other.Take("Home", &holder));
}

void TestAllAccounts::sweepAndRefreshListsWhatStays()
{
    TSessionController& controller = *m_fixture->controller;
    ConnectAll();
    const QSet<QByteArray> workBefore = m_work.MessageIdsInMailbox(), homeBefore = m_home.MessageIdsInMailbox();
    const Row work = RowsOf("Work").last(), home = RowsOf("Home").first();
    m_fixture->Mark({work.position, home.position});
    m_fixture->dialogs.answers = {IUserDialogs::Answer::Yes};
    RunAndWait(TServerCommand::SweepAndRefresh);
    // Both servers lost exactly their marked message, and the list shows what stays.
    QCOMPARE(m_work.MessageIdsInMailbox(), workBefore - QSet<QByteArray>{work.messageId});
    QCOMPARE(m_home.MessageIdsInMailbox(), homeBefore - QSet<QByteArray>{home.messageId});
    QVERIFY(controller.Connected());
    QCOMPARE(controller.Messages()->RecordCount(), int(workBefore.size() + homeBefore.size()) - 2);
    QCOMPARE(RowsOf("Work").size(), workBefore.size() - 1);
    // Refresh lists them again, nothing deleted and nothing marked.
    RunAndWait(TServerCommand::Refresh);
    QVERIFY(controller.Connected());
    QCOMPARE(controller.Messages()->RecordCount(), int(workBefore.size() + homeBefore.size()) - 2);
    QCOMPARE(CountMarked(*controller.Messages()), 0);
    QCOMPARE(m_work.MessageIdsInMailbox().size(), workBefore.size() - 1);
}

void TestAllAccounts::offlineListKeepsTheAccounts()
{
    TSessionController& controller = *m_fixture->controller;
    ConnectAll();
    const int rows = controller.Messages()->RecordCount();
    RunAndWait(TServerCommand::Offline);
    QVERIFY(!controller.Connected());
    QVERIFY(controller.OfflineMode());
    QCOMPARE(controller.Messages()->RecordCount(), rows);
    // A saved list keeps each row's account.
    const QString path = m_fixture->dir.filePath("all.qrl");
    controller.Messages()->SaveToFile(path);
    TMemTable read;
    messagetable::DefineMemoryData(read);
    read.LoadFromFile(path);
    QCOMPARE(read.RecordCount(), rows);
    QMap<QByteArray, int> accounts;
    for (int row = 0; row < rows; ++row)
        ++accounts[read.ValueAt(row, read.FieldNo("MM_Account"))];
    QCOMPARE(accounts, (QMap<QByteArray, int>{{"Work", int(m_work.MessageIdsInMailbox().size())},
                                              {"Home", int(m_home.MessageIdsInMailbox().size())}}));
}

// A server whose certificate is not trusted yet: the question names the account, and
// the certificate trusted is kept with that account.
void TestAllAccounts::certificateQuestionNamesTheAccount()
{
    QTemporaryDir dir;
    DovecotServer::LetMailUserThrough(dir.path());
    TestCertificates authority;
    QString error, certificate, key;
    QVERIFY2(TestCertificates::MakeAuthority(dir.filePath("ca"), &authority, &error), qPrintable(error));
    QVERIFY2(authority.MakeServer("secure", "localhost", &certificate, &key, &error), qPrintable(error));
    DovecotServer::Options options;
    options.messages = 4;
    options.certificateFile = certificate;
    options.keyFile = key;
    DovecotServer secure;
    QVERIFY2(secure.Start(dir.filePath("secure"), options, &error), qPrintable(error));

    TMemTable accounts;
    DefineAccTable(accounts);
    QCOMPARE(LoadAccounts(accounts, m_fixture->AccountsPath()), QString());
    AddAccount(accounts, "Secure", secure.TlsPort(), "secret");
    accounts.Edit();
    accounts.FieldByName("ACC_Security").SetAsInteger(int(TSecurity::Tls));
    accounts.Post();
    accounts.SaveToFile(m_fixture->AccountsPath());
    // Dialogs that stay open a while, as the user's do: the certificate question and
    // Wrong's password question (its server answers after a delay) come together, and
    // open one after the other.
    ModalDialogs dialogs;
    dialogs.openMs = 3000;
    TSessionController::Services services = m_fixture->Services();
    services.dialogs = &dialogs;
    m_fixture->StartController(services);
    m_fixture->controller->SetAllAccounts(true);
    dialogs.answers = {IUserDialogs::Answer::Yes};
    ConnectAll();

    TSessionController& controller = *m_fixture->controller;
    QCOMPARE(dialogs.asked.size(), 1);
    QVERIFY2(dialogs.asked[0].startsWith(
                 "The account \"Secure\":\n\nThe certificate of 127.0.0.1 cannot be verified:"),
             qPrintable(dialogs.asked[0]));
    QCOMPARE(dialogs.authentications, 1);
    QCOMPARE(dialogs.most, 1);
    QCOMPARE(RowsOf("Secure").size(), 4);
    QCOMPARE(controller.FailedAccounts().size(), 1); // Wrong, as always
    QCOMPARE(controller.Messages()->RecordCount(), RowsOf("Work").size() + RowsOf("Home").size() + 4);
    // Kept with Secure alone, in the accounts file.
    QCOMPARE(LoadAccounts(accounts, m_fixture->AccountsPath()), QString());
    const QByteArray fingerprint = TestCertificates::FingerprintOf(certificate);
    for (int row = 0; row < accounts.RecordCount(); ++row)
        QCOMPARE(accounts.ValueAt(row, accounts.FieldNo("ACC_Fingerprint")),
                 accounts.ValueAt(row, accounts.FieldNo("ACC_Name")) == "Secure" ? fingerprint : QByteArray());
    RunAndWait(TServerCommand::Disconnect);
    m_fixture->controller.reset(); // before the dialogs it asks
}

void TestAllAccounts::noAccountConnects()
{
    // Every included account refused: nothing to list, each named in one message.
    TMemTable accounts;
    DefineAccTable(accounts);
    accounts.LoadFromFile(m_fixture->AccountsPath());
    for (int row = 1; row <= accounts.RecordCount(); ++row) {
        accounts.SetRecNo(row);
        accounts.Edit();
        accounts.FieldByName("ACC_NotInAll").SetAsBoolean(accounts.FieldByName("ACC_Name").AsString() != "Wrong");
        accounts.Post();
    }
    accounts.SaveToFile(m_fixture->AccountsPath());
    m_fixture->StartController(m_fixture->Services());
    m_fixture->controller->SetAllAccounts(true);
    ConnectAll();
    TSessionController& controller = *m_fixture->controller;
    QVERIFY(!controller.Connected());
    QVERIFY(controller.Messages()->IsEmpty());
    QCOMPARE(m_fixture->dialogs.asked.size(), 1);
    QVERIFY2(m_fixture->dialogs.asked.first().startsWith("No account could be connected.\n\nWrong: "),
             qPrintable(m_fixture->dialogs.asked.first()));
}

// Disconnect while the accounts connect (Home is 20 ms away, so its log-in and fill take
// several round trips): every session ends, nothing is listed, each account is free
// again, and no failure is told.
void TestAllAccounts::disconnectStopsTheConnect()
{
    TSessionController& controller = *m_fixture->controller;
    QTimer::singleShot(30, &controller, [&] { controller.RunServerCommand(TServerCommand::Disconnect); });
    QSignalSpy states(&controller, &TSessionController::StateText);
    QElapsedTimer clock;
    clock.start();
    ConnectAll();
    QVERIFY2(clock.elapsed() < 5000, "the stop waited for a time-out");
    for (const QList<QVariant>& state : states)
        QVERIFY2(!state.first().toString().startsWith("Connected"), "the connect ran to its end");
    QVERIFY(!controller.Connected());
    QVERIFY(!controller.Busy());
    QVERIFY(controller.Messages()->IsEmpty());
    QVERIFY2(m_fixture->dialogs.asked.isEmpty(), qPrintable(m_fixture->dialogs.asked.join('\n')));
    TAccountLock other(m_fixture->AccountsPath());
    QString holder;
    QVERIFY(other.Take("Work", &holder));
    QVERIFY(other.Take("Home", &holder));
    // The next Connect works as ever.
    other.Release();
    ConnectAll();
    QCOMPARE(RowsOf("Home").size(), m_home.MessageIdsInMailbox().size());
}

namespace {

const QString kLogin = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 1 10\n";
const QString kRefused = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: -ERR [AUTH] wrong\n";
const QString kQuit = "C: QUIT\nS: +OK\nX\n";
// Short lines a byte every 100 ms: no line takes long, and the reply never ends.
const QString kDrip = DripScript(QString("a\\r\\n").repeated(100), 100);

} // namespace

void TestAllAccounts::StartWith(const QList<std::pair<QByteArray, const FakePop3Server*>>& servers, Dialogs* dialogs,
                                int minuteMs)
{
    if (m_fixture->controller->Connected())
        RunAndWait(TServerCommand::Disconnect);
    TMemTable accounts;
    DefineAccTable(accounts);
    for (const auto& [name, server] : servers) {
        AppendTestAccount(accounts, name, server->Port());
        accounts.FieldByName("ACC_Default").SetAsBoolean(name == servers.first().first);
        accounts.Post();
    }
    accounts.SaveToFile(m_fixture->AccountsPath());
    m_fixture->settings.ConfirmDelete = false;
    TSessionController::Services services = m_fixture->Services();
    if (dialogs)
        services.dialogs = dialogs;
    m_fixture->StartController(services);
    m_fixture->controller->Accounts().MinuteMs = minuteMs;
    m_fixture->controller->SetAllAccounts(true);
}

// Disconnect while one account's server drips its fill, the others listed: that
// account's session is given up at once (its connection dropped, its thread ended),
// the others end with QUIT, and the window is free again.
void TestAllAccounts::disconnectGivesUpADrippingAccount()
{
    FakePop3Server quick, drip;
    quick.Load(ThreeMessages({"a", "b", "c"}) + kQuit);
    drip.Load(kLogin + "C: TOP 1 0\nS: +OK\n" + kDrip);
    StartWith({{"Quick", &quick}, {"Drip", &drip}});
    TSessionController& controller = *m_fixture->controller;
    QElapsedTimer sinceDisconnect;
    connect(&controller, &TSessionController::FillShows, this, [&] {
        if (controller.Messages()->RecordCount() == 3 && !sinceDisconnect.isValid())
            QTimer::singleShot(200, &controller, [&] {
                sinceDisconnect.start();
                controller.RunServerCommand(TServerCommand::Disconnect);
            });
    });
    controller.RunServerCommand(TServerCommand::Connect);
    QVERIFY(sinceDisconnect.isValid());
    QVERIFY2(sinceDisconnect.elapsed() < 1500, qPrintable(QString::number(sinceDisconnect.elapsed())));
    QVERIFY(!controller.CommandRunning());
    QVERIFY(!controller.Connected());
    QVERIFY(!controller.Busy());
    QVERIFY(controller.Messages()->IsEmpty());
    QVERIFY2(m_fixture->dialogs.asked.isEmpty(), qPrintable(m_fixture->dialogs.asked.join('\n')));
    QTRY_COMPARE_WITH_TIMEOUT(quick.Verify(), QString(), 2000);
    TAccountLock other(m_fixture->AccountsPath());
    QString holder;
    QVERIFY(other.Take("Quick", &holder));
    QVERIFY(other.Take("Drip", &holder));
}

void TestAllAccounts::timeOutEndsADrippingAccount_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("in the connect (its capabilities)") << "S: +OK\nC: CAPA\nS: +OK\n" + kDrip;
    QTest::newRow("in the fill") << kLogin + "C: TOP 1 0\nS: +OK\n" + kDrip;
}

// An account whose server drips is ended by its own time-out (here a "minute" of a
// second), its connect as a whole and each message of its fill alike; the others are
// listed.
void TestAllAccounts::timeOutEndsADrippingAccount()
{
    QFETCH(QString, script);
    FakePop3Server quick, drip;
    quick.Load(ThreeMessages({"a", "b", "c"}) + kQuit);
    drip.Load(script);
    StartWith({{"Quick", &quick}, {"Drip", &drip}}, nullptr, 1000);
    TSessionController& controller = *m_fixture->controller;
    QElapsedTimer clock;
    clock.start();
    controller.RunServerCommand(TServerCommand::Connect);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(controller.Connected());
    QCOMPARE(RowsOf("Quick").size(), 3);
    QCOMPARE(controller.FailedAccounts().size(), 1);
    QCOMPARE(controller.FailedAccounts().first().first, QByteArray("Drip"));
    QVERIFY2(controller.FailedAccounts().first().second.contains("time allowed"),
             qPrintable(controller.FailedAccounts().first().second));
    RunAndWait(TServerCommand::Disconnect);
    QTRY_COMPARE_WITH_TIMEOUT(quick.Verify(), QString(), 2000);
}

// Two accounts refuse their passwords at once: the second question waits until the
// first has closed.
void TestAllAccounts::questionsOpenOneAtATime()
{
    FakePop3Server quick, one, two;
    quick.Load(ThreeMessages({"a", "b", "c"}) + kQuit);
    one.Load(kRefused + kQuit);
    two.Load(kRefused + kQuit);
    ModalDialogs dialogs;
    StartWith({{"Quick", &quick}, {"One", &one}, {"Two", &two}}, &dialogs);
    RunAndWait(TServerCommand::Connect);
    QCOMPARE(dialogs.authentications, 2);
    QCOMPARE(QSet<QString>(dialogs.authenticationPlaces.begin(), dialogs.authenticationPlaces.end()),
             (QSet<QString>{"One (127.0.0.1)", "Two (127.0.0.1)"}));
    QCOMPARE(dialogs.most, 1);
    QVERIFY(m_fixture->controller->Connected());
    QCOMPARE(m_fixture->controller->FailedAccounts().size(), 2);
    RunAndWait(TServerCommand::Disconnect);
    QTRY_COMPARE_WITH_TIMEOUT(one.Verify(), QString(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(two.Verify(), QString(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(quick.Verify(), QString(), 2000);
    m_fixture->controller.reset(); // before the dialogs it asks
}

void TestAllAccounts::cancelledAccountIsLeftOut_data()
{
    QTest::addColumn<TServerCommand>("command");
    QTest::addColumn<QString>("ending"); // how the command ends Quick's first session
    QTest::newRow("Refresh") << TServerCommand::Refresh << "C: RSET\nS: +OK\n" + kQuit;
    QTest::newRow("Sweep & Refresh") << TServerCommand::SweepAndRefresh << kQuit;
}

// The password question of an account cancelled: Refresh and Sweep & Refresh leave
// that account out (no connection, no question); the next Connect asks again.
void TestAllAccounts::cancelledAccountIsLeftOut()
{
    QFETCH(TServerCommand, command);
    QFETCH(QString, ending);
    FakePop3Server quick, wrong;
    const QString list = ThreeMessages({"a", "b", "c"});
    quick.Load(list + ending + list + kQuit + list + kQuit);
    wrong.Load(kRefused + kQuit + kRefused + kQuit);
    StartWith({{"Quick", &quick}, {"Wrong", &wrong}});
    TSessionController& controller = *m_fixture->controller;
    RunAndWait(TServerCommand::Connect);
    QCOMPARE(m_fixture->dialogs.authentications, 1);
    QCOMPARE(controller.LeftOutAccounts(), QSet<QByteArray>{"Wrong"});

    RunAndWait(command);
    QVERIFY(controller.Connected());
    QCOMPARE(RowsOf("Quick").size(), 3);
    QCOMPARE(m_fixture->dialogs.authentications, 1);
    QCOMPARE(wrong.Connections(), 1);
    QCOMPARE(controller.FailedAccounts().size(), 1);
    QCOMPARE(controller.FailedAccounts().first().first, QByteArray("Wrong"));
    QVERIFY2(controller.FailedAccounts().first().second.contains("Connect asks again"),
             qPrintable(controller.FailedAccounts().first().second));

    RunAndWait(TServerCommand::Disconnect);
    RunAndWait(TServerCommand::Connect);
    QCOMPARE(m_fixture->dialogs.authentications, 2);
    QTRY_COMPARE_WITH_TIMEOUT(wrong.Verify(), QString(), 2000);
    RunAndWait(TServerCommand::Disconnect);
    QTRY_COMPARE_WITH_TIMEOUT(quick.Verify(), QString(), 2000);
    QVERIFY2(m_fixture->dialogs.asked.isEmpty(), qPrintable(m_fixture->dialogs.asked.join('\n')));
}

// A password typed for one account after its refusal, taken by its server, becomes
// that account's (in the file without a keyring, and published, as it is the default);
// the next Connect asks nothing. The other account keeps its own.
void TestAllAccounts::typedPasswordIsKeptWithItsAccount()
{
    FakePop3Server quick, wrong;
    const QString list = ThreeMessages({"a", "b", "c"});
    quick.Load(list + kQuit + list + kQuit);
    const QString fresh = "C: USER tester\nS: +OK\nC: PASS fresh\nS: +OK\nC: STAT\nS: +OK 0 0\n";
    wrong.Load(kRefused + fresh + kQuit + "S: +OK\n" + fresh + kQuit);
    StartWith({{"Wrong", &wrong}, {"Quick", &quick}});
    m_fixture->dialogs.credentials = {{"tester", "fresh"}};
    RunAndWait(TServerCommand::Connect);
    QVERIFY(m_fixture->controller->FailedAccounts().isEmpty());
    RunAndWait(TServerCommand::Disconnect);
    RunAndWait(TServerCommand::Connect);
    QVERIFY(m_fixture->controller->FailedAccounts().isEmpty());
    QCOMPARE(m_fixture->dialogs.authentications, 1);
    RunAndWait(TServerCommand::Disconnect);
    QTRY_COMPARE_WITH_TIMEOUT(wrong.Verify(), QString(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(quick.Verify(), QString(), 2000);

    TMemTable accounts;
    DefineAccTable(accounts);
    QCOMPARE(LoadAccounts(accounts, m_fixture->AccountsPath()), QString());
    const quint16 key = m_fixture->controller->Accounts().ScrambleKey();
    TNoSecretStore none;
    QMap<QByteArray, QByteArray> passwords;
    for (accounts.First(); !accounts.Eof(); accounts.Next())
        passwords.insert(accounts.FieldByName("ACC_Name").AsString(), AccountPassword(accounts, key, none));
    QCOMPARE(passwords, (QMap<QByteArray, QByteArray>{{"Wrong", "fresh"}, {"Quick", "secret"}}));
    m_fixture->registry->OpenKey(QLatin1String(kCheckerKey), false);
    QCOMPARE(Decrypt(m_fixture->registry->ReadString("Pass"), key), QByteArray("fresh"));
    m_fixture->registry->CloseKey();
}

QTEST_MAIN(TestAllAccounts)
#include "tst_allaccounts.moc"
