#include "accounts/accountsecrets.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "platform/secretstore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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

private:
    bool m_keyring = false;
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
}

void TestKeyring::keepsSecrets()
{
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
