#pragma once

#include "accounts/publish.h"
#include "judge/messagefilter.h"

#include <QByteArray>
#include <QRect>

#include <array>

class IUserDialogs;
class TRegistry;

// The longest keep-alive interval read from the store: a day, in seconds.
constexpr int kMaxKeepAlive = 86400;

// The main program's settings, one member per stored value, with its default.
// Stored under HKEY_LOCAL_MACHINE "Software\Tarnwick Software\Quarrow". The stored
// filter's criteria and action (the Filter... members) come from TFilterCriteria; its
// sender and subject texts are stored twice: "FilterFrom" / "FilterSubject" as earlier
// versions read them (Windows-1251, a letter outside it as '?') and "FilterFromText" /
// "FilterSubjectText" (UTF-8), which win when present.
struct TSettings : TFilterCriteria {
    bool Splash = true;
    bool Offline = false;
    bool BreakRC = true;
    int WinL = 50;
    int WinT = 50;
    int WinW = 700;
    int WinH = 400;
    int WinState = 0; // 0 normal, 1 minimized, 2 maximized
    int Layout = 0;   // 0 header pane right of the list, 1 below it
    bool Highlight = false;
    int GridHeight = 200;
    int GridSize = 420;
    QByteArray AttachFolder;
    bool GrayedButtons = false; // "Grayed buttons"
    bool HighColors = false;
    bool ShowNumber = true;
    bool ShowFrom = true;
    bool ShowSubject = true;
    bool ShowSize = true;
    bool ShowDate = false;
    bool ShowPriority = false;
    std::array<int, 6> GridSizes{30, 130, 130, 60, 80, 60}; // GridSize1 .. GridSize6
    int Sorting = 0;
    QByteArray ConnectSound;
    bool UseConnectSound = false;
    QByteArray SweepSound;
    bool UseSweepSound = false;
    bool ConnectPredefined = true;
    int ConnectPredefinedIndex = 0;
    bool SweepPredefined = true;
    int SweepPredefinedIndex = 0;
    bool ConfirmDelete = true;
    bool ConfirmClient = false;
    bool SwitchClient = true;
    // Added later, each read on its own after the values above, so a store written
    // before them reads their defaults.
    int KeepAlive = 240; // seconds between NOOPs of an idle session; 0: none; at most kMaxKeepAlive
    // The swept-mail bin: every swept message kept first, for SweptDays days (0:
    // until the user deletes it); one larger than SweptMaxMB keeps only its header.
    bool KeepSwept = true;
    int SweptDays = 30;
    int SweptMaxMB = 50;
    // The filter above is the first of a named list of saved filters: its name, "on"
    // (Apply filter uses it) and "apply after each fill"; the other filters of the
    // list as a JSON array (see savedfilters.h).
    QByteArray FilterName; // empty: "Filter"
    bool FilterOn = true;
    bool FilterAfterFill = false;
    QByteArray MoreFilters;
    bool ShowWhy = false; // the list's "Why" column: the rule that marked a message
    bool ShowSpam = true; // the list's "Spam" column: the learned filter's score in percent
    bool ShowAccount = true; // the list's "Account" column, while it lists several accounts
    bool ShowRead = false;   // the list's "Read" column: read already on another device (IMAP)
    // The widths of the Spam, Why and Account columns ("GridSize7" .. "GridSize9").
    int SpamWidth = 44;
    int WhyWidth = 160;
    int AccountWidth = 90;
};

// What loading and saving need of the main window: the points where read values are
// applied, and the window's current geometry for a save.
class ISettingsWindow {
public:
    virtual ~ISettingsWindow() = default;
    // Apply points of LoadSettings (reached only when every value before them was read).
    virtual void ApplyImageSets(const TSettings& settings) = 0;
    virtual void ApplyLayout(const TSettings& settings) = 0;
    virtual void ApplyColumns(const TSettings& settings) = 0; // the six Show flags, mark column 16 px
    virtual void ApplyColumnWidth(int column, int width) = 0; // column 1..6
    // The last step of LoadSettings, in every case.
    virtual void SetMenuChecks(bool offline, bool breakRC) = 0;
    virtual void SetAttachFilePath(const QByteArray& folder) = 0;
    virtual void RestoreNormal(const QRect& bounds) = 0;
    virtual void RestoreMaximized() = 0;
    // Read by SaveSettings.
    virtual int CurrentGridWidth() const = 0;
    virtual int CurrentGridHeight() const = 0;
    virtual bool ColumnVisible(int column) const = 0; // column 1..9
    virtual int ColumnWidth(int column) const = 0;    // the width set for it (a filling column's own)
    virtual int CurrentWindowState() const = 0; // 0 normal, 1 minimized, 2 maximized
    virtual QRect CurrentBounds() const = 0;
};


// The settings of a program without the window (qrsweep, benchmarks): nothing to
// apply, nothing of a window to read back.
class THeadlessSettingsWindow : public ISettingsWindow {
public:
    void ApplyImageSets(const TSettings&) override {}
    void ApplyLayout(const TSettings&) override {}
    void ApplyColumns(const TSettings&) override {}
    void ApplyColumnWidth(int, int) override {}
    void SetMenuChecks(bool, bool) override {}
    void SetAttachFilePath(const QByteArray&) override {}
    void RestoreNormal(const QRect&) override {}
    void RestoreMaximized() override {}
    int CurrentGridWidth() const override { return 0; }
    int CurrentGridHeight() const override { return 0; }
    bool ColumnVisible(int) const override { return true; }
    int ColumnWidth(int) const override { return 0; }
    int CurrentWindowState() const override { return 0; }
    QRect CurrentBounds() const override { return {}; }
};

// Fills the record from the store; on the first run creates the key and writes the
// defaults. Stops silently at the first value that is missing or of another kind.
void LoadSettings(TSettings& settings, TRegistry& registry, ISettingsWindow& window, IUserDialogs& dialogs);

// Writes the record and the window's geometry back; stops silently at the first
// write that fails. Changes nothing in memory.
void SaveSettings(const TSettings& settings, TRegistry& registry, const ISettingsWindow& window);
