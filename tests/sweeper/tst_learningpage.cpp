// Preferences > Learning: its sentences from the filter's summary and the settings, the
// cuts' boxes, Forget at OK, and its help.
#include "accounts/learnedsettings.h"
#include "judge/spamfilter.h"
#include "platform/widgets/helpviewer.h"
#include "sweeper/learningtexts.h"
#include "sweeper/propform.h"
#include "sweeper/settings.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mainwindow.h"
#include "tests/support/modal.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QtTest>

// Registering both types lets the data functions put them in QTest columns and the test functions
// read them back with QFETCH.
Q_DECLARE_METATYPE(TLearnedSummary)
Q_DECLARE_METATYPE(TLearnedSettings)

namespace {

// A fixed locale keeps the expected texts independent of the machine's locale: "2,100" needs its
// comma group separator, and "99.7 %" needs its point.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Each summary built here has an automatic unsure cut of 0.9. That is why the automatic unsure
// sentence and box read 90 %. `judged` and `above` are the ham the filter scored, and how many of
// those scored at or above the cut.
TLearnedSummary MakeSummary(int spam, int ham, double automaticSpam, bool enough, int judged, int above)
{
    // Value-initialising leaves the fields not set below, such as lastCorrections, empty or zero.
    TLearnedSummary s{};
    s.spamLessons = spam;
    s.hamLessons = ham;
    s.automatic = TLearnedCuts{automaticSpam, 0.9};
    s.enoughHam = enough;
    s.hamJudged = judged;
    s.hamAtOrAbove = above;
    return s;
}

// Only the spam cut is fixed by hand. Every other field keeps the TLearnedSettings defaults, so
// the unsure cut stays automatic.
TLearnedSettings Fixed(double spam)
{
    TLearnedSettings s;
    s.autoCut = false;
    s.threshold = spam;
    return s;
}

// The mirror of Fixed: only the unsure cut is fixed by hand, and the spam cut stays automatic.
TLearnedSettings FixedUnsure(double unsure)
{
    TLearnedSettings s;
    s.autoUnsureCut = false;
    s.unsureThreshold = unsure;
    return s;
}

// The Learning page of a Preferences dialog, shown.
struct Page {
    // Members are initialised in declaration order. settings, dialogs and sounds must therefore
    // come before form, which is built from them.
    TSettings settings;
    Dialogs dialogs;
    Sounds sounds;
    TPropForm form{settings, dialogs, sounds};
    // The callback appends to this list each time it is called. Tests can then check which cut the
    // page asked about, for example 0.997 when automatic or 0.5 after a clamped edit.
    QList<double> asked; // the spam cuts the page asked a summary for
    Page(const TLearnedSettings& learned, const TLearnedSummary& summary)
    {
        // The page calls this lambda with a spam cut whenever it needs a summary. Cuts of 0.95 and
        // up keep the given count. Lower cuts report 40 ham at or above: with 1,400 judged and a
        // cut of 0.5, that is 40 of 1,400, shown as "1 in 35".
        form.ShowLearned(learned, [this, summary](double cut) {
            asked << cut;
            TLearnedSummary s = summary;
            s.hamAtOrAbove = cut >= 0.95 ? summary.hamAtOrAbove : 40; // a lower cut marks more
            return s;
        });
        // Making the Learning tab current matters for two things: Help depends on the current
        // page, and the labels must be visible to be measured.
        form.PropPageControl->setCurrentWidget(form.findChild<QWidget*>("LearningPage"));
    }
};

// Lessons in a database beside the window's accounts file: spam and ham of each kind.
void Teach(Window& w, int each)
{
    // The database path comes from the window's accounts file, the same path LessonsIn reads. Both
    // sides therefore see one database.
    TSpamFilter filter(LearnedDatabasePath(w.dir.filePath("accounts.dat")));
    // QVERIFY returns from this void helper on failure. The failure is recorded, and no lessons
    // are written.
    QVERIFY(filter.Open());
    QList<TSpamFilter::Lesson> lessons;
    // Each pass adds one spam and one ham lesson with its own id, "spamN" and "hamN". `each`
    // passes give 2 × each lessons.
    for (int n = 0; n < each; ++n) {
        lessons << TSpamFilter::Lesson{"spam" + QByteArray::number(n), {"cheap", "watches"}, true};
        lessons << TSpamFilter::Lesson{"ham" + QByteArray::number(n), {"lunch", "friday"}, false};
    }
    filter.Learn(lessons);
}

int LessonsIn(Window& w)
{
    TSpamFilter reader(LearnedDatabasePath(w.dir.filePath("accounts.dat")), true);
    // Returning -1 when the database cannot be opened makes any comparison against a real count
    // fail, rather than pass as zero lessons.
    if (!reader.Open())
        return -1;
    return reader.SpamLearned() + reader.HamLearned();
}

} // namespace

class TestLearningPage : public QObject {
    Q_OBJECT
private slots:
    void lessons_data();
    void lessons();
    void spamCut_data();
    void spamCut();
    void unsureCut_data();
    void unsureCut();
    void corrections();
    void percent_data();
    void percent();
    void cutsOnThePage();
    void everyTextShows_data();
    void everyTextShows();
    void forgetActsAtOk_data();
    void forgetActsAtOk();
    void okAppliesTheCuts();
    void helpOfTheLearningPage();
};

// The filter needs 20 of each kind. "To go" lists only the kinds still short: 5 spam and 1 ham
// leave 15 and 19, while 30 spam and 12 ham leave only 8 ham. Once both reach 20, the second
// sentence disappears. One message takes the singular.
void TestLearningPage::lessons_data()
{
    QTest::addColumn<int>("spam");
    QTest::addColumn<int>("ham");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0 << 0
                             << "Nothing learned yet. The filter marks nothing until it has learned 20 spam and 20 "
                                "wanted messages.";
    QTest::newRow("some of each") << 5 << 1
                                  << "Learned 5 spam and 1 wanted message. The filter marks nothing until it has "
                                     "learned 20 of each: 15 spam and 19 wanted messages to go.";
    QTest::newRow("spam enough") << 30 << 12
                                 << "Learned 30 spam and 12 wanted messages. The filter marks nothing until it has "
                                    "learned 20 of each: 8 wanted messages to go.";
    QTest::newRow("ham enough") << 19 << 20
                                << "Learned 19 spam and 20 wanted messages. The filter marks nothing until it has "
                                   "learned 20 of each: 1 spam to go.";
    QTest::newRow("ready") << 350 << 2100 << "Learned 350 spam and 2,100 wanted messages.";
}

void TestLearningPage::lessons()
{
    QFETCH(int, spam);
    QFETCH(int, ham);
    QFETCH(QString, text);
    // Only the lesson counts matter to this sentence. The other summary fields and the default
    // settings are held fixed.
    QCOMPARE(LearningTexts(MakeSummary(spam, ham, 0.999, false, 0, 0), TLearnedSettings{}, kEnglish).lessons, text);
}

// Worked ratios: 1 of 1,400 gives "1 in 1,400". 3 of 2,000 is 666.67, rounded to "1 in 667". 2 of
// 300 gives "1 in 150". When most of a tiny sample is marked (2 of 3), the counts are given
// instead of a ratio. With nothing judged, only the cut is stated. A cut below 50 % is shown at
// the 50 % floor.
void TestLearningPage::spamCut_data()
{
    QTest::addColumn<TLearnedSummary>("summary");
    QTest::addColumn<TLearnedSettings>("settings");
    QTest::addColumn<QString>("text");
    // Default settings leave both cuts automatic, as cutsOnThePage also checks through the two
    // ticked boxes.
    const TLearnedSettings automatic;
    QTest::newRow("automatic before enough ham")
        << MakeSummary(400, 120, 0.999, false, 120, 0) << automatic
        << "Automatic: 99.9 % until the filter has judged 1,000 wanted messages before learning them, to measure "
           "the cut on your own mail (so far 120).";
    QTest::newRow("automatic, 1 in 1,400")
        << MakeSummary(900, 2400, 0.997, true, 1400, 1) << automatic
        << "Automatic: now 99.7 %: marks about 1 in 1,400 of the mail you kept (1 of the last 1,400).";
    QTest::newRow("automatic, none marked")
        << MakeSummary(900, 2400, 0.9875, true, 2000, 0) << automatic
        << "Automatic: now 98.75 %: marks none of the last 2,000 messages you kept.";
    QTest::newRow("fixed, rounded")
        << MakeSummary(900, 2400, 0.997, true, 2000, 3) << Fixed(0.95)
        << "Fixed at 95 %: marks about 1 in 667 of the mail you kept (3 of the last 2,000).";
    QTest::newRow("fixed, before enough ham") // a fixed cut says what it marks of what there is
        << MakeSummary(400, 300, 0.999, false, 300, 2) << Fixed(0.9)
        << "Fixed at 90 %: marks about 1 in 150 of the mail you kept (2 of the last 300).";
    QTest::newRow("fixed, most of it")
        << MakeSummary(40, 30, 0.999, false, 3, 2) << Fixed(0.5)
        << "Fixed at 50 %: marks 2 of the last 3 messages you kept.";
    QTest::newRow("fixed, nothing measured") << MakeSummary(40, 30, 0.999, false, 0, 0) << Fixed(0.8)
                                             << "Fixed at 80 %.";
    QTest::newRow("fixed below the floor") << MakeSummary(40, 30, 0.999, false, 0, 0) << Fixed(0.01)
                                           << "Fixed at 50 %.";
}

void TestLearningPage::spamCut()
{
    QFETCH(TLearnedSummary, summary);
    QFETCH(TLearnedSettings, settings);
    QFETCH(QString, text);
    QCOMPARE(LearningTexts(summary, settings, kEnglish).spamCut, text);
}

// The automatic row reads 0.9 from the summary's automatic cuts. A fixed 0.805 shows one decimal.
// An unsure cut of 0.97 set above a fixed spam cut of 0.95 leaves no unsure band, so the sentence
// says nothing is unsure.
void TestLearningPage::unsureCut_data()
{
    QTest::addColumn<TLearnedSettings>("settings");
    QTest::addColumn<QString>("text");
    QTest::newRow("automatic") << TLearnedSettings{}
                               << "Automatic: now 90 %. A message that scores from 90 % up to the spam cut is shown "
                                  "as unsure and never marked.";
    QTest::newRow("fixed") << FixedUnsure(0.805)
                           << "Fixed at 80.5 %. A message that scores from 80.5 % up to the spam cut is shown as "
                              "unsure and never marked.";
    TLearnedSettings above = FixedUnsure(0.97);
    above.autoCut = false;
    above.threshold = 0.95;
    QTest::newRow("above the spam cut") << above << "Nothing is shown as unsure: this cut is at the spam cut.";
}

void TestLearningPage::unsureCut()
{
    QFETCH(TLearnedSettings, settings);
    QFETCH(QString, text);
    // The summary stays fixed here, so only the settings change the unsure sentence.
    QCOMPARE(LearningTexts(MakeSummary(900, 2400, 0.997, true, 2000, 1), settings, kEnglish).unsureCut, text);
}

void TestLearningPage::corrections()
{
    TLearnedSummary summary = MakeSummary(900, 2400, 0.997, true, 2000, 1);
    // With no corrections recorded, the text is empty, not a heading with no lines.
    QCOMPARE(LearningTexts(summary, TLearnedSettings{}, kEnglish).corrections, QString());
    const QDateTime first(QDate(2026, 12, 14), QTime(18, 3));
    const QDateTime second(QDate(2026, 12, 13), QTime(9, 41));
    // Each correction holds its time, whether it was taught as spam, and the score the filter had
    // given. The true entry reads "taught as spam" at 42 %; the false one reads "taught as wanted
    // mail" at 99.8 %.
    summary.lastCorrections = {{first, true, 0.42}, {second, false, 0.998}};
    QCOMPARE(LearningTexts(summary, TLearnedSettings{}, kEnglish).corrections,
             QString("Your last corrections:\n%1: taught as spam; the filter had said 42 %.\n"
                     "%2: taught as wanted mail; the filter had said 99.8 %.")
                 .arg(kEnglish.toString(first.date(), QLocale::ShortFormat) + " 18:03",
                      kEnglish.toString(second.date(), QLocale::ShortFormat) + " 09:41"));
}

// Percentages keep at most two decimals and drop trailing zeros: 0.65 gives 65, 0.99734 rounds to
// 99.73, and 1.0 gives 100.
void TestLearningPage::percent_data()
{
    QTest::addColumn<double>("score");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 0.65 << "65 %";
    QTest::newRow("one decimal") << 0.997 << "99.7 %";
    QTest::newRow("two decimals") << 0.9995 << "99.95 %";
    QTest::newRow("rounded") << 0.99734 << "99.73 %";
    QTest::newRow("all") << 1.0 << "100 %";
}

void TestLearningPage::percent()
{
    QFETCH(double, score);
    QFETCH(QString, text);
    QCOMPARE(PercentText(score, kEnglish), text);
}

// Automatic shows the filter's cut in a box that cannot be edited; fixed by hand, the
// spam cut goes no lower than 50 % and the unsure cut no higher than the spam cut, and
// the sentences follow the boxes.
void TestLearningPage::cutsOnThePage()
{
    Page page(TLearnedSettings{}, MakeSummary(900, 2400, 0.997, true, 1400, 1));
    TPropForm& form = page.form;
    QVERIFY(form.SpamAutoCheckBox->isChecked() && form.UnsureAutoCheckBox->isChecked());
    QVERIFY(!form.ThresholdEdit->isEnabled() && !form.UnsureThresholdEdit->isEnabled());
    // The boxes hold percentages, so the filter's cut of 0.997 reads 99.7.
    QCOMPARE(form.ThresholdEdit->value(), 99.7);
    QCOMPARE(form.UnsureThresholdEdit->value(), 90.0);
    // Either grouping of 1,400 is accepted, since the label's number form may follow a locale
    // other than kEnglish.
    QVERIFY(form.SpamCutLabel->text().startsWith("Automatic: now 99.7 %: marks about 1 in 1,400")
            || form.SpamCutLabel->text().startsWith("Automatic: now 99.7 %: marks about 1 in 1400"));
    QVERIFY(page.asked.contains(0.997));

    form.SpamAutoCheckBox->setChecked(false);
    QVERIFY(form.ThresholdEdit->isEnabled());
    // Setting 1 is clamped up to the 50 % minimum. The page then asks for a summary at 0.5, and
    // the lambda's 40 of 1,400 gives "1 in 35".
    form.ThresholdEdit->setValue(1);
    QCOMPARE(form.ThresholdEdit->value(), 50.0);
    QCOMPARE(page.asked.last(), 0.5);
    QVERIFY2(form.SpamCutLabel->text().startsWith("Fixed at 50 %: marks about 1 in 35"),
             qPrintable(form.SpamCutLabel->text()));
    // Lowering the spam cut to 50 pulls the unsure box down with it, because the unsure cut may
    // not sit above the spam cut.
    QCOMPARE(form.UnsureThresholdEdit->value(), 50.0); // never above the spam cut
    form.ThresholdEdit->setValue(95);
    form.UnsureAutoCheckBox->setChecked(false);
    // With the spam cut at 95, an unsure value of 97 is clamped back to 95.
    form.UnsureThresholdEdit->setValue(97);
    QCOMPARE(form.UnsureThresholdEdit->value(), 95.0);
    form.UnsureThresholdEdit->setValue(80);
    QVERIFY2(form.UnsureCutLabel->text().startsWith("Fixed at 80 %."), qPrintable(form.UnsureCutLabel->text()));

    // Learned reads the boxes back as fractions: 95 becomes 0.95 and 80 becomes 0.8.
    TLearnedSettings chosen = form.Learned();
    QVERIFY(!chosen.autoCut && !chosen.autoUnsureCut);
    QCOMPARE(chosen.threshold, 0.95);
    QCOMPARE(chosen.unsureThreshold, 0.8);
    // Back to Automatic: the filter's cut again, the one fixed before kept aside.
    form.SpamAutoCheckBox->setChecked(true);
    form.UnsureAutoCheckBox->setChecked(true);
    // Ticking Automatic again shows the filter's cut, 99.7, rather than the 95 typed earlier.
    QCOMPARE(form.ThresholdEdit->value(), 99.7);
    chosen = form.Learned();
    QVERIFY(chosen.autoCut && chosen.autoUnsureCut);
    QVERIFY(form.SpamCutLabel->text().startsWith("Automatic: now 99.7 %"));
    QVERIFY(form.findChild<QLabel*>("SweepsNoteLabel")->text().contains("unsure of teaches nothing"));
}

void TestLearningPage::everyTextShows_data()
{
    QTest::addColumn<TLearnedSettings>("settings");
    QTest::addColumn<TLearnedSummary>("summary");
    // The rows grow the texts. The first lacks enough ham. The others carry large counts and five
    // corrections, alternating spam and wanted. The last row uses fixed two-decimal cuts, 95.75
    // and 81.25, for the longest percentages.
    QTest::newRow("before enough ham") << TLearnedSettings{} << MakeSummary(64, 120, 0.999, false, 120, 0);
    TLearnedSummary corrected = MakeSummary(35000, 210000, 0.9973, true, 2000, 1);
    for (int n = 0; n < 5; ++n)
        corrected.lastCorrections << TLearnedCorrection{QDateTime(QDate(2026, 12, 14), QTime(18, n)), n % 2 == 0, 0.4};
    QTest::newRow("automatic, corrections") << TLearnedSettings{} << corrected;
    TLearnedSettings fixed = Fixed(0.9575);
    fixed.autoUnsureCut = false;
    fixed.unsureThreshold = 0.8125;
    QTest::newRow("fixed, corrections") << fixed << corrected;
}

// At the dialog's size, every line of the Learning page shows whole: no text cut.
void TestLearningPage::everyTextShows()
{
    QFETCH(TLearnedSettings, settings);
    QFETCH(TLearnedSummary, summary);
    // Shown with nothing learned, then the page's sentences grow (as when a cut changes).
    Page page(TLearnedSettings{}, MakeSummary(0, 0, 0.999, false, 0, 0));
    page.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page.form));
    page.form.ShowLearned(settings, [summary](double) { return summary; });
    // Posted layout requests are processed before any label is measured.
    QCoreApplication::sendPostedEvents();
    QWidget* learning = page.form.findChild<QWidget*>("LearningPage");
    for (const QLabel* label : learning->findChildren<QLabel*>()) {
        // Hidden labels take no space, so they are not measured.
        if (!label->isVisible())
            continue;
        const QString what = label->text().left(40);
        // A label shorter than its heightForWidth at its own width would cut off wrapped lines.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(what));
        // The label's rectangle, mapped into page coordinates, must lie wholly inside the page.
        QVERIFY2(learning->rect().contains(QRect(label->mapTo(learning, QPoint()), label->size())), qPrintable(what));
    }
    QVERIFY(learning->rect().contains(QRect(page.form.ForgetButton->mapTo(learning, QPoint()),
                                            page.form.ForgetButton->size())));
    // The whole dialog, frame included, must fit in 600 pixels of height.
    QVERIFY2(page.form.frameGeometry().height() <= 600,
             qPrintable(QString::number(page.form.frameGeometry().height())));
}

// Forget is asked at once and done at OK: Cancel keeps every lesson, and the page says
// so meanwhile.
void TestLearningPage::forgetActsAtOk_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void TestLearningPage::forgetActsAtOk()
{
    QFETCH(bool, ok);
    FakePop3Server fake;
    Window w(fake.Port());
    // NeededEach lessons of each kind are taught, which the label reports as 20 spam and 20
    // wanted.
    Teach(w, TSpamFilter::NeededEach);
    // Refresh makes the window's filter read the lessons just written before the dialog shows
    // their counts.
    w.form->Controller->LearnedFilter().Refresh();
    int beforeClose = -1;
    QString said;
    // This Yes answers the confirmation that Forget asks for at once.
    w.dialogs.answers = {IUserDialogs::Answer::Yes};
    // The callback runs once the modal dialog appears. The trigger below returns only after the
    // callback's OK or Cancel closes it.
    WhenShown<TPropForm>([&](TPropForm* form) {
        QVERIFY(form->LearnStateLabel->text().startsWith("Learned 20 spam and 20 wanted messages."));
        form->ForgetButton->click();
        said = form->LearnStateLabel->text();
        QVERIFY(!form->ForgetButton->isEnabled());
        // The count is read while the dialog is still open. It must still hold every lesson,
        // because forgetting waits for OK.
        beforeClose = LessonsIn(w);
        (ok ? form->OKButton : form->CancelButton)->click();
    });
    w.Part("MMPropItem")->trigger();
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY(w.dialogs.asked.first().contains("when you press OK"));
    QCOMPARE(said, QString("Everything learned is forgotten when you press OK. Cancel keeps it."));
    QCOMPARE(beforeClose, 2 * TSpamFilter::NeededEach);
    // Only OK empties the database; Cancel leaves all 2 × NeededEach lessons.
    QCOMPARE(LessonsIn(w), ok ? 0 : 2 * TSpamFilter::NeededEach);
}

// OK with a cut fixed by hand: the window takes the settings; OK again unchanged keeps them.
void TestLearningPage::okAppliesTheCuts()
{
    FakePop3Server fake;
    Window w(fake.Port());
    QVERIFY(w.form->Controller->LearnedSettings().autoCut);
    WhenShown<TPropForm>([](TPropForm* form) {
        form->SpamAutoCheckBox->setChecked(false);
        // The boxes take percentages, so 99.5 and 70 are stored as 0.995 and 0.7.
        form->ThresholdEdit->setValue(99.5);
        form->UnsureAutoCheckBox->setChecked(false);
        form->UnsureThresholdEdit->setValue(70);
        form->OKButton->click();
    });
    w.Part("MMPropItem")->trigger();
    const TLearnedSettings& chosen = w.form->Controller->LearnedSettings();
    QVERIFY(!chosen.autoCut && !chosen.autoUnsureCut);
    QCOMPARE(chosen.threshold, 0.995);
    QCOMPARE(chosen.unsureThreshold, 0.7);
    WhenShown<TPropForm>([](TPropForm* form) {
        // Reopened, the dialog shows the stored fixed cuts with their boxes editable.
        QVERIFY(!form->SpamAutoCheckBox->isChecked() && form->ThresholdEdit->isEnabled());
        QCOMPARE(form->ThresholdEdit->value(), 99.5);
        QCOMPARE(form->UnsureThresholdEdit->value(), 70.0);
        form->SpamAutoCheckBox->setChecked(true);
        form->OKButton->click();
    });
    w.Part("MMPropItem")->trigger();
    QVERIFY(w.form->Controller->LearnedSettings().autoCut);
    // Switching back to Automatic keeps the hand-fixed threshold in the settings, ready for the
    // next switch to fixed.
    QCOMPARE(w.form->Controller->LearnedSettings().threshold, 0.995); // kept aside
}

// Help on the Learning page opens the learned filter's own topic, which speaks of what
// the page and the filter do; on the other pages, the preferences' topic.
void TestLearningPage::helpOfTheLearningPage()
{
    Page page(TLearnedSettings{}, MakeSummary(0, 0, 0.999, false, 0, 0));
    page.form.HelpButton->click();
    // Topic 19 is the learned filter's help and is used only while the Learning page is current.
    QCOMPARE(help::CurrentLocation(), QString("qrc:/help/quarrow.html#topic-19"));
    QFile file(":/help/quarrow.html");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    // Requiring start > 0 means the anchor was found, since indexOf returns -1 when it is missing.
    const qsizetype start = html.indexOf("<a name=\"topic-19\">");
    QVERIFY(start > 0);
    QTextDocument section;
    // The section runs from the anchor to the next h2. If there is none, indexOf gives -1, the
    // length goes negative, and mid returns the rest of the file.
    section.setHtml(html.mid(start, html.indexOf("<h2>", start) - start));
    // toPlainText drops the markup, and simplified joins phrases that the HTML breaks across
    // lines, so the words below can match.
    const QString topic = section.toPlainText().simplified();
    QVERIFY2(topic.startsWith("The learned filter"), qPrintable(topic.left(80)));
    for (const char* words : {"unsure", "Automatic", "Mark as spam from", "Show as unsure from",
                              "Forget everything learned", "qrlearn", "This is not spam", "Teach from a mail folder",
                              "1 in 1,000", "Undelete"})
        QVERIFY2(topic.contains(QLatin1String(words)), words);
    // Page 0 is not the Learning page, so Help falls back to the preferences' topic 18.
    page.form.PropPageControl->setCurrentIndex(0);
    page.form.HelpButton->click();
    QCOMPARE(help::CurrentLocation(), QString("qrc:/help/quarrow.html#topic-18"));
}

QTEST_MAIN(TestLearningPage)
#include "tst_learningpage.moc"
