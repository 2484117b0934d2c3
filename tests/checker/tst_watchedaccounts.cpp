// What Tidewatch learns of each watched account besides its server: the protocol,
// the IMAP folder and where the sweeper puts swept mail, as the sweeper publishes them
// and the checker reads them; stores and accounts files of earlier versions (POP3);
// the key of an account's seen mail; the session each check makes and what it sets;
// and the watch list making a new check when an account's protocol changes.
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "checker/checkersettings.h"
#include "checker/mailcheck.h"
#include "checker/mailwatch.h"
#include "platform/dialup.h"
#include "platform/registry.h"
#include "platform/userdialogs.h"
#include "tests/support/earlieraccounts.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/recordingmaker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

class NoQuestions : public IUserDialogs {
public:
    Answer Message(const QString&, const QString&, Icon, Buttons) override { return Answer::Ok; }
};

struct Account {
    QByteArray name;
    int protocol = 0;
    QByteArray folder;
    int sweepTo = 0;
    int port = 110;
};

// The sweeper's accounts, each watched, the first the default, published into registry.
void Publish(TRegistry& registry, const QList<Account>& list)
{
    TMemTable accounts;
    DefineAccTable(accounts);
    for (const Account& a : list) {
        accounts.Append();
        accounts.FieldByName("ACC_Name").SetAsString(a.name);
        accounts.FieldByName("ACC_User").SetAsString("ann");
        accounts.FieldByName("ACC_Pass").SetAsString(Encrypt("pw", 73));
        accounts.FieldByName("ACC_Host").SetAsString("mail.example");
        accounts.FieldByName("ACC_Port").SetAsInteger(a.port);
        accounts.FieldByName("ACC_TOut").SetAsInteger(1);
        accounts.FieldByName("ACC_Default").SetAsBoolean(&a == &list.first());
        accounts.FieldByName("ACC_Watch").SetAsInteger(1);
        accounts.FieldByName("ACC_Protocol").SetAsInteger(a.protocol);
        accounts.FieldByName("ACC_Folder").SetAsString(a.folder);
        accounts.FieldByName("ACC_SweepTo").SetAsInteger(a.sweepTo);
        accounts.Post();
    }
    PublishDefaultAccount(accounts, registry, QDBusConnection(QString()));
}

} // namespace

class TestWatchedAccounts : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void publishedAndRead_data();
    void publishedAndRead();
    void earlierAccountsFileReadsAsPop3_data();
    void earlierAccountsFileReadsAsPop3();
    void earlierStoreReadsAsPop3_data();
    void earlierStoreReadsAsPop3();
    void seenKey_data();
    void seenKey();
    void checkOpensTheAccountsMailboxToLook_data();
    void checkOpensTheAccountsMailboxToLook();
    void changedProtocolMakesANewCheck();

private:
    TCheckerSettings Load();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TRegistry> m_registry;
    NoQuestions m_dialogs;
};

void TestWatchedAccounts::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_registry = std::make_unique<TRegistry>(TRootKey::HKEY_LOCAL_MACHINE, m_dir->filePath("registry"));
}

void TestWatchedAccounts::cleanup()
{
    m_registry.reset();
    m_dir.reset();
}

TCheckerSettings TestWatchedAccounts::Load()
{
    TCheckerSettings settings;
    LoadCheckerSettings(settings, *m_registry, m_dialogs, 73);
    return settings;
}

// Each watched account's protocol, folder and sweep target reach the checker as the
// sweeper keeps them, the default account's also as the values of a single account.
void TestWatchedAccounts::publishedAndRead_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<int>("sweepTo");
    QTest::newRow("POP3") << int(TMailProtocol::Pop3) << QByteArray() << int(TSweepTarget::Delete);
    QTest::newRow("IMAP, INBOX, to Junk") << int(TMailProtocol::Imap) << QByteArray() << int(TSweepTarget::Junk);
    QTest::newRow("IMAP, a folder of its own, to Trash")
        << int(TMailProtocol::Imap) << QByteArray("Entw\xc3\xbcrfe/Spam") << int(TSweepTarget::Trash);
}

void TestWatchedAccounts::publishedAndRead()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, folder);
    QFETCH(int, sweepTo);
    Publish(*m_registry, {{"First", protocol, folder, sweepTo, 993}, {"Plain", 0, {}, 0}});
    const TCheckerSettings s = Load();
    QCOMPARE(s.Accounts.size(), 2);
    const TWatchedAccount& first = s.Accounts[0];
    QCOMPARE(first.Name, QString("First"));
    QCOMPARE(first.Protocol, protocol);
    QCOMPARE(first.Folder, folder);
    QCOMPARE(first.SweepTo, sweepTo);
    QCOMPARE(first.Port, 993);
    QCOMPARE(first.Pass, QByteArray("pw"));
    QCOMPARE(s.Accounts[1].Protocol, int(TMailProtocol::Pop3));
    QCOMPARE(s.Accounts[1].Folder, QByteArray());
    QCOMPARE(s.Protocol, protocol);
    QCOMPARE(s.Folder, folder);
    QCOMPARE(s.SweepTo, sweepTo);

    // No accounts: the single account's values are POP3's again.
    Publish(*m_registry, {});
    const TCheckerSettings none = Load();
    QVERIFY(none.Accounts.isEmpty());
    QCOMPARE(none.Protocol, int(TMailProtocol::Pop3));
    QCOMPARE(none.Folder, QByteArray());
}

// An accounts file of an earlier version, published by the sweeper: Tidewatch watches
// its account as POP3 with every value the file holds.
void TestWatchedAccounts::earlierAccountsFileReadsAsPop3_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("the first version") << 0;
    QTest::newRow("the last before IMAP") << 1;
}

void TestWatchedAccounts::earlierAccountsFileReadsAsPop3()
{
    QFETCH(int, version);
    const QString path = m_dir->filePath("accounts.dat");
    {
        TMemTable earlier;
        DefineEarlierAccTable(earlier, version);
        earlier.Append();
        FillEveryEarlierField(earlier, "Old", "pop.example", 1110, Encrypt("pw", 73));
        earlier.Post();
        earlier.SaveToFile(path);
    }
    TMemTable accounts;
    QCOMPARE(LoadAccounts(accounts, path), QString());
    PublishDefaultAccount(accounts, *m_registry, QDBusConnection(QString()));
    const TCheckerSettings s = Load();
    QCOMPARE(s.Accounts.size(), 1);
    const TWatchedAccount& a = s.Accounts.first();
    QCOMPARE(a.Protocol, int(TMailProtocol::Pop3));
    QCOMPARE(a.Folder, QByteArray());
    QCOMPARE(a.User, QByteArray("tester"));
    QCOMPARE(a.Host, QByteArray("pop.example"));
    QCOMPARE(a.Port, 1110);
    QCOMPARE(a.Pass, QByteArray("pw"));
    QCOMPARE(a.TOut, 3);
    QCOMPARE(a.SeenKey(), QString("tester@pop.example:1110")); // what it has seen stays seen
    QCOMPARE(a.Name, QString("Old"));
    if (version == 1) {
        QCOMPARE(a.Fingerprint, QByteArray("kept acc_fingerprint"));
        QCOMPARE(a.SecretKey, QByteArray("kept acc_key"));
        QCOMPARE(a.OAuth, QByteArray(R"({"provider":"other","clientId":"kept-client"})"));
    }
}

// A store the sweeper of an earlier version wrote (the list without the protocol, or
// one account's values alone): every account is POP3, its other values as they were.
void TestWatchedAccounts::earlierStoreReadsAsPop3_data()
{
    QTest::addColumn<bool>("list");
    QTest::newRow("the list of watched accounts") << true;
    QTest::newRow("one published account") << false;
}

void TestWatchedAccounts::earlierStoreReadsAsPop3()
{
    QFETCH(bool, list);
    QVERIFY(m_registry->OpenKey(QLatin1String(kCheckerKey), true));
    m_registry->WriteString("User", "ann");
    m_registry->WriteString("Host", "pop.example");
    m_registry->WriteString("Pass", Encrypt("pw", 73));
    m_registry->WriteInteger("Port", 995);
    m_registry->WriteInteger("TOut", 2);
    m_registry->WriteInteger("Security", 2);
    m_registry->WriteString("Fingerprint", "ab12");
    m_registry->WriteInteger("Login", 4);
    m_registry->WriteString("SecretKey", "key-1");
    m_registry->WriteString("OAuth", "{}");
    if (list) {
        const QJsonObject work{{"Name", QString::fromLatin1(QByteArray("Work").toBase64())},
                               {"User", QString::fromLatin1(QByteArray("ann").toBase64())},
                               {"Host", QString::fromLatin1(QByteArray("pop.example").toBase64())},
                               {"Pass", QString::fromLatin1(Encrypt("pw", 73).toBase64())},
                               {"Port", 995},
                               {"TOut", 2},
                               {"Security", 2},
                               {"Fingerprint", QString::fromLatin1(QByteArray("ab12").toBase64())},
                               {"Login", 4},
                               {"SecretKey", QString::fromLatin1(QByteArray("key-1").toBase64())},
                               {"OAuth", QString::fromLatin1(QByteArray("{}").toBase64())}};
        m_registry->WriteString("Accounts", QJsonDocument(QJsonArray{work}).toJson(QJsonDocument::Compact));
    }
    m_registry->CloseKey();
    const TCheckerSettings s = Load();
    QCOMPARE(s.Accounts.size(), 1);
    const TWatchedAccount& a = s.Accounts.first();
    QCOMPARE(a.Name, list ? QString("Work") : QString());
    QCOMPARE(a.Protocol, int(TMailProtocol::Pop3));
    QCOMPARE(a.Folder, QByteArray());
    QCOMPARE(a.SweepTo, 0);
    QCOMPARE(a.User, QByteArray("ann"));
    QCOMPARE(a.Host, QByteArray("pop.example"));
    QCOMPARE(a.Pass, QByteArray("pw"));
    QCOMPARE(a.Port, 995);
    QCOMPARE(a.TOut, 2);
    QCOMPARE(a.Security, 2);
    QCOMPARE(a.Fingerprint, QByteArray("ab12"));
    QCOMPARE(a.Login, 4);
    QCOMPARE(a.SecretKey, QByteArray("key-1"));
    QCOMPARE(a.OAuth, QByteArray("{}"));
    QCOMPARE(s.Protocol, int(TMailProtocol::Pop3));
}

// The seen mail's key is today's for POP3 and for IMAP's inbox, and names any other
// IMAP folder, so that two accounts on one server watching different folders keep
// apart.
void TestWatchedAccounts::seenKey_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QString>("key");
    const int pop3 = int(TMailProtocol::Pop3), imap = int(TMailProtocol::Imap);
    QTest::newRow("POP3") << pop3 << QByteArray() << "ann@mail.example:143";
    QTest::newRow("POP3 with a folder left from IMAP") << pop3 << QByteArray("Spam") << "ann@mail.example:143";
    QTest::newRow("IMAP, no folder") << imap << QByteArray() << "ann@mail.example:143";
    QTest::newRow("IMAP, INBOX") << imap << QByteArray("INBOX") << "ann@mail.example:143";
    QTest::newRow("IMAP, inbox in small letters") << imap << QByteArray("inbox") << "ann@mail.example:143";
    QTest::newRow("IMAP, Spam") << imap << QByteArray("Spam") << "ann@mail.example:143/Spam";
    QTest::newRow("IMAP, a folder within INBOX")
        << imap << QByteArray("INBOX/Lists") << "ann@mail.example:143/INBOX/Lists";
}

void TestWatchedAccounts::seenKey()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, folder);
    QFETCH(QString, key);
    TWatchedAccount account;
    account.User = "ann";
    account.Host = "mail.example";
    account.Port = 143;
    account.Protocol = protocol;
    account.Folder = folder;
    QCOMPARE(account.SeenKey(), key);
    // The sweeper says the user looked at the same key.
    QCOMPARE(TSeenMessages::AccountKey("ann", "mail.example", 143,
                                       protocol == int(TMailProtocol::Imap) ? folder : QByteArray()),
             key);
}

// A check makes a session of the account's protocol, one that only looks, opening the
// account's folder (IMAP) or none (POP3).
void TestWatchedAccounts::checkOpensTheAccountsMailboxToLook_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("opened");
    QTest::newRow("POP3") << int(TMailProtocol::Pop3) << QByteArray("Spam") << QByteArray();
    QTest::newRow("IMAP, INBOX") << int(TMailProtocol::Imap) << QByteArray() << QByteArray();
    QTest::newRow("IMAP, Spam") << int(TMailProtocol::Imap) << QByteArray("Spam") << QByteArray("Spam");
}

void TestWatchedAccounts::checkOpensTheAccountsMailboxToLook()
{
    QFETCH(int, protocol);
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, opened);
    RecordingMaker maker;
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER ann\nS: +OK\nC: PASS pw\nS: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\nX\n");
    TNoDialUp dialUp;
    TMailCheck::Services services;
    services.dialUp = &dialUp;
    services.registry = m_registry.get();
    services.seenPath = m_dir->filePath("Seen.json");
    services.rulesFolder = m_dir->path();
    TCheckerSettings settings;
    TWatchedAccount account;
    account.Name = "Box";
    account.User = "ann";
    account.Pass = "pw";
    account.Host = "127.0.0.1";
    account.Port = fake.Port();
    account.TOut = 1;
    account.Protocol = protocol;
    account.Folder = folder;
    TMailCheck check(services, settings, account);
    QCOMPARE(maker.asked, QList<TMailProtocol>{MailProtocolFromNumber(protocol)});
    QSignalSpy ended(&check, &TMailCheck::Ended);
    check.Check();
    QVERIFY(ended.wait(10000));
    QCOMPARE(fake.Verify(), QString());
    QVERIFY(!check.LastFailed());
    QVERIFY(check.Session()->ReadOnly);
    QCOMPARE(check.Session()->Folder, opened);
}

// The watch list rebuilt after the accounts changed: a check whose account still
// watches the same mailbox over the same protocol goes on (with what it found); a
// changed protocol or IMAP folder makes a new one, of the new protocol.
void TestWatchedAccounts::changedProtocolMakesANewCheck()
{
    RecordingMaker maker;
    TNoDialUp dialUp;
    TMailCheck::Services services;
    services.dialUp = &dialUp;
    services.registry = m_registry.get();
    services.seenPath = m_dir->filePath("Seen.json");
    services.rulesFolder = m_dir->path();
    TCheckerSettings settings;
    TMailWatch watch(services, settings);
    TWatchedAccount work;
    work.Name = "Work";
    work.User = "ann";
    work.Host = "mail.example";
    work.Port = 143;
    TWatchedAccount home = work;
    home.Name = "Home";
    watch.SetAccounts({work, home});
    QCOMPARE(watch.Checks().size(), size_t(2));
    const TMailCheck* workCheck = watch.Checks()[0];
    const TMailCheck* homeCheck = watch.Checks()[1];
    QCOMPARE(maker.asked, (QList<TMailProtocol>{TMailProtocol::Pop3, TMailProtocol::Pop3}));

    work.TOut = 3; // another value alone: the same check
    watch.SetAccounts({work, home});
    QCOMPARE(watch.Checks()[0], workCheck);
    QCOMPARE(watch.Checks()[0]->Account().TOut, 3);
    QCOMPARE(maker.asked.size(), 2);

    work.Protocol = int(TMailProtocol::Imap);
    watch.SetAccounts({work, home});
    QVERIFY(watch.Checks()[0] != workCheck);
    QCOMPARE(watch.Checks()[1], homeCheck);
    QCOMPARE(maker.asked.last(), TMailProtocol::Imap);
    QCOMPARE(maker.asked.size(), 3);
    workCheck = watch.Checks()[0];

    work.Folder = "Spam";
    watch.SetAccounts({work, home});
    QVERIFY(watch.Checks()[0] != workCheck);
    QCOMPARE(maker.asked, (QList<TMailProtocol>{TMailProtocol::Pop3, TMailProtocol::Pop3, TMailProtocol::Imap,
                                                TMailProtocol::Imap}));
}

QTEST_MAIN(TestWatchedAccounts)
#include "tst_watchedaccounts.moc"
