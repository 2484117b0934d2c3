// The learned filter's marks in the main window: what the user keeps is learned as
// not spam at once, every lesson judges the rows on screen again, Forget and the
// filter switched off take back its marks, unsure rows are shown apart and never
// marked, and a sweep teaches only what the user can be taken to have judged.
#include "accounts/learnedsettings.h"
#include "judge/learnedjudge.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"
#include "sweeper/markdelegate.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// 1 and 2 near copies of one offer; 3 a colleague (taught as ham); 4 a list's
// newsletter (taught as spam); 5 a club the filter has seen both ways; 6 a friend's
// copy of the newsletter.
const char* const kHeaders[] = {
    R"(From: Watches <offers@deals.example>\r\nSubject: Cheap watches today\r\n)",
    R"(From: Watches <offers@deals.example>\r\nSubject: Cheap watches tomorrow\r\n)",
    R"(From: Ann <ann@example.org>\r\nSubject: Lunch on Friday\r\n)",
    R"(From: news@lists.example\r\nSubject: Weekly newsletter\r\n)",
    R"(From: club@hobby.example\r\nSubject: Club meeting\r\n)",
    R"(From: Pal <pal@friends.example>\r\nSubject: Weekly newsletter\r\n)",
};
constexpr int kCount = 6;
constexpr int kSpamColumn = 7;
constexpr int kWhyColumn = 8;

QByteArray HeaderOf(int number)
{
    return QByteArray(kHeaders[number - 1]).replace("\\r\\n", "\r\n");
}

QString Session()
{
    QString script = QString("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK %1 600\n").arg(kCount);
    for (int n = 1; n <= kCount; ++n)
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

int RowOf(const TMemTable& table, int number)
{
    for (int row = 0; row < table.RecordCount(); ++row) {
        if (table.IntegerAt(row, table.FieldNo("MM_Number")) == number)
            return row;
    }
    return -1;
}

// Lessons under ids of their own: the rows' messages themselves are not learned.
void Teach(TSpamFilter& filter, int number, int times, bool spam, const QByteArray& tag)
{
    QList<TSpamFilter::Lesson> lessons;
    for (int n = 0; n < times; ++n)
        lessons << TSpamFilter::Lesson{tag + QByteArray::number(number) + "-" + QByteArray::number(n),
                                       SpamTokens(HeaderOf(number)), spam};
    filter.Learn(lessons);
}

std::optional<bool> LearnedAs(const Window& w, int number)
{
    TSpamFilter reader(LearnedDatabasePath(w.dir.filePath("accounts.dat")), true);
    if (!reader.Open())
        return std::nullopt;
    return reader.LearnedAsSpam(TSpamFilter::DigestId(HeaderOf(number)));
}

// A window whose filter marks the newsletter (4), keeps the colleague (3) and is
// unsure of the club (5), at cuts fixed by hand: spam from 90 %, unsure from 60 %.
struct Learned {
    FakePop3Server fake;
    std::unique_ptr<Window> w;
    TMemTable* table = nullptr;

    explicit Learned(const QString& after = "C: QUIT\nS: +OK\nX\n", const QByteArray& friends = {})
    {
        fake.Load(Session() + after);
        w = std::make_unique<Window>(fake.Port());
        if (!friends.isEmpty())
            WriteFile(w->dir.filePath("friends.txt"), friends);
        {
            TSpamFilter filter(LearnedDatabasePath(w->dir.filePath("accounts.dat")));
            QVERIFY(filter.Open());
            Teach(filter, 4, TSpamFilter::NeededEach, true, "spam");
            Teach(filter, 3, TSpamFilter::NeededEach, false, "ham");
            Teach(filter, 5, 3, true, "both");
            Teach(filter, 5, 1, false, "both");
        }
        TLearnedSettings& settings = w->form->Controller->LearnedSettings();
        settings.autoCut = false;
        settings.threshold = 0.9;
        settings.autoUnsureCut = false;
        settings.unsureThreshold = 0.6;
    }
    void Connect()
    {
        w->Part("ConnectButton")->trigger();
        table = w->form->Controller->Messages();
        QCOMPARE(table->RecordCount(), kCount);
    }
    bool Marked(int number) const { return table->BooleanAt(RowOf(*table, number), table->FieldNo("Deleted")); }
    QString Why(int number) const { return w->form->Controller->MarkReason(RowOf(*table, number)); }
    int Score(int number) const { return w->form->Controller->SpamText(RowOf(*table, number)).toInt(); }
    QString Scores() const
    {
        QStringList all;
        for (int n = 1; n <= kCount; ++n)
            all << QString("%1: %2 %3 [%4]").arg(n).arg(Score(n)).arg(Marked(n) ? "marked" : "-", Why(n));
        return all.join(", ");
    }
    // Every row the user did not touch and no rule marked shows the filter's word on
    // its score now: marked with "learned: N %" from the spam cut, else unmarked.
    void VerifyJudgedByScores(const QSet<int>& aside = {}) const
    {
        for (int n = 1; n <= kCount; ++n) {
            if (aside.contains(n) || w->form->Controller->SpamText(RowOf(*table, n)).isEmpty())
                continue;
            const bool spam = Score(n) >= 90;
            QVERIFY2(Marked(n) == spam, qPrintable(Scores()));
            if (spam)
                QVERIFY2(Why(n).startsWith(QString("learned: %1 %").arg(Score(n))), qPrintable(Scores()));
            else
                QVERIFY2(!Why(n).startsWith("learned:"), qPrintable(Scores()));
        }
    }
};

} // namespace

class TestLearnedMarks : public QObject {
    Q_OBJECT
private slots:
    void keptMessageIsLearnedAsHam_data();
    void keptMessageIsLearnedAsHam();
    void forgetTakesBackTheFiltersMarks_data();
    void forgetTakesBackTheFiltersMarks();
    void lessonJudgesTheRowsAgain_data();
    void lessonJudgesTheRowsAgain();
    void unsureRowsShownNotMarked();
    void sweepTeachesWhatTheUserJudged();
};

void TestLearnedMarks::keptMessageIsLearnedAsHam_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("how"); // "undelete", "not spam", or "own" (marked and unmarked by hand)
    QTest::addColumn<bool>("refill"); // a new fill of the mailbox, then: not marked by the filter again
    QTest::newRow("Undelete of the filter's mark") << 4 << "undelete" << true;
    QTest::newRow("This is not spam") << 4 << "not spam" << true;
    QTest::newRow("Undelete of the blocklist's mark") << 1 << "undelete" << false;
    QTest::newRow("Undelete of the user's own mark") << 3 << "own" << false;
}

// A message the user keeps is learned as not spam at once, whatever marked it; the
// filter never marks it again, also after a new fill of the same mailbox.
void TestLearnedMarks::keptMessageIsLearnedAsHam()
{
    QFETCH(int, number);
    QFETCH(QString, how);
    QFETCH(bool, refill);
    Learned l("C: RSET\nS: +OK\nC: QUIT\nS: +OK\nX\n" + Session() + "C: QUIT\nS: +OK\nX\n");
    WriteFile(l.w->dir.filePath("blocklist.txt"), "offers@deals.example\n");
    l.Connect();
    l.w->SelectRows({RowOf(*l.table, number)});
    if (how == "own") {
        QVERIFY(!l.Marked(number));
        l.w->Part("DeleteButton")->trigger();
    }
    QVERIFY2(l.Marked(number), qPrintable(l.Scores()));
    QCOMPARE(LearnedAs(*l.w, number), std::nullopt);
    l.w->Part(how == "not spam" ? "MMHamItem" : "UndeleteButton")->trigger();
    QVERIFY(!l.Marked(number));
    QCOMPARE(LearnedAs(*l.w, number), std::optional<bool>(false));
    if (!refill)
        return;
    QVERIFY2(l.Why(number).isEmpty(), qPrintable(l.Scores()));
    l.w->Part("RefreshButton")->trigger();
    QTRY_VERIFY(!l.w->form->Controller->Busy() && l.w->form->Controller->Session()->Connected());
    QCOMPARE(l.table->RecordCount(), kCount);
    QVERIFY2(!l.Marked(number), qPrintable(l.Scores()));
    QVERIFY(l.Marked(1)); // the blocklist's mark is the rules' own
    QVERIFY(l.w->form->close());
    QCOMPARE(l.fake.Verify(), QString());
}

void TestLearnedMarks::forgetTakesBackTheFiltersMarks_data()
{
    QTest::addColumn<bool>("switchOff"); // else Forget everything learned
    QTest::newRow("Forget everything learned") << false;
    QTest::newRow("the filter switched off") << true;
}

// Forget, or the filter switched off, takes back every mark the filter made and its
// Why; the rules' marks and the user's own stay. Switched on again, it marks again.
void TestLearnedMarks::forgetTakesBackTheFiltersMarks()
{
    QFETCH(bool, switchOff);
    Learned l;
    WriteFile(l.w->dir.filePath("blocklist.txt"), "offers@deals.example\n");
    l.Connect();
    l.w->SelectRows({RowOf(*l.table, 3)});
    l.w->Part("DeleteButton")->trigger();
    QVERIFY2(l.Marked(4) && l.Why(4).startsWith("learned: ") && l.Marked(6), qPrintable(l.Scores()));
    QVERIFY2(l.Why(5).startsWith("unsure: "), qPrintable(l.Scores()));
    QCOMPARE(l.Why(1), QString("blocklist: offers@deals.example"));
    if (switchOff) {
        l.w->form->Controller->LearnedSettings().on = false;
        l.w->form->Controller->LearnedSettingsChanged();
    } else {
        l.w->form->Controller->ForgetLearned();
    }
    QVERIFY(!l.Marked(4));
    for (int n = 1; n <= kCount; ++n) {
        QCOMPARE(l.w->form->Controller->SpamText(RowOf(*l.table, n)), QString());
        QVERIFY2(!l.Why(n).startsWith("learned:") && !l.Why(n).startsWith("unsure:"), qPrintable(l.Scores()));
    }
    QVERIFY(l.Marked(1) && l.Marked(2));
    QCOMPARE(l.Why(1), QString("blocklist: offers@deals.example"));
    QVERIFY(l.Marked(3));
    QVERIFY(!l.Marked(5) && !l.Marked(6));
    if (switchOff) {
        l.w->form->Controller->LearnedSettings().on = true;
        l.w->form->Controller->LearnedSettingsChanged();
        QVERIFY2(l.Marked(4) && l.Why(4).startsWith("learned: ") && l.Why(5).startsWith("unsure: "),
                 qPrintable(l.Scores()));
        QVERIFY(l.Marked(3));
    }
    QVERIFY(l.w->form->close());
}

void TestLearnedMarks::lessonJudgesTheRowsAgain_data()
{
    QTest::addColumn<QString>("lesson");
    QTest::addColumn<int>("changed");  // the row whose verdict the lesson changes
    QTest::addColumn<bool>("marked");  // after the lesson
    QTest::newRow("This is spam of its near copy") << "spam" << 2 << true;
    QTest::newRow("Teach from a mail folder, spam") << "folder spam" << 1 << true;
    QTest::newRow("Teach from a mail folder, not spam") << "folder ham" << 4 << false;
}

// After a lesson the rows on screen are judged again, marks and Why with the scores;
// the row taught is the user's own.
void TestLearnedMarks::lessonJudgesTheRowsAgain()
{
    QFETCH(QString, lesson);
    QFETCH(int, changed);
    QFETCH(bool, marked);
    Learned l;
    l.Connect();
    l.VerifyJudgedByScores();
    QCOMPARE(l.Marked(changed), !marked);
    QSet<int> taught;
    if (lesson == "spam") {
        l.w->SelectRows({RowOf(*l.table, 1)});
        l.w->Part("MMSpamItem")->trigger();
        taught << 1;
    } else {
        // Copies of the message under Message-IDs of their own.
        const int copied = lesson == "folder spam" ? 1 : 4;
        QDir().mkpath(l.w->dir.filePath("Folder/cur"));
        QDir().mkpath(l.w->dir.filePath("Folder/new"));
        QDir().mkpath(l.w->dir.filePath("Folder/tmp"));
        for (int n = 0; n < 2 * TSpamFilter::NeededEach; ++n)
            WriteFile(l.w->dir.filePath(QString("Folder/cur/%1.eml").arg(n)),
                      HeaderOf(copied) + "Message-ID: <" + QByteArray::number(n) + "@copy>\r\n\r\nbody\r\n");
        l.w->dialogs.teachPath = l.w->dir.filePath("Folder");
        l.w->dialogs.teachSpam = lesson == "folder spam";
        l.w->Part("MMTeachItem")->trigger();
    }
    QVERIFY2(l.Marked(changed) == marked, qPrintable(l.Scores()));
    l.VerifyJudgedByScores(taught);
    QVERIFY(l.w->form->close());
}

// An unsure row is never marked; its Why says "unsure", its Spam cell is drawn apart,
// and Select unsure selects it for the one key that marks.
void TestLearnedMarks::unsureRowsShownNotMarked()
{
    Learned l;
    l.w->form->Settings.ShowWhy = true;
    l.Connect();
    const int row = RowOf(*l.table, 5);
    QVERIFY2(!l.Marked(5) && l.Score(5) >= 60 && l.Score(5) < 90, qPrintable(l.Scores()));
    QVERIFY(l.w->form->Controller->Unsure(row));
    QCOMPARE(l.Why(5), QString("unsure: %1 %").arg(l.Score(5)) + l.Why(5).mid(QString("unsure: %1 %").arg(l.Score(5)).size()));
    QCOMPARE(l.w->Grid()->Model()->data(l.w->Grid()->Model()->index(row, kWhyColumn)).toString(), l.Why(5));
    for (int n : {3, 4})
        QVERIFY(!l.w->form->Controller->Unsure(RowOf(*l.table, n)));
    // The Spam cell: a sign beside the score and a colour behind it; the others plain.
    auto* delegate = static_cast<TMarkDelegate*>(l.w->Grid()->itemDelegate());
    auto cell = [&](int number) {
        QStyleOptionViewItem option;
        delegate->initStyleOption(&option, l.w->Grid()->Model()->index(RowOf(*l.table, number), kSpamColumn));
        return option;
    };
    QCOMPARE(cell(5).text, QString::number(l.Score(5)) + " ?");
    QVERIFY(cell(5).backgroundBrush.style() != Qt::NoBrush);
    QCOMPARE(cell(3).text, QString::number(l.Score(3)));
    QVERIFY(cell(3).backgroundBrush.style() == Qt::NoBrush);

    l.w->SelectRows({RowOf(*l.table, 3)});
    QVERIFY(l.w->Part("MMSelectUnsureItem")->isEnabled());
    QCOMPARE(l.w->Part("MMSelectUnsureItem")->shortcut(), QKeySequence("Ctrl+Shift+U"));
    l.w->Part("MMSelectUnsureItem")->trigger();
    const QModelIndexList selected = l.w->Grid()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), row);
    QCOMPARE(l.table->PositionOf(l.table->GetBookmark()), row);
    l.w->Part("DeleteButton")->trigger();
    QVERIFY(l.Marked(5));
    QVERIFY(l.w->form->close());
}

// A sweep teaches spam from what was swept, and ham only from rows the filter judged
// ham or the user unmarked by hand: the unsure row and the friend's newsletter the
// filter would have marked teach nothing.
void TestLearnedMarks::sweepTeachesWhatTheUserJudged()
{
    Learned l("C: DELE 4\nS: +OK\nC: QUIT\nS: +OK\nX\n", "pal@friends.example\n");
    l.Connect();
    QVERIFY2(l.Marked(4) && !l.Marked(6) && l.Score(6) >= 90, qPrintable(l.Scores()));
    QVERIFY2(l.Score(3) < 60 && l.w->form->Controller->Unsure(RowOf(*l.table, 5)), qPrintable(l.Scores()));
    // Row 2: marked and unmarked again by hand (taught at once).
    l.w->SelectRows({RowOf(*l.table, 2)});
    l.w->Part("DeleteButton")->trigger();
    l.w->Part("UndeleteButton")->trigger();
    l.w->dialogs.answers = {IUserDialogs::Answer::Yes};
    l.w->Part("SweepButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(l.fake.Verify(), QString(), 2000);
    l.w->form->Controller->LearnedFilter(); // the sweep's lessons taken in
    QCOMPARE(LearnedAs(*l.w, 4), std::optional<bool>(true));
    QCOMPARE(LearnedAs(*l.w, 3), std::optional<bool>(false));
    QCOMPARE(LearnedAs(*l.w, 2), std::optional<bool>(false));
    QCOMPARE(LearnedAs(*l.w, 5), std::nullopt);
    QCOMPARE(LearnedAs(*l.w, 6), std::nullopt);
    QVERIFY(l.w->form->close());
}

QTEST_MAIN(TestLearnedMarks)
#include "tst_learnedmarks.moc"
