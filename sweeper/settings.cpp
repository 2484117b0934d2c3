#include "sweeper/settings.h"

#include "data/screentext.h"
#include "platform/registry.h"
#include "platform/settingitems.h"
#include "platform/userdialogs.h"


namespace {

using Item = TSettingItem<TSettings>;

// Values in the order LoadSettings reads them, up to the six column widths.
const Item kFirstGroup[] = {
    {"Splash", &TSettings::Splash},
    {"Offline", &TSettings::Offline},
    {"BreakRC", &TSettings::BreakRC},
    {"WinL", &TSettings::WinL, -kMaxPixels, kMaxPixels},
    {"WinT", &TSettings::WinT, -kMaxPixels, kMaxPixels},
    {"WinW", &TSettings::WinW, 0, kMaxPixels},
    {"WinH", &TSettings::WinH, 0, kMaxPixels},
    {"WinState", &TSettings::WinState},
    {"Layout", &TSettings::Layout},
    {"Highlight", &TSettings::Highlight},
    {"GridHeight", &TSettings::GridHeight, 0, kMaxPixels},
    {"GridSize", &TSettings::GridSize, 0, kMaxPixels},
    {"AttachFolder", &TSettings::AttachFolder},
    {"Grayed buttons", &TSettings::GrayedButtons},
    {"HighColors", &TSettings::HighColors},
    {"ShowNumber", &TSettings::ShowNumber},
    {"ShowFrom", &TSettings::ShowFrom},
    {"ShowSubject", &TSettings::ShowSubject},
    {"ShowSize", &TSettings::ShowSize},
    {"ShowDate", &TSettings::ShowDate},
    {"ShowPriority", &TSettings::ShowPriority},
};

// After the column widths.
const Item kLastGroup[] = {
    {"Sorting", &TSettings::Sorting},
    {"FilterUseFrom", &TSettings::FilterUseFrom},
    {"FilterUseSubject", &TSettings::FilterUseSubject},
    {"FilterUsePriority", &TSettings::FilterUsePriority},
    {"FilterUseSize", &TSettings::FilterUseSize},
    {"FilterFrom", &TSettings::FilterFrom},
    {"FilterSubject", &TSettings::FilterSubject},
    {"FilterPriority", &TSettings::FilterPriority},
    {"FilterSizeMode", &TSettings::FilterSizeMode},
    {"FilterSize", &TSettings::FilterSize},
    {"FilterAction", &TSettings::FilterAction},
    {"ConnectSound", &TSettings::ConnectSound},
    {"UseConnectSound", &TSettings::UseConnectSound},
    {"SweepSound", &TSettings::SweepSound},
    {"UseSweepSound", &TSettings::UseSweepSound},
    {"ConnectPredefined", &TSettings::ConnectPredefined},
    {"ConnectPredefinedIndex", &TSettings::ConnectPredefinedIndex},
    {"SweepPredefined", &TSettings::SweepPredefined},
    {"SweepPredefinedIndex", &TSettings::SweepPredefinedIndex},
    {"ConfirmDelete", &TSettings::ConfirmDelete},
    {"ConfirmClient", &TSettings::ConfirmClient},
    {"SwitchClient", &TSettings::SwitchClient},
};

// Values added later: each is read on its own, a missing one keeps its default, and
// a first run does not write them (a save does).
const Item kLaterValues[] = {
    {"KeepAlive", &TSettings::KeepAlive, 0, kMaxKeepAlive},
    {"FilterFromMode", &TSettings::FilterFromMode},
    {"FilterSubjectMode", &TSettings::FilterSubjectMode},
    {"FilterFromIgnoreCase", &TSettings::FilterFromIgnoreCase},
    {"FilterSubjectIgnoreCase", &TSettings::FilterSubjectIgnoreCase},
    {"KeepSwept", &TSettings::KeepSwept},
    {"SweptDays", &TSettings::SweptDays, 0, 3650},
    {"SweptMaxMB", &TSettings::SweptMaxMB, 1, 2048},
    {"FilterName", &TSettings::FilterName},
    {"FilterOn", &TSettings::FilterOn},
    {"FilterAfterFill", &TSettings::FilterAfterFill},
    {"MoreFilters", &TSettings::MoreFilters},
    {"ShowWhy", &TSettings::ShowWhy},
    {"ShowSpam", &TSettings::ShowSpam},
    {"ShowAccount", &TSettings::ShowAccount},
    {"ShowRead", &TSettings::ShowRead},
    {"GridSize7", &TSettings::SpamWidth, 0, kMaxPixels},
    {"GridSize8", &TSettings::WhyWidth, 0, kMaxPixels},
    {"GridSize9", &TSettings::AccountWidth, 0, kMaxPixels},
};

// The filter texts exactly as typed (UTF-8), after the later values; read only where
// the store has them (a missing text would read as empty).
const Item kExactTexts[] = {
    {"FilterFromText", &TSettings::FilterFrom},
    {"FilterSubjectText", &TSettings::FilterSubject},
};

// The record with the filter texts as earlier versions store and read them: the text
// as ScreenText shows stored bytes (Windows-1251, or UTF-8 where the bytes are).
TSettings WithLegacyFilterTexts(const TSettings& settings)
{
    TSettings legacy = settings;
    legacy.FilterFrom = StoredBytes(QString::fromUtf8(settings.FilterFrom));
    legacy.FilterSubject = StoredBytes(QString::fromUtf8(settings.FilterSubject));
    return legacy;
}

// The values a first run writes, after the column widths, in order; Splash comes last.
const char* const kFirstRunMiddle[] = {"WinState", "WinL", "WinT", "WinW", "WinH", "Sorting", "Layout",
                                       "Highlight", "GridHeight", "AttachFolder", "Grayed buttons", "HighColors",
                                       "ShowNumber", "ShowFrom", "ShowSubject", "ShowSize", "ShowDate",
                                       "ShowPriority"};

QString GridSizeName(int column)
{
    return QStringLiteral("GridSize%1").arg(column);
}

const Item& Find(const char* name)
{
    for (const Item& item : kFirstGroup) {
        if (qstrcmp(item.name, name) == 0)
            return item;
    }
    for (const Item& item : kLastGroup) {
        if (qstrcmp(item.name, name) == 0)
            return item;
    }
    for (const Item& item : kLaterValues) {
        if (qstrcmp(item.name, name) == 0)
            return item;
    }
    Q_UNREACHABLE();
}

// Writes of the first run, in their order, from the record's defaults.
void WriteFirstRun(TRegistry& registry, const TSettings& settings)
{
    WriteSetting(registry, settings, Find("Offline"));
    WriteSetting(registry, settings, Find("BreakRC"));
    WriteSetting(registry, settings, Find("GridSize"));
    for (int column = 1; column <= 6; ++column)
        registry.WriteInteger(GridSizeName(column), settings.GridSizes[size_t(column - 1)]);
    for (const char* name : kFirstRunMiddle)
        WriteSetting(registry, settings, Find(name));
    for (size_t i = 1; i < std::size(kLastGroup); ++i) // Sorting was written above
        WriteSetting(registry, settings, kLastGroup[i]);
    WriteSetting(registry, settings, Find("Splash"));
}

void ReadAll(TRegistry& registry, TSettings& settings, ISettingsWindow& window)
{
    for (const Item& item : kFirstGroup)
        ReadSetting(registry, settings, item);
    window.ApplyImageSets(settings);
    window.ApplyLayout(settings);
    window.ApplyColumns(settings);
    for (int column = 1; column <= 6; ++column) {
        settings.GridSizes[size_t(column - 1)] = std::clamp(registry.ReadInteger(GridSizeName(column)), 0, kMaxPixels);
        window.ApplyColumnWidth(column, settings.GridSizes[size_t(column - 1)]);
    }
    for (const Item& item : kLastGroup)
        ReadSetting(registry, settings, item);
}

} // namespace

void LoadSettings(TSettings& settings, TRegistry& registry, ISettingsWindow& window, IUserDialogs& dialogs)
{
    settings = TSettings{};
    auto registryError = [&] {
        dialogs.Message(QStringLiteral("Error in system registry"), QStringLiteral("Quarrow"), IUserDialogs::Icon::Stop,
                        IUserDialogs::Buttons::Ok);
    };
    // Only a store that does not exist is a first run. One that cannot be read is
    // left alone (this run writes nothing into it); one in another format is kept
    // aside under a new name before a fresh one starts.
    bool usable = true;
    switch (registry.CheckStore()) {
    case TStoreState::Unreadable:
        usable = false;
        break;
    case TStoreState::Foreign:
        try {
            const QString aside = registry.SetStoreAside();
            dialogs.Message(QStringLiteral("The settings file \"%1\" could not be read: it is not a settings file of "
                                           "Quarrow. It was kept as \"%2\", and Quarrow starts with its default "
                                           "settings.")
                                .arg(registry.StorePath(), aside),
                            QStringLiteral("Quarrow"), IUserDialogs::Icon::Warning, IUserDialogs::Buttons::Ok);
        } catch (const ERegistryException&) {
            usable = false;
        }
        break;
    default:
        break;
    }
    if (!usable) {
        registryError();
    } else if (registry.OpenKey(QLatin1String(kMainKey), false)) {
        try {
            ReadAll(registry, settings, window);
        } catch (const ERegistryException&) {
            // The first value that cannot be read ends the reading; it and the
            // values after it keep their defaults.
        }
        // The stored filter texts read as before; their exact UTF-8 forms below win.
        settings.FilterFrom = ScreenText(settings.FilterFrom).toUtf8();
        settings.FilterSubject = ScreenText(settings.FilterSubject).toUtf8();
        for (const Item& item : kLaterValues) {
            try {
                ReadSetting(registry, settings, item);
            } catch (const ERegistryException&) {
            }
        }
        for (const Item& item : kExactTexts) {
            try {
                if (registry.ValueExists(QLatin1String(item.name)))
                    ReadSetting(registry, settings, item);
            } catch (const ERegistryException&) {
            }
        }
    } else if (registry.OpenKey(QLatin1String(kMainKey), true)) {
        registry.BeginUpdate();
        try {
            WriteFirstRun(registry, settings);
        } catch (const ERegistryException&) {
        }
        try {
            registry.EndUpdate();
        } catch (const ERegistryException&) {
        }
    } else {
        registryError();
    }
    registry.CloseKey();

    window.SetMenuChecks(settings.Offline, settings.BreakRC);
    window.SetAttachFilePath(settings.AttachFolder);
    if (settings.WinState == 0 || settings.WinState == 1)
        window.RestoreNormal(QRect(settings.WinL, settings.WinT, settings.WinW, settings.WinH));
    else if (settings.WinState == 2)
        window.RestoreMaximized();
}

void SaveSettings(const TSettings& settings, TRegistry& registry, const ISettingsWindow& window)
{
    if (!registry.OpenKey(QLatin1String(kMainKey), false))
        return;
    // The window's current geometry goes out in place of the record's.
    TSettings current = settings;
    current.GridSize = window.CurrentGridWidth();
    current.GridHeight = window.CurrentGridHeight();
    current.WinState = window.CurrentWindowState();
    const QRect bounds = window.CurrentBounds();
    current.WinL = bounds.left();
    current.WinT = bounds.top();
    current.WinW = bounds.width();
    current.WinH = bounds.height();
    // The later columns' widths: a hidden column keeps the width stored for it.
    for (auto [column, width] : {std::pair{7, &TSettings::SpamWidth}, std::pair{8, &TSettings::WhyWidth},
                                 std::pair{9, &TSettings::AccountWidth}}) {
        if (window.ColumnVisible(column))
            current.*width = window.ColumnWidth(column);
    }
    // One write of the store for the whole save.
    registry.BeginUpdate();
    try {
        WriteSetting(registry, current, Find("Offline"));
        WriteSetting(registry, current, Find("BreakRC"));
        WriteSetting(registry, current, Find("GridSize"));
        for (int column = 1; column <= 6; ++column) {
            // A hidden column keeps the width stored for it.
            if (window.ColumnVisible(column))
                registry.WriteInteger(GridSizeName(column), window.ColumnWidth(column));
        }
        for (const char* name : {"Splash", "WinState", "WinL", "WinT", "WinW", "WinH", "Sorting", "Layout",
                                 "Highlight", "GridHeight", "AttachFolder", "Grayed buttons", "HighColors",
                                 "ShowNumber", "ShowFrom", "ShowSubject", "ShowSize", "ShowDate", "ShowPriority"})
            WriteSetting(registry, current, Find(name));
        const TSettings legacy = WithLegacyFilterTexts(current);
        for (size_t i = 1; i < std::size(kLastGroup); ++i)
            WriteSetting(registry, legacy, kLastGroup[i]);
        for (const Item& item : kLaterValues)
            WriteSetting(registry, current, item);
        for (const Item& item : kExactTexts)
            WriteSetting(registry, current, item);
    } catch (const ERegistryException&) {
        // A failing write ends the save; what was written before it stays written.
    }
    try {
        registry.EndUpdate();
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
}
