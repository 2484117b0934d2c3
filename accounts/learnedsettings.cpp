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
        if (!registry.OpenKey(QLatin1String(kLearnedKey), false))
            return settings;
        if (registry.ValueExists(QStringLiteral("On")))
            settings.on = registry.ReadBool(QStringLiteral("On"));
        if (registry.ValueExists(QStringLiteral("Threshold")))
            settings.threshold = std::clamp(registry.ReadInteger(QStringLiteral("Threshold")), 1, 10000) / 10000.0;
        if (registry.ValueExists(QStringLiteral("FromSweeps")))
            settings.fromSweeps = registry.ReadBool(QStringLiteral("FromSweeps"));
        if (registry.ValueExists(QStringLiteral("BodyLines")))
            settings.bodyLines =
                std::clamp(registry.ReadInteger(QStringLiteral("BodyLines")), 0, TLearnedSettings::MaxBodyLines);
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
    return settings;
}

void WriteLearnedSettings(TRegistry& registry, const TLearnedSettings& settings)
{
    if (!registry.OpenKey(QLatin1String(kLearnedKey), true))
        return;
    registry.BeginUpdate();
    try {
        registry.WriteBool(QStringLiteral("On"), settings.on);
        registry.WriteInteger(QStringLiteral("Threshold"), int(settings.threshold * 10000 + 0.5));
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
    return QFileInfo(accountsPath).absolutePath() + QLatin1Char('/') + QLatin1String(TSpamFilter::FileName);
}

TLearnedCuts CutsInUse(const TLearnedSettings& settings, const TSpamFilter& filter)
{
    TLearnedCuts cuts = filter.AutomaticCuts();
    if (!settings.autoCut)
        cuts.spam = settings.threshold;
    if (!settings.autoUnsureCut)
        cuts.unsure = settings.unsureThreshold;
    return cuts;
}
