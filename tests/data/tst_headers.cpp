// Headers as real mail writes them, through the session's fill into the message
// table: what the list shows, and how the sender, subject and date orders go.
#include "data/codepage.h"
#include "data/messagetable.h"
#include "data/screentext.h"
#include "data/sortkeys.h"
#include "data/summaryrow.h"
#include "tests/support/fakepop3server.h"
#include "pop3/pop3session.h"

#include <QTest>

namespace {

// One header block (lines without terminators; \xHH escapes as the fake server reads
// them) into a one-row table.
TMemTable* Fill(const QStringList& header, TMemTable& table)
{
    // The script must match the fill's requests in this order: login, STAT reporting one message
    // of 10 bytes, TOP 1 0 for its header alone, LIST 1 for its size, then QUIT.
    FakePop3Server server;
    QString script = "S: +OK\nC: USER u\nS: +OK\nC: PASS p\nS: +OK\nC: STAT\nS: +OK 1 10\nC: TOP 1 0\nS: +OK\n";
    for (const QString& line : header)
        script += "R: " + line + "\\r\\n\n";
    // The empty line closes the header and the lone dot ends the TOP reply; LIST and QUIT follow
    // only after that.
    script += "S: \nS: .\nC: LIST 1\nS: +OK 1 10\nC: QUIT\nS: +OK\n";
    server.Load(script);
    TPop3Session session;
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.UserID = "u";
    session.Password = "p";
    // The table is filled from within the connect callback, while the session is logged in; the
    // table is read once Fill returns.
    session.OnConnect = [&] { FillMessageTable(session, table, {}); };
    session.Connect();
    session.Disconnect();
    // Returns the same table it was given, now holding the one row that STAT announced.
    return &table;
}

// The text the list shows for row 0 in the named field, not the stored bytes.
QString Shown(TMemTable& table, const char* field)
{
    return table.DisplayTextAt(0, table.FieldNo(field));
}

} // namespace

// Qt Test runs each private slot as one test, and a slot with a _data twin runs once for every row
// that twin adds.
class TestHeaders : public QObject {
    Q_OBJECT
private slots:
    void shown_data();
    void shown();
    void koiSwitchOnRawKoi();
    void orders();
    void encodedWords_data();
    void encodedWords();
    void oneLinePlaces_data();
    void oneLinePlaces();
    void longUtf8SubjectCutOnACharacter();
    void legacyDates_data();
    void legacyDates();
};

void TestHeaders::shown_data()
{
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("subject");
    // 600 characters stays well under the subject field's 2048 bytes, so a subject this long must
    // show whole.
    const QString a600 = QString(600, 'a');
    QTest::newRow("UTF-8, B") << QStringList{"Subject: =?UTF-8?B?0J/RgNC40LLQtdGCLCDQvNC40YA=?="} << QString()
                              << QString::fromUtf8("Привет, мир");
    QTest::newRow("KOI8-R, Q") << QStringList{"Subject: =?koi8-r?Q?=F0=D2=C9=D7=C5=D4?="} << QString()
                               << QString::fromUtf8("Привет");
    QTest::newRow("Windows-1251, B, lower case") << QStringList{"Subject: =?windows-1251?b?z/Do4uXy?="} << QString()
                                                 << QString::fromUtf8("Привет");
    QTest::newRow("ISO-8859-1 and -15, adjacent words joined")
        << QStringList{"Subject: =?ISO-8859-1?Q?caf=E9?= =?ISO-8859-15?Q?_=A4?="} << QString()
        << QString::fromUtf8("café €");
    QTest::newRow("ISO-8859-2") << QStringList{"Subject: =?iso-8859-2?Q?=A3=F3d=BC?="} << QString()
                                << QString::fromUtf8("Łódź");
    QTest::newRow("GB2312") << QStringList{"Subject: =?GB2312?B?xOO6ww==?="} << QString() << QString::fromUtf8("你好");
    // A header line that starts with a blank continues the previous one, and the encoded words on
    // both sides of the fold are joined.
    QTest::newRow("split across a fold") << QStringList{"Subject: =?UTF-8?Q?Gr=C3=BC?=", " =?UTF-8?Q?=C3=9Fe?="}
                                         << QString() << QString::fromUtf8("Grüße");
    QTest::newRow("malformed stays as written") << QStringList{"Subject: =?UTF-8?X?abc?= and =?bad"} << QString()
                                                << QString("=?UTF-8?X?abc?= and =?bad");
    QTest::newRow("raw UTF-8") << QStringList{"Subject: \\xd0\\x9f\\xd1\\x80\\xd0\\xb8\\xd0\\xb2\\xd0\\xb5\\xd1\\x82"}
                               << QString() << QString::fromUtf8("Привет");
    // Raw bytes that are not UTF-8 are expected to show just as ScreenText shows those same bytes,
    // with no KOI8-R guess.
    QTest::newRow("raw KOI8-R shows as Windows-1251") << QStringList{"Subject: \\xf0\\xd2\\xc9\\xd7\\xc5\\xd4"}
                                                      << QString() << ScreenText("\xf0\xd2\xc9\xd7\xc5\xd4");
    QTest::newRow("folded From, address on the next line")
        << QStringList{"From: Ann", " <ann@example.org>", "Subject: x"} << QString("Ann <ann@example.org>") << "x";
    QTest::newRow("upper-case field names") << QStringList{"FROM: bob@example.org", "SUBJECT: Cheap offer"}
                                            << QString("bob@example.org") << QString("Cheap offer");
    QTest::newRow("encoded display name")
        << QStringList{"From: =?UTF-8?B?0JjQstCw0L0=?= <ivan@example.ru>", "Subject: y"}
        << QString::fromUtf8("Иван <ivan@example.ru>") << QString("y");
    QTest::newRow("a 600-character subject, whole") << QStringList{"Subject: " + a600} << QString() << a600;
    // Each control character, 0x01 and 0x7f, shows as U+FFFD.
    QTest::newRow("control characters") << QStringList{"Subject: a\\x01b\\x7f"} << QString()
                                        << QString::fromUtf8("a\uFFFDb\uFFFD");
}

void TestHeaders::shown()
{
    QFETCH(QStringList, header);
    QFETCH(QString, from);
    QFETCH(QString, subject);
    TMemTable table;
    messagetable::DefineMemoryData(table);
    Fill(header, table);
    QCOMPARE(table.RecordCount(), 1);
    // Trimmed because the stored field keeps the blank after the colon, for example " Привет"
    // further on.
    QCOMPARE(Shown(table, "MM_Subj").trimmed(), subject);
    // Rows that only test the subject give an empty sender and skip this check; below, the first
    // five bytes of the first line, such as "Subje", must appear in MM_Header.
    if (!from.isEmpty())
        QCOMPARE(Shown(table, "MM_From").trimmed(), from);
    // The header pane's text keeps the lines as received.
    QVERIFY(table.ValueAt(0, table.FieldNo("MM_Header")).contains(QFile::encodeName(header.first()).left(5)));
}

// The KOI8-R switch on a raw KOI8-R row still converts the stored bytes.
void TestHeaders::koiSwitchOnRawKoi()
{
    TMemTable table;
    messagetable::DefineMemoryData(table);
    Fill({"Subject: \\xf0\\xd2\\xc9\\xd7\\xc5\\xd4"}, table);
    // The stored value includes the leading blank, so the expected bytes are KoiToWin of " " plus
    // the raw bytes.
    SwitchCodePage(table, {}, true);
    QCOMPARE(table.ValueAt(0, table.FieldNo("MM_Subj")), KoiToWin(" \xf0\xd2\xc9\xd7\xc5\xd4"));
    QCOMPARE(Shown(table, "MM_Subj"), QString::fromUtf8(" Привет"));
}

// Sender and subject order by the text as shown, letter case ignored; dates by their
// point in time, obsolete forms included, an unreadable date first.
void TestHeaders::orders()
{
    TMemTable table;
    messagetable::DefineMemoryData(table);
    // Two subjects are encoded words, so the order only comes out right if the index sorts decoded
    // text; sorted raw, "=?" would come first.
    const QStringList subjects{"=?UTF-8?Q?zebra?=", "apple", "Mango", "=?UTF-8?B?QmFuYW5h?="};
    const QStringList dates{"Mon, 7 Feb 2022 10:00:00 +0000", "Tue, 1 Feb 2022 10:00:00 +0000",
                            "Fri, 4 Feb 2022 23:30:00 -0500", // 5 Feb 04:30 UTC
                            "not a date"};
    for (int i = 0; i < 4; ++i) {
        TMemTable one;
        messagetable::DefineMemoryData(one);
        // Each message goes through its own one-row fill, and its values are then copied into the
        // shared table; the sender is one encoded letter, 'd' - i, so d, c, b, a for i = 0 to 3.
        Fill({"Subject: " + subjects[i], "Date: " + dates[i], "From: =?UTF-8?Q?" + QString(QChar('d' - i)) + "?="}, one);
        table.Append();
        // The stored bytes are copied as they are, so each index keys on exactly what the fill
        // wrote.
        for (const char* field : {"MM_From", "MM_Subj", "MM_DT", "MM_Priority"})
            table.FieldByName(field).SetAsString(one.ValueAt(0, one.FieldNo(field)));
        // MM_Number records the input position, i + 1, so each order can be read back as a list of
        // numbers.
        table.FieldByName("MM_Number").SetAsInteger(i + 1);
        table.FieldByName("MM_Bytes").SetAsInteger(10);
        table.Post();
    }
    // Switches the active index and reads MM_Number row by row in that index's order.
    auto numbers = [&](const char* index) {
        table.SetIndexName(index);
        QList<int> order;
        for (int row = 0; row < table.RecordCount(); ++row)
            order << table.IntegerAt(row, table.FieldNo("MM_Number"));
        return order;
    };
    // Case is ignored: by plain byte order, "Banana" and "Mango" would come before "apple".
    QCOMPARE(numbers("ASubjIndex"), (QList<int>{2, 4, 3, 1})); // apple, Banana, Mango, zebra
    QCOMPARE(numbers("DSubjIndex"), (QList<int>{1, 3, 4, 2}));
    // The unreadable date sorts first going up and last going down.
    QCOMPARE(numbers("ADTIndex"), (QList<int>{4, 2, 3, 1}));   // unreadable, 1, 5, 7 February
    QCOMPARE(numbers("DDTIndex"), (QList<int>{1, 3, 2, 4}));
    QCOMPARE(numbers("AFromIndex"), (QList<int>{4, 3, 2, 1})); // a, b, c, d
}

// Encoded words of real mail, each decoded on its own and joined by charset.
void TestHeaders::encodedWords_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("shown");
    QTest::newRow("padded B word, then more of the same charset")
        << QByteArray("=?utf-8?b?w6nDqQ==?= =?utf-8?b?w6nDqcOp?=") << QString::fromUtf8("ééééé");
    // The bytes of adjacent words in one charset are joined before decoding, so a character whose
    // bytes span two words shows once, whole.
    QTest::newRow("a character split across two words") << QByteArray("=?UTF-8?B?w6k=?= =?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=")
                                                          << QString::fromUtf8("éé");
    QTest::newRow("long Japanese subject in ISO-2022-JP words")
        << QByteArray("=?ISO-2022-JP?B?GyRCJE4lRiU5JUgbKEI=?= =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=")
        << QString::fromUtf8("のテスト日本語");
    QTest::newRow("Q word split inside a character") << QByteArray("=?utf-8?q?caf=C3?= =?utf-8?q?=A9_au_lait?=")
                                                     << QString::fromUtf8("café au lait");
    QTest::newRow("unpadded B words") << QByteArray("=?utf-8?b?w6nDqQ?= =?utf-8?b?w6k?=") << QString::fromUtf8("ééé");
    // Adjacent words in different charsets are each decoded in their own charset and are not
    // joined.
    QTest::newRow("mixed charsets keep their own") << QByteArray("=?iso-8859-1?q?caf=E9?= =?koi8-r?b?8NLJ18XU?=")
                                                   << QString::fromUtf8("caféПривет");
    QTest::newRow("text between words stays") << QByteArray("Re: =?utf-8?q?caf=C3=A9?= and =?utf-8?q?th=C3=A9?=!")
                                              << QString::fromUtf8("Re: café and thé!");
    // Text that is not valid base64 leaves the whole word as written.
    QTest::newRow("not valid B: as written") << QByteArray("=?iso-8859-1?B?%s?=") << QString("=?iso-8859-1?B?%s?=");
    QTest::newRow("unknown encoding: as written") << QByteArray("=?utf-8?x?abc?= tail") << QString("=?utf-8?x?abc?= tail");
    // The "*fr" language suffix after the charset is dropped, and the word decodes as UTF-8.
    QTest::newRow("language of RFC 2231") << QByteArray("=?utf-8*fr?q?th=C3=A9?=") << QString::fromUtf8("thé");
    // For an unknown charset the bytes are read as UTF-8.
    QTest::newRow("charset the system does not know, UTF-8 bytes")
        << QByteArray("=?x-no-such-set?q?caf=C3=A9?=") << QString::fromUtf8("café");
}

void TestHeaders::encodedWords()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, shown);
    // Decoded directly first, then through the fill; both must give the same text.
    QCOMPARE(ScreenText(field), shown);
    // Through the fill, as the list shows it.
    TMemTable table;
    messagetable::DefineMemoryData(table);
    Fill({"Subject: " + QString::fromLatin1(field)}, table);
    QCOMPARE(Shown(table, "MM_Subj").trimmed(), shown);
}

// An encoded line break (CR, LF, CR LF, a Unicode separator) in a sender or subject
// never makes a second line where one line is shown: the list cell, the sort key.
void TestHeaders::oneLinePlaces_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("shown");
    // Each kind of break, including CR LF taken as a pair, becomes a single blank.
    QTest::newRow("LF") << "=?utf-8?q?one=0Atwo?=" << "one two";
    QTest::newRow("CR LF") << "=?utf-8?q?one=0D=0Atwo?=" << "one two";
    QTest::newRow("CR") << "=?utf-8?q?one=0Dtwo?=" << "one two";
    QTest::newRow("line separator") << "=?utf-8?q?one=E2=80=A8two?=" << "one two";
    QTest::newRow("paragraph separator") << "=?utf-8?q?one=E2=80=A9two?=" << "one two";
    // Here the separator arrives as raw UTF-8 bytes, not inside an encoded word.
    QTest::newRow("raw UTF-8 line separator") << "one\\xe2\\x80\\xa8two" << "one two";
}

void TestHeaders::oneLinePlaces()
{
    QFETCH(QString, subject);
    QFETCH(QString, shown);
    TMemTable table;
    messagetable::DefineMemoryData(table);
    Fill({"Subject: " + subject}, table);
    QCOMPARE(Shown(table, "MM_Subj").trimmed(), shown);
    const QByteArray stored = table.ValueAt(0, table.FieldNo("MM_Subj"));
    // The sort key's text, derived from the stored bytes, must also be on one line, matching the
    // list cell.
    QCOMPARE(QString::fromUtf8(sortkeys::ShownText(stored)), shown);
}

// A raw UTF-8 subject longer than the field is cut before a character, so it stays
// UTF-8 and shows as such (not as Windows-1251).
void TestHeaders::longUtf8SubjectCutOnACharacter()
{
    QString subject;
    // With the blank after the colon the field gets 1 + 2200 bytes, and byte 2048 is the first
    // byte of an é pair, so a cut there would leave half a character.
    for (int i = 0; i < 1100; ++i)
        subject += "\\xc3\\xa9"; // é, two bytes: the field's 2048th byte falls inside one
    TMemTable table;
    messagetable::DefineMemoryData(table);
    Fill({"Subject: " + subject}, table);
    const QByteArray stored = table.ValueAt(0, table.FieldNo("MM_Subj"));
    // 2047 = 1 blank + 1023 whole two-byte characters.
    QCOMPARE(stored.size(), qsizetype(2047));
    QCOMPARE(Shown(table, "MM_Subj"), " " + QString(1023, QChar(0xE9)));
    // Text that is not UTF-8 is cut at the field's size as before.
    TMemTable raw;
    messagetable::DefineMemoryData(raw);
    // 1 blank + 2100 single bytes that are not UTF-8, cut at exactly 2048.
    Fill({"Subject: " + QString("\\xe9").repeated(2100)}, raw);
    QCOMPARE(raw.ValueAt(0, raw.FieldNo("MM_Subj")).size(), qsizetype(2048));
}

// Dates in forms older mailers wrote sort at their point in time.
void TestHeaders::legacyDates_data()
{
    QTest::addColumn<QByteArray>("legacy");
    QTest::addColumn<QByteArray>("standard");
    QTest::newRow("zone without a blank") << QByteArray("Wed, 3 Apr 2002 14:58:26+0800")
                                          << QByteArray("Wed, 3 Apr 2002 14:58:26 +0800");
    QTest::newRow("time with dots") << QByteArray("5 Feb 2003 13.47.26 -0800") << QByteArray("5 Feb 2003 13:47:26 -0800");
    QTest::newRow("time with dots, no seconds") << QByteArray("5 Feb 2003 13.47 -0800")
                                                << QByteArray("5 Feb 2003 13:47 -0800");
    QTest::newRow("negative zone without a blank") << QByteArray("Thu, 4 Apr 2002 01:02:03-0500")
                                                   << QByteArray("Thu, 4 Apr 2002 01:02:03 -0500");
}

void TestHeaders::legacyDates()
{
    QFETCH(QByteArray, legacy);
    QFETCH(QByteArray, standard);
    const QByteArray key = sortkeys::DateTime(legacy);
    // An empty key is ruled out first, since two dates that both gave empty keys would still
    // compare equal below.
    QVERIFY(!key.isEmpty());
    // The legacy form must give the same key as its standard spelling, so both sort at the same
    // point in time.
    QCOMPARE(key, sortkeys::DateTime(standard));
}

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestHeaders)
#include "tst_headers.moc"
