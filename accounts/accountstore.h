#pragma once

#include "data/memtable.h"

#include <QString>

// The account table: ACC_Name, ACC_User, ACC_Pass (scrambled), ACC_Host, ACC_Port,
// ACC_TOut (minutes), ACC_Default, ACC_Security (a TSecurity number; null in files
// written before it: None) and ACC_Fingerprint (the SHA-256 in hex of the certificate
// the user trusted for the account, or empty), ACC_Login (a TLoginMethod number; null:
// Automatic), ACC_Key (the account's name in the keyring, made when a secret first
// goes there) and ACC_OAuth (the OAuth 2.0 settings, TOAuthSettings as JSON); no
// index, so rows keep the order they were added. ACC_Pass is empty once the password
// is in the keyring.
void DefineAccTable(TMemTable& accTable);

// "accounts.dat" in the program's data folder ("Tarnwick Software/Quarrow" under the
// XDG data folder).
QString AccountsFilePath();

// Loads the file (into the account fields of DefineAccTable when the table has none
// yet: a field the file lacks reads as null, its default); any failure leaves the
// table as it was. Then, when the table has
// rows, the default account becomes the current row. Returns why a file that exists
// could not be loaded (empty when it loaded or does not exist): such a file must not
// be saved over.
QString LoadAccounts(TMemTable& accTable, const QString& path = AccountsFilePath());

// Stores a pending edit and saves the table (owner-only file, replaced atomically).
// A failure is silent: the rows stay in memory.
void SaveAccounts(TMemTable& accTable, const QString& path = AccountsFilePath());

// Makes the first flagged row current, or the last row when none is flagged.
void LocateDefaultAccount(TMemTable& accTable);
// Whether Tidewatch watches the account at the position: as chosen in its properties,
// else the default account alone.
bool WatchedInTidewatch(const TMemTable& accTable, int position);

// Flags the current row as the default and clears the flag everywhere else; the
// current row stays current.
void MakeDefaultAccount(TMemTable& accTable);
