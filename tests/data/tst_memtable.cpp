/*
 * Exercises TMemTable, an in-memory table with typed fields, named indexes, a cursor and
 * bookmarks, together with TTableModel, which presents it to Qt views, and saving to and loading
 * from files that are SQLite databases. The anonymous-namespace helpers build a fixed four-field
 * table, append fully filled rows and collect one field over all rows in the current order, and
 * most tests start from Define and Add. Each slot builds its own table, so tests share no state.
 * Data-driven slots pair a _data method that fills QTest rows with the slot that fetches them.
 * File tests work in a QTemporaryDir and check both the loaded content and the files left in the
 * folder.
 */
#include "tests/support/files.h"
#include "tests/support/failure.h"
#include "data/memtable.h"
#include "data/tablemodel.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A table with one field of each type and an index on each.
void Define(TMemTable& t)
{
    // The third value is the size; fieldAccess shows Name cut to 10 bytes, and
    // roundTripAdoptsDefinitions reads that size back from a file.
    t.SetFieldDefs({{"Name", TFieldType::ftString, 10},
                    {"Count", TFieldType::ftInteger, 0},
                    {"Flag", TFieldType::ftBoolean, 0},
                    {"Text", TFieldType::ftMemo, 0}});
    // Display fields come in a different order from the field definitions, with Flag first, and
    // TTableModel takes its columns and headers from this list. The second entry is the header
    // title, the third a number format (0 shows empty, 1234567 shows with the locale's group
    // separators), and the fifth the true;false texts of a boolean.
    t.SetDisplayFields({{"Flag", {}, {}, {}, "yes;no"},
                        {"Name", "Title", {}, {}, {}},
                        {"Count", {}, "###,###,###,###", {}, {}},
                        {"Text", {}, {}, {}, {}}});
    // Name and Count each get an ascending and a descending index, and Flag only an ascending one;
    // the third value marks descending. orders shows that equal keys keep insertion order in both
    // directions.
    t.SetIndexDefs({{"AName", "Name", false},
                    {"DName", "Name", true},
                    {"ACount", "Count", false},
                    {"DCount", "Count", true},
                    {"AFlag", "Flag", false}});
}

// Append, set all four fields, Post: one stored row that becomes current, and one AfterScroll
// call, as afterScroll counts.
void Add(TMemTable& t, const QByteArray& name, int count, bool flag = false, const QByteArray& text = {})
{
    t.Append();
    t.FieldByName("Name").SetAsString(name);
    t.FieldByName("Count").SetAsInteger(count);
    t.FieldByName("Flag").SetAsBoolean(flag);
    t.FieldByName("Text").SetAsString(text);
    t.Post();
}

// Collects the given field of every row in the current index order and leaves the cursor at Eof,
// so callers that need a particular row afterwards must move first.
QList<QByteArray> Walk(TMemTable& t, const char* field = "Name")
{
    QList<QByteArray> values;
    for (t.First(); !t.Eof(); t.Next())
        values << t.FieldByName(field).AsString();
    return values;
}

} // namespace

// Qt Test runs each private slot in declaration order, and a slot named X_data supplies the rows
// for slot X.
class TestMemTable : public QObject {
    Q_OBJECT
private slots:
    void fieldAccess();
    void unknownFieldNumbersRaise_data();
    void unknownFieldNumbersRaise();
    void states();
    void orders_data();
    void orders();
    void keepsOrderWhenRowsChange();
    void displayTexts_data();
    void displayTexts();
    void bookmarks();
    void cursorMovedByAView();
    void afterScroll();
    void modelFollowsTable();

    // The remaining slots cover files: saving, loading, and how failures leave the table and the
    // folder.
    void roundTrip();
    void roundTripAdoptsDefinitions();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void savesOwnerOnly();
};

void TestMemTable::fieldAccess()
{
    TMemTable t;
    Define(t);
    QVERIFY(t.IsEmpty());
    QCOMPARE(t.FieldByName("Name").AsString(), QByteArray()); // no row: empty values
    // FieldByName raises for an unknown name, while FindField reports the same case by returning a
    // field whose IsValid is false.
    QVERIFY(FailureOf([&] { t.FieldByName("Nope"); }).contains("'Nope' not found"));
    QVERIFY(!t.FindField("Nope").IsValid());
    // Writing a field requires edit or insert state even though reading works without a row.
    QVERIFY(FailureOf([&] { t.FieldByName("Name").SetAsString("x"); }).contains("not in edit or insert mode"));

    t.Append();
    // A freshly appended row starts with its fields null.
    QVERIFY(t.FieldByName("Count").IsNull());
    // The limit counts bytes, not characters: the NUL and 0xff bytes count like any other, so the
    // first 10 of the 13 bytes remain, ending at '6'.
    t.FieldByName("Name").SetAsString(QByteArray("a\0\xff" "0123456789", 13)); // cut to its 10 bytes
    // Setters convert: text put into an integer field is parsed, and 7 put into a boolean reads
    // back as true.
    t.FieldByName("Count").SetAsString("-42");
    t.FieldByName("Flag").SetAsInteger(7);
    // The memo keeps NUL bytes with no size cut: 3000 of them read back as 3000.
    t.FieldByName("Text").SetAsString(QByteArray(3000, '\0'));
    t.Post();
    QCOMPARE(t.RecordCount(), 1);
    QCOMPARE(t.FieldByName("Name").AsString(), QByteArray("a\0\xff" "0123456", 10));
    QCOMPARE(t.FieldByName("Count").AsInteger(), -42);
    QCOMPARE(t.FieldByName("Count").AsString(), QByteArray("-42"));
    QVERIFY(t.FieldByName("Flag").AsBoolean());
    QCOMPARE(t.FieldByName("Text").AsString().size(), 3000);
    t.Edit();
    // A text that is not a whole integer is refused while editing; Cancel then drops the pending
    // edit, so the stored -42 remains.
    QVERIFY(FailureOf([&] { t.FieldByName("Count").SetAsString("12a"); }).contains("'12a' is not a valid integer value"));
    t.Cancel();
    QCOMPARE(t.FieldByName("Count").AsInteger(), -42);
}

// A field number the table does not have (FieldNo's -1 for a field a file lacked, or
// one past the last) raises EDatabaseError from every accessor instead of reading
// outside the row.
void TestMemTable::unknownFieldNumbersRaise_data()
{
    // Define has four fields, numbered 0 to 3, so 4 is one past the last.
    QTest::addColumn<int>("fieldNo");
    QTest::newRow("FieldNo of a missing field") << -1;
    QTest::newRow("one past the last") << 4;
    QTest::newRow("far beyond") << 1000;
}

void TestMemTable::unknownFieldNumbersRaise()
{
    QFETCH(int, fieldNo);
    TMemTable t;
    Define(t);
    Add(t, "a", 1, true);
    const QByteArray says = "Field number " + QByteArray::number(fieldNo) + " not found";
    // A const reference reaches the const accessors that take a row number and a field number
    // directly.
    const TMemTable& read = t;
    QCOMPARE(FailureOf<EDatabaseError>([&] { read.ValueAt(0, fieldNo); }), says);
    QCOMPARE(FailureOf<EDatabaseError>([&] { read.IntegerAt(0, fieldNo); }), says);
    QCOMPARE(FailureOf<EDatabaseError>([&] { read.BooleanAt(0, fieldNo); }), says);
    QCOMPARE(FailureOf<EDatabaseError>([&] { read.IsNullAt(0, fieldNo); }), says);
    QCOMPARE(FailureOf<EDatabaseError>([&] { read.DisplayTextAt(0, fieldNo); }), says);
    // Field() with an unknown number gives a field whose errors name -1 whatever number was
    // passed, as these three comparisons expect.
    QCOMPARE(FailureOf<EDatabaseError>([&] { t.Field(fieldNo).AsString(); }), QByteArray("Field number -1 not found"));
    QCOMPARE(FailureOf<EDatabaseError>([&] { t.Field(fieldNo).DisplayText(); }), QByteArray("Field number -1 not found"));
    // Setting a field needs edit state, so Edit comes first; Cancel leaves row 0 untouched for the
    // checks below.
    t.Edit();
    QCOMPARE(FailureOf<EDatabaseError>([&] { t.Field(fieldNo).SetAsBoolean(true); }),
             QByteArray("Field number -1 not found"));
    t.Cancel();
    // The fields it has still read as before.
    QCOMPARE(read.ValueAt(0, 0), QByteArray("a"));
    QVERIFY(read.BooleanAt(0, 2));
}

void TestMemTable::states()
{
    TMemTable t;
    Define(t);
    // On an empty table Edit fails for lack of a row and Post for lack of edit state.
    QVERIFY(FailureOf([&] { t.Edit(); }).contains("no current row"));
    QVERIFY(FailureOf([&] { t.Post(); }).contains("not in edit or insert mode"));
    t.Append();
    QCOMPARE(t.State(), TDataSetState::dsInsert);
    // Cancelling an Append discards the new row entirely.
    t.Cancel();
    QCOMPARE(t.RecordCount(), 0);
    Add(t, "a", 1);
    Add(t, "b", 2);
    QCOMPARE(t.State(), TDataSetState::dsBrowse);
    QCOMPARE(t.RecNo(), 2); // the stored row is current
    t.Edit();
    t.FieldByName("Name").SetAsString("B");
    QCOMPARE(t.FieldByName("Name").AsString(), QByteArray("B")); // the edit is visible while editing
    t.First(); // moving stores the edit
    QCOMPARE(t.State(), TDataSetState::dsBrowse);
    QCOMPARE(Walk(t), (QList<QByteArray>{"a", "B"}));
    t.First();
    // Delete removes the current row, here the first, leaving only the edited one.
    t.Delete();
    QCOMPARE(Walk(t), QList<QByteArray>{"B"});
    t.EmptyTable();
    QVERIFY(t.IsEmpty());
    // After EmptyTable RecNo is 0 and the cursor is at both Bof and Eof, while the field
    // definitions survive.
    QCOMPARE(t.RecNo(), 0);
    QVERIFY(t.Eof() && t.Bof());
    QCOMPARE(t.FieldDefs().size(), 4);
}

void TestMemTable::orders_data()
{
    QTest::addColumn<QByteArray>("index");
    // names lists each row by its original name, in the order the index is expected to give.
    QTest::addColumn<QList<QByteArray>>("names");
    // Rows in insertion order: (b,2) (a,10) ("",2) (b,-1) (null name, 0) (B,2)
    QTest::newRow("insertion") << QByteArray() << QList<QByteArray>{"b1", "a", "", "b2", "", "B"};
    // Bytes compare by value, so 'B' (0x42) precedes 'a' (0x61), and the empty and the null name,
    // which both read as empty, come first.
    QTest::newRow("bytes ascending, equal keys in insertion order")
        << QByteArray("AName") << QList<QByteArray>{"", "", "B", "a", "b1", "b2"};
    // Descending does not reverse the tie order: b1 still precedes b2.
    QTest::newRow("bytes descending, equal keys in insertion order")
        << QByteArray("DName") << QList<QByteArray>{"b1", "b2", "a", "B", "", ""};
    // Counts are -1 (b2), 0 (null name), 2 (b1, empty, B in insertion order) and 10 (a).
    QTest::newRow("numbers ascending") << QByteArray("ACount") << QList<QByteArray>{"b2", "", "b1", "", "B", "a"};
    // Descending gives 10, then the three rows with 2 in insertion order, then 0 and -1.
    QTest::newRow("numbers descending") << QByteArray("DCount") << QList<QByteArray>{"a", "b1", "", "B", "", "b2"};
}

void TestMemTable::orders()
{
    QFETCH(QByteArray, index);
    QFETCH(QList<QByteArray>, names);
    TMemTable t;
    Define(t);
    Add(t, "b1", 2);
    Add(t, "a", 10);
    Add(t, "", 2);
    Add(t, "b2", -1);
    t.Append();
    t.FieldByName("Count").SetAsInteger(0); // a row whose name was never set
    t.Post();
    Add(t, "B", 2);
    // "b1" and "b2" compare as "b" under the name index: give them one key.
    auto key = [](QByteArray n) { return n.startsWith('b') ? QByteArray("b") : n; };
    // The walk runs with no index set, so posting an edit moves no rows during it; the two-byte
    // names b1 and b2 keep their original name in Text and get the shared key b as Name.
    t.First();
    while (!t.Eof()) {
        const QByteArray n = t.FieldByName("Name").AsString();
        if (n.size() == 2) {
            t.Edit();
            t.FieldByName("Text").SetAsString(n);
            t.FieldByName("Name").SetAsString(key(n));
            t.Post();
        }
        t.Next();
    }
    // SetIndexName re-sorts the existing rows; an empty name, as in the insertion row, means
    // insertion order.
    t.SetIndexName(index);
    QCOMPARE(t.IndexName(), index);
    QList<QByteArray> seen;
    for (t.First(); !t.Eof(); t.Next()) {
        const QByteArray text = t.FieldByName("Text").AsString();
        // Rows renamed to b report their original name from Text; the others, whose Text is empty,
        // report Name.
        seen << (text.isEmpty() ? t.FieldByName("Name").AsString() : text);
    }
    QCOMPARE(seen, names);
    // An unknown index name raises.
    QVERIFY(FailureOf([&] { t.SetIndexName("Nope"); }).contains("'Nope' not found"));
}

void TestMemTable::keepsOrderWhenRowsChange()
{
    TMemTable t;
    Define(t);
    // The index is set before any row exists, so each posted row is placed by Count at once.
    t.SetIndexName("ACount");
    for (int c : {5, 1, 3})
        Add(t, QByteArray::number(c), c);
    QCOMPARE(Walk(t), (QList<QByteArray>{"1", "3", "5"}));
    // RecNo is 1-based and counts positions in the current index order.
    t.SetRecNo(1); // "1"
    t.Edit();
    // Raising 1 to 4 moves the row between 3 and 5, giving the order 3, 1, 5.
    t.FieldByName("Count").SetAsInteger(4);
    t.Post();
    QCOMPARE(t.FieldByName("Name").AsString(), QByteArray("1")); // the cursor follows the row
    QCOMPARE(t.RecNo(), 2);
    QCOMPARE(Walk(t), (QList<QByteArray>{"3", "1", "5"}));
    t.SetRecNo(3);
    // Clearing the index returns to insertion order 5, 1, 3, in which the current row 5 is first.
    t.SetIndexName({});
    QCOMPARE(t.FieldByName("Name").AsString(), QByteArray("5")); // still current after the re-sort
    QCOMPARE(t.RecNo(), 1);
}

void TestMemTable::displayTexts_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    // Separators come from the default QLocale, so the expected texts follow the locale the test
    // runs in.
    const QString sep = QLocale().groupSeparator();
    // With the format ###,###,###,###, zero yields no digits at all.
    QTest::newRow("size 0 shows empty") << QByteArray("Count") << QVariant(0) << QString();
    QTest::newRow("small size") << QByteArray("Count") << QVariant(999) << QString("999");
    QTest::newRow("two separators") << QByteArray("Count") << QVariant(1234567) << "1" + sep + "234" + sep + "567";
    QTest::newRow("negative") << QByteArray("Count") << QVariant(-1500) << "-1" + sep + "500";
    QTest::newRow("true") << QByteArray("Flag") << QVariant(true) << QString("yes");
    QTest::newRow("false") << QByteArray("Flag") << QVariant(false) << QString("no");
    // DisplayText turns the stored bytes into a QString; this row expects non-ASCII bytes to be
    // read as Windows-1251.
    QTest::newRow("Windows-1251 text") << QByteArray("Name") << QVariant(QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"))
                                       << QString::fromUtf8("Привет");
    QTest::newRow("Latin text") << QByteArray("Name") << QVariant(QByteArray("Hello")) << QString("Hello");
}

void TestMemTable::displayTexts()
{
    QFETCH(QByteArray, field);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    TMemTable t;
    Define(t);
    t.Append();
    // The QVariant's type picks the setter, so one slot can feed integer, boolean and text fields.
    if (value.typeId() == QMetaType::Bool)
        t.FieldByName(field).SetAsBoolean(value.toBool());
    else if (value.typeId() == QMetaType::Int)
        t.FieldByName(field).SetAsInteger(value.toInt());
    else
        t.FieldByName(field).SetAsString(value.toByteArray());
    t.Post();
    QCOMPARE(t.FieldByName(field).DisplayText(), text);
    // The cursor's field and the row-and-field accessor must give the same text for row 0, the
    // only row.
    QCOMPARE(t.DisplayTextAt(0, t.FieldNo(field)), text);
}

void TestMemTable::bookmarks()
{
    TMemTable t;
    Define(t);
    Add(t, "a", 1);
    // A bookmark is taken from the current row, here the row just posted.
    const TBookmark a = t.GetBookmark();
    Add(t, "b", 2);
    const TBookmark b = t.GetBookmark();
    Add(t, "c", 3);
    // Under DCount the order is c, b, a, so the bookmark finds a at RecNo 3 whatever order was in
    // force when it was taken.
    t.SetIndexName("DCount");
    t.GotoBookmark(a);
    QCOMPARE(t.FieldByName("Name").AsString(), QByteArray("a"));
    QCOMPARE(t.RecNo(), 3);
    t.GotoBookmark(b);
    // Deleting b invalidates only b's bookmark, and a default TBookmark is never valid.
    t.Delete();
    QVERIFY(!t.BookmarkValid(b));
    QVERIFY(t.BookmarkValid(a));
    QVERIFY(!t.BookmarkValid(TBookmark{}));
    // Going to an invalid bookmark raises.
    QVERIFY(FailureOf([&] { t.GotoBookmark(b); }).contains("Record not found"));
    // EmptyTable invalidates every bookmark taken before it.
    t.EmptyTable();
    QVERIFY(!t.BookmarkValid(a));
}

void TestMemTable::cursorMovedByAView()
{
    // A view that moves the cursor while it is told of a removal must not make the
    // table remove another row.
    TMemTable t;
    Define(t);
    t.SetIndexName("ACount");
    for (int c : {1, 2, 3})
        Add(t, QByteArray::number(c), c);
    // The handler moves the cursor to row 1 during the removal; the table must still remove the
    // row it started deleting, 3.
    QObject::connect(&t, &TMemTable::RowAboutToBeRemoved, &t, [&] { t.SetRecNo(1); });
    t.SetRecNo(3);
    t.Delete();
    QCOMPARE(Walk(t), (QList<QByteArray>{"1", "2"}));
    // The same for an edit that moves its row.
    t.SetRecNo(2);
    t.Edit();
    t.FieldByName("Count").SetAsInteger(0);
    t.Post();
    QCOMPARE(Walk(t), (QList<QByteArray>{"2", "1"}));
}

void TestMemTable::afterScroll()
{
    TMemTable t;
    Define(t);
    int scrolls = 0;
    // AfterScroll is a callable member the table invokes after the cursor moves.
    t.AfterScroll = [&] { ++scrolls; };
    Add(t, "a", 1);
    Add(t, "b", 2);
    // Each Add moves the cursor to the posted row once.
    QCOMPARE(scrolls, 2);
    t.First();
    t.Next();
    t.Next(); // at the end: no move, no scroll
    QCOMPARE(scrolls, 4);
    t.EmptyTable();
    // EmptyTable counts as one more scroll.
    QCOMPARE(scrolls, 5);
}

void TestMemTable::modelFollowsTable()
{
    TMemTable t;
    Define(t);
    // The model follows the table it is built over; QAbstractItemModelTester checks the model's
    // signals and data after each change and fails the test on a breach.
    TTableModel model(&t);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.columnCount(), 4);
    // Columns follow the display-field order with titles in place of names: Flag first, then Name
    // shown as Title.
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Flag"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Title"));
    for (int c : {30, 10, 20})
        Add(t, "n" + QByteArray::number(c), c * 1000);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(0, 1).data().toString(), QString("n30"));

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    t.SetIndexName("ACount");
    // Changing the index is reported as one full model reset.
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.index(0, 1).data().toString(), QString("n10"));
    // The Count column, holding numbers, is aligned right.
    QCOMPARE(model.index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));

    // An edit that moves the row, an edit in place, a deletion.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // Under ACount, First is n10; raising it to 99000 sends it to the last row, 2.
    t.First();
    t.Edit();
    t.FieldByName("Count").SetAsInteger(99000);
    t.Post();
    QCOMPARE(model.index(2, 1).data().toString(), QString("n10"));
    t.Edit();
    t.FieldByName("Flag").SetAsBoolean(true);
    t.Post();
    // Only the edit in place, of Flag, counts as dataChanged; the edit that moved its row adds
    // none.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(model.index(2, 0).data().toString(), QString("yes"));
    // The cursor is still on n10, so Delete removes it.
    t.Delete();
    QCOMPARE(model.rowCount(), 2);

    // SetColumns replaces the display-field columns with a chosen list, a non-empty second value
    // becomes the header, and FieldNoOfColumn maps a column back to the table's field number.
    model.SetColumns({{"Count", "Size"}, {"Name", {}}});
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Size"));
    QCOMPARE(model.FieldNoOfColumn(1), t.FieldNo("Name"));
    // EmptyTable leaves the model with no rows.
    t.EmptyTable();
    QCOMPARE(model.rowCount(), 0);
}

void TestMemTable::roundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("list.qrl");
    TMemTable t;
    Define(t);
    QByteArray allBytes;
    // allBytes holds each value from 0 to 255 once; repeated 4096 times it makes 1,048,576 bytes.
    for (int b = 0; b < 256; ++b)
        allBytes += char(b);
    Add(t, QByteArray("\0\xff\x01", 3), 0, true, allBytes.repeated(4096)); // 1 MB memo, every byte value
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
    // int.
    Add(t, "", -2147483647 - 1, false, QByteArray());
    t.Append(); // a row of nulls
    t.Post();
    Add(t, "last", 2147483647, true, "memo\r\n");
    t.SaveToFile(path);

    TMemTable back;
    Define(back);
    // back starts with a row of its own, which loading must replace: four rows, not five.
    Add(back, "old row", 1);
    back.LoadFromFile(path);
    QCOMPARE(back.RecordCount(), 4);
    back.First();
    QCOMPARE(back.FieldByName("Name").AsString(), QByteArray("\0\xff\x01", 3));
    QCOMPARE(back.FieldByName("Text").AsString(), allBytes.repeated(4096));
    QVERIFY(back.FieldByName("Flag").AsBoolean());
    back.Next();
    QVERIFY(!back.FieldByName("Name").IsNull()); // an empty text is not a missing one
    QCOMPARE(back.FieldByName("Count").AsInteger(), -2147483647 - 1);
    back.Next();
    // A row posted without setting any field keeps its fields null through the file.
    QVERIFY(back.FieldByName("Name").IsNull() && back.FieldByName("Count").IsNull() && back.FieldByName("Flag").IsNull());
    back.Next();
    QCOMPARE(back.FieldByName("Count").AsInteger(), 2147483647);
    QCOMPARE(back.FieldByName("Text").AsString(), QByteArray("memo\r\n"));

    // Saving again replaces the file.
    back.EmptyTable();
    // Saving the emptied table over the same path and loading it empties t as well; the listing,
    // hidden files included, then shows no other file beside it.
    back.SaveToFile(path);
    t.LoadFromFile(path);
    QVERIFY(t.IsEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.qrl"}); // no leftovers
}

void TestMemTable::roundTripAdoptsDefinitions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("any.dat");
    TMemTable t;
    Define(t);
    Add(t, "x", 5);
    t.SaveToFile(path);
    TMemTable fresh; // no definitions of its own: takes the file's
    fresh.LoadFromFile(path);
    QCOMPARE(fresh.FieldDefs().size(), 4);
    // The loaded definitions keep each field's type and size.
    QCOMPARE(fresh.FieldDefs()[3].DataType, TFieldType::ftMemo);
    QCOMPARE(fresh.FieldDefs()[0].Size, 10);
    QCOMPARE(fresh.FieldByName("Name").AsString(), QByteArray("x"));
}

void TestMemTable::refusesBadFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");
    // reason is a text the error must contain after its "Cannot load" start.
    QTest::newRow("missing") << "missing" << QByteArray("no such file");
    QTest::newRow("empty") << "empty" << QByteArray("not a message list or account file");
    QTest::newRow("text file") << "text" << QByteArray("not a message list or account file");
    QTest::newRow("foreign database") << "foreign" << QByteArray("not a message list or account file");
    QTest::newRow("truncated") << "truncated" << QByteArray("damaged");
    QTest::newRow("other fields") << "other fields" << QByteArray("other fields");
    // Files of our format crafted to run code of their own while they are read: a
    // view without end where the rows should be, a view as the field list, a table
    // that is virtual. Each is refused without running it.
    QTest::newRow("rows: endless view") << "DROP TABLE rows; CREATE VIEW rows AS WITH RECURSIVE r(x) AS "
                                           "(SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x, 'n', x, 0, 't' FROM r;"
                                        << QByteArray("not a message list or account file");
    // Each row whose kind holds SQL makes the slot save a good file and run that SQL on it before
    // loading, and the loader must refuse the altered file.
    QTest::newRow("fields: endless view")
        << "DROP TABLE fields; CREATE VIEW fields AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
           "SELECT x AS position, 'Name' AS name, 1 AS type, 10 AS size FROM r;"
        << QByteArray("not a message list or account file");
    // fts5 is a SQLite full-text module; a virtual rows table of that kind is refused like the
    // views.
    QTest::newRow("rows: virtual table") << "DROP TABLE rows; CREATE VIRTUAL TABLE rows USING fts5(c0, c1, c2, c3);"
                                         << QByteArray("not a message list or account file");
    // SQLite compares table names without regard to case, so a view called INDEXES stands in for
    // the dropped indexes table.
    QTest::newRow("rows: a fourth table by the same name's case")
        << "DROP TABLE indexes; CREATE VIEW INDEXES AS SELECT 1;" << QByteArray("not a message list or account file");
}

void TestMemTable::refusesBadFiles()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.qrl");
    // write fills the file with raw bytes; the QFile closes it when it goes out of scope at the
    // end of the lambda.
    auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    if (kind == "empty")
        write({});
    else if (kind == "text")
        write("From: someone\r\nSubject: not a table\r\n");
    else if (kind == "foreign") {
        // A valid SQLite file with a rows table but none of the format's other content.
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE rows(x); INSERT INTO rows VALUES(1);", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    } else if (kind.contains(';')) {
        // A good file is saved first, then altered with the row's SQL; a failing statement stops
        // the test with SQLite's message.
        TMemTable good;
        Define(good);
        Add(good, "row", 1);
        good.SaveToFile(path);
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        char* message = nullptr;
        const int done = sqlite3_exec(db, kind.toUtf8().constData(), nullptr, nullptr, &message);
        const QByteArray text = message ? QByteArray(message) : QByteArray();
        // sqlite3_exec allocates the message, so it is copied before being freed with
        // sqlite3_free.
        sqlite3_free(message);
        sqlite3_close(db);
        QVERIFY2(done == SQLITE_OK, text.constData());
    } else if (kind == "truncated" || kind == "other fields") {
        // 2000 rows of 100 bytes give a file large enough that cutting it in half cuts through
        // stored data.
        TMemTable big;
        // For "other fields" the file holds a single field Other, unlike the four fields t
        // defines.
        if (kind == "other fields")
            big.SetFieldDefs({{"Other", TFieldType::ftString, 5}});
        else
            Define(big);
        for (int i = 0; i < 2000; ++i) {
            big.Append();
            big.FieldByName(kind == "other fields" ? "Other" : "Text").SetAsString(QByteArray(100, 'x'));
            big.Post();
        }
        big.SaveToFile(path);
        if (kind == "truncated") {
            QFile f(path);
            QVERIFY(f.resize(f.size() / 2));
        }
    }

    // The target table has its own definitions, a row and an index, so a refused load can be seen
    // to change none of them.
    TMemTable t;
    Define(t);
    Add(t, "keep", 7);
    t.SetIndexName("ACount");
    const QByteArray error = FailureOf([&] { t.LoadFromFile(path); });
    QVERIFY2(error.startsWith("Cannot load") && error.contains(reason), error.constData());
    QCOMPARE(t.RecordCount(), 1); // the table is exactly as before
    QCOMPARE(t.FieldByName("Name").AsString(), QByteArray("keep"));
    QCOMPARE(t.IndexName(), QByteArray("ACount"));
}

void TestMemTable::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("full disk") << false;
    QTest::newRow("read-only folder") << true;
}

void TestMemTable::failedSaveKeepsOldFile()
{
    QFETCH(bool, readOnlyFolder);
    // root ignores folder permissions, so the read-only case cannot fail there.
    if (readOnlyFolder && ::geteuid() == 0)
        QSKIP("root writes into read-only folders; the full-disk row covers the failure");
    QTemporaryDir dir;
    const QString path = dir.filePath("list.qrl");
    TMemTable t;
    Define(t);
    Add(t, "first", 1);
    t.SaveToFile(path);
    // About 500 KB more, well beyond the 64 KB limit set below.
    for (int i = 0; i < 500; ++i)
        Add(t, "more", i, false, QByteArray(1000, 'm'));

    QByteArray error;
    if (readOnlyFolder) {
        // Owner read and execute without write means no file can be created or replaced in the
        // folder; write permission is restored afterwards so QTemporaryDir can remove the folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        error = FailureOf([&] { t.SaveToFile(path); });
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        // A file size limit makes every write past 64 KB fail as on a full disk.
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        limited.rlim_cur = 64 * 1024;
        // Only the soft limit is lowered, and the old limits and signal handler are restored right
        // after the save.
        setrlimit(RLIMIT_FSIZE, &limited);
        error = FailureOf([&] { t.SaveToFile(path); });
        setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, previous);
    }
    // Either way the save raises, and the first save's file must still load with its one row.
    QVERIFY2(error.startsWith("Cannot save"), error.constData());
    TMemTable back;
    Define(back);
    back.LoadFromFile(path);
    QCOMPARE(back.RecordCount(), 1);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"list.qrl"}); // no leftovers
}

void TestMemTable::savesOwnerOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("accounts.dat");
    TMemTable t;
    Define(t);
    // The second argument asks for a file readable and writable by its owner only, so FileMode
    // must read 0600, here for a table with no rows.
    t.SaveToFile(path, true);
    QCOMPARE(FileMode(path), 0600);
}

// Runs the slots without a GUI application; the moc include supplies the Q_OBJECT code for a class
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestMemTable)
#include "tst_memtable.moc"
