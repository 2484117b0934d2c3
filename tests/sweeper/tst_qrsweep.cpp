#include "accounts/accountlock.h"
#include "accounts/encryptit.h"
#include "accounts/oauth.h"
#include "transport/login.h"
#include "data/memtable.h"
#include "tests/support/controllerfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/sessiondoubles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// qrsweep against a private Dovecot: a dry run deletes nothing, a real run deletes
// exactly what the rules mark, an account that fails leaves the others swept, and an
// account held by another program (the window) is left alone, as the window leaves
// one that qrsweep holds.
class TestQrsweep : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dryRunDeletesNothing();
    void sweepsWhatTheRulesMark();
    void lockedAccountIsLeftAlone();
    void windowSaysWhoHasTheAccount();

private:
    struct Run {
        int exitCode = -1;
        QByteArray out, err;
    };
    Run Sweep(const QStringList& arguments);
    QString AccountsPath() const { return m_home.filePath("data/Tarnwick Software/Quarrow/accounts.dat"); }
    // The messages whose sender the blocklist names (the newsletters of shop.example.com).
    QSet<QByteArray> Blocked() const;

    QTemporaryDir m_home;
    QTemporaryDir m_serverDir;
    DovecotServer m_server;
    DovecotServer::Options m_options;
};

namespace {

constexpr int kMessages = 30;

void AddAccount(TMemTable& accounts, const QByteArray& name, quint16 port, const QByteArray& password,
                int login = 0, const QByteArray& oauth = {})
{
    AppendTestAccount(accounts, name, port, password, "tester", 10);
    accounts.FieldByName("ACC_Default").SetAsBoolean(name == "Work");
    accounts.FieldByName("ACC_Login").SetAsInteger(login);
    accounts.FieldByName("ACC_OAuth").SetAsString(oauth);
    accounts.Post();
}

} // namespace

void TestQrsweep::initTestCase()
{
    QVERIFY(m_home.isValid());
    m_options.messages = kMessages;
    QString error;
    QVERIFY2(m_server.Start(m_serverDir.path(), m_options, &error), qPrintable(error));
    QVERIFY(QDir().mkpath(QFileInfo(AccountsPath()).path()));
    TMemTable accounts;
    DefineAccTable(accounts);
    AddAccount(accounts, "Work", m_server.Port(), "secret");
    AddAccount(accounts, "Wrong", m_server.Port(), "not the password");
    // An OAuth account that was never signed in: only the user can help.
    TOAuthSettings oauth;
    oauth.clientId = "quarrow";
    oauth.authorizationUrl = "http://127.0.0.1:9/authorize";
    oauth.tokenUrl = "http://127.0.0.1:9/token";
    AddAccount(accounts, "Provider", m_server.Port(), {}, int(TLoginMethod::XOAuth2), oauth.ToJson());
    // Left out of All accounts: --all never reaches it.
    AddAccount(accounts, "Old", m_server.Port(), "not the password");
    accounts.Edit();
    accounts.FieldByName("ACC_NotInAll").SetAsBoolean(true);
    accounts.Post();
    accounts.SaveToFile(AccountsPath());
    const QString rules = m_home.filePath("config/Tarnwick Software/Quarrow");
    QVERIFY(QDir().mkpath(rules));
    QFile blocklist(rules + "/blocklist.txt");
    QVERIFY(blocklist.open(QIODevice::WriteOnly));
    blocklist.write("*@shop.example.com\n");
    blocklist.close();
    QVERIFY(!Blocked().isEmpty() && Blocked().size() < kMessages);
}

TestQrsweep::Run TestQrsweep::Sweep(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", m_home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_home.filePath("no-bus")); // no keyring
    process.setProcessEnvironment(env);
    process.start(QRSWEEP_PATH, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

QSet<QByteArray> TestQrsweep::Blocked() const
{
    QSet<QByteArray> ids;
    for (int n = 1; n <= kMessages; ++n) {
        if (DovecotServer::MakeMessage(n, m_options).contains("From: newsletter@shop.example.com\n"))
            ids.insert("<quarrow-" + QByteArray::number(n) + "@example.test>");
    }
    return ids;
}

// --all with a dry run: the blocked messages are listed with their reason, nothing is
// deleted, and the account with the wrong password is named as failed (exit 1).
void TestQrsweep::dryRunDeletesNothing()
{
    const QSet<QByteArray> before = m_server.MessageIdsInMailbox();
    const Run run = Sweep({"--all", "--dry-run", "--json"});
    QVERIFY2(run.exitCode == 1, run.out + run.err);
    QCOMPARE(m_server.MessageIdsInMailbox(), before);
    const QJsonArray accounts = QJsonDocument::fromJson(run.out).object().value("accounts").toArray();
    QCOMPARE(accounts.size(), 3);
    const QJsonObject work = accounts.at(0).toObject(), wrong = accounts.at(1).toObject(),
                      provider = accounts.at(2).toObject();
    QCOMPARE(work.value("account").toString(), QString("Work"));
    QVERIFY2(work.value("done").toBool(), run.out.constData());
    QCOMPARE(work.value("messages").toInt(), kMessages);
    const QJsonArray swept = work.value("swept").toArray();
    QCOMPARE(swept.size(), Blocked().size());
    for (const QJsonValue& message : swept) {
        QCOMPARE(message.toObject().value("from").toString(), QString("newsletter@shop.example.com"));
        QVERIFY(message.toObject().value("reason").toString().startsWith("blocklist: "));
    }
    QCOMPARE(wrong.value("account").toString(), QString("Wrong"));
    QVERIFY(!wrong.value("done").toBool());
    QVERIFY2(wrong.value("error").toString().contains("refused"), run.out.constData());
    QCOMPARE(provider.value("account").toString(), QString("Provider"));
    QVERIFY(!provider.value("done").toBool());
    QVERIFY2(provider.value("error").toString().startsWith("Needs the user (qrsweep does not ask): The account "
                                                           "\"Provider\" needs you to sign in"),
             run.out.constData());
}

// A real run of one account: exactly the blocked messages leave the server, each line
// names one, and the summary counts them.
void TestQrsweep::sweepsWhatTheRulesMark()
{
    const QSet<QByteArray> before = m_server.MessageIdsInMailbox();
    const Run run = Sweep({"--account", "Work"});
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QCOMPARE(m_server.MessageIdsInMailbox(), before - Blocked());
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), Blocked().size() + 1);
    QVERIFY(lines.first().startsWith("Work: swept\tnewsletter@shop.example.com\t"));
    QCOMPARE(lines.last(), QByteArray("Work: ") + QByteArray::number(Blocked().size()) + " of "
                               + QByteArray::number(kMessages) + " message(s) swept");
    // Nothing left to sweep: the second run deletes nothing more.
    QCOMPARE(Sweep({"--account", "Work"}).exitCode, 0);
    QCOMPARE(m_server.MessageIdsInMailbox(), before - Blocked());
}

// Another program holds the account: qrsweep names the holder, deletes nothing and
// fails that account; a usage error is 2.
void TestQrsweep::lockedAccountIsLeftAlone()
{
    TAccountLock lock(AccountsPath());
    QString holder;
    QVERIFY(lock.Take("Work", &holder));
    const QSet<QByteArray> before = m_server.MessageIdsInMailbox();
    const Run run = Sweep({"--account", "Work"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains("Work: failed: The account Work is in use by tst_qrsweep, process "
                              + QByteArray::number(QCoreApplication::applicationPid())),
             run.out.constData());
    QCOMPARE(m_server.MessageIdsInMailbox(), before);
    lock.Release();
    QCOMPARE(Sweep({"--account", "Work", "--all"}).exitCode, 2);
    QCOMPARE(Sweep({}).exitCode, 2);
}

// The window's Connect to an account that qrsweep (here: this test) holds says who has
// it and does not connect; once it is let go, Connect goes on.
void TestQrsweep::windowSaysWhoHasTheAccount()
{
    ControllerFixture window;
    WriteTestAccount(window.AccountsPath(), m_server.Port());
    window.StartController(window.Services());
    TAccountLock lock(window.AccountsPath());
    QString holder;
    QVERIFY(lock.Take("Test", &holder));
    window.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY(!window.controller->Connected());
    QVERIFY2(window.dialogs.asked.join(" ").contains("The account Test is in use by tst_qrsweep, process"),
             qPrintable(window.dialogs.asked.join(" | ")));
    lock.Release();
    // A Connect that goes no further (no password) leaves the account free.
    WriteTestAccount(window.AccountsPath(), m_server.Port(), "tester", "");
    window.controller->Accounts().LoadFile();
    window.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY(!window.controller->Connected());
    QVERIFY(lock.Take("Test", &holder));
    lock.Release();
    WriteTestAccount(window.AccountsPath(), m_server.Port());
    window.controller->Accounts().LoadFile();
    window.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY(window.controller->Connected());
    // Connected, the window holds it in turn.
    QVERIFY(!lock.Take("Test", &holder));
    window.controller->RunServerCommand(TServerCommand::Disconnect);
    QVERIFY(lock.Take("Test", &holder));
}

QTEST_GUILESS_MAIN(TestQrsweep)
#include "tst_qrsweep.moc"
