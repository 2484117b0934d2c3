// Tidewatch watching several accounts: what the sweeper publishes, the checks of each
// account against Dovecot, the announcements per account, the list window's Account
// column, the tray hint naming a failing account, and each account's own options.
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "checker/checkerform.h"
#include "checker/messagesform.h"
#include "data/widgets/messagegrid.h"
#include "platform/registry.h"
#include "platform/userdialogs.h"
#include "tests/support/dovecot.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/sessiondoubles.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

namespace {

class Messages : public IUserDialogs {
public:
    Answer Message(const QString&, const QString&, Icon, Buttons) override { return Answer::Ok; }
};

struct Account {
    QByteArray name, user, password;
    int watch; // ACC_Watch: 0 as the default account, 1 on, 2 off
    quint16 port = 0;
};

// The sweeper's accounts file, published into the store.
void Publish(TRegistry& registry, const QList<Account>& list)
{
    TMemTable accounts;
    DefineAccTable(accounts);
    for (const Account& a : list) {
        accounts.Append();
        accounts.FieldByName("ACC_Name").SetAsString(a.name);
        accounts.FieldByName("ACC_User").SetAsString(a.user);
        accounts.FieldByName("ACC_Pass").SetAsString(Encrypt(a.password, 73));
        accounts.FieldByName("ACC_Host").SetAsString("127.0.0.1");
        accounts.FieldByName("ACC_Port").SetAsInteger(a.port);
        accounts.FieldByName("ACC_TOut").SetAsInteger(1);
        accounts.FieldByName("ACC_Default").SetAsBoolean(&a == &list.first());
        accounts.FieldByName("ACC_Watch").SetAsInteger(a.watch);
        accounts.Post();
    }
    PublishDefaultAccount(accounts, registry, QDBusConnection(QString()));
}

} // namespace

class TestWatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void eachAccountAnnouncedByName();
    void aSlowAccountHoldsUpNoOther();
    void eachAccountCheckedWhenDue();
    void accountSoundsFollowPlaySound();
    void accountColumnInTheFirstWindow();

private:
    std::unique_ptr<TCheckerForm> StartChecker(TRegistry& registry, const QString& folder);

    QTemporaryDir m_dir;
    QTemporaryDir m_serverDir;
    DovecotServer m_server;
    std::unique_ptr<TRegistry> m_registry;
    Messages m_dialogs;
    Sounds m_sounds;
    DialUp m_dialUp;
    QStringList m_notified;
};

void TestWatch::initTestCase()
{
    DovecotServer::Options options;
    options.messages = 4;
    options.moreUsers = {{"home", "{PLAIN}homepass"}}; // a second account on the same mailbox
    QString error;
    QVERIFY2(m_server.Start(m_serverDir.path(), options, &error), qPrintable(error));
    m_registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, m_dir.filePath("registry"));
    // The default account, one watched, one watched with a wrong password, one left out.
    const quint16 port = m_server.Port();
    Publish(*m_registry, {{"Work", "tester", "secret", 0, port}, {"Home", "home", "homepass", 1, port},
                          {"Old", "tester", "wrong", 1, port}, {"Off", "tester", "secret", 2, port}});
}

std::unique_ptr<TCheckerForm> TestWatch::StartChecker(TRegistry& registry, const QString& folder)
{
    TCheckerForm::Services services{&m_dialogs, &m_sounds, &m_dialUp, &registry, QDBusConnection(QString()),
                                    [] { return QString(); }};
    services.seenPath = folder + "/Seen.json";
    services.rulesFolder = folder;
    auto form = std::make_unique<TCheckerForm>(services);
    form->Notify = [this](const QString& title, const QString&) { m_notified << title; };
    return form;
}

// Each watched account is checked and announced under its name; the one that fails is
// named in the hint beside the others' mail; the list holds every account's rows with
// their account; an account's notification switched off in Properties stays off.
void TestWatch::eachAccountAnnouncedByName()
{
    auto form = StartChecker(*m_registry, m_dir.path());
    QStringList names;
    for (const TWatchedAccount& account : form->CheckerSettings.Accounts)
        names << account.Name;
    QCOMPARE(names, (QStringList{"Work", "Home", "Old"}));
    // The default account keeps the values of a store of an earlier version.
    QCOMPARE(form->CheckerSettings.User, QByteArray("tester"));

    form->CheckTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(!form->CheckInProgress(), 20000);
    m_notified.sort(); // side by side: in the order their checks ended
    QCOMPARE(m_notified, (QStringList{"Home: 4 new", "Work: 4 new"}));
    const QString hint = form->TrayHint();
    QVERIFY2(hint.contains("Work: 4 message(s) wait, 4 new") && hint.contains("Home: 4 message(s) wait, 4 new")
                 && hint.contains("Old: not checked yet; the last check failed"),
             qPrintable(hint));
    QCOMPARE(form->TrayFace(), QByteArray("QRTW_ICON_NEW_MAIL"));
    TMemTable& list = *form->MailTable;
    QCOMPARE(list.RecordCount(), 8);
    QStringList accountsOfRows;
    for (int row = 0; row < list.RecordCount(); ++row)
        accountsOfRows << QString::fromUtf8(list.ValueAt(row, list.FieldNo("MM_Account")));
    QCOMPARE(accountsOfRows.count("Work"), 4);
    QCOMPARE(accountsOfRows.count("Home"), 4);
    QVERIFY(!form->MessagesForm->MailMemoryGrid->isColumnHidden(TMessagesForm::kAccountColumn));
    QCOMPARE(form->MessagesForm->windowTitle(), QString("Tidewatch messages list: 8 message(s), 8 new"));

    // Nothing new: nothing announced.
    m_notified.clear();
    form->CheckTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(!form->CheckInProgress(), 20000);
    QCOMPARE(m_notified, QStringList());

    // Home's notification off in Properties: kept over a restart.
    QList<QCheckBox*> notifications;
    for (QCheckBox* box : form->findChildren<QCheckBox*>()) {
        if (box->text() == "Notification")
            notifications << box;
    }
    QCOMPARE(notifications.size(), 3);
    notifications[1]->setChecked(false);
    form->OKButton->click();
    form = StartChecker(*m_registry, m_dir.path());
    QVERIFY(form->CheckerSettings.Accounts[0].Notify);
    QVERIFY(!form->CheckerSettings.Accounts[1].Notify);
    // What each account announced is remembered over a restart, new messages too (the
    // checks share one record of it: each writes the whole file).
    for (int added = 1; added <= 2; ++added) {
        QString error;
        QVERIFY2(DovecotServer::AddLargeMessage(m_serverDir.path(), 1000 + added, &error), qPrintable(error));
        m_notified.clear();
        form->CheckTimerTimer();
        QTRY_VERIFY_WITH_TIMEOUT(!form->CheckInProgress(), 20000);
        QCOMPARE(m_notified, QStringList{"Work: 1 new"}); // Home's notification is off
    }
    form = StartChecker(*m_registry, m_dir.path());
    m_notified.clear();
    form->CheckTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(!form->CheckInProgress(), 20000);
    QCOMPARE(m_notified, QStringList());
    // Never looked at: all of them still new.
    QCOMPARE(form->MessagesForm->windowTitle(), QString("Tidewatch messages list: 12 message(s), 12 new"));
}

// The accounts are checked side by side: one whose server does not answer holds up
// neither the others' announcement nor the windows; it fails on its own.
void TestWatch::aSlowAccountHoldsUpNoOther()
{
    QTcpServer silent; // accepts and never says a word, until it closes
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held << socket;
    });
    QTemporaryDir dir;
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    Publish(registry, {{"Slow", "tester", "secret", 0, silent.serverPort()}, {"Work", "tester", "secret", 1, m_server.Port()}});
    auto form = StartChecker(registry, dir.path());
    bool othersRunning = false;
    form->Notify = [&](const QString& title, const QString&) {
        m_notified << title;
        othersRunning = form->CheckInProgress(); // the slow account's check, still waiting
    };
    m_notified.clear();
    QTimer::singleShot(3000, this, [&] {
        for (QTcpSocket* socket : held)
            socket->abort();
        silent.close();
    });
    form->CheckTimerTimer();
    QTRY_VERIFY_WITH_TIMEOUT(!form->CheckInProgress(), 20000);
    QCOMPARE(m_notified, QStringList{QString("Work: %1 new").arg(m_server.MessageIdsInMailbox().size())});
    QVERIFY(othersRunning);
    QVERIFY(!held.isEmpty());
    QVERIFY2(form->TrayHint().contains("Slow: not checked yet; the last check failed: "), qPrintable(form->TrayHint()));
}

// The interval's ticks (the checker's own timer fired by the test: eleven, each once
// the fast account's check has ended) go on while a slow account's check runs: the
// fast account is checked at every tick, the slow one once, and not again until its
// check has ended.
void TestWatch::eachAccountCheckedWhenDue()
{
    const QString login = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\n";
    const QString empty = login + "S: +OK 0 0\nC: QUIT\nS: +OK\nX\n";
    FakePop3Server slow;
    slow.Load(login + "W: 2000\nS: +OK 0 0\nC: QUIT\nS: +OK\nX\n" + empty);
    FakePop3Server fast;
    for (int check = 0; check < 12; ++check)
        fast.Load(empty);
    QTemporaryDir dir;
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    Publish(registry, {{"Slow", "tester", "secret", 0, slow.Port()}, {"Fast", "tester", "secret", 1, fast.Port()}});
    auto form = StartChecker(registry, dir.path());
    QCOMPARE(form->Watch->Checks().size(), size_t(2));
    TMailCheck* slowCheck = form->Watch->Checks()[0];
    TMailCheck* fastCheck = form->Watch->Checks()[1];
    QCOMPARE(slowCheck->Account().Name, QString("Slow"));
    int slowChecks = 0, fastChecks = 0;
    connect(slowCheck, &TMailCheck::Ended, this, [&] { ++slowChecks; });
    connect(fastCheck, &TMailCheck::Ended, this, [&] { ++fastChecks; });
    // The timer fires as it would, through its own signal, without waiting its interval.
    auto tick = [&] { QVERIFY(QMetaObject::invokeMethod(form->CheckTimer, "timeout", Qt::DirectConnection)); };
    QElapsedTimer clock;
    clock.start();
    for (int ticks = 1; ticks <= 11; ++ticks) {
        tick(); // returns at once
        QVERIFY2(slowCheck->InProgress(), qPrintable(QString("tick %1, %2 ms").arg(ticks).arg(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(fastChecks, ticks, 1000);
    }
    QCOMPARE(fast.Connections(), 11);
    QCOMPARE(slow.Connections(), 1);
    QCOMPARE(slowChecks, 0);
    QVERIFY(slowCheck->InProgress());
    // Its own check ended, the slow account is checked at the next tick.
    QTRY_COMPARE_WITH_TIMEOUT(slowChecks, 1, 5000);
    tick();
    QTRY_VERIFY_WITH_TIMEOUT(!form->CheckInProgress(), 5000);
    QCOMPARE(slowChecks, 2);
    QCOMPARE(fastChecks, 12);
    QCOMPARE(slow.Verify(), QString());
    QCOMPARE(fast.Verify(), QString());
}

// Properties: each account's Sound box can be changed only while "Play sound" is on;
// its Notification box always.
void TestWatch::accountSoundsFollowPlaySound()
{
    QTemporaryDir dir;
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
    Publish(registry, {{"Work", "tester", "secret", 0, 110}, {"Home", "home", "homepass", 1, 110}});
    auto form = StartChecker(registry, dir.path());
    QList<QCheckBox*> sounds, notifications;
    for (QCheckBox* box : form->findChildren<QCheckBox*>()) {
        if (box->text() == "Sound")
            sounds << box;
        else if (box->text() == "Notification")
            notifications << box;
    }
    QCOMPARE(sounds.size(), 2);
    auto enabled = [&](const QList<QCheckBox*>& boxes) {
        QList<bool> on;
        for (QCheckBox* box : boxes)
            on << box->isEnabled();
        return on;
    };
    form->PropertiesItem->trigger();
    QVERIFY(!form->SoundCheckBox->isChecked()); // off by default
    QCOMPARE(enabled(sounds), (QList<bool>{false, false}));
    QCOMPARE(enabled(notifications), (QList<bool>{true, true}));
    form->SoundCheckBox->click();
    QCOMPARE(enabled(sounds), (QList<bool>{true, true}));
    form->CancelButton->click(); // back to off
    QCOMPARE(enabled(sounds), (QList<bool>{false, false}));
    // On, kept: a restart and a new publication show them enabled.
    form->PropertiesItem->trigger();
    form->SoundCheckBox->click();
    form->OKButton->click();
    form = StartChecker(registry, dir.path());
    form->ReloadCheckerAccount();
    sounds.clear();
    for (QCheckBox* box : form->findChildren<QCheckBox*>()) {
        if (box->text() == "Sound")
            sounds << box;
    }
    QCOMPARE(enabled(sounds), (QList<bool>{true, true}));
}

// The first list window (of its first size) shows the Account column within its
// width when several accounts are watched, and none for one account.
void TestWatch::accountColumnInTheFirstWindow()
{
    for (const bool several : {true, false}) {
        QTemporaryDir dir;
        TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, dir.filePath("registry"));
        QList<Account> accounts{{"Work", "tester", "secret", 0, 110}};
        if (several)
            accounts.append({"Home", "home", "homepass", 1, 110});
        Publish(registry, accounts);
        auto form = StartChecker(registry, dir.path());
        TMessagesForm* list = form->MessagesForm;
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list));
        QCOMPARE(list->size(), QSize(400, 350));
        TMessageGrid* grid = list->MailMemoryGrid;
        const int column = TMessagesForm::kAccountColumn;
        QCOMPARE(grid->isColumnHidden(column), !several);
        if (several) {
            const int left = grid->columnViewportPosition(column);
            QVERIFY2(left >= 0 && left + grid->columnWidth(column) <= grid->viewport()->width(),
                     qPrintable(QString("the Account column at %1 to %2 of %3")
                                    .arg(left)
                                    .arg(left + grid->columnWidth(column))
                                    .arg(grid->viewport()->width())));
            QCOMPARE(grid->model()->headerData(column, Qt::Horizontal).toString(), QString("Account"));
        }
    }
}

QTEST_MAIN(TestWatch)
#include "tst_watch.moc"
