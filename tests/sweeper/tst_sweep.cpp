#include "data/sweptbin.h"
#include "platform/registry.h"
#include "sweeper/sessioncontroller.h"
#include "sweeper/settings.h"
#include "tests/support/controllerfixture.h"
#include "tests/support/dovecot.h"
#include "tests/support/failure.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/scriptedsession.h"
#include "tests/support/sessiondoubles.h"
#include "pop3/pop3session.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>

#include <utility>

// The sweep with the swept-mail bin: the exact conversation (pipelined where the
// server offers it), the bin's files against what the server held, a bin that cannot
// take a message, a sweep cut off before the DELE's reply, and the bin's retention.
class TestSweep : public QObject {
    Q_OBJECT
private slots:
    void conversations_data();
    void conversations();
    void refusedDeleQuitsInStep();
    void deletesFollowTheirCommit_data();
    void deletesFollowTheirCommit();
    void batchCommitsTogether();
    void failedBatchLeavesNothing();
    void keepsWhatTheServerHeld();
    void fullBinDeletesNothing();
    void cutOffBeforeTheDeleReply();
    void binIndexAndRetention();
    void overrunIsNotKept_data();
    void overrunIsNotKept();
    void killedWriteIsCleared();
};

namespace {

const QString kCapaPipelining = "C: CAPA\nS: +OK\nS: PIPELINING\nS: .\n";

// Two messages' replies to RETR: message n is "Subject: mn\r\n\r\nbody n\r\n.." with a
// dot-stuffed line.
QString Retr(int n)
{
    return QString("S: +OK\nS: Subject: m%1\nS: \nS: body %1\nS: ...stuffed\nS: .\n").arg(n);
}

QByteArray Kept(int n)
{
    return QString("Subject: m%1\r\n\r\nbody %1\r\n..stuffed\r\n").arg(n).toLatin1();
}

// Collects each kept message in memory; a discarded one is recorded as discarded.
struct CollectingKeeper : IMessageKeeper {
    explicit CollectingKeeper(QList<QByteArray>& files) : files(files) {}
    void Start(int) override { current.clear(); }
    void Append(QByteArrayView bytes) override { current += bytes; }
    void Finish(int) override { files << current; }
    void Discard() override { ++discarded; }
    QList<QByteArray>& files;
    QByteArray current;
    int discarded = 0;
};

// Writes "COMMIT" and the messages each Commit covers onto the session's own stream: the
// server sees it in order among the commands, so a DELE sent before the Commit that
// makes its message safe shows as a line out of place. The Commit numbered failAt
// throws, as a full disk does.
struct OrderingKeeper : IMessageKeeper {
    OrderingKeeper(TPop3Session& session, int failAt) : session(session), failAt(failAt) {}
    void Start(int) override {}
    void Append(QByteArrayView) override {}
    void Finish(int number) override { finished << QByteArray::number(number); }
    void Discard() override {}
    void Commit() override
    {
        session.Writeln("COMMIT " + std::exchange(finished, {}).join(' '));
        if (++commits == failAt)
            throw Exception("The disk is full");
    }
    TPop3Session& session;
    int failAt;
    int commits = 0;
    QList<QByteArray> finished;
};

struct Sweeper : ControllerFixture {
    explicit Sweeper(quint16 port, const QByteArray& password = "secret")
    {
        WriteTestAccount(AccountsPath(), port, "tester", password);
        settings.ConfirmDelete = false;
        StartController(Services());
    }
    TSweptBin Bin() const { return TSweptBin(controller->SweptFolder()); }
};

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestSweep::conversations_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("script"); // after the log-in and the list of three
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QList<int>>("deleted");
    QTest::addColumn<QList<QByteArray>>("kept");

    QTest::newRow("pipelined DELEs") << false << "C: DELE 1\nC: DELE 3\nS: +OK\nS: +OK\n" << QByteArray()
                                     << QList<int>{1, 3} << QList<QByteArray>{};
    QTest::newRow("pipelined, a DELE refused: the rest read, none after")
        << false << "C: DELE 1\nC: DELE 3\nS: -ERR locked\nS: +OK\n" << QByteArray("-ERR locked\r\n")
        << QList<int>{3} << QList<QByteArray>{};
    // Fetches go ahead; the DELEs once the messages kept are safe.
    QTest::newRow("pipelined with the bin")
        << true << "C: RETR 1\nC: RETR 3\n" + Retr(1) + Retr(3) + "C: DELE 1\nC: DELE 3\nS: +OK\nS: +OK\n"
        << QByteArray() << QList<int>{1, 3} << QList<QByteArray>{Kept(1), Kept(3)};
    QTest::newRow("a fetch refused: no DELE for it, the one kept still goes")
        << true << "C: RETR 1\nC: RETR 3\n" + Retr(1) + "S: -ERR no such message\nC: DELE 1\nS: +OK\n"
        << QByteArray("-ERR no such message\r\n") << QList<int>{1} << QList<QByteArray>{Kept(1)};
}

void TestSweep::conversations()
{
    QFETCH(bool, keep);
    QFETCH(QString, script);
    QFETCH(QByteArray, error);
    QFETCH(QList<int>, deleted);
    QFETCH(QList<QByteArray>, kept);
    FakePop3Server server;
    server.Load("S: +OK\n" + kCapaPipelining + "C: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 30\n"
                + script + "C: QUIT\nS: +OK\n");
    TPop3Session session;
    AimAt(session, server, "tester", "secret");
    session.Connect();
    QTemporaryDir dir;
    TSweptBin bin(dir.filePath("Swept"));
    QList<int> gone;
    QList<QByteArray> files;
    CollectingKeeper collector(files);
    auto sweep = [&] {
        session.SweepMessages({{1, false}, {3, false}}, keep ? &collector : nullptr, [] { return false; },
                              [&](int n) { gone << n; });
    };
    if (error.isEmpty())
        sweep();
    else
        QCOMPARE(FailureOf<Exception>(sweep), error);
    session.Disconnect(); // the session is in step: QUIT is answered
    QCOMPARE(gone, deleted);
    QCOMPARE(files, kept);
    QTRY_COMPARE_WITH_TIMEOUT(server.Verify(), QString(), 2000);
}

void TestSweep::deletesFollowTheirCommit_data()
{
    QTest::addColumn<bool>("pipelining");
    QTest::addColumn<int>("failAt"); // the Commit that fails (0: none)
    QTest::addColumn<QString>("script"); // after the list of three
    QTest::addColumn<QList<int>>("deleted");
    // Two fetches ahead, two messages a Commit: the DELEs of 1 and 2 go once their
    // Commit has returned, in one write; 3's after the last Commit.
    const QString fetches = "C: RETR 1\nC: RETR 2\n" + Retr(1) + "C: RETR 3\n" + Retr(2) + "C: COMMIT 1 2\n";
    QTest::newRow("pipelined") << true << 0
                               << fetches + "C: DELE 1\nC: DELE 2\n" + Retr(3)
                                      + "C: COMMIT 3\nC: DELE 3\nS: +OK\nS: +OK\nS: +OK\n"
                               << QList<int>{1, 2, 3};
    QTest::newRow("one at a time: two fetched, made safe, then their DELEs")
        << false << 0
        << "C: RETR 1\n" + Retr(1) + "C: RETR 2\n" + Retr(2)
               + "C: COMMIT 1 2\nC: DELE 1\nS: +OK\nC: DELE 2\nS: +OK\nC: RETR 3\n" + Retr(3)
               + "C: COMMIT 3\nC: DELE 3\nS: +OK\n"
        << QList<int>{1, 2, 3};
    QTest::newRow("the first Commit fails: no DELE at all, the rest read")
        << true << 1 << fetches + Retr(3) << QList<int>{};
    QTest::newRow("the last Commit fails: no DELE of its batch")
        << true << 2 << fetches + "C: DELE 1\nC: DELE 2\n" + Retr(3) + "C: COMMIT 3\nS: +OK\nS: +OK\n"
        << QList<int>{1, 2};
}

void TestSweep::deletesFollowTheirCommit()
{
    QFETCH(bool, pipelining);
    QFETCH(int, failAt);
    QFETCH(QString, script);
    QFETCH(QList<int>, deleted);
    FakePop3Server server;
    server.Load("S: +OK\n" + (pipelining ? kCapaPipelining : QString()) + "C: USER tester\nS: +OK\nC: PASS secret\n"
                "S: +OK\nC: STAT\nS: +OK 3 30\n" + script + "C: QUIT\nS: +OK\n");
    TPop3Session session;
    AimAt(session, server, "tester", "secret");
    session.Connect();
    session.PipelineWindow = 2;
    session.KeepBatch = 2;
    OrderingKeeper keeper(session, failAt);
    QList<int> gone;
    auto sweep = [&] {
        session.SweepMessages({{1, false}, {2, false}, {3, false}}, &keeper, [] { return false; },
                              [&](int n) { gone << n; });
    };
    if (failAt == 0)
        sweep();
    else
        QCOMPARE(FailureOf<Exception>(sweep), QByteArray("The disk is full"));
    session.Disconnect(); // in step: QUIT is answered
    QCOMPARE(gone, deleted);
    QTRY_COMPARE_WITH_TIMEOUT(server.Verify(), QString(), 2000);
}

// Messages finished into one batch reach new/ together under the names the bin has
// always given (unique name, ",S=" and the size), with exactly their bytes, and are
// recorded in the index as perhaps still on the server; tmp/ is empty again.
void TestSweep::batchCommitsTogether()
{
    QTemporaryDir dir;
    TSweptBin bin(dir.filePath("Swept"));
    TSweptBatch batch(bin);
    const QList<QByteArray> bodies{"Subject: one\r\n\r\n1\r\n", "Subject: two\r\n\r\n22\r\n"};
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        TSweptItem item;
        item.account = "Home";
        item.uidl = "u" + QByteArray::number(i + 1);
        TSweptWriter writer(bin, item);
        writer.Append(bodies[i].left(5));
        writer.Append(bodies[i].mid(5));
        writer.Finish(batch);
    }
    QCOMPARE(batch.Waiting(), 2);
    QVERIFY(QDir(dir.filePath("Swept/new")).isEmpty()); // not safe yet: not in new/
    const QList<TSweptItem> items = batch.Commit();
    QCOMPARE(batch.Waiting(), 0);
    QCOMPARE(items.size(), 2);
    const QRegularExpression name(R"(^\d+\.M\d+P\d+Q\d+\.[^/]+,S=(\d+)$)");
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QRegularExpressionMatch match = name.match(items[i].file);
        QVERIFY2(match.hasMatch(), qPrintable(items[i].file));
        QCOMPARE(match.captured(1).toInt(), bodies[i].size());
        QCOMPARE(FileBytes(dir.filePath("Swept/new/" + items[i].file)), bodies[i]);
        QVERIFY(items[i].maybeOnServer);
    }
    QVERIFY(QDir(dir.filePath("Swept/tmp")).isEmpty());
    const QList<TSweptItem> listed = bin.Items();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[1].file, items[1].file);
    QCOMPARE(listed[1].uidl, QByteArray("u2"));
    QCOMPARE(listed[1].account, QString("Home"));
    QVERIFY(listed[1].maybeOnServer);
    QVERIFY(batch.Commit().isEmpty()); // nothing new: nothing done
}

// A Commit that cannot put the files in place (new/ is gone) raises the reason and
// leaves none of the batch behind, neither in tmp/ nor in the index; a batch dropped
// before its Commit leaves nothing either.
void TestSweep::failedBatchLeavesNothing()
{
    QTemporaryDir dir;
    TSweptBin bin(dir.filePath("Swept"));
    {
        TSweptBatch dropped(bin);
        TSweptWriter writer(bin, TSweptItem{});
        writer.Append("Subject: dropped\r\n\r\nx\r\n");
        writer.Finish(dropped);
        QCOMPARE(QDir(dir.filePath("Swept/tmp")).entryList(QDir::Files).size(), 1);
    }
    QVERIFY(QDir(dir.filePath("Swept/tmp")).isEmpty());
    TSweptBatch batch(bin);
    for (int n = 0; n < 3; ++n) {
        TSweptWriter writer(bin, TSweptItem{});
        writer.Append("Subject: m\r\n\r\nx\r\n");
        writer.Finish(batch);
    }
    QVERIFY(QDir(dir.filePath("Swept/new")).removeRecursively());
    const QByteArray says = FailureOf<Exception>([&] { batch.Commit(); });
    QVERIFY2(says.startsWith("The swept-mail bin cannot take the message: "), says.constData());
    QCOMPARE(batch.Waiting(), 0);
    QVERIFY(QDir(dir.filePath("Swept/tmp")).isEmpty());
    QVERIFY(bin.Items().isEmpty());
}

// A refused DELE while another is in flight, with a failure handler that ends the
// session as the window's does: the reply in flight is read first (its DELE counts),
// the QUIT is answered in step and accepted, and the error is the server's reply.
void TestSweep::refusedDeleQuitsInStep()
{
    FakePop3Server server;
    server.Load("S: +OK\n" + kCapaPipelining + "C: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 30\n"
                "C: DELE 1\nC: DELE 3\nS: -ERR message 1 is locked\nS: +OK\nC: QUIT\nS: +OK\n");
    TPop3Session session;
    AimAt(session, server, "tester", "secret");
    session.Connect();
    QList<int> gone;
    session.OnFailure = [&] {
        QCOMPARE(gone, QList<int>{3}); // the reply in flight was read first
        session.QuitAfterFailure();
    };
    QCOMPARE(FailureOf<Exception>([&] {
                 session.SweepMessages({{1, false}, {3, false}}, nullptr, [] { return false; },
                                       [&](int n) { gone << n; });
             }),
             QByteArray("-ERR message 1 is locked\r\n"));
    QCOMPARE(gone, QList<int>{3});
    QVERIFY(!session.Connected());
    QVERIFY(session.QuitAccepted());
    QTRY_COMPARE_WITH_TIMEOUT(server.Verify(), QString(), 2000);
}

// Three messages swept through the controller: the bin holds exactly what the
// server's maildir held (its LF line ends as CR LF on the wire), the server none of
// them, and the index names them as swept.
void TestSweep::keepsWhatTheServerHeld()
{
    QTemporaryDir serverDir;
    DovecotServer server;
    DovecotServer::Options options;
    options.messages = 6;
    QString error;
    QVERIFY2(server.Start(serverDir.path(), options, &error), qPrintable(error));
    Sweeper s(server.Port());
    s.controller->RunServerCommand(TServerCommand::Connect);
    QCOMPARE(s.controller->Messages()->RecordCount(), 6);
    s.Mark({0, 2, 5});
    s.controller->RunServerCommand(TServerCommand::SweepAndDisconnect);
    QVERIFY2(s.dialogs.asked.isEmpty(), qPrintable(s.dialogs.asked.join(" | ")));

    QSet<QByteArray> remaining = server.MessageIdsInMailbox();
    QCOMPARE(remaining.size(), 3);
    for (int n : {1, 3, 6})
        QVERIFY(!remaining.contains("<quarrow-" + QByteArray::number(n) + "@example.test>"));
    QList<TSweptItem> items = s.Bin().Items();
    QCOMPARE(items.size(), 3);
    QSet<QByteArray> kept;
    for (const TSweptItem& item : items) {
        QVERIFY(!item.maybeOnServer);
        QCOMPARE(item.account, QString("Test"));
        QVERIFY(!item.uidl.isEmpty());
        QVERIFY(QFileInfo(s.Bin().PathOf(item.file)).path().endsWith("/new"));
        kept.insert(FileBytes(s.Bin().PathOf(item.file)));
    }
    QSet<QByteArray> held;
    for (int n : {1, 3, 6})
        held.insert(DovecotServer::MakeMessage(n, options).replace("\n", "\r\n"));
    QCOMPARE(kept, held);
}

// A bin that cannot take a message (a file size limit: the disk is "full"): nothing is
// deleted, and the user learns what was swept and what stays.
void TestSweep::fullBinDeletesNothing()
{
    QTemporaryDir serverDir;
    DovecotServer server;
    DovecotServer::Options options;
    options.messages = 3;
    options.minBodyBytes = 3000;
    options.maxBodyBytes = 4000;
    QString error;
    QVERIFY2(server.Start(serverDir.path(), options, &error), qPrintable(error));
    Sweeper s(server.Port());
    s.controller->LearnedSettings().fromSweeps = false; // its database would meet the same limit
    s.controller->RunServerCommand(TServerCommand::Connect);
    s.Mark({0, 1, 2});
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1000; // every message is larger
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    s.controller->RunServerCommand(TServerCommand::SweepAndDisconnect);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
    QCOMPARE(server.MessageIdsInMailbox().size(), 3);
    QCOMPARE(s.dialogs.asked.size(), 1);
    QVERIFY2(s.dialogs.asked.first().contains("could not be kept in the swept-mail bin"), qPrintable(s.dialogs.asked.first()));
    QVERIFY(s.dialogs.asked.first().contains("0 message(s) were swept"));
    QVERIFY(s.dialogs.asked.first().contains("3 marked message(s) stay on the server"));
    QCOMPARE(s.Bin().Items().size(), 0);
    QVERIFY(QDir(s.controller->SweptFolder() + "/tmp").isEmpty()); // nothing half written
    QVERIFY(!s.controller->Connected());
}

// The connection ends after the message was kept and its DELE sent, before the reply:
// the bin keeps the file, marked as perhaps still on the server, and the user is told.
void TestSweep::cutOffBeforeTheDeleReply()
{
    FakePop3Server server;
    server.Load("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 1 30\n"
                "C: TOP 1 0\nS: +OK\nS: Subject: m1\nS: \nS: .\nC: LIST 1\nS: +OK 1 30\n"
                "C: UIDL\nS: +OK\nS: 1 u1\nS: .\nC: RETR 1\n" + Retr(1) + "C: DELE 1\nX\n");
    Sweeper s(server.Port());
    s.controller->RunServerCommand(TServerCommand::Connect);
    QCOMPARE(s.controller->Messages()->RecordCount(), 1);
    s.Mark({0});
    s.controller->RunServerCommand(TServerCommand::SweepAndDisconnect);
    QTRY_COMPARE_WITH_TIMEOUT(server.Verify(), QString(), 2000);
    const QList<TSweptItem> items = s.Bin().Items();
    QCOMPARE(items.size(), 1);
    QVERIFY(items.first().maybeOnServer);
    QCOMPARE(items.first().uidl, QByteArray("u1"));
    QCOMPARE(FileBytes(s.Bin().PathOf(items.first().file)), Kept(1));
    QCOMPARE(s.dialogs.asked.size(), 1);
    QVERIFY2(s.dialogs.asked.first().contains("1 message(s) kept in the swept-mail bin may still be on the server"),
             qPrintable(s.dialogs.asked.first()));
}

// The index is a help: removed, it is rebuilt from the files; items older than the
// days kept go; a damaged line is skipped, never followed out of the bin.
void TestSweep::binIndexAndRetention()
{
    QTemporaryDir dir;
    TSweptBin bin(dir.filePath("Swept"));
    TSweptItem old;
    old.account = "Home";
    old.subject = "old";
    old.sweptAt = QDateTime::currentDateTimeUtc().addDays(-40);
    TSweptItem recent;
    recent.account = "Home";
    recent.subject = "recent";
    const QString oldFile = bin.Keep(old, "Subject: old\r\n\r\nx\r\n").file;
    bin.Keep(recent, "From: A <a@example.org>\r\nSubject: =?UTF-8?Q?r=C3=A9cent?=\r\n\r\ny\r\n");
    QCOMPARE(QFileInfo(dir.filePath("Swept/new")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFileDevice::Permissions());

    QFile index(dir.filePath("Swept/index.jsonl"));
    QVERIFY(index.open(QIODevice::Append));
    index.write("{\"file\":\"../../etc/passwd\",\"subject\":\"bait\"}\nnot json\n");
    index.close();
    QCOMPARE(bin.Items().size(), 2);

    QVERIFY(QFile::remove(dir.filePath("Swept/index.jsonl")));
    QList<TSweptItem> rebuilt = bin.Items();
    QCOMPARE(rebuilt.size(), 2);
    QStringList subjects;
    for (const TSweptItem& item : rebuilt)
        subjects << item.subject;
    QVERIFY(subjects.contains(QString::fromUtf8("r\xc3\xa9" "cent")));

    // Retention by the time recorded in the index (the rebuilt one has file times).
    QVERIFY(QFile::remove(dir.filePath("Swept/index.jsonl")));
    TSweptBin again(dir.filePath("Swept"));
    QFile::remove(again.PathOf(oldFile));
    again.Keep(old, "Subject: old\r\n\r\nx\r\n");
    QCOMPARE(again.Purge(30), 1);
    QCOMPARE(again.Items().size(), 1);
    QCOMPARE(again.Items().first().subject, QString::fromUtf8("r\xc3\xa9" "cent"));
    QVERIFY(again.SpaceUsed() > 0);
    again.Empty();
    QCOMPARE(again.Items().size(), 0);
    QCOMPARE(again.SpaceUsed(), 0);
}

// A server that lists a message as 1,000 bytes and then sends far more: the message
// is neither kept nor deleted, and memory holds no more than a piece of it. One that
// ends is read to its end (the session stays in step, the next DELE still goes); one
// that does not end loses its connection.
void TestSweep::overrunIsNotKept_data()
{
    QTest::addColumn<int>("kilobytes");
    QTest::addColumn<bool>("ends");
    QTest::newRow("ends after 1.5 MB") << 1536 << true;
    QTest::newRow("does not end") << 6144 << false;
}

void TestSweep::overrunIsNotKept()
{
    QFETCH(int, kilobytes);
    QFETCH(bool, ends);
    const QByteArray line = QByteArray(510, 'x') + "\\r\\n";
    const QString flood = "R: " + QString::fromLatin1(line.repeated(kilobytes * 2)) + "\n";
    FakePop3Server server;
    QString script = "S: +OK\n" + kCapaPipelining + "C: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 2 2000\n"
                     "C: RETR 1\nC: RETR 2\nS: +OK\n" + flood;
    script += ends ? "S: .\n" + Retr(2) + "C: QUIT\nS: +OK\n" : QString("W: 5000\n");
    server.Load(script);
    TPop3Session session;
    AimAt(session, server, "tester", "secret");
    session.Connect();
    QList<QByteArray> files;
    CollectingKeeper keeper(files);
    QList<int> gone;
    auto sweep = [&] {
        session.SweepMessages({{1, false, 1000}, {2, false, 1000}}, &keeper, [] { return false; },
                              [&](int n) { gone << n; });
    };
    if (ends) {
        const QByteArray says = FailureOf<EMessageOverrun>(sweep);
        QVERIFY2(says.contains("listed as 1000 bytes. It was not kept and not deleted"), says.constData());
        session.Disconnect(); // in step: QUIT is answered
        QTRY_COMPARE_WITH_TIMEOUT(server.Verify(), QString(), 5000);
    } else {
        const QByteArray says = FailureOf<ESockError>(sweep);
        QVERIFY2(says.contains("did not stop"), says.constData());
        QVERIFY(!session.Connected());
    }
    QVERIFY(!server.ClientLines().join(' ').contains("DELE 1"));
    QCOMPARE(gone, QList<int>{});
    QCOMPARE(keeper.discarded, 1);
    // The keeper got no more than the limit; the rest was never held.
    QVERIFY(keeper.current.size() <= session.FetchLimit({1, false, 1000}));
}

// A sweep killed while it wrote leaves a half-written file in tmp/: it counts in the
// space used until retention (or Empty) clears it once it is stale.
void TestSweep::killedWriteIsCleared()
{
    QTemporaryDir dir;
    TSweptBin bin(dir.filePath("Swept"));
    bin.Keep(TSweptItem{}, "Subject: kept\r\n\r\nx\r\n");
    const pid_t child = ::fork();
    if (child == 0) {
        TSweptWriter writer(bin, TSweptItem{});
        writer.Append(QByteArray(5000, 'p'));
        ::_exit(0); // killed: no destructor, no commit
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QDir tmp(dir.filePath("Swept/tmp"));
    const QStringList half = tmp.entryList(QDir::Files);
    QCOMPARE(half.size(), 1);
    QVERIFY(bin.SpaceUsed() >= 5000);
    // Fresh, it may still be written: kept.
    QCOMPARE(bin.Purge(30), 0);
    QCOMPARE(tmp.entryList(QDir::Files), half);
    // Stale: cleared by retention, with the space it took.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60 * (TSweptBin::StaleMinutes + 1));
    QCOMPARE(bin.Purge(30, later), 0);
    QVERIFY(tmp.entryList(QDir::Files).isEmpty());
    QVERIFY(bin.SpaceUsed() < 5000);
    QCOMPARE(bin.Items().size(), 1);
}

QTEST_GUILESS_MAIN(TestSweep)
#include "tst_sweep.moc"
