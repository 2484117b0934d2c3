/*
 * Builds a temporary mailbox session from the account dialog's fields and asks the server for its
 * folders. OAuth log-ins and missing fields are refused with an Exception whose text is meant for
 * the user.
 */
#include "sweeper/serverfolderlist.h"

#include "accounts/accountsecrets.h"
#include "accounts/accpropform.h"
#include "data/memtable.h"
#include "sessions/mailboxes.h"
#include "sessions/serverfolders.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <memory>

QStringList ServerFolderList(const TAccPropForm& form, TMemTable& accTable, quint16 scrambleKey,
                             ISecretStore& secrets)
{
    const TLoginMethod method = LoginMethodFromNumber(form.LoginCombo->currentIndex());
    if (UsesAccessToken(method))
        throw Exception("With an OAuth 2.0 log-in the folders are listed once the account is connected; type the "
                        "folder's name here.");
    // The unique_ptr deletes the session whether ServerFolders returns or throws.
    std::unique_ptr<TMailbox> session(
        NewMailbox(MailProtocolFromNumber(form.ProtocolCombo->currentIndex())));
    session->Host = form.HostEdit->text().trimmed().toUtf8();
    session->Port = form.PortEdit->value();
    session->Security = SecurityFromNumber(form.SecurityCombo->currentIndex());
    session->UserID = form.UserEdit->text().toUtf8();
    session->LoginMethod = method;
    session->Password = form.PassEdit->text().toUtf8();
    // The stored fingerprint and password are borrowed only when editing properties and the typed
    // host and user still match the current row. For example, changing the host drops both.
    const bool sameAccount = form.AccountMode == TAccountMode::Properties && !accTable.IsEmpty()
                             && accTable.FieldByName("ACC_Host").AsString() == session->Host
                             && accTable.FieldByName("ACC_User").AsString() == session->UserID;
    if (sameAccount) {
        session->TrustedFingerprint = accTable.FieldByName("ACC_Fingerprint").AsString();
        // A typed password wins; the stored one fills in only an empty field.
        if (session->Password.isEmpty())
            session->Password = AccountPassword(accTable, scrambleKey, secrets);
    }
    // This check runs after the stored password may have filled in, so an empty password field
    // passes for the same account.
    if (session->Host.isEmpty() || session->UserID.isEmpty() || session->Password.isEmpty())
        throw Exception("Type the server, the user name and the password first.");
    return ServerFolders(*session);
}
