#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "platform/secretstore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The accounts' secrets in a real Secret Service (a private gnome-keyring-daemon on a
// private bus), and the same steps on a bus without any: passwords of files written
// before move into the keyring at the next save, and stay scrambled where no keyring
// answers. Run by run-with-keyring.sh, which says which case this is.
class TestKeyring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keepsSecrets();
    void movesPasswordsAtSave();
    void deletedAccountForgetsSecrets();
    void slowKeyringLeavesTheLoopRunning();

private:
    bool m_keyring = false;
    bool m_slow = false;
};

namespace {

void AddAccount(TMemTable& t, const QByteArray& name, const QByteArray& password)
{
    t.Append();
    t.FieldByName("ACC_Name").SetAsString(name);
    t.FieldByName("ACC_User").SetAsString("user-" + name);
    t.FieldByName("ACC_Pass").SetAsString(Encrypt(password, kDefaultScrambleKey));
    t.FieldByName("ACC_Host").SetAsString("pop.example");
    t.FieldByName("ACC_Port").SetAsInteger(110);
    t.Post();
}

} // namespace

void TestKeyring::initTestCase()
{
    const QByteArray mode = qgetenv("QUARROW_TEST_KEYRING");
    if (mode.isEmpty())
        QSKIP("runs only under run-with-keyring.sh");
    m_keyring = mode == "1";
    m_slow = mode == "slow";
}

// A keyring that does not answer (its unlock prompt waits for the user): the program
// goes on handling events meanwhile, says that it waits, and a Cancel ends the wait at
// once as a failure.
void TestKeyring::slowKeyringLeavesTheLoopRunning()
{
    if (!m_slow)
        QSKIP("runs with the silent Secret Service");
    TKeyring keyring(QStringLiteral("Quarrow test"));
    keyring.TimeOutMs = 240000; // far longer than the test may run
    QList<bool> told;
    keyring.OnWaiting = [&](bool waiting) { told << waiting; };
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Events keep coming while the keyring waits; after a few, the user cancels.
        if (++ticks == 5)
            keyring.Cancel();
    });
    tick.start(50);
    QCOMPARE(keyring.Read("acc/password"), std::nullopt);
    QVERIFY(ticks >= 5);
    QCOMPARE(told, (QList<bool>{true, false}));
}

void TestKeyring::keepsSecrets()
{
    if (m_slow)
        QSKIP("needs a keyring that answers");
    TKeyring keyring(QStringLiteral("Quarrow test"));
    keyring.TimeOutMs = 20000;
    QCOMPARE(keyring.Available(), m_keyring);
    const QByteArray secret("p\xc3\xa4ss \x01 word", 12);
    QCOMPARE(keyring.Write("acc/password", secret), m_keyring);
    QCOMPARE(keyring.Read("acc/password"), m_keyring ? std::optional<QByteArray>(secret) : std::nullopt);
    if (!m_keyring)
        return;
    QVERIFY(keyring.Write("acc/password", "second"));
    QCOMPARE(keyring.Read("acc/password"), std::optional<QByteArray>("second"));
    QVERIFY(keyring.Remove("acc/password"));
    QCOMPARE(keyring.Read("acc/password"), std::nullopt);
    QVERIFY(keyring.Remove("acc/password")); // gone already: still true
}

// A file of an earlier version (the password scrambled in it) loads and gives its
// password; the save after it leaves no password in the file where the keyring took it.
void TestKeyring::movesPasswordsAtSave()
{
    if (m_slow)
        QSKIP("needs a keyring that answers");
    QTemporaryDir dir;
    const QString path = dir.filePath("accounts.dat");
    {
        TMemTable before;
        DefineAccTable(before);
        AddAccount(before, "home", "home secret");
        AddAccount(before, "work", "work secret");
        SaveAccounts(before, path);
    }
    TKeyring keyring(QStringLiteral("Quarrow test"));
    keyring.TimeOutMs = 20000;
    TMemTable table;
    DefineAccTable(table);
    QCOMPARE(LoadAccounts(table, path), QString());
    table.First();
    QCOMPARE(AccountPassword(table, kDefaultScrambleKey, keyring), QByteArray("home secret"));

    QCOMPARE(MoveSecretsToKeyring(table, kDefaultScrambleKey, keyring), m_keyring ? 2 : 0);
    SaveAccounts(table, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.contains(Encrypt("work secret", kDefaultScrambleKey)), !m_keyring);

    TMemTable after;
    DefineAccTable(after);
    QCOMPARE(LoadAccounts(after, path), QString());
    QStringList passwords;
    for (after.First(); !after.Eof(); after.Next()) {
        QCOMPARE(after.FieldByName("ACC_Pass").AsString().isEmpty(), m_keyring);
        QCOMPARE(PasswordInKeyring(after, keyring), m_keyring);
        passwords << QString::fromUtf8(AccountPassword(after, kDefaultScrambleKey, keyring));
    }
    QCOMPARE(passwords, QStringList({"home secret", "work secret"}));
}

void TestKeyring::deletedAccountForgetsSecrets()
{
    if (m_slow)
        QSKIP("needs a keyring that answers");
    TKeyring keyring(QStringLiteral("Quarrow test"));
    keyring.TimeOutMs = 20000;
    TMemTable table;
    DefineAccTable(table);
    AddAccount(table, "gone", "gone secret");
    MoveSecretsToKeyring(table, kDefaultScrambleKey, keyring);
    const QString key = QString::fromLatin1(table.FieldByName("ACC_Key").AsString());
    QCOMPARE(keyring.Read(PasswordKey(key)).has_value(), m_keyring);
    ForgetAccountSecrets(table, keyring);
    QCOMPARE(keyring.Read(PasswordKey(key)), std::nullopt);
}

QTEST_GUILESS_MAIN(TestKeyring)
#include "tst_keyring.moc"
