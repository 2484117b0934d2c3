// The main window as users meet it: the list's room, what is highlighted is what the
// commands act on, the keys, and what a screen reader is told.
#include "sweeper/authform.h"
#include "tests/support/fakepop3server.h"
#include "tests/support/mainwindow.h"
#include "tests/support/mnemonics.h"

#include <QAccessible>
#include <QMenuBar>
#include <QComboBox>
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
};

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

QTEST_MAIN(TestUsability)
#include "tst_usability.moc"
