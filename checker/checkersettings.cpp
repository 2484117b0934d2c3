/*
 * Loads and saves the checker's settings under its registry key and reads the account the sweeper
 * publishes there. Reads come in groups, each in its own try, so a missing or mistyped value (an
 * ERegistryException) ends only its group and leaves the defaults or the values read so far.
 * ReadSecurity runs before ReadAccount, and ReadWatched runs after it, because the one-account
 * fallback is built from fields already read. Writes sit between BeginUpdate and EndUpdate, and
 * EndUpdate is tried even after a failed write.
 */
#include "checker/checkersettings.h"

#include "accounts/encryptit.h"
#include "accounts/publish.h"
#include "platform/registry.h"
#include "platform/settingitems.h"
#include "platform/userdialogs.h"
#include "transport/mailbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Item = TSettingItem<TCheckerSettings>;

// Columns count from 1, so column 3 gives "GridSize3" and goes with GridSizes[2].
QString GridSizeName(int column)
{
    return QStringLiteral("GridSize%1").arg(column);
}

// The connection security published beside the account: read on their own, so that
// a key written before them (or a value of another type) means clear text.
void ReadSecurity(TRegistry& registry, TCheckerSettings& s)
{
    // Cleared before the try so that, on a reload, a store lacking these values falls back to
    // clear text with no fingerprint instead of keeping the previous account's.
    s.Security = 0;
    s.Fingerprint.clear();
    try {
        // If Security reads but Fingerprint throws, Security keeps what was read and Fingerprint
        // stays empty.
        s.Security = registry.ReadInteger(QStringLiteral("Security"));
        s.Fingerprint = registry.ReadString(QStringLiteral("Fingerprint"));
    } catch (const ERegistryException&) {
    }
    // The log-in published later still: a store without it logs in as before.
    s.Login = 0;
    s.SecretKey.clear();
    s.OAuth.clear();
    try {
        s.Login = registry.ReadInteger(QStringLiteral("Login"));
        s.SecretKey = registry.ReadString(QStringLiteral("SecretKey"));
        s.OAuth = registry.ReadString(QStringLiteral("OAuth"));
    } catch (const ERegistryException&) {
    }
    // The protocol published later again: a store without it is POP3's.
    s.Protocol = 0;
    s.Folder.clear();
    s.SweepTo = 0;
    try {
        // As above: Protocol may be read while Folder and SweepTo stay at their cleared values.
        s.Protocol = registry.ReadInteger(QStringLiteral("Protocol"));
        s.Folder = registry.ReadString(QStringLiteral("Folder"));
        s.SweepTo = registry.ReadInteger(QStringLiteral("SweepTo"));
    } catch (const ERegistryException&) {
    }
}

// The published account, in its order; Pass is unscrambled once read.
void ReadAccount(TRegistry& registry, TCheckerSettings& s, quint16 key)
{
    ReadSetting(registry, s, Item{"User", &TCheckerSettings::User});
    ReadSetting(registry, s, Item{"Host", &TCheckerSettings::Host});
    ReadSetting(registry, s, Item{"Port", &TCheckerSettings::Port, 0, 65535});
    // Pass is read directly rather than through ReadSetting, so that it can be unscrambled with
    // the key. A throw at Port skips Pass and TOut.
    const QByteArray scrambled = registry.ReadString(QStringLiteral("Pass"));
    s.Pass = Decrypt(scrambled, key);
    // The bounds 0 to kMaxTimeOutMinutes are handed to ReadSetting for TOut.
    ReadSetting(registry, s, Item{"TOut", &TCheckerSettings::TOut, 0, kMaxTimeOutMinutes});
}

// The watched accounts of the open key: the published list, else the one account read
// before; each with the options the user gave it.
void ReadWatched(TRegistry& registry, TCheckerSettings& s, quint16 key)
{
    s.Accounts.clear();
    // A missing value and a registry error both give an empty array, so this function lets no
    // registry exception out.
    auto read = [&](const char* name) {
        try {
            return registry.ValueExists(QLatin1String(name)) ? registry.ReadString(QLatin1String(name)) : QByteArray();
        } catch (const ERegistryException&) {
            return QByteArray();
        }
    };
    const QByteArray list = read("Accounts");
    if (list.isEmpty()) {
        // The fallback entry has an empty Name, so its options below are looked up under the key
        // "".
        if (!s.User.isEmpty() && !s.Host.isEmpty())
            s.Accounts.append({QString(), s.User, s.Host, s.Port, s.Pass, s.TOut, s.Security, s.Fingerprint, s.Login,
                               s.SecretKey, s.OAuth, s.Protocol, s.Folder, s.SweepTo});
    } else {
        // A present but unparsable "Accounts" value yields an empty array: no account is watched,
        // and the single-account fallback does not apply.
        for (const QJsonValue& value : QJsonDocument::fromJson(list).array()) {
            const QJsonObject o = value.toObject();
            auto bytes = [&](const char* name) {
                // Each string field is stored as base64. A missing field decodes to empty, and a
                // missing number is 0, so an entry without "Port" gets port 0 rather than 110.
                return QByteArray::fromBase64(o.value(QLatin1String(name)).toString().toLatin1());
            };
            auto number = [&](const char* name) { return o.value(QLatin1String(name)).toInt(); };
            // Unlike the top-level TOut, this one is clamped here with std::clamp.
            TWatchedAccount a{QString::fromUtf8(bytes("Name")), bytes("User"), bytes("Host"), number("Port"),
                              Decrypt(bytes("Pass"), key), std::clamp(number("TOut"), 0, kMaxTimeOutMinutes),
                              number("Security"), bytes("Fingerprint"), number("Login"), bytes("SecretKey"),
                              bytes("OAuth"), number("Protocol"), bytes("Folder"), number("SweepTo")};
            // Entries lacking a user or a host are dropped.
            if (!a.User.isEmpty() && !a.Host.isEmpty())
                s.Accounts.append(a);
        }
    }
    // A missing or unparsable "AccountOptions" gives an empty object. toBool(true) then turns both
    // flags on for any account without its own entry.
    const QJsonObject options = QJsonDocument::fromJson(read("AccountOptions")).object();
    for (TWatchedAccount& a : s.Accounts) {
        const QJsonObject own = options.value(a.Name).toObject();
        a.Sound = own.value(QStringLiteral("Sound")).toBool(true);
        a.Notify = own.value(QStringLiteral("Notify")).toBool(true);
    }
}

// These are read in the same try as the account, so an account value that fails to read also
// leaves Timer, Sorting and Disabled at their defaults.
const Item kAfterAccount[] = {
    {"Timer", &TCheckerSettings::Timer, 0, kMaxCheckInterval},
    {"Sorting", &TCheckerSettings::Sorting},
    {"Disabled", &TCheckerSettings::Disabled},
};
// The list window's place and size: a group of its own, so that a store without a
// published account (or with a value of the account's group missing) keeps them.
const Item kListWindow[] = {
    {"WinL", &TCheckerSettings::WinL, -kMaxPixels, kMaxPixels}, {"WinT", &TCheckerSettings::WinT, -kMaxPixels, kMaxPixels},
    {"WinW", &TCheckerSettings::WinW, 0, kMaxPixels},           {"WinH", &TCheckerSettings::WinH, 0, kMaxPixels},
    {"WinState", &TCheckerSettings::WinState},
};

} // namespace

// For example, POP3 accounts with Folder "Work" and without one share the key "user@host:port".
QString TWatchedAccount::SeenKey() const
{
    // POP3 has the inbox alone, whatever folder the account names.
    const bool imap = MailProtocolFromNumber(Protocol) == TMailProtocol::Imap;
    return TSeenMessages::AccountKey(User, Host, Port, imap ? Folder : QByteArray());
}

void LoadCheckerSettings(TCheckerSettings& s, TRegistry& registry, IUserDialogs& dialogs, quint16 scrambleKey)
{
    // OpenKey with false only opens an existing key. The next branch passes true, which creates
    // the key on a first run.
    if (registry.OpenKey(QLatin1String(kCheckerKey), false)) {
        ReadSecurity(registry, s);
        // Group one covers the account, kAfterAccount and ShowList: a failure at Host skips
        // everything after it, ShowList included.
        try {
            ReadAccount(registry, s, scrambleKey);
            for (const Item& item : kAfterAccount)
                ReadSetting(registry, s, item);
            ReadSetting(registry, s, Item{"ShowList", &TCheckerSettings::ShowList});
        } catch (const ERegistryException&) {
        }
        // Runs outside that try, so after a partial account read the fallback entry is built from
        // whatever fields were read.
        ReadWatched(registry, s, scrambleKey);
        try {
            for (const Item& item : kListWindow)
                ReadSetting(registry, s, item);
            // A throw at column 4 leaves columns 4 to 6 at their defaults, while the list window
            // values read before are kept.
            for (int column = 1; column <= 6; ++column)
                s.GridSizes[size_t(column - 1)] = std::clamp(registry.ReadInteger(GridSizeName(column)), 0, kMaxPixels);
        } catch (const ERegistryException&) {
        }
        try {
            ReadSetting(registry, s, Item{"Sound", &TCheckerSettings::Sound});
            ReadSetting(registry, s, Item{"SoundFile", &TCheckerSettings::SoundFile});
        } catch (const ERegistryException&) {
        }
    } else if (registry.OpenKey(QLatin1String(kCheckerKey), true)) {
        // The defaults, without the account (the sweeper publishes it).
        registry.BeginUpdate();
        // The published account and the watched list are never written here; the sweeper writes
        // them.
        try {
            for (const Item& item : {Item{"Sound", &TCheckerSettings::Sound}, Item{"SoundFile", &TCheckerSettings::SoundFile},
                                     Item{"Timer", &TCheckerSettings::Timer}, Item{"Sorting", &TCheckerSettings::Sorting},
                                     Item{"Disabled", &TCheckerSettings::Disabled},
                                     Item{"WinState", &TCheckerSettings::WinState}, Item{"WinL", &TCheckerSettings::WinL},
                                     Item{"WinT", &TCheckerSettings::WinT}, Item{"WinW", &TCheckerSettings::WinW},
                                     Item{"WinH", &TCheckerSettings::WinH}})
                WriteSetting(registry, s, item);
            for (int column = 1; column <= 6; ++column)
                registry.WriteInteger(GridSizeName(column), s.GridSizes[size_t(column - 1)]);
            WriteSetting(registry, s, Item{"ShowList", &TCheckerSettings::ShowList});
        } catch (const ERegistryException&) {
        }
        // Tried apart from the writes, so a failed write still ends the update.
        try {
            registry.EndUpdate();
        } catch (const ERegistryException&) {
        }
    } else {
        dialogs.Message(QStringLiteral("Error in system registry"), QStringLiteral("Quarrow Tidewatch"),
                        IUserDialogs::Icon::Stop, IUserDialogs::Buttons::Ok);
    }
    // Also reached when neither open succeeded.
    registry.CloseKey();
    // The sweeper's key is only read. A throw at ShowSize leaves ShowSize, ShowDate and
    // ShowPriority at their defaults.
    if (registry.OpenKey(QLatin1String(kMainKey), false)) {
        try {
            s.BreakRC = registry.ReadBool(QStringLiteral("BreakRC"));
            const char* names[6] = {"ShowNumber", "ShowFrom", "ShowSubject", "ShowSize", "ShowDate", "ShowPriority"};
            for (int i = 0; i < 6; ++i)
                s.ShowColumns[size_t(i)] = registry.ReadBool(QLatin1String(names[i]));
        } catch (const ERegistryException&) {
        }
    }
    registry.CloseKey();
}

void SaveCheckerSettings(const TCheckerSettings& settings, TRegistry& registry, const ICheckerListWindow& window)
{
    if (!registry.OpenKey(QLatin1String(kCheckerKey), false))
        return;
    // A copy, so the window's current geometry can replace the stored one without touching the
    // caller's settings.
    TCheckerSettings s = settings;
    s.WinState = window.CurrentWindowState();
    const QRect bounds = window.CurrentBounds();
    s.WinL = bounds.left();
    s.WinT = bounds.top();
    s.WinW = bounds.width();
    s.WinH = bounds.height();
    registry.BeginUpdate(); // one write of the store
    try {
        // Disabled is not written here; WriteDisabled stores it. The account is never written here
        // either.
        for (const Item& item : {Item{"Sound", &TCheckerSettings::Sound}, Item{"SoundFile", &TCheckerSettings::SoundFile},
                                 Item{"Timer", &TCheckerSettings::Timer}, Item{"Sorting", &TCheckerSettings::Sorting},
                                 Item{"ShowList", &TCheckerSettings::ShowList},
                                 Item{"WinState", &TCheckerSettings::WinState}, Item{"WinL", &TCheckerSettings::WinL},
                                 Item{"WinT", &TCheckerSettings::WinT}, Item{"WinW", &TCheckerSettings::WinW},
                                 Item{"WinH", &TCheckerSettings::WinH}})
            WriteSetting(registry, s, item);
        // Widths come from the live window, not from s.GridSizes.
        for (int column = 1; column <= 6; ++column) {
            // A hidden column keeps the width stored for it.
            if (window.ColumnVisible(column))
                registry.WriteInteger(GridSizeName(column), window.ColumnWidth(column));
        }
    } catch (const ERegistryException&) {
    }
    try {
        registry.EndUpdate();
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
}

// Touches only the account fields and the watched list; timer, sound and window settings stay as
// they are.
void ReloadCheckerAccount(TCheckerSettings& settings, TRegistry& registry, quint16 scrambleKey)
{
    if (!registry.OpenKey(QLatin1String(kCheckerKey), false))
        return;
    ReadSecurity(registry, settings);
    try {
        ReadAccount(registry, settings, scrambleKey);
    } catch (const ERegistryException&) {
        // The values read before the failure stay in force.
    }
    // Rebuilds Accounts and reapplies each account's Sound and Notify options.
    ReadWatched(registry, settings, scrambleKey);
    registry.CloseKey();
}

void SaveAccountOptions(const TCheckerSettings& settings, TRegistry& registry)
{
    try {
        if (registry.OpenKey(QLatin1String(kCheckerKey), true)) {
            // The existing options are read and merged, so entries for accounts no longer listed
            // are kept and an entry with the same name is overwritten.
            QJsonObject options = QJsonDocument::fromJson(registry.ValueExists(QStringLiteral("AccountOptions"))
                                                              ? registry.ReadString(QStringLiteral("AccountOptions"))
                                                              : QByteArray())
                                      .object();
            for (const TWatchedAccount& a : settings.Accounts)
                options.insert(a.Name, QJsonObject{{"Sound", a.Sound}, {"Notify", a.Notify}});
            registry.WriteString(QStringLiteral("AccountOptions"), QJsonDocument(options).toJson(QJsonDocument::Compact));
        }
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
}

void WriteDisabled(TRegistry& registry, bool disabled)
{
    try {
        // Opened with true, so the key is created if it is missing.
        if (registry.OpenKey(QLatin1String(kCheckerKey), true))
            registry.WriteBool(QStringLiteral("Disabled"), disabled);
    } catch (const ERegistryException&) {
    }
    registry.CloseKey();
}
