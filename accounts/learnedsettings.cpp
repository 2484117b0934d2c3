/*
 * Reads and writes the learned filter's settings under one key, with fractions stored as integers
 * in ten-thousandths, and works out the spam and unsure cuts in use. A read starts from the
 * defaults and replaces only the values present; a store error keeps what was read before it.
 * CutsInUse starts from the filter's automatic cuts and lays the hand-fixed ones over them.
 */
#include "accounts/learnedsettings.h"

#include "judge/spamfilter.h"
#include "platform/registry.h"

#include <QFileInfo>

#include <algorithm>

const char* const kLearnedKey = "Software\\Tarnwick Software\\Quarrow\\Learned";

TLearnedSettings ReadLearnedSettings(TRegistry& registry)
{
    TLearnedSettings settings;
    try {
        // A key that cannot be opened returns every default.
        if (!registry.OpenKey(QLatin1String(kLearnedKey), false))
            return settings;
        if (registry.ValueExists(QStringLiteral("On")))
            settings.on = registry.ReadBool(QStringLiteral("On"));
        // Thresholds in ten-thousandths.
        auto fraction = [&](const QString& name, int lowest) {
            // The stored integer is clamped before dividing: 7000 reads as 0.7, 20000 as 1.0, and
            // a spam threshold below 5000 as 0.5; the unsure threshold's floor is 1, or 0.0001.
            return std::clamp(registry.ReadInteger(name), lowest, 10000) / 10000.0;
        };
        if (registry.ValueExists(QStringLiteral("Threshold")))
            settings.threshold = fraction(QStringLiteral("Threshold"), int(TLearnedSettings::MinThreshold * 10000));
        // Without it the store is an earlier version's: Automatic.
        if (registry.ValueExists(QStringLiteral("AutoCut")))
            settings.autoCut = registry.ReadBool(QStringLiteral("AutoCut"));
        if (registry.ValueExists(QStringLiteral("AutoUnsureCut")))
            settings.autoUnsureCut = registry.ReadBool(QStringLiteral("AutoUnsureCut"));
        if (registry.ValueExists(QStringLiteral("UnsureThreshold")))
            settings.unsureThreshold = fraction(QStringLiteral("UnsureThreshold"), 1);
        if (registry.ValueExists(QStringLiteral("FromSweeps")))
            settings.fromSweeps = registry.ReadBool(QStringLiteral("FromSweeps"));
        if (registry.ValueExists(QStringLiteral("BodyLines")))
            settings.bodyLines =
                std::clamp(registry.ReadInteger(QStringLiteral("BodyLines")), 0, TLearnedSettings::MaxBodyLines);
    } catch (const ERegistryException&) {
    }
    // Reached after an error too, so a key opened before a failed read is still closed.
    registry.CloseKey();
    return settings;
}

void WriteLearnedSettings(TRegistry& registry, const TLearnedSettings& settings)
{
    if (!registry.OpenKey(QLatin1String(kLearnedKey), true))
        return;
    // Every value is written each time; a failing write skips the rest, and EndUpdate and CloseKey
    // still run.
    registry.BeginUpdate();
    try {
        registry.WriteBool(QStringLiteral("On"), settings.on);
        registry.WriteBool(QStringLiteral("AutoCut"), settings.autoCut);
        registry.WriteInteger(QStringLiteral("Threshold"),
                              int(std::max(settings.threshold, TLearnedSettings::MinThreshold) * 10000 + 0.5));
        registry.WriteBool(QStringLiteral("AutoUnsureCut"), settings.autoUnsureCut);
        registry.WriteInteger(QStringLiteral("UnsureThreshold"), int(settings.unsureThreshold * 10000 + 0.5));
        registry.WriteBool(QStringLiteral("FromSweeps"), settings.fromSweeps);
        registry.WriteInteger(QStringLiteral("BodyLines"), settings.bodyLines);
    } catch (const ERegistryException&) {
    }
    try {
        registry.EndUpdate();
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
}

QString LearnedDatabasePath(const QString& accountsPath)
{
    // The accounts file's directory with the filter's file name: "/data/accounts.ini" gives
    // "/data/" followed by that name.
    return QFileInfo(accountsPath).absolutePath() + QLatin1Char('/') + QLatin1String(TSpamFilter::FileName);
}

TLearnedCuts CutsInUse(const TLearnedSettings& settings, const TSpamFilter& filter)
{
    // A spam cut fixed by hand is raised to the minimum. The unsure cut is then held at or below
    // the spam cut: a fixed spam cut of 0.6 with a fixed unsure cut of 0.8 gives 0.6 for both.
    TLearnedCuts cuts = filter.AutomaticCuts();
    if (!settings.autoCut)
        cuts.spam = std::max(settings.threshold, TLearnedSettings::MinThreshold);
    if (!settings.autoUnsureCut)
        cuts.unsure = settings.unsureThreshold;
    cuts.unsure = std::min(cuts.unsure, cuts.spam);
    return cuts;
}
