#pragma once

#include "data/seenmessages.h"

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

#include <array>

class IUserDialogs;
class TRegistry;

// The longest check interval the settings window can set (96 hours 59 minutes), in
// ms, and the longest time-out of an account (a day), in minutes.
constexpr int kMaxCheckInterval = (96 * 60 + 59) * 60000;
constexpr int kMaxTimeOutMinutes = 1440;

// An account Tidewatch watches, as the sweeper publishes it (Pass unscrambled), with
// the user's choices for it in Properties.
struct TWatchedAccount {
    QString Name; // empty: the one account of a store from before the list
    QByteArray User;
    QByteArray Host;
    int Port = 110;
    QByteArray Pass;
    int TOut = 0;
    int Security = 0;
    QByteArray Fingerprint;
    int Login = 0;
    QByteArray SecretKey;
    QByteArray OAuth;
    int Protocol = 0;  // a TMailProtocol number; 0 (POP3) in a store of an earlier version
    QByteArray Folder; // the IMAP folder (empty: INBOX)
    int SweepTo = 0;   // a TSweepTarget number (the sweeper's; a check never sweeps)
    bool Sound = true;  // its new mail plays the sound (when the sound is on)
    bool Notify = true; // its new mail shows a notification
    // The key of its seen messages: "user@host:port", and for an IMAP folder other than
    // the inbox "user@host:port/folder".
    QString SeenKey() const;
};

// The checker's settings, with their defaults. Stored under HKEY_LOCAL_MACHINE in
// "Software\Tarnwick Software\Quarrow\Tidewatch", where the sweeper also publishes
// the default account; BreakRC and the six Show flags are read from the sweeper's key.
struct TCheckerSettings {
    // The published account; Pass is held unscrambled.
    QByteArray User;
    QByteArray Host;
    int Port = 0;
    QByteArray Pass;
    int TOut = 0; // minutes
    int Security = 0;       // a TSecurity number; 0 (clear text) when none is published
    QByteArray Fingerprint; // the certificate the user trusted for the account (hex)
    int Login = 0;          // a TLoginMethod number
    QByteArray SecretKey;   // the account's key in the keyring (its password, refresh token)
    QByteArray OAuth;       // the OAuth 2.0 settings as JSON
    int Protocol = 0;       // a TMailProtocol number; 0 (POP3) when none is published
    QByteArray Folder;      // the IMAP folder (empty: INBOX)
    int SweepTo = 0;        // a TSweepTarget number
    // Every account to watch: those the sweeper publishes as "Accounts", else (a store
    // of an earlier version) the one account above, when there is one.
    QList<TWatchedAccount> Accounts;
    int Timer = 3600000; // check interval, ms; 0: never
    int Sorting = 0;
    bool Disabled = false;
    int WinL = 100;
    int WinT = 100;
    int WinW = 400;
    int WinH = 350;
    int WinState = 0; // 0 normal, 1 minimised, 2 maximised
    std::array<int, 6> GridSizes{30, 130, 130, 60, 80, 60};
    bool ShowList = false;
    bool Sound = false;
    QByteArray SoundFile;
    // Read from the sweeper's key, never written here.
    bool BreakRC = true;
    std::array<bool, 6> ShowColumns{true, true, true, true, false, false};
};

// What a save needs of the list window.
class ICheckerListWindow {
public:
    virtual ~ICheckerListWindow() = default;
    virtual int CurrentWindowState() const = 0; // 0 normal, 1 minimised, 2 maximised
    virtual QRect CurrentBounds() const = 0;
    virtual bool ColumnVisible(int column) const = 0; // 1..6
    virtual int ColumnWidth(int column) const = 0;
};

// Loads in the stored groups (the first missing or mistyped flag or integer ends its
// group); creates the key with the defaults on the first run; "Error in system
// registry" when it can be neither opened nor created.
void LoadCheckerSettings(TCheckerSettings& settings, TRegistry& registry, IUserDialogs& dialogs, quint16 scrambleKey);
// Writes Sound, SoundFile, Timer, Sorting, ShowList and the list window's geometry;
// stops silently at the first failing write.
void SaveCheckerSettings(const TCheckerSettings& settings, TRegistry& registry, const ICheckerListWindow& window);
// Re-reads the published account: User, Host, Port, Pass, TOut, stopping at the first
// value missing or of another type; Security, Fingerprint, Login, SecretKey and OAuth
// on their own, and Protocol, Folder and SweepTo (missing: POP3).
void ReloadCheckerAccount(TCheckerSettings& settings, TRegistry& registry, quint16 scrambleKey);
// Writes each watched account's Sound and Notify ("AccountOptions", by name); silent on
// failure.
void SaveAccountOptions(const TCheckerSettings& settings, TRegistry& registry);
// Stores Disabled; silent on failure.
void WriteDisabled(TRegistry& registry, bool disabled);
