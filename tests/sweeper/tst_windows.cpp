// The sweeper's own dialogs: Define filter and Apply filter, Preferences, About.
#include "platform/systeminfo.h"
#include "sweeper/aboutform.h"
#include "sweeper/filterform.h"
#include "sweeper/propform.h"
#include "sweeper/settings.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mainwindow.h"
#include "tests/support/modal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QProgressBar>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <sys/utsname.h>

namespace {

// Five messages: sender, subject, priority headers and size, numbered 1 to 5.
QString FiveMessages()
{
    // One scripted message: the header block the server sends after TOP, and the byte count its
    // LIST reply gives. The expected marks treat a size as whole kilobytes rounded down: 102,400
    // and 103,423 bytes are both 100 KB, while 103,424 is 101 KB.
    struct Message {
        const char* header;
        int size;
    };
    // The senders differ in case and in the display-name form, and the subjects in case and
    // prefix. Where both priority headers appear they disagree on rows 2 and 3. The priority rows
    // of applyFilter_data expect the X-MSMail-Priority value to decide, and a message with neither
    // header to count as Normal.
    const Message messages[] = {
        {"From: ann@example.org\\r\\nSubject: Offer\\r\\n", 102400},
        {"From: Ann@example.org\\r\\nSubject: offer now\\r\\nX-Priority: 1\\r\\nX-MSMail-Priority: Low\\r\\n", 103423},
        {"From: Ann Smith <ann@example.org>\\r\\nSubject: Meeting\\r\\nX-Priority: 5\\r\\nX-MSMail-Priority: High\\r\\n",
         103424},
        {"From: bob@example.org\\r\\nSubject: OFFER\\r\\nX-Priority: 1\\r\\nX-MSMail-Priority: High\\r\\n", 5000},
        {"From: carol@example.org\\r\\nSubject: Re: Offer\\r\\nX-Priority: 3\\r\\nX-MSMail-Priority: Normal\\r\\n", 204800},
    };
    // S: lines are the server's replies and C: lines the commands the client must send, in this
    // order. The STAT total is not what the filters judge; each LIST reply gives the size used.
    QString script = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 5 1000\n";
    // For each message n, TOP n 0 asks for its headers alone and LIST n for its size. The empty S:
    // line ends the headers and the lone dot ends the reply.
    for (int n = 1; n <= 5; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nR: %2\nS: \nS: .\nC: LIST %1\nS: +OK %1 %3\n")
                      .arg(n)
                      .arg(QLatin1String(messages[n - 1].header))
                      .arg(messages[n - 1].size);
    // The script closes with the client's QUIT, which the window sends when it disconnects or
    // closes.
    return script + "C: QUIT\nS: +OK\nX\n";
}

// count messages whose subjects alternate: "aaaa" (odd numbers) and forty a's and a
// "b" (even numbers), on which "(a+)+$" backtracks without end.
QString BacktrackingMailbox(int count)
{
    // Same login as FiveMessages, with STAT announcing count messages.
    QString script = QString("S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK %1 1000\n").arg(count);
    // Forty-one characters: the final b makes $ fail after the run of a's, so a nested quantifier
    // tries every way of splitting that run.
    const QString hard = QString(40, 'a') + 'b';
    // Odd n get "aaaa" and even n the hard subject, so 3000 messages give 1500 of each; that is
    // the figure backtrackingPatternIsBounded expects in its warning.
    for (int n = 1; n <= count; ++n)
        script += QString("C: TOP %1 0\nS: +OK\nS: Subject: %2\nS: From: a@b.c\nS: \nS: .\nC: LIST %1\nS: +OK %1 100\n")
                      .arg(n)
                      .arg(n % 2 ? QString("aaaa") : hard);
    return script + "C: QUIT\nS: +OK\nX\n";
}

// One character per row, in row order, with '1' where Deleted is set; for example "10001" means
// the first and fifth messages are marked.
QString Marks(TMemTable* table)
{
    QString marks;
    for (int row = 0; row < table->RecordCount(); ++row)
        marks += table->BooleanAt(row, table->FieldNo("Deleted")) ? '1' : '0';
    return marks;
}

// One filled-in filter dialog. The defaults are every criterion off, priority index 1, size mode 2
// with 100 KB, and the mark action; each group of cases starts from them after c = {}.
struct FilterCase {
    bool from = false, subject = false, priority = false, size = false;
    QByteArray fromText, subjectText;
    // Index in the match-mode boxes: 0 is, 1 contains, 2 matches a regular expression, as the data
    // rows name them.
    int fromMode = 0, subjectMode = 0;
    // One flag drives both the sender's and the subject's ignore-case boxes.
    bool ignoreCase = false;
    // As the rows name them, priority 0 is Low, 1 Normal, and -1 leaves the box with nothing
    // chosen; size mode 0 is greater than, 1 less than and 2 equal to the kilobytes.
    int priorityIndex = 1, sizeMode = 2, kilobytes = 100;
    // true picks the Delete radio button (mark), false Undelete.
    bool mark = true;
};

} // namespace

// Lets QTest carry FilterCase in a data column and hand it back through QFETCH.
Q_DECLARE_METATYPE(FilterCase)

class TestWindows : public QObject {
    Q_OBJECT
private slots:
    // Each _data slot feeds rows to the slot of the same name, which QTest runs once per row.
    void applyFilter_data();
    void applyFilter();
    void filterDialogRefusesBadPattern();
    void oldStoreFiltersAsIs();
    void filterTextKeptExactly_data();
    void filterTextKeptExactly();
    void backtrackingPatternIsBounded_data();
    void backtrackingPatternIsBounded();
    void preferencesCancelChangesNothing();
    void preferencesOkWithoutChanges();
    void preferencesApply();
    void preferencesSoundTests();
    void aboutTellsThisMachine();
    void memoryLine_data();
    void memoryLine();
};

void TestWindows::applyFilter_data()
{
    QTest::addColumn<FilterCase>("filter");
    // premarked marks every message before the filter runs, so an undelete case can show which
    // marks it clears.
    QTest::addColumn<bool>("premarked");
    QTest::addColumn<QString>("marks");
    FilterCase c;
    QTest::newRow("all criteria off") << c << false << "00000";
    // Within a group the next row changes one field only; for example the priority rows differ
    // only in priorityIndex.
    c = {};
    c.from = true;
    c.fromText = "ann@example.org";
    QTest::newRow("sender: the whole text, case counting, no display name") << c << false << "10000";
    c = {};
    c.priority = true;
    c.priorityIndex = 1;
    QTest::newRow("priority Normal, with and without header") << c << false << "10001";
    c.priorityIndex = 0;
    QTest::newRow("priority Low: '1 (High)' is not it") << c << false << "01000";
    c.priorityIndex = -1;
    QTest::newRow("priority on, nothing chosen") << c << false << "00000";
    c = {};
    c.size = true;
    c.sizeMode = 0;
    QTest::newRow("size greater than 100 KB") << c << false << "00101";
    c.sizeMode = 2;
    QTest::newRow("size equal to 100 KB: 102,400 and 103,423 bytes") << c << false << "11000";
    c.sizeMode = 1;
    QTest::newRow("size less than 100 KB") << c << false << "00010";
    c = {};
    c.from = true;
    c.fromText = "ann@example.org";
    c.size = true;
    c.sizeMode = 2;
    c.mark = false;
    QTest::newRow("undelete with two criteria") << c << true << "01111";
    c = {};
    c.subject = true;
    c.subjectText = "offer";
    c.subjectMode = 1;
    c.ignoreCase = true;
    // Rows 1, 2, 4 and 5 contain "offer" in some case; row 3 ("Meeting") does not.
    QTest::newRow("subject contains, ignoring case") << c << false << "11011";
    c.ignoreCase = false;
    c.subjectText = "Offer";
    // Counting case, only "Offer" and "Re: Offer" contain it, so 10001.
    QTest::newRow("subject contains, case counting") << c << false << "10001";
    c = {};
    c.from = true;
    c.fromMode = 2;
    c.fromText = "^ann";
    c.ignoreCase = true;
    // The pattern is matched against the whole From text: the display-name form "Ann Smith <...>"
    // starts with "Ann" too, so rows 1 to 3 are marked.
    QTest::newRow("sender matches, ignoring case") << c << false << "11100";
    c.fromText = "<ann@example\\.org>$";
    c.ignoreCase = false;
    // The dot is escaped, and only row 3 has the angle-bracket form at the end.
    QTest::newRow("sender matches a display-name form") << c << false << "00100";
}

// The filter defined in the dialog, then applied through the command.
void TestWindows::applyFilter()
{
    QFETCH(FilterCase, filter);
    QFETCH(bool, premarked);
    QFETCH(QString, marks);
    FakePop3Server fake;
    fake.Load(FiveMessages());
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    TMemTable* table = w.form->Controller->Messages();
    QCOMPARE(table->RecordCount(), 5);
    // Select all then Delete marks every row before the undelete filter runs.
    if (premarked) {
        w.Part("MMSelectAllItem")->trigger();
        w.Part("DeleteButton")->trigger();
    }
    // The handler is set up before the command that opens the dialog and runs while the dialog is
    // shown. It captures filter by value, fills every control and accepts with OK.
    WhenShown<TFilterForm>([filter](TFilterForm* form) {
        form->FFromCheckBox->setChecked(filter.from);
        form->FFromModeComboBox->setCurrentIndex(filter.fromMode);
        form->FFromEdit->setText(QString::fromLatin1(filter.fromText));
        form->FFromCaseCheckBox->setChecked(filter.ignoreCase);
        form->FSubjectCheckBox->setChecked(filter.subject);
        form->FSubjectModeComboBox->setCurrentIndex(filter.subjectMode);
        form->FSubjectEdit->setText(QString::fromLatin1(filter.subjectText));
        form->FSubjectCaseCheckBox->setChecked(filter.ignoreCase);
        form->FPriorityCheckBox->setChecked(filter.priority);
        form->FPriorityComboBox->setCurrentIndex(filter.priorityIndex);
        form->FSizeCheckBox->setChecked(filter.size);
        // The size box follows its check box: enabled only while the size criterion is on.
        QCOMPARE(form->FSizeEdit->isEnabled(), filter.size);
        form->FSizeModeComboBox->setCurrentIndex(filter.sizeMode);
        form->FSizeEdit->setValue(filter.kilobytes);
        (filter.mark ? form->FDeleteRadioButton : form->FUndeleteRadioButton)->setChecked(true);
        form->OKButton->click();
    });
    w.Part("MMDefFilterItem")->trigger();
    // The chosen index, -1 included, is kept as it is.
    QCOMPARE(w.form->Settings.FilterPriority, filter.priorityIndex);
    QVERIFY(w.Part("ApplyFilterButton")->isEnabled());
    // Taken just before the run, to show the filter does not move the current row.
    const int current = table->RecNo();
    w.Part("ApplyFilterButton")->trigger();
    QCOMPARE(Marks(table), marks);
    QCOMPARE(table->RecNo(), current); // the cursor stays on the row the user sees
    // The definition was saved.
    QVERIFY(w.registry->OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    // Read straight from the registry, so these are the values a next start would load.
    QCOMPARE(w.registry->ReadInteger("FilterPriority"), filter.priorityIndex);
    QCOMPARE(w.registry->ReadInteger("FilterFromMode"), filter.fromMode);
    w.registry->CloseKey();
    // close() returns true only if the window accepted closing.
    QVERIFY(w.form->close());

    // An empty list: nothing happens.
    FakePop3Server idle;
    // A second window on a server with no messages, given the same filter. Calling the click
    // handler directly skips the button's enabled state; with no rows it must leave the table
    // empty.
    Window empty(idle.Port());
    empty.form->Settings = w.form->Settings;
    empty.form->ApplyFilterButtonClick();
    QCOMPARE(empty.form->Controller->Messages()->RecordCount(), 0);
}

void TestWindows::filterDialogRefusesBadPattern()
{
    FakePop3Server fake;
    Window w(fake.Port());
    bool stayedOpen = false;
    WhenShown<TFilterForm>([&](TFilterForm* form) {
        // The edit stays disabled until its criterion is ticked.
        QVERIFY(!form->FFromEdit->isEnabled());
        form->FFromCheckBox->setChecked(true);
        QVERIFY(form->FFromEdit->isEnabled());
        QVERIFY(!form->FFromCaseCheckBox->isEnabled()); // "is" is always exact
        // Mode 2 (matches) is the one that enables the ignore-case box.
        form->FFromModeComboBox->setCurrentIndex(2);
        QVERIFY(form->FFromCaseCheckBox->isEnabled());
        // An unbalanced parenthesis is not a valid regular expression.
        form->FFromEdit->setText("(unclosed");
        form->OKButton->click();
        // Read right after OK: a dialog that accepted the text would already be hidden.
        stayedOpen = form->isVisible();
        form->CancelButton->click();
    });
    w.Part("MMDefFilterItem")->trigger();
    QVERIFY(stayedOpen);
    // dialogs.asked records every message the window shows; exactly one is expected here.
    QCOMPARE(w.dialogs.asked.size(), 1);
    QVERIFY2(w.dialogs.asked.first().contains("not a valid regular expression"), qPrintable(w.dialogs.asked.first()));
    QVERIFY(!w.form->Settings.FilterUseFrom); // Cancel: nothing changed
}

// A store written before the match modes: the filter behaves exactly as "is".
void TestWindows::oldStoreFiltersAsIs()
{
    FakePop3Server fake;
    fake.Load(FiveMessages());
    Window w(fake.Port());
    // Closing first writes the settings, so the edits below are not overwritten later.
    QVERIFY(w.form->close());
    QVERIFY(w.registry->OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    // Removing every value added with the match modes leaves the store as an older one would be;
    // the old names FilterUseSubject and FilterSubject are then written.
    for (const char* name : {"FilterFromMode", "FilterSubjectMode", "FilterFromIgnoreCase", "FilterSubjectIgnoreCase",
                             "FilterFromText", "FilterSubjectText"})
        w.registry->DeleteValue(name);
    w.registry->WriteBool("FilterUseSubject", true);
    w.registry->WriteString("FilterSubject", "Offer");
    w.registry->CloseKey();
    // A new main form on the same fakes and registry reads the edited store as a next start would.
    TMainForm again({&w.dialogs, &w.sounds, &w.dialUp, w.registry.get(), w.dir.filePath("accounts.dat")});
    // A missing mode reads as 0, "is".
    QCOMPARE(again.Settings.FilterSubjectMode, 0);
    Part(&again, "ConnectButton")->trigger();
    Part(&again, "ApplyFilterButton")->trigger();
    // "is Offer" means the whole subject, case counting: only message 1 is marked, not "Re: Offer"
    // or "OFFER".
    QCOMPARE(Marks(again.Controller->Messages()), QString("10000"));
    Part(&again, "DisconnectButton")->trigger();
}

// Typed filter text outside Windows-1251 (é, ß, CJK): stored exactly, read back by
// the next start, and matched against the subjects as the list shows them, so the
// right messages, and only they, are marked.
void TestWindows::filterTextKeptExactly_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marks");
    // Only the first subject contains it; the plain "cafe au lait" after it must stay unmarked.
    QTest::newRow("contains café") << 1 << QString::fromUtf8("café") << "100000";
    QTest::newRow("matches Grüße") << 2 << QString::fromUtf8("^Grüße$") << "001000"; // never "Gr??e" matching "Gre"
    QTest::newRow("is 中文") << 0 << QString::fromUtf8("中文") << "000010";         // never "??"
}

void TestWindows::filterTextKeptExactly()
{
    QFETCH(int, mode);
    QFETCH(QString, text);
    QFETCH(QString, marks);
    // Six subjects in pairs: each one a row should find is followed by a lookalike that a lossy
    // form of the filter text would hit instead, so the second, fourth and sixth must stay
    // unmarked in every row. Some are sent raw, some as MIME encoded words.
    const QStringList subjects{"caf\\xc3\\xa9 au lait", "cafe au lait", "=?utf-8?q?Gr=C3=BC=C3=9Fe?=", "Gre",
                               "=?utf-8?b?5Lit5paH?=", "??"};
    FakePop3Server fake;
    fake.Load(MessagesWithSubjects(subjects) + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    // The filter is defined before any connection; the messages are fetched only by the second
    // form.
    WhenShown<TFilterForm>([&](TFilterForm* form) {
        form->FSubjectCheckBox->setChecked(true);
        form->FSubjectModeComboBox->setCurrentIndex(mode);
        form->FSubjectEdit->setText(text);
        form->OKButton->click();
    });
    w.Part("MMDefFilterItem")->trigger();
    // FilterSubject is a byte array holding the text as UTF-8.
    QCOMPARE(QString::fromUtf8(w.form->Settings.FilterSubject), text);
    // Closing stores the filter for the next start.
    QVERIFY(w.form->close());

    // The next start reads it back exactly, shows it in the dialog, and marks by it.
    TMainForm again({&w.dialogs, &w.sounds, &w.dialUp, w.registry.get(), w.dir.filePath("accounts.dat")});
    QCOMPARE(QString::fromUtf8(again.Settings.FilterSubject), text);
    QString shownInDialog;
    WhenShown<TFilterForm>([&](TFilterForm* form) {
        shownInDialog = form->FSubjectEdit->text();
        form->CancelButton->click();
    });
    Part(&again, "MMDefFilterItem")->trigger();
    QCOMPARE(shownInDialog, text);
    Part(&again, "ConnectButton")->trigger();
    QCOMPARE(again.Controller->Messages()->RecordCount(), 6);
    Part(&again, "ApplyFilterButton")->trigger();
    QCOMPARE(Marks(again.Controller->Messages()), marks);
    Part(&again, "DisconnectButton")->trigger();
    // The server may finish its script after the disconnect returns, so Verify is polled for up to
    // 5 seconds until nothing is left unmet.
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 5000);
}

// "(a+)+$" on a subject of forty a's and a "b" would take PCRE2 seconds. Each match has
// a budget: the rows it could not judge keep their marks and the user is told which
// pattern and how many; the others are judged as ever. Esc stops a run that takes
// more than a moment, changing nothing.
void TestWindows::backtrackingPatternIsBounded_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("to the end") << false;
    QTest::newRow("Esc") << true;
}

void TestWindows::backtrackingPatternIsBounded()
{
    QFETCH(bool, escape);
    // Odd: 1500 easy and 1500 hard subjects.
    const int count = 3000;
    FakePop3Server fake;
    fake.Load(BacktrackingMailbox(count));
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    QCOMPARE(w.form->Controller->Messages()->RecordCount(), count);
    // Set directly rather than through the dialog. FilterAction true marks the matches, as the
    // expected '1's show.
    w.form->Settings.FilterUseSubject = true;
    w.form->Settings.FilterSubjectMode = 2;
    w.form->Settings.FilterSubject = "(a+)+$";
    w.form->Settings.FilterAction = true;
    bool idleDuringRun = false;
    if (escape) {
        // Runs in the first pause between two slices of the run.
        QTimer::singleShot(0, [&] {
            idleDuringRun = w.Part<QProgressBar>("MailProgressBar")->value() > 0;
            QTest::keyClick(w.form.get(), Qt::Key_Escape);
        });
    }
    QElapsedTimer clock;
    clock.start();
    w.Part("ApplyFilterButton")->trigger();
    qInfo("%d rows judged in %lld ms", count, clock.elapsed()); // the bound, measured: not asserted
    if (escape) {
        QVERIFY(idleDuringRun); // the window's events ran while the filter was working
        // Esc leaves every mark as it was and shows no message.
        QCOMPARE(Marks(w.form->Controller->Messages()), QString(count, '0'));
        QCOMPARE(w.dialogs.asked, QStringList());
    } else {
        QString expected;
        for (int row = 0; row < count; ++row)
            expected += row % 2 ? '0' : '1'; // "aaaa" matched; the hard ones left as they were
        QCOMPARE(Marks(w.form->Controller->Messages()), expected);
        // One warning naming the subject pattern and the 1500 rows it could not judge.
        QCOMPARE(w.dialogs.asked.size(), 1);
        QVERIFY2(w.dialogs.asked.first().startsWith("The subject pattern of the filter needs too much work on 1500 "
                                                    "message(s)"),
                 qPrintable(w.dialogs.asked.first()));
    }
    // The stop key is off again once the run is over, in both cases.
    QVERIFY(!w.Part<QShortcut>("StopKey")->isEnabled());
    w.Part("DisconnectButton")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 5000);
}

void TestWindows::preferencesCancelChangesNothing()
{
    FakePop3Server fake;
    Window w(fake.Port());
    // A copy, compared field by field after Cancel.
    const TSettings before = w.form->Settings;
    // The icon's cache key changes if the images are loaded again.
    const qint64 icon = w.Part("ConnectButton")->icon().cacheKey();
    const Qt::Orientation orientation = w.Part<QSplitter>("MainSplitter")->orientation();
    int writes = 0;
    // Counts every registry write; zero means Cancel stored nothing.
    w.registry->BeforeWrite = [&](const QString&) { ++writes; };
    // One change on each page the dialog has, so any page that applied early would show.
    WhenShown<TPropForm>([](TPropForm* form) {
        form->BreakRCCheckBox->toggle();
        form->OfflineCheckBox->toggle();
        form->ShowSplashCheckBox->toggle();
        form->Layout1RadioButton->setChecked(true);
        form->GBCheckBox->toggle();
        form->B256CheckBox->toggle();
        form->ColCheckListBox->item(1)->setCheckState(Qt::Unchecked);
        form->HiCheckBox->toggle();
        form->Connect.UseCheckBox->click();
        form->Sweep.SoundEdit->setText("/tmp/x.wav");
        form->CancelButton->click();
    });
    w.Part("MMPropItem")->trigger();
    QCOMPARE(writes, 0);
    QCOMPARE(w.form->Settings.BreakRC, before.BreakRC);
    QCOMPARE(w.form->Settings.Layout, before.Layout);
    QCOMPARE(w.form->Settings.ShowFrom, before.ShowFrom);
    QCOMPARE(w.form->Settings.SweepSound, before.SweepSound);
    QCOMPARE(w.form->Settings.GrayedButtons, before.GrayedButtons);
    // Preferences item i is grid column i + 1: item 1 unticked, yet column 2 (From) still shows.
    QVERIFY(!w.Grid()->isColumnHidden(2));
    QCOMPARE(w.Part("ConnectButton")->icon().cacheKey(), icon);
    QCOMPARE(w.Part<QSplitter>("MainSplitter")->orientation(), orientation);
}

void TestWindows::preferencesOkWithoutChanges()
{
    FakePop3Server fake;
    Window w(fake.Port());
    const qint64 icon = w.Part("ConnectButton")->icon().cacheKey();
    const QList<int> sizes = w.Part<QSplitter>("MainSplitter")->sizes();
    QStringList writes;
    w.registry->BeforeWrite = [&](const QString& name) { writes << name; };
    WhenShown<TPropForm>([](TPropForm* form) {
        // The dialog opens on its first page, and has seven.
        QCOMPARE(form->PropPageControl->currentIndex(), 0);
        QCOMPARE(form->PropPageControl->count(), 7);
        form->OKButton->click();
    });
    w.Part("MMPropItem")->trigger();
    QVERIFY(writes.contains("SwitchClient") && writes.contains("Layout")); // everything saved again
    QCOMPARE(w.Part("ConnectButton")->icon().cacheKey(), icon);             // images not re-applied
    QCOMPARE(w.Part<QSplitter>("MainSplitter")->sizes(), sizes);                       // layout not changed
}

// Columns shown and hidden with the buttons, the layout switched, the folder reaching
// the session, the menu checks following.
void TestWindows::preferencesApply()
{
    FakePop3Server fake;
    Window w(fake.Port());
    // Starting from layout 1 makes the dialog's switch to layout 0 a real change.
    w.form->MainLayout->ChangeLayout(1);
    QTemporaryDir folder;
    WhenShown<TPropForm>([&](TPropForm* form) {
        QVERIFY(form->Layout1RadioButton->isChecked());
        QListWidget* list = form->ColCheckListBox;
        // Both buttons stay disabled until an item has been clicked.
        QVERIFY(!form->ShowButton->isEnabled() && !form->HideButton->isEnabled());
        list->setCurrentRow(4); // "Received", hidden by default
        // Called directly, as an item click would; it sets the buttons from the current item's
        // check.
        form->ColCheckListBoxClickCheck();
        QVERIFY(form->ShowButton->isEnabled() && !form->HideButton->isEnabled());
        form->ShowButton->click();
        QVERIFY(!form->ShowButton->isEnabled() && form->HideButton->isEnabled());
        for (int row : {1, 3}) { // "From" and "Size" hidden
            list->setCurrentRow(row);
            form->ColCheckListBoxClickCheck();
            form->HideButton->click();
        }
        form->Layout0RadioButton->setChecked(true);
        form->BreakRCCheckBox->setChecked(false);
        // The box counts minutes and the setting seconds: 4 is 240, and 10 below becomes 600.
        QCOMPARE(form->KeepAliveEdit->value(), 4); // 240 seconds by default
        form->KeepAliveEdit->setValue(10);
        // The view's model is taken to be a QFileSystemModel, so index() can find the temporary
        // folder.
        const auto* model = static_cast<QFileSystemModel*>(form->AttachDriveView->model());
        form->AttachDriveView->setCurrentIndex(model->index(folder.path()));
        form->OKButton->click();
    });
    w.Part("MMPropItem")->trigger();
    // Items 1 and 3 hidden are columns 2 and 4; item 4 shown is column 5.
    QVERIFY(w.Grid()->isColumnHidden(2) && w.Grid()->isColumnHidden(4));
    QVERIFY(!w.Grid()->isColumnHidden(5));
    QVERIFY(!w.form->Settings.ShowFrom && !w.form->Settings.ShowSize && w.form->Settings.ShowDate);
    QCOMPARE(w.form->Settings.Layout, 0);
    QCOMPARE(w.Part<QSplitter>("MainSplitter")->orientation(), Qt::Horizontal);
    // The menu item's check follows the setting.
    QVERIFY(!w.form->Settings.BreakRC && !w.Part("MMBreakRCItem")->isChecked());
    QCOMPARE(w.form->Settings.KeepAlive, 600);
    // The folder reaches the session as 8-bit file-name bytes from QFile::encodeName.
    QCOMPARE(w.form->Controller->Session()->AttachFilePath, QFile::encodeName(folder.path()));
    QVERIFY(w.registry->OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    QVERIFY(!w.registry->ReadBool("ShowFrom"));
    QCOMPARE(w.registry->ReadString("AttachFolder"), QFile::encodeName(folder.path()));
}

void TestWindows::preferencesSoundTests()
{
    FakePop3Server fake;
    Window w(fake.Port());
    WhenShown<TPropForm>([&](TPropForm* form) {
        TPropForm::SoundGroup& g = form->Connect;
        // With the connect sound off, its test button and sound box are disabled.
        QVERIFY(!g.TestButton->isEnabled() && !g.SndComboBox->isEnabled()); // connect sound off by default
        g.UseCheckBox->click();
        QVERIFY(g.TestButton->isEnabled() && g.SoundEdit->isEnabled());
        g.PredefRadioButton->setChecked(true);
        // Each Test press adds one entry to sounds.played, in order: this predefined sound, then
        // the default with no item chosen, then the custom file.
        g.SndComboBox->setCurrentIndex(3); // Stop
        g.TestButton->click();
        g.SndComboBox->setEditText("something typed"); // no item chosen: the default beep
        g.SndComboBox->setCurrentIndex(-1);
        g.TestButton->click();
        g.CustomRadioButton->setChecked(true);
        // The fake file dialog hands back this name when Open is clicked.
        w.dialogs.openName = "/snd/ding.wav";
        g.OpenButton->click();
        QCOMPARE(g.SoundEdit->text(), QString("/snd/ding.wav"));
        g.TestButton->click();
        form->OKButton->click();
    });
    w.Part("MMPropItem")->trigger();
    QCOMPARE(w.sounds.played, (QStringList{"16", "0", "/snd/ding.wav"}));
    // Choosing the custom file clears ConnectPredefined.
    QVERIFY(w.form->Settings.UseConnectSound && !w.form->Settings.ConnectPredefined);
    QCOMPARE(w.form->Settings.ConnectSound, QByteArray("/snd/ding.wav"));
}

void TestWindows::aboutTellsThisMachine()
{
    QFile meminfo("/proc/meminfo");
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    // simplified() collapses the runs of spaces, so split(' ') puts the number at index 1;
    // value(1) gives an empty array if it is missing.
    const QByteArray total = meminfo.readLine().simplified(); // "MemTotal: N kB"
    QVERIFY(total.startsWith("MemTotal:"));
    const QByteArray kilobytes = total.split(' ').value(1);
    FakePop3Server fake;
    Window w(fake.Port());
    WhenShown<TAboutForm>([&](TAboutForm* form) {
        QVERIFY(form->AboutLabel->text().startsWith("Quarrow Version 2.0\n"));
        // Compared with MemoryLine on the same figure, so the dialog uses the formatting
        // memoryLine checks.
        QCOMPARE(form->MemInfoLabel->text(), machine::MemoryLine(kilobytes.toULongLong()));
        QVERIFY(form->MemInfoLabel->text().endsWith(" GB") || form->MemInfoLabel->text().endsWith(" MB"));
        QVERIFY(form->ProcInfoLabel->text().startsWith("CPU: ") && form->ProcInfoLabel->text().size() > 5);
        // Zero-initialised; the release string of this kernel must appear in the OS line.
        utsname uts{};
        QCOMPARE(::uname(&uts), 0);
        QVERIFY(form->OSInfoLabel->text().startsWith("OS: "));
        QVERIFY(form->OSInfoLabel->text().contains(QString::fromLatin1(uts.release)));
        form->AboutOKButton->click();
    });
    w.Part("MMAboutItem")->trigger();
    // Above 4 GB the figure must not wrap.
    QVERIFY(machine::PhysicalMemoryKilobytes() == kilobytes.toULongLong());
}

// The memory line in the units a user reads: gigabytes with one decimal, megabytes
// below one gigabyte.
void TestWindows::memoryLine_data()
{
    QTest::addColumn<quint64>("kilobytes");
    QTest::addColumn<QString>("line");
    // Gigabytes are kilobytes over 1,048,576, with one decimal: 24,731,344 / 1,048,576 is 23.59,
    // shown 23.6.
    QTest::newRow("24 GB machine") << quint64(24731344) << "Memory: 23.6 GB";
    QTest::newRow("exactly 16 GB") << quint64(16) * 1024 * 1024 << "Memory: 16.0 GB";
    // 6 × 1024³ KB is 6,442,450,944, above the 32-bit range, hence quint64; it is 6144 GB.
    QTest::newRow("above 4 GB, no wrap") << quint64(6) * 1024 * 1024 * 1024 << "Memory: 6144.0 GB";
    // 1,048,575 KB is 1023.999 MB, shown as 1023: megabytes are cut, not rounded.
    QTest::newRow("just under 1 GB") << quint64(1024 * 1024 - 1) << "Memory: 1023 MB";
    QTest::newRow("64 MB") << quint64(65536) << "Memory: 64 MB";
    // Zero kilobytes gives "unknown" rather than "0 MB".
    QTest::newRow("unknown") << quint64(0) << "Memory: unknown";
}

void TestWindows::memoryLine()
{
    QFETCH(quint64, kilobytes);
    QFETCH(QString, line);
    QCOMPARE(machine::MemoryLine(kilobytes), line);
}

// QTEST_MAIN builds main(); the moc include is needed because the QObject class is declared in
// this .cpp.
QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
