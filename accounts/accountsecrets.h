#pragma once

#include "data/memtable.h"

#include <QHash>
#include <QList>
#include <QString>

class ISecretStore;

// The secrets of the current account row: the password (scrambled in ACC_Pass, or in
// the keyring under the account's key) and the OAuth 2.0 refresh token (keyring only,
// or scrambled in the OAuth settings where no keyring answers).

// The account's keyring key, made and stored in the row when it has none.
QString AccountKey(TMemTable& accTable);
QString PasswordKey(const QString& accountKey);     // "<key>/password"
QString RefreshTokenKey(const QString& accountKey); // "<key>/refresh-token"

// The current row's password: the scrambled field when it holds one, else the
// keyring's; empty when neither has it.
QByteArray AccountPassword(TMemTable& accTable, quint16 scrambleKey, ISecretStore& secrets);
// The current row's password is in the keyring (the dialog shows a placeholder).
bool PasswordInKeyring(TMemTable& accTable, ISecretStore& secrets);

// The passwords the keyring did not take in this run: the scrambled value refused,
// by account key. The keyring is asked again for such a row only once it changes.
using TRefusedSecrets = QHash<QByteArray, QByteArray>;

// Moves every scrambled password into the keyring when one answers: a row whose
// secret the keyring took keeps an empty ACC_Pass; any other row keeps its field.
// With refused, a row refused before with the same value is not offered again, and
// a row refused now is added to it and its name to refusedNow. The current row stays
// current. Returns how many moved.
int MoveSecretsToKeyring(TMemTable& accTable, quint16 scrambleKey, ISecretStore& secrets,
                         TRefusedSecrets* refused = nullptr, QList<QByteArray>* refusedNow = nullptr);

// Forgets the current row's secrets in the keyring (the account is being deleted).
void ForgetAccountSecrets(TMemTable& accTable, ISecretStore& secrets);

// The current row's OAuth 2.0 refresh token: the keyring's, else the one scrambled in
// ACC_OAuth; empty when the account has not signed in.
QByteArray AccountRefreshToken(TMemTable& accTable, quint16 scrambleKey, ISecretStore& secrets);
// Keeps a refresh token for the current row: in the keyring when it takes it (any
// scrambled copy is then dropped), else scrambled in ACC_OAuth. The caller saves.
// True when the keyring took it; false when it is in ACC_OAuth (no keyring, or one
// that declined it).
bool StoreRefreshToken(TMemTable& accTable, quint16 scrambleKey, ISecretStore& secrets, const QByteArray& token);
