#include "data/seenmessages.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// What the checker announced survives a restart byte for byte: a UIDL is any bytes
// the server chose, not text.
class TestSeenMessages : public QObject {
    Q_OBJECT
private slots:
    void idsSurviveARestart_data();
    void idsSurviveARestart();
    void newUntilLookedAt();
};

void TestSeenMessages::idsSurviveARestart_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::newRow("printable") << QByteArray("000001a2.4f00");
    QTest::newRow("above 0x7E") << QByteArray("\xe9t\xe9-\x80\xff", 6);
    QTest::newRow("invalid UTF-8 start") << QByteArray("\xc3", 1);
    QTest::newRow("valid UTF-8") << QByteArray("caf\xc3\xa9");
}

void TestSeenMessages::idsSurviveARestart()
{
    QFETCH(QByteArray, id);
    QTemporaryDir dir;
    const QString path = dir.filePath("Seen.json");
    bool saved = false;
    QCOMPARE(TSeenMessages(path).Update("Home", {id, "other"}, &saved), (QSet<QByteArray>{id, "other"}));
    QVERIFY(saved);
    // The next run knows both, and a new one only is new.
    QCOMPARE(TSeenMessages(path).Update("Home", {id, "other", "new"}), QSet<QByteArray>{"new"});
    QCOMPARE(TSeenMessages(path).Update("Home", {id}), QSet<QByteArray>{});
}

// Announced ids stay new while they wait until the user looks; a look recorded by
// another program (the sweeper) is read by a running checker; a file of an earlier
// version reads as everything looked at.
void TestSeenMessages::newUntilLookedAt()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Seen.json");
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(R"({"Home":["a"]})");
    earlier.close();
    TSeenMessages checker(path);
    QSet<QByteArray> unlooked;
    QCOMPARE(checker.Update("Home", {"a", "b"}, nullptr, &unlooked), QSet<QByteArray>{"b"});
    QCOMPARE(unlooked, QSet<QByteArray>{"b"});
    QCOMPARE(checker.Update("Home", {"a", "b", "c"}, nullptr, &unlooked), QSet<QByteArray>{"c"});
    QCOMPARE(unlooked, (QSet<QByteArray>{"b", "c"})); // b not looked at: still new
    QCOMPARE(TSeenMessages(path).Unlooked("Home"), (QSet<QByteArray>{"b", "c"}));
    QVERIFY(TSeenMessages(path).Looked("Home")); // the sweeper listed the account
    QCOMPARE(checker.Update("Home", {"a", "b", "c", "d"}, nullptr, &unlooked), QSet<QByteArray>{"d"});
    QCOMPARE(unlooked, QSet<QByteArray>{"d"});
    // Gone from the server: no longer new either.
    QCOMPARE(checker.Update("Home", {"a"}, nullptr, &unlooked), QSet<QByteArray>{});
    QCOMPARE(unlooked, QSet<QByteArray>{});
}

QTEST_GUILESS_MAIN(TestSeenMessages)
#include "tst_seenmessages.moc"
