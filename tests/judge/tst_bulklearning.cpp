// Learning a folder of mail at once, as qrlearn does: lessons made of the tokens' hashes
// teach exactly what lessons of their texts teach, lessons held in one transaction are
// seen all at once and leave the rows that lessons committed one by one leave (a
// failure takes them all back, Forget leaves none behind), and every file of a folder
// is read whole, in the order of the names.
#include "data/mailfolder.h"
#include "judge/learnedjudge.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"
#include "tests/support/files.h"
#include "tests/support/fulldisk.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

QByteArray Spam(int n)
{
    return QStringLiteral("Received: from dsl-%1.dynamic.example.net ([203.0.113.%1]) by mx.home.example\r\n"
                          "From: \"Best Deals\" <deals%1@cheap-offers.example>\r\n"
                          "Subject: =?iso-8859-1?Q?CHEAP_pills_now=E9!!!?= %1\r\n"
                          "Content-Type: text/html; charset=iso-8859-1\r\n\r\n")
        .arg(n)
        .toLatin1();
}

// Seven senders, each writing every seventh message.
QByteArray Ham(int n)
{
    return QStringLiteral("From: Ann Smith <ann%1@work.example>\r\n"
                          "Subject: Minutes of meeting %2\r\n"
                          "Message-ID: <%2.42@work.example>\r\n\r\n")
        .arg(n % 7)
        .arg(n)
        .toLatin1();
}

TSpamFilter::Lesson LessonOf(const QByteArray& header, bool spam)
{
    return {TSpamFilter::DigestId(header), SpamTokens(header), spam};
}

// The rows of the database's tables, each as a line (the lessons without the time
// they were learned).
QStringList Rows(const QString& path)
{
    QStringList rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (const char* sql : {"SELECT 'token', hash, spam, ham, last FROM tokens ORDER BY hash",
                            "SELECT 'lesson', hex(id), spam, hex(tokens), quote(prior), seq FROM lessons ORDER BY seq",
                            "SELECT 'sender', hash, spam, ham FROM senders ORDER BY hash",
                            "SELECT 'total', kind, value FROM totals ORDER BY kind"}) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            QStringList row;
            for (int column = 0; column < sqlite3_column_count(select); ++column)
                row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, column)));
            rows << row.join(QLatin1Char(' '));
        }
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return rows;
}

int LessonRows(const QStringList& rows)
{
    return int(rows.filter(QRegularExpression("^lesson ")).size());
}

// The names of the files ReadMailAt hands on, in its order.
QStringList NamesRead(const QString& path)
{
    QStringList names;
    ReadMailAt(path, [&names](const QByteArray&, const QString& name) {
        names << QFileInfo(name).fileName();
        return true;
    });
    return names;
}

} // namespace

class TestBulkLearning : public QObject {
    Q_OBJECT
private slots:
    void hashedLessonsTeachAsTexts();
    void heldLessonsCommitTogether();
    void heldLessonsFailTogether();
    void forgetLeavesNoHeldRows();
    void messagesReadWhole_data();
    void messagesReadWhole();
    void filesReadInNameOrder();
};

// The same messages learned, moved back and forth (with and without their body lines)
// and unlearned, once by lessons of token texts and once by lessons of their hashes:
// every row is the same, the scores given before each lesson too.
void TestBulkLearning::hashedLessonsTeachAsTexts()
{
    QTemporaryDir dir;
    const QByteArray body = "Buy cheap watches today\r\nhttp://shop.cheap-offers.example/now\r\nThird line\r\n";
    QStringList learned;
    for (const bool hashed : {false, true}) {
        TSpamFilter filter(dir.filePath(hashed ? "hashes.db" : "texts.db"));
        QVERIFY(filter.Open());
        auto lesson = [hashed](const QByteArray& message, int bodyLines, bool spam) {
            return hashed ? TLearnedJudge::HashedLessonOfMessage(message, bodyLines, spam)
                          : TLearnedJudge::LessonOfMessage(message, bodyLines, spam);
        };
        QList<TSpamFilter::Lesson> first;
        for (int n = 1; n <= 30; ++n)
            first << lesson(Spam(n) + body, 2, true) << lesson(Ham(n) + body, 2, false);
        filter.Learn(first);
        if (hashed)
            QVERIFY(first.first().tokens.isEmpty() && !first.first().hashes.isEmpty());
        QCOMPARE(filter.Learn({lesson(Spam(3) + body, 0, false), lesson(Ham(4) + body, 2, true),
                               lesson(Spam(3) + body, 2, true)}),
                 (QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Moved, TSpamFilter::Outcome::Moved,
                                              TSpamFilter::Outcome::Moved}));
        QCOMPARE(filter.Unlearn({lesson(Spam(5) + body, 2, true), lesson(Ham(6) + body, 2, false)}), 2);
        QCOMPARE(filter.SenderCounts(SpamTokenHash("fa:ann4@work.example")).spam, 1u); // Ham(4) moved
        QCOMPARE(filter.SenderCounts(SpamTokenHash("fa:ann4@work.example")).ham, 3u);
        QCOMPARE(filter.SenderCounts(SpamTokenHash("fa:ann6@work.example")).ham, 3u); // Ham(6) unlearned
        QVERIFY(filter.Summary(0.9).hamJudged > 0); // scores were given before lessons
        learned << Rows(filter.Path()).join(QLatin1Char('\n'));
    }
    QVERIFY(learned[0].contains("lesson ") && learned[0].contains("sender "));
    QCOMPARE(learned[1], learned[0]);
}

// Lessons of several calls held open until they are six: a reader sees none of them
// before and all after; an unlearning held with more is committed by Commit; the rows
// are those of the same lessons committed one by one.
void TestBulkLearning::heldLessonsCommitTogether()
{
    QTemporaryDir dir;
    QList<TSpamFilter::Lesson> lessons;
    for (int n = 1; n <= 4; ++n)
        lessons << LessonOf(Spam(n), true) << LessonOf(Ham(n), false);
    const QList<TSpamFilter::Lesson> undone{LessonOf(Spam(2), true), LessonOf(Ham(1), false)};

    TSpamFilter single(dir.filePath("single.db"));
    QVERIFY(single.Open());
    for (const TSpamFilter::Lesson& lesson : lessons)
        single.Learn({lesson});
    for (const TSpamFilter::Lesson& lesson : undone)
        QCOMPARE(single.Unlearn({lesson}), 1);

    TSpamFilter held(dir.filePath("held.db"));
    QVERIFY(held.Open());
    held.SetCommitEvery(6);
    TSpamFilter reader(held.Path(), true);
    QVERIFY(reader.Open());
    held.Learn(lessons.mid(0, 2));
    held.Learn(lessons.mid(2, 2));
    QCOMPARE(held.SpamLearned() + held.HamLearned(), 4);
    reader.Refresh();
    QCOMPARE(reader.SpamLearned() + reader.HamLearned(), 0);
    QCOMPARE(LessonRows(Rows(held.Path())), 0);
    held.Learn(lessons.mid(4, 2)); // six: committed
    reader.Refresh();
    QCOMPARE(reader.SpamLearned() + reader.HamLearned(), 6);
    held.Learn(lessons.mid(6));
    QCOMPARE(held.Unlearn(undone), 2);
    reader.Refresh();
    QCOMPARE(reader.SpamLearned() + reader.HamLearned(), 6);
    held.Commit();
    reader.Refresh();
    QCOMPARE(reader.SpamLearned(), 3);
    QCOMPARE(reader.HamLearned(), 3);
    QCOMPARE(Rows(held.Path()), Rows(single.Path()));
    held.Commit(); // nothing held: nothing to do
    QCOMPARE(Rows(held.Path()), Rows(single.Path()));
}

// A transaction held open that cannot be committed (a full disk) takes back all its
// lessons, the earlier calls' too, and the filter goes on from what was committed.
void TestBulkLearning::heldLessonsFailTogether()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    filter.Learn({LessonOf(Spam(1), true), LessonOf(Ham(1), false)});
    const QStringList committed = Rows(filter.Path());
    filter.SetCommitEvery(100);
    filter.Learn({LessonOf(Spam(2), true)});
    filter.Learn({LessonOf(Ham(2), false), LessonOf(Spam(1), false)});
    QCOMPARE(filter.HamLearned(), 3);
    {
        TFullDisk full;
        QVERIFY_THROWS_EXCEPTION(std::exception, filter.Commit());
    }
    QCOMPARE(filter.SpamLearned(), 1);
    QCOMPARE(filter.HamLearned(), 1);
    QCOMPARE(filter.LearnedAsSpam(LessonOf(Spam(1), true).id), std::optional<bool>(true));
    QCOMPARE(filter.LearnedAsSpam(LessonOf(Spam(2), true).id), std::nullopt);
    QCOMPARE(Rows(filter.Path()), committed);
    filter.Learn({LessonOf(Spam(2), true)});
    filter.Commit();
    TSpamFilter again(filter.Path(), true);
    QVERIFY(again.Open());
    QCOMPARE(again.SpamLearned(), 2);
    QCOMPARE(again.HamLearned(), 1);
}

// Forget while lessons are held: nothing of them is written after the tables are
// emptied, neither their tokens nor their senders.
void TestBulkLearning::forgetLeavesNoHeldRows()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    filter.SetCommitEvery(100);
    filter.Learn({LessonOf(Spam(1), true), LessonOf(Ham(1), false)});
    filter.Forget();
    QCOMPARE(filter.TokenCount(), 0);
    QCOMPARE(filter.SenderCounts(SpamTokenHash("fa:ann1@work.example")).ham, 0u);
    QCOMPARE(Rows(filter.Path()), (QStringList{"total ham 0", "total spam 0"}));
    filter.Learn({LessonOf(Spam(2), true)});
    filter.Commit();
    QCOMPARE(LessonRows(Rows(filter.Path())), 1);
}

void TestBulkLearning::messagesReadWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("a header block") << 200;
    QTest::newRow("a byte short of 64 KiB") << 64 * 1024 - 1;
    QTest::newRow("64 KiB") << 64 * 1024;
    QTest::newRow("a byte over 64 KiB") << 64 * 1024 + 1;
    QTest::newRow("half a megabyte") << 512 * 1024;
}

// A message file is handed on byte for byte, whatever its size against the part that
// is read first to judge whether it is mail.
void TestBulkLearning::messagesReadWhole()
{
    QFETCH(int, size);
    QTemporaryDir dir;
    QByteArray message = Ham(1);
    for (int line = 0; message.size() < size; ++line)
        message += QByteArray::number(line).rightJustified(78, '.') + "\r\n";
    message.truncate(size);
    QVERIFY(WriteFile(dir.filePath("one.eml"), message));
    QList<QByteArray> handed;
    QStringList problems;
    QVERIFY(ReadMailAt(
        dir.path(),
        [&handed](const QByteArray& bytes, const QString&) {
            handed << bytes;
            return true;
        },
        nullptr, [&problems](const QString& name, const QString& reason) { problems << name + ": " + reason; }));
    QCOMPARE(problems, QStringList());
    QCOMPARE(handed.size(), 1);
    QCOMPARE(handed.first().size(), message.size());
    QVERIFY(handed.first() == message);
}

// The files of a folder, and of a maildir (cur/ before new/), in the order of their
// names as text: learning in that order gives each lesson the same score before it.
void TestBulkLearning::filesReadInNameOrder()
{
    QTemporaryDir dir;
    const QStringList names{"b.eml", "a.eml", "C.eml", "10.eml", "9.eml", "\xc3\xa9t\xc3\xa9.eml"};
    for (const QString& name : names)
        QVERIFY(WriteFile(dir.filePath(name), Ham(1)));
    QVERIFY(QDir(dir.path()).mkdir("sub")); // a folder in it is no message
    const QStringList sorted{"10.eml", "9.eml", "C.eml", "a.eml", "b.eml", "\xc3\xa9t\xc3\xa9.eml"};
    QCOMPARE(NamesRead(dir.path()), sorted);

    QTemporaryDir maildir;
    QVERIFY(QDir(maildir.path()).mkpath("cur") && QDir(maildir.path()).mkpath("new") && QDir(maildir.path()).mkpath("tmp"));
    QVERIFY(WriteFile(maildir.filePath("new/1.x"), Ham(1)));
    QVERIFY(WriteFile(maildir.filePath("cur/2.x"), Ham(2)));
    QVERIFY(WriteFile(maildir.filePath("cur/1.x"), Ham(3)));
    QVERIFY(WriteFile(maildir.filePath("tmp/0.x"), Ham(4)));
    QCOMPARE(NamesRead(maildir.path()), (QStringList{"1.x", "2.x", "1.x"}));
}

QTEST_GUILESS_MAIN(TestBulkLearning)
#include "tst_bulklearning.moc"
