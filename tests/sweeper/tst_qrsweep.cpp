#include "accounts/accountlock.h"
#include "accounts/encryptit.h"
#include "accounts/learnedsettings.h"
#include "judge/learnedjudge.h"
#include "judge/spamfilter.h"
#include "accounts/oauth.h"
#include "transport/login.h"
#include "data/memtable.h"
#include "tests/support/controllerfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/earlieraccounts.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/sessiondoubles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// qrsweep against a private Dovecot: a dry run deletes nothing, a real run deletes
// exactly what the rules mark, an account that fails leaves the others swept, and an
// account held by another program (the window) is left alone, as the window leaves
// one that qrsweep holds.
class TestQrsweep : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dryRunDeletesNothing();
    void accountsFileOfAnEarlierVersion_data();
    void accountsFileOfAnEarlierVersion();
    void sweepsWhatTheRulesMark();
    void lockedAccountIsLeftAlone();
    void windowSaysWhoHasTheAccount();
    void nothingToSweep_data();
    void nothingToSweep();
    void usage_data();
    void usage();
    void helpSaysImapAccountsWorkTheSame();
    void keyringOutOfReach();
    void refusedDeleSaysWhatWasSwept();
    void learnedFilterSweepsOnlySpam_data();
    void learnedFilterSweepsOnlySpam();

private:
    struct Run {
        int exitCode = -1;
        QByteArray out, err;
    };
    // qrsweep with the test's rules; dataHome: its accounts file's XDG data folder
    // (empty: the test's own, with the accounts of initTestCase).
    Run Sweep(const QStringList& arguments, const QString& dataHome = {});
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

QString AccountsFileIn(const QString& dataHome)
{
    return dataHome + "/Tarnwick Software/Quarrow/accounts.dat";
}

// A JSON document on its own, or what is wrong with it.
QJsonObject ParsedJson(const QByteArray& text, QString* error)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse);
    *error = parse.error == QJsonParseError::NoError && document.isObject() ? QString() : parse.errorString();
    return document.object();
}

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
    // Its password moved to a keyring, which qrsweep's runs here cannot reach.
    AddAccount(accounts, "Keyed", m_server.Port(), {});
    accounts.Edit();
    accounts.FieldByName("ACC_Key").SetAsString("6b1f3c1e-keyed");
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

TestQrsweep::Run TestQrsweep::Sweep(const QStringList& arguments, const QString& dataHome)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dataHome.isEmpty() ? m_home.filePath("data") : dataHome);
    env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_home.filePath("no-bus")); // no keyring
    process.setProcessEnvironment(env);
    // Waits in the event loop: a fake server of this test answers meanwhile.
    QEventLoop wait;
    connect(&process, &QProcess::finished, &wait, &QEventLoop::quit);
    connect(&process, &QProcess::errorOccurred, &wait, &QEventLoop::quit);
    QTimer::singleShot(120000, &wait, &QEventLoop::quit);
    process.start(QRSWEEP_PATH, arguments);
    if (process.state() != QProcess::NotRunning)
        wait.exec();
    if (process.state() != QProcess::NotRunning) {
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
    // Nothing was swept: the list is of what would be.
    QVERIFY2(!work.contains("swept"), run.out.constData());
    const QJsonArray swept = work.value("wouldSweep").toArray();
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
    // Each message's line: account, "swept", sender, subject and reason, by tabs.
    const QList<QByteArray> fields = lines.first().split('\t');
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields.mid(0, 3), (QList<QByteArray>{"Work", "swept", "newsletter@shop.example.com"}));
    QVERIFY2(fields.at(4).startsWith("blocklist: "), lines.first().constData());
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
                              + QByteArray::number(QCoreApplication::applicationPid())
                              + ", and was left alone: it is swept by a later run once that program is done with it."),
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

// An accounts file written before "Include in All accounts" and the other later
// fields, or before an account could be IMAP: --all sweeps its accounts as POP3, as
// the window includes them, and the file stays as it was.
void TestQrsweep::accountsFileOfAnEarlierVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("the first version") << 0;
    QTest::newRow("the last before IMAP") << 1;
}

void TestQrsweep::accountsFileOfAnEarlierVersion()
{
    QFETCH(int, version);
    QTemporaryDir data;
    QVERIFY(QDir().mkpath(QFileInfo(AccountsFileIn(data.path())).path()));
    TMemTable old;
    DefineEarlierAccTable(old, version);
    old.Append();
    FillEveryEarlierField(old, "Work", "127.0.0.1", m_server.Port(), Encrypt("secret", 73));
    old.FieldByName("ACC_TOut").SetAsInteger(10);
    old.Post();
    old.SaveToFile(AccountsFileIn(data.path()));
    QFile file(AccountsFileIn(data.path()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const Run run = Sweep({"--all", "--dry-run", "--json"}, data.path());
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QString error;
    const QJsonArray accounts = ParsedJson(run.out, &error).value("accounts").toArray();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(accounts.size(), 1);
    const QJsonObject work = accounts.at(0).toObject();
    QCOMPARE(work.value("account").toString(), QString("Work"));
    QVERIFY2(work.value("done").toBool(), run.out.constData());
    QCOMPARE(work.value("messages").toInt(), kMessages);
    QCOMPARE(work.value("wouldSweep").toArray().size(), Blocked().size());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == before);
}

// A run that has no account to sweep says why and fails: no accounts file, a damaged
// one (in valid JSON where JSON was asked for), no account in All accounts, or a name
// that is no account's (a usage error that names the accounts there are).
void TestQrsweep::nothingToSweep_data()
{
    QTest::addColumn<QString>("file"); // "none", "damaged", "left out", or "" for the test's own
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    const QString damaged = "The accounts file is damaged or cannot be read, so no account was swept";
    const QString none = "There is no account to sweep: Quarrow has none yet";
    QTest::newRow("no file") << "none" << QStringList{"--all"} << 1 << none;
    QTest::newRow("no file, JSON") << "none" << QStringList{"--all", "--json"} << 1 << none;
    QTest::newRow("damaged, --all") << "damaged" << QStringList{"--all"} << 1 << damaged;
    QTest::newRow("damaged, --all, JSON") << "damaged" << QStringList{"--all", "--json"} << 1 << damaged;
    QTest::newRow("damaged, --account, JSON")
        << "damaged" << QStringList{"--account", "Box", "--json", "--dry-run"} << 1 << damaged;
    QTest::newRow("none in All accounts")
        << "left out" << QStringList{"--all", "--json"} << 1
        << "There is no account to sweep: no account is included in All accounts (turn on \"Include in All "
           "accounts\" in an account's properties in Quarrow, or name one with --account). The accounts are: "
           "\"Aside\".";
    const QString unknown = "There is no account named \"Box\". The accounts are: \"Work\", \"Wrong\", "
                            "\"Provider\", \"Old\", \"Keyed\".";
    QTest::newRow("unknown account") << "" << QStringList{"--account", "Box"} << 2 << unknown;
    QTest::newRow("unknown beside a known one, JSON")
        << "" << QStringList{"--account", "Work", "--account", "Box", "--json"} << 2 << unknown;
}

void TestQrsweep::nothingToSweep()
{
    QFETCH(QString, file);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir data;
    const QString path = AccountsFileIn(data.path());
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (file == "damaged") {
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4000, '\x5a'));
    } else if (file == "left out") {
        TMemTable accounts;
        DefineAccTable(accounts);
        AddAccount(accounts, "Aside", m_server.Port(), "secret");
        accounts.Edit();
        accounts.FieldByName("ACC_NotInAll").SetAsBoolean(true);
        accounts.Post();
        accounts.SaveToFile(path);
    }
    const QSet<QByteArray> before = m_server.MessageIdsInMailbox();
    const Run run = Sweep(arguments, file.isEmpty() ? QString() : data.path());
    QVERIFY2(run.exitCode == exitCode, run.out + run.err);
    QCOMPARE(m_server.MessageIdsInMailbox(), before);
    if (arguments.contains("--json")) {
        QString error;
        const QJsonObject outcome = ParsedJson(run.out, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error + ": " + run.out));
        QVERIFY2(outcome.value("error").toString().startsWith(says), run.out.constData());
        QCOMPARE(outcome.value("accounts").toArray().size(), 0);
        QCOMPARE(outcome.value("dryRun").toBool(), arguments.contains("--dry-run"));
    } else {
        QVERIFY2(run.err.startsWith("qrsweep: " + says.toUtf8()), run.err.constData());
        QCOMPARE(run.out, QByteArray());
    }
}

// An unknown option shows the usage (exit 2); --version names the version.
void TestQrsweep::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString usage = "usage: qrsweep [--dry-run] [--json] (--account NAME... | --all)\n"
                          "Try 'qrsweep --help' for more.\n";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QString()
                                    << "qrsweep: Unknown option 'bogus'.\n" + usage;
    QTest::newRow("no account named") << QStringList{"--json"} << 2 << QString() << usage;
    QTest::newRow("version") << QStringList{"--version"} << 0 << "qrsweep " QRSWEEP_VERSION "\n" << QString();
}

void TestQrsweep::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run run = Sweep(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(run.out), out);
    QCOMPARE(QString::fromUtf8(run.err), err);
}

// --help says that IMAP accounts are swept as POP3 accounts are.
void TestQrsweep::helpSaysImapAccountsWorkTheSame()
{
    const Run run = Sweep({"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("Sweeps the POP3 and IMAP accounts of Quarrow")
                 && run.out.contains("An IMAP account is swept the same way"),
             run.out.constData());
}

// The password is in the keyring and no keyring answers (as for a timer outside the
// desktop session): the account's error says so and what to do.
void TestQrsweep::keyringOutOfReach()
{
    const Run run = Sweep({"--account", "Keyed"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.startsWith("Keyed: failed: The password of the account Keyed is kept in the desktop keyring, "
                                "which this run cannot reach: no keyring answers on its session bus"),
             run.out.constData());
    QVERIFY2(run.out.contains("Run qrsweep from within your desktop session"), run.out.constData());
}

// A DELE the server refuses while others are in flight: the sweep stops, the DELEs it
// accepted are committed by QUIT, and the outcome lists exactly those as swept, with
// the server's own reply as the error.
void TestQrsweep::refusedDeleSaysWhatWasSwept()
{
    QString script = "S: +OK ready\nC: CAPA\nS: +OK\nS: PIPELINING\nS: .\n"
                     "C: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 300\n";
    const QStringList senders{"newsletter@shop.example.com", "newsletter@shop.example.com", "friend@example.org"};
    for (int n = 1; n <= 3; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nS: From: %2\nS: Subject: s%1\nS: \nS: .\nC: LIST %1\nS: +OK %1 100\n")
                      .arg(n)
                      .arg(senders[n - 1]);
    auto retr = [](int n) { return QString("S: +OK\nS: Subject: s%1\nS: \nS: body %1\nS: .\n").arg(n); };
    script += "C: UIDL\nS: +OK\nS: 1 u1\nS: 2 u2\nS: 3 u3\nS: .\n"
              "C: RETR 1\nC: RETR 2\n" + retr(1) + retr(2) + "C: DELE 1\nC: DELE 2\n"
              "S: -ERR message 1 is locked by another session\nS: +OK\nC: QUIT\nS: +OK\n";
    FakePop3Server server;
    server.Load(script);
    QTemporaryDir data;
    QVERIFY(QDir().mkpath(QFileInfo(AccountsFileIn(data.path())).path()));
    TMemTable accounts;
    DefineAccTable(accounts);
    AddAccount(accounts, "Fake", server.Port(), "secret");
    accounts.SaveToFile(AccountsFileIn(data.path()));
    const Run run = Sweep({"--account", "Fake", "--json"}, data.path());
    QVERIFY2(run.exitCode == 1, run.out + run.err);
    QTRY_COMPARE_WITH_TIMEOUT(server.Verify(), QString(), 5000);
    QString error;
    const QJsonObject fake = ParsedJson(run.out, &error).value("accounts").toArray().at(0).toObject();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!fake.value("done").toBool());
    const QJsonArray swept = fake.value("swept").toArray();
    QCOMPARE(swept.size(), 1);
    QCOMPARE(swept.at(0).toObject().value("subject").toString(), QString("s2"));
    QCOMPARE(fake.value("error").toString(),
             QString("-ERR message 1 is locked by another session  The sweep stopped there: the server deleted 1 of "
                     "the 2 marked message(s) (they are in the swept-mail bin); the other 1 stay on the server."));
}

void TestQrsweep::learnedFilterSweepsOnlySpam_data()
{
    QTest::addColumn<bool>("kept"); // the message spam by its words was kept by the user
    QTest::newRow("an unsure message is left") << false;
    QTest::newRow("a message the user kept is left") << true;
}

// qrsweep sweeps what the learned filter calls spam, never a message it is unsure
// of, and never one the user kept (learned as not spam) however spam its words.
void TestQrsweep::learnedFilterSweepsOnlySpam()
{
    QFETCH(bool, kept);
    // The lessons are made of the header blocks as a fill lists them.
    ControllerFixture window;
    WriteTestAccount(window.AccountsPath(), m_server.Port());
    window.StartController(window.Services());
    window.controller->LearnedSettings().on = false;
    window.controller->RunServerCommand(TServerCommand::Connect);
    QVERIFY(window.controller->Connected());
    const TMemTable& list = *window.controller->Messages();
    // Three messages of senders the blocklist leaves alone, each of a sender and a
    // subject of its own: spam, unsure, and the filter's ham.
    QList<int> rows;
    QSet<QByteArray> senders, subjects;
    for (int row = 0; row < list.RecordCount() && rows.size() < 3; ++row) {
        const QByteArray from = list.ValueAt(row, list.FieldNo("MM_From"));
        const QByteArray subject = list.ValueAt(row, list.FieldNo("MM_Subj"));
        const QByteArray words = subject.left(subject.lastIndexOf(" #"));
        if (from.contains("shop.example.com") || senders.contains(from) || subjects.contains(words))
            continue;
        senders.insert(from);
        subjects.insert(words);
        rows << row;
    }
    QCOMPARE(rows.size(), 3);
    QList<TSpamFilter::Lesson> lessons;
    auto teach = [&](int row, int times, bool spam, const QByteArray& tag) {
        for (int n = 0; n < times; ++n) {
            TSpamFilter::Lesson lesson = TLearnedJudge::LessonOf(list, rows[row], spam);
            lesson.id = tag + QByteArray::number(row) + "-" + QByteArray::number(n);
            lessons << lesson;
        }
    };
    teach(0, 3 * TSpamFilter::NeededEach, true, "spam");
    teach(2, 3 * TSpamFilter::NeededEach, false, "ham");
    teach(1, 3, true, "both");
    teach(1, 1, false, "both");
    if (kept)
        lessons << TLearnedJudge::LessonOf(list, rows[0], false); // the message itself
    // A subject as the list keeps it may be encoded; its " #n" names the message.
    auto tagOf = [&](int row) {
        const QByteArray subject = list.ValueAt(rows[row], list.FieldNo("MM_Subj"));
        return QString::fromLatin1(subject.mid(subject.lastIndexOf(" #")));
    };
    const QString spamTag = tagOf(0), unsureTag = tagOf(1);
    window.controller->RunServerCommand(TServerCommand::Disconnect);

    QTemporaryDir data;
    QVERIFY(QDir().mkpath(QFileInfo(AccountsFileIn(data.path())).path()));
    TMemTable accounts;
    DefineAccTable(accounts);
    AddAccount(accounts, "Work", m_server.Port(), "secret");
    accounts.SaveToFile(AccountsFileIn(data.path()));
    {
        TSpamFilter filter(LearnedDatabasePath(AccountsFileIn(data.path())));
        QVERIFY(filter.Open());
        filter.Learn(lessons);
    }
    const QSet<QByteArray> before = m_server.MessageIdsInMailbox();
    const Run run = Sweep({"--account", "Work", "--dry-run", "--json"}, data.path());
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QCOMPARE(m_server.MessageIdsInMailbox(), before);
    QString error;
    const QJsonArray swept = ParsedJson(run.out, &error)
                                 .value("accounts").toArray().at(0).toObject().value("wouldSweep").toArray();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList learned;
    for (const QJsonValue& message : swept) {
        const QString reason = message.toObject().value("reason").toString();
        QVERIFY2(reason.startsWith("blocklist: ") || reason.startsWith("learned: "), run.out.constData());
        if (reason.startsWith("learned: "))
            learned << message.toObject().value("subject").toString();
    }
    auto listed = [&](const QString& tag) {
        return std::any_of(learned.begin(), learned.end(), [&](const QString& subject) { return subject.endsWith(tag); });
    };
    QVERIFY2(!listed(unsureTag), run.out.constData());
    QVERIFY2(listed(spamTag) != kept, run.out.constData());
}

QTEST_GUILESS_MAIN(TestQrsweep)
#include "tst_qrsweep.moc"
