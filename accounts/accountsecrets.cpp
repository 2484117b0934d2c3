/*
 * Reads, writes and moves the secrets of the table's current row between scrambled table fields
 * and the keyring. A row gets a random UUID in ACC_Key the first time a secret needs a keyring
 * name. The password and the refresh token are stored under that key plus a fixed suffix. When
 * reading, a scrambled password in the row wins over the keyring, and a keyring refresh token wins
 * over the scrambled one.
 */
#include "accounts/accountsecrets.h"

#include "accounts/encryptit.h"
#include "accounts/oauth.h"
#include "platform/secretstore.h"

#include <QUuid>

QString AccountKey(TMemTable& accTable)
{
    QByteArray key = accTable.FieldByName("ACC_Key").AsString();
    if (key.isEmpty()) {
        key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        // If the row is already being edited, the new key joins that edit and the caller's Post
        // saves it; otherwise the key is posted at once.
        const bool editing = accTable.State() != TDataSetState::dsBrowse;
        if (!editing)
            accTable.Edit();
        accTable.FieldByName("ACC_Key").SetAsString(key);
        if (!editing)
            accTable.Post();
    }
    return QString::fromLatin1(key);
}

QString PasswordKey(const QString& accountKey)
{
    return accountKey + QStringLiteral("/password");
}

QString RefreshTokenKey(const QString& accountKey)
{
    return accountKey + QStringLiteral("/refresh-token");
}

QByteArray AccountPassword(TMemTable& accTable, quint16 scrambleKey, ISecretStore& secrets)
{
    const QByteArray scrambled = accTable.FieldByName("ACC_Pass").AsString();
    if (!scrambled.isEmpty())
        return Decrypt(scrambled, scrambleKey);
    const QByteArray key = accTable.FieldByName("ACC_Key").AsString();
    if (key.isEmpty())
        return {};
    return secrets.Read(PasswordKey(QString::fromLatin1(key))).value_or(QByteArray());
}

bool PasswordInKeyring(TMemTable& accTable, ISecretStore& secrets)
{
    const QByteArray key = accTable.FieldByName("ACC_Key").AsString();
    return accTable.FieldByName("ACC_Pass").AsString().isEmpty() && !key.isEmpty()
           && secrets.Read(PasswordKey(QString::fromLatin1(key))).has_value();
}

int MoveSecretsToKeyring(TMemTable& accTable, quint16 scrambleKey, ISecretStore& secrets, TRefusedSecrets* refused,
                         QList<QByteArray>* refusedNow)
{
    // With no rows or no keyring, nothing is moved and 0 is returned.
    if (accTable.IsEmpty() || !secrets.Available())
        return 0;
    // A pending edit is posted before the walk over all rows.
    if (accTable.State() != TDataSetState::dsBrowse)
        accTable.Post();
    int moved = 0;
    const TBookmark current = accTable.GetBookmark();
    for (accTable.First(); !accTable.Eof(); accTable.Next()) {
        const QByteArray scrambled = accTable.FieldByName("ACC_Pass").AsString();
        if (scrambled.isEmpty())
            continue;
        const QString key = AccountKey(accTable);
        // Example: a row refused with scrambled value X is skipped while ACC_Pass still holds X; a
        // changed password gives a new value, and the row is offered again.
        if (refused && refused->value(key.toLatin1()) == scrambled)
            continue;
        if (!secrets.Write(PasswordKey(key), Decrypt(scrambled, scrambleKey))) {
            if (refused)
                refused->insert(key.toLatin1(), scrambled);
            if (refusedNow)
                refusedNow->append(accTable.FieldByName("ACC_Name").AsString());
            continue;
        }
        accTable.Edit();
        accTable.FieldByName("ACC_Pass").SetAsString({});
        accTable.Post();
        ++moved;
    }
    // The walk ends at Eof, so the bookmark restores the row that was current.
    accTable.GotoBookmark(current);
    return moved;
}

void ForgetAccountSecrets(TMemTable& accTable, ISecretStore& secrets)
{
    const QByteArray key = accTable.FieldByName("ACC_Key").AsString();
    if (key.isEmpty())
        return;
    secrets.Remove(PasswordKey(QString::fromLatin1(key)));
    secrets.Remove(RefreshTokenKey(QString::fromLatin1(key)));
}

QByteArray AccountRefreshToken(TMemTable& accTable, quint16 scrambleKey, ISecretStore& secrets)
{
    const QByteArray key = accTable.FieldByName("ACC_Key").AsString();
    if (!key.isEmpty()) {
        // An empty keyring entry counts as absent, and the scrambled copy is tried instead.
        if (auto token = secrets.Read(RefreshTokenKey(QString::fromLatin1(key))); token && !token->isEmpty())
            return *token;
    }
    const TOAuthSettings settings = TOAuthSettings::FromJson(accTable.FieldByName("ACC_OAuth").AsString());
    return Decrypt(settings.scrambledRefreshToken, scrambleKey);
}

bool StoreRefreshToken(TMemTable& accTable, quint16 scrambleKey, ISecretStore& secrets, const QByteArray& token)
{
    TOAuthSettings settings = TOAuthSettings::FromJson(accTable.FieldByName("ACC_OAuth").AsString());
    // AccountKey may create and post a key for the row before the OAuth edit below.
    const bool inKeyring = secrets.Write(RefreshTokenKey(AccountKey(accTable)), token);
    if (inKeyring)
        settings.scrambledRefreshToken.clear();
    else
        settings.scrambledRefreshToken = Encrypt(token, scrambleKey);
    accTable.Edit();
    accTable.FieldByName("ACC_OAuth").SetAsString(settings.ToJson());
    accTable.Post();
    return inKeyring;
}
