#include "tests/support/files.h"
#include "tests/support/failure.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>

namespace {

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT
private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void readsFailAsSpecified();
    void keys();
    void fileIsTypedReadableAndPrivate();
    void defaultPathFollowsXdg();
    void failedWriteIsReported();
    void skipsDamagedLines();
    void twoProcessesLoseNothing();

private:
    QTemporaryDir m_dir;
    QString m_store;
};

void TestRegistry::init()
{
    m_store = m_dir.filePath(QStringLiteral("cfg%1/Tarnwick Software/registry").arg(QTest::currentTestFunction()));
    QFile::remove(m_store);
}

void TestRegistry::roundTrip_data()
{
    QTest::addColumn<int>("kind"); // 0 dword, 1 string, 2 expandable string
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QByteArray>("text");
    QByteArray everyByte;
    for (int b = 255; b >= 0; --b)
        everyByte += char(b);
    QTest::newRow("dword 0") << 0 << 0 << QByteArray();
    QTest::newRow("dword 1") << 0 << 1 << QByteArray();
    QTest::newRow("dword -1") << 0 << -1 << QByteArray();
    QTest::newRow("dword min") << 0 << qint32(0x80000000) << QByteArray();
    QTest::newRow("dword max") << 0 << 0x7fffffff << QByteArray();
    QTest::newRow("empty string") << 1 << 0 << QByteArray();
    QTest::newRow("plain string") << 1 << 0 << QByteArray("/home/ann/Mail attachments");
    QTest::newRow("quotes and backslashes") << 1 << 0 << QByteArray("C:\\x \"y\" \\\"z\\\"");
    QTest::newRow("every byte, NUL included") << 1 << 0 << everyByte;
    QTest::newRow("line breaks and a bracket line") << 1 << 0 << QByteArray("a\r\n[HKEY_LOCAL_MACHINE\\x]\n\"b\"=dword:1");
    QTest::newRow("expandable, not expanded") << 2 << 0 << QByteArray("%HOME%\\bin $HOME");
}

void TestRegistry::roundTrip()
{
    QFETCH(int, kind);
    QFETCH(qint32, number);
    QFETCH(QByteArray, text);
    {
        TRegistry writer(TRootKey::HKEY_LOCAL_MACHINE, m_store);
        QVERIFY(writer.OpenKey("Software\\Tarnwick Software\\Quarrow", true));
        if (kind == 0)
            writer.WriteInteger("Value", number);
        else if (kind == 1)
            writer.WriteString("Value", text);
        else
            writer.WriteExpandString("Value", text);
    }
    TRegistry reader(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(reader.OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    if (kind == 0) {
        QCOMPARE(reader.GetDataType("Value"), TRegDataType::rdInteger);
        QCOMPARE(reader.ReadInteger("Value"), number);
        QCOMPARE(reader.ReadBool("Value"), number != 0);
    } else {
        QCOMPARE(reader.GetDataType("Value"), kind == 1 ? TRegDataType::rdString : TRegDataType::rdExpandString);
        QCOMPARE(reader.ReadString("Value"), text);
    }
}

void TestRegistry::readsFailAsSpecified()
{
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(FailureOf([&] { r.ReadInteger("x"); }).contains("No key is open"));
    QVERIFY(r.OpenKey("Software\\Test", true));
    r.WriteString("Text", "1");
    r.WriteInteger("Number", 1);
    QVERIFY(FailureOf([&] { r.ReadInteger("Text"); }).contains("Invalid data type"));   // a string "1" is no DWORD
    QVERIFY(FailureOf([&] { r.ReadString("Number"); }).contains("Invalid data type"));  // nor a DWORD a string
    QVERIFY(FailureOf([&] { r.ReadInteger("Missing"); }).contains("not found"));
    QCOMPARE(r.ReadString("Missing"), QByteArray()); // a missing text reads as empty
    QVERIFY(!r.ValueExists("Missing"));
    QCOMPARE(r.ReadInteger("nUmBeR"), 1); // names match without regard to case
    r.WriteInteger("NUMBER", 5);          // and a write replaces, keeping one value
    QCOMPARE(r.ReadInteger("Number"), 5);
    r.DeleteValue("number");
    QVERIFY(!r.ValueExists("Number"));
}

void TestRegistry::keys()
{
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(!r.OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    QVERIFY(!QFile::exists(m_store)); // opening without creating writes nothing
    QVERIFY(r.OpenKey("Software\\Tarnwick Software\\Quarrow", true));
    r.CloseKey();
    QVERIFY(r.KeyExists("software\\tarnwick software\\QUARROW")); // an empty key persists
    QVERIFY(!r.KeyExists("Software\\Tarnwick Software")); // no parent keys are implied
    QVERIFY(r.OpenKey("Software\\Tarnwick Software\\Quarrow\\Tidewatch", true));
    r.WriteString("User", "ann");

    TRegistry classes(TRootKey::HKEY_CLASSES_ROOT, m_store);
    QVERIFY(!classes.KeyExists("Software\\Tarnwick Software\\Quarrow")); // roots are apart
    QVERIFY(classes.OpenKey("mailto\\shell\\open\\command", true));
    classes.WriteString("", "mailer %1");
    QCOMPARE(classes.ReadString(""), QByteArray("mailer %1"));
    QVERIFY(r.OpenKey("Software\\Tarnwick Software\\Quarrow\\Tidewatch", false));
    QCOMPARE(r.ReadString("User"), QByteArray("ann"));
}

void TestRegistry::fileIsTypedReadableAndPrivate()
{
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("Software\\Tarnwick Software\\Quarrow", true));
    r.WriteBool("BreakRC", true);
    r.WriteBool("Grayed buttons", false);
    r.WriteString("ShowNumber", "1");
    r.WriteString("Pass", QByteArray("\x8f\0A", 3));
    QFile file(m_store);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("[HKEY_LOCAL_MACHINE\\Software\\Tarnwick Software\\Quarrow]\n"
                           "\"BreakRC\"=dword:00000001\n"
                           "\"Grayed buttons\"=dword:00000000\n"
                           "\"ShowNumber\"=\"1\"\n"
                           "\"Pass\"=\"\\x8f\\x00A\"\n"),
             text.constData());
    QCOMPARE(FileMode(m_store), 0600);
    QCOMPARE(FileMode(QFileInfo(m_store).absolutePath()), 0700);
}

void TestRegistry::defaultPathFollowsXdg()
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("xdg")));
    const QString path = TRegistry::DefaultStorePath();
    qputenv("XDG_CONFIG_HOME", old);
    QCOMPARE(path, m_dir.filePath("xdg/Tarnwick Software/registry"));
}

void TestRegistry::failedWriteIsReported()
{
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("Software\\Test", true));
    r.WriteInteger("Kept", 7);
    // A file size limit below the store's size fails the write as a full disk would.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &limited);
    const QByteArray error = FailureOf([&] { r.WriteString("Big", QByteArray(4096, 'x')); });
    setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    QVERIFY2(error.startsWith("Cannot write the settings store"), error.constData());
    QCOMPARE(r.ReadInteger("Kept"), 7); // the old file is whole
    QVERIFY(!r.ValueExists("Big"));
}

void TestRegistry::skipsDamagedLines()
{
    QDir().mkpath(QFileInfo(m_store).absolutePath());
    QFile file(m_store);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\"orphan\"=dword:1\n[HKEY_LOCAL_MACHINE\\K]\n\"Good\"=dword:0000002a\n\"Bad\"=dword:zz\n"
               "\"Open\"=\"no end\ngarbage\n\"Text\"=\"ok\"\n");
    file.close();
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("K", false));
    QCOMPARE(r.ReadInteger("Good"), 42);
    QCOMPARE(r.ReadString("Text"), QByteArray("ok"));
    QVERIFY(!r.ValueExists("Bad"));
    QVERIFY(!r.ValueExists("Open"));
}

void TestRegistry::twoProcessesLoseNothing()
{
    const QString writer = QCoreApplication::applicationDirPath() + QStringLiteral("/registry-writer");
    const int count = 300;
    QProcess a, b;
    a.start(writer, {m_store, "A", QString::number(count)});
    b.start(writer, {m_store, "B", QString::number(count)});
    QVERIFY(a.waitForFinished(120000) && b.waitForFinished(120000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("Software\\Shared", false));
    for (const char* prefix : {"A", "B"}) {
        QCOMPARE(r.ReadInteger(QString(prefix) + "Last"), count - 1);
        for (int i = 0; i < count; ++i)
            QCOMPARE(r.ReadInteger(QString(prefix) + QString::number(i)), i);
    }
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
