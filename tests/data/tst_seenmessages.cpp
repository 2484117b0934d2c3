#include "data/seenmessages.h"

#include <QTemporaryDir>
#include <QTest>

// What the checker announced survives a restart byte for byte: a UIDL is any bytes
// the server chose, not text.
class TestSeenMessages : public QObject {
    Q_OBJECT
private slots:
    void idsSurviveARestart_data();
    void idsSurviveARestart();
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

QTEST_GUILESS_MAIN(TestSeenMessages)
#include "tst_seenmessages.moc"
