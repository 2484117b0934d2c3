// The learned filter on small header blocks of our own: lessons move scores, a
// correction undoes a lesson, nothing is learned twice, what was learned survives a
// restart, a damaged database is set aside, a reader sees a writer's lessons, only
// mail is read from a folder, and qrlearn teaches and judges through the same database.
#include "data/mailfolder.h"
#include "data/memtable.h"
#include "data/messagetable.h"
#include "judge/authresults.h"
#include "judge/learnedjudge.h"
#include "judge/readabletoken.h"
#include "judge/sha256.h"
#include "judge/spamfilter.h"
#include "judge/spamtokens.h"
#include "judge/tokencounts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <map>
#include <random>

namespace {

// Builds a spam-like header block whose numbers change with n, so each n gets its own digest id
// while sharing nearly all tokens; it ends with the empty line that closes the block.
QByteArray Spam(int n)
{
    return QStringLiteral("Received: from dsl-%1.dynamic.example.net ([203.0.113.%1]) by mx.home.example\r\n"
                          "From: \"Best Deals\" <deals%1@cheap-offers.example>\r\n"
                          "Subject: CHEAP pills now!!! %1\r\n"
                          "X-Mailer: Bulk Sender 3.%1\r\n"
                          "Content-Type: text/html; charset=iso-8859-1\r\n\r\n")
        .arg(n)
        .toLatin1();
}

// Builds a ham-like header block from one work sender; n changes only the subject and Message-ID,
// so blocks differ in id but share their other tokens.
QByteArray Ham(int n)
{
    return QStringLiteral("Received: from mail.work.example (mail.work.example [198.51.100.7]) by mx.home.example\r\n"
                          "From: Ann Smith <ann@work.example>\r\n"
                          "Subject: Minutes of meeting %1\r\n"
                          "Message-ID: <%1.42@work.example>\r\n"
                          "User-Agent: Thunderbird 102\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n\r\n")
        .arg(n)
        .toLatin1();
}

// The id comes from the whole block's digest, so teaching the same block twice gives the same id,
// which is how Learn can report a lesson as Known or Moved.
TSpamFilter::Lesson LessonOf(const QByteArray& header, bool spam)
{
    return {TSpamFilter::DigestId(header), SpamTokens(header), spam};
}

// Teaches one spam and one ham for each n from 1 to count in a single batch; Teach(5) followed by
// Teach(20) ends at 20 of each, because numbers 1 to 5 come back as known.
void Teach(TSpamFilter& filter, int count)
{
    QList<TSpamFilter::Lesson> lessons;
    for (int n = 1; n <= count; ++n)
        lessons << LessonOf(Spam(n), true) << LessonOf(Ham(n), false);
    filter.Learn(lessons);
}

// A list of the header blocks as the sweeper keeps it, numbered from 1.
void FillList(TMemTable& list, const QList<QByteArray>& headers)
{
    // Gives the table the message-list fields before rows are added; rows are numbered from 1 so
    // that judge calls by number find the matching header.
    messagetable::DefineMemoryData(list);
    for (int n = 1; n <= headers.size(); ++n) {
        list.Append();
        list.FieldByName("MM_Number").SetAsInteger(n);
        list.FieldByName("MM_Header").SetAsString(headers[n - 1]);
        list.Post();
    }
}

// A spam-like block from another sender, with a field of its own on top.
QByteArray SpamFrom(int n, const QByteArray& from, const QByteArray& top = {})
{
    // The From text replaced must use the same n as Spam(n), otherwise nothing is found and the
    // block keeps its own sender.
    QByteArray block = Spam(n);
    block.replace(QStringLiteral("\"Best Deals\" <deals%1@cheap-offers.example>").arg(n).toLatin1(), from);
    // An optional field is put on top, ahead of the Received line, as the Authentication-Results
    // tests need.
    return top + block;
}

} // namespace

// Each slot is one test; a slot ending in _data supplies rows that QFETCH reads in the slot of the
// same name.
class TestSpamFilter : public QObject {
    Q_OBJECT
private slots:
    void tokensOfTheHeaderBlock_data();
    void tokensOfTheHeaderBlock();
    void tokensOfWantedMail_data();
    void tokensOfWantedMail();
    void lessonsMoveScores();
    void correctionAndOnce();
    void survivesRestartAndReaderSeesWriter();
    void damagedDatabaseSetAside();
    void qrlearnRoundTrip();
    void onlyMailIsRead_data();
    void onlyMailIsRead();
    void countsKeptThroughRemovals();
    void headerBlockEnds_data();
    void headerBlockEnds();
    void priorScoresKept();
    void automaticCuts_data();
    void automaticCuts();
    void keptMessageIsHam();
    void keptSenderIsUnsureAtMost();
    void authResults_data();
    void authResults();
    void trustedServer_data();
    void trustedServer();
    void digestOfAnyPieces();
    void lessonIdAsItWas_data();
    void lessonIdAsItWas();
    void lessonBatchBeside();
};

// Each row is a small header block and one token SpamTokens must produce from it; the token
// prefixes are fixed strings the learned counts are keyed by.
void TestSpamFilter::tokensOfTheHeaderBlock_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("token");
    // The encoded word is decoded and lowercased before its words become s: tokens.
    QTest::newRow("subject word, decoded and folded")
        << QByteArray("Subject: =?UTF-8?B?VmlhZ3JhIE5PVw==?=\r\n\r\n") << QByteArray("s:viagra");
    QTest::newRow("shouted subject") << QByteArray("Subject: FREE MONEY\r\n\r\n") << QByteArray("s:caps");
    // The charset of an encoded word is lowercased and followed by the letter of its encoding.
    QTest::newRow("charset of an encoded word")
        << QByteArray("Subject: =?GB2312?B?xOO6ww==?=\r\n\r\n") << QByteArray("cs:gb2312:b");
    QTest::newRow("sender's parent domain")
        << QByteArray("From: a@mail.spam.example\r\n\r\n") << QByteArray("fd:spam.example");
    QTest::newRow("Reply-To elsewhere")
        << QByteArray("From: a@x.example\r\nReply-To: b@y.example\r\n\r\n") << QByteArray("rt:other");
    QTest::newRow("relay network")
        << QByteArray("Received: from h ([192.0.2.9]) by mx\r\n\r\n") << QByteArray("ip:192.0.2");
    // A continuation line belongs to the field above it, so its words are tokens of the subject.
    QTest::newRow("folded field") << QByteArray("Subject: first\r\n second\r\n\r\n") << QByteArray("s:second");
    QTest::newRow("no Message-ID") << QByteArray("From: a@b.example\r\n\r\n") << QByteArray("mid:none");
    // The bracketed address sits on a continuation line and must still be found after unfolding.
    QTest::newRow("relay network of a folded Received")
        << QByteArray("Received: from h\r\n\t([198.51.100.7])\r\n\tby mx; Tue, 1 Jan 2002 10:00:00 +0000\r\n\r\n")
        << QByteArray("ip:198.51.100");
    const QByteArray relay("Received: from MX1.Mail.Example.COM (mx1 [203.0.113.5]) BY inbound.test WITH ESMTP id 42;\r\n"
                           "\tTue, 1 Jan 2002 10:00:00 +0000\r\n\r\n");
    // The relay's last two labels are kept and lowercased: MX1.Mail.Example.COM gives example.com.
    QTest::newRow("relay domain, lowered") << relay << QByteArray("rh:example.com");
    // A label's shape collapses runs of letters to a and of digits to d, so "MX1" gives "ad".
    QTest::newRow("shape of the relay's first label") << relay << QByteArray("rs:ad");
    // The keyword WITH is found in any case, and the protocol after it is lowercased.
    QTest::newRow("protocol after WITH") << relay << QByteArray("rw:esmtp");
    QTest::newRow("field name in capitals") << QByteArray("X-MAILER: Foo\r\n\r\n") << QByteArray("h:x-mailer");
    // The charset is taken from a continuation line, its quotes removed and its case lowered.
    QTest::newRow("quoted charset of the top part")
        << QByteArray("Content-Type: text/plain;\r\n charset=\"ISO-8859-1\"\r\n\r\n") << QByteArray("ctc:iso-8859-1");
    // The same shape rule as for relay labels: "----" collapses to "-", "NextPart" to a, and "000"
    // and "01" to d each, with = and _ kept.
    QTest::newRow("boundary's shape")
        << QByteArray("Content-Type: multipart/mixed; boundary=\"----=_NextPart_000_01\"\r\n\r\n")
        << QByteArray("ctb:-=_a_d_d");
    // Display name words are taken without their quotes and lowercased.
    QTest::newRow("display name's word without its quotes")
        << QByteArray("From: \"Cheap Deals\" <d@x.example>\r\n\r\n") << QByteArray("n:deals");
}

// A few of the tokens, each where a sweeper finds it.
void TestSpamFilter::tokensOfTheHeaderBlock()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, token);
    const QList<QByteArray> tokens = SpamTokens(header);
    // On failure the message lists every token produced, so the cause can be seen.
    QVERIFY2(tokens.contains(token), tokens.join(' ').constData());
    QCOMPARE(QSet<QByteArray>(tokens.begin(), tokens.end()).size(), tokens.size()); // each once
}

// Each row gives a block plus tokens that must and must not appear; the dkim: tokens relate a
// signature's d= domain to the From domain, and dkd: names the signer's organizational domain.
void TestSpamFilter::tokensOfWantedMail_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArrayList>("present");
    QTest::addColumn<QByteArrayList>("absent");
    const QByteArray from("From: Shop News <news@shop.example>\r\n");
    // Not const because replace below edits it in place; the field is folded over lines that begin
    // with a space and a tab.
    QByteArray signedBy("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n d=%1; s=sel1;\r\n\tbh=abc=; b=def=\r\n");
    const QByteArrayList allDkim{"dkim:same", "dkim:parent", "dkim:org", "dkim:other"};
    // d=Shop.Example matches the sender's shop.example regardless of case, so it is the same
    // domain.
    QTest::newRow("signed by the sender's domain, folded")
        << from + signedBy.replace("%1", "Shop.Example") + "\r\n" << QByteArrayList{"dkim:same", "dkd:shop.example"}
        << QByteArrayList{"dkim:parent", "dkim:org", "dkim:other"};
    // The sender is under mail.shop.example and the signer is its parent, shop.example.
    QTest::newRow("signed by a parent domain")
        << QByteArray("From: offers@mail.shop.example\r\nDKIM-Signature: v=1; d=shop.example; s=x; b=y\r\n\r\n")
        << QByteArrayList{"dkim:parent", "dkd:shop.example"} << QByteArrayList{"dkim:same", "dkim:other"};
    // The reverse case: the signer is under the sender's domain, and both share the organization
    // shop.example.
    QTest::newRow("signed by a subdomain of the sender's organization")
        << QByteArray("From: offers@shop.example\r\nDKIM-Signature: v=1; d=mail.shop.example; s=x; b=y\r\n\r\n")
        << QByteArrayList{"dkim:org", "dkd:shop.example"} << QByteArrayList{"dkim:same", "dkim:parent", "dkim:other"};
    // co.uk is a public suffix, so a signature by it counts as another domain and not as a parent.
    QTest::newRow("a country's second level is no parent")
        << QByteArray("From: a@bank.co.uk\r\nDKIM-Signature: d=co.uk; s=x\r\n\r\n") << QByteArrayList{"dkim:other"}
        << QByteArrayList{"dkim:parent", "dkim:org"};
    // Under co.uk the organization is bank.co.uk, so dkd names that and never the bare suffix.
    QTest::newRow("organization under a country's common second level")
        << QByteArray("From: a@news.bank.co.uk\r\nDKIM-Signature: d=mail.bank.co.uk; s=x\r\n\r\n")
        << QByteArrayList{"dkim:org", "dkd:bank.co.uk"} << QByteArrayList{"dkim:other", "dkd:co.uk"};
    // The organizational domain of esp.example.net is example.net.
    QTest::newRow("signed by another domain")
        << QByteArray("From: a@shop.example\r\nDKIM-Signature: v=1; s=d; d=esp.example.net; b=x\r\n\r\n")
        << QByteArrayList{"dkim:other", "dkd:example.net"} << QByteArrayList{"dkim:same", "dkim:parent", "dkim:org"};
    // myshop.example only ends like shop.example; it does not share its labels, so the signer is
    // another domain.
    QTest::newRow("a domain that merely ends alike is another")
        << QByteArray("From: a@myshop.example\r\nDKIM-Signature: d=shop.example\r\n\r\n")
        << QByteArrayList{"dkim:other"} << QByteArrayList{"dkim:parent", "dkim:org"};
    // Each signature gives its own tokens, so both same and other appear together.
    QTest::newRow("two signatures: the service's and the sender's")
        << QByteArray("From: a@shop.example\r\nDKIM-Signature: d=esp.example; s=1\r\nDKIM-Signature: d=shop.example; s=2\r\n\r\n")
        << QByteArrayList{"dkim:same", "dkim:other", "dkd:esp.example", "dkd:shop.example"} << QByteArrayList{};
    // "bd=" must not be read as a d= tag, so no dkim: token at all.
    QTest::newRow("a signature without d=")
        << QByteArray("From: a@shop.example\r\nDKIM-Signature: v=1; s=sel; bd=shop.example\r\n\r\n") << QByteArrayList{}
        << allDkim;
    QTest::newRow("no signature") << QByteArray("From: a@shop.example\r\n\r\n") << QByteArrayList{} << allDkim;
    // One-click needs both a web link in List-Unsubscribe, here on a continuation line, and the
    // List-Unsubscribe-Post field.
    QTest::newRow("one-click unsubscribe")
        << QByteArray("From: a@shop.example\r\nList-Unsubscribe: <mailto:u@shop.example>,\r\n <https://shop.example/u?x=1>\r\n"
                      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\n")
        << QByteArrayList{"unsub:oneclick"} << QByteArrayList{};
    QTest::newRow("unsubscribe without the one-click field")
        << QByteArray("From: a@shop.example\r\nList-Unsubscribe: <https://shop.example/u>\r\n\r\n") << QByteArrayList{}
        << QByteArrayList{"unsub:oneclick"};
    QTest::newRow("one click needs a web link")
        << QByteArray("From: a@shop.example\r\nList-Unsubscribe: <mailto:u@shop.example>\r\n"
                      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n\r\n")
        << QByteArrayList{} << QByteArrayList{"unsub:oneclick"};
    // The bounce domain bounces.shop.example shares the sender's organization but is not the same
    // domain, so both tokens appear.
    QTest::newRow("bounces to the sender's organization")
        << QByteArray("Return-Path: <bounce-42@bounces.shop.example>\r\nFrom: a@shop.example\r\n\r\n")
        << QByteArrayList{"rpo:aligned", "rp:other"} << QByteArrayList{};
    QTest::newRow("bounces elsewhere")
        << QByteArray("Return-Path: <b@esp.example>\r\nFrom: a@shop.example\r\n\r\n") << QByteArrayList{"rp:other"}
        << QByteArrayList{"rpo:aligned"};
    // The same domain gives rp:samedomain and not the aligned token.
    QTest::newRow("bounces to the sender's own domain")
        << QByteArray("Return-Path: <b@shop.example>\r\nFrom: a@shop.example\r\n\r\n") << QByteArrayList{"rp:samedomain"}
        << QByteArrayList{"rpo:aligned"};
    // Two Received fields: a local hand-off on top, then the relay o1.mta.esp.example that reached
    // mx.home.example.
    const QByteArray relayed("Received: from localhost (localhost [127.0.0.1]) by in.home.example; Tue, 1 Jan 2030 10:00:01 +0000\r\n"
                             "Received: from o1.mta.esp.example (o1.mta.esp.example [192.0.2.1]) by mx.home.example with ESMTPS;\r\n"
                             "\tTue, 1 Jan 2030 10:00:00 +0000\r\n"
                             "From: a@shop.example\r\n");
    // A relay host lies under the signing domain esp.example, which yields path:signer.
    QTest::newRow("sent by the service that signed")
        << relayed + "DKIM-Signature: d=esp.example\r\n\r\n" << QByteArrayList{"path:signer"} << QByteArrayList{};
    // home.example appears only in the receiving by parts, so a signature by it gives no path
    // token.
    QTest::newRow("the receiving server is no sender")
        << relayed + "DKIM-Signature: d=home.example\r\n\r\n" << QByteArrayList{"dkim:other"}
        << QByteArrayList{"path:signer"};
    // The signer is the sender's own domain, but no relay lies under it, so there is no path
    // token.
    QTest::newRow("relays of another service") << relayed + "DKIM-Signature: d=shop.example\r\n\r\n"
                                               << QByteArrayList{"dkim:same"} << QByteArrayList{"path:signer"};
}

// What tells mail its reader asked for apart from spam, each from a small header block.
void TestSpamFilter::tokensOfWantedMail()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArrayList, present);
    QFETCH(QByteArrayList, absent);
    // Each expected token is checked on its own, with the full token list in the failure text.
    const QList<QByteArray> tokens = SpamTokens(header);
    for (const QByteArray& token : present)
        QVERIFY2(tokens.contains(token), (token + " not in: " + tokens.join(' ')).constData());
    for (const QByteArray& token : absent)
        QVERIFY2(!tokens.contains(token), (token + " in: " + tokens.join(' ')).constData());
    // No token appears twice in the list.
    QCOMPARE(QSet<QByteArray>(tokens.begin(), tokens.end()).size(), tokens.size());
}

// Before both kinds are learned NeededEach times nothing is marked; then the spam-like
// unseen message scores high, the ham-like low, and the Why names what decided.
void TestSpamFilter::lessonsMoveScores()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    Teach(filter, 5);
    QVERIFY(!filter.Ready());
    // Until both kinds reach the needed count Ready is false; the text shows the count is 20 here.
    QCOMPARE(filter.LearningText(), QString("learning: 5 of 20 spam, 5 of 20 ham"));
    // Numbers 1 to 5 are taught again and come back as known, so each total reaches exactly the
    // needed count.
    Teach(filter, TSpamFilter::NeededEach);
    QVERIFY(filter.Ready());
    // Number 99 was never taught, so these scores come only from tokens shared with the lessons.
    const TSpamFilter::Verdict spam = filter.Judge(SpamTokens(Spam(99)));
    const TSpamFilter::Verdict ham = filter.Judge(SpamTokens(Ham(99)));
    QVERIFY2(spam.score > 0.9 && ham.score < 0.1, qPrintable(QString("%1 %2").arg(spam.score).arg(ham.score)));
    // deciding pairs a token with its probability, and the first pair here leans to spam.
    QVERIFY(!spam.deciding.isEmpty() && spam.deciding.first().second > 0.5);

    // A token list filled again holds the last block's tokens alone, with their hashes,
    // and judges as their texts do.
    TSpamTokenList list;
    CollectSpamTokens(list, Ham(99));
    CollectSpamTokens(list, Spam(99));
    // The second fill replaces the first, so the list equals the spam block's tokens alone.
    QCOMPARE(list.ToList(), SpamTokens(Spam(99)));
    for (qsizetype i = 0; i < list.size(); ++i)
        QCOMPARE(list.Hash(i), SpamTokenHash(list.Text(i)));
    // Judging the hashed list gives exactly the score that judging the token texts gave.
    QCOMPARE(filter.Judge(list).score, spam.score);

    // The judge over a list: the score, and a reason that names tokens.
    TLearnedJudge judge(filter);
    // No verdict exists for any number until ScoreNew has run.
    QCOMPARE(judge.VerdictOf(1), TLearnedVerdict::None); // not scored
    judge.SetCuts({0.7, 0.5});
    TMemTable mails;
    messagetable::DefineMailTable(mails);
    // Row 1 is the spam-like block; row 2 holds only the From of the sender taught as ham, and
    // MM_Number is the key VerdictOf uses.
    for (const auto& [number, header] : {std::pair{1, Spam(99)}, std::pair{2, QByteArray("From: ann@work.example\r\n\r\n")}}) {
        mails.Append();
        mails.FieldByName("MM_Number").SetAsInteger(number);
        mails.FieldByName("MM_Header").SetAsString(header);
        mails.Post();
    }
    judge.ScoreNew(mails);
    QCOMPARE(judge.VerdictOf(1), TLearnedVerdict::Spam);
    QCOMPARE(judge.VerdictOf(2), TLearnedVerdict::Ham);
    const QString reason = judge.Reason(1);
    // The percent is the score truncated to a whole number, so a score of 0.987 reads "learned: 98
    // % (".
    QVERIFY2(reason.startsWith(QStringLiteral("learned: %1 % (").arg(int(spam.score * 100))), qPrintable(reason));
    const auto& [strongest, probability] = spam.deciding.first();
    // The reason renders the strongest deciding token the way ReadableToken does.
    QVERIFY(reason.contains(ReadableToken(strongest, probability)));
    // The words lean as the deciding tokens do: a known sender wrote wanted mail before.
    const QString kept = judge.Reason(2);
    QVERIFY2(kept.contains(QStringLiteral("'ann@work.example' has written before"))
                 || kept.contains(QStringLiteral("mail from the domain 'work.example' was wanted before")),
             qPrintable(kept));
}

// "This is not spam" on a message learned as spam moves it; the same lesson twice is
// known; unlearning takes it back.
void TestSpamFilter::correctionAndOnce()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    const TSpamFilter::Lesson asSpam = LessonOf(Spam(1), true);
    // Learn returns one outcome for each lesson, in order.
    QCOMPARE(filter.Learn({asSpam}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Learned});
    // The same id with the same kind changes nothing, so the spam count stays at 1.
    QCOMPARE(filter.Learn({asSpam}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Known});
    QCOMPARE(filter.SpamLearned(), 1);
    const int tokens = filter.TokenCount();
    TSpamFilter::Lesson asHam = asSpam;
    asHam.spam = false;
    // The same id with the other kind moves its counts from spam to ham; the tokens are the same,
    // so the token count stays unchanged.
    QCOMPARE(filter.Learn({asHam}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Moved});
    QCOMPARE(filter.SpamLearned(), 0);
    QCOMPARE(filter.HamLearned(), 1);
    QCOMPARE(filter.TokenCount(), tokens);
    // LearnedAsSpam is false for a lesson held as ham and empty for an id never learned.
    QCOMPARE(filter.LearnedAsSpam(asHam.id), std::optional<bool>(false));
    // Unlearn matches on id and kind, and this lesson is held as ham now, so nothing is taken
    // back.
    QCOMPARE(filter.Unlearn({asSpam}), 0); // not learned as spam now
    QCOMPARE(filter.Unlearn({asHam}), 1);
    // With its only lesson gone, no token keeps any count.
    QCOMPARE(filter.TokenCount(), 0);
    QCOMPARE(filter.LearnedAsSpam(asHam.id), std::nullopt);
}

void TestSpamFilter::survivesRestartAndReaderSeesWriter()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    // The second argument opens the filter read-only, as the reader and checker do throughout.
    TSpamFilter reader(path, true);
    // A read-only open needs an existing file, and none has been written yet.
    QVERIFY(!reader.Open()); // nothing to read yet
    double score = 0;
    {
        TSpamFilter writer(path);
        QVERIFY(writer.Open());
        Teach(writer, TSpamFilter::NeededEach);
        score = writer.Judge(SpamTokens(Spam(50))).score;
        // The reader is opened only after the writer has created and filled the file.
        QVERIFY(reader.Open());
        QCOMPARE(reader.Judge(SpamTokens(Spam(50))).score, score);
        // A lesson while the reader is open: it sees it at its next Refresh.
        writer.Learn({LessonOf(Spam(77), true)});
        // The reader's counts stay as they were when it opened, until Refresh reads the file
        // again.
        QCOMPARE(reader.SpamLearned(), TSpamFilter::NeededEach);
        reader.Refresh();
        QCOMPARE(reader.SpamLearned(), TSpamFilter::NeededEach + 1);
    }
    // The writer has been destroyed at the end of the block, so this open starts from the file
    // alone.
    TSpamFilter again(path);
    QVERIFY(again.Open());
    QCOMPARE(again.SpamLearned(), TSpamFilter::NeededEach + 1);
    QCOMPARE(again.HamLearned(), TSpamFilter::NeededEach);
    QVERIFY(again.Judge(SpamTokens(Spam(50))).score > 0.9);
}

// A file that is no database: kept aside, said, and a new one that learns.
void TestSpamFilter::damagedDatabaseSetAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // 8192 bytes of one letter have no database header, so the file cannot be opened as a
    // database.
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();
    TSpamFilter filter(path);
    QString note;
    // Open still succeeds with a fresh database and reports the renaming through the note.
    QVERIFY(filter.Open(&note));
    QVERIFY2(note.contains("cannot be read") && note.contains(".damaged-"), qPrintable(note));
    // The damaged file is kept beside the new one under a name with a suffix, exactly once.
    QCOMPARE(QDir(dir.path()).entryList({"Learned.db.damaged-*"}).size(), 1);
    filter.Learn({LessonOf(Spam(1), true)});
    QCOMPARE(filter.SpamLearned(), 1);
    // The checker's read-only opening of a damaged file does not touch it.
    QFile other(dir.filePath("other.db"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(8192, 'y'));
    other.close();
    TSpamFilter reader(other.fileName(), true);
    // A read-only open of a damaged file fails, and the file stays where it was.
    QVERIFY(!reader.Open());
    QVERIFY(QFile::exists(other.fileName()));
}

// qrlearn teaches from an mbox and a folder and judges files with the database's
// counts: four decimals, the verdict by the cuts (a kept message ham); an unreadable input is named
// and gives 1; a usage error gives 2.
void TestSpamFilter::qrlearnRoundTrip()
{
    QTemporaryDir dir;
    // The program path is a macro, which must be defined when this test is compiled.
    const QString program = QStringLiteral(QRLEARN_PATH);
    QByteArray mbox;
    for (int n = 1; n <= TSpamFilter::NeededEach; ++n)
        mbox += "From spammer Mon Jan  1 00:00:00 2002\n" + Spam(n) + "Buy now\n>From the maker\n\n";
    QFile spamFile(dir.filePath("junk.mbox"));
    QVERIFY(spamFile.open(QIODevice::WriteOnly));
    spamFile.write(mbox);
    spamFile.close();
    // The ham folder is given cur and new subfolders, and its messages go in cur.
    QDir().mkpath(dir.filePath("inbox/cur"));
    QDir().mkpath(dir.filePath("inbox/new"));
    for (int n = 1; n <= TSpamFilter::NeededEach; ++n) {
        QFile file(dir.filePath(QString("inbox/cur/%1.eml").arg(n)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Ham(n) + "Hello\r\n");
    }
    QFile probe(dir.filePath("probe.eml"));
    QVERIFY(probe.open(QIODevice::WriteOnly));
    probe.write(Spam(500) + "body\r\n");
    probe.close();
    const QString db = dir.filePath("Learned.db");
    // Runs the tool on the test's own database and returns its exit code, or -1 if it does not
    // finish within 30 seconds.
    auto run = [&](const QStringList& args, QByteArray* out = nullptr) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the config directory into the temporary folder so that no user settings reach the
        // tool.
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        process.setProcessEnvironment(env);
        process.start(program, QStringList{"--db", db} + args);
        if (!process.waitForFinished(30000))
            return -1;
        if (out)
            *out = process.readAllStandardOutput();
        return process.exitCode();
    };
    QCOMPARE(run({"learn", "--spam", spamFile.fileName()}), 0);
    QCOMPARE(run({"learn", "--ham", dir.filePath("inbox")}), 0);
    QByteArray out;
    QCOMPARE(run({"stats"}, &out), 0);
    // stats prints one line per kind with its learned count; 20 of each means every message was
    // read.
    QVERIFY2(out.contains("spam learned 20\n") && out.contains("ham learned 20\n"), out.constData());
    // score prints one line per file: the verdict, the score with four decimals, then the file
    // path.
    QCOMPARE(run({"score", "--threshold", "0.9", probe.fileName(), dir.filePath("inbox/cur/1.eml")}, &out), 0);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    // A spam score may round up to 1.0000, so either start is accepted.
    QVERIFY2(lines[0].startsWith("spam 0.9") || lines[0].startsWith("spam 1.0000"), lines[0].constData());
    QVERIFY(lines[0].endsWith(probe.fileName().toUtf8()));
    QVERIFY2(lines[1].startsWith("ham 0.0"), lines[1].constData());
    // Below the spam cut and above the unsure cut: unsure.
    QCOMPARE(run({"score", "--threshold", "1", probe.fileName()}, &out), 0);
    QVERIFY2(out.startsWith("unsure ") || out.startsWith("spam 1.0000"), out.constData());
    // Kept once: ham, whatever its score.
    QCOMPARE(run({"learn", "--ham", probe.fileName()}), 0);
    QCOMPARE(run({"score", "--threshold", "0.9", probe.fileName()}, &out), 0);
    QVERIFY2(out.startsWith("ham 0.9") || out.startsWith("ham 1.0000"), out.constData());
    // Takes the probe's ham lesson back, so the final stats are not affected.
    QCOMPARE(run({"unlearn", "--ham", probe.fileName()}), 0);
    // A missing input file gives exit code 1.
    QCOMPARE(run({"score", dir.filePath("missing.eml")}), 1);
    QCOMPARE(run({"learn", probe.fileName()}), 2); // neither --spam nor --ham
    // Learning the same mail again learns nothing new.
    QCOMPARE(run({"learn", "--spam", spamFile.fileName()}), 0);
    QCOMPARE(run({"stats"}, &out), 0);
    QVERIFY(out.contains("spam learned 20\n"));
}

void TestSpamFilter::onlyMailIsRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("mail");
    // A picture of one pixel.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                                               "1f15c4890000000d49444154789c6300010000050001"
                                               "0d0a2db40000000049454e44ae426082");
    QTest::newRow("a message") << Ham(1) + "Hello\r\n" << true;
    // A header block with no empty line and no body still counts as mail.
    QTest::newRow("a header block alone") << QByteArray("From: a@x.example\r\nSubject: hi") << true;
    QTest::newRow("after an mbox From line") << "From a@x.example Mon Jan  1 00:00:00 2002\n" + Spam(1) << true;
    // A space before the colon still makes a header field.
    QTest::newRow("a space before the colon") << QByteArray("Subject : hi\nFrom: a@x.example\n\nbody\n") << true;
    QTest::newRow("an empty field") << QByteArray("Subject:\r\nFrom: a@x.example\r\n\r\n") << true;
    // Some 8-bit and escape bytes in a header are allowed, since they are only a small share of
    // its bytes.
    QTest::newRow("8-bit and ISO-2022 headers")
        << QByteArray("From: J\xf6rg <j@x.example>\r\n"
                      "Subject: \x1b$B$3$s$K$A$O\x1b(B \xe4\xb8\xad\xe6\x96\x87\r\n\r\n")
        << true;
    // Only the header block is checked, so binary bytes after the empty line do not matter.
    QTest::newRow("binary after the header block") << "From: a@x.example\r\n\r\n" + png << true;
    QTest::newRow("a picture") << png << false;
    QTest::newRow("an empty file") << QByteArray() << false;
    QTest::newRow("plain text") << QByteArray("Dear John: thank you.\nSee you soon\n") << false;
    // An empty line first leaves no header block, so the file is not mail.
    QTest::newRow("an empty line first") << "\r\n" + Ham(1) << false;
    // An mbox From line followed by a line that is not a header field does not make a message.
    QTest::newRow("an mbox From line alone")
        << QByteArray("From a@x.example Mon Jan  1 00:00:00 2002\nhello\n") << false;
    // The explicit length keeps bytes past the NUL, which the char-pointer constructor would stop
    // at.
    QTest::newRow("a NUL byte in the header") << QByteArray("From: a@x.example\r\nX: a\0b\r\n\r\n", 28) << false;
    // A header made mostly of control bytes is refused; the next row does the same with 8-bit
    // bytes.
    QTest::newRow("mostly control bytes") << "X: " + QByteArray(40, '\x01') + "\r\n\r\n" << false;
    QTest::newRow("mostly 8-bit bytes") << "X: " + QByteArray(60, '\xff') + "\r\n\r\n" << false;
}

// A file that is not mail (no header field first, or binary in its header block) is
// named as such and never handed on, in a folder and in an mbox alike.
void TestSpamFilter::onlyMailIsRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, mail);
    QTemporaryDir dir;
    QFile file(dir.filePath("one.eml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QList<QByteArray> handed;
    QStringList notMail, problems;
    // The first callback receives each message handed on, and returns true; problems and files
    // that are not mail go to the last two callbacks.
    QVERIFY(ReadMailAt(
        dir.path(),
        [&handed](const QByteArray& message, const QString&) {
            handed << message;
            return true;
        },
        nullptr, [&problems](const QString& name, const QString& reason) { problems << name + ": " + reason; },
        [&notMail](const QString& name, bool) { notMail << name; }));
    QCOMPARE(problems, QStringList());
    QCOMPARE(handed.size(), mail ? 1 : 0);
    QCOMPARE(notMail.size(), mail ? 0 : 1);
    // The count and the list of non-mail files agree with what ReadMailAt reported for the same
    // folder.
    QCOMPARE(CountMailAt(dir.path()), mail ? 1 : 0);
    QCOMPARE(NoMailAt(dir.path()).isEmpty(), mail);
}

// The filter's table of counts against a plain map, through many lessons and undoings
// over few tokens: removals in crowded runs of the table must leave every other token
// findable.
void TestSpamFilter::countsKeptThroughRemovals()
{
    TTokenCounts table;
    std::map<quint64, TTokenCounts::Counts> model;
    // A fixed seed makes every run take the same steps, so a failure repeats.
    std::mt19937_64 random(42);
    // 3000 hashes over 60000 steps means each is set many times, often back to zero, which removes
    // it.
    std::vector<quint64> hashes(3000);
    for (quint64& hash : hashes)
        hash = random();
    // True when both hold the same number of entries, and every hash is present in both or in
    // neither, with equal counts.
    auto same = [&] {
        if (table.size() != qsizetype(model.size()))
            return false;
        for (const quint64 hash : hashes) {
            const auto found = model.find(hash);
            const TTokenCounts::Counts* counts = table.Find(hash);
            if ((found == model.end()) != (counts == nullptr))
                return false;
            if (counts && (counts->spam != found->second.spam || counts->ham != found->second.ham))
                return false;
        }
        return true;
    };
    for (int step = 0; step < 60000; ++step) {
        const quint64 hash = hashes[random() % hashes.size()];
        // Value is read even for a hash not in the table, and the step starts from what it
        // returns.
        TTokenCounts::Counts counts = table.Value(hash);
        if (random() % 2) {
            ++(random() % 2 ? counts.spam : counts.ham);
        } else {
            // Setting all-zero counts removes the hash from the table, which the model mirrors
            // with erase.
            counts = {}; // unlearned
        }
        table.Set(hash, counts);
        if (counts.spam == 0 && counts.ham == 0)
            model.erase(hash);
        else
            model[hash] = counts;
        // Checks every 5000 steps, step 0 included, so a break is caught near the step that caused
        // it.
        if (step % 5000 == 0)
            QVERIFY2(same(), qPrintable(QStringLiteral("after step %1").arg(step)));
    }
    QVERIFY(same());
    // Clearing every hash must leave the table empty, with no entry left in any run.
    for (const quint64 hash : hashes)
        table.Set(hash, {});
    QCOMPARE(table.size(), 0);
    QVERIFY(!table.Find(hashes.front()));
}

void TestSpamFilter::headerBlockEnds_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("firstBodyLine");
    QTest::newRow("CRLF") << QByteArray("A: 1\r\nB: 2\r\n\r\nbody\r\n") << QByteArray("A: 1\r\nB: 2\r\n\r\n") << QByteArray("body");
    QTest::newRow("LF") << QByteArray("A: 1\n\nbody\n") << QByteArray("A: 1\n\n") << QByteArray("body");
    // A CRLF line followed by a bare LF line still ends the block.
    QTest::newRow("CRLF then a bare empty line") << QByteArray("A: 1\r\n\nbody") << QByteArray("A: 1\r\n\n") << QByteArray("body");
    // A bare LF followed by CRLF is not an empty line, so the block goes on to the next field.
    QTest::newRow("a bare line feed then CRLF is no end")
        << QByteArray("A: 1\n\r\nB: 2\r\n\r\nbody") << QByteArray("A: 1\n\r\nB: 2\r\n\r\n") << QByteArray("body");
    // With no empty line the whole message is the header, and there is no body line.
    QTest::newRow("no empty line") << QByteArray("A: 1\r\nB: 2") << QByteArray("A: 1\r\nB: 2") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
}

// The header block ends at the first empty line, whichever line ends the message uses.
void TestSpamFilter::headerBlockEnds()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, firstBodyLine);
    QCOMPARE(HeaderBlockOf(message), header);
    const QList<QByteArray> body = FirstBodyLines(message, 1);
    // value(0) gives an empty array when no body line was returned.
    QCOMPARE(body.value(0), firstBodyLine);
}

// SHA-256 of every length around the block edges, fed in pieces of any size, by the
// processor's instructions and by the portable rounds, as Qt digests it.
void TestSpamFilter::digestOfAnyPieces()
{
    std::mt19937 random(7);
    // Lengths from 0 to 300 cross several 64-byte SHA-256 blocks and the padding edge of each.
    for (int size = 0; size <= 300; ++size) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = char(random());
        const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
        for (const bool accelerated : {true, false}) {
            TSha256 hash(accelerated);
            for (qsizetype at = 0; at < size;) {
                // Pieces are 0 to 79 bytes and never run past the end, so empty Adds also happen.
                const qsizetype piece = std::min<qsizetype>(size - at, random() % 80);
                hash.Add(QByteArrayView(data).sliced(at, piece));
                at += piece;
            }
            // Both paths must match Qt's digest of the whole data at once.
            QVERIFY2(hash.Result() == expected, qPrintable(QStringLiteral("%1 bytes, %2").arg(size).arg(accelerated)));
        }
    }
}

void TestSpamFilter::lessonIdAsItWas_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("CRLF") << Spam(1);
    // The same block with bare LF line ends must give the same id as the CRLF version.
    QTest::newRow("LF") << QByteArray(Spam(1)).replace("\r\n", "\n");
    // Bare CRs are not line ends, so they stay in the digested text.
    QTest::newRow("bare CRs") << QByteArray("Subject: a\rb\r\r\nFrom: c\r\r\n\r\n");
    QTest::newRow("CR LF LF CR LF") << QByteArray("A: 1\r\n\n\r\n");
    QTest::newRow("a line feed after a bare CR") << QByteArray("A: 1\r\rB\r\n\r\n\r\n");
    // Here "\r\n\n\r\n" becomes three LFs, all chopped, so the id is the digest of the empty text.
    QTest::newRow("line ends only") << QByteArray("\r\n\n\r\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("long") << QByteArray(Ham(7).repeated(40));
}

// A lesson's id is what it was (the id of the messages a database learned before): the
// digest of the block with CR LF read as LF and the last line ends left out.
void TestSpamFilter::lessonIdAsItWas()
{
    QFETCH(QByteArray, block);
    QByteArray plain = block;
    plain.replace("\r\n", "\n");
    while (plain.endsWith('\n'))
        plain.chop(1);
    // The id is "sha256:" plus the first 40 hex digits; for example "A: 1\r\n\n\r\n" is digested
    // as "A: 1".
    const QByteArray expected = "sha256:" + QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex().left(40);
    QCOMPARE(TSpamFilter::DigestId(block), expected);
}

// Batches learned beside the gathering learn and count what batches learned in turn
// do, and a failure of the learning beside is raised by Flush.
void TestSpamFilter::lessonBatchBeside()
{
    QTemporaryDir dir;
    TSpamFilter inTurn(dir.filePath("turn.db")), beside(dir.filePath("beside.db"));
    QVERIFY(inTurn.Open());
    QVERIFY(beside.Open());
    {
        // Both batches hold up to 3 lessons; only b sends its batches to be learned beside.
        TLessonBatch a(inTurn, 3), b(beside, 3);
        b.LearnBeside();
        for (int n = 1; n <= 10; ++n) {
            for (TLessonBatch* batch : {&a, &b}) {
                batch->Add(LessonOf(Spam(n), true));
                // n % 4 runs 1,2,3,0,1,2,3,0,1,2, so four ham blocks are new and six repeat, which
                // is the 6 known below.
                batch->Add(LessonOf(Ham(n % 4), false)); // known after the first four
            }
        }
        // Flush sends the lessons still held in each batch.
        a.Flush();
        b.Flush();
        QCOMPARE(b.Learned(), a.Learned());
        QCOMPARE(b.Known(), a.Known());
        QCOMPARE(b.Known(), 6);
    }
    // Ten distinct spam blocks and four distinct ham blocks were learned.
    QCOMPARE(beside.SpamLearned(), 10);
    QCOMPARE(beside.HamLearned(), 4);
    // The two databases learned the same lessons, so they judge the same block alike.
    QCOMPARE(beside.Judge(SpamTokens(Spam(50))).score, inTurn.Judge(SpamTokens(Spam(50))).score);
    // A filter that cannot learn: the batch sent beside fails, and Flush says so.
    TSpamFilter reader(dir.filePath("turn.db"), true);
    QVERIFY(reader.Open());
    // The filter is opened read-only, so its lessons cannot be written.
    TLessonBatch failing(reader, 2);
    failing.LearnBeside();
    failing.Add(LessonOf(Spam(60), true));
    failing.Add(LessonOf(Spam(61), true));
    // The batch was sent beside when it filled; its failure surfaces only at Flush, as an
    // exception derived from std::exception.
    QVERIFY_THROWS_EXCEPTION(std::exception, failing.Flush());
}

// Builds the test's main without a GUI; the moc include follows because the Q_OBJECT class is in
// this file.
QTEST_GUILESS_MAIN(TestSpamFilter)
#include "tst_spamfilter.moc"

// Each lesson keeps the score the filter gave its message before learning it, a lesson
// of a batch judged after the earlier ones; they survive a restart, and the summary
// counts the ham lessons at the cut and names the corrections, the newest first.
void TestSpamFilter::priorScoresKept()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    QList<TSpamFilter::Lesson> lessons;
    // These pairs make the filter ready, so the three lessons after them get prior scores.
    for (int n = 1; n <= TSpamFilter::NeededEach; ++n)
        lessons << LessonOf(Spam(n), true) << LessonOf(Ham(n), false);
    // Kept after the filter is ready, in the same batch: the second of two alike is
    // judged after the first was learned as ham, so lower.
    lessons << LessonOf(Spam(100), false) << LessonOf(Spam(101), false) << LessonOf(Ham(100), true);
    filter.Learn(lessons);
    const TLearnedSummary summary = filter.Summary(0.9);
    // 20 spam lessons plus Ham(100) taught as spam make 21; 20 ham plus two kept blocks make 22.
    QCOMPARE(summary.spamLessons, TSpamFilter::NeededEach + 1);
    QCOMPARE(summary.hamLessons, TSpamFilter::NeededEach + 2);
    QCOMPARE(summary.hamJudged, 2); // the lessons before the filter was ready have none
    // Two judged ham lessons are far fewer than the thousand the cuts need, as in the automatic
    // cuts rows.
    QVERIFY(!summary.enoughHam);
    // At a cut of 0 every ham lesson disagrees, at one above 1 every spam lesson.
    const QList<TLearnedCorrection> ham = filter.Summary(0.0).lastCorrections;
    const QList<TLearnedCorrection> spam = filter.Summary(1.01).lastCorrections;
    // Only lessons with a prior score can disagree with a cut, so the counts are 2 ham and 1 spam.
    QCOMPARE(ham.size(), 2);
    QCOMPARE(spam.size(), 1);
    QVERIFY(!ham[0].taughtSpam && !ham[1].taughtSpam && spam[0].taughtSpam);
    QVERIFY2(spam[0].priorScore < 0.1, qPrintable(QString::number(spam[0].priorScore)));
    QVERIFY2(ham[1].priorScore > 0.9 && ham[0].priorScore < ham[1].priorScore, // the newest first
             qPrintable(QString("%1 %2").arg(ham[1].priorScore).arg(ham[0].priorScore)));
    // Whether the later kept block still scored at or above 0.9 after the first was learned
    // decides between 1 and 2.
    QCOMPARE(summary.hamAtOrAbove, ham[0].priorScore >= 0.9 ? 2 : 1);
    // when is the time of the lesson, within a minute of now.
    QVERIFY(qAbs(spam[0].when.msecsTo(QDateTime::currentDateTime())) < 60000);

    // A move is judged without the lesson it takes back: spam it was.
    QCOMPARE(filter.Learn({LessonOf(Spam(100), true)}), QList<TSpamFilter::Outcome>{TSpamFilter::Outcome::Moved});
    // The moved lesson is no longer ham, so one judged ham lesson is left.
    QCOMPARE(filter.Summary(0.9).hamJudged, 1);
    QCOMPARE(filter.Summary(0.0).lastCorrections.size(), 1);
    const QList<TLearnedCorrection> moved = filter.Summary(1.01).lastCorrections;
    QCOMPARE(moved.size(), 2);
    // The newest correction is the move; it was judged without its ham lesson, so its prior score
    // stays high.
    QVERIFY2(moved[0].taughtSpam && moved[0].priorScore > 0.9, qPrintable(QString::number(moved[0].priorScore)));

    // A read-only reopen sees the same priors, so they are stored in the file.
    TSpamFilter again(filter.Path(), true);
    QVERIFY(again.Open());
    QCOMPARE(again.Summary(0.9).hamJudged, 1);
    QCOMPARE(again.Summary(0.0).lastCorrections[0].priorScore, ham[0].priorScore);
    QCOMPARE(again.Summary(1.01).lastCorrections.size(), 2);
}

void TestSpamFilter::automaticCuts_data()
{
    // Lessons written as the filter keeps them, the oldest first: kind, prior score
    // (-1: none, an earlier version's) and how many of them.
    using History = QList<std::tuple<bool, double, int>>;
    // Each tuple is one run of lessons: whether it is spam, its prior score, and how many of it.
    QTest::addColumn<History>("history");
    QTest::addColumn<double>("spamCut");    // -1: just above spamAbove
    QTest::addColumn<double>("spamAbove");
    QTest::addColumn<double>("unsureCut");  // -1: just above unsureAbove
    QTest::addColumn<double>("unsureAbove");
    QTest::addColumn<bool>("enough");
    // With no lessons the cuts stay at their strict defaults, 0.999 and 0.5.
    QTest::newRow("no lessons: strict") << History{} << 0.999 << 0.0 << 0.5 << 0.0 << false;
    // 998 plus 1 is 999 ham lessons, one short of enough, so still strict.
    QTest::newRow("too few ham lessons: strict")
        << History{{false, 0.01, 998}, {false, 0.95, 1}} << 0.999 << 0.0 << 0.5 << 0.0 << false;
    // At 1000 ham the spam cut sits just above the highest prior, 0.95, so no ham lesson reaches
    // it.
    QTest::newRow("1,000 ham: above the highest")
        << History{{false, 0.01, 999}, {false, 0.95, 1}} << -1.0 << 0.95 << 0.5 << 0.0 << true;
    // Of 2000 ham lessons the highest three are 0.99, 0.98 and 0.97; a cut just above 0.98 leaves
    // one ham at or above it.
    QTest::newRow("2,000 ham with 3 high: above the second highest")
        << History{{false, 0.97, 1}, {false, 0.1, 1997}, {false, 0.99, 1}, {false, 0.98, 1}} << -1.0 << 0.98
        << 0.5 << 0.0 << true;
    // All priors are low, so the spam cut rests at 0.9 and does not go lower.
    QTest::newRow("all low: the floor") << History{{false, 0.2, 2000}} << 0.9 << 0.0 << 0.5 << 0.0 << true;
    // The older thousand high priors fall outside the last 2000 ham lessons and count for nothing.
    QTest::newRow("only the recent 2,000 count")
        << History{{false, 0.9999, 1000}, {false, 0.2, 2000}} << 0.9 << 0.0 << 0.5 << 0.0 << true;
    QTest::newRow("spam lessons do not count")
        << History{{false, 0.2, 2000}, {true, 0.999, 500}} << 0.9 << 0.0 << 0.5 << 0.0 << true;
    // NULL priors are not judged, so only 5 ham lessons count and the cuts stay strict.
    QTest::newRow("earlier lessons count for nothing")
        << History{{false, -1.0, 2000}, {false, 0.95, 5}} << 0.999 << 0.0 << 0.5 << 0.0 << false;
    // 1967 + 30 + 3 = 2000; an unsure cut just above 0.8 leaves 3 at or above, under 1 in 100,
    // while one at 0.8 would leave 33.
    QTest::newRow("unsure cut: fewer than 1 in 100 unsure or spam")
        << History{{false, 0.1, 1967}, {false, 0.8, 30}, {false, 0.97, 3}} << -1.0 << 0.97 << -1.0 << 0.8 << true;
}

// The cuts from a made-up history of lessons and their prior scores.
void TestSpamFilter::automaticCuts()
{
    using History = QList<std::tuple<bool, double, int>>;
    QFETCH(History, history);
    QFETCH(double, spamCut);
    QFETCH(double, spamAbove);
    QFETCH(double, unsureCut);
    QFETCH(double, unsureAbove);
    QFETCH(bool, enough);
    QTemporaryDir dir;
    const QString path = dir.filePath("Learned.db");
    // Opening once creates the file and its tables, which the inserts below fill directly.
    QVERIFY(TSpamFilter(path).Open());
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // One transaction around all the inserts, so thousands of rows are written in a single commit.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO lessons(id, spam, prior, learned, seq) VALUES(?, ?, ?, 0, ?)", -1, &insert,
                       nullptr);
    int seq = 0;
    for (const auto& [spam, prior, count] : history) {
        for (int i = 0; i < count; ++i) {
            ++seq;
            const QByteArray id = QByteArray::number(seq);
            // The id text lives only for this iteration, so SQLite is told to copy it.
            sqlite3_bind_blob(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 2, spam ? 1 : 0);
            // A negative prior in the history is written as NULL.
            if (prior >= 0)
                sqlite3_bind_double(insert, 3, prior);
            else
                sqlite3_bind_null(insert, 3);
            sqlite3_bind_int(insert, 4, seq);
            QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
            // Reset lets the same statement run again with new bindings.
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    TSpamFilter filter(path, true);
    QVERIFY(filter.Open());
    const TLearnedCuts cuts = filter.AutomaticCuts();
    // Exactly: just above a score is not at it.
    const double spam = spamCut < 0 ? std::nextafter(spamAbove, 2.0) : spamCut;
    const double unsure = unsureCut < 0 ? std::nextafter(unsureAbove, 2.0) : unsureCut;
    QVERIFY2(cuts.spam == spam, qPrintable(QString::number(cuts.spam, 'g', 17)));
    QVERIFY2(cuts.unsure == unsure, qPrintable(QString::number(cuts.unsure, 'g', 17)));
    const TLearnedSummary summary = filter.Summary(cuts.spam);
    QCOMPARE(summary.enoughHam, enough);
    QCOMPARE(summary.automatic.spam, cuts.spam);
    // What the cut promises, on the lessons it was made from.
    QVERIFY(!enough || summary.hamAtOrAbove * 1000 < summary.hamJudged);
}

// A message the user kept (learned as ham) is never spam again, whatever its score,
// and the Why says so.
void TestSpamFilter::keptMessageIsHam()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    Teach(filter, TSpamFilter::NeededEach);
    TMemTable list;
    // Row 1 is spam-like and row 2 ham-like; numbers follow the list order from 1.
    FillList(list, {Spam(500), Ham(500)});
    TLearnedJudge judge(filter);
    judge.SetCuts({0.9, 0.5});
    judge.ScoreNew(list);
    QCOMPARE(judge.VerdictOf(1), TLearnedVerdict::Spam);
    QVERIFY2(judge.Reason(1).startsWith("learned: "), qPrintable(judge.Reason(1)));
    QCOMPARE(judge.VerdictOf(2), TLearnedVerdict::Ham);

    // Row index 0 is the message numbered 1, taught as ham.
    filter.Learn({TLearnedJudge::LessonOf(list, 0, false)});
    const int percent = int(std::floor(*judge.Score(1) * 100));
    // The verdict changes without a new ScoreNew, because the judge consults the filter's lessons.
    QCOMPARE(judge.VerdictOf(1), TLearnedVerdict::Ham);
    // The percent in the kept reason is the score truncated, as computed above.
    QCOMPARE(judge.Reason(1), QString("kept: you kept this message before (%1 %)").arg(percent));
    // Kept through a restart, and for a reader.
    TSpamFilter reader(filter.Path(), true);
    QVERIFY(reader.Open());
    TLearnedJudge again(reader);
    again.SetCuts({0.9, 0.5});
    // A new judge over a read-only filter sees the kept lesson from the file.
    again.ScoreNew(list);
    QCOMPARE(again.VerdictOf(1), TLearnedVerdict::Ham);
    // Taught as spam after all: marked again.
    filter.Learn({TLearnedJudge::LessonOf(list, 0, true)});
    // Teaching the same block as spam moves the lesson, and the ham override ends.
    QCOMPARE(judge.VerdictOf(1), TLearnedVerdict::Spam);
}

// A sender with kept mail and none swept is unsure at most, by its address or its
// domain, unless the account's server found the message forged; a swept message of
// the sender, or Forget, ends it.
void TestSpamFilter::keptSenderIsUnsureAtMost()
{
    QTemporaryDir dir;
    TSpamFilter filter(dir.filePath("Learned.db"));
    QVERIFY(filter.Open());
    Teach(filter, TSpamFilter::NeededEach);
    QList<TSpamFilter::Lesson> kept;
    for (int n = 600; n < 602; ++n)
        kept << LessonOf(SpamFrom(n, "News <news@shop.example>"), false);
    filter.Learn(kept);
    // The authserv id mx.home.example shares its domain with the account's server, so its DMARC
    // failure is believed.
    const QByteArray forged("Authentication-Results: mx.home.example (our relay);\r\n"
                            "  spf=pass smtp.mailfrom=shop.example; dmarc=fail header.from=shop.example\r\n");
    // relay.other.example is outside home.example, so its failure is ignored.
    const QByteArray elsewhere("Authentication-Results: relay.other.example; dmarc=fail header.from=shop.example\r\n");
    TMemTable list;
    FillList(list, {SpamFrom(700, "News <news@shop.example>"), SpamFrom(701, "Sales <sales@shop.example>"),
                    SpamFrom(702, "News <news@shop.example>", forged), SpamFrom(703, "News <news@shop.example>", elsewhere),
                    Spam(704)});
    TLearnedJudge judge(filter);
    judge.SetCuts({0.9, 0.5});
    // Every message is said to come from pop.home.example, which decides whose
    // Authentication-Results count.
    judge.SetServerOf([](int) { return QStringLiteral("pop.home.example"); });
    judge.ScoreNew(list);
    for (int n = 1; n <= 5; ++n)
        QVERIFY2(*judge.Score(n) >= 0.9, qPrintable(QString("%1: %2").arg(n).arg(*judge.Score(n))));
    const QString percent = QString::number(int(std::floor(*judge.Score(1) * 100)));
    QCOMPARE(judge.VerdictOf(1), TLearnedVerdict::Unsure);
    QCOMPARE(judge.Reason(1), QString("unsure: %1 %, you kept 2 messages from this sender").arg(percent));
    QCOMPARE(judge.VerdictOf(2), TLearnedVerdict::Unsure);
    QVERIFY2(judge.Reason(2).endsWith("you kept 2 messages from this sender's domain"), qPrintable(judge.Reason(2)));
    QString why;
    QVERIFY(judge.Forged(3, &why));
    QCOMPARE(why, QString("your server mx.home.example found it forged: DMARC failed"));
    QCOMPARE(judge.VerdictOf(3), TLearnedVerdict::Spam);
    QVERIFY2(judge.Reason(3).endsWith("; you kept mail from this sender, but " + why), qPrintable(judge.Reason(3)));
    // Forged returns false because the result comes from a server that is not believed.
    QVERIFY(!judge.Forged(4)); // another server's word
    QCOMPARE(judge.VerdictOf(4), TLearnedVerdict::Unsure);
    // Block 704 keeps its own sender, which has no kept mail, so it stays spam.
    QCOMPARE(judge.VerdictOf(5), TLearnedVerdict::Spam);

    // Swept once: the address's history no longer holds.
    filter.Learn({LessonOf(SpamFrom(800, "News <news@shop.example>"), true)});
    QCOMPARE(judge.VerdictOf(1), TLearnedVerdict::Spam);
    QCOMPARE(judge.VerdictOf(2), TLearnedVerdict::Spam); // nor the domain's
    // Forget clears the sender counts, keyed by the fa: address and fd: domain tokens.
    filter.Forget();
    QCOMPARE(filter.SenderCounts(SpamTokenHash("fa:news@shop.example")).ham, 0u);
    QCOMPARE(filter.SenderCounts(SpamTokenHash("fd:shop.example")).spam, 0u);
}

void TestSpamFilter::authResults_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("authserv");
    QTest::addColumn<bool>("forged");
    QTest::addColumn<QString>("failure");
    // Builds a field of the given value with a Subject after it, so the field is not the last
    // line.
    auto field = [](const char* value) { return "Authentication-Results: " + QByteArray(value) + "\r\nSubject: x\r\n"; };
    QTest::newRow("none") << QByteArray("Subject: x\r\n") << QString() << false << QString();
    QTest::newRow("dmarc fail") << field("mx.example.com; dmarc=fail header.from=a.example") << "mx.example.com" << true
                                << "DMARC failed";
    QTest::newRow("spf and dkim fail")
        << field("mx.example.com; spf=fail smtp.mailfrom=a.example; dkim=fail header.d=a.example") << "mx.example.com"
        << true << "SPF and DKIM failed";
    // A failing SPF alone does not make a message forged; DKIM must fail too.
    QTest::newRow("spf alone fails") << field("mx.example.com; spf=fail; dkim=pass header.d=a.example")
                                     << "mx.example.com" << false << QString();
    // One passing signature outweighs a failing one.
    QTest::newRow("one signature passes") << field("mx.example.com; spf=fail; dkim=fail header.d=x; dkim=pass header.d=a")
                                          << "mx.example.com" << false << QString();
    // softfail is not counted as a fail.
    QTest::newRow("softfail is no failure") << field("mx.example.com; spf=softfail; dkim=fail")
                                            << "mx.example.com" << false << QString();
    // Comments, nested and holding semicolons, are skipped, and spaces may surround the =.
    QTest::newRow("comments, nested, with a semicolon")
        << field("mx.example.com (version 2; (nested) note) 1; dmarc (p=reject; policy) = fail (as seen)")
        << "mx.example.com" << true << "DMARC failed";
    // The quoted authserv id is unquoted and lowercased, and a semicolon inside a quoted value
    // does not split results.
    QTest::newRow("quoted values with semicolons")
        << field("\"MX.Example.COM\"; dkim=pass reason=\"a; dmarc=fail\"; spf=pass") << "mx.example.com" << false
        << QString();
    QTest::newRow("folded over lines, name in capitals")
        << QByteArray("AUTHENTICATION-RESULTS: mx.example.com;\r\n\tspf=fail;\r\n dkim=fail\r\n\r\n") << "mx.example.com"
        << true << "SPF and DKIM failed";
    // A method may carry a version, as in dmarc/1, and is still read.
    QTest::newRow("method versions") << field("mx.example.com 1; dmarc/1=fail") << "mx.example.com" << true
                                     << "DMARC failed";
    QTest::newRow("no result") << field("mx.example.com; none") << "mx.example.com" << false << QString();
    // Only the first field counts: a pass followed by a failing field is not forged.
    QTest::newRow("the first field only")
        << (field("mx.example.com; dmarc=pass") + field("mx.example.com; dmarc=fail")) << "mx.example.com" << false
        << QString();
    // A field after the empty line belongs to the body, so no results are read.
    QTest::newRow("a field after the header block does not count")
        << QByteArray("Subject: x\r\n\r\nAuthentication-Results: mx.example.com; dmarc=fail\r\n") << QString() << false
        << QString();
}

// The first Authentication-Results field of a block, read.
void TestSpamFilter::authResults()
{
    QFETCH(QByteArray, block);
    QFETCH(QString, authserv);
    QFETCH(bool, forged);
    QFETCH(QString, failure);
    const TAuthResults results = FirstAuthResults(block);
    QCOMPARE(results.authservId, authserv);
    QCOMPARE(results.Forged(), forged);
    QCOMPARE(results.FailureText(), failure);
}

void TestSpamFilter::trustedServer_data()
{
    QTest::addColumn<QString>("authserv");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("the same name") << "pop.example.com" << "pop.example.com" << true;
    // Case and a trailing dot in the id are ignored.
    QTest::newRow("the same, in capitals with a dot") << "POP.Example.com." << "pop.example.com" << true;
    // Siblings share example.com, the parent of the host pop.example.com.
    QTest::newRow("a sibling") << "mx.example.com" << "pop.example.com" << true;
    QTest::newRow("deeper in the same domain") << "mx3.in.example.com" << "pop.example.com" << true;
    QTest::newRow("another domain") << "mx.other.com" << "pop.example.com" << false;
    QTest::newRow("a name ending alike") << "mx.badexample.com" << "pop.example.com" << false;
    // With a two-label host, only that exact name is trusted, not its subdomains.
    QTest::newRow("a two-label host: its name alone") << "mx.example.com" << "example.com" << false;
    // co.uk is a public suffix, so sharing it does not make the servers related.
    QTest::newRow("a public suffix as parent") << "mx.evil.co.uk" << "mail.co.uk" << false;
    // shop.co.uk is a domain of its own under the suffix, so its hosts trust each other.
    QTest::newRow("below a suffix, a domain of its own") << "mx.shop.co.uk" << "pop.shop.co.uk" << true;
    // Either name missing means nothing is trusted.
    QTest::newRow("no host") << "mx.example.com" << "" << false;
    QTest::newRow("no id") << "" << "pop.example.com" << false;
}

// Whose Authentication-Results are believed for an account's mail.
void TestSpamFilter::trustedServer()
{
    QFETCH(QString, authserv);
    QFETCH(QString, host);
    QFETCH(bool, trusted);
    QCOMPARE(TrustedAuthServ(authserv, host), trusted);
}
