// Rules that mark by themselves, through the main window: the friends and blocklist
// files, the saved filters applied after each fill, the Why texts, the user's own marks
// against the rules, and the Define filter dialog's list.
#include "accounts/learnedsettings.h"
#include "accounts/publish.h"
#include "judge/learnedjudge.h"
#include "data/mailfolder.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"
#include "sweeper/filterform.h"
#include "sweeper/propform.h"
#include "sweeper/rulesform.h"
#include "sweeper/savedfilters.h"
#include "sweeper/teachform.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mainwindow.h"
#include "tests/support/modal.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolTip>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Four messages: a blocklisted sender behind a display name of a colleague, a friend's
// newsletter, a list's newsletter, and a colleague whose display name pretends to be
// the blocklisted address.
const char* const kHeaders[] = {
    R"(From: "boss@work.example" <Offers@SPAM.example>\r\nSubject: Deal\r\n)",
    R"(From: Pal <pal@friends.example>\r\nSubject: Newsletter of the club\r\n)",
    R"(From: news@lists.example\r\nSubject: Weekly newsletter\r\n)",
    R"(From: "offers@spam.example" <ann@example.org>\r\nSubject: Lunch\r\n)",
};

QString Session()
{
    QString script = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 4 400\n";
    for (int n = 1; n <= 4; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nR: %2\nS: \nS: .\nC: LIST %1\nS: +OK %1 100\n")
                      .arg(n)
                      .arg(QLatin1String(kHeaders[n - 1]));
    return script;
}

void WriteFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The stored filter: marks the messages whose subject contains text, case ignored.
void SetSubjectFilter(TSettings& s, const QByteArray& name, const QByteArray& text, bool afterFill)
{
    s.FilterName = name;
    s.FilterUseSubject = true;
    s.FilterSubjectMode = 1;
    s.FilterSubject = text;
    s.FilterSubjectIgnoreCase = true;
    s.FilterAfterFill = afterFill;
}

// A picture of one pixel: a file that is not mail.
QByteArray Picture()
{
    return QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                               "1f15c4890000000d49444154789c6300010000050001"
                               "0d0a2db40000000049454e44ae426082");
}

// The row of a message number.
int RowOf(const TMemTable& table, int number)
{
    for (int row = 0; row < table.RecordCount(); ++row) {
        if (table.IntegerAt(row, table.FieldNo("MM_Number")) == number)
            return row;
    }
    return -1;
}

} // namespace

class TestRules : public QObject {
    Q_OBJECT
private slots:
    void fillMarksByTheRules();
    void addSenderToTheBlocklist();
    void savedFiltersInTheDialog();
    void friendsAndBlocklistWindow();
    void whyColumnFromPreferences();
    void toolTipIsPlainText();
    void learnedFilterAfterTheRules_data();
    void learnedFilterAfterTheRules();
    void teachFromAMailFolder();
    void teachFromAMailFolderNamesWhatItSkips();
    void teachFromAMailFolderSkipsWhatIsNotMail();
    void teachFormKeepsAPathWithoutMail_data();
    void teachFormKeepsAPathWithoutMail();
    void learnedDatabaseThatCannotBeUsed_data();
    void learnedDatabaseThatCannotBeUsed();
    void sweepTeaches();
    void firstBodyLinesJudged();
    void commandsActOnTheRowShown_data();
    void commandsActOnTheRowShown();
    void rulesChangeTheRowsOnScreen();
};

void TestRules::fillMarksByTheRules()
{
    FakePop3Server fake;
    // Connect, then Refresh: a second fill of the same mailbox.
    fake.Load(Session() + "C: RSET\nS: +OK\nC: QUIT\nS: +OK\nX\n" + Session() + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    WriteFile(w.dir.filePath("blocklist.txt"), "# shared by the office\n@spam.example\n");
    WriteFile(w.dir.filePath("friends.txt"), "*@FRIENDS.example   # the club\n");
    // The stored filter marks newsletters after each fill; a second one is off.
    TSettings& s = w.form->Settings;
    SetSubjectFilter(s, "Newsletters", "newsletter", true);
    s.MoreFilters = R"([{"name":"Lunch","on":false,"useSubject":true,"subject":"Lunch","mark":true}])";

    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    QCOMPARE(table->RecordCount(), 4);
    auto marked = [&](int number) { return table->BooleanAt(RowOf(*table, number), table->FieldNo("Deleted")); };
    auto why = [&](int number, int column = 8) {
        const QModelIndex index = w.Grid()->Model()->index(RowOf(*table, number), column);
        return w.Grid()->Model()->data(index, column == 8 ? Qt::DisplayRole : Qt::ToolTipRole).toString();
    };
    QVERIFY(marked(1));
    QVERIFY(!marked(2)); // a friend's newsletter: the filter does not mark it
    QVERIFY(marked(3));
    QVERIFY(!marked(4)); // only the address counts, not the display name
    QCOMPARE(why(1), QString("blocklist: @spam.example"));
    QCOMPARE(why(1, 0), QString("blocklist: @spam.example")); // the mark cell's tool tip
    QCOMPARE(why(3), QString("filter: Newsletters"));
    QCOMPARE(why(2), QString());
    QCOMPARE(why(4), QString());
    QVERIFY(w.Grid()->isColumnHidden(8)); // Why is hidden until the user shows it

    // The user's Undelete wins over the blocklist, also on Apply filter, and leaves no
    // reason behind; the filter that is on still judges.
    w.SelectRows({RowOf(*table, 1)});
    w.Part("UndeleteButton")->trigger();
    QVERIFY(!marked(1));
    QCOMPARE(why(1), QString());
    w.Part("ApplyFilterButton")->trigger();
    QVERIFY(!marked(1));
    QVERIFY(marked(3));
    QVERIFY(!marked(4)); // the filter that is off is not applied

    // The next fill judges afresh.
    w.Part("RefreshButton")->trigger();
    QTRY_COMPARE(table->RecordCount(), 4);
    QTRY_VERIFY(!w.form->Controller->Busy());
    QVERIFY(marked(1));
    QCOMPARE(why(1), QString("blocklist: @spam.example"));
    QVERIFY(w.form->close());
    QCOMPARE(fake.Verify(), QString());
}

void TestRules::learnedFilterAfterTheRules_data()
{
    QTest::addColumn<int>("threshold"); // percent
    QTest::addColumn<bool>("marked");   // the list's newsletter, learned as spam
    QTest::newRow("default threshold") << 70 << true;
    QTest::newRow("threshold above every score") << 100 << false;
}

// The learned filter marks after the rules: the newsletter it learned as spam is
// marked with its reason, the friend's look-alike never, the colleague's ham not; the
// Spam column shows the scores. "This is not spam" takes a mark back and teaches.
void TestRules::learnedFilterAfterTheRules()
{
    QFETCH(int, threshold);
    QFETCH(bool, marked);
    FakePop3Server fake;
    fake.Load(Session() + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    WriteFile(w.dir.filePath("friends.txt"), "pal@friends.example\n");
    {
        // Taught before: the newsletters are spam (the friend's too), the colleague's lunch ham.
        TSpamFilter filter(LearnedDatabasePath(w.dir.filePath("accounts.dat")));
        QVERIFY(filter.Open());
        QList<TSpamFilter::Lesson> lessons;
        for (int n = 0; n < TSpamFilter::NeededEach; ++n) {
            lessons << TSpamFilter::Lesson{"spam" + QByteArray::number(n), SpamTokens(kHeaders[2]), true};
            lessons << TSpamFilter::Lesson{"pal" + QByteArray::number(n), SpamTokens(kHeaders[1]), true};
            lessons << TSpamFilter::Lesson{"ham" + QByteArray::number(n), SpamTokens(kHeaders[3]), false};
        }
        filter.Learn(lessons);
    }
    w.form->Controller->LearnedSettings().autoCut = false; // the spam cut fixed by hand
    w.form->Controller->LearnedSettings().threshold = threshold / 100.0;
    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    QCOMPARE(table->RecordCount(), 4);
    auto isMarked = [&](int number) { return table->BooleanAt(RowOf(*table, number), table->FieldNo("Deleted")); };
    QCOMPARE(isMarked(3), marked);
    QVERIFY(!isMarked(2)); // a friend's mail is never marked
    QVERIFY(!isMarked(4));
    if (marked)
        QVERIFY2(w.form->Controller->MarkReason(RowOf(*table, 3)).startsWith("learned: 9"),
                 qPrintable(w.form->Controller->MarkReason(RowOf(*table, 3))));
    QVERIFY(w.form->Controller->SpamText(RowOf(*table, 3)).toInt() >= 90);
    QVERIFY(w.form->Controller->SpamText(RowOf(*table, 4)).toInt() <= 10);
    // The Spam column sorts: the lowest score first, then (a second click) the highest.
    auto scores = [&] {
        QList<int> shown;
        for (int row = 0; row < table->RecordCount(); ++row)
            shown << w.form->Controller->SpamText(row).toInt();
        return shown;
    };
    emit w.Grid()->horizontalHeader()->sectionClicked(7);
    QCOMPARE(w.form->Settings.Sorting, 12);
    const QList<int> ascending = scores();
    QVERIFY(std::is_sorted(ascending.begin(), ascending.end()));
    emit w.Grid()->horizontalHeader()->sectionClicked(7);
    QCOMPARE(w.form->Settings.Sorting, 13);
    const QList<int> descending = scores();
    QVERIFY(std::is_sorted(descending.rbegin(), descending.rend()));
    QVERIFY(descending.first() >= 90);
    QCOMPARE(w.Grid()->Model()->data(w.Grid()->Model()->index(0, 7)).toString(), w.form->Controller->SpamText(0));

    // This is not spam: unmarked, and learned as ham.
    w.SelectRows({RowOf(*table, 3)});
    w.Part("MMHamItem")->trigger();
    QVERIFY(!isMarked(3));
    TSpamFilter reader(LearnedDatabasePath(w.dir.filePath("accounts.dat")), true);
    QVERIFY(reader.Open());
    QCOMPARE(reader.HamLearned(), TSpamFilter::NeededEach + 1);
    // Forget everything learned: no score stays on screen.
    w.form->Controller->ForgetLearned();
    for (int row = 0; row < table->RecordCount(); ++row)
        QCOMPARE(w.form->Controller->SpamText(row), QString());
    reader.Refresh();
    QCOMPARE(reader.SpamLearned() + reader.HamLearned(), 0);
    QVERIFY(w.form->close());
}

// With "Judge the first K lines of each body" the fill asks TOP n K, and the lessons
// and scores read those lines (dot-stuffing undone) beside the header block.
void TestRules::firstBodyLinesJudged()
{
    FakePop3Server fake;
    fake.Load("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 1 100\n"
              "C: TOP 1 2\nS: +OK\nS: From: a@b.example\nS: Subject: hi\nS: \nS: Cheapest watches\n"
              "S: ..dotted line\nS: .\nC: LIST 1\nS: +OK 1 100\nC: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.form->Controller->LearnedSettings().bodyLines = 2;
    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    QCOMPARE(table->RecordCount(), 1);
    const QByteArray summary = table->ValueAt(0, table->FieldNo("MM_Header"));
    QCOMPARE(SummaryBodyLines(summary), (QList<QByteArray>{"Cheapest watches", ".dotted line"}));
    const TSpamFilter::Lesson lesson = TLearnedJudge::LessonOf(*table, 0, true);
    QVERIFY(lesson.tokens.contains("b:watches") && lesson.tokens.contains("b:dotted"));
    QCOMPARE(lesson.id, TSpamFilter::DigestId("From: a@b.example\r\nSubject: hi\r\n")); // the header block alone
    QVERIFY(w.form->close());
    QCOMPARE(fake.Verify(), QString());
}

// A sweep teaches: the swept message spam; the two left unmarked, which a filter that
// has learned nothing did not judge, teach nothing.
void TestRules::sweepTeaches()
{
    FakePop3Server fake;
    QString script = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 3 30\n";
    for (int n = 1; n <= 3; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nS: Subject: %1\nS: From: s%1@x.example\nS: \nS: .\nC: LIST %1\nS: +OK %1 10\n").arg(n);
    fake.Load(script + "C: DELE 2\nS: +OK deleted\nC: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    w.SelectRows({RowOf(*table, 2)});
    w.Part("DeleteButton")->trigger();
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    w.Part("SweepButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    TSpamFilter& filter = w.form->Controller->LearnedFilter(); // the sweep's lessons taken in
    QCOMPARE(filter.SpamLearned(), 1);
    QCOMPARE(filter.HamLearned(), 0);
    QCOMPARE(filter.LearnedAsSpam(TSpamFilter::DigestId("Subject: 2\r\nFrom: s2@x.example\r\n")), std::optional<bool>(true));
    QVERIFY(w.form->close());
}

// Tools > Teach from a mail folder: a maildir as spam, then the same again (known), and
// an unreadable path said.
void TestRules::teachFromAMailFolder()
{
    FakePop3Server fake;
    Window w(fake.Port());
    QDir().mkpath(w.dir.filePath("Junk/cur"));
    QDir().mkpath(w.dir.filePath("Junk/new"));
    for (int n = 0; n < 3; ++n)
        WriteFile(w.dir.filePath(QString("Junk/%1/%2.eml").arg(n == 2 ? "new" : "cur").arg(n)),
                  QByteArray(kHeaders[n]).replace("\\r\\n", "\r\n") + "Message-ID: <" + QByteArray::number(n)
                      + "@x>\r\n\r\nbody\r\n");
    w.dialogs.teachPath = w.dir.filePath("Junk");
    w.dialogs.teachSpam = true;
    w.Part("MMTeachItem")->trigger();
    QCOMPARE(w.dialogs.asked.value(0), QString("3 messages learned as spam, 0 known already."));
    w.Part("MMTeachItem")->trigger();
    QCOMPARE(w.dialogs.asked.value(1), QString("0 messages learned as spam, 3 known already."));
    TSpamFilter reader(LearnedDatabasePath(w.dir.filePath("accounts.dat")), true);
    QVERIFY(reader.Open());
    QCOMPARE(reader.SpamLearned(), 3);
    w.dialogs.teachPath = w.dir.filePath("no such folder");
    w.Part("MMTeachItem")->trigger();
    QCOMPARE(w.dialogs.asked.value(2), QString("\"%1\" does not exist.").arg(w.dialogs.teachPath));
    QVERIFY(w.form->close());
}

// A message file too large to read is named after the count, and the others are learned.
void TestRules::teachFromAMailFolderNamesWhatItSkips()
{
    FakePop3Server fake;
    Window w(fake.Port());
    QDir().mkpath(w.dir.filePath("Junk"));
    WriteFile(w.dir.filePath("Junk/1.eml"), "From: a@x.example\r\nSubject: one\r\n\r\nbody\r\n");
    const QString big = w.dir.filePath("Junk/2.eml");
    WriteFile(big, "From: b@x.example\r\nSubject: two\r\n\r\nbody\r\n");
    QFile file(big);
    QVERIFY(file.resize(MaxMessageBytes + 1)); // sparse
    w.dialogs.teachPath = w.dir.filePath("Junk");
    w.Part("MMTeachItem")->trigger();
    QCOMPARE(w.dialogs.asked.value(0), QString("1 message learned as spam, 0 known already.\n\nNot read (1):\n%1: "
                                               "skipped: larger than 64 MB")
                                           .arg(big));
    QVERIFY(w.form->close());
}

// Files that are not mail are counted and named beside what was learned, never learned.
void TestRules::teachFromAMailFolderSkipsWhatIsNotMail()
{
    FakePop3Server fake;
    Window w(fake.Port());
    const QDir junk(w.dir.filePath("Junk"));
    QVERIFY(junk.mkpath("."));
    WriteFile(junk.filePath("1.eml"), "From: a@x.example\r\nSubject: one\r\n\r\nbody\r\n");
    WriteFile(junk.filePath("2.eml"), "From: b@x.example\r\nSubject: two\r\n\r\nbody\r\n");
    WriteFile(junk.filePath("a.png"), Picture());
    WriteFile(junk.filePath("empty"), QByteArray());
    WriteFile(junk.filePath("notes.txt"), "Shopping list\nbread\n");
    w.dialogs.teachPath = junk.path();
    w.Part("MMTeachItem")->trigger();
    QCOMPARE(w.dialogs.asked.value(0), QString("2 messages learned as spam, 0 known already, 3 files are not mail.\n\n"
                                               "Not mail (3):\n%1\n%2\n%3")
                                           .arg(junk.filePath("a.png"), junk.filePath("empty"),
                                                junk.filePath("notes.txt")));
    TSpamFilter& filter = w.form->Controller->LearnedFilter();
    QCOMPARE(filter.SpamLearned(), 2);
    QVERIFY(w.form->close());
}

void TestRules::teachFormKeepsAPathWithoutMail_data()
{
    QTest::addColumn<QString>("path"); // in the test's folder
    QTest::addColumn<QString>("said"); // DIR: the test's folder; empty: the dialog closes
    QTest::newRow("a path that does not exist") << "nothing" << "\"DIR/nothing\" does not exist.";
    QTest::newRow("an empty folder") << "empty" << "The folder \"DIR/empty\" holds no mail files.";
    QTest::newRow("a folder of pictures") << "pictures"
                                          << "The folder \"DIR/pictures\" holds no mail files: 2 files are not mail.";
    QTest::newRow("a picture") << "pictures/1.png" << "\"DIR/pictures/1.png\" is not mail.";
    QTest::newRow("a folder with mail and a picture") << "mixed" << QString();
    QTest::newRow("a message file") << "mixed/2.eml" << QString();
}

// OK on a path that gives no mail says why and keeps the dialog open with the path as
// typed, for the user to correct; a path with mail closes it.
void TestRules::teachFormKeepsAPathWithoutMail()
{
    QFETCH(QString, path);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QDir top(dir.path());
    for (const char* folder : {"empty", "pictures", "mixed"})
        QVERIFY(top.mkpath(folder));
    WriteFile(top.filePath("pictures/1.png"), Picture());
    WriteFile(top.filePath("pictures/2.png"), Picture());
    WriteFile(top.filePath("mixed/1.png"), Picture());
    WriteFile(top.filePath("mixed/2.eml"), "From: a@x.example\r\nSubject: one\r\n\r\nbody\r\n");
    Dialogs dialogs;
    TTeachForm form(dialogs);
    form.show();
    form.PathEdit->setText(top.filePath(path));
    form.OKButton->click();
    said.replace("DIR", dir.path());
    QCOMPARE(dialogs.asked, said.isEmpty() ? QStringList() : QStringList{said});
    QCOMPARE(form.isVisible(), !said.isEmpty());
    QCOMPARE(form.result(), said.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(form.PathEdit->text(), top.filePath(path));
}

void TestRules::learnedDatabaseThatCannotBeUsed_data()
{
    QTest::addColumn<bool>("damaged"); // else a folder stands in its place
    QTest::newRow("a file that is no database") << true;
    QTest::newRow("a folder of that name") << false;
}

// The window says once that it set a damaged database aside, and learns into a new
// one; a database it cannot open (here a folder in its place) is said and left alone.
void TestRules::learnedDatabaseThatCannotBeUsed()
{
    QFETCH(bool, damaged);
    FakePop3Server fake;
    Window w(fake.Port());
    const QString path = LearnedDatabasePath(w.dir.filePath("accounts.dat"));
    if (damaged)
        WriteFile(path, QByteArray(8192, 'x'));
    else
        QVERIFY(QDir().mkpath(path + "/inside"));
    TSpamFilter& filter = w.form->Controller->LearnedFilter();
    QCOMPARE(w.dialogs.asked.size(), 1);
    const QStringList aside = QDir(w.dir.path()).entryList({"Learned.db.damaged-*"});
    if (damaged) {
        QCOMPARE(aside.size(), 1);
        QCOMPARE(w.dialogs.asked.first(), QString("The learned filter's database \"%1\" cannot be read (file is not a "
                                                  "database). It is kept as \"%2\", and the filter starts learning afresh.")
                                              .arg(path, w.dir.filePath(aside.first())));
        QVERIFY(filter.IsOpen());
    } else {
        QCOMPARE(aside, QStringList());
        QVERIFY2(w.dialogs.asked.first().startsWith(QString("The learned filter's database \"%1\" cannot be opened (").arg(path)),
                 qPrintable(w.dialogs.asked.first()));
        QVERIFY(QFileInfo::exists(path + "/inside"));
        QVERIFY(!filter.IsOpen());
    }
    w.form->Controller->LearnedFilter();
    QCOMPARE(w.dialogs.asked.size(), 1); // said once
    QVERIFY(w.form->close());
}

void TestRules::commandsActOnTheRowShown_data()
{
    QTest::addColumn<int>("run"); // 0 Apply filter, 1 Refresh, 2 Open of a saved list
    QTest::newRow("Apply filter") << 0;
    QTest::newRow("Refresh") << 1;
    QTest::newRow("Open") << 2;
}

// After a run over the rows (Apply filter, a new fill, a list read) the row the user
// sees highlighted is the current one: Delete marks it, and the header pane shows it.
void TestRules::commandsActOnTheRowShown()
{
    QFETCH(int, run);
    FakePop3Server fake;
    fake.Load(Session() + (run == 1 ? "C: RSET\nS: +OK\nC: QUIT\nS: +OK\nX\n" + Session() : QString())
              + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    TSettings& s = w.form->Settings;
    SetSubjectFilter(s, "Lunch", "lunch", false);
    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    QCOMPARE(table->RecordCount(), 4);
    int chosen = RowOf(*table, 2);
    const int last = table->RecordCount() - 1;
    QVERIFY(chosen != last);
    w.SelectRows({chosen});
    if (run == 0) {
        w.Part("ApplyFilterButton")->trigger();
        QVERIFY(table->BooleanAt(RowOf(*table, 4), table->FieldNo("Deleted"))); // the filter marked "Lunch"
    } else if (run == 1) {
        w.Part("RefreshButton")->trigger();
        QTRY_VERIFY(!w.form->Controller->Busy() && w.form->Controller->Session()->Connected());
        QCOMPARE(table->RecordCount(), 4);
    } else {
        const QString list = w.dir.filePath("list.qrl");
        w.Part("OfflineButton")->trigger();
        w.dialogs.saveName = list;
        w.Part("SaveButton")->trigger();
        w.dialogs.openName = list;
        w.SelectRows({chosen});
        w.Part("OpenButton")->trigger();
        QTRY_COMPARE(table->RecordCount(), 4);
        QTRY_VERIFY(!w.form->Controller->Busy());
    }
    // A run that keeps the list keeps the row; a new list starts at its first row.
    const int current = w.Grid()->currentIndex().row();
    QCOMPARE(current, run == 0 ? chosen : 0);
    QCOMPARE(w.Grid()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(w.Grid()->selectionModel()->selectedRows().first().row(), current);
    QCOMPARE(table->PositionOf(table->GetBookmark()), current);
    const QByteArray header = table->ValueAt(current, table->FieldNo("MM_Header"));
    QCOMPARE(w.Part<THeaderPane>("HeaderDBMemo")->toPlainText().left(20), QString::fromLatin1(header.left(20)));
    if (run < 2) { // Delete is off for a list read from a file
        const bool lastBefore = table->BooleanAt(last, table->FieldNo("Deleted"));
        if (current != last) {
            w.Part("DeleteButton")->trigger();
            QVERIFY(table->BooleanAt(current, table->FieldNo("Deleted")));
            QCOMPARE(table->BooleanAt(last, table->FieldNo("Deleted")), lastBefore);
        }
    }
    QVERIFY(w.form->close());
}

// Add sender to friends takes back the blocklist's mark at once; a sender then in
// both lists is named; the user's own mark stays.
void TestRules::rulesChangeTheRowsOnScreen()
{
    FakePop3Server fake;
    fake.Load(Session() + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    WriteFile(w.dir.filePath("blocklist.txt"), "@spam.example\n@lists.example\n");
    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    QCOMPARE(table->RecordCount(), 4);
    auto marked = [&](int number) { return table->BooleanAt(RowOf(*table, number), table->FieldNo("Deleted")); };
    QVERIFY(marked(1));
    QVERIFY(marked(3));
    // The user keeps message 3 marked by his own hand.
    w.SelectRows({RowOf(*table, 3)});
    w.Part("UndeleteButton")->trigger();
    w.Part("DeleteButton")->trigger();
    QVERIFY(marked(3));

    w.SelectRows({RowOf(*table, 1)});
    w.Part("GPAddFriendItem")->trigger();
    QVERIFY(!marked(1));
    QCOMPARE(w.form->Controller->MarkReason(RowOf(*table, 1)), QString());
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY2(w.dialogs.asked.first().contains("In the friends and in the blocklist: offers@spam.example"),
             qPrintable(w.dialogs.asked.first()));
    QVERIFY(marked(3));
    QCOMPARE(table->PositionOf(table->GetBookmark()), RowOf(*table, 1));

    // Blocked by hand in the file, read at the next change: message 4 is marked.
    w.SelectRows({RowOf(*table, 4)});
    w.Part("MMAddBlockedItem")->trigger();
    QVERIFY(marked(4));
    QCOMPARE(w.form->Controller->MarkReason(RowOf(*table, 4)), QString("blocklist: ann@example.org"));
    QVERIFY(w.form->close());
}

void TestRules::addSenderToTheBlocklist()
{
    FakePop3Server fake;
    fake.Load(Session() + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    QCOMPARE(table->RecordCount(), 4);
    QVERIFY(!table->BooleanAt(RowOf(*table, 4), table->FieldNo("Deleted")));
    // The colleague of message 4 is blocked by the address inside the brackets, the
    // club of message 2 befriended; the files are made for it.
    w.SelectRows({RowOf(*table, 4)});
    w.Part("MMAddBlockedItem")->trigger();
    w.SelectRows({RowOf(*table, 2)});
    w.Part("GPAddFriendItem")->trigger();
    QFile blocklist(w.dir.filePath("blocklist.txt"));
    QVERIFY(blocklist.open(QIODevice::ReadOnly));
    QCOMPARE(blocklist.readAll(), QByteArray("ann@example.org\n"));
    QFile friends(w.dir.filePath("friends.txt"));
    QVERIFY(friends.open(QIODevice::ReadOnly));
    QCOMPARE(friends.readAll(), QByteArray("pal@friends.example\n"));
    QCOMPARE(w.dialogs.asked, QStringList());
    // Apply filter reads the changed file: the colleague is marked, with the reason.
    w.Part("ApplyFilterButton")->trigger();
    QVERIFY(table->BooleanAt(RowOf(*table, 4), table->FieldNo("Deleted")));
    QCOMPARE(w.form->Controller->MarkReason(RowOf(*table, 4)), QString("blocklist: ann@example.org"));
    QVERIFY(!table->BooleanAt(RowOf(*table, 1), table->FieldNo("Deleted")));
}

void TestRules::savedFiltersInTheDialog()
{
    FakePop3Server fake;
    Window w(fake.Port());
    w.form->Settings.FilterUseFrom = true;
    w.form->Settings.FilterFrom = "ann@example.org";
    // A second filter, applied after each fill; then OK with a bad pattern in it,
    // while the first filter is shown: the dialog shows the second and stays open.
    bool refusedShown = false;
    WhenShown<TFilterForm>([&](TFilterForm* form) {
        QCOMPARE(form->FilterListCombo->count(), 1);
        QCOMPARE(form->FilterListCombo->currentText(), QString("Filter"));
        QVERIFY(!form->DeleteFilterButton->isEnabled());
        form->NewFilterButton->click();
        QCOMPARE(form->FilterListCombo->count(), 2);
        QVERIFY(!form->FFromCheckBox->isChecked()); // a new filter starts empty
        form->FilterNameEdit->setText("Big ones");
        emit form->FilterNameEdit->textEdited("Big ones");
        form->FAfterFillCheckBox->setChecked(true);
        form->FSubjectCheckBox->setChecked(true);
        form->FSubjectModeComboBox->setCurrentIndex(2);
        form->FSubjectEdit->setText("(unclosed");
        form->FilterListCombo->setCurrentIndex(0);
        QCOMPARE(form->FFromEdit->text(), QString("ann@example.org")); // the first is shown again
        form->OKButton->click();
        refusedShown = form->isVisible() && form->FilterListCombo->currentIndex() == 1;
        form->FSubjectEdit->setText("Big");
        form->OKButton->click();
    });
    w.Part("MMDefFilterItem")->trigger();
    QVERIFY(refusedShown);
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY(w.dialogs.asked.first().contains("of the filter \"Big ones\""));
    QList<TSavedFilter> filters = SavedFilters(w.form->Settings);
    QCOMPARE(filters.size(), 2);
    QCOMPARE(filters[0].Name, QString("Filter"));
    QCOMPARE(filters[0].Criteria.FilterFrom, QByteArray("ann@example.org"));
    QCOMPARE(filters[1].Name, QString("Big ones"));
    QVERIFY(filters[1].AfterFill && filters[1].On);
    QCOMPARE(filters[1].Criteria.FilterSubject, QByteArray("Big"));
    // Stored with the settings, and read back by the next start.
    QVERIFY(w.registry->OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    QVERIFY(w.registry->ReadString("MoreFilters").contains("Big ones"));
    w.registry->CloseKey();
    // The checker is given the filters applied after each fill, and only those.
    QVERIFY(w.registry->OpenKey(QLatin1String(kCheckerKey), false));
    const QList<TSavedFilter> published = SavedFiltersFromJson(w.registry->ReadString("Filters"));
    w.registry->CloseKey();
    QCOMPARE(published.size(), 1);
    QCOMPARE(published[0].Name, QString("Big ones"));

    // Removing the first leaves the second as the stored filter.
    WhenShown<TFilterForm>([](TFilterForm* form) {
        QCOMPARE(form->FilterListCombo->count(), 2);
        form->DeleteFilterButton->click();
        QCOMPARE(form->FilterListCombo->count(), 1);
        QCOMPARE(form->FilterNameEdit->text(), QString("Big ones"));
        form->OKButton->click();
    });
    w.Part("MMDefFilterItem")->trigger();
    QCOMPARE(QString::fromUtf8(w.form->Settings.FilterName), QString("Big ones"));
    QVERIFY(w.form->Settings.FilterAfterFill);
    QCOMPARE(w.form->Settings.FilterSubject, QByteArray("Big"));
    QVERIFY(w.form->Settings.MoreFilters.isEmpty());
}

// The window edits both files; a file that cannot be written is said and the window
// stays with the text typed.
void TestRules::friendsAndBlocklistWindow()
{
    FakePop3Server fake;
    Window w(fake.Port());
    WriteFile(w.dir.filePath("friends.txt"), "# family\n@home.example\n");
    WhenShown<TRulesForm>([](TRulesForm* form) {
        QCOMPARE(form->FriendsEdit->toPlainText(), QString("# family\n@home.example\n"));
        QCOMPARE(form->CountLabel->text(), QString("1 entries in the friends list"));
        form->ListTabs->setCurrentIndex(1);
        form->BlocklistEdit->setPlainText("@spam.example\n*@*.bulk.example\nnot an entry\n");
        QCOMPARE(form->CountLabel->text(), QString("2 entries in the blocklist"));
        form->OKButton->click();
    });
    w.Part("MMRulesItem")->trigger();
    QFile blocklist(w.dir.filePath("blocklist.txt"));
    QVERIFY(blocklist.open(QIODevice::ReadOnly));
    QCOMPARE(blocklist.readAll(), QByteArray("@spam.example\n*@*.bulk.example\nnot an entry\n"));
    QCOMPARE(w.form->Controller->Rules().Judge("x@mail.bulk.example").blockedBy, QString("*@*.bulk.example"));

    // The friends file's place is taken by a folder: the save fails and is said.
    QFile::remove(w.dir.filePath("friends.txt"));
    QVERIFY(QDir(w.dir.path()).mkdir("friends.txt"));
    bool stayed = false;
    WhenShown<TRulesForm>([&](TRulesForm* form) {
        form->FriendsEdit->setPlainText("pal@friends.example");
        form->OKButton->click();
        stayed = form->isVisible() && form->ListTabs->currentIndex() == 0;
        form->CancelButton->click();
    });
    w.Part("MMRulesItem")->trigger();
    QVERIFY(stayed);
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY(w.dialogs.asked.first().startsWith("The friends list could not be saved: "));
}

// The Why column is the last of the preferences' column list; shown there, it is shown
// in the list and stored.
void TestRules::whyColumnFromPreferences()
{
    FakePop3Server fake;
    Window w(fake.Port());
    QVERIFY(w.Grid()->isColumnHidden(8));
    WhenShown<TPropForm>([](TPropForm* form) {
        QListWidgetItem* why = form->ColCheckListBox->item(7);
        QCOMPARE(why->text(), QString("Why"));
        QCOMPARE(why->checkState(), Qt::Unchecked);
        why->setCheckState(Qt::Checked);
        form->OKButton->click();
    });
    w.Part("MMPropItem")->trigger();
    QVERIFY(!w.Grid()->isColumnHidden(8));
    QCOMPARE(w.Grid()->Model()->headerData(8, Qt::Horizontal).toString(), QString("Why"));
    QVERIFY(w.registry->OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    QVERIFY(w.registry->ReadBool("ShowWhy"));
    w.registry->CloseKey();
}

// A reason quotes a filter's name as stored; the tool tip shows it as text, never as
// markup.
void TestRules::toolTipIsPlainText()
{
    FakePop3Server fake;
    fake.Load(Session() + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.form->Settings.FilterName = "<b>News</b> <img src=x>";
    w.form->Settings.FilterUseSubject = true;
    w.form->Settings.FilterSubjectMode = 1;
    w.form->Settings.FilterSubject = "Weekly";
    w.form->Settings.FilterAfterFill = true;
    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    const QModelIndex cell = w.Grid()->Model()->index(RowOf(*table, 3), 2);
    const QRect rect = w.Grid()->visualRect(cell);
    QVERIFY(rect.isValid());
    QHelpEvent help(QEvent::ToolTip, rect.center(), w.Grid()->viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(w.Grid()->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().contains("filter: &lt;b&gt;News&lt;/b&gt; &lt;img src=x&gt;"));
    QToolTip::hideText();
}

QTEST_MAIN(TestRules)
#include "tst_rules.moc"
