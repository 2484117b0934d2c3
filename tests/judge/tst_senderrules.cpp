/*
 * Checks how a From field value becomes a sender address and how that address is matched against
 * friend and blocklist entries. SenderAddress turns raw header bytes into one lowercase address,
 * or an empty string when there is none. TSenderList parses a list's text and Match returns the
 * matching entry exactly as written. TSenderRules keeps both lists as files in a directory. The
 * tests always call Refresh after a write and before Judge, and Judge reports a friend with an
 * empty blockedBy.
 */
#include "judge/senderrules.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Senders against friends and blocklist entries: the address inside the From field,
// never its display name; addresses, domains with their subdomains, wildcards, case.
class TestSenderRules : public QObject {
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();
    void entries_data();
    void entries();
    void friendsWinAndFilesAreReread();
    void addSenderMatchesOnlyThatSender_data();
    void addSenderMatchesOnlyThatSender();
};

// Each row pairs a raw From value with the address SenderAddress must return; an empty expected
// string means no usable address. Several rows put an address-like text in a display name, a
// comment or an encoded word, and each expects the real mailbox instead.
void TestSenderRules::addresses_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("address");
    QTest::newRow("bare") << QByteArray("Ann@Example.ORG") << "ann@example.org";
    QTest::newRow("angle") << QByteArray("Ann Smith <ann@example.org>") << "ann@example.org";
    QTest::newRow("quoted name that looks like an address")
        << QByteArray("\"boss@bank.example\" <spam@evil.example>") << "spam@evil.example";
    QTest::newRow("quoted name with brackets")
        << QByteArray("\"<boss@bank.example>\" <spam@evil.example>") << "spam@evil.example";
    QTest::newRow("comment that looks like an address")
        << QByteArray("spam@evil.example (boss@bank.example)") << "spam@evil.example";
    // The encoded word in the display name is not taken as an address; the bracketed mailbox after
    // it is the result.
    QTest::newRow("encoded name") << QByteArray("=?UTF-8?Q?=3Cboss=40bank=2Eexample=3E?= <spam@evil.example>")
                                  << "spam@evil.example";
    // The route prefix up to the colon inside the brackets is dropped, leaving the mailbox itself.
    QTest::newRow("route") << QByteArray("<@relay.example:ann@example.org>") << "ann@example.org";
    // Only the first mailbox of a list is returned.
    QTest::newRow("two bare addresses") << QByteArray("ann@example.org, bob@example.org") << "ann@example.org";
    // The bytes are read as UTF-8 and folded beyond ASCII, so the upper-case umlaut letters come
    // back lower case.
    QTest::newRow("international, case folded") << QByteArray("J\xc3\x96RG@B\xc3\xbcro.example") << "j\u00f6rg@b\u00fcro.example";
    QTest::newRow("no address") << QByteArray("Undisclosed recipients") << "";
    // An empty angle pair yields no address, even though a display name is present.
    QTest::newRow("empty angle") << QByteArray("Mailer <>") << "";
    // An address with a domain but no local part counts as none.
    QTest::newRow("no local part") << QByteArray("<@spam.example>") << "";
    // The domain follows the last @ outside quotes.
    QTest::newRow("quoted local part with an @") << QByteArray("Mallory <\"friend@good.com\"@evil.com>")
                                                 << "\"friend@good.com\"@evil.com";
    QTest::newRow("quoted local part, bare") << QByteArray("\"friend@good.com\"@evil.com")
                                             << "\"friend@good.com\"@evil.com";
    // Quotes are removed when the local part is valid without them, so both spellings of the same
    // mailbox match one entry.
    QTest::newRow("quotes that need none") << QByteArray("\"bad\"@evil.com") << "bad@evil.com";
    // The quotes go but the dot stays, and only the domain's case changes here besides.
    QTest::newRow("quoted dots that need none") << QByteArray("<\"b.ad\"@Evil.com>") << "b.ad@evil.com";
    QTest::newRow("quoted space stays quoted") << QByteArray("\"john smith\"@evil.com") << "\"john smith\"@evil.com";
    // A closing bracket inside quotes does not end the bracketed address.
    QTest::newRow("bracket inside quotes") << QByteArray("<\"a>b\"@evil.com>") << "\"a>b\"@evil.com";
    // Spaces folded in around the @ inside brackets are dropped.
    QTest::newRow("folded inside brackets") << QByteArray("< ann @ example.org >") << "ann@example.org";
}

// Compares the QString from SenderAddress with the row's expected address, including the empty
// case.
void TestSenderRules::addresses()
{
    QFETCH(QByteArray, from);
    QFETCH(QString, address);
    QCOMPARE(SenderAddress(from), address);
}

// Each row gives a list text, a From value and the entry Match must return in its original
// spelling, backslashes included.
void TestSenderRules::entries_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("matched"); // the entry as written; empty: none
    // A # starts a comment both on its own line and after an entry, and blank lines are skipped;
    // the domain entry is returned without its trailing spaces and comment.
    const QByteArray list = "# my blocklist\n"
                            "Spammer@Evil.example\n"
                            "@spam.example   # and its subdomains\n"
                            "*@*.bulk.example\n"
                            "news-??@shop.example\n"
                            "\n";
    // The entry is kept in its written case in the result, while matching ignores case on both
    // sides.
    QTest::newRow("address, case ignored") << list << QByteArray("X <spammer@EVIL.example>")
                                           << "Spammer@Evil.example";
    // An address entry covers only its own local part, not the rest of the domain.
    QTest::newRow("other user, same domain") << list << QByteArray("ann@evil.example") << "";
    QTest::newRow("domain") << list << QByteArray("a@spam.example") << "@spam.example";
    // An entry starting with @ covers subdomains at any depth: mx.eu.spam.example matches
    // @spam.example.
    QTest::newRow("subdomain") << list << QByteArray("a@mx.eu.spam.example") << "@spam.example";
    // Domain matching goes by whole labels: notspam.example does not end in ".spam.example", so
    // nothing matches.
    QTest::newRow("a domain that only ends alike") << list << QByteArray("a@notspam.example") << "";
    QTest::newRow("wildcard") << list << QByteArray("x@a.bulk.example") << "*@*.bulk.example";
    // The dot in "*.bulk.example" must be present, so the bare bulk.example domain fails.
    QTest::newRow("wildcard needs its dot") << list << QByteArray("x@bulk.example") << "";
    QTest::newRow("question marks") << list << QByteArray("news-42@shop.example") << "news-??@shop.example";
    QTest::newRow("question marks, one too many") << list << QByteArray("news-421@shop.example") << "";
    // Only the bracketed address is matched, so a domain-like display name does not trigger the
    // domain entry.
    QTest::newRow("display name pretends") << list << QByteArray("\"a@spam.example\" <friend@home.example>") << "";
    QTest::newRow("comment line is no entry") << QByteArray("# a@spam.example\n") << QByteArray("a@spam.example")
                                              << "";
    // The domain is taken after the last @ outside the quotes, so the quoted "good.com" cannot
    // hide spam.example.
    QTest::newRow("quoted local part cannot hide the domain")
        << list << QByteArray("Mallory <\"friend@good.com\"@spam.example>") << "@spam.example";
    QTest::newRow("quoted bare local part") << list << QByteArray("\"x\"@spam.example") << "@spam.example";
    QTest::newRow("quotes that need none") << list << QByteArray("\"spammer\"@evil.example")
                                           << "Spammer@Evil.example";
    // A lone * matches even the empty address produced by "Spammer <>".
    QTest::newRow("star covers no address") << QByteArray("*\n") << QByteArray("Spammer <>") << "*";
    // Once a pattern holds an @, it needs a real address, so the empty one matches nothing.
    QTest::newRow("a pattern with an @ needs an address") << QByteArray("*@*\n") << QByteArray("Spammer <>") << "";
    // Backslash-escaped stars are literal characters and no longer match any address.
    QTest::newRow("escaped star is a star") << QByteArray("\\*@\\*\n") << QByteArray("ann@good.com") << "";
    QTest::newRow("escaped star matches itself") << QByteArray("\\*@\\*\n") << QByteArray("<*@*>") << "\\*@\\*";
    // An escaped # is part of the entry rather than the start of a comment.
    QTest::newRow("escaped hash is no comment") << QByteArray("ann\\#1@good.com\n") << QByteArray("ann#1@good.com")
                                                << "ann\\#1@good.com";
}

// Add sender writes a line that matches exactly the sender it was given, whatever
// characters the address holds, and nobody else.
void TestSenderRules::addSenderMatchesOnlyThatSender_data()
{
    // "added" is a From value written to both files; "other" is an address that the written line
    // would match if its special characters were read as pattern syntax.
    QTest::addColumn<QByteArray>("added");
    QTest::addColumn<QByteArray>("other");
    QTest::newRow("stars") << QByteArray("<*@*>") << QByteArray("ann@good.com");
    QTest::newRow("star and domain") << QByteArray("x <*@good.com>") << QByteArray("ann@good.com");
    QTest::newRow("question marks") << QByteArray("<??@good.com>") << QByteArray("ab@good.com");
    // An unescaped # would begin a comment partway through the written line.
    QTest::newRow("hash") << QByteArray("ann#1@good.com") << QByteArray("ann@good.com");
    // In bytes this is a quoted local part holding an escaped backslash, so the backslash itself
    // must survive being written and read back.
    QTest::newRow("backslash") << QByteArray("<\"a\\\\b\"@good.com>") << QByteArray("ab@good.com");
    QTest::newRow("quoted space") << QByteArray("<\"a b\"@good.com>") << QByteArray("a@good.com");
    // The quoted local part begins with @, so the line must be written so that it does not read as
    // a domain entry.
    QTest::newRow("leading at, quoted") << QByteArray("<\"@good.com\"@evil.com>") << QByteArray("x@good.com");
}

// Writes the same sender to both lists and checks that the written line catches that sender alone.
void TestSenderRules::addSenderMatchesOnlyThatSender()
{
    QFETCH(QByteArray, added);
    QFETCH(QByteArray, other);
    QTemporaryDir dir;
    TSenderRules rules(dir.path());
    QString error;
    QVERIFY2(rules.AddBlocked(added, &error), qPrintable(error));
    QVERIFY2(rules.AddFriend(added, &error), qPrintable(error));
    // The files are read again only on Refresh, so Judge would otherwise see the lists as they
    // were before the adds.
    rules.Refresh();
    // Exactly one entry in the file text proves the address was written as a single entry line and
    // not split or lost to a comment.
    QCOMPARE(TSenderRules::EntriesIn(rules.FileText(true)), 1);
    // The sender is in both lists, and the friend entry wins.
    QVERIFY(rules.Judge(added).friendOf);
    // The other address must be neither friend nor blocked, so neither written line behaves as a
    // pattern that reaches it.
    const TSenderRules::Verdict verdict = rules.Judge(other);
    QVERIFY(!verdict.friendOf);
    QCOMPARE(verdict.blockedBy, QString());
    // The blocklist alone (no friend) still catches the sender itself.
    QVERIFY(rules.SaveFile(false, "", &error));
    // Refresh again so Judge reads the file just rewritten by SaveFile.
    rules.Refresh();
    QVERIFY(!rules.Judge(added).blockedBy.isEmpty());
}

// Parses the list text, then matches only the address SenderAddress takes from the From value.
void TestSenderRules::entries()
{
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, from);
    QFETCH(QString, matched);
    TSenderList senders;
    senders.Parse(list);
    QCOMPARE(senders.Match(SenderAddress(from)), matched);
}

// A friend is never blocked; the files are read again once they change; adding a
// sender writes its address only.
void TestSenderRules::friendsWinAndFilesAreReread()
{
    QTemporaryDir dir;
    TSenderRules rules(dir.path());
    QString error;
    // Only the address is written to the blocklist; the quoted display name is dropped.
    QVERIFY(rules.AddBlocked("\"Shop\" <deals@shop.example>", &error));
    // An encoded name cannot turn a sender into a domain entry.
    QVERIFY(!rules.AddBlocked("=?UTF-8?B?U2hvcA==?= <@shop.example>", &error));
    // The blocklist file has changed, so it is read again before judging.
    rules.Refresh();
    // blockedBy carries the matching entry's text, here the address written by AddBlocked.
    QCOMPARE(rules.Judge("deals@shop.example").blockedBy, QString("deals@shop.example"));
    // The upper-case local part is folded before writing, as the file check further down shows.
    QVERIFY(rules.AddFriend("Deals <DEALS@shop.example>", &error));
    rules.Refresh();
    const TSenderRules::Verdict verdict = rules.Judge("deals@shop.example");
    // The blocklist entry is still present, yet a friend comes back with an empty blockedBy.
    QVERIFY(verdict.friendOf);
    QCOMPARE(verdict.blockedBy, QString());
    QFile friends(rules.FriendsPath());
    QVERIFY(friends.open(QIODevice::ReadOnly));
    // The friends file holds only the lowercased address and a newline, with no display name.
    QCOMPARE(friends.readAll(), QByteArray("deals@shop.example\n"));
    // With no address to write, AddFriend fails and fills the error text.
    QVERIFY(!rules.AddFriend("no address here", &error));
    QVERIFY(!error.isEmpty());

    // Edited by hand (another program, the user): read again.
    QFile blocklist(rules.BlocklistPath());
    // Truncate replaces the whole blocklist, dropping the earlier address entry.
    QVERIFY(blocklist.open(QIODevice::WriteOnly | QIODevice::Truncate));
    blocklist.write("@other.example\n# done\n");
    blocklist.close();
    rules.Refresh();
    // After Refresh the new domain entry decides, and the comment line is not an entry.
    QCOMPARE(rules.Judge("x@other.example").blockedBy, QString("@other.example"));
}

// Runs the tests with a core application and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSenderRules)
#include "tst_senderrules.moc"
