/*
 * Checks how retrieved mail is split, decoded and stored. It tests TPartDecoder's base64 and
 * uuencode line handling and TAttachmentFolder's name cleaning and numbering directly. It then
 * drives TPop3Session::RetrieveMessage against FakePop3Server scripts fed with stored test
 * messages. Retrieval bundles a scripted server, a logged-in session and a temporary attachment
 * folder. Each test queues RETR replies, retrieves, then checks header, body lines, attachment
 * names and file contents. Many tests finish by sending NOOP to prove the session read the whole
 * reply and is still in step with the server. Failure cases check the raised error, the start and
 * end events, and that no file is written outside the folder.
 */
#include "platform/attachmentfolder.h"
#include "tests/support/fakepop3server.h"
#include "transport/partdecode.h"
#include "pop3/pop3session.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // An unreadable file gives "<missing>" rather than an empty array, so a comparison with
    // expected empty content still fails visibly.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A stored message as a RETR reply: CR LF line ends, dot-stuffing, the "." line.
QByteArray ReplyFor(const QByteArray& message)
{
    QByteArray reply;
    // Splitting on LF leaves an empty last element when the message ends with a newline. Dropping
    // it avoids a spurious blank line before the terminator. Example: "a\n.b\n" becomes
    // "a\r\n..b\r\n.\r\n".
    QList<QByteArray> lines = message.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('.'))
            line.prepend('.');
        reply += line + "\r\n";
    }
    return reply + ".\r\n";
}

QByteArray Message(const char* name)
{
    // QFINDTESTDATA resolves the file relative to the test's source or build folder, under
    // "messages/".
    return ReadFile(QFINDTESTDATA(QString("messages/") + name));
}

// Connect must send USER, PASS and STAT in this order. STAT reports one message, so RETR 1 is
// valid in every test that appends to this script.
const char kLogin[] = "S: +OK\nC: USER u\nS: +OK\nC: PASS p\nS: +OK\nC: STAT\nS: +OK 1 100\n";

// A session logged in to a fake server that answers RETR 1 with each reply in turn.
struct Retrieval {
    FakePop3Server server;
    TPop3Session session;
    QTemporaryDir folder;
    QStringList events;

    // The whole script must be loaded before Connect, which runs in the constructor. Each reply is
    // expected after its own "RETR 1", so n replies allow n retrievals. The "after" script, such
    // as a NOOP, follows the last of them.
    explicit Retrieval(const QList<QByteArray>& replies, const QString& after = {})
    {
        server.Load(kLogin);
        for (const QByteArray& reply : replies) {
            server.Expect("RETR 1");
            // ReplyFor already ends the reply with the "." line, so only the status line is
            // prepended here.
            server.SendRaw("+OK message follows\r\n" + reply);
        }
        server.Load(after);
        session.Host = "127.0.0.1";
        session.Port = server.Port();
        session.UserID = "u";
        session.Password = "p";
        session.TimeOut = 5000;
        session.AttachFilePath = QFile::encodeName(folder.path()) + "/";
        session.OnRetrieveStart = [this] { events << "start"; };
        session.OnRetrieveEnd = [this] { events << "end"; };
        session.Connect();
    }
    QString Path(const char* name) const { return folder.filePath(name); }
    QStringList Files() const
    {
        // Hidden files are included, so a name like ".bashrc" is counted. Sorting by name keeps
        // comparisons with fixed lists stable.
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

} // namespace

class TestRetrieve : public QObject {
    Q_OBJECT
private slots:
    void base64Lines_data();
    void base64Lines();
    void uuencode();
    void safeNames_data();
    void safeNames();

    void plainMessage();
    void multipartWithAttachment();
    void unquotedBoundaryAndKeptPart();
    void base64Body();
    void uuencodedPart();
    void nestedMultipart();
    void malformedEndsAtTheDotLine_data();
    void malformedEndsAtTheDotLine();
    void freshStateForEachHeader();
    void headerFieldsByName_data();
    void headerFieldsByName();
    void hostileNames();
    void neverFollowsLinks();
    void refusedAndDeleteOnRead();
    void fileFailureKeepsSessionInStep();
};

void TestRetrieve::base64Lines_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("plain") << QByteArray("SGVsbG8s\r\nIHdvcmxk\r\n") << QByteArray("Hello, world");
    QTest::newRow("padding ends the data after its line")
        << QByteArray("SGk=\r\nSGVsbG8=\r\n") << QByteArray("Hi");
    // An "=" in the third position of a quartet ends decoding immediately, so the rest of the line
    // and every later line are ignored.
    QTest::newRow("third character '=' ends it at once") << QByteArray("QQ==QUJD\r\nQUJD\r\n") << QByteArray("A");
    QTest::newRow("==== line skipped") << QByteArray("====\r\nQUJD\r\n") << QByteArray("ABC");
    QTest::newRow("short lines skipped") << QByteArray("QQ\r\n\r\nQUJD\r\n") << QByteArray("ABC");
    QTest::newRow("leading junk skipped") << QByteArray("  *QUJD\r\n") << QByteArray("ABC");
    // When "=" is the first character kept, it ends the data before anything is produced, so the
    // output is empty.
    QTest::newRow("leading '=' stops everything") << QByteArray(" =QUJD\r\nQUJD\r\n") << QByteArray();
    QTest::newRow("bare LF lines") << QByteArray("QUJD\nREVG\n") << QByteArray("ABCDEF");
    QTest::newRow("last line without LF") << QByteArray("QUJD\r\nREVG") << QByteArray("ABCDEF");
    const QByteArray big(300, 'x');
    // 300 bytes encode to exactly 400 base64 characters (300 / 3 * 4), so the line has no padding.
    QTest::newRow("line of 400 characters") << big.toBase64() + "\r\n" << big;
    QTest::newRow("stray character inside") << QByteArray("QUJD*REVG\r\n") << QByteArray("ABCDEF");
}

void TestRetrieve::base64Lines()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    TPartDecoder decoder;
    int begins = 0, ends = 0;
    decoder.OnBeginDecode = [&] { ++begins; };
    decoder.OnEndDecode = [&] { ++ends; };
    QBuffer in(&input), out;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    decoder.Decode(in, out);
    QCOMPARE(out.data(), output);
    // Decode must call each callback exactly once per stream, whatever the input.
    QCOMPARE(begins, 1);
    QCOMPARE(ends, 1);

    // The same, fed one line at a time.
    QByteArray fed;
    // BeginDecode resets the decoder's state between the two passes. The lines passed on still end
    // in CR when the input used CR LF, and the last element is empty when the input ends with a
    // newline.
    decoder.BeginDecode();
    for (QByteArray line : input.split('\n'))
        decoder.DecodeLine(line, fed);
    QCOMPARE(fed, output);
}

void TestRetrieve::uuencode()
{
    QByteArray data;
    for (int b = 0; b < 256; ++b)
        data += char(b);
    data += "tail";
    const QByteArray message = Message("uuencode.eml");
    const qsizetype begin = message.indexOf("begin 644");
    // Takes the part from its "begin 644" line up to the boundary, so the decoder sees the framing
    // lines as well as the data.
    const QByteArray part = message.mid(begin, message.indexOf("--UU--") - begin);
    TPartDecoder decoder;
    decoder.Method = DecodeMethods::uuCode;
    // The data is all 256 byte values followed by "uuencoded tail". Finished() must report that
    // the end line was reached.
    QByteArray input = part, expected = data.left(256) + "uuencoded tail";
    QBuffer in(&input), out;
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    decoder.Decode(in, out);
    QCOMPARE(out.data(), expected); // the begin and end lines are framing, not data
    QVERIFY(decoder.Finished());
}

void TestRetrieve::safeNames_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("safe");
    QTest::newRow("plain") << QByteArray("report.txt") << QByteArray("report.txt");
    QTest::newRow("up and out") << QByteArray("../../.bashrc") << QByteArray(".bashrc");
    QTest::newRow("absolute") << QByteArray("/etc/passwd") << QByteArray("passwd");
    QTest::newRow("backslashes") << QByteArray("..\\..\\x") << QByteArray("x");
    QTest::newRow("NUL and CR dropped") << QByteArray("a\0b\rc.txt", 9) << QByteArray("abc.txt");
    QTest::newRow("dot dot") << QByteArray("..") << QByteArray();
    QTest::newRow("trailing slash") << QByteArray("dir/") << QByteArray();
    // 1000 characters plus ".pdf" are cut to 196 plus ".pdf", 200 in all, keeping the extension.
    QTest::newRow("long, extension kept") << QByteArray(1000, 'n') + ".pdf" << QByteArray(196, 'n') + ".pdf";
}

void TestRetrieve::safeNames()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, safe);
    QCOMPARE(TAttachmentFolder::SafeName(raw), safe);
    QCOMPARE(TAttachmentFolder::NumberedName("report.txt", 2), QByteArray("report_2.txt"));
    // The expected numbered names show where the number goes: "report.txt" with 2 gives
    // "report_2.txt", "a.b.c" with 1 gives "a_1.b", and a name without a dot gets a trailing dot.
    QCOMPARE(TAttachmentFolder::NumberedName("a.b.c", 1), QByteArray("a_1.b"));
    QCOMPARE(TAttachmentFolder::NumberedName("readme", 1), QByteArray("readme_1."));
}

void TestRetrieve::plainMessage()
{
    Retrieval r({ReplyFor(Message("plain.eml"))}, "C: NOOP\nS: +OK");
    r.session.RetrieveMessage(1);
    const TMailMessage& m = r.session.MailMessage();
    // Seven entries, the last empty: the blank line that ends the header is kept as the header's
    // final entry.
    QCOMPARE(m.Header.size(), 7);
    QCOMPARE(m.Header.last(), QByteArray());
    // The second body line arrives dot-stuffed and is stored with one dot removed.
    QCOMPARE(m.Body, (QList<QByteArray>{"First line of the body.", ".A line that starts with a dot.", "", "Last line."}));
    QVERIFY(m.Attachments.isEmpty());
    // The value keeps the blank that follows "Subject:".
    QCOMPARE(m.Subject, QByteArray(" Plain text"));
    QCOMPARE(m.From, QByteArray("\"Ann\" <ann@example.org>"));
    QCOMPARE(m.MessageId, QByteArray("<plain-1@example.org>"));
    QVERIFY(r.Files().isEmpty());
    QCOMPARE(r.events, (QStringList{"start", "end"}));
    QVERIFY(!r.session.SessionBusy());
    // The NOOP reply matching proves no line of the RETR reply was left unread.
    QCOMPARE(r.session.Transaction("NOOP"), QByteArray("+OK\r\n")); // in step with the server
    QCOMPARE(r.server.Verify(), QString());
}

void TestRetrieve::multipartWithAttachment()
{
    const QByteArray reply = ReplyFor(Message("multipart.eml"));
    Retrieval r({reply, reply});
    QStringList reports;
    r.session.ReportLevel = 1;
    // With ReportLevel 1 the session reports progress through OnStatus. Server replies starting
    // with "+OK" are filtered out, so only the session's own messages are compared.
    r.session.OnStatus = [&](const QByteArray& s) {
        if (!s.startsWith("+OK"))
            reports << QString::fromLatin1(s);
    };
    r.session.RetrieveMessage(1);
    const TMailMessage& m = r.session.MailMessage();
    QCOMPARE(m.Body, (QList<QByteArray>{"See the report attached.", "Regards", "\r\nFile \"report.txt\" extracted"}));
    QCOMPARE(m.Attachments, QList<QByteArray>{"report.txt"});
    QCOMPARE(ReadFile(r.Path("report.txt")), QByteArray("Hello, this is the attachment.\nSecond line.\n"));
    // The work file Temp.mme keeps the encoded part as received and stays in the folder after
    // decoding.
    QCOMPARE(ReadFile(r.Path("Temp.mme")),
             QByteArray("SGVsbG8sIHRoaXMgaXMgdGhlIGF0dGFjaG1lbnQu\r\nClNlY29uZCBsaW5lLgo=\r\n"));
    QCOMPARE(reports, (QStringList{"Extracting file", "Extracting file", "Decoding file", "Message Retrieved"}));

    // The same attachment again: the first file stays, the second gets a number.
    r.session.RetrieveMessage(1);
    // The existing report.txt is never overwritten. The same name gets a "_1" suffix, and the
    // content is identical.
    QCOMPARE(r.session.MailMessage().Attachments, QList<QByteArray>{"report_1.txt"});
    QCOMPARE(r.Files(), (QStringList{"Temp.mme", "report.txt", "report_1.txt"}));
    QCOMPARE(ReadFile(r.Path("report_1.txt")), ReadFile(r.Path("report.txt")));
}

void TestRetrieve::unquotedBoundaryAndKeptPart()
{
    Retrieval r({ReplyFor(Message("unquoted.eml"))});
    r.session.RetrieveMessage(1);
    QCOMPARE(r.session.MailMessage().Body, (QList<QByteArray>{"Body text.", "\r\nFile \"notes.txt\" extracted"}));
    QCOMPARE(ReadFile(r.Path("notes.txt")), QByteArray("caf=C3=A9 =\r\nis kept as it came\r\n"));
    // The part's body was kept without decoding, and the work file was moved to the part's name,
    // so Temp.mme no longer exists.
    QCOMPARE(r.Files(), QStringList{"notes.txt"}); // the work file became the part
}

void TestRetrieve::base64Body()
{
    const QByteArray reply = ReplyFor(Message("base64body.eml"));
    Retrieval r({reply, reply});
    r.session.RetrieveMessage(1);
    QCOMPARE(r.session.MailMessage().Body, (QList<QByteArray>{"Line one of the body.", "Line two."}));
    // A base64 body is both turned into body lines and written to a file. With no name given it
    // becomes text.tmp, numbered on the second retrieval.
    QCOMPARE(r.session.MailMessage().Attachments, QList<QByteArray>{"text.tmp"});
    r.session.RetrieveMessage(1);
    QCOMPARE(r.session.MailMessage().Attachments, QList<QByteArray>{"text_1.tmp"});
    QCOMPARE(r.session.MailMessage().Body.size(), 2);
}

void TestRetrieve::uuencodedPart()
{
    Retrieval r({ReplyFor(Message("uuencode.eml"))});
    r.session.RetrieveMessage(1);
    QByteArray data;
    for (int b = 0; b < 256; ++b)
        data += char(b);
    QCOMPARE(ReadFile(r.Path("pic.bin")), data + "uuencoded tail");
    QCOMPARE(r.session.MailMessage().Body.first(), QByteArray("A picture follows."));
}

void TestRetrieve::nestedMultipart()
{
    Retrieval r({ReplyFor(Message("nested.eml"))}, "C: NOOP\nS: +OK");
    r.session.RetrieveMessage(1);
    const TMailMessage& m = r.session.MailMessage();
    // The HTML part has no file name, so the note shows an empty name while the file is stored as
    // text.tmp.
    QCOMPARE(m.Body, (QList<QByteArray>{"Plain version.", "\r\nFile \"\" extracted", "\r\nFile \"data.bin\" extracted"}));
    QCOMPARE(m.Attachments, (QList<QByteArray>{"text.tmp", "data.bin"}));
    QCOMPARE(ReadFile(r.Path("text.tmp")), QByteArray("<p>HTML version.</p>\r\n"));
    QCOMPARE(ReadFile(r.Path("data.bin")), QByteArray("\0\1\2\3\4\5", 6));
    QCOMPARE(r.session.Transaction("NOOP"), QByteArray("+OK\r\n"));
}

void TestRetrieve::malformedEndsAtTheDotLine_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("headerLines");
    QTest::addColumn<QList<QByteArray>>("body");
    // Each malformed message must end at the POP3 "." line, with the header and body counts given
    // here, instead of waiting for a blank line or a boundary that never comes.
    QTest::newRow("no blank line after the header") << "noblank.eml" << 2 << QList<QByteArray>{};
    QTest::newRow("no line holds the boundary") << "noboundary.eml" << 4 << QList<QByteArray>{};
    QTest::newRow("last part not closed")
        << "unclosed.eml" << 4 << QList<QByteArray>{"Intro.", "\r\nFile \"last.txt\" extracted"};
}

void TestRetrieve::malformedEndsAtTheDotLine()
{
    QFETCH(QString, file);
    QFETCH(int, headerLines);
    QFETCH(QList<QByteArray>, body);
    Retrieval r({ReplyFor(Message(qPrintable(file)))}, "C: NOOP\nS: +OK ready");
    r.session.RetrieveMessage(1);
    QCOMPARE(r.session.MailMessage().Header.size(), headerLines);
    QCOMPARE(r.session.MailMessage().Body, body);
    // Nothing waited for lines that never come, and the next command is answered.
    QCOMPARE(r.session.Transaction("NOOP"), QByteArray("+OK ready\r\n"));
    if (file == "unclosed.eml")
        QCOMPARE(ReadFile(r.Path("last.txt")), QByteArray("last part line\r\n"));
}

void TestRetrieve::freshStateForEachHeader()
{
    // A base64 message, then a plain one: the plain body is text, not decoded.
    Retrieval r({ReplyFor(Message("base64body.eml")), ReplyFor(Message("plain.eml"))});
    r.session.RetrieveMessage(1);
    r.session.RetrieveMessage(1);
    QCOMPARE(r.session.MailMessage().Body.first(), QByteArray("First line of the body."));
    QVERIFY(r.session.MailMessage().Attachments.isEmpty());
    // The second header must not inherit the first message's base64 encoding, or its plain body
    // would be decoded.
    QCOMPARE(r.session.TransferEncoding, QByteArray());
}

// Header fields as other mail programs read them: the name up to the colon in any
// case, with or without a blank after it; parameters by RFC 2045 and RFC 2231.
void TestRetrieve::headerFieldsByName_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("encoding");   // the body's transfer encoding as found
    QTest::addColumn<QList<QByteArray>>("body"); // the body lines
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::newRow("no blank after the colon")
        << QByteArray("Subject:x\nContent-Type:text/plain; charset=utf-8\nContent-Transfer-Encoding:quoted-printable\n\n"
                      "caf=C3=A9\n")
        << QByteArray("quoted-printable") << QList<QByteArray>{"caf=C3=A9"} << QList<QByteArray>{};
    QTest::newRow("base64 without a blank, lower-case name")
        << QByteArray("content-transfer-encoding:base64\ncontent-type:text/plain\n\nSGVsbG8=\n") << QByteArray()
        << QList<QByteArray>{"Hello"} << QList<QByteArray>{"text.tmp"};
    QTest::newRow("blank before the colon, folded type")
        << QByteArray("Content-Type : multipart/mixed;\n\tboundary=\"XY\"\n\n--XY\nContent-Type: text/plain\n\nbody\n"
                      "--XY--\n")
        << QByteArray() << QList<QByteArray>{"body"} << QList<QByteArray>{};
    QTest::newRow("boundary as RFC 2231 continuations, file name extended")
        << QByteArray("Content-Type: multipart/mixed; boundary*0=\"ab\"; boundary*1=\"cd\"\n\n--abcd\n\ntext\n--abcd\n"
                      "Content-Type: application/octet-stream\n"
                      "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.txt\n\nfile\n--abcd--\n")
        << QByteArray() << QList<QByteArray>{"text", "\r\nFile \"r\xc3\xa9sum\xc3\xa9.txt\" extracted"}
        << QList<QByteArray>{"r\xc3\xa9sum\xc3\xa9.txt"};
    QTest::newRow("extended boundary, disposition before type")
        << QByteArray("Content-Type: multipart/mixed; boundary*=us-ascii'en'b%3D1\n\n--b=1\n\ntext\n--b=1\n"
                      "Content-Disposition: attachment; filename=\"a.txt\"\nContent-Type: text/plain; name=\"b.txt\"\n\n"
                      "file\n--b=1--\n")
        << QByteArray() << QList<QByteArray>{"text", "\r\nFile \"a.txt\" extracted"} << QList<QByteArray>{"a.txt"};
    QTest::newRow("a field that only mentions a name is no file name")
        << QByteArray("X-Mailer-Name: \"not a file\"\nSubject: x\n\nbody\n") << QByteArray()
        << QList<QByteArray>{"body"} << QList<QByteArray>{};
}

void TestRetrieve::headerFieldsByName()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, encoding);
    QFETCH(QList<QByteArray>, body);
    QFETCH(QList<QByteArray>, files);
    Retrieval r({ReplyFor(message)});
    r.session.RetrieveMessage(1);
    const TMailMessage& m = r.session.MailMessage();
    QCOMPARE(m.BodyTransferEncoding, encoding);
    QCOMPARE(m.Body, body);
    QCOMPARE(m.Attachments, files);
    for (const QByteArray& file : files)
        QCOMPARE(ReadFile(r.folder.filePath(QString::fromUtf8(file))), file == "text.tmp" ? QByteArray("Hello") : QByteArray("file\r\n"));
}

void TestRetrieve::hostileNames()
{
    QByteArray message = "Subject: hostile\r\nContent-Type: multipart/mixed; boundary=\"H\"\r\n\r\n--H\r\n\r\nintro\r\n";
    // Includes a name with NUL, which needs the explicit length, a name with CR, a 1000-character
    // name, ".." and the work file's own name.
    const QList<QByteArray> names{"../../.bashrc", "/etc/passwd", "..\\..\\x", QByteArray("a\0b.txt", 7),
                                  "a\rb.txt", QByteArray(1000, 'L') + ".txt", "..", "Temp.mme"};
    for (const QByteArray& name : names)
        message += "--H\r\nContent-Type: text/plain; name=\"" + name + "\"\r\n\r\ncontent of " + name.left(20) + "\r\n";
    message += "--H--\r\n";
    QTemporaryDir outside;
    Retrieval r({ReplyFor(message)});
    r.session.RetrieveMessage(1);
    // "a\0b.txt" and "a\rb.txt" both clean to "ab.txt", so the second gets "_1". ".." cleans to
    // nothing and falls back to text.tmp. "Temp.mme" is numbered, since the work file uses that
    // name.
    const QList<QByteArray> expected{".bashrc", "passwd", "x", "ab.txt", "ab_1.txt", QByteArray(196, 'L') + ".txt",
                                     "text.tmp", "Temp_1.mme"};
    QCOMPARE(r.session.MailMessage().Attachments, expected);
    for (const QByteArray& name : expected)
        QVERIFY2(QFileInfo(r.folder.filePath(QString::fromLatin1(name))).isFile(), name.constData());
    // The count proves no file beyond the expected names was left in the folder. The empty outside
    // folder shows no name escaped it.
    QCOMPARE(r.Files().size(), expected.size());
    QVERIFY(QDir(outside.path()).isEmpty());
}

void TestRetrieve::neverFollowsLinks()
{
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim");
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write("untouched");
    v.close();
    Retrieval r({ReplyFor(Message("multipart.eml"))});
    // Links placed at the names the retrieval would use, both pointing at the same file outside
    // the folder.
    QVERIFY(QFile::link(victim, r.Path("report.txt")));
    QVERIFY(QFile::link(victim, r.Path("Temp.mme")));
    r.session.RetrieveMessage(1);
    QCOMPARE(ReadFile(victim), QByteArray("untouched"));
    // The occupied name is treated as taken, so the attachment is written to report_1.txt and the
    // link stays in place.
    QCOMPARE(r.session.MailMessage().Attachments, QList<QByteArray>{"report_1.txt"});
    QVERIFY(QFileInfo(r.Path("report.txt")).isSymLink());
    QVERIFY(!QFileInfo(r.Path("Temp.mme")).isSymLink()); // the work file is made afresh
}

void TestRetrieve::refusedAndDeleteOnRead()
{
    FakePop3Server server;
    // The first RETR is refused. The second succeeds and is followed by DELE, whose reply "+OKAY"
    // the test expects to be rejected even though it begins with "+OK".
    server.Load(QString(kLogin) + "C: RETR 1\nS: -ERR no such message\n"
                                  "C: RETR 1\nS: +OK\nS: Subject: x\nS: \nS: body\nS: .\nC: DELE 1\nS: +OKAY\n");
    TPop3Session session;
    QTemporaryDir folder;
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.UserID = "u";
    session.Password = "p";
    // Has no trailing slash, unlike the Retrieval folder. Neither retrieval here writes an
    // attachment.
    session.AttachFilePath = QFile::encodeName(folder.path());
    QStringList events;
    session.OnRetrieveEnd = [&] { events << "end"; };
    session.Connect();
    try {
        session.RetrieveMessage(1);
        QFAIL("no failure");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QByteArray("-ERR no such message\r\n"));
    }
    // OnRetrieveEnd still fires when the server refuses, and the session is no longer busy
    // afterwards.
    QCOMPARE(events, QStringList{"end"});
    QVERIFY(!session.SessionBusy());

    session.DeleteOnRead = true;
    try {
        session.RetrieveMessage(1);
        QFAIL("+OKAY to DELE passed");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QByteArray("+OKAY\r\n"));
    }
    // The message body was read completely before DELE was sent, so the rejected deletion leaves
    // the retrieved message intact.
    QCOMPARE(session.MailMessage().Body, QList<QByteArray>{"body"}); // read completely first
    QCOMPARE(server.Verify(), QString());

    TPop3Session idle;
    try {
        idle.RetrieveMessage(1);
        QFAIL("retrieved without a connection");
    } catch (const Exception& e) {
        // A session that never connected must refuse to retrieve rather than attempt network I/O.
        QCOMPARE(e.Message(), QByteArray("Not Connected"));
    }
}

void TestRetrieve::fileFailureKeepsSessionInStep()
{
    Retrieval r({ReplyFor(Message("multipart.eml"))}, "C: NOOP\nS: +OK still here");
    // A folder named Temp.mme makes creating the work file fail in the middle of a reply that has
    // to be read anyway.
    QVERIFY(QDir(r.folder.path()).mkdir("Temp.mme")); // the work file cannot be made
    try {
        r.session.RetrieveMessage(1);
        QFAIL("no file failure");
    } catch (const EFileError& e) {
        QVERIFY2(e.Message().startsWith("Cannot create file ") && e.Message().contains("Temp.mme"), e.what());
    }
    // The end event and a free session show the failure path still completes the retrieval's
    // bookkeeping.
    QCOMPARE(r.events, (QStringList{"start", "end"}));
    QVERIFY(!r.session.SessionBusy());
    QCOMPARE(r.session.Transaction("NOOP"), QByteArray("+OK still here\r\n")); // the reply was read to its end

    TPop3Session session;
    session.AttachFilePath = "/nonexistent/folder/";
    FakePop3Server server;
    server.Load(kLogin);
    session.Host = "127.0.0.1";
    session.Port = server.Port();
    session.UserID = "u";
    session.Password = "p";
    session.Connect();
    try {
        session.RetrieveMessage(1);
        QFAIL("no folder failure");
    } catch (const EFileError& e) {
        // The folder is checked before anything is sent. An empty Verify() on a script ending
        // after STAT confirms no RETR reached the server.
        QVERIFY(e.Message().startsWith("Cannot open folder /nonexistent/folder/"));
    }
    QCOMPARE(server.Verify(), QString()); // no RETR was sent
}

// Runs the tests under a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestRetrieve)
#include "tst_retrieve.moc"
