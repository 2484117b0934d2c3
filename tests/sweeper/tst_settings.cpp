/*
 * Tests the settings load and save against a registry store kept in a file, with a recording
 * window in place of the main window and scripted dialogs in place of error prompts. init gives
 * each test function its own store path under one temporary directory. The tests then call
 * LoadSettings, SaveSettings or ReadScrambleKey and check the resulting record, which values were
 * written and in what order (through the registry's BeforeWrite hook), and the exact calls the
 * window received. Changed() builds a record with every value moved off its default, WindowFor
 * builds the window a save of that record reads from, and Same compares the two records field by
 * field. SaveAndOpen leaves the key open so a test can rewrite single values, and
 * LoadAsEarlierVersion then closes the key before loading.
 */
#include "accounts/encryptit.h"
#include "platform/eventloop.h"
#include "platform/registry.h"
#include "sweeper/settings.h"
#include "tests/support/scripteddialogs.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Records every call of the settings code into the window and answers with set values.
class RecorderWindow : public ISettingsWindow {
public:
    // One formatted string per window call, in call order, so a test can compare whole sequences
    // such as "width 3 130" exactly.
    QStringList calls;
    // SaveSettings reads these getters rather than the record: saveOrderAndHiddenColumns sets
    // gridWidth to 512 and finds GridSize stored as 512, while the record keeps 420.
    int gridWidth = 420, gridHeight = 200, state = 0;
    // The same rectangle that a load of default settings passes to RestoreNormal in these tests
    // ("normal 50 50 700 400").
    QRect bounds{50, 50, 700, 400};
    // Nine columns, read through ColumnVisible and ColumnWidth at index column - 1. WindowFor
    // fills entries 7 to 9 from SpamWidth, WhyWidth and AccountWidth.
    bool visible[9] = {true, true, true, true, true, true, true, true, true};
    int widths[9] = {30, 130, 130, 60, 80, 60, 44, 160, 90};

    void ApplyImageSets(const TSettings& s) override
    {
        // The booleans format as 0 or 1, so "images 1 1" means both flags are set.
        calls << QStringLiteral("images %1 %2").arg(s.GrayedButtons).arg(s.HighColors);
    }
    void ApplyLayout(const TSettings& s) override
    {
        calls << QStringLiteral("layout %1 %2 %3").arg(s.Layout).arg(s.GridHeight).arg(s.GridSize);
    }
    void ApplyColumns(const TSettings& s) override
    {
        // The six flags are joined with no separator and in this order. Defaults give "columns
        // 111100", and Changed() gives "011110": Number off, Date on.
        calls << QStringLiteral("columns %1%2%3%4%5%6")
                     .arg(s.ShowNumber)
                     .arg(s.ShowFrom)
                     .arg(s.ShowSubject)
                     .arg(s.ShowSize)
                     .arg(s.ShowDate)
                     .arg(s.ShowPriority);
    }
    void ApplyColumnWidth(int column, int width) override { calls << QStringLiteral("width %1 %2").arg(column).arg(width); }
    void SetMenuChecks(bool offline, bool breakRC) override
    {
        calls << QStringLiteral("checks %1 %2").arg(offline).arg(breakRC);
    }
    void SetAttachFilePath(const QByteArray& folder) override { calls << "attach " + QString::fromLatin1(folder); }
    void RestoreNormal(const QRect& r) override
    {
        calls << QStringLiteral("normal %1 %2 %3 %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    }
    void RestoreMaximized() override { calls << QStringLiteral("maximized"); }
    int CurrentGridWidth() const override { return gridWidth; }
    int CurrentGridHeight() const override { return gridHeight; }
    // Columns are numbered from 1, so column 1 reads entry 0.
    bool ColumnVisible(int column) const override { return visible[column - 1]; }
    int ColumnWidth(int column) const override { return widths[column - 1]; }
    int CurrentWindowState() const override { return state; }
    QRect CurrentBounds() const override { return bounds; }
};

// The exact names, in order, that a load writes when the store has no key yet. Compared with
// kSaveOrder, Splash comes last here, and KeepAlive and every value after SwitchClient are absent.
const QStringList kFirstRunOrder{
    "Offline", "BreakRC", "GridSize", "GridSize1", "GridSize2", "GridSize3", "GridSize4", "GridSize5", "GridSize6",
    "WinState", "WinL", "WinT", "WinW", "WinH", "Sorting", "Layout", "Highlight", "GridHeight", "AttachFolder",
    "Grayed buttons", "HighColors", "ShowNumber", "ShowFrom", "ShowSubject", "ShowSize", "ShowDate", "ShowPriority",
    "FilterUseFrom", "FilterUseSubject", "FilterUsePriority", "FilterUseSize", "FilterFrom", "FilterSubject",
    "FilterPriority", "FilterSizeMode", "FilterSize", "FilterAction", "ConnectSound", "UseConnectSound",
    "SweepSound", "UseSweepSound", "ConnectPredefined", "ConnectPredefinedIndex", "SweepPredefined",
    "SweepPredefinedIndex", "ConfirmDelete", "ConfirmClient", "SwitchClient", "Splash"};

// The order SaveSettings writes in. A test removes a name from it where the save skips that value,
// as GridSize5 for a hidden column.
const QStringList kSaveOrder{
    "Offline", "BreakRC", "GridSize", "GridSize1", "GridSize2", "GridSize3", "GridSize4", "GridSize5", "GridSize6",
    "Splash", "WinState", "WinL", "WinT", "WinW", "WinH", "Sorting", "Layout", "Highlight", "GridHeight",
    "AttachFolder", "Grayed buttons", "HighColors", "ShowNumber", "ShowFrom", "ShowSubject", "ShowSize", "ShowDate",
    "ShowPriority", "FilterUseFrom", "FilterUseSubject", "FilterUsePriority", "FilterUseSize", "FilterFrom",
    "FilterSubject", "FilterPriority", "FilterSizeMode", "FilterSize", "FilterAction", "ConnectSound",
    "UseConnectSound", "SweepSound", "UseSweepSound", "ConnectPredefined", "ConnectPredefinedIndex",
    "SweepPredefined", "SweepPredefinedIndex", "ConfirmDelete", "ConfirmClient", "SwitchClient", "KeepAlive", "FilterFromMode",
    "FilterSubjectMode", "FilterFromIgnoreCase", "FilterSubjectIgnoreCase", "KeepSwept", "SweptDays", "SweptMaxMB",
    "FilterName", "FilterOn", "FilterAfterFill", "MoreFilters", "ShowWhy", "ShowSpam", "ShowAccount", "ShowRead",
    "GridSize7", "GridSize8", "GridSize9", "FilterFromText", "FilterSubjectText"};

// A record in which every value differs from its default.
TSettings Changed()
{
    TSettings s;
    s.Splash = false;
    s.Offline = true;
    s.BreakRC = false;
    s.WinL = 11;
    s.WinT = 12;
    s.WinW = 813;
    s.WinH = 514;
    s.WinState = 2;
    s.Layout = 1;
    s.Highlight = true;
    s.GridHeight = 222;
    s.GridSize = 333;
    s.AttachFolder = "/tmp/att";
    s.GrayedButtons = true;
    s.HighColors = true;
    s.ShowNumber = false;
    s.ShowDate = true;
    s.GridSizes = {1, 2, 3, 4, 5, 6};
    s.Sorting = 5;
    s.FilterUseFrom = true;
    // A byte above 127 in the text, so non-ASCII bytes take part in the round trip through the
    // store.
    s.FilterFrom = "spam\xe9";
    s.FilterSubject = "offer";
    s.FilterPriority = 1;
    s.FilterSizeMode = 0;
    s.FilterSize = 7;
    s.FilterAction = false;
    s.ConnectSound = "/snd/c.wav";
    s.UseConnectSound = true;
    s.SweepPredefinedIndex = 3;
    s.ConfirmDelete = false;
    s.SwitchClient = false;
    s.KeepAlive = 30;
    s.FilterFromMode = 1;
    s.FilterSubjectMode = 2;
    s.FilterFromIgnoreCase = true;
    s.FilterSubjectIgnoreCase = true;
    s.KeepSwept = false;
    s.SweptDays = 7;
    s.SweptMaxMB = 10;
    s.FilterName = "Newsletters";
    s.FilterOn = false;
    s.FilterAfterFill = true;
    // Stored and compared as plain text; nothing here parses the JSON.
    s.MoreFilters = R"([{"name":"Big","useSize":true,"size":500}])";
    s.ShowWhy = true;
    s.ShowRead = true;
    s.SpamWidth = 51;
    s.WhyWidth = 222;
    s.AccountWidth = 133;
    return s;
}

// The window that a save of Changed() should describe.
RecorderWindow WindowFor(const TSettings& s)
{
    // A save takes sizes, state and bounds from the window, so for a save-then-load round trip the
    // window must report the record's own values.
    RecorderWindow w;
    w.gridWidth = s.GridSize;
    w.gridHeight = s.GridHeight;
    w.state = s.WinState;
    w.bounds = QRect(s.WinL, s.WinT, s.WinW, s.WinH);
    // The six GridSizes go to columns 1 to 6; entries 6 to 8 are the Spam, Why and Account
    // columns.
    for (int i = 0; i < 6; ++i)
        w.widths[i] = s.GridSizes[size_t(i)];
    w.widths[6] = s.SpamWidth;
    w.widths[7] = s.WhyWidth;
    w.widths[8] = s.AccountWidth;
    return w;
}

// Equality over every field listed here. A field left out of this list escapes every Same check in
// the tests.
bool Same(const TSettings& a, const TSettings& b)
{
    return a.Splash == b.Splash && a.Offline == b.Offline && a.BreakRC == b.BreakRC && a.WinL == b.WinL
           && a.WinT == b.WinT && a.WinW == b.WinW && a.WinH == b.WinH && a.WinState == b.WinState
           && a.Layout == b.Layout && a.Highlight == b.Highlight && a.GridHeight == b.GridHeight
           && a.GridSize == b.GridSize && a.AttachFolder == b.AttachFolder && a.GrayedButtons == b.GrayedButtons
           && a.HighColors == b.HighColors && a.ShowNumber == b.ShowNumber && a.ShowFrom == b.ShowFrom
           && a.ShowSubject == b.ShowSubject && a.ShowSize == b.ShowSize && a.ShowDate == b.ShowDate
           && a.ShowPriority == b.ShowPriority && a.GridSizes == b.GridSizes && a.Sorting == b.Sorting
           && a.FilterUseFrom == b.FilterUseFrom && a.FilterUseSubject == b.FilterUseSubject
           && a.FilterUsePriority == b.FilterUsePriority && a.FilterUseSize == b.FilterUseSize
           && a.FilterFrom == b.FilterFrom && a.FilterSubject == b.FilterSubject
           && a.FilterPriority == b.FilterPriority && a.FilterSizeMode == b.FilterSizeMode
           && a.FilterSize == b.FilterSize && a.FilterAction == b.FilterAction && a.ConnectSound == b.ConnectSound
           && a.UseConnectSound == b.UseConnectSound && a.SweepSound == b.SweepSound
           && a.UseSweepSound == b.UseSweepSound && a.ConnectPredefined == b.ConnectPredefined
           && a.ConnectPredefinedIndex == b.ConnectPredefinedIndex && a.SweepPredefined == b.SweepPredefined
           && a.SweepPredefinedIndex == b.SweepPredefinedIndex && a.ConfirmDelete == b.ConfirmDelete
           && a.ConfirmClient == b.ConfirmClient && a.SwitchClient == b.SwitchClient && a.KeepAlive == b.KeepAlive
           && a.FilterFromMode == b.FilterFromMode && a.FilterSubjectMode == b.FilterSubjectMode
           && a.FilterFromIgnoreCase == b.FilterFromIgnoreCase && a.FilterSubjectIgnoreCase == b.FilterSubjectIgnoreCase
           && a.KeepSwept == b.KeepSwept && a.SweptDays == b.SweptDays && a.SweptMaxMB == b.SweptMaxMB
           && a.FilterName == b.FilterName && a.FilterOn == b.FilterOn && a.FilterAfterFill == b.FilterAfterFill
           && a.MoreFilters == b.MoreFilters && a.ShowWhy == b.ShowWhy && a.ShowRead == b.ShowRead && a.SpamWidth == b.SpamWidth
           && a.WhyWidth == b.WhyWidth && a.AccountWidth == b.AccountWidth;
}

} // namespace

// QtTest runs each private slot in turn, calling init before each one. A slot ending in _data
// supplies the rows for the slot of the same name without that suffix.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    void firstRunCreatesThenSecondRunReads();
    void emptyKeyReadsNothing();
    void keyCutAfterLayout();
    void textStoredAsDwordEndsTheLoad();
    void restoresWindow_data();
    void restoresWindow();
    void saveOrderAndHiddenColumns();
    void laterColumnWidths();
    void failedWriteEndsTheSave();
    void storeThatCannotBeCreated();
    void filterTextsStoredBothWays();
    void numbersHeldInRange_data();
    void numbersHeldInRange();
    void timerIntervals_data();
    void timerIntervals();
    void scrambleKey_data();
    void scrambleKey();

private:
    // m_dir lives as long as the test object, so all store files sit under one directory that is
    // removed at the end.
    QTemporaryDir m_dir;
    QString m_store;
};

// A store as the given record saves it, and its key open for changes by the test.
void SaveAndOpen(TRegistry& registry, const TSettings& settings)
{
    // The key is made and closed first, so that the save finds a key to write into.
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), true));
    registry.CloseKey();
    const RecorderWindow source = WindowFor(settings);
    SaveSettings(settings, registry, source);
    // Reopened without creating, so the caller can rewrite single values before it loads.
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), false));
}

// The open key as an earlier version left it (the filter texts only in their legacy
// values), loaded as at start into window.
TSettings LoadAsEarlierVersion(TRegistry& registry, RecorderWindow& window)
{
    // Without the exact-text values, the load has only the legacy FilterFrom and FilterSubject
    // values to go on.
    registry.DeleteValue("FilterFromText");
    registry.DeleteValue("FilterSubjectText");
    // Closed, because LoadSettings opens the key itself.
    registry.CloseKey();
    ScriptedDialogs dialogs;
    TSettings settings;
    LoadSettings(settings, registry, window, dialogs);
    return settings;
}

void TestSettings::init()
{
    // The name of the current test function gives each test its own folder. All rows of a
    // data-driven test share that path, so the remove clears the previous row's store.
    m_store = m_dir.filePath(QStringLiteral("%1/registry").arg(QTest::currentTestFunction()));
    QFile::remove(m_store);
}

void TestSettings::firstRunCreatesThenSecondRunReads()
{
    // The root key is named, but the values live in the file at m_store.
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QStringList writes;
    // BeforeWrite is called with each value name just before it is written, so writes records the
    // order of the writes.
    registry.BeforeWrite = [&](const QString& name) { writes << name; };
    RecorderWindow window;
    ScriptedDialogs dialogs;
    TSettings settings = Changed();
    // No key exists, so this is a first run: every value of Changed() is reset to its default, and
    // the names in kFirstRunOrder are written.
    LoadSettings(settings, registry, window, dialogs);
    QVERIFY(Same(settings, TSettings{}));
    QCOMPARE(writes, kFirstRunOrder);
    // The window keeps its designed look in this run: no apply point is reached.
    QCOMPARE(window.calls, (QStringList{"checks 0 1", "attach ", "normal 50 50 700 400"}));
    // A first run asks the user nothing.
    QVERIFY(dialogs.asked.isEmpty());

    RecorderWindow second;
    TSettings again = Changed();
    // The key now exists, so values are read and applied: image sets, layout, the column flags,
    // the six widths, then the menu checks, the attach path and the window placement.
    LoadSettings(again, registry, second, dialogs);
    QVERIFY(Same(again, TSettings{}));
    QCOMPARE(second.calls, (QStringList{"images 0 0", "layout 0 200 420", "columns 111100", "width 1 30",
                                        "width 2 130", "width 3 130", "width 4 60", "width 5 80", "width 6 60",
                                        "checks 0 1", "attach ", "normal 50 50 700 400"}));
}

void TestSettings::emptyKeyReadsNothing()
{
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    // The key exists but is empty. Nothing is read, nothing is written, and the record still ends
    // up at its defaults.
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), true));
    registry.CloseKey();
    QStringList writes;
    registry.BeforeWrite = [&](const QString& name) { writes << name; };
    RecorderWindow window;
    ScriptedDialogs dialogs;
    TSettings settings = Changed();
    LoadSettings(settings, registry, window, dialogs);
    QVERIFY(Same(settings, TSettings{}));
    QVERIFY(writes.isEmpty());
    QCOMPARE(window.calls, (QStringList{"checks 0 1", "attach ", "normal 50 50 700 400"}));
    QCOMPARE(settings.Sorting, 0);
}

void TestSettings::keyCutAfterLayout()
{
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), true));
    registry.WriteBool("Splash", false);
    registry.WriteBool("Offline", true);
    registry.WriteBool("BreakRC", false);
    registry.WriteInteger("WinL", 1);
    registry.WriteInteger("WinT", 2);
    registry.WriteInteger("WinW", 300);
    registry.WriteInteger("WinH", 200);
    registry.WriteInteger("WinState", 0);
    registry.WriteInteger("Layout", 1);
    // Highlight is never written, so the in-order reads stop after Layout.
    registry.WriteBool("ShowDate", true); // after the gap: never reached
    registry.WriteInteger("KeepAlive", 60); // a later value: read on its own
    registry.CloseKey();
    RecorderWindow window;
    ScriptedDialogs dialogs;
    TSettings settings;
    // The calls contain no images, layout or column entries, because the cut comes before the
    // point where those are applied. GridHeight keeps its default of 200.
    LoadSettings(settings, registry, window, dialogs);
    QVERIFY(!settings.Splash && settings.Offline && !settings.BreakRC);
    QCOMPARE(settings.Layout, 1);
    QCOMPARE(settings.WinW, 300);
    QVERIFY(!settings.Highlight);
    QVERIFY(!settings.ShowDate);
    QCOMPARE(settings.GridHeight, 200);
    QCOMPARE(settings.KeepAlive, 60);
    QCOMPARE(window.calls, (QStringList{"checks 1 0", "attach ", "normal 1 2 300 200"}));
}

void TestSettings::textStoredAsDwordEndsTheLoad()
{
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    const TSettings changed = Changed();
    SaveAndOpen(registry, changed);
    // The key is still open from SaveAndOpen, so this overwrites the text with a number.
    registry.WriteInteger("FilterFrom", 5);
    RecorderWindow window;
    const TSettings settings = LoadAsEarlierVersion(registry, window);
    QVERIFY(settings.FilterUseFrom);                        // read before the bad value
    QCOMPARE(settings.GridSizes, changed.GridSizes);        // likewise
    QCOMPARE(settings.FilterFrom, QByteArray());           // the bad value keeps its default
    QCOMPARE(settings.FilterSubject, QByteArray());        // and so does everything after it
    QVERIFY(settings.ConfirmDelete && settings.SwitchClient);
    // GridSizes is read before the bad value, so the sixth width, 6, is still applied.
    QVERIFY(window.calls.contains("width 6 6"));
}

void TestSettings::restoresWindow_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("call");
    // State 1 is stored as saved, but it restores as a normal window at the saved bounds.
    QTest::newRow("normal") << 0 << "normal 11 12 813 514";
    QTest::newRow("closed minimized opens normal") << 1 << "normal 11 12 813 514";
    QTest::newRow("maximized") << 2 << "maximized";
    // An unknown state makes no restore call, so the last call is the attach path, "attach
    // /tmp/att".
    QTest::newRow("unknown: as designed") << 7 << "";
}

void TestSettings::restoresWindow()
{
    QFETCH(int, state);
    QFETCH(QString, call);
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), true));
    registry.CloseKey();
    TSettings changed = Changed();
    RecorderWindow source = WindowFor(changed);
    // The stored state comes from the window, so this row's state is what reaches the store.
    source.state = state;
    SaveSettings(changed, registry, source);

    RecorderWindow window;
    ScriptedDialogs dialogs;
    TSettings settings;
    LoadSettings(settings, registry, window, dialogs);
    QCOMPARE(settings.WinState, state);
    QCOMPARE(window.calls.last(), call.isEmpty() ? QString("attach /tmp/att") : call);
    // Everything else came back as saved.
    settings.WinState = changed.WinState = 0;
    QVERIFY(Same(settings, changed));
    // The apply calls come first, with Changed()'s values.
    QCOMPARE(window.calls.mid(0, 3), (QStringList{"images 1 1", "layout 1 222 333", "columns 011110"}));
}

void TestSettings::saveOrderAndHiddenColumns()
{
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), true));
    // Stored beforehand, so the test can show that a hidden column's width is not overwritten.
    registry.WriteInteger("GridSize5", 99);
    registry.CloseKey();
    QStringList writes;
    registry.BeforeWrite = [&](const QString& name) { writes << name; };
    TSettings settings;
    RecorderWindow window;
    // Index 4 is column 5; its stored width is GridSize5.
    window.visible[4] = false; // the date column is hidden
    window.widths[4] = 0;
    window.gridWidth = 512;
    SaveSettings(settings, registry, window);
    QStringList expected = kSaveOrder;
    expected.removeOne("GridSize5");
    // The save writes every name in kSaveOrder except GridSize5.
    QCOMPARE(writes, expected);
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), false));
    QCOMPARE(registry.ReadInteger("GridSize5"), 99); // the hidden column's width stays as stored
    QCOMPARE(registry.ReadInteger("GridSize"), 512); // the list's current width
    QCOMPARE(settings.GridSize, 420);                // the record itself is unchanged
}

// The Spam, Why and Account columns' widths come back after a restart; a hidden one
// keeps the width stored for it.
void TestSettings::laterColumnWidths()
{
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), true));
    // GridSize8 holds the Why column (column 8). GridSize7 holds Spam and GridSize9 holds Account.
    registry.WriteInteger("GridSize8", 250);
    registry.CloseKey();
    RecorderWindow window;
    ScriptedDialogs dialogs;
    TSettings settings;
    LoadSettings(settings, registry, window, dialogs);
    QCOMPARE(settings.WhyWidth, 250);
    QCOMPARE(settings.SpamWidth, 44); // not stored yet: the default

    window.visible[7] = false; // Why hidden
    window.widths[7] = 0;
    window.widths[6] = 61; // Spam as the user left it
    // Why is hidden, so GridSize8 is not written and keeps 250. Spam's 61 and Account's 90 are
    // written from the window.
    SaveSettings(settings, registry, window);
    TSettings again;
    LoadSettings(again, registry, window, dialogs);
    QCOMPARE(again.WhyWidth, 250);
    QCOMPARE(again.SpamWidth, 61);
    QCOMPARE(again.AccountWidth, 90);

    window.visible[7] = true;
    window.widths[7] = 310;
    // Shown again, Why's current width of 310 replaces the stored 250.
    SaveSettings(again, registry, window);
    LoadSettings(again, registry, window, dialogs);
    QCOMPARE(again.WhyWidth, 310);
}

void TestSettings::failedWriteEndsTheSave()
{
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), true));
    registry.CloseKey();
    // Throwing from the hook makes the WinState write fail. SaveSettings returns normally below,
    // so the failure ends the save without reaching the test.
    registry.BeforeWrite = [](const QString& name) {
        if (name == "WinState")
            throw ERegistryException("disk full");
    };
    SaveSettings(Changed(), registry, WindowFor(Changed()));
    // Cleared before the key is reopened, so nothing after this point meets the throwing hook.
    registry.BeforeWrite = nullptr;
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), false));
    // Splash comes just before WinState in kSaveOrder, and SwitchClient comes well after it.
    QVERIFY(!registry.ReadBool("Splash"));      // written before the failure
    QVERIFY(!registry.ValueExists("WinState")); // the failing write and all after it are missing
    QVERIFY(!registry.ValueExists("SwitchClient"));
}

void TestSettings::storeThatCannotBeCreated()
{
    // The store's folder would have to be made inside a plain file.
    QFile blocker(m_dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store's folder would have to be made under the plain file blocker, so the key can never
    // be opened or created.
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, blocker.fileName() + "/registry");
    RecorderWindow window;
    ScriptedDialogs dialogs;
    TSettings settings = Changed();
    LoadSettings(settings, registry, window, dialogs);
    // Exactly one prompt: the error with the Stop icon and only an Ok button.
    QCOMPARE(dialogs.asked, QStringList{QString("Quarrow|Error in system registry|%1|%2")
                                            .arg(int(IUserDialogs::Icon::Stop))
                                            .arg(int(IUserDialogs::Buttons::Ok))});
    QVERIFY(Same(settings, TSettings{}));
    // Even with no store, the window still gets the default placement.
    QCOMPARE(window.calls.last(), QString("normal 50 50 700 400"));
    SaveSettings(settings, registry, window); // stores nothing and says nothing
    QVERIFY(!registry.KeyExists(QLatin1String(kMainKey)));
}

// A filter text stored by an earlier version (Windows-1251 bytes) reads as it did; a
// save keeps that form for earlier versions and adds the exact text, which wins.
void TestSettings::filterTextsStoredBothWays()
{
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    SaveAndOpen(registry, TSettings{});
    registry.WriteString("FilterSubject", "\xcf\xf0\xe8\xe2\xe5\xf2"); // "Привет", as earlier versions wrote it
    RecorderWindow window;
    TSettings settings = LoadAsEarlierVersion(registry, window);
    QCOMPARE(QString::fromUtf8(settings.FilterSubject), QString::fromUtf8("Привет"));

    settings.FilterSubject = QString::fromUtf8("Привет, café 中文").toUtf8();
    SaveSettings(settings, registry, window);
    QVERIFY(registry.OpenKey(QLatin1String(kMainKey), false));
    QCOMPARE(registry.ReadString("FilterSubject"), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2, caf? ??"));
    // The exact text is kept as UTF-8 bytes under the name with the "Text" suffix.
    QCOMPARE(registry.ReadString("FilterSubjectText"), QString::fromUtf8("Привет, café 中文").toUtf8());
    registry.CloseKey();
    TSettings again;
    ScriptedDialogs dialogs;
    LoadSettings(again, registry, window, dialogs);
    // On load, the exact text wins over the lossy legacy one.
    QCOMPARE(again.FilterSubject, settings.FilterSubject);
}

// Numbers of a store written by hand or by another program: each is read within what
// it can mean, so a keep-alive cannot overflow into a NOOP every 0.7 s or switch off.
void TestSettings::numbersHeldInRange_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("read");
    // 4294968 s × 1000 = 4294968000 ms, which wraps in 32 bits to 704 ms. 2147484 s × 1000 =
    // 2147484000 ms, past 2147483647, which wraps negative. Both are read as kMaxKeepAlive.
    QTest::newRow("keep-alive overflowing to 0.7 s") << "KeepAlive" << 4294968 << kMaxKeepAlive;
    QTest::newRow("keep-alive overflowing to negative") << "KeepAlive" << 2147484 << kMaxKeepAlive;
    QTest::newRow("keep-alive negative") << "KeepAlive" << -5 << 0;
    QTest::newRow("keep-alive of an hour") << "KeepAlive" << 3600 << 3600;
    // Positions and sizes are held within ±100000, and the pane height and column widths are held
    // at no less than 0.
    QTest::newRow("window width") << "WinW" << 2000000000 << 100000;
    QTest::newRow("window left") << "WinL" << -2000000000 << -100000;
    QTest::newRow("pane height") << "GridHeight" << -1 << 0;
    QTest::newRow("column width") << "GridSize3" << 999999999 << 100000;
}

void TestSettings::numbersHeldInRange()
{
    QFETCH(QString, name);
    QFETCH(int, stored);
    QFETCH(int, read);
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    SaveAndOpen(registry, TSettings{});
    registry.WriteInteger(name, stored);
    registry.CloseKey();
    RecorderWindow window;
    ScriptedDialogs dialogs;
    TSettings settings;
    LoadSettings(settings, registry, window, dialogs);
    // Maps each row's value name to the record member it loads into; only the member that matches
    // the row is checked.
    const std::pair<const char*, int*> members[] = {{"KeepAlive", &settings.KeepAlive},
                                                    {"WinW", &settings.WinW},
                                                    {"WinL", &settings.WinL},
                                                    {"GridHeight", &settings.GridHeight},
                                                    {"GridSize3", &settings.GridSizes[2]}};
    for (const auto& [member, value] : members) {
        if (name == member)
            QCOMPARE(*value, read);
    }
    // Holding a number in range raises no prompt.
    QVERIFY(dialogs.asked.isEmpty());
}

// Seconds and minutes as a timer's milliseconds, in 64 bits and within a timer's range.
void TestSettings::timerIntervals_data()
{
    QTest::addColumn<qlonglong>("count");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("ms");
    QTest::newRow("4 minutes of seconds") << 240LL << 1000 << 240000;
    QTest::newRow("a day of seconds") << 86400LL << 1000 << 86400000;
    // 4294968 × 1000 = 4294968000, which is capped at 2147483647, the largest 32-bit int.
    QTest::newRow("beyond 32 bits") << 4294968LL << 1000 << 2147483647;
    // 35792 × 60000 = 2147520000 is just past the cap; 35791 minutes (2147460000 ms) would still
    // fit.
    QTest::newRow("minutes beyond 32 bits") << 35792LL << 60000 << 2147483647;
    QTest::newRow("negative") << -1LL << 60000 << 0;
}

void TestSettings::timerIntervals()
{
    QFETCH(qlonglong, count);
    QFETCH(int, unit);
    QFETCH(int, ms);
    // The count is 64-bit, so the multiplication cannot wrap before the cap is applied.
    QCOMPARE(platform::TimerInterval(count, unit), ms);
}

void TestSettings::scrambleKey_data()
{
    QTest::addColumn<int>("stored"); // -1: no key, -2: key without the value, -3: a text
    QTest::addColumn<int>("key");
    // A missing key, a missing value and a text value all give the same key, 73.
    QTest::newRow("no key") << -1 << 73;
    QTest::newRow("no value") << -2 << 73;
    QTest::newRow("a text") << -3 << 73;
    QTest::newRow("set") << 4321 << 4321;
}

void TestSettings::scrambleKey()
{
    QFETCH(int, stored);
    QFETCH(int, key);
    TRegistry registry(TRootKey::HKEY_LOCAL_MACHINE, m_store);
    // Row -1 creates nothing, so ReadScrambleKey meets no key at all.
    if (stored != -1) {
        QVERIFY(registry.OpenKey(QLatin1String(kMainKey), true));
        if (stored == -3)
            registry.WriteString("ScrambleKey", "99");
        else if (stored >= 0)
            registry.WriteInteger("ScrambleKey", stored);
        registry.CloseKey();
    }
    QCOMPARE(int(ReadScrambleKey(registry)), key);
    // An odd ScrambleKey is no part of the settings load.
    if (stored == -3) {
        // A save with a default record and a default window, then a load. The text ScrambleKey
        // does not stop that load, and the default sixth width of 60 is still applied.
        SaveSettings(TSettings{}, registry, RecorderWindow{});
        RecorderWindow window;
        ScriptedDialogs dialogs;
        TSettings settings = Changed();
        LoadSettings(settings, registry, window, dialogs);
        QVERIFY(Same(settings, TSettings{}));
        QVERIFY(window.calls.contains("width 6 60"));
    }
}

// Runs the tests under a non-GUI application object; the moc file included below supplies the slot
// metadata QtTest needs.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
