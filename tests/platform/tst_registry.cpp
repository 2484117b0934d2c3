/*
 * Checks TRegistry, which keeps registry-style keys and typed values (DWORDs, strings, expandable
 * strings) in one text file of bracketed key sections. Each test works on its own store path,
 * which init builds from the test function's name under one temporary folder shared by all tests,
 * so no test sees another test's file. Most tests drive the public calls (OpenKey, the Write and
 * Read methods, KeyExists, CheckStore) and then inspect the file itself, its permission bits, or
 * the FileReads and FileWrites counters to see what reached the disk. Two tests reach outside the
 * process: one lowers the file size limit to force a failed write, and one runs two
 * registry-writer helpers at once against the same store.
 */
#include "tests/support/files.h"
#include "tests/support/failure.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

} // namespace

// QTest runs the private slots in declaration order and calls init before each one; a slot ending
// in _data supplies the rows for the slot of the same name.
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
    void writesThroughASymbolicLink();
    void keepsOtherKeysByteForByte();
    void damagedStoreIsNeverWritten_data();
    void damagedStoreIsNeverWritten();
    void readsOnceWritesOnce();

private:
    // Every store path lives under this folder, which QTemporaryDir removes with its contents when
    // the test object is destroyed after the last test.
    QTemporaryDir m_dir;
    // Path of the current test's store file, set again by init before each test.
    QString m_store;
};

void TestRegistry::init()
{
    // A data-driven test runs init once per row and the function name is the same for every row,
    // so rows share this path; the removals below clear what the previous row left.
    m_store = m_dir.filePath(QStringLiteral("cfg%1/Tarnwick Software/registry").arg(QTest::currentTestFunction()));
    // Removing a file that does not exist just returns false, so the first run needs no check.
    QFile::remove(m_store);
    QDir(m_store).removeRecursively(); // a folder left at the store's path
}

void TestRegistry::roundTrip_data()
{
    QTest::addColumn<int>("kind"); // 0 dword, 1 string, 2 expandable string
    QTest::addColumn<qint32>("number");
    QTest::addColumn<QByteArray>("text");
    // All 256 byte values from 0xff down to 0, so the string ends in a NUL; a store that stops at
    // NUL or alters high bytes fails this row.
    QByteArray everyByte;
    for (int b = 255; b >= 0; --b)
        everyByte += char(b);
    QTest::newRow("dword 0") << 0 << 0 << QByteArray();
    QTest::newRow("dword 1") << 0 << 1 << QByteArray();
    QTest::newRow("dword -1") << 0 << -1 << QByteArray();
    // qint32(0x80000000) is -2147483648, the lowest 32-bit value; together with the max row it
    // covers both ends of the dword range.
    QTest::newRow("dword min") << 0 << qint32(0x80000000) << QByteArray();
    QTest::newRow("dword max") << 0 << 0x7fffffff << QByteArray();
    QTest::newRow("empty string") << 1 << 0 << QByteArray();
    QTest::newRow("plain string") << 1 << 0 << QByteArray("/home/ann/Mail attachments");
    QTest::newRow("quotes and backslashes") << 1 << 0 << QByteArray("C:\\x \"y\" \\\"z\\\"");
    QTest::newRow("every byte, NUL included") << 1 << 0 << everyByte;
    // This text looks like a key header and a value line, so the store must escape it or a later
    // read would split it into a new key and value.
    QTest::newRow("line breaks and a bracket line") << 1 << 0 << QByteArray("a\r\n[HKEY_LOCAL_MACHINE\\x]\n\"b\"=dword:1");
    // Percent and dollar forms must come back exactly as written, with nothing expanded.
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
        // ReadBool reads the same DWORD, and any nonzero value, including -1 and the minimum,
        // reads as true.
        QCOMPARE(reader.ReadBool("Value"), number != 0);
    } else {
        // The type tag must survive the round trip, so an expandable string does not come back as
        // a plain string.
        QCOMPARE(reader.GetDataType("Value"), kind == 1 ? TRegDataType::rdString : TRegDataType::rdExpandString);
        QCOMPARE(reader.ReadString("Value"), text);
    }
}

void TestRegistry::readsFailAsSpecified()
{
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    // Reading before any OpenKey fails, and the text that FailureOf returns must name the cause.
    QVERIFY(FailureOf([&] { r.ReadInteger("x"); }).contains("No key is open"));
    QVERIFY(r.OpenKey("Software\\Test", true));
    r.WriteString("Text", "1");
    r.WriteInteger("Number", 1);
    QVERIFY(FailureOf([&] { r.ReadInteger("Text"); }).contains("Invalid data type"));   // a string "1" is no DWORD
    QVERIFY(FailureOf([&] { r.ReadString("Number"); }).contains("Invalid data type"));  // nor a DWORD a string
    // A missing value is an error for ReadInteger but not for ReadString, as the next line shows.
    QVERIFY(FailureOf([&] { r.ReadInteger("Missing"); }).contains("not found"));
    QCOMPARE(r.ReadString("Missing"), QByteArray()); // a missing text reads as empty
    QVERIFY(!r.ValueExists("Missing"));
    QCOMPARE(r.ReadInteger("nUmBeR"), 1); // names match without regard to case
    r.WriteInteger("NUMBER", 5);          // and a write replaces, keeping one value
    QCOMPARE(r.ReadInteger("Number"), 5);
    // DeleteValue also matches the name regardless of case.
    r.DeleteValue("number");
    QVERIFY(!r.ValueExists("Number"));
}

void TestRegistry::keys()
{
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    // Opening a missing key with create false fails.
    QVERIFY(!r.OpenKey("Software\\Tarnwick Software\\Quarrow", false));
    QVERIFY(!QFile::exists(m_store)); // opening without creating writes nothing
    QVERIFY(r.OpenKey("Software\\Tarnwick Software\\Quarrow", true));
    // KeyExists is then checked by full path with no key open.
    r.CloseKey();
    QVERIFY(r.KeyExists("software\\tarnwick software\\QUARROW")); // an empty key persists
    QVERIFY(!r.KeyExists("Software\\Tarnwick Software")); // no parent keys are implied
    // A subkey is created beneath the key that now exists.
    QVERIFY(r.OpenKey("Software\\Tarnwick Software\\Quarrow\\Tidewatch", true));
    r.WriteString("User", "ann");

    TRegistry classes(TRootKey::HKEY_CLASSES_ROOT, m_store);
    QVERIFY(!classes.KeyExists("Software\\Tarnwick Software\\Quarrow")); // roots are apart
    QVERIFY(classes.OpenKey("mailto\\shell\\open\\command", true));
    // The empty value name works like any other name: it is written and read back.
    classes.WriteString("", "mailer %1");
    QCOMPARE(classes.ReadString(""), QByteArray("mailer %1"));
    // r opens its key again after classes has written to the same file, so r's value must have
    // survived that other instance's write.
    QVERIFY(r.OpenKey("Software\\Tarnwick Software\\Quarrow\\Tidewatch", false));
    QCOMPARE(r.ReadString("User"), QByteArray("ann"));
}

void TestRegistry::fileIsTypedReadableAndPrivate()
{
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("Software\\Tarnwick Software\\Quarrow", true));
    // WriteBool stores a DWORD 1 or 0, not a string, as the expected text below shows.
    r.WriteBool("BreakRC", true);
    r.WriteBool("Grayed buttons", false);
    // A string of digits keeps its quotes in the file, so its type stays string.
    r.WriteString("ShowNumber", "1");
    // Three bytes given with an explicit length so the middle NUL is kept: a byte above 127, a NUL
    // and 'A', which the file must show as \x escapes.
    r.WriteString("Pass", QByteArray("\x8f\0A", 3));
    QFile file(m_store);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The section must appear exactly like this: the header names the root, the values follow in
    // write order with one line each, and DWORDs are eight hex digits; on failure QVERIFY2 prints
    // the whole file.
    QVERIFY2(text.contains("[HKEY_LOCAL_MACHINE\\Software\\Tarnwick Software\\Quarrow]\n"
                           "\"BreakRC\"=dword:00000001\n"
                           "\"Grayed buttons\"=dword:00000000\n"
                           "\"ShowNumber\"=\"1\"\n"
                           "\"Pass\"=\"\\x8f\\x00A\"\n"),
             text.constData());
    // FileMode's result is compared with permission bits: read and write for the owner only on the
    // file, and owner-only access on its folder.
    QCOMPARE(FileMode(m_store), 0600);
    QCOMPARE(FileMode(QFileInfo(m_store).absolutePath()), 0700);
}

void TestRegistry::defaultPathFollowsXdg()
{
    // The variable is saved and put back right after the call, so the tests that follow run with
    // the environment they started with.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("xdg")));
    const QString path = TRegistry::DefaultStorePath();
    qputenv("XDG_CONFIG_HOME", old);
    // The default store is a file named registry inside a vendor folder directly under
    // XDG_CONFIG_HOME.
    QCOMPARE(path, m_dir.filePath("xdg/Tarnwick Software/registry"));
}

void TestRegistry::failedWriteIsReported()
{
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("Software\\Test", true));
    // This value is written before the limit is set, so the check at the end has something that
    // must survive the failed write.
    r.WriteInteger("Kept", 7);
    // A file size limit below the store's size fails the write as a full disk would.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes
    // the write fail with EFBIG instead.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // A 16-byte limit is less than the store already holds, so writing the store with the
    // 4096-byte value cannot succeed.
    limited.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &limited);
    const QByteArray error = FailureOf([&] { r.WriteString("Big", QByteArray(4096, 'x')); });
    // The limit and the handler are restored before any check, because a failed QVERIFY returns at
    // once and would otherwise leave them in place.
    setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    QVERIFY2(error.startsWith("Cannot write the settings store"), error.constData());
    QCOMPARE(r.ReadInteger("Kept"), 7); // the old file is whole
    // The value whose write failed is not visible afterwards.
    QVERIFY(!r.ValueExists("Big"));
}

void TestRegistry::skipsDamagedLines()
{
    // The folder is made by hand because this test writes the file itself, without TRegistry.
    QDir().mkpath(QFileInfo(m_store).absolutePath());
    QFile file(m_store);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // In order: a value before any key header, a good DWORD 0x2a (42), a DWORD with non-hex
    // digits, a string with no closing quote, a line of plain text, and a good string after all of
    // them.
    file.write("\"orphan\"=dword:1\n[HKEY_LOCAL_MACHINE\\K]\n\"Good\"=dword:0000002a\n\"Bad\"=dword:zz\n"
               "\"Open\"=\"no end\ngarbage\n\"Text\"=\"ok\"\n");
    file.close();
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("K", false));
    QCOMPARE(r.ReadInteger("Good"), 42);
    QCOMPARE(r.ReadString("Text"), QByteArray("ok"));
    // Damaged lines are dropped rather than read as partial values, and the unclosed quote does
    // not swallow the lines after it, since Text still reads.
    QVERIFY(!r.ValueExists("Bad"));
    QVERIFY(!r.ValueExists("Open"));
}

void TestRegistry::twoProcessesLoseNothing()
{
    // registry-writer is a helper built next to the test binary; it is given the store path, a
    // prefix and a count.
    const QString writer = QCoreApplication::applicationDirPath() + QStringLiteral("/registry-writer");
    const int count = 300;
    QProcess a, b;
    // Both helpers run at the same time against one store, so their writes interleave; a write
    // based on a stale copy of the file would drop the other helper's values.
    a.start(writer, {m_store, "A", QString::number(count)});
    b.start(writer, {m_store, "B", QString::number(count)});
    // Each process gets two minutes for its 300 writes.
    QVERIFY(a.waitForFinished(120000) && b.waitForFinished(120000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("Software\\Shared", false));
    // For each prefix, every value from 0 to count - 1 must be present, and Last must be count -
    // 1, which is 299 here.
    for (const char* prefix : {"A", "B"}) {
        QCOMPARE(r.ReadInteger(QString(prefix) + "Last"), count - 1);
        for (int i = 0; i < count; ++i)
            QCOMPARE(r.ReadInteger(QString(prefix) + QString::number(i)), i);
    }
}

namespace {

// Returns the file's bytes, or a marker text when the file cannot be opened, so a comparison fails
// with readable output instead of looking like an empty file.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes the bytes to path after creating its folders; a failed QVERIFY here returns from Put
// only, and the calling test goes on.
void Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Settings kept elsewhere through a link: the link stays, its target gets the values.
void TestRegistry::writesThroughASymbolicLink()
{
    const QString target = m_dir.filePath("dotfiles/quarrow-registry");
    Put(target, "[HKEY_LOCAL_MACHINE\\K]\n\"Old\"=dword:00000001\n");
    QDir().mkpath(QFileInfo(m_store).absolutePath());
    // The store path becomes a link to target; QFile::link takes the target first and the link
    // name second.
    QVERIFY(QFile::link(target, m_store));
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("K", false));
    r.WriteInteger("New", 2);
    // Writing must not replace the link with a regular file: the link still points at target, and
    // target holds the new value with owner-only permissions.
    QVERIFY(QFileInfo(m_store).isSymLink());
    QCOMPARE(QFileInfo(m_store).symLinkTarget(), target);
    QVERIFY(Contents(target).contains("\"New\"=dword:00000002"));
    QCOMPARE(FileMode(target), 0600);
    // A fresh instance reading through the link sees both the value that was already there and the
    // new one.
    TRegistry again(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(again.OpenKey("K", false));
    QCOMPARE(again.ReadInteger("Old"), 1);
    QCOMPARE(again.ReadInteger("New"), 2);
}

// Only the written key's section is rewritten; another program's section, with its
// comments and lines we cannot read, is kept as it stands.
void TestRegistry::keepsOtherKeysByteForByte()
{
    // A foreign section with a comment, a line that cannot be read and a trailing blank line; all
    // of it must come back unchanged.
    const QByteArray other = "[HKEY_LOCAL_MACHINE\\Software\\Other]\n# a comment of theirs\n\"A\"=dword:1\n"
                             "odd line\n\"B\"=\"x\"\n\n";
    const QByteArray tail = "[HKEY_LOCAL_MACHINE\\Software\\Last]\n\"C\"=dword:00000003\n";
    // The store is other, then the section being edited, then tail, and only the middle may
    // change.
    Put(m_store, other + "[HKEY_LOCAL_MACHINE\\Software\\Mine]\n\"V\"=dword:00000001\n\n" + tail);
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("Software\\Mine", false));
    r.WriteInteger("V", 5);
    r.WriteString("W", "text");
    const QByteArray after = Contents(m_store);
    QVERIFY(after.startsWith(other));
    QVERIFY(after.endsWith(tail));
    QVERIFY(r.OpenKey("Software\\New", true));
    QVERIFY(Contents(m_store).startsWith(after)); // a new key goes at the end
    // Reading back through the same instance after the new key confirms that V and W are both
    // stored under Mine.
    QVERIFY(r.OpenKey("Software\\Mine", false));
    QCOMPARE(r.ReadInteger("V"), 5);
    QCOMPARE(r.ReadString("W"), QByteArray("text"));
}

void TestRegistry::damagedStoreIsNeverWritten_data()
{
    QTest::addColumn<int>("kind"); // 0 a folder, 1 no read permission, 2 binary, 3 another program's text
    QTest::addColumn<int>("state");
    // A path that cannot be read at all is Unreadable; a readable file that is not in the store's
    // format is Foreign.
    QTest::newRow("a folder at its path") << 0 << int(TStoreState::Unreadable);
    QTest::newRow("no read permission") << 1 << int(TStoreState::Unreadable);
    QTest::newRow("binary garbage") << 2 << int(TStoreState::Foreign);
    QTest::newRow("another program's text") << 3 << int(TStoreState::Foreign);
}

void TestRegistry::damagedStoreIsNeverWritten()
{
    QFETCH(int, kind);
    QFETCH(int, state);
    QByteArray bytes;
    if (kind == 0) {
        // mkpath makes a folder at the store path itself.
        QVERIFY(QDir().mkpath(m_store));
    } else if (kind == 1) {
        if (::geteuid() == 0)
            QSKIP("root reads every file; run the tests as a normal user for this case");
        bytes = "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:00000001\n";
        Put(m_store, bytes);
        // An empty permission set removes every bit, including owner read.
        QVERIFY(QFile::setPermissions(m_store, {}));
    } else {
        // The binary bytes are given with an explicit length because they contain NULs; the other
        // case is readable JSON text.
        bytes = kind == 2 ? QByteArray("\x7f" "ELF\x02\x01\x01\x00\x00\x00 [x]\n", 16) : QByteArray("{\"theme\": \"dark\"}\n");
        Put(m_store, bytes);
    }
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QString reason;
    // CheckStore returns the state and fills reason with a non-empty explanation.
    QCOMPARE(int(r.CheckStore(&reason)), state);
    QVERIFY(!reason.isEmpty());
    // In every damaged state, creating a key fails and the key is not reported as existing.
    QVERIFY(!r.OpenKey("K", true));
    QVERIFY(!r.KeyExists("K"));
    // Only the Foreign cases go on to SetStoreAside; the folder and the unreadable file are only
    // checked to be left as they were.
    if (kind == 0) {
        QVERIFY(QFileInfo(m_store).isDir());
        return;
    }
    if (kind == 1) {
        // Owner read is given back first so that Contents can read the file for the comparison.
        QFile::setPermissions(m_store, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(Contents(m_store), bytes);
        return;
    }
    QCOMPARE(Contents(m_store), bytes);
    // Kept aside under a new name, then a fresh store starts.
    const QString aside = r.SetStoreAside();
    // The aside name is the store path with a .damaged- suffix, and the file there holds the
    // original bytes.
    QVERIFY(aside.startsWith(m_store + ".damaged-"));
    QCOMPARE(Contents(aside), bytes);
    // With the damaged file moved away, nothing is left at the store path, so the state is Missing
    // and creating keys works again.
    QCOMPARE(int(r.CheckStore()), int(TStoreState::Missing));
    QVERIFY(r.OpenKey("K", true));
    r.WriteInteger("V", 1);
    // Once TRegistry has written the file, it recognises the file as its own.
    QCOMPARE(int(r.CheckStore()), int(TStoreState::Ours));
    // Starting the fresh store leaves the aside copy untouched.
    QCOMPARE(Contents(aside), bytes);
}

// Reads come from the key as read once, until the file changes on disk; a batch of
// writes is one write of the file.
void TestRegistry::readsOnceWritesOnce()
{
    Put(m_store, "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=dword:00000001\n\"T\"=\"x\"\n");
    // A file changed in the last moments is read again each time: this one is older.
    QFile file(m_store);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Setting the time an hour back puts the file well outside the recent-change window, so cached
    // reads can be used.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    TRegistry r(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(r.OpenKey("K", false));
    for (int i = 0; i < 60; ++i) {
        QCOMPARE(r.ReadInteger("V"), 1);
        QCOMPARE(r.ReadString("T"), QByteArray("x"));
    }
    // Sixty rounds of two reads each cost a single file read in all.
    QCOMPARE(r.FileReads(), 1);
    // Another writer changes the file: the next read sees it.
    TRegistry other(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(other.OpenKey("K", false));
    // other's write changes the file on disk, and r must notice this on its next read.
    other.WriteInteger("V", 2);
    QCOMPARE(r.ReadInteger("V"), 2);
    // Exactly one more file read: the change was noticed once, not on every read.
    QCOMPARE(r.FileReads(), 2);

    const int writes = r.FileWrites();
    // Between BeginUpdate and EndUpdate the writes are held back, and EndUpdate writes the file
    // once.
    r.BeginUpdate();
    for (int i = 0; i < 50; ++i)
        r.WriteInteger(QString("N%1").arg(i), i);
    QVERIFY(!r.ValueExists("N0")); // not yet in the file
    r.EndUpdate();
    // Fifty writes inside the batch count as a single file write.
    QCOMPARE(r.FileWrites(), writes + 1);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(r.ReadInteger(QString("N%1").arg(i)), i);
    QCOMPARE(r.ReadInteger("V"), 2); // the other writer's value survived
}

// Runs every slot with a QCoreApplication and no GUI; the moc include supplies the Q_OBJECT code
// for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
