// The Why's words for each kind of token: what a reader of mail understands, the
// mail's own text quoted on one line, leaning towards spam or wanted mail where the
// token's probability says which.
#include "judge/readabletoken.h"

#include <QTest>

class TestReadableToken : public QObject {
    Q_OBJECT
private slots:
    void plainWords_data();
    void plainWords();
    void oneArgumentSaysItWithoutALean();
};

// Each row pairs the raw token bytes with the probability handed in and the exact sentence
// expected, so a change to any wording fails on that row's own name.
void TestReadableToken::plainWords_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<double>("probability");
    QTest::addColumn<QString>("words");
    // Wraps QTest::newRow so each case fits on one line; the literal token becomes a QByteArray
    // and the expected words a QString, matching the three columns in order.
    auto row = [](const char* name, const QByteArray& token, double probability, const QString& words) {
        QTest::newRow(name) << token << probability << words;
    };
    row("subject word", "s:viagra", 0.99, "the subject has 'viagra'");
    row("shouted subject", "s:caps", 0.9, "the subject has words in capitals");
    row("empty subject", "s:none", 0.8, "the subject is empty");
    // A subject number token gives a digit count, not the number itself: 's:#5' reads as a number
    // of 5 digits, 's:#8' as 8 or more, and 's:#1' switches to the wording "one-digit number".
    row("number in the subject", "s:#5", 0.8, "the subject has a number of 5 digits");
    row("long number in the subject", "s:#8", 0.8, "the subject has a number of 8 or more digits");
    row("a digit in the subject", "s:#1", 0.3, "the subject has a one-digit number");
    row("subject without spaces", "s:long", 0.8, "the subject has a long run of letters without spaces");
    // UTF-8 bytes in a token are expected back as the same characters, so the expected string is
    // built with fromUtf8 rather than from the raw literal.
    row("subject in UTF-8", "s:\xc3\xa9t\xc3\xa9", 0.2, QString::fromUtf8("the subject has '\xc3\xa9t\xc3\xa9'"));
    row("word of the sender's name", "n:deals", 0.9, "the sender's name has 'deals'");
    row("an address in the name", "n:hasat", 0.9, "the sender's name holds an address");
    row("word of the text", "b:unsubscribe", 0.9, "the text has 'unsubscribe'");
    row("link of the text", "u:example.com", 0.9, "the text links to 'example.com'");
    // The same kind of token takes a side from the probability: at 0.99 this sender's mail was
    // spam before, while at 0.01 the next row reads as someone who has written before.
    row("spammy sender", "fa:deals@cheap.example", 0.99, "mail from 'deals@cheap.example' was spam before");
    row("known sender", "fa:ann@work.example", 0.01, "'ann@work.example' has written before");
    row("spammy domain", "fd:cheap.example", 0.95, "mail from the domain 'cheap.example' was spam before");
    row("wanted domain", "fd:work.example", 0.05, "mail from the domain 'work.example' was wanted before");
    // The part of the sender's address after 'fs:' is a shape code: 'ada' mixes letters and
    // digits, 'ad' has digits, 'a' is one word, 'a.a' is words joined by signs, and 'd' is digits
    // only.
    row("address of letters and digits", "fs:ada", 0.9, "the sender's address mixes letters and digits");
    row("address with a number", "fs:ad", 0.9, "the sender's address has digits in it");
    row("address of one word", "fs:a", 0.2, "the sender's address is a single word");
    row("address of a first and last name", "fs:a.a", 0.2, "the sender's address is made of words joined by signs");
    row("address of digits", "fs:d", 0.9, "the sender's address is made of digits");
    // Field names are given back in their usual capitalization, and 'a>b' is read as b coming
    // after a; the '^' on the next row means the field came first.
    row("field order", "o:date>x-priority", 0.9, "the way its header fields are laid out ('X-Priority' after 'Date')");
    row("first field", "o:^>received", 0.2, "the way its header fields are laid out ('Received' first)");
    row("field", "h:x-mailer", 0.9, "it has the field 'X-Mailer'");
    // 'message-id' comes back as 'Message-ID', not as a plain capital at each dash, so some names
    // have a spelling of their own.
    row("field of known spelling", "h:message-id", 0.2, "it has the field 'Message-ID'");
    row("unencoded field", "8bit:subject", 0.9, "its 'Subject' field has characters not encoded for mail");
    // A network prefix is padded with '.x' up to four parts: three parts gain one '.x' and two
    // parts gain two.
    row("network", "ip:203.0.113", 0.9, "sent from the network 203.0.113.x");
    row("wider network", "ip:203.0", 0.9, "sent from the network 203.0.x.x");
    row("relay", "rh:example.net", 0.9, "sent through a server of 'example.net'");
    row("home connection", "rs:ada", 0.9, "a server it passed has numbers in its name, as home connections do");
    row("relay's protocol", "rw:esmtp", 0.9, "a server handed it on by 'esmtp'");
    // Relay counts take the singular at 1, 'or more' at 9, and 'no relay' at 0; 9 leans toward
    // wanted mail here, yet its words take no side.
    row("relays", "nrcv:4", 0.9, "sent through 4 relays");
    row("one relay", "nrcv:1", 0.9, "sent through 1 relay");
    row("many relays", "nrcv:9", 0.1, "sent through 9 or more relays");
    row("no relay", "nrcv:0", 0.9, "it passed through no relay");
    row("Message-ID elsewhere", "midd:other", 0.9, "the Message-ID does not come from the sender's domain");
    row("Message-ID at home", "midd:same", 0.1, "the Message-ID comes from the sender's domain");
    // The Message-ID shape after 'mid:' is not quoted back; only 'none' gets words of its own.
    row("Message-ID's shape", "mid:<dadadada$dadad$dadad@a>", 0.9, "the way its Message-ID is made");
    row("no Message-ID", "mid:none", 0.9, "it has no Message-ID");
    row("Reply-To elsewhere", "rt:other", 0.9, "replies go to another domain than the sender's");
    row("bounces elsewhere", "rp:other", 0.9, "bounces go to another domain than the sender's");
    // Like the relay count, 5 recipients reads as '5 or more', while 2 is stated exactly.
    row("addressed to many", "to:5", 0.9, "it is addressed to 5 or more addresses");
    row("addressed to two", "to:2", 0.9, "it is addressed to 2 addresses");
    row("undisclosed", "to:undisclosed", 0.9, "its recipients are undisclosed");
    row("charset of encoded words", "cs:gb2312:b", 0.9, "its header has words in the character set 'gb2312'");
    row("charset of the text", "ctc:iso-8859-1", 0.9, "its text is in the character set 'iso-8859-1'");
    row("HTML alone", "ct:text/html", 0.9, "it is written in HTML alone");
    row("other content", "ct:application/pdf", 0.9, "its content is 'application/pdf'");
    row("boundary", "ctb:-=_a_d_d", 0.9, "the way its parts are separated");
    row("transfer encoding", "cte:base64", 0.9, "its text is sent as 'base64'");
    row("mailer", "m:outlook", 0.9, "sent with the mail program 'outlook'");
    row("time zone", "dz:+0800", 0.9, "its Date is in the time zone '+0800'");
    row("Date in the future", "dd:future-days", 0.9, "its Date lies days after it arrived");
    row("Date of long ago", "dd:old", 0.9, "it arrived more than a week after its Date");
    row("no Date", "date:none", 0.9, "it has no Date");
    row("priority", "x-priority:1", 0.9, "its priority is '1'");
    row("bulk", "precedence:bulk", 0.1, "it is marked as bulk mail");
    // A list token at 0.1 says the list's mail was wanted before; without a probability it only
    // names the list.
    row("wanted list", "l:lists.example.org", 0.1, "mail of the list 'lists.example.org' was wanted before");
    row("one click", "unsub:oneclick", 0.1, "it offers to unsubscribe in one click");
    row("signed at home", "dkim:same", 0.1, "it is signed by the sender's domain");
    row("signed by a parent", "dkim:parent", 0.1, "it is signed by a parent of the sender's domain");
    row("signed elsewhere", "dkim:other", 0.9, "it is signed by a domain other than the sender's");
    row("signer", "dkd:shop.example", 0.1, "mail signed by 'shop.example' was wanted before");
    row("aligned bounces", "rpo:aligned", 0.1, "bounces go to another domain of the sender's organization");
    row("sending service", "path:signer", 0.1, "it was sent by the servers of the domain that signed it");
    // The mail's text stays text: on one line, control characters shown as such.
    row("line break in a word", "s:a\r\nb", 0.9, "the subject has 'a b'");
    // The control byte does not pass through as itself; the expected string holds a different
    // character in its place.
    row("control character", "rh:a\x01" "b.example", 0.9, QString::fromUtf8("sent through a server of 'a\xef\xbf\xbd" "b.example'"));
    // Markup is quoted as it stands, with no escaping.
    row("markup", "s:<b>x</b>", 0.9, "the subject has '<b>x</b>'");
    // A kind with no words of its own falls back to the whole token in quotes.
    row("unknown kind", "zz:what", 0.9, "'zz:what'");
}

void TestReadableToken::plainWords()
{
    QFETCH(QByteArray, token);
    QFETCH(double, probability);
    QFETCH(QString, words);
    // ReadableToken returns a QString, compared with the expected words exactly.
    QCOMPARE(ReadableToken(token, probability), words);
}

// Without a probability the words take no side; so does a token at even odds.
void TestReadableToken::oneArgumentSaysItWithoutALean()
{
    // Called with the token alone, 'fd:' names the domain and gives no history, unlike the 0.95
    // and 0.05 rows.
    QCOMPARE(ReadableToken("fd:work.example"), QString("the sender's domain is 'work.example'"));
    // A probability of exactly 0.5 is treated as no lean.
    QCOMPARE(ReadableToken("fa:ann@work.example", 0.5), QString("the sender is 'ann@work.example'"));
    QCOMPARE(ReadableToken("s:viagra"), QString("the subject has 'viagra'"));
    QCOMPARE(ReadableToken("l:lists.example.org"), QString("it came through the list 'lists.example.org'"));
}

// Runs the tests without creating a GUI application object, since only strings are compared.
QTEST_GUILESS_MAIN(TestReadableToken)
#include "tst_readabletoken.moc"
