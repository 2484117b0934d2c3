/*
 * Exercises the message list's tables and the code-page helpers around them. Each test builds a
 * TMemTable through messagetable::DefineMemoryData or DefineMailTable and fills rows with
 * FillMessageRow: directly, through the AddRow helper, or from a scripted POP3 server via
 * FillMessageTable. It then checks field values, display text, index order or saved files. Sort
 * codes and index names are checked in both directions, and the KOI8-R and Windows-1251 converters
 * are checked on single letters, on all 256 byte values and on rows switched with SwitchCodePage.
 */
#include "data/codepage.h"
#include "data/messagetable.h"
#include "data/screentext.h"
#include "data/summaryrow.h"
#include "tests/support/fakepop3server.h"
#include "pop3/pop3session.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Collects the field names in definition order, so a whole field list can be compared with one
// QCOMPARE.
QList<QByteArray> Names(const QList<TFieldDef>& defs)
{
    QList<QByteArray> names;
    for (const TFieldDef& def : defs)
        names << def.Name;
    return names;
}

// A MemoryData row with the given sender, subject, date and KOI mark.
void AddRow(TMemTable& t, int number, const QByteArray& from, const QByteArray& subject = {},
            const QByteArray& date = {}, bool koi = false)
{
    TSummary s;
    s.From = from;
    s.Subject = subject;
    // Sizes follow the number, so rows 1, 2 and 3 get 100, 200 and 300 bytes and size order
    // matches number order.
    s.Bytes = number * 100;
    // The header is a line list ending in an empty line and a lone "."; the date column is taken
    // from this Date line, so an empty date gives a bare "Date:".
    s.Header = {"Date:" + date, "", "."};
    // FillMessageRow appends and posts the row and leaves the cursor on it, as the deletion test
    // shows; the KOI step below relies on that to mark the same row.
    FillMessageRow(t, s, number);
    if (koi) {
        // The mark is set in a separate edit after the post, and From and Subject are stored as
        // passed in, so a caller wanting a KOI row passes already converted text, as switchesRows
        // does.
        t.Edit();
        t.FieldByName("KOI").SetAsBoolean(true);
        t.Post();
    }
}

} // namespace

// QtTest runs the private slots in declaration order, and each *_data slot feeds rows to the test
// of the same name.
class TestMessageTable : public QObject {
    Q_OBJECT
private slots:
    void definitions();
    void sortCodes_data();
    void sortCodes();
    void datesSortByTime();
    void sortKeysFollowIndexAndEdits();
    void deletionMarkShowsNoText();
    void olderListsLoad();

    void priorityText_data();
    void priorityText();
    void fillsRows();
    void fillFromServer_data();
    void fillFromServer();
    void fillStopsAtFailure();
    void longEncodedSubjectIsDecodedBeforeTheCut();

    void conversions_data();
    void conversions();
    void conversionsAreInverse();
    void screenText();
    void switchesRows_data();
    void switchesRows();
};

// A list saved before the learned score and the accounts' fields loads: its rows, the
// new fields null. A list of every account keeps each row's account and number.
void TestMessageTable::olderListsLoad()
{
    QTemporaryDir dir;
    TMemTable older;
    // Only the nine fields that lists held before the score, account, server number and read
    // fields are written; the file is then loaded into a table with the full definition, and the
    // old values must keep their place by name.
    older.SetFieldDefs({{"MM_From", TFieldType::ftString, 255},
                        {"MM_Subj", TFieldType::ftString, 255},
                        {"MM_Bytes", TFieldType::ftInteger, 0},
                        {"Deleted", TFieldType::ftBoolean, 0},
                        {"KOI", TFieldType::ftBoolean, 0},
                        {"MM_Header", TFieldType::ftMemo, 0},
                        {"MM_Number", TFieldType::ftInteger, 0},
                        {"MM_DT", TFieldType::ftString, 255},
                        {"MM_Priority", TFieldType::ftString, 255}});
    older.Append();
    older.FieldByName("MM_From").SetAsString("ann@example.com");
    older.FieldByName("MM_Number").SetAsInteger(7);
    older.Post();
    older.SaveToFile(dir.filePath("older.qrl"));
    TMemTable list;
    messagetable::DefineMemoryData(list);
    list.LoadFromFile(dir.filePath("older.qrl"));
    QCOMPARE(list.RecordCount(), 1);
    QCOMPARE(list.ValueAt(0, list.FieldNo("MM_From")), QByteArray("ann@example.com"));
    QCOMPARE(list.IntegerAt(0, list.FieldNo("MM_Number")), 7);
    // Null or empty are both accepted: the check only needs that no value was invented for fields
    // the file lacks.
    for (const QByteArray name : {"MM_Spam", "MM_Account", "MM_ServerNumber", "MM_Read"})
        QVERIFY(list.IsNullAt(0, list.FieldNo(name)) || list.ValueAt(0, list.FieldNo(name)).isEmpty());

    // The second round trip writes the account fields, as a list of every account does, and checks
    // they survive SaveToFile and LoadFromFile.
    list.Edit();
    list.FieldByName("MM_Account").SetAsString("Work");
    list.FieldByName("MM_ServerNumber").SetAsInteger(3);
    list.Post();
    list.SaveToFile(dir.filePath("all.qrl"));
    TMemTable back;
    messagetable::DefineMemoryData(back);
    back.LoadFromFile(dir.filePath("all.qrl"));
    QCOMPARE(back.ValueAt(0, back.FieldNo("MM_Account")), QByteArray("Work"));
    QCOMPARE(back.IntegerAt(0, back.FieldNo("MM_ServerNumber")), 3);
}

// A subject of many encoded words whose raw form passes the cell's 2,048 bytes: the
// cell shows decoded text cut on a character, never a word cut in half.
void TestMessageTable::longEncodedSubjectIsDecodedBeforeTheCut()
{
    // Each encoded word carries one word plus a trailing blank; 120 of them put the raw subject
    // over 2048 bytes, as the next check asserts.
    const QString word = QString::fromUtf8("\xd0\x96\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c "); // "Жизнь "
    QByteArray raw;
    QString expected;
    for (int i = 0; i < 120; ++i) {
        // Every word is its own =?UTF-8?B?...?= token with a leading blank, so the raw form grows
        // by the word's base64 plus the token frame on each pass.
        raw += " =?UTF-8?B?" + word.toUtf8().toBase64() + "?=";
        expected += word;
    }
    QVERIFY(raw.size() > 2048);
    TSummary s;
    s.From = " Ann <ann@example.org>";
    s.Subject = raw;
    s.Header = {"Subject:" + raw, "", "."};
    TMemTable memory;
    messagetable::DefineMemoryData(memory);
    FillMessageRow(memory, s, 1);
    // ScreenText turns the stored bytes into display text; the stored subject must already be
    // decoded, so no "=?" may remain anywhere, the cut included.
    const QString shown = ScreenText(memory.FieldByName("MM_Subj").AsString());
    QVERIFY2(!shown.contains("=?"), qPrintable(shown.right(80)));
    // More than 500 characters shows the cut kept most of the text, and the prefix check below
    // shows it fell between decoded characters rather than inside an encoded token.
    QVERIFY(shown.size() > 500);
    QVERIFY(expected.trimmed().startsWith(shown.trimmed()));
    // A short one stays as received.
    s.Subject = " =?UTF-8?B?" + word.toUtf8().toBase64() + "?=";
    FillMessageRow(memory, s, 2);
    // A subject under the limit is stored byte for byte, encoded words included.
    QCOMPARE(memory.FieldByName("MM_Subj").AsString(), s.Subject);
}

void TestMessageTable::definitions()
{
    TMemTable memory;
    messagetable::DefineMemoryData(memory);
    // Stored field order differs from the display order checked below: Deleted and MM_Number lead
    // the display, and the four later fields close both lists.
    QCOMPARE(Names(memory.FieldDefs()), (QList<QByteArray>{"MM_From", "MM_Subj", "MM_Bytes", "Deleted", "KOI",
                                                           "MM_Header", "MM_Number", "MM_DT", "MM_Priority", "MM_Spam",
                                                           "MM_Account", "MM_ServerNumber", "MM_Read"}));
    // Lists saved before these fields load.
    for (const QByteArray name : {"MM_Spam", "MM_Account", "MM_ServerNumber", "MM_Read"})
        QVERIFY(memory.FieldDefs()[memory.FieldNo(name)].Optional);
    QList<QByteArray> declared;
    for (const TFieldDisplay& f : memory.DisplayFields())
        declared << f.Name;
    QCOMPARE(declared, (QList<QByteArray>{"Deleted", "MM_Number", "MM_From", "MM_Subj", "MM_Bytes", "MM_DT",
                                          "MM_Priority", "KOI", "MM_Header", "MM_Spam", "MM_Account",
                                          "MM_ServerNumber", "MM_Read"}));
    QCOMPARE(memory.FieldDefs()[memory.FieldNo("MM_Header")].DataType, TFieldType::ftMemo);
    QCOMPARE(memory.FieldDefs()[memory.FieldNo("MM_From")].Size, 2048);
    // The memory table carries 18 indexes; a name's position here is not its sort code, since code
    // 0 is ANumberIndex while position 0 is AFromIndex.
    QCOMPARE(memory.IndexDefs().size(), 18);
    QCOMPARE(memory.IndexDefs().first().Name, QByteArray("AFromIndex"));
    QCOMPARE(memory.IndexDefs()[7].Name, QByteArray("DNumberIndex"));
    // Position 7 is the descending number index, the one switchesRows uses.
    QVERIFY(memory.IndexDefs()[7].Descending);

    TMemTable mail;
    messagetable::DefineMailTable(mail);
    // The mail table has eight columns in its own order, no deletion mark, and 12 indexes.
    QCOMPARE(Names(mail.FieldDefs()),
             (QList<QByteArray>{"MM_Number", "MM_From", "MM_Subj", "KOI", "MM_Bytes", "MM_DT", "MM_Priority",
                                "MM_Header"}));
    QCOMPARE(mail.IndexDefs().size(), 12);
}

void TestMessageTable::sortCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QList<int>>("numbers");
    // Rows: 1 From "b" size 100, 2 From "a" size 200, 3 From "c" size 300.
    QTest::newRow("0") << 0 << QByteArray("ANumberIndex") << QList<int>{1, 2, 3};
    QTest::newRow("1") << 1 << QByteArray("DNumberIndex") << QList<int>{3, 2, 1};
    // AFromIndex sorts a, b, c, which are rows 2, 1, 3; the descending form below gives 3, 1, 2.
    QTest::newRow("2") << 2 << QByteArray("AFromIndex") << QList<int>{2, 1, 3};
    QTest::newRow("3") << 3 << QByteArray("DFromIndex") << QList<int>{3, 1, 2};
    QTest::newRow("7") << 7 << QByteArray("DBytesIndex") << QList<int>{3, 2, 1};
    // All three rows get the default priority, so the priority index keeps them in fill order.
    QTest::newRow("11") << 11 << QByteArray("DPriorityIndex") << QList<int>{1, 2, 3};
    QTest::newRow("12: the learned score, none scored yet") << 12 << QByteArray("ASpamIndex") << QList<int>{1, 2, 3};
    QTest::newRow("14: the account, none in a list of one") << 14 << QByteArray("AAccountIndex") << QList<int>{1, 2, 3};
    QTest::newRow("16: read on another device, none on POP3") << 16 << QByteArray("AReadIndex") << QList<int>{1, 2, 3};
    // Codes past the last index and negative codes both map to an empty index name, which leaves
    // rows in the order they were filled.
    QTest::newRow("18: none, order of filling") << 18 << QByteArray() << QList<int>{1, 2, 3};
    QTest::newRow("-1: none, order of filling") << -1 << QByteArray() << QList<int>{1, 2, 3};
}

void TestMessageTable::sortCodes()
{
    QFETCH(int, code);
    QFETCH(QByteArray, index);
    QFETCH(QList<int>, numbers);
    // The mapping is checked both ways only when the code names an index: codes 18 and -1 share
    // the empty name, which maps back to -1 alone.
    QCOMPARE(messagetable::IndexNameForSortCode(code), index);
    if (!index.isEmpty())
        QCOMPARE(messagetable::SortCodeForIndexName(index), code);
    TMemTable t;
    messagetable::DefineMemoryData(t);
    // The index is chosen before any row exists, so the order seen comes from keys made as each
    // row is posted.
    t.SetIndexName(messagetable::IndexNameForSortCode(code));
    AddRow(t, 1, "b");
    AddRow(t, 2, "a");
    AddRow(t, 3, "c");
    QList<int> seen;
    for (t.First(); !t.Eof(); t.Next())
        seen << t.FieldByName("MM_Number").AsInteger();
    QCOMPARE(seen, numbers);
    QCOMPARE(messagetable::SortCodeForIndexName(""), -1);
}

void TestMessageTable::datesSortByTime()
{
    TMemTable t;
    messagetable::DefineMemoryData(t);
    // Row 1's date is the earlier, but its day name sorts later as text, so plain string order
    // would put row 2 first; ADTIndex must compare times.
    AddRow(t, 1, "x", {}, " Tue, 1 Feb 2022 10:00:00 +0000");
    AddRow(t, 2, "y", {}, " Mon, 7 Feb 2022 10:00:00 +0000");
    // The index is set after both rows are posted, so the keys are built on the switch.
    t.SetIndexName("ADTIndex");
    t.First();
    QCOMPARE(t.FieldByName("MM_Number").AsInteger(), 1); // 1 February before 7 February, whatever the day names
}

// Each row keeps one sort key, for the index in force: a change of index (to a field
// whose keys are made the same way) or an edit of the key field makes it anew.
void TestMessageTable::sortKeysFollowIndexAndEdits()
{
    TMemTable t;
    messagetable::DefineMemoryData(t);
    // Row 1's sender is an encoded word that decodes to "B", and row 2's subject one that decodes
    // to "Y"; keys are made from the decoded text.
    AddRow(t, 1, " =?utf-8?q?B?=", " z");
    AddRow(t, 2, " a", " =?utf-8?q?Y?=");
    AddRow(t, 3, " c", " x");
    auto order = [&] {
        QList<int> seen;
        for (t.First(); !t.Eof(); t.Next())
            seen << t.FieldByName("MM_Number").AsInteger();
        return seen;
    };
    t.SetIndexName("AFromIndex");
    // Decoded senders a, B, c give rows 2, 1, 3: the order is by letter regardless of case, since
    // by byte value "B" would come before "a".
    QCOMPARE(order(), (QList<int>{2, 1, 3}));
    t.SetIndexName("ASubjIndex");
    // Subjects x, Y, z give rows 3, 2, 1 once keys are rebuilt for the subject index.
    QCOMPARE(order(), (QList<int>{3, 2, 1}));
    t.First(); // message 3: its subject now sorts last
    t.Edit();
    t.FieldByName("MM_Subj").SetAsString(" zz");
    t.Post();
    // Editing row 3's subject to " zz" rebuilds its key, so the order becomes Y, z, zz: rows 2, 1,
    // 3.
    QCOMPARE(order(), (QList<int>{2, 1, 3}));
    t.SetIndexName("DSubjIndex");
    // The descending subject index reverses that to 3, 1, 2.
    QCOMPARE(order(), (QList<int>{3, 1, 2}));
    t.SetIndexName("AFromIndex");
    // Back on the sender index, the subject edit has left the sender keys as they were.
    QCOMPARE(order(), (QList<int>{2, 1, 3}));
}

void TestMessageTable::deletionMarkShowsNoText()
{
    TMemTable t;
    messagetable::DefineMemoryData(t);
    AddRow(t, 1, "x");
    AddRow(t, 2, "y");
    // The cursor is on row 2, the last posted, so only that row gets the mark.
    t.Edit();
    t.FieldByName("Deleted").SetAsBoolean(true);
    t.Post();
    const int deleted = t.FieldNo("Deleted");
    // The deletion column shows no text for either value; the mark itself is read through
    // BooleanAt.
    QCOMPARE(t.DisplayTextAt(0, deleted), QString());
    QCOMPARE(t.DisplayTextAt(1, deleted), QString());
    QVERIFY(t.BooleanAt(1, deleted));
    // Other columns still show text: row 1's size is 100 from AddRow.
    QCOMPARE(t.DisplayTextAt(0, t.FieldNo("MM_Bytes")), QString("100"));
}

void TestMessageTable::priorityText_data()
{
    QTest::addColumn<THeaderList>("header");
    QTest::addColumn<QByteArray>("priority");
    // Builds a header with optional X-Priority and X-MSMail-Priority lines; a null pointer leaves
    // a line out, while an empty string keeps the line with an empty value.
    auto h = [](const char* x, const char* ms) {
        THeaderList list{"Subject: s"};
        if (x)
            list << QByteArray("X-Priority:") + x;
        if (ms)
            list << QByteArray("X-MSMail-Priority:") + ms;
        list << "" << ".";
        return list;
    };
    // The X-Priority value is kept as received, blank included; the X-MSMail-Priority text is
    // added in brackets only for the pairings that show it here, such as 1 with High and 3 with
    // Normal, and not 2 with High.
    QTest::newRow("1 + High") << h(" 1", " High") << QByteArray(" 1 (High)");
    QTest::newRow("5 alone") << h(" 5", nullptr) << QByteArray(" 5");
    QTest::newRow("3 + Normal") << h(" 3", " Normal") << QByteArray(" 3 (Normal)");
    // Without X-Priority the result is the default " 3 (Normal)" whatever X-MSMail-Priority says;
    // an empty X-Priority value gets the same default.
    QTest::newRow("none + Low") << h(nullptr, " Low") << QByteArray(" 3 (Normal)");
    QTest::newRow("2 + High") << h(" 2", " High") << QByteArray(" 2");
    QTest::newRow("1 (Highest) + High") << h(" 1 (Highest)", " High") << QByteArray(" 1 (Highest)");
    // A value with no leading blank stays bare, even with Low beside it.
    QTest::newRow("5 without blank + Low") << h("5", " Low") << QByteArray("5");
    // A blank-only X-MSMail-Priority still adds the brackets, empty.
    QTest::newRow("1 + blank only") << h(" 1", " ") << QByteArray(" 1 ()");
    QTest::newRow("empty value") << h("", " High") << QByteArray(" 3 (Normal)");
    // Header names match in any case, and the blank and tab before the X-MSMail-Priority value are
    // dropped.
    QTest::newRow("name in lower case") << THeaderList{"x-priority: 5", "x-msmail-priority: \tLow", ""}
                                        << QByteArray(" 5 (Low)");
}

void TestMessageTable::priorityText()
{
    QFETCH(THeaderList, header);
    QFETCH(QByteArray, priority);
    QCOMPARE(PriorityText(header), priority);
}

void TestMessageTable::fillsRows()
{
    TSummary s;
    s.From = " \"Ann\" <ann@example.org>";
    s.Subject = " Hello";
    s.Bytes = 1234567;
    // The Date line has a lower-case name and two blanks, showing that the name matches in any
    // case and that the value is kept from just after the colon.
    s.Header = {"From: \"Ann\" <ann@example.org>", "date:  Mon, 1 Dec 2026", "X-Priority: 1", "", "."};

    TMemTable memory;
    messagetable::DefineMemoryData(memory);
    FillMessageRow(memory, s, 7);
    QCOMPARE(memory.FieldByName("MM_From").AsString(), s.From);
    QCOMPARE(memory.FieldByName("MM_Subj").AsString(), s.Subject);
    QCOMPARE(memory.FieldByName("MM_Bytes").AsInteger(), 1234567);
    // MM_Header joins every header line, the empty line and the final "." included, each followed
    // by CRLF.
    QCOMPARE(memory.FieldByName("MM_Header").AsString(),
             QByteArray("From: \"Ann\" <ann@example.org>\r\ndate:  Mon, 1 Dec 2026\r\nX-Priority: 1\r\n\r\n.\r\n"));
    QCOMPARE(memory.FieldByName("MM_DT").AsString(), QByteArray("  Mon, 1 Dec 2026"));
    // Only X-Priority is present, so the priority text is its value alone.
    QCOMPARE(memory.FieldByName("MM_Priority").AsString(), QByteArray(" 1"));
    QCOMPARE(memory.FieldByName("MM_Number").AsInteger(), 7);
    // FillMessageRow writes false rather than leaving the marks null.
    QVERIFY(!memory.FieldByName("Deleted").IsNull() && !memory.FieldByName("Deleted").AsBoolean());
    QVERIFY(!memory.FieldByName("KOI").IsNull() && !memory.FieldByName("KOI").AsBoolean());
    QVERIFY(!memory.FieldByName("MM_Read").AsBoolean());
    // An unread row shows no text in the read column.
    QCOMPARE(memory.FieldByName("MM_Read").DisplayText(), QString());
    // A message read already on another device (IMAP's \Seen) says so, and sorts after.
    s.Seen = true;
    FillMessageRow(memory, s, 8);
    QVERIFY(memory.FieldByName("MM_Read").AsBoolean());
    QCOMPARE(memory.FieldByName("MM_Read").DisplayText(), QStringLiteral("Read"));
    // On the descending read index, read row 8 comes before unread row 7.
    memory.SetIndexName("DReadIndex");
    memory.First();
    QCOMPARE(memory.FieldByName("MM_Number").AsInteger(), 8);
    s.Seen = false;
    const QString sep = QLocale().groupSeparator();
    // The size shows grouped digits with the locale's separator: 1234567 becomes 1, 234 and 567
    // joined by it.
    QCOMPARE(memory.FieldByName("MM_Bytes").DisplayText(), "1" + sep + "234" + sep + "567");

    TMemTable mail;
    messagetable::DefineMailTable(mail);
    s.Header = {"Subject: no date", "", "."};
    FillMessageRow(mail, s, 1);
    // The mail table ends in browse state: the row is posted, not left open for editing.
    QCOMPARE(mail.State(), TDataSetState::dsBrowse);
    // With no Date or X-Priority line, the date column is empty and the priority falls back to " 3
    // (Normal)".
    QCOMPARE(mail.FieldByName("MM_DT").AsString(), QByteArray());
    QCOMPARE(mail.FieldByName("MM_Priority").AsString(), QByteArray(" 3 (Normal)"));
    QCOMPARE(mail.FieldByName("MM_Bytes").AsInteger(), 1234567);
}

void TestMessageTable::fillFromServer_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("empty mailbox") << 0;
    QTest::newRow("three messages") << 3;
}

void TestMessageTable::fillFromServer()
{
    QFETCH(int, count);
    // The script alternates server lines (S:) with the commands the client must send (C:); STAT
    // reports count messages.
    QString script = "S: +OK\nC: USER u\nS: +OK\nC: PASS p\nS: +OK\nC: STAT\nS: +OK " + QString::number(count) + " 999\n";
    for (int n = 1; n <= count; ++n) {
        // Each message is asked for with TOP n 0, for its header only, then LIST n for its size;
        // sizes of n * 1000 differ from STAT's 999, so each row's size must come from LIST.
        script += QString("C: TOP %1 0\nS: +OK\nS: Subject: message %1\nS: Date: day %1\nS: \nS: .\n"
                          "C: LIST %1\nS: +OK %1 %2\n")
                      .arg(n)
                      .arg(n * 1000);
    }
    FakePop3Server server;
    server.Load(script);
    TPop3Session session;
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.UserID = "u";
    session.Password = "p";
    TMemTable table;
    messagetable::DefineMemoryData(table);
    QList<int> progress;
    // The fill runs inside OnConnect while the session is logged in; the progress callback gets
    // one call per message.
    session.OnConnect = [&] { FillMessageTable(session, table, [&](int n) { progress << n; }); };
    session.Connect();
    // With an empty mailbox no TOP or LIST is sent, and the table stays empty.
    QCOMPARE(table.RecordCount(), count);
    QCOMPARE(progress.size(), count);
    int expected = 1;
    for (table.First(); !table.Eof(); table.Next(), ++expected) {
        QCOMPARE(table.FieldByName("MM_Number").AsInteger(), expected);
        // The subject keeps the blank after the header's colon.
        QCOMPARE(table.FieldByName("MM_Subj").AsString(), " message " + QByteArray::number(expected));
        QCOMPARE(table.FieldByName("MM_Bytes").AsInteger(), expected * 1000);
        QVERIFY(!table.FieldByName("Deleted").AsBoolean() && !table.FieldByName("KOI").AsBoolean());
    }
    // Verify returns an empty string only when every scripted command arrived in order.
    QCOMPARE(server.Verify(), QString());
}

void TestMessageTable::fillStopsAtFailure()
{
    FakePop3Server server;
    // Message 1 has an empty header; the server refuses TOP 2 with -ERR.
    server.Load("S: +OK\nC: USER u\nS: +OK\nC: PASS p\nS: +OK\nC: STAT\nS: +OK 3 999\n"
                "C: TOP 1 0\nS: +OK\nS: \nS: .\nC: LIST 1\nS: +OK 1 10\n"
                "C: TOP 2 0\nS: -ERR gone\n");
    TPop3Session session;
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.UserID = "u";
    session.Password = "p";
    TMemTable table;
    messagetable::DefineMailTable(table);
    session.OnConnect = [&] { FillMessageTable(session, table); };
    try {
        // The failure comes out of Connect as an Exception whose message is the server's reply
        // line, CRLF included.
        session.Connect();
        QFAIL("no failure");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QByteArray("-ERR gone\r\n"));
    }
    QCOMPARE(table.RecordCount(), 1); // the stored row stays, no partial row
    // The table is back in browse state, so the failed message left no open append behind.
    QCOMPARE(table.State(), TDataSetState::dsBrowse);
}

void TestMessageTable::conversions_data()
{
    // Each row pairs KOI8-R bytes with the Windows-1251 bytes KoiToWin must give; rows named
    // unchanged hold bytes it leaves alone.
    QTest::addColumn<QByteArray>("koi");
    QTest::addColumn<QByteArray>("win");
    QTest::newRow("a") << QByteArray("\xc1") << QByteArray("\xe0");
    QTest::newRow("yu") << QByteArray("\xc0") << QByteArray("\xfe");
    QTest::newRow("A") << QByteArray("\xe1") << QByteArray("\xc0");
    QTest::newRow("hard sign") << QByteArray("\xff") << QByteArray("\xda");
    QTest::newRow("ya") << QByteArray("\xd1") << QByteArray("\xff");
    QTest::newRow("yo unchanged") << QByteArray("\xa3\xb3") << QByteArray("\xa3\xb3");
    QTest::newRow("Latin unchanged") << QByteArray("Re: hello 123") << QByteArray("Re: hello 123");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("word") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2");
}

void TestMessageTable::conversions()
{
    QFETCH(QByteArray, koi);
    QFETCH(QByteArray, win);
    QCOMPARE(KoiToWin(koi), win);
    // Only the 64 letters are permuted: Windows' own Ё/ё are not KOI8-R's, so check
    // the inverse only where the text has none of the bytes left alone.
    if (!koi.contains('\xa3'))
        QCOMPARE(WinToKoi(win), koi);
}

void TestMessageTable::conversionsAreInverse()
{
    QByteArray all;
    // Builds every byte value from 0 to 255 once, in order.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // The two directions undo each other over all 256 values, bytes left alone included.
    QCOMPARE(WinToKoi(KoiToWin(all)), all);
    QCOMPARE(KoiToWin(WinToKoi(all)), all);
    // KoiToWin leaves every byte below 0xC0 as it is; 0xC0 is 192, so left(0xC0) covers values 0
    // to 191.
    QCOMPARE(KoiToWin(all).left(0xC0), all.left(0xC0));
    // Every KOI8-R letter reads as the same letter in Windows-1251.
    QCOMPARE(ScreenText(KoiToWin("\xf0\xd2\xc9\xd7\xc5\xd4 \xe9\xda \xed\xcf\xd3\xcb\xd7\xd9")),
             QString::fromUtf8("Привет Из Москвы"));
}

void TestMessageTable::screenText()
{
    // ScreenText reads stored bytes as Windows-1251, as the expected strings here show; ASCII
    // passes through.
    QCOMPARE(ScreenText("plain ASCII"), QString("plain ASCII"));
    QCOMPARE(ScreenText("\xa8\xb8\xb9\x88"), QString::fromUtf8("Ёё№€"));
    // An embedded zero byte does not end the text: three bytes give three characters.
    QCOMPARE(ScreenText(QByteArray("a\0b", 3)).size(), 3);
    // StoredBytes is the inverse for text Windows-1251 can hold.
    QCOMPARE(StoredBytes(QString::fromUtf8("Ёжик №5 €")), QByteArray("\xa8\xe6\xe8\xea \xb9" "5 \x88"));
    // A character Windows-1251 lacks is stored as "?".
    QCOMPARE(StoredBytes(QString::fromUtf8("日")), QByteArray("?"));
}

void TestMessageTable::switchesRows_data()
{
    QTest::addColumn<QList<int>>("selected"); // row numbers; empty: the current row (2)
    QTest::addColumn<bool>("toKoi");
    QTest::addColumn<QList<bool>>("koi");       // KOI of rows 1..3 afterwards
    QTest::addColumn<QList<bool>>("converted"); // From of rows 1..3 differs from as received
    QTest::addColumn<int>("current");
    // Before: row 2 is already KOI (its From holds the converted text).
    QTest::newRow("current row, already KOI") << QList<int>{} << true << QList<bool>{false, true, false}
                                              << QList<bool>{false, true, false} << 2;
    // Switching the current row to Windows undoes its conversion and clears the KOI mark.
    QTest::newRow("current row to Windows") << QList<int>{} << false << QList<bool>{false, false, false}
                                            << QList<bool>{false, false, false} << 2;
    // A row already KOI is not converted again, so row 2 keeps one conversion while rows 1 and 3
    // gain one; the cursor ends on the last selected row.
    QTest::newRow("three rows, one already KOI") << QList<int>{3, 1, 2} << true << QList<bool>{true, true, true}
                                                 << QList<bool>{true, true, true} << 2;
    // A selection of one bookmark acts on the current row, row 2, not on the selected row 1.
    QTest::newRow("one selected means the current row") << QList<int>{1} << true << QList<bool>{false, true, false}
                                                        << QList<bool>{false, true, false} << 2;
    // The deleted row's bookmark is skipped; the other rows are switched, and the cursor ends on
    // row 1, the last valid bookmark.
    QTest::newRow("deleted bookmark dropped") << QList<int>{3, -1, 1} << true << QList<bool>{true, true, true}
                                              << QList<bool>{true, true, true} << 1;
}

void TestMessageTable::switchesRows()
{
    QFETCH(QList<int>, selected);
    QFETCH(bool, toKoi);
    QFETCH(QList<bool>, koi);
    QFETCH(QList<bool>, converted);
    QFETCH(int, current);
    // Rows hold bytes as received; the third mixes Latin text with one high byte.
    const QByteArray received[3] = {"\xf0\xd2\xc9\xd7\xc5\xd4", "\xed\xcf\xd3\xcb\xd7\xc1", "Latin \xc1"};
    TMemTable t;
    messagetable::DefineMemoryData(t);
    t.SetIndexName("DNumberIndex");
    QList<TBookmark> bookmarks;
    for (int n = 1; n <= 3; ++n) {
        const QByteArray from = received[n - 1];
        const QByteArray subject = "subj " + received[n - 1];
        // Row 2 is shown as KOI8-R already: it holds the converted texts.
        AddRow(t, n, n == 2 ? KoiToWin(from) : from, n == 2 ? KoiToWin(subject) : subject, {}, n == 2);
        // Each bookmark is taken right after its post, while the cursor is on the new row.
        bookmarks << t.GetBookmark();
    }
    // A bookmark of a row that no longer exists.
    AddRow(t, 4, "gone");
    const TBookmark gone = t.GetBookmark();
    t.Delete();

    QList<TBookmark> selection;
    for (int n : selected)
        selection << (n < 0 ? gone : bookmarks[n - 1]);
    // Row 2 is made current before the switch; an empty or one-element selection acts on this row.
    t.GotoBookmark(bookmarks[1]);
    SwitchCodePage(t, selection, toKoi);

    QCOMPARE(t.FieldByName("MM_Number").AsInteger(), current);
    for (int n = 1; n <= 3; ++n) {
        t.GotoBookmark(bookmarks[n - 1]);
        QCOMPARE(t.FieldByName("KOI").AsBoolean(), koi[n - 1]);
        // A converted row holds KoiToWin of its received bytes in both From and Subject.
        const QByteArray expected = converted[n - 1] ? KoiToWin(received[n - 1]) : received[n - 1];
        QCOMPARE(t.FieldByName("MM_From").AsString(), expected);
        QCOMPARE(t.FieldByName("MM_Subj").AsString(), converted[n - 1] ? KoiToWin("subj " + received[n - 1])
                                                                       : "subj " + received[n - 1]);
    }
    // And back: every row has exactly its received text again.
    SwitchCodePage(t, bookmarks, false);
    for (int n = 1; n <= 3; ++n) {
        t.GotoBookmark(bookmarks[n - 1]);
        QCOMPARE(t.FieldByName("MM_From").AsString(), received[n - 1]);
        QVERIFY(!t.FieldByName("KOI").AsBoolean());
    }
}

QTEST_GUILESS_MAIN(TestMessageTable)
#include "tst_messagetable.moc"
