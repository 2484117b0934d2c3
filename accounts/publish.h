#pragma once

#include "data/memtable.h"

#include <QDBusConnection>

class TRegistry;

// The sweeper's key, relative to HKEY_LOCAL_MACHINE.
extern const char* const kMainKey;
// The checker's key, where the default account is published.
extern const char* const kCheckerKey;
// The broadcast that tells a running checker to re-read the published account.
extern const char* const kAccountNotify; // "QR_ACCNOTIFY"
// The broadcast that asks a running sweeper to show its swept-mail window.
extern const char* const kShowSweptMail; // "QR_SHOWSWEPT"

// Writes the default account (User, Host, scrambled Pass (empty when the keyring keeps
// it), Port, TOut, Security, Fingerprint, Login, SecretKey (its keyring key), OAuth,
// Protocol (0 POP3, 1 IMAP), Folder (empty: INBOX), SweepTo)
// into the checker's key, and every account Tidewatch watches as "Accounts" (a JSON
// array of the same values and Name, the texts in base64 as stored); or the empty
// values when there are no accounts. Then broadcasts "QR_ACCNOTIFY" on the bus. A
// failing write with accounts present ends the writing silently; with no accounts it
// raises (and nothing is broadcast). Without a bus nothing is sent and nothing fails.
// The current row stays current.
void PublishDefaultAccount(TMemTable& accTable, TRegistry& registry,
                           QDBusConnection bus = QDBusConnection::sessionBus());

// Sends the broadcast: a D-Bus signal named after the message, fire and forget.
void BroadcastMessage(const QString& name, QDBusConnection bus = QDBusConnection::sessionBus());
