// The tray checker's windows: the list window (its rows, sorting, code pages and
// keys) and the settings window (its fields, keys, stored numbers and autostart).
#include "checker/checkerform.h"
#include "checker/messagesform.h"
#include "data/widgets/messagegrid.h"
#include "platform/autostart.h"
#include "tests/checker/checkerfixture.h"
#include "tests/support/fakepop3server.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

class TestCheckerWindows : public QObject {
    Q_OBJECT
private slots:
    void newRowComesIntoView();
    void listWindow();
    void listClosesWithEscape();
    void sortsByTheSweep();
    void settings_data();
    void settings();
    void settingsWindowCancelAndFirstRun();
    void settingsWindowKeys_data();
    void settingsWindowKeys();
    void storedNumbersHeldInRange();
    void autostartOnlyWhenChosen();
};

// A new message below the visible part of a long list is brought into view.
void TestCheckerWindows::newRowComesIntoView()
{
    FakePop3Server fake;
    const QString end = "C: QUIT\nS: +OK\nX\n";
    QString first = Login(60), second = Login(61);
    for (int n = 1; n <= 61; ++n) {
        if (n <= 60)
            first += Summary(n, QString("old %1").arg(n));
        second += Summary(n, QString("%1 %2").arg(n <= 60 ? "old" : "new").arg(n));
    }
    fake.Load(first + end + second + end);
    Checker c(fake.Port());
    QVERIFY(c.Check());
    QTRY_VERIFY(!c.form->CheckInProgress());
    TMessageGrid* grid = c.form->MessagesForm->MailMemoryGrid;
    QVERIFY(QTest::qWaitForWindowExposed(c.form->MessagesForm));
    auto shown = [&](int row) {
        return grid->viewport()->rect().contains(grid->visualRect(grid->model()->index(row, 2)));
    };
    QVERIFY(shown(0));
    QVERIFY(c.Check());
    QTRY_COMPARE_WITH_TIMEOUT(fake.Verify(), QString(), 2000);
    QCOMPARE(c.Table()->RecordCount(), 61);
    QCOMPARE(c.notified.last(), QString("1 new"));
    int fresh = 0;
    while (c.Table()->IntegerAt(fresh, c.Table()->FieldNo("MM_Number")) != 61)
        ++fresh;
    QVERIFY2(fresh > 30, qPrintable(QString("the new row is row %1").arg(fresh))); // below the first screen
    QVERIFY(shown(fresh));
}

// Sorting by title with the stored code, the code-page switch, Clear list.
void TestCheckerWindows::listWindow()
{
    FakePop3Server fake;
    fake.Load(Login(3) + Summary(1, "b") + "C: TOP 2 0\nS: +OK\nR: Subject: \\xf0\\xd2\\xc9\\r\\n\nS: \nS: .\nC: LIST 2\nS: +OK 2 10\n"
              + Summary(3, "a") + "C: QUIT\nS: +OK\nX\n");
    Checker c(fake.Port());
    QVERIFY(c.Check());
    TMessagesForm* list = c.form->MessagesForm;
    QVERIFY(list->MailMemoryGrid->isColumnHidden(4) && !list->MailMemoryGrid->isColumnHidden(3));
    list->MailMemoryGridTitleBtnClick(2);
    QCOMPARE(c.form->CheckerSettings.Sorting, 4);
    QCOMPARE(list->MailModel->index(0, 2).data().toString(), QString(" a"));
    list->MailMemoryGridTitleBtnClick(2);
    QCOMPARE(c.form->CheckerSettings.Sorting, 5);
    QCOMPARE(list->MailMemoryGrid->horizontalHeader()->sortIndicatorSection(), 2);
    list->MailMemoryGridTitleBtnClick(0);
    QCOMPARE(c.form->CheckerSettings.Sorting, 0);
    // KOI8-R on row 2, twice: converted once.
    list->MailMemoryGrid->selectRow(1);
    list->CPKOIItem->trigger();
    list->CPKOIItem->trigger();
    TMemTable* table = c.Table();
    QCOMPARE(table->DisplayTextAt(1, table->FieldNo("MM_Subj")), QString::fromUtf8(" При"));
    list->GridPopupMenuPopup();
    QVERIFY(list->CPKOIItem->isChecked());
    list->ClearListItemClick();
    QCOMPARE(table->RecordCount(), 0);
    QCOMPARE(c.Caption(), TMessagesForm::EmptyCaption);
    QVERIFY(!list->ClearListItem->isEnabled() && !list->CodepageItem->isEnabled());
    // The sort code and the geometry are saved at the end.
    list->resize(420, 300);
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    c.registry->WriteInteger("GridSize5", 77);
    c.registry->CloseKey();
    c.form->close();
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    QCOMPARE(c.registry->ReadInteger("Sorting"), 0);
    QCOMPARE(c.registry->ReadInteger("WinW"), 420);
    QCOMPARE(c.registry->ReadInteger("GridSize5"), 77); // hidden: its stored width stays
    QCOMPARE(c.registry->ReadInteger("GridSize2"), list->MailMemoryGrid->columnWidth(1));
}

// Escape closes the list window (it is only hidden), as it closes the sweeper's windows.
void TestCheckerWindows::listClosesWithEscape()
{
    FakePop3Server fake;
    Checker c(fake.Port());
    c.form->ListItem->trigger();
    TMessagesForm* list = c.form->MessagesForm;
    QVERIFY(list->isVisible());
    list->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list));
    list->MailMemoryGrid->setFocus();
    QTest::keyClick(list->MailMemoryGrid, Qt::Key_Escape);
    QVERIFY(!list->isVisible());
    QCOMPARE(c.form->ListItem->text(), QString("Show &list"));
    QCOMPARE(fake.Connections(), 0);
}

// The "For the sweep" title sorts as the others do: the messages the rules would keep
// first, then those they would sweep, and the other way round; the code is stored.
void TestCheckerWindows::sortsByTheSweep()
{
    FakePop3Server fake;
    auto summary = [](int n, const char* from) {
        return QString("C: TOP %1 0\nS: +OK\nS: From: %2\nS: Subject: s%1\nS: \nS: .\nC: LIST %1\nS: +OK %1 100\n")
            .arg(n)
            .arg(from);
    };
    fake.Load(Login(3) + summary(1, "spam@block.example") + summary(2, "ann@work.example")
              + summary(3, "more@block.example") + "C: QUIT\nS: +OK\nX\n");
    Checker c(fake.Port());
    QFile blocklist(c.dir.filePath("blocklist.txt"));
    QVERIFY(blocklist.open(QIODevice::WriteOnly));
    blocklist.write("@block.example\n");
    blocklist.close();
    QVERIFY(c.Check());
    TMessagesForm* list = c.form->MessagesForm;
    const QAbstractItemModel* model = list->MailModel;
    auto column = [&](int index) {
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->data(model->index(row, index)).toString().trimmed();
        return texts;
    };
    QCOMPARE(model->headerData(6, Qt::Horizontal).toString(), QString("For the sweep"));
    QCOMPARE(column(2), (QStringList{"s1", "s2", "s3"}));
    list->MailMemoryGridTitleBtnClick(6);
    QCOMPARE(c.form->CheckerSettings.Sorting, 12);
    QCOMPARE(column(2).first(), QString("s2"));
    QCOMPARE(column(6).first(), QString());
    QVERIFY(!column(6).last().isEmpty());
    QCOMPARE(list->MailMemoryGrid->horizontalHeader()->sortIndicatorSection(), 6);
    list->MailMemoryGridTitleBtnClick(6);
    QCOMPARE(c.form->CheckerSettings.Sorting, 13);
    QCOMPARE(column(2).last(), QString("s2"));
    QVERIFY(!column(6).first().isEmpty());
    // The next start keeps the order.
    c.form->close();
    c.Start();
    QCOMPARE(c.form->CheckerSettings.Sorting, 13);
    QCOMPARE(c.form->MessagesForm->MailMemoryGrid->horizontalHeader()->sortIndicatorSection(), 6);
}

void TestCheckerWindows::settings_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("timer");
    QTest::newRow("1 h 30 min") << 1 << 30 << 5400000;
    QTest::newRow("96 h 59 min") << 96 << 59 << 349140000;
    QTest::newRow("0") << 0 << 0 << 0;
}

void TestCheckerWindows::settings()
{
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, timer);
    FakePop3Server fake;
    Checker c(fake.Port());
    c.form->PropertiesItem->trigger();
    c.form->HoursEdit->setValue(hours);
    c.form->MinEdit->setValue(minutes);
    c.form->OKButton->click();
    QVERIFY(!c.form->isVisible());
    QCOMPARE(c.form->CheckerSettings.Timer, timer);
    QCOMPARE(c.form->CheckTimer->isActive(), timer > 0);
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    QCOMPARE(c.registry->ReadInteger("Timer"), timer);
    c.registry->CloseKey();
    c.Start();
    QCOMPARE(c.form->HoursEdit->value(), hours);
    QCOMPARE(c.form->MinEdit->value(), minutes);
}

// Cancel restores the controls and saves nothing; the first run creates the key
// without account values; a key without Port ends its group there.
void TestCheckerWindows::settingsWindowCancelAndFirstRun()
{
    Checker c(0); // nothing published yet
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    QCOMPARE(c.registry->ReadInteger("Timer"), 3600000);
    QVERIFY(!c.registry->ValueExists("User") && !c.registry->ValueExists("Port"));
    c.registry->WriteBool("ShowList", true);
    c.registry->WriteInteger("Timer", 60000);
    c.registry->WriteBool("Sound", true);
    c.registry->CloseKey();
    c.Start();
    // No Port: Timer and ShowList fall back, Sound is its own group.
    QCOMPARE(c.form->CheckerSettings.Timer, 3600000);
    QVERIFY(!c.form->CheckerSettings.ShowList);
    QVERIFY(c.form->CheckerSettings.Sound);
    QVERIFY(c.form->SoundEdit->isEnabled());
    c.form->ShowMLCheckBox->setChecked(true);
    c.form->SoundCheckBox->click();
    QVERIFY(!c.form->SoundEdit->isEnabled());
    int writes = 0;
    c.registry->BeforeWrite = [&](const QString&) { ++writes; };
    c.form->CancelButton->click();
    QCOMPARE(writes, 0);
    QVERIFY(!c.form->ShowMLCheckBox->isChecked());
    QVERIFY(c.form->SoundCheckBox->isChecked() && c.form->SoundEdit->isEnabled());
    c.form->SoundOpenButton->click();
    QCOMPARE(c.form->SoundEdit->text(), QString("/snd/new.wav"));
    c.form->SndTestButton->click();
    QCOMPARE(c.sounds.played, QStringList{"/snd/new.wav"});
    c.registry->BeforeWrite = nullptr;
    // No account: no check at all.
    QVERIFY(c.Check());
    QVERIFY(!c.form->CheckInProgress());
}

void TestCheckerWindows::settingsWindowKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("focus"); // the field or button with the focus
    QTest::addColumn<bool>("kept");     // the changed interval is applied
    QTest::newRow("Return in a field: OK") << int(Qt::Key_Return) << "MinEdit" << true;
    QTest::newRow("Enter in a field: OK") << int(Qt::Key_Enter) << "MinEdit" << true;
    QTest::newRow("Return on Cancel: Cancel") << int(Qt::Key_Return) << "Cancel" << false;
    QTest::newRow("Escape: Cancel") << int(Qt::Key_Escape) << "MinEdit" << false;
}

// The settings window answers Return and Escape as a dialog does.
void TestCheckerWindows::settingsWindowKeys()
{
    QFETCH(int, key);
    QFETCH(QString, focus);
    QFETCH(bool, kept);
    Checker c(0);
    c.form->PropertiesItem->trigger();
    QVERIFY(QTest::qWaitForWindowActive(c.form.get()));
    const int before = c.form->CheckerSettings.Timer;
    c.form->MinEdit->setValue(25);
    QWidget* target = focus == "Cancel" ? static_cast<QWidget*>(c.form->CancelButton) : c.form->MinEdit;
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));
    QTRY_VERIFY(!c.form->isVisible());
    QCOMPARE(c.form->CheckerSettings.Timer, kept ? before + 25 * 60000 : before);
    QCOMPARE(c.form->MinEdit->value(), kept ? 25 : (before % 3600000) / 60000);
}

// The published account and the checker's own numbers, edited by hand into values
// that would overflow: read within their ranges, and the times are what they say.
void TestCheckerWindows::storedNumbersHeldInRange()
{
    Checker c(110);
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    c.registry->WriteInteger("Port", 70000);
    c.registry->WriteInteger("TOut", 35792); // minutes: 2^31 ms and more
    c.registry->WriteInteger("Timer", -60000);
    c.registry->CloseKey();
    c.Start();
    QCOMPARE(c.form->CheckerSettings.Port, 65535);
    QCOMPARE(c.form->CheckerSettings.TOut, kMaxTimeOutMinutes);
    QCOMPARE(c.form->CheckerSettings.Timer, 0);
    QVERIFY(!c.form->CheckTimer->isActive());
    QVERIFY(c.registry->OpenKey(QLatin1String(kCheckerKey), false));
    c.registry->WriteInteger("Timer", 2147483647);
    c.registry->CloseKey();
    c.Start();
    QCOMPARE(c.form->CheckerSettings.Timer, kMaxCheckInterval);
    QCOMPARE(c.form->HoursEdit->value(), 96);
    QCOMPARE(c.form->MinEdit->value(), 59);
}

// The checker starts with the desktop session only when the user asks for it.
void TestCheckerWindows::autostartOnlyWhenChosen()
{
    const QString entry = autostart::EntryPath("quarrow-tidewatch.desktop");
    QFile::remove(entry);
    FakePop3Server fake;
    Checker c(fake.Port());
    QVERIFY(!c.form->AutostartCheckBox->isChecked());
    c.form->AutostartCheckBox->setChecked(true);
    c.form->OKButton->click();
    QVERIFY(autostart::Enabled("quarrow-tidewatch.desktop"));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("Exec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\""));
    file.close();
    c.Start();
    QVERIFY(c.form->AutostartCheckBox->isChecked());
    c.form->AutostartCheckBox->setChecked(false);
    c.form->OKButton->click();
    QVERIFY(!QFile::exists(entry));
}

QTEST_MAIN(TestCheckerWindows)
#include "tst_checkerwindows.moc"
