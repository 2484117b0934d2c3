// The learned filter's database when things go wrong: only a file that SQLite finds
// damaged (or another program's database) is set aside, with its log and unchanged; a
// full disk or a lock leaves it as it is; a lesson moved or unlearned takes back the
// tokens it added, in a database of an earlier version too; and qrlearn says each of
// these and exits 1 where it could not do what it was asked.
#include "judge/learnedjudge.h"
#include "data/mailfolder.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"
#include "tests/support/fulldisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QByteArray Spam(int n)
{
    return QStringLiteral("Received: from dsl-%1.dynamic.example.net ([203.0.113.%1]) by mx.home.example\r\n"
                          "From: \"Best Deals\" <deals%1@cheap-offers.example>\r\n"
                          "Subject: CHEAP pills now!!! %1\r\n"
                          "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n")
        .arg(n)
        .toLatin1();
}

QByteArray Ham(int n)
{
    return QStringLiteral("From: Ann Smith <ann@work.example>\r\n"
                          "Subject: Minutes of meeting %1\r\n"
                          "Message-ID: <%1.42@work.example>\r\n\r\n")
        .arg(n)
        .toLatin1();
}

TSpamFilter::Lesson LessonOf(const QByteArray& header, bool spam)
{
    return {TSpamFilter::DigestId(header), SpamTokens(header), spam};
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Statements on a connection of the test's own.
void Run(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const QByteArray text = error ? QByteArray(error) : QByteArray();
    sqlite3_free(error);
    QVERIFY2(result == SQLITE_OK, text.constData());
}

QStringList SetAside(const QString& folder)
{
    return QDir(folder).entryList({"Learned.db.damaged-*"}, QDir::Files, QDir::Name);
}

// A database with lessons of both kinds, closed (its log folded in).
void Healthy(const QString& path, int each = 3)
{
    TSpamFilter filter(path);
    QVERIFY(filter.Open());
    QList<TSpamFilter::Lesson> lessons;
    for (int n = 1; n <= each; ++n)
        lessons << LessonOf(Spam(n), true) << LessonOf(Ham(n), false);
    filter.Learn(lessons);
}

// Runs qrlearn on the database; stdout and stderr into out and err.
struct TQrlearn {
    TQrlearn(QString database, QString configFolder) : db(std::move(database)), config(std::move(configFolder)) {}
    QString db;
    QString config;
    QString data; // where the default database lives (XDG_DATA_HOME), when given
    bool fullDisk = false;
    QByteArray out, err;
    int operator()(const QStringList& args, bool withDb = true)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config);
        if (!data.isEmpty())
            env.insert("XDG_DATA_HOME", data);
        process.setProcessEnvironment(env);
        if (fullDisk) {
            process.setChildProcessModifier([] {
                rlimit limited{};
                getrlimit(RLIMIT_FSIZE, &limited);
                limited.rlim_cur = 1;
                setrlimit(RLIMIT_FSIZE, &limited);
                ::signal(SIGXFSZ, SIG_IGN);
            });
        }
        process.start(QStringLiteral(QRLEARN_PATH), (withDb ? QStringList{"--db", db} : QStringList()) + args);
        if (!process.waitForFinished(30000))
            return -1;
        out = process.readAllStandardOutput();
        err = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
};

} // namespace

class TestLearnedDb : public QObject {
    Q_OBJECT
private slots:
    void setAsideOnlyWhenDamaged_data();
    void setAsideOnlyWhenDamaged();
    void damagedLogGoesWithIt();
    void fullDiskLeavesTheFile();
    void lockLeavesTheFile();
    void writeProtectedFileLeftAlone();
    void moveTakesBackTheLessonsOwnTokens();
    void earlierDatabaseFallsBack();
    void previousLayoutKeepsItsLessons();
    void batchWritesWhatLessonsOneByOneWrite();
    void qrlearnTellsOfTheSetAside();
    void qrlearnOnAFullDisk();
    void qrlearnExitsOnAnUnusableDatabase_data();
    void qrlearnExitsOnAnUnusableDatabase();
    void qrlearnGoesOnPastUnreadableFiles_data();
    void qrlearnGoesOnPastUnreadableFiles();
    void qrlearnSaysWhatItSkips();
    void qrlearnVersionAndUsage();
    void qrlearnExitStatus_data();
    void qrlearnExitStatus();
};

void TestLearnedDb::setAsideOnlyWhenDamaged_data()
{
    QTest::addColumn<QString>("sql"); // what makes the file (empty: random bytes)
    QTest::addColumn<bool>("setAside");
    QTest::newRow("not a database") << QString() << true;
    QTest::newRow("another program's database")
        << "PRAGMA journal_mode=DELETE; CREATE TABLE contacts(name TEXT); INSERT INTO contacts VALUES('Ann');" << true;
    QTest::newRow("a table of the filter's name, other columns")
        << "CREATE TABLE tokens(word TEXT, weight REAL); INSERT INTO tokens VALUES('x', 1);" << true;
    QTest::newRow("the filter's tables and one of a later version")
        << "CREATE TABLE tokens(hash INTEGER PRIMARY KEY, spam INTEGER NOT NULL, ham INTEGER NOT NULL, "
           "last INTEGER NOT NULL); CREATE TABLE lessons(id BLOB PRIMARY KEY, spam INTEGER NOT NULL) WITHOUT ROWID; "
           "CREATE TABLE totals(kind TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID; "
           "INSERT INTO totals VALUES('spam', 4), ('ham', 2); CREATE TABLE later(x);"
        << false;
    QTest::newRow("an empty file") << "" << false;
}

// A file SQLite cannot read, or another program's database, is set aside exactly as it
// was (not made WAL, no table added) and said; the filter's own database, even with a
// table it does not know, is used.
void TestLearnedDb::setAsideOnlyWhenDamaged()
{
    QFETCH(QString, sql);
    QFETCH(bool, setAside);
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    if (sql.isNull()) {
        WriteFile(path, QByteArray(8192, 'x'));
    } else if (sql.isEmpty()) {
        WriteFile(path, {});
    } else {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        Run(db, sql.toUtf8().constData());
        sqlite3_close(db);
    }
    const QByteArray before = Contents(path);
    TSpamFilter filter(path);
    QString note, error;
    QVERIFY2(filter.Open(&note, &error), qPrintable(error));
    const QStringList aside = SetAside(dir.path());
    if (!setAside) {
        QCOMPARE(note, QString());
        QCOMPARE(aside, QStringList());
        return;
    }
    QCOMPARE(aside.size(), 1);
    QVERIFY2(note.contains("cannot be read") && note.contains(dir.filePath(aside.first())), qPrintable(note));
    QCOMPARE(Contents(dir.filePath(aside.first())), before);
    QVERIFY(!QFile::exists(dir.filePath(aside.first()) + "-wal"));
    filter.Learn({LessonOf(Spam(1), true)});
    QCOMPARE(filter.SpamLearned(), 1);
    // Told once: the new database opens without a word.
    TSpamFilter again(path);
    note.clear();
    QVERIFY(again.Open(&note));
    QCOMPARE(note, QString());
}

// The log of a damaged database holds committed lessons: it goes aside with it, and
// the file set aside, once mended, still has them.
void TestLearnedDb::damagedLogGoesWithIt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    Healthy(path);
    // A commit that stays in the log (its page is not the first one).
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    Run(db, "PRAGMA wal_autocheckpoint=0; UPDATE totals SET value = value + 100 WHERE kind = 'spam';");
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
    const QByteArray log = Contents(path + "-wal");
    QVERIFY(log.size() > 32);
    // The file's header made unreadable: SQLite calls it no database.
    QByteArray bytes = Contents(path);
    const QByteArray header = bytes.left(100);
    bytes.replace(0, 100, QByteArray(100, '\0'));
    WriteFile(path, bytes);

    TSpamFilter filter(path);
    QString note;
    QVERIFY(filter.Open(&note));
    const QStringList aside = SetAside(dir.path()).filter(QRegularExpression("^Learned\\.db\\.damaged-[-0-9]+$"));
    QCOMPARE(aside.size(), 1);
    const QString kept = dir.filePath(aside.first());
    QVERIFY2(note.contains(kept), qPrintable(note));
    QCOMPARE(Contents(kept + "-wal"), log);
    QCOMPARE(filter.SpamLearned(), 0); // the new database read no stranger's log
    filter.Learn({LessonOf(Ham(1), false)});
    QCOMPARE(filter.HamLearned(), 1);
    filter.Open();
    QCOMPARE(filter.HamLearned(), 1);

    // Mended, the file set aside gives back what its log held.
    bytes.replace(0, 100, header);
    WriteFile(kept, bytes);
    TSpamFilter old(kept);
    QVERIFY(old.Open());
    QCOMPARE(old.SpamLearned(), 103);
}

// A full disk at opening or at a lesson is an error: the file, its counts and every
// lesson stay; once there is room again all is there.
void TestLearnedDb::fullDiskLeavesTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    Healthy(path);
    const QByteArray before = Contents(path);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    bool opened = true;
    QString note, error;
    {
        TFullDisk full;
        TSpamFilter filter(path);
        opened = filter.Open(&note, &error);
    }
    QVERIFY(!opened);
    QVERIFY(!error.isEmpty());
    QCOMPARE(note, QString());
    QCOMPARE(Contents(path), before);
    // Beside it at most the empty log and shared memory that SQLite could not fill.
    for (const QFileInfo& info : QDir(dir.path()).entryInfoList(QDir::Files)) {
        if (!files.contains(info.fileName()))
            QVERIFY2(info.fileName().startsWith("Learned.db-") && info.size() == 0, qPrintable(info.fileName()));
    }

    TSpamFilter filter(path);
    QVERIFY(filter.Open());
    QCOMPARE(filter.SpamLearned(), 3);
    bool refused = false;
    {
        TFullDisk full;
        try {
            filter.Learn({LessonOf(Spam(9), true)});
        } catch (const std::exception&) {
            refused = true;
        }
    }
    QVERIFY(refused);
    QCOMPARE(filter.SpamLearned(), 3);
    filter.Learn({LessonOf(Spam(9), true)});
    QCOMPARE(filter.SpamLearned(), 4);
    QCOMPARE(SetAside(dir.path()), QStringList());
}

// Another program holding the database locked: an error after the wait, the file left.
void TestLearnedDb::lockLeavesTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    Healthy(path);
    const QByteArray before = Contents(path);
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    Run(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;");
    TSpamFilter filter(path);
    filter.SetBusyTimeout(50);
    QString note, error;
    QVERIFY(!filter.Open(&note, &error));
    QVERIFY2(error.contains("locked"), qPrintable(error));
    QCOMPARE(note, QString());
    QCOMPARE(SetAside(dir.path()), QStringList());
    QCOMPARE(Contents(path), before);
    sqlite3_close(other);
    QVERIFY(filter.Open());
    QCOMPARE(filter.SpamLearned(), 3);
    // Locked while open: the lesson is refused, nothing counted.
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    Run(other, "BEGIN IMMEDIATE;");
    QVERIFY_THROWS_EXCEPTION(std::exception, filter.Learn({LessonOf(Spam(9), true)}));
    QCOMPARE(filter.SpamLearned(), 3);
    sqlite3_close(other);
    filter.Learn({LessonOf(Spam(9), true)});
    QCOMPARE(filter.SpamLearned(), 4);
}

// A database the user may not write: it is read and judges with, a lesson is an
// error, and the file stays where it is, as it was.
void TestLearnedDb::writeProtectedFileLeftAlone()
{
    if (::geteuid() == 0)
        QSKIP("root writes every file; tst_learneddb_as_user runs this case as a normal user");
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    Healthy(path);
    const QByteArray before = Contents(path);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    TSpamFilter filter(path);
    QString note, error;
    QVERIFY2(filter.Open(&note, &error), qPrintable(error));
    QCOMPARE(note, QString());
    QCOMPARE(filter.SpamLearned(), 3);
    try {
        filter.Learn({LessonOf(Spam(9), true)});
        QFAIL("a lesson into a write-protected file");
    } catch (const std::exception& refusal) {
        QVERIFY2(QByteArray(refusal.what()).contains("readonly"), refusal.what());
    }
    QCOMPARE(filter.SpamLearned(), 3);
    filter.Open();
    QCOMPARE(SetAside(dir.path()), QStringList());
    QCOMPARE(Contents(path), before);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

// A message learned as spam from its header block alone, 59 more with their first 5
// body lines, then the first learned as ham (now with its body lines): every token's
// counts are what the lessons gave, and unlearning takes back the lesson's own.
void TestLearnedDb::moveTakesBackTheLessonsOwnTokens()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    const QByteArray body = "Buy cheap watches today\r\nBest replica prices online\r\nLimited offer only now\r\n"
                            "Click the link below\r\nUnsubscribe any time\r\n";
    auto message = [&](int n) { return Spam(n) + body; };
    std::map<QByteArray, TSpamFilter::Counts> expected;
    auto count = [&](const TSpamFilter::Lesson& lesson, int delta) {
        for (const QByteArray& token : lesson.tokens)
            (lesson.spam ? expected[token].spam : expected[token].ham) += delta;
    };
    const TSpamFilter::Lesson first = TLearnedJudge::LessonOfMessage(message(1), 0, true);
    filter.Learn({first});
    count(first, +1);
    QList<TSpamFilter::Lesson> more;
    for (int n = 2; n <= 60; ++n)
        more << TLearnedJudge::LessonOfMessage(message(n), 5, true);
    filter.Learn(more);
    for (const TSpamFilter::Lesson& lesson : more)
        count(lesson, +1);
    const TSpamFilter::Lesson moved = TLearnedJudge::LessonOfMessage(message(1), 5, false);
    QVERIFY(moved.tokens.size() > first.tokens.size()); // the body lines' tokens too
    QCOMPARE(filter.Learn({moved}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Moved});
    count(first, -1);
    count(moved, +1);
    auto verify = [&](const TSpamFilter& f) {
        int bodyTokens = 0;
        for (const auto& [token, counts] : expected) {
            const TSpamFilter::Counts held = f.CountsOf(token);
            QVERIFY2(held.spam == counts.spam && held.ham == counts.ham,
                     qPrintable(QString("%1: %2/%3, the lessons give %4/%5")
                                    .arg(QString::fromLatin1(token))
                                    .arg(held.spam)
                                    .arg(held.ham)
                                    .arg(counts.spam)
                                    .arg(counts.ham)));
            bodyTokens += token.startsWith("b:") ? 1 : 0;
        }
        QVERIFY(bodyTokens > 0);
    };
    verify(filter);
    QCOMPARE(filter.CountsOf("b:watches").spam, 59u);
    QCOMPARE(filter.SpamLearned(), 59);
    QCOMPARE(filter.HamLearned(), 1);
    // Unlearning the ham lesson, asked with its header tokens alone, takes back all it added.
    TSpamFilter::Lesson asked = first;
    asked.spam = false;
    QCOMPARE(filter.Unlearn({asked}), 1);
    count(moved, -1);
    verify(filter);
    TSpamFilter reopened(filter.Path(), true);
    QVERIFY(reopened.Open());
    verify(reopened);
}

// A database of an earlier version keeps no tokens with its lessons: it is given the
// column, its old lessons move as before (by the new lesson's tokens), and lessons
// learned from then on keep theirs.
void TestLearnedDb::earlierDatabaseFallsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    const QList<QByteArray> tokens{"s:alpha", "s:beta"};
    {
        TSpamFilter filter(path);
        QVERIFY(filter.Open());
        filter.Learn({{"old", tokens, true}});
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    Run(db, "ALTER TABLE lessons DROP COLUMN tokens"); // as an earlier version wrote it
    sqlite3_close(db);

    TSpamFilter filter(path);
    QString note;
    QVERIFY(filter.Open(&note));
    QCOMPARE(note, QString());
    QCOMPARE(filter.CountsOf("s:alpha").spam, 1u);
    // Moved by the tokens given, as before.
    QCOMPARE(filter.Learn({{"old", tokens, false}}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Moved});
    QCOMPARE(filter.CountsOf("s:alpha").spam, 0u);
    QCOMPARE(filter.CountsOf("s:alpha").ham, 1u);
    // That lesson now keeps its tokens: unlearning it with other tokens takes back its own.
    QCOMPARE(filter.Unlearn({{"old", {"s:gamma"}, false}}), 1);
    QCOMPARE(filter.TokenCount(), 0);
    QVERIFY(TSpamFilter(path, true).Open()); // and the checker reads it
}

// A database of the layout before lessons kept their prior scores (and before the
// senders' table): read as it is, it knows its kept messages; opened for writing it
// gains the columns and keeps every lesson, whose prior scores count for nothing.
void TestLearnedDb::previousLayoutKeepsItsLessons()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    Healthy(path, TSpamFilter::NeededEach);
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    for (const char* sql : {"ALTER TABLE lessons DROP COLUMN prior", "ALTER TABLE lessons DROP COLUMN learned",
                            "ALTER TABLE lessons DROP COLUMN seq", "DROP TABLE senders"})
        Run(db, sql);
    sqlite3_close(db);
    const QByteArray kept = LessonOf(Ham(1), false).id;
    {
        TSpamFilter reader(path, true);
        QVERIFY(reader.Open());
        QVERIFY(reader.Kept(kept));
        QVERIFY(!reader.Kept(LessonOf(Spam(1), true).id));
        QCOMPARE(reader.Summary(0.9).hamJudged, 0);
    }
    TSpamFilter filter(path);
    QString note;
    QVERIFY(filter.Open(&note));
    QCOMPARE(note, QString());
    QCOMPARE(filter.SpamLearned(), TSpamFilter::NeededEach);
    QCOMPARE(filter.HamLearned(), TSpamFilter::NeededEach);
    QVERIFY(filter.Kept(kept));
    QCOMPARE(filter.AutomaticCuts().spam, TSpamFilter::StrictCut);
    QCOMPARE(filter.Summary(0.9).hamJudged, 0);
    // The sender's history of the old lessons: from the token counts.
    QCOMPARE(filter.SenderCounts(SpamTokenHash("fa:ann@work.example")).ham, quint32(TSpamFilter::NeededEach));
    // A new lesson keeps its prior score and its sender.
    filter.Learn({LessonOf(Ham(500), false)});
    QCOMPARE(filter.Summary(0.9).hamJudged, 1);
    TSpamFilter again(path, true);
    QVERIFY(again.Open());
    QCOMPARE(again.Summary(0.9).hamJudged, 1);
    QCOMPARE(again.HamLearned(), TSpamFilter::NeededEach + 1);
}

// A batch of lessons (with moves back and forth and unlearnings) leaves the same rows of
// counts, each with the serial of its last change, as the same lessons one by one, and
// no row for a token no lesson holds any more.
void TestLearnedDb::batchWritesWhatLessonsOneByOneWrite()
{
    QTemporaryDir dir;
    const QList<TSpamFilter::Lesson> lessons{LessonOf(Spam(1), true), LessonOf(Spam(2), true),
                                             LessonOf(Ham(1), false),  LessonOf(Spam(1), false),
                                             LessonOf(Ham(2), false),  LessonOf(Spam(1), true),
                                             LessonOf(Spam(3), true)};
    const QList<TSpamFilter::Lesson> undone{LessonOf(Spam(2), true), LessonOf(Ham(1), false)};
    using Row = std::array<qint64, 4>; // hash, spam, ham, last
    auto rows = [](const QString& path) {
        std::vector<Row> found;
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT hash, spam, ham, last FROM tokens ORDER BY hash", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            found.push_back({sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1),
                             sqlite3_column_int64(select, 2), sqlite3_column_int64(select, 3)});
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        return found;
    };
    TSpamFilter batch(dir.filePath("batch.db"));
    QVERIFY(batch.Open());
    QCOMPARE(batch.Learn(lessons), (QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Learned, TSpamFilter::Outcome::Learned,
                                                                TSpamFilter::Outcome::Learned, TSpamFilter::Outcome::Moved,
                                                                TSpamFilter::Outcome::Learned, TSpamFilter::Outcome::Moved,
                                                                TSpamFilter::Outcome::Learned}));
    const QByteArray own = "fa:deals2@cheap-offers.example"; // Spam(2)'s alone
    QCOMPARE(batch.CountsOf(own).spam, 1u);
    QCOMPARE(batch.Unlearn(undone), 2);
    TSpamFilter single(dir.filePath("single.db"));
    QVERIFY(single.Open());
    for (const TSpamFilter::Lesson& lesson : lessons)
        single.Learn({lesson});
    for (const TSpamFilter::Lesson& lesson : undone)
        QCOMPARE(single.Unlearn({lesson}), 1);

    const std::vector<Row> written = rows(batch.Path());
    QCOMPARE(qsizetype(written.size()), batch.TokenCount());
    QVERIFY(std::none_of(written.begin(), written.end(), [](const Row& row) { return row[1] == 0 && row[2] == 0; }));
    QVERIFY(written == rows(single.Path()));
    // The serials differ by the lessons that last changed each row.
    QVERIFY(std::adjacent_find(written.begin(), written.end(), [](const Row& a, const Row& b) { return a[3] != b[3]; })
            != written.end());
    // What Spam(2) alone held is gone with its lesson.
    QCOMPARE(batch.CountsOf("fd:cheap-offers.example").spam, 2u);
    QCOMPARE(batch.CountsOf(own).spam, 0u);
    // The senders' rows too: each as its last change left it, none at zero.
    auto senders = [](const QString& path) {
        std::vector<std::array<qint64, 3>> found;
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT hash, spam, ham FROM senders ORDER BY hash", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW)
            found.push_back({sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1), sqlite3_column_int64(select, 2)});
        sqlite3_finalize(select);
        sqlite3_close(db);
        return found;
    };
    const auto senderRows = senders(batch.Path());
    QVERIFY(!senderRows.empty());
    QVERIFY(senderRows == senders(single.Path()));
    QVERIFY(std::none_of(senderRows.begin(), senderRows.end(), [](const auto& row) { return row[1] == 0 && row[2] == 0; }));
    const qint64 gone = qint64(SpamTokenHash(own));
    QVERIFY(std::none_of(senderRows.begin(), senderRows.end(), [gone](const auto& row) { return row[0] == gone; }));
    TSpamFilter reread(batch.Path(), true);
    QVERIFY(reread.Open());
    QCOMPARE(reread.SenderCounts(SpamTokenHash("fd:cheap-offers.example")).spam, 2u);
}

// qrlearn says once that it set a damaged database aside, then learns into the new one.
void TestLearnedDb::qrlearnTellsOfTheSetAside()
{
    QTemporaryDir dir;
    TQrlearn qrlearn{dir.filePath("Learned.db"), dir.filePath("config")};
    WriteFile(qrlearn.db, QByteArray(8192, 'x'));
    WriteFile(dir.filePath("spam.eml"), Spam(1) + "body\r\n");
    QCOMPARE(qrlearn({"learn", "--spam", dir.filePath("spam.eml")}), 0);
    QVERIFY2(qrlearn.err.contains("cannot be read (file is not a database). It is kept as \"" + dir.filePath("Learned.db.damaged-").toUtf8()),
             qrlearn.err.constData());
    QVERIFY(qrlearn.err.contains("1 message learned as spam"));
    QCOMPARE(SetAside(dir.path()).size(), 1);
    QCOMPARE(qrlearn({"stats"}), 0);
    QVERIFY(qrlearn.out.contains("spam learned 1\n"));
    QVERIFY2(!qrlearn.err.contains("kept as"), qrlearn.err.constData());
}

// qrlearn learn on a full disk: exit 1, the database as it was, nothing set aside; when
// there is room again its lessons are all there.
void TestLearnedDb::qrlearnOnAFullDisk()
{
    QTemporaryDir dir;
    TQrlearn qrlearn{dir.filePath("Learned.db"), dir.filePath("config")};
    Healthy(qrlearn.db);
    const QByteArray before = Contents(qrlearn.db);
    WriteFile(dir.filePath("spam.eml"), Spam(7) + "body\r\n");
    qrlearn.fullDisk = true;
    QCOMPARE(qrlearn({"learn", "--spam", dir.filePath("spam.eml")}), 1);
    QVERIFY2(qrlearn.err.contains("cannot be opened: "), qrlearn.err.constData());
    QVERIFY2(!qrlearn.err.contains("kept as"), qrlearn.err.constData());
    QCOMPARE(SetAside(dir.path()), QStringList());
    QCOMPARE(Contents(qrlearn.db), before);
    qrlearn.fullDisk = false;
    QCOMPARE(qrlearn({"stats"}), 0);
    QVERIFY2(qrlearn.out.contains("spam learned 3\nham learned 3\n"), qrlearn.out.constData());
}

void TestLearnedDb::qrlearnExitsOnAnUnusableDatabase_data()
{
    // Relative: in the test's folder ("junk": a file of random bytes).
    QTest::addColumn<QString>("db");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("stats of a file that is no database") << "junk" << QStringList{"stats"};
    QTest::newRow("score with a file that is no database") << "junk" << QStringList{"score", "MAIL"};
    QTest::newRow("stats of a folder that does not exist") << "no/such/dir/x.db" << QStringList{"stats"};
    QTest::newRow("score with a folder that does not exist") << "no/such/dir/x.db" << QStringList{"score", "MAIL"};
    QTest::newRow("learn into a folder that does not exist")
        << "no/such/dir/x.db" << QStringList{"learn", "--spam", "MAIL"};
    QTest::newRow("learn into /no/such/dir") << "/no/such/dir/x.db" << QStringList{"learn", "--spam", "MAIL"};
    QTest::newRow("stats of a database that does not exist") << "missing.db" << QStringList{"stats"};
}

// stats and score of a database that cannot be opened, and any command on a path that
// cannot be, exit 1 and say why; nothing is made or moved.
void TestLearnedDb::qrlearnExitsOnAnUnusableDatabase()
{
    QFETCH(QString, db);
    QFETCH(QStringList, args);
    if (db.startsWith("/no/") && QFileInfo::exists("/no"))
        QSKIP("/no exists on this machine");
    QTemporaryDir dir;
    TQrlearn qrlearn{db.startsWith('/') ? db : dir.filePath(db), dir.filePath("config")};
    QByteArray junk(8192, '\0');
    for (qsizetype i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919 + 13) % 251);
    if (db == "junk")
        WriteFile(qrlearn.db, junk);
    WriteFile(dir.filePath("mail.eml"), Ham(1) + "body\r\n");
    args.replaceInStrings("MAIL", dir.filePath("mail.eml"));
    const int status = qrlearn(args);
    if (db.startsWith("/no/") && QFileInfo::exists("/no"))
        QDir("/no").removeRecursively(); // made by this run, and wrongly
    QCOMPARE(status, 1);
    QVERIFY2(qrlearn.err.contains("qrlearn: the database " + qrlearn.db.toUtf8() + " cannot be opened: "),
             qrlearn.err.constData());
    QCOMPARE(qrlearn.out, QByteArray()); // no counts, no scores
    QVERIFY(!QFileInfo::exists(dir.filePath("no")));
    if (db == "junk")
        QCOMPARE(Contents(qrlearn.db), junk);
    QCOMPARE(SetAside(dir.path()), QStringList());
}

void TestLearnedDb::qrlearnGoesOnPastUnreadableFiles_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("no permission") << "permission";
    QTest::newRow("a read error") << "read error";
}

// One file of a maildir that cannot be read: the other nine are learned, the file is
// named, and the exit status is 1.
void TestLearnedDb::qrlearnGoesOnPastUnreadableFiles()
{
    QFETCH(QString, how);
    if (how == "permission" && ::geteuid() == 0)
        QSKIP("root reads every file; tst_learneddb_as_user runs this case as a normal user");
    QTemporaryDir dir;
    TQrlearn qrlearn{dir.filePath("Learned.db"), dir.filePath("config")};
    const QString maildir = dir.filePath("Junk");
    QVERIFY(QDir().mkpath(maildir + "/cur") && QDir().mkpath(maildir + "/new") && QDir().mkpath(maildir + "/tmp"));
    for (int n = 1; n <= 10; ++n)
        WriteFile(maildir + QString("/cur/%1.eml").arg(n, 2, 10, QChar('0')), Spam(n) + "body\r\n");
    const QString bad = maildir + "/cur/03.eml";
    if (how == "permission") {
        QVERIFY(QFile::setPermissions(bad, QFileDevice::WriteOwner));
    } else {
        // Reading the process's own memory at its start fails with an input/output error.
        QVERIFY(QFile::remove(bad));
        QVERIFY(QFile::link("/proc/self/mem", bad));
    }
    QCOMPARE(qrlearn({"learn", "--spam", maildir}), 1);
    QVERIFY2(qrlearn.err.contains("qrlearn: " + bad.toUtf8() + ": "), qrlearn.err.constData());
    QVERIFY2(qrlearn.err.contains("9 messages learned as spam"), qrlearn.err.constData());
    QCOMPARE(qrlearn({"score", maildir}), 1);
    QCOMPARE(qrlearn.out.count('\n'), 9);
    QVERIFY(qrlearn.out.contains(maildir.toUtf8() + "/cur/10.eml"));
    QVERIFY(qrlearn.err.contains(bad.toUtf8()));
}

// A message file over the size limit is said to be skipped, by score and by learn.
void TestLearnedDb::qrlearnSaysWhatItSkips()
{
    QTemporaryDir dir;
    TQrlearn qrlearn{dir.filePath("Learned.db"), dir.filePath("config")};
    Healthy(qrlearn.db);
    QVERIFY(QDir().mkpath(dir.filePath("mail")));
    const QString big = dir.filePath("mail/big.eml");
    WriteFile(dir.filePath("mail/small.eml"), Ham(11) + "body\r\n");
    WriteFile(big, Ham(12) + "body\r\n");
    QFile file(big);
    QVERIFY(file.resize(MaxMessageBytes + 1)); // sparse: no disk is spent on it
    QCOMPARE(qrlearn({"score", dir.filePath("mail")}), 1);
    QVERIFY2(qrlearn.err.contains("qrlearn: " + big.toUtf8() + ": skipped: larger than 64 MB"), qrlearn.err.constData());
    QCOMPARE(qrlearn.out.count('\n'), 1);
    QVERIFY(qrlearn.out.endsWith("small.eml\n"));
    QCOMPARE(qrlearn({"score", big}), 1);
    QVERIFY(qrlearn.err.contains("skipped"));
    QCOMPARE(qrlearn({"learn", "--ham", dir.filePath("mail")}), 1);
    QVERIFY2(qrlearn.err.contains(big.toUtf8() + ": skipped") && qrlearn.err.contains("1 message learned as ham"),
             qrlearn.err.constData());
}

void TestLearnedDb::qrlearnVersionAndUsage()
{
    QTemporaryDir dir;
    TQrlearn qrlearn{dir.filePath("Learned.db"), dir.filePath("config")};
    QCOMPARE(qrlearn({"--version"}, false), 0);
    QVERIFY2(QRegularExpression("^qrlearn \\(Quarrow\\) \\d+\\.\\d+\\n$").match(QString::fromUtf8(qrlearn.out)).hasMatch(),
             qrlearn.out.constData());
    QCOMPARE(qrlearn({"--bogus"}, false), 2);
    QVERIFY2(qrlearn.err.startsWith("qrlearn: unknown option --bogus\nusage: qrlearn"), qrlearn.err.constData());
    QCOMPARE(qrlearn({"score", "--bogus", "x"}), 2);
    QVERIFY(qrlearn.err.contains("usage: qrlearn"));
    QCOMPARE(qrlearn({"--help"}, false), 0);
    QVERIFY(qrlearn.out.startsWith("usage: qrlearn"));
}

void TestLearnedDb::qrlearnExitStatus_data()
{
    // In args and err, DIR is the test's folder and DATA the default database's; a
    // healthy database is at --db unless withDb is false (then none was ever made).
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("withDb");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // how the standard output begins
    QTest::addColumn<QByteArray>("err"); // a line of the standard error ("": none at all)
    QTest::newRow("--help") << QStringList{"--help"} << false << 0 << QByteArray("usage: qrlearn") << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << false << 0 << QByteArray("usage: qrlearn") << QByteArray();
    QTest::newRow("--help after a command")
        << QStringList{"learn", "--help"} << true << 0 << QByteArray("usage: qrlearn") << QByteArray();
    QTest::newRow("stats of a default database never made")
        << QStringList{"stats"} << false << 1 << QByteArray()
        << QByteArray("qrlearn: the database DATA/Tarnwick Software/Quarrow/Learned.db cannot be opened: no such file "
                      "(nothing has been learned into it)");
    QTest::newRow("stats naming mail") << QStringList{"stats", "DIR/mail"} << true << 2 << QByteArray()
                                        << QByteArray("qrlearn: stats reads no mail");
    QTest::newRow("--threshold without a number")
        << QStringList{"score", "DIR/mail", "--threshold"} << true << 2 << QByteArray()
        << QByteArray("qrlearn: the threshold is a number from 0 to 1");
    QTest::newRow("score of an empty folder") << QStringList{"score", "DIR/empty"} << true << 1 << QByteArray()
                                              << QByteArray("qrlearn: The folder \"DIR/empty\" holds no mail files.");
    QTest::newRow("learn from an empty folder")
        << QStringList{"learn", "--spam", "DIR/empty"} << true << 1 << QByteArray()
        << QByteArray("qrlearn: The folder \"DIR/empty\" holds no mail files.");
    QTest::newRow("score of a path that does not exist")
        << QStringList{"score", "DIR/nothing"} << true << 1 << QByteArray()
        << QByteArray("qrlearn: \"DIR/nothing\" does not exist.");
    QTest::newRow("learn from a path that does not exist")
        << QStringList{"learn", "--ham", "DIR/nothing"} << true << 1 << QByteArray()
        << QByteArray("qrlearn: \"DIR/nothing\" does not exist.");
    QTest::newRow("learn from a folder of pictures")
        << QStringList{"learn", "--spam", "DIR/pictures"} << true << 1 << QByteArray()
        << QByteArray("qrlearn: The folder \"DIR/pictures\" holds no mail files: 2 files are not mail.");
    QTest::newRow("learn from a folder of pictures counts nothing")
        << QStringList{"learn", "--spam", "DIR/pictures"} << true << 1 << QByteArray()
        << QByteArray("qrlearn: 0 messages learned as spam, 0 known already, 2 files are not mail");
    QTest::newRow("score of a picture") << QStringList{"score", "DIR/pictures/1.png"} << true << 1 << QByteArray()
                                        << QByteArray("qrlearn: DIR/pictures/1.png: not mail, skipped");
    QTest::newRow("learn from a folder with some mail")
        << QStringList{"learn", "--ham", "DIR/mixed"} << true << 1 << QByteArray()
        << QByteArray("qrlearn: 1 message learned as ham, 0 known already, 3 files are not mail");
    QTest::newRow("a file of it named") << QStringList{"learn", "--ham", "DIR/mixed"} << true << 1 << QByteArray()
                                        << QByteArray("qrlearn: DIR/mixed/notes.txt: not mail, skipped");
    QTest::newRow("score of a folder with some mail")
        << QStringList{"score", "DIR/mixed"} << true << 1 << QByteArray("ham ")
        << QByteArray("qrlearn: 3 files are not mail");
    QTest::newRow("an mbox with a message that is not mail")
        << QStringList{"learn", "--spam", "DIR/junk.mbox"} << true << 1 << QByteArray()
        << QByteArray("qrlearn: 2 messages learned as spam, 0 known already, 1 mbox message is not mail");
    QTest::newRow("a folder of mail") << QStringList{"learn", "--spam", "DIR/mail"} << true << 0 << QByteArray()
                                      << QByteArray("qrlearn: 2 messages learned as spam, 0 known already");
    QTest::newRow("unlearn") << QStringList{"unlearn", "--spam", "DIR/mail"} << true << 0 << QByteArray()
                             << QByteArray("qrlearn: 0 lessons undone");
}

// Each exit status the manual promises, with what is said: usage on --help, no counts
// of a database never made, and a folder that holds no mail, a wrong path and files
// that are not mail said as such.
void TestLearnedDb::qrlearnExitStatus()
{
    QFETCH(QStringList, args);
    QFETCH(bool, withDb);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    TQrlearn qrlearn{dir.filePath("Learned.db"), dir.filePath("config")};
    qrlearn.data = dir.filePath("data");
    if (withDb)
        Healthy(qrlearn.db);
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                                               "1f15c4890000000d49444154789c6300010000050001"
                                               "0d0a2db40000000049454e44ae426082");
    for (const char* folder : {"mail", "empty", "pictures", "mixed"})
        QVERIFY(QDir(dir.path()).mkpath(folder));
    WriteFile(dir.filePath("mail/1.eml"), Spam(21) + "body\r\n");
    WriteFile(dir.filePath("mail/2.eml"), Spam(22) + "body\r\n");
    WriteFile(dir.filePath("pictures/1.png"), png);
    WriteFile(dir.filePath("pictures/2.png"), png);
    WriteFile(dir.filePath("mixed/m.eml"), Ham(21) + "body\r\n");
    WriteFile(dir.filePath("mixed/a.png"), png);
    WriteFile(dir.filePath("mixed/empty"), QByteArray());
    WriteFile(dir.filePath("mixed/notes.txt"), "Shopping list\nbread\n");
    // An mbox of three: spam, a note without a header, spam.
    WriteFile(dir.filePath("junk.mbox"), "From a Mon Jan  1 00:00:00 2002\n" + Spam(23)
                                             + "x\n\nFrom b Mon Jan  1 00:00:00 2002\njust a note\n\n"
                                               "From c Mon Jan  1 00:00:00 2002\n"
                                             + Spam(24) + "y\n");
    args.replaceInStrings("DIR", dir.path());
    err.replace("DIR", dir.path().toUtf8()).replace("DATA", qrlearn.data.toUtf8());
    QCOMPARE(qrlearn(args, withDb), status);
    QVERIFY2(qrlearn.out.startsWith(out), qrlearn.out.constData());
    if (err.isEmpty())
        QCOMPARE(qrlearn.err, QByteArray());
    else
        QVERIFY2(qrlearn.err.split('\n').contains(err), qrlearn.err.constData());
    QVERIFY(!QFileInfo::exists(qrlearn.data)); // nothing made where the default database lives
}

QTEST_GUILESS_MAIN(TestLearnedDb)
#include "tst_learneddb.moc"
