// The main window as users meet it: the list's room, what is highlighted is what the
// commands act on, the keys, and what a screen reader is told.
#include "sweeper/authform.h"
#include "sweeper/propform.h"
#include "sweeper/statepanel.h"
#include "tests/support/modal.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mainwindow.h"
#include "tests/support/mnemonics.h"

#include <QAccessible>
#include <QMenuBar>
#include <QComboBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolBar>

class TestUsability : public QObject {
    Q_OBJECT
private slots:
    void listRoomAtFirstStart();
    void restartShowsWhatWasLeft_data();
    void restartShowsWhatWasLeft();
    void highlightIsWhatCommandsActOn_data();
    void highlightIsWhatCommandsActOn();
    void deleteAndInsertKeys();
    void accessibleNamesAndTabOrder();
    void menusHaveAnAltKeyEach();
    void columnsAsPreferencesSay_data();
    void columnsAsPreferencesSay();
    void textColumnTakesSpareWidth_data();
    void textColumnTakesSpareWidth();
    void columnWidthsUserSetAreKept();
    void statePanelNamesFailedAccounts();
};

namespace {

constexpr int kSubject = 3;
constexpr int kFrom = 2;

// What Preferences > Messages list ticks, Number to Why (the Account column shows
// only while the list holds several accounts); the dialog is left with Cancel.
QList<bool> TickedInPreferences(Window& w)
{
    QList<bool> ticked;
    WhenShown<TPropForm>([&](TPropForm* form) {
        for (int item = 0; item < 8; ++item)
            ticked << (form->ColCheckListBox->item(item)->checkState() == Qt::Checked);
        form->CancelButton->click();
    });
    w.Part("MMPropItem")->trigger();
    return ticked;
}

QList<bool> ShownInList(Window& w)
{
    QList<bool> shown;
    for (int column = 1; column <= 8; ++column)
        shown << !w.Grid()->isColumnHidden(column);
    return shown;
}

// Preferences > Messages list with the given items' ticks turned over, and OK.
void ToggleInPreferences(Window& w, const QList<int>& items)
{
    WhenShown<TPropForm>([&](TPropForm* form) {
        for (int item : items) {
            QListWidgetItem* box = form->ColCheckListBox->item(item);
            box->setCheckState(box->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
        form->OKButton->click();
    });
    w.Part("MMPropItem")->trigger();
}

// Drags the right border of a column's title by the given pixels, as the mouse does.
void DragColumnBorder(QTableView* grid, int column, int by)
{
    QHeaderView* header = grid->horizontalHeader();
    const int edge = header->sectionViewportPosition(column) + header->sectionSize(column) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(header->viewport(), QPoint(edge + by / 2, y));
    QTest::mouseMove(header->viewport(), QPoint(edge + by, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(edge + by, y));
    QTest::qWait(20);
}

// The visible columns' widths together.
int ColumnsWidth(QTableView* grid)
{
    int width = 0;
    for (int column = 0; column < grid->model()->columnCount(); ++column)
        width += grid->isColumnHidden(column) ? 0 : grid->columnWidth(column);
    return width;
}

int Stored(Window& w, const char* name)
{
    if (!w.registry->OpenKey(QLatin1String(kMainKey), false))
        return -1;
    const int value = w.registry->ValueExists(QLatin1String(name)) ? w.registry->ReadInteger(QLatin1String(name)) : -1;
    w.registry->CloseKey();
    return value;
}

} // namespace

// The first start shows every column whole, and the list takes the extra width.
void TestUsability::listRoomAtFirstStart()
{
    FakePop3Server fake;
    Window w(fake.Port());
    QTest::qWait(50);
    QTableView* grid = w.Grid();
    int columns = 0;
    for (int c = 0; c < 7; ++c)
        columns += grid->isColumnHidden(c) ? 0 : grid->columnWidth(c);
    QVERIFY2(grid->viewport()->width() >= columns,
             qPrintable(QString("list %1, columns %2").arg(grid->viewport()->width()).arg(columns)));
    QVERIFY(grid->width() >= 420);
    const int pane = w.Part<THeaderPane>("HeaderDBMemo")->width();
    w.form->resize(1280, 760);
    QTest::qWait(50);
    QCOMPARE(w.Part<THeaderPane>("HeaderDBMemo")->width(), pane); // the extra width went to the list
    QVERIFY(grid->width() > 700);
}

void TestUsability::restartShowsWhatWasLeft_data()
{
    QTest::addColumn<int>("layout"); // 0 list beside the header pane, 1 above it
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<int>("list"); // the list's width or height as the user left it
    QTest::newRow("small window, list above") << 1 << QSize(700, 400) << QPoint(40, 30) << 150;
    QTest::newRow("large window, list above") << 1 << QSize(1000, 600) << QPoint(90, 20) << 320;
    QTest::newRow("list beside") << 0 << QSize(700, 400) << QPoint(60, 70) << 380;
    QTest::newRow("large window, list beside") << 0 << QSize(1000, 600) << QPoint(10, 50) << 700;
}

// The size, place and split the user left come back exactly, start after start.
void TestUsability::restartShowsWhatWasLeft()
{
    QFETCH(int, layout);
    QFETCH(QSize, size);
    QFETCH(QPoint, place);
    QFETCH(int, list);
    FakePop3Server fake;
    Window w(fake.Port());
    w.form->MainLayout->ChangeLayout(layout);
    w.form->resize(size);
    w.form->move(place);
    QTest::qWait(50);
    auto* splitter = w.Part<QSplitter>("MainSplitter");
    const int total = layout == 1 ? splitter->height() : splitter->width();
    splitter->setSizes({list, total - splitter->handleWidth() - list});
    auto extent = [&] { return layout == 1 ? w.Grid()->height() : w.Grid()->width(); };
    QCOMPARE(extent(), list);
    for (int start = 1; start <= 3; ++start) {
        w.Restart();
        QTest::qWait(50);
        QCOMPARE(w.Part<QSplitter>("MainSplitter")->orientation(), layout == 1 ? Qt::Vertical : Qt::Horizontal);
        QCOMPARE(w.form->size(), size);
        QVERIFY2(extent() == list, qPrintable(QString("start %1: list %2, not %3").arg(start).arg(extent()).arg(list)));
        QCOMPARE(w.form->pos(), place);
    }
}

void TestUsability::highlightIsWhatCommandsActOn_data()
{
    QTest::addColumn<int>("gesture"); // 0 Ctrl+click deselecting, 1 Ctrl+Home, 2 Shift+click then click
    QTest::addColumn<int>("marked");  // the row Delete must mark
    QTest::newRow("Ctrl+click deselects one of two") << 0 << 2;
    QTest::newRow("Ctrl+Home") << 1 << 0;
    QTest::newRow("Shift+click, then a plain click") << 2 << 1;
}

// After each gesture the one highlighted row is the current row, and Delete marks it.
void TestUsability::highlightIsWhatCommandsActOn()
{
    QFETCH(int, gesture);
    QFETCH(int, marked);
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    QTableView* grid = w.Grid();
    grid->setFocus();
    auto at = [&](int row) { return grid->visualRect(w.Grid()->Model()->index(row, 2)).center(); };
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at(1));
    if (gesture == 0) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, at(2));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, at(1)); // deselects row 1
    } else if (gesture == 1) {
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    } else {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, at(2));
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at(1));
    }
    const QModelIndexList selected = grid->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), marked);
    QCOMPARE(grid->selectionModel()->currentIndex().row(), marked);
    QCOMPARE(w.form->Controller->Messages()->RecNo(), marked + 1);
    w.Part("DeleteButton")->trigger();
    const int deleted = w.form->Controller->Messages()->FieldNo("Deleted");
    for (int row = 0; row < 3; ++row)
        QCOMPARE(w.form->Controller->Messages()->BooleanAt(row, deleted), row == marked);
    w.Part("DisconnectButton")->trigger();
}

void TestUsability::deleteAndInsertKeys()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    QTableView* grid = w.Grid();
    grid->setFocus();
    w.SelectRows({1});
    const int deleted = w.form->Controller->Messages()->FieldNo("Deleted");
    QTest::keyClick(grid, Qt::Key_Delete);
    QVERIFY(w.form->Controller->Messages()->BooleanAt(1, deleted));
    QTest::keyClick(grid, Qt::Key_Insert);
    QVERIFY(!w.form->Controller->Messages()->BooleanAt(1, deleted));
    w.Part("DisconnectButton")->trigger();
}

void TestUsability::accessibleNamesAndTabOrder()
{
    FakePop3Server fake;
    fake.Load(ThreeMessages({"a", "b", "c"}) + "C: QUIT\nS: +OK\nX\n");
    Window w(fake.Port());
    w.Part("ConnectButton")->trigger();
    w.SelectRows({1});
    w.Part("DeleteButton")->trigger();
    auto name = [](QObject* o) { return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name); };
    QCOMPARE(name(w.Grid()), QString("Messages"));
    QCOMPARE(name(w.Part<THeaderPane>("HeaderDBMemo")), QString("Message header"));
    QCOMPARE(w.Part<QComboBox>("AccViewCombo")->accessibleName(), QString("Account")); // the reader adds the value
    QCOMPARE(name(w.Part<QLabel>("MailConImage")), QString("Connected"));
    QCOMPARE(w.Part<QToolBar>("MainToolBar")->windowTitle(), QString("Tool bar"));
    // The status panels: a screen reader hears their values, and what they are.
    auto description = [](QObject* o) {
        return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Description);
    };
    QCOMPARE(name(w.Part<QLabel>("StatusPanel0")), QString("Connected"));
    QCOMPARE(description(w.Part<QLabel>("StatusPanel0")), QString("Connection state"));
    QCOMPARE(name(w.Part<QLabel>("StatusPanel1")), QString("Total:3"));
    QCOMPARE(description(w.Part<QLabel>("StatusPanel1")), QString("Message count"));
    w.Part<QLabel>("StatusPanel3")->setText("Delete selected messages");
    QCOMPARE(name(w.Part<QLabel>("StatusPanel3")), QString("Delete selected messages"));
    QCOMPARE(description(w.Part<QLabel>("StatusPanel3")), QString("Hint"));
    // The mark cells say what they show.
    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(w.Grid());
    QAccessibleTableInterface* table = grid->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->cellAt(1, 0)->text(QAccessible::Name), QString("marked for deletion"));
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QString("not marked"));
    // Tab: account box, list, header pane; never trapped in the list.
    QVERIFY(!w.Grid()->tabKeyNavigation());
    w.form->activateWindow();
    w.Part<QComboBox>("AccViewCombo")->setFocus();
    QTest::keyClick(w.Part<QComboBox>("AccViewCombo"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.Grid());
    QTest::keyClick(w.Grid(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.Part<THeaderPane>("HeaderDBMemo"));
    QCOMPARE(w.form->Controller->Messages()->RecNo(), 2); // Tab did not move the current message
    w.Part("DisconnectButton")->trigger();
    // The authentication dialog's words.
    TAuthForm auth;
    bool found = false;
    for (QLabel* label : auth.findChildren<QLabel*>())
        found |= label->text().startsWith("Authorization failed.");
    QVERIFY(found);
}

// Each menu of the menu bar, its submenus and the list's popup: every item has an Alt
// key of its own within its menu.
void TestUsability::menusHaveAnAltKeyEach()
{
    FakePop3Server fake;
    Window w(fake.Port());
    QStringList faults;
    QStringList titles;
    QList<QMenu*> menus;
    for (QAction* top : w.form->menuBar()->actions()) {
        titles << top->text();
        if (top->menu())
            menus << top->menu();
    }
    faults << MnemonicFaults(titles);
    menus << w.form->findChildren<QMenu*>();
    for (QMenu* menu : menus) {
        for (const QString& fault : MnemonicFaults(MnemonicTexts(menu)))
            faults << menu->title() + QStringLiteral(" > ") + fault;
    }
    faults.removeDuplicates();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
}

void TestUsability::columnsAsPreferencesSay_data()
{
    QTest::addColumn<QList<int>>("toggled"); // the Preferences items turned over before the restarts
    QTest::addColumn<int>("restarts");
    QTest::newRow("first start") << QList<int>{} << 0;
    QTest::newRow("a second start") << QList<int>{} << 1;
    QTest::newRow("Why ticked, after a restart") << QList<int>{7} << 1;
    QTest::newRow("Received ticked, Spam unticked, two restarts") << QList<int>{4, 6} << 2;
    QTest::newRow("Number and Size unticked, after a restart") << QList<int>{0, 3} << 1;
}

// The list shows exactly the columns Preferences ticks: on a first start, after the
// user's change and after every restart.
void TestUsability::columnsAsPreferencesSay()
{
    QFETCH(QList<int>, toggled);
    QFETCH(int, restarts);
    FakePop3Server fake;
    Window w(fake.Port());
    QList<bool> expected = TickedInPreferences(w);
    QCOMPARE(ShownInList(w), expected);
    // A first start: Received and Priority are unticked, and hidden.
    QVERIFY(!expected[4] && !expected[5]);
    if (!toggled.isEmpty()) {
        ToggleInPreferences(w, toggled);
        for (int item : toggled)
            expected[item] = !expected[item];
        QCOMPARE(TickedInPreferences(w), expected);
        QCOMPARE(ShownInList(w), expected);
    }
    for (int start = 1; start <= restarts; ++start) {
        w.Restart();
        QCOMPARE(TickedInPreferences(w), expected);
        QCOMPARE(ShownInList(w), expected);
    }
}

void TestUsability::textColumnTakesSpareWidth_data()
{
    QTest::addColumn<bool>("subjectShown");
    QTest::newRow("the subject fills") << true;
    QTest::newRow("without the subject, the sender fills") << false;
}

// A wide (maximised) window: the subject, or without it the sender, takes the list's
// spare width; the other columns keep theirs, and the width stored is the one set.
void TestUsability::textColumnTakesSpareWidth()
{
    QFETCH(bool, subjectShown);
    FakePop3Server fake;
    Window w(fake.Port());
    if (!subjectShown)
        ToggleInPreferences(w, {2});
    const int fill = subjectShown ? kSubject : kFrom;
    QTableView* grid = w.Grid();
    const int set = 130; // as designed, for the subject and the sender
    w.form->resize(1280, 760);
    QTest::qWait(50);
    QVERIFY(grid->viewport()->width() > 700);
    QCOMPARE(ColumnsWidth(grid), grid->viewport()->width()); // no empty area
    QVERIFY(grid->columnWidth(fill) > set + 300);
    if (subjectShown)
        QCOMPARE(grid->columnWidth(kFrom), 130);
    QCOMPARE(grid->columnWidth(4), 60); // Size
    // Back to a small window: the column falls back to its own width, never below it.
    w.form->resize(700, 400);
    QTest::qWait(50);
    const int others = ColumnsWidth(grid) - grid->columnWidth(fill);
    QCOMPARE(grid->columnWidth(fill), std::max(set, grid->viewport()->width() - others));
    w.form->resize(1280, 760);
    QTest::qWait(50);
    w.Restart();
    QCOMPARE(Stored(w, subjectShown ? "GridSize3" : "GridSize2"), set); // not the filled width
}

// Widths the user drags are kept beside the filling column, and come back after a
// restart; so do those of the later columns (Why).
void TestUsability::columnWidthsUserSetAreKept()
{
    FakePop3Server fake;
    Window w(fake.Port());
    ToggleInPreferences(w, {7}); // Why shown
    w.form->resize(1280, 760);
    QTest::qWait(50);
    QTableView* grid = w.Grid();
    DragColumnBorder(grid, kFrom, 70);
    QCOMPARE(grid->columnWidth(kFrom), 200);
    DragColumnBorder(grid, 4, 25);
    QCOMPARE(grid->columnWidth(4), 85);
    DragColumnBorder(grid, 8, 40);
    QCOMPARE(grid->columnWidth(8), 200);
    QCOMPARE(ColumnsWidth(grid), grid->viewport()->width()); // the subject gave way
    // A double click on the sender's border fits it to its texts (here its title alone).
    QHeaderView* header = grid->horizontalHeader();
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {},
                       QPoint(header->sectionViewportPosition(kFrom) + header->sectionSize(kFrom) - 1, header->height() / 2));
    QTest::qWait(20);
    const int fitted = grid->columnWidth(kFrom);
    QVERIFY2(fitted < 200, qPrintable(QString::number(fitted)));
    QCOMPARE(ColumnsWidth(grid), grid->viewport()->width());
    for (int start = 1; start <= 2; ++start) {
        w.Restart();
        w.form->resize(1280, 760);
        QTest::qWait(50);
        grid = w.Grid();
        QCOMPARE(grid->columnWidth(kFrom), fitted);
        QCOMPARE(grid->columnWidth(4), 85);
        QVERIFY(!grid->isColumnHidden(8));
        QCOMPARE(grid->columnWidth(8), 200);
        QCOMPARE(ColumnsWidth(grid), grid->viewport()->width());
    }
    QCOMPARE(Stored(w, "GridSize3"), 130);
}

// All accounts with one that fails: the state panel names it, whole, at the common
// window widths; where even the bar has no room the start of the text gives way.
void TestUsability::statePanelNamesFailedAccounts()
{
    const QString login = "S: +OK\nC: USER tester\nS: +OK\nC: PASS secret\nS: +OK\nC: STAT\nS: +OK 0 0\n"
                          "C: QUIT\nS: +OK\nX\n";
    FakePop3Server first, second;
    first.Load(login);
    second.Load(login);
    quint16 closed = 0; // nothing listens there: "Old" fails
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    Window w(first.Port());
    TMemTable& accounts = w.form->Controller->Accounts().Table();
    for (const auto& [name, port] : {std::pair<QByteArray, quint16>{"Second", second.Port()}, {"Old", closed}}) {
        AppendTestAccount(accounts, name, port);
        accounts.Post();
    }
    auto* box = w.Part<QComboBox>("AccViewCombo");
    box->setCurrentIndex(0);
    emit box->activated(0);
    w.Part("ConnectButton")->trigger();
    const QString text = "Connected: 2 of 3 accounts (Old failed)";
    QCOMPARE(w.Panel(0), text);
    auto* panel = w.Part<QLabel>("StatusPanel0");
    for (const int width : {700, 1024, 1280}) {
        w.form->resize(width, 500);
        QTest::qWait(50);
        QVERIFY2(panel->fontMetrics().horizontalAdvance(text) <= panel->contentsRect().width(),
                 qPrintable(QString("at %1 px the panel is %2 px").arg(width).arg(panel->contentsRect().width())));
    }
    auto* state = qobject_cast<TStatePanel*>(panel);
    QVERIFY(state);
    QCOMPARE(state->ShownText(), text);
    w.form->resize(480, 500);
    QTest::qWait(50);
    QVERIFY2(state->ShownText().endsWith("(Old failed)"), qPrintable(state->ShownText()));
    w.Part("DisconnectButton")->trigger();
    QVERIFY2(first.Verify().isEmpty(), qPrintable(first.Verify()));
    QVERIFY2(second.Verify().isEmpty(), qPrintable(second.Verify()));
}

QTEST_MAIN(TestUsability)
#include "tst_usability.moc"
