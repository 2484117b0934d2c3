/*
 * Runs DecodeBodyText over a table of message bodies, each with a count of text lines, a
 * Content-Type value and a transfer encoding. The result either carries decoded text as a QString,
 * with Decoded set, or the bytes left undecoded, and Html is set for text/html. Each data row
 * picks one rule: how the charset is found (plain, quoted, RFC 2231 extended or continued, in any
 * case), what happens with no charset or an unknown one, and how lines past the text lines are
 * added.
 */
#include "data/mimetext.h"

#include <QTest>

class TestMimeText : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
};

void TestMimeText::decodes_data()
{
    QTest::addColumn<QList<QByteArray>>("body");
    QTest::addColumn<int>("textLines");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<QString>("text");   // when decoded
    QTest::addColumn<QByteArray>("bytes"); // otherwise
    QTest::addColumn<bool>("html");
    // Body lines are joined with a line break each, but a trailing "=" in quoted-printable joins
    // the next line without one.
    QTest::newRow("quoted-printable UTF-8, soft break")
        << QList<QByteArray>{"Gr=C3=BC=C3=9Fe aus K=C3=B6=", "ln"} << 2 << QByteArray("text/plain; charset=UTF-8")
        << QByteArray("quoted-printable") << true << QString::fromUtf8("Grüße aus Köln\n") << QByteArray() << false;
    // A Cyrillic code page that is declared is shown as declared, like any other.
    QTest::newRow("base64 windows-1251, declared")
        << QList<QByteArray>{"z/Do4uXy"} << 1 << QByteArray("text/plain; charset=\"windows-1251\"")
        << QByteArray("base64") << true << QString::fromUtf8("Привет") << QByteArray() << false;
    QTest::newRow("KOI8-R, quoted-printable, declared")
        << QList<QByteArray>{"=F0=D2=C9=D7=C5=D4"} << 1 << QByteArray("text/plain; charset=koi8-r")
        << QByteArray("Quoted-Printable") << true << QString::fromUtf8("Привет\n") << QByteArray() << false;
    // A declared US-ASCII leaves the high bytes undecoded, with a line break added.
    QTest::newRow("US-ASCII stays bytes (the code-page switch decides)")
        << QList<QByteArray>{"\xf0\xd2\xc9\xd7\xc5\xd4"} << 1 << QByteArray("text/plain; charset=us-ascii")
        << QByteArray("8bit") << false << QString() << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4\n") << false;
    // In the extended form the charset is the value after the second quote; the parts before it
    // name the value's own charset and the language.
    QTest::newRow("charset as an RFC 2231 extended parameter")
        << QList<QByteArray>{"caf\xe9"} << 1 << QByteArray("text/plain; charset*=us-ascii'en'iso-8859-1")
        << QByteArray() << true << QString::fromUtf8("café\n") << QByteArray() << false;
    // Numbered continuations are joined in order before the charset is read, and the parameter
    // name matches in capitals.
    QTest::newRow("charset continued, field name in capitals")
        << QList<QByteArray>{"caf\xe9"} << 1 << QByteArray("TEXT/PLAIN; CHARSET*0=\"iso-8859\"; CHARSET*1=\"-1\"")
        << QByteArray() << true << QString::fromUtf8("café\n") << QByteArray() << false;
    // Without a charset or an encoding the body stays bytes, and "=41" is not decoded.
    QTest::newRow("no charset, no encoding") << QList<QByteArray>{"plain =41 text"} << 1 << QByteArray() << QByteArray()
                                             << false << QString() << QByteArray("plain =41 text\n") << false;
    QTest::newRow("ISO-8859-1 on a folded type")
        << QList<QByteArray>{"caf\xe9"} << 1 << QByteArray("text/plain; format=flowed; charset=iso-8859-1")
        << QByteArray("8bit") << true << QString::fromUtf8("café\n") << QByteArray() << false;
    QTest::newRow("unknown charset stays bytes")
        << QList<QByteArray>{"abc"} << 1 << QByteArray("text/plain; charset=x-no-such-set") << QByteArray() << false
        << QString() << QByteArray("abc\n") << false;
    // Only the first line is text and is base64-decoded; the second line, past textLines, is
    // appended as it is.
    QTest::newRow("HTML, file entries after the text")
        << QList<QByteArray>{"PHA+SGk8L3A+", "\r\nFile \"a.pdf\" extracted"} << 1
        << QByteArray("text/html; charset=utf-8") << QByteArray("base64") << true
        << QString("<p>Hi</p>\r\nFile \"a.pdf\" extracted\n") << QByteArray() << true;
}

void TestMimeText::decodes()
{
    QFETCH(QList<QByteArray>, body);
    QFETCH(int, textLines);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, encoding);
    QFETCH(bool, decoded);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, html);
    const TBodyText result = DecodeBodyText(body, textLines, contentType, encoding);
    QCOMPARE(result.Decoded, decoded);
    QCOMPARE(result.Html, html);
    if (decoded)
        QCOMPARE(result.Text, text);
    else
        QCOMPARE(result.Bytes, bytes);
}

QTEST_GUILESS_MAIN(TestMimeText)
#include "tst_mimetext.moc"
