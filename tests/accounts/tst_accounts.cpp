/*
 * Qt Test cases for account storage and for the learned filter's settings. They check the password
 * scrambling against fixed outputs and round trips, and which row LoadAccounts makes current. They
 * check how MakeDefaultAccount moves the default flag and that loading and saving fail without
 * exceptions or messages. They also cover the saved file's permissions and XDG location, loading a
 * file in the earlier field layout, and how stored learned-filter values are read, held within
 * their bounds and written back. Each test works in its own QTemporaryDir.
 */
#include "tests/support/earlieraccounts.h"
#include "tests/support/files.h"
#include "accounts/accountstore.h"
#include "accounts/encryptit.h"
#include "accounts/learnedsettings.h"
#include "judge/spamfilter.h"
#include "platform/registry.h"
#include "transport/login.h"
#include "transport/security.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>


namespace {

// Appends and posts one complete row; the name shapes the other fields, so "a2" gets user
// "user-a2" and host "pop.a2.example". The password is stored scrambled with kDefaultScrambleKey.
void AddAccount(TMemTable& t, const QByteArray& name, bool isDefault, const QByteArray& pass = "pw")
{
    t.Append();
    t.FieldByName("ACC_Name").SetAsString(name);
    t.FieldByName("ACC_User").SetAsString("user-" + name);
    t.FieldByName("ACC_Pass").SetAsString(Encrypt(pass, kDefaultScrambleKey));
    t.FieldByName("ACC_Host").SetAsString("pop." + name + ".example");
    t.FieldByName("ACC_Port").SetAsInteger(110);
    t.FieldByName("ACC_TOut").SetAsInteger(4);
    t.FieldByName("ACC_Default").SetAsBoolean(isDefault);
    t.Post();
}

// Collects ACC_Default for every row in table order, then returns to the row that was current, so
// checks on the current row can follow a call.
QList<bool> Flags(TMemTable& t)
{
    const TBookmark here = t.GetBookmark();
    QList<bool> flags;
    for (t.First(); !t.Eof(); t.Next())
        flags << t.FieldByName("ACC_Default").AsBoolean();
    t.GotoBookmark(here);
    return flags;
}

} // namespace

class TestAccounts : public QObject {
    Q_OBJECT
private slots:
    void knownAnswers_data();
    void knownAnswers();
    void roundTrips_data();
    void roundTrips();
    void locatesDefault_data();
    void locatesDefault();
    void makesDefault();
    void loadsNothingSilently_data();
    void loadsNothingSilently();
    void savesAndLoadsBack();
    void loadsFileWithoutSecurity();
    void saveFailsSilently();
    void fileFollowsXdg();
    void learnedSettings_data();
    void learnedSettings();
};

void TestAccounts::knownAnswers_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<quint16>("key");
    QTest::addColumn<QByteArray>("scrambled");
    // "ab", key 73: K = 0x0049, so 'a' ^ 0x00 = 0x61; K becomes (0x61 + 73) * 14509 + 52178
    // = 2518708 = 0x6EB4 (mod 65536); 'b' ^ 0x6E = 0x0C.
    QTest::newRow("ab") << QByteArray("ab") << quint16(73) << QByteArray("\x61\x0c");
    // Fixed expected bytes: any change to the scrambling shows up here.
    QTest::newRow("secret") << QByteArray("secret") << quint16(73) << QByteArray::fromHex("730f86baf04c");
    QTest::newRow("empty") << QByteArray() << quint16(73) << QByteArray();
    // Key 0x1234: 'x' ^ 0x12 = 0x6A.
    QTest::newRow("other key") << QByteArray("x") << quint16(0x1234) << QByteArray("\x6a");
}

void TestAccounts::knownAnswers()
{
    QFETCH(QByteArray, plain);
    QFETCH(quint16, key);
    QFETCH(QByteArray, scrambled);
    QCOMPARE(Encrypt(plain, key), scrambled);
    // Both directions are checked, so Decrypt must undo Encrypt exactly for the same key.
    QCOMPARE(Decrypt(scrambled, key), plain);
}

void TestAccounts::roundTrips_data()
{
    QTest::addColumn<QByteArray>("plain");
    QByteArray fifty;
    // The values run from 0x80 to 0xE2 in steps of 2.
    for (int i = 0; i < 50; ++i)
        fifty += char(0x80 + i * 2); // every byte above 127
    QTest::newRow("1") << QByteArray("\xff");
    QTest::newRow("2") << QByteArray("\x00z", 2);
    QTest::newRow("50") << fifty;
    QTest::newRow("mixed") << QByteArray("P\xe0\xf1s w\0rd", 9);
}

void TestAccounts::roundTrips()
{
    QFETCH(QByteArray, plain);
    // Key 0 and key 65535 are the extremes of the 16-bit key.
    for (quint16 key : {quint16(73), quint16(0), quint16(65535)}) {
        const QByteArray scrambled = Encrypt(plain, key);
        QCOMPARE(scrambled.size(), plain.size());
        QCOMPARE(Decrypt(scrambled, key), plain);
        // A single byte is skipped: the first byte is XORed with the key's high byte, which is 0
        // for keys 73 and 0, so it stays unchanged.
        if (plain.size() > 1)
            QVERIFY(scrambled != plain);
    }
}

void TestAccounts::locatesDefault_data()
{
    QTest::addColumn<QList<bool>>("flags");
    QTest::addColumn<QByteArray>("current");
    // The first flagged row becomes current; with no flag, the last row does.
    QTest::newRow("none flagged: the last") << QList<bool>{false, false, false} << QByteArray("a3");
    QTest::newRow("rows 2 and 4 flagged: row 2") << QList<bool>{false, true, false, true} << QByteArray("a2");
    QTest::newRow("first flagged") << QList<bool>{true, false} << QByteArray("a1");
}

void TestAccounts::locatesDefault()
{
    QFETCH(QList<bool>, flags);
    QFETCH(QByteArray, current);
    QTemporaryDir dir;
    const QString path = dir.filePath("accounts.dat");
    {
        TMemTable written;
        DefineAccTable(written);
        for (int i = 0; i < flags.size(); ++i)
            AddAccount(written, "a" + QByteArray::number(i + 1), flags[i]);
        written.SaveToFile(path);
    }
    TMemTable accTable;
    DefineAccTable(accTable);
    LoadAccounts(accTable, path);
    // Every row is loaded, whichever one becomes current.
    QCOMPARE(accTable.RecordCount(), flags.size());
    QCOMPARE(accTable.FieldByName("ACC_Name").AsString(), current);
}

void TestAccounts::makesDefault()
{
    TMemTable t;
    DefineAccTable(t);
    AddAccount(t, "a1", true);
    AddAccount(t, "a2", false);
    AddAccount(t, "a3", true); // two flags, as a file written elsewhere might hold
    t.First();
    t.Next();
    // Only the current row keeps the flag: both earlier flags are cleared, and the current row
    // stays a2.
    MakeDefaultAccount(t);
    QCOMPARE(t.FieldByName("ACC_Name").AsString(), QByteArray("a2"));
    QCOMPARE(Flags(t), (QList<bool>{false, true, false}));
    // The flag's display text is "Default" when set and a single space when clear.
    QCOMPARE(t.FieldByName("ACC_Default").DisplayText(), QString("Default"));
    t.First();
    QCOMPARE(t.FieldByName("ACC_Default").DisplayText(), QString(" "));
}

void TestAccounts::loadsNothingSilently_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::newRow("missing") << QByteArray();
    // A file in some other format loads nothing instead of failing loudly.
    QTest::newRow("foreign") << QByteArray("[accounts]\nname=home\n");
}

void TestAccounts::loadsNothingSilently()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("accounts.dat");
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TMemTable accTable;
    DefineAccTable(accTable);
    LoadAccounts(accTable, path); // no exception, no message
    QVERIFY(accTable.IsEmpty());
    // Even when nothing loads, the table keeps all 17 field definitions from DefineAccTable.
    QCOMPARE(accTable.FieldDefs().size(), 17);
}

void TestAccounts::savesAndLoadsBack()
{
    QTemporaryDir dir;
    // Neither folder on this path exists yet, so the save has to create them; the folder gets mode
    // 0700 and the file 0600.
    const QString path = dir.filePath("Tarnwick Software/Quarrow/accounts.dat");
    TMemTable t;
    DefineAccTable(t);
    AddAccount(t, "home", false, QByteArray("p\0\xff", 3));
    AddAccount(t, "work", true);
    t.Edit(); // a pending edit is stored by the save
    t.FieldByName("ACC_TOut").SetAsInteger(9);
    SaveAccounts(t, path);
    QCOMPARE(FileMode(path), 0600);
    QCOMPARE(FileMode(QFileInfo(path).absolutePath()), 0700);

    TMemTable back;
    DefineAccTable(back);
    LoadAccounts(back, path);
    QCOMPARE(back.FieldByName("ACC_Name").AsString(), QByteArray("work")); // the default is current
    QCOMPARE(back.FieldByName("ACC_TOut").AsInteger(), 9);
    back.First();
    // A password holding a zero byte and 0xFF comes back intact through scrambling, the file and
    // unscrambling.
    QCOMPARE(Decrypt(back.FieldByName("ACC_Pass").AsString(), kDefaultScrambleKey), QByteArray("p\0\xff", 3));
    QCOMPARE(back.FieldByName("ACC_Port").AsInteger(), 110);
}

// Saving to a path that cannot be created must neither throw nor show a message.
void TestAccounts::saveFailsSilently()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TMemTable t;
    DefineAccTable(t);
    AddAccount(t, "home", true);
    SaveAccounts(t, blocker.fileName() + "/accounts.dat"); // a folder inside a file: cannot be made
    QCOMPARE(t.RecordCount(), 1); // the rows stay in memory
}

void TestAccounts::fileFollowsXdg()
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    // The variable is set only around AccountsFilePath and then put back, so the other tests see
    // the environment as before.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    const QString path = AccountsFilePath();
    qputenv("XDG_DATA_HOME", old);
    QCOMPARE(path, dir.filePath("Tarnwick Software/Quarrow/accounts.dat"));
}

// A file written before the connection security existed: its accounts load as clear
// text with no trusted certificate, and the next save writes the new fields.
void TestAccounts::loadsFileWithoutSecurity()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("accounts.dat");
    {
        TMemTable old;
        // DefineEarlierAccTable gives the older field layout, without the security fields.
        DefineEarlierAccTable(old);
        for (const char* name : {"Home", "Work"}) {
            old.Append();
            old.FieldByName("ACC_Name").SetAsString(name);
            old.FieldByName("ACC_Host").SetAsString("pop.example");
            old.FieldByName("ACC_Port").SetAsInteger(110);
            old.FieldByName("ACC_Default").SetAsBoolean(QByteArray(name) == "Work");
            old.Post();
        }
        old.SaveToFile(path);
    }
    TMemTable accTable;
    DefineAccTable(accTable);
    // An empty string from LoadAccounts means the file was accepted.
    QCOMPARE(LoadAccounts(accTable, path), QString());
    QCOMPARE(accTable.RecordCount(), 2);
    QCOMPARE(accTable.FieldByName("ACC_Name").AsString(), QByteArray("Work")); // the default
    for (accTable.First(); !accTable.Eof(); accTable.Next()) {
        QCOMPARE(SecurityFromNumber(accTable.FieldByName("ACC_Security").AsInteger()), TSecurity::None);
        QCOMPARE(accTable.FieldByName("ACC_Fingerprint").AsString(), QByteArray());
        QCOMPARE(accTable.FieldByName("ACC_Port").AsInteger(), 110);
        QCOMPARE(LoginMethodFromNumber(accTable.FieldByName("ACC_Login").AsInteger()), TLoginMethod::Automatic);
        QCOMPARE(accTable.FieldByName("ACC_Key").AsString(), QByteArray());
        QVERIFY(!accTable.FieldByName("ACC_NotInAll").AsBoolean()); // in All accounts
    }
    // A table given no fields (as a program that only reads the file) gets the
    // account fields too: the ones the file lacks read as their defaults by position.
    TMemTable bare;
    // The table was given no fields, so LoadAccounts supplies the full account layout itself.
    QCOMPARE(LoadAccounts(bare, path), QString());
    QCOMPARE(bare.FieldDefs().size(), accTable.FieldDefs().size());
    for (int row = 0; row < bare.RecordCount(); ++row) {
        QVERIFY(!bare.BooleanAt(row, bare.FieldNo("ACC_NotInAll")));
        QVERIFY(bare.IsNullAt(row, bare.FieldNo("ACC_Watch")));
        // With ACC_Watch null, WatchedInTidewatch is true only for the row flagged as default,
        // "Work".
        QCOMPARE(WatchedInTidewatch(bare, row), bare.ValueAt(row, bare.FieldNo("ACC_Name")) == "Work");
    }
    accTable.First();
    // Sets new-field values and saves them, to show they survive a reload from the file.
    accTable.Edit();
    accTable.FieldByName("ACC_Security").SetAsInteger(int(TSecurity::Tls));
    accTable.FieldByName("ACC_Fingerprint").SetAsString("ab01");
    accTable.Post();
    SaveAccounts(accTable, path);
    TMemTable again;
    DefineAccTable(again);
    QCOMPARE(LoadAccounts(again, path), QString());
    again.First();
    QCOMPARE(again.FieldByName("ACC_Security").AsInteger(), int(TSecurity::Tls));
    QCOMPARE(again.FieldByName("ACC_Fingerprint").AsString(), QByteArray("ab01"));

    // A file with a field this program does not know is still refused whole.
    TMemTable other;
    // One known field and one that DefineAccTable does not define.
    other.SetFieldDefs({{"ACC_Name", TFieldType::ftString, 255}, {"ACC_Colour", TFieldType::ftInteger, 0}});
    other.SaveToFile(path);
    TMemTable refused;
    DefineAccTable(refused);
    // A non-empty string is the reason the file was refused.
    QVERIFY(!LoadAccounts(refused, path).isEmpty());
}

// Runs without a GUI application; the moc include is needed because the test class is declared in
// this file.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"

using TStoredValues = QMap<QString, int>;

void TestAccounts::learnedSettings_data()
{
    // The stored values: a name with "?" is a flag, else a number.
    QTest::addColumn<TStoredValues>("stored");
    QTest::addColumn<bool>("autoCut");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<bool>("autoUnsureCut");
    QTest::addColumn<double>("unsureThreshold");
    QTest::addColumn<double>("spamInUse");
    QTest::addColumn<double>("unsureInUse");
    using Stored = TStoredValues;
    QTest::newRow("nothing stored: automatic") << Stored{} << true << 0.65 << true << 0.5 << 0.999 << 0.5;
    // A threshold stored without an AutoCut flag still reads as automatic.
    QTest::newRow("an earlier version's threshold: still automatic")
        << Stored{{"Threshold", 6500}} << true << 0.65 << true << 0.5 << 0.999 << 0.5;
    QTest::newRow("fixed by hand") << Stored{{"AutoCut?", 0}, {"Threshold", 9000}} << false << 0.9 << true << 0.5 << 0.9
                                   << 0.5;
    // A stored 100 would be 0.01, but the fixed cut reads back as 0.5.
    QTest::newRow("a fixed cut never below the least")
        << Stored{{"AutoCut?", 0}, {"Threshold", 100}} << false << 0.5 << true << 0.5 << 0.5 << 0.5;
    QTest::newRow("the unsure cut fixed")
        << Stored{{"AutoUnsureCut?", 0}, {"UnsureThreshold", 7000}} << true << 0.65 << false << 0.7 << 0.999 << 0.7;
    // The unsure threshold keeps its stored 0.8, but the cut in use is lowered to the spam cut,
    // 0.6.
    QTest::newRow("the unsure cut never above the spam cut")
        << Stored{{"AutoCut?", 0}, {"Threshold", 6000}, {"AutoUnsureCut?", 0}, {"UnsureThreshold", 8000}} << false
        << 0.6 << false << 0.8 << 0.6 << 0.6;
}

// The learned filter's settings as stored, and the cuts they ask for (the filter with
// no lessons: the automatic cuts are the strict ones); what is read writes back alike.
void TestAccounts::learnedSettings()
{
    QFETCH(TStoredValues, stored);
    QFETCH(bool, autoCut);
    QFETCH(double, threshold);
    QFETCH(bool, autoUnsureCut);
    QFETCH(double, unsureThreshold);
    QFETCH(double, spamInUse);
    QFETCH(double, unsureInUse);
    QTemporaryDir dir;
    const QString store = dir.filePath("registry");
    {
        // The store is a file in the temporary folder; passing true to OpenKey creates the key.
        TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, store);
        QVERIFY(registry.OpenKey(QLatin1String(kLearnedKey), true));
        registry.WriteBool(QStringLiteral("On"), true);
        for (auto value = stored.cbegin(); value != stored.cend(); ++value) {
            // A "?" suffix marks a flag, written under the name without it: "AutoCut?" becomes
            // AutoCut.
            if (value.key().endsWith('?'))
                registry.WriteBool(value.key().chopped(1), value.value() != 0);
            else
                registry.WriteInteger(value.key(), value.value());
        }
        registry.CloseKey();
    }
    // A separate TRegistry on the same store does the reading.
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, store);
    const TLearnedSettings settings = ReadLearnedSettings(registry);
    QCOMPARE(settings.autoCut, autoCut);
    QCOMPARE(settings.threshold, threshold);
    QCOMPARE(settings.autoUnsureCut, autoUnsureCut);
    QCOMPARE(settings.unsureThreshold, unsureThreshold);
    // Learned.db does not exist in the fresh folder, so the filter has learned nothing.
    const TSpamFilter filter(dir.filePath("Learned.db"));
    const TLearnedCuts cuts = CutsInUse(settings, filter);
    QCOMPARE(cuts.spam, spamInUse);
    QCOMPARE(cuts.unsure, unsureInUse);

    // Writes back what was read, then reads again through a fresh registry; the four values must
    // match the first read.
    WriteLearnedSettings(registry, settings);
    TRegistry again(TRootKey::HKEY_LOCAL_MACHINE, store);
    const TLearnedSettings read = ReadLearnedSettings(again);
    QCOMPARE(read.autoCut, autoCut);
    QCOMPARE(read.threshold, threshold);
    QCOMPARE(read.autoUnsureCut, autoUnsureCut);
    QCOMPARE(read.unsureThreshold, unsureThreshold);
}
