// The learned filter on small header blocks of our own: lessons move scores, a
// correction undoes a lesson, nothing is learned twice, what was learned survives a
// restart, a damaged database is set aside, a reader sees a writer's lessons, and
// qrlearn teaches and judges through the same database.
#include "judge/learnedjudge.h"
#include "judge/sha256.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"
#include "judge/tokencounts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <random>

namespace {

QByteArray Spam(int n)
{
    return QStringLiteral("Received: from dsl-%1.dynamic.example.net ([203.0.113.%1]) by mx.home.example\r\n"
                          "From: \"Best Deals\" <deals%1@cheap-offers.example>\r\n"
                          "Subject: CHEAP pills now!!! %1\r\n"
                          "X-Mailer: Bulk Sender 3.%1\r\n"
                          "Content-Type: text/html; charset=iso-8859-1\r\n\r\n")
        .arg(n)
        .toLatin1();
}

QByteArray Ham(int n)
{
    return QStringLiteral("Received: from mail.work.example (mail.work.example [198.51.100.7]) by mx.home.example\r\n"
                          "From: Ann Smith <ann@work.example>\r\n"
                          "Subject: Minutes of meeting %1\r\n"
                          "Message-ID: <%1.42@work.example>\r\n"
                          "User-Agent: Thunderbird 102\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\n")
        .arg(n)
        .toLatin1();
}

TSpamFilter::Lesson LessonOf(const QByteArray& header, bool spam)
{
    return {TSpamFilter::DigestId(header), SpamTokens(header), spam};
}

void Teach(TSpamFilter& filter, int count)
{
    QList<TSpamFilter::Lesson> lessons;
    for (int n = 1; n <= count; ++n)
        lessons << LessonOf(Spam(n), true) << LessonOf(Ham(n), false);
    filter.Learn(lessons);
}

} // namespace

class TestSpamFilter : public QObject {
    Q_OBJECT
private slots:
    void tokensOfTheHeaderBlock_data();
    void tokensOfTheHeaderBlock();
    void lessonsMoveScores();
    void correctionAndOnce();
    void survivesRestartAndReaderSeesWriter();
    void damagedDatabaseSetAside();
    void qrlearnRoundTrip();
    void countsKeptThroughRemovals();
    void headerBlockEnds_data();
    void headerBlockEnds();
    void digestOfAnyPieces();
    void lessonIdAsItWas_data();
    void lessonIdAsItWas();
    void lessonBatchBeside();
};

void TestSpamFilter::tokensOfTheHeaderBlock_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("token");
    QTest::newRow("subject word, decoded and folded")
        << QByteArray("Subject: =?UTF-8?B?VmlhZ3JhIE5PVw==?=\r\n\r\n") << QByteArray("s:viagra");
    QTest::newRow("shouted subject") << QByteArray("Subject: FREE MONEY\r\n\r\n") << QByteArray("s:caps");
    QTest::newRow("charset of an encoded word")
        << QByteArray("Subject: =?GB2312?B?xOO6ww==?=\r\n\r\n") << QByteArray("cs:gb2312:b");
    QTest::newRow("sender's parent domain")
        << QByteArray("From: a@mail.spam.example\r\n\r\n") << QByteArray("fd:spam.example");
    QTest::newRow("Reply-To elsewhere")
        << QByteArray("From: a@x.example\r\nReply-To: b@y.example\r\n\r\n") << QByteArray("rt:other");
    QTest::newRow("relay network")
        << QByteArray("Received: from h ([192.0.2.9]) by mx\r\n\r\n") << QByteArray("ip:192.0.2");
    QTest::newRow("folded field") << QByteArray("Subject: first\r\n second\r\n\r\n") << QByteArray("s:second");
    QTest::newRow("no Message-ID") << QByteArray("From: a@b.example\r\n\r\n") << QByteArray("mid:none");
    QTest::newRow("relay network of a folded Received")
        << QByteArray("Received: from h\r\n\t([198.51.100.7])\r\n\tby mx; Tue, 1 Jan 2002 10:00:00 +0000\r\n\r\n")
        << QByteArray("ip:198.51.100");
    const QByteArray relay("Received: from MX1.Mail.Example.COM (mx1 [203.0.113.5]) BY inbound.test WITH ESMTP id 42;\r\n"
                           "\tTue, 1 Jan 2002 10:00:00 +0000\r\n\r\n");
    QTest::newRow("relay domain, lowered") << relay << QByteArray("rh:example.com");
    QTest::newRow("shape of the relay's first label") << relay << QByteArray("rs:ad");
    QTest::newRow("protocol after WITH") << relay << QByteArray("rw:esmtp");
    QTest::newRow("field name in capitals") << QByteArray("X-MAILER: Foo\r\n\r\n") << QByteArray("h:x-mailer");
    QTest::newRow("quoted charset of the top part")
        << QByteArray("Content-Type: text/plain;\r\n charset=\"ISO-8859-1\"\r\n\r\n") << QByteArray("ctc:iso-8859-1");
    QTest::newRow("boundary's shape")
        << QByteArray("Content-Type: multipart/mixed; boundary=\"----=_NextPart_000_01\"\r\n\r\n")
        << QByteArray("ctb:-=_a_d_d");
    QTest::newRow("display name's word without its quotes")
        << QByteArray("From: \"Cheap Deals\" <d@x.example>\r\n\r\n") << QByteArray("n:deals");
}

// A few of the tokens, each where a sweeper finds it.
void TestSpamFilter::tokensOfTheHeaderBlock()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, token);
    const QList<QByteArray> tokens = SpamTokens(header);
    QVERIFY2(tokens.contains(token), tokens.join(' ').constData());
    QCOMPARE(QSet<QByteArray>(tokens.begin(), tokens.end()).size(), tokens.size()); // each once
}

// Before both kinds are learned NeededEach times nothing is marked; then the spam-like
// unseen message scores high, the ham-like low, and the Why names what decided.
void TestSpamFilter::lessonsMoveScores()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    Teach(filter, 5);
    QVERIFY(!filter.Ready());
    QCOMPARE(filter.LearningText(), QString("learning: 5 of 20 spam, 5 of 20 ham"));
    Teach(filter, TSpamFilter::NeededEach);
    QVERIFY(filter.Ready());
    const TSpamFilter::Verdict spam = filter.Judge(SpamTokens(Spam(99)));
    const TSpamFilter::Verdict ham = filter.Judge(SpamTokens(Ham(99)));
    QVERIFY2(spam.score > 0.9 && ham.score < 0.1, qPrintable(QString("%1 %2").arg(spam.score).arg(ham.score)));
    QVERIFY(!spam.deciding.isEmpty() && spam.deciding.first().second > 0.5);

    // A token list filled again holds the last block's tokens alone, with their hashes,
    // and judges as their texts do.
    TSpamTokenList list;
    CollectSpamTokens(list, Ham(99));
    CollectSpamTokens(list, Spam(99));
    QCOMPARE(list.ToList(), SpamTokens(Spam(99)));
    for (qsizetype i = 0; i < list.size(); ++i)
        QCOMPARE(list.Hash(i), SpamTokenHash(list.Text(i)));
    QCOMPARE(filter.Judge(list).score, spam.score);

    // The judge over a list: the score, and a reason that names tokens.
    TLearnedJudge judge(filter);
    QVERIFY(!judge.Marks(1, 0.7)); // not scored
}

// "This is not spam" on a message learned as spam moves it; the same lesson twice is
// known; unlearning takes it back.
void TestSpamFilter::correctionAndOnce()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    const TSpamFilter::Lesson asSpam = LessonOf(Spam(1), true);
    QCOMPARE(filter.Learn({asSpam}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Learned});
    QCOMPARE(filter.Learn({asSpam}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Known});
    QCOMPARE(filter.SpamLearned(), 1);
    const int tokens = filter.TokenCount();
    TSpamFilter::Lesson asHam = asSpam;
    asHam.spam = false;
    QCOMPARE(filter.Learn({asHam}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Moved});
    QCOMPARE(filter.SpamLearned(), 0);
    QCOMPARE(filter.HamLearned(), 1);
    QCOMPARE(filter.TokenCount(), tokens);
    QCOMPARE(filter.LearnedAsSpam(asHam.id), std::optional<bool>(false));
    QCOMPARE(filter.Unlearn({asSpam}), 0); // not learned as spam now
    QCOMPARE(filter.Unlearn({asHam}), 1);
    QCOMPARE(filter.TokenCount(), 0);
    QCOMPARE(filter.LearnedAsSpam(asHam.id), std::nullopt);
}

void TestSpamFilter::survivesRestartAndReaderSeesWriter()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    TSpamFilter reader(path, true);
    QVERIFY(!reader.Open()); // nothing to read yet
    double score = 0;
    {
        TSpamFilter writer(path);
        QVERIFY(writer.Open());
        Teach(writer, TSpamFilter::NeededEach);
        score = writer.Judge(SpamTokens(Spam(50))).score;
        QVERIFY(reader.Open());
        QCOMPARE(reader.Judge(SpamTokens(Spam(50))).score, score);
        // A lesson while the reader is open: it sees it at its next Refresh.
        writer.Learn({LessonOf(Spam(77), true)});
        QCOMPARE(reader.SpamLearned(), TSpamFilter::NeededEach);
        reader.Refresh();
        QCOMPARE(reader.SpamLearned(), TSpamFilter::NeededEach + 1);
    }
    TSpamFilter again(path);
    QVERIFY(again.Open());
    QCOMPARE(again.SpamLearned(), TSpamFilter::NeededEach + 1);
    QCOMPARE(again.HamLearned(), TSpamFilter::NeededEach);
    QVERIFY(again.Judge(SpamTokens(Spam(50))).score > 0.9);
}

// A file that is no database: kept aside, said, and a new one that learns.
void TestSpamFilter::damagedDatabaseSetAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();
    TSpamFilter filter(path);
    QString note;
    QVERIFY(filter.Open(&note));
    QVERIFY2(note.contains("cannot be read") && note.contains(".damaged-"), qPrintable(note));
    QCOMPARE(QDir(dir.path()).entryList({"Learned.db.damaged-*"}).size(), 1);
    filter.Learn({LessonOf(Spam(1), true)});
    QCOMPARE(filter.SpamLearned(), 1);
    // The checker's read-only opening of a damaged file does not touch it.
    QFile other(dir.filePath("other.db"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(8192, 'y'));
    other.close();
    TSpamFilter reader(other.fileName(), true);
    QVERIFY(!reader.Open());
    QVERIFY(QFile::exists(other.fileName()));
}

// qrlearn teaches from an mbox and a folder and judges files with the database's
// counts: four decimals, the verdict by the threshold; an unreadable input is named
// and gives 1; a usage error gives 2.
void TestSpamFilter::qrlearnRoundTrip()
{
    QTemporaryDir dir;
    const QString program = QStringLiteral(QRLEARN_PATH);
    QByteArray mbox;
    for (int n = 1; n <= TSpamFilter::NeededEach; ++n)
        mbox += "From spammer Mon Jan  1 00:00:00 2002\n" + Spam(n) + "Buy now\n>From the maker\n\n";
    QFile spamFile(dir.filePath("junk.mbox"));
    QVERIFY(spamFile.open(QIODevice::WriteOnly));
    spamFile.write(mbox);
    spamFile.close();
    QDir().mkpath(dir.filePath("inbox/cur"));
    QDir().mkpath(dir.filePath("inbox/new"));
    for (int n = 1; n <= TSpamFilter::NeededEach; ++n) {
        QFile file(dir.filePath(QString("inbox/cur/%1.eml").arg(n)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Ham(n) + "Hello\r\n");
    }
    QFile probe(dir.filePath("probe.eml"));
    QVERIFY(probe.open(QIODevice::WriteOnly));
    probe.write(Spam(500) + "body\r\n");
    probe.close();
    const QString db = dir.filePath("Learned.db");
    auto run = [&](const QStringList& args, QByteArray* out = nullptr) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        process.setProcessEnvironment(env);
        process.start(program, QStringList{"--db", db} + args);
        if (!process.waitForFinished(30000))
            return -1;
        if (out)
            *out = process.readAllStandardOutput();
        return process.exitCode();
    };
    QCOMPARE(run({"learn", "--spam", spamFile.fileName()}), 0);
    QCOMPARE(run({"learn", "--ham", dir.filePath("inbox")}), 0);
    QByteArray out;
    QCOMPARE(run({"stats"}, &out), 0);
    QVERIFY2(out.contains("spam learned 20\n") && out.contains("ham learned 20\n"), out.constData());
    QCOMPARE(run({"score", probe.fileName(), dir.filePath("inbox/cur/1.eml")}, &out), 0);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("spam 0.9") || lines[0].startsWith("spam 1.0000"), lines[0].constData());
    QVERIFY(lines[0].endsWith(probe.fileName().toUtf8()));
    QVERIFY2(lines[1].startsWith("ham 0.0"), lines[1].constData());
    QCOMPARE(run({"score", "--threshold", "1", probe.fileName()}, &out), 0);
    QVERIFY(out.startsWith("ham ") || out.startsWith("spam 1.0000"));
    QCOMPARE(run({"score", dir.filePath("missing.eml")}), 1);
    QCOMPARE(run({"learn", probe.fileName()}), 2); // neither --spam nor --ham
    // Learning the same mail again learns nothing new.
    QCOMPARE(run({"learn", "--spam", spamFile.fileName()}), 0);
    QCOMPARE(run({"stats"}, &out), 0);
    QVERIFY(out.contains("spam learned 20\n"));
}

// The filter's table of counts against a plain map, through many lessons and undoings
// over few tokens: removals in crowded runs of the table must leave every other token
// findable.
void TestSpamFilter::countsKeptThroughRemovals()
{
    TTokenCounts table;
    std::map<quint64, TTokenCounts::Counts> model;
    std::mt19937_64 random(42);
    std::vector<quint64> hashes(3000);
    for (quint64& hash : hashes)
        hash = random();
    auto same = [&] {
        if (table.size() != qsizetype(model.size()))
            return false;
        for (const quint64 hash : hashes) {
            const auto found = model.find(hash);
            const TTokenCounts::Counts* counts = table.Find(hash);
            if ((found == model.end()) != (counts == nullptr))
                return false;
            if (counts && (counts->spam != found->second.spam || counts->ham != found->second.ham))
                return false;
        }
        return true;
    };
    for (int step = 0; step < 60000; ++step) {
        const quint64 hash = hashes[random() % hashes.size()];
        TTokenCounts::Counts counts = table.Value(hash);
        if (random() % 2) {
            ++(random() % 2 ? counts.spam : counts.ham);
        } else {
            counts = {}; // unlearned
        }
        table.Set(hash, counts);
        if (counts.spam == 0 && counts.ham == 0)
            model.erase(hash);
        else
            model[hash] = counts;
        if (step % 5000 == 0)
            QVERIFY2(same(), qPrintable(QStringLiteral("after step %1").arg(step)));
    }
    QVERIFY(same());
    for (const quint64 hash : hashes)
        table.Set(hash, {});
    QCOMPARE(table.size(), 0);
    QVERIFY(!table.Find(hashes.front()));
}

void TestSpamFilter::headerBlockEnds_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("firstBodyLine");
    QTest::newRow("CRLF") << QByteArray("A: 1\r\nB: 2\r\n\r\nbody\r\n") << QByteArray("A: 1\r\nB: 2\r\n\r\n") << QByteArray("body");
    QTest::newRow("LF") << QByteArray("A: 1\n\nbody\n") << QByteArray("A: 1\n\n") << QByteArray("body");
    QTest::newRow("CRLF then a bare empty line") << QByteArray("A: 1\r\n\nbody") << QByteArray("A: 1\r\n\n") << QByteArray("body");
    QTest::newRow("a bare line feed then CRLF is no end")
        << QByteArray("A: 1\n\r\nB: 2\r\n\r\nbody") << QByteArray("A: 1\n\r\nB: 2\r\n\r\n") << QByteArray("body");
    QTest::newRow("no empty line") << QByteArray("A: 1\r\nB: 2") << QByteArray("A: 1\r\nB: 2") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
}

// The header block ends at the first empty line, whichever line ends the message uses.
void TestSpamFilter::headerBlockEnds()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, firstBodyLine);
    QCOMPARE(HeaderBlockOf(message), header);
    const QList<QByteArray> body = FirstBodyLines(message, 1);
    QCOMPARE(body.value(0), firstBodyLine);
}

// SHA-256 of every length around the block edges, fed in pieces of any size, by the
// processor's instructions and by the portable rounds, as Qt digests it.
void TestSpamFilter::digestOfAnyPieces()
{
    std::mt19937 random(7);
    for (int size = 0; size <= 300; ++size) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = char(random());
        const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
        for (const bool accelerated : {true, false}) {
            TSha256 hash(accelerated);
            for (qsizetype at = 0; at < size;) {
                const qsizetype piece = std::min<qsizetype>(size - at, random() % 80);
                hash.Add(QByteArrayView(data).sliced(at, piece));
                at += piece;
            }
            QVERIFY2(hash.Result() == expected, qPrintable(QStringLiteral("%1 bytes, %2").arg(size).arg(accelerated)));
        }
    }
}

void TestSpamFilter::lessonIdAsItWas_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("CRLF") << Spam(1);
    QTest::newRow("LF") << QByteArray(Spam(1)).replace("\r\n", "\n");
    QTest::newRow("bare CRs") << QByteArray("Subject: a\rb\r\r\nFrom: c\r\r\n\r\n");
    QTest::newRow("CR LF LF CR LF") << QByteArray("A: 1\r\n\n\r\n");
    QTest::newRow("a line feed after a bare CR") << QByteArray("A: 1\r\rB\r\n\r\n\r\n");
    QTest::newRow("line ends only") << QByteArray("\r\n\n\r\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("long") << QByteArray(Ham(7).repeated(40));
}

// A lesson's id is what it was (the id of the messages a database learned before): the
// digest of the block with CR LF read as LF and the last line ends left out.
void TestSpamFilter::lessonIdAsItWas()
{
    QFETCH(QByteArray, block);
    QByteArray plain = block;
    plain.replace("\r\n", "\n");
    while (plain.endsWith('\n'))
        plain.chop(1);
    const QByteArray expected = "sha256:" + QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex().left(40);
    QCOMPARE(TSpamFilter::DigestId(block), expected);
}

// Batches learned beside the gathering learn and count what batches learned in turn
// do, and a failure of the learning beside is raised by Flush.
void TestSpamFilter::lessonBatchBeside()
{
    QTemporaryDir dir;
    TSpamFilter inTurn(dir.filePath("turn.db")), beside(dir.filePath("beside.db"));
    QVERIFY(inTurn.Open());
    QVERIFY(beside.Open());
    {
        TLessonBatch a(inTurn, 3), b(beside, 3);
        b.LearnBeside();
        for (int n = 1; n <= 10; ++n) {
            for (TLessonBatch* batch : {&a, &b}) {
                batch->Add(LessonOf(Spam(n), true));
                batch->Add(LessonOf(Ham(n % 4), false)); // known after the first four
            }
        }
        a.Flush();
        b.Flush();
        QCOMPARE(b.Learned(), a.Learned());
        QCOMPARE(b.Known(), a.Known());
        QCOMPARE(b.Known(), 6);
    }
    QCOMPARE(beside.SpamLearned(), 10);
    QCOMPARE(beside.HamLearned(), 4);
    QCOMPARE(beside.Judge(SpamTokens(Spam(50))).score, inTurn.Judge(SpamTokens(Spam(50))).score);
    // A filter that cannot learn: the batch sent beside fails, and Flush says so.
    TSpamFilter reader(dir.filePath("turn.db"), true);
    QVERIFY(reader.Open());
    TLessonBatch failing(reader, 2);
    failing.LearnBeside();
    failing.Add(LessonOf(Spam(60), true));
    failing.Add(LessonOf(Spam(61), true));
    QVERIFY_THROWS_EXCEPTION(std::exception, failing.Flush());
}

QTEST_GUILESS_MAIN(TestSpamFilter)
#include "tst_spamfilter.moc"
